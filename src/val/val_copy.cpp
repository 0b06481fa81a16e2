/*
 * Copies values between val_t slots and stores working forms into a value's data buffer. The
 * copies are a deep copy to an arena, a copy into a reusable buffer with its capacity, a shallow
 * copy into an existing buffer, and a reference copy. They share copy_header, which moves only the
 * fields up to data_len, so each copy sets or keeps dst->data and the cipher itself. The stores
 * need a data buffer already in place; they write the stored encoding and then set data_len.
 * val_store_from_bytes sends raw input to the right store by type.
 */
#include "val/val_copy.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "crypto/ceng.h"
#include "dtm/dtm_literal.h"
#include "dtm/dtm_store.h"
#include "util/util_byte.h"
#include "util/util_numtext.h"
#include "val/val_dec_packed.h"
#include "val/val_value_int.h"

namespace {

// Doubles from this magnitude on round to infinity in single precision:
// 2^128 - 2^103, halfway between the largest float and 2^128.
constexpr double REAL_OVERFLOW = 340282356779733661637539395458142568448.0;

// Both header words and the data length lie first, in 10 bytes.
static_assert(offsetof(val_t, decl_len) == 0 && offsetof(val_t, data_len) == 8);
// This is ten bytes, decl_len through data_len, as the static_assert fixes. copy_header moves only
// these bytes, so dst keeps its own data pointer until a copy sets it.
constexpr size_t HEADER_AND_LENGTH = offsetof(val_t, data_len) + sizeof(u16);

inline void copy_header(val_t* dst, const val_t* src) { memcpy(dst, src, HEADER_AND_LENGTH); }

// A buffer of n bytes (n at least 1): inline up to 4 bytes, else a block.
bool give_buffer(val_t* v, arena_t* heap, u32 n) {
    // Up to VAL_INLINE_SIZE bytes live in the value's own inline_buf, so small values need no
    // allocation.
    if (n <= VAL_INLINE_SIZE) {
        v->data = v->inline_buf;
        return true;
    }
    v->data = static_cast<u8*>(val_heap_alloc(heap, n));
    return v->data != nullptr;
}

// The data bytes a value holds: none for a sentinel.
inline u32 data_count(const val_t* v) { return val_len_is_sentinel(v->data_len) ? 0 : v->data_len; }

// A value that says it has bytes and has no pointer to them.
inline bool data_missing(const val_t* v) { return v->data == nullptr && data_count(v) > 0; }

// dst gets its own heap copy of the stream state, not src's pointer. On failure dst->cipher is
// null, so it never shares src's.
i32 copy_cipher(val_t* dst, const val_t* src, arena_t* heap) {
    if (src->cipher == nullptr) {
        dst->cipher = nullptr;
        return 0;
    }
    void* block = val_heap_alloc(heap, sizeof(ceng_stream_t));
    if (block == nullptr) {
        dst->cipher = nullptr;
        return VAL_ERR_NO_MEMORY;
    }
    memcpy(block, src->cipher, sizeof(ceng_stream_t));
    dst->cipher = static_cast<ceng_stream_t*>(block);
    return 0;
}

// Every byte of [p + from, p + n) is a blank, or also a zero byte when zero_ok.
bool only_padding(const u8* p, u32 from, u32 n, bool zero_ok) {
    for (u32 i = from; i < n; i++)
        if (p[i] != ' ' && !(zero_ok && p[i] == 0)) return false;
    return true;
}

}  // namespace

i32 val_copy_to_heap(val_t* dst, const val_t* src, arena_t* heap) {
    // The header is copied first, then the data into a fresh heap or inline buffer, then the
    // cipher.
    if (dst == src) return 0;
    copy_header(dst, src);
    if (val_is_lob_handle(src)) {
        u32 n;
        if (val_lob_extent(src, &n) != 0) {
            dst->data = nullptr;
            return VAL_ERR_RANGE;
        }
        // A LOB handle copies its whole checked extent.
        dst->data = static_cast<u8*>(val_heap_alloc(heap, n));
        if (dst->data == nullptr) return VAL_ERR_NO_MEMORY;
        memcpy(dst->data, src->data, n);
    } else {
        if (data_missing(src)) {
            dst->data = nullptr;
            return VAL_ERR_RANGE;
        }
        // The buffer is the larger of the type's stored length and the bytes held, so a later
        // store of the full width fits. An empty value still gets 1 byte so data is not null.
        const u32 stored = val_stored_len_of(dst->type, dst->decl_len), have = data_count(src);
        u32 n = stored > have ? stored : have;
        if (!give_buffer(dst, heap, n == 0 ? 1 : n)) return VAL_ERR_NO_MEMORY;
        val_copy_bytes(dst->data, src->data, have);
    }
    return copy_cipher(dst, src, heap);
}

i32 val_copy_to_buf(val_t* dst, u32* cap, const val_t* src, arena_t* heap) {
    if (dst == src) return 0;
    copy_header(dst, src);
    // A NULL value, another sentinel, or a value with no bytes copies only the header and leaves
    // dst->data as it was.
    if (data_count(src) == 0) return 0;
    const bool handle = val_is_lob_handle(src);
    u32 n = src->data_len;
    if ((handle && val_lob_extent(src, &n) != 0) || src->data == nullptr) {
        dst->data = nullptr;
        return VAL_ERR_RANGE;
    }
    // dst's present buffer is reused when *cap says it holds n bytes. The byte copy is skipped
    // when both already point to the same bytes.
    if (cap != nullptr && *cap >= n && dst->data != nullptr) {
        if (dst->data != src->data) val_copy_bytes(dst->data, src->data, n);
        return 0;
    }
    if (handle) {
        dst->data = static_cast<u8*>(val_heap_alloc(heap, n));
        if (dst->data == nullptr) return VAL_ERR_NO_MEMORY;
    } else if (val_data_buf_alloc(dst, heap, n) != 0) {
        return VAL_ERR_NO_MEMORY;
    }
    // *cap follows the new buffer so the next call can reuse it.
    if (cap != nullptr) *cap = n;
    val_copy_bytes(dst->data, src->data, n);
    return 0;
}

i32 val_copy_to_heap_reuse(val_t* dst, u32* cap, const val_t* src, arena_t* heap) {
    if (dst == src) return 0;
    // The buffer is chosen before copy_header, so a failed allocation returns with dst's header
    // unchanged.
    const bool fits_buffer = cap != nullptr && dst->data != nullptr;
    u32 have = data_count(src);
    if (val_is_lob_handle(src)) {
        if (val_lob_extent(src, &have) != 0) return VAL_ERR_RANGE;
        if (!(fits_buffer && *cap >= have)) {
            u8* p = static_cast<u8*>(val_heap_alloc(heap, have));
            if (p == nullptr) return VAL_ERR_NO_MEMORY;
            dst->data = p;
            if (cap != nullptr) *cap = have;
        }
    } else if (!val_len_is_sentinel(src->data_len)) {
        if (data_missing(src)) return VAL_ERR_RANGE;
        const u32 stored = val_stored_len(src);
        if (!(fits_buffer && stored <= *cap && have <= *cap)) {
            // A new buffer is sized for the type's largest value, so later copies of the same type
            // reuse it. With a maximum of 30, stored 8 and have 3, it gets 30 bytes; with no
            // maximum (0) it gets the larger of stored and have, at least 1.
            u32 n = val_type_max_len(src->type);
            if (n < stored) n = stored;
            if (n < have) n = have;
            if (n == 0) n = 1;
            if (!give_buffer(dst, heap, n)) return VAL_ERR_NO_MEMORY;
            if (cap != nullptr) *cap = n;
        }
    }
    copy_header(dst, src);
    if (have > 0) memmove(dst->data, src->data, have);
    return 0;
}

i32 val_copy_shallow(val_t* dst, const val_t* src) {
    if (dst == src) return 0;
    // A LOB handle shares src's pointer. Any other sentinel copies only data_len and keeps dst's
    // buffer.
    if (val_is_lob_handle(src) || val_len_is_sentinel(src->data_len)) {
        dst->data_len = src->data_len;
        if (val_is_lob_handle(src)) dst->data = src->data;
        return 0;
    }
    const u32 n = src->data_len;
    // Other data go into dst's existing buffer, which must hold n bytes by dst's stored length.
    // Nothing changes when this returns VAL_ERR_CUT.
    if (n > val_stored_len(dst) || (n > 0 && (dst->data == nullptr || src->data == nullptr))) return VAL_ERR_CUT;
    dst->data_len = src->data_len;
    if (n > 0) memmove(dst->data, src->data, n);
    return 0;
}

void val_copy_ref(val_t* dst, const val_t* src) {
    if (dst == src) return;
    copy_header(dst, src);
    // Large or sentinel data are shared by pointer. Up to VAL_INLINE_SIZE bytes are copied into
    // dst's own inline_buf, so dst never points into src's inline storage.
    if (val_len_is_sentinel(src->data_len) || src->data_len > VAL_INLINE_SIZE) {
        dst->data = src->data;
        return;
    }
    if (src->data_len > 0 && src->data != nullptr) memmove(dst->inline_buf, src->data, src->data_len);
    dst->data = dst->inline_buf;
}

void val_store_bit(val_t* v, u8 b) {
    // Each integer store assumes a buffer of the type's width. With a null buffer it does nothing
    // and leaves data_len unchanged.
    if (v->data == nullptr) return;
    v->data[0] = b;
    v->data_len = 1;
}

void val_store_tinyint(val_t* v, i8 b) {
    if (v->data == nullptr) return;
    v->data[0] = static_cast<u8>(b);
    v->data_len = 1;
}

void val_store_smallint(val_t* v, i16 n) {
    if (v->data == nullptr) return;
    // SMALLINT, INTEGER and BIGINT are written little-endian.
    le_write_u16(v->data, static_cast<u16>(n));
    v->data_len = 2;
}

void val_store_integer(val_t* v, i32 n) {
    if (v->data == nullptr) return;
    le_write_u32(v->data, static_cast<u32>(n));
    v->data_len = 4;
}

void val_store_bigint(val_t* v, i64 n) {
    if (v->data == nullptr) return;
    le_write_u64(v->data, static_cast<u64>(n));
    v->data_len = 8;
}

i32 val_real_range_check(double d) {
    // The bound is strict: 3.4e38 passes, while 3.5e38 fails. isfinite rejects NaN and infinities.
    return std::isfinite(d) && std::fabs(d) < REAL_OVERFLOW ? 0 : VAL_ERR_RANGE;
}

i32 val_store_real(val_t* v, double f) {
    // Checked first so the narrowing cast to float never overflows to infinity.
    if (val_real_range_check(f) != 0 || v->data == nullptr) return VAL_ERR_RANGE;
    val_write_real_be(v->data, static_cast<float>(f));
    v->data_len = 4;
    return 0;
}

i32 val_store_float(val_t* v, double d) {
    // FLOAT keeps the double as it is, and util_double_is_huge decides its range.
    if (util_double_is_huge(d) != 0 || std::isnan(d) || v->data == nullptr) return VAL_ERR_RANGE;
    val_write_float_be(v->data, d);
    v->data_len = 8;
    return 0;
}

i32 val_store_dec(val_t* v, const dec_t* dec) {
    const u32 p = v->decl_len, s = v->scale;
    // The declared precision must be 1 to DEC_MAX_PREC, with scale no greater than it; DEC(5,2)
    // takes 123.45. The digits are rescaled before packing.
    if (p < 1 || p > DEC_MAX_PREC || s > p || v->data == nullptr) return VAL_ERR_RANGE;
    dec_t r;
    i32 st = dec_rescale_to(dec, p, s, &r);
    if (st < 0) return st;
    // data_len is set from the rescaled form before packing, and dec_pack's status is the result.
    v->data_len = static_cast<u16>(dec_packed_len(&r));
    return dec_pack(&r, v->data);
}

i32 val_store_dec8(val_t* v, const dec_scaled_t* scaled) {
    if (v->data == nullptr) return VAL_ERR_RANGE;
    // Rescaled on a copy so the caller's scaled form stays unchanged.
    dec_scaled_t r = *scaled;
    i32 st = dec_scaled_rescale(&r, v->decl_len, v->scale);
    if (st < 0) return st;
    dec_scaled_store(&r, v->data);
    v->data_len = DEC_SCALED_STORED_LEN;
    return 0;
}

i32 val_store_char(val_t* v, const void* text, u32 n) {
    const u8* t = static_cast<const u8*>(text);
    const u32 len = v->decl_len;
    if (len >= VAL_LEN_MAX || (n > 0 && t == nullptr) || (len > 0 && v->data == nullptr)) return VAL_ERR_CUT;
    // CHAR(5) given "ab" stores "ab   ". Given "abc  " plus a zero byte (n 6) it keeps "abc  ".
    // Given "abcdef" it fails with nothing written.
    if (len > n) {
        if (n > 0) memmove(v->data, t, n);
        memset(v->data + n, ' ', len - n);
    } else {
        if (!only_padding(t, len, n, true)) return VAL_ERR_CUT;
        if (len > 0) memmove(v->data, t, len);
    }
    v->data_len = static_cast<u16>(len);
    return 0;
}

i32 val_store_varchar(val_t* v, const void* text, u32 n) {
    const u8* t = static_cast<const u8*>(text);
    const u32 len = v->decl_len;
    const u32 keep = n <= len ? n : len;
    if (keep >= VAL_LEN_MAX || (n > 0 && t == nullptr) || (keep > 0 && v->data == nullptr)) return VAL_ERR_CUT;
    if (keep > 0) memmove(v->data, t, keep);
    v->data_len = static_cast<u16>(keep);
    // The kept bytes are written before the dropped tail is checked, so VAL_ERR_CUT still leaves
    // the first decl_len bytes stored.
    return only_padding(t, keep, n, true) ? 0 : VAL_ERR_CUT;
}

i32 val_store_binary(val_t* v, const void* bytes, u32 n) {
    const u8* b = static_cast<const u8*>(bytes);
    const u32 len = v->decl_len;
    if (len >= VAL_LEN_MAX || (n > 0 && b == nullptr) || (len > 0 && v->data == nullptr)) return VAL_ERR_CUT;
    const u32 keep = n <= len ? n : len;
    if (keep > 0) memmove(v->data, b, keep);
    // BINARY pads with zero bytes to its declared length. Dropped input bytes pass only when all
    // of them are blanks.
    if (len > keep) memset(v->data + keep, 0, len - keep);
    v->data_len = static_cast<u16>(len);
    return only_padding(b, keep, n, false) ? 0 : VAL_ERR_CUT;
}

i32 val_store_varbinary(val_t* v, const void* bytes, u32 n) {
    const u8* b = static_cast<const u8*>(bytes);
    const u32 keep = n <= v->decl_len ? n : v->decl_len;
    if (keep >= VAL_LEN_MAX || (n > 0 && b == nullptr) || (keep > 0 && v->data == nullptr)) return VAL_ERR_CUT;
    if (keep > 0) memmove(v->data, b, keep);
    v->data_len = static_cast<u16>(keep);
    // Any dropped byte gives VAL_ERR_CUT, after the kept bytes are stored.
    return keep == n ? 0 : VAL_ERR_CUT;
}

i32 val_store_datetime(val_t* v, dtm_datetime_t f) {
    bool zero;
    // A record whose leading fields for its type are all zero is no date. DATE tests year and
    // month, TIME tests year through hour, and TIMESTAMP tests every field through usec[0]. This
    // gives VAL_ERR_NO_DATE before the null-buffer check.
    switch (v->type) {
    case VAL_TYPE_DATE:
        zero = f.year == 0 && f.month == 0;
        break;
    case VAL_TYPE_TIME:
        zero = f.year == 0 && f.month == 0 && f.day == 0 && f.hour == 0;
        break;
    case VAL_TYPE_TIMESTAMP:
        zero = f.year == 0 && f.month == 0 && f.day == 0 && f.hour == 0 && f.minute == 0 && f.second == 0 &&
               f.usec[0] == 0;
        break;
    default:
        return VAL_ERR_TYPE;
    }
    if (zero) return VAL_ERR_NO_DATE;
    if (v->data == nullptr) return VAL_ERR_RANGE;
    dtm_datetime_pack(f, v->type, v->data);
    v->data_len = static_cast<u16>(dtm_type_storage_size(v->type));
    return 0;
}

i32 val_store_from_bytes(val_t* v, const void* bytes, u32 n) {
    const u8* b = static_cast<const u8*>(bytes);
    if (b == nullptr && n > 0) return VAL_ERR_NOT_HANDLED;
    // fixed is the type's stored width. Integers need at least that many bytes and copy exactly
    // them.
    const u32 fixed = val_type_fixed_len(v->type, v->decl_len);
    switch (v->type) {
    case VAL_TYPE_CHAR:
        return val_store_char(v, b, n);
    case VAL_TYPE_CHAR_VARYING:
    case VAL_TYPE_VARCHAR:
        return val_store_varchar(v, b, n);
    case VAL_TYPE_BIT:
    case VAL_TYPE_VARBIT:
        // A BIT takes the first byte and ignores the rest.
        if (n < 1) return VAL_ERR_NOT_HANDLED;
        val_store_bit(v, b[0]);
        return 0;
    case VAL_TYPE_TINYINT:
    case VAL_TYPE_SMALLINT:
    case VAL_TYPE_INTEGER:
    case VAL_TYPE_BIGINT:
        if (n < fixed || v->data == nullptr) return VAL_ERR_NOT_HANDLED;
        memmove(v->data, b, fixed);
        v->data_len = static_cast<u16>(fixed);
        return 0;
    case VAL_TYPE_DEC: {
        dec_t d;
        // A DEC arrives as text and is parsed, then stored at the declared precision and scale.
        if (dec_from_text(reinterpret_cast<const char*>(b), n, &d) < 0) return VAL_ERR_NOT_HANDLED;
        return val_store_dec(v, &d);
    }
    case VAL_TYPE_REAL:
        if (n < 4) return VAL_ERR_NOT_HANDLED;
        // REAL and FLOAT bytes are read by the big-endian readers and then pass through their
        // stores' range checks.
        return val_store_real(v, val_read_real_be(b));
    case VAL_TYPE_FLOAT:
        if (n < 8) return VAL_ERR_NOT_HANDLED;
        return val_store_float(v, val_read_float_be(b));
    case VAL_TYPE_DATE:
    case VAL_TYPE_TIME:
    case VAL_TYPE_TIMESTAMP: {
        dtm_datetime_t f;
        i32 precision;
        i32 st = dtm_datetime_parse(reinterpret_cast<const char*>(b), n, v->type, &f, &precision);
        if (st < 0) return st;
        // An empty date text makes the value NULL and reports VAL_EMPTY.
        if (st == DTM_WARN_EMPTY) {
            v->data_len = VAL_LEN_NULL;
            return VAL_EMPTY;
        }
        return val_store_datetime(v, f);
    }
    case VAL_TYPE_BINARY:
        return val_store_binary(v, b, n);
    case VAL_TYPE_VARBINARY:
        return val_store_varbinary(v, b, n);
    case VAL_TYPE_DEC8: {
        if (n < DEC_SCALED_STORED_LEN) return VAL_ERR_NOT_HANDLED;
        dec_scaled_t s;
        // DEC8 bytes are loaded at the declared precision and scale, then rescaled again by
        // val_store_dec8.
        i32 st = dec_scaled_load(&s, v->decl_len, v->scale, b);
        if (st != 0) return st;
        return val_store_dec8(v, &s);
    }
    default:
        return VAL_ERR_NOT_HANDLED;
    }
}
