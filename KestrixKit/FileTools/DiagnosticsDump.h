// Diagnostics capture: a fixed series of read-only probes of the backup system, every raw answer
// saved into one folder, with a plain-text index "manifest.txt" listing each step and its outcome.
// Nothing in the backups is changed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "KestrixKit/Platform/StopToken.h"

namespace kestrix {

struct DiagnosticsDump {
    struct Step {
        std::string id;  // a fresh UUID
        std::string label;
        std::vector<std::string> arguments;  // given to the tool; the manifest path for the manifest probe
        std::optional<std::int32_t> exitCode;  // none when the tool could not be run
        std::int64_t byteCount = 0;            // standard output saved; the manifest's size for its probe
        std::optional<std::string> error;      // the failure text
        // What the manifest probe found where it looked, with what came of reading it (also when it
        // worked): the line the index shows under the step.
        std::optional<std::string> detail = std::nullopt;

        bool succeeded() const { return !error && exitCode && *exitCode == 0; }
        // The line shown under the step: the error or the detail when there is one, else none
        // (the byte count is shown instead).
        std::optional<std::string> note() const {
            if (error && !error->empty()) return error;
            if (detail && !detail->empty()) return detail;
            return std::nullopt;
        }
        friend bool operator==(const Step&, const Step&) = default;
    };

    // A file of the capture that could not be written.
    struct Unsaved {
        std::string file;    // its name in the folder
        std::string reason;  // the system's description
        friend bool operator==(const Unsaved&, const Unsaved&) = default;
    };

    std::string directory;  // where the files were written
    std::vector<Step> steps;  // in the order they ran
    std::vector<Unsaved> unsaved;  // in the order they were tried; the index last

    // "{succeeded} of {total} probes succeeded".
    std::string summary() const;
    // The text of "manifest.txt".
    std::string indexText() const;

    friend bool operator==(const DiagnosticsDump&, const DiagnosticsDump&) = default;
};

// The folder a capture uses when none is given: "Kestrix Diagnostics" in the user's Desktop folder.
std::string defaultDiagnosticsFolder();

// Runs the probes through `runner` into `into` (or the default folder), comparing the last two
// backups `depth` levels deep. `progress` receives each tool step's label on the calling thread.
// Throws kestrix::Error only when the folder cannot be created; every probe failure is recorded in
// its step, and a file that cannot be written is listed in `unsaved`. Each file is written as a
// new temporary in the folder and renamed over its name: whatever lies there (a link, a FIFO) is
// replaced, never opened. A stop request ends the running tool and throws Cancelled, leaving the
// files written so far and no index.
DiagnosticsDump captureDiagnostics(const TMUtilRunner& runner, const std::optional<std::string>& into, int depth,
                                   const std::function<void(const std::string&)>& progress = {},
                                   StopToken stop = {});

}  // namespace kestrix
