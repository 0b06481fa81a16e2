// Text forms: the unpacked date-time, the interval type names and interval
// values, and the names of week days and months.
//
// Every writer takes the capacity of its output, terminating zero included,
// and writes nothing (result 0) when the text does not fit.
#pragma once

#include "dtm/dtm_datetime.h"
#include "dtm/dtm_interval.h"
#include "os/os_types.h"

// Room for the text of any record, valid or not, terminating zero included.
inline constexpr u32 DTM_DATETIME_TEXT_MAX = 40;
inline constexpr u32 DTM_INTERVAL_TYPE_NAME_MAX = 40;
inline constexpr u32 DTM_INTERVAL_TEXT_MAX = 96;

// "Y-M-D H:MI:S" without zero padding, with ".ffffff" less its trailing zeros
// when the microsecond is not 0 (2010-3-2 5:6:7.12); 1, or 0 when it does not fit.
int dtm_datetime_to_text(dtm_datetime_t dt, char* out, u32 capacity);

// "INTERVAL DAY(2) TO SECOND(6)" and the like, from the kind and the two
// precisions of the type word; 1, or 0 for a kind above 12 or too small an output.
int dtm_interval_type_name(dtm_interval_type_t type, char* out, u32 capacity);

// "INTERVAL '1-3' YEAR(2) TO MONTH", "INTERVAL -'0.500000' SECOND(2, 6)": the
// sign stands before the quoted fields, which are written as their absolute
// values. A type word of 0 means the interval's own. 1, or 0 for a kind of
// the other family or too small an output.
int dtm_interval_ym_to_text(const dtm_interval_ym_t* iv, char* out, u32 capacity, dtm_interval_type_t type);
int dtm_interval_dt_to_text(const dtm_interval_dt_t* iv, char* out, u32 capacity, dtm_interval_type_t type);

// Names: week days 1 = SUNDAY .. 7, months 1 = JANUARY .. 12; short forms of
// three letters. NULL for an index outside the table.
const char* dtm_weekday_name(i32 index);
const char* dtm_weekday_short_name(i32 index);
const char* dtm_month_name(i32 index);
const char* dtm_month_short_name(i32 index);
// The index of the name, compared without regard to case; 0 when none matches.
i32 dtm_weekday_from_name(const char* text);
i32 dtm_weekday_from_short_name(const char* text);
i32 dtm_month_from_name(const char* text);
i32 dtm_month_from_short_name(const char* text);
