// A small line chart without axes: points placed by their own x and y, scaled to fill the widget,
// drawn as a line over a faint area in the accent colour, the last point marked. With fewer than
// two points it draws nothing.
#pragma once

#include <QPointF>
#include <QWidget>

#include <vector>

namespace kestrix::app {

class Sparkline : public QWidget {
    Q_OBJECT
public:
    explicit Sparkline(QWidget* parent = nullptr);

    void setPoints(std::vector<QPointF> points);
    const std::vector<QPointF>& points() const { return points_; }

    // The points mapped into `area`: x and y each scaled over their range (a flat series along
    // the middle), y growing upwards.
    static std::vector<QPointF> place(const std::vector<QPointF>& points, const QRectF& area);

    QSize sizeHint() const override { return {180, 34}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QPointF> points_;
};

}  // namespace kestrix::app
