/*
 * Wraps the kernel's native asynchronous I/O calls through syscall: the queue made by
 * os_kaio_setup is what the submit, wait and destroy calls take, and os_kaio_submit_one builds and
 * submits one read or write.
 */
#include "os/os_kaio.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

long os_kaio_setup(unsigned entries, aio_context_t* ctx) {
    // With the seam set, setup fails with ENOSYS without asking the kernel.
    if (os_fault_seam.no_kernel_queue) {
        errno = ENOSYS;
        return -1;
    }
    return syscall(SYS_io_setup, entries, ctx);
}

long os_kaio_destroy(aio_context_t ctx) { return syscall(SYS_io_destroy, ctx); }

long os_kaio_submit(aio_context_t ctx, long n, iocb** cbs) { return syscall(SYS_io_submit, ctx, n, cbs); }

long os_kaio_getevents(aio_context_t ctx, long min, long max, io_event* events, timespec* timeout) {
    return syscall(SYS_io_getevents, ctx, min, max, events, timeout);
}

int os_kaio_submit_one(aio_context_t ctx, os_file_t file, int write, u64 offset, void* buf, u32 n, u64 data) {
    iocb cb;
    // Fields not set below, such as the flags and reserved words, stay zero.
    memset(&cb, 0, sizeof cb);
    cb.aio_data = data;
    cb.aio_lio_opcode = write ? IOCB_CMD_PWRITE : IOCB_CMD_PREAD;
    cb.aio_fildes = static_cast<u32>(static_cast<int>(file));
    cb.aio_buf = reinterpret_cast<uintptr_t>(buf);
    cb.aio_nbytes = n;
    cb.aio_offset = static_cast<i64>(offset);
    iocb* list[1] = {&cb};
    long r;
    do {
        r = os_kaio_submit(ctx, 1, list);
    } while (r < 0 && errno == EINTR);
    // Only a result of exactly one submitted block counts as success.
    return r == 1;
}
