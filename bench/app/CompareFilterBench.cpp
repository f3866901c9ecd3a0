// One keystroke in the compare screen's filter over 20,000 loaded changes: the model refilters and
// the list model takes the new rows (what the screen does per keystroke), against a bare loop over
// the same pre-folded paths that only counts where the text occurs.
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include "Kestrix/Compare/DiffModel.h"
#include "Kestrix/Sheets/ChangesListModel.h"
#include "KestrixKit/Comparison/ChangeSearchIndex.h"
#include "bench/app/LoadedCompareScreen.h"

namespace kestrix::app {
namespace {

constexpr int kChanges = 20000;
// Typing one more letter and taking it back, alternately.
const QString kTexts[] = {QStringLiteral("projects/p1"), QStringLiteral("projects/p12")};

// The screen over 20,000 changes, and the list model it feeds.
struct LoadedScreen : LoadedCompareScreen {
    LoadedScreen()
        : LoadedCompareScreen(kChanges, [](int n) {
              return "/Users/u/Projects/P" + std::to_string(n % 40) + "/File" + std::to_string(n) + ".txt";
          }) {
        QObject::connect(model.get(), &DiffModel::visibleChangesChanged, &rows,
                         [this] { rows.setChanges(model->sharedChanges(), model->visibleIndices()); });
        index = ChangeSearchIndex(model->changes());
    }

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
