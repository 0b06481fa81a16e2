// Fixed-size chained hash tables. The table is a head and its cells; each
// cell holds the first node of a chain, and each node carries its own next
// pointer at a place of its own record, kept by the table's user. A table
// never grows and has no lock: its users guard their chains.
#pragma once

#include "os/os_types.h"

struct arena_t;

typedef void* hash_cell_t;

struct hash_table_t {
    u32 cell_count;      // a prime, from hash_calc_cell_count
    hash_cell_t* cells;  // right after the head
    u32 word1;           // kept 0
    u32 word2;           // kept 0
};

// The cells of a table for n expected entries: a prime kept away from the
// powers of two; 0 when it would pass 2^32 - 1.
u32 hash_calc_cell_count(u64 n);
// Bytes a table for n entries takes, head and cells; 0 when it has no count.
u64 hash_table_bytes(u64 n);
// A table from the memory pool, every cell empty; null when n has no count
// or memory cannot be had.
hash_table_t* hash_table_create(u64 n);
// A table in a caller buffer of `size` bytes; null when it does not fit.
hash_table_t* hash_table_init_in_buffer(u64 n, void* buffer, u64 size);
hash_table_t* hash_table_create_in_arena(arena_t* heap, u64 n);
// Gives back a table from hash_table_create.
void hash_table_free(hash_table_t* table);
// Cell i, below the cell count.
inline hash_cell_t* hash_get_cell(hash_table_t* table, u32 i) { return table->cells + i; }

// Folds that ignore the case of ASCII letters; bytes count as signed 8-bit
// values.
u32 hash_str_fold(const char* text);
u32 hash_mem_fold(const void* bytes, u64 n);
// The cell of a key's fold.
inline u32 hash_calc(u32 fold, u32 n) { return (fold ^ 0x62946A4Fu) % n; }
inline u32 hash_calc_for_table(u32 fold, const hash_table_t* table) { return hash_calc(fold, table->cell_count); }
