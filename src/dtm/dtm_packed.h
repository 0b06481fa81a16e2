// The packed DATETIME: the stored form of the SQL date and time types and of
// every time stamp the system writes to disk (backup headers, the backup
// list, the redo log file header, the control files).
//
// 8 bytes: a 3-byte date part, then a 5-byte time part. Each part is a
// little-endian bit string (bit k is bit k mod 8 of byte k div 8):
//   date: year bits 0-14, month 15-18, day 19-23
//   time: hour bits 0-4, minute 5-10, second 11-16, microsecond 17-36;
//         bits 37-39 are zero.
// A DATE column stores the date part alone, a TIME column the time part.
#pragma once

#include "dtm/dtm_literal.h"
#include "os/os_types.h"

inline constexpr u32 DTM_PACKED_SIZE = 8;
inline constexpr u32 DTM_PACKED_DATE_SIZE = 3;
inline constexpr u32 DTM_PACKED_TIME_SIZE = 5;
// Byte offset of the time part in a DATETIME.
inline constexpr u32 DTM_PACKED_TIME_OFFSET = 3;

// Field bit offsets and widths inside their part.
inline constexpr u32 DTM_PK_YEAR_BIT = 0, DTM_PK_YEAR_WIDTH = 15;
inline constexpr u32 DTM_PK_MONTH_BIT = 15, DTM_PK_MONTH_WIDTH = 4;
inline constexpr u32 DTM_PK_DAY_BIT = 19, DTM_PK_DAY_WIDTH = 5;
inline constexpr u32 DTM_PK_HOUR_BIT = 0, DTM_PK_HOUR_WIDTH = 5;
inline constexpr u32 DTM_PK_MINUTE_BIT = 5, DTM_PK_MINUTE_WIDTH = 6;
inline constexpr u32 DTM_PK_SECOND_BIT = 11, DTM_PK_SECOND_WIDTH = 6;
inline constexpr u32 DTM_PK_USEC_BIT = 17, DTM_PK_USEC_WIDTH = 20;

// A field that is out of range.
inline constexpr i32 DTM_ERR_BAD_PACKED = -2524;

// Text sizes, terminating zero included: a valid DATETIME, date part and time
// part; and room for any 8 bytes at all, valid or not.
inline constexpr u32 DTM_PACKED_TEXT_MAX = 27;
inline constexpr u32 DTM_PACKED_DATE_TEXT_MAX = 11;
inline constexpr u32 DTM_PACKED_TIME_TEXT_MAX = 16;
inline constexpr u32 DTM_PACKED_TEXT_ANY = 32;

struct dtm_packed_t {
    u8 b[DTM_PACKED_SIZE];
};
static_assert(sizeof(dtm_packed_t) == 8);

// Moving a DATETIME to and from a byte image (a header page, a list entry).
dtm_packed_t dtm_packed_read(const void* src);
void dtm_packed_write(void* dst, const dtm_packed_t* v);

// Bit access: the only code that touches the bytes. A field spans at most 3
// bytes; the setter keeps every other bit of the bytes it touches.
u32 dtm_bits_get(const u8* bytes, u32 offset, u32 width);
void dtm_bits_set(u8* bytes, u32 offset, u32 width, u32 value);

// Checks: 0, or DTM_ERR_BAD_PACKED. The zero date (0, 0, 0) is valid.
i32 dtm_packed_date_fields_check(u32 year, u32 month, u32 day);
i32 dtm_packed_date_check(const u8* date);
i32 dtm_packed_time_fields_check(u32 hour, u32 minute, u32 second, u32 microsecond);
i32 dtm_packed_time_check(const u8* time);
i32 dtm_packed_check(const dtm_packed_t* dt);

// The date part (byte 0) and the time part (byte 3) of a DATETIME.
u8* dtm_packed_date_part(dtm_packed_t* dt);
const u8* dtm_packed_date_part(const dtm_packed_t* dt);
u8* dtm_packed_time_part(dtm_packed_t* dt);
const u8* dtm_packed_time_part(const dtm_packed_t* dt);

// Getters and setters of a date or time part. No setter validates; each returns 0.
u32 dtm_packed_date_get_year(const u8* date);
u32 dtm_packed_date_get_month(const u8* date);
u32 dtm_packed_date_get_day(const u8* date);
i32 dtm_packed_date_set_year(u8* date, u32 year);
i32 dtm_packed_date_set_month(u8* date, u32 month);
i32 dtm_packed_date_set_day(u8* date, u32 day);
u32 dtm_packed_time_get_hour(const u8* time);
u32 dtm_packed_time_get_minute(const u8* time);
u32 dtm_packed_time_get_second(const u8* time);
u32 dtm_packed_time_get_microsecond(const u8* time);
i32 dtm_packed_time_set_hour(u8* time, u32 hour);
i32 dtm_packed_time_set_minute(u8* time, u32 minute);
i32 dtm_packed_time_set_second(u8* time, u32 second);
i32 dtm_packed_time_set_microsecond(u8* time, u32 microsecond);

// Getters and setters of a DATETIME. No setter validates.
u32 dtm_packed_get_year(const dtm_packed_t* dt);
u32 dtm_packed_get_month(const dtm_packed_t* dt);
u32 dtm_packed_get_day(const dtm_packed_t* dt);
u32 dtm_packed_get_hour(const dtm_packed_t* dt);
u32 dtm_packed_get_minute(const dtm_packed_t* dt);
u32 dtm_packed_get_second(const dtm_packed_t* dt);
u32 dtm_packed_get_microsecond(const dtm_packed_t* dt);
void dtm_packed_set_year(dtm_packed_t* dt, u32 year);
void dtm_packed_set_month(dtm_packed_t* dt, u32 month);
void dtm_packed_set_day(dtm_packed_t* dt, u32 day);
void dtm_packed_set_hour(dtm_packed_t* dt, u32 hour);
void dtm_packed_set_minute(dtm_packed_t* dt, u32 minute);
void dtm_packed_set_second(dtm_packed_t* dt, u32 second);
void dtm_packed_set_microsecond(dtm_packed_t* dt, u32 microsecond);

// All fields at once; a null out-parameter is skipped.
void dtm_packed_get_fields(const dtm_packed_t* dt, u32* year, u32* month, u32* day, u32* hour,
                           u32* minute, u32* second, u32* microsecond);
void dtm_packed_date_get_fields(const u8* date, u32* year, u32* month, u32* day);
void dtm_packed_time_get_fields(const u8* time, u32* hour, u32* minute, u32* second, u32* microsecond);

// Clearing: 8, 3 and 5 bytes.
void dtm_packed_clear(dtm_packed_t* dt);
void dtm_packed_date_clear(u8* date);
void dtm_packed_time_clear(u8* time);

// Building, without validation of the values. The time build gives the time
// check of what it built; the others give 0.
i32 dtm_packed_build(dtm_packed_t* out, u32 year, u32 month, u32 day, u32 hour, u32 minute,
                     u32 second, u32 microsecond);
i32 dtm_packed_date_build(u8* out, u32 year, u32 month, u32 day);
i32 dtm_packed_time_build(u8* out, u32 hour, u32 minute, u32 second, u32 microsecond);

// Comparing: -1, 0 or 1, field by field from the most significant.
i32 dtm_packed_date_compare(const u8* a, const u8* b);
i32 dtm_packed_time_compare(const u8* a, const u8* b);
i32 dtm_packed_compare(const dtm_packed_t* a, const dtm_packed_t* b);

// Day counts and the week day.
// Days from 1 January of base_year to the date; -1 when the date lies before it.
i32 dtm_packed_date_days_since(const u8* date, i32 base_year);
// Days from b to a.
i32 dtm_packed_date_day_diff(const u8* a, const u8* b);
// The same on the date parts of two DATETIMEs; the times are not looked at.
i32 dtm_packed_day_diff(const dtm_packed_t* a, const dtm_packed_t* b);
// 0 = Sunday .. 6 = Saturday.
i32 dtm_packed_date_weekday(const u8* date);

// The current local date and time: to the second, and with the milliseconds
// of the same clock reading (microsecond = milliseconds x 1000).
dtm_packed_t dtm_packed_now();
dtm_packed_t dtm_packed_now_ms();

// Text. Each writer writes at most capacity bytes, terminating zero included,
// and writes nothing when the text does not fit.
// "Y-MM-DD HH:MI:SS" with ".ffffff" less its trailing zeros when the
// microsecond is not 0; no validation; 1, or 0 when it does not fit.
int dtm_packed_to_text(const dtm_packed_t* dt, char* out, u32 capacity);
// "Y-MM-DD"; 0 for an invalid date part or too small a buffer, else 1.
int dtm_packed_date_to_text(const u8* date, char* out, u32 capacity);
// "HH:MI:SS[.ffffff]"; 0 for an invalid time part or too small a buffer, else 1.
int dtm_packed_time_to_text(const u8* time, char* out, u32 capacity);
// Parses a date-time literal (a C string): 0; DTM_WARN_EMPTY for an empty
// text (out = 1900-01-01 00:00:00); DTM_ERR_NOT_LITERAL with out untouched.
i32 dtm_packed_from_text(const char* text, dtm_packed_t* out);
