/*
 * Converts between epoch seconds and the date texts the tool reads and writes: stamp and
 * parseStamp use local time in the current TZ, statusDate and iso8601 write UTC, and parseISO8601
 * accepts a date, an optional time and an optional zone. Parsing runs through digits for
 * fixed-width fields, validParts for coarse ranges, then fromLocal or fromUTC, which both refuse
 * dates the C library would silently roll over into the next month.
 */
#include "simulator/TimeText.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace kestrix::sim::TimeText {

namespace {

std::tm localParts(std::int64_t time) {
    // tzset rereads TZ so a change to the environment during the process takes effect before
    // localtime_r.
    tzset();
    std::time_t t = static_cast<std::time_t>(time);
    std::tm parts{};
    localtime_r(&t, &parts);
    return parts;
}

std::tm utcParts(std::int64_t time) {
    std::time_t t = static_cast<std::time_t>(time);
    std::tm parts{};
    gmtime_r(&t, &parts);
    return parts;
}

bool digits(std::string_view text, size_t pos, size_t count, int& out) {
    // Fails when the field runs past the end or holds any non-digit, sign included, so "2024"
    // gives 2024 but "20x4" or "+024" give nothing.
    if (pos + count > text.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

bool validParts(int year, int month, int day, int hour, int minute, int second) {
    // Only coarse ranges: day 31 passes for every month and is left to the check after mktime or
    // timegm; second 60 admits a leap second.
    return year >= 1970 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 && hour <= 23 &&
           minute >= 0 && minute <= 59 && second >= 0 && second <= 60;
}

std::optional<std::int64_t> fromLocal(int year, int month, int day, int hour, int minute, int second) {
    if (!validParts(year, month, day, hour, minute, second)) return std::nullopt;
    tzset();
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // -1 lets mktime decide whether daylight saving applies at that local time.
    parts.tm_isdst = -1;
    std::time_t t = std::mktime(&parts);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    // mktime normalises impossible dates (February 30); such a text is not a date.
    if (parts.tm_mday != day || parts.tm_mon != month - 1) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

std::optional<std::int64_t> fromUTC(int year, int month, int day, int hour, int minute, int second) {
    if (!validParts(year, month, day, hour, minute, second)) return std::nullopt;
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    std::time_t t = timegm(&parts);
    // timegm also normalises, so 2023-02-30 becomes March 2 and is refused by this check.
    if (parts.tm_mday != day || parts.tm_mon != month - 1) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

}  // namespace

std::int64_t now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string stamp(std::int64_t time) {
    std::tm p = localParts(time);
    char buffer[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1; for example 2023-03-07
    // 03:56:03 local gives "2023-03-07-035603", 17 characters.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d-%02d%02d%02d", p.tm_year + 1900, p.tm_mon + 1, p.tm_mday,
                  p.tm_hour, p.tm_min, p.tm_sec);
    return buffer;
}

std::optional<std::int64_t> parseStamp(std::string_view text) {
    int y, mo, d, h, mi, s;
    // A stamp is exactly 17 characters with dashes at offsets 4, 7 and 10; the time has no
    // separators, so hours, minutes and seconds are read at offsets 11, 13 and 15.
    if (text.size() != 17 || text[4] != '-' || text[7] != '-' || text[10] != '-') return std::nullopt;
    if (!digits(text, 0, 4, y) || !digits(text, 5, 2, mo) || !digits(text, 8, 2, d) || !digits(text, 11, 2, h) ||
        !digits(text, 13, 2, mi) || !digits(text, 15, 2, s)) {
        return std::nullopt;
    }
    return fromLocal(y, mo, d, h, mi, s);
}

std::string statusDate(std::int64_t time) {
    std::tm p = utcParts(time);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d +0000", p.tm_year + 1900, p.tm_mon + 1,
                  p.tm_mday, p.tm_hour, p.tm_min, p.tm_sec);
    return buffer;
}

std::string iso8601(std::int64_t time) {
    std::tm p = utcParts(time);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", p.tm_year + 1900, p.tm_mon + 1, p.tm_mday,
                  p.tm_hour, p.tm_min, p.tm_sec);
    return buffer;
}

std::optional<std::int64_t> parseISO8601(std::string_view text) {
    // "now" is matched exactly, before any date checks.
    if (text == "now") return now();
    int y, mo, d, h = 0, mi = 0, s = 0;
    if (text.size() < 10 || text[4] != '-' || text[7] != '-' || !digits(text, 0, 4, y) || !digits(text, 5, 2, mo) ||
        !digits(text, 8, 2, d)) {
        return std::nullopt;
    }
    // A bare date means local midnight.
    if (text.size() == 10) return fromLocal(y, mo, d, 0, 0, 0);
    // Date and time may be joined by T or a space; at least HH:MM must follow, and seconds are
    // optional.
    if ((text[10] != 'T' && text[10] != ' ') || text.size() < 16 || text[13] != ':' || !digits(text, 11, 2, h) ||
        !digits(text, 14, 2, mi)) {
        return std::nullopt;
    }
    size_t pos = 16;
    if (pos < text.size() && text[pos] == ':') {
        if (!digits(text, pos + 1, 2, s)) return std::nullopt;
        pos += 3;
    }
    std::string_view zone = text.substr(pos);
    // No zone means local time; only zoned texts go through fromUTC.
    if (zone.empty()) return fromLocal(y, mo, d, h, mi, s);
    auto base = fromUTC(y, mo, d, h, mi, s);
    if (!base) return std::nullopt;
    if (zone == "Z") return base;
    int zh, zm;
    if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' && digits(zone, 1, 2, zh) &&
        digits(zone, 4, 2, zm) && zh <= 23 && zm <= 59) {
        std::int64_t offset = zh * 3600 + zm * 60;
        // The fields were read as UTC, so a positive offset is subtracted:
        // "2024-03-15T16:30:00+02:00" gives 14:30 UTC, 7200 seconds earlier.
        return zone[0] == '+' ? *base - offset : *base + offset;
    }
    // Any other zone text, such as "+0200" without a colon, is refused.
    return std::nullopt;
}

}  // namespace kestrix::sim::TimeText
