/*
 * Drives the real window and sheets offscreen to write the screenshot set. prepare runs the
 * model's refresh, its diagnostics and, when full disk access is granted, a benchmark before it
 * calls back. capture then renders each section, timeline metric, changes sheet, compare state,
 * storage map, guide, alert and About box once per appearance. Each wait is a processEvents loop
 * with a time limit, followed by settle so layouts are final before each grab. A temporary
 * comparison cache, with a comparison seeded from a fixed pseudo-random sequence, keeps the user's
 * own cache untouched.
 */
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
#include "Kestrix/Compare/StorageMapSheet.h"
#include "Kestrix/Compare/TreemapModel.h"
#include "Kestrix/Compare/TreemapView.h"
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

// Three rounds, because activating a layout or processing events can post further layout requests
// that a single pass would leave pending.
void settle(QWidget& window) {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (window.layout()) window.layout()->activate();
        QCoreApplication::processEvents();
    }
}

// A sheet rendered without being shown, so it starts no work of its own.
QPixmap renderHidden(QWidget& widget) {
    // Polishing first applies the style and palette, so the size that settle computes matches what
    // grab paints.
    widget.ensurePolished();
    settle(widget);
    return widget.grab();
}

// The alerts pictured: helper removal asked, done and failed; an update available, none, and a
// failed check.
const std::vector<std::pair<QString, Alert>>& alerts() {
    // Built once on first use, so every later call returns the same alerts, with the version read
    // at that moment.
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

// A comparison of two backups of a believable machine, stored finished: two people's homes, new
// and updated applications, caches that were cleaned out, a downloads folder tidied up.
std::string seedStorageComparison(BackupStore& store, Date newest) {
    struct Folder {
        const char* path;
        const char* stem;
        const char* extension;
        int files;
        std::int64_t typical;  // bytes
        ChangeKind kind;
    };
    // Twenty-two folders whose file counts add up to 1485 change records.
    static const Folder folders[] = {
        {"/Users/alex/Pictures/Photos Library.photoslibrary/originals/4", "IMG_", "heic", 140, 3'200'000, ChangeKind::added},
        {"/Users/alex/Pictures/Photos Library.photoslibrary/originals/A", "IMG_", "heic", 90, 3'400'000, ChangeKind::added},
        {"/Users/alex/Pictures/Photos Library.photoslibrary/resources/derivatives", "thumb_", "jpg", 230, 90'000, ChangeKind::added},
        {"/Users/alex/Movies/Holiday 2026", "clip-", "mov", 6, 310'000'000, ChangeKind::added},
        {"/Users/alex/Documents/Projects/kestrel-site/build", "bundle-", "js", 40, 800'000, ChangeKind::modified},
        {"/Users/alex/Documents/Projects/kestrel-site/src", "page-", "tsx", 60, 9'000, ChangeKind::modified},
        {"/Users/alex/Documents/Invoices", "invoice-2026-", "pdf", 12, 180'000, ChangeKind::added},
        {"/Users/alex/Downloads", "installer-", "dmg", 5, 240'000'000, ChangeKind::removed},
        {"/Users/alex/Downloads", "scan-", "pdf", 18, 2'100'000, ChangeKind::removed},
        {"/Users/alex/Library/Caches/com.apple.Safari/WebKitCache", "entry-", "cache", 180, 260'000, ChangeKind::removed},
        {"/Users/alex/Library/Containers/com.apple.mail/Data/Library/Mail/V10/INBOX.mbox/Messages", "", "emlx", 320,
         42'000, ChangeKind::added},
        {"/Users/alex/Library/Application Support/Code/User/workspaceStorage", "state-", "vscdb", 14, 1'200'000,
         ChangeKind::modified},
        {"/Users/sam/Music/Logic/Sessions", "take-", "aif", 24, 38'000'000, ChangeKind::added},
        {"/Users/sam/Documents/School", "essay-", "docx", 16, 400'000, ChangeKind::modified},
        {"/Users/sam/Library/Caches/com.spotify.client/Data", "chunk-", "file", 120, 1'500'000, ChangeKind::removed},
        {"/Users/Shared/Family Photos", "DSC", "jpg", 40, 5'600'000, ChangeKind::added},
        {"/Applications/Xcode.app/Contents/Developer/Platforms", "sdk-", "tbd", 30, 140'000'000, ChangeKind::modified},
        {"/Applications/Affinity Photo 2.app/Contents/Resources", "asset-", "bin", 50, 4'000'000, ChangeKind::added},
        {"/Library/Caches/com.apple.iconservices.store", "icon-", "png", 60, 30'000, ChangeKind::removed},
        {"/Library/Updates/093-41522", "InstallAssistant-", "pkg", 2, 1'400'000'000, ChangeKind::removed},
        {"/Library/Application Support/Apple/ParentalControls", "log-", "plist", 8, 12'000, ChangeKind::modified},
        {"/private/var/db/diagnostics/Persist", "0000000000", "tracev3", 20, 10'400'000, ChangeKind::modified},
    };
    // The comparison spans from 24 hours before `newest` up to `newest`.
    const Comparison comparison = Comparison::make(
        "/Volumes/Backups/Backups.backupdb/Studio/2026-12-12-090000", "/Volumes/Backups/Backups.backupdb/Studio/2026-12-13-090000",
        newest - std::chrono::hours(24), newest, 0, "storage-map", newest);
    // The records go in between beginComparison and finishComparison, so the store holds the
    // comparison as finished before the treemap reads it.
    store.beginComparison(comparison);
    std::vector<ChangeRecord> changes;
    // A fixed seed gives the same sizes and edits on every run, so both appearances and repeated
    // captures show the same map.
    std::uint32_t seed = 20261213;
    auto next = [&] {
        // One multiply-and-add step of a 32-bit wrapping generator; dropping the low 8 bits keeps
        // the better-mixed high 24.
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (const Folder& folder : folders) {
        // Size example with typical 3,000,000: a draw of 0 gives 1,000,000, and a draw of 999
        // gives 1,000,000 + 999 × 3,000,000 × 5 / 3000 = 5,995,000.
        for (int i = 0; i < folder.files; ++i) {
            // Sizes spread from a third to twice the typical one.
            const std::int64_t size = folder.typical / 3 + static_cast<std::int64_t>(next() % 1000) * folder.typical * 5 / 3000;
            // Numbers step by 7 from 1000 (1000, 1007, 1014, …), so names stay unique within a
            // folder; the two Downloads rows differ by stem.
            const std::string path = std::string(folder.path) + "/" + folder.stem + std::to_string(1000 + i * 7) + "." +
                                     folder.extension;
            // For modified files, one draw in four shrinks the file by a sixth, the rest grow it
            // by a quarter; added and removed files carry no delta and no changed attributes.
            const bool modified = folder.kind == ChangeKind::modified;
            // Edits mostly grow a file a little; some shrink it.
            const std::int64_t delta = modified ? (next() % 4 == 0 ? -size / 6 : size / 4) : 0;
            changes.push_back(ChangeRecord::make(std::nullopt, comparison.id, path, folder.kind, false, size,
                                                 modified ? std::optional(delta) : std::nullopt,
                                                 modified ? std::optional<std::vector<std::string>>({"size", "mtime"})
                                                          : std::nullopt));
        }
    }
    store.appendChanges(changes, comparison.id);
    store.finishComparison(comparison.id, std::nullopt);
    return comparison.id;
}

}  // namespace

// The sequence object scopes both connections, so deleting it ends them without touching other
// listeners on the model.
void prepare(AppModel& model, std::function<void()> ready) {
    // Lives as long as the sequence; its connections end with it.
    auto* sequence = new QObject(&model);
    auto finish = [sequence, ready = std::move(ready)] {
        sequence->deleteLater();
        // Disconnecting at once matters because deleteLater waits for the event loop; a further
        // progress change before then would otherwise call `ready` a second time.
        QObject::disconnect(sequence, nullptr, nullptr, nullptr);
        ready();
    };
    QObject::connect(&model, &AppModel::diagnosticsProgressChanged, sequence, [&model, finish] {
        // Only the change that clears diagnostics progress moves the sequence on.
        if (model.diagnosticsProgress()) return;
        if (model.fdaStatus() == FDAStatus::granted) {
            model.runBenchmark(4);
        } else {
            finish();
        }
    });
    QObject::connect(&model, &AppModel::benchmarkProgressChanged, sequence, [&model, finish] {
        if (!model.benchmarkProgress()) finish();
    });
    // Diagnostics start only after the refresh has completed.
    model.refresh([&model] { model.captureDiagnostics(); });
}

// Per appearance: the sections, 14 views of them (timelines, sheets, maps, guides), the alerts and About.
int fileCount() { return 2 * (static_cast<int>(sections.size()) + 14 + static_cast<int>(alerts().size()) + 1); }

// Six alerts come from alerts(); everything is written twice, plain and with the "-dark" suffix.
QStringList capture(AppModel& model, PlatformServices& platform, const QString& folder, const QString& historyPath) {
    QStringList written;
    QDir().mkpath(folder);
    auto save = [&](const QPixmap& picture, const QString& name) {
        const QString file = QDir(folder).filePath(name + QStringLiteral(".png"));
        if (picture.save(file, "PNG")) written << file;
    };
    // The palette is swapped per appearance and restored at the end, so the running application
    // looks as before.
    const QPalette original = QApplication::palette();
    // One comparison for both appearances, in a cache of its own: the user's stays untouched.
    QTemporaryDir cacheDir;
    // The temporary folder removes the cache when capture returns, and both loops share this store
    // and engine.
    auto store = std::make_shared<BackupStore>(cacheDir.filePath(QStringLiteral("cache.sqlite")).toStdString());
    auto engine = std::make_shared<DiffEngine>(TMUtilRunner(), store, BackupChangesModel::batchSize);
    // Seeded only once, since the store outlives the loop and the dark pass can reuse the same
    // comparison.
    std::optional<std::string> seeded;

    for (auto appearance : {Theme::Appearance::light, Theme::Appearance::dark}) {
        QApplication::setPalette(Theme::palette(appearance));
        const QString suffix = appearance == Theme::Appearance::dark ? QStringLiteral("-dark") : QString();
        // A fresh window for each appearance, built after the palette change, so every widget
        // starts with the new colours.
        MainWindow window(model, platform);
        // Shown without appearing on screen, so layouts and grabs work and nothing flashes on the
        // desktop.
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.setAnimated(false);
        window.show();
        for (const auto& info : sections) {
            // Each section starts from the same width and height, because the previous one may
            // have grown the window to its full height.
            window.resize(900, 720);
            window.select(info.section);
            settle(window);
            // The exclusions re-read their statuses each time they appear.
            QElapsedTimer waited;
            waited.start();
            // The history scan starts once, on the first pass, and only when a path was given; the
            // dark pass finds it already searched and reuses the results.
            if (info.section == Section::history && !historyPath.isEmpty() && !window.historyModel()->hasSearched()) {
                window.historyModel()->setLogicalPath(historyPath);
                window.historyModel()->scan();
            }
            // The compare section counts as busy until it has a store and its backup list has
            // loaded, unless it has already failed.
            auto compareBusy = [&] {
                const DiffModel& compare = *window.compareModel();
                return info.section == Section::compare && !compare.error() &&
                       (!compare.store() || compare.isLoadingBackups());
            };
            // Polls every 20 ms for up to 30 seconds; a job that is still running after that is
            // captured as it stands.
            while ((window.exclusionsModel()->isBusy() || window.historyModel()->progress() || compareBusy()) &&
                   waited.elapsed() < 30'000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            }
            settle(window);
            // Grows to the content's full height, but never below 720, so scrolling sections are
            // captured whole.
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
        // The newest backup date, taken from the chart, is the target of both changes sheets.
        if (!entries.empty()) newest = entries.back().date;
        for (auto metric : Timeline::allMetrics) {
            timeline->setMetric(metric);
            settle(window);
            save(timeline->grab(), QStringLiteral("timeline-") + Timeline::rawValue(metric) + suffix);
        }
        timeline->setMetric(Timeline::Metric::interval);
        if (!entries.empty()) {
            const auto& shown = timeline->chart()->window();
            // Picks the bar two thirds of the way into the visible range: first 10 with count 30
            // gives bar 30.
            timeline->chart()->select(shown.first + shown.count * 2 / 3);
        }
        settle(window);
        save(timeline->grab(), QStringLiteral("timeline-hover") + suffix);
        // Clears the selection, so the sections captured in the next appearance show no hover.
        timeline->chart()->select(std::nullopt);

        // The changes sheet while the tool runs, and with its results.
        const Date target = newest.value_or(model.now());
        {
            // This model is put into its running state directly and never loads, so the sheet
            // shows the progress view.
            auto running = std::make_unique<BackupChangesModel>(model.pool(), engine, store);
            running->apply(DiffEngine::Running{2'400'000});
            // The sheet takes ownership of the model and is destroyed at the end of the block,
            // before the next sheet is made.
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
            // Loading really runs the comparison; up to two minutes are allowed before the sheet
            // is grabbed in whatever state it has reached.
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
            // States are applied by hand to picture the storing step, then Finished puts the model
            // back at rest before the real run.
            compare.apply(DiffEngine::Storing{4'200, 12'000});
            shoot(QStringLiteral("compare-running"));
            compare.apply(DiffEngine::Finished{});
            QElapsedTimer waited;
            waited.start();
            // The whole history, deep enough that the user's own files show.
            if (!compare.backups().empty()) compare.setFromPath(compare.backups().front().path);
            // Starting from the oldest backup (the front of the list) at depth 8 reaches files
            // deep inside the home folders.
            compare.setDepth(8);
            compare.run(true);
            while (compare.isRunning() && waited.elapsed() < 120'000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            }
            shoot(QStringLiteral("compare-finished"));
            compare.setSearchText(QStringLiteral("users"));
            // Toggling the removed kind here, and again below, leaves the filter as it was.
            // Clearing the search as well means the dark pass starts unfiltered.
            compare.toggleKind(ChangeKind::removed);
            shoot(QStringLiteral("compare-filtered"));
            compare.setSearchText({});
            compare.toggleKind(ChangeKind::removed);

            AppModel::Sources broken = model.sources();
            // The cache path lies beneath the cache file itself, which cannot act as a folder, so
            // the separate model fails and shows its error view.
            broken.comparisonCache = cacheDir.filePath(QStringLiteral("cache.sqlite/unreachable.sqlite")).toStdString();
            DiffModel failing(model.pool(), broken);
            CompareView view(failing, model);
            // Given the real compare view's size, so the error picture matches the other compare
            // captures.
            view.resize(window.compareView()->size());
            failing.prepare();
            waited.restart();
            while (!failing.error() && waited.elapsed() < 30'000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            }
            save(renderHidden(view), QStringLiteral("compare-error") + suffix);
        }
        // The storage map of a seeded comparison, at the top and one folder down.
        {
            // The seeding target is the newest backup date, or now when the timeline is empty.
            if (!seeded) seeded = seedStorageComparison(*store, target);
            StorageMapSheet sheet(std::make_unique<TreemapModel>(model.pool(), store), &window);
            sheet.setAnimated(false);
            sheet.model().select(QString::fromStdString(*seeded));
            QElapsedTimer waited;
            waited.start();
            // The comparison is already stored, so loading only reads it; the limit is one minute.
            while (sheet.model().isLoading() && waited.elapsed() < 60'000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            }
            auto grabMap = [&](const QString& name) {
                // The first grab settles the sizes of widgets made for the new folder.
                renderHidden(sheet);
                settle(sheet);
                sheet.view()->relayout();
                save(sheet.grab(), name + suffix);
            };
            grabMap(QStringLiteral("storage-map"));
            // Opening a folder changes the model synchronously enough for grabMap's settle to show
            // it; no wait loop follows.
            sheet.model().open("/Users");
            grabMap(QStringLiteral("storage-map-folder"));
        }
        for (auto who : {FullDiskAccessGuide::Target::app, FullDiskAccessGuide::Target::helper}) {
            FullDiskAccessGuide guide(who, model, platform, &window);
            save(renderHidden(guide),
                 (who == FullDiskAccessGuide::Target::app ? QStringLiteral("guide-app") : QStringLiteral("guide-helper")) +
                     suffix);
        }
        for (const auto& [name, alert] : alerts()) {
            // The box is owned here and deleted after each grab.
            std::unique_ptr<QMessageBox> box(messageBox(alert, &window));
            // Shown off screen: a message box settles its size as it is shown.
            box->setAttribute(Qt::WA_DontShowOnScreen);
            // Showing off screen is what makes a message box work out its final size; grab alone
            // would not.
            box->show();
            settle(*box);
            save(box->grab(), name + suffix);
        }
        window.showAbout();
        // showAbout leaves a box named "about" under the window; it is found by that name, grabbed
        // and deleted, so the next appearance does not find a stale one.
        if (auto* about = window.findChild<QMessageBox*>(QStringLiteral("about"))) {
            settle(*about);
            save(about->grab(), QStringLiteral("about") + suffix);
            delete about;
        }
        // Hiding before the window is destroyed at the end of the iteration.
        window.hide();
    }
    QApplication::setPalette(original);
    return written;
}

}  // namespace kestrix::app::Screenshots
