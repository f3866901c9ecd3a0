// The window's search for a file in any backup: every cached comparison's changed paths, asked as
// the person types, grouped by path with the newest change first; then, where reading the backups
// is allowed, the names under the newest backup's volume that no cached comparison changed.
//
// A QObject confined to the UI thread. A new query waits out a short pause (typing goes on), then
// runs on the pool; a newer query cancels the one waiting or running, and only the newest
// query's answer is kept. The cache is opened by the first search, off the UI thread. The newest
// backup's names are walked once, on the pool, when first searched; a search arriving meanwhile
// gets the cache's results, and is asked again when the names are ready.
#pragma once

#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Support/BackgroundJob.h"
#include "Kestrix/Support/ObservableModel.h"
#include "KestrixKit/Comparison/BackupStore.h"
#include "KestrixKit/Comparison/PathSearch.h"
#include "KestrixKit/FileTools/NameIndex.h"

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
    const std::vector<PathSearch::Result>& results() const { return *results_; }
    // The same, shared with whatever shows them until the next answer replaces them.
    const std::shared_ptr<const std::vector<PathSearch::Result>>& sharedResults() const { return results_; }
    // The query the results answer; empty before the first answer.
    const QString& answered() const { return answered_; }
    // The cache held more matching paths than are kept.
    bool hasMore() const { return hasMore_; }
    // A query is waiting or running.
    bool isSearching() const { return searching_; }
    const std::optional<QString>& error() const { return error_; }

    // Where the newest backup's volume is, found on the pool; none when there is no backup.
    using VolumeLocator = std::function<std::optional<std::string>(StopToken)>;
    // Searches the names under the newest backup's volume too, found with `locate`, while allowed.
    void searchNames(VolumeLocator locate);
    // Reading a backup's names needs Full Disk Access: without it only the cache is searched.
    void setNamesAllowed(bool allowed);
    bool namesAllowed() const { return namesAllowed_ && locate_ != nullptr; }
    // A backup came or went: the names are walked again for the next search.
    void forgetNames();
    // The newest backup's names are being walked.
    bool isReadingNames() const { return namesJob_.isBusy(); }
    // The names searched: none before they are walked (or when there is no backup).
    const std::shared_ptr<const NameIndex>& names() const { return names_; }

    // The pause before a query runs (tests shorten it).
    void setPause(std::chrono::milliseconds value) { timer_.setInterval(value); }

signals:
    // A query's answer (or its failure) arrived, or the results were cleared.
    void resultsChanged();

private:
    struct Answer;
    static std::shared_ptr<const std::vector<PathSearch::Result>> noResults();
    void readNames();
    void finish(Answer answer);

    std::optional<std::string> cache_;
    std::shared_ptr<BackupStore> store_;
    QString query_;
    QString answered_;
    std::shared_ptr<const std::vector<PathSearch::Result>> results_ = noResults();
    bool hasMore_ = false;
    bool searching_ = false;
    std::optional<QString> error_;
    QTimer timer_;
    VolumeLocator locate_;
    bool namesAllowed_ = false;
    bool namesTried_ = false;  // walked (or failed to) since the last forgetNames()
    std::shared_ptr<const NameIndex> names_;
    // Declared last: they wait for their work while the model is still whole.
    BackgroundJob job_;
    BackgroundJob namesJob_;
};

}  // namespace kestrix::app
