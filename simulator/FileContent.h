// Sizes and contents of the files in a world: each kind of file (by its extension) has a typical
// size range and looks like what it is (text for text, a format's magic bytes for binaries).
// Contents are derived from a seed, so a world rebuilt from the same seed holds the same bytes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrix::sim {

class Rng;

namespace FileContent {

std::string extensionOf(std::string_view name);
// A size typical for the kind of file.
std::int64_t typicalSize(Rng& rng, std::string_view extension);
std::string generate(std::uint64_t seed, std::int64_t size, std::string_view extension);

// Creates (or replaces) the file with generated contents, the mode and the modification time.
void write(const std::string& hostPath, std::uint64_t seed, std::int64_t size, std::string_view extension,
           mode_t mode, std::int64_t mtime);

// Sets the modification (and access) time of an item without following a final link.
void setTime(const std::string& hostPath, std::int64_t mtime);

}  // namespace FileContent
}  // namespace kestrix::sim
