// Facts about an item that only some platforms keep: its creation time, its file flags and its
// access control list. Each is none where the platform or the file system does not have it.
// Items are named by a folder descriptor and a name, and never followed if they are links.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrix::sim::FileFacts {

// Creation time in nanoseconds since the epoch.
std::optional<std::int64_t> creationTime(int folderFd, const char* name);
std::optional<std::uint64_t> flags(int folderFd, const char* name, bool isFolder);
std::optional<std::string> accessControlList(const std::string& path, bool isFolder);

}  // namespace kestrix::sim::FileFacts
