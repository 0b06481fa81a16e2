// The value descriptor: one SQL value at run time. A header carries the
// declared type (code, declared length or precision, scale, flag), a data
// length that is a byte count or one of the NULL, MIN and MAX sentinels, and
// a pointer to the data in their stored form. Tuples hold arrays of these;
// records read and write the stored forms below. This header owns the
// descriptor, the type table (names, stored lengths, limits, type sets), the
// header and data accessors, the typed getters and the big-endian forms of
// REAL and FLOAT; comparison, copies, stores and conversions have their own
// headers (val_compare.h, val_copy.h, val_conv.h).
//
// Stored forms, the bytes `data` points at:
//   CHAR                 decl_len bytes, blank-padded
//   varying CHAR, VARCHAR, VARBINARY   data_len bytes
//   BIT, TINYINT         one byte (TINYINT two's complement)
//   SMALLINT, INTEGER, BIGINT          two's complement, little-endian
//   DEC                  nibble-packed digit text (val_dec_packed.h)
//   REAL, FLOAT          IEEE 754 single and double, big-endian
//   DATE, TIME, TIMESTAMP              the packed forms of 3, 5 and 8 bytes
//   BINARY               decl_len bytes, zero-padded
//   INTERVAL year-month  12 bytes, INTERVAL day-time 24 bytes (dtm_store.h)
//   DEC8                 the scaled 64-bit integer, little-endian
//   page address         u32 page number, u16 file id, little-endian
//   BLOB, TEXT           LOB data: in row, byte 0 = 1, a little-endian u32
//                        length at 1 and the bytes from 5; out of row,
//                        byte 0 = 2, the 21-byte locator (val_lob_locator_write)
//
// A value never frees its data: blocks come from a heap that the caller owns
// and frees whole, inline data live with the descriptor, and data inside a
// record belong to its page.
#pragma once

#include <cstddef>

#include "os/os_types.h"
#include "util/util_arena.h"
#include "val/val_dtype.h"
#include "val/val_type.h"

struct ceng_stream_t;

// Data lengths that are no byte count. MIN sorts below everything, MAX above.
inline constexpr u16 VAL_LEN_NULL = 0xFFFE;
inline constexpr u16 VAL_LEN_MIN = 0xFFFD;
inline constexpr u16 VAL_LEN_MAX = 0xFFFC;
// The data length of a BLOB or TEXT handle: its data begin with the LOB
// header and the true length is read from there. A BLOB or TEXT built by a
// conversion or an operator carries the byte count of its LOB data instead.
inline constexpr u16 VAL_LEN_LOB_HANDLE = 32759;
inline constexpr u32 VAL_INLINE_SIZE = 4;

// LOB data.
inline constexpr u8 VAL_LOB_IN_ROW = 1;
inline constexpr u8 VAL_LOB_OUT_OF_ROW = 2;
inline constexpr u32 VAL_LOB_HDR_SIZE = 5;
inline constexpr u32 VAL_LOB_IN_ROW_MAX = 32758;
inline constexpr u32 VAL_LOB_STORED_MAX = 32763;
// The out-of-row locator: byte 0 = 2, u32 at 1, u16 at 5, u32 at 7, the
// 64-bit word at 11 (high u32 first), u16 at 19.
inline constexpr u32 VAL_LOB_LOCATOR_SIZE = 21;

// The largest data length of the widest types, by which buffers that must
// hold any value of a type are sized.
inline constexpr u32 VAL_TEXT_MAX = 8188;
inline constexpr u32 VAL_SHORT_MAX = 100;

// Status codes of the value layer.
inline constexpr i32 VAL_ERR_NOT_HANDLED = -1;  // a type a text conversion does not take
inline constexpr i32 VAL_ERR_NO_MEMORY = -513;
inline constexpr i32 VAL_ERR_RANGE = -2502;
inline constexpr i32 VAL_ERR_HEX = -2504;
inline constexpr i32 VAL_ERR_NIBBLE = -2505;
inline constexpr i32 VAL_ERR_CUT = -2508;
inline constexpr i32 VAL_ERR_DIGITS = -2511;
inline constexpr i32 VAL_ERR_TYPE = -2520;      // not convertible, or no data of its type
inline constexpr i32 VAL_ERR_NO_DATE = -2524;
inline constexpr i32 VAL_ERR_DIV_ZERO = -2503;
inline constexpr i32 VAL_ERR_NO_INTERVAL = -2505;  // the source cannot give this interval
inline constexpr i32 VAL_ERR_BAD_DATE = -2512;     // a date outside the calendar
inline constexpr i32 VAL_ERR_LOSSY = -2513;        // an interval that does not convert without loss
inline constexpr i32 VAL_ERR_INTERVAL = -2515;     // bad interval text or type word
inline constexpr i32 VAL_ERR_PRECISION = -2518;    // an interval field beyond its precision or 32 bits
inline constexpr i32 VAL_WARN_CUT = 101;        // a text cut to fit, otherwise complete
inline constexpr i32 VAL_EMPTY = 109;           // empty text: the caller treats the value as NULL
inline constexpr i32 VAL_DIGITS_LOST = 114;     // fraction digits dropped, otherwise done

// 32 bytes with 64-bit pointers. Header word 0 is decl_len; word 1 packs
// scale (bits 0-15), type (16-23) and flag (24-31).
struct val_t {
    // Characters for character types, bytes for BINARY and VARBINARY, bits
    // for VARBIT, the precision for DEC and DEC8; else the type's length word.
    u32 decl_len;
    // DEC and DEC8 scale; fraction digits of TIME and TIMESTAMP; the interval
    // type word of the interval codes. A BLOB or TEXT conversion destination
    // with 10 or more takes its source as hexadecimal text.
    u16 scale;
    u8 type;
    // 1: the value's own figures govern (a result's precision and scale, a
    // joined text's length, a stored DEC read back in minimal form).
    u8 flag;
    u16 data_len;
    // Data of fewer than 5 bytes may live here, with data pointing at it.
    u8 inline_buf[VAL_INLINE_SIZE];
    u8* data;
    // The enciphered column's stream, never interpreted here; a deep copy
    // takes its own copy of it.
    ceng_stream_t* cipher;
};

// Header and data accessors.
inline constexpr u32 val_header_word1(u32 scale, u32 type, u32 flag) {
    return (scale & 0xFFFF) | ((type & 0xFF) << 16) | ((flag & 0xFF) << 24);
}
void val_header_set(val_t* v, u32 word0, u32 word1);
void val_header_get(const val_t* v, u32* word0, u32* word1);
inline u16 val_len_get(const val_t* v) { return v->data_len; }
inline void val_len_set(val_t* v, u16 n) { v->data_len = n; }
inline u8* val_data_get(const val_t* v) { return v->data; }
inline bool val_len_is_sentinel(u32 n) { return n >= VAL_LEN_MAX && n <= VAL_LEN_NULL; }
// Copies data_len bytes from buf; nothing for a null buf, a sentinel length
// or a value without a data pointer.
void val_data_set(val_t* v, const void* buf);
// A data buffer of n bytes: inline for 1 to 4, else a heap block. 0 with
// data set; -1 for n = 0 or a sentinel (data null, the heap untouched);
// -513 when the heap gives no block (data null).
i32 val_data_buf_alloc(val_t* v, arena_t* heap, u32 n);
int val_is_null(const val_t* v);
inline int val_is_lob_handle(const val_t* v) {
    return v->data_len == VAL_LEN_LOB_HANDLE && (v->type == VAL_TYPE_BLOB || v->type == VAL_TYPE_TEXT);
}

// LOB data.
inline int val_lob_is_in_row(const u8* data) { return data[0] == VAL_LOB_IN_ROW; }
void val_lob_mark_in_row(u8* data);
void val_lob_len_set(u8* data, u32 n);
u32 val_lob_len_get(const u8* data);
// The bytes a BLOB or TEXT value's LOB data occupy, checked before anything
// is read: in row, 5 + a length of at most 32758 that, unless the value is a
// handle, lies within data_len; out of row, the 21-byte locator (data_len at
// least 21 unless a handle). 0 with *n set, or -2502 for anything else.
i32 val_lob_extent(const val_t* v, u32* n);
// Sets data_len to 21 and writes the locator into data (21 bytes), and reads
// it back. The words' meaning belongs to the LOB store.
void val_lob_locator_write(val_t* v, u32 w1, u16 w2, u32 w3, u64 w64, u16 w5);
void val_lob_locator_read(const val_t* v, u32* w1, u16* w2, u32* w3, u64* w64, u16* w5);

void val_dtype_from_header(dtype_t* out, u32 word0, u32 word1);

// Type properties: pure functions of a code. Codes outside the table are
// named "UNKNOWN DATATYPE", have length 0 and are not fixed.
int val_type_is_lob(u32 code);
int val_type_is_numeric(u32 code);
int val_type_is_fixed(u32 code);
// The stored length of a fixed-length code (CHAR and BINARY decl_len, DEC
// (decl_len + 3) / 2); 0 for other codes.
u32 val_type_fixed_len(u32 code, u32 decl_len);
// The fixed length; decl_len for varying CHAR, VARCHAR and VARBINARY; whole
// bytes of the bits for VARBIT; 32763 for BLOB and TEXT; else 0.
u32 val_type_stored_len(u32 code, u32 decl_len);
u32 val_stored_len(const val_t* v);
u32 val_fixed_len(const val_t* v);
// The largest data length of a value of the code.
u32 val_type_max_len(u32 code);
const char* dtype_name(const dtype_t* d);
// The name of an interval type word's kind.
const char* dtype_interval_name(u32 type_word);

// Typed getters; *status is 0 unless stated. A value without data of its
// type's width (a sentinel, no data, too few bytes) gives -2520.
i8 val_get_tinyint(const val_t* v, i32* status);
// BIT zero-extended, TINYINT sign-extended, else the little-endian 16 bits.
i16 val_get_smallint(const val_t* v, i32* status);
// BIT zero-extended, TINYINT and SMALLINT sign-extended, INTEGER, BIGINT's
// low 32 bits with -2502 when it does not fit; -1 with -2520 for any other.
i32 val_get_int32(const val_t* v, i32* status);
float val_get_real(const val_t* v, i32* status);
float val_read_real_be(const u8* p);
double val_read_float_be(const u8* p);
void val_write_real_be(u8* p, float f);
void val_write_float_be(u8* p, double d);

// Test seam. With no_grow set, a heap gives the value layer a block only from
// the room left in its last block, as a heap that can have no more memory
// would. Nothing in the library sets it.
struct val_heap_seam_t {
    int no_grow;
};
extern val_heap_seam_t val_heap_seam;
// Every block the value layer takes from a heap: null for a null heap, when
// the heap has no memory, or as the seam says.
inline void* val_heap_alloc(arena_t* heap, size_t n) {
    if (heap == nullptr) return nullptr;
    if (__atomic_load_n(&val_heap_seam.no_grow, __ATOMIC_RELAXED) != 0) {
        const arena_t* last = heap->last;
        if (util_align_up(n, 8) > last->size - last->top) return nullptr;
    }
    return arena_alloc(heap, n);
}
