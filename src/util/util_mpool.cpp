#include "util/util_mpool.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

mpool_seam_t mpool_seam;

namespace {

// Published once the pool is whole, so that a thread that sees the pointer
// sees the arena and the lists too.
std::atomic<mpool_t*> g_pool{nullptr};

constexpr u8 ARENA_FILL = 0xFD;

const char MSG_ARENA[] = "ZT Database ERROR: too large of common memory pool configured!\n";
const char MSG_NO_MEMORY[] = "out of memory, fail to allocate memory from OS\n";

u32 log2_exact(u64 size) { return static_cast<u32>(__builtin_ctzll(size)); }

bool in_arena(const mpool_t* pool, const void* p) {
    const u8* b = static_cast<const u8*>(p);
    return pool != nullptr && b >= pool->arena && b < pool->arena + pool->arena_size;
}

void* heap_alloc(u64 n) {
    void* p = n <= SIZE_MAX ? malloc(static_cast<size_t>(n)) : nullptr;
    if (p == nullptr) fputs(MSG_NO_MEMORY, stderr);
    return p;
}

// Covers the arena from its start with blocks of falling size, each the
// largest power of two below what is left, so that every block is aligned to
// its own size and merges only with blocks of its own carving.
void carve(mpool_t* pool) {
    u64 pos = 0;
    while (pool->arena_size - pos > MPOOL_MIN_BLOCK) {
        u64 rest = pool->arena_size - pos;
        u32 k = 63 - static_cast<u32>(__builtin_clzll(rest - 1));
        mpool_blk_t* b = reinterpret_cast<mpool_blk_t*>(pool->arena + pos);
        mpool_blk_set(b, mpool_pow2(k), 1);
        util_list_add_first(&pool->lists[k], b);
        pos += mpool_pow2(k);
    }
    pool->carved_end = pos;
    pool->off_lists = pool->arena_size - pos;
}

}  // namespace

mpool_t* mpool_sys() { return g_pool.load(std::memory_order_acquire); }

int mpool_create(u64 megabytes) {
    if (mpool_sys() != nullptr || megabytes == 0 || megabytes > (UINT64_MAX >> 20)) return 0;
    mpool_t* pool = static_cast<mpool_t*>(calloc(1, sizeof(mpool_t)));
    if (pool == nullptr) return 0;
    pool->arena_size = megabytes << 20;
    // The arena's start is a multiple of 16, so every block's memory is too.
    pool->arena = pool->arena_size <= SIZE_MAX ? static_cast<u8*>(aligned_alloc(4096, pool->arena_size)) : nullptr;
    if (pool->arena == nullptr) {
        fputs(MSG_ARENA, stderr);
        free(pool);
        return 0;
    }
    memset(pool->arena, ARENA_FILL, pool->arena_size);
    os_mutex_create(&pool->lock);
    os_mutex_set_level(&pool->lock, MPOOL_MUTEX_LEVEL);
    for (auto& l : pool->lists) util_list_init(&l);
    carve(pool);
    mpool_t* none = nullptr;
    if (!g_pool.compare_exchange_strong(none, pool, std::memory_order_acq_rel)) {
        os_mutex_free(&pool->lock);
        free(pool->arena);
        free(pool);
        return 0;
    }
    return 1;
}

int mpool_destroy() {
    mpool_t* pool = mpool_sys();
    if (pool == nullptr) return 0;
    {
        os_mutex_guard g(&pool->lock);
        if (pool->off_lists != pool->arena_size - pool->carved_end) return 0;
    }
    g_pool.store(nullptr, std::memory_order_release);
    os_mutex_free(&pool->lock);
    free(pool->arena);
    free(pool);
    return 1;
}

int mpool_owns(const void* p) { return in_arena(mpool_sys(), p); }

int mpool_split(mpool_t* pool, u32 k) {
    u32 j = k + 1;
    while (j < MPOOL_N_LISTS && pool->lists[j].count == 0) j++;
    if (j >= MPOOL_N_LISTS) return 0;
    for (u32 i = j; i-- > k;) {
        mpool_blk_t* b = pool->lists[i + 1].first;
        util_list_remove(&pool->lists[i + 1], b);
        u64 half = mpool_pow2(i);
        mpool_blk_t* upper = reinterpret_cast<mpool_blk_t*>(reinterpret_cast<u8*>(b) + half);
        mpool_blk_set(upper, half, 1);
        mpool_blk_set(b, half, 1);
        // The lower half goes in front, so it is the one taken next.
        util_list_add_first(&pool->lists[i], upper);
        util_list_add_first(&pool->lists[i], b);
    }
    return 1;
}

mpool_blk_t* mpool_buddy_of(const mpool_t* pool, const mpool_blk_t* block, u64 size) {
    u64 off = static_cast<u64>(reinterpret_cast<const u8*>(block) - pool->arena);
    if (off % (2 * size) == 0) {
        if (off + 2 * size > pool->carved_end) return nullptr;
        return reinterpret_cast<mpool_blk_t*>(pool->arena + off + size);
    }
    return reinterpret_cast<mpool_blk_t*>(pool->arena + off - size);
}

void mpool_free_block(mpool_t* pool, void* p) {
    mpool_blk_t* b = mpool_blk_of(p);
    u64 size = mpool_blk_size(b);
    os_mutex_guard g(&pool->lock);
    // Merge with the buddy while it is free and whole, then file what is left.
    for (;;) {
        mpool_blk_t* buddy = mpool_buddy_of(pool, b, size);
        if (buddy == nullptr || !mpool_blk_is_free(buddy) || mpool_blk_size(buddy) != size) break;
        util_list_remove(&pool->lists[log2_exact(size)], buddy);
        pool->off_lists += size;
        if (buddy < b) b = buddy;
        size *= 2;
        mpool_blk_set(b, size, 0);
    }
    mpool_blk_set(b, size, 1);
    util_list_add_first(&pool->lists[log2_exact(size)], b);
    pool->off_lists -= size;
}

namespace {

// What the seam says of the next allocation: true when it is refused.
bool seam_refuses() {
    if (__atomic_load_n(&mpool_seam.fail, __ATOMIC_RELAXED) == 0) return false;
    return __atomic_fetch_sub(&mpool_seam.grant, 1, __ATOMIC_RELAXED) <= 0;
}

}  // namespace

void* mpool_alloc(u64 n) {
    if (n == 0 || n > UINT64_MAX - MPOOL_HDR_SIZE || seam_refuses()) return nullptr;
    mpool_t* pool = mpool_sys();
    u32 k = mpool_ceil_log2(mpool_umax(n + MPOOL_HDR_SIZE, MPOOL_MIN_BLOCK));
    if (pool == nullptr || k >= MPOOL_N_LISTS) return heap_alloc(n);
    mpool_blk_t* b;
    {
        os_mutex_guard g(&pool->lock);
        if (pool->lists[k].count == 0 && !mpool_split(pool, k)) b = nullptr;
        else {
            b = pool->lists[k].first;
            util_list_remove(&pool->lists[k], b);
            mpool_blk_set(b, mpool_pow2(k), 0);
            pool->off_lists += mpool_pow2(k);
        }
    }
    if (b == nullptr) return heap_alloc(n);
    return reinterpret_cast<u8*>(b) + MPOOL_HDR_SIZE;
}

void* mpool_alloc2(u64 n) { return mpool_alloc(n); }

void mpool_free(void* p) {
    if (p == nullptr) return;
    mpool_t* pool = mpool_sys();
    if (in_arena(pool, p)) mpool_free_block(pool, p);
    else free(p);
}

void* mpool_realloc(void* p, u64 n) {
    if (p == nullptr) return mpool_alloc(n);
    // A size of 0 would free the memory and still read as a failure.
    if (n == 0) return nullptr;
    mpool_t* pool = mpool_sys();
    if (!in_arena(pool, p)) return n <= SIZE_MAX ? realloc(p, static_cast<size_t>(n)) : nullptr;
    void* q = mpool_alloc(n);
    if (q == nullptr) return nullptr;
    memcpy(q, p, static_cast<size_t>(mpool_umin(mpool_blk_size(mpool_blk_of(p)) - MPOOL_HDR_SIZE, n)));
    mpool_free_block(pool, p);
    return q;
}

char* mpool_strdup(const char* text) {
    if (text == nullptr) return nullptr;
    size_t n = strlen(text) + 1;
    char* p = static_cast<char*>(mpool_alloc(n));
    if (p != nullptr) memcpy(p, text, n);
    return p;
}

void mpool_get_usage(u64* arena_size, u64* off_lists) {
    mpool_t* pool = mpool_sys();
    u64 size = 0, off = 0;
    if (pool != nullptr) {
        os_mutex_guard g(&pool->lock);
        size = pool->arena_size;
        off = pool->off_lists;
    }
    if (arena_size != nullptr) *arena_size = size;
    if (off_lists != nullptr) *off_lists = off;
}
