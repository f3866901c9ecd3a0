// The application: one model for the life of the process, the main window and the tray menu,
// the updater and the helper's removal behind the "Kestrix" menu.
// The window's first show runs the full refresh and then starts polling; every activation
// re-probes the permission. With a tray, closing the window leaves the application running
// there; without one, the window carries the tray's menu and closing it quits.
#pragma once

#include <QObject>
#include <QThreadPool>

#include <memory>

#include "Kestrix/Model/AlertsModel.h"
#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Model/BackFillModel.h"
#include "Kestrix/Model/CapacityModel.h"
#include "Kestrix/Model/DiagnosticsModel.h"
#include "Kestrix/Support/AlertPresenter.h"
#include "Kestrix/Support/JobSynchronizer.h"

namespace kestrix::app {

class HelperRemoval;
class MainWindow;
class MessageBoxPresenter;
class PlatformServices;
class SingleInstance;
class TrayMenu;
class UpdaterController;

class KestrixApp : public QObject {
    Q_OBJECT
public:
    KestrixApp(PlatformServices& platform, Sources sources, QObject* parent = nullptr);
    ~KestrixApp() override;

    // Shows the window (creating it again after it was closed) and brings it to the front.
    void openWindow();
    // The same, on the overview (where a notification's click leads).
    void openOverview();
    // A later launch's request to show the window opens it.
    void answerLaterLaunches(SingleInstance& instance);

    AppModel& model() { return *model_; }
    DiagnosticsModel& diagnostics() { return *diagnostics_; }
    BackFillModel& backFill() { return *backFill_; }
    CapacityModel& capacity() { return *capacity_; }
    AlertsModel& alerts() { return *notices_; }
    MainWindow* window() const { return window_.get(); }
    TrayMenu& tray() { return *tray_; }
    // Made at first use, with the application's version; it reads no feed until asked.
    UpdaterController& updater();
    HelperRemoval& helperRemoval() { return *removal_; }
    QThreadPool& pool() { return pool_; }

    // Shown over the window when it first opens, if the settings could not be read.
    static Alert settingsAlert(const QString& problem);

private:
    void createWindow();
    void tellSettingsProblem();

    PlatformServices& platform_;
    // Destroyed from the bottom up: the window and the menu before the models they read, the
    // updater and the helper's removal (which close what they show) before the alerts, and the
    // pool last, waiting for what the models handed it to free.
    // Tool runs spend their time waiting on children: more threads than cores, and not the global
    // pool, which other code may fill.
    QThreadPool pool_;
    // Every background job on the pool registers here; the destructor stops and waits for them all
    // before anything they report to goes.
    JobSynchronizer jobs_{pool_};
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<DiagnosticsModel> diagnostics_;
    std::unique_ptr<BackFillModel> backFill_;
    // Samples the destination while the application runs, with or without its window.
    std::unique_ptr<CapacityModel> capacity_;
    std::unique_ptr<AlertsModel> notices_;
    std::unique_ptr<MessageBoxPresenter> alerts_;
    std::unique_ptr<UpdaterController> updater_;
    std::unique_ptr<HelperRemoval> removal_;
    std::unique_ptr<TrayMenu> tray_;
    std::unique_ptr<MainWindow> window_;
    bool hasTray_ = false;
    bool settingsProblemTold_ = false;
};

}  // namespace kestrix::app
