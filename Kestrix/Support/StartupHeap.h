// The heap the window is built on, backed by huge pages where the system offers them.
//
// Opening the window touches several megabytes of fresh memory: widgets, font and glyph caches,
// and the window's own 2.6 MB buffer. With 4 KiB pages every first touch is a page fault, and on a
// virtualised machine a fault costs 10–15 µs: over a thousand of them were a sixth of the time to
// the first paint. Memory advised as huge pages faults in 2 MiB at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrix::app::StartupHeap {

struct Range {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    bool empty() const { return end <= begin; }
};

// Grows the heap by `bytes`, advises the whole 2 MiB pages inside as huge pages and lines the heap's
// top up with the first of them, so the allocations that follow land there. Larger blocks (the
// window's buffer) are served from the heap rather than mapped one by one, and the grown heap is
// kept rather than handed back. Call it first in main(), before any thread exists. Returns the
// advised range; empty where the heap could not grow or the system has no huge pages to give.
Range reserve(std::size_t bytes = std::size_t{16} << 20);

}  // namespace kestrix::app::StartupHeap
