// The window's search for a file in any backup: every cached comparison's changed paths, asked as
// the person types, grouped by path with the newest change first.
//
// A QObject confined to the UI thread. A new query waits out a short pause (typing goes on), then
// runs on the pool; a newer query cancels the one waiting or running, and only the newest
// query's answer is kept. The cache is opened by the first search, off the UI thread.
#pragma once

#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Support/BackgroundJob.h"
#include "Kestrix/Support/ObservableModel.h"
#include "KestrixKit/Comparison/BackupStore.h"
#include "KestrixKit/Comparison/PathSearch.h"

namespace kestrix::app {

class FindModel : public ObservableModel {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds pause{200};
    // Changes asked of the cache per query, and the paths kept of them.
    static constexpr std::int64_t hitLimit = 500;
    static constexpr std::size_t resultLimit = 50;

    // `cache`: the comparison cache's file (none: the usual place); `store`, when given, is used
    // instead of opening it.
    FindModel(QThreadPool& pool, std::optional<std::string> cache, std::shared_ptr<BackupStore> store = nullptr,
              QObject* parent = nullptr);

    const QString& query() const { return query_; }
    // Searches after the pause; a query without words clears the results at once.
    void setQuery(const QString& value);
    // Searches the current query now, without the pause.
    void searchNow();

    // The answer to `answered()`: at most resultLimit paths, newest change first.
    const std::vector<PathSearch::Result>& results() const { return results_; }
    // The query the results answer; empty before the first answer.
    const QString& answered() const { return answered_; }
    // The cache held more matching paths than are kept.
    bool hasMore() const { return hasMore_; }
    // A query is waiting or running.
    bool isSearching() const { return searching_; }
    const std::optional<QString>& error() const { return error_; }

    // The pause before a query runs (tests shorten it).
    void setPause(std::chrono::milliseconds value) { timer_.setInterval(value); }

signals:
    // A query's answer (or its failure) arrived, or the results were cleared.
    void resultsChanged();

private:
    struct Answer;
    void finish(Answer answer);

    std::optional<std::string> cache_;
    std::shared_ptr<BackupStore> store_;
    QString query_;
    QString answered_;
    std::vector<PathSearch::Result> results_;
    bool hasMore_ = false;
    bool searching_ = false;
    std::optional<QString> error_;
    QTimer timer_;
    // Declared last: it waits for its work while the model is still whole.
    BackgroundJob job_;
};

}  // namespace kestrix::app
