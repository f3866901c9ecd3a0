// Matching text with ASCII letters compared regardless of case, as the tools' fixed words ("YES",
// "Full Disk Access") are matched; every other byte must be equal.
#pragma once

#include <algorithm>
#include <string_view>

namespace kestrix {

inline bool sameIgnoringCase(char a, char b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
}

inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameIgnoringCase);
}

inline bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), sameIgnoringCase) !=
           haystack.end();
}

}  // namespace kestrix
