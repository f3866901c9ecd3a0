// The program's two ways to run once Qt is up: the window for a person, or a screenshot run that
// pictures every section and exits.
#pragma once

#include <QElapsedTimer>

#include "Kestrix/Program/CommandLine.h"

namespace kestrix::app {

class DesktopServices;
class QuitOnSignals;
class StartupWarmUp;

namespace Launch {

// Names, style, appearance and accessibility of the application.
void configure(const CommandLine::Options& options);
// The icons the window opens with are drawn ahead: by this thread while it waits for the fonts,
// and by the warm-up's thread once it has read them. Returns with the fonts read.
void drawAhead(StartupWarmUp& warmUp);

// Writes the screenshots into `folder`; 0 when every file was written.
int screenshots(const CommandLine::Options& options, DesktopServices& platform);

// The application with its window until it quits; the exit status.
int window(const CommandLine::Options& options, DesktopServices& platform, const QuitOnSignals& quitOnSignals,
           const QElapsedTimer& sinceStart);

}  // namespace Launch
}  // namespace kestrix::app
