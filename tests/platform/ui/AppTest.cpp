/*
 * Tests the application framework from the outside: a WinApp holds document templates, and a
 * template opens a document together with its child frame and view inside the main frame. The
 * tests open documents by path, or untitled with an empty path, then follow titles, activation,
 * saving and closing. Where the framework would ask the user something, a Script object supplies
 * the answer, and its Done shows whether the questions came as planned. The recent-file list, the
 * command line, the profile and the activation order have tests of their own.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "UiFixture.h"

namespace {
using ui::testing::Script;
using uitest::AppFixture;

// A document that opens only files that exist and counts its saves.
class FileDoc : public ui::Document {
public:
    // Static, so the count runs on across documents and tests; compare it with a value taken just
    // before the step under test.
    static inline int saves = 0;
    bool OnOpenDocument(const std::string& path) override {
        std::ifstream in(path);
        return in.good();
    }
    // Nothing is written to disk: the path is recorded and the modified flag cleared, so a test
    // may name any target without leaving a file there.
    bool OnSaveDocument(const std::string& path) override {
        ++saves;
        lastSaved = path;
        SetModifiedFlag(false);
        return true;
    }
    std::string lastSaved;
};

// The template's frame and view factories are null, so the framework's own frames and views are
// used; only the document class is special.
class Docs : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::RegisterTestResources();
        app = std::make_unique<ui::WinApp>("UiTestDocs");
        auto* f = new ui::MDIFrameWnd();
        ASSERT_TRUE(f->LoadFrame(uitest::kFrameId));
        app->SetMainWnd(f);
        app->AddDocTemplate(std::make_unique<ui::DocTemplate>(
            129, [] { return std::make_unique<FileDoc>(); }, nullptr, nullptr));
        app->LoadStdProfileSettings(10);
        // A folder of this process's own: two runs of the suite at once keep their files apart.
        folder = std::string(::testing::TempDir()) + "ui-doc-" + std::to_string(::getpid());
        ::mkdir(folder.c_str(), 0700);
        // The file must exist, since FileDoc refuses a path it cannot read. Its name is fixed
        // because tests compare it with titles and with the text of the save question.
        path = folder + "/ui_doc_test.zpn";
        std::ofstream(path) << "x";
    }
    void TearDown() override {
        // The application goes first, while the file its documents refer to still exists. The file
        // must then go before the folder, as rmdir removes only an empty one.
        app.reset();
        std::remove(path.c_str());
        ::rmdir(folder.c_str());
    }
    ui::DocTemplate& Tmpl() { return *app->Templates().front(); }
    std::unique_ptr<ui::WinApp> app;
    std::string folder, path;
};

TEST_F(Docs, UntitledDocumentIsSansNom) {
    app->RegisterStandardCommands();
    ASSERT_TRUE(app->GetMainWnd()->RouteCommand(ui::ID_FILE_NEW));
    ASSERT_EQ(Tmpl().Documents().size(), 1u);
    ui::Document* d = Tmpl().Documents()[0];
    EXPECT_EQ(d->GetTitle(), "Sans nom");
    EXPECT_EQ(d->Views().front()->GetParentFrame()->GetWindowText(), "Sans nom");
}

TEST_F(Docs, OpeningTheSamePathAgainActivatesTheOpenDocument) {
    ui::Document* d = app->OpenDocumentFile(path);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetTitle(), "ui_doc_test.zpn");
    // The untitled document takes over the activation, so when d is active again below, the second
    // opening must have switched back to it.
    ui::Document* other = app->OpenDocumentFile("");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(app->GetMainWnd()->GetActiveDocument(), other);
    // The same pointer comes back and the count stays at 2: the path is matched with the open
    // document instead of being loaded twice.
    EXPECT_EQ(app->OpenDocumentFile(path), d);
    EXPECT_EQ(Tmpl().Documents().size(), 2u);
    EXPECT_EQ(app->GetMainWnd()->GetActiveDocument(), d);
    ASSERT_FALSE(app->RecentFiles().Files().empty());
    EXPECT_EQ(app->RecentFiles().Files()[0], path);
}

TEST_F(Docs, FailedOpenLeavesNoFrameNorDocument) {
    // FileDoc refuses the path, and the opening must then undo itself: a null result, with neither
    // a document in the template nor a child frame left behind.
    EXPECT_EQ(app->OpenDocumentFile("/nonexistent/dir/a.zpn"), nullptr);
    EXPECT_TRUE(Tmpl().Documents().empty());
    EXPECT_TRUE(app->GetMainWnd()->Children().empty());
    {
        app->SetArguments({"prog", "/nonexistent/b.zpn"});
        ui::CommandLineInfo info;
        app->ParseCommandLine(info);
        // Parsing only classifies the arguments and does not look at the file, so a missing one
        // still gives FileOpen; the failure appears when the command is carried out.
        EXPECT_EQ(info.shellCommand, ui::CommandLineInfo::FileOpen);
        EXPECT_FALSE(app->ProcessShellCommand(info));
    }
}

TEST_F(Docs, ClosingAModifiedDocumentAsksToSave) {
    ui::Document* d = app->OpenDocumentFile(path);
    ASSERT_NE(d, nullptr);
    d->SetModifiedFlag();
    ui::MDIChildWnd* frame = d->Views().front()->GetParentFrame();
    {
        // Each script has a block of its own, so the first is gone before the second starts
        // answering.
        Script script;
        script.OnMessageBox().Expect("Enregistrer les modifications apportées à ui_doc_test.zpn ?").Answer(ui::IDCANCEL);
        frame->OnClose();
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(Tmpl().Documents().size(), 1u);   // cancelled: still open
    }
    {
        Script script;
        script.OnMessageBox().Answer(ui::IDYES);
        const int before = FileDoc::saves;
        // The document already has a path, so Yes saves it without a file dialog. This frame holds
        // its only view, so closing the frame closes the document too.
        frame->OnClose();
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(FileDoc::saves, before + 1);
        EXPECT_TRUE(Tmpl().Documents().empty());
        EXPECT_TRUE(app->GetMainWnd()->Children().empty());
    }
}

TEST_F(Docs, SaveAsOfAnUntitledDocumentAsksForAName) {
    ui::Document* d = app->OpenDocumentFile("");
    ASSERT_NE(d, nullptr);
    Script script;
    script.OnFileDialog().Choose("/tmp/neuf.zpn");
    // The document has no path yet, so a plain Save turns to the file dialog. The chosen path
    // becomes the document's path, and its last part the title.
    EXPECT_TRUE(app->GetMainWnd()->ExecuteCommand(ui::ID_FILE_SAVE));
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(static_cast<FileDoc*>(d)->lastSaved, "/tmp/neuf.zpn");
    EXPECT_EQ(d->GetPathName(), "/tmp/neuf.zpn");
    EXPECT_EQ(d->GetTitle(), "neuf.zpn");
}

TEST_F(Docs, SecondViewKeepsTheDocumentWhenOneCloses) {
    ui::Document* d = app->OpenDocumentFile(path);
    ASSERT_NE(d, nullptr);
    // The command adds a second view, in a frame of its own, on the same document. The modified
    // flag set below would raise the save question if closing that frame reached the document.
    ASSERT_TRUE(app->GetMainWnd()->RouteCommand(ui::ID_WINDOW_NEW));
    ASSERT_EQ(d->Views().size(), 2u);
    d->SetModifiedFlag();
    Script script;   // no question while another view remains
    d->Views().back()->GetParentFrame()->OnClose();
    EXPECT_EQ(d->Views().size(), 1u);
    EXPECT_TRUE(script.Done()) << script.Report();
}

TEST_F(Docs, ClosingTheMainFrameAsksEveryModifiedDocument) {
    ui::Document* d = app->OpenDocumentFile(path);
    ASSERT_NE(d, nullptr);
    d->SetModifiedFlag();
    // The frame has to be visible first, or the last check of this test, that closing hides it,
    // would prove nothing.
    app->GetMainWnd()->ShowWindow(ui::SW_SHOW);
    {
        Script script;
        script.OnMessageBox().Answer(ui::IDCANCEL);
        // True means that the command was handled, not that the program ended: after Cancel the
        // document stays open and the frame visible.
        EXPECT_TRUE(app->GetMainWnd()->RouteCommand(ui::ID_APP_EXIT));
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(Tmpl().Documents().size(), 1u);
        EXPECT_TRUE(app->GetMainWnd()->IsWindowVisible());
    }
    Script script;
    script.OnMessageBox().Answer(ui::IDNO);
    app->GetMainWnd()->OnClose();
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_TRUE(Tmpl().Documents().empty());
    EXPECT_FALSE(app->GetMainWnd()->IsWindowVisible());
}

TEST(RecentFiles, KeepsTheNewestFirstWithinItsSizeAndPersists) {
    platform::Profile profile("UiTestMru");
    ui::RecentFileList list(&profile, 3);
    for (const char* p : {"/a", "/b", "/c", "/b", "/d"}) list.Add(p);
    // With room for three: after /a, /b, /c the list is /c, /b, /a; adding /b again moves it to
    // the front, giving /b, /c, /a; /d then pushes out /a. A repeated path is moved, never listed
    // twice.
    EXPECT_EQ(list.Files(), (std::vector<std::string>{"/d", "/b", "/c"}));
    list.WriteList();
    ui::RecentFileList again(&profile, 3);
    again.ReadList();
    EXPECT_EQ(again.Files(), list.Files());
    list.Remove(0);
    // Index 7 is past the end and changes nothing, so only /d, removed at index 0, is gone.
    list.Remove(7);
    list.WriteList();
    // This list still holds three entries, so reading two back also shows that ReadList replaces
    // the contents and drops the surplus one.
    again.ReadList();
    EXPECT_EQ(again.Files(), (std::vector<std::string>{"/b", "/c"}));
}

TEST(CommandLine, TailQuotesArgumentsWithBlanksAndTheParserTakesTheFile) {
    ui::WinApp app("UiTestCmd");
    struct Case { std::vector<std::string> argv; std::string tail; ui::CommandLineInfo::Shell shell; std::string file; };
    // The tail leaves out the program name and quotes only arguments with blanks. A leading slash
    // does not by itself make a switch: /home/u/a.zpn is taken as the file, while /S after a file
    // leaves the file name alone, and -v is passed over.
    const Case cases[] = {
        {{"prog"}, "", ui::CommandLineInfo::FileNew, ""},
        {{"prog", "/home/u/a.zpn"}, "/home/u/a.zpn", ui::CommandLineInfo::FileOpen, "/home/u/a.zpn"},
        {{"prog", "/home/u/mon dessin.zpn", "/S"}, "\"/home/u/mon dessin.zpn\" /S", ui::CommandLineInfo::FileOpen,
         "/home/u/mon dessin.zpn"},
        {{"prog", "-v", "x.zpn"}, "-v x.zpn", ui::CommandLineInfo::FileOpen, "x.zpn"},
    };
    for (const Case& c : cases) {
        app.SetArguments(c.argv);
        EXPECT_EQ(app.CommandLineTail(), c.tail);
        ui::CommandLineInfo info;
        app.ParseCommandLine(info);
        EXPECT_EQ(info.shellCommand, c.shell);
        EXPECT_EQ(info.fileName, c.file);
    }
}

TEST_F(AppFixture, ProfileGoesToTheApplicationKey) {
    EXPECT_TRUE(app->WriteProfileInt("Preferences\\Options", "showUserGuide", 0));
    // The default, 1, differs from the stored 0, so a lookup that missed the entry would be
    // noticed.
    EXPECT_EQ(app->GetProfileInt("Preferences\\Options", "showUserGuide", 1), 0);
    EXPECT_EQ(app->GetProfile().Program(), "UiTest");
    EXPECT_EQ(app->GetProfileString("Nulle", "part", "défaut"), "défaut");
}

}  // namespace

namespace {

// Child frames and views that record their activations.
std::string g_log;
// Each call appends one entry ending in a blank: "+A(after B) " when A is activated and B loses
// the activation, "-B " when B is deactivated. The title is the one the frame bears at that
// moment.
class LogChild : public ui::MDIChildWnd {
public:
    void OnMDIActivate(bool on, ui::MDIChildWnd* activated, ui::MDIChildWnd* deactivated) override {
        g_log += std::string(on ? "+" : "-") + GetWindowText() + (on && deactivated ? "(after " + deactivated->GetWindowText() + ")" : "") + " ";
        (void)activated;
    }
};
// Neither override calls the base class, so the initial update cannot add to the count of later
// ones.
class LogView : public ui::View {
public:
    int initial = 0, updates = 0;
    void OnInitialUpdate() override { ++initial; }
    void OnUpdate(ui::View*, long, void*) override { ++updates; }
};

TEST(ChildFrames, ActivationTellsBothFramesAndViewsGetTheirUpdates) {
    uitest::RegisterTestResources();
    ui::WinApp app("UiTestAct");
    auto* f = new ui::MDIFrameWnd();
    ASSERT_TRUE(f->LoadFrame(uitest::kFrameId));
    app.SetMainWnd(f);
    app.AddDocTemplate(std::make_unique<ui::DocTemplate>(
        129, [] { return std::make_unique<ui::Document>(); }, [] { return std::make_unique<LogChild>(); },
        [] { return std::make_unique<LogView>(); }));
    g_log.clear();
    ui::Document* a = app.Templates().front()->OpenDocumentFile("");
    a->SetTitle("A");
    ui::Document* b = app.Templates().front()->OpenDocumentFile("");
    b->SetTitle("B");
    // The first frame is activated with none before it, so its entry has no "after". Opening the
    // second tells the old frame first, by then titled A, and the new one next.
    EXPECT_EQ(g_log, "+Sans nom -A +Sans nom(after A) ");   // B is titled after its opening
    g_log.clear();
    a->Views().front()->GetParentFrame()->MDIActivate();
    EXPECT_EQ(g_log, "-B +A(after B) ");
    auto* va = static_cast<LogView*>(a->Views().front());
    // The view has been activated twice by now, but its initial update came only once, with the
    // opening.
    EXPECT_EQ(va->initial, 1);
    // A null sender reaches this view and makes the count 1; the next call names the view itself
    // as sender and leaves it at 1.
    a->UpdateAllViews(nullptr);
    a->UpdateAllViews(va);   // the sender is not told
    EXPECT_EQ(va->updates, 1);
    EXPECT_NE(va->Widget(), nullptr);
    EXPECT_EQ(va->GetParentFrame()->GetMDIFrame(), f);
}

}  // namespace
