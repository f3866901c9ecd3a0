/*
 * Runs the background comparison passes. reconsider runs after every change of the machine model
 * and decides from the setting, the permission and the backup status whether a pass starts, keeps
 * running, pauses or stops. A pass runs DiffEngine::backfillAdjacentPairs on the pool and posts
 * each report through the relay, tagged with its pass number. Only reports and endings whose
 * number is still pass_ are applied. due_ and again_ carry whether another pass is owed across
 * stops and endings.
 */
#include "Kestrix/Model/BackFillModel.h"

#include <memory>
#include <mutex>

#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Support/PlatformServices.h"
#include "KestrixKit/Comparison/BackupChanges.h"
#include "KestrixKit/Comparison/BackupStore.h"

namespace kestrix::app {

namespace {

// The furthest report of a pass: reports of pairs that end together may arrive out of order.
class Furthest {
public:
    // Keeps the report with the highest completed count. On a tie the later one replaces it, and
    // the lock lets reports come from more than one thread while get reads.
    void take(const DiffEngine::BackfillProgress& p) {
        std::lock_guard lock(mutex_);
        if (p.completed >= furthest_.completed) furthest_ = p;
    }
    DiffEngine::BackfillProgress get() {
        std::lock_guard lock(mutex_);
        return furthest_;
    }

private:
    std::mutex mutex_;
    DiffEngine::BackfillProgress furthest_;
};

}  // namespace

BackFillModel::BackFillModel(AppModel& machine, QObject* parent)
    : ObservableModel(parent),
      machine_(machine),
      enabled_(machine.platform().setting(QString::fromLatin1(settingKey), false).toBool()),
      relay_(this,
             [this](const std::pair<std::uint64_t, DiffEngine::BackfillProgress>& report) {
                 // Reports of an earlier pass, or ones that arrive after the pass left comparing,
                 // are dropped, because pass_ moves on at each start.
                 if (report.first == pass_ && state_ == State::comparing) setProgress(report.second);
             }),
      job_(machine.pool(), this) {
    connect(&machine_, &AppModel::settingsChanged, this, [this] {
        // The backups the settings list changed: a new one has a pair to compare.
        if (state_ == State::comparing) again_ = true;
        else due_ = true;
    });
    // Any field change of the machine re-evaluates the pass. When nothing relevant changed,
    // reconsider stores equal values and so emits nothing.
    connect(&machine_, &AppModel::changed, this, &BackFillModel::reconsider);
    // due_ starts true, so an enabled model that has the permission starts a pass at once when no
    // backup runs and no refresh is under way.
    reconsider();
}

BackFillModel::~BackFillModel() = default;

void BackFillModel::notify(void (BackFillModel::*fieldChanged)()) {
    emit(this->*fieldChanged)();
    emit changed();
}

void BackFillModel::setState(State value) {
    if (storeIfChanged(state_, value)) notify(&BackFillModel::stateChanged);
}

void BackFillModel::setProgress(std::optional<DiffEngine::BackfillProgress> value) {
    if (storeIfChanged(progress_, std::move(value))) notify(&BackFillModel::progressChanged);
}

// Either way a pass becomes due. Turning on clears the last problem and lets reconsider start a
// pass. Turning off makes it stop the running one.
void BackFillModel::setEnabled(bool value) {
    if (!storeIfChanged(enabled_, value)) return;
    machine_.platform().setSetting(QString::fromLatin1(settingKey), value);
    due_ = true;
    if (value) problem_.reset();
    notify(&BackFillModel::enabledChanged);
    reconsider();
}

void BackFillModel::cancel() { setEnabled(false); }

void BackFillModel::reconsider() {
    // Without the setting or the permission, any pass stops, and the card goes idle without
    // progress.
    if (!enabled_ || machine_.fdaStatus() != FDAStatus::granted) {
        stopPass(State::idle);
        return;
    }
    if (machine_.status().isRunning) {
        // While a backup runs, a running or due pass shows paused and keeps its last progress. A
        // stopped pass becomes due again in stopPass.
        if (state_ == State::comparing || due_) stopPass(State::paused);
        return;
    }
    if (state_ == State::comparing) return;
    // While a read is under way the status may be about to say that a backup runs.
    if (!due_ || machine_.isRefreshing()) {
        // When nothing is due, a paused card returns to idle. When a pass is due but a refresh
        // runs, the state is left as it is until the next change.
        if (!due_) stopPass(State::idle);
        return;
    }
    startPass();
}

void BackFillModel::stopPass(State then) {
    if (state_ == State::comparing) {
        job_.cancel();
        relay_.reset();
        due_ = true;  // the pairs it stopped are compared when a pass may run again
    }
    if (then == State::idle) setProgress(std::nullopt);
    setState(then);
}

void BackFillModel::startPass() {
    // The number ties this pass's reports and endings to it, so a later start makes everything
    // from this one ignored.
    const std::uint64_t pass = ++pass_;
    due_ = false;
    again_ = false;
    problem_.reset();
    setProgress(std::nullopt);
    setState(State::comparing);
    auto* relay = &relay_;
    job_.start(
        [relay, pass, cache = machine_.sources().comparisonCacheLocation(), tool = machine_.runner()](StopToken stop) {
            const DiffEngine engine(tool, std::make_shared<BackupStore>(cache), DiffEngine::defaultBatchSize);
            Furthest furthest;
            engine.backfillAdjacentPairs(
                concurrency, BackupChanges::options(),
                [relay, pass, &furthest](const DiffEngine::BackfillProgress& p) {
                    furthest.take(p);
                    relay->post({pass, p});
                },
                stop);
            // The finish handler gets the furthest report. For example, reports (completed 3,
            // failed 1) and then a late (2, 0) leave (3, 1).
            return furthest.get();
        },
        [this, pass](DiffEngine::BackfillProgress last) {
            if (pass != pass_) return;
            relay_.reset();
            if (last.failed > 0) problem_ = failedText(last.failed);
            setProgress(std::nullopt);
            // Settings that changed during the pass make the next pass due, and reconsider starts
            // it right away.
            due_ = again_;
            setState(State::idle);
            reconsider();
        },
        [this, pass](const QString& message) {
            if (pass != pass_) return;
            relay_.reset();
            // due_ stays false here and reconsider is not called, so the next pass waits for a
            // settings change or a toggle of the setting.
            problem_ = QStringLiteral("Could not open the diff cache: ") + message;
            setProgress(std::nullopt);
            setState(State::idle);
        });
}

std::optional<QString> BackFillModel::progressText(State state,
                                                   const std::optional<DiffEngine::BackfillProgress>& progress) {
    // The count appears only with a nonzero total: completed 12 of total 30 gives "12 of 30". No
    // progress or a total of 0 gives the line without a count.
    const QString tally =
        progress && progress->total > 0 ? QStringLiteral("%1 of %2").arg(progress->completed).arg(progress->total) : QString();
    switch (state) {
        case State::idle: return std::nullopt;
        case State::comparing:
            return tally.isEmpty() ? QStringLiteral("Comparing backups in the background\u2026")
                                   : QStringLiteral("Comparing backups in the background: ") + tally;
        case State::paused:
            return tally.isEmpty() ? QStringLiteral("Background comparing paused while a backup runs")
                                   : QStringLiteral("Background comparing paused while a backup runs: ") + tally;
    }
    return std::nullopt;
}

QString BackFillModel::failedText(std::int64_t failed) {
    // Exactly 1 takes the singular. Any other count, 0 included, uses the plural with the number.
    return failed == 1 ? QStringLiteral("1 backup could not be compared.")
                       : QStringLiteral("%1 backups could not be compared.").arg(failed);
}

}  // namespace kestrix::app
