/*
 * Checks the conversion between a date held as a double and broken-down calendar time. The whole
 * part counts days from 30 December 1899 and the fraction is the time of day, which runs forward
 * even when the date is negative. A table of exact dates goes through both directions with the
 * help of MakeTm and ExpectTm; the other tests cover rounding, the range limits, fields that carry
 * over and the current time.
 */
#include "platform/base/OleDate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace platform;

namespace {

// Holds the full year and a month from 1, not the offsets of std::tm. In the table below, 45296
// seconds are 12 * 3600 + 34 * 60 + 56, hence 12:34:56.
struct DateCase {
    double date;
    int year, month, day, hour, minute, second;
};

// Dates whose broken-down form is exact; each converts both ways.
const DateCase kExact[] = {
    {0.0, 1899, 12, 30, 0, 0, 0},
    {1.0, 1899, 12, 31, 0, 0, 0},
    {2.25, 1900, 1, 1, 6, 0, 0},
    {60.0, 1900, 2, 28, 0, 0, 0},   // 1900 is not a leap year
    {61.0, 1900, 3, 1, 0, 0, 0},
    {-1.0, 1899, 12, 29, 0, 0, 0},
    {-1.25, 1899, 12, 29, 6, 0, 0},  // fraction counts forward from the whole day
    {-2.75, 1899, 12, 28, 18, 0, 0},
    {36526.5, 2000, 1, 1, 12, 0, 0},
    {36585.0, 2000, 2, 29, 0, 0, 0},
    {45000.0 + 45296.0 / 86400.0, 2023, 3, 15, 12, 34, 56},
    {2958465.0, 9999, 12, 31, 0, 0, 0},
    {-657434.0, 100, 1, 1, 0, 0, 0},
};

// The fields are not range-checked or normalised, so that month 13 or day 0 reaches OleDateFromTm
// as given.
std::tm MakeTm(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return t;
}

void ExpectTm(const std::tm& t, int y, int mo, int d, int h, int mi, int s) {
    EXPECT_EQ(t.tm_year + 1900, y);
    EXPECT_EQ(t.tm_mon + 1, mo);
    EXPECT_EQ(t.tm_mday, d);
    EXPECT_EQ(t.tm_hour, h);
    EXPECT_EQ(t.tm_min, mi);
    EXPECT_EQ(t.tm_sec, s);
}

}  // namespace

TEST(OleDate, ConvertsBothWays) {
    for (const DateCase& c : kExact) {
        // Names the date in failures reported from inside ExpectTm, whose own lines are the same
        // for each row.
        SCOPED_TRACE(c.date);
        std::tm t{};
        ASSERT_TRUE(OleDateToTm(c.date, t));
        ExpectTm(t, c.year, c.month, c.day, c.hour, c.minute, c.second);
        // The tolerance is in days: 1e-9 of a day is about 0.09 milliseconds, far below the
        // one-second step of the fields.
        EXPECT_NEAR(OleDateFromTm(MakeTm(c.year, c.month, c.day, c.hour, c.minute, c.second)), c.date,
                    1e-9);
    }
}

TEST(OleDate, FillsWeekDayAndYearDay) {
    std::tm t{};
    ASSERT_TRUE(OleDateToTm(36526.0, t));  // Saturday 1 January 2000
    EXPECT_EQ(t.tm_wday, 6);
    EXPECT_EQ(t.tm_yday, 0);
    ASSERT_TRUE(OleDateToTm(-1.5, t));  // Friday 29 December 1899
    EXPECT_EQ(t.tm_wday, 5);
    // Days of the year count from 0: 31 December is 364 in a common year, so the 29th is 362.
    EXPECT_EQ(t.tm_yday, 362);
}

TEST(OleDate, NegativeDaysBetweenMinusOneAndZeroAreTheEpochDay) {
    std::tm t{};
    // The whole part is cut towards zero, giving day 0, and the half day is added forward to noon.
    // Rounding down would give day -1 and the wrong date.
    ASSERT_TRUE(OleDateToTm(-0.5, t));
    ExpectTm(t, 1899, 12, 30, 12, 0, 0);
}

TEST(OleDate, RoundsToTheNearestSecond) {
    std::tm t{};
    ASSERT_TRUE(OleDateToTm(0.5 + 0.4 / 86400.0, t));
    ExpectTm(t, 1899, 12, 30, 12, 0, 0);
    ASSERT_TRUE(OleDateToTm(0.5 + 0.6 / 86400.0, t));
    ExpectTm(t, 1899, 12, 30, 12, 0, 1);
    ASSERT_TRUE(OleDateToTm(10.0 - 0.2 / 86400.0, t));  // rounds up into the next day
    ExpectTm(t, 1900, 1, 9, 0, 0, 0);
    // The time 23:59:59.8 on 29 December rounds to midnight and must carry to the 30th. Carrying
    // towards a more negative day number would land on the 28th.
    ASSERT_TRUE(OleDateToTm(-1.0 - (86400.0 - 0.2) / 86400.0, t));  // day -1 at almost 24:00
    ExpectTm(t, 1899, 12, 30, 0, 0, 0);
}

TEST(OleDate, RefusesDatesOutsideTheOleRange) {
    // The finite limits are one day beyond either end of the range. The last value still lies
    // within 31 December 9999, but its 86399.9 seconds round up to the next midnight, which is out
    // of range.
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(), -657435.0, 2958466.0, 1e300,
                          -1e300, 2958465.0 + 86399.9 / 86400.0};
    for (double d : bad) {
        std::tm t = MakeTm(2001, 2, 3, 4, 5, 6);
        EXPECT_FALSE(OleDateToTm(d, t)) << d;
        EXPECT_EQ(t.tm_year, 101);  // left alone
    }
}

TEST(OleDate, FromTmCarriesOutOfRangeFields) {
    EXPECT_DOUBLE_EQ(OleDateFromTm(MakeTm(1999, 13, 1, 0, 0, 0)), 36526.0);       // month 13
    EXPECT_DOUBLE_EQ(OleDateFromTm(MakeTm(2000, 1, 0, 0, 0, 0)), 36525.0);        // day 0
    EXPECT_DOUBLE_EQ(OleDateFromTm(MakeTm(1999, 12, 31, 23, 59, 60)), 36526.0);   // second 60
    EXPECT_DOUBLE_EQ(OleDateFromTm(MakeTm(2000, 0, 1, 0, 0, 0)), 36495.0);        // month 0: Dec 1999
}

TEST(OleDate, NowIsTheLocalTimeInWholeSeconds) {
    // Clock readings on both sides of the call bracket its result, so a second that ticks over in
    // between does not fail the test.
    std::time_t before = std::time(nullptr);
    double now = OleDateNow();
    std::time_t after = std::time(nullptr);
    std::tm lb{}, la{};
    localtime_r(&before, &lb);
    localtime_r(&after, &la);
    EXPECT_GE(now, OleDateFromTm(lb) - 1e-9);
    EXPECT_LE(now, OleDateFromTm(la) + 1e-9);
    double seconds = (now - std::floor(now)) * 86400.0;
    // Near day 45000 neighbouring doubles are about 6e-7 seconds apart, so the fraction does not
    // come back as an exact whole second.
    EXPECT_NEAR(seconds, std::round(seconds), 1e-4);
}
