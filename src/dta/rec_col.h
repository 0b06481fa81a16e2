// Two per-column storage options of the record format.
//
// Short forms of a compressible column, told by the column's 2-bit state:
//   INTEGER   state 1: bytes 1-3 are 0, the low byte alone; state 2: bytes
//             2-3 are 0, the low u16
//   BIGINT    state 1: bytes 2-7 are 0, the low u16; state 2: bytes 4-7
//             are 0, the low u32
//   DEC       packed value whose first byte is 0x0B ('+' and digit 0; state
//             1) or 0x0C ('-' and digit 0; state 2) followed by at least one
//             0x00 byte: that byte and the run of 0x00 after it are dropped,
//             the rest stored after a length prefix (possibly of 0 bytes)
// Negative integers are always stored in full. Reading widens INTEGER to 4
// bytes, BIGINT to 8, and rebuilds a DEC to its declared precision's full
// packed length (the sign byte, 0x00 bytes, the stored bytes at the end).
//
// Enciphered columns (the field carries a cipher stream) are never in a
// short form. Their stored bytes, by type:
//   not BLOB or TEXT    the stream's output: cipher text, the digest when
//                       on, the check word unless the stream has no trailer
//   in-row LOB (01)     the 5 header bytes in clear, then the stream's
//                       output for the rest
//   LOB locator (02)    the 21-byte locator in clear, then the check word
//                       (u32) unless the stream has no trailer
// Every column of every record is enciphered and deciphered with the one
// check word below. A mismatch of the check word or of the digest reads as
// NULL (an empty in-row LOB, a locator whose first u32 is 0); any other
// decipher failure makes the record malformed, and stored bytes are never
// handed out as the plain value. An encipher failure stores nothing.
#pragma once

#include "os/os_types.h"
#include "val/val_value.h"

// The check word passed to every encipher and decipher call of the record
// code ("ZREC"); records written with it can only be read with it.
inline constexpr u32 REC_CHECK_WORD = 0x5A524543;

// The length a reader gives a column of a malformed record, or a decipher
// that failed: no value at all, unlike NULL's 0xFFFE.
inline constexpr u16 REC_LEN_MALFORMED = 0xFFFF;

// Status codes beside the stream's own (-3903 to -3916).
inline constexpr i32 REC_ERR_MALFORMED = -1;
inline constexpr i32 REC_ERR_LOB = -2502;  // LOB data that are not in-row or locator data

// Short forms: the state a value takes (0 when none), and its stored bytes.
// 0 when no short form applies (the first byte is not 0x0B or 0x0C, or no
// 0x00 byte follows it); else the bytes after the dropped run, their count,
// and 1 (0x0B) or 2 (0x0C).
u32 rec_dec_compress(const u8* packed, u32 len, u8* out, u32* out_len);
// The full packed value of the field's declared precision: 0, or -1 when
// the full length passes cap, the count is above the full length - 1, or
// the sign byte is neither 0x0B nor 0x0C.
i32 rec_dec_expand(u8 sign, const val_t* field, const u8* stored, u32 count, u8* out, u32 cap, u32* out_len);
// INTEGER (4 bytes) and BIGINT (8 bytes): the state and the stored width.
u32 rec_int_short_state(u32 type, const u8* value, u32* width);
// Stored bytes of a short INTEGER or BIGINT widened into out (4 or 8
// bytes); 0, or -1 for another type, a state other than 1 and 2, or a
// stored count that is not that state's.
i32 rec_int_widen(u32 type, u32 state, const u8* stored, u32 count, u8* out, u32* out_len);

// Enciphering. The stored size of a plain length: the length itself without
// a stream; for an in-row LOB 5 + the cipher size of the rest; for a
// locator the length + 4, or the length without a trailer. `data` tells the
// LOB kind and may be null for values that are no LOB data.
u32 rec_field_cipher_len(const val_t* field, u32 plain_len, const u8* data);
// Writes the stored form of the plain bytes into out, which holds
// rec_field_cipher_len bytes: 0 with *out_len set, or the stream's negative
// code (-2502 for LOB data of neither kind) with those bytes zeroed.
i32 rec_field_encrypt(const val_t* field, const u8* plain, u32 plain_len, u8* out, u32* out_len);
// The plain value of stored bytes: the stored bytes themselves (a locator)
// or out (cap bytes). *out_len is the value's length, 0xFFFE for a value
// that reads as NULL, or 0xFFFF with the result null when the bytes do not
// decipher or do not form the type's data.
const u8* rec_field_decrypt(const val_t* field, const u8* stored, u32 stored_len, u16* out_len, u8* out,
                            u32 cap);
// A stored LOB column that is no LOB data of its kind: shorter than 5 bytes,
// an in-row header whose length + 5 is not the column's, a locator that is
// not 21 bytes, a first byte of neither kind. 1 when well-formed.
int rec_lob_well_formed(const u8* data, u32 len);
