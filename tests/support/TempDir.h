// A temporary folder for one test or benchmark, removed with everything in it when it goes.
#pragma once

#include <filesystem>
#include <string>

namespace kestrix::test {

class TempDir {
public:
    // A new folder inside `parent`.
    explicit TempDir(const std::filesystem::path& parent = std::filesystem::temp_directory_path());
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

    // Writes `contents` to `rel` (parents created) and returns the full path.
    std::filesystem::path write(const std::string& rel, const std::string& contents) const;
    // Writes an executable /bin/sh script.
    std::filesystem::path script(const std::string& rel, const std::string& body) const;

    // A folder in memory (/dev/shm) where there is one, for work that should not wait on a disk;
    // else the usual temporary folder.
    static std::filesystem::path memoryBacked();

private:
    std::filesystem::path path_;
};

}  // namespace kestrix::test
