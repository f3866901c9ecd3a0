/*
 * Makes a uniquely named folder with mkdtemp and removes it, with its contents, when the object
 * goes; write and script add files beneath it.
 */
#include "tests/support/TempDir.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace kestrix::test {

TempDir::TempDir(const std::filesystem::path& parent) {
    std::string tmpl = (parent / "kestrix-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place, so tmpl then holds the new folder's
    // path.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::memoryBacked() {
    const std::filesystem::path shm = "/dev/shm";
    std::error_code ec;
    return std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::temp_directory_path();
}

std::filesystem::path TempDir::write(const std::string& rel, const std::string& contents) const {
    auto p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
    return p;
}

std::filesystem::path TempDir::script(const std::string& rel, const std::string& body) const {
    auto p = write(rel, "#!/bin/sh\n" + body);
    // Mode 0750: the owner may read, write and run it, the group may read and run it.
    std::filesystem::permissions(p, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                        std::filesystem::perms::group_exec);
    return p;
}

}  // namespace kestrix::test
