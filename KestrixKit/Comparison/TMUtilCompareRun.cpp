// Running the tool's compare: the command line from the options, the output decoded.
#include "KestrixKit/Comparison/TMUtilCompare.h"

namespace kestrix::TMUtilCompare {

Result compare(const TMUtilRunner& runner, const std::string& from, const std::string& to,
               const CompareOptions& options, const std::string& comparisonID, const TMUtilRunner::OnBytes& onBytes,
               StopToken stop) {
    // The subcommand comes first, the options' flags next and the two roots last; from and to are
    // also the roots handed to decode.
    TMUtilRunner::Arguments args{"compare"};
    for (auto& a : options.arguments()) args.push_back(std::move(a));
    args.push_back(from);
    args.push_back(to);
    // The raw output goes as soon as it is decoded: the records hold all that is needed.
    return decode(runner.run(args, onBytes, std::move(stop)).standardOutput, {from, to}, comparisonID);
}

Result compare(const TMUtilRunner& runner, const std::string& from, const std::string& to, std::optional<int> depth,
               const std::string& comparisonID, StopToken stop) {
    // Delegates with CompareOptions::fast(depth) and an empty observer, so no output bytes are
    // reported while the tool runs.
    return compare(runner, from, to, CompareOptions::fast(depth), comparisonID, {}, std::move(stop));
}

Result compareWithSource(const TMUtilRunner& runner, const std::string& backupPath, std::optional<int> depth,
                         const std::string& comparisonID, StopToken stop) {
    // Here the flags are built by hand rather than from CompareOptions: -D and its value are added
    // only when a depth is given.
    TMUtilRunner::Arguments args{"compare", "-X"};
    if (depth) {
        args.push_back("-D");
        // For example, depth 3 gives "compare -X -D 3 <backupPath>".
        args.push_back(std::to_string(*depth));
    }
    args.push_back(backupPath);
    // Only backupPath is a root for decode, so any item path outside it is kept whole.
    return decode(runner.run(args, {}, std::move(stop)).standardOutput, {backupPath}, comparisonID);
}

Result compareWithSource(const TMUtilRunner& runner, const std::string& backupPath, const CompareOptions& options,
                         const std::string& comparisonID, const TMUtilRunner::OnBytes& onBytes, StopToken stop) {
    TMUtilRunner::Arguments args{"compare"};
    for (auto& a : options.arguments()) args.push_back(std::move(a));
    args.push_back(backupPath);
    // As in compare, the single path follows the options' flags.
    return decode(runner.run(args, onBytes, std::move(stop)).standardOutput, {backupPath}, comparisonID);
}

}  // namespace kestrix::TMUtilCompare
