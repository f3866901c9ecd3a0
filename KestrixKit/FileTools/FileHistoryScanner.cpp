/*
 * Finds one logical path in each backup of a list by checking root/volume/path with lstat. It
 * groups the results into spans of unchanged versions and exports a chosen version by copying it.
 * versions picks each backup's volume and probeEach walks the backups with progress and stop
 * checks. trace overlaps listing the real backups with probing a guessed list, and reconcile
 * probes only what the guess missed. Exports run in two phases: prepareExport copies into a
 * scratch folder beside the destination, and PreparedExport::commit swaps the copy in. volumes,
 * versions and firstVolumes hold mutex_; trace and reconcile take it only through versions.
 */
#include "KestrixKit/FileTools/FileHistoryScanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <future>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "KestrixKit/Platform/FileDescriptor.h"
#include "KestrixKit/Platform/FileTimes.h"
#include "KestrixKit/Platform/SystemRoot.h"
#include "KestrixKit/Text/TextTrim.h"

namespace kestrix {

namespace fs = std::filesystem;

namespace {

// Every entry not beginning with '.' counts, whatever its type, and the names are sorted, so the
// "first volume" is the first in byte order. A folder that cannot be opened gives an empty list.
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

// The volume versions() probes in when none is given.
std::optional<std::string> firstVolume(const std::string& root) {
    // None when the backup shows no visible entry; probeEach then skips that backup entirely.
    auto names = listVolumes(root);
    if (names.empty()) return std::nullopt;
    return std::move(names.front());
}

Date seconds(std::int64_t count) { return Date{std::chrono::seconds{count}}; }

// Throws FileExportError with the path, its system root stripped, and the system message, keeping
// the error number as the code.
[[noreturn]] void fail(const fs::path& path, int code) {
    throw FileExportError(SystemRoot::strip(path.string()) + ": " + std::system_category().message(code), code);
}

// The item's location with the folders above it resolved, the item itself left as it is.
fs::path location(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    // A trailing slash leaves no filename: "a/b/" normalizes to "a/b/". Stepping to its parent
    // gives "a/b", so the last component is always the item.
    if (!normal.has_filename()) normal = normal.parent_path();
    std::error_code ec;
    // weakly_canonical resolves links in the part of the parent that exists, and on error the
    // plain absolute path is used. The item itself is kept, so an exported link is compared as the
    // link, not its target.
    fs::path parent = fs::weakly_canonical(fs::absolute(normal, ec).parent_path(), ec);
    if (ec) return fs::absolute(normal);
    return parent / normal.filename();
}

// A component-wise prefix test: "/a/b" contains itself and "/a/b/c" but not "/a/bc" or "/a".
bool contains(const fs::path& outer, const fs::path& inner) {
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return o == outer.end();
}

// Applies the source's access and modification times without following a link, so a copied symlink
// gets its own times; the call's result is ignored.
void keepTimes(const fs::path& to, const struct stat& st) {
    const timespec times[2] = {FileTimes::accessed(st), FileTimes::modified(st)};
    ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The bytes of a regular file. Failures name the side they happened on: `from` for reading,
// `shown` (where the user asked the copy to go) for writing.
void copyBytes(const fs::path& from, const fs::path& to, const fs::path& shown, mode_t mode, const StopToken& stop) {
    // Without blocking and without following a link: whatever was probed may have been swapped.
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (in.get() < 0) fail(from, errno);
    struct stat st;
    if (::fstat(in.get(), &st) != 0) fail(from, errno);
    // fstat looks at what was actually opened, so anything but a regular file is refused with
    // ENOTSUP, even if the earlier lstat saw a regular file.
    if (!S_ISREG(st.st_mode)) fail(from, ENOTSUP);
    // O_EXCL with O_NOFOLLOW only ever creates a new file; any existing name, link or not, fails.
    // The file starts owner-only and gets the source's mode at the end.
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
    if (out.get() < 0) fail(shown, errno);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        // Checked once per 1 MiB chunk. A cancelled copy leaves its partial file in the scratch
        // folder, which the PreparedExport destructor removes.
        if (stop.stop_requested()) throw Cancelled();
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail(from, errno);
        if (got == 0) break;
        // Loops until the whole chunk is written, since write may accept fewer bytes than asked.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) fail(shown, errno);
            done += put;
        }
    }
    // 07777 keeps the permission bits together with the setuid, setgid and sticky bits.
    if (::fchmod(out.get(), mode & 07777) != 0) fail(shown, errno);
    // The descriptor is released first so FileDescriptor does not close it again; close's own
    // result is checked as a last write failure.
    if (::close(out.release()) != 0) fail(shown, errno);
}

// Copies one item by its lstat type. A link is recreated with the same target text, a folder is
// created and filled entry by entry, a regular file goes through copyBytes, and anything else
// fails with ENOTSUP. `shown` follows the same path at the user's destination, so errors name that
// rather than the scratch path. Times are applied last, after a folder's contents, because adding
// entries would change its modification time.
void copyItem(const fs::path& from, const fs::path& to, const fs::path& shown, const StopToken& stop) {
    if (stop.stop_requested()) throw Cancelled();
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) fail(from, errno);
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        fs::path target = fs::read_symlink(from, ec);
        if (ec) fail(from, ec.value());
        if (::symlink(target.c_str(), to.c_str()) != 0) fail(shown, errno);
    } else if (S_ISDIR(st.st_mode)) {
        // Owner access while filling it; the item's own permissions once it is complete.
        if (::mkdir(to.c_str(), S_IRWXU) != 0) fail(shown, errno);
        std::error_code ec;
        fs::directory_iterator it(from, ec), end;
        if (ec) fail(from, ec.value());
        // increment(ec) turns the iterator into end on failure, so the error is checked once,
        // after the loop.
        for (; it != end; it.increment(ec)) {
            const fs::path name = it->path().filename();
            copyItem(it->path(), to / name, shown / name, stop);
        }
        if (ec) fail(from, ec.value());
        ::chmod(to.c_str(), st.st_mode & 07777);
    } else if (S_ISREG(st.st_mode)) {
        copyBytes(from, to, shown, st.st_mode, stop);
    } else {
        fail(from, ENOTSUP);
    }
    keepTimes(to, st);
}

// "DIR/", "DIR/.", "." and ".." name a folder to export into, under the item's own name, as cp
// reads them; any other destination is the exported item's own path.
fs::path exportTarget(const fs::path& item, const std::string& destination) {
    const fs::path typed(destination);
    const fs::path last = typed.filename();
    // "out/copy.txt" is used as it stands. "out/", "out/." or "." must name an existing folder,
    // and the item's own name is appended, so "out/" becomes "out/<name>".
    if (!last.empty() && last != "." && last != "..") return typed;
    struct stat st;
    if (::stat(destination.c_str(), &st) != 0) fail(destination, errno);
    if (!S_ISDIR(st.st_mode)) fail(destination, ENOTDIR);
    return typed / location(item).filename();
}

// Puts `fresh` where `target` is, in one step when the system can swap the two; whatever was at
// `target` ends up at `fresh`. Nothing is removed here.
void swapInto(const fs::path& fresh, const fs::path& target, const fs::path& shown) {
    std::error_code ec;
    // An error from symlink_status counts as unoccupied, so a plain rename is tried.
    const bool occupied = fs::symlink_status(target, ec).type() != fs::file_type::not_found && !ec;
    if (!occupied) {
        if (::rename(fresh.c_str(), target.c_str()) != 0) fail(shown, errno);
        return;
    }
#if defined(RENAME_EXCHANGE)
    // Swaps both names in one step. EINVAL, ENOSYS or ENOTSUP mean the swap is not available here
    // and fall through to the two-rename path; any other error fails.
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) fail(shown, errno);
#elif defined(__APPLE__)
    // Same as above with this system's swapping rename; EINVAL or ENOTSUP fall through.
    if (::renamex_np(fresh.c_str(), target.c_str(), RENAME_SWAP) == 0) return;
    if (errno != EINVAL && errno != ENOTSUP) fail(shown, errno);
#endif
    // No swap on this file system: the old item steps aside first and comes back if the new one
    // cannot take its place.
    const fs::path aside = fresh.parent_path() / ".replaced";
    if (::rename(target.c_str(), aside.c_str()) != 0) fail(shown, errno);
    if (::rename(fresh.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::rename(aside.c_str(), target.c_str());
        fail(shown, error);
    }
    ::rename(aside.c_str(), fresh.c_str());
}

}  // namespace

// Trims, drops empty and "." parts, and rejects any ".."; the result starts with '/' and has no
// trailing slash. "  a//./b/ " gives "/a/b"; "/" and "." give "/"; blank text and "a/../b" give
// "". versions accepts a path only when it already equals this form.
std::string FileHistoryScanner::normalize(std::string_view logicalPath) {
    std::string_view rest = trimmedWhitespaceAndNewlines(logicalPath);
    if (rest.empty()) return {};
    std::string out;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") return {};  // it would lead out of the volume, to files no backup holds
        out += '/';
        out += part;
    }
    return out.empty() ? "/" : out;
}

bool FileHistoryScanner::isVolumeName(std::string_view name) {
    // A single path component, so root + "/" + volume always stays one level under the root.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

std::vector<std::string> FileHistoryScanner::volumes(const std::string& backupRoot) const {
    std::lock_guard lock(mutex_);
    return listVolumes(backupRoot);
}

template <typename VolumeFor>
std::vector<FileVersion> FileHistoryScanner::probeEach(const std::string& logicalPath,
                                                       const std::vector<std::string>& backups, VolumeFor&& volumeFor,
                                                       const Progress& progress, StopToken stop) const {
    std::vector<FileVersion> result;
    result.reserve(backups.size());
    const int total = static_cast<int>(backups.size());
    int position = 0;
    for (const std::string& root : backups) {
        ++position;
        // A stop ends the loop quietly and returns the probes made so far.
        if (stop.stop_requested()) break;
        // Called before each probe with a 1-based position, so five backups report (1,5) through
        // (5,5), skipped backups included.
        if (progress) progress(position, total);
        const std::optional<std::string> volume = volumeFor(root);
        // A backup with no volume gets no entry, so the result can be shorter than `backups`.
        if (!volume) continue;
        // logicalPath already begins with '/': root "/b1", volume "Mac" and path "/Users/a.txt"
        // give "/b1/Mac/Users/a.txt".
        result.push_back(probe(root + '/' + *volume + logicalPath, root));
    }
    return result;
}

std::vector<FileVersion> FileHistoryScanner::versions(const std::string& logicalPath,
                                                      const std::optional<std::string>& volume,
                                                      const std::vector<std::string>& backups,
                                                      const Progress& progress, StopToken stop) const {
    std::lock_guard lock(mutex_);
    // Only paths inside each backup's volume are probed.
    if ((volume && !isVolumeName(*volume)) || normalize(logicalPath) != logicalPath) return {};
    // A given volume, checked once above, is used for every backup; without one, each backup uses
    // its first volume folder.
    return probeEach(
        logicalPath, backups, [&](const std::string& root) { return volume ? volume : firstVolume(root); }, progress,
        stop);
}

std::vector<FileVersion> FileHistoryScanner::versions(const std::string& logicalPath,
                                                      const std::vector<std::string>& backups, const Volumes& known,
                                                      const Progress& progress, StopToken stop) const {
    std::lock_guard lock(mutex_);
    if (normalize(logicalPath) != logicalPath) return {};
    return probeEach(
        logicalPath, backups,
        [&](const std::string& root) -> std::optional<std::string> {
            // A known volume is used only if it is a valid single name; otherwise this backup's
            // folder is listed.
            if (auto it = known.find(root); it != known.end() && isVolumeName(it->second)) return it->second;
            return firstVolume(root);
        },
        progress, stop);
}

// Merges probes of a guessed backup list with the real listing. Identical lists return the probes
// unchanged. Otherwise only listed backups missing from the guess are probed, and the result
// follows the listed order, dropping probes of guessed backups that are not listed. With guessed
// [A,B] and listed [A,B,C], only C is probed, reported as (3,3), and the result is A, B, C.
std::vector<FileVersion> FileHistoryScanner::reconcile(const std::string& logicalPath,
                                                       const std::vector<std::string>& guessed,
                                                       std::vector<FileVersion> probes,
                                                       const std::vector<std::string>& listed, const Volumes& known,
                                                       const Progress& progress, StopToken stop) const {
    if (listed == guessed) return probes;
    const std::unordered_set<std::string_view> probed(guessed.begin(), guessed.end());
    std::vector<std::string> fresh;
    std::vector<int> positions;  // of each fresh backup in `listed`, from 1
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (probed.count(listed[i])) continue;
        fresh.push_back(listed[i]);
        positions.push_back(static_cast<int>(i) + 1);
    }
    const int total = static_cast<int>(listed.size());
    Progress inListed;
    if (progress) {
        // Maps the 1-based position from versions to the backup's position in `listed`. It
        // captures positions and progress by reference and is used only before this function
        // returns.
        inListed = [&](int position, int) { progress(positions[static_cast<std::size_t>(position) - 1], total); };
    }
    std::vector<FileVersion> extra = versions(logicalPath, fresh, known, inListed, std::move(stop));
    std::unordered_map<std::string_view, FileVersion*> byRoot;
    // Fresh roots were filtered against the guess, so no root comes from both lists.
    for (auto& v : probes) byRoot.emplace(v.backupRoot, &v);
    for (auto& v : extra) byRoot.emplace(v.backupRoot, &v);
    // A backup without a volume folder has no probe in either list, as when probed in one go.
    std::vector<FileVersion> result;
    result.reserve(listed.size());
    for (const auto& root : listed) {
        if (auto it = byRoot.find(root); it != byRoot.end()) result.push_back(std::move(*it->second));
    }
    return result;
}

// With no guess, it lists and then probes, one after the other. With a guess, the listing runs on
// another thread while the guess is probed here, and reconcile adjusts the result once the real
// list arrives. An empty listing leaves probes empty either way, and both threads share the stop
// token.
FileHistoryScanner::Trace FileHistoryScanner::trace(const std::string& logicalPath, const Listing& list,
                                                   const std::vector<std::string>& guessed, const Volumes& known,
                                                   const Progress& progress, StopToken stop) const {
    Trace out;
    if (guessed.empty()) {
        out.backups = list(stop);
        if (!out.backups.empty()) out.probes = versions(logicalPath, out.backups, known, progress, stop);
        return out;
    }
    // The future from std::async waits for the listing in its destructor, so `list` and `stop`
    // stay alive even if versions throws.
    auto listing = std::async(std::launch::async, [&] { return list(stop); });
    std::vector<FileVersion> probes = versions(logicalPath, guessed, known, progress, stop);
    out.backups = listing.get();
    if (!out.backups.empty()) {
        out.probes = reconcile(logicalPath, guessed, std::move(probes), out.backups, known, progress, stop);
    }
    return out;
}

// Builds a root-to-volume map for later versions calls; a stop returns the entries gathered so
// far.
FileHistoryScanner::Volumes FileHistoryScanner::firstVolumes(const std::vector<std::string>& backups,
                                                             StopToken stop) const {
    std::lock_guard lock(mutex_);
    Volumes result;
    for (const std::string& root : backups) {
        if (stop.stop_requested()) break;
        if (auto volume = firstVolume(root)) result.emplace(root, std::move(*volume));
    }
    return result;
}

std::string FileHistoryScanner::volumeOf(const FileVersion& probe) {
    const std::string& path = probe.path;
    const std::string& root = probe.backupRoot;
    // The path must start with the root, then '/', then at least one more character; otherwise
    // there is no volume.
    if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/') return {};
    const std::size_t start = root.size() + 1;
    const std::size_t end = path.find('/', start);
    // The single component after the root: path "/b1/Mac/Users/a" with root "/b1" gives "Mac".
    return path.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Uses lstat, so a link in the backup is reported as itself. The date comes from the root's name,
// and size is set only for non-folders.
FileVersion FileHistoryScanner::probe(const std::string& path, const std::string& root) {
    FileVersion v;
    v.backupRoot = root;
    v.backupDate = BackupPath::timestampOfRoot(root);
    v.path = path;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        // Only an absent item, or a file where a folder of the path should be, says the backup
        // lacks it.
        v.unreadable = errno != ENOENT && errno != ENOTDIR;
        // For example, EACCES leaves exists false and unreadable true.
        return v;
    }
    v.exists = true;
    v.isDirectory = S_ISDIR(st.st_mode);
    if (!v.isDirectory) v.size = static_cast<std::int64_t>(st.st_size);
    v.modified = seconds(static_cast<std::int64_t>(FileTimes::modified(st).tv_sec));
    v.inode = static_cast<std::uint64_t>(st.st_ino);
    return v;
}

// Groups consecutive existing versions with the same fingerprint into spans, each holding a copy
// of its last version and every version in it. Missing versions are skipped without breaking a
// run. Fingerprints X, missing, X, Y give two spans, [X,X] and [Y].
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

std::string FileHistoryScanner::exportVersion(const FileVersion& version, const std::string& destination,
                                              StopToken stop) {
    // The prepared export is destroyed at the end of this statement, removing its scratch folder
    // whether commit succeeded or threw.
    return prepareExport(version, destination, stop).commit(stop);
}

FileHistoryScanner::PreparedExport FileHistoryScanner::prepareExport(const FileVersion& version,
                                                                     const std::string& destination, StopToken stop) {
    // A version absent from its backup fails with ENOENT before the destination is looked at.
    if (!version.exists) fail(version.path, ENOENT);
    const fs::path shown = exportTarget(version.path, destination);
    const fs::path source = location(version.path);
    const fs::path target = location(shown);
    // Compared after resolving their folders. Copying a folder into itself would recurse into the
    // copy, and replacing a folder holding the source would move the source aside. Exporting
    // "/b/x" to "/b/x/sub" or to "/b" is refused.
    if (contains(source, target) || contains(target, source)) {
        throw FileExportError("The version can't be exported to " + SystemRoot::strip(shown.string()) +
                                  " because that is the item itself or a folder holding it.",
                              EINVAL);
    }
    // The copy is made beside the destination and swapped in only once complete: a copy that
    // fails leaves the destination exactly as it was.
    std::string scratch = (target.parent_path() / ".kestrix-export-XXXXXX").string();
    // mkdtemp fills in the X characters in place, hence the writable buffer. The scratch folder
    // sits in the destination's resolved folder, so the final rename stays on one file system. On
    // failure the error names the typed folder, or "." for a bare name.
    if (!::mkdtemp(scratch.data())) fail(shown.parent_path().empty() ? fs::path(".") : shown.parent_path(), errno);
    // Built before the copy, so a failed or cancelled copy unwinds through its destructor and the
    // scratch folder is removed.
    PreparedExport prepared(scratch, target.string(), shown.string());
    copyItem(version.path, fs::path(scratch) / "item", shown, stop);
    return prepared;
}

FileHistoryScanner::PreparedExport::PreparedExport(std::string scratch, std::string target, std::string shown)
    : scratch_(std::move(scratch)), target_(std::move(target)), shown_(std::move(shown)) {}

// Exchanging empties the source's scratch path, so only one object ever removes the folder.
FileHistoryScanner::PreparedExport::PreparedExport(PreparedExport&& other) noexcept
    : scratch_(std::exchange(other.scratch_, {})), target_(std::move(other.target_)), shown_(std::move(other.shown_)) {}

FileHistoryScanner::PreparedExport::~PreparedExport() { discard(); }

// Removal errors are ignored. Clearing scratch_ makes a repeated call, and the destructor after
// it, do nothing.
void FileHistoryScanner::PreparedExport::discard() noexcept {
    if (scratch_.empty()) return;
    std::error_code ec;
    fs::remove_all(scratch_, ec);
    scratch_.clear();
}

std::string FileHistoryScanner::PreparedExport::commit(const StopToken& stop) {
    // A second commit, or one after discard, finds scratch_ empty and throws instead of touching
    // the destination.
    if (scratch_.empty()) throw FileExportError(SystemRoot::strip(shown_) + ": the export was already finished.", EINVAL);
    try {
        // The last moment a stop request can still leave the destination untouched.
        if (stop.stop_requested()) throw Cancelled();
        // What was replaced goes into the scratch folder, and with it.
        swapInto(fs::path(scratch_) / "item", target_, shown_);
    } catch (...) {
        discard();
        throw;
    }
    // On success the scratch folder, now holding whatever was replaced, is removed; the path
    // returned is the destination as the user typed it.
    discard();
    return shown_;
}

}  // namespace kestrix
