#include "KestrixKit/Platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "KestrixKit/Platform/FileDescriptor.h"

namespace kestrix::RegularFile {

namespace {

Contents failed(Contents::Failure failure, int error) {
    return Contents{std::nullopt, failure, std::system_category().message(error)};
}

// Opens the path without blocking and checks it is a regular file: the descriptor, or -1 with
// `failure` saying why.
int openRegular(const std::string& path, struct stat& info, Contents& failure) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        failure = failed(Contents::Failure::open, errno);
    } else if (::fstat(file.get(), &info) != 0) {
        failure = failed(Contents::Failure::read, errno);
    } else if (S_ISDIR(info.st_mode)) {
        failure = failed(Contents::Failure::notRegular, EISDIR);
    } else if (!S_ISREG(info.st_mode)) {
        failure = {std::nullopt, Contents::Failure::notRegular, "Not a regular file"};
    } else {
        return file.release();
    }
    return -1;
}

// Appends what is left of the file to `bytes`; false (with `failure` set) on a read error or when
// more than `maxBytes` are there.
bool readRest(int fd, std::string& bytes, std::uint64_t maxBytes, Contents& failure) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = failed(Contents::Failure::read, errno);
            return false;
        }
        if (n == 0) return true;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > maxBytes) {
            failure = {std::nullopt, Contents::Failure::tooLarge, "File too large"};
            return false;
        }
    }
}

}  // namespace

Contents read(const std::string& path, std::uint64_t maxBytes) {
    Contents result;
    struct stat info {};
    const FileDescriptor file(openRegular(path, info, result));
    if (file.get() < 0) return result;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > maxBytes) return {std::nullopt, Contents::Failure::tooLarge, "File too large"};
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    if (!readRest(file.get(), bytes, maxBytes, result)) return result;
    result.bytes = std::move(bytes);
    return result;
}

Contents readTail(const std::string& path, std::uint64_t maxBytes) {
    Contents result;
    struct stat info {};
    const FileDescriptor file(openRegular(path, info, result));
    if (file.get() < 0) return result;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t start = size > maxBytes ? size - maxBytes : 0;
    if (::lseek(file.get(), static_cast<off_t>(start), SEEK_SET) < 0) return failed(Contents::Failure::read, errno);
    std::string bytes;
    // The file may grow while it is read; what was added meanwhile is dropped from the front.
    if (!readRest(file.get(), bytes, std::numeric_limits<std::uint64_t>::max(), result)) return result;
    std::uint64_t skipped = start;
    if (bytes.size() > maxBytes) {
        skipped += bytes.size() - maxBytes;
        bytes.erase(0, bytes.size() - maxBytes);
    }
    result.bytes = std::move(bytes);
    result.skipped = skipped;
    return result;
}

}  // namespace kestrix::RegularFile
