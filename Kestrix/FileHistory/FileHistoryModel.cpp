/*
 * Drives the file-history screen: it traces a path through the backups, turns the probes into
 * versions, offers path completions and exports one version, each on its own background job. Each
 * scan increments run_ and carries that number. The progress relay drops any line from another
 * run, so cancel or a newer scan silences older progress. Results land in show, which also keeps
 * the backup listing and the learned volumes for the next trace. prepare fills lastListing_ and
 * volumes_ for completion and scans refresh them; complete parks its text in pendingCompletion_
 * until the newest backup's volume is known.
 */
#include "Kestrix/FileHistory/FileHistoryModel.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "Kestrix/Support/PlatformServices.h"
#include "KestrixKit/BackupTool/BackupPath.h"
#include "KestrixKit/FileTools/FileTimeline.h"
#include "KestrixKit/Insight/Fmt.h"

namespace kestrix::app {

FileHistoryModel::FileHistoryModel(TMUtilRunner runner, PlatformServices& platform, QThreadPool& pool, QObject* parent)
    : ObservableModel(parent),
      runner_(std::move(runner)),
      platform_(platform),
      relay_(this,
             [this](const Checked& line) {
                 // Progress is dropped when it belongs to another run or when no progress text is
                 // showing, as after cancel or a finished scan.
                 if (line.run != run_ || !progress_) return;
                 setProgress(line.contents ? contentsProgressText(line.position, line.total)
                                           : progressText(line.position, line.total));
             }),
      scanJob_(pool, this),
      exportJob_(pool, this),
      listingJob_(pool, this),
      completionJob_(pool, this) {}

FileHistoryModel::~FileHistoryModel() = default;

QString FileHistoryModel::progressText(int position, int total) {
    return QStringLiteral("Checking backup %1 of %2\u2026").arg(position).arg(total);
}

QString FileHistoryModel::contentsProgressText(int position, int total) {
    return QStringLiteral("Comparing folder contents in backup %1 of %2\u2026").arg(position).arg(total);
}

QString FileHistoryModel::itemsText(std::int64_t items) {
    // Exactly one item takes the singular: 1 gives "1 item", while 0 or 2 take "items".
    return QString::fromStdString(Fmt::integer(items)) + (items == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

QString FileHistoryModel::changesText(const ChildChanges& changes) {
    QStringList parts;
    // Zero counts are left out. {added 2, changed 0, removed 1} gives "2 added, 1 removed", and
    // all zeros give an empty string.
    const auto part = [&](std::int64_t count, const char* what) {
        if (count > 0) parts << QString::fromStdString(Fmt::integer(count)) + QLatin1Char(' ') + QLatin1String(what);
    };
    part(changes.added, "added");
    part(changes.changed, "changed");
    part(changes.removed, "removed");
    return parts.join(QStringLiteral(", "));
}

void FileHistoryModel::setLogicalPath(const QString& path) { assign(logicalPath_, path); }

void FileHistoryModel::setProgress(std::optional<QString> value) { assign(progress_, std::move(value)); }

void FileHistoryModel::setError(std::optional<QString> value) { assign(error_, std::move(value)); }

namespace {

// The volumes to probe the next trace with: those known, with the volume of every probe not yet
// among them.
std::shared_ptr<const FileHistoryScanner::Volumes> learned(std::shared_ptr<const FileHistoryScanner::Volumes> known,
                                                           const std::vector<FileVersion>& probes) {
    const auto isKnown = [&](const FileVersion& v) { return known->count(v.backupRoot) > 0; };
    // When every probe's root is already known, the same shared map is returned and nothing is
    // copied. Otherwise a copy is extended, so a map another scan still holds is never changed.
    if (std::all_of(probes.begin(), probes.end(), isKnown)) return known;
    auto volumes = std::make_shared<FileHistoryScanner::Volumes>(*known);
    for (const FileVersion& v : probes) {
        // isKnown checks only the old map, so when two probes share a root, emplace keeps the
        // first one's volume.
        if (!isKnown(v)) volumes->emplace(v.backupRoot, FileHistoryScanner::volumeOf(v));
    }
    return volumes;
}

// The item's versions from its probes (oldest backup first), newest first: a file's by its
// fingerprint, a folder's by what changed among its children.
template <typename Scan, typename Progress>
void readVersions(Scan& scan, const std::vector<FileVersion>& probes, const Progress& contentsProgress,
                  const StopToken& stop) {
    if (auto deletion = lastDeletion(probes)) {
        scan.deleted = FileHistoryModel::Deleted{probes[deletion->lastHeld], probes[deletion->firstWithout]};
    }
    // Probes run oldest first, so searching from the end finds the newest backup that holds the
    // item. If no probe holds it, the item is treated as a file.
    const auto newest = std::find_if(probes.rbegin(), probes.rend(), [](const FileVersion& v) { return v.exists; });
    scan.folder = newest != probes.rend() && newest->isDirectory;
    if (scan.folder) {
        std::vector<FolderVersion> versions = folderVersions(probes, contentsProgress, stop);
        // The versions are reversed to newest first. Each one's summary prefers the child changes,
        // then the item count, then a could-not-read note.
        std::reverse(versions.begin(), versions.end());
        for (FolderVersion& version : versions) {
            scan.firstHeld.push_back(version.span.backups.front());
            if (version.changes) {
                scan.summaries.push_back(FileHistoryModel::changesText(*version.changes));
            } else if (version.items) {
                scan.summaries.push_back(FileHistoryModel::itemsText(*version.items));
            } else {
                scan.summaries.push_back(QStringLiteral("Contents could not be read"));
            }
            scan.spans.push_back(std::move(version.span));
        }
        return;
    }
    scan.spans = FileHistoryScanner::spans(probes);
    std::reverse(scan.spans.begin(), scan.spans.end());
    std::unordered_map<std::string, std::size_t> firstProbe;
    // emplace keeps the first probe seen for each fingerprint, so each file version maps to the
    // earliest backup that held it.
    for (FirstHeld& holder : firstHolders(probes)) firstProbe.emplace(std::move(holder.fingerprint), holder.probe);
    for (const FileVersionSpan& span : scan.spans) {
        const auto holder = firstProbe.find(span.version.fingerprint());
        // A version whose fingerprint has no recorded holder falls back to its span's first
        // backup.
        scan.firstHeld.push_back(holder != firstProbe.end() ? probes[holder->second] : span.backups.front());
    }
}

}  // namespace

void FileHistoryModel::prepare() {
    // The listing is fetched at most once: it is skipped when a listing already exists or one is
    // in flight.
    if (!lastListing_.empty() || listingJob_.isBusy()) return;
    struct Listing {
        std::vector<std::string> backups;
        FileHistoryScanner::Volumes volumes;
    };
    listingJob_.start(
        [runner = runner_](StopToken stop) {
            Listing listing{runner.backupPaths(stop), {}};
            listing.volumes = FileHistoryScanner().firstVolumes(listing.backups, stop);
            return listing;
        },
        [this](Listing listing) {
            // A scan may have stored a listing first, and that newer listing wins.
            if (!lastListing_.empty()) return;
            lastListing_ = std::move(listing.backups);
            // Volumes are only seeded into an empty map, so volumes learned by scans are not lost.
            if (volumes_->empty()) volumes_ = std::make_shared<FileHistoryScanner::Volumes>(std::move(listing.volumes));
            emit changed();  // the newest backup's volume is known now
            // The pending text is cleared before complete runs. If the volume is still unknown,
            // complete parks the text again, and prepare then returns at once.
            if (auto typed = std::exchange(pendingCompletion_, std::nullopt)) complete(*typed);
        },
        [](const QString&) {});  // the trace lists again and shows any failure
}

void FileHistoryModel::scan() {
    const std::string path = FileHistoryScanner::normalize(logicalPath_.toStdString());
    if (path.empty()) return;
    // This run number tags every progress line and lets cancel or a newer scan make older lines
    // stale.
    const std::uint64_t run = ++run_;
    relay_.reset();
    setError(std::nullopt);
    setProgress(QStringLiteral("Listing backups\u2026"));
    relay_.shown();
    scanJob_.start(
        [this, path, run, guessed = lastListing_, known = volumes_](StopToken stop) {
            const FileHistoryScanner::Progress progress = [this, run](int position, int total) {
                relay_.post({run, position, total});
            };
            Scan scan;
            FileHistoryScanner::Trace trace;
            try {
                trace = scanner_.trace(
                    path, [this](StopToken listStop) { return runner_.backupPaths(listStop); }, guessed, *known,
                    progress, stop);
            } catch (const Cancelled&) {
                // Cancellation is rethrown for the job to handle. Any other failure becomes a
                // normal result carrying an error, so show still runs.
                throw;
            } catch (const std::exception& e) {
                scan.error = QString::fromStdString(BackupListing::message(&e));
                return scan;
            }
            scan.backups = std::move(trace.backups);
            if (scan.backups.empty()) {
                // A trace with no backups is reported through the same message source with no
                // exception.
                scan.error = QString::fromStdString(BackupListing::message(nullptr));
                return scan;
            }
            const std::vector<FileVersion>& probes = trace.probes;
            // A stopped scan returns the probes so far: they are no answer.
            if (stop.stop_requested()) throw Cancelled();
            // The probe count and the missing count feed probedCount_ and missingCount_ in show.
            scan.probed = static_cast<int>(probes.size());
            scan.missing = static_cast<int>(
                std::count_if(probes.begin(), probes.end(), [](const FileVersion& v) { return !v.exists; }));
            scan.volumes = learned(known, probes);
            readVersions(
                scan, probes, [this, run](int position, int total) { relay_.post({run, position, total, true}); },
                stop);
            return scan;
        },
        [this](Scan scan) { show(std::move(scan)); },
        [this](const QString& message) {
            relay_.reset();
            setError(message);
            setProgress(std::nullopt);
        });
}

void FileHistoryModel::show(Scan scan) {
    relay_.reset();
    // A failed trace brings no backups, so the previous listing is kept.
    if (!scan.backups.empty()) lastListing_ = std::move(scan.backups);
    if (scan.volumes) volumes_ = std::move(scan.volumes);
    // A completion that was waiting runs here once the scan has made the newest volume known.
    if (auto typed = std::exchange(pendingCompletion_, std::nullopt); typed && newestVolume()) complete(*typed);
    // On an error the previous results stay on screen and only the error is set; on success every
    // result field is replaced at once.
    if (scan.error) {
        setError(scan.error);
    } else {
        hasSearched_ = true;
        probedCount_ = scan.probed;
        missingCount_ = scan.missing;
        spans_ = std::move(scan.spans);
        firstHeld_ = std::move(scan.firstHeld);
        summaries_ = std::move(scan.summaries);
        isFolder_ = scan.folder;
        deleted_ = std::move(scan.deleted);
        emit changed();
    }
    setProgress(std::nullopt);
}

void FileHistoryModel::cancel() {
    // Incrementing the run makes any progress the cancelled worker still posts stale.
    ++run_;
    scanJob_.cancel();
    relay_.reset();
    setProgress(std::nullopt);
}

std::optional<QString> FileHistoryModel::newestVolume() const {
    if (lastListing_.empty()) return std::nullopt;
    // The last listed backup is taken as the newest. The result is "<backup>/<volume>", and only
    // when the stored name passes isVolumeName.
    const std::string& newest = lastListing_.back();
    const auto volume = volumes_->find(newest);
    if (volume == volumes_->end() || !FileHistoryScanner::isVolumeName(volume->second)) return std::nullopt;
    return QString::fromStdString(newest + '/' + volume->second);
}

std::optional<QString> FileHistoryModel::logicalPathIn(const QString& volume, const QString& chosen) {
    // With volume "/B/Data", choosing "/B/Data/Users/a" gives "/Users/a", choosing "/B/Data"
    // itself gives "/", and choosing "/B/Other" gives "../Other", which yields nothing.
    const QString inside = QDir(volume).relativeFilePath(QDir::cleanPath(chosen));
    if (inside.isEmpty() || inside == QLatin1String("..") || inside.startsWith(QLatin1String("../")) ||
        QDir::isAbsolutePath(inside)) {
        return std::nullopt;
    }
    return inside == QLatin1String(".") ? QStringLiteral("/") : QLatin1Char('/') + inside;
}

void FileHistoryModel::complete(const QString& typed) {
    const auto volume = newestVolume();
    if (!volume) {
        pendingCompletion_ = typed;
        prepare();
        return;
    }
    // The folder typed so far, as a path on the Mac; a path leading out of the volume lists nothing.
    if (!typed.startsWith(QLatin1Char('/'))) return;
    const std::string folder =
        FileHistoryScanner::normalize(typed.left(typed.lastIndexOf(QLatin1Char('/')) + 1).toStdString());
    if (folder.empty()) return;
    const QString shownFolder = folder == "/" ? QStringLiteral("/") : QString::fromStdString(folder) + QLatin1Char('/');
    // Typing within one folder's names does not start a new listing.
    if (shownFolder == completionFolder_) return;
    completionFolder_ = shownFolder;
    completionJob_.start(
        [listed = volume->toStdString() + (folder == "/" ? std::string() : folder), shownFolder](StopToken stop) {
            QStringList names;
            const auto children = listChildren(listed, stop);
            if (!children) return names;
            for (const FolderEntry& child : *children) {
                // The list stops at kMostCompletions names.
                if (names.size() >= static_cast<qsizetype>(kMostCompletions)) break;
                // Folders end in "/" so accepting one moves completion into that folder.
                names << shownFolder + QString::fromStdString(child.name) +
                             (child.isDirectory ? QStringLiteral("/") : QString());
            }
            return names;
        },
        [this](QStringList names) {
            completions_ = std::move(names);
            emit completionsChanged();
        },
        [](const QString&) {});  // a folder that cannot be listed offers nothing
}

void FileHistoryModel::setExportProgress(std::optional<QString> value) { assign(exportProgress_, std::move(value)); }

void FileHistoryModel::exportVersion(const FileVersion& version, const QString& destination) {
    setError(std::nullopt);
    // The old exported path is cleared so reveal cannot point at an earlier file while the new
    // export runs.
    assign(exported_, std::optional<QString>());
    setExportProgress(QStringLiteral("Exporting \u201c%1\u201d\u2026").arg(QFileInfo(destination).fileName()));
    exportJob_.start(
        [version, destination = destination.toStdString()](StopToken stop) {
            return QString::fromStdString(FileHistoryScanner::exportVersion(version, destination, stop));
        },
        [this](const QString& written) {
            setExportProgress(std::nullopt);
            assign(exported_, std::optional<QString>(written));
        },
        [this](const QString& message) {
            setExportProgress(std::nullopt);
            setError(QStringLiteral("Export failed: ") + message);
        });
}

void FileHistoryModel::revealExported() {
    // Reveal does nothing until an export has succeeded.
    if (exported_) platform_.revealFile(*exported_);
}

void FileHistoryModel::cancelExport() {
    // The progress text is hidden at once rather than when the job stops.
    exportJob_.cancel();
    setExportProgress(std::nullopt);
}

}  // namespace kestrix::app
