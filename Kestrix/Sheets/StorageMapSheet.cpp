/*
 * Shows a TreemapModel that the dialog owns, in a stack of three pages: loading, message and map.
 * render() picks the page from the model's state each time the model emits changed. The map page
 * holds a breadcrumb of the current folder, a summary with a legend, a note for partial
 * comparisons and the TreemapView. open() builds the model, selects a comparison and shows the
 * sheet window-modally. reject and the destructor cancel the model's work, and the destructor
 * disconnects first so render is not reached during teardown.
 */
#include "Kestrix/Sheets/StorageMapSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <limits>

#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/Text.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Components/Widgets.h"
#include "Kestrix/Sheets/TreemapModel.h"
#include "Kestrix/Sheets/TreemapView.h"
#include "Kestrix/Support/CoreText.h"
#include "KestrixKit/Insight/Fmt.h"

namespace kestrix::app {

namespace {

// Formats a byte delta with "+" or a true minus sign (U+2212); zero gets no sign. The int64
// minimum is clamped to the maximum because negating it would overflow. For example, −1500 becomes
// the minus sign followed by Fmt::size(1500).
QString signedSize(std::int64_t bytes) {
    if (bytes == 0) return q(Fmt::size(0));
    const std::int64_t magnitude = bytes == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max()
                                                                                     : (bytes < 0 ? -bytes : bytes);
    return (bytes > 0 ? QStringLiteral("+") : QString(QChar(0x2212))) + q(Fmt::size(magnitude));
}

// Builds one legend item: an 8-pixel dot in the colour at 55% opacity, beside a secondary caption.
QWidget* legendEntry(const QColor& color, const QString& text) {
    auto* entry = new QWidget;
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    QColor tile = color;
    tile.setAlphaF(0.55f);
    row->addWidget(new Dot(8, tile));
    row->addWidget(Text::label(text, Theme::TextStyle::caption, Text::Tone::secondary));
    return entry;
}

}  // namespace

StorageMapSheet::StorageMapSheet(std::unique_ptr<TreemapModel> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("storageMap"));
    setWindowTitle(QStringLiteral("Storage map"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(600, 460);
    resize(820, 600);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    QPushButton* done = nullptr;
    // sheetHeader fills in done through its out-parameter, so the connect has to follow this call.
    QLayout* header = sheetHeader(QStringLiteral("Storage map"), subtitle_, done);
    connect(done, &QPushButton::clicked, this, &StorageMapSheet::reject);
    outer->addLayout(header);
    outer->addWidget(divider());

    pages_ = new QStackedWidget;
    outer->addWidget(pages_, 1);

    pages_->addWidget(buildLoadingPage());
    // messageColumn likewise fills in messageIcon_ and messageText_, which render's showMessage
    // writes to.
    message_ = messageColumn(messageIcon_, messageText_, 380);
    pages_->addWidget(message_);
    // The pages go in as loading, message, map; page() tells them apart by pointer, not index.
    pages_->addWidget(buildMapPage());

    connect(model_.get(), &TreemapModel::changed, this, &StorageMapSheet::render);
    // Runs once here so the stack matches the model's state before any changed signal arrives.
    render();
}

QWidget* StorageMapSheet::buildLoadingPage() {
    loading_ = new QWidget;
    auto* column = new QVBoxLayout(loading_);
    column->setSpacing(12);
    column->addStretch(1);
    spinner_ = new Spinner;
    column->addWidget(spinner_, 0, Qt::AlignHCenter);
    progress_ = Text::label({}, Theme::TextStyle::callout);
    progress_->setObjectName(QStringLiteral("progress"));
    column->addWidget(progress_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return loading_;
}

// The folder's path as buttons, the summary with the legend, and the map.
QWidget* StorageMapSheet::buildMapPage() {
    map_ = new QWidget;
    auto* column = new QVBoxLayout(map_);
    column->setContentsMargins(20, 12, 20, 16);
    column->setSpacing(8);
    auto* crumbRow = new QWidget;
    crumbRow->setObjectName(QStringLiteral("breadcrumb"));
    crumbs_ = new QHBoxLayout(crumbRow);
    crumbs_->setContentsMargins(0, 0, 0, 0);
    crumbs_->setSpacing(2);
    column->addWidget(crumbRow);
    auto* facts = new QHBoxLayout;
    facts->setSpacing(14);
    summary_ = Text::label({}, Theme::TextStyle::caption, Text::Tone::secondary);
    summary_->setObjectName(QStringLiteral("summary"));
    facts->addWidget(summary_, 1);
    facts->addWidget(legendEntry(Theme::healthy(), QStringLiteral("Grew")));
    facts->addWidget(legendEntry(Theme::critical(), QStringLiteral("Shrank")));
    column->addLayout(facts);
    partial_ = Text::label(QStringLiteral("This comparison did not finish, so the map shows only the changes stored "
                                          "before it stopped."),
                           Theme::TextStyle::caption, Text::Tone::secondary);
    partial_->setObjectName(QStringLiteral("partial"));
    partial_->setWordWrap(true);
    column->addWidget(partial_);
    view_ = new TreemapView(*model_);
    column->addWidget(view_, 1);
    return map_;
}

StorageMapSheet::~StorageMapSheet() {
    // The model's work ends before the widgets it reports to.
    disconnect(model_.get(), nullptr, this, nullptr);
    model_->cancel();
    model_.reset();
}

StorageMapSheet* StorageMapSheet::open(QWidget* parent, QThreadPool& pool, std::shared_ptr<BackupStore> store,
                                       const QString& comparisonID) {
    auto* sheet = new StorageMapSheet(std::make_unique<TreemapModel>(pool, std::move(store)), parent);
    // The sheet deletes itself when closed, so the returned pointer is only good until then.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->model().select(comparisonID);
    // Qualified because the static open declared by this class hides QDialog's open by name.
    sheet->QDialog::open();
    return sheet;
}

void StorageMapSheet::reject() {
    // The Done button and Escape both arrive here, so the model's work stops whenever the sheet is
    // dismissed.
    model_->cancel();
    QDialog::reject();
}

void StorageMapSheet::setAnimated(bool animated) { spinner_->setAnimated(animated); }

QString StorageMapSheet::page() const {
    QWidget* current = pages_->currentWidget();
    if (current == loading_) return QStringLiteral("loading");
    if (current == message_) return QStringLiteral("message");
    return QStringLiteral("map");
}

QString StorageMapSheet::crumbTitle(const StorageTree::Node& node) {
    // The root folder is shown as "Top" instead of its own name.
    return node.path == StorageTree::rootPath ? QStringLiteral("Top") : q(node.name);
}

QString StorageMapSheet::summary(const StorageTree::Node& folder, std::int64_t unsizedChildren) {
    QString text = QStringLiteral("%1 changes \u00B7 %2 net \u00B7 %3 moved")
                       .arg(q(Fmt::integer(folder.changeCount)), signedSize(folder.netBytes), q(Fmt::size(folder.magnitude)));
    // unsizedChildren of 0 adds nothing, 1 uses the singular wording and larger counts the plural.
    if (unsizedChildren == 1) text += QStringLiteral(" \u00B7 1 item without a size change is not shown");
    else if (unsizedChildren > 1)
        text += QStringLiteral(" \u00B7 %1 items without a size change are not shown").arg(q(Fmt::integer(unsizedChildren)));
    return text;
}

QString StorageMapSheet::subtitle(const Comparison& comparison) {
    if (comparison.fromDate && comparison.toDate) {
        return q(Fmt::timestamp(*comparison.fromDate)) + QStringLiteral(" \u2192 ") + q(Fmt::timestamp(*comparison.toDate));
    }
    return q(ChangeRecord::lastPathComponent(comparison.fromPath)) + QStringLiteral(" \u2192 ") +
           q(ChangeRecord::lastPathComponent(comparison.toPath));
}

std::optional<QString> StorageMapSheet::emptyText(const StorageTree& tree, const std::string& folder) {
    // An empty tree has its own text. Otherwise a message appears only when the folder has no
    // sized children, which lets render append it to the summary.
    if (tree.isEmpty()) return QStringLiteral("Nothing changed between these two backups, so there is nothing to map.");
    if (!tree.sizedChildren(folder).empty()) return std::nullopt;
    return QStringLiteral("None of the changes here changed a size, so there is nothing to map. Their sizes may be "
                          "unknown, or only their dates and attributes changed.");
}

void StorageMapSheet::render() {
    const TreemapModel& m = *model_;
    const auto comparison = m.selectedComparison();
    subtitle_->setText(comparison ? subtitle(*comparison) : QString());
    const qreal dpr = devicePixelRatioF();
    auto showMessage = [&](const QString& symbol, const QColor& tint, const QString& text) {
        messageIcon_->setPixmap(Icons::pixmap(symbol, 30, tint, dpr));
        messageText_->setText(text);
        pages_->setCurrentWidget(message_);
    };
    // The order of the checks matters: loading wins over an error, and an error wins over a
    // missing or empty tree.
    if (m.isLoading()) {
        progress_->setText(m.progressText().value_or(QStringLiteral("Reading the changes\u2026")));
        pages_->setCurrentWidget(loading_);
    } else if (m.error()) {
        showMessage(QStringLiteral("exclamationmark.triangle.fill"), Theme::critical(), *m.error());
    } else if (!m.tree()) {
        showMessage(QStringLiteral("square.grid.3x3.fill"), Theme::secondaryText(palette()),
                    QStringLiteral("No comparison is selected."));
    } else if (m.tree()->isEmpty()) {
        // Safe to dereference: with an empty tree, emptyText always returns its first message.
        showMessage(QStringLiteral("checkmark.circle"), Theme::secondaryText(palette()), *emptyText(*m.tree(), m.currentPath()));
    } else {
        const StorageTree::Node folder = m.currentNode();
        summary_->setText(summary(folder, m.tree()->unsizedChildCount(m.currentPath())));
        // The partial note is also hidden when no comparison is selected.
        partial_->setVisible(comparison && comparison->isPartial);
        renderCrumbs();
        pages_->setCurrentWidget(map_);
        // An unsized folder keeps its breadcrumb, so the way back stays in reach.
        if (auto why = emptyText(*m.tree(), m.currentPath())) summary_->setText(summary_->text() + QStringLiteral(" \u2014 ") + *why);
    }
}

void StorageMapSheet::renderCrumbs() {
    // The row is rebuilt only when the folder changes. The count() test forces the first build
    // even if crumbsFor_ already matches the current path.
    if (crumbsFor_ == model_->currentPath() && crumbs_->count() > 0) return;
    crumbsFor_ = model_->currentPath();
    clearLayout(crumbs_);
    const auto crumbs = model_->breadcrumb();
    for (std::size_t i = 0; i < crumbs.size(); ++i) {
        if (i > 0) crumbs_->addWidget(Text::label(QStringLiteral("\u203A"), Theme::TextStyle::callout, Text::Tone::tertiary));
        // The last crumb is a plain label and ends the loop. The stretch added afterwards keeps
        // every crumb packed to the left.
        if (i + 1 == crumbs.size()) {
            // Where the map is: a title, not a way back.
            auto* here = Text::label(crumbTitle(crumbs[i]), Theme::TextStyle::callout, Text::Tone::primary, QFont::DemiBold);
            here->setObjectName(QStringLiteral("here"));
            here->setContentsMargins(6, 0, 0, 0);
            crumbs_->addWidget(here);
            break;
        }
        auto* crumb = new QPushButton(crumbTitle(crumbs[i]));
        // clickCrumb finds buttons by this name, so the index is the crumb's position in
        // breadcrumb(), with separators not counted.
        crumb->setObjectName(QStringLiteral("crumb%1").arg(i));
        crumb->setFlat(true);
        crumb->setFont(Theme::font(Theme::TextStyle::callout));
        crumb->setCursor(Qt::PointingHandCursor);
        crumb->setToolTip(q(crumbs[i].path));
        // The path is copied into the lambda so that it outlives the local crumbs vector.
        const std::string path = crumbs[i].path;
        // Queued: opening a folder rebuilds this row, the clicked button included.
        connect(crumb, &QPushButton::clicked, model_.get(), [this, path] { model_->open(path); }, Qt::QueuedConnection);
        crumbs_->addWidget(crumb);
    }
    crumbs_->addStretch(1);
}

void StorageMapSheet::clickCrumb(int index) {
    // A missing index is ignored, and so is the last crumb, which has no button. The folder opens
    // only once the queued connection runs in the event loop.
    auto* crumb = findChild<QPushButton*>(QStringLiteral("crumb%1").arg(index));
    if (crumb) crumb->click();
}

}  // namespace kestrix::app
