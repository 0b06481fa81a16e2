// One column's stored bytes from outside: deciphered in every form (type
// kind, digest, trailer, engine failures) into an output of exactly the
// capacity given, rebuilt from a DEC short form, widened from an INTEGER or
// BIGINT short form, and enciphered and deciphered back. Nothing may be
// written past the output or handed out past the input; a value that
// enciphers deciphers to itself.
//
// Input: mode (bits 0-2 the type: VARCHAR, INTEGER, BLOB, TEXT, CHAR(7),
// DEC; bit 3 digest; bit 4 trailer; bit 5 decipher fails; bit 6 digest
// fails; bit 7 no stream); the output capacity (x 4); a DEC precision; then
// the stored bytes.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dta/rec_col.h"
#include "fuzz_rec_util.h"
#include "fuzz_target.h"

namespace {

using zt_rec_test::g_fake;

constexpr u32 TYPES[] = {VAL_TYPE_VARCHAR, VAL_TYPE_INTEGER, VAL_TYPE_BLOB, VAL_TYPE_TEXT, VAL_TYPE_CHAR, VAL_TYPE_DEC};

bool within(const u8* p, const u8* base, size_t n, u32 len) { return p >= base && p + len <= base + n; }

}  // namespace

ZT_FUZZ_TARGET(rec_column) {
    if (size < 3) return 0;
    const u8 mode = data[0];
    const u32 cap = data[1] * 4u;
    const u32 prec = data[2] % 40;
    const u8* in = data + 3;
    const u32 n = static_cast<u32>(size - 3);
    ceng_stream_t s = zt_rec_test::make_stream((mode & 8) != 0, (mode & 16) != 0);
    val_t f;
    memset(&f, 0, sizeof f);
    f.type = static_cast<u8>(TYPES[(mode & 7) % 6]);
    f.decl_len = f.type == VAL_TYPE_CHAR ? 7 : f.type == VAL_TYPE_DEC ? prec : 100;
    f.cipher = (mode & 128) ? nullptr : &s;
    g_fake = zt_rec_test::fake_state_t();
    g_fake.force_decrypt = (mode & 32) ? -1 : 0;
    g_fake.force_hash = (mode & 64) ? -1 : 0;

    // The stored bytes in a block of exactly their size, the output too.
    u8* stored = static_cast<u8*>(malloc(n > 0 ? n : 1));
    if (n > 0) memcpy(stored, in, n);
    u8* out = static_cast<u8*>(malloc(cap > 0 ? cap : 1));
    u16 len = 0;
    const u8* p = rec_field_decrypt(&f, stored, n, &len, out, cap);
    if ((p == nullptr) != (len == REC_LEN_MALFORMED)) abort();
    if (p != nullptr && len != VAL_LEN_NULL && !within(p, stored, n, len) && !within(p, out, cap, len)) abort();
    free(stored);

    // The DEC short form rebuilt: its full length, within the capacity.
    u32 full = 0;
    if (rec_dec_expand(static_cast<u8>(mode & 1 ? 0x0B : 0x0C), &f, in, n, out, cap, &full) == 0 &&
        (full > cap || full != val_type_fixed_len(VAL_TYPE_DEC, f.decl_len)))
        abort();
    // A packed value of its full length survives the short form.
    const u32 flen = val_type_fixed_len(VAL_TYPE_DEC, prec);
    if (prec > 0 && n >= flen && flen <= 20) {
        u8 shortform[20], back[20];
        u32 m = 0, b = 0;
        const u32 st = rec_dec_compress(in, flen, shortform, &m);
        val_t d = f;
        d.decl_len = prec;
        if (st != 0 && (rec_dec_expand(st == 1 ? 0x0B : 0x0C, &d, shortform, m, back, 20, &b) != 0 || b != flen ||
                        memcmp(back, in, flen) != 0))
            abort();
    }
    // The integer short forms widened.
    if (n >= 8) {
        for (u32 type : {VAL_TYPE_INTEGER, VAL_TYPE_BIGINT}) {
            u32 w = 0, l = 0;
            u8 wide[8];
            const u32 st = rec_int_short_state(type, in, &w);
            if (st != 0) {
                if (rec_int_widen(type, st, in, w, wide, &l) != 0 || memcmp(wide, in, l) != 0) abort();
            }
            rec_int_widen(type, mode & 3, in, n & 7, wide, &l);
        }
    }

    // Enciphered and deciphered back, for values the column can hold.
    g_fake = zt_rec_test::fake_state_t();
    const bool lob = f.type == VAL_TYPE_BLOB || f.type == VAL_TYPE_TEXT;
    if (n <= 2000 && (!lob || rec_lob_well_formed(in, n))) {
        const u32 stored_cap = rec_field_cipher_len(&f, n, in);
        std::vector<u8> enc(stored_cap > 0 ? stored_cap : 1);
        u32 m = 0;
        if (rec_field_encrypt(&f, in, n, enc.data(), &m) == 0) {
            if (m > stored_cap) abort();
            std::vector<u8> plain(n + 64);
            const u8* q = rec_field_decrypt(&f, enc.data(), m, &len, plain.data(), static_cast<u32>(plain.size()));
            if (q == nullptr || len != n || (n > 0 && memcmp(q, in, n) != 0)) abort();
        }
    }
    free(out);
    g_fake = zt_rec_test::fake_state_t();
    return 0;
}
