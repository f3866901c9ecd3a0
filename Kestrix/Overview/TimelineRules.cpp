/*
 * Turns snapshot dates, the health report's gaps and the backup manifest into timeline entries,
 * then derives from those entries everything the chart draws: the value per metric, the unusually
 * large change sizes, the failure marker positions, the day ticks, the value grid and its labels,
 * the scroll window and the callout and accessibility texts. Every function here is free and keeps
 * no state between calls. Most expect entries oldest first, as entries() builds them from dates
 * given in that order. ManifestIndex only lives inside entries() and holds a reference to the
 * manifest it sorts, so it must not outlive that vector. placeLabels is plain geometry that fits
 * annotation boxes around obstacles.
 */
#include "Kestrix/Overview/TimelineRules.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

#include "Kestrix/Support/CoreText.h"
#include "KestrixKit/Insight/Fmt.h"

namespace kestrix::app::Timeline {

namespace {

// Positive when a is later than b, in fractional seconds.
double secondsBetween(Date a, Date b) { return std::chrono::duration<double>(a - b).count(); }

// The manifest record closest to each snapshot, as NearestMatch decides it (closest within the
// tolerance, the earlier record on a tie), but by binary search over the records sorted by date,
// so a long history costs n log m instead of n × m.
class ManifestIndex {
public:
    // Sorts indices rather than records, so manifest[i] stays addressable by its original index;
    // the stable sort keeps records with equal dates in manifest order.
    explicit ManifestIndex(const std::vector<BackupManifestEntry>& manifest) : manifest_(manifest) {
        order_.resize(manifest.size());
        std::iota(order_.begin(), order_.end(), std::size_t{0});
        std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
            return manifest[a].completionDate < manifest[b].completionDate;
        });
    }

    // lower_bound finds the first record at or after the target, so the closest record is either
    // that one or the one just before it.
    std::optional<std::size_t> nearest(Date target) const {
        if (order_.empty()) return std::nullopt;
        auto it = std::lower_bound(order_.begin(), order_.end(), target, [&](std::size_t i, Date d) {
            return manifest_[i].completionDate < d;
        });
        // Starting at infinity lets a missing neighbour on either side drop out of the minimum.
        double best = INFINITY;
        if (it != order_.end()) best = std::min(best, distance(*it, target));
        if (it != order_.begin()) best = std::min(best, distance(*std::prev(it), target));
        // Written as a negation so a NaN distance is also rejected.
        if (!(best <= matchTolerance)) return std::nullopt;
        // Every record at exactly that distance lies next to the insertion point, on either side.
        std::optional<std::size_t> winner;
        // Compares manifest indices, not sorted positions: of records equally close, the one
        // earliest in the manifest vector wins, e.g. records at 10:00 and 10:20 with a target of
        // 10:10 are both 600 s away.
        auto consider = [&](std::size_t i) {
            if (distance(i, target) == best && (!winner || i < *winner)) winner = i;
        };
        // Distances never shrink moving away from the insertion point on either side, so each scan
        // stops at the first record farther than the best.
        for (auto right = it; right != order_.end() && distance(*right, target) <= best; ++right) consider(*right);
        for (auto left = it; left != order_.begin();) {
            --left;
            if (distance(*left, target) > best) break;
            consider(*left);
        }
        return winner;
    }

private:
    double distance(std::size_t i, Date target) const {
        return std::fabs(secondsBetween(manifest_[i].completionDate, target));
    }

    const std::vector<BackupManifestEntry>& manifest_;
    std::vector<std::size_t> order_;
};

}  // namespace

// Round-trips with metricFromRawValue; an out-of-range enum value gives an empty string.
QString rawValue(Metric metric) {
    switch (metric) {
        case Metric::interval: return QStringLiteral("interval");
        case Metric::changeSize: return QStringLiteral("changeSize");
        case Metric::changeCount: return QStringLiteral("changeCount");
    }
    return {};
}

// Linear search over allMetrics; any text no metric produces gives nullopt.
std::optional<Metric> metricFromRawValue(const QString& text) {
    for (Metric metric : allMetrics) {
        if (rawValue(metric) == text) return metric;
    }
    return std::nullopt;
}

QString label(Metric metric) {
    switch (metric) {
        case Metric::interval: return QStringLiteral("Time gap");
        case Metric::changeSize: return QStringLiteral("Change size");
        case Metric::changeCount: return QStringLiteral("Files changed");
    }
    return {};
}

QString axisName(Metric metric) {
    switch (metric) {
        case Metric::interval: return QStringLiteral("hours since previous backup");
        case Metric::changeSize: return QStringLiteral("on-disk bytes changed");
        case Metric::changeCount: return QStringLiteral("files changed");
    }
    return {};
}

// Each entry gets a fresh random id, so two calls over the same dates give different ids. The
// first entry has no interval; later ones measure from the previous date, e.g. 08:00 then 11:30
// gives 3.5 hours. An entry is marked as a gap when the snapshot before it is where one of the
// health gaps starts.
std::vector<Entry> entries(const std::vector<Date>& snapshotDates, const BackupHealth& health,
                           const std::vector<BackupManifestEntry>& manifest) {
    std::set<Date> gapStarts;
    for (const auto& gap : health.gaps) gapStarts.insert(gap.start);
    const ManifestIndex index(manifest);
    std::vector<Entry> out;
    out.reserve(snapshotDates.size());
    for (std::size_t i = 0; i < snapshotDates.size(); ++i) {
        Entry entry;
        entry.id = QUuid::createUuid();
        entry.date = snapshotDates[i];
        if (i > 0) {
            entry.intervalHours = secondsBetween(snapshotDates[i], snapshotDates[i - 1]) / 3600.0;
            entry.isGap = gapStarts.count(snapshotDates[i - 1]) > 0;
        }
        if (auto match = index.nearest(entry.date)) entry.manifest = manifest[*match];
        out.push_back(std::move(entry));
    }
    return out;
}

// The first entry has no interval, and an entry with no manifest match or with the initial full
// backup has no size or count, so the full copy never sets the scale for incrementals.
std::optional<double> value(const Entry& entry, Metric metric) {
    switch (metric) {
        case Metric::interval: return entry.intervalHours;
        case Metric::changeSize:
            if (!entry.manifest || entry.manifest->isInitialBackup) return std::nullopt;
            return static_cast<double>(entry.manifest->changedPhysicalSize);
        case Metric::changeCount:
            if (!entry.manifest || entry.manifest->isInitialBackup) return std::nullopt;
            return static_cast<double>(entry.manifest->changedCount);
    }
    return std::nullopt;
}

// Judges each change size against the median of up to `window` earlier sizes and needs at least
// max(least, 1) of them. Entries without a size are skipped and never enter the window, and a size
// joins the window only after being judged, so it never affects its own median.
std::vector<Outlier> unusuallyLarge(const std::vector<Entry>& entries, double factor, std::size_t window,
                                    std::size_t least) {
    std::vector<Outlier> out;
    // The sizes seen so far, oldest first; the window is the last `window` of them.
    std::vector<double> sized;
    std::vector<double> scratch;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto v = value(entries[i], Metric::changeSize);
        if (!v) continue;
        const std::size_t count = std::min(sized.size(), window);
        if (count >= std::max<std::size_t>(least, 1)) {
            // Copies the window so nth_element reorders scratch, not the history in sized.
            scratch.assign(sized.end() - static_cast<std::ptrdiff_t>(count), sized.end());
            const auto middle = scratch.begin() + static_cast<std::ptrdiff_t>(count / 2);
            std::nth_element(scratch.begin(), middle, scratch.end());
            double median = *middle;
            // For an even count, nth_element leaves the upper middle at `middle` and the largest
            // of the lower half before it, so averaging the two gives the median: window 10, 20,
            // 30, 40 gives (30 + 20) / 2 = 25, and with factor 3 a size of 100 is flagged at 4.0
            // times the usual.
            if (count % 2 == 0) median = (median + *std::max_element(scratch.begin(), middle)) / 2;
            // Against a median of nothing any change would be "far above"; there is no usual to judge by.
            if (median > 0 && *v > factor * median) out.push_back({i, *v / median});
        }
        sized.push_back(*v);
    }
    return out;
}

// One decimal with the user's locale separators; the folder is added only when known and
// non-empty.
QString unusualLine(double timesUsual, const std::optional<QString>& largestFolder) {
    QString text = QStringLiteral("Unusually large: %1\u00d7 the usual").arg(QLocale().toString(timesUsual, 'f', 1));
    if (largestFolder && !largestFolder->isEmpty()) text += QStringLiteral(" \u00b7 most in ") + *largestFolder;
    return text;
}

// Shortens a path inside /Users/<userName> to start with "~": "/Users/ann/Documents" becomes
// "~/Documents", while "/Users/anna" stays whole because a slash or the end must follow the home
// path.
QString folderText(const QString& path, const QString& userName) {
    if (userName.isEmpty()) return path;
    const QString home = QStringLiteral("/Users/") + userName;
    if (path == home || path.startsWith(home + QLatin1Char('/'))) return QLatin1Char('~') + path.mid(home.size());
    return path;
}

// The first entry whose manifest record is flagged initial; none when no entry is.
std::optional<std::size_t> initialEntry(const std::vector<Entry>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].manifest && entries[i].manifest->isInitialBackup) return i;
    }
    return std::nullopt;
}

// Places each attempt half a bar before the first entry at or after it: with entries on days 1, 2
// and 3, an attempt on day 2.5 has two earlier entries and lands at 1.5, between bars 1 and 2. An
// attempt before all entries gives −0.5 and one after all of them gives n − 0.5.
std::vector<double> failurePositions(const std::vector<Entry>& entries, const std::vector<Date>& attempts) {
    std::vector<double> out;
    out.reserve(attempts.size());
    for (const Date& attempt : attempts) {
        // Entries are in date order: the ones earlier than the attempt form a prefix.
        const auto after = std::partition_point(entries.begin(), entries.end(),
                                                [&](const Entry& e) { return e.date < attempt; });
        out.push_back(static_cast<double>(after - entries.begin()) - 0.5);
    }
    return out;
}

// Aims at about six ticks across what is shown at once, capped at visibleBars bars: 30 bars shown
// gives a step of 5, and fewer than six gives a tick on every bar.
std::size_t tickStep(std::size_t count) {
    const std::size_t shown = std::min(count, visibleBars);
    return shown < 6 ? 1 : shown / 6;
}

// Takes every step-th entry and skips one whose local calendar day matches the previous tick's, so
// a day is never labelled twice.
std::vector<Tick> axisTicks(const std::vector<Entry>& entries) {
    std::vector<Tick> out;
    const std::size_t step = tickStep(entries.size());
    std::optional<QDate> lastDay;
    for (std::size_t i = 0; i < entries.size(); i += step) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(entries[i].date.time_since_epoch());
        const QDate day = QDateTime::fromMSecsSinceEpoch(ms.count()).date();
        if (lastDay && *lastDay == day) continue;
        lastDay = day;
        out.push_back({i, q(Fmt::monthDay(entries[i].date))});
    }
    return out;
}

// Truncates rather than rounds: 0.25 hours reads "15m", 2.7 hours reads "2h".
QString valueAxisLabel(double value, Metric metric) {
    switch (metric) {
        case Metric::interval:
            if (value < 1) return QStringLiteral("%1m").arg(static_cast<long long>(std::trunc(value * 60)));
            return QStringLiteral("%1h").arg(static_cast<long long>(std::trunc(value)));
        case Metric::changeSize: {
            // The axis's origin is a plain digit like the other metrics' ("0m", "0"), not the
            // spelled-out word a size reads as elsewhere.
            const auto bytes = static_cast<std::int64_t>(std::trunc(value));
            return bytes == 0 ? QStringLiteral("0") : q(Fmt::size(bytes));
        }
        case Metric::changeCount: return q(Fmt::compactCount(static_cast<std::int64_t>(std::trunc(value))));
    }
    return {};
}

std::vector<double> valueGrid(double maximum, Metric metric) {
    if (!(maximum > 0) || !std::isfinite(maximum)) maximum = metric == Metric::interval ? 1 : 10;
    // About four lines: the smallest round step (1, 2 or 5 × a power of ten; quarter hours below
    // one hour) that covers the maximum in four.
    const double rough = maximum / 4;
    double step;
    if (metric == Metric::interval && rough < 1) {
        step = rough <= 0.25 ? 0.25 : (rough <= 0.5 ? 0.5 : 1);
    } else {
        const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
        const double normalized = rough / magnitude;
        step = (normalized <= 1 ? 1 : normalized <= 2 ? 2 : normalized <= 5 ? 5 : 10) * magnitude;
        // Counts and bytes never step by less than 1, so a small maximum gives no fractional grid
        // lines.
        if (metric != Metric::interval) step = std::max(step, 1.0);
    }
    std::vector<double> out;
    for (int i = 0; i <= 8; ++i) {
        out.push_back(step * i);
        if (step * i >= maximum) break;
    }
    return out;
}

QString dateText(Date date) { return q(Fmt::timestamp(date)); }

// In the interval metric a missing interval means the first entry; in the others a missing
// manifest match gets its own line and the initial backup gets a prefix.
QString calloutDetail(const Entry& entry, Metric metric) {
    if (metric == Metric::interval) {
        if (!entry.intervalHours) return QStringLiteral("First backup on this destination");
        return q(Fmt::duration(*entry.intervalHours * 3600, Fmt::UnitsStyle::abbreviated)) +
               QStringLiteral(" since previous");
    }
    if (!entry.manifest) return QStringLiteral("Not in the backup manifest");
    const auto& m = *entry.manifest;
    QString text = m.isInitialBackup ? QStringLiteral("Initial full backup \u00b7 ") : QString();
    text += QStringLiteral("%1 files \u00b7 %2 on disk (%3 logical)")
                .arg(q(Fmt::integer(m.changedCount)), q(Fmt::size(m.changedPhysicalSize)),
                     q(Fmt::size(m.changedLogicalSize)));
    return text;
}

// Any status other than granted, indeterminate included, gets the Full Disk Access line.
QString calloutHint(FDAStatus permission) {
    return permission == FDAStatus::granted ? QStringLiteral("Click to see file changes")
                                            : QStringLiteral("Click: needs Full Disk Access");
}

// Keeps the centre at least 100 px in from both edges: in a 600 px plot, bar x 30 gives 100 and
// 580 gives 500. Below 200 px wide the right-hand limit wins and the result is width − 100.
double calloutCenter(double barX, double width) { return std::min(width - 100, std::max(100.0, barX)); }

QString accessibleName(const Entry& entry) { return dateText(entry.date); }

// Spells units out in full where the callout abbreviates them, and falls back to the callout's
// detail line when the entry has no value in this metric.
QString accessibleValue(const Entry& entry, Metric metric) {
    const auto v = value(entry, metric);
    switch (metric) {
        case Metric::interval:
            if (!v) return calloutDetail(entry, metric);
            return q(Fmt::duration(*v * 3600, Fmt::UnitsStyle::full)) + QStringLiteral(" since the previous backup") +
                   (entry.isGap ? QStringLiteral(", longer than usual") : QString());
        case Metric::changeSize:
            if (!v) return calloutDetail(entry, metric);
            return q(Fmt::size(static_cast<std::int64_t>(*v))) + QStringLiteral(" changed");
        case Metric::changeCount:
            if (!v) return calloutDetail(entry, metric);
            return QStringLiteral("%1 files changed").arg(static_cast<long long>(*v));
    }
    return {};
}

QString chartAccessibleName(Metric metric) { return QStringLiteral("Backup timeline, ") + label(metric); }

QString chartAccessibleHint() {
    return QStringLiteral("Each bar is one backup. Swipe through them to hear the values.");
}

// The interval metric has no caption.
std::optional<QString> metricCaption(Metric metric) {
    switch (metric) {
        case Metric::interval: return std::nullopt;
        case Metric::changeSize:
            return QStringLiteral("On-disk size of what each backup changed, from Time Machine's own records \u2014 no scanning.");
        case Metric::changeCount:
            return QStringLiteral("Files each backup copied, from Time Machine's own records \u2014 no scanning.");
    }
    return std::nullopt;
}

// Without a manifest record the caption reads zero bytes and zero files.
QString initialCaption(const Entry& initial) {
    const std::int64_t size = initial.manifest ? initial.manifest->changedPhysicalSize : 0;
    const std::int64_t count = initial.manifest ? initial.manifest->changedCount : 0;
    return QStringLiteral("\u2605 Initial full backup (%1): %2, %3 files \u2014 shown separately so incrementals stay comparable.")
        .arg(dateText(initial.date), q(Fmt::size(size)), q(Fmt::integer(count)));
}

// Scrolls only when the history exceeds visibleBars plus scrollSlack, then starts at the newest
// visibleBars bars; otherwise every entry is shown without scrolling.
Window initialWindow(std::size_t count) {
    if (count > visibleBars + scrollSlack) return {count - visibleBars, visibleBars, true};
    return {0, count, false};
}

// Rounds to the nearest bar. With 10 bars, 9.49 gives 9 while 9.5 rounds to 10 and gives none;
// −0.4 rounds to −0, which is not below zero, so it gives bar 0, while −0.5 gives none.
std::optional<std::size_t> positionAt(double plotValue, std::size_t count) {
    if (!std::isfinite(plotValue)) return std::nullopt;
    const double rounded = std::round(plotValue);  // half away from zero
    if (rounded < 0 || rounded >= static_cast<double>(count)) return std::nullopt;
    return static_cast<std::size_t>(rounded);
}

// y grows downward, so the smaller of the two is the higher top; a zero value still draws a bar
// minimumBarHeight tall up from the baseline.
QRectF barRect(double centreX, double width, double valueY, double baseline) {
    const double top = std::min(valueY, baseline - minimumBarHeight);
    return QRectF(centreX - width / 2, top, width, baseline - top);
}

// Greedy, in request order: each placed box becomes an obstacle for later labels, and a label with
// no free spot inside bounds gets none. The result runs parallel to labels.
std::vector<std::optional<QRectF>> placeLabels(const std::vector<LabelRequest>& labels,
                                               const std::vector<QRectF>& obstacles, const QRectF& bounds) {
    std::vector<std::optional<QRectF>> placed;
    placed.reserve(labels.size());
    std::vector<QRectF> taken = obstacles;
    const auto fits = [&](const QRectF& box) {
        if (box.left() < bounds.left() || box.right() > bounds.right() || box.top() < bounds.top() ||
            box.bottom() > bounds.bottom()) {
            return false;
        }
        return std::none_of(taken.begin(), taken.end(), [&](const QRectF& other) { return box.intersects(other); });
    };
    for (const LabelRequest& label : labels) {
        std::optional<QRectF> spot;
        const double w = label.size.width(), h = label.size.height();
        if (label.alongRule) {
            // A rule label puts its right edge at the anchor, or at the bounds' right edge, and
            // slides left a pixel at a time, first resting on the rule, then hanging one label
            // height plus 3 px below it.
            for (double bottom : {label.anchor.y(), label.anchor.y() + h + 3}) {
                for (double right = std::min(label.anchor.x(), bounds.right()); right - w >= bounds.left() && !spot;
                     right -= 1) {
                    const QRectF box(right - w, bottom - h, w, h);
                    if (fits(box)) spot = box;
                }
                if (spot) break;
            }
            if (spot) taken.push_back(*spot);
            placed.push_back(spot);
            continue;
        }
        // Straight above the anchor first, climbing past whatever is in the way; then the same a
        // half and a whole label width to either side.
        for (double shift : {0.0, -0.5, 0.5, -1.0, 1.0}) {
            double left = label.anchor.x() - w / 2 + shift * w;
            // The clamp keeps the box inside bounds horizontally; a label wider than bounds is
            // pinned to the left edge and then fails the fit test.
            left = std::clamp(left, bounds.left(), std::max(bounds.left(), bounds.right() - w));
            for (double bottom = label.anchor.y(); bottom - h >= bounds.top() && !spot; bottom -= 1) {
                const QRectF box(left, bottom - h, w, h);
                if (fits(box)) spot = box;
            }
            if (spot) break;
        }
        if (spot) taken.push_back(*spot);
        placed.push_back(spot);
    }
    return placed;
}

// A fixed shell line returned as text; nothing in this code runs it.
QString setupCommand() { return QStringLiteral("cd ~/Development/Kestrix && ./setup-helper.sh"); }

}  // namespace kestrix::app::Timeline
