// The exclusions section's state: the items the user tracks (kept in the application's settings),
// whether the backup service backs each up and why not, and the system-wide skip paths.
//
// A QObject confined to the UI thread; reading statuses and switching an item's exclusion run as
// background jobs. A superseded or cancelled read is dropped: it never stores its rows as unknown.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Support/BackgroundJob.h"
#include "Kestrix/Support/ObservableModel.h"
#include "KestrixKit/BackupTool/TimeMachinePreferences.h"
#include "KestrixKit/FileTools/ExclusionManager.h"

namespace kestrix::app {

class PlatformServices;

class ExclusionsModel : public ObservableModel {
    Q_OBJECT
public:
    static constexpr const char* settingKey = "WatchedExclusionPaths";

    ExclusionsModel(TMUtilRunner runner, PreferencesStore preferences, PlatformServices& platform, QThreadPool& pool,
                    QObject* parent = nullptr);
    ~ExclusionsModel() override;

    const std::vector<ExclusionStatus>& statuses() const { return statuses_; }
    const std::vector<std::string>& skipPaths() const { return skipPaths_; }
    const std::optional<QString>& error() const { return error_; }
    bool isBusy() const { return refreshing_ || changing_; }

    // The tracked list as stored: sorted by byte order, unique; empty when the key is missing.
    QStringList tracked() const;
    // `paths` sorted by their UTF-8 bytes, duplicates removed.
    static QStringList normalized(QStringList paths);

    // Re-reads the skip paths, the tracked list and every tracked item's status.
    void refresh();
    // Tracks the paths (those already tracked are kept once), then refreshes.
    void addPaths(const QStringList& paths);
    // Forgets the path without touching its exclusion, then refreshes.
    void stopTracking(const QString& path);
    // Excludes or includes the item; a failure is shown in `error` and nothing is re-read.
    void setExcluded(bool excluded, const QString& path);

signals:
    // Each is followed by changed().
    void statusesChanged();
    void skipPathsChanged();
    void errorChanged();
    void isBusyChanged();

private:
    struct Read {
        std::vector<std::string> skipPaths;
        std::vector<ExclusionStatus> statuses;
    };
    void store(const QStringList& paths);
    void setBusy(bool& flag, bool value);
    void setError(std::optional<QString> value);

    ExclusionManager manager_;
    PreferencesStore preferences_;
    PlatformServices& platform_;
    std::vector<ExclusionStatus> statuses_;
    std::vector<std::string> skipPaths_;
    std::optional<QString> error_;
    bool refreshing_ = false;
    bool changing_ = false;

    // Declared last: destroyed first, each waits for its own work while the model is still whole.
    BackgroundJob refreshJob_;
    BackgroundJob changeJob_;
};

}  // namespace kestrix::app
