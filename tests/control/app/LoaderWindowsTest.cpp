// Loading a machining file and the main view's commands, driven by the buttons and menu
// commands a user clicks, with the machine, the board's start and the simulation kit stood in
// for and the dialogs answered by a script.
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QGuiApplication>
#include <QPixmap>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <limits>
#include <random>

#include "RastorLoadFixture.h"
#include "control/core/BoardState.h"
#include "platform/ui/HelpWindow.h"
#include "tests/platform/base/HostileFiles.h"
#include "tests/platform/base/InterruptedWrite.h"
#include "control/app/ProgramKit.h"
#include "control/app/RunRecord.h"
#include "platform/base/FileAccess.h"
#include "tests/platform/system/DesktopOpenerStub.h"
#include "tests/platform/profile/WriteCut.h"

namespace rastor::testing {
namespace {

// A program cut short in its last record: damaged.
std::vector<uint8_t> TruncatedPcb()
{
    control::PcbWriter cut;
    cut.ToolDefinition(control::PcbToolDef{});
    cut.Rapid(PcbPointRecord::Xyz(1, 2, 3));
    auto bytes = cut.TakeBytes();
    bytes.resize(bytes.size() - 2);
    return bytes;
}

// The program without its end record: cut short at a record's boundary, not whole.
std::vector<uint8_t> WithoutItsEnd(std::vector<uint8_t> bytes)
{
    EXPECT_EQ(bytes.back(), control::PcbEnd);
    bytes.pop_back();
    return bytes;
}

// "&Charger" a PCB file: the walk fills the kit and the slots, the title names the file, the
// stock goes to the machine, "&Charger" is greyed and the operator is told what to mount.
TEST_F(RastorLoad, ChargerLoadsAPcbAndPromptsForSpindleAndTool)
{
    Start();
    ASSERT_TRUE(Enabled(IDC_LOAD));
    const std::string file = Write("piece.pcb", SamplePcb());
    ASSERT_NO_FATAL_FAILURE(Charge(file, kPlaceTool3));
    EXPECT_EQ(Loaded().machiningFilePath, file);
    EXPECT_EQ(kit_.moves, 4);
    EXPECT_EQ(Loaded().simLinkCount, 4);
    EXPECT_EQ(ToolSlots()[0].toolNumber, 3);
    EXPECT_EQ(Loaded().firstTool, 3);
    EXPECT_EQ(Loaded().currentTool, 3);
    EXPECT_EQ(Loaded().firstSpindleSpeed, 18000);
    EXPECT_NE(app_->GetMainFrame()->GetWindowText().find(" - " + file), std::string::npos);
    EXPECT_FALSE(Enabled(IDC_LOAD));
    EXPECT_TRUE(Enabled(IDC_STOP_RUN));
    EXPECT_TRUE(Enabled(IDC_START_RUN));    // the loaded program may be run
    EXPECT_EQ(std::count(kit_.calls.begin(), kit_.calls.end(), "box"), 1);
    EXPECT_FLOAT_EQ(kit_.box[2], -20);
    EXPECT_EQ(kit_.calls.back(), "end");
    // A board model: the program is checked against the machine.
    EXPECT_NE(std::find(machine_.calls.begin(), machine_.calls.end(), "prepare " + std::to_string(SamplePcb().size())),
              machine_.calls.end());
    EXPECT_EQ(Profile().GetString("PreferenceTVK1", "DernierFichier", ""), file);
    EXPECT_EQ(CurrentWaitWindow(), nullptr);
}

// The settings refused at the end of a load: the program is loaded all the same, the operator is
// told which file was not written and that no resume is offered for it, and the last file stays
// the one stored before.
TEST_F(RastorLoad, LastFileNotStoredIsToldAndTheLoadStands)
{
    Start();
    const std::string before = Write("avant.pcb", SamplePcb());
    ASSERT_NO_FATAL_FAILURE(Charge(before, kPlaceTool3));
    Click(IDC_STOP_RUN);
    const std::string file = Write("piece.pcb", SamplePcb(false));
    ui::testing::Script script;
    script.OnFileDialog().Choose(file);
    script.OnMessageBox().Expect("Erreur N°321 : Problème d'écriture sur le fichier " + Profile().FilePath() +
                                 ".\n"
                                 "Le fichier chargé n'y est pas enregistré comme dernier fichier : il est chargé, "
                                 "mais « Reprise dernier bloc » ne proposera pas de reprise pour lui.");
    script.OnAnyMessageBox([](const std::string&, unsigned) { return ui::IDOK; });
    {
        zephan_test_support::SettingsWriteCut full(0);
        Click(IDC_LOAD);
        EXPECT_TRUE(full.Cut());
    }
    ASSERT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(Loaded().machiningFilePath, file);
    EXPECT_TRUE(Enabled(IDC_START_RUN));
    EXPECT_EQ(Profile().GetString("PreferenceTVK1", "DernierFichier", ""), before);
}

// An ISO file is converted into "PiloteTempo.pcb" in the user's data folder and optimised
// there, nothing written beside it; the estimated time shows.
TEST_F(RastorLoad, IsoFileIsConvertedIntoTheDataFolderAndTimed)
{
    Profile().WriteInt("Preferences\\Optimiser", "NePasOptimiser", 0);
    machine_.preparedSeconds = 125;   // the board's own figure comes last
    Start();
    const std::string file = WriteText("Piece.ISO", "%\nG90\nT2 M6\nS12000 M3\nG0 X0 Y0 Z5\nG1 Z-1 F600\n"
                                                    "G1 X20\nG1 Y20\nG0 Z5\nM30\n");
    ui::testing::Script script;
    script.OnFileDialog().Choose(file);
    // No stock: the box of the cuts, and the part origin lies on the spoil board.
    script.OnMessageBox().Expect("Attention, le plateau martyr sera entamé sur une profondeur de 1.00 mm.");
    script.OnMessageBox().Expect(
        "Veuillez régler la vitesse de rotation de la broche à 12000 tr/min et placer l'outil numéro 2 : Non défini.");
    Click(IDC_LOAD);
    ASSERT_TRUE(script.Done()) << script.Report();
    const std::string temp = DataFile("PiloteTempo.pcb");
    EXPECT_EQ(Loaded().machiningFilePath, temp);
    EXPECT_TRUE(fs::exists(temp));
    EXPECT_TRUE(fs::exists(DataFile("ErrIso.dat")));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "files"), fs::directory_iterator()), 1);
    EXPECT_GE(kit_.moves, 3);
    EXPECT_EQ(Loaded().firstTool, 2);
    EXPECT_DOUBLE_EQ(Loaded().secondsPerRun, 125);
    EXPECT_EQ(Form().m_estimatedTime, "1 usinage(s) d'une durée totale de 0 j 00 h 02 min 05 sec");
}

// ISO programs come under the names their writers give them: each is converted and loaded.
TEST_F(RastorLoad, IsoProgramsUnderTheirUsualNamesAreConverted)
{
    Start();
    for (const char* name : {"a.nc", "b.NGC", "c.tap", "d.gcode", "e.txt"}) {
        SCOPED_TRACE(name);
        const std::string file = WriteText(name, "G90\nG0 X0 Y0 Z5\nG1 X20 F600\nG0 Z10\nM30\n");
        ui::testing::Script script;
        script.OnFileDialog().Choose(file);
        script.OnMessageBox().Expect(
            "Attention : ce fichier d'usinage ne spécifiant aucun outil, assurez vous d'avoir bien monté "
            "l'outil prévu avant de lancer l'usinage.");
        Click(IDC_LOAD);
        ASSERT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(Loaded().machiningFilePath, DataFile("PiloteTempo.pcb"));
        Click(IDC_STOP_RUN);
    }
}

// A conversion with remarks offers its report: "Oui" shows it in the program's own text window,
// with or without a desktop to open files (nothing is handed to the desktop), "Non" leaves it.
// The load goes on in each case. A
// failed conversion offers the report naming its line before its error; a conversion without
// remarks, or one that never started, asks nothing.
TEST_F(RastorLoad, ConversionReportIsOffered)
{
    const std::string question =
        "La conversion du fichier ISO a donné lieu à des remarques.\nVoulez-vous consulter le rapport de conversion ?";
    const std::string noTool = "Attention : ce fichier d'usinage ne spécifiant aucun outil, assurez vous d'avoir bien "
                               "monté l'outil prévu avant de lancer l'usinage.";
    const std::string remarks = "G90\nG0 X0 Y0 Z5\nM8\nG1 X20 F600\nG0 Z10\nM30\n";
    const std::string clean = "G90\nG0 X0 Y0 Z5\nG1 X20 F600\nG0 Z10\nM30\n";
    const std::string failing = "G90\nG0 X0 Y0 Z5\nG53 X10\nM30\n";
    enum Viewer { None, Stub, Missing };
    struct Case {
        const char* what;
        const std::string* program;   // null: no file at all
        int answer;                   // to the question; 0: no question
        Viewer viewer;
        std::vector<std::string> after;   // the boxes after the question
        bool loaded;
    } cases[] = {
        {"remarks, Oui", &remarks, ui::IDYES, Stub, {noTool}, true},
        {"remarks, Non", &remarks, ui::IDNO, None, {noTool}, true},
        {"remarks, no desktop opener", &remarks, ui::IDYES, Missing, {noTool}, true},
        {"failed conversion", &failing, ui::IDNO, None, {ErrorCodeText(244)}, false},
        {"no remarks", &clean, 0, None, {noTool}, true},
        {"no ISO file", nullptr, 0, None, {ErrorCodeText(236)}, false},
    };
    Start();
    const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file =
            c.program != nullptr ? WriteText("prog.iso", *c.program) : (dir_ / "files" / "absent.iso").string();
        std::optional<zephan_test_support::DesktopOpenerStub> opener;
        if (c.viewer == Stub)
            opener.emplace();
        if (c.viewer == Missing)
            ::setenv("PATH", (dir_ / "files").c_str(), 1);
        ui::testing::Script script;
        script.OnFileDialog().Choose(file);
        if (c.answer != 0)
            script.OnMessageBox().Expect(question).Answer(c.answer);
        for (const std::string& text : c.after)
            script.OnMessageBox().Expect(text);
        Click(IDC_LOAD);
        ::setenv("PATH", oldPath.c_str(), 1);
        EXPECT_TRUE(script.Done()) << script.Report();
        EXPECT_EQ(script.Messages().size(), c.after.size() + (c.answer != 0 ? 1 : 0));
        if (opener) {
            EXPECT_EQ(opener->Opened(std::chrono::seconds(0)), "");
        }
        const bool shown = c.answer == ui::IDYES;
        EXPECT_EQ(ui::TextFileWindow() != nullptr && ui::TextFileWindow()->isVisible(), shown);
        if (shown) {
            EXPECT_EQ(ui::TextFileWindow()->windowTitle().toStdString(), "ErrIso.dat");
            EXPECT_NE(ui::TextFileWindowText().find("Ligne"), std::string::npos) << ui::TextFileWindowText();
        }
        delete ui::TextFileWindow();
        EXPECT_EQ(Loaded().machiningFilePath.empty(), !c.loaded);
        EXPECT_TRUE(Enabled(c.loaded ? IDC_STOP_RUN : IDC_LOAD));
        EXPECT_TRUE(app_->GetMainFrame()->IsMenuItemEnabled(ID_FILE_OPEN_MACHINING));
        if (c.loaded)
            Click(IDC_STOP_RUN);
    }
}

// Bad input: a message each, and nothing half-loaded (no file to run, no tools, no path).
TEST_F(RastorLoad, BadInputLeavesNothingLoaded)
{
    const std::vector<uint8_t> truncated = TruncatedPcb();
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool write;
        const char* message;   // a prefix of the box's text
    } table[] = {
        {"cut.pcb", truncated, true, "Erreur N° 2 : le PCB chargé en mémoire contient des erreurs."},
        {"sans-fin.pcb", WithoutItsEnd(SamplePcb()), true, "Erreur N° 2 : le PCB chargé en mémoire contient des erreurs."},
        {"vide.pcb", {}, true, "Erreur N° 2 : le PCB chargé en mémoire contient des erreurs."},
        {"piece.dxf", SamplePcb(), true, "Le fichier ''"},
        {"absent.pcb", {}, false, "Impossible d'ouvrir le fichier "},
        {"bad.iso", {}, false, "Erreur N° 236"},
    };
    Start();
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        const std::string file = row.write ? Write(row.name, row.bytes) : (dir_ / "files" / row.name).string();
        std::string shown;
        ASSERT_NO_FATAL_FAILURE(ChargeOneBox(file, shown));
        EXPECT_EQ(shown.rfind(row.message, 0), 0u) << shown;
        EXPECT_TRUE(Loaded().machiningFilePath.empty());
        EXPECT_EQ(ToolSlots()[0].toolNumber, -1);
        // No toolpath in the kit: none begun, or the one begun cleared again.
        EXPECT_EQ(kit_.moves, 0);
        const auto begun = std::find(kit_.calls.rbegin(), kit_.calls.rend(), "begin");
        EXPECT_TRUE(begun == kit_.calls.rend() || std::find(kit_.calls.rbegin(), begun, "clear") != begun)
            << ::testing::PrintToString(kit_.calls);
        EXPECT_TRUE(Enabled(IDC_LOAD));
        EXPECT_EQ(CurrentWaitWindow(), nullptr);
    }
    // An unknown record ends the program there; what came before is loaded.
    control::PcbWriter w;
    w.ToolChange(4);
    w.Linear(PcbPointRecord::Xyz(1, 1, -1));
    auto bytes = w.TakeBytes();
    bytes.push_back(57);
    ui::testing::Script script;
    const std::string odd = Write("odd.pcb", bytes);
    script.OnFileDialog().Choose(odd);
    script.OnMessageBox().Expect("Commande PCB N° 57 inconnue.\nLe fichier " + odd +
                                 " contient un enregistrement de type inconnu (57) à l'octet " +
                                 std::to_string(bytes.size() - 1) + ".");
    script.OnMessageBox().Expect("Attention, le plateau martyr sera entamé sur une profondeur de 1.00 mm.");
    script.OnMessageBox().Expect("Veuillez placer l'outil numéro 4 : Non défini.");
    Click(IDC_LOAD);
    ASSERT_TRUE(script.Done()) << script.Report();
    EXPECT_FALSE(Loaded().machiningFilePath.empty());
}

// A program whose records do not read is refused with the error's text and, on the next line,
// what is wrong and where: empty, cut inside its first record or any other, cut at each record's
// boundary (its end record missing), a record of an unknown kind (where the optimiser reads it),
// a definition too short for its fields; and one rewritten while it was read, even when the
// version read is on disk again as the read ends. Whichever step reads the file first (the load's
// own read or the speed optimiser) names the same reason.
TEST_F(RastorLoad, RefusedProgramNamesItsReason)
{
    const std::string damaged = "Erreur N° 2 : le PCB chargé en mémoire contient des erreurs.\n";
    const std::vector<uint8_t> program = SamplePcb();
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        std::string reason;   // %s: the file
        bool optimise = false;
    };
    std::vector<Case> cases;
    const auto cut = [&](size_t size) { return std::vector<uint8_t>(program.begin(), program.begin() + long(size)); };
    for (const bool optimise : {false, true}) {
        const std::string by = optimise ? " (optimised)" : "";
        cases.push_back({"empty" + by, {}, damaged + "Le fichier %s est vide : il ne contient aucun enregistrement.", optimise});
        cases.push_back({"without its end record" + by, cut(program.size() - 1),
                         damaged + "Le fichier %s s'arrête avant son enregistrement de fin, après " +
                             std::to_string(program.size() - 1) + " octets : la copie est sans doute incomplète.",
                         optimise});
        // The stock definition that heads the program, cut after its type byte.
        cases.push_back({"inside its first record" + by, cut(1),
                         damaged + "Le fichier %s est coupé au milieu d'un enregistrement : l'enregistrement de type " +
                             "101 qui commence à l'octet 0 s'arrête avec le fichier, à l'octet 1.",
                         optimise});
    }
    // Every record boundary and the inside of every record of more than one byte.
    control::PcbReader reader(program);
    control::PcbRecord rec;
    while (!reader.AtEnd() && reader.Next(rec) == 0 && rec.type != control::PcbEnd) {
        const std::string at = std::to_string(rec.offset), type = std::to_string(rec.type);
        const size_t end = rec.offset + rec.length;
        cases.push_back({"cut after the record at " + at, cut(end),
                         damaged + "Le fichier %s s'arrête avant son enregistrement de fin, après " + std::to_string(end) +
                             " octets : la copie est sans doute incomplète."});
        if (rec.length > 1)
            cases.push_back({"cut inside the record at " + at, cut(rec.offset + rec.length / 2 + 1),
                             damaged + "Le fichier %s est coupé au milieu d'un enregistrement : l'enregistrement de type " +
                                 type + " qui commence à l'octet " + at + " s'arrête avec le fichier, à l'octet " +
                                 std::to_string(rec.offset + rec.length / 2 + 1) + "."});
    }
    {
        // A record of an unknown kind after the first: the optimiser stops there.
        control::PcbReader first(program);
        ASSERT_EQ(first.Next(rec), 0);
        std::vector<uint8_t> odd = program;
        odd.insert(odd.begin() + long(rec.length), 57);
        cases.push_back({"an unknown record (optimised)", odd,
                         "Erreur N° 3 : le PCB chargé en mémoire contient des erreurs : Commande inconnue.\n"
                         "Le fichier %s contient un enregistrement de type inconnu (57) à l'octet " +
                             std::to_string(rec.length) + ".",
                         true});
        // A tool definition that says it holds 5 bytes, less than its fixed fields.
        std::vector<uint8_t> shortTool(program.begin(), program.begin() + long(rec.length));
        const std::vector<uint8_t> tool = {control::PcbToolDefinition, 5, 1, 2, 3, 4, 5};
        shortTool.insert(shortTool.end(), tool.begin(), tool.end());
        shortTool.push_back(control::PcbEnd);
        cases.push_back({"a tool definition too short", shortTool,
                         damaged + "Le fichier %s est abîmé : l'enregistrement de type 100 à l'octet " +
                             std::to_string(rec.length) + " annonce une longueur de 5 octets, trop courte pour ses champs."});
    }
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Profile().WriteInt("Preferences\\Optimiser", "NePasOptimiser", c.optimise ? 0 : 1);
        const std::string file = Write("abime.pcb", c.bytes);
        std::string shown;
        ASSERT_NO_FATAL_FAILURE(ChargeOneBox(file, shown));
        EXPECT_EQ(shown, FormatFields(c.reason, {file})) << shown;
        EXPECT_TRUE(Loaded().machiningFilePath.empty());
        EXPECT_TRUE(Enabled(IDC_LOAD));
    }
    // Rewritten while read, then put back with its times: the read saw two versions.
    control::PcbWriter w;
    w.ToolChange(3);
    for (int i = 0; i < 7000; ++i)
        w.Linear(PcbPointRecord::Xy(float(i % 50), float(i % 30)));
    w.End();
    const std::vector<uint8_t> large = w.TakeBytes();
    ASSERT_GT(large.size(), 65536u);
    ASSERT_LE(large.size(), 131072u);
    for (const bool optimise : {false, true}) {
        SCOPED_TRACE(optimise ? "rewritten while read (optimised)" : "rewritten while read");
        Profile().WriteInt("Preferences\\Optimiser", "NePasOptimiser", optimise ? 0 : 1);
        const std::string file = Write("recrit.pcb", large);
        zephan_test_support::RewrittenAndPutBackWhileRead rewritten(file);
        std::string shown;
        ASSERT_NO_FATAL_FAILURE(ChargeOneBox(file, shown));
        EXPECT_EQ(shown, "Impossible d'ouvrir le fichier " + file + "\nLe fichier " + file + " a changé pendant sa lecture.")
            << shown;
        EXPECT_TRUE(Loaded().machiningFilePath.empty());
    }
}

// A file refused by "Ouvrir..." after a good load, whatever refuses it (a file damaged, one cut
// at a record's boundary, one that changes while it is read, one that cannot be opened, a
// program beyond the board's travel, a stock too thick for it, an ISO program the board refuses
// once converted): the last good load stays as it was: its program, its tools, its toolpath in
// the kit, the title, the last file, the listing, its resume point, the thickness on the machine
// and in the view; it may be run as before.
TEST_F(RastorLoad, RefusedLoadLeavesTheLastGoodLoadAsItWas)
{
    const std::vector<uint8_t> truncated = TruncatedPcb();
    machine_.options.listing = true;
    Start();
    const std::string good = Write("bon.pcb", SamplePcb());
    ASSERT_NO_FATAL_FAILURE(Charge(good, kPlaceTool3));
    const std::string listing = ReadAll(ListingPath());
    ASSERT_NE(listing.find("bon.pcb"), std::string::npos);
    // A run of it was stopped at block 12, and "Reprise dernier bloc" took the point.
    std::ofstream(DataFile("DernierBloc"), std::ios::binary) << "12X1Y2Z3";
    Profile().WriteInt("PreferenceTVK1", "DernierBloc", 12);
    Loaded().resumeBlock = 12;
    const std::string title = app_->GetMainFrame()->GetWindowText();
    const std::string estimate = Form().m_estimatedTime;
    const double thickness = Form().m_stockThickness;
    const size_t kitCalls = kit_.calls.size();
    const int moves = kit_.moves;

    // The board's travel: Z from 0 to 100 mm, the part origin at Z 90 mm (steps of 0.01 mm).
    const auto boardTravel = [](bool fitted) {
        auto& b = control::board::BoardState();
        b.stepsPerMm[2] = 100;
        b.travel[2] = fitted ? 10000 : 0;
        b.validatedOrigin[2] = fitted ? 9000 : 0;
    };
    const struct {
        const char* name;
        std::function<std::string()> file;
        std::string message;   // a prefix of the box's text
        int prepareError = 0;
        bool travel = false;
    } table[] = {
        {"damaged", [&] { return Write("abime.pcb", truncated); },
         "Erreur N° 2 : le PCB chargé en mémoire contient des erreurs."},
        {"cut at a record boundary", [&] { return Write("coupe.pcb", WithoutItsEnd(SamplePcb())); },
         "Erreur N° 2 : le PCB chargé en mémoire contient des erreurs."},
        {"absent", [&] { return (dir_ / "files" / "absent.pcb").string(); }, "Impossible d'ouvrir le fichier "},
        {"changing", [&] { return Write("grandit.pcb", SamplePcb()); }, "Impossible d'ouvrir le fichier "},
        {"beyond the board's travel", [&] { return Write("loin.pcb", SamplePcb()); }, ErrorCodeText(289), 289},
        // The stock of 20 mm would raise the part origin Z of 90 mm to 110 mm.
        {"too thick for the board's travel", [&] { return Write("epais.pcb", SamplePcb()); },
         "L'épaisseur du brut de 20.00 mm", 0, true},
        {"ISO refused once converted",
         [&] { return WriteText("loin.iso", "G90\nG0 X0 Y0 Z5\nG1 Z-1 F600\nG1 X900\nG0 Z5\nM30\n"); },
         ErrorCodeText(290), 290},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        const std::string file = row.file();
        std::optional<zephan_test_support::GrowsWhileRead> grows;
        if (std::string(row.name) == "changing")
            grows.emplace(file);
        machine_.prepareError = row.prepareError;
        boardTravel(row.travel);
        machine_.calls.clear();
        ui::testing::Script script;
        script.OnFileDialog().Choose(file);
        script.OnMessageBox();
        ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_FILE_OPEN_MACHINING));
        machine_.prepareError = 0;
        boardTravel(false);
        ASSERT_TRUE(script.Done()) << script.Report();
        ASSERT_EQ(script.Messages().size(), 1u) << script.Report();
        EXPECT_EQ(script.Messages()[0].text.rfind(row.message, 0), 0u) << script.Messages()[0].text;
        EXPECT_EQ(app_->GetMainFrame()->GetWindowText(), title);
        EXPECT_EQ(Loaded().machiningFilePath, good);
        EXPECT_EQ(Loaded().firstTool, 3);
        EXPECT_EQ(Loaded().resumeBlock, 12);
        EXPECT_EQ(ToolSlots()[0].toolNumber, 3);
        EXPECT_EQ(kit_.moves, moves);
        EXPECT_EQ(kit_.calls.size(), kitCalls) << ::testing::PrintToString(kit_.calls);
        EXPECT_EQ(Profile().GetString("PreferenceTVK1", "DernierFichier", ""), good);
        EXPECT_EQ(ReadAll(DataFile("DernierBloc")), "12X1Y2Z3");
        EXPECT_EQ(Profile().GetInt("PreferenceTVK1", "DernierBloc", -1), 12);
        // Nothing converted for the refused program is left to run.
        EXPECT_FALSE(fs::exists(DataFile("PiloteTempo.pcb")));
        EXPECT_FALSE(fs::exists(DataFile("PiloteTempo.nouveau.pcb")));
        // A thickness set for the refused program's check is put back.
        if (!machine_.calls.empty() && machine_.calls.back().rfind("thickness ", 0) == 0)
            EXPECT_EQ(machine_.calls.back(), "thickness 0.00") << ::testing::PrintToString(machine_.calls);
        EXPECT_DOUBLE_EQ(Form().m_stockThickness, thickness);
        EXPECT_EQ(Form().m_estimatedTime, estimate);
        EXPECT_EQ(ListingPath(), DataFile("PcbTexte.txt"));
        EXPECT_EQ(ReadAll(ListingPath()), listing);
        EXPECT_TRUE(Enabled(IDC_START_RUN));
        EXPECT_TRUE(Enabled(IDC_STOP_RUN));
        EXPECT_FALSE(Enabled(IDC_LOAD));
        EXPECT_EQ(CurrentWaitWindow(), nullptr);
    }
}

// 600 bytes as random as a file damaged beyond repair, from a fixed seed: the first bytes (the
// first record's type, and what follows it) are set by the caller.
std::vector<uint8_t> RandomBytes(std::initializer_list<uint8_t> head, uint32_t seed)
{
    std::mt19937 draw(seed);
    std::vector<uint8_t> bytes(600);
    for (uint8_t& b : bytes)
        b = uint8_t(draw() & 0xFF);
    std::copy(head.begin(), head.end(), bytes.begin());
    return bytes;
}
std::vector<uint8_t> RandomBytes(uint8_t first, uint32_t seed) { return RandomBytes({first}, seed); }

// A program of SamplePcb()'s kind with one record of its own after the tool and the spindle.
std::vector<uint8_t> WithRecord(const std::function<void(control::PcbWriter&)>& record)
{
    control::PcbWriter w;
    w.ToolChange(3);
    w.SpindleSpeed(18000);
    record(w);
    w.Rapid(PcbPointRecord::Xyz(0, 0, 5));
    w.Linear(PcbPointRecord::Xyz(0, 0, -1));
    w.Linear(PcbPointRecord::Xyz(20, 0, -1));
    w.End();
    return w.TakeBytes();
}

// A file refused for its records after a good load, through "Ouvrir..." with and without the speed
// optimiser: the one box names the file and what is wrong in it, in French, and the program
// loaded before stays loaded as it was. Random bytes whose first record is of no known kind, or of
// a known kind followed by garbage; programs that give no move (an end record alone, an unknown
// record before any move); a feed of 0, below 0 or not a number; a spindle speed of 0.
TEST_F(RastorLoad, RefusedRecordsAreToldWithTheFileAndTheRecord)
{
    const std::string damaged = "Erreur N° 2 : le PCB chargé en mémoire contient des erreurs.\n";
    const std::string unknown = "Erreur N° 3 : le PCB chargé en mémoire contient des erreurs : Commande inconnue.\n";
    const std::string feed = "Le fichier %s fait usiner à une vitesse d'avance inutilisable (";
    const std::string feedAt = ") : l'enregistrement de type 5 à l'octet 6. Une avance doit être un nombre d'au moins "
                               "1 mm/min.";
    control::PcbWriter endOnly;
    endOnly.End();
    control::PcbWriter unknownFirst;
    unknownFirst.ToolChange(3);
    unknownFirst.Byte(220);
    unknownFirst.Rapid(PcbPointRecord::Xyz(0, 0, 5));
    unknownFirst.End();
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string text;   // %s: the file
        bool regulated = false;   // "RegulBroche": the program sets the spindle's speed
    } cases[] = {
        {"random bytes, first record unknown", RandomBytes(220, 5),
         unknown + "Le fichier %s contient un enregistrement de type inconnu (220) à l'octet 0."},
        {"random bytes, first record unknown, three zero bytes after it", RandomBytes({220, 0, 0, 0}, 5),
         unknown + "Le fichier %s contient un enregistrement de type inconnu (220) à l'octet 0."},
        {"random bytes, first record a text", RandomBytes(control::PcbText, 5),
         unknown + "Le fichier %s contient un enregistrement de type inconnu (171) à l'octet 208."},
        {"an end record alone", endOnly.TakeBytes(),
         damaged + "Le fichier %s ne donne rien à faire à la machine : ni déplacement, ni broche, ni temporisation, ni "
                   "sortie, ni prise d'origine."},
        {"an unknown record before any move", unknownFirst.TakeBytes(),
         unknown + "Le fichier %s contient un enregistrement de type inconnu (220) à l'octet 3."},
        {"feed 0", WithRecord([](control::PcbWriter& w) { w.Feed(0); }), damaged + feed + "0.00 mm/min" + feedAt},
        {"feed below 0", WithRecord([](control::PcbWriter& w) { w.Feed(-600); }), damaged + feed + "-600.00 mm/min" + feedAt},
        {"feed not a number", WithRecord([](control::PcbWriter& w) { w.Feed(std::numeric_limits<float>::quiet_NaN()); }),
         damaged + feed + "pas un nombre" + feedAt},
        {"feed 1e-30, sent as 0", WithRecord([](control::PcbWriter& w) { w.Feed(1e-30f); }),
         damaged + feed + "1e-30 mm/min" + feedAt},
        {"spindle speed 0, set by the program", WithRecord([](control::PcbWriter& w) { w.SpindleSpeed(0); }),
         damaged + "Le fichier %s fait usiner avec une vitesse de broche de 0 tr/min : l'enregistrement de type 6 à "
                   "l'octet 6. La broche, dont le programme règle la vitesse, ne peut pas usiner sans tourner.",
         true},
    };
    Start();
    const std::string good = Write("bon.pcb", SamplePcb());
    ASSERT_NO_FATAL_FAILURE(Charge(good, kPlaceTool3));
    const std::string title = app_->GetMainFrame()->GetWindowText();
    const int moves = kit_.moves;
    for (const bool optimise : {false, true}) {
        Profile().WriteInt("Preferences\\Optimiser", "NePasOptimiser", optimise ? 0 : 1);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (optimise ? " (optimised)" : ""));
            Profile().WriteInt("Preferences\\ParamTVK1", "RegulBroche", c.regulated ? 1 : 0);
            const std::string file = Write("refuse.pcb", c.bytes);
            ui::testing::Script script;
            script.OnFileDialog().Choose(file);
            script.OnMessageBox();
            script.OnMessageBox();   // room for a second one, so that it is counted
            ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_FILE_OPEN_MACHINING));
            ASSERT_EQ(script.Messages().size(), 1u) << script.Report();
            EXPECT_EQ(script.Messages()[0].text, FormatFields(c.text, {file}));
            EXPECT_EQ(Loaded().machiningFilePath, good);
            EXPECT_EQ(Loaded().firstTool, 3);
            EXPECT_EQ(Loaded().firstSpindleSpeed, 18000);
            EXPECT_EQ(ToolSlots()[0].toolNumber, 3);
            EXPECT_EQ(kit_.moves, moves);
            EXPECT_EQ(app_->GetMainFrame()->GetWindowText(), title);
            EXPECT_TRUE(Enabled(IDC_START_RUN));
            EXPECT_EQ(Profile().GetString("PreferenceTVK1", "DernierFichier", ""), good);
        }
    }
}

// Rastor started on a file of random bytes opening with an unknown record and three zero bytes,
// as the user does from the file's icon, with the listing off and on: the start tells the
// refusal with the file and the byte, once, and nothing is loaded.
TEST_F(RastorLoad, AFileRefusedAtTheStartIsToldWithTheFileAndTheRecord)
{
    const std::string file = Write("hasard.pcb", RandomBytes({220, 0, 0, 0}, 7));
    for (const int mode : {0, 1, 2, 3}) {
        const bool listing = mode >= 2, optimise = mode % 2 != 0;
        SCOPED_TRACE(std::string(optimise ? "optimised" : "as it is") + (listing ? ", listing on" : ""));
        machine_.options.listing = listing;
        Profile().WriteInt("Preferences\\Optimiser", "NePasOptimiser", optimise ? 0 : 1);
        ui::testing::Script script;
        script.OnMessageBox();
        script.OnMessageBox();   // room for a second one, so that it is counted
        ASSERT_NO_FATAL_FAILURE(StartOn(file));
        ASSERT_EQ(script.Messages().size(), 1u) << script.Report();
        EXPECT_EQ(script.Messages()[0].text,
                  "Erreur N° 3 : le PCB chargé en mémoire contient des erreurs : Commande inconnue.\nLe fichier " +
                      file + " contient un enregistrement de type inconnu (220) à l'octet 0.");
        EXPECT_NE(Loaded().machiningFilePath, file);
        EXPECT_EQ(app_->GetMainFrame()->GetWindowText().find(file), std::string::npos);
        EXPECT_NE(Profile().GetString("PreferenceTVK1", "DernierFichier", ""), file);
        app_.reset();
    }
}

// The load table: a value is refused only where a move would use it, naming the file, the reason
// and the byte, or the ISO line for a converted program; a record no move uses, and a program
// that does something without moving (a warm-up, a homing, an output), loads. Through "Ouvrir..."
// after a good load, with the listing off and on (the listing refuses no record the load takes):
// a refusal is the one box and leaves the good load as it was.
TEST_F(RastorLoad, AValueIsRefusedOnlyWhereAMoveWouldUseIt)
{
    const std::string damaged = "Erreur N° 2 : le PCB chargé en mémoire contient des erreurs.\n";
    const std::string unknown = "Erreur N° 3 : le PCB chargé en mémoire contient des erreurs : Commande inconnue.\n";
    const std::string slowest = " Une avance doit être un nombre d'au moins 1 mm/min.";
    const std::string still = " La broche, dont le programme règle la vitesse, ne peut pas usiner sans tourner.";
    const auto pcb = [](const std::function<void(control::PcbWriter&)>& records) {
        control::PcbWriter w;
        w.ToolChange(3);
        records(w);
        w.End();
        return w.TakeBytes();
    };
    const auto cuts = [](control::PcbWriter& w) {
        w.Rapid(PcbPointRecord::Xyz(0, 0, 5));
        w.Linear(PcbPointRecord::OnlyZ(-1));
        w.Linear(PcbPointRecord::Xy(20, 0));
    };
    const auto text = [](const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end()); };
    const std::string isoS05 = "G90\nS0.5 M3\nG0 X0 Y0 Z5\nG1 Z-1 F600\nG1 X20\nG0 Z5\nM30\n";
    struct Row {
        const char* what;
        const char* name;
        std::vector<uint8_t> bytes;
        bool regulated;        // "RegulBroche": the program sets the spindle's speed
        std::string refusal;   // %s: the file; empty: loaded
    };
    const std::vector<Row> rows = {
        {"feed 0, rapids, then a usable feed before the first cut", "f0.pcb", pcb([](control::PcbWriter& w) {
             w.Feed(0);
             w.Rapid(PcbPointRecord::Xyz(0, 0, 5));
             w.Rapid(PcbPointRecord::Xy(5, 5));
             w.Feed(600);
             w.Linear(PcbPointRecord::OnlyZ(-1));
         }),
         false, ""},
        {"feed -5, then a usable feed", "fm5.pcb", pcb([&](control::PcbWriter& w) { w.Feed(-5), w.Feed(600), cuts(w); }),
         false, ""},
        {"feed -5 at the cuts", "fm5.pcb", pcb([&](control::PcbWriter& w) { w.Feed(-5), cuts(w); }), false,
         damaged + "Le fichier %s fait usiner à une vitesse d'avance inutilisable (-5.00 mm/min) : l'enregistrement "
                   "de type 5 à l'octet 3." + slowest},
        {"feed 1e-30 at the cuts", "f1e-30.pcb", pcb([&](control::PcbWriter& w) { w.Feed(1e-30f), cuts(w); }), false,
         damaged + "Le fichier %s fait usiner à une vitesse d'avance inutilisable (1e-30 mm/min) : l'enregistrement "
                   "de type 5 à l'octet 3." + slowest},
        {"spindle 0, speed set by the operator", "s0.pcb",
         pcb([&](control::PcbWriter& w) { w.SpindleSpeed(0), w.Feed(600), cuts(w); }), false, ""},
        {"spindle 0, speed set by the program", "s0.pcb",
         pcb([&](control::PcbWriter& w) { w.SpindleSpeed(0), w.Feed(600), cuts(w); }), true,
         damaged + "Le fichier %s fait usiner avec une vitesse de broche de 0 tr/min : l'enregistrement de type 6 à "
                   "l'octet 3." + still},
        {"a warm-up", "chauffe.pcb", pcb([](control::PcbWriter& w) {
             w.SpindleSpeed(12000), w.SpindleState(1), w.DwellSeconds(30), w.SpindleState(0);
         }),
         true, ""},
        {"a homing alone", "pom.pcb",
         pcb([](control::PcbWriter& w) { w.Homing(PcbPointRecord{}.Name(control::PcbZ).Name(control::PcbX)); }), false,
         ""},
        {"an output alone", "sortie.pcb", pcb([](control::PcbWriter& w) { w.MFunction(7); }), false, ""},
        {"an ISO warm-up", "chauffe.iso", text("S12000 M3\nG4 P30\nM5\nM30\n"), true, ""},
        {"an ISO S0.5, speed set by the operator", "s05.iso", text(isoS05), false, ""},
        {"an ISO S0.5, speed set by the program", "s05.iso", text(isoS05), true,
         damaged + "Le fichier %s fait usiner à la ligne 4 avec une vitesse de broche de 0 tr/min." + still},
        {"an ISO feed no controller sends at a cut", "f0.iso",
         text("G90\nG0 X0 Y0 Z5\nG1 Z-1 F0.00001\nG1 X20\nG0 Z5\nM30\n"), false,
         damaged + "Le fichier %s fait usiner à la ligne 3 à une vitesse d'avance inutilisable (1e-05 mm/min)." +
             slowest},
        {"random bytes, first record unknown", "hasard.pcb", RandomBytes(220, 5), false,
         unknown + "Le fichier %s contient un enregistrement de type inconnu (220) à l'octet 0."},
        {"random bytes, first record unknown, three zero bytes after it", "hasard.pcb", RandomBytes({220, 0, 0, 0}, 7),
         false, unknown + "Le fichier %s contient un enregistrement de type inconnu (220) à l'octet 0."},
    };
    Start();
    const std::string good = Write("bon.pcb", SamplePcb());
    for (const bool listing : {false, true}) {
        machine_.options.listing = listing;
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (listing ? " (listing on)" : ""));
            Profile().WriteInt("Preferences\\ParamTVK1", "RegulBroche", 0);
            if (Loaded().machiningFilePath != good)
                ASSERT_NO_FATAL_FAILURE(OpenThroughTheMenu(*app_, good));
            ASSERT_EQ(Loaded().machiningFilePath, good);
            const std::string title = app_->GetMainFrame()->GetWindowText();
            Profile().WriteInt("Preferences\\ParamTVK1", "RegulBroche", row.regulated ? 1 : 0);
            const std::string file = Write(row.name, row.bytes);
            const bool iso = std::string(row.name).find(".iso") != std::string::npos;
            ui::testing::Script script;
            script.OnFileDialog().Choose(file);
            // The conversion's report is not shown; the load's own boxes are read.
            script.OnAnyMessageBox([](const std::string&, unsigned type) {
                return (type & ui::MB_YESNO) == ui::MB_YESNO ? ui::IDNO : ui::IDOK;
            });
            ASSERT_TRUE(app_->GetMainFrame()->InvokeMenuItem(ID_FILE_OPEN_MACHINING));
            ASSERT_TRUE(script.Done()) << script.Report();
            std::vector<std::string> errors;
            for (const auto& m : script.Messages())
                if (m.text.rfind("Erreur", 0) == 0)
                    errors.push_back(m.text);
            if (row.refusal.empty()) {
                EXPECT_TRUE(errors.empty()) << script.Report();
                EXPECT_EQ(Loaded().machiningFilePath, iso ? DataFile("PiloteTempo.pcb") : file);
                EXPECT_NE(app_->GetMainFrame()->GetWindowText().find(file), std::string::npos);
                EXPECT_TRUE(Enabled(IDC_START_RUN));
                EXPECT_EQ(!ListingPath().empty() && fs::exists(ListingPath()), listing);
                continue;
            }
            EXPECT_EQ(errors.size(), 1u) << script.Report();
            if (errors.size() == 1u)
                EXPECT_EQ(errors[0], FormatFields(row.refusal, {file}));
            EXPECT_EQ(Loaded().machiningFilePath, good);
            EXPECT_EQ(app_->GetMainFrame()->GetWindowText(), title);
            EXPECT_TRUE(Enabled(IDC_START_RUN));
            EXPECT_EQ(Profile().GetString("PreferenceTVK1", "DernierFichier", ""), good);
            // The conversions that found the ISO line are gone with the load.
            EXPECT_FALSE(fs::exists(DataFile("LignesIso.nouveau")));
        }
    }
    Profile().WriteInt("Preferences\\ParamTVK1", "RegulBroche", 0);
}

// The listing "PcbTexte.txt" that the disk will not take: told once, naming it, and the program
// loads and may be run; no listing is offered for it (the last program's is gone). Once the
// disk takes it again, the next load writes it.
TEST_F(RastorLoad, AListingTheDiskRefusesIsToldAndTheLoadGoesOn)
{
    struct ListingRefused {
        ListingRefused() { platform::SetWriteGate(&Gate); }
        ~ListingRefused() { platform::SetWriteGate(nullptr); }
        static bool Gate(const std::string& path) { return path.find("PcbTexte") == std::string::npos; }
    };
    machine_.options.listing = true;
    Start();
    const std::string first = Write("premier.pcb", SamplePcb());
    ASSERT_NO_FATAL_FAILURE(Charge(first, kPlaceTool3));
    ASSERT_EQ(ListingPath(), DataFile("PcbTexte.txt"));
    Click(IDC_STOP_RUN);
    const struct {
        const char* what;
        bool commandLine;
    } rows[] = {{"\"&Charger\"", false}, {"the command line", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string file = Write("second.pcb", SamplePcb(false));
        ui::testing::Script script;
        script.OnAnyMessageBox([](const std::string&, unsigned) { return ui::IDOK; });
        {
            ListingRefused full;
            if (row.commandLine) {
                ASSERT_NO_FATAL_FAILURE(StartOn(file));
            } else {
                script.OnFileDialog().Choose(file);
                Click(IDC_LOAD);
            }
        }
        std::vector<std::string> told;
        for (const auto& m : script.Messages())
            if (m.text.find("PcbTexte") != std::string::npos)
                told.push_back(m.text);
        ASSERT_EQ(told.size(), 1u) << script.Report();
        EXPECT_EQ(told[0], "Erreur N° 223 : Problème d'écriture fichier.\nLe fichier texte " + DataFile("PcbTexte.txt") +
                               " n'a pas pu être écrit : le programme est chargé sans lui.");
        EXPECT_EQ(Loaded().machiningFilePath, file);
        EXPECT_TRUE(Enabled(IDC_START_RUN));
        EXPECT_TRUE(ListingPath().empty());
        EXPECT_FALSE(fs::exists(DataFile("PcbTexte.txt")));
        if (!row.commandLine)
            Click(IDC_STOP_RUN);
    }
    // The disk takes it again.
    const std::string third = Write("troisieme.pcb", SamplePcb());
    ASSERT_NO_FATAL_FAILURE(OpenThroughTheMenu(*app_, third));
    EXPECT_EQ(ListingPath(), DataFile("PcbTexte.txt"));
    EXPECT_NE(ReadAll(DataFile("PcbTexte.txt")).find("troisieme.pcb"), std::string::npos);
}

// A resume point of the program's own past its last block (block 999999 of a program of 4) is not
// offered: "Reprise dernier bloc" says why and that the program runs from its start; a point at
// its last block is offered. On the board (the settings) and the older controllers (the file).
TEST_F(RastorLoad, AResumePointBeyondTheProgramsEndIsNotOffered)
{
    fs::create_directories(fs::path(DataFile("")));
    const std::string file = Write("piece.pcb", SamplePcb());
    for (const bool board : {false, true}) {
        SCOPED_TRACE(board ? "board: the settings" : "older controllers: the file");
        ASSERT_NO_FATAL_FAILURE(StartAgainOn(board, board_, app_));
        ASSERT_NO_FATAL_FAILURE(OpenThroughTheMenu(*app_, file));
        ASSERT_EQ(Loaded().simLinkCount, 4);
        const struct {
            int block;
            std::string told;
        } rows[] = {
            {999999, "Le point de reprise enregistré (commande 999999) est au-delà de la fin du programme chargé, qui "
                     "compte 4 commandes : le fichier sera usiné depuis le début"},
            {5, "Le point de reprise enregistré (commande 5) est au-delà de la fin du programme chargé, qui compte 4 "
                "commandes : le fichier sera usiné depuis le début"},
            {4, "Le fichier sera usiné depuis la commande : 4"},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.block);
            ASSERT_EQ(WriteResumePoint(board, DataFile("DernierBloc"), row.block, ResumeText(row.block, 50, 40, -2),
                                       Loaded().programMark),
                      0);
            EXPECT_EQ(ResumeThroughTheMenu(*app_), row.told);
            EXPECT_EQ(Loaded().resumeBlock, row.block == 4 ? 4 : 0);
        }
    }
}

// The same file again keeps the resume point; another file, or another program under the same
// name, resets it to "0". Extensions are
// taken without regard to case, and the dialog offers the last file's kind first.
TEST_F(RastorLoad, ResumePointAndFilterFollowTheLastFile)
{
    Start();
    const std::string a = Write("A.Pcb", SamplePcb()), b = Write("b.pcb", SamplePcb());
    auto load = [&](const std::string& file) {
        ui::testing::Script script;
        script.OnFileDialog().Choose(file);
        script.OnMessageBox();
        Click(IDC_LOAD);
        EXPECT_TRUE(script.Done()) << script.Report();
        Click(IDC_STOP_RUN);
        return script.FileDialogs().at(0).filter;
    };
    const std::string iso =
        "Fichiers ISO (*.iso *.nc *.ngc *.tap *.gcode *.txt)|*.iso;*.nc;*.ngc;*.tap;*.gcode;*.txt";
    EXPECT_EQ(load(a), iso + "|Fichiers (*.pcb)|*.pcb||");
    std::ofstream(DataFile("DernierBloc"), std::ios::binary) << "12X1Y2Z3";
    Profile().WriteInt("PreferenceTVK1", "DernierBloc", 12);
    EXPECT_EQ(load(a), "Fichiers (*.pcb)|*.pcb|" + iso + "||");
    EXPECT_EQ(ReadAll(DataFile("DernierBloc")), "12X1Y2Z3");
    load(b);
    EXPECT_EQ(ReadAll(DataFile("DernierBloc")), "0");
    EXPECT_EQ(Profile().GetInt("PreferenceTVK1", "DernierBloc", -1), 0);
    // The same name written again with another program: the point counted the blocks of the one
    // before, and goes.
    load(b);
    std::ofstream(DataFile("DernierBloc"), std::ios::binary) << "12X1Y2Z3";
    Profile().WriteInt("PreferenceTVK1", "DernierBloc", 12);
    Write("b.pcb", SamplePcb(false));
    load(b);
    EXPECT_EQ(ReadAll(DataFile("DernierBloc")), "0");
    EXPECT_EQ(Profile().GetInt("PreferenceTVK1", "DernierBloc", -1), 0);
}

// The settings and the resume point file, as the atomic writes see them: counted, and cut at
// one of them. A cut either fails that write alone (a full disk, a folder turned read-only) or
// every write from it on (the program killed there: nothing after it reaches the disk).
struct WriteCut {
    static inline int count = 0;
    static inline int at = -1;
    static inline bool fromThereOn = false;
    static bool Gate(const std::string& path)
    {
        const std::string name = fs::path(path).filename().string();
        if (name != "Rastor.ini" && name != "DernierBloc")
            return true;
        const int n = count++;
        return fromThereOn ? n < at : n != at;
    }
    // Armed while it lives.
    WriteCut(int cutAt, bool kill)
    {
        count = 0;
        at = cutAt;
        fromThereOn = kill;
        platform::SetWriteGate(&Gate);
    }
    ~WriteCut() { platform::SetWriteGate(nullptr); }
};

// A program with a resume point at block 3, replaced by another one whose load loses some of
// its writes (each one failing, or the program killed between any two): on the older
// controllers (the file) and on the board (the settings), "Reprise dernier bloc" never offers
// the first program's point to the second one, neither right after that load nor once the
// program is started again and the second one loaded.
TEST_F(RastorLoad, ResumePointIsOfferedToItsOwnProgramOnlyWhateverOfTheLoadIsLost)
{
    fs::create_directories(fs::path(DataFile("")));
    const std::string first = Write("ancien.pcb", SamplePcb());
    const std::string second = Write("nouveau.pcb", SamplePcb(false));
    const std::string fromStart = "Le fichier sera usiné depuis le début";
    const std::string offered = "Le fichier sera usiné depuis la commande : 3";
    const auto start = [&](bool board) { StartAgainOn(board, board_, app_); };
    const auto load = [&](const std::string& file) {
        OpenThroughTheMenu(*app_, file);
        ASSERT_EQ(Loaded().machiningFilePath, file);
    };
    const auto resume = [&] { return ResumeThroughTheMenu(*app_); };
    // The first program stopped at block 3, its point recorded as the run records it.
    const auto firstWithItsPoint = [&](bool board) {
        ASSERT_NO_FATAL_FAILURE(load(first));
        ASSERT_EQ(WriteResumePoint(board, DataFile("DernierBloc"), 3, ResumeText(3, 130, 160, -2),
                                   Loaded().programMark),
                  0);
        ASSERT_EQ(resume(), offered);
    };

    for (const bool board : {false, true}) {
        SCOPED_TRACE(board ? "board: the settings" : "older controllers: the file");
        ASSERT_NO_FATAL_FAILURE(start(board));
        // How many writes of the settings and the file the replacing load makes.
        ASSERT_NO_FATAL_FAILURE(firstWithItsPoint(board));
        int writes = 0;
        {
            WriteCut counting(-1, false);
            ASSERT_NO_FATAL_FAILURE(load(second));
            writes = WriteCut::count;
        }
        ASSERT_GE(writes, 2);
        EXPECT_EQ(resume(), fromStart);
        for (const bool kill : {false, true}) {
            for (int cut = 0; cut < writes + (kill ? 1 : 0); ++cut) {
                SCOPED_TRACE((kill ? "killed before write " : "failed write ") + std::to_string(cut));
                ASSERT_NO_FATAL_FAILURE(start(board));
                ASSERT_NO_FATAL_FAILURE(firstWithItsPoint(board));
                {
                    WriteCut cutting(cut, kill);
                    ASSERT_NO_FATAL_FAILURE(load(second));
                }
                EXPECT_EQ(resume(), fromStart) << "on the load";
                EXPECT_EQ(Loaded().resumeBlock, 0);
                ASSERT_NO_FATAL_FAILURE(start(board));
                ASSERT_NO_FATAL_FAILURE(load(second));
                EXPECT_EQ(resume(), fromStart) << "on the next start";
                EXPECT_EQ(Loaded().resumeBlock, 0);
            }
        }
    }
}

// An ISO program refused, by the converter or once converted, leaves the report of the last
// good conversion as it was.
TEST_F(RastorLoad, RefusedIsoLoadLeavesTheLastConversionReport)
{
    Start();
    // The report is not shown ("Non").
    const auto load = [&](const std::string& file) { OpenThroughTheMenu(*app_, file, ui::IDNO); };
    ASSERT_NO_FATAL_FAILURE(load(WriteText("bon.iso", "G90\nG0 X0 Y0 Z5\nG1 Z-1 F600\nG1 X20\nG0 Z5\nM30\n")));
    ASSERT_EQ(Loaded().machiningFilePath, DataFile("PiloteTempo.pcb"));
    const std::string report = ReadAll(DataFile("ErrIso.dat"));
    ASSERT_NE(report.find("bon.iso"), std::string::npos) << report;
    const struct {
        const char* name;
        const char* program;
        int prepareError;
    } table[] = {
        {"refused by the converter", "G90\nG0 X0 Y0 Z5\nG53 G0 X5\nM30\n", 0},
        {"refused once converted", "G90\nG0 X0 Y0 Z5\nG1 Z-1 F600\nG1 X900\nG0 Z5\nM30\n", 290},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        machine_.prepareError = row.prepareError;
        ASSERT_NO_FATAL_FAILURE(load(WriteText(std::string(row.name) + ".iso", row.program)));
        machine_.prepareError = 0;
        EXPECT_EQ(Loaded().machiningFilePath, DataFile("PiloteTempo.pcb"));
        EXPECT_EQ(ReadAll(DataFile("ErrIso.dat")), report);
        EXPECT_FALSE(fs::exists(DataFile("ErrIso.nouveau")));
    }
}

// "Arret d'usinage" unloads; with a suspended run it ends the program on the machine and the
// run's thread first, even when the machine is not ready.
TEST_F(RastorLoad, ArretUnloadsAndEndsASuspendedRun)
{
    Start();
    std::string shown;
    ASSERT_NO_FATAL_FAILURE(ChargeOneBox(Write("p.pcb", SamplePcb()), shown));

    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    std::thread run([&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return stop; });
    });
    SetRunThreadEnder([&](int) {
        {
            std::lock_guard<std::mutex> lock(m);
            stop = true;
        }
        cv.notify_all();
        run.join();
        return true;
    });
    Loaded().running = true;
    machine_.ready = false;
    machine_.calls.clear();
    ui::testing::Script stopScript;
    stopScript.OnMessageBox().Expect(ErrorCodeText(204));
    Click(IDC_STOP_RUN);
    EXPECT_TRUE(stopScript.Done()) << stopScript.Report();
    EXPECT_FALSE(run.joinable());
    EXPECT_FALSE(Loaded().running);
    EXPECT_EQ(machine_.calls, std::vector<std::string>{"ready"});   // nothing more after the refusal
    EXPECT_TRUE(Loaded().machiningFilePath.empty());
    EXPECT_EQ(ToolSlots()[0].toolNumber, -1);
    EXPECT_EQ(Form().m_estimatedTime, "0");
    EXPECT_TRUE(Enabled(IDC_LOAD));
    EXPECT_FALSE(Enabled(IDC_STOP_RUN));
    EXPECT_EQ(app_->GetMainFrame()->GetWindowText(), View().m_titleKey);
    EXPECT_EQ(kit_.calls.back(), "clear");

    // Ready: the program ends on the machine and the thickness goes back to 0.
    SetRunThreadEnder(nullptr);
    ASSERT_NO_FATAL_FAILURE(ChargeOneBox(Write("p.pcb", SamplePcb()), shown));
    Loaded().running = true;
    machine_.ready = true;
    machine_.calls.clear();
    Click(IDC_STOP_RUN);
    EXPECT_EQ(machine_.calls, (std::vector<std::string>{"ready", "end", "thickness 0.00"}));
    EXPECT_TRUE(Loaded().boardPaused);
}

}  // namespace
}  // namespace rastor::testing

namespace rastor::testing {
namespace {

// Under a display (xcb): "&Charger" an ISO sample with the program's own kit, answer the
// prompts, keep a picture of the path and the estimated time, then "Arret d'usinage".
TEST_F(RastorLoad, ChargerIsoScreenshot)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "no display";
    SetKit(&ProgramKit());
    machine_.preparedSeconds = 3725;
    Start();
    // A screen-sized window, the drawing area laid out for it.
    Flags().firstLayoutPending = true;
    app_->GetMainFrame()->Widget()->resize(1200, 1000);
    for (int i = 0; i < 25; ++i) {
        ui::testing::ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string file = WriteText("poche.iso",
                                       "%\nG90\nT1 M6\nS15000 M3\nG0 X0 Y0 Z5\nG1 Z-2 F800\nG1 X80\nG1 Y50\n"
                                       "G1 X0\nG1 Y0\nG0 Z5\nG0 X20 Y15\nG1 Z-4\nG2 X60 Y15 I20 J0\nG3 X20 Y15 I-20 J0\n"
                                       "G0 Z5\nM30\n");
    ui::testing::Script script;
    script.OnFileDialog().Choose(file);
    script.OnMessageBox().Answer(ui::IDNO);   // the report of the arcs' centres, not read
    script.OnMessageBox();   // the spoil board
    script.OnMessageBox();   // what to mount
    Click(IDC_LOAD);
    ASSERT_TRUE(script.Done()) << script.Report();
    EXPECT_EQ(Form().m_estimatedTime, "1 usinage(s) d'une durée totale de 0 j 01 h 02 min 05 sec");
    for (int i = 0; i < 25; ++i) {
        ui::testing::ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const QPixmap shot = app_->GetMainFrame()->Widget()->grab();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(RASTOR_ARTEFACTS "/rastor-loaded.png", "PNG"));

    Click(IDC_STOP_RUN);
    EXPECT_TRUE(Loaded().machiningFilePath.empty());
    EXPECT_EQ(Form().m_estimatedTime, "0");
    EXPECT_TRUE(Enabled(IDC_LOAD));
    SetKit(&kit_);
}

// A file no reader may take is refused by "&Charger" with its reason, PCB or ISO alike, and
// nothing is loaded; so is a program that changes while it is read.
TEST_F(RastorLoad, HostileFilesAreRefusedWithTheirReason)
{
    Start();
    auto refused = [&](const std::string& file, const std::string& reason) {
        std::string text;
        ASSERT_NO_FATAL_FAILURE(ChargeOneBox(file, text));
        EXPECT_EQ(text.rfind("Impossible d'ouvrir le fichier " + file + "\n", 0), 0u) << text;
        EXPECT_NE(text.find(reason), std::string::npos) << text;
        EXPECT_TRUE(Loaded().machiningFilePath.empty());
        EXPECT_TRUE(Enabled(IDC_LOAD));
        EXPECT_EQ(CurrentWaitWindow(), nullptr);
    };
    const uint64_t twoGigabytes = uint64_t(2) << 30;
    for (const char* extension : {".pcb", ".iso"}) {
        fs::create_directories(dir_ / "files" / extension);
        for (const auto& file :
             zephan_test_support::MakeHostileFiles((dir_ / "files" / extension).string(), extension, twoGigabytes)) {
            SCOPED_TRACE(file.what + " " + extension);
            if (file.what == "missing" && std::string(extension) == ".iso")
                continue;   // the converter's own number says so
            refused(file.path, file.reason);
        }
    }
    // A program that changes while it is read, whichever step reads it first: the load's own
    // read, the speed optimiser, the ISO conversion. The program of an earlier load, converted
    // into "PiloteTempo.pcb", is not overwritten.
    const std::string iso = "%\nG90\nT2 M6\nS12000 M3\nG0 X0 Y0 Z5\nG1 Z-1 F600\nG1 X20\nG0 Z5\nM30\n";
    {
        ui::testing::Script script;
        script.OnFileDialog().Choose(WriteText("avant.iso", iso));
        script.OnMessageBox();
        script.OnMessageBox();
        Click(IDC_LOAD);
        ASSERT_TRUE(script.Done()) << script.Report();
        ASSERT_EQ(Loaded().machiningFilePath, DataFile("PiloteTempo.pcb"));
        Click(IDC_STOP_RUN);
    }
    const std::string earlier = ReadAll(DataFile("PiloteTempo.pcb"));
    ASSERT_FALSE(earlier.empty());
    const struct {
        const char* name;
        bool iso;
        bool optimise;
    } changing[] = {
        {"grandit.pcb", false, false},
        {"optimise.pcb", false, true},
        {"grandit.iso", true, false},
        {"optimise.iso", true, true},
    };
    for (const auto& c : changing) {
        SCOPED_TRACE(std::string("changed while read: ") + c.name);
        Profile().WriteInt("Preferences\\Optimiser", "NePasOptimiser", c.optimise ? 0 : 1);
        const std::string growing = c.iso ? WriteText(c.name, iso) : Write(c.name, SamplePcb());
        zephan_test_support::GrowsWhileRead grows(growing);
        refused(growing, "a changé pendant sa lecture");
        EXPECT_EQ(ReadAll(DataFile("PiloteTempo.pcb")), earlier);
    }
}

// At its start the program removes the temporaries that writes killed in an earlier run left in
// its data folder, whatever their age, but never one whose writer still runs; and what a load
// killed before its program was accepted left (its converted program and its listing), while
// the last accepted program stays.
TEST_F(RastorLoad, StartRemovesTemporariesOfEndedWritersOnly)
{
    const fs::path data = fs::path(DataFile(""));
    fs::create_directories(data);
    const std::string ended = zephan_test_support::TemporaryNameOf(zephan_test_support::EndedProcessId(), "DernierBloc");
    const std::string running = zephan_test_support::TemporaryNameOf(::getpid(), "DernierBloc");
    std::ofstream(data / ended) << "x";
    std::ofstream(data / running) << "x";
    const std::vector<uint8_t> program = SamplePcb();
    std::ofstream(data / "PiloteTempo.nouveau.pcb", std::ios::binary)
        .write(reinterpret_cast<const char*>(program.data()), std::streamsize(program.size() / 2));
    std::ofstream(data / "PcbTexte.nouveau.txt") << "x";
    std::ofstream(data / "PiloteTempo.pcb") << "x";
    Start();
    EXPECT_FALSE(fs::exists(data / ended));
    EXPECT_TRUE(fs::exists(data / running));
    EXPECT_FALSE(fs::exists(data / "PiloteTempo.nouveau.pcb"));
    EXPECT_FALSE(fs::exists(data / "PcbTexte.nouveau.txt"));
    EXPECT_TRUE(fs::exists(data / "PiloteTempo.pcb"));
}

// "Charger" proposes the last file under its own name: the same name in lower case would be
// another file here.
TEST_F(RastorLoad, ChargerProposesTheLastFileInItsOwnCase)
{
    Start();
    const std::string file = Write("PIECE.PCB", SamplePcb());
    ASSERT_NO_FATAL_FAILURE(Charge(file, kPlaceTool3));
    {
        ui::testing::Script quiet;
        Click(IDC_STOP_RUN);   // unloaded: "Charger" is there again
        EXPECT_TRUE(quiet.Done()) << quiet.Report();
    }
    ui::testing::Script script;
    script.OnFileDialog().Cancel();
    Click(IDC_LOAD);
    EXPECT_TRUE(script.Done()) << script.Report();
    ASSERT_EQ(script.FileDialogs().size(), 1u);
    EXPECT_EQ(script.FileDialogs()[0].folder, std::filesystem::path(file).parent_path().string());
    EXPECT_EQ(script.FileDialogs()[0].fileName, "PIECE.PCB");
}

}  // namespace
}  // namespace rastor::testing
