#include "Kestrix/Shell/TrayMenu.h"

#include <QAction>
#include <QKeySequence>

#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Overview/OverviewTexts.h"
#include "Kestrix/Overview/SupportCard.h"
#include "Kestrix/Shell/UpdaterController.h"
#include "Kestrix/Support/PlatformServices.h"

namespace kestrix::app {

TrayMenu::TrayMenu(AppModel& model, PlatformServices& platform, std::function<void()> openWindow, QObject* parent)
    : QObject(parent), model_(model), platform_(platform), openWindow_(std::move(openWindow)),
      menu_(std::make_unique<QMenu>(QStringLiteral("Backup"))) {
    menu_->setObjectName(QStringLiteral("trayMenu"));
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        if (updater_) updater_->reload();
        populate();
    });
    connect(&model_, &AppModel::changed, this, [this] {
        updateIcon();
        repopulateWhileOpen();
    });
    populate();
}

TrayMenu::~TrayMenu() = default;

void TrayMenu::repopulateWhileOpen() {
    // Later, not inside whatever the model was answering (possibly one of this menu's actions).
    if (menu_->isVisible()) QMetaObject::invokeMethod(this, &TrayMenu::populate, Qt::QueuedConnection);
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
    return {};
}

QString TrayMenu::toolTip(const BackupStatus& status, const std::optional<TMDestination>& destination, Date now) {
    if (status.isRunning) {
        QString out = QStringLiteral("Backing up");
        if (status.percent) out += QStringLiteral(" \u2014 %1%").arg(OverviewTexts::wholePercent(*status.percent));
        return out;
    }
    if (destination) return OverviewTexts::lastBackupLine(*destination, now);
    return QStringLiteral("Kestrix");
}

void TrayMenu::showInTray() {
    if (tray_) return;
    tray_ = new QSystemTrayIcon(this);
    tray_->setContextMenu(menu_.get());
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && platform_.trayClickOpensWindow()) openWindow_();
    });
    ageing_.setInterval(30'000);
    connect(&ageing_, &QTimer::timeout, this, &TrayMenu::updateIcon);
    ageing_.start();
    updateIcon();
    tray_->show();
}

void TrayMenu::updateIcon() {
    if (tray_) tray_->setToolTip(toolTip(model_.status(), model_.selectedDestination(), model_.now()));
    const QString wanted =
        model_.status().isRunning ? QString::fromLatin1(runningSymbol) : symbol(model_.overallHealth());
    if (wanted == shownSymbol_) return;
    shownSymbol_ = wanted;
    if (tray_) tray_->setIcon(platform_.trayIcon(Icons::icon(wanted, Theme::primaryText(menu_->palette()))));
}

void TrayMenu::populate() {
    menu_->clear();
    const auto destination = model_.selectedDestination();
    const auto health = model_.health();
    auto line = [this](const QString& text) { menu_->addAction(text)->setEnabled(false); };
    if (destination && health) {
        line(QString::fromStdString(destination->displayName()));
        line(QString::fromStdString(health->summary()));
        line(OverviewTexts::lastBackupLine(*destination, model_.now()));
        menu_->addSeparator();
    }
    if (model_.status().isRunning) {
        line(model_.isStopping() ? OverviewTexts::stoppingText() : OverviewTexts::backingUpLine(model_.status()));
        QAction* stop = menu_->addAction(QStringLiteral("Stop Backup"));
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
