// Read-only access to the operating system's preferences domains, such as
// "com.apple.TimeMachine": the file <root>/Library/Preferences/<domain>.plist, binary or XML.
#pragma once

#include <optional>
#include <string>

#include "KestrixKit/PropertyList/Value.h"

namespace kestrix {

class PreferencesStore {
public:
    // The folder under the system root where the domains' files live.
    PreferencesStore();
    explicit PreferencesStore(std::string folder) : folder_(std::move(folder)) {}

    std::string fileFor(const std::string& domain) const;

    // The domain's top-level dictionary; none when the file is missing, unreadable or its root is
    // not a dictionary. A domain name that could leave the folder is refused.
    std::optional<PropertyList::Dictionary> read(const std::string& domain) const;

private:
    std::string folder_;
};

}  // namespace kestrix
