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
    ID_FILE_CLOSE_MACHINING = 32771,
    ID_FILE_OPEN_MACHINING = 32772,
    ID_SURFACING = 32776,
    ID_PROBING = 32777,
    ID_RESUME = 32778,
    ID_CHANGE_TOOL = 32811,
    ID_MACHINE_PARAMETERS = 32798,
    ID_MACHINING_MODES = 32822,
    ID_TOOL_CHANGER_SETTINGS = 32810,
    ID_GLUING_SETTINGS = 32820,
    ID_AUTO_MEASURE = 32807,
    ID_TOOL_FILTER = 32808,
    ID_VIEW_TEXT_FILE = 32805,
    // Machining modes, tool filter, tool choice, spindle speed
    IDD_MACHINING_MODES = 329,
    IDD_TOOL_FILTER = 325,
    IDC_FIRST_TOOL_BOX = 1219,    // 1219..1238, one per tool slot
    IDD_TOOL_CHOICE = 321,
    IDC_TOOL_LIST = 1216,
    IDC_TOOL_PREVIOUS = 1217,
    IDD_SPINDLE_SPEED = 349,
    IDC_SPINDLE_SPEED = 1132,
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
