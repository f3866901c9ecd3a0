#include "Kestrix/Support/Screenshots.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLayout>
#include <QPixmap>
#include <QTemporaryDir>

#include "Kestrix/Compare/BackupChangesModel.h"
#include "Kestrix/Compare/BackupChangesSheet.h"
#include "Kestrix/Compare/CompareView.h"
#include "Kestrix/Compare/DiffModel.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Exclusions/ExclusionsModel.h"
#include "Kestrix/FileHistory/FileHistoryModel.h"
#include "Kestrix/Overview/AppModel.h"
#include "Kestrix/Overview/DashboardView.h"
#include "Kestrix/Overview/FullDiskAccessGuide.h"
#include "Kestrix/Overview/TimelineChart.h"
#include "Kestrix/Overview/TimelineView.h"
#include "Kestrix/Shell/HelperRemoval.h"
#include "Kestrix/Shell/MainWindow.h"
#include "Kestrix/Shell/UpdaterController.h"
#include "Kestrix/Support/AlertPresenter.h"

namespace kestrix::app::Screenshots {

namespace {

void settle(QWidget& window) {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (window.layout()) window.layout()->activate();
        QCoreApplication::processEvents();
    }
}

// A sheet rendered without being shown, so it starts no work of its own.
QPixmap renderHidden(QWidget& widget) {
    widget.ensurePolished();
    settle(widget);
    return widget.grab();
}

// The alerts pictured: helper removal asked, done and failed; an update available, none, and a
// failed check.
const std::vector<std::pair<QString, Alert>>& alerts() {
    static const std::vector<std::pair<QString, Alert>> pictured = [] {
        const QString version = QCoreApplication::applicationVersion();
        UpdateFeed::Release release{QStringLiteral("Kestrix 0.2.0"), QStringLiteral("0.2.0"), {},
                                    QUrl(QStringLiteral("https://example.org/kestrix/Kestrix-0.2.0.zip"))};
        return std::vector<std::pair<QString, Alert>>{
            {QStringLiteral("uninstall-confirm"), HelperRemoval::confirmation()},
            {QStringLiteral("uninstall-removed"), *HelperRemoval::resultAlert(std::nullopt)},
            {QStringLiteral("uninstall-failed"),
             *HelperRemoval::resultAlert(std::string("Error executing command as another user: Not authorized"))},
            {QStringLiteral("update-available"), UpdaterController::outcomeAlert(UpdateFeed::Available{release}, version)},
            {QStringLiteral("update-current"), UpdaterController::outcomeAlert(UpdateFeed::UpToDate{}, version)},
            {QStringLiteral("update-failed"),
             UpdaterController::outcomeAlert(UpdateFeed::Failed{QStringLiteral("Connection refused")}, version)},
        };
    }();
    return pictured;
}

}  // namespace

int fileCount() { return 2 * (static_cast<int>(sections.size()) + 12 + static_cast<int>(alerts().size())); }

QStringList capture(AppModel& model, PlatformServices& platform, const QString& folder, const QString& historyPath) {
    QStringList written;
    QDir().mkpath(folder);
    auto save = [&](const QPixmap& picture, const QString& name) {
        const QString file = QDir(folder).filePath(name + QStringLiteral(".png"));
        if (picture.save(file, "PNG")) written << file;
    };
    const QPalette original = QApplication::palette();
    // One comparison for both appearances, in a cache of its own: the user's stays untouched.
    QTemporaryDir cacheDir;
    auto store = std::make_shared<BackupStore>(cacheDir.filePath(QStringLiteral("cache.sqlite")).toStdString());
    auto engine = std::make_shared<DiffEngine>(TMUtilRunner(), store, BackupChangesModel::batchSize);

    for (auto appearance : {Theme::Appearance::light, Theme::Appearance::dark}) {
        QApplication::setPalette(Theme::palette(appearance));
        const QString suffix = appearance == Theme::Appearance::dark ? QStringLiteral("-dark") : QString();
        MainWindow window(model, platform);
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.setAnimated(false);
        window.show();
        for (const auto& info : sections) {
            window.resize(900, 720);
            window.select(info.section);
            settle(window);
            // The exclusions re-read their statuses each time they appear.
            QElapsedTimer waited;
            waited.start();
            if (info.section == Section::history && !historyPath.isEmpty() && !window.historyModel()->hasSearched()) {
                window.historyModel()->setLogicalPath(historyPath);
                window.historyModel()->scan();
            }
            auto compareBusy = [&] {
                const DiffModel& compare = *window.compareModel();
                return info.section == Section::compare && !compare.error() &&
                       (!compare.store() || compare.isLoadingBackups());
            };
            while ((window.exclusionsModel()->isBusy() || window.historyModel()->progress() || compareBusy()) &&
                   waited.elapsed() < 30'000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            }
            settle(window);
            window.resize(900, std::max(720, window.fullHeight()));
            settle(window);
            save(window.grab(), QString::fromLatin1(info.stored) + suffix);
        }

        // The timeline card for each metric, and with a bar under the pointer.
        window.select(Section::overview);
        settle(window);
        TimelineView* timeline = window.dashboard()->timeline();
        const auto& entries = timeline->chart()->entries();
        std::optional<Date> newest;
        if (!entries.empty()) newest = entries.back().date;
        for (auto metric : Timeline::allMetrics) {
            timeline->setMetric(metric);
            settle(window);
            save(timeline->grab(), QStringLiteral("timeline-") + Timeline::rawValue(metric) + suffix);
        }
        timeline->setMetric(Timeline::Metric::interval);
        if (!entries.empty()) {
            const auto& shown = timeline->chart()->window();
            timeline->chart()->select(shown.first + shown.count * 2 / 3);
        }
        settle(window);
        save(timeline->grab(), QStringLiteral("timeline-hover") + suffix);
        timeline->chart()->select(std::nullopt);

        // The changes sheet while the tool runs, and with its results.
        const Date target = newest.value_or(model.now());
        {
            auto running = std::make_unique<BackupChangesModel>(model.pool(), engine, store);
            running->apply(DiffEngine::Running{2'400'000});
            BackupChangesSheet sheet(target, std::move(running), model, platform, &window);
            sheet.setAnimated(false);
            save(renderHidden(sheet), QStringLiteral("changes-running") + suffix);
        }
        {
            BackupChangesSheet sheet(target, std::make_unique<BackupChangesModel>(model.pool(), engine, store), model,
                                     platform, &window);
            sheet.model().load(target, 4);
            QElapsedTimer waited;
            waited.start();
            while (sheet.model().isLoading() && waited.elapsed() < 120'000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            }
            save(renderHidden(sheet), QStringLiteral("changes-finished") + suffix);
        }
        // The compare section while a comparison is stored, with its result, filtered, and failing.
        {
            window.select(Section::compare);
            DiffModel& compare = *window.compareModel();
            auto shoot = [&](const QString& name) {
                settle(window);
                save(window.grab(), name + suffix);
            };
            compare.apply(DiffEngine::Storing{4'200, 12'000});
            shoot(QStringLiteral("compare-running"));
            compare.apply(DiffEngine::Finished{});
            QElapsedTimer waited;
            waited.start();
            // The whole history, deep enough that the user's own files show.
            if (!compare.backups().empty()) compare.setFromPath(compare.backups().front().path);
            compare.setDepth(8);
            compare.run(true);
            while (compare.isRunning() && waited.elapsed() < 120'000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            }
            shoot(QStringLiteral("compare-finished"));
            compare.setSearchText(QStringLiteral("users"));
            compare.toggleKind(ChangeKind::removed);
            shoot(QStringLiteral("compare-filtered"));
            compare.setSearchText({});
            compare.toggleKind(ChangeKind::removed);

            AppModel::Sources broken = model.sources();
            broken.comparisonCache = cacheDir.filePath(QStringLiteral("cache.sqlite/unreachable.sqlite")).toStdString();
            DiffModel failing(model.pool(), broken);
            CompareView view(failing, model);
            view.resize(window.compareView()->size());
            failing.prepare();
            waited.restart();
            while (!failing.error() && waited.elapsed() < 30'000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            }
            save(renderHidden(view), QStringLiteral("compare-error") + suffix);
        }
        for (auto who : {FullDiskAccessGuide::Target::app, FullDiskAccessGuide::Target::helper}) {
            FullDiskAccessGuide guide(who, model, platform, &window);
            save(renderHidden(guide),
                 (who == FullDiskAccessGuide::Target::app ? QStringLiteral("guide-app") : QStringLiteral("guide-helper")) +
                     suffix);
        }
        for (const auto& [name, alert] : alerts()) {
            std::unique_ptr<QMessageBox> box(messageBox(alert, &window));
            // Shown off screen: a message box settles its size as it is shown.
            box->setAttribute(Qt::WA_DontShowOnScreen);
            box->show();
            settle(*box);
            save(box->grab(), name + suffix);
        }
        window.hide();
    }
    QApplication::setPalette(original);
    return written;
}

}  // namespace kestrix::app::Screenshots
