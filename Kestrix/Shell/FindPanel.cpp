/*
 * Floats a results panel under the toolbar's search field. Typed text goes to FindModel; the
 * model's changed signal redraws only the status line, while resultsChanged rebuilds the rows too.
 * Event filters on the field and the window drive the panel: keys in the field move the tree's
 * current row, choose a row or force a search, focus changes open and close it, and window resizes
 * re-place it. place sizes the list from the row counts and anchors the panel under the field's
 * right edge. Choosing a row hides the panel and emits historyRequested or comparisonRequested.
 */
#include "Kestrix/Shell/FindPanel.h"

#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include "Kestrix/Components/Text.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Model/FindModel.h"
#include "Kestrix/Shell/FindResults.h"

namespace kestrix::app {

namespace {

constexpr int panelWidth = 620;
constexpr int maxListHeight = 340;

// Qt maps Ctrl to Command on macOS, and NativeText shows the key in the platform's own form.
QKeySequence inComparisonKey() { return QKeySequence(Qt::CTRL | Qt::Key_Return); }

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

    rows_ = new FindResults(this);
    list_ = new QTreeView;
    list_->setObjectName(QStringLiteral("findResults"));
    list_->setModel(rows_);
    // FindRow paints every row itself from the Look that FindResults caches for it.
    list_->setItemDelegate(new FindRow(list_));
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
    // The second column is just wide enough for "Show in comparison" in the list's font, plus the
    // focus-frame margin on both sides and 12 pixels of slack.
    list_->header()->resizeSection(1, list_->fontMetrics().horizontalAdvance(FindResults::showInComparison()) +
                                          2 * list_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 12);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A click in column 1 counts as "in comparison" only on a change row, which has a parent;
    // anywhere on a path row it asks for the history.
    connect(list_, &QTreeView::clicked, this,
            [this](const QModelIndex& clicked) { choose(clicked, clicked.column() == 1 && clicked.parent().isValid()); });
    column->addWidget(list_, 1);

    status_ = Text::label({}, Theme::TextStyle::caption, Text::Tone::secondary);
    status_->setObjectName(QStringLiteral("findStatus"));
    status_->setWordWrap(true);
    status_->setContentsMargins(6, 0, 6, 0);
    column->addWidget(status_);

    // Filtering the field lets the panel take arrows, Return and Escape while the cursor stays
    // there; filtering the window lets the panel follow resizes.
    field_.installEventFilter(this);
    window_.installEventFilter(this);
    // textEdited fires only for the user's edits, not for setText, so text set by code does not
    // pop the panel up.
    connect(&field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        model_.setQuery(text);
        popUp();
    });
    // The rows are rebuilt only when an answer comes; a query going out changes only the status.
    connect(&model_, &FindModel::changed, this, &FindPanel::renderStatus);
    connect(&model_, &FindModel::resultsChanged, this, [this] {
        render();
        // An answer that arrives after the field has lost focus updates the rows without reopening
        // the panel.
        if (field_.hasFocus()) popUp();
    });
    hide();
}

void FindPanel::render() {
    QFont bold = list_->font();
    bold.setWeight(QFont::DemiBold);
    // The palette and bold font go to the model, which builds row text and icons against them.
    rows_->setResults(model_.sharedResults(), palette(), bold);
    // A path's row is as wide as the panel; its changes keep "Show in comparison" at the end.
    const int paths = rows_->rowCount();
    // Path rows span both columns to take the full width; change rows keep the second column for
    // their link.
    for (int i = 0; i < paths; ++i) list_->setFirstColumnSpanned(i, {}, true);
    // Every path is expanded, because its changes are the content; the first path becomes current
    // so Return works without an arrow press first.
    list_->expandAll();
    if (paths > 0) list_->setCurrentIndex(rows_->index(0, 0));
    list_->setVisible(paths > 0);
    renderStatus();
}

void FindPanel::renderStatus() {
    QString status;
    // Checked in order: an error wins; "Searching" shows only while no rows are on screen; the
    // no-match wording depends on whether the latest backup's names are being read or were read;
    // the key hint shows last.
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
        // The count is the rows on hand, and the status asks for more words instead of listing the
        // rest.
        status = QStringLiteral("Showing %1 matching files \u2014 type more to narrow them.")
                     .arg(model_.results().size());
    } else if (!model_.results().empty()) {
        status = QStringLiteral("Return opens a file\u2019s history; %1 shows it in the comparison.")
                     .arg(inComparisonKey().toString(QKeySequence::NativeText));
    }
    status_->setText(status);
    status_->setVisible(!status.isEmpty());
    // A new status can wrap to more or fewer lines, so a visible panel is re-placed to fit its
    // height.
    if (isVisible()) place();
}

void FindPanel::popUp() {
    // A blank or whitespace-only query hides the panel instead of showing an empty frame.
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
    const int paths = rows_->rowCount();
    // All rows share one height, so the height is the first row's hint times the path and change
    // rows; the loop stops once it passes the cap. Example: rows of 20 with paths of 3 and 1
    // changes give 80 + 40 = 120, plus 4 makes 124.
    const int rowHeight = paths > 0 ? list_->sizeHintForRow(0) : 0;
    for (int i = 0; i < paths && listHeight < maxListHeight; ++i)
        listHeight += rowHeight * (1 + rows_->rowCount(rows_->index(i, 0)));
    list_->setFixedHeight(std::min(listHeight + 4, maxListHeight));
    // The panel is at most 620 wide, or the window less 24, and ends at the field's right edge; x
    // keeps 12 pixels from each side, and the max keeps the clamp's range valid when the window is
    // narrow. Example: a 500-wide window gives a width of 476 and x of 12.
    const int width = std::min(panelWidth, window_.width() - 24);
    QPoint below = field_.mapTo(&window_, QPoint(field_.width(), field_.height() + 4));
    const int x = std::clamp(below.x() - width, 12, std::max(12, window_.width() - width - 12));
    setFixedWidth(width);
    adjustSize();
    // The height is capped to the room left below the field, keeping 12 pixels free at the
    // window's bottom.
    setGeometry(x, below.y(), width, std::min(sizeHint().height(), window_.height() - below.y() - 12));
}

void FindPanel::move(int step) {
    const QModelIndex current = list_->currentIndex();
    if (!current.isValid()) return;
    // indexBelow and indexAbove walk the expanded rows in display order, so the arrows pass from a
    // path into its changes and on to the next path; at either end the current row stays.
    const QModelIndex next = step > 0 ? list_->indexBelow(current) : list_->indexAbove(current);
    if (next.isValid()) {
        list_->setCurrentIndex(next);
        list_->scrollTo(next);
    }
}

void FindPanel::choose(const QModelIndex& row, bool inComparison) {
    if (!row.isValid()) return;
    // Column 1 carries no path or comparison roles, so both are read from column 0 of the same
    // row.
    const QModelIndex first = row.siblingAtColumn(0);
    const QString path = first.data(FindResults::pathRole).toString();
    QString comparison = first.data(FindResults::comparisonRole).toString();
    // On a path's row, "in the comparison" is its newest change's.
    if (inComparison && comparison.isEmpty() && rows_->rowCount(first) > 0)
        comparison = rows_->index(0, 0, first).data(FindResults::comparisonRole).toString();
    hide();
    // With no comparison, as for a path found only by name, even Ctrl+Return falls back to the
    // history.
    if (inComparison && !comparison.isEmpty()) emit comparisonRequested(comparison, path);
    else emit historyRequested(path);
}

bool FindPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &window_) {
        // Window events are only watched, never consumed.
        if (event->type() == QEvent::Resize && isVisible()) place();
        return false;
    }
    // The list never takes focus, so clicking a row leaves the focus in the field and does not
    // close the panel this way.
    if (event->type() == QEvent::FocusOut) {
        hide();
        return false;
    }
    if (event->type() == QEvent::FocusIn) {
        // Focus coming back reopens the panel only when there is an answer to show or a search in
        // flight.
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
            // With the panel closed, the first arrow press only reopens it.
            if (!isVisible()) {
                popUp();
                return true;
            }
            move(key->key() == Qt::Key_Down ? 1 : -1);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            // Ctrl with Return or Enter means the comparison, the same key the status line names.
            const bool inComparison = key->modifiers() & Qt::ControlModifier;
            // While a search runs, the rows may belong to an earlier query, so Return starts a
            // search at once instead of choosing one of them.
            if (isVisible() && list_->currentIndex().isValid() && !model_.isSearching()) {
                choose(list_->currentIndex(), inComparison);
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
