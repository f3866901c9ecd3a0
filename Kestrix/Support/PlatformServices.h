// The one seam between the application and the desktop it runs on: web and file locations, the
// clipboard, the application's own location and life, the tray, notifications, and the app's own
// settings.
// Screens and models call these, never the desktop directly, so tests can record what they asked.
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>

class QObject;
class QSystemTrayIcon;
class QWidget;

namespace kestrix::app {

class PlatformServices {
public:
    virtual ~PlatformServices() = default;

    // Opens a web address or settings location with the desktop's default handler.
    virtual void openURL(const QUrl& url) = 0;
    // Shows the file selected in a file-manager window (or its folder where that is not possible).
    virtual void revealFile(const QString& path) = 0;
    virtual void copyToClipboard(const QString& text) = 0;
    // Asks the person for an existing file, the chooser opened at `folder`; "" when they cancel.
    virtual QString chooseFile(QWidget* parent, const QString& caption, const QString& folder) = 0;
    // Asks where to save a file: a save dialog over `parent` (a sheet on macOS) titled `title`,
    // starting at `proposedPath` and offering `filters` ("CSV (*.csv)"), which asks before
    // replacing a file. Returns at once; `chosen` runs later on the UI thread with the path and
    // the index of the filter chosen, and never when the person cancels.
    virtual void chooseSaveLocation(QWidget* parent, const QString& title, const QString& proposedPath,
                                    const QStringList& filters,
                                    std::function<void(const QString& path, int filter)> chosen) = 0;
    // The running application's own file.
    virtual QString applicationPath() const = 0;
    // Brings the window to the front, ahead of other applications.
    virtual void activate(QWidget* window) = 0;
    // Calls `reopen` (while `context` lives) whenever the person asks the running application for
    // its window from outside it while none is on screen: clicking its Dock icon on macOS. Desktops
    // without such a request never call it.
    virtual void onReopen(QObject* context, std::function<void()> reopen) = 0;
    virtual void quit() = 0;
    // Whether the desktop shows tray icons (status notifier items) at all.
    virtual bool hasSystemTray() const = 0;
    // The tray's icon as this desktop wants it, from the one drawn for it.
    virtual QIcon trayIcon(const QIcon& drawn) const = 0;
    // Whether a plain click on the tray icon opens the window. Where the icon is a menu bar's
    // (macOS), a click opens the menu instead.
    virtual bool trayClickOpensWindow() const = 0;

    // Shows a desktop notification through the desktop's own service; `clicked` runs on the UI
    // thread when the person clicks it (on desktops that report clicks).
    virtual void notify(const QString& title, const QString& body, std::function<void()> clicked) = 0;
    // The tray icon whose messages carry notifications where the desktop has no service of its
    // own; none when there is no tray. The icon must outlive its use here or be set to none first.
    virtual void setNotificationTray(QSystemTrayIcon* tray) { (void)tray; }

    // The application's own settings.
    virtual QVariant setting(const QString& key, const QVariant& fallback = {}) const = 0;
    virtual void setSetting(const QString& key, const QVariant& value) = 0;
    // Why the settings could not be read, as a sentence for the person; empty when they were.
    // Settings that could not be read start from their defaults and last until the program quits.
    virtual QString settingsProblem() const { return {}; }
};

}  // namespace kestrix::app
