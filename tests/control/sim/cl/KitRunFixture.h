#pragma once
// A kit started on the shipped kit data (the mill's control file, tools and macros) below a
// temporary base folder, with file slot 0 open for writing, so that a test pushes a program of
// its own and runs it the way the interpreter does.
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "control/sim/cl/EtatState.h"
#include "control/sim/cl/KitClMotion.h"
#include "control/sim/cl/KitControlFile.h"
#include "control/sim/cl/KitInput.h"
#include "control/sim/cl/KitInterpreter.h"
#include "control/sim/cl/KitLanguageInit.h"
#include "control/sim/cl/KitMacro.h"
#include "control/sim/cl/KitTools.h"
#include "tests/control/sim/cl/KitFixture.h"

namespace control::sim::testing {

class KitRunFixture : public KitFixture {
protected:
    void SetUp() override {
        KitFixture::SetUp();
        namespace fs = std::filesystem;
        root_ = fs::temp_directory_path() / ("kit-run-" + std::to_string(::getpid()) + "-" + std::to_string(++serial_));
        fs::remove_all(root_);
        fs::create_directories(root_);
        fs::copy(fs::path(ZEPHAN_TEST_DATA_DIR).parent_path().parent_path() / "resources" / "Rastor", root_,
                 fs::copy_options::recursive);
        for (const char* folder : {"apt", "clfile", "nctape"}) fs::create_directories(root_ / folder);
        savedBase_ = KitBaseFolder();
        KitSetBaseFolder(root_.string());
        ASSERT_NE(SiteCreateForKit("Simulation\\Ostrel.dat"), nullptr);
    }
    void TearDown() override {
        InputReset();
        InterpreterReset();
        for (KitStatement& s : KitStatementStack) StatementClear(s);
        for (KitStatement& s : MacroArgRecords) StatementClear(s);
        for (std::int32_t c = 0; c < kKitContexts; ++c) KitLoadedToolsClear(c);
        KitReleaseAll();
        ControlFileResetTables();
        KitMajorCount = 0;
        KitStatementBudget = kDefaultStatementBudget;
        KitSetBaseFolder(savedBase_);
        std::filesystem::remove_all(root_);
        KitFixture::TearDown();
    }

    // Starts the kit's language half (after the test wrote any macro or control file) and opens
    // slot 0 for a program.
    void Start() {
        ASSERT_EQ(KitLanguageInit("Simulation\\Ostrel.dat"), 0);
        ASSERT_TRUE(boxes.empty()) << boxes.front();
        ShownBy([] { KitSelectContext(0); });
        KitCurrentFileSlot = 0;
        KitFileSlots[0].active = 1;
    }
    void Write(const std::string& relative, const std::string& bytes) {
        const auto p = root_ / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // The shipped control file's text, as the kit's data folder holds it.
    std::string ControlText() const {
        std::ifstream in(root_ / "Simulation" / "Ostrel.dat" / "control", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The shipped control file with `added` after the line `after`, written before the kit starts.
    void EditControl(const std::string& after, const std::string& added) {
        std::string control = ControlText();
        control.insert(control.find(after) + after.size(), added);
        Write("Simulation/Ostrel.dat/control", control);
    }
    // Variable words "#n", an assignment word and a plus word, after the T word.
    void AddVariableWords() {
        EditControl("code=12,T,0,0,TCODE\n", "code=13,#,0,0,VAR\ncode=14,=,1,0,OP=\ncode=15,+,1,0,OP+\n");
    }
    // Pushes the program and runs it to its end; the lines shown meanwhile.
    std::vector<std::string> Run(std::int32_t kind, const char* name) {
        return ShownBy([&] {
            if (InputPush(kind, name, nullptr, nullptr) == 1) ClRunLevel(1);
        });
    }
    static EtatMotionState& Active() { return EtatActiveState(CurrentMachine()); }
    static std::int32_t Errors() { return KitFileSlots[0].errors; }
    static std::vector<TREC> RecordsOfKind(std::int32_t kind) {
        std::vector<TREC> out;
        const FICHIER& f = KitFileSlots[0];
        for (std::int32_t i = 0; i < f.records.count; ++i)
            if ((f.records[i].kind & 0xff) == kind) out.push_back(f.records[i]);
        return out;
    }
    // The motion end points (positioning, rapid and feed records) in order.
    static std::vector<TREC> Motions() {
        std::vector<TREC> out;
        const FICHIER& f = KitFileSlots[0];
        for (std::int32_t i = 0; i < f.records.count; ++i) {
            const std::int32_t k = f.records[i].kind & 0xff;
            if (k == 2 || k == 3 || k == 5) out.push_back(f.records[i]);
        }
        return out;
    }
    static bool Shows(const std::vector<std::string>& lines, const std::string& text) {
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    std::filesystem::path root_;
    std::string savedBase_;
    static inline int serial_ = 0;
};

}  // namespace control::sim::testing
