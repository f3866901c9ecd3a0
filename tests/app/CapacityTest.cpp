// The capacity card's trend: samples recorded in the cache at most once an hour, and the forecast
// the card shows for a seeded series of them.
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

#include "Kestrix/Components/Sparkline.h"
#include "Kestrix/Model/CapacityModel.h"
#include "Kestrix/Overview/DashboardView.h"
#include "Kestrix/Overview/HeaderCard.h"
#include "KestrixKit/Comparison/CapacityLog.h"
#include "KestrixKit/Comparison/KestrixDatabase.h"
#include "KestrixKit/Insight/Fmt.h"
#include "tests/app/AppTestRegistry.h"
#include "tests/app/TestWorlds.h"

namespace kestrix::apptest {

namespace {

using namespace std::chrono;

const Date kNow = sys_days{2025y / June / 30} + 12h;
constexpr std::int64_t GB = 1'000'000'000;

// A destination with 600 GB used of 1000 GB and ten backups.
TMSettings settingsWith(std::int64_t used) {
    TMDestination d;
    d.id = "D1";
    d.volumeName = "Backup Disk";
    d.bytesUsed = used;
    d.bytesAvailable = 1000 * GB - used;
    for (int i = 10; i >= 1; --i) d.snapshotDates.push_back(kNow - hours(i));
    TMSettings s;
    s.destinations.push_back(d);
    return s;
}

// Samples one a day for `days` days before now, ending where the destination is now (600 GB)
// and changing by `perDay` a day.
void seed(const std::string& cache, int days, std::int64_t perDay) {
    CapacityLog log(KestrixDatabase::makeQueue(cache));
    for (int day = days; day >= 1; --day) {
        const std::int64_t used = 600 * GB - perDay * day;
        log.record({"D1", kNow - std::chrono::days(day), used, 1000 * GB - used, 10 - day / 3});
    }
}

}  // namespace

class CapacityTest : public QObject {
    Q_OBJECT
private slots:
    void init() { failOnQtWarnings(); }

    // The card's sentence from the samples of the last thirty days: a date for a rising trend,
    // nothing for a flat or falling one or one under three days long.
    void forecastFromSeededSamples() {
        struct Case {
            const char* name;
            int days;
            std::int64_t perDay;
            std::optional<QString> sentence;
            bool sparkline;
        };
        // 600 GB of 1000 GB rising 10 GB a day: full 40 days after now.
        const QString rising = QStringLiteral("At this rate the disk is full around %1; Time Machine then deletes the oldest backups.")
                                   .arg(QString::fromStdString(Fmt::date(kNow + days(40))));
        const Case cases[] = {
            {"rising", 12, 10 * GB, rising, true},
            {"flat", 12, 0, std::nullopt, true},
            {"falling", 12, -8 * GB, std::nullopt, true},
            {"too short", 2, 10 * GB, std::nullopt, true},
            {"no samples before now", 0, 0, std::nullopt, false},
        };
        for (const auto& c : cases) {
            QTemporaryDir dir;
            const std::string cache = dir.filePath(QStringLiteral("cache.sqlite")).toStdString();
            seed(cache, c.days, c.perDay);
            Rig<ScriptedMachine> rig;
            rig.model.setClock([] { return kNow; });
            app::CapacityModel capacity(rig.model, cache);
            QWidget frame;
            app::DashboardView dashboard(rig.model, rig.diagnostics, rig.platform, &frame);
            dashboard.setCapacity(&capacity);
            QSignalSpy changed(&capacity, &app::CapacityModel::changed);
            rig.model.setSettings(settingsWith(600 * GB));
            QVERIFY2(changed.wait(5000), c.name);
            QVERIFY2(waitFor([&] { return !capacity.isBusy(); }), c.name);
            dashboard.render();

            // The sample of now was recorded and is the newest.
            QCOMPARE(capacity.samples().size(), static_cast<std::size_t>(c.days + 1));
            QCOMPARE(capacity.samples().back().at, kNow);
            QCOMPARE(capacity.samples().back().bytesUsed, 600 * GB);
            QLabel* label = dashboard.header()->forecastLabel();
            QVERIFY2(label->isVisibleTo(&dashboard) == c.sentence.has_value(), c.name);
            if (c.sentence) QCOMPARE(label->text(), *c.sentence);
            QVERIFY2(dashboard.header()->sparkline()->isVisibleTo(&dashboard) == c.sparkline, c.name);
        }
    }

    // The newest sample decides, not the process: a model made again within the hour (the
    // application restarted) adds none, and one an hour later adds one.
    void oneSampleAnHourAcrossRestarts() {
        QTemporaryDir dir;
        const std::string cache = dir.filePath(QStringLiteral("cache.sqlite")).toStdString();
        Rig<ScriptedMachine> rig;
        Date now = kNow;
        rig.model.setClock([&] { return now; });
        rig.model.setSettings(settingsWith(600 * GB));
        auto sampleWith = [&](std::int64_t used) {
            app::CapacityModel capacity(rig.model, cache);
            rig.model.setSettings(settingsWith(used));
            capacity.sample();
            QVERIFY(waitFor([&] { return !capacity.isBusy(); }));
        };
        sampleWith(601 * GB);
        now += minutes(59);
        sampleWith(602 * GB);
        now += minutes(1);
        sampleWith(603 * GB);
        const auto stored = CapacityLog(KestrixDatabase::makeQueue(cache)).samples("D1", kNow - days(1));
        QCOMPARE(stored.size(), std::size_t(2));
        QCOMPARE(stored[0].bytesUsed, 601 * GB);
        QCOMPARE(stored[1].bytesUsed, 603 * GB);
        QCOMPARE(stored[1].backupCount, std::int64_t(10));
    }
};

KESTRIX_APP_TEST(CapacityTest);

}  // namespace kestrix::apptest

#include "CapacityTest.moc"
