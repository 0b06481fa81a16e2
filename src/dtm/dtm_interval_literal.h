// Interval literal bodies: the text between the quotes of an interval
// literal, already cut out by the caller, read into an interval record of a
// given type word.
//
// A body is a run of signs ('+', '-' and blanks; each '-' flips the sign of
// every field), then the fields of the kind, each a run of digits in which
// blanks are skipped ('1 2' reads 12):
//   YEAR Y, YEAR TO MONTH Y-M, MONTH M, DAY D, DAY TO HOUR D H,
//   DAY TO MINUTE D H:M, DAY TO SECOND D H:M:S.F, HOUR H, HOUR TO MINUTE H:M,
//   HOUR TO SECOND H:M:S.F, MINUTE M, MINUTE TO SECOND M:S.F, SECOND S.F
// A body may stop after any field; the fields not written are 0. One or more
// blanks stand between the days and the hours.
#pragma once

#include "dtm/dtm_interval.h"
#include "os/os_types.h"

// Digits a run collects at most.
inline constexpr i32 DTM_DIGIT_RUN_MAX = 100;
// What a run gives besides its digit count.
inline constexpr i32 DTM_RUN_BAD_CHAR = -1;   // a character that is no digit, blank or stop
inline constexpr i32 DTM_RUN_OVERFLOW = -2;   // the value passed 2147483647 (it reads as that)

// 1 when the body is a valid literal of the type word's kind and precisions,
// with out filled (fields times the sign, and the type word); 0 otherwise,
// with out untouched. A kind of the other family or above 12 gives 0.
int dtm_interval_ym_parse(const char* body, dtm_interval_ym_t* out, dtm_interval_type_t type);
int dtm_interval_dt_parse(const char* body, dtm_interval_dt_t* out, dtm_interval_type_t type);

// The lexical steps. Each moves *text past what it read.
// Reads the sign run; sign becomes 1 or -1.
void dtm_literal_sign_run(const char** text, i32* sign);
// Reads digits up to the stop character or the end, skipping blanks, at most
// DTM_DIGIT_RUN_MAX of them; value is their number, saturating at
// 2147483647. The digit count, DTM_RUN_OVERFLOW, or DTM_RUN_BAD_CHAR with
// *text where it was.
i32 dtm_literal_digit_run(const char** text, i32* value, char stop);
// The same for fraction digits, ending after the sixth digit at the latest;
// value is the digits padded on the right to six, in microseconds. The digit
// count, or DTM_RUN_BAD_CHAR.
i32 dtm_literal_fraction_run(const char** text, i32* value, char stop);
