/*
 * Implements the mini-transaction, a caller-owned object whose arena, placed in its own heap_buf,
 * backs two chained buffers: the memo of held latches and pages, and the redo of its writes.
 * minitx_start must run first; gets push memo slots, and typed writes store the value, append redo
 * and mark the block's modifier. Commit hands the redo over for an LSN, then releases the memo
 * from the newest slot back and frees the arena. Savepoints are byte offsets into the memo, and
 * releasing to one empties later slots without removing them, so commit skips them.
 */
#include "knl/minitx.h"

#include <atomic>
#include <cassert>
#include <cstring>

#include "bak/bak_state.h"
#include "ini/ini.h"
#include "knl/buf3.h"
#include "knl/redo_rec.h"
#include "rlog/rlog3_log.h"
#include "rlog/rlog3_sys.h"
#include "rlog/rlog_util.h"
#include "util/util_arena.h"
#include "util/util_latch.h"
#include "util/util_trace.h"

// The initial value matches minitx_seam_reset, so a test that installs recorders can put the
// defaults back.
minitx_seam_t minitx_seam = {rlog3_mtr_log_append, buf3_page_release};

void minitx_seam_reset() { minitx_seam = {rlog3_mtr_log_append, buf3_page_release}; }

namespace {

constexpr u32 SLOT_SIZE = sizeof(minitx_memo_slot_t);
// Every memo block then holds whole slots only, so used divided by SLOT_SIZE is its slot count and
// block_slots can index it as an array.
static_assert(MINITX_DBUF_DATA % SLOT_SIZE == 0, "memo slots must fill a block exactly");

// The first block is the one embedded in the mini-transaction; only later blocks come from the
// heap.
void dbuf_init(minitx_dbuf_t* buf, arena_t* heap, minitx_dbuf_block_t* first) {
    buf->heap = heap;
    first->used = 0;
    first->prev = nullptr;
    first->next = nullptr;
    buf->n_blocks = 1;
    buf->first = first;
    buf->last = first;
    buf->total = 0;
}

// Releases one live slot; the slot stays in the memo, emptied. `locked`: the
// caller holds the pool mutex.
void slot_release(minitx_t* mtr, minitx_memo_slot_t* s, bool locked = false) {
    // A slot already released, by a savepoint release or an early release, is skipped, so commit
    // may sweep over it again.
    if (s->object == nullptr) return;
    if (s->type >= MINITX_MEMO_PAGE_FIX) {
        // Page slot types start at MINITX_MEMO_PAGE_FIX, so the difference gives the page release
        // 0 for a fix, 1 for X and 2 for S.
        if (locked) buf3_page_release_pool_locked(mtr, s->type - MINITX_MEMO_PAGE_FIX, s);
        else minitx_seam.page_release(mtr, s->type - MINITX_MEMO_PAGE_FIX, s);
        s->object = nullptr;
    } else {
        // Latch slots are emptied inside minitx_memo_latch_release.
        minitx_memo_latch_release(mtr, s);
    }
}

minitx_memo_slot_t* block_slots(minitx_dbuf_block_t* b) { return reinterpret_cast<minitx_memo_slot_t*>(b->data); }

// Step 3 of commit: the five conditions under which redo is handed over.
void commit_log_hand_over(minitx_t* mtr) {
    // Redo is handed over only if all five tests pass; otherwise lsn keeps what start or
    // minitx_lsn_set gave it.
    if (!rlog3_sys_present()) return;
    if (rlog3_db_no_redo(mtr->db_id)) return;
    if (bak_run_state_peek() == BAK_RUN_IDLE) return;
    if (mtr->log_mode == MINITX_LOG_NONE) return;
    if (minitx_dbuf_size(mtr->log) == 0) return;
    mtr->lsn = minitx_seam.log_append(mtr->db_id, mtr->log);
}

void memo_release_all(minitx_t* mtr, bool locked) {
    // Newest block first and newest slot first within it, so holdings are let go in the reverse of
    // the order they were taken.
    for (minitx_dbuf_block_t* b = mtr->memo->last; b != nullptr; b = b->prev) {
        minitx_memo_slot_t* s = block_slots(b);
        for (u32 i = b->used / SLOT_SIZE; i-- > 0;) slot_release(mtr, &s[i], locked);
    }
}

void commit_finish(minitx_t* mtr) {
    mtr->state = MINITX_STATE_COMMITTED;
    // Frees the heap's blocks beyond the embedded ones; memo and log are nulled so a later commit
    // stops at the null test.
    arena_free(mtr->heap);
    mtr->memo = nullptr;
    mtr->log = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Chained buffers

minitx_dbuf_block_t* minitx_dbuf_block_add(minitx_dbuf_t* buf) {
    auto* b = static_cast<minitx_dbuf_block_t*>(arena_alloc(buf->heap, sizeof(minitx_dbuf_block_t)));
    // Running out of heap ends the process, so callers never see a null block.
    if (b == nullptr) util_fatal_exit("minitx_dbuf_block_add: the heap gives no block", -1);
    b->used = 0;
    b->prev = buf->last;
    b->next = nullptr;
    if (buf->last != nullptr) buf->last->next = b;
    else buf->first = b;
    buf->last = b;
    buf->n_blocks++;
    return b;
}

void minitx_dbuf_append(minitx_dbuf_t* buf, const void* src, u32 n) {
    const u8* s = static_cast<const u8*>(src);
    minitx_dbuf_block_t* b = buf->last;
    // f is the room left in the last block.
    u32 f = MINITX_DBUF_DATA - b->used;
    if (n <= f) {
        memcpy(b->data + b->used, s, n);
        minitx_dbuf_close(buf, b, n);
        return;
    }
    // Example: used 200, n 600: 40 bytes fill the last block, two full blocks take 480, and a new
    // block gets the last 80. When the rest is exactly 240 the loop stops and the final block
    // takes it all, leaving no empty block.
    if (f > 0) memcpy(b->data + b->used, s, f);
    minitx_dbuf_close(buf, b, f);
    s += f;
    n -= f;
    while (n > MINITX_DBUF_DATA) {
        b = minitx_dbuf_block_add(buf);
        memcpy(b->data, s, MINITX_DBUF_DATA);
        minitx_dbuf_close(buf, b, MINITX_DBUF_DATA);
        s += MINITX_DBUF_DATA;
        n -= MINITX_DBUF_DATA;
    }
    b = minitx_dbuf_block_add(buf);
    memcpy(b->data, s, n);
    minitx_dbuf_close(buf, b, n);
}

minitx_dbuf_block_t* minitx_savepoint_locate(const minitx_dbuf_t* buf, u32 pos, u32* offset) {
    u32 sum = 0;
    for (minitx_dbuf_block_t* b = buf->first; b != nullptr; b = b->next) {
        // Strict comparison: a position at a block's end belongs to the next block, and one equal
        // to the total yields null. Example: blocks using 240 and 48, pos 240: the first fails,
        // the second gives offset 0.
        if (sum + b->used > pos) {
            *offset = pos - sum;
            return b;
        }
        sum += b->used;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Life cycle

void minitx_start(minitx_t* mtr, u16 db_id) {
    // The arena lives in heap_buf, so a short mini-transaction draws no memory elsewhere; failure
    // is fatal.
    mtr->heap = arena_create_in_buffer(sizeof mtr->heap_buf, mtr->heap_buf);
    if (mtr->heap == nullptr) util_fatal_exit("minitx_start: no heap", -1);
    dbuf_init(&mtr->memo_buf, mtr->heap, &mtr->memo_first);
    dbuf_init(&mtr->log_buf, mtr->heap, &mtr->log_first);
    mtr->memo = &mtr->memo_buf;
    mtr->log = &mtr->log_buf;
    mtr->state = MINITX_STATE_ACTIVE;
    // The default log mode logs page creations too.
    mtr->log_mode = MINITX_LOG_ALL;
    mtr->lsn = LSN_NULL;
    mtr->db_id = db_id;
    mtr->log_page_no = MINITX_NO_PAGE;
    mtr->cur_block = nullptr;
    mtr->x_owner = MINITX_NO_OWNER;
}

void minitx_commit(minitx_t* mtr) {
    // A second commit does nothing, as does a commit on a mini-transaction whose buffers are gone.
    if (mtr->state == MINITX_STATE_COMMITTED) return;
    if (mtr->log == nullptr || mtr->memo == nullptr) return;
    mtr->log_page_no = MINITX_NO_PAGE;
    // A commit re-entered from a release of this one finds 102 and leaves
    // before the hand-over, so its redo is appended once.
    if (mtr->state == MINITX_STATE_COMMITTING) return;
    // D3: the redo is handed over before any page goes back.
    commit_log_hand_over(mtr);
    mtr->state = MINITX_STATE_COMMITTING;
    minitx_memo_release_all(mtr);
    commit_finish(mtr);
}

void minitx_commit_pool_locked(minitx_t* mtr) {
    if (mtr->state == MINITX_STATE_COMMITTED) return;
    if (mtr->log == nullptr || mtr->memo == nullptr) return;
    mtr->log_page_no = MINITX_NO_PAGE;
    if (mtr->state == MINITX_STATE_COMMITTING) return;
    // Here the state is set before the hand-over, and the pool mutex is held across the hand-over
    // and every release, which goes to buf3_page_release_pool_locked instead of the seam.
    mtr->state = MINITX_STATE_COMMITTING;
    buf3_pool_mutex_enter();
    commit_log_hand_over(mtr);
    memo_release_all(mtr, true);
    buf3_pool_mutex_exit();
    commit_finish(mtr);
}

// ---------------------------------------------------------------------------
// Memo

namespace {

minitx_memo_slot_t* memo_push(minitx_t* mtr, void* object, u32 type) {
    // Same as the inline minitx_memo_push, but it returns the slot so the caller can release it
    // early.
    auto* s = reinterpret_cast<minitx_memo_slot_t*>(minitx_dbuf_push(mtr->memo, SLOT_SIZE));
    s->object = object;
    s->type = type;
    return s;
}

}  // namespace

// A byte count of the memo, not a slot index; pass it unchanged to minitx_release_to_savepoint.
u32 minitx_savepoint_get(const minitx_t* mtr) { return minitx_dbuf_size(mtr->memo); }

void minitx_memo_release_all(minitx_t* mtr) { memo_release_all(mtr, false); }

void minitx_release_to_savepoint(minitx_t* mtr, u32 savepoint) {
    u32 offset = 0;
    minitx_dbuf_block_t* b = minitx_savepoint_locate(mtr->memo, savepoint, &offset);
    // Releases from the savepoint towards the newest slot, the opposite order to commit, and only
    // empties the slots. A savepoint equal to the memo size finds no block and releases nothing.
    for (; b != nullptr; b = b->next, offset = 0) {
        minitx_memo_slot_t* s = block_slots(b);
        for (u32 i = offset / SLOT_SIZE; i < b->used / SLOT_SIZE; i++) slot_release(mtr, &s[i]);
    }
}

int minitx_memo_find(minitx_t* mtr, const void* object, u32 type, minitx_memo_slot_t** slot) {
    if (slot != nullptr) *slot = nullptr;
    // Returns the newest match; an emptied slot never matches a non-null object, since its object
    // is null.
    for (minitx_dbuf_block_t* b = mtr->memo->last; b != nullptr; b = b->prev) {
        minitx_memo_slot_t* s = block_slots(b);
        for (u32 i = b->used / SLOT_SIZE; i-- > 0;) {
            if (s[i].object == object && s[i].type == type) {
                if (slot != nullptr) *slot = &s[i];
                return 1;
            }
        }
    }
    return 0;
}

void minitx_latch_lock(minitx_t* mtr, latch_t* latch, u32 mode) {
    // Mode 1 takes the latch exclusively, every other mode shared; the call blocks until the latch
    // is taken, then records it.
    if (mode == 1) {
        latch_x_lock(latch);
        minitx_memo_push(mtr, latch, MINITX_MEMO_X_LATCH);
    } else {
        latch_s_lock(latch);
        minitx_memo_push(mtr, latch, MINITX_MEMO_S_LATCH);
    }
}

minitx_memo_slot_t* minitx_latch_lock_nowait(minitx_t* mtr, latch_t* latch, u32 mode) {
    int got = mode == 1 ? latch_x_lock_nowait(latch) : latch_s_lock_nowait(latch);
    // On failure nothing is pushed and the caller holds nothing.
    if (!got) return nullptr;
    return memo_push(mtr, latch, mode == 1 ? MINITX_MEMO_X_LATCH : MINITX_MEMO_S_LATCH);
}

void minitx_memo_latch_release(minitx_t*, minitx_memo_slot_t* slot) {
    auto* l = static_cast<latch_t*>(slot->object);
    if (l != nullptr) {
        // A slot of any other type is only emptied; nothing is unlocked.
        if (slot->type == MINITX_MEMO_S_LATCH) latch_s_unlock(l);
        else if (slot->type == MINITX_MEMO_X_LATCH) latch_x_unlock(l);
    }
    slot->object = nullptr;
}

namespace {

// What the three holding tests share: the frames and blocks held whatever the
// memo says, then the memo's page slots the caller accepts.
int page_held(minitx_t* mtr, const void* p, bool shared_ok) {
    // The tests run in order and the first success decides: temporary frames, reserved roll pages,
    // root pages and blocks pinned with 1 count as held without any memo slot.
    buf3_block_t* b = buf3_block_of_frame(p);
    if (b == nullptr) return 0;
    if (buf3_frame_is_tmp(p)) return 1;
    page_addr_t a = {b->group_id, b->file_id, b->page_no};
    if (buf3_is_roll_page(b->db_id, &a) && buf3_block_is_reserved(b)) return 1;
    if (buf3_root_contains(b->db_id, &a)) return 1;
    if (b->pinned == 1) return 1;
    if (minitx_memo_contains(mtr, b, MINITX_MEMO_PAGE_X, nullptr)) return 1;
    if (shared_ok && minitx_memo_contains(mtr, b, MINITX_MEMO_PAGE_S, nullptr)) return 1;
    // A fix slot satisfies both tests, the X-only one included.
    return minitx_memo_contains(mtr, b, MINITX_MEMO_PAGE_FIX, nullptr);
}

}  // namespace

int minitx_page_is_held(minitx_t* mtr, const void* p) { return page_held(mtr, p, true); }

int minitx_page_is_held_x(minitx_t* mtr, const void* p) { return page_held(mtr, p, false); }

int minitx_page_is_modifiable(minitx_t* mtr, const void* p) {
    // With a checkpoint type other than 1 this is the exclusive holding test; with type 1 only an
    // X slot counts, unless the database logs no redo or the frame is temporary.
    if (ini_params.chkpnt_type != 1) return minitx_page_is_held_x(mtr, p);
    buf3_block_t* b = buf3_block_of_frame(p);
    if (b == nullptr) return 0;
    if (rlog3_db_no_redo(mtr->db_id) || buf3_frame_is_tmp(p)) return minitx_page_is_held_x(mtr, p);
    return minitx_memo_contains(mtr, b, MINITX_MEMO_PAGE_X, nullptr);
}

// ---------------------------------------------------------------------------
// Typed page writes

void minitx_block_modified_set(minitx_t* mtr, buf3_block_t* block) {
    // Neither a null block nor a temporary frame gets a modifier.
    if (block == nullptr || buf3_frame_is_tmp(block->frame)) return;
    block->modifier = mtr;
}

void minitx_frame_modified_set(minitx_t* mtr, const void* p) { minitx_block_modified_set(mtr, buf3_block_of_frame(p)); }

namespace {

// The page a pointer lies in, for a typed write's redo; null when it lies in
// no frame (the value is stored all the same, nothing is logged). Only a
// write that logs nothing may go to a page copy outside the pool.
buf3_block_t* write_block(const minitx_t* mtr, const u8* ptr) {
    buf3_block_t* b = buf3_block_of_frame(ptr);
    // NDEBUG removes the assert, hence the cast that keeps mtr used.
    assert((b != nullptr || mtr->log_mode == MINITX_LOG_NONE) && "a logged write outside the pool's frames");
    (void)mtr;
    return b;
}

}  // namespace

void minitx_write_u8(minitx_t* mtr, u8* ptr, u8 v) {
    // The value is stored before the block lookup, so it lands even when ptr lies outside the pool
    // and nothing is logged.
    le_write_u8(ptr, v);
    buf3_block_t* b = write_block(mtr, ptr);
    if (b == nullptr) return;
    if (mtr->log_mode != MINITX_LOG_NONE)
        redo_rec_write_u8(mtr, b->group_id, b->file_id, b->page_no, static_cast<u16>(buf3_frame_offset(ptr)), v);
    minitx_frame_modified_set(mtr, ptr);
}

void minitx_write_u16(minitx_t* mtr, u8* ptr, u16 v) {
    le_write_u16(ptr, v);
    buf3_block_t* b = write_block(mtr, ptr);
    if (b == nullptr) return;
    if (mtr->log_mode != MINITX_LOG_NONE)
        redo_rec_write_u16(mtr, b->group_id, b->file_id, b->page_no, static_cast<u16>(buf3_frame_offset(ptr)), v);
    minitx_block_modified_set(mtr, b);
}

void minitx_write_u32(minitx_t* mtr, u8* ptr, u32 v) {
    le_write_u32(ptr, v);
    buf3_block_t* b = write_block(mtr, ptr);
    if (b == nullptr) return;
    if (mtr->log_mode != MINITX_LOG_NONE)
        redo_rec_write_u32(mtr, b->group_id, b->file_id, b->page_no, static_cast<u16>(buf3_frame_offset(ptr)), v);
    minitx_block_modified_set(mtr, b);
}

void minitx_write_u64(minitx_t* mtr, u8* ptr, u64 v) {
    // Stored through lsn_write; the redo record carries the same v.
    lsn_write(ptr, v);
    buf3_block_t* b = write_block(mtr, ptr);
    if (b == nullptr) return;
    if (mtr->log_mode != MINITX_LOG_NONE)
        redo_rec_write_u64(mtr, b->group_id, b->file_id, b->page_no, static_cast<u16>(buf3_frame_offset(ptr)), v);
    minitx_block_modified_set(mtr, b);
}

void minitx_write_bytes(minitx_t* mtr, u8* ptr, const void* src, u32 n) {
    // The sum is widened to 64 bits so a large n cannot wrap past the check.
    assert(buf3_frame_offset(ptr) + u64{n} <= g_page_size && "a byte run past its frame");
    memcpy(ptr, src, n);
    buf3_block_t* b = write_block(mtr, ptr);
    if (b == nullptr) return;
    // The logged bytes are read from ptr after the copy, so they are what the page holds; when
    // redo_rec_open fails the run is not logged but the block is still marked.
    if (mtr->log_mode != MINITX_LOG_NONE && redo_rec_open(mtr, REDO_WRITE_BYTES, b->group_id, b->file_id, b->page_no))
        redo_rec_bytes_append(mtr, static_cast<u16>(buf3_frame_offset(ptr)), ptr, n);
    minitx_block_modified_set(mtr, b);
}

// ---------------------------------------------------------------------------
// Page header setters and page creation

void page_link_write(minitx_t* mtr, u8* ptr, u16 file_id, u32 page_no) {
    // Two separately logged writes: the 16-bit file id at ptr and the 32-bit page number at ptr +
    // 2, six bytes in all.
    minitx_write_u16(mtr, ptr, file_id);
    minitx_write_u32(mtr, ptr + 2, page_no);
}

void page_prev_set(minitx_t* mtr, u8* frame, u16 file_id, u32 page_no) {
    page_link_write(mtr, frame + PAGE_HDR_PREV, file_id, page_no);
}

void page_next_set(minitx_t* mtr, u8* frame, u16 file_id, u32 page_no) {
    page_link_write(mtr, frame + PAGE_HDR_NEXT, file_id, page_no);
}

void page_type_set(minitx_t* mtr, u8* frame, u32 page_type) { minitx_write_u32(mtr, frame + PAGE_HDR_TYPE, page_type); }

void fspace_page_create(minitx_t* mtr, u8* frame, u16 group_id, u16 file_id, u32 page_no, u32 page_type) {
    // Only MINITX_LOG_ALL logs the creation record, which is appended before fspace_page_init
    // formats the frame.
    if (mtr->log_mode == MINITX_LOG_ALL && redo_rec_open(mtr, REDO_PAGE_CREATE, group_id, file_id, page_no))
        redo_rec_page_type_append(mtr, page_type);
    fspace_page_init(mtr, frame, group_id, file_id, page_no, page_type);
    minitx_frame_modified_set(mtr, frame);
}
