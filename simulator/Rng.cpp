/*
 * Implements the seeded generator on a splitmix step, which is plain 64-bit integer arithmetic and
 * gives the same values on every platform. below, between, unit and the other helpers all draw
 * from next, so a call sequence from one seed is always reproduced. fillBytes runs the same step
 * on its own local state and never touches an Rng.
 */
#include "simulator/Rng.h"

#include <cmath>
#include <cstring>

namespace kestrix::sim {

namespace {
// Advances x by a fixed constant and mixes the new value with shifts and multiplications into the
// output.
std::uint64_t splitmix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}
}  // namespace

Rng::Rng(std::uint64_t seed) : state_(seed) {}

std::uint64_t Rng::next() { return splitmix(state_); }

std::uint64_t Rng::below(std::uint64_t bound) {
    if (bound == 0) return 0;
    // Rejection keeps the result uniform.
    std::uint64_t limit = ~std::uint64_t{0} - (~std::uint64_t{0} % bound);
    // Values at or above limit are redrawn, so every remainder is equally likely.
    std::uint64_t v;
    do {
        v = next();
    } while (v >= limit);
    return v % bound;
}

// between(2, 4) calls below(3) and adds 2, giving 2, 3 or 4.
std::int64_t Rng::between(std::int64_t low, std::int64_t high) {
    if (high <= low) return low;
    return low + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(high - low) + 1));
}

// The top 53 bits scaled by 2^-53 fill a double's mantissa exactly, so the result is in [0, 1).
double Rng::unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

bool Rng::chance(double probability) { return unit() < probability; }

std::int64_t Rng::logUniform(std::int64_t low, std::int64_t high) {
    if (low < 1) low = 1;
    if (high <= low) return low;
    double l = std::log(static_cast<double>(low));
    double h = std::log(static_cast<double>(high));
    // Interpolates uniformly between the logarithms; the clamp below handles rounding at either
    // end.
    auto v = static_cast<std::int64_t>(std::exp(l + (h - l) * unit()));
    return v < low ? low : (v > high ? high : v);
}

std::string Rng::hex(int digits) {
    static const char* kDigits = "0123456789ABCDEF";
    std::string s;
    s.reserve(static_cast<size_t>(digits));
    for (int i = 0; i < digits; ++i) s += kDigits[below(16)];
    return s;
}

std::string Rng::uuid() {
    static const char* kVariant = "89AB";
    // The third group always starts with 4 and the fourth with 8, 9, A or B, as in the version-4
    // layout.
    std::string s = hex(8) + "-" + hex(4) + "-4" + hex(3) + "-";
    s += kVariant[below(4)];
    s += hex(3) + "-" + hex(12);
    return s;
}

// Fills out with whole 8-byte draws and then copies part of one more draw for the tail, so the
// bytes depend only on seed and size.
void fillBytes(std::uint64_t seed, char* out, size_t size) {
    std::uint64_t x = seed;
    size_t i = 0;
    while (i + 8 <= size) {
        std::uint64_t v = splitmix(x);
        std::memcpy(out + i, &v, 8);
        i += 8;
    }
    if (i < size) {
        std::uint64_t v = splitmix(x);
        std::memcpy(out + i, &v, size - i);
    }
}

}  // namespace kestrix::sim
