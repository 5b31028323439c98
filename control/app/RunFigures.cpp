/*
 * Estimates how long a program takes to machine and turns the remaining time into text for the run
 * window. The constructor walks the program's records once, following position and programmed
 * feed, gives each counted block a time, then sums these from the end so that a lookup by blocks
 * done is a single index. Speeds come in from the caller, who can take them from the installed
 * controller. One move that cannot be timed makes the whole estimate unknown, and the text then
 * omits the time.
 */
#include "control/app/RunFigures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "control/app/Globals.h"
#include "control/app/Helpers.h"
#include "control/app/LoaderWalk.h"
#include "control/app/MachineLink.h"
#include "control/core/Kirv_Pilot/NcLocked.h"
#include "control/core/Kirv_Pilot/NcMachineState.h"
#include "control/core/Kirv_Pilot/PcbExecutor.h"
#include "control/core/PcbFile.h"
#include "control/core/SpeedOptimiser.h"

namespace rastor {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Length of an arc from `start` to `end` (XY circle about its centre, Z along it).
double ArcLength(const float start[3], const float end[3], const control::PcbPointRecord& pt, bool clockwise)
{
    float cx = start[0], cy = start[1];
    if (pt.Has(control::PcbR)) {
        control::pilot::ArcCenterFromRadius(start[0], start[1], end[0], end[1], std::fabs(pt.Value(control::PcbR)),
                                            clockwise, cx, cy);
    } else {
        cx = pt.Has(control::PcbI) ? pt.Value(control::PcbI) : start[0];
        cy = pt.Has(control::PcbJ) ? pt.Value(control::PcbJ) : start[1];
    }
    const double radius = std::hypot(start[0] - cx, start[1] - cy);
    double from = std::atan2(start[1] - cy, start[0] - cx), to = std::atan2(end[1] - cy, end[0] - cx);
    double sweep = clockwise ? from - to : to - from;
    // The angles' difference can be negative or zero, so turns are added until it is positive.
    // From (10,0) to (0,10) about (0,0), counterclockwise gives a quarter turn, 15.7 long;
    // clockwise gives -90 degrees, then 270, 47.1 long.
    while (sweep <= 1e-9)
        sweep += 2 * kPi;   // an arc back to its start is a whole circle
    return std::hypot(radius * sweep, double(end[2]) - double(start[2]));
}

}  // namespace

MoveTimes::MoveTimes(const uint8_t* program, size_t size, const MoveSpeeds& speeds)
{
    std::vector<double> seconds;   // of each block, in order
    known_ = true;
    double feed = 0;               // the programmed feed, 0 before the first
    float point[3] = {0, 0, 0};
    bool at[3] = {false, false, false};   // the position of each axis is known
    const auto timeOf = [&](double length, bool rapid) {
        if (!std::isfinite(length)) {
            known_ = false;   // a position or a centre that is no number
            return 0.0;
        }
        // Tested before the speed, so a move that goes nowhere before the first feed does not make
        // the time unknown.
        if (length <= 0)
            return 0.0;
        double speed = rapid ? speeds.rapid : feed;
        if (!rapid && speeds.maxFeed > 0)
            speed = std::min(speed, speeds.maxFeed);
        // Written as a negation so that a speed that is not a number is refused along with zero
        // and negative ones.
        if (!(speed > 0)) {
            known_ = false;
            return 0.0;
        }
        // Speeds are per minute and times in seconds: 100 mm at 600 mm/min takes 10 s.
        return length / speed * 60.0;
    };
    control::PcbReader reader(program, size);
    control::PcbRecord rec;
    BlockCounter counter;
    while (!reader.AtEnd() && reader.Next(rec) == 0 && rec.type != control::PcbEnd) {
        switch (rec.type) {
        case control::PcbFeed:
            feed = rec.feed;
            break;
        case control::PcbHoming:
            at[0] = at[1] = at[2] = false;   // the next move starts from the homing's place
            break;
        case control::PcbRapid:
        case control::PcbLinear:
        case control::PcbArcCw:
        case control::PcbArcCcw: {
            // Start and known flags are copied before the record updates them; the length needs
            // the state before the move.
            const float start[3] = {point[0], point[1], point[2]};
            const bool from[3] = {at[0], at[1], at[2]};
            float end[3] = {point[0], point[1], point[2]};
            for (int a = 0; a < 3; ++a)
                if (rec.point.Has(control::PcbAxis(a))) {
                    end[a] = rec.point.Value(control::PcbAxis(a));
                    at[a] = true;
                }
            std::copy(end, end + 3, point);
            // A record that counts as no block still moves the position but adds no time, which
            // keeps the indexes in step with the run's block numbers.
            if (counter.Count(rec) == 0)
                break;
            // Only a move whose start is known has a length.
            bool measurable = true;
            // An axis the move does not name keeps its value, so its unknown position does not
            // matter here.
            for (int a = 0; a < 3; ++a)
                measurable = measurable && (from[a] || !rec.point.Has(control::PcbAxis(a)));
            double length = 0;
            if (measurable) {
                if (rec.type == control::PcbArcCw || rec.type == control::PcbArcCcw)
                    length = ArcLength(start, end, rec.point, rec.type == control::PcbArcCw);
                else
                    length = std::sqrt(std::pow(end[0] - start[0], 2.0) + std::pow(end[1] - start[1], 2.0) +
                                       std::pow(end[2] - start[2], 2.0));
            }
            seconds.push_back(timeOf(length, rec.type == control::PcbRapid));
            break;
        }
        case control::PcbPointSeries:
            counter.Count(rec);
            // Each point is a block of its own, a feed move in XY from the point before it.
            for (const auto& [x, y] : rec.series) {
                const bool measurable = at[0] && at[1];
                const double length = measurable ? std::hypot(x - point[0], y - point[1]) : 0.0;
                point[0] = x;
                point[1] = y;
                at[0] = at[1] = true;
                seconds.push_back(timeOf(length, false));
            }
            break;
        default:
            break;
        }
    }
    // One entry more than there are blocks, the last staying 0: times of 2, 3 and 5 s give 10, 8,
    // 5, 0.
    left_.assign(seconds.size() + 1, 0.0);
    for (size_t i = seconds.size(); i-- > 0;)
        left_[i] = left_[i + 1] + seconds[i];
    // Lengths far beyond any machine at a speed near nothing: no time the window can show.
    if (!std::isfinite(left_.front()))
        known_ = false;
}

double MoveTimes::Left(int doneBlocks) const
{
    if (left_.empty())
        return 0;
    // A count below 0 gives the total, and one past the last block gives 0.
    return left_[size_t(std::clamp(doneBlocks, 0, Blocks()))];
}

std::string RunTimeText(int runNumber, int runTotal, bool known, double secondsLeft)
{
    std::string format = LoadStringById(137);
    const std::string number = std::to_string(runNumber), total = std::to_string(std::max(1, runTotal));
    if (!known) {
        // The text up to its time, the time itself left blank.
        size_t at = 0;
        // Finds the third '%', where the time begins after the two run numbers; with fewer than
        // three, the whole text is kept.
        for (int conversion = 0; conversion < 3 && at != std::string::npos; ++conversion)
            at = format.find('%', conversion == 0 ? 0 : at + 1);
        return FormatFields(format.substr(0, at), {number, total});
    }
    const long long s = WholeSeconds(secondsLeft);
    const auto two = [](long long v) {
        char t[8];
        std::snprintf(t, sizeof t, "%02lld", v);
        return std::string(t);
    };
    // Days, then hours, minutes and seconds on two digits: 93784 s gives 1, 02, 03, 04.
    return FormatFields(format, {number, total, std::to_string(s / 86400), two(s / 3600 % 24), two(s / 60 % 60),
                                 two(s % 60)});
}

MoveSpeeds InstalledMachineSpeeds()
{
    MoveSpeeds speeds;
    if (Flags().newerBoardModel) {
        // The board runs rapids at its Z limit and bounds every feed by its own.
        const control::SpeedPlanSettings s = Machine().SpeedSettings();
        speeds.rapid = s.rapidFeed;
        // The factor turns a speed per millisecond into one per minute, the unit the move times
        // expect.
        speeds.maxFeed = std::max(s.vmax, s.vmaxZ) * 60000.0;
        return speeds;
    }
    // The controller's state is read under its lock; its one maximum feed serves as both rapid
    // speed and feed bound.
    std::lock_guard<std::recursive_mutex> guard(control::pilot::NcApiLock());
    speeds.rapid = speeds.maxFeed = control::pilot::Nc().MaxFeed;
    return speeds;
}

}  // namespace rastor
