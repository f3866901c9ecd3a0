// kestrix: the desktop application.
//   kestrix [--root DIR] [--dark] [--screenshot DIR] [--exit-after-first-paint]
#include <QApplication>
#include <QElapsedTimer>

#include <csignal>
#include <cstdio>

#include "Kestrix/Program/CommandLine.h"
#include "Kestrix/Program/Launch.h"
#include "Kestrix/Support/DesktopServices.h"
#include "Kestrix/Support/QuitOnSignals.h"
#include "Kestrix/Support/StartupWarmUp.h"

int main(int argc, char** argv) {
    using namespace kestrix::app;
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Whoever started us may have ignored SIGCHLD; the backup tool's exit statuses would then be lost.
    ::signal(SIGCHLD, SIG_DFL);
    const auto options = CommandLine::parse(argc, argv);
    if (!options) {
        std::fputs(CommandLine::usage, stderr);
        return 64;
    }
    if (!CommandLine::adoptRoot(*options)) return 66;

    // The font configuration reads the environment, whose last change was the system root above.
    StartupWarmUp warmUp;
    QApplication app(argc, argv);
    // A request to end (a logout, kill) quits like the menu does, so that tool children are ended.
    const QuitOnSignals quitOnSignals;
    Launch::configure(*options);
    DesktopServices platform;
    Launch::drawAhead(warmUp);
    if (options->screenshots) return Launch::screenshots(*options, platform);
    return Launch::window(*options, platform, quitOnSignals, sinceStart);
}
