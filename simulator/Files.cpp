/*
 * Wraps POSIX and std::filesystem calls for reading, writing, testing, creating and removing
 * paths, plus plain string helpers for paths. Each failure becomes a SimError that names the path
 * and gives the errno or error_code text.
 */
#include "simulator/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "simulator/SimError.h"

namespace kestrix::sim::Files {

std::string errnoText(int code) { return std::strerror(code); }

void writeAtomic(const std::string& path, std::string_view bytes, unsigned mode) {
    // The process id in the temporary name keeps two processes writing the same target from
    // sharing one temporary file.
    std::string temporary = path + ".tmp." + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) throw SimError("Could not write " + path + ": " + errnoText(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int code = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw SimError("Could not write " + path + ": " + errnoText(code));
        }
        done += static_cast<size_t>(n);
    }
    ::fchmod(fd, mode);
    ::close(fd);
    // rename replaces the target in one step within a file system; when it fails, the temporary
    // file is removed before throwing.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int code = errno;
        ::unlink(temporary.c_str());
        throw SimError("Could not write " + path + ": " + errnoText(code));
    }
}

std::string read(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw SimError("Could not read " + path + ": " + errnoText(errno));
    std::string out;
    char buffer[65536];
    // Reads until read returns 0; EINTR retries the same read.
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int code = errno;
            ::close(fd);
            throw SimError("Could not read " + path + ": " + errnoText(code));
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void makeDirectories(const std::string& path, unsigned mode) {
    std::error_code ec;
    // Folders that already exist are not an error; the chmod below changes only the last folder,
    // not the intermediate ones.
    std::filesystem::create_directories(path, ec);
    if (ec) throw SimError("Could not create " + path + ": " + ec.message());
    ::chmod(path.c_str(), mode);
}

void removeTree(const std::string& path) {
    std::error_code ec;
    // remove_all reports no error for a missing path.
    std::filesystem::remove_all(path, ec);
    if (ec) throw SimError("Could not remove " + path + ": " + ec.message());
}

std::string parent(std::string_view path) {
    size_t slash = path.rfind('/');
    // A name without a slash, such as "name", has an empty parent.
    if (slash == std::string_view::npos) return "";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string lastComponent(std::string_view path) {
    size_t slash = path.rfind('/');
    // A trailing slash gives an empty last component: "/a/b/" gives "".
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string absolute(std::string_view path) {
    std::string result;
    // An empty path gives the working folder itself; ".." parts are kept, so "../x" becomes the
    // working folder followed by "/../x".
    if (path.empty() || path.front() != '/') {
        char buffer[4096];
        if (!::getcwd(buffer, sizeof buffer)) throw SimError("Could not read the working folder.");
        result = buffer;
        if (!path.empty()) {
            if (result.back() != '/') result += '/';
            result += path;
        }
    } else {
        result = path;
    }
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

}  // namespace kestrix::sim::Files
