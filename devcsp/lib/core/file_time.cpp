/*
 * Converts certificate times to FILETIME and FILETIME to calendar fields, both by way of a day
 * count. The calendar helpers count from 1970 and kEpochDays shifts the result to or from 1601.
 * They start the year in March, which puts the leap day last, and work in 400-year eras of 146097
 * days.
 */
#include "devcsp/lib/core/file_time.h"

#include <ctime>

namespace devcsp {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
// Days from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDays = 134774;

// Proleptic Gregorian calendar arithmetic on days since 1970-01-01.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February belong to the previous March-based year.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // (153 * month + 2) / 5 is the number of days before a month counted from March: April is 1
    // and gives 31. For 1970-01-01 the day of the year is 306 and the function returns 0.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Leap days are taken out before dividing by 365. Day 1460, a 29 February, thus stays in year
    // 3 instead of opening year 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

}  // namespace

std::optional<FILETIME> fileTimeOf(const ASN1_TIME* time) {
    std::tm fields{};
    // The null test is needed because ASN1_TIME_to_tm takes null to mean the current time.
    if (time == nullptr || ASN1_TIME_to_tm(time, &fields) != 1) {
        return std::nullopt;
    }
    const std::int64_t days =
        daysFromCivil(fields.tm_year + 1900, static_cast<unsigned>(fields.tm_mon + 1),
                      static_cast<unsigned>(fields.tm_mday)) +
        kEpochDays;
    const std::int64_t seconds =
        days * 86400 + fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec;
    // Times before 1601 have no FILETIME, which is unsigned here.
    if (seconds < 0) {
        return std::nullopt;
    }
    const auto ticks = static_cast<std::uint64_t>(seconds) * kTicksPerSecond;
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

std::optional<SYSTEMTIME> systemTimeOf(const FILETIME& time) {
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // This limit also keeps the year below 30829, so it fits a WORD.
    if (ticks >> 63) {
        return std::nullopt;
    }
    const auto seconds = static_cast<std::int64_t>(ticks / kTicksPerSecond);
    const std::int64_t days = seconds / 86400;
    const std::int64_t secondOfDay = seconds % 86400;
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days - kEpochDays, year, month, day);
    SYSTEMTIME out{};
    out.wYear = static_cast<WORD>(year);
    out.wMonth = static_cast<WORD>(month);
    // 1601-01-01 was a Monday.
    out.wDayOfWeek = static_cast<WORD>((days + 1) % 7);
    out.wDay = static_cast<WORD>(day);
    out.wHour = static_cast<WORD>(secondOfDay / 3600);
    out.wMinute = static_cast<WORD>(secondOfDay % 3600 / 60);
    out.wSecond = static_cast<WORD>(secondOfDay % 60);
    // A millisecond is 10,000 ticks; anything finer is dropped.
    out.wMilliseconds = static_cast<WORD>(ticks % kTicksPerSecond / 10'000);
    return out;
}

}  // namespace devcsp
