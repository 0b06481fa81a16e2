// Stored records back into tuples, and search tuples compared with stored
// records. Every decoder walks the columns in order with one rule and
// differs only in where a value's bytes end up:
//
//   column as stored     view decoders        heap decoders   copy decoder
//   plain, state 0       points into record   new heap block  field's buffer
//   enciphered           deciphered into a new heap block     field's buffer
//   INTEGER short        4 bytes in the field's inline buffer (all)
//   BIGINT short         8 bytes in a new heap block          field's buffer
//   DEC short            rebuilt into a new heap block        field's buffer
//   NULL                 data_len 0xFFFE
//
// A deciphered LOB locator stays in the record (copied by the copy decoder).
// New tuples share the template's cipher streams and copy its field headers,
// compressible flags and key parts.
//
// A malformed record or a heap with no block ends a decode: the decoders
// that make a tuple give null (the heap left as they found it), those that
// fill one give -1 (malformed) or -513 (no block), else 0, and the fields
// are then not to be used. The comparisons give -5 for a record that cannot
// be decoded.
#pragma once

#include "dta/rec.h"
#include "dta/tuple.h"
#include "os/os_types.h"
#include "util/util_arena.h"
#include "val/val_compare.h"

// The last-column argument that means every column.
inline constexpr u32 REC_ALL_COLUMNS = 65535;
// The temporary heap of a comparison starts in a buffer of this size.
inline constexpr u32 REC_CMP_HEAP_SIZE = 4000;

inline constexpr i32 REC_ERR_NO_MEMORY = -513;

// Into a new tuple: columns 0 to last; the delete mark, row id by
// rec_rowid_get, key parts from the template.
tuple_t* rec_to_tuple_new(const rec_t* r, const tuple_t* tpl, arena_t* heap, u32 last);
tuple_t* rec_to_tuple_new_all(const rec_t* r, const tuple_t* tpl, arena_t* heap);
tuple_t* rec_to_tuple(const rec_t* r, const tuple_t* tpl, arena_t* heap);
// Into the tuple's own buffers (tuple_bufs_alloc): every column; a value
// longer than its field's buffer makes the record malformed.
i32 rec_to_tuple_copy(const rec_t* r, tuple_t* t);
i32 rec_to_tuple_fill(const rec_t* r, tuple_t* t);
// Views: fields point into the record where the bytes allow; the heap takes
// the rest. Row id by rec_rowid_get_user.
i32 rec_to_tuple_view(const rec_t* r, tuple_t* t, arena_t* heap, u32 last);
i32 rec_to_tuple_view_all(const rec_t* r, tuple_t* t, arena_t* heap);
i32 rec_to_tuple_view_upto(const rec_t* r, tuple_t* t, arena_t* heap, u32 last);
// Lengths of columns that are not compressible from the offset cache's third
// word (0: a prefix), never deciphering.
i32 rec_to_tuple_view_plain(const rec_t* r, tuple_t* t, arena_t* heap, u32 last);
// States 0 and 3 only, every length from the cache (0: a prefix).
i32 rec_to_tuple_view_raw(const rec_t* r, tuple_t* t, u32 last);
// The key-part columns only (the columns up to the last of them walked); a
// key part naming a column past the template fails the decode.
tuple_t* rec_key_to_tuple_new(const rec_t* r, const tuple_t* tpl, arena_t* heap);
i32 rec_key_to_tuple_view(const rec_t* r, tuple_t* t, arena_t* heap);
// The dispatch: a record on a page of type 20 or 22, or a tuple without a
// clustered template, by the tuple's own key parts; else by the clustered
// template (its first k columns when it has k key parts).
tuple_t* rec_key_decode_new(const rec_t* r, const tuple_t* t, arena_t* heap);
tuple_t* tuple_rec_key_decode(const rec_t* r, const tuple_t* t, arena_t* heap);
// The same decoded in place; the tuple decoded into, or null.
tuple_t* rec_key_decode_into(const rec_t* r, tuple_t* t, arena_t* heap);
tuple_t* tuple_rec_key_decode_into(const rec_t* r, tuple_t* t, arena_t* heap);
// The listed columns into the fields' own buffers; 65535 sets the row id.
i32 tuple_fields_from_rec(const rec_t* r, tuple_t* t, u32 count, const u16* cols);

// A tuple against a stored record (or a page's infimum or supremum).
int tuple_rec_cmp(const tuple_t* t, const rec_t* r, tuple_t* tpl);
int tuple_rec_cmp_outcome(const tuple_t* t, const rec_t* r, tuple_t* tpl, val_outcome_t* outcome);
int tuple_rec_cmp_rowid(const tuple_t* t, const rec_t* r, tuple_t* tpl);
