// Waiting in tests for what another thread makes true.
#pragma once

#include "os/os_sync.h"

namespace zt_test {

// Polls the condition every millisecond for up to `ms` milliseconds; its
// last value.
template <typename F>
bool eventually(F cond, int ms = 10000) {
    for (int i = 0; i < ms; i++) {
        if (cond()) return true;
        os_thread_sleep(1);
    }
    return cond();
}

}  // namespace zt_test
