/*
 * Resolves a preferences domain to a plist file in one folder and returns that file's root
 * dictionary. Any property list error counts as no result.
 */
#include "KestrixKit/Platform/PreferencesStore.h"

#include "KestrixKit/Platform/SystemRoot.h"
#include "KestrixKit/PropertyList/PropertyList.h"

namespace kestrix {

PreferencesStore::PreferencesStore() : folder_(SystemRoot::path("/Library/Preferences")) {}

std::string PreferencesStore::fileFor(const std::string& domain) const {
    return folder_ + "/" + domain + ".plist";
}

std::optional<PropertyList::Dictionary> PreferencesStore::read(const std::string& domain) const {
    // Refuses an empty name, any slash and a leading dot, so that "../x" or "a/b" cannot reach
    // outside the folder.
    if (domain.empty() || domain.find('/') != std::string::npos || domain.front() == '.') return std::nullopt;
    try {
        PropertyList::Value root = PropertyList::readFile(fileFor(domain));
        if (auto* dict = root.asDictionary()) return std::move(*dict);
    } catch (const PropertyList::PropertyListError&) {
    }
    return std::nullopt;
}

}  // namespace kestrix
