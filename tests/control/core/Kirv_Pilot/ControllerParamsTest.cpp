/*
 * Checks how two families of controller settings become fixed-layout byte images and files, and
 * how text lines and numbers are scanned. A parameter file starts with the controller block's
 * image; nine axis records and an extra integer join it when the caller passes them. The reader
 * fills what the file holds and leaves the rest of the caller's values alone. The file tests use a
 * fixture with a scratch folder, filled by the library's writers or with raw bytes. Marker values,
 * above all flags 8 of the sample block, show whether a read replaced a value or left it standing.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "control/core/Kirv_Pilot/ControllerParams.h"
#include "control/core/Kirv_Pilot/NcCodes.h"

using namespace control::pilot;

namespace {

class ParamFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running side by side out of each other's folder;
        // within one program the tests run in turn and TearDown clears the folder for the next.
        dir = std::filesystem::temp_directory_path() / ("kirv-params-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string Path(const char* name) { return (dir / name).string(); }
    void WriteBytes(const std::string& path, const std::string& bytes) {
        // The temporary stream closes at the end of this statement, so the bytes are flushed
        // before a reader opens the file.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::filesystem::path dir;
};

FramedCnParams SampleBlock() {
    FramedCnParams p;
    p.name[0] = 'Q';
    p.flags = 8;
    p.handwheelInputs = {5, 7, 8};
    p.panelKeyInputs = {5, 7, 8, 4};
    p.fullTurnStep = 0.2f;
    // A byte in the raw stored area, so that the round trips cover more than the named fields.
    p.stored88[19] = 0xAB;
    return p;
}

std::FILE* TextFile(const std::string& content) {
    std::FILE* f = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), f);
    // A stream that was just written needs repositioning before it is read, and reading must start
    // at the first byte. The file vanishes when the test closes it.
    std::rewind(f);
    return f;
}

}  // namespace

TEST(ParamImages, LayoutAndRoundTrip) {
    FramedCnParams p = SampleBlock();
    std::string img = EncodeFramedCnParams(p);
    ASSERT_EQ(img.size(), kControllerBlockSize);
    EXPECT_EQ(img[52], 8);
    float step;
    memcpy(&step, img.data() + 84, 4);
    EXPECT_EQ(step, 0.2f);
    FramedCnParams q;
    ASSERT_TRUE(DecodeFramedCnParams(img, q));
    // Comparing the re-encoded image covers each byte the encoder writes, with no equality
    // operator needed on the struct.
    EXPECT_EQ(EncodeFramedCnParams(q), img);
    NcAxisParams a;
    a.acceleration = 20000;
    a.upperTravel = 310;
    std::string ai = EncodeNcAxisParams(a);
    ASSERT_EQ(ai.size(), kFramedAxisRecordSize);
    int32_t v;
    memcpy(&v, ai.data() + 20, 4);
    EXPECT_EQ(v, 20000);
    memcpy(&v, ai.data() + 32, 4);
    EXPECT_EQ(v, 310);
    IselParams ip;
    ip.fullTurnStep = 0.25f;
    ip.programSize = 100;
    std::string ii = EncodeIselParams(ip);
    ASSERT_EQ(ii.size(), kControllerBlockSize);
    memcpy(&v, ii.data() + 68, 4);
    EXPECT_EQ(v, 100);
    // The decoder refuses an image one byte short, whereas the file reader accepts a file that
    // ends early.
    EXPECT_FALSE(DecodeIselParams(ii.substr(1), ip));
}

TEST_F(ParamFiles, WriteThenReadBothFamilies) {
    FramedCnParams p = SampleBlock();
    std::array<NcAxisParams, 9> axes{};
    axes[2].acceleration = 1234;
    int32_t extra = 77;
    ASSERT_EQ(FramedCnWriteParamFile(Path("f.par"), p, &axes, nullptr), kOk);
    // Both families have the same block size, so the 1188 here and the 576 below differ by their
    // nine axis records alone: 612 bytes, or 68 more for a framed record.
    EXPECT_EQ(std::filesystem::file_size(Path("f.par")), 1188u);
    FramedCnParams q;
    std::array<NcAxisParams, 9> qa{};
    ASSERT_EQ(FramedCnReadParamFile(Path("f.par"), q, &qa, nullptr), kOk);
    EXPECT_EQ(EncodeFramedCnParams(q), EncodeFramedCnParams(p));
    EXPECT_EQ(qa[2].acceleration, 1234);
    ASSERT_EQ(FramedCnWriteParamFile(Path("g.par"), p, &axes, &extra), kOk);
    int32_t back = 0;
    ASSERT_EQ(FramedCnReadParamFile(Path("g.par"), q, &qa, &back), kOk);
    EXPECT_EQ(back, 77);

    IselParams ip;
    ip.programSize = 55;
    std::array<IselAxisParams, 9> ia{};
    // Marks the ninth record, so that records lost or shifted towards the end of the file would
    // show.
    ia[8].bytes[51] = 9;
    ASSERT_EQ(IselWriteParamFile(Path("i.par"), ip, &ia, nullptr), kOk);
    EXPECT_EQ(std::filesystem::file_size(Path("i.par")), 576u);
    IselParams iq;
    std::array<IselAxisParams, 9> iaq{};
    ASSERT_EQ(IselReadParamFile(Path("i.par"), iq, &iaq, nullptr), kOk);
    EXPECT_EQ(iq.programSize, 55);
    EXPECT_EQ(iaq[8].bytes[51], 9);
}

TEST_F(ParamFiles, ShortFilesKeepWhatTheyDoNotHold) {
    FramedCnParams p = SampleBlock();
    WriteBytes(Path("short.par"), EncodeFramedCnParams(p));
    FramedCnParams q;
    std::array<NcAxisParams, 9> qa{};
    qa[0].acceleration = 999;
    ASSERT_EQ(FramedCnReadParamFile(Path("short.par"), q, &qa, nullptr), kOk);
    EXPECT_EQ(q.flags, 8);
    EXPECT_EQ(qa[0].acceleration, 999);
    // A block cut in the middle: the bytes present replace the start, the rest stays.
    WriteBytes(Path("cut.par"), EncodeFramedCnParams(p).substr(0, 56));
    FramedCnParams r;
    // The 56 bytes kept reach past byte 52, where the flags start, but stop before the step at
    // byte 84. This 5.0 must therefore survive and not become the sample's 0.2.
    r.fullTurnStep = 5.0f;
    ASSERT_EQ(FramedCnReadParamFile(Path("cut.par"), r, nullptr, nullptr), kOk);
    EXPECT_EQ(r.flags, 8);
    EXPECT_EQ(r.fullTurnStep, 5.0f);
}

TEST_F(ParamFiles, EmptyPathAndFailures) {
    FramedCnParams p = SampleBlock();
    EXPECT_EQ(FramedCnReadParamFile("", p, nullptr, nullptr), kOk);
    EXPECT_EQ(FramedCnWriteParamFile("", p, nullptr, nullptr), kOk);
    EXPECT_EQ(p.flags, 8);
    EXPECT_EQ(FramedCnReadParamFile(Path("missing.par"), p, nullptr, nullptr), kErrFileAccess);
    EXPECT_EQ(FramedCnWriteParamFile(Path("no/such/dir/x.par"), p, nullptr, nullptr), kErrFileAccess);
    EXPECT_EQ(FramedCnReadParamFile(dir.string(), p, nullptr, nullptr), kErrFileRead);  // a folder
    // A FIFO without a writer and an endless device are refused at once, as is a file far
    // larger than any parameter file; the values stay as they were.
    ASSERT_EQ(::mkfifo(Path("fifo.par").c_str(), 0600), 0);
    std::ofstream(Path("huge.par")) << "x";
    std::filesystem::resize_file(Path("huge.par"), 1 << 20);
    ::alarm(20);
    // The alarm set above ends the process by signal if one of these reads blocks or never
    // finishes, so a regression cannot hang the whole test run.
    for (const std::string& path : {Path("fifo.par"), std::string("/dev/zero"), Path("huge.par")}) {
        EXPECT_EQ(FramedCnReadParamFile(path, p, nullptr, nullptr), kErrFileRead) << path;
        EXPECT_EQ(p.flags, 8) << path;
    }
    ::alarm(0);
}

TEST(TextLine, QuotesFlagsAndCapacity) {
    std::FILE* f = TextFile("g01 x1 (keep Me (in)ner) y2\r\nlast  line");
    std::string line;
    bool eof = false;
    // With both switches on, letters are raised and spaces dropped outside the brackets only.
    // Brackets nest: after the inner ")" the text "ner" is still quoted and keeps its small
    // letters.
    ASSERT_EQ(ReadTextLine(f, line, 200, true, true, '(', ')', &eof), kOk);
    EXPECT_EQ(line, "G01X1(keep Me (in)ner)Y2");
    EXPECT_FALSE(eof);
    // The line feed after the CR is dropped; the last line keeps its last character.
    ASSERT_EQ(ReadTextLine(f, line, 200, false, false, '(', ')', &eof), kOk);
    EXPECT_EQ(line, "last  line");
    EXPECT_TRUE(eof);
    std::fclose(f);

    f = TextFile("ABCDEFG\r");
    ASSERT_EQ(ReadTextLine(f, line, 8, false, false, '(', ')'), kOk);  // 7 characters fit in 8
    EXPECT_EQ(line, "ABCDEFG");
    std::fclose(f);
    f = TextFile("ABCDEFGH\r");
    // The capacity includes one place beyond the text, so 8 holds 7 characters. On overflow the
    // line keeps the 7 that fitted.
    EXPECT_EQ(ReadTextLine(f, line, 8, false, false, '(', ')'), kErrReceiveOverflow);
    EXPECT_EQ(line, "ABCDEFG");
    std::fclose(f);

    f = TextFile("last\n");  // a final line feed without CR must not cost a character
    ASSERT_EQ(ReadTextLine(f, line, 200, false, false, '(', ')', &eof), kOk);
    EXPECT_EQ(line, "last");
    std::fclose(f);
}

TEST(ScanNumberTest, Cases) {
    struct Case {
        const char* text;
        size_t start;
        double value;
        size_t end;
    } cases[] = {{"-12.5x", 0, -12.5, 5}, {"X+3", 1, 3, 3}, {"abc", 0, 0, 0}, {"7", 0, 7, 1},
                 {"G1.5.5", 1, 1.5, 6}, {"123456789012345678901234", 0, 1234567890123456789.0, 24}};
    for (const Case& c : cases) {
        size_t pos = c.start;
        // Preset to -1 because "abc" must still write 0. The scan answers kOk there too, so an
        // unmoved position is what tells that no number was found. In "G1.5.5" the second point
        // and its digit are consumed but do not count, and of the 24 digits the first 19 make the
        // value.
        double v = -1;
        EXPECT_EQ(ScanNumber(c.text, pos, v), kOk);
        EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        EXPECT_EQ(pos, c.end) << c.text;
    }
}
