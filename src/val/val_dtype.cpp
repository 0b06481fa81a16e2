/*
 * Works out the type that results from combining two type descriptors (code, length, scale, flag),
 * either as the operands of an operator or as the columns merged by a union of rows.
 * dtype_result_type looks up the result code in dtype_result_matrix, row by the left code and
 * column by the right, then sets length and scale from both operands. dtype_union, dtype_merge and
 * dtype_merge_dec8 pick the wider operand instead; mode 1 widens the choice to its class default.
 * NULL and ANY give way to the other operand on every path. Display lengths, precisions and
 * equality tests complete the set; the only outside state read is ini_params.non_varchar2_len.
 */
#include "val/val_dtype.h"

#include "dtm/dtm_interval.h"
#include "ini/ini.h"
#include "val/val_dec_scaled.h"

// clang-format off
const i32 dtype_result_matrix[VAL_TYPE_TABLE_COUNT * VAL_TYPE_TABLE_COUNT] = {
/*        0   1   2   3   4   5   6   7   8   9  10  11  12  13  14  15  16  17  18  19  20  21  22 */
/* 0*/    0,  0,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2, 30, 30,  2,  2,  2,  2,  2,  2,  2,  2,  2,
/* 1*/    0,  1,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2, 30, 30,  2,  2,  2,  2,  2,  2,  2,  2,  2,
/* 2*/    2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2, 30, 30,  2,  2,  2,  2,  2,  2,  2,  2,  2,
/* 3*/    2,  2,  2,  3, 30,  5,  6,  7,  8,  9, 10, 11, 30, 30, 30, 30, 30, 30, 30,  2, 30, 30,  9,
/* 4*/    2,  2,  2, 30,  4, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
/* 5*/    2,  2,  2,  5, 30,  5,  6,  7,  8,  9, 10, 11, 30, 30, 30, 30, 30, 18, 18,  2, 30, 30,  9,
/* 6*/    2,  2,  2,  6, 30,  6,  6,  7,  8,  9, 10, 11, 30, 30, 30, 30, 30, 18, 18,  2, 30, 30,  9,
/* 7*/    2,  2,  2,  7, 30,  7,  7,  7,  8,  9, 10, 11, 30, 30, 30, 30, 30, 18, 18,  2, 30, 30,  9,
/* 8*/    2,  2,  2,  8, 30,  8,  8,  8,  8,  9, 10, 11, 30, 30, 30, 30, 30, 18, 18,  2, 30, 30,  9,
/* 9*/    2,  2,  2,  9, 30,  9,  9,  9,  9,  9, 10, 11, 30, 30, 30, 30, 30, 30, 18,  2, 30, 30,  9,
/*10*/    2,  2,  2, 10, 30, 10, 10, 10, 10, 10, 10, 11, 30, 30, 30, 30, 30, 30, 30,  2, 30, 30, 10,
/*11*/    2,  2,  2, 11, 30, 11, 11, 11, 11, 11, 11, 11, 30, 30, 30, 30, 30, 30, 30,  2, 30, 30, 11,
/*12*/   30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
/*13*/   30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
/*14*/    2,  2,  2, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 14, 30, 16, 30, 30,  2, 30, 30, 30,
/*15*/    2,  2,  2, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 15, 16, 30, 30,  2, 30, 30, 30,
/*16*/    2,  2,  2, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 16, 16, 16, 30, 30,  2, 30, 30, 30,
/*17*/    2,  2,  2, 30, 30, 18, 18, 18, 18, 30, 30, 30, 30, 30, 30, 30, 30, 17, 18,  2, 30, 30, 17,
/*18*/    2,  2,  2, 30, 30, 18, 18, 18, 18, 30, 30, 30, 30, 30, 30, 30, 30, 18, 18,  2, 30, 30, 18,
/*19*/    2,  2,  2,  2, 30,  2,  2,  2,  2,  2,  2,  2, 30, 30,  2,  2,  2,  2,  2, 19,  2,  2,  2,
/*20*/    2,  2,  2, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,  2, 20, 30, 30,
/*21*/    2,  2,  2, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,  2, 30, 21, 30,
/*22*/    2,  2,  2,  9, 30,  9,  9,  9,  9,  9, 10, 11, 30, 30, 30, 30, 30, 30, 30,  2, 30, 30,  9,
};

// Result length by code, used by dtype_result_type only for codes that are not character, binary
// or DEC.
const u32 dtype_result_len[VAL_TYPE_TABLE_COUNT] = {
    0, 0, 0, 1, 0, 1, 2, 4, 8, 0, 4, 8, 0, 0, 3, 5, 8, 0, 0, 0, 12, 24, 8,
};

// A DEC counts its 38 digits, sign and point; a DEC8 its 18 digits, sign
// and point.
const u32 dtype_precision_table[VAL_TYPE_TABLE_COUNT] = {
    0, 0, 0, 1, 0, 3, 5, 10, 19, 40, 24, 53, 0, 0, 10, 15, 26, 0, 0, 0, 32, 35, 20,
};
// clang-format on

namespace {

constexpr u32 DEC_MAX_DIGITS = 38;
// Length given to BLOB and TEXT precision and to the widened VARCHAR, VARBIT and VARBINARY, and
// the cap on binary display lengths.
constexpr u32 LONGEST_VALUE = 8188;

bool is_dec(u32 code) { return code == VAL_TYPE_DEC || code == VAL_TYPE_DEC8; }

// Digits an exact operand brings into a merged DEC, and the scale it brings.
u32 merge_digits(const dtype_t* d, u32* scale) {
    *scale = 0;
    // Integer codes bring their largest decimal digit count with scale 0.
    switch (d->code) {
        case VAL_TYPE_BIT:
        case VAL_TYPE_TINYINT:
            return 3;
        case VAL_TYPE_SMALLINT:
            return 5;
        case VAL_TYPE_INTEGER:
            return 10;
        case VAL_TYPE_BIGINT:
            return 19;
        // A DEC brings its whole length, not its integer digits, so the merged length is simply
        // the larger of the two.
        case VAL_TYPE_DEC:
            *scale = d->scale;
            return d->length;
        default:
            // An inexact or non-numeric operand brings no digits, leaving the other side's length.
            return 0;
    }
}

u32 max_u32(u32 a, u32 b) { return a > b ? a : b; }

}  // namespace

int dtype_is_char(u32 code) {
    return code == VAL_TYPE_CHAR || code == VAL_TYPE_CHAR_VARYING || code == VAL_TYPE_VARCHAR;
}

int dtype_desc_is_char(const dtype_t* d) { return dtype_is_char(d->code); }

int dtype_equal_fields(u32 code_a, u32 length_a, u32 scale_a, u32 code_b, u32 length_b, u32 scale_b) {
    // ANY matches everything, and TEXT or BLOB pairs match whatever their lengths; every other
    // pair needs code, length and scale all equal.
    if (code_a == VAL_TYPE_ANY || code_b == VAL_TYPE_ANY) return 1;
    if (code_a == VAL_TYPE_TEXT && code_b == VAL_TYPE_TEXT) return 1;
    if (code_a == VAL_TYPE_BLOB && code_b == VAL_TYPE_BLOB) return 1;
    return code_a == code_b && length_a == length_b && scale_a == scale_b;
}

int dtype_equal(dtype_t a, dtype_t b) {
    // NULL is equal to every type, ahead of the field comparison.
    if (a.code == VAL_TYPE_NULL || b.code == VAL_TYPE_NULL) return 1;
    return dtype_equal_fields(a.code, a.length, a.scale, b.code, b.length, b.scale);
}

u32 dtype_precision(const dtype_t* d) {
    switch (d->code) {
        case VAL_TYPE_CHAR:
        case VAL_TYPE_CHAR_VARYING:
        case VAL_TYPE_VARCHAR:
        case VAL_TYPE_VARBIT:
            return d->length;
        case VAL_TYPE_BLOB:
        case VAL_TYPE_TEXT:
            return LONGEST_VALUE;
        case VAL_TYPE_BINARY:
        case VAL_TYPE_VARBINARY:
            // Twice the byte length.
            return 2 * d->length;
        default:
            // Codes past the table have precision 0.
            return d->code < VAL_TYPE_TABLE_COUNT ? dtype_precision_table[d->code] : 0;
    }
}

i32 dtype_result_type(const dtype_t* left, const dtype_t* right, dtype_t* out) {
    // The copies below overwrite this flag with the operand's own.
    out->flag = 0;
    if (left->code == VAL_TYPE_NULL) {
        *out = *right;
        return 0;
    }
    if (right->code == VAL_TYPE_NULL) {
        *out = *left;
        return 0;
    }
    if (left->code == VAL_TYPE_ANY) {
        *out = *right;
        return 0;
    }
    if (right->code == VAL_TYPE_ANY) {
        *out = *left;
        return 0;
    }
    if (dtype_equal(*left, *right)) {
        *out = *left;
        return 0;
    }
    // Guards the matrix index; without it a large code would read outside the table.
    if (left->code >= VAL_TYPE_TABLE_COUNT || right->code >= VAL_TYPE_TABLE_COUNT) {
        out->code = VAL_TYPE_NULL;
        return DTYPE_ERR_COMBINE;
    }
    u32 code = static_cast<u32>(dtype_result_matrix[left->code * VAL_TYPE_TABLE_COUNT + right->code]);
    out->code = code;
    // A matrix cell holding VAL_TYPE_NULL marks a pair of types that cannot be combined.
    if (code == VAL_TYPE_NULL) return DTYPE_ERR_COMBINE;

    if (dtype_is_char(code)) {
        // Taken from precisions, so a number or date combined into a character result widens it to
        // the text length its precision table entry gives.
        out->length = max_u32(dtype_precision(left), dtype_precision(right));
    } else if (code == VAL_TYPE_BINARY || code == VAL_TYPE_VARBINARY) {
        out->length = max_u32(left->length, right->length);
    } else if (code == VAL_TYPE_DEC && is_dec(left->code) && is_dec(right->code)) {
        // A DEC8 takes part as the DEC of its own precision and scale.
        u32 int_l = left->length > left->scale ? left->length - left->scale : 0;
        // Integer digits and scale are kept apart so neither operand loses places: DEC(10,2) with
        // DEC(38,10) gives 8 and 28 integer digits, scale 10, so DEC(38,10).
        u32 int_r = right->length > right->scale ? right->length - right->scale : 0;
        u32 ints = max_u32(int_l, int_r);
        u32 scale = max_u32(left->scale, right->scale);
        u32 prec = ints + scale;
        // Over 38 digits the fraction gives way: DEC(30,5) with DEC(20,15) gives 25 integer digits
        // and scale 15, 40 places, excess 2, so DEC(38,13).
        if (prec > DEC_MAX_DIGITS) {
            u32 excess = prec - DEC_MAX_DIGITS;
            scale = scale > excess ? scale - excess : 0;
            prec = DEC_MAX_DIGITS;
        }
        out->length = prec;
        out->scale = scale;
        return 0;
    } else if (code == VAL_TYPE_DEC) {
        // A DEC combined with another numeric code takes the larger of its own length and the
        // other's table precision.
        u32 dl = is_dec(left->code) ? left->length : dtype_precision(left);
        u32 dr = is_dec(right->code) ? right->length : dtype_precision(right);
        out->length = max_u32(dl, dr);
    } else {
        out->length = dtype_result_len[code];
    }

    if (code == VAL_TYPE_DEC || code == VAL_TYPE_TIME || code == VAL_TYPE_TIMESTAMP) {
        out->scale = max_u32(left->scale, right->scale);
        // Ensures the length can hold all scale digits, as a DEC needs scale not above length.
        if (code == VAL_TYPE_DEC && out->scale > out->length) out->length = out->scale;
    } else if (code == VAL_TYPE_INTERVAL_YM) {
        out->scale = DTM_IV_TYPE_YM_DEFAULT;
    } else if (code == VAL_TYPE_INTERVAL_DT) {
        out->scale = DTM_IV_TYPE_DT_DEFAULT;
    } else {
        out->scale = 0;
    }
    return 0;
}

int dtype_char_is_varying(u32 code, u32 length) {
    // Only CHAR turns varying, and only from length 8 on; the one length
    // ini_params.non_varchar2_len stays fixed.
    return code == VAL_TYPE_CHAR && length >= 8 && length != ini_params.non_varchar2_len;
}

dtype_t dtype_class_default(const dtype_t* d) {
    dtype_t r = *d;
    // Each class widens to its largest member: character to the longest VARCHAR, bits to VARVIT's
    // longest, exact numbers to DEC(38,18), REAL and FLOAT to the 8-byte FLOAT, times keep their
    // code but get scale 6, and binary to the longest VARBINARY.
    switch (d->code) {
        case VAL_TYPE_CHAR:
        case VAL_TYPE_CHAR_VARYING:
        case VAL_TYPE_VARCHAR:
            r.code = VAL_TYPE_VARCHAR, r.length = LONGEST_VALUE, r.scale = 0;
            break;
        case VAL_TYPE_BIT:
        case VAL_TYPE_VARBIT:
            r.code = VAL_TYPE_VARBIT, r.length = LONGEST_VALUE, r.scale = 0;
            break;
        case VAL_TYPE_TINYINT:
        case VAL_TYPE_SMALLINT:
        case VAL_TYPE_INTEGER:
        case VAL_TYPE_BIGINT:
        case VAL_TYPE_DEC:
        case VAL_TYPE_DEC8:
            r.code = VAL_TYPE_DEC, r.length = DEC_MAX_DIGITS, r.scale = 18;
            break;
        case VAL_TYPE_REAL:
        case VAL_TYPE_FLOAT:
            r.code = VAL_TYPE_FLOAT, r.length = 8, r.scale = 0;
            break;
        case VAL_TYPE_TIME:
        case VAL_TYPE_TIMESTAMP:
            r.scale = 6;
            break;
        case VAL_TYPE_BINARY:
        case VAL_TYPE_VARBINARY:
            r.code = VAL_TYPE_VARBINARY, r.length = LONGEST_VALUE, r.scale = 0;
            break;
        default:
            break;
    }
    return r;
}

void dtype_merge(const dtype_t* a, const dtype_t* b, dtype_t* out, u32 mode) {
    // Read before *out is written, as out may not alias a or b but the flag must reflect both.
    const u32 flag = (a->flag == 1 || b->flag == 1) ? 1 : 0;
    *out = b->code > a->code ? *b : *a;
    if (mode == 1) {
        dtype_t d = dtype_class_default(out);
        out->code = d.code, out->length = d.length, out->scale = d.scale;
    } else {
        switch (out->code) {
            case VAL_TYPE_CHAR:
            case VAL_TYPE_CHAR_VARYING:
            case VAL_TYPE_VARCHAR:
            case VAL_TYPE_BIT:
            case VAL_TYPE_VARBIT:
            case VAL_TYPE_BINARY:
            case VAL_TYPE_VARBINARY:
                out->length = max_u32(a->length, b->length);
                out->scale = max_u32(a->scale, b->scale);
                // A CHAR grown past the fixed-length limit becomes CHAR_VARYING, by the same rule
                // as dtype_char_is_varying.
                if (out->code == VAL_TYPE_CHAR && dtype_char_is_varying(VAL_TYPE_CHAR, out->length))
                    out->code = VAL_TYPE_CHAR_VARYING;
                break;
            // For INTEGER with DEC(10,2) both sides bring 10 digits, giving DEC(10,2).
            case VAL_TYPE_DEC: {
                u32 sa, sb;
                u32 da = merge_digits(a, &sa), db = merge_digits(b, &sb);
                out->length = max_u32(da, db);
                out->scale = max_u32(sa, sb);
                break;
            }
            default:
                break;
        }
    }
    out->flag = flag;
}

void dtype_merge_dec8(dtype_t* a, dtype_t* b, dtype_t* out) {
    // Puts the DEC8 first; when neither is one, the plain merge in mode 0 applies.
    if (a->code != VAL_TYPE_DEC8) {
        if (b->code == VAL_TYPE_DEC8) {
            dtype_merge_dec8(b, a, out);
        } else {
            dtype_merge(a, b, out, 0);
        }
        return;
    }
    u32 other_ints = 0, other_scale = 0;
    bool exact = true;
    // Only exact partners can keep a DEC8 result; others go to the DEC path below.
    switch (b->code) {
        case VAL_TYPE_BIT:
        case VAL_TYPE_TINYINT:
            other_ints = 3;
            break;
        case VAL_TYPE_SMALLINT:
            other_ints = 5;
            break;
        case VAL_TYPE_INTEGER:
            other_ints = 10;
            break;
        case VAL_TYPE_BIGINT:
            other_ints = 19;
            break;
        case VAL_TYPE_DEC8:
            other_ints = b->length > b->scale ? b->length - b->scale : 0;
            other_scale = b->scale;
            break;
        default:
            exact = false;
            break;
    }
    if (exact) {
        u32 ints = max_u32(a->length > a->scale ? a->length - a->scale : 0, other_ints);
        u32 scale = max_u32(a->scale, other_scale);
        // DEC8(10,2) with INTEGER gives max(8, 10) = 10 integer digits and scale 2, so DEC8(12,2)
        // when 12 fits DEC_SCALED_MAX_PREC.
        if (ints + scale <= DEC_SCALED_MAX_PREC) {
            *out = *a;
            out->length = ints + scale;
            out->scale = scale;
            out->flag = (a->flag == 1 || b->flag == 1) ? 1 : 0;
            return;
        }
    }
    // Changes the caller's descriptors, so dtype_merge treats the DEC8 sides as DEC; dtype_union
    // passes its own copies.
    a->code = VAL_TYPE_DEC;
    if (b->code == VAL_TYPE_DEC8) b->code = VAL_TYPE_DEC;
    dtype_merge(a, b, out, 0);
}

namespace {

bool is_null_or_any(u32 code) { return code == VAL_TYPE_NULL || code == VAL_TYPE_ANY; }

// The other operand of a NULL, widened in mode 1 for a union of rows.
dtype_t union_with_null(dtype_t d, u32 mode) {
    // NULL with NULL or ANY stays as it is, with flag 0.
    if (is_null_or_any(d.code)) {
        d.flag = 0;
        return d;
    }
    if (mode == 1) {
        if (dtype_is_char(d.code)) {
            d.code = VAL_TYPE_VARCHAR;
            d.length = LONGEST_VALUE;
        } else if (d.code == VAL_TYPE_TIME || d.code == VAL_TYPE_TIMESTAMP) {
            d.scale = 6;
        }
    }
    // Flag 1 on every result that met a NULL or ANY operand.
    d.flag = 1;
    return d;
}

}  // namespace

dtype_t dtype_union(dtype_t a, dtype_t b, u32 mode) {
    if (is_null_or_any(a.code)) return union_with_null(b, mode);
    if (is_null_or_any(b.code)) return union_with_null(a, mode);
    dtype_t out;
    // Identical descriptors return b, with flag 1 when either flag is 1.
    if (a.code == b.code && a.length == b.length && a.scale == b.scale) {
        out = b;
        out.flag = (a.flag == 1 || b.flag == 1) ? 1 : 0;
        return out;
    }
    if (a.code != VAL_TYPE_DEC8 && b.code != VAL_TYPE_DEC8) {
        dtype_merge(&a, &b, &out, mode);
        return out;
    }
    // mode plays no part on this path; b goes first but dtype_merge_dec8 swaps so a DEC8 leads.
    dtype_merge_dec8(&b, &a, &out);
    return out;
}

u32 dtype_display_len(const dtype_t* d) {
    switch (d->code) {
        case VAL_TYPE_CHAR:
        case VAL_TYPE_CHAR_VARYING:
        case VAL_TYPE_VARCHAR:
            return d->length;
        case VAL_TYPE_BIT:
            return 1;
        case VAL_TYPE_TINYINT:
            return 4;
        case VAL_TYPE_SMALLINT:
            return 6;
        case VAL_TYPE_INTEGER:
            return 11;
        case VAL_TYPE_BIGINT:
            return 20;
        case VAL_TYPE_DEC:
        case VAL_TYPE_DEC8:
            // Two more for the sign and the decimal point.
            return d->length + 2;
        case VAL_TYPE_REAL:
            return 30;
        case VAL_TYPE_FLOAT:
            return 50;
        case VAL_TYPE_DATE:
            return 10;
        case VAL_TYPE_TIME:
            return 15;
        case VAL_TYPE_TIMESTAMP:
            return 26;
        case VAL_TYPE_BINARY:
        case VAL_TYPE_VARBINARY: {
            // Worked in 64 bits so a large length cannot wrap before the cap.
            u64 n = 2ull * d->length + 2;
            return n > LONGEST_VALUE ? LONGEST_VALUE : static_cast<u32>(n);
        }
        case VAL_TYPE_TEXT:
            return 32758;
        case VAL_TYPE_INTERVAL_YM:
            return 46;
        case VAL_TYPE_INTERVAL_DT:
            return 67;
        default:
            return 0;
    }
}

int dtype_same_object_type(const dtype_t* a, const dtype_t* b) {
    // Only OBJTYPE and OBJECT_ID can match; any other code gives 0 even when both codes are equal.
    if (a->code != b->code) return 0;
    if (a->code == VAL_TYPE_OBJTYPE) return a->length == b->length;
    // An OBJECT_ID compares its extra field, an OBJTYPE its length.
    if (a->code == VAL_TYPE_OBJECT_ID) return a->extra == b->extra;
    return 0;
}
