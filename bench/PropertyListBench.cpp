// Reading a large XML property list (about 50 MB: 86,000 records of the kind a comparison or a
// manifest holds, with text, numbers, dates, data, booleans and nested arrays). The baseline is
// libplist's own parse of the same bytes into its tree (and freeing it); the ratio is what
// PropertyList::readXML costs on top: the guard's scan of the bytes, the conversion into Value,
// and the exact reading of dates.
#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <chrono>
#include <string>

#include "KestrixKit/PropertyList/PropertyList.h"

namespace {

using namespace kestrix::PropertyList;

const std::string& largeXML() {
    static const std::string bytes = [] {
        Array records;
        const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
        for (int i = 0; i < 86'000; ++i) {
            Dictionary record;
            record.emplace("Path", "/Volumes/Backups/2024-05-0" + std::to_string(i % 9 + 1) +
                                       "-120000.backup/Macintosh HD/Users/someone/Documents/Project " +
                                       std::to_string(i / 100) + "/file-" + std::to_string(i) + ".txt");
            record.emplace("Size", std::int64_t{4096} * (i % 1000) - 1);
            record.emplace("Changed", i % 3 == 0);
            record.emplace("Ratio", i / 7.0);
            record.emplace("Modified", Date(start + std::chrono::seconds(i * 37)));
            record.emplace("Digest", Data(20, static_cast<std::uint8_t>(i)));
            record.emplace("Kinds", Array{"content", "metadata", i % 2 ? "size" : "permissions"});
            record.emplace("Note", i % 10 == 0 ? "Tom & Jerry <copy>" : "");
            records.emplace_back(std::move(record));
        }
        return writeXML(Dictionary{{"Changes", std::move(records)}, {"Version", 3}});
    }();
    return bytes;
}

void ReadXML_baseline(benchmark::State& state) {
    const std::string& bytes = largeXML();
    for (auto _ : state) {
        plist_t tree = nullptr;
        plist_from_xml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &tree);
        benchmark::DoNotOptimize(tree);
        plist_free(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void ReadXML_readXML(benchmark::State& state) {
    const std::string& bytes = largeXML();
    for (auto _ : state) benchmark::DoNotOptimize(readXML(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

}  // namespace

BENCHMARK(ReadXML_baseline)->Name("PropertyListReadXML50MB:baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(ReadXML_readXML)->Name("PropertyListReadXML50MB:PropertyList::readXML")->Unit(benchmark::kMillisecond);
