// The comparison records: identity, derived values, filters and row encodings.
#include <gtest/gtest.h>

#include <unordered_set>

#include "KestrixKit/Comparison/ChangeRecord.h"
#include "KestrixKit/Comparison/Comparison.h"
#include "KestrixKit/Comparison/DirectoryRollup.h"
#include "KestrixKit/Comparison/RowMapping.h"

namespace kestrix {
namespace {

using namespace std::chrono;
using Kinds = std::optional<std::set<ChangeKind>>;

// The parent is computed before path is moved from, because after the move the parameter's value
// is unspecified.
ChangeRecord record(std::string path, ChangeKind kind, std::optional<std::string> differences = std::nullopt) {
    ChangeRecord r;
    r.comparisonID = "c";
    r.parentPath = ChangeRecord::parentPathOf(path);
    r.path = std::move(path);
    r.kind = kind;
    r.differences = std::move(differences);
    return r;
}

std::vector<std::string> paths(const std::vector<ChangeRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.path);
    return out;
}

TEST(ComparisonRecords, MakeIDJoinsWithoutEscaping) {
    // The parts are joined with "|" as they stand. An empty key leaves a trailing "|", and a "|"
    // inside a part stays in the id.
    EXPECT_EQ(Comparison::makeID("/a", "/b", "k"), "/a|/b|k");
    EXPECT_EQ(Comparison::makeID("/a", "/b", ""), "/a|/b|");
    EXPECT_EQ(Comparison::makeID("/a|x", "/b", "pst|dall|i"), "/a|x|/b|pst|dall|i");
}

TEST(ComparisonRecords, NewComparisonIsRunning) {
    const Date start = sys_days{2024y / March / 5} + 9h;
    const Date from = start - 24h;
    // make() builds the id from the two paths and the key. A new comparison stays partial, with no
    // completion time, error or counts.
    Comparison c = Comparison::make("/old", "/new", from, std::nullopt, 4, "pst|d4|i", start);
    EXPECT_EQ(c.id, "/old|/new|pst|d4|i");
    EXPECT_EQ(c.fromPath, "/old");
    EXPECT_EQ(c.toPath, "/new");
    EXPECT_EQ(c.fromDate, from);
    EXPECT_EQ(c.toDate, std::nullopt);
    EXPECT_EQ(c.depth, 4);
    EXPECT_EQ(c.startedAt, start);
    EXPECT_TRUE(c.isPartial);
    EXPECT_EQ(c.completedAt, std::nullopt);
    EXPECT_EQ(c.errorMessage, std::nullopt);
    EXPECT_EQ(c.totalChanges(), 0);
    EXPECT_EQ(c.netBytes(), 0);
    // A net of zero is formatted as "Zero kB".
    EXPECT_EQ(c.netBytesFormatted("en_US"), "Zero kB");
}

TEST(ComparisonRecords, DerivedTotals) {
    struct Case {
        std::int64_t added, removed, modified, bytesAdded, bytesRemoved;
        std::int64_t total, net;
        std::string formatted;
    };
    // Total is added + removed + modified, and net is bytesAdded - bytesRemoved, with decimal
    // units. For example, the first row gives 1+2+3 = 6 and 0-1500 = -1500, shown as "−2 kB" with
    // a Unicode minus. The third row gives 2,000,000-500,000 = 1,500,000, shown as "+1.5 MB".
    const Case cases[] = {
        {1, 2, 3, 0, 1500, 6, -1500, "\u22122 kB"},
        {0, 0, 1, 1500, 0, 1, 1500, "+2 kB"},
        {5, 0, 0, 2'000'000, 500'000, 5, 1'500'000, "+1.5 MB"},
        {0, 0, 0, 700, 700, 0, 0, "Zero kB"},
    };
    for (const auto& k : cases) {
        Comparison c;
        c.addedCount = k.added;
        c.removedCount = k.removed;
        c.modifiedCount = k.modified;
        c.bytesAdded = k.bytesAdded;
        c.bytesRemoved = k.bytesRemoved;
        EXPECT_EQ(c.totalChanges(), k.total);
        EXPECT_EQ(c.netBytes(), k.net);
        EXPECT_EQ(c.netBytesFormatted("en_US"), k.formatted);
    }
}

TEST(ComparisonRecords, ChangeKindTexts) {
    EXPECT_EQ(storedText(ChangeKind::added), "added");
    EXPECT_EQ(storedText(ChangeKind::removed), "removed");
    EXPECT_EQ(storedText(ChangeKind::modified), "modified");
    EXPECT_EQ(symbolName(ChangeKind::added), "plus.circle.fill");
    EXPECT_EQ(symbolName(ChangeKind::removed), "minus.circle.fill");
    EXPECT_EQ(symbolName(ChangeKind::modified), "pencil.circle.fill");
    // Each kind's stored text parses back to that kind. Capitals, padding and other words give
    // nullopt.
    for (ChangeKind k : allChangeKinds) EXPECT_EQ(changeKindFromStoredText(storedText(k)), k);
    for (const char* bad : {"", "Added", "added ", "changed"}) EXPECT_EQ(changeKindFromStoredText(bad), std::nullopt);
}

TEST(ComparisonRecords, PathComponents) {
    struct Case {
        const char* path;
        const char* parent;
        const char* name;
    };
    // A trailing slash is ignored and a doubled slash counts as one. "/" is both its own parent
    // and its own name. A bare name or an empty path has an empty parent.
    const Case cases[] = {
        {"/Users/a/file.txt", "/Users/a", "file.txt"},
        {"/Users", "/", "Users"},
        {"/Users/a/", "/Users", "a"},
        {"/", "/", "/"},
        {"file.txt", "", "file.txt"},
        {"a/b", "a", "b"},
        {"", "", ""},
        {"/Users//a", "/Users", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ChangeRecord::parentPathOf(c.path), c.parent);
        EXPECT_EQ(ChangeRecord::lastPathComponent(c.path), c.name);
    }
}

TEST(ComparisonRecords, BuiltFromADifferencesList) {
    using List = std::optional<std::vector<std::string>>;
    // A differences list is stored comma-joined, and the parent is derived from the path.
    ChangeRecord r = ChangeRecord::make(std::nullopt, "c", "/Users/a/file.txt", ChangeKind::modified, false, 10, -5,
                                        List{{"size", "mtime"}});
    EXPECT_EQ(r.parentPath, "/Users/a");
    EXPECT_EQ(r.fileName(), "file.txt");
    EXPECT_EQ(r.differences, "size,mtime");
    EXPECT_EQ(r.size, 10);
    EXPECT_EQ(r.sizeDelta, -5);
    // A missing list stays missing, while an empty list becomes an empty string. A path with no
    // slash gets an empty parent.
    EXPECT_EQ(ChangeRecord::make(7, "c", "bare", ChangeKind::added, true, {}, {}, List{}).parentPath, "");
    EXPECT_EQ(ChangeRecord::make(7, "c", "bare", ChangeKind::added, true, {}, {}, List{}).differences, std::nullopt);
    EXPECT_EQ(ChangeRecord::make(7, "c", "bare", ChangeKind::added, true, {}, {}, List{std::vector<std::string>{}})
                  .differences,
              "");
}

TEST(ComparisonRecords, DifferenceList) {
    struct Case {
        std::optional<std::string> stored;
        std::vector<std::string> list;
    };
    // differenceList splits on commas and drops empty items but keeps spaces, so "a, b" yields "
    // b". A missing or empty string gives no items.
    const Case cases[] = {
        {std::nullopt, {}},
        {"", {}},
        {",size,,data,", {"size", "data"}},
        {"mtime", {"mtime"}},
        {"a, b", {"a", " b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(record("/x", ChangeKind::modified, c.stored).differenceList(), c.list);
}

TEST(ComparisonRecords, ContentAndMetadataChanges) {
    struct Case {
        ChangeKind kind;
        std::optional<std::string> differences;
        bool content;
    };
    // Added and removed changes always count as content changes. A modified one counts only when
    // an item is exactly "data", "size" or "contents", so "Size" and "datas" do not.
    const Case cases[] = {
        {ChangeKind::modified, "mtime,mode", false},
        {ChangeKind::modified, std::nullopt, false},
        {ChangeKind::modified, "mtime,mode,data", true},
        {ChangeKind::modified, "size", true},
        {ChangeKind::modified, "contents", true},
        {ChangeKind::modified, "Size", false},
        {ChangeKind::modified, "datas", false},
        {ChangeKind::added, "mtime", true},
        {ChangeKind::removed, std::nullopt, true},
    };
    std::vector<ChangeRecord> all;
    std::int64_t metadataOnly = 0;
    for (const auto& c : cases) {
        ChangeRecord r = record("/x", c.kind, c.differences);
        EXPECT_EQ(r.isContentChange(), c.content) << storedText(c.kind) << " " << c.differences.value_or("(none)");
        // Here metadata-only means modified but not a content change, the same count
        // metadataOnlyCount must give.
        if (c.kind == ChangeKind::modified && !c.content) ++metadataOnly;
        all.push_back(r);
    }
    EXPECT_EQ(ChangeRecord::metadataOnlyCount(all), metadataOnly);
    EXPECT_EQ(ChangeRecord::metadataOnlyCount({}), 0);
}

TEST(ComparisonRecords, Filtered) {
    const std::vector<ChangeRecord> changes = {
        record("/Users/a/Photos Library", ChangeKind::added),
        record("/Users/a/notes  two.txt", ChangeKind::modified, "mtime"),
        record("/Users/a/report.PDF", ChangeKind::modified, "size,mtime"),
        record("/Users/a/old.txt", ChangeKind::removed),
        record("/Users/a/Ärger.txt", ChangeKind::modified, "mode"),
    };
    struct Case {
        const char* name;
        bool contentOnly;
        std::string search;
        Kinds kinds;
        std::vector<std::string> expected;
    };
    // Criteria combine with AND. No kind set keeps every kind, while an empty set keeps none. The
    // search matches case-insensitively, including non-ASCII letters, and is not trimmed: "
    // report" finds nothing, because a slash comes before "report" in that path.
    const Case cases[] = {
        {"everything", false, "", std::nullopt, paths(changes)},
        {"content only", true, "", std::nullopt,
         {"/Users/a/Photos Library", "/Users/a/report.PDF", "/Users/a/old.txt"}},
        {"empty kind set", false, "", std::set<ChangeKind>{}, {}},
        {"two spaces", false, "  ", std::nullopt, {"/Users/a/notes  two.txt"}},
        {"case-insensitive", false, "photos LIB", std::nullopt, {"/Users/a/Photos Library"}},
        {"non-ASCII case", false, "äRGER", std::nullopt, {"/Users/a/Ärger.txt"}},
        {"kinds", false, "", std::set<ChangeKind>{ChangeKind::removed, ChangeKind::added},
         {"/Users/a/Photos Library", "/Users/a/old.txt"}},
        {"all three together", true, ".pdf", std::set<ChangeKind>{ChangeKind::modified}, {"/Users/a/report.PDF"}},
        {"untrimmed search", false, " report", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(paths(ChangeRecord::filtered(changes, c.contentOnly, c.search, c.kinds)), c.expected);
    }
}

TEST(ComparisonRecords, EqualityAndHashingCoverEveryField) {
    ChangeRecord base = ChangeRecord::make(1, "c", "/a/b", ChangeKind::modified, false, 10, 2,
                                           std::vector<std::string>{"size"});
    // Each variant differs from the base in one field. Each must compare unequal, and hashing must
    // still keep it apart in the set.
    std::vector<ChangeRecord> variants(9, base);
    variants[0].id = 2;
    variants[1].comparisonID = "d";
    variants[2].path = "/a/c";
    variants[3].kind = ChangeKind::added;
    variants[4].isDirectory = true;
    variants[5].size = std::nullopt;
    variants[6].sizeDelta = 3;
    variants[7].parentPath = "/b";
    variants[8].differences = std::nullopt;
    std::unordered_set<ChangeRecord> set{base, base};
    for (const auto& v : variants) {
        EXPECT_NE(v, base);
        set.insert(v);
    }
    // The two copies of the base count once, so the set holds nine variants plus the base.
    EXPECT_EQ(set.size(), variants.size() + 1);

    Comparison c = Comparison::make("/a", "/b", {}, {}, 0, "k", Date{});
    Comparison d = c;
    d.errorMessage = "Cancelled";
    // Comparisons differing only in errorMessage are distinct. Rollups are told apart by their
    // last number too.
    std::unordered_set<Comparison> comparisons{c, c, d};
    EXPECT_EQ(comparisons.size(), 2u);
    std::unordered_set<DirectoryRollup> rollups{{"/a", 1, 2}, {"/a", 1, 2}, {"/a", 1, 3}};
    EXPECT_EQ(rollups.size(), 2u);
}

TEST(ComparisonRecords, RowDates) {
    struct Case {
        Date date;
        const char* text;
    };
    // Dates are written as "YYYY-MM-DD HH:MM:SS.mmm" and read back exactly. The 1960 leap day
    // covers a date before 1970 with a fractional-free time.
    const Case cases[] = {
        {sys_days{2024y / March / 5} + 9h + 15min + 7s + 42ms, "2024-03-05 09:15:07.042"},
        {sys_days{1970y / January / 1}, "1970-01-01 00:00:00.000"},
        {sys_days{1999y / December / 31} + 23h + 59min + 59s + 999ms, "1999-12-31 23:59:59.999"},
        {sys_days{1960y / February / 29} + 1h, "1960-02-29 01:00:00.000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RowMapping::encodeDate(c.date), c.text);
        EXPECT_EQ(RowMapping::decodeDate(c.text), c.date);
    }
    // Below a millisecond is dropped, never rounded up.
    const Date fine = sys_days{2024y / March / 5} + 999us + 999ns;
    // 999 µs plus 999 ns still lies below one millisecond, so it prints ".000".
    EXPECT_EQ(RowMapping::encodeDate(fine), "2024-03-05 00:00:00.000");
    // A time without fraction is accepted. A fraction must have exactly three digits, and
    // impossible days, hour 24 and the T separator are rejected.
    EXPECT_EQ(RowMapping::decodeDate("2024-03-05 09:15:07"), sys_days{2024y / March / 5} + 9h + 15min + 7s);
    for (const char* bad : {"", "2024-02-30 00:00:00.000", "2024-03-05T09:15:07.042", "2024-03-05 24:00:00.000",
                            "2024-03-05 09:15:07.04", "yesterday"})
        EXPECT_EQ(RowMapping::decodeDate(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace kestrix
