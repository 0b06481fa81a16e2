// Tuples: the in-memory form of a row or a search key. An array of value
// descriptors with a row id, the key parts that order it and the per-column
// storage options of the record format (short forms, cipher streams, the
// fixed prefix and the offset cache). The same structure is the template
// that describes a stored record's layout.
//
// A tuple is one zeroed block of a memory heap: the header, the n fields,
// the k key parts, the k key-compare pointers, the offset cache (n entries)
// and the compressible flags (n bytes); with k = 0 the two key arrays are
// absent. Fields own nothing: their data live in the heap, in their inline
// buffers, or in a record (view decoding). A field's cipher stream is either
// a copy in the heap (and the heap then wipes what it gives back) or a
// pointer shared with a template.
//
// Results: 0, -1 refused (an index or field number out of range), -513 the
// heap had no block.
#pragma once

#include "os/os_types.h"
#include "util/util_byte.h"
#include "util/util_arena.h"
#include "val/val_compare.h"
#include "val/val_value.h"

inline constexpr i32 TUPLE_ERR_REFUSED = -1;
inline constexpr i32 TUPLE_ERR_NO_MEMORY = -513;

// Field number of the built-in row id field wherever a field number is taken.
inline constexpr u16 TUPLE_ROWID_FIELD = 65535;
// Fixed-prefix counts: no leading fixed columns (every new tuple), and every
// column leading.
inline constexpr u16 TUPLE_FIXED_PREFIX_NONE = 0xFFFF;
inline constexpr u16 TUPLE_FIXED_PREFIX_ALL = 0xFFFE;
// The first word of an offset-cache entry nobody filled.
inline constexpr u16 TUPLE_CACHE_UNSET = 0xFFFF;
// The row id field: BINARY(6), the low 6 bytes of the row id.
inline constexpr u32 TUPLE_ROWID_LEN = 6;
// More fields than this get one buffer block each from tuple_bufs_alloc.
inline constexpr u32 TUPLE_BUFS_ONE_BLOCK_MAX = 100;

// A key part: its order byte ('D' or 'd' descending) and the field it names.
struct tuple_key_part_t {
    u8 order;
    u8 reserved;
    u16 field_no;
};
static_assert(sizeof(tuple_key_part_t) == 4);

// One entry of the offset cache, per column: its offset from the data start
// counting only the fixed-length, non-compressible columns before it (the
// leading fixed columns included); the number of variable-length or
// compressible columns between the leading fixed columns and it; its own
// stored length (0 for a variable-length column).
struct tuple_cache_entry_t {
    u16 fixed_offset;
    u16 var_count;
    u16 len;
};
static_assert(sizeof(tuple_cache_entry_t) == 6);

struct tuple_t {
    u8 deleted;
    u8 is_max;  // compares equal to a page's supremum
    u8 is_min;  // compares equal to a page's infimum
    u16 n_fields;
    u16 n_key_parts;
    u32 size;  // carried by copies and added up by concatenation
    u64 rowid;
    u8 rowid_image[8];  // the row id little-endian, kept in step by tuple_rowid_set
    val_t rowid_field;
    val_t* fields;
    tuple_key_part_t* key_parts;
    val_key_compare_fn* key_cmp;  // null entries: val_compare
    u32 reserved1;
    u32 reserved2;
    u8* comp_flags;  // 1: the column may take a short form
    tuple_t* cluster_tpl;  // decodes records of other page types
    tuple_cache_entry_t* offset_cache;
    u16 fixed_prefix;
    u8 reserved3;
    u8 reserved4;
};

tuple_t* tuple_create(arena_t* heap, u32 n, u32 k);
// Field i takes the value's header words and data length, a copy of its
// cipher stream and (unless a sentinel) a copy of its data; a LOB handle's
// data by their checked extent. -513 leaves the field NULL without a stream;
// -1 for i out of range or LOB data that are corrupt.
i32 tuple_field_set(tuple_t* t, u32 i, const val_t* v, arena_t* heap);
// Field i, the row id field for 65535, else null. Inline, as every key
// comparison asks for two fields.
inline val_t* tuple_field_get(const tuple_t* t, u32 i) {
    if (t == nullptr) return nullptr;
    if (i == TUPLE_ROWID_FIELD) return const_cast<val_t*>(&t->rowid_field);
    return i < t->n_fields ? &t->fields[i] : nullptr;
}
inline u16 tuple_n_fields_get(const tuple_t* t) { return t->n_fields; }
inline u16 tuple_n_key_parts_get(const tuple_t* t) { return t->n_key_parts; }
inline u64 tuple_rowid_get(const tuple_t* t) { return t->rowid; }
inline void tuple_rowid_set(tuple_t* t, u64 rowid) {
    t->rowid = rowid;
    le_write_u64(t->rowid_image, rowid);
}
// Key part i, or null.
tuple_key_part_t* tuple_key_part_get(const tuple_t* t, u32 i);
// -1 (nothing changed) for i out of range or a field number that is neither
// below the field count nor 65535.
i32 tuple_key_part_set(tuple_t* t, u32 i, const tuple_key_part_t* part);
inline int tuple_is_deleted(const tuple_t* t) { return t->deleted; }
inline int tuple_is_max(const tuple_t* t) { return t->is_max; }
inline int tuple_is_min(const tuple_t* t) { return t->is_min; }
inline void tuple_max_set(tuple_t* t, int on) { t->is_max = on ? 1 : 0; }
inline void tuple_min_set(tuple_t* t, int on) { t->is_min = on ? 1 : 0; }
// The column's leading-prefix count: fixed_prefix read as a column count.
inline u32 tuple_fixed_count(const tuple_t* t) {
    if (t->fixed_prefix == TUPLE_FIXED_PREFIX_NONE) return 0;
    if (t->fixed_prefix == TUPLE_FIXED_PREFIX_ALL || t->fixed_prefix > t->n_fields) return t->n_fields;
    return t->fixed_prefix;
}

// The buffer a field's stored value needs: val_stored_len, or its cipher-text
// size when the field has a stream.
u32 tuple_field_stored_len(const val_t* field);
// Every field a buffer of its stored size; 100 fields or fewer share one
// block, cut in order (a field of size 0 gets none). 0 or -513.
i32 tuple_bufs_alloc(tuple_t* t, arena_t* heap);
// One block per key-part field. 0 or -513.
i32 tuple_key_bufs_alloc(tuple_t* t, arena_t* heap);
// One block per field. 0 or -513.
i32 tuple_bufs_alloc_each(tuple_t* t, arena_t* heap);

// Copies. Each gives null when the heap has no block, and then leaves the
// heap as it found it.
tuple_t* tuple_clone(const tuple_t* t, arena_t* heap);
// A deep copy through val_copy_to_buf; with caps given, *caps receives the
// fields' buffer capacities (n u32 from the heap).
tuple_t* tuple_clone_to_bufs(const tuple_t* t, u32** caps, arena_t* heap);
tuple_t* tuple_clone_header(const tuple_t* t, arena_t* heap);
// Flags, row id and every field of src into dst through val_copy_to_buf with
// the capacities (or none) in order; the first error, else 0; -1 when dst
// has fewer fields than src (nothing changed).
i32 tuple_copy_into(tuple_t* dst, u32* caps, const tuple_t* src, arena_t* heap);
tuple_t* tuple_clone_shallow(const tuple_t* t, arena_t* heap);
// a's fields then b's, deep copies; no key parts; null as well when the two
// counts add up past 65535.
tuple_t* tuple_concat(const tuple_t* a, const tuple_t* b, arena_t* heap);

// -1, 0 or 1 (or a comparison routine's own result, -5 when no order holds)
// over the key parts both tuples have; by row id when either has none.
int tuple_cmp(const tuple_t* a, const tuple_t* b);
// The same through val_compare alone; every part's outcome other than 65530
// is stored in *outcome (which the caller presets to 65530).
int tuple_cmp_outcome(const tuple_t* a, const tuple_t* b, val_outcome_t* outcome);
// tuple_cmp with equal keys (or -4) ordered by row id.
int tuple_cmp_rowid(const tuple_t* a, const tuple_t* b);
