#include "Kestrix/Shell/KestrixApp.h"

#include <QApplication>
#include <QGuiApplication>

#include "Kestrix/Overview/DashboardView.h"
#include "Kestrix/Shell/HelperRemoval.h"
#include "Kestrix/Shell/MainWindow.h"
#include "Kestrix/Shell/TrayMenu.h"
#include "Kestrix/Shell/UpdaterController.h"
#include "Kestrix/Support/AlertPresenter.h"
#include "Kestrix/Support/PlatformServices.h"
#include "Kestrix/Support/SingleInstance.h"

namespace kestrix::app {

KestrixApp::KestrixApp(PlatformServices& platform, Sources sources, QObject* parent)
    : QObject(parent), platform_(platform) {
    pool_.setMaxThreadCount(8);
    model_ = std::make_unique<AppModel>(std::move(sources), platform_, pool_);
    diagnostics_ = std::make_unique<DiagnosticsModel>(*model_);
    capacity_ = std::make_unique<CapacityModel>(*model_);
    notices_ = std::make_unique<AlertsModel>(*model_, platform_, [this] { openOverview(); });
    alerts_ = std::make_unique<MessageBoxPresenter>();
    removal_ = std::make_unique<HelperRemoval>(model_->helperExecutable(), model_->sources().uninstallHelper, platform_,
                                               *alerts_, pool_);
    tray_ = std::make_unique<TrayMenu>(*model_, platform_, [this] { openWindow(); });
    tray_->setUpdater(&updater());
    tray_->setAlerts(notices_.get());
    hasTray_ = platform_.hasSystemTray();
    QGuiApplication::setQuitOnLastWindowClosed(!hasTray_);
    if (hasTray_) tray_->showInTray();
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) model_->recheckPermission();
    });
    // The window closed, the application still runs: asked from outside for its window, it shows it.
    platform_.onReopen(this, [this] { openWindow(); });
    // The first full read starts now, while the window is being built; the window's first show
    // waits for it and then starts polling.
    model_->refresh();
    // After the refresh began: it waits for that read to say whether a backup runs.
    backFill_ = std::make_unique<BackFillModel>(*model_);
    createWindow();
}

KestrixApp::~KestrixApp() {
    // No background job outlives this line, so none reports to a member being destroyed; the
    // members then go in the reverse of their declared order.
    jobs_.cancelAndWait();
}

void KestrixApp::createWindow() {
    window_ = std::make_unique<MainWindow>(*model_, *diagnostics_, platform_);
    window_->dashboard()->setCapacity(capacity_.get());
    window_->addAppCommands(updater(), *removal_);
    window_->addBackFill(*backFill_);
    if (!hasTray_) window_->addStatusMenu(*tray_);
    window_->restoreLayout();
    // The first full read started with the application; it is the window's, whether it is still
    // running or already in (its results then came into the first frame).
    connect(window_.get(), &MainWindow::firstShown, this, [this] {
        model_->whenRefreshed([this] { model_->startPolling(); });
        tellSettingsProblem();
    });
}

Alert KestrixApp::settingsAlert(const QString& problem) {
    return Alert{Alert::Style::warning,
                 QStringLiteral("Kestrix couldn\u2019t read its settings"),
                 problem,
                 {{QStringLiteral("OK"), QMessageBox::AcceptRole}}};
}

void KestrixApp::tellSettingsProblem() {
    const QString problem = platform_.settingsProblem();
    if (problem.isEmpty() || settingsProblemTold_) return;
    settingsProblemTold_ = true;
    alerts_->present(settingsAlert(problem), [](int) {});
}

UpdaterController& KestrixApp::updater() {
    if (!updater_) {
        updater_ = std::make_unique<UpdaterController>(platform_, *alerts_, QCoreApplication::applicationVersion());
    }
    return *updater_;
}

void KestrixApp::answerLaterLaunches(SingleInstance& instance) {
    connect(&instance, &SingleInstance::showRequested, this, &KestrixApp::openWindow);
}

void KestrixApp::openOverview() {
    openWindow();
    window_->select(Section::overview);
}

void KestrixApp::openWindow() {
    // The first read mostly finishes while the window is being built: what has arrived goes into
    // the window's first frame, rather than a frame of placeholders followed by a second one.
    if (!window_->isVisible()) QCoreApplication::sendPostedEvents(model_.get(), QEvent::MetaCall);
    platform_.activate(window_.get());
}

}  // namespace kestrix::app
