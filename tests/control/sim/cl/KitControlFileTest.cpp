// The grammar's word tables, the control file with its machine description, and the number
// formats, read through the machine state's start as the kit starts it.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "control/sim/cl/KitControlFile.h"
#include "control/sim/cl/KitGrammar.h"
#include "control/sim/cl/KitMacro.h"
#include "tests/control/sim/cl/EtatFixture.h"

namespace control::sim::testing {
namespace {

namespace fs = std::filesystem;

// Checks the word tables of the grammar, the reading of control files into machine state, and the
// writing of numbers by their format. The tables (KitMajors, KitCodes, KitPost, KitEtats) are
// globals that outlive a test, so the fixtures fill them in SetUp and empty them in TearDown. The
// grammar has to be built before a control file is read, since axis and code lines name its words.
// Control text goes to a temporary file, EtatInit reads it, and the test then looks at KitEtats
// and the tables. A refusal gives a nonzero result and one message in boxes.
class GrammarTest : public KitFixture {
protected:
    void SetUp() override {
        KitFixture::SetUp();
        GrammarBuildMajors();
    }
    // GrammarFree drops the minor lists but leaves the words in place, so the count is zeroed by
    // hand. Without that the next GrammarBuildMajors would start on a table that still counts the
    // old words.
    void TearDown() override {
        GrammarFree();
        KitMajorCount = 0;
        KitFixture::TearDown();
    }
};

TEST_F(GrammarTest, CodesAreUniqueAndAWordAddedAgainIsTheSameRecord) {
    MAJOR* gotoWord = GrammarFindMajorByWord("GOTO");
    ASSERT_NE(gotoWord, nullptr);
    const std::int32_t count = KitMajorCount;
    // The word is looked up before the code matters: a known word returns its existing record,
    // with no message, whatever code and class come with it.
    EXPECT_EQ(GrammarAddMajor("GOTO", 9003, 0), gotoWord);
    EXPECT_EQ(gotoWord->wordClass, kClassMacro | kClassMotion);  // the new class is ignored
    EXPECT_TRUE(boxes.empty());
    // Here the word is new but its code is already held, so the result is null and the box names
    // the code.
    EXPECT_EQ(GrammarAddMajor("ALLER", 9003, 0), nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "ERREUR le majeur existe : 9003");
    // A word that does not fit its field is refused rather than cut into another word.
    EXPECT_EQ(GrammarAddMajor("ABCDEFGHIJKL", 20001, 0), nullptr);
    EXPECT_EQ(KitMajorCount, count);
    // Eleven letters are the longest word accepted, twelve are refused. Code 20001 can be used
    // here because the refused call above did not take it.
    EXPECT_NE(GrammarAddMajor("ABCDEFGHIJK", 20001, 0), nullptr);
}

// Fills the table up to index 200. The number in each added word is its index, so W200 must sit at
// KitMajors[200], while the built-in words at 0 and 2 must not have moved as the table grew.
TEST_F(GrammarTest, TableGrowsKeepingItsOrderAndLookupsAreCaseSensitive) {
    const std::int32_t builtIn = KitMajorCount;
    for (std::int32_t i = builtIn; i < 201; ++i) {
        char word[16];
        std::snprintf(word, sizeof word, "W%d", i);
        ASSERT_NE(GrammarAddMajor(word, 30000 + i, 0), nullptr);
    }
    EXPECT_STREQ(KitMajors[0].word, "INIT");
    EXPECT_STREQ(KitMajors[2].word, "GOTO");
    EXPECT_STREQ(KitMajors[200].word, "W200");
    EXPECT_EQ(GrammarMajorIndex("GOTO"), 2);
    // A word that is not found gives -1 and not 0, because 0 is the valid index of INIT.
    EXPECT_EQ(GrammarMajorIndex("goto"), -1);
    EXPECT_EQ(GrammarFindMajorByCode(6505)->word, std::string("ZCODE"));
}

// Repeated VALUE minors merge into one entry with the largest count, while repeated POINT minors
// stay separate. Counts 2, 5 and 3 leave 5, and the two points add two entries, so five calls make
// three minors in the order they first came.
TEST_F(GrammarTest, NumericMinorKeepsTheLargerCountWhileKindsRepeat) {
    ASSERT_NE(GrammarAddMajor("ESSAI", 20002, 0), nullptr);
    EXPECT_EQ(GrammarAllowMinor(20002, kCodeValue, 2), 0);
    EXPECT_EQ(GrammarAllowMinor(20002, kCodeValue, 5), 0);
    EXPECT_EQ(GrammarAllowMinor(20002, kCodePoint, 1), 0);
    EXPECT_EQ(GrammarAllowMinor(20002, kCodePoint, 1), 0);
    EXPECT_EQ(GrammarAllowMinor(20002, kCodeValue, 3), 0);
    const MAJOR* m = GrammarFindMajorByCode(20002);
    ASSERT_EQ(m->minorCount, 3);
    EXPECT_EQ(m->minors[0].code, kCodeValue);
    EXPECT_EQ(m->minors[0].valueCount, 5);
    EXPECT_STREQ(m->minors[0].word, "VALUE");
    EXPECT_EQ(m->minors[1].code, kCodePoint);
    EXPECT_EQ(m->minors[2].code, kCodePoint);
    // A STRING minor makes the word carry a text.
    EXPECT_EQ(GrammarAllowMinor(20002, kCodeString, 0), 0);
    // m was fetched before the STRING minor was added. It still shows the new class bit because it
    // points at the table's own record.
    EXPECT_NE(m->wordClass & kClassText, 0);
    // Unknown major or minor: refused with the message, nothing added.
    EXPECT_EQ(GrammarAllowMinor(29999, kCodeValue, 1), -1);
    // The major exists and the minor 4444 does not; the message carries the code of the major,
    // 20002.
    EXPECT_EQ(GrammarAllowMinor(20002, 4444, 1), -1);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "ERREUR grammaire MAJOR non defini : 29999");
    EXPECT_EQ(boxes[1], "ERREUR grammaire MINOR non defini : 20002");
}

TEST_F(GrammarTest, BuiltInWordsCarryWhatTheirActionsRead) {
    std::int32_t minors = 0, values = 0;
    // Gives the largest argument needs over the grammar through its two reference parameters.
    // Argument storage sized by them must hold the biggest word, which is why twelve values is the
    // floor checked below.
    GrammarArgLimits(minors, values);
    EXPECT_GT(minors, 0);
    EXPECT_GE(values, 12);  // a MATRIX of twelve values fits its slot
    const MAJOR* matrix = GrammarFindMajorByWord("MATRIX");
    bool twelve = false;
    for (std::int32_t i = 0; i < matrix->minorCount; ++i)
        twelve = twelve || (matrix->minors[i].code == kCodeValue && matrix->minors[i].valueCount == 12);
    EXPECT_TRUE(twelve);
    EXPECT_NE(GrammarFindMinorByWord("NOMORE"), nullptr);
    EXPECT_EQ(GrammarFindMinorByCode(71)->word, std::string("ON"));
    EXPECT_EQ(GrammarFindMinorByWord("on"), nullptr);
    // Releasing the grammar keeps the words and drops their lists.
    GrammarFree();
    // The same address must come back: releasing the lists does not move or remove the record, so
    // a MAJOR pointer held across GrammarFree stays usable but has no minors.
    EXPECT_EQ(GrammarFindMajorByWord("MATRIX"), matrix);
    EXPECT_EQ(matrix->minorCount, 0);
}

// Control files written into a private folder and read through EtatInit.
class ControlFileTest : public EtatFixture {
protected:
    // The process id in the folder name keeps test processes running at the same time out of each
    // other's files. Within one process the tests reuse the name, which works because TearDown
    // removes the folder.
    void SetUp() override {
        EtatFixture::SetUp();
        GrammarBuildMajors();
        ControlFileRegisterServices();
        root_ = fs::temp_directory_path() / ("kit-control-" + std::to_string(::getpid()));
        fs::create_directories(root_);
    }
    // Undoes the tables as well as the files, since codes, formats and words declared by one
    // control text would otherwise be seen by the next test.
    void TearDown() override {
        fs::remove_all(root_);
        ControlFileResetTables();
        GrammarFree();
        KitMajorCount = 0;
        EtatFixture::TearDown();
    }
    // Binary mode keeps the line ends exactly as the test wrote them. The stream is a temporary,
    // so it is flushed and closed at the end of its statement, before the path is handed to a
    // reader.
    std::string Write(const std::string& text, const char* name = "control") {
        const fs::path p = root_ / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    // Returns the result of EtatInit: 0 when the file was taken, nonzero when it was refused.
    // Calls in one test overwrite the same file.
    std::int32_t Read(const std::string& text, std::int32_t context = 0) {
        return EtatInit(context, Write(text).c_str());
    }

    fs::path root_;
};

// Elements hang from the one declared before them, so line order is the kinematic chain: bed 0, X
// 1, Y 2, Z 3, tool 4. The last three numbers of a line are an offset. Tests append lines to this
// text and count on its five elements and five lines.
constexpr const char* kMill =
    "bati=Z,0,0,0\n"
    "axe=XCODE,X,1,0,0,0\n"
    "axe=YCODE,Y,2,0,0,0\n"
    "axe=ZCODE,Z,3,0,0,100\n"
    "outil=1,X,Y\n";

TEST_F(ControlFileTest, BedAndThreeAxesCarryTheToolAlongZ) {
    ASSERT_EQ(Read(kMill), 0);
    const ETAT& e = KitEtats[0];
    ASSERT_EQ(e.axisCount, 5);
    EXPECT_EQ(e.axes[0].kind, kAxeBed);
    for (std::int32_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(e.axes[i].kind, kAxeLinear);
        EXPECT_EQ(e.axes[i].parent, i - 1);
        EXPECT_EQ(e.axes[i].coordinate, i - 1);
        EXPECT_EQ(e.axes[i].number, i);
    }
    EXPECT_EQ(e.axes[3].direction.z, 1.0f);
    EXPECT_EQ(e.axes[4].kind, kAxeTool);
    EXPECT_EQ(e.axes[4].parent, 3);
    // The offset 0,0,100 of the ZCODE line is kept on the link from Z to the tool, not on the Z
    // element.
    ASSERT_EQ(e.axes[3].linkCount, 1);
    EXPECT_EQ(e.axes[3].links[0].offset.z, 100.0f);
    ASSERT_EQ(e.headCount, 1);
    EXPECT_EQ(e.heads[0].number, 1);
    // A head stores the index of its tool element in axes, here 4, and not a pointer.
    EXPECT_EQ(e.heads[0].element, 4);
    EXPECT_TRUE(boxes.empty());
}

// The lien line makes the bed current again, so the rotary table hangs from the bed and not from
// the end of the tool's branch. The workpiece then hangs from the rotary, which is how the parent
// of the table's element leads to it.
TEST_F(ControlFileTest, RotaryTableUnderTheWorkpieceIsTheWholeChain) {
    ASSERT_EQ(Read(std::string(kMill) +
                   "lien=bati,0,0,0\n"
                   "plateau=ACODE,X,4,0,0,0\n"
                   "piece=1,X,Y\n"),
              0);
    const ETAT& e = KitEtats[0];
    ASSERT_EQ(e.tableCount, 1);
    const AXE& a = e.axes[e.axes[e.tables[0].element].parent];
    EXPECT_EQ(a.kind, kAxeRotary);
    EXPECT_EQ(a.parent, 0);
    ASSERT_EQ(e.chainCount, 1);
    EXPECT_EQ(e.chain[0], &a);
    // Minus pi/180: degrees become radians, with the sign turned for an axis that carries the
    // workpiece.
    EXPECT_FLOAT_EQ(a.scale, -0.0174533f);
}

// Three rotaries more than the chain has slots. All of them become elements, so the count is the
// bed, slots + 3 rotaries and the tool, that is slots + 5, while the chain stops at its capacity.
TEST_F(ControlFileTest, HeadWithMoreRotariesThanTheChainHoldsKeepsTheChainFull) {
    std::string text = "bati=Z,0,0,0\n";
    for (int i = 0; i < kRotaryChainSlots + 3; ++i) text += "tete=ACODE,X,4,0,0,10\n";
    ASSERT_EQ(Read(text + "outil=1,X,Y\n"), 0);
    const ETAT& e = KitEtats[0];
    ASSERT_EQ(e.axisCount, kRotaryChainSlots + 5);
    ASSERT_EQ(e.chainCount, kRotaryChainSlots);
    // Walks the whole array, so an empty slot would show up here as a null pointer.
    for (const AXE* a : e.chain) EXPECT_EQ(a->kind, kAxeRotary);
}

// Follows the current attachment point from line to line. After kMill it is the tool's link on Z;
// the lien line moves it to the bed, UCODE then becomes element 5 under the bed, and NOWORD
// element 6 under UCODE.
TEST_F(ControlFileTest, AttachmentFramesAndLinksFollowTheirLines) {
    ASSERT_EQ(Read(std::string(kMill) +
                   "orient=0,Y,-X\n"    // reorients the tool's link
                   "lien=outil,5,6,7\n"  // the tool is no element: the bed becomes current
                   "axe=UCODE,X,9,0,0,0\n"
                   "orient=0,X,Y\n"      // an element without links: nothing changes
                   "axe=NOWORD,X,10,0,0,0\n"
                   "collision=XCODE,outil,piece,YCODE,ZCODE\n"),
              0);
    const ETAT& e = KitEtats[0];
    const LIEN& toolLink = e.axes[3].links[0];
    // The frame is stored row by row, so m[3] is row 1, column 0 and m[1] is row 0, column 1. The
    // file gives only two directions; the third column is their cross product, Y x -X = Z.
    EXPECT_NEAR(toolLink.frame.m[3], 1.0f, 1e-6);   // first column Y
    EXPECT_NEAR(toolLink.frame.m[1], -1.0f, 1e-6);  // second column -X
    EXPECT_NEAR(toolLink.frame.m[8], 1.0f, 1e-6);   // third column Z
    EXPECT_EQ(e.axes[5].parent, 0);
    // Link 0 leads to the X axis and link 1 is the one added by the lien line, with its own
    // offset.
    ASSERT_EQ(e.axes[0].linkCount, 2);
    EXPECT_EQ(e.axes[0].links[1].offset.x, 5.0f);
    // A word that stands for no machine coordinate still gives an element, marked by coordinate
    // -1. Code that indexes by coordinate has to test for it.
    EXPECT_EQ(e.axes[6].coordinate, -1);
    EXPECT_EQ(e.axes[6].parent, 5);
    const AXE& x = e.axes[1];
    EXPECT_EQ(x.collidesWithTool, 1);
    EXPECT_EQ(x.collidesWithWorkpiece, 1);
    // The tool and the workpiece are held as flags, so only YCODE and ZCODE enter the list, as
    // element indices 2 and 3.
    ASSERT_EQ(x.collisionCount, 2);
    EXPECT_EQ(x.collisions[0], 2);
    EXPECT_EQ(x.collisions[1], 3);
}

TEST_F(ControlFileTest, DialectTablesAndDelimiters) {
    ASSERT_EQ(Read("* commentaire\n"
                   "\n"
                   "format=0,0,0,5,0,0,0\n"
                   "format=1,0,0,4,1,0,3\n"
                   "code=0,N,0,0,NCODE\n"
                   "code=3,X,1,0,XCODE,CTXT1,CTXT16\n"
                   "code=4,X,1,0,XCODE,CTXT2\n"
                   "code=5,V_1.2,0,0,VAR\n"
                   "code=6,T,0,0,TCODE\n"
                   "findebloc=^m^j\n"
                   "debutdetexte=%,\n"
                   "findetexte=TRESLONGDELIMITEUR\n"
                   "commentaire=2,(,)\n"
                   "commentaire=7,<,>\n"
                   "mcode=3,3,CTXT2\n"
                   "mcode=120,3\n"
                   "gcode=1,1,5,CTXT3\n"
                   "tempsdebloc=30\n"
                   "coursemaximum=YCODE,400\n"
                   "coursemaximum=TCODE,7\n"
                   "machine=Tour\n"
                   "position=1,2,3\n"
                   "origine=1,1,G54 PIECE,10,20,30\n"),
              0);
    EXPECT_EQ(KitFormats[1].width, 8);
    // Ten to the number of decimals: three decimals give 1000.
    EXPECT_EQ(KitFormats[1].scale, 1000);
    EXPECT_EQ(KitCodes[3].state, 1);
    EXPECT_EQ(KitCodes[3].applicable, 1);
    // CTXTn sets bit n - 1. CTXT1 gives 1 here and CTXT16 gives 2^15 = 32768 on the next line; the
    // masks of the M and G codes below follow the same rule, CTXT3 giving 4.
    EXPECT_EQ(KitCodes[3].activated, 32768);
    // Codes 3 and 4 both answer to XCODE, so the first one points to the second as its
    // alternative.
    EXPECT_EQ(KitCodes[3].nextAlternative, 4);
    EXPECT_EQ(KitCodes[4].state, 2);
    EXPECT_EQ(KitCodes[4].order, 2);
    // In a label an underscore stands for a space and a point is turned into a comma.
    EXPECT_STREQ(KitCodes[5].label, "V 1,2");
    EXPECT_EQ(KitPost.varCodeCount, 1);
    EXPECT_EQ(KitPost.varCodes[0], 5);
    // A code word the grammar lacks is declared and takes numbers.
    const MAJOR* t = GrammarFindMajorByCode(KitCodes[6].wordCode);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->word, "TCODE");
    EXPECT_EQ(t->minorCount, 1);
    EXPECT_STREQ(KitPost.endOfBlock, "\r\n");
    EXPECT_STREQ(KitPost.startOfText, "%");
    EXPECT_STREQ(KitPost.endOfText, "TRESLONGDEL");  // cut to its width
    // Comment numbers in the file start at 1 and the slots at 0, so commentaire=2 fills slot 1.
    // Number 7 is passed over: it declares no word, and the read still succeeds.
    EXPECT_STREQ(KitPost.commentOpen[1], "(");
    EXPECT_STREQ(KitPost.commentClose[1], ")");
    EXPECT_NE(GrammarFindMajorByWord("COMMENT2"), nullptr);
    EXPECT_EQ(GrammarFindMajorByWord("COMMENT7"), nullptr);
    EXPECT_EQ(KitPost.m[3].code, 3);
    EXPECT_EQ(KitPost.m[3].mask, 2);
    EXPECT_EQ(KitPost.g[1].second, 5);
    EXPECT_EQ(KitPost.g[1].mask, 4);
    // An entry that no line has set holds -1, since 0 is itself a valid code.
    EXPECT_EQ(KitPost.g[2].code, -1);
    const ETAT& e = KitEtats[0];
    // The file gives seconds and the state keeps minutes: 30 / 60 = 0.5.
    EXPECT_FLOAT_EQ(e.blockTime, 0.5f);
    EXPECT_EQ(e.limit0.max[1], 400.0f);
    // Travel limits that no line names stay at 10000. The line for TCODE, which is no axis,
    // changes nothing and raises no message.
    EXPECT_EQ(e.limit0.max[0], 10000.0f);
    EXPECT_EQ(e.machine, kMachineLathe);
    EXPECT_EQ(e.initial.xyzabc[2], 3.0f);
    EXPECT_EQ(e.initial.origins[0].kind, 1);
    EXPECT_EQ(e.initial.ofstno1, 0);
    // The space inside the name G54 PIECE is dropped on reading.
    EXPECT_STREQ(e.initial.origins[0].name, "G54PIECE");
    EXPECT_EQ(e.initial.origins[0].offsets[1], 20.0f);
    EXPECT_TRUE(boxes.empty());
}

// An unknown keyword is the mild case: it is shown as a message instead of a box, EtatInit still
// returns 0, and the line after it takes effect.
TEST_F(ControlFileTest, UnknownKeywordIsReportedAndTheReadGoesOn) {
    const auto shown = ShownBy([&] { EXPECT_EQ(Read("inconnu=1\nmachine=Tour\n"), 0); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], " ERREUR data non decodee : inconnu");
    EXPECT_EQ(KitEtats[0].machine, kMachineLathe);
}

// Codes of one word form a linked list by index. Code 1 is defined again after 2 was chained
// behind it; if its old link stayed while 2 pointed back to it, 1 and 2 would form a ring and a
// walk would never end.
TEST_F(ControlFileTest, CodeDefinedAgainNeverChainsToItself) {
    ASSERT_EQ(Read("format=0,0,0,5,0,0,0\n"
                   "code=1,X,0,0\n"
                   "code=1,X,0,0\n"
                   "code=2,X,0,0\n"
                   "code=1,X,0,0\n"),
              0);
    // Follow every chain: none may come back to a code it passed.
    for (std::int32_t start = 0; start < KitCodeCount; ++start) {
        std::int32_t steps = 0;
        // A chain without a ring takes fewer steps than there are codes. The assertion also leaves
        // the test at once, so a ring cannot hang it.
        for (std::int32_t i = KitCodes[start].nextAlternative; i >= 0; i = KitCodes[i].nextAlternative)
            ASSERT_LT(++steps, KitCodeCount) << start;
    }
    // The redefined code moves to the end of the chain, behind code 2.
    EXPECT_EQ(KitCodes[2].nextAlternative, 1);
}

// One refused control text and its expected message. The line number in box counts from the first
// line of text alone.
struct Refusal {
    const char* name;
    const char* text;
    const char* box;
};

// A refusal must also undo the lines that were read correctly before the faulty one. The two lines
// put in front, a lathe and G code 1, are there to leave traces if it does not.
TEST_F(ControlFileTest, FaultyFileIsRefusedWholeAndTheMachineKeepsItsDefaults) {
    const Refusal cases[] = {
        {"code stops after its label", "format=0,0,0,5,0,0,0\ncode=1,X\n",
         " ERREUR de decodage : il manque des valeurs 2 CODE (ligne 2)"},
        {"format line short", "format=1,0,0\n", " ERREUR de decodage : il manque des valeurs 4 FORMAT (ligne 1)"},
        {"format beyond the table", "format=4,0,0,5,0,0,0\ncode=1,X,9,0\n", " ERREUR le format n existe pas (ligne 2)"},
        {"negative format index", "format=-1,0,0,5,0,0,0\n", " ERREUR le format n existe pas (ligne 1)"},
        {"huge format index", "format=1e9,0,0,5,0,0,0\n", " ERREUR le format n existe pas (ligne 1)"},
        {"negative code index", "format=0,0,0,5,0,0,0\ncode=-3,X,0,0\n", " ERREUR d allocation CODE (ligne 2)"},
        {"bad context", "format=0,0,0,5,0,0,0\ncode=1,X,0,0,,CTXT17\n", " ERREUR nom de contexte CTXn incorrect (ligne 2)"},
        {"bad context in mcode", "mcode=3,3,CTX1\n", " ERREUR nom de contexte CTXn incorrect (ligne 1)"},
        {"attachment before any axis", "outil=1,X,Y\n", " ERREUR data non decodee (ligne 1)"},
        {"axis word of another kind", "bati=Z,0,0,0\naxe=GOTO,X,1,0,0,0\n", " ERREUR nom d axe incorrect X-WCODE (ligne 2)"},
        {"null direction", "bati=Z,0,0,0\naxe=XCODE,0,0,0,1\n", " ERREUR orientation d axe incorrecte (ligne 2)"},
        {"declared word too long", "majeur=TROPLONGMAJEUR\n", " ERREUR le majeur n existe pas : TROPLONGMAJEUR (ligne 1)"},
    };
    for (const Refusal& c : cases) {
        // Messages pile up over the loop, and the size check below expects the single one of this
        // case.
        boxes.clear();
        EXPECT_NE(Read(std::string("machine=Tour\ngcode=1,1,0\n") + c.text), 0) << c.name;
        ASSERT_EQ(boxes.size(), 1u) << c.name;
        // The line number counts the two lines put in front.
        std::string expected = c.box;
        const auto at = expected.rfind("(ligne ");
        // The mark "(ligne " is seven characters long, so the number starts at at + 7 and stoi
        // stops at the bracket. "(ligne 2)" becomes "(ligne 4)".
        expected = expected.substr(0, at) + "(ligne " + std::to_string(std::stoi(expected.substr(at + 7)) + 2) + ")";
        EXPECT_EQ(boxes[0], expected) << c.name;
        const ETAT& e = KitEtats[0];
        // A mill with no elements and no heads is the default state, so neither the lathe line nor
        // axes read before the fault may remain.
        EXPECT_EQ(e.machine, kMachineMill) << c.name;
        EXPECT_EQ(e.axisCount, 0) << c.name;
        EXPECT_EQ(e.headCount, 0) << c.name;
        EXPECT_EQ(KitPost.g[1].code, -1) << c.name;
    }
    boxes.clear();
    EXPECT_NE(Read(std::string(kMill) + "outil=2,X,-X\n"), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], " ERREUR orientation d axe incorrecte (ligne 6)");
}

TEST_F(ControlFileTest, MissingFileIsRefusedWithItsName) {
    const std::string path = (root_ / "absent").string();
    // Calls EtatInit directly, because Read would create the file first. The message has no line
    // number as no line was read.
    EXPECT_NE(EtatInit(0, path.c_str()), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "ERREUR a l ouverture : " + path);
    EXPECT_EQ(KitEtats[0].axisCount, 0);
}

// The format fields and the value, with the text they must give. The size of pointMode picks the
// separator, 1 a point and 2 a comma; a negative one drops it when no decimals follow, so 12 gives
// "12." with 1 and "12" with -1. With 0 no separator is written and 12.5 with three kept decimals
// gives 12500.
struct FormatCase {
    std::int32_t forceSign, leadingZeros, integerDigits, pointMode, keep, decimals;
    double value;
    const char* text;
};

// Rounding works on the scaled value: -1.2345 is 1234.5 thousandths and gives -1.234, while
// -1.2346 gives -1.235. A value that rounds to zero loses its minus sign. With no integer digits
// and no decimals, -7 leaves only its sign, and a value larger than its integer digits is not cut
// to them.
TEST(FormatNumberTest, WritesValuesByTheirFormat) {
    const FormatCase cases[] = {
        {0, 0, 4, 1, 0, 3, 12.5, "12.5"},
        {0, 0, 4, 1, 0, 3, 12.0, "12."},
        {0, 0, 4, 1, 0, 3, 0.0, "0."},
        {0, 0, 4, -1, 0, 3, 12.0, "12"},
        {0, 0, 4, 0, 1, 3, 12.5, "12500"},
        {0, 0, 4, 1, 0, 3, -0.0004, "0."},
        {0, 0, 4, 1, 0, 3, -1.2345, "-1.234"},    // halves are not rounded away
        {0, 0, 4, 1, 0, 3, -1.2346, "-1.235"},
        {1, 1, 4, 2, 1, 3, 3.25, "+0003,250"},
        {1, 0, 0, 0, 0, 0, -7.0, "-"},
        {0, 0, 2, 0, 0, 0, 1e30, "9000000000000000000"},  // clamped, never undefined
        {0, 0, 2, -2, 0, 2, 1.5, "1,5"},
    };
    for (const FormatCase& c : cases) {
        FORMAT f{};
        f.defined = 1;
        f.forceSign = c.forceSign;
        f.leadingZeros = c.leadingZeros;
        f.integerDigits = c.integerDigits;
        f.pointMode = c.pointMode;
        f.keepTrailingZeros = c.keep;
        f.decimals = c.decimals;
        // Must agree with decimals, as it does in a format read from a control file, because
        // FORMAT holds the two separately.
        f.scale = static_cast<std::int32_t>(std::pow(10, c.decimals));
        char out[64];
        FormatNumber(f, out, c.value);
        EXPECT_STREQ(out, c.text) << c.value;
    }
    FORMAT undefined{};
    // Filled beforehand, so the check proves that an undefined format writes an empty text and
    // does not just leave the buffer alone.
    char out[64] = "x";
    FormatNumber(undefined, out, 1.0);
    EXPECT_STREQ(out, "");
}

// The shipped kit data below the base folder, read the way the kit starts: a site for the
// machine folder, then both contexts.
class ShippedControlFileTest : public ControlFileTest {
protected:
    // The shipped data is copied below root_ so a test may change it. The base folder has to point
    // to the copy before the site is created, because the control path the tests use comes from
    // that site.
    void SetUp() override {
        ControlFileTest::SetUp();
        savedBase_ = KitBaseFolder();
        fs::copy(fs::path(ZEPHAN_TEST_DATA_DIR).parent_path().parent_path() / "resources" / "Rastor", root_ / "base",
                 fs::copy_options::recursive);
        KitSetBaseFolder((root_ / "base").string());
        ASSERT_NE(SiteCreateForKit("Simulation\\Ostrel.dat"), nullptr);
    }
    // Puts the base folder back before the parent's TearDown deletes the copy it points to.
    void TearDown() override {
        KitSetBaseFolder(savedBase_);
        ControlFileTest::TearDown();
    }
    std::string savedBase_;
};

TEST_F(ShippedControlFileTest, BothContextsStartWithTheMillAndItsTables) {
    const char* control = KitCurrentSite()->fields[SITE_CONTROL];
    // Both contexts read the same file, and the second read must give the same machine as the
    // first.
    for (std::int32_t c = 0; c < kKitContexts; ++c) {
        ASSERT_EQ(EtatInit(c, control), 0) << c;
        const ETAT& e = KitEtats[c];
        ASSERT_EQ(e.axisCount, 6) << c;
        EXPECT_EQ(e.axes[0].kind, kAxeBed);
        EXPECT_EQ(e.axes[3].coordinate, 2);
        ASSERT_EQ(e.headCount, 1);
        EXPECT_EQ(e.axes[e.heads[0].element].parent, 3);
        ASSERT_EQ(e.tableCount, 1);
        EXPECT_EQ(e.axes[e.tables[0].element].parent, 0);
        // The shipped table is fixed straight to the bed, so there is no rotary axis to put in the
        // chain.
        EXPECT_EQ(e.chainCount, 0);
        EXPECT_EQ(e.limit0.min[2], -300.0f);
        // The tool tip of the initial state: 100 above the Z element's origin.
        EXPECT_NEAR(e.initial.pts[2], 100.0f, 1e-4) << c;
    }
    // The post tables and formats have no context index; both reads fill the same ones, so one
    // check after the loop is enough.
    EXPECT_EQ(KitPost.g[90].code, 90);
    EXPECT_EQ(KitPost.m[8].code, 8);
    EXPECT_STREQ(KitPost.endOfBlock, "\n");
    EXPECT_EQ(KitFormats[1].decimals, 3);
    // Then the macros, read once for context 0.
    MacroRegisterServices();
    MacroLoadAll(0);
    // The word comes from the grammar, and loading the macros attaches the macro to that same
    // record.
    EXPECT_NE(GrammarFindMajorByWord("COOLNT")->macro, nullptr);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ShippedControlFileTest, BrokenControlFileShowsItsMessageAndTheKitStartsOnDefaults) {
    const fs::path file = root_ / "base" / "Simulation" / "Ostrel.dat" / "control";
    // Appends a code line that stops after its label, so the fault comes after the whole valid
    // file has been read.
    std::ofstream(file, std::ios::app) << "code=99,Q\n";
    EXPECT_NE(EtatInit(0, KitCurrentSite()->fields[SITE_CONTROL]), 0);
    ASSERT_EQ(boxes.size(), 1u);
    // Only the start of the message is compared, since the line number depends on the length of
    // the shipped file.
    EXPECT_NE(boxes[0].find(" ERREUR de decodage : il manque des valeurs 2 CODE (ligne "), std::string::npos);
    EXPECT_EQ(KitEtats[0].axisCount, 0);
    EXPECT_EQ(KitEtats[0].machine, kMachineMill);
    // G code 90 was defined by the valid part of the file, as the test above shows; -1 proves it
    // was taken back.
    EXPECT_EQ(KitPost.g[90].code, -1);
}

}  // namespace
}  // namespace control::sim::testing
