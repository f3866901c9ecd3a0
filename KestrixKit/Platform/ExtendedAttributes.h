// Extended attributes of files and folders, reached without following a final symbolic link.
//
// Names are given in the system's own form ("com.apple.metadata:com_apple_backup_excludeItem").
// Linux keeps such attributes in its "user." namespace; platformName() is the one place that
// knows, and list() reports names in the system's form again, leaving out other namespaces
// (security labels, ACLs), which are not attributes in the sense used here.
//
// A file system without attribute support holds no attributes: reading finds none, writing fails.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KestrixKit/Error.h"

namespace kestrix {

class ExtendedAttributeError : public Error {
public:
    ExtendedAttributeError(const std::string& message, int code) : Error(message), code_(code) {}
    // The operating system's error number.
    int code() const { return code_; }

private:
    int code_;
};

namespace ExtendedAttributes {

// The name as the platform spells it: "user." + name on Linux, unchanged on macOS.
std::string platformName(std::string_view name);

// True when the item carries the attribute. Any failure (missing item, no support) gives false.
bool has(const std::string& path, std::string_view name) noexcept;

// The attribute's value; none when the item does not carry it. Fails with
// ExtendedAttributeError when the item cannot be reached.
std::optional<std::string> get(const std::string& path, std::string_view name);

// Sets (creates or replaces) the attribute. Fails with ExtendedAttributeError.
void set(const std::string& path, std::string_view name, std::string_view value);

// Removes the attribute; false when the item did not carry it. Fails with ExtendedAttributeError.
bool remove(const std::string& path, std::string_view name);

// The names the item carries, in the system's form, sorted. Fails with ExtendedAttributeError.
std::vector<std::string> list(const std::string& path);

// Every attribute with its value, keyed by name in the system's form. Fails with
// ExtendedAttributeError.
std::map<std::string, std::string> readAll(const std::string& path);

}  // namespace ExtendedAttributes
}  // namespace kestrix
