/*
 * A widget that shows the tiles of the model's current folder. tilesChanged relays the tiles out
 * at once, changed only refreshes the selection flags, and a resize restarts a single-shot timer
 * that relays later. relayout() builds tiles_ from the folder's children with a positive magnitude
 * through Treemap::layout and drops sub-pixel tiles. The painted pixmap is discarded whenever the
 * tiles, the selection, the palette or the font change, and paintEvent rebuilds it only then
 * before copying it. Clicks, the cursor and tooltips all find their tile with tileAt().
 */
#include "Kestrix/Sheets/TreemapView.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

#include "Kestrix/Sheets/TreemapModel.h"

namespace kestrix::app {


TreemapView::TreemapView(TreemapModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("treemap"));
    setMouseTracking(true);
    // Every paint covers the whole widget with the pixmap, whose background is filled first, so Qt
    // need not erase it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    relayout_.setSingleShot(true);
    relayout_.setInterval(relayoutDelayMs);
    connect(&relayout_, &QTimer::timeout, this, &TreemapView::relayout);
    connect(&model_, &TreemapModel::tilesChanged, this, &TreemapView::relayout);
    connect(&model_, &TreemapModel::changed, this, &TreemapView::applySelection);
    // At construction the size may still be zero, in which case this only clears the tiles and the
    // first resize lays them out.
    relayout();
}

void TreemapView::relayout() {
    // A direct call cancels a waiting resize layout, which would only repeat this work.
    relayout_.stop();
    tiles_.clear();
    // The tiles and pixmap are cleared before the early returns, so with no tree, no folder or no
    // size the view paints only background.
    painted_ = QPixmap();
    update();
    const StorageTree* tree = model_.tree();
    if (!tree || width() <= 0 || height() <= 0) return;
    const std::string& folder = model_.currentPath();
    auto it = tree->childrenByPath.find(folder);
    if (it == tree->childrenByPath.end()) return;
    std::vector<TreemapItem> items;
    items.reserve(it->second.size());
    for (const std::string& path : it->second) {
        auto node = tree->nodes.find(path);
        // Children with zero or negative magnitude would get no area, so they are left out of the
        // layout.
        if (node == tree->nodes.end() || node->second.magnitude <= 0) continue;
        items.push_back({path, node->second.name, static_cast<double>(node->second.magnitude)});
    }
    const auto laid = Treemap::layout(items, TreemapRect{0, 0, static_cast<double>(width()), static_cast<double>(height())});
    const auto& selected = model_.selectedPath();
    for (const TreemapTile& tile : laid) {
        // Too thin to see: neither painted nor offered to the pointer.
        if (tile.rect.width < 1 || tile.rect.height < 1) continue;
        TreemapTileView view;
        view.tile = tile;
        if (auto node = tree->nodes.find(tile.id); node != tree->nodes.end()) view.node = node->second;
        view.isSelected = selected && *selected == tile.id;
        tiles_.push_back(std::move(view));
    }
}

void TreemapView::applySelection() {
    const auto& selected = model_.selectedPath();
    bool changed = false;
    for (auto& tile : tiles_) {
        // This runs on every change of the model, so progress updates cost a loop but no repaint:
        // the pixmap is dropped only when some tile's flag flips.
        const bool is = selected && *selected == tile.tile.id;
        if (tile.isSelected != is) {
            tile.isSelected = is;
            changed = true;
        }
    }
    if (!changed) return;
    painted_ = QPixmap();
    update();
}

const TreemapTileView* TreemapView::tileAt(const QPointF& point) const {
    for (const auto& tile : tiles_) {
        const auto& r = tile.tile.rect;
        // Edges are half-open, so a point on a shared edge belongs to just one tile; the first
        // match in tiles_ order wins.
        if (point.x() >= r.x && point.x() < r.x + r.width && point.y() >= r.y && point.y() < r.y + r.height) return &tile;
    }
    return nullptr;
}

void TreemapView::paintTiles(QPainter& painter) const {
    const qreal dpr = painter.device()->devicePixelRatioF();
    const QColor background = palette().color(QPalette::Window);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(rect(), background);
    // The inks depend only on the fill: grown or shrunk, selected or not.
    struct Inks {
        // fill() yields only a few colours, so this list stays short and each colour's opaque inks
        // are worked out once rather than per tile.
        QRgb fill = 0;
        QColor fillInk, borderInk;
    };
    std::vector<Inks> inks;
    for (const auto& tile : tiles_) {
        const QRgb fill = tile.fill().rgba();
        auto it = std::find_if(inks.begin(), inks.end(), [&](const Inks& i) { return i.fill == fill; });
        if (it == inks.end()) {
            inks.push_back({fill, tile.fillOver(background), tile.borderOver(background, palette(), dpr)});
            it = inks.end() - 1;
        }
        tile.paintBox(painter, it->fillInk, it->borderInk, palette(), dpr);
    }
    painter.restore();
    const auto ink = TreemapTileView::ink(palette(), dpr);
    for (const auto& tile : tiles_) {
        // Texts come in a second pass, after every box, so no later box covers them.
        if (tile.texts()) tile.paintTexts(painter, ink, tile.fillOver(background));
    }
}

void TreemapView::paintEvent(QPaintEvent*) {
    const qreal dpr = devicePixelRatioF();
    // The pixmap is rebuilt when missing or when the size or pixel ratio differs, as after moving
    // to a screen with another ratio.
    if (painted_.isNull() || painted_.size() != size() * dpr || painted_.devicePixelRatio() != dpr) {
        painted_ = QPixmap(size() * dpr);
        painted_.setDevicePixelRatio(dpr);
        QPainter painter(&painted_);
        paintTiles(painter);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, painted_);
}

void TreemapView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout_.start();
}

void TreemapView::changeEvent(QEvent* event) {
    // A palette or font change alters only the colours or texts, so the tiles are repainted but
    // not laid out again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        painted_ = QPixmap();
        update();
    }
    QWidget::changeEvent(event);
}

void TreemapView::mouseReleaseEvent(QMouseEvent* event) {
    // Only a left release over a tile reaches the model, as its path.
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    if (const auto* tile = tileAt(event->position())) model_.activate(tile->tile.id);
}

void TreemapView::mouseMoveEvent(QMouseEvent* event) {
    const auto* tile = tileAt(event->position());
    // Only folders get the pointing hand, since only a click on a folder opens something.
    setCursor(tile && tile->isFolder() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

bool TreemapView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (const auto* tile = tileAt(help->pos())) {
            const auto& r = tile->tile.rect;
            // Passing the tile's rectangle makes Qt hide the tooltip once the pointer leaves that
            // tile.
            QToolTip::showText(help->globalPos(), tile->tooltip(), this,
                               QRectF(r.x, r.y, r.width, r.height).toAlignedRect());
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

}  // namespace kestrix::app
