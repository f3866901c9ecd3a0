// Turns the signals that ask a program to end (SIGTERM, SIGINT, SIGHUP, SIGQUIT) into an orderly
// quit of the event loop, so that the windows and models are torn down as on a normal quit: their
// jobs are cancelled, which stops every backup-tool child they run. Left to their default, these
// signals end the process at once and the children run on without anyone to read them.
//
// The handler only writes the signal's number to a pipe; a socket notifier on the UI thread reads
// it and quits. A second signal while the first is handled ends the program at once, by the
// default action. One instance, created on the UI thread once the application object exists.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace kestrix::app {

class QuitOnSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitOnSignals(QObject* parent = nullptr);
    ~QuitOnSignals() override;

    // The first signal received, 0 when none has been.
    int received() const { return received_; }

signals:
    // The first signal has arrived; the application's event loop is asked to quit.
    void requested(int signal);

private:
    void handle();

    QSocketNotifier* notifier_ = nullptr;
    int received_ = 0;
};

}  // namespace kestrix::app
