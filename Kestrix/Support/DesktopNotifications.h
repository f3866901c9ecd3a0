// Desktop notifications for DesktopServices. On Linux through the session bus's
// org.freedesktop.Notifications service, whose "default" action is a click; where that service
// is missing (and on macOS, where Qt hands a tray message to the notification centre) as a
// message of the tray icon, whose click Qt reports without saying which message it was: the
// newest message's action answers it.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>

namespace kestrix::app {

class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifications(QObject* parent = nullptr);

    void show(const QString& title, const QString& body, std::function<void()> clicked);
    void setTray(QSystemTrayIcon* tray);

private slots:
    // org.freedesktop.Notifications' signals.
    void actionInvoked(uint id, const QString& action);
    void closed(uint id, uint reason);

private:
    // Subscribes once to the service's clicks and closings.
    void listen();
    void showInTray(const QString& title, const QString& body, std::function<void()> clicked);

    QPointer<QSystemTrayIcon> tray_;
    std::function<void()> trayClicked_;
    QHash<uint, std::function<void()>> shown_;  // by the service's notification id
    bool listening_ = false;
};

}  // namespace kestrix::app
