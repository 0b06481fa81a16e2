// Log objects, the append of mini-transactions' redo into log buffers, the
// hand-over of buffers to the writer, flush requests and wait groups, and the
// checkpoint's flush of every log.
#include "rlog/rlog3_log.h"

#include <cstdio>
#include <cstring>

#include "ctl/ctl_catalog.h"
#include "ctl/ctl_sys.h"
#include "knl/minitx.h"
#include "os/os_atomic.h"
#include "rlog/rlog3_addr.h"
#include "rlog/rlog3_sys.h"
#include "util/util_byte.h"
#include "util/util_mpool.h"
#include "util/util_trace.h"

util_list_t<rlog3_log_t> rlog3_log_list = {0, nullptr, nullptr};
latch_spin_t rlog3_log_list_latch;

// ---------------------------------------------------------------------------
// Log objects

// Without the subsystem no log object exists and the list latch was never
// made, so the lookups answer at once.
rlog3_log_t* rlog3_log_get(u16 db_id) {
    if (!rlog3_sys_present()) return nullptr;
    latch_spin_enter_s(&rlog3_log_list_latch);
    for (rlog3_log_t* l = rlog3_log_list.first; l != nullptr; l = l->next) {
        if (l->db_id == db_id) {
            os_mutex_enter(&l->cs);
            return l;
        }
    }
    latch_spin_exit(&rlog3_log_list_latch);
    return nullptr;
}

void rlog3_log_release(rlog3_log_t* log) {
    if (log == nullptr) return;
    os_mutex_exit(&log->cs);
    latch_spin_exit(&rlog3_log_list_latch);
}

rlog3_log_t* rlog3_log_first() {
    if (!rlog3_sys_present()) return nullptr;
    latch_spin_enter_s(&rlog3_log_list_latch);
    rlog3_log_t* l = rlog3_log_list.first;
    if (l == nullptr) {
        latch_spin_exit(&rlog3_log_list_latch);
        return nullptr;
    }
    os_mutex_enter(&l->cs);
    return l;
}

rlog3_log_t* rlog3_log_next(rlog3_log_t* log) {
    rlog3_log_t* n = log->next;
    os_mutex_exit(&log->cs);
    if (n == nullptr) {
        latch_spin_exit(&rlog3_log_list_latch);
        return nullptr;
    }
    os_mutex_enter(&n->cs);
    return n;
}

void rlog3_log_iter_end(rlog3_log_t* log) { rlog3_log_release(log); }

void rlog3_log_link(rlog3_log_t* log) {
    latch_spin_enter_x(&rlog3_log_list_latch);
    util_list_add_last(&rlog3_log_list, log);
    latch_spin_exit(&rlog3_log_list_latch);
}

void rlog3_log_unlink(rlog3_log_t* log) {
    latch_spin_enter_x(&rlog3_log_list_latch);
    util_list_remove(&rlog3_log_list, log);
    latch_spin_exit(&rlog3_log_list_latch);
}

void rlog3_recovering_set(rlog3_log_t* log, u32 flag) { log->recovering = flag; }

namespace {

lsn_t addr_get(u16 db_id, lsn_t rlog3_log_t::*field) {
    rlog3_log_t* log = rlog3_log_get(db_id);
    if (log == nullptr) return LSN_NULL;
    lsn_t v = log->*field;
    rlog3_log_release(log);
    return v;
}

}  // namespace

lsn_t rlog3_ckpt_lsn_get(u16 db_id) { return addr_get(db_id, &rlog3_log_t::ckpt_lsn); }
lsn_t rlog3_handed_lsn_get(u16 db_id) { return addr_get(db_id, &rlog3_log_t::handed_lsn); }
lsn_t rlog3_end_lsn_get(u16 db_id) { return addr_get(db_id, &rlog3_log_t::end_lsn); }

lsn_t rlog3_flushed_lsn_get(u16 db_id) {
    rlog3_log_t* log = rlog3_log_get(db_id);
    if (log == nullptr) return LSN_NULL;
    os_mutex_enter(&log->write_cs);
    lsn_t v = log->flushed_lsn;
    os_mutex_exit(&log->write_cs);
    rlog3_log_release(log);
    return v;
}

// ---------------------------------------------------------------------------
// Append

namespace {

u8* last_page(const rlog3_buf_t* b) { return rlog3_buf_page(b, b->pages_used - 1); }

// Bytes the current buffer can still take: the rest of its last page and
// the data bytes of its pages not yet begun.
u64 free_room(const rlog3_log_t* log) {
    const rlog3_buf_t* b = log->cur_buf;
    if (b == nullptr) return 0;
    u32 ps = g_rlog_page_size;
    return (ps - rlog3_page_used_get(last_page(b))) +
           static_cast<u64>(rlog3_buf_pool.buf_pages - b->pages_used) * (ps - RLOG3_PAGE_HDR_SIZE);
}

// A fresh page at the end of the current buffer, the stream page after
// (window, page).
void page_open(rlog3_log_t* log, u32 window, u32 page) {
    rlog3_buf_t* b = log->cur_buf;
    rlog3_page_hdr_init(rlog3_buf_page(b, b->pages_used), window, page, log->magic);
    b->pages_used++;
}

rlog3_buf_t* spare_take(util_list_t<rlog3_buf_t>* spare) {
    rlog3_buf_t* b = spare->first;
    if (b == nullptr) util_fatal_exit("rlog3_buf_copy_in: the append took too few buffers\n", -1);
    util_list_remove(spare, b);
    return b;
}

constexpr u32 APPEND_DELAY_CAP = 10001;

}  // namespace

void rlog3_buf_copy_in(rlog3_log_t* log, const u8* bytes, u32 n, util_list_t<rlog3_buf_t>* spare) {
    u32 ps = g_rlog_page_size;
    while (n > 0) {
        if (log->cur_buf == nullptr) {
            // A log handed over continues on a new page: the rest of the
            // last handed page stays unused.
            log->cur_buf = spare_take(spare);
            lsn_t e = log->end_lsn;
            if (e == LSN_NULL) page_open(log, 0, 0);
            else page_open(log, rlog3_lsn_window(e), rlog3_lsn_page(e) + 1);
        } else if (rlog3_page_used_get(last_page(log->cur_buf)) == ps) {
            u8* full = last_page(log->cur_buf);
            u32 w = rlog3_page_window_get(full), q = rlog3_page_no_get(full);
            if (log->cur_buf->pages_used == rlog3_buf_pool.buf_pages) {
                rlog3_buf_submit(log);
                log->cur_buf = spare_take(spare);
            }
            page_open(log, w, q + 1);
        }
        u8* page = last_page(log->cur_buf);
        u32 used = rlog3_page_used_get(page);
        u32 chunk = ps - used < n ? ps - used : n;
        memcpy(page + used, bytes, chunk);
        rlog3_page_used_set(page, static_cast<u16>(used + chunk));
        bytes += chunk;
        n -= chunk;
    }
}

lsn_t rlog3_mtr_log_append(u16 db_id, minitx_dbuf_t* mlog) {
    u32 n = minitx_dbuf_size(mlog);
    u64 per_buf = static_cast<u64>(g_rlog_page_size - RLOG3_PAGE_HDR_SIZE) * rlog3_buf_pool.buf_pages;
    util_list_t<rlog3_buf_t> spare;
    util_list_init(&spare);
    u32 delay = 1;
    rlog3_log_t* log;
    for (;;) {
        log = rlog3_log_get(db_id);
        if (log == nullptr) {
            char msg[64];
            snprintf(msg, sizeof msg, "db%d has no redo log, System halt!\n", static_cast<int>(db_id));
            util_fatal_exit(msg, 0);
        }
        u64 room = free_room(log);
        u32 need = n > room ? static_cast<u32>((n - room + per_buf - 1) / per_buf) : 0;
        if (need == 0) break;
        // Every buffer this append needs is taken at once, so that it never
        // stops half way for want of one.
        u64 seen = rlog3_bufs_pushes();
        if (rlog3_bufs_take(&spare, need)) break;
        rlog3_log_release(log);
        rlog3_bufs_wait(seen, delay);
        if (delay < APPEND_DELAY_CAP) delay *= 2;
    }
    for (minitx_dbuf_block_t* b = minitx_dbuf_first_block(mlog); b != nullptr; b = minitx_dbuf_block_next(b))
        if (b->used != 0) rlog3_buf_copy_in(log, b->data, b->used, &spare);
    lsn_t end = log->end_lsn;
    if (log->cur_buf != nullptr && n != 0) {
        // The mini-transaction's log ends in this page: a reader stops at
        // the last whole one.
        u8* page = last_page(log->cur_buf);
        rlog3_page_mtr_end_set(page, rlog3_page_used_get(page));
        end = rlog3_page_end_lsn(page);
        log->end_lsn = end;
    }
    rlog3_log_release(log);
    while (spare.first != nullptr) {
        rlog3_buf_t* b = spare.first;
        util_list_remove(&spare, b);
        rlog3_buf_free_push(b);
    }
    return end;
}

void rlog3_buf_submit(rlog3_log_t* log) {
    u32 mode = ctl_server_mode_get();
    if (!rlog3_db_is_zero(log->db_id) && (mode == 2 || mode == 3)) {
        char msg[64];
        snprintf(msg, sizeof msg, "db%d's flush log error!\n", static_cast<int>(log->db_id));
        util_fatal_exit(msg, 0);
    }
    rlog3_buf_t* b = log->cur_buf;
    if (b == nullptr) return;
    b->end_lsn = rlog3_page_end_lsn(last_page(b));
    log->handed_lsn = b->end_lsn;
    os_mutex_enter(&log->write_cs);
    util_list_add_last(&log->pending, b);
    log->n_pending++;
    os_mutex_exit(&log->write_cs);
    os_semaphore_v(&log->writer_sem);
    log->cur_buf = nullptr;
}

// ---------------------------------------------------------------------------
// Flush requests

namespace {

rlog3_flush_entry_t* entry_unrequested(rlog3_flush_group_t* g, u16 db_id) {
    for (u32 i = 0; i < g->n_entries; i++) {
        rlog3_flush_entry_t* e = &g->entries[i];
        if (e->db_id == db_id && !e->requested) return e;
    }
    return nullptr;
}

}  // namespace

void rlog3_waiter_add(util_list_t<rlog3_flush_entry_t>* waiters, rlog3_flush_group_t* g, u16 db_id) {
    rlog3_flush_entry_t* e = entry_unrequested(g, db_id);
    if (e == nullptr) return;
    e->requested = 1;
    util_list_add_last(waiters, e);
}

int rlog3_flush_request(rlog3_log_t* log, lsn_t lsn, rlog3_flush_group_t* g) {
    // An address past the end (a page LSN read from a damaged page) would
    // be waited for for ever.
    if (lsn == LSN_MAX || lsn_cmp(lsn, log->end_lsn) > 0) lsn = log->end_lsn;
    rlog3_flush_entry_t* e = entry_unrequested(g, log->db_id);
    if (e == nullptr) return 0;
    os_mutex_enter(&log->write_cs);
    if (lsn_cmp(log->flushed_lsn, lsn) < 0) {
        // Linked before the section is left, so the writer cannot miss it.
        e->lsn = lsn;
        rlog3_waiter_add(&log->waiters, g, log->db_id);
        log->n_requests++;
        if (log->writer_busy) {
            // The writer hands the current buffer over itself once its
            // write is durable: every commit made meanwhile goes with it.
            log->want_handover = 1;
            os_mutex_exit(&log->write_cs);
            return 1;
        }
        os_mutex_exit(&log->write_cs);
        if (lsn_cmp(log->handed_lsn, lsn) < 0) rlog3_buf_submit(log);
        return 1;
    }
    e->requested = 1;
    os_mutex_exit(&log->write_cs);
    rlog3_flush_entry_done(g);
    return 0;
}

// ---------------------------------------------------------------------------
// Wait groups

void rlog3_flush_group_init(rlog3_flush_group_t* g) {
    g->active = 0;
    g->n_entries = 0;
    g->n_done = 0;
    os_event_create(&g->event);
    g->entries = g->inline_entries;
    g->capacity = RLOG3_GROUP_INLINE;
}

void rlog3_flush_group_reset(rlog3_flush_group_t* g) {
    if (g->entries != g->inline_entries) mpool_free(g->entries);
    g->entries = g->inline_entries;
    g->capacity = RLOG3_GROUP_INLINE;
    g->active = 0;
    g->n_entries = 0;
    std::atomic_ref<u32>(g->n_done).store(0, std::memory_order_release);
    os_event_reset(&g->event);
}

void rlog3_flush_group_close(rlog3_flush_group_t* g) {
    if (g->entries != g->inline_entries) mpool_free(g->entries);
    g->entries = g->inline_entries;
    g->capacity = RLOG3_GROUP_INLINE;
    os_event_free(&g->event);
}

void rlog3_flush_group_add(rlog3_flush_group_t* g, u16 db_id, lsn_t lsn) {
    if (g->n_entries == g->capacity) {
        u32 cap = g->capacity * 2;
        auto* grown = static_cast<rlog3_flush_entry_t*>(mpool_alloc(u64{cap} * sizeof(rlog3_flush_entry_t)));
        if (grown == nullptr) util_fatal_exit("rlog3_flush_group_add: no memory for the wait group", -1);
        memcpy(grown, g->entries, g->n_entries * sizeof(rlog3_flush_entry_t));
        if (g->entries != g->inline_entries) mpool_free(g->entries);
        g->entries = grown;
        g->capacity = cap;
    }
    rlog3_flush_entry_t* e = &g->entries[g->n_entries++];
    e->db_id = db_id;
    e->lsn = lsn;
    e->group = g;
    e->requested = 0;
    e->prev = nullptr;
    e->next = nullptr;
    g->active = 1;
}

void rlog3_flush_group_wait(rlog3_flush_group_t* g) {
    if (rlog3_sys_present() && g->active) os_event_wait(&g->event);
}

void rlog3_flush_entry_done(rlog3_flush_group_t* g) {
    if (!g->active) return;
    // Read before the count: once another thread's count completes the
    // group, its owner may free it, and only the completing count may touch
    // it after its increment.
    u32 n = g->n_entries;
    if (os_atomic_inc(&g->n_done) == n) os_event_set(&g->event);
}

// ---------------------------------------------------------------------------
// Flushes

void rlog3_flush_to_lsn_group(u16 db_id, lsn_t lsn, rlog3_flush_group_t* g) {
    rlog3_flush_group_reset(g);
    if (rlog3_db_no_redo(db_id) || !rlog3_sys_present()) return;
    rlog3_log_t* log = rlog3_log_get(db_id);
    if (log == nullptr) return;
    if (lsn == LSN_MAX) lsn = log->end_lsn;
    rlog3_flush_group_add(g, db_id, lsn);
    int wait = rlog3_flush_request(log, lsn, g);
    rlog3_log_release(log);
    if (wait) rlog3_flush_group_wait(g);
}

void rlog3_flush_to_lsn(u16 db_id, lsn_t lsn) {
    if (rlog3_db_no_redo(db_id) || !rlog3_sys_present()) return;
    rlog3_flush_group_t g;
    rlog3_flush_group_init(&g);
    rlog3_flush_to_lsn_group(db_id, lsn, &g);
    rlog3_flush_group_close(&g);
}

namespace {

// The two walks of a checkpoint's flush over the logs in use with an id
// below n (every one when n is 0xFFFFFFFF): their end addresses go into the
// group (and into the entries when there are any), then one request each.
void flush_logs(u32 n, rlog3_ckpt_entry_t* entries, bool block_switch) {
    rlog3_flush_group_t g;
    rlog3_flush_group_init(&g);
    for (rlog3_log_t* l = rlog3_log_first(); l != nullptr; l = rlog3_log_next(l)) {
        if (l->state != 0 || l->db_id >= n) continue;
        if (entries != nullptr) entries[l->db_id].redo_end = l->end_lsn;
        rlog3_flush_group_add(&g, l->db_id, l->end_lsn);
        // Cleared by the archive step that ends the checkpoint.
        if (block_switch) l->no_switch = 1;
    }
    for (rlog3_log_t* l = rlog3_log_first(); l != nullptr; l = rlog3_log_next(l)) {
        if (l->state != 0 || l->db_id >= n) continue;
        for (u32 i = 0; i < g.n_entries; i++)
            if (g.entries[i].db_id == l->db_id && !g.entries[i].requested) {
                rlog3_flush_request(l, g.entries[i].lsn, &g);
                break;
            }
    }
    rlog3_flush_group_wait(&g);
    rlog3_flush_group_close(&g);
}

}  // namespace

u32 rlog3_flush_all(rlog3_ckpt_entry_t** out) {
    if (!rlog3_sys_present()) return 0;
    // The entry count: the highest id of a database whose log is in use,
    // plus one. A record being dropped is passed over, not a stop.
    u32 n = 0;
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 0);
    for (ctl_db_t* db = ctl_db_first(&tx); db != nullptr; db = ctl_db_next(&tx, db)) {
        if (rlog3_db_no_redo(db->id) || db->state == CTL_STATE_DROPPED) continue;
        rlog3_log_t* l = rlog3_log_get(db->id);
        if (l == nullptr) continue;
        if (l->state == 0 && u32{db->id} + 1 > n) n = u32{db->id} + 1;
        rlog3_log_release(l);
    }
    ctl_tx_commit(&tx);
    rlog3_ckpt_entry_t* a = nullptr;
    if (n > 0) {
        a = static_cast<rlog3_ckpt_entry_t*>(mpool_alloc(u64{n} * sizeof(rlog3_ckpt_entry_t)));
        if (a == nullptr) util_fatal_exit("rlog3_flush_all: no memory for the checkpoint entries", -1);
        for (u32 i = 0; i < n; i++) a[i] = {LSN_NULL, LSN_NULL, 0, 0};
    }
    *out = a;
    flush_logs(n, a, true);
    return n;
}

void rlog3_flush_all_logs() {
    if (!rlog3_sys_present()) return;
    flush_logs(0xFFFFFFFFu, nullptr, false);
}
