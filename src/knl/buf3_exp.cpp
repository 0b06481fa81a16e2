// Expansion pools (extra frames straight from the system, freed all at once)
// and the tuning step that would grow or shrink the pool.
#include <cstring>

#include "ini/ini.h"
#include "knl/buf3_int.h"
#include "os/os_mem.h"
#include "util/util_globals.h"
#include "util/util_mpool.h"
#include "util/util_trace.h"

// Adds expansion pools of frames beyond the main frames, frees them all at once, and runs the
// periodic tuning that asks for a shrink. buf3_exp_pool_create, which needs the pool mutex, maps
// page-aligned frames, initialises their blocks and appends the record with release stores, so
// walks without the mutex only ever meet complete records. A shrink is never done where it is
// decided: buf3_tune_tick and buf3_shrink_request set buf3_shrink_pending under the mutex and,
// once out of it, pass the work to the checkpoint hook, which is expected to reach
// buf3_exp_pool_shrink. Freed records stay linked with empty frame ranges until
// buf3_exp_pools_release unlinks and frees them all.
void (*buf3_chkpnt_request_hook)(u32 type) = nullptr;

namespace {

constexpr u32 CHKPNT_SHRINK_ASKED = 6;
constexpr u32 CHKPNT_SHRINK_TUNED = 13;

void chkpnt_request(u32 type) {
    if (buf3_chkpnt_request_hook != nullptr) buf3_chkpnt_request_hook(type);
}

// Gives a pool's frames, latches and blocks back; the record stays on the
// list with an empty frame range, so the walks made without the mutex never
// meet freed memory.
void exp_pool_memory_free(buf3_exp_pool_t* e) {
    std::atomic_ref<u8*>(e->frames).store(nullptr, std::memory_order_release);
    std::atomic_ref<u8*>(e->frames_end).store(nullptr, std::memory_order_release);
    for (u32 i = 0; i < e->n; i++) latch_free(&e->blocks[i].latch);
    os_mem_unmap(e->raw, e->raw_size);
    mpool_free(e->blocks);
    e->raw = nullptr;
    e->blocks = nullptr;
    e->n = 0;
}

bool exp_block_busy(const buf3_block_t* b) {
    u32 io = buf3_block_io_state_get(b);
    return buf3_block_fix_count(b) != 0 || buf3_newest_get(b) != 0 || b->in_flush || io == BUF3_IO_READ ||
           io == BUF3_IO_WRITE;
}

}  // namespace

void buf3_stats_reset() {
    buf3_stat_set(&buf3_evictions, 0);
    // The largest u32 as the evicted age makes the age term of buf3_hit_rate_calc close to 0:
    // dbuf_page_d_interval / 4294967295.
    buf3_stat_set(&buf3_evicted_age, 0xFFFFFFFF);
    buf3_stat_set(&buf3_gets, 0);
}

int buf3_exp_pool_fits(u32 n, u64 avail_kb, u32 reserve_mb) {
    u64 r = u64{reserve_mb} * 1024;
    if (avail_kb <= r) return 0;
    // Integer division: with 8192-byte pages and a block under 1024 bytes each frame counts as 8
    // KB. For 1000 frames, 512 MB reserved and 600000 KB available, 8000 < 600000 - 524288, so
    // they fit.
    u64 per = (u64{g_page_size} + sizeof(buf3_block_t)) / 1024;
    return u64{n} * per < avail_kb - r ? 1 : 0;
}

int buf3_exp_pool_create(u32 n) {
    buf3_pool_t* pool = global_buf3_pool;
    if (n == 0 || !buf3_exp_pool_fits(n, os_mem_avail_kb(), ini_params.dbuf_rsvd_free_space)) return BUF3_ERR_MEMORY;
    auto* e = static_cast<buf3_exp_pool_t*>(mpool_alloc(sizeof(buf3_exp_pool_t)));
    if (e == nullptr) return BUF3_ERR_MEMORY;
    memset(static_cast<void*>(e), 0, sizeof *e);
    e->blocks = static_cast<buf3_block_t*>(mpool_alloc(u64{n} * sizeof(buf3_block_t)));
    // One page beyond n, so that n whole frames remain after the start is moved up to a page
    // boundary.
    e->raw_size = u64{g_page_size} * (u64{n} + 1);
    e->raw = e->blocks != nullptr ? static_cast<u8*>(os_mem_map(e->raw_size)) : nullptr;
    if (e->raw == nullptr) {
        mpool_free(e->blocks);
        mpool_free(e);
        return BUF3_ERR_MEMORY;
    }
    uintptr_t raw = reinterpret_cast<uintptr_t>(e->raw);
    // Rounds up to the next page multiple; the outer modulo keeps an aligned start where it is.
    // With 8192-byte pages, a start at 0x1000 moves to 0x2000.
    e->frames = reinterpret_cast<u8*>(raw + (g_page_size - raw % g_page_size) % g_page_size);
    e->frames_end = e->frames + u64{n} * g_page_size;
    e->n = n;
    e->magic = BUF3_MAGIC;
    for (u32 i = 0; i < n; i++) buf3_block_init(&e->blocks[i], e->frames + u64{i} * g_page_size);
    // Complete before it is linked: the walks without the mutex follow the
    // link with an acquire load.
    e->next = nullptr;
    e->prev = pool->exp_pools.last;
    if (pool->exp_pools.last != nullptr)
        std::atomic_ref<buf3_exp_pool_t*>(pool->exp_pools.last->next).store(e, std::memory_order_release);
    else std::atomic_ref<buf3_exp_pool_t*>(pool->exp_pools.first).store(e, std::memory_order_release);
    pool->exp_pools.last = e;
    pool->exp_pools.count++;
    pool->n_frames += n;
    buf3_stats_reset();
    BUF3_CHECK();
    return 0;
}

int buf3_need_expand(u32) { return 0; }

int buf3_exp_pool_add(u32 n) {
    os_mutex_guard g(&global_buf3_pool->mutex);
    // A pending shrink wins over any growth, so the pools are not grown while their release is
    // awaited.
    if (buf3_shrink_pending) return BUF3_SHRINK_PENDING;
    if (!buf3_need_expand(n)) return BUF3_ERR_NO_GROWTH;
    return buf3_exp_pool_create(n);
}

void buf3_exp_pool_free() {
    BUF3_CHECK();
    buf3_pool_t* pool = global_buf3_pool;
    u32 live = 0;
    bool busy = false;
    for (buf3_exp_pool_t* e = pool->exp_pools.first; e != nullptr; e = e->next) {
        // A record with null frames was freed already and only stays linked.
        if (e->frames == nullptr) continue;
        live++;
        // The scan of a pool stops at its first busy block: fixed, dirty, on the flush list, or
        // being read or written.
        for (u32 i = 0; i < e->n && !busy; i++) busy = exp_block_busy(&e->blocks[i]);
    }
    if (live == 0) return;
    // Cleared before the busy test, so a refused shrink does not block later requests; with no
    // live pool it stays as it was.
    buf3_shrink_pending = 0;
    if (busy) {
        // D4: a page fixed, dirty or in I/O keeps its pool; the tuning may
        // ask again.
        trace_write(0, "buffer free %d exp pools.\n", 0);
        return;
    }
    for (buf3_exp_pool_t* e = pool->exp_pools.first; e != nullptr; e = e->next) {
        if (e->frames == nullptr) continue;
        for (u32 i = 0; i < e->n; i++) {
            buf3_block_t* b = &e->blocks[i];
            // A block on the LRU holds a page, so it leaves both the LRU and the page hash before
            // its memory goes.
            if (b->in_lru) {
                buf3_lru_remove(b);
                buf3_page_hash_remove(b);
            }
            buf3_free_list_remove(b);
        }
        exp_pool_memory_free(e);
    }
    // Only the main frames remain counted.
    pool->n_frames = pool->n_blocks;
    buf3_stats_reset();
    trace_write(0, "buffer free %d exp pools.\n", static_cast<int>(live));
    BUF3_CHECK();
}

void buf3_exp_pools_release(buf3_pool_t* pool) {
    buf3_exp_pool_t* e = pool->exp_pools.first;
    while (e != nullptr) {
        buf3_exp_pool_t* next = e->next;
        // Frames already given back by buf3_exp_pool_free are not given back a second time; the
        // record itself is always freed.
        if (e->frames != nullptr) exp_pool_memory_free(e);
        mpool_free(e);
        e = next;
    }
    util_list_init(&pool->exp_pools);
    pool->n_frames = pool->n_blocks;
}

void buf3_exp_pool_shrink() {
    os_mutex_guard g(&global_buf3_pool->mutex);
    buf3_exp_pool_free();
}

namespace {

bool exp_pools_exist() {
    for (buf3_exp_pool_t* e = global_buf3_pool->exp_pools.first; e != nullptr; e = e->next)
        if (e->frames != nullptr) return true;
    return false;
}

}  // namespace

int buf3_shrink_due(u32 n) {
    u32 every = ini_params.dbuf_chk_a_interval;
    // Checked only on ticks that are multiples of the interval: with an interval of 10, tick 30 is
    // checked and tick 31 is not.
    if (!exp_pools_exist() || every == 0 || n % every != 0) return 0;
    // Fewer gets than dbuf_a_count since the last check make a shrink due; otherwise the count
    // starts again from 0.
    if (buf3_stat_get(&buf3_gets) < ini_params.dbuf_a_count) return 1;
    buf3_stat_set(&buf3_gets, 0);
    return 0;
}

void buf3_tune_tick(u32 n) {
    // Only mode 1 tunes; any other mode returns at once.
    if (ini_params.dbuf_mode != 1) return;
    bool asked = false;
    {
        os_mutex_guard g(&global_buf3_pool->mutex);
        if (buf3_shrink_pending) return;
        if (buf3_need_expand(1)) {
            buf3_exp_pool_create(ini_params.ebuf_size);
        } else if (buf3_shrink_due(n)) {
            buf3_shrink_pending = 1;
            asked = true;
        }
        if (ini_params.chk_d_interval != 0 && n % ini_params.chk_d_interval == 0) buf3_stat_set(&buf3_evictions, 0);
    }
    // The guard's scope has ended, so the hook runs without the pool mutex held.
    if (asked) chkpnt_request(CHKPNT_SHRINK_TUNED);
}

void buf3_shrink_request() {
    {
        os_mutex_guard g(&global_buf3_pool->mutex);
        if (buf3_shrink_pending) return;
        if (!exp_pools_exist()) {
            buf3_stats_reset();
            return;
        }
        buf3_shrink_pending = 1;
    }
    chkpnt_request(CHKPNT_SHRINK_ASKED);
}

double buf3_hit_rate_calc() {
    buf3_pool_t* pool = buf3_pool_load();
    if (pool == nullptr || pool->n_frames == 0) return 0;
    // A weighted sum of three rates: evictions per d_count, dbuf_page_d_interval per evicted age
    // (0 read as 1), and the share of frames on the flush list.
    double a = ini_params.d_count != 0 ? static_cast<double>(buf3_stat_get(&buf3_evictions)) / ini_params.d_count : 0;
    u32 age = buf3_stat_get(&buf3_evicted_age);
    double b = static_cast<double>(ini_params.dbuf_page_d_interval) / (age == 0 ? 1 : age);
    double c = static_cast<double>(std::atomic_ref<u32>(pool->flush.count).load(std::memory_order_relaxed)) /
               pool->n_frames;
    // A small dirty share counts as none: 50 dirty of 1000 frames is 5 percent, dropped when
    // dbuf_upd_rate is 5 or more.
    if (c * 100 <= ini_params.dbuf_upd_rate) c = 0;
    return ini_params.dbuf_hrate_weight * a + ini_params.dbuf_pfrate_weight * b + ini_params.dbuf_uprate_weight * c;
}
