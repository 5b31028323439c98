#pragma once
// Moves that take their time on an emulated controller whose model executes each move at once.
//
// The emulator executes a move as before (end point, probe stop, record) and hands it here: the
// axes go back to where the move began and travel to its end over the time its speed gives, on
// the emulator's clock, the moves handed over while one runs following it in turn. Meanwhile the
// controller answers as a moving one does. A stop ends the move under way where the axes stand
// and drops those waiting behind it, so that the record shows where the machine really stopped.
// Time is scaled: at scale 1 a move takes its real time, at scale 10 a tenth of it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "devices/RecordedMove.h"

namespace devices {

class TimedMotion {
public:
    using Clock = std::chrono::steady_clock;
    // Where an axis is put: set(axis, position).
    using SetAxis = std::function<void(char, double)>;

    explicit TimedMotion(Clock::time_point origin)
        : origin_(origin)
    {
    }

    // 0 (the default) executes every move at once.
    void SetScale(double scale) { scale_ = scale > 0 && std::isfinite(scale) ? scale : 0; }
    bool On() const { return scale_ > 0; }
    // Seconds on the emulator's clock.
    double Seconds(Clock::time_point t) const { return std::chrono::duration<double>(t - origin_).count(); }
    // A move is under way or waits its turn.
    bool Busy() const { return !segments_.empty(); }

    // Stamps an executed move: at once, or (timed) over `machineSeconds` after the moves under
    // way, the axes taken back to where the first one waiting began.
    void Executed(std::vector<RecordedMove>& moves, size_t index, double machineSeconds, Clock::time_point now,
                  const SetAxis& set)
    {
        RecordedMove& r = moves[index];
        const double at = Seconds(now);
        if (!On() || !(machineSeconds > 0) || !std::isfinite(machineSeconds)) {
            if (segments_.empty()) {
                r.startAt = r.endAt = at;
                return;
            }
            machineSeconds = 0;
        }
        const double start = segments_.empty() ? at : segments_.back().end;
        if (segments_.empty())
            for (const auto& [axis, p] : r.from) set(axis, p);
        r.startAt = start;
        r.endAt = -1;
        segments_.push_back({index, start, start + machineSeconds / scale_});
    }

    // Brings the axes to `now`; moves that ended get their end time. True when the last move
    // waiting has just ended (the controller is at rest again).
    bool Advance(std::vector<RecordedMove>& moves, Clock::time_point now, const SetAxis& set)
    {
        if (segments_.empty()) return false;
        const double t = Seconds(now);
        while (!segments_.empty()) {
            const Segment s = segments_.front();
            RecordedMove& r = moves[s.index];
            if (t >= s.end) {
                for (const auto& [axis, p] : r.end) set(axis, p);
                r.endAt = s.end;
                segments_.pop_front();
                continue;
            }
            Place(r, Share(s, t), set);
            return false;
        }
        return true;
    }

    // A stop: the move under way ends where the axes stand, cut short; the moves waiting behind
    // it never run and leave no record.
    // `by`: what cut it, kept in its record.
    void Cut(std::vector<RecordedMove>& moves, Clock::time_point now, const SetAxis& set, const std::string& by = {})
    {
        stops_.push_back(Seconds(now));
        Advance(moves, now, set);
        if (segments_.empty()) return;
        const Segment s = segments_.front();
        const double t = Seconds(now);
        RecordedMove& r = moves[s.index];
        Place(r, Share(s, t), set);
        for (auto& [axis, p] : r.end) p = Interpolate(r, axis, Share(s, t));
        r.endAt = std::max(t, s.start);
        r.cutShort = true;
        r.cutBy = by;
        for (auto it = segments_.rbegin(); it != segments_.rend() && it->index != s.index; ++it)
            if (it->index < moves.size()) moves.erase(moves.begin() + std::ptrdiff_t(it->index));
        segments_.clear();
    }

    // Every move waiting ends now, at its end point (the record is about to be emptied). True
    // when moves were under way.
    bool Settle(std::vector<RecordedMove>& moves, const SetAxis& set)
    {
        const bool busy = !segments_.empty();
        for (const Segment& s : segments_) {
            RecordedMove& r = moves[s.index];
            for (const auto& [axis, p] : r.end) set(axis, p);
            r.endAt = s.end;
        }
        segments_.clear();
        return busy;
    }

    // When each stop reached the controller, seconds on the emulator's clock, whether a move was
    // under way or not: how long after an operator's click the machine was told to stop.
    const std::vector<double>& Stops() const { return stops_; }

private:
    struct Segment {
        size_t index;
        double start, end;  // emulator clock
    };
    static double Share(const Segment& s, double t)
    {
        if (t <= s.start) return 0;
        return s.end > s.start ? std::min(1.0, (t - s.start) / (s.end - s.start)) : 1.0;
    }
    static double Interpolate(const RecordedMove& r, char axis, double share)
    {
        const auto e = r.end.find(axis);
        const auto f = r.from.find(axis);
        if (e == r.end.end()) return 0;
        const double from = f == r.from.end() ? e->second : f->second;
        return from + (e->second - from) * share;
    }
    static void Place(const RecordedMove& r, double share, const SetAxis& set)
    {
        for (const auto& [axis, p] : r.end) set(axis, Interpolate(r, axis, share));
    }

    Clock::time_point origin_;
    double scale_ = 0;
    std::deque<Segment> segments_;
    std::vector<double> stops_;
};

}  // namespace devices
