// The editor's File > Save and the close question, driven by command id on
// the editor's document, against targets the user may not write: a read-only
// file, a read-only folder, an untitled drawing, the import placeholder and a
// symbolic link. The checks run as an ordinary user: under root the test
// drops to "nobody" in a child process, since root writes read-only folders.
#include "editor/app/CaoDocument.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/Entite.h"
#include "editor/entities/Polyligne.h"
#include "platform/base/Archive.h"
#include "platform/ui/Commands.h"
#include "platform/ui/Testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace velmar;
namespace fs = std::filesystem;

namespace {

// Records the ids of the document's messages; answers Yes to questions.
class RecordingMessages : public IMessageSink {
public:
    std::vector<int> ids;
    int ShowMessage(int id, int buttons, const std::string&) override
    {
        ids.push_back(id);
        return buttons == kMbYesNo || buttons == kMbYesNoCancel ? kIdYes : kIdOk;
    }
};

// The editor's document, telling whether it was closed.
class ClosingDocument : public CCaoDocument {
public:
    bool closed = false;
    void OnCloseDocument() override { closed = true; }
};

std::vector<std::uint8_t> Bytes(const fs::path& p)
{
    std::vector<std::uint8_t> b;
    platform::ReadFileBytes(p.string(), b);
    return b;
}

unsigned Mode(const fs::path& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
}

std::vector<std::uint8_t> Record(CEntite* e)
{
    platform::Archive ar;
    e->SerializeRecord(ar, kDrawingWriteMajor, kDrawingWriteMinor);
    return ar.TakeBytes();
}

std::unique_ptr<CPolyligne> Square(double x)
{
    auto p = std::make_unique<CPolyligne>();
    const double pts[] = {x, 0, 0, x + 5, 0, 0, x + 5, 5, 0, x, 5, 0, x, 0, 0};
    p->SetPoints(5, pts);
    return p;
}

// Entities live in the saved file (its count), or -1 when it does not open.
int SavedEntityCount(const fs::path& p)
{
    CCaoDoc reader;
    return reader.OnOpenDocument(p.string()) ? reader.GetEntityCount() : -1;
}

enum class Action { Save, CloseYes };

struct Target {
    const char* name;
    Action action;
    // Makes the drawing's file in dir (if any) and returns the path the
    // document carries.
    std::function<std::string(const fs::path& dir, const std::vector<std::uint8_t>& drawing)> make;
    std::vector<int> messages;  // ids shown, in order
    bool asksForFile;           // the save dialog opens (the user picks dir/other.zpn)
    bool saved;                 // the drawing was written (where the dialog or the path says)
    const char* checkedFile;    // a file whose bytes and mode must be as expected, or null
    unsigned checkedMode;       // its mode afterwards
    bool checkedUnchanged;      // its bytes are the ones it had before
};

void RunTargets()
{
    const Target targets[] = {
        {"read-only file, Save", Action::Save,
         [](const fs::path& dir, const auto& drawing) {
             platform::WriteFileAtomic((dir / "ro.zpn").string(), drawing);
             ::chmod((dir / "ro.zpn").c_str(), 0444);
             return (dir / "ro.zpn").string();
         },
         {}, true, true, "ro.zpn", 0444, true},
        {"read-only file, close Yes", Action::CloseYes,
         [](const fs::path& dir, const auto& drawing) {
             platform::WriteFileAtomic((dir / "ro.zpn").string(), drawing);
             ::chmod((dir / "ro.zpn").c_str(), 0444);
             return (dir / "ro.zpn").string();
         },
         {61699, 211}, true, true, "ro.zpn", 0444, true},
        {"file in a read-only folder, Save", Action::Save,
         [](const fs::path& dir, const auto& drawing) {
             fs::create_directories(dir / "locked");
             platform::WriteFileAtomic((dir / "locked" / "d.zpn").string(), drawing);
             ::chmod((dir / "locked" / "d.zpn").c_str(), 0640);
             ::chmod((dir / "locked").c_str(), 0555);
             return (dir / "locked" / "d.zpn").string();
         },
         {61698}, false, false, "locked/d.zpn", 0640, true},
        {"file in a read-only folder, close Yes", Action::CloseYes,
         [](const fs::path& dir, const auto& drawing) {
             fs::create_directories(dir / "locked");
             platform::WriteFileAtomic((dir / "locked" / "d.zpn").string(), drawing);
             ::chmod((dir / "locked" / "d.zpn").c_str(), 0640);
             ::chmod((dir / "locked").c_str(), 0555);
             return (dir / "locked" / "d.zpn").string();
         },
         {61699, 61698}, false, false, "locked/d.zpn", 0640, true},
        {"untitled, Save", Action::Save, [](const fs::path&, const auto&) { return std::string(); },
         {}, true, true, nullptr, 0, false},
        {"import placeholder, close Yes", Action::CloseYes,
         [](const fs::path&, const auto&) { return std::string(CCaoDoc::kEmptyPath); },
         {61699}, true, true, nullptr, 0, false},
        {"symbolic link, Save", Action::Save,
         [](const fs::path& dir, const auto& drawing) {
             fs::create_directories(dir / "real");
             platform::WriteFileAtomic((dir / "real" / "t.zpn").string(), drawing);
             ::chmod((dir / "real" / "t.zpn").c_str(), 0640);
             fs::create_symlink("real/t.zpn", dir / "link.zpn");
             return (dir / "link.zpn").string();
         },
         {}, false, true, "real/t.zpn", 0640, false},
    };

    const fs::path root = fs::temp_directory_path() / ("velmar-files-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    ::setenv("ZEPHAN_PROFILE_DIR", (root / "profile").c_str(), 1);
    GetCaoAppServices().moduleFlag = 0;

    // A drawing file to start from: one square.
    std::vector<std::uint8_t> drawing;
    {
        CCaoDoc d;
        d.AddEntity(Square(0));
        platform::Archive ar;
        ASSERT_EQ(d.Serialize(ar), 0);
        drawing = ar.Bytes();
    }

    int n = 0;
    for (const Target& t : targets) {
        SCOPED_TRACE(t.name);
        const fs::path dir = root / std::to_string(n++);
        fs::create_directories(dir);
        const std::string path = t.make(dir, drawing);
        const fs::path checked = t.checkedFile ? dir / t.checkedFile : fs::path();
        const auto checkedBefore = t.checkedFile ? Bytes(checked) : std::vector<std::uint8_t>();

        RecordingMessages messages;
        CCaoDoc::SetDefaultMessageSink(&messages);
        ClosingDocument doc;
        CCaoDoc::SetDefaultMessageSink(nullptr);
        CCaoDoc& d = doc.Doc();
        if (!path.empty() && path != CCaoDoc::kEmptyPath) {
            ASSERT_TRUE(doc.OnOpenDocument(path));
        } else {
            d.AddEntity(Square(0));
        }
        doc.SetPathName(path, false);
        // Two changes, the second undone: its entity is deleted until redone.
        d.BeginUndoStep();
        d.AddEntity(Square(10));
        d.BeginUndoStep();
        d.AddEntity(Square(20));
        d.OnEditUndo();
        ASSERT_TRUE(d.GetEntity(2)->IsDeleted());
        std::vector<std::vector<std::uint8_t>> records;
        for (int i = 0; i < d.GetEntityCount(); ++i)
            records.push_back(Record(d.GetEntity(i)));

        ui::testing::Script script;
        const fs::path other = dir / "other.zpn";
        if (t.asksForFile)
            script.OnFileDialog().Choose(other.string());
        if (t.action == Action::Save)
            EXPECT_TRUE(doc.DoCommand(ui::ID_FILE_SAVE));
        else
            EXPECT_TRUE(doc.DoCommand(ui::ID_FILE_CLOSE));

        EXPECT_EQ(messages.ids, t.messages);
        EXPECT_TRUE(script.Done()) << script.Report();
        if (t.asksForFile) {
            ASSERT_EQ(script.FileDialogs().size(), 1u);
            EXPECT_EQ(script.FileDialogs()[0].filter, "Fichiers CFao (*.zpn)|*.zpn||");
            EXPECT_EQ(script.FileDialogs()[0].defaultExt, "zpn");
            EXPECT_EQ(script.FileDialogs()[0].filterIndex, 1);
            EXPECT_EQ(SavedEntityCount(other), 2);  // compacted: the undone one is gone
            EXPECT_EQ(Mode(other), 0644u);
            EXPECT_EQ(doc.GetPathName(), other.string());
            EXPECT_EQ(d.GetPathName(), other.string());
        }
        if (t.checkedFile) {
            EXPECT_EQ(Mode(checked), t.checkedMode);
            if (t.checkedUnchanged)
                EXPECT_EQ(Bytes(checked), checkedBefore);
            else
                EXPECT_EQ(SavedEntityCount(checked), 2);
        }
        if (std::string(t.name).find("symbolic") != std::string::npos) {
            EXPECT_TRUE(fs::is_symlink(dir / "link.zpn"));
            EXPECT_EQ(doc.GetPathName(), (dir / "link.zpn").string());
        }
        if (t.action == Action::CloseYes)
            EXPECT_EQ(doc.closed, t.saved);

        if (t.saved) {
            EXPECT_FALSE(doc.IsModified());
            DocCmdUI ui;
            d.OnUpdateEditUndo(ui);
            EXPECT_FALSE(ui.enabled);  // the history went with the compaction
        } else {
            // Nothing in memory changed: the same entities at the same
            // indices, the undone one included, and the whole history.
            EXPECT_TRUE(doc.IsModified());
            EXPECT_EQ(doc.GetPathName(), path);
            ASSERT_EQ(d.GetEntityCount(), static_cast<int>(records.size()));
            for (int i = 0; i < d.GetEntityCount(); ++i)
                EXPECT_EQ(Record(d.GetEntity(i)), records[static_cast<size_t>(i)]) << i;
            d.OnEditRedo();
            EXPECT_FALSE(d.GetEntity(2)->IsDeleted());
            d.OnEditUndo();
            d.OnEditUndo();
            EXPECT_TRUE(d.GetEntity(1)->IsDeleted());
        }
        ::chmod((dir / "locked").c_str(), 0755);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}

TEST(EditorFileCommands, SaveAndCloseOnEveryKindOfTarget)
{
    // Root ignores write permissions: the checks run as "nobody" then.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            std::_Exit(3);
        ::setenv("TMPDIR", "/tmp", 1);
        RunTargets();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks in the child failed (see above)";
}

}  // namespace
