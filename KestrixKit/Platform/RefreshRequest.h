// Asks the helper's job for a prompt run by rewriting the "refresh" file it watches.
//
// The file lives in the shared support folder, which belongs to root; the installer creates it
// group-writable for the refresh group, and that is the only write the application may make
// there. So the file is opened only if it already exists, truncated and written in place: never
// created, never replaced by a rename, never reached through a symbolic link. Failure is normal
// (a user outside the group, no helper installed) and is reported, not thrown: the helper's
// periodic run comes anyway.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace kestrix::RefreshRequest {

// The system path of the file; write() resolves it under the system root.
inline constexpr const char* refreshPath = "/Library/Application Support/Kestrix/refresh";

// "2026-03-05T14:07:09Z": the moment in UTC, ISO 8601 with whole seconds.
std::string timestampText(std::chrono::system_clock::time_point when);

// Rewrites the existing file at `location` with `contents`. False when the file is missing, is a
// symbolic link, is not a regular file, or cannot be opened or written.
bool write(const std::string& location, std::string_view contents);
// The current time as timestampText() into the refresh file under the system root.
bool write();

}  // namespace kestrix::RefreshRequest
