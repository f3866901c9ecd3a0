// Where the application reads the machine: the backup tool, the preferences, the permission probe,
// the helper's files and the folders the screens write to. The real machine through the system
// root, or a simulated one in a folder of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "KestrixKit/BackupTool/TimeMachinePreferences.h"
#include "KestrixKit/Insight/FDAStatus.h"

namespace kestrix::app {

struct Sources {
    TMUtilRunner runner;
    TMUtilRunner manifestRunner;
    std::string manifestExport;
    PreferencesStore preferences;
    std::function<FDAStatus()> probe;
    // The file that asks the helper's job for a prompt run, and the helper's installed program.
    std::string refreshFile;
    std::string helperExecutable;
    // Removes the helper through the machine's privileged shell, blocking while its prompt is
    // up: none on success, otherwise the message to show ("cancelled" for a dismissed prompt).
    std::function<std::optional<std::string>()> uninstallHelper;
    // Where captures and benchmark reports go; none: "Kestrix Diagnostics" on the Desktop.
    std::optional<std::string> diagnosticsFolder = std::nullopt;
    // The simulated machine's root folder; "" for the process's own system root.
    std::string worldRoot = {};
    // The comparison cache the screens open; none: the usual place in Application Support.
    std::optional<std::string> comparisonCache = std::nullopt;
    // The short name of the machine's person, for the paths the screens suggest ("/Users/alex/…").
    std::string userName = {};

    // Where the comparison cache is: `comparisonCache`, else the usual place in Application Support.
    std::string comparisonCacheLocation() const;

    // The machine the process was started on, through the system root.
    static Sources system();
    // A simulated machine in `root`, whatever the process's own system root (tests).
    static Sources world(const std::string& root);
};

}  // namespace kestrix::app
