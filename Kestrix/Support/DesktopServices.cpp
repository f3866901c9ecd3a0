#include "Kestrix/Support/DesktopServices.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QStandardPaths>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QWidget>

#include <cstdio>

#ifdef __linux__
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

#ifdef __APPLE__
#include <QProcess>

#include <algorithm>
#endif

#include "Kestrix/Components/Theme.h"
#include "Kestrix/Support/AppBundle.h"
#include "Kestrix/Support/DesktopNotifications.h"

namespace kestrix::app {

DesktopServices::DesktopServices() {
    const QString organization = QStringLiteral("Kestrix"), application = QStringLiteral("Kestrix");
#ifdef __APPLE__
    // The preferences daemon reads and writes the file, not this process; the store says where it is.
    auto store = std::make_unique<QSettings>(organization, application);
    const QString file = store->fileName();
#else
    // Where QSettings keeps a user's settings on these systems.
    const QString file = QStringLiteral("%1/%2/%3.conf")
                             .arg(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                                  organization, application);
#endif
    settingsProblem_ = refusal(file);
    if (!settingsProblem_.isEmpty()) {
        settingsProblem_ += QStringLiteral(" Kestrix starts with its default settings, and changes last only until it quits.");
        std::fprintf(stderr, "kestrix: %s\n", qPrintable(settingsProblem_));
        return;
    }
#ifdef __APPLE__
    settings_ = std::move(store);
#else
    // Named outright, so that only this one checked file is read.
    settings_ = std::make_unique<QSettings>(file, QSettings::IniFormat);
#endif
}

QString DesktopServices::refusal(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink()) return QStringLiteral("The settings file \u201c%1\u201d is a link.").arg(path);
    if (info.exists() && !info.isFile()) {
        return QStringLiteral("The settings file \u201c%1\u201d isn\u2019t a regular file.").arg(path);
    }
    return {};
}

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

QString DesktopServices::chooseFile(QWidget* parent, const QString& caption, const QString& folder) {
    return QFileDialog::getOpenFileName(parent, caption, folder);
}

void DesktopServices::chooseSaveLocation(QWidget* parent, const QString& title, const QString& proposedPath,
                                         const QStringList& filters, std::function<void(const QString&, int)> chosen) {
    // open(), not exec(): the dialog is window-modal (a sheet on macOS) and the event loop goes on.
    auto* dialog = new QFileDialog(parent, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilters(filters);
    dialog->selectFile(proposedPath);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [dialog, filters, chosen = std::move(chosen)](const QString& path) {
                         chosen(path, static_cast<int>(filters.indexOf(dialog->selectedNameFilter())));
                     });
    dialog->open();
}

QString DesktopServices::applicationPath() const {
    // On macOS the application the person sees, drags and grants access to is the bundle.
    const QString bundle = AppBundle::enclosing(QCoreApplication::applicationDirPath());
    return bundle.isEmpty() ? QCoreApplication::applicationFilePath() : bundle;
}

void DesktopServices::activate(QWidget* window) {
    if (!window) return;
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

void DesktopServices::onReopen(QObject* context, std::function<void()> reopen) {
#ifdef __APPLE__
    // A click on the Dock icon makes the application active, even when it already was (Qt passes
    // the Dock's reopen request on as a repeated activation). With no window on screen, that is
    // the person asking for the window back.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, context,
                     [callback = std::move(reopen)](Qt::ApplicationState state) {
                         if (state != Qt::ApplicationActive) return;
                         const QWidgetList windows = QApplication::topLevelWidgets();
                         const bool shown = std::any_of(windows.begin(), windows.end(), [](const QWidget* window) {
                             return window->isVisible() && !window->isMinimized();
                         });
                         if (!shown) callback();
                     });
#else
    // The other desktops have no such request: the window comes back from the tray's menu.
    (void)context;
    (void)reopen;
#endif
}

void DesktopServices::quit() { QCoreApplication::quit(); }

bool DesktopServices::hasSystemTray() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

QIcon DesktopServices::trayIcon(const QIcon& drawn) const {
    QIcon icon = drawn;
#ifdef __APPLE__
    // A template image: the menu bar uses only its shape and tints it for its own appearance.
    icon.setIsMask(true);
#endif
    return icon;
}

bool DesktopServices::trayClickOpensWindow() const {
#ifdef __APPLE__
    return false;
#else
    return true;
#endif
}

DesktopNotifications& DesktopServices::notifications() {
    if (!notifications_) notifications_ = new DesktopNotifications(qApp);
    return *notifications_;
}

void DesktopServices::notify(const QString& title, const QString& body, std::function<void()> clicked) {
    notifications().show(title, body, std::move(clicked));
}

void DesktopServices::setNotificationTray(QSystemTrayIcon* tray) { notifications().setTray(tray); }

bool DesktopServices::prefersDarkAppearance() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    switch (QGuiApplication::styleHints()->colorScheme()) {
        case Qt::ColorScheme::Dark: return true;
        case Qt::ColorScheme::Light: return false;
        case Qt::ColorScheme::Unknown: break;
    }
#endif
    // Desktops that do not say: the palette they gave the application.
    return Theme::isDark(QApplication::palette());
}

QVariant DesktopServices::setting(const QString& key, const QVariant& fallback) const {
    if (!settings_) return unsaved_.value(key, fallback);
    return settings_->value(key, fallback);
}

void DesktopServices::setSetting(const QString& key, const QVariant& value) {
    // QSettings writes an empty list as "@Invalid()"; an empty list is stored as no value at all,
    // which every reader takes for an empty list.
    const bool list = value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList;
    const bool none = !value.isValid() || (list && value.toList().isEmpty());
    if (!settings_) {
        if (none) unsaved_.remove(key);
        else unsaved_.insert(key, value);
    } else if (none) {
        settings_->remove(key);
    } else {
        settings_->setValue(key, value);
    }
}

}  // namespace kestrix::app
