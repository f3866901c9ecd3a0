// The filter of a change list whose comparison holds more changes than were loaded: the loaded
// ones cannot answer for the rest, so the cache is asked, for the whole comparison.
//
// Lives on the UI thread. A request waits out a short pause (typing goes on), then runs on the
// pool; a newer request cancels the one waiting or running, and only the answer to the newest
// request is handed over.
#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Kestrix/Support/BackgroundJob.h"
#include "KestrixKit/Comparison/BackupStore.h"
#include "KestrixKit/Comparison/ChangeKind.h"
#include "KestrixKit/Comparison/Comparison.h"

namespace kestrix::app {

class WholeComparisonFilter : public QObject {
    Q_OBJECT
public:
    struct Query {
        std::string comparisonID;
        std::optional<std::set<ChangeKind>> kinds;
        bool contentOnly = false;
        std::string search;
    };
    // The whole comparison's matches: how many, and the first ones by path.
    struct Answer {
        std::int64_t matched = 0;
        std::shared_ptr<const std::vector<ChangeRecord>> first;
    };

    // What a change list shows: its rows (positions into `source`), how many changes pass the
    // filters, and, when the comparison holds more than was loaded, how many it holds.
    struct Listing {
        std::shared_ptr<const std::vector<ChangeRecord>> source;
        std::vector<std::size_t> positions;
        std::int64_t visible = 0;
        std::optional<std::int64_t> total;
        bool searching = false;
    };

    static constexpr std::chrono::milliseconds pause{150};

    // `limit`: how many matching changes come back (the rows a list draws).
    WholeComparisonFilter(QThreadPool& pool, std::int64_t limit, std::function<void()> onChange,
                          QObject* parent = nullptr);

    // Asks the cache after the pause; replaces any request waiting or running.
    void request(std::shared_ptr<BackupStore> store, Query query);
    // Forgets the request in flight and the answer.
    void clear();

    // After a change of the comparison or the filters: asks the cache when `comparison` holds
    // more changes than the `loaded` ones and the filters let through only some (`unfiltered`
    // false; a query with no kinds at all lets nothing through and needs no asking).
    void refilter(const std::shared_ptr<BackupStore>& store, const std::optional<Comparison>& comparison,
                  std::size_t loaded, Query query, bool unfiltered);
    // The list to show: `loadedVisible` of `loaded` while they answer for the whole comparison,
    // else the cache's answer.
    Listing listing(const std::shared_ptr<const std::vector<ChangeRecord>>& loaded,
                    const std::vector<std::size_t>& loadedVisible, const std::optional<Comparison>& comparison,
                    bool unfiltered) const;
    // The comparison's change count when it holds more than the `loaded` changes.
    static std::optional<std::int64_t> wholeTotal(const std::optional<Comparison>& comparison, std::size_t loaded);

    // A request is waiting or running; answer() is then an older filter's.
    bool isSearching() const { return searching_; }
    // The list is the cache's answer; the loaded changes' own filter is then not needed.
    bool isAsked() const { return asked_; }
    const std::optional<Answer>& answer() const { return answer_; }
    const std::optional<QString>& failure() const { return failure_; }

    // The pause before a request runs (tests shorten it).
    void setPause(std::chrono::milliseconds value) { timer_.setInterval(value); }

    // Changes of the whole comparison that differ in metadata only, from its header and the
    // cache; runs on the calling thread.
    static std::int64_t metadataOnlyCount(BackupStore& store, const Comparison& comparison, StopToken stop = {});

private:
    void runPending();

    std::int64_t limit_;
    std::function<void()> onChange_;
    std::shared_ptr<BackupStore> store_;
    Query pending_;
    bool searching_ = false;
    bool asked_ = false;  // the list is the cache's answer, not the loaded changes
    std::optional<Answer> answer_;
    std::optional<QString> failure_;
    QTimer timer_;
    BackgroundJob job_;
};

}  // namespace kestrix::app
