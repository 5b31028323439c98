// File > Open with its import converters, the store editor and Options, driven by the command
// ids a user clicks on the running editor (its application, main frame and documents).
#include "tests/editor/TestFolder.h"
#include "editor/app/CaoApp.h"
#include "editor/app/CaoDocument.h"
#include "editor/app/MainFrm.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/entities/DrawingFile.h"
#include "editor/entities/Palette.h"
#include "editor/machining/MachiningStores.h"
#include "platform/profile/Profile.h"
#include "platform/ui/Commands.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ProgressWindow.h"
#include "platform/ui/Testing.h"
#include "tests/editor/app/EditorAppTestSupport.h"
#include "tests/platform/base/HostileFiles.h"
#include "tests/editor/entities/DrawingFileTestUtil.h"
#include "tests/platform/base/InterruptedWrite.h"
#include "tests/platform/ui/StoredEdges.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <cmath>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace velmar;
namespace fs = std::filesystem;

namespace {

const char* kSample = ZEPHAN_SOURCE_DIR "/resources/Velmar3d/samples/exemple.zpn";
constexpr unsigned kOpen = 57601, kToolStore = 32927, kOptions = 32828;

void WriteFile(const fs::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A small program: the shell script text, made executable.
void WriteProgram(const fs::path& p, const std::string& script)
{
    WriteFile(p, "#!/bin/sh\n" + script + "\n");
    fs::permissions(p, fs::perms::owner_all);
}

std::string Header(std::int32_t magic, std::int32_t format)
{
    std::string b(8, '\0');
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<char>(static_cast<std::uint32_t>(magic) >> (8 * i));
        b[4 + i] = static_cast<char>(static_cast<std::uint32_t>(format) >> (8 * i));
    }
    return b + std::string(100, 'x');
}

class EditorCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = velmar::test_support::NewTestFolder("open");
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "runtime");
        fs::permissions(m_dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("ZEPHAN_PROFILE_DIR", (m_dir / "profile").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (m_dir / "runtime").c_str(), 1);
        // The user's copies of the shipped stores, seeded at their first use.
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        ::setenv("TMPDIR", m_dir.c_str(), 1);
        m_app = test_support::StartEditor();
        ASSERT_NE(m_app, nullptr);
        // The test program lies outside the installed tree: its root folder is the one the
        // suite installs, whose stores the program prepares at its start.
        GetCaoAppServices().rootFolder = ZEPHAN_SOURCE_DIR "/resources/Velmar3d";
        PrepareUserStores(Settings(), GetCaoAppServices().rootFolder);
    }
    void TearDown() override
    {
        m_app.reset();
        ui::testing::ProcessEvents();
        ::unsetenv("TMPDIR");
        ::unsetenv("XDG_DATA_HOME");
        PaletteReset();
        fs::remove_all(m_dir);
    }
    CMainFrame& Frame() { return *m_app->GetMainFrame(); }
    platform::Profile& Settings() { return m_app->GetProfile(); }
    std::vector<CCaoDocument*> Documents() { return test_support::OpenDrawings(*m_app); }
    void RegisterConverter(const std::string& extension, const fs::path& program)
    {
        ASSERT_TRUE(Settings().WriteString("Import\\" + extension, "Path", program.string()));
    }
    // File > Open on `path`, with the messages the command showed.
    std::vector<std::string> Open(const fs::path& path)
    {
        ui::testing::Script script;
        script.OnFileDialog().Choose(path.string());
        EXPECT_TRUE(Frame().RouteCommand(kOpen));
        std::vector<std::string> texts;
        for (const auto& m : script.Messages())
            texts.push_back(m.text);
        return texts;
    }

    fs::path m_dir;
    std::unique_ptr<CCaoApp> m_app;
};

// What the first bytes say decides the way in: a drawing opens directly whatever its
// extension, anything else goes to the converter of its extension.
TEST_F(EditorCommands, OpenChoosesBetweenDrawingAndConverterByTheFirstBytes)
{
    // The converter writes the sample drawing in place of whatever it was given.
    const fs::path converter = m_dir / "conv dir" / "to-zpn";
    fs::create_directories(converter.parent_path());
    WriteProgram(converter, "cp '" + std::string(kSample) + "' \"$2\"");
    for (const char* ext : {"cao", "xyz", "bin"})
        RegisterConverter(ext, converter);
    const std::string sample = ReadFile(kSample);
    struct Case {
        const char* name;
        std::string bytes;
        bool converted;
    };
    const Case cases[] = {
        {"native.cao", sample, false},
        {"format3.cao", Header(kDrawingFileMagic, 3), true},
        {"wrongmagic.xyz", Header(0x12345678, 1), true},
        {"short.bin", sample.substr(0, 7), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = m_dir / c.name;
        WriteFile(file, c.bytes);
        const size_t before = Documents().size();
        EXPECT_TRUE(Open(file).empty());
        ASSERT_EQ(Documents().size(), before + 1);
        CCaoDocument* doc = Documents().back();
        if (c.converted) {
            EXPECT_EQ(doc->GetPathName(), "");
            EXPECT_EQ(doc->GetTitle(), "Sans nom");
            EXPECT_EQ(doc->Doc().GetPathName(), CCaoDoc::kEmptyPath);
        } else {
            EXPECT_EQ(doc->GetPathName(), (m_dir / "native.zpn").string());
            EXPECT_TRUE(doc->IsModified());
        }
        EXPECT_GT(doc->Doc().GetEntityCount(), 0);
    }
    // Neither the temporary files nor the placeholder are kept or remembered.
    for (const auto& e : fs::directory_iterator(m_dir))
        EXPECT_EQ(e.path().filename().string().find("velmar-import"), std::string::npos) << e.path();
    for (const std::string& f : m_app->RecentFiles().Files()) {
        EXPECT_NE(f, CCaoDoc::kEmptyPath);
        EXPECT_EQ(f.find("Temp-"), std::string::npos) << f;
    }
}

// A file no reader may take is refused by File > Open with its reason and opens nothing; so is
// a drawing that changes while it is read.
TEST_F(EditorCommands, HostileFilesAreRefusedWithTheirReason)
{
    const size_t before = Documents().size();
    const uint64_t twoGigabytes = uint64_t(2) << 30;
    for (const auto& file : zephan_test_support::MakeHostileFiles(m_dir.string(), ".zpn", twoGigabytes)) {
        SCOPED_TRACE(file.what);
        const std::vector<std::string> shown = Open(file.path);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].rfind("Impossible d'ouvrir ce fichier !\n", 0), 0u) << shown[0];
        EXPECT_NE(shown[0].find(file.reason), std::string::npos) << shown[0];
        EXPECT_NE(shown[0].find(file.path), std::string::npos) << shown[0];
        EXPECT_EQ(Documents().size(), before);
    }
    // A drawing being written while it is opened: whole, half-written, or with only its first
    // bytes there yet (which look like no format at all).
    const std::string sample = ReadFile(kSample);
    const struct {
        const char* what;
        std::string bytes;
    } changing[] = {
        {"whole", sample},
        {"half-written", sample.substr(0, sample.size() / 2)},
        {"first bytes only", sample.substr(0, 6)},
    };
    for (const auto& c : changing) {
        SCOPED_TRACE(std::string("changed while read: ") + c.what);
        const fs::path growing = m_dir / "grandit.zpn";
        WriteFile(growing, c.bytes);
        zephan_test_support::GrowsWhileRead grows(growing.string());
        const std::vector<std::string> shown = Open(growing);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].find(growing.string() + " a changé pendant sa lecture"), std::string::npos) << shown[0];
        EXPECT_EQ(shown[0].find("Format de fichier"), std::string::npos) << shown[0];
        EXPECT_EQ(Documents().size(), before);
    }
    // A drawing rewritten while it is read and put back, times and all, before the read ends:
    // the version read is on disk again, yet the read mixed two of them.
    DrawingFile large;
    auto line = std::make_unique<CPolyligne>();
    std::vector<double> points;
    for (int i = 0; i < 3500; ++i)
        points.insert(points.end(), {double(i % 100), double(i / 100), 0.0});
    line->SetPoints(int(points.size() / 3), points.data());
    line->ComputeExtents();
    drawtest::Append(large, std::move(line));
    const drawtest::Bytes bytes = drawtest::Write(large);
    ASSERT_GT(bytes.size(), 65536u);
    ASSERT_LE(bytes.size(), 131072u);
    const fs::path rewritten = m_dir / "recrit.zpn";
    WriteFile(rewritten, std::string(bytes.begin(), bytes.end()));
    {
        zephan_test_support::RewrittenAndPutBackWhileRead putBack(rewritten.string());
        const std::vector<std::string> shown = Open(rewritten);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].find(rewritten.string() + " a changé pendant sa lecture"), std::string::npos) << shown[0];
        EXPECT_EQ(shown[0].find("Format de fichier"), std::string::npos) << shown[0];
        EXPECT_EQ(Documents().size(), before);
    }
    // Read alone, the same file opens.
    EXPECT_TRUE(Open(rewritten).empty());
    EXPECT_EQ(Documents().size(), before + 1);
}

// At its start the editor removes the temporaries that saves killed in an earlier run left in
// its data folder, whatever their age, but never one whose writer still runs.
TEST_F(EditorCommands, StartRemovesTemporariesOfEndedWritersOnly)
{
    m_app.reset();
    ui::testing::ProcessEvents();
    const fs::path data = UserStoreFolder();
    fs::create_directories(data);
    const std::string ended = zephan_test_support::TemporaryNameOf(zephan_test_support::EndedProcessId(), "outils.mag");
    const std::string running = zephan_test_support::TemporaryNameOf(::getpid(), "outils.mag");
    WriteFile(data / ended, "x");
    WriteFile(data / running, "x");
    m_app = test_support::StartEditor();
    ASSERT_NE(m_app, nullptr);
    EXPECT_FALSE(fs::exists(data / ended));
    EXPECT_TRUE(fs::exists(data / running));
}

// Every way a conversion fails says "Format de fichier inconnu !" and opens nothing.
TEST_F(EditorCommands, AFailedConversionOpensNothing)
{
    WriteProgram(m_dir / "fails", "exit 1");
    WriteProgram(m_dir / "silent", "exit 0");
    WriteProgram(m_dir / "not-executable", "exit 0");
    fs::permissions(m_dir / "not-executable", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    struct Case {
        const char* ext;
        fs::path converter;  // empty: none registered
    };
    const Case cases[] = {
        {"one", m_dir / "fails"},
        {"two", m_dir / "silent"},           // exit 0 without writing the drawing
        {"three", m_dir / "not-executable"},
        {"four", m_dir / "missing"},
        {"five", fs::path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        if (!c.converter.empty())
            RegisterConverter(c.ext, c.converter);
        const fs::path file = m_dir / (std::string("file.") + c.ext);
        WriteFile(file, "foreign");
        EXPECT_EQ(Open(file), std::vector<std::string>{"Format de fichier inconnu !"});
        EXPECT_TRUE(Documents().empty());
    }
    // A file that cannot be read at all is refused before any converter.
    const fs::path fifo = m_dir / "pipe.one";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(Open(fifo), std::vector<std::string>{"Impossible d'ouvrir ce fichier !\n" + fifo.string() +
                                                    " n'est pas un fichier ordinaire : c'est un tube, dont la lecture "
                                                    "pourrait ne jamais finir."});
    EXPECT_TRUE(Documents().empty());
}

// A drawing cut short (a copy interrupted) opened by File > Open: the window tells the reader's
// reason with the file's name under its message, and opens nothing.
TEST_F(EditorCommands, ACutDrawingIsToldWithTheReadersReason)
{
    const std::string sample = ReadFile(kSample);
    for (const size_t kept : {sample.size() / 2, sample.size() - 40, size_t(200)}) {
        SCOPED_TRACE(kept);
        const fs::path file = m_dir / "coupe.zpn";
        WriteFile(file, sample.substr(0, kept));
        EXPECT_EQ(Open(file), std::vector<std::string>{"Erreur : Format de fichier invalide !\nLe dessin " +
                                                       file.string() +
                                                       " est incomplet ou abîmé : ses enregistrements ne se lisent "
                                                       "pas jusqu'au bout (copie interrompue ?)."});
        EXPECT_TRUE(Documents().empty());
    }
}

#ifdef FAOCONVERT_BESIDE
// A ".fao" document the suite's converter refuses: the editor's window tells the converter's
// reason, in French, under its own message, and opens nothing. No setting names the converter:
// the editor finds it beside itself, where the suite installs it.
TEST_F(EditorCommands, ARefusedFaoDocumentIsToldWithTheConvertersReason)
{
    std::string version = "ZFAO" + std::string(124, '\0');
    version[8] = 9;   // a version the converter does not read
    const struct {
        const char* what;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"shorter than its header", std::string(100, 'Z'),
         "Ce n'est pas un document d'usinage .fao : le fichier ne fait que 100 octets, moins que son en-tête de 128 "
         "octets."},
        {"not a .fao document", std::string(300, 'Q'),
         "Ce n'est pas un document d'usinage .fao : il ne commence pas par « ZFAO »."},
        {"a version it does not read", version, "Version de document d'usinage .fao non prise en charge : version 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = m_dir / "Piece.fao";
        WriteFile(file, c.bytes);
        const std::vector<std::string> shown = Open(file);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].rfind("Format de fichier inconnu !\n" + c.reason, 0), 0u) << shown[0];
        EXPECT_EQ(shown[0].find("faoconvert"), std::string::npos) << shown[0];
        EXPECT_TRUE(Documents().empty());
    }
}
#endif

// A converter's error output reaches the window without the converter's own name in front of its
// lines; any other text before a colon is the reason's and stays.
TEST_F(EditorCommands, TheConvertersReasonLosesOnlyItsOwnName)
{
    const struct {
        const char* said;
        std::string reason;
    } cases[] = {
        {"conv: Refusé.", "Refusé."},
        {"conv: Version: 9\n\n", "Version: 9"},
        {"Détail: en-tête illisible\nconv: Refusé.", "Détail: en-tête illisible\nRefusé."},
        {"autre: Refusé.", "autre: Refusé."},
    };
    const fs::path said = m_dir / "said.txt";
    WriteProgram(m_dir / "conv", "cat '" + said.string() + "' >&2; exit 1");
    RegisterConverter("one", m_dir / "conv");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        WriteFile(said, c.said);
        const fs::path file = m_dir / "file.one";
        WriteFile(file, "foreign");
        EXPECT_EQ(Open(file), std::vector<std::string>{"Format de fichier inconnu !\n" + c.reason});
        EXPECT_TRUE(Documents().empty());
    }
}

// Paths with blanks, quotes and shell characters reach the converter as its two arguments.
TEST_F(EditorCommands, TheConverterGetsThePathsAsArguments)
{
    const fs::path record = m_dir / "args.txt";
    WriteProgram(m_dir / "rec", "printf '%s\\n' \"$#\" \"$1\" > '" + record.string() + "'; cp '" +
                                    std::string(kSample) + "' \"$2\"");
    RegisterConverter("DXF", m_dir / "rec");
    const fs::path file = m_dir / "a b'; rm -rf x $(id).dxf";
    WriteFile(file, "foreign");
    EXPECT_TRUE(Open(file).empty());
    EXPECT_EQ(ReadFile(record), "2\n" + file.string() + "\n");
    EXPECT_EQ(Documents().size(), 1u);
}

// A file converted with remarks (a move the converter could not take over): the drawing opens
// and the user is told, naming the file, what the converter said, without its own name.
TEST_F(EditorCommands, AConvertersRemarksAreToldAsTheDrawingOpens)
{
    WriteProgram(m_dir / "conv", "echo 'conv: Opération 7 : arc sans point précédent, le déplacement est ignoré.' >&2; cp '" +
                                     std::string(kSample) + "' \"$2\"");
    RegisterConverter("one", m_dir / "conv");
    const fs::path file = m_dir / "Piece.one";
    WriteFile(file, "foreign");
    EXPECT_EQ(Open(file), std::vector<std::string>{"Le fichier " + file.string() +
                                                   " a été converti pour être ouvert ; le convertisseur en signale ce "
                                                   "qui suit, que le dessin peut ne pas contenir :\nOpération 7 : arc "
                                                   "sans point précédent, le déplacement est ignoré."});
    EXPECT_EQ(Documents().size(), 1u);
}

// The converter's file goes to the folder the settings name, and is removed once read.
TEST_F(EditorCommands, TheConverterWritesIntoTheSettingsFolder)
{
    const fs::path folder = m_dir / "cfao";
    fs::create_directories(folder);
    ASSERT_TRUE(Settings().WriteString("Path", "CfaoDir", folder.string()));
    const fs::path seen = m_dir / "dest.txt";
    WriteProgram(m_dir / "conv", "printf '%s' \"$2\" > '" + seen.string() + "'; cp '" + std::string(kSample) +
                                     "' \"$2\"");
    RegisterConverter("ext", m_dir / "conv");
    WriteFile(m_dir / "x.ext", "foreign");
    EXPECT_TRUE(Open(m_dir / "x.ext").empty());
    EXPECT_EQ(fs::path(ReadFile(seen)).parent_path(), folder);
    EXPECT_TRUE(fs::is_empty(folder));
}

// While a converter runs the main frame takes no input; the progress window's Stop ends the
// converter, and nothing opens.
TEST_F(EditorCommands, StopEndsARunningConverter)
{
    WriteProgram(m_dir / "slow", "exec sleep 30");
    RegisterConverter("slow", m_dir / "slow");
    WriteFile(m_dir / "x.slow", "foreign");
    bool frameDisabled = false, stopped = false;
    // Stop is pressed as soon as the progress window is up, however late a loaded machine
    // shows it (the converter itself would run for half a minute).
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        QWidget* progress = ui::OpenProgressWidget();
        if (progress == nullptr || stopped)
            return;
        frameDisabled = !Frame().Widget()->isEnabled();
        for (QAbstractButton* b : progress->findChildren<QAbstractButton*>()) {
            b->click();
            stopped = true;
        }
    });
    stopper.start(50);
    EXPECT_EQ(Open(m_dir / "x.slow"), std::vector<std::string>{"Format de fichier inconnu !"});
    stopper.stop();
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(frameDisabled);
    EXPECT_TRUE(Frame().Widget()->isEnabled());
    EXPECT_TRUE(Documents().empty());
}

// In the machining module a drawing document gets its stock and material, asked once,
// whether it was chosen in File > Open or handed over by a second start.
TEST_F(EditorCommands, MachiningModuleAsksForTheStockOfADrawing)
{
    for (bool forwarded : {false, true}) {
        SCOPED_TRACE(forwarded ? "forwarded" : "File > Open");
        GetCaoAppServices().moduleFlag = 1;
        const fs::path file = m_dir / (forwarded ? "b.cao" : "a.cao");
        fs::copy_file(kSample, file);
        ui::testing::Script script;
        if (!forwarded)
            script.OnFileDialog().Choose(file.string());
        script.OnDialog(235).Press(ui::IDCANCEL);
        if (forwarded)
            m_app->OpenForwardedFile(file.string());
        else
            EXPECT_TRUE(Frame().RouteCommand(kOpen));
        // The window's activation comes with the events: no second question then.
        ui::testing::ProcessEvents();
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(Documents().back()->Doc().GetDrawing().header.format, 2);
        ASSERT_FALSE(Documents().empty());
        EXPECT_EQ(fs::path(Documents().back()->GetPathName()).extension(), ".zpn");
    }
    GetCaoAppServices().moduleFlag = 0;
}

TEST_F(EditorCommands, CancelledOpenDoesNothing)
{
    ui::testing::Script script;
    script.OnFileDialog().Cancel();
    EXPECT_TRUE(Frame().RouteCommand(kOpen));
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_TRUE(Documents().empty());
}

// The store editor below the root folder is waited for; one that cannot start is reported.
TEST_F(EditorCommands, StoreEditorRunsOrIsReported)
{
    GetCaoAppServices().rootFolder = m_dir.string();
    {
        ui::testing::Script script;
        EXPECT_TRUE(Frame().RouteCommand(kToolStore));
        ASSERT_EQ(script.Messages().size(), 1u);
        EXPECT_NE(script.Messages()[0].text.find(m_dir.string() + "/CFAO/Armatelier"), std::string::npos);
    }
    fs::create_directories(m_dir / "CFAO");
    WriteProgram(m_dir / "CFAO" / "Armatelier", "sleep 0.4; echo done > '" + (m_dir / "ran").string() + "'");
    // While the store editor's own window is open nothing is put over the drawing.
    auto shownWindows = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += w->isVisible() ? 1 : 0;
        return n;
    };
    const int before = shownWindows();
    int during = -1;
    QTimer::singleShot(150, [&] { during = shownWindows(); });
    ui::testing::Script script;
    EXPECT_TRUE(Frame().RouteCommand(kToolStore));
    EXPECT_EQ(during, before);
    EXPECT_TRUE(script.Messages().empty());
    EXPECT_EQ(ReadFile(m_dir / "ran"), "done\n") << "the command returns once the program ended";
}

// ---- Options ----

class OptionsCommand : public EditorCommands {
protected:
    std::string SettingsText() { return ReadFile(Settings().FilePath()); }
};

// Cancel at any stage, or no material, leaves the settings as they were.
TEST_F(OptionsCommand, CancelAtEachStageWritesNothing)
{
    enum Stage { Warning, Password, Sheet, NoMaterial };
    for (Stage stage : {Warning, Password, Sheet, NoMaterial}) {
        SCOPED_TRACE(stage);
        if (stage == NoMaterial)
            ASSERT_TRUE(Settings().WriteString("Outils et materiaux", "MatPath", (m_dir / "none.bin").string()));
        const std::string before = SettingsText();
        ui::testing::Script script;
        script.OnMessageBox().Answer(stage == Warning ? ui::IDCANCEL : ui::IDOK);
        if (stage != Warning)
            script.OnDialog(207).Press(stage == Password ? ui::IDCANCEL : ui::IDOK);
        if (stage == Sheet)
            script.OnDialog(150).Press(ui::IDCANCEL);
        if (stage == NoMaterial)
            script.OnMessageBox().Expect("Aucune matière");
        EXPECT_TRUE(Frame().RouteCommand(kOptions));
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(SettingsText(), before);
    }
}

// OK writes every value in its format: thickness classes, the odd "fiScallopMoy", numbers
// with a point; a stored thickness beyond the classes is kept when its class is not changed.
TEST_F(OptionsCommand, OkWritesTheValuesInTheirFormats)
{
    ASSERT_TRUE(Settings().WriteString("Preferences\\Dessin", "Epaisseur", "0.3"));
    ASSERT_TRUE(Settings().WriteString("Preferences\\Surface", "Epaisseur", "3.0"));
    ASSERT_TRUE(Settings().WriteString("Preferences\\Texte", "Epaisseur", "2.8"));
    ASSERT_TRUE(Settings().WriteString("Preferences\\Cotation", "Epaisseur", "0.3"));
    ASSERT_TRUE(Settings().WriteString("Preferences\\General", "DimBrutX", "123.4567"));
    const std::uint32_t grid = PaletteGetColour(18) ^ 0x304050;
    ASSERT_TRUE(Settings().WriteInt("Preferences\\Couleur", "CouleurDeGrille", int(grid)));
    ui::testing::Script script;
    script.OnMessageBox().Answer(ui::IDOK);
    script.OnDialog(207).Press(ui::IDOK);
    // The tenth page exists: one material is enough for the whole sheet.
    script.OnDialog(150).Page(9).Page(3).Select(1040, 6).Press(ui::IDOK);
    EXPECT_TRUE(Frame().RouteCommand(kOptions));
    EXPECT_TRUE(script.Done()) << script.Report();

    platform::Profile fresh("Velmar");
    struct Expect {
        const char* section;
        const char* entry;
        const char* value;
    };
    const Expect expected[] = {
        {"Preferences\\Dessin", "Epaisseur", "2.000"},   // class picked by the user
        {"Preferences\\Surface", "Epaisseur", "3.0"},    // beyond the classes, untouched
        {"Preferences\\Texte", "Epaisseur", "2.8"},
        {"Preferences\\Cotation", "Epaisseur", "0.250"},  // 0.3 is class 0
        {"Preferences\\Toolpath", "Epaisseur", "0.500"},  // default 0.35 is class 1
        {"Preferences\\Hachure", "Epaisseur", "0.250"},   // default 0.18 -> class 0
        {"Preferences\\General", "DimBrutX", "123.4567"},   // three decimals would store another
        {"Preferences\\General", "MargeZsup", "1.000"},
        {"Preferences\\Avances", "fiScallopMoy", "0.050"},
        {"Preferences\\Avances", "Segmentation", "0.00250"},
        {"Preferences\\Approche", "Rayon", "100.00"},
    };
    for (const Expect& e : expected)
        EXPECT_EQ(fresh.GetString(e.section, e.entry, "(none)"), e.value) << e.section << " " << e.entry;
    const std::string text = SettingsText();
    EXPECT_NE(text.find("fiScallopMoy"), std::string::npos);
    EXPECT_EQ(text.find("FiScallopMoy"), std::string::npos);
    EXPECT_EQ(fresh.GetInt("Preferences\\General", "AffichageGrille", -1), 1);
    EXPECT_EQ(PaletteGetColour(18), grid) << "the colours take effect at once";
}

// What a page takes is what the settings keep: a value its format's decimals would turn into
// another (a hatching spacing below the last decimal, which would read back as 0) is written as
// typed, and a new drawing takes that very value.
TEST_F(OptionsCommand, ValuesBeyondTheFormatsDecimalsAreStoredAsTyped)
{
    const struct {
        const char* typed;
        const char* stored;
    } spacings[] = {{"0,0004", "0.0004"}, {"0.0001", "0.0001"}, {"0,25", "0.250"}, {"2", "2.000"}};
    for (const auto& c : spacings) {
        SCOPED_TRACE(c.typed);
        ui::testing::Script script;
        script.OnMessageBox().Answer(ui::IDOK);
        script.OnDialog(207).Press(ui::IDOK);
        script.OnDialog(150).Page(5).Set(1133, c.typed).Press(ui::IDOK);
        EXPECT_TRUE(Frame().RouteCommand(kOptions));
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(platform::Profile("Velmar").GetString("Preferences\\Hachure", "Espacement", "(none)"), c.stored);
        double typed = 0;
        ASSERT_TRUE(ui::ReadNumber(c.typed, &typed));
        CCaoDoc fresh;
        EXPECT_EQ(fresh.m_hatchDefaults.spacing, typed);
    }
}

// The default text and the dimension's value override are greyed: typed there, they would
// fill every text and every dimension of every later drawing.
TEST_F(OptionsCommand, DefaultTextAndDimensionValueAreGreyed)
{
    struct Case {
        unsigned id;
        const char* section;
        const char* entry;
        std::function<void(ui::testing::Script&)> typeIntoIt;
    };
    const Case cases[] = {
        {1092, "Preferences\\Texte", "Texte",
         [](ui::testing::Script& s) { s.OnDialog(150).Page(4).Set(1092, "Bonjour").Press(ui::IDOK); }},
        // The dimension's texts are behind the page's "Textes" button.
        {1127, "Preferences\\Cotation", "Valeur",
         [](ui::testing::Script& s) {
             s.OnDialog(150).Page(6).Click(1120).Press(ui::IDOK);
             s.OnDialog(202).Set(1127, "Bonjour").Press(ui::IDOK);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        ui::testing::Script script;
        script.OnMessageBox().Answer(ui::IDOK);
        script.OnDialog(207).Press(ui::IDOK);
        c.typeIntoIt(script);
        EXPECT_TRUE(Frame().RouteCommand(kOptions));
        ASSERT_EQ(script.Errors().size(), 1u) << script.Report();
        EXPECT_NE(script.Errors()[0].find("control " + std::to_string(c.id) + " is disabled"), std::string::npos)
            << script.Report();
        EXPECT_EQ(platform::Profile("Velmar").GetString(c.section, c.entry, ""), "");
    }
}

// A new chord tolerance on the advanced page reaches every drawing already open.
TEST_F(OptionsCommand, NewSegmentationReachesEveryOpenDrawing)
{
    fs::copy_file(kSample, m_dir / "a.zpn");
    fs::copy_file(kSample, m_dir / "b.zpn");
    ASSERT_NE(m_app->OpenDocumentFile((m_dir / "a.zpn").string()), nullptr);
    ASSERT_NE(m_app->OpenDocumentFile((m_dir / "b.zpn").string()), nullptr);
    ASSERT_EQ(Documents().size(), 2u);
    for (CCaoDocument* d : Documents())
        ASSERT_DOUBLE_EQ(d->Doc().m_segmentationStep, 0.0025);
    ui::testing::Script script;
    script.OnMessageBox().Answer(ui::IDOK);
    script.OnDialog(207).Press(ui::IDOK);
    script.OnDialog(150).Page(9).Set(1191, "0.01").Press(ui::IDOK);
    EXPECT_TRUE(Frame().InvokeMenuItem(kOptions));
    EXPECT_TRUE(script.Done()) << script.Report();
    for (CCaoDocument* d : Documents())
        EXPECT_DOUBLE_EQ(d->Doc().m_segmentationStep, 0.01);
    for (CCaoDocument* d : Documents())
        d->SetModifiedFlag(false);
}

// A value refused on the advanced page is told with the name of its field, among the many
// numbers of the sheet; the sheet stays open and the corrected value is written.
TEST_F(OptionsCommand, RefusedNumberNamesItsField)
{
    struct Case {
        unsigned id;
        const char* bad;
        const char* good;
        const char* entry;
        const char* message;
    };
    const Case cases[] = {
        {1190, "abc", "7.5", "Retrait", "Champ « Hauteur de retrait : (mm.) » :\nEntrez un nombre compris entre 0 et 1000."},
        {1191, "1", "0.02", "Segmentation",
         "Champ « Segmentation : (mm de flèche.) » :\nEntrez un nombre compris entre 0 et 0.1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bad);
        ui::testing::Script script;
        script.OnMessageBox().Answer(ui::IDOK);
        script.OnDialog(207).Press(ui::IDOK);
        script.OnDialog(150).Page(9).Set(c.id, c.bad).Press(ui::IDOK).Set(c.id, c.good).Press(ui::IDOK);
        EXPECT_TRUE(Frame().RouteCommand(kOptions));
        EXPECT_TRUE(script.Done()) << script.Report();
        ASSERT_EQ(script.Messages().size(), 2u);   // the warning before the password, then the refusal
        EXPECT_EQ(script.Messages()[1].text, c.message);
        platform::Profile fresh("Velmar");
        EXPECT_DOUBLE_EQ(std::stod(fresh.GetString("Preferences\\Avances", c.entry, "")), std::stod(c.good));
    }
}

// Every number of every page of the options, and of the advanced windows their buttons open: a
// text that is not one number of the field's range is refused with a message naming the field,
// and the settings are left as they were. What the program starts with, the ends of the range,
// -1 where the range holds it, and a number written with a comma or a point are taken, stored,
// and shown again when the options are opened next.
TEST_F(OptionsCommand, EveryNumberTakesOnlyOneNumberOfItsRange)
{
    const std::string file = Settings().FilePath();
    // Where the numbers are typed: a page of the sheet, or a window one of its buttons opens.
    struct Place {
        int page;
        unsigned button = 0, dialog = 0;
    };
    // Opens the options as the user does, goes to the place; `typing` acts there.
    // A window a button opens gives its values to the sheet, which stores them on its own OK:
    // `closeSheet` is how the sheet is left after that window.
    const auto open = [this](ui::testing::Script& script, const Place& at,
                             const std::function<void(ui::testing::Script::DialogStep&)>& typing,
                             int closeSheet = ui::IDCANCEL) {
        script.OnMessageBox().Answer(ui::IDOK);
        script.OnDialog(207).Press(ui::IDOK);
        ui::testing::Script::DialogStep& sheet = script.OnDialog(150).Page(at.page);
        if (at.button == 0) {
            typing(sheet);
        } else {
            sheet.Click(at.button).Press(closeSheet);
            typing(script.OnDialog(at.dialog));
        }
        EXPECT_TRUE(Frame().RouteCommand(kOptions));
    };
    struct PlacedField {
        Place at;
        ui::testing::NumberField field;
    };
    std::vector<PlacedField> fields;
    const auto collect = [&](const Place& at) {
        bool there = false;
        ui::testing::Script look;
        open(look, at, [&](ui::testing::Script::DialogStep& step) {
            step.Look([&](QWidget* window) {
                    QWidget* root = window;
                    if (at.button == 0) {
                        auto* tabs = window->findChild<QTabWidget*>();
                        if (tabs == nullptr || at.page >= tabs->count())
                            return;
                        root = tabs->currentWidget();
                    }
                    there = true;
                    for (const ui::testing::NumberField& f : ui::testing::NumberFields(root))
                        fields.push_back({at, f});
                })
                .Press(ui::IDCANCEL);
        });
        return there;
    };
    for (int page = 0; collect(Place{page}); ++page) {
    }
    // The shown text of a field, looked up on its own page (pages reuse ids: page 0's "..."
    // button has the id of page 1's grid step).
    const auto shownText = [&](const Place& at, unsigned id) {
        std::string shown;
        ui::testing::Script look;
        open(look, at, [&](ui::testing::Script::DialogStep& step) {
            step.Look([&](QWidget* window) {
                    QWidget* root = window;
                    if (at.button == 0)
                        if (auto* tabs = window->findChild<QTabWidget*>())
                            root = tabs->currentWidget();
                    shown = ui::testing::FindControl(root, id).GetWindowText();
                })
                .Press(ui::IDCANCEL);
        });
        EXPECT_TRUE(look.Done()) << look.Report();
        return shown;
    };
    const Place advanced[] = {{9, 1269, 268}, {9, 1270, 269}, {9, 1271, 270}};
    for (const Place& at : advanced)
        ASSERT_TRUE(collect(at)) << at.dialog;
    ASSERT_GT(fields.size(), 15u);
    // The values the program starts with (no setting stored yet) are taken as shown, on every
    // page and in every window a button opens.
    {
        const std::string before = SettingsText();
        std::vector<std::pair<int, unsigned>> places;
        for (const PlacedField& pf : fields)
            if (std::find(places.begin(), places.end(), std::make_pair(pf.at.page, pf.at.dialog)) == places.end())
                places.emplace_back(pf.at.page, pf.at.dialog);
        for (const PlacedField& pf : fields) {
            auto here = std::find(places.begin(), places.end(), std::make_pair(pf.at.page, pf.at.dialog));
            if (here == places.end())
                continue;
            places.erase(here);
            ui::testing::Script script;
            open(script, pf.at, [](ui::testing::Script::DialogStep& step) { step.Press(ui::IDOK); }, ui::IDOK);
            EXPECT_TRUE(script.Done()) << "page " << pf.at.page << " window " << pf.at.dialog << script.Report();
            EXPECT_EQ(script.Messages().size(), 1u) << "page " << pf.at.page << " window " << pf.at.dialog
                                                    << script.Report();
            std::ofstream(file, std::ios::binary | std::ios::trunc) << before;
        }
    }
    for (const PlacedField& pf : fields) {
        const ui::testing::NumberField& f = pf.field;
        if (!f.enabled)
            continue;
        const std::string where =
            "page " + std::to_string(pf.at.page) + " window " + std::to_string(pf.at.dialog) + " / " + f.name;
        ASSERT_FALSE(f.name.empty()) << where << " field " << f.id;
        // The hatching's angle and spacing take any value a drawing holds (the spacing more than
        // 0); every other number has a range.
        ASSERT_EQ(f.hasRange, f.id != 1125 && f.id != 1133) << where;
        const bool minusOneFits = f.min <= -1 && -1 <= f.max;
        const std::vector<std::string> refused = ui::testing::TextsRefusedBy(f);
        const std::string before = SettingsText();
        ui::testing::Script script;
        open(script, pf.at, [&](ui::testing::Script::DialogStep& step) {
            for (const std::string& text : refused)
                step.Set(f.id, text).Press(ui::IDOK);
            step.Press(ui::IDCANCEL);
        });
        EXPECT_TRUE(script.Done()) << where << script.Report();
        ASSERT_EQ(script.Messages().size(), 1 + refused.size()) << where << script.Report();
        for (size_t i = 0; i < refused.size(); ++i)
            EXPECT_TRUE(ui::testing::NamesField(script.Messages()[1 + i].text, f))
                << where << " \"" << refused[i] << "\": " << script.Messages()[1 + i].text;
        EXPECT_EQ(SettingsText(), before) << where;
        // What a user types for a number of the range is taken, stored, and shown again.
        std::vector<ui::testing::TakenText> taken = ui::testing::TextsTakenBy(f);
        if (minusOneFits)
            taken.push_back({"-1", -1});
        for (const ui::testing::TakenText& t : taken) {
            ui::testing::Script accept;
            open(accept, pf.at, [&](ui::testing::Script::DialogStep& step) { step.Set(f.id, t.text).Press(ui::IDOK); },
                 ui::IDOK);
            EXPECT_TRUE(accept.Done()) << where << " \"" << t.text << "\"" << accept.Report();
            EXPECT_EQ(accept.Messages().size(), 1u) << where << " \"" << t.text << "\"" << accept.Report();
            const std::string shown = shownText(pf.at, f.id);
            double again = 0;
            EXPECT_TRUE(ui::ReadNumber(shown, &again)) << where << " \"" << shown << "\"";
            // Shown again with the field's own decimals.
            EXPECT_NEAR(again, t.value, 0.005 + 1e-9 * std::fabs(t.value)) << where << " \"" << t.text << "\"";
            std::ofstream(file, std::ios::binary | std::ios::trunc) << before;
        }
    }
}

// Numbers stored outside their field's range (by an earlier window or a hand edit) are kept by
// an OK that leaves them as shown, on the page and in the windows its buttons open.
TEST_F(OptionsCommand, StoredNumbersOutsideTheRangeAreKeptByAnUnchangedOK)
{
    struct Stored {
        const char* section;
        const char* entry;
        const char* value;
    };
    const Stored stored[] = {
        {"Preferences\\Avances", "Retrait", "2000"},          {"Preferences\\Avances", "Segmentation", "0.5"},
        {"Preferences\\Approche", "Longueur", "5000"},        {"Preferences\\Avances", "EbStepover", "150"},
        {"Preferences\\Avances", "EbStock", "250"},           {"Preferences\\Avances", "FiScallopFin", "2.5"},
        {"Preferences\\Avances", "CoeffTime", "500"},
    };
    for (const Stored& s : stored)
        ASSERT_TRUE(Settings().WriteString(s.section, s.entry, s.value));
    ui::testing::Script script;
    script.OnMessageBox().Answer(ui::IDOK);
    script.OnDialog(207).Press(ui::IDOK);
    script.OnDialog(150).Page(9).Click(1269).Click(1270).Click(1271).Press(ui::IDOK);
    for (unsigned window : {268u, 269u, 270u})
        script.OnDialog(window).Press(ui::IDOK);
    EXPECT_TRUE(Frame().RouteCommand(kOptions));
    EXPECT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(script.Messages().size(), 1u) << script.Report();   // the warning alone
    platform::Profile fresh("Velmar");
    for (const Stored& s : stored) {
        const std::string text = fresh.GetString(s.section, s.entry, "");
        ASSERT_FALSE(text.empty()) << s.entry;
        EXPECT_DOUBLE_EQ(std::stod(text), std::stod(s.value)) << s.entry;
    }
}

// Every number of the options, on each page and in the windows of the advanced page, stored at
// the ends of its range and one past each: the sheet validated without a change closes, with
// nothing refused and the settings file as it was.
TEST_F(OptionsCommand, EveryNumberStoredAtTheEdgesOfItsRangeIsKeptByAnUnchangedOK)
{
    const auto sheet = [this](ui::testing::Script& script) -> ui::testing::Script::DialogStep& {
        script.OnMessageBox().Answer(ui::IDOK);
        script.OnDialog(207).Press(ui::IDOK);
        return script.OnDialog(150);
    };
    for (int page = 0; page < 10; ++page)
        ui::testing::edges::ExpectStoredEdgesKept(
            Settings(), "Options page " + std::to_string(page),
            [&](ui::testing::Script& script, const std::function<void(ui::testing::Script::DialogStep&)>& act) {
                act(sheet(script).Page(page));
                EXPECT_TRUE(Frame().RouteCommand(kOptions));
            });
    const std::pair<unsigned, unsigned> windows[] = {{1269, 268}, {1270, 269}, {1271, 270}};
    for (const auto& [button, dialog] : windows)
        ui::testing::edges::ExpectStoredEdgesKept(
            Settings(), "Options window " + std::to_string(dialog),
            [&, button = button, dialog = dialog](ui::testing::Script& script,
                                                  const std::function<void(ui::testing::Script::DialogStep&)>& act) {
                sheet(script).Page(9).Click(button).Press(ui::IDOK);
                act(script.OnDialog(dialog));
                EXPECT_TRUE(Frame().RouteCommand(kOptions));
            });
}

// A failed write is shown and leaves the settings and the palette as they were.
TEST_F(OptionsCommand, AFailedWriteIsShownAndChangesNothing)
{
    const std::uint32_t background = PaletteGetColour(17);
    ASSERT_TRUE(Settings().WriteInt("Preferences\\Couleur", "CouleurDeFondCao", int(background ^ 0x102030)));
    const std::string file = Settings().FilePath();
    const std::string before = SettingsText();
    ui::testing::Script script;
    script.OnMessageBox().Answer(ui::IDOK);
    script.OnDialog(207).Press(ui::IDOK);
    script.OnDialog(150).Press(ui::IDOK);
    script.OnMessageBox();
    // The lock beside the file cannot be made: the write fails as a full disk would.
    fs::remove(file + ".lock");
    fs::create_directories(file + ".lock/x");
    EXPECT_TRUE(Frame().RouteCommand(kOptions));
    EXPECT_TRUE(script.Done()) << script.Report();
    ASSERT_EQ(script.Messages().size(), 2u);
    EXPECT_NE(script.Messages()[1].text.find("n'ont pas pu être enregistrés"), std::string::npos);
    EXPECT_EQ(SettingsText(), before);
    EXPECT_EQ(PaletteGetColour(17), background);
}

}  // namespace
