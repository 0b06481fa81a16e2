/*
 * Formats date-times, interval type names and interval values as text, and maps day and month
 * names to and from their 1-based indexes. Every text is built in a private text_buf, which turns
 * failed permanently once a piece does not fit. It copies out only when the whole text fits the
 * caller's capacity. Interval values write the sign, the quoted fields, then the type name tail
 * that dtm_interval_type_name also uses.
 */
#include "dtm/dtm_text.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "util/util_path.h"

namespace {

// The names sit in fixed fields, as the tables of the server do.
const char WEEKDAY_NAMES[8][10] = {"", "SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY"};
// Entry 0 of each name table is empty, so that indexes start at 1. name_at and index_of both skip
// it.
const char WEEKDAY_SHORT[8][4] = {"", "SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
const char MONTH_NAMES[13][10] = {"",     "JANUARY", "FEBRUARY",  "MARCH",   "APRIL",    "MAY",     "JUNE",
                                  "JULY", "AUGUST",  "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
const char MONTH_SHORT[13][4] = {"", "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// The type names less their leading "INTERVAL ", by kind; the precisions
// they print follow in the order of the format.
const struct {
    // Rows are indexed by interval kind, so their order must follow the kind numbering from YEAR
    // (row 0) to SECOND (row 12).
    const char* format;
    bool fraction;   // the format prints the fractional precision after the leading one
} TYPE_NAMES[13] = {
    {"YEAR(%u)", false},        {"YEAR(%u) TO MONTH", false},   {"MONTH(%u)", false},
    {"DAY(%u)", false},         {"DAY(%u) TO HOUR", false},     {"DAY(%u) TO MINUTE", false},
    {"DAY(%u) TO SECOND(%u)", true}, {"HOUR(%u)", false},       {"HOUR(%u) TO MINUTE", false},
    {"HOUR(%u) TO SECOND(%u)", true}, {"MINUTE(%u)", false},    {"MINUTE(%u) TO SECOND(%u)", true},
    {"SECOND(%u, %u)", true},
};

const char INTERVAL_WORD[] = "INTERVAL ";

// A text assembled piece by piece in a buffer of its own; it fails once a
// piece does not fit, and is copied to the caller only when whole.
struct text_buf {
    // The buffer bounds every text this file builds. n counts characters written, excluding the
    // terminating zero.
    char b[128];
    size_t n = 0;
    bool ok = true;

    // vsnprintf gets only the remaining room. A result equal to or above that room means the piece
    // was cut. The buffer is then marked failed without advancing n, and every later add is
    // ignored. For example, with 10 bytes left, a 10-character piece fails.
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (!ok) return;
        va_list ap;
        va_start(ap, format);
        int m = vsnprintf(b + n, sizeof b - n, format, ap);
        va_end(ap);
        if (m < 0 || static_cast<size_t>(m) >= sizeof b - n)
            ok = false;
        else
            n += static_cast<size_t>(m);
    }

    // Needs room for n characters plus the zero, which is copied too. A failed buffer or a null
    // out writes nothing.
    int put(char* out, u32 capacity) const {
        if (!ok || out == nullptr || n + 1 > capacity) return 0;
        memcpy(out, b, n + 1);
        return 1;
    }
};

// The type name less "INTERVAL "; false for a kind above 12.
bool type_name_tail(dtm_interval_type_t type, text_buf* t) {
    // Kinds above DTM_IV_SECOND have no row in TYPE_NAMES and are refused before indexing it.
    u32 kind = dtm_interval_type_kind(type);
    if (kind > DTM_IV_SECOND) return false;
    u32 p = dtm_interval_type_lead_precision(type), f = dtm_interval_type_frac_precision(type);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The format comes from the table, hence the suppressed warning. The fraction flag picks one
    // or two arguments so they match the %u count of that format.
    if (TYPE_NAMES[kind].fraction)
        t->add(TYPE_NAMES[kind].format, p, f);
    else
        t->add(TYPE_NAMES[kind].format, p);
#pragma GCC diagnostic pop
    // Reports the buffer's state, so an earlier failed add also makes this false.
    return t->ok;
}

// Inputs are i32 fields widened to i64, so even the most negative i32 negates without overflow.
i64 abs64(i64 v) { return v < 0 ? -v : v; }

// Index 0, negative indexes and indexes past the table give nullptr.
template <size_t N, size_t W>
const char* name_at(const char (&table)[N][W], i32 index) {
    return (index >= 1 && static_cast<size_t>(index) < N) ? table[index] : nullptr;
}

template <size_t N, size_t W>
i32 index_of(const char (&table)[N][W], const char* text) {
    // The search starts at 1, so the empty entry 0 never matches, and 0 doubles as "not found".
    if (text == nullptr) return 0;
    for (size_t i = 1; i < N; i++)
        if (util_stricmp(text, table[i]) == 0) return static_cast<i32>(i);
    return 0;
}

}  // namespace

int dtm_datetime_to_text(dtm_datetime_t dt, char* out, u32 capacity) {
    i32 y, m, d, h, mi, s, us;
    dtm_datetime_get_fields(dt, &y, &m, &d, &h, &mi, &s, &us);
    text_buf t;
    t.add("%d-%d-%d %d:%d:%d", y, m, d, h, mi, s);
    // The microsecond is padded to six digits and its trailing zeros cut: 120000 gives ".120000"
    // then ".12". Since us is non-zero, a non-zero digit always stops the loop before the '.'. The
    // ok check keeps it from reading a failed buffer.
    if (us != 0) {
        t.add(".%06d", us);
        while (t.ok && t.b[t.n - 1] == '0') t.b[--t.n] = '\0';
    }
    return t.put(out, capacity);
}

// "INTERVAL " and the tail go into one buffer, so the capacity check covers the whole name.
int dtm_interval_type_name(dtm_interval_type_t type, char* out, u32 capacity) {
    text_buf t;
    t.add("%s", INTERVAL_WORD);
    if (!type_name_tail(type, &t)) return 0;
    return t.put(out, capacity);
}

int dtm_interval_ym_to_text(const dtm_interval_ym_t* iv, char* out, u32 capacity, dtm_interval_type_t type) {
    if (iv == nullptr) return 0;
    // A zero type word takes the interval's own, so the precisions printed can differ from the
    // stored ones when a type is passed.
    if (type == 0) type = iv->type;
    i64 y = iv->years, m = iv->months;
    text_buf t;
    // One sign covers both fields, set when either is negative. years -1, months -3 prints
    // "-'1-3'".
    t.add("%s%s", INTERVAL_WORD, (y < 0 || m < 0) ? "-" : "");
    switch (dtm_interval_type_kind(type)) {
        case DTM_IV_YEAR: t.add("'%" PRId64 "' ", abs64(y)); break;
        case DTM_IV_YEAR_TO_MONTH: t.add("'%" PRId64 "-%" PRId64 "' ", abs64(y), abs64(m)); break;
        case DTM_IV_MONTH: t.add("'%" PRId64 "' ", abs64(m)); break;
        // Day-time kinds and unknown kinds give 0 here.
        default: return 0;
    }
    if (!type_name_tail(type, &t)) return 0;
    return t.put(out, capacity);
}

int dtm_interval_dt_to_text(const dtm_interval_dt_t* iv, char* out, u32 capacity, dtm_interval_type_t type) {
    if (iv == nullptr) return 0;
    if (type == 0) type = iv->type;
    u32 kind = dtm_interval_type_kind(type);
    if (!dtm_interval_kind_is_dt(kind)) return 0;
    // The fields are widened for abs64 and indexed by the DTM_IV_FIELD_ constants, so this order
    // must match them.
    const i64 f[DTM_IV_FIELDS] = {iv->days, iv->hours, iv->minutes, iv->seconds, iv->microseconds};
    bool negative = false;
    for (i64 v : f) negative = negative || v < 0;
    text_buf t;
    t.add("%s%s'", INTERVAL_WORD, negative ? "-" : "");
    // The fields from the leading one to the last whole one, a blank after
    // the days and a ':' between the others.
    u32 lead = dtm_interval_kind_lead_field(kind), last = dtm_interval_kind_last_field(kind);
    // When the last field is the microsecond, the whole-number fields end at seconds and the
    // fraction is added after them.
    u32 whole_last = last == DTM_IV_FIELD_MICROSECONDS ? DTM_IV_FIELD_SECONDS : last;
    for (u32 i = lead; i <= whole_last; i++) {
        // The leading field has no separator. The hours get a blank and later fields a colon, so
        // DAY TO SECOND prints "1 2:3:4", without zero padding.
        const char* sep = i == lead ? "" : (i == DTM_IV_FIELD_HOURS ? " " : ":");
        t.add("%s%" PRId64, sep, abs64(f[i]));
    }
    u32 fp = dtm_interval_type_frac_precision(type);
    // The microsecond is padded to six digits, then cut to the fractional precision: 500000 with
    // precision 2 gives ".50". A precision of 0 prints no fraction, and one of 6 or more keeps all
    // six digits.
    if (last == DTM_IV_FIELD_MICROSECONDS && fp > 0) {
        char digits[24];
        int n = snprintf(digits, sizeof digits, "%06" PRId64, abs64(f[DTM_IV_FIELD_MICROSECONDS]));
        if (n > 0 && static_cast<u32>(n) > fp) digits[fp] = '\0';
        t.add(".%s", digits);
    }
    // The closing quote and a blank separate the value from the type name.
    t.add("' ");
    if (!type_name_tail(type, &t)) return 0;
    return t.put(out, capacity);
}

// All four lookups share name_at, so each returns nullptr outside 1..7 or 1..12.
const char* dtm_weekday_name(i32 index) { return name_at(WEEKDAY_NAMES, index); }
const char* dtm_weekday_short_name(i32 index) { return name_at(WEEKDAY_SHORT, index); }
const char* dtm_month_name(i32 index) { return name_at(MONTH_NAMES, index); }
const char* dtm_month_short_name(i32 index) { return name_at(MONTH_SHORT, index); }

// Comparison ignores case, so "monday" and "Monday" both give 2.
i32 dtm_weekday_from_name(const char* text) { return index_of(WEEKDAY_NAMES, text); }
i32 dtm_weekday_from_short_name(const char* text) { return index_of(WEEKDAY_SHORT, text); }
i32 dtm_month_from_name(const char* text) { return index_of(MONTH_NAMES, text); }
i32 dtm_month_from_short_name(const char* text) { return index_of(MONTH_SHORT, text); }
