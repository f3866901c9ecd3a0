#include "KestrixKit/FileTools/FileHistoryScanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "KestrixKit/FileTools/TextTrim.h"
#include "KestrixKit/Platform/SystemRoot.h"

namespace kestrix {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> listVolumes(const std::string& root) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(root.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

Date seconds(std::int64_t count) { return Date{std::chrono::seconds{count}}; }

const timespec& modificationTime(const struct stat& st) {
#ifdef __APPLE__
    return st.st_mtimespec;
#else
    return st.st_mtim;
#endif
}

const timespec& accessTime(const struct stat& st) {
#ifdef __APPLE__
    return st.st_atimespec;
#else
    return st.st_atim;
#endif
}

[[noreturn]] void fail(const fs::path& path, int code) {
    throw FileExportError(SystemRoot::strip(path.string()) + ": " + std::system_category().message(code), code);
}

// The item's location with the folders above it resolved, the item itself left as it is.
fs::path location(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename()) normal = normal.parent_path();
    std::error_code ec;
    fs::path parent = fs::weakly_canonical(fs::absolute(normal, ec).parent_path(), ec);
    if (ec) return fs::absolute(normal);
    return parent / normal.filename();
}

bool contains(const fs::path& outer, const fs::path& inner) {
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return o == outer.end();
}

void keepTimes(const fs::path& to, const struct stat& st) {
    const timespec times[2] = {accessTime(st), modificationTime(st)};
    ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void copyItem(const fs::path& from, const fs::path& to) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) fail(from, errno);
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        fs::path target = fs::read_symlink(from, ec);
        if (ec) fail(from, ec.value());
        if (::symlink(target.c_str(), to.c_str()) != 0) fail(to, errno);
    } else if (S_ISDIR(st.st_mode)) {
        // Owner access while filling it; the item's own permissions once it is complete.
        if (::mkdir(to.c_str(), S_IRWXU) != 0) fail(to, errno);
        std::error_code ec;
        fs::directory_iterator it(from, ec), end;
        if (ec) fail(from, ec.value());
        for (; it != end; it.increment(ec)) copyItem(it->path(), to / it->path().filename());
        if (ec) fail(from, ec.value());
        ::chmod(to.c_str(), st.st_mode & 07777);
    } else if (S_ISREG(st.st_mode)) {
        std::error_code ec;
        fs::copy_file(from, to, ec);
        if (ec) fail(ec.value() == ENOENT || ec.value() == EACCES ? from : to, ec.value());
        ::chmod(to.c_str(), st.st_mode & 07777);
    } else {
        fail(from, ENOTSUP);
    }
    keepTimes(to, st);
}

}  // namespace

std::string FileHistoryScanner::normalize(std::string_view logicalPath) {
    std::string_view trimmed = trimmedWhitespaceAndNewlines(logicalPath);
    if (trimmed.empty()) return {};
    if (trimmed.front() == '/') return std::string(trimmed);
    return "/" + std::string(trimmed);
}

std::vector<std::string> FileHistoryScanner::volumes(const std::string& backupRoot) const {
    std::lock_guard lock(mutex_);
    return listVolumes(backupRoot);
}

std::vector<FileVersion> FileHistoryScanner::versions(const std::string& logicalPath,
                                                      const std::optional<std::string>& volume,
                                                      const std::vector<std::string>& backups,
                                                      const Progress& progress, std::stop_token stop) const {
    std::lock_guard lock(mutex_);
    std::vector<FileVersion> result;
    result.reserve(backups.size());
    const int total = static_cast<int>(backups.size());
    int position = 0;
    std::string path;
    for (const std::string& root : backups) {
        ++position;
        if (stop.stop_requested()) break;
        if (progress) progress(position, total);
        std::string listed;
        if (!volume) {
            auto names = listVolumes(root);
            if (names.empty()) continue;
            listed = std::move(names.front());
        }
        path = root;
        path += '/';
        path += volume ? *volume : listed;
        path += logicalPath;
        result.push_back(probe(path, root));
    }
    return result;
}

FileVersion FileHistoryScanner::probe(const std::string& path, const std::string& root) {
    FileVersion v;
    v.backupRoot = root;
    v.backupDate = BackupPath::timestampOfRoot(root);
    v.path = path;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return v;
    v.exists = true;
    v.isDirectory = S_ISDIR(st.st_mode);
    if (!v.isDirectory) v.size = static_cast<std::int64_t>(st.st_size);
    v.modified = seconds(static_cast<std::int64_t>(modificationTime(st).tv_sec));
    v.inode = static_cast<std::uint64_t>(st.st_ino);
    return v;
}

std::vector<FileVersionSpan> FileHistoryScanner::spans(const std::vector<FileVersion>& versions) {
    std::vector<FileVersionSpan> result;
    std::vector<FileVersion> run;
    std::string runFingerprint;
    const auto close = [&] {
        if (run.empty()) return;
        FileVersion last = run.back();
        result.push_back({std::move(last), std::move(run)});
        run.clear();
    };
    for (const FileVersion& v : versions) {
        if (!v.exists) continue;
        std::string fingerprint = v.fingerprint();
        if (!run.empty() && fingerprint != runFingerprint) close();
        run.push_back(v);
        runFingerprint = std::move(fingerprint);
    }
    close();
    return result;
}

void FileHistoryScanner::exportVersion(const FileVersion& version, const std::string& destination) {
    if (!version.exists) fail(version.path, ENOENT);
    const fs::path source = location(version.path);
    const fs::path target = location(destination);
    if (contains(source, target) || contains(target, source)) {
        throw FileExportError("The version can't be exported to " + SystemRoot::strip(destination) +
                                  " because that is the item itself or a folder holding it.",
                              EINVAL);
    }
    std::error_code ec;
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found && !ec) {
        fs::remove_all(target, ec);
        if (ec) fail(destination, ec.value());
    }
    copyItem(version.path, destination);
}

}  // namespace kestrix
