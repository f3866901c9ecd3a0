/*
 * Draws a fixed-height picture of the Full Disk Access drag and makes its left tile a real drag
 * source. tileRect places the tile both for painting and for hit-testing a press, so the drawn
 * tile and the drag area coincide. mousePressEvent arms a drag only for a left press inside the
 * tile. mouseMoveEvent starts the drag once the pointer passes the platform's drag distance,
 * carrying location_ as a file URL and as text.
 */
#include "Kestrix/Sheets/FDADragIllustration.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/Theme.h"

namespace kestrix::app {

namespace {

constexpr int kTileWidth = 120;

// Draws a toggle: a fully rounded track, accent when on and separator colour when off, with a
// white knob inset 2 px whose diameter is the height minus 4. At height 12 the knob is 8 px and
// sits at the right end when on.
void drawSwitch(QPainter& p, QRectF r, bool on, const QPalette& pal) {
    p.setPen(Qt::NoPen);
    p.setBrush(on ? Theme::accent() : Theme::separator(pal));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setBrush(Qt::white);
    const double d = r.height() - 4;
    p.drawEllipse(QRectF(on ? r.right() - d - 2 : r.left() + 2, r.top() + 2, d, d));
}

}  // namespace

FDADragIllustration::FDADragIllustration(QPixmap icon, QString name, QString location, QWidget* parent)
    : QWidget(parent), icon_(std::move(icon)), name_(std::move(name)), location_(std::move(location)) {
    setObjectName(QStringLiteral("illustration"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(180);
    setAccessibleName(QStringLiteral("Illustration: drag %1 into the Full Disk Access list and turn its switch on.")
                          .arg(name_));
    setToolTip(QStringLiteral("Drag this into the Full Disk Access list"));
}

// Vertically centred, 12 px from the left: at the fixed height of 180 the tile spans y 30 to 150.
QRect FDADragIllustration::tileRect() const { return QRect(12, (height() - 120) / 2, kTileWidth, 120); }

// Stays whole: one fixed drawing read top to bottom, each part placed against the one before.
void FDADragIllustration::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QColor border = Theme::separator(pal);
    const QColor secondary = Theme::secondaryText(pal);

    // Backdrop.
    QColor backdrop = Theme::accent();
    // A faint accent wash, slightly stronger on dark palettes so it stays visible.
    backdrop.setAlphaF(Theme::isDark(pal) ? 0.10f : 0.06f);
    p.setPen(Qt::NoPen);
    p.setBrush(backdrop);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);

    // The draggable tile.
    const QRectF tile = tileRect();
    p.setPen(QPen(border, 1));
    p.setBrush(Theme::cardFill(pal));
    p.drawRoundedRect(tile, 12, 12);
    const QSizeF iconSize = icon_.deviceIndependentSize();
    p.drawPixmap(QPointF(tile.center().x() - iconSize.width() / 2, tile.top() + 18), icon_);
    p.setPen(Theme::primaryText(pal));
    p.setFont(Theme::font(Theme::TextStyle::callout, QFont::Medium));
    p.drawText(QRectF(tile.left() + 4, tile.bottom() - 34, tile.width() - 8, 20), Qt::AlignCenter, name_);

    // The miniature settings window.
    const double winLeft = tile.right() + 84;
    // The window starts 84 px past the tile, leaving room for the arrow. The tile's right edge is
    // 132, so winLeft is 216, and at width 520 the window is 292 wide; it never narrows below 200.
    const QRectF win(winLeft, 14, std::max(200.0, width() - winLeft - 12), height() - 28);
    p.setPen(QPen(border, 1));
    p.setBrush(pal.color(QPalette::Base));
    p.drawRoundedRect(win, 10, 10);
    // Title bar with its three buttons.
    const QColor lights[3] = {QColor(255, 95, 87), QColor(254, 188, 46), QColor(40, 200, 64)};
    for (int i = 0; i < 3; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(lights[i]);
        p.drawEllipse(QRectF(win.left() + 10 + i * 14, win.top() + 9, 9, 9));
    }
    p.setPen(QPen(border, 1));
    p.drawLine(QPointF(win.left(), win.top() + 26), QPointF(win.right(), win.top() + 26));
    // Sidebar.
    const QRectF side(win.left(), win.top() + 26, 70, win.height() - 26);
    QColor sideFill = pal.color(QPalette::AlternateBase);
    p.setPen(Qt::NoPen);
    p.setBrush(sideFill);
    p.drawRect(side.adjusted(1, 0, 0, -8));
    // Five placeholder bars, alternately 44 and 34 px wide, stand in for sidebar entries.
    for (int i = 0; i < 5; ++i) {
        QColor bar = secondary;
        bar.setAlphaF(0.25f);
        p.setBrush(bar);
        p.drawRoundedRect(QRectF(side.left() + 10, side.top() + 12 + i * 18, 44 - (i % 2) * 10, 6), 3, 3);
    }
    // The list.
    const double listLeft = side.right() + 12;
    const double listWidth = win.right() - 12 - listLeft;
    p.setPen(Theme::primaryText(pal));
    p.setFont(Theme::font(Theme::TextStyle::caption, QFont::DemiBold));
    p.drawText(QRectF(listLeft, win.top() + 32, listWidth, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Full Disk Access"));
    const QString rows[3] = {name_, QStringLiteral("Terminal"), QStringLiteral("Backups")};
    p.setFont(Theme::font(Theme::TextStyle::caption));
    for (int i = 0; i < 3; ++i) {
        // Rows are 22 tall on a 24 px pitch; only the first, the item itself, is highlighted and
        // switched on.
        const QRectF row(listLeft, win.top() + 52 + i * 24, listWidth, 22);
        if (i == 0) {
            QColor highlight = Theme::accent();
            highlight.setAlphaF(0.16f);
            p.setPen(Qt::NoPen);
            p.setBrush(highlight);
            p.drawRoundedRect(row, 5, 5);
        }
        p.setPen(Theme::primaryText(pal));
        p.drawText(row.adjusted(8, 0, -40, 0), Qt::AlignLeft | Qt::AlignVCenter, rows[i]);
        drawSwitch(p, QRectF(row.right() - 32, row.center().y() - 6, 24, 12), i == 0, pal);
    }
    // Add and remove controls.
    const qreal dpr = devicePixelRatioF();
    // Just under the third row: 52 + 3 × 24 + 4 = 128 below the window's top.
    const double controlsY = win.top() + 52 + 3 * 24 + 4;
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(listLeft, controlsY, 40, 16));
    p.drawLine(QPointF(listLeft + 20, controlsY), QPointF(listLeft + 20, controlsY + 16));
    p.drawPixmap(QPointF(listLeft + 5, controlsY + 3), Icons::pixmap(QStringLiteral("plus"), 10, secondary, dpr));
    p.drawPixmap(QPointF(listLeft + 25, controlsY + 3), Icons::pixmap(QStringLiteral("minus"), 10, secondary, dpr));

    // The dashed arrow from the tile into the list's first row.
    const QPointF from(tile.right() + 10, tile.center().y());
    // Ends at the vertical middle of the first row (52 + 11), 14 px short of the list so the 12 px
    // arrowhead fits before it.
    const QPointF to(listLeft - 14, win.top() + 52 + 11);
    QPainterPath arrow(from);
    // Control points 40 px out along the horizontal make the curve leave the tile and reach the
    // arrowhead horizontally.
    arrow.cubicTo(QPointF(from.x() + 40, from.y()), QPointF(to.x() - 40, to.y()), to);
    QPen dashed(Theme::accent(), 2);
    dashed.setDashPattern({3, 3});
    dashed.setCapStyle(Qt::RoundCap);
    p.setPen(dashed);
    p.setBrush(Qt::NoBrush);
    p.drawPath(arrow);
    p.drawPixmap(QPointF(to.x() - 2, to.y() - 6),
                 Icons::pixmap(QStringLiteral("arrowtriangle.right.fill"), 12, Theme::accent(), dpr));
}

void FDADragIllustration::mousePressEvent(QMouseEvent* event) {
    // pressAt_ is stored for every press, but only a left press inside the tile arms a drag.
    pressed_ = event->button() == Qt::LeftButton && tileRect().contains(event->position().toPoint());
    pressAt_ = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void FDADragIllustration::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return;
    // Below the platform's drag distance, a move still counts as part of a click.
    if ((event->position().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance()) return;
    // Disarmed before exec, so one press cannot start a second drag.
    pressed_ = false;
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    // Carried both as a file URL and as plain text, so a drop target that takes either can accept
    // it.
    mime->setUrls({QUrl::fromLocalFile(location_)});
    mime->setText(location_);
    drag->setMimeData(mime);
    drag->setPixmap(icon_);
    // Emitted before exec, which blocks until the drop or the cancel.
    emit dragStarted();
    drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
}

}  // namespace kestrix::app
