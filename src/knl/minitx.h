// The mini-transaction: the unit in which the storage engine changes pages.
// It lives on its caller's stack and keeps three things: the memo of every
// page and latch it holds, released in one sweep at commit; the redo of its
// changes, collected in a chained buffer of its own; and the database id of
// all its pages. Commit hands the redo to the log first, takes back the LSN
// it ends at, and only then lets the pages go, so every page it changed is
// entered into the dirty-page bookkeeping with that LSN.
#pragma once

#include <cassert>

#include "dta/dta_layout.h"
#include "os/os_types.h"

struct arena_t;
struct buf3_block_t;
struct latch_t;

inline constexpr u32 MINITX_STATE_ACTIVE = 101;
inline constexpr u32 MINITX_STATE_COMMITTING = 102;
inline constexpr u32 MINITX_STATE_COMMITTED = 103;

// No redo at all (recovery's replay); redo with page creations logged too.
// Any other value: redo for every change but page creation.
inline constexpr u32 MINITX_LOG_NONE = 104;
inline constexpr u32 MINITX_LOG_ALL = 105;

inline constexpr u32 MINITX_MEMO_X_LATCH = 106;
inline constexpr u32 MINITX_MEMO_S_LATCH = 107;
inline constexpr u32 MINITX_MEMO_PAGE_FIX = 108;
inline constexpr u32 MINITX_MEMO_PAGE_X = 109;
inline constexpr u32 MINITX_MEMO_PAGE_S = 110;

inline constexpr u32 MINITX_NO_PAGE = 0xFFFFFFFF;
inline constexpr u32 MINITX_NO_OWNER = 0xFFFFFFFF;

// Bytes of data in one block of a chained buffer.
inline constexpr u32 MINITX_DBUF_DATA = 240;

struct minitx_dbuf_block_t {
    u8 data[MINITX_DBUF_DATA];
    u32 used;  // filled from the front
    minitx_dbuf_block_t* prev;
    minitx_dbuf_block_t* next;
};

// A chained buffer: data is only ever added at the end of the last block,
// and a buffer always has at least one block.
struct minitx_dbuf_t {
    arena_t* heap;
    u32 n_blocks;
    minitx_dbuf_block_t* first;
    minitx_dbuf_block_t* last;
    u32 total;  // bytes in use over all blocks
};

struct minitx_memo_slot_t {
    void* object;  // null once released
    u32 type;
};

// Room for the heap's header and a few blocks inside the mini-transaction,
// so a short one takes nothing from the memory pool.
inline constexpr u32 MINITX_HEAP_BUF = 2048;

struct minitx_t {
    minitx_dbuf_t* memo;
    minitx_dbuf_t* log;
    arena_t* heap;
    u32 state;
    u32 log_mode;
    lsn_t lsn;
    u16 db_id;
    u32 log_page_no;
    buf3_block_t* cur_block;
    u32 x_owner;
    // Where start puts the two buffers, their first blocks and the heap.
    minitx_dbuf_t memo_buf;
    minitx_dbuf_t log_buf;
    minitx_dbuf_block_t memo_first;
    minitx_dbuf_block_t log_first;
    alignas(16) u8 heap_buf[MINITX_HEAP_BUF];
};

// The mini-transaction's two calls out of itself: the redo hand-over at
// commit and the release of a page slot. Tests put recorders here; the
// defaults are rlog3_mtr_log_append and buf3_page_release.
struct minitx_seam_t {
    lsn_t (*log_append)(u16 db_id, minitx_dbuf_t* log);
    void (*page_release)(minitx_t* mtr, u32 latch, minitx_memo_slot_t* slot);
};
extern minitx_seam_t minitx_seam;
void minitx_seam_reset();

// ---------------------------------------------------------------------------
// Life cycle

void minitx_start(minitx_t* mtr, u16 db_id);
void minitx_commit(minitx_t* mtr);
void minitx_commit_pool_locked(minitx_t* mtr);
inline u32 minitx_state_get(const minitx_t* mtr) { return mtr->state; }
inline void minitx_state_set(minitx_t* mtr, u32 state) { mtr->state = state; }
inline u32 minitx_log_mode_get(const minitx_t* mtr) { return mtr->log_mode; }
inline void minitx_log_mode_set(minitx_t* mtr, u32 mode) { mtr->log_mode = mode; }
inline lsn_t minitx_lsn_get(const minitx_t* mtr) { return mtr->lsn; }
// The address the mini-transaction gives the pages it changes (recovery sets
// the end of the record being applied).
inline void minitx_lsn_set(minitx_t* mtr, lsn_t lsn) { mtr->lsn = lsn; }

// ---------------------------------------------------------------------------
// Memo

// Every page get pushes a slot and every early release looks for the newest
// one, so the common cases are inline (below).
inline void minitx_memo_push(minitx_t* mtr, void* object, u32 type);
// An opaque position in the memo.
u32 minitx_savepoint_get(const minitx_t* mtr);
void minitx_release_to_savepoint(minitx_t* mtr, u32 savepoint);
void minitx_memo_release_all(minitx_t* mtr);
inline int minitx_memo_contains(minitx_t* mtr, const void* object, u32 type, minitx_memo_slot_t** slot);
// The search of minitx_memo_contains below the newest slot.
int minitx_memo_find(minitx_t* mtr, const void* object, u32 type, minitx_memo_slot_t** slot);
void minitx_latch_lock(minitx_t* mtr, latch_t* latch, u32 mode);
minitx_memo_slot_t* minitx_latch_lock_nowait(minitx_t* mtr, latch_t* latch, u32 mode);
void minitx_memo_latch_release(minitx_t* mtr, minitx_memo_slot_t* slot);
int minitx_page_is_held(minitx_t* mtr, const void* p);
int minitx_page_is_held_x(minitx_t* mtr, const void* p);
int minitx_page_is_modifiable(minitx_t* mtr, const void* p);

// ---------------------------------------------------------------------------
// Typed page writes: store, log (unless the log mode is none), mark.

void minitx_write_u8(minitx_t* mtr, u8* ptr, u8 v);
void minitx_write_u16(minitx_t* mtr, u8* ptr, u16 v);
void minitx_write_u32(minitx_t* mtr, u8* ptr, u32 v);
void minitx_write_u64(minitx_t* mtr, u8* ptr, u64 v);
// n bytes from src, which must lie inside the frame holding ptr, logged as
// one byte run.
void minitx_write_bytes(minitx_t* mtr, u8* ptr, const void* src, u32 n);

inline u8 minitx_read_u8(minitx_t*, const u8* ptr) { return le_read_u8(ptr); }
inline u16 minitx_read_u16(minitx_t*, const u8* ptr) { return le_read_u16(ptr); }
inline u32 minitx_read_u32(minitx_t*, const u8* ptr) { return le_read_u32(ptr); }
inline u64 minitx_read_u64(minitx_t*, const u8* ptr) { return le_read_u64(ptr); }

// Records the mini-transaction as the modifier of the block holding p (or of
// block), except for the reserved frames of temporary databases.
void minitx_frame_modified_set(minitx_t* mtr, const void* p);
void minitx_block_modified_set(minitx_t* mtr, buf3_block_t* block);

// Page header setters, logged.
void page_link_write(minitx_t* mtr, u8* ptr, u16 file_id, u32 page_no);
void page_prev_set(minitx_t* mtr, u8* frame, u16 file_id, u32 page_no);
void page_next_set(minitx_t* mtr, u8* frame, u16 file_id, u32 page_no);
void page_type_set(minitx_t* mtr, u8* frame, u32 page_type);
// Logs the creation (log mode 105), formats the frame, marks it.
void fspace_page_create(minitx_t* mtr, u8* frame, u16 group_id, u16 file_id, u32 page_no, u32 page_type);

// ---------------------------------------------------------------------------
// Chained buffers

minitx_dbuf_block_t* minitx_dbuf_block_add(minitx_dbuf_t* buf);

inline u8* minitx_dbuf_open(minitx_dbuf_t* buf, u32 n, minitx_dbuf_block_t** block) {
    assert(n <= MINITX_DBUF_DATA);
    minitx_dbuf_block_t* b = buf->last;
    if (MINITX_DBUF_DATA - b->used < n) b = minitx_dbuf_block_add(buf);
    if (block != nullptr) *block = b;
    return b->data + b->used;
}

inline u8* minitx_dbuf_reserve(minitx_dbuf_t* buf, u32 n) { return minitx_dbuf_open(buf, n, nullptr); }

inline void minitx_dbuf_close(minitx_dbuf_t* buf, minitx_dbuf_block_t* block, u32 n) {
    assert(block->used + n <= MINITX_DBUF_DATA);
    block->used += n;
    buf->total += n;
}

inline u8* minitx_dbuf_push(minitx_dbuf_t* buf, u32 n) {
    minitx_dbuf_block_t* b;
    u8* p = minitx_dbuf_open(buf, n, &b);
    minitx_dbuf_close(buf, b, n);
    return p;
}

void minitx_dbuf_append(minitx_dbuf_t* buf, const void* src, u32 n);
inline minitx_dbuf_block_t* minitx_dbuf_last_block(const minitx_dbuf_t* buf) { return buf->last; }
inline minitx_dbuf_block_t* minitx_dbuf_first_block(const minitx_dbuf_t* buf) { return buf->first; }
inline minitx_dbuf_block_t* minitx_dbuf_block_next(const minitx_dbuf_block_t* b) { return b->next; }
inline minitx_dbuf_block_t* minitx_dbuf_block_prev(const minitx_dbuf_block_t* b) { return b->prev; }
inline u32 minitx_dbuf_size(const minitx_dbuf_t* buf) { return buf->total; }
minitx_dbuf_block_t* minitx_savepoint_locate(const minitx_dbuf_t* buf, u32 pos, u32* offset);

// ---------------------------------------------------------------------------
// The memo's common cases

inline void minitx_memo_push(minitx_t* mtr, void* object, u32 type) {
    auto* s = reinterpret_cast<minitx_memo_slot_t*>(minitx_dbuf_push(mtr->memo, sizeof(minitx_memo_slot_t)));
    s->object = object;
    s->type = type;
}

// The search runs from the newest slot backwards; a page released early is
// most often the one got last.
inline int minitx_memo_contains(minitx_t* mtr, const void* object, u32 type, minitx_memo_slot_t** slot) {
    minitx_dbuf_block_t* b = mtr->memo->last;
    if (b->used != 0) {
        auto* s = reinterpret_cast<minitx_memo_slot_t*>(b->data + b->used) - 1;
        if (s->object == object && s->type == type) {
            if (slot != nullptr) *slot = s;
            return 1;
        }
    }
    return minitx_memo_find(mtr, object, type, slot);
}
