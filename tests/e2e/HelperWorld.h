// A temporary system root for running the built kestrix-helper: the application, a
// stand-in backup tool that names a machine directory holding a manifest, the helper installed
// at its place, and a stand-in service tool that records how it was called.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "KestrixKit/Platform/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TimedRun.h"

namespace kestrix::test {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline unsigned modeOf(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Every entry under `root` that is not a folder (links as links), with its content or link target.
inline std::map<std::string, std::string> filesUnder(const fs::path& root) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const auto rel = fs::relative(it->path(), root).string();
        if (it->is_symlink()) files[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (!it->is_directory()) files[rel] = slurp(it->path());
    }
    return files;
}

struct HelperRun {
    int exitCode = -1;
    std::vector<std::string> messages;  // the log lines without their time stamps
    std::string err;
};

// Where the helper looks for the application: the bundle's fixed place on macOS; elsewhere the
// program whose path the installer records for it.
#ifdef __APPLE__
inline const std::string appPath = "/Applications/Kestrix.app";
inline const std::string appPathRecord;
#else
inline const std::string appPath = "/opt/kestrix/bin/kestrix";
inline const std::string appPathRecord = "usr/local/libexec/kestrix-app-path";
#endif

#ifdef __APPLE__
inline const std::string serviceToolPath = "bin/launchctl";
inline const std::string unloadCall = "bootout system/com.lumaren.Kestrix.helper";
inline const std::vector<std::string> jobDefinitions = {"Library/LaunchDaemons/com.lumaren.Kestrix.helper.plist"};
#else
inline const std::string serviceToolPath = "bin/systemctl";
inline const std::string unloadCall = "disable --now kestrix-helper.timer kestrix-helper.path";
inline const std::vector<std::string> jobDefinitions = {"etc/systemd/system/kestrix-helper.service",
                                                        "etc/systemd/system/kestrix-helper.timer",
                                                        "etc/systemd/system/kestrix-helper.path"};
#endif

// Some bytes of a manifest, NUL and bytes that are no UTF-8 included: the export is a copy.
inline const std::string manifestBytes = std::string("bplist00\0\x01\xff\xfe\x80 backups\n", 22);

class HelperWorld {
public:
    TempDir dir;
    fs::path helper;  // the helper that runs

    HelperWorld() {
        // An unprivileged run must be able to reach inside.
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
#ifdef __APPLE__
        fs::create_directories(dir / "Applications/Kestrix.app/Contents");
#else
        dir.script(appPath.substr(1), "exit 0\n");
        dir.write(appPathRecord, appPath + "\n");
#endif
        dir.write("Backups.backupdb/Machine/backup_manifest.plist", manifestBytes);
        tool("echo '" + machineDirectory().string() + "'\n");
        helper = dir / "usr/local/libexec/kestrix-helper";
        fs::create_directories(helper.parent_path());
        fs::copy_file(KESTRIX_HELPER, helper);
        dir.script(serviceToolPath, "echo \"$*\" >> '" + (dir / "calls").string() + "'\nif [ -e '" + helper.string() +
                                        "' ]; then echo helper-present; else echo helper-gone; fi >> '" +
                                        (dir / "calls").string() + "'\n");
    }

    std::string root() const { return dir.str(); }
    fs::path machineDirectory() const { return dir / "Backups.backupdb/Machine"; }
    fs::path source() const { return machineDirectory() / "backup_manifest.plist"; }
    fs::path support() const { return dir / "Library/Application Support/Kestrix"; }
    fs::path exported() const { return support() / "backup_manifest.plist"; }
    fs::path counter() const { return support() / ".orphan-ticks"; }
    std::string appBundle() const { return root() + appPath; }

    // The stand-in backup tool, runnable by any user.
    void tool(const std::string& body) const {
        fs::permissions(dir.script("usr/bin/tmutil", body), fs::perms::owner_all | fs::perms::group_read |
                                                                 fs::perms::group_exec | fs::perms::others_read |
                                                                 fs::perms::others_exec);
    }
    void removeApp() const { fs::remove_all(dir / appPath.substr(1)); }
    std::string calls() const { return slurp(dir / "calls"); }

    std::string deferring(int count) const {
        return "app absent from " + appBundle() + " (" + std::to_string(count) + "/3) — deferring";
    }
    std::string uninstalling(const std::string& count) const {
        return "app absent from " + appBundle() + " for " + count + " checks — self-uninstalling";
    }
    std::string exportedFrom(const fs::path& from, std::size_t bytes = manifestBytes.size()) const {
        return "exported " + std::to_string(bytes) + " bytes from " + from.string();
    }

    // Runs the helper once with this world as its system root; `wrapper` goes in front (setpriv).
    HelperRun run(std::vector<std::string> wrapper = {}) const {
        std::vector<std::string> argv = std::move(wrapper);
        argv.insert(argv.end(), {"/usr/bin/env", "KESTRIX_SYSTEM_ROOT=" + root(), helper.string()});
        const std::string executable = argv.front();
        argv.erase(argv.begin());
        const std::time_t before = std::time(nullptr);
        auto result = test::runWithin(executable, argv, std::chrono::seconds(5));
        const std::time_t after = std::time(nullptr);

        HelperRun run;
        run.exitCode = result.exitCode;
        run.err = result.err;
        static const std::regex line(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)Z (.*))");
        std::istringstream lines(result.err);
        for (std::string text; std::getline(lines, text);) {
            std::smatch m;
            if (!std::regex_match(text, m, line)) {
                ADD_FAILURE() << "not a log line: " << text;
                continue;
            }
            std::tm tm{};
            tm.tm_year = std::stoi(m[1]) - 1900;
            tm.tm_mon = std::stoi(m[2]) - 1;
            tm.tm_mday = std::stoi(m[3]);
            tm.tm_hour = std::stoi(m[4]);
            tm.tm_min = std::stoi(m[5]);
            tm.tm_sec = std::stoi(m[6]);
            const std::time_t stamp = ::timegm(&tm);
            EXPECT_TRUE(stamp >= before && stamp <= after) << "the time stamp is not the UTC time of the run: " << text;
            run.messages.push_back(m[7]);
        }
        EXPECT_TRUE(result.err.empty() || result.err.back() == '\n');
        return run;
    }
};

}  // namespace kestrix::test
