#include "Kestrix/FileHistory/FileHistoryModel.h"

#include <QFileInfo>

#include <algorithm>

#include "Kestrix/Support/PlatformServices.h"
#include "KestrixKit/BackupTool/BackupPath.h"

namespace kestrix::app {

FileHistoryModel::FileHistoryModel(TMUtilRunner runner, PlatformServices& platform, QThreadPool& pool, QObject* parent)
    : QObject(parent),
      runner_(std::move(runner)),
      platform_(platform),
      relay_(this,
             [this](const std::pair<std::uint64_t, QString>& line) {
                 if (line.first == run_ && progress_) setProgress(line.second);
             }),
      scanJob_(pool, this),
      exportJob_(pool, this) {}

FileHistoryModel::~FileHistoryModel() = default;

QString FileHistoryModel::progressText(int position, int total) {
    return QStringLiteral("Checking backup %1 of %2\u2026").arg(position).arg(total);
}

void FileHistoryModel::setLogicalPath(const QString& path) {
    if (logicalPath_ == path) return;
    logicalPath_ = path;
    emit changed();
}

void FileHistoryModel::setProgress(std::optional<QString> value) {
    if (progress_ == value) return;
    progress_ = std::move(value);
    emit changed();
}

void FileHistoryModel::setError(std::optional<QString> value) {
    if (error_ == value) return;
    error_ = std::move(value);
    emit changed();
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
        [this, path, run](std::stop_token stop) {
            Scan scan;
            std::vector<std::string> backups;
            try {
                backups = runner_.backupPaths(stop);
            } catch (const Cancelled&) {
                throw;
            } catch (const std::exception& e) {
                scan.error = QString::fromStdString(BackupListing::message(&e));
                return scan;
            }
            if (backups.empty()) {
                scan.error = QString::fromStdString(BackupListing::message(nullptr));
                return scan;
            }
            const auto probes = scanner_.versions(
                path, std::nullopt, backups,
                [this, run](int position, int total) { relay_.post({run, progressText(position, total)}); }, stop);
            // A stopped scan returns the probes so far: they are no answer.
            if (stop.stop_requested()) throw Cancelled();
            scan.probed = static_cast<int>(probes.size());
            scan.missing = static_cast<int>(
                std::count_if(probes.begin(), probes.end(), [](const FileVersion& v) { return !v.exists; }));
            scan.spans = FileHistoryScanner::spans(probes);
            std::reverse(scan.spans.begin(), scan.spans.end());
            return scan;
        },
        [this](Scan scan) {
            relay_.reset();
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

void FileHistoryModel::setExportProgress(std::optional<QString> value) {
    if (exportProgress_ == value) return;
    exportProgress_ = std::move(value);
    emit changed();
}

void FileHistoryModel::exportVersion(const FileVersion& version, const QString& destination) {
    setError(std::nullopt);
    setExportProgress(QStringLiteral("Exporting \u201c%1\u201d\u2026").arg(QFileInfo(destination).fileName()));
    exportJob_.start(
        [version, destination = destination.toStdString()](std::stop_token stop) {
            return QString::fromStdString(FileHistoryScanner::exportVersion(version, destination, stop));
        },
        [this](const QString& written) {
            setExportProgress(std::nullopt);
            platform_.revealFile(written);
        },
        [this](const QString& message) {
            setExportProgress(std::nullopt);
            setError(QStringLiteral("Export failed: ") + message);
        });
}

void FileHistoryModel::cancelExport() {
    exportJob_.cancel();
    setExportProgress(std::nullopt);
}

}  // namespace kestrix::app
