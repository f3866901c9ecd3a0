// Runs a numbered set of tasks on threads of their own, a bounded number at a time.
//
// Bounded parallel work (a back-fill's pairs, a benchmark's concurrency levels) needs the same
// three things: start the tasks in order, never more than the limit at once, and start no more once
// a stop is requested. Running tasks are expected to watch the same stop themselves; every task
// that started is waited for before the runner returns.
#pragma once

#include <algorithm>
#include <cstddef>
#include <semaphore>
#include <thread>
#include <vector>

#include "KestrixKit/Platform/StopToken.h"

namespace kestrix {

// Calls task(i) for i = 0, 1, …, count − 1, each on its own thread, at most max(limit, 1) at once,
// starting no further task once `stop` is requested. Returns when every started task has returned.
// `task` is called from several threads at once and must not throw.
template <typename Task>
void runBounded(std::size_t count, std::size_t limit, StopToken stop, const Task& task) {
    // The most threads a process would sensibly run at once; a larger limit means "no limit".
    constexpr std::ptrdiff_t maxSlots = 1024;
    std::counting_semaphore<maxSlots> slots(static_cast<std::ptrdiff_t>(std::clamp<std::size_t>(limit, 1, maxSlots)));
    std::vector<JThread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        slots.acquire();
        if (stop.stop_requested()) {
            slots.release();
            break;
        }
        threads.emplace_back([&slots, &task, i] {
            task(i);
            slots.release();
        });
    }
}  // the threads join here

}  // namespace kestrix
