// Large ISO programs read with the read-ahead worker leave exactly the store a run without it
// leaves: every record and link, the errors and the lines shown, whether the reader takes every
// block the worker can scan (patient) or races it, across the lines it must leave to the reader
// (skipped, undecoded, cut, crowded, variable words, end of text), the functions and alternative
// codes it picks, the axis, speed, feed and block-number words it settles ahead, the words
// handed to hooks and comments' texts, repositioning by COPY, INDEX and POSITN, a format
// changed during the run and a program closed while the worker reads it.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "control/sim/cl/KitControlFile.h"
#include "control/sim/cl/KitExpression.h"
#include "control/sim/cl/KitInputFiles.h"
#include "control/sim/cl/KitIsoAhead.h"
#include "control/sim/cl/KitIsoReader.h"
#include "control/sim/cl/KitStore.h"
#include "tests/control/sim/cl/KitRunFixture.h"

namespace control::sim::testing {
namespace {

enum class Mode { kOff, kPatient, kRacing };

// A milling program of that many blocks, numbered N10, N20...; special(i) replaces block i's
// words when it returns some.
std::string MakeProgram(int blocks, const std::function<std::string(int)>& special = {}) {
    std::string out = "N10 G90 G94 G17\nN20 G0 X0. Y0. Z5.\nN30 G1 Z-1. F300.\n";
    char line[160];
    float x = 0, y = 0;
    for (int i = 3; i < blocks; ++i) {
        std::string words = special ? special(i) : std::string();
        if (words.empty()) {
            const int kind = (i * 7919) % 50;
            if (kind < 6) {
                words = "(passe " + std::to_string(i) + ")";
            } else if (kind < 14) {
                // A half turn about a centre 2 to the left, and back.
                const float ex = x - 4;
                std::snprintf(line, sizeof line, "G%d X%.4f Y%.4f I%.4f J%.4f", kind % 2 == 0 ? 2 : 3, ex, y, -2.0, 0.0);
                words = line;
                x = ex;
            } else {
                x += static_cast<float>((i * 31) % 17) * 0.125f;
                y += static_cast<float>((i * 17) % 13) * 0.0625f - 0.35f;
                if (kind < 30) std::snprintf(line, sizeof line, "G1 X%.4f Y%.4f F%d.", x, y, 600 + (i % 20) * 50);
                else std::snprintf(line, sizeof line, "X%.3f Y%.3f", x, y);
                words = line;
            }
        }
        out += "N" + std::to_string(10 * (i + 1)) + " " + words + "\n";
    }
    return out;
}

// Blocks enough for the worker to start (its program must exceed a quarter megabyte).
constexpr int kBlocks = 14000;

class IsoAheadTest : public KitRunFixture {
protected:
    // The programs here are about words, not feeds: the machine starts with a feed in force,
    // as a program before left it (a feed move at no feed is refused).
    void Start() {
        KitRunFixture::Start();
        Active().feedUpm = 1000.0f;
    }
    // The program run statement by statement, at most limit of them: seen(n, statement) before
    // each is executed, ran(n, statement) after.
    template <class Seen, class Ran>
    static void RunStatements(int limit, Seen&& seen, Ran&& ran) {
        for (int n = 0; n < limit && KitInputLevel >= 1; ++n) {
            KitStatement& s = StatementFetch();
            if (KitInputLevel < 1) break;
            seen(n, s);
            ClExecuteStatement(s);
            ran(n, s);
        }
    }
    template <class Seen>
    static void RunStatements(int limit, Seen&& seen) {
        RunStatements(limit, std::forward<Seen>(seen), [](int, const KitStatement&) {});
    }
    static bool Is(const KitStatement& s, const char* word) {
        return s.major != nullptr && std::string(s.major->word) == word;
    }

    void TearDown() override {
        IsoAheadSetPatient(false);
        IsoAheadSetEnabled(true);
        KitRunFixture::TearDown();
    }

    struct Outcome {
        std::vector<TREC> records;
        std::vector<TLIEN> links;
        std::int32_t errors = 0;
        std::vector<std::string> shown;
        std::int64_t served = 0;
    };

    static void SetMode(Mode mode) {
        IsoAheadSetEnabled(mode != Mode::kOff);
        IsoAheadSetPatient(mode == Mode::kPatient);
    }

    // A fresh context and store, then prepare(); the outcome of the whole run.
    Outcome RunOnce(Mode mode, const std::string& program, const std::function<void()>& prepare = {},
                    const std::function<void()>& run = {}) {
        SetMode(mode);
        ShownBy([] { KitSelectContext(0); });
        InputReset();
        InterpreterReset();
        StoreReset(0);
        KitFileSlots[0].active = 1;
        KitFileSlots[0].errors = 0;
        if (prepare) prepare();
        Write("nctape/big.iso", program);
        const std::int64_t before = IsoAheadServedTotal();
        Outcome o;
        o.shown = ShownBy([&] {
            if (InputPush(kInputNcTape, "big.iso", nullptr, nullptr) != 1) return;
            if (run) {
                run();
            } else {
                ClRunLevel(1);
            }
        });
        o.served = IsoAheadServedTotal() - before;
        const FICHIER& f = KitFileSlots[0];
        o.records.assign(f.records.data, f.records.data + f.records.count);
        o.links.assign(f.links.data, f.links.data + f.links.count);
        o.errors = f.errors;
        return o;
    }

    static void ExpectSame(const Outcome& want, const Outcome& got) {
        EXPECT_EQ(got.errors, want.errors);
        EXPECT_EQ(got.shown, want.shown);
        ASSERT_EQ(got.records.size(), want.records.size());
        for (std::size_t i = 0; i < want.records.size(); ++i) {
            const TREC& a = want.records[i];
            const TREC& b = got.records[i];
            const bool same = a.kind == b.kind && a.sub == b.sub && std::bit_cast<std::uint32_t>(a.x) == std::bit_cast<std::uint32_t>(b.x) &&
                              std::bit_cast<std::uint32_t>(a.y) == std::bit_cast<std::uint32_t>(b.y) &&
                              std::bit_cast<std::uint32_t>(a.z) == std::bit_cast<std::uint32_t>(b.z);
            ASSERT_TRUE(same) << "record " << i << ": " << b.kind << " " << b.x << " " << b.y << " " << b.z << " instead of "
                              << a.kind << " " << a.x << " " << a.y << " " << a.z;
        }
        ASSERT_EQ(got.links.size(), want.links.size());
        for (std::size_t i = 0; i < want.links.size(); ++i) {
            const TLIEN& a = want.links[i];
            const TLIEN& b = got.links[i];
            ASSERT_TRUE(a.count == b.count && a.file == b.file && a.first == b.first && a.param == b.param &&
                        std::bit_cast<std::uint32_t>(a.time) == std::bit_cast<std::uint32_t>(b.time) && a.next == b.next &&
                        a.level == b.level)
                << "link " << i;
        }
    }

    // The run without the worker, then with it taking every block it can, then racing it.
    void CompareModes(const std::string& program, const std::function<void()>& prepare = {}, bool expectServed = true,
                      const std::function<void()>& run = {}) {
        // The kit's first run after its start leaves a few records of its own: the reference
        // is the second.
        RunOnce(Mode::kOff, program, prepare, run);
        const Outcome off = RunOnce(Mode::kOff, program, prepare, run);
        EXPECT_EQ(off.served, 0);
        EXPECT_GT(off.records.size(), 1000u);
        for (const Mode mode : {Mode::kPatient, Mode::kRacing}) {
            SCOPED_TRACE(mode == Mode::kPatient ? "patient" : "racing");
            const Outcome on = RunOnce(mode, program, prepare, run);
            if (mode == Mode::kPatient && expectServed) {
                EXPECT_GT(on.served, kBlocks / 2);
            }
            ExpectSame(off, on);
        }
    }

    // The program run by `run`, which collects what it hands out in `handed`: without the
    // worker (kept in `want`; the last of `referenceRuns` runs), then with it patiently and
    // racing, each handing out the same.
    void CompareHandedOut(const std::string& program, const std::function<void()>& run,
                          const std::vector<std::string>& handed, std::vector<std::string>& want,
                          int referenceRuns = 1) {
        for (int i = 0; i < referenceRuns; ++i) RunOnce(Mode::kOff, program, {}, run);
        want = handed;
        for (const Mode mode : {Mode::kPatient, Mode::kRacing}) {
            SCOPED_TRACE(mode == Mode::kPatient ? "patient" : "racing");
            const Outcome on = RunOnce(mode, program, {}, run);
            if (mode == Mode::kPatient) {
                EXPECT_GT(on.served, kBlocks / 2);
            }
            ASSERT_EQ(handed.size(), want.size());
            for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(handed[i], want[i]) << "statement " << i;
        }
    }

    void AddHook(const char* word, const std::string& body) {
        MAJOR* m = GrammarAddMajor(word, GrammarNextFreeCode(), kClassMacro);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(GrammarAllowMinor(m->code, kCodeValue, 6), 0);
        Write(std::string("macro/") + word, body);
        ASSERT_EQ(MacroLoad(*m, (root_ / "macro" / word).string()), 0);
    }
};

TEST_F(IsoAheadTest, RunsLeaveTheSameStoreWithAndWithoutTheWorker) {
    Write("macro/COMMENT1", "Q=1\n");
    Start();
    AddHook("M98", "INDEX/1,20000,25000\n");
    AddHook("M99", "COPY/1,TRANSL,0,10,0,2\n");
    AddHook("M97", "POSITN/100000\n");
    const std::string crowded = "X1 Y2 Z3 I0 J0 K0 F100 S200 X1 Y2 Z3 I0 J0 K0 F100 S200 X4";
    const std::string cut = "G1 X5" + std::string(300, ' ') + "Y6";
    struct Case {
        const char* name;
        std::function<std::string(int)> special;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"moves, arcs, feeds and comments", {}, {}},
        {"lines the reader reads itself",
         [&](int i) -> std::string {
             switch (i % 97) {
             case 5: return "/X50 Y50";  // skipped while OPSKIP is on
             case 11: return "X1 @@";    // undecoded
             // Too long for the line buffer: refused, and the program ends there; once,
             // near the end.
             case 23: return i > kBlocks - 97 ? cut : std::string();
             case 31: return crowded;    // more words than a pre-read block holds
             case 41: return "(no end to this comment";
             case 53: return "G1X2Y3Z-1 (close) F250.";
             default: return {};
             }
         },
         [] { EtatActiveState(CurrentMachine()).opskip = 1; }},
        {"a slot given twice, speeds and feeds between axes, a block number not first",
         [](int i) -> std::string {
             switch (i % 83) {
             case 2: return "S1500 G1 X1.5 F450. Y2. S1600";
             case 5: return "X1. X2. Y3. Z-1. Y-4.";
             case 9: return "G1 N77 X3. F500.";
             case 13: return "F200. Z-1.5 S900 Z-0.5";
             default: return {};
             }
         },
         {}},
        {"skip lines kept while OPSKIP is off", [](int i) { return i % 89 == 7 ? std::string("/X60 Y60") : std::string(); }, {}},
        {"a section copied twice and a jump ahead",
         [](int i) -> std::string {
             if (i == 1500) return "M98";
             if (i == 3000) return "M99";
             if (i == 5000) return "M97";
             return {};
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompareModes(MakeProgram(kBlocks, c.special), c.prepare);
    }
}

TEST_F(IsoAheadTest, CommentsHandOutTheirTextAlike) {
    Write("macro/COMMENT1", "Q=1\n");
    Start();
    // Every statement's word and text, the program run statement by statement.
    std::vector<std::string> texts;
    const auto run = [&texts] {
        texts.clear();
        RunStatements(200000, [&texts](int, const KitStatement& s) {
            if (Is(s, "COMMENT1")) texts.emplace_back(s.name);
        });
    };
    // Comments alone, after words, between words and on lines around them.
    const auto special = [](int i) -> std::string {
        switch (i % 40) {
        case 4: return "G1 X" + std::to_string(i % 9) + ". (apres " + std::to_string(i) + ")";
        case 9: return "(seul " + std::to_string(i) + ")";
        case 17: return "X1. (entre) Y" + std::to_string(i % 5) + ".";
        default: return {};
        }
    };
    std::vector<std::string> want;
    CompareHandedOut(MakeProgram(kBlocks, special), run, texts, want);
    ASSERT_GT(want.size(), 1000u);
    EXPECT_NE(std::find(want.begin(), want.end(), "seul 9"), want.end());
    EXPECT_NE(std::find(want.begin(), want.end(), "entre"), want.end());
}

TEST_F(IsoAheadTest, HookedWordsAreHandedOutAlike) {
    // Block numbers and G words the G table does not know go to their hooks, comments to their
    // macro: every statement handed out, with its word, text and values, in order.
    Write("macro/NCODE", "NUM=1\n");
    Write("macro/GCODE", "GG=1\n");
    Write("macro/COMMENT1", "Q=1\n");
    Start();
    std::vector<std::string> statements;
    const auto run = [&statements] {
        statements.clear();
        RunStatements(400000, [&statements](int, KitStatement& s) {
            if (s.major == nullptr) return;
            std::string text = std::string(s.major->word) + "|" + s.name;
            if (const KitArgument* a = StatementFindArgument(s, kCodeValue); a != nullptr)
                for (std::int32_t i = 0; i < a->valueCount; ++i) text += " " + std::to_string(a->values[i]);
            statements.push_back(text);
        });
    };
    const auto special = [](int i) -> std::string {
        switch (i % 30) {
        case 3: return "G81 G1 X" + std::to_string(i % 9) + ". F300.";
        case 7: return "X1. (entre " + std::to_string(i) + ") G82 Y2. S900";
        case 11: return "G1 N5 G83 Z-1. (fin)";
        default: return {};
        }
    };
    std::vector<std::string> want;
    CompareHandedOut(MakeProgram(kBlocks, special), run, statements, want);
    EXPECT_GT(want.size(), 3u * kBlocks);
}

TEST_F(IsoAheadTest, TextDelimitersEndTheProgramAlike) {
    Start();
    const auto delimit = [] {
        std::snprintf(KitPost.startOfText, sizeof KitPost.startOfText, "%%");
        std::snprintf(KitPost.endOfText, sizeof KitPost.endOfText, "M30");
        IsoReaderReset();
    };
    const std::string program = "X99 Y99\n%\n" + MakeProgram(kBlocks, [](int i) { return i == kBlocks - 2000 ? std::string("M30") : std::string(); }) +
                                "X77\n";
    CompareModes(program, delimit);
    KitPost.startOfText[0] = KitPost.endOfText[0] = '\0';
    IsoReaderReset();
}

TEST_F(IsoAheadTest, VariableWordsAreReadInOrder) {
    AddVariableWords();
    Start();
    // A variable assigned every few blocks and read by the blocks between.
    const auto special = [](int i) -> std::string {
        if (i % 10 == 0) return "#5=" + std::to_string(i % 7) + "+0.5";
        if (i % 10 == 3) return "G1 X#5 Y-#5";
        return {};
    };
    CompareModes(MakeProgram(kBlocks, special));
}

TEST_F(IsoAheadTest, FunctionsAndAlternativeCodesArePickedAlike) {
    std::string control = ControlText();
    const auto replace = [&control](const std::string& from, const std::string& to) {
        const std::size_t at = control.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        control.replace(at, from.size(), to);
    };
    // G17 opens context 1, M8 context 2 and G1017 (a value past the functions' cache) context 3.
    // In context 1 an X word is a Y word; a Y word passes over an alternative applicable
    // nowhere to one that, in context 2, is an X word and opens context 3; in context 3 a Z
    // word is an X word.
    replace("gcode=17,17,0\n", "gcode=17,17,0,CTXT1\ngcode=20,1017,0,CTXT3\n");
    replace("mcode=8,8\n", "mcode=8,8,CTXT2\n");
    const std::string after = "code=12,T,0,0,TCODE\n";
    replace(after, after + "code=13,X,1,0,YCODE,CTXT1\ncode=14,Y,1,0,YCODE\ncode=15,Y,1,0,XCODE,CTXT2,CTXT3\n"
                           "code=16,Z,1,0,XCODE,CTXT3\n");
    Write("Simulation/Ostrel.dat/control", control);
    Start();
    const auto special = [](int i) -> std::string {
        switch (i % 60) {
        case 0: return "G17 X1.5 Y2.";
        case 10: return "M8 Y3. Z-1.";
        case 20: return "G1017 Y2.5 Z-1.5";
        case 30: return "G17 M8 X1.25 Y0.5 Z-0.5";
        case 40: return "G17.5 M9 X2. Y1. Z-2.";
        case 50: return "Z-0.75 M8 G1 X4.";
        default: return {};
        }
    };
    CompareModes(MakeProgram(kBlocks, special));
}

TEST_F(IsoAheadTest, FormatChangedDuringTheRunChangesTheNumbersAlike) {
    Start();
    // Half the program read, the axis words' format narrows to four characters: blocks the
    // worker read ahead with the wider format must not be used.
    const auto run = [] {
        for (int n = 0; n < 40000 && KitInputLevel >= 1; ++n) {
            if (n == 7000) {
                // As the control file's reader does, the change is announced.
                KitFormats[1].width = 4;
                ControlFileTablesChanged();
            }
            ClExecuteStatement(StatementFetch());
        }
    };
    const std::int32_t width = KitFormats[1].width;
    ASSERT_GT(width, 4);
    CompareModes(MakeProgram(kBlocks), [width] {
        KitFormats[1].width = width;
        ControlFileTablesChanged();
    }, false, run);
    EXPECT_EQ(KitFormats[1].width, 4);
}

TEST_F(IsoAheadTest, WordDefinedDuringTheRunIsCalledByTheBlocksAfterIt) {
    // M96 has no macro when the run starts: its blocks call nothing, and the reader remembers
    // that it found no word of that name. Half the program read, the word is defined: the
    // blocks after it call it, with and without the worker.
    std::int32_t calls[2] = {};
    for (const Mode mode : {Mode::kOff, Mode::kPatient}) {
        SCOPED_TRACE(mode == Mode::kOff ? "off" : "patient");
        Start();
        std::int32_t before = 0, after = 0;
        bool defined = false;
        const auto run = [&] {
            RunStatements(40000, [&](int n, const KitStatement& s) {
                if (Is(s, "M96")) ++(defined ? after : before);
                // Defined before the 7001st statement is read.
                if (n == 6999) {
                    AddHook("M96", "Q=1\n");
                    defined = true;
                }
            });
        };
        RunOnce(mode, MakeProgram(kBlocks, [](int i) { return i % 50 == 3 ? std::string("M96 X1.") : std::string(); }),
                {}, run);
        EXPECT_EQ(before, 0);
        EXPECT_GT(after, 20);
        calls[mode == Mode::kOff ? 0 : 1] = after;
    }
    // The worker's tables follow the definition as soon as the reader's own do: a worker that
    // kept its old tables for a while would call it fewer times.
    EXPECT_EQ(calls[1], calls[0]);
}

TEST_F(IsoAheadTest, HooksReadTheWordsOfTheirOwnBlockAlike) {
    // The block-number hook asks for its block's X value and the place of its Z word (codes of
    // the shipped control file: X 3, Z 5), in blocks around jumps that stop the worker as the
    // block after them is taken: the words read are those of the block being run.
    Write("macro/NCODE", "VX=ISOVAL(3)\nPZ=ISOPOS(5)\n");
    Start();
    AddHook("M98", "INDEX/1,20000,25000\n");
    AddHook("M99", "COPY/1,TRANSL,0,10,0,2\n");
    AddHook("M97", "POSITN/100000\n");
    // The two values as their bits: the same means bit for bit.
    const auto valuesSeen = [](float vx, float pz) {
        return std::to_string(std::bit_cast<std::uint32_t>(vx)) + " " +
               std::to_string(std::bit_cast<std::uint32_t>(pz));
    };
    std::vector<std::string> seen;
    const auto run = [&seen, &valuesSeen] {
        seen.clear();
        bool number = false;
        RunStatements(
            400000, [&number](int, const KitStatement& s) { number = Is(s, "NCODE"); },
            // The hook's macro runs as the next statements: what it read is seen at the next
            // block number.
            [&](int, const KitStatement&) {
                if (number) seen.push_back(valuesSeen(ExprEvaluate("VX"), ExprEvaluate("PZ")));
            });
    };
    const auto special = [](int i) -> std::string {
        if (i == 1500) return "M98";
        if (i == 3000) return "M99";
        if (i == 5000) return "M97";
        if (i % 5 == 1) return "G1 X" + std::to_string(i % 11) + ".5 Y1. Z-" + std::to_string(i % 3) + ".";
        if (i % 5 == 2) return "Y2. Z-1. X" + std::to_string(i % 13) + ".25";
        return {};
    };
    const std::string program = MakeProgram(kBlocks, special);
    // As in CompareModes, the reference is the kit's second run.
    std::vector<std::string> want;
    CompareHandedOut(program, run, seen, want, 2);
    ASSERT_GT(want.size(), static_cast<std::size_t>(kBlocks / 2));
    EXPECT_NE(std::count(want.begin(), want.end(), valuesSeen(7.5f, 5.0f)), 0);
}

TEST_F(IsoAheadTest, ClosingTheProgramStopsTheWorker) {
    Start();
    SetMode(Mode::kPatient);
    Write("nctape/big.iso", MakeProgram(kBlocks));
    ShownBy([] {
        ASSERT_EQ(InputPush(kInputNcTape, "big.iso", nullptr, nullptr), 1);
        for (int n = 0; n < 3000; ++n) ClExecuteStatement(StatementFetch());
        const InputFileData* data = InputDataAt(1);
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(IsoAheadRunning(*data));
        InputReset();
        EXPECT_FALSE(IsoAheadRunning(*data));
    });
}

}  // namespace
}  // namespace control::sim::testing
