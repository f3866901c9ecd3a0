// packaging/: the installer and the uninstall script against temporary system roots, and every
// way of removing the helper leaving nothing of what the installer put there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "KestrixKit/Platform/ChildProcess.h"
#include "KestrixKit/Platform/HelperSetup.h"
#include "KestrixKit/PropertyList/PropertyList.h"
#include "tests/e2e/HelperWorld.h"
#include "tests/support/TimedRun.h"

namespace kestrix::test {
namespace {

using namespace std::chrono_literals;
using HelperSetup::ServiceManager;

// Group id handed to the installer as --refresh-group and expected as the group owner of the
// refresh file.
constexpr gid_t refreshGroup = 4242;

// Gives the value that --service-manager takes; any manager other than launchd is spelled systemd.
const char* managerName(ServiceManager m) { return m == ServiceManager::launchd ? "launchd" : "systemd"; }

// Permission bits with owner and group, compared as a whole so that a failure shows all three.
struct Owner {
    unsigned mode;
    uid_t uid;
    gid_t gid;
    bool operator==(const Owner&) const = default;
};
// Prints the mode in octal, then switches back to decimal for the ids, e.g. "755 0:0".
std::ostream& operator<<(std::ostream& out, const Owner& o) {
    return out << std::oct << o.mode << std::dec << " " << o.uid << ":" << o.gid;
}
// lstat describes a link itself rather than its target. A missing path yields {0, 0, 0}, which
// none of the expectations below match.
Owner ownerOf(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {0, 0, 0};
    return {st.st_mode & 07777u, st.st_uid, st.st_gid};
}

// A world to install into: the helper's copy taken away again so that the installer puts it in
// place, the world's own files remembered.
struct InstallWorld : HelperWorld {
    // Every file under the root mapped to its content, taken after the other programs' files and
    // the recording tools are written. leftOver subtracts exactly these.
    std::map<std::string, std::string> fixtures;

    // Removes the helper and the application record that HelperWorld put in place, so that only
    // the installer can bring them back. The record is touched only on platforms where its path is
    // not empty.
    explicit InstallWorld(ServiceManager m = HelperSetup::platformServiceManager) : manager(m) {
        fs::remove(helper);
        if (!appPathRecord.empty()) fs::remove(dir / appPathRecord);
        // Files of other programs beside the helper's.
        dir.write("usr/local/libexec/other-helper", "other");
        dir.write("var/log/system.log", "other");
        dir.write("Library/LaunchDaemons/com.example.other.plist", "other");
        dir.write("etc/systemd/system/other.service", "other");
        dir.write("Library/Application Support/Other/settings", "other");
        // Each fake service tool appends its arguments as one line to "calls", so the exact
        // sequence of service commands can be compared, e.g. "daemon-reload\nenable --now ...".
        const std::string record = "echo \"$*\" >> '" + (dir / "calls").string() + "'\n";
        dir.script("bin/systemctl", record);
        dir.script("bin/launchctl", record);
        // Taken last, so that the fake tools count as the world's own files and are never reported
        // as left over.
        fixtures = filesUnder(dir.path());
    }

    // Runs the installer from the source tree with the built helper and the given application,
    // with the world's root as the final argument and a 10-second limit.
    ChildProcessResult install(const std::string& app = appPath) const {
        return test::runWithin("/bin/sh",
                                 {KESTRIX_SOURCE_DIR "/packaging/install-helper.sh", "--helper", KESTRIX_HELPER, "--app",
                                  app, "--service-manager", managerName(manager), "--refresh-group",
                                  std::to_string(refreshGroup), root()},
                                 10s);
    }

    // What is left besides the world's own files and the record of service calls.
    std::map<std::string, std::string> leftOver() const {
        // The call record is dropped because every install and removal writes to it.
        auto now = filesUnder(dir.path());
        now.erase("calls");
        // A fixture is forgiven only while its content is unchanged; one that was overwritten
        // stays in the result and fails the emptiness checks.
        for (const auto& [name, content] : fixtures) {
            auto it = now.find(name);
            if (it != now.end() && it->second == content) now.erase(it);
        }
        return now;
    }

    // Set by the constructor and read by install to choose the --service-manager argument.
    ServiceManager manager;
};

// Both managers are checked on every platform, since the installer only writes files and calls the
// recording tools.
TEST(HelperPackaging, InstallsRootOwnedFilesUnderAPrefix) {
    // The installer hands its files to root, which only root can do.
    if (::geteuid() != 0) GTEST_SKIP() << "the installer gives its files to root";
    for (auto manager : {ServiceManager::launchd, ServiceManager::systemd}) {
        SCOPED_TRACE(managerName(manager));
        InstallWorld w(manager);
        auto r = w.install();
        ASSERT_EQ(r.exitCode, 0) << r.err;

        EXPECT_EQ(slurp(w.helper), slurp(KESTRIX_HELPER));
        EXPECT_EQ(ownerOf(w.helper), (Owner{0755, 0, 0}));
        EXPECT_EQ(slurp(w.dir / "usr/local/libexec/kestrix-uninstall.sh"),
                  slurp(KESTRIX_SOURCE_DIR "/packaging/kestrix-uninstall.sh"));
        EXPECT_EQ(ownerOf(w.dir / "usr/local/libexec/kestrix-uninstall.sh"), (Owner{0755, 0, 0}));
        EXPECT_EQ(ownerOf(w.support()), (Owner{0755, 0, 0}));
        // The refresh file alone is group-writable and belongs to the refresh group, so members of
        // that group can write to it.
        EXPECT_EQ(ownerOf(w.support() / "refresh"), (Owner{0664, 0, refreshGroup}));
        EXPECT_EQ(ownerOf(w.dir / "var/log/kestrix-helper.log"), (Owner{0644, 0, 0}));
        // An empty record path means this platform keeps no record of the application's place.
        if (!appPathRecord.empty()) {
            EXPECT_EQ(slurp(w.dir / appPathRecord), appPath + "\n");
            EXPECT_EQ(ownerOf(w.dir / appPathRecord), (Owner{0644, 0, 0}));
        }

        if (manager == ServiceManager::launchd) {
            const auto plist = w.dir / "Library/LaunchDaemons/com.lumaren.Kestrix.helper.plist";
            EXPECT_EQ(ownerOf(plist), (Owner{0644, 0, 0}));
            // The lambdas return an empty string or an empty vector when a key is missing or of
            // another type, and "?" for an element that is not text, so a wrong job fails as a
            // mismatch instead of crashing.
            auto job = PropertyList::readFile(plist.string());
            auto text = [&](const char* key) {
                auto* v = job.find(key);
                return v && v->asText() ? *v->asText() : std::string();
            };
            auto texts = [&](const char* key) {
                std::vector<std::string> out;
                if (auto* v = job.find(key); v && v->asArray())
                    for (const auto& e : *v->asArray()) out.push_back(e.asText() ? *e.asText() : "?");
                return out;
            };
            EXPECT_EQ(text("Label"), "com.lumaren.Kestrix.helper");
            EXPECT_EQ(texts("ProgramArguments"), std::vector<std::string>{"/usr/local/libexec/kestrix-helper"});
            EXPECT_EQ(text("UserName"), "root");
            // The job definition names paths as they are on the target machine, without the
            // temporary root.
            EXPECT_EQ(texts("WatchPaths"),
                      std::vector<std::string>{"/Library/Application Support/Kestrix/refresh"});
            EXPECT_EQ(text("StandardErrorPath"), "/var/log/kestrix-helper.log");
            // ASSERT first, so the integer is never read through a null pointer.
            auto* interval = job.find("StartInterval");
            ASSERT_TRUE(interval && interval->asInteger());
            EXPECT_GT(*interval->asInteger(), 0);
            // Any earlier job is unloaded before the new definition is loaded, so reinstalling
            // replaces a running job.
            EXPECT_EQ(w.calls(), "bootout system/com.lumaren.Kestrix.helper\n"
                                 "bootstrap system /Library/LaunchDaemons/com.lumaren.Kestrix.helper.plist\n");
        } else {
            auto unit = [&](const char* name) { return slurp(w.dir / "etc/systemd/system" / name); };
            for (const char* name : {"kestrix-helper.service", "kestrix-helper.timer", "kestrix-helper.path"})
                EXPECT_EQ(ownerOf(w.dir / "etc/systemd/system" / name), (Owner{0644, 0, 0})) << name;
            // Searching with a newline on each side matches whole lines only, so a line with extra
            // arguments or a different value fails.
            EXPECT_NE(unit("kestrix-helper.service").find("\nExecStart=/usr/local/libexec/kestrix-helper\n"),
                      std::string::npos);
            EXPECT_NE(unit("kestrix-helper.service").find("\nStandardError=append:/var/log/kestrix-helper.log\n"),
                      std::string::npos);
            EXPECT_NE(unit("kestrix-helper.path").find("\nPathModified=/Library/Application Support/Kestrix/refresh\n"),
                      std::string::npos);
            EXPECT_NE(unit("kestrix-helper.timer").find("\nWantedBy=timers.target\n"), std::string::npos);
            EXPECT_NE(unit("kestrix-helper.path").find("\nWantedBy=paths.target\n"), std::string::npos);
            // After writing the units, systemd reloads them and the timer and path units are
            // enabled and started together.
            EXPECT_EQ(w.calls(), "daemon-reload\nenable --now kestrix-helper.timer kestrix-helper.path\n");
        }
    }
}

#ifndef __APPLE__
// The installer records where the application is, so that the helper finds it and stays, and
// refuses to record an application that is not there, which the helper would soon count as gone.
TEST(HelperPackaging, TheApplicationsPlaceIsRecordedForTheHelper) {
    if (::geteuid() != 0) GTEST_SKIP() << "the installer gives its files to root";
    InstallWorld w;
    // An application that is missing under the root is refused. The error names the path with the
    // root prefix, and no record is written.
    auto r = w.install("/opt/kestrix/bin/missing");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("no application at " + w.root() + "/opt/kestrix/bin/missing"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(w.dir / appPathRecord));

    ASSERT_EQ(w.install().exitCode, 0);
    // Runs well past the absence limit: the application is where the record says.
    for (int i = 0; i < 4; ++i) {
        // Each run exports from the source exactly once and exits 0, across four runs.
        auto run = w.run();
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.messages, std::vector<std::string>{w.exportedFrom(w.source())});
    }
    EXPECT_TRUE(fs::exists(w.helper));
    // The helper is still installed and no counter file has appeared.
    EXPECT_FALSE(fs::exists(w.counter()));
}
#endif

TEST(HelperPackaging, OnlyTheRefreshGroupCanRequestARunAndNobodyCanPlantFiles) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to install and to act as other users";
    InstallWorld w;
    ASSERT_EQ(w.install().exitCode, 0);
    // The folder path contains a space, so it must be quoted for the shell.
    const std::string folder = PrivilegedShell::shellQuoted(w.support().string());
    // The script enters the support folder, or exits with 9 if it cannot. Each try prints
    // "name:yes " or "name:no " according to its exit status, with errors silenced, e.g.
    // "write:yes " when the refresh file could be written.
    const std::string attempts =
        "cd " + folder +
        " || exit 9\n"
        "try() { if (\"$@\") 2>/dev/null; then printf '%s:yes ' \"$1\"; else printf '%s:no ' \"$1\"; fi; }\n"
        "write() { printf now > refresh; }\n"
        "create() { : > planted; }\n"
        "link() { ln -s /etc/passwd planted-link; }\n"
        "replace() { mv refresh refresh.old; }\n"
        "remove() { rm -f refresh; }\n"
        "try write; try create; try link; try replace; try remove\n";
    // Runs the attempts as nobody with group nogroup and the given supplementary groups, and
    // returns what they printed.
    auto as = [&](const std::string& groups) {
        return test::runWithin("/usr/bin/setpriv",
                                 {"--reuid=nobody", "--regid=nogroup", groups, "/bin/sh", "-c", attempts}, 10s)
            .out;
    };
    // A member of the refresh group can rewrite the existing refresh file but cannot add, link,
    // rename or delete anything in the root-owned 0755 folder.
    EXPECT_EQ(as("--groups=" + std::to_string(refreshGroup)), "write:yes create:no link:no replace:no remove:no ");
    EXPECT_EQ(as("--clear-groups"), "write:no create:no link:no replace:no remove:no ");
    // The content written by the group member is still in place, which proves the write reached
    // the file.
    EXPECT_EQ(slurp(w.support() / "refresh"), "now");

    // The installed helper accepts the folder as it is.
    auto r = w.run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.messages, std::vector<std::string>{w.exportedFrom(w.source())});
}

// The prepared folder is writable by everyone and holds links to a root-owned file under the
// export's and the refresh file's names.
TEST(HelperPackaging, InstallReplacesASupportFolderOthersCouldChange) {
    if (::geteuid() != 0) GTEST_SKIP() << "the installer gives its files to root";
    InstallWorld w;
    const auto victim = w.dir.write("etc/victim", "precious");
    fs::create_directories(w.support());
    fs::permissions(w.support(), fs::perms::all);
    fs::create_symlink(victim, w.support() / "backup_manifest.plist");
    fs::create_symlink(victim, w.support() / "refresh");

    auto r = w.install();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ownerOf(w.support()), (Owner{0755, 0, 0}));
    // symlink_status, so that a link still standing there would count as existing whether or not
    // it dangles.
    EXPECT_FALSE(fs::exists(fs::symlink_status(w.exported())));
    EXPECT_FALSE(fs::is_symlink(w.support() / "refresh"));
    // The victim keeps its content and its owner, so nothing was written or changed through the
    // links.
    EXPECT_EQ(slurp(victim), "precious");
    EXPECT_EQ(ownerOf(victim), (Owner{0644, 0, 0}));
}

TEST(HelperPackaging, InstallNeverChangesWhatIsPlantedAtTheLogPath) {
    if (::geteuid() != 0) GTEST_SKIP() << "the installer gives its files to root";
    // Each case plants something at the log path before installing; only ownLog is a regular file
    // that belongs there.
    enum class Plant { link, danglingLink, hardLink, fifo, ownLog };
    struct Case {
        const char* name;
        Plant plant;
    };
    const std::vector<Case> cases = {{"link", Plant::link},
                                     {"danglingLink", Plant::danglingLink},
                                     {"hardLink", Plant::hardLink},
                                     {"fifo", Plant::fifo},
                                     {"anEarlierLogKeepsItsLines", Plant::ownLog}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallWorld w;
        const auto log = w.dir / "var/log/kestrix-helper.log";
        // A private file of another user, on the same file system so that it can be hard-linked.
        const auto victim = w.dir.write("var/private", "secret");
        // The victim gets an owner and group other than root and mode 0600, so that any change
        // made through the plant can be seen.
        ASSERT_EQ(::chown(victim.c_str(), 65534, 65534), 0);
        fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
        const auto missing = w.dir / "etc/created-through-a-link";
        switch (c.plant) {
            case Plant::link: fs::create_symlink(victim, log); break;
            case Plant::danglingLink: fs::create_symlink(missing, log); break;
            case Plant::hardLink: fs::create_hard_link(victim, log); break;
            case Plant::fifo: ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0); break;
            case Plant::ownLog: w.dir.write("var/log/kestrix-helper.log", "earlier lines\n"); break;
        }

        auto r = w.install();
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ownerOf(victim), (Owner{0600, 65534, 65534}));
        EXPECT_EQ(slurp(victim), "secret");
        EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
        // The log must end up as a regular file in its own right, never the link, the FIFO or the
        // victim.
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(log)));  // before reading it: a FIFO would block
        EXPECT_EQ(ownerOf(log), (Owner{0644, 0, 0}));
        // A link count of 1 shows the log no longer shares its inode with the victim.
        EXPECT_EQ(fs::hard_link_count(log), 1u);
        // An earlier regular log keeps its lines; in every other case the installer starts an
        // empty log.
        EXPECT_EQ(slurp(log), c.plant == Plant::ownLog ? "earlier lines\n" : "");
    }
}

// The one-step set-up, run from another folder: it brings the built helper up to date and installs
// it, as root directly and otherwise through sudo; a relative prefix names a folder where it runs.
TEST(HelperPackaging, SetupScriptInstallsIntoAPrefixAsRootOrThroughSudo) {
    if (::geteuid() != 0) GTEST_SKIP() << "the installer gives its files to root";
    // The build folder is two levels above the built helper binary.
    const fs::path build = fs::path(KESTRIX_HELPER).parent_path().parent_path();
    // The system PATH, or a fallback when none is set, is put after the fake tools and is also
    // passed to the fake sudo.
    const std::string systemPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    for (bool throughSudo : {false, true}) {
        SCOPED_TRACE(throughSudo ? "through sudo" : "as root");
        TempDir dir;
        const fs::path calls = dir.path() / "sudo-calls";
        // sudo records what it is asked to run and runs it; id, when set, says an ordinary user runs this.
        dir.script("bin/sudo", "echo \"$*\" >> '" + calls.string() + "'\nPATH='" + systemPath + "' exec \"$@\"\n");
        // Only in the sudo case does "id -u" report 1000, so the set-up script believes it is run
        // by an ordinary user.
        if (throughSudo) dir.script("bin/id", "if [ \"$1\" = -u ]; then echo 1000; else exec /usr/bin/id \"$@\"; fi\n");
        fs::create_directories(dir.path() / "elsewhere");
        // The application the helper will serve, inside the world.
        dir.write("elsewhere/world" + appPath, "");
        // The prefix "world" is relative and the command starts in "elsewhere", so everything must
        // land in elsewhere/world.
        const std::string command = "cd '" + (dir.path() / "elsewhere").string() + "' && PATH='" +
                                    (dir.path() / "bin").string() + ":" + systemPath + "' KESTRIX_BUILD_DIR='" +
                                    build.string() + "' exec '" KESTRIX_SOURCE_DIR "/setup-helper.sh' " +
                                    "--app " + appPath + " --service-manager systemd --refresh-group " +
                                    std::to_string(refreshGroup) + " world";
        // The limit is long because the script brings the built helper up to date before
        // installing.
        auto r = test::runWithin("/bin/sh", {"-c", command}, 300s);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

        const fs::path world = dir.path() / "elsewhere/world";
        EXPECT_TRUE(slurp(world / "usr/local/libexec/kestrix-helper") == slurp(KESTRIX_HELPER));
        EXPECT_EQ(ownerOf(world / "usr/local/libexec/kestrix-helper"), (Owner{0755, 0, 0}));
        EXPECT_EQ(ownerOf(world / "Library/Application Support/Kestrix"), (Owner{0755, 0, 0}));
        EXPECT_EQ(ownerOf(world / "Library/Application Support/Kestrix/refresh"), (Owner{0664, 0, refreshGroup}));
        EXPECT_TRUE(fs::exists(world / "etc/systemd/system/kestrix-helper.service"));
        if (!appPathRecord.empty()) {
            EXPECT_EQ(slurp(world / appPathRecord), appPath + "\n");
        }
        // Run as root, the script never calls sudo. Through sudo it calls the installer once, with
        // the built application's --app coming before the one given on the command line.
        EXPECT_EQ(slurp(calls), throughSudo ? std::string(KESTRIX_SOURCE_DIR "/packaging/install-helper.sh --helper ") +
                                                  (build / "kestrix_helper/kestrix-helper").string() + " --app " +
                                                  (build / "Kestrix/kestrix").string() + " --app " + appPath +
                                                  " --service-manager systemd --refresh-group " +
                                                  std::to_string(refreshGroup) + " world\n"
                                            : std::string());
    }
}

TEST(HelperPackaging, EveryWayOfRemovingTheHelperLeavesNothingInstalled) {
    if (::geteuid() != 0) GTEST_SKIP() << "the installer gives its files to root";
    const auto manager = HelperSetup::platformServiceManager;
    struct Case {
        const char* name;
        std::function<void(InstallWorld&)> remove;
        std::string calls;  // the service calls after installing
    };
    // The service command that unloads the job, which differs between the managers.
    const std::string unload = manager == ServiceManager::launchd
                                   ? "bootout system/com.lumaren.Kestrix.helper\n"
                                   : "disable --now kestrix-helper.timer kestrix-helper.path\n";
    // The removal scripts first ask whether the job is loaded at all.
    const std::string checkedUnload =
        (manager == ServiceManager::launchd ? "print system/com.lumaren.Kestrix.helper\n" : "") + unload;
    // Runs a command with a 10-second limit and expects it to succeed.
    auto shell = [](const std::vector<std::string>& argv) {
        auto r = test::runWithin(argv.front(), {argv.begin() + 1, argv.end()}, 10s);
        EXPECT_EQ(r.exitCode, 0) << r.err;
    };
    // The helper removing itself once its application is gone, the installed uninstall script, and
    // the two forms of the command that HelperSetup builds. The inline form makes no daemon-reload
    // call.
    const std::vector<Case> cases = {
        {"byItself",
         [](InstallWorld& w) {
             w.removeApp();
             for (int i = 0; i < 3; ++i) EXPECT_EQ(w.run().exitCode, 0);
         },
         unload},
        {"byTheUninstallScript",
         [&](InstallWorld& w) { shell({(w.dir / "usr/local/libexec/kestrix-uninstall.sh").string(), w.root()}); },
         checkedUnload + (manager == ServiceManager::systemd ? "daemon-reload\n" : "")},
        {"byTheScriptCommand",
         [&](InstallWorld& w) { shell({"/bin/sh", "-c", HelperSetup::uninstallCommand(true, manager, w.root())}); },
         checkedUnload + (manager == ServiceManager::systemd ? "daemon-reload\n" : "")},
        {"byTheInlineCommands",
         [&](InstallWorld& w) {
             // The service tool is found on the path, as on a real machine.
             shell({"/usr/bin/env", "PATH=" + w.root() + "/bin:/usr/bin:/bin", "/bin/sh", "-c",
                    HelperSetup::uninstallCommand(false, manager, w.root())});
         },
         checkedUnload},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallWorld w(manager);
        ASSERT_EQ(w.install().exitCode, 0);
        // A working installation: one export, one request for a prompt run.
        ASSERT_EQ(w.run().exitCode, 0);
        ASSERT_TRUE(fs::exists(w.exported()));
        // The refresh file is rewritten, so removal must also clear a refresh file whose content
        // has changed since installing.
        w.dir.write("Library/Application Support/Kestrix/refresh", "2026-12-13T08:00:00Z");
        // The calls made so far, so that each case is expected to append only its own removal
        // calls.
        const std::string installCalls = w.calls();

        c.remove(w);
        // Nothing the installer or the runs created may remain, apart from the world's unchanged
        // files and the call record.
        EXPECT_EQ(w.leftOver(), (std::map<std::string, std::string>{}));
        // symlink_status, so that a link left at the support folder's place would also count as
        // left over.
        EXPECT_FALSE(fs::exists(fs::symlink_status(w.support())));
        EXPECT_EQ(w.calls(), installCalls + c.calls);
    }
}

// A job that fails to unload makes the removal fail with the service tool's message, by the
// script and by the inline commands alike, while every file is still removed; a job whose
// definition is already gone is not unloaded, and that is no failure.
TEST(HelperPackaging, AFailedUnloadIsReportedNotSwallowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "the installer gives its files to root";
    const auto manager = HelperSetup::platformServiceManager;
    const std::string toolName = manager == ServiceManager::launchd ? "launchctl" : "systemctl";
    struct Way {
        const char* name;
        bool script;
    };
    // Both the script and the inline commands, each with the job definitions present and with them
    // removed first.
    for (const Way way : {Way{"script", true}, Way{"inline", false}}) {
        for (const bool definitionsGone : {false, true}) {
            SCOPED_TRACE(std::string(way.name) + (definitionsGone ? ", definitions gone" : ""));
            InstallWorld w(manager);
            ASSERT_EQ(w.install().exitCode, 0);
            // The tool says the job is loaded, then refuses to unload it.
            w.dir.script("bin/" + toolName, "echo \"$*\" >> '" + (w.dir / "calls").string() +
                                                "'\ncase \"$1\" in print|daemon-reload) exit 0 ;; esac\n"
                                                "echo 'Failed to unload: Access denied' >&2; exit 1\n");
            // Deletes every job definition file, leaving the job as something the removal might
            // still try to unload.
            if (definitionsGone) {
                for (const auto& definition : jobDefinitions) fs::remove(w.dir / definition);
            }
            const std::string command = HelperSetup::uninstallCommand(way.script, manager, w.root());
            // The world's bin comes first on PATH, so the failing tool is the one that is found.
            auto r = test::runWithin("/usr/bin/env", {"PATH=" + w.root() + "/bin:/usr/bin:/bin", "/bin/sh", "-c", command},
                                     10s);
            // With systemd and the definitions gone, no unload is attempted, so the removal
            // succeeds and prints nothing. With launchd the fake tool's print succeeds, and the
            // removal fails with the tool's message either way.
            if (definitionsGone && manager == ServiceManager::systemd) {
                EXPECT_EQ(r.exitCode, 0) << r.err;
                EXPECT_EQ(r.err, "");
            } else {
                EXPECT_NE(r.exitCode, 0);
                EXPECT_NE(r.err.find("Failed to unload: Access denied"), std::string::npos) << r.err;
            }
            // Files are removed even when the unload fails.
            auto left = w.leftOver();
            left.erase("bin/" + toolName);  // the failing stand-in put in for this test
            EXPECT_EQ(left, (std::map<std::string, std::string>{}));
        }
    }
}

}  // namespace
}  // namespace kestrix::test
