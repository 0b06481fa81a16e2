// The read/write latch of buffer blocks and file-system records, and the
// wait array its waiters sleep in.
//
// A latch admits many shared holders or one exclusive holder, who may take
// it again (recursion). A waiting exclusive request holds back new shared
// ones. Any thread may release a latch: a page written by an I/O thread is
// released there. A request that cannot be granted does not spin: it takes a
// cell of the process's wait array, sleeps on the cell's event, and tries
// again when a releaser wakes the cells of that latch. Threads also wait
// there for a buffer block's I/O to finish.
//
// Lock order: a latch's own lock, then the wait array's lock. Events are
// signalled after both are released.
#pragma once

#include <cstdio>

#include "os/os_sync.h"
#include "os/os_types.h"

inline constexpr u8 LATCH_FREE = 0;
inline constexpr u8 LATCH_EX = 1;
inline constexpr u8 LATCH_SHARED = 2;
inline constexpr i32 LATCH_MUTEX_LEVEL = -4;

// The I/O state of a block whose I/O has finished.
inline constexpr u32 LATCH_BLOCK_IO_READY = 2;

struct latch_t {
    os_mutex_t lock;    // guards every other field; the latch's first field
    u32 s_count;        // shared holds
    u32 x_recursion;    // holds of the exclusive owner
    u32 x_owner;        // the exclusive owner's id
    u32 s_waiters;      // shared requests waiting
    u32 x_waiters;      // exclusive requests waiting
    u32 io_waiters;     // threads waiting for the owning block's I/O
    u8 x_waiter_flag;   // 1 while an exclusive request waits
    u8 state;           // LATCH_FREE, LATCH_EX or LATCH_SHARED
    void* block;        // the buffer block that embeds the latch, or null
    u32* io_state;      // that block's I/O state word (LATCH_BLOCK_IO_READY when done)
};

// Makes a free latch with no owning block; the source place is not kept.
int latch_create(latch_t* latch, const char* file, u32 line);
void latch_free(latch_t* latch);
// Ties the latch to the block that embeds it and to the block's I/O state
// word, which the block's owner writes with atomic stores (or under the
// latch's lock, through latch_block_io_done).
void latch_block_set(latch_t* latch, void* block, u32* io_state);

void latch_s_lock(latch_t* latch);
// 1 when granted at once, else 0.
int latch_s_lock_nowait(latch_t* latch);
// Ends the process when the latch has no shared holder.
void latch_s_unlock(latch_t* latch);
void latch_x_lock_for(latch_t* latch, u32 owner);
void latch_x_lock(latch_t* latch);
int latch_x_lock_nowait(latch_t* latch);
// Ends the process when the latch is not held exclusively.
void latch_x_unlock(latch_t* latch);
// Returns once the owning block's I/O state is ready.
void latch_block_io_wait(latch_t* latch);
// Sets the owning block's I/O state to ready and wakes its waiters.
void latch_block_io_done(latch_t* latch);

int latch_sys_init();

// Request types of a wait cell.
inline constexpr i32 WARR_FREE = -1;
inline constexpr i32 WARR_N_LATCH = 0;
inline constexpr i32 WARR_X_LATCH = 1;
inline constexpr i32 WARR_S_LATCH = 2;
inline constexpr i32 WARR_MUTEX_LEVEL = -5;
// A wake collects at most this many cells and signals the rest at once.
inline constexpr u32 WARR_WAKE_BATCH = 1000;

struct warr_cell_t {
    void* object;      // what the cell waits for; null while free
    i32 request_type;  // WARR_*_LATCH, WARR_FREE while free
    os_event_t event;  // reset when the cell is reserved
    u32 thread;        // the waiting thread's id
    u32 sequence;      // the order in which cells were reserved
};

struct warr_t {
    os_mutex_t lock;  // guards the cells and n_used
    u32 n_cells;
    u32 n_used;
    warr_cell_t* cells;
};

// An array of n free cells; the first one made while none exists becomes
// the process's array, which the latches wait in. Null for n = 0.
warr_t* warr_create(u32 n);
void warr_free(warr_t* array);
// The process's array, or null: latches then retry after a yield.
warr_t* warr_sys();
// Reserves the first free cell for the object: its index, or -1 when every
// cell is used.
i32 warr_cell_reserve(warr_t* array, void* object, i32 request_type);
// Waits for the cell's event without a time limit, then frees the cell.
void warr_cell_wait(warr_t* array, i32 index);
void warr_cell_free(warr_t* array, i32 index);
// Signals the cells waiting for the object: 1 when it woke the one oldest
// waiter (an N_LATCH request was found), else 0.
int warr_wake(warr_t* array, const void* object);
void warr_print(FILE* out);
void warr_lock();
void warr_unlock();
inline warr_cell_t* warr_cell_get(warr_t* array, u32 i) { return array->cells + i; }
