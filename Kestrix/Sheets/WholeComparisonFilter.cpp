/*
 * Filters a comparison's changes against the cache when only part of the comparison is loaded.
 * refilter decides whether the cache must be asked, and then calls either request or clear.
 * request cancels any job, stores the query and restarts a single-shot timer, so runPending hands
 * the store's filterChanges to the pool only once the pause passes with no newer request. The
 * job's callbacks set answer_ or failure_ and call onChange. listing then builds the rows from
 * either the loaded changes or that answer.
 */
#include "Kestrix/Sheets/WholeComparisonFilter.h"

#include "KestrixKit/Comparison/BackupChanges.h"

namespace kestrix::app {

WholeComparisonFilter::WholeComparisonFilter(QThreadPool& pool, std::int64_t limit, std::function<void()> onChange,
                                             QObject* parent)
    : QObject(parent), limit_(limit), onChange_(std::move(onChange)), job_(pool, this) {
    // Single-shot, so a burst of requests keeps restarting one countdown, and each timeout runs
    // only the latest pending query.
    timer_.setSingleShot(true);
    timer_.setInterval(pause);
    connect(&timer_, &QTimer::timeout, this, &WholeComparisonFilter::runPending);
}

void WholeComparisonFilter::request(std::shared_ptr<BackupStore> store, Query query) {
    // Cancelling first means a job started for an older query does not hand its answer over once
    // this one is stored.
    job_.cancel();
    store_ = std::move(store);
    pending_ = std::move(query);
    // searching_ turns true at once, before the pause ends, so listing stops showing the previous
    // answer while typing goes on.
    searching_ = true;
    failure_.reset();
    timer_.start();
}

void WholeComparisonFilter::clear() {
    // With asked_ false, listing falls back to the loaded changes and ignores the cache entirely.
    asked_ = false;
    timer_.stop();
    job_.cancel();
    store_.reset();
    searching_ = false;
    answer_.reset();
    failure_.reset();
}

std::optional<std::int64_t> WholeComparisonFilter::wholeTotal(const std::optional<Comparison>& comparison,
                                                              std::size_t loaded) {
    // Example: a comparison of 5000 changes with 1000 loaded gives 5000; with all 5000 loaded, or
    // with no comparison, it gives nothing.
    if (!comparison || comparison->totalChanges() <= static_cast<std::int64_t>(loaded)) return std::nullopt;
    return comparison->totalChanges();
}

void WholeComparisonFilter::refilter(const std::shared_ptr<BackupStore>& store,
                                     const std::optional<Comparison>& comparison, std::size_t loaded, Query query,
                                     bool unfiltered) {
    // A kinds set that is present but empty lets no change through, so the cache could only answer
    // with nothing.
    const bool nothingPasses = query.kinds && query.kinds->empty();
    // The cache is asked only when there is a store, the comparison holds more than is loaded, and
    // the filter narrows it; otherwise the loaded changes' own filter is enough.
    if (store && wholeTotal(comparison, loaded) && !unfiltered && !nothingPasses) {
        asked_ = true;
        // The query is tied to the comparison shown, overwriting whatever comparisonID the caller
        // put in it.
        query.comparisonID = comparison->id;
        request(store, std::move(query));
    } else {
        asked_ = false;
        clear();
    }
}

WholeComparisonFilter::Listing WholeComparisonFilter::listing(
    const std::shared_ptr<const std::vector<ChangeRecord>>& loaded, const std::vector<std::size_t>& loadedVisible,
    const std::optional<Comparison>& comparison, bool unfiltered) const {
    Listing out;
    out.total = wholeTotal(comparison, loaded->size());
    if (!asked_) {
        out.source = loaded;
        out.positions = loadedVisible;
        // Unfiltered, the loaded changes are the first of the comparison's by path; the count is all of them.
        out.visible = out.total && unfiltered ? *out.total : static_cast<std::int64_t>(loadedVisible.size());
        return out;
    }
    out.searching = searching_;
    // The answer's rows are shown in their own order, so positions are simply 0..n-1; visible is
    // the whole comparison's match count, which can be larger than the rows returned.
    if (answer_ && !searching_) {
        out.source = answer_->first;
        out.positions.resize(answer_->first->size());
        for (std::size_t i = 0; i < out.positions.size(); ++i) out.positions[i] = i;
        out.visible = answer_->matched;
    } else {
        // An older filter's answer is not shown as this one's.
        out.source = std::make_shared<const std::vector<ChangeRecord>>();
    }
    return out;
}

void WholeComparisonFilter::runPending() {
    // After clear there is no store, so a timeout that still arrives does nothing.
    if (!store_) return;
    job_.start(
        [store = store_, query = pending_, limit = limit_](StopToken stop) {
            BackupStore::FilteredChanges found =
                store->filterChanges(query.comparisonID, query.kinds, query.contentOnly, query.search, limit, stop);
            return Answer{found.matched, std::make_shared<const std::vector<ChangeRecord>>(std::move(found.first))};
        },
        [this](Answer answer) {
            // searching_ falls only here or on failure, which is what lets listing show the
            // answer.
            searching_ = false;
            answer_ = std::move(answer);
            onChange_();
        },
        [this](const QString& message) {
            searching_ = false;
            // A failure drops the earlier answer, so listing shows no rows rather than an older
            // filter's.
            answer_.reset();
            failure_ = message;
            onChange_();
        });
}

std::int64_t WholeComparisonFilter::metadataOnlyCount(BackupStore& store, const Comparison& comparison,
                                                      StopToken stop) {
    // Forwards unchanged to BackupChanges, moving the stop token through so the caller can cut the
    // count short.
    return BackupChanges::metadataOnlyCount(store, comparison, std::move(stop));
}

}  // namespace kestrix::app
