// Record bytes from outside read through every decoder, every column reader
// and the comparison with a tuple, on a page buffer that ends where the page
// does: nothing may be read outside the record. Every decoder that accepts
// the record must give the values the heap decoder gives, and a record that
// decodes decodes the same once rebuilt from its tuple.
//
// Input: the layout (index, modulo their count); flags (bit 0: the record
// ends at the page's trailer, else it starts at 106; bit 1: page type 20;
// bit 2: the engine's decipher fails; bit 3: the digest fails); then the
// record's bytes.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dta/rec.h"
#include "dta/rec_decode.h"
#include "fuzz_rec_util.h"
#include "fuzz_target.h"

namespace {

using zt_rec_test::g_fake;

constexpr u32 PAGE = 4096;
constexpr u32 AT = 106;

bool same_value(const val_t* a, const val_t* b) {
    if (a->data_len != b->data_len) return false;
    if (val_len_is_sentinel(a->data_len) || a->data_len == 0) return true;
    return memcmp(a->data, b->data, a->data_len) == 0;
}

bool same_fields(const tuple_t* a, const tuple_t* b, u32 n) {
    for (u32 i = 0; i < n; i++)
        if (!same_value(&a->fields[i], &b->fields[i])) return false;
    return true;
}

// A tuple shaped as the layout, to be decoded into.
tuple_t* target_of(const tuple_t* tpl, arena_t* heap) {
    tuple_t* t = tuple_clone_shallow(tpl, heap);
    if (t == nullptr) return nullptr;
    for (u32 i = 0; i < tpl->n_fields; i++) t->fields[i].cipher = tpl->fields[i].cipher;
    t->fixed_prefix = tpl->fixed_prefix;
    t->cluster_tpl = tpl->cluster_tpl;
    return t;
}

void read_columns(const tuple_t* tpl, const rec_t* r) {
    std::vector<u8> buf;
    for (u32 i = 0; i < tpl->n_fields; i++) {
        buf.assign(rec_field_buf_len(&tpl->fields[i]), 0);
        u16 a = 0, b = 0, s = 0;
        const u8* p = rec_field_get(tpl, r, i, buf.data(), &a);
        std::vector<u8> first = p != nullptr && !val_len_is_sentinel(a) ? std::vector<u8>(p, p + a) : std::vector<u8>();
        const u8* q = rec_field_get_cached(tpl, r, i, buf.data(), &b);
        if ((p == nullptr) != (q == nullptr) || a != b) abort();
        if (q != nullptr && !val_len_is_sentinel(b) && b > 0 && memcmp(first.data(), q, b) != 0) abort();
        rec_field_locate(tpl, r, i, &s);
        u64 v64;
        u32 v32;
        u8 bytes[16];
        rec_field_get_u64(tpl, r, &v64, i, nullptr);
        rec_field_get_u32(tpl, r, &v32, i, nullptr);
        rec_field_get_bytes(tpl, r, bytes, sizeof bytes, i, nullptr);
    }
}

}  // namespace

ZT_FUZZ_TARGET(rec_decode) {
    if (size < 2) return 0;
    zt_fuzz_rec::layouts_t* l = zt_fuzz_rec::layouts();
    tuple_t* tpl = l->all[data[0] % l->all.size()];
    const u8 flags = data[1];
    const u32 n = static_cast<u32>(size - 2);
    if (n > PAGE - PAGE_TRAILER_SIZE - AT) return 0;
    g_fake = zt_rec_test::fake_state_t();
    g_fake.force_decrypt = (flags & 4) ? -1 : 0;
    g_fake.force_hash = (flags & 8) ? -1 : 0;
    zt_rec_test::Page page(PAGE, (flags & 2) ? 20 : 17);
    rec_t* r = (flags & 1) ? page.put_at_end(data + 2, n) : page.put(data + 2, n, AT);
    arena_t* heap = arena_create(1024);

    tuple_t* decoded = rec_to_tuple_new(r, tpl, heap, REC_ALL_COLUMNS);
    tuple_t* view = target_of(tpl, heap);
    const i32 vs = rec_to_tuple_view(r, view, heap, REC_ALL_COLUMNS);
    if ((decoded != nullptr) != (vs == 0) && vs != REC_ERR_NO_MEMORY) abort();
    if (decoded != nullptr && vs == 0 && !same_fields(decoded, view, tpl->n_fields)) abort();
    tuple_t* copy = target_of(tpl, heap);
    if (tuple_bufs_alloc(copy, heap) == 0 && rec_to_tuple_copy(r, copy) == 0 && decoded != nullptr &&
        !same_fields(decoded, copy, tpl->n_fields))
        abort();
    tuple_t* plain = target_of(tpl, heap);
    zt_rec_test::fill_cache(plain, tpl->fixed_prefix);
    rec_to_tuple_view_plain(r, plain, heap, REC_ALL_COLUMNS);
    rec_to_tuple_view_raw(r, plain, REC_ALL_COLUMNS);
    rec_to_tuple_new(r, tpl, heap, data[1] >> 4);
    rec_key_to_tuple_new(r, tpl, heap);
    rec_key_to_tuple_view(r, target_of(tpl, heap), heap);
    rec_key_decode_new(r, tpl, heap);
    rec_key_decode_into(r, target_of(tpl, heap), heap);
    read_columns(tpl, r);
    if (decoded != nullptr) {
        // Decoded into a view of the layout (which a plain fixed key takes
        // without the full decode) or into a new tuple of it: the same order.
        if (tpl->cluster_tpl == nullptr &&
            tuple_rec_cmp(decoded, r, target_of(tpl, heap)) != tuple_rec_cmp(decoded, r, nullptr))
            abort();
        tuple_rec_cmp_rowid(decoded, r, nullptr);
        val_outcome_t o;
        tuple_rec_cmp_outcome(decoded, r, target_of(tpl, heap), &o);
    }

    // Rebuilt from its tuple, the record decodes to the same values.
    if (decoded != nullptr && g_fake.force_decrypt == 0 && g_fake.force_hash == 0) {
        decoded->fixed_prefix = tpl->fixed_prefix;
        std::vector<u8> work(70000);
        rec_t* b = rec_build(decoded, work.data(), static_cast<u32>(work.size()));
        if (b != nullptr && rec_len_get(b) <= PAGE - PAGE_TRAILER_SIZE - AT) {
            // On a page of its own: a locator's value stays in the first record.
            zt_rec_test::Page second(PAGE, (flags & 2) ? 20 : 17);
            rec_t* again = second.put(b, rec_len_get(b), AT);
            tuple_t* d2 = rec_to_tuple_new(again, tpl, heap, REC_ALL_COLUMNS);
            if (d2 == nullptr || !same_fields(decoded, d2, tpl->n_fields) || d2->rowid != decoded->rowid) abort();
        }
    }
    arena_free(heap);
    g_fake = zt_rec_test::fake_state_t();
    return 0;
}
