/*
 * Table-driven checks of the pure timeline rules behind the backup chart. The rules cover how
 * snapshot dates, health gaps and manifest records become entries, the per-metric values and
 * outlier marks, and axis ticks, labels and value grids. They also cover callout and spoken texts,
 * bar geometry, label placement, the initial scroll window and pointer-to-bar mapping. hourly()
 * and record() build the inputs, and nearly every test first turns dates into entries with
 * T::entries and then feeds those entries to one rule.
 */
#include <QDateTime>
#include <QTest>

#include <chrono>
#include <cmath>

#include "Kestrix/Overview/TimelineRules.h"
#include "KestrixKit/Insight/Fmt.h"
#include "KestrixKit/Insight/NearestMatch.h"
#include "tests/app/AppTestRegistry.h"

namespace kestrix::apptest {

namespace T = app::Timeline;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

namespace {

// Fixed start instant shared by the helpers, so every run builds the same dates.
const Date kStart = Date(seconds(1'700'000'000));

// Returns count dates one hour apart from start, which makes each interval exactly 1.0 hour.
std::vector<Date> hourly(std::size_t count, Date start = kStart) {
    std::vector<Date> dates;
    for (std::size_t i = 0; i < count; ++i) dates.push_back(start + hours(static_cast<int>(i)));
    return dates;
}

// Builds a manifest record whose logical size is twice its physical size, so the texts show which
// of the two a rule used.
BackupManifestEntry record(Date completion, std::int64_t count, std::int64_t physical, bool initial = false) {
    BackupManifestEntry entry;
    entry.completionDate = completion;
    entry.changedCount = count;
    entry.changedPhysicalSize = physical;
    entry.changedLogicalSize = physical * 2;
    entry.isInitialBackup = initial;
    return entry;
}

}  // namespace

class TimelineRulesTest : public QObject {
    Q_OBJECT
private slots:
    void init() { failOnQtWarnings(); }

    // Entries carry the interval since the previous date, whether a gap precedes them, and the
    // manifest record within 300 s of their date, if any.
    void entriesCarryIntervalsGapsAndMatches() {
        const auto dates = hourly(4);
        BackupHealth health;
        health.gaps.push_back({dates[1], dates[2]});
        const std::vector<BackupManifestEntry> manifest{
            record(dates[1] + seconds(300), 5, 500),   // 300 s away: matched
            record(dates[2] - seconds(301), 6, 600),   // 301 s away: not matched
            record(dates[3] - seconds(10), 7, 700),    // a tie at 10 s: the earlier record wins
            record(dates[3] + seconds(10), 8, 800),
        };
        // Entry 1 has the 300 s record. Entry 2 has only the 301 s one, so it gets none. Entry 3
        // sees two records 10 s away and takes the earlier.
        const auto entries = T::entries(dates, health, manifest);
        QCOMPARE(entries.size(), std::size_t{4});
        QVERIFY(!entries[0].intervalHours);
        // The first entry has no previous backup, so it has no interval. Hourly dates give 1.0
        // hour.
        QCOMPARE(*entries[1].intervalHours, 1.0);
        QCOMPARE(entries[1].isGap, false);
        QCOMPARE(entries[2].isGap, true);  // the pause before it started at a gap
        QCOMPARE(entries[3].isGap, false);
        QVERIFY(!entries[0].manifest);
        QCOMPARE(entries[1].manifest->changedCount, 5);
        QVERIFY(!entries[2].manifest);
        QCOMPARE(entries[3].manifest->changedCount, 7);
        // Ids differ between entries even though they come from the same call.
        QVERIFY(entries[0].id != entries[1].id);
        QVERIFY(T::entries({}, health, manifest).empty());

        // The same choices as the general nearest-match rule, over a shuffled manifest.
        std::vector<BackupManifestEntry> shuffled;
        // 7919 leaves 39 modulo 40, so i * 7919 % 40 is (40 − i) % 40. The 40 records therefore
        // sit at distinct multiples of 251 s in reverse order after the first, which leaves the
        // manifest unsorted.
        for (int i = 0; i < 40; ++i) shuffled.push_back(record(kStart + seconds((i * 7919) % 40 * 251), i, i));
        // Starting 3 minutes early, date 0 is 180 s from the record at kStart and matches. Date 1,
        // at 3420 s, is 94 s from 14 × 251 = 3514 s. Dates past about 10100 s find nothing within
        // 300 s.
        const auto many = hourly(12, kStart - minutes(3));
        const auto matched = T::entries(many, {}, shuffled);
        for (std::size_t i = 0; i < many.size(); ++i) {
            const auto expected = NearestMatch::index(many[i], shuffled, 300,
                                                      [](const BackupManifestEntry& e) { return std::optional(e.completionDate); });
            QCOMPARE(matched[i].manifest.has_value(), expected.has_value());
            if (expected) QCOMPARE(*matched[i].manifest, shuffled[*expected]);
        }
    }

    // Interval is in hours. Change size is the physical size, 300 rather than the logical 600, and
    // change count is the file count.
    void valuesPerMetricAndTheInitialBackup() {
        const auto dates = hourly(3);
        const auto entries = T::entries(dates, {}, {record(dates[0], 900, 9000, true), record(dates[1], 3, 300)});
        QCOMPARE(T::value(entries[1], T::Metric::interval), std::optional<double>(1.0));
        QCOMPARE(T::value(entries[1], T::Metric::changeSize), std::optional<double>(300));
        QCOMPARE(T::value(entries[1], T::Metric::changeCount), std::optional<double>(3));
        // The initial record has a size, yet the rule gives no value for it, so its bar never
        // dwarfs the incrementals.
        QVERIFY(!T::value(entries[0], T::Metric::changeSize));  // the initial backup: a star, no bar
        QVERIFY(!T::value(entries[2], T::Metric::changeCount));  // not in the manifest
        QCOMPARE(T::initialEntry(entries), std::optional<std::size_t>(0));
        QVERIFY(!T::initialEntry(T::entries(dates, {}, {})));
        // The caption prints 9000 bytes as 9 kB, so sizes use steps of 1000.
        QCOMPARE(T::initialCaption(entries[0]),
                 QStringLiteral("\u2605 Initial full backup (%1): 9 kB, 900 files \u2014 shown separately so incrementals "
                                "stay comparable.")
                     .arg(T::dateText(dates[0])));
    }

    // Each row gives sizes per hourly backup, the indices expected to be marked, and the
    // times-usual ratio of the first mark.
    void unusuallyLargeBars_data() {
        QTest::addColumn<std::vector<std::int64_t>>("sizes");  // −1: not in the manifest; −2: the initial backup
        QTest::addColumn<std::vector<std::size_t>>("marked");
        QTest::addColumn<double>("firstTimes");
        QTest::newRow("too little history to judge")
            << std::vector<std::int64_t>{100, 900, 900} << std::vector<std::size_t>{} << 0.0;
        // The median before index 3 is 100. 301 exceeds 3 × 100, so it is marked at 3.01.
        QTest::newRow("more than three times the median of those before")
            << std::vector<std::int64_t>{100, 100, 100, 301} << std::vector<std::size_t>{3} << 3.01;
        QTest::newRow("exactly three times is not above")
            << std::vector<std::int64_t>{100, 100, 100, 300} << std::vector<std::size_t>{} << 0.0;
        // Before index 4 the median is (200 + 300) / 2 = 250, and 751 / 250 is just over 3. Index
        // 3 sees a median of 200 and 400 is not above 600.
        QTest::newRow("an even window takes the middle two")
            << std::vector<std::int64_t>{100, 200, 300, 400, 751} << std::vector<std::size_t>{4} << 751.0 / 250;
        // At index 6 only the three sizes of 100 count, with the initial and the two unlisted
        // backups left out. 500 is then 5× the median.
        QTest::newRow("unsized backups neither count nor are marked")
            << std::vector<std::int64_t>{-2, 100, -1, 100, 100, -1, 500} << std::vector<std::size_t>{6} << 5.0;
        // Before index 4 the sizes are 100, 100, 100, 1000. The middle two are both 100, so the
        // second 1000 is still 10×.
        QTest::newRow("an outlier raises the usual only a little")
            << std::vector<std::int64_t>{100, 100, 100, 1000, 1000, 100} << std::vector<std::size_t>{3, 4} << 10.0;
        // A median of 0 would make any size infinitely larger, so nothing is marked.
        QTest::newRow("a median of nothing judges nothing")
            << std::vector<std::int64_t>{0, 0, 0, 50} << std::vector<std::size_t>{} << 0.0;
    }

    void unusuallyLargeBars() {
        QFETCH(std::vector<std::int64_t>, sizes);
        QFETCH(std::vector<std::size_t>, marked);
        QFETCH(double, firstTimes);
        const auto dates = hourly(sizes.size());
        std::vector<BackupManifestEntry> manifest;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            // Size −1 adds no record. −2 adds an initial record whose size is clamped to 0.
            if (sizes[i] != -1) manifest.push_back(record(dates[i], 1, std::max<std::int64_t>(sizes[i], 0), sizes[i] == -2));
        }
        const auto outliers = T::unusuallyLarge(T::entries(dates, {}, manifest));
        std::vector<std::size_t> indices;
        for (const auto& o : outliers) indices.push_back(o.index);
        QCOMPARE(indices, marked);
        if (!outliers.empty()) QCOMPARE(outliers.front().timesUsual, firstTimes);
    }

    // A thirty-backup window moves past the small sizes, so a long run of large sizes stops being
    // marked.
    void unusuallyLargeLooksOnlyAtTheLastThirty() {
        // Forty small backups, then a run of large ones: once thirty large ones came before, large is usual.
        std::vector<BackupManifestEntry> manifest;
        const auto dates = hourly(80);
        // At index 40, the thirty before are all 10, so 1000 is 100×.
        for (std::size_t i = 0; i < 80; ++i) manifest.push_back(record(dates[i], 1, i < 40 ? 10 : 1000));
        const auto outliers = T::unusuallyLarge(T::entries(dates, {}, manifest));
        QVERIFY(!outliers.empty());
        QCOMPARE(outliers.front().index, std::size_t{40});
        // At index 54 the window holds 16 sizes of 10 and 14 of 1000, so its two middle values are
        // both 10. At 55 it holds 15 and 15, giving (10 + 1000) / 2 = 505, and 1000 is below 3 ×
        // 505.
        QCOMPARE(outliers.back().index, std::size_t{54});  // the window's median turns at its 16th large one
        // The ratio prints with one decimal: 4.24 shows as 4.2 and 12 as 12.0. A folder, when
        // given, is appended after a middle dot.
        QCOMPARE(T::unusualLine(4.24, std::nullopt), QStringLiteral("Unusually large: 4.2\u00d7 the usual"));
        QCOMPARE(T::unusualLine(12, QStringLiteral("~/Library/Caches")),
                 QStringLiteral("Unusually large: 12.0\u00d7 the usual \u00b7 most in ~/Library/Caches"));
        // A path inside the user's home folder shortens to a ~ prefix, and the home folder itself
        // becomes ~. A folder whose name only starts with the user name, a path outside home, and
        // an empty user all stay unchanged.
        const struct {
            const char* path;
            const char* user;
            const char* text;
        } folders[] = {{"/Users/ann/Movies", "ann", "~/Movies"}, {"/Users/ann", "ann", "~"},
                       {"/Users/anna/Movies", "ann", "/Users/anna/Movies"}, {"/Library/Caches", "ann", "/Library/Caches"},
                       {"/Users/ann/Movies", "", "/Users/ann/Movies"}};
        for (const auto& f : folders) {
            QCOMPARE(T::folderText(QString::fromUtf8(f.path), QString::fromUtf8(f.user)), QString::fromUtf8(f.text));
        }
    }

    // Each failure time maps to a half position between bar slots.
    void failuresSitBetweenBars() {
        const auto dates = hourly(4);
        const auto entries = T::entries(dates, {}, {});
        const auto positions = T::failurePositions(
            entries, {dates[0] - minutes(5), dates[1] + minutes(20), dates[3], dates[3] + hours(2)});
        QCOMPARE(positions, (std::vector<double>{-0.5, 1.5, 2.5, 3.5}));
    }

    void ticks() {
        // The step grows slowly with the count: 20 bars take every third as a candidate, while
        // 5000 take every seventh.
        QCOMPARE(T::tickStep(20), std::size_t{3});
        QCOMPARE(T::tickStep(5), std::size_t{1});
        QCOMPARE(T::tickStep(6), std::size_t{1});
        QCOMPARE(T::tickStep(5000), std::size_t{7});
        // 20 backups around local noon on five days: candidates every third, one per day, the earliest.
        const int dayOf[20] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 3, 3, 4, 4};
        std::vector<Date> dates;
        for (int i = 0; i < 20; ++i) {
            // Minute i keeps the twenty times distinct and in order, all near local noon, so each
            // falls clearly inside its day.
            const QDateTime noon(QDate(2024, 3, 5).addDays(dayOf[i]), QTime(12, i));
            dates.push_back(Date(seconds(noon.toSecsSinceEpoch())));
        }
        const auto ticks = T::axisTicks(T::entries(dates, {}, {}));
        std::vector<std::size_t> positions;
        for (const auto& tick : ticks) positions.push_back(tick.position);
        // Candidates 0,3,6,9,12,15,18 fall on days 0,0,1,2,3,3,4.
        QCOMPARE(positions, (std::vector<std::size_t>{0, 6, 9, 12, 18}));
        // A tick's label is the month and day of the backup it sits under.
        QCOMPARE(ticks[0].label, QString::fromStdString(Fmt::monthDay(dates[0])));
    }

    void valueAxisLabels_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("metric");
        QTest::addColumn<QString>("text");
        // Interval values are hours. Below an hour they show as minutes, 0.25 → 15m, and whole
        // hours are cut down rather than rounded, 3.9 → 3h.
        QTest::newRow("quarter hour") << 0.25 << int(T::Metric::interval) << QStringLiteral("15m");
        QTest::newRow("zero") << 0.0 << int(T::Metric::interval) << QStringLiteral("0m");
        QTest::newRow("hours truncated") << 3.9 << int(T::Metric::interval) << QStringLiteral("3h");
        QTest::newRow("zero bytes as a digit") << 0.0 << int(T::Metric::changeSize) << QStringLiteral("0");
        QTest::newRow("zero files") << 0.0 << int(T::Metric::changeCount) << QStringLiteral("0");
        // Bytes use decimal units, 1,500,000.7 → 1.5 MB. Counts are compacted, 12,345 → 12K.
        QTest::newRow("bytes") << 1'500'000.7 << int(T::Metric::changeSize) << QStringLiteral("1.5 MB");
        QTest::newRow("compact") << 12'345.0 << int(T::Metric::changeCount) << QStringLiteral("12K");
    }
    void valueAxisLabels() {
        QFETCH(double, value);
        QFETCH(int, metric);
        QFETCH(QString, text);
        // The metric is stored as an int in the data row and cast back to T::Metric here.
        QCOMPARE(T::valueAxisLabel(value, static_cast<T::Metric>(metric)), text);
    }

    // About four lines in the smallest round step that reaches the maximum: the top line is where
    // the tallest bar ends, or the bars are drawn short of what they measure.
    void valueGridReachesTheMaximumInRoundSteps() {
        const struct {
            double maximum;
            T::Metric metric;
            std::vector<double> grid;
        } cases[] = {
            {8, T::Metric::interval, {0, 2, 4, 6, 8}},
            {4, T::Metric::interval, {0, 1, 2, 3, 4}},
            {5, T::Metric::interval, {0, 2, 4, 6}},
            {24, T::Metric::interval, {0, 10, 20, 30}},
            {1.5, T::Metric::interval, {0, 0.5, 1, 1.5}},
            {0.9, T::Metric::interval, {0, 0.25, 0.5, 0.75, 1}},
            {0, T::Metric::interval, {0, 0.25, 0.5, 0.75, 1}},
            {std::nan(""), T::Metric::interval, {0, 0.25, 0.5, 0.75, 1}},
            {8e9, T::Metric::changeSize, {0, 2e9, 4e9, 6e9, 8e9}},
            {1000, T::Metric::changeCount, {0, 500, 1000}},
            {3, T::Metric::changeCount, {0, 1, 2, 3}},
            {0, T::Metric::changeCount, {0, 5, 10}},
        };
        for (const auto& c : cases) {
            const auto grid = T::valueGrid(c.maximum, c.metric);
            // The failure message names the maximum, the metric's raw value, the line count and
            // the top line, with −1 when the grid is empty.
            QVERIFY2(grid == c.grid, qPrintable(QStringLiteral("%1 %2: %3 lines up to %4")
                                                    .arg(c.maximum)
                                                    .arg(T::rawValue(c.metric))
                                                    .arg(grid.size())
                                                    .arg(grid.empty() ? -1 : grid.back())));
        }
    }

    void calloutAndSpokenTexts() {
        const auto dates = hourly(3);
        BackupHealth health;
        health.gaps.push_back({dates[1], dates[2]});
        // The initial record comes second in the manifest, so matching does not depend on manifest
        // order.
        const auto entries = T::entries(dates, health, {record(dates[1], 1234, 2'000'000), record(dates[0], 10, 5000, true)});
        QCOMPARE(T::calloutDetail(entries[0], T::Metric::interval), QStringLiteral("First backup on this destination"));
        QCOMPARE(T::calloutDetail(entries[1], T::Metric::interval), QStringLiteral("1h since previous"));
        QCOMPARE(T::calloutDetail(entries[2], T::Metric::changeSize), QStringLiteral("Not in the backup manifest"));
        // The callout groups digits (1,234) and shows physical and logical size; record() made the
        // logical size twice the physical.
        QCOMPARE(T::calloutDetail(entries[1], T::Metric::changeCount),
                 QStringLiteral("1,234 files \u00b7 2 MB on disk (4 MB logical)"));
        QCOMPARE(T::calloutDetail(entries[0], T::Metric::changeSize),
                 QStringLiteral("Initial full backup \u00b7 10 files \u00b7 5 kB on disk (10 kB logical)"));
        QCOMPARE(T::calloutHint(FDAStatus::granted), QStringLiteral("Click to see file changes"));
        QCOMPARE(T::calloutHint(FDAStatus::denied), QStringLiteral("Click: needs Full Disk Access"));
        // calloutCenter clamps the centre to between 100 and width − 100: 30 → 100 and 580 → 500
        // on a 600 px width, while 250 stays 250.
        QCOMPARE(T::calloutCenter(30, 600), 100.0);
        QCOMPARE(T::calloutCenter(580, 600), 500.0);
        QCOMPARE(T::calloutCenter(250, 600), 250.0);

        // Entry 2 follows the health gap, so its spoken interval adds that it was longer than
        // usual.
        QCOMPARE(T::accessibleValue(entries[2], T::Metric::interval),
                 QStringLiteral("1 hour since the previous backup, longer than usual"));
        QCOMPARE(T::accessibleValue(entries[1], T::Metric::changeSize), QStringLiteral("2 MB changed"));
        // The spoken count has no digit grouping, unlike the callout text.
        QCOMPARE(T::accessibleValue(entries[1], T::Metric::changeCount), QStringLiteral("1234 files changed"));
        QCOMPARE(T::accessibleName(entries[1]), T::dateText(dates[1]));
        QCOMPARE(T::chartAccessibleName(T::Metric::changeSize), QStringLiteral("Backup timeline, Change size"));
    }

    void barsKeepAMinimumHeight() {
        // A one-minute gap on a day-high axis would be a fraction of a pixel.
        const QRectF tiny = T::barRect(50, 8, 199.9, 200);
        // barRect takes the centre x, the width, the top and the baseline. A 0.1 px bar is raised
        // to the minimum height and stays anchored at the baseline.
        QCOMPARE(tiny.height(), T::minimumBarHeight);
        QCOMPARE(tiny.bottom(), 200.0);
        QCOMPARE(tiny.center().x(), 50.0);
        const QRectF tall = T::barRect(50, 8, 40, 200);
        QCOMPARE(tall.top(), 40.0);
        // Bars taller than the minimum keep their exact top, 200 − 40 = 160 px.
        QCOMPARE(tall.height(), 160.0);
    }

    void labelsNeverCollide_data() {
        QTest::addColumn<QList<double>>("heights");  // bar heights over a 190 px plot 300 px wide
        QTest::addColumn<QList<double>>("failures");  // failure positions between slots
        QTest::addColumn<double>("cadence");          // the rule's height
        QTest::addColumn<bool>("cadenceRoom");        // whether the rule shows anywhere clear of bars
        QTest::newRow("low bars") << QList<double>{10, 12, 8, 9, 11, 10} << QList<double>{1.5, 2.5} << 20.0 << true;
        QTest::newRow("failures in a row between tall bars")
            << QList<double>{150, 160, 170, 150, 140, 160, 150, 165} << QList<double>{0.5, 1.5, 2.5, 3.5, 4.5} << 150.0
            << true;
        QTest::newRow("cadence behind the newest bars")
            << QList<double>{20, 30, 25, 180, 185, 186, 187} << QList<double>{5.5} << 120.0 << true;
        QTest::newRow("full height everywhere") << QList<double>(20, 190.0) << QList<double>{3.5, 9.5} << 100.0 << false;
        QTest::newRow("many failures, few bars")
            << QList<double>{5, 5} << QList<double>{-0.5, 0.5, 0.5, 0.5, 1.5, 1.5, 1.5, 1.5} << 20.0 << true;
    }
    // Builds a plot 300 px wide from x = 30 with its baseline at 208. It places 7 px bars in equal
    // slots and a 10 × 11 marker for each failure on the baseline, then asks placeLabels to fit
    // the cadence rule's label and one label per failure.
    void labelsNeverCollide() {
        QFETCH(QList<double>, heights);
        QFETCH(QList<double>, failures);
        QFETCH(double, cadence);
        QFETCH(bool, cadenceRoom);
        const double slot = 300 / static_cast<double>(heights.size()), baseline = 208;
        const QRectF bounds(30, 0, 300, baseline);
        std::vector<QRectF> obstacles;
        for (qsizetype i = 0; i < heights.size(); ++i) {
            obstacles.push_back(T::barRect(bounds.left() + (static_cast<double>(i) + 0.5) * slot, 7, baseline - heights[i], baseline));
        }
        // The rule's label comes first, anchored at the plot's right edge 2 px above the rule. The
        // trailing true marks it as the rule's label.
        std::vector<T::LabelRequest> requests{{QPointF(bounds.right(), baseline - cadence - 2), QSizeF(70, 13), true}};
        for (double f : failures) {
            // A failure position f lies between slots, so its marker sits at the slot edge (f +
            // 0.5) × slot from the left. For 1.5 in an 8-bar plot, that is 2 × 37.5 = 75 px in.
            const double x = bounds.left() + (f + 0.5) * slot;
            obstacles.push_back(QRectF(x - 5, baseline - 11, 10, 11));
            requests.push_back({QPointF(x, baseline - 12), QSizeF(34, 13)});
        }
        const auto placed = T::placeLabels(requests, obstacles, bounds);
        // There is one result per request, and an empty result means that label is left out.
        QCOMPARE(placed.size(), requests.size());
        std::vector<QRectF> shown;
        for (const auto& box : placed) {
            if (!box) continue;
            // Labels are checked against every bar and marker and against all labels placed before
            // them, so no pair may overlap.
            QVERIFY(bounds.contains(*box));
            for (const QRectF& other : obstacles) QVERIFY2(!box->intersects(other), "a label covers a bar or marker");
            for (const QRectF& other : shown) QVERIFY2(!box->intersects(other), "two labels overlap");
            shown.push_back(*box);
        }
        QCOMPARE(placed[0].has_value(), cadenceRoom);
        // Every failure with a clear strip above its bars gets its label.
        if (cadenceRoom && heights.size() > 5) {
            for (std::size_t i = 1; i < placed.size(); ++i) QVERIFY(placed[i].has_value());
        }
    }

    void labelsSitAtTheirAnchorWhenFree() {
        const QRectF bounds(0, 0, 300, 200);
        // A plain label is centred on its anchor with its bottom on it: (100, 190) with 30 × 12
        // gives (85, 178). The rule's label instead ends at its anchor: (300, 100) with 80 × 12
        // gives (220, 88).
        const auto placed = T::placeLabels({{QPointF(100, 190), QSizeF(30, 12)}, {QPointF(300, 100), QSizeF(80, 12), true}},
                                           {QRectF(0, 195, 300, 5)}, bounds);
        QCOMPARE(placed[0], std::optional<QRectF>(QRectF(85, 178, 30, 12)));
        QCOMPARE(placed[1], std::optional<QRectF>(QRectF(220, 88, 80, 12)));
        // A bar right of the anchor: the rule's label slides left along the rule, staying at its height.
        const auto slid = T::placeLabels({{QPointF(300, 100), QSizeF(80, 12), true}}, {QRectF(270, 50, 30, 150)}, bounds);
        QVERIFY(slid[0]);
        QCOMPARE(slid[0]->bottom(), 100.0);
        QVERIFY(slid[0]->right() <= 270);
    }

    void scrollWindowAndPointer() {
        // Up to 56 backups all fit without scrolling. Beyond that the window shows the newest 44,
        // so 57 starts at 57 − 44 = 13 and 5000 at 4956.
        QCOMPARE(T::initialWindow(1), (T::Window{0, 1, false}));
        QCOMPARE(T::initialWindow(56), (T::Window{0, 56, false}));
        QCOMPARE(T::initialWindow(57), (T::Window{13, 44, true}));
        QCOMPARE(T::initialWindow(5000), (T::Window{4956, 44, true}));
        // positionAt rounds the pointer's slot position and returns nothing outside 0 to n − 1,
        // including for zero bars.
        QCOMPARE(T::positionAt(0.49, 3), std::optional<std::size_t>(0));
        QCOMPARE(T::positionAt(1.5, 3), std::optional<std::size_t>(2));  // half away from zero
        QVERIFY(!T::positionAt(-0.5, 3));                                // rounds to −1
        QVERIFY(!T::positionAt(2.5, 3));                                 // rounds to 3 = n
        QVERIFY(!T::positionAt(0.2, 0));
    }
};

KESTRIX_APP_TEST(TimelineRulesTest);

}  // namespace kestrix::apptest

#include "TimelineRulesTest.moc"
