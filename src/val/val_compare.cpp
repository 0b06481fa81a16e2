/*
 * Orders two values of the value layer, returning -1, 0, 1 or VAL_CMP_NONE, and reports through an
 * optional outcome whether NULLs or empty texts took part. val_compare settles the length
 * sentinels (NULL, MIN, MAX) first, then tries a same-code fast path, then looks up the comparison
 * type table to decide whose type routine runs. val_compare_by_type dispatches on the right
 * value's code and applies the order byte once. Each routine reads its right operand in its own
 * form and converts the left to match, with tolerance tests for approximate numbers and
 * case-folded, blank-trimmed text. The val_key_compare_* family compares index keys of one known
 * type directly, with no table and no tolerances.
 */
#include "val/val_compare.h"

#include <cmath>
#include <cstring>

#include "dtm/dtm_calendar.h"
#include "dtm/dtm_interval.h"
#include "dtm/dtm_literal.h"
#include "dtm/dtm_packed.h"
#include "dtm/dtm_store.h"
#include "util/util_byte.h"
#include "util/util_mpool.h"
#include "util/util_numtext.h"
#include "val/val_conv.h"
#include "val/val_dec_form.h"
#include "val/val_dec_packed.h"
#include "val/val_decnum.h"
#include "val/val_value_int.h"

// Indexed by val_compare_type as left code times VAL_TYPE_TABLE_COUNT plus right code. val_compare
// uses an entry only for two different codes. When the entry equals the right's code, or is DEC
// with a DEC8 right, the right's routine runs; otherwise the pair is exchanged and the left's
// routine runs. An entry equal to VAL_CMP_TYPE_NONE ends the comparison with no order.
const i32 val_compare_type_table[VAL_TYPE_TABLE_COUNT * VAL_TYPE_TABLE_COUNT] = {
     0,  0,  2,  3,  4,  8,  8,  8,  8,  9, 10, 11, 30, 30, 14, 15, 16, 17, 18,  0, 20, 21,  9,  // 0
     0,  1,  2,  3,  4,  8,  8,  8,  8,  9, 10, 11, 30, 30, 14, 15, 16, 17, 18,  0, 20, 21,  9,  // 1
     2,  2,  2,  3,  4,  8,  8,  8,  8,  9, 10, 11, 30, 30, 14, 15, 16, 17, 18,  2, 20, 21,  9,  // 2
     3,  3,  3,  3, 30,  3,  3,  3,  3,  3,  3,  3, 30, 30, 30, 30, 30, 30, 30,  3, 30, 30,  3,  // 3
     4,  4,  4, 30,  4, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,  3, 30, 30, 30,  // 4
     8,  8,  8,  3, 30,  5,  6,  7,  8,  9, 10, 11, 30, 30, 30, 30, 30,  5,  5,  5, 30, 30, 22,  // 5
     8,  8,  8,  3, 30,  6,  6,  7,  8,  9, 10, 11, 30, 30, 30, 30, 30,  6,  6,  6, 30, 30, 22,  // 6
     8,  8,  8,  3, 30,  7,  7,  7,  8,  9, 10, 11, 30, 30, 30, 30, 30,  7,  7,  7, 30, 30, 22,  // 7
     8,  8,  8,  3, 30,  8,  8,  8,  8,  9, 10, 11, 30, 30, 30, 30, 30,  8,  8,  8, 30, 30,  9,  // 8
     9,  9,  9,  3, 30,  9,  9,  9,  9,  9, 10, 11, 30, 30, 30, 30, 30,  9,  9,  9, 30, 30,  9,  // 9
    10, 10, 10,  3, 30, 10, 10, 10, 10, 10, 10, 11, 30, 30, 30, 30, 30, 30, 30, 10, 30, 30, 10,  // 10
    11, 11, 11,  3, 30, 11, 11, 11, 11, 11, 11, 11, 30, 30, 30, 30, 30, 30, 30, 11, 30, 30, 11,  // 11
    30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,  // 12
    30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,  // 13
    14, 14, 14, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 14, 30, 16, 30, 30, 14, 30, 30, 30,  // 14
    15, 15, 15, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 15, 16, 30, 30, 15, 30, 30, 30,  // 15
    16, 16, 16, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 16, 16, 16, 30, 30, 16, 30, 30, 30,  // 16
    17, 17, 17, 30, 30,  8,  8,  8,  8,  9, 30, 30, 30, 30, 30, 30, 30, 17, 18, 17, 30, 30,  9,  // 17
    18, 18, 18, 30, 30,  8,  8,  8,  8,  9, 30, 30, 30, 30, 30, 30, 30, 17, 18, 18, 30, 30,  9,  // 18
     0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 30, 30, 14, 15, 16, 17, 18,  2, 20, 21,  9,  // 19
    20, 20, 20, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,  0, 20, 30, 30,  // 20
    21, 21, 21, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,  0, 30, 21, 30,  // 21
     9,  9,  9,  3, 30, 22, 22, 22,  8,  9, 10, 11, 30, 30, 30, 30, 30,  9,  9,  9, 30, 30,  9,  // 22
};

namespace {

// swapped and val_order_apply leave this value as it is, so it survives any reversal of a result.
constexpr int NONE = VAL_CMP_NONE;

// 1 and -1 trade places, while 0, NONE and any other value stay. This lets a routine run with its
// operands exchanged be mapped back to left against right.
inline int swapped(int r) { return r == 1 || r == -1 ? -r : r; }

// Two comparisons give -1, 0 or 1 with no subtraction, so no overflow is possible even at a type's
// limits.
template <class T>
inline int order_of(T a, T b) {
    return (a > b) - (a < b);
}

// outcome is optional: a null pointer drops the report.
inline void put(val_outcome_t* outcome, val_outcome_t v) {
    if (outcome != nullptr) *outcome = v;
}

// Lower case for ASCII only: 'A' to 'Z' gain 32, and every other byte, including those above 127,
// stays as it is.
inline u8 fold(u8 c) { return c >= 'A' && c <= 'Z' ? static_cast<u8>(c + 32) : c; }

// fold of each byte of a word loaded from memory.
inline u64 fold8(u64 x) {
    // Each byte's low7 is at most 0x7F, so adding 0x25 or 0x3F never carries into the next byte,
    // and the sum's high bit tests low7 > 'Z' or low7 >= 'A'. For example 'A' (0x41): 0x41 + 0x25
    // = 0x66 has no high bit, while 0x41 + 0x3F = 0x80 has one, so the byte is upper case.
    constexpr u64 ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    const u64 low7 = x & ~high;
    const u64 above_z = low7 + ones * (0x7F - 'Z');  // high bit set where the byte's low 7 bits pass 'Z'
    const u64 from_a = low7 + ones * (0x80 - 'A');   // high bit set where they reach 'A'
    // ~x drops bytes whose own high bit is set, so they stay unchanged, as in fold. Shifting 0x80
    // right by 2 gives 0x20 within the same byte, and the OR adds it, turning 'A' into 'a'.
    const u64 upper = from_a & ~above_z & ~x & high;
    return x | upper >> 2;
}

// The memory index of the first non-zero byte of a word loaded from memory.
inline u32 first_byte_of(u64 v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // v must be non-zero, as the count builtins are undefined for 0; callers pass x ^ y of words
    // already found unequal. Big-endian memory puts the first byte in the top bits, so leading
    // zeros divided by 8 give its index; the other branch counts trailing zeros.
    return static_cast<u32>(__builtin_clzll(v)) / 8;
#else
    return static_cast<u32>(__builtin_ctzll(v)) / 8;
#endif
}

// The 32-bit form of first_byte_of for word_compare4, with the same non-zero precondition.
inline u32 first_byte_of32(u32 v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return static_cast<u32>(__builtin_clz(v)) / 8;
#else
    return static_cast<u32>(__builtin_ctz(v)) / 8;
#endif
}

// The 8 or 4 bytes at `at` of two texts, folded: 0 when equal, else the
// order of their first different folded byte.
inline int word_compare8(const u8* a, const u8* b, u32 at) {
    u64 x, y;
    memcpy(&x, a + at, 8);
    memcpy(&y, b + at, 8);
    // Equal raw bytes fold to equal bytes, so the folding is skipped.
    if (x == y) return 0;
    x = fold8(x);
    y = fold8(y);
    if (x == y) return 0;
    // x ^ y is non-zero here, and its first non-zero byte is the first place where the folded
    // texts differ. That byte is folded again from memory to give its order.
    const u32 k = at + first_byte_of(x ^ y);
    return fold(a[k]) < fold(b[k]) ? -1 : 1;
}

// The 4-byte form of word_compare8. Each word widens to 64 bits for fold8, where the upper bytes
// are zero and stay zero, and narrows back.
inline int word_compare4(const u8* a, const u8* b, u32 at) {
    u32 x, y;
    memcpy(&x, a + at, 4);
    memcpy(&y, b + at, 4);
    if (x == y) return 0;
    x = static_cast<u32>(fold8(x));
    y = static_cast<u32>(fold8(y));
    if (x == y) return 0;
    const u32 k = at + first_byte_of32(x ^ y);
    return fold(a[k]) < fold(b[k]) ? -1 : 1;
}

// High bit of each byte of w set where the byte is not a blank.
inline u64 non_blank_bytes(u64 w) {
    // Per byte, t is zero exactly where the byte is a blank. Adding 0x7F to t's low 7 bits sets
    // the high bit when any of them is set, and the OR with t adds t's own high bit, so only a
    // blank leaves the high bit clear. For example 'a' (0x61) gives t = 0x41, and 0x41 + 0x7F =
    // 0xC0 has the high bit set.
    constexpr u64 low7 = 0x7F7F7F7F7F7F7F7Full;
    const u64 t = w ^ 0x2020202020202020ull;
    return (((t & low7) + low7) | t) & ~low7;
}

// The length without trailing blanks, a word at a time from the end.
inline u32 trim_blanks(const u8* p, u32 n) {
    // Each pass tests the last 8 bytes still counted; a word of all blanks drops 8 and the loop
    // moves on.
    while (n >= 8) {
        u64 w;
        memcpy(&w, p + n - 8, 8);
        const u64 m = non_blank_bytes(w);
        // On little-endian memory the last byte is the most significant, so the leading zero bits
        // of m divided by 8 count the blanks at the word's end. For example, two letters then six
        // blanks put the highest set bit in byte 1, giving 48 leading zeros, so n drops by 6.
        if (m != 0) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            return n - static_cast<u32>(__builtin_ctzll(m)) / 8;
#else
            return n - static_cast<u32>(__builtin_clzll(m)) / 8;
#endif
        }
        n -= 8;
    }
    while (n > 0 && p[n - 1] == ' ') n--;
    return n;
}

inline const char* chars(const u8* p) { return reinterpret_cast<const char*>(p); }

// n bytes are read least significant first into the low bytes of the result; n must be at most 8
// so that nothing is shifted out.
inline u64 load_le(const u8* p, u32 n) {
    u64 v = 0;
    for (u32 i = n; i > 0; i--) v = v << 8 | p[i - 1];
    return v;
}

// The date part of 1900-01-01, the date of every TIME.
constexpr u64 TIME_DATE_PART = 1900 | 1u << 15 | 1u << 19;

// Order keys of the packed date and time parts: the fields of the unpacked
// form from the year (or the hour) down, each masked to its stored width,
// side by side, so that keys order as dtm_datetime_compare orders the
// unpacked records.
inline u64 day_key(u64 date) { return (date & 0x7FFF) << 9 | ((date >> 15) & 0xF) << 5 | ((date >> 19) & 0x1F); }
// The packed time's lowest 5 bits go highest, then two 6-bit fields, then 20 bits at the bottom,
// for 37 bits in all. day_key's three fields take 15 + 4 + 5 = 24 bits.
inline u64 time_key(u64 time) {
    return (time & 0x1F) << 32 | ((time >> 5) & 0x3F) << 26 | ((time >> 11) & 0x3F) << 20 | ((time >> 17) & 0xFFFFF);
}
// The three stored DATE bytes, read little-endian, become its key.
inline u64 date_key(const u8* p) { return day_key(p[0] | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16); }

// The key of a DATE (at midnight), TIME (on 1900-01-01) or TIMESTAMP; false
// for another type or missing bytes.
inline bool datetime_key(const val_t* v, u64* key) {
    // time stays 0 for a DATE, so a DATE keys as midnight of its day.
    u64 date, time = 0;
    switch (v->type) {
    case VAL_TYPE_DATE:
        if (!val_has_bytes(v, DTM_PACKED_DATE_SIZE)) return false;
        date = load_le(v->data, DTM_PACKED_DATE_SIZE);
        break;
    case VAL_TYPE_TIME:
        if (!val_has_bytes(v, DTM_PACKED_TIME_SIZE)) return false;
        date = TIME_DATE_PART;
        time = load_le(v->data, DTM_PACKED_TIME_SIZE);
        break;
    case VAL_TYPE_TIMESTAMP:
        if (!val_has_bytes(v, DTM_PACKED_SIZE)) return false;
        date = load_le(v->data, DTM_PACKED_DATE_SIZE);
        time = load_le(v->data + DTM_PACKED_TIME_OFFSET, DTM_PACKED_TIME_SIZE);
        break;
    default:
        return false;
    }
    *key = day_key(date) << 37 | time_key(time);
    return true;
}

// The ratio test of a against b with tolerance t. lower_single makes the
// test of the lower bound on the ratio rounded to single precision, as the
// integer-against-REAL helpers do.
int ratio(double a, double b, double t, bool lower_single) {
    // Infinite or NaN operands have no order.
    if (!std::isfinite(a) || !std::isfinite(b)) return NONE;
    // A zero a is an exact test: the sign of b decides, with no tolerance.
    if (a == 0) return b < 0 ? 1 : (b == 0 ? 0 : -1);
    if (a > 0) {
        if (b <= 0) return 1;
        // Both operands are positive here, so a/b - 1 > -1. When a exceeds b by more than t times
        // b, the result is 1. For example, a = b·(1 + t/2) gives r = t/2, which lies within [-t,
        // t], so the result is 0.
        double r = a / b - 1;
        if (r > t) return 1;
        // Here r lies in (-1, t]: within single precision's range.
        double low = lower_single ? static_cast<double>(static_cast<float>(r)) : r;
        return low >= -t ? 0 : -1;
    }
    // For a negative a, a non-negative b puts a below. For two negatives, r > t means |a| exceeds
    // |b| beyond the tolerance, so a is the lower value; r < -t means a is the higher.
    if (b >= 0) return -1;
    double r = a / b - 1;
    if (r > t) return -1;
    double low = lower_single ? static_cast<double>(static_cast<float>(r)) : r;
    return low < -t ? 1 : 0;
}

// A REAL operand, exact as a float.
inline bool real_read(const val_t* v, float* f) {
    double d;
    // The result is false unless v is a REAL that reads; the approximate read gives a double,
    // which is narrowed here.
    if (v->type != VAL_TYPE_REAL || !val_approx_read(v, &d)) return false;
    *f = static_cast<float>(d);
    return true;
}

// The leading integer of a text as the C library's strtoll reads it: white
// space, a sign, digits up to the first other byte, saturating at the 64-bit
// limits, 0 when there are none. *empty when the text holds only white space.
i64 leading_int64(const u8* p, u32 n, bool* empty) {
    // i skips blanks and the control bytes \t through \r.
    u32 i = 0;
    while (i < n && (p[i] == ' ' || (p[i] >= '\t' && p[i] <= '\r'))) i++;
    *empty = i == n || p[i] == '\0';
    bool negative = false;
    // A sign with no digits after it reads as 0 and does not count as empty.
    if (i < n && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
    // The negative limit is 2^63, one more than the positive limit, so -2^63 reads exactly.
    const u64 limit = negative ? u64{1} << 63 : (u64{1} << 63) - 1;
    u64 m = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; i++) {
        u32 d = p[i] - '0';
        // m * 10 + d stays within limit exactly when m <= (limit - d) / 10 under floor division.
        // Past that point m sticks at the limit and any further digits are ignored. For example,
        // twenty 9s read as 2^63 - 1.
        if (m > (limit - d) / 10) {
            m = limit;
            break;
        }
        m = m * 10 + d;
    }
    // 0 - m is computed in unsigned arithmetic, so m = 2^63 wraps to -2^63 with no signed
    // overflow.
    return negative ? static_cast<i64>(0 - m) : static_cast<i64>(m);
}

// The integer routines: a left value of any type against the integer r of
// the right value (BIT, TINYINT, SMALLINT, INTEGER or BIGINT).
int int_routine(const val_t* left, const val_t* right, val_outcome_t* outcome) {
    i64 r;
    // r is the right's integer at any width. wide selects the 64-bit helpers only for a BIGINT
    // right; BIT through INTEGER go through the 32-bit helpers.
    if (!val_int_read(right, &r)) return NONE;
    const bool wide = right->type == VAL_TYPE_BIGINT;
    switch (left->type) {
    case VAL_TYPE_CHAR:
    case VAL_TYPE_CHAR_VARYING:
    case VAL_TYPE_VARCHAR: {
        i32 st;
        i64 l = val_to_int64(left, &st);
        if (st < 0) return NONE;
        // An empty left text is reported as a NULL left and sorts below.
        if (st == VAL_EMPTY) {
            put(outcome, VAL_OUTCOME_LEFT_NULL);
            return -1;
        }
        return order_of(l, r);
    }
    case VAL_TYPE_BIT:
    case VAL_TYPE_TINYINT:
    case VAL_TYPE_SMALLINT:
    case VAL_TYPE_INTEGER:
    case VAL_TYPE_BIGINT: {
        i64 l;
        if (!val_int_read(left, &l)) return NONE;
        return order_of(l, r);
    }
    case VAL_TYPE_DEC: {
        dec_t d;
        if (!val_dec_read(left, &d)) return NONE;
        // The helpers take the integer first, so their result is right against left; swapped turns
        // it back.
        return swapped(wide ? val_int64_dec_compare(r, &d) : val_int32_dec_compare(static_cast<i32>(r), &d));
    }
    case VAL_TYPE_REAL: {
        float f;
        if (!real_read(left, &f)) return NONE;
        return swapped(wide ? val_int64_real_compare(r, f) : val_int32_real_compare(static_cast<i32>(r), f));
    }
    case VAL_TYPE_FLOAT: {
        double d;
        if (!val_approx_read(left, &d)) return NONE;
        return swapped(wide ? val_int64_float_compare(r, d) : val_int32_float_compare(static_cast<i32>(r), d));
    }
    case VAL_TYPE_BINARY:
    case VAL_TYPE_VARBINARY: {
        // A BIT right has no order against binary bytes.
        if (right->type == VAL_TYPE_BIT) return NONE;
        i32 st;
        i64 l = val_to_int64(left, &st);
        // Only a negative status stops the comparison; no empty case is reported for binary bytes.
        if (st < 0) return NONE;
        return order_of(l, r);
    }
    case VAL_TYPE_DEC8: {
        dec_scaled_t s;
        if (!val_dec8_read(left, &s)) return NONE;
        // A DEC8 left uses the 64-bit helper for every integer width.
        return swapped(val_int64_dec8_compare(r, &s));
    }
    default:
        return NONE;
    }
}

// A text as a DEC digit form: 0, 109 or a negative status.
i32 text_dec(const val_t* v, dec_t* out) {
    const u8* p;
    u32 n;
    val_span(v, &p, &n);
    return dec_from_text(chars(p), n, out);
}

// A left of any type against a right DEC digit form, for the DEC and DEC8
// routines; the left's DEC8 and approximate rows are the callers'.
int against_dec(const val_t* left, const dec_t* right, val_outcome_t* outcome) {
    dec_t l;
    switch (left->type) {
    case VAL_TYPE_CHAR:
    case VAL_TYPE_CHAR_VARYING:
    case VAL_TYPE_VARCHAR: {
        i32 st = text_dec(left, &l);
        if (st < 0) return NONE;
        // An empty left text is reported as a NULL left and orders as -1.
        if (st == VAL_EMPTY) {
            put(outcome, VAL_OUTCOME_LEFT_NULL);
            return -1;
        }
        return dec_compare(&l, right);
    }
    case VAL_TYPE_DEC:
        if (!val_dec_read(left, &l)) return NONE;
        return dec_compare(&l, right);
    case VAL_TYPE_BINARY:
    case VAL_TYPE_VARBINARY: {
        const u8* p;
        u32 n;
        val_span(left, &p, &n);
        // Any non-zero status from the binary conversion, not only a negative one, gives no order.
        if (dec_from_binary(p, n, &l) != 0) return NONE;
        return dec_compare(&l, right);
    }
    default:
        return NONE;
    }
}

// A left REAL or FLOAT against a number known as a double (the DEC and DEC8
// routines): the REAL by the scaled test, the FLOAT by the ratio test.
int approx_left_against(const val_t* left, double r) {
    if (left->type == VAL_TYPE_REAL) {
        float f;
        if (!real_read(left, &f)) return NONE;
        // The REAL side is the one scaled by its own magnitude in val_real_double_compare.
        return val_real_double_compare(f, r);
    }
    double d;
    if (!val_approx_read(left, &d)) return NONE;
    return val_double_compare(d, r);
}

// The REAL (real_right) and FLOAT routines: a left of any type against the
// right's number.
int approx_routine(const val_t* left, const val_t* right, bool real_right, val_outcome_t* outcome) {
    double r;
    // The right must carry the code the caller names and read as a double. rf is its
    // single-precision value, used for the REAL tests.
    if (right->type != (real_right ? VAL_TYPE_REAL : VAL_TYPE_FLOAT) || !val_approx_read(right, &r)) return NONE;
    const float rf = static_cast<float>(r);
    // A left known as a double: from the REAL's side by the scaled test, or
    // by the ratio test against a FLOAT.
    auto against = [&](double x) { return real_right ? swapped(val_real_double_compare(rf, x)) : val_double_compare(x, r); };
    switch (left->type) {
    case VAL_TYPE_CHAR:
    case VAL_TYPE_CHAR_VARYING:
    case VAL_TYPE_VARCHAR: {
        i32 st;
        double l = val_to_double(left, &st);
        if (st < 0) return NONE;
        if (st == VAL_EMPTY) {
            put(outcome, VAL_OUTCOME_LEFT_NULL);
            return -1;
        }
        return against(l);
    }
    case VAL_TYPE_BIT:
    case VAL_TYPE_TINYINT:
    case VAL_TYPE_SMALLINT:
    case VAL_TYPE_INTEGER: {
        i64 i;
        if (!val_int_read(left, &i)) return NONE;
        const i32 n = static_cast<i32>(i);
        // The 32-bit helpers serve BIT through INTEGER, and BIGINT goes through the 64-bit ones
        // below.
        return real_right ? val_int32_real_compare(n, rf) : val_int32_float_compare(n, r);
    }
    case VAL_TYPE_BIGINT: {
        i64 i;
        if (!val_int_read(left, &i)) return NONE;
        return real_right ? val_int64_real_compare(i, rf) : val_int64_float_compare(i, r);
    }
    case VAL_TYPE_DEC: {
        dec_t d;
        if (!val_dec_read(left, &d)) return NONE;
        return against(dec_to_double(&d));
    }
    case VAL_TYPE_REAL: {
        float l;
        if (!real_read(left, &l)) return NONE;
        // Two REALs use the REAL tolerance. A REAL left against a FLOAT right is scaled by the
        // left's magnitude.
        return real_right ? val_real_compare(l, rf) : val_real_double_compare(l, r);
    }
    case VAL_TYPE_FLOAT: {
        double l;
        if (!val_approx_read(left, &l)) return NONE;
        return against(l);
    }
    case VAL_TYPE_DEC8: {
        dec_scaled_t s;
        if (!val_dec8_read(left, &s)) return NONE;
        return against(dec_scaled_to_double(&s));
    }
    default:
        return NONE;
    }
}

// A negative target parses the text as any date-time literal; otherwise it is parsed as the target
// code, and the parsed precision is discarded. Success is any non-negative status, which callers
// then test for DTM_WARN_EMPTY.
bool datetime_of_text(const val_t* v, i32 target, dtm_datetime_t* out, i32* st) {
    const u8* p;
    u32 n;
    val_span(v, &p, &n);
    i32 precision;
    *st = target < 0 ? dtm_literal_parse(chars(p), n, out) : dtm_datetime_parse(chars(p), n, target, out, &precision);
    return *st >= 0;
}

// The bytes of two stored intervals of one code, type words from the scale
// words: -1, 0, 1, or NONE.
int interval_compare(const val_t* left, const val_t* right) {
    // Both values must carry the same interval code, which the caller checks. Each type word comes
    // from the value's scale, not from its stored bytes, so the two qualifiers may differ.
    if (left->type == VAL_TYPE_INTERVAL_YM) {
        if (!val_has_bytes(left, DTM_INTERVAL_YM_STORED_SIZE) || !val_has_bytes(right, DTM_INTERVAL_YM_STORED_SIZE))
            return NONE;
        dtm_interval_ym_t a, b;
        dtm_interval_ym_read(&a, left->data);
        dtm_interval_ym_read(&b, right->data);
        a.type = left->scale;
        b.type = right->scale;
        return dtm_interval_ym_compare(&a, &b);
    }
    if (!val_has_bytes(left, DTM_INTERVAL_DT_STORED_SIZE) || !val_has_bytes(right, DTM_INTERVAL_DT_STORED_SIZE))
        return NONE;
    dtm_interval_dt_t a, b;
    dtm_interval_dt_read(&a, left->data);
    dtm_interval_dt_read(&b, right->data);
    a.type = left->scale;
    b.type = right->scale;
    return dtm_interval_dt_compare(&a, &b);
}

// Both values have n data bytes to read.
inline bool both_have(const val_t* l, const val_t* r, u32 n) { return val_has_bytes(l, n) && val_has_bytes(r, n); }

// Two values of one code whose routine compares them directly: the
// routine's result, without its dispatch. False leaves the pair to it.
inline bool same_type(const val_t* left, const val_t* right, int* r) {
    const u8 *a = left->data, *b = right->data;
    switch (left->type) {
    case VAL_TYPE_CHAR:
    case VAL_TYPE_CHAR_VARYING:
    case VAL_TYPE_VARCHAR:
        *r = val_char_compare(left, right);
        return true;
    case VAL_TYPE_BIT:
        // A value shorter than its code's width is left to the dispatch, whose reads then decide.
        if (!both_have(left, right, 1)) return false;
        *r = order_of(a[0], b[0]);
        return true;
    case VAL_TYPE_TINYINT:
        if (!both_have(left, right, 1)) return false;
        *r = order_of(static_cast<i8>(a[0]), static_cast<i8>(b[0]));
        return true;
    case VAL_TYPE_SMALLINT:
        if (!both_have(left, right, 2)) return false;
        *r = order_of(static_cast<i16>(le_read_u16(a)), static_cast<i16>(le_read_u16(b)));
        return true;
    case VAL_TYPE_INTEGER:
        if (!both_have(left, right, 4)) return false;
        *r = order_of(static_cast<i32>(le_read_u32(a)), static_cast<i32>(le_read_u32(b)));
        return true;
    case VAL_TYPE_BIGINT:
        if (!both_have(left, right, 8)) return false;
        *r = order_of(static_cast<i64>(le_read_u64(a)), static_cast<i64>(le_read_u64(b)));
        return true;
    // Packed bytes compare directly only when both values share declared length, scale and data
    // length, and that length is within the packed bounds. Any other DEC pair goes through
    // val_compare_dec's conversions.
    case VAL_TYPE_DEC: {
        const u32 n = right->data_len;
        if (left->decl_len != right->decl_len || left->scale != right->scale || left->data_len != n ||
            n < DEC_PACKED_MIN || n > DEC_PACKED_MAX || a == nullptr || b == nullptr)
            return false;
        *r = dec_packed_compare(n, a, b);
        return true;
    }
    // Only DATE takes the key path here; TIME and TIMESTAMP pairs go through val_compare_datetime.
    case VAL_TYPE_DATE:
        if (!both_have(left, right, DTM_PACKED_DATE_SIZE)) return false;
        *r = order_of(date_key(a), date_key(b));
        return true;
    default:
        return false;
    }
}

}  // namespace

i32 val_compare_type(u32 left, u32 right) {
    // A code past the table has no comparison type.
    if (left >= VAL_TYPE_TABLE_COUNT || right >= VAL_TYPE_TABLE_COUNT) return VAL_CMP_TYPE_NONE;
    return val_compare_type_table[left * VAL_TYPE_TABLE_COUNT + right];
}

int val_order_apply(int result, i8 order) {
    // 'D' or 'd' reverses the result; any other order byte keeps it.
    if (order == 'D' || order == 'd') return swapped(result);
    return result;
}

int val_compare(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome) {
    const u16 ln = left->data_len, rn = right->data_len;
    int r;
    // Sentinel lengths decide before any data is read. NULL sorts below every value but above MIN,
    // MIN is below everything, and MAX is above everything. Two NULLs are equal and reported as
    // such.
    if (ln == VAL_LEN_NULL || rn == VAL_LEN_NULL) {
        if (ln == rn) {
            put(outcome, VAL_OUTCOME_BOTH_NULL);
            r = 0;
        } else if (ln == VAL_LEN_NULL) {
            put(outcome, VAL_OUTCOME_LEFT_NULL);
            // For example, a NULL left gives 1 against a MIN right and -1 against any other right.
            r = rn == VAL_LEN_MIN ? 1 : -1;
        } else {
            put(outcome, VAL_OUTCOME_RIGHT_NULL);
            r = ln == VAL_LEN_MIN ? -1 : 1;
        }
        return val_order_apply(r, order);
    }
    put(outcome, VAL_OUTCOME_VALUES);
    // The left's sentinel is tested first, so two MINs give -1 and two MAXes give 1.
    if (ln == VAL_LEN_MIN) {
        r = -1;
    } else if (ln == VAL_LEN_MAX || rn == VAL_LEN_MIN) {
        r = 1;
    } else if (rn == VAL_LEN_MAX) {
        r = -1;
    } else {
        const u32 lt = left->type, rt = right->type;
        // On false the pair falls through to the general path below.
        if (lt == rt && same_type(left, right, &r)) return val_order_apply(r, order);
        // For equal codes the entry is the code itself, so the right's routine is chosen below.
        i32 entry = static_cast<i32>(lt);
        if (lt != rt) {
            entry = val_compare_type(lt, rt);
            // No order byte: two values without an order stay so.
            if (entry == VAL_CMP_TYPE_NONE) return NONE;
        }
        // TEXT on either side goes to val_text_compare with the TEXT as its right operand,
        // exchanging the pair when the left is the TEXT.
        if (lt == VAL_TYPE_TEXT) {
            r = swapped(val_text_compare(right, left));
        } else if (rt == VAL_TYPE_TEXT) {
            r = val_text_compare(left, right);
        } else if (lt == rt || entry == static_cast<i32>(rt) ||
                   (entry == static_cast<i32>(VAL_TYPE_DEC) && rt == VAL_TYPE_DEC8)) {
            // The order byte is applied by the dispatch, once.
            return val_compare_by_type(left, right, order, outcome);
        } else {
            // Otherwise the left's routine runs with the operands exchanged. Applying swapped
            // after the order byte gives the same result as the reverse order, since both only
            // negate.
            return swapped(val_compare_by_type(right, left, order, outcome));
        }
    }
    return val_order_apply(r, order);
}

int val_compare_by_type(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome) {
    int r;
    // The right's code picks the routine, which must accept a left of any code. outcome is written
    // only where a routine meets an empty text, so callers set VALUES themselves beforehand.
    switch (right->type) {
    case VAL_TYPE_CHAR:
    case VAL_TYPE_CHAR_VARYING:
    case VAL_TYPE_VARCHAR:
        r = val_compare_char(left, right, outcome);
        break;
    case VAL_TYPE_BIT:
    case VAL_TYPE_TINYINT:
    case VAL_TYPE_SMALLINT:
    case VAL_TYPE_INTEGER:
    case VAL_TYPE_BIGINT:
        r = int_routine(left, right, outcome);
        break;
    case VAL_TYPE_DEC:
        r = val_compare_dec(left, right, outcome);
        break;
    case VAL_TYPE_REAL:
        r = val_compare_real(left, right, outcome);
        break;
    case VAL_TYPE_FLOAT:
        r = val_compare_float(left, right, outcome);
        break;
    case VAL_TYPE_DATE:
    case VAL_TYPE_TIME:
    case VAL_TYPE_TIMESTAMP:
        r = val_compare_datetime(left, right, outcome);
        break;
    case VAL_TYPE_BINARY:
    case VAL_TYPE_VARBINARY:
        r = val_binary_compare(left, right);
        break;
    case VAL_TYPE_TEXT:
        r = val_text_compare(left, right);
        break;
    case VAL_TYPE_INTERVAL_YM:
    case VAL_TYPE_INTERVAL_DT:
        r = val_compare_interval(left, right);
        break;
    case VAL_TYPE_DEC8:
        r = val_compare_dec8(left, right, outcome);
        break;
    default:
        // Codes without a routine give no order, and the order byte does not touch it.
        return NONE;
    }
    return val_order_apply(r, order);
}

int val_compare_bit(const val_t* left, const val_t* right, val_outcome_t* outcome) {
    // All five integer routines share int_routine, which reads the right at its own width.
    return int_routine(left, right, outcome);
}

int val_compare_tinyint(const val_t* left, const val_t* right, val_outcome_t* outcome) {
    return int_routine(left, right, outcome);
}

int val_compare_smallint(const val_t* left, const val_t* right, val_outcome_t* outcome) {
    return int_routine(left, right, outcome);
}

int val_compare_integer(const val_t* left, const val_t* right, val_outcome_t* outcome) {
    return int_routine(left, right, outcome);
}

int val_compare_bigint(const val_t* left, const val_t* right, val_outcome_t* outcome) {
    return int_routine(left, right, outcome);
}

int val_compare_dec(const val_t* left, const val_t* right, val_outcome_t* outcome) {
    const u32 n = right->data_len;
    // Two DECs of one declared shape compare on their packed bytes, as in same_type's fast path.
    if (left->type == VAL_TYPE_DEC && left->decl_len == right->decl_len && left->scale == right->scale &&
        left->data_len == n && n >= DEC_PACKED_MIN && n <= DEC_PACKED_MAX && left->data != nullptr &&
        right->data != nullptr)
        return dec_packed_compare(n, left->data, right->data);
    dec_t r;
    if (!val_dec_read(right, &r)) return NONE;
    switch (left->type) {
    case VAL_TYPE_BIT:
    case VAL_TYPE_TINYINT:
    case VAL_TYPE_SMALLINT:
    case VAL_TYPE_INTEGER: {
        i64 i;
        if (!val_int_read(left, &i)) return NONE;
        // The helper takes the left first, so no swap is needed.
        return val_int32_dec_compare(static_cast<i32>(i), &r);
    }
    case VAL_TYPE_BIGINT: {
        i64 i;
        if (!val_int_read(left, &i)) return NONE;
        return val_int64_dec_compare(i, &r);
    }
    case VAL_TYPE_REAL:
    case VAL_TYPE_FLOAT:
        // The DEC is turned into a double and met by the REAL or FLOAT test.
        return approx_left_against(left, dec_to_double(&r));
    case VAL_TYPE_DEC8: {
        dec_scaled_t s;
        dec_t l;
        if (!val_dec8_read(left, &s) || dec_from_scaled(&l, &s) != 0) return NONE;
        return dec_compare(&l, &r);
    }
    default:
        // Text, DECs of another shape and binary bytes are handled here.
        return against_dec(left, &r, outcome);
    }
}

int val_compare_dec8(const val_t* left, const val_t* right, val_outcome_t* outcome) {
    dec_scaled_t rs;
    if (!val_dec8_read(right, &rs)) return NONE;
    switch (left->type) {
    case VAL_TYPE_BIT:
    case VAL_TYPE_TINYINT:
    case VAL_TYPE_SMALLINT:
    case VAL_TYPE_INTEGER:
    case VAL_TYPE_BIGINT: {
        i64 i;
        if (!val_int_read(left, &i)) return NONE;
        // Every integer width goes through the 64-bit helper.
        return val_int64_dec8_compare(i, &rs);
    }
    case VAL_TYPE_REAL:
    case VAL_TYPE_FLOAT:
        return approx_left_against(left, dec_scaled_to_double(&rs));
    case VAL_TYPE_DEC8: {
        dec_scaled_t ls;
        if (!val_dec8_read(left, &ls)) return NONE;
        // The same declared length and scale put both scaled integers on one scale, so they order
        // as plain integers. Otherwise both become digit forms.
        if (left->decl_len == right->decl_len && left->scale == right->scale) return order_of(ls.value, rs.value);
        dec_t l, r;
        if (dec_from_scaled(&l, &ls) != 0 || dec_from_scaled(&r, &rs) != 0) return NONE;
        return dec_compare(&l, &r);
    }
    default: {
        dec_t r;
        // Text, DEC and binary lefts meet the right as a digit form.
        if (dec_from_scaled(&r, &rs) != 0) return NONE;
        return against_dec(left, &r, outcome);
    }
    }
}

int val_compare_real(const val_t* left, const val_t* right, val_outcome_t* outcome) {
    return approx_routine(left, right, true, outcome);
}

int val_compare_float(const val_t* left, const val_t* right, val_outcome_t* outcome) {
    return approx_routine(left, right, false, outcome);
}

int val_compare_char(const val_t* left, const val_t* right, val_outcome_t* outcome) {
    const u8* t;
    u32 n;
    // The right is always text here; t and n are its bytes.
    val_span(right, &t, &n);
    switch (left->type) {
    case VAL_TYPE_CHAR:
    case VAL_TYPE_CHAR_VARYING:
    case VAL_TYPE_VARCHAR:
        return val_char_compare(left, right);
    case VAL_TYPE_DATE:
    case VAL_TYPE_TIME:
    case VAL_TYPE_TIMESTAMP: {
        dtm_datetime_t parsed, l;
        i32 st;
        // The right text is parsed as the left's own date-time code. An empty text is reported as
        // a NULL right, which sorts below.
        if (!datetime_of_text(right, left->type, &parsed, &st)) return NONE;
        if (st == DTM_WARN_EMPTY) {
            put(outcome, VAL_OUTCOME_RIGHT_NULL);
            return 1;
        }
        if (!val_datetime_read(left, &l)) return NONE;
        return dtm_datetime_compare(l, parsed);
    }
    case VAL_TYPE_SMALLINT: {
        i64 l;
        if (!val_int_read(left, &l)) return NONE;
        bool empty;
        // Only SMALLINT reads a leading integer: at most 63 bytes, with anything after the digits
        // ignored and saturation at the 64-bit limits. For example, "12abc" orders as 12.
        i64 r = leading_int64(t, n < 63 ? n : 63, &empty);
        if (empty) {
            put(outcome, VAL_OUTCOME_RIGHT_NULL);
            return 1;
        }
        return order_of(l, r);
    }
    case VAL_TYPE_TINYINT:
    case VAL_TYPE_INTEGER:
    case VAL_TYPE_BIGINT: {
        i64 l;
        if (!val_int_read(left, &l)) return NONE;
        i32 st;
        // The other integer codes take the whole text through util_str_to_int64, where a negative
        // status gives no order.
        i64 r = util_str_to_int64(chars(t), n, &st);
        if (st < 0) return NONE;
        if (st == VAL_EMPTY) {
            put(outcome, VAL_OUTCOME_RIGHT_NULL);
            return 1;
        }
        // A TINYINT or INTEGER left orders only against a number within its own range; the fits
        // helpers return 0 when the number fits.
        if (left->type == VAL_TYPE_TINYINT && val_int64_fits_int8(r) != 0) return NONE;
        if (left->type == VAL_TYPE_INTEGER && val_int64_fits_int32(r) != 0) return NONE;
        return order_of(l, r);
    }
    case VAL_TYPE_DEC:
    case VAL_TYPE_DEC8: {
        dec_t r, l;
        i32 st = text_dec(right, &r);
        if (st < 0) return NONE;
        if (st == VAL_EMPTY) {
            put(outcome, VAL_OUTCOME_RIGHT_NULL);
            return 1;
        }
        if (left->type == VAL_TYPE_DEC) {
            if (!val_dec_read(left, &l)) return NONE;
        } else {
            dec_scaled_t s;
            if (!val_dec8_read(left, &s) || dec_from_scaled(&l, &s) != 0) return NONE;
        }
        return dec_compare(&l, &r);
    }
    case VAL_TYPE_REAL:
    case VAL_TYPE_FLOAT: {
        double l, r;
        if (!val_approx_read(left, &l)) return NONE;
        // At most 319 bytes of the text are parsed, and the result is compared by the FLOAT ratio
        // test even for a REAL left.
        i32 st = util_str_to_double(chars(t), n < 319 ? n : 319, &r);
        if (st < 0) return NONE;
        if (st == VAL_EMPTY) {
            put(outcome, VAL_OUTCOME_RIGHT_NULL);
            return 1;
        }
        return val_double_compare(l, r);
    }
    case VAL_TYPE_BIT: {
        if (!val_has_bytes(left, 1)) return NONE;
        // The trimmed text reads as 0 only when every byte is '0', and an empty or all-blank text
        // also reads as 0, not NULL. For example, "0 0" keeps its inner blank, which is not '0',
        // so it reads as 1.
        u32 len = trim_blanks(t, n);
        u8 r = 0;
        for (u32 i = 0; i < len; i++)
            if (t[i] != '0') r = 1;
        return val_u8_compare(left->data[0], r);
    }
    case VAL_TYPE_BINARY:
    case VAL_TYPE_VARBINARY:
        // The binary routine runs with the text as its left, so a CHAR_VARYING text gets its blank
        // padding there.
        return swapped(val_binary_compare(right, left));
    default:
        return NONE;
    }
}

int val_compare_datetime(const val_t* left, const val_t* right, val_outcome_t* outcome) {
    dtm_datetime_t r, l;
    // A date-time left meets the right date-time by keys, across DATE, TIME and TIMESTAMP.
    if (val_type_is_datetime(left->type)) {
        u64 a, b;
        if (!datetime_key(left, &a) || !datetime_key(right, &b)) return NONE;
        return order_of(a, b);
    }
    if (!val_datetime_read(right, &r)) return NONE;
    if (val_type_is_char(left->type)) {
        i32 st;
        // Text on the left parses as any date-time literal, not as the right's code; an empty text
        // is reported as a NULL left.
        if (!datetime_of_text(left, -1, &l, &st)) return NONE;
        if (st == DTM_WARN_EMPTY) {
            put(outcome, VAL_OUTCOME_LEFT_NULL);
            return -1;
        }
    } else {
        // Any other type unpacks to the all-zero record.
        memset(&l, 0, sizeof l);
    }
    return dtm_datetime_compare(l, r);
}

int val_compare_interval(const val_t* left, const val_t* right) {
    // Intervals of different codes have no order.
    if (left->type != right->type ||
        (left->type != VAL_TYPE_INTERVAL_YM && left->type != VAL_TYPE_INTERVAL_DT))
        return NONE;
    return interval_compare(left, right);
}

int val_binary_compare(const val_t* left, const val_t* right) {
    const u8 *a, *b;
    u32 na, nb;
    val_span(left, &a, &na);
    val_span(right, &b, &nb);
    // Bytes past the shorter value count as zeros, so a longer left is equal only when its extra
    // bytes are all zero.
    const u32 common = na < nb ? na : nb;
    for (u32 i = 0; i < common; i++)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (na > nb) return val_bytes_all_zero(a + nb, na - nb) ? 0 : 1;
    if (na == nb) return 0;
    // For example, a CHAR_VARYING left "ab" declared 4 against a right "ab" followed by two blanks
    // and zero bytes: positions 2 and 3 meet blanks and the rest is zero, so the result is 0.
    if (left->type != VAL_TYPE_CHAR_VARYING || na >= left->decl_len)
        return val_bytes_all_zero(b + na, nb - na) ? 0 : -1;
    // The left stands for its text blank-padded to its declared length.
    u32 i = na;
    for (; i < left->decl_len; i++) {
        // A right that ends inside the padding leaves a blank against nothing, so the left is
        // above.
        if (i >= nb) return 1;
        if (b[i] > ' ') return -1;
        if (b[i] < ' ') return 1;
    }
    return val_bytes_all_zero(b + i, nb - i) ? 0 : -1;
}

int val_text_compare(const val_t* left, const val_t* right) {
    val_lob_text_t r;
    // The right must yield its text, at most VAL_LOB_FETCH_COMPARE_MAX bytes, or there is no
    // order.
    if (val_lob_text_get(right, VAL_LOB_FETCH_COMPARE_MAX, &r) != 0) return NONE;
    int result;
    if (left->type != VAL_TYPE_TEXT) {
        // A non-TEXT left meets the fetched text as a VARCHAR capped at VAL_TEXT_MAX, so a text
        // left compares blank-trimmed and case-folded. The routine's outcome report is dropped.
        val_t wrapped;
        memset(&wrapped, 0, sizeof wrapped);
        wrapped.decl_len = VAL_TEXT_MAX;
        wrapped.type = VAL_TYPE_VARCHAR;
        wrapped.data_len = static_cast<u16>(r.n < VAL_TEXT_MAX ? r.n : VAL_TEXT_MAX);
        wrapped.data = reinterpret_cast<u8*>(const_cast<char*>(r.text));
        val_outcome_t unused;
        result = val_compare_char(left, &wrapped, &unused);
    } else {
        val_lob_text_t l;
        if (val_lob_text_get(left, VAL_LOB_FETCH_COMPARE_MAX, &l) != 0) {
            val_lob_text_release(&r);
            return NONE;
        }
        // Two TEXTs compare bytewise with letter case and trailing blanks significant; when one is
        // a prefix of the other, the shorter is lower.
        const u32 common = l.n < r.n ? l.n : r.n;
        int c = memcmp(l.text, r.text, common);
        result = c != 0 ? (c < 0 ? -1 : 1) : order_of(l.n, r.n);
        val_lob_text_release(&l);
    }
    // Each path that fetched the right's text releases it, and the left's text is released as
    // well.
    val_lob_text_release(&r);
    return result;
}

int val_char_compare(const val_t* left, const val_t* right) {
    const u8 *a, *b;
    u32 na, nb;
    val_span(left, &a, &na);
    val_span(right, &b, &nb);
    // Trailing blanks are trimmed first, so "abc " equals "ABC".
    na = trim_blanks(a, na);
    nb = trim_blanks(b, nb);
    const u32 common = na < nb ? na : nb;
    // Whole words: the first byte where the folded words differ decides, as
    // it would byte by byte. The last word may overlap bytes already found
    // equal, so the first difference in it lies past them.
    u32 i = 0;
    for (; i + 8 <= common; i += 8)
        if (int c = word_compare8(a, b, i)) return c;
    if (i < common) {
        // For example, common = 11 compares bytes 0 to 7, then the word at 3 covering bytes 3 to
        // 10, where bytes 3 to 7 are already equal.
        if (common >= 8) {
            if (int c = word_compare8(a, b, common - 8)) return c;
        } else if (common >= 4) {
            if (int c = word_compare4(a, b, 0)) return c;
            if (int c = word_compare4(a, b, common - 4)) return c;
        } else {
            for (; i < common; i++) {
                u8 x = fold(a[i]), y = fold(b[i]);
                if (x != y) return x < y ? -1 : 1;
            }
        }
    }
    // When the bytes match up to the shorter trimmed length, the shorter text is lower, so "ab" <
    // "abc".
    return order_of(na, nb);
}

int val_u8_compare(u8 a, u8 b) { return order_of(a, b); }

int val_int32_compare(i32 a, i32 b) { return order_of(a, b); }

int val_int64_compare(i64 a, i64 b) { return order_of(a, b); }

// The approximate comparisons are ratio tests with a relative tolerance: VAL_TOLERANCE_FLOAT for
// doubles and VAL_TOLERANCE_REAL where a REAL takes part. The integer-against-REAL forms round the
// lower-bound test to single precision.
int val_double_compare(double a, double b) { return ratio(a, b, VAL_TOLERANCE_FLOAT, false); }

int val_real_compare(float a, float b) { return ratio(a, b, VAL_TOLERANCE_REAL, false); }

int val_int32_real_compare(i32 i, float f) { return ratio(static_cast<double>(i), f, VAL_TOLERANCE_REAL, true); }

int val_int64_real_compare(i64 i, float f) { return ratio(static_cast<double>(i), f, VAL_TOLERANCE_REAL, true); }

int val_int32_float_compare(i32 i, double d) { return ratio(static_cast<double>(i), d, VAL_TOLERANCE_FLOAT, false); }

int val_int64_float_compare(i64 i, double d) { return ratio(static_cast<double>(i), d, VAL_TOLERANCE_FLOAT, false); }

int val_real_double_compare(float f, double d) {
    const double t = VAL_TOLERANCE_REAL;
    if (!std::isfinite(f) || !std::isfinite(d)) return NONE;
    // A zero REAL equals any d strictly within the tolerance of zero. This is an absolute test,
    // unlike the ratio tests.
    if (f == 0) return d >= t ? -1 : (d <= -t ? 1 : 0);
    if (f > 0 && d <= 0) return 1;
    if (f < 0 && d >= 0) return -1;
    // The difference is divided by the power of ten at or below |f|, so the tolerance applies
    // relative to f's leading digit. For example, f = 250 and d = 249.9 give 0.1 / 100 = 0.001,
    // which is then tested against t.
    const double q = (static_cast<double>(f) - d) / std::pow(10.0, std::floor(std::log10(std::fabs(f))));
    return q >= t ? 1 : (q > -t ? 0 : -1);
}

int val_int32_dec_compare(i32 i, const dec_t* dec) { return val_int64_dec_compare(i, dec); }

int val_int64_dec_compare(i64 i, const dec_t* dec) {
    // A malformed digit form has no order.
    if (!dec_form_ok(dec)) return NONE;
    const char* ip = dec_int_part(dec);
    const char* fp = dec_frac_part(dec);
    const u32 ints = dec_int_count(dec), s = dec->scale;
    const bool frac_zero = dec_digits_all_zero(fp, s);
    // A zero DEC, whatever its sign, orders as i against 0.
    if (frac_zero && dec_digits_all_zero(ip, ints)) return order_of<i64>(i, 0);
    // A sign value of 0 marks a negative DEC.
    const bool dec_negative = dec->sign == 0;
    if (i == 0) return dec_negative ? 1 : -1;
    const bool negative = i < 0;
    if (negative != dec_negative) return negative ? -1 : 1;
    // Magnitudes, in unsigned 64 bits so that -2^63 has one.
    const u64 mag = negative ? 0 - static_cast<u64>(i) : static_cast<u64>(i);
    u32 lead = 0;
    while (lead < ints && ip[lead] == '0') lead++;
    int m;  // |i| against |dec|
    // More than 20 significant integer digits exceed any 64-bit magnitude, since 2^64 - 1 has 20
    // digits.
    if (ints - lead > 20) {
        m = -1;
    } else {
        u64 v = 0;
        bool over = false;
        for (u32 k = lead; k < ints && !over; k++) {
            u32 d = static_cast<u32>(ip[k] - '0');
            if (v > (UINT64_MAX - d) / 10) over = true;
            else v = v * 10 + d;
        }
        // A fraction below one matters only when the integer parts are equal. For example, i = -5
        // against -5.2: both are negative with integer parts 5 and 5, the non-zero fraction gives
        // m = -1, and the sign flip returns 1, as -5 > -5.2.
        if (over || v > mag) m = -1;
        else if (v < mag) m = 1;
        else m = frac_zero ? 0 : -1;
    }
    return negative ? -m : m;
}

int val_int64_dec8_compare(i64 i, const dec_scaled_t* dec8) {
    i64 t;
    i32 st = dec_scaled_to_int64(dec8, &t);
    if (st < 0) return NONE;
    if (i != t) return i > t ? 1 : -1;
    // A fraction remains beside an equal integer part only when the conversion reports lost
    // digits. In that case a negative scaled value lies below i and any other lies above it.
    if (st != DEC_DIGITS_LOST) return 0;
    return dec8->value < 0 ? 1 : -1;
}

int val_bytes_all_zero(const u8* p, u32 n) {
    // An empty range counts as all zero and gives 1.
    for (u32 i = 0; i < n; i++)
        if (p[i] != 0) return 0;
    return 1;
}

namespace {

// Both data lengths equal to n: the direct comparison may read them.
inline bool both_len(const val_t* l, const val_t* r, u32 n) {
    // Any pair not both exactly n bytes long, sentinels included, goes to
    // val_key_compare_sentinels.
    return l->data_len == n && r->data_len == n && l->data != nullptr && r->data != nullptr;
}

inline bool neither_sentinel(const val_t* l, const val_t* r) {
    return !val_len_is_sentinel(l->data_len) && !val_len_is_sentinel(r->data_len);
}

inline int direct(int r, i8 order, val_outcome_t* outcome) {
    // Key routines report plain values and apply the order byte, with NONE passing through
    // unchanged.
    put(outcome, VAL_OUTCOME_VALUES);
    return val_order_apply(r, order);
}

inline int approx_direct(double a, double b, i8 order, val_outcome_t* outcome) {
    // Keys compare approximate numbers exactly, by the sign of the difference and with no
    // tolerance; a non-finite operand gives no order.
    if (!std::isfinite(a) || !std::isfinite(b)) return direct(NONE, order, outcome);
    double d = a - b;
    return direct(d > 0 ? 1 : (d < 0 ? -1 : 0), order, outcome);
}

int key_datetime(const val_t* l, const val_t* r, i8 order, val_outcome_t* outcome, u32 type, u32 n) {
    if (!both_len(l, r, n)) return val_key_compare_sentinels(l, r, order, outcome);
    // Read as the key's type, whatever code the values carry.
    val_t a = *l, b = *r;
    a.type = b.type = static_cast<u8>(type);
    u64 ka, kb;
    datetime_key(&a, &ka);
    datetime_key(&b, &kb);
    return direct(order_of(ka, kb), order, outcome);
}

}  // namespace

int val_key_compare_sentinels(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome) {
    // The same sentinel order as val_compare applies: NULL above MIN and below everything else,
    // MIN lowest, MAX highest, with the left tested first. Two plain values give 0, since no
    // sentinel decides.
    const u16 ln = left->data_len, rn = right->data_len;
    int r;
    if (ln == VAL_LEN_NULL && rn == VAL_LEN_NULL) {
        put(outcome, VAL_OUTCOME_BOTH_NULL);
        return 0;
    }
    if (ln == VAL_LEN_NULL) {
        put(outcome, VAL_OUTCOME_LEFT_NULL);
        r = rn == VAL_LEN_MIN ? 1 : -1;
    } else if (rn == VAL_LEN_NULL) {
        put(outcome, VAL_OUTCOME_RIGHT_NULL);
        r = ln == VAL_LEN_MIN ? -1 : 1;
    } else {
        put(outcome, VAL_OUTCOME_VALUES);
        if (ln == VAL_LEN_MIN) r = -1;
        else if (ln == VAL_LEN_MAX || rn == VAL_LEN_MIN) r = 1;
        else if (rn == VAL_LEN_MAX) r = -1;
        else r = 0;
    }
    return val_order_apply(r, order);
}

int val_key_compare_tinyint(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome) {
    if (!both_len(left, right, 1)) return val_key_compare_sentinels(left, right, order, outcome);
    return direct(order_of(static_cast<i8>(left->data[0]), static_cast<i8>(right->data[0])), order, outcome);
}

int val_key_compare_smallint(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome) {
    if (!both_len(left, right, 2)) return val_key_compare_sentinels(left, right, order, outcome);
    return direct(order_of(static_cast<i16>(le_read_u16(left->data)), static_cast<i16>(le_read_u16(right->data))),
                  order, outcome);
}

int val_key_compare_integer(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome) {
    if (!both_len(left, right, 4)) return val_key_compare_sentinels(left, right, order, outcome);
    return direct(order_of(static_cast<i32>(le_read_u32(left->data)), static_cast<i32>(le_read_u32(right->data))),
                  order, outcome);
}

int val_key_compare_bigint(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome) {
    if (!both_len(left, right, 8)) return val_key_compare_sentinels(left, right, order, outcome);
    return direct(order_of(static_cast<i64>(le_read_u64(left->data)), static_cast<i64>(le_read_u64(right->data))),
                  order, outcome);
}

int val_key_compare_real(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome) {
    if (!both_len(left, right, 4)) return val_key_compare_sentinels(left, right, order, outcome);
    return approx_direct(val_read_real_be(left->data), val_read_real_be(right->data), order, outcome);
}

int val_key_compare_float(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome) {
    if (!both_len(left, right, 8)) return val_key_compare_sentinels(left, right, order, outcome);
    return approx_direct(val_read_float_be(left->data), val_read_float_be(right->data), order, outcome);
}

int val_key_compare_dec(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome) {
    // DEC keys accept any non-sentinel length and convert both values through decnum. A failed
    // conversion gives no order but still reports plain values.
    if (!neither_sentinel(left, right)) return val_key_compare_sentinels(left, right, order, outcome);
    decnum_t a, b;
    if (decnum_from_packed(&a, left) != 0 || decnum_from_packed(&b, right) != 0) return direct(NONE, order, outcome);
    return direct(decnum_compare(&a, &b), order, outcome);
}

int val_key_compare_char(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome) {
    if (!neither_sentinel(left, right)) return val_key_compare_sentinels(left, right, order, outcome);
    // Character keys compare blank-trimmed and case-folded, as in val_char_compare.
    return direct(val_char_compare(left, right), order, outcome);
}

int val_key_compare_date(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome) {
    return key_datetime(left, right, order, outcome, VAL_TYPE_DATE, DTM_PACKED_DATE_SIZE);
}

int val_key_compare_time(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome) {
    return key_datetime(left, right, order, outcome, VAL_TYPE_TIME, DTM_PACKED_TIME_SIZE);
}

int val_key_compare_timestamp(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome) {
    return key_datetime(left, right, order, outcome, VAL_TYPE_TIMESTAMP, DTM_PACKED_SIZE);
}

int val_key_compare_interval_ym(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome) {
    if (!both_len(left, right, DTM_INTERVAL_YM_STORED_SIZE))
        return val_key_compare_sentinels(left, right, order, outcome);
    // Equal stored lengths do not imply equal codes, and val_compare_interval gives no order for
    // two different interval codes.
    return direct(val_compare_interval(left, right), order, outcome);
}

int val_key_compare_interval_dt(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome) {
    if (!both_len(left, right, DTM_INTERVAL_DT_STORED_SIZE))
        return val_key_compare_sentinels(left, right, order, outcome);
    return direct(val_compare_interval(left, right), order, outcome);
}
