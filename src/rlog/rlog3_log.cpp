#include "rlog/rlog3_log.h"

#include <cstdio>
#include <cstring>

#include "os/os_atomic.h"
#include "rlog/rlog3_sys.h"
#include "util/util_byte.h"
#include "util/util_mpool.h"
#include "util/util_trace.h"

util_list_t<rlog3_log_t> rlog3_log_list = {0, nullptr, nullptr};
latch_spin_t rlog3_log_list_latch;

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

void rlog3_recovering_set(rlog3_log_t* log, u32 flag) { log->recovering = flag; }

lsn_t rlog3_mtr_log_append(u16 db_id, minitx_dbuf_t*) {
    rlog3_log_t* log = rlog3_log_get(db_id);
    if (log == nullptr) {
        char msg[64];
        snprintf(msg, sizeof msg, "db%d has no redo log, System halt!\n", static_cast<int>(db_id));
        util_fatal_exit(msg, 0);
    }
    // The copy into log pages comes with the log buffers; until then a log
    // object cannot exist, so this point is not reached.
    lsn_t end = log->end_lsn;
    rlog3_log_release(log);
    return end;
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
    e->prev = nullptr;
    e->next = nullptr;
    g->active = 1;
}

void rlog3_flush_group_wait(rlog3_flush_group_t* g) {
    if (g->active) os_event_wait(&g->event);
}

void rlog3_flush_entry_done(rlog3_flush_group_t* g) {
    if (!g->active) return;
    if (os_atomic_inc(&g->n_done) == g->n_entries) os_event_set(&g->event);
}

// ---------------------------------------------------------------------------
// Flushes

void rlog3_flush_to_lsn_group(u16 db_id, lsn_t lsn, rlog3_flush_group_t* g) {
    rlog3_flush_group_reset(g);
    if (rlog3_db_no_redo(db_id) || !rlog3_sys_present()) return;
    rlog3_log_t* log = rlog3_log_get(db_id);
    if (log == nullptr) return;
    if (lsn == LSN_MAX || lsn > log->end_lsn) lsn = log->end_lsn;
    rlog3_flush_group_add(g, db_id, lsn);
    // The log writer advances the flushed address; until it exists, what is
    // handed over is what is durable.
    bool wait = log->flushed_lsn < lsn;
    if (!wait) rlog3_flush_entry_done(g);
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
