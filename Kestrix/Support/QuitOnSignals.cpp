/*
 * Routes termination signals through a pipe into the event loop. The constructor opens the pipe
 * and installs onSignal, which only writes the signal number as one byte. A socket notifier on the
 * read end then calls handle on the UI thread, which records the first signal, restores the
 * default actions and quits the loop. The destructor undoes the handlers before it closes the
 * pipe.
 */
#include "Kestrix/Support/QuitOnSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "KestrixKit/Platform/Pipe.h"

namespace kestrix::app {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// The pipe's ends; the handler may use nothing but the write end.
int signalPipe[2] = {-1, -1};

void onSignal(int signal) {
    // The write can change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &number, 1);
    errno = saved;
}

}  // namespace

QuitOnSignals::QuitOnSignals(QObject* parent) : QObject(parent) {
    if (!openPipe(signalPipe)) return;  // left to the default actions
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitOnSignals::handle);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

QuitOnSignals::~QuitOnSignals() {
    if (!notifier_) return;
    // Default actions go back before the pipe closes, so no later signal writes to a closed
    // descriptor.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (const int signal : kSignals) ::sigaction(signal, &action, nullptr);
    delete notifier_;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void QuitOnSignals::handle() {
    unsigned char number = 0;
    if (::read(signalPipe[0], &number, 1) != 1) return;
    // Bytes from signals that arrive after the first are read and dropped.
    if (received_ != 0) return;
    received_ = number;
    // From here on a second signal ends the program at once.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (const int signal : kSignals) ::sigaction(signal, &action, nullptr);
    emit requested(received_);
    QCoreApplication::quit();
}

}  // namespace kestrix::app
