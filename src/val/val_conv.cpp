/*
 * Converts a stored value into the working forms the value layer computes with: a 64-bit integer,
 * a double, the DEC digit form, the DEC8 scaled form, a BIT, a date-time record, character text, C
 * text and in-row LOB data. Each reader first checks that the value holds enough bytes for its
 * type, then decodes them. The numeric converters call one another: to_int64 goes through
 * val_to_dec, val_to_double or val_to_dec8, and val_to_double goes through val_to_int64,
 * val_to_dec and val_to_bit. source_text builds the text form used by both val_to_char_value and
 * val_to_lob_in_row. Out-of-row LOB text is reached only through a process-wide fetch hook held in
 * an atomic pointer.
 */
#include "val/val_conv.h"

#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dtm/dtm_packed.h"
#include "dtm/dtm_store.h"
#include "dtm/dtm_text.h"
#include "util/util_byte.h"
#include "util/util_hex.h"
#include "util/util_mpool.h"
#include "util/util_numtext.h"
#include "val/val_bin.h"
#include "val/val_dec_form.h"
#include "val/val_dec_packed.h"
#include "val/val_value_int.h"

namespace {

// The hook that val_lob_fetch calls, shared by every thread. It is atomic so a hook set while
// other threads fetch is always read whole. Null means there is no LOB store, so every out-of-row
// fetch gives null.
std::atomic<val_lob_fetch_hook_t> g_lob_fetch_hook{nullptr};

inline const char* chars(const u8* p) { return reinterpret_cast<const char*>(p); }

// The stored REAL or FLOAT as it is, NaN and infinities included.
bool approx_raw(const val_t* v, double* out) {
    // REAL is read from 4 bytes by val_read_real_be and FLOAT from 8 by val_read_float_be. Any
    // other type, or a value with too few bytes, gives false and leaves *out untouched.
    if (v->type == VAL_TYPE_REAL && val_has_bytes(v, 4)) {
        *out = val_read_real_be(v->data);
        return true;
    }
    if (v->type == VAL_TYPE_FLOAT && val_has_bytes(v, 8)) {
        *out = val_read_float_be(v->data);
        return true;
    }
    return false;
}

// A stored DEC unpacked as the conversions read it: minimal with flag 1,
// else without its leading zeros.
i32 dec_unpack_by_flag(const val_t* v, dec_t* out) {
    // With too few bytes for the smallest packed DEC, out is still set to zero, so a caller that
    // ignores the status reads a defined number.
    if (!val_has_bytes(v, DEC_PACKED_MIN)) {
        dec_set_zero(out);
        return VAL_ERR_TYPE;
    }
    return v->flag == 1 ? dec_unpack_minimal(out, v->data_len, v->data)
                        : dec_unpack_lead_trim(out, v->data_len, v->data);
}

i32 dec8_load_by_flag(const val_t* v, dec_scaled_t* out) {
    // The same flag choice for the scaled form. It needs a full DEC_SCALED_STORED_LEN bytes, and
    // out is left unset on failure.
    if (!val_has_bytes(v, DEC_SCALED_STORED_LEN)) return VAL_ERR_TYPE;
    return v->flag == 1 ? dec_scaled_load_minimal(out, v->decl_len, v->scale, v->data)
                        : dec_scaled_load_trim(out, v->decl_len, v->scale, v->data);
}

// The shared body of val_to_int64 and val_to_int64_for_cast. preset decides whether *status starts
// at 0. Only the BIGINT branch depends on that: the narrower integer branch writes 0 itself, so
// with preset false a BIGINT keeps whatever status the caller left.
i64 to_int64(const val_t* v, i32* status, bool preset) {
    if (preset) *status = 0;
    switch (v->type) {
    case VAL_TYPE_CHAR:
    case VAL_TYPE_CHAR_VARYING:
    case VAL_TYPE_VARCHAR: {
        const u8* p;
        u32 n;
        val_span(v, &p, &n);
        return util_str_to_int64(chars(p), n, status);
    }
    case VAL_TYPE_BIT:
    case VAL_TYPE_TINYINT:
    case VAL_TYPE_SMALLINT:
    case VAL_TYPE_INTEGER:
    case VAL_TYPE_BIGINT: {
        i64 n;
        // A value without bytes of its integer width is a type error, not a zero.
        if (!val_int_read(v, &n)) {
            *status = VAL_ERR_TYPE;
            return -1;
        }
        if (v->type != VAL_TYPE_BIGINT) *status = 0;
        return n;
    }
    case VAL_TYPE_DEC: {
        dec_t d;
        i32 st;
        // DEC goes through the digit form, so dec_to_int64 decides the range and the final status.
        if (val_to_dec(&d, v, &st) < 0) {
            *status = st;
            return -1;
        }
        return dec_to_int64(&d, status);
    }
    case VAL_TYPE_REAL:
    case VAL_TYPE_FLOAT: {
        i32 st;
        double d = val_to_double(v, &st);
        if (st < 0 || st == VAL_EMPTY) {
            *status = st;
            return -1;
        }
        // The cast below truncates toward zero: 2.9 gives 2 and -2.9 gives -2. NaN and any
        // magnitude of 2^63 or more stop here, because the cast would be undefined for them.
        if (val_double_fits_int64(d) != 0) {
            *status = VAL_ERR_RANGE;
            return -1;
        }
        *status = 0;
        return static_cast<i64>(d);
    }
    case VAL_TYPE_BINARY:
    case VAL_TYPE_VARBINARY: {
        const u8* p;
        u32 n;
        val_span(v, &p, &n);
        // out starts at 0 so it is defined whatever bin_be_to_int64 leaves. Its status is returned
        // as it is.
        i64 out = 0;
        *status = bin_be_to_int64(p, n, &out);
        return out;
    }
    case VAL_TYPE_DEC8: {
        dec_scaled_t s;
        i32 st = val_to_dec8(v, &s);
        if (st < 0) {
            *status = st;
            return -1;
        }
        i64 out = -1;
        *status = dec_scaled_to_int64(&s, &out);
        return out;
    }
    default:
        *status = VAL_ERR_TYPE;
        return -1;
    }
}

// The length of a text a date or interval writer wrote, or -1 when it refused.
i32 written(const char* buf, int ok) { return ok ? static_cast<i32>(strlen(buf)) : VAL_ERR_NOT_HANDLED; }

// snprintf returns the length it wanted, not what it wrote. With capacity 8, the text of 12345678
// wants 8 bytes and needs 9 with its terminator, so it is cut. A negative return means snprintf
// failed, and that is cut too.
i32 put_text(u32 capacity, int n) {
    return n < 0 || static_cast<u32>(n) >= capacity ? VAL_ERR_CUT : n;
}

// The text of a source as val_to_char_value and the TEXT conversion of a
// number write it, into buf (capacity bytes) or, for a binary source, in
// place: *text and *n. limit is the destination's declared length, which a
// binary source may not pass (-2502).
i32 source_text(const val_t* src, char* buf, u32 capacity, u32 limit, const char** text, u32* n) {
    *text = buf;
    // len collects each branch's text length or negative status. The binary branch returns early
    // because its text stays in the source, not in buf.
    i32 len;
    switch (src->type) {
    case VAL_TYPE_BIT:
    case VAL_TYPE_TINYINT:
    case VAL_TYPE_SMALLINT:
    case VAL_TYPE_INTEGER:
    case VAL_TYPE_BIGINT: {
        i64 v;
        if (!val_int_read(src, &v)) return VAL_ERR_TYPE;
        // -42 gives "-42" and len 3.
        len = put_text(capacity, snprintf(buf, capacity, "%" PRId64, v));
        break;
    }
    case VAL_TYPE_DEC: {
        // A declared precision whose text would not fit the work buffer.
        if (src->decl_len > DEC_MAX_PREC) return VAL_ERR_CUT;
        dec_t d;
        if (!val_dec_read(src, &d)) return VAL_ERR_RANGE;
        // The fixed text is written blank-padded to precision + 3 bytes and trimmed afterwards.
        // width must stay below capacity so the terminator at buf[k] falls inside buf.
        const u32 width = d.precision + 3u;
        if (width >= capacity) return VAL_ERR_CUT;
        if (dec_to_fixed_text(&d, buf, width) != 0) return VAL_ERR_RANGE;
        u32 k = width;
        while (k > 0 && buf[k - 1] == ' ') k--;
        buf[k] = '\0';
        len = static_cast<i32>(k);
        break;
    }
    case VAL_TYPE_REAL:
    case VAL_TYPE_FLOAT: {
        double d;
        if (!approx_raw(src, &d)) return VAL_ERR_TYPE;
        // Only finite numbers pass. NaN or infinity gives val_approx_text's negative status, which
        // is returned through len.
        len = val_approx_text(d, buf, capacity);
        break;
    }
    // A date or interval writer that refuses gives VAL_ERR_NOT_HANDLED through written.
    case VAL_TYPE_DATE:
        if (!val_has_bytes(src, DTM_PACKED_DATE_SIZE)) return VAL_ERR_TYPE;
        len = written(buf, dtm_packed_date_to_text(src->data, buf, capacity));
        break;
    case VAL_TYPE_TIME:
        if (!val_has_bytes(src, DTM_PACKED_TIME_SIZE)) return VAL_ERR_TYPE;
        len = written(buf, dtm_packed_time_to_text(src->data, buf, capacity));
        break;
    case VAL_TYPE_TIMESTAMP: {
        if (!val_has_bytes(src, DTM_PACKED_SIZE)) return VAL_ERR_TYPE;
        dtm_packed_t p = dtm_packed_read(src->data);
        len = written(buf, dtm_packed_to_text(&p, buf, capacity));
        break;
    }
    case VAL_TYPE_BINARY:
    case VAL_TYPE_VARBINARY: {
        const u8* p;
        u32 k;
        val_span(src, &p, &k);
        // The declared length bounds the bytes before they are measured. A binary source longer
        // than the destination therefore fails with VAL_ERR_RANGE even when a zero byte would end
        // its text sooner.
        if (k > limit) return VAL_ERR_RANGE;
        // The text ends at the first zero byte, as the bytes read as a C text.
        *text = chars(p);
        *n = static_cast<u32>(strnlen(chars(p), k));
        return 0;
    }
    case VAL_TYPE_INTERVAL_YM: {
        if (!val_has_bytes(src, DTM_INTERVAL_YM_STORED_SIZE)) return VAL_ERR_TYPE;
        dtm_interval_ym_t iv;
        dtm_interval_ym_read(&iv, src->data);
        len = written(buf, dtm_interval_ym_to_text(&iv, buf, capacity, src->scale));
        break;
    }
    case VAL_TYPE_INTERVAL_DT: {
        if (!val_has_bytes(src, DTM_INTERVAL_DT_STORED_SIZE)) return VAL_ERR_TYPE;
        dtm_interval_dt_t iv;
        dtm_interval_dt_read(&iv, src->data);
        len = written(buf, dtm_interval_dt_to_text(&iv, buf, capacity, src->scale));
        break;
    }
    case VAL_TYPE_DEC8: {
        // DEC8 checks its declared precision first. The writer gets at most capacity bytes, and
        // any nonzero status it gives is returned as it is.
        if (src->decl_len > DEC_SCALED_MAX_PREC) return VAL_ERR_CUT;
        dec_scaled_t s;
        if (!val_dec8_read(src, &s)) return VAL_ERR_RANGE;
        const u32 width = s.precision + 3u;
        i32 st = dec_scaled_to_text_lead_trim(&s, buf, width < capacity ? width : capacity);
        if (st != 0) return st;
        len = static_cast<i32>(strlen(buf));
        break;
    }
    default:
        return VAL_ERR_NOT_HANDLED;
    }
    // A negative len from any branch is the status. Otherwise the text is in buf and only its
    // length is reported.
    if (len < 0) return len;
    *n = static_cast<u32>(len);
    return 0;
}

// The in-row LOB data of n bytes at dest's data: marker, length, bytes.
void put_in_row(val_t* dest, const void* bytes, u32 n) {
    // memmove lets bytes overlap dest's buffer. The bytes go in after the header first, and then
    // the in-row marker and length are written.
    memmove(dest->data + VAL_LOB_HDR_SIZE, bytes, n);
    val_lob_mark_in_row(dest->data);
    val_lob_len_set(dest->data, n);
    dest->data_len = static_cast<u16>(n + VAL_LOB_HDR_SIZE);
}

}  // namespace

// Unlike approx_raw, this reads NaN and infinities as false.
bool val_approx_read(const val_t* v, double* out) { return approx_raw(v, out) && std::isfinite(*out); }

bool val_dec_read(const val_t* v, dec_t* out) {
    // Uses plain dec_unpack, without the flag-chosen unpacking that val_to_dec does, and accepts
    // only a DEC.
    return v->type == VAL_TYPE_DEC && val_has_bytes(v, DEC_PACKED_MIN) && dec_unpack(out, v->data_len, v->data) == 0;
}

bool val_dec8_read(const val_t* v, dec_scaled_t* out) {
    return v->type == VAL_TYPE_DEC8 && val_has_bytes(v, DEC_SCALED_STORED_LEN) &&
           dec_scaled_load(out, v->decl_len, v->scale, v->data) == 0;
}

// The number of bytes required depends on the type, through dtm_type_storage_size.
bool val_datetime_read(const val_t* v, dtm_datetime_t* out) {
    if (!val_type_is_datetime(v->type) || !val_has_bytes(v, static_cast<u32>(dtm_type_storage_size(v->type))))
        return false;
    dtm_datetime_unpack(out, v->data, v->type);
    return true;
}

i64 val_to_int64(const val_t* v, i32* status) { return to_int64(v, status, true); }

i64 val_to_int64_for_cast(const val_t* v, i32* status) { return to_int64(v, status, false); }

double val_to_double(const val_t* v, i32* status) {
    *status = 0;
    switch (v->type) {
    case VAL_TYPE_CHAR:
    case VAL_TYPE_CHAR_VARYING:
    case VAL_TYPE_VARCHAR: {
        const u8* p;
        u32 n;
        val_span(v, &p, &n);
        double d = 0.0;
        *status = util_str_to_double(chars(p), n < VAL_DOUBLE_TEXT_MAX ? n : VAL_DOUBLE_TEXT_MAX, &d);
        return *status < 0 ? 0.0 : d;
    }
    case VAL_TYPE_BIT:
        // A BIT gives the byte val_to_bit returns, as a double.
        return val_to_bit(v, status);
    case VAL_TYPE_TINYINT:
    case VAL_TYPE_SMALLINT:
    case VAL_TYPE_INTEGER:
    case VAL_TYPE_BIGINT: {
        i64 n = val_to_int64(v, status);
        return *status < 0 ? 0.0 : static_cast<double>(n);
    }
    case VAL_TYPE_DEC: {
        dec_t d;
        if (val_to_dec(&d, v, status) < 0) return 0.0;
        return dec_to_double(&d);
    }
    case VAL_TYPE_REAL:
    case VAL_TYPE_FLOAT: {
        double d;
        // This is a raw read: a stored NaN or infinity comes back with status 0. val_approx_read
        // is the finite-only form.
        if (!approx_raw(v, &d)) {
            *status = VAL_ERR_TYPE;
            return 0.0;
        }
        return d;
    }
    case VAL_TYPE_DEC8: {
        dec_scaled_t s;
        *status = val_to_dec8(v, &s);
        return *status < 0 ? 0.0 : dec_scaled_to_double(&s);
    }
    default:
        *status = VAL_ERR_TYPE;
        return 4294967295.0;
    }
}

// st gathers each branch's status. The single exit zeroes out on any negative status, so a failed
// conversion never leaves partial digits.
i32 val_to_dec(dec_t* out, const val_t* v, i32* status) {
    i32 st = 0;
    switch (v->type) {
    case VAL_TYPE_CHAR:
    case VAL_TYPE_CHAR_VARYING:
    case VAL_TYPE_VARCHAR: {
        const u8* p;
        u32 n;
        val_span(v, &p, &n);
        st = dec_from_text(chars(p), n, out);
        break;
    }
    // BIT and integer sources become whole numbers with scale 0.
    case VAL_TYPE_BIT: {
        u8 b = val_to_bit(v, &st);
        if (st >= 0) dec_from_int32(out, b, 0);
        break;
    }
    case VAL_TYPE_TINYINT:
    case VAL_TYPE_SMALLINT:
    case VAL_TYPE_INTEGER:
    case VAL_TYPE_BIGINT: {
        i64 n = val_to_int64(v, &st);
        if (st >= 0) dec_from_int64(out, n, 0);
        break;
    }
    case VAL_TYPE_DEC:
        // The stored flag chooses between minimal and leading-zero-trimmed unpacking.
        st = dec_unpack_by_flag(v, out);
        break;
    case VAL_TYPE_REAL:
    case VAL_TYPE_FLOAT: {
        double d = val_to_double(v, &st);
        if (st >= 0) dec_from_double(out, d, 25, 6, &st);
        break;
    }
    case VAL_TYPE_BINARY:
    case VAL_TYPE_VARBINARY: {
        const u8* p;
        u32 n;
        val_span(v, &p, &n);
        st = dec_from_binary(p, n, out);
        break;
    }
    case VAL_TYPE_DEC8: {
        dec_scaled_t s;
        st = dec8_load_by_flag(v, &s);
        // out is filled only after a load status of 0. A positive load status is returned without
        // conversion and without zeroing.
        if (st == 0) st = dec_from_scaled(out, &s);
        break;
    }
    default:
        st = VAL_ERR_TYPE;
        break;
    }
    if (st < 0) dec_set_zero(out);
    *status = st;
    return st;
}

// Unlike val_to_dec, nothing is zeroed on failure. BIGINT is not taken and gives VAL_ERR_TYPE,
// which val_to_dec8_via_dec then covers.
i32 val_to_dec8(const val_t* v, dec_scaled_t* out) {
    dec_t d;
    i32 st;
    switch (v->type) {
    case VAL_TYPE_CHAR:
    case VAL_TYPE_CHAR_VARYING:
    case VAL_TYPE_VARCHAR: {
        const u8* p;
        u32 n;
        val_span(v, &p, &n);
        st = dec_from_text(chars(p), n, &d);
        // An empty text returns VAL_EMPTY with out unset, so the caller must not read it.
        if (st < 0 || st == VAL_EMPTY) return st;
        return dec_to_scaled(&d, out);
    }
    case VAL_TYPE_BIT:
    case VAL_TYPE_TINYINT:
    case VAL_TYPE_SMALLINT:
    case VAL_TYPE_INTEGER: {
        // BIT and the narrow integers go through a 32-bit read straight to the scaled form, with
        // no digit form in between.
        i32 n = val_get_int32(v, &st);
        if (st < 0) return st;
        dec_scaled_from_int32(out, n);
        return 0;
    }
    case VAL_TYPE_DEC:
        st = dec_unpack_by_flag(v, &d);
        if (st != 0) return st;
        return dec_to_scaled(&d, out);
    case VAL_TYPE_REAL:
    case VAL_TYPE_FLOAT: {
        double x = val_to_double(v, &st);
        if (st < 0) return st;
        dec_from_double(&d, x, 25, 6, &st);
        if (st < 0) return st;
        return dec_to_scaled(&d, out);
    }
    case VAL_TYPE_DEC8:
        return dec8_load_by_flag(v, out);
    default:
        return VAL_ERR_TYPE;
    }
}

i32 val_to_dec8_via_dec(const val_t* v, dec_scaled_t* out) {
    i32 st = val_to_dec8(v, out);
    // Only VAL_ERR_TYPE falls back; any other status, success or failure, is final. For example,
    // BIGINT 12 fails val_to_dec8 with VAL_ERR_TYPE and becomes the scaled form of DEC 12.
    if (st != VAL_ERR_TYPE) return st;
    dec_t d;
    val_to_dec(&d, v, &st);
    if (st < 0 || st == VAL_EMPTY) return st;
    return dec_to_scaled(&d, out);
}

u8 val_to_bit(const val_t* v, i32* status) {
    *status = 0;
    switch (v->type) {
    case VAL_TYPE_CHAR:
    case VAL_TYPE_CHAR_VARYING:
    case VAL_TYPE_VARCHAR: {
        const u8* p;
        u32 n;
        // Trailing blanks are trimmed and every remaining byte must be a digit. Any nonzero digit
        // makes the bit 1: "007" gives 1, "000 " gives 0, "   " gives VAL_EMPTY, and "1a" gives
        // VAL_ERR_DIGITS.
        val_span(v, &p, &n);
        while (n > 0 && p[n - 1] == ' ') n--;
        if (n == 0) {
            *status = VAL_EMPTY;
            return 0;
        }
        u8 bit = 0;
        for (u32 i = 0; i < n; i++) {
            if (p[i] < '0' || p[i] > '9') {
                *status = VAL_ERR_DIGITS;
                return 0;
            }
            if (p[i] != '0') bit = 1;
        }
        return bit;
    }
    case VAL_TYPE_BIT:
        // A BIT returns its stored byte as it is. A value with no byte falls through to
        // VAL_ERR_TYPE.
        if (!val_has_bytes(v, 1)) break;
        return v->data[0];
    case VAL_TYPE_TINYINT:
    case VAL_TYPE_SMALLINT:
    case VAL_TYPE_INTEGER:
    case VAL_TYPE_BIGINT: {
        i64 n;
        if (!val_int_read(v, &n)) break;
        return n != 0 ? 1 : 0;
    }
    case VAL_TYPE_DEC:
    case VAL_TYPE_REAL:
    case VAL_TYPE_FLOAT:
    case VAL_TYPE_DEC8: {
        // Other numbers go through val_to_double, and any nonzero value gives 1, so 0.001 gives 1.
        double d = val_to_double(v, status);
        return *status >= 0 && d != 0 ? 1 : 0;
    }
    default:
        break;
    }
    *status = VAL_ERR_TYPE;
    return 0;
}

i32 val_datetime_get(dtm_datetime_t* out, const val_t* v) {
    if (val_datetime_read(v, out)) return 0;
    // The record is zeroed before the error so out is defined on every return.
    memset(out, 0, sizeof *out);
    return VAL_ERR_TYPE;
}

i32 val_approx_text(double d, char* out, u32 capacity) {
    if (!std::isfinite(d)) return VAL_ERR_RANGE;
    // The text is built in t and copied out only once its length is known to fit, so out is
    // untouched on failure. Tracing 2.0: s is "2.000…E+00". Trailing zeros and then the bare point
    // are dropped, leaving "2". The "+" and the leading exponent zeros are skipped, but the last
    // digit is kept, giving "2E0".
    char t[64];
    u32 len = 0;
    if (d == 0) {
        memcpy(t, "0E0", 3);
        len = 3;
    } else {
        char s[64];
        int n = dec_format_sci(s, sizeof s, 1, 32, d);
        const char* e = n > 0 ? static_cast<const char*>(memchr(s, 'E', static_cast<size_t>(n))) : nullptr;
        // A failed format, or output with no 'E', is reported as out of range.
        if (e == nullptr) return VAL_ERR_RANGE;
        u32 m = static_cast<u32>(e - s);
        while (m > 0 && s[m - 1] == '0') m--;
        if (m > 0 && s[m - 1] == '.') m--;
        memcpy(t, s, m);
        len = m;
        t[len++] = 'E';
        const char* x = e + 1;
        // Only a minus sign is kept. The loop that follows stops before the last digit, so an
        // exponent of "00" stays "0".
        if (*x == '-') t[len++] = '-';
        if (*x == '-' || *x == '+') x++;
        while (*x == '0' && x[1] != '\0') x++;
        while (*x != '\0') t[len++] = *x++;
    }
    // len + 1 counts the terminator: capacity 4 takes "2E0" but not "1.5E0".
    if (len + 1 > capacity) return VAL_ERR_CUT;
    memcpy(out, t, len);
    out[len] = '\0';
    return static_cast<i32>(len);
}

i32 val_to_char_value(const val_t* src, val_t* dest) {
    if (!val_type_is_char(dest->type)) return VAL_ERR_NOT_HANDLED;
    const u32 limit = dest->decl_len;
    // The declared length must be below VAL_LEN_MAX, because a CHAR sets data_len to it.
    if (limit >= VAL_LEN_MAX) return VAL_ERR_CUT;
    char work[VAL_TEXT_WORK];
    const char* text;
    u32 n;
    i32 st = source_text(src, work, sizeof work, limit, &text, &n);
    if (st != 0) return st;
    if (n > limit) return VAL_ERR_CUT;
    // A CHAR takes its full declared length and the rest are blank padding. CHAR(5) from INTEGER
    // 42 writes "42   " with data_len 5, while VARCHAR(5) writes "42" with data_len 2. Nothing is
    // written until every check has passed.
    const u32 len = dest->type == VAL_TYPE_CHAR ? limit : n;
    if (len > 0 && dest->data == nullptr) return VAL_ERR_CUT;
    // memmove allows text, which may point into a binary source, to overlap dest->data.
    if (n > 0) memmove(dest->data, text, n);
    if (len > n) memset(dest->data + n, ' ', len - n);
    dest->data_len = static_cast<u16>(len);
    return 0;
}

char* val_to_c_text(const val_t* v, char* buf, u32 capacity, i32* status) {
    // A sentinel data_len has no bytes to copy and is a type error.
    if (val_len_is_sentinel(v->data_len)) {
        *status = VAL_ERR_TYPE;
        return nullptr;
    }
    const u8* p;
    u32 n;
    val_span(v, &p, &n);
    // Only a varying CHAR is padded: declared length 6 holding "abc" needs capacity 7 and gives
    // "abc   ". Because total is 64-bit, total + 1 cannot wrap.
    const u64 total = v->type == VAL_TYPE_CHAR_VARYING && n < v->decl_len ? v->decl_len : n;
    if (buf == nullptr || total + 1 > capacity) {
        *status = VAL_ERR_CUT;
        return nullptr;
    }
    memmove(buf, p, n);
    memset(buf + n, ' ', static_cast<size_t>(total - n));
    buf[total] = '\0';
    *status = 0;
    return buf;
}

char* val_bytes_to_c_text(const u8* bytes, u32 n, char* buf, u32 capacity, i32* status) {
    // n + 1 is taken in 64 bits, so an n of the u32 maximum cannot wrap to 0 and pass.
    if (buf == nullptr || (bytes == nullptr && n > 0) || static_cast<u64>(n) + 1 > capacity) {
        *status = VAL_ERR_CUT;
        return nullptr;
    }
    if (n > 0) memmove(buf, bytes, n);
    buf[n] = '\0';
    *status = 0;
    return buf;
}

char* val_to_c_text_cut(const val_t* v, char* buf, u32 max, i32* status) {
    if (val_len_is_sentinel(v->data_len)) {
        *status = VAL_ERR_TYPE;
        return nullptr;
    }
    const u8* p;
    u32 n;
    val_span(v, &p, &n);
    // Bytes past max are dropped only while they are blanks. With max 3, "ab   " shrinks to "ab ",
    // while "abcd" fails at 'd' before buf is touched.
    for (; n > max; n--) {
        if (p[n - 1] != ' ') {
            *status = VAL_ERR_CUT;
            return nullptr;
        }
    }
    if (buf == nullptr) {
        *status = VAL_ERR_CUT;
        return nullptr;
    }
    // After the copy all trailing blanks go too, so "ab " ends as "ab".
    memmove(buf, p, n);
    while (n > 0 && buf[n - 1] == ' ') n--;
    buf[n] = '\0';
    *status = 0;
    return buf;
}

i32 val_to_lob_in_row(val_t* dest, const val_t* src, u32 as_text) {
    if (val_is_null(src)) {
        dest->data_len = VAL_LEN_NULL;
        return 0;
    }
    // Sentinel lengths other than NULL have no bytes to copy.
    if (val_len_is_sentinel(src->data_len)) return VAL_ERR_TYPE;
    if (dest->data == nullptr) return VAL_ERR_CUT;
    // Bytes are copied as stored unless a TEXT destination takes a number, which is written as its
    // text.
    if (as_text == 0 || !val_type_is_numeric(src->type)) {
        const u8* p;
        u32 n;
        if (val_type_is_lob(src->type)) {
            // A LOB source is read by its checked extent, never past it.
            if (val_lob_extent(src, &n) != 0) return VAL_ERR_RANGE;
            p = src->data;
        } else {
            val_span(src, &p, &n);
        }
        // A destination scale below VAL_HEX_SCALE takes the bytes raw.
        if (dest->scale < VAL_HEX_SCALE) {
            if (n > VAL_LOB_IN_ROW_MAX) return VAL_ERR_CUT;
            put_in_row(dest, p, n);
            return 0;
        }
        // Hexadecimal text: every pair checked before anything is written.
        if (n % 2 != 0) return VAL_ERR_HEX;
        // "4A0f" (n 4) becomes the two bytes 0x4A and 0x0F, with length 2. The destination scale
        // is then lowered by VAL_HEX_SCALE.
        if (n / 2 > VAL_LOB_IN_ROW_MAX) return VAL_ERR_CUT;
        for (u32 i = 0; i < n; i++)
            if (util_hex_digit_value(static_cast<char>(p[i])) < 0) return VAL_ERR_HEX;
        u8* out = dest->data + VAL_LOB_HDR_SIZE;
        for (u32 i = 0; i < n; i += 2)
            out[i / 2] = static_cast<u8>(util_hex_digit_value(static_cast<char>(p[i])) * 16 +
                                         util_hex_digit_value(static_cast<char>(p[i + 1])));
        val_lob_mark_in_row(dest->data);
        val_lob_len_set(dest->data, n / 2);
        dest->data_len = static_cast<u16>(n / 2 + VAL_LOB_HDR_SIZE);
        dest->scale = static_cast<u16>(dest->scale - VAL_HEX_SCALE);
        return 0;
    }
    // A BIT has no number text for a TEXT destination here.
    if (src->type == VAL_TYPE_BIT) return VAL_ERR_NOT_HANDLED;
    char work[VAL_TEXT_WORK];
    const char* text;
    u32 n;
    i32 st = source_text(src, work, sizeof work, VAL_TEXT_MAX, &text, &n);
    if (st != 0) return st;
    put_in_row(dest, text, n);
    return 0;
}

void val_lob_fetch_set_hook(val_lob_fetch_hook_t hook) { g_lob_fetch_hook.store(hook); }

char* val_lob_fetch(const val_t* v, u32 max, char* buf, u32 flags) {
    val_lob_fetch_hook_t hook = g_lob_fetch_hook.load();
    return hook != nullptr ? hook(v, max, buf, flags) : nullptr;
}

i32 val_lob_text_get(const val_t* v, u32 max, val_lob_text_t* out) {
    // The defaults are set first, so on every failure return out reads as an empty text with
    // nothing fetched.
    out->text = "";
    out->n = 0;
    out->fetched = nullptr;
    if (!val_type_is_lob(v->type)) return VAL_ERR_TYPE;
    u32 extent;
    if (val_lob_extent(v, &extent) != 0) return VAL_ERR_RANGE;
    if (val_lob_is_in_row(v->data)) {
        out->text = chars(v->data + VAL_LOB_HDR_SIZE);
        // In-row text is read in place. It stops at the first zero byte or at the end of the
        // checked extent past the header.
        out->n = static_cast<u32>(strnlen(out->text, extent - VAL_LOB_HDR_SIZE));
        return 0;
    }
    // A null buf asks the hook for a block of its own. That block is kept in fetched for
    // val_lob_text_release.
    char* p = val_lob_fetch(v, max, nullptr, 0);
    if (p == nullptr) return VAL_ERR_TYPE;
    out->text = p;
    out->n = static_cast<u32>(strnlen(p, max));
    out->fetched = p;
    return 0;
}

void val_lob_text_release(val_lob_text_t* t) {
    mpool_free(t->fetched);
    // fetched is cleared so a second release does not free the same block again.
    t->fetched = nullptr;
}

i32 val_int64_fits_int8(i64 n) { return n >= INT8_MIN && n <= INT8_MAX ? 0 : VAL_ERR_RANGE; }

i32 val_int64_fits_int16(i64 n) { return n >= INT16_MIN && n <= INT16_MAX ? 0 : VAL_ERR_RANGE; }

i32 val_int64_fits_int32(i64 n) { return n >= INT32_MIN && n <= INT32_MAX ? 0 : VAL_ERR_RANGE; }

// Both bounds, -2^63 and 2^63, are exact doubles. The upper bound is exclusive because 2^63 is
// past INT64_MAX. NaN fails both comparisons.
i32 val_double_fits_int64(double d) {
    return d >= -9223372036854775808.0 && d < 9223372036854775808.0 ? 0 : VAL_ERR_RANGE;
}
