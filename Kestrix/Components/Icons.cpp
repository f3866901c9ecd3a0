#include "Kestrix/Components/Icons.h"

#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QSvgRenderer>
#include <QtGlobal>

// The icons are compiled into this static library; its resource must be registered by name.
static void registerIconResources() { Q_INIT_RESOURCE(icons); }

namespace kestrix::app::Icons {

namespace {

QString resourceOf(const QString& symbol) {
    static const bool registered = (registerIconResources(), true);
    (void)registered;
    return QStringLiteral(":/icons/%1.svg").arg(symbol);
}

// The shape in opaque black, ready to be filled through SourceIn.
QPixmap mask(const QString& symbol, int size, qreal dpr) {
    QPixmap out(QSize(size, size) * dpr);
    out.setDevicePixelRatio(dpr);
    out.fill(Qt::transparent);
    QSvgRenderer renderer(resourceOf(symbol));
    if (!renderer.isValid()) {
        qWarning("Kestrix: no icon for the symbol \"%s\"", qPrintable(symbol));
        return out;
    }
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return out;
}

template <typename Brush>
QPixmap filled(const QString& symbol, int size, const Brush& brush, qreal dpr) {
    QPixmap out = mask(symbol, size, dpr);
    QPainter painter(&out);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(0, 0, size, size), brush);
    return out;
}

}  // namespace

bool has(const QString& symbol) { return QFile::exists(resourceOf(symbol)); }

QPixmap pixmap(const QString& symbol, int size, const QColor& color, qreal devicePixelRatio) {
    return filled(symbol, size, QBrush(color), devicePixelRatio);
}

QPixmap gradientPixmap(const QString& symbol, int size, const QColor& from, const QColor& to, qreal devicePixelRatio) {
    QLinearGradient gradient(0, 0, size, size);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    return filled(symbol, size, QBrush(gradient), devicePixelRatio);
}

QIcon icon(const QString& symbol, const QColor& color) {
    QIcon out;
    for (int size : {16, 22, 32, 48, 64}) out.addPixmap(pixmap(symbol, size, color, 1.0));
    return out;
}

}  // namespace kestrix::app::Icons
