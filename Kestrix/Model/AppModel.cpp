/*
 * Holds what the application knows of the machine — the permission, the Time Machine settings, the
 * backup status and the manifest — and keeps it current through jobs run on the shared thread
 * pool. Every field has a setter that stores only on change and then emits that field's signal
 * followed by changed. refresh runs three independent reads side by side and, once all three have
 * reported, clears isRefreshing, emits machineRead and runs the queued waiters. Polling repeats a
 * lighter read on a single-shot timer whose interval depends on whether a backup is running and
 * whether a recent command is being followed. Commands, permission checks and manifest reloads
 * each have their own job.
 */
#include "Kestrix/Model/AppModel.h"

#include <algorithm>

#include "Kestrix/Support/PlatformServices.h"

namespace kestrix::app {

namespace {

// The application's judgement of a destination: an attempt counts as answered by a backup within
// an hour, and a pause counts as a gap beyond two and a half usual spacings.
BackupHealth analyze(const TMDestination& destination, Date now) {
    return BackupHealth::analyze(destination, now, BackupHealth::defaultSuccessWindow,
                                 BackupHealth::defaultGapTolerance);
}

QString sentence(const std::exception& e) { return QString::fromStdString(e.what()); }

}  // namespace

AppModel::AppModel(Sources sources, PlatformServices& platform, QThreadPool& pool, Intervals intervals,
                   QObject* parent)
    : ObservableModel(parent),
      sources_(std::move(sources)),
      manifestReader_(std::make_unique<ManifestReader>(sources_.manifestRunner, sources_.manifestExport)),
      platform_(platform),
      pool_(pool),
      intervals_(intervals),
      refreshJob_(pool, this),
      refreshStatusJob_(pool, this),
      refreshManifestJob_(pool, this),
      statusJob_(pool, this),
      pollJob_(pool, this),
      permissionJob_(pool, this),
      commandJob_(pool, this),
      manifestJob_(pool, this) {
    // Single-shot: the next poll is scheduled only after the previous one has finished, so polls
    // never overlap.
    pollTimer_.setSingleShot(true);
    // Precise timing keeps the chosen intervals from being coarsened.
    pollTimer_.setTimerType(Qt::PreciseTimer);
    connect(&pollTimer_, &QTimer::timeout, this, &AppModel::poll);
}

AppModel::~AppModel() = default;

// ---- fields --------------------------------------------------------------------------------

void AppModel::notify(void (AppModel::*fieldChanged)()) {
    // The field's own signal comes first, then the general changed signal.
    emit(this->*fieldChanged)();
    emit changed();
}

void AppModel::setFdaStatus(FDAStatus value) {
    // Signals are emitted only when storeIfChanged reports a change, so setting an equal value is
    // silent.
    if (storeIfChanged(fdaStatus_, std::move(value))) notify(&AppModel::fdaStatusChanged);
}

void AppModel::setSettings(std::optional<TMSettings> value) {
    if (storeIfChanged(settings_, std::move(value))) notify(&AppModel::settingsChanged);
}

void AppModel::setStatus(BackupStatus value) {
    if (storeIfChanged(status_, std::move(value))) notify(&AppModel::statusChanged);
}

void AppModel::setLastError(std::optional<QString> value) {
    if (storeIfChanged(lastError_, std::move(value))) notify(&AppModel::lastErrorChanged);
}

void AppModel::setIsRefreshing(bool value) {
    if (storeIfChanged(isRefreshing_, std::move(value))) notify(&AppModel::isRefreshingChanged);
}

void AppModel::setIsStopping(bool value) {
    if (storeIfChanged(isStopping_, std::move(value))) notify(&AppModel::isStoppingChanged);
}

void AppModel::setSelectedDestinationID(std::optional<std::string> value) {
    if (storeIfChanged(selectedDestinationID_, std::move(value))) notify(&AppModel::selectedDestinationIDChanged);
}

void AppModel::setManifest(std::vector<BackupManifestEntry> value) {
    if (storeIfChanged(manifest_, std::move(value))) notify(&AppModel::manifestChanged);
}

// ---- derived values ------------------------------------------------------------------------

std::optional<TMDestination> AppModel::selectedDestination() const {
    // None without readable settings or without any destination.
    if (!settings_ || settings_->destinations.empty()) return std::nullopt;
    const auto& destinations = settings_->destinations;
    if (selectedDestinationID_) {
        auto it = std::find_if(destinations.begin(), destinations.end(),
                               [&](const TMDestination& d) { return d.id == *selectedDestinationID_; });
        if (it != destinations.end()) return *it;
    }
    // An unknown or unset id falls back to the first destination.
    return destinations.front();
}

std::optional<BackupHealth> AppModel::health() const {
    auto destination = selectedDestination();
    if (!destination) return std::nullopt;
    // Judged at now(), so the same settings can give a different health later.
    return analyze(*destination, now());
}

BackupHealth::Level AppModel::overallHealth() const {
    BackupHealth::Level worst = BackupHealth::Level::healthy;
    if (!settings_) return worst;
    const Date at = now();
    for (const auto& destination : settings_->destinations) {
        // Levels are ordered, so the maximum is the worst; without destinations the result is
        // healthy.
        worst = std::max(worst, analyze(destination, at).level());
    }
    return worst;
}

// ---- reading the machine -------------------------------------------------------------------

std::optional<TMSettings> AppModel::readSettings() const {
    // Read afresh from the preferences source on every call.
    return TimeMachinePreferences(TimeMachinePreferences::suiteName, sources_.preferences).read();
}

BackupStatus AppModel::readStatus(StopToken stop) const { return sources_.runner.status(stop); }

std::vector<BackupManifestEntry> AppModel::readManifest(StopToken stop) const {
    try {
        return manifestReader_->read(stop);
    } catch (const Cancelled&) {
        // A cancellation is rethrown so the job ends as stopped instead of delivering an empty
        // manifest.
        throw;
    } catch (const std::exception&) {
        // Without a manifest the screens show what the preferences tell; the reason is not news.
        return {};
    }
}

void AppModel::runAll(std::vector<std::function<void()>>& waiters) {
    // The list is moved out before running, so a waiter that queues another waiter leaves it for
    // the next round instead of running it now or losing it.
    auto pending = std::move(waiters);
    waiters.clear();
    for (auto& waiter : pending) {
        if (waiter) waiter();
    }
}

// ---- refresh -------------------------------------------------------------------------------

void AppModel::refresh(std::function<void()> then) {
    // The waiter runs when this refresh, or a newer one that replaces it, ends.
    if (then) refreshWaiters_.push_back(std::move(then));
    setIsRefreshing(true);
    // The three reads are independent, so they run side by side; each writes its fields as it
    // arrives, and the refresh ends when all three have. A newer refresh supersedes all three.
    refreshPending_ = 3;
    struct Basics {
        FDAStatus permission;
        std::optional<TMSettings> settings;
    };
    // Permission and settings are read together in one job.
    refreshJob_.start([this](StopToken) { return Basics{sources_.probe(), readSettings()}; },
                      [this](Basics basics) {
                          setFdaStatus(basics.permission);
                          setSettings(std::move(basics.settings));
                          // The first destination is chosen only when none was chosen before, so a
                          // person's choice survives refreshes.
                          if (!selectedDestinationID_ && settings_ && !settings_->destinations.empty()) {
                              setSelectedDestinationID(settings_->destinations.front().id);
                          }
                          // Each of the three jobs counts down once, on success or on failure, so
                          // the refresh always ends.
                          refreshPartDone();
                      },
                      // Probing and reading preferences do not fail; should they, the rest still counts.
                      [this](const QString&) { refreshPartDone(); });
    refreshStatusJob_.start([this](StopToken stop) { return readStatus(stop); },
                            [this](BackupStatus status) {
                                applyStatus(status, std::nullopt);
                                refreshPartDone();
                            },
                            [this](const QString& error) {
                                // A failed status read shows an idle status with the error text.
                                applyStatus(BackupStatus::idle(), error);
                                refreshPartDone();
                            });
    refreshManifestJob_.start([this](StopToken stop) { return readManifest(stop); },
                              [this](std::vector<BackupManifestEntry> manifest) {
                                  setManifest(std::move(manifest));
                                  refreshPartDone();
                              },
                              [this](const QString&) { refreshPartDone(); });
}

void AppModel::refreshPartDone() {
    // Only the last of the three parts to report ends the refresh.
    if (--refreshPending_ > 0) return;
    setIsRefreshing(false);
    // machineRead is emitted before the waiters run, so alert evaluation sees the reading before
    // any waiter acts on it.
    emit machineRead();
    runAll(refreshWaiters_);
}

void AppModel::whenRefreshed(std::function<void()> then) {
    // Runs at once when no refresh is in progress; otherwise it waits for the refresh to end.
    if (!isRefreshing_) {
        then();
        return;
    }
    refreshWaiters_.push_back(std::move(then));
}

void AppModel::applyStatus(const BackupStatus& status, const std::optional<QString>& error) {
    // With an error the status is idle whatever was passed.
    setStatus(error ? BackupStatus::idle() : status);
    setLastError(error);
    // Any status with no backup running ends a pending stop.
    if (!status_.isRunning) setIsStopping(false);
    // A followed command has shown its effect: back to the usual pace.
    if (followed_ && status_ != *followed_) endFollowing();
}

void AppModel::refreshStatus(std::function<void()> then) {
    // The waiters run whether the read succeeds or fails.
    if (then) statusWaiters_.push_back(std::move(then));
    statusJob_.start([this](StopToken stop) { return readStatus(stop); },
                     [this](BackupStatus status) {
                         applyStatus(status, std::nullopt);
                         runAll(statusWaiters_);
                     },
                     [this](const QString& error) {
                         applyStatus(BackupStatus::idle(), error);
                         runAll(statusWaiters_);
                     });
}

// ---- polling -------------------------------------------------------------------------------

void AppModel::startPolling() {
    // Stopping first means a second start leaves one timer and one job, not two.
    stopPolling();
    polling_ = true;
    scheduleNextPoll();
}

void AppModel::stopPolling() {
    polling_ = false;
    pollTimer_.stop();
    pollJob_.cancel();
}

void AppModel::scheduleNextPoll() {
    if (!polling_) return;
    // Following expires by the steady clock even if the status never changed.
    if (followed_ && std::chrono::steady_clock::now() >= followUntil_) endFollowing();
    // Remembered so the next poll can tell that a running backup has finished.
    pollWasRunning_ = status_.isRunning;
    auto interval = pollWasRunning_ ? intervals_.whileRunning : intervals_.otherwise;
    // Following can only shorten the interval, never lengthen it.
    if (followed_) interval = std::min(interval, intervals_.following);
    pollTimer_.start(interval);
}

AppModel::BackupDates AppModel::backupDates(const std::optional<TMSettings>& settings) {
    BackupDates dates;
    if (!settings) return dates;
    // Pairs each destination's id with its dates; poll compares these lists to notice a backup
    // made between polls.
    for (const auto& destination : settings->destinations) dates.emplace_back(destination.id, destination.snapshotDates);
    return dates;
}

void AppModel::poll() {
    // The running state as it was when this poll was scheduled.
    const bool wasRunning = pollWasRunning_;
    // In Lite mode the permission may come at any time; the guide promises the app notices.
    const bool probe = fdaStatus_ != FDAStatus::granted;
    pollJob_.start(
        [this, wasRunning, probe, known = backupDates(settings_)](StopToken stop) {
            PollRead read;
            try {
                // A failed status read is kept as an error and the settings are still read.
                read.status = readStatus(stop);
            } catch (const Cancelled&) {
                throw;
            } catch (const std::exception& e) {
                read.error = sentence(e);
            }
            // The probe runs only while access is not granted.
            if (probe) read.permission = sources_.probe();
            // The preferences file is small: reading it every poll finds a backup that started and
            // ended between two polls, or one made outside the application.
            read.settings = readSettings();
            // Running when scheduled and not running now means a backup ended between the two
            // readings.
            const bool finished = wasRunning && !read.status.isRunning;
            const bool appeared = read.settings && backupDates(read.settings) != known;
            // The manifest is read only when a backup ended or the dates changed, since it is
            // larger to read.
            if (finished || appeared) {
                // A backup has just finished: its date and its manifest entry are new.
                read.reloaded = true;
                read.manifest = readManifest(stop);
            }
            return read;
        },
        [this](PollRead read) {
            applyStatus(read.status, read.error);
            // Unreadable preferences between two good reads keep what is shown.
            if (read.reloaded || read.settings) setSettings(std::move(read.settings));
            // The manifest is replaced only when this poll read it.
            if (read.reloaded) setManifest(std::move(read.manifest));
            if (read.permission) {
                const FDAStatus before = fdaStatus_;
                setFdaStatus(*read.permission);
                // Access newly granted triggers a full refresh, which also reads the manifest.
                if (before != FDAStatus::granted && *read.permission == FDAStatus::granted) refresh();
            }
            emit machineRead();
            // Scheduled after the status is applied, so the interval reflects the new status.
            scheduleNextPoll();
        },
        [this](const QString&) { scheduleNextPoll(); });
}

void AppModel::follow() {
    // The status at the time of the command; the first reading that differs ends the following.
    followed_ = status_;
    followUntil_ = std::chrono::steady_clock::now() + intervals_.followFor;
    // Without polling only the following state is recorded.
    if (!polling_) return;
    // The pending poll is dropped and rescheduled so the shorter following interval takes effect
    // at once.
    pollTimer_.stop();
    pollJob_.cancel();
    scheduleNextPoll();
}

void AppModel::endFollowing() {
    followed_.reset();
    // A stop the tool has not carried out in time is no longer announced; Stop can be pressed again.
    setIsStopping(false);
}

// ---- permission, commands ------------------------------------------------------------------

void AppModel::recheckPermission() {
    // A refresh in progress reads everything itself (at launch the first activation comes while
    // the first refresh runs), but it may have probed before the person granted access: probe
    // once more when it ends.
    if (isRefreshing_) {
        // Only one recheck is queued however often this is called during a refresh.
        if (!recheckQueued_) {
            recheckQueued_ = true;
            refreshWaiters_.push_back([this] {
                recheckQueued_ = false;
                probeAfterRefresh();
            });
        }
        return;
    }
    // No refresh is running: probe now.
    permissionJob_.start([this](StopToken) { return sources_.probe(); },
                         [this](FDAStatus probed) {
                             const FDAStatus before = fdaStatus_;
                             setFdaStatus(probed);
                             // Newly granted access triggers a full refresh instead of a
                             // manifest-only reload.
                             if (before != FDAStatus::granted && probed == FDAStatus::granted) {
                                 refresh();
                                 return;
                             }
                             // Otherwise only the manifest is read again, reusing the same job;
                             // failures are ignored.
                             permissionJob_.start(
                                 [this](StopToken stop) { return readManifest(stop); },
                                 [this](std::vector<BackupManifestEntry> manifest) { setManifest(std::move(manifest)); },
                                 [](const QString&) {});
                         },
                         [](const QString&) {});
}

void AppModel::probeAfterRefresh() {
    // Probes only and does not reload the manifest; a newly granted access still triggers a full
    // refresh.
    permissionJob_.start([this](StopToken) { return sources_.probe(); },
                         [this](FDAStatus probed) {
                             const FDAStatus before = fdaStatus_;
                             setFdaStatus(probed);
                             if (before != FDAStatus::granted && probed == FDAStatus::granted) refresh();
                         },
                         [](const QString&) {});
}

void AppModel::startBackup() { runBackupCommand(true); }
void AppModel::stopBackup() { runBackupCommand(false); }

void AppModel::runBackupCommand(bool start) {
    // A stop is marked before the command runs; it is cleared on failure, when the status shows no
    // running backup, or when following ends.
    if (!start) setIsStopping(true);
    commandJob_.start(
        [this, start](StopToken stop) {
            if (start) sources_.runner.startBackup(stop);
            else sources_.runner.stopBackup(stop);
        },
        [this, start]() {
            // The status is read again after the command, and the faster pace follows only a start
            // or a stop that has not yet taken effect.
            refreshStatus([this, start] {
                // A stop that has already taken effect needs no watching.
                if (start || status_.isRunning) follow();
            });
        },
        [this](const QString& error) {
            // A failed command shows its error and leaves the status as it was.
            setIsStopping(false);
            setLastError(error);
        });
}

void AppModel::reloadManifest(std::function<void()> then) {
    // Failures are ignored and then runs only after a successful read.
    manifestJob_.start([this](StopToken stop) { return readManifest(stop); },
                       [this, then](std::vector<BackupManifestEntry> manifest) {
                           setManifest(std::move(manifest));
                           if (then) then();
                       },
                       [](const QString&) {});
}

// Reveals the application's own file through the platform services.
void AppModel::revealAppInFinder() { platform_.revealFile(platform_.applicationPath()); }

}  // namespace kestrix::app
