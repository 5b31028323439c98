/*
 * Reads, checks, edits and saves the tool, material and cutting data stores, which are binary
 * files of fixed layout. A store is loaded whole as a byte image, decoded into structures or
 * changed in place at computed offsets, and written back whole, so bytes that no function here
 * touches survive an edit. The check functions belong before the put functions, which cut a long
 * name and store 0 for a value that does not fit. A change of several stores goes through a
 * journal, which PrepareUserStores has finished at the start before it looks for lost copies. The
 * reason of a failed read is kept per thread.
 */
#include "editor/machining/MachiningStores.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "platform/base/Archive.h"
#include "platform/base/FileAccess.h"
#include "platform/base/Paths.h"
#include "platform/base/Text.h"
#include "platform/profile/Profile.h"

namespace fs = std::filesystem;

namespace {

// Far above every layout: a larger file is no store of ours.
constexpr std::uint64_t kStoreImageCap = std::uint64_t(1) << 20;

// Why the last read of a store on this thread failed (empty after a good one).
thread_local std::string t_lastStoreRefusal;

// The whole store through the guarded open; false, with the reason kept for
// LastStoreRefusal, when the path is no regular file within the cap, the file
// changed while it was read, or it is shorter than the layout.
bool ReadStoreBytes(const std::string& path, std::size_t size, std::vector<std::uint8_t>& out)
{
    // Cleared before anything can fail, so an old reason is not reported for a new read. An empty
    // path fails with no reason at all.
    t_lastStoreRefusal.clear();
    out.clear();
    if (path.empty())
        return false;
    const platform::OpenStatus status = platform::ReadWholeFile(path, kStoreImageCap, out);
    if (status != platform::OpenStatus::Ok) {
        t_lastStoreRefusal = platform::RefusalReason(path, status, kStoreImageCap);
        return false;
    }
    // Only a shorter file is refused. The extra bytes of a longer one stay in the image and go
    // back to disk when the image is saved.
    if (out.size() < size) {
        t_lastStoreRefusal = platform::ShortFileReason(path, out.size(), size);
        out.clear();
        return false;
    }
    return true;
}

// Puts the bytes together low byte first, whatever the byte order of the machine: 2C 01 00 00
// gives 300. The caller makes sure that offset + 3 lies inside the image.
std::int32_t Int32At(const std::vector<std::uint8_t>& b, std::size_t offset)
{
    const std::uint32_t v = static_cast<std::uint32_t>(b[offset]) |
                            static_cast<std::uint32_t>(b[offset + 1]) << 8 |
                            static_cast<std::uint32_t>(b[offset + 2]) << 16 |
                            static_cast<std::uint32_t>(b[offset + 3]) << 24;
    return static_cast<std::int32_t>(v);
}

// A 50-byte name field: at most 49 bytes, always zero-terminated.
void CopyName(char (&to)[50], const std::uint8_t* from)
{
    // With the field zeroed first and at most 49 bytes copied, the last byte stays zero even when
    // all 50 bytes in the file are in use.
    std::memset(to, 0, sizeof to);
    const std::size_t n = strnlen(reinterpret_cast<const char*>(from), 49);
    std::memcpy(to, from, n);
}

// Byte offsets within the images. The material ones follow from fifty slots: 4 + 50 x 50 bytes of
// names = 2504, and 2504 + 50 x 200 bytes of data = 12504, where the colours begin.
constexpr std::size_t kToolRecordOffset = 56;
constexpr std::size_t kToolRecordSize = 176;
constexpr std::size_t kMaterialNames = 4;
constexpr std::size_t kMaterialData = 2504;
constexpr std::size_t kMaterialColours = 12504;

}  // namespace

// The colour depends on the slot alone and is not kept in the store. Red goes into the low byte,
// as in a COLORREF: slot 1, with 0, 0, 255, gives 0x00FF0000. A slot out of range gives 0.
std::uint32_t ToolSlotColour(int slot)
{
    static constexpr std::uint8_t kRgb[kToolStoreSlots][3] = {
        {192, 192, 0}, {0, 0, 255},  {128, 128, 0}, {96, 96, 192}, {0, 192, 192},
        {96, 96, 0},   {255, 0, 0},  {0, 128, 128}, {0, 192, 0},   {192, 96, 96},
        {0, 96, 96},   {96, 192, 96}, {192, 0, 0},  {0, 0, 192},   {0, 128, 0},
        {128, 0, 0},   {0, 0, 128},  {0, 96, 0},    {96, 0, 0},    {0, 0, 96}};
    if (slot < 0 || slot >= kToolStoreSlots)
        return 0;
    const auto& c = kRgb[slot];
    return static_cast<std::uint32_t>(c[0]) | static_cast<std::uint32_t>(c[1]) << 8 |
           static_cast<std::uint32_t>(c[2]) << 16;
}

// Fills one entry for each slot, free ones included, so the count returned says nothing about how
// many tools exist. On -1 the array is left as it was.
int ReadToolStoreFile(const std::string& path, ToolStoreEntry tools[kToolStoreSlots])
{
    std::vector<std::uint8_t> b;
    if (!ReadStoreBytes(path, kToolStoreFileSize, b))
        return -1;
    ToolsFromImage(b, tools);
    return kToolStoreSlots;
}

// Returns the number of used slots, packed at the front of the array; 0 is a readable store
// without materials and -1 one that could not be read.
int ReadMaterialStoreFile(const std::string& path, MaterialStoreEntry materials[kMaterialStoreSlots])
{
    std::vector<std::uint8_t> b;
    if (!ReadStoreBytes(path, kMaterialStoreFileSize, b))
        return -1;
    return MaterialsFromImage(b, materials);
}

// An unreadable store gives a count of -1, so the loop does not run and the answer is the same -1
// as for an unknown name. The comparison is byte for byte with the name as stored, so letter case
// counts.
int FindMaterialSlot(const std::string& path, const std::string& name)
{
    MaterialStoreEntry materials[kMaterialStoreSlots];
    const int n = ReadMaterialStoreFile(path, materials);
    for (int i = 0; i < n; ++i) {
        // The slot and not i is returned, because the list is packed and i is only the position
        // among the used slots.
        if (name == materials[i].name)
            return materials[i].slot;
    }
    return -1;
}

int ReadCuttingDataFile(const std::string& path, CuttingDataValues* values, int toolSlot,
                        int materialSlot)
{
    // Both slots go into one offset, so they are checked before it is computed: material slot 50
    // of one tool would otherwise read the first entry of the next tool.
    if (values == nullptr || toolSlot < 0 || toolSlot >= kToolStoreSlots || materialSlot < 0 ||
        materialSlot >= kMaterialStoreSlots)
        return -1;
    std::vector<std::uint8_t> b;
    if (!ReadStoreBytes(path, kCuttingDataFileSize, b))
        return -1;
    *values = CuttingDataFromImage(b, toolSlot, materialSlot);
    return 0;
}

// Replaces the last three characters and keeps the dot before them: "/d/store.abc" gives
// "/d/store.prm". The tool store name is therefore expected to end in a three-letter extension.
std::string CuttingDataPathOf(const std::string& toolStorePath)
{
    if (toolStorePath.size() < 3)
        return {};
    return toolStorePath.substr(0, toolStorePath.size() - 3) + "prm";
}

std::string FindCuttingDataStore(const std::string& toolStorePath)
{
    const std::string lower = CuttingDataPathOf(toolStorePath);
    if (lower.empty())
        return {};
    const std::string folder = platform::FolderOf(lower);
    return platform::PathNoCase(folder, lower.substr(folder.empty() ? 0 : folder.size() + 1));
}

// ---- Whole store images ----

namespace {

// The mirror of Int32At, low byte first. The image is not enlarged, so it must already have its
// full layout size.
void PutInt32(std::vector<std::uint8_t>& b, std::size_t offset, std::int32_t value)
{
    const auto u = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        b[offset + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

// A 50-byte name field: the name's bytes, then zeros.
void PutName(std::uint8_t* field, const std::string& bytes)
{
    // The whole field is zeroed first, so a shorter name leaves no tail of the old one. At most 49
    // bytes are copied to keep the closing zero; CheckName refuses longer names beforehand.
    std::memset(field, 0, 50);
    std::memcpy(field, bytes.data(), std::min<std::size_t>(bytes.size(), 49));
}

// Slot 0 starts at 56, slot 1 at 232 and slot 19 at 3400.
std::size_t ToolRecord(int slot)
{
    return kToolRecordOffset + kToolRecordSize * static_cast<std::size_t>(slot);
}

// Seven tables follow each other after the first 4 bytes, each with 20 tools x 50 materials x 4
// bytes = 4000 bytes. Table 2, tool 3, material 4 lies at 4 + 8000 + 4 x 154 = 8620.
std::size_t CuttingEntry(int table, int toolSlot, int materialSlot)
{
    return 4 + 4000 * static_cast<std::size_t>(table) +
           4 * static_cast<std::size_t>(50 * toolSlot + materialSlot);
}

// Takes the name as UTF-8 and hands back its stored bytes, but only when the name is accepted; on
// a refusal bytes is left alone.
StoreRefusal CheckName(const std::string& name, std::string* bytes)
{
    if (name.empty())
        return StoreRefusal::EmptyName;
    const std::string stored = platform::Utf8ToCp1252(name);
    // Converting there and back shows whether a character has no place in code page 1252. The cast
    // to unsigned keeps accented letters, which are negative in a signed char, from counting as
    // control characters.
    if (platform::Cp1252ToUtf8(stored) != name ||
        std::any_of(stored.begin(), stored.end(), [](char c) { return static_cast<unsigned char>(c) < 32; }))
        return StoreRefusal::NameNotEncodable;
    // The limit applies to the stored bytes and not to the UTF-8 ones: 49 letters "é" take 98
    // bytes in UTF-8 but still fit.
    if (stored.size() > 49)
        return StoreRefusal::NameTooLong;
    if (bytes != nullptr)
        *bytes = stored;
    return StoreRefusal::None;
}

}  // namespace

// Separates a store that does not exist yet, which may be created, from one that exists but cannot
// be used, which must not be overwritten with an empty image. The reason is filled in for both.
StoreLoad LoadStoreImage(const std::string& path, int layoutSize, std::vector<std::uint8_t>& bytes,
                         std::string* reason)
{
    const bool read = ReadStoreBytes(path, static_cast<std::size_t>(layoutSize), bytes);
    if (reason != nullptr)
        *reason = read ? std::string() : t_lastStoreRefusal;
    if (read)
        return StoreLoad::Ok;
    // With lstat a symbolic link whose target is gone still counts as something that exists, so it
    // gives Unusable and not Missing.
    struct stat st {};
    // Only a path that names nothing at all is a store to create.
    if (!path.empty() && ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        // A zeroed image of full size lets the caller edit and save a new store in the same way as
        // a loaded one.
        bytes.assign(static_cast<std::size_t>(layoutSize), 0);
        return StoreLoad::Missing;
    }
    return StoreLoad::Unusable;
}

// Holds the result of the latest store read on the calling thread, so it has to be asked for
// before the next read there.
std::string LastStoreRefusal()
{
    return t_lastStoreRefusal;
}

bool SaveStoreImage(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    return !path.empty() && platform::WriteFileAtomic(path, bytes);
}

// ---- A change of two stores ----
//
// The journal holds, for each store of the change, its path, a digest of the
// file before the change (or of no file) and the new image. It is written
// whole (renamed into place) before the first store, and removed after the
// last: a kill before it exists leaves the old stores, a kill after it names
// the new ones, which the next start writes before anything reads them.

namespace {

constexpr char kJournalMagic[4] = {'Z', 'J', 'M', 'G'};
// ParseJournal accepts at most three images, each up to kStoreImageCap, so four times the cap
// leaves room for them with their paths and sizes.
constexpr std::uint64_t kJournalCap = 4 * kStoreImageCap;
// Reserved for "there was no file"; Digest does not return it.
constexpr std::uint64_t kNoFileDigest = 0;

// Mixes in the bytes one after another, with the multiplication wrapping at 64 bits, so their
// order counts as well as their values. Changing either constant would make a journal already on
// disk fail its closing check.
std::uint64_t Digest(const std::vector<std::uint8_t>& bytes)
{
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t b : bytes)
        h = (h ^ b) * 1099511628211ull;
    // Content that happens to come out as 0 gets 1 instead, so an existing file cannot be taken
    // for a missing one.
    return h == kNoFileDigest ? 1 : h;
}

void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void AppendU64(std::vector<std::uint8_t>& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One store of a change: before tells what the change found on disk, image is what it puts there.
struct JournalEntry {
    std::string path;
    std::uint64_t before = kNoFileDigest;
    std::vector<std::uint8_t> image;
};

// The digest of a store as it is on disk; kNoFileDigest when there is no file;
// false when it cannot be read.
bool DigestOnDisk(const std::string& path, std::uint64_t* digest)
{
    std::vector<std::uint8_t> bytes;
    switch (platform::ReadWholeFile(path, kStoreImageCap, bytes)) {
    case platform::OpenStatus::Ok:
        *digest = Digest(bytes);
        return true;
    case platform::OpenStatus::Missing:
        *digest = kNoFileDigest;
        return true;
    // A file that exists but cannot be read, or is over the cap, must not pass for a missing one,
    // or the change would go ahead over it.
    default:
        return false;
    }
}

// Returns true only for a journal that is complete to the last byte. On false, entries may already
// hold the ones parsed so far, so the caller must go by the result.
bool ParseJournal(const std::vector<std::uint8_t>& b, std::vector<JournalEntry>& entries)
{
    std::size_t at = 0;
    // Compares n with the bytes left instead of adding it to the position, so a huge length read
    // from the file cannot wrap around. On success the position is already past the field, which
    // is why its bytes are fetched from at - n.
    const auto take = [&](std::size_t n) { return n <= b.size() - at ? (at += n, true) : false; };
    const auto u32 = [&](std::uint32_t* v) {
        if (!take(4))
            return false;
        *v = static_cast<std::uint32_t>(Int32At(b, at - 4));
        return true;
    };
    const auto u64 = [&](std::uint64_t* v) {
        std::uint32_t lo = 0, hi = 0;
        if (!u32(&lo) || !u32(&hi))
            return false;
        *v = lo | static_cast<std::uint64_t>(hi) << 32;
        return true;
    };
    // The smallest header and trailer: 4 bytes of magic, 4 of count and 8 of digest.
    if (b.size() < 16 || std::memcmp(b.data(), kJournalMagic, 4) != 0)
        return false;
    // The digest of everything before it closes the journal.
    std::vector<std::uint8_t> body(b.begin(), b.end() - 8);
    std::uint64_t closing = 0;
    // Jumps to the end for the closing digest; the position then returns to 4, just past the
    // magic.
    at = b.size() - 8;
    if (!u64(&closing) || closing != Digest(body))
        return false;
    at = 4;
    std::uint32_t count = 0;
    if (!u32(&count) || count < 1 || count > 3)
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        JournalEntry e;
        std::uint32_t length = 0;
        if (!u32(&length) || length == 0 || length > 4096 || !take(length))
            return false;
        e.path.assign(reinterpret_cast<const char*>(&b[at - length]), length);
        // The variable length is used again here and now holds the size of the image.
        if (!u64(&e.before) || !u32(&length) || length > kStoreImageCap || !take(length))
            return false;
        e.image.assign(b.begin() + static_cast<std::ptrdiff_t>(at - length), b.begin() + static_cast<std::ptrdiff_t>(at));
        entries.push_back(std::move(e));
    }
    // The lengths were checked against the whole journal, digest included, so this last test
    // rejects entries that run into the digest or stop short of it.
    return at == b.size() - 8;
}

}  // namespace

// The journal lies beside the cutting data store as a dot file: "/d/store.abc" gives
// "/d/.store.prm.journal". The root folder already ends in a slash and gets no second one.
std::string StoreJournalPath(const std::string& toolStorePath)
{
    const std::string cutting = CuttingDataPathOf(toolStorePath);
    if (cutting.empty())
        return {};
    const std::string folder = platform::FolderOf(cutting);
    const std::string name = folder.empty() ? cutting : cutting.substr(folder.size() + (folder == "/" ? 0 : 1));
    return (folder.empty() ? std::string() : folder == "/" ? folder : folder + "/") + "." + name + ".journal";
}

// Pass one to three images, the number ParseJournal accepts when it reads the journal back. A
// false before the journal is written leaves the stores as they were; a false after it means that
// some may already be new and that MendStoreChange has to finish the rest.
bool SaveStoreChange(const std::string& journal,
                     const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& images)
{
    std::vector<JournalEntry> entries;
    for (const auto& [path, image] : images) {
        JournalEntry e{path, kNoFileDigest, {}};
        // Every store is digested before anything is written, so an unreadable one stops the
        // change while nothing has been touched. The image in the entry stays empty because the
        // bytes are taken from images below.
        if (path.empty() || !DigestOnDisk(path, &e.before))
            return false;
        entries.push_back(std::move(e));
    }
    std::vector<std::uint8_t> b(kJournalMagic, kJournalMagic + 4);
    AppendU32(b, static_cast<std::uint32_t>(images.size()));
    for (std::size_t i = 0; i < images.size(); ++i) {
        AppendU32(b, static_cast<std::uint32_t>(images[i].first.size()));
        b.insert(b.end(), images[i].first.begin(), images[i].first.end());
        AppendU64(b, entries[i].before);
        AppendU32(b, static_cast<std::uint32_t>(images[i].second.size()));
        b.insert(b.end(), images[i].second.begin(), images[i].second.end());
    }
    // The digest is computed before the append begins, so it covers exactly the bytes in front of
    // it, as ParseJournal expects.
    AppendU64(b, Digest(b));
    if (journal.empty() || !platform::WriteFileAtomic(journal, b))
        return false;
    for (const auto& [path, image] : images)
        if (!SaveStoreImage(path, image))
            return false;  // the journal stays: the next start finishes the change
    // A failure to remove is ignored: at the next start each store matches its image, so the
    // journal would only write the same bytes again.
    std::error_code ec;
    fs::remove(journal, ec);
    return true;
}

// Returns true when there is no journal or the change is now complete, and false when the journal
// was not usable or a store could not be written.
bool MendStoreChange(const std::string& journal, const std::vector<std::string>& stores)
{
    std::vector<std::uint8_t> bytes;
    const platform::OpenStatus read = platform::ReadWholeFile(journal, kJournalCap, bytes);
    if (read == platform::OpenStatus::Missing || journal.empty())
        return true;
    std::vector<JournalEntry> entries;
    // The decision is made for the whole set before the first write, so one unsuitable store drops
    // the entire change instead of applying half of it.
    bool apply = read == platform::OpenStatus::Ok && ParseJournal(bytes, entries);
    for (const JournalEntry& e : entries) {
        // Only the stores of this set are written, and only while each is as
        // the change found it or as it made it: a store changed since by
        // another program makes the journal stale.
        std::uint64_t now = 0;
        // After a kill between two stores, the first has the digest of its new image and the
        // second still has its old one. Both pass, and writing the first again changes nothing.
        if (std::find(stores.begin(), stores.end(), e.path) == stores.end() || !DigestOnDisk(e.path, &now) ||
            (now != e.before && now != Digest(e.image)))
            apply = false;
    }
    // A failed write returns before the journal is removed, so the next start can try again.
    if (apply)
        for (const JournalEntry& e : entries)
            if (!SaveStoreImage(e.path, e.image))
                return false;
    struct stat st {};
    std::error_code ec;
    // A stale or damaged journal is removed as well, or it would be examined again at every start.
    // Anything other than a regular file at that path is left alone.
    if (::lstat(journal.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        fs::remove(journal, ec);
    return apply;
}

// Expects an image of full layout size. Of the 176 bytes of a record only the first 76 are used:
// the name, 2 unused bytes and six integers. Dimensions are stored in hundredths, so 600 reads as
// 6.00 mm.
void ToolsFromImage(const std::vector<std::uint8_t>& b, ToolStoreEntry tools[kToolStoreSlots])
{
    for (int t = 0; t < kToolStoreSlots; ++t) {
        const std::size_t r = ToolRecord(t);
        ToolStoreEntry e;
        e.slot = t;
        CopyName(e.name, &b[r]);
        e.shape = Int32At(b, r + 52);
        e.toolKind = Int32At(b, r + 56);
        e.diameter = Int32At(b, r + 60) / 100.0;
        e.angleOrCorner = Int32At(b, r + 64) / 100.0;
        e.cuttingLength = Int32At(b, r + 68) / 100.0;
        e.usefulLength = Int32At(b, r + 72) / 100.0;
        e.colour = ToolSlotColour(t);
        tools[t] = e;
    }
}

// Packs the used slots at the front and keeps each original number in slot. With only slots 0 and
// 3 in use, entries 0 and 1 carry the slots 0 and 3 and the result is 2.
int MaterialsFromImage(const std::vector<std::uint8_t>& b, MaterialStoreEntry materials[kMaterialStoreSlots])
{
    // Resets the entries beyond the used ones too, so the caller's array shows no materials from
    // an earlier load.
    for (int i = 0; i < kMaterialStoreSlots; ++i)
        materials[i] = MaterialStoreEntry{};
    int used = 0;
    for (int m = 0; m < kMaterialStoreSlots; ++m) {
        const std::uint8_t* name = &b[kMaterialNames + 50 * static_cast<std::size_t>(m)];
        // A name that begins with zero marks a free slot; its data and colour are not looked at.
        if (name[0] == 0)
            continue;
        MaterialStoreEntry& e = materials[used++];
        e.slot = m;
        CopyName(e.name, name);
        std::memcpy(e.data, &b[kMaterialData + 200 * static_cast<std::size_t>(m)], sizeof e.data);
        e.colour = static_cast<std::uint32_t>(Int32At(b, kMaterialColours + 4 * static_cast<std::size_t>(m)));
    }
    return used;
}

CuttingDataValues CuttingDataFromImage(const std::vector<std::uint8_t>& b, int toolSlot, int materialSlot)
{
    double v[kCuttingDataTables];
    for (int k = 0; k < kCuttingDataTables; ++k) {
        const std::int32_t raw = Int32At(b, CuttingEntry(k, toolSlot, materialSlot));
        // Only table 0, the spindle speed, holds whole units: a stored 1250 is 1250 rev/min there
        // and 12.5 in the other tables.
        v[k] = k == 0 ? static_cast<double>(raw) : raw / 100.0;
    }
    CuttingDataValues values;
    values.spindleSpeed = v[0];
    values.plungeFeed = v[1];
    values.feed = v[2];
    values.maxDepthPerPass = v[3];
    values.peckStep = v[4];
    values.chipBreakDescent = v[5];
    values.chipBreakRetract = v[6];
    return values;
}

bool StoredHundredths(double value, double scale, std::int32_t* out)
{
    // To the nearest: a typed 0.29 is 28.999... hundredths in binary.
    const double scaled = std::round(value * scale);
    // Written as a negated range so that a NaN, for which every comparison is false, is refused
    // too. With a scale of 100 the largest value is 21474836.47.
    if (!(scaled >= 0.0 && scaled <= std::numeric_limits<std::int32_t>::max()))
        return false;
    *out = static_cast<std::int32_t>(scaled);
    return true;
}

// Returns the first refusal found, so later tests can count on earlier ones: the corner radius is
// measured against a diameter already known to be valid. The name is passed as UTF-8, and the one
// inside tool is not read.
StoreRefusal CheckToolEntry(const ToolStoreEntry& tool, const std::string& name)
{
    if (const StoreRefusal r = CheckName(name, nullptr); r != StoreRefusal::None)
        return r;
    if (tool.toolKind < 1 || tool.toolKind > 3)
        return StoreRefusal::ToolKind;
    if (tool.shape < 0 || tool.shape > 5)
        return StoreRefusal::ToolShape;
    // A dimension below one hundredth would be stored as 0.
    if (!(tool.diameter >= 0.01 && std::isfinite(tool.diameter)))
        return StoreRefusal::Diameter;
    if ((tool.shape == 1 || tool.shape == 4) && !(tool.angleOrCorner > 0.0 && tool.angleOrCorner < 90.0))
        return StoreRefusal::ConeAngle;
    // A corner radius may reach half the diameter at most, so 3 mm for a 6 mm tool.
    if (tool.shape == 5 && !(tool.angleOrCorner > 0.0 && tool.angleOrCorner <= tool.diameter / 2.0))
        return StoreRefusal::CornerRadius;
    if (!(tool.cuttingLength >= 0.01 && std::isfinite(tool.cuttingLength)))
        return StoreRefusal::CuttingLength;
    // An infinite useful length gets past this test but fails the storage check below.
    if (!(tool.usefulLength >= tool.cuttingLength))
        return StoreRefusal::UsefulLength;
    std::int32_t stored = 0;
    // Run for all shapes, so a negative angleOrCorner left over on a flat tool is refused as well.
    for (double v : {tool.diameter, tool.angleOrCorner, tool.cuttingLength, tool.usefulLength})
        if (!StoredHundredths(v, 100.0, &stored))
            return StoreRefusal::TooLarge;
    return StoreRefusal::None;
}

// Compares the stored bytes, since the names in the image are in code page 1252. The slot being
// edited is left out, so a material can be saved again under its own name.
StoreRefusal CheckMaterialName(const std::vector<std::uint8_t>& image, int slot, const std::string& name)
{
    std::string bytes;
    if (const StoreRefusal r = CheckName(name, &bytes); r != StoreRefusal::None)
        return r;
    MaterialStoreEntry materials[kMaterialStoreSlots];
    const int n = MaterialsFromImage(image, materials);
    for (int i = 0; i < n; ++i)
        if (materials[i].slot != slot && bytes == materials[i].name)
            return StoreRefusal::DuplicateName;
    return StoreRefusal::None;
}

StoreRefusal CheckCuttingData(const CuttingDataValues& v, int toolKind)
{
    if (!SpindleSpeedTaken(v.spindleSpeed))
        return StoreRefusal::SpindleSpeed;
    // Feeds below one hundredth would be stored as no feed at all.
    if (!(v.plungeFeed >= 0.01))
        return StoreRefusal::PlungeFeed;
    // A drilling tool, kind 3, may have no feed because it cuts only while it plunges; the other
    // kinds need at least one hundredth.
    if (toolKind != 3 ? !(v.feed >= 0.01) : !(v.feed >= 0.0))
        return StoreRefusal::Feed;
    if (!(v.maxDepthPerPass >= 0.0))
        return StoreRefusal::DepthPerPass;
    if (!(v.peckStep >= 0.0 && v.chipBreakDescent >= 0.0 && v.chipBreakRetract >= 0.0))
        return StoreRefusal::DrillingHeights;
    std::int32_t stored = 0;
    for (double x : {v.plungeFeed, v.feed, v.maxDepthPerPass, v.peckStep, v.chipBreakDescent, v.chipBreakRetract})
        if (!StoredHundredths(x, 100.0, &stored))
            return StoreRefusal::TooLarge;
    return StoreRefusal::None;
}

namespace {
// The entry of a value: its hundredths (or whole units) to the nearest, any the 32-bit field
// holds, so that a value read from a store goes back as it was, below 0 included.
std::int32_t StoredEntry(double value, double scale)
{
    // Unlike StoredHundredths this cannot refuse: a NaN or a value beyond 32 bits becomes 0. A
    // caller that must tell the user about it runs the check functions first.
    const double scaled = std::round(value * scale);
    return scaled >= std::numeric_limits<std::int32_t>::min() && scaled <= std::numeric_limits<std::int32_t>::max()
               ? static_cast<std::int32_t>(scaled)
               : 0;
}
}  // namespace

// The record is chosen by tool.slot, which must be a valid slot. The colour is not written, as it
// follows from the slot, and the bytes of the record behind the six integers stay as they were.
void PutTool(std::vector<std::uint8_t>& b, const ToolStoreEntry& tool, const std::string& name)
{
    const std::size_t r = ToolRecord(tool.slot);
    PutName(&b[r], platform::Utf8ToCp1252(name));
    PutInt32(b, r + 52, tool.shape);
    PutInt32(b, r + 56, tool.toolKind);
    const double dims[4] = {tool.diameter, tool.angleOrCorner, tool.cuttingLength, tool.usefulLength};
    for (int i = 0; i < 4; ++i)
        PutInt32(b, r + 60 + 4 * static_cast<std::size_t>(i), StoredEntry(dims[i], 100.0));
}

// Zeroes the same bytes that PutTool writes: the name and 24 bytes for the six integers. The
// cutting values of the slot are in another store and have to be cleared separately.
void ClearTool(std::vector<std::uint8_t>& b, int slot)
{
    const std::size_t r = ToolRecord(slot);
    std::memset(&b[r], 0, 50);
    std::memset(&b[r + 52], 0, 24);
}

// Leaves the 200-byte data block of the slot alone, so renaming or recolouring a material keeps
// its data.
void PutMaterial(std::vector<std::uint8_t>& b, int slot, const std::string& name, std::uint32_t colour)
{
    PutName(&b[kMaterialNames + 50 * static_cast<std::size_t>(slot)], platform::Utf8ToCp1252(name));
    PutInt32(b, kMaterialColours + 4 * static_cast<std::size_t>(slot), static_cast<std::int32_t>(colour));
}

// Clears the data block as well, so that the next material put into this slot does not inherit it.
void ClearMaterial(std::vector<std::uint8_t>& b, int slot)
{
    std::memset(&b[kMaterialNames + 50 * static_cast<std::size_t>(slot)], 0, 50);
    std::memset(&b[kMaterialData + 200 * static_cast<std::size_t>(slot)], 0, 200);
    PutInt32(b, kMaterialColours + 4 * static_cast<std::size_t>(slot), 0);
}

// The array order must match the one in CuttingDataFromImage, because the index is the table
// number. Speed is stored in whole units, the rest in hundredths.
void PutCuttingData(std::vector<std::uint8_t>& b, int toolSlot, int materialSlot, const CuttingDataValues& v)
{
    const double values[kCuttingDataTables] = {v.spindleSpeed, v.plungeFeed,       v.feed,
                                               v.maxDepthPerPass, v.peckStep, v.chipBreakDescent,
                                               v.chipBreakRetract};
    std::int32_t entries[kCuttingDataTables];
    for (int k = 0; k < kCuttingDataTables; ++k)
        entries[k] = StoredEntry(values[k], k == 0 ? 1.0 : 100.0);
    PutCuttingEntries(b, toolSlot, materialSlot, entries);
}

// Takes values already in stored form and does no scaling. The seven entries of one pair of tool
// and material lie 4000 bytes apart, one in each table.
void PutCuttingEntries(std::vector<std::uint8_t>& b, int toolSlot, int materialSlot,
                       const std::int32_t entries[kCuttingDataTables])
{
    for (int k = 0; k < kCuttingDataTables; ++k)
        PutInt32(b, CuttingEntry(k, toolSlot, materialSlot), entries[k]);
}

// ---- Where the stores are ----

std::string UserStoreFolder()
{
    return platform::UserDataFolder("Velmar3d");
}

// Copies only the stores the user does not have yet and leaves existing ones alone, so it can be
// called again at any time to fill gaps. One shipped store missing is enough for nothing to be
// copied.
bool SeedUserStores(const std::string& rootFolder)
{
    const std::string folder = UserStoreFolder();
    const std::string shipped = platform::FindFileNoCase(rootFolder, "CFAO");
    const char* const names[] = {kToolStoreFileName, kCuttingDataFileName, kMaterialStoreFileName};
    std::vector<std::string> sources;
    for (const char* name : names)
        sources.push_back(shipped.empty() ? std::string() : platform::FindFileNoCase(shipped, name));
    // Without the shipped stores (a program outside its installed tree) nothing is made.
    std::error_code ec;
    // The result of creating the folder is not used; what counts is whether a folder is there
    // afterwards, which also covers one that existed before.
    if (folder.empty() || std::find(sources.begin(), sources.end(), std::string()) != sources.end() ||
        (fs::create_directories(folder, ec), !fs::is_directory(folder, ec)))
        return false;
    // A failed copy does not stop the others: ok is tested last in the loop, so each copy is still
    // tried and the failure is remembered.
    bool ok = true;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::string target = platform::JoinPath(folder, names[i]);
        if (fs::exists(target, ec))
            continue;
        std::vector<std::uint8_t> bytes;
        // The copy is written whole or not at all: a half copy would read as the user's store.
        ok = platform::ReadFileBytes(sources[i], bytes, kStoreImageCap) && platform::WriteFileAtomic(target, bytes) &&
             ok;
    }
    return ok;
}

namespace {

// Any entry other than "MatPath" gives the tool store. The cutting data has no entry of its own,
// as its path is derived from the tool store's.
std::string UserCopy(const std::string& entry)
{
    const std::string folder = UserStoreFolder();
    return folder.empty() ? std::string()
                          : platform::JoinPath(folder, entry == "MatPath" ? kMaterialStoreFileName : kToolStoreFileName);
}

}  // namespace

std::string StoreSettingPath(platform::Profile& profile, const std::string& rootFolder, const std::string& entry)
{
    // A value that is present wins even when the file it names is gone; nothing is seeded or
    // rewritten in that case.
    if (profile.HasValue(kStoreSettingsSection, entry))
        return platform::FromWindowsPath(profile.GetString(kStoreSettingsSection, entry, ""));
    const std::string copy = UserCopy(entry);
    std::error_code ec;
    // When seeding fails, for instance without the shipped stores, a copy made earlier is still
    // good enough to use.
    if (copy.empty() || (!SeedUserStores(rootFolder) && !fs::exists(copy, ec)))
        return {};
    // Recorded so that later calls take the branch above and do not seed again.
    profile.WriteString(kStoreSettingsSection, entry, copy);
    return copy;
}

void PrepareUserStores(platform::Profile& profile, const std::string& rootFolder)
{
    // A change of two stores killed half-way is finished before anything reads them.
    const std::string tools = StoreSettingPath(profile, rootFolder, "OutPath");
    // The three current paths are the only ones the journal may write to. Its result is not used:
    // a stale journal or a failed write does not stop the start.
    MendStoreChange(StoreJournalPath(tools),
                    {tools, FindCuttingDataStore(tools), StoreSettingPath(profile, rootFolder, "MatPath")});
    bool lost = false;
    for (const char* entry : {"OutPath", "MatPath"}) {
        const std::string path = StoreSettingPath(profile, rootFolder, entry);
        // A copy the user lost (the cutting data beside the tool store too) is seeded again.
        std::error_code ec;
        // Only a path equal to the user's own copy counts as lost; a store that the settings place
        // elsewhere is not replaced by a shipped one. The cutting data is looked for with the tool
        // store because it has no setting.
        if (!path.empty() && path == UserCopy(entry))
            lost = lost || !fs::exists(path, ec) ||
                   (entry == std::string("OutPath") && !fs::exists(FindCuttingDataStore(path), ec));
    }
    // Called once after both entries are examined, since a single call fills in all the missing
    // copies.
    if (lost)
        SeedUserStores(rootFolder);
}
