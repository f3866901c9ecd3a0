/*
 * Exercises the diagnostics model and its card against a simulated world: the concurrency plan for
 * a backup count, the benchmark with its progress, results and written report, the diagnostics
 * capture with its dump and reveal, the cancelling of both jobs, and the text of benchmark rows.
 * Each test that writes files first builds a TemporaryHome, so the Desktop diagnostics folder
 * lands in a temporary directory, then a Rig over SimWorld whose extra arguments set the backup
 * count or the Full Disk Access answer. Jobs run asynchronously: a test starts one, then polls
 * with waitUntil until its progress clears or it stops being busy.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

#include "Kestrix/Model/AppModel.h"
#include "Kestrix/Model/DiagnosticsModel.h"
#include "Kestrix/Overview/DiagnosticsCard.h"
#include "KestrixKit/FileTools/CompareBenchmark.h"
#include "tests/app/AppTestRegistry.h"
#include "tests/app/TestWorlds.h"

// Registers the optional plan with Qt's meta-type system, so QTest::addColumn and QFETCH can carry
// it as a data column.
Q_DECLARE_METATYPE(std::optional<kestrix::app::DiagnosticsModel::ConcurrencyPlan>)

namespace kestrix::apptest {

using app::AppModel;
using app::DiagnosticsCard;
using app::DiagnosticsModel;
namespace BenchmarkRows = app::BenchmarkRows;

namespace {

// Polls with a limit of 60000, three times the 20000 the exclusion tests pass, so a whole
// benchmark or capture can finish; a false result makes the enclosing QVERIFY fail.
bool waitUntil(const std::function<bool()>& condition) { return waitFor(condition, 60000); }

// The user's folders point into a temporary home for the test's lifetime.
class TemporaryHome {
public:
    // dir_ is declared before the saved values, so it exists before HOME is pointed at it.
    // Unsetting XDG_DESKTOP_DIR makes the Desktop resolve under the new HOME, which is the folder
    // diagnostics() names.
    TemporaryHome() : saved_(qgetenv("HOME")), savedDesktop_(qgetenv("XDG_DESKTOP_DIR")) {
        qputenv("HOME", dir_.path().toUtf8());
        qunsetenv("XDG_DESKTOP_DIR");
    }
    // XDG_DESKTOP_DIR is put back only when it had a non-empty value, so a variable that was unset
    // stays unset; dir_ is destroyed after this body and removes the temporary home.
    ~TemporaryHome() {
        qputenv("HOME", saved_);
        if (!savedDesktop_.isEmpty()) qputenv("XDG_DESKTOP_DIR", savedDesktop_);
    }
    // The folder the capture and the benchmark report are expected in.
    QString diagnostics() const { return dir_.path() + QStringLiteral("/Desktop/Kestrix Diagnostics"); }

private:
    QTemporaryDir dir_;
    QByteArray saved_, savedDesktop_;
};

// Extra Rig arguments for the backup count, e.g. backupsOption(14) gives {"--backups", "14"}.
QStringList backupsOption(int count) { return {QStringLiteral("--backups"), QString::number(count)}; }

// Fields go in aggregate order: label, an empty second field, seconds, changes, pairs, error. With
// the defaults the row has 10 changes and no error, so it counts as a successful measurement.
BenchmarkResult result(std::string label, double seconds, int pairs, std::optional<std::int64_t> changes = 10,
                       std::optional<std::string> error = std::nullopt) {
    return BenchmarkResult{std::move(label), {}, seconds, changes, pairs, std::move(error)};
}

}  // namespace

class DiagnosticsTest : public QObject {
    Q_OBJECT
private slots:
    void init() { failOnQtWarnings(); }

    // Below 14 backups there is no plan; from 14 up both values of the plan grow with the count,
    // as the rows list.
    void concurrencyRunsOnlyWithEnoughBackups_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<std::optional<DiagnosticsModel::ConcurrencyPlan>>("plan");
        QTest::newRow("13") << 13 << std::optional<DiagnosticsModel::ConcurrencyPlan>();
        QTest::newRow("14") << 14 << std::optional(DiagnosticsModel::ConcurrencyPlan{5, 2});
        QTest::newRow("17") << 17 << std::optional(DiagnosticsModel::ConcurrencyPlan{8, 3});
        QTest::newRow("30") << 30 << std::optional(DiagnosticsModel::ConcurrencyPlan{21, 4});
    }
    // concurrencyPlan depends on the count alone, so no rig is needed.
    void concurrencyRunsOnlyWithEnoughBackups() {
        QFETCH(int, count);
        QFETCH(std::optional<DiagnosticsModel::ConcurrencyPlan>, plan);
        QCOMPARE(DiagnosticsModel::concurrencyPlan(static_cast<std::size_t>(count)), plan);
    }

    void benchmarkOverFourteenBackupsStoresAndWritesItsReport() {
        TemporaryHome home;
        Rig<SimWorld> rig(AppModel::Intervals{}, backupsOption(14));
        auto& model = rig.diagnostics;
        QSignalSpy progress(&model, &DiagnosticsModel::benchmarkProgressChanged);
        model.runBenchmark(4);
        // Checked straight after the call, before any event is processed, so the first progress
        // text must be set synchronously.
        QCOMPARE(model.benchmarkProgress(), std::optional<QString>(QStringLiteral("Listing backups\u2026")));
        QVERIFY(waitUntil([&] { return !model.benchmarkProgress(); }));
        // On failure the message shows the machine's error text.
        QVERIFY2(!model.machine().lastError(), qPrintable(model.machine().lastError().value_or(QString())));
        QStringList labels;
        // The labels give three compare modes followed by the two concurrency rows, in this fixed
        // order.
        for (const auto& r : model.benchmarkResults()) labels << QString::fromStdString(r.label);
        QCOMPARE(labels, (QStringList{QStringLiteral("size + mtime (-st)"), QStringLiteral("tmutil default (-@gmstu)"),
                                      QStringLiteral("size only (-s)"), QStringLiteral("concurrency 4"),
                                      QStringLiteral("concurrency 1")}));
        for (const auto& r : model.benchmarkResults()) QVERIFY2(!r.error, r.error.value_or("").c_str());
        // Index 3 is "concurrency 4"; 2 pairs matches the second value of the plan expected for 14
        // backups.
        QCOMPARE(model.benchmarkResults()[3].pairsUsed, 2);
        // Progress showed the conditions between the first line and the end.
        QVERIFY(progress.count() >= 3);
        // The report file must equal, byte for byte, what CompareBenchmark::report renders from
        // the stored results.
        QFile report(home.diagnostics() + QStringLiteral("/benchmark.txt"));
        QVERIFY(report.open(QIODevice::ReadOnly));
        QCOMPARE(report.readAll().toStdString(), CompareBenchmark::report(model.benchmarkResults()));
    }

    // One backup is too few: the job ends with the error on the machine, benchmarkResultsChanged
    // never fires, and no report is written.
    void benchmarkWithOneBackupReportsAndKeepsResults() {
        TemporaryHome home;
        Rig<SimWorld> rig(AppModel::Intervals{}, backupsOption(1));
        auto& model = rig.diagnostics;
        QSignalSpy results(&model, &DiagnosticsModel::benchmarkResultsChanged);
        model.runBenchmark(4);
        QVERIFY(waitUntil([&] { return !model.benchmarkProgress(); }));
        QCOMPARE(model.machine().lastError(), std::optional<QString>(QStringLiteral("Need at least two backups to benchmark.")));
        QCOMPARE(results.count(), 0);
        QVERIFY(!QFile::exists(home.diagnostics() + QStringLiteral("/benchmark.txt")));
    }

    // Cancelling right after starting must clear progress synchronously and leave no results,
    // error or report.
    void cancelledBenchmarkWritesNothing() {
        TemporaryHome home;
        Rig<SimWorld> rig(AppModel::Intervals{}, backupsOption(14));
        auto& model = rig.diagnostics;
        QSignalSpy results(&model, &DiagnosticsModel::benchmarkResultsChanged);
        model.runBenchmark(4);
        model.cancelBenchmark();
        QVERIFY(!model.benchmarkProgress());
        QVERIFY(waitUntil([&] { return !model.benchmarkJobBusy(); }));
        // The extra 200 ms gives any late signal from the stopped job time to reach the spy before
        // the counts are checked.
        QTest::qWait(200);
        QCOMPARE(results.count(), 0);
        QVERIFY(!model.benchmarkProgress());
        QVERIFY(!model.machine().lastError());
        QVERIFY(!QFile::exists(home.diagnostics() + QStringLiteral("/benchmark.txt")));
    }

    // The second capture supersedes the first, which must neither emit a dump nor reveal anything.
    void captureTwiceKeepsOnlyTheSecond() {
        TemporaryHome home;
        Rig<SimWorld> rig;
        auto& model = rig.diagnostics;
        QSignalSpy dumps(&model, &DiagnosticsModel::lastDumpChanged);
        model.captureDiagnostics();
        model.captureDiagnostics();
        // The progress seen after both calls is the second capture's first step.
        QCOMPARE(model.diagnosticsProgress(), std::optional<QString>(QStringLiteral("Starting\u2026")));
        QVERIFY(waitUntil([&] { return !model.diagnosticsProgress(); }));
        QTest::qWait(200);
        QCOMPARE(dumps.count(), 1);
        QVERIFY(model.lastDump().has_value());
        QCOMPARE(QString::fromStdString(model.lastDump()->directory), home.diagnostics());
        QVERIFY(!model.lastDump()->steps.empty());
        // revealed records every folder the model asked the platform to show; exactly one entry
        // means only the surviving capture revealed its folder.
        QCOMPARE(rig.platform.revealed, QStringList{home.diagnostics()});
        QVERIFY(!model.machine().lastError());
    }

    // A link or a FIFO planted in the capture's folder neither receives the capture nor holds it up.
    void captureReplacesWhatLiesInItsFolder() {
        TemporaryHome home;
        const std::filesystem::path folder = home.diagnostics().toStdString();
        std::filesystem::create_directories(folder);
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.path() + QStringLiteral("/victim");
        {
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("someone else's");
        }
        // status.txt is planted as a symbolic link to a file outside the folder; the capture must
        // not write through it.
        std::filesystem::create_symlink(victim.toStdString(), folder / "status.txt");
        const std::filesystem::path fifo = folder / "listbackups.txt";
        // listbackups.txt is planted as a FIFO, created with mode 0600.
        QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
        // Open for reading, so that a capture which opened the FIFO would write into it, not hang.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // A negative descriptor means the FIFO could not be opened, and the rest of the test would
        // prove nothing.
        QVERIFY(reader >= 0);
        Rig<SimWorld> rig;
        rig.diagnostics.captureDiagnostics();
        QVERIFY(waitUntil([&] { return !rig.diagnostics.diagnosticsProgress(); }));
        char byte = 0;
        // The read does not block: it returns 0 or -1 when nothing was written, and a positive
        // count only if the capture wrote into the FIFO.
        const auto received = ::read(reader, &byte, 1);
        ::close(reader);
        QVERIFY(rig.diagnostics.lastDump().has_value());
        QFile original(victim);
        QVERIFY(original.open(QIODevice::ReadOnly));
        // The outside file still holds its original bytes, so the link was never followed for
        // writing.
        QCOMPARE(original.readAll(), QByteArray("someone else's"));
        // symlink_status does not follow links, so a regular file here means the link itself was
        // replaced by the capture's own file.
        QVERIFY(std::filesystem::is_regular_file(std::filesystem::symlink_status(folder / "status.txt")));
        QVERIFY(std::filesystem::is_regular_file(std::filesystem::symlink_status(fifo)));
        QVERIFY2(received <= 0, "the capture wrote into the FIFO");
    }

    // A cancelled capture must store no dump, reveal no folder, record no error and leave progress
    // cleared.
    void cancelledCaptureStoresNothingAndOpensNothing() {
        TemporaryHome home;
        Rig<SimWorld> rig;
        auto& model = rig.diagnostics;
        model.captureDiagnostics();
        model.cancelDiagnostics();
        QVERIFY(!model.diagnosticsProgress());
        QVERIFY(waitUntil([&] { return !model.diagnosticsJobBusy(); }));
        QTest::qWait(200);
        QVERIFY(!model.lastDump());
        QVERIFY(rig.platform.revealed.isEmpty());
        QVERIFY(!model.machine().lastError());
        QVERIFY(!model.diagnosticsProgress());
    }

    // Each row is priced against a fastest rate of 1 s per pair: 3.0 s over 3 pairs gives 1.00×,
    // 3.15 s gives 1.05× and still counts as near, 3.3 s gives 1.10× and does not.
    void ratiosAgainstTheFastest_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("ratio");
        QTest::addColumn<bool>("near");
        QTest::newRow("fastest") << 3.0 << QStringLiteral("1.00\u00d7") << true;
        QTest::newRow("within 5 %") << 3.15 << QStringLiteral("1.05\u00d7") << true;
        QTest::newRow("slower") << 3.3 << QStringLiteral("1.10\u00d7") << false;
    }
    void ratiosAgainstTheFastest() {
        QFETCH(double, seconds);
        QFETCH(QString, ratio);
        QFETCH(bool, near);
        // The failed and the unmeasured row count for nothing: the fastest is 1 s per pair.
        const std::vector<BenchmarkResult> results{result("a", 3.0, 3), result("b", 0.5, 3, 5, "1 of 3 failed."),
                                                   result("c", 0, 0, std::nullopt, "Need at least 6 backup pairs; found 2.")};
        // Row "b" would be faster at 0.5 s over 3 pairs, but its error drops it; "c" has no pairs.
        // Only "a" remains: 3.0 / 3 = 1.0.
        const auto fastest = BenchmarkRows::fastest(results);
        QCOMPARE(fastest, std::optional<double>(1.0));
        const auto row = result("x", seconds, 3, 42);
        // timeText is seconds per pair with two decimals, e.g. 3.15 / 3 gives "1.05s/pair".
        QCOMPARE(BenchmarkRows::timeText(row), QString::asprintf("%.2fs/pair", seconds / 3));
        QCOMPARE(BenchmarkRows::ratioText(row, fastest), std::optional<QString>(ratio));
        QCOMPARE(BenchmarkRows::isNearFastest(row, *fastest), near);
        // detailText lists the changes and the pairs; for "c", which has no change count and an
        // error, it gives nothing.
        QCOMPARE(BenchmarkRows::detailText(row), std::optional<QString>(QStringLiteral("\u00b7 42 changes \u00b7 3 pairs")));
        QCOMPARE(BenchmarkRows::detailText(results[2]), std::optional<QString>());
    }

    // With Full Disk Access reported as missing, the refreshed status is indeterminate. The card
    // then shows the permission warning and hides the benchmark section; the reveal button appears
    // only once a dump exists, and the capture button gives way to a cancel button while the
    // capture runs.
    void cardFollowsPermissionAndDump() {
        TemporaryHome home;
        Rig<SimWorld> rig(AppModel::Intervals{}, QStringList{QStringLiteral("--fda"), QStringLiteral("missing")});
        auto& model = rig.diagnostics;
        DiagnosticsCard card(model);
        bool refreshed = false;
        model.machine().refresh([&] { refreshed = true; });
        QVERIFY(waitUntil([&] { return refreshed; }));
        QCOMPARE(model.machine().fdaStatus(), FDAStatus::indeterminate);
        // Only non-empty labels visible within the card are collected, so text in hidden sections
        // does not count.
        auto texts = [&] {
            QStringList out;
            for (auto* label : card.findChildren<QLabel*>()) {
                if (label->isVisibleTo(&card) && !label->text().isEmpty()) out << label->text();
            }
            return out;
        };
        QVERIFY(texts().contains(QStringLiteral("Without Full Disk Access most probes will record a permission error.")));
        QVERIFY(!card.findChild<QWidget*>(QStringLiteral("benchmarkSection"))->isVisibleTo(&card));
        QVERIFY(!card.findChild<QPushButton*>(QStringLiteral("revealDump")));
        card.findChild<QPushButton*>(QStringLiteral("captureDiagnostics"))->click();
        QVERIFY(card.findChild<QPushButton*>(QStringLiteral("cancelDiagnostics")));
        QVERIFY(waitUntil([&] { return model.lastDump().has_value() && !model.diagnosticsProgress(); }));
        // The short wait lets the card rebuild after the dump arrives, before the reveal button is
        // looked up.
        QTest::qWait(50);
        auto* reveal = card.findChild<QPushButton*>(QStringLiteral("revealDump"));
        QVERIFY(reveal);
        // The capture reveals its folder by itself, so the record is cleared to count only the
        // click's reveal.
        rig.platform.revealed.clear();
        reveal->click();
        QCOMPARE(rig.platform.revealed, QStringList{home.diagnostics()});
        QVERIFY(texts().contains(QString::fromStdString(model.lastDump()->summary())));
    }
};

KESTRIX_APP_TEST(DiagnosticsTest);

}  // namespace kestrix::apptest

#include "DiagnosticsTest.moc"
