// The runner's compare operations: the command line from the options, the output decoded.
#include "KestrixKit/BackupTool/CompareOptions.h"
#include "KestrixKit/BackupTool/TMUtilCompare.h"
#include "KestrixKit/BackupTool/TMUtilRunner.h"

namespace kestrix {

// Builds "compare", then the option arguments in their order, then the two paths. It runs them
// with run(), so no deadline applies and bytes reach onBytes; decoding is given both paths and the
// comparison ID.
TMUtilCompare::Result TMUtilRunner::compare(const std::string& from, const std::string& to,
                                            const CompareOptions& options, const std::string& comparisonID,
                                            const OnBytes& onBytes, std::stop_token stop) const {
    Arguments args{"compare"};
    for (auto& a : options.arguments()) args.push_back(std::move(a));
    args.push_back(from);
    args.push_back(to);
    TMUtilResult result = run(args, onBytes, std::move(stop));
    return TMUtilCompare::decode(result.standardOutput, {from, to}, comparisonID);
}

TMUtilCompare::Result TMUtilRunner::compare(const std::string& from, const std::string& to, std::optional<int> depth,
                                            const std::string& comparisonID, std::stop_token stop) const {
    // Shorthand that uses CompareOptions::fast(depth) and no byte callback.
    return compare(from, to, CompareOptions::fast(depth), comparisonID, {}, std::move(stop));
}

TMUtilCompare::Result TMUtilRunner::compareWithSource(const std::string& backupPath, std::optional<int> depth,
                                                      const std::string& comparisonID, std::stop_token stop) const {
    // Only the backup path is passed. With depth 4 the line reads compare -X -D 4 path; without a
    // depth the -D pair is left out.
    Arguments args{"compare", "-X"};
    if (depth) {
        args.push_back("-D");
        args.push_back(std::to_string(*depth));
    }
    args.push_back(backupPath);
    TMUtilResult result = run(args, {}, std::move(stop));
    // Decoding here is given the single backup path.
    return TMUtilCompare::decode(result.standardOutput, {backupPath}, comparisonID);
}

}  // namespace kestrix
