// One tile of the storage map: its rectangle from the layout, the tree node at its path (absent
// when the tree has none) and whether it is the selected one.
//
// Everything a tile shows is decided here by pure functions: its fill and border, whether it has
// room for text and which, and its tooltip. TreemapView only lays tiles out and paints them.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPixmap>
#include <QRectF>
#include <QString>

#include <optional>

#include "KestrixKit/FileTools/StorageTree.h"
#include "KestrixKit/FileTools/Treemap.h"

class QPainter;

namespace kestrix::app {

struct TreemapTileView {
    TreemapTile tile;
    std::optional<StorageTree::Node> node;
    bool isSelected = false;

    // Texts appear only on tiles wider than this and taller than `textHeight`; the size line needs
    // `sizeLineHeight`.
    static constexpr double textWidth = 62;
    static constexpr double textHeight = 26;
    static constexpr double sizeLineHeight = 42;

    struct Texts {
        bool folderSymbol = false;     // "folder.fill" before the label
        QString label;                 // the tile's label
        std::optional<QString> size;   // the node's magnitude, on a second line
        friend bool operator==(const Texts&, const Texts&) = default;
    };

    // Red where the node shrank, green otherwise; stronger when selected.
    QColor fill() const;
    QColor borderColor(const QPalette& palette) const;
    double borderWidth() const;
    // None when the tile is too small for text.
    std::optional<Texts> texts() const;
    QString tooltip() const;
    bool isFolder() const { return node && !node->isFile; }

    // The colours of the texts on a tile of the opaque colour `tile`: white where white reaches
    // Contrast::minimum against it, else black; the size line a little softer (85 %) only
    // where it still reaches it.
    struct TextInk {
        QColor label;
        QColor size;
        bool light = true;  // white ink (the folder symbol follows)
        friend bool operator==(const TextInk&, const TextInk&) = default;
    };
    static TextInk textInk(const QColor& tile);

    // What painting needs besides the tile: the palette, the fonts and the folder symbol.
    struct Ink {
        QPalette palette;
        QFont labelFont;
        QFont sizeFont;
        QPixmap folderSymbol;      // white, for the target's pixel ratio
        QPixmap darkFolderSymbol;  // black
    };
    static Ink ink(const QPalette& palette, qreal devicePixelRatio);
    // The fill and the thin border as they appear over an opaque background, so a map paints
    // each tile with opaque fills alone. The border of an unselected tile is at most one device
    // pixel: it is drawn one pixel wide, its opacity scaled to the part of the pixel it covers.
    QColor fillOver(const QColor& background) const;
    QColor borderOver(const QColor& background, const QPalette& palette, qreal devicePixelRatio) const;
    // `top` composed over the opaque `bottom`.
    static QColor over(const QColor& top, const QColor& bottom);
    // The tile's rectangle with its edges on device pixels.
    QRectF pixelRect(qreal devicePixelRatio) const;
    // Fill and border, without antialiasing (neighbours meet without a seam); texts come after,
    // in a pass of their own so the painter's state changes a few times per map, not per tile.
    // `fillInk` and `borderInk` are fillOver() and borderOver() (a map of thousands of tiles has only
    // a few of them, worked out once).
    void paintBox(QPainter& painter, const QColor& fillInk, const QColor& borderInk, const QPalette& palette,
                  qreal devicePixelRatio) const;
    // `fillInk` is fillOver(): the opaque colour the texts stand on.
    void paintTexts(QPainter& painter, const Ink& ink, const QColor& fillInk) const;
};

}  // namespace kestrix::app
