// Runs long work off the UI thread and hands its outcome back to the UI thread.
//
// A BackgroundJob is one slot of work owned by a QObject (its guard). start() cancels the job
// before it and runs the callable on the given pool with a fresh StopToken; the outcome is
// posted to the guard with a queued call, so it arrives on the guard's thread, and only when that
// job is still the current one: a superseded or cancelled job writes nothing. Cancellation (a
// kestrix::Cancelled, or any outcome of a cancelled or superseded job) delivers nothing at all;
// other failures deliver the exception's sentence. stop() asks the work to stop but keeps it
// current, so what it returns on stopping still arrives.
//
// The guard is held as a plain pointer, and that is enough: the slot's destruction cancels and
// waits for its running work, so a member slot keeps its guard alive for as long as any of its work
// can still post, and Qt drops a queued call whose guard has gone. (A QPointer would not help: read
// on the worker thread, it could still turn null right after the check.) When the pool has a
// JobSynchronizer, the slot registers with it, so that one owner can cancel and wait for all the
// application's work at exit.
#pragma once

#include <QObject>
#include <QPointer>
#include <QMetaObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "Kestrix/Support/JobSynchronizer.h"
#include "KestrixKit/Error.h"
#include "KestrixKit/Platform/StopToken.h"

namespace kestrix::app {

class BackgroundJob {
public:
    BackgroundJob(QThreadPool& pool, QObject* guard)
        : pool_(pool), guard_(guard), synchronizer_(JobSynchronizer::of(pool)) {
        if (synchronizer_) synchronizer_->add(this);
    }
    ~BackgroundJob() {
        if (synchronizer_) synchronizer_->remove(this);
        cancel();
        waitForDone();
    }
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    // `work(StopToken)` runs on the pool; `onResult(value)` or `onError(QString)` run on the
    // guard's thread. A `work` returning void calls `onResult()` without an argument.
    template <typename Work, typename OnResult, typename OnError>
    void start(Work work, OnResult onResult, OnError onError) {
        stop_.request_stop();
        stop_ = StopSource();
        const std::uint64_t generation = ++shared_->generation;
        StopToken token = stop_.get_token();
        {
            std::lock_guard lock(shared_->mutex);
            ++shared_->running;
        }
        QObject* guard = guard_;
        std::shared_ptr<Shared> shared = shared_;
        pool_.start([=, work = std::move(work), onResult = std::move(onResult),
                     onError = std::move(onError)]() mutable {
            Finished finished{shared};
            auto deliver = [&](auto call) {
                if (shared->generation.load() != generation) return;
                QMetaObject::invokeMethod(
                    guard,
                    [shared, generation, call = std::move(call)]() mutable {
                        if (shared->generation.load() == generation) call();
                    },
                    Qt::QueuedConnection);
            };
            try {
                if constexpr (std::is_void_v<std::invoke_result_t<Work&, StopToken>>) {
                    work(token);
                    deliver([onResult]() mutable { onResult(); });
                } else {
                    auto value = work(token);
                    deliver([onResult, value = std::move(value)]() mutable { onResult(std::move(value)); });
                }
            } catch (const Cancelled&) {
            } catch (const std::exception& e) {
                deliver([onError, message = QString::fromStdString(e.what())]() mutable { onError(message); });
            }
        });
    }

    // Asks the current job's work to stop, keeping the job current: what it returns still arrives
    // (a Cancelled it throws does not). For work that reports how it ended when stopped.
    void stop() { stop_.request_stop(); }

    // Asks the current job to stop; whatever it still produces is dropped.
    void cancel() {
        stop_.request_stop();
        ++shared_->generation;
    }

    // Blocks until no work of this slot runs any more (used on destruction, after cancel()).
    void waitForDone() {
        std::unique_lock lock(shared_->mutex);
        shared_->idle.wait(lock, [&] { return shared_->running == 0; });
    }

    // True while work of this slot runs on the pool (superseded work included).
    bool isBusy() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->running > 0;
    }

private:
    struct Shared {
        std::atomic<std::uint64_t> generation{0};
        mutable std::mutex mutex;
        std::condition_variable idle;
        int running = 0;
    };
    struct Finished {
        std::shared_ptr<Shared> shared;
        ~Finished() {
            std::lock_guard lock(shared->mutex);
            --shared->running;
            shared->idle.notify_all();
        }
    };

    QThreadPool& pool_;
    QObject* guard_;
    // Gone first only when its pool is destroyed before this slot (then nothing runs on it any more).
    QPointer<JobSynchronizer> synchronizer_;
    StopSource stop_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace kestrix::app
