/*
 * Holds the compare screen's state: the backups to choose from, the chosen pair and options, a
 * run's progress and outcome, the loaded changes and the filters over them. prepare opens the
 * backup store on a worker once, then loadBackups lists backups from the exported manifest or from
 * the engine. Both run and showCached end in finishRun, which swaps in the comparison, the changes
 * and their search index, then refilters. A stop source and a run counter let a newer run, cancel
 * or destruction end older work, and the relay drops progress from any run but the current one.
 * Filtering is done through the local index or through whole_'s cache query.
 */
#include "Kestrix/Compare/DiffModel.h"

#include <QHash>

#include <algorithm>

#include "Kestrix/Support/CoreText.h"
#include "KestrixKit/BackupTool/BackupPath.h"
#include "KestrixKit/BackupTool/TimeMachinePreferences.h"
#include "KestrixKit/Comparison/KestrixDatabase.h"
#include "KestrixKit/Error.h"
#include "KestrixKit/Insight/Fmt.h"
#include "KestrixKit/Insight/ManifestReader.h"
#include "KestrixKit/Platform/SystemRoot.h"
#include "KestrixKit/Text/TextTrim.h"

namespace kestrix::app {

namespace {

// One choice per entry of the exported manifest of the first destination, with the roots the tool
// would list for them; empty when any step fails.
std::vector<BackupChoice> manifestChoices(const Sources& sources) {
    // If any step fails (no settings, no destination, no destination identifier, or an export that
    // cannot be read), the result is empty, and loadBackups then asks the engine instead.
    const auto settings = TimeMachinePreferences(TimeMachinePreferences::suiteName, sources.preferences).read();
    if (!settings || settings->destinations.empty()) return {};
    const auto& uuid = settings->destinations.front().destinationUUID;
    if (!uuid) return {};
    std::vector<BackupManifestEntry> entries;
    try {
        entries = ManifestReader::readExport(sources.manifestExport);
    } catch (const std::exception&) {
        return {};
    }
    std::vector<BackupChoice> choices;
    choices.reserve(entries.size());
    for (const auto& entry : entries) {
        // Each root is rebuilt from the first destination's identifier and the entry's completion
        // date.
        std::string root = BackupPath::reconstructRoot(*uuid, entry.completionDate);
        // A simulated machine's roots lie under its own folder, not under the process's root.
        if (!sources.worldRoot.empty()) root = sources.worldRoot + SystemRoot::strip(root);
        choices.push_back(BackupChoice{std::move(root), entry.completionDate});
    }
    return choices;
}

}  // namespace

QString BackupChoice::label() const {
    // A dated choice shows its timestamp; an undated one falls back to the last component of its
    // path.
    if (date) return q(Fmt::timestamp(*date));
    return q(ChangeRecord::lastPathComponent(path));
}

// Choices whose labels come out identical, such as two backups whose timestamps format the same,
// switch to the form with seconds. Undated duplicates keep their shared label.
std::vector<QString> BackupChoice::labels(const std::vector<BackupChoice>& choices) {
    std::vector<QString> out;
    out.reserve(choices.size());
    QHash<QString, int> uses;
    for (const auto& choice : choices) {
        out.push_back(choice.label());
        ++uses[out.back()];
    }
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (uses.value(out[i]) > 1 && choices[i].date) out[i] = q(Fmt::timestampWithSeconds(*choices[i].date));
    }
    return out;
}

// What one listing found: choices (none: the list stays as it is), or why none can be offered.
struct DiffModel::Listing {
    // When backups is unset, the current list stays as it is.
    std::optional<std::vector<BackupChoice>> backups;
    std::optional<std::string> failure;
};

// Carries the result of a run or a cached load to finishRun. The changes and the index are shared
// const pointers, and metadataOnly is counted on the worker.
struct DiffModel::Outcome {
    bool cancelled = false;
    std::optional<QString> error;
    std::optional<Comparison> comparison;
    std::shared_ptr<const std::vector<ChangeRecord>> changes;
    std::shared_ptr<const ChangeSearchIndex> index;
    std::int64_t metadataOnly = 0;
};

DiffModel::DiffModel(QThreadPool& pool, Sources sources, std::shared_ptr<DiffEngine> engine,
                     std::shared_ptr<BackupStore> store, QObject* parent)
    : ObservableModel(parent),
      pool_(pool),
      sources_(std::move(sources)),
      engine_(std::move(engine)),
      store_(std::move(store)),
      whole_(pool, static_cast<std::int64_t>(shownRows),
             [this] {
                 // Called when whole_'s cache query ends. A failure becomes the screen's error,
                 // and listeners refresh the list either way.
                 if (whole_.failure()) assign(error_, whole_.failure());
                 emit visibleChangesChanged();
             }),
      relay_(this,
             [this](const Report& report) {
                 // Progress from an older run, or progress that arrives after cancel has reset
                 // running_, is ignored.
                 if (running_ == report.run) apply(report.progress);
             }),
      openJob_(pool, this),
      listJob_(pool, this),
      runJob_(pool, this) {}

DiffModel::~DiffModel() {
    // A comparison in flight stops before the jobs wait for it.
    stop_.request_stop();
}

void DiffModel::setFromPath(std::optional<std::string> value) { assign(fromPath_, std::move(value)); }
void DiffModel::setToPath(std::optional<std::string> value) {
    // Only the switch of To to the live disk pulls From to the last listed backup; choosing the
    // live disk again when To already points at it does not.
    const bool toNow = isThisMacNow(value) && !isThisMacNow(toPath_);
    assign(toPath_, std::move(value));
    if (toNow && !backups_.empty()) setFromPath(backups_.back().path);
}
// Out-of-range values are clamped, so a value above maxDepth is stored as maxDepth.
void DiffModel::setDepth(int value) { assign(depth_, std::clamp(value, minDepth, maxDepth)); }
void DiffModel::setUnlimitedDepth(bool value) { assign(unlimitedDepth_, value); }
void DiffModel::setCompareExtendedAttributes(bool value) { assign(compareExtendedAttributes_, value); }

void DiffModel::setShowContentChangesOnly(bool value) {
    // Refilters only when assign reports that the value changed.
    if (assign(showContentChangesOnly_, value)) refilter();
}

void DiffModel::setKindFilter(std::set<ChangeKind> value) {
    if (assign(kindFilter_, std::move(value))) refilter();
}

void DiffModel::toggleKind(ChangeKind kind) {
    std::set<ChangeKind> kinds = kindFilter_;
    // erase returns 0 when the kind was absent, and the kind is then added, so each call flips one
    // kind.
    if (!kinds.erase(kind)) kinds.insert(kind);
    setKindFilter(std::move(kinds));
}

void DiffModel::setSearchText(const QString& value) {
    if (assign(searchText_, value)) refilter();
}

CompareOptions DiffModel::options() const {
    return CompareOptions::fromFlags(depth_, unlimitedDepth_, compareExtendedAttributes_);
}

bool DiffModel::canRun() const { return fromPath_ && toPath_ && *fromPath_ != *toPath_ && !progressText_; }

std::vector<ChangeRecord> DiffModel::visibleChanges() const {
    std::vector<ChangeRecord> out;
    out.reserve(visible_.size());
    // visible_ holds positions into changes_, not copies of records.
    for (std::size_t i : visible_) out.push_back((*changes_)[i]);
    return out;
}

bool DiffModel::unfiltered() const {
    // A search made only of spaces counts as no search.
    return !showContentChangesOnly_ && kindFilter_.size() == allChangeKinds.size() &&
           trimmedHorizontally(searchText_.toStdString()).empty();
}

std::int64_t DiffModel::metadataBase() const {
    // Uses the comparison's whole total when wholeTotal gives one, and otherwise the number of
    // changes loaded.
    return WholeComparisonFilter::wholeTotal(comparison_, changes_->size())
        .value_or(static_cast<std::int64_t>(changes_->size()));
}

WholeComparisonFilter::Listing DiffModel::listing() const {
    return whole_.listing(changes_, visible_, comparison_, unfiltered());
}

WholeComparisonFilter::Query DiffModel::filterQuery() const {
    // The first field is always an empty string here.
    return {std::string(), kindFilter_, showContentChangesOnly_, searchText_.toStdString()};
}

void DiffModel::refilter() {
    // The cache is asked first, so its query is under way while nothing else holds this thread.
    whole_.refilter(store_, comparison_, changes_->size(), filterQuery(), unfiltered());
    // While the cache is answering, the local visible list is emptied; whole_'s callback signals
    // when the result arrives.
    if (whole_.isAsked())
        visible_.clear();
    else
        index_->filter(showContentChangesOnly_, searchText_.toStdString(), kindFilter_, visible_);
    emit visibleChangesChanged();
}

void DiffModel::prepare() {
    if (store_) {
        loadBackups();
        return;
    }
    // An opening in flight loads the backups when it is done.
    if (opening_) return;
    opening_ = true;
    // The cache location is read on the main thread, so the worker gets a plain string.
    const std::string location = sources_.comparisonCacheLocation();
    openJob_.start([location](StopToken) { return std::make_shared<BackupStore>(location); },
                   [this](std::shared_ptr<BackupStore> store) {
                       // Runs after the worker has built the store. The engine is rebuilt on top
                       // of the new store, and a showCached request made before the store existed
                       // is replayed.
                       opening_ = false;
                       store_ = std::move(store);
                       engine_ = std::make_shared<DiffEngine>(TMUtilRunner(sources_.runner.executable()), store_,
                                                              batchSize);
                       emit changed();
                       loadBackups();
                       if (pendingShow_) {
                           auto [id, search] = std::move(*pendingShow_);
                           pendingShow_.reset();
                           showCached(id, search);
                       }
                   },
                   [this](const QString& message) {
                       // Even a failed opening emits backupsLoaded, so anything waiting on the
                       // listing sees it end.
                       opening_ = false;
                       assign(error_, std::optional<QString>(QStringLiteral("Could not open the diff cache: ") + message));
                       emit backupsLoaded();
                   });
}

void DiffModel::loadBackups() {
    assign(isLoadingBackups_, true);
    listJob_.start(
        [sources = sources_, engine = engine_](StopToken stop) {
            Listing listing;
            auto fromManifest = manifestChoices(sources);
            if (!fromManifest.empty()) {
                listing.backups = std::move(fromManifest);
                return listing;
            }
            // Without an engine, the listing is empty: backups_ keeps its current contents, and
            // applyListing decides what to show.
            if (!engine) return listing;
            try {
                std::vector<BackupChoice> listed;
                for (auto& backup : engine->availableBackups(stop)) listed.push_back({backup.path, backup.date});
                listing.backups = std::move(listed);
            } catch (const Cancelled&) {
                // Cancelled is rethrown so that the job ends as cancelled instead of becoming a
                // failure message.
                throw;
            } catch (const std::exception& e) {
                listing.failure = BackupListing::message(&e);
            }
            return listing;
        },
        [this](Listing listing) { applyListing(std::move(listing)); },
        [this](const QString& message) {
            assign(unavailableReason_, std::optional<QString>(message));
            assign(isLoadingBackups_, false);
            emit backupsLoaded();
        });
}

void DiffModel::applyListing(Listing listing) {
    if (listing.failure) {
        // The list and the selection stay as they were.
        assign(unavailableReason_, std::optional<QString>(q(*listing.failure)));
    } else {
        if (listing.backups) assign(backups_, std::move(*listing.backups));
        if (!backups_.empty()) {
            assign(unavailableReason_, std::optional<QString>());
            auto listed = [&](const std::optional<std::string>& path) {
                return path && std::any_of(backups_.begin(), backups_.end(),
                                           [&](const BackupChoice& b) { return b.path == *path; });
            };
            if (!listed(fromPath_)) {
                // When From is not among the backups, it takes the second-to-last entry, or the
                // only entry when there is just one. With five backups, that is index 3.
                setFromPath(backups_[backups_.size() >= 2 ? backups_.size() - 2 : 0].path);
            }
            // When To is not among the backups and does not point at the live disk, it takes the
            // last entry; a live-disk choice is kept.
            if (!listed(toPath_) && !isThisMacNow(toPath_)) setToPath(backups_.back().path);
        } else {
            // An empty list, with nothing else wrong, gives the no-backups message.
            assign(unavailableReason_, std::optional<QString>(q(BackupListing::message(nullptr))));
        }
    }
    assign(isLoadingBackups_, false);
    emit backupsLoaded();
}

// Each engine phase maps to its own progress text; any other alternative clears the text.
void DiffModel::apply(const DiffEngine::Progress& report) {
    if (std::holds_alternative<DiffEngine::Running>(report)) {
        setProgressText(QStringLiteral("Running tmutil compare\u2026"));
    } else if (std::holds_alternative<DiffEngine::Decoding>(report)) {
        setProgressText(QStringLiteral("Reading results\u2026"));
    } else if (const auto* storing = std::get_if<DiffEngine::Storing>(&report)) {
        setProgressText(QStringLiteral("Storing %1 of %2\u2026")
                            .arg(q(Fmt::integer(storing->done)), q(Fmt::integer(storing->total))));
    } else {
        setProgressText(std::nullopt);
    }
}

void DiffModel::run(bool useCache) {
    if (!engine_ || !store_ || !fromPath_ || !toPath_) return;
    // Any earlier run is stopped, a fresh stop source is taken and the run counter goes up, so
    // late progress from the earlier run fails the running_ check.
    stop_.request_stop();
    stop_ = StopSource();
    relay_.reset();
    const std::uint64_t run = ++runs_;
    running_ = run;
    assign(error_, std::optional<QString>());
    setProgressText(QStringLiteral("Comparing\u2026"));

    // A stored comparison with the disk is used only while no backup is newer than it.
    std::optional<Date> newestBackup;
    // The newest dated backup goes to the engine for comparisons against the live disk.
    for (const BackupChoice& b : backups_) {
        if (b.date && (!newestBackup || *b.date > *newestBackup)) newestBackup = b.date;
    }
    ProgressRelay<Report>* relay = &relay_;
    runJob_.start(
        [engine = engine_, store = store_, from = *fromPath_, to = *toPath_, options = options(), useCache,
         newestBackup, diskRoot = sources_.worldRoot.empty() ? SystemRoot::root() : sources_.worldRoot,
         stop = stop_.get_token(), relay, run](StopToken jobStop) {
            // Stopped by Cancel (the model's signal) or by a newer run (the job's).
            StopSource both;
            // Either token, Cancel's or the job's, stops the single token that the engine sees.
            StopCallback a(stop, [&] { both.request_stop(); });
            StopCallback b(jobStop, [&] { both.request_stop(); });
            Outcome outcome;
            try {
                const DiffEngine::ProgressCallback progress = [relay, run](const DiffEngine::Progress& p) {
                    relay->post({run, p});
                };
                Comparison comparison =
                    isThisMacNow(to)
                        ? engine->compareWithSource(from, diskRoot, options, useCache, newestBackup, progress,
                                                    both.get_token())
                        : engine->compare(from, to, options, useCache, progress, both.get_token());
                // A stop that arrives after compare returns still counts as cancelled, and the
                // changes are not loaded.
                if (both.stop_requested()) {
                    outcome.cancelled = true;
                    return outcome;
                }
                load(*store, comparison, outcome, both.get_token());
            } catch (const Cancelled&) {
                outcome.cancelled = true;
            } catch (const std::exception& e) {
                outcome.error = q(e.what());
            }
            return outcome;
        },
        [this](Outcome outcome) { finishRun(std::move(outcome)); },
        [this](const QString& message) {
            Outcome outcome;
            outcome.error = message;
            finishRun(std::move(outcome));
        });
}

void DiffModel::load(BackupStore& store, const Comparison& comparison, Outcome& outcome, StopToken stop) {
    outcome.comparison = comparison;
    try {
        // Reads up to loadLimit changes from offset 0. When the comparison is larger than that,
        // metadataOnly is asked of the store for the whole comparison; otherwise it is counted
        // from the loaded records.
        auto changes = std::make_shared<const std::vector<ChangeRecord>>(
            store.changes(comparison.id, std::nullopt, std::nullopt, loadLimit, 0));
        // The search index is built on the worker, so later refilters need no rebuild.
        outcome.index = std::make_shared<const ChangeSearchIndex>(*changes);
        // The loaded changes speak for the comparison only when they are all of it.
        outcome.metadataOnly = WholeComparisonFilter::wholeTotal(comparison, changes->size())
                                   ? WholeComparisonFilter::metadataOnlyCount(store, comparison, std::move(stop))
                                   : ChangeRecord::metadataOnlyCount(*changes);
        outcome.changes = std::move(changes);
    } catch (const std::exception& e) {
        // Only the reading failed, so outcome.comparison is already set and the header still
        // updates.
        outcome.error = q(e.what());
    }
}

void DiffModel::showCached(const std::string& comparisonID, const QString& search) {
    // Until the store is open, the request waits and prepare opens the store. emplace replaces any
    // earlier waiting request, so only the latest one is replayed.
    if (!store_) {
        pendingShow_.emplace(comparisonID, search);
        prepare();
        return;
    }
    stop_.request_stop();
    stop_ = StopSource();
    relay_.reset();
    // With running_ cleared, progress from any run is dropped.
    running_.reset();
    setProgressText(std::nullopt);
    assign(error_, std::optional<QString>());
    // The search text is set before loading, so the refilter in finishRun already applies it.
    setSearchText(search);
    runJob_.start(
        [store = store_, comparisonID](StopToken stop) {
            Outcome outcome;
            const std::optional<Comparison> comparison = store->comparison(comparisonID);
            if (!comparison) {
                outcome.error = QStringLiteral("That comparison is no longer in the cache.");
                return outcome;
            }
            load(*store, *comparison, outcome, std::move(stop));
            return outcome;
        },
        [this](Outcome outcome) {
            // The pickers and the depth take the stored comparison's values, so Re-run repeats it.
            // A stored depth of 0 stands for no limit.
            if (outcome.comparison) {
                setFromPath(outcome.comparison->fromPath);
                setToPath(outcome.comparison->toPath);
                if (outcome.comparison->depth == 0) {
                    setUnlimitedDepth(true);
                } else {
                    setUnlimitedDepth(false);
                    setDepth(static_cast<int>(outcome.comparison->depth));
                }
            }
            finishRun(std::move(outcome));
        },
        [this](const QString& message) {
            Outcome outcome;
            outcome.error = message;
            finishRun(std::move(outcome));
        });
}

// Only the current run gets here: starting a run supersedes the job of the one before, whose
// outcome is then never delivered.
void DiffModel::finishRun(Outcome outcome) {
    running_.reset();
    relay_.reset();
    if (outcome.cancelled) {
        // A cancelled run keeps the previous comparison and changes on display.
        assign(error_, std::optional<QString>(QStringLiteral("Comparison cancelled.")));
    } else {
        // When only reading the changes back failed, the new header shows over the old changes.
        if (outcome.comparison) assign(comparison_, outcome.comparison);
        if (outcome.error) {
            assign(error_, outcome.error);
        } else if (outcome.changes) {
            // The changes, the index and the count are swapped together, so the index always
            // matches changes_.
            changes_ = std::move(outcome.changes);
            index_ = std::move(outcome.index);
            metadataOnly_ = outcome.metadataOnly;
            emit changed();
            // The filters in force are reapplied to the new changes.
            refilter();
        }
    }
    setProgressText(std::nullopt);
    emit runFinished();
}

void DiffModel::cancel() {
    // Clears progress at once instead of waiting for the worker to notice the stop.
    stop_.request_stop();
    running_.reset();
    relay_.reset();
    setProgressText(std::nullopt);
}

}  // namespace kestrix::app
