/*
 * Builds the property, depth and ignore choices for comparing two backups, turning them into the
 * tool's command-line arguments, a text cache key and a hash. The presets and fromFlags all go
 * through withProperties, so each starts with an empty ignore list. Property letters come from one
 * table indexed by the enum, and property() searches that same table, so the two stay in step. The
 * cache key sorts the ignored components, but the hash and operator== both take them in stored
 * order.
 */
#include "KestrixKit/BackupTool/CompareOptions.h"

#include <algorithm>

namespace kestrix {

namespace {

using P = CompareOptions::Property;

// Shared by every preset, so ignoredComponents is always left empty here for the caller to fill.
CompareOptions withProperties(std::set<P> properties, std::optional<int> depth) {
    CompareOptions o;
    o.properties = std::move(properties);
    o.depth = depth;
    return o;
}

// Sorting makes the letter run independent of set order; for {size, modificationTime} this gives
// "st", and for tmutilDefault it gives "@gmstu".
std::string sortedLetters(const std::set<P>& properties) {
    std::string letters;
    for (P p : properties) letters.push_back(CompareOptions::letter(p));
    std::sort(letters.begin(), letters.end());
    return letters;
}

}  // namespace

// Indexes by the enum's underlying value, so the table's order must match the enum's declaration
// order: extendedAttributes is 0 and maps to '@', uid is 9 and maps to 'u'.
char CompareOptions::letter(Property property) {
    static constexpr char letters[] = "@cdefgmstu";
    return letters[static_cast<std::size_t>(property)];
}

// A linear search through the ten letters; "s" gives size, while "" or "st" fails the length check
// before any lookup.
std::optional<CompareOptions::Property> CompareOptions::property(std::string_view text) {
    if (text.size() != 1) return std::nullopt;
    for (Property p : allProperties) {
        if (letter(p) == text[0]) return p;
    }
    return std::nullopt;
}

CompareOptions CompareOptions::fast(std::optional<int> depth) {
    return withProperties({P::size, P::modificationTime}, depth);
}

CompareOptions CompareOptions::tmutilDefault(std::optional<int> depth) {
    return withProperties({P::extendedAttributes, P::gid, P::mode, P::size, P::modificationTime, P::uid}, depth);
}

CompareOptions CompareOptions::thorough(std::optional<int> depth) {
    return withProperties(std::set<P>(allProperties.begin(), allProperties.end()), depth);
}

// depth is ignored when unlimitedDepth is set; for example, (5, true, false) gives "st" with no
// depth limit.
CompareOptions CompareOptions::fromFlags(int depth, bool unlimitedDepth, bool compareExtendedAttributes) {
    std::set<P> properties{P::size, P::modificationTime};
    if (compareExtendedAttributes) properties.insert({P::extendedAttributes, P::gid, P::mode, P::uid});
    return withProperties(std::move(properties), unlimitedDepth ? std::nullopt : std::optional<int>(depth));
}

// For example, fast(2) with no ignores gives {"-X", "-st", "-D", "2"}. When no properties are set,
// the letter argument is left out entirely rather than passed as a bare "-".
std::vector<std::string> CompareOptions::arguments() const {
    std::vector<std::string> args{"-X"};
    if (!properties.empty()) args.push_back("-" + sortedLetters(properties));
    if (depth) {
        args.push_back("-D");
        args.push_back(std::to_string(*depth));
    }
    for (const auto& component : ignoredComponents) {
        args.push_back("-I");
        args.push_back(component);
    }
    return args;
}

// Sorting a copy makes ignore order irrelevant to the key: fast(3) with ignores {"b","a"} gives
// "pst|d3|ia,b", and fast() with none gives "pst|dall|i".
std::string CompareOptions::cacheKey() const {
    std::vector<std::string> ignored = ignoredComponents;
    std::sort(ignored.begin(), ignored.end());
    std::string key = "p" + sortedLetters(properties) + "|d" + (depth ? std::to_string(*depth) : "all") + "|i";
    for (std::size_t i = 0; i < ignored.size(); ++i) {
        if (i) key.push_back(',');
        key += ignored[i];
    }
    return key;
}

}  // namespace kestrix

// Mixes the same fields that operator== compares, in their stored order, so equal options hash
// equally. The counts and the depth-presence flag separate cases whose element hashes alone would
// run together.
std::size_t std::hash<kestrix::CompareOptions>::operator()(const kestrix::CompareOptions& o) const noexcept {
    std::size_t seed = 0;
    auto mix = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    for (auto p : o.properties) mix(static_cast<std::size_t>(p));
    mix(o.properties.size());
    mix(o.depth ? std::hash<int>{}(*o.depth) : 0x5eed);
    mix(o.depth.has_value());
    for (const auto& c : o.ignoredComponents) mix(std::hash<std::string>{}(c));
    mix(o.ignoredComponents.size());
    return seed;
}
