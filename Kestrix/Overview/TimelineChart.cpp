/*
 * Draws the backup timeline as one bar per entry for the chosen metric, through a horizontal
 * window over the entries that scrolls when they do not all fit. setData() and setMetric() compute
 * the derived state (failure positions, outliers, ticks, value grid and top of scale) and then
 * mark the layout dirty. relayout() runs lazily from paintEvent() or gutterWidth() and builds the
 * gutter width, the per-slot bars and the non-overlapping annotations that paintEvent() draws.
 * Mouse, keyboard, wheel and context-menu input go through positionUnder(), select() and
 * scrollTo(), which emit selectedIndexChanged, barClicked and barMapRequested. A factory exposes
 * each entry to assistive technologies as a list item of a chart.
 */
#include "Kestrix/Overview/TimelineChart.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QMenu>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/Theme.h"

namespace kestrix::app {

namespace {

// Vertical bands in pixels, from top to bottom. minimumSizeHint() adds them up: 18 + 190 + 20 =
// 228, plus 14 when the scroll bar shows.
constexpr int kHeader = 18;     // the value axis's name
constexpr int kPlot = 190;      // the plot's height
constexpr int kTicks = 20;      // day labels under the plot
constexpr int kScroll = 14;     // the scroll bar, when the chart scrolls
constexpr int kRightPad = 6;

// Scales the existing alpha rather than replacing it, so a translucent colour becomes more
// translucent: alpha 0.8 times 0.5 gives 0.4.
QColor faded(QColor color, float alpha) {
    color.setAlphaF(color.alphaF() * alpha);
    return color;
}

// A small label's box: its text and a little room either side.
QSizeF annotationSize(const QFontMetricsF& metrics, const QString& text) {
    // Adds 8 pixels of width, 4 on each side, and uses the font's full line height.
    return {metrics.horizontalAdvance(text) + 8, metrics.height()};
}

}  // namespace

TimelineChart::TimelineChart(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("timelineChart"));
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The scroll bar is a child that resizeEvent() lays over the chart's bottom band. It stays
    // hidden until a scrolling window needs it.
    scrollBar_ = new QScrollBar(Qt::Horizontal, this);
    scrollBar_->setObjectName(QStringLiteral("timelineScroll"));
    scrollBar_->hide();
    connect(scrollBar_, &QScrollBar::valueChanged, this, [this](int value) {
        // Skips negative values and values equal to the current first entry, so only a real move
        // invalidates the layout.
        if (value < 0 || static_cast<std::size_t>(value) == window_.first) return;
        window_.first = static_cast<std::size_t>(value);
        invalidate();
    });
    // The name depends on the metric; setMetric() refreshes it.
    setAccessibleName(Timeline::chartAccessibleName(metric_));
    setAccessibleDescription(Timeline::chartAccessibleHint());
}

TimelineChart::~TimelineChart() = default;

void TimelineChart::setData(std::vector<Timeline::Entry> entries, const std::vector<Date>& failedAttempts,
                            std::optional<double> medianInterval) {
    // Everything derived from the entries is rebuilt. The largest-folder names are cleared because
    // their keys are indices into the old entries.
    entries_ = std::move(entries);
    attempts_ = failedAttempts;
    failures_ = Timeline::failurePositions(entries_, attempts_);
    outliers_ = Timeline::unusuallyLarge(entries_);
    largestFolders_.clear();
    medianInterval_ = medianInterval;
    ticks_ = Timeline::axisTicks(entries_);
    // A new data set gets a fresh window and no selection. setMetric() then recomputes the grid
    // and the scale for the current metric from the new entries.
    window_ = Timeline::initialWindow(entries_.size());
    selected_.reset();
    setMetric(metric_);
    updateScrollBar();
    updateGeometry();
    // Emitted every time because the selection was reset, even if nothing had been selected
    // before.
    emit selectedIndexChanged();
}

void TimelineChart::setMetric(Timeline::Metric metric) {
    metric_ = metric;
    double maximum = 0;
    for (const auto& entry : entries_) {
        // Entries without a value for this metric do not count toward the maximum.
        if (auto v = Timeline::value(entry, metric_)) maximum = std::max(maximum, *v);
    }
    // For the interval metric the median, in seconds, is divided by 3600 to match the values and
    // is included so the cadence line stays inside the scale. For example, a median of 7200 raises
    // the maximum to at least 2.
    if (metric_ == Timeline::Metric::interval && medianInterval_) maximum = std::max(maximum, *medianInterval_ / 3600);
    grid_ = Timeline::valueGrid(maximum, metric_);
    // top_ is the value yOf() maps to the plot's full height. With no grid, or a last grid line
    // that is not positive, it is 1, so yOf() does not divide by zero.
    top_ = grid_.empty() || grid_.back() <= 0 ? 1 : grid_.back();
    setAccessibleName(Timeline::chartAccessibleName(metric_));
    invalidate();
}

void TimelineChart::setLargestFolders(std::map<std::size_t, QString> folders) {
    // An unchanged map skips the repaint. A plain repaint is enough because folder names appear
    // only in the callout, not in the layout.
    if (largestFolders_ == folders) return;
    largestFolders_ = std::move(folders);
    update();
}

const Timeline::Outlier* TimelineChart::outlier(std::size_t index) const {
    // Binary search by index; it requires outliers_ to be sorted by ascending index.
    const auto it = std::lower_bound(outliers_.begin(), outliers_.end(), index,
                                     [](const Timeline::Outlier& o, std::size_t i) { return o.index < i; });
    return it != outliers_.end() && it->index == index ? &*it : nullptr;
}

QStringList TimelineChart::calloutLines(std::size_t index) const {
    if (index >= entries_.size()) return {};
    const auto& entry = entries_[index];
    // Lines are the date, the metric's detail, an unusual line for an outlier under the
    // change-size metric, and the hint last. paintCallout() styles them by this order and count.
    QStringList lines{Timeline::dateText(entry.date), Timeline::calloutDetail(entry, metric_)};
    if (metric_ == Timeline::Metric::changeSize) {
        if (const auto* o = outlier(index)) {
            const auto folder = largestFolders_.find(index);
            lines << Timeline::unusualLine(o->timesUsual, folder == largestFolders_.end()
                                                                ? std::nullopt
                                                                : std::optional<QString>(folder->second));
        }
    }
    // The hint depends on the permission, which is why setPermission() repaints.
    lines << Timeline::calloutHint(permission_);
    return lines;
}

void TimelineChart::setPermission(FDAStatus permission) {
    if (permission_ == permission) return;
    permission_ = permission;
    update();
}

void TimelineChart::scrollTo(std::size_t first) {
    // Only a scrolling window moves. first is clamped so the window ends at the last entry: with
    // 50 entries and 30 in view, first is at most 20.
    if (!window_.scrolls) return;
    first = std::min(first, entries_.size() - window_.count);
    // If the value changes, the scroll bar's valueChanged handler also updates window_.first. The
    // assignment below sets it in either case.
    scrollBar_->setValue(static_cast<int>(first));
    window_.first = first;
    invalidate();
}

void TimelineChart::select(std::optional<std::size_t> index) {
    // An index past the end becomes no selection. Selecting the current value again emits nothing.
    if (index && *index >= entries_.size()) index.reset();
    if (selected_ == index) return;
    selected_ = index;
    update();
    emit selectedIndexChanged();
}

// Prefers a width of 600. The height is the minimum because the vertical size policy is fixed.
QSize TimelineChart::sizeHint() const { return {600, minimumSizeHint().height()}; }

QSize TimelineChart::minimumSizeHint() const {
    return {240, kHeader + kPlot + kTicks + (window_.scrolls ? kScroll : 0)};
}

QRectF TimelineChart::plotRect() const {
    const int gutter = gutterWidth();
    // The plot starts after the gutter and leaves kRightPad on the right. It is at least 1 pixel
    // wide, so the slot width stays positive.
    return QRectF(gutter, kHeader, std::max(1, width() - gutter - kRightPad), kPlot);
}

int TimelineChart::gutterWidth() const {
    // The gutter is computed in relayout(), so a dirty layout is rebuilt before the gutter is
    // read. relayout() clears dirty_ first, so its own call to plotRect() does not recurse.
    if (dirty_) relayout();
    return gutter_;
}

double TimelineChart::xOf(double position) const {
    const QRectF plot = plotRect();
    const double slot = plot.width() / static_cast<double>(std::max<std::size_t>(window_.count, 1));
    // Each entry owns an equal slot and sits at the slot's centre. With a 300-pixel plot, 30
    // entries in view and first at 10, entry 12 lands at left + (12 − 10 + 0.5) × 10 = left + 25.
    // Fractional positions place failure crosses between bars.
    return plot.left() + (position - static_cast<double>(window_.first) + 0.5) * slot;
}

double TimelineChart::yOf(double value) const {
    const QRectF plot = plotRect();
    // Values are scaled against top_ and clamped to the plot, so a value above the last grid line
    // is drawn at the top instead of outside the plot.
    return plot.bottom() - std::clamp(value / top_, 0.0, 1.0) * plot.height();
}

void TimelineChart::invalidate() {
    // Marks the layout stale and schedules a paint. The rebuild happens once, when the paint
    // comes, however many changes arrive before it.
    dirty_ = true;
    update();
}

void TimelineChart::updateScrollBar() {
    scrollBar_->setVisible(window_.scrolls);
    if (!window_.scrolls) return;
    // Blocks signals while the range is set, so setValue() does not loop back through the
    // valueChanged handler.
    const QSignalBlocker block(scrollBar_);
    // The range ends at the number of entries minus the window's count, so the last page shows the
    // final entries. A page step of one window sizes the handle.
    scrollBar_->setRange(0, static_cast<int>(entries_.size() - window_.count));
    scrollBar_->setPageStep(static_cast<int>(window_.count));
    scrollBar_->setSingleStep(1);
    scrollBar_->setValue(static_cast<int>(window_.first));
}

// Stays whole: the annotations are placed against the bars, the markers and each other in one pass.
void TimelineChart::relayout() const {
    // Cleared first, because plotRect() calls gutterWidth(), which would otherwise call relayout()
    // again.
    dirty_ = false;
    // The gutter fits the widest value label.
    const QFontMetrics metrics(Theme::font(Theme::TextStyle::caption2));
    int widest = 0;
    for (double v : grid_) widest = std::max(widest, metrics.horizontalAdvance(Timeline::valueAxisLabel(v, metric_)));
    // Adds 10 pixels beyond the widest label. paintEvent() right-aligns the labels into gutter_ −
    // 6, which leaves 6 pixels before the plot.
    gutter_ = widest + 10;

    slots_.clear();
    slots_.reserve(window_.count);
    const QRectF plot = plotRect();
    const double slot = plot.width() / static_cast<double>(std::max<std::size_t>(window_.count, 1));
    // Bars fill 62% of their slot and are kept between 1 and 22 pixels wide. A 10-pixel slot gives
    // 6.2-pixel bars; a 50-pixel slot is capped at 22.
    const double barWidth = std::clamp(slot * 0.62, 1.0, 22.0);
    std::vector<QRectF> obstacles;
    // Only entries inside the window get slots. The size check stops a window that would reach
    // past the end.
    for (std::size_t i = window_.first; i < window_.first + window_.count && i < entries_.size(); ++i) {
        Slot s{i, xOf(static_cast<double>(i)), std::nullopt, false, false};
        const auto& entry = entries_[i];
        if (auto v = Timeline::value(entry, metric_)) {
            // Every bar is recorded as an obstacle for the annotations.
            s.bar = Timeline::barRect(s.x, barWidth, yOf(*v), plot.bottom());
            s.gap = metric_ == Timeline::Metric::interval && entry.isGap;
            s.unusual = metric_ == Timeline::Metric::changeSize && outlier(i) != nullptr;
            obstacles.push_back(*s.bar);
        } else {
            // An entry without a value gets a marker instead: a star for an initial backup, a
            // dotted circle otherwise. The marker's 10 × 11 box above the baseline is an obstacle
            // too.
            s.initial = entry.manifest && entry.manifest->isInitialBackup;
            obstacles.push_back(QRectF(s.x - 5, plot.bottom() - 11, 10, 11));
        }
        slots_.push_back(s);
    }

    // The annotations: the cadence's first (it names the one rule), then the markers'. None may
    // cover a bar, a marker or another annotation.
    const QPalette& pal = palette();
    const QColor secondary = Theme::secondaryText(pal);
    const QFontMetricsF annotationMetrics(Theme::font(Theme::TextStyle::caption2));
    std::vector<Timeline::LabelRequest> requests;
    std::vector<Annotation> wanted;
    std::vector<std::optional<QPointF>> markers;
    if (metric_ == Timeline::Metric::interval && medianInterval_) {
        const QString text = QStringLiteral("typical cadence");
        // The cadence label is anchored at the plot's right end, 2 pixels above the dashed median
        // line, and is requested before any marker label.
        requests.push_back({QPointF(plot.right(), yOf(*medianInterval_ / 3600) - 2), annotationSize(annotationMetrics, text), true});
        wanted.push_back({text, secondary, {}, std::nullopt});
        markers.push_back(std::nullopt);
    }
    for (const Slot& s : slots_) {
        if (s.bar || !s.initial) continue;
        const QString text = QStringLiteral("initial");
        requests.push_back({QPointF(s.x, plot.bottom() - 12), annotationSize(annotationMetrics, text)});
        wanted.push_back({text, secondary, {}, std::nullopt});
        // markers stays index-aligned with requests and wanted, so each placed[i] can be matched
        // back to its marker.
        markers.push_back(QPointF(s.x, plot.bottom() - 11));
    }
    const double last = static_cast<double>(window_.first + window_.count);
    for (double position : failures_) {
        // Slot centres in view run from first to last − 1, so their edges span first − 0.5 to last
        // − 0.5. A failure between those edges is shown.
        if (position < static_cast<double>(window_.first) - 0.5 || position > last - 0.5) continue;
        const double x = xOf(position);
        // All failure markers become obstacles in this first pass, so no label placed below can
        // cover a marker that comes later in the list.
        obstacles.push_back(QRectF(x - 5, plot.bottom() - 11, 10, 11));
    }
    for (double position : failures_) {
        if (position < static_cast<double>(window_.first) - 0.5 || position > last - 0.5) continue;
        const double x = xOf(position);
        const QString text = QStringLiteral("failed");
        requests.push_back({QPointF(x, plot.bottom() - 12), annotationSize(annotationMetrics, text)});
        wanted.push_back({text, Theme::textTint(Theme::critical(), pal), {}, std::nullopt});
        markers.push_back(QPointF(x, plot.bottom() - 11));
    }
    // The bounds run from the widget's top to the plot's bottom, so labels may rise into the
    // header band. A request that cannot be placed yields an empty result, and its label is
    // dropped.
    const auto placed = Timeline::placeLabels(requests, obstacles, QRectF(plot.left(), 0, plot.width(), plot.bottom()));
    annotations_.clear();
    for (std::size_t i = 0; i < placed.size(); ++i) {
        if (!placed[i]) continue;
        Annotation a = wanted[i];
        a.box = *placed[i];
        // Lifted straight up between two bars: a hairline keeps it tied to its marker.
        if (markers[i] && std::abs(a.box.center().x() - markers[i]->x()) < 0.5 && a.box.bottom() < markers[i]->y() - 3) {
            a.leaderFrom = markers[i];
        }
        annotations_.push_back(a);
    }

    const qreal dpr = devicePixelRatioF();
    // Marker pixmaps are rendered here for the current pixel ratio and palette, which is why a
    // palette change invalidates the layout.
    star_ = Icons::pixmap(QStringLiteral("star.fill"), 9, Theme::accentSoft(), dpr);
    dotted_ = Icons::pixmap(QStringLiteral("circle.dotted"), 8, Theme::secondaryText(palette()), dpr);
    cross_ = Icons::pixmap(QStringLiteral("xmark"), 9, Theme::critical(), dpr);
}

void TimelineChart::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The scroll bar takes the bottom 12 pixels of the 14-pixel band and leaves 2 above it.
    scrollBar_->setGeometry(0, height() - kScroll + 2, width(), kScroll - 2);
    invalidate();
}

void TimelineChart::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A palette change alters the annotation colours and marker pixmaps computed in relayout().
    if (event->type() == QEvent::PaletteChange) invalidate();
}

// Stays whole: one paint pass in painting order (grid, ticks, bars, cadence, failures, annotations),
// its layers sharing the painter and the geometry relayout() left.
void TimelineChart::paintEvent(QPaintEvent*) {
    // Painting draws only what relayout() computed, so a stale layout is rebuilt first.
    if (dirty_) relayout();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    // The card's fill is kept as the painter's background so the annotation backings later in this
    // pass can use it.
    painter.setBackground(Theme::cardFill(pal).toRgb());
    const QRectF plot = plotRect();
    const QColor secondary = Theme::secondaryText(pal);
    const QColor tertiary = Theme::tertiaryText(pal);

    // The value axis's name and its grid.
    painter.setFont(Theme::font(Theme::TextStyle::caption2));
    painter.setPen(tertiary);
    painter.drawText(QRectF(0, 0, width(), kHeader - 4), Qt::AlignLeft | Qt::AlignVCenter,
                     Timeline::axisName(metric_));
    const QColor gridColor = faded(Theme::separator(pal), 0.45f);
    for (double v : grid_) {
        const double y = yOf(v);
        painter.setPen(QPen(gridColor, 1));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(secondary);
        painter.drawText(QRectF(0, y - 8, gutter_ - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                         Timeline::valueAxisLabel(v, metric_));
    }

    // Day ticks in view.
    const std::size_t last = window_.first + window_.count;
    painter.setPen(secondary);
    QRectF previousLabel;
    for (const auto& tick : ticks_) {
        // Ticks outside the window are skipped.
        if (tick.position < window_.first || tick.position >= last) continue;
        const double x = xOf(static_cast<double>(tick.position));
        painter.setPen(QPen(gridColor, 1));
        painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + 4));
        const double labelWidth = painter.fontMetrics().horizontalAdvance(tick.label) + 6;
        QRectF box(x - labelWidth / 2, plot.bottom() + 4, labelWidth, kTicks - 4);
        // Labels are kept within the widget's width. A label that would overlap the last one drawn
        // is skipped, so crowded day labels thin out from left to right.
        box.moveLeft(std::clamp(box.left(), 0.0, width() - labelWidth));
        if (!previousLabel.isNull() && box.left() < previousLabel.right()) continue;  // no overlap
        painter.setPen(secondary);
        painter.drawText(box, Qt::AlignCenter, tick.label);
        previousLabel = box;
    }

    // Bars and markers.
    const bool anySelected = selected_.has_value();
    const QFont annotationFont = Theme::font(Theme::TextStyle::caption2);
    painter.setFont(annotationFont);
    for (const Slot& s : slots_) {
        // When something is selected, every other slot is dimmed to 40%. With no selection, all
        // slots are at full opacity.
        const float opacity = !anySelected || *selected_ == s.index ? 1.0f : 0.4f;
        painter.setOpacity(opacity);
        if (s.bar) {
            QPainterPath path;
            path.addRoundedRect(*s.bar, 2, 2);
            // Interval gaps and unusually large changes share the warning colour.
            painter.fillPath(path, s.gap || s.unusual ? Theme::warning() : Theme::accent());
        } else if (s.initial) {
            painter.drawPixmap(QPointF(s.x - 4.5, plot.bottom() - 10.5), star_);
        } else {
            painter.drawPixmap(QPointF(s.x - 4, plot.bottom() - 9), dotted_);
        }
    }
    // Opacity is restored, so the cadence line, crosses, annotations and callout drawn after this
    // are not dimmed.
    painter.setOpacity(1);

    // The typical cadence.
    if (metric_ == Timeline::Metric::interval && medianInterval_) {
        // The same division by 3600 as in setMetric() and relayout().
        const double y = yOf(*medianInterval_ / 3600);
        QPen pen(faded(secondary, 0.5f), 1);
        pen.setDashPattern({4, 4});
        painter.setPen(pen);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }

    // Failed attempts between the bars.
    for (double position : failures_) {
        // The same window test as in relayout(), so crosses appear exactly where their obstacles
        // were reserved.
        if (position < static_cast<double>(window_.first) - 0.5 || position > static_cast<double>(last) - 0.5) continue;
        painter.drawPixmap(QPointF(xOf(position) - 4.5, plot.bottom() - 10), cross_);
    }

    // Annotations where relayout() placed them, clear of bars, markers and each other.
    for (const Annotation& a : annotations_) {
        if (a.leaderFrom) {
            painter.setPen(QPen(faded(a.color, 0.5f), 1));
            painter.drawLine(*a.leaderFrom, QPointF(a.leaderFrom->x(), a.box.bottom()));
        }
        // A soft backing of the card's colour keeps grid lines out of the text.
        painter.setPen(Qt::NoPen);
        // The backing uses 85% of the background's alpha and is drawn beneath the text.
        painter.setBrush(faded(painter.background().color(), 0.85f));
        painter.drawRoundedRect(a.box, 3, 3);
        painter.setPen(a.color);
        painter.drawText(a.box, Qt::AlignCenter, a.text);
    }

    if (hasFocus()) {
        // The keyboard is here: a ring around the plot, like the one around a focused control.
        QColor ring = Theme::accent();
        ring.setAlphaF(0.7f);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        // The ring extends the plot 4 pixels to each side and reaches up into the header so it
        // encloses the axis name.
        painter.drawRoundedRect(plot.adjusted(-4, -kHeader + 2, 4, 2), 6, 6);
    }

    // Drawn last so it covers everything else, and only when the selected entry is in view.
    if (selected_ && *selected_ >= window_.first && *selected_ < last) paintCallout(painter, *selected_);
}

void TimelineChart::paintCallout(QPainter& painter, std::size_t index) const {
    const QStringList lines = calloutLines(index);
    const QPalette& pal = palette();
    // The date, the value, what is unusual about it (when it is), and the hint.
    struct Line {
        QString text;
        QFont font;
        QColor color;
        double height;
    };
    std::vector<Line> styled;
    // Four lines means calloutLines() added the unusual line, and that line is then at index 2.
    const bool unusual = lines.size() == 4;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const bool last = i + 1 == lines.size();
        Line line{lines[i], Theme::font(Theme::TextStyle::caption), Theme::secondaryText(pal), 0};
        // The first line is the date in medium weight. The last line is the hint, smaller and
        // tertiary. The other lines keep the secondary caption style.
        if (i == 0) {
            line.font = Theme::font(Theme::TextStyle::caption, QFont::Medium);
            line.color = Theme::primaryText(pal);
        } else if (last) {
            line.font = Theme::font(Theme::TextStyle::caption2);
            line.color = Theme::tertiaryText(pal);
        } else if (unusual && i == 2) {
            line.font = Theme::font(Theme::TextStyle::caption, QFont::Medium);
            line.color = Theme::textTint(Theme::warning(), pal);
        }
        styled.push_back(line);
    }
    // Never wider than the chart: a long folder name gives way in its middle.
    const double room = std::max(60.0, width() - 20.0);
    double w = 0, h = 0;
    for (Line& line : styled) {
        const QFontMetricsF m(line.font);
        line.text = m.elidedText(line.text, Qt::ElideMiddle, room);
        w = std::max(w, m.horizontalAdvance(line.text));
        line.height = m.height();
        h += line.height;
    }
    // Adds 10 pixels of padding on each side and 7 above and below the text.
    w += 20;
    h += 14;
    const QRectF plot = plotRect();
    const double centre = Timeline::calloutCenter(xOf(static_cast<double>(index)), width());
    QRectF box(centre - w / 2, plot.top() + 2, w, h);
    // Clamped to the widget. A box wider than the chart starts at 0.
    box.moveLeft(std::clamp(box.left(), 0.0, std::max(0.0, width() - w)));

    QColor fill = pal.color(QPalette::Base);
    // Nearly opaque, so the bars behind the callout barely show through.
    fill.setAlphaF(0.96f);
    painter.setPen(QPen(faded(Theme::separator(pal), 0.8f), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 7, 7);
    double y = box.top() + 7;
    for (const Line& line : styled) {
        painter.setFont(line.font);
        painter.setPen(line.color);
        painter.drawText(QRectF(box.left() + 10, y, w - 20, line.height), Qt::AlignLeft | Qt::AlignVCenter, line.text);
        y += line.height;
    }
}

std::optional<std::size_t> TimelineChart::positionUnder(QPointF point) const {
    const QRectF plot = plotRect();
    // Accepts points from the header band down through the tick labels, so hovering over a day
    // label still selects its entry.
    if (entries_.empty() || point.y() < plot.top() - kHeader || point.y() > plot.bottom() + kTicks) return std::nullopt;
    if (point.x() < plot.left() || point.x() > plot.right()) return std::nullopt;
    const double slot = plot.width() / static_cast<double>(std::max<std::size_t>(window_.count, 1));
    // Inverts xOf(): a point 25 pixels into the plot, with 10-pixel slots and first at 10, gives
    // 10 + 2.5 − 0.5 = 12, which positionAt() turns into an index.
    const double value = static_cast<double>(window_.first) + (point.x() - plot.left()) / slot - 0.5;
    return Timeline::positionAt(value, entries_.size());
}

void TimelineChart::mouseMoveEvent(QMouseEvent* event) {
    // Hovering selects the entry under the pointer and clears the selection where there is none.
    select(positionUnder(event->position()));
    QWidget::mouseMoveEvent(event);
}

void TimelineChart::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (auto index = positionUnder(event->position())) {
            // Shift or Alt asks for the storage map, and a plain click asks for file changes. A
            // press on an entry is consumed.
            if (event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier)) emit barMapRequested(*index);
            else emit barClicked(*index);
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

void TimelineChart::contextMenuEvent(QContextMenuEvent* event) {
    // From the keyboard (the menu key) the menu is for the selected bar.
    const auto index = event->reason() == QContextMenuEvent::Mouse ? positionUnder(event->pos()) : selected_;
    if (!index) {
        QWidget::contextMenuEvent(event);
        return;
    }
    // Selecting first makes the callout show the entry the menu is about.
    select(index);
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("barMenu"));
    connect(menu.addAction(QStringLiteral("Show File Changes")), &QAction::triggered, this,
            [this, i = *index] { emit barClicked(i); });
    connect(menu.addAction(QStringLiteral("Show Storage Map")), &QAction::triggered, this,
            [this, i = *index] { emit barMapRequested(i); });
    menu.exec(event->globalPos());
}

void TimelineChart::leaveEvent(QEvent* event) {
    // Leaving the chart clears the hover selection and its callout.
    select(std::nullopt);
    QWidget::leaveEvent(event);
}

void TimelineChart::keyPressEvent(QKeyEvent* event) {
    if (entries_.empty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    const std::size_t last = entries_.size() - 1;
    // With nothing selected the first key picks the newest bar in view.
    const std::size_t current = selected_.value_or(window_.first + std::max<std::size_t>(window_.count, 1) - 1);
    std::optional<std::size_t> next;
    switch (event->key()) {
        // Without a selection, Left and Right both start at that newest entry in view, clamped to
        // the last entry. With a selection they step by one and stop at the ends.
        case Qt::Key_Left: next = selected_ && current > 0 ? current - 1 : std::min(current, last); break;
        case Qt::Key_Right: next = selected_ ? std::min(current + 1, last) : std::min(current, last); break;
        case Qt::Key_Home: next = 0; break;
        case Qt::Key_End: next = last; break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Shift+Return asks for the storage map and plain Return for file changes. The key is
            // consumed even without a selection.
            if (selected_ && event->modifiers() & Qt::ShiftModifier) emit barMapRequested(*selected_);
            else if (selected_) emit barClicked(*selected_);
            event->accept();
            return;
        default: QWidget::keyPressEvent(event); return;
    }
    // Keeps the new selection in view by scrolling back so it becomes first, or forward so it
    // becomes the last visible entry. For example, with count 30 and next 45, first becomes 16.
    if (window_.scrolls) {
        if (*next < window_.first) scrollTo(*next);
        else if (*next >= window_.first + window_.count) scrollTo(*next + 1 - window_.count);
    }
    select(next);
    event->accept();
}

void TimelineChart::focusInEvent(QFocusEvent* event) {
    update();
    QWidget::focusInEvent(event);
}

void TimelineChart::focusOutEvent(QFocusEvent* event) {
    // A sheet opened from a bar takes the focus; the selection stays until the pointer moves.
    update();
    QWidget::focusOutEvent(event);
}

void TimelineChart::wheelEvent(QWheelEvent* event) {
    // Sideways scrolling moves the window; anything else scrolls the page.
    const int dx = event->angleDelta().x();
    // An ignored event goes on to the parent widgets.
    if (!window_.scrolls || dx == 0) {
        event->ignore();
        return;
    }
    // Moves one bar per 40 units of angle delta, at least one: a standard notch of 120 units moves
    // 3 bars. A positive delta moves toward earlier entries.
    const int bars = std::max(1, std::abs(dx) / 40);
    const auto first = static_cast<long long>(window_.first) + (dx > 0 ? -bars : bars);
    // A negative result is clamped to 0 here; scrollTo() clamps the upper end.
    scrollTo(static_cast<std::size_t>(std::max(0LL, first)));
    event->accept();
}

// ---- assistive technologies ----------------------------------------------------------------

namespace {

class BarAccessible : public QAccessibleInterface {
public:
    BarAccessible(TimelineChart* chart, std::size_t index) : chart_(chart), index_(index) {}
    // Valid while the chart exists (the QPointer becomes null when the chart is destroyed) and
    // while the index is within its entries.
    bool isValid() const override { return chart_ && index_ < chart_->entries().size(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return chart_ ? chart_->windowHandle() : nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    // Each bar's parent is the chart's accessible interface, which the installed factory provides.
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(chart_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        const auto& entry = chart_->entries()[index_];
        if (t == QAccessible::Name) return Timeline::accessibleName(entry);
        if (t == QAccessible::Value || t == QAccessible::Description) {
            QString value = Timeline::accessibleValue(entry, chart_->metric());
            // Matches the chart's colouring: outliers are named only under the change-size metric.
            if (chart_->metric() == Timeline::Metric::changeSize && chart_->outlier(index_)) {
                value += QStringLiteral(", unusually large");
            }
            return value;
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const QRectF plot = chart_->plotRect();
        const double slot = plot.width() / static_cast<double>(std::max<std::size_t>(chart_->window().count, 1));
        // The bar's whole slot over the plot's full height, mapped to global coordinates.
        const QRect local(static_cast<int>(chart_->xOf(static_cast<double>(index_)) - slot / 2),
                          static_cast<int>(plot.top()), static_cast<int>(slot), static_cast<int>(plot.height()));
        return QRect(chart_->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        // An assistive technology may still hold a bar whose chart has gone.
        if (!isValid()) {
            s.invisible = true;
            s.offscreen = true;
            return s;
        }
        const auto& w = chart_->window();
        // Bars outside the scrolled window report themselves as invisible and offscreen.
        s.invisible = index_ < w.first || index_ >= w.first + w.count;
        s.offscreen = s.invisible;
        return s;
    }

private:
    QPointer<TimelineChart> chart_;
    std::size_t index_;
};

class ChartAccessible : public QAccessibleWidget {
public:
    explicit ChartAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Chart) {}
    ~ChartAccessible() override {
        // Unregisters every bar interface this chart created.
        for (QAccessible::Id id : bars_) QAccessible::deleteAccessibleInterface(id);
    }
    TimelineChart* chart() const { return static_cast<TimelineChart*>(widget()); }
    int childCount() const override { return static_cast<int>(chart()->entries().size()); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        const auto i = static_cast<std::size_t>(index);
        // Bar interfaces are created lazily up to the requested index and then reused. Each keeps
        // its index, so a bar's id stays the same across calls.
        while (bars_.size() <= i) {
            bars_.push_back(QAccessible::registerAccessibleInterface(new BarAccessible(chart(), bars_.size())));
        }
        return QAccessible::accessibleInterface(bars_[i]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (std::size_t i = 0; i < bars_.size(); ++i) {
            if (QAccessible::accessibleInterface(bars_[i]) == child) return static_cast<int>(i);
        }
        return -1;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return chart()->accessibleName();
        if (t == QAccessible::Description || t == QAccessible::Help) return chart()->accessibleDescription();
        return QAccessibleWidget::text(t);
    }

private:
    // mutable because child() is const but grows this cache.
    mutable std::vector<QAccessible::Id> bars_;
};

QAccessibleInterface* chartFactory(const QString& className, QObject* object) {
    // Answers only for the chart's class name. Any other object gets null, which leaves it to
    // other factories and the defaults.
    if (className == QLatin1String("kestrix::app::TimelineChart") && object && object->isWidgetType()) {
        return new ChartAccessible(static_cast<QWidget*>(object));
    }
    return nullptr;
}

}  // namespace

// Registers chartFactory with Qt so that TimelineChart widgets are exposed through ChartAccessible
// and its bar children.
void installTimelineAccessibility() { QAccessible::installFactory(chartFactory); }

}  // namespace kestrix::app
