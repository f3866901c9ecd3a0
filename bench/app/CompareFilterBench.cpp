// One keystroke in the compare screen's filter over 20,000 loaded changes: the model refilters and
// the list model takes the new rows (what the screen does per keystroke), against a bare loop over
// the same pre-folded paths that only counts where the text occurs.
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include "Kestrix/Compare/ChangesListModel.h"
#include "Kestrix/Compare/DiffModel.h"
#include "KestrixKit/BackupTool/CompareOptions.h"
#include "KestrixKit/Comparison/ChangeSearchIndex.h"

namespace kestrix::app {
namespace {

constexpr int kChanges = 20000;
// Typing one more letter and taking it back, alternately.
const QString kTexts[] = {QStringLiteral("projects/p1"), QStringLiteral("projects/p12")};

// A screen model showing a cached comparison of 20,000 changes, and the list model the screen feeds.
struct LoadedScreen {
    LoadedScreen() {
        const Date older = Date(std::chrono::seconds(1'700'000'000));
        const std::string from = "/Volumes/.timemachine/X/older.backup", to = "/Volumes/.timemachine/X/newer.backup";
        store = std::make_shared<BackupStore>(dir.filePath(QStringLiteral("cache.sqlite")).toStdString());
        auto engine = std::make_shared<DiffEngine>(TMUtilRunner(dir.filePath(QStringLiteral("no-tool")).toStdString()),
                                                   store, DiffModel::batchSize);
        const Comparison c = Comparison::make(from, to, older, older + std::chrono::hours(1), 3,
                                              CompareOptions::fromFlags(3, false, false).cacheKey(),
                                              std::chrono::system_clock::now());
        store->beginComparison(c);
        std::vector<ChangeRecord> records;
        for (int n = 0; n < kChanges; ++n) {
            records.push_back(ChangeRecord::make(
                std::nullopt, c.id, "/Users/u/Projects/P" + std::to_string(n % 40) + "/File" + std::to_string(n) + ".txt",
                n % 3 == 0 ? ChangeKind::modified : ChangeKind::added, false, 1000 + n, 10,
                std::vector<std::string>{"size", "mtime"}));
        }
        store->appendChanges(records, c.id);
        store->finishComparison(c.id, std::nullopt);

        model = std::make_unique<DiffModel>(pool, AppModel::Sources::world(dir.path().toStdString()), engine, store);
        model->setFromPath(from);
        model->setToPath(to);
        QEventLoop wait;
        QObject::connect(model.get(), &DiffModel::runFinished, &wait, &QEventLoop::quit);
        model->run(true);
        wait.exec();
        QObject::connect(model.get(), &DiffModel::visibleChangesChanged, &rows,
                         [this] { rows.setChanges(model->sharedChanges(), model->visibleIndices()); });
        index = ChangeSearchIndex(model->changes());
    }

    QTemporaryDir dir;
    QThreadPool pool;
    std::shared_ptr<BackupStore> store;
    std::unique_ptr<DiffModel> model;
    ChangesListModel rows{DiffModel::shownRows};
    ChangeSearchIndex index;
};

LoadedScreen& screen() {
    static LoadedScreen instance;
    return instance;
}

void bareLoop(benchmark::State& state) {
    LoadedScreen& s = screen();
    std::size_t turn = 0;
    for (auto _ : state) {
        const std::string needle = ChangeSearchIndex::fold(kTexts[turn++ % 2].toStdString());
        std::size_t found = 0;
        for (std::size_t i = 0; i < s.index.size(); ++i) found += s.index.foldedPath(i).find(needle) != std::string_view::npos;
        benchmark::DoNotOptimize(found);
    }
}

void keystroke(benchmark::State& state) {
    LoadedScreen& s = screen();
    if (s.model->changes().size() != kChanges) state.SkipWithError("the comparison did not load");
    std::size_t turn = 0;
    for (auto _ : state) {
        s.model->setSearchText(kTexts[turn++ % 2]);
        benchmark::DoNotOptimize(s.rows.rowCount());
    }
    state.counters["shown"] = static_cast<double>(s.model->visibleIndices().size());
}

BENCHMARK(bareLoop)->Name("compare_filter:baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(keystroke)->Name("compare_filter:keystroke_with_model_update")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrix::app
