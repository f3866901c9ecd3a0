// The Mac application bundle, checked on any build machine: where the program finds its bundle and
// its network module.
#include <QTest>

#include "Kestrix/Support/AppBundle.h"
#include "tests/app/AppTestRegistry.h"

namespace kestrix::apptest {

class BundleTest : public QObject {
    Q_OBJECT
private slots:
    void init() { failOnQtWarnings(); }

    void bundleAndNetworkModule_data() {
        QTest::addColumn<QString>("programFolder");
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<QString>("module");
        QTest::newRow("in a bundle") << "/Applications/Kestrix.app/Contents/MacOS" << "/Applications/Kestrix.app"
                                     << "/Applications/Kestrix.app/Contents/PlugIns/kestrix/kestrix-network";
        QTest::newRow("in a bundle, written with a slash")
            << "/Users/ana/Build/Kestrix.app/Contents/MacOS/" << "/Users/ana/Build/Kestrix.app"
            << "/Users/ana/Build/Kestrix.app/Contents/PlugIns/kestrix/kestrix-network";
        QTest::newRow("installed programs") << "/usr/local/bin" << ""
                                            << "/usr/local/lib/kestrix/kestrix-network";
        QTest::newRow("the build tree") << "/work/build/Kestrix" << "" << "/work/build/lib/kestrix/kestrix-network";
        QTest::newRow("Contents/MacOS outside a bundle")
            << "/srv/Contents/MacOS" << "" << "/srv/Contents/lib/kestrix/kestrix-network";
        QTest::newRow("a folder named only .app") << "/srv/.app/Contents/MacOS" << ""
                                                  << "/srv/.app/Contents/lib/kestrix/kestrix-network";
    }
    void bundleAndNetworkModule() {
        QFETCH(QString, programFolder);
        QFETCH(QString, bundle);
        QFETCH(QString, module);
        QCOMPARE(app::AppBundle::enclosing(programFolder), bundle);
        QCOMPARE(app::AppBundle::networkModule(programFolder), module);
    }
};

KESTRIX_APP_TEST(BundleTest);

}  // namespace kestrix::apptest

#include "BundleTest.moc"
