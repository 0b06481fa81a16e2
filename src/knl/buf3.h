// The buffer pool: data-file pages held in page-aligned frames, handed to
// mini-transactions fixed and latched, written back in sorted batches and by
// the checkpoint, and completed through the hooks the asynchronous I/O layer
// calls.
//
// Durability rules (each is named at the line that keeps it):
//   D1  A page reaches its file only after its database's redo is durable up
//       to the page's newest modification LSN.
//   D2  Every page write stamps that LSN at offset 28 and in the trailer, so
//       the two copies leave together and a torn write shows as a mismatch.
//   D3  A page changed by a mini-transaction is entered into the dirty-page
//       bookkeeping only after its redo was handed to the log, with the LSN
//       the redo ends at (a null LSN counts as 1: the page is dirty all the
//       same and never evicted unwritten).
//   D4  A dirty page is never evicted, discarded by replacement, or freed with
//       its expansion pool before it was written.
//   D5  A read or write that cannot be issued or does not complete is never
//       taken as done: the process ends through the fatal halt.
//
// Process-wide instances of this module (all guarded by the pool mutex
// unless said otherwise):
//   global_buf3_pool         the pool record; set by buf3_pool_init, cleared
//                            by buf3_pool_free before anything is freed
//   buf3_tmp_frames, buf3_tmp_dbs, buf3_roll_frames, buf3_root_used,
//   buf3_tmp_last_frame, buf3_roll_last_frame, buf3_reserved_end,
//   buf3_reserved_first_block, buf3_reserved_block_end
//                            the reserved area, set once after init
//   buf3_lru_mid             the LRU midpoint
//   buf3_read_counter, buf3_clock, buf3_evictions, buf3_evicted_age,
//   buf3_gets                statistics steering replacement and tuning,
//                            updated without a lock (relaxed atomics)
//   buf3_shrink_pending      a request to free the expansion pools
//   buf3_seam                the redo-flush and page-I/O calls (tests only)
//
// Per block: the page hash link, the three list links and the list flags,
// the LSNs' first-dirty step and the page address are changed under the pool
// mutex; fix_count and io_state are atomics; oldest_mod_lsn is cleared by the
// completion hook without the mutex (atomic); the frame's bytes and modifier
// belong to the holder of the page latch.
#pragma once

#include <atomic>
#include <cassert>

#include "dta/dta_layout.h"
#include "os/os_sync.h"
#include "os/os_types.h"
#include "util/util_globals.h"
#include "util/util_hash.h"
#include "util/util_latch.h"
#include "util/util_list.h"

struct minitx_t;
struct minitx_memo_slot_t;

inline constexpr u32 BUF3_MAGIC = 123252;

// I/O states of a block.
inline constexpr u32 BUF3_IO_FREE = 1;
inline constexpr u32 BUF3_IO_READY = 2;
inline constexpr u32 BUF3_IO_READ = 4;
inline constexpr u32 BUF3_IO_WRITE = 5;

// Latch modes of a page get.
inline constexpr u32 BUF3_LATCH_NONE = 0;
inline constexpr u32 BUF3_LATCH_X = 1;
inline constexpr u32 BUF3_LATCH_S = 2;

// Get modes: wait for the read; return while a read may run; do not fix.
inline constexpr u32 BUF3_GET_WAIT = 0;
inline constexpr u32 BUF3_GET_NOWAIT = 1;
inline constexpr u32 BUF3_GET_NOFIX = 3;

inline constexpr u16 BUF3_NO_DB = 0xFFFF;
inline constexpr u32 BUF3_ROOT_CELLS = 50;
// The 100-read rule: a page read lately stays however clean it is.
inline constexpr u32 BUF3_READ_KEEP = 100;
inline constexpr u32 BUF3_BATCH_MIN = 40;
inline constexpr u32 BUF3_BATCH_MAX = 1000;
inline constexpr u32 BUF3_WAIT_FREE_MS = 50;
inline constexpr u32 BUF3_DISCARD_WAIT_MS = 100;
inline constexpr u32 BUF3_CKPT_WATCH_MS = 500;
inline constexpr i32 BUF3_MUTEX_LEVEL = 3000;
inline constexpr i32 BUF3_ERR_NO_GROWTH = -2032;
inline constexpr i32 BUF3_ERR_MEMORY = -513;
inline constexpr i32 BUF3_SHRINK_PENDING = 100;

struct buf3_block_t {
    u16 db_id;
    u16 group_id;
    u16 file_id;
    u32 page_no;
    latch_t latch;          // the page latch; its block field is this block
    u8* frame;
    buf3_block_t* hash_next;  // page hash or root table chain
    lsn_t newest_mod_lsn;     // 0 = clean
    buf3_block_t* lru_prev;   // towards the list's first end
    buf3_block_t* lru_next;
    buf3_block_t* flush_prev;
    buf3_block_t* flush_next;
    buf3_block_t* free_prev;
    buf3_block_t* free_next;
    u32 fix_count;            // atomic
    u32 io_state;             // atomic: BUF3_IO_*
    u8 pinned;
    u8 pin_placed;
    // Which list holds the block: membership is asked of these, never of the
    // links (the only member of a list has both links null).
    u8 in_lru;
    u8 in_free;
    u8 in_flush;
    minitx_t* modifier;
    u32 read_stamp;
    u16 reserved;
    u32 access_clock;
    lsn_t oldest_mod_lsn;     // atomic: cleared by the completion hook
};

struct buf3_exp_pool_t {
    u32 n;
    buf3_block_t* blocks;
    u8* raw;
    u64 raw_size;
    u8* frames;      // atomic: null once the pool was freed
    u8* frames_end;  // atomic
    buf3_exp_pool_t* prev;
    buf3_exp_pool_t* next;  // atomic: the walks without the mutex follow it
    u32 magic;
};

struct buf3_pool_t {
    os_mutex_t mutex;
    u32 n_blocks;
    hash_table_t* page_hash;
    hash_table_t* root_table;
    buf3_block_t* blocks;
    u8* raw_frames;
    u8* frames;
    u32 counter1;
    u32 counter2;
    u8* frames_end;
    u32 n_frames;
    util_list_t<buf3_exp_pool_t> exp_pools;
    util_list_t<buf3_block_t> lru;
    util_list_t<buf3_block_t> free;
    util_list_t<buf3_block_t> flush;
    u32 magic;
    // (2^64 - 1) / the page hash's cell count + 1: the cell of a fold is
    // taken by two multiplications instead of a division.
    u64 hash_magic;
};

extern buf3_pool_t* global_buf3_pool;

extern u32 buf3_tmp_frames;
extern u32 buf3_tmp_dbs;
extern u32 buf3_roll_frames;
extern u32 buf3_root_used;
extern u8* buf3_tmp_last_frame;
extern u8* buf3_roll_last_frame;
extern u8* buf3_reserved_end;
extern buf3_block_t* buf3_reserved_first_block;
extern buf3_block_t* buf3_reserved_block_end;
extern buf3_block_t* buf3_lru_mid;
extern u32 buf3_read_counter;
extern u32 buf3_clock;
extern u32 buf3_evictions;
extern u32 buf3_evicted_age;
extern u32 buf3_gets;
extern u32 buf3_shrink_pending;

// The pool's two calls out of itself: the redo flush that comes before a
// page write (D1) and the page I/O. Tests put recorders here; the defaults
// are rlog3_flush_to_lsn and fil_page_io.
struct buf3_seam_t {
    void (*redo_flush)(u16 db_id, lsn_t lsn);
    void (*page_io)(u16 db_id, u16 group_id, u16 file_id, void* buffer, u32 n, u32 page_no, char op);
};
extern buf3_seam_t buf3_seam;
void buf3_seam_reset();

// ---------------------------------------------------------------------------
// Set-up and release

// 0, or -1 (nothing kept) when n is 0 or the frames cannot be had.
int buf3_pool_init(u32 n);
void buf3_pool_free();
void buf3_block_init(buf3_block_t* block, u8* frame);
void buf3_tmp_frames_reserve(u32 n, u32 dbs);
void buf3_roll_frames_reserve(u32 n);
void buf3_root_frames_reserve(u32 n);
void buf3_root_page_pin(u16 db_id, u16 group_id, u16 file_id, u32 page_no);
int buf3_root_contains(u16 db_id, const page_addr_t* addr);
buf3_block_t* buf3_root_lookup(u16 db_id, const page_addr_t* addr);
buf3_block_t* buf3_tmp_frame_lookup(u16 db_id, const page_addr_t* addr);
buf3_block_t* buf3_roll_frame_lookup(u16 db_id, const page_addr_t* addr);
int buf3_is_tmp_page(u16 db_id, const page_addr_t* addr);
int buf3_is_roll_page(u16 db_id, const page_addr_t* addr);
int buf3_block_is_tmp(const buf3_block_t* block);
// 1 when the frame holding p is one of the reserved frames.
int buf3_frame_is_reserved(const void* p);

inline void buf3_pool_mutex_enter() { os_mutex_enter(&global_buf3_pool->mutex); }
inline void buf3_pool_mutex_exit() { os_mutex_exit(&global_buf3_pool->mutex); }

// ---------------------------------------------------------------------------
// Lists, hash and block primitives (pool mutex held)

void buf3_flush_list_add(buf3_block_t* block);
void buf3_flush_list_remove(buf3_block_t* block);
void buf3_free_list_add(buf3_block_t* block);
void buf3_free_list_remove(buf3_block_t* block);
void buf3_lru_remove(buf3_block_t* block);
void buf3_lru_add_first(buf3_block_t* block);
void buf3_page_hash_remove(buf3_block_t* block);
inline u32 buf3_page_fold(u16 db_id, u16 group_id, u16 file_id, u32 page_no) {
    return u32{db_id} + u32{group_id} * 8u + u32{file_id} * 64u + page_no * 4096u;
}
buf3_block_t* buf3_page_hash_lookup(u16 db_id, u16 group_id, u16 file_id, u32 page_no);
void buf3_block_set_page(buf3_block_t* block, u16 db_id, u16 group_id, u16 file_id, u32 page_no);
buf3_block_t* buf3_block_of_frame_fast(const void* frame);
void buf3_block_io_state_set(buf3_block_t* block, u32 state);
int buf3_frame_in_pool(const void* p);
u32 buf3_free_count();
u32 buf3_frame_count();
u32 buf3_pool_page_count();
void buf3_pool_stats(u32* frames, u32* free, u32* fixed, u32* flush, u32* clean, u32* lru);

// ---------------------------------------------------------------------------
// Frames

u32 buf3_frame_offset(const void* p);
buf3_block_t* buf3_block_at(u32 i);
u16 buf3_frame_group_id(const void* p);
u16 buf3_frame_file_id(const void* p);
u32 buf3_frame_page_no(const void* p);

// ---------------------------------------------------------------------------
// Page access and replacement

u8* buf3_page_get(minitx_t* mtr, const page_addr_t* addr, u32 mode, u32 latch);
u8* buf3_page_create(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no);
u8* buf3_page_get_guess(minitx_t* mtr, u8* guess, const page_addr_t* addr, lsn_t lsn, u32 latch);
u8* buf3_frame_fix(minitx_t* mtr, u8* frame, u32 latch, const u32* owner);
u8* buf3_frame_latch(minitx_t* mtr, buf3_block_t* block, u32 latch, const u32* owner);
void buf3_page_release(minitx_t* mtr, u32 latch, minitx_memo_slot_t* slot);
void buf3_page_release_pool_locked(minitx_t* mtr, u32 latch, minitx_memo_slot_t* slot);
void buf3_page_release_early(minitx_t* mtr, u32 latch, const void* p);
void buf3_block_modified_record(minitx_t* mtr, buf3_block_t* block);
void buf3_block_modified_record_locked(minitx_t* mtr, buf3_block_t* block);
buf3_block_t* buf3_page_get_if_dirty(minitx_t* mtr, const page_addr_t* addr);
// 1 with the outputs set when p lies in a frame of the pool, else 0.
int buf3_frame_addr_get(const void* p, u8** frame, u16* db_id, page_addr_t* addr, u32* offset);
lsn_t buf3_block_lsn_get(const buf3_block_t* block);
lsn_t buf3_frame_lsn_get(const void* p);
lsn_t buf3_frame_page_lsn_get(const void* p);
void buf3_block_io_wait(buf3_block_t* block);
const void* buf3_frame_io_wait(const void* p, u32* waited);
buf3_block_t* buf3_block_get_free(u16 db_id, u16 group_id, u16 file_id, u32 page_no, u32* from_lru);
buf3_block_t* buf3_free_block_take(u32* from_lru);
u32 buf3_lru_evict(u32 n);
int buf3_free_ensure(u32 n);
// The move of buf3_lru_touch, for a block that is to change its place.
void buf3_lru_move(buf3_block_t* block);
int buf3_block_is_replaceable(const buf3_block_t* block);
int buf3_block_is_modified(const buf3_block_t* block);

// ---------------------------------------------------------------------------
// Flushing

// One chosen page of a checkpoint flush.
struct buf3_flush_entry_t {
    u16 db_id;
    u16 group_id;
    u16 file_id;
    u32 page_no;
    lsn_t lsn;
    buf3_block_t* block;
};

// The per-database entries of a checkpoint, indexed by database id.
struct buf3_ckpt_db_t {
    lsn_t target;
    lsn_t redo_end;
    u32 count;
    u32 end;
};

void buf3_io_complete(void* frame);
void buf3_io_complete_gather(void* segments, u32 length);
void buf3_frame_lsn_stamp(u8* frame, lsn_t lsn);
void buf3_page_write(buf3_block_t* block);
void buf3_page_write_locked(buf3_block_t* block);
void buf3_reserved_pages_write();
u32 buf3_flush_batch(buf3_block_t* start, u32 n);
int buf3_flush_cmp_addr(const buf3_flush_entry_t* a, const buf3_flush_entry_t* b);
int buf3_flush_cmp_lsn(const buf3_flush_entry_t* a, const buf3_flush_entry_t* b);
void buf3_flush_sort_by_addr(buf3_flush_entry_t* entries, u32 n);
void buf3_flush_sort_by_lsn(buf3_flush_entry_t* entries, u32 n);
void buf3_ckpt_targets_all(buf3_ckpt_db_t* dbs, u32 n_dbs);
void buf3_ckpt_targets_percent(buf3_ckpt_db_t* dbs, u32 n_dbs, buf3_flush_entry_t* entries, u32 percent);
void buf3_ckpt_flush_list(buf3_ckpt_db_t* dbs, u32 n_dbs, u32 percent, u32 all_dbs);
void buf3_ckpt_flush(buf3_ckpt_db_t* dbs, u32 n_dbs, u32 percent);
void buf3_io_wait_all();
void buf3_db_pages_flush(u16 db_id, u32 mode);
void buf3_db_pages_discard(u16 db_id);
void buf3_group_pages_discard(u16 db_id, u16 group_id);
void buf3_file_pages_discard(u16 db_id, u16 group_id, u16 file_id);

// ---------------------------------------------------------------------------
// Expansion pools and tuning

// 1 when n frames fit above the memory that must stay free: (page size +
// one control block) / 1024 KB each, below avail_kb - reserve_mb x 1024.
int buf3_exp_pool_fits(u32 n, u64 avail_kb, u32 reserve_mb);
int buf3_exp_pool_create(u32 n);
int buf3_exp_pool_add(u32 n);
void buf3_exp_pool_free();
void buf3_exp_pool_shrink();
int buf3_need_expand(u32 n);
int buf3_shrink_due(u32 n);
void buf3_tune_tick(u32 n);
void buf3_shrink_request();
double buf3_hit_rate_calc();
void buf3_stats_reset();
// The checkpoint request the tuning hands its shrink to (request type 6 or
// 13); the checkpoint registers it, and without one nothing is asked.
extern void (*buf3_chkpnt_request_hook)(u32 type);

// ---------------------------------------------------------------------------
// Checks

// Checks the whole pool (hash and lists agree, fix counts sane, a dirty page
// on the flush list); debug and sanitizer builds only, with the mutex held
// or taken for the check. Ends the process with a message on a breach.
void buf3_validate();

// ---------------------------------------------------------------------------
// The hit path's small steps, inline

inline int buf3_block_is_reserved(const buf3_block_t* b) {
    return b >= buf3_reserved_first_block && b < buf3_reserved_block_end ? 1 : 0;
}

inline void buf3_block_fix(buf3_block_t* b) {
    std::atomic_ref<u32>(b->fix_count).fetch_add(1, std::memory_order_acq_rel);
}

inline void buf3_block_unfix(buf3_block_t* b) {
    u32 was = std::atomic_ref<u32>(b->fix_count).fetch_sub(1, std::memory_order_acq_rel);
    assert(was != 0 && "a fix count below 0");
    (void)was;
}

inline u32 buf3_block_fix_count(const buf3_block_t* b) {
    return std::atomic_ref<u32>(const_cast<u32&>(b->fix_count)).load(std::memory_order_acquire);
}

inline u32 buf3_block_io_state_get(const buf3_block_t* b) {
    return std::atomic_ref<u32>(const_cast<u32&>(b->io_state)).load(std::memory_order_acquire);
}

// Page sizes are powers of two, so the frame arithmetic is a mask and a
// shift rather than two divisions; any other size takes the division.
inline u8* buf3_frame_align(const void* p) {
    uintptr_t v = reinterpret_cast<uintptr_t>(p);
    u32 ps = g_page_size;
    if ((ps & (ps - 1)) == 0) return reinterpret_cast<u8*>(v & ~static_cast<uintptr_t>(ps - 1));
    return reinterpret_cast<u8*>(v - v % ps);
}

inline u64 buf3_frame_index(const u8* a, const u8* frames) {
    u32 ps = g_page_size;
    u64 d = static_cast<u64>(a - frames);
    return (ps & (ps - 1)) == 0 ? d >> __builtin_ctz(ps) : d / ps;
}

// The walk of the expansion pools for a frame start outside the main frames.
buf3_block_t* buf3_block_of_exp_frame(buf3_pool_t* pool, const u8* a);

// Null when p lies in no frame of the pool.
inline buf3_block_t* buf3_block_of_frame(const void* p) {
    buf3_pool_t* pool = std::atomic_ref<buf3_pool_t*>(global_buf3_pool).load(std::memory_order_acquire);
    if (pool == nullptr) return nullptr;
    const u8* a = buf3_frame_align(p);
    if (a >= pool->frames && a < pool->frames_end) return &pool->blocks[buf3_frame_index(a, pool->frames)];
    return buf3_block_of_exp_frame(pool, a);
}

// The page-hash cell of a page: (fold XOR 0x62946A4F) mod the cell count,
// by two multiplications instead of a division.
inline u32 buf3_page_cell(u16 db_id, u16 group_id, u16 file_id, u32 page_no) {
    buf3_pool_t* pool = global_buf3_pool;
    u32 x = buf3_page_fold(db_id, group_id, file_id, page_no) ^ 0x62946A4Fu;
    u64 low = pool->hash_magic * x;
    return static_cast<u32>((static_cast<unsigned __int128>(low) * pool->page_hash->cell_count) >> 64);
}

// The block in cell `cell` of the page hash holding the page, or null.
inline buf3_block_t* buf3_page_hash_lookup_cell(u16 db_id, u16 group_id, u16 file_id, u32 page_no, u32 cell) {
    auto* b = static_cast<buf3_block_t*>(*hash_get_cell(global_buf3_pool->page_hash, cell));
    for (; b != nullptr; b = b->hash_next) {
        if (b->page_no == page_no && b->db_id == db_id && b->group_id == group_id && b->file_id == file_id) return b;
    }
    return nullptr;
}

// A hit with free blocks left moves nothing, so the common case is two tests.
inline void buf3_lru_touch(buf3_block_t* b) {
    if ((global_buf3_pool->free.count != 0 && !b->pinned) || b->pin_placed) return;
    buf3_lru_move(b);
}

// 1 when the frame holding p is a reserved frame of a temporary database.
inline int buf3_frame_is_tmp(const void* p) {
    buf3_pool_t* pool = global_buf3_pool;
    if (pool == nullptr || buf3_tmp_last_frame == nullptr) return 0;
    const u8* a = buf3_frame_align(p);
    return a >= pool->frames && a <= buf3_tmp_last_frame ? 1 : 0;
}
