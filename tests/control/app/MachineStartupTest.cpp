// Which machine the start-up settles on, through hooks that stand for the board and the user;
// and the model choice's keys and installation.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <deque>
#include <atomic>
#include <sys/wait.h>
#include <unistd.h>
#include "platform/base/FileAccess.h"

#include "RastorTestSupport.h"
#include "control/app/MachineStartup.h"
#include "control/app/ModelChoice.h"
#include "platform/ui/Commands.h"
#include "tests/platform/profile/WriteCut.h"

namespace rastor {
namespace {

struct FakeMachine : StartupHooks {
    int bindResult = 0, bindStep = 9;
    int connectResult = 0, reportedModel = 0;
    bool linkOpened = true, boardAnswers = true;
    int heldPort = 0;                   // a port of the search that another program held
    int portNotStored = 0;              // the port the board was found on, its write refused
    std::deque<int> answers;            // buttons, in order
    int notDetectedExit = 0;
    int verifyChoiceWrites = -1;        // ModeleInstalle written by the verify-mode choice
    platform::Profile* profile = nullptr;

    std::vector<std::string> calls;
    std::vector<std::string> texts;     // asked and waited texts
    int bound = 0;

    int BindBoardDll(int* step) override
    {
        calls.push_back("bind");
        *step = bindStep;
        if (bindResult == 0)
            ++bound;
        return bindResult;
    }
    void UnbindBoardDll() override
    {
        calls.push_back("unbind");
        --bound;
    }
    int ConnectBoard(int* model, bool* opened, bool* answers_) override
    {
        calls.push_back("connect");
        *model = reportedModel;
        *opened = linkOpened;
        *answers_ = boardAnswers;
        return connectResult;
    }
    int PortHeldElsewhere() override { return heldPort; }
    int FoundPortNotStored() override { return portNotStored; }
    int RunModelChoice(bool verify) override
    {
        calls.push_back(verify ? "choice-verify" : "choice-not-detected");
        if (verify && verifyChoiceWrites >= 0)
            profile->WriteInt("Preferences\\Machine", "ModeleInstalle", verifyChoiceWrites);
        return verify ? 0 : notDetectedExit;
    }
    int Ask(const std::string& text, const std::string&, unsigned) override
    {
        texts.push_back(text);
        if (answers.empty())
            return ui::IDOK;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
    void ShowErrorCode(int n) override { calls.push_back("error " + std::to_string(n)); }
    void ShowWait(const std::string& text) override { texts.push_back(text); }
};

class MachineStart : public testing::RastorFixture {
protected:
    void SetUp() override
    {
        RastorFixture::SetUp();
        machine.profile = profile_.get();
    }
    MachineStartupResult Start() { return StartMachine(*profile_, machine, DataDir()); }
    int Installed() const { return profile_->GetInt("Preferences\\Machine", "ModeleInstalle", -9); }
    FakeMachine machine;
};

TEST_F(MachineStart, NewerBoardAnswers)
{
    machine.reportedModel = 9;
    const MachineStartupResult r = Start();
    EXPECT_FALSE(r.abandoned);
    EXPECT_TRUE(r.boardConnected);
    EXPECT_TRUE(r.newerBoardModel);
    EXPECT_FALSE(r.noMachine);
    EXPECT_EQ(r.title, "Rastor(QVA2_7)");
    EXPECT_EQ(machine.texts.back(), "Le programme a détecté une QVA2 type 7");
    EXPECT_EQ(Installed(), 9);
    EXPECT_EQ(machine.bound, 1);
}

// A stop the last exit could not confirm, left for the next start: told first, before the
// machine is searched for, and once only (the next start says nothing of it), on every road of
// the start (a board found, none found and the operator going on without one).
TEST_F(MachineStart, StopNotConfirmedAtTheLastExitIsToldFirstAndOnce)
{
    const std::string notice = "Rastor a été fermé sans que l'arrêt de la machine soit confirmé (des axes se "
                               "déplaçaient à la fermeture) : elle a pu rester en mouvement.";
    for (bool boardFound : {true, false}) {
        SCOPED_TRACE(boardFound ? "carte trouvée" : "aucun port ouvert");
        machine = FakeMachine{};
        machine.profile = profile_.get();
        machine.reportedModel = 9;
        machine.linkOpened = boardFound;
        machine.answers = {ui::IDOK, ui::IDNO};
        ASSERT_TRUE(profile_->WriteString("Settings", "ArretSortieNonConfirme", notice));
        Start();
        ASSERT_FALSE(machine.texts.empty());
        EXPECT_EQ(machine.texts.front(), notice);
        EXPECT_EQ(std::count(machine.texts.begin(), machine.texts.end(), notice), 1);
        EXPECT_TRUE(machine.calls.empty() || machine.calls.front() == "bind");
        machine.texts.clear();
        Start();
        EXPECT_EQ(std::count(machine.texts.begin(), machine.texts.end(), notice), 0);
    }
}

TEST_F(MachineStart, BoardModelOutsideTheTableKeepsTheTitle)
{
    machine.reportedModel = 31;
    const MachineStartupResult r = Start();
    EXPECT_TRUE(r.boardConnected);
    EXPECT_EQ(r.title, "");
    EXPECT_EQ(machine.texts.back(), "");
}

TEST_F(MachineStart, NotDetectedChoiceExitCodes)
{
    struct Case {
        int exitCode;
        bool abandoned, noMachine;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {6, true, false, {"bind", "connect", "unbind", "choice-not-detected"}},
        {2, false, true, {"bind", "connect", "unbind", "choice-not-detected"}},
        // "autre machine": no model, then the full choice.
        {7, false, false, {"bind", "connect", "unbind", "choice-not-detected", "choice-verify"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exitCode);
        profile_->DeleteValue("Preferences\\Machine", "ModeleInstalle");
        machine = FakeMachine{};
        machine.profile = profile_.get();
        machine.boardAnswers = false;
        machine.notDetectedExit = c.exitCode;
        const MachineStartupResult r = Start();
        EXPECT_EQ(r.abandoned, c.abandoned);
        EXPECT_EQ(r.noMachine, c.noMachine);
        EXPECT_FALSE(r.boardConnected);
        EXPECT_EQ(machine.calls, c.calls);
        EXPECT_EQ(machine.bound, 0);
        // An abandoned start writes nothing.
        EXPECT_EQ(Installed(), c.abandoned ? -9 : 0);
    }
}

TEST_F(MachineStart, NoPortQuestionOuiQuitsNonAndAnnulerWorkWithoutMachine)
{
    for (int answer : {ui::IDYES, ui::IDNO, ui::IDCANCEL}) {
        SCOPED_TRACE(answer);
        profile_->DeleteValue("Preferences\\Machine", "ModeleInstalle");
        machine = FakeMachine{};
        machine.linkOpened = false;
        machine.answers = {answer};
        const MachineStartupResult r = Start();
        EXPECT_EQ(r.abandoned, answer == ui::IDYES);
        EXPECT_EQ(r.noMachine, answer != ui::IDYES);
        EXPECT_EQ(machine.bound, 0);
        ASSERT_GE(machine.texts.size(), 2u);
        EXPECT_EQ(machine.texts[1].rfind("Aucun port série n'a pu être ouvert.", 0), 0u);
        if (answer != ui::IDYES)
            EXPECT_EQ(r.title, "Rastor(Aucune machine)");
    }
}

// A port held by another program is told first, whatever else the search met (no port opened,
// or one that opened with no board behind it), and nothing is asked about the machine; a board
// that answered on another port is simply used.
// A port another program holds is told, before any question, when no other port opened: it is
// then where the board would be. A port that opened without a board beside it (a board switched
// off there) gives the model choice instead, and a board that answers elsewhere is taken.
TEST_F(MachineStart, PortHeldElsewhereIsToldBeforeAnyQuestion)
{
    const struct {
        const char* name;
        bool opened, answers;
        bool heldTold;
        std::vector<std::string> choices;
    } cases[] = {
        {"no port opened", false, false, true, {}},
        {"a port without board", true, false, false, {"choice-not-detected", "choice-verify"}},
        {"board on another port", true, true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        profile_->DeleteValue("Preferences\\Machine", "ModeleInstalle");
        machine = FakeMachine{};
        machine.profile = profile_.get();
        machine.heldPort = 2;
        machine.linkOpened = c.opened;
        machine.boardAnswers = c.answers;
        machine.reportedModel = 3;
        machine.notDetectedExit = 7;   // "autre machine"
        machine.answers = {ui::IDYES, ui::IDYES};   // what a question would get: quit
        const MachineStartupResult r = Start();
        EXPECT_FALSE(r.abandoned);
        EXPECT_EQ(machine.bound, c.answers ? 1 : 0);
        EXPECT_EQ(r.noMachine, c.heldTold);
        std::vector<std::string> choices;
        for (const std::string& call : machine.calls)
            if (call.rfind("choice", 0) == 0)
                choices.push_back(call);
        EXPECT_EQ(choices, c.choices);
        const auto held = std::find_if(machine.texts.begin(), machine.texts.end(), [](const std::string& t) {
            return t.rfind("Erreur N° 306", 0) == 0 && t.find("Le port COM2") != std::string::npos;
        });
        EXPECT_EQ(held != machine.texts.end(), c.heldTold);
        EXPECT_EQ(machine.answers.size(), c.heldTold ? 1u : 2u);   // only the held port's box, answered OK
    }
}

TEST_F(MachineStart, ConnectionErrorIsShownThenQuestion601)
{
    machine.connectResult = 304;
    machine.answers = {ui::IDNO};
    const MachineStartupResult r = Start();
    EXPECT_TRUE(r.noMachine);
    EXPECT_FALSE(r.boardConnected);
    EXPECT_NE(std::find(machine.calls.begin(), machine.calls.end(), "error 304"), machine.calls.end());
    EXPECT_EQ(machine.texts.back().rfind("La machine a été reconnue", 0), 0u);
}

// The model the start settled on, met by a settings file that cannot be written (a full disk):
// a change is told naming the file and the model, and the start goes on with it; a model that
// did not change writes nothing and tells nothing.
TEST_F(MachineStart, InstalledModelNotStoredIsTold)
{
    const struct {
        const char* what;
        bool boardAnswers;
        int reportedModel, installed;
        bool told;
    } cases[] = {
        {"another board model", true, 9, 9, true},
        {"the stored board model", true, 3, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(profile_->WriteInt("Preferences\\Machine", "ModeleInstalle", 3));
        machine = FakeMachine{};
        machine.profile = profile_.get();
        machine.boardAnswers = c.boardAnswers;
        machine.reportedModel = c.reportedModel;
        MachineStartupResult r;
        {
            zephan_test_support::SettingsWriteCut full(0);
            r = Start();
        }
        EXPECT_FALSE(r.abandoned);
        EXPECT_EQ(r.installedModel, c.installed);
        EXPECT_EQ(Installed(), 3);
        const std::string told = "Erreur N°321 : Problème d'écriture sur le fichier " + profile_->FilePath() +
                                 ".\nLe modèle de machine installé (" + std::to_string(c.installed) +
                                 ") n'y est pas enregistré";
        const bool shown = std::any_of(machine.texts.begin(), machine.texts.end(),
                                       [&](const std::string& t) { return t.rfind(told, 0) == 0; });
        EXPECT_EQ(shown, c.told);
    }
}

TEST_F(MachineStart, LibraryMissingOrIncompleteAbandons)
{
    for (int step : {0, 5}) {
        machine = FakeMachine{};
        machine.bindResult = -1;
        machine.bindStep = step;
        const MachineStartupResult r = Start();
        EXPECT_TRUE(r.abandoned);
        EXPECT_EQ(machine.texts.back(),
                  step == 0 ? "Le fichier TVK1COM.dll n'a pas pu se télécharger."
                            : "La fonction n°5 de la ddl TVK1COM ne s'est pas chargée correctement.");
        EXPECT_EQ(Installed(), -9);
    }
}

TEST_F(MachineStart, OlderControllerModelNeverLoadsTheLibrary)
{
    profile_->WriteInt("Preferences\\Machine", "ModeleInstalle", 1);
    WriteFile("ostravel.cfg", "1\r\nPILOTE=ZT400_B1.cfg\r\n");
    const MachineStartupResult r = Start();
    EXPECT_TRUE(machine.calls.empty());
    EXPECT_FALSE(r.newerBoardModel);
    EXPECT_EQ(r.title, "Rastor(ZT400_B1)");

    WriteFile("ostravel.cfg", "PILOTE=LONGERNAME.cfg");
    EXPECT_EQ(Start().title, "Rastor(Modèle non reconnu)");
}

TEST_F(MachineStart, VerifyEachStartForgetsModelAndPortUnlessAbandoned)
{
    profile_->WriteInt("Preferences\\Machine", "VerifMod", 1);
    profile_->WriteInt("Preferences\\Machine", "ModeleInstalle", 1);
    profile_->WriteInt("Preferences\\Com", "PortCom", 3);
    machine.boardAnswers = false;
    machine.notDetectedExit = 6;
    EXPECT_TRUE(Start().abandoned);
    EXPECT_EQ(profile_->GetInt("Preferences\\Com", "PortCom", -1), 3);
    EXPECT_EQ(Installed(), 1);

    machine = FakeMachine{};
    machine.profile = profile_.get();
    machine.boardAnswers = false;
    machine.notDetectedExit = 7;
    machine.verifyChoiceWrites = 1;
    const MachineStartupResult r = Start();
    EXPECT_FALSE(r.abandoned);
    EXPECT_EQ(profile_->GetInt("Preferences\\Com", "PortCom", -1), 0);
    EXPECT_EQ(r.installedModel, 1);
    EXPECT_EQ(machine.calls.back(), "choice-verify");
}

// A start that verifies the model searches every port: the stored port is set back first, and an
// abandoned start puts it back. Either write refused is told once, naming the settings file.
TEST_F(MachineStart, PortNotSetBackOrNotPutBackIsTold)
{
    const std::string fileNotWritten =
        "Erreur N°321 : Problème d'écriture sur le fichier " + profile_->FilePath() + ".\n";
    const std::string notSetBack = fileNotWritten +
        "Le port série n'y est pas remis à zéro : ce démarrage ne cherche la machine que sur le port "
        "enregistré (COM3).";
    const std::string notPutBack = fileNotWritten +
        "Le port série d'avant ce démarrage n'y est pas remis : le prochain démarrage cherchera la "
        "machine à partir du port qui y est enregistré.";
    const struct {
        const char* what;
        int allowed;       // settings writes that go through
        bool abandoned;    // "Sortir" in the model choice
        const std::string* told;
        int portAfter;
    } cases[] = {
        {"set back refused", 0, false, &notSetBack, 3},
        {"set back refused, then abandoned", 0, true, &notSetBack, 3},
        {"put back refused", 1, true, &notPutBack, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(profile_->WriteInt("Preferences\\Machine", "VerifMod", 1));
        ASSERT_TRUE(profile_->WriteInt("Preferences\\Com", "PortCom", 3));
        machine = FakeMachine{};
        machine.profile = profile_.get();
        machine.boardAnswers = false;
        machine.notDetectedExit = c.abandoned ? 6 : 2;
        MachineStartupResult r;
        {
            zephan_test_support::SettingsWriteCut cut(c.allowed);
            r = Start();
        }
        EXPECT_EQ(r.abandoned, c.abandoned);
        EXPECT_EQ(std::count(machine.texts.begin(), machine.texts.end(), *c.told), 1);
        const std::string& other = c.told == &notSetBack ? notPutBack : notSetBack;
        EXPECT_EQ(std::count(machine.texts.begin(), machine.texts.end(), other), 0);
        EXPECT_EQ(profile_->GetInt("Preferences\\Com", "PortCom", -1), c.portAfter);
    }
}

// The board found on a port the settings did not take: the start goes on with the board, and
// the refused write is told once, naming the settings file and the port.
TEST_F(MachineStart, FoundPortNotStoredIsToldAndTheBoardIsTaken)
{
    const std::string told = "Erreur N°321 : Problème d'écriture sur le fichier " + profile_->FilePath() +
                             ".\nLe port série où la machine a été trouvée (COM2) n'y est pas enregistré : la machine "
                             "est pilotée sur ce port, et le prochain démarrage la cherchera de nouveau.";
    for (const int notStored : {0, 2}) {
        SCOPED_TRACE(notStored);
        machine = FakeMachine{};
        machine.profile = profile_.get();
        machine.reportedModel = 3;
        machine.portNotStored = notStored;
        const MachineStartupResult r = Start();
        EXPECT_TRUE(r.boardConnected);
        EXPECT_EQ(std::count(machine.texts.begin(), machine.texts.end(), told), notStored != 0 ? 1 : 0);
    }
}

class ModelChoiceTest : public testing::RastorFixture {};

TEST(ModelChoiceKeys, FamiliesTypesAndZones)
{
    EXPECT_EQ(FamilyOfKey("QVA2_2").family, 2);
    EXPECT_EQ(FamilyOfKey("QVA2_2").type, 1);
    EXPECT_STREQ(FamilyPicture(FamilyOfKey("QVA2_2").family), "RES/QVA2-1.jpg");
    EXPECT_EQ(FamilyOfKey("MZV400").family, 5);
    EXPECT_EQ(FamilyOfKey("Aucune").family, 0);
    EXPECT_EQ(FamilyOfKey("qva2_2").family, 0);

    EXPECT_EQ(FamilyAtStripPoint(6, 30), 0);   // limits are outside
    EXPECT_EQ(FamilyAtStripPoint(7, 30), 1);
    EXPECT_EQ(FamilyAtStripPoint(300, 30), 4);
    EXPECT_EQ(FamilyAtStripPoint(300, 70), 0);
    EXPECT_EQ(FamilyAtStripPoint(80, 30), 0);

    std::string key = "previous";
    EXPECT_FALSE(KeyOfChoice(3, 2, false, key));   // "Type 3,4" with Sorbel: message 613
    EXPECT_EQ(key, "previous");
    EXPECT_TRUE(KeyOfChoice(1, 5, false, key));
    EXPECT_EQ(key, "previous");
    EXPECT_TRUE(KeyOfChoice(5, 0, false, key));
    EXPECT_EQ(key, "MZV");
    EXPECT_TRUE(AsksForConfiguration(5, key));
    EXPECT_TRUE(KeyOfChoice(5, 0, true, key));
    EXPECT_EQ(key, "MZV400");
    EXPECT_FALSE(AsksForConfiguration(5, key));
    EXPECT_FALSE(AsksForConfiguration(2, "QVA2_1"));
}

TEST_F(ModelChoiceTest, InstallCopiesTheModelConfiguration)
{
    WriteFile("Ostravel.cfg", "old");
    WriteFile("MZV/ostravel.cfg", "PILOTE=MZV.cfg");
    EXPECT_TRUE(ApplyModelChoice(*profile_, DataDir(), "MZV", true));
    EXPECT_EQ(ReadFile("Ostravel.cfg"), "PILOTE=MZV.cfg");
    EXPECT_EQ(profile_->GetInt("Preferences\\Machine", "ModeleInstalle", -1), 1);
    EXPECT_EQ(profile_->GetInt("Preferences\\Machine", "VerifMod", -1), 1);
}

TEST_F(ModelChoiceTest, FailedInstallKeepsTheOldFileWhole)
{
    WriteFile("Ostravel.cfg", "old");
    profile_->WriteInt("Preferences\\Machine", "ModeleInstalle", 1);
    for (const char* key : {"QVM", "../x", ""}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(ApplyModelChoice(*profile_, DataDir(), key, false));
        EXPECT_EQ(ReadFile("Ostravel.cfg"), "old");
        EXPECT_EQ(profile_->GetInt("Preferences\\Machine", "ModeleInstalle", -1), 0);
    }
}

// The choice refused by the settings file: failure, told apart from a failed installation, and
// the stored model, its verification and the main configuration as they were (no copy left
// beside it either).
TEST_F(ModelChoiceTest, ChoiceNotStoredFails)
{
    WriteFile("MZV/ostravel.cfg", "PILOTE=MZV.cfg");
    WriteFile("Ostravel.cfg", "old");
    for (const char* key : {"MZV", "Aucune"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(profile_->WriteInt("Preferences\\Machine", "ModeleInstalle", 0));
        ASSERT_TRUE(profile_->WriteInt("Preferences\\Machine", "VerifMod", 1));
        bool stored = true;
        {
            zephan_test_support::SettingsWriteCut full(0);
            EXPECT_FALSE(ApplyModelChoice(*profile_, DataDir(), key, false, &stored));
        }
        EXPECT_FALSE(stored);
        EXPECT_EQ(profile_->GetInt("Preferences\\Machine", "ModeleInstalle", -1), 0);
        EXPECT_EQ(profile_->GetInt("Preferences\\Machine", "VerifMod", -1), 1);
        EXPECT_EQ(ReadFile("Ostravel.cfg"), "old");
        size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(DataDir()))
            files += e.is_regular_file();
        EXPECT_EQ(files, 1u) << "only Ostravel.cfg beside the model folders";
    }
    bool stored = false;
    EXPECT_FALSE(ApplyModelChoice(*profile_, DataDir(), "QVM", false, &stored));   // not installed
    EXPECT_TRUE(stored);
}

// The choice's writes (the settings, the rename of the model's configuration over the main one,
// the settings again), each killed just before it and each refused: the stored model is never
// "installed" over a configuration other than the chosen one, so the next start either runs
// the chosen configuration or asks for the model; a refusal is told as not stored or not
// installed.
namespace {
std::atomic<int> g_gateAt{-1};
std::atomic<int> g_gateSeen{0};
std::atomic<bool> g_gateKills{false};
bool CountingGate(const std::string&)
{
    if (g_gateSeen.fetch_add(1) != g_gateAt.load())
        return true;
    if (g_gateKills.load())
        ::_exit(9);
    return false;
}
}  // namespace

TEST_F(ModelChoiceTest, KillOrRefusalAtEachWriteLeavesModelAndConfigurationMatching)
{
    WriteFile("QVM/ostravel.cfg", "PILOTE=QVM.cfg");
    const char section[] = "Preferences\\Machine";
    // Write `at` (counted from 0) is where the choice stops; 3 lets every write through.
    struct Row {
        int at;
        int installed;               // "ModeleInstalle" found afterwards
        const char* configuration;   // the main configuration found afterwards
        bool stored;                 // a refusal there: the choice told as not stored
    };
    const Row rows[] = {
        {0, 1, "PILOTE=MZV.cfg", false},   // nothing changed: the former model, whole
        {1, 0, "PILOTE=MZV.cfg", true},    // the former configuration, no model installed: asked
        {2, 0, "PILOTE=QVM.cfg", false},   // the chosen configuration not stored as installed: asked
        {3, 1, "PILOTE=QVM.cfg", true},
    };
    for (const bool kill : {true, false})
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(kill ? "killed at write " : "refused at write ") + std::to_string(row.at));
            // A former model installed, not verified at each start.
            WriteFile("Ostravel.cfg", "PILOTE=MZV.cfg");
            ASSERT_TRUE(profile_->Write(platform::Profile::Batch().Int(section, "ModeleInstalle", 1).Int(section, "VerifMod", 0)));
            g_gateAt = row.at;
            g_gateSeen = 0;
            g_gateKills = kill;
            bool stored = false, applied = false;
            platform::SetWriteGate(&CountingGate);
            if (kill) {
                const pid_t child = ::fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    ApplyModelChoice(*profile_, DataDir(), "QVM", false);
                    ::_exit(0);
                }
                int status = 0;
                ::waitpid(child, &status, 0);
                EXPECT_EQ(WEXITSTATUS(status), row.at == 3 ? 0 : 9);
            } else {
                applied = ApplyModelChoice(*profile_, DataDir(), "QVM", false, &stored);
            }
            platform::SetWriteGate(nullptr);
            platform::Profile next("Rastor");
            EXPECT_EQ(next.GetInt(section, "ModeleInstalle", -1), row.installed);
            EXPECT_EQ(ReadFile("Ostravel.cfg"), row.configuration);
            if (!kill) {
                EXPECT_EQ(stored, row.stored);
                EXPECT_EQ(applied, row.at == 3);
            }
            // The next start, no board answering: a model installed is taken, else the choice
            // is asked for.
            FakeMachine machine;
            machine.profile = &next;
            machine.boardAnswers = false;
            machine.notDetectedExit = 7;
            StartMachine(next, machine, DataDir());
            EXPECT_EQ(std::count(machine.calls.begin(), machine.calls.end(), "choice-verify"), row.installed == 1 ? 0 : 1);
        }
}

TEST_F(ModelChoiceTest, NoneWritesVerifyFlagToo)
{
    profile_->WriteInt("Preferences\\Machine", "VerifMod", 1);
    EXPECT_TRUE(ApplyModelChoice(*profile_, DataDir(), "Aucune", false));
    EXPECT_EQ(profile_->GetInt("Preferences\\Machine", "VerifMod", -1), 0);
    EXPECT_EQ(profile_->GetInt("Preferences\\Machine", "ModeleInstalle", -1), 0);
}

}  // namespace
}  // namespace rastor
