// PlatformServices on a real desktop: Qt's desktop services, the application clipboard and
// QSettings; files are revealed by the Finder on macOS and through the FileManager1 D-Bus
// interface on Linux.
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
    void quit() override;
    bool hasSystemTray() const override;
    QVariant setting(const QString& key, const QVariant& fallback) const override;
    void setSetting(const QString& key, const QVariant& value) override;

private:
    QSettings settings_;
};

}  // namespace kestrix::app
