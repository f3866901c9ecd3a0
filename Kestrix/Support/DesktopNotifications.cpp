/*
 * Shows a notification through the session bus's Notifications service when a bus is connected,
 * and as a tray message otherwise or when the bus call fails. A bus notification's click callback
 * is kept under the id the service returns, run on that id's "default" action and dropped when it
 * closes. Tray messages share one callback, replaced by each newer message. listen() subscribes to
 * both signals on the first bus notification.
 */
#include "Kestrix/Support/DesktopNotifications.h"

#ifdef __linux__
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#endif

namespace kestrix::app {

namespace {

#ifdef __linux__
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
#endif

}  // namespace

DesktopNotifications::DesktopNotifications(QObject* parent) : QObject(parent) {}

void DesktopNotifications::setTray(QSystemTrayIcon* tray) {
    // Cuts only this object's connections from the old tray, so its clicks stop reaching
    // trayClicked_.
    if (tray_) tray_->disconnect(this);
    tray_ = tray;
    if (tray_) {
        connect(tray_, &QSystemTrayIcon::messageClicked, this, [this] {
            if (trayClicked_) trayClicked_();
        });
    }
}

void DesktopNotifications::showInTray(const QString& title, const QString& body, std::function<void()> clicked) {
    // Without a tray nor a service there is nowhere to show it; the window's overview says the same.
    if (!tray_ || !tray_->isVisible()) return;
    // The tray reports no message id, so the newest message's callback replaces any earlier one.
    trayClicked_ = std::move(clicked);
    tray_->showMessage(title, body, QSystemTrayIcon::Information);
}

void DesktopNotifications::show(const QString& title, const QString& body, std::function<void()> clicked) {
#ifdef __linux__
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // Subscribes before Notify is sent; a failed subscription leaves listening_ false, so the
        // next show() tries again.
        listen();
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
        // The body may hold markup on some servers: the texts are plain, the volume's name escaped.
        call << QStringLiteral("Kestrix") << uint(0) << QStringLiteral("kestrix") << title << body.toHtmlEscaped()
             << QStringList{QStringLiteral("default"), QStringLiteral("Open Kestrix")} << QVariantMap{} << -1;
        // Asynchronous: a slow notification server must not hold up the window. Without one the
        // message goes to the tray.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, title, body, clicked = std::move(clicked)](QDBusPendingCallWatcher* w) mutable {
                    QDBusPendingReply<uint> reply = *w;
                    w->deleteLater();
                    // A failed call falls back to the tray, which itself drops the message when
                    // there is no visible tray.
                    if (reply.isError()) showInTray(title, body, std::move(clicked));
                    else shown_.insert(reply.value(), std::move(clicked));
                });
        return;
    }
#endif
    showInTray(title, body, std::move(clicked));
}

void DesktopNotifications::listen() {
    if (listening_) return;
#ifdef __linux__
    QDBusConnection bus = QDBusConnection::sessionBus();
    listening_ = bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
                             SLOT(actionInvoked(uint, QString))) &&
                 bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                             SLOT(closed(uint, uint)));
#endif
}

void DesktopNotifications::actionInvoked(uint id, const QString& action) {
    const auto it = shown_.constFind(id);
    // Actions other than "default" are ignored, and the callback stays for a later click.
    if (it == shown_.constEnd() || action != QStringLiteral("default")) return;
    // Copied before it runs, so a callback that changes shown_ does not destroy what is running.
    const auto clicked = it.value();
    if (clicked) clicked();
}

void DesktopNotifications::closed(uint id, uint reason) {
    (void)reason;
    // An id not in shown_ is removed as nothing.
    shown_.remove(id);
}

}  // namespace kestrix::app
