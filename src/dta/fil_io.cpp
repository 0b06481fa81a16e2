// The files and pages of the data file system: opening on demand, page I/O,
// extension, fitting files to their headers, closing and flushing.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dta/dta_layout.h"
#include "dta/fil.h"
#include "dta/fil_int.h"
#include "dta/fspace_hdr.h"
#include "os/os_aio.h"
#include "util/util_byte.h"
#include "util/util_globals.h"
#include "util/util_trace.h"

namespace {

// Upper bound for page counts and for the byte length of one transfer, since both are carried in
// u32.
constexpr u32 U32_MAX = 0xFFFFFFFF;

// Counts whole pages only and drops a partial tail, e.g. 40000 bytes at a 16384-byte page give 2.
// A page size of 0 gives 0, and a count above U32_MAX is clamped to it.
u32 pages_of(u64 bytes, u32 page_size) {
    u64 n = page_size == 0 ? 0 : bytes / page_size;
    return n > U32_MAX ? U32_MAX : static_cast<u32>(n);
}

// Never returns. Any op other than FIL_OP_WRITE is reported as a read, and a null path prints as
// "not registered".
[[noreturn]] void page_io_halt(const char* why, u16 db_id, u16 group_id, u16 file_id, const char* path,
                               u32 n, u32 page_no, char op) {
    char msg[TRACE_LINE_MAX];
    snprintf(msg, sizeof msg, "fil_page_io: %s of %u page(s) from page %u of database %u, group %u, file %u (%s): %s\n",
             op == FIL_OP_WRITE ? "write" : "read", n, page_no, db_id, group_id, file_id,
             path != nullptr ? path : "not registered", why);
    util_fatal_exit(msg, -1);
}

// The ids of the files of a database's groups other than the redo log's,
// in list order.
struct file_ids_t {
    u16 group_id;
    u16 file_id;
};

// Copies the ids under the shared registry lock, which is released on return, so each file is
// found again later. A file removed in between is then skipped rather than followed through a
// stale pointer. An unknown database gives an empty list.
std::vector<file_ids_t> data_file_ids(fil_sys_t* s, u16 db_id) {
    std::vector<file_ids_t> ids;
    fil_registry_shared r(s);
    fil_db_t* d = fil_db_find(s, db_id);
    if (d == nullptr) return ids;
    for (fil_group_t* g = d->groups.first; g != nullptr; g = g->next) {
        if (g->id == FIL_GROUP_RLOG) continue;
        for (fil_file_t* f = g->files.first; f != nullptr; f = f->next) ids.push_back({g->id, f->id});
    }
    return ids;
}

// The file under the mutex, opened; null when it is gone or cannot be opened.
fil_file_t* open_under_mutex(fil_sys_t* s, u16 db_id, u16 group_id, u16 file_id) {
    // The caller must hold s->mutex, as fil_file_open_locked requires.
    fil_file_t* f = fil_file_find(s, db_id, group_id, file_id);
    return f != nullptr && fil_file_open_locked(s, f) ? f : nullptr;
}

// Whether page 0, as read, names this file and records a size the file can
// be fitted to.
bool page0_fits(const u8* p, u16 group_id, u16 file_id) {
    fspace_file_hdr_t h;
    fspace_file_hdr_read(p, &h);
    return page_no_get(p) == 0 && page_type_get(p) == PAGE_TYPE_FILE_HDR && page_group_id_get(p) == group_id &&
           page_file_id_get(p) == file_id && h.size != 0 && h.size >= h.free_pageno;
}

// Cuts the file back to `length` bytes after a growth that failed part-way.
// After a failed flush the kernel may drop the unwritten pages and report the
// next flush clean: nothing written can be trusted any more.
void flush_or_halt(const char* who, u16 db_id, u16 group_id, fil_file_t* f) {
    // A flush failure ends the process instead of returning an error to the caller.
    if (os_file_flush(f->handle)) return;
    char msg[TRACE_LINE_MAX];
    snprintf(msg, sizeof msg, "%s: flush of data file %s (database %u, group %u, file %u) failed\n", who, f->path,
             db_id, group_id, f->id);
    util_fatal_exit(msg, -1);
}

void grow_undo(fil_file_t* f, u64 length) {
    // Only shrinks a file that grew past `length`; a failed shrink is ignored.
    if (os_file_get_size(f->handle) > length) os_file_set_size(f->handle, length);
}

// Fits one file to the size its header records.
void file_resize(fil_sys_t* s, u16 db_id, u16 group_id, u16 file_id) {
    // Returns quietly when the file is not registered or cannot be opened.
    if (fil_file_open_get(db_id, group_id, file_id) == nullptr) return;
    u32 ps = g_page_size;
    u32 os_len;
    {
        os_mutex_guard m(&s->mutex);
        fil_file_t* f = open_under_mutex(s, db_id, group_id, file_id);
        if (f == nullptr) return;
        // The size is taken from the OS length, so f->size is set even when the header later
        // proves unreadable.
        os_len = pages_of(os_file_get_size(f->handle), ps);
        f->size = os_len;
    }
    // An empty file has no page 0 to read.
    if (os_len == 0) return;
    // Read with no lock of ours held: the buffer pool may issue page I/O.
    u8 p[FSPACE_FILE_HDR_PREFIX];
    // A failed read or a header that does not fit leaves the file at its OS length in pages.
    if (!fspace_file_hdr_prefix_get(db_id, group_id, file_id, p) || !page0_fits(p, group_id, file_id)) {
        trace_write(0, "fil: page 0 of database %u, group %u, file %u does not record its size; left at %u pages\n",
                    db_id, group_id, file_id, os_len);
        return;
    }
    u32 hdr = le_read_u32(p + FSPACE_FILE_HDR_SIZE_OFS);
    os_mutex_guard m(&s->mutex);
    // The mutex was dropped for the read, so the file is looked up and opened again; it may have
    // been closed or removed meanwhile.
    fil_file_t* f = open_under_mutex(s, db_id, group_id, file_id);
    if (f == nullptr) return;
    // This is the exact byte length, which may include a partial page past os_len pages; grow_undo
    // restores exactly this length.
    u64 old_len = os_file_get_size(f->handle);
    // Growth starts at the end of the last whole page, so a partial tail gets overwritten. With
    // 16384-byte pages, 40000 bytes and hdr 5, os_len is 2 and the 3 blank pages run from 32768 to
    // 81920.
    u64 from = static_cast<u64>(os_len) * ps;
    if (hdr < os_len) {
        // When the cut fails, f->size stays at os_len.
        if (!os_file_set_size(f->handle, static_cast<u64>(hdr) * ps)) {
            trace_write(0, "fil: can't cut data file %s to %u pages\n", f->path, hdr);
            return;
        }
    } else if (hdr > os_len) {
        if (!os_file_write_blank_pages(f->handle, from, static_cast<u64>(hdr - os_len) * ps, OS_FILE_AIO,
                                       group_id, file_id, 0)) {
            grow_undo(f, old_len);
            trace_write(0, "fil: can't grow data file %s to %u pages\n", f->path, hdr);
            return;
        }
        // The flush runs only after growth; a cut needs none here.
        flush_or_halt("fil: resize", db_id, group_id, f);
    }
    // The recorded size changes only after the cut, or the growth and its flush, succeeded.
    f->size = hdr;
}

}  // namespace

// errno is cleared first, so a failure that sets no errno is reported with the fixed text instead
// of a stale error.
int fil_file_open_locked(fil_sys_t* s, fil_file_t* f) {
    if (f->open) return 1;
    errno = 0;
    os_file_t h = os_file_open(f->path, OS_FILE_AIO);
    if (h == OS_FILE_NONE) {
        trace_write(0, "fil: can't open data file %s: %s\n", f->path,
                    errno != 0 ? strerror(errno) : "not a regular file");
        return 0;
    }
    // The size is set before the handle and open flag are published.
    f->size = pages_of(os_file_get_size(h), g_page_size);
    {
        // The handle and open flag change together under the exclusive lock. Readers that test
        // f->open under the shared lock therefore never see the flag set without its handle.
        // n_open is counted under the mutex alone.
        fil_registry_excl x(s);
        f->handle = h;
        f->open = 1;
    }
    s->n_open++;
    return 1;
}

// The handle is reset to OS_FILE_NONE so a closed file keeps no stale handle.
void fil_file_close_locked(fil_sys_t* s, fil_file_t* f) {
    if (!f->open) return;
    os_file_close(f->handle);
    f->handle = OS_FILE_NONE;
    f->open = 0;
    s->n_open--;
}

void fil_transfers_wait() { os_aio_wait_idle(); }

// A file that is already open is returned under the shared lock alone. Otherwise that lock is
// dropped before the mutex is taken, because fil_file_open_locked must be called without the
// registry lock. The pointer is returned after every lock is released, so callers look it up again
// under a lock.
fil_file_t* fil_file_open_get(u16 db_id, u16 group_id, u16 file_id) {
    fil_sys_t* s = fil_sys_get();
    if (s == nullptr) return nullptr;
    {
        fil_registry_shared r(s);
        fil_file_t* f = fil_file_find(s, db_id, group_id, file_id);
        if (f == nullptr) return nullptr;
        if (f->open) return f;
    }
    os_mutex_guard m(&s->mutex);
    return open_under_mutex(s, db_id, group_id, file_id);
}

// Opens the file if needed. FIL_SIZE_NONE means no file system, an unregistered file or one that
// cannot be opened.
u32 fil_file_size_get(u16 db_id, u16 group_id, u16 file_id) {
    fil_sys_t* s = fil_sys_get();
    if (s == nullptr) return FIL_SIZE_NONE;
    os_mutex_guard m(&s->mutex);
    fil_file_t* f = open_under_mutex(s, db_id, group_id, file_id);
    return f == nullptr ? FIL_SIZE_NONE : f->size;
}

// Every failure halts the process. The byte length must be 1 to U32_MAX: n 0 halts, and so do
// 262144 pages of 16384 bytes (4294967296 bytes).
void fil_page_io(u16 db_id, u16 group_id, u16 file_id, void* buf, u32 n, u32 page_no, char op) {
    fil_sys_t* s = fil_sys_get();
    u32 ps = g_page_size;
    u64 length = static_cast<u64>(n) * ps;
    if (s == nullptr) page_io_halt("no data file system", db_id, group_id, file_id, nullptr, n, page_no, op);
    if (length == 0 || length > U32_MAX)
        page_io_halt("length out of range", db_id, group_id, file_id, nullptr, n, page_no, op);
    u64 offset = static_cast<u64>(page_no) * ps;
    // The loop repeats only when the file was closed between fil_file_open_get and taking the
    // shared lock.
    for (;;) {
        fil_file_t* f = fil_file_open_get(db_id, group_id, file_id);
        if (f == nullptr) {
            // The second lookup only chooses the message: not registered versus unopenable.
            f = fil_file_get(db_id, group_id, file_id);
            page_io_halt(f == nullptr ? "file not registered" : "file can't be opened", db_id, group_id, file_id,
                         f != nullptr ? f->path : nullptr, n, page_no, op);
        }
        // The handle is read and the request issued under the registry lock:
        // a close waits for the lock and then for the transfer.
        fil_registry_shared r(s);
        f = fil_file_find(s, db_id, group_id, file_id);
        if (f == nullptr) page_io_halt("file not registered", db_id, group_id, file_id, nullptr, n, page_no, op);
        if (!f->open) continue;  // closed since it was opened: open it again
        int ok;
        if (op == FIL_OP_WRITE) {
            // Statistics are counted before the request is issued; a failed issue halts anyway.
            fil_stat_writes.fetch_add(1, std::memory_order_relaxed);
            fil_stat_pages_written.fetch_add(n, std::memory_order_relaxed);
            ok = os_aio_write(f->handle, offset, buf, static_cast<u32>(length), OS_FILE_AIO);
        } else {
            fil_stat_reads.fetch_add(1, std::memory_order_relaxed);
            fil_stat_pages_read.fetch_add(n, std::memory_order_relaxed);
            fil_stat_read_calls.fetch_add(1, std::memory_order_relaxed);
            ok = os_aio_read(f->handle, offset, buf, static_cast<u32>(length), OS_FILE_AIO);
        }
        // Success only means the request was issued; the transfer completes asynchronously.
        if (!ok) page_io_halt("request not issued", db_id, group_id, file_id, f->path, n, page_no, op);
        return;
    }
}

// Reads one page synchronously and reports failure as 0 instead of halting. It uses the same retry
// loop as fil_page_io.
int fil_page_read_now(u16 db_id, u16 group_id, u16 file_id, u32 page_no, void* buf) {
    fil_sys_t* s = fil_sys_get();
    u32 ps = g_page_size;
    if (s == nullptr || ps == 0) return 0;
    for (;;) {
        if (fil_file_open_get(db_id, group_id, file_id) == nullptr) return 0;
        fil_registry_shared r(s);
        fil_file_t* f = fil_file_find(s, db_id, group_id, file_id);
        if (f == nullptr) return 0;
        if (!f->open) continue;
        return os_file_read_at(f->handle, static_cast<u64>(page_no) * ps, buf, ps);
    }
}

int fil_file_extend(u16 db_id, u16 group_id, u16 file_id, u32 n) {
    fil_sys_t* s = fil_sys_get();
    // The file is opened before the mutex is taken, then looked up again under it.
    if (s == nullptr || fil_file_open_get(db_id, group_id, file_id) == nullptr) return 0;
    u32 ps = g_page_size;
    os_mutex_guard m(&s->mutex);
    fil_file_t* f = open_under_mutex(s, db_id, group_id, file_id);
    if (f == nullptr) return 0;
    // Refuses growth past U32_MAX pages, e.g. size 0xFFFFFFF0 plus 32 pages.
    if (static_cast<u64>(f->size) + n > U32_MAX) return 0;
    if (os_disk_space_low(f->path)) return 0;
    u64 old_len = os_file_get_size(f->handle);
    // Blank pages are written from the end of the recorded size, not from the OS length.
    if (!os_file_write_blank_pages(f->handle, static_cast<u64>(f->size) * ps, static_cast<u64>(n) * ps, OS_FILE_AIO,
                                   group_id, file_id, 0)) {
        grow_undo(f, old_len);
        trace_write(0, "fil: can't extend data file %s by %u pages\n", f->path, n);
        return 0;
    }
    flush_or_halt("fil_file_extend", db_id, group_id, f);
    // The size grows only after the pages are written and flushed.
    f->size += n;
    return 1;
}

void fil_db_files_close(u16 db_id) {
    fil_sys_t* s = fil_sys_get();
    if (s == nullptr) return;
    os_mutex_guard m(&s->mutex);
    fil_db_t* d = fil_db_find(s, db_id);
    // With nothing open, it returns without waiting for transfers.
    if (d == nullptr || !fil_db_has_open_file(d)) return;
    // Lock order: the mutex, then the registry lock exclusively, then the wait. This matches what
    // fil_file_close_locked expects, and no new transfer can start once the exclusive lock is
    // held.
    fil_registry_excl x(s);
    fil_transfers_wait();
    // Files of every group are closed, the redo log's included.
    for (fil_group_t* g = d->groups.first; g != nullptr; g = g->next)
        for (fil_file_t* f = g->files.first; f != nullptr; f = f->next) fil_file_close_locked(s, f);
}

void fil_db_files_resize(u16 db_id) {
    fil_sys_t* s = fil_sys_get();
    if (s == nullptr) return;
    // Each file_resize takes its own locks, since the registry lock of data_file_ids is released
    // once the ids are copied.
    for (const file_ids_t& id : data_file_ids(s, db_id)) file_resize(s, db_id, id.group_id, id.file_id);
}

void fil_flush_all() {
    fil_sys_t* s = fil_sys_get();
    if (s == nullptr) return;
    os_mutex_guard m(&s->mutex);
    for (fil_db_t* d = s->dbs.first; d != nullptr; d = d->next)
        for (fil_group_t* g = d->groups.first; g != nullptr; g = g->next)
            for (fil_file_t* f = g->files.first; f != nullptr; f = f->next) {
                // Only open files are flushed, all under the mutex; any failure halts.
                if (f->open) flush_or_halt("fil_flush_all", d->id, g->id, f);
            }
}
