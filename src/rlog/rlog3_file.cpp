// The files of a log: making a new database's log, opening an existing one
// from its redo log group, the ring and its switch, adding and extending
// files, the header rewrites, closing, and the pins of an online backup.
#include <cstdio>
#include <cstring>
#include <new>

#include "ctl/ctl_catalog.h"
#include "ctl/ctl_ops.h"
#include "ctl/ctl_sys.h"
#include "ini/ini.h"
#include "os/os_mem.h"
#include "rlog/rlog3_addr.h"
#include "rlog/rlog3_hdr.h"
#include "rlog/rlog3_log.h"
#include "rlog/rlog3_sys.h"
#include "util/util_byte.h"
#include "util/util_path.h"
#include "util/util_trace.h"

namespace {

// One mebibyte, for turning configured sizes in MB into log pages.
constexpr u64 MB = 1048576;
// Pause between checks while a close waits for pending writes to become durable.
constexpr u32 CLOSE_WAIT_MS = 50;
// Priority given to each log's writer thread as it starts.
constexpr i32 WRITER_PRIORITY = 1;

// Pages in mb megabytes, computed in 64 bits and then narrowed; e.g. 64 MB with 8192-byte pages
// gives 67108864/8192 = 8192 pages, and any part of a page left over is dropped.
u32 mb_pages(u32 mb) { return static_cast<u32>(u64{mb} * MB / g_rlog_page_size); }

// A header page on the stack: the I/O goes through rlog3_hdr's aligned copies.
struct hdr_page_t {
    u8 b[RLOG3_HDR_SIZE];
};

// Makes an empty log object with its lists, locks, a writer semaphore at count 0 and the sync
// condition; nothing is opened or started, so log_free can undo it at any point before log_start.
rlog3_log_t* log_alloc(u16 db_id) {
    auto* log = new (std::nothrow) rlog3_log_t();
    if (log == nullptr) return nullptr;
    log->db_id = db_id;
    log->handle = OS_FILE_NONE;
    util_list_init(&log->files);
    util_list_init(&log->pending);
    util_list_init(&log->waiters);
    os_mutex_create(&log->cs);
    os_mutex_create(&log->write_cs);
    os_semaphore_create2(&log->writer_sem, 0);
    pthread_cond_init(&log->sync_cond, nullptr);
    return log;
}

// A log object that never ran a writer (or whose writer ended).
void log_free(rlog3_log_t* log) {
    if (log->handle != OS_FILE_NONE) os_file_close(log->handle);
    util_list_free_all(&log->files, [](rlog3_file_t* f) { delete f; });
    // A buffer still being filled goes back to the pool; what it holds is dropped.
    if (log->cur_buf != nullptr) rlog3_buf_free_push(log->cur_buf);
    os_semaphore_free(&log->writer_sem);
    pthread_cond_destroy(&log->sync_cond);
    os_mutex_free(&log->write_cs);
    os_mutex_free(&log->cs);
    delete log;
}

// The writer and syncers start and the object joins the list: from here
// others use it.
int log_start(rlog3_log_t* log) {
    // Writer and syncers start from the durable end: nothing past flushed_lsn counts as written or
    // as having a sync issued.
    log->written_lsn = log->sync_issued = log->flushed_lsn;
    // The full thread count is stored before any thread starts; log_threads_stop waits for this
    // count to reach 0.
    log->threads.store(1 + RLOG3_SYNCERS);
    log->writer = os_thread_create(rlog3_writer_thread, log, nullptr);
    os_thread_set_priority(log->writer, WRITER_PRIORITY);
    for (u32 i = 0; i < RLOG3_SYNCERS; i++) log->syncers[i] = os_thread_create(rlog3_syncer_thread, log, nullptr);
    // Linking comes last: from here rlog3_log_get can hand the object to others, and its threads
    // already run.
    rlog3_log_link(log);
    return 1;
}

// Ends the writer and the syncers; nothing is pending.
void log_threads_stop(rlog3_log_t* log) {
    // The stop flag is stored with release order before the wakes, so a thread woken by the
    // semaphore or the condition can see it.
    log->stop.store(1, std::memory_order_release);
    os_semaphore_v(&log->writer_sem);
    // The broadcast wakes every syncer waiting on sync_cond and is made with write_cs held.
    os_mutex_enter(&log->write_cs);
    pthread_cond_broadcast(&log->sync_cond);
    os_mutex_exit(&log->write_cs);
    while (log->threads.load(std::memory_order_acquire) != 0) os_thread_sleep(0);
}

// Copies path into the node's buffer through util_strlcpy; size and used are in log pages.
rlog3_file_t* node_make(u16 id, const char* path, u32 size, u32 used, lsn_t end) {
    auto* f = new (std::nothrow) rlog3_file_t();
    if (f == nullptr) return nullptr;
    f->id = id;
    util_strlcpy(f->path, sizeof f->path, path);
    f->size = size;
    f->used = used;
    f->end_lsn = end;
    return f;
}

// Creates a file of `pages` log pages with the header page, which gets the
// size: the open handle, or none (and no file left).
os_file_t file_make(const char* path, u32 pages, u8* hdr) {
    // The file is made at its full size with synchronous writes, and the header records the same
    // page count.
    os_file_t f = os_file_create(path, static_cast<u64>(pages) * g_rlog_page_size, OS_FILE_SYNC);
    if (f == OS_FILE_NONE) return OS_FILE_NONE;
    rlog3_hdr_file_size_set(hdr, pages);
    // A file whose header cannot be written is closed and deleted, so a failure leaves nothing on
    // disk.
    if (!rlog3_hdr_write_file(f, hdr)) {
        os_file_close(f);
        os_file_delete(path);
        return OS_FILE_NONE;
    }
    return f;
}

// The database's redo log group among its catalog groups, or null when it has none.
ctl_group_t* rlog_group(ctl_db_t* db) {
    for (ctl_group_t* g = db->groups.first; g != nullptr; g = g->next)
        if (g->id == CTL_GROUP_RLOG) return g;
    return nullptr;
}

ctl_file_t* group_file(ctl_group_t* g, u16 id) {
    for (ctl_file_t* f = g->files.first; f != nullptr; f = f->next)
        if (f->id == id) return f;
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// The ring

rlog3_file_t* rlog3_file_by_id(rlog3_log_t* log, u16 id) {
    // Linear search of the ring by file id; null when absent.
    for (rlog3_file_t* f = log->files.first; f != nullptr; f = f->next)
        if (f->id == id) return f;
    return nullptr;
}

// The ring wraps: after the last node comes the first.
rlog3_file_t* rlog3_file_next(rlog3_log_t* log, rlog3_file_t* f) { return f->next != nullptr ? f->next : log->files.first; }

// The ring wraps backwards: before the first node comes the last.
rlog3_file_t* rlog3_file_prev(rlog3_log_t* log, rlog3_file_t* f) { return f->prev != nullptr ? f->prev : log->files.last; }

// Pages left to write before the ring reaches a file it must not reuse. It counts the unused pages
// of the current file, then each following file's pages past its header, stopping at the archive
// or backup pin or after a full round. Example: a current file of 1000 pages with 900 used gives
// 100, and two following unpinned files of 1000 pages each add 999 if the header took 1 page, 2098
// in all.
u64 rlog3_ring_room(rlog3_log_t* log) {
    rlog3_file_t* cur = log->cur_file;
    u64 room = cur->size > cur->used ? cur->size - cur->used : 0;
    u32 h = rlog3_hdr_pages();
    for (rlog3_file_t* f = rlog3_file_next(log, cur); f != cur; f = rlog3_file_next(log, f)) {
        if (f == log->arch_file || f == log->bak_file) break;
        room += f->size > h ? f->size - h : 0;
    }
    // Redo appended and not yet written takes its pages too.
    u64 pending = rlog3_lsn_page_distance(cur->end_lsn, log->end_lsn);
    // One page less than the distance is taken off: a distance of 1 takes off nothing and 3 takes
    // off 2.
    if (pending > 0) pending--;
    // Clamped at 0 rather than wrapping when pending exceeds room.
    return room > pending ? room - pending : 0;
}

// ---------------------------------------------------------------------------
// Header rewrites

namespace {

// Rewrites a file's header page as the log sees it: read back, then tags,
// state and magic, then what `more` sets.
template <typename F>
int hdr_rewrite(const rlog3_log_t* log, const char* path, F more) {
    // The page is read back first, so the fields this rewrite does not set keep what the file has.
    hdr_page_t p;
    if (!rlog3_hdr_read(path, p.b)) return 0;
    rlog3_hdr_tags_set(p.b);
    rlog3_hdr_state_set(p.b, log->state);
    rlog3_hdr_magic_set(p.b, log->magic);
    more(p.b);
    // Non-zero only if both the read and the write succeed.
    return rlog3_hdr_write(path, p.b);
}

// A file's own fields: its end address, size and used pages.
int node_hdr_write(const rlog3_log_t* log, const rlog3_file_t* f) {
    return hdr_rewrite(log, f->path, [f](u8* b) {
        rlog3_hdr_end_lsn_set(b, f->end_lsn);
        rlog3_hdr_file_size_set(b, f->size);
        rlog3_hdr_used_set(b, f->used);
    });
}

}  // namespace

// 0 when there is no current file.
int rlog3_cur_hdr_write(rlog3_log_t* log) { return log->cur_file != nullptr && node_hdr_write(log, log->cur_file); }

// The group-wide fields live only in the first file's header: the checkpoint and archive addresses
// and the ids of the current, checkpoint and archive files, with 0 for a missing one.
int rlog3_group_hdr_write(rlog3_log_t* log) {
    if (log->first_file == nullptr) return 0;
    return hdr_rewrite(log, log->first_file->path, [log](u8* b) {
        rlog3_hdr_ckpt_lsn_set(b, log->ckpt_lsn);
        rlog3_hdr_arch_lsn_set(b, log->archived_lsn);
        rlog3_hdr_cur_file_set(b, log->cur_file != nullptr ? log->cur_file->id : 0);
        rlog3_hdr_ckpt_file_set(b, log->ckpt_file != nullptr ? log->ckpt_file->id : 0);
        rlog3_hdr_arch_file_set(b, log->arch_file != nullptr ? log->arch_file->id : 0);
        // Each group rewrite clears the path count to 0 and sets the until-time to its none value.
        rlog3_hdr_path_count_set(b, 0);
        dtm_packed_t none = rlog3_until_time_none();
        rlog3_hdr_until_time_set(b, &none);
    });
}

int rlog3_hdrs_write(rlog3_log_t* log) {
    // Both writes are tried even if the first fails, so a failed current-file write does not stop
    // the group header from being written.
    int a = rlog3_cur_hdr_write(log);
    int b = rlog3_group_hdr_write(log);
    return a && b;
}

// 0 when no log is open for db_id; otherwise the new stamp goes into both headers and the result
// of that write is returned.
int rlog3_log_magic_set(u16 db_id, u32 stamp) {
    rlog3_log_t* log = rlog3_log_get(db_id);
    if (log == nullptr) return 0;
    log->magic = stamp;
    int ok = rlog3_hdrs_write(log);
    rlog3_log_release(log);
    return ok;
}

// ---------------------------------------------------------------------------
// Switching

namespace {

// Moves the log to the next file of the ring, in this order: the old file's header is written with
// its end address, the next file is opened, cut down to the configured maximum if bigger, and its
// header rewritten so it starts empty at the old end. Only then do the handle and the current file
// change, and the group header is written last. With honour_no_switch false, no_switch is ignored,
// as the writer needs.
int switch_to_next(rlog3_log_t* log, bool honour_no_switch) {
    rlog3_file_t* cur = log->cur_file;
    rlog3_file_t* next = rlog3_file_next(log, cur);
    // R3: never into a file that is not archived yet or that a backup reads.
    if ((honour_no_switch && log->no_switch) || next == cur || next == log->arch_file || next == log->bak_file)
        return RLOG3_SWITCH_REFUSED;
    // A failure up to the handle swap leaves the log on its old file.
    if (!rlog3_cur_hdr_write(log)) return RLOG3_SWITCH_FAILED;
    os_file_t h = os_file_open_existing(next->path, OS_FILE_SYNC);
    if (h == OS_FILE_NONE) return RLOG3_SWITCH_FAILED;
    // e.g. a 256 MB maximum with 8192-byte pages is 32768 pages, so a 40000-page next file is cut
    // to 32768 before reuse; a smaller file keeps its size.
    u32 limit = mb_pages(ini_log_file_max_mb_get());
    if (next->size > limit) {
        if (!os_file_set_size(h, static_cast<u64>(limit) * g_rlog_page_size)) {
            os_file_close(h);
            return RLOG3_SWITCH_FAILED;
        }
        next->size = limit;
    }
    hdr_page_t p;
    if (!rlog3_hdr_read_file(h, p.b)) {
        os_file_close(h);
        return RLOG3_SWITCH_FAILED;
    }
    rlog3_hdr_magic_set(p.b, log->magic);
    rlog3_hdr_end_lsn_set(p.b, cur->end_lsn);
    // The reused file counts only its header pages as used, so older redo in it no longer counts.
    rlog3_hdr_used_set(p.b, rlog3_hdr_pages());
    rlog3_hdr_file_size_set(p.b, next->size);
    if (!rlog3_hdr_write_file(h, p.b)) {
        os_file_close(h);
        return RLOG3_SWITCH_FAILED;
    }
    next->used = rlog3_hdr_pages();
    next->end_lsn = cur->end_lsn;
    // The old handle closes only after the new file's header is written.
    os_file_close(log->handle);
    log->handle = h;
    log->cur_file = next;
    // If this write fails, FAILED comes back with cur_file already moved to next.
    return rlog3_group_hdr_write(log) ? RLOG3_SWITCH_DONE : RLOG3_SWITCH_FAILED;
}

}  // namespace

// The negation of switch_to_next's refusal test with no_switch honoured; it does no I/O.
int rlog3_can_switch(rlog3_log_t* log) {
    rlog3_file_t* next = rlog3_file_next(log, log->cur_file);
    return !log->no_switch && next != log->cur_file && next != log->arch_file && next != log->bak_file;
}

// Honours no_switch.
int rlog3_file_switch(rlog3_log_t* log) { return switch_to_next(log, true); }

// Ignores no_switch, but still refuses a one-file ring and the archive or backup pin.
int rlog3_file_switch_writer(rlog3_log_t* log) { return switch_to_next(log, false); }

// ---------------------------------------------------------------------------
// A new database's log

os_file_t rlog3_file_create(const char* path, u32 size_mb, rlog3_log_t* log) {
    // The new file's header takes the log's state, magic and checkpoint address; the caller owns
    // the returned handle.
    hdr_page_t p;
    rlog3_hdr_fields_t f = {log->state, log->magic, log->ckpt_lsn, LSN_NULL, LSN_NULL, 0, rlog3_hdr_pages(), 0, 0, 0};
    rlog3_hdr_fresh(p.b, &f);
    return file_make(path, mb_pages(size_mb), p.b);
}

// Makes every file of descs and builds the node list in the given order. The loop runs backwards
// and each newly made handle replaces the previous one in log->handle, so at the end only the
// first file's handle stays open.
int rlog3_files_create(ctl_db_t* db, util_list_t<rlog3_file_desc_t>* descs, rlog3_log_t* log) {
    if (descs == nullptr || descs->first == nullptr) return 0;
    u16 first_id = descs->first->id;
    hdr_page_t p;
    // Every file's header names the first file as current, checkpoint and archive file.
    rlog3_hdr_fields_t f = {RLOG3_STATE_IN_USE, db->stamp, LSN_NULL, LSN_NULL, LSN_NULL, 0, rlog3_hdr_pages(),
                            first_id, first_id, first_id};
    // From the last to the first, each node put at the front: the list
    // keeps the order it was given.
    for (rlog3_file_desc_t* s = descs->last; s != nullptr; s = s->prev) {
        rlog3_hdr_fresh(p.b, &f);
        u32 pages = mb_pages(s->size_mb);
        // A size that leaves no page beyond the header counts as a failure, as does a failed
        // create.
        os_file_t h = pages > rlog3_hdr_pages() ? file_make(s->path, pages, p.b) : OS_FILE_NONE;
        rlog3_file_t* node = h != OS_FILE_NONE ? node_make(s->id, s->path, pages, rlog3_hdr_pages(), LSN_NULL) : nullptr;
        if (node == nullptr) {
            if (h != OS_FILE_NONE) {
                os_file_close(h);
                os_file_delete(s->path);
            }
            // What this call made goes again.
            util_list_free_all(&log->files, [](rlog3_file_t* n) {
                os_file_delete(n->path);
                delete n;
            });
            if (log->handle != OS_FILE_NONE) os_file_close(log->handle);
            log->handle = OS_FILE_NONE;
            return 0;
        }
        util_list_add_first(&log->files, node);
        if (log->handle != OS_FILE_NONE) os_file_close(log->handle);
        log->handle = h;
    }
    rlog3_file_t* first = log->files.first;
    // A fresh log starts with its first, current, checkpoint and archive files all on the first
    // file.
    log->first_file = log->cur_file = log->ckpt_file = log->arch_file = first;
    return 1;
}

// RLOG3_ERR_FILES on an allocation, file or start failure, 0 otherwise. When the log system is not
// present the files stay on disk, the log object is freed and 0 is still returned.
i32 rlog3_log_create(ctl_db_t* db, util_list_t<rlog3_file_desc_t>* descs) {
    rlog3_log_t* log = log_alloc(db->id);
    if (log == nullptr) return RLOG3_ERR_FILES;
    log->state = RLOG3_STATE_IN_USE;
    log->magic = db->stamp;
    if (!rlog3_files_create(db, descs, log)) {
        log_free(log);
        return RLOG3_ERR_FILES;
    }
    if (!rlog3_sys_present()) {
        log_free(log);
        return 0;
    }
    if (!log_start(log)) {
        log_free(log);
        return RLOG3_ERR_FILES;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Opening

namespace {

// Traces the reason and the path, if any, and returns 0, so a failing step in rlog3_files_open can
// return it directly.
[[nodiscard]] int open_fail(const char* why, const char* path) {
    trace_write(0, "open redo log: %s%s%s\n", why, path != nullptr ? ": " : "", path != nullptr ? path : "");
    return 0;
}

// Reads a file's header and checks that it is one of this log's and holds
// together with the file on disk.
int node_read(ctl_file_t* cf, u8* hdr) {
    // The real page count comes from the size on disk, rounded down. The header must be sound,
    // used at least the header pages and at most the recorded size, and the recorded size at most
    // the real one; e.g. a header saying 2000 pages on a 1500-page file fails.
    os_file_t h = os_file_open_existing(cf->path, OS_FILE_SYNC);
    if (h == OS_FILE_NONE) return 0;
    u64 pages = os_file_get_size(h) / g_rlog_page_size;
    int ok = rlog3_hdr_read_file(h, hdr);
    os_file_close(h);
    u32 hp = rlog3_hdr_pages();
    return ok && rlog3_hdr_is_sound(hdr) && rlog3_hdr_used_get(hdr) >= hp &&
           rlog3_hdr_used_get(hdr) <= rlog3_hdr_file_size_get(hdr) && rlog3_hdr_file_size_get(hdr) <= pages;
}

}  // namespace

// Builds the ring from the catalog's redo group. The first file's header gives the log fields and
// three file ids; the walk starts at the archive file when archiving is on, else at the checkpoint
// file, so the node list begins there and not at the group's first file. Recovery runs when the
// state is not consistent. Nodes made before a failure stay on log->files for the caller's
// log_free.
int rlog3_files_open(rlog3_log_t* log, u32* recovered, ctl_db_t* db, u32 stamp) {
    *recovered = 0;
    ctl_group_t* g = rlog_group(db);
    if (g == nullptr || g->files.first == nullptr) return open_fail("no redo log group", db->name);
    ctl_file_t* first = g->files.first;
    hdr_page_t p;
    // A first header without both tags or a good checksum says nothing
    // about the log, whatever its state.
    if (!rlog3_hdr_read(first->path, p.b) || !rlog3_hdr_is_sound(p.b)) return open_fail("bad header", first->path);
    log->magic = rlog3_hdr_magic_get(p.b);
    log->state = rlog3_hdr_state_get(p.b);
    log->ckpt_lsn = rlog3_hdr_ckpt_lsn_get(p.b);
    log->archived_lsn = rlog3_hdr_arch_lsn_get(p.b);
    u16 ckpt_id = rlog3_hdr_ckpt_file_get(p.b), cur_id = rlog3_hdr_cur_file_get(p.b),
        arch_id = rlog3_hdr_arch_file_get(p.b);
    // All three ids must name files of the group before any file is touched.
    if (group_file(g, ckpt_id) == nullptr || group_file(g, cur_id) == nullptr || group_file(g, arch_id) == nullptr)
        return open_fail("a file id of the header names no file", first->path);
    ctl_file_t* start = group_file(g, db->arch_flag ? arch_id : ckpt_id);

    // Once round the ring from the start file: the files up to the current
    // one hold the log and must be there; a missing later one is made again.
    bool in_use = true;
    // in_use stays true from the start file through the current one.
    ctl_file_t* cf = start;
    do {
        hdr_page_t h;
        if (!os_file_exists(cf->path)) {
            if (in_use) {
                fprintf(stderr, "open log file \"%s\" in use failed !", cf->path);
                return open_fail("a file in use is missing", cf->path);
            }
            // A missing file after the current one is made again at RLOG3_RECREATE_MB with the log
            // fields read so far, then checked like the others.
            os_file_t made = rlog3_file_create(cf->path, RLOG3_RECREATE_MB, log);
            if (made == OS_FILE_NONE) return open_fail("cannot make again", cf->path);
            os_file_close(made);
        }
        if (!node_read(cf, h.b)) return open_fail("bad header", cf->path);
        rlog3_file_t* node = node_make(cf->id, cf->path, rlog3_hdr_file_size_get(h.b), rlog3_hdr_used_get(h.b),
                                       rlog3_hdr_end_lsn_get(h.b));
        if (node == nullptr) return open_fail("no memory", nullptr);
        util_list_add_last(&log->files, node);
        if (cf->id == ckpt_id) log->ckpt_file = node;
        if (cf->id == cur_id) log->cur_file = node;
        if (cf->id == arch_id) log->arch_file = node;
        if (cf == first) log->first_file = node;
        // Cleared only after the current file's own node, so that file still counts as in use.
        if (cf->id == cur_id) in_use = false;
        // The catalog list wraps to its first file the way the ring does.
        cf = cf->next != nullptr ? cf->next : g->files.first;
    } while (cf != start);

    // Any state but consistent needs the recovery hook; without one the open fails.
    if (log->state != RLOG3_STATE_CONSISTENT) {
        if (rlog3_hooks.recover == nullptr)
            return open_fail("the log was not closed consistently and needs recovery", first->path);
        // States from RESTORED through FILE_EMPTIED give the database a new stamp before recovery.
        if (log->state >= RLOG3_STATE_RESTORED && log->state <= RLOG3_STATE_FILE_EMPTIED) db->stamp = ctl_stamp_new();
        // The recovering flag is set only around the hook call and cleared whether it succeeds or
        // not.
        rlog3_recovering_set(log, 1);
        int ok = rlog3_hooks.recover(db, log, stamp);
        rlog3_recovering_set(log, 0);
        if (!ok) return open_fail("recovery failed", first->path);
        *recovered = 1;
        // After a recovery, a server mode of 1 with replication type 1 becomes mode 3 with type 2.
        if (ctl_server_mode_get() == 1 && ctl_log_rep_type_get() == 1) {
            u32 changed = 0;
            ctl_server_mode_set(&changed, 3);
            ctl_log_rep_type_set(&changed, 2);
        }
    }
    // The current file is opened for appending on both paths, after any recovery.
    log->handle = os_file_open_existing(log->cur_file->path, OS_FILE_SYNC);
    if (log->handle == OS_FILE_NONE) return open_fail("cannot open the current file", log->cur_file->path);
    if (!*recovered) {
        // New redo continues on the page after the last one written before
        // the clean close.
        if (!rlog3_hdr_read_file(log->handle, p.b)) return open_fail("cannot read", log->cur_file->path);
        // On a clean open the current file's header end sets the flushed, handed and end addresses
        // alike, so nothing is pending; the state becomes IN_USE, and the group header write
        // records it.
        log->no_switch = 0;
        log->state = RLOG3_STATE_IN_USE;
        lsn_t end = rlog3_hdr_end_lsn_get(p.b);
        log->flushed_lsn = log->handed_lsn = log->end_lsn = end;
        log->cur_file->end_lsn = end;
        log->cur_file->size = rlog3_hdr_file_size_get(p.b);
        log->cur_file->used = rlog3_hdr_used_get(p.b);
        if (!rlog3_group_hdr_write(log)) return open_fail("cannot write the group header", log->first_file->path);
    }
    // A fresh open has no checkpoint pending and no backup pin.
    log->ckpt_pending_lsn = LSN_NULL;
    log->bak_file = nullptr;
    return 1;
}

// 0 on success, and also when the log system is not present, with nothing left open then. -1 on
// failure, after freeing the log and letting the hook, if set, discard the database's pages.
// recovered is written on every path when non-null.
i32 rlog3_log_open(ctl_db_t* db, u32* recovered, u32 stamp) {
    u32 rec = 0;
    rlog3_log_t* log = log_alloc(db->id);
    int ok = log != nullptr && rlog3_files_open(log, &rec, db, stamp);
    if (recovered != nullptr) *recovered = rec;
    if (ok) {
        db->log_rt_value = 0;
        if (!rlog3_sys_present()) {
            log_free(log);
            return 0;
        }
        if (log_start(log)) return 0;
    }
    if (log != nullptr) log_free(log);
    if (rlog3_hooks.pages_discard != nullptr) rlog3_hooks.pages_discard(db->id);
    return -1;
}

// A log that is already open counts as success; the object from rlog3_log_get is released at once.
i32 rlog3_db_log_open_tx(ctl_tx_t* tx, u16 db_id, u32* recovered) {
    ctl_db_t* db = ctl_db_by_id(tx, db_id);
    if (db == nullptr) return RLOG3_NOT_FOUND;
    if (db->unavailable == 1) return RLOG3_ERR_UNAVAILABLE;
    if (rlog3_log_t* l = rlog3_log_get(db_id); l != nullptr) {
        rlog3_log_release(l);
        return 0;
    }
    return rlog3_log_open(db, recovered, db->stamp);
}

// Runs the open in its own catalog transaction: rolled back only when the database is not found,
// committed otherwise, even after a failed open, and a -1 from the open is returned as
// RLOG3_ERR_OPEN.
i32 rlog3_db_log_open(u16 db_id, u32* recovered) {
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    i32 rc = rlog3_db_log_open_tx(&tx, db_id, recovered);
    if (rc == RLOG3_NOT_FOUND) {
        ctl_tx_rollback(&tx);
        return rc;
    }
    ctl_tx_commit(&tx);
    return rc == -1 ? RLOG3_ERR_OPEN : rc;
}

// ---------------------------------------------------------------------------
// Closing

i32 rlog3_log_close(rlog3_log_t* log) {
    // R5: consistent only when every change is in the data files.
    u32 mode = ctl_server_mode_get();
    // When rlog3_db_is_zero holds, any mode is allowed; for other databases, server modes 2 and 3
    // keep the state from becoming consistent.
    bool mode_ok = rlog3_db_is_zero(log->db_id) || (mode != 2 && mode != 3);
    // What the current buffer holds goes out first, and is durable.
    if (log->cur_buf != nullptr) rlog3_buf_submit(log);
    // Checks every CLOSE_WAIT_MS until no buffer is pending and the durable end has reached what
    // was handed to the writer.
    for (;;) {
        os_mutex_enter(&log->write_cs);
        bool done = log->n_pending == 0 && lsn_cmp(log->flushed_lsn, log->handed_lsn) >= 0;
        os_mutex_exit(&log->write_cs);
        if (done) break;
        // The writer takes the log's critical section to switch.
        os_mutex_exit(&log->cs);
        os_thread_sleep(CLOSE_WAIT_MS);
        os_mutex_enter(&log->cs);
    }
    os_mutex_enter(&log->write_cs);
    // Read under write_cs after the wait; it becomes the current file's end address in its header.
    lsn_t flushed = log->flushed_lsn;
    os_mutex_exit(&log->write_cs);
    u32 before = log->state;
    // Consistent needs both the mode check and a checkpoint address equal to the end address;
    // otherwise IN_USE is kept, which the next open treats as needing recovery.
    log->state = mode_ok && log->ckpt_lsn == log->end_lsn ? RLOG3_STATE_CONSISTENT : RLOG3_STATE_IN_USE;
    log->cur_file->end_lsn = flushed;
    // If either header write fails, the state goes back, the log stays linked with its threads
    // running, and -1 is returned.
    if (!rlog3_hdrs_write(log)) {
        log->state = before;
        rlog3_log_release(log);
        return -1;
    }
    // The log's critical section is given up before the threads stop: the writer takes it, so
    // waiting for the writer while holding it could wait forever.
    rlog3_log_release(log);
    rlog3_log_unlink(log);
    log_threads_stop(log);
    os_file_close(log->handle);
    log->handle = OS_FILE_NONE;
    log_free(log);
    return 0;
}

// No open log counts as already closed: 0.
i32 rlog3_db_log_close(u16 db_id) {
    rlog3_log_t* log = rlog3_log_get(db_id);
    if (log == nullptr) return 0;
    return rlog3_log_close(log);
}

// ---------------------------------------------------------------------------
// Adding and extending files

namespace {

// The nodes of the added files leave the ring again; the files go.
void added_undo(rlog3_log_t* log, util_list_t<rlog3_file_desc_t>* descs, u32 made) {
    u32 k = 0;
    for (rlog3_file_desc_t* s = descs->first; s != nullptr && k < made; s = s->next, k++) {
        for (rlog3_file_t* f = log->files.first; f != nullptr; f = f->next)
            if (strcmp(f->path, s->path) == 0) {
                util_list_remove(&log->files, f);
                delete f;
                break;
            }
        os_file_delete(s->path);
    }
}

}  // namespace

// Adds files right after the current file, in the order of descs. Each is first put in the catalog
// as DROPPED and flushed, then made on disk and linked into the ring; only when all succeed are
// they all marked NORMAL and the transaction committed. A failure rolls the catalog back and
// deletes what was made.
int rlog3_files_add(u16 db_id, util_list_t<rlog3_file_desc_t>* descs) {
    if (descs == nullptr || descs->first == nullptr) return 0;
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    rlog3_log_t* log = ctl_db_by_id(&tx, db_id) != nullptr ? rlog3_log_get(db_id) : nullptr;
    if (log == nullptr) {
        ctl_tx_rollback(&tx);
        return 0;
    }
    hdr_page_t p;
    rlog3_hdr_fields_t hf = {log->state,
                             log->magic,
                             log->ckpt_lsn,
                             log->archived_lsn,
                             log->ckpt_lsn,
                             0,
                             rlog3_hdr_pages(),
                             log->cur_file->id,
                             log->ckpt_file->id,
                             log->arch_file->id};
    rlog3_file_t* after = log->cur_file;
    u32 made = 0;
    bool ok = true;
    for (rlog3_file_desc_t* s = descs->first; ok && s != nullptr; s = s->next) {
        u32 pages = mb_pages(s->size_mb);
        // A file must be larger than its header, have an id not yet in the ring, and go into the
        // catalog after the previous one.
        ok = pages > rlog3_hdr_pages() && rlog3_file_by_id(log, s->id) == nullptr &&
             ctl_file_insert_after(&tx, db_id, CTL_GROUP_RLOG, s->id, s->path, after->id) == 0;
        if (ok) {
            // The catalog entry is flushed as DROPPED before the file is made.
            ctl_file_state_set(&tx, db_id, CTL_GROUP_RLOG, s->id, CTL_STATE_DROPPED);
            ok = ctl_tx_flush(&tx) == 0;
        }
        rlog3_hdr_fresh(p.b, &hf);
        os_file_t h = ok ? file_make(s->path, pages, p.b) : OS_FILE_NONE;
        // The new node starts with only its header pages used and the checkpoint address as its
        // end.
        rlog3_file_t* node = h != OS_FILE_NONE ? node_make(s->id, s->path, pages, rlog3_hdr_pages(), log->ckpt_lsn)
                                               : nullptr;
        if (h != OS_FILE_NONE) {
            os_file_close(h);
            made++;
        }
        // A failed catalog step, create or node allocation ends the loop at its next check.
        ok = node != nullptr;
        if (ok) {
            util_list_insert_after(&log->files, after, node);
            after = node;
        }
    }
    if (ok) {
        for (rlog3_file_desc_t* s = descs->first; s != nullptr; s = s->next)
            ctl_file_state_set(&tx, db_id, CTL_GROUP_RLOG, s->id, CTL_STATE_NORMAL);
        ok = ctl_tx_commit(&tx) == 0;
        // A failed commit removes the nodes and files as well, though all of them were made.
        if (!ok) added_undo(log, descs, made);
    } else {
        ctl_tx_rollback(&tx);
        added_undo(log, descs, made);
    }
    rlog3_log_release(log);
    return ok ? 1 : 0;
}

// Extends a file other than the current one by size_mb: zeros are written synchronously past its
// recorded size, then the size grows and the header is rewritten. 0, RLOG3_ERR_EXTEND_CUR for the
// current file, or RLOG3_ERR_EXTEND_IO for a null path, no log, an unknown path or an I/O failure.
i32 rlog3_file_extend(u16 db_id, const char* path, u32 size_mb) {
    rlog3_log_t* log = path != nullptr ? rlog3_log_get(db_id) : nullptr;
    if (log == nullptr) return RLOG3_ERR_EXTEND_IO;
    rlog3_file_t* f = log->files.first;
    while (f != nullptr && strcmp(f->path, path) != 0) f = f->next;
    i32 rc = 0;
    if (f == nullptr) rc = RLOG3_ERR_EXTEND_IO;
    else if (f == log->cur_file) rc = RLOG3_ERR_EXTEND_CUR;
    if (rc == 0) {
        os_file_t h = os_file_open_existing(f->path, OS_FILE_SYNC);
        u32 add = mb_pages(size_mb);
        bool ok = h != OS_FILE_NONE && os_file_write_zeros(h, static_cast<u64>(f->size) * g_rlog_page_size,
                                                           static_cast<u64>(add) * g_rlog_page_size, OS_FILE_SYNC);
        // The close is checked too, and the handle is closed even when the write failed.
        if (h != OS_FILE_NONE) ok = os_file_close_checked(h) && ok;
        if (ok) {
            // e.g. 1000 pages extended by 64 MB of 8192-byte pages grows to 9192.
            f->size += add;
            ok = node_hdr_write(log, f);
        }
        if (!ok) rc = RLOG3_ERR_EXTEND_IO;
    }
    rlog3_log_release(log);
    return rc;
}

// ---------------------------------------------------------------------------
// The pins of an online backup

lsn_t rlog3_bak_range_begin(u16 db_id) {
    // Starts the backup range at the checkpoint address and file, and pins the checkpoint file
    // through bak_file; LSN_NULL when no log is open.
    rlog3_log_t* log = rlog3_log_get(db_id);
    if (log == nullptr) return LSN_NULL;
    log->bak_begin_lsn = log->ckpt_lsn;
    log->bak_begin_file = log->ckpt_file;
    log->bak_end_lsn = LSN_NULL;
    log->bak_end_file = nullptr;
    log->bak_file = log->ckpt_file;
    lsn_t a = log->bak_begin_lsn;
    rlog3_log_release(log);
    return a;
}

// The end address is taken, the log released for the flush up to it, and the log got again to find
// the file that holds the end.
lsn_t rlog3_bak_range_end(u16 db_id) {
    rlog3_log_t* log = rlog3_log_get(db_id);
    if (log == nullptr) return LSN_NULL;
    lsn_t end = log->end_lsn;
    log->bak_end_lsn = end;
    rlog3_log_release(log);
    rlog3_flush_to_lsn(db_id, end);
    // The file that holds the end address once it is durable: the writer
    // may have switched while the flush ran.
    log = rlog3_log_get(db_id);
    if (log == nullptr) return LSN_NULL;
    rlog3_file_t* f = log->bak_begin_file;
    if (f != nullptr) {
        while (f != log->cur_file && lsn_cmp(f->end_lsn, end) < 0) f = rlog3_file_next(log, f);
    }
    log->bak_end_file = f;
    rlog3_log_release(log);
    return end;
}

int rlog3_bak_range_get(u16 db_id, lsn_t* begin, lsn_t* end) {
    rlog3_log_t* log = rlog3_log_get(db_id);
    if (log == nullptr) return 0;
    *begin = log->bak_begin_lsn;
    *end = log->bak_end_lsn;
    rlog3_log_release(log);
    return 1;
}

namespace {

// is_last marks the file the range ends in.
void bak_file_fill(const rlog3_log_t* log, const rlog3_file_t* f, rlog3_bak_file_t* out) {
    out->id = f->id;
    util_strlcpy(out->path, sizeof out->path, f->path);
    out->used = f->used;
    out->is_last = f == log->bak_end_file;
}

}  // namespace

// Both the begin and the end file must be set, so both range calls must have run.
int rlog3_bak_file_first(u16 db_id, rlog3_bak_file_t* out) {
    rlog3_log_t* log = rlog3_log_get(db_id);
    if (log == nullptr) return 0;
    int ok = log->bak_begin_file != nullptr && log->bak_end_file != nullptr;
    if (ok) bak_file_fill(log, log->bak_begin_file, out);
    rlog3_log_release(log);
    return ok;
}

// Moves the pin to cur's file and fills next with the file after it. Reaching the end file, or an
// id not in the ring, clears the pin and returns 0.
int rlog3_bak_file_next(u16 db_id, const rlog3_bak_file_t* cur, rlog3_bak_file_t* next) {
    rlog3_log_t* log = rlog3_log_get(db_id);
    if (log == nullptr) return 0;
    rlog3_file_t* f = rlog3_file_by_id(log, cur->id);
    int ok = 0;
    if (f == nullptr || f == log->bak_end_file) {
        log->bak_file = nullptr;
    } else {
        log->bak_file = f;
        bak_file_fill(log, rlog3_file_next(log, f), next);
        ok = 1;
    }
    rlog3_log_release(log);
    return ok;
}

// Clears the pin and both range files; the begin and end addresses stay.
void rlog3_bak_pin_clear(u16 db_id) {
    rlog3_log_t* log = rlog3_log_get(db_id);
    if (log == nullptr) return;
    log->bak_file = nullptr;
    log->bak_begin_file = log->bak_end_file = nullptr;
    rlog3_log_release(log);
}
