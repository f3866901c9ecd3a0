// The storage map's tiles: the children of the model's current folder laid out as a squarified
// treemap and painted by one widget.
//
// Layout happens when the tree or the folder changes, and after a resize from a single-shot timer
// (a drag-resize lays out once it pauses). Tiles smaller than a pixel either way are dropped at
// layout, so painting and hit-testing cost follows what can be seen. The painted tiles are kept
// in a pixmap until the tiles, the selection, the size or the palette change: an ordinary repaint
// copies that pixmap.
#pragma once

#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <vector>

#include "Kestrix/Sheets/TreemapTileView.h"

namespace kestrix::app {

class TreemapModel;

class TreemapView : public QWidget {
    Q_OBJECT
public:
    // How long a resize waits before the tiles are laid out again.
    static constexpr int relayoutDelayMs = 60;

    explicit TreemapView(TreemapModel& model, QWidget* parent = nullptr);

    // The tiles on display, largest first.
    const std::vector<TreemapTileView>& tiles() const { return tiles_; }
    // The tile under a point of the widget.
    const TreemapTileView* tileAt(const QPointF& point) const;
    // True while a resize waits for its layout.
    bool isLayoutPending() const { return relayout_.isActive(); }
    // Lays the tiles out for the current size at once.
    void relayout();
    // Paints the tiles without the kept pixmap (what a change of tiles costs).
    void paintTiles(QPainter& painter) const;

    QSize sizeHint() const override { return {720, 460}; }
    QSize minimumSizeHint() const override { return {240, 160}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void applySelection();

    TreemapModel& model_;
    std::vector<TreemapTileView> tiles_;
    QTimer relayout_;
    QPixmap painted_;  // null when stale
};

}  // namespace kestrix::app
