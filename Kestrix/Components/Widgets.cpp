/*
 * Builds the shared pieces of the screens: factory functions that hand back new layouts or
 * widgets, mostly without a parent, with out-parameters for the parts a caller fills in later, and
 * controls that paint themselves. ProminentButton, ProgressLine, Dot and Spinner draw everything
 * in paintEvent, taking colours from Theme and the widget's palette. Spinner turns by a timer that
 * runs only while it is shown and animated. clearLayout undoes what the factories build, emptying
 * a layout while leaving deletion to the event loop.
 */
#include "Kestrix/Components/Widgets.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLayoutItem>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/Text.h"
#include "Kestrix/Components/Theme.h"

namespace kestrix::app {

// The subtitle starts empty for the caller to fill; the title column takes stretch 1 so any spare
// width sits before Done at the trailing edge.
QLayout* sheetHeader(const QString& title, QLabel*& subtitle, QPushButton*& done) {
    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 16, 20, 14);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->addWidget(Text::label(title, Theme::TextStyle::title3, Text::Tone::primary, QFont::DemiBold));
    subtitle = Text::label({}, Theme::TextStyle::callout, Text::Tone::secondary);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    done = new QPushButton(QStringLiteral("Done"));
    done->setObjectName(QStringLiteral("done"));
    // In a QDialog the default button is the one Enter presses.
    done->setDefault(true);
    header->addWidget(done, 0, Qt::AlignTop);
    return header;
}

QWidget* messageColumn(QLabel*& icon, QLabel*& text, int width) {
    auto* pane = new QWidget;
    auto* column = new QVBoxLayout(pane);
    column->setSpacing(10);
    // The stretches above and below centre the icon and message vertically.
    column->addStretch(1);
    icon = new QLabel;
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    text = Text::label({}, Theme::TextStyle::callout, Text::Tone::secondary);
    text->setObjectName(QStringLiteral("message"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setMaximumWidth(width);
    // Not aligned in the column: an aligned label keeps its narrow size hint and is never asked
    // its height at the width it wraps to, so a long message was cut. In a row of its own it takes
    // the room up to its width and its height follows.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // Stretch 100 against 1 on each side gives the label nearly all spare width until it reaches
    // its maximum; past that the sides share the rest, so in a 1000 px row a 360 px label is
    // centred with 320 px on each side.
    row->addWidget(text, 100);
    row->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);
    return pane;
}

void clearLayout(QLayout* layout) {
    // takeAt(0) until null empties the layout front to back; delete item frees the layout item
    // itself (a nested layout, once emptied by the recursion, or a widget's wrapper), never the
    // widget, which goes through deleteLater.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // A render often runs inside a signal of one of the widgets it replaces (a switch's
            // toggled(), a button's clicked()), and Qt goes on using that widget after the signal
            // returns (QAbstractButton::setChecked reports the new state to assistive technologies).
            // So the widget leaves the window at once and is deleted once control is back in the
            // event loop.
            widget->hide();
            // Detached from its parent, the widget no longer sits among that parent's children
            // while it waits for deletion.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        if (QLayout* inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

ProminentButton::ProminentButton(const QString& text, const QString& symbol, QWidget* parent)
    : QPushButton(text, parent), symbol_(symbol) {
    setFont(Theme::font(Theme::TextStyle::body, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    // Fixed in both directions, so layouts give the button exactly its sizeHint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ProminentButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // 14 px icon plus a 6 px gap before the text, or nothing without a symbol.
    const int icon = symbol_.isEmpty() ? 0 : 14 + 6;
    // The text as shown: "&&" is one ampersand.
    return {metrics.size(Qt::TextShowMnemonic, text()).width() + icon + 2 * sidePadding_,
            std::max(metrics.height(), 14) + 12};
}

void ProminentButton::setSidePadding(int value) {
    sidePadding_ = value;
    // updateGeometry makes layouts ask for the new sizeHint.
    updateGeometry();
}

void ProminentButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QPushButton::enterEvent(event);
}

void ProminentButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QPushButton::leaveEvent(event);
}

void ProminentButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Theme::accent();
    // Disabled wins over pressed, and pressed over hovered.
    if (!isEnabled()) fill = QColor(150, 150, 158);
    else if (isDown()) fill = fill.darker(115);
    else if (hovered_) fill = fill.lighter(112);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 7, 7);
    if (hasFocus()) {
        // The focus ring inside the fill, where the accent outline of other controls would not show.
        painter.setPen(QPen(QColor(255, 255, 255, 220), 1.5));
        painter.setBrush(Qt::NoBrush);
        // Inset 2.5 px keeps the 1.5 px pen inside the fill, and radius 5 follows the outer 7 px
        // curve.
        painter.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), 5, 5);
    }

    const QColor ink = isEnabled() ? QColor(Qt::white) : QColor(255, 255, 255, 200);
    const QFontMetrics metrics(font());
    const int iconWidth = symbol_.isEmpty() ? 0 : 14 + 6;
    // Read "&" markers as QPushButton does ("&&" is a literal ampersand), so texts behave as on any button.
    int x = (width() - metrics.size(Qt::TextShowMnemonic, text()).width() - iconWidth) / 2;
    if (!symbol_.isEmpty()) {
        // Drawn for this screen's device pixel ratio so the icon stays sharp on dense displays.
        painter.drawPixmap(x, (height() - 14) / 2, Icons::pixmap(symbol_, 14, ink, devicePixelRatioF()));
        x += iconWidth;
    }
    painter.setFont(font());
    painter.setPen(ink);
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, text());
}

QPushButton* prominentButton(const QString& text, const QString& symbol, QWidget* parent) {
    return new ProminentButton(text, symbol, parent);
}

ProgressLine::ProgressLine(QWidget* parent) : QWidget(parent) {
    // A 6 px height with 3 px corners makes the track's ends half circles.
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ProgressLine::setValue(double value) {
    value = std::clamp(value, 0.0, 1.0);
    // Compared after clamping, so 1.5 after 1.0 causes no repaint.
    if (value == value_) return;
    value_ = value;
    update();
}

void ProgressLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor track = Theme::primaryText(palette());
    track.setAlphaF(0.12f);
    painter.setBrush(track);
    painter.drawRoundedRect(QRectF(rect()), 3, 3);
    if (value_ > 0) {
        painter.setBrush(Theme::accent());
        // At least 6 px wide, so a small nonzero value shows as a round dot: 1 % of 200 px would
        // be 2 px and draws as 6.
        painter.drawRoundedRect(QRectF(0, 0, std::max(6.0, width() * value_), height()), 3, 3);
    }
}

QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    // The line is drawn by filling its Window role, taken from the palette it has when created.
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
    // 30 degrees every 50 ms turns once in 12 ticks, 600 ms; the timer starts only from showEvent
    // or setAnimated.
    timer_.setInterval(50);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

// Turned on while hidden, it only records the wish; showEvent starts the timer later.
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
    // Angles are in sixteenths of a degree from three o'clock, counter-clockwise positive: the arc
    // begins at twelve, moves clockwise as angle_ grows, and spans 100 degrees clockwise.
    painter.drawArc(circle, (90 - angle_) * 16, -100 * 16);
}

QWidget* rowDivider() {
    auto* line = divider();
    // The effect is parented to the line and fades it to 40 % on top of the divider's 60 % alpha.
    auto* fade = new QGraphicsOpacityEffect(line);
    fade->setOpacity(0.4);
    line->setGraphicsEffect(fade);
    return line;
}

QLabel* symbolLabel(const QString& symbol, int size, const QColor& color, QWidget* owner) {
    auto* icon = new QLabel;
    // The owner is used only for its device pixel ratio; the label is returned without a parent.
    icon->setPixmap(Icons::pixmap(symbol, size, color, owner->devicePixelRatioF()));
    return icon;
}

QWidget* scrollingColumn(QWidget* screen, QVBoxLayout*& layout) {
    // `screen` must not already have a layout, or this one is not installed.
    auto* outer = new QVBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Resizable content follows the viewport's width, and with the horizontal bar off the column
    // wraps to it rather than scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* column = new QWidget;
    layout = new QVBoxLayout(column);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    scroll->setWidget(column);
    return column;
}

}  // namespace kestrix::app
