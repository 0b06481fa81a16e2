/*
 * Converts a value into another value's type. val_cast first passes marker lengths straight
 * through. It then asks dtype_cast_permitted, driven by val_cast_table, whether the strict rules
 * apply, and if not whether the loose ones do. strict_cast handles NULL and ANY destinations
 * itself, turns a LOB source into a plain VARBINARY or VARCHAR view, and lets strict_by_dest
 * dispatch on the destination type to a reader and a store routine. loose_cast turns numbers or
 * text into intervals and anything else into text. The interval re-splits check for lost fields
 * and precision before returning.
 */
#include "val/val_cast.h"

#include <cinttypes>
#include <cstring>

#include "dtm/dtm_calendar.h"
#include "dtm/dtm_literal.h"
#include "dtm/dtm_interval_literal.h"
#include "util/util_mpool.h"
#include "val/val_bin.h"
#include "val/val_conv.h"
#include "val/val_copy.h"
#include "val/val_dec_form.h"
#include "val/val_value_int.h"

// The table is indexed as [destination * VAL_TYPE_TABLE_COUNT + source], so each row is a
// destination code and each column a source code. For example, row 20, column 7 holds 2, so that
// pair converts only when strict is 0.
const i32 val_cast_table[VAL_TYPE_TABLE_COUNT * VAL_TYPE_TABLE_COUNT] = {
    /*  0 */ 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 0, 2, 1, 1, 1, 1, 1, 0, 1, 1, 1,
    /*  1 */ 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 0, 2, 1, 1, 1, 1, 1, 0, 1, 1, 1,
    /*  2 */ 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 0, 2, 1, 1, 1, 1, 1, 0, 1, 1, 1,
    /*  3 */ 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
    /*  4 */ 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  5 */ 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1,
    /*  6 */ 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1,
    /*  7 */ 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1,
    /*  8 */ 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1,
    /*  9 */ 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1,
    /* 10 */ 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
    /* 11 */ 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
    /* 12 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
    /* 13 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 14 */ 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0,
    /* 15 */ 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0,
    /* 16 */ 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0,
    /* 17 */ 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0,
    /* 18 */ 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0,
    /* 19 */ 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
    /* 20 */ 2, 2, 2, 2, 0, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2,
    /* 21 */ 2, 2, 2, 2, 0, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2,
    /* 22 */ 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1,
};

namespace {

// These are the table's entry values: 0 is never allowed, 1 is allowed under the strict rules, and
// 2 is allowed only under the loose rules.
constexpr i32 CAST_DENIED = 0;
constexpr i32 CAST_STRICT = 1;
constexpr i32 CAST_LOOSE = 2;

// The days from 1900-01-01 back to 0001-01-01 and on to 9999-12-31: an
// integer source outside them names no date.
constexpr i64 DAY_COUNT_MIN = -693595;
constexpr i64 DAY_COUNT_MAX = 2958463;

// Marks the destination NULL and returns VAL_EMPTY, so callers can end with return
// set_empty(dest).
i32 set_empty(val_t* d) {
    d->data_len = VAL_LEN_NULL;
    return VAL_EMPTY;
}

// This relies on TINYINT through BIGINT having contiguous codes.
bool is_int_type(u32 code) { return code >= VAL_TYPE_TINYINT && code <= VAL_TYPE_BIGINT; }

// A zero-terminated copy of a value's bytes, for the readers of C texts:
// in place on the stack when short, else in a pool block freed with it.
struct c_text_t {
    // A text shorter than this buffer fits in it together with its terminator.
    char small[VAL_TEXT_WORK];
    char* p = nullptr;
    u32 n = 0;
    c_text_t() = default;
    c_text_t(const c_text_t&) = delete;
    c_text_t& operator=(const c_text_t&) = delete;
    // Only a pool block is freed. The stack copy needs nothing.
    ~c_text_t() {
        if (p != small) mpool_free(p);
    }
    i32 make(const val_t* v) {
        const u8* b;
        val_span(v, &b, &n);
        // The test is n < sizeof small, so the n + 1 bytes including the terminator always fit the
        // stack buffer.
        p = n < sizeof small ? small : static_cast<char*>(mpool_alloc(static_cast<u64>(n) + 1));
        if (p == nullptr) return VAL_ERR_NO_MEMORY;
        if (n > 0) memcpy(p, b, n);
        p[n] = '\0';
        return 0;
    }
};

// Hexadecimal text ("0x" and digits) of a character source as bytes: 0,
// 109 for the empty text, or a negative status.
i32 hex_source(const val_t* src, bin_value_t* out) {
    const u8* b;
    u32 n;
    val_span(src, &b, &n);
    // The length is checked before any copy, so an over-long text is refused without a pool
    // allocation.
    if (n > BIN_HEX_TEXT_MAX) return VAL_ERR_CUT;
    c_text_t t;
    i32 st = t.make(src);
    if (st < 0) return st;
    st = bin_from_hex_text(t.p, out);
    // Only the length error is translated. 109 and the digit error pass through to the caller.
    return st == BIN_ERR_LONG ? VAL_ERR_CUT : st;
}

// ---- strict conversions -----------------------------------------------------

i32 cast_datetime(val_t* dest, const val_t* src) {
    // An empty source makes the destination NULL before any parsing.
    if (src->data_len == 0) return set_empty(dest);
    dtm_datetime_t f;
    i32 st = 0;
    if (val_type_is_datetime(src->type)) {
        st = val_datetime_get(&f, src);
    } else if (is_int_type(src->type)) {
        // An integer source counts days. It must lie within DAY_COUNT_MIN and DAY_COUNT_MAX before
        // dtm_date_from_day_count sees it.
        const i64 days = val_to_int64_for_cast(src, &st);
        if (st < 0) return st;
        if (days < DAY_COUNT_MIN || days > DAY_COUNT_MAX) return VAL_ERR_BAD_DATE;
        st = dtm_date_from_day_count(days, &f);
    } else {
        const u8* b;
        u32 n;
        val_span(src, &b, &n);
        i32 precision = 0;
        // The destination type is passed so the parser reads the form of DATE, TIME or TIMESTAMP
        // that is wanted. precision receives the fractional-digit count it found.
        st = dtm_datetime_parse(reinterpret_cast<const char*>(b), n, static_cast<i32>(dest->type), &f, &precision);
        if (st == DTM_WARN_EMPTY) return set_empty(dest);
        // A parsed precision above the destination's scale is refused rather than rounded.
        if (st == 0 && precision > static_cast<i32>(dest->scale)) return VAL_ERR_RANGE;
    }
    if (st < 0) return st;
    return val_store_datetime(dest, f);
}

i32 cast_binary(val_t* dest, const val_t* src) {
    // A binary source is copied as it is. An integer becomes decl_len big-endian bytes. Any other
    // source is read as "0x" hexadecimal text.
    if (val_type_is_binary(src->type)) {
        const u8* b;
        u32 n;
        val_span(src, &b, &n);
        return val_store_binary(dest, b, n);
    }
    if (is_int_type(src->type)) return bin_from_int_value(src, dest);
    bin_value_t bin;
    const i32 st = hex_source(src, &bin);
    if (st == BIN_EMPTY) return set_empty(dest);
    if (st < 0) return st;
    return val_store_binary(dest, bin.bytes, bin.length);
}

// An integer into a VARBINARY: its 32-bit word (64 bits for a BIGINT) as
// big-endian bytes without leading zero bytes, cut to the declared length
// from the front, then widened to the source's declared length.
i32 varbinary_from_int(val_t* dest, const val_t* src) {
    i64 v;
    if (!val_int_read(src, &v)) return VAL_ERR_TYPE;
    // A non-BIGINT is sign-extended to 32 bits and then read unsigned, so an INTEGER -1 becomes
    // 0xFFFFFFFF with m = 4.
    const u64 x = src->type == VAL_TYPE_BIGINT ? static_cast<u64>(v) : static_cast<u32>(static_cast<i32>(v));
    // m is the fewest bytes that hold x. For example, x = 0x1234 gives clzll 51, and (64 - 51 + 7)
    // / 8 = 2. Zero still takes 1 byte.
    const u32 m = x == 0 ? 1 : (64 - static_cast<u32>(__builtin_clzll(x)) + 7) / 8;
    u8 bytes[8];
    bin_from_int64_hex(bytes, m, static_cast<i64>(x));
    const u32 L = dest->decl_len;
    // When the declared length is no more than m, the low-order bytes are kept. For example,
    // 0x123456 (m = 3) into L = 2 gives 34 56.
    if (L <= m) {
        memcpy(dest->data, bytes + (m - L), L);
        dest->data_len = static_cast<u16>(L);
        return 0;
    }
    memcpy(dest->data, bytes, m);
    dest->data_len = static_cast<u16>(m);
    // Otherwise the bytes are right-aligned and zero-padded to w = min(L, source decl_len). For
    // example, 12 34 with L = 8 and a source decl_len of 4 becomes 00 00 12 34. The data length is
    // then the smaller of w and the source's data length.
    if (m < src->decl_len) {
        const u32 w = L < src->decl_len ? L : src->decl_len;
        // memmove is used because the shifted range overlaps the bytes being moved.
        memmove(dest->data + (w - m), dest->data, m);
        memset(dest->data, 0, w - m);
        dest->data_len = static_cast<u16>(src->data_len < w ? src->data_len : w);
    }
    return 0;
}

i32 cast_varbinary(val_t* dest, const val_t* src) {
    const u8* b;
    u32 n;
    val_span(src, &b, &n);
    if (val_type_is_binary(src->type)) return val_store_varbinary(dest, b, n);
    if (is_int_type(src->type)) return varbinary_from_int(dest, src);
    bin_value_t bin;
    const i32 st = hex_source(src, &bin);
    if (st == BIN_EMPTY) return set_empty(dest);
    if (st < 0) return st;
    return val_store_varbinary(dest, bin.bytes, bin.length);
}

// An integer conversion whose result is range-tested by fits and stored.
template <class Fits, class Store>
i32 cast_int(val_t* dest, const val_t* src, Fits fits, Store store) {
    i32 st = 0;
    const i64 n = val_to_int64_for_cast(src, &st);
    if (st < 0) return st;
    if (st == VAL_EMPTY) return set_empty(dest);
    if (fits(n) != 0) return VAL_ERR_RANGE;
    store(dest, n);
    return 0;
}

i32 strict_by_dest(val_t* dest, const val_t* src) {
    i32 st = 0;
    const u8* b;
    u32 n;
    val_span(src, &b, &n);
    switch (dest->type) {
    case VAL_TYPE_CHAR:
        // Character sources are stored by their bytes. Any other source goes through
        // val_to_char_value.
        return val_type_is_char(src->type) ? val_store_char(dest, b, n) : val_to_char_value(src, dest);
    case VAL_TYPE_CHAR_VARYING:
    case VAL_TYPE_VARCHAR:
        return val_type_is_char(src->type) ? val_store_varchar(dest, b, n) : val_to_char_value(src, dest);
    case VAL_TYPE_BIT: {
        const u8 bit = val_to_bit(src, &st);
        if (st < 0) return st;
        if (st == VAL_EMPTY) return set_empty(dest);
        val_store_bit(dest, bit);
        return 0;
    }
    case VAL_TYPE_TINYINT:
        return cast_int(dest, src, val_int64_fits_int8, [](val_t* d, i64 v) { val_store_tinyint(d, static_cast<i8>(v)); });
    case VAL_TYPE_SMALLINT:
        return cast_int(dest, src, val_int64_fits_int16,
                        [](val_t* d, i64 v) { val_store_smallint(d, static_cast<i16>(v)); });
    case VAL_TYPE_INTEGER:
        return cast_int(dest, src, val_int64_fits_int32,
                        [](val_t* d, i64 v) { val_store_integer(d, static_cast<i32>(v)); });
    case VAL_TYPE_BIGINT: {
        const i64 v = val_to_int64_for_cast(src, &st);
        if (st < 0) return st;
        if (st == VAL_EMPTY) return set_empty(dest);
        val_store_bigint(dest, v);
        // This returns st, which may be a nonnegative status from val_to_int64_for_cast rather
        // than 0.
        return st;
    }
    case VAL_TYPE_DEC: {
        dec_t d;
        val_to_dec(&d, src, &st);
        if (st < 0) return st;
        if (st == VAL_EMPTY) return set_empty(dest);
        return val_store_dec(dest, &d);
    }
    case VAL_TYPE_REAL:
    case VAL_TYPE_FLOAT: {
        const double x = val_to_double(src, &st);
        if (st < 0) return st;
        if (st == VAL_EMPTY) return set_empty(dest);
        return dest->type == VAL_TYPE_REAL ? val_store_real(dest, x) : val_store_float(dest, x);
    }
    case VAL_TYPE_BLOB:
        // The last argument selects the kind of large object: 0 for BLOB, 1 for TEXT.
        return val_to_lob_in_row(dest, src, 0);
    case VAL_TYPE_TEXT:
        return val_to_lob_in_row(dest, src, 1);
    case VAL_TYPE_DATE:
    case VAL_TYPE_TIME:
    case VAL_TYPE_TIMESTAMP:
        return cast_datetime(dest, src);
    case VAL_TYPE_BINARY:
        return cast_binary(dest, src);
    case VAL_TYPE_VARBINARY:
        return cast_varbinary(dest, src);
    case VAL_TYPE_INTERVAL_YM:
        return val_cast_interval_ym(dest, src);
    case VAL_TYPE_INTERVAL_DT:
        return val_cast_interval_dt(dest, src);
    case VAL_TYPE_DEC8: {
        dec_scaled_t s;
        st = val_to_dec8_via_dec(src, &s);
        if (st < 0) return st;
        if (st == VAL_EMPTY) return set_empty(dest);
        return val_store_dec8(dest, &s);
    }
    default:
        return VAL_ERR_TYPE;
    }
}

// A BLOB or TEXT source as the plain VARBINARY or VARCHAR the strict rules
// convert: its in-row bytes by their checked extent, or out-of-row data
// through the LOB fetch hook (*lt holds what was fetched).
i32 lob_as_plain(const val_t* src, val_t* plain, val_lob_text_t* lt) {
    // An extent that val_lob_extent rejects ends the conversion. In-row data is read directly
    // after its header. Out-of-row data is fetched, up to VAL_LOB_IN_ROW_MAX bytes, into lt.
    u32 extent;
    if (val_lob_extent(src, &extent) != 0) return VAL_ERR_RANGE;
    const u8* p;
    u32 n;
    if (val_lob_is_in_row(src->data)) {
        p = src->data + VAL_LOB_HDR_SIZE;
        n = extent - VAL_LOB_HDR_SIZE;
    } else {
        const i32 st = val_lob_text_get(src, VAL_LOB_IN_ROW_MAX, lt);
        if (st < 0) return st;
        p = reinterpret_cast<const u8*>(lt->text);
        n = lt->n;
    }
    // plain owns nothing: its data points into src or into lt. It is used only while both are
    // alive, which is why strict_cast releases lt only after strict_by_dest returns.
    memset(plain, 0, sizeof *plain);
    const u32 type = src->type == VAL_TYPE_BLOB ? VAL_TYPE_VARBINARY : VAL_TYPE_VARCHAR;
    val_header_set(plain, n, val_header_word1(0, type, 0));
    plain->data = const_cast<u8*>(p);
    plain->data_len = static_cast<u16>(n);
    return 0;
}

// A NULL destination gets the NULL length. An ANY destination is left as it is and reports
// success. VARBIT and NONE destinations are refused before the buffer check.
i32 strict_cast(val_t* dest, const val_t* src) {
    switch (dest->type) {
    case VAL_TYPE_NULL:
        dest->data_len = VAL_LEN_NULL;
        return 0;
    case VAL_TYPE_ANY:
        return 0;
    case VAL_TYPE_VARBIT:
    case VAL_TYPE_NONE:
        return VAL_ERR_TYPE;
    default:
        break;
    }
    if (dest->data == nullptr) return VAL_ERR_CUT;
    if (!val_type_is_lob(src->type)) return strict_by_dest(dest, src);
    val_t plain;
    // lt is initialised, so the val_lob_text_release call below runs on every path, including when
    // lob_as_plain fails before any fetch.
    val_lob_text_t lt = {"", 0, nullptr};
    i32 st = lob_as_plain(src, &plain, &lt);
    // A datum longer than any character value is not cut into one.
    if (st == 0 && val_type_is_char(dest->type) && plain.data_len > VAL_TEXT_MAX) st = VAL_ERR_CUT;
    if (st == 0) st = strict_by_dest(dest, &plain);
    val_lob_text_release(&lt);
    return st;
}

// ---- the loose rules: numbers and text to intervals ---------------------------

bool loose_number(u32 code) {
    // Only INTEGER, BIGINT, DEC and DEC8 count as numbers here. TINYINT, SMALLINT and other
    // sources reach the NO_INTERVAL branch in the loose interval routines.
    return code == VAL_TYPE_INTEGER || code == VAL_TYPE_BIGINT || code == VAL_TYPE_DEC || code == VAL_TYPE_DEC8;
}

// The whole number of a loose number source, which must fit 32 bits: 0, 109
// with the destination made NULL, or a negative status.
i32 loose_count(const val_t* src, val_t* dest, i32* n) {
    i32 st;
    const i64 v = val_to_int64(src, &st);
    if (st < 0) return st;
    if (st == VAL_EMPTY) return set_empty(dest);
    // The whole number must fit 32 bits. For example, 3000000000 gives VAL_ERR_RANGE.
    if (val_int64_fits_int32(v) != 0) return VAL_ERR_RANGE;
    *n = static_cast<i32>(v);
    return 0;
}

i32 loose_ym(val_t* dest, const val_t* src) {
    // The destination's scale holds its interval type word.
    const dtm_interval_type_t type = dest->scale;
    dtm_interval_ym_t iv;
    if (loose_number(src->type)) {
        i32 n;
        i32 st = loose_count(src, dest, &n);
        if (st != 0) return st;
        dtm_interval_ym_clear(&iv);
        // Only the single-field kinds take a number. For example, 5 into INTERVAL MONTH sets
        // months to 5, while YEAR TO MONTH is refused.
        switch (dtm_interval_type_kind(type)) {
        case DTM_IV_YEAR: iv.years = n; break;
        case DTM_IV_MONTH: iv.months = n; break;
        default: return VAL_ERR_NO_INTERVAL;
        }
        iv.type = type;
        st = dtm_interval_ym_check_precision(&iv, type);
        if (st < 0) return st;
    } else if (val_type_is_char(src->type)) {
        // Empty text makes a NULL year-month interval before the text is copied.
        if (src->data_len == 0) return set_empty(dest);
        c_text_t t;
        const i32 st = t.make(src);
        if (st < 0) return st;
        if (!dtm_interval_ym_parse(t.p, &iv, type)) return VAL_ERR_INTERVAL;
    } else {
        return VAL_ERR_NO_INTERVAL;
    }
    val_interval_ym_put(dest, &iv);
    return 0;
}

// The microseconds of a DEC or DEC8 source: its first six fraction digits,
// exactly, with its sign.
i32 fraction_usec(const val_t* src, i32* usec) {
    *usec = 0;
    if (src->type != VAL_TYPE_DEC && src->type != VAL_TYPE_DEC8) return 0;
    dec_t d;
    i32 st;
    val_to_dec(&d, src, &st);
    if (st < 0) return st;
    const char* f = dec_frac_part(&d);
    i32 us = 0;
    // The first six fraction digits are taken, padded with zeros when the scale is shorter, and
    // any later digits are dropped. For example, a scale-1 fraction "5" gives 500000.
    for (u32 i = 0; i < 6; i++) us = us * 10 + (i < d.scale ? f[i] - '0' : 0);
    *usec = d.sign == 0 ? -us : us;
    return 0;
}

i32 loose_dt(val_t* dest, const val_t* src) {
    const dtm_interval_type_t type = dest->scale;
    dtm_interval_dt_t iv;
    if (loose_number(src->type)) {
        i32 v, us;
        i32 st = loose_count(src, dest, &v);
        if (st != 0) return st;
        st = fraction_usec(src, &us);
        if (st < 0) return st;
        dtm_interval_dt_clear(&iv);
        switch (dtm_interval_type_kind(type)) {
        // DAY, HOUR and MINUTE take the whole number only. The fraction is kept for SECOND alone.
        case DTM_IV_DAY: iv.days = v; break;
        case DTM_IV_HOUR: iv.hours = v; break;
        case DTM_IV_MINUTE: iv.minutes = v; break;
        case DTM_IV_SECOND:
            iv.seconds = v;
            iv.microseconds = us;
            break;
        default: return VAL_ERR_NO_INTERVAL;
        }
        iv.type = type;
        st = dtm_interval_dt_check_precision(&iv, type);
        if (st < 0) return st;
    } else if (val_type_is_char(src->type)) {
        c_text_t t;
        const i32 st = t.make(src);
        if (st < 0) return st;
        if (!dtm_interval_dt_parse(t.p, &iv, type)) return VAL_ERR_INTERVAL;
    } else {
        return VAL_ERR_NO_INTERVAL;
    }
    val_interval_dt_put(dest, &iv);
    return 0;
}

i32 loose_cast(val_t* dest, const val_t* src) {
    if (dest->data == nullptr) return VAL_ERR_CUT;
    switch (dest->type) {
    case VAL_TYPE_INTERVAL_YM: return loose_ym(dest, src);
    case VAL_TYPE_INTERVAL_DT: return loose_dt(dest, src);
    // A destination that is not an interval is converted to text.
    default: return val_to_char_value(src, dest);
    }
}

// ---- re-splits -------------------------------------------------------------------

u32 trailing_zeros(i64 v) {
    u32 z = 0;
    if (v < 0) v = -v;
    while (v != 0 && v % 10 == 0) {
        v /= 10;
        z++;
    }
    return z;
}

// Whether a duration of T minutes (and S seconds, U microseconds for a
// source with seconds) fills the fields of a kind without seconds.
bool fills_kind(u32 kind, i64 T, bool src_seconds, i64 S, i64 U) {
    // Any microseconds mean a kind without seconds cannot hold the value. For example, a source of
    // 48 hours into DAY gives T = 2880, which is divisible by 1440 and fits; 30 hours gives 1800,
    // which does not. Kinds ending in MINUTE need only whole minutes.
    if (src_seconds && U != 0) return false;
    switch (kind) {
    case DTM_IV_DAY: return T % 1440 == 0 && (!src_seconds || S % 86400 == 0);
    case DTM_IV_DAY_TO_HOUR:
    case DTM_IV_HOUR: return T % 60 == 0 && (!src_seconds || S % 3600 == 0);
    default: return !src_seconds || S % 60 == 0;
    }
}

}  // namespace

int dtype_cast_permitted(u32 src_code, u32, u32, u32 dest_code, u32, u32, u32 strict) {
    // NULL or ANY on either side always passes. The declared lengths and scales take no part in
    // the decision.
    const auto any = [](u32 c) { return c == VAL_TYPE_NULL || c == VAL_TYPE_ANY; };
    if (any(dest_code) || any(src_code)) return 1;
    const bool lob_dest = dest_code == VAL_TYPE_BLOB || dest_code == VAL_TYPE_TEXT;
    // These character and LOB pairings are allowed before the table, so they hold even for codes
    // past the table's size.
    if (val_type_is_char(src_code) && lob_dest) return 1;
    if (src_code == VAL_TYPE_TEXT && val_type_is_char(dest_code)) return 1;
    if (val_type_is_binary(src_code) && dest_code == VAL_TYPE_BLOB) return 1;
    if (src_code >= VAL_TYPE_TABLE_COUNT || dest_code >= VAL_TYPE_TABLE_COUNT) return 0;
    const i32 e = val_cast_table[dest_code * VAL_TYPE_TABLE_COUNT + src_code];
    if (e == CAST_DENIED) return 0;
    // A strict value of 1 admits only table entries of 1. A strict value of 0 admits entries of 1
    // or 2.
    return e == CAST_STRICT || (strict == 0 && e == CAST_LOOSE) ? 1 : 0;
}

int val_cast_permitted(const val_t* dest, const val_t* src, u32 strict) {
    return dtype_cast_permitted(src->type, src->decl_len, src->scale, dest->type, dest->decl_len, dest->scale, strict);
}

i32 val_cast(val_t* dest, const val_t* src) {
    // A marker length such as NULL is copied into the destination with no conversion and no other
    // change to it.
    if (val_len_is_sentinel(src->data_len)) {
        dest->data_len = src->data_len;
        return 0;
    }
    // The strict rules are tried first, so a pair with table entry 1 never reaches loose_cast.
    if (val_cast_permitted(dest, src, 1)) return strict_cast(dest, src);
    if (val_cast_permitted(dest, src, 0)) return loose_cast(dest, src);
    return VAL_ERR_TYPE;
}

i32 val_cast_interval_ym(val_t* dest, const val_t* src) {
    // Both of the family's code: a buffer of another type may not hold the record.
    dtm_interval_ym_t s;
    if (dest->type != VAL_TYPE_INTERVAL_YM || !val_interval_ym_get(src, &s)) return VAL_ERR_TYPE;
    if (dest->data == nullptr) return VAL_ERR_CUT;
    // A destination scale of 0 keeps the source's interval type word.
    const dtm_interval_type_t type = dest->scale != 0 ? dest->scale : s.type;
    const u32 kind = dtm_interval_type_kind(type);
    if (!dtm_interval_kind_is_ym(kind)) return VAL_ERR_INTERVAL;
    const i64 months = static_cast<i64>(s.years) * 12 + s.months;
    // A YEAR target needs whole years. For example, 1 year 6 months is 18 months and is refused as
    // lossy, while 24 months passes.
    if (kind == DTM_IV_YEAR && months % 12 != 0) return VAL_ERR_LOSSY;
    dtm_interval_ym_t r;
    dtm_interval_ym_clear(&r);
    r.type = type;
    const i32 st = dtm_interval_ym_resplit(&r, &s);
    if (st < 0) return st;
    // Written, then checked against the leading precision.
    val_interval_ym_put(dest, &r);
    // On a failed check the destination already holds the re-split value, and the negative status
    // is returned with it.
    return dtm_interval_ym_check_precision(&r, type);
}

i32 val_cast_interval_dt(val_t* dest, const val_t* src) {
    dtm_interval_dt_t s;
    if (dest->type != VAL_TYPE_INTERVAL_DT || !val_interval_dt_get(src, &s)) return VAL_ERR_TYPE;
    if (dest->data == nullptr) return VAL_ERR_CUT;
    const dtm_interval_type_t type = dest->scale != 0 ? dest->scale : s.type;
    const u32 kind = dtm_interval_type_kind(type), src_kind = dtm_interval_type_kind(s.type);
    if (!dtm_interval_kind_is_dt(kind) || !dtm_interval_kind_is_dt(src_kind)) return VAL_ERR_INTERVAL;
    // P is the leading precision and F the fractional precision taken from the target type word.
    const u32 P = dtm_interval_type_lead_precision(type), F = dtm_interval_type_frac_precision(type);
    const i64 D = s.days;
    // A leading precision is 4 bits: 10^15 at most, within the table.
    if ((D < 0 ? -D : D) > dec_pow10[P]) return VAL_ERR_PRECISION;
    // The source's fractional precision minus the trailing zeros gives the significant fraction
    // digits. For example, precision 6 with 120000 microseconds leaves 2 digits, which fails
    // against F = 1 and passes against F = 2.
    if (s.microseconds != 0 &&
        static_cast<i32>(dtm_interval_type_frac_precision(s.type)) - static_cast<i32>(trailing_zeros(s.microseconds)) >
            static_cast<i32>(F))
        return VAL_ERR_PRECISION;
    const bool src_seconds = dtm_interval_kind_has_seconds(src_kind) != 0;
    if (!src_seconds) {
        // A kind without seconds carries none, whatever its record holds.
        s.seconds = 0;
        s.microseconds = 0;
    }
    const i64 S = s.seconds, U = s.microseconds;
    // T is the whole duration in minutes, including whole minutes taken from seconds. For example,
    // 1 day and 2 hours gives 1560.
    const i64 T = (24 * D + s.hours) * 60 + s.minutes + S / 60;
    // Only target kinds without seconds are checked for loss, through fills_kind.
    if (!dtm_interval_kind_has_seconds(kind) && !fills_kind(kind, T, src_seconds, S, U)) return VAL_ERR_LOSSY;
    dtm_interval_dt_t r;
    dtm_interval_dt_clear(&r);
    r.type = type;
    // The precision check runs only when the re-split succeeds. On any failure nothing is written
    // to the destination.
    i32 st = dtm_interval_dt_resplit(&r, &s);
    if (st == 0) st = dtm_interval_dt_check_precision(&r, type);
    if (st < 0) return st;
    val_interval_dt_put(dest, &r);
    return 0;
}
