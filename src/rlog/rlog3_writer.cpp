// The writer thread of a log: it takes the buffers handed over in order,
// writes their pages into the current file (switching when it is full),
// makes them durable, then moves the flushed address and tells the waiters.
// Several pending buffers go out in one gathered write and one flush, so one
// flush serves every committer that waited meanwhile.
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "rlog/rlog3_addr.h"
#include "rlog/rlog3_log.h"
#include "rlog/rlog3_sys.h"
#include "util/util_byte.h"
#include "util/util_trace.h"

namespace {

constexpr u32 SWITCH_RETRY_MS = 50;

[[noreturn]] void writer_halt(const rlog3_log_t* log) {
    char msg[64];
    snprintf(msg, sizeof msg, "db%d's flush log error!\n", static_cast<int>(log->db_id));
    util_fatal_exit(msg, 0);
}

// A writer that just told several committers waits this long at most for
// them to come back with their next commits, so that those go out in the
// next write together rather than one write apart.
constexpr long GATHER_NS = 150000;

// R1: the pages up to end are durable. The waiters it covers are unlinked
// (R2) into `told`, to be counted once write_cs is left: committers woken
// by the counts then do not queue on it behind the writer. With write_cs
// held.
void flushed_advance_locked(rlog3_log_t* log, lsn_t end, u32 buffers_done, std::vector<rlog3_flush_group_t*>* told) {
    log->flushed_lsn = end;
    log->n_pending -= buffers_done;
    for (rlog3_flush_entry_t* e = log->waiters.first; e != nullptr;) {
        rlog3_flush_entry_t* next = e->next;
        if (lsn_cmp(e->lsn, end) <= 0) {
            util_list_remove(&log->waiters, e);
            told->push_back(e->group);
        }
        e = next;
    }
}

// Counts the entries unlinked. The count that completes a group is the last
// touch of it (a group completes only once all its entries are counted), so
// several entries of one group may be counted here in any order.
void told_count(std::vector<rlog3_flush_group_t*>* told) {
    for (rlog3_flush_group_t* g : *told) rlog3_flush_entry_done(g);
    told->clear();
}

void flushed_advance(rlog3_log_t* log, lsn_t end, u32 buffers_done) {
    std::vector<rlog3_flush_group_t*> told;
    os_mutex_enter(&log->write_cs);
    flushed_advance_locked(log, end, buffers_done, &told);
    os_mutex_exit(&log->write_cs);
    told_count(&told);
}

// After a batch: the waiters told, then, when several were, a short wait
// for their next requests; then the writer is idle again and hands over
// the current buffer that requests left to it.
void batch_end(rlog3_log_t* log, lsn_t end, u32 buffers_done) {
    thread_local std::vector<rlog3_flush_group_t*> told_groups;
    os_mutex_enter(&log->write_cs);
    flushed_advance_locked(log, end, buffers_done, &told_groups);
    u32 told = static_cast<u32>(told_groups.size());
    os_mutex_exit(&log->write_cs);
    told_count(&told_groups);
    os_mutex_enter(&log->write_cs);
    if (told > 1) {
        u64 from = log->n_requests;
        timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_nsec += GATHER_NS;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000L;
        }
        // Woken once, by the request that completes the count.
        log->gather_until = from + told;
        while (log->n_requests - from < told && log->stop.load(std::memory_order_relaxed) == 0)
            if (pthread_cond_timedwait(&log->write_cond, &log->write_cs.m, &until) == ETIMEDOUT) break;
        log->gather_until = ~u64{0};
    }
    u32 want = log->want_handover;
    log->want_handover = 0;
    log->writer_busy = 0;
    os_mutex_exit(&log->write_cs);
    if (want) {
        os_mutex_enter(&log->cs);
        if (log->cur_buf != nullptr && lsn_cmp(log->handed_lsn, log->end_lsn) < 0) rlog3_buf_submit(log);
        os_mutex_exit(&log->cs);
    }
}

void ckpt_ask() {
    if (rlog3_hooks.chkpnt_request != nullptr) rlog3_hooks.chkpnt_request(RLOG3_CKPT_REQUEST_TYPE);
}

// Moves the log into the next file of its ring. The pages written so far are
// durable first (R1), and the switch rewrites the headers before a page goes
// into the new file (R3). A refused switch asks for a checkpoint, whose
// archive step moves the archive file on, and tries again.
void writer_switch(rlog3_log_t* log) {
    if (!os_file_flush(log->handle)) writer_halt(log);
    // What the full file holds is durable now: a checkpoint that waits for
    // it may run while the switch waits for that checkpoint.
    os_mutex_enter(&log->cs);
    lsn_t written = log->cur_file->end_lsn;
    os_mutex_exit(&log->cs);
    flushed_advance(log, written, 0);
    for (;;) {
        os_mutex_enter(&log->cs);
        int r = rlog3_file_switch_writer(log);
        u64 room = r == RLOG3_SWITCH_DONE ? rlog3_ring_room(log) : 0;
        os_mutex_exit(&log->cs);
        if (r == RLOG3_SWITCH_FAILED) writer_halt(log);
        if (r == RLOG3_SWITCH_DONE) {
            // The ring runs short: a checkpoint moves the files it keeps on
            // before a switch has to wait for it.
            u64 reserve = 2ull * rlog3_buf_pool.total * rlog3_buf_pool.buf_pages;
            if (room < reserve) ckpt_ask();
            return;
        }
        ckpt_ask();
        os_thread_sleep(SWITCH_RETRY_MS);
    }
}

// Writes the pages of the batch at the current file's next page, switching
// files as they fill, and makes them durable.
void batch_write(rlog3_log_t* log, const std::vector<rlog3_buf_t*>& batch) {
    u32 ps = g_rlog_page_size;
    size_t bi = 0;
    u32 page = 0;  // next page of batch[bi]
    std::vector<os_io_vec_t> iov;
    while (bi < batch.size()) {
        rlog3_file_t* cur = log->cur_file;
        if (cur->used >= cur->size) {
            writer_switch(log);
            continue;
        }
        u32 room = cur->size - cur->used;
        u32 taken = 0;
        const u8* last = nullptr;
        iov.clear();
        while (bi < batch.size() && taken < room) {
            rlog3_buf_t* b = batch[bi];
            u32 k = b->pages_used - page;
            if (k > room - taken) k = room - taken;
            iov.push_back({rlog3_buf_page(b, page), k * ps});
            taken += k;
            page += k;
            last = rlog3_buf_page(b, page - 1);
            if (page == b->pages_used) {
                bi++;
                page = 0;
            }
        }
        if (!os_file_write_gather_at(log->handle, static_cast<u64>(cur->used) * ps, iov.data(),
                                     static_cast<u32>(iov.size())))
            writer_halt(log);
        os_mutex_enter(&log->cs);
        cur->used += taken;
        cur->end_lsn = rlog3_page_end_lsn(last);
        os_mutex_exit(&log->cs);
    }
    if (!os_file_flush(log->handle)) writer_halt(log);
}

}  // namespace

u32 rlog3_writer_thread(void* arg) {
    auto* log = static_cast<rlog3_log_t*>(arg);
    std::vector<rlog3_buf_t*> batch;
    batch.reserve(rlog3_buf_pool.total);
    for (;;) {
        os_semaphore_p(&log->writer_sem);
        os_mutex_enter(&log->write_cs);
        // One V per buffer handed over, but one pass takes all of them: the
        // passes that find the list empty again cost nothing.
        while (log->pending.first != nullptr && batch.size() < rlog3_buf_pool.total) {
            rlog3_buf_t* b = log->pending.first;
            util_list_remove(&log->pending, b);
            batch.push_back(b);
        }
        if (!batch.empty()) log->writer_busy = 1;
        os_mutex_exit(&log->write_cs);
        if (batch.empty()) {
            if (log->stop.load(std::memory_order_acquire) != 0) {
                // The last touch of the log object: close frees it once it
                // sees the flag cleared.
                log->stop.store(0, std::memory_order_release);
                return 0;
            }
            continue;
        }
        batch_write(log, batch);
        lsn_t end = batch.back()->end_lsn;
        for (rlog3_buf_t* b : batch) rlog3_buf_free_push(b);
        batch_end(log, end, static_cast<u32>(batch.size()));
        batch.clear();
    }
}
