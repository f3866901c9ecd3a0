/*
 * Shows the backup timeline card: a fixed-height empty pane while the chart has no entries,
 * otherwise a body with the metric picker, a helper setup prompt, two captions, the chart and a
 * legend. present() rebuilds the chart's entries only when the data the bars depend on has
 * changed, then starts a background read of the folders behind unusually large bars. render()
 * reapplies every visible part from the model's permission, the manifest and the chosen metric,
 * and runs after each state change. Clicking a bar opens a changes sheet that is kept for later
 * clicks and can hand its cache and comparison engine back to the view.
 */
#include "Kestrix/Overview/TimelineView.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/Text.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Components/Widgets.h"
#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Overview/TimelineChart.h"
#include "Kestrix/Sheets/BackupChangesModel.h"
#include "Kestrix/Sheets/BackupChangesSheet.h"
#include "Kestrix/Sheets/FullDiskAccessGuide.h"
#include "Kestrix/Support/CoreText.h"
#include "Kestrix/Support/PlatformServices.h"
#include "KestrixKit/Comparison/BackupChanges.h"

namespace kestrix::app {

namespace {

// The pane used when the chart has no entries; equal stretches above and below keep the icon and
// two lines centred inside its fixed 180 px height.
QWidget* emptyState() {
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("notEnoughHistory"));
    pane->setFixedHeight(180);
    auto* column = new QVBoxLayout(pane);
    column->setSpacing(6);
    column->addStretch(1);
    auto* icon = new QLabel;
    icon->setPixmap(Icons::pixmap(QStringLiteral("clock.badge.questionmark"), 30, Theme::secondaryText(pane->palette()),
                                  pane->devicePixelRatioF()));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addWidget(Text::label(QStringLiteral("Not enough history"), Theme::TextStyle::headline), 0, Qt::AlignHCenter);
    column->addWidget(Text::label(QStringLiteral("At least two backups are needed to chart cadence."),
                                  Theme::TextStyle::callout, Text::Tone::secondary),
                      0, Qt::AlignHCenter);
    column->addStretch(1);
    return pane;
}

// A fixed size policy keeps the button at its text's width instead of widening with the row; the
// icon takes the primary text colour of the palette passed in.
QPushButton* smallButton(const QString& text, const QString& symbol, const QPalette& palette) {
    auto* button = new QPushButton(Icons::icon(symbol, Theme::primaryText(palette)), text);
    button->setFont(Theme::font(Theme::TextStyle::callout));
    button->setIconSize(QSize(12, 12));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// Returns a layout rather than a widget so render() can add it straight to the legend row; the 10
// px box gets its colour from a style sheet built from the colour's name.
QLayout* swatch(const QColor& color, const QString& text) {
    auto* row = new QHBoxLayout;
    row->setSpacing(5);
    auto* box = new QWidget;
    box->setFixedSize(10, 10);
    box->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;").arg(color.name()));
    row->addWidget(box);
    row->addWidget(Text::label(text, Theme::TextStyle::caption, Text::Tone::secondary));
    return row;
}

}  // namespace

// The folders job runs on the model's pool and is tied to this view. Nothing is hidden here:
// render() decides whether the empty pane or the body shows.
TimelineView::TimelineView(AppModel& model, PlatformServices& platform, QWidget* parent)
    : Card(QStringLiteral("Backup Timeline"), QStringLiteral("chart.bar.xaxis"), parent),
      model_(model),
      platform_(platform),
      foldersJob_(model.pool(), this) {
    setObjectName(QStringLiteral("timelineCard"));
    // Single-shot, so the "Copied" state ends 4 seconds after the last press and render() then
    // restores the plain button.
    copiedTimer_.setSingleShot(true);
    copiedTimer_.setInterval(std::chrono::seconds(4));
    connect(&copiedTimer_, &QTimer::timeout, this, [this] {
        copiedCommand_ = false;
        render();
    });

    // Both the empty pane and the body live in the card's content at once; render() toggles their
    // visibility.
    empty_ = emptyState();
    content()->addWidget(empty_);

    body_ = new QWidget;
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(buildMetricPicker());
    column->addWidget(buildHelperPrompt());
    // Both captions start empty; render() fills them and shows them only when a caption applies.
    caption_ = Text::label({}, Theme::TextStyle::caption2, Text::Tone::tertiary);
    caption_->setObjectName(QStringLiteral("metricCaption"));
    caption_->setWordWrap(true);
    column->addWidget(caption_);
    initialCaption_ = Text::label({}, Theme::TextStyle::caption, Text::Tone::secondary);
    initialCaption_->setObjectName(QStringLiteral("initialCaption"));
    initialCaption_->setWordWrap(true);
    column->addWidget(initialCaption_);

    chart_ = new TimelineChart;
    // A plain click opens the backup's changes sheet, and a storage map request opens the same
    // sheet and then its map.
    connect(chart_, &TimelineChart::barClicked, this, &TimelineView::openChanges);
    connect(chart_, &TimelineChart::barMapRequested, this, &TimelineView::openStorageMap);
    column->addWidget(chart_);

    legend_ = new QWidget;
    legend_->setObjectName(QStringLiteral("legend"));
    // The layout is created with legend_ as its parent, so legend_->layout() returns it; render()
    // casts it back to QHBoxLayout and refills it each time.
    new QHBoxLayout(legend_);
    legend_->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(legend_);
    content()->addWidget(body_);
}

// The metric picker, segmented.
QWidget* TimelineView::buildMetricPicker() {
    // Each button's id in the group is its index in allMetrics. setMetric() looks buttons up by
    // the enum's integer value, so the enum order must stay the same as allMetrics.
    picker_ = new QWidget;
    picker_->setObjectName(QStringLiteral("metricPicker"));
    picker_->setAccessibleName(QStringLiteral("Show"));
    auto* segments = new QHBoxLayout(picker_);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    metricButtons_ = new QButtonGroup(this);
    const QColor accent = Theme::accent();
    const QPalette pal = palette();
    for (std::size_t i = 0; i < Timeline::allMetrics.size(); ++i) {
        const Timeline::Metric metric = Timeline::allMetrics[i];
        auto* button = new QPushButton(Timeline::label(metric));
        button->setObjectName(Timeline::rawValue(metric));
        button->setCheckable(true);
        button->setFont(Theme::font(Theme::TextStyle::callout));
        // Only the outer segments round their corners: index 0 rounds the left side, the last
        // index rounds the right side, and any middle segment stays square.
        const QString radius = i == 0 ? QStringLiteral("border-top-left-radius: 6px; border-bottom-left-radius: 6px;")
                               : i + 1 == Timeline::allMetrics.size()
                                   ? QStringLiteral("border-top-right-radius: 6px; border-bottom-right-radius: 6px;")
                                   : QString();
        // Segments after the first drop their left border so neighbours share a single line. The
        // focus rule shrinks padding by 1 px to offset its 2 px border, so focusing does not
        // resize the segment.
        button->setStyleSheet(QStringLiteral("QPushButton { padding: 4px 14px; border: 1px solid %1; %2 background: %3;"
                                             " color: %4; %5 }"
                                             "QPushButton:checked { background: %6; color: white; border-color: %6; }"
                                             // The focus ring: the accent outline, or the text's colour
                                             // around the accent-filled segment.
                                             "QPushButton:focus { border: 2px solid %6; padding: 3px 13px; }"
                                             "QPushButton:checked:focus { border-color: %4; }")
                                  .arg(Theme::separator(pal).name(), i > 0 ? QStringLiteral("border-left: none;") : QString(),
                                       pal.color(QPalette::Base).name(), Theme::primaryText(pal).name(), radius,
                                       accent.name()));
        metricButtons_->addButton(button, static_cast<int>(i));
        segments->addWidget(button);
    }
    segments->addStretch(1);
    // The first metric starts checked, matching a picker that has not been clicked yet.
    metricButtons_->button(0)->setChecked(true);
    // Maps the clicked id back to its metric by index.
    connect(metricButtons_, &QButtonGroup::idClicked, this,
            [this](int id) { setMetric(Timeline::allMetrics[static_cast<std::size_t>(id)]); });
    return picker_;
}

// The helper setup prompt.
QWidget* TimelineView::buildHelperPrompt() {
    // Builds the controls only; renderPrompt() sets the icon, texts and which buttons show.
    const QPalette pal = palette();
    prompt_ = new QWidget;
    prompt_->setObjectName(QStringLiteral("helperPrompt"));
    auto* promptColumn = new QVBoxLayout(prompt_);
    promptColumn->setContentsMargins(0, 0, 0, 0);
    promptColumn->setSpacing(8);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    promptIcon_ = new QLabel;
    titleRow->addWidget(promptIcon_);
    promptTitle_ = Text::tinted({}, Theme::TextStyle::caption, Theme::warning(), QFont::Medium);
    promptTitle_->setObjectName(QStringLiteral("promptTitle"));
    titleRow->addWidget(promptTitle_);
    titleRow->addStretch(1);
    promptColumn->addLayout(titleRow);
    promptText_ = Text::label({}, Theme::TextStyle::caption2, Text::Tone::secondary);
    promptText_->setObjectName(QStringLiteral("promptText"));
    promptText_->setWordWrap(true);
    promptColumn->addWidget(promptText_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    showMeHow_ = prominentButton(QStringLiteral("Show me how"), QStringLiteral("sparkles"));
    showMeHow_->setObjectName(QStringLiteral("showMeHow"));
    connect(showMeHow_, &QPushButton::clicked, this, &TimelineView::openHelperGuide);
    buttons->addWidget(showMeHow_);
    setUp_ = smallButton(QStringLiteral("Set Up\u2026"), QStringLiteral("terminal"), pal);
    setUp_->setObjectName(QStringLiteral("setUp"));
    connect(setUp_, &QPushButton::clicked, this, &TimelineView::copySetupCommand);
    buttons->addWidget(setUp_);
    refresh_ = smallButton(QStringLiteral("Refresh"), QStringLiteral("arrow.clockwise"), pal);
    refresh_->setObjectName(QStringLiteral("refresh"));
    connect(refresh_, &QPushButton::clicked, this, &TimelineView::refreshManifest);
    buttons->addWidget(refresh_);
    // The command is shown as plain, selectable text so it can be read or copied by hand;
    // renderPrompt() shows it only after the copy button is pressed.
    command_ = new QLabel(Timeline::setupCommand());
    command_->setObjectName(QStringLiteral("command"));
    command_->setTextFormat(Qt::PlainText);
    command_->setFont(Theme::monospaced(Theme::TextStyle::caption));
    command_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Text::setColor(command_, Theme::secondaryText(pal));
    buttons->addWidget(command_);
    buttons->addStretch(1);
    promptColumn->addLayout(buttons);
    return prompt_;
}

// The tuple holds only what changes the bars. Any difference in snapshot dates, gaps, suspected
// failures, median interval or manifest rebuilds the entries; otherwise the chart keeps its data
// and only render() runs.
void TimelineView::present(const TMDestination& destination, const BackupHealth& health) {
    // Only what the bars show: the health's age of the last backup changes with every look.
    auto key = std::make_tuple(destination.snapshotDates, health.gaps, health.suspectedFailedAttempts,
                               health.medianInterval, model_.manifest());
    if (shown_ != key) {
        chart_->setData(Timeline::entries(destination.snapshotDates, health, model_.manifest()),
                        health.suspectedFailedAttempts, health.medianInterval);
        shown_ = std::move(key);
        // Runs after setData because the outliers it names are the ones the chart has just
        // computed.
        refreshLargestFolders();
    }
    render();
}

// Collects the dates of the chart's outliers in outlier order, so the i-th folder returned belongs
// to the i-th outlier.
void TimelineView::refreshLargestFolders() {
    std::vector<Date> dates;
    for (const auto& outlier : chart_->outliers()) dates.push_back(chart_->entries()[outlier.index].date);
    // With no outlier bars, any pending read is cancelled and the chart's folder names are
    // cleared.
    if (dates.empty()) {
        foldersJob_.cancel();
        readingFolders_ = false;
        chart_->setLargestFolders({});
        return;
    }
    readingFolders_ = true;
    struct Read {
        std::shared_ptr<BackupStore> cache;
        std::vector<std::optional<std::string>> folders;
    };
    // The worker prefers the application's cache (cache_) and otherwise the view's own
    // (folderCache_). If neither exists, it opens a store at the comparison cache location, but
    // only when that location already exists on disk.
    foldersJob_.start(
        [cache = cache_ ? cache_ : folderCache_, location = model_.sources().comparisonCacheLocation(),
         dates](StopToken stop) mutable {
            Read read;
            // Nothing was ever compared: there is nothing to name, and no cache to create for it.
            if (!cache && !std::filesystem::exists(location)) return read;
            if (!cache) cache = std::make_shared<BackupStore>(location);
            read.folders = BackupChanges::largestFolders(*cache, dates, BackupChanges::options(), stop);
            read.cache = std::move(cache);
            return read;
        },
        [this](Read read) {
            readingFolders_ = false;
            // A store created by the worker is kept for later reads only while the application has
            // not supplied its own cache.
            if (read.cache && !cache_) folderCache_ = std::move(read.cache);
            std::map<std::size_t, QString> named;
            const auto& outliers = chart_->outliers();
            // Stops at the shorter of the two lists; entries with no folder are left out of the
            // map, so those callouts show no folder.
            for (std::size_t i = 0; i < read.folders.size() && i < outliers.size(); ++i) {
                if (!read.folders[i]) continue;
                // Turns a path under the user's home folder into its "~/" form before it reaches
                // the callout.
                const QString folder = Timeline::folderText(q(*read.folders[i]), q(model_.sources().userName));
                named.emplace(outliers[i].index, folder);
            }
            chart_->setLargestFolders(std::move(named));
        },
        // Without the cache the callout says what it can without the folder.
        [this](const QString&) { readingFolders_ = false; });
}

// The button is checked even when the metric is unchanged, so the picker always matches the call.
// The early return avoids a redundant chart update and render.
void TimelineView::setMetric(Timeline::Metric metric) {
    metricButtons_->button(static_cast<int>(metric))->setChecked(true);
    if (metric_ == metric) return;
    metric_ = metric;
    chart_->setMetric(metric);
    render();
}

void TimelineView::copySetupCommand() {
    platform_.copyToClipboard(Timeline::setupCommand());
    copiedCommand_ = true;
    // One timer, restarted by every press: the copied state lasts its full time after the last one.
    copiedTimer_.start();
    render();
}

void TimelineView::refreshManifest() { model_.reloadManifest(); }

// An index outside the chart's entries is ignored. A backup with no manifest record passes no
// change count to the sheet.
void TimelineView::openChanges(std::size_t index) {
    const auto& entries = chart_->entries();
    if (index >= entries.size()) return;
    // The backup's own count tells the sheet when its depth limit left changes out.
    const auto& manifest = entries[index].manifest;
    const std::optional<std::int64_t> changedCount =
        manifest ? std::optional<std::int64_t>(manifest->changedCount) : std::nullopt;
    // There are three paths: a visible sheet is retargeted to the new bar, a hidden sheet is
    // reopened on it, and only when neither exists is a new one built.
    if (changes_ && changes_->isVisible()) {
        changes_->setBackupChangeCount(changedCount);
        changes_->setTargetDate(entries[index].date);
        return;
    }
    // Closed sheets are kept: the next bar opens in one already built.
    if (changes_) {
        changes_->setBackupChangeCount(changedCount);
        changes_->reopen(entries[index].date);
        return;
    }
    // The application's cache and tool: what the compare screen and the background comparing use.
    auto changes = cache_ && engine_
                       ? std::make_unique<BackupChangesModel>(model_.pool(), engine_, cache_)
                       : std::make_unique<BackupChangesModel>(model_.pool(), model_.sources().comparisonCacheLocation(),
                                                              model_.runner());
    // Until the application's cache is known, the view adopts the first sheet's store and engine
    // once both exist. After that it ignores further changes, so later sheets and folder reads
    // share them.
    if (!cache_) {
        connect(changes.get(), &BackupChangesModel::changed, this, [this, opened = changes.get()] {
            if (cache_ || !opened->store() || !opened->engine()) return;
            cache_ = opened->store();
            engine_ = opened->engine();
        });
    }
    // A pair compared for the sheet may be an unusually large bar's: its folder can be named now.
    connect(changes.get(), &BackupChangesModel::loadFinished, this, &TimelineView::refreshLargestFolders);
    // The load starts first, so the backups are listed and the cache read while the sheet is built.
    if (model_.fdaStatus() == FDAStatus::granted) changes->load(entries[index].date, BackupChanges::openingDepth);
    // The sheet is parented to the top-level window and remembered in changes_ for the reuse paths
    // above.
    auto* sheet = new BackupChangesSheet(entries[index].date, std::move(changes), model_, platform_, window());
    sheet->setBackupChangeCount(changedCount);
    changes_ = sheet;
    sheet->open();
}

void TimelineView::openStorageMap(std::size_t index) {
    // Opens or retargets the sheet first, so the storage map request goes to the sheet that now
    // shows this bar.
    openChanges(index);
    if (changes_) changes_->openStorageMapWhenLoaded();
}

void TimelineView::openHelperGuide() {
    FullDiskAccessGuide::present(FullDiskAccessGuide::Target::helper, model_, platform_, window(), helperGuide_);
}

// Two prompt states. With the helper installed, only "Show me how" shows, and it points to
// granting Full Disk Access. Without it, "Set Up…" and "Refresh" show, and the command line
// appears only after a copy.
void TimelineView::renderPrompt(bool helperInstalled) {
    const qreal dpr = devicePixelRatioF();
    const QColor warning = Theme::textTint(Theme::warning(), palette());
    if (helperInstalled) {
        promptIcon_->setPixmap(Icons::pixmap(QStringLiteral("lock.open.trianglebadge.exclamationmark"), 11, warning, dpr));
        promptTitle_->setText(QStringLiteral("Grant the helper Full Disk Access"));
        promptText_->setText(QStringLiteral(
            "The helper is installed but still needs Full Disk Access \u2014 Time Machine backups are protected even "
            "from root. Grant it and the sizes appear on their own."));
    } else {
        promptIcon_->setPixmap(Icons::pixmap(QStringLiteral("lock.badge.clock"), 11, warning, dpr));
        promptTitle_->setText(QStringLiteral("Per-backup sizes need a one-time helper"));
        promptText_->setText(QStringLiteral(
            "Time Machine records each backup's size in a file only root can read (with Full Disk Access). A small "
            "signed helper reads it and copies it somewhere Kestrix can. It only reads your backup, and uninstalls "
            "cleanly."));
    }
    showMeHow_->setVisible(helperInstalled);
    setUp_->setVisible(!helperInstalled);
    refresh_->setVisible(!helperInstalled);
    // The button text and icon follow copiedCommand_, which the timer clears after four seconds.
    setUp_->setText(copiedCommand_ ? QStringLiteral("Copied \u2014 run it in Terminal") : QStringLiteral("Set Up\u2026"));
    setUp_->setIcon(Icons::icon(copiedCommand_ ? QStringLiteral("checkmark") : QStringLiteral("terminal"),
                                Theme::primaryText(palette())));
    command_->setVisible(!helperInstalled && copiedCommand_);
}

// Reads everything from the chart's current entries and the model, so calling it again after any
// change brings every part up to date.
void TimelineView::render() {
    const auto& entries = chart_->entries();
    const bool hasEntries = !entries.empty();
    empty_->setVisible(!hasEntries);
    body_->setVisible(hasEntries);
    // With no entries only the empty pane shows, and the body's contents are left as they are.
    if (!hasEntries) return;

    const bool granted = model_.fdaStatus() == FDAStatus::granted;
    const bool manifestEmpty = model_.manifest().empty();
    chart_->setPermission(model_.fdaStatus());
    // The picker needs Full Disk Access, and the setup prompt shows only when access is granted
    // but the manifest is still empty.
    picker_->setVisible(granted);
    prompt_->setVisible(granted && manifestEmpty);
    if (granted && manifestEmpty) {
        // Whether the helper is installed is decided only by whether a file exists at the model's
        // helper path.
        renderPrompt(QFileInfo::exists(QString::fromStdString(model_.helperExecutable())));
    }
    const auto caption = Timeline::metricCaption(metric_);
    // Captions need access, a non-empty manifest, and a metric that has a caption, so the interval
    // metric never shows one. The initial-backup line also needs an entry whose record is the
    // initial full backup.
    const bool captions = granted && !manifestEmpty && caption.has_value();
    caption_->setVisible(captions);
    caption_->setText(caption.value_or(QString()));
    const auto initial = Timeline::initialEntry(entries);
    initialCaption_->setVisible(captions && initial.has_value());
    // The text is set whenever there is an initial entry, even while the caption is hidden.
    if (initial) initialCaption_->setText(Timeline::initialCaption(entries[*initial]));

    // The legend.
    auto* row = static_cast<QHBoxLayout*>(legend_->layout());
    // The legend is cleared and rebuilt on every render, so its swatches always match the current
    // metric and data.
    clearLayout(row);
    row->setSpacing(16);
    // The warning colour means "longer than usual" under interval, but "unusually large" under
    // change size, where it appears only if the chart found outliers.
    if (metric_ == Timeline::Metric::interval) {
        row->addLayout(swatch(Theme::accent(), QStringLiteral("Backup")));
        row->addLayout(swatch(Theme::warning(), QStringLiteral("Longer than usual")));
    } else {
        row->addLayout(swatch(Theme::accent(), QStringLiteral("Amount changed")));
        if (metric_ == Timeline::Metric::changeSize && !chart_->outliers().empty()) {
            row->addLayout(swatch(Theme::warning(), QStringLiteral("Unusually large")));
        }
    }
    // The failure swatch appears under every metric, but only when the chart has suspected
    // failures to draw.
    if (!chart_->failures().empty()) row->addLayout(swatch(Theme::critical(), QStringLiteral("Suspected failure")));
    row->addStretch(1);
    auto* hint = new QHBoxLayout;
    hint->setSpacing(5);
    auto* hand = new QLabel;
    hand->setPixmap(Icons::pixmap(QStringLiteral("hand.tap"), 11, Theme::secondaryText(palette()), devicePixelRatioF()));
    hint->addWidget(hand);
    hint->addWidget(Text::label(QStringLiteral("Click a bar to see file changes"), Theme::TextStyle::caption,
                                Text::Tone::secondary));
    // The shift-click hint appears only for change size with access granted.
    if (metric_ == Timeline::Metric::changeSize && granted) {
        auto* shiftHint = Text::label(QStringLiteral("\u00b7 Shift-click for its storage map"), Theme::TextStyle::caption,
                                      Text::Tone::secondary);
        shiftHint->setObjectName(QStringLiteral("storageMapHint"));
        hint->addWidget(shiftHint);
    }
    row->addLayout(hint);
}

}  // namespace kestrix::app
