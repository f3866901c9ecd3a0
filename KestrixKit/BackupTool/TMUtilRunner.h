// Runs the backup tool as a child process and hands back its exit status and output.
//
// A runner holds no lock while a child runs, so several runs of one runner may overlap; runners
// share nothing. Every call takes an optional stop token: a stopped run sends the child SIGTERM,
// then SIGKILL after the grace period, and throws Cancelled to the caller at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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

    TMUtilRunner();
    // `path` is used as given (no system root applied): tests and benchmarks run other programs.
    explicit TMUtilRunner(std::string path) : executable_(std::move(path)) {}

    const std::string& executable() const { return executable_; }

    // Runs the tool; never judges the exit status. Throws TMUtilError(launchFailed) or Cancelled.
    TMUtilResult runRaw(const Arguments& arguments, std::chrono::milliseconds killAfter,
                        const OnBytes& onBytes = {}, StopToken stop = {}) const;

    // Runs the tool and requires exit status 0: otherwise requiresFullDiskAccess when standard
    // error mentions "Full Disk Access" (any letter case), else commandFailed.
    TMUtilResult run(const Arguments& arguments, const OnBytes& onBytes = {}, StopToken stop = {}) const;
    // The error run() throws for a run that ended with a non-zero status.
    static TMUtilError failureOf(const TMUtilResult& result, const Arguments& arguments);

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
    std::string executable_;
};

// The lines of `listbackups -m` output: split at line feeds, trimmed of spaces and tabs; only
// absolute paths are kept.
std::vector<std::string> parseBackupList(std::string_view text);

}  // namespace kestrix
