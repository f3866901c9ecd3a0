/*
 * Keeps the user's tracked exclusion list in the platform settings and mirrors it into statuses
 * and skip paths through two background jobs. addPaths and stopTracking write the normalized list
 * first and then call refresh. The refresh worker reads the backup preferences' skip paths and
 * asks the manager for each tracked path's status; its UI-thread completion stores only the fields
 * that differ. setExcluded runs on the second job and, on success, starts a refresh before
 * clearing its own flag. Busy is the OR of both flags.
 */
#include "Kestrix/Exclusions/ExclusionsModel.h"

#include <algorithm>

#include "Kestrix/Support/PlatformServices.h"

namespace kestrix::app {

ExclusionsModel::ExclusionsModel(TMUtilRunner runner, PreferencesStore preferences, PlatformServices& platform,
                                 QThreadPool& pool, QObject* parent)
    : ObservableModel(parent),
      manager_(std::move(runner)),
      preferences_(std::move(preferences)),
      platform_(platform),
      refreshJob_(pool, this),
      changeJob_(pool, this) {}

ExclusionsModel::~ExclusionsModel() = default;

QStringList ExclusionsModel::normalized(QStringList paths) {
    // Comparing UTF-8 bytes gives the byte order the stored list promises. std::unique can only
    // drop duplicates once equal entries sit next to each other, so it must run after the sort.
    std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

QStringList ExclusionsModel::tracked() const {
    return platform_.setting(QString::fromLatin1(settingKey), QStringList()).toStringList();
}

void ExclusionsModel::store(const QStringList& paths) {
    platform_.setSetting(QString::fromLatin1(settingKey), normalized(paths));
}

void ExclusionsModel::setBusy(bool& flag, bool value) {
    // Signals follow the combined busy value, not the single flag. For example, if changing_ is
    // already true, setting refreshing_ to true emits nothing.
    const bool before = isBusy();
    flag = value;
    if (isBusy() != before) {
        emit isBusyChanged();
        emit changed();
    }
}

void ExclusionsModel::setError(std::optional<QString> value) {
    if (!storeIfChanged(error_, std::move(value))) return;
    emit errorChanged();
    emit changed();
}

void ExclusionsModel::refresh() {
    setBusy(refreshing_, true);
    std::vector<std::string> paths;
    for (const QString& path : tracked()) paths.push_back(path.toStdString());
    refreshJob_.start(
        [this, paths = std::move(paths)](StopToken stop) {
            Read read;
            if (auto settings = TimeMachinePreferences(TimeMachinePreferences::suiteName, preferences_).read()) {
                read.skipPaths = settings->skipPaths;
            }
            read.statuses = manager_.status(paths, read.skipPaths, stop);
            // A stopped read answers "unknown" for every item: that is no answer at all.
            if (stop.stop_requested()) throw Cancelled();
            return read;
        },
        [this](Read read) {
            if (skipPaths_ != read.skipPaths) {
                skipPaths_ = std::move(read.skipPaths);
                emit skipPathsChanged();
                emit changed();
            }
            if (statuses_ != read.statuses) {
                statuses_ = std::move(read.statuses);
                emit statusesChanged();
                emit changed();
            }
            setBusy(refreshing_, false);
        },
        [this](const QString& message) {
            setError(message);
            setBusy(refreshing_, false);
        });
}

void ExclusionsModel::addPaths(const QStringList& paths) {
    // The concatenation may hold repeats, and store collapses them: tracked [a, b] plus [b, c] is
    // stored as [a, b, c].
    store(tracked() + paths);
    refresh();
}

void ExclusionsModel::stopTracking(const QString& path) {
    QStringList paths = tracked();
    paths.removeAll(path);
    store(paths);
    refresh();
}

void ExclusionsModel::setExcluded(bool excluded, const QString& path) {
    setBusy(changing_, true);
    setError(std::nullopt);
    changeJob_.start(
        [this, excluded, path = path.toStdString()](StopToken stop) {
            if (excluded) manager_.exclude(path, stop);
            else manager_.include(path, stop);
        },
        [this] {
            // The refresh sets refreshing_ before changing_ is cleared, so isBusy stays true
            // between the two jobs and the busy signals fire only once, when that refresh ends.
            refresh();
            setBusy(changing_, false);
        },
        [this](const QString& message) {
            setError(message);
            setBusy(changing_, false);
        });
}

}  // namespace kestrix::app
