// Fixtures for the record, tuple and decoding tests and their fuzz targets:
// S-aligned page buffers (readers find a record's page by rounding down), a
// cipher engine of in-process functions (10 bytes become 16, failures on
// demand) under streams with the digest and the trailer on or off, templates
// built column by column, and the offset cache filled from its definition
// (the library never fills it). No test framework here: the fuzz targets
// use it too.
#pragma once

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "crypto/ceng.h"
#include "crypto/cipher.h"
#include "dta/dta_layout.h"
#include "dta/ipage.h"
#include "dta/rec.h"
#include "dta/tuple.h"
#include "util/util_arena.h"
#include "util/util_byte.h"
#include "util/util_globals.h"
#include "val/val_type.h"
#include "val/val_value.h"

namespace zt_rec_test {

// The in-process engine: XOR with 0x5A and padding to whole 16-byte blocks
// (the pad byte its count), so 10 plain bytes become 16. Its forced results
// make encrypt, decrypt or the digest fail.
struct fake_state_t {
    i32 force_encrypt = 0;
    i32 force_decrypt = 0;
    i32 force_hash = 0;
    // An encrypt that writes the plain bytes out before it fails.
    bool leak_then_fail = false;
    int encrypts = 0;
    int decrypts = 0;
};
inline fake_state_t g_fake;

inline int fake_init(u32* h) {
    *h = 7;
    return 1;
}
inline void fake_destroy(u32) {}
inline int fake_key(u32, u32, const u8*, u32, void*) { return 1; }
inline u32 fake_size(u32, u32, void*, u32 n) { return (n / 16 + 1) * 16; }
inline i32 fake_encrypt(u32, u32, void*, const u8* in, u32 n, u8* out, u32 cap) {
    g_fake.encrypts++;
    if (g_fake.leak_then_fail) {
        memcpy(out, in, n < cap ? n : cap);
        return -1;
    }
    if (g_fake.force_encrypt != 0) return g_fake.force_encrypt;
    u32 m = fake_size(0, 0, nullptr, n);
    if (m > cap) return -1;
    for (u32 i = 0; i < n; i++) out[i] = static_cast<u8>(in[i] ^ 0x5A);
    memset(out + n, static_cast<int>(m - n), m - n);
    return static_cast<i32>(m);
}
inline i32 fake_decrypt(u32, u32, void*, const u8* in, u32 n, u8* out, u32 cap) {
    g_fake.decrypts++;
    if (g_fake.force_decrypt != 0) return g_fake.force_decrypt;
    if (n == 0 || n % 16 != 0 || in[n - 1] > 16 || in[n - 1] == 0) return -1;
    u32 m = n - in[n - 1];
    if (m > cap) return -1;
    for (u32 i = 0; i < m; i++) out[i] = static_cast<u8>(in[i] ^ 0x5A);
    return m == 0 ? -1 : static_cast<i32>(m);
}
inline int fake_hash_init(u32 id, u32, void* ctx) {
    cipher_hash_ctx_t c;
    int ok = cipher_hash_init(id, &c);
    memcpy(ctx, &c, sizeof c);
    return ok;
}
inline void fake_hash_update(u32 id, u32, void* ctx, const u8* d, u32 n) {
    cipher_hash_ctx_t c;
    memcpy(&c, ctx, sizeof c);
    cipher_hash_update(id, &c, d, n);
    memcpy(ctx, &c, sizeof c);
}
inline i32 fake_hash_final(u32 id, u32, void* ctx, u8* out, u32 cap) {
    if (g_fake.force_hash != 0) return g_fake.force_hash;
    cipher_hash_ctx_t c;
    memcpy(&c, ctx, sizeof c);
    return cipher_hash_final(id, &c, out, cap);
}
inline void fake_cleanup(u32, u32, void*) {}

inline ceng_engine_t* fake_engine() {
    static ceng_engine_t e = [] {
        ceng_engine_t x;
        memset(&x, 0, sizeof x);
        x.module = &x;  // a table of our own: nothing to unload
        x.engine_init = fake_init;
        x.engine_destroy = fake_destroy;
        x.encrypt_init = fake_key;
        x.get_cipher_text_size = fake_size;
        x.encrypt = fake_encrypt;
        x.decrypt_init = fake_key;
        x.get_plain_text_size = fake_size;
        x.decrypt = fake_decrypt;
        x.hash_init = fake_hash_init;
        x.hash_update = fake_hash_update;
        x.hash_final = fake_hash_final;
        x.cleanup = fake_cleanup;
        x.handle = 7;
        return x;
    }();
    e.module = &e;
    return &e;
}

// A stream over an engine: the fake one unless given; SHA-1 digest of 20
// bytes when asked; the check trailer unless no_trailer.
inline ceng_stream_t make_stream(bool digest, bool trailer, ceng_engine_t* engine = nullptr) {
    ceng_stream_t s;
    ceng_stream_init(&s);
    s.cipher_engine = engine != nullptr ? engine : fake_engine();
    s.cipher_id = 2052;
    s.no_trailer = trailer ? 0 : 1;
    if (digest) {
        s.digest_on = 1;
        s.digest_engine = fake_engine();
        s.hash_id = CIPHER_ID_SHA1;
        s.digest_len = 20;
    }
    return s;
}

// A page buffer of S bytes at a multiple of S, with g_page_size set to S
// while it lives. Its header gives the page type and the infimum and
// supremum at 90 and 98, with their 8 bytes.
class Page {
public:
    explicit Page(u32 size = 8192, u32 type = 17) : size_(size), old_(g_page_size) {
        g_page_size = size;
        p_ = static_cast<u8*>(aligned_alloc(size, size));
        memset(p_, 0xA5, size);
        memset(p_, 0, 90);
        le_write_u32(p_ + PAGE_HDR_TYPE, type);
        le_write_u16(p_ + IPAGE_HDR_INFIMUM, 90);
        le_write_u16(p_ + IPAGE_HDR_SUPREMUM, 98);
        memset(p_ + 90, 0x00, 8);
        memset(p_ + 98, 0xFF, 8);
    }
    ~Page() {
        free(p_);
        g_page_size = old_;
    }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    u8* base() { return p_; }
    u32 size() const { return size_; }
    u8* at(u32 off) { return p_ + off; }
    void set_type(u32 type) { le_write_u32(p_ + PAGE_HDR_TYPE, type); }
    // Copies a record's bytes to an offset; the copy.
    rec_t* put(const rec_t* r, u32 len, u32 off = 106) {
        memcpy(p_ + off, r, len);
        return p_ + off;
    }
    // The record's bytes right before the trailer: one more byte would pass.
    rec_t* put_at_end(const rec_t* r, u32 len) { return put(r, len, size_ - PAGE_TRAILER_SIZE - len); }

private:
    u32 size_;
    u32 old_;
    u8* p_;
};

struct col_t {
    u32 type;
    u32 decl = 0;
    bool comp = false;
    ceng_stream_t* cipher = nullptr;
    u32 scale = 0;
};

// Templates and tuples made in a heap the kit owns.
class Kit {
public:
    Kit() : heap_(arena_create(4096)) {}
    ~Kit() { arena_free(heap_); }
    Kit(const Kit&) = delete;
    Kit& operator=(const Kit&) = delete;
    arena_t* heap() { return heap_; }

    // A tuple of the columns; key parts name the given fields in order.
    tuple_t* tpl(std::initializer_list<col_t> cols, std::initializer_list<u16> keys = {}) {
        return tpl(std::vector<col_t>(cols), std::vector<u16>(keys));
    }
    tuple_t* tpl(const std::vector<col_t>& cols, const std::vector<u16>& keys) {
        tuple_t* t = tuple_create(heap_, static_cast<u32>(cols.size()), static_cast<u32>(keys.size()));
        for (size_t i = 0; i < cols.size(); i++) {
            val_t* f = &t->fields[i];
            val_header_set(f, cols[i].decl, val_header_word1(cols[i].scale, cols[i].type, 0));
            f->data_len = VAL_LEN_NULL;
            f->cipher = cols[i].cipher;
            t->comp_flags[i] = cols[i].comp ? 1 : 0;
        }
        for (size_t i = 0; i < keys.size(); i++) {
            t->key_parts[i].order = 'A';
            t->key_parts[i].field_no = keys[i];
        }
        return t;
    }

    // Field i takes the value's bytes by pointer (the tuple points at them).
    static void set(tuple_t* t, u32 i, const void* data, u32 n) {
        t->fields[i].data = static_cast<u8*>(const_cast<void*>(data));
        t->fields[i].data_len = static_cast<u16>(n);
    }
    static void set_null(tuple_t* t, u32 i) { t->fields[i].data_len = VAL_LEN_NULL; }

private:
    arena_t* heap_;
};

// The mixed layout of the reader tests and the fuzz targets: leading-capable
// fixed columns first, then every column kind, two of them enciphered.
inline std::vector<col_t> mixed_cols(ceng_stream_t* var_cipher, ceng_stream_t* fixed_cipher) {
    return {{VAL_TYPE_INTEGER},
            {VAL_TYPE_DATE},
            {VAL_TYPE_VARCHAR, 40},
            {VAL_TYPE_INTEGER, 0, true},
            {VAL_TYPE_CHAR, 8},
            {VAL_TYPE_BIGINT, 0, true},
            {VAL_TYPE_DEC, 7, true, nullptr, 2},
            {VAL_TYPE_VARCHAR, 20},
            {VAL_TYPE_INTEGER},
            {VAL_TYPE_INTEGER, 0, true},
            {VAL_TYPE_CHAR, 4, true},
            {VAL_TYPE_VARBINARY, 30, false, var_cipher},
            {VAL_TYPE_INTEGER, 0, false, fixed_cipher}};
}

inline u32 stored_fixed_len(const val_t* f) {
    u32 n = val_type_fixed_len(f->type, f->decl_len);
    return f->cipher != nullptr ? ceng_stream_get_cipher_size(f->cipher, static_cast<u16>(n)) : n;
}

// The offset cache and fixed-prefix count as their definition gives them:
// an entry's offset counts the fixed-length, non-compressible columns
// before it (the leading ones included), its second word the
// variable-length or compressible columns between the leading ones and it,
// its third its own stored length (0 when variable).
inline void fill_cache(tuple_t* t, u16 fixed_prefix) {
    t->fixed_prefix = fixed_prefix;
    const u32 lead = tuple_fixed_count(t);
    u32 off = 0, vars = 0;
    for (u32 j = 0; j < t->n_fields; j++) {
        const val_t* f = &t->fields[j];
        const bool fixed = val_type_is_fixed(f->type) != 0;
        const bool counted_fixed = j < lead || (fixed && t->comp_flags[j] == 0);
        t->offset_cache[j].fixed_offset = static_cast<u16>(off);
        t->offset_cache[j].var_count = static_cast<u16>(vars);
        t->offset_cache[j].len = static_cast<u16>(fixed ? stored_fixed_len(f) : 0);
        if (counted_fixed) off += stored_fixed_len(f);
        else vars++;
    }
}

}  // namespace zt_rec_test
