// How every screen and the command line show byte counts, durations, relative ages and timestamps.
//
// Thin wrappers around ICU's localized formatters with our own decisions on top: which units a
// duration may use, the one-minute floor, and the placeholders for unknown values. Any thread may
// call them: each thread keeps the formatters it built, per kind, locale and time zone, since
// building one costs far more than formatting with it; nothing else is kept between calls.
//
// The core overloads take the locale (an ICU locale id such as "en_US") and, where dates are
// involved, the time zone (an Olson id such as "Europe/Berlin"; "" means the process's default
// zone) explicitly, so results do not depend on the environment. The short overloads use the
// user's locale (localeFromEnvironment) and the default time zone.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix {

namespace Fmt {

using Date = std::chrono::system_clock::time_point;

// Placeholder for an unknown size or duration: a single em dash.
inline constexpr std::string_view unknownValue = "\u2014";
// Placeholder for an unknown date in relative().
inline constexpr std::string_view never = "Never";

// The styles of a duration, from the most compact to the most verbose. `short_` carries an
// underscore only because `short` is a keyword.
enum class UnitsStyle { positional, abbreviated, short_, full, spellOut, brief };

// The user's locale as setlocale would pick it for messages: LC_ALL, then LC_MESSAGES, then LANG,
// with the code set and modifier dropped ("de_DE.UTF-8" gives "de_DE"). Unset, "C" and "POSIX"
// give "en_US".
std::string localeFromEnvironment();
// The same decision from given values; a null or empty value counts as unset.
std::string localeFromValues(const char* lcAll, const char* lcMessages, const char* lang);

// A byte count in decimal units (1 kB = 1000 bytes), the unit chosen by magnitude, zero spelled
// out as a word; "—" when unknown.
std::string size(std::optional<std::int64_t> bytes, std::string_view locale);
std::string size(std::optional<std::int64_t> bytes);

// A duration of at most two units: minutes below an hour, hours and minutes below a day, days and
// hours above. Anything shorter than a minute reads as one minute; "—" when unknown.
std::string duration(std::optional<double> seconds, UnitsStyle style, std::string_view locale);
std::string duration(std::optional<double> seconds, UnitsStyle style);

// "3 hours ago", "in 2 days": the largest calendar unit in which the dates differ; "Never" when
// there is no date.
std::string relative(std::optional<Date> date, Date relativeTo, std::string_view locale,
                     std::string_view timeZone);
std::string relative(std::optional<Date> date, Date relativeTo);

// The date in the locale's abbreviated date style and short time style (no seconds).
std::string timestamp(Date date, std::string_view locale, std::string_view timeZone);
std::string timestamp(Date date);
// The date alone in the locale's abbreviated date style: "Mar 5, 2025".
std::string date(Date date, std::string_view locale, std::string_view timeZone);
std::string date(Date date);
// The same with the seconds, to tell apart two dates in one minute.
std::string timestampWithSeconds(Date date, std::string_view locale, std::string_view timeZone);
std::string timestampWithSeconds(Date date);

// A whole number with the locale's grouping: "12,345".
std::string integer(std::int64_t value, std::string_view locale);
std::string integer(std::int64_t value);

// A count in the locale's short compact notation, for tight labels: "950", "12K", "1.2M".
std::string compactCount(std::int64_t value, std::string_view locale);
std::string compactCount(std::int64_t value);

// The abbreviated month and the day, in the locale's order: "Mar 5", "5. März".
std::string monthDay(Date date, std::string_view locale, std::string_view timeZone);
std::string monthDay(Date date);

}  // namespace Fmt

// "ThinningPreBackup" → "Thinning Pre Backup": a space before every uppercase character except
// the first of the text. Nothing else changes.
std::string humanizeCamelCase(std::string_view text);

}  // namespace kestrix
