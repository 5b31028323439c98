#pragma once
// The first rapid of a run on every family of the older controllers: one that would end below
// the stock top is made as an approach from above (rapid to the safe height over the point,
// then down at the feed); one above the top stays a rapid. So in a run started again after a
// stop inside that approach: the new run owes its own first rapid the same approach.
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>
#include <string>
#include <tuple>
#include <vector>

#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcState.h"
#include "control/core/Kirv_Pilot/NcWait.h"
#include "control/core/PcbFile.h"
#include "tests/control/core/Kirv_Pilot/EmulatedMachine.h"

namespace kirvtest {

struct ApproachCase {
    const char* name;
    bool stock;             // the program defines its stock (size Z 10, origin Z -5: top at Z 5)
    float x, y, z;          // the first rapid's target, part millimetres
    float top;              // the stock top the run must respect
    bool approach;          // the point is reached by a feed move from above
};

inline const std::vector<ApproachCase>& ApproachCases() {
    static const std::vector<ApproachCase> cases = {
        {"belowPartZeroWithoutStock", false, 10, 10, -3, 0, true},
        {"belowTheStockTop", true, 10, 10, 2, 5, true},
        {"aboveTheTop", false, 10, 10, 5, 0, false},
    };
    return cases;
}

// The first rapid, a cut 1 mm below it, then Z up and the end.
inline std::vector<uint8_t> ApproachProgram(const ApproachCase& c) {
    control::PcbWriter w;
    if (c.stock) {
        control::PcbStockDef stock;
        stock.sizeX = stock.sizeY = 100;
        stock.sizeZ = 10;
        stock.originZ = -5;
        stock.name = "Brut";
        w.StockDefinition(stock);
    }
    w.Feed(1200);
    w.Rapid(control::PcbPointRecord::Xyz(c.x, c.y, c.z));
    w.Linear(control::PcbPointRecord::OnlyZ(c.z - 1));
    w.Rapid(control::PcbPointRecord::OnlyZ(10));
    w.End();
    return w.TakeBytes();
}

// Each program in a fresh run; those whose first rapid is an approach also in a run started
// again after "Quitter" stopped the one before inside it (a plain rapid is sent whole and gives
// the stop no wait to land in).
inline std::vector<std::tuple<ApproachCase, bool>> FreshAndAfterAStop() {
    std::vector<std::tuple<ApproachCase, bool>> runs;
    for (const ApproachCase& c : ApproachCases()) {
        runs.emplace_back(c, false);
        if (c.approach) runs.emplace_back(c, true);
    }
    return runs;
}
inline std::string RunName(const std::tuple<ApproachCase, bool>& run) {
    return std::string(std::get<0>(run).name) + (std::get<1>(run) ? "_startedAgainAfterAStop" : "");
}

// Where the machine stood between two motions, and the motion that followed (its command).
struct Stand {
    std::string command;  // the motion that leaves this place ("" for the last place)
    double x, y, z;       // part millimetres
};

// No motion that moves X or Y starts or ends below `top`.
inline std::string CrossesBelowTop(const std::vector<Stand>& path, double top) {
    for (size_t k = 0; k + 1 < path.size(); ++k) {
        const Stand& a = path[k];
        const Stand& b = path[k + 1];
        const bool xy = std::abs(a.x - b.x) > 1e-6 || std::abs(a.y - b.y) > 1e-6;
        if (xy && (a.z < top - 1e-6 || b.z < top - 1e-6)) return a.command;
    }
    return {};
}

// The motion that first brings the machine to (x, y, z); "" when none does.
inline std::string ArrivalAt(const std::vector<Stand>& path, double x, double y, double z) {
    for (size_t k = 0; k + 1 < path.size(); ++k) {
        const Stand& b = path[k + 1];
        if (std::abs(b.x - x) < 1e-6 && std::abs(b.y - y) < 1e-6 && std::abs(b.z - z) < 1e-6) return path[k].command;
    }
    return {};
}

// "Quitter" asked as the run is about to step one record of the approach program (the stop
// came as the record before it ended, every move sent before it over): no move of that record,
// nor of any after it, may reach the controller, and the step answers the stop.
struct StopBefore {
    const char* name;
    uint8_t type;    // the record's type
    int occurrence;  // which record of that type (0: the first)
};
inline const std::vector<StopBefore>& StopBeforeCases() {
    static const std::vector<StopBefore> cases = {{"theApproach", control::PcbRapid, 0},
                                                  {"theCut", control::PcbLinear, 0},
                                                  {"theRise", control::PcbRapid, 1}};
    return cases;
}
inline std::string StopBeforeName(const StopBefore& c) { return c.name; }
inline void PrintTo(const StopBefore& c, std::ostream* os) { *os << c.name; }

// Polls the controller until it says its moves are over (bounded; the library's own wait would
// give up at once on the stop the test asks).
inline int WaitForRest() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        int rc = 0;
        {
            std::lock_guard<std::recursive_mutex> g(control::pilot::NcApiLock());
            rc = control::pilot::NcPollPositioning();
        }
        if (rc != 600 && rc != 215) return rc;
        if (std::chrono::steady_clock::now() > end) return rc;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct StoppedBefore {
    RunOutcome out;
    bool asked = false;
    size_t movesAfter = 0;  // moves the machine made once the stop was asked
};
// The run of the approach program below the stock top (`run`: the fixture's Run), the stop
// asked before the record `c` names; `moves` counts the moves the emulator made. The run's
// stop sequence is the caller's.
inline StoppedBefore RunStoppedBefore(const StopBefore& c, const std::function<RunOutcome(const Hook&)>& run,
                                      const std::function<size_t()>& moves) {
    StoppedBefore r;
    size_t atStop = 0;
    int seen = 0;
    control::pilot::ArmStopRequests(true);
    r.out = run([&](size_t, const control::PcbRecord& rec) {
        if (r.asked || rec.type != c.type || seen++ != c.occurrence) return Action::None;
        EXPECT_EQ(WaitForRest(), 0);
        atStop = moves();
        control::pilot::RequestStop();
        r.asked = true;
        return Action::None;
    });
    // A move that went out all the same has its time to be made.
    WaitForRest();
    r.movesAfter = moves() - atStop;
    return r;
}

// The case on a family's fixture (an EmulatedMachine): homed, the approach program run with the
// stop asked before the record the parameter names, then the stop sequence as the machining
// thread answers it. Nothing of that record reaches the controller, the step answers the stop,
// and the stop sequence goes through.
template <class Fixture>
class StopBeforeARecord : public Fixture, public ::testing::WithParamInterface<StopBefore> {
protected:
    void ExpectNoMoveOfTheRecordReachesTheController() {
        this->ConnectAndHome();
        const StoppedBefore r = RunStoppedBefore(
            this->GetParam(), [&](const Hook& hook) { return this->Run(ApproachProgram(ApproachCases()[1]), hook); },
            [&] { return this->emu.Moves().size(); });
        const auto quit = Fixture::QuitAsTheRunDoes();
        control::pilot::ArmStopRequests(false);
        ASSERT_TRUE(r.asked);
        EXPECT_EQ(r.out.error, control::pilot::kStopAsked);
        EXPECT_EQ(r.movesAfter, 0u);
        EXPECT_TRUE(quit == (typename Fixture::QuitOutcome{0, 0, 0})) << quit.stop << " " << quit.pause << " " << quit.end;
    }
};

}  // namespace kirvtest
