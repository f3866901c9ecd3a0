// The file-history section's state: one file traced through every backup, its distinct versions
// newest first, and copying one version out.
//
// A QObject confined to the UI thread. The scan and the export run as background jobs; a new
// scan cancels the one before it, and a cancelled or superseded scan changes nothing: the earlier
// results stay until a scan completes.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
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
#include "KestrixKit/FileTools/FolderTrace.h"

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
    // For each span, in the same order: the probe of the backup that first held its version (for
    // a file that an older span already held, that older backup).
    const std::vector<FileVersion>& firstHeld() const { return firstHeld_; }
    // For each span of a folder, what its version is: "12 items" for the first, then what changed
    // in its children since the version before ("12 added, 3 changed, 1 removed"); empty for a file.
    const std::vector<QString>& summaries() const { return summaries_; }
    // Whether the traced item is a folder, as its newest backup holds it.
    bool isFolder() const { return isFolder_; }
    // For an item the newest readable backup does not hold: the last backup that held it and the
    // first later one that did not.
    struct Deleted {
        FileVersion lastHeld;
        FileVersion firstWithout;
    };
    const std::optional<Deleted>& deleted() const { return deleted_; }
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
    // "Comparing folder contents in backup 3 of 40…".
    static QString contentsProgressText(int position, int total);
    // "12 items"; "12 added, 3 changed, 1 removed" (parts that are zero left out).
    static QString itemsText(std::int64_t items);
    static QString changesText(const ChildChanges& changes);

    // The newest backup's volume folder, once the backups have been listed (prepare() or a trace).
    std::optional<QString> newestVolume() const;
    // A path chosen inside `volume` as the path on the Mac ("/Users/alex/notes.txt"); none for a
    // path outside it.
    static std::optional<QString> logicalPathIn(const QString& volume, const QString& chosen);
    // Lists, in the background, the folder of the newest backup's volume that `typed` ends in (up
    // to its last "/"), for completing it; a folder already listed is not listed again. The names
    // arrive as full paths on the Mac, folders ending in "/", with completionsChanged().
    void complete(const QString& typed);
    const QStringList& completions() const { return completions_; }
    // The most names a folder offers for completion: a popup is no place for more.
    static constexpr std::size_t kMostCompletions = 5000;

signals:
    void completionsChanged();

private:
    // Worked out off the UI thread: the UI thread only stores it.
    struct Scan {
        std::optional<QString> error;
        int probed = 0;
        int missing = 0;
        std::vector<FileVersionSpan> spans;  // newest first
        std::vector<FileVersion> firstHeld;  // per span
        std::vector<QString> summaries;      // per span, for a folder
        bool folder = false;
        std::optional<Deleted> deleted;
        std::vector<std::string> backups;    // as listed, for the next trace to start from
        std::shared_ptr<const FileHistoryScanner::Volumes> volumes;  // for the next trace to probe with
    };
    // A finished trace (or its failure) on screen; its listing kept for the next trace.
    void show(Scan scan);
    void setProgress(std::optional<QString> value);
    void setError(std::optional<QString> value);
    void setExportProgress(std::optional<QString> value);

    FileHistoryScanner scanner_;
    TMUtilRunner runner_;
    PlatformServices& platform_;
    QString logicalPath_;
    std::vector<FileVersionSpan> spans_;
    std::vector<FileVersion> firstHeld_;
    std::vector<QString> summaries_;
    bool isFolder_ = false;
    std::optional<Deleted> deleted_;
    QStringList completions_;
    QString completionFolder_;             // the folder (on the Mac) completions_ lists or will list
    std::optional<QString> pendingCompletion_;  // typed before the backups were listed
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
        bool contents = false;  // comparing a folder's contents rather than probing
    };
    ProgressRelay<Checked> relay_;

    // Declared last: destroyed first, each waits for its own work while the model is still whole.
    BackgroundJob scanJob_;
    BackgroundJob exportJob_;
    BackgroundJob listingJob_;
    BackgroundJob completionJob_;
};

}  // namespace kestrix::app
