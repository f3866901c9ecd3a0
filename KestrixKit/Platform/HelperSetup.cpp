/*
 * Builds the shell text that removes the helper daemon and its files, runs it through a
 * PrivilegedShell, and reduces the child's outcome to nothing on success or a message for the
 * user. runUninstall first checks whether the uninstall script under the root is executable.
 * uninstallCommand then either calls that script or joins inlineRemovalCommands into one script,
 * and uninstallResult classifies the result. Every path is passed through under(), which puts the
 * root in front and shell-quotes the result, so one root value moves every step onto the same
 * machine tree.
 */
#include "KestrixKit/Platform/HelperSetup.h"

#include <unistd.h>

#include <filesystem>

#include "KestrixKit/Platform/SystemRoot.h"
#include "KestrixKit/Text/TextTrim.h"
#include "KestrixKit/Text/Utf8.h"

namespace kestrix::HelperSetup {

namespace {

// For example, root "/mnt/sys" and "/etc/x" give the quoted word for "/mnt/sys/etc/x"; an empty
// root leaves the system path.
std::string under(std::string_view root, std::string_view absolutePath) {
    return PrivilegedShell::shellWord(std::string(root) + std::string(absolutePath));
}

// pkexec's exit status when the user dismissed the authentication dialog.
constexpr int pkexecDismissed = 126;

}  // namespace

std::vector<std::string> jobDefinitionPaths(ServiceManager manager) {
    if (manager == ServiceManager::launchd) return {"/Library/LaunchDaemons/com.lumaren.Kestrix.helper.plist"};
    // The order matters: inlineRemovalCommands takes the timer from index 1 and the path unit from
    // index 2.
    return {"/etc/systemd/system/kestrix-helper.service", "/etc/systemd/system/kestrix-helper.timer",
            "/etc/systemd/system/kestrix-helper.path"};
}

std::vector<std::string> inlineRemovalCommands(ServiceManager manager, std::string_view root) {
    // The job is unloaded first, while its definition is still in place, and only when it is
    // there to unload: a failure then is a real one and is reported, not swallowed.
    std::string unload;
    if (manager == ServiceManager::launchd) {
        // The print probe finds out whether the job is loaded, so bootout runs only when there is
        // something to unload.
        unload = "if launchctl print system/com.lumaren.Kestrix.helper >/dev/null 2>&1; then "
                 "launchctl bootout system/com.lumaren.Kestrix.helper; fi";
    } else {
        const auto definitions = jobDefinitionPaths(manager);
        // Either unit file being present is enough; disable --now both stops and disables the
        // timer and the path unit.
        unload = "if [ -e " + under(root, definitions[1]) + " ] || [ -e " + under(root, definitions[2]) +
                 " ]; then systemctl disable --now kestrix-helper.timer kestrix-helper.path; fi";
    }
    std::string jobFiles = "rm -f";
    for (const auto& path : jobDefinitionPaths(manager)) jobFiles += " " + under(root, path);
    std::string programs = "rm -f " + under(root, helperExecutablePath) + " " + under(root, uninstallScriptPath);
    // The recorded application path exists only on systemd installs.
    if (manager == ServiceManager::systemd) programs += " " + under(root, appPathRecordPath);
    // The job is unloaded before its definition files are deleted, then the programs, the support
    // folder and the log follow.
    return {
        unload,
        jobFiles,
        programs,
        "rm -rf " + under(root, "/Library/Application Support/Kestrix"),
        "rm -f " + under(root, logPath),
    };
}

std::string uninstallCommand(bool scriptIsExecutable, ServiceManager manager, std::string_view root) {
    if (scriptIsExecutable) {
        std::string command = PrivilegedShell::shellQuoted(std::string(root) + std::string(uninstallScriptPath));
        // The root goes to the script as its argument only when one is set.
        if (!root.empty()) command += " " + PrivilegedShell::shellQuoted(root);
        return command;
    }
    // Every step runs whatever the others did; the whole fails when any one of them failed.
    std::string joined = "s=0; ";
    // With steps a and b this gives "s=0; a || s=1; b || s=1; exit $s": both steps run, and the
    // exit status is 1 if either failed.
    for (const auto& command : inlineRemovalCommands(manager, root)) joined += command + " || s=1; ";
    return joined + "exit $s";
}

std::optional<std::string> uninstallResult(const ChildProcessResult& result, PrivilegedShell::Kind kind) {
    // A zero exit status means success, whatever standard error holds.
    if (result.exitCode == 0) return std::nullopt;
    const std::string message(trimmedWhitespaceAndNewlines(Utf8::decodeLossy(result.err)));
    // The "User canceled" text is checked for every shell kind; exit status 126 counts as a
    // dismissal only under polkit.
    if (message.find("User canceled") != std::string::npos) return std::string(cancelled);
    if (kind == PrivilegedShell::Kind::polkit && result.exitCode == pkexecDismissed) return std::string(cancelled);
    if (!message.empty()) return message;
    return std::string(didNotComplete);
}

std::optional<std::string> runUninstall(const PrivilegedShell& shell, ServiceManager manager, std::string_view root) {
    const std::string script = std::string(root) + std::string(uninstallScriptPath);
    // The check is made once, before the command is built, on the script under the root.
    const bool executable = ::access(script.c_str(), X_OK) == 0;
    try {
        return uninstallResult(shell.run(uninstallCommand(executable, manager, root)), shell.kind());
    } catch (const LaunchError& e) {
        return std::string(e.what());
    }
}

std::optional<std::string> runUninstall() {
    return runUninstall(PrivilegedShell(), platformServiceManager, SystemRoot::root());
}

FullDiskAccessActions fullDiskAccessActions(const std::string& helperPath, bool helperExists) {
    FullDiskAccessActions actions{std::string(fullDiskAccessSettingsURL), std::nullopt};
    if (helperExists) actions.revealPath = helperPath;
    return actions;
}

FullDiskAccessActions fullDiskAccessActions() {
    const std::string path = SystemRoot::path(helperExecutablePath);
    std::error_code error;
    // The error_code overload makes a failed existence check count as absent instead of throwing.
    return fullDiskAccessActions(path, std::filesystem::exists(path, error));
}

}  // namespace kestrix::HelperSetup
