// Field-by-field hashing for the comparison records.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

namespace kestrix::detail {

// Mixes one value's standard hash into the seed. The shifted seed terms make the result depend on
// call order, so the same fields hashed in another order give another seed.
template <typename T>
void hashInto(std::size_t& seed, const T& value) {
    seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// A time point hashes as its tick count since the clock's epoch, so equal instants hash alike.
inline void hashInto(std::size_t& seed, const std::chrono::system_clock::time_point& date) {
    hashInto(seed, date.time_since_epoch().count());
}

// Presence is hashed before the value, so an empty optional and an engaged one feed different
// sequences into the seed.
template <typename T>
void hashInto(std::size_t& seed, const std::optional<T>& value) {
    hashInto(seed, value.has_value());
    if (value) hashInto(seed, *value);
}

}  // namespace kestrix::detail
