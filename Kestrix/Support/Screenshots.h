// Renders every section of the window offscreen into PNG files named after the sections
// ("overview.png", and "overview-dark.png" in the dark appearance), animations off. The overview
// is rendered as tall as its content, so nothing is cut off by the scroll area. Then the backup
// timeline for each metric ("timeline-interval.png", …) and with a bar hovered
// ("timeline-hover.png"), the backup changes sheet running and finished ("changes-running.png",
// "changes-finished.png", comparing the newest backup in a cache of its own) and both Full Disk
// Access guides ("guide-app.png", "guide-helper.png").
#pragma once

#include <QString>
#include <QStringList>

namespace kestrix::app {

class AppModel;
class PlatformServices;

namespace Screenshots {

// How many files a complete capture writes.
int fileCount();
// Writes the files into `folder` (created when missing) and returns their paths; throws nothing,
// an unwritable file is left out of the list.
QStringList capture(AppModel& model, PlatformServices& platform, const QString& folder);

}  // namespace Screenshots
}  // namespace kestrix::app
