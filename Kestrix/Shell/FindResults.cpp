/*
 * Turns search results into a two-level item model. Each path is a top-level row, and under it sit
 * its changes, or one note row when the path was found only by name; both levels have a second
 * "Show in comparison" column. Row text and icons are built lazily into looks_, indexed by a flat
 * slot that setResults lays out, and last until the next setResults. Size texts, backup-pair texts
 * and icons are cached across rows and answers. FindRow paints from these looks, keeping laid-out
 * text per row and pixmaps per icon, and gives every row one measured height.
 */
#include "Kestrix/Shell/FindResults.h"

#include <QApplication>
#include <QKeySequence>
#include <QPainter>
#include <QStyle>

#include <cmath>
#include <limits>

#include "Kestrix/Compare/DiffModel.h"
#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Sheets/ChangeRow.h"
#include "Kestrix/Support/CoreText.h"
#include "KestrixKit/Insight/Fmt.h"

namespace kestrix::app {

namespace {

QString kindText(ChangeKind kind) {
    switch (kind) {
        case ChangeKind::added: return QStringLiteral("Added");
        case ChangeKind::removed: return QStringLiteral("Removed");
        case ChangeKind::modified: return QStringLiteral("Modified");
    }
    return {};
}

QString inLatestBackup() { return QStringLiteral("In the latest backup; not changed in a compared backup"); }

}  // namespace

FindResults::FindResults(QObject* parent)
    : QAbstractItemModel(parent), results_(std::make_shared<const std::vector<PathSearch::Result>>()) {}

QString FindResults::sizeChangeText(std::optional<std::int64_t> bytes) {
    if (!bytes) return q(Fmt::unknownValue);
    if (*bytes == 0) return q(Fmt::size(0));
    // Negating the lowest int64 overflows, so that one value is shown as the highest instead.
    // Example: −2048 gives a magnitude of 2048, and the text is a minus sign with the size of
    // 2048.
    const std::int64_t magnitude = *bytes > 0 ? *bytes
                                   : *bytes == std::numeric_limits<std::int64_t>::min()
                                       ? std::numeric_limits<std::int64_t>::max()
                                       : -*bytes;
    // Uses a true minus sign (U+2212) rather than a hyphen.
    return (*bytes > 0 ? QStringLiteral("+") : QStringLiteral("\u2212")) + q(Fmt::size(magnitude));
}

QString FindResults::backupsText(const Comparison& comparison) {
    return BackupChoice{comparison.fromPath, comparison.fromDate}.label() + QStringLiteral(" \u2192 ") +
           BackupChoice{comparison.toPath, comparison.toDate}.label();
}

QString FindResults::rowText(const std::string& path) {
    const std::string folder = ChangeRecord::parentPathOf(path);
    const QString name = q(ChangeRecord::lastPathComponent(path));
    // The name comes first, then an em dash and its folder; a path with no folder shows only the
    // name.
    return folder.empty() ? name : name + QStringLiteral(" \u2014 ") + q(folder);
}

QString FindResults::showInComparison() { return QStringLiteral("Show in comparison"); }

QString FindResults::showInComparisonTip() {
    return QStringLiteral("Open this comparison filtered to this file (%1)")
        .arg(QKeySequence(Qt::CTRL | Qt::Key_Return).toString(QKeySequence::NativeText));
}

void FindResults::setResults(std::shared_ptr<const std::vector<PathSearch::Result>> results, const QPalette& palette,
                             const QFont& bold) {
    beginResetModel();
    results_ = std::move(results);
    // Each path takes one slot, followed by one slot per change, or one for the name-only note
    // row. Example: results with 3 changes and with 0 changes get firstSlot values 0 and 4, and 6
    // slots in all.
    firstSlot_.clear();
    firstSlot_.reserve(results_->size());
    std::size_t made = 0;
    for (const auto& result : *results_) {
        firstSlot_.push_back(made);
        made += 1 + std::max<std::size_t>(1, result.entries.size());
    }
    // Every look is built again on demand, because the old ones pointed into the previous results.
    looks_.assign(made, std::nullopt);
    // Pairs of backups are kept across answers, but the cache is emptied at 1024 entries; this is
    // done only here, where looks_ is reset too, so no new Look points at a dropped entry.
    if (betweens_.size() >= 1024) betweens_.clear();
    bold_ = bold;
    // The icons stay from answer to answer while the colours do (FindRow keeps their pixmaps).
    if (document_.isNull() || palette != palette_) {
        kindIcons_.clear();
        palette_ = palette;
        secondary_ = Theme::secondaryText(palette);
        accent_ = Theme::textTint(Theme::accent(), palette);
        document_ = Icons::icon(QStringLiteral("doc"), secondary_);
        held_ = Icons::icon(QStringLiteral("externaldrive.fill"), secondary_);
    }
    endResetModel();
}

QModelIndex FindResults::index(int row, int column, const QModelIndex& parent) const {
    // There are only two columns, and a row beyond the parent's count gives an invalid index.
    if (row < 0 || column < 0 || column >= 2 || row >= rowCount(parent)) return {};
    // A path's row has no parent (id 0); a change's row knows its path's row (id row + 1).
    return createIndex(row, column, parent.isValid() ? static_cast<quintptr>(parent.row()) + 1 : quintptr{0});
}

QModelIndex FindResults::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0) return {};
    // Example: a change row with id 6 gives back path row 5, column 0.
    return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr{0});
}

int FindResults::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return static_cast<int>(results_->size());
    // Change rows have no children, and only column 0 of a path row has any.
    if (parent.internalId() != 0 || parent.column() != 0) return 0;
    // A path found only by its name has the one row saying so.
    return static_cast<int>(std::max<std::size_t>(1, (*results_)[static_cast<std::size_t>(parent.row())].entries.size()));
}

int FindResults::columnCount(const QModelIndex&) const { return 2; }

std::size_t FindResults::slot(const QModelIndex& index) const {
    // Example with firstSlot values 0 and 4: path row 1 is slot 4, and change row 2 under path row
    // 0 is slot 0 + 1 + 2 = 3.
    if (index.internalId() == 0) return firstSlot_[static_cast<std::size_t>(index.row())];
    return firstSlot_[index.internalId() - 1] + 1 + static_cast<std::size_t>(index.row());
}

const FindResults::Between& FindResults::between(const Comparison& comparison) const {
    // operator[] adds an empty entry for a new id, so empty text marks it as not built yet; a
    // changed path or date under the same id rebuilds it.
    Between& known = betweens_[comparison.id];
    if (known.text.isEmpty() || known.fromPath != comparison.fromPath || known.toPath != comparison.toPath ||
        known.fromDate != comparison.fromDate || known.toDate != comparison.toDate) {
        known = Between{comparison.fromPath, comparison.toPath, comparison.fromDate, comparison.toDate,
                        backupsText(comparison), {}, {}};
    }
    return known;
}

const QString& FindResults::sizeChange(std::optional<std::int64_t> bytes) const {
    // Built once, since every unknown size reads the same.
    static const QString unknown = sizeChangeText(std::nullopt);
    if (!bytes) return unknown;
    auto known = sizeChanges_.find(*bytes);
    if (known != sizeChanges_.end()) return known->second;
    // Emptied at 4096 distinct sizes to bound its growth; each caller copies the text straight
    // into its own string.
    if (sizeChanges_.size() >= 4096) sizeChanges_.clear();
    return sizeChanges_.emplace(*bytes, sizeChangeText(bytes)).first->second;
}

const FindResults::Look& FindResults::look(const QModelIndex& index) const {
    // The slot is this row's place in looks_, so each row is built at most once per answer.
    std::optional<Look>& kept = looks_[slot(index)];
    if (kept) return *kept;
    Look& made = kept.emplace();
    if (index.internalId() == 0) {
        made.text = rowText((*results_)[static_cast<std::size_t>(index.row())].path);
        made.icon = &document_;
        made.path = true;
        return made;
    }
    // A change row's internal id is its path's row plus one.
    const auto& result = (*results_)[index.internalId() - 1];
    if (result.entries.empty()) {
        // Found by name in the newest backup: no comparison to show it in.
        made.text = inLatestBackup();
        made.icon = &held_;
        return made;
    }
    const auto& entry = result.entries[static_cast<std::size_t>(index.row())];
    const QString symbol = ChangeRow::symbol(entry.change.kind, entry.change.isDirectory);
    auto icon = kindIcons_.find(symbol);
    // Tinted in the kind's colour and kept by symbol, so every row with the same symbol shares one
    // icon.
    if (icon == kindIcons_.end())
        icon = kindIcons_.insert(symbol, Icons::icon(symbol, Theme::textTint(ChangeRow::color(entry.change.kind), palette_)));
    // "Modified · +1.2 kB · 5 May 2025 at 09:00 → 6 May 2025 at 09:00"
    made.between = &between(entry.comparison);
    // The lead ends at the dot: a layout's trailing space takes no width, its leading space does.
    made.lead = kindText(entry.change.kind) + QStringLiteral(" \u00b7 ") + sizeChange(entry.sizeChange()) +
                QStringLiteral(" \u00b7");
    // The whole text is kept for eliding and for right-to-left layout, where the row is not drawn
    // in two parts.
    made.text = made.lead + QLatin1Char(' ') + made.between->text;
    made.icon = &*icon;
    made.changed = true;
    return made;
}

QVariant FindResults::data(const QModelIndex& index, int role) const {
    // An invalid index gives no data.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    const Look& row = look(index);
    if (index.column() == 1) {
        // Path rows and name-only rows leave the second column blank.
        if (!row.changed) return {};
        switch (role) {
            case Qt::DisplayRole: return showInComparison();
            case Qt::ForegroundRole: return QBrush(accent_);
            case Qt::ToolTipRole: return showInComparisonTip();
            default: return {};
        }
    }
    // Both levels resolve to their path's result: a path row by its row, a change row by its id
    // minus one.
    const auto& result = (*results_)[index.internalId() == 0 ? static_cast<std::size_t>(index.row()) : index.internalId() - 1];
    switch (role) {
        case Qt::DisplayRole: return row.text;
        case Qt::DecorationRole: return *row.icon;
        case Qt::FontRole: return row.path ? QVariant(bold_) : QVariant();
        case Qt::ForegroundRole: return row.path ? QVariant() : QVariant(QBrush(secondary_));
        case Qt::ToolTipRole: return row.path ? QVariant(q(result.path)) : QVariant();
        case pathRole: return q(result.path);
        case comparisonRole:
            // Only change rows carry a comparison id, which choose reads to open that comparison.
            return row.changed ? QVariant(q(result.entries[static_cast<std::size_t>(index.row())].comparison.id))
                               : QVariant();
        default: return {};
    }
}

FindRow::FindRow(QObject* parent) : QStyledItemDelegate(parent), side_(FindResults::showInComparison()) {}

void FindRow::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* rows = qobject_cast<const FindResults*>(index.model());
    // Under any other model it paints as a plain delegate.
    if (!rows) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const FindResults::Look& row = rows->look(index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The background as the style draws an item's (selection, hover); then the icon and the text
    // where the style would put them, without measuring the text to find out.
    // The style draws an item's background only when selected, hovered or given a brush.
    if ((option.state & (QStyle::State_Selected | QStyle::State_MouseOver)) || option.backgroundBrush.style() != Qt::NoBrush)
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, widget);

    const bool side = index.column() == 1;
    // Path and note rows paint only the background in the second column.
    if (side && !row.changed) return;
    // One pixel beyond the style's focus-frame margin is kept on each side of the icon and of the
    // text.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect r = option.rect;
    int x = r.left();
    // The colour group is chosen as the style would: disabled, else active or inactive window.
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (option.state & QStyle::State_Active)  ? QPalette::Normal
                                                                                : QPalette::Inactive;
    const bool selected = option.state & QStyle::State_Selected;
    if (!side) {
        const QSize size = option.decorationSize;
        const QRect box(x, r.top(), size.width() + 2 * margin, r.height());
        const QIcon::Mode mode = !(option.state & QStyle::State_Enabled) ? QIcon::Disabled
                                 : selected                             ? QIcon::Selected
                                                                        : QIcon::Normal;
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // Pixmaps are keyed by icon, mode and device ratio. Example: QIcon::Selected (3) at ratio
        // 2.0 gives 30000 + 200 = 30200.
        const std::pair<qint64, int> key{row.icon->cacheKey(), static_cast<int>(mode) * 10000 + qRound(ratio * 100)};
        auto pixmap = pixmaps_.constFind(key);
        if (pixmap == pixmaps_.constEnd()) {
            // Emptied whole at 64 entries to bound it.
            if (pixmaps_.size() >= 64) pixmaps_.clear();
            pixmap = pixmaps_.insert(key, row.icon->pixmap(size, ratio, mode));
        }
        painter->drawPixmap(QStyle::alignedRect(option.direction, Qt::AlignCenter, size, box), *pixmap);
        x = box.right() + 1;
    }
    // visualRect mirrors the text's rect in right-to-left layouts.
    const QRect text = QStyle::visualRect(option.direction, r, QRect(x + margin, r.top(), r.right() - margin - x - margin + 1, r.height()));
    // A column too narrow for any text draws nothing more.
    if (text.width() <= 0) return;

    const QColor ink = selected   ? option.palette.color(group, QPalette::HighlightedText)
                       : side     ? rows->accent()
                       : row.path ? option.palette.color(group, QPalette::Text)
                                  : rows->secondary();
    const QFont& font = row.path ? rows->bold() : option.font;
    // The second column's text is the same on every row, so the delegate keeps one layout for it;
    // column 0 keeps one per row in its Look.
    QStaticText& shown = side ? sideShown_ : row.shown;
    int& shownWidth = side ? sideWidth_ : row.shownWidth;
    const int width = text.width();
    auto layOut = [&](QStaticText& out, const QString& words) {
        out.setTextFormat(Qt::PlainText);
        out.setText(words);
        out.prepare(QTransform(), font);
    };
    // Layouts are redone only when the column width changes, so scrolling and repaints reuse them.
    if (shownWidth != width) {
        shownWidth = width;
        const QString& words = side ? side_ : row.text;
        // Too wide as two parts is too wide whole: straight to eliding it.
        bool tooWide = false;
        if (!side) row.split = false;
        // Only left-to-right rows split into the lead and the shared backups part; right-to-left
        // rows always use the whole text.
        if (!side && row.between && option.direction == Qt::LeftToRight) {
            // The backups' part is laid out once for every row that shares it; only the lead is
            // this row's own.
            const FindResults::Between& between = *row.between;
            if (between.shown.text().isEmpty() || between.shownFont != font) {
                layOut(between.shown, QLatin1Char(' ') + between.text);
                between.shownFont = font;
            }
            layOut(shown, row.lead);
            // Example: a lead of 120 and a backups part of 300 fit a 450 column together; in a 400
            // column they do not, and the whole text is elided.
            row.split = shown.size().width() + between.shown.size().width() <= width;
            tooWide = !row.split;
        }
        if (!tooWide && (side || !row.split)) {
            // Laid out whole first: most rows fit, and then that one layout is all they cost.
            layOut(shown, words);
            tooWide = shown.size().width() > width;
        }
        if (tooWide) {
            // Path rows are bold, so they are measured with the bold font; other rows use the
            // option's metrics.
            const QFontMetrics metrics = row.path ? QFontMetrics(font, painter->device()) : option.fontMetrics;
            layOut(shown, metrics.elidedText(words, Qt::ElideMiddle, width));
        }
    }
    const QSizeF size = shown.size();
    const qreal left = option.direction == Qt::RightToLeft ? text.right() + 1 - size.width() : text.left();
    // Centred vertically, rounded down to a whole pixel.
    const qreal top = text.top() + std::floor((text.height() - size.height()) / 2);
    painter->save();
    painter->setFont(font);
    painter->setPen(ink);
    painter->drawStaticText(QPointF(left, top), shown);
    // The shared backups part is drawn right after the lead, at the lead's measured width.
    if (!side && row.split) painter->drawStaticText(QPointF(left + size.width(), top), row.between->shown);
    painter->restore();
}

QSize FindRow::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Every row is one line, so the first row measured sets the size for all rows until the font
    // changes.
    if (!measured_.isValid() || measuredFont_ != option.font) {
        measured_ = QStyledItemDelegate::sizeHint(option, index);
        measuredFont_ = option.font;
    }
    return measured_;
}

}  // namespace kestrix::app
