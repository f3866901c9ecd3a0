// Reading a manifest of 5,000 backups against libplist's parse of the same bytes alone (parse and
// free, nothing else), for both encodings the backup service may write. Goal: at most 1.5×.
#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <cstdlib>
#include <string>

#include "KestrixKit/Insight/BackupManifest.h"

namespace {

// A manifest shaped like the backup service's: completion date, then the backup's dictionary with
// the keys Kestrix reads and a few it ignores.
plist_t manifest(int count) {
    // The array alternates a completion date and that backup's dictionary, so count backups give 2
    // × count items, each date first.
    plist_t root = plist_new_array();
    const std::int32_t start = 700'000'000;  // seconds after 2001-01-01
    for (int i = 0; i < count; ++i) {
        // Backups are an hour apart: i = 2 gives 700,000,000 + 7,200 = 700,007,200.
        const std::int32_t completion = start + i * 3600;
        // The second argument is the microsecond part, kept below 1,000,000 by the modulo: i = 200
        // gives 1,583,800 % 1,000,000 = 583,800.
        plist_array_append_item(root, plist_new_date(completion, (i * 7919) % 1'000'000));
        plist_t backup = plist_new_dict();
        plist_dict_set_item(backup, "snapshotName",
                            plist_new_string(("com.apple.TimeMachine." + std::to_string(i) + ".backup").c_str()));
        plist_dict_set_item(backup, "startDate", plist_new_date(completion - 300, 0));
        plist_t changed = plist_new_dict();
        plist_dict_set_item(changed, "count", plist_new_uint(static_cast<uint64_t>(1000 + i)));
        plist_dict_set_item(changed, "logicalSize", plist_new_uint(static_cast<uint64_t>(50'000'000 + i)));
        plist_dict_set_item(changed, "physicalSize", plist_new_uint(static_cast<uint64_t>(52'000'000 + i)));
        plist_t propagated = plist_new_dict();
        // Only the first backup reports no propagated files; every later one reports 400,000.
        plist_dict_set_item(propagated, "count", plist_new_uint(i == 0 ? 0 : 400'000));
        plist_dict_set_item(propagated, "size", plist_new_uint(900'000'000'000));
        plist_t stats = plist_new_dict();
        // The dictionary takes ownership of each item set into it, so the single plist_free of the
        // root also frees these nested dictionaries.
        plist_dict_set_item(stats, "changed", changed);
        plist_dict_set_item(stats, "propagated", propagated);
        plist_dict_set_item(backup, "stats", stats);
        // It grows by 4,096 per backup, up to 4,096 × 4,999 = 20,475,904 for the last.
        plist_dict_set_item(backup, "uniqueSize", plist_new_uint(static_cast<uint64_t>(4096 * i)));
        plist_dict_set_item(backup, "xid", plist_new_uint(static_cast<uint64_t>(10'000'000 + i)));
        plist_dict_set_item(backup, "scanDuration", plist_new_real(12.5));
        plist_array_append_item(root, backup);
    }
    return root;
}

// The 5,000-backup tree is encoded once per benchmark. The buffer libplist allocates is copied
// into the string, then released with free.
std::string encoded(bool binary) {
    plist_t root = manifest(5000);
    char* bytes = nullptr;
    uint32_t length = 0;
    if (binary) {
        plist_to_bin(root, &bytes, &length);
    } else {
        plist_to_xml(root, &bytes, &length);
    }
    plist_free(root);
    std::string out(bytes, length);
    std::free(bytes);
    return out;
}

// Only the parse and the free of the tree are timed, since the bytes are built before the loop.
void libplistParse(benchmark::State& state, bool binary) {
    const std::string bytes = encoded(binary);
    for (auto _ : state) {
        plist_t root = nullptr;
        if (binary) {
            plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
        } else {
            plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
        }
        benchmark::DoNotOptimize(root);
        plist_free(root);
    }
    // Throughput counts encoded input bytes, so both benchmarks of one encoding report against the
    // same byte count.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void manifestParse(benchmark::State& state, bool binary) {
    const std::string bytes = encoded(binary);
    // The entry count is checked once before timing. On a mismatch, SkipWithError stops the timed
    // loop from running.
    if (kestrix::BackupManifest::parse(bytes).size() != 5000) state.SkipWithError("wrong number of entries");
    for (auto _ : state) benchmark::DoNotOptimize(kestrix::BackupManifest::parse(bytes));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

}  // namespace

// Each baseline shares its name prefix with the parse of the same encoding, so results compare in
// pairs against the 1.5× goal.
BENCHMARK_CAPTURE(libplistParse, xml, false)->Name("ManifestParseXML:baseline")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(manifestParse, xml, false)->Name("ManifestParseXML:BackupManifest.parse")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(libplistParse, binary, true)->Name("ManifestParseBinary:baseline")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(manifestParse, binary, true)
    ->Name("ManifestParseBinary:BackupManifest.parse")
    ->Unit(benchmark::kMillisecond);
