// Removing the helper daemon, beneath the alerts: the command that removes it, running that
// command through the privileged shell, and what the outcome means. Also the decision behind
// "open the Full Disk Access settings with the helper selected".
//
// The files and the job removed here are exactly those that packaging/install-helper.sh installs
// and that the helper removes by itself once the application has gone. Paths are those of the
// machine under the system root; with the root "/" the command texts are the real system's.
// Alerts and the file manager belong to the application; nothing here draws.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KestrixKit/Platform/ChildProcess.h"
#include "KestrixKit/Platform/PrivilegedShell.h"

namespace kestrix::HelperSetup {

inline constexpr std::string_view helperExecutablePath = "/usr/local/libexec/kestrix-helper";
inline constexpr std::string_view uninstallScriptPath = "/usr/local/libexec/kestrix-uninstall.sh";
// Where the installer records the application's path for the helper, on systems without a fixed
// application folder (systemd's).
inline constexpr std::string_view appPathRecordPath = "/usr/local/libexec/kestrix-app-path";
inline constexpr std::string_view fullDiskAccessSettingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

// The result that means the user dismissed the authorisation prompt: nothing is to be shown.
inline constexpr std::string_view cancelled = "cancelled";
// The result of a failed removal that gave no explanation.
inline constexpr std::string_view didNotComplete = "The uninstall didn’t complete.";

// Which service manager runs the helper's job: a launchd daemon on macOS, systemd units on Linux.
enum class ServiceManager { launchd, systemd };
#ifdef __APPLE__
inline constexpr ServiceManager platformServiceManager = ServiceManager::launchd;
#else
inline constexpr ServiceManager platformServiceManager = ServiceManager::systemd;
#endif

// The job definition files the service manager reads, as system paths: the launchd daemon's
// property list, or the systemd service with its timer and its path unit.
std::vector<std::string> jobDefinitionPaths(ServiceManager manager);
// The helper's log: the job sends the helper's standard error there.
inline constexpr std::string_view logPath = "/var/log/kestrix-helper.log";

// The removal commands used when the uninstall script is missing, in order: the job unloaded when
// its definition is there, then the files removed. Every path lies under `root` ("" for "/") and
// is quoted for the shell where it needs to be.
std::vector<std::string> inlineRemovalCommands(ServiceManager manager, std::string_view root);

// The command handed to the privileged shell: the uninstall script's path in single quotes (then
// the quoted root, when there is one, as the script's destination prefix) when the script is
// executable; otherwise the inline commands, each run whatever the others did, with a non-zero
// exit status when any of them failed.
std::string uninstallCommand(bool scriptIsExecutable, ServiceManager manager, std::string_view root);

// What a finished privileged run means: none on exit status 0; "cancelled" when the user dismissed
// the prompt (standard error mentions "User canceled", or pkexec's exit status 126); otherwise
// standard error as UTF-8 (invalid sequences replaced) trimmed of white space, or didNotComplete
// when that is empty.
std::optional<std::string> uninstallResult(const ChildProcessResult& result, PrivilegedShell::Kind kind);

// Removes the helper from the machine under `root`: checks whether its uninstall script is
// executable, runs the command through `shell` (blocking while the prompt is up) and classifies the
// outcome. A shell tool that cannot be started gives the platform's description of why.
std::optional<std::string> runUninstall(const PrivilegedShell& shell, ServiceManager manager, std::string_view root);
// The same for this machine: the platform's shell and service manager, the system root.
std::optional<std::string> runUninstall();

// What "open Full Disk Access settings and reveal the helper" does: always open the settings
// page; then, only when the helper's executable exists, select it in the file manager.
struct FullDiskAccessActions {
    std::string settingsURL;
    std::optional<std::string> revealPath;
};
FullDiskAccessActions fullDiskAccessActions(const std::string& helperPath, bool helperExists);
// The same for the helper's executable under the system root.
FullDiskAccessActions fullDiskAccessActions();

}  // namespace kestrix::HelperSetup
