/*
 * Keeps each program's settings in one text file and serves reads from a parsed copy in memory. A
 * getter goes through Cache::With, which parses the file again when its stamp has changed. A
 * writer goes through Modify, which takes a lock file, reads the current content, applies the
 * change, replaces the file by a rename and hands the new document and stamp to the cache. Since
 * every change starts from a fresh read under the lock, programs running side by side keep each
 * other's entries.
 */
#include "platform/profile/Profile.h"

#include "platform/base/FileAccess.h"
#include "platform/base/Paths.h"
#include "platform/profile/ProfileFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <pwd.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

using profile::Document;
using profile::Kind;
using profile::Value;

namespace {

// A settings file is small; anything larger is not ours and is treated as damaged rather
// than read into memory.
constexpr off_t kMaxFileSize = 16 << 20;

// Identifies one version of a file. A replacement by rename normally shows as another inode, an
// edit in place as another size or time. The default size of -1 matches no real file.
struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    long mtimeSec = 0, mtimeNsec = 0;
    bool operator==(const Stamp&) const = default;
};

Stamp StampOf(const struct stat& st) {
    return Stamp{st.st_dev, st.st_ino, st.st_size, long(st.st_mtim.tv_sec), long(st.st_mtim.tv_nsec)};
}

// The status decides what a writer does: Missing starts from an empty document, Damaged is copied
// aside and then replaced, Unreadable stops the write. Readers see an empty document in all three
// cases.
enum class ReadStatus { Missing, Ok, Damaged, Unreadable };

struct FileState {
    ReadStatus status = ReadStatus::Missing;
    Stamp stamp;
    Document doc;
    std::string raw;  // the bytes, kept when damaged
    int errorLine = 0;
    int error = 0;    // errno when unreadable
};

// Returns false on a read error, with errno still set. Passing the limit also returns true:
// reading stops with at most one buffer, 65536 bytes, beyond it, and the caller recognises the
// case by out being longer than the limit.
bool ReadAll(int fd, std::string& out, off_t limit) {
    out.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buf, size_t(n));
        if (off_t(out.size()) > limit) return true;
    }
}

// Reads and parses the file, or only checks its stamp when `known` matches (then the
// returned state has status Ok and no document: the caller keeps its own).
FileState ReadFile(const std::string& path, const Stamp* known, bool* unchanged) {
    FileState s;
    if (unchanged) *unchanged = false;
    // The size is checked below, once read, so that an oversized file is kept as damaged.
    OpenStatus opened = OpenStatus::Ok;
    int fd = OpenForReading(path, UINT64_MAX, &opened);
    if (fd < 0) {
        // Saved at once, before a later system call can change errno.
        s.error = errno;
        s.status = opened == OpenStatus::Missing ? ReadStatus::Missing : ReadStatus::Unreadable;
        if (opened == OpenStatus::NotRegular) {
            struct stat info;
            // Turns a path that is not a regular file into an error that can be printed: EISDIR
            // for a folder, EINVAL for the rest.
            s.error = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        }
        return s;
    }
    struct stat st;
    // Taken from the open descriptor and not from the path, so the stamp belongs to the bytes read
    // below even if another program renames a new file into place meanwhile.
    if (::fstat(fd, &st) != 0) {
        s.status = ReadStatus::Unreadable;
        s.error = errno;
        ::close(fd);
        return s;
    }
    s.stamp = StampOf(st);
    // Skipping the parse needs `unchanged` as well; without it the caller could not tell the empty
    // document from the real content.
    if (known && *known == s.stamp && unchanged) {
        *unchanged = true;
        s.status = ReadStatus::Ok;
        ::close(fd);
        return s;
    }
    bool ok = ReadAll(fd, s.raw, kMaxFileSize);
    // Kept before close can overwrite it; it means something just when ReadAll failed.
    s.error = errno;
    ::close(fd);
    if (!ok) {
        s.status = ReadStatus::Unreadable;
    } else if (off_t(s.raw.size()) > kMaxFileSize) {
        s.status = ReadStatus::Damaged;
        s.errorLine = 0;
    } else if (profile::ParseDocument(s.raw, s.doc, &s.errorLine)) {
        s.status = ReadStatus::Ok;
        s.raw.clear();
    } else {
        // The bytes stay in raw for KeepDamagedCopy. Both callers put an empty document in place
        // of doc, so a partial parse is not used.
        s.status = ReadStatus::Damaged;
    }
    return s;
}

// One stderr line per problem with one version of one file, however often it is read.
void ReportOnce(const std::string& path, const FileState& s) {
    // The set is shared by all profiles of the process. Path, stamp and status form the key, so a
    // file damaged again after an edit is reported again, whereas one that cannot be opened has
    // the default stamp and is reported once.
    static std::mutex mutex;
    static std::set<std::string> reported;
    char key[160];
    std::snprintf(key, sizeof key, "|%lu|%lu|%ld|%ld|%ld|%d", (unsigned long)s.stamp.dev,
                  (unsigned long)s.stamp.ino, long(s.stamp.size), s.stamp.mtimeSec, s.stamp.mtimeNsec,
                  int(s.status));
    std::lock_guard<std::mutex> lock(mutex);
    if (!reported.insert(path + key).second) return;
    if (s.status == ReadStatus::Damaged) {
        if (s.errorLine > 0)
            std::fprintf(stderr, "zephan : le fichier de réglages %s est endommagé (ligne %d) ; ses valeurs sont ignorées.\n",
                         path.c_str(), s.errorLine);
        else
            std::fprintf(stderr, "zephan : le fichier de réglages %s est trop gros pour être le nôtre ; ses valeurs sont ignorées.\n",
                         path.c_str());
    } else {
        std::fprintf(stderr, "zephan : le fichier de réglages %s ne peut pas être lu : %s\n", path.c_str(),
                     std::strerror(s.error));
    }
}

// Makes the program name a single file name inside the folder: "a/b" becomes "a_b.ini", and "..",
// which means something to the file system, becomes "_...ini".
std::string SafeFileName(const std::string& program) {
    std::string name = program;
    for (char& c : name)
        if (c == '/' || c == '\0') c = '_';
    if (name.empty() || name == "." || name == "..") name = "_" + name;
    return name + ".ini";
}

// Creates each missing level from the left, for the owner alone: "/a/b" tries "/a" and then
// "/a/b". Empty pieces from a leading, doubled or trailing slash are skipped.
bool MakeFolders(const std::string& folder) {
    std::string partial;
    size_t pos = 0;
    while (pos <= folder.size()) {
        size_t end = folder.find('/', pos);
        if (end == std::string::npos) end = folder.size();
        partial = folder.substr(0, end);
        pos = end + 1;
        if (partial.empty() || partial.back() == '/') continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    // EEXIST is also what a plain file of that name gives, so the last level is checked to be a
    // folder.
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes a temporary file in the same folder, flushes it and renames it over `path`; the
// settings may hold private values, so the file is readable by its owner only.
bool WriteAtomic(const std::string& path, const std::string& bytes, Stamp* stamp) {
    if (!WriteAllowed(path)) return false;
    std::string tmpl = AtomicTempTemplate(path);
    // mkostemp writes the chosen name into tmpl, which the rename and the unlink below rely on.
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return false;
    const char* p = bytes.data();
    size_t left = bytes.size();
    bool ok = true;
    while (ok && left > 0) {
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped; an
        // interrupted call is simply repeated.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno != EINTR) ok = false;
            continue;
        }
        p += n;
        left -= size_t(n);
    }
    // The data is flushed before the rename. In the other order a crash could leave the new name
    // on a file whose content had not reached the disk.
    ok = ok && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
    struct stat st;
    // Read after the last write, when size and modification time are final.
    if (ok && stamp) ok = ::fstat(fd, &st) == 0;
    // Some file systems report a failed write at close, so this counts as a failure too.
    if (::close(fd) != 0) ok = false;
    if (ok) ok = ::rename(tmpl.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmpl.c_str());
        return false;
    }
    if (stamp) *stamp = StampOf(st);  // rename keeps the inode and the modification time
    // With no slash, rfind gives npos and adding 1 wraps to 0, so the folder is empty and "." is
    // opened instead.
    std::string folder = path.substr(0, path.rfind('/') + 1);
    // Flushing the folder makes the rename itself last through a crash. Errors are ignored here,
    // as the new file is already in place.
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// Keeps the damaged bytes beside the file before it is replaced, in the first free name of
// "<file>.bad", "<file>.bad.2" ... so that earlier copies are not overwritten either.
bool KeepDamagedCopy(const std::string& path, const std::string& raw) {
    std::string target;
    for (int i = 1; i <= 99; ++i) {
        target = path + ".bad" + (i == 1 ? std::string() : "." + std::to_string(i));
        struct stat st;
        // lstat also counts a dangling symbolic link as a name in use, and an error other than
        // ENOENT does not make a name free.
        if (::lstat(target.c_str(), &st) != 0 && errno == ENOENT) break;
    }
    // Modify gives up when this fails, so the damaged original is not replaced without a copy.
    if (!WriteAtomic(target, raw, nullptr)) return false;
    std::fprintf(stderr, "zephan : une copie du fichier de réglages endommagé %s est gardée sous le nom %s.\n", path.c_str(),
                 target.c_str());
    return true;
}

// Holds an exclusive flock for as long as the object lives. Each object opens the file itself, so
// two threads of one process exclude each other just as two processes do. The destructor leaves
// the lock file in place: were it removed, one program could lock the old file and another a new
// one of the same name.
class FileLock {
public:
    explicit FileLock(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        // Waits for as long as another holder keeps the lock. A signal restarts the wait; other
        // errors leave fd_ at -1, which callers see through Held().
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace

// The last document read or written, with the path and stamp it belongs to. `valid` is false
// unless that content was good, so a missing or damaged file is tried afresh at the next read.
struct Profile::Cache {
    std::mutex mutex;
    std::string path;
    Stamp stamp;
    bool valid = false;
    Document doc;

    // Runs `use` on the current content of the file, parsing it again only when it changed.
    void With(const std::string& file, const std::function<void(const Document&)>& use) {
        // Held while `use` runs: the callback must not call back into this cache, as the mutex is
        // not recursive, and must not keep the reference after it returns.
        std::lock_guard<std::mutex> lock(mutex);
        // The first read of a run is the program's start: temporaries of a write killed in an
        // earlier run go then.
        static std::once_flag swept;
        std::call_once(swept, [&file] { RemoveStaleTemporaries(FolderOf(file)); });
        bool unchanged = false;
        // The stamp is offered just for the same path, since the environment may have moved the
        // settings folder since the last call.
        FileState s = ReadFile(file, valid && path == file ? &stamp : nullptr, &unchanged);
        if (!unchanged) {
            valid = s.status == ReadStatus::Ok;
            path = file;
            stamp = s.stamp;
            // Anything but a good file gives an empty document, so getters fall back to their
            // defaults and do not show old values.
            doc = s.status == ReadStatus::Ok ? std::move(s.doc) : Document();
            if (s.status == ReadStatus::Damaged || s.status == ReadStatus::Unreadable) ReportOnce(file, s);
        }
        use(doc);
    }

    // Called by Modify after a write, or after a change that found nothing to do. With the new
    // file's stamp in place, the next read finds it unchanged and parses nothing. The file lock is
    // still held at this point, so the order is file lock first, cache mutex second; With takes
    // the mutex alone.
    void Store(const std::string& file, const Stamp& newStamp, Document newDoc) {
        std::lock_guard<std::mutex> lock(mutex);
        path = file;
        stamp = newStamp;
        doc = std::move(newDoc);
        valid = true;
    }
};

Profile::Profile(std::string program) : program_(std::move(program)), cache_(std::make_shared<Cache>()) {}

// The first usable source wins: the override variable as it stands, XDG_CONFIG_HOME if absolute,
// HOME, then the user database. An empty result means no place for settings, and Modify then
// refuses to write.
std::string Profile::Folder() {
    const char* dir = std::getenv("ZEPHAN_PROFILE_DIR");
    if (dir && *dir) return dir;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return JoinPath(xdg, "zephan");  // relative values are ignored
    const char* home = std::getenv("HOME");
    std::string homeDir = home && *home ? home : "";
    if (homeDir.empty()) {
        struct passwd pw, *found = nullptr;
        char buf[4096];
        if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
            homeDir = found->pw_dir;
    }
    return homeDir.empty() ? std::string() : JoinPath(homeDir, ".config/zephan");
}

// Worked out at each call, so a change in the environment takes effect at the next read or write.
std::string Profile::FilePath() const {
    std::string folder = Folder();
    return folder.empty() ? std::string() : JoinPath(folder, SafeFileName(program_));
}

namespace {

// Re-reads the file under the lock, applies `change` and replaces the file when the change
// did something. A damaged file is copied aside first; an unreadable one is left alone.
bool Modify(const std::string& program, const std::string& file, const std::function<bool(Document&)>& change,
            const std::function<void(const Stamp&, Document)>& stored) {
    if (file.empty()) return false;
    std::string folder = file.substr(0, file.rfind('/'));
    // The folder has to exist before the lock file can be created in it.
    if (!folder.empty() && !MakeFolders(folder)) return false;
    FileLock lock(file + ".lock");
    if (!lock.Held()) return false;
    RemoveStaleTemporaries(folder);
    // No known stamp is passed: the change needs the full document, and another program may have
    // written since the cache was filled.
    FileState s = ReadFile(file, nullptr, nullptr);
    if (s.status == ReadStatus::Unreadable) {
        ReportOnce(file, s);
        return false;
    }
    if (s.status == ReadStatus::Damaged) {
        ReportOnce(file, s);
        if (!KeepDamagedCopy(file, s.raw)) return false;
        s.doc = Document();
    }
    // Nothing changed means nothing to write, and the call still succeeds; the fresh document goes
    // to the cache if there was a file. A damaged file is rewritten even so, to leave a good one
    // behind.
    if (!change(s.doc) && s.status != ReadStatus::Damaged) {
        if (s.status == ReadStatus::Ok) stored(s.stamp, std::move(s.doc));
        return true;
    }
    std::string text = profile::FormatDocument(
        s.doc, "Settings of " + program + " (HKEY_CURRENT_USER\\Software\\Ostrevia\\Zephan\\" + program +
                   ").\nThe programs rewrite this file; keep its format when editing it by hand.");
    Stamp stamp;
    if (!WriteAtomic(file, text, &stamp)) return false;
    stored(stamp, std::move(s.doc));
    return true;
}

bool SetValue(const std::string& program, const std::string& file, const std::string& section,
              Value value, const std::function<void(const Stamp&, Document)>& stored) {
    std::string path;
    // Checked before any folder or lock is created, so a section name that is refused leaves no
    // trace on disk.
    if (!Document::NormalizePath(section, path)) return false;
    return Modify(program, file, [&](Document& doc) {
        const Value* old = doc.Find(path, value.name);
        // Writing a value that is already there returns false to Modify, which then keeps the file
        // and its stamp, and other programs need not parse it again.
        if (old && old->kind == value.kind && old->text == value.text && old->number == value.number &&
            old->bytes == value.bytes)
            return false;
        doc.Set(path, std::move(value));
        return true;
    }, stored);
}

}  // namespace

// An entry of another kind counts as absent: a number is not turned into text, the default is
// returned.
std::string Profile::GetString(const std::string& section, const std::string& entry,
                               const std::string& def) const {
    std::string result = def;
    cache_->With(FilePath(), [&](const Document& doc) {
        const Value* v = doc.Find(section, entry);
        if (v && v->kind == Kind::Text) result = v->text;
    });
    return result;
}

int32_t Profile::GetInt(const std::string& section, const std::string& entry, int32_t def) const {
    int32_t result = def;
    cache_->With(FilePath(), [&](const Document& doc) {
        const Value* v = doc.Find(section, entry);
        // Undoes the cast in WriteInt: -1 is stored as 4294967295 and comes back as -1.
        if (v && v->kind == Kind::Number) result = int32_t(v->number);
    });
    return result;
}

bool Profile::GetBinary(const std::string& section, const std::string& entry,
                        std::vector<uint8_t>& out) const {
    bool found = false;
    // Cleared even when nothing is found, so the return value is what tells an empty value from a
    // missing one.
    out.clear();
    cache_->With(FilePath(), [&](const Document& doc) {
        const Value* v = doc.Find(section, entry);
        if (v && v->kind == Kind::Binary) {
            out = v->bytes;
            found = true;
        }
    });
    return found;
}

// True for an entry of any kind, unlike the getters, which also look at the kind.
bool Profile::HasValue(const std::string& section, const std::string& entry) const {
    bool found = false;
    cache_->With(FilePath(), [&](const Document& doc) { found = doc.Find(section, entry) != nullptr; });
    return found;
}

std::vector<std::string> Profile::EnumSubKeys(const std::string& section) const {
    std::vector<std::string> out;
    cache_->With(FilePath(), [&](const Document& doc) { out = doc.SubKeys(section); });
    return out;
}

std::vector<std::string> Profile::EnumValues(const std::string& section) const {
    std::vector<std::string> out;
    cache_->With(FilePath(), [&](const Document& doc) { out = doc.ValueNames(section); });
    return out;
}

bool Profile::WriteString(const std::string& section, const std::string& entry, const std::string& value) {
    Value v;
    v.name = entry;
    v.kind = Kind::Text;
    v.text = value;
    // Worked out once, so that the file written and the path given to the cache are the same even
    // if the environment changes in between.
    std::string file = FilePath();
    return SetValue(program_, file, section, std::move(v),
                    [&](const Stamp& st, Document doc) { cache_->Store(file, st, std::move(doc)); });
}

bool Profile::WriteInt(const std::string& section, const std::string& entry, int32_t value) {
    Value v;
    v.name = entry;
    v.kind = Kind::Number;
    // The file holds numbers as unsigned 32-bit values; GetInt converts them back.
    v.number = uint32_t(value);
    std::string file = FilePath();
    return SetValue(program_, file, section, std::move(v),
                    [&](const Stamp& st, Document doc) { cache_->Store(file, st, std::move(doc)); });
}

bool Profile::WriteBinary(const std::string& section, const std::string& entry,
                          const std::vector<uint8_t>& value) {
    Value v;
    v.name = entry;
    v.kind = Kind::Binary;
    v.bytes = value;
    std::string file = FilePath();
    return SetValue(program_, file, section, std::move(v),
                    [&](const Stamp& st, Document doc) { cache_->Store(file, st, std::move(doc)); });
}

Profile::Batch& Profile::Batch::String(const std::string& section, const std::string& entry,
                                       const std::string& value) {
    // Collects without touching the file; Write applies the whole list.
    items_.push_back(Item{section, entry, value, 0, true});
    return *this;
}

Profile::Batch& Profile::Batch::Int(const std::string& section, const std::string& entry, int32_t value) {
    items_.push_back(Item{section, entry, std::string(), value, false});
    return *this;
}

bool Profile::Write(const Batch& batch) {
    std::vector<std::pair<std::string, Value>> values;
    for (const Batch::Item& item : batch.items_) {
        std::string path;
        // One refused section fails the whole batch, before any of it is written.
        if (!Document::NormalizePath(item.section, path)) return false;
        Value v;
        v.name = item.entry;
        v.kind = item.isText ? Kind::Text : Kind::Number;
        v.text = item.text;
        v.number = uint32_t(item.number);
        values.emplace_back(std::move(path), std::move(v));
    }
    if (values.empty()) return true;
    std::string file = FilePath();
    // All values go in under one lock and one replacement of the file, so other programs see the
    // batch entirely or not at all.
    return Modify(program_, file, [&](Document& doc) {
        bool changed = false;
        // Applied in order, each compared with the document as already changed: when the same
        // entry occurs with 1 and then 2, 2 stays.
        for (auto& [path, value] : values) {
            const Value* old = doc.Find(path, value.name);
            // The bytes need no comparison, as a batch holds text and numbers alone.
            if (old && old->kind == value.kind && old->text == value.text && old->number == value.number)
                continue;
            doc.Set(path, value);
            changed = true;
        }
        return changed;
    }, [&](const Stamp& st, Document doc) { cache_->Store(file, st, std::move(doc)); });
}

bool Profile::DeleteValue(const std::string& section, const std::string& entry) {
    // Nothing to delete needs no folder, lock or file.
    if (!HasValue(section, entry)) return true;
    std::string file = FilePath();
    // The earlier look was made without the file lock, so Erase searches again in the fresh
    // document; its result tells Modify whether to write.
    return Modify(program_, file, [&](Document& doc) { return doc.Erase(section, entry); },
                  [&](const Stamp& st, Document doc) { cache_->Store(file, st, std::move(doc)); });
}

}  // namespace platform
