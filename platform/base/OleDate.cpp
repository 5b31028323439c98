/*
 * Converts between broken-down times and OLE dates through a count of days from 1970-01-01 and
 * whole seconds within the day. DaysFromCivil and CivilFromDays are inverses that work in 400-year
 * eras of 146097 days, and kEpoch moves their count to the OLE origin.
 */
#include "platform/base/OleDate.h"

#include <cmath>
#include <cstdint>

namespace platform {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Years are counted from March, so the leap day comes last and January and February belong to
    // the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The corrections take out leap days: day 1460, the 29 February that ends year 3, gives 1459 /
    // 365 = 3, where a plain division would give 4.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

// Rounds toward minus infinity: a month of -1 gives year -1, where plain division gives 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

const int64_t kEpoch = DaysFromCivil(1899, 12, 30);
constexpr double kMinDate = -657434.0;   // 1 January 100
constexpr double kMaxDate = 2958466.0;   // 1 January 10000 (excluded)

}  // namespace

double OleDateFromTm(const std::tm& t) {
    int64_t month = int64_t(t.tm_mon);
    int64_t year = int64_t(t.tm_year) + 1900 + FloorDiv(month, 12);
    month -= FloorDiv(month, 12) * 12;
    int64_t seconds = (DaysFromCivil(year, month + 1, 1) + int64_t(t.tm_mday) - 1 - kEpoch) * 86400 +
                      int64_t(t.tm_hour) * 3600 + int64_t(t.tm_min) * 60 + int64_t(t.tm_sec);
    int64_t day = FloorDiv(seconds, 86400);
    double fraction = double(seconds - day * 86400) / 86400.0;
    return day >= 0 ? double(day) + fraction : double(day) - fraction;
}

bool OleDateToTm(double date, std::tm& t) {
    // The lower limit is a whole day further down because fractions count forward from a negative
    // day: -657434.75 is still 1 January 100, at 18:00.
    if (!std::isfinite(date) || date <= kMinDate - 1.0 || date >= kMaxDate) return false;
    double whole = std::trunc(date);
    int64_t day = int64_t(whole);
    int64_t seconds = std::llround(std::fabs(date - whole) * 86400.0);
    if (seconds >= 86400) {  // rounded up to the next midnight
        seconds -= 86400;
        ++day;
    }
    int64_t y;
    int m, d;
    CivilFromDays(day + kEpoch, y, m, d);
    // Needed after the range check, since rounding up in the last half second of 9999 reaches the
    // year 10000.
    if (y < 100 || y > 9999) return false;
    t = std::tm{};
    t.tm_year = int(y - 1900);
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = int(seconds / 3600);
    t.tm_min = int(seconds / 60 % 60);
    t.tm_sec = int(seconds % 60);
    const int64_t unixDays = day + kEpoch;  // 1970-01-01 was a Thursday
    // Adding 7 lifts the negative remainder of days before 1970; adding 4 makes day 0 a Thursday,
    // with Sunday as 0.
    t.tm_wday = int(((unixDays % 7) + 7 + 4) % 7);
    t.tm_yday = int(unixDays - DaysFromCivil(y, 1, 1));
    t.tm_isdst = -1;
    return true;
}

double OleDateNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return OleDateFromTm(local);
}

}  // namespace platform
