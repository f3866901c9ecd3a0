// The compare screen's filter over a comparison of 200,000 changes, of which 20,000 are loaded: the
// filter asks the cache for the whole comparison, from the keystroke to the answer the screen
// shows, against the core's own word search for the same words. The UI thread's longest stall
// while the answer is sought is reported beside it.
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include "Kestrix/Compare/DiffModel.h"
#include "bench/app/LoadedCompareScreen.h"
#include "bench/app/StallProbe.h"

namespace kestrix::app {
namespace {

constexpr int kChanges = 200000;
constexpr int kInLibrary = 3742;
// The same words, typed two ways in turn, so that each keystroke is a new filter.
const QString kTexts[] = {QStringLiteral("photoslibrary"), QStringLiteral("photoslibrary originals")};

// The library's changes spread through the comparison, past the 20,000 loaded by path.
std::string pathOf(int n) {
    constexpr int every = kChanges / kInLibrary;
    if (n % every == 0 && n / every < kInLibrary) {
        return "/Users/u/Pictures/Photos Library.photoslibrary/originals/" + std::to_string(n % 16) + "/IMG_" +
               std::to_string(n) + ".heic";
    }
    return "/Users/u/Projects/P" + std::to_string(n % 40) + "/File" + std::to_string(n) + ".txt";
}

struct LargeScreen : LoadedCompareScreen {
    LargeScreen() : LoadedCompareScreen(kChanges, pathOf) { model->setFilterPause(std::chrono::milliseconds(0)); }
};

LargeScreen& screen() {
    static LargeScreen instance;
    return instance;
}

void coreSearch(benchmark::State& state) {
    LargeScreen& s = screen();
    std::size_t turn = 0, found = 0;
    for (auto _ : state) {
        found = s.store->searchPaths(kTexts[turn++ % 2].toStdString(), kChanges).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = static_cast<double>(found);
}

// The store's share of the answer: the filter's query alone, on this thread.
void storeFilter(benchmark::State& state) {
    LargeScreen& s = screen();
    std::size_t turn = 0;
    std::int64_t matched = 0;
    for (auto _ : state) {
        matched = s.store->filterChanges(s.model->comparison()->id, std::nullopt, false,
                                         kTexts[turn++ % 2].toStdString(), DiffModel::loadLimit, {}).matched;
        benchmark::DoNotOptimize(matched);
    }
    state.counters["matched"] = static_cast<double>(matched);
}

void screenFilter(benchmark::State& state) {
    LargeScreen& s = screen();
    if (s.model->changes().size() != static_cast<std::size_t>(DiffModel::loadLimit))
        state.SkipWithError("the comparison did not load");
    std::size_t turn = 0;
    double worstStall = 0;
    for (auto _ : state) {
        s.model->setSearchText(kTexts[turn++ % 2]);
        worstStall = std::max(worstStall,
                              bench::longestStall([&] { return s.model->isFiltering(); }, std::chrono::milliseconds(0)));
    }
    const auto shown = s.model->listing();
    state.counters["matched"] = static_cast<double>(shown.visible);
    state.counters["longest_ui_stall_ms"] = worstStall * 1e3;
    // Back to no filter, so the next run types afresh.
    s.model->setSearchText(QString());
}

BENCHMARK(coreSearch)->Name("whole_filter:baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(storeFilter)->Name("whole_filter:store_query")->Unit(benchmark::kMillisecond);
BENCHMARK(screenFilter)->Name("whole_filter:keystroke_to_answer")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrix::app
