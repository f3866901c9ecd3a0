// Replacing a file in one step, so a reader sees the old contents or the new, never a part.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace kestrix {

// Writes `bytes` to a new temporary file next to `path` and renames it over `path` (mode 0644).
// Whatever was at `path` is replaced, never opened: a link planted there is replaced, not
// written through, and a FIFO cannot block the write. False, with nothing left behind and errno
// saying why, when any part fails.
bool writeFileAtomically(const std::string& path, std::string_view bytes);

// The same, with the contents streamed by `fill` into a buffered stream over the temporary file,
// so a long file is never held whole in memory. An exception from `fill` (Cancelled among them)
// leaves nothing behind and is passed on.
bool writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& fill);

}  // namespace kestrix
