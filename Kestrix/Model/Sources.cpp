/*
 * Builds the two machines the application can read. system() points every source at the real
 * machine through SystemRoot paths and the default tools, leaving the diagnostics folder and
 * comparison cache at their defaults. world() prefixes every path with a simulated machine's root,
 * covering its tool, preferences, probe canary, privileged shell and comparison cache.
 */
#include "Kestrix/Model/Sources.h"

#include "KestrixKit/Comparison/KestrixDatabase.h"
#include "KestrixKit/Insight/FullDiskAccessProbe.h"
#include "KestrixKit/Insight/ManifestReader.h"
#include "KestrixKit/Platform/HelperSetup.h"
#include "KestrixKit/Platform/PrivilegedShell.h"
#include "KestrixKit/Platform/RefreshRequest.h"
#include "KestrixKit/Platform/SystemRoot.h"
#include "KestrixKit/Platform/UserDirs.h"

namespace kestrix::app {

std::string Sources::comparisonCacheLocation() const {
    // system() leaves comparisonCache empty, so it gets the database's default; world() always
    // sets one inside its root.
    return comparisonCache.value_or(KestrixDatabase::defaultURL());
}

Sources Sources::system() {
    // Positional aggregate initialization: the order must follow the members of Sources, and the
    // trailing members keep their defaults.
    Sources sources{TMUtilRunner(),
                   TMUtilRunner(),
                   ManifestReader::exportURL(),
                   PreferencesStore(),
                   [] { return FullDiskAccessProbe::probe(); },
                   SystemRoot::path(RefreshRequest::refreshPath),
                   SystemRoot::path(HelperSetup::helperExecutablePath),
                   [] { return HelperSetup::runUninstall(); }};
    // userName is set after construction because the aggregate above stops before it.
    sources.userName = UserDirs::accountName(SystemRoot::root());
    return sources;
}

Sources Sources::world(const std::string& root) {
    // One tool under the root serves both the backup runner and the manifest runner.
    const std::string tool = root + TMUtilRunner::executablePath;
    const std::string canary = root + FullDiskAccessProbe::canaryPath;
    return Sources{TMUtilRunner(tool), TMUtilRunner(tool), root + ManifestReader::exportPath,
                   PreferencesStore(root + "/Library/Preferences"),
                   [canary] { return FullDiskAccessProbe::probe(canary); },
                   root + RefreshRequest::refreshPath,
                   root + std::string(HelperSetup::helperExecutablePath),
                   // The simulated machine's own privileged shell, found under its root like its tool.
                   [root] {
                       // AppleScript platforms use osascript, the others pkexec, each looked up
                       // under the simulated root.
                       const auto shellTool = PrivilegedShell::platformKind == PrivilegedShell::Kind::appleScript
                                                  ? PrivilegedShell::osascriptPath
                                                  : PrivilegedShell::pkexecPath;
                       const PrivilegedShell shell(PrivilegedShell::platformKind, root + std::string(shellTool));
                       return HelperSetup::runUninstall(shell, HelperSetup::platformServiceManager, root);
                   },
                   std::nullopt,
                   root,
                   // A simulated machine keeps its comparison cache inside its own folder.
                   root + "/Kestrix/cache.sqlite",
                   UserDirs::accountName(root)};
}

}  // namespace kestrix::app
