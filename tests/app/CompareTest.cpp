#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include "Kestrix/Compare/CompareView.h"
#include "Kestrix/Compare/DiffModel.h"
#include "Kestrix/Components/StatTile.h"
#include "Kestrix/Sheets/ChangesListModel.h"
#include "KestrixKit/BackupTool/BackupPath.h"
#include "KestrixKit/Insight/Fmt.h"
#include "Kestrix/Sheets/ChangesExport.h"
#include "tests/app/AppTestRegistry.h"
#include "tests/app/ExportedChanges.h"
#include "tests/app/RecordingAlerts.h"
#include "tests/app/TestWorlds.h"

namespace kestrix::apptest {

using app::AppModel;
using app::CompareView;
using app::DiffModel;

namespace {

// A tool that logs each command to calls.log and then does what `body` says; a cache of its own.
struct ToolRig {
    explicit ToolRig(const QString& body) {
        tool = dir.filePath(QStringLiteral("tmutil"));
        QFile script(tool);
        script.open(QIODevice::WriteOnly);
        script.write((QStringLiteral("#!/bin/sh\nd=$(dirname \"$0\")\necho \"$1\" >> \"$d/calls.log\"\n") + body).toUtf8());
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        store = std::make_shared<BackupStore>(dir.filePath(QStringLiteral("cache.sqlite")).toStdString());
        engine = std::make_shared<DiffEngine>(TMUtilRunner(tool.toStdString()), store, DiffModel::batchSize);
    }
    std::unique_ptr<DiffModel> model(app::Sources sources) {
        return std::make_unique<DiffModel>(pool, std::move(sources), engine, store);
    }
    QStringList calls() const {
        QFile log(dir.filePath(QStringLiteral("calls.log")));
        if (!log.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void clearCalls() const { QFile::remove(dir.filePath(QStringLiteral("calls.log"))); }
    void setFlag(const QString& name, bool on) const {
        if (on) QFile(dir.filePath(name)).open(QIODevice::WriteOnly);
        else QFile::remove(dir.filePath(name));
    }

    QTemporaryDir dir;
    QString tool;
    QThreadPool pool;
    std::shared_ptr<BackupStore> store;
    std::shared_ptr<DiffEngine> engine;
};

// A simulated world reached through the logging tool, which with the flag "slow-compare" waits two
// seconds before comparing.
struct CompareWorld : ToolRig {
    explicit CompareWorld(const QStringList& options = {})
        : ToolRig(QString()), world(options) {
        QFile script(tool);
        script.open(QIODevice::Append);
        script.write(QStringLiteral("if [ \"$1\" = compare ] && [ -f \"$d/slow-compare\" ]; then sleep 2; fi\n"
                                    "exec '%1/usr/bin/tmutil' \"$@\"\n")
                         .arg(world.root())
                         .toUtf8());
        script.close();
        backups = engine->availableBackups();
    }
    std::unique_ptr<DiffModel> model() { return ToolRig::model(world.sources()); }

    // A finished comparison of the two newest backups with the screen's default options and
    // `count` changes: every fifth removed, every fifth modified in metadata only, every fifth
    // modified in size, the rest added.
    Comparison storeNewestPair(int count) const {
        std::vector<ChangeRecord> records;
        records.reserve(static_cast<std::size_t>(count));
        for (int n = 0; n < count; ++n) {
            const int kind = n % 5;
            records.push_back(ChangeRecord::make(
                std::nullopt, std::string(), "/Users/u/Projects/file" + std::to_string(100000 + n) + ".txt",
                kind == 0 ? ChangeKind::removed : kind <= 2 ? ChangeKind::modified : ChangeKind::added, false, 100 + n, 10,
                kind == 1   ? std::optional<std::vector<std::string>>({"mtime"})
                : kind == 2 ? std::optional<std::vector<std::string>>({"size", "mtime"})
                            : std::nullopt));
        }
        return storeNewestPair(std::move(records));
    }
    // The same with the given changes.
    Comparison storeNewestPair(std::vector<ChangeRecord> records) const {
        const auto& from = backups[backups.size() - 2];
        const auto& to = backups.back();
        const auto options = CompareOptions::fromFlags(3, false, false);
        const Comparison c = Comparison::make(from.path, to.path, from.date, to.date, 3, options.cacheKey(),
                                              std::chrono::system_clock::now());
        store->beginComparison(c);
        for (auto& r : records) r.comparisonID = c.id;
        store->appendChanges(records, c.id);
        store->finishComparison(c.id, std::nullopt);
        return c;
    }

    SimWorld world;
    std::vector<DiffEngine::AvailableBackup> backups;
};

// A tool whose listing is the file "list" (one root a line), or fails with the flag "fail".
struct ListingRig : ToolRig {
    ListingRig()
        : ToolRig(QStringLiteral("if [ \"$1\" = listbackups ]; then\n"
                                 "  [ -f \"$d/fail\" ] && { echo 'The destination is not reachable.' >&2; exit 1; }\n"
                                 "  cat \"$d/list\"\nfi\n")) {}
    // Roots of backups taken on consecutive days.
    static std::string root(int day) {
        const std::string stamp = QStringLiteral("2024-03-%1-100000").arg(day, 2, 10, QLatin1Char('0')).toStdString();
        return "/Volumes/.timemachine/0A1B2C3D-0000-4000-8000-000000000001/" + stamp + ".backup/" + stamp + ".backup";
    }
    void list(const std::vector<int>& days) const {
        QFile file(dir.filePath(QStringLiteral("list")));
        file.open(QIODevice::WriteOnly);
        for (int day : days) file.write((root(day) + "\n").c_str());
    }
};

// The screen inside a plain frame (the offscreen platform cannot follow a top-level's size
// constraints), shown, so that it prepares its model.
struct Shown {
    Shown(DiffModel& model, AppModel& app) : view(new CompareView(model, app, &frame)) {
        QSignalSpy loaded(&model, &DiffModel::backupsLoaded);
        view->resize(900, 700);
        frame.resize(900, 700);
        frame.show();
        QVERIFY(loaded.wait(20000));
    }
    QWidget frame;
    CompareView* view;
};

void loadBackups(DiffModel& model) {
    QSignalSpy loaded(&model, &DiffModel::backupsLoaded);
    model.loadBackups();
    QVERIFY(loaded.wait(20000));
}

void finishRun(DiffModel& model) {
    QSignalSpy finished(&model, &DiffModel::runFinished);
    QVERIFY(finished.wait(60000));
}

// The screen showing the newest pair of `w`, compared from the cache, filters asked at once.
struct Compared {
    explicit Compared(CompareWorld& w) : model(w.model()) {
        app.model.setFdaStatus(FDAStatus::granted);
        model->setFilterPause(std::chrono::milliseconds(1));
        shown = std::make_unique<Shown>(*model, app.model);
        view().findChild<QPushButton*>(QStringLiteral("compareButton"))->click();
        finishRun(*model);
    }
    CompareView& view() const { return *shown->view; }
    // Exports through the save dialog's answer `path` and `filter`; true once it ended.
    bool exportTo(const QString& path, int filter) {
        app.platform.saveAnswer = {path, filter};
        view().exportButton()->click();
        return waitFor([&] { return !view().exporter().isExporting(); }, 30000);
    }

    Rig<ScriptedMachine> app;
    std::unique_ptr<DiffModel> model;
    std::unique_ptr<Shown> shown;
};

QString tileValue(CompareView& view, const QString& label) {
    for (auto* tile : view.findChildren<app::StatTile*>()) {
        if (tile->label() == label) return tile->value();
    }
    return {};
}

}  // namespace

class CompareTest : public QObject {
    Q_OBJECT
private slots:
    void init() { failOnQtWarnings(); }

    void texts() {
        QCOMPARE(CompareView::footer(1000), std::optional<QString>());
        QCOMPARE(CompareView::footer(20000),
                 std::optional<QString>(QStringLiteral("Showing the first 1,000 of 20,000. Narrow the filter to see more.")));
        QCOMPARE(CompareView::shownText(0), QStringLiteral("0 shown"));
        QCOMPARE(CompareView::shownText(12345), QStringLiteral("12,345 shown"));
        QCOMPARE(CompareView::shownText(3742, 200000), QStringLiteral("3,742 of 200,000 shown"));
        QCOMPARE(app::ChangesListModel::searchingText(200000), QStringLiteral("Searching all 200,000 changes\u2026"));
        QCOMPARE(CompareView::metadataLine(0, 10), std::optional<QString>());
        QCOMPARE(CompareView::metadataLine(5000, 20000),
                 std::optional<QString>(
                     QStringLiteral("5000 of 20000 changes are metadata only (timestamps, extended attributes).")));
        QCOMPARE(CompareView::depthLine(0), std::optional<QString>());
        QCOMPARE(CompareView::depthLine(3),
                 std::optional<QString>(QStringLiteral("Limited to depth 3 \u2014 changes nested deeper are not listed.")));
        const Date date = *BackupPath::parseStamp("2024-03-05-101500");
        QCOMPARE((app::BackupChoice{"/x/2024-03-05-101500.backup", date}.label()), QString::fromStdString(Fmt::timestamp(date)));
        QCOMPARE((app::BackupChoice{"/x/Backups.backupdb/mac/latest/", std::nullopt}.label()), QStringLiteral("latest"));

        // Two backups in one minute read apart by their seconds; the others keep the short form.
        const Date sameMinute = date + std::chrono::seconds(40);
        const Date later = date + std::chrono::hours(2);
        const auto labels = app::BackupChoice::labels({{"/x/a", date},
                                                       {"/x/b", sameMinute},
                                                       {"/x/c", later},
                                                       {"/x/d/latest", std::nullopt},
                                                       {"/y/latest", std::nullopt}});
        const auto seconds = [](Date d) { return QString::fromStdString(Fmt::timestampWithSeconds(d)); };
        QCOMPARE(labels, (std::vector<QString>{seconds(date), seconds(sameMinute), QString::fromStdString(Fmt::timestamp(later)),
                                               QStringLiteral("latest"), QStringLiteral("latest")}));
        QVERIFY(labels[0] != labels[1]);
        QVERIFY(app::BackupChoice::labels({}).empty());

        ListingRig rig;
        auto model = rig.model(app::Sources::world(rig.dir.path().toStdString()));
        const struct {
            DiffEngine::Progress report;
            std::optional<QString> text;
        } reports[] = {
            {DiffEngine::Running{0}, QStringLiteral("Running tmutil compare\u2026")},
            {DiffEngine::Running{123456}, QStringLiteral("Running tmutil compare\u2026")},
            {DiffEngine::Decoding{}, QStringLiteral("Reading results\u2026")},
            {DiffEngine::Storing{1234, 20000}, QStringLiteral("Storing 1,234 of 20,000\u2026")},
            {DiffEngine::Finished{}, std::nullopt},
        };
        for (const auto& r : reports) {
            model->apply(r.report);
            QCOMPARE(model->progressText(), r.text);
        }
    }

    // b1, b2, b3 select b2 → b3; a reload that drops the chosen From falls back to the
    // second-to-last backup and keeps a To still listed; a failed listing keeps everything; one
    // backup is chosen on both sides and cannot be compared.
    void selectionAcrossReloads() {
        ListingRig rig;
        auto model = rig.model(app::Sources::world(rig.dir.path().toStdString()));
        rig.list({1, 2, 3});
        loadBackups(*model);
        QCOMPARE(model->backups().size(), std::size_t{3});
        QCOMPARE(model->fromPath(), std::optional(ListingRig::root(2)));
        QCOMPARE(model->toPath(), std::optional(ListingRig::root(3)));
        QVERIFY(model->canRun());

        model->setFromPath(ListingRig::root(1));
        rig.list({2, 3, 4, 5});
        loadBackups(*model);
        QCOMPARE(model->fromPath(), std::optional(ListingRig::root(4)));
        QCOMPARE(model->toPath(), std::optional(ListingRig::root(3)));
        QCOMPARE(model->unavailableReason(), std::optional<QString>());

        rig.setFlag(QStringLiteral("fail"), true);
        loadBackups(*model);
        QVERIFY(model->unavailableReason()->startsWith(QStringLiteral("Backups couldn't be listed: ")));
        QCOMPARE(model->backups().size(), std::size_t{4});
        QCOMPARE(model->fromPath(), std::optional(ListingRig::root(4)));
        QVERIFY(!model->isLoadingBackups());
        rig.setFlag(QStringLiteral("fail"), false);

        rig.list({7});
        loadBackups(*model);
        QCOMPARE(model->fromPath(), std::optional(ListingRig::root(7)));
        QCOMPARE(model->toPath(), std::optional(ListingRig::root(7)));
        QVERIFY(!model->canRun());

        rig.list({});
        loadBackups(*model);
        QCOMPARE(model->unavailableReason(), std::optional<QString>(QString::fromStdString(BackupListing::message(nullptr))));
    }

    // With the helper's export the choices come from the manifest, with the very roots the tool
    // lists, and the tool is not asked.
    void choicesFromTheManifest() {
        CompareWorld w({QStringLiteral("--helper"), QStringLiteral("installed")});
        auto model = w.model();
        w.clearCalls();
        loadBackups(*model);
        QCOMPARE(w.calls(), QStringList());
        QCOMPARE(model->backups().size(), w.backups.size());
        for (std::size_t i = 0; i < w.backups.size(); ++i) {
            QCOMPARE(model->backups()[i].path, w.backups[i].path);
            QVERIFY(model->backups()[i].date.has_value());
        }
    }

    // A cache that cannot be opened is said, and nothing else happens.
    void cacheThatCannotBeOpened() {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("file")));
        blocker.open(QIODevice::WriteOnly);
        auto sources = app::Sources::world(dir.path().toStdString());
        sources.comparisonCache = dir.filePath(QStringLiteral("file/cache.sqlite")).toStdString();
        QThreadPool pool;
        DiffModel model(pool, sources);
        QSignalSpy loaded(&model, &DiffModel::backupsLoaded);
        model.prepare();
        QVERIFY(loaded.wait(10000));
        QVERIFY(model.error()->startsWith(QStringLiteral("Could not open the diff cache: ")));
        QVERIFY(!model.engine());
        QVERIFY(model.backups().empty());
        model.run(true);
        QVERIFY(!model.progressText());
    }

    // A pair compared before shows at once without running the tool: tiles with the full counts of
    // 25,000 changes, 20,000 of them loaded, 1,000 rows. Every count names the whole comparison, and
    // filters reach the changes that were not loaded; Re-run runs the tool.
    void cachedPairAndFilters() {
        CompareWorld w;
        w.storeNewestPair(25000);
        Rig<ScriptedMachine> app;
        app.model.setFdaStatus(FDAStatus::granted);
        auto model = w.model();
        model->setFilterPause(std::chrono::milliseconds(1));
        Shown shown_(*model, app.model);
        CompareView& view = *shown_.view;
        QAbstractItemModelTester tester(&view.rows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        w.clearCalls();
        auto* compare = view.findChild<QPushButton*>(QStringLiteral("compareButton"));
        QVERIFY(compare->isEnabled());
        compare->click();
        finishRun(view.model());
        QCOMPARE(w.calls(), QStringList());
        QCOMPARE(tileValue(view, QStringLiteral("Added")), QStringLiteral("10,000"));
        QCOMPARE(tileValue(view, QStringLiteral("Modified")), QStringLiteral("10,000"));
        QCOMPARE(tileValue(view, QStringLiteral("Removed")), QStringLiteral("5,000"));
        QCOMPARE(view.model().changes().size(), std::size_t{20000});
        QCOMPARE(view.rows().rowCount(), 1000);
        auto* footer = view.findChild<QLabel*>(QStringLiteral("footer"));
        auto* shown = view.findChild<QLabel*>(QStringLiteral("shown"));
        QVERIFY(footer->isVisible());
        QCOMPARE(footer->text(), QStringLiteral("Showing the first 1,000 of 25,000. Narrow the filter to see more."));
        QCOMPARE(shown->text(), QStringLiteral("25,000 of 25,000 shown"));
        QCOMPARE(view.findChild<QLabel*>(QStringLiteral("metadata"))->text(),
                 QStringLiteral("5000 of 25000 changes are metadata only (timestamps, extended attributes)."));
        QCOMPARE(view.findChild<QLabel*>(QStringLiteral("depthNote"))->text(),
                 QStringLiteral("Limited to depth 3 \u2014 changes nested deeper are not listed."));

        // The summary opens the storage map of the comparison on display.
        QSignalSpy map(&view, &CompareView::storageMapRequested);
        view.findChild<QPushButton*>(QStringLiteral("storageMap"))->click();
        QCOMPARE(map.size(), 1);
        QCOMPARE(map.front().front().toString(), QString::fromStdString(view.model().comparison()->id));

        // A filter asks the cache for the whole comparison: paths past the 20,000 loaded are found.
        auto* search = view.findChild<QLineEdit*>(QStringLiteral("filter"));
        auto* contentOnly = view.findChild<QCheckBox*>(QStringLiteral("contentOnly"));
        search->setText(QStringLiteral("FILE1234"));
        QCOMPARE(shown->text(), QStringLiteral("Searching all 25,000 changes\u2026"));
        QTRY_COMPARE(shown->text(), QStringLiteral("100 of 25,000 shown"));
        QVERIFY(!footer->isVisible());
        QCOMPARE(view.rows().rowCount(), 100);
        QCOMPARE(view.rows().data(view.rows().index(0), Qt::DisplayRole), QVariant(QStringLiteral("file123400.txt")));
        contentOnly->setChecked(true);
        QTRY_COMPARE(shown->text(), QStringLiteral("80 of 25,000 shown"));
        for (int row = 0; row < view.rows().rowCount(); ++row) QVERIFY(view.rows().record(row).isContentChange());
        // Typing on: only the newest filter's answer shows.
        search->setText(QStringLiteral("file1001"));
        search->setText(QStringLiteral("file12499"));
        QTRY_COMPARE(shown->text(), QStringLiteral("8 of 25,000 shown"));
        QCOMPARE(view.rows().data(view.rows().index(0), Qt::DisplayRole), QVariant(QStringLiteral("file124990.txt")));
        search->clear();
        contentOnly->setChecked(false);
        QCOMPARE(shown->text(), QStringLiteral("25,000 of 25,000 shown"));

        // Deselecting every kind empties the list.
        for (const char* kind : {"kind-added", "kind-removed", "kind-modified"}) {
            view.findChild<QPushButton*>(QString::fromLatin1(kind))->click();
        }
        QVERIFY(view.model().kindFilter().empty());
        QCOMPARE(view.rows().rowCount(), 0);
        QCOMPARE(shown->text(), QStringLiteral("0 of 25,000 shown"));
        auto* empty = view.findChild<QLabel*>(QStringLiteral("emptyList"));
        QVERIFY(empty->isVisible());
        QCOMPARE(empty->text(), QStringLiteral("No changes match the current filters."));
        view.findChild<QPushButton*>(QStringLiteral("kind-removed"))->click();
        QTRY_COMPARE(shown->text(), QStringLiteral("5,000 of 25,000 shown"));
        QVERIFY(footer->isVisible());

        // Re-run always runs the tool.
        auto* rerun = view.findChild<QPushButton*>(QStringLiteral("rerun"));
        QVERIFY(rerun->isVisible());
        rerun->click();
        finishRun(view.model());
        QVERIFY(w.calls().contains(QStringLiteral("compare")));
        QCOMPARE(view.model().error(), std::optional<QString>());
    }

    // "No limit" disables the stepper, leaves the depth out of the options and the summary.
    void noLimit() {
        CompareWorld w;
        Rig<ScriptedMachine> app;
        app.model.setFdaStatus(FDAStatus::granted);
        auto model = w.model();
        Shown shown(*model, app.model);
        CompareView& view = *shown.view;
        auto* depth = view.findChild<QSpinBox*>(QStringLiteral("depth"));
        QVERIFY(depth->isEnabled());
        QCOMPARE(depth->text(), QStringLiteral("Depth: 3"));
        QCOMPARE(model->options().depth, std::optional<int>(3));
        view.findChild<QCheckBox*>(QStringLiteral("noLimit"))->setChecked(true);
        QVERIFY(!depth->isEnabled());
        QCOMPARE(model->options().depth, std::optional<int>());
        model->run(true);
        finishRun(*model);
        QCOMPARE(model->error(), std::optional<QString>());
        QCOMPARE(model->comparison()->depth, std::int64_t{0});
        QVERIFY(view.findChild<QWidget*>(QStringLiteral("summary"))->isVisible());
        QVERIFY(!view.findChild<QLabel*>(QStringLiteral("depthNote"))->isVisible());
    }

    // "This Mac now" is the To picker's last choice; choosing it puts the newest backup on the From
    // side, and the run lists a file written after that backup. The result is served from the
    // cache until a newer backup exists, then the tool runs again.
    void thisMacNow() {
        CompareWorld w;
        Rig<ScriptedMachine> app;
        app.model.setFdaStatus(FDAStatus::granted);
        auto model = w.model();
        Shown shown(*model, app.model);
        auto* to = shown.view->findChild<QComboBox*>(QStringLiteral("to"));
        QCOMPARE(to->count(), static_cast<int>(w.backups.size()) + 1);
        QCOMPARE(to->itemText(to->count() - 1), QStringLiteral("This Mac now"));

        QVERIFY(QDir().mkpath(w.world.root() + QStringLiteral("/Users/alex/Documents")));
        QFile written(w.world.root() + QStringLiteral("/Users/alex/Documents/after the backup, \"v2\".txt"));
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.write("new since the last backup");
        written.close();

        to->setCurrentIndex(to->count() - 1);
        emit to->activated(to->count() - 1);
        QVERIFY(DiffModel::isThisMacNow(model->toPath()));
        QCOMPARE(model->fromPath(), std::optional(w.backups.back().path));
        QVERIFY(model->canRun());
        model->setUnlimitedDepth(true);
        w.clearCalls();
        model->run(true);
        finishRun(*model);
        QCOMPARE(model->error(), std::optional<QString>());
        QCOMPARE(w.calls(), QStringList{QStringLiteral("compare")});
        QCOMPARE(model->comparison()->toPath, std::string(DiffEngine::liveSource));
        const auto& changes = model->changes();
        const auto found = std::find_if(changes.begin(), changes.end(), [](const ChangeRecord& c) {
            return c.path == "/Users/alex/Documents/after the backup, \"v2\".txt";
        });
        QVERIFY(found != changes.end());
        QCOMPARE(found->kind, ChangeKind::added);

        w.clearCalls();
        model->run(true);
        finishRun(*model);
        QCOMPARE(w.calls(), QStringList());

        QTest::qWait(1100);  // backups are named to the second: the next one must name a later one
        w.world.sim(QStringLiteral("backup"));
        loadBackups(*model);
        QVERIFY(DiffModel::isThisMacNow(model->toPath()));
        w.clearCalls();
        model->run(true);
        finishRun(*model);
        QCOMPARE(w.calls(), QStringList{QStringLiteral("compare")});
    }

    // Cancel clears the progress line at once and the run ends with "Comparison cancelled.";
    // a run started right after a cancel keeps its own progress line and result.
    void cancelThenStartAgain() {
        CompareWorld w;
        w.setFlag(QStringLiteral("slow-compare"), true);
        auto model = w.model();
        loadBackups(*model);
        model->run(false);
        QCOMPARE(model->progressText(), std::optional<QString>(QStringLiteral("Comparing\u2026")));
        QTest::qWait(300);
        model->cancel();
        QVERIFY(!model->progressText());
        QTRY_COMPARE_WITH_TIMEOUT(model->error(), std::optional<QString>(QStringLiteral("Comparison cancelled.")), 10000);

        model->run(false);
        QTest::qWait(300);
        model->cancel();
        model->run(false);
        QVERIFY(model->progressText().has_value());
        QCOMPARE(model->error(), std::optional<QString>());
        // The cancelled run ends well before the new one: it must leave the new one's state alone.
        QTest::qWait(1000);
        QVERIFY(model->progressText().has_value());
        QCOMPARE(model->error(), std::optional<QString>());
        finishRun(*model);
        QCOMPARE(model->error(), std::optional<QString>());
        QVERIFY(model->comparison().has_value());
        QVERIFY(!model->comparison()->isPartial);
        QVERIFY(!model->progressText());
    }

    // A run superseded before its work began still reports once that work starts: the newer
    // run's progress line stays as it is.
    void supersededRunReportsNothing() {
        CompareWorld w;
        // One thread: work runs in the order it was started.
        w.pool.setMaxThreadCount(1);
        auto model = w.model();
        loadBackups(*model);
        QSemaphore first, second;
        struct Release {
            QSemaphore& a;
            QSemaphore& b;
            ~Release() {
                a.release();
                b.release();
            }
        } release{first, second};
        w.pool.start([&first] { first.acquire(); });
        model->run(false);
        w.pool.start([&second] { second.acquire(); });
        model->run(false);
        const std::optional<QString> comparing(QStringLiteral("Comparing\u2026"));
        QCOMPARE(model->progressText(), comparing);
        // The first run's work starts only now, reports that it runs the tool, and stops; the
        // second waits behind the other holder until its report had time to arrive.
        first.release();
        QTest::qWait(1000);
        QCOMPARE(model->progressText(), comparing);
        QVERIFY(model->isRunning());
        second.release();
        finishRun(*model);
        QCOMPARE(model->error(), std::optional<QString>());
        QVERIFY(model->comparison().has_value());
        QVERIFY(!model->progressText());
    }

    // Export writes the list as shown: the filters on screen decide which changes, and paths with
    // commas, quotes, line breaks, padding and non-ASCII letters read back equal from the file.
    void exportWritesTheListAsShown_data() {
        QTest::addColumn<int>("filter");  // chosen in the save dialog: 0 CSV, 1 JSON
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("contentOnly");
        QTest::addColumn<bool>("withoutRemoved");
        QTest::addColumn<int>("expected");
        QTest::newRow("CSV, unfiltered") << 0 << QStringLiteral("all.csv") << QString() << false << false << 8;
        QTest::newRow("JSON, unfiltered") << 1 << QStringLiteral("all.json") << QString() << false << false << 8;
        QTest::newRow("JSON by its name") << 0 << QStringLiteral("named.json") << QString() << false << false << 8;
        QTest::newRow("CSV, searched") << 0 << QStringLiteral("smith.csv") << QStringLiteral("smith") << false << false << 2;
        QTest::newRow("CSV, content only, without removed")
            << 0 << QStringLiteral("content.csv") << QString() << true << true << 4;
        QTest::newRow("JSON, searched, without removed")
            << 1 << QStringLiteral("draft.json") << QStringLiteral("draft") << false << true << 2;
    }
    void exportWritesTheListAsShown() {
        QFETCH(int, filter);
        QFETCH(QString, fileName);
        QFETCH(QString, search);
        QFETCH(bool, contentOnly);
        QFETCH(bool, withoutRemoved);
        QFETCH(int, expected);
        CompareWorld w;
        auto change = [](std::string path, ChangeKind kind, std::optional<std::vector<std::string>> differences) {
            return ChangeRecord::make(std::nullopt, std::string(), std::move(path), kind, false, 10, 5, differences);
        };
        const std::vector<std::string> size{"size"}, mtime{"mtime"};
        w.storeNewestPair({
            change("/Users/u/Smith, John/notes.txt", ChangeKind::added, std::nullopt),
            change("/Users/u/the \"final\" draft.doc", ChangeKind::modified, size),
            change("/Users/u/two\nlines.txt", ChangeKind::removed, std::nullopt),
            change("/Users/u/Icon\r", ChangeKind::modified, mtime),
            change("/Users/u/a\r\nb, \"c\".txt", ChangeKind::added, std::nullopt),
            change(" /Users/u/padded.txt ", ChangeKind::removed, std::nullopt),
            change("/Users/u/\u00c9mile/\u65e5\u672c \u2014 draft.txt", ChangeKind::modified, size),
            change("/Users/u/smith.txt", ChangeKind::modified, mtime),
        });
        Compared compared(w);
        CompareView& view = compared.view();
        view.filterField()->setText(search);
        view.findChild<QCheckBox*>(QStringLiteral("contentOnly"))->setChecked(contentOnly);
        if (withoutRemoved) view.findChild<QPushButton*>(QStringLiteral("kind-removed"))->click();
        QCOMPARE(view.rows().rowCount(), expected);

        QTemporaryDir out;
        const QString path = out.filePath(fileName);
        QVERIFY(view.exportButton()->isEnabled());
        QVERIFY(compared.exportTo(path, filter));
        QCOMPARE(view.exporter().written(), std::optional<QString>(path));
        QCOMPARE(readExported(path, filter == 1 || fileName.endsWith(QStringLiteral(".json"))), shownChanges(view.rows()));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{fileName});
    }

    // A comparison larger than the loaded 20,000: the export holds every change the filters let
    // through, the ones never loaded too, as the count says.
    void exportReachesPastTheLoadedChanges() {
        CompareWorld w;
        w.storeNewestPair(25000);
        Compared compared(w);
        CompareView& view = compared.view();
        QTemporaryDir out;
        const struct {
            QString search;
            std::size_t expected;
            const char* first;
            const char* last;
        } cases[] = {
            {QString(), 25000, "/Users/u/Projects/file100000.txt", "/Users/u/Projects/file124999.txt"},
            {QStringLiteral("file1234"), 100, "/Users/u/Projects/file123400.txt", "/Users/u/Projects/file123499.txt"},
        };
        for (const auto& c : cases) {
            view.filterField()->setText(c.search);
            QTRY_VERIFY(view.exportButton()->isEnabled());
            const QString path = out.filePath(QStringLiteral("changes %1.csv").arg(c.expected));
            QVERIFY(compared.exportTo(path, 0));
            const auto written = readExported(path, false);
            QCOMPARE(written.size(), c.expected);
            QCOMPARE(written.front().first, std::string(c.first));
            QCOMPARE(written.back().first, std::string(c.last));
        }
    }

    // Nothing to export, nothing offered; the dialog offers both formats and a name for the
    // pair; a cancelled dialog writes nothing; a failure is an alert with its reason and leaves
    // no file behind.
    void exportStates() {
        CompareWorld w;
        w.storeNewestPair(40);
        Rig<ScriptedMachine> app;
        app.model.setFdaStatus(FDAStatus::granted);
        auto model = w.model();
        Shown shown_(*model, app.model);
        CompareView& view = *shown_.view;
        RecordingAlerts alerts;
        view.exporter().setAlerts(alerts);
        QVERIFY(!view.exportButton()->isEnabled());
        view.findChild<QPushButton*>(QStringLiteral("compareButton"))->click();
        finishRun(view.model());
        QVERIFY(view.exportButton()->isEnabled());
        view.model().setKindFilter({});
        QVERIFY(!view.exportButton()->isEnabled());
        view.model().setKindFilter({ChangeKind::added});
        QVERIFY(view.exportButton()->isEnabled());

        view.exportButton()->click();  // cancelled: no answer
        QCOMPARE(app.platform.saveRequests.size(), 1);
        const auto& asked = app.platform.saveRequests.front();
        QCOMPARE(asked.filters, (QStringList{QStringLiteral("CSV (*.csv)"), QStringLiteral("JSON (*.json)")}));
        QVERIFY2(QFileInfo(asked.proposedPath).fileName().startsWith(QStringLiteral("Changes ")),
                 qPrintable(asked.proposedPath));
        QVERIFY(asked.proposedPath.endsWith(QStringLiteral(".csv")));
        QVERIFY(!view.exporter().isExporting());
        QVERIFY(view.exportButton()->isEnabled());

        QTemporaryDir out;
        app.platform.saveAnswer = {out.filePath(QStringLiteral("missing/changes.csv")), 0};
        view.exportButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!view.exporter().isExporting(), 20000);
        QTRY_VERIFY(alerts.current().has_value());
        QCOMPARE(alerts.current()->message, QStringLiteral("Couldn\u2019t export the changes to \u201cchanges.csv\u201d"));
        QCOMPARE(alerts.current()->informativeText, QStringLiteral("No such file or directory."));
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(view.exporter().written(), std::optional<QString>());
        QVERIFY(view.exportButton()->isEnabled());
    }
};

KESTRIX_APP_TEST(CompareTest);

}  // namespace kestrix::apptest

#include "CompareTest.moc"
