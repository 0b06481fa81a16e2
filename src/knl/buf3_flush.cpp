// Writing changed pages back: the completion hooks, the page write, sorted
// batches for replacement, the two checkpoint flushes, and the flushes and
// discards of one database, group or file.
#include <cassert>
#include <cstring>

#include "bak/bak_state.h"
#include "dta/fil.h"
#include "knl/buf3_int.h"
#include "rlog/rlog3_log.h"
#include "util/util_arena.h"
#include "util/util_globals.h"
#include "util/util_mpool.h"
#include "util/util_trace.h"

namespace {

constexpr u32 PERCENT_ALL = 100;
constexpr u32 GATHER_UNIT = 4096;

// Issues a one-page write of the block's frame to its (database, group, file, page) address
// through the seam's page_io; callers have already run write_start, so the block is in io state
// write when the request leaves.
void page_io_write(buf3_block_t* b) {
    buf3_seam.page_io(b->db_id, b->group_id, b->file_id, b->frame, 1, b->page_no, FIL_OP_WRITE);
}

// D1 at the line that writes: in debug builds a page whose database's redo is
// not durable to its LSN is never sent.
void write_ahead_check(const buf3_block_t* b, lsn_t lsn) {
#ifndef NDEBUG
    // Databases without redo are skipped; for the others the LSN is compared with the durable mark
    // kept per database by buf3_redo_flush and buf3_redo_durable_note. Example: page LSN 500 with
    // redo durable to 480 ends the process; 480 or less passes.
    if (!rlog3_db_no_redo(b->db_id) && lsn_cmp(lsn, buf3_redo_durable_get(b->db_id)) > 0) {
        char msg[160];
        snprintf(msg, sizeof msg, "page written before its redo: db %u, group %u, file %u, page %u\n", b->db_id,
                 b->group_id, b->file_id, b->page_no);
        util_fatal_exit(msg, -1);
    }
#else
    (void)b;
    (void)lsn;
#endif
}

// Ties return a; the callers fold with a start of 0 to find the greatest LSN of a set.
lsn_t lsn_max(lsn_t a, lsn_t b) { return lsn_cmp(a, b) >= 0 ? a : b; }

// A write of a block the caller has taken off every list that needs it.
void write_start(buf3_block_t* b, lsn_t lsn) {
    // The check comes before the stamp so a failing page is never altered.
    write_ahead_check(b, lsn);
    // The LSN goes into the page header, so the file copy carries the LSN it was written at.
    buf3_frame_lsn_stamp(b->frame, lsn);  // D2
    // Once the state is no longer ready, the block is neither replaceable nor modified (both tests
    // need ready), so replacement and the flush walks leave it alone until completion.
    buf3_block_io_state_set(b, BUF3_IO_WRITE);
}

// A checkpoint entry remembers the page it was taken for; the block may since have been freed and
// given another page, so the identity is compared field by field.
bool block_has(const buf3_block_t* b, u16 db, u16 g, u16 f, u32 p) {
    return b->db_id == db && b->group_id == g && b->file_id == f && b->page_no == p;
}

// The lsn is the sort key: batches pass the newest LSN, the checkpoint flushes the oldest.
void entry_fill(buf3_flush_entry_t* e, buf3_block_t* b, lsn_t lsn) {
    e->db_id = b->db_id;
    e->group_id = b->group_id;
    e->file_id = b->file_id;
    e->page_no = b->page_no;
    e->lsn = lsn;
    e->block = b;
}

// A reserved rollback or root block: never on the flush list, written from
// its newest LSN as it stands.
void reserved_write(buf3_block_t* b) {
    // The newest LSN is read before it is cleared, because write_start stamps it into the frame;
    // there is no flush-list removal, as reserved blocks are never added.
    lsn_t n = buf3_newest_get(b);
    write_start(b, n);
    buf3_newest_set(b, 0);
    page_io_write(b);
}

// With the pool mutex held: when no block that `match` accepts is `busy`,
// each of them goes to the free list and the answer is true; otherwise the
// mutex is left for a pause and the caller starts its pass again.
template <typename M, typename B>
bool free_matching_or_wait(buf3_pool_t* pool, M match, B busy) {
    // A first pass only looks, so matching blocks are freed all together or not at all. On false
    // the mutex has been released, and the caller must enter it again before its next pass.
    for (buf3_block_t* b = pool->lru.first; b != nullptr; b = b->lru_next) {
        if (match(b) && busy(b)) {
            buf3_pool_mutex_exit();
            os_thread_sleep(BUF3_DISCARD_WAIT_MS);
            return false;
        }
    }
    for (buf3_block_t* b = pool->lru.first; b != nullptr;) {
        buf3_block_t* next = b->lru_next;
        if (match(b)) buf3_block_to_free(b);
        b = next;
    }
    return true;
}

// The reserved rollback and root blocks in use.
template <typename F>
void each_reserved_written(F f) {
    buf3_pool_t* pool = global_buf3_pool;
    // The reserved blocks follow the temporary frames in the main array. Example: 2 temporary
    // databases × 8 frames puts them from index 16; with 4 rollback frames and 3 roots used the
    // walk covers 16 to 22, never past n_blocks.
    u32 first = buf3_tmp_dbs * buf3_tmp_frames;
    u32 end = first + buf3_roll_frames + buf3_root_used;
    for (u32 i = first; i < end && i < pool->n_blocks; i++) f(&pool->blocks[i]);
}

// Runs of one database in a sorted array: f (first, end) for each.
template <typename F>
void each_db_run(buf3_flush_entry_t* e, u32 n, F f) {
    // Needs the entries grouped by database; both comparators order by db_id first. Example:
    // databases 1,1,2,2,2 give f(0,2) then f(2,5); n of 0 gives no call.
    for (u32 i = 0; i < n;) {
        u32 j = i;
        while (j < n && e[j].db_id == e[i].db_id) j++;
        f(i, j);
        i = j;
    }
}

// The greatest newest LSN of the entries [i, j) that will be written.
lsn_t run_newest(const buf3_flush_entry_t* e, u32 i, u32 j) {
    // Reads each block's current newest LSN, not the entry's lsn, which for checkpoint entries is
    // the oldest LSN; the redo must cover the newest change actually written.
    lsn_t m = 0;
    for (u32 k = i; k < j; k++) m = lsn_max(m, buf3_newest_get(e[k].block));
    return m;
}

using cmp_fn = int (*)(const buf3_flush_entry_t*, const buf3_flush_entry_t*);

// A bottom-up merge sort. cmp returns 0 only when its first argument sorts strictly before the
// second. A first pass orders each pair in place, then runs of width 2, 4, … merge back and forth
// between a and a temporary array. Example n=5: pairs [0,1] and [2,3]; width 2 merges into tmp,
// width 4 merges back into a, so no copy is needed.
void sort_entries(buf3_flush_entry_t* a, u32 n, cmp_fn cmp) {
    if (n < 2) return;
    for (u32 i = 0; i + 1 < n; i += 2) {
        if (!cmp(&a[i + 1], &a[i])) {
            buf3_flush_entry_t t = a[i];
            a[i] = a[i + 1];
            a[i + 1] = t;
        }
    }
    if (n <= 2) return;
    auto* tmp = static_cast<buf3_flush_entry_t*>(mpool_alloc(u64{n} * sizeof(buf3_flush_entry_t)));
    if (tmp == nullptr) util_fatal_exit("buf3 flush sort: no memory", -1);
    buf3_flush_entry_t* src = a;
    buf3_flush_entry_t* dst = tmp;
    for (u32 w = 2; w < n; w *= 2) {
        for (u32 lo = 0; lo < n; lo += 2 * w) {
            u32 mid = lo + w < n ? lo + w : n;
            u32 hi = lo + 2 * w < n ? lo + 2 * w : n;
            u32 l = lo, r = mid, o = lo;
            while (l < mid && r < hi) dst[o++] = cmp(&src[l], &src[r]) == 0 ? src[l++] : src[r++];
            while (l < mid) dst[o++] = src[l++];
            while (r < hi) dst[o++] = src[r++];
        }
        buf3_flush_entry_t* t = src;
        src = dst;
        dst = t;
    }
    // After an odd number of merge passes the result sits in tmp and is copied back.
    if (src != a) memcpy(a, src, u64{n} * sizeof(buf3_flush_entry_t));
    mpool_free(tmp);
}

buf3_flush_entry_t* entries_alloc(u32 n) {
    // A count of 0 still allocates one entry, so the allocation is never of zero bytes; failure
    // ends the process.
    auto* e = static_cast<buf3_flush_entry_t*>(mpool_alloc(u64{n == 0 ? 1 : n} * sizeof(buf3_flush_entry_t)));
    if (e == nullptr) util_fatal_exit("buf3 checkpoint flush: no memory", -1);
    return e;
}

}  // namespace

// ---------------------------------------------------------------------------
// Completion

void buf3_io_complete(void* frame) {
    // Completions with no published pool, or for a frame outside it, are ignored.
    if (buf3_pool_load() == nullptr) return;
    buf3_block_t* b = buf3_block_of_frame(frame);
    if (b == nullptr) return;
    // The oldest LSN is cleared before the latch's I/O is ended, so a thread released by
    // buf3_block_io_wait no longer sees the page as holding an unwritten change.
    buf3_oldest_set(b, 0);
    latch_block_io_done(&b->latch);
}

// The segment array holds one 8-byte frame pointer per GATHER_UNIT of length, and each page gets
// one completion. Example: 8192-byte pages and length 32768 give 8 units with step 2, so pointers
// at byte offsets 0, 16, 32 and 48 are completed. The array is freed here.
void buf3_io_complete_gather(void* segments, u32 length) {
    u32 k = g_page_size / GATHER_UNIT;
    auto* seg = static_cast<u8*>(segments);
    for (u32 i = 0; i < length / GATHER_UNIT; i += k) {
        void* buf;
        // memcpy reads the pointer without assuming the array is aligned for it.
        memcpy(&buf, seg + u64{i} * 8, sizeof buf);
        buf3_io_complete(buf);
    }
    mpool_free(segments);
}

void buf3_frame_lsn_stamp(u8* frame, lsn_t lsn) { page_lsn_store(frame, g_page_size, lsn); }

// ---------------------------------------------------------------------------
// Page writes

void buf3_page_write(buf3_block_t* b) {
    // For callers already holding the pool mutex, since the flush-list removal is done without
    // taking it.
    lsn_t lsn = buf3_newest_get(b);
    write_start(b, lsn);
    buf3_flush_list_remove(b);
    // With the newest LSN at 0 the page is no longer dirty: it leaves buf3_block_is_modified and
    // no longer blocks replacement.
    buf3_newest_set(b, 0);
    // Replaceable as soon as the write completes.
    b->read_stamp = 0;
    page_io_write(b);
}

// For callers without the pool mutex: only the list removal and the clearing of newest and
// read_stamp are done under it, while the I/O is issued outside.
void buf3_page_write_locked(buf3_block_t* b) {
    lsn_t lsn = buf3_newest_get(b);
    write_start(b, lsn);
    {
        os_mutex_guard g(&global_buf3_pool->mutex);
        buf3_flush_list_remove(b);
        buf3_newest_set(b, 0);
        b->read_stamp = 0;
    }
    page_io_write(b);
}

// Two passes so that all redo flushes precede any write. Only blocks with a newest LSN and io
// state ready are written; others are in I/O or clean.
void buf3_reserved_pages_write() {
    // D1: each database's redo first, to the greatest LSN of its pages.
    each_reserved_written([](buf3_block_t* b) {
        lsn_t n = buf3_newest_get(b);
        if (n != 0) buf3_redo_flush(b->db_id, n);
    });
    each_reserved_written([](buf3_block_t* b) {
        if (buf3_newest_get(b) != 0 && buf3_block_io_state_get(b) == BUF3_IO_READY) reserved_write(b);
    });
}

// Walks from start toward the LRU's first end, at most 3n blocks, collecting up to n writable
// pages after clamping n to [BUF3_BATCH_MIN, BUF3_BATCH_MAX]. Pinned blocks are moved instead. The
// count returned is what buf3_free_ensure credits as room being made. The pool mutex is needed by
// buf3_page_write.
u32 buf3_flush_batch(buf3_block_t* start, u32 n) {
    BUF3_CHECK();
    if (n < BUF3_BATCH_MIN) n = BUF3_BATCH_MIN;
    if (n > BUF3_BATCH_MAX) n = BUF3_BATCH_MAX;
    buf3_flush_entry_t batch[BUF3_BATCH_MAX];
    u32 count = 0;
    u32 visited = 0;
    for (buf3_block_t* b = start; b != nullptr && count < n && visited < 3 * n; visited++) {
        // prev is taken first because buf3_lru_touch moves b within the list.
        buf3_block_t* prev = b->lru_prev;
        if (b->pinned) buf3_lru_touch(b);
        else if (buf3_block_is_modified(b)) entry_fill(&batch[count++], b, buf3_newest_get(b));
        b = prev;
    }
    if (count == 0) return 0;
    buf3_flush_sort_by_addr(batch, count);
    // D1: each database's redo, to the greatest LSN of its run, before the
    // run's pages.
    each_db_run(batch, count, [&](u32 i, u32 j) {
        lsn_t m = 0;
        // Here the entry lsn is the newest LSN captured when the entry was filled.
        for (u32 k = i; k < j; k++) m = lsn_max(m, batch[k].lsn);
        buf3_redo_flush(batch[i].db_id, m);
        for (u32 k = i; k < j; k++) buf3_page_write(batch[k].block);
    });
    BUF3_CHECK();
    return count;
}

// ---------------------------------------------------------------------------
// Sorting

int buf3_flush_cmp_addr(const buf3_flush_entry_t* a, const buf3_flush_entry_t* b) {
    // Orders by database, group, file and page; equal pages count as after, so 0 always means a
    // strictly first.
    if (a->db_id != b->db_id) return a->db_id > b->db_id;
    if (a->group_id != b->group_id) return a->group_id > b->group_id;
    if (a->file_id != b->file_id) return a->file_id > b->file_id;
    return a->page_no >= b->page_no;
}

// Within one database the smallest LSN comes first, so checkpoint entries, which carry the oldest
// LSN, are ordered from the longest-dirty page.
int buf3_flush_cmp_lsn(const buf3_flush_entry_t* a, const buf3_flush_entry_t* b) {
    if (a->db_id != b->db_id) return a->db_id > b->db_id;
    if (int c = lsn_cmp(a->lsn, b->lsn); c != 0) return c > 0;
    if (a->group_id != b->group_id) return a->group_id > b->group_id;
    if (a->file_id != b->file_id) return a->file_id > b->file_id;
    return a->page_no >= b->page_no;
}

void buf3_flush_sort_by_addr(buf3_flush_entry_t* entries, u32 n) { sort_entries(entries, n, buf3_flush_cmp_addr); }

void buf3_flush_sort_by_lsn(buf3_flush_entry_t* entries, u32 n) { sort_entries(entries, n, buf3_flush_cmp_lsn); }

// ---------------------------------------------------------------------------
// Checkpoint targets

void buf3_ckpt_targets_all(buf3_ckpt_db_t* dbs, u32 n_dbs) {
    // Only a log with state 0 and no pending checkpoint gets one, set to its database's redo end;
    // logs whose db_id is outside dbs are left alone.
    for (rlog3_log_t* l = rlog3_log_first(); l != nullptr; l = rlog3_log_next(l)) {
        if (l->state == 0 && l->ckpt_pending_lsn == 0 && l->db_id < n_dbs) l->ckpt_pending_lsn = dbs[l->db_id].redo_end;
    }
}

// Entries must be sorted by LSN and counted per database in dbs[i].count; c tracks where database
// i's run starts. The target is the LSN at percent of the run, at least its first entry, and end
// is the index past the run. Example: counts 10 and 4 at 25 %: db 0 takes entries[1] with end 10,
// db 1 takes entries[10] with end 14.
void buf3_ckpt_targets_percent(buf3_ckpt_db_t* dbs, u32 n_dbs, buf3_flush_entry_t* entries, u32 percent) {
    u32 c = 0;
    for (u32 i = 0; i < n_dbs; i++) {
        if (dbs[i].count == 0) continue;
        u32 p = c + static_cast<u32>(u64{dbs[i].count} * percent / 100);
        if (p == c) p = c + 1;
        dbs[i].target = entries[p - 1].lsn;
        c += dbs[i].count;
        dbs[i].end = c;
    }
    for (rlog3_log_t* l = rlog3_log_first(); l != nullptr; l = rlog3_log_next(l)) {
        if (l->state != 0 || l->ckpt_pending_lsn != 0 || l->db_id >= n_dbs || dbs[l->db_id].count == 0) continue;
        l->ckpt_pending_lsn = dbs[l->db_id].target;
        // A target below the log's last checkpoint is fatal, except LSN 1, the value
        // buf3_block_modified_record_locked records for changes without redo.
        if (lsn_cmp(l->ckpt_pending_lsn, l->ckpt_lsn) < 0 && l->ckpt_pending_lsn != 1) {
            rlog3_log_iter_end(l);
            util_fatal_exit("new ckpt lsn abnormal", -1);
        }
    }
}

// ---------------------------------------------------------------------------
// Checkpoint flush over the flush list (pool mutex held by the caller)

void buf3_ckpt_flush_list(buf3_ckpt_db_t* dbs, u32 n_dbs, u32 percent, u32 all_dbs) {
    // The pool mutex is held by the caller. The redo ends the checkpoint made durable are noted
    // first, so the debug write check accepts pages up to them.
    BUF3_CHECK();
    buf3_pool_t* pool = global_buf3_pool;
    if (dbs != nullptr)
        for (u32 i = 0; i < n_dbs; i++) buf3_redo_durable_note(static_cast<u16>(i), dbs[i].redo_end);
    if (buf3_roll_frames != 0 || buf3_root_used != 0) buf3_reserved_pages_write();
    // With nothing to write every page is in its file: a full checkpoint
    // still moves each log's pending checkpoint to its redo end.
    if (pool->flush.count == 0) {
        if (percent >= PERCENT_ALL && dbs != nullptr) buf3_ckpt_targets_all(dbs, n_dbs);
        return;
    }
    buf3_flush_entry_t* e = entries_alloc(pool->flush.count);
    u32 n = 0;
    // While the backup run state is flush, every ready block on the flush list is taken, including
    // fixed ones that buf3_block_is_modified would skip.
    bool widen = bak_run_state_peek() == BAK_RUN_FLUSH;
    for (buf3_block_t* b = pool->flush.first; b != nullptr; b = b->flush_next) {
        if (!widen && !buf3_block_is_modified(b)) continue;
        if (buf3_block_io_state_get(b) != BUF3_IO_READY) continue;
        bool keeps_redo = !rlog3_db_no_redo(b->db_id);
        // Below 100 % the walk needs the database's target and end.
        if (percent < PERCENT_ALL && (!keeps_redo || dbs == nullptr || b->db_id >= n_dbs)) continue;
        if (!all_dbs && !keeps_redo) continue;
        // The entry carries the oldest LSN, the key for the target choice.
        entry_fill(&e[n++], b, buf3_oldest_get(b));
        if (dbs != nullptr && keeps_redo && b->db_id < n_dbs) dbs[b->db_id].count++;
    }
    if (n == 0) {
        mpool_free(e);
        if (percent >= PERCENT_ALL && dbs != nullptr) buf3_ckpt_targets_all(dbs, n_dbs);
        return;
    }
    // Here n is nonzero; below 100 % that is only possible when dbs was given, because the walk
    // skips every block otherwise.
    if (percent >= PERCENT_ALL) {
        buf3_flush_sort_by_addr(e, n);
        if (dbs != nullptr) buf3_ckpt_targets_all(dbs, n_dbs);
        // The entries are in address order, so one database's are together.
        each_db_run(e, n, [&](u32 i, u32 j) {
            buf3_redo_flush(e[i].db_id, run_newest(e, i, j));  // D1
            for (u32 k = i; k < j; k++) buf3_page_write(e[k].block);
        });
    } else {
        buf3_flush_sort_by_lsn(e, n);
        buf3_ckpt_targets_percent(dbs, n_dbs, e, percent);
        each_db_run(e, n, [&](u32 i, u32 j) {
            lsn_t target = dbs[e[i].db_id].target;
            u32 stop = i;
            while (stop < j && lsn_cmp(e[stop].lsn, target) <= 0) stop++;
            if (stop == i) return;
            buf3_redo_flush(e[i].db_id, run_newest(e, i, stop));  // D1
            for (u32 k = i; k < stop; k++) buf3_page_write(e[k].block);
        });
    }
    mpool_free(e);
    BUF3_CHECK();
}

// ---------------------------------------------------------------------------
// Checkpoint flush over the LRU list

namespace {

// A node of the list of fixed blocks whose change was still running when the walk passed; nodes
// live in the function's arena.
struct watch_t {
    buf3_block_t* block;
    watch_t* prev;
    watch_t* next;
};

// A fixed block with no oldest LSN whose latch is not held shared may be in
// the middle of a change whose LSN is not known yet.
bool watch_needed(buf3_block_t* b) {
    // Only a fixed block with no oldest LSN can have an unrecorded change; the latch state is read
    // under the latch's own lock, and any state but shared counts.
    if (buf3_block_fix_count(b) == 0 || buf3_oldest_get(b) != 0) return false;
    os_mutex_guard g(&b->latch.lock);
    return b->latch.state != LATCH_SHARED;
}

}  // namespace

// Enters the pool mutex itself. Collects every block with an oldest LSN, polls the watched blocks
// until their changes end, sorts, sets the log targets, then writes each page synchronously under
// its S latch. Entries are checked again before each write, since the mutex is released in
// between.
void buf3_ckpt_flush(buf3_ckpt_db_t* dbs, u32 n_dbs, u32 percent) {
    BUF3_CHECK();
    buf3_pool_t* pool = global_buf3_pool;
    for (u32 i = 0; i < n_dbs; i++) buf3_redo_durable_note(static_cast<u16>(i), dbs[i].redo_end);
    arena_t* heap = arena_create(0);
    if (heap == nullptr) util_fatal_exit("buf3_ckpt_flush: no heap", -1);
    util_list_t<watch_t> watch;
    util_list_init(&watch);
    buf3_flush_entry_t* e;
    u32 n = 0;
    auto choose = [&](buf3_block_t* b) {
        lsn_t o = buf3_oldest_get(b);
        if (o == 0 || b->db_id >= n_dbs) return;
        entry_fill(&e[n++], b, o);
        dbs[b->db_id].count++;
    };
    buf3_pool_mutex_enter();
    e = entries_alloc(pool->lru.count);
    // cap keeps blocks chosen during the watch from overrunning the array, which is sized to the
    // LRU count at the walk.
    u32 cap = pool->lru.count;
    for (buf3_block_t* b = pool->lru.first; b != nullptr; b = b->lru_next) {
        if (rlog3_db_no_redo(b->db_id)) continue;
        if (buf3_oldest_get(b) != 0) {
            choose(b);
        } else if (watch_needed(b)) {
            auto* w = static_cast<watch_t*>(arena_alloc(heap, sizeof(watch_t)));
            if (w == nullptr) util_fatal_exit("buf3_ckpt_flush: no heap", -1);
            w->block = b;
            util_list_add_last(&watch, w);
        }
    }
    buf3_pool_mutex_exit();
    // Each round drops blocks no longer needing a watch; choose ignores those whose change left no
    // oldest LSN.
    while (watch.count != 0) {
        os_thread_sleep(BUF3_CKPT_WATCH_MS);
        os_mutex_guard g(&pool->mutex);
        for (watch_t* w = watch.first; w != nullptr;) {
            watch_t* next = w->next;
            if (!watch_needed(w->block)) {
                util_list_remove(&watch, w);
                if (n < cap) choose(w->block);
            }
            w = next;
        }
    }
    arena_free(heap);
    if (n == 0) {
        mpool_free(e);
        if (percent >= PERCENT_ALL) buf3_ckpt_targets_all(dbs, n_dbs);
        return;
    }
    if (percent >= PERCENT_ALL) {
        buf3_flush_sort_by_addr(e, n);
        buf3_ckpt_targets_all(dbs, n_dbs);
    } else {
        buf3_flush_sort_by_lsn(e, n);
        buf3_ckpt_targets_percent(dbs, n_dbs, e, percent);
    }
    rlog3_flush_group_t group;
    rlog3_flush_group_init(&group);
    for (u32 i = 0; i < n;) {
        buf3_flush_entry_t* x = &e[i];
        buf3_block_t* b = x->block;
        buf3_pool_mutex_enter();
        // Skipped when the block holds another page, was written or changed since (oldest LSN
        // differs), or was freed.
        if (!block_has(b, x->db_id, x->group_id, x->file_id, x->page_no) || buf3_oldest_get(b) != x->lsn ||
            x->lsn == 0 || buf3_block_io_state_get(b) == BUF3_IO_FREE) {
            buf3_pool_mutex_exit();
            i++;
            continue;
        }
        // A write already in progress covers the page; it is waited for and the entry is done.
        if (buf3_block_io_state_get(b) == BUF3_IO_WRITE) {
            buf3_pool_mutex_exit();
            buf3_block_io_wait(b);
            i++;
            continue;
        }
        // The fix before the mutex is released keeps the block from being freed or reused.
        buf3_block_fix(b);
        buf3_pool_mutex_exit();
        if (percent < PERCENT_ALL && lsn_cmp(x->lsn, dbs[x->db_id].target) > 0) {
            buf3_block_unfix(b);
            // Later entries of this database have larger LSNs, so the rest of its run is skipped.
            // Example: end 10 and i 6 continue at 10.
            i = i < dbs[x->db_id].end ? dbs[x->db_id].end : i + 1;
            continue;
        }
        // The S latch holds off new changes, so the newest LSN read next is the one written.
        latch_s_lock(&b->latch);
        lsn_t newest = buf3_newest_get(b);
        // D1: the redo end the checkpoint made durable covers most pages.
        if (lsn_cmp(newest, dbs[x->db_id].redo_end) > 0) {
            // The default seam goes through the shared flush group, closed after the loop; since
            // buf3_redo_flush is bypassed, the durable mark is noted directly for the write check.
            if (buf3_seam.redo_flush == buf3_redo_flush_default) rlog3_flush_to_lsn_group(x->db_id, newest, &group);
            else buf3_seam.redo_flush(x->db_id, newest);
            buf3_redo_durable_note(x->db_id, newest);
        }
        if (newest != 0) {
            buf3_page_write_locked(b);
            // Each write is waited for before the latch and fix are dropped; the files are synced
            // once at the end by fil_flush_all.
            buf3_block_io_wait(b);
        }
        latch_s_unlock(&b->latch);
        buf3_block_unfix(b);
        i++;
    }
    rlog3_flush_group_close(&group);
    fil_flush_all();
    mpool_free(e);
    BUF3_CHECK();
}

// ---------------------------------------------------------------------------
// Waiting, and one database's pages

void buf3_writes_wait(buf3_pool_t* pool) {
    // Covers the main array and every expansion pool, waiting for each block in io state write.
    buf3_each_block(pool, [](buf3_block_t* b) {
        if (buf3_block_io_state_get(b) == BUF3_IO_WRITE) buf3_block_io_wait(b);
    });
}

// Waits for the pool's writes, then syncs the files so they are durable.
void buf3_io_wait_all() {
    buf3_writes_wait(global_buf3_pool);
    fil_flush_all();
}

// Writes every dirty page of the database after flushing its redo. Mode 1 stops there; otherwise
// the database's blocks are freed once none is fixed, dirty or in I/O, and a busy block restarts
// the whole pass, which also writes pages dirtied during the pause.
void buf3_db_pages_flush(u16 db_id, u32 mode) {
    BUF3_CHECK();
    buf3_pool_t* pool = global_buf3_pool;
    for (;;) {
        buf3_pool_mutex_enter();
        lsn_t m = 0;
        for (buf3_block_t* b = pool->lru.first; b != nullptr; b = b->lru_next)
            if (b->db_id == db_id && buf3_block_is_modified(b)) m = lsn_max(m, buf3_newest_get(b));
        each_reserved_written([&](buf3_block_t* b) {
            if (b->db_id == db_id && buf3_newest_get(b) != 0) m = lsn_max(m, buf3_newest_get(b));
        });
        if (m != 0) buf3_redo_flush(db_id, m);  // D1
        for (buf3_block_t* b = pool->lru.first; b != nullptr; b = b->lru_next)
            if (b->db_id == db_id && buf3_block_is_modified(b)) buf3_page_write(b);
        each_reserved_written([&](buf3_block_t* b) {
            if (b->db_id == db_id && buf3_newest_get(b) != 0 && buf3_block_io_state_get(b) == BUF3_IO_READY)
                reserved_write(b);
        });
        // Runs with the pool mutex still held.
        buf3_writes_wait(pool);
        if (mode == 1) {
            buf3_pool_mutex_exit();
            break;
        }
        // D4: the pages go only when none is fixed, dirty or in I/O.
        auto of_db = [=](const buf3_block_t* b) { return b->db_id == db_id; };
        auto busy = [](const buf3_block_t* b) {
            return buf3_block_fix_count(b) != 0 || buf3_newest_get(b) != 0 ||
                   buf3_block_io_state_get(b) != BUF3_IO_READY;
        };
        // On false the mutex was released, and the loop enters it again at its top.
        if (!free_matching_or_wait(pool, of_db, busy)) continue;
        each_reserved_written([&](buf3_block_t* b) {
            if (b->db_id != db_id) return;
            // Marked free with no fix, so the next reserved_get of such a frame reads it again.
            buf3_block_io_state_set(b, BUF3_IO_FREE);
            std::atomic_ref<u32>(b->fix_count).store(0, std::memory_order_relaxed);
        });
        buf3_pool_mutex_exit();
        break;
    }
    BUF3_CHECK();
}

namespace {

// One discard: the blocks `match` accepts leave the pool unwritten, once
// none of them is fixed, read or written.
template <typename M>
void discard(M match) {
    // Unlike the database flush, a dirty page is not busy here: it leaves the pool unwritten. A
    // fixed block or one in read or write restarts the pass after a pause.
    BUF3_CHECK();
    buf3_pool_t* pool = global_buf3_pool;
    for (;;) {
        buf3_pool_mutex_enter();
        auto busy = [](const buf3_block_t* b) {
            u32 io = buf3_block_io_state_get(b);
            return buf3_block_fix_count(b) != 0 || io == BUF3_IO_READ || io == BUF3_IO_WRITE;
        };
        if (!free_matching_or_wait(pool, match, busy)) continue;
        buf3_pool_mutex_exit();
        break;
    }
    BUF3_CHECK();
}

}  // namespace

// A database's blocks, in any group or file.
void buf3_db_pages_discard(u16 db_id) {
    discard([=](const buf3_block_t* b) { return b->db_id == db_id; });
}

void buf3_group_pages_discard(u16 db_id, u16 group_id) {
    discard([=](const buf3_block_t* b) { return b->db_id == db_id && b->group_id == group_id; });
}

void buf3_file_pages_discard(u16 db_id, u16 group_id, u16 file_id) {
    discard([=](const buf3_block_t* b) {
        return b->db_id == db_id && b->group_id == group_id && b->file_id == file_id;
    });
}
