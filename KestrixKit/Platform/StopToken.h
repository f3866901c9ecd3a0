// Cooperative cancellation: a stop source, the tokens it hands out, callbacks run on a stop, and a
// thread that owns a source and joins on destruction.
//
// The interface is the standard library's (<stop_token>, std::jthread), member for member, because
// every long call in the core takes a token. We carry our own because the C++ libraries that ship
// with current macOS toolchains offer std::stop_token only behind an experimental switch; one
// implementation on every platform means the behaviour the tests check is the behaviour users get.
//
// Contract, as the standard's:
// - request_stop() is thread-safe, returns true for the one call that made the request, and runs
//   every registered callback on the calling thread before it returns.
// - A StopCallback made on a token whose stop was already requested runs at once, in its constructor.
// - A StopCallback's destructor deregisters it; if the callback is running on another thread at that
//   moment, the destructor waits for it to finish (never when it runs on this same thread).
// - A default-made token never stops; stop_possible() says whether a stop can still come.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace kestrix {

namespace detail {

struct StopCallbackBase {
    virtual void run() noexcept = 0;
    StopCallbackBase* prev = nullptr;
    StopCallbackBase* next = nullptr;

protected:
    ~StopCallbackBase() = default;
};

class StopState {
public:
    bool requested() const noexcept { return requested_.load(std::memory_order_acquire); }
    bool possible() const noexcept { return requested() || sources_.load(std::memory_order_acquire) > 0; }
    void addSource() noexcept { sources_.fetch_add(1, std::memory_order_relaxed); }
    void removeSource() noexcept { sources_.fetch_sub(1, std::memory_order_acq_rel); }

    bool requestStop() noexcept {
        std::unique_lock lock(mutex_);
        if (requested_.load(std::memory_order_relaxed)) return false;
        requested_.store(true, std::memory_order_release);
        runner_ = std::this_thread::get_id();
        while (head_ != nullptr) {
            StopCallbackBase* callback = head_;
            unlink(callback);
            running_ = callback;
            lock.unlock();
            callback->run();
            lock.lock();
            running_ = nullptr;
            finished_.notify_all();
        }
        return true;
    }

    // Returns false (and registers nothing) when the stop was already requested: the caller runs
    // the callback itself.
    bool add(StopCallbackBase* callback) noexcept {
        std::lock_guard lock(mutex_);
        if (requested_.load(std::memory_order_relaxed)) return false;
        callback->next = head_;
        if (head_ != nullptr) head_->prev = callback;
        head_ = callback;
        return true;
    }

    void remove(StopCallbackBase* callback) noexcept {
        std::unique_lock lock(mutex_);
        if (callback->prev != nullptr || head_ == callback) {
            unlink(callback);
            return;
        }
        // Not registered: either it already ran or it is running now. A callback that destroys
        // itself from inside its own run must not wait for itself.
        if (running_ == callback && runner_ != std::this_thread::get_id()) {
            finished_.wait(lock, [&] { return running_ != callback; });
        }
    }

private:
    void unlink(StopCallbackBase* callback) noexcept {
        if (callback->prev != nullptr) callback->prev->next = callback->next;
        else head_ = callback->next;
        if (callback->next != nullptr) callback->next->prev = callback->prev;
        callback->prev = callback->next = nullptr;
    }

    std::atomic<bool> requested_{false};
    std::atomic<long> sources_{0};
    std::mutex mutex_;
    std::condition_variable finished_;
    StopCallbackBase* head_ = nullptr;
    StopCallbackBase* running_ = nullptr;
    std::thread::id runner_;
};

}  // namespace detail

struct NoStopState {
    explicit NoStopState() = default;
};
inline constexpr NoStopState noStopState{};

class StopToken {
public:
    StopToken() noexcept = default;

    bool stop_requested() const noexcept { return state_ != nullptr && state_->requested(); }
    bool stop_possible() const noexcept { return state_ != nullptr && state_->possible(); }
    void swap(StopToken& other) noexcept { state_.swap(other.state_); }

    friend bool operator==(const StopToken& a, const StopToken& b) noexcept { return a.state_ == b.state_; }
    friend void swap(StopToken& a, StopToken& b) noexcept { a.swap(b); }

private:
    friend class StopSource;
    template <typename Callback>
    friend class StopCallback;
    explicit StopToken(std::shared_ptr<detail::StopState> state) noexcept : state_(std::move(state)) {}
    std::shared_ptr<detail::StopState> state_;
};

class StopSource {
public:
    StopSource() : state_(std::make_shared<detail::StopState>()) { state_->addSource(); }
    explicit StopSource(NoStopState) noexcept {}
    StopSource(const StopSource& other) noexcept : state_(other.state_) {
        if (state_) state_->addSource();
    }
    StopSource(StopSource&& other) noexcept : state_(std::move(other.state_)) {}
    StopSource& operator=(const StopSource& other) noexcept {
        if (this != &other) StopSource(other).swap(*this);
        return *this;
    }
    StopSource& operator=(StopSource&& other) noexcept {
        StopSource(std::move(other)).swap(*this);
        return *this;
    }
    ~StopSource() {
        if (state_) state_->removeSource();
    }

    bool request_stop() noexcept { return state_ != nullptr && state_->requestStop(); }
    StopToken get_token() const noexcept { return StopToken(state_); }
    bool stop_requested() const noexcept { return state_ != nullptr && state_->requested(); }
    bool stop_possible() const noexcept { return state_ != nullptr; }
    void swap(StopSource& other) noexcept { state_.swap(other.state_); }

    friend bool operator==(const StopSource& a, const StopSource& b) noexcept { return a.state_ == b.state_; }
    friend void swap(StopSource& a, StopSource& b) noexcept { a.swap(b); }

private:
    std::shared_ptr<detail::StopState> state_;
};

template <typename Callback>
class StopCallback final : private detail::StopCallbackBase {
public:
    template <typename C>
        requires std::is_constructible_v<Callback, C>
    explicit StopCallback(const StopToken& token, C&& callback) : callback_(std::forward<C>(callback)) {
        attach(token.state_);
    }
    template <typename C>
        requires std::is_constructible_v<Callback, C>
    explicit StopCallback(StopToken&& token, C&& callback) : callback_(std::forward<C>(callback)) {
        attach(std::move(token.state_));
    }
    ~StopCallback() {
        if (state_) state_->remove(this);
    }
    StopCallback(const StopCallback&) = delete;
    StopCallback& operator=(const StopCallback&) = delete;

private:
    void attach(std::shared_ptr<detail::StopState> state) {
        if (!state) return;
        if (state->add(this)) state_ = std::move(state);
        else if (state->requested()) std::invoke(callback_);
    }
    void run() noexcept override { std::invoke(callback_); }

    Callback callback_;
    std::shared_ptr<detail::StopState> state_;
};

template <typename Callback>
StopCallback(StopToken, Callback) -> StopCallback<Callback>;

// Sleeps for `duration` or until a stop is requested, whichever comes first. Returns whether the
// stop came (also when it had come before the call).
template <typename Rep, typename Period>
bool sleepUnlessStopped(const StopToken& stop, std::chrono::duration<Rep, Period> duration) {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    StopCallback onStop(stop, [&] {
        std::lock_guard lock(mutex);
        stopped = true;
        wake.notify_all();
    });
    std::unique_lock lock(mutex);
    wake.wait_for(lock, duration, [&] { return stopped; });
    return stopped;
}

// A thread that owns a stop source, passes its token to the function when the function takes one,
// and on destruction requests a stop and joins.
class JThread {
public:
    JThread() noexcept : source_(noStopState) {}

    template <typename F, typename... Args>
        requires(!std::is_same_v<std::remove_cvref_t<F>, JThread>)
    explicit JThread(F&& f, Args&&... args) {
        if constexpr (std::is_invocable_v<std::decay_t<F>, StopToken, std::decay_t<Args>...>) {
            thread_ = std::thread(std::forward<F>(f), source_.get_token(), std::forward<Args>(args)...);
        } else {
            thread_ = std::thread(std::forward<F>(f), std::forward<Args>(args)...);
        }
    }

    JThread(JThread&&) noexcept = default;
    JThread& operator=(JThread&& other) noexcept {
        if (this != &other) {
            stopAndJoin();
            thread_ = std::move(other.thread_);
            source_ = std::move(other.source_);
        }
        return *this;
    }
    ~JThread() { stopAndJoin(); }

    bool joinable() const noexcept { return thread_.joinable(); }
    void join() { thread_.join(); }
    void detach() { thread_.detach(); }
    std::thread::id get_id() const noexcept { return thread_.get_id(); }
    StopSource get_stop_source() noexcept { return source_; }
    StopToken get_stop_token() const noexcept { return source_.get_token(); }
    bool request_stop() noexcept { return source_.request_stop(); }

private:
    void stopAndJoin() {
        if (thread_.joinable()) {
            source_.request_stop();
            thread_.join();
        }
    }

    StopSource source_;
    std::thread thread_;
};

}  // namespace kestrix
