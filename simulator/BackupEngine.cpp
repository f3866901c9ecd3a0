/*
 * Takes one backup in two passes: a Planner walks the source tree and returns a flat, pre-ordered
 * list of Items, each tagged to be hard-linked from the backup before or created afresh. A Runner
 * then carries the list out inside an in-progress folder and applies each folder's metadata only
 * after its contents are written. Once everything is in place, it renames the work to the
 * completion stamp. The Runner's progress_ and time points pace the work through named phases,
 * sleeping so that progress can be watched. A stop request raises Stopped from inside any pacing
 * step, which unwinds to run() and removes the unfinished tree.
 */
#include "simulator/BackupEngine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "KestrixKit/Platform/ExtendedAttributes.h"
#include "KestrixKit/Platform/FileTimes.h"
#include "simulator/ExclusionRules.h"
#include "simulator/Files.h"
#include "simulator/SimError.h"
#include "simulator/TimeText.h"
#include "simulator/World.h"

#ifdef __linux__
#include <sys/sendfile.h>
#endif

namespace kestrix::sim {

namespace {

using Attributes = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

// Link hard-links a regular file from the backup before. LinkSymlink hard-links the symbolic link
// itself. Copy and Symlink make a fresh item, and Folder creates a directory.
enum class Action : std::uint8_t { Folder, Link, Copy, Symlink, LinkSymlink };

// One planned step. Items come in pre-order, so a folder always precedes its contents, and depth
// alone tells the Runner when a folder is complete.
struct Item {
    Action action;
    // The volume root is 0, its entries are 1, and so on.
    int depth;
    bool existedBefore;  // folders: the backup before had it too
    std::string rel;     // below the volume's root; "" for the root itself
    // Comes from lstat, so for a symbolic link these are the link's own type, times and owner.
    struct stat st;
    // Left empty for symbolic links, whose attributes are never read.
    Attributes attributes;
};

// A path whose attributes cannot be read is backed up with none rather than left out.
Attributes attributesOf(const std::string& path) {
    try {
        return ExtendedAttributes::readAll(path);
    } catch (const ExtendedAttributeError&) {
        return {};
    }
}

// readlink does not terminate the text, so the buffer is cut to the returned length. A failure
// yields "".
std::string linkTarget(const std::string& path) {
    std::string buffer(4096, '\0');
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return {};
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

// Whether the item may be shared with the backup before: nothing the backup keeps has changed.
bool unchanged(const struct stat& now, const struct stat& before) {
    // Compares file type, size, modification time, all permission bits including setuid, setgid
    // and sticky, owner and group. Access and change times are not compared.
    return (now.st_mode & S_IFMT) == (before.st_mode & S_IFMT) && now.st_size == before.st_size &&
           FileTimes::same(FileTimes::modified(now), FileTimes::modified(before)) && (now.st_mode & 07777) == (before.st_mode & 07777) &&
           now.st_uid == before.st_uid && now.st_gid == before.st_gid;
}

// Builds the list of Items for one backup from the live source and the previous backup's volume
// folder.
class Planner {
public:
    // Takes a copy of the skip paths from the world state, so later edits to the world do not
    // affect this plan.
    Planner(const World& world, const std::atomic<bool>* stop) : rules_(world.state().skipPaths), stop_(stop) {}

    // Only the volume root being unreadable is an error. Anything below that cannot be read is
    // silently left out. The root counts as existing before whenever there is a previous backup.
    std::vector<Item> plan(const std::string& sourceRoot, const std::string& previousRoot) {
        std::vector<Item> items;
        struct stat st;
        if (::lstat(sourceRoot.c_str(), &st) != 0) {
            throw SimError("Could not read the source volume " + sourceRoot + ": " + Files::errnoText(errno));
        }
        items.push_back({Action::Folder, 0, !previousRoot.empty(), "", st, attributesOf(sourceRoot)});
        walk(items, sourceRoot, previousRoot, "", 1);
        return items;
    }

private:
    // Depth-first and in sorted name order, so the plan is the same for the same tree. The stop
    // flag is checked once per folder; a stop mid-walk returns a partial list, which the Runner
    // discards by checking the flag itself.
    void walk(std::vector<Item>& items, const std::string& source, const std::string& previous,
              const std::string& rel, int depth) {
        if (stop_ && stop_->load()) return;
        DIR* dir = ::opendir(source.c_str());
        if (!dir) return;  // vanished or unreadable: left out, as the service does
        std::vector<std::string> names;
        while (dirent* e = ::readdir(dir)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(std::move(n));
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            std::string childRel = rel.empty() ? name : rel + "/" + name;
            // Rules see the path from the volume root with a leading slash; for example, rel
            // "Users/a" is tested as "/Users/a".
            if (rules_.excludedByPath("/" + childRel)) continue;
            std::string path = source + "/" + name;
            Item item{Action::Folder, depth, false, childRel, {}, {}};
            // An entry that vanished between readdir and lstat is skipped.
            if (::lstat(path.c_str(), &item.st) != 0) continue;
            bool isLink = S_ISLNK(item.st.st_mode);
            if (!isLink) {
                item.attributes = attributesOf(path);
                // An item carrying the exclude attribute is dropped. For a folder this also drops
                // its whole subtree, since walk is never called for it.
                if (item.attributes.count(std::string(kExcludeAttribute))) continue;
            }
            // The previous backup is followed along the same relative path. Once a folder was
            // absent there, or was not a folder, its subtree gets "" and every item below it is
            // copied.
            std::string before = previous.empty() ? std::string() : previous + "/" + name;
            struct stat prior;
            bool hasPrior = !before.empty() && ::lstat(before.c_str(), &prior) == 0;
            if (S_ISDIR(item.st.st_mode)) {
                item.action = Action::Folder;
                item.existedBefore = hasPrior && S_ISDIR(prior.st_mode);
                items.push_back(std::move(item));
                walk(items, path, hasPrior && S_ISDIR(prior.st_mode) ? before : std::string(), childRel, depth + 1);
            } else if (S_ISREG(item.st.st_mode)) {
                // A file is shared only when both its stat fields and its full attribute map match
                // the copy in the backup before.
                bool same = hasPrior && unchanged(item.st, prior) && attributesOf(before) == item.attributes;
                item.action = same ? Action::Link : Action::Copy;
                items.push_back(std::move(item));
            } else if (isLink) {
                // For symbolic links only the type, the modification time and the target text are
                // compared; owner and mode are not.
                bool same = hasPrior && S_ISLNK(prior.st_mode) && FileTimes::same(FileTimes::modified(item.st), FileTimes::modified(prior)) &&
                            linkTarget(path) == linkTarget(before);
                item.action = same ? Action::LinkSymlink : Action::Symlink;
                items.push_back(std::move(item));
            }
            // Sockets, pipes and devices are not backed up.
        }
    }

    ExclusionRules rules_;
    const std::atomic<bool>* stop_;
};

// Thrown by checkStop from anywhere inside build and caught only in run, which turns it into an
// incomplete result.
struct Stopped {};

// Carries out one backup request; each instance serves a single run().
class Runner {
public:
    Runner(const World& world, const BackupRequest& request) : world_(world), request_(request) {}

    // First clears ".inprogress" leftovers of earlier runs. It then moves the start forward one
    // step at a time until neither a finished nor an in-progress folder uses its stamp. A stop
    // yields completed = false with that stamp and start. Any other failure removes the tree and
    // propagates.
    BackupResult run() {
        BackupResult result;
        std::int64_t start = request_.start;
        std::string folder = world_.backupsFolder();
        Files::makeDirectories(folder);
        removeLeftovers(folder);
        std::string stamp = TimeText::stamp(start);
        while (Files::exists(folder + "/" + stamp + ".backup") || Files::exists(folder + "/" + stamp + ".inprogress")) {
            stamp = TimeText::stamp(++start);
        }
        std::string inProgress = world_.inProgressFolder(stamp);
        try {
            result = build(stamp, start, inProgress);
        } catch (const Stopped&) {
            Files::removeTree(inProgress);
            result.completed = false;
            result.record.stamp = stamp;
            result.record.start = start;
        } catch (...) {
            Files::removeTree(inProgress);
            throw;
        }
        return result;
    }

private:
    BackupResult build(const std::string& stamp, std::int64_t start, const std::string& inProgress) {
        begin_ = Clock::now();
        phase("Starting", 0.0, 0.05);
        auto listed = world_.listBackups();
        // The newest listed backup's volume folder is the base for hard links. If there is none,
        // or it is missing, every item is copied.
        std::string previous = listed.empty() ? std::string() : listed.back().root + "/" + world_.state().volume;
        if (!previous.empty() && !Files::isDirectory(previous)) previous.clear();

        phase("PreparingSourceVolumes", 0.02, 0.08);
        std::string sourceRoot = World::host("/");
        // Drops a trailing slash so that joined paths read "root/rel". A bare "/" is kept.
        if (sourceRoot.size() > 1 && sourceRoot.back() == '/') sourceRoot.pop_back();
        std::string outer = inProgress + "/" + stamp + ".backup";
        std::string volumeRoot = outer + "/" + world_.state().volume;
        // Layout is <in-progress>/<stamp>.backup/<volume>. The volume folder itself is made by the
        // root Item's Folder step.
        Files::makeDirectories(outer, 0755);

        phase("FindingChanges", 0.05, 0.12);
        Planner planner(world_, request_.stop);
        std::vector<Item> items = planner.plan(sourceRoot, previous);
        // Catches a stop that cut the walk short, so a partial plan is never carried out.
        checkStop();
        // Totals count Copy and Symlink items as files and Copy sizes as bytes. Hard-linked items
        // add work units but not files or bytes.
        double totalWork = 0;
        for (const auto& item : items) {
            totalWork += work(item);
            if (item.action == Action::Copy || item.action == Action::Symlink) {
                progress_.totalFiles += 1;
                if (item.action == Action::Copy) progress_.totalBytes += item.st.st_size;
            }
        }
        progress_.hasTotals = true;

        phase("Copying", 0.10, 0.60);
        copyStart_ = Clock::now();
        BackupResult result;
        // Folders whose contents may still follow. An item at the same or smaller depth closes
        // them. For example, with A (depth 1), A/x (depth 2), then B (depth 1), reaching B
        // finishes A.
        std::vector<const Item*> openFolders;
        double done = 0;
        for (const auto& item : items) {
            while (!openFolders.empty() && openFolders.back()->depth >= item.depth) {
                result.bytesAdded += finishFolder(*openFolders.back(), volumeRoot);
                openFolders.pop_back();
            }
            std::string target = item.rel.empty() ? volumeRoot : volumeRoot + "/" + item.rel;
            std::string source = item.rel.empty() ? sourceRoot : sourceRoot + "/" + item.rel;
            std::string before = previous.empty() ? std::string() : previous + "/" + item.rel;
            switch (item.action) {
                case Action::Folder:
                    // Created owner-only so the tool can write inside; the source's mode is
                    // applied by finishFolder after the contents. EEXIST is accepted.
                    if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST) {
                        throw SimError("Could not create " + target + ": " + Files::errnoText(errno));
                    }
                    openFolders.push_back(&item);
                    // A folder counts as changed only if the backup before lacked it.
                    if (!item.existedBefore) ++result.record.changedCount;
                    break;
                case Action::Link:
                    if (::link(before.c_str(), target.c_str()) == 0) {
                        ++result.record.propagatedCount;
                        break;
                    }
                    // Too many links to one inode, or it vanished: a fresh copy serves as well.
                    [[fallthrough]];
                case Action::Copy: {
                    // The returned size is the allocated blocks of the new file; it feeds the
                    // physical size and the bytes the destination gained.
                    std::int64_t physical = copyFile(source, target, item);
                    ++result.record.changedCount;
                    result.record.logicalSize += item.st.st_size;
                    result.record.physicalSize += physical;
                    result.bytesAdded += physical;
                    progress_.files += 1;
                    progress_.bytes += item.st.st_size;
                    break;
                }
                case Action::LinkSymlink:
                    // Flags 0 make linkat hard-link the symbolic link itself rather than the file
                    // it points to.
                    if (::linkat(AT_FDCWD, before.c_str(), AT_FDCWD, target.c_str(), 0) == 0) {
                        ++result.record.propagatedCount;
                        break;
                    }
                    [[fallthrough]];
                case Action::Symlink:
                    makeSymlink(source, target, item);
                    ++result.record.changedCount;
                    progress_.files += 1;
                    break;
            }
            done += work(item);
            // An empty plan reports the copying as complete.
            copying(totalWork > 0 ? done / totalWork : 1.0);
        }
        // Closes the remaining folders deepest first, ending with the volume root.
        while (!openFolders.empty()) {
            result.bytesAdded += finishFolder(*openFolders.back(), volumeRoot);
            openFolders.pop_back();
        }
        // Forces a final report regardless of the 100 ms throttle.
        copying(1.0, true);

        // These two phases do no work of their own. Entering each only waits out the previous
        // phase's share of the pace.
        phase("ThinningPostBackup", 0.92, 0.05);
        phase("Finishing", 0.96, 0.10);
        // A finished backup is named after the moment it completed, like the snapshot it stands
        // for, so the manifest's completion date names the folder the tool lists.
        std::int64_t completion = request_.completion ? *request_.completion : std::max(TimeText::now(), start);
        std::string finalStamp = TimeText::stamp(completion);
        // The start stamp is skipped, since run already made sure no finished backup holds it.
        while (finalStamp != stamp && Files::exists(world_.backupsFolder() + "/" + finalStamp + ".backup")) {
            finalStamp = TimeText::stamp(++completion);
        }
        const std::string inner = inProgress + "/" + finalStamp + ".backup";
        // Renames the inner folder to the completion stamp.
        if (inner != outer && ::rename(outer.c_str(), inner.c_str()) != 0) {
            throw SimError("Could not complete the backup " + inner + ": " + Files::errnoText(errno));
        }
        // Both access and modification times are set to the completion second.
        timespec times[2] = {{static_cast<time_t>(completion), 0}, {static_cast<time_t>(completion), 0}};
        ::utimensat(AT_FDCWD, inner.c_str(), times, 0);
        std::string final = world_.backupsFolder() + "/" + finalStamp + ".backup";
        // The whole in-progress folder becomes <backups>/<finalStamp>.backup, holding
        // <finalStamp>.backup/<volume>.
        if (::rename(inProgress.c_str(), final.c_str()) != 0) {
            throw SimError("Could not complete the backup " + final + ": " + Files::errnoText(errno));
        }
        ::utimensat(AT_FDCWD, final.c_str(), times, 0);
        // The two folders that name the backup take room on the destination too.
        for (const std::string& folder : {final, final + "/" + finalStamp + ".backup"}) {
            struct stat st;
            if (::lstat(folder.c_str(), &st) == 0) result.bytesAdded += static_cast<std::int64_t>(st.st_blocks) * 512;
        }
        result.completed = true;
        result.record.stamp = finalStamp;
        result.record.start = start;
        result.record.completion = completion;
        // Right after the backup, what it copied is held by it alone.
        result.record.uniqueSize = result.record.physicalSize;
        return result;
    }

    // Every item costs one unit, and a copy adds one unit per 64 KiB. For example, a 1 MiB file is
    // 1 + 16 = 17 units.
    static double work(const Item& item) {
        return item.action == Action::Copy ? 1.0 + static_cast<double>(item.st.st_size) / 65536.0 : 1.0;
    }

    // Only names longer than the suffix itself qualify, so a bare ".inprogress" is left alone.
    void removeLeftovers(const std::string& folder) {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return;
        std::vector<std::string> stale;
        while (dirent* e = ::readdir(dir)) {
            std::string n = e->d_name;
            if (n.size() > 11 && n.compare(n.size() - 11, 11, ".inprogress") == 0) stale.push_back(folder + "/" + n);
        }
        ::closedir(dir);
        for (const auto& s : stale) Files::removeTree(s);
    }

    void checkStop() const {
        if (request_.stop && request_.stop->load()) throw Stopped{};
    }

    // Waits until `until`, in short slices so that a stop request is noticed at once.
    void sleepUntil(Clock::time_point until) const {
        while (Clock::now() < until) {
            checkStop();
            auto left = until - Clock::now();
            std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(50)));
        }
        checkStop();
    }

    // Converts a share of the pace in seconds into a clock duration; a pace of 0 gives zero and so
    // no waiting.
    Clock::duration budget(double share) const {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(request_.pace * share));
    }

    void report() {
        if (request_.onProgress) request_.onProgress(progress_);
        lastReport_ = Clock::now();
    }

    // Enters a phase: the previous one is given its share of the pace first.
    void phase(const char* name, double fraction, double share) {
        // The zero time point marks that no phase ran yet, so "Starting" does not wait. For
        // example, with a pace of 60, "Starting" (share 0.05) lasts at least 3 s before
        // "PreparingSourceVolumes" begins.
        if (phaseEnd_ != Clock::time_point{}) sleepUntil(phaseEnd_);
        checkStop();
        progress_.phase = name;
        progress_.fraction = fraction;
        progress_.phaseChanged = TimeText::now();
        // A rough estimate: the unfinished part of the bar times the pace.
        progress_.timeRemaining = static_cast<std::int64_t>(request_.pace * (1.0 - fraction));
        phaseStart_ = Clock::now();
        phaseEnd_ = phaseStart_ + budget(share);
        // copying() reads this as the Copying phase's share, so it must be set by phase("Copying")
        // before copying runs.
        copyShare_ = share;
        report();
    }

    // Maps the copy work done, from 0 to 1, onto the bar from 0.10 to 0.90.
    void copying(double workDone, bool last = false) {
        checkStop();
        progress_.percent = workDone;
        progress_.fraction = 0.10 + 0.80 * workDone;
        auto elapsed = std::chrono::duration<double>(Clock::now() - copyStart_).count();
        double paced = request_.pace * copyShare_;
        // Expected copy time is the larger of the paced time and the time extrapolated from
        // progress so far. For example, with pace 100, share 0.6, half done and 40 s elapsed,
        // expected = max(60, 80) = 80. The remaining time is 80 × 0.5 + 15 = 55.
        double expected = std::max(paced, workDone > 0 ? elapsed / workDone : paced);
        progress_.timeRemaining = static_cast<std::int64_t>(expected * (1.0 - workDone) + request_.pace * 0.15);
        if (request_.pace > 0) {
            auto due = copyStart_ + budget(copyShare_ * workDone);
            // Sleeps only when more than 20 ms ahead of the paced schedule, avoiding many tiny
            // sleeps.
            if (due - Clock::now() > std::chrono::milliseconds(20)) sleepUntil(due);
        }
        // Reports at most every 100 ms, except for the last call.
        if (last || Clock::now() - lastReport_ >= std::chrono::milliseconds(100)) report();
    }

    // O_NOFOLLOW makes a source that became a symbolic link fail instead of copying what it points
    // to. O_EXCL requires the target to be new. Ownership is copied only when running as root.
    // Returns the target's allocated bytes, or 0 if fstat fails.
    std::int64_t copyFile(const std::string& source, const std::string& target, const Item& item) {
        int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0) throw SimError("Could not read " + source + ": " + Files::errnoText(errno));
        int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0) {
            int code = errno;
            ::close(in);
            throw SimError("Could not write " + target + ": " + Files::errnoText(code));
        }
        bool ok = copyBytes(in, out);
        // errno is saved before close can overwrite it.
        int code = errno;
        ::close(in);
        if (!ok) {
            ::close(out);
            throw SimError("Could not copy " + source + ": " + Files::errnoText(code));
        }
        if (::geteuid() == 0) ::fchown(out, item.st.st_uid, item.st.st_gid);
        ::fchmod(out, item.st.st_mode & 07777);
        for (const auto& [name, value] : item.attributes) {
            try {
                ExtendedAttributes::set(target, name, value);
            } catch (const ExtendedAttributeError&) {
                // A destination without attribute support keeps the data all the same.
            }
        }
        timespec times[2] = {FileTimes::accessed(item.st), FileTimes::modified(item.st)};
        ::futimens(out, times);
        struct stat written;
        std::int64_t physical = ::fstat(out, &written) == 0 ? static_cast<std::int64_t>(written.st_blocks) * 512 : 0;
        ::close(out);
        return physical;
    }

    // On Linux it first tries copy_file_range in chunks of up to 1 GiB. With null offsets that
    // call advances both files' offsets, so the read/write loop after an unsupported-case break
    // resumes where it stopped.
    static bool copyBytes(int in, int out) {
#ifdef __linux__
        for (;;) {
            ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n == 0) return true;
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
                return false;
            }
        }
#endif
        char buffer[1 << 16];
        for (;;) {
            ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n == 0) return true;
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            ssize_t off = 0;
            // Loops because write may take fewer bytes than asked.
            while (off < n) {
                ssize_t w = ::write(out, buffer + off, static_cast<size_t>(n - off));
                if (w < 0) {
                    if (errno == EINTR) continue;
                    return false;
                }
                off += w;
            }
        }
    }

    // Recreates the link with the source's target text. lchown runs only as root, and the times
    // are set on the link itself. Its permission bits are not set.
    void makeSymlink(const std::string& source, const std::string& target, const Item& item) {
        std::string to = linkTarget(source);
        if (::symlink(to.c_str(), target.c_str()) != 0) {
            throw SimError("Could not create " + target + ": " + Files::errnoText(errno));
        }
        if (::geteuid() == 0) ::lchown(target.c_str(), item.st.st_uid, item.st.st_gid);
        timespec times[2] = {FileTimes::accessed(item.st), FileTimes::modified(item.st)};
        ::utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

    // Gives a folder its metadata once everything inside it is in place.
    std::int64_t finishFolder(const Item& item, const std::string& volumeRoot) {
        // Ownership is changed before chmod because chown may clear setuid and setgid bits. Times
        // come last because writing the folder's entries changes its modification time.
        std::string target = item.rel.empty() ? volumeRoot : volumeRoot + "/" + item.rel;
        for (const auto& [name, value] : item.attributes) {
            try {
                ExtendedAttributes::set(target, name, value);
            } catch (const ExtendedAttributeError&) {
            }
        }
        if (::geteuid() == 0) ::lchown(target.c_str(), item.st.st_uid, item.st.st_gid);
        ::chmod(target.c_str(), item.st.st_mode & 07777);
        timespec times[2] = {FileTimes::accessed(item.st), FileTimes::modified(item.st)};
        ::utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW);
        struct stat st;
        // Returns the folder's allocated bytes, or 0 if it cannot be read.
        return ::lstat(target.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_blocks) * 512 : 0;
    }

    const World& world_;
    const BackupRequest& request_;
    BackupProgress progress_;
    Clock::time_point begin_{};
    Clock::time_point phaseStart_{};
    Clock::time_point phaseEnd_{};
    Clock::time_point copyStart_{};
    Clock::time_point lastReport_{};
    // The share of the phase entered last, which copying() reads as the Copying share.
    double copyShare_ = 0;
};

}  // namespace

// Each call uses a fresh Runner, so no progress or timing carries over between backups.
BackupResult BackupEngine::run(const World& world, const BackupRequest& request) {
    Runner runner(world, request);
    return runner.run();
}

}  // namespace kestrix::sim
