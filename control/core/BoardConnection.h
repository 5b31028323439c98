#pragma once
// Connection to the newer board at start-up: the port the board answers on, a board left in
// streaming mode by an interrupted run, the firmware version and its update, the machine model
// and its default parameters, the driver record loaded from the settings, and whether a homing
// is needed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace control::board {

// Default parameters of one machine model, written to "Preferences\ParamTVK1".
struct ModelDefaults {
    const char* key;  // nullptr: the row used when no key matches
    int code;
    uint8_t capteur, g0DebUsi, brushless;
    int vmax, vmaxZ, vSurCapteur, vpom, accmax, tMaxAcc;  // written as text
    int tMinCN, tSecousseCN, precision;
    int xmm, xps, ymm, yps, zmm, zps;
    int tempoBroche, course0, course1, course2;
    int reducNanoX, reducNanoY, reducNanoZ;
    int vitStartStop, deltaVBondsMinMn;
};

// The models in the order their keys are tried; the last row has no key.
const ModelDefaults* ModelTable(size_t& count);
// The row of a version reply: the first key that the text at 37 - s starts with, else the last
// row (also when the reply is too short for the keys to be examined).
const ModelDefaults& IdentifyModel(std::string_view versionReply);
// The firmware updater program for a version reply.
std::string ChooseFirmwareUpdater(std::string_view versionReply);
// True when the firmware of a (valid) version reply is current.
bool FirmwareIsCurrent(std::string_view versionReply);

// Fills the driver record from the settings (resolutions, travels, jog speeds, part origins,
// hand-wheel fields).
void LoadBoardStateFromSettings();

// The board's steps for a millimetre of an axis, from its settings: the reduction in millionths,
// the motor's points a turn and the microns a turn (0: the default pitch).
double BoardStepsPerMm(double reductionMillionths, double pointsPerTurn, double micronsPerTurn);
// The most steps the board counts on an axis: positions go in signed 24-bit frame fields.
inline constexpr double kBoardCountMax = 8388607.0;
// The longest travel in whole millimetres the board counts at `stepsPerMm`; none (0) when the
// axis has no steps.
double BoardTravelMax(double stepsPerMm);

// The settings could not take the values of the model the board reported (a full disk, a
// read-only folder): the connection fails with nothing of the model stored (the settings
// file's write error).
inline constexpr int BoardErrModelNotStored = 321;

// Runs the connection. *model: the caller's model code on entry, the identified code on
// return (left as it was when the model's values could not be stored, BoardErrModelNotStored).
// *linkOpened: the library could open a port; *boardAnswers: the board answered.
int ConnectBoard(int* model, bool* linkOpened, bool* boardAnswers);
// The ports the connection tries, in its order: the stored port, else COM1, COM2 and COM3.
std::vector<int> BoardSearchPorts();
// Asked from another thread while ConnectBoard searches: no further port is tried (the one
// being tried ends its exchange first). Cleared by the caller before a new search.
void AbandonBoardSearch(bool abandon);
// The first port of the last search that another program held (the device there but taken),
// 0 when none was.
int BoardPortHeldElsewhere();
// The port ConnectBoard's last search found the board on when the settings write of it failed
// (the board is driven on it all the same), 0 when none.
int BoardFoundPortNotStored();
// The ports of the last search that opened but where no board answered, in the search's order.
std::vector<int> BoardPortsOpenedSilent();

// Texts of the firmware update.
inline constexpr char kUpdateTitle[] = "Information";
inline constexpr char kUpdateNotice[] =
    "Rastor a détecté un programme embarqué sur la commande numérique plus ancien que la version "
    "actuelle.\nLe programme va effectuer une mise à jour automatique de votre commande numérique.\n"
    "Cette opération est sans danger, mais veillez toutefois à ne pas couper l'alimentation de votre "
    "système pendant cette opération qui va durer quelques minutes.\n\nLa mise à jour sera lancée sur la "
    "prochaine fenêtre par un clic sur le bouton \"Mise à jour\".";
inline constexpr char kUpdateRestart[] = "Veuillez éteindre et redémarrer votre machine.\n\nENSUITE cliquez sur OK. ";

}  // namespace control::board
