/*
 * A window-modal dialog that shows what one backup changed, built as a stack of pages of which
 * `render` picks one from the permission state and the model's state. The constructor builds every
 * page once, then wires the model's and the app's `changed` signals to `render` and the model's
 * `visibleChangesChanged` to `renderList`, which refills the list, counts, footer and export
 * button. A load starts on first show, on `reopen` or on a date change while visible, and only
 * with Full Disk Access granted. A storage-map request made before the comparison is ready waits
 * in `mapWhenLoaded_` until `render` either drops it or acts on it.
 */
#include "Kestrix/Sheets/BackupChangesSheet.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/StatTile.h"
#include "Kestrix/Components/Text.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Components/Widgets.h"
#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Sheets/BackupChangesModel.h"
#include "Kestrix/Sheets/ChangeRow.h"
#include "Kestrix/Sheets/ChangesExport.h"
#include "Kestrix/Sheets/ChangesListModel.h"
#include "Kestrix/Sheets/ExportButton.h"
#include "Kestrix/Sheets/FullDiskAccessGuide.h"
#include "Kestrix/Sheets/LargestChanges.h"
#include "Kestrix/Sheets/StorageMapSheet.h"
#include "Kestrix/Support/CoreText.h"
#include "Kestrix/Support/HomeFolder.h"
#include "KestrixKit/Insight/Fmt.h"

namespace kestrix::app {

BackupChangesSheet::BackupChangesSheet(Date targetDate, std::unique_ptr<BackupChangesModel> model, AppModel& app,
                                       PlatformServices& platform, QWidget* parent)
    : QDialog(parent), target_(targetDate), model_(std::move(model)), app_(app), platform_(platform) {
    setObjectName(QStringLiteral("backupChanges"));
    setWindowTitle(QStringLiteral("Changes in this backup"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(560, 480);
    resize(640, 680);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    QPushButton* done = nullptr;
    // `sheetHeader` fills in both `subtitle_` and `done` through its arguments, so `done` must be
    // valid before the connect below; Done goes through the overridden `reject`, which cancels any
    // load first.
    QLayout* header = sheetHeader(QStringLiteral("Changes in this backup"), subtitle_, done);
    connect(done, &QPushButton::clicked, this, &BackupChangesSheet::reject);
    outer->addLayout(header);
    outer->addWidget(divider());

    pages_ = new QStackedWidget;
    outer->addWidget(pages_, 1);
    // Pages are told apart by pointer in `render` and `page`, so their order in the stack does not
    // matter; the locked page shows only until the `render` call at the end of the constructor.
    pages_->addWidget(buildLockedPage());
    // `messageColumn` fills `messageIcon_` and `messageText_`, which `render` rewrites for each
    // message (a failure or the oldest backup).
    message_ = messageColumn(messageIcon_, messageText_);
    pages_->addWidget(message_);
    pages_->addWidget(buildRunningPage());
    pages_->addWidget(buildResultsPage());
    blank_ = new QWidget;
    pages_->addWidget(blank_);

    // `render` is called once here so the first page matches the current permission and model
    // state before the sheet is ever shown.
    connect(model_.get(), &BackupChangesModel::changed, this, &BackupChangesSheet::render);
    connect(model_.get(), &BackupChangesModel::visibleChangesChanged, this, &BackupChangesSheet::renderList);
    connect(&app_, &AppModel::changed, this, &BackupChangesSheet::render);
    render();
}

// Locked: the permission is missing.
QWidget* BackupChangesSheet::buildLockedPage() {
    locked_ = new QWidget;
    auto* column = new QVBoxLayout(locked_);
    column->setSpacing(14);
    column->addStretch(1);
    auto* icon = new QLabel;
    icon->setPixmap(Icons::pixmap(QStringLiteral("lock.fill"), 30, Theme::warning(), devicePixelRatioF()));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addWidget(Text::label(QStringLiteral("Seeing file changes needs Full Disk Access"), Theme::TextStyle::headline),
                      0, Qt::AlignHCenter);
    column->addWidget(Text::label(QStringLiteral("tmutil cannot read backup contents without it."),
                                  Theme::TextStyle::callout, Text::Tone::secondary),
                      0, Qt::AlignHCenter);
    auto* how = prominentButton(QStringLiteral("Show me how"), QStringLiteral("sparkles"));
    how->setObjectName(QStringLiteral("showMeHow"));
    connect(how, &QPushButton::clicked, this, &BackupChangesSheet::showGuide);
    column->addWidget(how, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return locked_;
}

// Running: spinner, progress with its clock, bytes, the network note, Cancel.
QWidget* BackupChangesSheet::buildRunningPage() {
    running_ = new QWidget;
    auto* column = new QVBoxLayout(running_);
    column->setSpacing(12);
    column->addStretch(1);
    spinner_ = new Spinner;
    column->addWidget(spinner_, 0, Qt::AlignHCenter);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    // The progress, clock and received labels start empty; `render` fills them on each pass while
    // the model reports progress text.
    progress_ = Text::label({}, Theme::TextStyle::callout);
    progress_->setObjectName(QStringLiteral("progress"));
    row->addWidget(progress_);
    clock_ = new QLabel;
    clock_->setObjectName(QStringLiteral("clock"));
    clock_->setFont(Theme::monospaced(Theme::TextStyle::callout));
    Text::setColor(clock_, Theme::tertiaryText(clock_->palette()));
    row->addWidget(clock_);
    row->addStretch(1);
    column->addLayout(row);
    received_ = Text::label({}, Theme::TextStyle::caption, Text::Tone::tertiary);
    received_->setObjectName(QStringLiteral("received"));
    column->addWidget(received_, 0, Qt::AlignHCenter);
    networkNote_ = Text::label(
        QStringLiteral("This backup is on a network destination, so comparing it reads both backups over the "
                       "network. It can take several minutes \u2014 the result is cached, so opening it again is "
                       "instant."),
        Theme::TextStyle::caption, Text::Tone::secondary);
    networkNote_->setObjectName(QStringLiteral("networkNote"));
    networkNote_->setWordWrap(true);
    networkNote_->setAlignment(Qt::AlignCenter);
    networkNote_->setFixedWidth(340);
    // A wrapped label in a centred slot is not asked for its height at that width: give it.
    networkNote_->setMinimumHeight(networkNote_->heightForWidth(340));
    column->addWidget(networkNote_, 0, Qt::AlignHCenter);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("cancel"));
    // Dropping a pending map request here means that a comparison still on display after the load
    // stops does not open the storage map by itself.
    connect(cancel, &QPushButton::clicked, this, [this] {
        mapWhenLoaded_ = false;
        model_->cancel();
    });
    column->addWidget(cancel, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return running_;
}

// Results: the totals, what the depth left out, the filters, and the list.
QWidget* BackupChangesSheet::buildResultsPage() {
    // The blocks are stacked top to bottom. Only the list area gets a stretch factor, so it takes
    // all the spare height.
    results_ = new QWidget;
    auto* column = new QVBoxLayout(results_);
    column->setContentsMargins(0, 16, 0, 0);
    column->setSpacing(10);
    column->addLayout(buildTiles());
    column->addWidget(buildDepthRow());
    largest_ = new LargestChanges;
    column->addWidget(largest_);
    column->addLayout(buildControls());
    metadata_ = Text::label({}, Theme::TextStyle::caption, Text::Tone::secondary);
    metadata_->setObjectName(QStringLiteral("metadata"));
    metadata_->setContentsMargins(20, 0, 20, 0);
    metadata_->setWordWrap(true);
    column->addWidget(metadata_);
    column->addWidget(divider());
    column->addWidget(buildListOrEmpty(), 1);
    return results_;
}

QLayout* BackupChangesSheet::buildTiles() {
    auto* tiles = new QHBoxLayout;
    tiles->setContentsMargins(20, 0, 20, 0);
    tiles->setSpacing(20);
    // The tiles start without values; `render` sets the counts and sizes with `setContent` each
    // time a comparison is on display.
    added_ = new StatTile(QStringLiteral("Added"), {}, {}, Theme::healthy());
    modified_ = new StatTile(QStringLiteral("Modified"), {}, QStringLiteral("changed"), Theme::accent());
    removed_ = new StatTile(QStringLiteral("Removed"), {}, {}, Theme::critical());
    net_ = new StatTile(QStringLiteral("Net"), {}, QStringLiteral("size"), Theme::primaryText(palette()));
    for (auto* tile : {added_, modified_, removed_, net_}) tiles->addWidget(tile);
    tiles->addStretch(1);
    auto* map = new QPushButton(Icons::icon(QStringLiteral("square.grid.3x3.fill"), Theme::primaryText(palette())),
                                QStringLiteral("Storage map"));
    map->setObjectName(QStringLiteral("storageMap"));
    map->setToolTip(QStringLiteral("Where the changed bytes of this backup landed, folder by folder"));
    // `openStorageMap` does nothing while no comparison is loaded, so the button is harmless on an
    // empty results page.
    connect(map, &QPushButton::clicked, this, &BackupChangesSheet::openStorageMap);
    tiles->addWidget(map, 0, Qt::AlignVCenter);
    return tiles;
}

// What the depth limit left out, and the way to see it.
QWidget* BackupChangesSheet::buildDepthRow() {
    // `render` hides this whole row when the model has no depth note, so the Compare fully button
    // only shows when the depth limit left something out.
    depthRow_ = new QWidget;
    auto* depthRow = new QHBoxLayout(depthRow_);
    depthRow->setContentsMargins(20, 0, 20, 0);
    depthRow->setSpacing(8);
    depthNote_ = Text::label({}, Theme::TextStyle::caption, Text::Tone::secondary);
    depthNote_->setObjectName(QStringLiteral("depthNote"));
    depthNote_->setWordWrap(true);
    depthRow->addWidget(depthNote_, 1);
    auto* fully = new QPushButton(Icons::icon(QStringLiteral("arrow.clockwise.circle"), Theme::primaryText(palette())),
                                  QStringLiteral("Compare fully"));
    fully->setObjectName(QStringLiteral("compareFully"));
    connect(fully, &QPushButton::clicked, this, &BackupChangesSheet::compareFully);
    depthRow->addWidget(fully, 0, Qt::AlignVCenter);
    return depthRow_;
}

QLayout* BackupChangesSheet::buildControls() {
    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(20, 0, 20, 0);
    controls->setSpacing(12);
    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("filter"));
    search_->setPlaceholderText(QStringLiteral("Filter paths"));
    search_->setClearButtonEnabled(true);
    search_->setMaximumWidth(240);
    search_->setFont(Theme::font(Theme::TextStyle::body));
    // The sheet keeps no filter state of its own: text and checkbox go straight to the model.
    // `reopen` resets the filters by clearing these controls, and those changes reach the model
    // through these same connections.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { model_->setSearchText(text); });
    controls->addWidget(search_, 1);
    contentOnly_ = new QCheckBox(QStringLiteral("Content changes only"));
    contentOnly_->setObjectName(QStringLiteral("contentOnly"));
    contentOnly_->setFont(Theme::font(Theme::TextStyle::callout));
    connect(contentOnly_, &QCheckBox::toggled, this, [this](bool on) { model_->setShowContentChangesOnly(on); });
    controls->addWidget(contentOnly_);
    controls->addStretch(1);
    shown_ = Text::label({}, Theme::TextStyle::caption, Text::Tone::secondary);
    shown_->setObjectName(QStringLiteral("shown"));
    controls->addWidget(shown_);
    // The exporter is parented to the sheet. Whenever its state changes, the button is redrawn
    // from the model's current listing.
    exporter_ = new ChangesExport(app_.pool(), platform_, this);
    export_ = new ExportButton(*exporter_);
    connect(exporter_, &ChangesExport::changed, this, [this] { export_->render(model_->listing()); });
    connect(export_, &QPushButton::clicked, this, &BackupChangesSheet::exportChanges);
    controls->addWidget(export_);
    return controls;
}

QWidget* BackupChangesSheet::buildListOrEmpty() {
    listOrEmpty_ = new QStackedWidget;
    auto* listPane = new QWidget;
    auto* listColumn = new QVBoxLayout(listPane);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    // `rows_` is built with the same `shownRows` value that `footer` passes on, so the list and
    // its footer text agree on the row limit.
    rows_ = new ChangesListModel(BackupChangesModel::shownRows, this);
    list_ = ChangeRow::listView(rows_, QStringLiteral("changes"));
    list_->setMouseTracking(true);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    listColumn->addWidget(list_, 1);
    footer_ = Text::label({}, Theme::TextStyle::caption, Text::Tone::secondary);
    footer_->setObjectName(QStringLiteral("footer"));
    footer_->setContentsMargins(ChangeRow::inset, 6, ChangeRow::inset, 8);
    listColumn->addWidget(footer_);
    // Index 0 is the list pane and index 1 the empty pane; `renderList` switches between them by
    // these indices, so the order of the two `addWidget` calls matters.
    listOrEmpty_->addWidget(listPane);
    QLabel* emptyIcon = nullptr;
    // `messageColumn` fills `emptyIcon`, so it is non-null by the time its pixmap is set.
    auto* emptyPane = messageColumn(emptyIcon, emptyList_);
    emptyIcon->setPixmap(
        Icons::pixmap(QStringLiteral("checkmark.circle"), 30, Theme::secondaryText(palette()), devicePixelRatioF()));
    emptyList_->setObjectName(QStringLiteral("emptyList"));
    listOrEmpty_->addWidget(emptyPane);
    return listOrEmpty_;
}

BackupChangesSheet::~BackupChangesSheet() {
    // The model's work ends before the widgets it reports to.
    disconnect(model_.get(), nullptr, this, nullptr);
    model_.reset();
}

void BackupChangesSheet::setAnimated(bool animated) { spinner_->setAnimated(animated); }

void BackupChangesSheet::setTargetDate(Date date) {
    // An unchanged date returns early so it does not restart a load. While the sheet is hidden, no
    // load starts here, but `render` still updates the subtitle.
    if (date == target_) return;
    target_ = date;
    if (isVisible()) startLoadIfAllowed();
    render();
}

void BackupChangesSheet::reopen(Date date) {
    mapWhenLoaded_ = false;
    search_->clear();
    contentOnly_->setChecked(false);
    list_->scrollToTop();
    target_ = date;
    // Setting `loadedOnce_` first stops the `showEvent` triggered by `open()` from starting a
    // second load next to the one started just below.
    loadedOnce_ = true;
    startLoadIfAllowed();
    render();
    open();
}

void BackupChangesSheet::setBackupChangeCount(std::optional<std::int64_t> count) {
    model_->setBackupChangeCount(count);
}

void BackupChangesSheet::compareFully() {
    // `std::nullopt` as the depth means no limit, unlike `startLoadIfAllowed`, which passes the
    // opening depth. Without the permission, nothing happens.
    if (app_.fdaStatus() == FDAStatus::granted) model_->load(target_, std::nullopt);
}

void BackupChangesSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only the first show can start a load; later shows after a close go through `reopen` instead.
    if (loadedOnce_) return;
    loadedOnce_ = true;
    // A model whose load was started before the sheet was built is left to it.
    if (!model_->isLoading() && !model_->comparison()) startLoadIfAllowed();
}

void BackupChangesSheet::startLoadIfAllowed() {
    // The first comparison is made to `BackupChanges::openingDepth`; the depth row then offers
    // `compareFully` for what was left out.
    if (app_.fdaStatus() == FDAStatus::granted) model_->load(target_, BackupChanges::openingDepth);
}

void BackupChangesSheet::reject() {
    // Done and Escape both come here, so closing the sheet always cancels a load in progress
    // before the dialog closes.
    model_->cancel();
    QDialog::reject();
}

void BackupChangesSheet::openStorageMap() {
    const auto& comparison = model_->comparison();
    if (!comparison) return;
    // The map reads the comparison from the model's store by its id, so it shows the comparison on
    // display when the button was pressed.
    StorageMapSheet::open(this, app_.pool(), model_->store(), QString::fromStdString(comparison->id));
}

void BackupChangesSheet::openStorageMapWhenLoaded() {
    mapWhenLoaded_ = true;
    // Rendering at once lets a comparison that is already on display and not loading open the map
    // in this same pass.
    render();
}

void BackupChangesSheet::showGuide() {
    FullDiskAccessGuide::present(FullDiskAccessGuide::Target::app, app_, platform_, this, guide_);
}

QString BackupChangesSheet::page() const {
    QWidget* current = pages_->currentWidget();
    if (current == locked_) return QStringLiteral("locked");
    if (current == message_) return QStringLiteral("message");
    if (current == running_) return QStringLiteral("running");
    if (current == results_) return QStringLiteral("results");
    // `blank_`, or any other widget, reports as "empty".
    return QStringLiteral("empty");
}

QString BackupChangesSheet::subtitle(const std::optional<Date>& from, const std::optional<Date>& to, Date target) {
    // With both resolved dates the subtitle reads "from → to". If either one is missing, it falls
    // back to the target date alone.
    if (from && to) return q(Fmt::timestamp(*from)) + QStringLiteral(" \u2192 ") + q(Fmt::timestamp(*to));
    return q(Fmt::timestamp(target));
}

QString BackupChangesSheet::shownText(std::int64_t visible, std::optional<std::int64_t> total) {
    return ChangesListModel::shownText(visible, total);
}

std::optional<QString> BackupChangesSheet::footer(std::int64_t visible) {
    return ChangesListModel::footer(visible, BackupChangesModel::shownRows);
}

std::optional<QString> BackupChangesSheet::metadataLine(std::int64_t metadataOnly, std::int64_t changes) {
    return ChangesListModel::metadataLine(metadataOnly, changes);
}

QString BackupChangesSheet::emptyListText(const Comparison& comparison) {
    // A comparison with, say, 5 total changes but no visible rows gets the filter message; one
    // with 0 total changes gets the nothing-changed message.
    return comparison.totalChanges() != 0 ? QStringLiteral("No changes match the current filters.")
                                          : QStringLiteral("Nothing changed between these two backups.");
}

void BackupChangesSheet::render() {
    const BackupChangesModel& m = *model_;
    subtitle_->setText(subtitle(m.resolvedFrom(), m.resolvedTo(), target_));
    const qreal dpr = devicePixelRatioF();
    // The lambda captures `dpr` so that message icons are drawn at the ratio of the current
    // screen.
    auto showMessage = [&](const QString& symbol, const QColor& tint, const QString& text) {
        messageIcon_->setPixmap(Icons::pixmap(symbol, 30, tint, dpr));
        messageText_->setText(text);
        pages_->setCurrentWidget(message_);
    };
    // The order of the checks sets the priority: permission, then error, then oldest backup, then
    // progress, then comparison. Each of the first three drops a pending map request; the progress
    // branch keeps it, so the map can open when the load finishes.
    if (app_.fdaStatus() != FDAStatus::granted) {
        mapWhenLoaded_ = false;
        pages_->setCurrentWidget(locked_);
    } else if (m.error()) {
        mapWhenLoaded_ = false;
        showMessage(QStringLiteral("exclamationmark.triangle.fill"), Theme::critical(), *m.error());
    } else if (m.isOldest()) {
        mapWhenLoaded_ = false;
        showMessage(QStringLiteral("clock.badge.questionmark"), Theme::secondaryText(palette()),
                    QStringLiteral("This is the oldest backup, so there is no earlier one to compare it against."));
    } else if (m.progressText()) {
        progress_->setText(*m.progressText());
        clock_->setText(m.elapsedText());
        // The byte count is hidden until at least 1 byte of results has arrived, so a load that
        // has just started does not show a zero.
        received_->setVisible(m.bytesReceived() >= 1);
        received_->setText(q(Fmt::size(m.bytesReceived())) + QStringLiteral(" of results received"));
        const auto destination = app_.selectedDestination();
        // The note shows only when the selected destination is known and is a network one.
        networkNote_->setVisible(destination && destination->kind == TMDestination::Kind::network);
        pages_->setCurrentWidget(running_);
    } else if (const auto& c = m.comparison()) {
        added_->setContent(QStringLiteral("Added"), q(Fmt::integer(c->addedCount)), q(Fmt::size(c->bytesAdded)));
        modified_->setContent(QStringLiteral("Modified"), q(Fmt::integer(c->modifiedCount)), QStringLiteral("changed"));
        removed_->setContent(QStringLiteral("Removed"), q(Fmt::integer(c->removedCount)), q(Fmt::size(c->bytesRemoved)));
        net_->setContent(QStringLiteral("Net"), q(c->netBytesFormatted()), QStringLiteral("size"));
        const auto depth = m.depthNote();
        depthRow_->setVisible(depth.has_value());
        depthNote_->setText(depth.value_or(QString()));
        // The largest-changes block is only reset when its list differs, which avoids rebuilding
        // it on every `render` pass.
        if (largest_->changes() != m.largest()) largest_->setChanges(m.largest());
        pages_->setCurrentWidget(results_);
        // A load under way still shows the comparison before it: the map waits for its own.
        if (mapWhenLoaded_ && !m.isLoading()) {
            mapWhenLoaded_ = false;
            // After this pass: the map opens over a sheet that shows what it maps.
            QMetaObject::invokeMethod(this, &BackupChangesSheet::openStorageMap, Qt::QueuedConnection);
        }
    } else {
        // This is the state with permission but with no error, progress or comparison, such as the
        // moment before the first load starts.
        pages_->setCurrentWidget(blank_);
    }
}

void BackupChangesSheet::renderList() {
    const BackupChangesModel& m = *model_;
    const WholeComparisonFilter::Listing shown = m.listing();
    rows_->setChanges(shown.source, shown.positions);
    // During a search, the count label shows the searching text built from the total, and the
    // footer below is hidden.
    shown_->setText(shown.searching ? ChangesListModel::searchingText(*shown.total) : shownText(shown.visible, shown.total));
    const auto metadata = metadataLine(m.metadataOnlyCount(), m.metadataBase());
    metadata_->setVisible(metadata.has_value());
    metadata_->setText(metadata.value_or(QString()));
    const auto more = shown.searching ? std::nullopt : footer(shown.visible);
    footer_->setVisible(more.has_value());
    footer_->setText(more.value_or(QString()));
    // The empty pane shows only for a finished, non-searching listing with 0 visible rows and a
    // loaded comparison. A search with no hits yet keeps the list pane.
    if (shown.visible == 0 && !shown.searching && m.comparison()) {
        emptyList_->setText(emptyListText(*m.comparison()));
        listOrEmpty_->setCurrentIndex(1);
    } else {
        listOrEmpty_->setCurrentIndex(0);
    }
    export_->render(shown);
}

QPushButton* BackupChangesSheet::exportButton() const { return export_; }

void BackupChangesSheet::exportChanges() {
    // The selection is passed as a function, not a value, so the listing, store, comparison and
    // query are read from the model when the exporter calls it, not when the chooser opens.
    exporter_->choose(this, ChangesExport::proposedName(model_->comparison()), homeFolder(app_.sources().userName), [this] {
        const BackupChangesModel& m = *model_;
        return ChangesExport::Selection::of(m.listing(), m.store(), m.comparison(), m.filterQuery());
    });
}

}  // namespace kestrix::app
