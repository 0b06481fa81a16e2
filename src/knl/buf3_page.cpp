// Page access and replacement: page get and create, the release that turns a
// mini-transaction's change into dirty-page bookkeeping, eviction and the
// making of room.
#include <cassert>
#include <cstring>

#include "dta/fil.h"
#include "ini/ini.h"
#include "knl/buf3_int.h"
#include "knl/minitx.h"
#include "rlog/rlog_util.h"
#include "util/util_globals.h"

namespace {

// Reads one page into the frame through the seam; callers set io state read first, so other
// getters find the block and wait.
void page_read(buf3_block_t* b) {
    buf3_seam.page_io(b->db_id, b->group_id, b->file_id, b->frame, 1, b->page_no, FIL_OP_READ);
}

// Loops, since one wait may end while the block is still in another I/O, such as a write started
// right after a read.
void io_ready_wait(buf3_block_t* b) {
    while (buf3_block_io_state_get(b) != BUF3_IO_READY) buf3_block_io_wait(b);
}

// A rollback or root frame: the first get moves it from free to read under
// the mutex, so one read is issued however many threads ask at once.
u8* reserved_get(minitx_t* mtr, buf3_block_t* b) {
    // Later callers see io state read and only wait. No fix count is taken; the memo gets a fix
    // entry without a latch.
    bool issue = false;
    {
        os_mutex_guard g(&global_buf3_pool->mutex);
        if (buf3_block_io_state_get(b) == BUF3_IO_FREE) {
            buf3_block_io_state_set(b, BUF3_IO_READ);
            issue = true;
        }
    }
    if (issue) page_read(b);
    io_ready_wait(b);
    minitx_memo_push(mtr, b, MINITX_MEMO_PAGE_FIX);
    return b->frame;
}

// Values other than S and X take no latch; an X request with an owner is taken for that owner.
void latch_take(minitx_t* mtr, buf3_block_t* b, u32 latch, u32 owner) {
    if (latch == BUF3_LATCH_S) latch_s_lock(&b->latch);
    else if (latch == BUF3_LATCH_X) {
        if (owner != MINITX_NO_OWNER) latch_x_lock_for(&b->latch, owner);
        else latch_x_lock(&b->latch);
    }
    (void)mtr;
}

void latch_drop(buf3_block_t* b, u32 latch) {
    if (latch == BUF3_LATCH_X) latch_x_unlock(&b->latch);
    else if (latch == BUF3_LATCH_S) latch_s_unlock(&b->latch);
}

// The block for a page, pool mutex held: the one in the page hash, or a free
// one set up for it (io state read). The mutex is left while no block can be
// had, so the page hash is asked again after every wait.
buf3_block_t* block_for_page(u16 db, u16 g, u16 f, u32 p, u32 cell, bool* hit) {
    // buf3_free_ensure may start write batches to make room. A block taken from free gets the page
    // and io state read, and the caller issues the read after releasing the mutex.
    for (;;) {
        buf3_block_t* b = buf3_page_hash_lookup_cell(db, g, f, p, cell);
        if (b != nullptr) {
            *hit = true;
            return b;
        }
        buf3_free_ensure(1);
        u32 from_lru;
        b = buf3_free_block_take(&from_lru);
        if (b != nullptr) {
            buf3_block_set_page(b, db, g, f, p);
            buf3_block_io_state_set(b, BUF3_IO_READ);
            *hit = false;
            return b;
        }
        buf3_pool_mutex_exit();
        os_thread_sleep(BUF3_WAIT_FREE_MS);
        buf3_pool_mutex_enter();
    }
}

// The last resort of a miss: with nothing replaceable and nothing being or
// to be written, the clean, unfixed, ready block nearest the replacement
// end goes although the 100-read rule would keep it.
u32 evict_past_read_rule() {
    // Any dirty or writing block on the list means room will come from writes, so nothing is
    // taken. Otherwise the block picked is the first qualifying one from the last end.
    buf3_pool_t* pool = global_buf3_pool;
    buf3_block_t* pick = nullptr;
    for (buf3_block_t* b = pool->lru.last; b != nullptr; b = b->lru_prev) {
        if (buf3_block_is_modified(b) || buf3_block_io_state_get(b) == BUF3_IO_WRITE) return 0;
        if (pick == nullptr && buf3_block_fix_count(b) == 0 && buf3_newest_get(b) == 0 &&
            buf3_block_io_state_get(b) == BUF3_IO_READY && !b->pinned)
            pick = b;
    }
    if (pick == nullptr) return 0;
    buf3_stat_add(&buf3_evictions, 1);
    buf3_stat_set(&buf3_evicted_age, buf3_clock - buf3_stat_get(&pick->access_clock));
    buf3_block_to_free(pick);
    return 1;
}

}  // namespace

// Temporary frames come back without fix, latch or memo entry, and reserved frames through
// reserved_get. A pool miss places the block and stamps it with the read counter for the read-keep
// rule. With mode at or above BUF3_GET_NOFIX the frame is returned unfixed and unlatched.
u8* buf3_page_get(minitx_t* mtr, const page_addr_t* a, u32 mode, u32 latch) {
    BUF3_CHECK();
    u16 db = mtr->db_id;
    buf3_block_t* b;
    if (ini_params.ctl_n_for_tmp != 0 && (b = buf3_tmp_frame_lookup(db, a)) != nullptr) return b->frame;
    if (ini_params.ctl_n_for_roll != 0 && (b = buf3_roll_frame_lookup(db, a)) != nullptr) return reserved_get(mtr, b);
    if (ini_params.ctl_n_for_btr_root != 0 && (b = buf3_root_lookup(db, a)) != nullptr) return reserved_get(mtr, b);

    u16 g = a->group_id;
    u16 f = a->file_id;
    u32 p = a->page_no;
    u32 cell = buf3_page_cell(db, g, f, p);
    buf3_pool_mutex_enter();
    // Counted under the mutex: a statistic written by every thread outside
    // it would move its cache line between the cores on every get.
    buf3_stat_add(&buf3_gets, 1);
    b = buf3_page_hash_lookup_cell(db, g, f, p, cell);
    bool hit = true;
    if (b == nullptr) b = block_for_page(db, g, f, p, cell, &hit);
    if (hit) {
        buf3_lru_touch(b);
    } else {
        buf3_lru_place(b);
        b->read_stamp = buf3_read_counter++;
    }
    // Fixed before the mutex is left: a block found is never evicted or
    // given another page between the lookup and the fix.
    if (mode < BUF3_GET_NOFIX) buf3_block_fix(b);
    buf3_pool_mutex_exit();
    // The read is issued after the mutex is left, and the block already sits in the hash with io
    // state read.
    if (!hit) page_read(b);
    if (mode >= BUF3_GET_NOFIX) return b->frame;
    // The clock seldom moves: the block's line is written only when it did.
    u32 now = buf3_stat_get(&buf3_clock);
    if (buf3_stat_get(&b->access_clock) != now) buf3_stat_set(&b->access_clock, now);
    latch_take(mtr, b, latch, mtr->x_owner);
    // The memo type is the fix type plus the latch, so release knows which latch to drop.
    minitx_memo_push(mtr, b, MINITX_MEMO_PAGE_FIX + latch);
    // Only the wait mode waits for the read; other modes may return a frame still being read.
    if (mode == BUF3_GET_WAIT) io_ready_wait(b);
    BUF3_CHECK();
    return b->frame;
}

u8* buf3_page_create(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no) {
    // A page number with all bits set gives null.
    if (page_no == 0xFFFFFFFF) return nullptr;
    BUF3_CHECK();
    u16 db = mtr->db_id;
    page_addr_t a = {group_id, file_id, page_no};
    buf3_block_t* b = buf3_tmp_frame_lookup(db, &a);
    if (b != nullptr) return b->frame;
    if ((b = buf3_roll_frame_lookup(db, &a)) != nullptr || (b = buf3_root_lookup(db, &a)) != nullptr) {
        {
            os_mutex_guard g(&global_buf3_pool->mutex);
            // Set ready with no read, since the caller formats the page.
            buf3_block_io_state_set(b, BUF3_IO_READY);
        }
        minitx_memo_push(mtr, b, MINITX_MEMO_PAGE_FIX);
        return b->frame;
    }
    u32 cell = buf3_page_cell(db, group_id, file_id, page_no);
    bool hit;
    buf3_pool_mutex_enter();
    b = block_for_page(db, group_id, file_id, page_no, cell, &hit);
    if (hit) {
        buf3_lru_touch(b);
    } else {
        // Nothing is read: the caller formats the whole page.
        buf3_block_io_state_set(b, BUF3_IO_READY);
        buf3_lru_place(b);
    }
    buf3_block_fix(b);
    buf3_stat_set(&b->access_clock, buf3_clock);
    buf3_pool_mutex_exit();
    latch_take(mtr, b, BUF3_LATCH_X, mtr->x_owner);
    // With this mini-transaction as modifier, release records the page as dirty.
    b->modifier = mtr;
    minitx_memo_push(mtr, b, MINITX_MEMO_PAGE_X);
    // A write of the old page may still be in progress.
    io_ready_wait(b);
    BUF3_CHECK();
    return b->frame;
}

u8* buf3_page_get_guess(minitx_t* mtr, u8* guess, const page_addr_t* a, lsn_t lsn, u32 latch) {
    // An X request is refused; the guess is used only for S or fix only.
    if (latch == BUF3_LATCH_X) return nullptr;
    buf3_block_t* b = buf3_block_of_frame(guess);
    if (b == nullptr) return nullptr;
    if (buf3_block_is_reserved(b)) {
        // Reserved blocks get a memo entry only for databases keeping redo.
        if (!rlog3_db_no_redo(mtr->db_id)) minitx_memo_push(mtr, b, MINITX_MEMO_PAGE_FIX);
        return guess;
    }
    {
        os_mutex_guard g(&global_buf3_pool->mutex);
        // The guess holds only if the block still has the same page, is on the LRU list, and has
        // the expected LSN.
        if (b->db_id != mtr->db_id || b->group_id != a->group_id || b->file_id != a->file_id ||
            b->page_no != a->page_no || !b->in_lru || buf3_block_lsn_get(b) != lsn)
            return nullptr;
        buf3_block_fix(b);
    }
    if (latch == BUF3_LATCH_S) {
        latch_s_lock(&b->latch);
        // Checked again under the S latch: the page may have changed between the fix and the
        // latch.
        if (buf3_block_lsn_get(b) != lsn) {
            buf3_block_unfix(b);
            latch_s_unlock(&b->latch);
            return nullptr;
        }
        minitx_memo_push(mtr, b, MINITX_MEMO_PAGE_S);
    } else {
        minitx_memo_push(mtr, b, MINITX_MEMO_PAGE_FIX);
    }
    return guess;
}

// A pointer outside the pool comes back unchanged with no memo entry; owner[1] is the owner for an
// X latch.
u8* buf3_frame_fix(minitx_t* mtr, u8* frame, u32 latch, const u32* owner) {
    buf3_block_t* b = buf3_block_of_frame(frame);
    if (b == nullptr) return frame;
    if (buf3_block_is_reserved(b)) {
        minitx_memo_push(mtr, b, MINITX_MEMO_PAGE_FIX);
        return frame;
    }
    buf3_block_fix(b);
    latch_take(mtr, b, latch, owner != nullptr ? owner[1] : MINITX_NO_OWNER);
    minitx_memo_push(mtr, b, MINITX_MEMO_PAGE_FIX + latch);
    return frame;
}

// Latches a block the mini-transaction already holds fixed, and changes the memo slot's type to
// match; without such a slot nothing is taken.
u8* buf3_frame_latch(minitx_t* mtr, buf3_block_t* b, u32 latch, const u32* owner) {
    if (buf3_block_is_reserved(b)) {
        minitx_memo_push(mtr, b, MINITX_MEMO_PAGE_FIX);
        return b->frame;
    }
    minitx_memo_slot_t* slot;
    if (latch != BUF3_LATCH_NONE && minitx_memo_contains(mtr, b, MINITX_MEMO_PAGE_FIX, &slot)) {
        latch_take(mtr, b, latch, owner != nullptr ? owner[1] : MINITX_NO_OWNER);
        slot->type = MINITX_MEMO_PAGE_FIX + latch;
    }
    return b->frame;
}

namespace {

// For pool blocks, a change is recorded only when this mini-transaction is the modifier and the
// latch was not S, then the latch and fix are dropped. Reserved blocks, other than temporary ones,
// only record the change.
void release(minitx_t* mtr, u32 latch, minitx_memo_slot_t* slot, bool locked) {
    auto* b = static_cast<buf3_block_t*>(slot->object);
    auto record = locked ? buf3_block_modified_record_locked : buf3_block_modified_record;
    if (!buf3_block_is_reserved(b)) {
        if (latch != BUF3_LATCH_S && b->modifier == mtr) record(mtr, b);
        latch_drop(b, latch);
        buf3_block_unfix(b);
    } else if (!buf3_block_is_tmp(b) && b->modifier == mtr) {
        record(mtr, b);
    }
}

}  // namespace

void buf3_page_release(minitx_t* mtr, u32 latch, minitx_memo_slot_t* slot) { release(mtr, latch, slot, false); }

void buf3_page_release_pool_locked(minitx_t* mtr, u32 latch, minitx_memo_slot_t* slot) {
    release(mtr, latch, slot, true);
}

void buf3_page_release_early(minitx_t* mtr, u32 latch, const void* p) {
    buf3_block_t* b = buf3_block_of_frame(p);
    // A page this mini-transaction changed is kept, so its change is recorded at commit.
    if (b == nullptr || b->modifier == mtr || buf3_frame_is_tmp(p)) return;
    minitx_memo_slot_t* slot;
    if (!buf3_block_is_reserved(b)) {
        if (!minitx_memo_contains(mtr, b, MINITX_MEMO_PAGE_FIX + latch, &slot)) return;
        latch_drop(b, latch);
        // The slot stays in the memo, empty, so a savepoint taken earlier
        // still finds its place.
        slot->object = nullptr;
        buf3_block_unfix(b);
    } else if (minitx_memo_contains(mtr, b, MINITX_MEMO_PAGE_FIX, &slot)) {
        slot->object = nullptr;
    }
}

void buf3_block_modified_record(minitx_t* mtr, buf3_block_t* b) {
    os_mutex_guard g(&global_buf3_pool->mutex);
    buf3_block_modified_record_locked(mtr, b);
}

// On the first change the base is the page's stored LSN and the block joins the flush list unless
// reserved or already there. The newest becomes the greater of lsn and base, and the oldest is set
// once. Example: page LSN 700, then mini-transactions at 750 and 800, gives oldest 750 and newest
// 800.
void buf3_block_modified_record_locked(minitx_t* mtr, buf3_block_t* b) {
    // D3: a null LSN (no redo handed over) still makes the page dirty.
    lsn_t lsn = mtr->lsn != LSN_NULL ? mtr->lsn : 1;
    lsn_t newest = buf3_newest_get(b);
    lsn_t base;
    if (newest == 0) {
        base = page_lsn_get(b->frame);
        if (!buf3_frame_is_reserved(b->frame) && !b->in_flush) buf3_flush_list_add(b);
    } else {
        base = newest;
    }
    buf3_newest_set(b, lsn_cmp(lsn, base) > 0 ? lsn : base);
    if (buf3_oldest_get(b) == 0) buf3_oldest_set(b, lsn);
    b->modifier = nullptr;
}

// Only a page already dirty in the pool is returned, fixed, X latched and in the memo. A ready
// block is then put in io state write with this mini-transaction as modifier, so replacement and
// the flush walks leave it alone.
buf3_block_t* buf3_page_get_if_dirty(minitx_t* mtr, const page_addr_t* a) {
    buf3_block_t* b;
    {
        os_mutex_guard g(&global_buf3_pool->mutex);
        b = buf3_page_hash_lookup(mtr->db_id, a->group_id, a->file_id, a->page_no);
        if (b == nullptr || buf3_newest_get(b) == 0) return nullptr;
        buf3_block_fix(b);
        buf3_stat_set(&b->access_clock, buf3_clock);
    }
    latch_x_lock(&b->latch);
    minitx_memo_push(mtr, b, MINITX_MEMO_PAGE_X);
    os_mutex_guard g(&global_buf3_pool->mutex);
    if (buf3_block_io_state_get(b) == BUF3_IO_READY) {
        b->modifier = mtr;
        buf3_block_io_state_set(b, BUF3_IO_WRITE);
    }
    return b;
}

int buf3_frame_addr_get(const void* p, u8** frame, u16* db_id, page_addr_t* addr, u32* offset) {
    buf3_block_t* b = buf3_block_of_frame(p);
    // Returns 0 for a pointer outside the pool, and leaves the outputs unset.
    if (b == nullptr) return 0;
    *frame = b->frame;
    *db_id = b->db_id;
    addr->group_id = b->group_id;
    addr->file_id = b->file_id;
    addr->page_no = b->page_no;
    *offset = buf3_frame_offset(p);
    return 1;
}

lsn_t buf3_block_lsn_get(const buf3_block_t* b) {
    // A dirty block answers with its newest change, a clean one with the page header.
    lsn_t n = buf3_newest_get(b);
    return n != 0 ? n : page_lsn_get(b->frame);
}

lsn_t buf3_frame_lsn_get(const void* p) {
    buf3_block_t* b = buf3_block_of_frame(p);
    // A pointer outside the pool is read from its page-aligned header.
    return b != nullptr ? buf3_block_lsn_get(b) : page_lsn_get(buf3_frame_align(p));
}

lsn_t buf3_frame_page_lsn_get(const void* p) { return page_lsn_get(buf3_frame_align(p)); }

void buf3_block_io_wait(buf3_block_t* b) { latch_block_io_wait(&b->latch); }

// waited becomes 1 only when at least one wait took place.
const void* buf3_frame_io_wait(const void* p, u32* waited) {
    *waited = 0;
    buf3_block_t* b = buf3_block_of_frame(p);
    if (b == nullptr) return p;
    while (buf3_block_io_state_get(b) != BUF3_IO_READY) {
        buf3_block_io_wait(b);
        *waited = 1;
    }
    return p;
}

// ---------------------------------------------------------------------------
// Replacement (pool mutex held)

buf3_block_t* buf3_block_get_free(u16 db_id, u16 group_id, u16 file_id, u32 page_no, u32* from_lru) {
    // Needs the pool mutex, which is released during each pause.
    buf3_block_t* b;
    while ((b = buf3_free_block_take(from_lru)) == nullptr) {
        buf3_pool_mutex_exit();
        os_thread_sleep(BUF3_WAIT_FREE_MS);
        buf3_pool_mutex_enter();
    }
    buf3_block_set_page(b, db_id, group_id, file_id, page_no);
    buf3_block_io_state_set(b, BUF3_IO_READ);
    return b;
}

buf3_block_t* buf3_free_block_take(u32* from_lru) {
    buf3_pool_t* pool = global_buf3_pool;
    *from_lru = 0;
    // from_lru is 1 only when the free list was empty and an eviction supplied the block.
    if (pool->free.count == 0) {
        if (buf3_lru_evict(1) == 0 && evict_past_read_rule() == 0) return nullptr;
        *from_lru = 1;
    }
    buf3_block_t* b = pool->free.first;
    buf3_free_list_remove(b);
    return b;
}

u32 buf3_lru_evict(u32 n) {
    buf3_pool_t* pool = global_buf3_pool;
    u32 l = pool->lru.count;
    u32 f = pool->flush.count;
    u32 evicted = 0;
    // Stops once the LRU count would fall to the flush-list count. Example: 100 LRU blocks and 98
    // on the flush list allow at most 2 evictions.
    for (buf3_block_t* b = pool->lru.last; b != nullptr && evicted < n && l > f + evicted;) {
        buf3_block_t* prev = b->lru_prev;
        if (buf3_block_is_replaceable(b)) {
            buf3_stat_add(&buf3_evictions, 1);
            buf3_stat_set(&buf3_evicted_age, buf3_clock - buf3_stat_get(&b->access_clock));
            buf3_block_to_free(b);
            evicted++;
        }
        b = prev;
    }
    return evicted;
}

// Counts replaceable blocks and pages sent by write batches toward n, without freeing any. Pinned
// blocks are moved to the first end, and the walk stops at a block already placed that way or at
// the first pinned block met again. Returns 1 when the count reaches n.
int buf3_free_ensure(u32 n) {
    buf3_pool_t* pool = global_buf3_pool;
    u32 f = pool->free.count;
    if (f >= n) return 1;
    u32 c = 0;
    buf3_block_t* first_pinned = nullptr;
    for (buf3_block_t* b = pool->lru.last; b != nullptr && c + f < n;) {
        buf3_block_t* prev = b->lru_prev;
        if (b->pinned) {
            if (b->pin_placed || b == first_pinned) break;
            if (first_pinned == nullptr) first_pinned = b;
            buf3_lru_touch(b);
        } else if (buf3_block_is_replaceable(b)) {
            c++;
        } else if (buf3_block_is_modified(b)) {
            c += buf3_flush_batch(b, n - f - c);
        }
        b = prev;
    }
    return c + f >= n ? 1 : 0;
}

void buf3_lru_move(buf3_block_t* b) {
    buf3_lru_remove(b);
    if (b->pinned) {
        // mid is set when it was empty, so the midpoint has a block to refer to.
        buf3_lru_add_first(b);
        if (buf3_lru_mid == nullptr) buf3_lru_mid = b;
        b->pin_placed = 1;
    } else {
        buf3_lru_place(b);
    }
}

int buf3_block_is_replaceable(const buf3_block_t* b) {
    if (buf3_block_fix_count(b) != 0 || buf3_newest_get(b) != 0 || buf3_block_io_state_get(b) != BUF3_IO_READY ||
        b->pinned)
        return 0;
    // Read-keep rule: a block read fewer than BUF3_READ_KEEP reads ago stays. Example: counter
    // 500, stamp 450, keep 100 gives 50, so it is kept; stamp 0 never keeps.
    return b->read_stamp != 0 && buf3_read_counter - b->read_stamp < BUF3_READ_KEEP ? 0 : 1;
}

int buf3_block_is_modified(const buf3_block_t* b) {
    // Dirty, unfixed and ready: a page a batch can write now.
    return buf3_block_fix_count(b) == 0 && buf3_newest_get(b) != 0 && buf3_block_io_state_get(b) == BUF3_IO_READY
               ? 1
               : 0;
}

// The file-header reader's way to a page (see fspace_hdr.h).
int buf3_page_copy(u16 db_id, u16 group_id, u16 file_id, u32 page_no, u8* out, u32 n) {
    // A mini-transaction with no logging gets the page X latched, waiting for any read; n bytes
    // are copied, and commit releases the page. A size past a page, or no pool, gives 0.
    if (global_buf3_pool == nullptr || n > g_page_size) return 0;
    minitx_t mtr;
    minitx_start(&mtr, db_id);
    minitx_log_mode_set(&mtr, MINITX_LOG_NONE);
    page_addr_t a = {group_id, file_id, page_no};
    const u8* frame = buf3_page_get(&mtr, &a, BUF3_GET_WAIT, BUF3_LATCH_X);
    memcpy(out, frame, n);
    minitx_commit(&mtr);
    return 1;
}
