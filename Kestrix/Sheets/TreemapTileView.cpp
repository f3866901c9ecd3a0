/*
 * Decides how a single treemap tile looks and paints it. fill() picks red or green from the sign
 * of netBytes and strength from selection. textInk() chooses white or black text by contrast.
 * over() composes translucent colours onto an opaque one, so tiles are painted with opaque fills
 * only. The caller works out fillOver() and borderOver() once per distinct fill and passes them
 * into paintBox(), which snaps the tile to device pixels. paintTexts() runs in a later pass and
 * draws the label and size clipped to the tile.
 */
#include "Kestrix/Sheets/TreemapTileView.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>
#include <limits>

#include "Kestrix/Components/Contrast.h"
#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/Theme.h"
#include "KestrixKit/Insight/Fmt.h"

namespace kestrix::app {

namespace {

constexpr double padding = 5;
constexpr int symbolSize = 8;

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// The lowest int64 has no positive counterpart, so it maps to the highest value instead of
// overflowing on negation.
std::int64_t absolute(std::int64_t value) {
    if (value == std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::max();
    return value < 0 ? -value : value;
}

QRectF rectOf(const TreemapRect& r) { return QRectF(r.x, r.y, r.width, r.height); }

}  // namespace

QColor TreemapTileView::fill() const {
    // With no node or no net change, the tile counts as grown and is green.
    const bool shrank = node && node->netBytes < 0;
    return withAlpha(shrank ? Theme::critical() : Theme::healthy(), isSelected ? 0.9 : 0.55);
}

QColor TreemapTileView::borderColor(const QPalette& palette) const {
    return isSelected ? Theme::primaryText(palette) : withAlpha(Qt::black, 0.18);
}

double TreemapTileView::borderWidth() const { return isSelected ? 2 : 0.5; }

std::optional<TreemapTileView::Texts> TreemapTileView::texts() const {
    // Both limits are strict: a 62×30 tile gets no text, an 80×30 tile gets only the label (30 is
    // not above 42), and an 80×50 tile with a node also gets the size.
    if (!(tile.rect.width > textWidth && tile.rect.height > textHeight)) return std::nullopt;
    Texts texts;
    texts.folderSymbol = isFolder();
    texts.label = QString::fromStdString(tile.label);
    if (node && tile.rect.height > sizeLineHeight) texts.size = QString::fromStdString(Fmt::size(node->magnitude));
    return texts;
}

QString TreemapTileView::tooltip() const {
    if (!node) return QString::fromStdString(tile.label);
    // For netBytes −2048 this reads the path, the count, then "−" (U+2212) and Fmt::size(2048);
    // zero gets no sign.
    QString text = QString::fromStdString(node->path) + QLatin1Char('\n') + QString::number(node->changeCount) +
                   QStringLiteral(" changes \u00B7 ");
    if (node->netBytes > 0) text += QLatin1Char('+');
    else if (node->netBytes < 0) text += QChar(0x2212);
    text += QString::fromStdString(Fmt::size(absolute(node->netBytes)));
    if (isFolder()) text += QStringLiteral(" \u00B7 click to open");
    return text;
}

TreemapTileView::Ink TreemapTileView::ink(const QPalette& palette, qreal devicePixelRatio) {
    Ink ink;
    ink.palette = palette;
    ink.labelFont = Theme::font(Theme::TextStyle::body, QFont::DemiBold);
    ink.labelFont.setPixelSize(10);
    ink.sizeFont = Theme::font(Theme::TextStyle::body);
    ink.sizeFont.setPixelSize(9);
    ink.folderSymbol = Icons::pixmap(QStringLiteral("folder.fill"), symbolSize, Qt::white, devicePixelRatio);
    ink.darkFolderSymbol = Icons::pixmap(QStringLiteral("folder.fill"), symbolSize, Qt::black, devicePixelRatio);
    return ink;
}

TreemapTileView::TextInk TreemapTileView::textInk(const QColor& tile) {
    const QColor white(Qt::white), black(Qt::black);
    // White is also chosen when neither colour reaches the minimum but white contrasts at least as
    // well as black, so ties go to white.
    const bool light = Contrast::ratio(white, tile) >= Contrast::minimum ||
                       Contrast::ratio(white, tile) >= Contrast::ratio(black, tile);
    TextInk ink{light ? white : black, {}, light};
    // The softer size ink is the label colour at 85 % composed over the tile, and it is kept only
    // if it still reaches the minimum.
    const QColor softer = over(withAlpha(ink.label, 0.85), tile);
    ink.size = Contrast::ratio(softer, tile) >= Contrast::minimum ? softer : ink.label;
    return ink;
}

QColor TreemapTileView::over(const QColor& top, const QColor& bottom) {
    const double a = top.alphaF();
    // Each channel is blended as t·a + b·(1−a), and the result is opaque: white over black at a =
    // 0.55 gives 0.55 in each channel.
    auto mix = [a](double t, double b) { return t * a + b * (1 - a); };
    return QColor::fromRgbF(static_cast<float>(mix(top.redF(), bottom.redF())), static_cast<float>(mix(top.greenF(), bottom.greenF())),
                            static_cast<float>(mix(top.blueF(), bottom.blueF())));
}

QColor TreemapTileView::fillOver(const QColor& background) const { return over(fill(), background); }

QColor TreemapTileView::borderOver(const QColor& background, const QPalette& palette, qreal devicePixelRatio) const {
    QColor line = borderColor(palette);
    // An unselected border is 0.5 wide: at ratio 1 that is half a pixel, so its alpha is halved;
    // at ratio 2 it is a full pixel and unchanged. It is composed over the fill, the colour the
    // border pixel covers.
    const double pixels = borderWidth() * devicePixelRatio;
    if (pixels < 1) line.setAlphaF(static_cast<float>(line.alphaF() * pixels));
    return over(line, fillOver(background));
}

QRectF TreemapTileView::pixelRect(qreal devicePixelRatio) const {
    // Both corners are snapped, not the width, so neighbouring tiles share the same edge: at ratio
    // 2, 10.3 becomes round(20.6)/2 = 10.5.
    auto snap = [devicePixelRatio](double v) { return std::round(v * devicePixelRatio) / devicePixelRatio; };
    return QRectF(QPointF(snap(tile.rect.x), snap(tile.rect.y)),
                  QPointF(snap(tile.rect.x + tile.rect.width), snap(tile.rect.y + tile.rect.height)));
}

void TreemapTileView::paintBox(QPainter& painter, const QColor& fillInk, const QColor& borderInk, const QPalette& palette,
                               qreal devicePixelRatio) const {
    const QRectF outer = pixelRect(devicePixelRatio);
    // A tile that collapses to nothing after snapping is not painted.
    if (outer.isEmpty()) return;
    if (isSelected) {
        // The one thick border: stroked inside the tile, antialiased.
        painter.fillRect(outer, fillInk);
        // Insetting by half the pen width keeps the stroke inside the tile; a tile too small for
        // that keeps only its fill.
        const double half = borderWidth() / 2;
        const QRectF line = outer.adjusted(half, half, -half, -half);
        if (line.isEmpty()) return;
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(borderColor(palette), borderWidth()));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(line);
        painter.restore();
        return;
    }
    // The whole rectangle takes the border ink and the inset takes the fill, leaving a
    // one-device-pixel border with no stroke or antialiasing.
    painter.fillRect(outer, borderInk);
    const double pixel = 1 / devicePixelRatio;
    const QRectF inner = outer.adjusted(pixel, pixel, -pixel, -pixel);
    if (!inner.isEmpty()) painter.fillRect(inner, fillInk);
}

void TreemapTileView::paintTexts(QPainter& painter, const Ink& ink, const QColor& fillInk) const {
    const QRectF rect = rectOf(tile.rect);
    const auto shown = texts();
    if (!shown) return;
    painter.save();
    // The clip keeps long texts from spilling onto neighbouring tiles.
    painter.setClipRect(rect);
    const TextInk colours = textInk(fillInk);
    painter.setFont(ink.labelFont);
    const QFontMetricsF labelMetrics(ink.labelFont);
    double x = rect.x() + padding;
    const double lineTop = rect.y() + padding;
    if (shown->folderSymbol) {
        // The symbol is centred on the label line, and the label then starts 3 past it.
        const double symbolTop = lineTop + (labelMetrics.height() - symbolSize) / 2;
        painter.drawPixmap(QPointF(x, symbolTop), colours.light ? ink.folderSymbol : ink.darkFolderSymbol);
        x += symbolSize + 3;
    }
    // The label is elided in the middle to fit between the symbol and the right padding, while the
    // size line starts at the left padding, 2 below the label line.
    const double room = rect.right() - padding - x;
    // The texts' colours reach the minimum contrast against the tile on their own: no shadow.
    const auto legible = [&painter](QPointF at, const QString& text, const QColor& colour) {
        painter.setPen(colour);
        painter.drawText(at, text);
    };
    legible(QPointF(x, lineTop + labelMetrics.ascent()), labelMetrics.elidedText(shown->label, Qt::ElideMiddle, room),
            colours.label);
    if (shown->size) {
        painter.setFont(ink.sizeFont);
        const QFontMetricsF sizeMetrics(ink.sizeFont);
        legible(QPointF(rect.x() + padding, lineTop + labelMetrics.height() + 2 + sizeMetrics.ascent()),
                sizeMetrics.elidedText(*shown->size, Qt::ElideRight, rect.width() - 2 * padding),
                colours.size);
    }
    painter.restore();
}

}  // namespace kestrix::app
