/*
 * An item delegate that paints each change row of a list by hand, from left to right: an icon for
 * the change kind, the name and parent folder stacked and elided, an optional differences text, a
 * size column and a thin separator. `listView` builds a `QListView` set up for it, with
 * fixed-height rows, no selection and no horizontal scroll bar. Every painted value comes from the
 * `ChangesListModel` roles, and icons are cached in a function-static hash shared by all rows.
 */
#include "Kestrix/Sheets/ChangeRow.h"

#include <QListView>

#include <QHash>
#include <QPainter>

#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Sheets/ChangesListModel.h"

namespace kestrix::app {

ChangeRow::ChangeRow(QObject* parent) : QStyledItemDelegate(parent) {}

QString ChangeRow::symbol(ChangeKind kind, bool isDirectory) {
    // Folders always get the folder symbol whatever their kind. For other rows, the `symbolName`
    // view is converted as Latin-1 with its explicit size.
    return isDirectory ? QStringLiteral("folder.fill") : QString::fromLatin1(symbolName(kind).data(), static_cast<int>(symbolName(kind).size()));
}

QListView* ChangeRow::listView(QAbstractItemModel* model, const QString& name) {
    auto* list = new QListView;
    list->setObjectName(name);
    list->setModel(model);
    // The delegate is parented to the list, so it is deleted along with it. Uniform item sizes are
    // consistent with `sizeHint`, which returns the same height for every row.
    list->setItemDelegate(new ChangeRow(list));
    list->setFrameShape(QFrame::NoFrame);
    list->setUniformItemSizes(true);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->viewport()->setAutoFillBackground(false);
    return list;
}

QColor ChangeRow::color(ChangeKind kind) {
    switch (kind) {
        case ChangeKind::added: return Theme::healthy();
        case ChangeKind::removed: return Theme::critical();
        case ChangeKind::modified: return Theme::accent();
    }
    // This is reached only for a value outside the three cases, for example an unexpected integer
    // from `KindRole` cast to `ChangeKind`.
    return Theme::accent();
}

QSize ChangeRow::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // Each row takes the view's full width at the fixed `rowHeight`.
    return {option.rect.width(), rowHeight};
}

// Stays whole: one row's paint pass, left to right, in painting order.
void ChangeRow::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = option.palette;
    const QRect r = option.rect;
    if (option.state & QStyle::State_MouseOver) {
        QColor hover = Theme::accent();
        hover.setAlphaF(0.06f);
        painter->fillRect(r, hover);
    }
    const auto kind = static_cast<ChangeKind>(index.data(ChangesListModel::KindRole).toInt());
    const bool folder = index.data(ChangesListModel::IsDirectoryRole).toBool();

    // The icons are the same few for every row: rendered once per colour and ratio.
    static QHash<QString, QPixmap> icons;
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // The kind number is part of the key because folders share one symbol but are tinted by kind:
    // an added folder and a removed folder both use "folder.fill", in green and red. The ratio
    // keeps pixmaps for different screens apart.
    const QString key = symbol(kind, folder) + QString::number(static_cast<int>(kind)) + QString::number(dpr);
    auto it = icons.find(key);
    if (it == icons.end()) it = icons.insert(key, Icons::pixmap(symbol(kind, folder), 12, color(kind), dpr));
    int x = r.left() + inset;
    painter->drawPixmap(QPointF(x + 2, r.top() + (r.height() - 12) / 2.0), *it);
    // The cursor moves past a 16-pixel icon slot and an 8-pixel gap.
    x += 16 + 8;

    const int sizeWidth = 70;
    const int right = r.right() - inset;
    const QString differences = index.data(ChangesListModel::DifferencesRole).toString();
    const QFont diffFont = [] {
        QFont f = Theme::font(Theme::TextStyle::caption2);
        f.setPixelSize(9);
        return f;
    }();
    int differencesWidth = 0;
    if (!differences.isEmpty()) {
        // The differences text is capped at a third of the width left. For example, with 300
        // pixels between `x` and `right`, it gets at most 100 pixels.
        differencesWidth = std::min(QFontMetrics(diffFont).horizontalAdvance(differences) + 4, (right - x) / 3);
    }
    // Space on the right is reserved for the size column, the differences box plus its 12-pixel
    // gap, and 8 more pixels. For example, with `right` at 600 and a 50-pixel differences width:
    // 600 − 70 − 62 − 8 = 460.
    const int textRight = right - sizeWidth - (differencesWidth > 0 ? differencesWidth + 12 : 0) - 8;

    const QFont nameFont = Theme::font(Theme::TextStyle::callout);
    const QFont folderFont = Theme::font(Theme::TextStyle::caption2);
    const QFontMetrics nameMetrics(nameFont), folderMetrics(folderFont);
    const int textWidth = std::max(0, textRight - x);
    // The name line, a 1-pixel gap and the folder line are centred together in the row's height.
    const int top = r.top() + (r.height() - nameMetrics.height() - 1 - folderMetrics.height()) / 2;
    painter->setFont(nameFont);
    painter->setPen(Theme::primaryText(pal));
    // Middle elision keeps both the start and the extension of a long name. Left elision on the
    // parent path below keeps the folders nearest the file.
    painter->drawText(QRect(x, top, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, textWidth));
    painter->setFont(folderFont);
    painter->setPen(Theme::secondaryText(pal));
    painter->drawText(QRect(x, top + nameMetrics.height() + 1, textWidth, folderMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      folderMetrics.elidedText(index.data(ChangesListModel::ParentPathRole).toString(), Qt::ElideLeft,
                                               textWidth));

    if (differencesWidth > 0) {
        painter->setFont(diffFont);
        painter->setPen(Theme::tertiaryText(pal));
        // The box ends 12 pixels before the size column, the same gap that was reserved in
        // `textRight`.
        const QRect box(right - sizeWidth - 12 - differencesWidth, r.top(), differencesWidth, r.height());
        painter->drawText(box, Qt::AlignRight | Qt::AlignVCenter,
                          QFontMetrics(diffFont).elidedText(differences, Qt::ElideRight, differencesWidth));
    }

    QFont sizeFont = Theme::font(Theme::TextStyle::caption);
    painter->setFont(sizeFont);
    painter->setPen(Theme::secondaryText(pal));
    painter->drawText(QRect(right - sizeWidth, r.top(), sizeWidth, r.height()), Qt::AlignRight | Qt::AlignVCenter,
                      index.data(ChangesListModel::SizeTextRole).toString());

    QColor line = Theme::separator(pal);
    line.setAlphaF(0.4f);
    painter->setPen(QPen(line, 1));
    // The separator is inset on both sides and offset by half a pixel so a 1-pixel line lands on a
    // single pixel row.
    painter->drawLine(QPointF(r.left() + inset, r.bottom() + 0.5), QPointF(r.right() - inset, r.bottom() + 0.5));
    painter->restore();
}

}  // namespace kestrix::app
