/*
 * Builds the main window: a sidebar of sections beside a toolbar over a stack of section pages,
 * plus the menu bar. The order of `sections` is shared by the sidebar rows, the stack's pages,
 * built_ and the View menu's shortcuts, so one row number names a section everywhere. Only the
 * overview's page is made up front; the others start as empty placeholders that build swaps for
 * their views on first selection. render reruns on every AppModel::changed and on each section
 * change to refresh the toolbar. The find field drives a FindPanel whose requests open the history
 * or compare section, and the geometry and current section are saved to the settings and restored
 * by restoreLayout.
 */
#include "Kestrix/Shell/MainWindow.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "Kestrix/Compare/CompareView.h"
#include "Kestrix/Compare/DiffModel.h"
#include "Kestrix/Components/ElidedLabel.h"
#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/Text.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Exclusions/ExclusionsModel.h"
#include "Kestrix/Exclusions/ExclusionsView.h"
#include "Kestrix/FileHistory/FileHistoryModel.h"
#include "Kestrix/FileHistory/FileHistoryView.h"
#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Model/BackFillModel.h"
#include "Kestrix/Model/FindModel.h"
#include "Kestrix/Overview/DiagnosticsCard.h"
#include "Kestrix/Overview/DashboardView.h"
#include "Kestrix/Overview/OverviewTexts.h"
#include "Kestrix/Overview/TimelineView.h"
#include "Kestrix/Sheets/FullDiskAccessGuide.h"
#include "Kestrix/Sheets/StorageMapSheet.h"
#include "Kestrix/Shell/AboutText.h"
#include "Kestrix/Shell/FindPanel.h"
#include "Kestrix/Shell/HelperRemoval.h"
#include "Kestrix/Shell/TrayMenu.h"
#include "Kestrix/Shell/UpdaterController.h"
#include "Kestrix/Support/HomeFolder.h"
#include "Kestrix/Support/PlatformServices.h"
#include "KestrixKit/FileTools/FileHistoryScanner.h"

namespace kestrix::app {

namespace {

// Rows of the sidebar: a little taller than a plain list's, the selected one on a single rounded
// tint. The style would lay its translucent highlight twice (row, then item) and tint the icon.
class SidebarDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Keeps the style's height when it is taller, else at least 28 pixels: a 20-pixel hint
        // becomes 28.
        return QStyledItemDelegate::sizeHint(option, index).expandedTo(QSize(0, 28));
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // A copy, so the selected flag can be cleared for the base paint without touching the
        // caller's option.
        QStyleOptionViewItem row(option);
        if (option.state & QStyle::State_Selected) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(option.palette.color(QPalette::Highlight));
            // The tint covers the whole row rect with 6-pixel rounded corners, drawn once by this
            // delegate.
            painter->drawRoundedRect(QRectF(option.rect), 6, 6);
            painter->restore();
            // With the flag cleared, the style draws no highlight of its own and paints the icon
            // and text as unselected.
            row.state &= ~QStyle::State_Selected;
        }
        QStyledItemDelegate::paint(painter, row, index);
    }
};

// Returns the pane and assigns list and liteMode through the references, so the caller keeps the
// widgets it updates later.
QWidget* sidebarPane(QListWidget*& list, QLabel*& liteMode) {
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("sidebar"));
    pane->setMinimumWidth(170);
    pane->setMaximumWidth(240);
    pane->setAutoFillBackground(true);
    QPalette tinted = pane->palette();
    // The pane's background is a fixed grey, darker or lighter depending on whether the inherited
    // palette is dark.
    tinted.setColor(QPalette::Window, Theme::isDark(tinted) ? QColor(38, 38, 41) : QColor(236, 236, 240));
    pane->setPalette(tinted);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(8, 10, 8, 10);
    column->setSpacing(0);
    list = new QListWidget;
    list->setFrameShape(QFrame::NoFrame);
    list->setIconSize(QSize(16, 16));
    list->setFont(Theme::font(Theme::TextStyle::body));
    list->setSpacing(1);
    // The selection as a soft accent tint under text in the normal colour.
    QPalette colours = list->palette();
    QColor selected = Theme::accent();
    // Alpha 0.3 on a dark palette and 0.16 on a light one.
    selected.setAlphaF(Theme::isDark(colours) ? 0.3f : 0.16f);
    // A transparent base lets the pane's tinted Window colour show through the list.
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Highlight, selected);
    colours.setColor(QPalette::HighlightedText, Theme::primaryText(colours));
    list->setPalette(colours);
    list->setItemDelegate(new SidebarDelegate(list));
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // One item per entry of sections, in order, so a row number indexes sections; each item keeps
    // the section's stored name under Qt::UserRole.
    for (const auto& info : sections) {
        auto* item = new QListWidgetItem(Icons::icon(QString::fromLatin1(info.symbol), Theme::accent()),
                                         QString::fromLatin1(info.title));
        item->setData(Qt::UserRole, QString::fromLatin1(info.stored));
        list->addItem(item);
    }
    column->addWidget(list, 1);

    auto* lite = new QWidget;
    auto* row = new QHBoxLayout(lite);
    row->setContentsMargins(6, 0, 0, 10);
    row->setSpacing(5);
    auto* lock = new QLabel;
    lock->setPixmap(Icons::pixmap(QStringLiteral("lock.fill"), 10, Theme::textTint(Theme::warning(), pane->palette()),
                                  pane->devicePixelRatioF()));
    row->addWidget(lock);
    // render shows or hides the row widget holding this label, so the lock goes with it.
    liteMode = Text::tinted(QStringLiteral("Lite mode"), Theme::TextStyle::caption, Theme::warning());
    liteMode->setObjectName(QStringLiteral("liteMode"));
    row->addWidget(liteMode);
    row->addStretch(1);
    column->addWidget(lite);
    return pane;
}

// The desktop's keys for a command, and ours where it has others.
QList<QKeySequence> keys(QKeySequence::StandardKey standard, std::initializer_list<QKeySequence> ours) {
    // The desktop's bindings come first; ours are appended only when absent, so no key appears
    // twice.
    QList<QKeySequence> out = QKeySequence::keyBindings(standard);
    for (const QKeySequence& key : ours) {
        if (!out.contains(key)) out << key;
    }
    return out;
}

}  // namespace

// Built on the first call; every later call returns the same vector.
const std::vector<Icons::Shape>& MainWindow::openingIcons() {
    // In the order they are first drawn.
    static const std::vector<Icons::Shape> shapes{
        {QStringLiteral("lock.fill"), 10},
        {QStringLiteral("externaldrive.badge.questionmark"), 44},
        {QStringLiteral("chart.bar.xaxis"), 14},
        {QStringLiteral("clock.badge.questionmark"), 30},
        {QStringLiteral("gearshape"), 14},
        {QStringLiteral("heart"), 14},
        {QStringLiteral("stethoscope"), 14},
        {QStringLiteral("info.circle"), 12},
        {QStringLiteral("arrow.clockwise.circle"), 14},
        {QStringLiteral("gauge.with.dots.needle.33percent"), 16},
        {QStringLiteral("arrow.left.arrow.right"), 16},
        {QStringLiteral("clock.arrow.circlepath"), 16},
        {QStringLiteral("nosign"), 16},
        {QStringLiteral("magnifyingglass"), 16},  // in the toolbar's search field
        {QStringLiteral("externaldrive.fill"), 20},
        {QStringLiteral("hand.tap"), 11},
        {QStringLiteral("exclamationmark.triangle.fill"), 26},
        {QStringLiteral("xmark.circle.fill"), 12},
        {QStringLiteral("clock.badge.exclamationmark"), 12},
        {QStringLiteral("star.fill"), 9},
        {QStringLiteral("circle.dotted"), 8},
        {QStringLiteral("xmark"), 9},
        // Further down, in sight on a tall window or a short column.
        {QStringLiteral("heart.fill"), 14},
        {QStringLiteral("square.and.arrow.down"), 14},
    };
    return shapes;
}

MainWindow::MainWindow(AppModel& model, DiagnosticsModel& diagnostics, PlatformServices& platform, QWidget* parent)
    : QMainWindow(parent), model_(model), diagnostics_(diagnostics), platform_(platform) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Kestrix"));
    resize(900, 720);
    setMinimumSize(720, 560);

    appMenu_ = menuBar()->addMenu(QStringLiteral("Kestrix"));
    addMenus();
    findModel_ = new FindModel(model_.pool(), model_.sources().comparisonCache, nullptr, this);
    // The name search looks only in the last of the runner's backup paths, joined to that backup's
    // first volume name: backup "B" with volume "V" gives "B/V". It gives none when there are no
    // backups, no volume is found, or the name fails isVolumeName.
    findModel_->searchNames([runner = model_.runner()](StopToken stop) -> std::optional<std::string> {
        // The runner was copied into the lambda when it was made, so the search does not reach
        // back through model_.
        const std::vector<std::string> backups = runner.backupPaths(stop);
        if (backups.empty()) return std::nullopt;
        const auto volumes = FileHistoryScanner().firstVolumes({backups.back()}, stop);
        const auto volume = volumes.find(backups.back());
        if (volume == volumes.end() || !FileHistoryScanner::isVolumeName(volume->second)) return std::nullopt;
        return backups.back() + '/' + volume->second;
    });
    // A backup's names can be read only with Full Disk Access; a new backup has names of its own.
    auto allowNames = [this] { findModel_->setNamesAllowed(model_.fdaStatus() == FDAStatus::granted); };
    // Applied once now, then again on each fdaStatusChanged.
    allowNames();
    connect(&model_, &AppModel::fdaStatusChanged, findModel_, allowNames);
    connect(&model_, &AppModel::settingsChanged, findModel_, &FindModel::forgetNames);

    auto* splitter = new QSplitter;
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(1);
    // sidebarPane also assigns sidebar_ and liteMode_, which render and the row handler use.
    splitter->addWidget(sidebarPane(sidebar_, liteMode_));

    splitter->addWidget(buildDetail());
    splitter->setStretchFactor(1, 1);
    // 190 + 710 = 900, the window's starting width; any extra width goes to the detail through its
    // stretch factor.
    splitter->setSizes({190, 710});
    setCentralWidget(splitter);
    // Made after buildDetail, which creates findField_.
    findPanel_ = new FindPanel(*findModel_, *findField_, *this);
    connect(findPanel_, &FindPanel::historyRequested, this, &MainWindow::traceFound);
    connect(findPanel_, &FindPanel::comparisonRequested, this, &MainWindow::showFoundInComparison);

    // row is −1 when the list has no current item. Otherwise section_ is set before build and
    // render, which both read it.
    connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row < 0) return;
        section_ = sections[static_cast<std::size_t>(row)].section;
        build(static_cast<std::size_t>(row));
        // The stack's pages follow the sidebar's rows, so the row is also the page index.
        stack_->setCurrentIndex(row);
        render();
    });
    sidebar_->setCurrentRow(0);
    // Every model change refreshes the toolbar, whichever section is showing.
    connect(&model_, &AppModel::changed, this, &MainWindow::render);
    render();
}

// The toolbar over the sections and the sections' stack.
QWidget* MainWindow::buildDetail() {
    auto* detail = new QWidget;
    auto* detailColumn = new QVBoxLayout(detail);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    detailColumn->setSpacing(0);
    detailColumn->addWidget(buildToolbar());

    // The stack holds one page per section in the sidebar's order: the dashboard at 0, then one
    // placeholder for each other section.
    stack_ = new QStackedWidget;
    dashboard_ = new DashboardView(model_, diagnostics_, platform_);
    connect(dashboard_, &DashboardView::guideRequested, this, &MainWindow::showGuide);
    stack_->addWidget(dashboard_);
    // The section models are made now, owned by the window, and outlive the views built from them
    // later.
    exclusionsModel_ = new ExclusionsModel(model_.runner(), model_.sources().preferences, platform_, model_.pool(), this);
    historyModel_ = new FileHistoryModel(model_.runner(), platform_, model_.pool(), this);
    compareModel_ = new DiffModel(model_.pool(), model_.sources(), nullptr, nullptr, this);
    // The other sections are built on their first visit: start-up pays for the overview alone.
    built_[0] = true;
    for (std::size_t i = 1; i < sections.size(); ++i) stack_->addWidget(new QWidget);
    detailColumn->addWidget(stack_, 1);
    return detail;
}

// The section's title, its subtitle and the last error, and the backup button.
QWidget* MainWindow::buildToolbar() {
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("toolbar"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 10, 16, 10);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    title_ = Text::label(QStringLiteral("Kestrix"), Theme::TextStyle::headline);
    subtitle_ = Text::label({}, Theme::TextStyle::subheadline, Text::Tone::secondary);
    subtitle_->setObjectName(QStringLiteral("subtitle"));
    error_ = Text::tinted({}, Theme::TextStyle::subheadline, Theme::critical());
    error_->setObjectName(QStringLiteral("lastError"));
    error_->setWordWrap(true);
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    titles->addWidget(error_);
    headerRow->addLayout(titles, 1);
    findField_ = new QLineEdit;
    findField_->setObjectName(QStringLiteral("findField"));
    findField_->setPlaceholderText(QStringLiteral("Find a file in any backup"));
    findField_->setClearButtonEnabled(true);
    findField_->setFixedWidth(240);
    findField_->setFont(Theme::font(Theme::TextStyle::body));
    findField_->addAction(Icons::icon(QStringLiteral("magnifyingglass"), Theme::secondaryText(palette())),
                          QLineEdit::LeadingPosition);
    headerRow->addWidget(findField_, 0, Qt::AlignVCenter);
    primary_ = new QPushButton;
    primary_->setObjectName(QStringLiteral("primaryAction"));
    primary_->setFont(Theme::font(Theme::TextStyle::body));
    primary_->setIconSize(QSize(14, 14));
    // One button both starts and stops, chosen by the model's status at click time.
    connect(primary_, &QPushButton::clicked, this, [this] {
        if (model_.status().isRunning) model_.stopBackup();
        else model_.startBackup();
    });
    headerRow->addWidget(primary_, 0, Qt::AlignVCenter);
    return header;
}

// Saves the geometry and section one last time as the window goes.
MainWindow::~MainWindow() { rememberLayout(); }

void MainWindow::addMenus() {
    // Quit ends the "Kestrix" menu; on macOS Qt moves it, and About, into the system's
    // application menu by their roles.
    quitSeparator_ = appMenu_->addSeparator();
    // QuitRole lets Qt place it in macOS's application menu; elsewhere it ends the "Kestrix" menu.
    QAction* quit = appMenu_->addAction(QStringLiteral("Quit"));
    quit->setMenuRole(QAction::QuitRole);
    // On macOS, Qt::CTRL maps to Command, so this adds Cmd+Q there when it is not already
    // standard.
    quit->setShortcuts(keys(QKeySequence::Quit, {QKeySequence(Qt::CTRL | Qt::Key_Q)}));
    connect(quit, &QAction::triggered, this, [this] { platform_.quit(); });

    QMenu* view = menuBar()->addMenu(QStringLiteral("View"));
    QAction* refresh = view->addAction(QStringLiteral("Refresh"));
    // The standard Refresh keys, plus Ctrl+R and F5 where those are missing.
    refresh->setShortcuts(keys(QKeySequence::Refresh, {QKeySequence(Qt::CTRL | Qt::Key_R), QKeySequence(Qt::Key_F5)}));
    connect(refresh, &QAction::triggered, &model_, [this] { model_.refresh(); });
    view->addSeparator();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        QAction* go = view->addAction(QString::fromLatin1(sections[i].title));
        // Ctrl+1 for the first section, Ctrl+2 for the second, and so on: i = 2 gives Key_3.
        go->setShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + static_cast<int>(i))));
        const Section section = sections[i].section;
        connect(go, &QAction::triggered, this, [this, section] { select(section); });
    }
    view->addSeparator();
    QAction* find = view->addAction(QStringLiteral("Find"));
    find->setShortcuts(QKeySequence::Find);
    connect(find, &QAction::triggered, this, [this] {
        // Focuses the current section's own field when it has a usable one, else the toolbar's
        // find field; a line edit's text is selected so typing replaces it.
        QWidget* field = findTarget();
        if (!field) return;
        field->setFocus(Qt::ShortcutFocusReason);
        if (auto* line = qobject_cast<QLineEdit*>(field)) line->selectAll();
    });

    helpMenu_ = menuBar()->addMenu(QStringLiteral("Help"));
    QAction* about = helpMenu_->addAction(QStringLiteral("About Kestrix"));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, &MainWindow::showAbout);
}

// Compare's filter or history's path field, used only when that view has been built and the field
// is visible and enabled; otherwise the toolbar's findField_.
QWidget* MainWindow::findTarget() const {
    QLineEdit* field = nullptr;
    if (section_ == Section::compare && compare_) field = compare_->filterField();
    if (section_ == Section::history && history_) field = history_->pathField();
    if (!field || !field->isVisibleTo(this) || !field->isEnabled()) return findField_;
    return field;
}

void MainWindow::traceFound(const QString& path) {
    // Selecting first builds the history view if needed, so it shows the path and the scan started
    // next.
    select(Section::history);
    historyModel_->setLogicalPath(path);
    historyModel_->scan();
}

void MainWindow::showFoundInComparison(const QString& comparisonID, const QString& path) {
    select(Section::compare);
    // The compare view is built before the model is asked to show the cached comparison at that
    // path.
    compareModel_->showCached(comparisonID.toStdString(), path);
}

void MainWindow::restoreLayout() {
    // With no stored geometry, the constructor's 900 by 720 size stays.
    const QByteArray geometry = platform_.setting(QString::fromLatin1(geometryKey)).toByteArray();
    if (!geometry.isEmpty()) restoreGeometry(geometry);
    const QString stored = platform_.setting(QString::fromLatin1(sectionKey)).toString();
    // The stored name is compared with each section's; no match leaves the current section as it
    // is.
    for (const auto& info : sections) {
        if (stored == QLatin1String(info.stored)) select(info.section);
    }
}

void MainWindow::rememberLayout() {
    platform_.setSetting(QString::fromLatin1(geometryKey), saveGeometry());
    // section_ is cast to an index into sections, as render does, which holds only while each
    // Section's value equals its row.
    platform_.setSetting(QString::fromLatin1(sectionKey), QString::fromLatin1(sections[static_cast<std::size_t>(section_)].stored));
}

void MainWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    // Spontaneous hides come from the window system and save nothing; hides the application makes,
    // as when the window is closed, save the layout.
    if (!event->spontaneous()) rememberLayout();
}

void MainWindow::build(std::size_t row) {
    // Each row is built at most once; built_ shares the sidebar's row numbers.
    if (built_[row]) return;
    built_[row] = true;
    QWidget* view = nullptr;
    switch (sections[row].section) {
        case Section::exclusions:
            view = exclusions_ = new ExclusionsView(*exclusionsModel_);
            exclusions_->setStartFolder(homeFolder(model_.sources().userName));
            break;
        case Section::compare:
            view = compare_ = new CompareView(*compareModel_, model_);
            // Takes the current animation setting, since setAnimated may have run before this view
            // existed.
            compare_->setAnimated(animated_);
            connect(compare_, &CompareView::guideRequested, this, &MainWindow::showGuide);
            connect(compare_, &CompareView::storageMapRequested, this, [this](const QString& id) {
                // Each request opens a storage map sheet for that comparison id, using the compare
                // model's store and the window's animation setting.
                StorageMapSheet::open(this, model_.pool(), compareModel_->store(), id)->setAnimated(animated_);
            });
            break;
        case Section::history:
            view = history_ = new FileHistoryView(*historyModel_, model_);
            // The history model is prepared only once its view exists.
            historyModel_->prepare();
            connect(history_, &FileHistoryView::guideRequested, this, &MainWindow::showGuide);
            break;
        // The overview's dashboard is already in the stack, so there is nothing to swap.
        case Section::overview: return;  // built with the window
    }
    // The view goes in at the placeholder's index, keeping the stack in the sidebar's order.
    // removeWidget does not delete, so the placeholder is deleted here.
    QWidget* placeholder = stack_->widget(static_cast<int>(row));
    stack_->insertWidget(static_cast<int>(row), view);
    stack_->removeWidget(placeholder);
    delete placeholder;
}

// Inserted before the Help menu, so Help stays last.
void MainWindow::addStatusMenu(TrayMenu& tray) { menuBar()->insertMenu(helpMenu_->menuAction(), tray.menu()); }

void MainWindow::addAppCommands(UpdaterController& updater, HelperRemoval& removal) {
    auto* check = new QAction(QStringLiteral("Check for Updates\u2026"), appMenu_);
    // Each command is inserted before quitSeparator_, so Quit stays at the end of the menu.
    appMenu_->insertAction(quitSeparator_, check);
    check->setEnabled(updater.canCheckForUpdates());
    connect(check, &QAction::triggered, &updater, &UpdaterController::checkForUpdates);
    // The command's state follows the updater from here on.
    connect(&updater, &UpdaterController::canCheckForUpdatesChanged, check, &QAction::setEnabled);
    appMenu_->insertSeparator(quitSeparator_);
    auto* uninstall = new QAction(QStringLiteral("Uninstall Kestrix\u2026"), appMenu_);
    appMenu_->insertAction(quitSeparator_, uninstall);
    // Offered only while the helper's file exists and no removal is running.
    uninstall->setEnabled(removal.isAvailable() && !removal.isRemoving());
    connect(uninstall, &QAction::triggered, &removal, &HelperRemoval::confirmAndUninstall);
    // The helper may come and go while the application runs: asked again each time the menu opens.
    connect(appMenu_, &QMenu::aboutToShow, uninstall, [uninstall, &removal, &updater] {
        updater.reload();
        uninstall->setEnabled(removal.isAvailable() && !removal.isRemoving());
    });
}

void MainWindow::addBackFill(BackFillModel& backFill) {
    auto* compareAll = new QAction(QStringLiteral("Compare every backup in the background"), appMenu_);
    compareAll->setObjectName(QStringLiteral("compareEveryBackup"));
    compareAll->setCheckable(true);
    // Starts in step with the model's current setting.
    compareAll->setChecked(backFill.isEnabled());
    // On macOS it goes to the application's own menu.
    compareAll->setMenuRole(QAction::ApplicationSpecificRole);
    appMenu_->insertAction(quitSeparator_, compareAll);
    appMenu_->insertSeparator(quitSeparator_);
    connect(compareAll, &QAction::toggled, &backFill, &BackFillModel::setEnabled);
    // Keeps the check mark in step when the setting changes elsewhere; setChecked with the current
    // value emits no toggled, so the two connections do not loop.
    connect(&backFill, &BackFillModel::enabledChanged, compareAll,
            [compareAll, &backFill] { compareAll->setChecked(backFill.isEnabled()); });
    dashboard_->diagnosticsCard()->showBackFill(backFill);
    // Each pair compared in the background may be an unusually large bar's, whose folder the
    // timeline then names.
    connect(&backFill, &BackFillModel::changed, dashboard_->timeline(),
            [timeline = dashboard_->timeline(), &backFill, done = std::int64_t{-1}]() mutable {
                // No progress counts as 0 completed.
                const std::int64_t now = backFill.progress() ? backFill.progress()->completed : 0;
                if (now == done) return;
                done = now;
                timeline->refreshLargestFolders();
            });
}

void MainWindow::select(Section section) {
    for (std::size_t i = 0; i < sections.size(); ++i) {
        // Setting the row runs the sidebar's handler, which builds and shows the section; a row
        // that is already current emits nothing.
        if (sections[i].section == section) sidebar_->setCurrentRow(static_cast<int>(i));
    }
}

void MainWindow::setAnimated(bool animated) {
    // Stored for the compare view and storage map sheets made later.
    animated_ = animated;
    dashboard_->setAnimated(animated);
    if (compare_) compare_->setAnimated(animated);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // firstShown is emitted on the first show only; later shows after a hide emit nothing.
    if (shownOnce_) return;
    shownOnce_ = true;
    emit firstShown();
}

// The height the window would need for the current section's content without scrolling: the
// window's height plus any overflow. A 720-high window whose exclusions content is 900 in a
// 600-high view gives 1020; compare adds nothing.
int MainWindow::fullHeight() const {
    if (section_ == Section::exclusions) {
        return height() + std::max(0, exclusions_->contentHeight() - exclusions_->height());
    }
    if (section_ == Section::history) return height() + std::max(0, history_->contentHeight() - history_->height());
    if (section_ != Section::overview) return height();
    // The overview's overflow is measured against the scroll area's viewport, not the view's own
    // height.
    const int viewport = dashboard_->scrollArea()->viewport()->height();
    return height() + std::max(0, dashboard_->contentHeight() - viewport);
}

void MainWindow::render() {
    const bool overview = section_ == Section::overview;
    const auto& info = sections[static_cast<std::size_t>(section_)];
    title_->setText(overview ? QStringLiteral("Kestrix") : QString::fromLatin1(info.title));
    // Only the overview has a subtitle; an empty one also hides its label.
    const QString subtitle = overview ? OverviewTexts::subtitle(model_.health(), model_.fdaStatus()) : QString();
    subtitle_->setText(subtitle);
    subtitle_->setVisible(!subtitle.isEmpty());
    error_->setText(model_.lastError().value_or(QString()));
    // The error text is always kept current but shown on the overview only.
    error_->setVisible(overview && model_.lastError().has_value());
    // Hides the "Lite mode" row, lock included, once Full Disk Access is granted.
    liteMode_->parentWidget()->setVisible(model_.fdaStatus() != FDAStatus::granted);

    const bool running = model_.status().isRunning;
    primary_->setVisible(overview);
    // Stopping takes precedence over running; the button is disabled until the stop finishes.
    primary_->setText(model_.isStopping() ? OverviewTexts::stoppingText()
                      : running           ? QStringLiteral("Stop Backup")
                                          : QStringLiteral("Back Up Now"));
    primary_->setEnabled(!model_.isStopping());
    primary_->setIcon(Icons::icon(running ? QStringLiteral("stop.circle") : QStringLiteral("arrow.clockwise.circle"),
                                  Theme::primaryText(palette())));
}

void MainWindow::showAbout() {
    // The project link is made from the stored setting by AboutText::projectLink.
    const QUrl link = AboutText::projectLink(
        platform_.setting(QString::fromLatin1(AboutText::projectLinkKey)).toString());
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("About Kestrix"),
                                AboutText::html(QCoreApplication::applicationVersion(), QString::fromLatin1(qVersion()), link),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("about"));
    box->setTextFormat(Qt::RichText);
    // The link goes through the platform's opener, like every other web address.
    box->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The label is found by its object name; when it is found, its links go to platform_.openURL
    // instead of opening directly.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        label->setOpenExternalLinks(false);
        connect(label, &QLabel::linkActivated, this, [this, link] { platform_.openURL(link); });
    }
    QPushButton* aboutQt = box->addButton(QStringLiteral("About Qt"), QMessageBox::HelpRole);
    aboutQt->setObjectName(QStringLiteral("aboutQt"));
    connect(aboutQt, &QPushButton::clicked, this, [this] { QMessageBox::aboutQt(this); });
    box->setIconPixmap(Icons::pixmap(QStringLiteral("app.fill"), 64, Theme::accent(), devicePixelRatioF()));
    // Deleted on close, so each About opens a fresh box; open() shows it window-modal and returns
    // at once.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void MainWindow::showGuide() {
    // guide_ is passed along with the window, the model and the platform.
    FullDiskAccessGuide::present(FullDiskAccessGuide::Target::app, model_, platform_, this, guide_);
}

}  // namespace kestrix::app
