/*
 * Runs every registered app test class inside one offscreen QApplication, with a temporary runtime
 * and config directory, the Fusion style, a light palette and custom accessibility installed, and
 * exits 1 if any class failed.
 */
#include <QApplication>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

#include "Kestrix/Components/CapacityRing.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Overview/TimelineChart.h"
#include "tests/app/AppTestRegistry.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir runtime;
    ::setenv("XDG_RUNTIME_DIR", qPrintable(runtime.path()), 0);
    // Settings written by the application under test stay in a folder of their own.
    ::setenv("XDG_CONFIG_HOME", qPrintable(runtime.path()), 1);
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(kestrix::app::Theme::palette(kestrix::app::Theme::Appearance::light));
    kestrix::app::installCapacityRingAccessibility();
    kestrix::app::installTimelineAccessibility();
    int failures = 0;
    // KESTRIX_APP_TEST=Name[,Name…] runs only those test classes (the arguments apply to each).
    const QStringList only = qEnvironmentVariable("KESTRIX_APP_TEST").split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const auto& factory : kestrix::apptest::registry()) {
        auto test = factory();
        // Strips the namespace, e.g. kestrix::apptest::UpdaterTest becomes UpdaterTest, to match
        // against the filter.
        const QString name = QString::fromLatin1(test->metaObject()->className()).section(QStringLiteral("::"), -1);
        if (!only.isEmpty() && !only.contains(name)) continue;
        failures += QTest::qExec(test.get(), argc, argv);
    }
    // qExec returns each class's failure count, so any nonzero sum gives exit status 1.
    return failures == 0 ? 0 : 1;
}
