/*
 * Builds the compare screen as a scrolling column of cards and keeps it in step with a DiffModel
 * and with the app's disk-access status. The constructor creates every widget once. User edits go
 * straight to the model's setters. The model's changed signal drives render, which rewrites the
 * widgets from model state, and visibleChangesChanged drives renderList, which refills the capped
 * list model. Values copied back from the model are written under QSignalBlocker so that a render
 * does not echo into the setters. Each time the view is shown, it calls prepare on the model.
 */
#include "Kestrix/Compare/CompareView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Kestrix/Components/Card.h"
#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/StatTile.h"
#include "Kestrix/Components/Text.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Components/Widgets.h"
#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Sheets/ChangeRow.h"
#include "Kestrix/Sheets/ChangesExport.h"
#include "Kestrix/Sheets/ChangesListModel.h"
#include "Kestrix/Sheets/ExportButton.h"
#include "Kestrix/Support/CoreText.h"
#include "Kestrix/Support/HomeFolder.h"
#include "KestrixKit/Insight/Fmt.h"

namespace kestrix::app {

namespace {

// A secondary caption that wraps.
QLabel* caption(const QString& text) {
    auto* label = Text::label(text, Theme::TextStyle::caption, Text::Tone::secondary);
    label->setWordWrap(true);
    return label;
}

// An icon before a wrapping text, both in one colour.
QWidget* iconLine(const QString& symbol, const QColor& color, Theme::TextStyle style, QLabel*& text, QWidget* owner) {
    // The text label goes back to the caller through the reference parameter; the symbol's tint is
    // read from owner's palette when the line is built, not on later palette changes.
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const QColor tint = Theme::textTint(color, owner->palette());
    row->addWidget(symbolLabel(symbol, Theme::pixelSize(style), tint, owner), 0, Qt::AlignTop);
    // Created empty here. buildErrorCard names it and render fills it; buildSummaryCard sets its
    // fixed sentence.
    text = Text::tinted({}, style, tint);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    return line;
}

QString kindTitle(ChangeKind kind) {
    // Makes a title from the kind's stored text by upper-casing only its first character; the rest
    // keeps its stored case.
    QString text = QString::fromLatin1(storedText(kind).data(), static_cast<int>(storedText(kind).size()));
    text[0] = text[0].toUpper();
    return text;
}

}  // namespace

CompareView::CompareView(DiffModel& model, AppModel& app, QWidget* parent)
    : QWidget(parent), model_(model), app_(app) {
    setObjectName(QStringLiteral("compare"));
    QVBoxLayout* column = nullptr;
    // scrollingColumn returns the scrolling container and hands back the inner column layout
    // through column; cards are added to that layout.
    column_ = scrollingColumn(this, column);

    // Without the permission: only the locked notice.
    column->addWidget(buildLockedCard());

    // Every card except the locked notice sits inside unlocked_, so render can swap the two states
    // with one visibility change each.
    unlocked_ = new QWidget;
    auto* blocks = new QVBoxLayout(unlocked_);
    blocks->setContentsMargins(0, 0, 0, 0);
    blocks->setSpacing(16);
    blocks->addWidget(buildPickerCard());
    blocks->addWidget(buildErrorCard());
    blocks->addWidget(buildSummaryCard());
    blocks->addWidget(buildChangesCard());
    column->addWidget(unlocked_);
    column->addStretch(1);

    // Model state and the disk-access status both trigger a render of everything except the list.
    // Only a change in the filtered results refills the list.
    connect(&model_, &DiffModel::changed, this, &CompareView::render);
    connect(&model_, &DiffModel::visibleChangesChanged, this, &CompareView::renderList);
    connect(&app_, &AppModel::fdaStatusChanged, this, &CompareView::render);
    // Both renders run once here, so the widgets show the model's state before any signal arrives.
    render();
    renderList();
}

Card* CompareView::buildLockedCard() {
    locked_ = new Card;
    locked_->setObjectName(QStringLiteral("locked"));
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(symbolLabel(QStringLiteral("lock.fill"), Theme::pixelSize(Theme::TextStyle::title2),
                               Theme::textTint(Theme::warning(), palette()), this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(Text::label(QStringLiteral("Comparing backups needs Full Disk Access"), Theme::TextStyle::headline));
    auto* why = Text::label(QStringLiteral("tmutil cannot read backup contents without it, so there is nothing to diff."),
                            Theme::TextStyle::callout, Text::Tone::secondary);
    why->setWordWrap(true);
    texts->addWidget(why);
    row->addLayout(texts, 1);
    auto* how = prominentButton(QStringLiteral("Show me how"), QStringLiteral("sparkles"));
    how->setObjectName(QStringLiteral("showMeHow"));
    // The view only forwards the click; it does not show the guide itself.
    connect(how, &QPushButton::clicked, this, &CompareView::guideRequested);
    row->addWidget(how, 0, Qt::AlignVCenter);
    locked_->content()->addLayout(row);
    return locked_;
}

// 1. The pair, the options and the action.
Card* CompareView::buildPickerCard() {
    // Both the running row and the idle row are added here; render shows exactly one of them,
    // based on whether the model has progress text.
    auto* picker = new Card(QStringLiteral("Compare two backups"), QStringLiteral("arrow.left.arrow.right"));
    picker->setObjectName(QStringLiteral("pickerCard"));
    unavailable_ = Text::label({}, Theme::TextStyle::callout, Text::Tone::secondary);
    unavailable_->setObjectName(QStringLiteral("unavailable"));
    unavailable_->setWordWrap(true);
    picker->content()->addWidget(unavailable_);
    picker->content()->addWidget(buildPickers());
    picker->content()->addLayout(buildDepthRow());
    picker->content()->addWidget(caption(QStringLiteral("Each level is a network round-trip \u2014 deeper is slower.")));
    picker->content()->addLayout(buildAttributesBlock());
    picker->content()->addWidget(buildRunningRow());
    picker->content()->addWidget(buildIdleRow());
    return picker;
}

QWidget* CompareView::buildPickers() {
    pickers_ = new QWidget;
    auto* row = new QHBoxLayout(pickers_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // Adds a label and then a combo box to the shared row. The box gets stretch 1, so the two
    // pickers split the spare width.
    auto makePicker = [&](const QString& label, const QString& name) {
        row->addWidget(Text::label(label, Theme::TextStyle::body));
        auto* box = new QComboBox;
        box->setObjectName(name);
        box->setFont(Theme::font(Theme::TextStyle::body));
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        box->setMinimumContentsLength(18);
        row->addWidget(box, 1);
        return box;
    };
    from_ = makePicker(QStringLiteral("From"), QStringLiteral("from"));
    row->addWidget(symbolLabel(QStringLiteral("arrow.right"), 14, Theme::secondaryText(palette()), this));
    to_ = makePicker(QStringLiteral("To"), QStringLiteral("to"));
    // Turns a picked item into a model path. Each item carries its path as data, so an item
    // without valid data sets that side to nullopt.
    auto choose = [this](QComboBox* box, int index) {
        const QVariant path = box->itemData(index);
        std::optional<std::string> value;
        if (path.isValid()) value = path.toString().toStdString();
        if (box == from_) model_.setFromPath(value);
        else model_.setToPath(value);
    };
    // activated fires only for choices the user makes, so the index that renderPickers sets in
    // code never calls back into the model.
    connect(from_, &QComboBox::activated, this, [this, choose](int index) { choose(from_, index); });
    connect(to_, &QComboBox::activated, this, [this, choose](int index) { choose(to_, index); });
    return pickers_;
}

QLayout* CompareView::buildDepthRow() {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    depth_ = new QSpinBox;
    depth_->setObjectName(QStringLiteral("depth"));
    depth_->setPrefix(QStringLiteral("Depth: "));
    // The range matches the clamp in DiffModel::setDepth, so the widget and the model accept the
    // same values.
    depth_->setRange(DiffModel::minDepth, DiffModel::maxDepth);
    depth_->setSingleStep(1);
    depth_->setFont(Theme::font(Theme::TextStyle::body));
    // Every step reaches the model at once. renderOptions blocks this signal when it writes the
    // model's value back.
    connect(depth_, &QSpinBox::valueChanged, &model_, &DiffModel::setDepth);
    row->addWidget(depth_);
    unlimited_ = new QCheckBox(QStringLiteral("No limit"));
    unlimited_->setObjectName(QStringLiteral("noLimit"));
    unlimited_->setFont(Theme::font(Theme::TextStyle::body));
    // When no limit is checked, renderOptions disables the depth box.
    connect(unlimited_, &QCheckBox::toggled, &model_, &DiffModel::setUnlimitedDepth);
    row->addWidget(unlimited_);
    row->addStretch(1);
    return row;
}

QLayout* CompareView::buildAttributesBlock() {
    auto* block = new QVBoxLayout;
    block->setSpacing(10);
    attributes_ = new QCheckBox(QStringLiteral("Also compare extended attributes and ownership"));
    attributes_->setObjectName(QStringLiteral("attributes"));
    attributes_->setFont(Theme::font(Theme::TextStyle::body));
    connect(attributes_, &QCheckBox::toggled, &model_, &DiffModel::setCompareExtendedAttributes);
    block->addWidget(attributes_);
    block->addWidget(caption(QStringLiteral("Off by default. tmutil normally compares extended attributes, which costs an "
                                            "extra round-trip per file and reports churn nobody acts on.")));
    return block;
}

QWidget* CompareView::buildRunningRow() {
    runningRow_ = new QWidget;
    auto* row = new QHBoxLayout(runningRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    spinner_ = new Spinner;
    row->addWidget(spinner_);
    progress_ = Text::label({}, Theme::TextStyle::callout, Text::Tone::secondary);
    progress_->setObjectName(QStringLiteral("progress"));
    row->addWidget(progress_);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("cancel"));
    // Cancel goes straight to the model. Once the model clears its progress text, render swaps
    // back to the idle row.
    connect(cancel, &QPushButton::clicked, &model_, &DiffModel::cancel);
    row->addWidget(cancel);
    row->addStretch(1);
    return runningRow_;
}

QWidget* CompareView::buildIdleRow() {
    idleRow_ = new QWidget;
    auto* row = new QHBoxLayout(idleRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    compare_ = prominentButton(QStringLiteral("Compare"), QStringLiteral("play.fill"));
    compare_->setObjectName(QStringLiteral("compareButton"));
    // Compare calls run with useCache true; Re-run calls it with useCache false.
    connect(compare_, &QPushButton::clicked, this, [this] { model_.run(true); });
    row->addWidget(compare_);
    rerun_ = new QPushButton(QStringLiteral("Re-run"));
    rerun_->setObjectName(QStringLiteral("rerun"));
    rerun_->setFont(Theme::font(Theme::TextStyle::body));
    connect(rerun_, &QPushButton::clicked, this, [this] { model_.run(false); });
    row->addWidget(rerun_);
    row->addStretch(1);
    return idleRow_;
}

// 2. The last failure.
Card* CompareView::buildErrorCard() {
    errorCard_ = new Card;
    errorCard_->setObjectName(QStringLiteral("errorCard"));
    errorCard_->content()->addWidget(
        iconLine(QStringLiteral("exclamationmark.triangle.fill"), Theme::critical(), Theme::TextStyle::callout, errorText_, this));
    errorText_->setObjectName(QStringLiteral("error"));
    return errorCard_;
}

// 3. The totals of the comparison on display.
Card* CompareView::buildSummaryCard() {
    summary_ = new Card;
    summary_->setObjectName(QStringLiteral("summary"));
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(20);
    // The tiles start without values; renderSummary fills them each time a comparison is on
    // display.
    added_ = new StatTile(QStringLiteral("Added"), {}, {}, Theme::healthy());
    modified_ = new StatTile(QStringLiteral("Modified"), {}, QStringLiteral("changed"), Theme::accent());
    removed_ = new StatTile(QStringLiteral("Removed"), {}, {}, Theme::critical());
    net_ = new StatTile(QStringLiteral("Net"), {}, QStringLiteral("size change"), Theme::primaryText(palette()));
    for (auto* tile : {added_, modified_, removed_, net_}) tiles->addWidget(tile);
    tiles->addStretch(1);
    summary_->content()->addLayout(tiles);
    QLabel* partialText = nullptr;
    partial_ = iconLine(QStringLiteral("exclamationmark.triangle.fill"), Theme::warning(), Theme::TextStyle::caption,
                        partialText, this);
    // Only this fixed sentence is ever set on the partial line, so its label stays local.
    partialText->setText(QStringLiteral("This comparison did not finish, so the results below are incomplete."));
    partial_->setObjectName(QStringLiteral("partial"));
    summary_->content()->addWidget(partial_);
    depthNote_ = caption({});
    depthNote_->setObjectName(QStringLiteral("depthNote"));
    summary_->content()->addWidget(depthNote_);
    auto* map = new QPushButton(Icons::icon(QStringLiteral("square.grid.3x3.fill"), Theme::accent()),
                                QStringLiteral("Storage map"));
    map->setObjectName(QStringLiteral("storageMap"));
    map->setFont(Theme::font(Theme::TextStyle::callout));
    connect(map, &QPushButton::clicked, this, [this] {
        // Emits only while a comparison is on display, passing its identifier as a QString.
        if (const auto& c = model_.comparison()) emit storageMapRequested(q(c->id));
    });
    summary_->content()->addWidget(map, 0, Qt::AlignLeft);
    return summary_;
}

// 4. The loaded changes, filtered.
Card* CompareView::buildChangesCard() {
    changesCard_ = new Card(QStringLiteral("Changes"), QStringLiteral("list.bullet.indent"));
    changesCard_->setObjectName(QStringLiteral("changesCard"));
    metadata_ = caption({});
    metadata_->setObjectName(QStringLiteral("metadata"));
    changesCard_->content()->addWidget(metadata_);
    changesCard_->content()->addLayout(buildFilterBar());
    // The kinds and the count on a second line: one line does not fit the narrowest window, and
    // the count would be cut off under the scroll bar.
    changesCard_->content()->addLayout(buildKindsBar());
    changesCard_->content()->addWidget(divider());
    changesCard_->content()->addWidget(buildListOrEmpty());
    return changesCard_;
}

QLayout* CompareView::buildFilterBar() {
    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("filter"));
    search_->setPlaceholderText(QStringLiteral("Filter paths"));
    search_->setClearButtonEnabled(true);
    // The field is kept between 160 and 260 pixels wide so the check box and the export button
    // still fit on the same line.
    search_->setMinimumWidth(160);
    search_->setMaximumWidth(260);
    search_->setFont(Theme::font(Theme::TextStyle::body));
    // Every keystroke goes to the model, and the model refilters whenever the text changes.
    connect(search_, &QLineEdit::textChanged, &model_, &DiffModel::setSearchText);
    bar->addWidget(search_, 1);
    contentOnly_ = new QCheckBox(QStringLiteral("Content changes only"));
    contentOnly_->setObjectName(QStringLiteral("contentOnly"));
    contentOnly_->setFont(Theme::font(Theme::TextStyle::callout));
    connect(contentOnly_, &QCheckBox::toggled, &model_, &DiffModel::setShowContentChangesOnly);
    bar->addWidget(contentOnly_);
    bar->addStretch(1);
    // The exporter is parented to the view. The button only displays the exporter's state; clicks
    // go to exportChanges.
    exporter_ = new ChangesExport(app_.pool(), app_.platform(), this);
    export_ = new ExportButton(*exporter_);
    // When the exporter's own state changes, the button is redrawn against the model's current
    // listing. renderList does the same when the listing changes.
    connect(exporter_, &ChangesExport::changed, this, [this] { export_->render(model_.listing()); });
    connect(export_, &QPushButton::clicked, this, &CompareView::exportChanges);
    bar->addWidget(export_);
    return bar;
}

QLayout* CompareView::buildKindsBar() {
    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    // kinds_ holds three slots, and allChangeKinds must have no more entries than that. Buttons
    // are stored in the order of allChangeKinds, and renderFilters relies on the same index
    // pairing.
    for (std::size_t i = 0; i < allChangeKinds.size(); ++i) {
        const ChangeKind kind = allChangeKinds[i];
        auto* button = new QPushButton(kindTitle(kind));
        // The object name is "kind-" followed by the kind's stored text, so each button can be
        // found by name.
        button->setObjectName(QStringLiteral("kind-") + q(std::string(storedText(kind))));
        button->setFont(Theme::font(Theme::TextStyle::caption));
        button->setIconSize(QSize(12, 12));
        // kind is captured by value, so each button toggles its own kind.
        connect(button, &QPushButton::clicked, this, [this, kind] { model_.toggleKind(kind); });
        kinds_[i] = button;
        bar->addWidget(button);
    }
    bar->addStretch(1);
    shown_ = Text::label({}, Theme::TextStyle::caption, Text::Tone::secondary);
    shown_->setObjectName(QStringLiteral("shown"));
    bar->addWidget(shown_);
    return bar;
}

QWidget* CompareView::buildListOrEmpty() {
    listOrEmpty_ = new QStackedWidget;
    auto* listPane = new QWidget;
    auto* listColumn = new QVBoxLayout(listPane);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    // The list model holds at most DiffModel::shownRows rows; the footer below can report that
    // more exist.
    rows_ = new ChangesListModel(DiffModel::shownRows, this);
    list_ = ChangeRow::listView(rows_, QStringLiteral("changes"));
    // The page scrolls; the list is as tall as its rows and paints only those in view.
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listColumn->addWidget(list_);
    footer_ = caption({});
    footer_->setObjectName(QStringLiteral("footer"));
    footer_->setContentsMargins(0, 6, 0, 0);
    // Page 0 of the stack is this pane, with the list and its footer; page 1 is the empty note.
    // renderList picks the page.
    listColumn->addWidget(footer_);
    listOrEmpty_->addWidget(listPane);
    emptyList_ = Text::label(QStringLiteral("No changes match the current filters."), Theme::TextStyle::callout,
                             Text::Tone::secondary);
    emptyList_->setObjectName(QStringLiteral("emptyList"));
    emptyList_->setAlignment(Qt::AlignCenter);
    emptyList_->setContentsMargins(24, 24, 24, 24);
    listOrEmpty_->addWidget(emptyList_);
    return listOrEmpty_;
}

void CompareView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each time the view is shown, the model prepares: it opens the store if needed, and otherwise
    // reloads the backups.
    model_.prepare();
}

// Starts or stops the spinner's animation.
void CompareView::setAnimated(bool animated) { spinner_->setAnimated(animated); }

// The size hint of the whole column, so it covers the full page and not just the part in view.
int CompareView::contentHeight() const { return column_->layout()->sizeHint().height(); }

QString CompareView::shownText(std::int64_t visible, std::optional<std::int64_t> total) {
    // These static texts delegate to ChangesListModel; footer passes DiffModel::shownRows as the
    // row cap.
    return ChangesListModel::shownText(visible, total);
}

std::optional<QString> CompareView::footer(std::int64_t visible) {
    return ChangesListModel::footer(visible, DiffModel::shownRows);
}

std::optional<QString> CompareView::metadataLine(std::int64_t metadataOnly, std::int64_t changes) {
    return ChangesListModel::metadataLine(metadataOnly, changes);
}

std::optional<QString> CompareView::depthLine(std::int64_t depth) {
    // A depth below 1 means there was no limit, so no note is shown. A depth of 3 gives "Limited
    // to depth 3 — changes nested deeper are not listed."
    if (depth < 1) return std::nullopt;
    return QStringLiteral("Limited to depth %1 \u2014 changes nested deeper are not listed.").arg(depth);
}

void CompareView::renderPickers() {
    const auto& backups = model_.backups();
    // The combo boxes are repopulated only when the model's backup list differs from the one last
    // shown; otherwise only the selections are updated.
    if (backups != shownBackups_) {
        shownBackups_ = backups;
        // labels switches duplicate labels to a form with seconds, so items stay distinct.
        const std::vector<QString> labels = BackupChoice::labels(backups);
        for (QComboBox* box : {from_, to_}) {
            // Blocked so that clearing and refilling in code emits nothing.
            const QSignalBlocker quiet(box);
            box->clear();
            for (std::size_t i = 0; i < backups.size(); ++i) box->addItem(labels[i], q(backups[i].path));
        }
        if (!backups.empty()) {
            const QSignalBlocker quiet(to_);
            // The live-disk entry goes last and only into To, with DiffEngine::liveSource as its
            // data. It is added only when there is at least one backup.
            to_->addItem(DiffModel::thisMacNowLabel(), q(std::string(DiffEngine::liveSource)));
        }
    }
    auto select = [](QComboBox* box, const std::optional<std::string>& path) {
        // With no path, or a path the box does not hold, findData gives -1 and the box shows no
        // selection.
        const int index = path ? box->findData(q(*path)) : -1;
        if (box->currentIndex() != index) {
            const QSignalBlocker quiet(box);
            box->setCurrentIndex(index);
        }
    };
    select(from_, model_.fromPath());
    select(to_, model_.toPath());
}

void CompareView::render() {
    // Any status other than granted shows only the locked notice.
    const bool granted = app_.fdaStatus() == FDAStatus::granted;
    locked_->setVisible(!granted);
    unlocked_->setVisible(granted);

    unavailable_->setVisible(model_.unavailableReason().has_value());
    unavailable_->setText(model_.unavailableReason().value_or(QString()));
    renderPickers();
    renderOptions();
    // The presence of progress text serves as the running flag.
    const bool running = model_.progressText().has_value();
    runningRow_->setVisible(running);
    idleRow_->setVisible(!running);
    progress_->setText(model_.progressText().value_or(QString()));
    // canRun needs both paths set, the two paths different, and no run in flight.
    compare_->setEnabled(model_.canRun());
    // Re-run appears only once a comparison is on display.
    rerun_->setVisible(model_.comparison().has_value());

    errorCard_->setVisible(model_.error().has_value());
    errorText_->setText(model_.error().value_or(QString()));
    renderSummary();
    renderFilters();
}

// The depth and attribute options as the model has them, locked while a comparison runs.
void CompareView::renderOptions() {
    // The pickers are locked while a run is in flight.
    pickers_->setEnabled(!model_.progressText().has_value());
    // Written back only when it differs, and under a blocker, so valueChanged does not call
    // setDepth again.
    if (depth_->value() != model_.depth()) {
        const QSignalBlocker quiet(depth_);
        depth_->setValue(model_.depth());
    }
    // With no depth limit, the depth box is disabled.
    depth_->setEnabled(!model_.unlimitedDepth());
    if (unlimited_->isChecked() != model_.unlimitedDepth()) {
        const QSignalBlocker quiet(unlimited_);
        unlimited_->setChecked(model_.unlimitedDepth());
    }
    if (attributes_->isChecked() != model_.compareExtendedAttributes()) {
        const QSignalBlocker quiet(attributes_);
        attributes_->setChecked(model_.compareExtendedAttributes());
    }
}

void CompareView::renderSummary() {
    const auto& c = model_.comparison();
    // With no comparison, the summary is hidden and the tiles keep whatever they last showed.
    summary_->setVisible(c.has_value());
    if (c) {
        added_->setContent(QStringLiteral("Added"), q(Fmt::integer(c->addedCount)), q(Fmt::size(c->bytesAdded)));
        modified_->setContent(QStringLiteral("Modified"), q(Fmt::integer(c->modifiedCount)), QStringLiteral("changed"));
        removed_->setContent(QStringLiteral("Removed"), q(Fmt::integer(c->removedCount)), q(Fmt::size(c->bytesRemoved)));
        net_->setContent(QStringLiteral("Net"), q(c->netBytesFormatted()), QStringLiteral("size change"));
        partial_->setVisible(c->isPartial);
        // The depth note appears only for a limited comparison.
        const auto depth = depthLine(c->depth);
        depthNote_->setVisible(depth.has_value());
        depthNote_->setText(depth.value_or(QString()));
    }
}

// The search text, the content-only switch and the kinds shown, as the model has them.
void CompareView::renderFilters() {
    // The card is hidden only when no changes are loaded at all. Filters that match nothing still
    // leave it visible, and the empty note shows instead.
    changesCard_->setVisible(!model_.changes().empty());
    if (search_->text() != model_.searchText()) {
        const QSignalBlocker quiet(search_);
        search_->setText(model_.searchText());
    }
    if (contentOnly_->isChecked() != model_.showContentChangesOnly()) {
        const QSignalBlocker quiet(contentOnly_);
        contentOnly_->setChecked(model_.showContentChangesOnly());
    }
    // Re-tinting the icons is the costly part of a render: only when the kinds change.
    if (shownKinds_ == model_.kindFilter()) return;
    shownKinds_ = model_.kindFilter();
    for (std::size_t i = 0; i < allChangeKinds.size(); ++i) {
        const ChangeKind kind = allChangeKinds[i];
        const bool on = model_.kindFilter().contains(kind);
        // A kind that is included takes its row colour, tinted for text; an excluded kind is grey.
        const QColor color = on ? Theme::textTint(ChangeRow::color(kind), palette()) : Theme::secondaryText(palette());
        QPushButton* button = kinds_[i];
        QPalette colours = button->palette();
        colours.setColor(QPalette::ButtonText, color);
        button->setPalette(colours);
        button->setIcon(Icons::icon(q(std::string(symbolName(kind))), color));
        // A dynamic property that records whether the kind is included.
        button->setProperty("shown", on);
    }
}

void CompareView::renderList() {
    // Each listing gives the source records, the positions of the visible ones in that source, the
    // counts, and whether a cache search is still pending.
    const WholeComparisonFilter::Listing shown = model_.listing();
    rows_->setChanges(shown.source, shown.positions);
    // The list's own scroll bar is off, so it is sized to hold every row. For example, 1,000 rows
    // are 1,000 times ChangeRow::rowHeight tall.
    list_->setFixedHeight(rows_->rowCount() * ChangeRow::rowHeight);
    // While a search is pending, total is read directly, so such a listing must carry a total.
    shown_->setText(shown.searching ? ChangesListModel::searchingText(*shown.total) : shownText(shown.visible, shown.total));
    const auto metadata = metadataLine(model_.metadataOnlyCount(), model_.metadataBase());
    metadata_->setVisible(metadata.has_value());
    metadata_->setText(metadata.value_or(QString()));
    // No footer is shown while a search is pending.
    const auto more = shown.searching ? std::nullopt : footer(shown.visible);
    footer_->setVisible(more.has_value());
    footer_->setText(more.value_or(QString()));
    // The empty page appears only when nothing is visible and no search is pending, so a pending
    // search keeps the list page.
    listOrEmpty_->setCurrentIndex(shown.visible == 0 && !shown.searching ? 1 : 0);
    // The stack takes the height of the page on display only.
    listOrEmpty_->setFixedHeight(listOrEmpty_->currentWidget()->sizeHint().height());
    // The export button is redrawn against the same listing the list shows.
    export_->render(shown);
}

QPushButton* CompareView::exportButton() const { return export_; }

void CompareView::exportChanges() {
    // The selection is passed as a callback, so it is built from the model's listing at the moment
    // the exporter asks for it.
    exporter_->choose(this, ChangesExport::proposedName(model_.comparison()), homeFolder(app_.sources().userName), [this] {
        return ChangesExport::Selection::of(model_.listing(), model_.store(), model_.comparison(), model_.filterQuery());
    });
}

}  // namespace kestrix::app
