/*
 * Sizes and lays out fixed chained hash tables and folds keys into sums for them.
 * hash_calc_cell_count picks a prime cell count, and the table head with its cells is placed in
 * one piece from the memory pool, a caller buffer or a heap. table_init then sets every cell to
 * empty. Folds sum case-folded bytes, and hash_calc in the header turns a fold into a cell index.
 * Only pool tables go back through hash_table_free; a heap table goes with its heap.
 */
#include "util/util_hash.h"

#include <cstring>

#include "util/util_arena.h"
#include "util/util_mpool.h"

namespace {

// The largest cell count a u32 can hold.
constexpr u64 COUNT_MAX = 0xFFFFFFFFull;

u64 scaled(u64 v, double f) { return static_cast<u64>(static_cast<double>(v) * f); }

// Trial division by odd divisors up to the square root, so a count near 2^32 costs about 32768
// divisions.
bool is_prime(u64 v) {
    if (v < 2) return false;
    if (v % 2 == 0) return v == 2;
    for (u64 d = 3; d * d <= v; d += 2)
        if (v % d == 0) return false;
    return true;
}

// The cells begin right after the head. They are zeroed here because pool memory and caller
// buffers arrive uncleared.
hash_table_t* table_init(void* at, u32 cells) {
    hash_table_t* t = static_cast<hash_table_t*>(at);
    t->cell_count = cells;
    t->cells = reinterpret_cast<hash_cell_t*>(t + 1);
    t->word1 = 0;
    t->word2 = 0;
    memset(t->cells, 0, sizeof(hash_cell_t) * cells);
    return t;
}

// The byte is sign-extended, so bytes 128 to 255 give negative values; only 'a' to 'z' move down
// to upper case.
i32 fold_byte(u8 b) {
    i32 c = static_cast<i8>(b);
    return c >= 'a' && c <= 'z' ? c - 32 : c;
}

}  // namespace

// Worked for n = 0: v = 100 and p climbs to 64, then doubles to 128. Neither 5% test nor the
// 20-byte test fires. Scaling gives 101, which is prime, so 101 cells.
u32 hash_calc_cell_count(u64 n) {
    // Keeps n + 100 within the u32 range; past it there is no count.
    if (n > COUNT_MAX - 100) return 0;
    u64 v = n + 100;
    u64 p = 1;
    while (2 * p < v) p *= 2;
    // Keep the count away from the powers of two on either side of it.
    if (static_cast<double>(p) * 1.05 > static_cast<double>(v)) v = scaled(v, 1.0412321);
    p *= 2;
    if (static_cast<double>(p) * 0.95 < static_cast<double>(v)) v = scaled(v, 1.1131347);
    if (v > p - 20) v += 30;
    v = scaled(v, 1.0132677);
    // Returns the first prime at or above v, or 0 if none lies up to COUNT_MAX.
    for (; v <= COUNT_MAX; v++)
        if (is_prime(v)) return static_cast<u32>(v);
    return 0;
}

u64 hash_table_bytes(u64 n) {
    u32 cells = hash_calc_cell_count(n);
    return cells == 0 ? 0 : sizeof(hash_table_t) + sizeof(hash_cell_t) * static_cast<u64>(cells);
}

hash_table_t* hash_table_create(u64 n) {
    u64 bytes = hash_table_bytes(n);
    if (bytes == 0) return nullptr;
    void* p = mpool_alloc(bytes);
    return p == nullptr ? nullptr : table_init(p, hash_calc_cell_count(n));
}

hash_table_t* hash_table_init_in_buffer(u64 n, void* buffer, u64 size) {
    u64 bytes = hash_table_bytes(n);
    if (buffer == nullptr || bytes == 0 || size < bytes) return nullptr;
    return table_init(buffer, hash_calc_cell_count(n));
}

// The bytes > SIZE_MAX guard matters only where size_t is 32 bits.
hash_table_t* hash_table_create_in_arena(arena_t* heap, u64 n) {
    u64 bytes = hash_table_bytes(n);
    if (heap == nullptr || bytes == 0 || bytes > SIZE_MAX) return nullptr;
    void* p = arena_zalloc(heap, static_cast<size_t>(bytes));
    return p == nullptr ? nullptr : table_init(p, hash_calc_cell_count(n));
}

void hash_table_free(hash_table_t* table) { mpool_free(table); }

// Addition ignores order, so "ab", "BA" and "AB" all fold to 65 + 66 = 131. Null folds to 0, like
// the empty string.
u32 hash_str_fold(const char* text) {
    u32 sum = 0;
    if (text == nullptr) return 0;
    for (const char* p = text; *p != '\0'; p++) sum += static_cast<u32>(fold_byte(static_cast<u8>(*p)));
    return sum;
}

// Unlike hash_str_fold, zero bytes do not stop the sum; they add 0.
u32 hash_mem_fold(const void* bytes, u64 n) {
    const u8* p = static_cast<const u8*>(bytes);
    u32 sum = 0;
    if (p == nullptr) return 0;
    for (u64 i = 0; i < n; i++) sum += static_cast<u32>(fold_byte(p[i]));
    return sum;
}
