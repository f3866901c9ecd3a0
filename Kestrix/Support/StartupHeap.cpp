#include "Kestrix/Support/StartupHeap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace kestrix::app::StartupHeap {

namespace {

constexpr std::uintptr_t hugePage = std::uintptr_t{2} << 20;

// Holds the heap's top on the first huge page; never freed, and never touched beyond its header.
void* volatile spacer = nullptr;

}  // namespace

Range reserve(std::size_t bytes) {
    // Blocks up to this size come from the heap; the window's buffer at twice the pixel density
    // (about 10 MB) still does.
    constexpr int servedFromHeap = 16 << 20;
    // The heap grows with one block below the threshold, is kept (not trimmed) once it is free,
    // and large blocks are carved from it afterwards.
    if (bytes > servedFromHeap || mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes) + servedFromHeap) == 0) return {};
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(bytes) * 2);
    void* block = std::malloc(bytes);
    mallopt(M_MMAP_THRESHOLD, servedFromHeap);
    if (!block) return {};
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    // Only the heap proper (another allocator may stand in, under the sanitizers) is lined up.
    if (at + bytes > reinterpret_cast<std::uintptr_t>(::sbrk(0))) {
        std::free(block);
        return {};
    }
    Range range{(at + hugePage - 1) & ~(hugePage - 1), (at + bytes) & ~(hugePage - 1)};
    // The advice must come before anything is written inside: a page already faulted in small
    // keeps its whole 2 MiB small.
    if (range.empty() || ::madvise(reinterpret_cast<void*>(range.begin), range.end - range.begin, MADV_HUGEPAGE) != 0) {
        std::free(block);
        return {};
    }
    std::free(block);
    // The block went back to the top of the heap. A spacer up to the first huge page makes the
    // next block start there: a chunk's header is one word, and sizes round up to 16 bytes.
    if (const std::uintptr_t gap = range.begin - at; gap >= 32) spacer = std::malloc(gap - sizeof(std::size_t));
    return range;
}

}  // namespace kestrix::app::StartupHeap
