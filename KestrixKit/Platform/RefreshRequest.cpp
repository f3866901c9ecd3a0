/*
 * Formats a moment as a UTC timestamp and writes it over the existing refresh file. Anything other
 * than a regular file that is already there is refused.
 */
#include "KestrixKit/Platform/RefreshRequest.h"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KestrixKit/Platform/SystemRoot.h"

namespace kestrix::RefreshRequest {

std::string timestampText(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(when));
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    // A four-digit year gives 20 characters, well inside the 32-byte buffer.
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, length);
}

bool write(const std::string& location, std::string_view contents) {
    // No O_CREAT: only the installer makes this file. O_NOFOLLOW refuses a link planted in its
    // place; O_NONBLOCK keeps a planted FIFO from hanging the caller.
    const int fd = ::open(location.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat info {};
    // Anything but a regular file, such as a FIFO opened without blocking, leaves left at 0.
    // Nothing is then written and false is returned.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const char* data = contents.data();
    std::size_t left = ok ? contents.size() : 0;
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            // A write interrupted before any byte is retried. A short write only advances data and
            // loops for the rest.
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (::close(fd) != 0) ok = false;
    return ok;
}

bool write() {
    return write(SystemRoot::path(refreshPath), timestampText(std::chrono::system_clock::now()));
}

}  // namespace kestrix::RefreshRequest
