// The writer thread of a log and its syncers. The writer takes the buffers
// handed over in order and writes their pages into the current file
// (switching when it is full), several buffers in one gathered write; the
// syncers make what was written durable and then move the flushed address
// and tell the waiters. A flush covers every write that ended before it
// began, so while one flush runs the writer writes the next pages and
// another syncer's flush covers them: one write and one flush serve every
// committer that waited meanwhile, and flushes overlap.
#include <cstdio>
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

// R1: the pages up to end are durable. The waiters it covers are unlinked
// (R2) into `told`, to be counted once write_cs is left: committers woken
// by the counts then do not queue on it. The address only moves forward:
// flushes that end out of order report older ends. With write_cs held.
void flushed_advance_locked(rlog3_log_t* log, lsn_t end, std::vector<rlog3_flush_group_t*>* told) {
    if (lsn_cmp(end, log->flushed_lsn) <= 0) return;
    log->flushed_lsn = end;
    size_t before = told->size();
    for (rlog3_flush_entry_t* e = log->waiters.first; e != nullptr;) {
        rlog3_flush_entry_t* next = e->next;
        if (lsn_cmp(e->lsn, end) <= 0) {
            util_list_remove(&log->waiters, e);
            told->push_back(e->group);
        }
        e = next;
    }
    log->last_told = static_cast<u32>(told->size() - before);
}

// Counts the entries unlinked. The count that completes a group is the last
// touch of it (a group completes only once all its entries are counted), so
// several entries of one group may be counted here in any order.
void told_count(std::vector<rlog3_flush_group_t*>* told) {
    for (rlog3_flush_group_t* g : *told) rlog3_flush_entry_done(g);
    told->clear();
}

void ckpt_ask() {
    if (rlog3_hooks.chkpnt_request != nullptr) rlog3_hooks.chkpnt_request(RLOG3_CKPT_REQUEST_TYPE);
}

// Moves the log into the next file of its ring. No flush runs on the old
// handle meanwhile; the pages written so far are durable first (R1), and
// the switch rewrites the headers before a page goes into the new file
// (R3). A refused switch asks for a checkpoint, whose archive step moves the
// archive file on, and tries again.
void writer_switch(rlog3_log_t* log) {
    std::vector<rlog3_flush_group_t*> told;
    os_mutex_enter(&log->write_cs);
    log->sync_hold = 1;
    while (log->sync_inflight != 0) pthread_cond_wait(&log->sync_cond, &log->write_cs.m);
    os_mutex_exit(&log->write_cs);
    if (!os_file_flush(log->handle)) writer_halt(log);
    // What the full file holds is durable now: a checkpoint that waits for
    // it may run while the switch waits for that checkpoint.
    os_mutex_enter(&log->cs);
    lsn_t written = log->cur_file->end_lsn;
    os_mutex_exit(&log->cs);
    os_mutex_enter(&log->write_cs);
    if (lsn_cmp(written, log->sync_issued) > 0) log->sync_issued = written;
    flushed_advance_locked(log, written, &told);
    os_mutex_exit(&log->write_cs);
    told_count(&told);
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
            break;
        }
        ckpt_ask();
        os_thread_sleep(SWITCH_RETRY_MS);
    }
    os_mutex_enter(&log->write_cs);
    log->sync_hold = 0;
    pthread_cond_broadcast(&log->sync_cond);
    os_mutex_exit(&log->write_cs);
}

// Writes the pages of the batch at the current file's next page, switching
// files as they fill.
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
}

// Makes the pages written up to the newest end durable, on the calling
// thread, unless a flush that covers them began already. With write_cs held
// on entry and on return.
void sync_now(rlog3_log_t* log, std::vector<rlog3_flush_group_t*>* told) {
    if (log->sync_hold || lsn_cmp(log->written_lsn, log->sync_issued) <= 0) return;
    // Everything written up to here ended before this flush begins.
    lsn_t target = log->written_lsn;
    log->sync_issued = target;
    log->sync_inflight++;
    os_file_t h = log->handle;
    os_mutex_exit(&log->write_cs);
    if (!os_file_flush(h)) writer_halt(log);
    os_mutex_enter(&log->write_cs);
    log->sync_inflight--;
    flushed_advance_locked(log, target, told);
    // A switching writer waits for the last flush on the old file.
    if (log->sync_inflight == 0 && log->sync_hold) pthread_cond_broadcast(&log->sync_cond);
}

// After a batch: its pages are written. The writer hands over the current
// buffer that requests left to it; then, when more is waiting to be written
// or several committers wait on each flush, a syncer makes these pages
// durable while the writer stays free to write the next ones; a lone
// committer's the writer makes durable at once.
void batch_end(rlog3_log_t* log, lsn_t end, u32 buffers_done) {
    os_mutex_enter(&log->write_cs);
    log->written_lsn = end;
    log->n_pending -= buffers_done;
    u32 want = log->want_handover;
    log->want_handover = 0;
    log->writer_busy = 0;
    os_mutex_exit(&log->write_cs);
    if (want) {
        os_mutex_enter(&log->cs);
        if (log->cur_buf != nullptr && lsn_cmp(log->handed_lsn, log->end_lsn) < 0) rlog3_buf_submit(log);
        os_mutex_exit(&log->cs);
    }
    std::vector<rlog3_flush_group_t*> told;
    os_mutex_enter(&log->write_cs);
    if (log->pending.first != nullptr || log->last_told > 1) pthread_cond_signal(&log->sync_cond);
    else sync_now(log, &told);
    os_mutex_exit(&log->write_cs);
    told_count(&told);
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
            if (log->stop.load(std::memory_order_acquire) != 0) break;
            continue;
        }
        batch_write(log, batch);
        lsn_t end = batch.back()->end_lsn;
        // The pages are on their way to the file: the buffers may be filled
        // again.
        for (rlog3_buf_t* b : batch) rlog3_buf_free_push(b);
        batch_end(log, end, static_cast<u32>(batch.size()));
        batch.clear();
    }
    // The last touch of the log object: close frees it once every thread
    // has counted itself out.
    log->threads.fetch_sub(1, std::memory_order_release);
    return 0;
}

u32 rlog3_syncer_thread(void* arg) {
    auto* log = static_cast<rlog3_log_t*>(arg);
    std::vector<rlog3_flush_group_t*> told;
    os_mutex_enter(&log->write_cs);
    for (;;) {
        bool work = !log->sync_hold && lsn_cmp(log->written_lsn, log->sync_issued) > 0;
        if (!work) {
            if (log->stop.load(std::memory_order_acquire) != 0) break;
            pthread_cond_wait(&log->sync_cond, &log->write_cs.m);
            continue;
        }
        sync_now(log, &told);
        if (!told.empty()) {
            os_mutex_exit(&log->write_cs);
            told_count(&told);
            os_mutex_enter(&log->write_cs);
        }
    }
    os_mutex_exit(&log->write_cs);
    log->threads.fetch_sub(1, std::memory_order_release);
    return 0;
}
