/*
 * Builds the tray's menu and icon from the app model and keeps both current. The constructor
 * rebuilds the menu each time it is about to open, after reloading the updater, and on every model
 * change refreshes the icon and queues a rebuild if the menu is open. setAlerts and setUpdater
 * swap their sources, rewire their change signals to the same queued rebuild, and rebuild at once.
 * populate clears and refills every entry, so no action outlives one filling. showInTray creates
 * the icon once, gives it to the platform for notifications, and starts a 30-second timer that
 * re-runs updateIcon.
 */
#include "Kestrix/Shell/TrayMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QKeySequence>

#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Model/AlertsModel.h"
#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Overview/OverviewTexts.h"
#include "Kestrix/Overview/SupportCard.h"
#include "Kestrix/Shell/UpdaterController.h"
#include "Kestrix/Support/PlatformServices.h"

namespace kestrix::app {

// The menu has no QObject parent; menu_ owns it. The closing populate gives it entries before it
// is first opened or shown anywhere.
TrayMenu::TrayMenu(AppModel& model, PlatformServices& platform, std::function<void()> openWindow, QObject* parent)
    : QObject(parent), model_(model), platform_(platform), openWindow_(std::move(openWindow)),
      menu_(std::make_unique<QMenu>(QStringLiteral("Backup"))) {
    menu_->setObjectName(QStringLiteral("trayMenu"));
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        // The updater is reloaded first so that canCheckForUpdates is current when populate
        // enables or disables "Check for Updates…".
        if (updater_) updater_->reload();
        populate();
    });
    connect(&model_, &AppModel::changed, this, [this] {
        // This runs with or without a tray icon; only the tooltip and icon calls inside updateIcon
        // check tray_.
        updateIcon();
        repopulateWhileOpen();
    });
    populate();
}

TrayMenu::~TrayMenu() {
    // The platform is cleared only if showInTray handed it the icon, so it keeps no pointer to an
    // icon that is deleted along with this object.
    if (tray_) platform_.setNotificationTray(nullptr);
}

void TrayMenu::repopulateWhileOpen() {
    // Later, not inside whatever the model was answering (possibly one of this menu's actions).
    if (menu_->isVisible()) QMetaObject::invokeMethod(this, &TrayMenu::populate, Qt::QueuedConnection);
}

void TrayMenu::setAlerts(AlertsModel* alerts) {
    // This drops every connection from the previous model to this object, including its
    // choicesChanged.
    if (alerts_) alerts_->disconnect(this);
    alerts_ = alerts;
    if (alerts_) {
        // The submenu is made once and kept even when alerts are later set to null; populateAlerts
        // only refills it.
        if (!alertsMenu_) {
            alertsMenu_ = std::make_unique<QMenu>(QStringLiteral("Alerts"));
            alertsMenu_->setObjectName(QStringLiteral("alertsMenu"));
        }
        connect(alerts_, &AlertsModel::choicesChanged, this, &TrayMenu::repopulateWhileOpen);
    }
    populate();
}

void TrayMenu::populateAlerts() {
    QMenu& menu = *alertsMenu_;
    // Clearing removes the previous actions and their connections, so each filling wires fresh
    // ones.
    menu.clear();
    for (const AlertKind kind : {AlertKind::healthWorse, AlertKind::backupEnded, AlertKind::noRecentBackup}) {
        QAction* entry = menu.addAction(alerts_->choiceTitle(kind));
        entry->setCheckable(true);
        entry->setChecked(alerts_->isEnabled(kind));
        // alerts_ is the connection's context, so the toggle stops reaching the model once that
        // model is destroyed.
        connect(entry, &QAction::toggled, alerts_, [this, kind](bool on) { alerts_->setEnabled(kind, on); });
    }
    menu.addSeparator();
    menu.addAction(QStringLiteral("No backup for:"))->setEnabled(false);
    // The group makes the day choices exclusive, so picking one unchecks the rest; if noBackupDays
    // matches no choice, none starts checked.
    auto* group = new QActionGroup(&menu);
    for (const int days : AlertsModel::dayChoices) {
        QAction* entry = menu.addAction(AlertRules::days(days));
        entry->setCheckable(true);
        entry->setChecked(alerts_->noBackupDays() == days);
        entry->setActionGroup(group);
        connect(entry, &QAction::triggered, alerts_, [this, days] { alerts_->setNoBackupDays(days); });
    }
}

void TrayMenu::setUpdater(UpdaterController* updater) {
    if (updater_) updater_->disconnect(this);
    updater_ = updater;
    if (updater_) connect(updater_, &UpdaterController::canCheckForUpdatesChanged, this, &TrayMenu::repopulateWhileOpen);
    populate();
}

QString TrayMenu::symbol(BackupHealth::Level level) {
    switch (level) {
        case BackupHealth::Level::healthy: return QStringLiteral("clock.arrow.trianglehead.counterclockwise.rotate.90");
        case BackupHealth::Level::warning: return QStringLiteral("exclamationmark.triangle");
        case BackupHealth::Level::critical: return QStringLiteral("exclamationmark.octagon");
    }
    // An unlisted level gets an empty symbol.
    return {};
}

QString TrayMenu::toolTip(const BackupStatus& status, const std::optional<TMDestination>& destination, Date now) {
    // With a percent the tip is "Backing up — " followed by the whole percent and "%"; without one
    // it is just "Backing up".
    if (status.isRunning) {
        QString out = QStringLiteral("Backing up");
        if (status.percent) out += QStringLiteral(" \u2014 %1%").arg(OverviewTexts::wholePercent(*status.percent));
        return out;
    }
    if (destination) return OverviewTexts::lastBackupLine(*destination, now);
    // With no backup running and no destination, the tip is just the app's name.
    return QStringLiteral("Kestrix");
}

void TrayMenu::showInTray() {
    // Calling it again does nothing, so there is never a second icon or timer.
    if (tray_) return;
    tray_ = new QSystemTrayIcon(this);
    tray_->setContextMenu(menu_.get());
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click opens the window, and only where the platform allows it; the context
        // menu still opens on its own.
        if (reason == QSystemTrayIcon::Trigger && platform_.trayClickOpensWindow()) openWindow_();
    });
    ageing_.setInterval(30'000);
    connect(&ageing_, &QTimer::timeout, this, &TrayMenu::updateIcon);
    ageing_.start();
    updateIcon();
    tray_->show();
    platform_.setNotificationTray(tray_);
}

void TrayMenu::updateIcon() {
    // The tooltip is set on every call, because its age text changes even when the icon does not.
    if (tray_) tray_->setToolTip(toolTip(model_.status(), model_.selectedDestination(), model_.now()));
    const bool running = model_.status().isRunning;
    const auto level = model_.overallHealth();
    const QString wanted = running ? QString::fromLatin1(runningSymbol) : symbol(level);
    // The level's colour, also while a backup runs, where the desktop shows colours; the menu bar
    // of macOS tints the shape, which says the level there.
    const QColor color =
        level == BackupHealth::Level::healthy ? Theme::primaryText(menu_->palette()) : Theme::levelColor(level);
    // The icon is rebuilt only when its shape or colour actually changes, not on every 30-second
    // tick.
    if (wanted == shownSymbol_ && color == shownColor_) return;
    shownSymbol_ = wanted;
    shownColor_ = color;
    if (tray_) tray_->setIcon(platform_.trayIcon(Icons::icon(wanted, color)));
}

void TrayMenu::populate() {
    menu_->clear();
    const auto destination = model_.selectedDestination();
    const auto health = model_.health();
    auto line = [this](const QString& text) { menu_->addAction(text)->setEnabled(false); };
    // The destination summary appears only when both a destination and its health are known.
    if (destination && health) {
        line(QString::fromStdString(destination->displayName()));
        line(QString::fromStdString(health->summary()));
        line(OverviewTexts::lastBackupLine(*destination, model_.now()));
        menu_->addSeparator();
    }
    if (model_.status().isRunning) {
        line(model_.isStopping() ? OverviewTexts::stoppingText() : OverviewTexts::backingUpLine(model_.status()));
        QAction* stop = menu_->addAction(QStringLiteral("Stop Backup"));
        // Stop Backup is disabled while stopping, which keeps a second stop request from being
        // sent.
        stop->setEnabled(!model_.isStopping());
        connect(stop, &QAction::triggered, &model_, &AppModel::stopBackup);
    } else {
        connect(menu_->addAction(QStringLiteral("Back Up Now")), &QAction::triggered, &model_, &AppModel::startBackup);
    }
    menu_->addSeparator();
    connect(menu_->addAction(QStringLiteral("Open Kestrix")), &QAction::triggered, this, [this] { openWindow_(); });
    connect(menu_->addAction(QStringLiteral("Refresh")), &QAction::triggered, &model_, [this] { model_.refresh(); });
    if (updater_) {
        QAction* check = menu_->addAction(QStringLiteral("Check for Updates\u2026"));
        check->setEnabled(updater_->canCheckForUpdates());
        connect(check, &QAction::triggered, updater_, &UpdaterController::checkForUpdates);
    }
    if (alerts_) {
        populateAlerts();
        menu_->addMenu(alertsMenu_.get());
    }
    // "Support Kestrix…" is added only when the platform supplies a configured payment link.
    const QString link = Support::paymentLink(platform_);
    if (Support::isConfigured(link)) {
        menu_->addSeparator();
        connect(menu_->addAction(QStringLiteral("Support Kestrix\u2026")), &QAction::triggered, this,
                [this, link] { platform_.openURL(QUrl(link)); });
    }
    menu_->addSeparator();
    QAction* quit = menu_->addAction(QStringLiteral("Quit"));
    quit->setShortcut(QKeySequence::Quit);
    // Shown in the menu; the key itself belongs to the window's own Quit where both are in its menu bar.
    quit->setShortcutContext(Qt::WidgetShortcut);
    connect(quit, &QAction::triggered, this, [this] { platform_.quit(); });
}

}  // namespace kestrix::app
