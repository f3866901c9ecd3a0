// kestrix-helper against temporary system roots: the export, the search for the manifest, absence
// counting and self-removal, and links planted where a root process writes, reads or deletes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/HelperWorld.h"

namespace kestrix::test {
namespace {

using Messages = std::vector<std::string>;

std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Helper, ExportsACopyWithMode0644) {
    HelperWorld w;
    // No shared support folder yet, not even its parents.
    ASSERT_FALSE(fs::exists(w.dir / "Library"));
    auto r = w.run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.messages, Messages{w.exportedFrom(w.source())});
    EXPECT_EQ(slurp(w.exported()), manifestBytes);
    EXPECT_EQ(modeOf(w.exported()), 0644u);
    EXPECT_EQ(modeOf(w.support()), 0755u);

    // An earlier export with other permissions and content is replaced; nothing else is left over.
    const std::string bigger = manifestBytes + std::string(100000, 'x');
    w.dir.write("Backups.backupdb/Machine/backup_manifest.plist", bigger);
    fs::permissions(w.exported(), fs::perms::owner_read | fs::perms::owner_write);
    r = w.run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.messages, Messages{w.exportedFrom(w.source(), bigger.size())});
    EXPECT_EQ(slurp(w.exported()), bigger);
    EXPECT_EQ(modeOf(w.exported()), 0644u);
    EXPECT_EQ(entriesOf(w.support()), std::vector<std::string>{"backup_manifest.plist"});
}

TEST(Helper, FallsBackToTheTopLevelOfAMountedVolume) {
    struct Case {
        const char* name;
        std::optional<std::string> tool;  // none: no backup tool at all
    };
    const std::vector<Case> cases = {
        {"printsNothing", "exit 0\n"},
        {"printsANewline", "echo\n"},
        {"fails", "echo 'tmutil: no machine directory' >&2; exit 1\n"},
        {"namesAFolderWithoutManifest", "echo \"$KESTRIX_SYSTEM_ROOT/Backups.backupdb/Other\"\n"},
        {"missing", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HelperWorld w;
        fs::remove(w.source());
        fs::create_directories(w.dir / "Backups.backupdb/Other");
        if (c.tool) w.tool(*c.tool);
        else fs::remove(w.dir / "usr/bin/tmutil");
        fs::create_directories(w.dir / "Volumes/Macintosh HD");
        w.dir.write("Volumes/Macintosh HD/Users/backup_manifest.plist", "only the top level counts");
        const auto onVolume = w.dir.write("Volumes/Backup Disk/backup_manifest.plist", manifestBytes);

        auto r = w.run();
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.messages, Messages{w.exportedFrom(onVolume)});
        EXPECT_EQ(slurp(w.exported()), manifestBytes);
    }
}

TEST(Helper, TheMachineDirectoryComesBeforeTheVolumes) {
    HelperWorld w;
    w.dir.write("Volumes/Backup Disk/backup_manifest.plist", "older copy");
    auto r = w.run();
    EXPECT_EQ(r.messages, Messages{w.exportedFrom(w.source())});
    EXPECT_EQ(slurp(w.exported()), manifestBytes);
}

TEST(Helper, NoManifestAnywhereKeepsTheEarlierExport) {
    HelperWorld w;
    ASSERT_EQ(w.run().exitCode, 0);
    fs::remove(w.source());
    w.dir.write("Volumes/Backup Disk/Deeper/backup_manifest.plist", "not at the top level");
    fs::permissions(w.exported(), fs::perms::owner_read);

    auto r = w.run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.messages, Messages{"no backup manifest found"});
    EXPECT_EQ(slurp(w.exported()), manifestBytes);
    EXPECT_EQ(modeOf(w.exported()), 0400u);
}

TEST(Helper, ThreeRunsWithoutTheApplicationRemoveExactlyItsFiles) {
    HelperWorld w;
    // The helper's own files beside files of other programs that must stay.
    w.dir.script("usr/local/libexec/kestrix-uninstall.sh", "exit 0\n");
    w.dir.write("var/log/kestrix-helper.log", "earlier lines\n");
    for (const auto& job : jobDefinitions) w.dir.write(job, "job\n");
    w.dir.write("Library/Application Support/Kestrix/refresh", "2026-12-13T08:00:00Z");
    w.dir.write("Library/Application Support/Kestrix/backup_manifest.plist", "earlier export");
    w.dir.write("Library/Application Support/Kestrix/archive/readme", "a folder inside");
    w.dir.write("usr/local/libexec/other-helper", "other");
    w.dir.write("var/log/system.log", "other");
    w.dir.write("Library/LaunchDaemons/com.example.other.plist", "other");
    w.dir.write("etc/systemd/system/other.service", "other");
    w.dir.write("Library/Application Support/Other/settings", "other");
    w.removeApp();

    auto r = w.run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.messages, Messages{w.deferring(1)});
    EXPECT_EQ(slurp(w.counter()), "1");
    EXPECT_EQ(slurp(w.exported()), "earlier export");  // nothing exported while deferring

    r = w.run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.messages, Messages{w.deferring(2)});
    EXPECT_EQ(slurp(w.counter()), "2");
    EXPECT_EQ(slurp(w.exported()), "earlier export");
    EXPECT_FALSE(fs::exists(w.dir / "calls"));

    auto before = filesUnder(w.dir.path());
    r = w.run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.messages, Messages{w.uninstalling("3")});

    std::vector<std::string> removed = {"usr/local/libexec/kestrix-helper", "usr/local/libexec/kestrix-uninstall.sh",
                                        "var/log/kestrix-helper.log"};
    if (!appPathRecord.empty()) removed.push_back(appPathRecord);
    removed.insert(removed.end(), jobDefinitions.begin(), jobDefinitions.end());
    for (const auto& name : removed) ASSERT_EQ(before.erase(name), 1u) << name;
    std::erase_if(before, [](const auto& entry) { return entry.first.starts_with("Library/Application Support/Kestrix/"); });
    auto after = filesUnder(w.dir.path());
    // The service tool was asked once to unload the job, after the files were gone.
    EXPECT_EQ(after["calls"], unloadCall + "\nhelper-gone\n");
    after.erase("calls");
    EXPECT_EQ(after, before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(w.support())));
    EXPECT_TRUE(fs::exists(w.dir / "Library/Application Support/Other"));
}

TEST(Helper, ReadsTheCounterAsATrimmedDecimalInteger) {
    struct Case {
        const char* name;
        std::string counter;
        std::optional<std::string> written;  // the next count; none when the run removes the helper
        std::string uninstallCount;
    };
    const std::vector<Case> cases = {
        {"twoWithNewline", "2\n", std::nullopt, "3"},
        {"oneWithWhitespace", " \t1\r\n", "2", ""},
        {"plusSign", "+1", "2", ""},
        {"notANumber", "two", "1", ""},
        {"fraction", "1.5", "1", ""},
        {"trailingText", "1 tick", "1", ""},
        {"empty", "", "1", ""},
        {"minusOne", "-1", "0", ""},
        {"tooLarge", "99999999999999999999", "1", ""},
        {"largest", "9223372036854775807", std::nullopt, "9223372036854775807"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HelperWorld w;
        w.removeApp();
        w.dir.write("Library/Application Support/Kestrix/.orphan-ticks", c.counter);
        auto r = w.run();
        EXPECT_EQ(r.exitCode, 0);
        if (c.written) {
            EXPECT_EQ(r.messages, Messages{w.deferring(std::stoi(*c.written))});
            EXPECT_EQ(slurp(w.counter()), *c.written);
            EXPECT_TRUE(fs::exists(w.helper));
        } else {
            EXPECT_EQ(r.messages, Messages{w.uninstalling(c.uninstallCount)});
            EXPECT_FALSE(fs::exists(w.helper));
            EXPECT_FALSE(fs::exists(w.support()));
        }
    }
}

TEST(Helper, FindingTheApplicationStartsTheCountAgain) {
    HelperWorld w;
    w.dir.write("Library/Application Support/Kestrix/.orphan-ticks", "2");
    auto r = w.run();
    EXPECT_EQ(r.messages, Messages{w.exportedFrom(w.source())});
    EXPECT_FALSE(fs::exists(w.counter()));

    w.removeApp();
    r = w.run();
    EXPECT_EQ(r.messages, Messages{w.deferring(1)});
    EXPECT_EQ(slurp(w.counter()), "1");
}

TEST(Helper, DevelopmentMarkerSkipsTheApplicationCheck) {
    HelperWorld w;
    w.removeApp();
    w.dir.write("Library/Application Support/Kestrix/.dev-install", "");
    w.dir.write("Library/Application Support/Kestrix/.orphan-ticks", "2");
    for (int i = 0; i < 3; ++i) {
        auto r = w.run();
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.messages, Messages{w.exportedFrom(w.source())});
    }
    EXPECT_EQ(slurp(w.exported()), manifestBytes);
    EXPECT_EQ(slurp(w.counter()), "2");  // neither read nor deleted
    EXPECT_TRUE(fs::exists(w.helper));
    EXPECT_FALSE(fs::exists(w.dir / "calls"));
}

#ifndef __APPLE__
// Without a record of the application's place the helper cannot tell that it is gone: it exports
// and never counts, however often it runs. A record nobody but root may trust (a link, one others
// can change) or one that names no absolute path counts as none; a record naming a missing
// program counts as usual.
TEST(Helper, TheApplicationIsLookedForWhereTheInstallerRecordedIt) {
    // unrecorded: exports, saying why it does not look for the application.
    enum class Expect { unrecorded, exports, defers };
    struct Case {
        const char* name;
        std::function<void(const HelperWorld&)> record;
        Expect expect;
    };
    const auto writable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::group_write | fs::perms::others_read;
    const std::vector<Case> cases = {
        {"noRecord", [](const HelperWorld& w) { fs::remove(w.dir / appPathRecord); }, Expect::unrecorded},
        {"empty", [](const HelperWorld& w) { w.dir.write(appPathRecord, "\n"); }, Expect::unrecorded},
        {"relative", [](const HelperWorld& w) { w.dir.write(appPathRecord, "opt/kestrix/bin/kestrix\n"); },
         Expect::unrecorded},
        {"link",
         [](const HelperWorld& w) {
             w.dir.write("elsewhere/record", "/opt/gone\n");
             fs::remove(w.dir / appPathRecord);
             fs::create_symlink(w.dir / "elsewhere/record", w.dir / appPathRecord);
         },
         Expect::unrecorded},
        {"othersCanChangeIt",
         [writable](const HelperWorld& w) {
             w.dir.write(appPathRecord, "/opt/gone\n");
             fs::permissions(w.dir / appPathRecord, writable);
         },
         Expect::unrecorded},
        {"namesAMissingProgram", [](const HelperWorld& w) { w.dir.write(appPathRecord, "/opt/gone\n"); },
         Expect::defers},
        {"namesTheProgram", [](const HelperWorld&) {}, Expect::exports},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HelperWorld w;
        c.record(w);
        for (int i = 1; i <= 3; ++i) {
            auto r = w.run();
            EXPECT_EQ(r.exitCode, 0);
            if (c.expect == Expect::defers) {
                if (i < 3) {
                    EXPECT_EQ(r.messages, Messages{"app absent from " + w.root() + "/opt/gone (" + std::to_string(i) +
                                                   "/3) — deferring"});
                }
                continue;
            }
            Messages expected{w.exportedFrom(w.source())};
            if (c.expect == Expect::unrecorded) {
                expected.insert(expected.begin(), "no application path recorded in " + (w.dir / appPathRecord).string() +
                                                      " — not checking for the application");
            }
            EXPECT_EQ(r.messages, expected);
        }
        EXPECT_EQ(fs::exists(w.helper), c.expect != Expect::defers);
        EXPECT_FALSE(fs::exists(w.counter()));
    }
}
#endif

TEST(Helper, AnOrdinaryUserIsToldThatRootRightsAreMissing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    HelperWorld w;
    ASSERT_EQ(w.run().exitCode, 0);  // an earlier export by root
    fs::permissions(w.source(), fs::perms::owner_read | fs::perms::owner_write);

    auto r = w.run({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.messages, Messages{"read denied: not running as root. The helper must be started by its "
                                   "LaunchDaemon, not invoked directly. Source: " +
                                   w.source().string()});
    EXPECT_EQ(slurp(w.exported()), manifestBytes);
    EXPECT_EQ(modeOf(w.exported()), 0644u);
}

TEST(Helper, WithoutFullDiskAccessTheLogSaysWhereToGrantIt) {
#ifndef KESTRIX_DENY_OPEN
    GTEST_SKIP() << "no way to refuse the manifest read with EPERM on this system";
#else
    HelperWorld w;
    ASSERT_EQ(w.run().exitCode, 0);  // an earlier export
    auto r = w.run({KESTRIX_DENY_OPEN});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.messages, Messages{"read denied: the helper does not have Full Disk Access. Grant it to " +
                                   w.helper.string() +
                                   " in System Settings > Privacy & Security > Full Disk Access, then press Refresh "
                                   "in Kestrix. Source: " +
                                   w.source().string()});
    EXPECT_EQ(slurp(w.exported()), manifestBytes);
#endif
}

TEST(Helper, FailedExportIsLoggedAndLeavesNothingHalfWritten) {
    HelperWorld w;
    w.dir.write("Library/Application Support/Kestrix/backup_manifest.plist/inside", "a folder in the way");
    auto r = w.run();
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_TRUE(r.messages[0].starts_with("export failed: ")) << r.messages[0];
    EXPECT_NE(r.messages[0].find(w.exported().string()), std::string::npos) << r.messages[0];
    EXPECT_EQ(entriesOf(w.support()), std::vector<std::string>{"backup_manifest.plist"});
    EXPECT_EQ(slurp(w.exported() / "inside"), "a folder in the way");
}

// ---- Planted links -----------------------------------------------------------------------------

TEST(Helper, LinkAtTheExportPathIsRefused) {
    struct Case {
        const char* name;
        bool targetExists;
    };
    for (const auto& c : {Case{"toAFile", true}, Case{"dangling", false}}) {
        SCOPED_TRACE(c.name);
        HelperWorld w;
        const auto victim = w.dir / "etc/victim";
        if (c.targetExists) {
            w.dir.write("etc/victim", "precious");
            fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
        }
        fs::create_directories(w.support());
        fs::create_symlink(victim, w.exported());

        auto r = w.run();
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.messages, Messages{"refused: " + w.exported().string() + " is a symbolic link"});
        EXPECT_EQ(fs::read_symlink(w.exported()), victim);
        if (c.targetExists) {
            EXPECT_EQ(slurp(victim), "precious");
            EXPECT_EQ(modeOf(victim), 0600u);
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
        }
        EXPECT_EQ(entriesOf(w.support()), std::vector<std::string>{"backup_manifest.plist"});
    }
}

TEST(Helper, LinkInPlaceOfTheSupportFolderRedirectsNothing) {
    struct Case {
        const char* name;
        bool app;
        std::function<void(const HelperWorld&)> plant;  // into the link's target folder
    };
    const std::vector<Case> cases = {
        {"exporting", true, [](const HelperWorld& w) { w.dir.write("elsewhere/.orphan-ticks", "1"); }},
        {"deferring", false, [](const HelperWorld& w) { w.dir.write("elsewhere/keep", "x"); }},
        {"uninstalling", false,
         [](const HelperWorld& w) {
             w.dir.write("elsewhere/.orphan-ticks", "2");
             w.dir.write("elsewhere/keep", "x");
         }},
        {"devMarker", false, [](const HelperWorld& w) { w.dir.write("elsewhere/.dev-install", ""); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HelperWorld w;
        if (!c.app) w.removeApp();
        c.plant(w);
        fs::create_directories(w.support().parent_path());
        fs::create_symlink(w.dir / "elsewhere", w.support());
        const auto before = filesUnder(w.dir / "elsewhere");

        auto r = w.run();
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.messages, Messages{"refused: " + w.support().string() + " is a symbolic link"});
        EXPECT_EQ(filesUnder(w.dir / "elsewhere"), before);
        EXPECT_TRUE(fs::is_symlink(w.support()));
        EXPECT_TRUE(fs::exists(w.helper));
        EXPECT_FALSE(fs::exists(w.dir / "calls"));
    }
}

TEST(Helper, SupportFolderOthersCanChangeIsRefused) {
    struct Case {
        const char* name;
        fs::perms perms;
        bool ownedByNobody;
    };
    const auto base = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec;
    const std::vector<Case> cases = {
        {"worldWritable", fs::perms::all, false},
        {"groupWritable", base | fs::perms::group_write, false},
        {"stickyButWorldWritable", fs::perms::all | fs::perms::sticky_bit, false},
        {"ownedByAnotherUser", base, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HelperWorld w;
        fs::create_directories(w.support());
        fs::permissions(w.support(), c.perms);
        if (c.ownedByNobody) {
            if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
            ASSERT_EQ(::chown(w.support().c_str(), 65534, 65534), 0);
        }
        auto r = w.run();
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.messages, Messages{"refused: " + w.support().string() +
                                       " can be changed by other users; it must belong to root and be writable only "
                                       "by its owner"});
        EXPECT_TRUE(fs::is_empty(w.support()));
    }
}

TEST(Helper, LinkAtTheManifestIsPassedOverLikeAMissingOne) {
    struct Case {
        const char* name;
        bool onVolume;      // the link is on a volume, not in the machine directory
        bool realOnVolume;  // a real manifest waits on a later volume
    };
    for (const auto& c : {Case{"inTheMachineDirectory", false, false}, Case{"beforeAVolume", false, true},
                          Case{"onAVolume", true, false}}) {
        SCOPED_TRACE(c.name);
        HelperWorld w;
        const auto secret = w.dir.write("etc/secret", "root only");
        fs::permissions(secret, fs::perms::owner_read);
        fs::path link = w.source();
        if (c.onVolume) {
            w.tool("exit 1\n");
            link = w.dir / "Volumes/USB/backup_manifest.plist";
            fs::create_directories(link.parent_path());
        }
        fs::remove(link);
        fs::create_symlink(secret, link);
        const auto real = w.dir / "Volumes/Real/backup_manifest.plist";
        if (c.realOnVolume) w.dir.write("Volumes/Real/backup_manifest.plist", manifestBytes);

        auto r = w.run();
        EXPECT_EQ(r.exitCode, 0);
        const std::string skipped = "skipped " + link.string() + ": it is a symbolic link";
        if (c.realOnVolume) {
            EXPECT_EQ(r.messages, (Messages{skipped, w.exportedFrom(real)}));
            EXPECT_EQ(slurp(w.exported()), manifestBytes);
        } else {
            EXPECT_EQ(r.messages, (Messages{skipped, "no backup manifest found"}));
            EXPECT_FALSE(fs::exists(fs::symlink_status(w.exported())));
        }
    }
}

TEST(Helper, ManifestAboveTheCapIsNotCopied) {
    HelperWorld w;
    ASSERT_EQ(w.run().exitCode, 0);  // an earlier export
    // Sparse: the size without the disk space.
    ASSERT_EQ(::truncate(w.source().c_str(), (64 << 20) + 1), 0);
    auto r = w.run();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.messages, Messages{"export failed: could not read " + w.source().string() +
                                   ": larger than 64 MiB, far more than any backup manifest"});
    EXPECT_EQ(slurp(w.exported()), manifestBytes);
    EXPECT_EQ(entriesOf(w.support()), std::vector<std::string>{"backup_manifest.plist"});
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(Helper, CopiesInPiecesUnderATightMemoryLimit) {
    HelperWorld w;
    const std::size_t size = 48 << 20;
    ASSERT_EQ(::truncate(w.source().c_str(), static_cast<off_t>(size)), 0);
    // 24 MiB of data segment: far less than the manifest, plenty for the program itself.
    auto r = w.run({"/bin/sh", "-c", "ulimit -d 24576 && exec \"$@\"", "sh"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.messages, Messages{w.exportedFrom(w.source(), size)});
    EXPECT_EQ(fs::file_size(w.exported()), size);
}
#endif

TEST(Helper, ManifestThatIsNoRegularFileFailsWithoutBlocking) {
    HelperWorld w;
    fs::remove(w.source());
    ASSERT_EQ(::mkfifo(w.source().c_str(), 0644), 0);
    auto r = w.run();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.messages, Messages{"export failed: could not read " + w.source().string() + ": not a regular file"});
    EXPECT_FALSE(fs::exists(w.exported()));
}

TEST(Helper, LinkAtTheCounterIsReplacedNotFollowed) {
    HelperWorld w;
    w.removeApp();
    const auto victim = w.dir.write("etc/victim", "2");
    fs::create_directories(w.support());
    fs::create_symlink(victim, w.counter());

    auto r = w.run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.messages, Messages{w.deferring(1)});  // the link's target was not read either
    EXPECT_EQ(slurp(victim), "2");
    EXPECT_FALSE(fs::is_symlink(w.counter()));
    EXPECT_EQ(slurp(w.counter()), "1");
}

TEST(Helper, SelfRemovalDeletesLinksNotWhatTheyPointTo) {
    HelperWorld w;
    // This run's helper lives elsewhere, so that its installed path can be a link.
    const auto running = w.dir / "opt/kestrix-helper";
    fs::create_directories(running.parent_path());
    fs::rename(w.helper, running);
    w.helper = running;

    const auto victims = w.dir / "victims";
    const std::vector<std::string> linked = {"usr/local/libexec/kestrix-helper", "usr/local/libexec/kestrix-uninstall.sh",
                                             "var/log/kestrix-helper.log", jobDefinitions.front()};
    for (std::size_t i = 0; i < linked.size(); ++i) {
        const auto victim = w.dir.write("victims/file" + std::to_string(i), "keep " + std::to_string(i));
        fs::create_directories((w.dir / linked[i]).parent_path());
        fs::create_symlink(victim, w.dir / linked[i]);
    }
    w.dir.write("victims/folder/inside", "keep folder");
    w.dir.write("victims/deep", "keep deep");
    w.dir.write("Library/Application Support/Kestrix/.orphan-ticks", "2");
    fs::create_symlink(victims / "file0", w.support() / "refresh");
    fs::create_symlink(victims / "folder", w.support() / "linked-folder");
    fs::create_directories(w.support() / "real-folder");
    fs::create_symlink(victims / "deep", w.support() / "real-folder/link");
    w.removeApp();

    const auto kept = filesUnder(victims);
    auto r = w.run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.messages, Messages{w.uninstalling("3")});
    for (const auto& name : linked) EXPECT_FALSE(fs::exists(fs::symlink_status(w.dir / name))) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(w.support())));
    EXPECT_EQ(filesUnder(victims), kept);
}

}  // namespace
}  // namespace kestrix::test
