// PlatformServices on a real desktop: Qt's desktop services, the application clipboard and
// QSettings, with what each desktop does its own way: files are revealed by the Finder on macOS
// and by the FileManager1 D-Bus interface on Linux; notifications go to the Notifications D-Bus
// service on Linux and as the tray's messages elsewhere (DesktopNotifications); on macOS the
// application is its bundle, the Dock icon brings the window back and the tray icon is a template
// image.
//
// A settings file that is not a regular file (a FIFO would hold the start for ever where this
// process reads the file itself) or is a symbolic link (planted, it would be read and written
// through) is left alone, and the settings start from their defaults, kept in memory.
#pragma once

#include <QPointer>
#include <QSettings>
#include <QVariantMap>

#include <memory>

#include "Kestrix/Support/PlatformServices.h"

namespace kestrix::app {

class DesktopNotifications;

class DesktopServices : public PlatformServices {
public:
    DesktopServices();

    void openURL(const QUrl& url) override;
    void revealFile(const QString& path) override;
    void copyToClipboard(const QString& text) override;
    QString chooseFile(QWidget* parent, const QString& caption, const QString& folder) override;
    void chooseSaveLocation(QWidget* parent, const QString& title, const QString& proposedPath,
                            const QStringList& filters, std::function<void(const QString&, int)> chosen) override;
    QString applicationPath() const override;
    void activate(QWidget* window) override;
    void onReopen(QObject* context, std::function<void()> reopen) override;
    void quit() override;
    bool hasSystemTray() const override;
    QIcon trayIcon(const QIcon& drawn) const override;
    bool trayClickOpensWindow() const override;
    void notify(const QString& title, const QString& body, std::function<void()> clicked) override;
    void setNotificationTray(QSystemTrayIcon* tray) override;
    QVariant setting(const QString& key, const QVariant& fallback) const override;
    void setSetting(const QString& key, const QVariant& value) override;
    QString settingsProblem() const override { return settingsProblem_; }

    // Why the settings file at `path` must not be read ("… isn’t a regular file."), or empty when it
    // is a regular file or is not there yet. Looks at the path itself, never where a link leads.
    static QString refusal(const QString& path);

    // Whether the desktop asks for the dark appearance. Call it once the application object exists.
    static bool prefersDarkAppearance();

private:
    // Made at first use, owned by the application object (it outlives no QApplication).
    DesktopNotifications& notifications();

    QPointer<DesktopNotifications> notifications_;
    std::unique_ptr<QSettings> settings_;  // none when the file was refused
    QVariantMap unsaved_;                  // the settings then
    QString settingsProblem_;
};

}  // namespace kestrix::app
