/*
 * Keeps the driver's process-wide state in function-local statics and gives the settings a memory
 * for values the disk refused. A store merges the values held from earlier failures with the new
 * ones and writes them as one batch; if that fails, the merged set is held instead. The readers
 * look among the held values first and then in the settings file, so the session goes on with what
 * it last tried to store. The homing need travels the same road. BoardLock guards the held list,
 * while the program's name has its own mutex.
 */
#include "control/core/BoardState.h"

#include <algorithm>
#include <iterator>

#include "control/core/BoardSerialLink.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "control/core/NcErrors.h"
#include "platform/base/Numeric.h"
#include "platform/base/Paths.h"
#include "platform/base/Text.h"

namespace control::board {

namespace {
// Taken while BoardLock is already held, as in BoardHeldOrStoredInt, so code under this mutex must
// not ask for BoardLock: the opposite order could deadlock.
std::mutex g_programMutex;
std::string g_program = "Rastor";
}  // namespace

BoardStateRecord& BoardState() {
    static BoardStateRecord record;
    return record;
}

// Copies field by field from a fresh record: the atomics rule out assigning the whole, and the
// library pointers have to survive. A field added to the record must be added here too.
void ResetBoardState() {
    BoardStateRecord& s = BoardState();
    const BoardStateRecord fresh;
    for (int i = 0; i < 3; ++i) {
        s.stepsPerMm[i] = fresh.stepsPerMm[i];
        s.travel[i] = fresh.travel[i];
        s.validatedOrigin[i] = fresh.validatedOrigin[i];
        s.newOrigin[i] = fresh.newOrigin[i];
        s.runStart[i] = fresh.runStart[i];
        s.programOffset[i] = fresh.programOffset[i];
        s.jogSpeedText[i] = fresh.jogSpeedText[i];
    }
    s.runMaxSpeedXY = fresh.runMaxSpeedXY;
    s.runMaxSpeedZ = fresh.runMaxSpeedZ;
    s.runMaxAcceleration = fresh.runMaxAcceleration;
    s.runStartStopSpeed = fresh.runStartStopSpeed;
    s.nonStopThreshold = fresh.nonStopThreshold;
    s.spindleStartDelay = fresh.spindleStartDelay;
    s.handwheelSpeed = fresh.handwheelSpeed;
    s.handwheelAcceleration = fresh.handwheelAcceleration;
    s.handwheelDeceleration = fresh.handwheelDeceleration;
    s.handwheelNumerator = fresh.handwheelNumerator;
    s.handwheelDenominator = fresh.handwheelDenominator;
    s.handwheelRapidSpeed = fresh.handwheelRapidSpeed;
    s.handwheelRapidNumerator = fresh.handwheelRapidNumerator;
    std::copy(std::begin(fresh.handwheelInputs), std::end(fresh.handwheelInputs), s.handwheelInputs);
    s.libraryMode = true;
    s.brushless = false;
    s.streamingActive = false;
    s.leavingStreaming = false;
    s.connected = false;
    {
        std::lock_guard<std::recursive_mutex> l(BoardLock());
        s.heldValues.clear();
    }
    // The silence flags live with the serial link, outside the record; left set, they would keep
    // the reply limits short after the reset.
    NoteBoardHeard();
}

// Recursive because a thread that holds it for an exchange may call the stores and readers below,
// which take it again.
std::recursive_mutex& BoardLock() {
    static std::recursive_mutex lock;
    return lock;
}

void SetBoardProfileProgram(const std::string& program) {
    std::lock_guard<std::mutex> l(g_programMutex);
    g_program = program;
}

// Built anew at each call, so a changed program name counts from the next call on.
platform::Profile BoardProfile() {
    std::lock_guard<std::mutex> l(g_programMutex);
    return platform::Profile(g_program);
}

namespace {
constexpr int kWriteProblemOnFile = 321;

// The kind is not compared: a number and a text under the same section and entry are one value,
// and the newer replaces the older.
bool SameValue(const BoardValue& a, const BoardValue& b) {
    return platform::EqualsNoCase(a.section, b.section) && platform::EqualsNoCase(a.entry, b.entry);
}

// The caller must hold BoardLock for as long as it uses the result, which points into the held
// list and dangles once that list changes.
const BoardValue* Held(const char* section, const char* entry) {
    for (const BoardValue& v : BoardState().heldValues)
        if (platform::EqualsNoCase(v.section, section) && platform::EqualsNoCase(v.entry, entry)) return &v;
    return nullptr;
}
}  // namespace

namespace {
constexpr char kHomingNeedNotStored[] =
    "La prise d'origine machine à refaire n'y est pas enregistrée : Rastor la demande avant tout mouvement "
    "jusqu'à sa fermeture.\nVérifiez la place libre du disque et les droits du dossier.";
constexpr char kHomingDoneNotStored[] =
    "La prise d'origine machine faite n'y est pas enregistrée : le prochain démarrage la demandera de nouveau.\n"
    "Vérifiez la place libre du disque et les droits du dossier.";
}  // namespace

void MarkHomingNeeded(std::string* told) {
    // Read before the store, because a failed store puts this very value in the held list and
    // would look like an earlier failure. A held 0, from a homing that could not be stored, does
    // not count: the new need is told.
    bool alreadyHeld = false;
    {
        std::lock_guard<std::recursive_mutex> l(BoardLock());
        const BoardValue* v = Held(kSectionParam, "PomNecessaire");
        alreadyHeld = v != nullptr && v->isNumber && v->number != 0;
    }
    // Not stored, the need is held for this session (every reading goes through
    // BoardHomingNeeded): told once, not at each motion that asks for it again.
    std::string text;
    // The text is always collected here, so the store shows no box of its own and a repeated
    // failure stays quiet, leaving `told` untouched.
    if (StoreBoardValues({BoardValue::Int(kSectionParam, "PomNecessaire", 1)}, kHomingNeedNotStored, &text) ||
        alreadyHeld)
        return;
    if (told != nullptr) *told = text;
    else ShowBoardMessage(text);
}

// A held value wins over the file: with 0 stored and 1 held the answer is true, and with 1 stored
// and 0 held it is false.
bool BoardHomingNeeded(int whenAbsent) {
    return BoardHeldOrStoredInt(kSectionParam, "PomNecessaire", whenAbsent) != 0;
}

void NoteBoardHomed(std::string* told) {
    // Not stored, this session knows the machine homed, and the stored need (if any) asks for a
    // homing at the next start: the safe side.
    StoreBoardValues({BoardValue::Int(kSectionParam, "PomNecessaire", 0)}, kHomingDoneNotStored, told);
}

// With A=1 and B=2 held, storing B=3 and C=4 writes A=1, B=3, C=4 together. Success empties the
// held list; failure holds all three. False therefore means not on disk, yet still known to this
// session.
bool StoreBoardValues(const std::vector<BoardValue>& values, const std::string& what, std::string* told) {
    platform::Profile p = BoardProfile();
    {
        std::lock_guard<std::recursive_mutex> l(BoardLock());
        std::vector<BoardValue>& held = BoardState().heldValues;
        // What an earlier store could not write goes with this one: the settings never hold part
        // of a group beside a newer part of it.
        std::vector<BoardValue> all = held;
        for (const BoardValue& v : values) {
            // Searches the growing list, so an entry given twice in `values` is kept once, with
            // its last value.
            auto same = std::find_if(all.begin(), all.end(), [&](const BoardValue& a) { return SameValue(a, v); });
            if (same != all.end()) *same = v;
            else all.push_back(v);
        }
        platform::Profile::Batch w;
        for (const BoardValue& v : all) {
            if (v.isNumber) w.Int(v.section, v.entry, v.number);
            else w.String(v.section, v.entry, v.text);
        }
        if (p.Write(w)) {
            held.clear();
            return true;
        }
        // The list is replaced only once the write has failed; until then it still holds the
        // earlier values.
        held = std::move(all);
    }
    // Told with the board's lock released by this call (a box on the UI thread waits for the
    // user): "Problème d'écriture sur le fichier %s." with the settings file, then what it lacks.
    std::string text = NcErrorMessage(kWriteProblemOnFile);
    // A message without the mark is left as it is, without the file's path.
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, p.FilePath());
    if (told != nullptr) *told = text + "\n" + what;
    else ShowBoardMessage(text + "\n" + what);
    return false;
}

int32_t BoardHeldOrStoredInt(const char* section, const char* entry, int32_t def) {
    std::lock_guard<std::recursive_mutex> l(BoardLock());
    // A value held as text is passed over here, and the stored one is read instead.
    if (const BoardValue* v = Held(section, entry); v && v->isNumber) return v->number;
    return BoardProfile().GetInt(section, entry, def);
}

double BoardHeldOrStoredNumber(const char* section, const char* entry, const char* def) {
    std::lock_guard<std::recursive_mutex> l(BoardLock());
    // The mirror case: only a held text counts, and one that does not read as a number falls back
    // to the stored value, then to `def`.
    if (const BoardValue* v = Held(section, entry); v && !v->isNumber) {
        double number = 0;
        if (platform::ReadTypedNumber(v->text, &number)) return number;
    }
    return ProfileNumber(BoardProfile(), section, entry, def);
}

// The values are lost, not written: the readers go back to what the file has.
void DropHeldBoardValues() {
    std::lock_guard<std::recursive_mutex> l(BoardLock());
    BoardState().heldValues.clear();
}

// Section and entry must both match, without regard to case; other held values stay and go with
// the next store.
void BoardValuesStoredElsewhere(const char* section, const std::vector<std::string>& entries) {
    std::lock_guard<std::recursive_mutex> l(BoardLock());
    std::vector<BoardValue>& held = BoardState().heldValues;
    held.erase(std::remove_if(held.begin(), held.end(),
                              [&](const BoardValue& v) {
                                  if (!platform::EqualsNoCase(v.section, section)) return false;
                                  return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) {
                                      return platform::EqualsNoCase(v.entry, e);
                                  });
                              }),
               held.end());
}

bool BoardValuesHeld() {
    std::lock_guard<std::recursive_mutex> l(BoardLock());
    return !BoardState().heldValues.empty();
}

BoardApplication& BoardApp() {
    static BoardApplication app;
    return app;
}

// Without a handler, a title "Link" and text "lost" print as "Link: lost", and an empty title
// leaves out the colon.
void ShowBoardMessage(const std::string& text, const std::string& title) {
    auto& show = BoardApp().showMessage;
    if (show)
        show(text, title);
    else
        std::fprintf(stderr, "%s%s%s\n", title.c_str(), title.empty() ? "" : ": ", text.c_str());
}

std::string BoardProgramFolder() {
    const std::string& f = BoardApp().programFolder;
    return f.empty() ? platform::ExecutableFolder() : f;
}

// A folder set by the application is used as it stands. Otherwise the base is XDG_DATA_HOME, then
// .local/share under HOME, then /tmp; a variable that is set but empty counts as absent. The
// folder is not created here.
std::string BoardLogFolder() {
    const std::string& f = BoardApp().logFolder;
    if (!f.empty()) return f;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    std::string base = xdg && *xdg ? xdg : home && *home ? std::string(home) + "/.local/share" : "/tmp";
    return base + "/zephan/Rastor";
}

// The hooks start empty, and calling an empty std::function throws, so a caller has to test one
// first.
BoardLayerHooks& BoardLayers() {
    static BoardLayerHooks hooks;
    return hooks;
}

// One shared instance, read again at each use, so a changed time applies from the next wait.
BoardTimings& BoardTiming() {
    static BoardTimings t;
    return t;
}

void BoardSleep(int ms) {
    const double scaled = ms * BoardTiming().sleepScale;
    if (scaled <= 0) return;
    // Microseconds keep the fraction of a scaled time: 50 ms at a scale of 0.01 sleeps 500
    // microseconds, where whole milliseconds would give 0.
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(scaled * 1000.0)));
}

}  // namespace control::board
