/*
 * Reads, writes, checks, compares and formats the 8-byte packed DATETIME and its 3-byte date part
 * and 5-byte time part. Every field access goes through dtm_bits_get and dtm_bits_set, using each
 * field's bit offset and width inside its part. The DATETIME-level functions find a part with
 * dtm_packed_date_part or dtm_packed_time_part and pass it on, so a null DATETIME becomes a null
 * part. Text output is formatted into a local buffer and copied out only when all of it fits. Text
 * input goes through dtm_literal_parse into a dtm_datetime_t, whose fields are then packed.
 */
#include "dtm/dtm_packed.h"

#include <cstdio>
#include <cstring>

#include "dtm/dtm_calendar.h"
#include "dtm/dtm_datetime.h"
#include "dtm/dtm_literal.h"

namespace {

// Takes i64 so the u32 fields and the signed base year of dtm_packed_date_days_since compare
// without mixing signedness.
i32 cmp_u(i64 a, i64 b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Orders two dates (year, month, day) from the most significant field.
i32 cmp_date(i64 ay, i64 am, i64 ad, i64 by, i64 bm, i64 bd) {
    if (i32 r = cmp_u(ay, by)) return r;
    if (i32 r = cmp_u(am, bm)) return r;
    return cmp_u(ad, bd);
}

// Splits the seconds into local calendar fields with dtm_clock_local and packs them as given,
// without a range check.
dtm_packed_t packed_from_clock(i64 seconds, u32 microsecond) {
    i32 y, m, d, h, mi, s;
    dtm_clock_local(seconds, &y, &m, &d, &h, &mi, &s);
    dtm_packed_t v;
    dtm_packed_build(&v, static_cast<u32>(y), static_cast<u32>(m), static_cast<u32>(d), static_cast<u32>(h),
                     static_cast<u32>(mi), static_cast<u32>(s), microsecond);
    return v;
}

// Copies a finished text into the caller's buffer when it fits.
int text_put(const char* text, int n, char* out, u32 capacity) {
    // The text needs n + 1 bytes with its zero. A 19-character text needs a capacity of 20; with
    // 19 nothing is written and the result is 0. A negative n, from a failed snprintf, is refused
    // the same way.
    if (out == nullptr || n < 0 || static_cast<u32>(n) + 1 > capacity) return 0;
    memcpy(out, text, static_cast<size_t>(n) + 1);
    return 1;
}

// Appends ".ffffff" less its trailing zeros; microsecond is not 0.
int fraction_append(char* buf, int n, size_t size, u32 microsecond) {
    // %06u pads to six digits, so 1500 prints as ".001500" before the trailing zeros are stripped.
    int m = snprintf(buf + n, size - static_cast<size_t>(n), ".%06u", microsecond);
    if (m < 0) return -1;
    n += m;
    while (n > 0 && buf[n - 1] == '0') buf[--n] = '\0';
    return n;
}

// Returns the text length, or a negative value from snprintf. The fraction is left out entirely
// when us is 0, so noon prints "12:00:00".
int time_text(u32 h, u32 mi, u32 s, u32 us, char* buf, size_t size) {
    int n = snprintf(buf, size, "%02u:%02u:%02u", h, mi, s);
    if (n >= 0 && us != 0) n = fraction_append(buf, n, size, us);
    return n;
}

// The part setters' common form: no validation, result 0.
i32 field_set(u8* part, u32 bit, u32 width, u32 value) {
    // dtm_bits_set keeps only the low width bits of value, so a month of 17 in the 4-bit field is
    // stored as 1.
    dtm_bits_set(part, bit, width, value);
    return 0;
}

}  // namespace

dtm_packed_t dtm_packed_read(const void* src) {
    dtm_packed_t v;
    // Zeroing first makes a null src give the all-zero value: the zero date and 00:00:00.
    memset(&v, 0, sizeof v);
    if (src != nullptr) memcpy(v.b, src, DTM_PACKED_SIZE);
    return v;
}

void dtm_packed_write(void* dst, const dtm_packed_t* v) {
    if (dst != nullptr && v != nullptr) memcpy(dst, v->b, DTM_PACKED_SIZE);
}

// Gathers the bytes that hold the field into a u64, least significant first, then shifts off
// offset % 8 and masks to width bits. A field spans at most 32 + 7 bits, which is 5 bytes, so the
// u64 cannot overflow. Month (bit 15, width 4) reads bytes 1 and 2, shifts right by 7 and masks
// with 0xF. A null pointer, or a width of 0 or over 32, reads as 0.
u32 dtm_bits_get(const u8* bytes, u32 offset, u32 width) {
    if (bytes == nullptr || width == 0 || width > 32) return 0;
    u32 first = offset / 8, last = (offset + width - 1) / 8;
    u64 acc = 0;
    for (u32 i = first; i <= last; i++) acc |= static_cast<u64>(bytes[i]) << (8 * (i - first));
    acc >>= offset % 8;
    return static_cast<u32>(acc & ((static_cast<u64>(1) << width) - 1));
}

// Lines up a value and a mask at offset % 8, then merges byte by byte, keeping every bit outside
// the mask. Day 5 at bit 19 touches only byte 2: the mask is 0xF8, the bits are 0x28, and the byte
// becomes (byte & 0x07) | 0x28.
void dtm_bits_set(u8* bytes, u32 offset, u32 width, u32 value) {
    if (bytes == nullptr || width == 0 || width > 32) return;
    u64 field = (static_cast<u64>(1) << width) - 1;
    u64 bits = (static_cast<u64>(value) & field) << (offset % 8);
    u64 mask = field << (offset % 8);
    u32 first = offset / 8, last = (offset + width - 1) / 8;
    for (u32 i = first; i <= last; i++) {
        u32 sh = 8 * (i - first);
        u8 m = static_cast<u8>((mask >> sh) & 0xFF);
        bytes[i] = static_cast<u8>((bytes[i] & ~m) | ((bits >> sh) & m));
    }
}

i32 dtm_packed_date_fields_check(u32 year, u32 month, u32 day) {
    // Only the whole zero date is exempt; a date such as year 0 with month 1 and day 1 fails the
    // year check below.
    if (year == 0 && month == 0 && day == 0) return 0;
    if (year < 1 || year > 9999 || month < 1 || month > 12) return DTM_ERR_BAD_PACKED;
    // The upper bound is the month's length from dtm_days_in_month for that year and month.
    if (day < 1 || day > static_cast<u32>(dtm_days_in_month(static_cast<i32>(year), static_cast<i32>(month))))
        return DTM_ERR_BAD_PACKED;
    return 0;
}

i32 dtm_packed_date_check(const u8* date) {
    u32 y, m, d;
    dtm_packed_date_get_fields(date, &y, &m, &d);
    return dtm_packed_date_fields_check(y, m, d);
}

i32 dtm_packed_time_fields_check(u32 hour, u32 minute, u32 second, u32 microsecond) {
    // The 5-bit hour field can hold up to 31, and minute and second up to 63. This check is what
    // rejects those values.
    if (hour >= 24 || minute >= 60 || second >= 60 || microsecond > 999999) return DTM_ERR_BAD_PACKED;
    return 0;
}

i32 dtm_packed_time_check(const u8* time) {
    u32 h, mi, s, us;
    dtm_packed_time_get_fields(time, &h, &mi, &s, &us);
    return dtm_packed_time_fields_check(h, mi, s, us);
}

// The date is checked first, and its error is returned without looking at the time.
i32 dtm_packed_check(const dtm_packed_t* dt) {
    i32 r = dtm_packed_date_check(dtm_packed_date_part(dt));
    return r != 0 ? r : dtm_packed_time_check(dtm_packed_time_part(dt));
}

// A null DATETIME yields a null part, so every getter built on these reads 0 and every setter does
// nothing.
u8* dtm_packed_date_part(dtm_packed_t* dt) { return dt == nullptr ? nullptr : dt->b; }
const u8* dtm_packed_date_part(const dtm_packed_t* dt) { return dt == nullptr ? nullptr : dt->b; }
u8* dtm_packed_time_part(dtm_packed_t* dt) { return dt == nullptr ? nullptr : dt->b + DTM_PACKED_TIME_OFFSET; }
const u8* dtm_packed_time_part(const dtm_packed_t* dt) {
    return dt == nullptr ? nullptr : dt->b + DTM_PACKED_TIME_OFFSET;
}

u32 dtm_packed_date_get_year(const u8* date) { return dtm_bits_get(date, DTM_PK_YEAR_BIT, DTM_PK_YEAR_WIDTH); }
u32 dtm_packed_date_get_month(const u8* date) { return dtm_bits_get(date, DTM_PK_MONTH_BIT, DTM_PK_MONTH_WIDTH); }
u32 dtm_packed_date_get_day(const u8* date) { return dtm_bits_get(date, DTM_PK_DAY_BIT, DTM_PK_DAY_WIDTH); }

// Each setter writes only its own bits, so fields can be set in any order without disturbing the
// others.
i32 dtm_packed_date_set_year(u8* date, u32 year) { return field_set(date, DTM_PK_YEAR_BIT, DTM_PK_YEAR_WIDTH, year); }
i32 dtm_packed_date_set_month(u8* date, u32 month) { return field_set(date, DTM_PK_MONTH_BIT, DTM_PK_MONTH_WIDTH, month); }
i32 dtm_packed_date_set_day(u8* date, u32 day) { return field_set(date, DTM_PK_DAY_BIT, DTM_PK_DAY_WIDTH, day); }

u32 dtm_packed_time_get_hour(const u8* time) { return dtm_bits_get(time, DTM_PK_HOUR_BIT, DTM_PK_HOUR_WIDTH); }
u32 dtm_packed_time_get_minute(const u8* time) { return dtm_bits_get(time, DTM_PK_MINUTE_BIT, DTM_PK_MINUTE_WIDTH); }
u32 dtm_packed_time_get_second(const u8* time) { return dtm_bits_get(time, DTM_PK_SECOND_BIT, DTM_PK_SECOND_WIDTH); }
u32 dtm_packed_time_get_microsecond(const u8* time) {
    return dtm_bits_get(time, DTM_PK_USEC_BIT, DTM_PK_USEC_WIDTH);
}

i32 dtm_packed_time_set_hour(u8* time, u32 hour) { return field_set(time, DTM_PK_HOUR_BIT, DTM_PK_HOUR_WIDTH, hour); }
i32 dtm_packed_time_set_minute(u8* time, u32 minute) { return field_set(time, DTM_PK_MINUTE_BIT, DTM_PK_MINUTE_WIDTH, minute); }
i32 dtm_packed_time_set_second(u8* time, u32 second) { return field_set(time, DTM_PK_SECOND_BIT, DTM_PK_SECOND_WIDTH, second); }
i32 dtm_packed_time_set_microsecond(u8* time, u32 microsecond) { return field_set(time, DTM_PK_USEC_BIT, DTM_PK_USEC_WIDTH, microsecond); }

u32 dtm_packed_get_year(const dtm_packed_t* dt) { return dtm_packed_date_get_year(dtm_packed_date_part(dt)); }
u32 dtm_packed_get_month(const dtm_packed_t* dt) { return dtm_packed_date_get_month(dtm_packed_date_part(dt)); }
u32 dtm_packed_get_day(const dtm_packed_t* dt) { return dtm_packed_date_get_day(dtm_packed_date_part(dt)); }
u32 dtm_packed_get_hour(const dtm_packed_t* dt) { return dtm_packed_time_get_hour(dtm_packed_time_part(dt)); }
u32 dtm_packed_get_minute(const dtm_packed_t* dt) { return dtm_packed_time_get_minute(dtm_packed_time_part(dt)); }
u32 dtm_packed_get_second(const dtm_packed_t* dt) { return dtm_packed_time_get_second(dtm_packed_time_part(dt)); }
u32 dtm_packed_get_microsecond(const dtm_packed_t* dt) {
    return dtm_packed_time_get_microsecond(dtm_packed_time_part(dt));
}

void dtm_packed_set_year(dtm_packed_t* dt, u32 year) { dtm_packed_date_set_year(dtm_packed_date_part(dt), year); }
void dtm_packed_set_month(dtm_packed_t* dt, u32 month) { dtm_packed_date_set_month(dtm_packed_date_part(dt), month); }
void dtm_packed_set_day(dtm_packed_t* dt, u32 day) { dtm_packed_date_set_day(dtm_packed_date_part(dt), day); }
void dtm_packed_set_hour(dtm_packed_t* dt, u32 hour) { dtm_packed_time_set_hour(dtm_packed_time_part(dt), hour); }
void dtm_packed_set_minute(dtm_packed_t* dt, u32 minute) {
    dtm_packed_time_set_minute(dtm_packed_time_part(dt), minute);
}
void dtm_packed_set_second(dtm_packed_t* dt, u32 second) {
    dtm_packed_time_set_second(dtm_packed_time_part(dt), second);
}
void dtm_packed_set_microsecond(dtm_packed_t* dt, u32 microsecond) {
    dtm_packed_time_set_microsecond(dtm_packed_time_part(dt), microsecond);
}

// Null out-parameters are skipped; a null date part gives 0 in every field that is asked for.
void dtm_packed_date_get_fields(const u8* date, u32* year, u32* month, u32* day) {
    if (year != nullptr) *year = dtm_packed_date_get_year(date);
    if (month != nullptr) *month = dtm_packed_date_get_month(date);
    if (day != nullptr) *day = dtm_packed_date_get_day(date);
}

void dtm_packed_time_get_fields(const u8* time, u32* hour, u32* minute, u32* second, u32* microsecond) {
    if (hour != nullptr) *hour = dtm_packed_time_get_hour(time);
    if (minute != nullptr) *minute = dtm_packed_time_get_minute(time);
    if (second != nullptr) *second = dtm_packed_time_get_second(time);
    if (microsecond != nullptr) *microsecond = dtm_packed_time_get_microsecond(time);
}

void dtm_packed_get_fields(const dtm_packed_t* dt, u32* year, u32* month, u32* day, u32* hour,
                           u32* minute, u32* second, u32* microsecond) {
    dtm_packed_date_get_fields(dtm_packed_date_part(dt), year, month, day);
    dtm_packed_time_get_fields(dtm_packed_time_part(dt), hour, minute, second, microsecond);
}

void dtm_packed_clear(dtm_packed_t* dt) {
    if (dt != nullptr) memset(dt->b, 0, DTM_PACKED_SIZE);
}
void dtm_packed_date_clear(u8* date) {
    if (date != nullptr) memset(date, 0, DTM_PACKED_DATE_SIZE);
}
void dtm_packed_time_clear(u8* time) {
    if (time != nullptr) memset(time, 0, DTM_PACKED_TIME_SIZE);
}

// Clearing first leaves every bit defined. The values are stored masked to their widths and are
// not range-checked.
i32 dtm_packed_date_build(u8* out, u32 year, u32 month, u32 day) {
    dtm_packed_date_clear(out);
    dtm_packed_date_set_year(out, year);
    dtm_packed_date_set_month(out, month);
    dtm_packed_date_set_day(out, day);
    return 0;
}

// Clearing all 5 bytes keeps bits 37-39 zero. An hour of 24 fits the 5-bit field and is stored,
// but the result is DTM_ERR_BAD_PACKED.
i32 dtm_packed_time_build(u8* out, u32 hour, u32 minute, u32 second, u32 microsecond) {
    dtm_packed_time_clear(out);
    dtm_packed_time_set_hour(out, hour);
    dtm_packed_time_set_minute(out, minute);
    dtm_packed_time_set_second(out, second);
    dtm_packed_time_set_microsecond(out, microsecond);
    return dtm_packed_time_check(out);
}

// The time build's check result is dropped, so this gives 0 for any input, as the date build does.
i32 dtm_packed_build(dtm_packed_t* out, u32 year, u32 month, u32 day, u32 hour, u32 minute,
                     u32 second, u32 microsecond) {
    dtm_packed_date_build(dtm_packed_date_part(out), year, month, day);
    dtm_packed_time_build(dtm_packed_time_part(out), hour, minute, second, microsecond);
    return 0;
}

// Fields are compared rather than bytes because the year sits in the low bits of byte 0, so
// comparing bytes would not give date order.
i32 dtm_packed_date_compare(const u8* a, const u8* b) {
    u32 ay, am, ad, by, bm, bd;
    dtm_packed_date_get_fields(a, &ay, &am, &ad);
    dtm_packed_date_get_fields(b, &by, &bm, &bd);
    return cmp_date(ay, am, ad, by, bm, bd);
}

i32 dtm_packed_time_compare(const u8* a, const u8* b) {
    u32 ah, ami, as, aus, bh, bmi, bs, bus;
    dtm_packed_time_get_fields(a, &ah, &ami, &as, &aus);
    dtm_packed_time_get_fields(b, &bh, &bmi, &bs, &bus);
    if (i32 r = cmp_u(ah, bh)) return r;
    if (i32 r = cmp_u(ami, bmi)) return r;
    if (i32 r = cmp_u(as, bs)) return r;
    return cmp_u(aus, bus);
}

i32 dtm_packed_compare(const dtm_packed_t* a, const dtm_packed_t* b) {
    i32 r = dtm_packed_date_compare(dtm_packed_date_part(a), dtm_packed_date_part(b));
    return r != 0 ? r : dtm_packed_time_compare(dtm_packed_time_part(a), dtm_packed_time_part(b));
}

// Subtracting the day count of 1 January of base_year makes that day 0. Any earlier date returns
// -1 before the subtraction.
i32 dtm_packed_date_days_since(const u8* date, i32 base_year) {
    u32 y, m, d;
    dtm_packed_date_get_fields(date, &y, &m, &d);
    i64 b = base_year;
    if (cmp_date(y, m, d, b, 1, 1) < 0) return -1;
    i64 days = dtm_day_count(y, static_cast<i32>(m), d) - dtm_day_count(b, 1, 1);
    return static_cast<i32>(days);
}

// The base is the earlier of the two years, so both counts share one base and neither date lies
// before it. The difference is positive when a is the later date.
i32 dtm_packed_date_day_diff(const u8* a, const u8* b) {
    i32 base = static_cast<i32>(dtm_packed_date_get_year(a));
    i32 yb = static_cast<i32>(dtm_packed_date_get_year(b));
    if (yb < base) base = yb;
    return dtm_packed_date_days_since(a, base) - dtm_packed_date_days_since(b, base);
}

i32 dtm_packed_day_diff(const dtm_packed_t* a, const dtm_packed_t* b) {
    return dtm_packed_date_day_diff(dtm_packed_date_part(a), dtm_packed_date_part(b));
}

i32 dtm_packed_date_weekday(const u8* date) {
    u32 y, m, d;
    dtm_packed_date_get_fields(date, &y, &m, &d);
    return dtm_weekday_of(y, static_cast<i32>(m), d);
}

// Whole seconds only; the microsecond field is 0.
dtm_packed_t dtm_packed_now() { return packed_from_clock(dtm_now_seconds(), 0); }

dtm_packed_t dtm_packed_now_ms() {
    i64 s;
    i32 ns;
    dtm_clock_read(&s, &ns);
    // ns / 1000000 truncates to whole milliseconds: 123456789 ns gives 123, stored as 123000
    // microseconds.
    return packed_from_clock(s, static_cast<u32>(ns / 1000000) * 1000);
}

// There is no range check, but 64 bytes hold the longest text the field widths allow: 12
// characters for the date, 8 for the time and 8 for the fraction, 28 in all. The year is printed
// unpadded, so year 5 gives "5-01-01".
int dtm_packed_to_text(const dtm_packed_t* dt, char* out, u32 capacity) {
    if (dt == nullptr) return 0;
    u32 y, m, d, h, mi, s, us;
    dtm_packed_get_fields(dt, &y, &m, &d, &h, &mi, &s, &us);
    char buf[64];
    int n = snprintf(buf, sizeof buf, "%u-%02u-%02u ", y, m, d);
    if (n < 0) return 0;
    // The time is written straight after the date and its blank in the same buffer, so the full
    // length is n + t.
    int t = time_text(h, mi, s, us, buf + n, sizeof buf - static_cast<size_t>(n));
    if (t < 0) return 0;
    return text_put(buf, n + t, out, capacity);
}

int dtm_packed_date_to_text(const u8* date, char* out, u32 capacity) {
    // The zero date passes the check and prints as "0-00-00".
    if (date == nullptr || dtm_packed_date_check(date) != 0) return 0;
    u32 y, m, d;
    dtm_packed_date_get_fields(date, &y, &m, &d);
    char buf[32];
    int n = snprintf(buf, sizeof buf, "%u-%02u-%02u", y, m, d);
    return text_put(buf, n, out, capacity);
}

int dtm_packed_time_to_text(const u8* time, char* out, u32 capacity) {
    if (time == nullptr || dtm_packed_time_check(time) != 0) return 0;
    u32 h, mi, s, us;
    dtm_packed_time_get_fields(time, &h, &mi, &s, &us);
    char buf[32];
    // A negative result from time_text is refused by text_put, so nothing is written.
    return text_put(buf, time_text(h, mi, s, us, buf, sizeof buf), out, capacity);
}

i32 dtm_packed_from_text(const char* text, dtm_packed_t* out) {
    if (text == nullptr || out == nullptr) return DTM_ERR_NOT_LITERAL;
    dtm_datetime_t dt;
    size_t len = strlen(text);
    // dtm_literal_parse takes a u32 length, so longer texts are refused here.
    if (len > 0xFFFFFFFFu) return DTM_ERR_NOT_LITERAL;
    i32 r = dtm_literal_parse(text, static_cast<u32>(len), &dt);
    // Negative results leave out untouched. DTM_WARN_EMPTY is positive, so an empty text is packed
    // from the parsed value and the warning is still returned.
    if (r < 0) return r;
    i32 y, m, d, h, mi, s, us;
    dtm_datetime_get_fields(dt, &y, &m, &d, &h, &mi, &s, &us);
    dtm_packed_build(out, static_cast<u32>(y), static_cast<u32>(m), static_cast<u32>(d), static_cast<u32>(h),
                     static_cast<u32>(mi), static_cast<u32>(s), static_cast<u32>(us));
    return r;
}
