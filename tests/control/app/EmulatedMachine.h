#pragma once
// One emulated machine of each family the suite ships (the framed controller, the Isel one and
// the newer board) as its emulator program runs it, on a pseudo-terminal; and what a test reads
// of what reached it, the same way whatever the family.
#include <algorithm>
#include <string>
#include <vector>

#include "devices/BoardEmulator.h"
#include "devices/FramedEmulator.h"
#include "devices/IselEmulator.h"
#include "devices/RecordedMove.h"

namespace rastor::testing {

enum class Family { Framed, Isel, Board };

class EmulatedMachine {
public:
    explicit EmulatedMachine(Family family)
        : family_(family)
    {
    }
    ~EmulatedMachine()
    {
        framed_.Stop();
        isel_.Stop();
        board_.Stop();
    }
    EmulatedMachine(const EmulatedMachine&) = delete;
    EmulatedMachine& operator=(const EmulatedMachine&) = delete;

    bool Start()
    {
        switch (family_) {
        case Family::Framed:
            framed_.EditMachine(devices::FitShippedMachine);
            return framed_.Start();
        case Family::Isel:
            isel_.SetStatusByte(devices::IselEmulator::StatusByte::Answered);
            isel_.EditMachine(devices::FitShippedIselMachine);
            return isel_.Start();
        case Family::Board:
            board_.EditMachine(devices::FitShippedBoard);
            board_.SetMoveTimeMs(5);
            return board_.Start();
        }
        return false;
    }
    Family Kind() const { return family_; }
    // The older controllers' moves take the time their feeds give, `scale` times as fast (see
    // their SetTimed); the board's always take theirs.
    void SetTimed(double scale)
    {
        framed_.SetTimed(scale);
        isel_.SetTimed(scale);
    }
    std::string DevicePath() const
    {
        return family_ == Family::Framed ? framed_.DevicePath()
               : family_ == Family::Isel ? isel_.DevicePath()
                                         : board_.DevicePath();
    }
    devices::FramedEmulator& Framed() { return framed_; }
    devices::IselEmulator& Isel() { return isel_; }
    devices::BoardEmulator& Board() { return board_; }

    // What reached the controller, in order: the framed controller's accepted frames, the Isel
    // controller's lines, the board's ASCII commands.
    std::vector<std::string> Commands() const
    {
        return family_ == Family::Framed ? framed_.AcceptedFrames()
               : family_ == Family::Isel ? isel_.ReceivedLines()
                                         : board_.Commands();
    }
    // Every move the controller executed, in order.
    std::vector<devices::RecordedMove> Moves() const
    {
        return family_ == Family::Framed ? framed_.Moves() : family_ == Family::Isel ? isel_.Moves() : board_.Moves();
    }
    // The stops that reached the controller: the framed "BSS", the Isel stop byte, the board's
    // end of the axes' motions ("EC").
    int Stops() const
    {
        if (family_ == Family::Isel)
            return isel_.Machine().stopBytes;
        const std::vector<std::string> all = Commands();
        return int(std::count(all.begin(), all.end(), family_ == Family::Framed ? "BSS" : "EC"));
    }
    // Nothing moves on the controller: no jog, no motion queued or under way (the framed
    // controller), no command held or timed move going (Isel), every axis idle (the board).
    bool AtRest() const
    {
        switch (family_) {
        case Family::Framed:
            return !framed_.Machine().jogging && framed_.MotionsQueued() == framed_.MotionsExecuted();
        case Family::Isel: return isel_.AtRest();
        case Family::Board: {
            const devices::BoardMachine m = board_.Machine();
            return m.axisState[0] == 0 && m.axisState[1] == 0 && m.axisState[2] == 0;
        }
        }
        return false;
    }
    // Whether the controller itself made the reference run of X, Y and Z (the older controllers;
    // the board keeps no such mark, its homing is read from its counters by the program).
    bool HomedOnTheController() const
    {
        if (family_ == Family::Board)
            return true;
        const auto homed = family_ == Family::Framed ? framed_.Machine().homed : isel_.Machine().homed;
        for (char axis : {'X', 'Y', 'Z'}) {
            const auto h = homed.find(axis);
            if (h == homed.end() || !h->second)
                return false;
        }
        return true;
    }
    // The lowest point, in mm above the bottom of the Z travel, that a move of the older
    // controllers reached: their Z counts down from the top of the 90 mm travel, in millimetres
    // on the framed controller and in steps of 1/800 mm on the Isel one.
    double LowestZ() const
    {
        double lowest = 90;
        const auto moves = family_ == Family::Framed ? framed_.Moves() : isel_.Moves();
        for (const devices::RecordedMove& m : moves)
            if (const auto z = m.end.find('Z'); z != m.end.end())
                lowest = std::min(lowest, 90 - (family_ == Family::Framed ? z->second : z->second / 800));
        return lowest;
    }

private:
    Family family_;
    devices::FramedEmulator framed_;
    devices::IselEmulator isel_;
    devices::BoardEmulator board_;
};

}  // namespace rastor::testing
