#include "os/os_ioq.h"

#include <linux/aio_abi.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

long sys_io_setup(unsigned n, aio_context_t* ctx) { return syscall(SYS_io_setup, n, ctx); }
long sys_io_destroy(aio_context_t ctx) { return syscall(SYS_io_destroy, ctx); }
long sys_io_submit(aio_context_t ctx, long n, iocb** cbs) { return syscall(SYS_io_submit, ctx, n, cbs); }
long sys_io_getevents(aio_context_t ctx, long min, long max, io_event* ev, timespec* t) {
    return syscall(SYS_io_getevents, ctx, min, max, ev, t);
}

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

// Collects at least one completion from the kernel.
bool reap(os_ioq_t* q) {
    io_event ev[OS_IOQ_SLOTS_MAX];
    long got;
    do {
        got = sys_io_getevents(q->ctx, 1, OS_IOQ_SLOTS_MAX, ev, nullptr);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    for (long i = 0; i < got; i++) {
        u64 k = ev[i].data;
        if (k < q->slots) complete(&q->slot[k], ev[i].res);
    }
    return true;
}

}  // namespace

int os_ioq_open(os_ioq_t* q, u32 slots) {
    if (q == nullptr || slots == 0 || slots > OS_IOQ_SLOTS_MAX) return 0;
    memset(q, 0, sizeof *q);
    q->slots = slots;
    aio_context_t ctx = 0;
    // No queue from the kernel (a limit reached, a kernel without it):
    // every transfer then runs at submission.
    if (sys_io_setup(slots, &ctx) == 0) q->ctx = ctx;
    return 1;
}

void os_ioq_close(os_ioq_t* q) {
    if (q == nullptr) return;
    for (u32 i = 0; i < q->slots; i++) os_ioq_wait(q, i);
    if (q->ctx != 0) sys_io_destroy(q->ctx);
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
    }
    if (q->ctx != 0 && file != OS_FILE_NONE) {
        iocb cb;
        memset(&cb, 0, sizeof cb);
        cb.aio_data = slot;
        cb.aio_lio_opcode = write ? IOCB_CMD_PWRITE : IOCB_CMD_PREAD;
        cb.aio_fildes = static_cast<u32>(static_cast<int>(file));
        cb.aio_buf = reinterpret_cast<uintptr_t>(buf);
        cb.aio_nbytes = n;
        cb.aio_offset = static_cast<i64>(offset);
        iocb* list[1] = {&cb};
        long r;
        do {
            r = sys_io_submit(q->ctx, 1, list);
        } while (r < 0 && errno == EINTR);
        if (r == 1) return 1;
    }
    s->done = 1;
    s->ok = run_now(s, 0);
    return 1;
}

int os_ioq_wait(os_ioq_t* q, u32 slot) {
    if (q == nullptr || slot >= q->slots || !q->slot[slot].busy) return 0;
    os_ioq_slot_t* s = &q->slot[slot];
    while (!s->done) {
        if (!reap(q)) {
            // The kernel lost track of it: nothing more will come.
            s->done = 1;
            s->ok = 0;
        }
    }
    s->busy = 0;
    return s->ok;
}

int os_ioq_busy(const os_ioq_t* q, u32 slot) { return q != nullptr && slot < q->slots && q->slot[slot].busy; }
