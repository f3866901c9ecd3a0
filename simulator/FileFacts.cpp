/*
 * Reads file metadata that differs by platform, naming each item by a folder descriptor and a
 * name. On Linux it uses statx for the creation time, the FS_IOC_GETFLAGS ioctl for flags and the
 * POSIX ACL attributes. On macOS it uses the birth time and st_flags from fstatat. On other
 * platforms every fact is none.
 */
#include "simulator/FileFacts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace kestrix::sim::FileFacts {

std::optional<std::int64_t> creationTime(int folderFd, const char* name) {
#ifdef __linux__
    struct statx sx;
    if (::statx(folderFd, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0) return std::nullopt;
    // statx can succeed without filling the creation time on file systems that do not record it;
    // the mask shows whether it was filled.
    if (!(sx.stx_mask & STATX_BTIME)) return std::nullopt;
    // For example, 2 seconds and 5 nanoseconds give 2000000005.
    return static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
#elif defined(__APPLE__)
    struct stat st;
    if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_birthtimespec.tv_sec) * 1000000000 + st.st_birthtimespec.tv_nsec;
#else
    (void)folderFd;
    (void)name;
    return std::nullopt;
#endif
}

std::optional<std::uint64_t> flags(int folderFd, const char* name, bool isFolder) {
#ifdef __linux__
    // The ioctl needs an open descriptor; O_NONBLOCK keeps the open of a FIFO or device from
    // waiting, and O_DIRECTORY is added for folders.
    int fd = ::openat(folderFd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | (isFolder ? O_DIRECTORY : 0));
    if (fd < 0) return std::nullopt;
    int value = 0;
    int rc = ::ioctl(fd, FS_IOC_GETFLAGS, &value);
    ::close(fd);
    if (rc != 0) return std::nullopt;
    // Goes through unsigned so that a negative int does not sign-extend into the high 32 bits.
    return static_cast<std::uint64_t>(static_cast<unsigned>(value));
#elif defined(__APPLE__)
    (void)isFolder;
    struct stat st;
    if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st.st_flags;
#else
    (void)folderFd;
    (void)name;
    (void)isFolder;
    return std::nullopt;
#endif
}

std::optional<std::string> accessControlList(const std::string& path, bool isFolder) {
#ifdef __linux__
    // POSIX ACLs live in the system namespace of the attributes: the access list, and for
    // folders the default list their new items inherit.
    auto read = [&](const char* name) -> std::string {
        char buffer[4096];
        ssize_t n = ::lgetxattr(path.c_str(), name, buffer, sizeof buffer);
        // An error or a missing attribute reads as an empty string.
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    };
    std::string acl = read("system.posix_acl_access");
    // The two lists are joined by a NUL byte, so a folder without ACLs yields the single byte
    // "\0".
    if (isFolder) acl += '\0' + read("system.posix_acl_default");
    return acl;
#else
    (void)path;
    (void)isFolder;
    return std::nullopt;
#endif
}

}  // namespace kestrix::sim::FileFacts
