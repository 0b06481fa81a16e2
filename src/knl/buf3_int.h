// What the buffer pool's own files share and nothing else uses.
#pragma once

#include <atomic>

#include "knl/buf3.h"

// The whole-pool check at the entry and exit of the public functions, in
// debug and sanitizer builds.
#ifndef NDEBUG
#define BUF3_CHECK() buf3_validate()
#else
#define BUF3_CHECK() ((void)0)
#endif

inline buf3_pool_t* buf3_pool_load() { return std::atomic_ref<buf3_pool_t*>(global_buf3_pool).load(std::memory_order_acquire); }

inline lsn_t buf3_oldest_get(const buf3_block_t* b) {
    return std::atomic_ref<lsn_t>(const_cast<lsn_t&>(b->oldest_mod_lsn)).load(std::memory_order_acquire);
}
inline void buf3_oldest_set(buf3_block_t* b, lsn_t v) {
    std::atomic_ref<lsn_t>(b->oldest_mod_lsn).store(v, std::memory_order_release);
}

// The newest modification LSN is changed under the pool mutex and read by
// page holders without it.
inline lsn_t buf3_newest_get(const buf3_block_t* b) {
    return std::atomic_ref<lsn_t>(const_cast<lsn_t&>(b->newest_mod_lsn)).load(std::memory_order_acquire);
}
inline void buf3_newest_set(buf3_block_t* b, lsn_t v) {
    std::atomic_ref<lsn_t>(b->newest_mod_lsn).store(v, std::memory_order_release);
}

// Statistics counted without a lock.
// A load and a store, not one locked add: a count lost to a race only
// blurs a statistic, and the hit path stays free of a locked instruction on
// a shared word.
inline void buf3_stat_add(u32* p, u32 v) {
    std::atomic_ref<u32> a(*p);
    a.store(a.load(std::memory_order_relaxed) + v, std::memory_order_relaxed);
}
inline u32 buf3_stat_get(const u32* p) { return std::atomic_ref<u32>(const_cast<u32&>(*p)).load(std::memory_order_relaxed); }
inline void buf3_stat_set(u32* p, u32 v) { std::atomic_ref<u32>(*p).store(v, std::memory_order_relaxed); }

// The walk of the expansion pools made without the mutex.
inline buf3_exp_pool_t* buf3_exp_first(buf3_pool_t* pool) {
    return std::atomic_ref<buf3_exp_pool_t*>(pool->exp_pools.first).load(std::memory_order_acquire);
}
inline buf3_exp_pool_t* buf3_exp_next(buf3_exp_pool_t* e) {
    return std::atomic_ref<buf3_exp_pool_t*>(e->next).load(std::memory_order_acquire);
}
inline u8* buf3_exp_frames(buf3_exp_pool_t* e) {
    return std::atomic_ref<u8*>(e->frames).load(std::memory_order_acquire);
}
inline u8* buf3_exp_frames_end(buf3_exp_pool_t* e) {
    return std::atomic_ref<u8*>(e->frames_end).load(std::memory_order_acquire);
}

// D1: the redo flush before a page write. It goes through the seam and
// remembers, per database, how far redo was made durable, which the debug
// check of every page write compares with the page's LSN.
void buf3_redo_flush(u16 db_id, lsn_t lsn);
// The seam's default: rlog3_flush_to_lsn.
void buf3_redo_flush_default(u16 db_id, lsn_t lsn);
// What a caller already made durable (the checkpoint's redo ends).
void buf3_redo_durable_note(u16 db_id, lsn_t lsn);
lsn_t buf3_redo_durable_get(u16 db_id);

// A block taken off the LRU list and the page hash, onto the free list, with
// no page and no LSNs.
void buf3_block_to_free(buf3_block_t* block);
// A new or touched block into the LRU list: at the first end, or right
// after the midpoint.
void buf3_lru_place(buf3_block_t* block);
// Every block of the main array and of the expansion pools, in turn.
template <typename F>
void buf3_each_block(buf3_pool_t* pool, F f) {
    for (u32 i = 0; i < pool->n_blocks; i++) f(&pool->blocks[i]);
    for (buf3_exp_pool_t* e = pool->exp_pools.first; e != nullptr; e = e->next) {
        if (e->frames == nullptr) continue;
        for (u32 i = 0; i < e->n; i++) f(&e->blocks[i]);
    }
}
// Waits for every write in progress (io state 5), pool mutex held.
void buf3_writes_wait(buf3_pool_t* pool);
// The exp pools freed at the pool's end, whatever their blocks hold.
void buf3_exp_pools_release(buf3_pool_t* pool);
// The page of the pool copied out for the file-header reader.
int buf3_page_copy(u16 db_id, u16 group_id, u16 file_id, u32 page_no, u8* out, u32 n);
