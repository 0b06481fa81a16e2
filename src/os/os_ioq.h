// A queue of transfers in flight on files opened for unbuffered I/O, served
// by the kernel's asynchronous I/O, so that a caller computes on one buffer
// while the device fills or drains others. Each transfer owns a slot of the
// queue from its submission until it is waited for; its buffer must stay
// untouched for that time. Where the kernel gives no queue, or refuses a
// submission, the transfer is done at once on the caller's thread: callers
// see the same results either way, only later.
#pragma once

#include "os/os_file.h"

inline constexpr u32 OS_IOQ_SLOTS_MAX = 16;

struct os_ioq_slot_t {
    int busy;     // submitted and not yet waited for
    int done;     // the kernel reported it, or it ran at submission
    int ok;       // every byte moved
    os_file_t file;
    int write;
    u64 offset;
    u8* buf;
    u32 n;
};

struct os_ioq_t {
    unsigned long ctx;  // the kernel's context; 0 when transfers run at submission
    u32 slots;
    os_ioq_slot_t slot[OS_IOQ_SLOTS_MAX];
};

// Makes a queue of 1 to OS_IOQ_SLOTS_MAX slots: 1, or 0 for a bad count.
int os_ioq_open(os_ioq_t* q, u32 slots);
// Waits for every transfer still in flight, then frees the queue.
void os_ioq_close(os_ioq_t* q);
// Starts a read or write of n bytes at offset through a free slot: 1, or 0
// when the slot is busy (nothing is started). Writes meet the file layer's
// fault seam as every write does.
int os_ioq_submit(os_ioq_t* q, u32 slot, os_file_t file, int write, u64 offset, void* buf, u32 n);
// Waits for the slot's transfer and frees the slot: 1 when all its bytes
// moved; 0 when it failed, or the slot held none.
int os_ioq_wait(os_ioq_t* q, u32 slot);
// 1 while the slot holds a transfer not yet waited for.
int os_ioq_busy(const os_ioq_t* q, u32 slot);
// Waits for the transfers of slots [first, first + n) that hold one: 1 when
// each of them moved all its bytes (or none held any), else 0.
int os_ioq_wait_busy(os_ioq_t* q, u32 first, u32 n);

// A file read front to back, up to `depth` chunks ahead of its caller,
// through slots [first, first + depth) of a queue. The caller asks for
// bytes in rising order; bytes ahead of the window it skips, a request
// behind the window or on another file starts the reads again from there.
// Nothing at or past `limit` is read: the reads stay inside the file.
// The chunk and the limit are multiples of the unbuffered I/O unit.
struct os_ioq_reader_t {
    os_ioq_t* q;
    u32 first;
    u32 depth;
    u32 chunk;
    u8* bufs;          // depth chunks, chunk bytes apart
    os_file_t file;    // OS_FILE_NONE while nothing is in flight
    u64 limit;
    u32 head;          // the slot holding the window's first bytes
    u32 count;         // slots of the window, from head on
    u64 win;           // file offset of the head slot's first byte
    u64 ahead;         // file offset of the next read to start
    int ready[OS_IOQ_SLOTS_MAX];  // read and waited for
    int failed;        // a read of the window failed
};

// Ties the reader to a queue and to `depth` chunk buffers of its caller
// (aligned, depth * chunk bytes): 1, or 0 for a bad shape.
int os_ioq_reader_init(os_ioq_reader_t* r, os_ioq_t* q, u32 first, u32 depth, u32 chunk, u8* bufs);
// The n bytes at offset of file f (n at most one chunk, offset a multiple
// of the chunk from where the reads started), read in place: null when a
// read failed or the bytes lie past limit. Valid until the next call.
const u8* os_ioq_reader_view(os_ioq_reader_t* r, os_file_t f, u64 offset, u32 n, u64 limit);
// The n bytes at offset of file f copied into buf (any length, any
// buffer): 1, or 0 when a read failed or the bytes lie past limit.
int os_ioq_reader_read(os_ioq_reader_t* r, os_file_t f, u64 offset, u8* buf, u32 n, u64 limit);
// Waits for every read in flight; the reader starts afresh at its next use.
void os_ioq_reader_stop(os_ioq_reader_t* r);
