/*
 * Runs the engine's file operations on POSIX descriptors: opening with a regular-file check and
 * optional direct I/O, whole reads and writes that loop over short transfers and EINTR, file
 * creation with a zero or page-stamped fill, flushes, sizing, copying, durable renames and folder
 * creation, folder searches and path helpers. Every write path, including os_aio's, first asks the
 * shared os_fault_seam whether to fail or lose the write; its counters and the two latches below
 * are the state shared between threads. A search handle from os_file_find_first indexes g_finds
 * and stays valid until os_file_find_close frees its slot.
 */
#include "os/os_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "os/os_aio.h"
#include "os/os_mem.h"
#include "util/util_byte.h"
#include "util/util_globals.h"

// Zero-initialised: every counter disarmed and no observer, so no operation is failed, lost or
// reported.
os_fault_seam_t os_fault_seam = {};

namespace {

// Writes still to fail of the run that fail_write_at started.
u32 g_write_run_left = 0;
// Set once lose_write_from has been reached: every write from then on is lost.
int g_writes_lost = 0;

}  // namespace

// The only place that clears the lost-writes latch and an armed failure run; until it is called, a
// lost-writes mode stays on.
void os_fault_seam_reset() {
    os_fault_seam = {};
    __atomic_store_n(&g_write_run_left, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&g_writes_lost, 0, __ATOMIC_SEQ_CST);
}

namespace {

constexpr mode_t FILE_MODE = 0640;
constexpr mode_t DIR_MODE = 0750;
// Fill chunk size; fill_chunks writes at most this many bytes per call.
constexpr u32 ZERO_CHUNK = 262144;
constexpr u32 EXTEND_CHUNK = 1048576;
// Longest folder prefix dir_create_all and dir_create_one accept; a longer path fails instead of
// overflowing their stack buffers.
constexpr u32 PREFIX_MAX = 259;

// Counts one operation against a seam counter; true when this one must fail.
bool fault_hit(u32* counter) {
    // A counter at 0 is disarmed. Otherwise each call decrements it, and the call that brings it
    // to 0 fails: with 3, the first two operations pass, the third fails, and later ones see 0 and
    // pass.
    u32 v = __atomic_load_n(counter, __ATOMIC_SEQ_CST);
    if (v == 0) return false;
    return __atomic_sub_fetch(counter, 1, __ATOMIC_SEQ_CST) == 0;
}

}  // namespace

bool os_fault_seam_take(u32* left) {
    u32 v = __atomic_load_n(left, __ATOMIC_SEQ_CST);
    // A failed compare-exchange reloads v, so the loop retries with the current value and never
    // decrements below 0; unlike fault_hit, every take from a nonzero counter is a hit.
    while (v != 0 && !__atomic_compare_exchange_n(left, &v, v - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
    return v != 0;
}

int os_fault_seam_write_errno() {
    // Example: fail_write_at 2 and fail_write_run 3: write 1 passes, write 2 gets EIO and arms 2
    // more, writes 3 and 4 fail through the run, write 5 reaches disk_full_at. A write failed here
    // leaves disk_full_at uncounted.
    if (fault_hit(&os_fault_seam.fail_write_at)) {
        u32 run = __atomic_load_n(&os_fault_seam.fail_write_run, __ATOMIC_SEQ_CST);
        __atomic_store_n(&g_write_run_left, run > 1 ? run - 1 : 0, __ATOMIC_SEQ_CST);
        return EIO;
    }
    if (os_fault_seam_take(&g_write_run_left)) return EIO;
    if (fault_hit(&os_fault_seam.disk_full_at)) return ENOSPC;
    return 0;
}

bool os_fault_seam_write_lost() {
    if (__atomic_load_n(&g_writes_lost, __ATOMIC_SEQ_CST) != 0) return true;
    // Counting stops at the write that reaches the mark; that write and every later one is lost
    // until os_fault_seam_reset.
    if (!fault_hit(&os_fault_seam.lose_write_from)) return false;
    __atomic_store_n(&g_writes_lost, 1, __ATOMIC_SEQ_CST);
    return true;
}

namespace {

// A write that the seam may fail or lose; otherwise one pwrite (or write
// when the offset is negative). Returns what the system call returns.
ssize_t seam_write(int fd, const u8* p, size_t n, i64 offset) {
    if (int e = os_fault_seam_write_errno(); e != 0) {
        errno = e;
        return -1;
    }
    if (os_fault_seam_write_lost()) {
        // A lost write still moves the position a write would have moved.
        if (offset < 0 && lseek(fd, static_cast<off_t>(n), SEEK_CUR) < 0) return -1;
        return static_cast<ssize_t>(n);
    }
    // A negative offset writes at the descriptor's position and advances it; a positive one leaves
    // the position alone.
    return offset < 0 ? write(fd, p, n) : pwrite(fd, p, n, static_cast<off_t>(offset));
}

// Writes all n bytes (at offset, or at the current position when offset < 0).
bool write_all(int fd, const void* buf, size_t n, i64 offset, u32* done) {
    const u8* p = static_cast<const u8*>(buf);
    size_t total = 0;
    // Each pass resumes after what was written, so short writes are completed; EINTR is retried,
    // while any other error or a zero-byte write ends the loop. *done gets the bytes written even
    // on failure.
    while (total < n) {
        ssize_t w = seam_write(fd, p + total, n - total, offset < 0 ? -1 : offset + static_cast<i64>(total));
        if (w < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (w == 0) break;
        total += static_cast<size_t>(w);
    }
    if (done != nullptr) *done = static_cast<u32>(total);
    return total == n;
}

// Reads up to n bytes; the count read goes to *got. False on an error.
bool read_all(int fd, void* buf, size_t n, i64 offset, size_t* got) {
    u8* p = static_cast<u8*>(buf);
    size_t total = 0;
    bool ok = true;
    while (total < n) {
        ssize_t r = offset < 0 ? read(fd, p + total, n - total)
                               : pread(fd, p + total, n - total, static_cast<off_t>(offset + static_cast<i64>(total)));
        if (r < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        // End of file ends the loop with ok still true; callers compare *got with n to tell a
        // short read from a full one.
        if (r == 0) break;
        total += static_cast<size_t>(r);
    }
    *got = total;
    return ok;
}

int to_fd(os_file_t f) { return static_cast<int>(f); }

// Tells the test seam's observer of one operation, when there is one.
void observe(const char* op, const char* path, os_file_t file) {
    if (os_fault_seam.observe != nullptr) os_fault_seam.observe(op, path, file);
}

// Opens a path and keeps it only when it is a regular file. O_NONBLOCK keeps a
// FIFO from blocking the open; it has no effect on a regular file. A file the
// open creates gets `perm` from the start (0: the library's default), so that
// no one may read it before it holds what it is meant to.
os_file_t open_checked(const char* path, int flags, bool uncached, u32 perm = 0) {
    // A null or empty path fails before any system call.
    if (path == nullptr || path[0] == '\0') return OS_FILE_NONE;
    flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const mode_t mode = perm != 0 ? static_cast<mode_t>(perm) : FILE_MODE;
    int fd = -1;
    // The no_direct_io seam forces the buffered open even when direct I/O was asked for.
    if (uncached && !os_fault_seam.no_direct_io) {
        fd = open(path, flags | O_DIRECT, mode);
        // Some file systems refuse direct I/O; they get the buffered form.
        if (fd < 0 && errno == EINVAL) fd = open(path, flags, mode);
    } else {
        fd = open(path, flags, mode);
    }
    if (fd < 0) return OS_FILE_NONE;
    struct stat st;
    // A directory, FIFO or device that opened is closed again here, so callers only ever get
    // regular files.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return OS_FILE_NONE;
    }
    int fl = fcntl(fd, F_GETFL);
    // O_NONBLOCK was only for the open; cleared so later reads and writes block as usual.
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    // Only opens that may create are reported to the observer, whether or not the file already
    // existed.
    if (flags & O_CREAT) observe("create", path, static_cast<os_file_t>(fd));
    return static_cast<os_file_t>(fd);
}

os_file_t create_filled(const char* path, u64 size, u32 mode, bool pages, u16 group_id, u16 file_id) {
    // O_EXCL makes creation fail when the path exists; the descriptor is opened for direct I/O
    // where the file system allows it.
    os_file_t f = open_checked(path, O_RDWR | O_CREAT | O_EXCL, true);
    if (f == OS_FILE_NONE) return OS_FILE_NONE;
    if (size != 0) {
        int ok = pages ? os_file_write_blank_pages(f, 0, size, mode, group_id, file_id)
                       : os_file_write_zeros(f, 0, size, mode);
        if (!ok) {
            os_file_close(f);
            // A failed fill removes the file, so no half-filled file remains under the name.
            unlink(path);
            return OS_FILE_NONE;
        }
    }
    return f;
}

// Fills [offset, offset + length) chunk by chunk; `stamp` prepares each chunk.
template <typename Stamp>
int fill_chunks(os_file_t file, u64 offset, u64 length, u32 mode, u8* buf, Stamp stamp, bool flush = true) {
    u64 pos = 0;
    while (pos < length) {
        // Chunk sizes are the remainder capped at ZERO_CHUNK: 600000 bytes go as 262144, 262144
        // and 75712. The stamp runs before each chunk's write with that chunk's size.
        u32 n = static_cast<u32>(length - pos < ZERO_CHUNK ? length - pos : ZERO_CHUNK);
        stamp(n);
        // Any mode but OS_FILE_SYNC goes through os_aio_write in synchronous mode, which also
        // calls the registered completion hook with the buffer.
        int ok = mode == OS_FILE_SYNC ? os_file_write_at(file, offset + pos, buf, n)
                                      : os_aio_write(file, offset + pos, buf, n, OS_FILE_SYNC);
        if (!ok) return 0;
        pos += n;
    }
    return !flush || os_file_flush(file);
}

// A slot of g_finds whose dir is null is free for the next search.
struct find_state_t {
    DIR* dir;
    char extension[64];
};

// Guards g_finds; a search handle is an index into it.
std::mutex g_find_lock;
std::vector<find_state_t> g_finds;

bool name_matches(const char* name, const char* ext) {
    size_t ln = strlen(name), le = strlen(ext);
    // Matches on the name's ending; names of OS_FILE_NAME_BUF bytes or more are passed over.
    return ln >= le && ln < OS_FILE_NAME_BUF && memcmp(name + ln - le, ext, le) == 0;
}

// Next regular file of the search whose name ends in its extension; false at the end.
bool find_advance(find_state_t* st, char* name_out) {
    struct dirent* e;
    while ((e = readdir(st->dir)) != nullptr) {
        if (!name_matches(e->d_name, st->extension)) continue;
        struct stat sb;
        // fstatat with no flags follows symbolic links, so a link to a regular file is returned
        // too.
        if (fstatat(dirfd(st->dir), e->d_name, &sb, 0) != 0 || !S_ISREG(sb.st_mode)) continue;
        memcpy(name_out, e->d_name, strlen(e->d_name) + 1);
        return true;
    }
    return false;
}

}  // namespace

os_file_t os_file_create(const char* path, u64 size, u32 mode) {
    return create_filled(path, size, mode, false, 0, 0);
}

os_file_t os_file_create_pages(const char* path, u64 size, u32 mode, u16 group_id, u16 file_id) {
    return create_filled(path, size, mode, true, group_id, file_id);
}

os_file_t os_file_create_plain(const char* path, u32 perm) {
    return open_checked(path, O_RDWR | O_CREAT | O_EXCL, false, perm);
}

// The mode is ignored; existing files open for direct I/O where possible, unlike the plain opens
// below.
os_file_t os_file_open_existing(const char* path, u32 /*mode*/) { return open_checked(path, O_RDWR, true); }

os_file_t os_file_open(const char* path, u32 mode) { return os_file_open_existing(path, mode); }

os_file_t os_file_open_plain(const char* path) { return open_checked(path, O_RDWR, false); }

os_file_t os_file_open_read_plain(const char* path) { return open_checked(path, O_RDONLY, false); }

int os_file_read_at(os_file_t file, u64 offset, void* buf, u32 n) {
    if (file == OS_FILE_NONE) return 0;
    size_t got = 0;
    // Hitting end of file before n bytes counts as failure.
    return read_all(to_fd(file), buf, n, static_cast<i64>(offset), &got) && got == n;
}

int os_file_write_at(os_file_t file, u64 offset, const void* buf, u32 n) {
    if (file == OS_FILE_NONE) return 0;
    return write_all(to_fd(file), buf, n, static_cast<i64>(offset), nullptr);
}

// Zero-length pieces are dropped first; the rest go in batches of at most IOV_MAX, each batch
// meeting the fault seam once, and a lost batch counts as wholly written.
int os_file_write_gather_at(os_file_t file, u64 offset, const os_io_vec_t* v, u32 n) {
    if (file == OS_FILE_NONE) return 0;
    std::vector<iovec> iov;
    iov.reserve(n);
    for (u32 i = 0; i < n; i++)
        if (v[i].len != 0) iov.push_back({const_cast<void*>(v[i].base), v[i].len});
    size_t at = 0;
    i64 pos = static_cast<i64>(offset);
    while (at < iov.size()) {
        int cnt = static_cast<int>(iov.size() - at < IOV_MAX ? iov.size() - at : IOV_MAX);
        ssize_t w;
        if (int e = os_fault_seam_write_errno(); e != 0) {
            errno = e;
            w = -1;
        } else if (os_fault_seam_write_lost()) {
            w = 0;
            for (int k = 0; k < cnt; k++) w += static_cast<ssize_t>(iov[at + static_cast<size_t>(k)].iov_len);
        } else {
            w = pwritev(to_fd(file), iov.data() + at, cnt, static_cast<off_t>(pos));
        }
        if (w < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (w == 0) return 0;
        pos += w;
        // A short write leaves the rest of a piece for the next call.
        size_t left = static_cast<size_t>(w);
        // Example: pieces of 4096 and 4096 with 6000 written: the first is dropped, the second
        // starts 1904 bytes in with 2192 left.
        while (left > 0 && at < iov.size()) {
            if (left >= iov[at].iov_len) {
                left -= iov[at].iov_len;
                at++;
            } else {
                iov[at].iov_base = static_cast<u8*>(iov[at].iov_base) + left;
                iov[at].iov_len -= left;
                left = 0;
            }
        }
    }
    return 1;
}

int os_file_read(os_file_t file, void* buf, u32 n, u32* done) {
    size_t got = 0;
    bool ok = file != OS_FILE_NONE && read_all(to_fd(file), buf, n, -1, &got);
    // *done gets the bytes read even when the read failed.
    if (done != nullptr) *done = static_cast<u32>(got);
    return ok;
}

int os_file_write(os_file_t file, const void* buf, u32 n, u32* done) {
    if (file == OS_FILE_NONE) {
        if (done != nullptr) *done = 0;
        return 0;
    }
    return write_all(to_fd(file), buf, n, -1, done);
}

int os_file_flush(os_file_t file) {
    if (file == OS_FILE_NONE) return 0;
    // The observer hears of the flush before the seam can fail it, so failed flushes are reported
    // too.
    observe("flush", nullptr, file);
    if (fault_hit(&os_fault_seam.fail_flush_at)) return 0;
    return fdatasync(to_fd(file)) == 0;
}

u64 os_file_get_size(os_file_t file) {
    struct stat st;
    // 0 both for an empty file and for an error.
    if (file == OS_FILE_NONE || fstat(to_fd(file), &st) != 0) return 0;
    return static_cast<u64>(st.st_size);
}

int os_file_set_size(os_file_t file, u64 size) {
    if (file == OS_FILE_NONE) return 0;
    // ftruncate both shrinks and extends.
    if (ftruncate(to_fd(file), static_cast<off_t>(size)) != 0) return 0;
    // A size that is not on the device is not set.
    return os_file_flush(file);
}

int os_file_reserve(os_file_t file, u64 size) {
    struct stat st;
    if (file == OS_FILE_NONE || fstat(to_fd(file), &st) != 0) return 0;
    u64 now = static_cast<u64>(st.st_size);
    // Never shrinks; only the range past the current size is allocated, and mode 0 moves the size
    // to `size`.
    if (now >= size) return 1;
    int r;
    do {
        r = fallocate(to_fd(file), 0, static_cast<off_t>(now), static_cast<off_t>(size - now));
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

int os_file_close_checked(os_file_t file) {
    if (file == OS_FILE_NONE) return 0;
    return close(to_fd(file)) == 0;
}

void os_file_close(os_file_t file) {
    if (file == OS_FILE_NONE) return;
    // The flush result is not reported; os_file_close_checked gives the close result alone.
    os_file_flush(file);
    os_file_close_checked(file);
}

int os_file_write_zeros(os_file_t file, u64 offset, u64 length, u32 mode) {
    os_aligned_buf buf(ZERO_CHUNK);
    if (!buf) return 0;
    // The stamp does nothing, so every chunk writes the buffer as allocated.
    return fill_chunks(file, offset, length, mode, buf.get(), [](u32) {});
}

int os_file_write_blank_pages(os_file_t file, u64 offset, u64 length, u32 mode, u16 group_id,
                              u16 file_id, int flush) {
    u32 ps = g_page_size;
    if (ps == 0) return 0;
    // Aligned to at least the page size, since create_filled opens for direct I/O.
    os_aligned_buf buf(ZERO_CHUNK, ps > OS_IO_ALIGN ? ps : OS_IO_ALIGN);
    if (!buf) return 0;
    // Page numbers continue across chunks from the first page of offset: page size 16384 and
    // offset 32768 start at 2, and a 262144-byte chunk stamps pages 2 to 17, the next starting at
    // 18.
    u32 page_no = static_cast<u32>(offset / ps);
    u8* p = buf.get();
    return fill_chunks(file, offset, length, mode, p, [&](u32 n) {
        for (u32 at = 0; at < n; at += ps) {
            // Each page starts with group_id at byte 0, file_id at 2 and its page number at 4, all
            // little-endian.
            le_write_u16(p + at, group_id);
            le_write_u16(p + at + 2, file_id);
            le_write_u32(p + at + 4, page_no++);
        }
    }, flush != 0);
}

int os_file_zero_extend(os_file_t file, u64 from, u64 to) {
    if (from == to) return 1;
    if (from > to) return 0;
    os_aligned_buf buf(EXTEND_CHUNK);
    if (!buf) return 0;
    // Writes in EXTEND_CHUNK pieces with no flush; the caller flushes when it needs the bytes on
    // disk.
    for (u64 pos = from; pos < to;) {
        u32 n = static_cast<u32>(to - pos < EXTEND_CHUNK ? to - pos : EXTEND_CHUNK);
        if (!os_file_write_at(file, pos, buf.get(), n)) return 0;
        pos += n;
    }
    return 1;
}

int os_file_delete(const char* path) { return path != nullptr && unlink(path) == 0; }

int os_file_copy(const char* source, const char* target, int fail_if_exists, u32 perm) {
    if (source == nullptr || target == nullptr) return 0;
    os_file_t in = open_checked(source, O_RDONLY, false);
    if (in == OS_FILE_NONE) return 0;
    int tflags = O_WRONLY | O_CREAT | (fail_if_exists ? O_EXCL : O_TRUNC);
    os_file_t out = open_checked(target, tflags, false, perm);
    if (out == OS_FILE_NONE) {
        close(to_fd(in));
        return 0;
    }
    std::vector<u8> buf(EXTEND_CHUNK);
    bool ok = true;
    // Reads and writes at the same offsets, so the target matches the source byte for byte; a
    // short read marks the end.
    for (u64 off = 0;; off += buf.size()) {
        size_t got = 0;
        if (!read_all(to_fd(in), buf.data(), buf.size(), static_cast<i64>(off), &got)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        if (!write_all(to_fd(out), buf.data(), got, static_cast<i64>(off), nullptr)) {
            ok = false;
            break;
        }
        if (got < buf.size()) break;
    }
    if (ok) ok = os_file_flush(out);
    close(to_fd(in));
    // A failed close of the target counts as a failed copy, and any failure removes the target.
    if (close(to_fd(out)) != 0) ok = false;
    if (!ok) unlink(target);
    return ok;
}

int os_file_rename(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) return 0;
    observe("rename", from, OS_FILE_NONE);
    if (rename(from, to) != 0) return 0;
    // The new name lasts a crash only once its folder is on disk.
    return os_file_dir_sync(to);
}

// Fails when the fail_dir_sync_at counter fires, before the folder is opened.
int os_dir_sync(const char* folder) {
    if (folder == nullptr || folder[0] == '\0') return 0;
    observe("dir_sync", folder, OS_FILE_NONE);
    if (fault_hit(&os_fault_seam.fail_dir_sync_at)) return 0;
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int r;
    do {
        r = fsync(fd);
    } while (r != 0 && errno == EINTR);
    close(fd);
    return r == 0;
}

int os_file_dir_sync(const char* path) {
    char dir[4096];
    // Syncs the folder holding path; a path with no slash syncs the current folder.
    return util_path_get_dir(dir, sizeof dir, path) && os_dir_sync(dir);
}

int os_file_exists(const char* path) {
    struct stat st;
    return path != nullptr && stat(path, &st) == 0;
}

int os_path_is_dir(const char* path) {
    struct stat st;
    return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int os_dir_create(const char* path) {
    if (path == nullptr || path[0] == '\0') return 0;
    if (mkdir(path, DIR_MODE) == 0) return 1;
    // An existing folder counts as created; an existing non-folder fails.
    return errno == EEXIST && os_path_is_dir(path);
}

namespace {

// Creates one folder; with `durable`, a folder made here has the folder
// that holds it synced.
bool dir_create_one(const char* path, bool durable) {
    if (!durable) return os_dir_create(path);
    if (os_path_is_dir(path)) return true;
    if (!os_dir_create(path)) return false;
    char name[PREFIX_MAX + 2];
    size_t n = strlen(path);
    if (n > PREFIX_MAX) return false;
    // The path fit PREFIX_MAX, so the copy and its terminator fit name.
    memcpy(name, path, n + 1);
    // The parent of a/b/ is a/, of a it is the current folder.
    while (n > 1 && name[n - 1] == '/') name[--n] = '\0';
    char* last = strrchr(name, '/');
    // Examples: a/b/ trims to a/b and syncs a; /x syncs /; x syncs the current folder.
    if (last == nullptr) return os_dir_sync(".");
    if (last == name) return os_dir_sync("/");
    *last = '\0';
    return os_dir_sync(name);
}

int dir_create_all(const char* path, bool durable) {
    if (path == nullptr || path[0] == '\0') return 0;
    size_t len = strlen(path);
    char prefix[PREFIX_MAX + 1];
    // Starting at 1 skips a leading slash: /d/e/f creates /d, then /d/e, then the whole path. In
    // a//b the prefix a/ is trimmed to a and checked twice.
    for (size_t i = 1; i < len; i++) {
        if (path[i] != '/') continue;
        if (i > PREFIX_MAX) return 0;
        memcpy(prefix, path, i);
        prefix[i] = '\0';
        size_t pl = i;
        if (pl > 1 && prefix[pl - 1] == '/') prefix[--pl] = '\0';
        if (!os_path_is_dir(prefix) && !dir_create_one(prefix, durable)) return 0;
    }
    return dir_create_one(path, durable);
}

}  // namespace

int os_dir_create_all(const char* path) { return dir_create_all(path, false); }

int os_dir_create_all_durable(const char* path) { return dir_create_all(path, true); }

os_find_t os_file_find_first(const char* folder, const char* extension, char* name_out) {
    // The extension must start with a dot and, with its terminator, fit find_state_t's 64 bytes;
    // an empty folder means the current one.
    if (extension == nullptr || extension[0] != '.' || folder == nullptr || name_out == nullptr) return OS_FIND_NONE;
    if (strlen(extension) >= sizeof(find_state_t::extension)) return OS_FIND_NONE;
    DIR* d = opendir(folder[0] != '\0' ? folder : ".");
    if (d == nullptr) return OS_FIND_NONE;
    find_state_t st;
    st.dir = d;
    memcpy(st.extension, extension, strlen(extension) + 1);
    name_out[0] = '\0';
    // A handle is returned even when nothing matched; name_out is then empty, so callers check it.
    find_advance(&st, name_out);
    std::lock_guard<std::mutex> g(g_find_lock);
    for (size_t i = 0; i < g_finds.size(); i++) {
        if (g_finds[i].dir == nullptr) {
            g_finds[i] = st;
            return static_cast<os_find_t>(i);
        }
    }
    g_finds.push_back(st);
    return static_cast<os_find_t>(g_finds.size() - 1);
}

int os_file_find_next(os_find_t search, const char* /*folder*/, const char* extension, char* name_out) {
    if (extension == nullptr || extension[0] != '.' || name_out == nullptr) return 0;
    std::lock_guard<std::mutex> g(g_find_lock);
    // The folder and extension given here are not used for the search; the ones stored by
    // os_file_find_first are.
    if (search >= g_finds.size() || g_finds[search].dir == nullptr) return 0;
    return find_advance(&g_finds[search], name_out);
}

void os_file_find_close(os_find_t search) {
    std::lock_guard<std::mutex> g(g_find_lock);
    // An unknown or already closed handle is ignored.
    if (search >= g_finds.size() || g_finds[search].dir == nullptr) return;
    closedir(g_finds[search].dir);
    g_finds[search].dir = nullptr;
}

int os_cwd_get_with_sep(char* buf, u32 capacity) {
    if (buf == nullptr || capacity == 0) return 0;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return 0;
    size_t n = strlen(cwd);
    bool need_sep = n == 0 || cwd[n - 1] != '/';
    // Needs room for the folder, a separator when it lacks one, and the terminator.
    if (n + (need_sep ? 1 : 0) + 1 > capacity) return 0;
    memcpy(buf, cwd, n);
    if (need_sep) buf[n++] = '/';
    buf[n] = '\0';
    return 1;
}

int util_path_get_dir(char* out, u32 capacity, const char* path) {
    if (out == nullptr || capacity == 0 || path == nullptr) return 0;
    const char* last = strrchr(path, '/');
    if (last == nullptr) return os_cwd_get_with_sep(out, capacity < 256 ? capacity : 256);
    // Keeps the trailing slash: a/b.dat gives a/ and /f gives /; a path with no slash gives the
    // current folder, capped at 256 bytes.
    size_t n = static_cast<size_t>(last - path) + 1;
    if (n + 1 > capacity) return 0;
    memcpy(out, path, n);
    out[n] = '\0';
    return 1;
}

int os_disk_space_below_mb(const char* path, u64 megabytes) {
    char dir[4096];
    if (!util_path_get_dir(dir, sizeof dir, path)) return 0;
    struct statvfs sv;
    if (statvfs(dir, &sv) != 0) {
        printf("code:%d\n", errno);
        return 0;
    }
    // Space available to unprivileged users; a statvfs failure returns 0, so it reads as not low.
    u64 avail = static_cast<u64>(sv.f_bavail) * static_cast<u64>(sv.f_frsize);
    return avail < megabytes * 1048576ull;
}

// Low means under 30 MiB free in the folder of path.
int os_disk_space_low(const char* path) { return os_disk_space_below_mb(path, 30); }
