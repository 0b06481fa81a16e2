// BINARY and VARBINARY values: the in-memory binary value, hexadecimal text
// ("0x" and two digits a byte, written upper-case, read in either case) to
// bytes and back, bytes read as big-endian integers, and integers written
// as big-endian bytes.
#pragma once

#include "os/os_types.h"
#include "util/util_hex.h"
#include "val/val_value.h"

inline constexpr i32 BIN_ERR_RANGE = -2502;   // a missing buffer, a length out of range
inline constexpr i32 BIN_ERR_DIGIT = -2504;   // not a hexadecimal digit, or no "0x"
inline constexpr i32 BIN_ERR_ROOM = -2508;    // the output does not fit its capacity
inline constexpr i32 BIN_ERR_TYPE = -2520;    // the source is not an integer type
inline constexpr i32 BIN_ERR_LONG = -2525;    // more bytes than a binary value holds
inline constexpr i32 BIN_EMPTY = 109;         // empty text: the value layer's NULL

inline constexpr u32 BIN_VALUE_MAX = 8188;
// "0x" and two digits for each of BIN_VALUE_MAX bytes.
inline constexpr u32 BIN_HEX_TEXT_MAX = 2 + 2 * BIN_VALUE_MAX;
// The largest source of bin_value_to_hex_value: its digits fill a value.
inline constexpr u32 BIN_HEX_VALUE_SOURCE_MAX = BIN_VALUE_MAX / 2;

struct bin_value_t {
    u32 length;
    u8 bytes[BIN_VALUE_MAX];
};

inline int bin_hex_digit_value(char c) { return util_hex_digit_value(c); }
// Two upper-case digits into out[0] and out[1], no terminator.
inline void bin_byte_to_hex(u8 byte, char* out) { util_hex_byte(byte, out); }

// Pairs of digits from the start of a zero-terminated text, the first of a
// pair the high nibble; a single digit left at the end is ignored. 0, or
// -2504 at the first character that is not a digit (the bytes before it
// stay written); -2525, writing nothing, when the pairs exceed capacity.
// *count receives the bytes written.
i32 bin_hex_pairs_to_bytes(const char* text, u8* out, u32 capacity, u32* count);
// "0x" (or "0X") and digits into a value; an odd digit count reads as if it
// had a leading zero. 0; 109 for the empty text (length 0); -2504 for a
// text without the prefix or with a character that is not a digit (the
// length then counts the bytes before it); -2525 for a text longer than
// BIN_HEX_TEXT_MAX. Nothing past the text's terminator is read; the value is
// left alone on -2525 and on a missing prefix.
i32 bin_from_hex_text(const char* text, bin_value_t* value);
// 0, or -2525 (nothing written) for more than BIN_VALUE_MAX bytes.
i32 bin_value_set(const u8* bytes, u32 n, bin_value_t* value);
// "0x", 2n upper-case digits and a terminator: 0, or -2508 with nothing
// written when the 2n + 3 bytes exceed capacity.
i32 bin_to_hex_text(const u8* bytes, u32 n, char* out, u32 capacity);
// The bytes and a terminator: 0, or -2508 with nothing written when n + 1
// bytes exceed capacity.
i32 bin_copy_to_text(const u8* bytes, u32 n, char* out, u32 capacity);
// The source's bytes as two upper-case digits each, no prefix or
// terminator, as the destination's bytes (twice as many): 0, or -2525 with
// nothing written for a source above BIN_HEX_VALUE_SOURCE_MAX bytes.
i32 bin_value_to_hex_value(const bin_value_t* src, bin_value_t* dst);

// The last min(n, 8) bytes as a big-endian unsigned integer, zero-extended to
// 64 bits (callers read it as signed). Returns 0 (-2502 for a missing buffer).
i32 bin_be_to_int64(const u8* bytes, u32 n, i64* out);
// The same with the last min(n, limit, 8) bytes.
i32 bin_be_to_uint_n(const u8* bytes, u32 n, u32 limit, u64* out);
// The value's two's complement bytes, most significant first, into n bytes:
// zeros in front when n is above 8, only the low n bytes when below. 0.
i32 bin_from_int64_hex(u8* out, u32 n, i64 value);
// A stored TINYINT, SMALLINT, INTEGER or BIGINT (type code, little-endian
// data of exactly its width) into decl_len bytes of a BINARY: BIGINT as its
// 64 bits, the others widened by sign to 32 bits, then as
// bin_from_int64_hex; *out_len becomes decl_len. 0; -2520 for another type;
// -2502 for data shorter than the type or decl_len above BIN_VALUE_MAX.
i32 bin_from_int_bytes(u32 src_type, const u8* src_data, u32 src_len, u8* dst, u32 decl_len, u32* out_len);
// The same from an integer value into a BINARY value: its data of decl_len
// bytes and data length decl_len.
i32 bin_from_int_value(const val_t* src, val_t* dst);
