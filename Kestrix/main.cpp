// kestrix: the desktop application.
//   kestrix [--root DIR] [--dark] [--screenshot DIR] [--exit-after-first-paint]
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "Kestrix/Components/AppStyle.h"
#include "Kestrix/Components/CapacityRing.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Exclusions/ExclusionsModel.h"
#include "Kestrix/Overview/TimelineChart.h"
#include "Kestrix/Overview/AppModel.h"
#include "Kestrix/Overview/DashboardView.h"
#include "Kestrix/Shell/KestrixApp.h"
#include "Kestrix/Shell/MainWindow.h"
#include "Kestrix/Support/DesktopServices.h"
#include "Kestrix/Support/FirstPaintProbe.h"
#include "Kestrix/Support/HomeFolder.h"
#include "Kestrix/Support/QuitOnSignals.h"
#include "Kestrix/Support/SingleInstance.h"
#include "Kestrix/Support/StartupWarmUp.h"
#include "Kestrix/Support/Screenshots.h"
#include "KestrixKit/FileTools/FileHistoryScanner.h"
#include "KestrixKit/Platform/ChildProcess.h"
#include "KestrixKit/Platform/SystemRoot.h"

namespace {

struct Options {
    std::optional<std::string> root;
    std::optional<std::string> screenshots;
    bool dark = false;
    bool exitAfterFirstPaint = false;
};

constexpr const char* usage =
    "usage: kestrix [--root DIR] [--dark] [--screenshot DIR] [--exit-after-first-paint]\n"
    "  --root DIR        read the simulated machine in DIR instead of this one\n"
    "  --dark            use the dark appearance\n"
    "  --screenshot DIR  write every section as a PNG file into DIR, then exit\n"
    "  --exit-after-first-paint  quit once the overview has been painted with the machine's state\n";

// Our options only; everything else is left for Qt (-platform, -style, …).
std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&](std::optional<std::string>& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (arg == "--root") {
            if (!value(options.root)) return std::nullopt;
        } else if (arg.rfind("--root=", 0) == 0) {
            options.root = std::string(arg.substr(7));
        } else if (arg == "--screenshot") {
            if (!value(options.screenshots)) return std::nullopt;
        } else if (arg == "--dark") {
            options.dark = true;
        } else if (arg == "--exit-after-first-paint") {
            options.exitAfterFirstPaint = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            std::exit(0);
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Whoever started us may have ignored SIGCHLD; the backup tool's exit statuses would then be lost.
    ::signal(SIGCHLD, SIG_DFL);
    const auto options = parse(argc, argv);
    if (!options) {
        std::fputs(usage, stderr);
        return 64;
    }
    // The system root is read once, at first use: it is settled before Qt or any thread exists,
    // and the backup tool's child processes inherit it.
    if (options->root) {
        struct stat info {};
        if (::stat(options->root->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            std::fprintf(stderr, "kestrix: %s is not a folder\n", options->root->c_str());
            return 66;
        }
        char* resolved = ::realpath(options->root->c_str(), nullptr);
        ::setenv("KESTRIX_SYSTEM_ROOT", resolved ? resolved : options->root->c_str(), 1);
        std::free(resolved);
    }

    // After the environment is settled: the font configuration reads it.
    kestrix::app::StartupWarmUp warmUp;
    QApplication app(argc, argv);
    // A request to end (a logout, kill) quits like the menu does, so that tool children are ended.
    const kestrix::app::QuitOnSignals quitOnSignals;
    QApplication::setApplicationName(QStringLiteral("Kestrix"));
    QApplication::setOrganizationName(QStringLiteral("Kestrix"));
    QApplication::setApplicationVersion(QStringLiteral(KESTRIX_VERSION));
    QApplication::setStyle(new kestrix::app::AppStyle);
    using kestrix::app::Theme::Appearance;
    const bool dark = options->dark || kestrix::app::DesktopServices::prefersDarkAppearance();
    QApplication::setPalette(kestrix::app::Theme::palette(dark ? Appearance::dark : Appearance::light));
    kestrix::app::installCapacityRingAccessibility();
    kestrix::app::installTimelineAccessibility();
    kestrix::app::DesktopServices platform;
    // The icons the window opens with are drawn ahead: by this thread while it waits for the fonts,
    // and by the second thread once it has read them.
    warmUp.prepareIcons(kestrix::app::MainWindow::openingIcons(), app.devicePixelRatio());
    warmUp.waitForFonts();

    if (options->screenshots) {
        QThreadPool pool;
        // The diagnostics card is shown after a capture (and a benchmark where it offers one);
        // their files go to a scratch folder rather than the user's Desktop.
        QTemporaryDir scratch;
        auto sources = kestrix::app::AppModel::Sources::system();
        sources.diagnosticsFolder = scratch.filePath(QStringLiteral("Kestrix Diagnostics")).toStdString();
        sources.comparisonCache = scratch.filePath(QStringLiteral("cache.sqlite")).toStdString();
        kestrix::app::Screenshots::QuietServices quiet(platform);
        // A few of the user's folders stand in for the tracked exclusions.
        const QString home = kestrix::app::homeFolder(sources.userName);
        quiet.setSetting(QString::fromLatin1(kestrix::app::ExclusionsModel::settingKey),
                         QStringList{home + QStringLiteral("/Documents"), home + QStringLiteral("/Downloads"),
                                     home + QStringLiteral("/Library/Caches")});
        // The file history traces, among the files changed last in the user's folders, the one
        // with the most versions in the backups, as it lies on the Mac.
        QString traced;
        if (options->root) {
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
            } catch (const kestrix::Error&) {
            }
            const kestrix::FileHistoryScanner scanner;
            std::size_t most = 0;
            for (const QFileInfo& file : candidates.mid(0, 40)) {
                const QString onTheMac = QString::fromStdString(kestrix::SystemRoot::strip(file.filePath().toStdString()));
                const std::size_t versions =
                    kestrix::FileHistoryScanner::spans(scanner.versions(onTheMac.toStdString(), std::nullopt, backups)).size();
                if (traced.isEmpty() || versions > most) {
                    most = versions;
                    traced = onTheMac;
                }
            }
        }
        kestrix::app::AppModel model(std::move(sources), quiet, pool);
        int status = 1;
        auto shoot = [&] {
            const QString folder = QString::fromStdString(*options->screenshots);
            const QStringList files = kestrix::app::Screenshots::capture(model, quiet, folder, traced);
            for (const QString& file : files) std::printf("%s\n", qPrintable(file));
            status = files.size() == kestrix::app::Screenshots::fileCount() ? 0 : 1;
            QCoreApplication::quit();
        };
        kestrix::app::Screenshots::prepare(model, shoot);
        QApplication::exec();
        return status;
    }

    // One window per person and machine: a second launch brings the first one's window forward.
    // A start-up measurement runs on its own.
    kestrix::app::SingleInstance instance(kestrix::app::SingleInstance::defaultPath());
    if (!options->exitAfterFirstPaint && instance.start() == kestrix::app::SingleInstance::Outcome::shown) return 0;
    // Destroyed after the application's models, whose cancelled jobs hand their tool children to
    // reapers: the program does not leave before those have ended.
    struct WaitForToolChildren {
        ~WaitForToolChildren() { kestrix::ChildProcess::waitForAbandoned(); }
    } waitForToolChildren;
    kestrix::app::KestrixApp kestrix(platform, kestrix::app::AppModel::Sources::system());
    kestrix.answerLaterLaunches(instance);
    std::unique_ptr<kestrix::app::FirstPaintProbe> probe;
    if (options->exitAfterFirstPaint) {
        probe = std::make_unique<kestrix::app::FirstPaintProbe>(kestrix.window()->dashboard(), kestrix.model(), [&] {
            std::printf("first paint after %lld ms\n", static_cast<long long>(sinceStart.elapsed()));
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    }
    kestrix.openWindow();
    const int status = QApplication::exec();
    return quitOnSignals.received() ? 128 + quitOnSignals.received() : status;
}
