/*
 * Builds a card as a vertical layout: an optional title row, then a nested content column that
 * callers fill through content(). paintEvent draws the rounded background and border itself.
 */
#include "Kestrix/Components/Card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/Text.h"
#include "Kestrix/Components/Theme.h"

namespace kestrix::app {

Card::Card(const QString& title, const QString& systemImage, QWidget* parent) : QFrame(parent) {
    // The Maximum vertical policy keeps the card at its content's height rather than stretching to
    // fill a column.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);
    if (!title.isEmpty()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        if (!systemImage.isEmpty()) {
            auto* icon = new QLabel;
            icon->setPixmap(Icons::pixmap(systemImage, 14, Theme::accent(), devicePixelRatioF()));
            row->addWidget(icon);
        }
        row->addWidget(Text::label(title, Theme::TextStyle::headline));
        row->addStretch(1);
        column->addLayout(row);
    }
    content_ = new QVBoxLayout;
    content_->setSpacing(10);
    content_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(content_);
}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Insetting by half a pixel puts the 1 px border on pixel centres, so it is drawn sharp
    // instead of blurred over two rows.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(frame, 16, 16);
    painter.fillPath(path, Theme::cardFill(palette()));
    QColor border = Theme::separator(palette());
    // The border's alpha scales the separator's own and adds a floor: a separator at alpha 0.5
    // gives 0.5 in the light palette and 0.4 in the dark.
    border.setAlphaF(0.4f * border.alphaF() + (Theme::isDark(palette()) ? 0.2f : 0.3f));
    painter.setPen(QPen(border, 1));
    painter.drawPath(path);
}

}  // namespace kestrix::app
