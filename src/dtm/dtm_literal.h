// Date, time and date-time literals: the text a user writes in SQL or that
// the value code converts from a character value, turned into a
// dtm_datetime_t. An optional keyword (DATETIME, TIMESTAMP, DATE, TIME) with
// a quoted value, or a bare value; year-month-day with a fallback to
// month-day-year; '-', '/' and '.' as interchangeable date separators; an
// optional fraction of up to six digits.
#pragma once

#include "dtm/dtm_datetime.h"
#include "os/os_types.h"

// The text is no date, time or date-time literal.
inline constexpr i32 DTM_ERR_NOT_LITERAL = -2519;
// The text was empty (or blank): the value is 1900-01-01 00:00:00.
inline constexpr i32 DTM_WARN_EMPTY = 109;

// What the scanner found.
inline constexpr i32 DTM_FORM_DATETIME = 0;   // date and time
inline constexpr i32 DTM_FORM_TIME = 1;       // time only; the date is 1900-01-01
inline constexpr i32 DTM_FORM_DATE = 2;       // date only; the time is 00:00:00
inline constexpr i32 DTM_FORM_EMPTY = 4;      // empty text; 1900-01-01 00:00:00.000000

// A trimmed literal must be shorter than this.
inline constexpr u32 DTM_LITERAL_BUF = 128;

// 1 when the first length bytes of text (up to a zero byte) are a literal:
// out, form and precision (fraction digits read, 0..6) are set. 0 when not:
// out is untouched and form 0. form and precision may be null.
int dtm_literal_scan(const char* text, u32 length, dtm_datetime_t* out, i32* form, i32* precision);
// 0, DTM_WARN_EMPTY or DTM_ERR_NOT_LITERAL (out untouched).
i32 dtm_literal_parse(const char* text, u32 length, dtm_datetime_t* out);
// As dtm_literal_parse for a value of SQL type target: a DATE target refuses a
// time-only literal and a TIME target a date-only one (DTM_ERR_NOT_LITERAL).
// A DATE target takes a full date-time; the caller drops the time.
i32 dtm_datetime_parse(const char* text, u32 length, i32 target, dtm_datetime_t* out, i32* precision);

// Helpers.
// Copies the text less its leading and trailing blanks into buffer, zero
// terminated; the trimmed length, or -1 when it needs capacity bytes or more.
i32 dtm_literal_trim(const char* text, u32 length, char* buffer, u32 capacity);
// Replaces a buffer that holds a keyword of keyword_length characters, blanks
// and a quoted value by the value alone; 1, or 0 when it is not so quoted.
int dtm_literal_unquote(char* buffer, u32 keyword_length);
// 1 when the text reads as holding a date (a date separator that is not a
// fraction point after the time).
int dtm_literal_has_date(const char* text);
// Compares at most n characters, ASCII letters without regard to case; 0 when equal.
int dtm_strnicmp(const char* a, const char* b, u32 n);

// Field parsers on a trimmed, zero-terminated text: 1 with out set, or 0
// with out untouched.
int dtm_literal_parse_date_ymd(const char* text, dtm_datetime_t* out);
int dtm_literal_parse_date_mdy(const char* text, dtm_datetime_t* out);
int dtm_literal_parse_time(const char* text, dtm_datetime_t* out, i32* precision);
// form is set to DTM_FORM_EMPTY for an empty text (which fails).
int dtm_literal_parse_datetime_ymd(const char* text, dtm_datetime_t* out, i32* precision, i32* form);
int dtm_literal_parse_datetime_mdy(const char* text, dtm_datetime_t* out, i32* precision);
