/*
 * Draws the capacity ring and animates it. setValues stores the figures and, when the fraction
 * changes, either runs a 600 ms overshooting animation from the arc as drawn towards the clamped
 * target or jumps straight there. It then announces the new value to assistive technologies and
 * repaints. paintEvent takes the arc's length from shown_ but its colour and text from fraction_,
 * so the colour and percentage change at once while the arc catches up. A factory, installed once,
 * gives the widget an indicator interface whose value comes from accessibleValue.
 */
#include "Kestrix/Components/CapacityRing.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QConicalGradient>
#include <QEasingCurve>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "Kestrix/Components/Theme.h"

namespace kestrix::app {

namespace {
// The widget's side and the stroke width in pixels; the constructor and sizeHint repeat 116, so
// the three change together.
constexpr double kSide = 116;
constexpr double kStroke = 12;
}  // namespace

CapacityRing::CapacityRing(QWidget* parent) : QWidget(parent) {
    setFixedSize(116, 116);
    setAccessibleName(QStringLiteral("Destination capacity"));
    animation_.setDuration(600);
    // OutBack overshoots its end value before settling, so shown_ briefly passes the target and
    // can exceed 1 near a full ring; paintEvent clamps it.
    animation_.setEasingCurve(QEasingCurve::OutBack);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        shown_ = v.toDouble();
        update();
    });
}

// A fraction of 0 still gets a 0.005 sliver (1.8 degrees), so a known empty destination shows a
// dot while an unknown one shows none; 1.3 is drawn as 1.
double CapacityRing::arcSpan(double fraction) { return std::max(std::min(fraction, 1.0), 0.005); }

QString CapacityRing::percentText() const {
    if (!fraction_) return QStringLiteral("\u2014");
    // Rounds to the nearest percent: 0.856 shows "86%", while accessibleValue truncates the same
    // fraction to "85 percent used".
    return QStringLiteral("%1%").arg(static_cast<long long>(std::round(*fraction_ * 100)));
}

QString CapacityRing::accessibleValue() const {
    if (!fraction_) return QStringLiteral("Unknown");
    return QStringLiteral("%1 percent used").arg(static_cast<long long>(std::trunc(*fraction_ * 100)));
}

void CapacityRing::setValues(std::optional<double> fraction, std::optional<std::int64_t> used,
                             std::optional<std::int64_t> total) {
    used_ = used;
    total_ = total;
    // Used and total are stored even when the fraction is unchanged; only a new fraction restarts
    // the animation and announces a value.
    if (fraction == fraction_) return;
    fraction_ = fraction;
    const double target = fraction ? arcSpan(*fraction) : 0;
    // Stopping first lets a new value interrupt a running animation, which restarts from wherever
    // the arc has got to.
    animation_.stop();
    // A hidden or non-animated ring jumps straight to the target, so it is already right when it
    // is first shown.
    if (animated_ && isVisible()) {
        animation_.setStartValue(shown_);
        animation_.setEndValue(target);
        animation_.start();
    } else {
        shown_ = target;
    }
    QAccessibleValueChangeEvent event(this, accessibleValue());
    QAccessible::updateAccessibility(&event);
    update();
}

void CapacityRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The ellipse is inset by half the stroke so the 12 px pen stays inside the widget: a 104 px
    // square from (6, 6).
    const QRectF ring(kStroke / 2, kStroke / 2, kSide - kStroke, kSide - kStroke);

    QColor track = Theme::primaryText(palette());
    track.setAlphaF(0.1f);
    painter.setPen(QPen(track, kStroke));
    painter.drawEllipse(ring);

    if (fraction_) {
        const QColor full = Theme::capacityColor(*fraction_);
        QColor faint = full;
        faint.setAlphaF(0.55f);
        // Qt's angles run counter-clockwise from three o'clock; the arc starts at twelve and runs
        // clockwise, and the gradient follows it round from the start.
        QConicalGradient gradient(ring.center(), 90);
        gradient.setColorAt(0, full);
        gradient.setColorAt(1, faint);
        QPen pen(QBrush(gradient), kStroke, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        // QPainter arcs are in sixteenths of a degree and negative spans run clockwise: a shown_
        // of 0.25 gives -1440, a quarter turn from twelve to three.
        const int span = static_cast<int>(std::lround(-std::min(shown_, 1.0) * 360 * 16));
        // At or past a full turn, the overshoot included, the whole ellipse is stroked instead of
        // an arc.
        if (shown_ >= 1.0) painter.drawEllipse(ring);
        else painter.drawArc(ring, 90 * 16, span);
    }

    QFont big = Theme::font(Theme::TextStyle::body, QFont::DemiBold);
    big.setPixelSize(24);
    QFont small = Theme::font(Theme::TextStyle::caption2);
    const QFontMetrics bm(big), sm(small);
    const int block = bm.height() + sm.height();
    // The percentage and the caption are centred as one block, their combined height split evenly
    // above and below within the 116 px side.
    const int top = static_cast<int>((kSide - block) / 2);
    painter.setFont(big);
    painter.setPen(Theme::primaryText(palette()));
    painter.drawText(QRect(0, top, static_cast<int>(kSide), bm.height()), Qt::AlignCenter, percentText());
    painter.setFont(small);
    painter.setPen(Theme::secondaryText(palette()));
    painter.drawText(QRect(0, top + bm.height(), static_cast<int>(kSide), sm.height()), Qt::AlignCenter,
                     QStringLiteral("used"));
}

namespace {

// The ring is one element whose value is the spoken capacity.
class RingAccessible : public QAccessibleWidget {
public:
    explicit RingAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Indicator) {}
    QString text(QAccessible::Text t) const override {
        auto* ring = static_cast<CapacityRing*>(widget());
        if (t == QAccessible::Value) return ring->accessibleValue();
        if (t == QAccessible::Name) return ring->accessibleName();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* ringFactory(const QString& className, QObject* object) {
    // The class name Qt passes includes the namespace; any other object gets null, so Qt falls
    // back to its own interface for it.
    if (className == QLatin1String("kestrix::app::CapacityRing") && object && object->isWidgetType()) {
        return new RingAccessible(static_cast<QWidget*>(object));
    }
    return nullptr;
}

}  // namespace

void installCapacityRingAccessibility() { QAccessible::installFactory(ringFactory); }

}  // namespace kestrix::app
