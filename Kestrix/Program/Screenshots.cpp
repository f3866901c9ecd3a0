#include "Kestrix/Program/Screenshots.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

#include "Kestrix/Compare/CompareView.h"
#include "Kestrix/Compare/DiffModel.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Exclusions/ExclusionsModel.h"
#include "Kestrix/FileHistory/FileHistoryModel.h"
#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Model/CapacityModel.h"
#include "Kestrix/Model/DiagnosticsModel.h"
#include "Kestrix/Model/FindModel.h"
#include "Kestrix/Overview/DashboardView.h"
#include "Kestrix/Overview/HeaderCard.h"
#include "Kestrix/Overview/TimelineChart.h"
#include "Kestrix/Overview/TimelineView.h"
#include "Kestrix/Sheets/BackupChangesModel.h"
#include "Kestrix/Sheets/BackupChangesSheet.h"
#include "Kestrix/Sheets/FullDiskAccessGuide.h"
#include "Kestrix/Sheets/StorageMapSheet.h"
#include "Kestrix/Sheets/TreemapModel.h"
#include "Kestrix/Sheets/TreemapView.h"
#include "Kestrix/Shell/FindPanel.h"
#include "Kestrix/Shell/HelperRemoval.h"
#include "Kestrix/Shell/MainWindow.h"
#include "Kestrix/Shell/UpdaterController.h"
#include "Kestrix/Support/AlertPresenter.h"
#include "Kestrix/Support/CoreText.h"
#include "KestrixKit/Comparison/BackupChanges.h"
#include "KestrixKit/Comparison/CapacityLog.h"
#include "KestrixKit/Comparison/KestrixDatabase.h"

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

// The folders of a believable machine's changes between two backups: two people's homes, new and
// updated applications, caches that were cleaned out, a downloads folder tidied up.
struct Folder {
    const char* path;
    const char* stem;
    const char* extension;
    int files;
    std::int64_t typical;  // bytes
    ChangeKind kind;
};

const Folder folders[] = {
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

// A comparison of two backups with those changes, stored finished.
std::string seedStorageComparison(BackupStore& store, Date newest) {
    const Comparison comparison = Comparison::make(
        "/Volumes/Backups/Backups.backupdb/Studio/2026-12-12-090000", "/Volumes/Backups/Backups.backupdb/Studio/2026-12-13-090000",
        newest - std::chrono::hours(24), newest, 0, "storage-map", newest);
    store.beginComparison(comparison);
    std::vector<ChangeRecord> changes;
    std::uint32_t seed = 20261213;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (const Folder& folder : folders) {
        for (int i = 0; i < folder.files; ++i) {
            // Sizes spread from a third to twice the typical one.
            const std::int64_t size = folder.typical / 3 + static_cast<std::int64_t>(next() % 1000) * folder.typical * 5 / 3000;
            const std::string path = std::string(folder.path) + "/" + folder.stem + std::to_string(1000 + i * 7) + "." +
                                     folder.extension;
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

// Lets the event loop run until `done` holds or `limit` has passed; the pictures of whatever
// did not finish in time are taken as they stand.
void waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit, int step = 20) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < limit.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, step);
}

using namespace std::chrono_literals;

// One capture: each step pictures one part of the window in the current appearance.
class Capture {
public:
    Capture(AppModel& model, DiagnosticsModel& diagnostics, PlatformServices& platform, const QString& folder,
            const QString& historyPath)
        : model_(model),
          diagnostics_(diagnostics),
          platform_(platform),
          folder_(folder),
          historyPath_(historyPath),
          store_(std::make_shared<BackupStore>(cacheDir_.filePath(QStringLiteral("cache.sqlite")).toStdString())),
          engine_(std::make_shared<DiffEngine>(TMUtilRunner(), store_, BackupChangesModel::batchSize)) {
        QDir().mkpath(folder_);
    }

    QStringList inEveryAppearance() {
        const QPalette original = QApplication::palette();
        CapacityModel rising(model_, seededTrend(QStringLiteral("capacity-rising.sqlite"), true));
        CapacityModel flat(model_, seededTrend(QStringLiteral("capacity-flat.sqlite"), false));
        for (CapacityModel* capacity : {&rising, &flat}) {
            capacity->sample();
            waitUntil([&] { return !capacity->isBusy(); }, 10s);
        }
        for (auto appearance : {Theme::Appearance::light, Theme::Appearance::dark}) {
            QApplication::setPalette(Theme::palette(appearance));
            suffix_ = appearance == Theme::Appearance::dark ? QStringLiteral("-dark") : QString();
            MainWindow window(model_, diagnostics_, platform_);
            window.setAttribute(Qt::WA_DontShowOnScreen);
            window.setAnimated(false);
            window.dashboard()->setCapacity(&rising);
            window.show();
            everySection(window);
            capacityCards(window, rising, flat);
            historyOfFolder(window);
            const Date target = timelines(window).value_or(model_.now());
            changesSheets(window, target);
            unusualBar(window);
            compareScreens(window);
            findResults(window);
            storageMaps(window, target);
            guides(window);
            alertsAndAbout(window);
            window.hide();
        }
        QApplication::setPalette(original);
        return written_;
    }

private:
    void save(const QPixmap& picture, const QString& name) {
        const QString file = QDir(folder_).filePath(name + suffix_ + QStringLiteral(".png"));
        if (picture.save(file, "PNG")) written_ << file;
    }

    // Every section as tall as its content, once its own reading has ended.
    void everySection(MainWindow& window) {
        for (const auto& info : sections) {
            window.resize(900, 720);
            window.select(info.section);
            settle(window);
            if (info.section == Section::history && !historyPath_.isEmpty() && !window.historyModel()->hasSearched()) {
                window.historyModel()->setLogicalPath(historyPath_);
                window.historyModel()->scan();
            }
            auto compareBusy = [&] {
                const DiffModel& compare = *window.compareModel();
                return info.section == Section::compare && !compare.error() &&
                       (!compare.store() || compare.isLoadingBackups());
            };
            // The exclusions re-read their statuses each time they appear.
            waitUntil([&] { return !window.exclusionsModel()->isBusy() && !window.historyModel()->progress() && !compareBusy(); },
                      30s);
            settle(window);
            window.resize(900, std::max(720, window.fullHeight()));
            settle(window);
            save(window.grab(), QString::fromLatin1(info.stored));
        }
    }

    // A cache whose thirty days of samples of the selected destination rise, or stay flat; empty
    // without a destination of known size.
    std::optional<std::string> seededTrend(const QString& name, bool risingTrend) {
        const std::string path = cacheDir_.filePath(name).toStdString();
        const auto destination = model_.selectedDestination();
        if (!destination || !destination->bytesUsed || !destination->bytesAvailable) return path;
        CapacityLog log(KestrixDatabase::makeQueue(path));
        // Towards full in about three months where a month ago held a quarter of what is used now
        // or more; a nearly empty disk rises too slowly for a date.
        const std::int64_t perDay =
            risingTrend ? std::min(*destination->bytesAvailable / 90, *destination->bytesUsed / 40) : 0;
        const auto backups = static_cast<std::int64_t>(destination->snapshotDates.size());
        for (int day = 29; day >= 1; --day) {
            // A little unevenness, as real days have.
            const std::int64_t used = *destination->bytesUsed - perDay * day + (day % 3 - 1) * (perDay / 4);
            const std::int64_t total = *destination->bytesUsed + *destination->bytesAvailable;
            log.record({destination->id, model_.now() - std::chrono::days(day), used, total - used,
                        std::max<std::int64_t>(1, backups - day / 3)});
        }
        return path;
    }

    // The capacity card with a forecast, and with a flat trend that makes none.
    void capacityCards(MainWindow& window, CapacityModel& rising, CapacityModel& flat) {
        window.resize(900, 720);
        window.select(Section::overview);
        settle(window);
        HeaderCard* header = window.dashboard()->header();
        save(header->grab(), QStringLiteral("capacity-forecast"));
        window.dashboard()->setCapacity(&flat);
        settle(window);
        save(header->grab(), QStringLiteral("capacity-flat"));
        window.dashboard()->setCapacity(&rising);
        settle(window);
    }

    // The file history of the traced file's folder: its versions summarised by changed items.
    void historyOfFolder(MainWindow& window) {
        FileHistoryModel& history = *window.historyModel();
        const QString traced = history.logicalPath();
        window.resize(900, 720);
        window.select(Section::history);
        const qsizetype slash = historyPath_.lastIndexOf(QLatin1Char('/'));
        if (slash > 0) {
            history.setLogicalPath(historyPath_.left(slash));
            history.scan();
            waitUntil([&] { return !history.progress(); }, 30s);
        }
        settle(window);
        window.resize(900, std::max(720, window.fullHeight()));
        settle(window);
        save(window.grab(), QStringLiteral("history-folder"));
        history.setLogicalPath(traced);
    }

    // The timeline card for each metric, and with a bar under the pointer; the newest backup's date.
    std::optional<Date> timelines(MainWindow& window) {
        window.select(Section::overview);
        settle(window);
        TimelineView* timeline = window.dashboard()->timeline();
        const auto& entries = timeline->chart()->entries();
        for (auto metric : Timeline::allMetrics) {
            timeline->setMetric(metric);
            settle(window);
            save(timeline->grab(), QStringLiteral("timeline-") + Timeline::rawValue(metric));
        }
        timeline->setMetric(Timeline::Metric::interval);
        if (!entries.empty()) {
            const auto& shown = timeline->chart()->window();
            timeline->chart()->select(shown.first + shown.count * 2 / 3);
        }
        settle(window);
        save(timeline->grab(), QStringLiteral("timeline-hover"));
        timeline->chart()->select(std::nullopt);
        return entries.empty() ? std::nullopt : std::optional<Date>(entries.back().date);
    }

    // The changes sheet while the tool runs, and with its results.
    void changesSheets(MainWindow& window, Date target) {
        {
            auto running = std::make_unique<BackupChangesModel>(model_.pool(), engine_, store_);
            running->apply(DiffEngine::Running{2'400'000});
            BackupChangesSheet sheet(target, std::move(running), model_, platform_, &window);
            sheet.setAnimated(false);
            save(renderHidden(sheet), QStringLiteral("changes-running"));
        }
        BackupChangesSheet sheet(target, std::make_unique<BackupChangesModel>(model_.pool(), engine_, store_), model_,
                                 platform_, &window);
        sheet.model().load(target, BackupChanges::openingDepth);
        waitUntil([&] { return !sheet.model().isLoading(); }, 120s, 50);
        save(renderHidden(sheet), QStringLiteral("changes-finished"));
    }

    // The newest unusually large bar: its changes compared fully with the largest of them named,
    // then the change-size timeline with that bar under the pointer, its callout naming the folder
    // that took most of it.
    void unusualBar(MainWindow& window) {
        window.select(Section::overview);
        TimelineView* timeline = window.dashboard()->timeline();
        TimelineChart* chart = timeline->chart();
        // Without a marked bar, the newest backup; without backups, the sheet's own empty state.
        const auto& entries = chart->entries();
        const bool marked = !chart->outliers().empty();
        const std::size_t index = marked ? chart->outliers().back().index : entries.size() - 1;
        const Date bar = marked || !entries.empty() ? entries[index].date : model_.now();
        {
            BackupChangesSheet sheet(bar, std::make_unique<BackupChangesModel>(model_.pool(), engine_, store_), model_,
                                     platform_, &window);
            sheet.model().load(bar, BackupChanges::openingDepth);
            waitUntil([&] { return !sheet.model().isLoading(); }, 120s, 50);
            sheet.compareFully();
            waitUntil([&] { return !sheet.model().isLoading(); }, 120s, 50);
            if (sheet.model().comparison()) waitUntil([&] { return !sheet.model().largest().empty(); }, 10s);
            save(renderHidden(sheet), QStringLiteral("changes-unusual"));
        }
        timeline->setMetric(Timeline::Metric::changeSize);
        if (marked) {
            const auto largest = BackupChanges::largestFolders(*store_, {bar}, BackupChanges::options());
            if (largest.front()) {
                chart->setLargestFolders({{index, Timeline::folderText(q(*largest.front()), q(model_.sources().userName))}});
            }
            chart->select(index);
        }
        settle(window);
        save(timeline->grab(), QStringLiteral("timeline-unusual"));
        chart->select(std::nullopt);
        timeline->setMetric(Timeline::Metric::interval);
    }

    // The compare section while a comparison is stored, with its result, filtered, and failing.
    void compareScreens(MainWindow& window) {
        window.select(Section::compare);
        DiffModel& compare = *window.compareModel();
        auto shoot = [&](const QString& name) {
            settle(window);
            save(window.grab(), name);
        };
        compare.apply(DiffEngine::Storing{4'200, 12'000});
        shoot(QStringLiteral("compare-running"));
        compare.apply(DiffEngine::Finished{});
        // The whole history, deep enough that the user's own files show.
        if (!compare.backups().empty()) compare.setFromPath(compare.backups().front().path);
        compare.setDepth(8);
        compare.run(true);
        waitUntil([&] { return !compare.isRunning(); }, 120s, 50);
        shoot(QStringLiteral("compare-finished"));
        compare.setSearchText(QStringLiteral("users"));
        compare.toggleKind(ChangeKind::removed);
        shoot(QStringLiteral("compare-filtered"));
        compare.setSearchText({});
        compare.toggleKind(ChangeKind::removed);
        const std::optional<std::string> to = compare.toPath();
        compare.setToPath(std::string(DiffEngine::liveSource));
        compare.run(true);
        waitUntil([&] { return !compare.isRunning(); }, 120s, 50);
        shoot(QStringLiteral("compare-this-mac-now"));
        compare.setToPath(to);

        Sources broken = model_.sources();
        broken.comparisonCache = cacheDir_.filePath(QStringLiteral("cache.sqlite/unreachable.sqlite")).toStdString();
        DiffModel failing(model_.pool(), broken);
        CompareView view(failing, model_);
        view.resize(window.compareView()->size());
        failing.prepare();
        waitUntil([&] { return failing.error().has_value(); }, 30s);
        save(renderHidden(view), QStringLiteral("compare-error"));
    }

    // The toolbar's search with its results open, over the comparison the compare section ran.
    void findResults(MainWindow& window) {
        window.select(Section::overview);
        window.resize(900, 720);
        FindModel& find = *window.findModel();
        const QString words = QStringLiteral("photos");
        window.findField()->setText(words);
        find.setQuery(words);
        find.searchNow();
        // With Full Disk Access the newest backup's names join the answer once walked.
        waitUntil([&] { return !find.isSearching() && !find.isReadingNames(); }, 30s);
        waitUntil([&] { return !find.isSearching(); }, 30s);
        window.findPanel()->popUp();
        settle(window);
        save(window.grab(), QStringLiteral("find"));
        window.findPanel()->hide();
        window.findField()->clear();
        find.setQuery({});
    }

    // The storage map of a seeded comparison, at the top and one folder down.
    void storageMaps(MainWindow& window, Date target) {
        if (!seeded_) seeded_ = seedStorageComparison(*store_, target);
        StorageMapSheet sheet(std::make_unique<TreemapModel>(model_.pool(), store_), &window);
        sheet.setAnimated(false);
        sheet.model().select(QString::fromStdString(*seeded_));
        waitUntil([&] { return !sheet.model().isLoading(); }, 60s, 50);
        auto grabMap = [&](const QString& name) {
            // The first grab settles the sizes of widgets made for the new folder.
            renderHidden(sheet);
            settle(sheet);
            sheet.view()->relayout();
            save(sheet.grab(), name);
        };
        grabMap(QStringLiteral("storage-map"));
        sheet.model().open("/Users");
        grabMap(QStringLiteral("storage-map-folder"));
    }

    void guides(MainWindow& window) {
        for (auto who : {FullDiskAccessGuide::Target::app, FullDiskAccessGuide::Target::helper}) {
            FullDiskAccessGuide guide(who, model_, platform_, &window);
            save(renderHidden(guide),
                 who == FullDiskAccessGuide::Target::app ? QStringLiteral("guide-app") : QStringLiteral("guide-helper"));
        }
    }

    void alertsAndAbout(MainWindow& window) {
        for (const auto& [name, alert] : alerts()) {
            std::unique_ptr<QMessageBox> box(messageBox(alert, &window));
            // Shown off screen: a message box settles its size as it is shown.
            box->setAttribute(Qt::WA_DontShowOnScreen);
            box->show();
            settle(*box);
            save(box->grab(), name);
        }
        window.showAbout();
        if (auto* about = window.findChild<QMessageBox*>(QStringLiteral("about"))) {
            settle(*about);
            save(about->grab(), QStringLiteral("about"));
            delete about;
        }
    }

    AppModel& model_;
    DiagnosticsModel& diagnostics_;
    PlatformServices& platform_;
    const QString folder_;
    const QString historyPath_;
    QString suffix_;
    QStringList written_;
    // One comparison for both appearances, in a cache of its own: the user's stays untouched.
    QTemporaryDir cacheDir_;
    std::shared_ptr<BackupStore> store_;
    std::shared_ptr<DiffEngine> engine_;
    std::optional<std::string> seeded_;
};

}  // namespace

void prepare(AppModel& model, DiagnosticsModel& diagnostics, std::function<void()> ready) {
    // Lives as long as the sequence; its connections end with it.
    auto* sequence = new QObject(&diagnostics);
    auto finish = [sequence, ready = std::move(ready)] {
        sequence->deleteLater();
        QObject::disconnect(sequence, nullptr, nullptr, nullptr);
        ready();
    };
    QObject::connect(&diagnostics, &DiagnosticsModel::diagnosticsProgressChanged, sequence, [&model, &diagnostics, finish] {
        if (diagnostics.diagnosticsProgress()) return;
        if (model.fdaStatus() == FDAStatus::granted) {
            diagnostics.runBenchmark(4);
        } else {
            finish();
        }
    });
    QObject::connect(&diagnostics, &DiagnosticsModel::benchmarkProgressChanged, sequence, [&diagnostics, finish] {
        if (!diagnostics.benchmarkProgress()) finish();
    });
    model.refresh([&diagnostics] { diagnostics.captureDiagnostics(); });
}

// Per appearance: the sections, 21 views of them (timelines, sheets, maps, guides, the search), the
// alerts and About.
int fileCount() { return 2 * (static_cast<int>(sections.size()) + 21 + static_cast<int>(alerts().size()) + 1); }

QStringList capture(AppModel& model, DiagnosticsModel& diagnostics, PlatformServices& platform, const QString& folder,
                    const QString& historyPath) {
    return Capture(model, diagnostics, platform, folder, historyPath).inEveryAppearance();
}

}  // namespace kestrix::app::Screenshots
