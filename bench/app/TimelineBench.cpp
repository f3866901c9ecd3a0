// Painting the timeline and moving the pointer across its bars: the cost follows the bars in
// view (44 once the chart scrolls), not the length of the history. Baseline: 57 backups, the
// smallest history that scrolls.
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "Kestrix/Overview/TimelineChart.h"

namespace kestrix::app {
namespace {

// Builds a history of `backups` entries, then each iteration renders the chart once and again
// after a pointer move over every bar in view, so the time follows the window, not the history.
void paintAndHover(benchmark::State& state, std::size_t backups) {
    const Date start = Date(std::chrono::seconds(1'600'000'000));
    std::vector<Date> dates;
    std::vector<BackupManifestEntry> manifest;
    for (std::size_t i = 0; i < backups; ++i) {
        // Backups are 61 minutes apart, each shifted by i % 7 seconds so the gaps are not all
        // equal: i = 8 falls 488 minutes and 1 second after start.
        dates.push_back(start + std::chrono::minutes(61 * static_cast<int>(i)) + std::chrono::seconds(static_cast<int>(i % 7)));
        BackupManifestEntry entry;
        entry.completionDate = dates.back() + std::chrono::seconds(20);
        // Counts cycle through 0 to 999 (i = 30 gives 1110 % 1000 = 110); sizes are whole
        // thousands of bytes (i = 2 gives 15838 × 1000).
        entry.changedCount = static_cast<std::int64_t>(i * 37 % 1000);
        entry.changedPhysicalSize = static_cast<std::int64_t>(i * 7919 % 100000) * 1000;
        manifest.push_back(entry);
    }
    BackupHealth health;
    // 3660 seconds is 61 minutes, the spacing of the dates above.
    health.medianInterval = 3660;
    TimelineChart chart;
    chart.resize(760, chart.sizeHint().height());
    chart.setData(Timeline::entries(dates, health, manifest), {start + std::chrono::hours(5)}, health.medianInterval);
    chart.setMetric(Timeline::Metric::changeSize);
    QImage canvas(chart.size(), QImage::Format_ARGB32_Premultiplied);
    // The window is read once, after setData and resize, and gives the range of bars the hover
    // loop visits.
    const auto& window = chart.window();
    // The plot's vertical centre keeps every pointer position inside the plot.
    const double y = chart.plotRect().center().y();
    for (auto _ : state) {
        // Clearing first keeps each frame from drawing over the last one.
        canvas.fill(Qt::transparent);
        chart.render(&canvas);
        for (std::size_t i = window.first; i < window.first + window.count; ++i) {
            const QPointF at(chart.xOf(static_cast<double>(i)), y);
            // No button is held, so each event is a pure hover move.
            QMouseEvent move(QEvent::MouseMove, at, chart.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&chart, &move);
            chart.render(&canvas);
        }
        // Keeps the rendered pixels in use so the work can't be dropped.
        benchmark::DoNotOptimize(canvas.constBits());
    }
}

void timelinePaint57(benchmark::State& state) { paintAndHover(state, 57); }
void timelinePaint5000(benchmark::State& state) { paintAndHover(state, 5000); }

BENCHMARK(timelinePaint57)->Name("timeline_paint_hover:baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(timelinePaint5000)->Name("timeline_paint_hover:5000_backups")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrix::app
