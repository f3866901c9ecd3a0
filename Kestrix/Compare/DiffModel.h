// The compare screen's state: the backups offered, the chosen pair and options, the comparison on
// display with its loaded changes, the filters over them, and the run in flight.
//
// A QObject confined to the UI thread; `changed()` follows any field change, and storing a value
// equal to the current one emits nothing. Opening the cache, listing backups and comparing run as
// background jobs on the given pool. Runs are numbered: only the newest run writes its progress,
// its result, its failure and the final clearing of the progress line, so a run cancelled and
// replaced by another never touches the newer one's state.
//
// The loaded changes are folded for searching once, when they load; a change of filter is one
// pass over that prepared data producing positions, with no record copied. When the comparison
// holds more changes than were loaded, a filter asks the cache for the whole comparison instead
// (WholeComparisonFilter), and counts name the whole comparison, never the loaded part.
#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Kestrix/Model/Sources.h"
#include "Kestrix/Sheets/WholeComparisonFilter.h"
#include "Kestrix/Support/BackgroundJob.h"
#include "Kestrix/Support/ObservableModel.h"
#include "Kestrix/Support/ProgressRelay.h"
#include "KestrixKit/BackupTool/CompareOptions.h"
#include "KestrixKit/Comparison/BackupStore.h"
#include "KestrixKit/Comparison/ChangeRecord.h"
#include "KestrixKit/Comparison/ChangeSearchIndex.h"
#include "KestrixKit/Comparison/Comparison.h"
#include "KestrixKit/Comparison/DiffEngine.h"
#include "KestrixKit/Platform/StopToken.h"

namespace kestrix::app {

// One backup the pickers offer; the path is its identity.
struct BackupChoice {
    std::string path;
    std::optional<Date> date;

    // The date as an abbreviated date and a short time, else the path's last component.
    QString label() const;
    // The pickers' labels, in order: label(), with the seconds for backups whose labels would
    // otherwise read alike (two backups in one minute).
    static std::vector<QString> labels(const std::vector<BackupChoice>& choices);
    friend bool operator==(const BackupChoice&, const BackupChoice&) = default;
};

class DiffModel : public ObservableModel {
    Q_OBJECT
public:
    static constexpr std::int64_t loadLimit = 20000;
    static constexpr std::size_t shownRows = 1000;
    static constexpr std::size_t batchSize = 500;
    static constexpr int minDepth = 1;
    static constexpr int maxDepth = 12;
    // The newer side that is the disk as it is now rather than a backup: what changed since.
    static bool isThisMacNow(const std::optional<std::string>& path) {
        return path && *path == DiffEngine::liveSource;
    }
    static QString thisMacNowLabel() { return QStringLiteral("This Mac now"); }

    // `sources` says where the preferences, the manifest export, the tool and the cache are.
    // Without an engine and a store, prepare() opens the cache and makes the engine.
    DiffModel(QThreadPool& pool, Sources sources, std::shared_ptr<DiffEngine> engine = nullptr,
              std::shared_ptr<BackupStore> store = nullptr, QObject* parent = nullptr);
    ~DiffModel() override;

    const std::vector<BackupChoice>& backups() const { return backups_; }
    bool isLoadingBackups() const { return isLoadingBackups_; }
    const std::optional<Comparison>& comparison() const { return comparison_; }
    const std::vector<ChangeRecord>& changes() const { return *changes_; }
    const std::shared_ptr<const std::vector<ChangeRecord>>& sharedChanges() const { return changes_; }
    const std::optional<QString>& progressText() const { return progressText_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& unavailableReason() const { return unavailableReason_; }
    const std::optional<std::string>& fromPath() const { return fromPath_; }
    const std::optional<std::string>& toPath() const { return toPath_; }
    int depth() const { return depth_; }
    bool unlimitedDepth() const { return unlimitedDepth_; }
    bool compareExtendedAttributes() const { return compareExtendedAttributes_; }
    bool showContentChangesOnly() const { return showContentChangesOnly_; }
    const std::set<ChangeKind>& kindFilter() const { return kindFilter_; }
    const QString& searchText() const { return searchText_; }
    const std::shared_ptr<DiffEngine>& engine() const { return engine_; }
    const std::shared_ptr<BackupStore>& store() const { return store_; }
    // A run was started and has not ended or been cancelled.
    bool isRunning() const { return running_.has_value(); }
    // Work of a run still going on the pool (a cancelled one included).
    bool runBusy() const { return runJob_.isBusy(); }

    void setFromPath(std::optional<std::string> value);
    // Choosing "This Mac now" puts the newest backup on the older side: what changed since it.
    void setToPath(std::optional<std::string> value);
    // Kept within 1…12.
    void setDepth(int value);
    void setUnlimitedDepth(bool value);
    void setCompareExtendedAttributes(bool value);
    void setShowContentChangesOnly(bool value);
    void setKindFilter(std::set<ChangeKind> value);
    // Removes the kind when shown, adds it when hidden.
    void toggleKind(ChangeKind kind);
    void setSearchText(const QString& value);

    CompareOptions options() const;
    bool canRun() const;
    // The loaded changes the filters let through, as positions into changes(), or copied.
    const std::vector<std::size_t>& visibleIndices() const { return visible_; }
    std::vector<ChangeRecord> visibleChanges() const;
    // Metadata-only changes of the whole comparison.
    std::int64_t metadataOnlyCount() const { return metadataOnly_; }
    // The list as shown: the loaded changes, or the cache's answer for the whole comparison.
    WholeComparisonFilter::Listing listing() const;
    // The filters let every change through.
    bool unfiltered() const;
    // The filters shown, as the cache is asked for them (no comparison named).
    WholeComparisonFilter::Query filterQuery() const;
    // Changes the metadata count is out of: all of the comparison's.
    std::int64_t metadataBase() const;
    // A filter is waiting for the cache's answer.
    bool isFiltering() const { return whole_.isSearching(); }
    // The pause before a filter asks the cache (tests shorten it).
    void setFilterPause(std::chrono::milliseconds value) { whole_.setPause(value); }

    // Opens the cache and the engine when missing, then reloads the backups.
    void prepare();
    void loadBackups();
    // Compares the chosen pair (cancelling a run in flight); with `useCache` a pair compared
    // before with the same options is shown from the cache.
    void run(bool useCache);
    // Stops the run in flight; the progress line goes at once and "Comparison cancelled." follows
    // when the run ends.
    void cancel();
    // An engine report as the progress line shows it.
    void apply(const DiffEngine::Progress& report);
    // Shows the cached comparison `comparisonID` (a run in flight stops), its backups chosen in
    // the pickers with its depth, and the list filtered to `search`. Waits for the cache when it
    // is still opening; a comparison no longer cached is reported as an error.
    void showCached(const std::string& comparisonID, const QString& search);

signals:
    // The loaded changes or the filters changed, so the visible changes did.
    void visibleChangesChanged();
    // A listing of backups ended (with backups, a reason, or a failure to open the cache).
    void backupsLoaded();
    // A run ended: with a result, a failure or cancelled.
    void runFinished();

private:
    struct Listing;
    struct Outcome;
    struct Report {
        std::uint64_t run;
        DiffEngine::Progress progress;
    };

    void setProgressText(std::optional<QString> value) { assign(progressText_, std::move(value)); }
    void applyListing(Listing listing);
    void finishRun(Outcome outcome);
    // Reads `comparison`'s first changes and what the screen counts of them into `outcome`.
    static void load(BackupStore& store, const Comparison& comparison, Outcome& outcome, StopToken stop);
    void refilter();

    QThreadPool& pool_;
    Sources sources_;
    std::shared_ptr<DiffEngine> engine_;
    std::shared_ptr<BackupStore> store_;

    std::vector<BackupChoice> backups_;
    bool isLoadingBackups_ = false;
    std::optional<Comparison> comparison_;
    std::shared_ptr<const std::vector<ChangeRecord>> changes_ = std::make_shared<const std::vector<ChangeRecord>>();
    std::shared_ptr<const ChangeSearchIndex> index_ = std::make_shared<const ChangeSearchIndex>();
    std::int64_t metadataOnly_ = 0;
    std::optional<QString> progressText_;
    std::optional<QString> error_;
    std::optional<QString> unavailableReason_;
    std::optional<std::string> fromPath_;
    std::optional<std::string> toPath_;
    int depth_ = 3;
    bool unlimitedDepth_ = false;
    bool compareExtendedAttributes_ = false;
    bool showContentChangesOnly_ = false;
    std::set<ChangeKind> kindFilter_{allChangeKinds.begin(), allChangeKinds.end()};
    QString searchText_;
    std::vector<std::size_t> visible_;
    WholeComparisonFilter whole_;

    bool opening_ = false;
    // A cached comparison to show once the cache is open: its id and the filter.
    std::optional<std::pair<std::string, QString>> pendingShow_;
    // Runs by number: the newest one started, and the one in flight (none once it ended or was
    // cancelled). The stop signal reaches the engine.
    std::uint64_t runs_ = 0;
    std::optional<std::uint64_t> running_;
    StopSource stop_;

    // Declared last: the relay outlives the jobs' work, and the jobs wait for it first.
    ProgressRelay<Report> relay_;
    BackgroundJob openJob_;
    BackgroundJob listJob_;
    BackgroundJob runJob_;
};

}  // namespace kestrix::app
