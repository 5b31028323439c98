#pragma once
// The PCB program and the two-rack tool changer that the end-to-end runs share, so that the
// same program runs on every controller family.
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "control/core/PcbFile.h"

namespace kexectest {

// A changer with two racks holding tools 1 and 2, as the end-to-end runs set it up.
inline void SetUpTwoRackChanger(const std::function<void(const std::string&, int)>& setChanger) {
    for (auto [k, v] : std::initializer_list<std::pair<const char*, int>>{
             {"Actif", 1}, {"ConeChangeur", 0}, {"CAPOTPRES", 0}, {"BROSSPRES", 0}, {"FREQNULL", 0},
             {"NETTOY", 0}, {"DecalageZ", 3000}})
        setChanger(k, v);
    for (int rack = 1; rack <= 2; ++rack) {
        setChanger("Rat" + std::to_string(rack), 1);
        setChanger("Outil" + std::to_string(rack), 1);
        setChanger("Pos_Rat_X_" + std::to_string(rack), 4000);
        setChanger("Pos_Rat_Y_" + std::to_string(rack), 5000 * rack);
        setChanger("Pos_Rat_Z_" + std::to_string(rack), 2000);
    }
}

// Two tools, arcs given by centre and by radius, a dwell, spindle records.
inline std::vector<uint8_t> TwoToolProgram() {
    using control::PcbPointRecord;
    control::PcbWriter w;
    for (uint8_t n = 1; n <= 2; ++n) {
        control::PcbToolDef t;
        t.number = n;
        t.diameter = 3.0f * n;
        t.name = "Fraise " + std::to_string(n);
        w.ToolDefinition(t);
    }
    w.ToolChange(1);
    w.SpindleState(1);
    w.Feed(1200);
    w.Rapid(PcbPointRecord::Xyz(0, 0, 5));
    w.Linear(PcbPointRecord::Xyz(0, 0, -1));
    PcbPointRecord cw = PcbPointRecord::Xy(20, 0);
    cw.Set(control::PcbI, 10).Set(control::PcbJ, 0);
    w.Move(control::PcbArcCw, cw);
    PcbPointRecord ccw = PcbPointRecord::Xy(0, 0);
    ccw.Set(control::PcbR, 10);
    w.Move(control::PcbArcCcw, ccw);
    w.DwellMs(100);
    w.Rapid(PcbPointRecord::OnlyZ(5));
    w.SpindleState(0);
    w.ToolChange(2);
    w.SpindleState(1);
    w.Rapid(PcbPointRecord::Xyz(30, 20, 5));
    w.Linear(PcbPointRecord::Xyz(30, 20, -2));
    w.Linear(PcbPointRecord::Xyz(35, 25, -2));
    w.End();
    return w.TakeBytes();
}

}  // namespace kexectest
