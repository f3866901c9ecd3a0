// Traces one file through every backup: probes the same path inside each backup root, and groups
// consecutive backups holding the same version into spans. Can copy one probed version out.
//
// The scanner reads backup folders directly and never runs the backup tool. Without Full Disk
// Access every probe reports the file as missing. Operations on a scanner run one at a time; the static ones hold no state.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "KestrixKit/Error.h"
#include "KestrixKit/FileTools/FileVersion.h"
#include "KestrixKit/FileTools/FileVersionSpan.h"
#include "KestrixKit/Platform/StopToken.h"

namespace kestrix {

// A version could not be copied out; what() is the system's reason with the path concerned.
class FileExportError : public Error {
public:
    FileExportError(const std::string& message, int code) : Error(message), code_(code) {}
    int code() const { return code_; }  // the operating system's error number

private:
    int code_;
};

class FileHistoryScanner {
public:
    // Called with (position counting from 1, number of backups) before each backup is probed, on
    // the scanning thread.
    using Progress = std::function<void(int position, int total)>;

    // Trimmed of whitespace and line breaks, with a leading "/" added when missing, empty and "."
    // components dropped; "" when nothing is left, and for a path with a ".." component, which
    // would lead out of the backup.
    static std::string normalize(std::string_view logicalPath);
    // A single folder name: not empty, ".", ".." and without "/".
    static bool isVolumeName(std::string_view name);

    // The names inside a backup root that do not begin with ".", sorted by bytes; empty when the
    // root cannot be listed. The first one is the volume versions() uses when none is given.
    std::vector<std::string> volumes(const std::string& backupRoot) const;

    // One probe per backup root, in the given order, of root + "/" + volume + logicalPath (the
    // logical path already normalised). Without a volume each root's first volume is used; a root
    // without one is skipped (but counted for progress). A logical path that normalize() would
    // change, or a volume that is no plain name, gives no probes at all. Never fails: a stop
    // request is noticed once per backup, before its progress call, and returns the probes so far.
    std::vector<FileVersion> versions(const std::string& logicalPath, const std::optional<std::string>& volume,
                                      const std::vector<std::string>& backups, const Progress& progress = {},
                                      StopToken stop = {}) const;
    // Each root's first volume, by root; roots without one are left out.
    using Volumes = std::unordered_map<std::string, std::string>;
    // versions() without a volume, for roots whose first volume may already be known: a root in
    // `known` is probed in the volume given there without being listed again. A backup never
    // changes once made, so a root's first volume stays what it was when it was listed. Roots not
    // in `known` are listed as versions() lists them.
    std::vector<FileVersion> versions(const std::string& logicalPath, const std::vector<std::string>& backups,
                                      const Volumes& known, const Progress& progress = {},
                                      StopToken stop = {}) const;
    // A trace brought up to date with a newer listing: `probes` were taken for `guessed` (the
    // listing before), `listed` is the listing now. Probes of backups both lists hold are kept,
    // backups new to `listed` are probed now as versions() with `known` probes them, backups
    // `listed` no longer holds are dropped; the result is what probing `listed` alone gives.
    // Progress counts positions and the total in `listed`, so a re-check reads as the trace it
    // completes. A stop request returns early, as versions() does.
    std::vector<FileVersion> reconcile(const std::string& logicalPath, const std::vector<std::string>& guessed,
                                       std::vector<FileVersion> probes, const std::vector<std::string>& listed,
                                       const Volumes& known, const Progress& progress = {}, StopToken stop = {}) const;
    // A whole trace: the backups `list` gives, and `logicalPath` probed in each (none when the
    // listing is empty). With `guessed`, the listing of a trace before, those backups are probed
    // while `list` runs, since backups seldom change between two traces, and the difference is
    // settled by reconcile() once the listing is in. A failure of `list` is thrown, after the
    // probing of `guessed` has ended.
    struct Trace {
        std::vector<std::string> backups;
        std::vector<FileVersion> probes;
    };
    using Listing = std::function<std::vector<std::string>(StopToken)>;
    Trace trace(const std::string& logicalPath, const Listing& list, const std::vector<std::string>& guessed,
                const Volumes& known, const Progress& progress = {}, StopToken stop = {}) const;
    // The first volume of each root; a stop request returns the roots listed so far.
    Volumes firstVolumes(const std::vector<std::string>& backups, StopToken stop = {}) const;
    // The volume a probe of versions() looked in: the first name of its path below its root.
    static std::string volumeOf(const FileVersion& probe);

    // The item's metadata without following a final symbolic link; anything unreadable is
    // reported as missing. `path` and `root` are kept as given.
    static FileVersion probe(const std::string& path, const std::string& root);

    // Groups present probes into runs of equal fingerprint, comparing each only with the last one
    // taken; missing probes neither end nor extend a run.
    static std::vector<FileVersionSpan> spans(const std::vector<FileVersion>& versions);

    // Copies the version's item (a folder with its contents, a link as a link) to `destination`,
    // replacing whatever is there; modification times and permissions are kept. A destination
    // ending in "/", "." or ".." names an existing folder to copy into under the item's own name.
    // The copy is made beside the destination and swapped in when complete, so a failure leaves
    // the destination as it was. Returns the path written. Throws FileExportError, naming the file
    // that failed: for a missing version before anything is touched, and when the destination and
    // the item overlap (one is, or lies inside, the other). A stop request is noticed before each
    // item and each megabyte copied, and before the swap: it throws Cancelled, the destination
    // untouched and the partial copy removed. The same as prepareExport() and then commit().
    static std::string exportVersion(const FileVersion& version, const std::string& destination,
                                     StopToken stop = {});

    // An export copied beside its destination and not yet swapped in. commit() swaps it in (or,
    // on a stop request, throws Cancelled with the destination untouched); either way, and when
    // it is dropped uncommitted, the copy and whatever it replaced are removed.
    class PreparedExport {
    public:
        PreparedExport(PreparedExport&& other) noexcept;
        PreparedExport& operator=(PreparedExport&&) = delete;
        ~PreparedExport();
        // Returns the path written; at most once.
        std::string commit(const StopToken& stop = {});

    private:
        friend class FileHistoryScanner;
        PreparedExport(std::string scratch, std::string target, std::string shown);
        void discard() noexcept;
        std::string scratch_;  // the folder beside the destination holding the copy; "" once discarded
        std::string target_;
        std::string shown_;
    };
    // exportVersion() up to the swap.
    static PreparedExport prepareExport(const FileVersion& version, const std::string& destination,
                                        StopToken stop = {});

private:
    // One probe per root, in the volume `volumeFor(root)` names (nullopt: none, the root is skipped).
    template <typename VolumeFor>
    std::vector<FileVersion> probeEach(const std::string& logicalPath, const std::vector<std::string>& backups,
                                       VolumeFor&& volumeFor, const Progress& progress, StopToken stop) const;

    mutable std::mutex mutex_;
};

}  // namespace kestrix
