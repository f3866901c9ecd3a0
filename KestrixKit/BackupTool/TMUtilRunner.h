// Runs the backup tool as a child process and hands back its exit status and output.
//
// A runner holds no lock while a child runs, so several runs of one runner may overlap; runners
// share nothing. Every call takes an optional stop token: a stopped run sends the child SIGTERM,
// then SIGKILL after the grace period, and throws Cancelled to the caller at once.
//
// The quick commands (status, listing, machine directory, starting and stopping a backup,
// exclusions) must answer within the runner's quick deadline: a tool that hangs is stopped the
// same way and the run fails with TMUtilError(timedOut), so nobody waits for it forever. A
// comparison is long work and has no deadline; it ends only by itself or by its stop token.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KestrixKit/BackupTool/TMUtilError.h"
#include "KestrixKit/BackupTool/TMUtilResult.h"
#include "KestrixKit/Platform/StopToken.h"
#include "KestrixKit/PropertyList/Value.h"

namespace kestrix {

struct BackupStatus;

class TMUtilRunner {
public:
    using Arguments = std::vector<std::string>;
    using OnBytes = std::function<void(std::int64_t)>;

    // The tool's fixed location; the runner resolves it under the system root.
    static constexpr const char* executablePath = "/usr/bin/tmutil";
    static constexpr std::chrono::seconds defaultKillAfter{5};
    // Far beyond what a quick command takes, even against a slow network destination.
    static constexpr std::chrono::seconds defaultQuickDeadline{60};

    TMUtilRunner();
    // `path` is used as given (no system root applied): tests and benchmarks run other programs.
    explicit TMUtilRunner(std::string path, std::chrono::milliseconds quickDeadline = defaultQuickDeadline)
        : executable_(std::move(path)), quickDeadline_(quickDeadline) {}

    const std::string& executable() const { return executable_; }
    std::chrono::milliseconds quickDeadline() const { return quickDeadline_; }

    // Runs the tool; never judges the exit status. Throws TMUtilError(launchFailed) or Cancelled,
    // and TMUtilError(timedOut) when a `deadline` is given and passes first.
    TMUtilResult runRaw(const Arguments& arguments, std::chrono::milliseconds killAfter,
                        const OnBytes& onBytes = {}, StopToken stop = {},
                        std::optional<std::chrono::milliseconds> deadline = std::nullopt) const;

    // Runs the tool and requires exit status 0: otherwise requiresFullDiskAccess when standard
    // error mentions "Full Disk Access" (any letter case), else commandFailed. No deadline.
    TMUtilResult run(const Arguments& arguments, const OnBytes& onBytes = {}, StopToken stop = {}) const;
    // The error run() throws for a run that ended with a non-zero status.
    static TMUtilError failureOf(const TMUtilResult& result, const Arguments& arguments);
    // run() for a quick command: within the quick deadline, or TMUtilError(timedOut).
    TMUtilResult runQuick(const Arguments& arguments, StopToken stop = {}) const;

    // run(), then the standard output read as a property list of any format.
    PropertyList::Value runPropertyList(const Arguments& arguments, StopToken stop = {}) const;

    // run(), then the output decoded into T through `static T T::decode(const PropertyList::Value&)`,
    // which throws kestrix::Error with the decoder's description on a mismatch.
    template <typename T>
    T runDecoding(const Arguments& arguments, StopToken stop = {}) const {
        PropertyList::Value value = runPropertyList(arguments, stop);
        try {
            return T::decode(value);
        } catch (const Cancelled&) {
            throw;
        } catch (const Error& e) {
            throw TMUtilError::malformedOutput(e.what(), arguments);
        }
    }

    void startBackup(StopToken stop = {}) const;
    void stopBackup(StopToken stop = {}) const;

    // Backup roots as the tool lists them, in its order.
    std::vector<std::string> backupPaths(StopToken stop = {}) const;

    // The live status; unreadable output is BackupStatus::idle(), not an error.
    BackupStatus status(StopToken stop = {}) const;

private:
    TMUtilResult judged(TMUtilResult result, const Arguments& arguments) const;

    std::string executable_;
    std::chrono::milliseconds quickDeadline_ = defaultQuickDeadline;
};

// The lines of `listbackups -m` output: split at line feeds, trimmed of spaces and tabs; only
// absolute paths are kept.
std::vector<std::string> parseBackupList(std::string_view text);

}  // namespace kestrix
