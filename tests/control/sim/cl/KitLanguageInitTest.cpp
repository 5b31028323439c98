// The language half of the kit's start on the shipped kit data below the base folder: both
// contexts with the machine, its G and M tables, the tool library and the kit's variables, the
// macros; a broken control file is shown and the kit starts on the defaults.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitControlFile.h"
#include "control/sim/cl/KitExpression.h"
#include "control/sim/cl/KitInput.h"
#include "control/sim/cl/KitInterpreter.h"
#include "control/sim/cl/KitLanguageInit.h"
#include "control/sim/cl/KitMacro.h"
#include "control/sim/cl/KitMachine.h"
#include "control/sim/cl/KitTools.h"
#include "tests/control/sim/cl/KitFixture.h"

namespace control::sim::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMachinePath = "Simulation\\Ostrel.dat";

class LanguageInitTest : public KitFixture {
protected:
    void SetUp() override {
        KitFixture::SetUp();
        root_ = fs::temp_directory_path() / ("kit-start-" + std::to_string(::getpid()));
        fs::create_directories(root_);
        fs::copy(fs::path(ZEPHAN_TEST_DATA_DIR).parent_path().parent_path() / "resources" / "Rastor", root_,
                 fs::copy_options::recursive);
        savedBase_ = KitBaseFolder();
        KitSetBaseFolder(root_.string());
        ASSERT_NE(SiteCreateForKit(kMachinePath), nullptr);
    }
    void TearDown() override {
        InputReset();
        for (KitStatement& s : KitStatementStack) StatementClear(s);
        for (std::int32_t c = 0; c < kKitContexts; ++c) KitLoadedToolsClear(c);
        KitReleaseAll();
        ControlFileResetTables();
        KitMajorCount = 0;
        KitSetBaseFolder(savedBase_);
        fs::remove_all(root_);
        KitFixture::TearDown();
    }
    fs::path ControlFile() const { return root_ / "Simulation" / "Ostrel.dat" / "control"; }
    static bool Known(std::int32_t context, const char* name) {
        KitVarContext = context;
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s", name);
        return VarLookup(buffer, nullptr, nullptr) >= 0;
    }

    fs::path root_;
    std::string savedBase_;
};

TEST_F(LanguageInitTest, ShippedDataStartsBothContextsWithTheMillItsTablesAndTheMacro) {
    // A second macro that declares a variable, for the names both contexts must know.
    std::ofstream(root_ / "macro" / "FEDRAT") << "VITESSE=1\nFEDRAT\n";
    ASSERT_EQ(KitLanguageInit(kMachinePath), 0);
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    for (std::int32_t c = 0; c < kKitContexts; ++c) {
        const ETAT& e = KitEtats[c];
        ASSERT_EQ(e.axisCount, 6) << c;
        ASSERT_EQ(e.headCount, 1) << c;
        // Tool on Z on Y on X on the bed.
        std::int32_t element = e.heads[0].element;
        EXPECT_EQ(e.axes[element].kind, kAxeTool);
        for (std::int32_t coordinate = 2; coordinate >= 0; --coordinate) {
            element = e.axes[element].parent;
            EXPECT_EQ(e.axes[element].coordinate, coordinate) << c;
        }
        EXPECT_EQ(e.axes[e.axes[element].parent].kind, kAxeBed) << c;
        ASSERT_EQ(e.tableCount, 1) << c;
        EXPECT_EQ(e.chainCount, 0) << c;
        EXPECT_GT(KitToolTables[c].tools.count, 0) << c;
        for (const char* name : {"FICHIER.num", "FICHIER.niveau", "FICHIER.nom", "FICHIER.format", "ARG0", "ARG1.val",
                                 "VITESSE"})
            EXPECT_TRUE(Known(c, name)) << c << " " << name;
    }
    KitVarContext = 0;
    EXPECT_EQ(KitPost.g[90].code, 90);
    EXPECT_EQ(KitPost.g[17].code, 17);
    EXPECT_EQ(KitPost.m[8].code, 8);
    KitCurrentFileSlot = 1;
    EXPECT_EQ(ExprEvaluate("FICHIER.num"), 1.0f);
    KitCurrentFileSlot = 0;

    // The shipped coolant macro, run the way the interpreter meets COOLNT/ON.
    MAJOR* coolant = GrammarFindMajorByWord("COOLNT");
    ASSERT_NE(coolant->macro, nullptr);
    KitStatement& call = KitStatementStack[6];
    AptParseStatement(call, "COOLNT/ON");
    ASSERT_EQ(StatementHasMacro(&call), coolant->macro);
    ASSERT_EQ(InputPush(kInputMacro, nullptr, coolant, &call), 1);
    KitStatement& message = StatementFetch();
    EXPECT_STREQ(message.major->word, "PPRINT");
    EXPECT_STREQ(message.name, "ARROSAGE");
    // The rest of the macro switches the coolant on as the call asked.
    ClRunLevel(1);
    EXPECT_EQ(ExprEvaluate("COOLNT.on"), 1.0f);
    EXPECT_EQ(KitInputLevel, 0);
}

TEST_F(LanguageInitTest, BrokenControlFileIsShownAndBothContextsStartOnDefaults) {
    std::int32_t lines = 0;
    {
        std::ifstream in(ControlFile());
        for (std::string line; std::getline(in, line);) ++lines;
    }
    std::ofstream(ControlFile(), std::ios::app) << "code=99,Q\n";
    EXPECT_NE(KitLanguageInit(kMachinePath), 0);
    // Each context reads the file and refuses it.
    ASSERT_EQ(boxes.size(), 2u);
    const std::string expected =
        " ERREUR de decodage : il manque des valeurs 2 CODE (ligne " + std::to_string(lines + 1) + ")";
    EXPECT_EQ(boxes[0], expected);
    EXPECT_EQ(boxes[1], expected);
    for (std::int32_t c = 0; c < kKitContexts; ++c) {
        const ETAT& e = KitEtats[c];
        EXPECT_EQ(e.axisCount, 0) << c;
        EXPECT_EQ(e.headCount, 0) << c;
        EXPECT_EQ(e.machine, kMachineMill) << c;
        EXPECT_TRUE(Known(c, "FICHIER.nom")) << c;
    }
    EXPECT_EQ(KitPost.g[90].code, -1);
    // The rest of the language starts all the same.
    EXPECT_NE(GrammarFindMajorByWord("COOLNT")->macro, nullptr);
}

TEST_F(LanguageInitTest, WithoutAMachinePathNoControlFileIsRead) {
    std::ofstream(ControlFile(), std::ios::app) << "code=99,Q\n";
    EXPECT_EQ(KitLanguageInit(nullptr), 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(KitEtats[0].axisCount, 0);
    EXPECT_EQ(KitEtats[1].axisCount, 0);
    EXPECT_NE(GrammarFindMajorByWord("COOLNT")->macro, nullptr);
}

}  // namespace
}  // namespace control::sim::testing
