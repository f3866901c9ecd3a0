/*
 * Takes backup paths apart and builds backup roots. Stamps go between dates and
 * "yyyy-MM-dd-HHmmss" text in local time: formatStamp writes them and parseStamp reads them back,
 * rejecting any text of the wrong shape. timestampOfRoot applies parseStamp to a root's last path
 * component, and split uses it to date each path it cuts at a root prefix. reconstructRoot builds
 * a root from formatStamp. BackupListing::message turns a listing result into the sentence the
 * user sees.
 */
#include "KestrixKit/BackupTool/BackupPath.h"

#include <algorithm>
#include <ctime>

#include "KestrixKit/BackupTool/TMUtilError.h"
#include "KestrixKit/Platform/LocalTime.h"
#include "KestrixKit/Platform/SystemRoot.h"

namespace kestrix {

namespace {

// The caller must make sure `s` holds `from + count` characters; parseStamp checks the length
// first. On a non-digit, `out` keeps only the digits read so far.
bool digits(std::string_view s, std::size_t from, std::size_t count, int& out) {
    out = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

std::string BackupPath::formatStamp(Date date) {
    LocalTime::readZoneOnce();
    // Flooring to whole seconds makes a time of 12:03:52.9 give "…-120352", never a rounded-up
    // stamp.
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d-%H%M%S", &tm);
    return buf;
}

std::optional<Date> BackupPath::parseStamp(std::string_view s) {
    // yyyy-MM-dd-HHmmss
    if (s.size() != 17 || s[4] != '-' || s[7] != '-' || s[10] != '-') return std::nullopt;
    int year, month, day, hour, minute, second;
    if (!digits(s, 0, 4, year) || !digits(s, 5, 2, month) || !digits(s, 8, 2, day) || !digits(s, 11, 2, hour) ||
        !digits(s, 13, 2, minute) || !digits(s, 15, 2, second))
        return std::nullopt;
    // Only coarse ranges are checked here; whether the day exists in that month and year is left
    // to year_month_day below.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    if (!std::chrono::year_month_day{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                     std::chrono::day(static_cast<unsigned>(day))}
             .ok()) {
        return std::nullopt;  // 31 April names no day
    }
    // A local time that LocalTime::instant cannot turn into an instant rejects the stamp.
    const auto t = LocalTime::instant({year, month, day, hour, minute, second});
    if (!t) return std::nullopt;
    return std::chrono::system_clock::from_time_t(*t);
}

std::optional<Date> BackupPath::timestampOfRoot(std::string_view root) {
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    auto slash = root.rfind('/');
    std::string_view last = slash == std::string_view::npos ? root : root.substr(slash + 1);
    // Backups on older destinations ("…/Backups.backupdb/<machine>/2011-07-04-120352") are named by
    // the bare stamp.
    constexpr std::string_view suffix = ".backup";
    if (last.ends_with(suffix)) last.remove_suffix(suffix.size());
    return parseStamp(last);
}

std::optional<BackupPath> BackupPath::split(std::string_view path, std::string_view root) {
    // The match compares bytes. The rest loses one leading slash, so the root itself and the root
    // followed by "/" both give a path with no volume.
    if (path.substr(0, root.size()) != root) return std::nullopt;
    std::string_view rest = path.substr(root.size());
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    BackupPath p{std::string(root), std::nullopt, "", timestampOfRoot(root)};
    if (rest.empty()) return p;
    auto slash = rest.find('/');
    // With root R, the path R + "/Macintosh HD/Users/x" gives volume "Macintosh HD" and logical
    // path "/Users/x". R + "/Data" gives volume "Data" and an empty logical path.
    if (slash == std::string_view::npos) {
        p.volume = std::string(rest);
    } else {
        p.volume = std::string(rest.substr(0, slash));
        p.logicalPath = "/" + std::string(rest.substr(slash + 1));
    }
    return p;
}

std::optional<BackupPath> BackupPath::split(std::string_view path, const std::vector<std::string>& roots) {
    // Roots are sorted through pointers, so the strings are not copied. stable_sort keeps the
    // given order for roots of equal length.
    std::vector<const std::string*> ordered;
    for (const auto& r : roots) ordered.push_back(&r);
    // Length in characters, not bytes, so non-ASCII roots order as they read.
    auto characters = [](const std::string& s) {
        // Every byte except a UTF-8 continuation byte (bits 10xxxxxx) starts a character.
        return std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    };
    std::stable_sort(ordered.begin(), ordered.end(), [&](const std::string* a, const std::string* b) {
        return characters(*a) > characters(*b);
    });
    for (const std::string* r : ordered) {
        if (auto p = split(path, *r)) return p;
    }
    return std::nullopt;
}

std::string BackupPath::reconstructRoot(std::string_view destinationUUID, Date completionDate) {
    std::string stamp = formatStamp(completionDate);
    // The stamp appears twice, once in each of the last two components.
    return SystemRoot::path("/Volumes/.timemachine/") + std::string(destinationUUID) + "/" + stamp + ".backup/" +
           stamp + ".backup";
}

std::string BackupListing::message(const std::exception* error) {
    if (!error)
        return "No backups were found on this destination. If it's a network destination, check that it is "
               "switched on and reachable.";
    // Only a TMUtilError of the Full Disk Access kind gets its own advice. Every other error shows
    // its what() text.
    if (auto* t = dynamic_cast<const TMUtilError*>(error); t && t->kind() == TMUtilError::Case::requiresFullDiskAccess)
        return "Listing backups needs Full Disk Access. Grant it to Kestrix in System Settings > Privacy & Security > "
               "Full Disk Access. Updating the app can reset this, so it may need granting again.";
    return std::string("Backups couldn't be listed: ") + error->what();
}

}  // namespace kestrix
