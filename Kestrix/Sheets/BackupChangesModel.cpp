#include "Kestrix/Sheets/BackupChangesModel.h"

#include "Kestrix/Support/CoreText.h"
#include "KestrixKit/BackupTool/BackupPath.h"
#include "KestrixKit/BackupTool/CompareOptions.h"
#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "KestrixKit/Comparison/KestrixDatabase.h"
#include "KestrixKit/Error.h"
#include "KestrixKit/Insight/Fmt.h"
#include "KestrixKit/Insight/NearestMatch.h"
#include "KestrixKit/Text/TextTrim.h"

#include <future>

namespace kestrix::app {

namespace {

struct Opened {
    std::shared_ptr<BackupStore> store;
    std::optional<QString> error;
};

// A finished comparison from the cache with its changes, read before the listing said which pair
// is wanted.
struct Prefetched {
    Comparison comparison;
    std::shared_ptr<const std::vector<ChangeRecord>> changes;
};

// The loaded changes and their metadata-only count, over the whole comparison when they are not
// all of it.
std::int64_t metadataOnlyOf(BackupStore& cache, const Comparison& comparison, const std::vector<ChangeRecord>& loaded,
                            StopToken stop) {
    if (WholeComparisonFilter::wholeTotal(comparison, loaded.size()))
        return WholeComparisonFilter::metadataOnlyCount(cache, comparison, stop);
    return ChangeRecord::metadataOnlyCount(loaded);
}

// The cached pair whose newer backup lies nearest `around` (the pair the listing most likely
// resolves to), read whole. Nothing when there is none or the cache cannot be read: the load then
// takes the usual way.
std::optional<Prefetched> prefetchNear(BackupStore& cache, Date around, const CompareOptions& options) {
    try {
        const std::string key = options.cacheKey();
        std::vector<Comparison> candidates = cache.allComparisons();
        std::erase_if(candidates, [&](const Comparison& c) {
            return c.isPartial || c.id != Comparison::makeID(c.fromPath, c.toPath, key);
        });
        const auto nearest = NearestMatch::index(around, candidates, NearestMatch::backupTolerance,
                                                 [](const Comparison& c) { return c.toDate; });
        if (!nearest) return std::nullopt;
        Comparison found = std::move(candidates[*nearest]);
        auto changes = std::make_shared<const std::vector<ChangeRecord>>(
            cache.changes(found.id, std::nullopt, std::nullopt, BackupChangesModel::loadLimit, 0));
        return Prefetched{std::move(found), std::move(changes)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

BackupChangesModel::BackupChangesModel(QThreadPool& pool, std::shared_ptr<DiffEngine> engine,
                                       std::shared_ptr<BackupStore> store, QObject* parent)
    : ObservableModel(parent),
      pool_(pool),
      engine_(std::move(engine)),
      store_(std::move(store)),
      whole_(pool, static_cast<std::int64_t>(shownRows),
             [this] {
                 if (whole_.failure()) assign(error_, whole_.failure());
                 emit visibleChangesChanged();
             }),
      relay_(this, [this](const Report& report) {
          if (!takesProgress_ || !isCurrent(report.load)) return;
          assign(resolvedFrom_, report.from);
          assign(resolvedTo_, report.to);
          if (report.progress) apply(*report.progress);
          else assign(progressText_, std::optional<QString>(QStringLiteral("Comparing\u2026")));
      }),
      job_(pool, this) {
    ticker_.setInterval(std::chrono::seconds(1));
    ticker_.setTimerType(Qt::PreciseTimer);
    connect(&ticker_, &QTimer::timeout, this, [this] {
        if (progressText_) assign(elapsed_, elapsed_ + 1);
    });
}

BackupChangesModel::~BackupChangesModel() {
    // A comparison in flight stops before the job waits for it.
    stop_.request_stop();
}

void BackupChangesModel::setShowContentChangesOnly(bool value) {
    if (assign(showContentChangesOnly_, value)) refilter();
}

void BackupChangesModel::setSearchText(const QString& value) {
    if (assign(searchText_, value)) refilter();
}

bool BackupChangesModel::unfiltered() const {
    return !showContentChangesOnly_ && trimmedHorizontally(searchText_.toStdString()).empty();
}

void BackupChangesModel::refilter() {
    whole_.refilter(store_, comparison_, changes_->size(),
                    {std::string(), std::nullopt, showContentChangesOnly_, searchText_.toStdString()}, unfiltered());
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
    if (comparison.depth < 1) return std::nullopt;
    if (!backupChangeCount) {
        return QStringLiteral("Limited to depth %1 \u2014 changes nested deeper are not listed.").arg(comparison.depth);
    }
    if (*backupChangeCount <= comparison.totalChanges()) return std::nullopt;
    return QStringLiteral("Showing changes up to %1 folders deep \u2014 some changes inside are not listed.")
        .arg(comparison.depth);
}

std::vector<ChangeRecord> BackupChangesModel::visibleChanges() const {
    std::vector<ChangeRecord> out;
    out.reserve(visible_.size());
    for (std::size_t i : visible_) out.push_back((*changes_)[i]);
    return out;
}

QString BackupChangesModel::elapsedText(int seconds) {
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
        assign(progressText_, std::optional<QString>());
    }
}

void BackupChangesModel::load(Date around, std::optional<int> depth) {
    stop_.request_stop();
    stop_ = StopSource();
    job_.cancel();
    relay_.reset();
    const std::uint64_t load = ++loads_;
    active_ = load;
    takesProgress_ = true;
    assign(elapsed_, 0);
    assign(bytesReceived_, std::int64_t{0});
    tickerLoad_ = load;
    ticker_.start();

    assign(error_, std::optional<QString>());
    assign(isOldest_, false);
    if (store_ && engine_) {
        findBackup(load, around, depth);
        return;
    }
    if (store_ || engine_) {
        finish(load);
        return;
    }
    job_.start(
        [](StopToken) {
            Opened opened;
            try {
                opened.store = std::make_shared<BackupStore>(KestrixDatabase::defaultURL());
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
            engine_ = std::make_shared<DiffEngine>(TMUtilRunner(), store_, batchSize);
            findBackup(load, around, depth);
        },
        [this, load](const QString& message) {
            if (!isCurrent(load)) return;
            assign(error_, std::optional<QString>(QStringLiteral("Could not open the diff cache: ") + message));
            finish(load);
        });
}

void BackupChangesModel::findBackup(std::uint64_t load, Date around, std::optional<int> depth) {
    assign(progressText_, std::optional<QString>(QStringLiteral("Finding backup\u2026")));
    std::shared_ptr<DiffEngine> engine = engine_;
    std::shared_ptr<BackupStore> cache = store_;
    StopToken stop = stop_.get_token();
    ProgressRelay<Report>* relay = &relay_;
    // Listing, matching and comparing are one job: a cached pair reaches the screen in a single
    // hand-over, and the pair found is reported on the way like any progress.
    job_.start(
        [engine, cache, stop, relay, load, around, depth](StopToken jobStop) {
            StopSource both;
            StopCallback a(stop, [&] { both.request_stop(); });
            StopCallback b(jobStop, [&] { both.request_stop(); });
            Outcome outcome;
            // Listing runs the tool and reading 20,000 cached changes takes as long again: the
            // likely pair is read meanwhile, and used only if the listing resolves to that pair.
            // The read stays on this pool thread, whose memory is warm from earlier loads.
            const CompareOptions options = CompareOptions::fast(depth);
            std::future<std::vector<DiffEngine::AvailableBackup>> listing =
                std::async(std::launch::async, [engine, stop = both.get_token()] { return engine->availableBackups(stop); });
            std::optional<Prefetched> guess = prefetchNear(*cache, around, options);
            std::vector<DiffEngine::AvailableBackup> backups;
            try {
                backups = listing.get();
            } catch (const Cancelled&) {
                outcome.listingCancelled = true;
                return outcome;
            } catch (const std::exception& e) {
                outcome.error = q(BackupListing::message(&e));
                return outcome;
            }
            if (backups.empty()) {
                outcome.error = q(BackupListing::message(nullptr));
                return outcome;
            }
            const auto match = NearestMatch::index(around, backups, NearestMatch::backupTolerance,
                                                   [](const DiffEngine::AvailableBackup& backup) { return backup.date; });
            if (!match) {
                outcome.error = QStringLiteral(
                    "Couldn't confidently match this point to a specific backup, so no diff is shown rather than "
                    "risk showing the wrong one.");
                return outcome;
            }
            outcome.resolvedTo = backups[*match].date;
            if (*match == 0) {
                outcome.isOldest = true;
                return outcome;
            }
            const auto& older = backups[*match - 1];
            const auto& newer = backups[*match];
            outcome.resolvedFrom = older.date;
            outcome.compared = true;
            if (std::optional<Prefetched>& cached = guess;
                cached && cached->comparison.id == Comparison::makeID(older.path, newer.path, options.cacheKey())) {
                if (both.stop_requested()) {
                    outcome.listingCancelled = true;
                    return outcome;
                }
                outcome.comparison = std::move(cached->comparison);
                outcome.changes = std::move(cached->changes);
                try {
                    outcome.metadataOnly = metadataOnlyOf(*cache, *outcome.comparison, *outcome.changes, both.get_token());
                } catch (const Cancelled&) {
                    outcome.comparison.reset();
                    outcome.listingCancelled = true;
                } catch (const std::exception& e) {
                    outcome.error = q(e.what());
                }
                return outcome;
            }
            relay->post(Report{load, older.date, newer.date, std::nullopt});
            try {
                outcome.comparison = engine->compare(
                    older.path, newer.path, options, true,
                    [relay, load, from = older.date, to = newer.date](const DiffEngine::Progress& p) {
                        relay->post(Report{load, from, to, p});
                    },
                    both.get_token());
                if (both.stop_requested()) {
                    outcome.comparison.reset();
                    outcome.listingCancelled = true;
                    return outcome;
                }
                outcome.changes = std::make_shared<const std::vector<ChangeRecord>>(
                    cache->changes(outcome.comparison->id, std::nullopt, std::nullopt, loadLimit, 0));
                outcome.metadataOnly = metadataOnlyOf(*cache, *outcome.comparison, *outcome.changes, both.get_token());
            } catch (const Cancelled&) {
                outcome.cancelled = true;
            } catch (const std::exception& e) {
                outcome.error = q(e.what());
            }
            return outcome;
        },
        [this, load](Outcome outcome) {
            if (!isCurrent(load)) return;
            if (outcome.isOldest) {
                assign(isOldest_, true);
                // A date left from an earlier load would pair with this one as if compared.
                assign(resolvedFrom_, std::optional<Date>());
                assign(resolvedTo_, outcome.resolvedTo);
            } else if (outcome.compared) {
                assign(resolvedFrom_, outcome.resolvedFrom);
                assign(resolvedTo_, outcome.resolvedTo);
            }
            if (outcome.cancelled) {
                assign(error_, std::optional<QString>(QStringLiteral("Comparison cancelled.")));
            } else if (outcome.error) {
                assign(error_, outcome.error);
            } else if (outcome.comparison) {
                assign(comparison_, outcome.comparison);
                changes_ = std::move(outcome.changes);
                metadataOnly_ = outcome.metadataOnly;
                emit changed();
                refilter();
            }
            finish(load);
        },
        [this, load](const QString& message) {
            if (!isCurrent(load)) return;
            assign(error_, std::optional<QString>(message));
            finish(load);
        });
}

void BackupChangesModel::finish(std::uint64_t load) {
    if (tickerLoad_ == load) ticker_.stop();
    if (!isCurrent(load)) return;
    active_.reset();
    relay_.reset();
    assign(progressText_, std::optional<QString>());
    emit loadFinished();
}

void BackupChangesModel::cancel() {
    stop_.request_stop();
    takesProgress_ = false;
    relay_.reset();
    ticker_.stop();
    assign(progressText_, std::optional<QString>());
}

}  // namespace kestrix::app
