// The timeline's plot: one bar (or marker) per backup, the value axis, the day ticks, the typical
// cadence rule, failed attempts, and a callout for the bar under the pointer (or chosen with the
// arrow keys); beyond 56 backups a window of 44 bars that scrolls, starting at the newest.
//
// Painted with QPainter from geometry laid out for the bars in view only, so painting and hovering
// cost the same for a long history as for a short one. The whole data set is handed over once per
// change (setData); the widget never reads a model.
#pragma once

#include <QPixmap>
#include <QStringList>
#include <QWidget>

#include <map>
#include <optional>
#include <vector>

#include "Kestrix/Overview/TimelineRules.h"

class QScrollBar;

namespace kestrix::app {

class TimelineChart : public QWidget {
    Q_OBJECT
public:
    explicit TimelineChart(QWidget* parent = nullptr);
    ~TimelineChart() override;

    // Entries oldest first; the failed attempts' dates; the typical spacing in seconds. Starts at
    // the newest bars again and clears the selection.
    void setData(std::vector<Timeline::Entry> entries, const std::vector<Date>& failedAttempts,
                 std::optional<double> medianInterval);
    void setMetric(Timeline::Metric metric);
    void setPermission(FDAStatus permission);
    // The folder that took most of each unusually large bar's bytes, by entry index, where known.
    void setLargestFolders(std::map<std::size_t, QString> folders);

    const std::vector<Timeline::Entry>& entries() const { return entries_; }
    Timeline::Metric metric() const { return metric_; }
    const Timeline::Window& window() const { return window_; }
    const std::vector<double>& failures() const { return failures_; }
    // Bars far larger than the usual (Timeline::unusuallyLarge), marked in the change-size metric.
    const std::vector<Timeline::Outlier>& outliers() const { return outliers_; }
    const Timeline::Outlier* outlier(std::size_t index) const;
    const std::map<std::size_t, QString>& largestFolders() const { return largestFolders_; }
    // The callout's lines for a bar, top to bottom.
    QStringList calloutLines(std::size_t index) const;
    std::optional<std::size_t> selectedIndex() const { return selected_; }
    // Shows the bars from `first` on (kept within the history).
    void scrollTo(std::size_t first);
    // The horizontal centre of a bar position in widget coordinates.
    double xOf(double position) const;
    // The plot area, in widget coordinates.
    QRectF plotRect() const;
    // Selects a bar as the pointer would (screenshots, tests); none clears.
    void select(std::optional<std::size_t> index);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void barClicked(std::size_t index);
    // Shift- or Option-click, Shift+Return, or the bar's menu: straight to its storage map.
    void barMapRequested(std::size_t index);
    void selectedIndexChanged();

protected:
    // The widget's own metric(PaintDeviceMetric) stays visible beside metric() above.
    using QWidget::metric;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // The arrow keys (and Home, End) select a bar, scrolling it into view; Enter opens it as a click does.
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Slot {
        std::size_t index;
        double x;                   // centre
        std::optional<QRectF> bar;  // none: a marker at zero
        bool gap = false;
        bool initial = false;
        bool unusual = false;
    };

    // An annotation where placeLabels put it, and the marker it belongs to.
    struct Annotation {
        QString text;
        QColor color;
        QRectF box;
        std::optional<QPointF> leaderFrom;  // a hairline up from the marker when lifted straight above it
    };

    void invalidate();
    void relayout() const;
    void updateScrollBar();
    std::optional<std::size_t> positionUnder(QPointF point) const;
    double yOf(double value) const;
    int gutterWidth() const;
    void paintCallout(QPainter& painter, std::size_t index) const;

    std::vector<Timeline::Entry> entries_;
    std::vector<Date> attempts_;
    std::vector<double> failures_;
    std::vector<Timeline::Outlier> outliers_;
    std::map<std::size_t, QString> largestFolders_;
    std::optional<double> medianInterval_;
    Timeline::Metric metric_ = Timeline::Metric::interval;
    FDAStatus permission_ = FDAStatus::indeterminate;
    Timeline::Window window_;
    std::vector<Timeline::Tick> ticks_;
    std::optional<std::size_t> selected_;
    QScrollBar* scrollBar_;

    // Derived once per data or metric change: the value grid over the whole history.
    std::vector<double> grid_;
    double top_ = 1;
    // Laid out lazily for the window in view.
    mutable bool dirty_ = true;
    mutable std::vector<Slot> slots_;
    mutable std::vector<Annotation> annotations_;
    mutable int gutter_ = 40;
    mutable QPixmap star_, dotted_, cross_;
};

// Registers the chart's accessibility interface: the chart with one child per bar.
void installTimelineAccessibility();

}  // namespace kestrix::app
