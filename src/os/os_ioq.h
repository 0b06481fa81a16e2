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
