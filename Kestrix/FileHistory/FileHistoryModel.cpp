#include "Kestrix/FileHistory/FileHistoryModel.h"

#include <QFileInfo>

#include <algorithm>

#include "Kestrix/Support/PlatformServices.h"
#include "KestrixKit/BackupTool/BackupPath.h"

namespace kestrix::app {

FileHistoryModel::FileHistoryModel(TMUtilRunner runner, PlatformServices& platform, QThreadPool& pool, QObject* parent)
    : ObservableModel(parent),
      runner_(std::move(runner)),
      platform_(platform),
      relay_(this,
             [this](const Checked& line) {
                 if (line.run == run_ && progress_) setProgress(progressText(line.position, line.total));
             }),
      scanJob_(pool, this),
      exportJob_(pool, this),
      listingJob_(pool, this) {}

FileHistoryModel::~FileHistoryModel() = default;

QString FileHistoryModel::progressText(int position, int total) {
    return QStringLiteral("Checking backup %1 of %2\u2026").arg(position).arg(total);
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
    if (std::all_of(probes.begin(), probes.end(), isKnown)) return known;
    auto volumes = std::make_shared<FileHistoryScanner::Volumes>(*known);
    for (const FileVersion& v : probes) {
        if (!isKnown(v)) volumes->emplace(v.backupRoot, FileHistoryScanner::volumeOf(v));
    }
    return volumes;
}

}  // namespace

void FileHistoryModel::prepare() {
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
            if (!lastListing_.empty()) return;
            lastListing_ = std::move(listing.backups);
            if (volumes_->empty()) volumes_ = std::make_shared<FileHistoryScanner::Volumes>(std::move(listing.volumes));
        },
        [](const QString&) {});  // the trace lists again and shows any failure
}

void FileHistoryModel::scan() {
    const std::string path = FileHistoryScanner::normalize(logicalPath_.toStdString());
    if (path.empty()) return;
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
                throw;
            } catch (const std::exception& e) {
                scan.error = QString::fromStdString(BackupListing::message(&e));
                return scan;
            }
            scan.backups = std::move(trace.backups);
            if (scan.backups.empty()) {
                scan.error = QString::fromStdString(BackupListing::message(nullptr));
                return scan;
            }
            const std::vector<FileVersion>& probes = trace.probes;
            // A stopped scan returns the probes so far: they are no answer.
            if (stop.stop_requested()) throw Cancelled();
            scan.probed = static_cast<int>(probes.size());
            scan.missing = static_cast<int>(
                std::count_if(probes.begin(), probes.end(), [](const FileVersion& v) { return !v.exists; }));
            scan.volumes = learned(known, probes);
            scan.spans = FileHistoryScanner::spans(probes);
            std::reverse(scan.spans.begin(), scan.spans.end());
            return scan;
        },
        [this](Scan scan) {
            relay_.reset();
            if (!scan.backups.empty()) lastListing_ = std::move(scan.backups);
            if (scan.volumes) volumes_ = std::move(scan.volumes);
            if (scan.error) {
                setError(scan.error);
            } else {
                hasSearched_ = true;
                probedCount_ = scan.probed;
                missingCount_ = scan.missing;
                spans_ = std::move(scan.spans);
                emit changed();
            }
            setProgress(std::nullopt);
        },
        [this](const QString& message) {
            relay_.reset();
            setError(message);
            setProgress(std::nullopt);
        });
}

void FileHistoryModel::cancel() {
    ++run_;
    scanJob_.cancel();
    relay_.reset();
    setProgress(std::nullopt);
}

void FileHistoryModel::setExportProgress(std::optional<QString> value) { assign(exportProgress_, std::move(value)); }

void FileHistoryModel::exportVersion(const FileVersion& version, const QString& destination) {
    setError(std::nullopt);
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
    if (exported_) platform_.revealFile(*exported_);
}

void FileHistoryModel::cancelExport() {
    exportJob_.cancel();
    setExportProgress(std::nullopt);
}

}  // namespace kestrix::app
