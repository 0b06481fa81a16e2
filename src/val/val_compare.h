// The order of two values of any types: the key order of every index rests
// on it. val_compare settles NULL, MIN and MAX first, picks the type in which
// the two are compared from the comparison-type table, and hands the pair to
// the routine of one operand's type, which converts the other as needed.
// Exact numbers compare exactly (integers against DEC through its digits),
// approximate ones with a relative tolerance, character values without their
// trailing blanks and without regard to ASCII case, binary values as if
// zero-padded. The key comparisons are the cheap forms for two operands of
// one type.
//
// Results: -1 (left first), 0, 1 (left last), or -5 (no order between the
// two). The order byte 'D' or 'd' reverses -1 and 1; any other byte is
// ascending. The order is MIN < NULL < every value < MAX.
#pragma once

#include "os/os_types.h"
#include "val/val_dec.h"
#include "val/val_dec_scaled.h"
#include "val/val_value.h"

inline constexpr int VAL_CMP_NONE = -5;

// The outcome word that every comparison writes beside its result.
typedef u16 val_outcome_t;
inline constexpr val_outcome_t VAL_OUTCOME_VALUES = 65530;      // both ordinary values, MIN or MAX
inline constexpr val_outcome_t VAL_OUTCOME_BOTH_NULL = 65532;
inline constexpr val_outcome_t VAL_OUTCOME_RIGHT_NULL = 65533;  // or a routine's right operand an empty text
inline constexpr val_outcome_t VAL_OUTCOME_LEFT_NULL = 65534;   // or a routine's left operand an empty text

// Tolerances of the ratio tests: comparisons that involve a FLOAT or only
// doubles, and those that involve a REAL.
inline constexpr double VAL_TOLERANCE_FLOAT = 5e-16;
inline constexpr double VAL_TOLERANCE_REAL = 5e-8;

// The comparison-type table: row the left code, column the right code, the
// code the two are compared in or 30 when they cannot be. Not symmetric, and
// the dispatch depends on its asymmetric cells.
inline constexpr u32 VAL_CMP_TYPE_NONE = 30;
extern const i32 val_compare_type_table[VAL_TYPE_TABLE_COUNT * VAL_TYPE_TABLE_COUNT];
// The entry; 30 when either code is 23 or more.
i32 val_compare_type(u32 left, u32 right);

// The general comparison. The outcome pointer may be null.
int val_compare(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome);
// The routine of the right operand's code, the order byte applied (not to -5).
int val_compare_by_type(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome);
// -1 and 1 reversed for 'D' and 'd'.
int val_order_apply(int result, i8 order);

// Type routines: a left value of any type against a right value of the
// routine's own type. A routine writes the outcome only for an empty text
// that counts as NULL (65534 its left, 65533 its right).
int val_compare_char(const val_t* left, const val_t* right, val_outcome_t* outcome);
int val_compare_bit(const val_t* left, const val_t* right, val_outcome_t* outcome);
int val_compare_tinyint(const val_t* left, const val_t* right, val_outcome_t* outcome);
int val_compare_smallint(const val_t* left, const val_t* right, val_outcome_t* outcome);
int val_compare_integer(const val_t* left, const val_t* right, val_outcome_t* outcome);
int val_compare_bigint(const val_t* left, const val_t* right, val_outcome_t* outcome);
int val_compare_dec(const val_t* left, const val_t* right, val_outcome_t* outcome);
int val_compare_dec8(const val_t* left, const val_t* right, val_outcome_t* outcome);
int val_compare_real(const val_t* left, const val_t* right, val_outcome_t* outcome);
int val_compare_float(const val_t* left, const val_t* right, val_outcome_t* outcome);
int val_compare_datetime(const val_t* left, const val_t* right, val_outcome_t* outcome);
int val_binary_compare(const val_t* left, const val_t* right);
// One operand TEXT, on the right: in-row text is read within its extent,
// out-of-row text through the LOB fetch hook; -5 when a text cannot be had.
int val_text_compare(const val_t* left, const val_t* right);
int val_compare_interval(const val_t* left, const val_t* right);
// Two character values: trailing blanks ignored, ASCII letters folded.
int val_char_compare(const val_t* left, const val_t* right);

// Scalar helpers. The ratio tests and the tests against approximate numbers
// give -5 for a number that is not finite.
int val_u8_compare(u8 a, u8 b);
int val_int32_compare(i32 a, i32 b);
int val_int64_compare(i64 a, i64 b);
int val_double_compare(double a, double b);
int val_real_compare(float a, float b);
int val_int32_real_compare(i32 i, float f);
int val_int64_real_compare(i64 i, float f);
int val_int32_float_compare(i32 i, double d);
int val_int64_float_compare(i64 i, double d);
int val_real_double_compare(float f, double d);
// Exact; -5 for a record that is no digit form.
int val_int32_dec_compare(i32 i, const dec_t* dec);
int val_int64_dec_compare(i64 i, const dec_t* dec);
// -5 for a scaled record that is no value.
int val_int64_dec8_compare(i64 i, const dec_scaled_t* dec8);
int val_bytes_all_zero(const u8* p, u32 n);

// Key comparisons for two operands of the comparison's type, with
// val_compare's signature so that a caller can keep one per key column.
// When both data lengths are the type's stored length (any non-sentinel for
// DEC and character values) they compare directly, else the sentinels
// decide; the order byte applies to every result but that of two NULLs.
int val_key_compare_tinyint(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome);
int val_key_compare_smallint(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome);
int val_key_compare_integer(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome);
int val_key_compare_bigint(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome);
int val_key_compare_real(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome);
int val_key_compare_float(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome);
int val_key_compare_dec(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome);
int val_key_compare_char(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome);
int val_key_compare_date(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome);
int val_key_compare_time(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome);
int val_key_compare_timestamp(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome);
int val_key_compare_interval_ym(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome);
int val_key_compare_interval_dt(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome);
int val_key_compare_sentinels(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome);
typedef int (*val_key_compare_fn)(const val_t* left, const val_t* right, i8 order, val_outcome_t* outcome);
