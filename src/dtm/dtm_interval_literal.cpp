#include "dtm/dtm_interval_literal.h"

#include <cstdint>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where a day-time field's run ends: the blank before the hours, the ':'
// between the others, the '.' before a fraction, or the end of the body.
char field_stop(u32 field, u32 whole_last, bool fraction) {
    if (field == whole_last) return fraction ? '.' : '\0';
    return field == DTM_IV_FIELD_DAYS ? ' ' : ':';
}

// A field's bound: the leading one's comes from the precision, the others'
// from the clock.
i32 field_bound(u32 field, u32 lead, i32 max_leading) {
    if (field == lead) return max_leading;
    return field == DTM_IV_FIELD_HOURS ? 23 : 59;
}

// The common start of both parsers: the sign run, after which something
// must follow; p is left on it.
bool body_start(const char* body, const char** p, i32* sign) {
    *p = body;
    dtm_literal_sign_run(p, sign);
    return **p != '\0';
}

}  // namespace

void dtm_literal_sign_run(const char** text, i32* sign) {
    i32 s = 1;
    if (text != nullptr && *text != nullptr) {
        const char* p = *text;
        for (; *p == '+' || *p == '-' || *p == ' '; p++)
            if (*p == '-') s = -s;
        *text = p;
    }
    if (sign != nullptr) *sign = s;
}

i32 dtm_literal_digit_run(const char** text, i32* value, char stop) {
    if (text == nullptr || *text == nullptr) return DTM_RUN_BAD_CHAR;
    const char* p = *text;
    i64 v = 0;
    i32 digits = 0;
    bool over = false;
    for (; digits < DTM_DIGIT_RUN_MAX && *p != '\0' && *p != stop; p++) {
        if (*p == ' ') continue;
        if (!is_digit(*p)) return DTM_RUN_BAD_CHAR;
        v = v * 10 + (*p - '0');
        if (v > INT32_MAX) {
            over = true;
            v = INT32_MAX;
        }
        digits++;
    }
    *text = p;
    if (value != nullptr) *value = static_cast<i32>(v);
    return over ? DTM_RUN_OVERFLOW : digits;
}

i32 dtm_literal_fraction_run(const char** text, i32* value, char stop) {
    if (text == nullptr || *text == nullptr) return DTM_RUN_BAD_CHAR;
    const char* p = *text;
    i32 v = 0, digits = 0;
    for (; digits < 6 && *p != '\0' && *p != stop; p++) {
        if (*p == ' ') continue;
        if (!is_digit(*p)) return DTM_RUN_BAD_CHAR;
        v = v * 10 + (*p - '0');
        digits++;
    }
    for (i32 i = digits; i < 6; i++) v *= 10;
    *text = p;
    if (value != nullptr) *value = v;
    return digits;
}

int dtm_interval_ym_parse(const char* body, dtm_interval_ym_t* out, dtm_interval_type_t type) {
    if (body == nullptr || out == nullptr) return 0;
    u32 kind = dtm_interval_type_kind(type);
    const char* p;
    i32 sign;
    if (!dtm_interval_kind_is_ym(kind) || !body_start(body, &p, &sign)) return 0;
    i32 max = dtm_interval_max_leading(dtm_interval_type_lead_precision(type));
    i32 years = 0, months = 0;
    if (kind == DTM_IV_MONTH) {
        if (dtm_literal_digit_run(&p, &months, '\0') < 0 || months > max) return 0;
    } else {
        if (dtm_literal_digit_run(&p, &years, kind == DTM_IV_YEAR ? '\0' : '-') < 0 || years > max) return 0;
        if (kind == DTM_IV_YEAR_TO_MONTH && *p == '-') {
            p++;
            if (dtm_literal_digit_run(&p, &months, '\0') < 0 || months > 11) return 0;
        }
    }
    // Digits past a run's limit are no part of any field.
    if (*p != '\0') return 0;
    out->years = sign * years;
    out->months = sign * months;
    out->type = type;
    return 1;
}

int dtm_interval_dt_parse(const char* body, dtm_interval_dt_t* out, dtm_interval_type_t type) {
    if (body == nullptr || out == nullptr) return 0;
    u32 kind = dtm_interval_type_kind(type);
    const char* p;
    i32 sign;
    if (!dtm_interval_kind_is_dt(kind) || !body_start(body, &p, &sign)) return 0;
    i32 max = dtm_interval_max_leading(dtm_interval_type_lead_precision(type));
    u32 lead = dtm_interval_kind_lead_field(kind), last = dtm_interval_kind_last_field(kind);
    bool fraction = last == DTM_IV_FIELD_MICROSECONDS;
    u32 whole_last = fraction ? DTM_IV_FIELD_SECONDS : last;
    i32 f[DTM_IV_FIELDS] = {0, 0, 0, 0, 0};
    for (u32 i = lead; i <= whole_last && *p != '\0'; i++) {
        char stop = field_stop(i, whole_last, fraction);
        if (dtm_literal_digit_run(&p, &f[i], stop) < 0) return 0;
        if (f[i] > field_bound(i, lead, max)) return 0;
        if (*p == '\0') break;
        // Digits past a run's limit are no part of any field.
        if (*p != stop) return 0;
        if (i == DTM_IV_FIELD_DAYS)
            while (*p == ' ') p++;
        else
            p++;
        if (i == whole_last) {
            // Only the last field of a seconds kind has a stop of its own: the '.'.
            i32 digits = dtm_literal_fraction_run(&p, &f[DTM_IV_FIELD_MICROSECONDS], '\0');
            if (digits < 0 || static_cast<u32>(digits) > dtm_interval_type_frac_precision(type)) return 0;
            while (*p == ' ') p++;
        }
    }
    if (*p != '\0') return 0;
    out->days = sign * f[0];
    out->hours = sign * f[1];
    out->minutes = sign * f[2];
    out->seconds = sign * f[3];
    out->microseconds = sign * f[4];
    out->type = type;
    return 1;
}
