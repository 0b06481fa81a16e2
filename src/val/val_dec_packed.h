// The stored form of a DEC column: the digit form's text nibble-packed, two
// characters a byte, the first of a pair in the low nibble. Codes 0-9 are the
// digits, 10 '.', 11 '+', 12 '-'; 15 fills the last high nibble of an odd
// count. DEC(p) takes (p + 3) / 2 bytes: +12.5 as DEC(3,1) is 1B A2 F5.
#pragma once

#include <cstring>

#include "os/os_types.h"
#include "val/val_dec.h"

inline constexpr u8 DEC_NIBBLE_POINT = 10;
inline constexpr u8 DEC_NIBBLE_PLUS = 11;
inline constexpr u8 DEC_NIBBLE_MINUS = 12;
inline constexpr u8 DEC_NIBBLE_FILL = 15;
// Bytes of the widest stored DEC, and the fewest a stored DEC can have.
inline constexpr u32 DEC_PACKED_MAX = 20;
inline constexpr u32 DEC_PACKED_MIN = 2;

inline u8 dec_nibble_high(u8 b) { return static_cast<u8>(b >> 4); }
inline u8 dec_nibble_low(u8 b) { return static_cast<u8>(b & 15); }
inline void dec_nibble_set_high(u8* p, u8 v) { *p = static_cast<u8>((*p & 0x0F) | ((v & 15) << 4)); }
inline void dec_nibble_set_low(u8* p, u8 v) { *p = static_cast<u8>((*p & 0xF0) | (v & 15)); }
// The digit form's text (sign, digits, point, digits) and its packed byte
// count, (characters + 1) / 2.
inline const char* dec_text_ptr(const dec_t* d) { return d->text; }
inline u32 dec_packed_len(const dec_t* d) { return (static_cast<u32>(strnlen(d->text, DEC_TEXT_SIZE)) + 1) / 2; }
// 15 for a character that has no code.
u8 dec_char_to_nibble(char c);
// The zero character for 13, 14 and 15.
char dec_nibble_to_char(u8 n);
// 2n, or 2n - 1 when the last byte's high nibble is the filler.
u32 dec_packed_nibble_count(u32 n, const u8* data);

// 0, -2505 for a character without a code, -2502 for a precision above 38
// (or a text longer than a DEC(38)'s); at most 20 bytes are written.
i32 dec_pack(const dec_t* dec, u8* out);
i32 dec_pack_text(const char* text, u8* out);
// n stored bytes back to a digit form or its text (out: 2n + 1 bytes); -2502
// for n outside 2..20 or bytes that do not hold a digit form's text.
i32 dec_unpack(dec_t* dec, u32 n, const u8* data);
i32 dec_unpack_text(const u8* data, u32 n, char* out);
// Unpacked and shortened: without leading integer zeros and trailing
// fraction zeros, or without the leading zeros only.
i32 dec_unpack_minimal(dec_t* dec, u32 n, const u8* data);
i32 dec_unpack_lead_trim(dec_t* dec, u32 n, const u8* data);
// Two stored values of the same precision and scale: -1, 0 or 1.
int dec_packed_compare(u32 n, const u8* a, const u8* b);
