/*
 * Parses the command line with CLI11 into four subcommands (create, mutate, backup, fda) and hands
 * each to a run function that does the work, prints what it did and returns the exit status.
 * Except for create, each run function first points World at the given root with World::useRoot.
 * Mutate and fda hold a WorldLock across their whole open, change and save sequence. A parse error
 * exits with 64, or with 0 when CLI11 reports success such as after help. Any exception thrown by
 * a run function is printed to stderr with the program name, and the status is 1.
 */
#include "simulator/Commands.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <CLI/CLI.hpp>

#include "simulator/BackupSession.h"
#include "simulator/Files.h"
#include "simulator/Mutator.h"
#include "simulator/Rng.h"
#include "simulator/SimError.h"
#include "simulator/TimeText.h"
#include "simulator/World.h"
#include "simulator/WorldBuilder.h"
#include "simulator/WorldFiles.h"

namespace kestrix::sim::Commands {

namespace {

// 64 is the usage-error status of sysexits; main returns it for parse errors and when no
// subcommand was selected.
constexpr int kUsageStatus = 64;

// The program the tool link points to: this very binary, wherever it was started from.
std::string selfPath(const char* argv0) {
    char buffer[PATH_MAX];
#ifdef __linux__
    // readlink does not add a terminating byte, so the string is built from the returned length; a
    // failure or empty result falls through to argv0.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) return std::string(buffer, static_cast<size_t>(n));
#endif
    // realpath resolves links and relative parts against the working folder and fails when the
    // file does not exist, leaving the plain absolute form below.
    if (argv0 && ::realpath(argv0, buffer)) return buffer;
    return Files::absolute(argv0 ? argv0 : "kestrix-sim");
}

int runCreate(const CreateOptions& options, const std::string& fda, const std::string& helper,
              const std::string& endText) {
    // Works on a copy; fda and helper can only be the two values their CLI checks allow, so
    // anything but "granted" or "installed" means false.
    CreateOptions o = options;
    o.fullDiskAccess = fda == "granted";
    o.helperInstalled = helper == "installed";
    // An empty end leaves o.end at its default; text that parseISO8601 rejects stops creation
    // before anything is built.
    if (!endText.empty()) {
        auto end = TimeText::parseISO8601(endText);
        if (!end) throw SimError("The end must be now or a date such as 2024-03-15T16:00:00Z.");
        o.end = end;
    }
    // The root is made absolute before building, so the folder printed below does not depend on
    // the working folder.
    o.root = Files::absolute(o.root);
    auto summary = WorldBuilder::create(o);
    // The world is opened afresh to report its home path, its backups folder and its listed
    // backups.
    World world = World::open();
    std::printf("Created a world in %s: %lld files in %s, %lld backups (%lld attempts without a backup), %lld changes.\n",
                o.root.c_str(), static_cast<long long>(summary.files), world.homeSystemPath().c_str(),
                static_cast<long long>(summary.backups), static_cast<long long>(summary.failedAttempts),
                static_cast<long long>(summary.mutations));
    auto listed = world.listBackups();
    // With no backups listed there is no first or last stamp to print, so the line is skipped.
    if (!listed.empty()) {
        std::printf("Backups from %s to %s in %s\n", listed.front().stamp.c_str(), listed.back().stamp.c_str(),
                    world.backupsFolder().c_str());
    }
    std::printf("Run the backup tool as %s\n", World::host("/usr/bin/tmutil").c_str());
    return 0;
}

// The Rng is seeded from the saved rngState, and its state is written back before saving, so
// successive mutate runs continue one random sequence instead of repeating the same changes.
int runMutate(const std::string& root, std::int64_t count) {
    World::useRoot(root);
    WorldLock guard;
    World world = World::open();
    WorldState& s = world.state();
    Rng rng(s.rngState);
    std::int64_t t = world.nextEventTime();
    // A count of 0 or less is passed to Mutator::round as -1; the same time t serves as both time
    // arguments and becomes the saved clock.
    auto changes = Mutator::round(world, rng, count > 0 ? count : -1, t, t);
    for (const auto& m : changes) {
        // The temporary made from from plus the arrow lives until the end of the full expression,
        // so its c_str stays valid during printf; the arrow part appears only when from is
        // non-empty.
        std::printf("%-6s %s%s%s\n", m.op.c_str(), m.from.empty() ? "" : (m.from + " → ").c_str(), m.path.c_str(),
                    m.excluded ? " (excluded from backups)" : "");
    }
    // Changes are moved into pending only after printing, because moved-from strings would print
    // empty.
    for (auto& m : changes) s.pending.push_back(std::move(m));
    s.rngState = rng.state();
    s.clock = t;
    world.save();
    return 0;
}

int runBackup(const std::string& root) {
    World::useRoot(root);
    World::open();
    // Passing 0 as the fallback means that without the environment variable the pace is 0 rather
    // than the tool's 8 seconds.
    auto outcome = BackupSession::runNow(BackupSession::paceFromEnvironment(0));
    if (outcome == BackupSession::Outcome::Busy) throw SimError("A backup is already running.");
    // The world is reopened after the backup so that listBackups includes the backup just taken,
    // whose root is printed last.
    World world = World::open();
    auto listed = world.listBackups();
    if (outcome == BackupSession::Outcome::Completed && !listed.empty()) std::printf("%s\n", listed.back().root.c_str());
    // A stopped backup returns 1; Busy was already turned into an error above.
    return outcome == BackupSession::Outcome::Completed ? 0 : 1;
}

int runAccess(const std::string& root, const std::string& setting) {
    World::useRoot(root);
    WorldLock guard;
    World world = World::open();
    // The setting is saved first, and the probe file is then written from the updated world.
    world.state().fullDiskAccess = setting == "granted";
    world.save();
    WorldFiles::writeProbeFile(world);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"kestrix-sim: a working stand-in for the backup service. Run as tmutil (a link named tmutil) it "
                 "answers the backup tool's commands for the world it lies in."};
    app.require_subcommand(1);

    CreateOptions create;
    // An empty end means the builder's default end.
    std::string fda = "granted", helper = "absent", end;
    // 0 means not given: days has no captured default, so an explicit --days 0 is told apart by
    // count below.
    std::int64_t days = 0;
    auto* createCmd = app.add_subcommand("create", "Build a new world in an empty folder.");
    // An option given twice takes its last value, so a script can override its defaults.
    createCmd->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    createCmd->add_option("ROOT", create.root, "Folder that becomes the system root")->required();
    createCmd->add_option("--backups", create.backups, "Number of backups")->capture_default_str();
    createCmd->add_option("--files", create.files, "Number of files in the home folder")->capture_default_str();
    createCmd->add_option("--days", days, "Days the backups span (default: as hourly backups take)");
    createCmd->add_option("--seed", create.seed, "Seed; the same seed builds the same world")->capture_default_str();
    createCmd->add_option("--volume", create.volume, "Name of the backed-up volume")->capture_default_str();
    createCmd->add_option("--destination", create.destination, "local or network")
        ->check(CLI::IsMember({"local", "network"}))
        ->capture_default_str();
    createCmd->add_option("--capacity", create.capacity, "Destination capacity in bytes (default 500 GB)");
    createCmd->add_option("--fda", fda, "Full Disk Access: granted or missing")
        ->check(CLI::IsMember({"granted", "missing"}))
        ->capture_default_str();
    createCmd->add_option("--helper", helper, "The manifest helper: installed or absent")
        ->check(CLI::IsMember({"installed", "absent"}))
        ->capture_default_str();
    createCmd->add_option("--user", create.user, "Name of the user")->capture_default_str();
    createCmd->add_option("--end", end,
                          "End of the simulated history: now, or an ISO 8601 date (default 2024-03-15T16:00:00Z)");

    // root is shared by mutate, backup and fda; with exactly one subcommand required, only one of
    // them fills it.
    std::string root;
    std::int64_t count = 0;
    auto* mutateCmd = app.add_subcommand("mutate", "Change the live source as a user would.");
    mutateCmd->add_option("ROOT", root, "The world")->required();
    mutateCmd->add_option("--count", count, "Number of changes");

    auto* backupCmd = app.add_subcommand("backup", "Take one backup now and wait for it.");
    backupCmd->add_option("ROOT", root, "The world")->required();

    std::string setting;
    auto* fdaCmd = app.add_subcommand("fda", "Grant or withdraw Full Disk Access.");
    fdaCmd->add_option("ROOT", root, "The world")->required();
    fdaCmd->add_option("SETTING", setting, "granted or missing")->required()->check(CLI::IsMember({"granted", "missing"}));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help or the error message and returns CLI11's code, which is 0 for
        // help.
        int code = app.exit(e);
        return code == 0 ? 0 : kUsageStatus;
    }

    try {
        // A subcommand tests true only when it was given on the command line.
        if (*createCmd) {
            // For example, --days 30 sets 30 days; --days 0 has a count of 1 and is rejected;
            // leaving it out keeps create.days at its default.
            if (days > 0) create.days = days;
            else if (createCmd->count("--days")) throw SimError("The number of days must be between 1 and 3650.");
            create.simulatorPath = selfPath(argv[0]);
            return runCreate(create, fda, helper, end);
        }
        if (*mutateCmd) return runMutate(root, count);
        if (*backupCmd) return runBackup(root);
        if (*fdaCmd) return runAccess(root, setting);
    } catch (const Error& e) {
        std::fprintf(stderr, "kestrix-sim: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrix-sim: %s\n", e.what());
        return 1;
    }
    // Reached only when none of the four subcommands was selected.
    return kUsageStatus;
}

}  // namespace kestrix::sim::Commands
