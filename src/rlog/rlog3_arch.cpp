// Archiving: after every checkpoint the log takes the checkpoint's result,
// and a database that archives its log copies the log pages from its
// archived address up to the new checkpoint into an archive file, which a
// restore with archive paths replays. A log file the ring may reuse is
// always in an archive first (R4).
#include <cstdio>
#include <cstring>

#include "bak/bak_state.h"
#include "ctl/ctl_catalog.h"
#include "ctl/ctl_sys.h"
#include "dtm/dtm_packed.h"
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

constexpr u64 ARCH_BATCH_BYTES = 16777216;  // 16 MiB of pending log pages
constexpr u32 COPY_CHUNK = 1048576;
constexpr u32 NAME_WAIT_MS = 10;
constexpr u32 NAME_WAIT_MAX_MS = 1100;

[[noreturn]] void arch_halt(const char* format, const char* name) {
    char msg[CTL_NAME_BUF + 96];
    snprintf(msg, sizeof msg, format, name);
    util_fatal_exit(msg, 0);
}

bool forced_type(u32 t) {
    return t == RLOG3_CKPT_ARCH_TYPE_A || t == RLOG3_CKPT_ARCH_TYPE_B || t == RLOG3_CKPT_ARCH_TYPE_C;
}

// Whether the database's log pages go to archive files.
bool archiving_applies(const ctl_db_t* db) {
    if (db->arch_flag) return true;
    if (rlog3_db_is_zero(db->id)) return false;
    u32 mode = ctl_server_mode_get();
    if (mode >= 1 && mode <= 3 && ini_params.arch_count > 0) return true;
    return mode == 1 && ctl_log_rep_type_get() == 2;
}

// Offset in file f of the page holding a; -1 when its first page does not
// read.
i64 file_offset(const rlog3_file_t* f, lsn_t a) {
    os_file_t h = os_file_open_existing(f->path, OS_FILE_SYNC);
    if (h == OS_FILE_NONE) return -1;
    i64 o = rlog3_file_lsn_offset(h, a);
    os_file_close_checked(h);
    return o;
}

// A new archive file with the room it will take allocated on the device, so
// that the copy cannot run out of it half way; its size is known before the
// copy, so nothing is allocated that a cut would give back again.
os_file_t arch_create(const char* path, u64 bytes) {
    os_file_t t = os_file_create(path, 0, OS_FILE_SYNC);
    // A file system that cannot allocate without writing gets the zeros.
    if (t != OS_FILE_NONE && !os_file_reserve(t, bytes) && !os_file_write_zeros(t, 0, bytes, OS_FILE_SYNC)) {
        os_file_close(t);
        os_file_delete(path);
        return OS_FILE_NONE;
    }
    return t;
}

}  // namespace

int rlog3_arch_name(const char* db_name, char* out, u32 cap) {
    // A name may not reach into another folder or carry control bytes.
    char safe[CTL_NAME_BUF];
    size_t n = strnlen(db_name, CTL_NAME_MAX);
    for (size_t i = 0; i < n; i++) {
        auto c = static_cast<unsigned char>(db_name[i]);
        safe[i] = c == '/' || c == '\\' || c < 32 ? '_' : static_cast<char>(c);
    }
    safe[n] = '\0';
    dtm_packed_t now = dtm_packed_now();
    u32 y, mo, d, h, mi, s;
    dtm_packed_get_fields(&now, &y, &mo, &d, &h, &mi, &s, nullptr);
    int len = snprintf(out, cap, "%s-%04u-%02u-%02u-%02u-%02u-%02u.log", safe, y, mo, d, h, mi, s);
    return len > 0 && static_cast<u32>(len) < cap;
}

u64 rlog3_arch_pending_pages(rlog3_log_t* log) { return rlog3_lsn_page_distance(log->archived_lsn, log->ckpt_pending_lsn); }

rlog3_file_t* rlog3_arch_end_file(rlog3_log_t* log) {
    rlog3_file_t* f = log->ckpt_file;
    if (f == nullptr) return log->cur_file;
    for (u32 k = 0; k < log->files.count; k++, f = rlog3_file_next(log, f)) {
        if (lsn_cmp(f->end_lsn, log->ckpt_pending_lsn) >= 0) return f;
        if (f == log->cur_file) break;
    }
    return log->cur_file;
}

int rlog3_copy_range(os_file_t source, os_file_t target, u64 source_off, u64 target_off, u64 length) {
    os_aligned_buf buf(COPY_CHUNK);
    if (!buf) return 0;
    while (length > 0) {
        u32 chunk = length < COPY_CHUNK ? static_cast<u32>(length) : COPY_CHUNK;
        if (!os_file_read_at(source, source_off, buf.get(), chunk) || !os_file_write_at(target, target_off, buf.get(), chunk))
            return 0;
        source_off += chunk;
        target_off += chunk;
        length -= chunk;
    }
    return 1;
}

namespace {

// The pages of file f from byte `from` up to (and with) the page holding
// `to`, or up to its used pages when to is null; appended at *at.
int copy_part(const rlog3_file_t* f, os_file_t target, u64* at, i64 from, bool to_end, lsn_t to) {
    u32 ps = g_rlog_page_size;
    os_file_t h = os_file_open_existing(f->path, OS_FILE_SYNC);
    if (h == OS_FILE_NONE) return 0;
    i64 stop;
    if (to_end) {
        i64 o = rlog3_file_lsn_offset(h, to);
        stop = o < 0 ? -1 : (o == 0 ? static_cast<i64>(RLOG3_FILE_HDR_BYTES) : o + ps);
    } else {
        stop = static_cast<i64>(u64{f->used} * ps);
    }
    int ok = from >= 0 && stop >= from;
    if (ok && stop > from) {
        u64 n = static_cast<u64>(stop - from);
        ok = rlog3_copy_range(h, target, static_cast<u64>(from), *at, n);
        *at += n;
    }
    os_file_close_checked(h);
    return ok;
}

}  // namespace

int rlog3_arch_copy(rlog3_log_t* log, os_file_t target, u64* end_out) {
    u32 ps = g_rlog_page_size;
    u64 at = RLOG3_FILE_HDR_BYTES;
    rlog3_file_t* a = log->arch_file;
    rlog3_file_t* end = log->arch_end_file;
    i64 o = file_offset(a, log->archived_lsn);
    if (o < 0) return 0;
    if (o == 0) {
        // The archived address ends the page before the file's first page:
        // the archive begins with that page, header only.
        os_aligned_buf page(ps);
        if (!page) return 0;
        lsn_t x = log->archived_lsn;
        rlog3_page_hdr_init(page.get(), rlog3_lsn_window(x), rlog3_lsn_page(x), log->magic);
        rlog3_page_used_set(page.get(), static_cast<u16>(rlog3_lsn_offset(x)));
        rlog3_page_mtr_end_set(page.get(), static_cast<u16>(rlog3_lsn_offset(x)));
        if (!os_file_write_at(target, at, page.get(), ps)) return 0;
        at += ps;
        o = RLOG3_FILE_HDR_BYTES;
    }
    if (!copy_part(a, target, &at, o, a == end, log->ckpt_pending_lsn)) return 0;
    for (rlog3_file_t* f = a; f != end;) {
        f = rlog3_file_next(log, f);
        if (f == a) return 0;  // the end file is not in the ring
        if (!copy_part(f, target, &at, RLOG3_FILE_HDR_BYTES, f == end, log->ckpt_pending_lsn)) return 0;
    }
    if (end_out != nullptr) *end_out = at;
    return 1;
}

int rlog3_arch_file_make(ctl_db_t* db, rlog3_log_t* log) {
    u32 ps = g_rlog_page_size;
    u64 n = rlog3_arch_pending_pages(log) + rlog3_hdr_pages();
    char name[OS_FILE_NAME_BUF], path[2 * CTL_PATH_BUF];
    const char* sep = db->arch_dir[0] != '\0' && db->arch_dir[strlen(db->arch_dir) - 1] == '/' ? "" : "/";
    auto build = [&](u32 k) {
        if (!rlog3_arch_name(db->name, name, sizeof name)) return false;
        if (k > 1) {
            // Before ".log": "_2", "_3" ...
            char* dot = name + strlen(name) - strlen(RLOG3_ARCH_EXT);
            char tail[32];
            snprintf(tail, sizeof tail, "_%u%s", k, RLOG3_ARCH_EXT);
            if (static_cast<size_t>(dot - name) + strlen(tail) >= sizeof name) return false;
            strcpy(dot, tail);
        }
        int len = snprintf(path, sizeof path, "%s%s%s", db->arch_dir, sep, name);
        return len > 0 && static_cast<size_t>(len) <= UTIL_PATH_MAX;
    };
    if (!build(1)) return 0;
    // The name moves with the clock's second; when it does not, a number
    // tells the files apart.
    for (u32 waited = 0; os_file_exists(path) && waited < NAME_WAIT_MAX_MS; waited += NAME_WAIT_MS) {
        os_thread_sleep(NAME_WAIT_MS);
        if (!build(1)) return 0;
    }
    for (u32 k = 2; os_file_exists(path); k++)
        if (!build(k)) return 0;
    u64 want = n * ps;
    os_file_t t = arch_create(path, want);
    if (t == OS_FILE_NONE) {
        if (!os_dir_create_all_durable(db->arch_dir)) return 0;
        t = arch_create(path, want);
        if (t == OS_FILE_NONE) return 0;
    }
    u64 copied = 0;
    int ok = rlog3_arch_copy(log, t, &copied);
    // The file holds the pages copied and no more: an archived address that
    // lies before the first page of its file counts pages that were never
    // written, and zero pages would end a recovery reading the archive.
    if (ok && copied < n * ps) n = copied / ps;
    want = n * ps;
    if (ok) {
        u64 size = os_file_get_size(t);
        if (size > want) ok = os_file_set_size(t, want);
        else if (size < want) ok = 0;
    }
    if (ok) {
        u8 hdr[RLOG3_HDR_SIZE];
        rlog3_hdr_fields_t f = {RLOG3_STATE_ARCHIVE,     db->stamp, log->archived_lsn, LSN_NULL, log->ckpt_pending_lsn,
                                static_cast<u32>(n), static_cast<u32>(n), 0,    0,        0};
        rlog3_hdr_fresh(hdr, &f);
        // R4: the copy and its name are on the device before the archived
        // address moves past its pages.
        ok = rlog3_hdr_write_file(t, hdr) && os_file_flush(t);
    }
    ok = os_file_close_checked(t) && ok;
    return ok && os_file_dir_sync(path);
}

void rlog3_archive(ctl_db_t* db, u32 ckpt_type) {
    rlog3_log_t* log = rlog3_log_get(db->id);
    if (log == nullptr) return;
    if (log->state != RLOG3_STATE_IN_USE) {
        rlog3_log_release(log);
        return;
    }
    if (log->ckpt_pending_lsn == LSN_NULL || log->ckpt_pending_lsn == RLOG3_CKPT_NONE)
        log->ckpt_pending_lsn = log->ckpt_lsn;
    log->arch_end_file = rlog3_arch_end_file(log);
    if (!archiving_applies(db)) {
        // Nothing is copied: the files before the new checkpoint are free
        // for the ring again.
        log->archived_lsn = log->ckpt_pending_lsn;
        log->arch_file = log->arch_end_file;
    } else {
        u64 p = rlog3_arch_pending_pages(log);
        bool due = p >= ARCH_BATCH_BYTES / g_rlog_page_size ||
                   (p > 0 && (bak_run_state_peek() == BAK_RUN_FLUSH || forced_type(ckpt_type)));
        if (due) {
            if (!rlog3_arch_file_make(db, log)) {
                rlog3_log_release(log);
                arch_halt("warning: disk may be full, log file for %s archive fail", db->name);
            }
            log->archived_lsn = log->ckpt_pending_lsn;
            log->arch_file = log->arch_end_file;
        }
    }
    log->ckpt_lsn = log->ckpt_pending_lsn;
    log->ckpt_file = log->arch_end_file;
    if (!rlog3_group_hdr_write(log)) {
        rlog3_log_release(log);
        arch_halt("log file for %s flush fail", db->name);
    }
    log->no_switch = 0;
    log->ckpt_pending_lsn = LSN_NULL;
    rlog3_log_release(log);
}

void rlog3_archive_db(u32 ckpt_type, u16 db_id) {
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 0);
    ctl_db_t* db = ctl_db_by_id(&tx, db_id);
    if (db != nullptr) rlog3_archive(db, ckpt_type);
    ctl_tx_commit(&tx);
}

void rlog3_archive_all(u32 ckpt_type, u32 n) {
    if (!rlog3_sys_present()) return;
    bool low = false;
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 0);
    // A record past the entry count is passed over, not a stop: the
    // catalogue is not in id order.
    for (ctl_db_t* db = ctl_db_first(&tx); db != nullptr; db = ctl_db_next(&tx, db)) {
        if (db->id >= n || rlog3_db_no_redo(db->id)) continue;
        rlog3_archive(db, ckpt_type);
        if (archiving_applies(db) && db->arch_dir[0] != '\0' && os_disk_space_low(db->arch_dir)) low = true;
    }
    ctl_tx_commit(&tx);

    ctl_tx_begin(&tx, 1);
    bool other = false;
    for (ctl_db_t* db = ctl_db_first(&tx); db != nullptr; db = ctl_db_next(&tx, db))
        if (!rlog3_db_is_zero(db->id)) other = true;
    if (low && other && ctl_server_mode_get() == 1 && ctl_log_rep_type_get() == 2) {
        u32 changed = 0;
        ctl_server_mode_set(&changed, 0);
        ctl_tx_sys_changed(&tx);
        trace_write(0, "warning: lack of disk space, set server mode from primary & async to normal!\n");
        ctl_tx_commit(&tx);
    } else {
        ctl_tx_rollback(&tx);
    }
}

void rlog3_ckpt_target_set(u16 db_id) {
    rlog3_log_t* log = rlog3_log_get(db_id);
    if (log == nullptr) return;
    os_mutex_enter(&log->write_cs);
    log->ckpt_pending_lsn = log->flushed_lsn;
    os_mutex_exit(&log->write_cs);
    rlog3_log_release(log);
}

void rlog3_switch_block(u16 db_id) {
    rlog3_log_t* log = rlog3_log_get(db_id);
    if (log == nullptr) return;
    log->no_switch = 1;
    rlog3_log_release(log);
}
