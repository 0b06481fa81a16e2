/*
 * Implements the latch as a state record guarded by its own OS mutex. Each request takes that
 * mutex after a short spin and is granted through try_s or try_x. Otherwise the caller is parked
 * in a cell of the process wait array, with the mutex released for the sleep and retaken to retry.
 * Releasers change the state under the mutex, drop it, then wake every cell registered on the
 * latch's address, or on the block's address for I/O waits. The wait array is a fixed set of cells
 * with events, reached through a global pointer that the first warr_create sets.
 */
#include "util/util_latch.h"

#include <atomic>
#include <cstdlib>

#include "util/util_trace.h"

namespace {

// Tries of the latch's lock before its holder is waited for in the kernel:
// the lock is kept for a few instructions only, so a short spin mostly wins
// it without a sleep.
constexpr u32 LATCH_LOCK_SPIN = 64;

// Null until warr_create installs an array; warr_free of that same array clears it.
std::atomic<warr_t*> g_warr{nullptr};
// Orders the cells of every array by the time they were reserved.
std::atomic<u32> g_warr_sequence{0};

// A spin hint on x86; on other targets the spin just retries at once.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Tries the mutex without blocking up to 64 times, then blocks in the kernel.
void lock_enter(latch_t* l) {
    for (u32 i = 0; i < LATCH_LOCK_SPIN; i++) {
        if (os_mutex_enter_nowait(&l->lock)) return;
        cpu_relax();
    }
    os_mutex_enter(&l->lock);
}

void lock_exit(latch_t* l) { os_mutex_exit(&l->lock); }

// Called holding the latch's lock, which it releases for the wait and takes
// again: sleeps in a cell of the process's array until a releaser wakes
// `object`, or yields once when no cell can be had.
void wait_once(latch_t* l, void* object, i32 type) {
    warr_t* a = warr_sys();
    // The cell is reserved, and its event reset, before the latch's lock is released. A releaser
    // that changes state and wakes right after therefore finds the cell and sets its event, and
    // the wait returns at once instead of missing the wake.
    i32 cell = a != nullptr ? warr_cell_reserve(a, object, type) : -1;
    lock_exit(l);
    if (cell >= 0) warr_cell_wait(a, cell);
    else os_thread_sleep(0);
    // A wake grants nothing: callers retry in a loop under the retaken lock, since another thread
    // may have won meanwhile.
    lock_enter(l);
}

// A shared hold granted at once, under the latch's lock: while the latch
// is free, or shared with no exclusive request waiting.
bool try_s(latch_t* l) {
    // A waiting exclusive request (flag set) turns away new shared requests, even while the latch
    // is only shared.
    if (l->state == LATCH_FREE) l->state = LATCH_SHARED;
    else if (l->state != LATCH_SHARED || l->x_waiter_flag) return false;
    l->s_count++;
    return true;
}

// An exclusive hold granted at once, under the latch's lock: while the
// latch is free, or held exclusively by the same owner.
bool try_x(latch_t* l, u32 owner) {
    if (l->state == LATCH_FREE) {
        // A fresh exclusive grant clears the flag. Other exclusive waiters set it again when their
        // retry fails.
        l->state = LATCH_EX;
        l->x_owner = owner;
        l->x_waiter_flag = 0;
        l->x_recursion = 1;
        return true;
    }
    // Recursion is matched by owner id only; a shared holder cannot move up to exclusive here.
    if (l->state != LATCH_EX || l->x_owner != owner) return false;
    l->x_recursion++;
    return true;
}

void wake(const void* object) {
    // Without an array there is nothing to signal; waiters then poll through os_thread_sleep(0).
    if (warr_t* a = warr_sys()) warr_wake(a, object);
}

// The acquire load pairs with the release store in latch_block_io_done, so the block's contents
// written before that store are seen.
u32 io_state_load(const latch_t* l) { return std::atomic_ref<u32>(*l->io_state).load(std::memory_order_acquire); }

[[noreturn]] void unbalanced(const char* what, const latch_t* l) {
    char msg[128];
    // snprintf cuts the message at 128 bytes.
    snprintf(msg, sizeof msg, "%s: latch %p is not held so\n", what, static_cast<const void*>(l));
    util_fatal_exit(msg, -1);
}

}  // namespace

// The file and line are dropped, and the result is always 1.
int latch_create(latch_t* latch, const char* /*file*/, u32 /*line*/) {
    os_mutex_create(&latch->lock);
    os_mutex_set_level(&latch->lock, LATCH_MUTEX_LEVEL);
    latch->s_count = 0;
    latch->x_recursion = 0;
    latch->x_owner = 0;
    latch->s_waiters = 0;
    latch->x_waiters = 0;
    latch->io_waiters = 0;
    latch->x_waiter_flag = 0;
    latch->state = LATCH_FREE;
    latch->block = nullptr;
    latch->io_state = nullptr;
    return 1;
}

void latch_free(latch_t* latch) { os_mutex_free(&latch->lock); }

void latch_block_set(latch_t* latch, void* block, u32* io_state) {
    // Set under the lock so waiters holding it see block and io_state together.
    os_mutex_guard g(&latch->lock);
    latch->block = block;
    latch->io_state = io_state;
}

void latch_s_lock(latch_t* l) {
    lock_enter(l);
    while (!try_s(l)) {
        // Counted so latch_x_unlock knows someone needs a wake.
        l->s_waiters++;
        wait_once(l, l, WARR_S_LATCH);
        l->s_waiters--;
    }
    lock_exit(l);
}

int latch_s_lock_nowait(latch_t* l) {
    lock_enter(l);
    int got = try_s(l) ? 1 : 0;
    lock_exit(l);
    return got;
}

void latch_s_unlock(latch_t* l) {
    lock_enter(l);
    if (l->state != LATCH_SHARED || l->s_count == 0) unbalanced("latch_s_unlock", l);
    l->s_count--;
    if (l->s_count == 0) l->state = LATCH_FREE;
    // Only the last shared holder wakes, and only for a waiting exclusive request. With three
    // holders and one waiter, only the third unlock wakes.
    bool wake_them = l->s_count == 0 && l->x_waiter_flag;
    lock_exit(l);
    // Woken after the latch's lock is dropped, keeping the lock order.
    if (wake_them) wake(l);
}

// The caller names the owner, so recursion is counted for that id rather than for the calling
// thread.
void latch_x_lock_for(latch_t* l, u32 owner) {
    lock_enter(l);
    while (!try_x(l, owner)) {
        l->x_waiters++;
        // Set before sleeping so shared requests arriving meanwhile are held back.
        l->x_waiter_flag = 1;
        wait_once(l, l, WARR_X_LATCH);
        l->x_waiters--;
    }
    lock_exit(l);
}

void latch_x_lock(latch_t* l) { latch_x_lock_for(l, os_thread_get_curr_id()); }

int latch_x_lock_nowait(latch_t* l) {
    u32 me = os_thread_get_curr_id();
    lock_enter(l);
    int got = try_x(l, me) ? 1 : 0;
    lock_exit(l);
    return got;
}

void latch_x_unlock(latch_t* l) {
    lock_enter(l);
    // No owner check: any thread may release.
    if (l->state != LATCH_EX || l->x_recursion == 0) unbalanced("latch_x_unlock", l);
    l->x_recursion--;
    bool wake_them = false;
    // Two x_lock calls need two unlocks; the first leaves x_recursion at 1 and the latch held.
    if (l->x_recursion == 0) {
        l->x_owner = 0;
        l->x_waiter_flag = 0;
        l->state = LATCH_FREE;
        // Shared and exclusive waiters all wake and race through try_s and try_x.
        wake_them = l->s_waiters > 0 || l->x_waiters > 0;
    }
    lock_exit(l);
    if (wake_them) wake(l);
}

void latch_block_io_wait(latch_t* l) {
    // A lock-free fast path, with no block tie or I/O already done.
    if (l->io_state == nullptr || io_state_load(l) == LATCH_BLOCK_IO_READY) return;
    lock_enter(l);
    // Checked again under the lock. latch_block_io_done stores and reads io_waiters under the same
    // lock, so a waiter counted here cannot miss its wake.
    while (io_state_load(l) != LATCH_BLOCK_IO_READY) {
        l->io_waiters++;
        // Waits on the block's address, so latch waiters and I/O waiters wake apart.
        wait_once(l, l->block, WARR_X_LATCH);
        l->io_waiters--;
    }
    lock_exit(l);
}

void latch_block_io_done(latch_t* l) {
    if (l->io_state == nullptr) return;
    lock_enter(l);
    // Stored under the lock so it is ordered against waiters' checks in latch_block_io_wait.
    std::atomic_ref<u32>(*l->io_state).store(LATCH_BLOCK_IO_READY, std::memory_order_release);
    bool wake_them = l->io_waiters > 0;
    lock_exit(l);
    if (wake_them) wake(l->block);
}

// There is nothing to set up.
int latch_sys_init() { return 1; }

warr_t* warr_sys() { return g_warr.load(std::memory_order_acquire); }

warr_t* warr_create(u32 n) {
    if (n == 0) return nullptr;
    warr_t* a = static_cast<warr_t*>(calloc(1, sizeof(warr_t)));
    warr_cell_t* cells = static_cast<warr_cell_t*>(calloc(n, sizeof(warr_cell_t)));
    // Either allocation may fail; free of null does nothing, so both are freed.
    if (a == nullptr || cells == nullptr) {
        free(a);
        free(cells);
        return nullptr;
    }
    os_mutex_create(&a->lock);
    os_mutex_set_level(&a->lock, WARR_MUTEX_LEVEL);
    a->n_cells = n;
    a->n_used = 0;
    a->cells = cells;
    for (u32 i = 0; i < n; i++) {
        cells[i].object = nullptr;
        cells[i].request_type = WARR_FREE;
        cells[i].sequence = 0;
        cells[i].thread = 0;
        os_event_create(&cells[i].event);
    }
    warr_t* none = nullptr;
    // Installed only when no process array exists yet; a later array is returned but the latches
    // never use it.
    g_warr.compare_exchange_strong(none, a, std::memory_order_acq_rel);
    return a;
}

void warr_free(warr_t* a) {
    if (a == nullptr) return;
    warr_t* self = a;
    // Clears the global only when it points at this array.
    g_warr.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    for (u32 i = 0; i < a->n_cells; i++) os_event_free(&a->cells[i].event);
    free(a->cells);
    os_mutex_free(&a->lock);
    free(a);
}

// Scans for the first cell with no object; a full array returns at once without a scan.
i32 warr_cell_reserve(warr_t* a, void* object, i32 request_type) {
    os_mutex_guard g(&a->lock);
    if (a->n_used == a->n_cells) return -1;
    for (u32 i = 0; i < a->n_cells; i++) {
        warr_cell_t* c = &a->cells[i];
        if (c->object != nullptr) continue;
        c->object = object;
        c->request_type = request_type;
        // One counter is shared by all arrays, so sequences order reservations process-wide.
        c->sequence = g_warr_sequence.fetch_add(1, std::memory_order_relaxed);
        c->thread = os_thread_get_curr_id();
        // Reset under the array lock, before the index is returned, so a signal arriving before
        // warr_cell_wait still releases the wait.
        os_event_reset(&c->event);
        a->n_used++;
        return static_cast<i32>(i);
    }
    return -1;
}

void warr_cell_free(warr_t* a, i32 index) {
    os_mutex_guard g(&a->lock);
    warr_cell_t* c = &a->cells[index];
    c->object = nullptr;
    c->request_type = WARR_FREE;
    c->sequence = 0;
    c->thread = 0;
    a->n_used--;
}

// The cell stays reserved until its waiter wakes, so later wakes of the same object signal it
// again, which does no harm.
void warr_cell_wait(warr_t* a, i32 index) {
    os_event_wait(&a->cells[index].event);
    warr_cell_free(a, index);
}

int warr_wake(warr_t* a, const void* object) {
    if (a == nullptr || object == nullptr) return 0;
    u32 batch[WARR_WAKE_BATCH];
    u32 n_batch = 0;
    i64 oldest = -1;
    {
        os_mutex_guard g(&a->lock);
        u32 seen = 0;
        // Stops once n_used occupied cells have been seen.
        for (u32 i = 0; i < a->n_cells && seen < a->n_used; i++) {
            warr_cell_t* c = &a->cells[i];
            if (c->object == nullptr) continue;
            seen++;
            if (c->object != object) continue;
            if (oldest >= 0) {
                // After an N_LATCH request only the oldest waiter is woken.
                if (c->sequence < a->cells[oldest].sequence) oldest = i;
            } else if (c->request_type == WARR_N_LATCH) {
                // The first N_LATCH cell starts the oldest search. Cells batched before it are
                // then not signalled.
                oldest = i;
            } else if (n_batch < WARR_WAKE_BATCH) {
                // Up to 1000 cells are signalled after the array lock drops; cells past that are
                // signalled under the lock.
                batch[n_batch++] = i;
            } else {
                os_event_set(&c->event);
            }
        }
    }
    // A cell's event lives as long as the array, and a stray signal of a
    // cell reserved again meanwhile only makes its waiter look again.
    if (oldest >= 0) {
        os_event_set(&a->cells[oldest].event);
        return 1;
    }
    for (u32 i = 0; i < n_batch; i++) os_event_set(&a->cells[batch[i]].event);
    return 0;
}

void warr_print(FILE* out) {
    warr_t* a = warr_sys();
    if (a == nullptr || out == nullptr) return;
    // Held so cells cannot change mid-print.
    os_mutex_guard g(&a->lock);
    for (u32 i = 0; i < a->n_cells; i++) {
        const warr_cell_t* c = &a->cells[i];
        if (c->object == nullptr) continue;
        fprintf(out, "+++++++++++++++++++++++++++++++\n");
        fprintf(out, "wait for : %p\n", c->object);
        if (c->request_type == WARR_X_LATCH) fprintf(out, "request_type : X_LATCH\n");
        else if (c->request_type == WARR_S_LATCH) fprintf(out, "request_type : S_LATCH\n");
        else fprintf(out, "request_type : N_LATCH\n");
        fprintf(out, "waiting thread : %x\n", c->thread);
    }
    fprintf(out, "%d warr cells used\n", static_cast<int>(a->n_used));
}

// Takes the process array's lock from outside; nothing happens when no array exists.
void warr_lock() {
    if (warr_t* a = warr_sys()) os_mutex_enter(&a->lock);
}

void warr_unlock() {
    if (warr_t* a = warr_sys()) os_mutex_exit(&a->lock);
}
