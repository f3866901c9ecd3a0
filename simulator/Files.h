// Small file helpers shared by the simulator's parts.
#pragma once

#include <string>
#include <string_view>

namespace kestrix::sim::Files {

// Writes through a temporary file in the same folder renamed over the target, so readers see the
// old or the new contents, never a mix.
void writeAtomic(const std::string& path, std::string_view bytes, unsigned mode = 0644);
std::string read(const std::string& path);
bool exists(const std::string& path);  // without following a final link
bool isDirectory(const std::string& path);
void makeDirectories(const std::string& path, unsigned mode = 0755);
void removeTree(const std::string& path);  // missing is fine
std::string errnoText(int code);

// "/a/b/c" → "/a/b"; "/a" → "/".
std::string parent(std::string_view path);
std::string lastComponent(std::string_view path);
// A path made absolute against the working folder, with trailing slashes removed.
std::string absolute(std::string_view path);

}  // namespace kestrix::sim::Files
