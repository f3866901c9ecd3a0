#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "Kestrix/Support/BackgroundJob.h"
#include "Kestrix/Support/FreedOnPool.h"
#include "Kestrix/Support/JobSynchronizer.h"
#include "Kestrix/Support/ProgressRelay.h"
#include "tests/app/AppTestRegistry.h"

using namespace std::chrono_literals;

namespace kestrix::apptest {

using app::BackgroundJob;
using app::JobSynchronizer;
using app::ProgressRelay;

namespace {

// Sleeps until stopped or the time is up; throws Cancelled when stopped, like the core's long
// operations.
void sleepOrCancel(StopToken stop, std::chrono::milliseconds total) {
    if (sleepUnlessStopped(stop, total)) throw Cancelled();
}

// Runs the event loop until the pool has nothing left and queued results are delivered.
void drain(QThreadPool& pool) {
    pool.waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

}  // namespace

class BackgroundJobTest : public QObject {
    Q_OBJECT
private slots:
    void init() { failOnQtWarnings(); }

    void deliversResultOnTheGuardsThread() {
        QThreadPool pool;
        QObject guard;
        BackgroundJob job(pool, &guard);
        Qt::HANDLE worker = nullptr;
        Qt::HANDLE deliveredOn = nullptr;
        int value = 0;
        job.start(
            [&](StopToken) {
                worker = QThread::currentThreadId();
                return 42;
            },
            [&](int v) {
                value = v;
                deliveredOn = QThread::currentThreadId();
            },
            [](const QString&) { QFAIL("no error expected"); });
        QTRY_COMPARE(value, 42);
        QVERIFY(worker != QThread::currentThreadId());
        QCOMPARE(deliveredOn, QThread::currentThreadId());
    }

    void deliversTheErrorSentence() {
        QThreadPool pool;
        QObject guard;
        BackgroundJob job(pool, &guard);
        QString error;
        job.start([](StopToken) -> int { throw Error("The disk went away."); }, [](int) {},
                  [&](const QString& e) { error = e; });
        QTRY_COMPARE(error, QStringLiteral("The disk went away."));
    }

    // A cancelled read is not a failure: neither its result nor an error arrives.
    void cancelledWorkDeliversNothing() {
        QThreadPool pool;
        QObject guard;
        BackgroundJob job(pool, &guard);
        int results = 0, errors = 0;
        job.start(
            [](StopToken stop) {
                sleepOrCancel(stop, 5s);
                return 1;
            },
            [&](int) { ++results; }, [&](const QString&) { ++errors; });
        // A job that notices the stop late and returns a value anyway is dropped as well.
        BackgroundJob lateJob(pool, &guard);
        std::atomic<bool> stopped{false};
        lateJob.start(
            [&](StopToken stop) {
                while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
                stopped = true;
                return 2;
            },
            [&](int) { ++results; }, [&](const QString&) { ++errors; });
        QTest::qWait(20);
        job.cancel();
        lateJob.cancel();
        drain(pool);
        QVERIFY(stopped);
        QCOMPARE(results, 0);
        QCOMPARE(errors, 0);
    }

    // Starting again supersedes the job before: only the current one writes.
    void onlyTheCurrentJobDelivers() {
        QThreadPool pool;
        QObject guard;
        BackgroundJob job(pool, &guard);
        QList<int> delivered;
        // The first job ignores its stop token and finishes after the second.
        job.start(
            [](StopToken) {
                std::this_thread::sleep_for(150ms);
                return 1;
            },
            [&](int v) { delivered << v; }, [](const QString&) {});
        job.start([](StopToken) { return 2; }, [&](int v) { delivered << v; }, [](const QString&) {});
        drain(pool);
        QCOMPARE(delivered, QList<int>{2});
    }

    void resultForADestroyedGuardIsDropped() {
        QThreadPool pool;
        int results = 0;
        {
            QObject guard;
            BackgroundJob job(pool, &guard);
            job.start(
                [](StopToken) {
                    std::this_thread::sleep_for(30ms);
                    return 1;
                },
                [&](int) { ++results; }, [](const QString&) {});
        }
        drain(pool);
        QCOMPARE(results, 0);
    }

    // The owner's destruction cancels its work and waits for it, without waiting out the work.
    void destructionCancelsAndWaits() {
        QThreadPool pool;
        std::atomic<bool> finished{false};
        QElapsedTimer timer;
        timer.start();
        {
            QObject guard;
            BackgroundJob job(pool, &guard);
            job.start(
                [&](StopToken stop) {
                    struct Mark {
                        std::atomic<bool>& flag;
                        ~Mark() { flag = true; }
                    } mark{finished};
                    sleepOrCancel(stop, 10s);
                    return 0;
                },
                [](int) {}, [](const QString&) {});
            QTest::qWait(20);
        }
        QVERIFY(finished);
        QVERIFY2(timer.elapsed() < 3000, "the work was not cancelled");
    }

    // stop() ends the work but keeps it current: what the work returns on stopping arrives, a
    // Cancelled it throws does not.
    void stoppedWorkStillDelivers() {
        QThreadPool pool;
        QObject guard;
        BackgroundJob returns(pool, &guard);
        BackgroundJob throws(pool, &guard);
        QStringList delivered;
        returns.start(
            [](StopToken stop) {
                return sleepUnlessStopped(stop, 10s) ? QStringLiteral("stopped") : QStringLiteral("ran out");
            },
            [&](const QString& v) { delivered << v; }, [&](const QString& e) { delivered << e; });
        throws.start(
            [](StopToken stop) {
                sleepOrCancel(stop, 10s);
                return QStringLiteral("ran out");
            },
            [&](const QString& v) { delivered << v; }, [&](const QString& e) { delivered << e; });
        returns.stop();
        throws.stop();
        drain(pool);
        QCOMPARE(delivered, QStringList{QStringLiteral("stopped")});
    }

    // At exit the pool's synchronizer cancels the work of every slot made for the pool, superseded
    // work included, and returns only once none of it runs; nothing of it is delivered afterwards.
    // The slots outlive it here, as a model may outlive the application's last word.
    void synchronizerCancelsAndWaitsForAllWork() {
        QThreadPool pool;
        pool.setMaxThreadCount(4);
        auto jobs = std::make_unique<JobSynchronizer>(pool);
        QCOMPARE(JobSynchronizer::of(pool), jobs.get());
        QObject guard;
        auto first = std::make_unique<BackgroundJob>(pool, &guard);
        auto second = std::make_unique<BackgroundJob>(pool, &guard);
        std::atomic<int> running{0}, ended{0};
        int delivered = 0;
        // The work winds down slowly once stopped, so a synchronizer that did not wait returns
        // before it ends.
        auto work = [&](StopToken stop) {
            ++running;
            while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(100ms);
            ++ended;
            return 1;
        };
        first->start(work, [&](int) { ++delivered; }, [](const QString&) {});
        first->start(work, [&](int) { ++delivered; }, [](const QString&) {});  // supersedes, still running
        second->start(work, [&](int) { ++delivered; }, [](const QString&) {});
        QTRY_COMPARE(running.load(), 3);
        jobs->cancelAndWait();
        QCOMPARE(ended.load(), 3);
        QVERIFY(!first->isBusy() && !second->isBusy());
        QCoreApplication::processEvents();
        QCOMPARE(delivered, 0);

        // A slot that goes first leaves the synchronizer; one left when the synchronizer goes is
        // still safe to destroy.
        second.reset();
        jobs.reset();
        first->start(work, [&](int) { ++delivered; }, [](const QString&) {});
        QTRY_COMPARE(running.load(), 4);
        first.reset();
        QCOMPARE(ended.load(), 4);
    }

    // Thousands of progress values become a handful of repaints, and the last value always arrives.
    void progressIsCoalesced() {
        QThreadPool pool;
        QObject guard;
        QList<int> seen;
        ProgressRelay<int> relay(&guard, [&](const int& v) { seen << v; }, 100ms);
        BackgroundJob job(pool, &guard);
        bool done = false;
        QElapsedTimer timer;
        timer.start();
        job.start(
            [&](StopToken) {
                for (int i = 1; i <= 20000; ++i) {
                    relay.post(i);
                    if (i % 1000 == 0) std::this_thread::sleep_for(10ms);
                }
            },
            [&] { done = true; }, [](const QString&) {});
        QTRY_VERIFY(done);
        QTRY_VERIFY(!seen.isEmpty() && seen.last() == 20000);
        const qint64 elapsed = timer.elapsed();
        QVERIFY2(seen.size() <= elapsed / 100 + 2, qPrintable(QStringLiteral("%1 deliveries in %2 ms").arg(seen.size()).arg(elapsed)));
    }

    // A value handed to the pool for freeing lives while any copy does, and is then freed on the
    // pool, not on the thread that let go of it last.
    void freedOnPoolFreesOffTheDroppingThread() {
        struct Witness {
            std::shared_ptr<std::promise<std::thread::id>> freedOn;  // null once moved from
            ~Witness() {
                if (freedOn) freedOn->set_value(std::this_thread::get_id());
            }
            Witness(std::shared_ptr<std::promise<std::thread::id>> promise) : freedOn(std::move(promise)) {}
            Witness(Witness&&) = default;
        };
        QThreadPool pool;
        auto promise = std::make_shared<std::promise<std::thread::id>>();
        std::future<std::thread::id> freed = promise->get_future();
        auto value = app::freedOnPool(Witness(std::move(promise)), pool);
        auto copy = value;
        value.reset();
        pool.waitForDone();
        QCOMPARE(freed.wait_for(0s), std::future_status::timeout);
        copy.reset();
        QCOMPARE(freed.wait_for(10s), std::future_status::ready);
        QVERIFY(freed.get() != std::this_thread::get_id());
    }
};

KESTRIX_APP_TEST(BackgroundJobTest);

}  // namespace kestrix::apptest

#include "BackgroundJobTest.moc"
