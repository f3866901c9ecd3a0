/*
 * Checks how FullDiskAccessProbe::probe classifies a protected file by trying to open it: a
 * successful open means granted, EPERM means denied, and any other error means indeterminate. An
 * injected open function records every call, so the tests can show that a missing path or anything
 * other than a regular file is judged without being opened. Other tests probe real files to check
 * that no descriptor is left open and that plain permission bits, seen by an unprivileged user,
 * give indeterminate and not denied. The status names round-trip through their raw text, and the
 * probe's constants are pinned.
 */
#include "KestrixKit/Insight/FullDiskAccessProbe.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ProcessFacts.h"
#include "tests/support/TempDir.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

// The error the fake open reports through errno; 0 makes it call the real open.
struct OpenOutcomeCase {
    const char* name;
    int error;  // 0: the open succeeds
    FDAStatus expected;
};

class ProbeOpenOutcome : public ::testing::TestWithParam<OpenOutcomeCase> {};

// The fake open records each path and its flags, so the test can require exactly one call, on that
// file, read-only and non-blocking.
TEST_P(ProbeOpenOutcome, ClassifiesTheErrorNumber) {
    test::TempDir dir;
    const auto file = dir.write("TCC.db", "x").string();
    std::vector<std::pair<std::string, int>> calls;
    const auto open = [&](const char* path, int flags) {
        calls.emplace_back(path, flags);
        if (GetParam().error == 0) return ::open(path, flags);
        errno = GetParam().error;
        return -1;
    };
    EXPECT_EQ(FullDiskAccessProbe::probe(file, open), GetParam().expected);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, file);
    // Read-only, and without waiting should a FIFO stand there.
    EXPECT_EQ(calls[0].second & O_ACCMODE, O_RDONLY);
    EXPECT_NE(calls[0].second & O_NONBLOCK, 0);
}

// Only EPERM counts as denied; EACCES comes from ordinary permission bits and is indeterminate,
// like ENOENT and EIO.
INSTANTIATE_TEST_SUITE_P(Table, ProbeOpenOutcome,
                         ::testing::Values(OpenOutcomeCase{"opened", 0, FDAStatus::granted},
                                           OpenOutcomeCase{"notPermitted", EPERM, FDAStatus::denied},
                                           OpenOutcomeCase{"permissionBits", EACCES, FDAStatus::indeterminate},
                                           OpenOutcomeCase{"goneMeanwhile", ENOENT, FDAStatus::indeterminate},
                                           OpenOutcomeCase{"ioError", EIO, FDAStatus::indeterminate}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The fake open would answer EPERM, so opened staying false shows the probe looks for the file
// before opening it. The second call uses the real open on a path whose folder does not exist.
TEST(FullDiskAccessProbe, MissingFileIsIndeterminateWithoutOpening) {
    test::TempDir dir;
    bool opened = false;
    const auto open = [&](const char*, int) {
        opened = true;
        errno = EPERM;
        return -1;
    };
    EXPECT_EQ(FullDiskAccessProbe::probe((dir / "missing.db").string(), open), FDAStatus::indeterminate);
    EXPECT_FALSE(opened);
    EXPECT_EQ(FullDiskAccessProbe::probe((dir / "missing" / "TCC.db").string()), FDAStatus::indeterminate);
}

// The fake open adds O_NONBLOCK so that a wrong open of the FIFO could not hang the test.
TEST(FullDiskAccessProbe, AnythingButARegularFileIsIndeterminateWithoutOpening) {
    test::TempDir dir;
    fs::create_directories(dir / "folder.db");
    ASSERT_EQ(::mkfifo((dir / "fifo.db").c_str(), 0644), 0);
    for (const char* name : {"folder.db", "fifo.db"}) {
        bool opened = false;
        const auto open = [&](const char* path, int flags) {
            opened = true;
            return ::open(path, flags | O_NONBLOCK);
        };
        EXPECT_EQ(FullDiskAccessProbe::probe((dir / name).string(), open), FDAStatus::indeterminate) << name;
        EXPECT_FALSE(opened) << name;
    }
}

// Five probes leave the descriptor count unchanged, so each one closes what it opens.
TEST(FullDiskAccessProbe, ReadableFileIsGrantedAndLeavesNoDescriptorOpen) {
    test::TempDir dir;
    const auto file = dir.write("TCC.db", "SQLite format 3").string();
    const int before = test::openDescriptorCount();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(FullDiskAccessProbe::probe(file), FDAStatus::granted);
    EXPECT_EQ(test::openDescriptorCount(), before);
}

// Outcome of probing `path` as an unprivileged user, and the errno of a plain read-only open
// there, so the test can tell EACCES from a path the user cannot even reach.
struct Unprivileged {
    FDAStatus status;
    // Stays -1 when the child could not drop its privileges.
    int openError;
};

// As root, a forked child drops to the nobody user (65534 if there is none) and reports back
// through a pipe. The parent throws if the reply is short or the child exits with an error.
Unprivileged probeAsUnprivilegedUser(const std::string& path) {
    if (::geteuid() != 0) {
        // Not root: the permission bits already apply to this process.
        const int fd = ::open(path.c_str(), O_RDONLY);
        const int error = fd < 0 ? errno : 0;
        if (fd >= 0) ::close(fd);
        return {FullDiskAccessProbe::probe(path), error};
    }
    const passwd* nobody = ::getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    const gid_t gid = nobody ? nobody->pw_gid : 65534;
    int channel[2];
    if (::pipe(channel) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        Unprivileged result{FDAStatus::indeterminate, -1};
        // Groups and gid are dropped before uid, because once uid is no longer root, setgid and
        // setgroups would fail.
        if (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0) {
            const int fd = ::open(path.c_str(), O_RDONLY);
            result.openError = fd < 0 ? errno : 0;
            if (fd >= 0) ::close(fd);
            result.status = FullDiskAccessProbe::probe(path);
        }
        // _exit skips the handlers and destructors the child inherited; the exit status is 1 when
        // the whole result was not written.
        const ssize_t written = ::write(channel[1], &result, sizeof result);
        ::_exit(written == static_cast<ssize_t>(sizeof result) ? 0 : 1);
    }
    ::close(channel[1]);
    Unprivileged result{FDAStatus::indeterminate, -1};
    // The parent closed its copy of the write end, so read returns early if the child exits
    // without writing.
    const ssize_t got = ::read(channel[0], &result, sizeof result);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (got != static_cast<ssize_t>(sizeof result) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the unprivileged child failed");
    }
    return result;
}

// The folder is mode 0755 so the unprivileged user can reach both files. Mode 0 gives EACCES and
// so indeterminate; read-for-all gives granted.
TEST(FullDiskAccessProbe, PermissionBitsGiveIndeterminateNotDenied) {
    test::TempDir dir;
    // Others may enter the folder, so the files' own bits decide.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const auto locked = dir.write("locked.db", "x").string();
    fs::permissions(locked, fs::perms::none);
    const auto open = dir.write("open.db", "x").string();
    fs::permissions(open, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    const auto refused = probeAsUnprivilegedUser(locked);
    EXPECT_EQ(refused.openError, EACCES);
    EXPECT_EQ(refused.status, FDAStatus::indeterminate);

    const auto allowed = probeAsUnprivilegedUser(open);
    EXPECT_EQ(allowed.openError, 0);
    EXPECT_EQ(allowed.status, FDAStatus::granted);
}

struct RawValueCase {
    const char* text;
    std::optional<FDAStatus> status;
};

class FDAStatusRawValue : public ::testing::TestWithParam<RawValueCase> {};

// Only the exact lowercase names are accepted, with no trimming, and rawValue gives each status
// back as that same text.
TEST_P(FDAStatusRawValue, AcceptsExactlyTheThreeValues) {
    EXPECT_EQ(fdaStatusFromRawValue(GetParam().text), GetParam().status);
    if (GetParam().status) {
        EXPECT_STREQ(rawValue(*GetParam().status), GetParam().text);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FDAStatusRawValue,
                         ::testing::Values(RawValueCase{"granted", FDAStatus::granted},
                                           RawValueCase{"denied", FDAStatus::denied},
                                           RawValueCase{"indeterminate", FDAStatus::indeterminate},
                                           RawValueCase{"GRANTED", std::nullopt}, RawValueCase{"Denied", std::nullopt},
                                           RawValueCase{"granted ", std::nullopt}, RawValueCase{"", std::nullopt}));

TEST(FullDiskAccessProbe, Constants) {
    EXPECT_STREQ(FullDiskAccessProbe::canaryPath, "/Library/Application Support/com.apple.TCC/TCC.db");
    EXPECT_STREQ(FullDiskAccessProbe::settingsURL,
                 "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles");
}

}  // namespace
}  // namespace kestrix
