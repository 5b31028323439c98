/*
 * Drives the toolpath writer through its operation codes and compares the resulting file, byte for
 * byte, with what the calls should leave behind. The writer keeps its state between calls:
 * SetToolpathOutput gives it a path and a form, then WriteToolpathOutput opens the file, takes
 * feed kinds and points, and closes it. Consecutive points under one feed kind become one
 * polyline, in text or binary form. Other tests force open and write failures, derive the plunge
 * file's name, and feed good and damaged files to ReadToolpathFile.
 */
#include "kernel/core/ToolpathOutput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "kernel/core/KernelError.h"
#include "platform/base/Archive.h"
#include "tests/kernel/core/KernelTestUtil.h"

namespace kernel {
namespace {

using testing::CrLf;
using testing::Exists;
using testing::ReadFile;
using testing::TempDir;

// Wraps the operation codes in short helpers so that a test reads as the sequence of calls it
// makes. Each test writes inside its own TempDir, and kernel failures are read back from error_.
class ToolpathOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        BindKernelError(&error_);
        path_ = dir_.File("mrdl0.prc");
    }
    // The kernel was given the address of error_, a member of this fixture, so the binding has to
    // go before the fixture is destroyed.
    void TearDown() override { UnbindKernelError(); }

    // The path and form must be set before the open operation is sent. A failed ASSERT here leaves
    // this helper alone; the calling test still runs on.
    void Open(bool text, bool plunge = false) {
        ASSERT_EQ(SetToolpathOutput(path_.c_str(), text, plunge), 0);
        ASSERT_EQ(WriteToolpathOutput(nullptr, 0, kOutputOpen), 0);
    }
    // The feed kind travels in the integer argument, with no point. The file stores it plus one,
    // so Kind(0) appears as 1 and Kind(2) as 3.
    static int Kind(int kind) { return WriteToolpathOutput(nullptr, kind, kOutputFeedKind); }
    static int Point(double x, double y, double z) {
        const double p[3] = {x, y, z};
        return WriteToolpathOutput(p, 0, kOutputPoint);
    }
    static int Close() { return WriteToolpathOutput(nullptr, 0, kOutputClose); }
    std::string Header() const { return "# " + path_ + "\n"; }

    TempDir dir_;
    std::string path_;
    KernelError error_;
};

TEST_F(ToolpathOutputTest, FeedKindChangesCutPolylinesThatShareTheirJoint) {
    Open(true);
    Kind(0);
    Point(0, 0, 10);
    Point(1, 0, 10);
    Point(1, 0, 5);
    Kind(1);
    Point(2, 0, 5);
    Point(3, 0.5, -1.25);
    EXPECT_EQ(Close(), 0);
    // Five points are sent but six are written. Kind(1) arrives after (1, 0, 5), which ends the
    // first polyline at three points and is repeated as the start of the second, so that the two
    // join without a gap. The number before the kind in each heading is the point count.
    EXPECT_EQ(ReadFile(path_), CrLf(Header() +
                                    "3 1\n0.0000 0.0000 10.0000\n1.0000 0.0000 10.0000\n1.0000 0.0000 5.0000\n"
                                    "3 2\n1.0000 0.0000 5.0000\n2.0000 0.0000 5.0000\n3.0000 0.5000 -1.2500\n"));
}

TEST_F(ToolpathOutputTest, ASinglePointStartsTheNextPolyline) {
    Open(true);
    Kind(1);
    Point(1, 1, 1);
    Kind(2);
    Point(1, 1, 0);
    Close();
    // When Kind(2) arrives the polyline holds one point, too few to write. That point is kept as
    // the start of the next polyline, which is why a single record of two points with kind 2 + 1 =
    // 3 comes out.
    EXPECT_EQ(ReadFile(path_), CrLf(Header() + "2 3\n1.0000 1.0000 1.0000\n1.0000 1.0000 0.0000\n"));
}

TEST_F(ToolpathOutputTest, ALonePointIsNotWritten) {
    Open(true);
    Kind(1);
    Point(1, 1, 1);
    Close();
    // The header line is present even though no polyline follows it.
    EXPECT_EQ(ReadFile(path_), CrLf(Header()));
}

TEST_F(ToolpathOutputTest, SeparatorsMarkersAndSameKindChangeNothing) {
    Open(true);
    Kind(1);
    Point(1, 2, 3);
    WriteToolpathOutput(nullptr, 0, kOutputSeparator);
    WriteToolpathOutput(nullptr, 7, kOutputMarker);
    WriteToolpathOutput(nullptr, 7, 42);
    Kind(1);
    Point(4, 5, 6);
    Close();
    // One record of two points shows that repeating Kind(1) did not cut the polyline, and its kind
    // 1 + 1 = 2 shows that the argument 7 was not taken for a feed kind.
    EXPECT_EQ(ReadFile(path_), CrLf(Header() + "2 2\n1.0000 2.0000 3.0000\n4.0000 5.0000 6.0000\n"));
}

TEST_F(ToolpathOutputTest, BinaryFormHasOneRecordPerPolylineAndGrowsItsBuffer) {
    Open(false);
    Kind(0);
    Point(9, 9, 9);
    Point(8, 8, 8);
    Kind(1);
    // With the joint (8, 8, 8) carried over, this polyline reaches 1501 points. Its count stands
    // before the points in the file but is known just when the polyline ends.
    for (int i = 0; i < 1500; ++i) Point(i, -i, 0.5 * i);
    EXPECT_EQ(Close(), 0);

    // The binary form has no header line. A record is the count and the kind as 32-bit integers,
    // followed by x, y and z of each point as doubles.
    platform::Archive expected;
    expected.WriteInt32(2);
    expected.WriteInt32(1);
    for (double v : {9.0, 9.0, 9.0, 8.0, 8.0, 8.0}) expected.WriteDouble(v);
    expected.WriteInt32(1501);
    expected.WriteInt32(2);
    for (double v : {8.0, 8.0, 8.0}) expected.WriteDouble(v);
    for (int i = 0; i < 1500; ++i) {
        expected.WriteDouble(i);
        expected.WriteDouble(-i);
        expected.WriteDouble(0.5 * i);
    }
    std::string bytes = ReadFile(path_);
    // The sizes must agree before the comparison below, or memcmp could read past the end of the
    // shorter buffer.
    ASSERT_EQ(bytes.size(), expected.Size());
    EXPECT_EQ(std::memcmp(bytes.data(), expected.Bytes().data(), bytes.size()), 0);
}

TEST_F(ToolpathOutputTest, PlungePointsGoToTheAuxFile) {
    Open(true, true);
    const double p[3] = {1, 2, -0.5};
    EXPECT_EQ(WriteToolpathOutput(p, 3, kOutputPlungePoint), 0);
    Close();
    std::string aux = dir_.File("mrdl0.aux");
    // The integer argument 3 leads the line, and the coordinates have five decimals where the
    // toolpath file has four. The plunge point leaves no trace in the toolpath file.
    EXPECT_EQ(ReadFile(aux), CrLf("# " + aux + "\nPLUNGEPOINT\n3 1.00000 2.00000 -0.50000\n"));
    EXPECT_EQ(ReadFile(path_), CrLf(Header()));
}

TEST_F(ToolpathOutputTest, PlungePointWithoutPlungeFileIsIgnored) {
    Open(true, false);
    const double p[3] = {1, 2, 3};
    EXPECT_EQ(WriteToolpathOutput(p, 3, kOutputPlungePoint), 0);
    Close();
    EXPECT_FALSE(Exists(dir_.File("mrdl0.aux")));
}

TEST_F(ToolpathOutputTest, FileThatCannotBeOpenedIsReported) {
    path_ = dir_.File("missing/mrdl0.prc");
    // Setting a path in a folder that does not exist succeeds; the failure shows up at the open
    // operation.
    ASSERT_EQ(SetToolpathOutput(path_.c_str(), false, false), 0);
    EXPECT_EQ(WriteToolpathOutput(nullptr, 0, kOutputOpen), kKernelErrOpen);
    EXPECT_STREQ(error_.fileName, path_.c_str());
    // Nothing stays open: points after a failed open are dropped, close writes nothing.
    Point(1, 2, 3);
    EXPECT_EQ(Close(), 0);
}

TEST_F(ToolpathOutputTest, PlungeFileThatCannotBeOpenedClosesTheToolpathFile) {
    // A folder in the way of the plunge-point file.
    std::filesystem::create_directory(dir_.File("job.aux"));
    path_ = dir_.File("job.prc");
    ASSERT_EQ(SetToolpathOutput(path_.c_str(), true, true), 0);
    EXPECT_EQ(WriteToolpathOutput(nullptr, 0, kOutputOpen), kKernelErrOpen);
    // The toolpath file itself can be opened here, so the reported name has to be that of the
    // second file, the one that failed.
    EXPECT_STREQ(error_.fileName, dir_.File("job.aux").c_str());
}

TEST_F(ToolpathOutputTest, AShortWriteIsReportedInBothForms) {
    if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    path_ = "/dev/full";  // every write fails: the disk is full
    for (bool text : {true, false}) {
        // Resetting the value keeps the bound address, and it stops the second round from passing
        // on the error left by the first.
        error_ = KernelError{};
        Open(text);
        Kind(1);
        for (int i = 0; i < 2000; ++i) Point(i, i, i);
        // Buffering can delay a failed write, so the error may appear when the feed change ends
        // the long polyline or not until the close. Either is accepted, as long as one of them
        // reports it.
        int rc = Kind(2);
        if (rc == 0) rc = Close();
        EXPECT_EQ(rc, kKernelErrWrite) << text;
        EXPECT_EQ(error_.code, kKernelErrWrite);
        EXPECT_STREQ(error_.fileName, "/dev/full");
    }
}

struct PlungePathCase {
    const char* toolpath;
    const char* plunge;
};

TEST(ToolpathPlungePath, ReplacesTheFileNamesExtension) {
    const PlungePathCase cases[] = {
        {"/tmp/cfao/mrdl0.prc", "/tmp/cfao/mrdl0.aux"},
        {"/tmp/cfao/mrdl0", "/tmp/cfao/mrdl0.aux"},
        {"/tmp/cfao.d/mrdl0", "/tmp/cfao.d/mrdl0.aux"},  // a folder's dot is no extension
        {"C:\\tmp.d\\out", "C:\\tmp.d\\out.aux"},
        {"a.b.c", "a.b.aux"},
    };
    // Just the last dot after the last separator starts an extension, so a.b.c becomes a.b.aux,
    // and both slash and backslash count as separators.
    for (const PlungePathCase& c : cases) {
        char out[256];
        ASSERT_EQ(ToolpathPlungePath(c.toolpath, out, sizeof out), 0);
        EXPECT_STREQ(out, c.plunge);
    }
    // The result /tmp/long.aux needs 13 characters and a terminator, which do not fit in 8.
    char small[8];
    EXPECT_EQ(ToolpathPlungePath("/tmp/long.prc", small, sizeof small), -1);
}

// What the writer wrote reads back as the same polylines, in either form.
TEST_F(ToolpathOutputTest, WrittenToolpathReadsBack) {
    // Both rounds use the same path, so the second open has to replace the text file left by the
    // first.
    for (bool text : {true, false}) {
        Open(text);
        Kind(0);
        Point(0, 0, 10);
        Point(1, 0, 10);
        Kind(1);
        Point(2.5, -0.25, 5);
        Point(3, 0.5, -1.25);
        ASSERT_EQ(Close(), 0);
        std::vector<ToolpathPolyline> back;
        ASSERT_EQ(ReadToolpathFile(path_.c_str(), text, back), 0) << text;
        ASSERT_EQ(back.size(), 2u) << text;
        EXPECT_EQ(back[0].kind, 1);
        // Exact comparison works for the text form too, because these coordinates need no more
        // than the four decimals it writes.
        EXPECT_EQ(back[0].points, (std::vector<double>{0, 0, 10, 1, 0, 10}));
        EXPECT_EQ(back[1].kind, 2);
        EXPECT_EQ(back[1].points, (std::vector<double>{1, 0, 10, 2.5, -0.25, 5, 3, 0.5, -1.25}));
    }
}

// A damaged file is refused whole, and a count never allocates beyond the bytes left.
TEST_F(ToolpathOutputTest, DamagedToolpathIsRefused) {
    // Builds a record from the given head integers and the given number of points, whose
    // coordinates count up from 0. A head of {3, 2} with two points therefore promises one point
    // more than the bytes contain.
    auto binary = [](std::vector<int32_t> head, int points) {
        platform::Archive ar;
        for (int32_t v : head) ar.WriteInt32(v);
        for (int i = 0; i < 3 * points; ++i) ar.WriteDouble(i);
        return std::string(ar.Bytes().begin(), ar.Bytes().end());
    };
    struct Case {
        const char* what;
        bool text;
        std::string bytes;
    };
    const Case cases[] = {
        {"huge text count", true, "# x\n2000000000 2\n0 0 0\n0 0 0\n"},
        {"one-point polyline", true, "# x\n1 2\n0 0 0\n"},
        {"kind out of range", true, "# x\n2 4\n0 0 0\n1 1 1\n"},
        {"missing point line", true, "# x\n3 2\n0 0 0\n1 1 1\n"},
        {"not numbers", true, "# x\n2 2\n0 0 zero\n1 1 1\n"},
        {"extra field", true, "# x\n2 2\n0 0 0 0\n1 1 1\n"},
        {"huge binary count", false, binary({0x7FFFFFFF, 2}, 2)},
        {"negative binary count", false, binary({-3, 2}, 2)},
        {"binary cut short", false, binary({3, 2}, 2)},
        {"binary head cut short", false, binary({2, 2}, 2) + std::string(5, '\0')},
    };
    for (const Case& c : cases) {
        testing::WriteFile(path_, c.bytes);
        // The list starts with one entry, so finding it empty afterwards shows that the reader
        // also discards what the caller had in it.
        std::vector<ToolpathPolyline> back{ToolpathPolyline{}};
        EXPECT_EQ(ReadToolpathFile(path_.c_str(), c.text, back), kKernelErrSyntax) << c.what;
        EXPECT_TRUE(back.empty()) << c.what;
    }
    std::filesystem::remove(path_);
    // Opening a pipe for reading normally waits for a writer, and none comes here. The reader has
    // to refuse it as an open failure instead of hanging. The regular file is removed first
    // because mkfifo fails on an existing path.
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    std::vector<ToolpathPolyline> back;
    EXPECT_EQ(ReadToolpathFile(path_.c_str(), true, back), kKernelErrOpen);
}

}  // namespace
}  // namespace kernel
