/*
 * Implements the value descriptor's accessors over the header words, data buffers, LOB data and
 * typed reads. Header word 1 is unpacked here into scale, type and flag and repacked by
 * val_header_word1. The type property functions all read the constexpr VAL_TYPES table through
 * val_type_info, which gives null, and so 0 or the unknown name, for codes past VAL_TYPE_ANY.
 * val_lob_extent checks the in-row length and locator size against data_len, while val_lob_len_get
 * and val_lob_locator_read check nothing themselves.
 */
#include "val/val_value.h"

#include <cstring>

#include "util/util_byte.h"
#include "val/val_value_int.h"

// Static storage starts it zeroed, so no_grow is off unless a test sets it.
val_heap_seam_t val_heap_seam;

namespace {

// Indexed by the kind byte, bits 8-15, of an interval type word.
constexpr const char* INTERVAL_NAMES[] = {
    "INTERVAL YEAR",          "INTERVAL YEAR TO MONTH",    "INTERVAL MONTH",
    "INTERVAL DAY",           "INTERVAL DAY TO HOUR",      "INTERVAL DAY TO MINUTE",
    "INTERVAL DAY TO SECOND", "INTERVAL HOUR",             "INTERVAL HOUR TO MINUTE",
    "INTERVAL HOUR TO SECOND", "INTERVAL MINUTE",          "INTERVAL MINUTE TO SECOND",
    "INTERVAL SECOND"};

// The offsets of the locator's words.
constexpr u32 LOC_W1 = 1, LOC_W2 = 5, LOC_W3 = 7, LOC_W64 = 11, LOC_W5 = 19;

}  // namespace

// The inverse of val_header_word1. For example, word1 0x01090002 gives scale 2, type 9 (DEC) and
// flag 1.
void val_header_set(val_t* v, u32 word0, u32 word1) {
    v->decl_len = word0;
    v->scale = static_cast<u16>(word1 & 0xFFFF);
    v->type = static_cast<u8>((word1 >> 16) & 0xFF);
    v->flag = static_cast<u8>(word1 >> 24);
}

void val_header_get(const val_t* v, u32* word0, u32* word1) {
    *word0 = v->decl_len;
    *word1 = val_header_word1(v->scale, v->type, v->flag);
}

void val_data_set(val_t* v, const void* buf) {
    if (buf == nullptr || v->data == nullptr || val_len_is_sentinel(v->data_len) || v->data_len == 0) return;
    // memmove, so buf may overlap the value's own data.
    memmove(v->data, buf, v->data_len);
}

i32 val_data_buf_alloc(val_t* v, arena_t* heap, u32 n) {
    // Only 0xFFFC to 0xFFFE count as sentinels, so n = 0xFFFF still gets a buffer.
    if (n == 0 || val_len_is_sentinel(n)) {
        v->data = nullptr;
        return VAL_ERR_NOT_HANDLED;
    }
    // A request of 3 bytes uses inline_buf and touches no heap. A request of 5 bytes takes a heap
    // block.
    if (n <= VAL_INLINE_SIZE) {
        v->data = v->inline_buf;
        return 0;
    }
    v->data = static_cast<u8*>(val_heap_alloc(heap, n));
    return v->data != nullptr ? 0 : VAL_ERR_NO_MEMORY;
}

// Only the NULL sentinel counts: a value with a null data pointer and a byte count is not NULL
// here.
int val_is_null(const val_t* v) { return v->data_len == VAL_LEN_NULL; }

void val_lob_mark_in_row(u8* data) { data[0] = VAL_LOB_IN_ROW; }

// The length is a little-endian u32 at byte 1, right after the marker byte.
void val_lob_len_set(u8* data, u32 n) { le_write_u32(data + 1, n); }

u32 val_lob_len_get(const u8* data) { return le_read_u32(data + 1); }

i32 val_lob_extent(const val_t* v, u32* n) {
    const bool handle = val_is_lob_handle(v);
    const u32 have = v->data_len;
    // A handle's data_len is the fixed 32759 and not a byte count, so the checks against data_len
    // apply only to non-handles.
    if (v->data == nullptr || (!handle && (val_len_is_sentinel(have) || have == 0))) return VAL_ERR_RANGE;
    if (v->data[0] == VAL_LOB_IN_ROW) {
        if (!handle && have < VAL_LOB_HDR_SIZE) return VAL_ERR_RANGE;
        u32 len = val_lob_len_get(v->data);
        // An in-row length of 10 needs data_len of at least 15 and gives *n = 15. With data_len 14
        // the result is -2502.
        if (len > VAL_LOB_IN_ROW_MAX || (!handle && VAL_LOB_HDR_SIZE + len > have)) return VAL_ERR_RANGE;
        *n = VAL_LOB_HDR_SIZE + len;
        return 0;
    }
    if (v->data[0] == VAL_LOB_OUT_OF_ROW && (handle || have >= VAL_LOB_LOCATOR_SIZE)) {
        *n = VAL_LOB_LOCATOR_SIZE;
        return 0;
    }
    return VAL_ERR_RANGE;
}

void val_lob_locator_write(val_t* v, u32 w1, u16 w2, u32 w3, u64 w64, u16 w5) {
    // data must already hold 21 bytes. The last field, a u16 at 19, ends at byte 21.
    v->data_len = VAL_LOB_LOCATOR_SIZE;
    u8* p = v->data;
    p[0] = VAL_LOB_OUT_OF_ROW;
    le_write_u32(p + LOC_W1, w1);
    le_write_u16(p + LOC_W2, w2);
    le_write_u32(p + LOC_W3, w3);
    // The one 64-bit field on disk that keeps its high word first.
    le_write_u64_high_first(p + LOC_W64, w64);
    le_write_u16(p + LOC_W5, w5);
}

void val_lob_locator_read(const val_t* v, u32* w1, u16* w2, u32* w3, u64* w64, u16* w5) {
    const u8* p = v->data;
    *w1 = le_read_u32(p + LOC_W1);
    *w2 = le_read_u16(p + LOC_W2);
    *w3 = le_read_u32(p + LOC_W3);
    *w64 = le_read_u64_high_first(p + LOC_W64);
    *w5 = le_read_u16(p + LOC_W5);
}

// Mirrors val_header_set's unpacking. extra has no source in the header and is zeroed.
void val_dtype_from_header(dtype_t* out, u32 word0, u32 word1) {
    out->code = (word1 >> 16) & 0xFF;
    out->length = word0;
    out->scale = word1 & 0xFFFF;
    out->flag = word1 >> 24;
    out->extra = 0;
}

int val_type_is_lob(u32 code) {
    const val_type_info_t* t = val_type_info(code);
    return t != nullptr && (t->sets & VAL_SET_LOB) != 0;
}

int val_type_is_numeric(u32 code) {
    const val_type_info_t* t = val_type_info(code);
    return t != nullptr && (t->sets & VAL_SET_NUMERIC) != 0;
}

int val_type_is_fixed(u32 code) {
    const val_type_info_t* t = val_type_info(code);
    return t != nullptr && (t->sets & VAL_SET_FIXED) != 0;
}

u32 val_type_fixed_len(u32 code, u32 decl_len) { return val_fixed_len_of(code, decl_len); }

u32 val_type_stored_len(u32 code, u32 decl_len) { return val_stored_len_of(code, decl_len); }

u32 val_stored_len(const val_t* v) { return val_type_stored_len(v->type, v->decl_len); }

u32 val_fixed_len(const val_t* v) { return val_type_fixed_len(v->type, v->decl_len); }

// 0 also for codes past the table.
u32 val_type_max_len(u32 code) {
    const val_type_info_t* t = val_type_info(code);
    return t != nullptr ? t->max_len : 0;
}

const char* dtype_interval_name(u32 type_word) {
    u32 kind = (type_word >> 8) & 0xFF;
    // A kind beyond the 13 names gives "UNKNOWN DATATYPE".
    return kind < sizeof INTERVAL_NAMES / sizeof INTERVAL_NAMES[0] ? INTERVAL_NAMES[kind] : VAL_UNKNOWN_TYPE_NAME;
}

const char* dtype_name(const dtype_t* d) {
    // Interval codes carry their kind in scale, so the name comes from there rather than from the
    // table, whose entries for them are unknown.
    if (d->code == VAL_TYPE_INTERVAL_YM || d->code == VAL_TYPE_INTERVAL_DT) return dtype_interval_name(d->scale);
    const val_type_info_t* t = val_type_info(d->code);
    return t != nullptr ? t->name : VAL_UNKNOWN_TYPE_NAME;
}

i8 val_get_tinyint(const val_t* v, i32* status) {
    if (!val_has_bytes(v, 1)) {
        *status = VAL_ERR_TYPE;
        return 0;
    }
    *status = 0;
    // Byte 0 is read whatever the type code, once at least one byte is present.
    return static_cast<i8>(v->data[0]);
}

i16 val_get_smallint(const val_t* v, i32* status) {
    const bool narrow = v->type == VAL_TYPE_BIT || v->type == VAL_TYPE_TINYINT;
    if (!val_has_bytes(v, narrow ? 1 : 2)) {
        *status = VAL_ERR_TYPE;
        return 0;
    }
    *status = 0;
    if (v->type == VAL_TYPE_BIT) return v->data[0];
    if (v->type == VAL_TYPE_TINYINT) return static_cast<i8>(v->data[0]);
    // Any type other than BIT and TINYINT reads its first two bytes as a little-endian integer.
    return static_cast<i16>(le_read_u16(v->data));
}

i32 val_get_int32(const val_t* v, i32* status) {
    i64 n;
    if (!val_int_read(v, &n)) {
        *status = VAL_ERR_TYPE;
        return -1;
    }
    *status = (n < INT32_MIN || n > INT32_MAX) ? VAL_ERR_RANGE : 0;
    // Keeps the low 32 bits by going through the unsigned types. For example, BIGINT 4294967297
    // returns 1 with -2502.
    return static_cast<i32>(static_cast<u32>(static_cast<u64>(n)));
}

float val_get_real(const val_t* v, i32* status) {
    // Only REAL is accepted; a FLOAT gives -2520 here.
    if (v->type != VAL_TYPE_REAL || !val_has_bytes(v, 4)) {
        *status = VAL_ERR_TYPE;
        return 0.0f;
    }
    *status = 0;
    return val_read_real_be(v->data);
}

float val_read_real_be(const u8* p) {
    // p[0] is the most significant byte. memcpy reinterprets the bits as a float without aliasing
    // a pointer.
    u32 bits = static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3];
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

double val_read_float_be(const u8* p) {
    u64 bits = 0;
    for (u32 i = 0; i < 8; i++) bits = bits << 8 | p[i];
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

void val_write_real_be(u8* p, float f) {
    u32 bits;
    memcpy(&bits, &f, sizeof bits);
    // The most significant byte is written first, the reverse of the host order on little-endian
    // machines.
    for (u32 i = 0; i < 4; i++) p[i] = static_cast<u8>(bits >> (24 - 8 * i));
}

void val_write_float_be(u8* p, double d) {
    u64 bits;
    memcpy(&bits, &d, sizeof bits);
    for (u32 i = 0; i < 8; i++) p[i] = static_cast<u8>(bits >> (56 - 8 * i));
}

