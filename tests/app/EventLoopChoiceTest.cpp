/*
 * Checks EventLoopChoice::qtLoop, which decides from an Environment of theme, desktop, session and
 * noGlib values whether Qt's own loop replaces GLib's. Qt's loop is chosen when nothing points to
 * GTK, or when the person set noGlib; GLib's stays for GNOME-like desktops, an XFCE session, or a
 * GTK theme named outright.
 */
#include <QTest>

#include "Kestrix/Support/EventLoopChoice.h"
#include "tests/app/AppTestRegistry.h"

namespace kestrix::apptest {

using app::EventLoopChoice::Environment;

class EventLoopChoiceTest : public QObject {
    Q_OBJECT
private slots:
    void init() { failOnQtWarnings(); }

    // GLib's loop stays wherever Qt may load its GTK theme, whose native dialogs need it.
    void glibStaysWhereTheGtkThemeMayBeLoaded_data() {
        QTest::addColumn<QByteArray>("theme");
        QTest::addColumn<QByteArray>("desktop");
        QTest::addColumn<QByteArray>("session");
        QTest::addColumn<QByteArray>("noGlib");
        QTest::addColumn<bool>("qtLoop");
        // All four columns are empty here, and the result is Qt's loop.
        QTest::newRow("nothing set") << QByteArray() << QByteArray() << QByteArray() << QByteArray() << true;
        QTest::newRow("KDE") << QByteArray() << QByteArray("KDE") << QByteArray("plasma") << QByteArray() << true;
        QTest::newRow("GNOME") << QByteArray() << QByteArray("GNOME") << QByteArray() << QByteArray() << false;
        // The desktop value is a colon-separated list; GNOME as a later entry still counts.
        QTest::newRow("Ubuntu's GNOME") << QByteArray() << QByteArray("ubuntu:GNOME") << QByteArray() << QByteArray()
                                        << false;
        QTest::newRow("Cinnamon") << QByteArray() << QByteArray("X-Cinnamon") << QByteArray() << QByteArray() << false;
        // The session alone decides when the desktop is empty.
        QTest::newRow("XFCE by its session") << QByteArray() << QByteArray() << QByteArray("xfce") << QByteArray()
                                             << false;
        // A GTK theme named outright keeps GLib's loop even on KDE.
        QTest::newRow("GTK theme named") << QByteArray("gtk3") << QByteArray("KDE") << QByteArray() << QByteArray()
                                         << false;
        // Naming a theme other than GTK's overrides the GNOME desktop.
        QTest::newRow("another theme named on GNOME")
            << QByteArray("qt6ct") << QByteArray("GNOME") << QByteArray() << QByteArray() << true;
        // A set noGlib wins over both a GTK theme and a GNOME desktop.
        QTest::newRow("the person's own QT_NO_GLIB")
            << QByteArray("gtk3") << QByteArray("GNOME") << QByteArray() << QByteArray("1") << true;
    }
    void glibStaysWhereTheGtkThemeMayBeLoaded() {
        QFETCH(QByteArray, theme);
        QFETCH(QByteArray, desktop);
        QFETCH(QByteArray, session);
        QFETCH(QByteArray, noGlib);
        QFETCH(bool, qtLoop);
        // qtLoop reads only the Environment it is given, so the test sets no real environment
        // variables.
        QCOMPARE(app::EventLoopChoice::qtLoop(Environment{theme, desktop, session, noGlib}), qtLoop);
    }
};

KESTRIX_APP_TEST(EventLoopChoiceTest);

}  // namespace kestrix::apptest

#include "EventLoopChoiceTest.moc"
