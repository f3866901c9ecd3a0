// What backups leave out: the locations the system never backs up, the preferences' skip paths,
// and items marked with the exclusion attribute (together with everything inside them).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrix::sim {

inline constexpr std::string_view kExcludeAttribute = "com.apple.metadata:com_apple_backup_excludeItem";

class ExclusionRules {
public:
    explicit ExclusionRules(std::vector<std::string> skipPaths);

    // The system path is, or lies inside, a default exclusion or a skip path.
    bool excludedByPath(std::string_view systemPath) const;

    // The whole judgement for an existing item: path rules, its own attribute, an excluded
    // ancestor. Paths are system paths.
    bool isExcluded(const std::string& systemPath) const;

    // The attribute's value as the backup service writes it (a property list naming itself).
    static std::string markerValue();

    // path equals prefix or lies inside it.
    static bool within(std::string_view path, std::string_view prefix);

private:
    std::vector<std::string> paths_;
};

}  // namespace kestrix::sim
