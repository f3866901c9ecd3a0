#include <QSignalSpy>
#include <QTest>

#include <signal.h>

#include "Kestrix/Support/QuitOnSignals.h"
#include "tests/app/AppTestRegistry.h"

namespace kestrix::apptest {

class QuitOnSignalsTest : public QObject {
    Q_OBJECT
private slots:
    void init() { failOnQtWarnings(); }

    // Each signal that asks the program to end becomes a request to quit, answered on the event
    // loop, so the windows and their jobs (and the jobs' tool children) are torn down in order,
    // instead of the process ending where it stands.
    void endingSignalsBecomeARequestToQuit() {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
            app::QuitOnSignals quit;
            QSignalSpy requested(&quit, &app::QuitOnSignals::requested);
            ::raise(signal);  // handled: the process goes on
            QVERIFY(requested.wait(5000));
            QCOMPARE(requested.count(), 1);
            QCOMPARE(requested.first().first().toInt(), signal);
            QCOMPARE(quit.received(), signal);
        }
    }
};

KESTRIX_APP_TEST(QuitOnSignalsTest);

}  // namespace kestrix::apptest

#include "QuitOnSignalsTest.moc"
