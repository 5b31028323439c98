// Rastor's first start on the newer board (an empty settings file, the board on its emulator)
// with one of its settings writes refused, as on a full disk: each refusal is told naming the
// settings file and what it lacks, what was not stored is never taken for stored, and the next
// start with room comes up on the board as a first start does.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "control/app/Globals.h"
#include "control/app/Helpers.h"
#include "control/app/RastorUi.h"
#include "control/app/SimulationKit.h"
#include "control/core/BoardLibrary.h"
#include "control/core/BoardState.h"
#include "devices/BoardEmulator.h"
#include "platform/base/FileAccess.h"
#include "platform/profile/Profile.h"
#include "platform/serial/PortNames.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Testing.h"
#include "tests/control/app/ProgramTestEnvironment.h"
#include "tests/control/app/ShippedMachineRun.h"

namespace fs = std::filesystem;

namespace rastor {
namespace {

// The settings writes of this process, counted from 0; those in `refused` fail as on a full disk
// (nothing written). Other files are written as usual.
struct RefusedSettingsWrites {
    static inline std::atomic<int> seen{0};
    static inline std::set<int> refused;
    static bool Gate(const std::string& path)
    {
        if (path.size() < 4 || path.compare(path.size() - 4, 4, ".ini") != 0)
            return true;
        return refused.count(seen.fetch_add(1)) == 0;
    }
    explicit RefusedSettingsWrites(std::set<int> writes)
    {
        seen = 0;
        refused = std::move(writes);
        platform::SetWriteGate(&Gate);
    }
    ~RefusedSettingsWrites() { platform::SetWriteGate(nullptr); }
};

struct QuietKit : SimulationKit {};

class BoardFirstStartWrites : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testing::EnterPrivateProgramFolder("rastor-fsw");
        SetKit(&kit_);
        SetStartupHooks(nullptr);   // the program's own: board library and message boxes
        board_.SetMoveTimeMs(5);
        ASSERT_TRUE(board_.Start());
    }
    void TearDown() override
    {
        Close();
        SetKit(nullptr);
        fs::remove_all(dir_);
    }
    // A settings file that holds only where the ports lead: the board on COM1, COM2 and COM3
    // nowhere.
    void FreshSettings()
    {
        Close();
        fs::remove_all(dir_ / "profile");
        profile_.WriteString(platform::serial::kPortsSection, "COM1", board_.DevicePath());
        for (int n = 2; n <= 3; ++n)
            profile_.WriteString(platform::serial::kPortsSection, "COM" + std::to_string(n),
                                 (dir_ / ("no-port-" + std::to_string(n))).string());
    }
    // Rastor started as a new process starts it; every box answered as a user reads it ("Non"
    // to the question whether to quit, OK elsewhere) and its text kept in `told`.
    bool Start(std::vector<std::string>& told)
    {
        testing::ResetStartFlags();
        testing::ResetSharedDriverState();
        control::board::BoardTiming().sleepScale = 0.01;
        control::board::BoardTiming().commandTimeout = 2.0;
        ui::testing::Script boxes;
        boxes.OnAnyMessageBox([&told](const std::string& text, unsigned type) {
            told.push_back(text);
            return (type & 0xF) == ui::MB_YESNO ? ui::IDNO : ui::IDOK;
        });
        app_ = std::make_unique<CModulePilotageApp>();
        app_->SetArguments({"Rastor"});
        const bool started = app_->InitInstance();
        ui::testing::ProcessEvents();
        return started;
    }
    void Close()
    {
        if (app_ != nullptr)
            testing::StopRastorOnTheBoard(app_);
    }
    std::string Written(const char* section, const char* entry) const
    {
        const platform::Profile fresh("Rastor");
        if (!fresh.HasValue(section, entry))
            return "(none)";
        const std::string text = fresh.GetString(section, entry, "\x01");
        return text != "\x01" ? text : std::to_string(fresh.GetInt(section, entry, 0));
    }

    fs::path dir_;
    platform::Profile profile_{"Rastor"};
    QuietKit kit_;
    devices::BoardEmulator board_;
    std::unique_ptr<CModulePilotageApp> app_;
};

constexpr char kParam[] = "Preferences\\ParamTVK1";
constexpr char kMachine[] = "Preferences\\Machine";

TEST_F(BoardFirstStartWrites, EachWriteRefusedIsToldNeverTakenAndTheNextStartIsRight)
{
    // The writes of a first start that goes through: the port the board answered on, the
    // detected model's values (with the model and the settings' version), the homing to make.
    FreshSettings();
    std::vector<std::string> told;
    int model = 0;
    {
        RefusedSettingsWrites none({});
        ASSERT_TRUE(Start(told));
        EXPECT_TRUE(told.empty()) << ::testing::PrintToString(told);
        EXPECT_EQ(RefusedSettingsWrites::seen.load(), 3) << "a first-start write the table below does not cover";
        ASSERT_TRUE(Flags().boardConnected);
        model = profile_.GetInt(kMachine, "ModeleInstalle", 0);
        ASSERT_GE(model, 2);
    }
    const std::string file = "Erreur N°321 : Problème d'écriture sur le fichier " + profile_.FilePath() + ".\n";
    enum Check { PortNotTaken, ModelNotTaken, HomingStillNeeded, InstalledModelNotTaken, VersionNotTaken };
    const struct {
        const char* what;
        std::set<int> refused;   // counted as above; a refusal can bring writes of its own
        std::vector<std::string> told;   // the start of each box, in order
        bool connected;
        Check check;
    } cases[] = {
        {"the port the board answered on", {0},
         {file + "Le port série où la machine a été trouvée (COM1) n'y est pas enregistré"}, true, PortNotTaken},
        {"the detected model's values", {1},
         {file + "Les valeurs du modèle de machine détecté n'y sont pas enregistrées",
          "La machine a été reconnue cependant"},
         false, ModelNotTaken},
        {"the homing to make", {2},
         {file + "La prise d'origine machine à refaire n'y est pas enregistrée"}, true, HomingStillNeeded},
        // The model's values not stored, the start goes on without the machine and writes what
        // that start writes: the homing to make, the installed model, the settings' version.
        {"the homing to make, without the machine", {1, 2},
         {file + "La prise d'origine machine à refaire n'y est pas enregistrée",
          file + "Les valeurs du modèle de machine détecté n'y sont pas enregistrées",
          "La machine a été reconnue cependant"},
         false, HomingStillNeeded},
        {"the installed model, without the machine", {1, 3},
         {file + "Les valeurs du modèle de machine détecté n'y sont pas enregistrées",
          "La machine a été reconnue cependant", file + "Le modèle de machine installé (0) n'y est pas enregistré"},
         false, InstalledModelNotTaken},
        {"the reductions converted to the settings' version", {1, 4},
         {file + "Les valeurs du modèle de machine détecté n'y sont pas enregistrées",
          "La machine a été reconnue cependant",
          file + "Les réductions converties au nouveau format n'y sont pas enregistrées"},
         false, VersionNotTaken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FreshSettings();
        told.clear();
        {
            RefusedSettingsWrites refused(c.refused);
            ASSERT_TRUE(Start(told));
            ASSERT_GT(RefusedSettingsWrites::seen.load(), *c.refused.rbegin()) << "the refused write never came";
        }
        EXPECT_EQ(told.size(), c.told.size()) << ::testing::PrintToString(told);
        for (size_t i = 0; i < std::min(told.size(), c.told.size()); ++i)
            EXPECT_EQ(told[i].rfind(c.told[i], 0), 0u) << told[i];
        EXPECT_EQ(Flags().boardConnected.load(), c.connected);
        EXPECT_EQ(Flags().noMachine.load(), !c.connected);
        switch (c.check) {
        case PortNotTaken:
            EXPECT_EQ(Written("Preferences\\Com", "PortCom"), "(none)");
            break;
        case ModelNotTaken:
            // Not driven with values the settings do not hold.
            EXPECT_EQ(Written(kParam, "Vmax"), "(none)");
            EXPECT_EQ(Written(kParam, "ReducNanoX"), "1000000");   // the conversion's, of no reduction
            break;
        case HomingStillNeeded:
            // However the need was stored, this session asks for a homing before any motion.
            EXPECT_TRUE(control::board::BoardHomingNeeded(0));
            break;
        case InstalledModelNotTaken:
            EXPECT_EQ(Written(kMachine, "ModeleInstalle"), "(none)");
            break;
        case VersionNotTaken:
            EXPECT_EQ(Written("Settings", "Version"), "(none)");
            EXPECT_EQ(Written(kParam, "ReducNanoX"), "(none)");
            break;
        }

        // The next start, with room: the board found, its model's values stored, a homing asked.
        Close();
        told.clear();
        ASSERT_TRUE(Start(told));
        EXPECT_TRUE(told.empty()) << ::testing::PrintToString(told);
        EXPECT_TRUE(Flags().boardConnected);
        EXPECT_EQ(profile_.GetInt(kMachine, "ModeleInstalle", 0), model);
        EXPECT_EQ(profile_.GetInt("Preferences\\Com", "PortCom", 0), 1);
        EXPECT_EQ(Written("Settings", "Version"), "Nano");
        EXPECT_NE(Written(kParam, "Vmax"), "(none)");
        EXPECT_TRUE(control::board::BoardHomingNeeded(0));
        EXPECT_FALSE(control::board::BoardValuesHeld());
    }
}

}  // namespace
}  // namespace rastor
