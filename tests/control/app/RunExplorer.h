#pragma once
// The run explorer's sequences of operator events: drawn from a seed with the weights of an
// event mix, written out as a row of a table test would name them, and shrunk to the shortest
// that still breaks the same check by dropping events one at a time.
#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "devices/RecordedMove.h"

namespace rastor::testing::explorer {

enum class Ev {
    Lancer,        // "Lancer l'usinage" of the main view: the run window opens
    Suspendre,     // the run window's "Suspendre", at a moment of the run
    Quitter,       // the run window's "Quitter", at a moment of the run
    Arret,         // the main view's "Arret d'usinage" (a suspended run)
    Reprise,       // Usinage > "Reprise dernier bloc"
    ShiftWithin,   // the part origin's X moved on the dashboard, within the travel
    ShiftBeyond,   // the same, the program then beyond the X travel
    ByHand,        // a change by hand: the measurement at the change declined
    Measure,       // the measurement at the change accepted
    DashMeasure,   // "Mesure outil" on the dashboard
    LoadGood,      // "Charger" of another sound program
    LoadDamaged,   // "Charger" of a program with damaged records
    LoadCut,       // "Charger" of a program cut short
    Duplicate,     // duplications along X set in "Modes d'usinages"
    LineCut,       // the line cut, at a moment of the run
    Silence,       // the controller falls silent, at a moment of the run
    Late,          // the controller's replies come late, at a moment of the run
    HoldIgnored,   // the board's next motion ignores its hold, and "Quitter" is clicked in it
    CloseRastor,   // Rastor's close box, at a moment of the run
    CloseIdle,     // Rastor's close box from the main view (a run suspended, stopped or none)
    CloseWindow,   // the run window's close box, at a moment of the run
    Escape,        // Escape pressed in the run window, at a moment of the run
    Override,      // the run window's feed override moved, at a moment of the run
    Jog,           // a jog button of the dashboard held a moment (a run suspended or none)
    Handwheel,     // the dashboard's "Manivelle" opened a moment, then left by Escape
    Busy,          // two cores kept busy beside the run from a moment of it to its end
    CloseMeasure,  // Rastor's close box while the dashboard's "Mesure outil" moves the machine
    CloseJog,      // Rastor's close box while a jog button of the dashboard is held
    CloseHoming,   // Rastor's close box while the dashboard's homing moves the machine
    AutoMeasure,   // Usinage > "Mesure automatique" switched: the tool measured before each run
    QuitInMove,    // the run window's "Quitter", at a moment of the run once a move is under way
    Door,          // the machine's door opened during a move, closed once the run window shows it
    LoadLost,      // "Charger" of another sound program, one of the load's settings writes failing
    PanelKey,      // a direction key of the framed controller's panel held a moment (a run suspended or none)
    PanelDoor,     // the same key held, and the machine's door opened during its jog
    JogDoor,       // a jog button of the dashboard held, and the machine's door opened during its jog
    DoorCancel,    // from now on the door question is answered "Annuler" (the door closed all the same)
    QuitParking,   // "Quitter" at a moment of the run, then again once the stop's parking moves
    Count
};

inline const char* Name(Ev e)
{
    static const char* names[] = {"Lancer",      "Suspendre", "Quitter",     "Arret d'usinage", "Reprise dernier bloc",
                                  "origine +X",  "origine hors course", "changement manuel", "mesure au changement",
                                  "mesure au tableau de bord", "Charger (bon)", "Charger (abîmé)", "Charger (coupé)",
                                  "duplication", "ligne coupée", "silence", "réponses en retard", "arrêt non obéi",
                                  "fermeture de Rastor", "fermeture de Rastor hors usinage",
                                  "fermeture de la fenêtre d'usinage", "Échap", "surcharge de vitesse",
                                  "jog au tableau de bord", "manivelle", "calcul à côté",
                                  "fermeture pendant la mesure au tableau de bord",
                                  "fermeture pendant un jog", "fermeture pendant la prise d'origine",
                                  "mesure automatique", "Quitter pendant un mouvement",
                                  "porte ouverte pendant un mouvement",
                                  "chargement, une écriture perdue", "touche du pupitre",
                                  "porte ouverte pendant un jog du pupitre", "porte ouverte pendant un jog au tableau de bord",
                                  "porte : Annuler", "Quitter, puis Quitter pendant le parking"};
    return names[size_t(e)];
}

// The short codes a sequence is written with in RASTOR_EXPLORER_SEQUENCE, one per event.
inline const char* Code(Ev e)
{
    static const char* codes[] = {"L",  "S",  "Q",  "A", "R",  "OW", "OB", "CM", "MC",
                                  "MT", "CB", "CA", "CC", "D", "LC", "SI", "LR", "HI",
                                  "FR", "FI", "FF", "EC", "SV", "JT", "MV", "CPU", "FM", "FJ", "FH", "MA", "QM", "PO", "LW",
                                  "PK", "PD", "JD", "PA", "QP"};
    return codes[size_t(e)];
}

// Whether the event lands inside a run at a moment of it (the share of the run's moves made).
inline bool Timed(Ev e)
{
    return e == Ev::Suspendre || e == Ev::Quitter || e == Ev::LineCut || e == Ev::Silence || e == Ev::Late ||
           e == Ev::HoldIgnored || e == Ev::CloseRastor || e == Ev::CloseWindow || e == Ev::Escape ||
           e == Ev::Override || e == Ev::Busy || e == Ev::QuitInMove || e == Ev::Door || e == Ev::QuitParking;
}

struct Event {
    Ev kind = Ev::Lancer;
    double at = 0;   // timed events: the share of the run's moves made when it lands
};

struct Sequence {
    double stockBelow = 3;   // the stock top under the top of the Z travel, mm
    // The programs' shape: 0, each tool comes over its first point at the rapids' height and
    // plunges; 1, each tool's first move is a rapid into the stock (the first with the cut feed
    // in force, the second tool given a feed slower than the first one's plunge); 2, each tool's
    // first move is a ramp (a `G1` with X, Y and Z) into the stock, the cut feed in force.
    int shape = 0;
    // The board's "Vitesse mesure", mm/min, as the operator set it in "Paramètres de la carte"
    // (0: the shipped value left alone).
    double probeSpeed = 0;
    std::vector<Event> events;
};


// The same sequence in short codes ("13:L,Q@30,R,CB,L": the stock top 13 mm under the top of
// the Z travel, "Lancer", "Quitter" at 30 % of the run, ...), to play it again.
inline std::string Codes(const Sequence& s)
{
    std::ostringstream o;
    o << s.stockBelow;
    if (s.shape != 0)
        o << "/" << s.shape;
    if (s.probeSpeed > 0)
        o << "v" << s.probeSpeed;
    o << ":";
    for (size_t i = 0; i < s.events.size(); ++i) {
        o << (i ? "," : "") << Code(s.events[i].kind);
        if (Timed(s.events[i].kind))
            o << "@" << int(s.events[i].at * 100 + 0.5);
    }
    return o.str();
}
inline bool ParseCodes(const std::string& text, Sequence* s)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    s->stockBelow = std::atof(text.substr(0, colon).c_str());
    const size_t slash = text.find('/'), v = text.find('v');
    s->shape = slash < colon ? std::atoi(text.substr(slash + 1, std::min(v, colon) - slash - 1).c_str()) : 0;
    s->probeSpeed = v < colon ? std::atof(text.substr(v + 1, colon - v - 1).c_str()) : 0;
    s->events.clear();
    std::stringstream in(text.substr(colon + 1));
    std::string item;
    while (std::getline(in, item, ',')) {
        const size_t at = item.find('@');
        const std::string code = item.substr(0, at);
        Event e;
        bool known = false;
        for (int k = 0; k < int(Ev::Count) && !known; ++k)
            if (code == Code(Ev(k))) {
                e.kind = Ev(k);
                known = true;
            }
        if (!known)
            return false;
        if (at != std::string::npos)
            e.at = std::atof(item.substr(at + 1).c_str()) / 100.0;
        s->events.push_back(e);
    }
    return !s->events.empty();
}

inline std::string Text(const Sequence& s)
{
    std::ostringstream o;
    o << Codes(s) << " = stock " << s.stockBelow << " mm sous le haut de Z"
      << (s.shape == 1 ? ", outils entrant en rapide" : s.shape == 2 ? ", outils entrant en rampe" : "");
    if (s.probeSpeed > 0)
        o << ", vitesse mesure " << s.probeSpeed;
    o << ":";
    for (const Event& e : s.events) {
        o << " [" << Name(e.kind);
        if (Timed(e.kind))
            o << " @" << int(e.at * 100 + 0.5) << "%";
        o << "]";
    }
    return o.str();
}

// The weights of the events in a mix, one per event, and its name.
struct Mix {
    const char* name;
    std::vector<int> weights;
};

// The mixes each family draws from in turn: everything, then mixes that lean on the stop, on
// the resume point and loads, (the board) on a hold it does not obey, and on the closes and the
// hand on the machine while a run is suspended. `panel`: the machine has a control panel (the
// framed controller's), whose keys weigh where the dashboard's jog does.
inline std::vector<Mix> Mixes(bool board, bool panel = false)
{
    // A mix names fewer weights than events: the rest weigh nothing. The closes on the dashboard
    // end the sequence (Rastor gone): few in the mixes that mean to go on.
    //                 Lan Sus Qui Arr Rep Sw  Sb  BH  Me  DM  LG  LD  LC  Du  Cut Sil Lat HI  FR  FI  FF  EC  SV  JT  MV  CPU FM  FJ  FH  MA  QM  PO  LW
    std::vector<Mix> m = {
        {"tout", {6, 4, 3, 2, 2, 2, 1, 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, board ? 1 : 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 2, board ? 0 : 2, 1}},
        {"arrêts", {6, 6, 6, 3, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 2, 2, 2, 1, 0, 0, 1, 0, 0, 0, 0, 6, board ? 0 : 3}},
        {"reprise", {4, 0, 4, 0, 5, 0, 0, 0, 0, 0, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}},
    };
    if (board)
        m.push_back({"arrêt non obéi", {4, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}});
    // The closes, and the hand on the machine, with a run suspended or none: pause then
    // "Lancer", pause then close weigh more.
    m.push_back({"fermetures", {5, 6, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 4, 2, 2, 2, 3, 3, 2, 1, 1, 1}});
    // The dashboard's moves, the measurements and the changes, in programs of both shapes; last
    // in turn, and its closes (which end the sequence, and the program when it dies of one) few.
    m.push_back({"tableau de bord", {5, 3, 2, 1, 1, 1, 0, 2, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 2, 2, 0, 0, 1, 1, 1, 2}});
    for (Mix& x : m) {
        x.weights.resize(size_t(Ev::Count), 0);
        const std::string name = x.name;
        x.weights[size_t(Ev::PanelKey)] = !panel ? 0 : name == "tout" ? 1 : name == "fermetures" || name == "tableau de bord" ? 2 : 0;
        // The door met by the hand's jogs (the older controllers watch a door), its question
        // refused; a second stop in the first one's parking.
        const bool hand = name == "tout" || name == "fermetures" || name == "tableau de bord";
        x.weights[size_t(Ev::PanelDoor)] = panel && hand ? 1 : 0;
        x.weights[size_t(Ev::JogDoor)] = !board && hand ? 1 : 0;
        x.weights[size_t(Ev::DoorCancel)] = !board && (hand || name == "arrêts") ? 1 : 0;
        x.weights[size_t(Ev::QuitParking)] = name == "tout" ? 2 : name == "arrêts" ? 5 : 0;
    }
    return m;
}

// A sequence drawn from `rng`: it opens with "Lancer"; a timed event lands at the moment of
// the one before it a third of the time (a click on the heels of another).
// `maxEvents`: the longest sequence drawn (the board's runs take longest: shorter sequences
// there).
// `board`: the board's "Vitesse mesure" drawn too, among values its settings window takes (4000,
// a slip for 400, among them).
inline Sequence Draw(std::mt19937_64& rng, const Mix& mix, const std::vector<double>& stockTops, int maxEvents = 9,
                     bool board = false)
{
    Sequence s;
    s.stockBelow = stockTops[std::uniform_int_distribution<size_t>(0, stockTops.size() - 1)(rng)];
    s.shape = std::uniform_int_distribution<int>(0, 2)(rng);
    if (board) {
        static const double speeds[] = {0, 250, 1200, 4000};
        s.probeSpeed = speeds[std::uniform_int_distribution<size_t>(0, std::size(speeds) - 1)(rng)];
    }
    std::discrete_distribution<int> pick(mix.weights.begin(), mix.weights.end());
    std::uniform_real_distribution<double> share(0.0, 1.0);
    const int n = std::uniform_int_distribution<int>(3, maxEvents)(rng);
    s.events.push_back({Ev::Lancer, 0});
    double lastAt = 0;
    bool lastTimed = false;
    // Whether a run was stopped part-way since the last load: a resume point stands for it.
    auto pointStands = [&s] {
        for (auto it = s.events.rbegin(); it != s.events.rend(); ++it) {
            if (it->kind == Ev::Quitter || it->kind == Ev::QuitInMove)
                return true;
            if (it->kind == Ev::LoadGood || it->kind == Ev::LoadDamaged || it->kind == Ev::LoadCut ||
                it->kind == Ev::LoadLost)
                return false;
        }
        return false;
    };
    for (int i = 1; i < n; ++i) {
        Event e{Ev(pick(rng)), 0};
        // A load that lost a write matters by the resume point it leaves behind and by what
        // "Reprise dernier bloc" offers next: half the time it follows a run stopped part-way,
        // and half the time the operator asks for the resume at once, before a run of the new
        // program records a point of its own.
        if (e.kind == Ev::LoadLost && !pointStands() && share(rng) < 0.5) {
            if (!lastTimed && s.events.back().kind != Ev::Lancer)
                s.events.push_back({Ev::Lancer, 0});
            s.events.push_back({Ev::Quitter, share(rng)});
        }
        // A moment of a run needs a run: "Lancer" before it when none goes before.
        if (Timed(e.kind) && !lastTimed && s.events.back().kind != Ev::Lancer)
            s.events.push_back({Ev::Lancer, 0});
        if (Timed(e.kind)) {
            e.at = lastTimed && share(rng) < 1.0 / 3 ? lastAt : share(rng);
            lastAt = e.at;
        }
        lastTimed = Timed(e.kind);
        s.events.push_back(e);
        if (e.kind == Ev::LoadLost && share(rng) < 0.5) {
            s.events.push_back({Ev::Reprise, 0});
            lastTimed = false;
        }
    }
    return s;
}

// A check broken, numbered as the list of checks numbers them.
struct Violation {
    int check = 0;
    std::string what;
};

// What fault a violation tells: its check and its words without the figures of the case (but
// the reference a descent or a probe is held to) nor the command that made it, so that two faults
// of one check (an approach too fast, a new tool's descent too fast) are two finds.
inline std::string Kind(const Violation& v)
{
    const size_t where = v.what.find("where");
    std::string text = v.what;
    if (where != std::string::npos) {
        text = text.substr(0, text.find_first_of(",:", where));
    } else if (const size_t last = text.rfind(": "); last != std::string::npos &&
                                                      text.find(' ', last + 2) == std::string::npos) {
        text = text.substr(0, last);   // the command that made it
    }
    std::string words;
    for (size_t i = 0; i < text.size(); ++i)
        if (where != std::string::npos && i >= where)
            words += text[i];
        else if (!std::isdigit(static_cast<unsigned char>(text[i])) && text[i] != '.' && text[i] != '-')
            words += text[i];
    return std::to_string(v.check) + " " + words;
}

inline std::string Text(const std::vector<Violation>& v)
{
    std::string t;
    for (const Violation& x : v)
        t += "  check " + std::to_string(x.check) + ": " + x.what + "\n";
    return t;
}

// A probe toward the sensor, held to the measurement's own feed: a move that stops on an input
// (not a jog) whose Z ends lower than it began, in machine millimetres (`machineZ`: of the
// record's Z counter, Z's 0 at the bottom of its travel). The rise off the sensor once it
// triggered is not toward it: it leaves at the machine's own speed. One that does not say where
// its Z began or stopped is held to the rule.
inline bool TowardTheSensor(const devices::RecordedMove& m, const std::function<double(double)>& machineZ)
{
    if (!m.probe || m.jog)
        return false;
    const auto f = m.from.find('Z'), e = m.end.find('Z');
    return f == m.from.end() || e == m.end.end() || machineZ(e->second) < machineZ(f->second);
}

// The newer board as its record counts: counters in steps, the Y and Z counters running against
// the machine's axes (Z's 0 at the top of its travel).
struct BoardGeometry {
    double travel[3] = {0, 0, 0};       // steps
    double stepsPerMm[3] = {1, 1, 1};
    // Machine millimetres of a counter of axis `a`, from the axis's zero (Z: from the bottom).
    double Machine(int a, double counter) const
    {
        return (a == 0 ? counter : travel[a] - counter) / stepsPerMm[a];
    }
};
// From move `fromMove` of the record on, the runs' part face (their Z 0, where the programs' stock
// tops lie), machine millimetres.
struct BoardFace {
    size_t fromMove = 0;
    double z = 0;
};

// Checks 1, 2 and 4 on the board's record of executed moves (its ASCII motions, one axis each,
// and its trajectory frames):
// 1. no move ends outside the travel (the tenth of a millimetre the board's own check allows);
// 2. no X/Y move goes below the part face of its run (its stock top) but the program's own
//    cuts (`ownCut`: from and to, machine millimetres in X and Y, the Z over the part face);
//    the Z of a motion that does not name it is where the last one that did left it;
// 4. no way down into the part from its face, over it (`overThePart`, machine millimetres),
//    goes faster than the descent the program allows there (`plungeFeedAt`: the move's index and
//    where it ends, machine millimetres; mm/min): the board's frames ramp up and down, so a
//    frame's mean speed is at most its move's feed, and a way back at the cut feed or a rapid is
//    faster; and no probe toward the sensor goes faster than the measurement's own feed
//    (`probeFeed`, mm/min) nor faster than Z may go (`maxFeedZ`, mm/min).
inline std::vector<Violation> CheckBoardRecord(const std::vector<devices::RecordedMove>& moves, const BoardGeometry& g,
                                               const std::vector<BoardFace>& faces,
                                               const std::function<bool(const double*, const double*)>& ownCut,
                                               const std::function<bool(double, double)>& overThePart,
                                               const std::function<double(size_t, double, double)>& plungeFeedAt,
                                               double probeFeed, double maxFeedZ)
{
    std::vector<Violation> v;
    const auto axisOf = [](char c) { return c == 'X' ? 0 : c == 'Y' ? 1 : c == 'Z' ? 2 : -1; };
    const auto where = [](const std::map<char, double>& m, double mm[3], bool named[3], const BoardGeometry& geo,
                          const std::function<int(char)>& axis) {
        for (const auto& [letter, counter] : m)
            if (const int a = axis(letter); a >= 0) {
                mm[a] = geo.Machine(a, counter);
                named[a] = true;
            }
    };
    double at[3] = {0, 0, 0};
    bool known[3] = {false, false, false};
    for (size_t i = 0; i < moves.size(); ++i) {
        const devices::RecordedMove& m = moves[i];
        double face = std::nan("");
        for (const BoardFace& f : faces)
            if (i >= f.fromMove)
                face = f.z;
        // 1
        if (!m.jog)
            for (const auto& [letter, counter] : m.end)
                if (const int a = axisOf(letter); a >= 0) {
                    const double allowed = 0.1 * g.stepsPerMm[a];
                    if (counter < -allowed || counter > g.travel[a] + allowed)
                        v.push_back({1, "a move outside the travel of " + std::string(1, letter) + ": " + m.command +
                                            " to step " + std::to_string(counter) + " of " +
                                            std::to_string(g.travel[a])});
                }
        double from[3] = {at[0], at[1], at[2]}, to[3] = {at[0], at[1], at[2]};
        bool namedFrom[3] = {false, false, false}, namedTo[3] = {false, false, false};
        where(m.from, from, namedFrom, g, axisOf);
        where(m.end, to, namedTo, g, axisOf);
        bool knows[3];
        for (int a = 0; a < 3; ++a)
            knows[a] = known[a] || namedFrom[a];
        const bool xy = std::hypot(to[0] - from[0], to[1] - from[1]) >= 0.05;
        // 2
        const double fromOnFace[3] = {from[0], from[1], from[2] - face}, toOnFace[3] = {to[0], to[1], to[2] - face};
        if (!m.jog && xy && knows[0] && knows[1] && knows[2] && !std::isnan(face) && !ownCut(fromOnFace, toOnFace)) {
            const double low = std::min(from[2], to[2]);
            if (low < face - 0.05)
                v.push_back({2, "an X/Y move of the run's own " + std::to_string(face - low) +
                                    " mm under the stock top, from (" + std::to_string(from[0]) + ", " +
                                    std::to_string(from[1]) + ") to (" + std::to_string(to[0]) + ", " +
                                    std::to_string(to[1]) + "): " + m.command});
        }
        // 4
        if (TowardTheSensor(m, [&g](double counter) { return g.Machine(2, counter); }))
            for (const auto& [letter, counter] : m.end)
                if (const int a = axisOf(letter); a >= 0) {
                    const double feed = m.feed / g.stepsPerMm[a] * 60;
                    if (a == 2 && feed > maxFeedZ * 1.01)
                        v.push_back({4, "toward the sensor at " + std::to_string(feed) +
                                            " mm/min where Z may go no faster than " + std::to_string(maxFeedZ) + ": " +
                                            m.command + " (move " + std::to_string(i) + ")"});
                    else if (feed > probeFeed * 1.01)
                        v.push_back({4, "toward the sensor at " + std::to_string(feed) +
                                            " mm/min where the measurement's feed is " + std::to_string(probeFeed) +
                                            ": " + m.command + " (move " + std::to_string(i) + ")"});
                }
        // (A move along the program's own path, a ramp it writes into the stock, goes as written.)
        if (!m.jog && !m.probe && knows[2] && !std::isnan(face) && from[2] >= face - 0.01 && to[2] < face - 0.05 &&
            knows[0] && knows[1] && overThePart(to[0], to[1]) && !ownCut(fromOnFace, toOnFace)) {
            double mm = 0, steps = 0;
            for (const auto& [letter, counter] : m.end)
                if (const int a = axisOf(letter); a >= 0) {
                    const auto f = m.from.find(letter);
                    const double d = f == m.from.end() ? 0 : counter - f->second;
                    steps += d * d;
                    mm += (d / g.stepsPerMm[a]) * (d / g.stepsPerMm[a]);
                }
            const double feed = steps > 0 ? m.feed * std::sqrt(mm / steps) * 60 : 0;
            const double plungeFeed = plungeFeedAt(i, to[0], to[1]);
            if (feed > plungeFeed * 1.01)
                v.push_back({4, "into the part at " + std::to_string(feed) + " mm/min where the plunge is " +
                                    std::to_string(plungeFeed) + ", at (" + std::to_string(to[0]) + ", " +
                                    std::to_string(to[1]) + ") from Z " + std::to_string(from[2] - face) +
                                    " to Z " + std::to_string(to[2] - face) + " over the part face: " + m.command +
                                    " (move " + std::to_string(i) + ")"});
        }
        for (int a = 0; a < 3; ++a)
            if (namedTo[a] || namedFrom[a]) {
                at[a] = namedTo[a] ? to[a] : from[a];
                known[a] = true;
            }
    }
    return v;
}

// The shortest sequence found that still breaks a check the same way (`kind`): events dropped one at a time (the
// last first), a drop kept when the run still breaks it; at most until `deadline`.
inline Sequence Shrink(Sequence s, const std::string& kind, const std::function<std::vector<Violation>(const Sequence&)>& run,
                       std::chrono::steady_clock::time_point deadline)
{
    bool dropped = true;
    while (dropped && std::chrono::steady_clock::now() < deadline) {
        dropped = false;
        for (size_t i = s.events.size(); i-- > 0 && std::chrono::steady_clock::now() < deadline;) {
            if (s.events.size() <= 1)
                break;
            Sequence t = s;
            t.events.erase(t.events.begin() + std::ptrdiff_t(i));
            const std::vector<Violation> v = run(t);
            for (const Violation& x : v)
                if (Kind(x) == kind) {
                    s = t;
                    dropped = true;
                    break;
                }
        }
    }
    return s;
}

// The explorer's settings from its environment: the whole time (RASTOR_EXPLORER_SECONDS,
// 360 s unless given) shared by the three families (the board's runs, the longest, take the
// larger share), the seed (RASTOR_EXPLORER_SEED, fresh
// unless given) and the mix (RASTOR_EXPLORER_MIX, by name; all in turn unless given).
inline double TotalSeconds()
{
    const char* v = std::getenv("RASTOR_EXPLORER_SECONDS");
    return v != nullptr && std::atof(v) > 0 ? std::atof(v) : 360.0;
}
// One seed for the whole run of the program, so that the one number told plays every family of
// the run again.
inline uint64_t Seed()
{
    // Each run explores ground of its own: unset or "fresh", a new seed is drawn (and told, so
    // that what it finds can be played again); a number replays that one.
    static const uint64_t seed = [] {
        const char* v = std::getenv("RASTOR_EXPLORER_SEED");
        if (v != nullptr && *v != 0 && std::string(v) != "fresh")
            return uint64_t(std::strtoull(v, nullptr, 10));
        return uint64_t(std::random_device{}()) ^
               (uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) << 1);
    }();
    return seed;
}
// Tells the run's seed as it starts, whatever the run then finds: on the output, and appended as
// one line to the file RASTOR_EXPLORER_SEED_LOG names (the suite's script prints that file at
// its end, where a passing test's own output is not shown).
inline void AnnounceSeed()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string line = "run explorer: seed " + std::to_string(Seed()) + " (RASTOR_EXPLORER_SEED=" +
                             std::to_string(Seed()) + " plays it again), windows " +
                             (platform != nullptr && *platform != 0 ? platform : "default");
    std::printf("[explorer] %s\n", line.c_str());
    std::fflush(stdout);
    if (const char* log = std::getenv("RASTOR_EXPLORER_SEED_LOG"); log != nullptr && *log != 0) {
        std::ofstream out(log, std::ios::app);
        out << line << '\n';
    }
}
// The stock tops under the top of the Z travel the older controllers' sequences draw from
// (RASTOR_EXPLORER_STOCK, millimetres separated by commas; 1.5, 3 and 13 unless given).
inline std::vector<double> StockTops()
{
    std::vector<double> tops;
    if (const char* v = std::getenv("RASTOR_EXPLORER_STOCK")) {
        std::stringstream in(v);
        std::string item;
        while (std::getline(in, item, ','))
            if (std::atof(item.c_str()) > 0)
                tops.push_back(std::atof(item.c_str()));
    }
    return tops.empty() ? std::vector<double>{1.5, 3, 13} : tops;
}
inline std::string MixName()
{
    const char* v = std::getenv("RASTOR_EXPLORER_MIX");
    return v != nullptr ? v : "";
}

}  // namespace rastor::testing::explorer
