#include "Kestrix/Support/DesktopServices.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QSystemTrayIcon>
#include <QWidget>

#ifdef __linux__
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

#ifdef __APPLE__
#include <QProcess>
#endif

namespace kestrix::app {

DesktopServices::DesktopServices() : settings_(QStringLiteral("Kestrix"), QStringLiteral("Kestrix")) {}

void DesktopServices::openURL(const QUrl& url) { QDesktopServices::openUrl(url); }

void DesktopServices::revealFile(const QString& path) {
    const QString file = QFileInfo(path).absoluteFilePath();
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(file).absolutePath());
#if defined(__APPLE__)
    // The Finder selects the file in a window of its folder. The path is one argument of its own
    // (absolute, so never taken for an option); no shell is involved.
    if (!QProcess::startDetached(QStringLiteral("/usr/bin/open"), {QStringLiteral("-R"), file})) {
        QDesktopServices::openUrl(folder);
    }
#elif defined(__linux__)
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    // Asynchronous: a file manager that is slow to start must not hold up the window. Without one
    // the call fails and the folder opens instead.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [folder](QDBusPendingCallWatcher* w) {
        if (w->isError()) QDesktopServices::openUrl(folder);
        w->deleteLater();
    });
#else
    QDesktopServices::openUrl(folder);
#endif
}

void DesktopServices::copyToClipboard(const QString& text) { QGuiApplication::clipboard()->setText(text); }

QString DesktopServices::applicationPath() const { return QCoreApplication::applicationFilePath(); }

void DesktopServices::activate(QWidget* window) {
    if (!window) return;
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

void DesktopServices::quit() { QCoreApplication::quit(); }

bool DesktopServices::hasSystemTray() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

QVariant DesktopServices::setting(const QString& key, const QVariant& fallback) const {
    return settings_.value(key, fallback);
}

void DesktopServices::setSetting(const QString& key, const QVariant& value) { settings_.setValue(key, value); }

}  // namespace kestrix::app
