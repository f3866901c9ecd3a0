// Commands over the backup-insight core: manifest, permission, health and the overview dashboard.
#include "kestrix_cli/InsightCommands.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>

#include "KestrixKit/BackupTool/BackupStatus.h"
#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "KestrixKit/BackupTool/TimeMachinePreferences.h"
#include "KestrixKit/Comparison/CapacityLog.h"
#include "KestrixKit/Comparison/KestrixDatabase.h"
#include "KestrixKit/Insight/BackupHealth.h"
#include "KestrixKit/Insight/CapacityForecast.h"
#include "KestrixKit/Insight/BackupManifest.h"
#include "KestrixKit/Insight/Fmt.h"
#include "KestrixKit/Insight/FullDiskAccessProbe.h"
#include "KestrixKit/Insight/ManifestReader.h"
#include "KestrixKit/Platform/LocalTime.h"
#include "KestrixKit/Platform/RegularFile.h"
#include "KestrixKit/Platform/SystemRoot.h"
#include "kestrix_cli/Records.h"
#include "kestrix_cli/Terminal.h"

namespace kestrix::cli {

namespace {

// ---- shared ------------------------------------------------------------------------------------

struct Selection {
    std::string destination;  // --destination; empty: the first destination
    std::string now;          // --now; empty: the current time
    bool exitStatus = false;  // health --exit-status
};

// With --exit-status, 1 and 2 mean warning and critical; a failure to judge at all gets 3, the
// code monitoring systems read as "unknown".
constexpr int unknownExitStatus = 3;

// An empty text means the current clock time. Otherwise the text goes to parseISO8601, which may
// itself throw for a date the clock cannot hold. A text that does not read, such as a bare
// "2024-03-05" without a time, becomes an Error here.
Date nowFrom(const std::string& text) {
    if (text.empty()) return std::chrono::system_clock::now();
    if (auto date = parseISO8601(text)) return *date;
    throw Error("“" + text + "” is not an ISO 8601 date and time (for example 2024-03-05T09:15:00Z).");
}

// The destination with the given ID; without one, the first destination, as the dashboard shows.
// None when there are no destinations; an ID that names none is an error.
const TMDestination* selectDestination(const std::optional<TMSettings>& settings, const std::string& id) {
    // The ID is checked before returning none, so an explicit --destination is an error rather
    // than a quiet "not configured" when nothing is set up.
    if (!settings || settings->destinations.empty()) {
        if (!id.empty()) throw Error("No backup destination has the ID “" + id + "”.");
        return nullptr;
    }
    // The pointer refers into `settings`, so it stays usable only while the caller keeps that
    // optional alive; both commands hold it as a local for their whole run.
    if (id.empty()) return &settings->destinations.front();
    for (const auto& d : settings->destinations) {
        if (d.id == id) return &d;
    }
    throw Error("No backup destination has the ID “" + id + "”.");
}

// Both health and overview judge through this wrapper, so they use the same default success window
// and gap tolerance.
BackupHealth analyze(const TMDestination& destination, Date now) {
    return BackupHealth::analyze(destination, now, BackupHealth::defaultSuccessWindow,
                                 BackupHealth::defaultGapTolerance);
}

// Formats a 0–1 fraction with one decimal, for example 0.4567 → "45.7%".
std::string percent(double fraction) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f%%", fraction * 100.0);
    return buffer;
}

// Any level outside the three cases gets no colour, so paint leaves the text plain.
Terminal::Colour levelColour(BackupHealth::Level level) {
    switch (level) {
        case BackupHealth::Level::healthy: return Terminal::Colour::green;
        case BackupHealth::Level::warning: return Terminal::Colour::yellow;
        case BackupHealth::Level::critical: return Terminal::Colour::red;
    }
    return Terminal::Colour::none;
}

const char* levelSymbol(BackupHealth::Level level) {
    switch (level) {
        case BackupHealth::Level::healthy: return "✓";
        case BackupHealth::Level::warning: return "⚠";
        case BackupHealth::Level::critical: return "✖";
    }
    return "";
}

}  // namespace

// Dates become ISO strings, and each gap carries its start, end and derived duration. The level
// appears both as its name and as its raw value, which is also what health --exit-status returns.
// Absent optionals go through jsonOptional.
Json toJson(const BackupHealth& health) {
    Json failed = Json::array();
    for (const auto& date : health.suspectedFailedAttempts) failed.push_back(isoDate(date));
    Json gaps = Json::array();
    for (const auto& gap : health.gaps) {
        gaps.push_back({{"start", isoDate(gap.start)}, {"end", isoDate(gap.end)}, {"duration", gap.duration()}});
    }
    return Json{{"level", BackupHealth::name(health.level())},
                {"levelRawValue", BackupHealth::rawValue(health.level())},
                {"summary", health.summary()},
                {"suspectedFailedAttempts", failed},
                {"gaps", gaps},
                {"timeSinceLastBackup", jsonOptional(health.timeSinceLastBackup)},
                {"medianInterval", jsonOptional(health.medianInterval)},
                {"usedFraction", jsonOptional(health.usedFraction)}};
}

// The start date goes through jsonDate and the duration is derived from the entry, while the
// completion date always goes through isoDate.
Json toJson(const BackupManifestEntry& e) {
    return Json{{"id", e.id()},
                {"completionDate", isoDate(e.completionDate)},
                {"startDate", jsonDate(e.startDate)},
                {"duration", jsonOptional(e.duration())},
                {"changedCount", e.changedCount},
                {"changedLogicalSize", e.changedLogicalSize},
                {"changedPhysicalSize", e.changedPhysicalSize},
                {"uniqueSize", jsonOptional(e.uniqueSize)},
                {"xid", jsonOptional(e.xid)},
                {"isInitialBackup", e.isInitialBackup}};
}

namespace {

// A pipe or a device given as the file is refused rather than waited on.
std::string readFile(const std::string& path) {
    // RegularFile::read yields either bytes or a reason. A missing result becomes an Error
    // prefixed with the path.
    auto file = RegularFile::read(path);
    if (!file.bytes) throw Error(path + ": " + file.reason);
    return std::move(*file.bytes);
}

// ---- manifest ----------------------------------------------------------------------------------

int manifestCommand(const Cli& cli, const std::string& file) {
    // Without --file, the manifest is read through the helper path via TMUtilRunner, and the CLI
    // stop token lets a cancel interrupt it. With --file, only that file's contents are parsed.
    const auto entries =
        file.empty() ? ManifestReader(TMUtilRunner()).read(cli.stopToken()) : BackupManifest::parse(readFile(file));
    // JSON mode prints an array even when it is empty; only text mode turns "no entries" into a
    // sentence.
    if (cli.options().json) {
        Json list = Json::array();
        for (const auto& e : entries) list.push_back(toJson(e));
        printJson(list);
        return 0;
    }
    if (entries.empty()) {
        std::cout << "The manifest lists no backups.\n";
        return 0;
    }
    // "On disk" shows the changed physical size and "Logical" the changed logical size, in the
    // order the row below fills them.
    Table table({"Completed", "Took", "Items", "On disk", "Logical", "Unique", "Initial"});
    for (const auto& e : entries) {
        table.add({localDate(e.completionDate), Fmt::duration(e.duration(), Fmt::UnitsStyle::abbreviated),
                   groupedNumber(e.changedCount), Fmt::size(e.changedPhysicalSize), Fmt::size(e.changedLogicalSize),
                   Fmt::size(e.uniqueSize), e.isInitialBackup ? "yes" : "no"});
    }
    table.print(std::cout);
    return 0;
}

// ---- permission --------------------------------------------------------------------------------

int permissionCommand(const Cli& cli) {
    // Both checks run before either output form, so JSON and table report the same values.
    const FDAStatus status = FullDiskAccessProbe::probe();
    const bool helper = ManifestReader::isHelperInstalled();
    if (cli.options().json) {
        printJson(Json{{"fdaStatus", rawValue(status)},
                       {"helperInstalled", helper},
                       {"canaryPath", FullDiskAccessProbe::canaryPath},
                       {"settingsURL", FullDiskAccessProbe::settingsURL}});
        return 0;
    }
    Table table;
    table.add({"Full Disk Access", rawValue(status)});
    table.add({"Manifest helper", helper ? "installed" : "not installed"});
    table.print(std::cout);
    // Only indeterminate and denied add guidance; a granted status prints just the table.
    if (status == FDAStatus::indeterminate) {
        std::cout << "\nPermission state could not be determined on this system.\n";
    } else if (status == FDAStatus::denied) {
        std::cout << "\nGrant Full Disk Access in System Settings > Privacy & Security > Full Disk Access:\n  "
                  << FullDiskAccessProbe::settingsURL << "\n";
    }
    return 0;
}

// ---- health ------------------------------------------------------------------------------------

int healthCommand(const Cli& cli, const Selection& selection) {
    // The failure code depends on the flag: 3 for monitors under --exit-status, plain 1 otherwise.
    const int failure = selection.exitStatus ? unknownExitStatus : 1;
    try {
        const Date now = nowFrom(selection.now);
        const auto settings = TimeMachinePreferences().read();
        const TMDestination* destination = selectDestination(settings, selection.destination);
        // With no destination configured and no ID asked for, the distinct notConfigured status is
        // returned instead of the general failure code.
        if (!destination && selection.destination.empty()) {
            std::cerr << "No backup destination: Time Machine has not been configured on this Mac.\n";
            return ExitStatus::notConfigured;
        }
        if (!destination) {
            std::cerr << "No backup destination: Time Machine has not been configured on this Mac.\n";
            return failure;
        }
        const BackupHealth health = analyze(*destination, now);
        // Under --exit-status, the level's raw value becomes the exit code in both output forms,
        // matching the 0/1/2 in the flag's help. Without it, the command exits 0 whatever the
        // level.
        const int status = selection.exitStatus ? BackupHealth::rawValue(health.level()) : 0;

        if (cli.options().json) {
            // update merges the health object's keys into this one, so "level", "gaps" and the
            // rest sit at the top level beside "destination" and "now".
            Json json{{"destination", {{"id", destination->id}, {"displayName", destination->displayName()}}},
                      {"now", isoDate(now)}};
            json.update(toJson(health));
            printJson(json);
            return status;
        }
        const auto latest = destination->latestSnapshot();
        Table table;
        table.add({"Destination", destination->displayName() + " (" + destination->id + ")"});
        table.add({"Health", std::string(levelSymbol(health.level())) + " " + BackupHealth::name(health.level())},
                  levelColour(health.level()), 1);
        table.add({"Summary", health.summary()});
        table.add({"Last backup", latest ? relativeText(latest, now) + " · " + timestampText(*latest) : "Never"});
        std::string age = "—";
        // A negative age means the latest snapshot lies after `now`, as when --now names an
        // earlier moment. Its magnitude is shown with a "dated … in the future" wording. An absent
        // age keeps the dash.
        if (health.timeSinceLastBackup) {
            age = *health.timeSinceLastBackup >= 0
                      ? Fmt::duration(health.timeSinceLastBackup, Fmt::UnitsStyle::abbreviated)
                      : "dated " + Fmt::duration(-*health.timeSinceLastBackup, Fmt::UnitsStyle::abbreviated) +
                            " in the future";
        }
        table.add({"Time since last backup", age});
        table.add({"Median interval", Fmt::duration(health.medianInterval, Fmt::UnitsStyle::abbreviated)});
        table.add({"Used", health.usedFraction ? percent(*health.usedFraction) : "—"});
        table.add({"Suspected failed backups", std::to_string(health.suspectedFailedAttempts.size())});
        for (const auto& attempt : health.suspectedFailedAttempts) {
            table.add({"", "• " + timestampText(attempt) + " · " + relativeText(attempt, now)});
        }
        table.add({"Longer than usual", std::to_string(health.gaps.size())});
        for (const auto& gap : health.gaps) {
            table.add({"", "• " + Fmt::duration(gap.duration(), Fmt::UnitsStyle::abbreviated) + " · " +
                               timestampText(gap.start) + " → " + timestampText(gap.end)});
        }
        // Long bullet rows (timestamps with relative text) are wrapped in the last column rather
        // than widening the table.
        table.wrapLastColumn();
        table.print(std::cout);
        return status;
    } catch (const Cancelled&) {
        throw;
    } catch (const Error& e) {
        std::cerr << visible(e.what(), true) << "\n";
        return failure;
    }
}

// ---- overview ----------------------------------------------------------------------------------

void printHeader(const TMDestination& d) {
    // The kind shows as "network" only for Kind::network; every other kind reads "local".
    std::string title = d.displayName() + " · " + (d.kind == TMDestination::Kind::network ? "network" : "local");
    if (d.isEncrypted.value_or(false)) title += " · encrypted";
    std::cout << title << "\n";
    if (d.networkURL) std::cout << "  " << *d.networkURL << "\n";
    std::optional<std::int64_t> total;
    std::int64_t sum = 0;
    // The total is known only when both used and available are known and their sum fits in 64
    // bits. For example, 400 GB used and 600 GB free give 1000 GB and "40.0% full". Otherwise the
    // total stays absent and is handed to Fmt::size as such.
    if (d.bytesUsed && d.bytesAvailable && !__builtin_add_overflow(*d.bytesUsed, *d.bytesAvailable, &sum)) total = sum;
    std::string capacity = "  Used " + Fmt::size(d.bytesUsed) + " of " + Fmt::size(total) + " · Free " +
                           Fmt::size(d.bytesAvailable) + " remaining";
    // Requiring a total of at least 1 keeps the division away from zero, and bytesUsed is known
    // whenever total is set.
    if (total && *total >= 1) capacity += " · " + percent(static_cast<double>(*d.bytesUsed) / static_cast<double>(*total)) + " full";
    std::cout << capacity << "\n";
    std::cout << "  Backups " << d.snapshotDates.size();
    // The front of snapshotDates is what follows "since".
    if (!d.snapshotDates.empty()) std::cout << " since " << timestampText(d.snapshotDates.front());
    std::cout << "\n";
}

void printActivity(const BackupStatus& status) {
    // A phase name is humanized from camel case; with no phase reported, the title falls back to
    // "Backing up".
    std::string title = status.phase ? humanizeCamelCase(*status.phase) : "Backing up";
    // Whole percent, truncated; the small allowance keeps 0.29 from reading as 28 % after the
    // binary multiplication.
    if (status.percent) title += " " + std::to_string(static_cast<long long>(std::trunc(*status.percent * 100 + 1e-9))) + "%";
    std::cout << "\n▶ " << title << "\n  ";
    // Byte progress needs both counts and a total of at least 1; a running backup without them
    // shows "Preparing…".
    if (status.bytesCopied && status.totalBytes && *status.totalBytes >= 1) {
        std::cout << Fmt::size(status.bytesCopied) << " of " << Fmt::size(status.totalBytes) << "\n";
    } else {
        std::cout << "Preparing…\n";
    }
}

void printHealth(const BackupHealth& health, const TMDestination& d, Date now) {
    std::cout << "\n" << Terminal::paint(std::string(levelSymbol(health.level())) + " " + health.summary(), levelColour(health.level()))
              << "\n";
    // relativeText is handed latestSnapshot() as it is, including when there is no snapshot.
    std::cout << "  Last backup " << relativeText(d.latestSnapshot(), now) << " · typically every "
              << Fmt::duration(health.medianInterval, Fmt::UnitsStyle::abbreviated) << "\n";
    if (!health.suspectedFailedAttempts.empty()) {
        std::cout << "\n  Suspected failed backups\n";
        // The wrap width is two less than the terminal width to leave room for the two-space
        // indent added to each line.
        for (const auto& line : Terminal::wrap("Time Machine attempted a backup at these times but no backup followed. macOS "
                                               "records the attempt but does not surface the failure.",
                                               Terminal::width() - 2)) {
            std::cout << "  " << line << "\n";
        }
        for (const auto& attempt : health.suspectedFailedAttempts) {
            std::cout << "    • " << timestampText(attempt) << " · " << relativeText(attempt, now) << "\n";
        }
    }
    if (!health.gaps.empty()) {
        std::cout << "\n  Longer than usual\n";
        // At most six gaps are listed; with nine gaps, six lines print followed by "and 3 more".
        const std::size_t shown = std::min<std::size_t>(health.gaps.size(), 6);
        for (std::size_t i = 0; i < shown; ++i) {
            const auto& gap = health.gaps[i];
            std::cout << "    • " << Fmt::duration(gap.duration(), Fmt::UnitsStyle::abbreviated) << " · "
                      << timestampText(gap.start) << " → " << timestampText(gap.end) << "\n";
        }
        if (health.gaps.size() > shown) std::cout << "    and " << health.gaps.size() - shown << " more\n";
    }
}

void printConfiguration(const std::optional<TMSettings>& settings, const TMDestination& d, Date now) {
    std::cout << "\nConfiguration\n";
    Table table;
    // Missing preferences read as "Off" for automatic backups and "No" for AC power, and the
    // interval is formatted from an absent value.
    table.add({"  Automatic backups", settings && settings->autoBackupEnabled ? "On" : "Off"});
    table.add({"  Interval", Fmt::duration(settings ? settings->autoBackupInterval : std::nullopt,
                                           Fmt::UnitsStyle::abbreviated)});
    table.add({"  Requires AC power", settings && settings->requiresACPower ? "Yes" : "No"});
    // The verification row appears only when the destination records a consistency scan date.
    if (d.consistencyScanDate) table.add({"  Last verification", relativeText(d.consistencyScanDate, now)});
    table.print(std::cout);
    // The exclusion list is printed after the table and only when preferences exist with at least
    // one skip path.
    if (settings && !settings->skipPaths.empty()) {
        std::cout << "  Excluded from backup\n";
        for (const auto& path : settings->skipPaths) std::cout << "    " << path << "\n";
    }
}

// The feature list is fixed text; the caller invokes this only when access is not granted, and an
// indeterminate probe adds one more line.
void printUnlock(FDAStatus status) {
    std::cout << "\nUnlock backup contents\n"
              << "  Everything above works without permission. These need Full Disk Access:\n"
              << "    • Browse the files inside any backup\n"
              << "    • Compare two backups and see exactly what changed\n"
              << "    • Track a single file's history across every backup\n"
              << "    • Visualise which folders consume the most space\n";
    if (status == FDAStatus::indeterminate) std::cout << "  Permission state could not be determined on this system.\n";
}

// The destination's trend from the samples the application keeps in the cache, as of `now`: the
// samples of the window before it, the slope and the day the disk is full. A cache that does not
// exist yet has no samples (and is not made here).
Json forecastJson(const Cli& cli, const TMDestination& destination, Date now) {
    // --db overrides the cache location; otherwise KestrixDatabase::defaultURL() is used.
    const std::string db = cli.options().db.empty() ? KestrixDatabase::defaultURL() : cli.options().db;
    std::vector<CapacitySample> samples;
    // Checking for the file first means a missing cache leaves `samples` empty, and the forecast
    // is then made from no samples.
    if (std::filesystem::exists(db)) {
        // Only this destination's samples from CapacityForecast::window before `now` up to `now`
        // are fetched, so --now shifts the window too.
        samples = CapacityLog(KestrixDatabase::makeQueue(db)).samples(destination.id, now - CapacityForecast::window, now);
    }
    const CapacityForecast forecast = CapacityForecast::make(samples, now);
    Json list = Json::array();
    for (const auto& s : samples) {
        list.push_back({{"at", isoDate(s.at)},
                        {"bytesUsed", s.bytesUsed},
                        {"bytesAvailable", s.bytesAvailable ? Json(*s.bytesAvailable) : Json(nullptr)},
                        {"backupCount", s.backupCount}});
    }
    // When the forecast cannot give a full date or a slope, those keys are null, while the samples
    // list is always present.
    return {{"fullAround", forecast.fullAround ? Json(isoDate(*forecast.fullAround)) : Json(nullptr)},
            {"bytesPerDay", forecast.bytesPerDay ? Json(*forecast.bytesPerDay) : Json(nullptr)},
            {"samples", std::move(list)}};
}

int overviewCommand(const Cli& cli, const Selection& selection) {
    // `now` is resolved first, so a malformed --now fails before any probing or tmutil call.
    const Date now = nowFrom(selection.now);
    const FDAStatus permission = FullDiskAccessProbe::probe();
    const auto settings = TimeMachinePreferences().read();
    const TMDestination* destination = selectDestination(settings, selection.destination);
    std::optional<BackupStatus> status;
    std::string statusError;
    // Live status is asked for only when there is a destination. Errors other than cancellation
    // are kept in statusError, so the dashboard still prints and mentions the failure.
    if (destination) {
        try {
            status = TMUtilRunner().status(cli.stopToken());
        } catch (const Cancelled&) {
            throw;
        } catch (const Error& e) {
            statusError = e.what();
        }
    }
    // Health is computed once, with the same `now`, and feeds both the JSON and the text
    // dashboard.
    const std::optional<BackupHealth> health =
        destination ? std::optional<BackupHealth>(analyze(*destination, now)) : std::nullopt;

    if (cli.options().json) {
        Json forecast = nullptr;
        std::string forecastError;
        // The forecast is built only for JSON output. Its errors land in forecastError so the rest
        // of the document still prints.
        if (destination) {
            try {
                forecast = forecastJson(cli, *destination, now);
            } catch (const Error& e) {
                forecastError = e.what();
            }
        }
        Json json{{"now", isoDate(now)},
                  {"fdaStatus", rawValue(permission)},
                  {"destination", destination ? toJson(*destination) : Json(nullptr)},
                  {"status", status ? toJson(*status) : Json(nullptr)},
                  {"statusError", statusError.empty() ? Json(nullptr) : Json(statusError)},
                  {"health", health ? toJson(*health) : Json(nullptr)},
                  {"settings", settings ? toJson(*settings) : Json(nullptr)},
                  {"forecast", std::move(forecast)},
                  {"forecastError", forecastError.empty() ? Json(nullptr) : Json(forecastError)}};
        printJson(json);
        // JSON is printed even without a destination (with nulls), and the exit status alone tells
        // the two cases apart.
        return destination ? ExitStatus::done : ExitStatus::notConfigured;
    }
    if (!destination) {
        std::cout << "No backup destination\nTime Machine has not been configured on this Mac.\n";
        return ExitStatus::notConfigured;
    }
    printHeader(*destination);
    if (status && status->isRunning) printActivity(*status);
    if (!statusError.empty()) std::cout << "\nLive status unavailable: " << statusError << "\n";
    // Dereferencing is sound here because `health` is set whenever `destination` is, and the
    // no-destination case returned above.
    printHealth(*health, *destination, now);
    // The sections print in a fixed order: header, live activity or its error, health, the unlock
    // notice when not granted, then configuration.
    if (permission != FDAStatus::granted) printUnlock(permission);
    printConfiguration(settings, *destination, now);
    return 0;
}

// ---- dates -------------------------------------------------------------------------------------

bool readDigits(std::string_view text, std::size_t& at, std::size_t count, int& value) {
    // Reads exactly `count` decimal digits starting at `at`, advancing `at` only on success;
    // "2024-" with count 4 gives 2024 and moves `at` by 4. On a non-digit, `at` is unchanged but
    // `value` may hold the digits read so far.
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    at += count;
    return true;
}

}  // namespace

std::optional<Date> parseISO8601(std::string_view text) {
    using namespace std::chrono;
    std::size_t at = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    const auto expect = [&](char c) {
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    };
    // Fixed widths are required, so "2024-3-5" is rejected rather than read as March 5.
    if (!readDigits(text, at, 4, year) || !expect('-') || !readDigits(text, at, 2, month) || !expect('-') ||
        !readDigits(text, at, 2, day)) {
        return std::nullopt;
    }
    // The date and time may be separated by 'T' or by a single space, as in "2024-03-05 09:15".
    if (!expect('T') && !expect(' ')) return std::nullopt;
    if (!readDigits(text, at, 2, hour) || !expect(':') || !readDigits(text, at, 2, minute)) return std::nullopt;
    nanoseconds fraction{0};
    // Seconds are optional ("2024-03-05T09:15Z" has second 0), and a fraction is accepted only
    // after seconds.
    if (expect(':')) {
        if (!readDigits(text, at, 2, second)) return std::nullopt;
        // Each digit is weighted by a scale that starts at 100,000,000 ns and shrinks tenfold:
        // ".25" gives 2·100,000,000 + 5·10,000,000 = 250,000,000 ns. Digits past the ninth meet a
        // scale of 0 and add nothing.
        if (expect('.') || expect(',')) {
            const std::size_t start = at;
            long long scale = 100'000'000;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
                fraction += nanoseconds((text[at] - '0') * scale);
                scale /= 10;
                ++at;
            }
            // A '.' or ',' with no digits after it makes the whole text unreadable.
            if (at == start) return std::nullopt;
        }
    }
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    // date.ok() rejects impossible days such as 2023-02-29, and a second of 60 is refused.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;

    // Whole seconds hold any year; the clock's finer ticks do not (with nanoseconds, only the years
    // 1678 to 2261 fit), so a date is checked before it becomes a time point.
    const auto fits = [&](seconds sinceEpoch) {
        // The limit sits one second inside the clock's range and is applied symmetrically to past
        // and future.
        constexpr auto limit = duration_cast<seconds>(Date::duration::max()) - seconds(1);
        if (sinceEpoch > limit || sinceEpoch < -limit)
            throw Error("\xE2\x80\x9C" + std::string(text) +
                        "\xE2\x80\x9D is beyond the dates this system\xE2\x80\x99s clock can hold.");
    };

    // LocalTime::instant returning none makes the parse fail rather than throw.
    if (at == text.size()) {
        // No offset: the local time of this machine.
        const auto t = LocalTime::instant({year, month, day, hour, minute, second});
        if (!t) return std::nullopt;
        fits(seconds(*t));
        // The whole-second instant is converted first and the fraction added afterwards.
        return time_point_cast<Date::duration>(system_clock::from_time_t(*t)) + duration_cast<Date::duration>(fraction);
    }
    minutes offset{0};
    // 'Z' or 'z' means UTC, leaving the offset at zero.
    if (!expect('Z') && !expect('z')) {
        // Indexing is in range because the end-of-text case returned above.
        const char sign = text[at];
        if (sign != '+' && sign != '-') return std::nullopt;
        ++at;
        int offsetHours = 0, offsetMinutes = 0;
        if (!readDigits(text, at, 2, offsetHours)) return std::nullopt;
        // Minutes are optional, and so is the colon before them: "+01:00", "+0100" and "+01" all
        // read. Anything left after the hour must be two more digits.
        if (at < text.size()) {
            expect(':');
            if (!readDigits(text, at, 2, offsetMinutes)) return std::nullopt;
        }
        // Offsets are accepted only up to 23:59 in either direction.
        if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
        offset = hours(offsetHours) + minutes(offsetMinutes);
        if (sign == '-') offset = -offset;
    }
    if (at != text.size()) return std::nullopt;
    // The offset is subtracted to reach UTC: "09:15+01:00" becomes 08:15 UTC.
    const sys_seconds utc = sys_days(date) + hours(hour) + minutes(minute) + seconds(second) - offset;
    fits(utc.time_since_epoch());
    return time_point_cast<Date::duration>(utc) + duration_cast<Date::duration>(fraction);
}

void addInsightCommands(Cli& cli) {
    // The string is shared so it outlives this function. The option writes into it, and the
    // lambda's copy of the pointer keeps it alive. The lambdas capture `cli` by reference, so it
    // must outlive the registered commands.
    auto file = std::make_shared<std::string>();
    CLI::App* manifest = cli.addCommand("manifest", "The backups recorded in the destination's backup manifest",
                                        [&cli, file] { return manifestCommand(cli, *file); });
    manifest->add_option("--file", *file, "Read this manifest file instead of the helper's export or the machine directory");

    cli.addCommand("permission", "Whether Kestrix holds Full Disk Access, and whether the manifest helper is installed",
                   [&cli] { return permissionCommand(cli); });

    // health and overview each get their own Selection, so options parsed for one never show up in
    // the other.
    auto healthSelection = std::make_shared<Selection>();
    CLI::App* health = cli.addCommand("health", "The health of a backup destination: failed attempts, gaps, age, capacity",
                                      [&cli, healthSelection] { return healthCommand(cli, *healthSelection); });
    health->add_option("--destination", healthSelection->destination, "The destination's ID (default: the first)");
    health->add_option("--now", healthSelection->now, "Judge as of this ISO 8601 date and time (default: now)");
    health->add_flag("--exit-status", healthSelection->exitStatus,
                     "Exit with 0 when healthy, 1 on a warning, 2 when critical (3: could not judge)");

    // overview registers no --exit-status, so its Selection's flag stays false.
    auto overviewSelection = std::make_shared<Selection>();
    CLI::App* overview = cli.addCommand("overview", "A dashboard of the selected destination",
                                        [&cli, overviewSelection] { return overviewCommand(cli, *overviewSelection); });
    overview->add_option("--destination", overviewSelection->destination, "The destination's ID (default: the first)");
    overview->add_option("--now", overviewSelection->now, "Show ages as of this ISO 8601 date and time (default: now)");
}

}  // namespace kestrix::cli
