// The application's single shared state: permission, backup settings and destinations, the live
// status, the manifest and the last error, kept current by a full refresh and a polling loop.
//
// A QObject confined to the UI thread. Every field has a change signal (and `changed()` after any
// of them); storing a value equal to the current one emits nothing. All reading of the machine —
// the tool, the preferences file, the permission probe, the manifest — runs as background jobs on
// the given pool; results are written on the UI thread by the job that is still current only, and
// a cancelled read writes nothing.
#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Model/Sources.h"
#include "Kestrix/Support/BackgroundJob.h"
#include "Kestrix/Support/ObservableModel.h"
#include "KestrixKit/BackupTool/BackupStatus.h"
#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "KestrixKit/BackupTool/TimeMachinePreferences.h"
#include "KestrixKit/Insight/BackupHealth.h"
#include "KestrixKit/Insight/BackupManifestEntry.h"
#include "KestrixKit/Insight/FDAStatus.h"
#include "KestrixKit/Insight/ManifestReader.h"

namespace kestrix::app {

class PlatformServices;

class AppModel : public ObservableModel {
    Q_OBJECT

public:
    // The polling loop's sleeps.
    struct Intervals {
        std::chrono::milliseconds whileRunning{2000};
        std::chrono::milliseconds otherwise{20000};
        // After Back Up Now or Stop Backup the status is read this often until it changes from
        // what the tool said right after the command, for at most `followFor`.
        std::chrono::milliseconds following{500};
        std::chrono::milliseconds followFor{15000};
    };

    AppModel(Sources sources, PlatformServices& platform, QThreadPool& pool, Intervals intervals,
             QObject* parent = nullptr);
    AppModel(Sources sources, PlatformServices& platform, QThreadPool& pool, QObject* parent = nullptr)
        : AppModel(std::move(sources), platform, pool, Intervals{}, parent) {}
    ~AppModel() override;

    FDAStatus fdaStatus() const { return fdaStatus_; }
    const std::optional<TMSettings>& settings() const { return settings_; }
    const BackupStatus& status() const { return status_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    bool isRefreshing() const { return isRefreshing_; }
    // True from Stop Backup until the tool no longer reports a running backup (or stops being
    // followed); the screens say "Stopping…" meanwhile.
    bool isStopping() const { return isStopping_; }
    const std::optional<std::string>& selectedDestinationID() const { return selectedDestinationID_; }
    const std::vector<BackupManifestEntry>& manifest() const { return manifest_; }
    const TMUtilRunner& runner() const { return sources_.runner; }
    const Sources& sources() const { return sources_; }
    const std::string& refreshFile() const { return sources_.refreshFile; }
    const std::string& helperExecutable() const { return sources_.helperExecutable; }
    // The application's pool, which the screens' models share.
    QThreadPool& pool() const { return pool_; }
    const Intervals& intervals() const { return intervals_; }
    PlatformServices& platform() const { return platform_; }

    void setFdaStatus(FDAStatus value);
    void setSettings(std::optional<TMSettings> value);
    void setStatus(BackupStatus value);
    void setLastError(std::optional<QString> value);
    void setSelectedDestinationID(std::optional<std::string> value);
    void setManifest(std::vector<BackupManifestEntry> value);

    // The destination with the selected id, else the first; none without destinations.
    std::optional<TMDestination> selectedDestination() const;
    // The selected destination's health now; none without a destination.
    std::optional<BackupHealth> health() const;
    // The worst level over every destination; healthy without any.
    BackupHealth::Level overallHealth() const;
    // The clock the derived values read (tests fix it).
    void setClock(std::function<Date()> clock) { clock_ = std::move(clock); }
    Date now() const { return clock_(); }

    // Full re-read: permission, settings, default destination, live status, manifest. `then` runs
    // when the refresh that is current at that point has finished (a newer refresh takes over the
    // waiters of the one it replaces).
    void refresh(std::function<void()> then = {});
    // Runs `then` when the refresh in progress ends, or at once when none runs.
    void whenRefreshed(std::function<void()> then);
    // Re-reads the live status: a failure sets the status to idle and records the sentence.
    void refreshStatus(std::function<void()> then = {});
    // (Re)starts the polling loop; its first read comes one interval later. Besides the status,
    // every poll reads the backup settings: a backup that appeared since the last poll (made
    // outside the application, or one that started and ended between two polls) brings the
    // settings and the manifest in at once. While the permission is missing, every poll probes
    // it again, and a grant re-reads everything.
    void startPolling();
    void stopPolling();
    bool isPolling() const { return polling_; }
    // Re-probes the permission; a fresh grant re-reads everything, anything else the manifest.
    // While a refresh runs the probe waits for its end (the refresh may have probed before the
    // grant), and then re-reads everything only on a fresh grant.
    void recheckPermission();
    // Asks the tool to start or stop a backup, then re-reads the status at once and follows it
    // closely (see Intervals::following) until it changes; a refusal is recorded in lastError and
    // the status is left alone.
    void startBackup();
    void stopBackup();
    // Re-reads the manifest alone (an empty list on any failure); `then` runs once it is stored.
    void reloadManifest(std::function<void()> then = {});
    // Shows the application's own file in the file manager.
    void revealAppInFinder();

signals:
    // Each is followed by changed().
    void fdaStatusChanged();
    void settingsChanged();
    void statusChanged();
    void lastErrorChanged();
    void isRefreshingChanged();
    void isStoppingChanged();
    void selectedDestinationIDChanged();
    void manifestChanged();
    // A whole reading of the machine is in: a refresh ended or a poll's results were stored. What
    // judges one moment (the alerts) waits for it, never for a single field on its way.
    void machineRead();

private:
    struct PollRead {
        BackupStatus status;
        std::optional<QString> error;
        std::optional<FDAStatus> permission;
        bool reloaded = false;
        std::optional<TMSettings> settings;
        std::vector<BackupManifestEntry> manifest;
    };
    // Each destination's backups as the settings list them: a change means a backup came or went.
    using BackupDates = std::vector<std::pair<std::string, std::vector<Date>>>;
    static BackupDates backupDates(const std::optional<TMSettings>& settings);

    void notify(void (AppModel::*fieldChanged)());
    void setIsRefreshing(bool value);
    void setIsStopping(bool value);
    void probeAfterRefresh();
    void follow();
    void endFollowing();
    void refreshPartDone();
    void applyStatus(const BackupStatus& status, const std::optional<QString>& error);
    void scheduleNextPoll();
    void poll();
    void runBackupCommand(bool start);
    static void runAll(std::vector<std::function<void()>>& waiters);

    // Reading the machine; any thread.
    std::optional<TMSettings> readSettings() const;
    BackupStatus readStatus(StopToken stop) const;
    std::vector<BackupManifestEntry> readManifest(StopToken stop) const;

    Sources sources_;
    std::unique_ptr<ManifestReader> manifestReader_;
    PlatformServices& platform_;
    QThreadPool& pool_;
    Intervals intervals_;
    std::function<Date()> clock_ = [] { return std::chrono::system_clock::now(); };

    FDAStatus fdaStatus_ = FDAStatus::indeterminate;
    std::optional<TMSettings> settings_;
    BackupStatus status_ = BackupStatus::idle();
    std::optional<QString> lastError_;
    bool isRefreshing_ = false;
    bool isStopping_ = false;
    std::optional<std::string> selectedDestinationID_;
    std::vector<BackupManifestEntry> manifest_;

    std::vector<std::function<void()>> refreshWaiters_;
    int refreshPending_ = 0;
    std::vector<std::function<void()>> statusWaiters_;
    QTimer pollTimer_;
    bool polling_ = false;
    bool pollWasRunning_ = false;
    // The status read right after a backup command, while it is being followed.
    std::optional<BackupStatus> followed_;
    std::chrono::steady_clock::time_point followUntil_;
    bool recheckQueued_ = false;

    // Declared last: destroyed first, each waits for its own work while the model is still whole.
    BackgroundJob refreshJob_;
    BackgroundJob refreshStatusJob_;
    BackgroundJob refreshManifestJob_;
    BackgroundJob statusJob_;
    BackgroundJob pollJob_;
    BackgroundJob permissionJob_;
    BackgroundJob commandJob_;
    BackgroundJob manifestJob_;
};

}  // namespace kestrix::app
