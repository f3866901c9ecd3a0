// The failures of a backup-tool run, with the sentences the screens show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KestrixKit/Error.h"

namespace kestrix {

class TMUtilError : public Error {
public:
    enum class Case { commandFailed, requiresFullDiskAccess, malformedOutput, launchFailed, timedOut };

    static TMUtilError commandFailed(std::int32_t exitCode, std::string stderrText, std::vector<std::string> arguments);
    static TMUtilError requiresFullDiskAccess(std::vector<std::string> arguments);
    static TMUtilError malformedOutput(std::string underlying, std::vector<std::string> arguments);
    static TMUtilError launchFailed(std::string description);
    // A quick command that had not ended within `seconds`: "tmutil did not answer within {seconds}
    // seconds." The tool was stopped.
    static TMUtilError timedOut(std::int64_t seconds, std::vector<std::string> arguments);

    Case kind() const { return case_; }
    // commandFailed only.
    std::int32_t exitCode() const { return exitCode_; }
    // commandFailed: the standard error text as received (untrimmed). malformedOutput: the
    // decoder's description. launchFailed: the platform's description.
    const std::string& detail() const { return detail_; }
    // The failed run's arguments, without the executable (empty for launchFailed).
    const std::vector<std::string>& arguments() const { return arguments_; }

    const std::string& errorDescription() const { return description_; }

private:
    TMUtilError(Case c, std::string description, std::int32_t exitCode, std::string detail,
                std::vector<std::string> arguments);

    Case case_;
    std::string description_;
    std::int32_t exitCode_ = 0;
    std::string detail_;
    std::vector<std::string> arguments_;
};

}  // namespace kestrix
