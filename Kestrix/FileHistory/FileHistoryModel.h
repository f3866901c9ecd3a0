// The file-history section's state: one file traced through every backup, its distinct versions
// newest first, and copying one version out.
//
// A QObject confined to the UI thread. The scan and the export run as background jobs; a new
// scan cancels the one before it, and a cancelled or superseded scan changes nothing: the earlier
// results stay until a scan completes.
#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Support/BackgroundJob.h"
#include "Kestrix/Support/ObservableModel.h"
#include "Kestrix/Support/ProgressRelay.h"
#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "KestrixKit/FileTools/FileHistoryScanner.h"
#include "KestrixKit/FileTools/FileVersionSpan.h"

namespace kestrix::app {

class PlatformServices;

class FileHistoryModel : public ObservableModel {
    Q_OBJECT
public:
    FileHistoryModel(TMUtilRunner runner, PlatformServices& platform, QThreadPool& pool, QObject* parent = nullptr);
    ~FileHistoryModel() override;

    const QString& logicalPath() const { return logicalPath_; }
    void setLogicalPath(const QString& path);
    const std::vector<FileVersionSpan>& spans() const { return spans_; }
    int probedCount() const { return probedCount_; }
    int missingCount() const { return missingCount_; }
    const std::optional<QString>& progress() const { return progress_; }
    const std::optional<QString>& error() const { return error_; }
    bool hasSearched() const { return hasSearched_; }
    bool isExporting() const { return exportProgress_.has_value(); }
    // "Exporting “notes.txt”…" while an export runs.
    const std::optional<QString>& exportProgress() const { return exportProgress_; }
    // Where the last export went, once it is written; none while another runs.
    const std::optional<QString>& exported() const { return exported_; }

    // Lists the backups and their volume folders ahead of the first trace (when the section is
    // first shown), so that it can probe them while the tool lists them again. Shows nothing, not
    // even a failure.
    void prepare();
    // Traces the normalised path through every listed backup; nothing for an empty path.
    void scan();
    // Stops the scan; the results on screen stay as they were.
    void cancel();
    // Copies the version to `destination` (chosen and confirmed by the person); the written file's
    // location is kept for the screen to show, a failure shown as "Export failed: …". A running
    // export is replaced.
    void exportVersion(const FileVersion& version, const QString& destination);
    // Shows the exported file in a file-manager window (asked by the person, not on its own: where
    // no file manager answers, the screen still says where the file is).
    void revealExported();
    // Stops the export: the destination stays as it was, and nothing is reported.
    void cancelExport();
    // "Checking backup 3 of 40…".
    static QString progressText(int position, int total);

private:
    // Worked out off the UI thread: the UI thread only stores it.
    struct Scan {
        std::optional<QString> error;
        int probed = 0;
        int missing = 0;
        std::vector<FileVersionSpan> spans;  // newest first
        std::vector<std::string> backups;    // as listed, for the next trace to start from
        std::shared_ptr<const FileHistoryScanner::Volumes> volumes;  // for the next trace to probe with
    };
    void setProgress(std::optional<QString> value);
    void setError(std::optional<QString> value);
    void setExportProgress(std::optional<QString> value);

    FileHistoryScanner scanner_;
    TMUtilRunner runner_;
    PlatformServices& platform_;
    QString logicalPath_;
    std::vector<FileVersionSpan> spans_;
    int probedCount_ = 0;
    int missingCount_ = 0;
    std::optional<QString> progress_;
    std::optional<QString> error_;
    bool hasSearched_ = false;
    std::optional<QString> exportProgress_;
    std::optional<QString> exported_;
    std::uint64_t run_ = 0;
    std::vector<std::string> lastListing_;  // the latest listing seen, empty before the first
    // Each backup's volume folder, once listed: a backup never changes once made, so a trace
    // probes the backups it knows without listing each one's folder again.
    std::shared_ptr<const FileHistoryScanner::Volumes> volumes_ = std::make_shared<FileHistoryScanner::Volumes>();
    // Where a scan is; worded only when shown, not for every backup probed.
    struct Checked {
        std::uint64_t run = 0;
        int position = 0;
        int total = 0;
    };
    ProgressRelay<Checked> relay_;

    // Declared last: destroyed first, each waits for its own work while the model is still whole.
    BackgroundJob scanJob_;
    BackgroundJob exportJob_;
    BackgroundJob listingJob_;
};

}  // namespace kestrix::app
