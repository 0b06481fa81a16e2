/*
 * Reads date, time and datetime literal text into a dtm_datetime_t. dtm_literal_scan trims the
 * text into a local buffer. It then either strips a leading keyword and its quotes and parses by
 * that keyword's form, or picks the form from the separators: a date separator means date or
 * datetime, a lone colon means time. Year-first readers re-read the whole text month-first when
 * the second field passes 12 or the third passes 31. The value is built by dtm_datetime_build,
 * which also rejects impossible calendar values, and two wrappers turn the scan into status codes.
 */
#include "dtm/dtm_literal.h"

#include <cstring>

namespace {

bool is_blank(char c) { return c == ' '; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_date_sep(char c) { return c == '-' || c == '/' || c == '.'; }

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// FIELD_OVER is kept apart from FIELD_BAD because the year-first readers take it as the signal to
// retry month-first.
enum field_end { FIELD_OK, FIELD_BAD, FIELD_OVER };

// How a number field may end and what it may hold.
enum field_stop {
    STOP_DATE_SEP,   // a date separator, which must come
    STOP_COLON,      // a ':', which must come
    STOP_COLON_OR_END,
    STOP_POINT_OR_END,
    STOP_END,
    STOP_NON_DIGIT,  // the first non-digit, or the end
};

// Checked before the blank test in read_field, so under STOP_NON_DIGIT a blank ends the field
// whatever blanks_inside says; STOP_END never stops, so such a field runs to the terminator.
bool at_stop(char c, field_stop stop) {
    switch (stop) {
        case STOP_DATE_SEP: return is_date_sep(c);
        case STOP_COLON:
        case STOP_COLON_OR_END: return c == ':';
        case STOP_POINT_OR_END: return c == '.';
        case STOP_END: return false;
        case STOP_NON_DIGIT: return !is_digit(c);
    }
    return false;
}

// Only the two separator-demanding stops fail when the text ends inside the field.
bool end_allowed(field_stop stop) { return stop != STOP_DATE_SEP && stop != STOP_COLON; }

// Reads one number field at p, leaving p on its terminator. Blanks are
// skipped where blanks_inside is set; any other non-digit fails. The bound is
// tested as the digits accumulate, so an over-long field is seen at once.
field_end read_field(const char*& p, field_stop stop, bool blanks_inside, i32 bound, i32* value) {
    // The bound test after each digit keeps v at most bound*10+9, so it cannot overflow for the
    // bounds used here. Example: bound 12 and "13" gives 1, then 13 > 12, so FIELD_OVER with p
    // left on the '3'. An empty field gives 0 and FIELD_OK, and value is written only on FIELD_OK.
    i32 v = 0;
    for (;; p++) {
        char c = *p;
        if (c == '\0') {
            if (!end_allowed(stop)) return FIELD_BAD;
            break;
        }
        if (at_stop(c, stop)) break;
        if (is_blank(c) && blanks_inside) continue;
        if (!is_digit(c)) return FIELD_BAD;
        v = v * 10 + (c - '0');
        if (v > bound) return FIELD_OVER;
    }
    *value = v;
    return FIELD_OK;
}

// Steps over the separator that ended a field; at least one character must follow.
bool step_separator(const char*& p) {
    // A separator that ends the text fails, so "2024-" is refused rather than read with an empty
    // last field.
    if (*p == '\0') return false;
    p++;
    return *p != '\0';
}

void skip_blanks(const char*& p) {
    while (is_blank(*p)) p++;
}

struct time_fields {
    i32 hour, minute, second, microsecond, precision;
};

// Hour, minute, optional second and optional fraction, to the end of the text.
bool read_time(const char* p, time_fields* t) {
    // Zeroed first so that an omitted second or fraction reads as 0, and precision is 0 without a
    // fraction.
    t->hour = t->minute = t->second = t->microsecond = t->precision = 0;
    if (*p == '\0') return false;
    if (read_field(p, STOP_COLON, true, 23, &t->hour) != FIELD_OK || !step_separator(p)) return false;
    if (read_field(p, STOP_COLON_OR_END, true, 59, &t->minute) != FIELD_OK) return false;
    if (*p == '\0') return true;
    if (!step_separator(p)) return false;
    skip_blanks(p);
    // Blanks may precede the seconds but not stand inside them, unlike hours and minutes.
    if (read_field(p, STOP_POINT_OR_END, false, 59, &t->second) != FIELD_OK) return false;
    if (*p == '\0') return true;
    // Here p sits on the '.', since STOP_POINT_OR_END stops only there or at the end.
    p++;
    i32 fraction = 0;
    for (; *p != '\0'; p++) {
        if (!is_digit(*p)) return false;
        // Digits past the sixth must still be digits but are dropped, so precision never exceeds
        // 6.
        if (t->precision < 6) {
            fraction = fraction * 10 + (*p - '0');
            t->precision++;
        }
    }
    // Pads the fraction to microseconds: ".25" gives 25 at precision 2, times 10^4 = 250000. A
    // bare '.' gives precision 0 and 0 microseconds.
    t->microsecond = fraction * static_cast<i32>(dtm_pow10(6 - t->precision));
    return true;
}

// Builds the value a literal spelt. A date of all zeros spells no day, so it
// is refused here rather than read as today's date.
bool literal_build(dtm_datetime_t* out, i32 y, i32 m, i32 d, const time_fields* t) {
    if (y == 0 && m == 0 && d == 0) return false;
    // Built into a local so that out is written only on success.
    dtm_datetime_t v;
    memset(&v, 0, sizeof v);
    i32 r = t == nullptr ? dtm_datetime_build(&v, y, m, d, 0, 0, 0, 0)
                         : dtm_datetime_build(&v, y, m, d, t->hour, t->minute, t->second, t->microsecond);
    if (r != 0) return false;
    *out = v;
    return true;
}

// Year and month of a year-first literal, leaving p on the day. FIELD_OVER
// when the month exceeds 12 and the text is to be read month-first.
field_end read_year_month(const char*& p, i32* year, i32* month) {
    // A year above 9999 is FIELD_BAD, not FIELD_OVER, so it never triggers the month-first retry.
    if (read_field(p, STOP_DATE_SEP, true, 9999, year) != FIELD_OK || !step_separator(p)) return FIELD_BAD;
    field_end e = read_field(p, STOP_DATE_SEP, true, 12, month);
    if (e != FIELD_OK) return e;
    return step_separator(p) ? FIELD_OK : FIELD_BAD;
}

// Month and day of a month-first literal, leaving p on the year.
bool read_month_day(const char*& p, bool day_blanks, i32* month, i32* day) {
    if (read_field(p, STOP_DATE_SEP, true, 12, month) != FIELD_OK || !step_separator(p)) return false;
    if (read_field(p, STOP_DATE_SEP, day_blanks, 31, day) != FIELD_OK || !step_separator(p)) return false;
    return true;
}

// Matched in order as prefixes of the given length, and the first match ends the search, so
// DATETIME and TIMESTAMP must come before DATE and TIME, which are their prefixes.
const struct {
    const char* word;
    u32 length;
    i32 form;
} KEYWORDS[] = {
    {"DATETIME", 8, DTM_FORM_DATETIME},
    {"TIMESTAMP", 9, DTM_FORM_DATETIME},
    {"DATE", 4, DTM_FORM_DATE},
    {"TIME", 4, DTM_FORM_TIME},
};

// Parses a trimmed value of a known form.
bool parse_form(const char* text, i32 form, dtm_datetime_t* out, i32* precision) {
    // The form the datetime reader reports is discarded, so a quoted empty value simply fails
    // here.
    i32 dummy_form = 0;
    *precision = 0;
    switch (form) {
        case DTM_FORM_DATE: return dtm_literal_parse_date_ymd(text, out) == 1;
        case DTM_FORM_TIME: return dtm_literal_parse_time(text, out, precision) == 1;
        default: return dtm_literal_parse_datetime_ymd(text, out, precision, &dummy_form) == 1;
    }
}

}  // namespace

// ASCII-only case folding over at most n characters, ending early at a shared terminator. With n
// set to a keyword's length it is a prefix test: "date '1-2-3'" against "DATE" with n = 4 gives 0.
// A null pointer orders before a non-null one.
int dtm_strnicmp(const char* a, const char* b, u32 n) {
    if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
    for (u32 i = 0; i < n; i++) {
        char x = fold(a[i]), y = fold(b[i]);
        if (x != y) return static_cast<u8>(x) < static_cast<u8>(y) ? -1 : 1;
        if (x == '\0') return 0;
    }
    return 0;
}

i32 dtm_literal_trim(const char* text, u32 length, char* buffer, u32 capacity) {
    if (text == nullptr || buffer == nullptr || capacity == 0) return -1;
    // Reads up to length characters or the first NUL; only spaces count as blanks. Fails when the
    // trimmed text and its terminator do not fit capacity.
    size_t n = strnlen(text, length);
    size_t start = 0;
    while (start < n && is_blank(text[start])) start++;
    while (n > start && is_blank(text[n - 1])) n--;
    size_t len = n - start;
    if (len >= capacity) return -1;
    memcpy(buffer, text + start, len);
    buffer[len] = '\0';
    return static_cast<i32>(len);
}

int dtm_literal_unquote(char* buffer, u32 keyword_length) {
    if (buffer == nullptr || strnlen(buffer, keyword_length) < keyword_length) return 0;
    // The keyword itself is not checked here; only its length is skipped.
    char* p = buffer + keyword_length;
    while (is_blank(*p)) p++;
    // Requires the opening quote and at least one character after it, which makes len at least 1
    // below.
    if (*p != '\'' || p[1] == '\0') return 0;
    size_t len = strlen(p + 1);
    // Moves the quoted part and its terminator to the buffer's start; on the failure just after,
    // the buffer is already rewritten.
    memmove(buffer, p + 1, len + 1);
    if (buffer[len - 1] != '\'') return 0;
    len--;
    while (len > 0 && is_blank(buffer[len - 1])) len--;
    buffer[len] = '\0';
    return 1;
}

// A '-' or '/' marks a date. A '.' marks one too, unless it follows the last colon, where it is a
// seconds fraction: "10:30:05.5" gives 0, "1.2.2000" gives 1. Text with none of these gives 0.
int dtm_literal_has_date(const char* text) {
    if (text == nullptr) return 0;
    const char* sep = strchr(text, '-');
    if (sep == nullptr) sep = strchr(text, '/');
    if (sep != nullptr) return 1;
    const char* point = strchr(text, '.');
    if (point == nullptr) return 0;
    const char* colon = strrchr(text, ':');
    return (colon != nullptr && point > colon) ? 0 : 1;
}

int dtm_literal_parse_date_mdy(const char* text, dtm_datetime_t* out) {
    if (text == nullptr || out == nullptr) return 0;
    const char* p = text;
    i32 year, month, day;
    if (!read_month_day(p, true, &month, &day)) return 0;
    if (read_field(p, STOP_END, true, 9999, &year) != FIELD_OK) return 0;
    return literal_build(out, year, month, day, nullptr) ? 1 : 0;
}

int dtm_literal_parse_date_ymd(const char* text, dtm_datetime_t* out) {
    if (text == nullptr || out == nullptr || *text == '\0') return 0;
    const char* p = text;
    i32 year, month, day;
    field_end e = read_year_month(p, &year, &month);
    if (e == FIELD_OVER) return dtm_literal_parse_date_mdy(text, out);
    if (e != FIELD_OK) return 0;
    e = read_field(p, STOP_END, true, 31, &day);
    if (e == FIELD_OVER) return dtm_literal_parse_date_mdy(text, out);
    if (e != FIELD_OK) return 0;
    return literal_build(out, year, month, day, nullptr) ? 1 : 0;
}

int dtm_literal_parse_time(const char* text, dtm_datetime_t* out, i32* precision) {
    if (text == nullptr || out == nullptr) return 0;
    time_fields t;
    // A time alone is built on 1900-01-01.
    if (!read_time(text, &t) || !literal_build(out, 1900, 1, 1, &t)) return 0;
    if (precision != nullptr) *precision = t.precision;
    return 1;
}

int dtm_literal_parse_datetime_mdy(const char* text, dtm_datetime_t* out, i32* precision) {
    if (text == nullptr || out == nullptr) return 0;
    const char* p = text;
    i32 year, month, day;
    if (!read_month_day(p, false, &month, &day)) return 0;
    // The year stops at the first non-digit, normally the blank before the time, and a time must
    // follow.
    if (read_field(p, STOP_NON_DIGIT, false, 9999, &year) != FIELD_OK) return 0;
    skip_blanks(p);
    time_fields t;
    if (!read_time(p, &t) || !literal_build(out, year, month, day, &t)) return 0;
    if (precision != nullptr) *precision = t.precision;
    return 1;
}

int dtm_literal_parse_datetime_ymd(const char* text, dtm_datetime_t* out, i32* precision, i32* form) {
    if (text == nullptr || out == nullptr) return 0;
    if (*text == '\0') {
        // Only empty text reports DTM_FORM_EMPTY; other failures leave form alone.
        if (form != nullptr) *form = DTM_FORM_EMPTY;
        return 0;
    }
    const char* p = text;
    i32 year, month, day;
    field_end e = read_year_month(p, &year, &month);
    if (e == FIELD_OVER) return dtm_literal_parse_datetime_mdy(text, out, precision);
    if (e != FIELD_OK) return 0;
    e = read_field(p, STOP_NON_DIGIT, false, 31, &day);
    if (e == FIELD_OVER) return dtm_literal_parse_datetime_mdy(text, out, precision);
    if (e != FIELD_OK) return 0;
    skip_blanks(p);
    time_fields t;
    if (!read_time(p, &t) || !literal_build(out, year, month, day, &t)) return 0;
    if (precision != nullptr) *precision = t.precision;
    return 1;
}

int dtm_literal_scan(const char* text, u32 length, dtm_datetime_t* out, i32* form, i32* precision) {
    // Defaults survive into the failure path: form becomes DTM_FORM_DATETIME and out is left
    // unwritten.
    i32 f = DTM_FORM_DATETIME, prec = 0;
    dtm_datetime_t v;
    memset(&v, 0, sizeof v);
    bool ok = false;
    char buf[DTM_LITERAL_BUF];
    if (text != nullptr && out != nullptr && dtm_literal_trim(text, length, buf, sizeof buf) >= 0) {
        // Blank text is accepted as 1900-01-01 00:00:00 with form DTM_FORM_EMPTY.
        if (buf[0] == '\0') {
            f = DTM_FORM_EMPTY;
            ok = dtm_datetime_set_year(&v, 1900) == 0 && dtm_datetime_set_month(&v, 1) == 0 &&
                 dtm_datetime_set_day(&v, 1) == 0 && dtm_datetime_set_hour(&v, 0) == 0 &&
                 dtm_datetime_set_minute(&v, 0) == 0 && dtm_datetime_set_second(&v, 0) == 0 &&
                 dtm_datetime_set_microsecond(&v, 0) == 0;
        } else {
            bool keyword = false;
            for (const auto& k : KEYWORDS) {
                if (dtm_strnicmp(buf, k.word, k.length) != 0) continue;
                // A keyword that is not followed by a quoted value is no
                // literal; no other reading is tried.
                keyword = true;
                f = k.form;
                ok = dtm_literal_unquote(buf, k.length) == 1 && parse_form(buf, f, &v, &prec);
                break;
            }
            // Text with neither a date marker nor a colon matches no branch, so ok stays false.
            if (!keyword) {
                bool colon = strchr(buf, ':') != nullptr;
                if (dtm_literal_has_date(buf)) {
                    f = colon ? DTM_FORM_DATETIME : DTM_FORM_DATE;
                    ok = parse_form(buf, f, &v, &prec);
                } else if (colon) {
                    f = DTM_FORM_TIME;
                    ok = parse_form(buf, f, &v, &prec);
                }
            }
        }
    }
    if (!ok) {
        if (form != nullptr) *form = DTM_FORM_DATETIME;
        return 0;
    }
    *out = v;
    if (form != nullptr) *form = f;
    if (precision != nullptr) *precision = prec;
    return 1;
}

i32 dtm_literal_parse(const char* text, u32 length, dtm_datetime_t* out) {
    i32 form, precision;
    if (!dtm_literal_scan(text, length, out, &form, &precision)) return DTM_ERR_NOT_LITERAL;
    // Blank text still writes out and gives DTM_WARN_EMPTY instead of 0.
    return form == DTM_FORM_EMPTY ? DTM_WARN_EMPTY : 0;
}

i32 dtm_datetime_parse(const char* text, u32 length, i32 target, dtm_datetime_t* out, i32* precision) {
    dtm_datetime_t v;
    i32 form, prec;
    if (out == nullptr || !dtm_literal_scan(text, length, &v, &form, &prec)) return DTM_ERR_NOT_LITERAL;
    if (form == DTM_FORM_EMPTY) {
        *out = v;
        if (precision != nullptr) *precision = prec;
        return DTM_WARN_EMPTY;
    }
    // Only a time for a date target or a date for a time target is refused; a datetime fits either
    // target.
    if ((target == DTM_TYPE_DATE && form == DTM_FORM_TIME) || (target == DTM_TYPE_TIME && form == DTM_FORM_DATE))
        return DTM_ERR_NOT_LITERAL;
    *out = v;
    if (precision != nullptr) *precision = prec;
    return 0;
}
