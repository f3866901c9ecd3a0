#include "Kestrix/Components/Widgets.h"

#include <QLayout>
#include <QLayoutItem>
#include <QPainter>

#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/Theme.h"

namespace kestrix::app {

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) delete widget;
        if (QLayout* inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

QPushButton* prominentButton(const QString& text, const QString& symbol, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFont(Theme::font(Theme::TextStyle::body, QFont::Medium));
    if (!symbol.isEmpty()) button->setIcon(Icons::icon(symbol, Qt::white));
    button->setIconSize(QSize(14, 14));
    button->setCursor(Qt::PointingHandCursor);
    const QColor accent = Theme::accent();
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 7px;"
                                         " padding: 6px 14px; }"
                                         "QPushButton:hover { background: %2; }"
                                         "QPushButton:pressed { background: %3; }"
                                         "QPushButton:disabled { background: %4; color: rgba(255,255,255,0.75); }")
                              .arg(accent.name(), accent.lighter(112).name(), accent.darker(115).name(),
                                   QColor(150, 150, 158).name()));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    QColor color = Theme::separator(p);
    color.setAlphaF(0.6f);
    p.setColor(QPalette::Window, color);
    line->setPalette(p);
    return line;
}

Dot::Dot(int diameter, QColor color, QWidget* parent) : QWidget(parent), diameter_(diameter), color_(color) {
    setFixedSize(diameter, diameter);
}

void Dot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(QRectF(0, 0, diameter_, diameter_));
}

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(16, 16);
    timer_.setInterval(50);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void Spinner::setAnimated(bool animated) {
    animated_ = animated;
    if (!animated) timer_.stop();
    else if (isVisible()) timer_.start();
}

void Spinner::showEvent(QShowEvent*) {
    if (animated_) timer_.start();
}

void Spinner::hideEvent(QHideEvent*) { timer_.stop(); }

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor track = Theme::primaryText(palette());
    track.setAlphaF(0.15f);
    const QRectF circle(2, 2, 12, 12);
    painter.setPen(QPen(track, 2));
    painter.drawEllipse(circle);
    painter.setPen(QPen(Theme::secondaryText(palette()), 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(circle, (90 - angle_) * 16, -100 * 16);
}

}  // namespace kestrix::app
