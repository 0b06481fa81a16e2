// The stored record: the byte form of a tuple on an index page.
//
//   flag byte   bit 7 delete mark; bits 5-6 row id width - 3; bit 4 set when
//               the length takes 2 bytes; bits 0-3 are 0
//   length      total length, flag and length included: 1 byte, or u16
//   row id      3 bytes (u16 then one byte), 4 (u32), 5 (u32 then bits
//               32-39), 6 (u32 then bits 32-47 as u16); the shortest is
//               written, so row ids are below 2^48
//   status map  2 bits per column, column i in byte i / 4 at bits
//               (i mod 4) x 2 and up, column 0 lowest; unused bits 0
//   columns     column 0 first, from 1 + length width + row id width + map
//
// Column states: 0 stored (fixed-length columns at their full stored length
// with no prefix, variable-length ones as a prefix and the bytes), 1 and 2
// the short forms of rec_col.h, 3 NULL. The prefix is one byte 0x80 | n for
// n up to 127, else two bytes big-endian with bit 15 clear (n up to 32767).
//
// Which bytes a column takes:
//   leading fixed columns (the first tuple_fixed_count): always their full
//     stored length, never short; a NULL takes it too, as zeros
//   other fixed-length columns not marked compressible: the same
//   compressible columns: a NULL takes nothing; INTEGER, BIGINT and DEC may
//     take a short form; other values are stored in full (state 0)
//   variable-length columns: a NULL takes nothing
// An enciphered fixed-length column's stored length is the cipher-text size
// of its fixed length; an enciphered variable-length column's prefix holds
// the stored size.
//
// A record is valid where it lies whole inside its page before the page's
// trailer (the page found by rounding down), with its data start within its
// length and every column within the record's end. Every reader here and
// every decoder stops at that end; a record that fails is malformed and
// nothing outside it is read. The infimum (8 bytes 0x00) and the supremum
// (8 bytes 0xFF) of an index page are not in this format.
#pragma once

#include "dta/rec_col.h"
#include "dta/tuple.h"
#include "os/os_types.h"
#include "util/util_byte.h"

typedef u8 rec_t;

inline constexpr u8 REC_FLAG_DELETED = 0x80;
inline constexpr u8 REC_FLAG_LEN2 = 0x10;
inline constexpr u32 REC_FLAG_ROWID_SHIFT = 5;
inline constexpr u8 REC_FLAG_ROWID_MASK = 0x60;

inline constexpr u32 REC_STATE_STORED = 0;
inline constexpr u32 REC_STATE_SHORT1 = 1;
inline constexpr u32 REC_STATE_SHORT2 = 2;
inline constexpr u32 REC_STATE_NULL = 3;

inline constexpr u32 REC_MAX_LEN = 65535;
inline constexpr u32 REC_VAR_MAX = 32767;
inline constexpr u64 REC_ROWID_LIMIT = 1ull << 48;
inline constexpr u32 REC_PREFIX_SHORT_MAX = 127;
// A record whose laid-out size, counted from the buffer start with a
// one-byte length, is at most this keeps the one-byte length.
inline constexpr u32 REC_LEN1_LAYOUT_MAX = 256;
// The work buffer the page layer builds records in.
inline constexpr u32 REC_BUILD_BUF_SIZE = 50000;

// Building. The record starts at the buffer or one byte after it; null, and
// nothing written past cap (the bytes written so far zeroed), when cap is
// below the record's length + 1, the record would pass 65535 bytes, a
// variable-length value or its stored size passes 32767, the row id is 2^48
// or more, a leading column is of a variable-length type, a value is a MIN or
// MAX sentinel or does not fit its type (a fixed-length value of another
// length, CHAR and BINARY padded when shorter; LOB data that are not well
// formed), or a value cannot be enciphered.
rec_t* rec_build(const tuple_t* t, u8* buf, u32 cap);
rec_t* tuple_to_rec(const tuple_t* t, u8* buf, u32 cap);

// Header fields. These read the record as it stands, with no checks.
inline int rec_is_deleted(const rec_t* r) { return (r[0] & REC_FLAG_DELETED) != 0; }
inline u32 rec_len_width(const rec_t* r) { return (r[0] & REC_FLAG_LEN2) != 0 ? 2 : 1; }
inline u32 rec_len_get(const rec_t* r) { return (r[0] & REC_FLAG_LEN2) != 0 ? le_read_u16(r + 1) : r[1]; }
inline u32 rec_rowid_width(const rec_t* r) { return ((r[0] & REC_FLAG_ROWID_MASK) >> REC_FLAG_ROWID_SHIFT) + 3; }
inline u32 rec_rowid_offset(const rec_t* r) { return rec_len_width(r) + 1; }
inline u32 rec_status_map_bytes(u32 n) { return (n + 3) / 4; }
inline u32 rec_status_map_offset(const rec_t* r) { return rec_rowid_offset(r) + rec_rowid_width(r); }
inline const u8* rec_status_map_get(const rec_t* r) { return r + rec_status_map_offset(r); }
inline u32 rec_data_offset(const rec_t* r, u32 n) { return rec_status_map_offset(r) + rec_status_map_bytes(n); }
inline u32 rec_col_status_get(const u8* map, u32 i) { return (map[i / 4] >> ((i % 4) * 2)) & 3; }
inline void rec_col_status_set(u8* map, u32 i, u32 state) {
    const u32 shift = (i % 4) * 2;
    map[i / 4] = static_cast<u8>((map[i / 4] & ~(3u << shift)) | ((state & 3) << shift));
}
inline void rec_flag_clear(u8* flag) { *flag = 0; }
inline void rec_flag_len2_set(u8* flag) { *flag |= REC_FLAG_LEN2; }
inline void rec_flag_rowid_width_set(u8* flag, u32 width) {
    *flag = static_cast<u8>((*flag & ~REC_FLAG_ROWID_MASK) | (((width - 3) << REC_FLAG_ROWID_SHIFT) & REC_FLAG_ROWID_MASK));
}
inline u16 be_read_u16(const void* p) {
    const u8* b = static_cast<const u8*>(p);
    return static_cast<u16>((b[0] << 8) | b[1]);
}
inline void be_write_u16(void* p, u16 v) {
    u8* b = static_cast<u8*>(p);
    b[0] = static_cast<u8>(v >> 8);
    b[1] = static_cast<u8>(v);
}
// The shortest width of a row id (3 to 6; 0 when it is 2^48 or more).
u32 rec_rowid_shortest(u64 rowid);
// Writes the row id in its shortest width and gives the width (0, nothing
// written, for a row id of 2^48 or more).
u32 rec_rowid_write(u8* p, u64 rowid);
void rec_rowid_write_width(u8* p, u64 rowid, u32 width);
inline u64 rec_rowid_read(const u8* p, u32 width) {
    switch (width) {
    case 3:
        return le_read_u16(p) | static_cast<u64>(p[2]) << 16;
    case 4:
        return le_read_u32(p);
    case 5:
        return le_read_u32(p) | static_cast<u64>(p[4]) << 32;
    default:
        return le_read_u32(p) | static_cast<u64>(le_read_u16(p + 4)) << 32;
    }
}
// The stored row id; for the infimum and the supremum their 8 bytes as a
// u64 (0 and all ones).
u64 rec_rowid_get(const rec_t* r);
inline u64 rec_rowid_get_user(const rec_t* r) { return rec_rowid_read(r + rec_rowid_offset(r), rec_rowid_width(r)); }
// False when byte 6 or 7 is not 0; else true when bytes 0 and 1 are both 0
// or the record sits at its page's infimum offset.
int rec_is_infimum(const rec_t* r);

// The length prefix: 1 or 2 bytes written; read gives the byte count taken
// (0 when the prefix would pass `end`).
u32 rec_var_prefix_write(u8* p, u32 len);
u32 rec_var_prefix_read(const u8* p, const u8* end, u32* len);
inline u32 rec_var_prefix_width(u32 len) { return len <= REC_PREFIX_SHORT_MAX ? 1 : 2; }

// Reading column n. The output buffer receives widened, rebuilt and
// deciphered values and holds rec_field_buf_len of the column. The result
// points at the value in value form (into the record, or the buffer), with
// its length; NULL gives length 0xFFFE and null for a compressible column,
// the column's place otherwise; a malformed record null and 0xFFFF.
const u8* rec_field_get(const tuple_t* tpl, const rec_t* r, u32 n, u8* buf, u16* len);
// The same through the offset cache when the fixed-prefix count is set.
const u8* rec_field_get_cached(const tuple_t* tpl, const rec_t* r, u32 n, u8* buf, u16* len);
// Both with the buffer's capacity given.
const u8* rec_field_read(const tuple_t* tpl, const rec_t* r, u32 n, u8* buf, u32 cap, u16* len, int cached);
// The largest value of the field in value form.
u32 rec_field_buf_len(const val_t* field);
// Typed reads of column n: 0 (a NULL leaves *out as it was and sets *len to
// 0xFFFE), or -1 with *out untouched for a malformed record or a value whose
// length is not the width. len may be null.
i32 rec_field_get_u8(const tuple_t* tpl, const rec_t* r, u8* out, u32 n, u16* len);
i32 rec_field_get_u16(const tuple_t* tpl, const rec_t* r, u16* out, u32 n, u16* len);
i32 rec_field_get_u32(const tuple_t* tpl, const rec_t* r, u32* out, u32 n, u16* len);
i32 rec_field_get_u64(const tuple_t* tpl, const rec_t* r, u64* out, u32 n, u16* len);
// -1 as well for a value longer than cap.
i32 rec_field_get_bytes(const tuple_t* tpl, const rec_t* r, u8* out, u32 cap, u32 n, u16* len);
// Column n's stored bytes (after any prefix) and their stored length: the
// short-form length, the cipher-text size, 0xFFFE for NULL; null and 0xFFFF
// for a malformed record. No decoding.
const u8* rec_field_locate(const tuple_t* tpl, const rec_t* r, u32 n, u16* stored_len);

// In-place update of a column whose stored size stays as it is: 0, or -1
// with the record unchanged for a malformed record, a column number out of
// range, a variable-length column, a column in a short form, a NULL that
// takes no bytes set or cleared, a value of another stored length, a MIN or
// MAX sentinel, or a value that cannot be enciphered. A NULL's bytes become
// zeros.
i32 rec_field_update(const tuple_t* tpl, rec_t* r, u32 n, const val_t* v);
i32 rec_field_update_walk(const tuple_t* tpl, rec_t* r, u32 n, const val_t* v);

// The walk of a record, shared by the readers and the decoders.
struct rec_walk_t {
    const u8* rec;
    const u8* map;
    const u8* data;  // column 0
    const u8* end;   // the record's end, never past its page's trailer
    u32 n;           // columns
    u32 lead;        // leading fixed columns
};
// 0, or -1 for a record that does not hold its header and map within its
// page and length.
i32 rec_walk_open(rec_walk_t* w, const rec_t* r, const tuple_t* tpl);
// Where column j's stored bytes lie: *at, *size, and the bytes the column
// takes in all (prefix included) in *step. 0, or -1 when it passes the end.
struct rec_col_t {
    const u8* at;
    u32 size;
    u32 step;
    u32 state;
    u8 fixed;  // the type is fixed-length
    u8 comp;   // compressible and not leading: a NULL takes no bytes
};
i32 rec_walk_col(const rec_walk_t* w, const tuple_t* tpl, u32 j, const u8* pos, rec_col_t* c);
// The value form of a located column: into buf (cap bytes) or the record.
// *len as for rec_field_get; -1 for a malformed column.
i32 rec_col_value(const tuple_t* tpl, u32 j, const rec_col_t* c, u8* buf, u32 cap, const u8** data, u16* len);
