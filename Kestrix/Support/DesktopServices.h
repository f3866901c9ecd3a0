// PlatformServices on a real desktop: Qt's desktop services, the application clipboard and
// QSettings, with what each desktop does its own way: files are revealed by the Finder on macOS
// and by the FileManager1 D-Bus interface on Linux; on macOS the application is its bundle, the
// Dock icon brings the window back and the tray icon is a template image.
#pragma once

#include <QSettings>

#include "Kestrix/Support/PlatformServices.h"

namespace kestrix::app {

class DesktopServices : public PlatformServices {
public:
    DesktopServices();

    void openURL(const QUrl& url) override;
    void revealFile(const QString& path) override;
    void copyToClipboard(const QString& text) override;
    QString applicationPath() const override;
    void activate(QWidget* window) override;
    void onReopen(QObject* context, std::function<void()> reopen) override;
    void quit() override;
    bool hasSystemTray() const override;
    QIcon trayIcon(const QIcon& drawn) const override;
    bool trayClickOpensWindow() const override;
    QVariant setting(const QString& key, const QVariant& fallback) const override;
    void setSetting(const QString& key, const QVariant& value) override;

    // Whether the desktop asks for the dark appearance. Call it once the application object exists.
    static bool prefersDarkAppearance();

private:
    QSettings settings_;
};

}  // namespace kestrix::app
