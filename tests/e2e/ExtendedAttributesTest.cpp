// The extended-attribute seam on real files in a temporary folder: names in the system's form,
// the platform's spelling underneath, links never followed.
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>

#include "KestrixKit/Platform/ExtendedAttributes.h"
#include "tests/e2e/SimWorld.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The attribute name used by every test, written in the system's form; only platformName decides
// how it is spelled on disk.
constexpr const char* kName = "com.apple.metadata:com_apple_backup_excludeItem";

// Probes the folder's file system by creating a file and setting one attribute on it. A thrown
// ExtendedAttributeError means no support, so the callers skip rather than fail. The probe file is
// left in the folder.
bool supported(const fs::path& folder) {
    std::ofstream(folder / "probe") << "x";
    try {
        ExtendedAttributes::set((folder / "probe").string(), "kestrix.probe", "1");
        return true;
    } catch (const ExtendedAttributeError&) {
        return false;
    }
}

// On Apple platforms the name passes through unchanged; elsewhere the wrapper prefixes "user." to
// it.
TEST(ExtendedAttributes, PlatformNameIsTheSystemNameInTheUserNamespace) {
#ifdef __APPLE__
    EXPECT_EQ(ExtendedAttributes::platformName(kName), kName);
#else
    EXPECT_EQ(ExtendedAttributes::platformName(kName), std::string("user.") + kName);
#endif
}

TEST(ExtendedAttributes, SetGetListRemove) {
    TempDir dir;
    if (!supported(dir.path())) GTEST_SKIP() << "no extended attributes on " << dir.path();
    const std::string file = (dir.path() / "a file.txt").string();
    std::ofstream(file) << "contents";

    // A fresh file has no attributes. has answers false and get yields nullopt instead of
    // throwing; neither of these is an error.
    EXPECT_FALSE(ExtendedAttributes::has(file, kName));
    EXPECT_EQ(ExtendedAttributes::get(file, kName), std::nullopt);
    EXPECT_TRUE(ExtendedAttributes::list(file).empty());

    // The explicit length of 11 keeps the embedded NUL and the high byte in the value, so the
    // round trip checks arbitrary bytes rather than a C string.
    const std::string binary("bplist00\0\x01\xff", 11);
    ExtendedAttributes::set(file, kName, binary);
    ExtendedAttributes::set(file, "b.second", std::string(3000, 'x'));  // longer than a first read
    EXPECT_TRUE(ExtendedAttributes::has(file, kName));
    EXPECT_EQ(ExtendedAttributes::get(file, kName), binary);
    // list gives back the system form without the platform prefix. The expected order puts
    // b.second first, which is sorted order and the reverse of the order of setting.
    EXPECT_EQ(ExtendedAttributes::list(file), (std::vector<std::string>{"b.second", kName}));
    // readAll maps each listed name to its value, so the 3000-byte value must come back whole
    // through it as well as through get.
    auto all = ExtendedAttributes::readAll(file);
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(all.at("b.second"), std::string(3000, 'x'));
    // Underneath, the platform's own name holds the value.
    EXPECT_EQ(::lgetxattr(file.c_str(), ExtendedAttributes::platformName(kName).c_str(), nullptr, 0),
              static_cast<ssize_t>(binary.size()));

    // remove returns true only when something was deleted; repeating it finds nothing and returns
    // false rather than throwing.
    EXPECT_TRUE(ExtendedAttributes::remove(file, kName));
    EXPECT_FALSE(ExtendedAttributes::remove(file, kName));
    EXPECT_EQ(ExtendedAttributes::list(file), std::vector<std::string>{"b.second"});
}

// Only names in the user namespace are part of the seam, so attributes in other namespaces must
// stay out of list and readAll.
TEST(ExtendedAttributes, NamesOutsideTheUserNamespaceAreNotListed) {
#ifdef __APPLE__
    GTEST_SKIP() << "macOS has a single namespace";
#else
    TempDir dir;
    if (!supported(dir.path())) GTEST_SKIP() << "no extended attributes on " << dir.path();
    const std::string file = (dir.path() / "f").string();
    std::ofstream(file) << "x";
    ExtendedAttributes::set(file, "visible", "1");
    // A trusted attribute needs privileges; as root the test plants one, and it stays unlisted.
    bool planted = ::lsetxattr(file.c_str(), "trusted.kestrix-test", "1", 1, 0) == 0;
    EXPECT_EQ(ExtendedAttributes::list(file), std::vector<std::string>{"visible"});
    EXPECT_EQ(ExtendedAttributes::readAll(file).size(), 1u);
    if (!planted) GTEST_SKIP() << "could not plant a trusted attribute without privileges";
#endif
}

// has answers false for a path that does not exist. Each of the other calls must throw
// ExtendedAttributeError carrying ENOENT and a message that names the path.
TEST(ExtendedAttributes, FailuresOnAMissingItem) {
    TempDir dir;
    const std::string missing = (dir.path() / "missing").string();
    EXPECT_FALSE(ExtendedAttributes::has(missing, kName));
    for (auto call : std::vector<std::function<void()>>{
             [&] { ExtendedAttributes::get(missing, kName); }, [&] { ExtendedAttributes::set(missing, kName, "1"); },
             [&] { ExtendedAttributes::remove(missing, kName); }, [&] { ExtendedAttributes::list(missing); },
             [&] { ExtendedAttributes::readAll(missing); }}) {
        try {
            call();
            // Reached only when the call returned normally, which counts as a failure for every
            // call in the list.
            ADD_FAILURE() << "no error";
        } catch (const ExtendedAttributeError& e) {
            EXPECT_EQ(e.code(), ENOENT);
            EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
        }
    }
}

// A symbolic link's own attributes are read, not its target's: the target has kName, the link has
// none.
TEST(ExtendedAttributes, LinksAreNotFollowed) {
    TempDir dir;
    if (!supported(dir.path())) GTEST_SKIP() << "no extended attributes on " << dir.path();
    const std::string target = (dir.path() / "target").string();
    const std::string link = (dir.path() / "link").string();
    std::ofstream(target) << "x";
    ExtendedAttributes::set(target, kName, "1");
    // ASSERT, because without the link the checks below would say nothing.
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_TRUE(ExtendedAttributes::has(target, kName));
    EXPECT_FALSE(ExtendedAttributes::has(link, kName));
    EXPECT_EQ(ExtendedAttributes::get(link, kName), std::nullopt);
    EXPECT_TRUE(ExtendedAttributes::list(link).empty());
}

}  // namespace
}  // namespace kestrix
