// Auxiliary-function programs, point-record decoding and arc centres: the parts of execution
// that need no controller.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "control/core/Kirv_Pilot/AuxPrograms.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/PcbExecutor.h"
#include "control/core/PcbFile.h"

using namespace control::pilot;

namespace {

// A folder that lives as long as the object. The process id separates test programs, and the
// counter separates objects within one program.
class TempDir {
public:
    TempDir() {
        dir_ = std::filesystem::temp_directory_path() / ("kexec-aux-" + std::to_string(getpid()) + "-" +
                                                         std::to_string(counter_++));
        std::filesystem::create_directories(dir_);
    }
    ~TempDir() {
        // The error code form keeps a failed removal from throwing out of a destructor, which
        // would end the process.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Write(const std::string& name, const std::string& text) const {
        const std::string p = (dir_ / name).string();
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
    static inline int counter_ = 0;
};

// A file that cannot be opened gives an empty string and no error, so a caller that compares two
// reads should first check the size, as the compiled-file test does.
std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Copies the bytes because operands follow one-byte opcodes and so fall on unaligned offsets such
// as 9. The caller must keep offset + 4 within the code area.
float FloatAt(const AuxFunctionTable& t, int offset) {
    float f = 0;
    std::memcpy(&f, &t.code[offset], 4);
    return f;
}

// The function table and the machine state are shared by the whole process, so the fixture resets
// both before a test and clears the table again afterwards.
class AuxTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetNcMachineState();
        ClearAuxFunctionTable(AuxTable());
    }
    void TearDown() override { ClearAuxFunctionTable(AuxTable()); }
    // Compiles into the in-memory table.
    int Compile(const std::string& src) {
        // Compiles into a local table and installs it only on success, so a failed compilation
        // leaves the shared table as it was. The end-of-source line is added here, which is why
        // the sources in the tests stop at FIN.
        AuxFunctionTable t;
        const int rc = CompileAuxText(src + "\r\nFINSOURCE\r\n", t);
        if (rc == 0) AuxTable() = t;
        return rc;
    }
};

// Function n sits in entry n + 50, so the table spans -50 to 49, and entry 51 in later tests is
// function 1. A number outside the table, such as 60, reads as flag 0.
TEST_F(AuxTest, ClearedTableMarksFunctionsZeroToFortyNineEnclosing) {
    const AuxFunctionTable& t = AuxTable();
    EXPECT_EQ(t.entries[0].enclosing, 0);    // -50
    EXPECT_EQ(t.entries[49].enclosing, 0);   // -1
    EXPECT_EQ(t.entries[50].enclosing, -1);  // 0
    EXPECT_EQ(t.entries[99].enclosing, -1);  // 49
    EXPECT_EQ(AuxFunctionFlag(60), 0);
    EXPECT_EQ(EncodeAuxFunctionTable(t).size(), kAuxTableSize);
}

TEST_F(AuxTest, OutputStatementCompilesToOpcodeWidthCountAndConstantPairs) {
    ASSERT_EQ(Compile("FCTACTIV 3\r\nS8 2=255\r\nFIN"), 0);
    const AuxFunctionTable& t = AuxTable();
    // Program starts are counted from one: 1 means code[0].
    EXPECT_EQ(t.entries[53].activation, 1);
    // Opcode, width 8 and pair count take 3 bytes, the output number and its value 5 each (a tag
    // and a 4-byte float), and the end opcode 1, which makes 14.
    ASSERT_EQ(t.codeLength, 1 + 1 + 1 + 5 + 5 + 1);
    EXPECT_EQ(t.code[0], AuxOutputs);
    EXPECT_EQ(t.code[1], 8);
    EXPECT_EQ(t.code[2], 1);
    EXPECT_EQ(t.code[3], AuxConst);
    EXPECT_FLOAT_EQ(FloatAt(t, 4), 2.0f);
    EXPECT_EQ(t.code[8], AuxConst);
    EXPECT_FLOAT_EQ(FloatAt(t, 9), 255.0f);
    EXPECT_EQ(t.code[13], AuxEnd);
}

// The backslash drops the rest of its line and takes the operand from the next, so V gets 800.
// Inside quotes, colons and semicolons are plain text. The deactivation holds nothing but FIN and
// still counts as defined.
TEST_F(AuxTest, StatementsSplitOnColonsSkipCommentsAndJoinContinuations) {
    ASSERT_EQ(Compile("; installer's notes\r\nFCTACTIV 5 ENGLOBANTE ; spindle air\r\n"
                      "P VitBroche 12000 : V \\ ignored to the end\r\n 800\r\n"
                      "M \"a:b;c\"\r\nFIN\r\nFCTDESACTIV 5\r\nFIN"),
              0);
    const AuxFunctionTable& t = AuxTable();
    EXPECT_EQ(AuxFunctionFlag(5), -1);
    EXPECT_TRUE(AuxProgramDefined(5, true));
    EXPECT_TRUE(AuxProgramDefined(5, false));
    // The offsets follow from the sizes: opcode, variable number and 5-byte operand fill 0 to 6,
    // the feed opcode and its operand 7 to 12, and the message starts at 13 with its length before
    // its text.
    EXPECT_EQ(t.code[0], AuxSetVar);
    EXPECT_EQ(t.code[1], 2);
    EXPECT_EQ(t.code[7], AuxFeed);
    EXPECT_FLOAT_EQ(FloatAt(t, 9), 800.0f);
    EXPECT_EQ(t.code[13], AuxMessage);
    EXPECT_EQ(t.code[14], 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&t.code[15]), 5), "a:b;c");
}

TEST_F(AuxTest, CompileErrors) {
    struct Case {
        const char* source;
        int error;
    } cases[] = {
        {"FCTACTIV 1\r\nD 3\r\nFIN", 232},              // not implemented
        {"FCTACTIV 1\r\nM message\r\nFIN", 407},        // no quotes
        {"FCTACTIV 60\r\nFIN", 409},                    // outside the table
        {"FCTACTIV -51\r\nFIN", 409},
        {"PROGRAMME 1", 403},                           // unknown section word
        {"FCTACTIV 1\r\nQ 3\r\nFIN", 403},              // unknown instruction
        {"FCTACTIV 1\r\nP Vitesse 3\r\nFIN", 403},      // unknown variable
        {"FCTACTIV 1\r\nT X 3\r\nFIN", 232},            // unknown operand word
        {"FCTACTIV 1\r\nS 2 3\r\nFIN", 402},            // pair without '='
        {"FCTACTIV 1\r\nT 1\r\n", 403},                 // the source ends inside a program
        {"FCTDESACTIV 2 ENGLOBANTE\r\nFIN", 402},       // only activations enclose
    };
    for (const Case& c : cases) {
        // A fresh table for each case, so that what one failed compilation left behind cannot
        // affect the next. The end-of-source line is appended to all of them, and the case without
        // FIN meets it while its program is still open.
        AuxFunctionTable t;
        EXPECT_EQ(CompileAuxText(std::string(c.source) + "\r\nFINSOURCE\r\n", t), c.error) << c.source;
    }
    AuxFunctionTable t;
    // A single statement of more than 2100 characters is refused for its length with 405, before
    // the size of the code area matters.
    EXPECT_EQ(CompileAuxText("FCTACTIV 1\r\nT " + std::string(2100, '1') + "\r\nFIN\r\nFINSOURCE\r\n", t), 405);
}

TEST_F(AuxTest, ProgramThatDoesNotFitIsRefusedAndTheCompiledFileKept) {
    TempDir dir;
    const std::string compiled = dir.Path("aux.bin");
    // A first, good compilation.
    ASSERT_EQ(CompileAuxSource(dir.Write("good.spa", "FCTACTIV 1\r\nT 1\r\nFIN\r\n"), compiled), 0);
    // Kept to prove below that a failed compilation leaves the file on disk byte for byte as it
    // was.
    const std::string before = ReadAll(compiled);
    ASSERT_EQ(before.size(), kAuxTableSize);
    // 400 dwell instructions of 6 bytes do not fit in the 2000-byte code area.
    std::string src = "FCTACTIV 2\r\n";
    for (int i = 0; i < 400; ++i) src += "T 1\r\n";
    src += "FIN\r\n";
    EXPECT_EQ(CompileAuxSource(dir.Write("long.spa", src), compiled), 208);
    EXPECT_EQ(ReadAll(compiled), before);
    // One that ends within the last bytes of the area but fits whole is taken as it is.
    std::string fits = "FCTACTIV 2\r\n";
    for (int i = 0; i < 333; ++i) fits += "T 1\r\n";  // 1998 bytes + FIN = 1999
    fits += "FIN\r\n";
    AuxFunctionTable t;
    // The end opcode lands at index 1998, so the program fits with one byte of the area to spare.
    ASSERT_EQ(CompileAuxText(fits + "FINSOURCE\r\n", t), 0);
    EXPECT_EQ(t.codeLength, 1999);
    EXPECT_EQ(t.code[1998], AuxEnd);
}

TEST_F(AuxTest, SourceWithOnlyTheEndWritesAClearedTableThatLoadsBack) {
    TempDir dir;
    const std::string compiled = dir.Path("aux.bin");
    ASSERT_EQ(CompileAuxSource(dir.Write("empty.spa", "FINSOURCE\r\n"), compiled), 0);
    AuxFunctionTable cleared;
    ClearAuxFunctionTable(cleared);
    EXPECT_EQ(ReadAll(compiled), EncodeAuxFunctionTable(cleared));
    // A false length, so that the 0 expected after loading can only come from the file.
    AuxTable().codeLength = 77;
    ASSERT_EQ(LoadAuxFunctionFile(compiled), 0);
    EXPECT_EQ(AuxTable().codeLength, 0);
    EXPECT_EQ(LoadAuxFunctionFile(""), 0);
    EXPECT_EQ(LoadAuxFunctionFile(dir.Path("missing.bin")), 221);
    // A file that cannot be opened gives 221, while one that opens but is shorter than the table
    // gives 222.
    EXPECT_EQ(LoadAuxFunctionFile(dir.Write("short.bin", std::string(100, '\0'))), 222);
    // A FIFO without a writer is refused at once; the loaded table stays.
    ASSERT_EQ(::mkfifo(dir.Path("pipe.bin").c_str(), 0600), 0);
    ::alarm(20);
    EXPECT_EQ(LoadAuxFunctionFile(dir.Path("pipe.bin")), 221);
    ::alarm(0);
    EXPECT_EQ(CompileAuxSource(dir.Path("missing.spa"), compiled), 236);
}

TEST_F(AuxTest, RunningSetsVariablesAndFeedAndStepsOverMessages) {
    // The value travels 7.5 to V1, V1 to V2, then V2 to the feed; P in operand position reads a
    // variable. The message between them must not stop the run.
    ASSERT_EQ(Compile("FCTACTIV 4\r\nP V1 7.5\r\nM \"Bonjour\"\r\nP V2 P V1\r\nV P V2\r\nFIN"), 0);
    ASSERT_EQ(RunAuxProgram(4, true), 0);
    EXPECT_FLOAT_EQ(AuxTable().variables[19], 7.5f);  // V1 is variable 20
    EXPECT_FLOAT_EQ(AuxTable().variables[18], 7.5f);  // V2 is variable 19
    EXPECT_FLOAT_EQ(Nc().ProgrammedFeed, 7.5f);
    EXPECT_EQ(Nc().FeedChanged, -1);
}

TEST_F(AuxTest, RunErrors) {
    ASSERT_EQ(Compile("FCTACTIV 1\r\nMM \"Attendre\"\r\nFIN\r\n"
                      "FCTACTIV 2\r\nFA1 2\r\nFIN\r\n"
                      "FCTACTIV 3\r\nFA1 9\r\nFIN"),
              0);
    // Three separate refusals: 409 for a number outside the table, 400 for one inside it with no
    // program, and 401 for an instruction that compiles but that the runner does not carry out.
    EXPECT_EQ(RunAuxProgram(50, true), 409);
    EXPECT_EQ(RunAuxProgram(-51, true), 409);
    EXPECT_EQ(RunAuxProgram(7, true), 400);
    EXPECT_EQ(RunAuxProgram(1, true), 401);
    // A program calling itself ends with 408 instead of running for ever.
    EXPECT_EQ(RunAuxProgram(2, true), 408);
    // A called program that is not defined.
    EXPECT_EQ(RunAuxProgram(3, true), 400);
}

TEST_F(AuxTest, CallsRunAfterTheCallerInOrder) {
    // FA1 and FA0 queue an activation and a deactivation, which start after the caller's FIN. V1
    // is thus already 1 when function 2 copies it to V2; function 2 then sets V1 to 2, and the
    // deactivation copies that to V3. Run in place, the first call would have read V1 before it
    // was set.
    ASSERT_EQ(Compile("FCTACTIV 1\r\nFA1 2\r\nFA0 2\r\nP V1 1\r\nFIN\r\n"
                      "FCTACTIV 2\r\nP V2 P V1\r\nP V1 2\r\nFIN\r\n"
                      "FCTDESACTIV 2\r\nP V3 P V1\r\nFIN"),
              0);
    ASSERT_EQ(RunAuxProgram(1, true), 0);
    const auto& v = AuxTable().variables;
    EXPECT_FLOAT_EQ(v[18], 1.0f);  // V2: function 2 ran after V1 := 1
    EXPECT_FLOAT_EQ(v[17], 2.0f);  // V3: the deactivation ran after the activation
}

TEST_F(AuxTest, HostileCompiledTableIsReportedNotOverrun) {
    AuxFunctionTable& t = AuxTable();
    // A program starting at the last byte with an instruction whose operand lies beyond.
    t.entries[51].activation = kAuxCodeSize;
    t.code[kAuxCodeSize - 1] = AuxFeed;
    EXPECT_EQ(RunAuxProgram(1, true), 402);
    t.entries[51].activation = kAuxCodeSize + 5;
    EXPECT_EQ(RunAuxProgram(1, true), 402);
    t.entries[51].activation = 1;
    t.code[0] = 99;
    EXPECT_EQ(RunAuxProgram(1, true), 401);
    t.code[0] = AuxSetVar;
    // V1 is variable 20, the highest number the other tests use; 21 must be refused before
    // anything is stored.
    t.code[1] = 21;  // no such variable
    EXPECT_EQ(RunAuxProgram(1, true), 402);
    // A program running off the end of the code area without an end instruction.
    t.code.fill(AuxMessage);  // message of length 6, again and again
    // An empty first message takes 2 bytes and the following ones 8 (opcode, length, 6 of text),
    // so they start at 2, 10 and so on up to 1994. The text of that last one would reach index
    // 2001, past the 2000-byte area, and the length check has to catch it.
    t.code[1] = 0;
    EXPECT_EQ(RunAuxProgram(1, true), 402);
}

// --- Point records ------------------------------------------------------------------------

class DecodeTest : public ::testing::Test {
protected:
    void SetUp() override { ResetNcMachineState(); }
    void TearDown() override {
        // The limit points into a test's own byte vector, so it must not outlive the test.
        SetExecutorReadLimit(nullptr);
        ResetNcMachineState();
    }
    // Leaves raw pointers to the bytes in shared state. They are valid only while the vector
    // lives, so a test that looks at ReadPointer afterwards must keep its vector in a variable.
    int Decode(const std::vector<uint8_t>& bytes, int mode) {
        Nc().ReadPointer = bytes.data();
        SetExecutorReadLimit(bytes.data() + bytes.size());
        return DecodePointRecord(mode);
    }
    static std::vector<uint8_t> Point(const control::PcbPointRecord& p) {
        control::PcbWriter w;
        w.Point(p);
        return w.Bytes();
    }
};

TEST_F(DecodeTest, ValuesGoToTheEntriesOfTheirLetters) {
    control::PcbPointRecord p;
    p.Set(control::PcbX, 1).Set(control::PcbZ, -2).Set(control::PcbR, 3).Set(control::PcbJ, 4);
    const auto bytes = Point(p);
    ASSERT_EQ(Decode(bytes, -1), 0);
    const auto& t = Nc().TargetPoint;
    EXPECT_TRUE(t[AxX].set && !t[AxY].set && t[AxZ].set && t[AxR].set && t[AxJ].set && !t[AxI].set);
    EXPECT_FLOAT_EQ(t[AxX].value, 1);
    EXPECT_FLOAT_EQ(t[AxZ].value, -2);
    EXPECT_FLOAT_EQ(t[AxR].value, 3);
    EXPECT_FLOAT_EQ(t[AxJ].value, 4);
    // The whole record is consumed: 2 mask bytes and four 4-byte values, 18 in all. Mode 1 below
    // stops after the masks, at 2.
    EXPECT_EQ(Nc().ReadPointer, bytes.data() + bytes.size());
    // Mode 0 fills the second values, mode 1 reads the masks only, others store nothing.
    ASSERT_EQ(Decode(bytes, 0), 0);
    EXPECT_FLOAT_EQ(Nc().TargetPoint[AxZ].value2, -2);
    ASSERT_EQ(Decode(bytes, 1), 0);
    EXPECT_EQ(Nc().ReadPointer, bytes.data() + 2);
    EXPECT_EQ(Decode(bytes, 5), 200);
}

// The setting replaces a height and does not merely cap it: with 30 set, a Z of 12 becomes 30.
// Zero and negative heights pass unchanged, and a setting of 0 turns the rule off.
TEST_F(DecodeTest, ZCeiling) {
    struct Case {
        int ceiling;
        float z, expected;
    } cases[] = {{30, 12.0f, 30.0f}, {0, 12.0f, 12.0f}, {30, -2.0f, -2.0f}, {30, 0.0f, 0.0f}};
    for (const Case& c : cases) {
        Nc().cfg.options.zCeiling = c.ceiling;
        ASSERT_EQ(Decode(Point(control::PcbPointRecord::OnlyZ(c.z)), -1), 0);
        EXPECT_FLOAT_EQ(Nc().TargetPoint[AxZ].value, c.expected) << c.ceiling << " " << c.z;
    }
}

TEST_F(DecodeTest, ThirdMaskAndShortRecords) {
    // The top bit of a mask announces another mask. Two in a row ask for a third, which is refused
    // with 1, while a record cut short gives 2.
    EXPECT_EQ(Decode({0x80, 0x80}, -1), 1);
    EXPECT_EQ(Decode({0x40, 0x00, 0x00}, -1), 2);  // X announced, 2 of its 4 bytes
    EXPECT_EQ(Decode({0x80}, -1), 2);               // second mask announced, missing
}

// --- Arc centres -----------------------------------------------------------------------------

TEST(ArcCentre, RadiusOfHalfTheChordGivesTheMidpoint) {
    float cx = 0, cy = 0;
    int half = 0;
    // Half the chord is 5. Taken exactly, this radius would put the centre about 0.0001 off the
    // chord, since the root of (5 + 1e-9) squared minus 25 is 1e-4; the test wants it on the
    // chord, reported as a half circle.
    ArcCenterFromRadius(0, 0, 10, 0, 5.0 + 1e-9, true, cx, cy, &half);
    EXPECT_EQ(half, 1);
    EXPECT_FLOAT_EQ(cx, 5);
    EXPECT_FLOAT_EQ(cy, 0);
    ArcCenterFromRadius(0, 0, 10, 0, 1.0, false, cx, cy, &half);  // too small: midpoint too
    EXPECT_EQ(half, 1);
}

TEST(ArcCentre, SideDependsOnDirection) {
    // The flag starts at 1 to show that an ordinary arc sets it back to 0. The distance of 12 is
    // the root of 13 squared minus 5 squared, and the direction picks its sign.
    float cx = 0, cy = 0;
    int half = 1;
    // From (0,0) to (10,0) with radius 13: the centre lies 12 off the chord.
    ArcCenterFromRadius(0, 0, 10, 0, 13, true, cx, cy, &half);
    EXPECT_EQ(half, 0);
    EXPECT_NEAR(cx, 5, 1e-5);
    EXPECT_NEAR(cy, -12, 1e-5);
    ArcCenterFromRadius(0, 0, 10, 0, 13, false, cx, cy);
    EXPECT_NEAR(cy, 12, 1e-5);
}

TEST(ArcCentre, CorrectionMovesOnlyAnUnevenCentreAndKeepsItsSide) {
    float cx = 5, cy = 12;
    ArcCenterCorrect(0, 0, 10, 0, cx, cy, true);  // equidistant: unchanged
    EXPECT_FLOAT_EQ(cx, 5);
    EXPECT_FLOAT_EQ(cy, 12);
    // From (5.5, 12) the two ends lie about 13.20 and 12.82 away, so the centre is uneven and must
    // move to x = 5, where both distances agree.
    cx = 5.5f;
    cy = 12;
    // Clockwise would put it below the chord; it stays on the side it was given.
    ArcCenterCorrect(0, 0, 10, 0, cx, cy, true);
    EXPECT_NEAR(cx, 5, 1e-4);
    EXPECT_GT(cy, 11.5f);
}

}  // namespace
