// The window's search of every cached comparison over 1,000,000 stored paths: from a query (with
// no typing pause) to its results drawn in the panel, against the core's own search for the same
// words with the same limit. The UI thread's longest stall while the answer is sought and drawn
// is reported beside it.
#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <random>

#include "Kestrix/Model/FindModel.h"
#include "Kestrix/Shell/FindPanel.h"
#include "Kestrix/Shell/FindResults.h"
#include "KestrixKit/Comparison/BackupStore.h"
#include "bench/SearchCache.h"
#include "bench/app/StallProbe.h"
#include "tests/support/TempDir.h"

namespace kestrix::app {
namespace {

using namespace std::chrono;

constexpr int kComparisons = 10;
constexpr int kPerComparison = 100'000;

const char* const kFolders[] = {"Documents", "Pictures", "Music", "Projects", "Library/Caches", "Desktop", "Downloads"};
const char* const kStems[] = {"report", "notes", "invoice", "photo", "draft", "final", "budget", "holiday", "song"};
const char* const kExtensions[] = {"pdf", "txt", "heic", "jpg", "docx", "md", "json", "mp3"};

// Files recur across comparisons (a file edited now and then), each comparison a day later.
std::string pathOf(std::mt19937& random, int n) {
    const int file = static_cast<int>(random() % 400'000u);
    return "/Users/user" + std::to_string(file % 5) + "/" + kFolders[file % std::size(kFolders)] + "/" +
           std::to_string(2015 + file % 10) + "/" + kStems[(file / 7) % std::size(kStems)] + "_" +
           std::to_string(file) + "." + kExtensions[(file / 3 + n % 2) % std::size(kExtensions)];
}

const std::string& cacheFile() {
    static const std::string file = [] {
        const std::string path = bench::searchCachePath("kestrix-bench-find-1M");
        const auto first = sys_days{2025y / January / 1} + 9h;
        bench::fillSearchCache(
            path, kComparisons, kPerComparison, 7,
            [first](int c) {
                return Comparison::make("/Volumes/B/" + std::to_string(c), "/Volumes/B/" + std::to_string(c + 1),
                                        first + days(c), first + days(c + 1), 0, "k", system_clock::now());
            },
            [](std::mt19937& random, int i, const std::string& id) {
                return ChangeRecord::make(std::nullopt, id, pathOf(random, i), ChangeKind::modified, false, 1000 + i,
                                          i % 200 - 100, std::nullopt);
            });
        return path;
    }();
    return file;
}

const char* const kQueries[] = {"report", "notes 2019", "invoice pdf", "user3 pictures", "holiday_12",
                                "song mp3",  "budget 20",  "draft md",    "photo_3999",     "final json"};

// The panel in a window of its own, as the toolbar's field shows it.
struct Screen {
    Screen() : store(std::make_shared<BackupStore>(cacheFile())), model(pool, cacheFile(), store) {
        window.resize(900, 720);
        auto* column = new QVBoxLayout(&window);
        field = new QLineEdit;
        column->addWidget(field, 0, Qt::AlignRight | Qt::AlignTop);
        panel = new FindPanel(model, *field, window);
        window.show();
        field->setFocus();
    }
    QThreadPool pool;
    std::shared_ptr<BackupStore> store;
    FindModel model;
    QWidget window;
    QLineEdit* field;
    FindPanel* panel;
};

// Left to the end of the process: its widgets cannot outlive the application object.
Screen& screen() {
    static Screen* instance = new Screen;
    return *instance;
}

// `search`: the newest-first search the window asks, or the same words in storage order (for
// what asking newest first costs).
void coreSearch(benchmark::State& state,
                std::vector<ChangeRecord> (BackupStore::*search)(const std::string&, std::int64_t)) {
    Screen& s = screen();
    std::size_t turn = 0, found = 0;
    for (auto _ : state) {
        found = ((*s.store).*search)(kQueries[turn++ % std::size(kQueries)], FindModel::hitLimit).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = static_cast<double>(found);
}

void queryToScreen(benchmark::State& state) {
    Screen& s = screen();
    std::size_t turn = 0;
    double worstStall = 0;
    for (auto _ : state) {
        const QString query = QString::fromLatin1(kQueries[turn++ % std::size(kQueries)]);
        s.field->setText(query);
        s.model.setQuery(query);
        s.model.searchNow();
        worstStall = std::max(worstStall, bench::longestStall([&] { return s.model.isSearching(); }, milliseconds(0)));
        s.panel->popUp();
        s.panel->repaint();
        if (s.panel->rows()->rowCount() == 0) state.SkipWithError("nothing found");
    }
    state.counters["paths_shown"] = s.panel->rows()->rowCount();
    state.counters["longest_ui_stall_ms"] = worstStall * 1e3;
}

BENCHMARK_CAPTURE(coreSearch, recent, &BackupStore::searchRecentPaths)
    ->Name("find_any_backup:baseline")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(coreSearch, stored, &BackupStore::searchPaths)
    ->Name("find_any_backup:storage_order_search")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(queryToScreen)->Name("find_any_backup:query_to_screen")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrix::app
