// What one backup changed: finds the listed backup nearest to a date, compares it with the one
// before it (from the cache when that pair was compared before) and holds the loaded changes with
// the sheet's filters.
//
// A QObject confined to the UI thread; `changed()` follows any field change, and storing a value
// equal to the current one emits nothing. Listing, comparing and reading the cache run as
// background jobs on the given pool. Each load owns its clock and its stop signal: a load that a
// newer one superseded stops only its own clock and writes nothing, and cancel() stops the load in
// flight, whose end then reads "Comparison cancelled.".
//
// A comparison limited in depth may hide changes nested deeper; the backup's own count of changed
// files (what its timeline bar shows) tells when it did. When the comparison holds more changes
// than were loaded, filters ask the cache for the whole comparison (WholeComparisonFilter).
#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Sheets/WholeComparisonFilter.h"
#include "Kestrix/Support/BackgroundJob.h"
#include "Kestrix/Support/ObservableModel.h"
#include "Kestrix/Support/ProgressRelay.h"
#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "KestrixKit/Comparison/BackupChanges.h"
#include "KestrixKit/Comparison/BackupStore.h"
#include "KestrixKit/Comparison/ChangeRecord.h"
#include "KestrixKit/Comparison/Comparison.h"
#include "KestrixKit/Comparison/DiffEngine.h"
#include "KestrixKit/Platform/StopToken.h"

namespace kestrix::app {

class BackupChangesModel : public ObservableModel {
    Q_OBJECT
public:
    // At most this many changes are read back from the cache, and the list shows at most
    // `shownRows` of them.
    static constexpr std::int64_t loadLimit = 20000;
    static constexpr std::size_t shownRows = 2000;
    static constexpr std::size_t batchSize = 500;
    // How many of the comparison's largest items the sheet names.
    static constexpr std::int64_t largestCount = 10;

    // Without an engine and a store, the first load opens the cache in its usual place and makes
    // an engine over the system's backup tool.
    BackupChangesModel(QThreadPool& pool, std::shared_ptr<DiffEngine> engine = nullptr,
                       std::shared_ptr<BackupStore> store = nullptr, QObject* parent = nullptr);
    // The first load opens the cache at `cacheLocation` and makes an engine over `tool`: the
    // application's own, which the compare screen and the background comparing use too.
    BackupChangesModel(QThreadPool& pool, std::string cacheLocation, TMUtilRunner tool, QObject* parent = nullptr);
    ~BackupChangesModel() override;

    const std::optional<Comparison>& comparison() const { return comparison_; }
    const std::vector<ChangeRecord>& changes() const { return *changes_; }
    const std::optional<QString>& progressText() const { return progressText_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<Date>& resolvedFrom() const { return resolvedFrom_; }
    const std::optional<Date>& resolvedTo() const { return resolvedTo_; }
    bool isOldest() const { return isOldest_; }
    bool showContentChangesOnly() const { return showContentChangesOnly_; }
    const QString& searchText() const { return searchText_; }
    int elapsed() const { return elapsed_; }
    std::int64_t bytesReceived() const { return bytesReceived_; }
    const std::shared_ptr<DiffEngine>& engine() const { return engine_; }
    const std::shared_ptr<BackupStore>& store() const { return store_; }
    bool isLoading() const { return active_.has_value(); }
    // The comparison's largest added and modified items, read after its changes (empty until then).
    const std::vector<ChangeRecord>& largest() const { return largest_; }

    void setShowContentChangesOnly(bool value);
    void setSearchText(const QString& value);

    // The changes the filters let through, in order: as positions in changes() (cheap), or copied.
    const std::vector<std::size_t>& visibleIndices() const { return visible_; }
    std::vector<ChangeRecord> visibleChanges() const;
    // Changes of the whole comparison that differ in metadata only.
    std::int64_t metadataOnlyCount() const { return metadataOnly_; }
    // Changes the metadata count is out of: all of the comparison's.
    std::int64_t metadataBase() const;
    // The list as shown: the loaded changes, or the cache's answer for the whole comparison.
    WholeComparisonFilter::Listing listing() const;
    bool unfiltered() const;
    // The filters shown, as the cache is asked for them (no comparison named).
    WholeComparisonFilter::Query filterQuery() const;
    // The pause before a filter asks the cache (tests shorten it).
    void setFilterPause(std::chrono::milliseconds value) { whole_.setPause(value); }

    // How many files the backup itself counts as changed (its manifest), when known: the sign that
    // a comparison limited in depth left changes out.
    void setBackupChangeCount(std::optional<std::int64_t> count);
    const std::optional<std::int64_t>& backupChangeCount() const { return backupChangeCount_; }
    // Under the results when the comparison was limited in depth: that its depth left changes
    // out (the backup counts more than it holds), or, without the backup's count, that it may
    // have. None for a comparison without a limit, or one that holds all the backup counts.
    std::optional<QString> depthNote() const;
    static std::optional<QString> depthNote(const Comparison& comparison, std::optional<std::int64_t> backupChangeCount);
    // "1:15" for 75 seconds.
    static QString elapsedText(int seconds);
    QString elapsedText() const { return elapsedText(elapsed_); }

    // Finds and compares the backup nearest to `around` with the one before it, `depth` levels
    // deep (none: without a limit, cached apart from the limited comparison).
    void load(Date around, std::optional<int> depth);
    // Stops the load in flight and its clock; the running view goes at once.
    void cancel();
    // What the engine reported, as the running view shows it.
    void apply(const DiffEngine::Progress& report);

    // The clock's tick (one second; tests shorten it).
    void setTickInterval(std::chrono::milliseconds interval) { ticker_.setInterval(interval); }

signals:
    // The loaded changes or the filters changed, so visibleChanges() did.
    void visibleChangesChanged();
    // The load in flight ended (with results, a message, or nothing to show).
    void loadFinished();

private:
    // Progress of one load, by number.
    struct Report {
        std::uint64_t load;
        BackupChanges::Progress progress;
    };

    bool isCurrent(std::uint64_t load) const { return active_ == load; }
    void findBackup(std::uint64_t load, Date around, std::optional<int> depth);
    // The end of a load: what it found, or how it failed or stopped.
    void take(std::uint64_t load, BackupChanges::Result result);
    // Ends the load: no more progress, its clock stopped, the progress line gone.
    void finish(std::uint64_t load);
    void refilter();
    void readLargest();

    QThreadPool& pool_;
    // What a load opens when it was given no engine and store.
    std::string cacheLocation_;
    TMUtilRunner tool_;
    std::shared_ptr<DiffEngine> engine_;
    std::shared_ptr<BackupStore> store_;

    std::optional<Comparison> comparison_;
    std::shared_ptr<const std::vector<ChangeRecord>> changes_ = std::make_shared<const std::vector<ChangeRecord>>();
    std::optional<QString> progressText_;
    std::optional<QString> error_;
    std::optional<Date> resolvedFrom_;
    std::optional<Date> resolvedTo_;
    bool isOldest_ = false;
    bool showContentChangesOnly_ = false;
    QString searchText_;
    int elapsed_ = 0;
    std::int64_t bytesReceived_ = 0;
    std::int64_t metadataOnly_ = 0;
    std::vector<std::size_t> visible_;
    std::vector<ChangeRecord> largest_;
    std::optional<std::int64_t> backupChangeCount_;
    WholeComparisonFilter whole_;

    // The load in flight, by number; none between loads.
    std::uint64_t loads_ = 0;
    std::optional<std::uint64_t> active_;
    bool takesProgress_ = false;  // false once the load in flight was cancelled
    QTimer ticker_;
    std::uint64_t tickerLoad_ = 0;

    // Declared last: the relay outlives the job's work, and the job waits for it first.
    ProgressRelay<Report> relay_;
    BackgroundJob job_;
    BackgroundJob largestJob_;
};

}  // namespace kestrix::app
