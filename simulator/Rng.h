// A small random generator whose sequence is the same on every platform and library, so a world
// built from a seed is the same everywhere (the standard distributions are not portable).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrix::sim {

class Rng {
public:
    explicit Rng(std::uint64_t seed = 1);

    std::uint64_t next();
    // Uniform in [0, bound); 0 when bound is 0.
    std::uint64_t below(std::uint64_t bound);
    // Uniform in [low, high], both inclusive.
    std::int64_t between(std::int64_t low, std::int64_t high);
    // Uniform in [0, 1).
    double unit();
    bool chance(double probability);
    // Log-uniform in [low, high]: most values small, a long tail of larger ones.
    std::int64_t logUniform(std::int64_t low, std::int64_t high);
    // A random version-4 UUID in upper-case letters.
    std::string uuid();
    std::string hex(int digits);

    template <typename T>
    const T& pick(const std::vector<T>& items) {
        return items[static_cast<size_t>(below(items.size()))];
    }

    std::uint64_t state() const { return state_; }
    void setState(std::uint64_t state) { state_ = state; }

private:
    std::uint64_t state_;
};

// A fast stream of pseudo-random bytes for file contents.
void fillBytes(std::uint64_t seed, char* out, size_t size);

}  // namespace kestrix::sim
