// Dates as the backup service writes them. Times are whole seconds since the Unix epoch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix::sim::TimeText {

std::int64_t now();

// A backup's stamp: a local time "yyyy-MM-dd-HHmmss" in the current time zone (TZ).
std::string stamp(std::int64_t time);
std::optional<std::int64_t> parseStamp(std::string_view text);

// "2023-03-07 03:56:03 +0000", the form of the status output.
std::string statusDate(std::int64_t time);

// "2023-03-07T03:56:03Z".
std::string iso8601(std::int64_t time);

// "now", "2024-03-15", "2024-03-15T16:30:00", with "Z" or "+hh:mm"/"-hh:mm" after the time;
// a date or time without a zone is local time.
std::optional<std::int64_t> parseISO8601(std::string_view text);

}  // namespace kestrix::sim::TimeText
