/*
 * Turns column values to and from their stored bytes: short forms of DEC, INTEGER and BIGINT
 * values, and enciphered bytes produced through the field's cipher stream. The short-form helpers
 * are plain byte transforms with no state. Writing enciphered data takes two steps:
 * rec_field_cipher_len sizes the output, then rec_field_encrypt fills it. rec_field_decrypt
 * reverses that, and every stream call passes the one check word. For LOB values the header or
 * locator stays in clear, and only an in-row body goes through the stream.
 */
#include "dta/rec_col.h"

#include <cstring>

#include "crypto/ceng.h"
#include "os/os_mem.h"
#include "util/util_byte.h"
#include "val/val_type.h"

namespace {

constexpr u8 DEC_SHORT_PLUS = 0x0B;
constexpr u8 DEC_SHORT_MINUS = 0x0C;
constexpr u32 STREAM_CAP_MAX = 0xFFFF;

// The stream takes 16-bit sizes, so a larger capacity is clamped; 70000 becomes 65535.
inline u16 cap16(u32 cap) { return static_cast<u16>(cap > STREAM_CAP_MAX ? STREAM_CAP_MAX : cap); }

inline bool all_zero(const u8* p, u32 from, u32 to) {
    for (u32 i = from; i < to; i++)
        if (p[i] != 0) return false;
    return true;
}

inline const u8* malformed(u16* out_len) {
    *out_len = REC_LEN_MALFORMED;
    return nullptr;
}

// The stream's cipher size as a stored size, 0xFFFFFFFF when it cannot be
// one (a plain length past 16 bits).
inline u32 cipher_size(const ceng_stream_t* s, u32 len) {
    // 0xFFFFFFFF cannot be a real stored size, so callers can tell "too long" apart from any
    // cipher size.
    if (len > STREAM_CAP_MAX) return 0xFFFFFFFF;
    return ceng_stream_get_cipher_size(s, static_cast<u16>(len));
}

// Only these two codes mean a wrong check word or digest, which read as NULL rather than
// malformed.
inline bool is_mismatch(i32 r) { return r == CENG_ERR_TRAILER || r == CENG_ERR_DIGEST_MISMATCH; }

// Enciphers n bytes into out, which has `cap` bytes: 0 with *out_len, else a
// negative code with the cap bytes zeroed. An empty input stores nothing.
i32 encipher(ceng_stream_t* s, const u8* in, u32 n, u8* out, u32 cap, u32* out_len) {
    *out_len = 0;
    if (n == 0) return 0;
    i32 r = CENG_ERR_CAPACITY;
    u16 m = 0;
    // When either size needs more than 16 bits, the call is skipped and the CENG_ERR_CAPACITY
    // default leads to the wipe below.
    if (n <= STREAM_CAP_MAX && cap <= STREAM_CAP_MAX)
        r = ceng_stream_encrypt(s, REC_CHECK_WORD, in, static_cast<u16>(n), out, static_cast<u16>(cap), &m);
    // A reported size above cap counts as a capacity failure, so *out_len never exceeds the bytes
    // the caller sized.
    if (r == 0 && m > cap) r = CENG_ERR_CAPACITY;
    if (r != 0) {
        // Nothing the engine may have left there stays: no plain byte, no
        // partial cipher text.
        os_mem_wipe(out, cap);
        // Positive engine codes become CENG_ERR_ENCRYPT, so callers see only negative failures.
        return r < 0 ? r : CENG_ERR_ENCRYPT;
    }
    *out_len = m;
    return 0;
}

}  // namespace

u32 rec_dec_compress(const u8* packed, u32 len, u8* out, u32* out_len) {
    *out_len = 0;
    // Example: 0C 00 00 47 moves i from 1 to 3, copies the one byte 47, sets *out_len 1 and gives
    // state 2. 0B 00 gives 0 bytes and state 1.
    if (len < 2 || (packed[0] != DEC_SHORT_PLUS && packed[0] != DEC_SHORT_MINUS) || packed[1] != 0) return 0;
    u32 i = 1;
    while (i < len && packed[i] == 0) i++;
    memcpy(out, packed + i, len - i);
    *out_len = len - i;
    return packed[0] == DEC_SHORT_PLUS ? 1 : 2;
}

i32 rec_dec_expand(u8 sign, const val_t* field, const u8* stored, u32 count, u8* out, u32 cap, u32* out_len) {
    const u32 full = val_type_fixed_len(VAL_TYPE_DEC, field->decl_len);
    // Rejecting count > full - 1 keeps the memset length below from underflowing. Example: full 5
    // and count 1 give the sign, 3 zeros, then the stored byte at index 4.
    if ((sign != DEC_SHORT_PLUS && sign != DEC_SHORT_MINUS) || full == 0 || full > cap || count > full - 1) return -1;
    out[0] = sign;
    memset(out + 1, 0, full - 1 - count);
    if (count > 0) memcpy(out + full - count, stored, count);
    *out_len = full;
    return 0;
}

u32 rec_int_short_state(u32 type, const u8* value, u32* width) {
    if (type == VAL_TYPE_INTEGER) {
        // Values are little-endian, so high bytes sit at the end. 0x123 is 23 01 00 00: bytes 1-3
        // are not all zero, bytes 2-3 are, so the value is state 2 with width 2. A negative
        // value's 0xFF high bytes leave it at state 0.
        if (all_zero(value, 1, 4)) return *width = 1, 1;
        if (all_zero(value, 2, 4)) return *width = 2, 2;
        return *width = 4, 0;
    }
    if (type == VAL_TYPE_BIGINT) {
        if (all_zero(value, 2, 8)) return *width = 2, 1;
        if (all_zero(value, 4, 8)) return *width = 4, 2;
        return *width = 8, 0;
    }
    *width = 0;
    return 0;
}

i32 rec_int_widen(u32 type, u32 state, const u8* stored, u32 count, u8* out, u32* out_len) {
    u32 full, want;
    if (type == VAL_TYPE_INTEGER) {
        full = 4;
        want = state == 1 ? 1 : 2;
    } else if (type == VAL_TYPE_BIGINT) {
        full = 8;
        want = state == 1 ? 2 : 4;
    } else {
        return -1;
    }
    // Each state has exactly one stored count, the inverse of rec_int_short_state.
    if ((state != 1 && state != 2) || count != want) return -1;
    memset(out, 0, full);
    memcpy(out, stored, count);
    *out_len = full;
    return 0;
}

u32 rec_field_cipher_len(const val_t* field, u32 plain_len, const u8* data) {
    const ceng_stream_t* s = field->cipher;
    if (s == nullptr) return plain_len;
    // Without data, or with less than a header, a LOB is sized by the generic path below.
    if (val_type_is_lob(field->type) && data != nullptr && plain_len >= VAL_LOB_HDR_SIZE) {
        if (data[0] == VAL_LOB_IN_ROW) {
            u32 rest = plain_len - VAL_LOB_HDR_SIZE;
            // An empty in-row body stores the header alone.
            if (rest == 0) return VAL_LOB_HDR_SIZE;
            u32 c = cipher_size(s, rest);
            return c == 0xFFFFFFFF ? c : VAL_LOB_HDR_SIZE + c;
        }
        if (data[0] == VAL_LOB_OUT_OF_ROW) return plain_len + (s->no_trailer ? 0 : CENG_TRAILER_SIZE);
    }
    // An empty variable-length value stores nothing. A fixed type still goes through cipher_size
    // at length 0.
    if (plain_len == 0 && !val_type_is_fixed(field->type)) return 0;
    return cipher_size(s, plain_len);
}

i32 rec_field_encrypt(const val_t* field, const u8* plain, u32 plain_len, u8* out, u32* out_len) {
    ceng_stream_t* s = field->cipher;
    *out_len = 0;
    if (s == nullptr) {
        if (plain_len > 0) memcpy(out, plain, plain_len);
        *out_len = plain_len;
        return 0;
    }
    if (!val_type_is_lob(field->type)) {
        // cap is exactly the promised stored size, so encipher's size check holds the output to
        // it.
        const u32 cap = rec_field_cipher_len(field, plain_len, nullptr);
        if (cap == 0xFFFFFFFF) return CENG_ERR_CAPACITY;
        return encipher(s, plain, plain_len, out, cap, out_len);
    }
    if (!rec_lob_well_formed(plain, plain_len)) return REC_ERR_LOB;
    memcpy(out, plain, VAL_LOB_HDR_SIZE);
    if (plain[0] == VAL_LOB_IN_ROW) {
        const u32 rest = plain_len - VAL_LOB_HDR_SIZE;
        const u32 cap = rest == 0 ? 0 : cipher_size(s, rest);
        u32 n = 0;
        i32 r = cap == 0xFFFFFFFF ? CENG_ERR_CAPACITY
                                  : encipher(s, plain + VAL_LOB_HDR_SIZE, rest, out + VAL_LOB_HDR_SIZE, cap, &n);
        if (r != 0) {
            // The clear header copied above is wiped too, so a failure leaves no plain byte.
            os_mem_wipe(out, VAL_LOB_HDR_SIZE);
            return r;
        }
        *out_len = VAL_LOB_HDR_SIZE + n;
        return 0;
    }
    memcpy(out, plain, VAL_LOB_LOCATOR_SIZE);
    *out_len = VAL_LOB_LOCATOR_SIZE;
    if (!s->no_trailer) {
        le_write_u32(out + VAL_LOB_LOCATOR_SIZE, REC_CHECK_WORD);
        *out_len += CENG_TRAILER_SIZE;
    }
    return 0;
}

int rec_lob_well_formed(const u8* data, u32 len) {
    if (len < VAL_LOB_HDR_SIZE) return 0;
    // The u64 sum cannot wrap. In u32, a header length of 0xFFFFFFFC plus 5 would wrap to 1.
    if (data[0] == VAL_LOB_IN_ROW) return static_cast<u64>(le_read_u32(data + 1)) + VAL_LOB_HDR_SIZE == len;
    return data[0] == VAL_LOB_OUT_OF_ROW && len == VAL_LOB_LOCATOR_SIZE;
}

const u8* rec_field_decrypt(const val_t* field, const u8* stored, u32 stored_len, u16* out_len, u8* out, u32 cap) {
    ceng_stream_t* s = field->cipher;
    const bool lob = val_type_is_lob(field->type);
    if (stored_len > STREAM_CAP_MAX) return malformed(out_len);
    if (s == nullptr) {
        if (lob && !rec_lob_well_formed(stored, stored_len)) return malformed(out_len);
        *out_len = static_cast<u16>(stored_len);
        return stored;
    }
    if (!lob) {
        // An empty stored value reads as an empty plain one, matching the 0 that
        // rec_field_cipher_len gives.
        if (stored_len == 0) {
            *out_len = 0;
            return out;
        }
        u16 m = 0;
        i32 r = ceng_stream_decrypt(s, REC_CHECK_WORD, stored, static_cast<u16>(stored_len), out, cap16(cap), &m);
        if (is_mismatch(r)) {
            *out_len = VAL_LEN_NULL;
            return out;
        }
        if (r != 0) {
            os_mem_wipe(out, cap16(cap));
            return malformed(out_len);
        }
        *out_len = m;
        return out;
    }
    if (stored_len < VAL_LOB_HDR_SIZE) return malformed(out_len);
    if (stored[0] == VAL_LOB_IN_ROW) {
        if (cap < VAL_LOB_HDR_SIZE) return malformed(out_len);
        memcpy(out, stored, VAL_LOB_HDR_SIZE);
        const u32 rest = stored_len - VAL_LOB_HDR_SIZE;
        u16 m = 0;
        if (rest > 0) {
            i32 r = ceng_stream_decrypt(s, REC_CHECK_WORD, stored + VAL_LOB_HDR_SIZE, static_cast<u16>(rest),
                                        out + VAL_LOB_HDR_SIZE, cap16(cap - VAL_LOB_HDR_SIZE), &m);
            if (is_mismatch(r)) {
                // On a mismatch the header's length becomes 0, so the value reads as an empty
                // in-row LOB.
                val_lob_len_set(out, 0);
                *out_len = VAL_LOB_HDR_SIZE;
                return out;
            }
            if (r != 0) {
                os_mem_wipe(out, cap16(cap));
                return malformed(out_len);
            }
        }
        // The deciphered body must be as long as the header says, else the column is malformed.
        if (static_cast<u64>(val_lob_len_get(out)) != m) return malformed(out_len);
        *out_len = static_cast<u16>(VAL_LOB_HDR_SIZE + m);
        return out;
    }
    if (stored[0] != VAL_LOB_OUT_OF_ROW) return malformed(out_len);
    const u32 want = VAL_LOB_LOCATOR_SIZE + (s->no_trailer ? 0 : CENG_TRAILER_SIZE);
    if (stored_len != want) return malformed(out_len);
    *out_len = VAL_LOB_LOCATOR_SIZE;
    // A matching check word hands out the locator where it lies in the record, with no copy.
    if (s->no_trailer || le_read_u32(stored + VAL_LOB_LOCATOR_SIZE) == REC_CHECK_WORD) return stored;
    // Another check word: the locator is kept but names nothing.
    if (cap < VAL_LOB_LOCATOR_SIZE) return malformed(out_len);
    memcpy(out, stored, VAL_LOB_LOCATOR_SIZE);
    // The copy keeps the kind byte and zeroes the u32 after it.
    le_write_u32(out + 1, 0);
    return out;
}
