// The operators of SQL values: +, -, *, /, %, the bitwise operators and the
// interval difference of two values, written into a destination value.
//
// The caller sets the destination's header first (from the result-type
// rules of val_dtype.h); its type code picks the family the operator works
// in, and each operand is converted to that family's working form:
//   varying CHAR, VARCHAR   + joins the texts (at most 8188 characters)
//   BIT                     & | ^ ~ on truth values
//   TINYINT .. BIGINT       integer arithmetic, bitwise; INTEGER: DATE - DATE
//   DEC                     exact decimal arithmetic; bitwise as integers
//   REAL, FLOAT             double arithmetic
//   DATE, TIMESTAMP, TIME   + and - of a number of days or an interval
//   TEXT                    + joins the texts as in-row LOB data (32753 bytes)
//   INTERVAL                + and - of intervals, x and / by a number
//   DEC8                    scaled decimal arithmetic
// Any other pair of destination and operator gives -1. The destination's
// flag says whether a DEC, DEC8 or joined-text result keeps the declared
// precision, scale or length (0) or takes its own (1, the header is
// rewritten). A flag-0 result writes at most val_stored_len (d) bytes; a
// flag-1 destination's buffer holds val_type_max_len of its type.
//
// Statuses: 0; 101 a joined text cut to fit; 109 an operand was an empty
// text (the result is NULL); -1 no rule; -513 no memory in the pool; -2502
// overflow or out of range; -2503 division by zero; -2508 a destination
// without a data buffer; the codes of the conversions, of DEC arithmetic and
// of date and interval arithmetic (-2505, -2512, -2515, -2518). A NULL
// operand makes the result NULL with 0. TINYINT, SMALLINT, INTEGER, REAL and
// FLOAT results are stored even when out of range, and the status tells the
// caller to discard them; a BIGINT or DEC overflow stores nothing.
#pragma once

#include "os/os_types.h"
#include "val/val_value.h"

// The longest joined texts.
inline constexpr u32 VAL_CONCAT_MAX = 8188;
inline constexpr u32 VAL_TEXT_CONCAT_MAX = 32753;

i32 val_op_add(const val_t* a, const val_t* b, val_t* d);
// unary 1: a DEC or DEC8 result is the right operand negated.
i32 val_op_sub(const val_t* a, const val_t* b, val_t* d, u32 unary);
i32 val_op_mul(const val_t* a, const val_t* b, val_t* d);
i32 val_op_div(const val_t* a, const val_t* b, val_t* d);
i32 val_op_mod(const val_t* a, const val_t* b, val_t* d);
i32 val_op_bitand(const val_t* a, const val_t* b, val_t* d);
i32 val_op_bitor(const val_t* a, const val_t* b, val_t* d);
i32 val_op_bitxor(const val_t* a, const val_t* b, val_t* d);
// The complement of b; a is only tested for NULL.
i32 val_op_bitnot(const val_t* a, const val_t* b, val_t* d);
// a - b as an interval of the destination's type word: two intervals of the
// destination's code, or two DATE, TIME or TIMESTAMP values.
i32 val_op_interval_diff(const val_t* a, const val_t* b, val_t* d);
