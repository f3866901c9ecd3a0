// The comparison cache against bare SQLite doing the same database work:
//   CompareStore — decoding and storing a 200,000-change compare output in batches of 500,
//                  against inserting the same rows, already made, with one prepared statement
//                  into a plain table (no index, no full-text index); inserting them the same way
//                  into the schema as the version before batched search indexing left it is shown
//                  beside it for reference; the output lists its changes in the order the backup
//                  tool walks the trees, and the same changes shuffled are stored beside it as the
//                  worst case;
//   CompareDecode — the direct XML reader against the general property-list reader;
//   CacheHit     — a cached compare and its first 20,000 changes, against a bare SELECT of them;
//   SearchPaths  — word-prefix search over 1,000,000 stored paths, against the bare statement.
// Databases live in /dev/shm when it exists, so the ratios measure work rather than the disk.
// Counters: peakMemoryPerXML (peak resident growth while decoding and storing, over the size of
// the XML, which is held throughout), medianMs (per search query).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "KestrixKit/BackupTool/CompareOptions.h"
#include "KestrixKit/Comparison/BackupStore.h"
#include "KestrixKit/Comparison/CompareXMLReader.h"
#include "KestrixKit/Comparison/DiffEngine.h"
#include "KestrixKit/Comparison/KestrixDatabase.h"
#include "KestrixKit/Comparison/RowMapping.h"
#include "KestrixKit/Comparison/TMUtilCompare.h"
#include "KestrixKit/PropertyList/PropertyList.h"
#include "bench/SearchCache.h"
#include "tests/support/EarlierCacheSchema.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrix;

constexpr int kChanges = 200'000;
constexpr std::size_t kBatch = 500;
const std::string kFrom = "/Volumes/.timemachine/3F2A/2024-03-04-101500.backup/2024-03-04-101500.backup";
const std::string kTo = "/Volumes/.timemachine/3F2A/2024-03-05-101500.backup/2024-03-05-101500.backup";

const char* const kWords[] = {"Documents", "Pictures", "Photos Library.photoslibrary", "originals", "Projects",
                              "kestrix", "build", "src", "Library", "Caches", "com.example.app", "Music",
                              "invoices", "2023", "2024", "drafts", "node_modules", "report-final", "notes_old"};
const char* const kExtensions[] = {".txt", ".heic", ".jpg", ".pdf", ".cpp", ".h", ".json", ".md", ".sqlite", ""};

// A path like the ones users have: a few folders deep under a home folder.
std::string randomPath(std::mt19937& random, int i) {
    std::string p = "/Users/user" + std::to_string(random() % 4);
    const int depth = 1 + static_cast<int>(random() % 5);
    for (int d = 0; d < depth; ++d) p += "/" + std::string(kWords[random() % std::size(kWords)]);
    return p + "/file_" + std::to_string(i) + kExtensions[random() % std::size(kExtensions)];
}

// One generated change: its path below the roots, kind (0 added, 1 removed, 2 modified) and sizes.
struct GeneratedChange {
    std::string path;
    int kind;
    long size;
    long olderSize;
};

std::vector<GeneratedChange> generatedChanges() {
    std::mt19937 random(7);
    std::vector<GeneratedChange> changes;
    changes.reserve(kChanges);
    for (int i = 0; i < kChanges; ++i) {
        std::string path = randomPath(random, i);
        const long size = static_cast<long>(random() % 5'000'000);
        const long olderSize = i % 3 == 2 ? static_cast<long>(random() % 5'000'000) : 0;
        changes.push_back({std::move(path), i % 3, size, olderSize});
    }
    return changes;
}

// Before `b` in the order a depth-first walk of folders listed by name yields: the tool walks both
// backups side by side this way (the simulator's TreeComparer lists each folder sorted by name and
// reports an item, then what lies inside it, then the next name), so a folder's items come out
// together, before any sibling's, whatever characters below '/' (" ", "-", ".") the names hold.
bool walkedBefore(const std::string& a, const std::string& b) {
    auto key = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return key(x) < key(y); });
}

enum class Order {
    walked,    // as the backup tool emits a comparison
    shuffled,  // every change at a random place: the worst case for the store's path indexes
};

std::string compareXMLOf(const std::vector<GeneratedChange>& changes) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"
                    "\t<key>Changes</key>\n\t<array>\n";
    for (const GeneratedChange& c : changes) {
        auto item = [&](const char* key, const std::string& root, long size) {
            return "\t\t\t<key>" + std::string(key) + "</key>\n\t\t\t<dict>\n\t\t\t\t<key>Path</key>\n\t\t\t\t<string>" +
                   root + "/Macintosh HD - Data" + c.path + "</string>\n\t\t\t\t<key>Size</key>\n\t\t\t\t<integer>" +
                   std::to_string(size) + "</integer>\n\t\t\t</dict>\n";
        };
        x += "\t\t<dict>\n";
        switch (c.kind) {
            case 0: x += item("AddedItem", kTo, c.size); break;
            case 1: x += item("RemovedItem", kFrom, c.size); break;
            default:
                x += "\t\t\t<key>Differences</key>\n\t\t\t<array>\n\t\t\t\t<string>size</string>\n"
                     "\t\t\t\t<string>mtime</string>\n\t\t\t</array>\n";
                x += item("NewerItem", kTo, c.size);
                x += item("OlderItem", kFrom, c.olderSize);
        }
        x += "\t\t</dict>\n";
    }
    return x + "\t</array>\n\t<key>Totals</key>\n\t<dict>\n\t\t<key>AddedSize</key>\n\t\t<integer>1</integer>\n"
               "\t</dict>\n</dict>\n</plist>\n";
}

// The same 200,000 changes in either order; the paths are generated at random, so "shuffled" is
// the generation order and "walked" sorts it.
const std::string& compareXML(Order order = Order::walked) {
    static const std::string walked = [] {
        auto changes = generatedChanges();
        std::stable_sort(changes.begin(), changes.end(),
                         [](const GeneratedChange& a, const GeneratedChange& b) { return walkedBefore(a.path, b.path); });
        return compareXMLOf(changes);
    }();
    static const std::string shuffled = compareXMLOf(generatedChanges());
    return order == Order::walked ? walked : shuffled;
}

const std::string kID = Comparison::makeID(kFrom, kTo, CompareOptions::fast().cacheKey());

// A fresh, migrated cache file with the comparison's header, and its location.
struct FreshCache {
    test::TempDir dir{test::TempDir::memoryBacked()};
    std::string file = (dir / "cache.sqlite").string();
    FreshCache() {
        KestrixDatabase::reset(file);
        BackupStore(file).beginComparison(
            Comparison::make(kFrom, kTo, std::nullopt, std::nullopt, 0, CompareOptions::fast().cacheKey(),
                             std::chrono::system_clock::now()));
    }
};

long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return 0;
}

// Peak resident memory from here on: Linux resets the high-water mark on request.
struct PeakMemory {
    long before;
    PeakMemory() {
        std::ofstream("/proc/self/clear_refs") << "5";
        before = statusKiB("VmRSS:");
    }
    double grownBytes() const { return 1024.0 * static_cast<double>(statusKiB("VmHWM:") - before); }
};

void storeInBatches(BackupStore& store, const std::vector<ChangeRecord>& changes) {
    const std::span<const ChangeRecord> all(changes);
    for (std::size_t done = 0; done < all.size(); done += kBatch)
        store.appendChanges(all.subspan(done, std::min(kBatch, all.size() - done)), kID);
}

// The change rows' table as the schema declares it, alone: no index, no search, no foreign key.
constexpr const char* kPlainTable = R"sql(
CREATE TABLE fileChange (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    comparisonID TEXT NOT NULL,
    path TEXT NOT NULL,
    parentPath TEXT NOT NULL,
    kind TEXT NOT NULL,
    isDirectory BOOLEAN NOT NULL DEFAULT 0,
    size INTEGER,
    sizeDelta INTEGER,
    differences TEXT
);
)sql";

// Inserts the decoded rows into a new file made by `schema`, with one prepared statement, in
// transactions of a batch each, as the store commits them.
void preparedInserts(benchmark::State& state, const std::string& schema) {
    const auto records = TMUtilCompare::decode(compareXML(), {kFrom, kTo}, kID).changes;
    for (auto _ : state) {
        state.PauseTiming();
        {
            test::TempDir dir{test::TempDir::memoryBacked()};
            SQLite::Database db((dir / "cache.sqlite").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            db.exec("PRAGMA synchronous = NORMAL");
            db.exec("PRAGMA foreign_keys = ON");
            db.exec(schema);
            if (db.tableExists("comparison")) {  // the rows' foreign key wants their header
                SQLite::Statement header(db, "INSERT INTO comparison (id, fromPath, toPath, depth, startedAt) "
                                             "VALUES (?, ?, ?, 0, '2024-03-05 10:15:00.000')");
                header.bind(1, kID);
                header.bind(2, kFrom);
                header.bind(3, kTo);
                header.exec();
            }
            SQLite::Statement insert(db, std::string("INSERT INTO fileChange (") + RowMapping::changeColumns +
                                             ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
            state.ResumeTiming();
            for (std::size_t done = 0; done < records.size(); done += kBatch) {
                db.exec("BEGIN IMMEDIATE");
                for (std::size_t i = done; i < std::min(done + kBatch, records.size()); ++i) {
                    insert.reset();
                    RowMapping::bind(insert, records[i]);
                    insert.exec();
                }
                db.exec("COMMIT");
            }
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kChanges);
}

void CompareStore_baseline(benchmark::State& state) { preparedInserts(state, kPlainTable); }

// The plain table with the cache's b-tree indexes and no search index: what the indexes the
// listing, history and rollups need cost before any search entry is written.
void CompareStore_preparedInsertsWithoutSearch(benchmark::State& state) {
    preparedInserts(state, std::string(kPlainTable) + R"sql(
CREATE INDEX fileChange_on_parentPath ON fileChange(parentPath);
CREATE INDEX idx_change_comparison_path ON fileChange(comparisonID, path);
CREATE INDEX idx_change_path ON fileChange(path);
)sql");
}

void CompareStore_preparedInsertsEarlierSchema(benchmark::State& state) {
    preparedInserts(state, test::earlierCacheSchema());
}

// Decodes the shared output with `decode` and stores it in batches, timing both and recording the
// peak memory relative to the XML's size.
template <typename Decode>
void decodeAndStore(benchmark::State& state, Decode decode, Order order = Order::walked) {
    const std::string& xml = compareXML(order);
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            FreshCache cache;
            BackupStore store(cache.file);
            PeakMemory memory;
            state.ResumeTiming();
            auto decoded = decode(xml);
            storeInBatches(store, decoded.changes);
            state.PauseTiming();
            peak = std::max(peak, memory.grownBytes());
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kChanges);
    state.counters["peakMemoryPerXML"] = (peak + static_cast<double>(xml.size())) / static_cast<double>(xml.size());
}

void CompareStore_decodeAndStore(benchmark::State& state) {
    decodeAndStore(state, [](const std::string& xml) { return TMUtilCompare::decode(xml, {kFrom, kTo}, kID); });
}

void CompareStore_decodeAndStoreShuffled(benchmark::State& state) {
    decodeAndStore(
        state, [](const std::string& xml) { return TMUtilCompare::decode(xml, {kFrom, kTo}, kID); }, Order::shuffled);
}

void CompareStore_generalDecodeAndStore(benchmark::State& state) {
    decodeAndStore(state, [](const std::string& xml) {
        return TMUtilCompare::decodeValue(PropertyList::read(xml), {kFrom, kTo}, kID);
    });
}

void CompareDecode_baseline(benchmark::State& state) {
    const std::string& xml = compareXML();
    for (auto _ : state) benchmark::DoNotOptimize(TMUtilCompare::decodeValue(PropertyList::read(xml), {kFrom, kTo}, kID));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(xml.size()));
}

void CompareDecode_direct(benchmark::State& state) {
    const std::string& xml = compareXML();
    const TMUtilCompare::RecordBuilder build({kFrom, kTo}, kID);
    for (auto _ : state) {
        auto r = TMUtilCompare::readCompareXML(xml, build);
        if (!r) state.SkipWithError("the direct reader did not read the benchmark output");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(xml.size()));
}

// One finished 200,000-change comparison, made once.
const FreshCache& finishedCache() {
    static const FreshCache cache;
    static const bool filled = [] {
        BackupStore store(cache.file);
        storeInBatches(store, TMUtilCompare::decode(compareXML(), {kFrom, kTo}, kID).changes);
        store.finishComparison(kID, std::nullopt);
        return true;
    }();
    (void)filled;
    return cache;
}

void CacheHit_baseline(benchmark::State& state) {
    SQLite::Database db(finishedCache().file, SQLite::OPEN_READWRITE);
    SQLite::Statement select(db, "SELECT * FROM fileChange WHERE comparisonID = ? ORDER BY path LIMIT ? OFFSET ?");
    for (auto _ : state) {
        select.reset();
        select.bind(1, kID);
        select.bind(2, 20000);
        select.bind(3, 0);
        std::int64_t touched = 0;
        while (select.executeStep()) {
            for (int c = 0; c < select.getColumnCount(); ++c) {
                const SQLite::Column column = select.getColumn(c);
                touched += column.isInteger() ? column.getInt64() : column.getBytes();
            }
        }
        benchmark::DoNotOptimize(touched);
    }
    state.SetItemsProcessed(state.iterations() * 20000);
}

void CacheHit_compareAndChanges(benchmark::State& state) {
    auto store = std::make_shared<BackupStore>(finishedCache().file);
    // A miss would run this and fail: every iteration must be a hit.
    DiffEngine engine(TMUtilRunner("/bin/false"), store, kBatch);
    for (auto _ : state) {
        Comparison c = engine.compare(kFrom, kTo, CompareOptions::fast(), true);
        auto changes = store->changes(c.id, std::nullopt, std::nullopt, 20000, 0);
        if (changes.size() != 20000) state.SkipWithError("wrong number of changes");
        benchmark::DoNotOptimize(changes);
    }
    state.SetItemsProcessed(state.iterations() * 20000);
}

// 1,000,000 stored paths over five comparisons.
const std::string& searchCache() {
    static const std::string file = [] {
        const std::string path = bench::searchCachePath("kestrix-bench-search-1M");
        bench::fillSearchCache(
            path, 5, 200'000, 11,
            [](int c) {
                return Comparison::make(kFrom + std::to_string(c), kTo, std::nullopt, std::nullopt, 0, "k",
                                        std::chrono::system_clock::now());
            },
            [](std::mt19937& random, int i, const std::string& id) {
                return ChangeRecord::make(std::nullopt, id, randomPath(random, i), ChangeKind::added, false, 1, 1,
                                          std::nullopt);
            });
        return path;
    }();
    return file;
}

const char* const kQueries[] = {"photos lib", "report", "notes old", "kestrix src", "caches com", "2023 invoices",
                                "file_12", "music", "drafts pdf", "orig heic", "node mod", "documents 2024",
                                "library example app", "build json", "user2 projects", "final", "file_99999 txt",
                                "pictures jpg", "src cpp", "user0 music md"};

void SearchPaths_baseline(benchmark::State& state) {
    SQLite::Database db(searchCache(), SQLite::OPEN_READWRITE);
    SQLite::Statement search(db,
                             "SELECT fileChange.* FROM fileChange\nJOIN fileChangeSearch ON fileChangeSearch.rowid = "
                             "fileChange.id\nWHERE fileChangeSearch MATCH ?\nLIMIT ?");
    std::vector<std::string> expressions;
    for (const char* q : kQueries) expressions.push_back(BackupStore::searchExpression(q));
    for (auto _ : state) {
        for (const auto& e : expressions) {
            search.reset();
            search.bind(1, e);
            search.bind(2, 100);
            std::int64_t rows = 0;
            while (search.executeStep()) rows += search.getColumn(2).getBytes();
            benchmark::DoNotOptimize(rows);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(kQueries)));
}

// `search`: the store's search in storage order, or the one keeping the hits stored last.
void SearchPaths_store(benchmark::State& state,
                       std::vector<ChangeRecord> (BackupStore::*search)(const std::string&, std::int64_t)) {
    BackupStore store(searchCache());
    std::vector<double> perQuery;
    for (auto _ : state) {
        for (const char* q : kQueries) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize((store.*search)(q, 100));
            perQuery.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }
    std::nth_element(perQuery.begin(), perQuery.begin() + static_cast<std::ptrdiff_t>(perQuery.size() / 2), perQuery.end());
    state.counters["medianMs"] = perQuery[perQuery.size() / 2];
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(kQueries)));
}

}  // namespace

BENCHMARK(CompareStore_baseline)->Name("CompareStore:baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(CompareStore_preparedInsertsWithoutSearch)
    ->Name("CompareStore:preparedInsertsWithoutSearch")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CompareStore_preparedInsertsEarlierSchema)
    ->Name("CompareStore:preparedInsertsEarlierSchema")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CompareStore_decodeAndStore)->Name("CompareStore:decodeAndStore")->Unit(benchmark::kMillisecond);
BENCHMARK(CompareStore_decodeAndStoreShuffled)
    ->Name("CompareStore:decodeAndStoreShuffled")
    ->Unit(benchmark::kMillisecond);
// Each of these takes far longer than the minimum time, so one iteration each.
BENCHMARK(CompareStore_generalDecodeAndStore)
    ->Name("CompareStore:generalReaderDecodeAndStore")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CompareDecode_baseline)->Name("CompareDecode:baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(CompareDecode_direct)->Name("CompareDecode:directReader")->Unit(benchmark::kMillisecond);
BENCHMARK(CacheHit_baseline)->Name("CacheHit:baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(CacheHit_compareAndChanges)->Name("CacheHit:compareAndChanges")->Unit(benchmark::kMillisecond);
BENCHMARK(SearchPaths_baseline)->Name("SearchPaths:baseline")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SearchPaths_store, store, &BackupStore::searchPaths)
    ->Name("SearchPaths:store")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SearchPaths_store, recentFirst, &BackupStore::searchRecentPaths)
    ->Name("SearchPaths:recentFirst")
    ->Unit(benchmark::kMillisecond);
