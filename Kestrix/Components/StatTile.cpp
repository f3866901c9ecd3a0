/*
 * Paints a stat tile by hand in three stacked rows: the upper-cased label, the tinted value and an
 * optional caption, each elided to the width. sizeHint measures the same fonts and spacing, so the
 * two change together. The value's row always takes the height of the 21 px font, even when the
 * value is drawn smaller, so the caption keeps its place.
 */
#include "Kestrix/Components/StatTile.h"

#include <QPainter>

#include "Kestrix/Components/Theme.h"

namespace kestrix::app {

namespace {
constexpr int kValueSize = 21;
constexpr int kSpacing = 3;
}  // namespace

StatTile::StatTile(QString label, QString value, std::optional<QString> caption, QColor tint, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), value_(std::move(value)), caption_(std::move(caption)), tint_(tint) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void StatTile::setContent(QString label, QString value, std::optional<QString> caption) {
    // Unchanged content skips relayout; a change calls updateGeometry because the size hint
    // follows the text.
    if (label == label_ && value == value_ && caption == caption_) return;
    label_ = std::move(label);
    value_ = std::move(value);
    caption_ = std::move(caption);
    updateGeometry();
    update();
}

QFont StatTile::labelFont() const {
    QFont f = Theme::font(Theme::TextStyle::caption, QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    return f;
}

QFont StatTile::valueFont(int pixelSize) const {
    QFont f = Theme::font(Theme::TextStyle::body, QFont::Medium);
    f.setPixelSize(pixelSize);
    return f;
}

QSize StatTile::sizeHint() const {
    const QFontMetrics labels(labelFont()), values(valueFont(kValueSize)),
        captions(Theme::font(Theme::TextStyle::caption2));
    // The label is measured upper-cased, as it is painted, since capitals are wider.
    int width = std::max(labels.horizontalAdvance(label_.toUpper()), values.horizontalAdvance(value_));
    int height = labels.height() + kSpacing + values.height();
    if (caption_) {
        width = std::max(width, captions.horizontalAdvance(*caption_));
        height += kSpacing + captions.height();
    }
    return {width + 2, height};
}

// The width may shrink to 60 px, where paintEvent shrinks and then elides; the height always stays
// the full height.
QSize StatTile::minimumSizeHint() const { return {60, sizeHint().height()}; }

void StatTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    int y = 0;
    const QFont lf = labelFont();
    painter.setFont(lf);
    painter.setPen(Theme::secondaryText(palette()));
    const QFontMetrics lm(lf);
    painter.drawText(QRect(0, y, width(), lm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     lm.elidedText(label_.toUpper(), Qt::ElideRight, width()));
    y += lm.height() + kSpacing;

    // Shrink to at most 60 % before truncating.
    int size = kValueSize;
    // The smallest size is 60 % rounded: 21 × 0.6 + 0.5 = 13.1, so 13 px.
    const int smallest = static_cast<int>(kValueSize * 0.6 + 0.5);
    while (size > smallest && QFontMetrics(valueFont(size)).horizontalAdvance(value_) > width()) --size;
    const QFont vf = valueFont(size);
    const QFontMetrics full(valueFont(kValueSize)), vm(vf);
    painter.setFont(vf);
    painter.setPen(tint_);
    painter.drawText(QRect(0, y, width(), full.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     vm.elidedText(value_, Qt::ElideRight, width()));
    y += full.height() + kSpacing;

    if (caption_) {
        const QFont cf = Theme::font(Theme::TextStyle::caption2);
        const QFontMetrics cm(cf);
        painter.setFont(cf);
        painter.setPen(Theme::secondaryText(palette()));
        painter.drawText(QRect(0, y, width(), cm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         cm.elidedText(*caption_, Qt::ElideRight, width()));
    }
}

}  // namespace kestrix::app
