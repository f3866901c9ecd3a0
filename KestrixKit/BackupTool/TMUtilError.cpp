/*
 * Builds the backup tool's error values through one factory per failure case. Each factory writes
 * the sentence shown to the user and passes it, with the case, exit code, detail and arguments, to
 * the private constructor, which also hands it to the Error base. Only commandFailed sets a
 * non-zero exit code.
 */
#include "KestrixKit/BackupTool/TMUtilError.h"

#include "KestrixKit/Text/TextTrim.h"

namespace kestrix {

// The base is initialised before any member, so it receives description before description_ moves
// from it.
TMUtilError::TMUtilError(Case c, std::string description, std::int32_t exitCode, std::string detail,
                         std::vector<std::string> arguments)
    : Error(description),
      case_(c),
      description_(std::move(description)),
      exitCode_(exitCode),
      detail_(std::move(detail)),
      arguments_(std::move(arguments)) {}

// text is built before stderrText is moved into detail, which keeps the untrimmed text. Exit code
// 3 with stderr "\n" gives "tmutil failed with exit code 3.".
TMUtilError TMUtilError::commandFailed(std::int32_t exitCode, std::string stderrText,
                                       std::vector<std::string> arguments) {
    std::string text(trimmedWhitespaceAndNewlines(stderrText));
    if (text.empty()) text = "tmutil failed with exit code " + std::to_string(exitCode) + ".";
    return TMUtilError(Case::commandFailed, std::move(text), exitCode, std::move(stderrText), std::move(arguments));
}

// The exit code and detail stay at 0 and empty.
TMUtilError TMUtilError::requiresFullDiskAccess(std::vector<std::string> arguments) {
    return TMUtilError(Case::requiresFullDiskAccess, "This requires Full Disk Access.", 0, {}, std::move(arguments));
}

// The description is composed before underlying is moved into detail.
TMUtilError TMUtilError::malformedOutput(std::string underlying, std::vector<std::string> arguments) {
    std::string text = "Could not read tmutil output: " + underlying;
    return TMUtilError(Case::malformedOutput, std::move(text), 0, std::move(underlying), std::move(arguments));
}

// There are no arguments because the tool never started.
TMUtilError TMUtilError::launchFailed(std::string description) {
    std::string text = "Could not run tmutil: " + description;
    return TMUtilError(Case::launchFailed, std::move(text), 0, std::move(description), {});
}

// Singular only for exactly 1: 1 gives "…within 1 second.", and 5 gives "…within 5 seconds.".
TMUtilError TMUtilError::timedOut(std::int64_t seconds, std::vector<std::string> arguments) {
    std::string text = "tmutil did not answer within " + std::to_string(seconds) + (seconds == 1 ? " second." : " seconds.");
    return TMUtilError(Case::timedOut, std::move(text), 0, {}, std::move(arguments));
}

}  // namespace kestrix
