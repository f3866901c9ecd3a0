#include "Kestrix/Shell/FindPanel.h"

#include <QEvent>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <limits>
#include <string_view>
#include <unordered_map>

#include "Kestrix/Compare/DiffModel.h"
#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/Text.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Model/FindModel.h"
#include "Kestrix/Sheets/ChangeRow.h"
#include "Kestrix/Support/CoreText.h"
#include "KestrixKit/Insight/Fmt.h"

namespace kestrix::app {

namespace {

constexpr int panelWidth = 620;
constexpr int maxListHeight = 340;

QString kindText(ChangeKind kind) {
    switch (kind) {
        case ChangeKind::added: return QStringLiteral("Added");
        case ChangeKind::removed: return QStringLiteral("Removed");
        case ChangeKind::modified: return QStringLiteral("Modified");
    }
    return {};
}

QKeySequence inComparisonKey() { return QKeySequence(Qt::CTRL | Qt::Key_Return); }

QString showInComparison() { return QStringLiteral("Show in comparison"); }

QString inLatestBackup() { return QStringLiteral("In the latest backup; not changed in a compared backup"); }

}  // namespace

FindPanel::FindPanel(FindModel& model, QLineEdit& field, QWidget& window)
    : QFrame(&window), model_(model), field_(field), window_(window) {
    setObjectName(QStringLiteral("findPanel"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    // Opaque, unlike a card's see-through fill: the panel floats over the page's own text.
    QPalette fill = palette();
    fill.setColor(QPalette::Window, fill.color(QPalette::Base));
    setPalette(fill);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 8);
    column->setSpacing(6);

    list_ = new QTreeWidget;
    list_->setObjectName(QStringLiteral("findResults"));
    list_->setColumnCount(2);
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    list_->setItemsExpandable(false);
    list_->setIndentation(18);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setFocusPolicy(Qt::NoFocus);  // the cursor stays in the field
    list_->setTextElideMode(Qt::ElideMiddle);
    list_->setIconSize(QSize(14, 14));
    list_->setFont(Theme::font(Theme::TextStyle::callout));
    // Every row is one line: with uniform heights and a fixed second column, showing results
    // measures only the rows on screen, not every row of every result.
    list_->setUniformRowHeights(true);
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list_->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    list_->header()->resizeSection(
        1, list_->fontMetrics().horizontalAdvance(showInComparison()) + 2 * list_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 12);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(list_, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item, int clicked) { choose(item, clicked == 1 && item->parent()); });
    column->addWidget(list_, 1);

    status_ = Text::label({}, Theme::TextStyle::caption, Text::Tone::secondary);
    status_->setObjectName(QStringLiteral("findStatus"));
    status_->setWordWrap(true);
    status_->setContentsMargins(6, 0, 6, 0);
    column->addWidget(status_);

    field_.installEventFilter(this);
    window_.installEventFilter(this);
    connect(&field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        model_.setQuery(text);
        popUp();
    });
    // The rows are rebuilt only when an answer comes; a query going out changes only the status.
    connect(&model_, &FindModel::changed, this, &FindPanel::renderStatus);
    connect(&model_, &FindModel::resultsChanged, this, [this] {
        render();
        if (field_.hasFocus()) popUp();
    });
    hide();
}

QString FindPanel::sizeChangeText(std::optional<std::int64_t> bytes) {
    if (!bytes) return q(Fmt::unknownValue);
    if (*bytes == 0) return q(Fmt::size(0));
    const std::int64_t magnitude = *bytes > 0 ? *bytes
                                   : *bytes == std::numeric_limits<std::int64_t>::min()
                                       ? std::numeric_limits<std::int64_t>::max()
                                       : -*bytes;
    return (*bytes > 0 ? QStringLiteral("+") : QStringLiteral("\u2212")) + q(Fmt::size(magnitude));
}

QString FindPanel::backupsText(const Comparison& comparison) {
    return BackupChoice{comparison.fromPath, comparison.fromDate}.label() + QStringLiteral(" \u2192 ") +
           BackupChoice{comparison.toPath, comparison.toDate}.label();
}

QString FindPanel::rowText(const std::string& path) {
    const std::string folder = ChangeRecord::parentPathOf(path);
    const QString name = q(ChangeRecord::lastPathComponent(path));
    return folder.empty() ? name : name + QStringLiteral(" \u2014 ") + q(folder);
}

QString FindPanel::entryText(const PathSearch::Entry& entry, const QString& backups) {
    return kindText(entry.change.kind) + QStringLiteral(" \u00b7 ") + sizeChangeText(entry.sizeChange()) +
           QStringLiteral(" \u00b7 ") + backups;
}

void FindPanel::render() {
    const QSignalBlocker quiet(list_);
    list_->clear();
    const QPalette colours = palette();
    QFont bold = list_->font();
    bold.setWeight(QFont::DemiBold);
    // Results share a handful of icons and comparisons: each is made once per answer.
    const QIcon document = Icons::icon(QStringLiteral("doc"), Theme::secondaryText(colours));
    QHash<QString, QIcon> kindIcons;
    std::unordered_map<std::string_view, QString> backups;
    const QString inComparisonTip = QStringLiteral("Open this comparison filtered to this file (%1)")
                                        .arg(inComparisonKey().toString(QKeySequence::NativeText));
    const QBrush secondary = Theme::secondaryText(colours);
    const QBrush accent = Theme::textTint(Theme::accent(), colours);
    QList<QTreeWidgetItem*> rows;
    for (const auto& result : model_.results()) {
        const QString path = q(result.path);
        auto* row = new QTreeWidgetItem;
        row->setText(0, rowText(result.path));
        row->setFont(0, bold);
        row->setToolTip(0, path);
        row->setData(0, pathRole, path);
        row->setIcon(0, document);
        if (result.entries.empty()) {
            // Found by name in the newest backup: no comparison to show it in.
            auto* held = new QTreeWidgetItem(row);
            held->setText(0, inLatestBackup());
            held->setForeground(0, secondary);
            held->setIcon(0, Icons::icon(QStringLiteral("externaldrive.fill"), Theme::secondaryText(colours)));
            held->setData(0, pathRole, path);
        }
        for (const auto& entry : result.entries) {
            const QString symbol = ChangeRow::symbol(entry.change.kind, entry.change.isDirectory);
            auto icon = kindIcons.find(symbol);
            if (icon == kindIcons.end())
                icon = kindIcons.insert(symbol, Icons::icon(symbol, Theme::textTint(ChangeRow::color(entry.change.kind), colours)));
            auto between = backups.find(entry.comparison.id);
            if (between == backups.end()) between = backups.emplace(entry.comparison.id, backupsText(entry.comparison)).first;
            auto* change = new QTreeWidgetItem(row);
            change->setText(0, entryText(entry, between->second));
            change->setForeground(0, secondary);
            change->setIcon(0, *icon);
            change->setText(1, showInComparison());
            change->setForeground(1, accent);
            change->setData(0, pathRole, path);
            change->setData(0, comparisonRole, q(entry.comparison.id));
            change->setToolTip(1, inComparisonTip);
        }
        rows << row;
    }
    list_->addTopLevelItems(rows);
    // A path's row is as wide as the panel; its changes keep "Show in comparison" at the end.
    for (QTreeWidgetItem* row : rows) row->setFirstColumnSpanned(true);
    list_->expandAll();
    if (!rows.isEmpty()) list_->setCurrentItem(rows.front());
    list_->setVisible(!model_.results().empty());
    renderStatus();
}

void FindPanel::renderStatus() {
    QString status;
    if (model_.error()) {
        status = *model_.error();
    } else if (model_.isSearching() && model_.results().empty()) {
        status = QStringLiteral("Searching\u2026");
    } else if (!model_.answered().isEmpty() && model_.results().empty()) {
        const QString query = model_.answered().trimmed();
        if (model_.isReadingNames())
            status = QStringLiteral("No compared backups changed a file matching \u201C%1\u201D. Looking through "
                                    "the latest backup\u2019s names\u2026").arg(query);
        else if (model_.names())
            status = QStringLiteral("No file matching \u201C%1\u201D in the latest backup or in a compared backup.")
                         .arg(query);
        else
            status = QStringLiteral("No compared backups changed a file matching \u201C%1\u201D. Only backups "
                                    "compared before are searched.")
                         .arg(query);
    } else if (model_.hasMore()) {
        status = QStringLiteral("Showing %1 matching files \u2014 type more to narrow them.")
                     .arg(model_.results().size());
    } else if (!model_.results().empty()) {
        status = QStringLiteral("Return opens a file\u2019s history; %1 shows it in the comparison.")
                     .arg(inComparisonKey().toString(QKeySequence::NativeText));
    }
    status_->setText(status);
    status_->setVisible(!status.isEmpty());
    if (isVisible()) place();
}

void FindPanel::popUp() {
    if (model_.query().trimmed().isEmpty()) {
        hide();
        return;
    }
    place();
    show();
    raise();
}

void FindPanel::place() {
    int listHeight = 0;
    const int rowHeight = list_->topLevelItemCount() > 0 ? list_->sizeHintForRow(0) : 0;
    for (int i = 0; i < list_->topLevelItemCount() && listHeight < maxListHeight; ++i)
        listHeight += rowHeight * (1 + list_->topLevelItem(i)->childCount());
    list_->setFixedHeight(std::min(listHeight + 4, maxListHeight));
    const int width = std::min(panelWidth, window_.width() - 24);
    QPoint below = field_.mapTo(&window_, QPoint(field_.width(), field_.height() + 4));
    const int x = std::clamp(below.x() - width, 12, std::max(12, window_.width() - width - 12));
    setFixedWidth(width);
    adjustSize();
    setGeometry(x, below.y(), width, std::min(sizeHint().height(), window_.height() - below.y() - 12));
}

void FindPanel::move(int step) {
    QTreeWidgetItem* current = list_->currentItem();
    if (!current) return;
    QTreeWidgetItem* next = step > 0 ? list_->itemBelow(current) : list_->itemAbove(current);
    if (next) {
        list_->setCurrentItem(next);
        list_->scrollToItem(next);
    }
}

void FindPanel::choose(QTreeWidgetItem* item, bool inComparison) {
    if (!item) return;
    const QString path = item->data(0, pathRole).toString();
    QString comparison = item->data(0, comparisonRole).toString();
    // On a path's row, "in the comparison" is its newest change's.
    if (inComparison && comparison.isEmpty() && item->childCount() > 0)
        comparison = item->child(0)->data(0, comparisonRole).toString();
    hide();
    if (inComparison && !comparison.isEmpty()) emit comparisonRequested(comparison, path);
    else emit historyRequested(path);
}

bool FindPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &window_) {
        if (event->type() == QEvent::Resize && isVisible()) place();
        return false;
    }
    if (event->type() == QEvent::FocusOut) {
        hide();
        return false;
    }
    if (event->type() == QEvent::FocusIn) {
        if (!model_.answered().isEmpty() || model_.isSearching()) popUp();
        return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
        case Qt::Key_Escape:
            if (!isVisible()) return false;
            hide();
            return true;
        case Qt::Key_Down:
        case Qt::Key_Up:
            if (!isVisible()) {
                popUp();
                return true;
            }
            move(key->key() == Qt::Key_Down ? 1 : -1);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            const bool inComparison = key->modifiers() & Qt::ControlModifier;
            if (isVisible() && list_->currentItem() && !model_.isSearching()) {
                choose(list_->currentItem(), inComparison);
            } else {
                model_.searchNow();
                popUp();
            }
            return true;
        }
        default: return false;
    }
}

}  // namespace kestrix::app
