// The pool's records, set-up and release, reserved frames, lists, page hash,
// frame arithmetic and the whole-pool check.
#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dta/fil.h"
#include "dta/fspace_hdr.h"
#include "ini/ini.h"
#include "knl/buf3_int.h"
#include "knl/minitx.h"
#include "os/os_aio.h"
#include "os/os_atomic.h"
#include "rlog/rlog3_log.h"
#include "util/util_globals.h"
#include "util/util_mpool.h"
#include "util/util_trace.h"

// Set by buf3_pool_init and cleared by buf3_pool_free. The reserve, pin and lookup functions below
// read it to find the pool.
buf3_pool_t* global_buf3_pool = nullptr;

// Reserved blocks sit at the front of the block array in a fixed order. First come buf3_tmp_dbs
// runs of buf3_tmp_frames temporary blocks, then buf3_roll_frames rollback blocks, then the root
// blocks.
u32 buf3_tmp_frames = 0;
u32 buf3_tmp_dbs = 0;
u32 buf3_roll_frames = 0;
u32 buf3_root_used = 0;
// Each of these holds the start of the last frame reserved so far. buf3_reserved_end marks the end
// of the whole reserved area once the root blocks are reserved.
u8* buf3_tmp_last_frame = nullptr;
u8* buf3_roll_last_frame = nullptr;
u8* buf3_reserved_end = nullptr;
buf3_block_t* buf3_reserved_first_block = nullptr;
buf3_block_t* buf3_reserved_block_end = nullptr;
// This is where buf3_lru_place inserts blocks. While it is null, blocks go to the first end of the
// LRU list.
buf3_block_t* buf3_lru_mid = nullptr;
u32 buf3_read_counter = 0;
u32 buf3_clock = 1;
u32 buf3_evictions = 0;
u32 buf3_evicted_age = 0xFFFFFFFF;
u32 buf3_gets = 0;
u32 buf3_shrink_pending = 0;

namespace {

// How far each database's redo was made durable, for the check of D1.
lsn_t g_durable[1u << 16];

const char kInadequate[] = "Ini file error, sys Buffer inadequate!\n";

// Prints the message and ends the process with status 1. It never returns.
[[noreturn]] void buffer_inadequate() {
    fputs(kInadequate, stderr);
    exit(1);
}

// The reserved blocks so far (temporary, rollback, and root when counted),
// in 64 bits: each step must leave a block of the pool unreserved.
void reserve_fits_or_exit(u64 reserved) {
    // A null pool also exits. With n_blocks 100, a reserved total of 99 passes and 100 exits.
    buf3_pool_t* pool = global_buf3_pool;
    if (pool == nullptr || reserved >= pool->n_blocks) buffer_inadequate();
}

// Takes block i off the free list into the reserved area.
buf3_block_t* reserve_block(u32 i) {
    // Callers must run reserve_fits_or_exit first, because i is not bounds-checked here. The block
    // ends up on no list, which buf3_validate requires of reserved blocks.
    buf3_block_t* b = &global_buf3_pool->blocks[i];
    if (b->in_free) buf3_free_list_remove(b);
    return b;
}

[[noreturn]] void check_failed(const char* what, const buf3_block_t* b) {
    // b may be null, and then every id prints as 0. The message is cut at 255 characters.
    char msg[256];
    snprintf(msg, sizeof msg, "buffer pool check failed: %s (block %p, db %u, group %u, file %u, page %u)\n", what,
             static_cast<const void*>(b), b != nullptr ? b->db_id : 0u, b != nullptr ? b->group_id : 0u,
             b != nullptr ? b->file_id : 0u, b != nullptr ? b->page_no : 0u);
    util_fatal_exit(msg, -1);
}

}  // namespace

void buf3_redo_flush_default(u16 db_id, lsn_t lsn) { rlog3_flush_to_lsn(db_id, lsn); }

// Redo flushing and page I/O go through this table. It can be swapped out, and buf3_seam_reset
// restores the defaults.
buf3_seam_t buf3_seam = {buf3_redo_flush_default, fil_page_io};

void buf3_seam_reset() { buf3_seam = {buf3_redo_flush_default, fil_page_io}; }

void buf3_redo_flush(u16 db_id, lsn_t lsn) {
    buf3_seam.redo_flush(db_id, lsn);
    // The LSN is noted as durable only after the flush call has returned.
    buf3_redo_durable_note(db_id, lsn);
}

// Raises the stored value to a maximum and never lowers it. On failure compare_exchange_weak
// reloads cur. For example, with cur 50 and lsn 80, if another thread stores 90, cur becomes 90
// and the loop stops without writing 80.
void buf3_redo_durable_note(u16 db_id, lsn_t lsn) {
    std::atomic_ref<lsn_t> d(g_durable[db_id]);
    lsn_t cur = d.load(std::memory_order_relaxed);
    while (lsn > cur && !d.compare_exchange_weak(cur, lsn, std::memory_order_relaxed)) {
    }
}

lsn_t buf3_redo_durable_get(u16 db_id) {
    // The table has 65536 entries, so every u16 db_id has a slot.
    return std::atomic_ref<lsn_t>(g_durable[db_id]).load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Set-up and release

void buf3_block_init(buf3_block_t* b, u8* frame) {
    // The zeroing clears in_free and in_lru. It must come before buf3_free_list_add, which asserts
    // that both are clear.
    memset(static_cast<void*>(b), 0, sizeof *b);
    b->db_id = BUF3_NO_DB;
    b->group_id = 0xFFFF;
    b->file_id = 0xFFFF;
    b->page_no = 0xFFFFFFFF;
    b->frame = frame;
    b->io_state = BUF3_IO_FREE;
    latch_create(&b->latch, "src/knl/buf3", 1029);
    // Ties the latch to this block and to its io_state.
    latch_block_set(&b->latch, b, &b->io_state);
    buf3_free_list_add(b);
}

int buf3_pool_init(u32 n) {
    // Returns -1 for a zero size or when a pool already exists.
    if (n == 0 || global_buf3_pool != nullptr) return -1;
    auto* pool = static_cast<buf3_pool_t*>(mpool_alloc(sizeof(buf3_pool_t)));
    if (pool == nullptr) util_fatal_exit("malloc global_buf3_pool ctls failure", -1);
    memset(static_cast<void*>(pool), 0, sizeof *pool);
    pool->page_hash = hash_table_create(n);
    pool->root_table = hash_table_create(BUF3_ROOT_CELLS);
    pool->blocks = static_cast<buf3_block_t*>(mpool_alloc(u64{n} * sizeof(buf3_block_t)));
    if (pool->page_hash == nullptr || pool->root_table == nullptr || pool->blocks == nullptr)
        util_fatal_exit("malloc global_buf3_pool ctls failure", -1);
    // One extra page is allocated so that aligning the start still leaves n whole frames.
    u64 bytes = u64{g_page_size} * (u64{n} + 1);
    pool->raw_frames = static_cast<u8*>(malloc(bytes));
    // Unlike the control allocations above, which are fatal, a frame allocation failure undoes the
    // earlier allocations and returns -1.
    if (pool->raw_frames == nullptr) {
        fputs("error in buf3 pool init\n", stderr);
        hash_table_free(pool->page_hash);
        hash_table_free(pool->root_table);
        mpool_free(pool->blocks);
        mpool_free(pool);
        return -1;
    }
    uintptr_t raw = reinterpret_cast<uintptr_t>(pool->raw_frames);
    // Rounds up to the next page boundary. With a page size of 8192 and raw at 100 past a
    // boundary, the start moves up by 8092. An address that is already aligned moves by
    // (8192-0)%8192 = 0.
    pool->frames = reinterpret_cast<u8*>(raw + (g_page_size - raw % g_page_size) % g_page_size);
    // Derived from the page hash's cell count. For 4 cells, ~0/4 is 0x3FFFFFFFFFFFFFFF, and adding
    // 1 gives 0x4000000000000000.
    pool->hash_magic = ~u64{0} / pool->page_hash->cell_count + 1;
    pool->n_blocks = n;
    pool->n_frames = n;
    pool->frames_end = pool->frames + u64{n} * g_page_size;
    util_list_init(&pool->exp_pools);
    util_list_init(&pool->lru);
    util_list_init(&pool->free);
    util_list_init(&pool->flush);
    os_mutex_create(&pool->mutex);
    os_mutex_set_level(&pool->mutex, BUF3_MUTEX_LEVEL);
    pool->magic = BUF3_MAGIC;
    // Must be set before the loop below, because buf3_block_init adds each block to
    // global_buf3_pool->free.
    global_buf3_pool = pool;
    for (u32 i = 0; i < n; i++) buf3_block_init(&pool->blocks[i], pool->frames + u64{i} * g_page_size);
    // Clears any reserved-area layout left over from an earlier pool.
    buf3_tmp_frames = buf3_tmp_dbs = buf3_roll_frames = buf3_root_used = 0;
    buf3_tmp_last_frame = buf3_roll_last_frame = buf3_reserved_end = nullptr;
    buf3_reserved_first_block = buf3_reserved_block_end = nullptr;
    buf3_lru_mid = nullptr;
    buf3_read_counter = 0;
    buf3_clock = 1;
    buf3_stats_reset();
    buf3_shrink_pending = 0;
    // The release store publishes the fully built pool to readers that load it atomically, such as
    // buf3_pool_load.
    std::atomic_ref<buf3_pool_t*>(global_buf3_pool).store(pool, std::memory_order_release);
    // The I/O completion and page-copy hooks are installed only after the pool is complete.
    os_aio_hooks_set(buf3_io_complete, buf3_io_complete_gather);
    fspace_page_copy_hook_set(buf3_page_copy);
    BUF3_CHECK();
    return 0;
}

void buf3_pool_free() {
    buf3_pool_t* pool = global_buf3_pool;
    if (pool == nullptr) return;
    BUF3_CHECK();
    // The page-copy hook is removed before anything is torn down.
    fspace_page_copy_hook_set(nullptr);
    os_mutex_enter(&pool->mutex);
    // Nothing is freed under a read or write still in flight.
    buf3_each_block(pool, [](buf3_block_t* b) {
        while (buf3_block_io_state_get(b) == BUF3_IO_READ || buf3_block_io_state_get(b) == BUF3_IO_WRITE)
            buf3_block_io_wait(b);
    });
    // A completion marks its block ready before it leaves the block's latch
    // and wakes the waiters: the latches go only once every completion hook
    // has returned.
    os_aio_wait_idle();
    // Expansion pools are released while the mutex is still held and before the global pointer is
    // cleared.
    buf3_exp_pools_release(pool);
    std::atomic_ref<buf3_pool_t*>(global_buf3_pool).store(nullptr, std::memory_order_release);
    os_aio_hooks_set(nullptr, nullptr);
    // The mutex is left before the latches, frames and the mutex itself are freed below.
    os_mutex_exit(&pool->mutex);
    for (u32 i = 0; i < pool->n_blocks; i++) latch_free(&pool->blocks[i].latch);
    free(pool->raw_frames);
    hash_table_free(pool->page_hash);
    hash_table_free(pool->root_table);
    mpool_free(pool->blocks);
    os_mutex_free(&pool->mutex);
    mpool_free(pool);
    // Resets the layout so that a later buf3_pool_init starts with no reserved blocks.
    buf3_reserved_first_block = buf3_reserved_block_end = nullptr;
    buf3_tmp_last_frame = buf3_roll_last_frame = buf3_reserved_end = nullptr;
    buf3_tmp_frames = buf3_tmp_dbs = buf3_roll_frames = buf3_root_used = 0;
    buf3_lru_mid = nullptr;
}

// ---------------------------------------------------------------------------
// Reserved frames

void buf3_tmp_frames_reserve(u32 n, u32 dbs) {
    // The counts are stored before the size checks, which exit the process on failure.
    buf3_tmp_frames = n;
    buf3_tmp_dbs = dbs;
    // The total (dbs+1)*n must fit in ini_params.buffer. With n 10 and dbs 3 it needs 40.
    if ((u64{dbs} + 1) * n > ini_params.buffer) buffer_inadequate();
    if (dbs != 0 && n != 0) reserve_fits_or_exit(u64{dbs} * n);
    os_mutex_guard g(&global_buf3_pool->mutex);
    for (u32 t = 0; t < dbs; t++) {
        for (u32 p = 0; p < n; p++) {
            // Database t, page p uses block t*n+p. With n 10, database 2 page 3 is block 23.
            // buf3_tmp_frame_lookup reverses this mapping.
            buf3_block_t* b = reserve_block(t * n + p);
            // A fix count of 1 keeps the block fixed for as long as the pool lives.
            b->fix_count = 1;
            // The high bit is set on the db id. buf3_is_tmp_page masks it off with 0x7FFF to get t
            // back.
            b->db_id = static_cast<u16>(0x8000 | t);
            b->group_id = 0;
            b->file_id = 0;
            b->page_no = p;
            buf3_block_io_state_set(b, BUF3_IO_READY);
            buf3_tmp_last_frame = b->frame;
        }
    }
}

void buf3_roll_frames_reserve(u32 n) {
    buf3_roll_frames = n;
    // Rollback blocks follow the temporary ones. With 3 temporary databases of 10 frames each,
    // rollback page p is block 30+p.
    u64 base = u64{buf3_tmp_dbs} * buf3_tmp_frames;
    if (n != 0) reserve_fits_or_exit(base + n);
    os_mutex_guard g(&global_buf3_pool->mutex);
    // If n is 0, this still records where the temporary frames end, so buf3_root_frames_reserve
    // gets a correct starting point.
    buf3_roll_last_frame = buf3_tmp_last_frame;
    for (u32 p = 0; p < n; p++) {
        buf3_block_t* b = reserve_block(static_cast<u32>(base) + p);
        b->fix_count = 1;
        // These ids match the address that buf3_is_roll_page accepts: database 0, group 1, file 0.
        b->db_id = 0;
        b->group_id = 1;
        b->file_id = 0;
        b->page_no = p;
        buf3_block_io_state_set(b, BUF3_IO_FREE);
        buf3_roll_last_frame = b->frame;
    }
}

// Reserves n root blocks without giving them pages. buf3_root_page_pin fills them one at a time.
void buf3_root_frames_reserve(u32 n) {
    u64 base = u64{buf3_tmp_dbs} * buf3_tmp_frames + buf3_roll_frames;
    if (n != 0) reserve_fits_or_exit(base + n);
    buf3_pool_t* pool = global_buf3_pool;
    os_mutex_guard g(&pool->mutex);
    buf3_reserved_end = buf3_roll_last_frame;
    for (u32 i = 0; i < n; i++) {
        buf3_block_t* b = reserve_block(static_cast<u32>(base) + i);
        buf3_block_io_state_set(b, BUF3_IO_FREE);
        buf3_reserved_end = b->frame;
    }
    buf3_reserved_first_block = &pool->blocks[0];
    // The reserved range is blocks[0] up to but not including blocks[base+n]. With base 33 and n
    // 5, it ends at block 38. buf3_root_page_pin uses this end as its bound.
    buf3_reserved_block_end = &pool->blocks[base + n];
    BUF3_CHECK();
}

// Returns silently when there is no pool, when the limit is 0, when the limit is reached, or when
// the reserved root blocks are used up. Pinning the same page twice is not checked, and lookups
// return the earlier block.
void buf3_root_page_pin(u16 db_id, u16 group_id, u16 file_id, u32 page_no) {
    buf3_pool_t* pool = global_buf3_pool;
    u32 limit = ini_params.ctl_n_for_btr_root;
    if (pool == nullptr || limit == 0) return;
    u32 cell;
    {
        os_mutex_guard g(&pool->mutex);
        if (buf3_root_used >= limit) return;
        u32 base = buf3_tmp_dbs * buf3_tmp_frames + buf3_roll_frames;
        if (&pool->blocks[base + buf3_root_used] >= buf3_reserved_block_end) return;
        buf3_block_t* b = &pool->blocks[base + buf3_root_used];
        b->fix_count = 1;
        b->db_id = db_id;
        b->group_id = group_id;
        b->file_id = file_id;
        b->page_no = page_no;
        buf3_block_io_state_set(b, BUF3_IO_FREE);
        b->hash_next = nullptr;
        cell = hash_calc_for_table(buf3_page_fold(db_id, group_id, file_id, page_no), pool->root_table);
        auto** link = reinterpret_cast<buf3_block_t**>(hash_get_cell(pool->root_table, cell));
        while (*link != nullptr) link = &(*link)->hash_next;
        // Counted before the mutex is left, so a pin on another thread takes
        // the next block, never this one; published last, because lookups
        // walk the chains without the mutex.
        buf3_root_used++;
        std::atomic_ref<buf3_block_t*>(*link).store(b, std::memory_order_release);
    }
    // The page is fetched after the guard's scope has ended, so the pool mutex is not held during
    // buf3_page_get.
    minitx_t mtr;
    minitx_start(&mtr, db_id);
    page_addr_t a = {group_id, file_id, page_no};
    buf3_page_get(&mtr, &a, BUF3_GET_WAIT, BUF3_LATCH_NONE);
    minitx_commit(&mtr);
}

buf3_block_t* buf3_root_lookup(u16 db_id, const page_addr_t* a) {
    buf3_pool_t* pool = global_buf3_pool;
    // No root frames can be taken while the parameter is 0.
    if (pool == nullptr || buf3_reserved_block_end == nullptr || ini_params.ctl_n_for_btr_root == 0) return nullptr;
    u32 cell = hash_calc_for_table(buf3_page_fold(db_id, a->group_id, a->file_id, a->page_no), pool->root_table);
    auto** head = reinterpret_cast<buf3_block_t**>(hash_get_cell(pool->root_table, cell));
    // The chain is walked without the mutex. The acquire loads pair with the release store in
    // buf3_root_page_pin, so a block is only seen once its ids have been written.
    for (buf3_block_t* b = std::atomic_ref<buf3_block_t*>(*head).load(std::memory_order_acquire); b != nullptr;
         b = std::atomic_ref<buf3_block_t*>(b->hash_next).load(std::memory_order_acquire)) {
        if (b->db_id == db_id && b->group_id == a->group_id && b->file_id == a->file_id && b->page_no == a->page_no)
            return b;
    }
    return nullptr;
}

int buf3_root_contains(u16 db_id, const page_addr_t* a) { return buf3_root_lookup(db_id, a) != nullptr ? 1 : 0; }

int buf3_is_tmp_page(u16 db_id, const page_addr_t* a) {
    // Only databases that have no redo can own temporary pages. The masked index must be below
    // buf3_tmp_dbs, so 0x8002 counts as database 2.
    if (!rlog3_db_no_redo(db_id)) return 0;
    if ((db_id & 0x7FFFu) >= buf3_tmp_dbs) return 0;
    return a->group_id == 0 && a->file_id == 0 && a->page_no < buf3_tmp_frames ? 1 : 0;
}

int buf3_is_roll_page(u16 db_id, const page_addr_t* a) {
    return db_id == 0 && a->group_id == 1 && a->file_id == 0 && a->page_no < buf3_roll_frames ? 1 : 0;
}

buf3_block_t* buf3_tmp_frame_lookup(u16 db_id, const page_addr_t* a) {
    buf3_pool_t* pool = global_buf3_pool;
    if (pool == nullptr || buf3_tmp_frames == 0 || !buf3_is_tmp_page(db_id, a)) return nullptr;
    // Uses the same t*n+p mapping as buf3_tmp_frames_reserve, computed in 64 bits.
    return &pool->blocks[u64{buf3_tmp_frames} * (db_id & 0x7FFFu) + a->page_no];
}

buf3_block_t* buf3_roll_frame_lookup(u16 db_id, const page_addr_t* a) {
    buf3_pool_t* pool = global_buf3_pool;
    if (pool == nullptr || buf3_roll_frames == 0 || !buf3_is_roll_page(db_id, a)) return nullptr;
    // The rollback blocks start right after all the temporary blocks.
    return &pool->blocks[u64{buf3_tmp_dbs} * buf3_tmp_frames + a->page_no];
}

int buf3_block_is_tmp(const buf3_block_t* b) {
    page_addr_t a = {b->group_id, b->file_id, b->page_no};
    return buf3_is_tmp_page(b->db_id, &a);
}


// Returns 0 until buf3_root_frames_reserve has set buf3_reserved_end. That end also stays null if
// nothing at all was reserved.
int buf3_frame_is_reserved(const void* p) {
    buf3_pool_t* pool = global_buf3_pool;
    if (pool == nullptr || buf3_reserved_end == nullptr) return 0;
    const u8* a = buf3_frame_align(p);
    // buf3_reserved_end is the start of the last reserved frame, so one page is added to cover
    // that frame.
    return a >= pool->frames && a < buf3_reserved_end + g_page_size ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Lists and hash

namespace {

// The three lists share one pair of helpers over their own links.
template <buf3_block_t* buf3_block_t::*PREV, buf3_block_t* buf3_block_t::*NEXT>
void list_add_last(util_list_t<buf3_block_t>* l, buf3_block_t* b) {
    // Overwrites b's links, so b must not already be on this list. The in_* flags guard this.
    b->*NEXT = nullptr;
    b->*PREV = l->last;
    if (l->last != nullptr) l->last->*NEXT = b;
    else l->first = b;
    l->last = b;
    l->count++;
}

template <buf3_block_t* buf3_block_t::*PREV, buf3_block_t* buf3_block_t::*NEXT>
void list_add_first(util_list_t<buf3_block_t>* l, buf3_block_t* b) {
    b->*PREV = nullptr;
    b->*NEXT = l->first;
    if (l->first != nullptr) l->first->*PREV = b;
    else l->last = b;
    l->first = b;
    l->count++;
}

template <buf3_block_t* buf3_block_t::*PREV, buf3_block_t* buf3_block_t::*NEXT>
void list_insert_after(util_list_t<buf3_block_t>* l, buf3_block_t* after, buf3_block_t* b) {
    b->*PREV = after;
    b->*NEXT = after->*NEXT;
    if (after->*NEXT != nullptr) (after->*NEXT)->*PREV = b;
    else l->last = b;
    after->*NEXT = b;
    l->count++;
}

template <buf3_block_t* buf3_block_t::*PREV, buf3_block_t* buf3_block_t::*NEXT>
void list_remove(util_list_t<buf3_block_t>* l, buf3_block_t* b) {
    if (b->*PREV != nullptr) (b->*PREV)->*NEXT = b->*NEXT;
    else l->first = b->*NEXT;
    if (b->*NEXT != nullptr) (b->*NEXT)->*PREV = b->*PREV;
    else l->last = b->*PREV;
    // The cleared links leave b ready to be added to a list again.
    b->*PREV = nullptr;
    b->*NEXT = nullptr;
    l->count--;
}

}  // namespace

void buf3_flush_list_add(buf3_block_t* b) {
    // The in_flush flag guards against linking a block twice.
    assert(!b->in_flush);
    list_add_last<&buf3_block_t::flush_prev, &buf3_block_t::flush_next>(&global_buf3_pool->flush, b);
    b->in_flush = 1;
}

void buf3_flush_list_remove(buf3_block_t* b) {
    // Does nothing for a block that is not on the list, so callers may call it unconditionally.
    if (!b->in_flush) return;
    list_remove<&buf3_block_t::flush_prev, &buf3_block_t::flush_next>(&global_buf3_pool->flush, b);
    b->in_flush = 0;
}

void buf3_free_list_add(buf3_block_t* b) {
    assert(!b->in_free && !b->in_lru);
    // Joining the free list always resets the block's I/O state to free.
    buf3_block_io_state_set(b, BUF3_IO_FREE);
    list_add_last<&buf3_block_t::free_prev, &buf3_block_t::free_next>(&global_buf3_pool->free, b);
    b->in_free = 1;
}

void buf3_free_list_remove(buf3_block_t* b) {
    if (!b->in_free) return;
    list_remove<&buf3_block_t::free_prev, &buf3_block_t::free_next>(&global_buf3_pool->free, b);
    b->in_free = 0;
}

void buf3_lru_remove(buf3_block_t* b) {
    if (!b->in_lru) return;
    // When the midpoint block leaves, the midpoint moves to its predecessor. If that is null,
    // later placements go to the first end.
    if (buf3_lru_mid == b) buf3_lru_mid = b->lru_prev;
    list_remove<&buf3_block_t::lru_prev, &buf3_block_t::lru_next>(&global_buf3_pool->lru, b);
    b->in_lru = 0;
}

void buf3_lru_add_first(buf3_block_t* b) {
    list_add_first<&buf3_block_t::lru_prev, &buf3_block_t::lru_next>(&global_buf3_pool->lru, b);
    b->in_lru = 1;
}

// A new or touched block: at the first end, or right after the midpoint.
void buf3_lru_place(buf3_block_t* b) {
    if (buf3_lru_mid == nullptr) buf3_lru_add_first(b);
    else {
        list_insert_after<&buf3_block_t::lru_prev, &buf3_block_t::lru_next>(&global_buf3_pool->lru, buf3_lru_mid, b);
        b->in_lru = 1;
    }
}



buf3_block_t* buf3_page_hash_lookup(u16 db_id, u16 group_id, u16 file_id, u32 page_no) {
    u32 cell = buf3_page_cell(db_id, group_id, file_id, page_no);
    return buf3_page_hash_lookup_cell(db_id, group_id, file_id, page_no, cell);
}

// Finds the cell from the block's current ids, so it must run before those ids change. If the
// block is absent, debug builds assert and other builds leave the chain untouched.
void buf3_page_hash_remove(buf3_block_t* b) {
    hash_table_t* t = global_buf3_pool->page_hash;
    u32 cell = buf3_page_cell(b->db_id, b->group_id, b->file_id, b->page_no);
    auto** link = reinterpret_cast<buf3_block_t**>(hash_get_cell(t, cell));
    while (*link != nullptr && *link != b) link = &(*link)->hash_next;
    assert(*link == b);
    if (*link == b) *link = b->hash_next;
    b->hash_next = nullptr;
}

// Clears hash_next and links the block again, so the block must already be out of the page hash.
// The new entry goes at the tail of its cell chain.
void buf3_block_set_page(buf3_block_t* b, u16 db_id, u16 group_id, u16 file_id, u32 page_no) {
    b->db_id = db_id;
    b->group_id = group_id;
    b->file_id = file_id;
    b->page_no = page_no;
    buf3_block_io_state_set(b, BUF3_IO_READY);
    std::atomic_ref<u32>(b->fix_count).store(0, std::memory_order_relaxed);
    buf3_newest_set(b, 0);
    buf3_oldest_set(b, 0);
    b->reserved = 0;
    b->modifier = nullptr;
    b->pinned = 0;
    b->pin_placed = 0;
    b->hash_next = nullptr;
    hash_table_t* t = global_buf3_pool->page_hash;
    u32 cell = buf3_page_cell(db_id, group_id, file_id, page_no);
    auto** link = reinterpret_cast<buf3_block_t**>(hash_get_cell(t, cell));
    while (*link != nullptr) link = &(*link)->hash_next;
    *link = b;
}

void buf3_block_to_free(buf3_block_t* b) {
    // Order matters. The block leaves the LRU list before buf3_free_list_add asserts it is off
    // that list, and leaves the hash while its ids still give the right cell.
    buf3_flush_list_remove(b);
    buf3_lru_remove(b);
    buf3_page_hash_remove(b);
    b->db_id = BUF3_NO_DB;
    b->group_id = 0xFFFF;
    b->file_id = 0xFFFF;
    b->page_no = 0xFFFFFFFF;
    std::atomic_ref<u32>(b->fix_count).store(0, std::memory_order_relaxed);
    buf3_newest_set(b, 0);
    buf3_oldest_set(b, 0);
    b->modifier = nullptr;
    b->read_stamp = 0;
    b->pinned = 0;
    b->pin_placed = 0;
    buf3_free_list_add(b);
}




void buf3_block_io_state_set(buf3_block_t* b, u32 state) {
    // The release store makes the block's earlier writes visible to any thread that reads the new
    // state with acquire.
    std::atomic_ref<u32>(b->io_state).store(state, std::memory_order_release);
}

// Read without the mutex.
u32 buf3_free_count() { return global_buf3_pool->free.count; }
u32 buf3_frame_count() { return global_buf3_pool->n_frames; }

u32 buf3_pool_page_count() {
    os_mutex_guard g(&global_buf3_pool->mutex);
    // Reserved blocks are on neither list, so they are not counted.
    return global_buf3_pool->lru.count + global_buf3_pool->free.count;
}

void buf3_pool_stats(u32* frames, u32* free, u32* fixed, u32* flush, u32* clean, u32* lru) {
    buf3_pool_t* pool = global_buf3_pool;
    os_mutex_guard g(&pool->mutex);
    *frames = pool->n_frames;
    *free = pool->free.count;
    *flush = pool->flush.count;
    *lru = pool->lru.count;
    *fixed = 0;
    *clean = 0;
    // A fixed block counts only as fixed. Clean counts unfixed blocks with no newest modification
    // LSN.
    for (buf3_block_t* b = pool->lru.first; b != nullptr; b = b->lru_next) {
        if (buf3_block_fix_count(b) != 0) (*fixed)++;
        else if (b->newest_mod_lsn == 0) (*clean)++;
    }
}

// ---------------------------------------------------------------------------
// Frames


u32 buf3_frame_offset(const void* p) {
    // The byte offset of p within its page-aligned frame.
    return static_cast<u32>(static_cast<const u8*>(p) - buf3_frame_align(p));
}

buf3_block_t* buf3_block_at(u32 i) { return &global_buf3_pool->blocks[i]; }

buf3_block_t* buf3_block_of_exp_frame(buf3_pool_t* pool, const u8* a) {
    // Checks each expansion pool's frame range in turn and returns null when no pool holds the
    // address.
    for (buf3_exp_pool_t* e = buf3_exp_first(pool); e != nullptr; e = buf3_exp_next(e)) {
        const u8* f = buf3_exp_frames(e);
        if (f != nullptr && a >= f && a < buf3_exp_frames_end(e)) return &e->blocks[buf3_frame_index(a, f)];
    }
    return nullptr;
}

buf3_block_t* buf3_block_of_frame_fast(const void* frame) { return buf3_block_of_frame(frame); }

int buf3_frame_in_pool(const void* p) { return buf3_block_of_frame(p) != nullptr ? 1 : 0; }

// p must lie in a pool frame, because the block is dereferenced directly.
u16 buf3_frame_group_id(const void* p) { return buf3_block_of_frame(p)->group_id; }
u16 buf3_frame_file_id(const void* p) { return buf3_block_of_frame(p)->file_id; }
u32 buf3_frame_page_no(const void* p) { return buf3_block_of_frame(p)->page_no; }

// ---------------------------------------------------------------------------
// The whole-pool check

void buf3_validate() {
    // Checks every list and block under the pool mutex and ends the process on the first mismatch.
    buf3_pool_t* pool = buf3_pool_load();
    if (pool == nullptr) return;
    os_mutex_guard g(&pool->mutex);
    if (pool->magic != BUF3_MAGIC) check_failed("pool magic", nullptr);
    u32 n = 0;
    // Each LRU block must be marked as being on the LRU list, be findable in the page hash, hold a
    // page, and have a fix count no greater than 2^30.
    for (buf3_block_t* b = pool->lru.first; b != nullptr; b = b->lru_next, n++) {
        if (!b->in_lru || b->in_free) check_failed("LRU member not marked so", b);
        if (b->lru_next != nullptr && b->lru_next->lru_prev != b) check_failed("LRU links", b);
        if (buf3_page_hash_lookup(b->db_id, b->group_id, b->file_id, b->page_no) != b)
            check_failed("LRU member missing from the page hash", b);
        if (buf3_block_io_state_get(b) == BUF3_IO_FREE) check_failed("LRU member with no page", b);
        if (buf3_block_fix_count(b) > (1u << 30)) check_failed("fix count", b);
    }
    if (n != pool->lru.count) check_failed("LRU count", nullptr);
    n = 0;
    // A free block must be on no other list, be free, be unfixed and be clean.
    for (buf3_block_t* b = pool->free.first; b != nullptr; b = b->free_next, n++) {
        if (!b->in_free || b->in_lru || b->in_flush) check_failed("free member on another list", b);
        if (buf3_block_io_state_get(b) != BUF3_IO_FREE || buf3_block_fix_count(b) != 0 || b->newest_mod_lsn != 0)
            check_failed("free member holds a page", b);
    }
    if (n != pool->free.count) check_failed("free count", nullptr);
    n = 0;
    // Every block on the flush list must also be on the LRU list and must be dirty.
    for (buf3_block_t* b = pool->flush.first; b != nullptr; b = b->flush_next, n++) {
        if (!b->in_flush || !b->in_lru) check_failed("flush member not on the LRU list", b);
        if (b->newest_mod_lsn == 0) check_failed("clean block on the flush list", b);
    }
    if (n != pool->flush.count) check_failed("flush count", nullptr);
    buf3_each_block(pool, [](buf3_block_t* b) {
        // Reserved blocks must be on no list. All other checks apply to the remaining blocks.
        if (buf3_block_is_reserved(b)) {
            if (b->in_lru || b->in_free || b->in_flush) check_failed("reserved block on a list", b);
            return;
        }
        // A non-reserved block is on exactly one of the LRU and free lists.
        if (b->in_lru == b->in_free) check_failed("block on neither or both of LRU and free", b);
        // A dirty block may be off the flush list only while it is being written.
        if (b->newest_mod_lsn != 0 && !b->in_flush && buf3_block_io_state_get(b) != BUF3_IO_WRITE)
            check_failed("dirty block off the flush list", b);
    });
}
