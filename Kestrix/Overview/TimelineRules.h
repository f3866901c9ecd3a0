// What the backup timeline computes before anything is painted: one entry per backup with its
// manifest record, the value of a bar for each metric, the initial backup, where failed attempts
// sit, the axis ticks and labels, the callout's and assistive texts, and the scroll window.
// Pure functions of their inputs, tested without painting. The user's locale and time zone.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "KestrixKit/Insight/BackupHealth.h"
#include "KestrixKit/Insight/BackupManifestEntry.h"
#include "KestrixKit/Insight/FDAStatus.h"

namespace kestrix::app::Timeline {

// Bars in view when the chart scrolls, and how many more it shows at once before it does.
inline constexpr std::size_t visibleBars = 44;
inline constexpr std::size_t scrollSlack = 12;
// Snapshot and manifest dates of one backup lie at most this far apart.
inline constexpr double matchTolerance = 300;

enum class Metric { interval, changeSize, changeCount };
inline constexpr std::array<Metric, 3> allMetrics{Metric::interval, Metric::changeSize, Metric::changeCount};

// "interval", "changeSize", "changeCount".
QString rawValue(Metric metric);
std::optional<Metric> metricFromRawValue(const QString& text);
// The picker's label: "Time gap", "Change size", "Files changed".
QString label(Metric metric);
// The value axis's name: "hours since previous backup", …
QString axisName(Metric metric);

struct Entry {
    QUuid id;
    Date date;
    std::optional<double> intervalHours;  // none for the first backup
    bool isGap = false;                   // the pause before this backup was longer than usual
    std::optional<BackupManifestEntry> manifest;
};

// One entry per snapshot date (oldest first). A manifest record belongs to the snapshot whose
// date lies closest to its completion, within 300 seconds (ties: the earlier record).
std::vector<Entry> entries(const std::vector<Date>& snapshotDates, const BackupHealth& health,
                           const std::vector<BackupManifestEntry>& manifest);

// The bar's height; none draws a marker instead.
std::optional<double> value(const Entry& entry, Metric metric);
// A bar whose change size is far above the usual: more than `factor` times the median of the
// change sizes of the `window` backups before it. Backups without a size (the initial one, those
// missing from the manifest) neither count nor are marked, and a bar needs `least` sized backups
// before it to be judged at all.
struct Outlier {
    std::size_t index;
    double timesUsual;  // its size over that median
    friend bool operator==(const Outlier&, const Outlier&) = default;
};
std::vector<Outlier> unusuallyLarge(const std::vector<Entry>& entries, double factor = 3, std::size_t window = 30,
                                    std::size_t least = 3);
// The callout's line for such a bar: "Unusually large: 4.2× the usual", with " · most in {folder}"
// when the folder that took most of its bytes is known.
QString unusualLine(double timesUsual, const std::optional<QString>& largestFolder);
// A folder of the backed-up volume as its owner knows it: "/Users/{user}/Movies" reads "~/Movies".
QString folderText(const QString& path, const QString& userName);

// The first entry whose manifest record is the initial full backup.
std::optional<std::size_t> initialEntry(const std::vector<Entry>& entries);
// Each attempt sits half a slot after the last entry before it; −0.5 when none is earlier.
std::vector<double> failurePositions(const std::vector<Entry>& entries, const std::vector<Date>& attempts);

struct Tick {
    std::size_t position;
    QString label;  // abbreviated month and day
    friend bool operator==(const Tick&, const Tick&) = default;
};
// Every step-th entry, at most one per calendar day.
std::size_t tickStep(std::size_t count);
std::vector<Tick> axisTicks(const std::vector<Entry>& entries);

// "15m", "3h"; a byte count; a compact count.
QString valueAxisLabel(double value, Metric metric);
// Grid values from 0 up to at least `maximum`, in round steps of the metric's unit.
std::vector<double> valueGrid(double maximum, Metric metric);

// Abbreviated date and short time.
QString dateText(Date date);
QString calloutDetail(const Entry& entry, Metric metric);
QString calloutHint(FDAStatus permission);
// Where the callout's centre goes: the bar's x kept 100 px from either edge.
double calloutCenter(double barX, double width);

// A bar for assistive technologies: its date, and what its value says.
QString accessibleName(const Entry& entry);
QString accessibleValue(const Entry& entry, Metric metric);
QString chartAccessibleName(Metric metric);
QString chartAccessibleHint();

// The explanation over the chart for the per-backup metrics (none for interval), and the line
// about the initial backup.
std::optional<QString> metricCaption(Metric metric);
QString initialCaption(const Entry& initial);

// The slice of bars in view: everything, or the newest 44 when there are more than 56.
struct Window {
    std::size_t first = 0;
    std::size_t count = 0;
    bool scrolls = false;
    friend bool operator==(const Window&, const Window&) = default;
};
Window initialWindow(std::size_t count);
// The bar under a plot x value (in bar positions), rounded half away from zero.
std::optional<std::size_t> positionAt(double plotValue, std::size_t count);

// A bar from `baseline` up to `valueY`, never lower than `minimumBarHeight`, so the shortest
// gaps (a backup a minute after the one before) still read as bars and can be pointed at.
inline constexpr double minimumBarHeight = 4;
QRectF barRect(double centreX, double width, double valueY, double baseline);

// A small label over the chart. A marker's label ("failed", "initial") wants its bottom centre
// at `anchor` and climbs above what is in the way; a rule's label ("typical cadence") wants its
// bottom right corner at `anchor` and slides left along the rule, above it, then below it.
struct LabelRequest {
    QPointF anchor;
    QSizeF size;
    bool alongRule = false;
};
// Where each label goes, in order, inside `bounds`: the nearest place to its anchor where it
// touches no obstacle (bars, markers) and no label placed before it; none when there is no such
// place (the marker or rule then stands alone).
std::vector<std::optional<QRectF>> placeLabels(const std::vector<LabelRequest>& labels,
                                               const std::vector<QRectF>& obstacles, const QRectF& bounds);

// The setup command the prompt copies.
QString setupCommand();

}  // namespace kestrix::app::Timeline
