// Cancellation tokens: who sees a stop, which callbacks run when, and what waits for what.
#include "KestrixKit/Platform/StopToken.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace kestrix {
namespace {

using namespace std::chrono_literals;

TEST(StopTokenTest, AStopReachesEveryTokenOnceAndOnlyFromItsOwnSource) {
    StopSource source, other;
    StopToken token = source.get_token(), copy = token;
    EXPECT_TRUE(token.stop_possible());
    EXPECT_FALSE(token.stop_requested());

    EXPECT_TRUE(source.request_stop());
    EXPECT_FALSE(source.request_stop());  // only the first request is the one that stopped it
    EXPECT_TRUE(token.stop_requested());
    EXPECT_TRUE(copy.stop_requested());
    EXPECT_FALSE(other.get_token().stop_requested());

    StopToken none;
    EXPECT_FALSE(none.stop_possible());
    EXPECT_FALSE(StopSource(noStopState).request_stop());

    // A token whose sources are all gone without a stop can never stop; one that was stopped stays so.
    StopToken orphan = StopSource().get_token();
    EXPECT_FALSE(orphan.stop_possible());
    StopToken stopped;
    {
        StopSource s;
        stopped = s.get_token();
        s.request_stop();
    }
    EXPECT_TRUE(stopped.stop_possible());
    EXPECT_TRUE(stopped.stop_requested());
}

TEST(StopTokenTest, CallbacksRunOnceOnTheStop_AtOnceWhenLate_NeverWhenGoneBefore) {
    StopSource source;
    int early = 0, removed = 0, late = 0;
    StopCallback a(source.get_token(), [&] { ++early; });
    StopCallback b(source.get_token(), [&] { ++early; });
    { StopCallback gone(source.get_token(), [&] { ++removed; }); }
    EXPECT_EQ(early, 0);

    source.request_stop();
    source.request_stop();
    EXPECT_EQ(early, 2);
    EXPECT_EQ(removed, 0);

    StopCallback c(source.get_token(), [&] { ++late; });
    EXPECT_EQ(late, 1);
    StopCallback never(StopToken{}, [&] { ++late; });
    EXPECT_EQ(late, 1);
}

TEST(StopTokenTest, DestroyingACallbackWaitsForItsRunOnAnotherThread) {
    StopSource source;
    std::atomic<bool> started{false}, finished{false};
    auto callback = std::make_unique<StopCallback<std::function<void()>>>(source.get_token(), [&] {
        started = true;
        std::this_thread::sleep_for(100ms);
        finished = true;
    });
    std::thread stopper([&] { source.request_stop(); });
    while (!started) std::this_thread::yield();
    callback.reset();  // must not return while the callback still runs: it uses what we free next
    EXPECT_TRUE(finished);
    stopper.join();
}

TEST(StopTokenTest, ACallbackMayDestroyItselfWhileItRuns) {
    StopSource source;
    std::unique_ptr<StopCallback<std::function<void()>>> self;
    bool ran = false;
    self = std::make_unique<StopCallback<std::function<void()>>>(source.get_token(), [&] {
        ran = true;
        self.reset();
    });
    source.request_stop();
    EXPECT_TRUE(ran);
    EXPECT_EQ(self, nullptr);
}

TEST(StopTokenTest, ManyThreadsRegisterAndRequestAtOnce) {
    for (int round = 0; round < 50; ++round) {
        StopSource source;
        std::atomic<int> ran{0};
        {
            std::vector<JThread> threads;
            for (int t = 0; t < 4; ++t) {
                threads.emplace_back([&] {
                    StopCallback callback(source.get_token(), [&] { ran.fetch_add(1); });
                    source.request_stop();
                });
            }
        }
        EXPECT_EQ(ran.load(), 4);  // each callback ran: the stop came while it was registered, or at once
    }
}

TEST(StopTokenTest, AThreadIsStoppedAndJoinedWhenDestroyed_AndASleepEndsAtTheStop) {
    std::atomic<bool> sawStop{false};
    {
        JThread worker([&](StopToken stop) { sawStop = sleepUnlessStopped(stop, 1h); });
    }
    EXPECT_TRUE(sawStop);

    int value = 0;
    { JThread plain([&](int v) { value = v; }, 7); }
    EXPECT_EQ(value, 7);

    EXPECT_FALSE(sleepUnlessStopped(StopToken{}, 1ms));
    StopSource stopped;
    stopped.request_stop();
    EXPECT_TRUE(sleepUnlessStopped(stopped.get_token(), 1h));
}

}  // namespace
}  // namespace kestrix
