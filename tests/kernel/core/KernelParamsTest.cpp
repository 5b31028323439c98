/*
 * These tests check the parameter file reader, the matching writer and the small functions that
 * pick values out of a line. Most of them write a text to a temporary file, read it into a limits
 * record and a machining record, then compare the fields, the return code and the bound error
 * record. A table of short texts covers what is accepted and what is refused; longer tests cover
 * rounding, line length, files that change during the read and a full round trip. The default
 * images belong to the process, not to one test, so the test that alters them has to put the
 * built-in values back.
 */
#include "kernel/core/KernelParams.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/platform/base/HostileFiles.h"

#include <cstring>
#include <string>

#include "kernel/core/KernelError.h"
#include "tests/kernel/core/KernelTestUtil.h"

namespace kernel {
namespace {

using testing::CrLf;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The reader reports its errors through the bound record, so error_ is bound before each test body
// runs. TearDown unbinds it while the fixture still exists, which keeps the binding from outliving
// error_.
class ParamFileTest : public ::testing::Test {
protected:
    void SetUp() override { BindKernelError(&error_); }
    void TearDown() override { UnbindKernelError(); }

    // Each call overwrites the same file, so one test can read several texts in turn. The path
    // stays in path_ because the tests compare it with the name in the error record. Nothing is
    // reset here between calls: a successful read starts again from the default images by itself.
    int Read(const std::string& text) {
        path_ = dir_.File("mrdl0.prm");
        WriteFile(path_, text);
        return ReadParamFile(path_.c_str(), &limits_, &params_);
    }

    // GoogleTest builds a new fixture object for each test, so each one gets its own folder, and
    // the folder is deleted with the object.
    TempDir dir_;
    std::string path_;
    KernelError error_;
    KernelLimits limits_;
    MachParams params_;
};

// An empty file is valid and leaves both records equal to the default images. The 99 put into Diam
// beforehand must come back as 0.25, which shows that old contents of the record do not survive a
// read.
TEST_F(ParamFileTest, EmptyFileGivesTheDefaultTable) {
    params_.Diam = 99;  // reading starts from the default images
    ASSERT_EQ(Read(""), 0);
    EXPECT_EQ(limits_.MaxOrder, 12);
    EXPECT_EQ(limits_.MaxIso, 4000);
    EXPECT_EQ(limits_.MaxPlane, 10);
    EXPECT_EQ(limits_.MaxLoop, 10);
    EXPECT_EQ(limits_.MaxPts, 50000);
    EXPECT_EQ(limits_.MaxVtx, 50);
    EXPECT_FALSE(limits_.TesselMode);
    EXPECT_DOUBLE_EQ(limits_.MaxTwistAngle, 30.0);
    EXPECT_EQ(limits_.MessageLevel, 1);
    EXPECT_FALSE(limits_.SaveTessel);
    EXPECT_EQ(limits_.MemTessel, 0);

    EXPECT_STREQ(params_.ParamFileName, "$TMP0.tmp");
    EXPECT_STREQ(params_.HistoryFileName, "$TMP2.tmp");
    EXPECT_STREQ(params_.PlungeOutFileName, "$TMP7.tmp");
    EXPECT_STREQ(params_.RoughFileName, "$TMP11.tmp");
    EXPECT_STREQ(params_.CclfFileName, "$TMP24.tmp");
    EXPECT_STREQ(params_.SclfFileName, "$TMP34.tmp");
    EXPECT_EQ(params_.OutputFormat, 0);
    // The default is the identity matrix. TransPath, checked further down, has three rows of four,
    // so its last column is zero throughout.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_DOUBLE_EQ(params_.TransModel[r][c], r == c ? 1.0 : 0.0);
    EXPECT_EQ(params_.XYZmode[0], 0);
    EXPECT_EQ(params_.XYZmode[2], 1);
    EXPECT_EQ(params_.Type, 0);
    EXPECT_DOUBLE_EQ(params_.Diam, 0.25);
    EXPECT_DOUBLE_EQ(params_.Corn, 0.125);
    EXPECT_DOUBLE_EQ(params_.Spindle, 5000.0);
    EXPECT_DOUBLE_EQ(params_.Rapid, 1000.0);
    EXPECT_DOUBLE_EQ(params_.Feedrate, 100.0);
    EXPECT_DOUBLE_EQ(params_.Plunge, 50.0);
    EXPECT_DOUBLE_EQ(params_.CHTol, 0.01);
    EXPECT_DOUBLE_EQ(params_.StepOver, 0.2);
    EXPECT_DOUBLE_EQ(params_.MinStep, 0.02);
    EXPECT_EQ(params_.Reserved1, 3);
    EXPECT_EQ(params_.CutPlane, 3);
    EXPECT_DOUBLE_EQ(params_.CrossAngle, 45.0);
    EXPECT_DOUBLE_EQ(params_.RecutAngle, 20.0);
    EXPECT_DOUBLE_EQ(params_.PrevDiam, 0.5);
    EXPECT_DOUBLE_EQ(params_.PrevCorn, 0.25);
    EXPECT_EQ(params_.RoughMode, -1);
    EXPECT_DOUBLE_EQ(params_.MaxDepth, 10000.0);
    EXPECT_TRUE(params_.ToolTip);
    EXPECT_DOUBLE_EQ(params_.RetractRatio, 2.5);
    EXPECT_TRUE(params_.SmoothBorder);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_DOUBLE_EQ(params_.TransPath[r][c], r == c ? 1.0 : 0.0);
    EXPECT_DOUBLE_EQ(params_.ClearPlaneZabs, 100.0);
    EXPECT_DOUBLE_EQ(params_.ClearPlaneZinc, 10.0);
    EXPECT_DOUBLE_EQ(params_.ApproachPlaneZabs, 100.0);
    EXPECT_DOUBLE_EQ(params_.ApproachPlaneZinc, 10.0);
}

// One text and the code the reader must return for it. The name becomes part of the generated
// test's name, so it has to be unique in the list and made of letters and digits.
struct LineCase {
    const char* name;
    const char* text;
    int result;
};

// The fixture already derives from the GoogleTest base class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in that base a second time.
class ParamLineTest : public ParamFileTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ParamLineTest, ReadsOrRefusesTheLine) {
    const LineCase& c = GetParam();
    EXPECT_EQ(Read(c.text), c.result) << c.text;
    // The error record is compared only for refused texts; for accepted ones the return code alone
    // is checked.
    if (c.result == kKernelErrSyntax) {
        EXPECT_STREQ(error_.fileName, path_.c_str());
        EXPECT_EQ(error_.code, kKernelErrSyntax);
    }
}

// Some pairs differ by very little. A line that starts with a space is skipped before its value is
// looked at, so "nonsense" does no harm, while a line that starts with a tab is parsed and
// refused. 1e39 is a valid double but exceeds the single-precision maximum of about 3.4e38. 65537
// would become 1 if cut to 16 bits, and 256 would become 0 in a byte; 32767 is the last value
// accepted for NbPlanes. The long name has 64 characters.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParamLineTest,
    ::testing::Values(LineCase{"TabsAroundEquals", "[Mach]\nStepOver\t=\t0.5\n", 0},
                      LineCase{"NoEquals", "[Mach]\nStepOver 0.5\n", kKernelErrSyntax},
                      LineCase{"NothingAfterEquals", "[Mach]\nStepOver =   \n", kKernelErrSyntax},
                      LineCase{"TooFewValues", "[Limit]\nXYZmin = 1 2\n", kKernelErrSyntax},
                      LineCase{"ExtraValuesIgnored", "[Limit]\nXYZmin = 1 2 3 4\n", 0},
                      LineCase{"SectionByPrefix", "[Parameters]\nMaxOrder = 5\n", 0},
                      LineCase{"UnknownSection", "[Outils]\n", kKernelErrSyntax},
                      LineCase{"UnknownKey", "[Tool]\nRadius = 3\n", kKernelErrSyntax},
                      LineCase{"KeyOutsideSection", "Diam = 3\n", kKernelErrSyntax},
                      LineCase{"KeyOfAnotherSection", "[Tool]\nCHTol = 0.1\n", kKernelErrSyntax},
                      LineCase{"BlankStartSkipped", "[Mach]\n StepOver = nonsense\n", 0},
                      LineCase{"CommentAndEmptySkipped", "#\n\n[Mach]\n# x\n\nCHTol = 0.1\n", 0},
                      LineCase{"TabStartNotSkipped", "[Mach]\n\tStepOver = 1\n", kKernelErrSyntax},
                      LineCase{"NotANumber", "[Mach]\nCHTol = abc\n", kKernelErrSyntax},
                      LineCase{"InfinityRefused", "[Mach]\nCHTol = inf\n", kKernelErrSyntax},
                      LineCase{"FloatOverflowRefused", "[Mach]\nCHTol = 1e39\n", kKernelErrSyntax},
                      LineCase{"IntegerOverflowRefused", "[Param]\nMaxIso = 99999999999\n", kKernelErrSyntax},
                      LineCase{"IntegerNotANumber", "[Param]\nMaxIso = x1\n", kKernelErrSyntax},
                      // Numbers that do not fit their field are refused, never cut to their low bits.
                      LineCase{"Int16Overflow", "[Mach]\nNbPlanes = 65537\n", kKernelErrSyntax},
                      LineCase{"Int16Underflow", "[Path]\nRoughMode = -32769\n", kKernelErrSyntax},
                      LineCase{"Int16PairSecondOverflow", "[Mach]\nNbSurf = 1 32768\n", kKernelErrSyntax},
                      LineCase{"Int16Largest", "[Mach]\nNbPlanes = 32767\n", 0},
                      LineCase{"ByteOverflow", "[Mach]\nUseStock = 256\n", kKernelErrSyntax},
                      LineCase{"ByteNegative", "[Mach]\nUseStock = -1\n", kKernelErrSyntax},
                      LineCase{"NameTooLong",
                               "[File]\nHistoryFileName = "
                               "0123456789012345678901234567890123456789012345678901234567890123\n",
                               kKernelErrSyntax}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

// The third line has no equals sign, so reading stops there. The error record keeps that line
// without its CR and LF.
TEST_F(ParamFileTest, KeepsTheOffendingLine) {
    ASSERT_EQ(Read("[Mach]\r\nCHTol = 0.1\r\nStepOver 0.5\r\nDiam = 2\r\n"), kKernelErrSyntax);
    EXPECT_STREQ(error_.line, "StepOver 0.5");
    // Fields set before the failing line keep their values; later ones are not read.
    EXPECT_NEAR(params_.CHTol, 0.1, 1e-7);
}

// Covers the conversions from text to field: flags are true for any nonzero number, as 2 and -1
// show, a surplus fourth number is dropped, and the byte and 16-bit fields accept their extreme
// values 255 and -32768.
TEST_F(ParamFileTest, ValuesAreStoredAsTheirFieldsHoldThem) {
    ASSERT_EQ(Read("[Limit]\nXYZmin = 1 2 3 4\nUseXYZmax = 0 2 -1\n"
                   "[Mach]\nCHTol = 0.1\nUseStock = 255\nVarStep = 2\nCutPlaneX = 1\nNbPlanes = -32768\n"
                   "[Path]\nRoughMode = -3\nTransPath1 = 1 2 3 4\n"),
              0);
    EXPECT_DOUBLE_EQ(params_.XYZmin[0], 1);
    EXPECT_DOUBLE_EQ(params_.XYZmin[1], 2);
    EXPECT_DOUBLE_EQ(params_.XYZmin[2], 3);
    EXPECT_FALSE(params_.UseXYZmax[0]);
    EXPECT_TRUE(params_.UseXYZmax[1]);
    EXPECT_TRUE(params_.UseXYZmax[2]);
    // 0.1 has no exact binary form. The comparison is exact on purpose: a reader that kept the
    // double value 0.1 would fail here.
    EXPECT_EQ(params_.CHTol, static_cast<double>(0.1f));  // single precision, widened
    EXPECT_EQ(params_.CHTol, 0.10000000149011612);
    EXPECT_EQ(params_.UseStock, 255);
    EXPECT_TRUE(params_.VarStep);
    // CutPlaneX begins with the known key CutPlane and so sets that field, replacing the default
    // 3.
    EXPECT_EQ(params_.CutPlane, 1);   // keys match by prefix
    EXPECT_EQ(params_.NbPlanes, -32768);
    EXPECT_EQ(params_.RoughMode, -3);
    // The digit at the end of the key selects the row: TransPath1 fills row 1 with 1 2 3 4, and
    // row 0 keeps its identity values.
    EXPECT_DOUBLE_EQ(params_.TransPath[1][3], 4);
    EXPECT_DOUBLE_EQ(params_.TransPath[0][0], 1);
}

// A name is not split at blanks. It runs from the first character after the equals sign that is
// not blank to the end of the line, so inner and trailing spaces become part of it.
TEST_F(ParamFileTest, NamesKeepTheRestOfTheLine) {
    ASSERT_EQ(Read("[File]\r\nHistoryFileName = hist base  \r\nOutputFormat\t= 1\r\n"), 0);
    EXPECT_STREQ(params_.HistoryFileName, "hist base  ");  // trailing blanks, no CR
    EXPECT_EQ(params_.OutputFormat, 1);
}

TEST_F(ParamFileTest, LineLengthIsBounded) {
    // "CHTol = 0.5" has 11 characters, so 244 spaces bring the line to exactly 255, the longest
    // accepted. The CR and LF do not count towards the limit. One more space, 256 in all, makes
    // the reader refuse the line.
    std::string ok = "[Mach]\nCHTol = 0.5" + std::string(255 - 11, ' ') + "\r\n";
    EXPECT_EQ(Read(ok), 0);
    std::string tooLong = "[Mach]\nCHTol = 0.5" + std::string(256 - 11, ' ') + "\n";
    EXPECT_EQ(Read(tooLong), kKernelErrSyntax);
    // A long line is refused, never read as several lines.
    std::string split = "[Mach]\n#" + std::string(300, 'x') + "Diam = 2\n";
    // The limit holds for comment lines too: this one has 309 characters and is refused, although
    // a short line starting with # is skipped.
    EXPECT_EQ(Read(split), kKernelErrSyntax);
}

// A file that cannot be opened has its own code, distinct from the syntax error, and its path is
// still recorded.
TEST_F(ParamFileTest, MissingFileIsAnOpenError) {
    std::string path = dir_.File("none.prm");
    EXPECT_EQ(ReadParamFile(path.c_str(), &limits_, &params_), kKernelErrOpen);
    EXPECT_STREQ(error_.fileName, path.c_str());
}

// A parameter file grown or rewritten while it is read may mix two jobs' values: refused,
// with the French reason kept as the error's line.
TEST_F(ParamFileTest, AFileChangedWhileReadIsRefused) {
    namespace zt = zephan_test_support;
    for (const char* change : {"grown", "rewritten"}) {
        SCOPED_TRACE(change);
        path_ = dir_.File("mrdl0.prm");
        // The contents are nothing but comment lines, which are valid on their own, so a refusal
        // can come only from the change made during the read.
        WriteFile(path_, "#\n# Meridial - fichier parametres\n#\n");
        // The helper must exist before the read starts and stay alive until it ends. Both pointers
        // belong to the loop body, so the helper of one pass is gone before the next pass writes
        // the file again.
        std::unique_ptr<zt::GrowsWhileRead> grows;
        std::unique_ptr<zt::RewrittenWhileRead> rewritten;
        // The loop variable is a plain char pointer; building a std::string makes this a
        // comparison of the text and not of two addresses.
        if (change == std::string("grown"))
            grows = std::make_unique<zt::GrowsWhileRead>(path_);
        else
            rewritten = std::make_unique<zt::RewrittenWhileRead>(path_);
        EXPECT_EQ(ReadParamFile(path_.c_str(), &limits_, &params_), kKernelErrSyntax);
        EXPECT_STREQ(error_.fileName, path_.c_str());
        EXPECT_NE(std::string(error_.line).find("a changé pendant sa lecture"), std::string::npos) << error_.line;
    }
}

// A realistic file with mixed tabs and spaces around the equals signs, # separators and several
// sections, read in one pass. The sampled fields come from each section, so a section that ended
// the read early or was skipped would show.
TEST_F(ParamFileTest, ReadsTheEditorsRoughingFile) {
    const char* text =
        "#\n# Meridial -\tfichier\tparametres (v3.1)\n#\n\n"
        "[Adm]\nSaveTessel =\t0\nSavePlans  =\t0\nMemTessel  =\t1\nMemPlans\t  =\t0\n#\n\n"
        "[File]\nOutputFormat\t= 1\n#\n\n"
        "[Limit]\nUseXYZmin = 1 1 1\nUseXYZmax = 1 1 1\nXYZmin =\t0.0\t0.0\t-4.99\n"
        "XYZmax =\t100.00 80.00 0.0\nCurvContMode\t= 1\n#\n\n"
        "[Tool]\nType\t= 0\nDiam\t= 6.00\nCorn\t= 3.00\n#\n\n"
        "[Mach]\nCHTol = 0.010\nStepOver\t= 3.000\nScallop\t= 0.0\nCutPlane = 3\nCutAngle\t= 30.00\n"
        "Stock = 0.50\nOptimPath = 1\n#\n\n"
        "[Path]\nRoughMode =\t3\nMaxDepth\t= 2.00\nToolTip = 1\nClearPlaneZabs =\t8.00\n"
        "ApproachPlaneType = 1\nApproachPlaneZinc = 4.00\nRetractRatio\t= 10.0\n#\n\n";
    ASSERT_EQ(Read(text), 0);
    EXPECT_EQ(limits_.MemTessel, 1);
    EXPECT_EQ(params_.OutputFormat, 1);
    // -4.99 is rounded when held in single precision, by at most about 2.4e-7 at this size, hence
    // the tolerance. Values such as 80, 3 and 30 are exact and are compared directly.
    EXPECT_NEAR(params_.XYZmin[2], -4.99, 1e-6);
    EXPECT_DOUBLE_EQ(params_.XYZmax[1], 80.0);
    EXPECT_EQ(params_.CurvContMode, 1);
    EXPECT_DOUBLE_EQ(params_.Diam, 6.0);
    EXPECT_DOUBLE_EQ(params_.StepOver, 3.0);
    EXPECT_DOUBLE_EQ(params_.CutAngle, 30.0);
    EXPECT_TRUE(params_.OptimPath);
    EXPECT_EQ(params_.RoughMode, 3);
    EXPECT_EQ(params_.ApproachPlaneType, 1);
    EXPECT_DOUBLE_EQ(params_.RetractRatio, 10.0);
}

// The images set by SetKernelDefaultsFrom are the starting point of each later read: with Diam set
// to 8 there, an empty file gives 8 instead of 0.25.
TEST_F(ParamFileTest, DefaultImagesAreSharedByLaterJobs) {
    KernelLimits l;
    MachParams p;
    CopyKernelDefaultsTo(&l, &p);
    p.Diam = 8;
    SetKernelDefaultsFrom(&l, &p);
    ASSERT_EQ(Read(""), 0);
    EXPECT_DOUBLE_EQ(params_.Diam, 8);
    // A newly constructed MachParams holds the built-in values, and l still has the limits copied
    // from the images. Without this step, later tests in the same process that expect a Diam of
    // 0.25 would fail.
    const MachParams builtIn;
    SetKernelDefaultsFrom(&l, &builtIn);  // restore the built-in defaults
    ASSERT_EQ(Read(""), 0);
    EXPECT_DOUBLE_EQ(params_.Diam, 0.25);
}

// The fields set here differ from their defaults, so one that the writer omits or the reader
// ignores comes back as its default and is noticed. The real values, such as 12.5 and 0.75, are
// exact both in six decimals and in single precision, so the round trip loses nothing.
TEST_F(ParamFileTest, WriterOutputReadsBackTheSameRecords) {
    KernelLimits l;
    MachParams p;
    l.SaveTessel = true;
    l.MemPlans = 7;
    l.Threads = 3;
    std::strcpy(p.HistoryFileName, "hist");
    p.OutputFormat = 1;
    p.TransModel[0][3] = 12.5;
    p.XYZmode[1] = 1;
    p.UseXYZmargin[2] = true;
    p.Diam = 6;
    p.NbSurf[1] = 4;
    p.RoughMode = 5;
    p.LeadOutRad = 0.75;
    std::string path = dir_.File("dump.prm");
    ASSERT_EQ(DumpKernelParamFile(&l, &p, path.c_str()), 0);
    std::string text = ReadFile(path);
    // rfind with start position 0 can match only at the beginning, so a result of 0 means that the
    // file starts with this header.
    EXPECT_EQ(text.rfind(CrLf("#\n# MERIDIAL PARAM\n#\n\n[Param]\n\nMaxOrder = 12\n"), 0), 0u);
    EXPECT_NE(text.find(CrLf("TransModel0 = 1.000000 0.000000 0.000000 12.500000\n")), std::string::npos);
    EXPECT_NE(text.find(CrLf("NbSurf = 0 4\n")), std::string::npos);
    // The middle 1 was set above; the last one is the default of XYZmode[2].
    EXPECT_NE(text.find(CrLf("XYZmode = 0 1 1\n")), std::string::npos);

    // The file is read into the fixture's records and not into l and p, so the values checked
    // below can come only from the file.
    ASSERT_EQ(ReadParamFile(path.c_str(), &limits_, &params_), 0);
    EXPECT_TRUE(limits_.SaveTessel);
    EXPECT_EQ(limits_.MemPlans, 7);
    EXPECT_EQ(limits_.Threads, 3);
    EXPECT_STREQ(params_.HistoryFileName, "hist");
    EXPECT_EQ(params_.OutputFormat, 1);
    EXPECT_DOUBLE_EQ(params_.TransModel[0][3], 12.5);
    EXPECT_EQ(params_.XYZmode[1], 1);
    EXPECT_TRUE(params_.UseXYZmargin[2]);
    EXPECT_DOUBLE_EQ(params_.Diam, 6);
    EXPECT_EQ(params_.NbSurf[1], 4);
    EXPECT_EQ(params_.RoughMode, 5);
    EXPECT_DOUBLE_EQ(params_.LeadOutRad, 0.75);
    // The parent folder does not exist, so the file cannot be created and the writer returns -1.
    EXPECT_EQ(DumpKernelParamFile(&l, &p, dir_.File("no/such/folder.prm").c_str()), -1);
}

// FindValueStart gives the first character after the equals sign that is not blank, or null when
// there is no equals sign or nothing but blanks follows it. NextValue steps over the current value
// and the blanks behind it, and gives null when no further value follows.
TEST(ParamValueHelpers, FindTheValues) {
    EXPECT_STREQ(FindValueStart("Key =\t 1 2"), "1 2");
    EXPECT_EQ(FindValueStart("Key 1 2"), nullptr);
    EXPECT_EQ(FindValueStart("Key = \t "), nullptr);
    EXPECT_STREQ(NextValue("1 \t2 3"), "2 3");
    EXPECT_EQ(NextValue("3  "), nullptr);
    double v[2];
    // ParseRealLine takes the values alone, without a key. Leading blanks, an explicit plus sign
    // and a missing digit after or before the point are all accepted.
    EXPECT_EQ(ParseRealLine("\t  -1.5e1 +2.", 2, v), 0);
    EXPECT_DOUBLE_EQ(v[0], -15);
    EXPECT_DOUBLE_EQ(v[1], 2);
    // 1e-50 fits a double but lies below the smallest single-precision number, about 1.4e-45. Too
    // small is accepted as zero, whereas too large, such as 1e39, is refused.
    EXPECT_EQ(ParseRealLine("1e-50 .5", 2, v), 0);  // underflow reads as zero
    EXPECT_DOUBLE_EQ(v[0], 0);
    EXPECT_DOUBLE_EQ(v[1], 0.5);
    EXPECT_EQ(ParseRealLine("nan 1", 2, v), kKernelErrSyntax);
    EXPECT_EQ(ParseRealLine("--1 1", 2, v), kKernelErrSyntax);
    int32_t n[2];
    // Unlike ParseRealLine, this function is given the whole line with its key. A number ends at
    // the first character that cannot belong to it, so "-4x" reads as -4.
    EXPECT_EQ(ParseIntValues("deg = 3\t-4x", 2, n), 0);
    EXPECT_EQ(n[0], 3);
    EXPECT_EQ(n[1], -4);
}

}  // namespace
}  // namespace kernel
