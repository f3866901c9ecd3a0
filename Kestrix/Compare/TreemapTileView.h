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

    // What painting needs besides the tile: the palette, the fonts and the folder symbol.
    struct Ink {
        QPalette palette;
        QFont labelFont;
        QFont sizeFont;
        QPixmap folderSymbol;  // white, for the target's pixel ratio
    };
    static Ink ink(const QPalette& palette, qreal devicePixelRatio);
    void paint(QPainter& painter, const Ink& ink) const;
};

}  // namespace kestrix::app
