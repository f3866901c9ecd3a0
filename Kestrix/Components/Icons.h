// The icon table at run time: a symbol name (IconTable.txt) drawn as a tinted pixmap or icon.
// The SVGs are monochrome; tinting paints the shape in one colour or a gradient.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace kestrix::app::Icons {

// True when the table has the symbol.
bool has(const QString& symbol);
// The symbol at `size` logical pixels in `color`, for a device pixel ratio.
QPixmap pixmap(const QString& symbol, int size, const QColor& color, qreal devicePixelRatio = 1.0);
// The same painted with a linear gradient from the top-left to the bottom-right corner.
QPixmap gradientPixmap(const QString& symbol, int size, const QColor& from, const QColor& to,
                       qreal devicePixelRatio = 1.0);
// A symbol at one size: what a shape is drawn for, before it is tinted.
struct Shape {
    QString symbol;
    int size = 0;
};
// Draws a shape now, ahead of its first use (while the window waits for something else, or on
// another thread), and keeps it for every colour it is then tinted in.
void prepare(const Shape& shape, qreal devicePixelRatio = 1.0);
// How many shapes were drawn from their SVG so far, prepared or not.
int shapesDrawn();
// An icon in one colour, for buttons, menus, lists and the tray.
QIcon icon(const QString& symbol, const QColor& color);

}  // namespace kestrix::app::Icons
