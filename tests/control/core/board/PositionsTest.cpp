// Positions, part origins, stock thickness, inputs with the power input, outputs and the
// spindle on the emulated board.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "MachineFixture.h"
#include "tests/platform/profile/WriteCut.h"

namespace boardtest {
namespace {

TEST_F(MachineTest, CountersBecomeMachineAndPartCoordinates) {
    SetCounters(100, 200, 3200);
    BoardState().validatedOrigin[0] = 320;   // 1 mm
    BoardState().newOrigin[1] = 640;         // 2 mm
    float x = 0, xv = 0, xn = 0, y = 0, yv = 0, yn = 0, z = 0;
    ASSERT_EQ(BoardGetPosition(&x, &xv, &xn, &y, &yv, &yn, &z, nullptr, nullptr), 0);
    EXPECT_FLOAT_EQ(x, 100 / kSpm);
    EXPECT_FLOAT_EQ(xv, 100 / kSpm - 1);
    EXPECT_FLOAT_EQ(xn, 100 / kSpm);
    EXPECT_FLOAT_EQ(y, (210 * kSpm - 200) / kSpm);
    EXPECT_FLOAT_EQ(yn, (210 * kSpm - 200) / kSpm - 2);
    EXPECT_FLOAT_EQ(z, 90.0f);
    // One axis reads the same through its own counter command.
    float zOnly = 0;
    ASSERT_EQ(ReadBoardPositions(2, &zOnly, nullptr, nullptr), 0);
    EXPECT_FLOAT_EQ(zOnly, 90.0f);
    EXPECT_EQ(emu.Commands(), (Strings{"RCP", "RZCP"}));
}

TEST_F(MachineTest, WithoutBoardCountersReadZero) {
    BoardState().connected = false;
    float x = -1, y = -1, z = -1;
    ASSERT_EQ(BoardGetPosition(&x, nullptr, nullptr, &y, nullptr, nullptr, &z, nullptr, nullptr), 0);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 210.0f);
    EXPECT_EQ(z, 100.0f);
    ASSERT_EQ(BoardSetPartOriginHere(2), 0);
    EXPECT_EQ(BoardState().newOrigin[2], 100 * kSpm);
    EXPECT_TRUE(emu.Commands().empty());
}

TEST_F(MachineTest, ShortCounterReplyIsShownAndStoresNothing) {
    BoardState().newOrigin[0] = 5;
    emu.SetReply("RXCP", "RXCP");
    float mm = -1;
    EXPECT_EQ(ReadBoardPositions(0, &mm, nullptr, nullptr), BoardErrBadReply);
    EXPECT_EQ(mm, -1);
    EXPECT_EQ(BoardSetPartOriginHere(0), BoardErrBadReply);
    EXPECT_EQ(BoardState().newOrigin[0], 5);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Erreur N° 284 : Réponse incorrecte de la CN.\r\n"
                           "La commande « RXCP » a reçu « RXCP » au lieu de la valeur attendue.");
    // A dropped reply is a failed exchange too.
    emu.SetReply("RXCP", "");
    emu.SetSilent("RXCP", true);
    EXPECT_NE(BoardSetPartOriginHere(0), 0);
    EXPECT_EQ(BoardState().newOrigin[0], 5);
}

TEST_F(MachineTest, TaughtOriginCountsOnlyOnceValidated) {
    SetCounters(3200, 6400, 9600);
    for (int a = 0; a < 3; ++a) ASSERT_EQ(BoardSetPartOriginHere(a), 0);
    float v = -1, n = -1;
    ASSERT_EQ(BoardGetPartOrigin(1, &v), 0);
    ASSERT_EQ(BoardGetNewPartOrigin(1, &n), 0);
    EXPECT_EQ(v, 0.0f);
    EXPECT_FLOAT_EQ(n, 190.0f);
    ASSERT_EQ(BoardValidatePartOrigin(false), 0);
    EXPECT_EQ(BoardState().validatedOrigin[1], 0.0f);
    EXPECT_FALSE(Settings().HasValue(kSectionParam, "OriginePieceAxe1"));
    ASSERT_EQ(BoardValidatePartOrigin(true), 0);
    ASSERT_EQ(BoardGetPartOrigin(1, &v), 0);
    EXPECT_FLOAT_EQ(v, 190.0f);
    EXPECT_EQ(Settings().GetString(kSectionParam, "OriginePieceAxe0", ""), "3200.000000");
    EXPECT_EQ(Settings().GetString(kSectionParam, "OriginePieceAxe2", ""), "22400.000000");
}

TEST_F(MachineTest, StockThicknessShiftsZOriginsByTheDifference) {
    BoardState().validatedOrigin[2] = BoardState().newOrigin[2] = 1000;
    struct Step { float thickness; float origin; };
    const Step steps[] = {{2.0f, 1000 + 640}, {2.0f, 1000 + 640}, {0.5f, 1000 + 160}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.thickness);
        ASSERT_EQ(BoardSetStockThickness(s.thickness), 0);
        EXPECT_FLOAT_EQ(BoardState().validatedOrigin[2], s.origin);
        EXPECT_FLOAT_EQ(BoardState().newOrigin[2], s.origin);
        float t = 0;
        ASSERT_EQ(BoardGetStockThickness(&t), 0);
        EXPECT_FLOAT_EQ(t, s.thickness);
        EXPECT_FLOAT_EQ(std::stof(Settings().GetString(kSectionParam, "OriginePieceAxe2", "")), s.origin);
    }
}

// Each write of the part origin on a full disk (the origin validated, the stock thickness at a
// load or at the first start): the box names the settings file and what was not stored, the
// settings keep the former origin and thickness together, this session goes on with the new
// ones, and the next write that goes through stores them all. After a start (what was held is
// gone) the former origin and thickness are found together.
TEST_F(MachineTest, AnOriginTheSettingsDoNotTakeIsToldHeldAndStoredWhole) {
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* told;
        float origin[3];
        float thickness;
    };
    const Case cases[] = {
        {"Valider l'origine", [] { ASSERT_EQ(BoardValidatePartOrigin(true), 0); },
         "L'origine pièce validée n'y est pas enregistrée", {3200, 6400, 9600}, 1.0f},
        {"stock thickness", [] { ASSERT_EQ(BoardSetStockThickness(3.0f), 0); },
         "L'épaisseur du brut et l'origine pièce qu'elle décale n'y sont pas enregistrées", {100, 200, 300 + 640}, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Settings().Write(platform::Profile::Batch()
                                         .String(kSectionParam, "OriginePieceAxe0", "100.000000")
                                         .String(kSectionParam, "OriginePieceAxe1", "200.000000")
                                         .String(kSectionParam, "OriginePieceAxe2", "300.000000")
                                         .String(kSectionParam, "Epais_Correct", "1.000000")));
        const float former[3] = {100, 200, 300};
        for (int a = 0; a < 3; ++a) BoardState().validatedOrigin[a] = BoardState().newOrigin[a] = former[a];
        BoardState().newOrigin[0] = 3200, BoardState().newOrigin[1] = 6400, BoardState().newOrigin[2] = 9600;
        if (std::string(c.name) != "Valider l'origine")
            for (int a = 0; a < 3; ++a) BoardState().newOrigin[a] = former[a];
        messages.clear();
        {
            zephan_test_support::SettingsWriteCut full(0);
            c.change();
            EXPECT_TRUE(full.Cut());
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].rfind("Erreur N°321 : Problème d'écriture sur le fichier " + Settings().FilePath() + ".", 0), 0u)
            << messages[0];
        EXPECT_NE(messages[0].find(c.told), std::string::npos) << messages[0];
        // Nothing stored: the former origin and thickness, together.
        EXPECT_EQ(Settings().GetString(kSectionParam, "OriginePieceAxe0", ""), "100.000000");
        EXPECT_EQ(Settings().GetString(kSectionParam, "OriginePieceAxe2", ""), "300.000000");
        EXPECT_EQ(Settings().GetString(kSectionParam, "Epais_Correct", ""), "1.000000");
        // This session uses what it was given.
        float t = 0, v = 0;
        ASSERT_EQ(BoardGetStockThickness(&t), 0);
        EXPECT_FLOAT_EQ(t, c.thickness);
        for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(BoardState().validatedOrigin[a], c.origin[a]) << a;
        // The same thickness again, the disk free: the held origin is stored whole with it.
        ASSERT_EQ(BoardSetStockThickness(c.thickness), 0);
        EXPECT_FALSE(BoardValuesHeld());
        for (int a = 0; a < 3; ++a) {
            ASSERT_EQ(BoardGetPartOrigin(a, &v), 0);
            EXPECT_FLOAT_EQ(std::stof(Settings().GetString(kSectionParam, ("OriginePieceAxe" + std::to_string(a)).c_str(), "")),
                            c.origin[a]) << a;
        }
        EXPECT_FLOAT_EQ(std::stof(Settings().GetString(kSectionParam, "Epais_Correct", "")), c.thickness);
        EXPECT_EQ(messages.size(), 1u);
    }
}

// The stock thickness and the Z origin it shifts (at a load, or set back to 0 at the first start)
// killed after any number of settings writes: the next start finds the former pair or the new
// one, never a thickness beside an origin of the other (which would shift the part by their
// difference and refuse the next program's travel).
TEST_F(MachineTest, ThicknessAndOriginKilledAfterAnyWriteStayAPair) {
    using Pair = std::pair<std::string, std::string>;
    const Pair former{"2.000000", "1640.000000"}, fresh{"0.000000", "1000.000000"};
    bool cut = true;
    for (int allowed = 0; cut && allowed < 10; ++allowed) {
        SCOPED_TRACE(allowed);
        ASSERT_TRUE(Settings().Write(platform::Profile::Batch()
                                         .String(kSectionParam, "Epais_Correct", former.first)
                                         .String(kSectionParam, "OriginePieceAxe2", former.second)));
        BoardState().validatedOrigin[2] = BoardState().newOrigin[2] = 1640;
        {
            zephan_test_support::SettingsWriteCut writes(allowed);
            ASSERT_EQ(BoardSetStockThickness(0), 0);
            cut = writes.Cut();
        }
        DropHeldBoardValues();   // killed there: only what was stored remains
        const Pair left{Settings().GetString(kSectionParam, "Epais_Correct", ""),
                        Settings().GetString(kSectionParam, "OriginePieceAxe2", "")};
        EXPECT_TRUE(left == (cut ? former : fresh)) << left.first << " " << left.second;
    }
    EXPECT_FALSE(cut);
}

// Reserved outputs are skipped silently; a number the board does not have is refused, with
// nothing sent, never taken for done.
TEST_F(MachineTest, ReservedOutputsAreRefusedSilently) {
    struct Case { int output; bool on; const char* sent; int result; };
    const Case cases[] = {{0, true, nullptr, 0},   {7, true, nullptr, 0},  {8, true, nullptr, 0},
                          {16, true, "SHI16", 0},  {1, false, "SLO1", 0},  {25, true, "SHI25", 0},
                          {31, true, "SHI31", 0},  {32, true, nullptr, control::NcErrBadNumber},
                          {40, false, nullptr, control::NcErrBadNumber}, {-1, true, nullptr, control::NcErrBadNumber}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        emu.ClearCommands();
        EXPECT_EQ(BoardSetOutput(c.output, c.on), c.result);
        EXPECT_EQ(emu.Commands(), c.sent ? Strings{c.sent} : Strings{});
        if (c.sent) { EXPECT_EQ(emu.Machine().outputs[c.output], c.on); }
    }
}

TEST_F(MachineTest, InputsReadTheirWordsBits) {
    emu.EditMachine([](devices::BoardMachine& m) {
        m.inputs = (1 << 3) | (1 << 13);
        m.systemWord = 48;
    });
    struct Case { int input; bool set; const char* command; };
    const Case cases[] = {{3, true, "REI"}, {2, false, "REI"}, {13, true, "RUI"}, {8, false, "RUI"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        emu.ClearCommands();
        int32_t v = -1;
        ASSERT_EQ(BoardReadInput(c.input, &v), 0);
        EXPECT_EQ(v != 0, c.set);
        EXPECT_EQ(emu.Commands(), Strings{c.command});
    }
    int32_t sys = 0, user = 0;
    ASSERT_EQ(BoardReadInputs(&sys, &user), 0);
    EXPECT_EQ(sys, 48);
    EXPECT_EQ(user, 1 << 5);
    emu.SetReply("RUI", "RUI");
    EXPECT_EQ(BoardReadInputs(&sys, &user), BoardErrBadReply);
    EXPECT_EQ(messages.back(), "Erreur N° 284 : Réponse incorrecte de la CN.\r\n"
                               "La commande « RUI » a reçu « RUI » au lieu de la valeur attendue.");
    emu.SetReply("RUI", "\x01");
    EXPECT_EQ(BoardReadInputs(&sys, &user), BoardErrBadReply);
    EXPECT_EQ(messages.back(), "Erreur N° 284 : Réponse incorrecte de la CN.\r\n"
                               "La commande « RUI » a reçu une réponse vide au lieu de la valeur attendue.");
}

TEST_F(MachineTest, PowerLossSwitchesBrushlessDrivesOffAndRestartsThemOnce) {
    BoardState().brushless = true;
    emu.EditMachine([](devices::BoardMachine& m) { m.inputs = 2 << 8; });
    int32_t v = 0;
    // Input 8 shares the word but is not the power input.
    ASSERT_EQ(BoardReadInput(8, &v), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(emu.Commands(), Strings{"RUI"});
    emu.ClearCommands();
    ASSERT_EQ(BoardReadInput(9, &v), 0);
    EXPECT_NE(v, 0);
    bool lost = false;
    ASSERT_EQ(BoardCheckPowerInput(&lost), 0);
    EXPECT_TRUE(lost);
    EXPECT_EQ(emu.Commands(), (Strings{"RUI", "SLO16", "RUI", "SLO16"}));
    EXPECT_TRUE(BoardPowerCut());
    emu.EditMachine([](devices::BoardMachine& m) { m.inputs = 0; });
    emu.ClearCommands();
    ASSERT_EQ(BoardCheckPowerInput(&lost), 0);
    ASSERT_EQ(BoardCheckPowerInput(&lost), 0);
    EXPECT_FALSE(lost);
    EXPECT_EQ(emu.Commands(), (Strings{"RUI", "K", "SMO0", "SMO1", "RUI"}));
    EXPECT_TRUE(emu.Machine().motorsOn);
    // While streaming the power input is not asked.
    emu.ClearCommands();
    BoardState().streamingActive = true;
    lost = true;
    ASSERT_EQ(BoardCheckPowerInput(&lost), 0);
    EXPECT_FALSE(lost);
    EXPECT_TRUE(emu.Commands().empty());
    BoardState().streamingActive = false;
}

TEST_F(MachineTest, PowerLossWithoutBrushlessDrivesAsksForAHoming) {
    emu.EditMachine([](devices::BoardMachine& m) { m.inputs = 2 << 8; });
    bool lost = false;
    ASSERT_EQ(BoardCheckPowerInput(&lost), 0);
    EXPECT_TRUE(lost);
    EXPECT_TRUE(HomingNeeded());
    EXPECT_EQ(emu.Commands(), Strings{"RUI"});
    // A failed restart after the power came back is reported.
    BoardState().brushless = true;
    ASSERT_EQ(BoardCheckPowerInput(&lost), 0);
    emu.EditMachine([](devices::BoardMachine& m) { m.inputs = 0; });
    emu.SetReply("SMO1", "Error");
    EXPECT_EQ(BoardCheckPowerInput(&lost), BoardErrRefused);
}

TEST_F(MachineTest, ToolSensorAndHomingFlags) {
    bool b = false;
    Settings().WriteInt(kSectionParam, "Capteur", 1);
    ASSERT_EQ(BoardHasToolSensor(&b), 0);
    EXPECT_TRUE(b);
    BoardState().travel[2] = 0;
    ASSERT_EQ(BoardHasToolSensor(&b), 0);
    EXPECT_FALSE(b);
    ASSERT_EQ(BoardIsHomingNeeded(&b), 0);
    EXPECT_FALSE(b);
    MarkHomingNeeded();
    ASSERT_EQ(BoardIsHomingNeeded(&b), 0);
    EXPECT_TRUE(b);
}

TEST_F(MachineTest, SpindleSpeedScalesToTheAnalogOutput) {
    struct Case { int vmin, vmax; unsigned rpm; int result; int sent; };
    const Case cases[] = {
        {0, 25500, 25500, 0, 255}, {0, 25500, 12750, 0, 127}, {0, 25500, 30000, 0, 255},
        {5000, 25500, 1000, 0, 0}, {5000, 25500, 15250, 0, 127},
        // No range: an error, nothing sent.
        {8000, 8000, 8000, control::NcErrConfigParameter, -1}, {9000, 8000, 8500, control::NcErrConfigParameter, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.vmin << ".." << c.vmax << " " << c.rpm);
        Settings().WriteInt(kSectionMachine, "VitMinBroche", c.vmin);
        Settings().WriteInt(kSectionMachine, "VitMaxBroche", c.vmax);
        emu.ClearCommands();
        emu.EditMachine([](devices::BoardMachine& m) { m.analogOutput = -1; });
        EXPECT_EQ(BoardSetSpindleSpeed(c.rpm), c.result);
        EXPECT_EQ(emu.Machine().analogOutput, c.sent);
        if (c.sent < 0) { EXPECT_TRUE(emu.Commands().empty()); }
    }
    // The connection's hook reaches the same operation.
    Settings().WriteInt(kSectionMachine, "VitMinBroche", 0);
    Settings().WriteInt(kSectionMachine, "VitMaxBroche", 25500);
    ASSERT_EQ(BoardLayers().setSpindleSpeed(2000), 0);
    EXPECT_EQ(emu.Machine().analogOutput, static_cast<int>(2000.0 / 25500.0 * 255));
    ASSERT_EQ(BoardSetSpindleRelay(true), 0);
    EXPECT_TRUE(emu.Machine().outputs[1]);
    ASSERT_EQ(BoardSetSpindleRelay(false), 0);
    EXPECT_FALSE(emu.Machine().outputs[1]);
}

}  // namespace
}  // namespace boardtest
