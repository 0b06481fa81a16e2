/*
 * Implements the spin latch as two words under a mutex that waiters poll, sleeping a millisecond
 * outside it between tries, plus the two-character tag copy.
 */
#include "rlog/rlog_util.h"

#include <cstring>

namespace {

constexpr u32 LATCH_SPIN_SLEEP_MS = 1;

}  // namespace

void latch_spin_init(latch_spin_t* latch) {
    latch->flag = 0;
    latch->shared_count = 0;
    os_mutex_create(&latch->cs);
}

void latch_spin_free(latch_spin_t* latch) { os_mutex_free(&latch->cs); }

void latch_spin_enter_s(latch_spin_t* latch) {
    for (;;) {
        os_mutex_enter(&latch->cs);
        // Shared callers join while the latch is held shared; an exclusive holder leaves
        // shared_count at 0 and so keeps them out.
        if (latch->flag == 0 || latch->shared_count > 0) break;
        os_mutex_exit(&latch->cs);
        os_thread_sleep(LATCH_SPIN_SLEEP_MS);
    }
    latch->shared_count++;
    latch->flag = 1;
    os_mutex_exit(&latch->cs);
}

void latch_spin_enter_x(latch_spin_t* latch) {
    for (;;) {
        os_mutex_enter(&latch->cs);
        if (latch->flag == 0) break;
        os_mutex_exit(&latch->cs);
        os_thread_sleep(LATCH_SPIN_SLEEP_MS);
    }
    latch->flag = 1;
    os_mutex_exit(&latch->cs);
}

void latch_spin_exit(latch_spin_t* latch) {
    os_mutex_enter(&latch->cs);
    // A count below 2 means the exclusive holder or the last shared one, and either releases the
    // latch fully; two shared holders go 2, then 1, then released.
    if (latch->shared_count < 2) {
        latch->flag = 0;
        latch->shared_count = 0;
    } else {
        latch->shared_count--;
    }
    os_mutex_exit(&latch->cs);
}

void util_tag2_get(const void* buf, char* out) {
    memcpy(out, buf, 2);
    out[2] = '\0';
}
