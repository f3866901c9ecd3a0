#include <QAccessible>
#include <QTest>

#include <chrono>

#include "Kestrix/Components/CapacityRing.h"
#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Overview/OverviewTexts.h"
#include "tests/app/AppTestRegistry.h"

Q_DECLARE_METATYPE(std::optional<double>)

namespace kestrix::apptest {

namespace Texts = app::OverviewTexts;
using app::CapacityRing;

namespace {
const Date kNow = Date(std::chrono::seconds(1'700'000'000));

BackupHealth healthWithGaps(int count) {
    BackupHealth health;
    for (int i = 0; i < count; ++i) {
        const Date start = kNow - std::chrono::hours(100 - 10 * i);
        health.gaps.push_back({start, start + std::chrono::hours(9)});
    }
    return health;
}
}  // namespace

class OverviewTextsTest : public QObject {
    Q_OBJECT
private slots:
    void init() { failOnQtWarnings(); }

    void subtitle() {
        BackupHealth healthy;
        QCOMPARE(Texts::subtitle(std::nullopt, FDAStatus::denied), QString());
        QCOMPARE(Texts::subtitle(healthy, FDAStatus::granted), QStringLiteral("Backups healthy"));
        QCOMPARE(Texts::subtitle(healthy, FDAStatus::denied), QStringLiteral("Backups healthy \u00b7 Lite mode"));
        QCOMPARE(Texts::subtitle(healthy, FDAStatus::indeterminate), QStringLiteral("Backups healthy \u00b7 Lite mode"));
    }

    void backupLines() {
        BackupStatus status;
        status.isRunning = true;
        status.percent = 0.2537;
        QCOMPARE(Texts::backingUpLine(status), QStringLiteral("Backing up\u2026 25%"));
        QCOMPARE(Texts::activityPercent(status), std::optional<QString>(QStringLiteral("25%")));
        status.percent = 0.999;
        QCOMPARE(Texts::backingUpLine(status), QStringLiteral("Backing up\u2026 99%"));
        status.percent.reset();
        QCOMPARE(Texts::backingUpLine(status), QStringLiteral("Backing up\u2026 "));
        QVERIFY(!Texts::activityPercent(status).has_value());

        QCOMPARE(Texts::activityTitle(status), QStringLiteral("Backing up"));
        status.phase = "ThinningPreBackup";
        QCOMPARE(Texts::activityTitle(status), QStringLiteral("Thinning Pre Backup"));
        QCOMPARE(Texts::activityBytes(status), QStringLiteral("Preparing\u2026"));
        status.bytesCopied = 0;
        status.totalBytes = 0;
        QCOMPARE(Texts::activityBytes(status), QStringLiteral("Preparing\u2026"));
        status.bytesCopied = 250'000'000;
        status.totalBytes = 1'000'000'000;
        QCOMPARE(Texts::activityBytes(status), QStringLiteral("250 MB of 1 GB"));
    }

    void lastBackupWithoutSnapshotsIsNever() {
        TMDestination destination;
        QCOMPARE(Texts::lastBackupLine(destination, kNow), QStringLiteral("Last backup Never"));
        destination.snapshotDates = {kNow - std::chrono::hours(3)};
        QCOMPARE(Texts::lastBackupLine(destination, kNow), QStringLiteral("Last backup 3 hours ago"));
    }

    void headerTiles() {
        TMDestination empty;
        empty.bytesUsed = 0;
        empty.bytesAvailable = 0;
        auto tiles = Texts::headerTiles(empty);
        QCOMPARE(tiles.size(), std::size_t{3});
        QCOMPARE(tiles[0], (Texts::Tile{QStringLiteral("Used"), QStringLiteral("Zero kB"), QStringLiteral("of Zero kB")}));
        QCOMPARE(tiles[1], (Texts::Tile{QStringLiteral("Free"), QStringLiteral("Zero kB"), QStringLiteral("remaining")}));
        QCOMPARE(tiles[2], (Texts::Tile{QStringLiteral("Backups"), QStringLiteral("0"), std::nullopt}));

        TMDestination unknown;
        tiles = Texts::headerTiles(unknown);
        QCOMPARE(tiles[0].value, QStringLiteral("\u2014"));
        QCOMPARE(*tiles[0].caption, QStringLiteral("of \u2014"));

        TMDestination full;
        full.bytesUsed = 312'000'000'000;
        full.bytesAvailable = 188'000'000'000;
        full.snapshotDates = {Date(std::chrono::seconds(1'709'626'542)), kNow};  // 2024-03-05
        tiles = Texts::headerTiles(full);
        QCOMPARE(tiles[0].value, QStringLiteral("312 GB"));
        QCOMPARE(*tiles[0].caption, QStringLiteral("of 500 GB"));
        QCOMPARE(tiles[2].value, QStringLiteral("2"));
        QCOMPARE(*tiles[2].caption, QStringLiteral("since Mar 5"));
    }

    void gapsBeyondSixAreCounted() {
        QCOMPARE(Texts::moreGaps(healthWithGaps(6)), std::optional<QString>());
        QCOMPARE(Texts::moreGaps(healthWithGaps(7)), std::optional<QString>(QStringLiteral("and 1 more")));
        QCOMPARE(Texts::moreGaps(healthWithGaps(10)), std::optional<QString>(QStringLiteral("and 4 more")));
        QCOMPARE(Texts::gapDuration(healthWithGaps(1).gaps[0]), QStringLiteral("9h"));
    }

    void healthLineWithNothingKnown() {
        TMDestination destination;
        BackupHealth health;
        QCOMPARE(Texts::healthLine(destination, health, kNow),
                 QStringLiteral("Last backup Never \u00b7 typically every \u2014"));
    }

    void configurationRows() {
        auto rows = Texts::configurationRows(std::nullopt, std::nullopt, kNow);
        QCOMPARE(rows.size(), std::size_t{3});
        QCOMPARE(rows[0], (Texts::Row{QStringLiteral("Automatic backups"), QStringLiteral("Off")}));
        QCOMPARE(rows[1], (Texts::Row{QStringLiteral("Interval"), QStringLiteral("\u2014")}));
        QCOMPARE(rows[2], (Texts::Row{QStringLiteral("Requires AC power"), QStringLiteral("No")}));

        TMSettings settings;
        settings.autoBackupEnabled = true;
        settings.autoBackupInterval = 3600;
        settings.requiresACPower = true;
        TMDestination destination;
        destination.consistencyScanDate = kNow - std::chrono::hours(48);
        rows = Texts::configurationRows(settings, destination, kNow);
        QCOMPARE(rows.size(), std::size_t{4});
        QCOMPARE(rows[0].value, QStringLiteral("On"));
        QCOMPARE(rows[1].value, QStringLiteral("1h"));
        QCOMPARE(rows[2].value, QStringLiteral("Yes"));
        QCOMPARE(rows[3], (Texts::Row{QStringLiteral("Last verification"), QStringLiteral("2 days ago")}));
    }

    void capacityRing_data() {
        QTest::addColumn<std::optional<double>>("fraction");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<double>("span");
        QTest::newRow("unknown") << std::optional<double>() << QStringLiteral("\u2014") << QStringLiteral("Unknown") << 0.0;
        QTest::newRow("one thousandth") << std::optional<double>(0.001) << QStringLiteral("0%")
                                        << QStringLiteral("0 percent used") << 0.005;
        QTest::newRow("six sevenths") << std::optional<double>(6.0 / 7.0) << QStringLiteral("86%")
                                      << QStringLiteral("85 percent used") << 6.0 / 7.0;
        QTest::newRow("over full") << std::optional<double>(1.3) << QStringLiteral("130%")
                                   << QStringLiteral("130 percent used") << 1.0;
    }

    void capacityRing() {
        QFETCH(std::optional<double>, fraction);
        QFETCH(QString, shown);
        QFETCH(QString, spoken);
        QFETCH(double, span);
        CapacityRing ring;
        ring.setAnimated(false);
        ring.setValues(fraction, std::nullopt, std::nullopt);
        QCOMPARE(ring.percentText(), shown);
        if (fraction) QCOMPARE(CapacityRing::arcSpan(*fraction), span);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&ring);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Destination capacity"));
        QCOMPARE(accessible->text(QAccessible::Value), spoken);
    }

    void capacityColours() {
        QCOMPARE(app::Theme::capacityColor(0.84), app::Theme::healthy());
        QCOMPARE(app::Theme::capacityColor(6.0 / 7.0), app::Theme::warning());
        QCOMPARE(app::Theme::capacityColor(0.95), app::Theme::critical());
        QCOMPARE(app::Theme::capacityColor(1.3), app::Theme::critical());
    }

    // Every symbol the screens name is in the icon table and draws something.
    void iconTableCoversTheScreens() {
        const QStringList symbols{
            "gauge.with.dots.needle.33percent", "arrow.left.arrow.right", "clock.arrow.circlepath", "nosign",
            "lock.fill", "clock.arrow.trianglehead.counterclockwise.rotate.90", "exclamationmark.triangle",
            "exclamationmark.octagon", "externaldrive.badge.questionmark", "externaldrive.connected.to.line.below.fill",
            "externaldrive.fill", "stop.circle", "arrow.clockwise.circle", "checkmark.circle.fill",
            "exclamationmark.triangle.fill", "exclamationmark.octagon.fill", "xmark.circle.fill",
            "clock.badge.exclamationmark", "lock.open.trianglebadge.exclamationmark", "filemenu.and.pointer.arrow",
            "arrow.left.arrow.right.square", "square.grid.3x3.fill", "sparkles", "gearshape", "heart", "heart.fill"};
        for (const QString& symbol : symbols) {
            QVERIFY2(app::Icons::has(symbol), qPrintable(symbol));
            const QImage image = app::Icons::pixmap(symbol, 16, Qt::red).toImage();
            bool painted = false;
            for (int y = 0; y < image.height() && !painted; ++y) {
                for (int x = 0; x < image.width() && !painted; ++x) painted = qAlpha(image.pixel(x, y)) > 0;
            }
            QVERIFY2(painted, qPrintable(symbol));
        }
    }
};

KESTRIX_APP_TEST(OverviewTextsTest);

}  // namespace kestrix::apptest

#include "OverviewTextsTest.moc"
