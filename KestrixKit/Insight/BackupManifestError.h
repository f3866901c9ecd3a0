// Why the backup manifest could not be read, as the sentence a user sees.
#pragma once

#include <string>

#include "KestrixKit/Error.h"

namespace kestrix {

class BackupManifestError : public Error {
public:
    enum class Case { unreadable, machineDirectoryUnavailable };

    // "Could not read the backup manifest: {message}"
    static BackupManifestError unreadable(std::string message);
    // "Could not locate the backup's machine directory."
    static BackupManifestError machineDirectoryUnavailable();

    Case kind() const { return case_; }
    // unreadable only: the reason after the colon.
    const std::string& message() const { return message_; }

private:
    BackupManifestError(Case c, const std::string& description, std::string message)
        : Error(description), case_(c), message_(std::move(message)) {}

    Case case_;
    std::string message_;
};

}  // namespace kestrix
