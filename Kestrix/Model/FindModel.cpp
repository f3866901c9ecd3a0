#include "Kestrix/Model/FindModel.h"

#include "KestrixKit/Comparison/KestrixDatabase.h"
#include "KestrixKit/Text/TextTrim.h"

namespace kestrix::app {

struct FindModel::Answer {
    QString query;
    std::shared_ptr<BackupStore> store;
    std::vector<PathSearch::Result> results;
    bool hasMore = false;
};

FindModel::FindModel(QThreadPool& pool, std::optional<std::string> cache, std::shared_ptr<BackupStore> store,
                     QObject* parent)
    : ObservableModel(parent), cache_(std::move(cache)), store_(std::move(store)), job_(pool, this) {
    timer_.setSingleShot(true);
    timer_.setInterval(pause);
    connect(&timer_, &QTimer::timeout, this, &FindModel::searchNow);
}

void FindModel::setQuery(const QString& value) {
    if (!storeIfChanged(query_, value)) return;
    if (trimmedHorizontally(query_.toStdString()).empty()) {
        timer_.stop();
        job_.cancel();
        searching_ = false;
        answered_.clear();
        results_.clear();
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

void FindModel::searchNow() {
    timer_.stop();
    const std::string words(trimmedHorizontally(query_.toStdString()));
    if (words.empty()) return;
    searching_ = true;
    job_.start(
        [store = store_, cache = cache_, query = query_, words](StopToken stop) {
            Answer answer{query, store, {}, false};
            if (!answer.store) answer.store = std::make_shared<BackupStore>(cache.value_or(KestrixDatabase::defaultURL()));
            if (stop.stop_requested()) throw Cancelled();
            answer.results = PathSearch::find(*answer.store, words, hitLimit, stop);
            if (answer.results.size() > resultLimit) {
                answer.results.resize(resultLimit);
                answer.hasMore = true;
            }
            return answer;
        },
        [this](Answer answer) { finish(std::move(answer)); },
        [this](const QString& message) {
            searching_ = false;
            error_ = message;
            answered_ = query_;
            results_.clear();
            hasMore_ = false;
            emit changed();
            emit resultsChanged();
        });
}

void FindModel::finish(Answer answer) {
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
