/*
 * Loads one backup's changes on the UI thread by chaining background jobs. load() either opens the
 * cache and builds an engine first, or goes straight to findBackup(), whose single job finds,
 * pairs and compares while its progress returns through the relay tagged with the load's number.
 * take() stores the result under one notice, then refilter() builds the visible positions or
 * leaves filtering to the whole-comparison filter, and readLargest() adds the largest items
 * afterwards. Every callback checks isCurrent(load), so a superseded load writes nothing, and
 * take() or finish() clears active_ to end the load.
 */
#include "Kestrix/Sheets/BackupChangesModel.h"

#include "Kestrix/Support/CoreText.h"
#include "KestrixKit/BackupTool/CompareOptions.h"
#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "KestrixKit/Comparison/KestrixDatabase.h"
#include "KestrixKit/Insight/Fmt.h"
#include "KestrixKit/Text/TextTrim.h"

namespace kestrix::app {

namespace {

// Carries the worker's outcome back to the UI thread: a store, or the message that replaced it, so
// a failure to open arrives as data rather than a throw.
struct Opened {
    std::shared_ptr<BackupStore> store;
    std::optional<QString> error;
};

}  // namespace

// Delegates with no engine or store so that load() takes the path that opens the cache, here at
// the given location instead of the default one.
BackupChangesModel::BackupChangesModel(QThreadPool& pool, std::string cacheLocation, TMUtilRunner tool,
                                       QObject* parent)
    : BackupChangesModel(pool, nullptr, nullptr, parent) {
    cacheLocation_ = std::move(cacheLocation);
    tool_ = std::move(tool);
}

BackupChangesModel::BackupChangesModel(QThreadPool& pool, std::shared_ptr<DiffEngine> engine,
                                       std::shared_ptr<BackupStore> store, QObject* parent)
    : ObservableModel(parent),
      pool_(pool),
      cacheLocation_(KestrixDatabase::defaultURL()),
      engine_(std::move(engine)),
      store_(std::move(store)),
      whole_(pool, static_cast<std::int64_t>(shownRows),
             [this] {
                 // Runs when the cache answers for the whole comparison: a failure becomes the
                 // sheet's error, and either way the visible list is announced as changed.
                 if (whole_.failure()) assign(error_, whole_.failure());
                 emit visibleChangesChanged();
             }),
      relay_(this, [this](const Report& report) {
          // A report carries its load number, so progress from a cancelled or superseded load is
          // dropped here.
          if (!takesProgress_ || !isCurrent(report.load)) return;
          assign(resolvedFrom_, report.progress.from);
          assign(resolvedTo_, report.progress.to);
          // Before the engine reports a stage, the line only says it is comparing.
          if (report.progress.engine) apply(*report.progress.engine);
          else assign(progressText_, std::optional<QString>(QStringLiteral("Comparing\u2026")));
      }),
      job_(pool, this),
      largestJob_(pool, this) {
    ticker_.setInterval(std::chrono::seconds(1));
    ticker_.setTimerType(Qt::PreciseTimer);
    // The clock counts only while a progress line shows, so a tick arriving after the line was
    // cleared adds nothing.
    connect(&ticker_, &QTimer::timeout, this, [this] {
        if (progressText_) assign(elapsed_, elapsed_ + 1);
    });
}

BackupChangesModel::~BackupChangesModel() = default;

void BackupChangesModel::setShowContentChangesOnly(bool value) {
    // assign reports whether the value changed, so refiltering runs only on a real change.
    if (assign(showContentChangesOnly_, value)) refilter();
}

void BackupChangesModel::setSearchText(const QString& value) {
    if (assign(searchText_, value)) refilter();
}

bool BackupChangesModel::unfiltered() const {
    // A search of only horizontal whitespace counts as none: "  " with the content filter off is
    // unfiltered.
    return !showContentChangesOnly_ && trimmedHorizontally(searchText_.toStdString()).empty();
}

WholeComparisonFilter::Query BackupChangesModel::filterQuery() const {
    // The first field is empty, so the query names no comparison.
    return {std::string(), std::nullopt, showContentChangesOnly_, searchText_.toStdString()};
}

void BackupChangesModel::refilter() {
    // When the whole comparison must be asked, local positions are cleared and the list comes from
    // the cache's answer instead.
    whole_.refilter(store_, comparison_, changes_->size(), filterQuery(), unfiltered());
    if (whole_.isAsked())
        visible_.clear();
    else
        visible_ = ChangeRecord::filteredIndices(*changes_, showContentChangesOnly_, searchText_.toStdString(),
                                                 std::nullopt);
    emit visibleChangesChanged();
}

WholeComparisonFilter::Listing BackupChangesModel::listing() const {
    return whole_.listing(changes_, visible_, comparison_, unfiltered());
}

std::int64_t BackupChangesModel::metadataBase() const {
    // The comparison's full count when known, otherwise the loaded count, e.g. 20000 when the load
    // limit was reached.
    return WholeComparisonFilter::wholeTotal(comparison_, changes_->size())
        .value_or(static_cast<std::int64_t>(changes_->size()));
}

void BackupChangesModel::setBackupChangeCount(std::optional<std::int64_t> count) {
    if (assign(backupChangeCount_, count)) emit changed();
}

std::optional<QString> BackupChangesModel::depthNote() const {
    if (!comparison_) return std::nullopt;
    return depthNote(*comparison_, backupChangeCount_);
}

std::optional<QString> BackupChangesModel::depthNote(const Comparison& comparison,
                                                     std::optional<std::int64_t> backupChangeCount) {
    // Depth below 1 means the comparison had no limit.
    if (comparison.depth < 1) return std::nullopt;
    if (!backupChangeCount) {
        return QStringLiteral("Limited to depth %1 \u2014 changes nested deeper are not listed.").arg(comparison.depth);
    }
    // With depth 3 and a comparison of 120 changes, a backup count of 120 gives no note, 150 gives
    // the note.
    if (*backupChangeCount <= comparison.totalChanges()) return std::nullopt;
    return QStringLiteral("Showing changes up to %1 folders deep \u2014 some changes inside are not listed.")
        .arg(comparison.depth);
}

std::vector<ChangeRecord> BackupChangesModel::visibleChanges() const {
    std::vector<ChangeRecord> out;
    out.reserve(visible_.size());
    // Positions index the shared vector, which take() replaces rather than edits, so they stay
    // valid until the next refilter.
    for (std::size_t i : visible_) out.push_back((*changes_)[i]);
    return out;
}

QString BackupChangesModel::elapsedText(int seconds) {
    // Minutes then zero-padded seconds: 75 gives "1:15", 600 gives "10:00".
    return QString::asprintf("%d:%02d", seconds / 60, seconds % 60);
}

void BackupChangesModel::apply(const DiffEngine::Progress& report) {
    if (const auto* running = std::get_if<DiffEngine::Running>(&report)) {
        assign(bytesReceived_, running->bytesReceived);
        assign(progressText_, std::optional<QString>(QStringLiteral("Running tmutil compare\u2026")));
    } else if (std::holds_alternative<DiffEngine::Decoding>(report)) {
        assign(progressText_, std::optional<QString>(QStringLiteral("Reading results\u2026")));
    } else if (const auto* storing = std::get_if<DiffEngine::Storing>(&report)) {
        assign(progressText_, std::optional<QString>(QStringLiteral("Storing %1 of %2\u2026")
                                                        .arg(q(Fmt::integer(storing->done)), q(Fmt::integer(storing->total)))));
    } else {
        // Any other stage clears the line.
        assign(progressText_, std::optional<QString>());
    }
}

void BackupChangesModel::load(Date around, std::optional<int> depth) {
    // The previous job is stopped and its queued progress dropped before the new number is taken,
    // so nothing of the old load reaches the screen.
    job_.cancel();
    relay_.reset();
    const std::uint64_t load = ++loads_;
    active_ = load;
    takesProgress_ = true;
    assign(elapsed_, 0);
    assign(bytesReceived_, std::int64_t{0});
    // Records which load owns the clock, so finishing a superseded load cannot stop the newer
    // load's clock.
    tickerLoad_ = load;
    ticker_.start();

    assign(error_, std::optional<QString>());
    assign(isOldest_, false);
    // Given both, the search starts at once; given only one, the load ends with nothing; given
    // neither, the cache is opened in the background first.
    if (store_ && engine_) {
        findBackup(load, around, depth);
        return;
    }
    if (store_ || engine_) {
        finish(load);
        return;
    }
    job_.start(
        [location = cacheLocation_](StopToken) {
            Opened opened;
            try {
                opened.store = std::make_shared<BackupStore>(location);
            } catch (const std::exception& e) {
                opened.error = QStringLiteral("Could not open the diff cache: ") + q(e.what());
            }
            return opened;
        },
        [this, load, around, depth](Opened opened) {
            if (!isCurrent(load)) return;
            if (opened.error) {
                assign(error_, opened.error);
                finish(load);
                return;
            }
            store_ = std::move(opened.store);
            // The engine is built over the tool given at construction, storing results in batches
            // of 500.
            engine_ = std::make_shared<DiffEngine>(tool_, store_, batchSize);
            findBackup(load, around, depth);
        },
        [this, load](const QString& message) {
            if (!isCurrent(load)) return;
            // The job itself failed, as opposed to the store throwing while opening.
            assign(error_, std::optional<QString>(QStringLiteral("Could not open the diff cache: ") + message));
            finish(load);
        });
}

void BackupChangesModel::findBackup(std::uint64_t load, Date around, std::optional<int> depth) {
    // Cancelled while the cache was being opened: the load ends with nothing to say.
    if (!takesProgress_) {
        finish(load);
        return;
    }
    assign(progressText_, std::optional<QString>(QStringLiteral("Finding backup\u2026")));
    // Copies of the pointers keep the engine and cache alive for the worker even if the model
    // replaces its own.
    std::shared_ptr<DiffEngine> engine = engine_;
    std::shared_ptr<BackupStore> cache = store_;
    ProgressRelay<Report>* relay = &relay_;
    // Listing, matching and comparing are one job: a cached pair reaches the screen in a single
    // hand-over, and the pair found is reported on the way like any progress.
    job_.start(
        [engine, cache, relay, load, around, depth](StopToken stop) {
            return BackupChanges::nearest(
                *engine, *cache, around, BackupChanges::options(depth), loadLimit,
                [relay, load](const BackupChanges::Progress& progress) { relay->post(Report{load, progress}); }, stop);
        },
        [this, load](BackupChanges::Result result) { take(load, std::move(result)); },
        [this, load](const QString& message) {
            if (!isCurrent(load)) return;
            assign(error_, std::optional<QString>(message));
            finish(load);
        });
}

// One hand-over, one notice: a screen redraws once for everything the load found, and finds the
// load over when it does.
void BackupChangesModel::take(std::uint64_t load, BackupChanges::Result result) {
    if (!isCurrent(load)) return;
    bool any = false;
    if (result.isOldest) {
        // storeIfChanged reports a change without notifying; `any` gathers them so changed() fires
        // at most once.
        any |= storeIfChanged(isOldest_, true);
        // A date left from an earlier load would pair with this one as if compared.
        any |= storeIfChanged(resolvedFrom_, std::optional<Date>());
        any |= storeIfChanged(resolvedTo_, result.to);
    } else if (result.paired) {
        any |= storeIfChanged(resolvedFrom_, result.from);
        any |= storeIfChanged(resolvedTo_, result.to);
    }
    // A result counts as found only when the comparison finished unstopped, without error, and
    // produced a comparison.
    const bool found = result.stopped != BackupChanges::Stopped::whileComparing && !result.error && result.comparison;
    if (result.stopped == BackupChanges::Stopped::whileComparing) {
        any |= storeIfChanged(error_, std::optional<QString>(QStringLiteral("Comparison cancelled.")));
    } else if (result.error) {
        any |= storeIfChanged(error_, std::optional<QString>(q(*result.error)));
    } else if (found) {
        storeIfChanged(comparison_, result.comparison);
        // A new vector replaces the old one, so a listing still holding the old vector is
        // unaffected.
        changes_ = std::make_shared<const std::vector<ChangeRecord>>(std::move(result.changes));
        metadataOnly_ = result.metadataOnly;
        // The previous comparison's largest items no longer apply; readLargest() refills them.
        largest_.clear();
        any = true;
    }
    if (tickerLoad_ == load) ticker_.stop();
    active_.reset();
    relay_.reset();
    any |= storeIfChanged(progressText_, std::optional<QString>());
    if (any) emit changed();
    // Filtering and the largest items wait until the first notice, and loadFinished() comes last
    // of all.
    if (found) {
        refilter();
        readLargest();
    }
    emit loadFinished();
}

// After the first rows are on screen: the list comes first, the largest items a moment later.
void BackupChangesModel::readLargest() {
    // The store and the comparison's id are captured now, so a later load cannot change what this
    // job reads.
    largestJob_.start(
        [store = store_, id = comparison_->id](StopToken stop) { return store->largestChanges(id, largestCount, stop); },
        [this](std::vector<ChangeRecord> largest) {
            largest_ = std::move(largest);
            emit changed();
        },
        // The list still stands without them.
        [](const QString&) {});
}

void BackupChangesModel::finish(std::uint64_t load) {
    // The clock is stopped before the currency check, so a superseded load still stops a clock it
    // owns.
    if (tickerLoad_ == load) ticker_.stop();
    if (!isCurrent(load)) return;
    active_.reset();
    relay_.reset();
    assign(progressText_, std::optional<QString>());
    emit loadFinished();
}

void BackupChangesModel::cancel() {
    // The load's own end still arrives, to say the comparison was cancelled.
    job_.stop();
    // With progress refused, the running view goes now, and a load still opening its cache ends in
    // findBackup() without searching.
    takesProgress_ = false;
    relay_.reset();
    ticker_.stop();
    assign(progressText_, std::optional<QString>());
}

}  // namespace kestrix::app
