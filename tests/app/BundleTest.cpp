// The Mac application bundle, checked on any build machine: where the program finds its bundle and
// its network module, and the icon file the build draws for the bundle.
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <map>

#include "Kestrix/Support/AppBundle.h"
#include "tests/app/AppTestRegistry.h"

namespace kestrix::apptest {

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

quint32 bigEndian(const QByteArray& bytes, qsizetype at) {
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(bytes.constData() + at));
}

}  // namespace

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

    // The icon file the build made: "icns", the file's length, then entries that fill the rest
    // exactly, each a PNG of its type's size, drawn (not empty) in the accent gradient.
    void iconFile() {
        const QByteArray file = readAll(QStringLiteral(KESTRIX_ICNS));
        QVERIFY2(file.size() > 8, KESTRIX_ICNS);
        QCOMPARE(file.left(4), QByteArray("icns"));
        QCOMPARE(qsizetype(bigEndian(file, 4)), file.size());

        // Type → pixels: the 1× sizes and the "@2×" ones (ic11–ic14, and ic10 for 512@2×).
        const std::map<QByteArray, int> expected{{"ic04", 16},  {"ic05", 32},  {"ic07", 128}, {"ic08", 256},
                                                 {"ic09", 512}, {"ic10", 1024}, {"ic11", 32},  {"ic12", 64},
                                                 {"ic13", 256}, {"ic14", 512}};
        std::map<QByteArray, int> found;
        qsizetype at = 8;
        while (at < file.size()) {
            QVERIFY2(at + 8 <= file.size(), "an entry's header runs past the end");
            const QByteArray type = file.mid(at, 4);
            const qsizetype length = bigEndian(file, at + 4);
            QVERIFY2(length > 8 && at + length <= file.size(), type.constData());
            const QByteArray data = file.mid(at + 8, length - 8);
            QVERIFY2(data.startsWith("\x89PNG\r\n\x1a\n"), type.constData());
            const QImage image = QImage::fromData(data, "PNG");
            QVERIFY2(!found.count(type), type.constData());
            found[type] = image.width();
            QCOMPARE(image.height(), image.width());
            // The shape's dot, near the top right corner: drawn, and in the accent's blue.
            const QColor dot = image.pixelColor(image.width() * 13 / 16, image.height() * 3 / 16);
            QVERIFY2(dot.alpha() > 200, type.constData());
            QVERIFY2(dot.blue() > 200 && dot.red() < 160, type.constData());
            at += length;
        }
        QCOMPARE(at, file.size());
        QCOMPARE(found, expected);
    }

    // What is not an SVG image gives no icon file: the build stops rather than pack a blank icon.
    void iconToolRefusesWhatItCannotDraw_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::newRow("text") << QByteArray("not an image\n");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("cut-off SVG") << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\"><path d=");
    }
    void iconToolRefusesWhatItCannotDraw() {
        QFETCH(QByteArray, source);
        QTemporaryDir folder;
        QFile svg(folder.filePath(QStringLiteral("shape.svg")));
        QVERIFY(svg.open(QIODevice::WriteOnly));
        svg.write(source);
        svg.close();
        const QString output = folder.filePath(QStringLiteral("Kestrix.icns"));
        QProcess tool;
        tool.start(QStringLiteral(KESTRIX_MAKE_ICNS), {svg.fileName(), output});
        QVERIFY(tool.waitForFinished(20000));
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QVERIFY(tool.exitCode() != 0);
        QVERIFY(!QFile::exists(output));
    }
};

KESTRIX_APP_TEST(BundleTest);

}  // namespace kestrix::apptest

#include "BundleTest.moc"
