// Log buffers: runs of log pages that the append fills and hands to the
// log's writer when full or when a flush asks for them, and the process-wide
// pool they come from.
//
// A buffer is free (on the pool's free list), current (filled by one log
// under its critical section), pending (handed to that log's writer) or,
// once written, free again. The pool is made once by rlog3_sys_init: B
// buffers of S log pages, each aligned to the larger of its own size and
// the I/O alignment, in one allocation.
#pragma once

#include <pthread.h>

#include "os/os_sync.h"
#include "os/os_types.h"
#include "util/util_list.h"

struct rlog3_buf_t {
    // End of the buffer's data once handed over; the null address while filling.
    lsn_t end_lsn;
    u32 pages_used;
    // Log page 0 of the buffer; page i follows at i x the log page size.
    u8* data;
    rlog3_buf_t* prev;
    rlog3_buf_t* next;
};

// Four extra buffers that rlog3_bufs_grow adds (nothing grows the pool in
// this system).
struct rlog3_buf_group_t {
    u8* raw;
    u64 raw_size;
    rlog3_buf_t bufs[4];
    rlog3_buf_group_t* prev;
    rlog3_buf_group_t* next;
};

struct rlog3_buf_pool_t {
    u8* raw;  // the one allocation, unaligned start
    u64 raw_size;
    u32 total;      // buffers in the pool, the growth groups' included
    u32 buf_pages;  // S
    rlog3_buf_t* descs;
    // Guarded by free_cs; free_cond wakes appends waiting for a buffer.
    util_list_t<rlog3_buf_t> free;
    os_mutex_t free_cs;
    pthread_cond_t free_cond;
    u64 pushes;  // buffers given back so far
    util_list_t<rlog3_buf_group_t> groups;
    os_mutex_t grow_cs;
};

// The pool; `total` is 0 while none exists.
extern rlog3_buf_pool_t rlog3_buf_pool;

// Makes the pool of n buffers of `pages` log pages: 1, or 0 when the memory
// cannot be had (nothing is left made).
int rlog3_bufs_create(u32 n, u32 pages);
void rlog3_bufs_destroy();

// Moves n free buffers to the end of l, each emptied: 1, or 0 when fewer are
// free. A count above the pool's whole size can never be met: the process
// ends through the fatal halt.
int rlog3_bufs_take(util_list_t<rlog3_buf_t>* l, u32 n);
// Gives a buffer back to the free list and wakes a waiting append.
void rlog3_buf_free_push(rlog3_buf_t* buf);
// Buffers given back so far; a waiter reads it before it tries to take.
u64 rlog3_bufs_pushes();
// Waits at most ms milliseconds for a buffer to be given back after `seen`.
void rlog3_bufs_wait(u64 seen, u32 ms);
u32 rlog3_bufs_free_count();
// Adds a group of 4 buffers to the pool: 0.
int rlog3_bufs_grow();
// Frees the growth groups; 4 x their number.
u32 rlog3_bufs_free_groups();
