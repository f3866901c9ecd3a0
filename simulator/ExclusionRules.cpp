/*
 * Decides whether a system path is left out of backups. The path is first matched as a prefix
 * against the default exclusions together with the skip paths. After that, the exclusion attribute
 * is looked for on the item and on each of its ancestors.
 */
#include "simulator/ExclusionRules.h"

#include "KestrixKit/Platform/ExtendedAttributes.h"
#include "KestrixKit/PropertyList/PropertyList.h"
#include "simulator/Files.h"
#include "simulator/World.h"

namespace kestrix::sim {

ExclusionRules::ExclusionRules(std::vector<std::string> skipPaths) : paths_(World::defaultExclusions()) {
    for (auto& p : skipPaths) {
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        if (!p.empty()) paths_.push_back(std::move(p));
    }
}

bool ExclusionRules::within(std::string_view path, std::string_view prefix) {
    // "/" contains every absolute path.
    if (prefix == "/") return !path.empty() && path.front() == '/';
    if (path.size() < prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
    // The boundary check makes "/Users/a" lie within "/Users" but not "/Usersx".
    return path.size() == prefix.size() || path[prefix.size()] == '/';
}

bool ExclusionRules::excludedByPath(std::string_view systemPath) const {
    for (const auto& p : paths_) {
        if (within(systemPath, p)) return true;
    }
    return false;
}

bool ExclusionRules::isExcluded(const std::string& systemPath) const {
    if (excludedByPath(systemPath)) return true;
    std::string path = systemPath;
    // The loop stops before reaching "/", so the root's own attribute is never read.
    while (!path.empty() && path != "/") {
        if (ExtendedAttributes::has(World::host(path), kExcludeAttribute)) return true;
        path = Files::parent(path);
    }
    return false;
}

std::string ExclusionRules::markerValue() {
    return PropertyList::writeBinary(PropertyList::Value("com.apple.backupd"));
}

}  // namespace kestrix::sim
