#include "os/os_ioq.h"

#include "os/os_kaio.h"
#include "os/os_mem.h"
#include "os/os_sync.h"
#include "util/util_trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// The transfer of a slot done on the caller's thread, from byte `from` on.
int run_now(const os_ioq_slot_t* s, u32 from) {
    if (from >= s->n) return 1;
    return s->write ? os_file_write_at(s->file, s->offset + from, s->buf + from, s->n - from)
                    : os_file_read_at(s->file, s->offset + from, s->buf + from, s->n - from);
}

// A reported completion: a short transfer is finished on the caller's
// thread, as the file layer's loops would.
void complete(os_ioq_slot_t* s, long long res) {
    s->done = 1;
    s->ok = res >= 0 && (static_cast<u64>(res) == s->n || (res > 0 && run_now(s, static_cast<u32>(res))));
}

// Tries of a collection that fails, 5 ms apart.
constexpr u32 REAP_TRIES = 4;

long getevents(os_ioq_t* q, io_event* ev) {
    if (os_fault_seam_take(&os_fault_seam.getevents_failures)) {
        errno = EINVAL;
        return -1;
    }
    return os_kaio_getevents(q->ctx, 1, OS_IOQ_SLOTS_MAX, ev, nullptr);
}

// Collects at least one completion from the kernel. While a transfer is in
// flight the kernel may still fill or read its buffer, so a slot is never
// given back unreported: a queue that cannot report any more ends the
// process, as no caller could use its buffers safely again.
void reap(os_ioq_t* q) {
    io_event ev[OS_IOQ_SLOTS_MAX];
    long got = 0;
    int err = 0;
    for (u32 tries = 0; tries < REAP_TRIES; tries++) {
        do {
            got = getevents(q, ev);
        } while (got < 0 && errno == EINTR);
        if (got > 0) break;
        err = got < 0 ? errno : 0;
        os_thread_sleep(5);
    }
    if (got <= 0) {
        char message[128];
        snprintf(message, sizeof message, "os_ioq: the kernel's queue gives no completions (errno %d)\n", err);
        util_fatal_exit(message, -1);
    }
    for (long i = 0; i < got; i++) {
        u64 k = ev[i].data;
        if (k < q->slots) complete(&q->slot[k], ev[i].res);
    }
}

}  // namespace

int os_ioq_open(os_ioq_t* q, u32 slots) {
    if (q == nullptr || slots == 0 || slots > OS_IOQ_SLOTS_MAX) return 0;
    memset(q, 0, sizeof *q);
    q->slots = slots;
    aio_context_t ctx = 0;
    // No queue from the kernel (a limit reached, a kernel without it):
    // every transfer then runs at submission.
    if (os_kaio_setup(slots, &ctx) == 0) q->ctx = ctx;
    return 1;
}

void os_ioq_close(os_ioq_t* q) {
    if (q == nullptr) return;
    for (u32 i = 0; i < q->slots; i++) os_ioq_wait(q, i);
    if (q->ctx != 0) os_kaio_destroy(q->ctx);
    q->ctx = 0;
    q->slots = 0;
}

int os_ioq_submit(os_ioq_t* q, u32 slot, os_file_t file, int write, u64 offset, void* buf, u32 n) {
    if (q == nullptr || slot >= q->slots || q->slot[slot].busy) return 0;
    os_ioq_slot_t* s = &q->slot[slot];
    *s = {1, 0, 0, file, write, offset, static_cast<u8*>(buf), n};
    if (write) {
        int e = os_fault_seam_write_errno();
        if (e != 0) {
            s->done = 1;
            return 1;
        }
        if (os_fault_seam_write_lost()) {
            s->done = 1;
            s->ok = 1;
            return 1;
        }
    }
    if (q->ctx != 0 && file != OS_FILE_NONE && os_kaio_submit_one(q->ctx, file, write, offset, buf, n, slot)) return 1;
    s->done = 1;
    s->ok = run_now(s, 0);
    return 1;
}

int os_ioq_wait(os_ioq_t* q, u32 slot) {
    if (q == nullptr || slot >= q->slots || !q->slot[slot].busy) return 0;
    os_ioq_slot_t* s = &q->slot[slot];
    while (!s->done) reap(q);
    s->busy = 0;
    return s->ok;
}

int os_ioq_busy(const os_ioq_t* q, u32 slot) { return q != nullptr && slot < q->slots && q->slot[slot].busy; }

int os_ioq_wait_busy(os_ioq_t* q, u32 first, u32 n) {
    int ok = 1;
    for (u32 i = first; i < first + n; i++) {
        if (os_ioq_busy(q, i) && !os_ioq_wait(q, i)) ok = 0;
    }
    return ok;
}

namespace {

u32 reader_slot(const os_ioq_reader_t* r, u32 i) { return (r->head + i) % r->depth; }
u8* reader_buf(const os_ioq_reader_t* r, u32 s) { return r->bufs + static_cast<size_t>(s) * r->chunk; }

// Fills the window with reads up to its depth, none past the limit.
void reader_fill(os_ioq_reader_t* r) {
    while (r->count < r->depth && r->ahead < r->limit && !r->failed) {
        u32 s = reader_slot(r, r->count);
        u32 n = r->limit - r->ahead < r->chunk ? static_cast<u32>(r->limit - r->ahead) : r->chunk;
        r->ready[s] = 0;
        if (os_ioq_submit(r->q, r->first + s, r->file, 0, r->ahead, reader_buf(r, s), n) != 1) r->failed = 1;
        r->ahead += n;
        r->count++;
    }
}

// Unbuffered reads start on a multiple of this.
constexpr u64 READ_UNIT = 512;

void reader_start(os_ioq_reader_t* r, os_file_t f, u64 offset, u64 limit) {
    os_ioq_reader_stop(r);
    r->file = f;
    r->limit = limit;
    r->head = 0;
    r->win = offset / READ_UNIT * READ_UNIT;
    r->ahead = r->win;
    r->failed = 0;
    reader_fill(r);
}

// The head slot, read: its bytes start at r->win. Null when it failed.
const u8* reader_head(os_ioq_reader_t* r) {
    u32 s = r->head;
    if (!r->ready[s]) {
        if (os_ioq_wait(r->q, r->first + s) != 1) r->failed = 1;
        r->ready[s] = 1;
    }
    return r->failed ? nullptr : reader_buf(r, s);
}

u64 reader_head_end(const os_ioq_reader_t* r) {
    u64 end = r->win + r->chunk;
    return end < r->limit ? end : r->limit;
}

// The head slot's bytes are used up, or skipped: it reads on ahead. A
// failed read of bytes nobody asked for is no failure.
void reader_pop(os_ioq_reader_t* r) {
    u32 s = r->head;
    if (!r->ready[s]) os_ioq_wait(r->q, r->first + s);
    r->ready[s] = 0;
    r->win = reader_head_end(r);
    r->head = (r->head + 1) % r->depth;
    r->count--;
    reader_fill(r);
}

// Brings the window to offset on file f: 1 when the head slot then holds it.
int reader_seek(os_ioq_reader_t* r, os_file_t f, u64 offset, u64 limit) {
    if (offset >= limit) return 0;
    if (r->file != f || r->limit != limit || offset < r->win || offset >= r->ahead || r->failed)
        reader_start(r, f, offset, limit);
    while (r->count > 0 && offset >= reader_head_end(r)) reader_pop(r);
    return r->count > 0 && !r->failed;
}

}  // namespace

int os_ioq_reader_init(os_ioq_reader_t* r, os_ioq_t* q, u32 first, u32 depth, u32 chunk, u8* bufs) {
    if (r == nullptr) return 0;
    memset(r, 0, sizeof *r);
    r->file = OS_FILE_NONE;
    if (q == nullptr || bufs == nullptr || depth == 0 || depth > OS_IOQ_SLOTS_MAX || first + depth > q->slots ||
        chunk == 0 || chunk % OS_IO_ALIGN != 0)
        return 0;
    r->q = q;
    r->first = first;
    r->depth = depth;
    r->chunk = chunk;
    r->bufs = bufs;
    return 1;
}

const u8* os_ioq_reader_view(os_ioq_reader_t* r, os_file_t f, u64 offset, u32 n, u64 limit) {
    if (r == nullptr || r->q == nullptr || n == 0 || n > limit || offset > limit - n) return nullptr;
    if (!reader_seek(r, f, offset, limit)) return nullptr;
    // The bytes must lie inside one chunk of the window.
    if (offset + n > reader_head_end(r)) return nullptr;
    const u8* p = reader_head(r);
    return p == nullptr ? nullptr : p + (offset - r->win);
}

int os_ioq_reader_read(os_ioq_reader_t* r, os_file_t f, u64 offset, u8* buf, u32 n, u64 limit) {
    if (r == nullptr || r->q == nullptr || buf == nullptr || n > limit || offset > limit - n) return 0;
    while (n > 0) {
        if (!reader_seek(r, f, offset, limit)) return 0;
        const u8* p = reader_head(r);
        if (p == nullptr) return 0;
        u64 end = reader_head_end(r);
        u32 take = end - offset < n ? static_cast<u32>(end - offset) : n;
        memcpy(buf, p + (offset - r->win), take);
        buf += take;
        offset += take;
        n -= take;
    }
    return 1;
}

void os_ioq_reader_stop(os_ioq_reader_t* r) {
    if (r == nullptr || r->q == nullptr) return;
    for (u32 i = 0; i < r->count; i++) {
        u32 s = reader_slot(r, i);
        if (!r->ready[s]) os_ioq_wait(r->q, r->first + s);
        r->ready[s] = 0;
    }
    r->count = 0;
    r->file = OS_FILE_NONE;
}
