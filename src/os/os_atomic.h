// Interlocked counters shared between threads without a lock.
#pragma once

#include <atomic>

#include "os/os_types.h"

// One interlocked increment; the incremented value.
inline u32 os_atomic_inc(u32* p) {
    return std::atomic_ref<u32>(*p).fetch_add(1, std::memory_order_acq_rel) + 1;
}

// One interlocked decrement; the decremented value.
inline u32 os_atomic_dec(u32* p) {
    return std::atomic_ref<u32>(*p).fetch_sub(1, std::memory_order_acq_rel) - 1;
}
