// Decimal number text and stored DEC and DEC8 bytes, as callers and stored
// rows give them. The same input is read as number text (every form that
// parses must be a well-formed digit form that packs, unpacks back to
// itself and computes without fault), as stored packed bytes (what unpacks
// must pack back to the same bytes), and as a stored DEC8; the same again
// through the digit-string calculator; and as hexadecimal text of a binary
// value, whose bytes must print back to text that reads as the same bytes.
#include <cstring>
#include <string>

#include "fuzz_target.h"
#include "val/val_dec.h"
#include "val/val_dec_packed.h"
#include "val/val_bin.h"
#include "val/val_dec_scaled.h"
#include "val/val_decnum.h"

namespace {

void check_form(const dec_t& d) {
    if (!dec_is_valid(&d)) __builtin_trap();
    if (dec_is_zero(&d) && d.sign != 1) __builtin_trap();
}

void text_side(const char* text, u32 size) {
    dec_t d;
    i32 st = dec_from_text(text, size, &d);
    if (st < 0) return;
    check_form(d);
    if (d.precision <= DEC_MAX_PREC) {
        u8 stored[DEC_PACKED_MAX];
        if (dec_pack(&d, stored) != 0) __builtin_trap();
        u32 n = (d.precision + 3u) / 2;
        dec_t back;
        if (dec_unpack(&back, n, stored) != 0) __builtin_trap();
        if (back.precision != d.precision || back.scale != d.scale || strcmp(back.text, d.text) != 0)
            __builtin_trap();
        if (dec_packed_compare(n, stored, stored) != 0) __builtin_trap();
    }
    dec_scaled_t s;
    if (dec_to_scaled(&d, &s) >= 0) {
        dec_t back;
        if (dec_from_scaled(&back, &s) != 0) __builtin_trap();
        if (d.precision <= DEC_SCALED_MAX_PREC && dec_compare(&back, &d) != 0) __builtin_trap();
    }
    dec_t r;
    u32 overflow = 0;
    dec_add(&r, &d, &d, &overflow);
    if (!overflow) check_form(r);
    dec_sub(&r, &d, &d, &overflow);
    if (!overflow) {
        check_form(r);
        if (!dec_is_zero(&r)) __builtin_trap();
    }
    if (dec_mul(&d, &d, 0, &r) == 0) check_form(r);
    if (dec_div(&d, &d, &r) == 0) {
        dec_t one;
        dec_set_zero(&one);
        one.text[1] = '1';
        if (dec_compare(&r, &one) != 0) __builtin_trap();
    }
    if (dec_rescale_to(&d, 10, 3, &r) == 0) check_form(r);
    i32 ist;
    dec_to_int64(&d, &ist);
    char fixed[12];
    dec_to_fixed_text(&d, fixed, sizeof fixed);
    i32 code;
    util_str_to_int64(text, size, &code);
}

void bytes_side(const u8* data, u32 size) {
    u32 n = size < DEC_PACKED_MAX + 1 ? size : DEC_PACKED_MAX + 1;
    dec_t d;
    if (dec_unpack(&d, n, data) == 0) {
        check_form(d);
        u8 again[DEC_PACKED_MAX];
        if (dec_pack(&d, again) != 0) __builtin_trap();
        // A stored minus zero reads as the positive zero; every other value
        // packs back to its own bytes, filler included.
        if (!dec_is_zero(&d) && memcmp(again, data, n) != 0) __builtin_trap();
    }
    char text[2 * DEC_PACKED_MAX + 1];
    dec_unpack_text(data, n, text);
    if (dec_unpack_minimal(&d, n, data) == 0) check_form(d);
    if (dec_unpack_lead_trim(&d, n, data) == 0) check_form(d);
    if (size >= 2 * n) dec_packed_compare(n, data, data + n);

    if (size >= DEC_SCALED_STORED_LEN + 2) {
        u32 p = data[8] % 20, s = data[9] % 20;
        dec_scaled_t x, y;
        if (dec_scaled_load(&x, p, s, data) == 0) {
            char buf[24];
            dec_scaled_to_text(&x, buf, sizeof buf);
            dec_scaled_to_dec_text(&x, buf, sizeof buf);
            dec_t back;
            if (dec_from_scaled(&back, &x) != 0) __builtin_trap();
            dec_scaled_t again;
            if (dec_to_scaled(&back, &again) < 0 || dec_scaled_compare(&again, &x) != 0) __builtin_trap();
            y = x;
            dec_scaled_add(&x, &y, &again);
            dec_scaled_sub(&x, &y, &again);
            i64 v;
            dec_scaled_to_int64(&x, &v);
            dec_scaled_rescale(&y, data[9] % 19, data[8] % 19);
            dec_scaled_to_text_minimal(&x, buf, sizeof buf);
        }
        dec_scaled_load_minimal(&x, p, s, data);
        dec_scaled_load_trim(&x, p, s, data);
    }
}

void check_num(const decnum_t& d) {
    if (!decnum_is_valid(&d)) __builtin_trap();
    if (decnum_is_zero(&d) && d.sign != 0) __builtin_trap();
}

void decnum_text_side(const char* text, u32 size) {
    decnum_t d;
    if (decnum_from_text(&d, text, size) < 0) return;
    check_num(d);
    // Its text reads back as the same number.
    char t[100];
    if (decnum_to_text(&d, t, sizeof t) != 0) __builtin_trap();
    decnum_t back;
    if (decnum_from_text(&back, t, static_cast<u32>(strlen(t))) != 0 || decnum_compare(&back, &d) != 0)
        __builtin_trap();
    u8 stored[DEC_PACKED_MAX];
    u32 n = 0;
    if (decnum_pack(&d, stored, &n) == 0) {
        if (decnum_from_packed_bytes(&back, stored, n, 0) != 0 || decnum_compare(&back, &d) != 0) __builtin_trap();
    }
    decnum_t r, one;
    if (decnum_add(&d, &d, &r) == 0) check_num(r);
    if (decnum_sub(&d, &d, &r) != 0 || !decnum_is_zero(&r)) __builtin_trap();
    if (decnum_mul(&d, &d, &r) == 0) check_num(r);
    if (!decnum_is_zero(&d)) {
        decnum_from_int64(&one, 1);
        if (decnum_div(&d, &d, &r) != 0 || decnum_compare(&r, &one) != 0) __builtin_trap();
    }
    r = d;
    if (decnum_rescale(&r, 10, 3) == 0) check_num(r);
    i64 v;
    decnum_to_int64(&d, &v);
    i32 st;
    decnum_to_double(&d, &st);
    decnum_store_packed_bytes(&d, 12, 4, stored, &n);
}

void decnum_bytes_side(const u8* data, u32 size) {
    if (size < 1) return;
    const u32 n = size - 1 < DEC_PACKED_MAX + 1 ? size - 1 : DEC_PACKED_MAX + 1;
    decnum_t d;
    if (decnum_from_packed_bytes(&d, data + 1, n, data[0] & 1) != 0) return;
    check_num(d);
    // Stored back into the type the bytes declare, the same number.
    dec_t form;
    if (dec_unpack(&form, n, data + 1) != 0) __builtin_trap();
    u8 again[DEC_PACKED_MAX];
    u32 len = 0;
    if (decnum_store_packed_bytes(&d, form.precision, form.scale, again, &len) != 0 || len != n) __builtin_trap();
    decnum_t back;
    if (decnum_from_packed_bytes(&back, again, len, 0) != 0 || decnum_compare(&back, &d) != 0) __builtin_trap();
}

void hex_side(const char* text) {
    static bin_value_t value, back;
    if (bin_from_hex_text(text, &value) != 0) return;
    static char printed[BIN_HEX_TEXT_MAX + 1];
    if (bin_to_hex_text(value.bytes, value.length, printed, sizeof printed) != 0) __builtin_trap();
    if (bin_from_hex_text(printed, &back) != 0 || back.length != value.length ||
        memcmp(back.bytes, value.bytes, value.length) != 0)
        __builtin_trap();
}

}  // namespace

ZT_FUZZ_TARGET(dec) {
    if (size >= DEC_TEXT_LIMIT + 16) return 0;
    std::string s(reinterpret_cast<const char*>(data), size);
    text_side(s.c_str(), static_cast<u32>(size));
    bytes_side(data, static_cast<u32>(size));
    decnum_text_side(s.c_str(), static_cast<u32>(size));
    decnum_bytes_side(data, static_cast<u32>(size));
    hex_side(s.c_str());
    return 0;
}
