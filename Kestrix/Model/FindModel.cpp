/*
 * Runs each query as a background job once a single-shot timer has waited out the typing pause.
 * searchNow trims the query and, when names are allowed and not yet tried, starts the names walk.
 * The job then searches the store and appends names no cached change already shows, capping the
 * list. finish, or the failure handler, replaces the results, answered and hasMore on the UI
 * thread and emits changed and resultsChanged. readNames builds the name index once per
 * forgetNames; if it arrives after an answer is on screen, it reruns the current query so the
 * names join it.
 */
#include "Kestrix/Model/FindModel.h"

#include <iterator>
#include <string_view>
#include <unordered_set>

#include "KestrixKit/Comparison/KestrixDatabase.h"
#include "KestrixKit/Text/TextTrim.h"

namespace kestrix::app {

// What a job hands back to the UI thread: the query it answered, the store it used (kept by finish
// when the model had none), and the capped results.
struct FindModel::Answer {
    QString query;
    std::shared_ptr<BackupStore> store;
    std::shared_ptr<const std::vector<PathSearch::Result>> results;
    bool hasMore = false;
};

// One shared empty vector, so results() can always dereference results_ and clearing allocates
// nothing.
std::shared_ptr<const std::vector<PathSearch::Result>> FindModel::noResults() {
    static const auto none = std::make_shared<const std::vector<PathSearch::Result>>();
    return none;
}

FindModel::FindModel(QThreadPool& pool, std::optional<std::string> cache, std::shared_ptr<BackupStore> store,
                     QObject* parent)
    : ObservableModel(parent),
      cache_(std::move(cache)),
      store_(std::move(store)),
      job_(pool, this),
      namesJob_(pool, this) {
    timer_.setSingleShot(true);
    // Each setQuery restarts this timer, so only a query left unchanged for the whole pause
    // reaches searchNow.
    timer_.setInterval(pause);
    connect(&timer_, &QTimer::timeout, this, &FindModel::searchNow);
}

void FindModel::setQuery(const QString& value) {
    // Setting the same query again neither cancels the running search nor restarts the pause.
    if (!storeIfChanged(query_, value)) return;
    // A query of only spaces or tabs is cleared at once, with no pause, and answered_ goes back to
    // empty as before the first answer.
    if (trimmedHorizontally(query_.toStdString()).empty()) {
        timer_.stop();
        job_.cancel();
        searching_ = false;
        answered_.clear();
        results_ = noResults();
        hasMore_ = false;
        error_.reset();
        emit changed();
        emit resultsChanged();
        return;
    }
    // The older query's answer would be out of date when it came.
    job_.cancel();
    searching_ = true;
    emit changed();
    timer_.start();
}

void FindModel::searchNames(VolumeLocator locate) {
    locate_ = std::move(locate);
    // A new locator may point at another volume, so names walked through the old one are dropped
    // and walked again at the next search.
    forgetNames();
}

void FindModel::setNamesAllowed(bool allowed) {
    if (!storeIfChanged(namesAllowed_, allowed)) return;
    // Disallowing cancels any walk and drops the names; allowing again walks at the next search,
    // because namesTried_ is then false.
    if (!allowed) forgetNames();
    emit changed();
}

void FindModel::forgetNames() {
    namesJob_.cancel();
    names_.reset();
    namesTried_ = false;
}

void FindModel::searchNow() {
    timer_.stop();
    const std::string words(trimmedHorizontally(query_.toStdString()));
    if (words.empty()) return;
    searching_ = true;
    // The walk runs alongside this search rather than before it: this search takes names_ as it is
    // now (null before the first walk), and readNames reruns the query when the walk is done.
    if (namesAllowed() && !namesTried_ && !namesJob_.isBusy()) readNames();
    job_.start(
        [store = store_, cache = cache_, query = query_, words,
         names = namesAllowed() ? names_ : nullptr](StopToken stop) {
            Answer answer{query, store, {}, false};
            // The cache is opened here on the pool, not on the UI thread; finish keeps this store
            // so later searches reuse it.
            if (!answer.store) answer.store = std::make_shared<BackupStore>(cache.value_or(KestrixDatabase::defaultURL()));
            if (stop.stop_requested()) throw Cancelled();
            std::vector<PathSearch::Result> found = PathSearch::find(*answer.store, words, hitLimit, stop);
            // Names are added only while the cached hits fit within resultLimit; with more, the
            // list is already full and the names would be cut off.
            if (names && found.size() <= resultLimit) {
                // Names no cached comparison changed follow the changed ones.
                std::unordered_set<std::string_view> shown;
                // The views point into found's strings and are read only in the loop below, before
                // found grows and may reallocate.
                for (const auto& r : found) shown.insert(r.path);
                std::vector<PathSearch::Result> unchanged;
                // Asking for resultLimit + 1 names lets an overflow show as hasMore: for example,
                // 30 changed paths plus 51 new names make 81, cut to 50 with hasMore set.
                for (std::string& path : names->find(words, resultLimit + 1, stop)) {
                    if (!shown.contains(path)) unchanged.push_back({std::move(path), {}});
                }
                std::move(unchanged.begin(), unchanged.end(), std::back_inserter(found));
            }
            if (found.size() > resultLimit) {
                found.resize(resultLimit);
                answer.hasMore = true;
            }
            answer.results = std::make_shared<const std::vector<PathSearch::Result>>(std::move(found));
            return answer;
        },
        [this](Answer answer) { finish(std::move(answer)); },
        [this](const QString& message) {
            // A failure still records the query as answered, so the error is shown against it, and
            // any older results are dropped.
            searching_ = false;
            error_ = message;
            answered_ = query_;
            results_ = noResults();
            hasMore_ = false;
            emit changed();
            emit resultsChanged();
        });
}

void FindModel::readNames() {
    namesJob_.start(
        [locate = locate_](StopToken stop) -> std::shared_ptr<const NameIndex> {
            const auto volume = locate(stop);
            // No volume (no backup) gives a null index, which still counts as tried.
            if (!volume) return nullptr;
            return std::make_shared<const NameIndex>(NameIndex::build(*volume, NameIndex::defaultLimit, stop));
        },
        [this](std::shared_ptr<const NameIndex> names) {
            // Tried is set even for a null index, so no search starts another walk until
            // forgetNames.
            namesTried_ = true;
            names_ = std::move(names);
            emit changed();
            // The answer on screen was made without the names.
            if (names_ && !answered_.isEmpty() && !trimmedHorizontally(query_.toStdString()).empty()) searchNow();
        },
        // Without the names the cache is still searched; the next backup tries again.
        [this](const QString&) {
            // A failed walk counts as tried, so searches do not retry it each time.
            namesTried_ = true;
            emit changed();
        });
}

void FindModel::finish(Answer answer) {
    // A store given to the constructor is never replaced; otherwise the first answer's store is
    // kept.
    if (!store_) store_ = std::move(answer.store);
    searching_ = false;
    error_.reset();
    answered_ = std::move(answer.query);
    results_ = std::move(answer.results);
    hasMore_ = answer.hasMore;
    emit changed();
    emit resultsChanged();
}

}  // namespace kestrix::app
