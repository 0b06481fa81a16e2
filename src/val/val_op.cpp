/*
 * Carries out SQL arithmetic, bitwise, concatenation and interval-difference operators on val_t
 * values, where the destination's type, already set by the caller, picks the rule. Each public
 * val_op_* entry goes through apply. It gives a NULL result when either operand is NULL, returns
 * VAL_ERR_NOT_HANDLED for operator and type pairs without a rule, and needs d->data allocated
 * before dispatching to one family function. Each family converts both operands to a working form
 * (int64, dec_t, scaled decimal, double, date-time, interval or text), computes, and writes the
 * result into d. Negative statuses end an operation. VAL_WARN_CUT marks a text result that was
 * stored but cut short.
 */
#include "val/val_op.h"

#include <cmath>
#include <cstring>

#include "dtm/dtm_calendar.h"
#include "util/util_mpool.h"
#include "util/util_numtext.h"
#include "val/val_conv.h"
#include "val/val_copy.h"
#include "val/val_dec.h"
#include "val/val_dec_packed.h"
#include "val/val_dec_scaled.h"
#include "val/val_value_int.h"

namespace {

// The bitwise operators come last so that op_is_bitwise can test them with one comparison; any
// operator added after OP_NOT would count as bitwise.
enum op_t { OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD, OP_AND, OP_OR, OP_XOR, OP_NOT };

inline bool op_is_bitwise(op_t op) { return op >= OP_AND; }

// The span of days between 0001-01-01 and 9999-12-31: no number of days
// beyond it moves a date and stays in the calendar.
constexpr double DAYS_SPAN = 3652058.0;
// 2^31: a double interval field must stay below it in magnitude.
constexpr double I32_LIMIT = 2147483648.0;

// A NULL result is marked only by the length sentinel; the data bytes are left untouched and the
// status is 0.
i32 set_null(val_t* d) {
    d->data_len = VAL_LEN_NULL;
    return 0;
}

// What an operand's conversion status means for the operator: true when it
// ends the operation with *ret (a negative status as it is; 109, the empty
// text, with a NULL result).
bool stops(i32 st, val_t* d, i32* ret) {
    if (st < 0) {
        *ret = st;
        return true;
    }
    if (st == VAL_EMPTY) {
        d->data_len = VAL_LEN_NULL;
        *ret = VAL_EMPTY;
        return true;
    }
    return false;
}

// ---- integers ----------------------------------------------------------

// The low bits of r as the destination's integer type.
void int_store(val_t* d, i64 r) {
    // The narrowing casts keep the low bits, so 300 into a TINYINT stores 44; int_family decides
    // about range only after this store.
    switch (d->type) {
    case VAL_TYPE_TINYINT: val_store_tinyint(d, static_cast<i8>(r)); break;
    case VAL_TYPE_SMALLINT: val_store_smallint(d, static_cast<i16>(r)); break;
    case VAL_TYPE_INTEGER: val_store_integer(d, static_cast<i32>(r)); break;
    default: val_store_bigint(d, r); break;
    }
}

// BIGINT and every other type give 0, since the i64 already holds the whole result; for the
// narrower types the fit test's status passes straight to the caller.
i32 int_fits(u32 type, i64 r) {
    switch (type) {
    case VAL_TYPE_TINYINT: return val_int64_fits_int8(r);
    case VAL_TYPE_SMALLINT: return val_int64_fits_int16(r);
    case VAL_TYPE_INTEGER: return val_int64_fits_int32(r);
    default: return 0;
    }
}

// Magnitude by 64-bit negation, read as signed: -2^63 stays negative.
i64 wrapped_magnitude(i64 v) { return v < 0 ? static_cast<i64>(0 - static_cast<u64>(v)) : v; }

// The overflow tests of a BIGINT result r of x op y, on the wrapped result.
bool bigint_overflows(op_t op, i64 x, i64 y, i64 r) {
    // Only +, - and x can overflow here; DIV and MOD reach the default case after int_family has
    // already refused the one quotient that cannot fit.
    switch (op) {
    case OP_ADD:
        // Two positives that give a negative, or two negatives that give a non-negative, have
        // wrapped; for example INT64_MAX + 1 wraps to INT64_MIN.
        return (x > 0 && y > 0 && r < 0) || (x < 0 && y < 0 && r >= 0);
    case OP_SUB:
        // 0 - INT64_MIN wraps to INT64_MIN, a negative result from x >= 0 and y < 0, so it is
        // caught by the first clause.
        return (x >= 0 && y < 0 && r < 0) || (x < 0 && y > 0 && r > 0);
    case OP_MUL: {
        // The double product is a coarse first test. Rounding near ±2^63 can let an overflowing
        // product pass, which is why the sign and magnitude tests follow.
        const double p = static_cast<double>(x) * static_cast<double>(y);
        if (!(p >= -9223372036854775808.0 && p < 9223372036854775808.0)) return true;
        const bool same_sign = (x < 0) == (y < 0);
        if (same_sign && r < 0) return true;
        if (!same_sign && r > 0) return true;
        // A nonzero exact integer product is at least as large in magnitude as each factor, so a
        // smaller wrapped result means high bits were lost.
        return r != 0 && (wrapped_magnitude(r) < wrapped_magnitude(x) || wrapped_magnitude(r) < wrapped_magnitude(y));
    }
    default:
        return false;
    }
}

// Gives the day count between two date-times as an INTEGER through dtm_datetime_day_diff; if the
// first operand cannot be read, the second is never read.
i32 date_diff(const val_t* a, const val_t* b, val_t* d) {
    dtm_datetime_t x, y;
    i32 st = val_datetime_get(&x, a);
    if (st == 0) st = val_datetime_get(&y, b);
    if (st < 0) return st;
    val_store_integer(d, dtm_datetime_day_diff(x, y));
    return 0;
}

i32 int_family(op_t op, const val_t* a, const val_t* b, val_t* d) {
    // An INTEGER result of DATE minus something is a day difference rather than integer
    // subtraction, and the right operand must also read as a date-time.
    if (op == OP_SUB && d->type == VAL_TYPE_INTEGER && a->type == VAL_TYPE_DATE) return date_diff(a, b, d);
    i32 st, ret;
    const i64 x = val_to_int64(a, &st);
    if (stops(st, d, &ret)) return ret;
    const i64 y = val_to_int64(b, &st);
    if (stops(st, d, &ret)) return ret;
    // Computed without signed overflow: the builtins give the wrapped
    // result and whether the exact one left 64 bits.
    i64 r = 0;
    bool wrapped = false;
    switch (op) {
    case OP_ADD: wrapped = __builtin_add_overflow(x, y, &r); break;
    case OP_SUB: wrapped = __builtin_sub_overflow(x, y, &r); break;
    case OP_MUL: wrapped = __builtin_mul_overflow(x, y, &r); break;
    default:
        // Both DIV and MOD refuse a zero divisor before any division is done.
        if (y == 0) return VAL_ERR_DIV_ZERO;
        if (x == INT64_MIN && y == -1) {
            // The one quotient that 64 bits cannot hold; its remainder is 0.
            if (op == OP_DIV) return VAL_ERR_RANGE;
            r = 0;
        } else {
            // C++ division truncates toward zero and the remainder takes the dividend's sign: -7 /
            // 2 is -3 and -7 % 2 is -1.
            r = op == OP_DIV ? x / y : x % y;
        }
        break;
    }
    // For BIGINT the builtin's wrapped flag is not used; bigint_overflows decides, and nothing is
    // stored when it reports overflow.
    if (d->type == VAL_TYPE_BIGINT) {
        if (bigint_overflows(op, x, y, r)) return VAL_ERR_RANGE;
        val_store_bigint(d, r);
        return 0;
    }
    // Narrower types are stored first and checked after. For SMALLINT 200 x 200 = 40000, -25536 is
    // stored and the status comes from val_int64_fits_int16.
    int_store(d, r);
    return wrapped ? VAL_ERR_RANGE : int_fits(d->type, r);
}

// ---- DEC and DEC8 -------------------------------------------------------

// The result into a DEC destination: flag 0 rounded to its declared
// precision and scale, flag 1 with the result's own written into the header.
i32 dec_result(val_t* d, const dec_t* r) {
    // Flag 0 hands the value to val_store_dec, which fits it to the declared precision and scale.
    // Flag 1 instead takes the result's own precision and scale.
    if (d->flag != 1) return val_store_dec(d, r);
    // The result's precision must lie in 1 to DEC_MAX_PREC before it is packed.
    if (r->precision < 1 || r->precision > DEC_MAX_PREC) return VAL_ERR_RANGE;
    i32 st = dec_pack(r, d->data);
    if (st < 0) return st;
    d->decl_len = r->precision;
    d->scale = r->scale;
    // The stored length is the fixed length of a DEC of the result's precision, not of the
    // destination's previous declaration.
    d->data_len = static_cast<u16>(val_type_fixed_len(VAL_TYPE_DEC, r->precision));
    return st;
}

// Zero is left unchanged so that no negative zero appears. text[0] is kept in step with sign: a
// nonzero sign writes '+' and 0 writes '-'.
void dec_negate(dec_t* v) {
    if (dec_is_zero(v)) return;
    v->sign = v->sign != 0 ? 0 : 1;
    v->text[0] = v->sign != 0 ? '+' : '-';
}

bool approx_operand(const val_t* v) { return v->type == VAL_TYPE_REAL || v->type == VAL_TYPE_FLOAT; }

// The divisor's zero test, which is done on the double of the right operand.
i32 divisor_check(const val_t* b, val_t* d, bool* stop) {
    // The divisor is converted to double a second time only for this test, so a DEC divisor such
    // as 0.000 is caught as 0.0. *stop is false only when the divisor is nonzero.
    i32 st, ret = 0;
    const double dv = val_to_double(b, &st);
    *stop = true;
    if (stops(st, d, &ret)) return ret;
    if (dv == 0.0) return VAL_ERR_DIV_ZERO;
    *stop = false;
    return 0;
}

i32 dec_family(op_t op, const val_t* a, const val_t* b, val_t* d, u32 unary) {
    dec_t x, y, r;
    i32 st, ret;
    val_to_dec(&x, a, &st);
    if (stops(st, d, &ret)) return ret;
    val_to_dec(&y, b, &st);
    if (stops(st, d, &ret)) return ret;
    u32 overflow = 0;
    switch (op) {
    case OP_ADD:
        dec_add(&r, &x, &y, &overflow);
        break;
    case OP_SUB:
        // Unary minus negates the right operand alone. a is still converted above, so a failed
        // conversion of a ends the operation even though its value is unused.
        if (unary == 1) {
            r = y;
            dec_negate(&r);
        } else {
            dec_sub(&r, &x, &y, &overflow);
        }
        break;
    case OP_MUL:
        // The third argument is 1 when either operand is REAL or FLOAT and 0 otherwise;
        // dec8_family always passes 0.
        st = dec_mul(&x, &y, approx_operand(a) || approx_operand(b) ? 1 : 0, &r);
        if (st < 0) return st;
        break;
    // Only DIV reaches this branch, because apply refuses MOD for a DEC destination.
    default: {
        bool stop;
        ret = divisor_check(b, d, &stop);
        if (stop) return ret;
        st = dec_div(&x, &y, &r);
        if (st < 0) return st;
        break;
    }
    }
    // Only dec_add and dec_sub set overflow; dec_mul and dec_div report through their own status
    // above.
    if (overflow != 0) return VAL_ERR_RANGE;
    return dec_result(d, &r);
}

i32 dec8_family(op_t op, const val_t* a, const val_t* b, val_t* d, u32 unary) {
    dec_scaled_t s;
    i32 st, ret;
    // Addition and subtraction stay in the scaled form, while x and / go through full DEC values
    // and are converted back afterwards.
    if (op == OP_ADD || op == OP_SUB) {
        dec_scaled_t x, y;
        if (stops(val_to_dec8_via_dec(a, &x), d, &ret)) return ret;
        if (stops(val_to_dec8_via_dec(b, &y), d, &ret)) return ret;
        // As in dec_family, unary minus negates only the right operand.
        if (op == OP_SUB && unary == 1) {
            dec_scaled_negate(&y, &s);
            st = 0;
        } else {
            st = op == OP_ADD ? dec_scaled_add(&x, &y, &s) : dec_scaled_sub(&x, &y, &s);
        }
    } else {
        dec_t x, y, r;
        val_to_dec(&x, a, &st);
        if (stops(st, d, &ret)) return ret;
        val_to_dec(&y, b, &st);
        if (stops(st, d, &ret)) return ret;
        if (op == OP_MUL) {
            st = dec_mul(&x, &y, 0, &r);
        } else {
            bool stop;
            ret = divisor_check(b, d, &stop);
            if (stop) return ret;
            st = dec_div(&x, &y, &r);
        }
        if (st < 0) return st;
        st = dec_to_scaled(&r, &s);
    }
    if (st < 0) return st;
    // Flag 0 rescales to the declared precision and scale. A negative status fails, and a positive
    // one is kept as the returned status with the value still stored.
    if (d->flag != 1) {
        const i32 rs = dec_scaled_rescale(&s, d->decl_len, d->scale);
        if (rs < 0) return rs;
        if (rs != 0) st = rs;
    } else {
        d->decl_len = s.precision;
        d->scale = s.scale;
    }
    // The scaled value always takes DEC_SCALED_STORED_LEN bytes, whatever its precision.
    dec_scaled_store(&s, d->data);
    d->data_len = DEC_SCALED_STORED_LEN;
    return st;
}

// ---- bitwise --------------------------------------------------------------

i32 bit_family(op_t op, const val_t* a, const val_t* b, val_t* d) {
    i32 st, ret;
    i64 x = 0;
    // NOT is unary on the right operand, so the left one is neither converted nor checked.
    if (op != OP_NOT) {
        x = val_to_int64(a, &st);
        if (stops(st, d, &ret)) return ret;
    }
    const i64 y = val_to_int64(b, &st);
    if (stops(st, d, &ret)) return ret;
    // A BIT destination gets logical results. x = 0x100 has a low byte of 0 and so counts as
    // false, although it is nonzero.
    if (d->type == VAL_TYPE_BIT) {
        // A truth value is its lowest byte.
        const bool p = (x & 0xFF) != 0, q = (y & 0xFF) != 0;
        bool r = false;
        switch (op) {
        case OP_AND: r = p && q; break;
        case OP_OR: r = p || q; break;
        case OP_XOR: r = p != q; break;
        default: r = !q; break;
        }
        val_store_bit(d, r ? 1 : 0);
        return 0;
    }
    i64 r;
    switch (op) {
    case OP_AND: r = x & y; break;
    case OP_OR: r = x | y; break;
    case OP_XOR: r = x ^ y; break;
    default: r = ~y; break;
    }
    // A DEC destination receives the integer result with scale 0 through dec_result.
    if (d->type == VAL_TYPE_DEC) {
        dec_t dec;
        dec_from_int64(&dec, r, 0);
        return dec_result(d, &dec);
    }
    // Other destinations take the low bits through int_store with status 0, so NOT 0 into a
    // TINYINT stores -1.
    int_store(d, r);
    return 0;
}

// ---- REAL and FLOAT ---------------------------------------------------------

i32 approx_family(op_t op, const val_t* a, const val_t* b, val_t* d) {
    i32 st, ret;
    const double x = val_to_double(a, &st);
    if (stops(st, d, &ret)) return ret;
    const double y = val_to_double(b, &st);
    if (stops(st, d, &ret)) return ret;
    double r;
    switch (op) {
    case OP_ADD: r = x + y; break;
    case OP_SUB: r = x - y; break;
    case OP_MUL: r = x * y; break;
    default:
        // Only DIV reaches this branch, because apply refuses MOD for REAL and FLOAT.
        if (y == 0.0) return VAL_ERR_DIV_ZERO;
        r = x / y;
        break;
    }
    // NaN is a range error, and otherwise the size test gives the status. The REAL bound is
    // checked only when that test passed.
    st = std::isnan(r) ? VAL_ERR_RANGE : util_double_is_huge(r);
    if (st == 0 && d->type == VAL_TYPE_REAL) st = val_real_range_check(r);
    // Stored whatever the tests said; the status tells the caller.
    if (d->type == VAL_TYPE_REAL) {
        // Both widths are written big-endian, as 4 bytes for REAL and 8 for FLOAT.
        val_write_real_be(d->data, static_cast<float>(r));
        d->data_len = 4;
    } else {
        val_write_float_be(d->data, r);
        d->data_len = 8;
    }
    return st;
}

// ---- dates and times ----------------------------------------------------------

// What a date moves by: a number of days, or an interval of either family.
struct date_move_t {
    // Only the field that matches kind is filled; the others are left unset.
    u32 kind;  // 0 a number, else the interval's code
    double days;
    dtm_interval_ym_t ym;
    dtm_interval_dt_t dt;
};

// The operand a date-time moves by: numbers through val_to_double, code 20
// a year-month and code 21 a day-time interval (only that for a TIME).
// Anything else has no rule (-1).
i32 date_move_get(const val_t* v, bool time_only, val_t* d, date_move_t* m, bool* stop) {
    // *stop stays true on every early return, including a conversion that ends the operation with
    // a NULL result.
    i32 st, ret = 0;
    *stop = true;
    if (!time_only && val_type_is_numeric(v->type)) {
        m->kind = 0;
        m->days = val_to_double(v, &st);
        if (stops(st, d, &ret)) return ret;
        // Day counts beyond the calendar's span are refused before any date arithmetic, so 4000000
        // days or an infinity gives VAL_ERR_BAD_DATE.
        if (!std::isfinite(m->days) || std::fabs(m->days) > DAYS_SPAN) return VAL_ERR_BAD_DATE;
    } else if (!time_only && v->type == VAL_TYPE_INTERVAL_YM) {
        m->kind = VAL_TYPE_INTERVAL_YM;
        if (!val_interval_ym_get(v, &m->ym)) return VAL_ERR_TYPE;
    } else if (v->type == VAL_TYPE_INTERVAL_DT) {
        m->kind = VAL_TYPE_INTERVAL_DT;
        if (!val_interval_dt_get(v, &m->dt)) return VAL_ERR_TYPE;
    } else {
        // A TIME result also ends here for a number or a year-month interval, because only a
        // day-time interval moves a TIME.
        return VAL_ERR_NOT_HANDLED;
    }
    *stop = false;
    return 0;
}

i32 datetime_family(op_t op, const val_t* a, const val_t* b, val_t* d) {
    // The date-time is the left operand of -, and of + unless the left is
    // no date-time (for a TIME result, no TIME).
    const bool left_is_date =
        op == OP_SUB || (d->type == VAL_TYPE_TIME ? a->type == VAL_TYPE_TIME : val_type_is_datetime(a->type));
    // INTEGER 5 + DATE takes b as the date and a as the move; for subtraction the date is always
    // a.
    const val_t* date = left_is_date ? a : b;
    const val_t* other = left_is_date ? b : a;
    dtm_datetime_t dt, out;
    i32 st = val_datetime_get(&dt, date);
    if (st < 0) return st;
    date_move_t m;
    bool stop;
    // time_only is set by the destination type, not by the operand, so a TIME result accepts only
    // a day-time interval.
    st = date_move_get(other, d->type == VAL_TYPE_TIME, d, &m, &stop);
    if (stop) return st;
    const bool add = op == OP_ADD;
    // The branch is chosen by the destination type; date_move_get has already ensured that a TIME
    // result has a day-time move.
    if (d->type == VAL_TYPE_TIME) {
        st = add ? dtm_time_add_dt(&dt, &m.dt, &out) : dtm_time_sub_dt(&dt, &m.dt, &out);
    } else if (d->type == VAL_TYPE_DATE) {
        if (m.kind == 0)
            st = add ? dtm_date_add_number(&dt, m.days, &out) : dtm_date_sub_number(&dt, m.days, &out);
        else if (m.kind == VAL_TYPE_INTERVAL_YM)
            st = add ? dtm_date_add_ym(&dt, &m.ym, &out) : dtm_date_sub_ym(&dt, &m.ym, &out);
        else
            st = add ? dtm_date_add_dt(&dt, &m.dt, &out) : dtm_date_sub_dt(&dt, &m.dt, &out);
    } else {
        // Any remaining destination, which apply allows only as TIMESTAMP, moves a full date-time.
        if (m.kind == 0)
            st = add ? dtm_datetime_add_number(&dt, m.days, &out) : dtm_datetime_sub_number(&dt, m.days, &out);
        else if (m.kind == VAL_TYPE_INTERVAL_YM)
            st = add ? dtm_datetime_add_ym(&dt, &m.ym, &out) : dtm_datetime_sub_ym(&dt, &m.ym, &out);
        else
            st = add ? dtm_datetime_add_dt(&dt, &m.dt, &out) : dtm_datetime_sub_dt(&dt, &m.dt, &out);
    }
    if (st < 0) return st;
    return val_store_datetime(d, out);
}

// ---- intervals ----------------------------------------------------------------

// Whether a product or quotient of the interval's total leaves a leading
// field beyond 32 bits, tested in double before the interval arithmetic.
bool ym_scaled_fits(const dtm_interval_ym_t* iv, double k, bool divide) {
    // The interval as total months: 2 years 3 months is 27, so x3 gives 81. A YEAR-leading
    // interval then has 6.75 years, truncated to 6, which fits.
    double t = 12.0 * iv->years + iv->months;
    t = divide ? t / k : t * k;
    // A months-only interval leads with months, so the total is not divided into years.
    const double lead = dtm_interval_type_kind(iv->type) == DTM_IV_MONTH ? t : t / 12.0;
    return std::fabs(std::trunc(lead)) < I32_LIMIT;
}

bool dt_scaled_fits(const dtm_interval_dt_t* iv, double k, bool divide) {
    // The interval as total seconds, with the fraction from microseconds.
    double t = 86400.0 * iv->days + 3600.0 * iv->hours + 60.0 * iv->minutes + iv->seconds + iv->microseconds / 1e6;
    t = divide ? t / k : t * k;
    double unit;
    // The leading field's unit: a DAY-leading interval of 1 day x 3e9 gives 3e9 days, which is at
    // least 2^31 and fails.
    switch (dtm_interval_leading_kind(dtm_interval_type_kind(iv->type))) {
    case DTM_IV_DAY: unit = 86400.0; break;
    case DTM_IV_HOUR: unit = 3600.0; break;
    case DTM_IV_MINUTE: unit = 60.0; break;
    default: unit = 1.0; break;
    }
    return std::fabs(std::trunc(t / unit)) < I32_LIMIT;
}

i32 interval_family(op_t op, const val_t* a, const val_t* b, val_t* d) {
    const u32 code = d->type;
    const bool ym = code == VAL_TYPE_INTERVAL_YM;
    dtm_interval_ym_t xa, xb, ry;
    dtm_interval_dt_t ya, yb, rd;
    i32 st, ret;
    if (op == OP_ADD || op == OP_SUB) {
        // Adding or subtracting needs both operands in the destination's interval family; a mixed
        // pair gets no rule.
        if (a->type != code || b->type != code) return VAL_ERR_NOT_HANDLED;
        if (ym) {
            if (!val_interval_ym_get(a, &xa) || !val_interval_ym_get(b, &xb)) return VAL_ERR_TYPE;
            st = op == OP_ADD ? dtm_interval_ym_add(&xa, &xb, &ry) : dtm_interval_ym_sub(&xa, &xb, &ry);
        } else {
            if (!val_interval_dt_get(a, &ya) || !val_interval_dt_get(b, &yb)) return VAL_ERR_TYPE;
            st = op == OP_ADD ? dtm_interval_dt_add(&ya, &yb, &rd) : dtm_interval_dt_sub(&ya, &yb, &rd);
        }
    } else {
        // x takes the interval on either side, / only on the left.
        const bool left = a->type == code;
        // number x interval is allowed, but number / interval is not, and the non-interval side
        // must be the interval family's partner.
        if (!left && (op == OP_DIV || b->type != code)) return VAL_ERR_NOT_HANDLED;
        const val_t* iv = left ? a : b;
        const double k = val_to_double(left ? b : a, &st);
        if (stops(st, d, &ret)) return ret;
        const bool divide = op == OP_DIV;
        if (divide && k == 0.0) return VAL_ERR_DIV_ZERO;
        // This also catches NaN, since isfinite is false for it.
        if (!std::isfinite(k)) return VAL_ERR_RANGE;
        if (ym) {
            if (!val_interval_ym_get(iv, &xa)) return VAL_ERR_TYPE;
            if (!ym_scaled_fits(&xa, k, divide)) return VAL_ERR_RANGE;
            st = divide ? dtm_interval_ym_div(&xa, k, &ry) : dtm_interval_ym_mul(&xa, k, &ry);
        } else {
            if (!val_interval_dt_get(iv, &ya)) return VAL_ERR_TYPE;
            if (!dt_scaled_fits(&ya, k, divide)) return VAL_ERR_RANGE;
            st = divide ? dtm_interval_dt_div(&ya, k, &rd) : dtm_interval_dt_mul(&ya, k, &rd);
        }
        // What the double test let through at the edge is still a field
        // beyond 32 bits.
        if (st == DTM_ERR_PRECISION) st = VAL_ERR_RANGE;
    }
    if (st < 0) return st;
    // On success the result is written into d in the destination's family.
    if (ym)
        val_interval_ym_put(d, &ry);
    else
        val_interval_dt_put(d, &rd);
    return 0;
}

// ---- joined texts ----------------------------------------------------------------

// One operand's text: in place, or in a pool block that text_release frees.
struct op_text_t {
    // A view of p and n bytes. block is non-null only when the view lies in a pool block that this
    // struct owns.
    const u8* p;
    u32 n;
    void* block;
};

void text_release(op_text_t* t) {
    mpool_free(t->block);
    t->block = nullptr;
}

// A character operand in place; a varying CHAR shorter than its declared
// length blank-padded to it in a pool block, of which no more than cap
// bytes are made, as a result never holds more.
i32 char_text(const val_t* v, u32 cap, op_text_t* t) {
    val_span(v, &t->p, &t->n);
    t->block = nullptr;
    // Only a CHAR_VARYING shorter than its declared length is padded. With decl_len 10, data "abc"
    // and cap 6, a six-byte block "abc   " is built.
    if (v->type != VAL_TYPE_CHAR_VARYING || t->n >= v->decl_len) return 0;
    const u32 len = v->decl_len < cap ? v->decl_len : cap;
    // When cap is no more than the text already held, the text is used in place without padding.
    if (len <= t->n) return 0;
    u8* block = static_cast<u8*>(mpool_alloc(len));
    if (block == nullptr) return VAL_ERR_NO_MEMORY;
    if (t->n > 0) memcpy(block, t->p, t->n);
    memset(block + t->n, ' ', len - t->n);
    t->p = block;
    t->n = len;
    t->block = block;
    return 0;
}

// A non-character operand written by val_to_char_value into a work VARCHAR
// of decl characters over a pool block.
i32 value_text(const val_t* v, u32 decl, op_text_t* t) {
    // At least one byte is taken, so a declared length of 0 still gets a block.
    t->block = mpool_alloc(decl > 0 ? decl : 1);
    if (t->block == nullptr) return VAL_ERR_NO_MEMORY;
    val_t work;
    memset(&work, 0, sizeof work);
    val_header_set(&work, decl, val_header_word1(0, VAL_TYPE_VARCHAR, 0));
    work.data = static_cast<u8*>(t->block);
    const i32 st = val_to_char_value(v, &work);
    // On a failed conversion the block is freed here, so the caller holds nothing.
    if (st < 0) {
        text_release(t);
        return st;
    }
    t->p = work.data;
    t->n = work.data_len;
    return 0;
}

// The texts of both operands, each by get; on failure nothing is held.
template <class F>
i32 both_texts(const val_t* a, const val_t* b, op_text_t* x, op_text_t* y, F get) {
    // A get that fails leaves nothing allocated, so only x needs releasing when the second get
    // fails.
    i32 st = get(a, x);
    if (st < 0) return st;
    st = get(b, y);
    if (st < 0) text_release(x);
    return st;
}

// The texts joined into out, cut at limit: the length, and whether it was cut.
u32 join(const op_text_t* x, const op_text_t* y, u32 limit, u8* out, bool* cut) {
    // The sum is taken in 64 bits so that two large 32-bit lengths cannot wrap.
    const u64 total = static_cast<u64>(x->n) + y->n;
    const u32 len = total <= limit ? static_cast<u32>(total) : limit;
    const u32 first = x->n < len ? x->n : len;
    // memmove is used because out may overlap a source. Joining 5 and 8 bytes under limit 10
    // copies 5 then 5, and sets cut.
    if (first > 0) memmove(out, x->p, first);
    if (len > first) memmove(out + first, y->p, len - first);
    *cut = total > limit;
    return len;
}

i32 concat(const val_t* a, const val_t* b, val_t* d) {
    // A declared length that no data length can reach is kept below the sentinels.
    const u32 limit = d->flag == 1 ? VAL_CONCAT_MAX : (d->decl_len < VAL_LEN_MAX ? d->decl_len : VAL_LEN_MAX - 1);
    // cap is one past limit, so a padded operand that would overflow the result still makes total
    // exceed limit and the cut is reported.
    const u32 cap = limit + 1;
    // Non-character operands are written into a work text no longer than the declared length or
    // VAL_TEXT_MAX.
    const u32 work = d->decl_len < VAL_TEXT_MAX ? d->decl_len : VAL_TEXT_MAX;
    op_text_t x, y;
    i32 st = both_texts(a, b, &x, &y, [&](const val_t* v, op_text_t* t) {
        if (val_type_is_char(v->type)) return char_text(v, cap, t);
        return value_text(v, work, t);
    });
    if (st < 0) return st;
    bool cut;
    const u32 len = join(&x, &y, limit, d->data, &cut);
    // With flag 1 the declared length becomes the joined length.
    if (d->flag == 1) d->decl_len = len;
    d->data_len = static_cast<u16>(len);
    // The blocks are freed only after join, because the operand views may point into them.
    text_release(&x);
    text_release(&y);
    return cut ? VAL_WARN_CUT : 0;
}

i32 lob_concat(const val_t* a, const val_t* b, val_t* d) {
    op_text_t x, y;
    i32 st = both_texts(a, b, &x, &y, [](const val_t* v, op_text_t* t) -> i32 {
        // As in concat, the cap is one past the join limit so that cutting is still detected.
        if (val_type_is_char(v->type)) return char_text(v, VAL_TEXT_CONCAT_MAX + 1, t);
        if (!val_type_is_lob(v->type)) return value_text(v, VAL_TEXT_MAX, t);
        // In row read in place, out of row fetched; a missing text is
        // refused, never measured.
        val_lob_text_t lt;
        const i32 r = val_lob_text_get(v, VAL_LOB_FETCH_CONCAT_MAX, &lt);
        if (r < 0) return r;
        t->p = reinterpret_cast<const u8*>(lt.text);
        t->n = lt.n;
        // A text fetched from outside the row is owned here and freed by text_release, like a
        // padded block.
        t->block = lt.fetched;
        return 0;
    });
    if (st < 0) return st;
    u8* result = static_cast<u8*>(mpool_alloc(VAL_LOB_IN_ROW_MAX));
    if (result == nullptr) {
        st = VAL_ERR_NO_MEMORY;
    } else {
        bool cut;
        const u32 len = join(&x, &y, VAL_TEXT_CONCAT_MAX, result, &cut);
        // The result is written as an in-row LOB, with a header holding the length followed by the
        // joined bytes.
        val_lob_mark_in_row(d->data);
        val_lob_len_set(d->data, len);
        memcpy(d->data + VAL_LOB_HDR_SIZE, result, len);
        d->data_len = static_cast<u16>(len + VAL_LOB_HDR_SIZE);
        st = cut ? VAL_WARN_CUT : 0;
        mpool_free(result);
    }
    text_release(&x);
    text_release(&y);
    return st;
}

// ---- dispatch -------------------------------------------------------------------

i32 apply(op_t op, const val_t* a, const val_t* b, val_t* d, u32 unary) {
    // The NULL test comes before the rule table, so a NULL operand gives a NULL result with status
    // 0 even for a pair that has no rule.
    if (val_is_null(a) || val_is_null(b)) return set_null(d);
    const bool arith = !op_is_bitwise(op);
    const bool no_mod = arith && op != OP_MOD;
    bool ruled;
    // Rules by destination: texts take only +, BIT only the bitwise operators, integers all
    // operators, DEC all but MOD, and date-times only + and -.
    switch (d->type) {
    case VAL_TYPE_CHAR_VARYING:
    case VAL_TYPE_VARCHAR:
    case VAL_TYPE_TEXT: ruled = op == OP_ADD; break;
    case VAL_TYPE_BIT: ruled = !arith; break;
    case VAL_TYPE_TINYINT:
    case VAL_TYPE_SMALLINT:
    case VAL_TYPE_INTEGER:
    case VAL_TYPE_BIGINT: ruled = true; break;
    case VAL_TYPE_DEC: ruled = op != OP_MOD; break;
    case VAL_TYPE_REAL:
    case VAL_TYPE_FLOAT:
    case VAL_TYPE_INTERVAL_YM:
    case VAL_TYPE_INTERVAL_DT:
    case VAL_TYPE_DEC8: ruled = no_mod; break;
    case VAL_TYPE_DATE:
    case VAL_TYPE_TIME:
    case VAL_TYPE_TIMESTAMP: ruled = op == OP_ADD || op == OP_SUB; break;
    default: ruled = false; break;
    }
    if (!ruled) return VAL_ERR_NOT_HANDLED;
    // A destination without a data buffer is refused after the rule test and before any operand is
    // read.
    if (d->data == nullptr) return VAL_ERR_CUT;
    // Bitwise operators get this far only for BIT, the integer types and DEC, and all of them go
    // to bit_family.
    if (!arith) return bit_family(op, a, b, d);
    switch (d->type) {
    case VAL_TYPE_CHAR_VARYING:
    case VAL_TYPE_VARCHAR: return concat(a, b, d);
    case VAL_TYPE_TEXT: return lob_concat(a, b, d);
    case VAL_TYPE_DEC: return dec_family(op, a, b, d, unary);
    case VAL_TYPE_REAL:
    case VAL_TYPE_FLOAT: return approx_family(op, a, b, d);
    case VAL_TYPE_INTERVAL_YM:
    case VAL_TYPE_INTERVAL_DT: return interval_family(op, a, b, d);
    case VAL_TYPE_DEC8: return dec8_family(op, a, b, d, unary);
    case VAL_TYPE_DATE:
    case VAL_TYPE_TIME:
    case VAL_TYPE_TIMESTAMP: return datetime_family(op, a, b, d);
    // Only the four integer types reach this point, and they are the only destinations that take
    // MOD.
    default: return int_family(op, a, b, d);
    }
}

}  // namespace

i32 val_op_add(const val_t* a, const val_t* b, val_t* d) { return apply(OP_ADD, a, b, d, 0); }
// Only subtraction passes the unary flag; every other entry passes 0.
i32 val_op_sub(const val_t* a, const val_t* b, val_t* d, u32 unary) { return apply(OP_SUB, a, b, d, unary); }
i32 val_op_mul(const val_t* a, const val_t* b, val_t* d) { return apply(OP_MUL, a, b, d, 0); }
i32 val_op_div(const val_t* a, const val_t* b, val_t* d) { return apply(OP_DIV, a, b, d, 0); }
i32 val_op_mod(const val_t* a, const val_t* b, val_t* d) { return apply(OP_MOD, a, b, d, 0); }
i32 val_op_bitand(const val_t* a, const val_t* b, val_t* d) { return apply(OP_AND, a, b, d, 0); }
i32 val_op_bitor(const val_t* a, const val_t* b, val_t* d) { return apply(OP_OR, a, b, d, 0); }
i32 val_op_bitxor(const val_t* a, const val_t* b, val_t* d) { return apply(OP_XOR, a, b, d, 0); }
// The left operand is not read for NOT, though it is still tested for NULL in apply.
i32 val_op_bitnot(const val_t* a, const val_t* b, val_t* d) { return apply(OP_NOT, a, b, d, 0); }

i32 val_op_interval_diff(const val_t* a, const val_t* b, val_t* d) {
    if (val_is_null(a) || val_is_null(b)) return set_null(d);
    const u32 code = d->type;
    if (code != VAL_TYPE_INTERVAL_YM && code != VAL_TYPE_INTERVAL_DT) return VAL_ERR_NOT_HANDLED;
    if (d->data == nullptr) return VAL_ERR_CUT;
    // The destination's scale carries the interval type word, which shapes both the difference and
    // the precision check.
    const dtm_interval_type_t type = d->scale;
    dtm_interval_ym_t xa, xb, ry;
    dtm_interval_dt_t ya, yb, rd;
    i32 st;
    // Two intervals must share the destination's family and are subtracted. Two date-times give
    // their difference in that family.
    if (a->type == VAL_TYPE_INTERVAL_YM || a->type == VAL_TYPE_INTERVAL_DT) {
        // Two intervals of the destination's family.
        if (a->type != code || b->type != code) return VAL_ERR_NOT_HANDLED;
        if (code == VAL_TYPE_INTERVAL_YM) {
            if (!val_interval_ym_get(a, &xa) || !val_interval_ym_get(b, &xb)) return VAL_ERR_TYPE;
            st = dtm_interval_ym_sub(&xa, &xb, &ry);
        } else {
            if (!val_interval_dt_get(a, &ya) || !val_interval_dt_get(b, &yb)) return VAL_ERR_TYPE;
            st = dtm_interval_dt_sub(&ya, &yb, &rd);
        }
    } else {
        if (!val_type_is_datetime(a->type) || !val_type_is_datetime(b->type)) return VAL_ERR_NOT_HANDLED;
        dtm_datetime_t x, y;
        st = val_datetime_get(&x, a);
        if (st == 0) st = val_datetime_get(&y, b);
        if (st < 0) return st;
        st = code == VAL_TYPE_INTERVAL_YM ? dtm_datetime_diff_ym(&x, &y, &ry, type) : dtm_datetime_diff_dt(&x, &y, &rd, type);
    }
    if (st < 0) return st;
    // The type word is stamped into the result before the precision check; when the check fails, d
    // is left unwritten.
    if (code == VAL_TYPE_INTERVAL_YM) {
        ry.type = type;
        st = dtm_interval_ym_check_precision(&ry, type);
        if (st < 0) return st;
        val_interval_ym_put(d, &ry);
    } else {
        rd.type = type;
        st = dtm_interval_dt_check_precision(&rd, type);
        if (st < 0) return st;
        val_interval_dt_put(d, &rd);
    }
    return 0;
}
