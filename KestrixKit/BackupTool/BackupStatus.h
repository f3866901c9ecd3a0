// The live state of the backup service, read from the tool's "status" output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "KestrixKit/PropertyList/Value.h"

namespace kestrix {

struct BackupStatus {
    bool isRunning = false;
    std::optional<double> percent;  // none when absent, negative or not a number
    std::optional<std::string> phase;
    std::optional<std::int64_t> bytesCopied;
    std::optional<std::int64_t> totalBytes;
    std::optional<std::int64_t> filesCopied;
    std::optional<std::int64_t> totalFiles;

    // Nothing is known to be running.
    static BackupStatus idle() { return {}; }

    // The output from its first "{" on, read as a property list; none when there is no brace or
    // it does not read as a dictionary.
    static std::optional<BackupStatus> parse(std::string_view text);
    static BackupStatus parse(const PropertyList::Dictionary& dictionary);

    friend bool operator==(const BackupStatus&, const BackupStatus&) = default;
};

}  // namespace kestrix
