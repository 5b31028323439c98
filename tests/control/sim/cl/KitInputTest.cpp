// The stack of inputs and the statement fetch: macros read line by line with their call's
// arguments, the levels' links in the record store, the IF stack's effect on links, and the
// file kinds through the readers their parts install.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control/sim/cl/KitAptReader.h"
#include "control/sim/cl/KitExpression.h"
#include "control/sim/cl/KitInput.h"
#include "control/sim/cl/KitInputFiles.h"
#include "control/sim/cl/KitMacro.h"
#include "tests/control/sim/cl/KitFixture.h"

namespace control::sim::testing {
namespace {

namespace fs = std::filesystem;

// Prepares all that a fetch relies on: the grammar's words, the registered services, a temporary
// base folder and a site. Inputs are pushed on a stack of levels, and StatementFetch reads from
// the top one.
class InputTest : public KitFixture {
protected:
    void SetUp() override {
        KitFixture::SetUp();
        // The words come first: the argument registration below and the macro helper both need
        // them. The services must be registered after the base set-up, which clears them.
        GrammarBuildMajors();
        ExprRegisterServices();
        StatementRegisterServices();
        MacroRegisterServices();
        InputRegisterServices();
        InputReset();
        ASSERT_EQ(GrammarRegisterArgs(0), 0);
        // The process number keeps test programs running at the same time out of each other's
        // files.
        root_ = fs::temp_directory_path() / ("kit-input-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "apt");
        // Saved before it is replaced, because the base folder belongs to the whole program and
        // TearDown must put it back.
        savedBase_ = KitBaseFolder();
        KitSetBaseFolder(root_.string());
        ASSERT_NE(SiteNew("essai"), nullptr);
    }
    void TearDown() override {
        // Levels and statement records point to words and macros, so they are emptied before the
        // grammar is freed. The base tear-down comes last and releases the stores and services.
        InputReset();
        for (KitStatement& s : KitStatementStack) StatementClear(s);
        for (KitStatement& s : MacroArgRecords) StatementClear(s);
        StatementsFreeAll();
        GrammarFree();
        KitMajorCount = 0;
        KitSetBaseFolder(savedBase_);
        fs::remove_all(root_);
        KitFixture::TearDown();
    }
    // The word's macro read from that text.
    MAJOR* WithMacro(const char* word, const std::string& text) {
        const fs::path p = root_ / word;
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // MacroLoad reads it. Binary mode keeps each line end at one byte, which the offsets
        // checked in the tests depend on.
        std::ofstream(p, std::ios::binary) << text;
        MAJOR* m = GrammarFindMajorByWord(word);
        EXPECT_NE(m, nullptr);
        EXPECT_EQ(MacroLoad(*m, p.string()), 0);
        EXPECT_NE(m->macro, nullptr) << word;
        return m;
    }
    // A statement parsed from APT text, kept in a spare record of the stack.
    static KitStatement& Call(const char* text, int record = 6) {
        // Record 6 lies apart from record 0, which the fetch fills in the first test. A second
        // call made while the first is still needed has to name another record, as with 5 below.
        KitStatement& s = KitStatementStack[record];
        StatementClear(s);
        AptParseStatement(s, text);
        return s;
    }
    static std::string WordOf(const KitStatement& s) { return s.major != nullptr ? s.major->word : "-"; }
    static float Value(KitStatement& s, std::int32_t i) {
        const KitArgument* a = StatementFindArgument(s, kCodeValue);
        // A missing argument or too short a list gives -1, which none of the expected values
        // equals.
        return a != nullptr && i < a->valueCount ? a->values[i] : -1.0f;
    }

    fs::path root_;
    std::string savedBase_;
};

TEST_F(InputTest, MacroLinesComeOneByOneLinkedAtTheirOffsetsThenEof) {
    FICHIER& slot = OpenStore();
    MAJOR* go = WithMacro("GOTO", "PPRINT debut\nX=2\nGOTO/1,2,3\n");
    // The return value 1 means accepted. Opening the level also enters a file record named after
    // the macro in the open store.
    ASSERT_EQ(InputPush(kInputMacro, nullptr, go, &Call("GOTO/7,8,9")), 1);
    EXPECT_EQ(KitInputLevel, 1);
    EXPECT_STREQ(getfile(slot.currentFile)->name, "macro\\GOTO");

    KitStatement& first = StatementFetch();
    // The fetch hands out a record of the stack, which a later fetch may fill again, so each
    // statement is checked before the next is asked for.
    EXPECT_EQ(&first, &KitStatementStack[0]);
    EXPECT_EQ(WordOf(first), "PPRINT");
    EXPECT_STREQ(first.name, "debut");
    EXPECT_EQ(first.sourceLine, &go->macro->lines[0]);
    KitStatement& assign = StatementFetch();
    EXPECT_EQ(assign.major->code, kCodeAssign);
    // The right side of an assignment is kept as text; the fetch does not evaluate it.
    EXPECT_STREQ(assign.argText, "2");
    KitStatement& move = StatementFetch();
    EXPECT_EQ(WordOf(move), "GOTO");
    EXPECT_EQ(Value(move, 2), 3.0f);
    // The end of a macro arrives as a statement of its own, and by then its level has been popped.
    KitStatement& end = StatementFetch();
    EXPECT_EQ(WordOf(end), "EOF");
    EXPECT_EQ(KitInputLevel, 0);
    // Level 0 holds no input: nothing more comes.
    EXPECT_EQ(StatementFetch().major, nullptr);

    ASSERT_EQ(slot.links.count, 4);  // the store's own link, then one per line
    // Each link holds the offset at which its line starts in the macro: the first line is 12
    // characters and a line end, so 13, and X=2 with its line end adds 4, so 17. The EOF statement
    // makes no link.
    const std::int32_t offsets[] = {0, 13, 17};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(slot.links[i + 1].param, offsets[i]) << i;
        EXPECT_EQ(slot.links[i + 1].level, 1) << i;
    }
}

TEST_F(InputTest, WordInsideItsOwnMacroRunsBuiltInWithTheCallsArguments) {
    MAJOR* go = WithMacro("GOTO", "GOTO/1,2,3\nGOTO\n");
    KitStatement& call = Call("GOTO/7,8,9");
    // Outside the macro the word's macro runs; FINI and words without a macro run built in.
    EXPECT_EQ(StatementHasMacro(&call), go->macro);
    EXPECT_EQ(StatementHasMacro(&Call("FINI", 5)), nullptr);
    EXPECT_EQ(StatementHasMacro(&Call("END", 5)), nullptr);
    EXPECT_EQ(StatementHasMacro(nullptr), nullptr);
    ASSERT_EQ(InputPush(kInputMacro, nullptr, go, &call), 1);

    KitStatement& own = StatementFetch();
    // Inside its own macro the word has to run built in, or the macro would call itself without
    // end.
    EXPECT_EQ(StatementHasMacro(&own), nullptr);
    EXPECT_EQ(Value(own, 0), 1.0f);  // its own arguments stay
    KitStatement& bare = StatementFetch();
    EXPECT_EQ(StatementHasMacro(&bare), nullptr);
    // The bare word takes over 7, 8, 9 from the statement that called the macro.
    EXPECT_EQ(Value(bare, 0), 7.0f);  // the call's arguments
    EXPECT_EQ(Value(bare, 2), 9.0f);
    EXPECT_EQ(bare.codeWord, 9003);
}

TEST_F(InputTest, EachLevelKeepsTheArgumentsItsMacroWasCalledWith) {
    MAJOR* go = WithMacro("GOTO", "COOLNT/ON\nGOTO\n");
    MAJOR* coolant = WithMacro("COOLNT", "PPRINT eau\n");
    ASSERT_EQ(InputPush(kInputMacro, nullptr, go, &Call("GOTO/7,8,9")), 1);
    // VAL counts from 1, so 2 picks the 8 of 7, 8, 9; the Value helper counts from 0.
    EXPECT_EQ(ExprEvaluate("VAL('VALUE',2)"), 8.0f);

    // The interpreter meets COOLNT/ON and pushes its macro with that statement.
    KitStatement& inner = StatementFetch();
    ASSERT_EQ(StatementHasMacro(&inner), coolant->macro);
    ASSERT_EQ(InputPush(kInputMacro, nullptr, coolant, &inner), 1);
    EXPECT_EQ(ExprEvaluate("ARG('ON')"), 1.0f);
    // COOLNT/ON has a word but no numbers. A count of 0 shows that the outer call's three values
    // do not show through.
    EXPECT_EQ(ExprEvaluate("NVAL('VALUE')"), 0.0f);
    // Errors inside a macro name its word.
    const auto shown = ShownBy([] { KitReportError("ERREUR essai"); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("ERREUR essai : COOLNT"), std::string::npos);

    // One line and the end of COOLNT's macro bring the stack back to GOTO's level.
    EXPECT_EQ(WordOf(StatementFetch()), "PPRINT");
    EXPECT_EQ(WordOf(StatementFetch()), "EOF");
    EXPECT_EQ(KitInputLevel, 1);
    // Back in GOTO's macro: its call's arguments again.
    EXPECT_EQ(ExprEvaluate("ARG('ON')"), 0.0f);
    EXPECT_EQ(ExprEvaluate("VAL('VALUE',2)"), 8.0f);
    KitStatement& bare = StatementFetch();
    EXPECT_EQ(StatementHasMacro(&bare), nullptr);
    EXPECT_EQ(Value(bare, 1), 8.0f);

    // A macro pushed without a calling statement has no arguments.
    ASSERT_EQ(InputPush(kInputMacro, nullptr, coolant, nullptr), 1);
    EXPECT_EQ(ExprEvaluate("ARG('VALUE')"), 0.0f);
    EXPECT_EQ(MacroArgRecords[0].codeWord, 0);
}

TEST_F(InputTest, FirstInputAfterEverythingWasPoppedStartsWithTheOpeningMacro) {
    MAJOR* go = WithMacro("GOTO", "PPRINT corps\n");
    WithMacro("INIT", "PPRINT debut\n");
    // Takes the stack below its lowest level, the state in which the next push also brings in
    // INIT's macro. In the other tests level 0 stays in place, so one push reaches level 1.
    InputPop(nullptr);  // level 0 itself
    EXPECT_EQ(KitInputLevel, -1);
    EXPECT_EQ(StatementFetch().major, nullptr);
    ASSERT_EQ(InputPush(kInputMacro, nullptr, go, nullptr), 1);
    // One push raised the level by two: GOTO's macro lies at level 0 and INIT's above it at level
    // 1, so INIT's line is read first.
    EXPECT_EQ(KitInputLevel, 1);
    EXPECT_STREQ(StatementFetch().name, "debut");
    EXPECT_EQ(WordOf(StatementFetch()), "EOF");
    EXPECT_STREQ(StatementFetch().name, "corps");
    EXPECT_EQ(WordOf(StatementFetch()), "EOF");
    EXPECT_EQ(KitInputLevel, -1);
}

TEST_F(InputTest, RefusedPushesChangeNothing) {
    MAJOR* go = WithMacro("GOTO", "PPRINT un\n");
    // Four nested inputs fill levels 1 to 4; the fifth must be refused and leave the level at 4.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(InputPush(kInputMacro, nullptr, go, nullptr), 1) << i;
    const auto fifth = ShownBy([&] { EXPECT_EQ(InputPush(kInputMacro, nullptr, go, nullptr), 0); });
    ASSERT_EQ(fifth.size(), 1u);
    EXPECT_NE(fifth[0].find("ERREUR trop de fichiers imbriques utilises"), std::string::npos) << fifth[0];
    EXPECT_EQ(KitInputLevel, 4);
    while (KitInputLevel > 0) InputPop(nullptr);

    // The file exists, so the refusal of its kind comes from the absent reader and not from an
    // absent file.
    std::ofstream(root_ / "apt" / "prog.apt") << "GOTO/1,2,3\n";
    const struct {
        const char* name;
        std::int32_t kind;
        const char* file;
        const char* word;
        // A known file kind is reported with its folder before the name; the unknown kind 9 has
        // none, so the bare name appears.
        const char* shown;
    } refusals[] = {
        {"word without macro", kInputMacro, nullptr, "END", "ERREUR a l ouverture : END"},
        {"no word", kInputMacro, nullptr, nullptr, "ERREUR a l ouverture"},
        {"file kind without reader", kInputApt, "prog.apt", nullptr, "ERREUR a l ouverture : apt\\prog.apt"},
        {"unknown kind", 9, "prog.apt", nullptr, "ERREUR a l ouverture : prog.apt"},
    };
    for (const auto& c : refusals) {
        MAJOR* word = c.word != nullptr ? GrammarFindMajorByWord(c.word) : nullptr;
        const auto shown = ShownBy([&] { EXPECT_EQ(InputPush(c.kind, c.file, word, nullptr), 0) << c.name; });
        ASSERT_EQ(shown.size(), 1u) << c.name;
        EXPECT_NE(shown[0].find(c.shown), std::string::npos) << shown[0];
        EXPECT_EQ(KitInputLevel, 0) << c.name;
    }
    // Had a refused push left a level half open, this fetch would return something from it.
    EXPECT_EQ(StatementFetch().major, nullptr);
}

TEST_F(InputTest, SkippedLinesMakeNoLinkAndAMacroLeftInsideAnIfIsReported) {
    FICHIER& slot = OpenStore();
    MAJOR* go = WithMacro("GOTO", "IF (A GT 1) THEN\nPPRINT saute\nELSEIF (A) THEN\n");
    ASSERT_EQ(InputPush(kInputMacro, nullptr, go, nullptr), 1);
    KitStatement& condition = StatementFetch();
    EXPECT_EQ(WordOf(condition), "IF");
    // The condition is kept without its parentheses.
    EXPECT_STREQ(condition.name, "A GT 1");
    // What the interpreter does for a condition that does not hold.
    KitIfDepth = 1;
    KitIfSkipping[1] = 1;
    // A skipped line is still fetched and returned; what it loses is its link. ELSEIF keeps its
    // link, since it belongs to the IF itself.
    EXPECT_EQ(WordOf(StatementFetch()), "PPRINT");
    EXPECT_EQ(WordOf(StatementFetch()), "ELSEIF");
    ASSERT_EQ(slot.links.count, 3);  // the store's, IF, ELSEIF
    // The first line takes 17 bytes and the skipped one 13, so ELSEIF starts at 30.
    EXPECT_EQ(slot.links[2].param, 30);

    const auto shown = ShownBy([&] { EXPECT_EQ(WordOf(StatementFetch()), "EOF"); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("ERREUR il manque ENDIF dans la macro"), std::string::npos);
    // The depth goes back to 0 along with the message; otherwise the statements after the macro
    // would still count as skipped.
    EXPECT_EQ(KitIfDepth, 0);
    EXPECT_EQ(StatementSkipped(), 0);
}

// An APT source text read by a stand-in reader from the lines it was given.
std::vector<std::string> gAptLines;
// Counts the calls of the closing hook; the test sets it to 0 before its push.
std::int32_t gClosed = 0;

// Gives one line per call and returns 0, or 1 once the lines are used up. The level's position
// serves as the index of the next line, so the reader keeps no state of its own.
std::int32_t ReadAptLine(InputLevel& level, std::string& text, std::string& label, std::string& comment,
                         std::int32_t& lineOffset) {
    if (level.position >= static_cast<std::int32_t>(gAptLines.size())) return 1;
    const std::string& line = gAptLines[static_cast<std::size_t>(level.position)];
    lineOffset = level.position * 100;
    ++level.position;
    const auto dollars = line.find("$$");
    // Without a $$ the search gives npos, and the whole line is the text. For "$$ note" the text
    // is empty and the comment is " note", its blank included.
    text = line.substr(0, dollars);
    comment = dollars == std::string::npos ? "" : line.substr(dollars + 2);
    label.clear();
    return 0;
}

TEST_F(InputTest, SourceTextStatementsAreParsedKeptAndLinked) {
    FICHIER& slot = OpenStore();
    gAptLines = {"GOTO/1,2,3", "$$ note", "", "X=A+1"};
    InputReader reader;
    reader.readText = &ReadAptLine;
    reader.closed = [](InputLevel&) { ++gClosed; };
    InputSetReader(kInputApt, reader);
    // The push needs a file of that name, but its content plays no part: the lines come from
    // gAptLines.
    std::ofstream(root_ / "apt" / "prog.apt") << "text";
    gClosed = 0;
    ASSERT_EQ(InputPush(kInputApt, "prog.apt", nullptr, nullptr), 1);
    EXPECT_STREQ(getfile(slot.currentFile)->name, "apt\\prog.apt");

    KitStatement& move = StatementFetch();
    EXPECT_EQ(WordOf(move), "GOTO");
    EXPECT_EQ(Value(move, 1), 2.0f);
    // The level keeps the source text of the statement just read.
    EXPECT_STREQ(KitInputLevels[1].text, "GOTO/1,2,3");
    KitStatement& note = StatementFetch();
    EXPECT_EQ(note.major, nullptr);  // the grammar has no comment word
    EXPECT_STREQ(note.name, " note");
    // An empty line also comes back without a word, so a missing word does not mean the end of the
    // input; EOF does.
    EXPECT_EQ(StatementFetch().major, nullptr);
    KitStatement& assign = StatementFetch();
    EXPECT_EQ(assign.major->code, kCodeAssign);
    EXPECT_STREQ(assign.name, "X");
    EXPECT_EQ(WordOf(StatementFetch()), "EOF");
    // The hook runs once, when the level is popped at the end of the text.
    EXPECT_EQ(gClosed, 1);
    EXPECT_EQ(KitInputLevel, 0);
    // Statement and comment lines are linked at their offsets; the empty line is not.
    ASSERT_EQ(slot.links.count, 4);
    EXPECT_EQ(slot.links[1].param, 0);
    EXPECT_EQ(slot.links[2].param, 100);
    EXPECT_EQ(slot.links[3].param, 300);

    // The current program's own name is taken as it is.
    const std::string own = (root_ / "apt" / "prog.apt").string();
    // Naming the file in this variable makes it the current program, so the push accepts its full
    // path and records it without the apt folder in front.
    VARIABLE* name = VarBindString("FICHIER.nom", 255, nullptr);
    ASSERT_EQ(VarStringStore(name, 0, own.c_str()), 0);
    ASSERT_EQ(InputPush(kInputApt, own.c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(getfile(slot.currentFile)->name, own);
}

TEST_F(InputTest, ProgramStopsAtItsEndLimitWithoutReading) {
    // Static, so that the reader below can count without capturing anything.
    static std::int32_t reads = 0;
    InputReader reader;
    // This kind of reader fills the statement itself, so no text is parsed.
    reader.readStatement = [](InputLevel& level, KitStatement& statement) -> std::int32_t {
        ++reads;
        level.position += 10;
        statement.major = GrammarFindMajorByWord("GOTO");
        return 0;
    };
    InputSetReader(kInputNcTape, reader);
    fs::create_directories(root_ / "nctape");
    std::ofstream(root_ / "nctape" / "P1") << "N10 G0 X1\n";
    ASSERT_EQ(InputPush(kInputNcTape, "P1", nullptr, nullptr), 1);
    // Set after the push, since the push is what opens the level. Each read moves the position by
    // 10: two reads reach 20, and the third fetch gives EOF without calling the reader.
    KitInputLevels[KitInputLevel].endLimit = 20;
    // A static keeps its value when the test is repeated in one run.
    reads = 0;
    EXPECT_EQ(WordOf(StatementFetch()), "GOTO");
    EXPECT_EQ(WordOf(StatementFetch()), "GOTO");
    EXPECT_EQ(WordOf(StatementFetch()), "EOF");
    EXPECT_EQ(reads, 2);
}

// Bytes that show any one misplaced: no two pages alike, no period within a page.
std::string Pattern(std::size_t n) {
    std::string text(n, '\0');
    // The start must not be zero, because shifts and exclusive ors would then yield zero for ever.
    // Being fixed, it gives the same bytes on each run.
    std::uint32_t x = 2463534242u;
    for (char& c : text) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        // The low byte can be any value, line ends and nulls included, so files of this text are
        // written in binary mode.
        c = static_cast<char>(x);
    }
    return text;
}

TEST_F(InputTest, ProgramFileIsLoadedWholeWhenItsLevelOpens) {
    InputSetReader(kInputApt, AptTextReader());
    // An empty file, a tiny one and one of 9 MB, each written over the one before.
    for (const std::size_t size : {std::size_t(0), std::size_t(10), std::size_t(9) << 20}) {
        SCOPED_TRACE(size);
        const std::string text = Pattern(size);
        std::ofstream(root_ / "apt" / "big.apt", std::ios::binary) << text;
        ASSERT_EQ(InputPush(kInputApt, "big.apt", nullptr, nullptr), 1);
        const InputFileData* data = InputDataAt(KitInputLevel);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->bytes.size(), size);
        // Compared as a truth value so that a failure does not print megabytes of bytes.
        EXPECT_TRUE(data->bytes == text);
        InputReset();
        // The record is still there after its level has gone, emptied and with its cursor back at
        // 0, so the next file starts clean.
        EXPECT_TRUE(data->bytes.empty());
        EXPECT_EQ(data->cursor, 0u);
    }
}

// A file read whole, its length promised by its size before the reading: the bytes are those
// of one sequential read to the end or the limit, whatever the promise, and the file is left
// after them.
TEST(InputReadWhole, BytesAreThoseOfTheFileUpToItsEndOrTheLimit) {
    constexpr std::size_t kMB = std::size_t(1) << 20;
    struct Case {
        const char* name;
        std::size_t size;      // of the file
        // A promise that may be wrong either way: the cases grow or shrink the file against it,
        // and the result must follow the file.
        std::size_t expected;  // the length its size promised
        std::size_t limit;
        off_t start = 0;  // where the file stands when read
    };
    // The sizes lie on both sides of 4 MB, from which a file is read in parts, and some end inside
    // a part, where a wrong offset or length would show.
    const Case cases[] = {
        {"empty", 0, 0, 256 * kMB},
        {"small", 1000, 1000, 256 * kMB},
        {"just below the size read in parts", 4 * kMB - 1, 4 * kMB - 1, 256 * kMB},
        {"exactly the size read in parts", 4 * kMB, 4 * kMB, 256 * kMB},
        {"large, parts of uneven ends", 9 * kMB + 7, 9 * kMB + 7, 256 * kMB},
        {"grown since its size was taken", 6 * kMB + 3, 5 * kMB, 256 * kMB},
        {"grown, small", 70000, 100, 256 * kMB},
        {"shrunk into its last part", 5 * kMB, 5 * kMB + 100, 256 * kMB},
        {"shrunk into its first part", 1 * kMB, 8 * kMB, 256 * kMB},
        {"shrunk to nothing", 0, 8 * kMB, 256 * kMB},
        {"cut at the limit", 9 * kMB, 9 * kMB, 6 * kMB + 1},
        {"grown past the limit", 9 * kMB, 5 * kMB, 7 * kMB},
        {"small, cut at the limit", 100000, 100000, 50000},
        {"read from where it stands", 5 * kMB, 5 * kMB, 256 * kMB, 100},
    };
    const std::string path = (std::filesystem::temp_directory_path() / ("kit-read-whole-" + std::to_string(::getpid()))).string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = Pattern(c.size);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::lseek(fd, c.start, SEEK_SET), c.start);
        // Filled beforehand to show that the read replaces the content and does not append to it.
        std::string bytes = "earlier bytes";
        // The result is true even when the file was shorter than promised or was cut at the limit,
        // so the caller has to look at the size.
        EXPECT_TRUE(InputReadWhole(fd, c.expected, c.limit, bytes));
        // The limit counts from where the reading starts, not from the start of the file. Taking
        // the smaller of start and size keeps substr from throwing when the start lies past the
        // end.
        const std::string want = text.substr(std::min<std::size_t>(c.start, text.size()), c.limit);
        EXPECT_EQ(bytes.size(), want.size());
        EXPECT_TRUE(bytes == want);
        // Parts may be read out of order, but the file must end up just after the bytes returned:
        // at 50000 for the small file cut at its limit.
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(c.start + want.size()));
        ::close(fd);
    }
    std::filesystem::remove(path);
    // Without a file nothing is read, and nothing is kept of before.
    std::string bytes = "earlier bytes";
    // An invalid descriptor gives false, and the earlier bytes are cleared so that they cannot
    // pass for the file's content.
    EXPECT_FALSE(InputReadWhole(-1, 10, 100, bytes));
    EXPECT_TRUE(bytes.empty());
}

}  // namespace
}  // namespace control::sim::testing
