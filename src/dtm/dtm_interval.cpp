/*
 * Performs arithmetic, comparison and re-splitting on year-month and day-time interval records. A
 * year-month value is reduced to a total of months, summed or scaled, and split back into its kind
 * by ym_split and ym_finish. A day-time value is copied into dt_work with 64-bit fields and
 * combined there; dt_finish then makes all fields share one sign, carries the lower fields upward
 * and stores, refusing any field past 32 bits. Products and quotients pass through doubles and a
 * DAY TO SECOND temporary, which dt_resplit turns back into the operand's kind. The result kind of
 * two operands comes from RESULT_KIND, and the precisions come from dtm_interval_result_type.
 */
#include "dtm/dtm_interval.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "dtm/dtm_calendar.h"
#include "dtm/dtm_datetime.h"

void dtm_interval_ym_clear(dtm_interval_ym_t* iv) {
    if (iv != nullptr) memset(iv, 0, sizeof *iv);
}

void dtm_interval_dt_clear(dtm_interval_dt_t* iv) {
    if (iv != nullptr) memset(iv, 0, sizeof *iv);
}

// Maps a kind to the single-field kind it starts with, for example DAY TO MINUTE to DAY; any value
// not listed gives DTM_IV_NONE.
u32 dtm_interval_leading_kind(u32 kind) {
    switch (kind) {
        case DTM_IV_YEAR:
        case DTM_IV_YEAR_TO_MONTH:
            return DTM_IV_YEAR;
        case DTM_IV_MONTH:
            return DTM_IV_MONTH;
        case DTM_IV_DAY:
        case DTM_IV_DAY_TO_HOUR:
        case DTM_IV_DAY_TO_MINUTE:
        case DTM_IV_DAY_TO_SECOND:
            return DTM_IV_DAY;
        case DTM_IV_HOUR:
        case DTM_IV_HOUR_TO_MINUTE:
        case DTM_IV_HOUR_TO_SECOND:
            return DTM_IV_HOUR;
        case DTM_IV_MINUTE:
        case DTM_IV_MINUTE_TO_SECOND:
            return DTM_IV_MINUTE;
        case DTM_IV_SECOND:
            return DTM_IV_SECOND;
        default:
            return DTM_IV_NONE;
    }
}

namespace {

// BASE[i]: units of field i in one unit of field i - 1.
constexpr i64 BASE[DTM_IV_FIELDS] = {1, 24, 60, 60, 1000000};
constexpr i64 USEC = 1000000;
// Beyond this a double field is no 64-bit integer to compute with, and no
// result of it fits 32 bits.
constexpr double WORK_LIMIT = 4611686018427387904.0;   // 2^62
// After the carries of a product or quotient every field but the days is
// below its base; days beyond this leave any kind's leading field past 32 bits.
constexpr i64 DAYS_LIMIT = static_cast<i64>(1) << 32;

// Entry [a][b] is the kind of the result of combining kinds a and b. The table is symmetric, so
// operand order never changes the kind. dtm_interval_result_type refuses any kind above
// DTM_IV_SECOND before indexing.
const u8 RESULT_KIND[13][13] = {
    {0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   {0, 0, 0, 3, 4, 5, 6, 4, 5, 6, 5, 6, 6},
    {0, 0, 0, 4, 4, 5, 6, 4, 5, 6, 5, 6, 6},   {0, 0, 0, 5, 5, 5, 6, 5, 5, 6, 5, 6, 6},
    {0, 0, 0, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6},   {0, 0, 0, 4, 4, 5, 6, 7, 8, 9, 8, 9, 9},
    {0, 0, 0, 5, 5, 5, 6, 8, 8, 9, 8, 9, 9},   {0, 0, 0, 6, 6, 6, 6, 9, 9, 9, 9, 9, 9},
    {0, 0, 0, 5, 5, 5, 6, 8, 8, 9, 10, 11, 11}, {0, 0, 0, 6, 6, 6, 6, 9, 9, 9, 11, 11, 11},
    {0, 0, 0, 6, 6, 6, 6, 9, 9, 9, 11, 11, 12},
};

// A day-time interval with 64-bit fields, in which every operation computes
// before the result is tested against 32 bits.
struct dt_work {
    // The fields are days, hours, minutes, seconds and microseconds, in the order dt_load fills
    // them and BASE describes them.
    i64 f[DTM_IV_FIELDS];
    dtm_interval_type_t type;
};

dt_work dt_load(const dtm_interval_dt_t* a) {
    return {{a->days, a->hours, a->minutes, a->seconds, a->microseconds}, a->type};
}

i32 dt_store(const dt_work& w, dtm_interval_dt_t* out) { return dtm_interval_dt_from_fields(w.f, w.type, out); }

void dt_normalize(dt_work* w) {
    bool nonneg = true, nonpos = true;
    for (i64 v : w->f) {
        if (v < 0) nonneg = false;
        if (v > 0) nonpos = false;
    }
    // When every field shares a sign, zeros aside, the value is already in normal form and is left
    // as it is.
    if (nonneg || nonpos) return;
    // Everything above the microseconds becomes a seconds total t, which also takes the whole
    // seconds of the microseconds; u keeps the remaining microseconds.
    i64 t = w->f[0] * 86400 + w->f[1] * 3600 + w->f[2] * 60 + w->f[3] + w->f[4] / USEC;
    i64 u = w->f[4] % USEC;
    // Moves one second across so that t and u agree in sign. For example, seconds 1 with
    // microseconds -500000 gives t 1 and u -500000, which becomes t 0 and u 500000.
    if (t > 0 && u < 0) {
        t -= 1;
        u += USEC;
    } else if (t < 0 && u > 0) {
        t += 1;
        u -= USEC;
    }
    u32 lead = dtm_interval_kind_lead_field(dtm_interval_type_kind(w->type));
    // The split starts at the kind's leading field but never below seconds, because t holds no
    // microseconds. For example, DAY TO SECOND with days 1 and hours -1 gives t 82800, which
    // splits into 0 days and 23 hours.
    if (lead > DTM_IV_FIELD_SECONDS) lead = DTM_IV_FIELD_SECONDS;
    dtm_interval_split_total(t, lead, DTM_IV_FIELD_SECONDS, w->f);
    w->f[DTM_IV_FIELD_MICROSECONDS] = u;
}

// Carries each field from last down to lead + 1 into the one above it.
void carry_fields(i64 f[DTM_IV_FIELDS], u32 lead, u32 last) {
    // C++ division truncates toward zero, so each remainder keeps its field's sign. Minutes 125
    // below lead hours add 2 to hours and leave 5; minutes -125 give -2 and -5.
    for (u32 i = last; i > lead; i--) {
        f[i - 1] += f[i] / BASE[i];
        f[i] %= BASE[i];
    }
}

void dt_carry_up(dt_work* w) {
    u32 kind = dtm_interval_type_kind(w->type);
    // Year-month kinds are left alone. For a day-time kind, only the fields from its leading to
    // its last one are carried, so minutes in a DAY TO HOUR value stay where they are.
    if (!dtm_interval_kind_is_dt(kind)) return;
    carry_fields(w->f, dtm_interval_kind_lead_field(kind), dtm_interval_kind_last_field(kind));
}

i32 dt_resplit(dtm_interval_type_t target, const dt_work& src, dt_work* r) {
    // A target whose kind is 0 takes the source's type word instead.
    if (dtm_interval_type_kind(target) == 0) target = src.type;
    u32 kind = dtm_interval_type_kind(target);
    if (!dtm_interval_kind_is_dt(kind)) return DTM_ERR_BAD_INTERVAL_TYPE;
    bool src_seconds = dtm_interval_kind_has_seconds(dtm_interval_type_kind(src.type));
    const i64* s = src.f;
    // m is the whole value in minutes. A source with seconds adds its whole minutes here, and its
    // leftover seconds are used below.
    i64 m = (s[0] * 24 + s[1]) * 60 + s[2] + (src_seconds ? s[3] / 60 : 0);
    u32 lead = dtm_interval_kind_lead_field(kind), last = dtm_interval_kind_last_field(kind);
    // For kinds ending at hours or minutes, m is cut to whole units of the last field, truncated
    // toward zero, and split; seconds and microseconds are dropped. For example, m 1500 for DAY TO
    // HOUR gives 25 hours, which splits into 1 day and 1 hour.
    if (last <= DTM_IV_FIELD_MINUTES) {
        static const i64 MINUTES_PER[3] = {1440, 60, 1};
        dtm_interval_split_total(m / MINUTES_PER[last], lead, last, r->f);
    } else if (lead == DTM_IV_FIELD_SECONDS) {
        dtm_interval_split_total(0, lead, last, r->f);
        r->f[DTM_IV_FIELD_SECONDS] = m * 60 + (src_seconds ? s[3] % 60 : 0);
        r->f[DTM_IV_FIELD_MICROSECONDS] = s[4];
    } else {
        // Otherwise the fields down to minutes are split from m, and the leftover seconds and the
        // microseconds are kept.
        dtm_interval_split_total(m, lead, DTM_IV_FIELD_MINUTES, r->f);
        r->f[DTM_IV_FIELD_SECONDS] = s[3] % 60;
        r->f[DTM_IV_FIELD_MICROSECONDS] = s[4];
    }
    // The result takes the target's kind and both of its precisions.
    r->type = dtm_interval_type_make(kind, dtm_interval_type_lead_precision(target),
                                     dtm_interval_type_frac_precision(target));
    return 0;
}

// Normalises, carries up and stores: the common end of the day-time operations.
i32 dt_finish(dt_work* w, dtm_interval_dt_t* out) {
    // dt_normalize re-splits only values of mixed sign; dt_carry_up then brings same-signed
    // values, such as minutes 125, into range.
    dt_normalize(w);
    dt_carry_up(w);
    return dt_store(*w, out);
}

// Product (divide false) or quotient of every field, the fractions cascading
// down to the microseconds, then truncated, carried, and re-split into the
// operand's kind through a DAY TO SECOND temporary.
i32 dt_scale(const dtm_interval_dt_t* a, double k, bool divide, dtm_interval_dt_t* out) {
    double v[DTM_IV_FIELDS];
    const i32 in[DTM_IV_FIELDS] = {a->days, a->hours, a->minutes, a->seconds, a->microseconds};
    for (u32 i = 0; i < DTM_IV_FIELDS; i++) v[i] = divide ? in[i] / k : in[i] * k;
    // A product of integer fields by an integer factor has no fractions, so the cascade is skipped
    // in that case.
    if (divide || k != std::trunc(k)) {
        // The fractional part of each field moves into the next finer field, scaled by that
        // field's base: 3 hours times 0.5 gives 1.5 hours, and the 0.5 becomes 30 minutes. The
        // fraction of the microseconds is lost in the truncation below.
        for (u32 i = 1; i < DTM_IV_FIELDS; i++) v[i] += (v[i - 1] - std::trunc(v[i - 1])) * static_cast<double>(BASE[i]);
    }
    dt_work t{{0, 0, 0, 0, 0}, DTM_IV_TYPE_DT_TEMP};
    for (u32 i = 0; i < DTM_IV_FIELDS; i++) {
        // The negated test also catches NaN.
        if (!(std::fabs(v[i]) < WORK_LIMIT)) return DTM_ERR_PRECISION;
        t.f[i] = static_cast<i64>(std::trunc(v[i]));
    }
    // Everything is carried up into days first, so the bound below sees the whole magnitude.
    carry_fields(t.f, DTM_IV_FIELD_DAYS, DTM_IV_FIELD_MICROSECONDS);
    if (t.f[0] > DAYS_LIMIT || t.f[0] < -DAYS_LIMIT) return DTM_ERR_PRECISION;
    dt_work r;
    // The temporary is re-split into the operand's own type word.
    i32 st = dt_resplit(a->type, t, &r);
    if (st != 0) return st;
    return dt_finish(&r, out);
}

// Splits a total of months into a year-month kind: false for another kind.
bool ym_split(i64 total, u32 kind, i64* years, i64* months) {
    // For a total of 27: YEAR gives 2 years and 0 months, dropping the 3 months; YEAR TO MONTH
    // gives 2 and 3; MONTH gives 0 and 27. A total of -27 gives -2 and -3.
    switch (kind) {
        case DTM_IV_YEAR:
            *years = total / 12;
            *months = 0;
            return true;
        case DTM_IV_YEAR_TO_MONTH:
            *years = total / 12;
            *months = total % 12;
            return true;
        case DTM_IV_MONTH:
            *years = 0;
            *months = total;
            return true;
        default:
            return false;
    }
}

bool fits_i32(i64 v) { return v >= INT32_MIN && v <= INT32_MAX; }

// The year-month normal form, then the store: signs folded, and unless the
// kind keeps everything in months, whole years carried out of the months.
i32 ym_finish(i64 years, i64 months, dtm_interval_type_t type, dtm_interval_ym_t* out) {
    // For example, years 1 with months -3 stand for 9 months and are re-split so that neither
    // field is negative.
    dtm_fold_year_month_signs(&years, &months);
    if (dtm_interval_type_kind(type) != DTM_IV_MONTH) {
        years += months / 12;
        months %= 12;
    }
    // The check comes after the carry, so a month count that fits only once carried into years is
    // accepted; out is untouched on failure.
    if (!fits_i32(years) || !fits_i32(months)) return DTM_ERR_PRECISION;
    out->years = static_cast<i32>(years);
    out->months = static_cast<i32>(months);
    out->type = type;
    return 0;
}

i32 ym_combine(const dtm_interval_ym_t* a, const dtm_interval_ym_t* b, i64 sign, bool raise, dtm_interval_ym_t* out) {
    if (a == nullptr || b == nullptr || out == nullptr) return DTM_ERR_BAD_INTERVAL_TYPE;
    dtm_interval_type_t t;
    i32 st = dtm_interval_result_type(a->type, b->type, &t);
    if (st != 0) return st;
    // Only addition widens the leading precision to 9; subtraction keeps the combined type's
    // precision.
    if (raise) dtm_interval_raise_precision(&t);
    // The sums are formed in 64 bits, so two INT32_MAX year fields do not wrap before ym_finish
    // tests them.
    return ym_finish(static_cast<i64>(a->years) + sign * b->years, static_cast<i64>(a->months) + sign * b->months,
                     t, out);
}

// A whole number of months computed in double: the product or the quotient.
i32 ym_scaled(const dtm_interval_ym_t* a, double total, bool raise, dtm_interval_ym_t* out) {
    // The fractional month is truncated toward zero, so 5.4 months become 5.
    double t = std::trunc(total);
    // NaN, or a magnitude of 2^62 or more, is refused before the cast to 64 bits.
    if (!(std::fabs(t) < WORK_LIMIT)) return DTM_ERR_PRECISION;
    dtm_interval_type_t type = a->type;
    if (raise) dtm_interval_raise_precision(&type);
    i64 years, months;
    // The split follows the operand's kind; a day-time type word here gives
    // DTM_ERR_BAD_INTERVAL_TYPE.
    if (!ym_split(static_cast<i64>(t), dtm_interval_type_kind(type), &years, &months)) return DTM_ERR_BAD_INTERVAL_TYPE;
    return ym_finish(years, months, type, out);
}

i32 dt_combine(const dtm_interval_dt_t* a, const dtm_interval_dt_t* b, i64 sign, dtm_interval_dt_t* out) {
    if (a == nullptr || b == nullptr || out == nullptr) return DTM_ERR_BAD_INTERVAL_TYPE;
    dt_work w = dt_load(a), wb = dt_load(b);
    i32 st = dtm_interval_result_type(a->type, b->type, &w.type);
    if (st != 0) return st;
    // sign is 1 or -1. The sums are 64-bit, and the 32-bit test happens at the store.
    for (u32 i = 0; i < DTM_IV_FIELDS; i++) w.f[i] += sign * wb.f[i];
    return dt_finish(&w, out);
}

i32 cmp64(i64 a, i64 b) { return a < b ? -1 : (a > b ? 1 : 0); }

bool trunc_i32(double v, i32* out) {
    // The bounds are exclusive, so any value that passes truncates into i32 range; NaN fails the
    // comparison.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
    *out = static_cast<i32>(std::trunc(v));
    return true;
}

}  // namespace

i32 dtm_interval_max_leading(u32 precision) {
    // Index p holds the largest leading value with p digits, except that index 0 holds 1.
    static const i32 MAX_LEADING[10] = {1, 9, 99, 999, 9999, 99999, 999999, 9999999, 99999999, 999999999};
    return precision <= 9 ? MAX_LEADING[precision] : INT32_MAX;
}

u32 dtm_interval_kind_lead_field(u32 kind) {
    switch (dtm_interval_leading_kind(kind)) {
        case DTM_IV_HOUR: return DTM_IV_FIELD_HOURS;
        case DTM_IV_MINUTE: return DTM_IV_FIELD_MINUTES;
        case DTM_IV_SECOND: return DTM_IV_FIELD_SECONDS;
        // Kinds led by DAY, year-month kinds and values that are not kinds all start at the days
        // field.
        default: return DTM_IV_FIELD_DAYS;
    }
}

u32 dtm_interval_kind_last_field(u32 kind) {
    switch (kind) {
        case DTM_IV_DAY_TO_HOUR:
        case DTM_IV_HOUR:
            return DTM_IV_FIELD_HOURS;
        case DTM_IV_DAY_TO_MINUTE:
        case DTM_IV_HOUR_TO_MINUTE:
        case DTM_IV_MINUTE:
            return DTM_IV_FIELD_MINUTES;
        case DTM_IV_DAY_TO_SECOND:
        case DTM_IV_HOUR_TO_SECOND:
        case DTM_IV_MINUTE_TO_SECOND:
        case DTM_IV_SECOND:
            // A kind that ends in seconds includes the microseconds, which are its fraction.
            return DTM_IV_FIELD_MICROSECONDS;
        default:
            return DTM_IV_FIELD_DAYS;
    }
}

int dtm_interval_kind_has_seconds(u32 kind) {
    return dtm_interval_kind_last_field(kind) == DTM_IV_FIELD_MICROSECONDS ? 1 : 0;
}

void dtm_interval_split_total(i64 total, u32 lead, u32 last, i64 fields[DTM_IV_FIELDS]) {
    if (fields == nullptr) return;
    // Fields outside lead..last are left at 0.
    for (u32 i = 0; i < DTM_IV_FIELDS; i++) fields[i] = 0;
    if (last >= DTM_IV_FIELDS) last = DTM_IV_FIELDS - 1;
    if (lead > last) lead = last;
    // Splits from the finest field upward with truncating division, so every field takes the sign
    // of total. For example, 90061 seconds over days..seconds gives 1 second, 1 minute, 1 hour and
    // 1 day.
    for (u32 i = last; i > lead; i--) {
        fields[i] = total % BASE[i];
        total /= BASE[i];
    }
    // The leading field takes everything that remains, with no upper bound.
    fields[lead] = total;
}

i32 dtm_interval_dt_from_fields(const i64 fields[DTM_IV_FIELDS], dtm_interval_type_t type, dtm_interval_dt_t* out) {
    if (fields == nullptr || out == nullptr) return DTM_ERR_PRECISION;
    // Every field is tested before any is written, so out is untouched on DTM_ERR_PRECISION.
    for (u32 i = 0; i < DTM_IV_FIELDS; i++)
        if (!fits_i32(fields[i])) return DTM_ERR_PRECISION;
    out->days = static_cast<i32>(fields[0]);
    out->hours = static_cast<i32>(fields[1]);
    out->minutes = static_cast<i32>(fields[2]);
    out->seconds = static_cast<i32>(fields[3]);
    out->microseconds = static_cast<i32>(fields[4]);
    out->type = type;
    return 0;
}

i32 dtm_interval_result_type(dtm_interval_type_t type_a, dtm_interval_type_t type_b, dtm_interval_type_t* out_type) {
    u32 ka = dtm_interval_type_kind(type_a), kb = dtm_interval_type_kind(type_b);
    if (out_type == nullptr || ka > DTM_IV_SECOND || kb > DTM_IV_SECOND) return DTM_ERR_BAD_INTERVAL_TYPE;
    u32 kind = RESULT_KIND[ka][kb];
    u32 pa = dtm_interval_type_lead_precision(type_a), pb = dtm_interval_type_lead_precision(type_b);
    u32 fa = dtm_interval_type_frac_precision(type_a), fb = dtm_interval_type_frac_precision(type_b);
    u32 la = dtm_interval_leading_kind(ka), lb = dtm_interval_leading_kind(kb);
    // When the leading kinds are the same, the larger precision wins. Otherwise the precision
    // comes from the operand whose leading kind the result keeps: with a led by HOUR at precision
    // 2, b led by DAY at precision 3 and a result led by DAY, it is 3. The fractional precision is
    // always the larger of the two.
    u32 lead = la == lb ? (pa > pb ? pa : pb) : (la == dtm_interval_leading_kind(kind) ? pa : pb);
    *out_type = dtm_interval_type_make(kind, lead, fa > fb ? fa : fb);
    return 0;
}

void dtm_interval_raise_precision(dtm_interval_type_t* type) {
    // A leading precision of 9 or more is left as it is; otherwise 9 is written into bits 4..7 of
    // the word.
    if (type == nullptr || dtm_interval_type_lead_precision(*type) >= 9) return;
    *type = (*type & ~static_cast<dtm_interval_type_t>(0xF0)) | (9u << 4);
}

i32 dtm_interval_ym_add(const dtm_interval_ym_t* a, const dtm_interval_ym_t* b, dtm_interval_ym_t* out) {
    return ym_combine(a, b, 1, true, out);
}

i32 dtm_interval_ym_sub(const dtm_interval_ym_t* a, const dtm_interval_ym_t* b, dtm_interval_ym_t* out) {
    return ym_combine(a, b, -1, false, out);
}

i32 dtm_interval_dt_add(const dtm_interval_dt_t* a, const dtm_interval_dt_t* b, dtm_interval_dt_t* out) {
    return dt_combine(a, b, 1, out);
}

i32 dtm_interval_dt_sub(const dtm_interval_dt_t* a, const dtm_interval_dt_t* b, dtm_interval_dt_t* out) {
    return dt_combine(a, b, -1, out);
}

i32 dtm_interval_ym_mul(const dtm_interval_ym_t* a, double factor, dtm_interval_ym_t* out) {
    if (a == nullptr || out == nullptr) return DTM_ERR_BAD_INTERVAL_TYPE;
    if (!std::isfinite(factor)) return DTM_ERR_PRECISION;
    // The total is in months: 1 year 6 months times 0.5 is 6 + 3 = 9.
    return ym_scaled(a, static_cast<double>(a->years) * factor * 12 + static_cast<double>(a->months) * factor, true,
                     out);
}

i32 dtm_interval_ym_div(const dtm_interval_ym_t* a, double divisor, dtm_interval_ym_t* out) {
    if (a == nullptr || out == nullptr) return DTM_ERR_BAD_INTERVAL_TYPE;
    // Zero is tested before finiteness, so 0.0 and -0.0 give DTM_ERR_DIVISION_BY_ZERO.
    if (divisor == 0.0) return DTM_ERR_DIVISION_BY_ZERO;
    if (!std::isfinite(divisor)) return DTM_ERR_PRECISION;
    return ym_scaled(a, static_cast<double>(a->years) / divisor * 12 + static_cast<double>(a->months) / divisor,
                     false, out);
}

i32 dtm_interval_dt_mul(const dtm_interval_dt_t* a, double factor, dtm_interval_dt_t* out) {
    if (a == nullptr || out == nullptr) return DTM_ERR_BAD_INTERVAL_TYPE;
    if (!std::isfinite(factor)) return DTM_ERR_PRECISION;
    // Factor 1 returns an exact copy, neither normalised nor carried.
    if (factor == 1.0) {
        *out = *a;
        return 0;
    }
    // Factor -1 negates in 64 bits without going through double, so an INT32_MIN field becomes
    // 2^31 and is refused at the store instead of wrapping.
    if (factor == -1.0) {
        dt_work w = dt_load(a);
        for (i64& v : w.f) v = -v;
        return dt_finish(&w, out);
    }
    return dt_scale(a, factor, false, out);
}

i32 dtm_interval_dt_div(const dtm_interval_dt_t* a, double divisor, dtm_interval_dt_t* out) {
    if (a == nullptr || out == nullptr) return DTM_ERR_BAD_INTERVAL_TYPE;
    if (divisor == 0.0) return DTM_ERR_DIVISION_BY_ZERO;
    if (!std::isfinite(divisor)) return DTM_ERR_PRECISION;
    return dt_scale(a, divisor, true, out);
}

i32 dtm_interval_ym_compare(const dtm_interval_ym_t* a, const dtm_interval_ym_t* b) {
    // A null record sorts below any record, and two nulls are equal; the type words are never
    // compared.
    if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
    return cmp64(static_cast<i64>(a->years) * 12 + a->months, static_cast<i64>(b->years) * 12 + b->months);
}

i32 dtm_interval_dt_compare(const dtm_interval_dt_t* a, const dtm_interval_dt_t* b) {
    if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
    auto seconds = [](const dtm_interval_dt_t* v) {
        return static_cast<i64>(v->days) * 86400 + static_cast<i64>(v->hours) * 3600 +
               static_cast<i64>(v->minutes) * 60 + v->seconds;
    };
    // Whole seconds decide first, and microseconds only break a tie.
    if (i32 r = cmp64(seconds(a), seconds(b))) return r;
    return cmp64(a->microseconds, b->microseconds);
}

i32 dtm_interval_dt_normalize(dtm_interval_dt_t* dt) {
    if (dt == nullptr) return DTM_ERR_BAD_INTERVAL_TYPE;
    dt_work w = dt_load(dt);
    dt_normalize(&w);
    // dt_store writes back only when every field fits in 32 bits; otherwise the record is
    // unchanged.
    return dt_store(w, dt);
}

i32 dtm_interval_dt_carry_up(dtm_interval_dt_t* dt) {
    if (dt == nullptr) return DTM_ERR_BAD_INTERVAL_TYPE;
    dt_work w = dt_load(dt);
    dt_carry_up(&w);
    return dt_store(w, dt);
}

i32 dtm_interval_ym_resplit(dtm_interval_ym_t* out, const dtm_interval_ym_t* months_source) {
    if (out == nullptr || months_source == nullptr) return DTM_ERR_BAD_INTERVAL_TYPE;
    i64 years, months;
    // The source's total of months is split by out's kind, and out's type word is kept.
    if (!ym_split(static_cast<i64>(months_source->years) * 12 + months_source->months, dtm_interval_type_kind(out->type),
                  &years, &months))
        return DTM_ERR_BAD_INTERVAL_TYPE;
    if (!fits_i32(years) || !fits_i32(months)) return DTM_ERR_PRECISION;
    out->years = static_cast<i32>(years);
    out->months = static_cast<i32>(months);
    return 0;
}

i32 dtm_interval_dt_resplit(dtm_interval_dt_t* out, const dtm_interval_dt_t* source) {
    if (out == nullptr || source == nullptr) return DTM_ERR_BAD_INTERVAL_TYPE;
    dt_work r;
    // out's type word is the target; if its kind is 0, the source's type is used.
    i32 st = dt_resplit(out->type, dt_load(source), &r);
    return st != 0 ? st : dt_store(r, out);
}

i32 dtm_split_double(double value, i32 divisor, i32* quotient, i32* remainder) {
    if (divisor == 0) return DTM_ERR_DIVISION_BY_ZERO;
    i32 v;
    // Values from 2147483647.0 up are refused, INT32_MAX included. For example, -7.9 truncates to
    // -7, and with divisor 3 gives quotient -2 and remainder -1, both with the dividend's sign.
    if (value >= 2147483647.0 || !trunc_i32(value, &v)) return DTM_ERR_PRECISION;
    // INT32_MIN / -1 is the one quotient that does not fit.
    if (divisor == -1 && v == INT32_MIN) return DTM_ERR_PRECISION;
    if (quotient != nullptr) *quotient = v / divisor;
    if (remainder != nullptr) *remainder = v % divisor;
    return 0;
}

i32 dtm_interval_dt_mul_cascade(const dtm_interval_dt_t* a, double factor, dtm_interval_dt_t* out) {
    if (a == nullptr || out == nullptr) return DTM_ERR_BAD_INTERVAL_TYPE;
    if (!std::isfinite(factor)) return DTM_ERR_PRECISION;
    dt_work w{{0, 0, 0, 0, 0}, a->type};
    // The precision is raised before the leading field is looked up; the kind itself is unchanged.
    dtm_interval_raise_precision(&w.type);
    u32 lead = dtm_interval_kind_lead_field(dtm_interval_type_kind(w.type));
    // The microseconds are scaled as seconds: their whole seconds become the carry, and the
    // truncated rest becomes the microseconds.
    double us = a->microseconds / 1e6 * factor;
    double carry = std::trunc(us);
    i32 part;
    if (!trunc_i32((us - carry) * 1e6, &part)) return DTM_ERR_PRECISION;
    w.f[DTM_IV_FIELD_MICROSECONDS] = part;
    // Seconds, minutes and hours in turn: the kind's leading field takes the
    // whole of its product, a lower one keeps the remainder and carries on.
    const i32 in[4] = {a->days, a->hours, a->minutes, a->seconds};
    static const i32 DIVISOR[4] = {0, 24, 60, 60};
    for (u32 i = DTM_IV_FIELD_SECONDS; i > DTM_IV_FIELD_DAYS; i--) {
        double v = in[i] * factor + carry;
        // The loop stops at the kind's leading field. That field takes the whole truncated value
        // and is stored without normalising, and the fields above it stay 0.
        if (i == lead) {
            if (!trunc_i32(v, &part)) return DTM_ERR_PRECISION;
            w.f[i] = part;
            return dt_store(w, out);
        }
        i32 q, r;
        // Below the leading field, the divisors 60, 60 and 24 keep the remainder and pass the
        // quotient up as carry; the fraction of v is truncated first. For example, HOUR TO MINUTE
        // 1 hour 40 minutes times 2: 80 minutes give 20 and carry 1, and hours 2 + 1 give 3.
        i32 st = dtm_split_double(v, DIVISOR[i], &q, &r);
        if (st != 0) return st;
        w.f[i] = r;
        carry = q;
    }
    // This is reached only when the leading field is days, since otherwise the loop has already
    // returned.
    double days = in[0] * factor + carry;
    if (days >= 2147483647.0 || !trunc_i32(days, &part)) return DTM_ERR_PRECISION;
    w.f[DTM_IV_FIELD_DAYS] = part;
    return dt_finish(&w, out);
}

i32 dtm_interval_dt_div_seconds(const dtm_interval_dt_t* a, double divisor, dtm_interval_dt_t* out) {
    if (a == nullptr || out == nullptr) return DTM_ERR_BAD_INTERVAL_TYPE;
    if (divisor == 0.0) return DTM_ERR_DIVISION_BY_ZERO;
    if (!std::isfinite(divisor)) return DTM_ERR_PRECISION;
    // Each field is divided separately and converted to seconds; the sum is the quotient in
    // seconds, fraction included.
    double t = a->days / divisor * 86400 + a->hours / divisor * 3600 + a->minutes / divisor * 60 +
               a->seconds / divisor + a->microseconds / 1e6 / divisor;
    if (!(std::fabs(t) < WORK_LIMIT)) return DTM_ERR_PRECISION;
    // For example, 1 day divided by 3 is 28800 seconds: days 0, seconds 28800 and microseconds 0,
    // which dt_resplit turns into 8 hours for DAY TO HOUR.
    double days = std::trunc(t / 86400);
    double rest = t - days * 86400;
    double seconds = std::trunc(rest);
    // Each step truncates toward zero, so a negative quotient keeps the same sign in every field.
    dt_work tmp{{static_cast<i64>(days), 0, 0, static_cast<i64>(seconds),
                 static_cast<i64>(std::trunc((rest - seconds) * 1e6))},
                DTM_IV_TYPE_DT_TEMP};
    if (tmp.f[0] > DAYS_LIMIT || tmp.f[0] < -DAYS_LIMIT) return DTM_ERR_PRECISION;
    dt_work r;
    i32 st = dt_resplit(a->type, tmp, &r);
    if (st != 0) return st;
    return dt_finish(&r, out);
}
