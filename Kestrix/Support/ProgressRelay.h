// Carries progress from a worker thread to the UI thread without flooding it.
//
// post() may be called from any thread as often as the work likes; it keeps only the latest
// value. The UI side delivers that value to the callback at most once per interval (about 100 ms,
// so repaints stay cheap), and always delivers the last value posted. The relay lives on the UI
// thread and must outlive the work that posts to it (own it beside the BackgroundJob, declared
// before it, so the job waits for its work first).
#pragma once

#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrix::app {

template <typename T>
class ProgressRelay {
public:
    using Callback = std::function<void(const T&)>;

    ProgressRelay(QObject* guard, Callback callback, std::chrono::milliseconds interval = std::chrono::milliseconds(100))
        : guard_(guard), callback_(std::move(callback)), interval_(interval) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, guard_, [this] { deliver(); });
    }
    ProgressRelay(const ProgressRelay&) = delete;
    ProgressRelay& operator=(const ProgressRelay&) = delete;

    // Any thread.
    void post(T value) {
        bool schedule = false;
        {
            std::lock_guard lock(mutex_);
            schedule = !pending_.has_value();
            pending_ = std::move(value);
        }
        if (schedule) QMetaObject::invokeMethod(guard_, [this] { arm(); }, Qt::QueuedConnection);
    }

    // UI thread: a line was just shown by other means (a job's first line); the next delivery
    // waits a whole interval after it.
    void shown() { sinceDelivery_.start(); }

    // UI thread: forget anything not yet delivered (a new job starts, or the old one was cancelled).
    void reset() {
        std::lock_guard lock(mutex_);
        pending_.reset();
        timer_.stop();
    }

private:
    void arm() {
        if (timer_.isActive()) return;
        const auto elapsed = std::chrono::milliseconds(sinceDelivery_.isValid() ? sinceDelivery_.elapsed() : interval_.count());
        timer_.start(elapsed >= interval_ ? std::chrono::milliseconds(0) : interval_ - elapsed);
    }

    void deliver() {
        std::optional<T> value;
        {
            std::lock_guard lock(mutex_);
            value.swap(pending_);
        }
        if (!value) return;
        sinceDelivery_.start();
        callback_(*value);
    }

    QObject* guard_;
    Callback callback_;
    std::chrono::milliseconds interval_;
    QTimer timer_;
    QElapsedTimer sinceDelivery_;
    std::mutex mutex_;
    std::optional<T> pending_;
};

}  // namespace kestrix::app
