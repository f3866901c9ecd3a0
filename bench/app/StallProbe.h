// The UI thread's longest stall: a 1 ms timer probes the event loop, and the longest gap between
// two of its ticks beyond the 1 ms it asked for is the stall.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>

namespace kestrix::bench {

// Runs the event loop while `busy` holds and for at least `least`; returns the longest stall in
// seconds.
inline double longestStall(const std::function<bool()>& busy, std::chrono::milliseconds least) {
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QElapsedTimer clock;
    qint64 last = 0, worst = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last - 1'000'000);
        last = now;
    });
    clock.start();
    probe.start();
    while (busy() || clock.elapsed() < least.count()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return static_cast<double>(worst) / 1e9;
}

}  // namespace kestrix::bench
