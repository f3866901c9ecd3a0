/*
 * Checks that the application's style hands out the same standard icons as Qt's Fusion style for
 * the two toolbar extension arrows and the message-box warning icon. It compares them by null
 * state, available sizes and rendered images at 8, 16 and 32 pixels, and registers the class with
 * the shared test binary through KESTRIX_APP_TEST.
 */
#include <QIcon>
#include <QImage>
#include <QStyleFactory>
#include <QTest>

#include <memory>

#include "Kestrix/Components/AppStyle.h"
#include "tests/app/AppTestRegistry.h"

namespace kestrix::apptest {

class AppStyleTest : public QObject {
    Q_OBJECT
private slots:
    void init() { failOnQtWarnings(); }

    // The overflow arrows are read later, but what is drawn is Fusion's own icon.
    void standardIconsDrawAsFusionDraws() {
        app::AppStyle style;
        const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
        for (QStyle::StandardPixmap which :
             {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton,
              QStyle::SP_MessageBoxWarning}) {
            const QIcon ours = style.standardIcon(which), theirs = fusion->standardIcon(which);
            // Fusion must supply each icon, or the comparisons below would pass on two null icons.
            QVERIFY(!theirs.isNull());
            QCOMPARE(ours.isNull(), theirs.isNull());
            QCOMPARE(ours.availableSizes(), theirs.availableSizes());
            for (int side : {8, 16, 32}) {
                QCOMPARE(ours.actualSize(QSize(side, side)), theirs.actualSize(QSize(side, side)));
                QCOMPARE(ours.pixmap(side).toImage(), theirs.pixmap(side).toImage());
                // The disabled rendering is compared as well, so a greyed-out arrow must match
                // Fusion's too.
                QCOMPARE(ours.pixmap(side, QIcon::Disabled).toImage(), theirs.pixmap(side, QIcon::Disabled).toImage());
            }
        }
    }
};

KESTRIX_APP_TEST(AppStyleTest);

}  // namespace kestrix::apptest

#include "AppStyleTest.moc"
