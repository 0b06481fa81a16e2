// Page I/O of the server engine: synchronous requests, done on the caller's
// thread, and asynchronous ones, served by a fixed table of request slots
// and a small group of I/O threads. Every request that completes ends in the
// completion hook the buffer pool registers, which marks its frame as read
// or written.
//
// Asynchronous requests go through the kernel's I/O queue: each I/O thread
// has a queue of its own for the 64 slots of its group; a request is
// submitted on the requester's thread, and the slot's thread finishes it,
// calls the hook and gives the slot back. Where the kernel gives no queue, an
// asynchronous request is done at once on the requester's thread, its hook
// called there. An asynchronous transfer that cannot be done ends the
// process: its caller hears no result, and its frame would stay in I/O.
//
// Lock order: the layer's mutex, then the slot pool's mutex.
#pragma once

#include "os/os_file.h"
#include "os/os_sync.h"
#include "util/util_list.h"

inline constexpr u32 OS_AIO_READ = 1;
inline constexpr u32 OS_AIO_WRITE = 2;
// Marks a scatter/gather request, which this layer does not serve.
inline constexpr u32 OS_AIO_SCATTER = 0x100;
inline constexpr u32 OS_AIO_GROUP_SLOTS = 64;
inline constexpr u32 OS_AIO_GROUPS_MAX = 100;
inline constexpr i32 OS_AIO_MUTEX_LEVEL = -9;
inline constexpr i32 OS_AIO_POOL_MUTEX_LEVEL = -31;
// A synchronous request is tried this many more times, this far apart.
inline constexpr u32 OS_AIO_RETRIES = 3;
inline constexpr u32 OS_AIO_RETRY_MS = 5;

// Slot states; the requester hands a slot to its I/O thread by a release
// store of OS_AIO_SLOT_IN_FLIGHT, which the thread loads with acquire.
inline constexpr u32 OS_AIO_SLOT_FREE = 0;
inline constexpr u32 OS_AIO_SLOT_IN_FLIGHT = 1;

struct os_aio_slot_t {
    u32 mode;        // OS_FILE_AIO for every pool slot
    u32 type;        // OS_AIO_READ, or a write
    u32 scatter;     // 1 for a scatter/gather request
    os_file_t file;
    void* buffer;
    u64 offset;
    u32 length;
    u32 bytes_done;  // filled in by the completion
    u32 index;       // in the slot table
    u32 state;       // OS_AIO_SLOT_*, through atomic access
    os_aio_slot_t* prev;
    os_aio_slot_t* next;
};

// The free slots, first in, first out; the semaphore counts them.
struct os_aio_pool_t {
    os_mutex_t mutex;  // guards the list and its count
    os_sem_t free_slots;
    util_list_t<os_aio_slot_t> list;
};

// The layer while it is on. Slot i belongs to thread k = i mod groups, at
// position j = i div groups of that thread's 64: index_table[k x 64 + j] = i.
struct os_aio_sys_t {
    u32 groups;
    os_aio_slot_t* slots;   // groups x 64
    os_aio_pool_t pool;
    u32* index_table;       // groups x 64
    unsigned long* queues;  // the kernel queue of each thread, 0 for none
    u32 threads;            // I/O threads started
    u32 stop;               // set to make the threads leave, through atomic access
    u32 exited;             // threads that left, under `mutex`
    os_mutex_t mutex;
};

// Completion hooks: the buffer of a finished request, and the segment array
// and length of a finished scatter/gather request. Called on whatever thread
// finishes the request, with no lock of this layer held.
typedef void (*os_aio_complete_hook_t)(void* buffer);
typedef void (*os_aio_complete_gather_hook_t)(void* segments, u32 length);
// Registers the hooks (null: the default, which does nothing). May be
// called at any time; a request in flight calls the hook set when it ends.
void os_aio_hooks_set(os_aio_complete_hook_t complete, os_aio_complete_gather_hook_t gather);

// Starts the layer with `groups` I/O threads (1..100): 1, or 0 when it is
// on already or the count is out of range.
int os_aio_init(u32 groups);
// Waits until every slot is back (every hook has run), then stops the
// threads and frees the tables: 1, or 0 when the layer was not on.
int os_aio_shutdown();
// 1 while the layer is on.
int os_aio_is_on();
// Waits until every slot of the pool is free: 1, or 0 when the layer is off.
int os_aio_wait_idle();
// Free slots in the pool (0 when the layer is off).
u32 os_aio_pool_count();
// The layer's state while it is on, else null; for its tests.
const os_aio_sys_t* os_aio_sys();

// n bytes at offset. Mode 4 (OS_FILE_SYNC): done before the call returns,
// on any layer state: 1 when done, 0 when it failed OS_AIO_RETRIES + 1
// times. Mode 8 (OS_FILE_AIO): 1 when issued; 0 while the layer is off.
// Any other mode, and a scatter/gather request, give 0.
int os_aio_read(os_file_t file, u64 offset, void* buf, u32 n, u32 mode);
int os_aio_write(os_file_t file, u64 offset, const void* buf, u32 n, u32 mode);
int os_aio_request(os_file_t file, u64 offset, void* buf, u32 n, u32 type, u32 mode);

// The layer's steps, for itself and its tests.
// Starts one pool slot's transfer: 1 (a transfer that cannot start ends
// the process).
int os_aio_issue(os_aio_slot_t* slot);
// Finishes a slot whose transfer the kernel reported with result `res`
// (bytes moved, or a negated errno), then calls the completion hook.
void os_aio_complete(os_aio_slot_t* slot, i64 res);
// The loop of I/O thread k.
u32 os_aio_thread(u32 k);
void os_aio_slot_init(os_aio_slot_t* slot, u32 index);
void os_aio_slot_reset(os_aio_slot_t* slot);
void os_aio_slot_close(os_aio_slot_t* slot);
void os_aio_pool_init(os_aio_pool_t* pool);
// Takes the first free slot, waiting while none is free.
os_aio_slot_t* os_aio_slot_take(os_aio_pool_t* pool);
void os_aio_slot_give(os_aio_pool_t* pool, os_aio_slot_t* slot);
