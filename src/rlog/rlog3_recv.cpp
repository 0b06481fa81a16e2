// Roll-forward recovery (rlog3_recv.h): the files to read, gathering the
// bytes of complete groups, the apply thread, and where the log goes on.
#include "rlog/rlog3_recv.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "ctl/ctl_catalog.h"
#include "ini/ini.h"
#include "os/os_file.h"
#include "os/os_mem.h"
#include "os/os_sync.h"
#include "rlog/rlog3_addr.h"
#include "rlog/rlog3_hdr.h"
#include "rlog/rlog3_log.h"
#include "rlog/rlog3_sys.h"
#include "util/util_byte.h"
#include "util/util_path.h"
#include "util/util_trace.h"

std::atomic<u32> rlog3_recovered_word{0};
std::atomic<u64> rlog3_recv_last_records{0};
std::atomic<u64> rlog3_recv_last_bytes{0};
u64 rlog3_recv_read_bytes = RLOG3_RECV_READ_BYTES;

u32 rlog3_recovered_take() { return rlog3_recovered_word.exchange(0); }

namespace {

constexpr u64 MB = 1048576;
constexpr u32 NAME_MAX_LEN = 256;

struct hdr_page_t {
    u8 b[RLOG3_HDR_SIZE];
};

u64 stream_page(u32 window, u32 page) { return u64{window} * rlog3_window_pages() + page; }
u64 lsn_stream_page(lsn_t a) { return stream_page(rlog3_lsn_window(a), rlog3_lsn_page(a)); }

// Records go to the apply thread in batches: one buffer holds the records
// of consecutive groups, each with what the parser found in its header, so
// the applier neither parses again nor takes one hand-over per record. The
// slot semaphore counts queued batches: the reader waits when the queue
// length of them wait. A batch is filled in place by the reader and given
// back by the applier once applied, so buffers are reused, not allocated
// per record.
constexpr u32 BATCH_RECS = 2048;
constexpr u32 BATCH_BYTES = 128u << 10;
// The longest record: a form-0 header, L and its 65,535 bytes.
constexpr u32 REC_MAX = 9 + 2 + 0xFFFF;
constexpr u32 BATCH_DATA = BATCH_BYTES + REC_MAX;

struct recv_batch_t {
    u32 n;     // records
    u32 used;  // bytes of data
    u16 db_id;
    recv_batch_t* prev;
    recv_batch_t* next;
    rlog3_rec_ref_t recs[BATCH_RECS];
    u8 data[BATCH_DATA];
};

struct apply_slot_t {
    os_mutex_t cs;
    os_sem_t work;
    os_sem_t slots;
    os_thread_t thread;
    u32 n_slots;  // the queue length, in batches
    util_list_t<recv_batch_t> queue;  // under cs
    util_list_t<recv_batch_t> spare;  // applied, to fill again; under cs
    // The reader's own: the batches that hold the records of groups not yet
    // queued, the last one being filled.
    util_list_t<recv_batch_t> filling;
    // The page last read ahead, so that a run of records on one page asks
    // the pool once.
    u32 last_page = 0xFFFFFFFF;
    u16 last_file = 0xFFFF;
    u16 last_group = 0xFFFF;
    std::atomic<u32> stop;
    std::atomic<u32> failed;
};

// The nodes of a list are linked through prev/next_node; util_list wants
// prev/next, so the scan list keeps its own two helpers.
void scan_add_last(util_list_t<rlog3_scan_node_t>* l, rlog3_scan_node_t* n) {
    n->next_node = nullptr;
    n->prev = l->last;
    if (l->last != nullptr) l->last->next_node = n;
    else l->first = n;
    l->last = n;
    l->count++;
}

void scan_insert_before(util_list_t<rlog3_scan_node_t>* l, rlog3_scan_node_t* at, rlog3_scan_node_t* n) {
    n->next_node = at;
    n->prev = at->prev;
    if (at->prev != nullptr) at->prev->next_node = n;
    else l->first = n;
    at->prev = n;
    l->count++;
}

// Opens a log or archive file and reads its header: the handle and its
// whole pages, or none when the size is no multiple of the page or the
// header does not read.
os_file_t file_open_hdr(const char* path, u8* hdr, u64* pages) {
    os_file_t h = os_file_open_existing(path, OS_FILE_SYNC);
    if (h == OS_FILE_NONE) return OS_FILE_NONE;
    u64 size = os_file_get_size(h);
    if (size % g_rlog_page_size != 0 || size < RLOG3_HDR_SIZE + g_rlog_page_size || !rlog3_hdr_read_file(h, hdr) ||
        !rlog3_hdr_is_sound(hdr)) {
        os_file_close(h);
        return OS_FILE_NONE;
    }
    *pages = size / g_rlog_page_size;
    return h;
}

// The first log page of an open file.
int first_page_read(os_file_t h, u8* page) {
    return os_file_read_at(h, RLOG3_FILE_HDR_BYTES, page, g_rlog_page_size);
}

rlog3_scan_node_t* node_new(const char* path) {
    auto* n = new (std::nothrow) rlog3_scan_node_t();
    if (n != nullptr) util_strlcpy(n->path, sizeof n->path, path);
    return n;
}

// V1: a page whose own fields do not hold together.
bool page_fields_bad(const u8* p) {
    u32 ps = g_rlog_page_size;
    u32 used = rlog3_page_used_get(p), me = rlog3_page_mtr_end_get(p);
    return used < RLOG3_PAGE_HDR_SIZE || used > ps || me > used || (me >= 1 && me <= RLOG3_PAGE_HDR_SIZE) ||
           rlog3_page_no_get(p) >= rlog3_window_pages();
}

void end_of_log(rlog3_recv_ctx_t* ctx) { ctx->stop = 1; }

void span_reset(rlog3_recv_ctx_t* ctx) { ctx->n_spans = 0; }

void span_add(rlog3_recv_ctx_t* ctx, u64 pos, const u8* p, u16 off, const char* path, u64 index) {
    if (ctx->n_spans == ctx->cap_spans) ctx->n_spans--;  // cannot happen: sized for a full buffer
    ctx->spans[ctx->n_spans++] = {pos, rlog3_page_window_get(p), rlog3_page_no_get(p), off, path, index};
}

rlog3_recv_loc_t loc_at(const char* path, u64 index, u32 window, u32 page, u16 off) {
    rlog3_recv_loc_t l;
    l.path = path;
    l.offset = off;
    l.index_after = off > RLOG3_PAGE_HDR_SIZE ? index + 1 : index;
    l.lsn = rlog3_lsn_from_pos(window, page, off);
    return l;
}

[[noreturn]] void overflow_halt(u16 db_id, u64 fill, u32 used, u64 size) {
    char msg[160];
    snprintf(msg, sizeof msg, "db%d's recv buf overflow, recv_free: %d, len: %d, rlog3_recv_buf_size: %d!\n",
             static_cast<int>(db_id), static_cast<int>(fill), static_cast<int>(used), static_cast<int>(size));
    util_fatal_exit(msg, 0);
}

apply_slot_t* slot_of(rlog3_log_t* log) { return static_cast<apply_slot_t*>(log->apply_threads); }

}  // namespace

// ---------------------------------------------------------------------------
// What to read

void rlog3_scan_list_free(util_list_t<rlog3_scan_node_t>* list) {
    for (rlog3_scan_node_t* n = list->first; n != nullptr;) {
        rlog3_scan_node_t* next = n->next_node;
        delete n;
        n = next;
    }
    util_list_init(list);
}

rlog3_scan_node_t* rlog3_scan_node_arch(const char* path, u32 magic, lsn_t s) {
    hdr_page_t hp;
    u64 pages = 0;
    os_file_t h = file_open_hdr(path, hp.b, &pages);
    if (h == OS_FILE_NONE) return nullptr;
    u32 size = rlog3_hdr_file_size_get(hp.b);
    os_aligned_buf first(g_rlog_page_size);
    bool ok = rlog3_hdr_magic_get(hp.b) == magic && rlog3_hdr_state_get(hp.b) == RLOG3_STATE_ARCHIVE &&
              size > rlog3_hdr_pages() && size == pages && rlog3_hdr_used_get(hp.b) == size &&
              lsn_cmp(rlog3_hdr_end_lsn_get(hp.b), s) > 0 && first && first_page_read(h, first.get());
    os_file_close(h);
    if (!ok) return nullptr;
    rlog3_scan_node_t* n = node_new(path);
    if (n == nullptr) return nullptr;
    n->size = n->limit = size;
    n->start = rlog3_hdr_ckpt_lsn_get(hp.b);
    n->end = rlog3_hdr_end_lsn_get(hp.b);
    if (lsn_cmp(n->start, s) < 0) {
        n->next = rlog3_lsn_file_page(s, rlog3_page_window_get(first.get()), rlog3_page_no_get(first.get()));
        n->start = s;
    } else {
        n->next = rlog3_hdr_pages();
    }
    return n;
}

rlog3_scan_node_t* rlog3_scan_node_online(rlog3_log_t* log, rlog3_file_t* f, u32 magic, lsn_t s, int is_start) {
    hdr_page_t hp;
    u64 pages = 0;
    os_file_t h = file_open_hdr(f->path, hp.b, &pages);
    if (h == OS_FILE_NONE) return nullptr;
    u32 hdr_pages = rlog3_hdr_pages();
    u32 size = rlog3_hdr_file_size_get(hp.b), used = rlog3_hdr_used_get(hp.b);
    os_aligned_buf first(g_rlog_page_size);
    // V1: a header that does not fit the file on disk gives no node.
    bool ok = rlog3_hdr_magic_get(hp.b) == magic && used >= hdr_pages && size <= pages && used <= pages &&
              first && first_page_read(h, first.get());
    os_file_close(h);
    if (!ok) return nullptr;
    if (f == log->cur_file) size = used = static_cast<u32>(pages > 0xFFFFFFFFu ? 0xFFFFFFFFu : pages);
    const u8* p = first.get();
    lsn_t start = rlog3_lsn_from_pos(rlog3_page_window_get(p), rlog3_page_no_get(p), 0);
    // The file the walk starts in holds the start address; any later one
    // must begin at or after it with a page of this log.
    if (!is_start && (rlog3_page_magic_get(p) != magic || lsn_cmp(start, s) < 0)) return nullptr;
    rlog3_scan_node_t* n = node_new(f->path);
    if (n == nullptr) return nullptr;
    n->size = size;
    n->limit = used;
    n->end = rlog3_hdr_end_lsn_get(hp.b);
    n->start = start;
    if (lsn_cmp(start, s) < 0) {
        n->next = rlog3_lsn_file_page(s, rlog3_page_window_get(p), rlog3_page_no_get(p));
        n->start = s;
    } else {
        n->next = hdr_pages;
    }
    return n;
}

int rlog3_arch_scan(const char* first_path, u32 magic, util_list_t<rlog3_scan_node_t>* list, rlog3_recv_ctx_t* ctx) {
    hdr_page_t hp;
    if (!rlog3_hdr_read(first_path, hp.b) || !rlog3_hdr_is_sound(hp.b)) return 0;
    ctx->restored = rlog3_hdr_restored_lsn_get(hp.b);
    ctx->until = rlog3_hdr_until_time_get(hp.b);
    u32 n_paths = rlog3_hdr_path_count_get(hp.b);
    if (n_paths > RLOG3_HDR_PATH_SLOTS) return 0;
    if (n_paths == 0) {
        ctx->use_online = 0;
        return 1;
    }
    lsn_t s = ctx->restored;
    for (u32 i = 0; i < n_paths; i++) {
        char folder[RLOG3_PATH_ARG_SLOT];
        if (!rlog3_hdr_path_get(hp.b, i, folder) || folder[0] == '\0') continue;
        char name[RLOG3_PATH_ARG_SLOT * 2];
        os_find_t it = os_file_find_first(folder, RLOG3_ARCH_EXT, name);
        for (bool more = it != OS_FIND_NONE; more; more = os_file_find_next(it, folder, RLOG3_ARCH_EXT, name)) {
            char path[RLOG3_PATH_ARG_SLOT * 3];
            int len = snprintf(path, sizeof path, "%s/%s", folder, name);
            if (len <= 0 || static_cast<u32>(len) > NAME_MAX_LEN) continue;
            rlog3_scan_node_t* n = rlog3_scan_node_arch(path, magic, s);
            if (n == nullptr) continue;
            rlog3_scan_node_t* at = list->first;
            while (at != nullptr && lsn_cmp(at->start, n->end) < 0) at = at->next_node;
            if (at != nullptr) scan_insert_before(list, at, n);
            else scan_add_last(list, n);
        }
        if (it != OS_FIND_NONE) os_file_find_close(it);
    }
    if (list->first == nullptr) return 1;
    // The archives must cover the restored address and chain without a gap.
    if (lsn_cmp(list->first->start, s) > 0) return 0;
    for (rlog3_scan_node_t* n = list->first; n->next_node != nullptr; n = n->next_node)
        if (n->end != n->next_node->start) return 0;
    return 1;
}

int rlog3_scan_list_build(rlog3_log_t* log, util_list_t<rlog3_scan_node_t>* list, rlog3_recv_ctx_t* ctx) {
    util_list_init(list);
    u32 st = log->state;
    bool restored = st == RLOG3_STATE_RESTORED || st == RLOG3_STATE_RESTORED_ARCH || st == RLOG3_STATE_FILE_EMPTIED;
    rlog3_file_t* from = log->ckpt_file;
    lsn_t s = log->ckpt_lsn;
    if (restored) {
        if (!rlog3_arch_scan(log->first_file->path, ctx->magic, list, ctx)) {
            rlog3_scan_list_free(list);
            return 0;
        }
        lsn_t a = list->last != nullptr ? list->last->end : ctx->restored;
        // Online files follow the archives when these reach the log's
        // archived address.
        if (lsn_cmp(a, log->archived_lsn) < 0) ctx->use_online = 0;
        from = log->arch_file;
        s = a;
    }
    if (ctx->use_online && from != nullptr) {
        for (rlog3_file_t* f = from;;) {
            rlog3_scan_node_t* n = rlog3_scan_node_online(log, f, ctx->magic, s, f == from);
            if (n == nullptr) break;
            scan_add_last(list, n);
            if (f == log->cur_file) break;
            f = rlog3_file_next(log, f);
            if (f == from) break;
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// The apply thread

u32 rlog3_apply_thread(void* arg) {
    auto* s = static_cast<apply_slot_t*>(arg);
    for (;;) {
        os_semaphore_p(&s->work);
        os_mutex_enter(&s->cs);
        recv_batch_t* b = s->queue.first;
        if (b == nullptr) {
            os_mutex_exit(&s->cs);
            if (s->stop.load(std::memory_order_acquire) != 0) {
                s->stop.store(0, std::memory_order_release);
                return 0;
            }
            continue;
        }
        util_list_remove(&s->queue, b);
        os_mutex_exit(&s->cs);
        os_semaphore_v(&s->slots);
        if (rlog3_hooks.recs_apply == nullptr || !rlog3_hooks.recs_apply(b->db_id, b->recs, b->n))
            s->failed.store(1, std::memory_order_release);
        os_mutex_enter(&s->cs);
        util_list_add_last(&s->spare, b);
        os_mutex_exit(&s->cs);
    }
}

int rlog3_apply_threads_start(rlog3_log_t* log) {
    auto* s = new (std::nothrow) apply_slot_t();
    if (s == nullptr) return 0;
    os_mutex_create(&s->cs);
    os_semaphore_create2(&s->work, 0);
    s->n_slots = ini_log_rrec_redo_lst_len_get();
    os_semaphore_create2(&s->slots, s->n_slots);
    util_list_init(&s->queue);
    util_list_init(&s->spare);
    util_list_init(&s->filling);
    log->apply_threads = s;
    s->thread = os_thread_create(rlog3_apply_thread, s, nullptr);
    return 1;
}

namespace {

// Hands the first batch being filled to the apply thread (a full queue
// waits).
void batch_submit(apply_slot_t* s) {
    recv_batch_t* b = s->filling.first;
    util_list_remove(&s->filling, b);
    os_semaphore_p(&s->slots);
    os_mutex_enter(&s->cs);
    util_list_add_last(&s->queue, b);
    os_mutex_exit(&s->cs);
    os_semaphore_v(&s->work);
}

}  // namespace

int rlog3_apply_threads_stop(rlog3_log_t* log) {
    apply_slot_t* s = slot_of(log);
    if (s == nullptr) return 1;
    while (s->filling.first != nullptr) batch_submit(s);
    // The queue is empty once every slot is free again: the thread gives a
    // slot back as it takes a batch, so holding them all means it took the
    // last one, without polling.
    for (u32 i = 0; i < s->n_slots; i++) os_semaphore_p(&s->slots);
    // The last batch taken may still be applying: the thread sees the flag
    // only once it is back at the semaphore.
    s->stop.store(1, std::memory_order_release);
    os_semaphore_v(&s->work);
    while (s->stop.load(std::memory_order_acquire) != 0) os_thread_sleep(0);
    int ok = s->failed.load(std::memory_order_acquire) == 0;
    util_list_free_all(&s->spare, [](recv_batch_t* b) { delete b; });
    os_semaphore_free(&s->slots);
    os_semaphore_free(&s->work);
    os_mutex_free(&s->cs);
    delete s;
    log->apply_threads = nullptr;
    return ok;
}

namespace {

// Where the records of a group begin among the batches being filled: what
// is added after it is dropped again when the group does not check or is
// cut at a time mark.
struct group_mark_t {
    recv_batch_t* batch;  // the last batch being filled when the group began, or none
    u32 n;
    u32 used;
};

group_mark_t group_mark(const apply_slot_t* s) {
    recv_batch_t* b = s->filling.last;
    return {b, b != nullptr ? b->n : 0, b != nullptr ? b->used : 0};
}

void group_drop(apply_slot_t* s, const group_mark_t& g) {
    while (s->filling.last != g.batch) {
        recv_batch_t* b = s->filling.last;
        util_list_remove(&s->filling, b);
        os_mutex_enter(&s->cs);
        util_list_add_last(&s->spare, b);
        os_mutex_exit(&s->cs);
    }
    if (g.batch != nullptr) {
        g.batch->n = g.n;
        g.batch->used = g.used;
    }
}

// A batch to fill: one the applier gave back, or a new one.
recv_batch_t* batch_take(apply_slot_t* s, u16 db_id) {
    os_mutex_enter(&s->cs);
    recv_batch_t* b = s->spare.first;
    if (b != nullptr) util_list_remove(&s->spare, b);
    os_mutex_exit(&s->cs);
    if (b == nullptr) b = new (std::nothrow) recv_batch_t;
    if (b == nullptr) return nullptr;
    b->n = 0;
    b->used = 0;
    b->db_id = db_id;
    util_list_add_last(&s->filling, b);
    return b;
}

// A group's bytes go whole into the batch being filled (or a new one) when
// they fit there: one copy per group rather than one per record, and its
// records keep their place in that copy. The records of a group too long
// for a batch, and those after a batch's last place, are copied one by one.
struct group_copy_t {
    recv_batch_t* batch;  // the batch holding the copy, or none
    const u8* bytes;
};

int group_copy(apply_slot_t* s, const u8* buf, u64 complete, u16 db_id, group_copy_t* out) {
    *out = {nullptr, nullptr};
    if (complete > BATCH_DATA) return 1;
    recv_batch_t* b = s->filling.last;
    if (b == nullptr || b->n == BATCH_RECS || b->used + complete > BATCH_DATA) {
        b = batch_take(s, db_id);
        if (b == nullptr) return 0;
    }
    u8* to = b->data + b->used;
    memcpy(to, buf, complete);
    b->used += static_cast<u32>(complete);
    *out = {b, to};
    return 1;
}

// The place for the next record: the batch being filled when it has a place
// left (and, outside the group's copy, room for a record of any length),
// else a new one. Null when none can be had.
rlog3_rec_ref_t* record_slot(apply_slot_t* s, const group_copy_t& c, u16 db_id) {
    recv_batch_t* b = s->filling.last;
    bool full = b == nullptr || b->n == BATCH_RECS || (b != c.batch && b->used >= BATCH_BYTES);
    if (full) {
        b = batch_take(s, db_id);
        if (b == nullptr) return nullptr;
    }
    return &b->recs[b->n];
}

// Takes the record parsed into the batch's next place: its bytes where the
// group's copy holds them, else copied now.
void record_keep(apply_slot_t* s, const group_copy_t& c, rlog3_rec_ref_t* r, lsn_t end, const u8* rec, u64 pos,
                 u32 len) {
    recv_batch_t* b = s->filling.last;
    const u8* at;
    if (b == c.batch) {
        at = c.bytes + pos;
    } else {
        u8* to = b->data + b->used;
        memcpy(to, rec, len);
        b->used += len;
        at = to;
    }
    r->end = end;
    r->len = len;
    r->rec = at;
    b->n++;
}

// The pages of a group's records read ahead, a page new to the run once.
void group_prefetch(apply_slot_t* s, const group_mark_t& g, u16 db_id) {
    if (rlog3_hooks.page_prefetch == nullptr) return;
    recv_batch_t* b = g.batch != nullptr ? g.batch : s->filling.first;
    for (u32 i = g.batch != nullptr ? g.n : 0; b != nullptr; b = b->next, i = 0) {
        for (; i < b->n; i++) {
            const rlog3_rec_info_t* info = &b->recs[i].info;
            if (info->page_no == s->last_page && info->file_id == s->last_file && info->group_id == s->last_group)
                continue;
            rlog3_hooks.page_prefetch(db_id, info);
            s->last_page = info->page_no;
            s->last_file = info->file_id;
            s->last_group = info->group_id;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Gathering

int rlog3_recv_dispatch(rlog3_log_t* log, rlog3_recv_ctx_t* ctx, u64 complete, lsn_t end, u16 db_id) {
    apply_slot_t* s = slot_of(log);
    if (rlog3_hooks.rec_parse == nullptr || s == nullptr) {
        ctx->failed = 1;
        return 0;
    }
    // V2: every record of the group is parsed and checked, once, and copied
    // with its header's fields into the batches being filled; they are
    // queued only when the whole group checked. A mark past the until time
    // ends what is taken of the group; the rest is still checked.
    group_mark_t g = group_mark(s);
    group_copy_t c;
    if (!group_copy(s, ctx->buf, complete, db_id, &c)) {
        ctx->failed = 1;
        return 0;
    }
    u64 take = complete;
    u64 added = 0;
    for (u64 pos = 0; pos < complete;) {
        // Parsed straight into the place the record takes if it is kept.
        rlog3_rec_ref_t* r = record_slot(s, c, db_id);
        if (r == nullptr) {
            group_drop(s, g);
            ctx->failed = 1;
            return 0;
        }
        u64 avail = complete - pos;
        const u8* rec = ctx->buf + pos;
        u32 len = rlog3_hooks.rec_parse(rec, static_cast<u32>(avail < 0xFFFFFFFFu ? avail : 0xFFFFFFFFu), &r->info);
        u8 type = r->info.type;
        if (len == 0 || (len < 2 && type != RLOG3_REC_PAD)) {
            group_drop(s, g);
            return 0;
        }
        if (type == RLOG3_REC_TIME_MARK) {
            if (ctx->until_flag && take == complete) {
                dtm_packed_t t = dtm_packed_read(rec + r->info.hdr_len);
                if (dtm_packed_compare(&t, &ctx->until) > 0) {
                    ctx->mark_time = t;
                    take = pos;
                }
            }
        } else if (type != RLOG3_REC_PAD && take == complete) {
            record_keep(s, c, r, end, rec, pos, len);
            added++;
        }
        pos += len;
    }
    ctx->records += added;
    group_prefetch(s, g, db_id);
    // Every batch but the one being filled goes to the apply thread.
    while (s->filling.first != s->filling.last) batch_submit(s);
    if (take < complete) {
        ctx->mark_stop = 1;
        ctx->stop_pos = take;
        ctx->stop = 1;
    }
    return 1;
}

namespace {

// The place of buffer position pos, from the pages its bytes came from.
rlog3_recv_loc_t loc_of_pos(const rlog3_recv_ctx_t* ctx, u64 pos) {
    u64 i = ctx->n_spans - 1;
    while (i > 0 && ctx->spans[i].buf_pos > pos) i--;
    const rlog3_recv_span_t& sp = ctx->spans[i];
    u16 off = static_cast<u16>(sp.page_off + (pos - sp.buf_pos));
    return loc_at(sp.path, sp.index, sp.window, sp.page, off);
}

}  // namespace

int rlog3_recv_pages(rlog3_log_t* log, rlog3_scan_node_t* node, rlog3_recv_ctx_t* ctx, u16 db_id, const u8* pages,
                     u32 count) {
    u32 ps = g_rlog_page_size;
    for (u32 i = 0; i < count && !ctx->stop; i++) {
        const u8* p = pages + static_cast<size_t>(i) * ps;
        u64 index = node->next + i;
        // V1: another magic or fields that do not hold end the log.
        if (rlog3_page_magic_get(p) != ctx->magic || page_fields_bad(p)) {
            end_of_log(ctx);
            break;
        }
        u32 w = rlog3_page_window_get(p), q = rlog3_page_no_get(p);
        u32 used = rlog3_page_used_get(p), me = rlog3_page_mtr_end_get(p);
        u64 sp = stream_page(w, q);
        bool again = ctx->at_start && sp == ctx->prev_page && sp == lsn_stream_page(ctx->scan_start);
        bool follows = sp == ctx->prev_page + 1;
        if (ctx->bad_group) {
            // V2: good pages after a group that does not check.
            if (again || follows) {
                trace_write(0, "db%d's redo log holds a malformed group before good pages\n", static_cast<int>(db_id));
                ctx->failed = 1;
                return 0;
            }
            end_of_log(ctx);
            break;
        }
        u64 base_pos;  // where this page's bytes go in the buffer
        u16 base_off;  // the first byte of the page taken
        if (again) {
            // The page holding the scan start, read again from a later file:
            // its copy there supersedes what an earlier file gave.
            const rlog3_recv_span_t* tail = ctx->n_spans > 0 ? &ctx->spans[ctx->n_spans - 1] : nullptr;
            bool same = tail != nullptr && stream_page(tail->window, tail->page) == sp;
            u32 o = rlog3_lsn_offset(ctx->scan_start);
            base_pos = same ? tail->buf_pos : 0;
            base_off = same ? tail->page_off : static_cast<u16>(o);
            if (o != ps && used < base_off) {
                end_of_log(ctx);
                break;
            }
            // The last end moves to the latest copy of its page.
            if (ctx->last.lsn == ctx->scan_start || ctx->last.path == nullptr) {
                ctx->last = loc_at(node->path, index, w, q, static_cast<u16>(o));
                ctx->last.lsn = ctx->scan_start;
            }
            if (same) ctx->n_spans--;
            ctx->fill = base_pos;
            if (o == ps || (!same && o == used) || base_off >= used) {
                // Nothing after the start in this page.
                ctx->at_start = 0;
                ctx->prev_page = sp;
                ctx->seen_path = node->path;
                ctx->seen_index = index;
                ctx->seen_page = sp;
                if (same) span_add(ctx, base_pos, p, base_off, node->path, index);
                continue;
            }
        } else if (follows) {
            base_pos = ctx->fill;
            base_off = RLOG3_PAGE_HDR_SIZE;
        } else {
            end_of_log(ctx);
            break;
        }
        ctx->at_start = 0;
        ctx->prev_page = sp;
        ctx->seen_path = node->path;
        ctx->seen_index = index;
        ctx->seen_page = sp;
        u32 n = used - base_off;
        if (base_pos + n > ctx->buf_size) overflow_halt(db_id, base_pos, used, ctx->buf_size);
        memcpy(ctx->buf + base_pos, p + base_off, n);
        ctx->fill = base_pos + n;
        ctx->bytes += n;
        span_add(ctx, base_pos, p, base_off, node->path, index);
        if (me <= base_off) continue;  // no group ends here
        u64 complete = ctx->fill - (used - me);
        lsn_t end = rlog3_lsn_from_pos(w, q, static_cast<u16>(me));
        if (!rlog3_recv_dispatch(log, ctx, complete, end, db_id)) {
            if (ctx->failed) return 0;
            // V2: the group before stays the end unless good pages follow.
            ctx->bad_group = 1;
            continue;
        }
        if (ctx->mark_stop) {
            if (ctx->stop_pos > 0) ctx->last = loc_of_pos(ctx, ctx->stop_pos);
            return 1;
        }
        memmove(ctx->buf, ctx->buf + complete, ctx->fill - complete);
        ctx->fill -= complete;
        span_reset(ctx);
        span_add(ctx, 0, p, static_cast<u16>(me), node->path, index);
        ctx->last = loc_at(node->path, index, w, q, static_cast<u16>(me));
    }
    return 1;
}

// ---------------------------------------------------------------------------
// The recovery

namespace {

// V3, state 0: no page of the tail past the cut may follow redo appended
// later. Zero pages from the one after the cut page on, as far as B x S
// pages past the last page that continued the stream, in the files from the
// cut page's file to the one the header named current.
int stale_tail_zero(rlog3_log_t* log, rlog3_file_t* cut_file, u64 from_index, rlog3_file_t* old_cur, u64 n) {
    u32 ps = g_rlog_page_size;
    rlog3_file_t* f = cut_file;
    u64 i = from_index;
    while (n > 0) {
        os_file_t h = os_file_open_existing(f->path, OS_FILE_SYNC);
        if (h == OS_FILE_NONE) return 0;
        u64 pages = os_file_get_size(h) / ps;
        u64 lim = f->size < pages ? f->size : pages;
        if (f == old_cur) lim = pages;
        if (i < lim) {
            u64 k = lim - i < n ? lim - i : n;
            if (!os_file_write_zeros(h, i * ps, k * ps, OS_FILE_SYNC) || !os_file_flush(h)) {
                os_file_close(h);
                return 0;
            }
            n -= k;
        }
        os_file_close(h);
        if (f == old_cur) break;
        f = rlog3_file_next(log, f);
        if (f == cut_file) break;
        i = rlog3_hdr_pages();
    }
    return 1;
}

// Cuts the last page at the end of the last complete group.
int cut_page_write(rlog3_file_t* f, u64 index, u16 off, u32 stamp) {
    u32 ps = g_rlog_page_size;
    os_aligned_buf page(ps);
    os_file_t h = os_file_open_existing(f->path, OS_FILE_SYNC);
    if (h == OS_FILE_NONE) return 0;
    bool ok = page && os_file_read_at(h, index * ps, page.get(), ps);
    if (ok) {
        rlog3_page_used_set(page.get(), off);
        rlog3_page_mtr_end_set(page.get(), off);
        rlog3_page_magic_set(page.get(), stamp);
        memset(page.get() + off, 0, ps - off);
        ok = os_file_write_at(h, index * ps, page.get(), ps) && os_file_flush(h);
    }
    os_file_close(h);
    return ok;
}

rlog3_file_t* file_by_path(rlog3_log_t* log, const char* path) {
    if (path == nullptr) return nullptr;
    for (rlog3_file_t* f = log->files.first; f != nullptr; f = f->next)
        if (strcmp(f->path, path) == 0) return f;
    return nullptr;
}

void ctx_free(rlog3_recv_ctx_t* ctx) {
    delete[] ctx->buf;
    delete[] ctx->spans;
    ctx->buf = nullptr;
    ctx->spans = nullptr;
}

}  // namespace

namespace {

// A read thread of its own fills a ring of chunk buffers ahead of the pages
// being gathered: the gathering thread, the one that limits the scan, then
// spends nothing on submitting reads (the pinning of the buffer's pages and
// the device's notification). A chunk holds whole runs, several per read,
// and the runs are still handed over one at a time.
constexpr u32 RING_MAX = 16;
constexpr u64 RING_BYTES = 8u << 20;  // the ring, about

// One chunk: the file of the scan list and the pages it holds.
struct ring_chunk_t {
    u32 node;    // position in the scan list; the list's length ends the reading
    u64 first;   // page index of its first page
    u32 pages;
    int ok;      // every byte was read
};

// Where the read thread reads: the list's files as the scan starts, so that
// it never reads what the gathering thread updates.
struct ring_file_t {
    const char* path;
    u64 next;
    u32 limit;
};

struct read_ring_t {
    os_aligned_buf bufs;  // depth chunks of chunk_pages pages
    u32 depth = 0;
    u32 chunk_pages = 0;
    u32 page_size = 0;
    ring_file_t* files = nullptr;
    u32 n_files = 0;
    ring_chunk_t chunk[RING_MAX] = {};
    os_sem_t filled = nullptr;  // chunks read, for the gathering thread
    os_sem_t free = nullptr;    // chunks given back, for the read thread
    std::atomic<u32> stop{0};     // set by the gathering thread: read no more
    std::atomic<u32> running{0};  // cleared by the read thread as it leaves
};

// The read thread: the chunks in file order, each handed over once read; a
// failed read or open is handed over as such and ends the reading. The last
// chunk it hands over names no file.
u32 ring_read_thread(void* arg) {
    auto* r = static_cast<read_ring_t*>(arg);
    u32 slot = 0;
    bool more = true;
    auto hand_over = [&](u32 node, u64 first, u32 pages, int ok) {
        r->chunk[slot] = {node, first, pages, ok};
        os_semaphore_v(&r->filled);
        slot = (slot + 1) % r->depth;
    };
    auto wait_free = [&] {
        os_semaphore_p(&r->free);
        return r->stop.load(std::memory_order_acquire) == 0;
    };
    for (u32 i = 0; i < r->n_files && more; i++) {
        const ring_file_t& f = r->files[i];
        if (f.next >= f.limit) continue;
        os_file_t h = os_file_open_existing(f.path, OS_FILE_SYNC);
        for (u64 at = f.next; at < f.limit && more;) {
            if (!wait_free()) {
                more = false;
                break;
            }
            u32 k = f.limit - at < r->chunk_pages ? static_cast<u32>(f.limit - at) : r->chunk_pages;
            u8* buf = r->bufs.get() + u64{slot} * r->chunk_pages * r->page_size;
            int ok = h != OS_FILE_NONE && os_file_read_at(h, at * r->page_size, buf, k * r->page_size);
            hand_over(i, at, k, ok);
            if (!ok) more = false;
            at += k;
        }
        if (h != OS_FILE_NONE) os_file_close(h);
    }
    if (more && wait_free()) hand_over(r->n_files, 0, 0, 1);
    r->running.store(0, std::memory_order_release);
    return 0;
}

}  // namespace

int rlog3_recv_scan(rlog3_log_t* log, util_list_t<rlog3_scan_node_t>* list, rlog3_recv_ctx_t* ctx, u16 db_id) {
    u32 ps = g_rlog_page_size;
    u32 run = ini_log_buf_size_get();
    if (run == 0) run = 1;
    u32 n_nodes = 0;
    for (rlog3_scan_node_t* n = list->first; n != nullptr; n = n->next_node) n_nodes++;
    auto* nodes = new (std::nothrow) rlog3_scan_node_t*[n_nodes + 1];
    auto* files = new (std::nothrow) ring_file_t[n_nodes + 1];
    read_ring_t r;
    // Whole runs per chunk, so that a run never straddles two.
    u64 read_bytes = rlog3_recv_read_bytes;
    u64 runs = read_bytes > u64{run} * ps ? read_bytes / (u64{run} * ps) : 1;
    u64 depth = RING_BYTES / (runs * run * ps);
    if (depth < 2) depth = 2;
    if (depth > RING_MAX) depth = RING_MAX;
    r.depth = static_cast<u32>(depth);
    r.chunk_pages = static_cast<u32>(runs * run);
    r.page_size = ps;
    u64 ring_bytes = depth * runs * run * ps;
    if (nodes == nullptr || files == nullptr || ring_bytes > 0xFFFFFFFFu || !r.bufs.alloc(ring_bytes)) {
        delete[] nodes;
        delete[] files;
        return 0;
    }
    r.bufs.advise_large_pages();
    u32 i = 0;
    for (rlog3_scan_node_t* n = list->first; n != nullptr; n = n->next_node, i++) {
        nodes[i] = n;
        files[i] = {n->path, n->next, n->limit};
    }
    r.files = files;
    r.n_files = n_nodes;
    os_semaphore_create2(&r.filled, 0);
    os_semaphore_create2(&r.free, r.depth);
    r.running.store(1, std::memory_order_release);
    os_thread_create(ring_read_thread, &r, nullptr);
    int ok = 1;
    u32 slot = 0;
    for (i = 0; i < n_nodes && ok && !ctx->stop; i++) {
        rlog3_scan_node_t* n = nodes[i];
        while (ok && n->next < n->limit && !ctx->stop) {
            os_semaphore_p(&r.filled);
            const ring_chunk_t c = r.chunk[slot];
            const u8* buf = r.bufs.get() + u64{slot} * r.chunk_pages * ps;
            slot = (slot + 1) % r.depth;
            // The read thread reads the files in the gathering's order.
            if (!c.ok || c.node != i || c.first != n->next) {
                ok = 0;
                break;
            }
            for (u32 at = 0; ok && at < c.pages && !ctx->stop;) {
                u32 k = c.pages - at < run ? c.pages - at : run;
                ok = rlog3_recv_pages(log, n, ctx, db_id, buf + u64{at} * ps, k);
                if (ok) n->next += k;
                at += k;
            }
            os_semaphore_v(&r.free);
        }
        if (!ok) break;
        ctx->scan_start = n->end;
        ctx->at_start = 1;
    }
    // Ended through its flag: a thread waiting for a free chunk sees it at
    // once, one reading sees it after that read.
    r.stop.store(1, std::memory_order_release);
    os_semaphore_v(&r.free);
    while (r.running.load(std::memory_order_acquire) != 0) os_thread_sleep(0);
    os_semaphore_free(&r.filled);
    os_semaphore_free(&r.free);
    delete[] nodes;
    delete[] files;
    return ok;
}

int rlog3_recover(ctl_db_t* db, rlog3_log_t* log, u32 stamp) {
    rlog3_recovered_word.store(1);
    rlog3_recv_ctx_t ctx{};
    ctx.until = rlog3_until_time_none();
    ctx.magic = stamp;
    ctx.restored = log->ckpt_lsn;
    ctx.use_online = 1;
    u32 state = log->state;
    bool restored = state == RLOG3_STATE_RESTORED || state == RLOG3_STATE_RESTORED_ARCH ||
                    state == RLOG3_STATE_FILE_EMPTIED;
    os_mutex_enter(&log->write_cs);
    log->flushed_lsn = LSN_MAX;
    os_mutex_exit(&log->write_cs);

    util_list_t<rlog3_scan_node_t> list;
    if (!rlog3_scan_list_build(log, &list, &ctx)) {
        trace_write(0, "db%d's recovery: the archive files do not cover the log\n", static_cast<int>(db->id));
        return 0;
    }
    dtm_packed_t none = rlog3_until_time_none();
    if (dtm_packed_compare(&ctx.until, &none) != 0) ctx.until_flag = 1;
    lsn_t start = restored ? ctx.restored : log->ckpt_lsn;
    ctx.last.path = nullptr;
    ctx.last.lsn = start;
    rlog3_file_t* old_cur = log->cur_file;
    int ok = 1;
    if (list.first == nullptr) {
        if (state == RLOG3_STATE_FILE_EMPTIED) ok = 0;
    } else {
        u32 ps = g_rlog_page_size;
        ctx.buf_size = u64{ini_log_recv_buf_size_get()} * MB;
        ctx.cap_spans = ctx.buf_size / (ps - RLOG3_PAGE_HDR_SIZE) + 2;
        ctx.buf = new (std::nothrow) u8[ctx.buf_size];
        ctx.spans = new (std::nothrow) rlog3_recv_span_t[ctx.cap_spans];
        if (ctx.buf == nullptr || ctx.spans == nullptr || !rlog3_apply_threads_start(log)) {
            ctx_free(&ctx);
            rlog3_scan_list_free(&list);
            return 0;
        }
        ctx.prev_page = lsn_is_zero(start) ? ~u64{0} : lsn_stream_page(start);
        ctx.scan_start = list.first->start;
        ctx.at_start = 1;
        ok = rlog3_recv_scan(log, &list, &ctx, db->id);
        // V3: drained first; a record that did not apply fails the recovery.
        if (!rlog3_apply_threads_stop(log)) ok = 0;
    }
    if (ok && rlog3_hooks.db_pages_flush != nullptr) rlog3_hooks.db_pages_flush(db->id);

    rlog3_file_t* cut = ok ? file_by_path(log, ctx.last.path) : nullptr;
    if (ok && cut != nullptr) {
        u64 after = ctx.last.index_after;
        if (state == RLOG3_STATE_IN_USE) {
            u64 seen = ctx.seen_path != nullptr ? ctx.seen_page : 0;
            u64 cut_page = lsn_stream_page(ctx.last.lsn);
            u64 beyond = seen > cut_page ? seen - cut_page : 0;
            u64 reserve = u64{ini_log_buf_pool_size_get()} * ini_log_buf_size_get();
            ok = stale_tail_zero(log, cut, after, old_cur, beyond + reserve);
        }
        if (ok && after > rlog3_hdr_pages() && ctx.last.offset > RLOG3_PAGE_HDR_SIZE)
            ok = cut_page_write(cut, after - 1, ctx.last.offset, db->stamp);
        if (ok) {
            log->cur_file = cut;
            cut->used = static_cast<u32>(after);
            log->ckpt_file = cut;
        }
    } else if (ok) {
        rlog3_file_t* first = log->first_file;
        log->cur_file = log->arch_file = log->ckpt_file = first;
        first->used = rlog3_hdr_pages();
        log->archived_lsn = ctx.last.lsn;
    }
    ctx_free(&ctx);
    rlog3_scan_list_free(&list);
    rlog3_recv_last_records.store(ctx.records);
    rlog3_recv_last_bytes.store(ctx.bytes);
    if (!ok) {
        trace_write(0, "db%d's recovery failed\n", static_cast<int>(db->id));
        return 0;
    }
    lsn_t end = ctx.last.lsn;
    log->ckpt_lsn = end;
    os_file_t h = os_file_open_existing(log->cur_file->path, OS_FILE_SYNC);
    if (h != OS_FILE_NONE) {
        log->cur_file->size = static_cast<u32>(os_file_get_size(h) / g_rlog_page_size);
        os_file_close(h);
    }
    log->no_switch = 0;
    log->state = RLOG3_STATE_IN_USE;
    log->magic = db->stamp;
    log->cur_file->end_lsn = end;
    log->handed_lsn = log->end_lsn = end;
    os_mutex_enter(&log->write_cs);
    log->flushed_lsn = end;
    os_mutex_exit(&log->write_cs);
    if (ctx.mark_stop) {
        char t[DTM_PACKED_TEXT_ANY];
        if (!dtm_packed_to_text(&ctx.mark_time, t, sizeof t)) snprintf(t, sizeof t, "?");
        trace_write(0, "db%d recovered: %llu records, the log goes on at 0x%016llx, stopped at the time mark %s\n",
                    static_cast<int>(db->id), static_cast<unsigned long long>(ctx.records),
                    static_cast<unsigned long long>(end), t);
    } else {
        trace_write(0, "db%d recovered: %llu records, the log goes on at 0x%016llx, end of log\n",
                    static_cast<int>(db->id), static_cast<unsigned long long>(ctx.records),
                    static_cast<unsigned long long>(end));
    }
    if (!rlog3_cur_hdr_write(log) || !rlog3_group_hdr_write(log)) return 0;
    return 1;
}
