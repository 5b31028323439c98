// The file commands: write and read procedure, Save, Save As, the question
// on close, opening damaged files, saves that fail and the export converters.
#include "DocTestSupport.h"

#include "editor/document/ExportConverters.h"
#include "editor/entities/Groupe.h"
#include "platform/base/Archive.h"
#include "platform/profile/Profile.h"
#include "tests/platform/base/InterruptedWrite.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <deque>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using namespace testdoc;
namespace fs = std::filesystem;

// Serializes the entity at the drawing's write version into a fresh archive. The tests compare two
// entities by comparing these byte vectors, so a difference in any serialized field shows up
// without a check for each field.
std::vector<std::uint8_t> Record(CEntite* e)
{
    platform::Archive ar;
    e->SerializeRecord(ar, kDrawingWriteMajor, kDrawingWriteMinor);
    return ar.TakeBytes();
}

// Tests take one snapshot before an operation and compare it with a second one after, so a single
// changed byte in the file makes them fail.
std::vector<std::uint8_t> FileBytes(const fs::path& p)
{
    std::vector<std::uint8_t> bytes;
    platform::ReadFileBytes(p.string(), bytes);
    return bytes;
}

// Replaces whatever the file held, since opening for output truncates it. The temporary stream is
// destroyed at the end of the statement, so the bytes are flushed and the file closed before the
// caller opens it.
void WriteBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Answers save dialogs from a queue (cancel once it is empty) and records them.
class ScriptedDialogs : public IDocDialogs {
public:
    // The filter counts from 1, as the file dialog does: 1 is the drawing format, 2 the first
    // converter offered, and so on.
    struct Answer {
        std::string path;
        int filter = 1;
    };
    std::deque<Answer> answers;
    std::vector<SaveFileRequest> asked;
    bool EditLayers(CCaoDoc&) override { return false; }
    bool EditStockInSheet(StockEditValues&) override { return false; }
    bool EditStockAndMaterial(StockEditValues&) override { return false; }
    bool AskAngle(double&) override { return false; }
    bool AskSaveFile(SaveFileRequest& request) override
    {
        // Recorded before the queue is looked at, so a cancelled dialog counts as asked too. The
        // copy holds the request as the document prepared it, without the answer.
        asked.push_back(request);
        if (answers.empty())
            return false;
        request.chosenPath = answers.front().path;
        request.chosenFilter = answers.front().filter;
        answers.pop_front();
        return true;
    }
};

// Stands in for the property sheet: the test sets the value that applying it returns, and counts
// how often the document asks for a rebuild.
class ScriptedSheet : public IPropertySheet {
public:
    int result = 0;
    int rebuilt = 0;
    void RebuildFromSelection(CCaoDoc&) override { ++rebuilt; }
    int ApplyToSelection(CCaoDoc&) override { return result; }
};

// Gives each test a folder of its own and scripted dialogs on top of the shared document fixture.
// The application services outlive a test, so what a test puts in them has to be undone in
// TearDown.
class DocFileTest : public ::testing::Test, public DocFixture {
protected:
    fs::path dir;
    ScriptedDialogs dialogs;

    void SetUp() override
    {
        // The process id and the test name keep runs in parallel out of each other's folder.
        dir = fs::temp_directory_path() /
              ("zephan-docfile-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier run that was killed may have had the same process id; its files would upset
        // the tests that count what is in the folder.
        fs::remove_all(dir);
        fs::create_directories(dir);
        doc->SetDialogs(&dialogs);
        GetCaoAppServices().moduleFlag = 0;
    }
    void TearDown() override
    {
        auto& app = GetCaoAppServices();
        // The profile is reached through the application services and not through the fixture. A
        // converter left registered would be offered in the next test and shift the filter numbers
        // its dialog answers rely on.
        for (const std::string& name : app.GetProfile().EnumSubKeys("Export")) {
            app.GetProfile().DeleteValue("Export\\" + name, "Filtre");
            app.GetProfile().DeleteValue("Export\\" + name, "Path");
        }
        GetCaoAppServices().moduleFlag = 0;
        // The error code overloads keep cleanup from throwing. Permissions come first, because a
        // folder without write access could not be emptied.
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }

    // A document saved at `name` in the test folder with `n` squares.
    fs::path SavedDrawing(const std::string& name, int n)
    {
        // The squares start 10 apart and are 5 wide, so they do not touch. The fixture's document
        // takes the path and becomes unmodified, which lets a later OnFileSave write in place.
        for (int i = 0; i < n; ++i)
            doc->AddEntity(MakeSquare(10.0 * i, 0, 5));
        const fs::path p = dir / name;
        // EXPECT and not ASSERT: a fatal assertion can be used only in a function that returns
        // void.
        EXPECT_EQ(doc->SaveByModule(p.string()), 0);
        return p;
    }

    // A second document for reading a file back. It shares the message sink and the dialogs with
    // the fixture's document, so a test that counts messages clears them first.
    std::unique_ptr<CCaoDoc> NewDoc()
    {
        auto d = std::make_unique<CCaoDoc>();
        d->SetMessageSink(&messages);
        d->SetDialogs(&dialogs);
        return d;
    }

    // Writes a shell script that can be run directly as a converter. The stream is a temporary and
    // is closed before the function returns; a file still open for writing could not be executed.
    fs::path Script(const std::string& name, const std::string& body)
    {
        const fs::path p = dir / name;
        std::ofstream(p) << "#!/bin/sh\n" << body;
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }

    // Registers an export converter in the profile, where the save dialog's filters come from.
    // Registering the same name again overwrites its program and keeps a single entry.
    static void RegisterConverter(const std::string& name, const std::string& filter,
                                  const std::string& program)
    {
        auto& app = GetCaoAppServices();
        // An empty filter leaves the value unwritten, which is how a test gets an entry that is
        // not offered in the dialog.
        if (!filter.empty())
            app.WriteProfileString("Export\\" + name, "Filtre", filter);
        app.WriteProfileString("Export\\" + name, "Path", program);
    }
};

// ---- Write and read ----

TEST_F(DocFileTest, SaveAndOpenGiveTheSameEntities)
{
    doc->AddEntity(MakeSquare(0, 0, 10));
    doc->AddEntity(MakePolyline({1, 2, 3, 4, 5, 6}));
    const fs::path p = dir / "a.zpn";
    // With a path given, SaveByModule writes without a dialog and returns 0; the document then
    // takes over the path, shows the bare file name as its title and is no longer modified.
    ASSERT_EQ(doc->SaveByModule(p.string()), 0);
    EXPECT_EQ(doc->GetPathName(), p.string());
    EXPECT_EQ(doc->GetTitle(), "a.zpn");
    EXPECT_FALSE(doc->IsModified());

    auto other = NewDoc();
    ASSERT_TRUE(other->OnOpenDocument(p.string()));
    EXPECT_EQ(other->GetPathName(), p.string());
    EXPECT_FALSE(other->IsModified());
    ASSERT_EQ(other->GetEntityCount(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Record(other->GetEntity(i)), Record(doc->GetEntity(i))) << i;
    // Loading sizes every undo slot to the store, and the ring works.
    for (const CListeEntites& slot : other->m_undoSlots) {
        EXPECT_EQ(slot.GetCapacity(), other->GetEntities().GetCapacity());
        EXPECT_EQ(slot.GetCount(), -1);
    }
    // KeepUndoCopy returns 0 when the copy was kept, so this shows that the slots sized by loading
    // can be used straight away.
    other->BeginUndoStep();
    EXPECT_EQ(other->KeepUndoCopy(1), 0);
}

TEST_F(DocFileTest, WritingCompactsRenumbersAndClearsTheHistory)
{
    doc->AddEntity(MakeSquare(0, 0, 10));   // 0
    doc->AddEntity(MakeSquare(20, 0, 10));  // 1, deleted
    doc->AddEntity(MakeSquare(40, 0, 10));  // 2 -> 1
    doc->AddEntity(MakeSquare(60, 0, 10));  // 3, deleted
    // The group lists its members by store index, and each member holds the index of its group.
    // Both directions have to be renumbered when the deleted entities are dropped.
    auto group = std::make_unique<CGroupe>();
    const int members[2] = {0, 2};
    group->SetMembers(2, members);
    const int g = doc->AddEntity(std::move(group));  // 4 -> 2
    doc->GetEntity(0)->SetGroupIndex(g);
    doc->GetEntity(2)->SetGroupIndex(g);
    doc->GetEntity(2)->SetId(40);  // the highest id
    // Fills the history, so that the disabled Undo further down is the work of the save and not of
    // a history that was empty anyway.
    doc->BeginUndoStep();
    doc->KeepUndoCopy(1);
    doc->DeleteEntity(1);
    doc->DeleteEntity(3);
    // Drops the calls made while the drawing was built; the count below then covers the save
    // alone.
    view.calls.clear();

    const fs::path p = dir / "c.zpn";
    ASSERT_EQ(doc->SaveByModule(p.string()), 0);
    // The document in memory is compacted as well as the file: of five entities, 1 and 3 are
    // dropped and 0, 2 and 4 become 0, 1 and 2.
    ASSERT_EQ(doc->GetEntityCount(), 3);
    EXPECT_EQ(view.Count("all"), 1);
    DocCmdUI ui;
    // Undo copies are kept by entity index. After the renumbering they would stand for other
    // entities, so neither Undo nor Redo may stay enabled.
    doc->OnUpdateEditUndo(ui);
    EXPECT_FALSE(ui.enabled);
    doc->OnUpdateEditRedo(ui);
    EXPECT_FALSE(ui.enabled);

    auto other = NewDoc();
    ASSERT_TRUE(other->OnOpenDocument(p.string()));
    ASSERT_EQ(other->GetEntityCount(), 3);
    auto* g2 = static_cast<CGroupe*>(other->GetEntity(2));
    ASSERT_EQ(g2->GetType(), kEntGroupe);
    ASSERT_EQ(g2->GetCount(), 2);
    // The members written as 0 and 2 come back as 0 and 1, and the group index of the second
    // square goes from 4 to 2.
    EXPECT_EQ(g2->GetMembers()[0], 0);
    EXPECT_EQ(g2->GetMembers()[1], 1);
    EXPECT_EQ(other->GetEntity(1)->GetGroupIndex(), 2);
    // Ids are never reused: one more than the greater of the count and the highest id.
    EXPECT_EQ(other->GetProperties().nextId, 41);
}

TEST_F(DocFileTest, MissingGridAndMaterialSectionsKeepTheDocumentsValues)
{
    // The grid step and the material name differ from what a new document holds; otherwise a value
    // read from the file could not be told from one that was kept.
    doc->AddEntity(MakeSquare(0, 0, 10));
    doc->SetGridStep(2.5);
    doc->SetMaterialName("Laiton");
    const fs::path p = dir / "d.zpn";
    ASSERT_EQ(doc->SaveByModule(p.string()), 0);
    // The directory follows the header and the section count: (1, o1),
    // (3, o3), (4, o4), (2, o2). A non-positive offset is a missing section.
    auto bytes = FileBytes(p);
    // The header takes 128 bytes and the section count 4, so the pairs start at 132. Section 3
    // then has its id at 140 and its offset at 144, and section 4 has them at 148 and 152.
    ASSERT_GT(bytes.size(), 160u);
    std::int32_t id3 = 0, id4 = 0;
    std::memcpy(&id3, &bytes[140], 4);
    std::memcpy(&id4, &bytes[148], 4);
    // Checking both ids first makes sure that the zeros written next land on the offsets of these
    // two sections and not on other data.
    ASSERT_EQ(id3, 3);
    ASSERT_EQ(id4, 4);
    std::memset(&bytes[144], 0, 4);
    std::memset(&bytes[152], 0, 4);
    WriteBytes(p, bytes);

    auto other = NewDoc();
    // Read before the open, from the document that will load the file, since these are the values
    // that have to survive it.
    const double grid = other->GetGridStep();
    const std::string material = other->GetMaterialName();
    ASSERT_TRUE(other->OnOpenDocument(p.string()));
    EXPECT_EQ(other->GetEntityCount(), 1);
    EXPECT_EQ(other->GetGridStep(), grid);
    EXPECT_EQ(other->GetMaterialName(), material);
}

// ---- Opening files that cannot be read whole ----

TEST_F(DocFileTest, OpeningADamagedFileFailsAndLeavesNothingBehind)
{
    const fs::path good = SavedDrawing("good.zpn", 3);
    const auto goodBytes = FileBytes(good);
    // The reader's reason follows the message, naming the file.
    const std::string cut = "Le dessin {} est incomplet ou abîmé : ses enregistrements ne se lisent pas jusqu'au "
                            "bout (copie interrompue ?).";
    const std::string notADrawing = "Le fichier {} n'est pas un dessin : son en-tête ou son format est inconnu.";
    // The cases differ in the bytes and in the reason expected. A file that stops too early, even
    // at length zero, counts as incomplete, while an unknown first byte makes it no drawing at
    // all.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string reason;   // {} stands for the file's path
    };
    std::vector<Case> cases = {
        {"truncated", {goodBytes.begin(), goodBytes.begin() + static_cast<long>(goodBytes.size() / 2)}, cut},
        {"header only", {goodBytes.begin(), goodBytes.begin() + 128}, cut},
        {"wrong magic", goodBytes, notADrawing},
        {"empty", {}, cut},
    };
    // Refers to "wrong magic" by its position, so a case inserted before it would have to change
    // this index. Inverting every bit is certain to change the byte.
    cases[2].bytes[0] ^= 0xFF;
    for (const Case& c : cases) {
        const fs::path p = dir / "bad.zpn";
        WriteBytes(p, c.bytes);
        auto other = NewDoc();
        // The message sink is shared by the documents of all rounds, and the checks below expect
        // one message for this round.
        messages.ids.clear();
        messages.texts.clear();
        EXPECT_FALSE(other->OnOpenDocument(p.string())) << c.name;
        ASSERT_EQ(messages.ids.size(), 1u) << c.name;
        ASSERT_EQ(messages.texts.size(), 1u) << c.name;
        EXPECT_EQ(messages.ids[0], 30087) << c.name;
        std::string reason = c.reason;
        reason.replace(reason.find("{}"), 2, p.string());
        EXPECT_EQ(messages.texts[0], "Erreur : Format de fichier invalide !\n" + reason) << c.name;
        // A failed open leaves neither some of the entities nor the path behind.
        EXPECT_EQ(other->GetEntityCount(), 0) << c.name;
        EXPECT_EQ(other->GetPathName(), "") << c.name;
    }
}

TEST_F(DocFileTest, AFailedOpenNeverLetsSaveOverwriteTheFile)
{
    const fs::path good = SavedDrawing("good.zpn", 3);
    const auto goodBytes = FileBytes(good);
    // A document whose open failed has no path: Save asks for a file (here
    // cancelled) instead of writing under the name it was opened with.
    const fs::path cut = dir / "cut.zpn";
    // Cutting 40 bytes off the end leaves a valid start, so the failure comes while the contents
    // are being read.
    WriteBytes(cut, {goodBytes.begin(), goodBytes.end() - 40});
    auto other = NewDoc();
    ASSERT_FALSE(other->OnOpenDocument(cut.string()));
    // Marks the document as having something to save. With no path it has to ask, and the empty
    // answer queue cancels the dialog, so the damaged file must keep its bytes.
    other->SetModifiedFlag();
    other->OnFileSave();
    EXPECT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(FileBytes(cut), std::vector<std::uint8_t>(goodBytes.begin(), goodBytes.end() - 40));
}

TEST_F(DocFileTest, OpeningAMissingFileFailsWithTheFrameworksMessage)
{
    auto other = NewDoc();
    EXPECT_FALSE(other->OnOpenDocument((dir / "nothing.zpn").string()));
    ASSERT_EQ(messages.ids.size(), 1u);
    // This differs from 30087, the message for a file that exists but cannot be read as a drawing.
    EXPECT_EQ(messages.ids[0], 61697);
    EXPECT_EQ(other->GetPathName(), "");
}

// ---- Saves that fail ----

TEST_F(DocFileTest, AFailedSaveLeavesTheOldFileIntactAndSaysSo)
{
    const fs::path p = SavedDrawing("keep.zpn", 1);
    const auto old = FileBytes(p);
    // The 200 extra squares make the new file much larger than the old one, well past the limit
    // set below.
    for (int i = 0; i < 200; ++i)
        doc->AddEntity(MakeSquare(i, i, 3));
    ASSERT_TRUE(doc->IsModified());
    messages.ids.clear();

    // The file system refuses the larger file: the size limit applies to
    // root as well, and the write fails part-way.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write that
    // passes the limit returns an error, which the save can report.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, because a process without privileges cannot raise its hard
    // limit again. The old size plus 64 bytes lets the write start before it is refused.
    small.rlim_cur = old.size() + 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Nothing between setting the limit and restoring it may leave the test: the limit applies to
    // the whole process, and a fatal assertion here would pass it on to later tests.
    doc->OnFileSave();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(FileBytes(p), old);
    ASSERT_EQ(messages.ids.size(), 1u);
    EXPECT_EQ(messages.ids[0], 61698);
    EXPECT_EQ(messages.texts[0], "Échec de l'enregistrement du document.\nLe fichier " + p.string() +
                                     " n'a pas pu être écrit : le dessin n'y est pas enregistré.");
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(doc->GetPathName(), p.string());
    // No temporary file is left beside it.
    int files = 0;
    // Counts the regular files in the folder; a forgotten temporary would make it two.
    for (const auto& e : fs::directory_iterator(dir))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
    // The drawing is still whole: the next save writes it.
    doc->OnFileSave();
    auto other = NewDoc();
    ASSERT_TRUE(other->OnOpenDocument(p.string()));
    // One square from the first save and the 200 added before the failed one: the failure lost
    // none of them.
    EXPECT_EQ(other->GetEntityCount(), 201);
}

// A save killed while it writes leaves its temporary beside the drawing; once that is old,
// the next save removes it: the folder holds the drawing only, whole and as last saved.
TEST_F(DocFileTest, SaveAfterAKilledSaveLeavesOnlyTheDrawing)
{
    const fs::path p = SavedDrawing("plan.zpn", 1);
    // A drawing this large takes long enough to write for the save to be caught in the middle.
    for (int i = 0; i < 20000; ++i)
        doc->AddEntity(MakeSquare(i, i, 3));
    // Returns the name of the temporary file left in the folder, or an empty string when no save
    // was interrupted in time; the rest of the test would then prove nothing.
    const std::string left =
        zephan_test_support::KillWriterHalfWay(dir.string(), [&] { doc->OnFileSave(); });
    ASSERT_FALSE(left.empty()) << "no save was caught half-way";
    // The leftover has just been written, and the rule under test concerns old ones, so its time
    // is set back two hours.
    zephan_test_support::AgeFile((dir / left).string(), 2 * 3600);

    doc->AddEntity(MakeSquare(-10, -10, 3));
    doc->OnFileSave();
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(zephan_test_support::FolderNames(dir.string()), std::set<std::string>{"plan.zpn"});
    auto other = NewDoc();
    ASSERT_TRUE(other->OnOpenDocument(p.string()));
    // The first square, the 20000 added before the interrupted save and the one added after it.
    EXPECT_EQ(other->GetEntityCount(), 20002);
}

TEST_F(DocFileTest, SavingIntoAFolderThatIsAFileFails)
{
    doc->AddEntity(MakeSquare(0, 0, 10));
    // A regular file takes the place of the folder, so the target cannot be created whatever the
    // user's rights are, root included.
    WriteBytes(dir / "plain", {1, 2, 3});
    const std::string target = (dir / "plain" / "x.zpn").string();
    EXPECT_EQ(doc->SaveByModule(target), -1);
    EXPECT_EQ(messages.ids, std::vector<int>{61698});
    // The target does not become the document's path when the write fails, so a later Save will
    // not go there by itself.
    EXPECT_EQ(doc->GetPathName(), "");
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(FileBytes(dir / "plain"), (std::vector<std::uint8_t>{1, 2, 3}));
}

// ---- Save, Save As and the question on close ----

TEST_F(DocFileTest, SaveOnAReadOnlyFileAsksForAnotherWithoutAMessage)
{
    const fs::path p = SavedDrawing("ro.zpn", 1);
    const auto old = FileBytes(p);
    ::chmod(p.c_str(), 0444);
    doc->AddEntity(MakeSquare(50, 50, 5));
    messages.ids.clear();
    const fs::path other = dir / "other.zpn";
    // Filter 1 is the drawing format, so the redirected Save writes a drawing and moves the
    // document to the new path.
    dialogs.answers.push_back({other.string(), 1});

    doc->OnFileSave();
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_TRUE(messages.ids.empty());
    EXPECT_EQ(FileBytes(p), old);
    EXPECT_EQ(doc->GetPathName(), other.string());
    EXPECT_TRUE(fs::exists(other));
}

TEST_F(DocFileTest, SaveWithAWritableFileSavesInPlace)
{
    const fs::path p = SavedDrawing("w.zpn", 1);
    doc->AddEntity(MakeSquare(50, 50, 5));
    doc->OnFileSave();
    EXPECT_TRUE(dialogs.asked.empty());
    EXPECT_FALSE(doc->IsModified());
    auto other = NewDoc();
    ASSERT_TRUE(other->OnOpenDocument(p.string()));
    EXPECT_EQ(other->GetEntityCount(), 2);
}

TEST_F(DocFileTest, SaveAsAlwaysAsksAndTheDialogIsSetUp)
{
    // This profile value is where the dialog's initial folder comes from, as the request recorded
    // below shows.
    GetCaoAppServices().WriteProfileString("Path", "CfaoDir", dir.string());
    SavedDrawing("first.zpn", 1);
    dialogs.answers.push_back({(dir / "second.zpn").string(), 1});
    doc->OnFileSaveAs();
    // Removed before the first assertion that could end the test, because TearDown clears only the
    // converter entries.
    GetCaoAppServices().GetProfile().DeleteValue("Path", "CfaoDir");
    ASSERT_EQ(dialogs.asked.size(), 1u);
    const SaveFileRequest& r = dialogs.asked[0];
    EXPECT_EQ(r.initialFolder, dir.string());
    EXPECT_EQ(r.defaultExtension, "zpn");
    EXPECT_EQ(r.filters, std::vector<std::string>{"Fichiers CFao (*.zpn)|*.zpn"});
    EXPECT_EQ(doc->GetPathName(), (dir / "second.zpn").string());
}

TEST_F(DocFileTest, TheImportPlaceholderPathCountsAsUntitled)
{
    doc->AddEntity(MakeSquare(0, 0, 10));
    // The placeholder is not an empty string, yet it must count as no path: the question falls
    // back to "Sans nom", and Save opens the dialog.
    doc->SetPathName(CCaoDoc::kEmptyPath);
    doc->SetTitle("");
    messages.answers.push_back(kIdCancel);
    // False from SaveModified means that the document must stay open; true means that closing may
    // go on.
    EXPECT_FALSE(doc->SaveModified());
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.ids[0], 61699);
    EXPECT_EQ(messages.texts[0], "Enregistrer les modifications apportées à Sans nom ?");

    doc->OnFileSave();
    EXPECT_EQ(dialogs.asked.size(), 1u);
}

TEST_F(DocFileTest, TheCloseQuestionsAnswers)
{
    // Not modified: no question.
    EXPECT_TRUE(doc->SaveModified());
    EXPECT_TRUE(messages.ids.empty());

    const fs::path p = SavedDrawing("q.zpn", 1);
    doc->AddEntity(MakeSquare(5, 5, 5));
    messages.answers.push_back(kIdCancel);
    EXPECT_FALSE(doc->SaveModified());
    EXPECT_EQ(messages.texts.back(), "Enregistrer les modifications apportées à q.zpn ?");
    messages.answers.push_back(kIdNo);
    // Answering No lets the close go on without saving, so the modified flag stays set and the
    // next call asks again.
    EXPECT_TRUE(doc->SaveModified());
    EXPECT_TRUE(doc->IsModified());

    // Yes saves in place, since the document has a writable path, and no dialog opens.
    messages.answers.push_back(kIdYes);
    EXPECT_TRUE(doc->SaveModified());
    EXPECT_FALSE(doc->IsModified());
    EXPECT_TRUE(dialogs.asked.empty());
    auto other = NewDoc();
    ASSERT_TRUE(other->OnOpenDocument(p.string()));
    EXPECT_EQ(other->GetEntityCount(), 2);
}

TEST_F(DocFileTest, ClosingAReadOnlyFileShowsTheMessageThenAsks)
{
    const fs::path p = SavedDrawing("ro.zpn", 1);
    ::chmod(p.c_str(), 0444);
    doc->AddEntity(MakeSquare(5, 5, 5));
    messages.ids.clear();
    messages.answers = {kIdYes};
    // The dialog is cancelled: the document stays open.
    EXPECT_FALSE(doc->SaveModified());
    // The order matters: first the question, then the notice about the read-only file, then the
    // dialog. OnFileSave on such a file opens the dialog without the notice.
    EXPECT_EQ(messages.ids, (std::vector<int>{61699, 211}));
    EXPECT_EQ(dialogs.asked.size(), 1u);
}

TEST_F(DocFileTest, NewDocumentFollowsThePropertySheet)
{
    ScriptedSheet sheet;
    doc->SetPropertySheet(&sheet);
    // Starts from a value other than 0, so the check below shows that OnNewDocument resets the
    // module even when it ends up refused.
    GetCaoAppServices().moduleFlag = 1;
    sheet.result = -1;
    EXPECT_FALSE(doc->OnNewDocument());
    EXPECT_EQ(GetCaoAppServices().moduleFlag, 0);
    EXPECT_GE(sheet.rebuilt, 1);
    sheet.result = 0;
    EXPECT_TRUE(doc->OnNewDocument());
    // The sheet is local to this test and the document belongs to the fixture, so the pointer is
    // taken back before the sheet goes away.
    doc->SetPropertySheet(nullptr);
}

TEST_F(DocFileTest, ChangePathExtension)
{
    struct Case {
        const char* path;
        const char* ext;
        const char* expected;
    };
    // The cases cover an extension replaced, one added where there was none, an extension given
    // with its dot, a dot in a folder name that must not be taken for one, and a path with
    // backslashes.
    const Case cases[] = {
        {"/home/u/plan.dxf", "zpn", "/home/u/plan.zpn"},
        {"/home/u/plan", ".zpn", "/home/u/plan.zpn"},
        {"/home/u.d/plan", "zpn", "/home/u.d/plan.zpn"},
        {"C:\\Empty.empty", "zpn", "C:\\Empty.zpn"},
    };
    for (const Case& c : cases) {
        // Cleared in each round, so the flag seen afterwards was set by this call.
        doc->SetModifiedFlag(false);
        EXPECT_EQ(doc->ChangePathExtension(c.path, c.ext), 0);
        EXPECT_EQ(doc->GetPathName(), c.expected) << c.path;
        EXPECT_TRUE(doc->IsModified());
    }
}

TEST_F(DocFileTest, MachiningModuleOffersOnlyTheDrawingFormat)
{
    RegisterConverter("Dxf", "DXF (*.dxf)|*.dxf|", "/bin/true");
    GetCaoAppServices().moduleFlag = 1;
    doc->AddEntity(MakeSquare(0, 0, 10));
    EXPECT_EQ(doc->SaveByModule(""), -1);  // cancelled
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].filters.size(), 1u);
    // The return value is 0 although no file is written, so 0 alone does not tell a caller that
    // the file exists.
    GetCaoAppServices().moduleFlag = 2;  // any other module saves nothing
    EXPECT_EQ(doc->SaveByModule((dir / "x.zpn").string()), 0);
    EXPECT_FALSE(fs::exists(dir / "x.zpn"));
}

// ---- Export converters ----

TEST_F(DocFileTest, ExportRunsTheConverterWithAnArgumentVector)
{
    const fs::path log = dir / "args.txt";
    // The script logs the number of arguments and both of them, one to a line, and then copies the
    // drawing to the target so that the result can be opened as a drawing.
    const fs::path conv = Script("conv.sh", "printf '%s\\n' \"$#\" \"$1\" \"$2\" > '" + log.string() +
                                                "'\ncp \"$1\" \"$2\"\n");
    // Entries without a filter do not take a number, so the converter registered next is filter 2
    // and not 3.
    RegisterConverter("Aaa", "", "/bin/false");  // no filter: not offered
    RegisterConverter("Dxf", "DXF (*.dxf)|*.dxf|", conv.string());
    doc->AddEntity(MakeSquare(0, 0, 10));
    doc->BeginUndoStep();
    doc->KeepUndoCopy(0);
    const fs::path target = dir / "out put $(x).dxf";  // passed untouched, no shell
    dialogs.answers.push_back({target.string(), 2});

    ASSERT_EQ(doc->SaveByModule(""), 0);
    // Writing the drawing for the converter cleared the history all the same.
    DocCmdUI ui;
    doc->OnUpdateEditUndo(ui);
    EXPECT_FALSE(ui.enabled);
    ASSERT_EQ(dialogs.asked.size(), 1u);
    // The drawing format comes first. The bar that ends the registered filter is dropped from the
    // entry.
    EXPECT_EQ(dialogs.asked[0].filters,
              (std::vector<std::string>{"Fichiers CFao (*.zpn)|*.zpn", "DXF (*.dxf)|*.dxf"}));
    // The document keeps its path and modified flag.
    EXPECT_EQ(doc->GetPathName(), "");
    EXPECT_TRUE(doc->IsModified());

    std::ifstream in(log);
    std::string count, temp, out;
    std::getline(in, count);
    std::getline(in, temp);
    std::getline(in, out);
    EXPECT_EQ(count, "2");  // the temporary file and the chosen file
    EXPECT_EQ(out, target.string());
    EXPECT_EQ(fs::path(temp).filename(), "temp.zpn");
    EXPECT_TRUE(fs::path(temp).is_absolute());
    EXPECT_FALSE(fs::exists(fs::path(temp).parent_path()));  // the temporary folder is gone
    // The converter received a complete drawing file.
    auto other = NewDoc();
    // The target ends in .dxf and still opens, because the script made it a plain copy of the
    // drawing handed to it.
    ASSERT_TRUE(other->OnOpenDocument(target.string()));
    EXPECT_EQ(other->GetEntityCount(), 1);
}

TEST_F(DocFileTest, ChoosingTheDrawingFormatInTheExportDialogIsSaveAs)
{
    // This converter fails if it is run, so the 0 returned below shows that filter 1 was saved
    // natively.
    RegisterConverter("Dxf", "DXF (*.dxf)|*.dxf|", "/bin/false");
    doc->AddEntity(MakeSquare(0, 0, 10));
    const fs::path target = dir / "plain.zpn";
    dialogs.answers.push_back({target.string(), 1});
    ASSERT_EQ(doc->SaveByModule(""), 0);
    EXPECT_EQ(doc->GetPathName(), target.string());
    EXPECT_FALSE(doc->IsModified());
    EXPECT_TRUE(fs::exists(target));
}

TEST_F(DocFileTest, AConverterThatFailsOrCannotStartIsReported)
{
    const fs::path failing = Script("fail.sh", "exit 3\n");
    struct Case {
        const char* name;
        std::string program;
    };
    // Covers a program that runs and fails and three that cannot be started. The caller sees the
    // same result for each: -1, one message 61698 and an unchanged document.
    const Case cases[] = {
        {"exit code 3", failing.string()},
        {"missing program", (dir / "nowhere").string()},
        {"not executable", (dir / "plain.txt").string()},
        {"no program", ""},
    };
    // Gives the "not executable" case a file that exists but has no execute permission.
    WriteBytes(dir / "plain.txt", {'x'});
    doc->AddEntity(MakeSquare(0, 0, 10));
    for (const Case& c : cases) {
        RegisterConverter("Conv", "X (*.x)|*.x|", c.program);
        messages.ids.clear();
        dialogs.answers.push_back({(dir / "out.x").string(), 2});
        EXPECT_EQ(doc->SaveByModule(""), -1) << c.name;
        EXPECT_EQ(messages.ids, std::vector<int>{61698}) << c.name;
        EXPECT_TRUE(doc->IsModified()) << c.name;
        EXPECT_EQ(doc->GetPathName(), "") << c.name;
        EXPECT_EQ(doc->GetEntityCount(), 1) << c.name;
    }
    // A chosen entry beyond the converters.
    dialogs.answers.push_back({(dir / "out.x").string(), 3});
    EXPECT_EQ(doc->SaveByModule(""), -1);
    // A modified document whose export failed stays open on close.
    messages.answers = {kIdYes};
    // The document has no path, so answering Yes opens the dialog, where filter 2 picks the last
    // converter registered, the one with an empty program.
    dialogs.answers.push_back({(dir / "out.x").string(), 2});
    EXPECT_FALSE(doc->SaveModified());
}

// A progress window whose Stop is pressed at the third look.
class StoppingProgress : public IProgressWindow {
public:
    int created = 0, pumped = 0, destroyed = 0;
    void Create(const std::string&) override { ++created; }
    void PumpMessages() override { ++pumped; }
    // Stays pressed from the third pump on, so the converter has been running for a few rounds
    // before it is stopped.
    bool StopPressed() const override { return pumped >= 3; }
    void Destroy() override { ++destroyed; }
};

TEST_F(DocFileTest, AFailedSaveOrExportKeepsTheHistoryAndTheUndoneEntities)
{
    const fs::path noWrite = Script("nowrite.sh", "exit 0\n");
    const fs::path failing = Script("fail.sh", "exit 3\n");
    // With exec, sleep replaces the shell and keeps its process id, so stopping the converter
    // stops the sleep itself and leaves no child behind.
    const fs::path slow = Script("slow.sh", "exec sleep 30\n");
    struct Case {
        const char* name;
        std::string program;  // empty: a native save into a missing folder
        bool stop = false;
    };
    const Case cases[] = {
        {"a save into a missing folder", ""},
        {"a converter exiting with 3", failing.string()},
        {"a converter exiting with 0 without writing its file", noWrite.string()},
        {"a converter stopped from the progress window", slow.string(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = NewDoc();
        StoppingProgress progress;
        d->SetProgressWindow(&progress);
        // Builds three steps: creating entity 1, deleting entity 0 and creating entity 2. Entity 0
        // is added before the first step, so undoing never removes it.
        d->AddEntity(MakeSquare(0, 0, 10));
        d->BeginUndoStep();
        d->AddEntity(MakeSquare(20, 0, 10));
        d->BeginUndoStep();
        // The copy has to be kept before the deletion, as it is what undo brings back.
        d->KeepUndoCopy(0);
        d->DeleteEntity(0);
        d->BeginUndoStep();
        d->AddEntity(MakeSquare(40, 0, 10));
        d->OnEditUndo();  // entity 2 is now an undone creation
        ASSERT_TRUE(d->GetEntity(2)->IsDeleted());
        // Taken over the whole store, deleted entities included, because a save that compacted too
        // early would drop them or move the others to new indices.
        std::vector<std::vector<std::uint8_t>> before;
        for (int i = 0; i < d->GetEntityCount(); ++i)
            before.push_back(Record(d->GetEntity(i)));
        messages.ids.clear();

        if (c.program.empty()) {
            EXPECT_EQ(d->SaveByModule((dir / "missing" / "x.zpn").string()), -1);
        } else {
            RegisterConverter("Conv", "X (*.x)|*.x|", c.program);
            dialogs.answers.push_back({(dir / "out.x").string(), 2});
            EXPECT_EQ(d->SaveByModule(""), -1);
            // A failed or stopped converter must not leave a file at the chosen path.
            EXPECT_FALSE(fs::exists(dir / "out.x"));
        }
        EXPECT_EQ(messages.ids, std::vector<int>{61698});
        if (c.stop) {
            EXPECT_EQ(progress.created, 1);
            EXPECT_EQ(progress.destroyed, 1);
        }
        // Nothing in memory changed: same entities at the same indices, the
        // deleted ones included, and the whole history.
        ASSERT_EQ(d->GetEntityCount(), static_cast<int>(before.size()));
        for (int i = 0; i < d->GetEntityCount(); ++i)
            EXPECT_EQ(Record(d->GetEntity(i)), before[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(d->GetPathName(), "");
        EXPECT_TRUE(d->IsModified());
        // Walks the whole history. Redo brings entity 2 back; the three undos then remove it
        // again, restore entity 0 and take back the creation of entity 1.
        d->OnEditRedo();
        EXPECT_FALSE(d->GetEntity(2)->IsDeleted());
        d->OnEditUndo();
        d->OnEditUndo();
        EXPECT_FALSE(d->GetEntity(0)->IsDeleted());
        d->OnEditUndo();
        EXPECT_TRUE(d->GetEntity(1)->IsDeleted());
    }
}

}  // namespace
