// The prepared filter of loaded changes: it must choose exactly what the record filter chooses.
#include <gtest/gtest.h>

#include <random>

#include "KestrixKit/Comparison/ChangeRecord.h"
#include "KestrixKit/Comparison/ChangeSearchIndex.h"

namespace kestrix {
namespace {

using Kinds = std::optional<std::set<ChangeKind>>;

// Pieces of paths and searches: ASCII in both cases, letters whose folding changes their length
// or merges several letters ("ß" → "ss", "ﬁ" → "fi", "İ" → "i̇", the Kelvin sign → "k", final
// sigma → "σ"), combining marks, and a malformed byte.
const std::vector<std::string> pieces = {
    "a", "A", "b", "B", "s", "S", "k", "K", "i", "I", "f", "F", "/", "/", ".", " ", "1", "_",
    "\u00e9", "\u00c9", "\u00df", "\u1e9e", "ss", "SS", "\ufb01", "fi", "\u0130", "i\u0307", "\u212a",
    "\u03a3", "\u03c3", "\u03c2", "\u0301", "\u65e5", "\U0001F600", "\xff", "\xc3"};

// Joins 0 to maxPieces random pieces, so the result may be empty. It may also place malformed
// bytes next to multi-byte letters.
std::string randomText(std::mt19937& rng, int maxPieces) {
    std::uniform_int_distribution<int> count(0, maxPieces);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::string text;
    for (int n = count(rng); n > 0; --n) text += pieces[pick(rng)];
    return text;
}

// Builds 0 to 60 records. Each path is "/" plus up to 12 pieces, with the parent derived as real
// records derive it. The kind is cast from 0 to 2, so this assumes the three kinds carry those
// values. Differences include null, empty and lists with an empty item.
std::vector<ChangeRecord> randomChanges(std::mt19937& rng) {
    const std::vector<std::optional<std::string>> differences = {
        std::nullopt, "", "mtime", "size", "data,mtime", "contents", "xattr,mode", "mtime,,size"};
    std::uniform_int_distribution<int> count(0, 60);
    std::uniform_int_distribution<int> kind(0, 2);
    std::uniform_int_distribution<std::size_t> difference(0, differences.size() - 1);
    std::vector<ChangeRecord> changes;
    for (int n = count(rng); n > 0; --n) {
        ChangeRecord r;
        r.path = "/" + randomText(rng, 12);
        r.parentPath = ChangeRecord::parentPathOf(r.path);
        r.kind = static_cast<ChangeKind>(kind(rng));
        r.differences = differences[difference(rng)];
        changes.push_back(std::move(r));
    }
    return changes;
}

// A search: empty, random pieces, or a stretch of one of the paths with its ASCII case flipped.
std::string randomSearch(std::mt19937& rng, const std::vector<ChangeRecord>& changes) {
    // Choices 0 and 1 give an empty or random search. Choices 2 and 3 both take a stretch of a
    // real path, so half the searches are likely to match something.
    std::uniform_int_distribution<int> how(0, 3);
    switch (how(rng)) {
        case 0: return "";
        case 1: return randomText(rng, 3);
        default: {
            // With no records there is no path to cut, so random text is used instead.
            if (changes.empty()) return randomText(rng, 2);
            const std::string& path = changes[std::uniform_int_distribution<std::size_t>(0, changes.size() - 1)(rng)].path;
            // Both cut points may equal the path length, so empty and whole-path stretches both
            // occur. A cut may fall inside a multi-byte letter.
            std::uniform_int_distribution<std::size_t> at(0, path.size());
            std::size_t a = at(rng), b = at(rng);
            if (a > b) std::swap(a, b);
            std::string part = path.substr(a, b - a);
            // Only ASCII bytes are flipped. Bytes of multi-byte letters stay as they are, so
            // non-ASCII folding is exercised through the pieces alone.
            for (char& c : part) {
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
            return part;
        }
    }
}

// Every set of kinds, and no set at all.
std::vector<Kinds> everyKindSet() {
    // nullopt, meaning no kind filter, comes first. The masks 0 to 7 then give all eight subsets
    // of the three kinds, including the empty set. The bit for a kind is its numeric value.
    std::vector<Kinds> sets{std::nullopt};
    for (unsigned mask = 0; mask < 8; ++mask) {
        std::set<ChangeKind> kinds;
        for (ChangeKind kind : allChangeKinds) {
            if (mask & (1u << static_cast<unsigned>(kind))) kinds.insert(kind);
        }
        sets.push_back(kinds);
    }
    return sets;
}

TEST(ChangeSearchIndex, ChoosesWhatTheRecordFilterChooses) {
    // A fixed seed repeats the same rounds on every run, so the round number in a failure message
    // locates the case.
    std::mt19937 rng(20261213);
    const auto kindSets = everyKindSet();
    std::vector<std::size_t> reused;
    for (int round = 0; round < 400; ++round) {
        const auto changes = randomChanges(rng);
        const ChangeSearchIndex index(changes);
        // The index keeps one entry per change, even for duplicate paths.
        ASSERT_EQ(index.size(), changes.size());
        for (int s = 0; s < 4; ++s) {
            const std::string search = randomSearch(rng, changes);
            for (const Kinds& kinds : kindSets) {
                for (bool contentOnly : {false, true}) {
                    // The record filter's indices are the reference. The index must match them for
                    // every search, kind set and contentOnly value.
                    const auto expected = ChangeRecord::filteredIndices(changes, contentOnly, search, kinds);
                    ASSERT_EQ(index.filter(contentOnly, search, kinds), expected)
                        << "search \"" << search << "\", contentOnly " << contentOnly << ", round " << round;
                    // This overload fills a vector the caller keeps across calls. Comparing it
                    // after reuse shows that old contents are replaced, not appended to.
                    index.filter(contentOnly, search, kinds, reused);
                    ASSERT_EQ(reused, expected);
                }
            }
        }
    }
}

// The cases where full folding differs from matching letters one by one.
TEST(ChangeSearchIndex, FoldsAsTheRecordFilterFolds) {
    // The first two paths spell the same word with ß and with SS. The others use the fi ligature,
    // the Kelvin sign with é, a Greek word ending in capital sigma, and a malformed byte.
    std::vector<ChangeRecord> changes;
    for (std::string path : {"/Users/u/Stra\u00dfe.txt", "/Users/u/STRASSE.TXT", "/Users/u/\ufb01le", "/x/\u212a\u00e9",
                             "/x/\u039f\u0394\u039f\u03a3", "/bad\xff/name"}) {
        ChangeRecord r;
        r.path = path;
        r.kind = ChangeKind::added;
        changes.push_back(r);
    }
    const ChangeSearchIndex index(changes);
    const struct {
        std::string search;
        std::vector<std::size_t> expected;
    } cases[] = {
        {"strasse", {0, 1}},
        {"STRA\u1e9eE", {0, 1}},
        {"FILE", {2}},
        {"k\u00c9", {3}},
        {"\u03bf\u03b4\u03bf\u03c2", {4}},
        {"\xff", {5}},
        {"", {0, 1, 2, 3, 4, 5}},
        {"nowhere", {}},
    };
    for (const auto& c : cases) {
        // The index and the record filter are checked against the same expected lists. For
        // example, "strasse" and the capital sharp s each find both spellings, "FILE" finds the
        // ligature, the Kelvin sign folds to k, and an empty search keeps every record.
        EXPECT_EQ(index.filter(false, c.search, std::nullopt), c.expected) << c.search;
        EXPECT_EQ(ChangeRecord::filteredIndices(changes, false, c.search, std::nullopt), c.expected) << c.search;
    }
}

}  // namespace
}  // namespace kestrix
