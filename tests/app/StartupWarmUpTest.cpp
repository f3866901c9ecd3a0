#include <QColor>
#include <QTest>

#include <vector>

#include "Kestrix/Components/Icons.h"
#include "Kestrix/Support/StartupWarmUp.h"
#include "tests/app/AppTestRegistry.h"

namespace kestrix::apptest {

using app::Icons::Shape;

class StartupWarmUpTest : public QObject {
    Q_OBJECT
private slots:
    void init() { failOnQtWarnings(); }

    // Every shape handed over is drawn once, by one thread or the other, and its first use then
    // draws nothing more.
    void shapesHandedOverAreDrawnAheadOnce() {
        // Sizes no screen asks for, so that nothing else has drawn them.
        const std::vector<Shape> shapes{{QStringLiteral("gearshape"), 31},
                                        {QStringLiteral("heart"), 33},
                                        {QStringLiteral("nosign"), 35},
                                        {QStringLiteral("lock.fill"), 37}};
        const int before = app::Icons::shapesDrawn();
        {
            app::StartupWarmUp warmUp;
            warmUp.prepareIcons(shapes, 1.0);
            warmUp.waitForFonts();
        }  // the second thread has finished
        QCOMPARE(app::Icons::shapesDrawn(), before + int(shapes.size()));
        for (const Shape& shape : shapes) {
            QVERIFY(!app::Icons::pixmap(shape.symbol, shape.size, QColor(Qt::red)).isNull());
        }
        QCOMPARE(app::Icons::shapesDrawn(), before + int(shapes.size()));
    }

    // Without shapes (a run that opens no window), the second thread still ends.
    void endsWithoutShapes() {
        const int before = app::Icons::shapesDrawn();
        {
            app::StartupWarmUp warmUp;
            warmUp.waitForFonts();
        }
        QCOMPARE(app::Icons::shapesDrawn(), before);
    }
};

KESTRIX_APP_TEST(StartupWarmUpTest);

}  // namespace kestrix::apptest

#include "StartupWarmUpTest.moc"
