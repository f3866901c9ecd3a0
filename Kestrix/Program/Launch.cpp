#include "Kestrix/Program/Launch.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Components/AppStyle.h"
#include "Kestrix/Components/CapacityRing.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Exclusions/ExclusionsModel.h"
#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Model/DiagnosticsModel.h"
#include "Kestrix/Overview/DashboardView.h"
#include "Kestrix/Overview/TimelineChart.h"
#include "Kestrix/Program/FirstPaintProbe.h"
#include "Kestrix/Program/Screenshots.h"
#include "Kestrix/Shell/KestrixApp.h"
#include "Kestrix/Shell/MainWindow.h"
#include "Kestrix/Support/DesktopServices.h"
#include "Kestrix/Support/HomeFolder.h"
#include "Kestrix/Support/QuietServices.h"
#include "Kestrix/Support/QuitOnSignals.h"
#include "Kestrix/Support/SingleInstance.h"
#include "Kestrix/Support/StartupWarmUp.h"
#include "KestrixKit/FileTools/FileHistoryScanner.h"
#include "KestrixKit/Platform/ChildProcess.h"
#include "KestrixKit/Platform/SystemRoot.h"

namespace kestrix::app::Launch {

namespace {

// Among the files changed last in the person's folders, the one with the most versions in the
// backups, as it lies on the Mac: the file history pictures it traced.
QString mostTracedFile(const QString& home, const Sources& sources) {
    QList<QFileInfo> candidates;
    QDirIterator files(home, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QFileInfo file(files.next());
        if (!file.filePath().contains(QStringLiteral("/Library/"))) candidates << file;
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() > b.lastModified(); });
    std::vector<std::string> backups;
    try {
        backups = sources.runner.backupPaths();
    } catch (const Error&) {
    }
    const FileHistoryScanner scanner;
    QString traced;
    std::size_t most = 0;
    for (const QFileInfo& file : candidates.mid(0, 40)) {
        const QString onTheMac = QString::fromStdString(SystemRoot::strip(file.filePath().toStdString()));
        const std::size_t versions =
            FileHistoryScanner::spans(scanner.versions(onTheMac.toStdString(), std::nullopt, backups)).size();
        if (traced.isEmpty() || versions > most) {
            most = versions;
            traced = onTheMac;
        }
    }
    return traced;
}

}  // namespace

void configure(const CommandLine::Options& options) {
    QApplication::setApplicationName(QStringLiteral("Kestrix"));
    QApplication::setOrganizationName(QStringLiteral("Kestrix"));
    QApplication::setApplicationVersion(QStringLiteral(KESTRIX_VERSION));
    QApplication::setStyle(new AppStyle);
    const bool dark = options.dark || DesktopServices::prefersDarkAppearance();
    QApplication::setPalette(Theme::palette(dark ? Theme::Appearance::dark : Theme::Appearance::light));
    installCapacityRingAccessibility();
    installTimelineAccessibility();
}

void drawAhead(StartupWarmUp& warmUp) {
    warmUp.prepareIcons(MainWindow::openingIcons(), qApp->devicePixelRatio());
    warmUp.waitForFonts();
}

int screenshots(const CommandLine::Options& options, DesktopServices& platform) {
    QThreadPool pool;
    // The diagnostics card is shown after a capture (and a benchmark where it offers one);
    // their files go to a scratch folder rather than the user's Desktop.
    QTemporaryDir scratch;
    auto sources = Sources::system();
    sources.diagnosticsFolder = scratch.filePath(QStringLiteral("Kestrix Diagnostics")).toStdString();
    sources.comparisonCache = scratch.filePath(QStringLiteral("cache.sqlite")).toStdString();
    QuietServices quiet(platform);
    // A few of the user's folders stand in for the tracked exclusions.
    const QString home = homeFolder(sources.userName);
    quiet.setSetting(QString::fromLatin1(ExclusionsModel::settingKey),
                     QStringList{home + QStringLiteral("/Documents"), home + QStringLiteral("/Downloads"),
                                 home + QStringLiteral("/Library/Caches")});
    const QString traced = options.root ? mostTracedFile(home, sources) : QString();
    AppModel model(std::move(sources), quiet, pool);
    DiagnosticsModel diagnostics(model);
    int status = 1;
    Screenshots::prepare(model, diagnostics, [&] {
        const QStringList files =
            Screenshots::capture(model, diagnostics, quiet, QString::fromStdString(*options.screenshots), traced);
        for (const QString& file : files) std::printf("%s\n", qPrintable(file));
        status = files.size() == Screenshots::fileCount() ? 0 : 1;
        QCoreApplication::quit();
    });
    QApplication::exec();
    return status;
}

int window(const CommandLine::Options& options, DesktopServices& platform, const QuitOnSignals& quitOnSignals,
           const QElapsedTimer& sinceStart) {
    // One window per person and machine: a second launch brings the first one's window forward.
    // A start-up measurement runs on its own.
    SingleInstance instance(SingleInstance::defaultPath());
    if (!options.exitAfterFirstPaint && instance.start() == SingleInstance::Outcome::shown) return 0;
    // Destroyed after the application's models, whose cancelled jobs hand their tool children to
    // reapers: the program does not leave before those have ended.
    struct WaitForToolChildren {
        ~WaitForToolChildren() { ChildProcess::waitForAbandoned(); }
    } waitForToolChildren;
    KestrixApp kestrix(platform, Sources::system());
    kestrix.answerLaterLaunches(instance);
    std::unique_ptr<FirstPaintProbe> probe;
    if (options.exitAfterFirstPaint) {
        probe = std::make_unique<FirstPaintProbe>(kestrix.window()->dashboard(), kestrix.model(), [&] {
            std::printf("first paint after %lld ms\n", static_cast<long long>(sinceStart.elapsed()));
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    }
    kestrix.openWindow();
    const int status = QApplication::exec();
    return quitOnSignals.received() ? 128 + quitOnSignals.received() : status;
}

}  // namespace kestrix::app::Launch
