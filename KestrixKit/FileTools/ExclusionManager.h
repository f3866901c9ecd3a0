// Tells whether the backup service backs items up and why excluded ones are excluded; adds and
// removes the user's own exclusion of an item.
//
// The state comes from the backup tool's "isexcluded", asked once for the whole list; the reason
// from the settings' skip paths and the item's own exclusion attribute. "addexclusion" and
// "removeexclusion" set and clear that attribute; an item's contents are never touched.
//
// The tool prints a path in resolved form, not always as asked: without a trailing slash, data-
// volume items under "/System/Volumes/Data", symbolic links resolved. A line that matches no asked
// path exactly is therefore matched by canonical form as well: the asked path with links resolved
// (when it exists) and trailing slashes removed against the printed path with a leading
// "/System/Volumes/Data" and trailing slashes removed. Exact matches win.
//
// Operations on a manager run one at a time.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "KestrixKit/FileTools/ExclusionStatus.h"
#include "KestrixKit/Platform/StopToken.h"

namespace kestrix {

class ExclusionManager {
public:
    static constexpr std::string_view excludeAttribute = "com.apple.metadata:com_apple_backup_excludeItem";

    explicit ExclusionManager(TMUtilRunner tool) : runner_(std::move(tool)) {}

    // One status per path, in order, from a single tool run (none for no paths). Never fails:
    // when the tool cannot answer (or the run is stopped) every path is unknown. `skipPaths` are
    // the settings' system paths; they are compared as they lie under the system root.
    std::vector<ExclusionStatus> status(const std::vector<std::string>& paths, const std::vector<std::string>& skipPaths,
                                        StopToken stop = {}) const;
    // status(), for a caller that must tell a failure from an answer: a tool that cannot be run,
    // or that ends with an error without answering for any path, throws its TMUtilError, and a
    // stop throws Cancelled.
    std::vector<ExclusionStatus> checkedStatus(const std::vector<std::string>& paths,
                                               const std::vector<std::string>& skipPaths, StopToken stop = {}) const;

    // The tool's answer for the paths: printed path → state, a later line for a path winning.
    // Empty when the tool could not be run or the run was stopped.
    std::map<std::string, ExclusionState> effectiveStates(const std::vector<std::string>& paths,
                                                          StopToken stop = {}) const;

    // Run "addexclusion" / "removeexclusion" for the path; the runner's failure is passed on.
    void exclude(const std::string& path, StopToken stop = {}) const;
    void include(const std::string& path, StopToken stop = {}) const;

    // True exactly when the item itself (a final link not followed) carries excludeAttribute.
    static bool hasOwnMarker(const std::string& path);

    // The lines of "isexcluded" output as (printed path, state), in output order.
    static std::vector<std::pair<std::string, ExclusionState>> parseOutput(std::string_view text);

private:
    using Lines = std::vector<std::pair<std::string, ExclusionState>>;
    // The tool's lines for the paths; throws as checkedStatus() does.
    Lines askTool(const std::vector<std::string>& paths, StopToken stop) const;
    // The tool's lines for the paths; none when it could not be run or was stopped.
    Lines askToolOrNothing(const std::vector<std::string>& paths, StopToken stop) const;
    // status() or checkedStatus(), as `checked` says.
    std::vector<ExclusionStatus> statusOf(const std::vector<std::string>& paths, const std::vector<std::string>& skipPaths,
                                          StopToken stop, bool checked) const;

    const TMUtilRunner runner_;
    mutable std::mutex mutex_;
};

}  // namespace kestrix
