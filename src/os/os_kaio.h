// The kernel's asynchronous I/O queue, the one set of wrappers that both the
// transfer queue of the backup and restore (os_ioq) and the engine's I/O
// threads (os_aio) drive.
#pragma once

#include <linux/aio_abi.h>

#include <ctime>

#include "os/os_file.h"

// Makes a queue of `entries` transfers: 0, or -1 with errno when the kernel
// gives none (a limit reached, a kernel without it, or the fault seam).
long os_kaio_setup(unsigned entries, aio_context_t* ctx);
long os_kaio_destroy(aio_context_t ctx);
long os_kaio_submit(aio_context_t ctx, long n, iocb** cbs);
// At least `min` and at most `max` completions, waiting at most `timeout`
// (null: no limit): their count, or -1 with errno.
long os_kaio_getevents(aio_context_t ctx, long min, long max, io_event* events, timespec* timeout);
// Submits one read or write of n bytes at offset, tagged with `data`,
// trying again when a signal interrupts: 1, or 0 with errno.
int os_kaio_submit_one(aio_context_t ctx, os_file_t file, int write, u64 offset, void* buf, u32 n, u64 data);
