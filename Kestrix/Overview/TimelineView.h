// The overview's "Backup Timeline" card: the metric picker (with Full Disk Access), the helper
// setup prompt while the manifest is empty, the metric's caption, the chart and its legend; "Not
// enough history" without backups. A click on a bar opens what that backup changed; the prompt
// copies the setup command or opens the helper's Full Disk Access guide.
#pragma once

#include <QPointer>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "Kestrix/Components/Card.h"
#include "Kestrix/Overview/TimelineRules.h"
#include "Kestrix/Sheets/BackupChangesSheet.h"
#include "Kestrix/Sheets/FullDiskAccessGuide.h"
#include "Kestrix/Support/BackgroundJob.h"
#include "KestrixKit/BackupTool/TimeMachinePreferences.h"

class QAbstractButton;
class QButtonGroup;
class QDialog;
class QLabel;
class QPushButton;

namespace kestrix {
class BackupStore;
class DiffEngine;
}  // namespace kestrix

namespace kestrix::app {

class AppModel;
class PlatformServices;
class TimelineChart;

class TimelineView : public Card {
    Q_OBJECT
public:
    TimelineView(AppModel& model, PlatformServices& platform, QWidget* parent = nullptr);

    // Re-reads the destination, its health and the model; rebuilds the entries only when these changed.
    void present(const TMDestination& destination, const BackupHealth& health);

    Timeline::Metric metric() const { return metric_; }
    void setMetric(Timeline::Metric metric);
    bool copiedCommand() const { return copiedCommand_; }
    // How long the copied state lasts (tests shorten it).
    void setCopiedInterval(std::chrono::milliseconds interval) { copiedTimer_.setInterval(interval); }
    TimelineChart* chart() const { return chart_; }
    // The sheets it opened, while open (a closed changes sheet is kept for the next bar).
    BackupChangesSheet* changesSheet() const { return changes_ && changes_->isVisible() ? changes_.data() : nullptr; }
    FullDiskAccessGuide* helperGuide() const { return helperGuide_; }

    // The prompt's buttons and the bar click, as the user would press them.
    void copySetupCommand();
    void refreshManifest();
    void openChanges(std::size_t index);
    // What one bar's backup changed, straight to its storage map (over its changes sheet).
    void openStorageMap(std::size_t index);
    void openHelperGuide();
    // Reads again, from the cache, which folder took most of each unusually large bar's bytes
    // (after pairs were compared: by a sheet, or in the background).
    void refreshLargestFolders();
    // Whether that read is under way.
    bool isReadingFolders() const { return readingFolders_; }

protected:
    // The widget's own metric(PaintDeviceMetric) stays visible beside metric() above.
    using QWidget::metric;

private:
    QWidget* buildMetricPicker();
    QWidget* buildHelperPrompt();

    void render();
    void renderPrompt(bool helperInstalled);

    AppModel& model_;
    PlatformServices& platform_;
    Timeline::Metric metric_ = Timeline::Metric::interval;
    bool copiedCommand_ = false;
    QTimer copiedTimer_;

    QWidget* empty_;
    QWidget* body_;
    QWidget* picker_;
    QButtonGroup* metricButtons_;
    QWidget* prompt_;
    QLabel* promptTitle_;
    QLabel* promptIcon_;
    QLabel* promptText_;
    QPushButton* showMeHow_;
    QPushButton* setUp_;
    QPushButton* refresh_;
    QLabel* command_;
    QLabel* caption_;
    QLabel* initialCaption_;
    TimelineChart* chart_;
    QWidget* legend_;

    std::optional<std::tuple<std::vector<Date>, std::vector<BackupHealth::Gap>, std::vector<Date>, std::optional<double>,
                           std::vector<BackupManifestEntry>>>
        shown_;
    QPointer<BackupChangesSheet> changes_;
    // The cache and engine the first sheet opened, kept for the sheets after it: a bar opens on a
    // connection whose pages are already read, without opening the cache again.
    std::shared_ptr<BackupStore> cache_;
    std::shared_ptr<DiffEngine> engine_;
    QPointer<FullDiskAccessGuide> helperGuide_;
    // The cache as the folder reads see it, opened by the first of them.
    std::shared_ptr<BackupStore> folderCache_;
    bool readingFolders_ = false;
    BackgroundJob foldersJob_;
};

}  // namespace kestrix::app
