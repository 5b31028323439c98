#include "control/core/BoardPositions.h"

#include <cstdio>
#include <mutex>

#include "control/core/BoardCommand.h"
#include "control/core/BoardProtocol.h"
#include "control/core/BoardState.h"
#include "control/core/NcErrors.h"

namespace control::board {

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;

bool g_powerCut = false;

const char* const kOriginEntries[3] = {"OriginePieceAxe0", "OriginePieceAxe1", "OriginePieceAxe2"};

std::string Fixed(float v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", static_cast<double>(v));
    return buf;
}

// The validated part origin of the three axes and the stock thickness it was shifted by, one
// group: stored together, or held in memory and told (StoreBoardValues), never an origin
// half new. This session goes on with the origin it validated.
void StoreValidatedOrigin(float thickness, const char* what) {
    std::vector<BoardValue> values;
    {
        Guard l(BoardLock());
        for (int axis = 0; axis < 3; ++axis)
            values.push_back(BoardValue::Text(kSectionParam, kOriginEntries[axis], Fixed(BoardState().validatedOrigin[axis])));
    }
    values.push_back(BoardValue::Text(kSectionParam, "Epais_Correct", Fixed(thickness)));
    StoreBoardValues(values, what);
}

float StockThickness() {
    return static_cast<float>(BoardHeldOrStoredNumber(kSectionParam, "Epais_Correct", "0"));
}

constexpr char kOriginNotStored[] =
    "L'origine pièce validée n'y est pas enregistrée : Rastor usine avec elle jusqu'à sa fermeture, "
    "et le prochain démarrage repartira de l'origine enregistrée avant.\n"
    "Vérifiez la place libre du disque et les droits du dossier, puis validez l'origine à nouveau.";
constexpr char kThicknessNotStored[] =
    "L'épaisseur du brut et l'origine pièce qu'elle décale n'y sont pas enregistrées : Rastor usine avec "
    "elles jusqu'à sa fermeture, et le prochain démarrage repartira de celles enregistrées avant.\n"
    "Vérifiez la place libre du disque et les droits du dossier.";

// A reply as a user can read it on one line: its line ends and other control bytes become
// spaces, the prompt and the spaces around are dropped.
std::string Readable(const std::string& reply) {
    std::string out;
    for (char c : reply) out += static_cast<unsigned char>(c) < 32 || c == 127 ? ' ' : c;
    while (!out.empty() && (out.back() == ' ' || out.back() == '>')) out.pop_back();
    const size_t first = out.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : out.substr(first);
}

// Sends a command whose reply carries a number at `pos`; a reply shorter than `minLength` is
// told to the user in French, with what the board answered, and gives 284, nothing being
// stored.
int ReadNumber(const std::string& command, size_t pos, size_t count, size_t minLength, int32_t* value) {
    std::string reply;
    if (int r = BoardCommand(command, &reply)) return r;
    if (reply.size() < minLength) {
        const std::string said = Readable(reply);
        ShowBoardMessage(NcErrorMessage(BoardErrBadReply, "La commande « " + command + " » a reçu " +
                                                              (said.empty() ? std::string("une réponse vide")
                                                                            : "« " + said + " »") +
                                                              " au lieu de la valeur attendue."));
        return BoardErrBadReply;
    }
    *value = DecimalAt(reply, pos, count);
    return 0;
}

int ReadWord(const char* command, int32_t* word) { return ReadNumber(command, 11, 3, 11, word); }

// The power input (value 2 of the user word): drives off while it is set, restarted once it
// has returned; without brushless drives a loss means steps may have been lost.
int HandlePowerInput(int32_t word) {
    if (word & 2) {
        if (BoardState().brushless) {
            Guard l(BoardLock());
            g_powerCut = true;
            return BoardSend("SLO16");
        }
        MarkHomingNeeded();
        return 0;
    }
    if (g_powerCut) {
        const int r = BoardRestartMotors(true);
        g_powerCut = false;
        return r;
    }
    return 0;
}

void Fill(int axis, int32_t counter, float* mm, float* validated, float* newOrigin) {
    const BoardStateRecord& s = BoardState();
    const float spm = s.stepsPerMm[axis];
    const float machine = MachineSteps(axis, counter) / spm;
    if (mm) *mm = machine;
    if (validated) *validated = machine - s.validatedOrigin[axis] / spm;
    if (newOrigin) *newOrigin = machine - s.newOrigin[axis] / spm;
}

bool ValidAxis(int axis) { return axis >= 0 && axis <= 2; }
}  // namespace

float MachineSteps(int axis, int32_t counter) {
    const float c = static_cast<float>(counter);
    return axis == 0 ? c : BoardState().travel[axis] - c;
}

bool BoardPowerCut() { return g_powerCut; }
void ResetBoardPowerCut() { g_powerCut = false; }

int ReadBoardCounter(int axis, int32_t* counter) {
    static const char* const kCommands[3] = {"RXCP", "RYCP", "RZCP"};
    if (!ValidAxis(axis)) return NcErrUnknownAxis;
    Guard l(BoardLock());
    if (!BoardState().connected) {
        *counter = 0;
        return 0;
    }
    return ReadNumber(kCommands[axis], 12, 7, 12, counter);
}

int BoardGetPosition(float* xMm, float* xValidated, float* xNew, float* yMm, float* yValidated, float* yNew,
                     float* zMm, float* zValidated, float* zNew) {
    Guard l(BoardLock());
    int32_t c[3] = {0, 0, 0};
    if (BoardState().connected) {
        std::string reply;
        if (int r = BoardCommand("RCP", &reply)) return r;
        ParseCounterReply(reply, c[0], c[1], c[2]);
    }
    Fill(0, c[0], xMm, xValidated, xNew);
    Fill(1, c[1], yMm, yValidated, yNew);
    Fill(2, c[2], zMm, zValidated, zNew);
    return 0;
}

int ReadBoardPositions(int axis, float* mm, float* validated, float* newOrigin) {
    Guard l(BoardLock());
    int32_t c = 0;
    if (int r = ReadBoardCounter(axis, &c)) return r;
    Fill(axis, c, mm, validated, newOrigin);
    return 0;
}

int BoardSetPartOriginHere(int axis) {
    Guard l(BoardLock());
    int32_t c = 0;
    if (int r = ReadBoardCounter(axis, &c)) return r;
    BoardState().newOrigin[axis] = MachineSteps(axis, c);
    return 0;
}

int BoardValidatePartOrigin(bool validate) {
    if (!validate) return 0;
    {
        Guard l(BoardLock());
        for (int axis = 2; axis >= 0; --axis) BoardState().validatedOrigin[axis] = BoardState().newOrigin[axis];
    }
    // Stored with the lock free: a failure is told in a box the user answers.
    StoreValidatedOrigin(StockThickness(), kOriginNotStored);
    return 0;
}

int BoardGetPartOrigin(int axis, float* mm) {
    if (!ValidAxis(axis)) return NcErrUnknownAxis;
    *mm = BoardState().validatedOrigin[axis] / BoardState().stepsPerMm[axis];
    return 0;
}

int BoardGetNewPartOrigin(int axis, float* mm) {
    if (!ValidAxis(axis)) return NcErrUnknownAxis;
    *mm = BoardState().newOrigin[axis] / BoardState().stepsPerMm[axis];
    return 0;
}

int BoardSetStockThickness(float thickness) {
    {
        Guard l(BoardLock());
        BoardStateRecord& s = BoardState();
        const float spm = s.stepsPerMm[2];
        const float old = StockThickness() * spm;
        const float shift = thickness * spm - old;
        // The same thickness again changes nothing: nothing to write.
        if (shift == 0 && !BoardValuesHeld()) return 0;
        s.newOrigin[2] += shift;
        s.validatedOrigin[2] += shift;
    }
    // Stored with the lock free: a failure is told in a box the user answers.
    StoreValidatedOrigin(thickness, kThicknessNotStored);
    return 0;
}

int BoardGetStockThickness(float* thickness) {
    *thickness = StockThickness();
    return 0;
}

int BoardReadInputs(int32_t* systemWord, int32_t* userWord) {
    Guard l(BoardLock());
    if (int r = ReadWord("RUI", userWord)) return r;
    if (int r = HandlePowerInput(*userWord)) return r;
    return ReadWord("RSI", systemWord);
}

int BoardReadInput(int input, int32_t* value) {
    if (input < 0 || input > kBoardLastIo) return NcErrBadNumber;
    Guard l(BoardLock());
    int32_t word = 0;
    if (int r = ReadWord(input < 8 ? "REI" : "RUI", &word)) return r;
    *value = word & (1 << (input < 8 ? input : input - 8));
    return input > 8 ? HandlePowerInput(word) : 0;
}

int BoardCheckPowerInput(bool* powerLost) {
    Guard l(BoardLock());
    *powerLost = false;
    if (BoardState().streamingActive) return 0;
    int32_t word = 0;
    if (int r = ReadWord("RUI", &word)) return r;
    *powerLost = (word & 2) != 0;
    return HandlePowerInput(word);
}

int BoardSetOutput(int output, bool on) {
    if (output < 0 || output > kBoardLastIo) return NcErrBadNumber;
    if (output == 0 || output == 7 || output == 8) return 0;
    Guard l(BoardLock());
    return BoardSend((on ? "SHI" : "SLO") + std::to_string(output));
}

int BoardRestartMotors(bool enable) {
    Guard l(BoardLock());
    if (int r = BoardSend("K")) return r;
    if (int r = BoardSend("SMO0")) return r;
    return enable ? BoardSend("SMO1") : 0;
}

int BoardReleaseMotors() { return BoardState().brushless ? BoardSwitchDriveOutput(true) : 0; }

int BoardIsHomingNeeded(bool* needed) {
    *needed = BoardHomingNeeded(1);
    return 0;
}

int BoardHasToolSensor(bool* fitted) {
    *fitted = BoardState().travel[2] != 0 && BoardProfile().GetInt(kSectionParam, "Capteur", 1) != 0;
    return 0;
}

int BoardReinitDllLink() {
    Guard l(BoardLock());
    return BoardLibInitCom(BoardProfile().GetInt(kSectionCom, "PortCom", 0)) ? BoardErrLinkReopen : 0;
}

int BoardCommandLocked(const std::string& command, std::string* reply) {
    Guard l(BoardLock());
    return BoardCommand(command, reply);
}

int BoardSetSpindleRelay(bool on) {
    Guard l(BoardLock());
    return BoardSend(on ? "SHI1" : "SLO1");
}

int BoardSetSpindleSpeed(uint32_t rpm) {
    const platform::Profile p = BoardProfile();
    const double vmax = static_cast<uint32_t>(p.GetInt(kSectionMachine, "VitMaxBroche", 25500));
    const double vmin = static_cast<uint32_t>(p.GetInt(kSectionMachine, "VitMinBroche", 0));
    // A range without width would divide by zero: the settings are wrong, nothing is sent.
    if (vmax <= vmin) return NcErrConfigParameter;
    double f = (static_cast<double>(rpm) - vmin) / (vmax - vmin);
    if (f < 0) f = 0;
    if (f > 1) f = 1;
    Guard l(BoardLock());
    return BoardSend("SAO" + std::to_string(static_cast<int>(f * 255)));
}

}  // namespace control::board
