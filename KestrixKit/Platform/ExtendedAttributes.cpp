/*
 * Reads, writes, removes and lists extended attributes without following a final symbolic link, by
 * routing each public call through a handful of raw wrappers picked at compile time for macOS or
 * Linux. Names gain kPrefix on the way in, and listing strips it again while dropping names
 * outside it. Reads and lists start with a fixed buffer; on ERANGE they ask the platform for the
 * size, retry with slack, and loop in case the value grew in between. A missing attribute or an
 * unsupported file system counts as absent; any other error becomes an ExtendedAttributeError
 * built by fail.
 */
#include "KestrixKit/Platform/ExtendedAttributes.h"

#include <sys/types.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrix::ExtendedAttributes {

namespace {

#ifdef __APPLE__
// The errno for an absent attribute differs between platforms, so callers compare against this
// instead of a literal.
constexpr int kMissing = ENOATTR;
// With an empty prefix, forEachName accepts every listed name and reports it unchanged.
constexpr std::string_view kPrefix = "";

ssize_t rawGet(const char* path, const char* name, void* buffer, size_t size) {
    return ::getxattr(path, name, buffer, size, 0, XATTR_NOFOLLOW);
}
int rawSet(const char* path, const char* name, const void* value, size_t size) {
    return ::setxattr(path, name, value, size, 0, XATTR_NOFOLLOW);
}
int rawRemove(const char* path, const char* name) { return ::removexattr(path, name, XATTR_NOFOLLOW); }
ssize_t rawList(const char* path, char* buffer, size_t size) {
    return ::listxattr(path, buffer, size, XATTR_NOFOLLOW);
}
#else
constexpr int kMissing = ENODATA;
// Only names in this namespace pass forEachName: "user.tag" is reported as "tag", while
// "security.selinux" is skipped.
constexpr std::string_view kPrefix = "user.";

ssize_t rawGet(const char* path, const char* name, void* buffer, size_t size) {
    return ::lgetxattr(path, name, buffer, size);
}
int rawSet(const char* path, const char* name, const void* value, size_t size) {
    return ::lsetxattr(path, name, value, size, 0);
}
int rawRemove(const char* path, const char* name) { return ::lremovexattr(path, name); }
ssize_t rawList(const char* path, char* buffer, size_t size) { return ::llistxattr(path, buffer, size); }
#endif

// ENOTSUP and EOPNOTSUPP may share a value; testing both covers either spelling.
bool unsupported(int code) { return code == ENOTSUP || code == EOPNOTSUPP; }

// With a name, read "foo" on "/a" gives "Could not read the extended attribute foo of /a: " plus
// strerror's text; an empty name gives "Could not list the extended attributes of /a: …".
[[noreturn]] void fail(const char* verb, std::string_view name, const std::string& path, int code) {
    std::string message = "Could not ";
    message += verb;
    if (!name.empty()) {
        message += " the extended attribute ";
        message += name;
        message += " of ";
    } else {
        message += " the extended attributes of ";
    }
    message += path;
    message += ": ";
    message += std::strerror(code);
    throw ExtendedAttributeError(message, code);
}

// The platform's list of names, as one buffer of NUL-terminated names.
std::string rawNames(const std::string& path) {
    // Most items carry no attributes or a few short ones: one call usually suffices.
    std::string buffer(1024, '\0');
    for (;;) {
        ssize_t n = rawList(path.c_str(), buffer.data(), buffer.size());
        if (n >= 0) {
            buffer.resize(static_cast<size_t>(n));
            return buffer;
        }
        int code = errno;
        if (unsupported(code)) return {};
        // Only ERANGE, meaning the buffer was too small, leads to a retry; every other error ends
        // the call.
        if (code != ERANGE) fail("list", {}, path, code);
        // A null buffer with size 0 asks only for the length the full list needs.
        ssize_t needed = rawList(path.c_str(), nullptr, 0);
        if (needed < 0) {
            code = errno;
            if (unsupported(code)) return {};
            fail("list", {}, path, code);
        }
        // The 256 bytes of slack absorb names added between this size query and the next call; if
        // the list grew by more, ERANGE comes back and the loop repeats.
        buffer.assign(static_cast<size_t>(needed) + 256, '\0');
    }
}

// Calls fn(systemName, platformName) for every name in the user's namespace.
template <typename Fn>
void forEachName(const std::string& raw, Fn&& fn) {
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t end = raw.find('\0', pos);
        // A final name without a closing NUL still ends at the buffer's end.
        if (end == std::string::npos) end = raw.size();
        std::string_view full(raw.data() + pos, end - pos);
        if (!full.empty() && full.substr(0, kPrefix.size()) == kPrefix) {
            fn(full.substr(kPrefix.size()), full);
        }
        // Steps past the NUL; when end was raw.size(), pos passes the end and the loop stops.
        pos = end + 1;
    }
}

// Takes the platform name for the system call and the caller's name only for error messages.
std::optional<std::string> getPlatform(const std::string& path, const std::string& platform,
                                       std::string_view name) {
    std::string value(256, '\0');
    for (;;) {
        ssize_t n = rawGet(path.c_str(), platform.c_str(), value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<size_t>(n));
            return value;
        }
        int code = errno;
        if (code == kMissing || unsupported(code)) return std::nullopt;
        if (code != ERANGE) fail("read", name, path, code);
        ssize_t needed = rawGet(path.c_str(), platform.c_str(), nullptr, 0);
        if (needed < 0) {
            code = errno;
            if (code == kMissing || unsupported(code)) return std::nullopt;
            fail("read", name, path, code);
        }
        // Same retry as rawNames, with 64 bytes of slack for a value that grows between calls.
        value.assign(static_cast<size_t>(needed) + 64, '\0');
    }
}

}  // namespace

std::string platformName(std::string_view name) {
    std::string result(kPrefix);
    result += name;
    return result;
}

bool has(const std::string& path, std::string_view name) noexcept {
    try {
        // The null-buffer size query succeeds for a present attribute even when its value is
        // empty; the try keeps noexcept when building the platform name throws.
        return rawGet(path.c_str(), platformName(name).c_str(), nullptr, 0) >= 0;
    } catch (...) {
        return false;
    }
}

std::optional<std::string> get(const std::string& path, std::string_view name) {
    return getPlatform(path, platformName(name), name);
}

void set(const std::string& path, std::string_view name, std::string_view value) {
    // Flags 0 let the call both create a new attribute and replace an existing one.
    if (rawSet(path.c_str(), platformName(name).c_str(), value.data(), value.size()) != 0) {
        fail("set", name, path, errno);
    }
}

bool remove(const std::string& path, std::string_view name) {
    if (rawRemove(path.c_str(), platformName(name).c_str()) == 0) return true;
    int code = errno;
    // An attribute that is already gone, or a file system without support, is reported as false
    // and not as an error.
    if (code == kMissing || unsupported(code)) return false;
    fail("remove", name, path, code);
}

std::vector<std::string> list(const std::string& path) {
    std::vector<std::string> names;
    forEachName(rawNames(path), [&](std::string_view name, std::string_view) { names.emplace_back(name); });
    // The platform lists names in no promised order, so they are sorted here.
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> readAll(const std::string& path) {
    std::map<std::string, std::string> result;
    // Held in a local because forEachName hands out views into this buffer.
    std::string raw = rawNames(path);
    forEachName(raw, [&](std::string_view name, std::string_view platform) {
        // An attribute removed between listing and reading is simply no longer there.
        if (auto value = getPlatform(path, std::string(platform), name)) {
            result.emplace(std::string(name), std::move(*value));
        }
    });
    return result;
}

}  // namespace kestrix::ExtendedAttributes
