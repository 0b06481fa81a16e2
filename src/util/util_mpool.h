// The server engine's common memory pool: one arena carved into power-of-two
// blocks kept on 64 free lists (a binary buddy system). Hash tables, memory
// heaps, the I/O tables, buffer-pool control blocks and redo log buffers take
// their memory here. What the arena cannot give comes from the C heap, and a
// free tells the two apart by address, so callers never need to know which
// one served them.
//
// One pool per process, made by the server's start-up. Before it is made and
// after it is destroyed every allocation goes to the C heap.
#pragma once

#include "os/os_sync.h"
#include "os/os_types.h"
#include "util/util_list.h"

// The header in front of every block of the arena.
struct mpool_blk_t {
    u64 size;  // the whole block, header included: a power of two
    u32 free;  // 1 while on a free list
    mpool_blk_t* prev;
    mpool_blk_t* next;
};

inline constexpr u64 MPOOL_HDR_SIZE = sizeof(mpool_blk_t);
// No block is smaller, so a block always holds its header.
inline constexpr u64 MPOOL_MIN_BLOCK = 32;
inline constexpr u32 MPOOL_N_LISTS = 64;
inline constexpr i32 MPOOL_MUTEX_LEVEL = -12;

struct mpool_t {
    u8* arena;
    u64 arena_size;
    u64 carved_end;  // the arena's blocks end here; the few bytes after are never handed out
    u64 off_lists;   // bytes not on a free list: blocks handed out and the uncarved tail
    os_mutex_t lock;  // guards the lists, every header on them, and off_lists
    util_list_t<mpool_blk_t> lists[MPOOL_N_LISTS];  // list k: free blocks of 2^k bytes
};

// Makes the process's pool of megabytes x 1 MiB: 1, or 0 when a pool exists,
// the size is 0, or the memory cannot be had (with a message on standard
// error for the arena).
int mpool_create(u64 megabytes);
// Frees the pool: 1, or 0 when there is none or blocks are still handed out
// (the pool is then kept).
int mpool_destroy();
// The process's pool, or null.
mpool_t* mpool_sys();

// n usable bytes, 16-aligned: from the arena when it has a block, else from
// the C heap. Null for n = 0, for an n whose block size would wrap, or when
// neither has memory ("out of memory, fail to allocate memory from OS" on
// standard error).
void* mpool_alloc(u64 n);
// The same, for the buffer pool's expansion.
void* mpool_alloc2(u64 n);
// Gives back memory from mpool_alloc, wherever it came from; null is ignored.
void mpool_free(void* p);
// Null p: mpool_alloc (n). Otherwise new memory of n bytes holding the old
// bytes that fit; null (the old memory kept) when none can be had or n is 0.
void* mpool_realloc(void* p, u64 n);
char* mpool_strdup(const char* text);
// The arena's size and the bytes not on a free list (both 0 without a pool).
void mpool_get_usage(u64* arena_size, u64* off_lists);

// Helpers of the buddy system, for the pool itself and its tests.
int mpool_split(mpool_t* pool, u32 k);
void mpool_free_block(mpool_t* pool, void* p);
// The buddy of a block of `size` bytes, or null when the arena has none.
mpool_blk_t* mpool_buddy_of(const mpool_t* pool, const mpool_blk_t* block, u64 size);
// The header of the memory at p (which must come from the arena).
inline mpool_blk_t* mpool_blk_of(void* p) { return reinterpret_cast<mpool_blk_t*>(static_cast<u8*>(p) - MPOOL_HDR_SIZE); }
inline u64 mpool_blk_size(const mpool_blk_t* b) { return b->size; }
inline int mpool_blk_is_free(const mpool_blk_t* b) { return b->free == 1; }
inline void mpool_blk_set(mpool_blk_t* b, u64 size, u32 free) {
    b->size = size;
    b->free = free;
}
// 1 when p lies inside the arena of the process's pool.
int mpool_owns(const void* p);
// The smallest k with 2^k >= v, for v >= 2.
inline u32 mpool_ceil_log2(u64 v) { return 64 - static_cast<u32>(__builtin_clzll(v - 1)); }
inline u64 mpool_pow2(u32 k) { return u64{1} << k; }
inline u64 mpool_umax(u64 a, u64 b) { return a > b ? a : b; }
inline u64 mpool_umin(u64 a, u64 b) { return a < b ? a : b; }

// Test seam. With fail set, mpool_alloc and mpool_alloc2 give `grant` more
// blocks and then null, as a process that has no memory left would (the
// pool's lists and the C heap alike). Nothing in the library sets it.
struct mpool_seam_t {
    int fail;
    int grant;
};
extern mpool_seam_t mpool_seam;
