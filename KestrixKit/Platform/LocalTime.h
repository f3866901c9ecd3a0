// Readings of this machine's wall clock, in the process's time zone (read once, at first use).
#pragma once

#include <ctime>
#include <optional>

namespace kestrix::LocalTime {

struct Reading {
    int year = 1970;
    int month = 1;  // 1–12
    int day = 1;    // 1–31, a day the month has
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The instant at which the local clock showed `reading`, whose fields are in range. A reading
// that a daylight-saving change skipped is taken as mktime takes it; none where the system cannot
// name the instant.
std::optional<std::time_t> instant(const Reading& reading);

// Reads the time zone the first time any thread asks; later changes of TZ are not seen.
void readZoneOnce();

}  // namespace kestrix::LocalTime
