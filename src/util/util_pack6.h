// Six-bit text packing: blanks, digits and letters take one 6-bit code,
// other printable characters and control bytes two, any other byte two
// codes and its 8 bits. The codes go into a bit stream lowest bit first,
// from bit 0 of byte 0.
#pragma once

#include "os/os_types.h"

// Packs n characters of text into out (capacity bytes): 1 with *out_bytes
// the bytes used (bits rounded up), or 0, writing nothing, when they do not
// fit or a pointer is missing.
int util_text_pack6(const char* text, u32 n, u8* out, u32 capacity, u32* out_bytes);
// Unpacks n_bytes of a packed stream into out (capacity characters, no
// terminator written): 1 with *out_chars, or 0, writing nothing, when the
// characters do not fit or a pointer is missing. The stream ends where the
// bits left cannot hold a whole character.
int util_text_unpack6(const u8* packed, u32 n_bytes, char* out, u32 capacity, u32* out_chars);

// The bit helpers, lowest bit first at *bit_pos, which they advance. A byte
// is cleared when its first bit is written.
void util_bits_put1(u8* buffer, u32* bit_pos, u32 bit);
void util_bits_put6(u8* buffer, u32* bit_pos, u32 value);
// The 6-bit code at *bit_pos of a stream of width bits, or -1 (the position
// left alone) when fewer than 6 bits remain.
i32 util_bits_get6(const u8* buffer, u32* bit_pos, u32 width);
// n bits (at most 8) as a number; -1 for n above 8.
i32 util_bits_get(const u8* buffer, u32* bit_pos, u32 n);
