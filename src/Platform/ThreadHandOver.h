#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace corvantile::handover {

// Marks a hand-over of data between threads that is ordered only by Qt's own
// locking. Qt's thread pool and futures synchronise through futexes, which
// ThreadSanitizer cannot see, so work queued on a worker and a result read
// back after the future finished look unordered to it although they are not.
// The side that hands the data over calls `release` after its last write, the
// side that takes it calls `acquire` before its first read, both with the
// same key (the address of the shared state). Outside a ThreadSanitizer build
// both compile to nothing.
inline void release([[maybe_unused]] const void* key) noexcept {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(key));
#endif
}

inline void acquire([[maybe_unused]] const void* key) noexcept {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(key));
#endif
}

}  // namespace corvantile::handover
