// One change in a list, painted: the kind's icon in its colour (a folder icon for folders), the
// name over its folder (the name elided in the middle, the folder at its head), the differing
// properties, and the size in a 70 px column at the trailing edge; a hairline under each row.
// Reads the roles of ChangesListModel.
#pragma once

#include <QStyledItemDelegate>

class QAbstractItemModel;
class QListView;

#include "KestrixKit/Comparison/ChangeKind.h"

namespace kestrix::app {

class ChangeRow : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int rowHeight = 38;
    // Leading and trailing inset of the row's content.
    static constexpr int inset = 18;

    explicit ChangeRow(QObject* parent = nullptr);

    // "folder.fill" for folders, else the kind's symbol.
    static QString symbol(ChangeKind kind, bool isDirectory);
    static QColor color(ChangeKind kind);
    // A frameless list of `model` painted with this delegate: uniform rows, no selection, no
    // horizontal scrolling, the background left to the card.
    static QListView* listView(QAbstractItemModel* model, const QString& name);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace kestrix::app
