// The suite as a user gets it: this program runs from the installed program folder (beside the
// installed editor), for a user whose home, settings and data folders are empty, so that the
// editor's objects in this process and the programs it starts find everything the way the
// installed editor does.
#include "editor/app/CaoApp.h"
#include "editor/app/CaoDocument.h"
#include "editor/app/MainFrm.h"
#include "editor/entities/CaoAppServices.h"
#include "editor/machining/MachiningDoc.h"
#include "platform/base/Paths.h"
#include "platform/profile/Profile.h"
#include "platform/system/Process.h"
#include "platform/ui/Testing.h"
#include "tests/editor/app/EditorAppTestSupport.h"
#include "tests/faoconvert/FaoBuilder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace velmar;
namespace fs = std::filesystem;

namespace {

constexpr unsigned kOpen = 57601, kExecute = 32902, kSimulate = 32900;

fs::path Root() { return platform::RootFolder(); }

fs::path DataHome() { return fs::path(std::getenv("HOME")) / ".local/share"; }

std::string ReadText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits, sleeping between looks, until `done` holds; generous for a loaded machine.
bool WaitFor(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool IsExecutableFile(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

TEST(InstalledTree, HoldsEveryProgramAndItsData)
{
    struct Entry {
        const char* path;
        bool program;
    };
    const Entry entries[] = {
        {"bin/Velmar3d", true},
        {"bin/faoconvert", true},
        {"bin/framed-emulator", true},
        {"bin/isel-emulator", true},
        {"bin/board-emulator", true},
        {"PILOTE/Rastor", true},
        {"PILOTE/TVK1COM.dll", false},
        {"PILOTE/DONNEES/EMUL3X/ostravel.cfg", false},
        {"PILOTE/DONNEES/EMUL3X/EMUL3X.mac", false},
        {"PILOTE/DONNEES/EMUL3X/CfgUsina.fpu", false},
        {"PILOTE/DONNEES/EMULISEL/ostravel.cfg", false},
        {"PILOTE/DONNEES/EMULISEL/EMULISEL.mac", false},
        {"PILOTE/DONNEES/EMULISEL/CfgUsina.fpu", false},
        {"PILOTE/DONNEES/Simulation/Ostrel.dat", false},
        {"PILOTE/DONNEES/outil/defaut.lib", false},
        {"PILOTE/DONNEES/samples/exemple.pcb", false},
        {"CFAO/POLICES", false},
        {"CFAO/Armatelier", true},
        {"CFAO/outils.out", false},
        {"CFAO/outils.prm", false},
        {"CFAO/matieres.mat", false},
        {"AIDE/index.html", false},
        {"EXEMPLES/exemple.zpn", false},
        {"share/applications/zephan-velmar3d.desktop", false},
        {"share/applications/zephan-rastor.desktop", false},
        {"share/mime/packages/zephan.xml", false},
    };
    for (const Entry& e : entries) {
        const fs::path p = Root() / e.path;
        EXPECT_TRUE(fs::exists(p)) << e.path;
        if (e.program) {
            EXPECT_TRUE(IsExecutableFile(p)) << e.path;
        }
    }
    // The vector fonts the sample's text is drawn with.
    EXPECT_FALSE(fs::is_empty(Root() / "CFAO/POLICES"));
    // The string tables are built into the programs: none lies among the data.
    EXPECT_FALSE(fs::exists(Root() / "PILOTE/DONNEES/Rastor.strings"));
}

TEST(InstalledTree, DesktopEntriesOpenDrawingsAndMachiningFilesWithTheInstalledPrograms)
{
    const struct {
        const char* entry;
        std::string program;
        const char* mime;
    } cases[] = {
        {"zephan-velmar3d.desktop", (Root() / "bin/Velmar3d").string(), "application/x-zephan-zpn"},
        {"zephan-rastor.desktop", (Root() / "PILOTE/Rastor").string(), "application/x-zephan-pcb"},
    };
    const std::string types = ReadText(Root() / "share/mime/packages/zephan.xml");
    for (const auto& c : cases) {
        const std::string text = ReadText(Root() / "share/applications" / c.entry);
        EXPECT_NE(text.find("\nExec=\"" + c.program + "\" %f\n"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("\nMimeType=") + c.mime + ";\n"), std::string::npos) << text;
        EXPECT_NE(types.find(std::string("type=\"") + c.mime + "\""), std::string::npos) << c.mime;
    }
    EXPECT_NE(types.find("<glob pattern=\"*.zpn\"/>"), std::string::npos);
    EXPECT_NE(types.find("<glob pattern=\"*.pcb\"/>"), std::string::npos);
}

// The installed editor's objects, for this fresh user.
class InstalledEditor : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("velmar-installed-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        m_app = test_support::StartEditor();
        ASSERT_NE(m_app, nullptr);
    }
    void TearDown() override
    {
        m_app.reset();
        ui::testing::ProcessEvents();
        fs::remove_all(m_dir);
        // Each case starts from a user without settings.
        fs::remove_all(fs::path(std::getenv("HOME")) / ".config");
    }
    CMainFrame& Frame() { return *m_app->GetMainFrame(); }
    std::vector<CCaoDocument*> Documents() { return test_support::OpenDrawings(*m_app); }
    // A copy of the installed sample drawing, opened and made the active document.
    CCaoDocument* OpenSample()
    {
        const fs::path copy = m_dir / "exemple.zpn";
        fs::copy_file(Root() / "EXEMPLES/exemple.zpn", copy, fs::copy_options::overwrite_existing);
        auto* doc = dynamic_cast<CCaoDocument*>(m_app->OpenDocumentFile(copy.string()));
        if (doc != nullptr)
            Frame().SetActiveDocument(&doc->Doc());
        return doc;
    }

    fs::path m_dir;
    std::unique_ptr<CCaoApp> m_app;
};

// "Simuler" and "Exécuter" start the installed Rastor without any setting; a program named in
// the settings takes its place, and one that is not there greys both.
TEST_F(InstalledEditor, SimulateAndExecuteFindTheInstalledMachineControlProgram)
{
    const struct {
        const char* setting;  // "USINAGE" / "Programme"; null: not set
        bool enabled;
    } cases[] = {
        {nullptr, true},
        {"/nonexistent/Rastor", false},
    };
    ASSERT_NE(OpenSample(), nullptr);
    for (const auto& c : cases) {
        if (c.setting != nullptr) {
            ASSERT_TRUE(m_app->GetProfile().WriteString("USINAGE", "Programme", c.setting));
        }
        for (unsigned id : {kSimulate, kExecute})
            EXPECT_EQ(Frame().IsMenuItemEnabled(id), c.enabled) << id << " " << (c.setting ? c.setting : "-");
    }
}

// A new user's stores are copies of the installed ones, found by the editor without a setting.
TEST_F(InstalledEditor, NewUsersWorkOnCopiesOfTheInstalledStores)
{
    CCaoDocument* doc = OpenSample();
    ASSERT_NE(doc, nullptr);
    ToolStoreEntry tools[kToolStoreSlots];
    ASSERT_EQ(ReadToolStore(doc->Doc(), tools), kToolStoreSlots);
    MaterialStoreEntry materials[kMaterialStoreSlots];
    EXPECT_GT(ReadMaterialStore(doc->Doc(), materials), 0);
    const fs::path copies = DataHome() / "zephan/Velmar3d";
    for (const char* store : {"outils.out", "outils.prm", "matieres.mat"}) {
        ASSERT_TRUE(fs::is_regular_file(copies / store)) << store;
        EXPECT_EQ(ReadText(copies / store), ReadText(Root() / "CFAO" / store)) << store;
    }
}

// File > Open of a legacy ".fao" file goes through the installed converter without any
// setting; a converter entry of the user's own for that extension replaces it (an empty path
// turns the conversion off).
TEST_F(InstalledEditor, LegacyFilesOpenThroughTheInstalledConverter)
{
    const fs::path fao = m_dir / "piece.fao";
    const std::vector<std::uint8_t> bytes = faotest::SmallDocument();
    std::ofstream(fao, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    const struct {
        bool ownEntry;
        bool opens;
    } cases[] = {{false, true}, {true, false}};
    for (const auto& c : cases) {
        if (c.ownEntry) {
            ASSERT_TRUE(m_app->GetProfile().WriteString("Import\\FAO", "Path", ""));
        }
        const size_t before = Documents().size();
        ui::testing::Script script;
        script.OnFileDialog().Choose(fao.string());
        ASSERT_TRUE(Frame().RouteCommand(kOpen));
        ASSERT_EQ(script.FileDialogs().size(), 1u);
        const bool offered = script.FileDialogs()[0].filter.find("Fichiers Fao (*.fao)|*.fao|") != std::string::npos;
        EXPECT_EQ(offered, c.opens);
        if (c.opens) {
            EXPECT_TRUE(script.Messages().empty()) << script.Report();
            ASSERT_EQ(Documents().size(), before + 1);
            CCaoDocument* doc = Documents().back();
            EXPECT_EQ(doc->GetTitle(), "Sans nom");
            EXPECT_GT(doc->Doc().GetEntityCount(), 0);
        } else {
            ASSERT_EQ(script.Messages().size(), 1u);
            EXPECT_EQ(script.Messages()[0].text, "Format de fichier inconnu !");
            EXPECT_EQ(Documents().size(), before);
        }
    }
}

// The installed Rastor started by a new user copies its shipped data into the user's data
// folder, where it keeps its machine and its settings.
TEST(InstalledRastor, SeedsTheUsersDataFolderAtFirstStart)
{
    const fs::path data = DataHome() / "zephan/Rastor";
    ASSERT_FALSE(fs::exists(data));
    platform::ChildProcess rastor;
    ASSERT_TRUE(rastor.Start({(Root() / "PILOTE/Rastor").string()}));
    // Copied whole: each file reads as the shipped one (a file being copied does not yet); the
    // machining file with the safe part origin of a real machine, the emulated machine's own
    // beside its other files.
    const char* seeded[] = {"EMUL3X/ostravel.cfg", "EMUL3X/EMUL3X.mac", "EMUL3X/CfgUsina.fpu", "CfgUsina.fpu",
                            "outil/defaut.lib", "samples/exemple.pcb"};
    EXPECT_TRUE(WaitFor([&] {
        for (const char* f : seeded)
            if (!fs::is_regular_file(data / f) || ReadText(data / f) != ReadText(Root() / "PILOTE/DONNEES" / f))
                return false;
        return fs::is_directory(data / "Simulation/Ostrel.dat");
    })) << "the data folder was not seeded";
    rastor.Terminate();
}

// The installed editor starts, and a second start hands its command line over to it.
TEST(InstalledVelmar, StartsAndTakesASecondStart)
{
    // A run-time folder of its own: the editors of the other cases listened in the first one.
    // A short one, so that the editor listens on a socket file there (below a deep temporary
    // folder its socket's path would not fit a socket address, and it would listen on an
    // abstract name instead).
    std::string made = "/tmp/zephan-iv-XXXXXX";
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    const fs::path runtime = made;
    // The run-time folder the program had is given back before this one is removed: a program
    // a later case starts must not listen in (and so make again) a folder already gone.
    struct Removed {
        fs::path dir;
        std::string before;
        bool had = false;
        ~Removed()
        {
            if (had)
                ::setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
            else
                ::unsetenv("XDG_RUNTIME_DIR");
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } removed{runtime};
    if (const char* was = std::getenv("XDG_RUNTIME_DIR")) {
        removed.before = was;
        removed.had = true;
    }
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    auto listening = [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(runtime, ec))
            if (e.is_socket(ec))
                return true;
        return false;
    };
    ASSERT_FALSE(listening());
    const std::string editor = (Root() / "bin/Velmar3d").string();
    platform::ChildProcess first;
    ASSERT_TRUE(first.Start({editor}));
    ASSERT_TRUE(WaitFor(listening)) << "the installed editor never listened for a second start";
    int code = -1;
    EXPECT_FALSE(first.Poll(code)) << "ended with " << code;
    // Bounded: a second start that found no editor would stay up as the first.
    EXPECT_EQ(platform::RunProcess({"timeout", "120", editor}), 0);
    first.Terminate();
}

}  // namespace
