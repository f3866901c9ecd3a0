/*
 * Builds a Comparison's ID and its running-state header, and derives its totals and signed net
 * size from the five counters, with each sum saturating at the int64 limits instead of wrapping.
 * The hash folds in all fifteen fields, the same ones the defaulted equality compares, so equal
 * comparisons hash equal.
 */
#include "KestrixKit/Comparison/Comparison.h"

#include <limits>

#include "KestrixKit/Comparison/Hashing.h"
#include "KestrixKit/Insight/Fmt.h"

namespace kestrix {

namespace {

// Counters are sums of sizes the tool reported; saturate instead of wrapping on absurd input.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    // __builtin_add_overflow stores the wrapped sum and returns true on overflow. Overflow needs
    // both operands to share a sign and b cannot be zero, so b's sign picks the limit: max plus 1
    // gives max, and min plus -1 gives min.
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

}  // namespace

std::string Comparison::makeID(std::string_view fromPath, std::string_view toPath, std::string_view optionsKey) {
    std::string id;
    // The two extra bytes are the two separators, so the appends below never reallocate.
    id.reserve(fromPath.size() + toPath.size() + optionsKey.size() + 2);
    // For example, ("/A", "/B", "d3") gives "/A|/B|d3".
    id.append(fromPath).append("|").append(toPath).append("|").append(optionsKey);
    return id;
}

Comparison Comparison::make(std::string fromPath, std::string toPath, std::optional<Date> fromDate,
                            std::optional<Date> toDate, std::int64_t depth, std::string_view optionsKey,
                            Date startedAt) {
    Comparison c;
    // The ID is built from views of fromPath and toPath, so it must come before the two moves
    // below empty them.
    c.id = makeID(fromPath, toPath, optionsKey);
    c.fromPath = std::move(fromPath);
    c.toPath = std::move(toPath);
    c.fromDate = fromDate;
    c.toDate = toDate;
    c.depth = depth;
    c.startedAt = startedAt;
    return c;
}

std::int64_t Comparison::totalChanges() const {
    // This saturates at each step, so three counters near the maximum give the maximum rather than
    // a negative total.
    return saturatingAdd(saturatingAdd(addedCount, removedCount), modifiedCount);
}

std::int64_t Comparison::netBytes() const {
    // Negating the most negative value overflows, so that one case adds bytesRemoved without
    // negating it.
    if (bytesRemoved == std::numeric_limits<std::int64_t>::min()) return saturatingAdd(bytesAdded, bytesRemoved);
    return saturatingAdd(bytesAdded, -bytesRemoved);
}

std::string Comparison::netBytesFormatted(std::string_view locale) const {
    const std::int64_t net = netBytes();
    // The magnitude of the most negative value is one byte more than fits; nobody sees that byte.
    const std::int64_t magnitude =
        net == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : (net < 0 ? -net : net);
    // The minus is U+2212, not an ASCII hyphen; zero gets no sign, so Fmt::size's zero stands
    // alone.
    const char* sign = net > 0 ? "+" : net < 0 ? "\u2212" : "";
    return sign + Fmt::size(magnitude, locale);
}

// Reads the locale from the environment again on each call.
std::string Comparison::netBytesFormatted() const { return netBytesFormatted(Fmt::localeFromEnvironment()); }

}  // namespace kestrix

std::size_t std::hash<kestrix::Comparison>::operator()(const kestrix::Comparison& c) const noexcept {
    using kestrix::detail::hashInto;
    // The seed starts at zero and each hashInto mixes in one field, so the field order is part of
    // the result.
    std::size_t seed = 0;
    hashInto(seed, c.id);
    hashInto(seed, c.fromPath);
    hashInto(seed, c.toPath);
    hashInto(seed, c.fromDate);
    hashInto(seed, c.toDate);
    hashInto(seed, c.depth);
    hashInto(seed, c.startedAt);
    hashInto(seed, c.completedAt);
    hashInto(seed, c.isPartial);
    hashInto(seed, c.errorMessage);
    hashInto(seed, c.addedCount);
    hashInto(seed, c.removedCount);
    hashInto(seed, c.modifiedCount);
    hashInto(seed, c.bytesAdded);
    hashInto(seed, c.bytesRemoved);
    return seed;
}
