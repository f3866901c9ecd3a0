// Compares every backup with the one before it in the background, so that any bar of the timeline
// opens from the cache: "Compare every backup in the background", off until turned on, remembered
// in the application's settings.
//
// Each pass lists the backups and compares the consecutive pairs the cache lacks, newest first,
// `concurrency` at a time, with the options and through the cache and tool a backup's changes
// sheet uses (BackupChanges::options, the sources' cache and tool), so a pair compared here is
// the sheet's cache hit. It runs only with Full Disk Access (without it every comparison fails).
// While a backup runs the pass stops, since both read the destination, and it starts again when
// the backup ends; the pairs it stopped are compared again then. A pass also starts when the
// backups change (a new one appeared), or right after the running pass when that happened
// meanwhile. Cancel turns the setting off.
//
// A QObject confined to the UI thread; `changed()` follows any field change. The pass runs as a
// background job on the application's pool, so the application's JobSynchronizer stops it at exit.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

#include "Kestrix/Support/BackgroundJob.h"
#include "Kestrix/Support/ObservableModel.h"
#include "Kestrix/Support/ProgressRelay.h"
#include "KestrixKit/Comparison/DiffEngine.h"

namespace kestrix::app {

class AppModel;

class BackFillModel : public ObservableModel {
    Q_OBJECT

public:
    static constexpr const char* settingKey = "CompareEveryBackup";
    static constexpr int concurrency = 2;

    enum class State {
        idle,       // off, nothing to do, or waiting for the permission
        comparing,  // a pass runs
        paused,     // a pass is due but a backup runs
    };

    explicit BackFillModel(AppModel& machine, QObject* parent = nullptr);
    ~BackFillModel() override;

    bool isEnabled() const { return enabled_; }
    State state() const { return state_; }
    // The pairs done of all pairs, as the pass under way (or the one a backup paused) last said.
    const std::optional<DiffEngine::BackfillProgress>& progress() const { return progress_; }
    // After a pass: how many pairs could not be compared, or why the pass could not run.
    const std::optional<QString>& problem() const { return problem_; }

    // Turns background comparing on or off, and remembers it.
    void setEnabled(bool value);
    // Stops the pass and turns background comparing off.
    void cancel();
    // Whether work of a pass still runs (a stopped one included).
    bool jobBusy() const { return job_.isBusy(); }

    // The card's line: "Comparing backups in the background: 12 of 30", or how it is paused;
    // none while idle.
    static std::optional<QString> progressText(State state, const std::optional<DiffEngine::BackfillProgress>& progress);
    std::optional<QString> progressText() const { return progressText(state_, progress_); }
    // "2 backups could not be compared."
    static QString failedText(std::int64_t failed);

signals:
    // Each is followed by changed().
    void enabledChanged();
    void stateChanged();
    void progressChanged();

private:
    // Starts, stops or pauses the pass as the setting, the permission and the backup status say.
    void reconsider();
    void startPass();
    void stopPass(State then);
    void notify(void (BackFillModel::*fieldChanged)());
    void setState(State value);
    void setProgress(std::optional<DiffEngine::BackfillProgress> value);

    AppModel& machine_;
    bool enabled_ = false;
    State state_ = State::idle;
    std::optional<DiffEngine::BackfillProgress> progress_;
    std::optional<QString> problem_;
    // A pass is due: turned on, new backups, or a pass a backup stopped.
    bool due_ = true;
    // The backups changed while a pass ran: another follows it.
    bool again_ = false;
    std::uint64_t pass_ = 0;
    ProgressRelay<std::pair<std::uint64_t, DiffEngine::BackfillProgress>> relay_;

    // Declared last: destroyed first, it waits for its work while the model is still whole.
    BackgroundJob job_;
};

}  // namespace kestrix::app
