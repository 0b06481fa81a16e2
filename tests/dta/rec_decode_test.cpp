// Decoding records into tuples: every decoder family over one mixed
// template, ownership of the bytes, partial and key decodes, the dispatch
// by page type and the three comparisons with records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dta/rec.h"
#include "dta/rec_decode.h"
#include "rec_test_util.h"

using namespace zt_rec_test;

namespace {

// Copies a field's value bytes so two fields compare by content and not by pointer. Callers skip
// it for NULL fields, whose data_len is VAL_LEN_NULL and not a byte count.
std::vector<u8> bytes(const val_t* f) { return std::vector<u8>(f->data, f->data + f->data_len); }

// Each test starts from one nine-column record, built from t_, copied onto the page and then
// flagged deleted. The decoders are checked against t_'s own fields.
class RecDecode : public ::testing::Test {
protected:
    void SetUp() override {
        // Resets g_fake before the stream is made, so state left by an earlier test does not reach
        // this one.
        g_fake = fake_state_t();
        s_ = make_stream(true, true);
        // Key on columns 0 and 2; a plain VARCHAR, each short form, an
        // enciphered column, a NULL of each kind.
        t_ = kit.tpl({{VAL_TYPE_INTEGER},
                      {VAL_TYPE_VARCHAR, 30},
                      {VAL_TYPE_BIGINT, 0, true},
                      {VAL_TYPE_DEC, 7, true, nullptr, 2},
                      {VAL_TYPE_INTEGER, 0, true},
                      {VAL_TYPE_VARCHAR, 30, false, &s_},
                      {VAL_TYPE_INTEGER},
                      {VAL_TYPE_VARCHAR, 30},
                      {VAL_TYPE_CHAR, 3, true}},
                     {0, 2});
        // Little-endian 7, a full four-byte INTEGER. Column 0 is the first key part.
        Kit::set(t_, 0, k0_, 4);
        Kit::set(t_, 1, "plain", 5);
        // Little-endian 10000 in a compressible BIGINT. Its decoded bytes do not lie inside the
        // record, as the WhereTheBytesLive test checks.
        Kit::set(t_, 2, big_, 8);
        Kit::set(t_, 3, dec_, 5);
        // Little-endian 300 needs two bytes, so this compressible INTEGER is stored short and
        // widened back to four bytes on decode.
        Kit::set(t_, 4, small_, 4);
        Kit::set(t_, 5, "hidden", 6);
        Kit::set_null(t_, 6);
        Kit::set_null(t_, 7);
        Kit::set(t_, 8, "xy ", 3);
        // A row id above 2^24 takes the four-byte row id width.
        tuple_rowid_set(t_, 0xABCDEF01ull);
        // rec_build writes into work_ and may return a pointer a byte into it. The page copy made
        // next is what every decoder reads, so work_ can be reused afterwards.
        rec_t* b = rec_build(t_, work_, sizeof work_);
        ASSERT_NE(b, nullptr);
        rec_ = page.put(b, rec_len_get(b));
        // The deleted flag is set on the page copy after the build, in the record's first byte.
        // The full decoders report it as deleted = 1; the plain view and the key decoders report
        // 0.
        rec_[0] |= REC_FLAG_DELETED;
    }
    // Every field of a decoded tuple equals the built one (columns 0 to last).
    void expect_values(const tuple_t* d, u32 last = 8) {
        // last is inclusive, so the default of 8 covers all nine columns.
        for (u32 i = 0; i <= last; i++) {
            SCOPED_TRACE(i);
            const val_t* want = &t_->fields[i];
            // The length is asserted first, so a NULL compares by its VAL_LEN_NULL length alone
            // and its bytes are never read.
            ASSERT_EQ(want->data_len, d->fields[i].data_len);
            if (want->data_len != VAL_LEN_NULL) {
                EXPECT_EQ(bytes(want), bytes(&d->fields[i]));
            }
            EXPECT_EQ(want->type, d->fields[i].type);
        }
    }
    Kit kit;
    Page page;
    ceng_stream_t s_;
    tuple_t* t_ = nullptr;
    rec_t* rec_ = nullptr;
    u8 k0_[4] = {7, 0, 0, 0};
    u8 big_[8] = {0x10, 0x27, 0, 0, 0, 0, 0, 0};
    u8 dec_[5] = {0x0C, 0, 0, 0x52, 0xF3};
    u8 small_[4] = {0x2C, 0x01, 0, 0};
    // Scratch for rec_build. The tests also reuse it for other records, since rec_ points at the
    // page copy and not here.
    u8 work_[4096];
};

TEST_F(RecDecode, EveryDecoderGivesTheBuiltValues) {
    EXPECT_EQ(2u, rec_col_status_get(rec_status_map_get(rec_), 3)) << "the DEC is in its second short form";
    // REC_ALL_COLUMNS decodes every column into a new tuple on the heap. Key parts, row id and
    // ciphers come with it, as the checks below show.
    tuple_t* n = rec_to_tuple_new(rec_, t_, kit.heap(), REC_ALL_COLUMNS);
    ASSERT_NE(n, nullptr);
    expect_values(n);
    EXPECT_EQ(1, n->deleted);
    EXPECT_EQ(0xABCDEF01ull, n->rowid);
    EXPECT_EQ(2, n->n_key_parts);
    EXPECT_EQ(2, n->key_parts[1].field_no);
    // The stored short form drops the DEC's sign byte and keeps its sign in the status bits, so
    // the decoder puts 0x0C back in front.
    EXPECT_EQ(0x0C, n->fields[3].data[0]) << "the rebuilt DEC starts with its sign byte";
    EXPECT_EQ(&s_, n->fields[5].cipher);
    expect_values(rec_to_tuple_new_all(rec_, t_, kit.heap()));
    expect_values(rec_to_tuple(rec_, t_, kit.heap()));

    // tuple_clone_header gives a tuple with the template's layout. The test then copies each
    // field's cipher from t_ so that the view can decipher column 5, the only column with a
    // stream.
    tuple_t* v = tuple_clone_header(t_, kit.heap());
    for (u32 i = 0; i < 9; i++) v->fields[i].cipher = t_->fields[i].cipher;
    // The view takes the heap for values that cannot point into the record, such as widened short
    // forms and deciphered text.
    ASSERT_EQ(0, rec_to_tuple_view(rec_, v, kit.heap(), REC_ALL_COLUMNS));
    expect_values(v);
    EXPECT_EQ(1, v->deleted);
    EXPECT_EQ(0xABCDEF01ull, v->rowid);
    ASSERT_EQ(0, rec_to_tuple_view_all(rec_, v, kit.heap()));
    // Decoding up to column 8 covers the whole record, so it must match the full view.
    ASSERT_EQ(0, rec_to_tuple_view_upto(rec_, v, kit.heap(), 8));
    expect_values(v);

    tuple_t* c = tuple_clone_header(t_, kit.heap());
    for (u32 i = 0; i < 9; i++) c->fields[i].cipher = t_->fields[i].cipher;
    // rec_to_tuple_copy and rec_to_tuple_fill write into the tuple's own buffers, which must be
    // allocated first.
    ASSERT_EQ(0, tuple_bufs_alloc(c, kit.heap()));
    u8* own5 = c->fields[5].data;
    ASSERT_EQ(0, rec_to_tuple_copy(rec_, c));
    expect_values(c);
    // The data pointer must not change: the deciphered text is written into the buffer that
    // tuple_bufs_alloc gave column 5.
    EXPECT_EQ(own5, c->fields[5].data) << "deciphered into its own buffer";
    ASSERT_EQ(0, rec_to_tuple_fill(rec_, c));
    expect_values(c);

    // The plain and raw views through the offset cache: the enciphered
    // column stays cipher text.
    fill_cache(v, TUPLE_FIXED_PREFIX_NONE);
    ASSERT_EQ(0, rec_to_tuple_view_plain(rec_, v, kit.heap(), REC_ALL_COLUMNS));
    EXPECT_EQ(0, v->deleted);
    EXPECT_EQ(bytes(&t_->fields[3]), bytes(&v->fields[3]));
    // 40 stored bytes for the six-byte "hidden": the plain view hands back the stored form
    // unchanged.
    EXPECT_EQ(20 + 16 + 4, v->fields[5].data_len) << "the stored form, not deciphered";
    EXPECT_EQ(bytes(&t_->fields[8]), bytes(&v->fields[8]));
    // The third column is never set, so it is stored as NULL and must decode as VAL_LEN_NULL.
    tuple_t* raw = kit.tpl({{VAL_TYPE_INTEGER}, {VAL_TYPE_VARCHAR, 9}, {VAL_TYPE_INTEGER}});
    u8 one[4] = {1, 0, 0, 0};
    Kit::set(raw, 0, one, 4);
    Kit::set(raw, 1, "raw", 3);
    fill_cache(raw, 0);
    rec_t* rr = page.put(rec_build(raw, work_, sizeof work_), 20, 600);
    // The raw view takes no heap, and it reads through raw's own offset cache.
    ASSERT_EQ(0, rec_to_tuple_view_raw(rr, raw, REC_ALL_COLUMNS));
    EXPECT_EQ(std::vector<u8>(one, one + 4), bytes(&raw->fields[0]));
    EXPECT_EQ(3, raw->fields[1].data_len);
    EXPECT_EQ(VAL_LEN_NULL, raw->fields[2].data_len);
}

TEST_F(RecDecode, WhereTheBytesLive) {
    tuple_t* v = tuple_clone_header(t_, kit.heap());
    v->fields[5].cipher = &s_;
    ASSERT_EQ(0, rec_to_tuple_view(rec_, v, kit.heap(), REC_ALL_COLUMNS));
    tuple_t* n = rec_to_tuple_new(rec_, t_, kit.heap(), REC_ALL_COLUMNS);
    ASSERT_NE(n, nullptr);
    u8* plain = v->fields[1].data;
    // Any check of a view against the record's span uses rec_ and rec_len_get(rec_), the bytes on
    // the page.
    ASSERT_TRUE(plain > rec_ && plain < rec_ + rec_len_get(rec_)) << "a view points into the record";
    // Widening a short INTEGER takes no heap: the four bytes go into the field's inline buffer.
    EXPECT_EQ(v->fields[4].inline_buf, v->fields[4].data) << "a short INTEGER widens inline";
    // Both the BIGINT short form and the deciphered column are rebuilt outside the record.
    EXPECT_FALSE(v->fields[2].data > rec_ && v->fields[2].data < rec_ + rec_len_get(rec_));
    EXPECT_FALSE(v->fields[5].data > rec_ && v->fields[5].data < rec_ + rec_len_get(rec_));
    // The write goes into the page itself. The view sees it because it points there, while
    // rec_to_tuple_new made its own copy before the write.
    plain[0] = 'P';
    EXPECT_EQ('P', v->fields[1].data[0]) << "changing the page changes the view";
    EXPECT_EQ('p', n->fields[1].data[0]) << "but not the heap copy";
}

TEST_F(RecDecode, PartialAndKeyDecodes) {
    // The last column is inclusive. Columns 0 to 2 are decoded, the tuple still has all nine
    // fields, and the rest are left NULL.
    tuple_t* n = rec_to_tuple_new(rec_, t_, kit.heap(), 2);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(9, n->n_fields);
    EXPECT_EQ(2, n->n_key_parts);
    expect_values(n, 2);
    EXPECT_EQ(VAL_LEN_NULL, n->fields[3].data_len) << "columns after the last are not decoded";
    // A last column past the template's nine decodes them all and is not refused.
    tuple_t* all = rec_to_tuple_new(rec_, t_, kit.heap(), 40);
    ASSERT_NE(all, nullptr);
    expect_values(all);

    // Only the key columns 0 and 2 are decoded, plus the row id. The deleted flag on the record is
    // not carried into the key tuple.
    tuple_t* k = rec_key_to_tuple_new(rec_, t_, kit.heap());
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(bytes(&t_->fields[0]), bytes(&k->fields[0]));
    EXPECT_EQ(bytes(&t_->fields[2]), bytes(&k->fields[2]));
    EXPECT_EQ(VAL_LEN_NULL, k->fields[1].data_len) << "stepped over";
    EXPECT_EQ(0, k->deleted);
    EXPECT_EQ(0xABCDEF01ull, k->rowid);
    tuple_t* kv = tuple_clone_header(t_, kit.heap());
    // is_max is set beforehand to show that decoding into an existing tuple leaves its flags
    // alone.
    kv->is_max = 1;
    ASSERT_EQ(0, rec_key_to_tuple_view(rec_, kv, kit.heap()));
    EXPECT_EQ(1, kv->is_max) << "flags unchanged";
    EXPECT_EQ(bytes(&t_->fields[2]), bytes(&kv->fields[2]));
    // Field numbers run from 0 to 8, so 9 is one past the template.
    kv->key_parts[1].field_no = 9;
    EXPECT_EQ(REC_ERR_MALFORMED, rec_key_to_tuple_view(rec_, kv, kit.heap())) << "a key part past the template";
    // The row id pseudo-field is a valid key part and is read from the record's row id.
    kv->key_parts[1].field_no = TUPLE_ROWID_FIELD;
    EXPECT_EQ(0, rec_key_to_tuple_view(rec_, kv, kit.heap()));

    // The columns are decoded in the order listed, and TUPLE_ROWID_FIELD fills f->rowid.
    u16 cols[] = {3, TUPLE_ROWID_FIELD, 5};
    tuple_t* f = tuple_clone_header(t_, kit.heap());
    f->fields[5].cipher = &s_;
    ASSERT_EQ(0, tuple_bufs_alloc(f, kit.heap()));
    ASSERT_EQ(0, tuple_fields_from_rec(rec_, f, 3, cols));
    EXPECT_EQ(bytes(&t_->fields[3]), bytes(&f->fields[3]));
    EXPECT_EQ(bytes(&t_->fields[5]), bytes(&f->fields[5]));
    EXPECT_EQ(0xABCDEF01ull, f->rowid);
    u16 bad[] = {9};
    EXPECT_EQ(REC_ERR_MALFORMED, tuple_fields_from_rec(rec_, f, 1, bad));
    // A value longer than the field's own buffer.
    f->fields[1].decl_len = 2;
    u16 one[] = {1};
    EXPECT_EQ(REC_ERR_MALFORMED, tuple_fields_from_rec(rec_, f, 1, one));
    EXPECT_EQ(REC_ERR_MALFORMED, rec_to_tuple_copy(rec_, f));

    // No heap for a value that needs one.
    tuple_t* v = tuple_clone_header(t_, kit.heap());
    // Without a heap, the BIGINT short form in column 2 cannot be rebuilt. Decoding only up to
    // column 1 touches no such value and succeeds.
    EXPECT_EQ(REC_ERR_NO_MEMORY, rec_to_tuple_view(rec_, v, nullptr, REC_ALL_COLUMNS));
    EXPECT_EQ(0, rec_to_tuple_view(rec_, v, nullptr, 1)) << "the first two need none";
}

TEST_F(RecDecode, DispatchByPageType) {
    // A search tuple whose clustered template lays the record out.
    tuple_t* search = kit.tpl({{VAL_TYPE_INTEGER}}, {0});
    // With cluster_tpl set, records on this page are read by the nine-column clustered template
    // and not by the one-column search tuple.
    search->cluster_tpl = t_;
    tuple_t* d = rec_key_decode_new(rec_, search, kit.heap());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(9, d->n_fields) << "decoded by the clustered template";
    expect_values(d, 1);
    EXPECT_EQ(VAL_LEN_NULL, d->fields[2].data_len) << "its first k = 2 columns";
    // Both into decoders return the template they decoded into, here the clustered one.
    EXPECT_EQ(t_, rec_key_decode_into(rec_, search, kit.heap()));
    EXPECT_EQ(t_, tuple_rec_key_decode_into(rec_, search, kit.heap()));
    // On a page of type 20 the records have the search tuple's own layout,
    // and it decodes them though a clustered template is set.
    u8 k9[4] = {9, 0, 0, 0};
    Kit::set(search, 0, k9, 4);
    rec_t* own = page.put(rec_build(search, work_, sizeof work_), 10, 700);
    // After the record is placed, the page is marked as type 20. From then on the search tuple's
    // own layout is used even though cluster_tpl is still set.
    page.set_type(20);
    d = tuple_rec_key_decode(own, search, kit.heap());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(1, d->n_fields);
    EXPECT_EQ(std::vector<u8>(k9, k9 + 4), bytes(&d->fields[0]));
    EXPECT_EQ(search, rec_key_decode_into(own, search, kit.heap()));
    // The search tuple equals the record built from it.
    EXPECT_EQ(0, tuple_rec_cmp(search, own, search));
    page.set_type(22);
    // Page type 22 also uses the search tuple's own layout.
    EXPECT_EQ(1, rec_key_decode_new(own, search, kit.heap())->n_fields);
    page.set_type(17);
    // The one-column record is read with the nine-column layout, fails as malformed, and the
    // decoder returns null.
    EXPECT_EQ(nullptr, rec_key_decode_new(own, search, kit.heap()))
        << "on other pages the clustered template reads it, and finds it malformed";
    // A template without key parts: its key decoder.
    tuple_t* nokeys = kit.tpl({{VAL_TYPE_INTEGER}, {VAL_TYPE_VARCHAR, 30}});
    // A clustered template with no key parts still decodes, and the record's row id comes through.
    search->cluster_tpl = nokeys;
    d = rec_key_decode_new(rec_, search, kit.heap());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(0xABCDEF01ull, d->rowid);
}

TEST_F(RecDecode, ComparisonsWithRecords) {
    // A comparison decodes into the template it is given (its data are
    // scratch afterwards), so the row to compare is a copy.
    tuple_t* row = tuple_clone(t_, kit.heap());
    // Column 1 is never set; only key parts 0 and 2 take part in the comparison.
    tuple_t* key = kit.tpl({{VAL_TYPE_INTEGER}, {VAL_TYPE_VARCHAR, 30}, {VAL_TYPE_BIGINT}}, {0, 2});
    u8 k7[4] = {7, 0, 0, 0}, k8[4] = {8, 0, 0, 0};
    Kit::set(key, 0, k7, 4);
    Kit::set(key, 2, big_, 8);
    tuple_rowid_set(key, 5);
    // Key 7 and BIGINT 10000 match the record, and plain comparison ignores the row ids 5 and
    // 0xABCDEF01.
    EXPECT_EQ(0, tuple_rec_cmp(key, rec_, t_));
    EXPECT_EQ(0, tuple_rec_cmp(row, rec_, row)) << "the tuple as its own template: by its key parts";
    EXPECT_EQ(0, tuple_rec_cmp(row, rec_, nullptr));
    EXPECT_EQ(-1, tuple_rec_cmp_rowid(key, rec_, t_)) << "equal keys: row id 5 before 0xABCDEF01";
    // o starts at 1 so the check below shows the call overwrote it.
    val_outcome_t o = 1;
    EXPECT_EQ(0, tuple_rec_cmp_outcome(key, rec_, t_, &o));
    EXPECT_EQ(VAL_OUTCOME_VALUES, o);
    Kit::set(key, 0, k8, 4);
    EXPECT_EQ(1, tuple_rec_cmp(key, rec_, t_));
    // A descending first key part turns the 8-over-7 result from 1 into -1.
    key->key_parts[0].order = 'D';
    EXPECT_EQ(-1, tuple_rec_cmp(key, rec_, t_));

    // The fixed records in all three comparisons.
    rec_t* inf = page.at(90);
    rec_t* sup = page.at(98);
    for (int which = 0; which < 3; which++) {
        auto cmp = [&](rec_t* r) {
            if (which == 0) return tuple_rec_cmp(key, r, t_);
            if (which == 1) return tuple_rec_cmp_outcome(key, r, t_, &o);
            return tuple_rec_cmp_rowid(key, r, t_);
        };
        // With neither flag set, every key sorts below the supremum and above the infimum,
        // whichever of the three functions is used.
        key->is_max = key->is_min = 0;
        EXPECT_EQ(-1, cmp(sup)) << which;
        EXPECT_EQ(1, cmp(inf)) << which;
        key->is_max = 1;
        EXPECT_EQ(0, cmp(sup)) << which;
        // is_max stays set here as well, yet the infimum still compares equal once is_min is set.
        key->is_min = 1;
        EXPECT_EQ(0, cmp(inf)) << which;
    }
    key->is_max = key->is_min = 0;
    // A record that cannot be decoded has no order.
    rec_[1] = 3;
    EXPECT_EQ(VAL_CMP_NONE, tuple_rec_cmp(key, rec_, t_));
    EXPECT_EQ(VAL_CMP_NONE, tuple_rec_cmp_rowid(key, rec_, t_));
}

}  // namespace
