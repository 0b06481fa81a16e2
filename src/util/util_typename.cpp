/*
 * Answers type questions for SQL type names and for the system's type codes: the ODBC code, the
 * column size, the decimal digits and the type code. Plain names are looked up in NAMES, and
 * interval names in INTERVALS, whose row index is the interval kind. A name lookup scans NAMES
 * first, then INTERVALS, comparing without regard to case, and falls back to a fixed default when
 * neither holds it. A code lookup switches on the code instead, and takes an interval's row from
 * its type word through dtm_interval_type_kind. The two code-pair maps are standalone switch
 * tables.
 */
#include "util/util_typename.h"

#include "dtm/dtm_interval.h"
#include "util/util_path.h"

namespace {

// The system's type codes these tables know (the value layer owns them).
enum : u32 {
    // Codes 1 and 13 have no name here. Like any code not listed, they get each function's
    // default.
    CODE_CHAR = 0,
    CODE_VARCHAR = 2,
    CODE_BIT = 3,
    CODE_VARBIT = 4,
    CODE_TINYINT = 5,
    CODE_SMALLINT = 6,
    CODE_INTEGER = 7,
    CODE_BIGINT = 8,
    CODE_DEC = 9,
    CODE_REAL = 10,
    CODE_FLOAT = 11,
    CODE_BLOB = 12,
    CODE_DATE = 14,
    CODE_TIME = 15,
    CODE_TIMESTAMP = 16,
    CODE_BINARY = 17,
    CODE_VARBINARY = 18,
    CODE_TEXT = 19,
    CODE_INTERVAL_YM = 20,
    CODE_INTERVAL_DT = 21,
    CODE_DEC8 = 22,
    CODE_ANY = 53,
};

// How a name's column size and decimal digits are found.
enum col_rule_t : u8 { COL_FIXED, COL_LENGTH, COL_TIME, COL_TIMESTAMP };
// SCALE_ZERO yields 0. SCALE_WORD hands back the caller's type word unchanged. SCALE_NONE yields
// UTIL_SCALE_NONE.
enum scale_rule_t : u8 { SCALE_NONE, SCALE_ZERO, SCALE_WORD };

// odbc2 and odbc3 are chosen between by pick. col_size is returned as it stands for COL_FIXED, and
// is the zero-fraction answer for COL_TIME and COL_TIMESTAMP. For COL_LENGTH it is unused and the
// caller's length is returned.
struct name_row_t {
    const char* name;
    i32 code;
    i32 odbc2, odbc3;
    col_rule_t col_rule;
    i32 col_size;
    scale_rule_t scale_rule;
};

// Each name as the tables list it; a name left out of one of the tables
// takes that table's default (code 0, ODBC code 1, digits -2). The column
// sizes list no default: the aliases BYTE and DOUBLE PRECISION take their
// twins' sizes, the other names the length argument.
constexpr name_row_t NAMES[] = {
    {"CHAR", CODE_CHAR, 1, 1, COL_LENGTH, 0, SCALE_NONE},
    {"CHARACTOR", CODE_CHAR, 1, 1, COL_LENGTH, 0, SCALE_NONE},
    {"VARCHAR", CODE_VARCHAR, 12, 12, COL_LENGTH, 0, SCALE_NONE},
    {"BIT", CODE_BIT, -7, -7, COL_FIXED, 1, SCALE_ZERO},
    {"VARBIT", CODE_VARBIT, 1, 1, COL_LENGTH, 0, SCALE_NONE},
    {"TINYINT", CODE_TINYINT, -6, -6, COL_FIXED, 3, SCALE_ZERO},
    {"BYTE", CODE_CHAR, -6, -6, COL_FIXED, 3, SCALE_NONE},
    {"SMALLINT", CODE_SMALLINT, 5, 5, COL_FIXED, 5, SCALE_ZERO},
    {"INT", CODE_INTEGER, 4, 4, COL_FIXED, 10, SCALE_ZERO},
    {"INTEGER", CODE_INTEGER, 4, 4, COL_FIXED, 10, SCALE_ZERO},
    {"BIGINT", CODE_BIGINT, -5, -5, COL_FIXED, 19, SCALE_ZERO},
    {"DEC", CODE_DEC, 3, 3, COL_LENGTH, 0, SCALE_WORD},
    {"DECIMAL", CODE_DEC, 3, 3, COL_LENGTH, 0, SCALE_WORD},
    {"NUMERIC", CODE_DEC, 2, 2, COL_LENGTH, 0, SCALE_WORD},
    // A decimal only when a DEC's code comes with it.
    {"NUMBER", CODE_CHAR, 1, 1, COL_LENGTH, 0, SCALE_NONE},
    {"MONEY", CODE_DEC, 3, 3, COL_LENGTH, 0, SCALE_WORD},
    {"REAL", CODE_REAL, 7, 7, COL_FIXED, 24, SCALE_NONE},
    {"FLOAT", CODE_REAL, 6, 6, COL_FIXED, 53, SCALE_NONE},
    {"DOUBLE", CODE_FLOAT, 8, 8, COL_FIXED, 53, SCALE_NONE},
    {"DOUBLE PRECISION", CODE_FLOAT, 8, 8, COL_FIXED, 53, SCALE_NONE},
    {"DATE", CODE_DATE, 9, 91, COL_FIXED, 10, SCALE_ZERO},
    {"TIME", CODE_TIME, 10, 92, COL_TIME, 8, SCALE_WORD},
    {"TIMESTAMP", CODE_TIMESTAMP, 11, 93, COL_TIMESTAMP, 19, SCALE_WORD},
    {"DATETIME", CODE_TIMESTAMP, 11, 93, COL_FIXED, 26, SCALE_WORD},
    {"BINARY", CODE_BINARY, -2, -2, COL_LENGTH, 0, SCALE_NONE},
    {"VARBINARY", CODE_VARBINARY, -3, -3, COL_LENGTH, 0, SCALE_NONE},
    {"IMAGE", CODE_BLOB, -4, -4, COL_LENGTH, 0, SCALE_NONE},
    {"BLOB", CODE_BLOB, -4, -4, COL_LENGTH, 0, SCALE_NONE},
    {"LONGVARBINARY", CODE_CHAR, -4, -4, COL_LENGTH, 0, SCALE_NONE},
    {"TEXT", CODE_TEXT, -1, -1, COL_LENGTH, 0, SCALE_NONE},
    {"CLOB", CODE_TEXT, -1, -1, COL_LENGTH, 0, SCALE_NONE},
    {"LONGVARCHAR", CODE_CHAR, -1, -1, COL_LENGTH, 0, SCALE_NONE},
};

// ends_in_second decides whether an interval's decimal digits come from the type word's fractional
// precision or are 0.
struct interval_row_t {
    const char* name;
    i32 odbc2, odbc3;
    i32 col_size;
    bool ends_in_second;
};

// By interval kind, in the kinds' own order: the ODBC codes follow the
// kind's fields, not its number.
constexpr interval_row_t INTERVALS[] = {
    {"INTERVAL YEAR", -80, 101, 20, false},
    {"INTERVAL YEAR() TO MONTH", -86, 107, 32, false},
    {"INTERVAL MONTH", -81, 102, 19, false},
    {"INTERVAL DAY", -82, 103, 18, false},
    {"INTERVAL DAY() TO HOUR", -87, 108, 29, false},
    {"INTERVAL DAY() TO MINUTE", -88, 109, 32, false},
    {"INTERVAL DAY() TO SECOND", -89, 110, 35, true},
    {"INTERVAL HOUR", -83, 104, 18, false},
    {"INTERVAL HOUR() TO MINUTE", -90, 111, 31, false},
    {"INTERVAL HOUR() TO SECOND", -91, 112, 34, true},
    {"INTERVAL MINUTE", -84, 105, 20, false},
    {"INTERVAL MINUTE() TO SECOND", -92, 113, 33, true},
    {"INTERVAL SECOND", -85, 106, 20, true},
};
// The length check lets find_interval and interval_of_word index the table by kind directly. The
// spot checks tie row order to the kind numbers, so reordering either side stops compilation.
static_assert(sizeof INTERVALS / sizeof INTERVALS[0] == DTM_IV_SECOND + 1);
static_assert(INTERVALS[DTM_IV_YEAR_TO_MONTH].odbc2 == -86 && INTERVALS[DTM_IV_MONTH].odbc2 == -81 &&
              INTERVALS[DTM_IV_HOUR].odbc2 == -83 && INTERVALS[DTM_IV_SECOND].odbc3 == 106);

// This is a linear scan that returns the first row whose name matches. A null name matches
// nothing.
const name_row_t* find_name(const char* name) {
    if (name == nullptr) return nullptr;
    for (const name_row_t& r : NAMES)
        if (util_stricmp(name, r.name) == 0) return &r;
    return nullptr;
}

// The kind of an interval name, or -1.
i32 find_interval(const char* name) {
    if (name == nullptr) return -1;
    // The loop index doubles as the kind, which holds because the rows are asserted to follow the
    // kinds' order.
    for (u32 k = 0; k <= DTM_IV_SECOND; k++)
        if (util_stricmp(name, INTERVALS[k].name) == 0) return static_cast<i32>(k);
    return -1;
}

// A kind past DTM_IV_SECOND gives null, and callers then fall back to their default or to the
// length.
const interval_row_t* interval_of_word(u32 interval_type) {
    u32 kind = dtm_interval_type_kind(interval_type);
    return kind <= DTM_IV_SECOND ? &INTERVALS[kind] : nullptr;
}

// Only a version of exactly 3 selects the ODBC 3 code. For example, 2, 0 and 4 all give the ODBC 2
// code.
i32 pick(i32 odbc2, i32 odbc3, u32 odbc_version) { return odbc_version == 3 ? odbc3 : odbc2; }

bool name_is(const char* name, const char* a) { return name != nullptr && util_stricmp(name, a) == 0; }

}  // namespace

// Plain names win over interval names. For example, "interval day() to second" gives 110 under
// version 3 and -89 under any other version. An unknown name gives 1.
i32 util_type_name_to_odbc(const char* name, u32 odbc_version) {
    if (const name_row_t* r = find_name(name)) return pick(r->odbc2, r->odbc3, odbc_version);
    i32 kind = find_interval(name);
    if (kind >= 0) return pick(INTERVALS[kind].odbc2, INTERVALS[kind].odbc3, odbc_version);
    return UTIL_ODBC_DEFAULT;
}

// CODE_CHAR has no case and so takes the default 1, which is the same code that NAMES gives CHAR.
// A null name never matches name_is, so a DEC or REAL code without a name falls to the default.
i32 util_type_code_to_odbc(u32 code, const char* name, u32 interval_type, u32 odbc_version) {
    switch (code) {
        case CODE_VARCHAR: return 12;
        case CODE_BIT: return -7;
        case CODE_TINYINT: return -6;
        case CODE_SMALLINT: return 5;
        case CODE_INTEGER: return 4;
        case CODE_BIGINT: return -5;
        case CODE_DEC:
        case CODE_DEC8:
            // DEC and DEC8 share this test. For example, code 9 with the name "numeric" gives 2,
            // and with "decimal" gives 3.
            if (name_is(name, "DECIMAL") || name_is(name, "DEC") || name_is(name, "NUMBER") ||
                name_is(name, "MONEY"))
                return 3;
            return name_is(name, "NUMERIC") ? 2 : UTIL_ODBC_DEFAULT;
        case CODE_REAL:
        case CODE_FLOAT:
            if (name_is(name, "REAL")) return 7;
            if (name_is(name, "FLOAT")) return 6;
            if (name_is(name, "DOUBLE") || name_is(name, "DOUBLE PRECISION")) return 8;
            return UTIL_ODBC_DEFAULT;
        // Date, time, timestamp and interval codes are the only ones whose answer depends on the
        // ODBC version.
        case CODE_DATE: return pick(9, 91, odbc_version);
        case CODE_TIME: return pick(10, 92, odbc_version);
        case CODE_TIMESTAMP: return pick(11, 93, odbc_version);
        case CODE_BINARY: return -2;
        case CODE_VARBINARY: return -3;
        case CODE_BLOB: return -4;
        case CODE_TEXT: return -1;
        case CODE_INTERVAL_YM:
        case CODE_INTERVAL_DT:
            if (const interval_row_t* r = interval_of_word(interval_type)) return pick(r->odbc2, r->odbc3, odbc_version);
            return UTIL_ODBC_DEFAULT;
        default: return UTIL_ODBC_DEFAULT;
    }
}

// A TIME with fraction 3 gives 3 + 9 = 12, the 8 characters of hh:mm:ss plus a point and three
// digits. A TIMESTAMP with fraction 6 gives 6 + 20 = 26. A zero fraction uses the row's 8 or 19.
// An interval name gives its row's fixed size, and an unknown name gives length.
i32 util_type_name_to_col_size(const char* name, u32 length, u32 fraction) {
    if (const name_row_t* r = find_name(name)) {
        switch (r->col_rule) {
            case COL_FIXED: return r->col_size;
            case COL_TIME: return fraction != 0 ? static_cast<i32>(fraction) + 9 : r->col_size;
            case COL_TIMESTAMP: return fraction != 0 ? static_cast<i32>(fraction) + 20 : r->col_size;
            case COL_LENGTH: break;
        }
        return static_cast<i32>(length);
    }
    i32 kind = find_interval(name);
    return kind >= 0 ? INTERVALS[kind].col_size : static_cast<i32>(length);
}

// TIME and TIMESTAMP get fixed sizes here that do not depend on any fraction. Character, decimal,
// binary and large-object codes all return the caller's length.
i32 util_type_code_to_col_size(u32 code, u32 length, u32 interval_type) {
    switch (code) {
        case CODE_BIT: return 1;
        case CODE_TINYINT: return 3;
        case CODE_SMALLINT: return 5;
        case CODE_INTEGER:
        case CODE_DATE: return 10;
        case CODE_BIGINT: return 19;
        case CODE_REAL: return 24;
        case CODE_FLOAT: return 53;
        case CODE_TIME: return 15;
        case CODE_TIMESTAMP: return 26;
        case CODE_INTERVAL_YM:
        case CODE_INTERVAL_DT:
            if (const interval_row_t* r = interval_of_word(interval_type)) return r->col_size;
            return static_cast<i32>(length);
        default: return static_cast<i32>(length);
    }
}

// For a SCALE_WORD row the type word itself is the answer. For an interval, only kinds ending in
// SECOND read the fractional precision out of the type word; other interval kinds have 0 digits.
// An unknown name gives -2.
i32 util_type_name_to_scale(const char* name, u32 type_word) {
    if (const name_row_t* r = find_name(name)) {
        switch (r->scale_rule) {
            case SCALE_ZERO: return 0;
            case SCALE_WORD: return static_cast<i32>(type_word);
            case SCALE_NONE: break;
        }
        return UTIL_SCALE_NONE;
    }
    i32 kind = find_interval(name);
    if (kind < 0) return UTIL_SCALE_NONE;
    return INTERVALS[kind].ends_in_second ? static_cast<i32>(dtm_interval_type_frac_precision(type_word)) : 0;
}

// An unknown name and a listed CHAR-coded name both give 0, so the result alone cannot tell them
// apart.
i32 util_type_name_to_code(const char* name) {
    if (const name_row_t* r = find_name(name)) return r->code;
    i32 kind = find_interval(name);
    if (kind < 0) return CODE_CHAR;
    return dtm_interval_kind_is_ym(static_cast<u32>(kind)) ? CODE_INTERVAL_YM : CODE_INTERVAL_DT;
}

// The range BIT..FLOAT covers codes 3 to 11, VARBIT included. Character, BLOB, TEXT, BINARY and
// VARBINARY codes all give 0.
int util_type_is_not_text(u32 code) {
    return (code >= CODE_BIT && code <= CODE_FLOAT) || code == CODE_DATE || code == CODE_TIME ||
                   code == CODE_TIMESTAMP || code == CODE_INTERVAL_YM || code == CODE_INTERVAL_DT ||
                   code == CODE_DEC8 || code == CODE_ANY
               ? 1
               : 0;
}

// Each pair swaps both ways, so applying the map twice returns the code: 58 gives 101, and 101
// gives 58 again.
i32 util_code_pair_map1(u16 code) {
    switch (code) {
        case 56: return 57;
        case 57: return 56;
        case 58: return 101;
        case 101: return 58;
        case 59: return 100;
        case 100: return 59;
        default: return -1;  // 71 included
    }
}

// 56, 57 and 71 map to themselves, while 58 and 59 swap, as do 100 and 101. Applying the map twice
// returns any listed code.
i32 util_code_pair_map2(u16 code) {
    switch (code) {
        case 56:
        case 57:
        case 71: return code;
        case 58: return 59;
        case 59: return 58;
        case 100: return 101;
        case 101: return 100;
        default: return -1;
    }
}
