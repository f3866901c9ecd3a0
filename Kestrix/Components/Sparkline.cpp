/*
 * Keeps the data points, maps them into the widget's inset rectangle with place, and paints the
 * faint area, the line and a dot on the last point.
 */
#include "Kestrix/Components/Sparkline.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "Kestrix/Components/Theme.h"

namespace kestrix::app {

Sparkline::Sparkline(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Sparkline::setPoints(std::vector<QPointF> points) {
    // Equal points skip the repaint.
    if (points == points_) return;
    points_ = std::move(points);
    update();
}

std::vector<QPointF> Sparkline::place(const std::vector<QPointF>& points, const QRectF& area) {
    if (points.empty()) return {};
    const auto [minX, maxX] = std::minmax_element(points.begin(), points.end(),
                                                  [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); });
    const auto [minY, maxY] = std::minmax_element(points.begin(), points.end(),
                                                  [](const QPointF& a, const QPointF& b) { return a.y() < b.y(); });
    // Each axis scales from its own minimum and maximum; a zero span would divide by zero, so that
    // axis sits at 0.5, the middle.
    const double spanX = maxX->x() - minX->x(), spanY = maxY->y() - minY->y();
    std::vector<QPointF> out;
    out.reserve(points.size());
    for (const QPointF& p : points) {
        const double fx = spanX > 0 ? (p.x() - minX->x()) / spanX : 0.5;
        const double fy = spanY > 0 ? (p.y() - minY->y()) / spanY : 0.5;
        // Screen y grows downwards, so y is measured up from the bottom: in a 34 px widget the
        // area runs from 3 to 31, the lowest value lands at 31 and the highest at 3.
        out.emplace_back(area.left() + fx * area.width(), area.bottom() - fy * area.height());
    }
    return out;
}

void Sparkline::paintEvent(QPaintEvent*) {
    if (points_.size() < 2) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 3 px inset leaves room for the 1.5 px line and the 2.5 px end dot at the edges.
    const QRectF area = QRectF(rect()).adjusted(3, 3, -3, -3);
    const auto placed = place(points_, area);

    QPainterPath line(placed.front());
    for (std::size_t i = 1; i < placed.size(); ++i) line.lineTo(placed[i]);
    QPainterPath fill = line;
    // The area closes down to the bottom edge below the last and first points, not to a zero
    // baseline.
    fill.lineTo(placed.back().x(), area.bottom());
    fill.lineTo(placed.front().x(), area.bottom());
    fill.closeSubpath();
    QColor faint = Theme::accent();
    faint.setAlphaF(0.15f);
    painter.fillPath(fill, faint);
    painter.setPen(QPen(Theme::accent(), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(line);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::accent());
    painter.drawEllipse(placed.back(), 2.5, 2.5);
}

}  // namespace kestrix::app
