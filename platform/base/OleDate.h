#pragma once
// OLE DATE: a double counting days since 30 December 1899 00:00, whose fraction is the local
// time of day. For dates before that day the whole part is negative and the fraction still
// counts forward from the start of the whole day: -1.25 is 29 December 1899 at 06:00.
// Dates are local broken-down times; no time zone is applied by these conversions.
#include <ctime>

namespace platform {

// The current local time, to the whole second.
double OleDateNow();
// Fields of `t` out of their usual ranges carry into the next field (month 12 is January of
// the next year, second 60 is the next minute); tm_wday, tm_yday and tm_isdst are ignored.
double OleDateFromTm(const std::tm& t);
// Rounds to the nearest second. Returns false (and leaves `t` alone) for a date that is not
// finite or lies outside the years 100 to 9999, the range OLE dates cover.
bool OleDateToTm(double date, std::tm& t);

}  // namespace platform
