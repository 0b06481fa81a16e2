/*
 * Keeps the process-wide pool of log buffers: one mapped region cut into equal, aligned buffers
 * whose descriptors start on a free list guarded by free_cs. Callers take buffers in batches with
 * rlog3_bufs_take and give them back one at a time with rlog3_buf_free_push, which counts pushes
 * and broadcasts free_cond. A caller that found too few reads the push count first, then waits in
 * rlog3_bufs_wait until the count changes or time runs out. Growth groups of four buffers sit on a
 * second list under grow_cs and are unmapped before the main region when the pool is destroyed.
 * rlog3_bufs_create must run before the other calls.
 */
#include "rlog/rlog3_buf.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

#include "os/os_mem.h"
#include "rlog/rlog3_addr.h"
#include "util/util_byte.h"
#include "util/util_trace.h"

// Zero-initialised, so total is 0 and the create and destroy guards see no pool until
// rlog3_bufs_create succeeds.
rlog3_buf_pool_t rlog3_buf_pool = {};

namespace {

// Size of one buffer in bytes, widened to 64 bits before the multiply so a large page count times
// the page size does not wrap in 32 bits.
u64 buf_bytes() { return static_cast<u64>(rlog3_buf_pool.buf_pages) * g_rlog_page_size; }

// Buffers start on a multiple of their own size, and never below the I/O
// alignment, so every page of them can go to an unbuffered file as it is.
u64 buf_align() {
    u64 b = buf_bytes();
    return b > OS_IO_ALIGN ? b : OS_IO_ALIGN;
}

// Rounds p up to the next multiple of a with division, so a need not be a power of two; e.g.
// v=5000, a=4096 gives (5000+4095)/4096*4096 = 8192, and an already aligned 8192 stays 8192.
u8* align_up(u8* p, u64 a) {
    auto v = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<u8*>((v + a - 1) / a * a);
}

// Marks a buffer as holding nothing; data is left as it is, so the buffer keeps its slot in the
// region.
void buf_empty(rlog3_buf_t* b) {
    b->end_lsn = LSN_NULL;
    b->pages_used = 0;
}

}  // namespace

// Fails without change when a pool already exists (total non-zero) or when n or pages is 0.
int rlog3_bufs_create(u32 n, u32 pages) {
    rlog3_buf_pool_t* p = &rlog3_buf_pool;
    if (p->total != 0 || n == 0 || pages == 0) return 0;
    p->buf_pages = pages;
    u64 bytes = buf_bytes(), align = buf_align();
    // One allocation of n buffers and room to align the first one.
    p->raw_size = bytes * n + align;
    // The extra align bytes make room for rounding: rounding raw up moves the start by at most
    // align-1 bytes, so all n buffers still fit after it.
    p->raw = static_cast<u8*>(os_mem_map(p->raw_size));
    p->descs = new (std::nothrow) rlog3_buf_t[n];
    // Either allocation can fail on its own; whichever succeeded is released and the pool struct
    // reset to zeros, so total stays 0.
    if (p->raw == nullptr || p->descs == nullptr) {
        if (p->raw != nullptr) os_mem_unmap(p->raw, p->raw_size);
        delete[] p->descs;
        *p = {};
        return 0;
    }
    util_list_init(&p->free);
    util_list_init(&p->groups);
    // Every buffer lies a whole number of buffer sizes after base.
    u8* base = align_up(p->raw, align);
    for (u32 i = 0; i < n; i++) {
        rlog3_buf_t* b = &p->descs[i];
        buf_empty(b);
        b->data = base + bytes * i;
        util_list_add_last(&p->free, b);
    }
    // The locks and the condition are made only once the memory is there, so the failure path
    // above has none to free.
    os_mutex_create(&p->free_cs);
    os_mutex_create(&p->grow_cs);
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    // The condition uses the monotonic clock, matching the absolute deadline rlog3_bufs_wait
    // computes with CLOCK_MONOTONIC, so wall-clock changes cannot stretch or cut a wait.
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    pthread_cond_init(&p->free_cond, &ca);
    pthread_condattr_destroy(&ca);
    p->pushes = 0;
    // total is set last: a non-zero total is what marks the pool as existing.
    p->total = n;
    return 1;
}

void rlog3_bufs_destroy() {
    rlog3_buf_pool_t* p = &rlog3_buf_pool;
    if (p->total == 0) return;
    // Growth groups go first, while total is still non-zero, since rlog3_bufs_free_groups returns
    // at once on a zero total.
    rlog3_bufs_free_groups();
    os_mem_unmap(p->raw, p->raw_size);
    delete[] p->descs;
    pthread_cond_destroy(&p->free_cond);
    os_mutex_free(&p->free_cs);
    os_mutex_free(&p->grow_cs);
    *p = {};
}

// All or nothing: either n buffers move under one hold of free_cs, or none do.
int rlog3_bufs_take(util_list_t<rlog3_buf_t>* l, u32 n) {
    rlog3_buf_pool_t* p = &rlog3_buf_pool;
    os_mutex_enter(&p->free_cs);
    if (n <= p->free.count) {
        for (u32 i = 0; i < n; i++) {
            rlog3_buf_t* b = p->free.first;
            util_list_remove(&p->free, b);
            // Buffers are emptied on the way out as well as on the way back in.
            buf_empty(b);
            util_list_add_last(l, b);
        }
        os_mutex_exit(&p->free_cs);
        return 1;
    }
    // total is read under the lock, which is dropped before the size check, so the fatal halt
    // never runs with free_cs held.
    u32 total = p->total;
    os_mutex_exit(&p->free_cs);
    // Every buffer of the pool at once can still be had once all are back;
    // more than that never.
    if (n > total) {
        char msg[96];
        snprintf(msg, sizeof msg, "need buf num is %d, log buf is too small, System halt!\n", static_cast<int>(n));
        util_fatal_exit(msg, 0);
    }
    // 0 means too few are free right now; the caller can read rlog3_bufs_pushes, wait and try
    // again.
    return 0;
}

void rlog3_buf_free_push(rlog3_buf_t* buf) {
    rlog3_buf_pool_t* p = &rlog3_buf_pool;
    os_mutex_enter(&p->free_cs);
    buf_empty(buf);
    util_list_add_last(&p->free, buf);
    // pushes grows on every return, so a waiter holding an earlier value is woken by any buffer
    // returned after it read the count.
    p->pushes++;
    // Broadcast rather than signal: every waiter rechecks the count against its own seen value.
    pthread_cond_broadcast(&p->free_cond);
    os_mutex_exit(&p->free_cs);
}

u64 rlog3_bufs_pushes() {
    os_mutex_guard g(&rlog3_buf_pool.free_cs);
    return rlog3_buf_pool.pushes;
}

u32 rlog3_bufs_free_count() {
    os_mutex_guard g(&rlog3_buf_pool.free_cs);
    return rlog3_buf_pool.free.count;
}

// The deadline is absolute monotonic time, computed before the lock is taken; e.g. ms=1500 at 10 s
// + 700000000 ns gives 11 s + 1200000000 ns, normalised to 12 s + 200000000 ns.
void rlog3_bufs_wait(u64 seen, u32 ms) {
    rlog3_buf_pool_t* p = &rlog3_buf_pool;
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    os_mutex_enter(&p->free_cs);
    // Loops over spurious wakeups and returns once pushes differs from seen, at once if it already
    // did; a timeout also returns, with nothing telling the caller which case it was.
    while (p->pushes == seen) {
        if (pthread_cond_timedwait(&p->free_cond, &p->free_cs.m, &until) == ETIMEDOUT) break;
    }
    os_mutex_exit(&p->free_cs);
}

// Adds four buffers laid out like the main pool, in their own mapping. The group joins the groups
// list under grow_cs, then its buffers join the free list under free_cs; the two locks are not
// held together here. Returns 0 on every path.
int rlog3_bufs_grow() {
    rlog3_buf_pool_t* p = &rlog3_buf_pool;
    auto* g = new (std::nothrow) rlog3_buf_group_t();
    if (g == nullptr) return 0;
    u64 bytes = buf_bytes(), align = buf_align();
    // Same sizing rule as create: four buffers plus one alignment's worth of slack for rounding
    // the start.
    g->raw_size = bytes * 4 + align;
    g->raw = static_cast<u8*>(os_mem_map(g->raw_size));
    if (g->raw == nullptr) {
        delete g;
        return 0;
    }
    u8* base = align_up(g->raw, align);
    os_mutex_enter(&p->grow_cs);
    util_list_add_last(&p->groups, g);
    os_mutex_exit(&p->grow_cs);
    os_mutex_enter(&p->free_cs);
    for (u32 i = 0; i < 4; i++) {
        buf_empty(&g->bufs[i]);
        g->bufs[i].data = base + bytes * i;
        util_list_add_last(&p->free, &g->bufs[i]);
    }
    p->total += 4;
    os_mutex_exit(&p->free_cs);
    return 0;
}

// Holds grow_cs for the whole walk and takes free_cs inside it, once per group.
u32 rlog3_bufs_free_groups() {
    rlog3_buf_pool_t* p = &rlog3_buf_pool;
    if (p->total == 0) return 0;
    os_mutex_enter(&p->grow_cs);
    u32 n = 0;
    util_list_free_all(&p->groups, [&](rlog3_buf_group_t* g) {
        // The group's buffers leave the free list with it; the pool is
        // closing, so none of them is in use.
        os_mutex_enter(&p->free_cs);
        // Each of the group's four buffers is looked up by a linear scan of the free list and
        // unlinked where found.
        for (u32 i = 0; i < 4; i++)
            for (rlog3_buf_t* b = p->free.first; b != nullptr; b = b->next)
                if (b == &g->bufs[i]) {
                    util_list_remove(&p->free, b);
                    break;
                }
        p->total -= 4;
        os_mutex_exit(&p->free_cs);
        os_mem_unmap(g->raw, g->raw_size);
        delete g;
        n++;
    });
    os_mutex_exit(&p->grow_cs);
    // Buffers taken out, 4 per group freed: two groups give 8.
    return 4 * n;
}
