/*
 * Turns a symbol name into tinted pixmaps and icons in two stages: an opaque mask rendered from
 * the symbol's SVG resource, then that mask filled through SourceIn with a colour or gradient.
 * Masks made by prepare are kept in a mutex-guarded table that mask() checks first; otherwise the
 * mask is rendered on demand and not kept. Each tinted result goes into QPixmapCache under symbol,
 * size, ratio and tint. TintedEngine defers all of this until Qt paints the icon or asks for its
 * pixmap.
 */
#include "Kestrix/Components/Icons.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QtGlobal>

#include <atomic>
#include <mutex>

// The icons are compiled into this static library; its resource must be registered by name.
static void registerIconResources() { Q_INIT_RESOURCE(icons); }

namespace kestrix::app::Icons {

namespace {

QString resourceOf(const QString& symbol) {
    // The function-local static registers the library's resource once, thread-safely, the first
    // time any path is built.
    static const bool registered = (registerIconResources(), true);
    (void)registered;
    return QStringLiteral(":/icons/%1.svg").arg(symbol);
}

QString maskKey(const QString& symbol, int size, qreal dpr) {
    // Masks depend on symbol, size and ratio only, not on colour, so one prepared mask serves
    // every tint.
    return QStringLiteral("%1:%2:%3").arg(symbol).arg(size).arg(dpr);
}

// Shapes drawn ahead of their first use (on any thread), kept for every colour they are tinted in.
struct Prepared {
    std::mutex mutex;
    QHash<QString, QImage> masks;
};
Prepared& prepared() {
    static Prepared store;
    return store;
}

// Counts every SVG render, from prepare and from on-demand misses alike, for shapesDrawn.
std::atomic<int> drawn = 0;

QImage drawMask(const QString& symbol, int size, qreal dpr) {
    ++drawn;
    // The image holds size × ratio physical pixels (14 px at 2.0 is 28 × 28), while the render
    // below uses logical coordinates through the set ratio.
    QImage out(QSize(size, size) * dpr, QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(dpr);
    out.fill(Qt::transparent);
    QSvgRenderer renderer(resourceOf(symbol));
    if (!renderer.isValid()) {
        qWarning("Kestrix: no icon for the symbol \"%s\"", qPrintable(symbol));
        // A missing symbol yields a transparent image rather than a failure, so it tints to
        // nothing.
        return out;
    }
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return out;
}

// The shape in opaque black, ready to be filled through SourceIn.
QPixmap mask(const QString& symbol, int size, qreal dpr) {
    {
        // The lock covers only the lookup; on a miss the render happens outside it, so prepare
        // calls on other threads are not held up.
        std::lock_guard lock(prepared().mutex);
        if (auto found = prepared().masks.constFind(maskKey(symbol, size, dpr)); found != prepared().masks.constEnd()) {
            return QPixmap::fromImage(*found);
        }
    }
    return QPixmap::fromImage(drawMask(symbol, size, dpr));
}

template <typename Brush>
QPixmap filled(const QString& symbol, int size, const Brush& brush, qreal dpr, const QString& cacheKey) {
    // Icons repeat (every card, every render): each symbol, size and colour is drawn once.
    const QString key = QStringLiteral("kestrix:%1:%2:%3:%4").arg(symbol).arg(size).arg(dpr).arg(cacheKey);
    QPixmap out;
    if (QPixmapCache::find(key, &out)) return out;
    out = mask(symbol, size, dpr);
    QPainter painter(&out);
    // SourceIn keeps the mask's alpha and takes colour from the brush, so the shape becomes the
    // tint with its antialiased edges intact.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(0, 0, size, size), brush);
    // Ending the painter first leaves the pixmap finished before it is cached and returned.
    painter.end();
    QPixmapCache::insert(key, out);
    return out;
}

}  // namespace

void prepare(const Shape& shape, qreal devicePixelRatio) {
    const QString key = maskKey(shape.symbol, shape.size, devicePixelRatio);
    {
        std::lock_guard lock(prepared().mutex);
        if (prepared().masks.contains(key)) return;
    }
    // The check and the insert take separate locks, so two threads can both render the same shape;
    // the later insert replaces an equal image.
    QImage mask = drawMask(shape.symbol, shape.size, devicePixelRatio);
    std::lock_guard lock(prepared().mutex);
    prepared().masks.insert(key, std::move(mask));
}

int shapesDrawn() { return drawn.load(); }

bool has(const QString& symbol) { return QFile::exists(resourceOf(symbol)); }

QPixmap pixmap(const QString& symbol, int size, const QColor& color, qreal devicePixelRatio) {
    return filled(symbol, size, QBrush(color), devicePixelRatio, color.name(QColor::HexArgb));
}

QPixmap gradientPixmap(const QString& symbol, int size, const QColor& from, const QColor& to, qreal devicePixelRatio) {
    // The gradient runs across logical coordinates, matching the area that filled paints.
    QLinearGradient gradient(0, 0, size, size);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    return filled(symbol, size, QBrush(gradient), devicePixelRatio,
                  from.name(QColor::HexArgb) + QLatin1Char('>') + to.name(QColor::HexArgb));
}

namespace {

// Draws the symbol at whatever size is asked for, when it is asked for: an icon that is never
// shown costs nothing, and one shown costs one render per size.
class TintedEngine : public QIconEngine {
public:
    TintedEngine(QString symbol, QColor color) : symbol_(std::move(symbol)), color_(color) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        // The target device's ratio renders the icon at its physical resolution, with 1 when there
        // is no device.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, dpr));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        QColor color = color_;
        // Disabled icons use the same colour at 40 % of its alpha; the other modes and every state
        // are drawn alike.
        if (mode == QIcon::Disabled) color.setAlphaF(color.alphaF() * 0.4f);
        // A non-square request takes the smaller side, so the square symbol fits inside it.
        return Icons::pixmap(symbol_, std::min(size.width(), size.height()), color, scale);
    }
    QIconEngine* clone() const override { return new TintedEngine(symbol_, color_); }
    QString key() const override { return QStringLiteral("kestrix-tinted"); }

private:
    QString symbol_;
    QColor color_;
};

}  // namespace

QIcon icon(const QString& symbol, const QColor& color) { return QIcon(new TintedEngine(symbol, color)); }

}  // namespace kestrix::app::Icons
