// CL files read through the statement fetch: the record layout of the blocked dialects with
// their pads, the CTRLDATA text form, IBM hexadecimal reals, motion records with several points,
// records beyond the word buffer, truncated files, nested files resuming where they stopped, and
// the folder a nested name is confined to.
#include <cstring>

#include "control/sim/cl/KitClReader.h"
#include "control/sim/cl/KitSite.h"
#include "tests/control/sim/cl/ClFileBuilder.h"
#include "tests/control/sim/cl/KitRunFixture.h"

namespace control::sim::testing {
namespace {

class ClReaderTest : public KitRunFixture {
protected:
    void SetUp() override {
        KitRunFixture::SetUp();
        Start();
    }
    void Dialect(const char* name) { std::snprintf(KitCurrentSite()->fields[SITE_CLTYPE], kSiteFieldSize, "%s", name); }
    static std::vector<std::uint32_t> Intol(float value) {
        std::vector<std::uint32_t> w{4};
        AddNumber(w, value);
        return w;
    }
    // The statements of the pushed CL file up to its end: word and first value.
    struct Got {
        std::string word;
        std::vector<float> values;
        std::string text;
    };
    std::vector<Got> ReadAll(const char* name) {
        std::vector<Got> out;
        ShownBy([&] {
            if (InputPush(kInputClFile, name, nullptr, nullptr) != 1) return;
            const std::int32_t level = KitInputLevel;
            for (int guard = 0; guard < 1000 && KitInputLevel >= level; ++guard) {
                KitStatement& s = StatementFetch();
                if (KitInputLevel < level) break;
                Got g;
                g.word = s.major != nullptr ? s.major->word : "";
                if (const KitArgument* a = StatementFindArgument(s, kCodeValue); a != nullptr)
                    g.values.assign(a->values, a->values + a->valueCount);
                g.text = KitInputLevels[KitInputLevel].text;
                out.push_back(g);
            }
        });
        return out;
    }
};

TEST_F(ClReaderTest, BlockPadsOfCaddsFollowTheBlockLength) {
    struct Case {
        std::int32_t length, pad;
    };
    for (const Case c : {Case{300, 212}, Case{512, 0}, Case{700, 324}}) {
        SCOPED_TRACE(c.length);
        Dialect("CADDS");
        ClFileBuilder b;
        // A filler record of an ignored type brings the first block to its length.
        const std::int32_t fillerWords = (c.length - 4 - 12 - 12) / 4;
        b.Signature().Record(0, std::vector<std::uint32_t>(static_cast<std::size_t>(fillerWords), 0x55555555u));
        b.Block(c.pad, '\x10').Record(6000, Intol(0.5f)).End().Block(0);
        Write("clfile/pad.cl", b.Bytes());
        const std::int32_t errors = Errors();
        const auto got = ReadAll("pad.cl");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].word, "INTOL");
        ASSERT_EQ(got[0].values.size(), 1u);
        EXPECT_FLOAT_EQ(got[0].values[0], 0.5f);
        EXPECT_EQ(Errors(), errors);
    }
}

TEST_F(ClReaderTest, IbmHexadecimalRealsAndTheEbcdicSignature) {
    struct Case {
        std::uint32_t word;
        float value;
    };
    const Case cases[] = {
        {0x41100000u, 1.0f},     // exponent 65, fraction 1/16
        {0xC2640000u, -100.0f},  // sign, exponent 66, fraction 100/256
        {0x0000FFFFu, 0.0f},     // upper half zero
        {0x21FFFFFFu, 0.0f},     // exponent below 16^-30
        {0x42640000u, 100.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(ClWordToReal(c.word, 1), c.value) << std::hex << c.word;
    EXPECT_FLOAT_EQ(ClWordToReal(RealWord(2.5f), 0), 2.5f);

    // The EBCDIC signature makes the file's reals IBM ones.
    ClFileBuilder b;
    b.Signature(0xC1D7E3C4u).Record(6000, {4, 0x41100000u, 0}).End();
    Write("clfile/ibm.cl", b.Fixed());
    const auto got = ReadAll("ibm.cl");
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].values.size(), 1u);
    EXPECT_FLOAT_EQ(got[0].values[0], 1.0f);
}

TEST_F(ClReaderTest, MotionRecordGivesOneGotoPerPoint) {
    std::vector<std::uint32_t> w{5, 0, 0, 0, 0};
    for (int p = 0; p < 4; ++p)
        for (int k = 0; k < 3; ++k) AddNumber(w, static_cast<float>(10 * p + k));
    ClFileBuilder b;
    b.Signature().Record(5000, w).End();
    Write("clfile/points.cl", b.Fixed());
    const auto got = ReadAll("points.cl");
    ASSERT_EQ(got.size(), 4u);
    for (int p = 0; p < 4; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(got[p].word, "GOTO");
        ASSERT_EQ(got[p].values.size(), 3u);
        EXPECT_FLOAT_EQ(got[p].values[2], static_cast<float>(10 * p + 2));
        EXPECT_EQ(got[p].text.rfind(p == 0 ? "GOTO / " : "       ", 0), 0u) << got[p].text;
    }
    EXPECT_EQ(got[1].text, "       10.0000 , 11.0000 , 12.0000");
}

TEST_F(ClReaderTest, CircleRecordAndItsPointsMakeOneArc) {
    // A circle record (centre 0,0,0, axis Z, radius 10), then one motion record of three points
    // on it: the points wait for the circle, which closes as one GOCIR ending at the third.
    std::vector<std::uint32_t> circle{2, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0};
    for (const float v : {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 10.0f}) AddNumber(circle, v);
    std::vector<std::uint32_t> points{5, 0, 0, 0, 0};
    for (const float v : {10.0f, 0.0f, 0.0f, 0.0f, 10.0f, 0.0f, -10.0f, 0.0f, 0.0f}) AddNumber(points, v);
    std::vector<std::uint32_t> from{3, 0, 0, 0, 0};
    for (const float v : {10.0f, 0.0f, 0.0f}) AddNumber(from, v);
    ClFileBuilder b;
    b.Signature().Record(5000, from).Record(3000, circle).Record(5000, points).End();
    Write("clfile/circle.cl", b.Fixed());
    const auto shown = Run(kInputClFile, "circle.cl");
    EXPECT_EQ(Errors(), 0) << (shown.empty() ? "" : shown.front());
    ASSERT_EQ(KitClLastArc.valid, 1);
    EXPECT_NEAR(KitClLastArc.radius, 10, 1e-5);
    EXPECT_NEAR(KitClLastArc.axis[2], 1, 1e-5);
    EXPECT_NEAR(EtatActiveState(CurrentMachine()).pts[0], -10, 1e-4);
    // The points fell into the circle's link: no move was recorded for them.
    EXPECT_EQ(Motions().size(), 1u);
}

TEST_F(ClReaderTest, PointContinuedInTheNextSegment) {
    // The first segment ends after two values of the point; the third comes in a continuation.
    std::vector<std::uint32_t> w{5, 0, 0, 0, 0};
    AddNumber(w, 1);
    AddNumber(w, 2);
    std::vector<std::uint32_t> rest;
    AddNumber(rest, 3);
    // Signature, motion, continuation (segment code 2, its words only), end, in one block.
    ClFileBuilder head;
    head.Signature().Record(5000, w).Block(0);
    std::string body = head.Bytes().substr(4);
    ClFileBuilder::Short(body, 4 + 4 * static_cast<std::int32_t>(rest.size()));
    body += '\0';
    body += '\x02';
    for (const std::uint32_t x : rest) ClFileBuilder::Word(body, x);
    ClFileBuilder tail;
    tail.Record(14000, {0}).Block(0);
    body += tail.Bytes().substr(4);
    std::string file;
    ClFileBuilder::Short(file, static_cast<std::int32_t>(body.size()) + 4);
    file += std::string(2, '\0');
    Write("clfile/cont.cl", file + body);
    const auto got = ReadAll("cont.cl");
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].values.size(), 3u);
    EXPECT_FLOAT_EQ(got[0].values[0], 1);
    EXPECT_FLOAT_EQ(got[0].values[2], 3);
}

TEST_F(ClReaderTest, CtrlDataFieldsWithOrWithoutTheirHeader) {
    const std::string records =
        "I         4I         0I      6000I         4F+5000000000000000+0000\r\n"
        "I         3I         1I     14000I         0\r\n";
    struct Case {
        const char* name;
        std::string text;
        std::int32_t errors;
    };
    const Case cases[] = {{"good.cl", ";I10F416A6;" + records, 0}, {"bad.cl", records, 1}};
    Dialect("CTRLDATA");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(std::string("clfile/") + c.name, c.text);
        const std::int32_t errors = Errors();
        const auto got = ReadAll(c.name);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].word, "INTOL");
        ASSERT_EQ(got[0].values.size(), 1u);
        EXPECT_NEAR(got[0].values[0], 0.5f, 1e-6);
        EXPECT_EQ(Errors() - errors, c.errors);
    }
}

TEST_F(ClReaderTest, HostileRecordsAreReportedAndReadingGoesOn) {
    // A record longer than the word buffer, a record of unknown type and a post-processor word
    // the grammar does not know: each reported, the INTOL after them still read.
    ClFileBuilder b;
    b.Signature()
        .Record(2000, std::vector<std::uint32_t>(1100, 7))
        .Record(4242, {1})
        .Record(2000, {99999})
        .Record(6000, Intol(0.25f))
        .End();
    Write("clfile/hostile.cl", b.Fixed());
    const std::int32_t errors = Errors();
    const auto got = ReadAll("hostile.cl");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].word, "INTOL");
    EXPECT_EQ(Errors() - errors, 3);
}

TEST_F(ClReaderTest, TruncatedFilesEndWithoutReadingPastTheirBytes) {
    ClFileBuilder b;
    b.Signature().Record(6000, Intol(0.5f)).Record(2000, std::vector<std::uint32_t>(200, 1)).End();
    const std::string whole = b.Fixed();
    // Cut inside the header, inside the record, and a block claiming more than the file holds.
    for (const std::size_t cut : {std::size_t(2), std::size_t(14), std::size_t(30), std::size_t(300)}) {
        SCOPED_TRACE(cut);
        Write("clfile/cut.cl", whole.substr(0, cut));
        const auto got = ReadAll("cut.cl");
        EXPECT_LE(got.size(), 2u);
        EXPECT_EQ(KitInputLevel, 0);
    }
}

TEST_F(ClReaderTest, NestedClFileResumesTheOuterOneAndNamesStayInTheFolder) {
    ClFileBuilder inner;
    inner.Signature().Record(6000, Intol(0.2f)).End();
    Write("clfile/inner.cl", inner.Fixed());
    std::vector<std::uint32_t> call{3009};
    AddText(call, "'inner.cl'");
    ClFileBuilder outer;
    outer.Signature().Record(6000, Intol(0.1f)).Record(2000, call).Record(6000, Intol(0.3f)).End();
    Write("clfile/outer.cl", outer.Fixed());
    const auto shown = Run(kInputClFile, "outer.cl");
    EXPECT_EQ(Errors(), 0) << (shown.empty() ? "" : shown.front());
    std::vector<float> intols;
    char name[] = "INTOL";
    const std::int32_t intol = VarLookup(name, nullptr, nullptr);
    for (const TREC& r : RecordsOfKind(1))
        if (static_cast<std::int32_t>(r.x) == intol) intols.push_back(r.z);
    EXPECT_EQ(intols, (std::vector<float>{0.1f, 0.2f, 0.3f}));

    // Names that would leave the CL folder are refused as an open failure; nothing is pushed.
    for (const char* bad : {"../control", "sub/inner.cl", "..\\inner.cl", "..", ""}) {
        SCOPED_TRACE(bad);
        const std::int32_t errors = Errors();
        const auto lines = ShownBy([&] { EXPECT_EQ(InputPush(kInputClFile, bad, nullptr, nullptr), 0); });
        EXPECT_EQ(KitInputLevel, 0);
        EXPECT_EQ(Errors() - errors, 1);
        EXPECT_TRUE(Shows(lines, "ERREUR a l ouverture"));
    }
}

}  // namespace
}  // namespace control::sim::testing
