// Renders every section of the window offscreen into PNG files named after the sections
// ("overview.png", and "overview-dark.png" in the dark appearance), animations off. The overview
// is rendered as tall as its content, so nothing is cut off by the scroll area.
#pragma once

#include <QString>
#include <QStringList>

namespace kestrix::app {

class AppModel;
class PlatformServices;

namespace Screenshots {

// Writes the files into `folder` (created when missing) and returns their paths; throws nothing,
// an unwritable file is left out of the list.
QStringList capture(AppModel& model, PlatformServices& platform, const QString& folder);

}  // namespace Screenshots
}  // namespace kestrix::app
