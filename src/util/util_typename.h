// SQL type names and the system's type codes translated into ODBC data type
// codes, column sizes and decimal digits, for the catalogue and the client
// interfaces; and two fixed tables of code pairs.
#pragma once

#include "os/os_types.h"

// What the tables give for a name or code they do not list.
inline constexpr i32 UTIL_ODBC_DEFAULT = 1;
inline constexpr i32 UTIL_SCALE_NONE = -2;

// Names are matched without regard to the case of ASCII letters. The ODBC 3
// code of a date, time, timestamp or interval type is given for an ODBC
// version of 3, the ODBC 2 code for any other.
i32 util_type_name_to_odbc(const char* name, u32 odbc_version);
// name tells DEC and DEC8 (DECIMAL, DEC, NUMBER, MONEY or NUMERIC) and REAL
// and FLOAT (REAL, FLOAT, DOUBLE or DOUBLE PRECISION) apart; an interval's
// kind comes from its type word.
i32 util_type_code_to_odbc(u32 code, const char* name, u32 interval_type, u32 odbc_version);

// Column sizes: fraction is the fractional-second digits of TIME and
// TIMESTAMP.
i32 util_type_name_to_col_size(const char* name, u32 length, u32 fraction);
i32 util_type_code_to_col_size(u32 code, u32 length, u32 interval_type);

// Decimal digits: -2 where the type has none.
i32 util_type_name_to_scale(const char* name, u32 type_word);

// The system's type code of a name; 0 (CHAR) for a name not listed.
i32 util_type_name_to_code(const char* name);

// 1 for the codes of types whose values are not text, else 0.
int util_type_is_not_text(u32 code);

// Two fixed pairings of the codes 56, 57, 58, 59, 71, 100 and 101; -1 for
// any other code.
i32 util_code_pair_map1(u16 code);
i32 util_code_pair_map2(u16 code);
