// A run of consecutive backups that hold the same version of a file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "KestrixKit/FileTools/FileVersion.h"

namespace kestrix {

struct FileVersionSpan {
    FileVersion version;               // the representative probe: the last entry of `backups`
    std::vector<FileVersion> backups;  // the probes of the run, in the order they were given

    const std::string& id() const { return version.backupRoot; }
    std::optional<Date> firstSeen() const { return backups.empty() ? std::nullopt : backups.front().backupDate; }
    std::optional<Date> lastSeen() const { return backups.empty() ? std::nullopt : backups.back().backupDate; }
    std::size_t backupCount() const { return backups.size(); }

    friend bool operator==(const FileVersionSpan&, const FileVersionSpan&) = default;
};

}  // namespace kestrix
