// Renders every section of the window offscreen into PNG files named after the sections
// ("overview.png", and "overview-dark.png" in the dark appearance), animations off. The overview
// is rendered as tall as its content, so nothing is cut off by the scroll area. Then the backup
// timeline for each metric ("timeline-interval.png", …) and with a bar hovered
// ("timeline-hover.png"), the backup changes sheet running and finished ("changes-running.png",
// "changes-finished.png", comparing the newest backup in a cache of its own), the compare section
// storing, finished, filtered and failing to open its cache ("compare-running.png", …,
// "compare-error.png"), the toolbar's search of every backup with its results ("find.png"), the storage map of a comparison seeded in the changes sheet's cache at the
// top and one folder down ("storage-map.png", "storage-map-folder.png") and both Full Disk Access
// guides ("guide-app.png", "guide-helper.png"); last the alerts of removing the helper
// ("uninstall-confirm.png", "uninstall-removed.png",
// "uninstall-failed.png") and of the update check ("update-available.png", "update-current.png",
// "update-failed.png").
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace kestrix::app {

class AppModel;
class DiagnosticsModel;
class PlatformServices;

namespace Screenshots {

// How many files a complete capture writes.
int fileCount();

// Brings `model` to the state the overview is pictured in: refreshed, then a diagnostics capture
// and, only where the diagnostics card offers one (Full Disk Access granted), a benchmark; calls
// `ready` once, when the last of them has finished. Nothing else is started, so no screenshot shows
// the outcome of a job the person could not have run.
void prepare(AppModel& model, DiagnosticsModel& diagnostics, std::function<void()> ready);

// Writes the files into `folder` (created when missing) and returns their paths; throws nothing,
// an unwritable file is left out of the list.
// The file history shows `historyPath` traced (nothing when it is empty).
QStringList capture(AppModel& model, DiagnosticsModel& diagnostics, PlatformServices& platform, const QString& folder,
                    const QString& historyPath = {});

}  // namespace Screenshots
}  // namespace kestrix::app
