#pragma once

// How far the memory a process holds rose at its highest while one step ran.
//
// In a normal build that is the resident peak (PeakMemory.h). Not where a
// sanitizer's allocator serves malloc: AddressSanitizer keeps each freed
// block in its quarantine (up to 256 MB) instead of handing the memory out
// again, so a step that allocates, frees and allocates again grows the
// resident peak by everything it ever allocated, however little it held at
// once. There the allocator's own hooks count the bytes allocated and not yet
// freed, and the figure is the highest rise of that count: what the step held,
// whatever the sanitizer keeps beside it. Either way the figure is the whole
// process's, so only a step that runs alone is measured by it.

#include "support/PeakMemory.h"

#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORVANTILE_TEST_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CORVANTILE_TEST_SANITIZER_ALLOCATOR 1
#endif
#endif

#if defined(CORVANTILE_TEST_SANITIZER_ALLOCATOR)
// The sanitizers' allocator interface (GCC installs no header for it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                              void (*freeHook)(const volatile void*));
int __sanitizer_get_ownership(const volatile void* pointer);
size_t __sanitizer_get_allocated_size(const volatile void* pointer);
}
#endif

namespace corvantile::test {

namespace held_memory {

#if defined(CORVANTILE_TEST_SANITIZER_ALLOCATOR)
// Bytes allocated minus bytes freed since the hooks went in, and the highest
// that count reached since the last reset. Constant-initialised: the hooks
// may run before any constructor of this program.
inline std::atomic<qint64> allocated{0};
inline std::atomic<qint64> highest{0};

// Called by the allocator on every thread, for memory that Qt and the system
// libraries allocate too. Allocates nothing.
inline void onAllocated(const volatile void*, size_t size) {
    const qint64 now = allocated.fetch_add(qint64(size), std::memory_order_relaxed) + qint64(size);
    qint64 seen = highest.load(std::memory_order_relaxed);
    while (now > seen && !highest.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

// Runs before the block goes to the quarantine, while it still counts as
// allocated.
inline void onFreed(const volatile void* pointer) {
    if (!pointer || !__sanitizer_get_ownership(pointer)) return;
    allocated.fetch_sub(qint64(__sanitizer_get_allocated_size(pointer)), std::memory_order_relaxed);
}

inline bool hooksInstalled() {
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks(&onAllocated, &onFreed) != 0;
    return installed;
}
#endif

}  // namespace held_memory

// The highest rise, in bytes, of what the process held while `step` ran over
// what it held when the step began; nothing where it cannot be measured.
inline std::optional<qint64> peakHeldGrowthDuring(const std::function<void()>& step) {
#if defined(CORVANTILE_TEST_SANITIZER_ALLOCATOR)
    if (held_memory::hooksInstalled()) {
        const qint64 before = held_memory::allocated.load();
        held_memory::highest.store(before);
        step();
        return held_memory::highest.load() - before;
    }
#endif
    return peakGrowthDuring(step);
}

}  // namespace corvantile::test
