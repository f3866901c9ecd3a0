#include "KestrixKit/Platform/LocalTime.h"

#include <chrono>
#include <mutex>

namespace kestrix::LocalTime {

void readZoneOnce() {
    static std::once_flag once;
    std::call_once(once, [] { tzset(); });
}

std::optional<std::time_t> instant(const Reading& reading) {
    using namespace std::chrono;
    readZoneOnce();
    const year_month_day date{year(reading.year), month(static_cast<unsigned>(reading.month)),
                              day(static_cast<unsigned>(reading.day))};
    // The reading as if it were UTC, then shifted by the zone's offset at that moment. Trying the
    // offset of the naive instant and then of the corrected one settles both sides of a
    // daylight-saving change without mktime, which re-reads the zone on every call. In whole
    // seconds, which hold any year.
    const sys_seconds naive = sys_days(date) + hours(reading.hour) + minutes(reading.minute) + seconds(reading.second);
    const auto naiveT = static_cast<std::time_t>(naive.time_since_epoch().count());
    auto readsBack = [&](std::time_t t) {
        std::tm tm{};
        return localtime_r(&t, &tm) && tm.tm_year == reading.year - 1900 && tm.tm_mon == reading.month - 1 &&
               tm.tm_mday == reading.day && tm.tm_hour == reading.hour && tm.tm_min == reading.minute &&
               tm.tm_sec == reading.second;
    };
    auto offsetAt = [](std::time_t t) -> long {
        std::tm tm{};
        return localtime_r(&t, &tm) ? tm.tm_gmtoff : 0;
    };
    const std::time_t first = naiveT - offsetAt(naiveT);
    if (readsBack(first)) return first;
    const std::time_t second = naiveT - offsetAt(first);
    if (readsBack(second)) return second;
    // Skipped by a daylight-saving change.
    std::tm tm{};
    tm.tm_year = reading.year - 1900;
    tm.tm_mon = reading.month - 1;
    tm.tm_mday = reading.day;
    tm.tm_hour = reading.hour;
    tm.tm_min = reading.minute;
    tm.tm_sec = reading.second;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return t;
}

}  // namespace kestrix::LocalTime
