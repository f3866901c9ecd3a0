/*
 * Launches the tool through ChildProcess and maps the ways a run can end onto TMUtilError kinds.
 * runRaw only translates launch failures and deadline timeouts, and any other exception, Cancelled
 * included, passes through it untouched. judged rejects a non-zero exit, and run and runQuick
 * chain the two, differing only in whether the quick deadline applies and whether bytes are
 * reported. The command helpers build fixed argument lists, go through runQuick, then read the
 * output as a property list, a list of backup roots or a status.
 */
#include "KestrixKit/BackupTool/TMUtilRunner.h"

#include "KestrixKit/BackupTool/BackupStatus.h"
#include "KestrixKit/Platform/ChildProcess.h"
#include "KestrixKit/Platform/SystemRoot.h"
#include "KestrixKit/PropertyList/PropertyList.h"
#include "KestrixKit/Text/IgnoringCase.h"
#include "KestrixKit/Text/TextTrim.h"

namespace kestrix {

// The default runner targets the fixed tool path resolved under the system root, and the quick
// deadline keeps its member default.
TMUtilRunner::TMUtilRunner() : executable_(SystemRoot::path(executablePath)) {}

TMUtilResult TMUtilRunner::runRaw(const Arguments& arguments, std::chrono::milliseconds killAfter,
                                  const OnBytes& onBytes, StopToken stop,
                                  std::optional<std::chrono::milliseconds> deadline) const {
    try {
        ChildProcessResult r = ChildProcess::run(executable_, arguments, killAfter, onBytes, std::move(stop), deadline);
        return TMUtilResult{r.exitCode, std::move(r.out), std::move(r.err)};
    } catch (const LaunchError& e) {
        throw TMUtilError::launchFailed(e.what());
    } catch (const ChildTimedOut&) {
        // A timeout is reported in whole seconds rounded up: a 1500 ms deadline reads 2 and 60000
        // ms reads 60. Without a deadline the count would be 0.
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(deadline.value_or(std::chrono::milliseconds(0)));
        throw TMUtilError::timedOut(seconds.count(), arguments);
    }
}

// This is the long-running form: bytes reach onBytes and no deadline is passed, so only the
// child's own exit or the stop token ends it.
TMUtilResult TMUtilRunner::run(const Arguments& arguments, const OnBytes& onBytes, StopToken stop) const {
    return judged(runRaw(arguments, defaultKillAfter, onBytes, std::move(stop)), arguments);
}

// There is no byte callback here; the runner's quick deadline bounds the run before the exit
// status is judged.
TMUtilResult TMUtilRunner::runQuick(const Arguments& arguments, StopToken stop) const {
    return judged(runRaw(arguments, defaultKillAfter, {}, std::move(stop), quickDeadline_), arguments);
}

TMUtilResult TMUtilRunner::judged(TMUtilResult result, const Arguments& arguments) const {
    // Exit status 0 is the only success, and the result is then returned as it came.
    if (result.exitCode == 0) return result;
    throw failureOf(result, arguments);
}

TMUtilError TMUtilRunner::failureOf(const TMUtilResult& result, const Arguments& arguments) {
    std::string err = result.standardErrorText();
    // The case-insensitive match on standard error wins over the exit code, so any failing command
    // that mentions Full Disk Access reports that instead of commandFailed.
    if (containsIgnoringCase(err, "Full Disk Access")) return TMUtilError::requiresFullDiskAccess(arguments);
    return TMUtilError::commandFailed(result.exitCode, std::move(err), arguments);
}

PropertyList::Value TMUtilRunner::runPropertyList(const Arguments& arguments, StopToken stop) const {
    // This goes through runQuick, so the quick deadline and the exit-status check both apply
    // before parsing; only a parse error is rewrapped as malformedOutput.
    TMUtilResult result = runQuick(arguments, std::move(stop));
    try {
        return PropertyList::read(result.standardOutput);
    } catch (const PropertyList::PropertyListError& e) {
        throw TMUtilError::malformedOutput(e.what(), arguments);
    }
}

// The result is discarded: success is simply that the exit-status check threw nothing.
void TMUtilRunner::startBackup(StopToken stop) const { runQuick({"startbackup"}, std::move(stop)); }
void TMUtilRunner::stopBackup(StopToken stop) const { runQuick({"stopbackup"}, std::move(stop)); }

std::vector<std::string> parseBackupList(std::string_view text) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    // Using <= lets a last line with no trailing line feed be read. When the text ends in a line
    // feed, the extra pass sees an empty line and skips it, and empty input gives one empty pass
    // and no paths.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        // "  /Volumes/B/one\t" trims to "/Volumes/B/one" and is kept, while a "Usage: ..." line is
        // dropped.
        const std::string_view line = trimmedHorizontally(text.substr(start, end - start));
        // Only an absolute path is a backup root: a usage or notice line is not.
        if (!line.empty() && line.front() == '/') paths.emplace_back(line);
        // After the last line, end equals the text size, so start moves past it and the loop
        // stops.
        start = end + 1;
    }
    return paths;
}

std::vector<std::string> TMUtilRunner::backupPaths(StopToken stop) const {
    return parseBackupList(runQuick({"listbackups", "-m"}, std::move(stop)).standardOutputText());
}

BackupStatus TMUtilRunner::status(StopToken stop) const {
    TMUtilResult result = runQuick({"status"}, std::move(stop));
    // Output that BackupStatus::parse cannot read falls back to idle rather than raising.
    if (auto parsed = BackupStatus::parse(result.standardOutputText())) return *parsed;
    return BackupStatus::idle();
}

}  // namespace kestrix
