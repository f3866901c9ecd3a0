// A shared, read-only value that is freed on a thread pool rather than wherever its last owner
// happens to let go of it. Tearing down a large structure (a storage tree of hundreds of
// thousands of nodes) takes long enough to stall the UI thread when a screen drops it there.
//
// The value is immutable, so once the last reference is gone nothing can still read it and the
// pool may free it at leisure. The pool must outlive every copy of the pointer: a model's pool
// does, as it outlives the model, and ~QThreadPool waits for the freeing to finish.
#pragma once

#include <QThreadPool>

#include <memory>
#include <utility>

namespace kestrix::app {

template <typename T>
std::shared_ptr<const T> freedOnPool(T value, QThreadPool& pool) {
    return std::shared_ptr<const T>(new T(std::move(value)), [pool = &pool](const T* dropped) {
        pool->start([dropped] { delete dropped; });
    });
}

}  // namespace kestrix::app
