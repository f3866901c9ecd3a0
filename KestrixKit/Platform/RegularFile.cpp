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

}  // namespace

Contents read(const std::string& path, std::uint64_t maxBytes) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    const int fd = file.get();
    if (fd < 0) return failed(Contents::Failure::open, errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return failed(Contents::Failure::read, errno);
    if (S_ISDIR(info.st_mode)) return failed(Contents::Failure::notRegular, EISDIR);
    if (!S_ISREG(info.st_mode)) return {std::nullopt, Contents::Failure::notRegular, "Not a regular file"};
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > maxBytes) return {std::nullopt, Contents::Failure::tooLarge, "File too large"};

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(Contents::Failure::read, errno);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > maxBytes) return {std::nullopt, Contents::Failure::tooLarge, "File too large"};
    }
    return {std::move(bytes), Contents::Failure::none, {}};
}

}  // namespace kestrix::RegularFile
