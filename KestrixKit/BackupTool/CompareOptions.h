// What a comparison of two backups asks the tool to look at: which file properties, how deep, and
// which path components to ignore; how that becomes command-line arguments and a cache key.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

struct CompareOptions {
    // The tool's property letters, in declaration order.
    enum class Property { extendedAttributes, creationTime, dataFork, acls, flags, gid, mode, size, modificationTime, uid };
    static constexpr std::array<Property, 10> allProperties{
        Property::extendedAttributes, Property::creationTime, Property::dataFork, Property::acls, Property::flags,
        Property::gid,  Property::mode, Property::size, Property::modificationTime, Property::uid};

    // "@", "c", "d", "e", "f", "g", "m", "s", "t", "u".
    static char letter(Property property);
    // Any text other than one of the ten letters gives none.
    static std::optional<Property> property(std::string_view letter);

    std::set<Property> properties;
    std::optional<int> depth;  // none: no limit
    std::vector<std::string> ignoredComponents;

    // size, modificationTime ("st").
    static CompareOptions fast(std::optional<int> depth = std::nullopt);
    // extendedAttributes, gid, mode, size, modificationTime, uid ("@gmstu").
    static CompareOptions tmutilDefault(std::optional<int> depth = std::nullopt);
    // All ten.
    static CompareOptions thorough(std::optional<int> depth = std::nullopt);
    // The compare screen's switches: fast, plus extended attributes and ownership when asked; no
    // depth when unlimited.
    static CompareOptions fromFlags(int depth, bool unlimitedDepth, bool compareExtendedAttributes);

    // "-X", then "-" and the sorted letters (when any), "-D" and the depth (when limited), and
    // "-I" and each ignored component in order.
    std::vector<std::string> arguments() const;
    // "p<letters>|d<depth or all>|i<ignored components sorted, joined with ','>".
    std::string cacheKey() const;

    friend bool operator==(const CompareOptions&, const CompareOptions&) = default;
};

}  // namespace kestrix

template <>
struct std::hash<kestrix::CompareOptions> {
    std::size_t operator()(const kestrix::CompareOptions& options) const noexcept;
};
