// The menu behind the tray icon: the selected destination at a glance, the backup line with
// Back Up Now or Stop Backup, and Open Kestrix, Refresh, Check for Updates…, the Alerts choices,
// Support Kestrix… and Quit. The icon shows the overall level, in its colour where the desktop
// keeps colours, and carries the notifications where there is no other service. Rebuilt from
// the model each time it opens and whenever the model changes while it is open. Where the desktop
// has no tray, the window shows the same menu in its menu bar.
#pragma once

#include <QColor>
#include <QMenu>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "KestrixKit/BackupTool/BackupStatus.h"
#include "KestrixKit/BackupTool/TimeMachinePreferences.h"
#include "KestrixKit/Insight/BackupHealth.h"

namespace kestrix::app {

class AlertsModel;
class AppModel;
class PlatformServices;
class UpdaterController;

class TrayMenu : public QObject {
    Q_OBJECT
public:
    TrayMenu(AppModel& model, PlatformServices& platform, std::function<void()> openWindow, QObject* parent = nullptr);
    ~TrayMenu() override;

    QMenu* menu() const { return menu_.get(); }
    // Puts the icon in the tray (only where there is one).
    void showInTray();
    QSystemTrayIcon* trayIcon() const { return tray_; }

    // The tray's symbol for a level.
    static QString symbol(BackupHealth::Level level);
    // The tray's symbol while a backup runs, whatever the level.
    static constexpr const char* runningSymbol = "arrow.clockwise";
    // The icon's tooltip: the running backup and its progress, else the age of the last backup.
    static QString toolTip(const BackupStatus& status, const std::optional<TMDestination>& destination, Date now);
    // Rebuilds the entries from the model.
    void populate();
    // Adds "Check for Updates…" after "Refresh", enabled while the updater can check.
    void setUpdater(UpdaterController* updater);
    // Adds the "Alerts" submenu after it: each kind on or off, and the time without a backup.
    void setAlerts(AlertsModel* alerts);
    QMenu* alertsMenu() const { return alertsMenu_.get(); }

private:
    void updateIcon();
    void repopulateWhileOpen();
    void populateAlerts();

    AppModel& model_;
    PlatformServices& platform_;
    std::function<void()> openWindow_;
    UpdaterController* updater_ = nullptr;
    AlertsModel* alerts_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QMenu> alertsMenu_;
    QSystemTrayIcon* tray_ = nullptr;
    QString shownSymbol_;
    QColor shownColor_;
    // The tooltip's "… minutes ago" ages while nothing else changes.
    QTimer ageing_;
};

}  // namespace kestrix::app
