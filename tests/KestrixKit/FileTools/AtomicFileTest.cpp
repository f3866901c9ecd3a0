// Files replaced in one step: written whole or not at all, nothing left beside them on failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "KestrixKit/Error.h"
#include "KestrixKit/FileTools/AtomicFile.h"
#include "tests/support/TempDir.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(AtomicFile, StreamedContentsReplaceTheFileWhole) {
    test::TempDir dir;
    dir.write("out.csv", "old");
    // More than the stream's buffer, so the contents leave it in several writes.
    const std::string line(1000, 'x');
    ASSERT_TRUE(writeFileAtomically((dir / "out.csv").string(), [&](std::ostream& out) {
        for (int i = 0; i < 200; ++i) out << line << '\n';
    }));
    EXPECT_EQ(contents(dir / "out.csv").size(), 200u * 1001u);
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"out.csv"});
}

TEST(AtomicFile, AFailureLeavesTheOldFileAndNothingElse) {
    test::TempDir dir;
    dir.write("out.csv", "old");
    const std::string path = (dir / "out.csv").string();
    const struct {
        const char* name;
        std::function<void(std::ostream&)> fill;
    } cases[] = {
        {"cancelled after a large part", [](std::ostream& out) {
             out << std::string(200'000, 'y');
             throw Cancelled();
         }},
        {"an error at once", [](std::ostream&) { throw Error("no"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_ANY_THROW(writeFileAtomically(path, c.fill));
        EXPECT_EQ(contents(path), "old");
        EXPECT_EQ(names(dir.path()), std::vector<std::string>{"out.csv"});
    }
    errno = 0;
    EXPECT_FALSE(writeFileAtomically((dir / "missing" / "out.csv").string(), [](std::ostream& out) { out << "x"; }));
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace kestrix
