#pragma once
// Resource and control ids of the board's maintenance windows and settings dialogs.
namespace rastor {

enum : unsigned {
    IDD_PASSWORD = 361,
    IDC_PASSWORD = 1610,

    IDD_BOARD_CONSOLE = 362,
    IDC_REQUEST = 1611,
    IDC_REPLY = 1612,
    IDC_SEND = 1613,
    IDC_END_STREAM = 1614,
    IDC_IMM_POS = 1615,
    IDC_STREAM_RUN = 1616,
    IDC_LOAD_CIRCLE = 1617,
    IDC_FLUSH = 1618,
    IDC_LOAD_JUMPS = 1619,
    IDC_TEST_SPEED = 1620,           // speed, acceleration, speed step
    IDC_TEST_ACCELERATION = 1621,
    IDC_TEST_DELTA_V = 1622,
    IDC_TEST_SPEED_MMIN = 1623,      // three pairs of companions: m/min then hz
    IDC_TEST_SPEED_HZ = 1624,
    IDC_TEST_ACCEL_MMIN = 1625,
    IDC_TEST_ACCEL_HZ = 1626,
    IDC_TEST_DELTA_MMIN = 1627,
    IDC_TEST_DELTA_HZ = 1628,
    IDC_SEGMENT_LENGTH = 1629,
    IDC_JUMP_COUNT = 1630,
    IDC_JUMP_X = 1631,
    IDC_JUMP_Y = 1632,
    IDC_JUMP_Z = 1633,
    IDC_RADIUS = 1634,
    IDC_COEFF_X = 1635,
    IDC_COEFF_Y = 1636,
    IDC_CLOCKWISE = 1637,
    IDC_CONSOLE_SPINDLE = 1638,

    IDD_BOARD_PARAMETERS = 363,
    IDC_BP_FIRST = 1640,             // the fields in the order of the dialog's table
    IDC_BP_PARKING = 1700,
    IDC_BP_HANDWHEEL = 1701,

    IDD_HANDWHEEL_SETTINGS = 364,
    IDC_HW_FIRST = 1710,
    IDD_PARKING = 365,
    IDC_PARK_FIRST = 1730,

    IDD_TOOL_CHANGER = 366,
    IDC_TC_FIRST = 1750,
    IDC_TC_MODIFY = 1799,
    IDC_TC_RACK_FIRST = 1800,        // kRackControls per rack, 20 racks
    IDD_SPINDLE = 367,
    IDC_SPINDLE_MAX = 1910,
    IDC_SPINDLE_MIN = 1911,
    IDC_SPINDLE_MODEL = 1912,
    IDD_TOOL_CHANGE = 368,
    IDC_TOOL_NUMBER = 1920,
    IDC_INSTALL_TOOL = 1921,
    IDC_MANUAL_CONE = 1922,
    IDC_TOOL_CHANGE_EXIT = 1923,

    IDD_RACK_EXIT = 369,
};

// In service, X, Y, Z, holds its tool, gauge, horizontal approach.
inline constexpr unsigned kRackControls = 7;

}  // namespace rastor

namespace rastor {
enum : unsigned {
    IDC_RACK_NOTICE = 1950,
    IDC_RACK_JOG_FIRST = 1951,       // "Z+", "Z-", "Y+", "Y-", "X+", "X-"
    IDC_RACK_SPEED_XY = 1957,
    IDC_RACK_SPEED_Z = 1958,
};
}  // namespace rastor

namespace rastor {
enum : unsigned {
    IDD_BOARD_PANEL = 370,
    IDC_BP_CYCLES = 1960,
    IDC_BP_HYST_X = 1961,
    IDC_BP_HYST_Y = 1962,
    IDC_BP_HYST_Z = 1963,
    IDC_BP_REPEATABILITY = 1964,
    IDC_BP_SPINDLE = 1965,
    IDC_BP_BACK_AND_FORTH = 1966,
    IDC_BP_STOP_BACK_AND_FORTH = 1967,
    IDC_BP_SCAN = 1968,
    IDC_BP_STOP_SCAN = 1969,
    IDC_BP_CYCLES_RUN = 1970,
    IDC_BP_MACHINE_PARAMETERS = 1971,
    IDC_BP_HOMING = 1972,
    IDC_BP_HOMING_ADJUST = 1973,
    IDC_BP_CONSOLE = 1974,
    IDC_BP_TRANSLATE = 1975,
    IDC_BP_INPUT_FIRST = 1980,       // the thirteen input boxes, in the order of the panel
};
}  // namespace rastor

namespace rastor {
enum : unsigned {
    IDD_MANUAL_PANEL = 371,
    IDC_MP_STEP = 1995,
    IDC_MP_AXIS = 1996,
    IDC_MP_STATE = 1997,
    IDC_MP_SPINDLE = 1998,
};
}  // namespace rastor
