#pragma once
// Resource and command ids of Rastor's windows.
namespace rastor {

enum : unsigned {
    IDR_MAINFRAME = 128,          // document template, main menu, program icon
    IDD_MAIN_FORM = 101,          // "Pas de fichier."
    IDD_WAIT = 309,
    IDD_MACHINES = 343,
    IDD_ABOUT = 100,
    IDC_ABOUT_TEXT = 1533,
    IDC_WAIT_TEXT = 1215,
    IDC_WAIT_PROGRESS = 1041,
    // Main form
    IDC_QUIT = 1011,
    IDC_STOCK_LABEL = 1160,
    IDC_STOCK = 1009,
    IDC_ESTIMATED_TIME = 1010,
    IDC_DRAWING_AREA = 1128,
    IDC_RUN_MACHINING = 1023,     // radio group 1023..1025
    IDC_SIMULATOR = 1027,
    IDC_MACHINE = 1026,
    IDC_TOOL_MEASURE = 1095,
    IDC_LOAD = 1005,
    IDC_STOP_RUN = 1014,
    IDC_START_RUN = 1079,
    // Commands of the main menu
    ID_VERIFY_MODEL = 32809,
    ID_ASK_SIMULATION_TOOLS = 32813,
    ID_WAIT_ITEM = 32804,
    // Model choice
    IDC_STRIP = 1480,
    IDC_MODEL_PICTURE = 1481,
    IDC_SORTIR = 1483,
    IDC_ANNULER_ND = 1482,
    IDC_OTHER_MACHINE = 1484,
    IDC_OTHER_MODELS = 1486,
    IDC_OTHER_LABEL = 1488,
    IDC_TYPE_1 = 1489,            // radio group 1489..1491
    IDC_VERIFY_NEXT = 1492,
};

// Program messages.
enum : unsigned {
    WM_SIMULATION_ONLY_START = 0x1401,
    WM_MACHINE_CONNECT = 0x1403,
    WM_LOAD_COMMAND_LINE = 0x464,
};

}  // namespace rastor
