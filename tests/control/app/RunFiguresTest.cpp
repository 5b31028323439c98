// The run window's time of a program's moves: a move whose length comes out as no number (a
// position or a centre that is none, in a file read again from disk at the run's start) or a
// time beyond any the window can show leaves the time unknown, never a time of 0.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "control/app/RastorStrings.h"
#include "control/app/RunFigures.h"
#include "control/core/PcbFile.h"

namespace rastor {
namespace {

using control::PcbPointRecord;
using control::PcbWriter;

TEST(RunFigures, MovesOfNoKnownLengthLeaveTheTimeUnknown)
{
    ASSERT_TRUE(RegisterRastorStrings());
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kFar = 3e38f;
    const struct Case {
        const char* what;
        std::function<void(PcbWriter&)> moves;   // after a rapid to (0, 0, 0) and a feed of 600
        double maxFeed;
        bool known;
        double seconds;
    } cases[] = {
        {"10 mm at 600 mm/min", [](PcbWriter& w) { w.Linear(PcbPointRecord::Xy(10, 0)); }, 0, true, 1.0},
        {"an arc about a centre with no number",
         [](PcbWriter& w) {
             PcbPointRecord p = PcbPointRecord::Xy(10, 0);
             w.Move(control::PcbArcCw, p.Set(control::PcbI, kNan));
         },
         0, false, 0},
        {"a target with no number", [](PcbWriter& w) { w.Linear(PcbPointRecord::OnlyZ(kNan)); }, 0, false, 0},
        {"an endless target", [](PcbWriter& w) { w.Linear(PcbPointRecord::Xy(kInf, 0)); }, 0, false, 0},
        {"an endless radius",
         [](PcbWriter& w) {
             PcbPointRecord p = PcbPointRecord::Xy(10, 0);
             w.Move(control::PcbArcCcw, p.Set(control::PcbR, kInf));
         },
         0, false, 0},
        {"a time beyond any number",
         [](PcbWriter& w) {
             w.Rapid(PcbPointRecord::Xy(-kFar, 0));
             for (int i = 0; i < 4; ++i)
                 w.Linear(PcbPointRecord::Xy(i % 2 == 0 ? kFar : -kFar, 0));
         },
         1e-300, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PcbWriter w;
        w.Rapid(PcbPointRecord::Xyz(0, 0, 0));
        w.Feed(600);
        c.moves(w);
        w.End();
        MoveSpeeds speeds;
        speeds.rapid = 3000;
        speeds.maxFeed = c.maxFeed;
        const MoveTimes times(w.Bytes().data(), w.Bytes().size(), speeds);
        EXPECT_EQ(times.Known(), c.known) << times.Total();
        if (c.known)
            EXPECT_NEAR(times.Total(), c.seconds, 1e-9);
        EXPECT_TRUE(c.known || RunTimeText(1, 1, times.Known(), times.Total()) == "Usinage 1/1. Durée restante :")
            << RunTimeText(1, 1, times.Known(), times.Total());
    }
}

}  // namespace
}  // namespace rastor
