// The stored record: its bytes from literal offsets, the builder's edge
// cases and refusals, reads by walk and through the offset cache, typed
// getters, the in-place update and malformed records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dta/rec.h"
#include "dta/rec_decode.h"
#include "rec_test_util.h"

using namespace zt_rec_test;

namespace {

// Reads rec_len_get bytes from the record's first byte, so the length byte or bytes themselves
// decide how much is taken.
std::vector<u8> bytes_of(const rec_t* r) { return std::vector<u8>(r, r + rec_len_get(r)); }

// Upper-case two-digit hex with one space between bytes. The trailing space is dropped, and an
// empty vector gives "".
std::string hex(const std::vector<u8>& v) {
    std::string s;
    // Room for two hex digits, a space and the terminating NUL.
    char b[4];
    for (u8 c : v) {
        snprintf(b, sizeof b, "%02X ", c);
        s += b;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

struct Built {
    // Filled with 0xCC, so bytes the builder never wrote stay visible. 70000 is more than the
    // 65535 a record may take.
    std::vector<u8> buf = std::vector<u8>(70000, 0xCC);
    // Points into buf's heap storage. A vector move keeps that storage, so a Built is only
    // returned and assigned by move here.
    rec_t* rec = nullptr;
    std::vector<u8> bytes() const { return bytes_of(rec); }
};

// The capacity may be smaller than the buffer, so refusals at an exact capacity can be tested.
Built build(const tuple_t* t, u32 cap = 70000) {
    Built b;
    b.rec = rec_build(t, b.buf.data(), cap);
    return b;
}

class RecFormat : public ::testing::Test {
protected:
    // The built record, put on the page, decodes back to the tuple it came from.
    void decodes_back(const tuple_t* t, const Built& b) {
        ASSERT_NE(b.rec, nullptr);
        rec_t* r = page.put(b.rec, rec_len_get(b.rec));
        tuple_t* d = rec_to_tuple_new(r, t, kit.heap(), REC_ALL_COLUMNS);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(t->rowid, d->rowid);
        for (u32 i = 0; i < t->n_fields; i++) {
            const val_t* want = &t->fields[i];
            ASSERT_EQ(want->data_len, d->fields[i].data_len) << i;
            if (want->data_len != VAL_LEN_NULL && want->data_len > 0) {
                EXPECT_EQ(0, memcmp(want->data, d->fields[i].data, want->data_len)) << i;
            }
        }
    }
    Kit kit;
    Page page;
};

// The Part's own example: row id 0x123456; a compressible INTEGER 200; the
// VARCHAR "abc"; a NULL INTEGER that is not compressible.
TEST_F(RecFormat, GoldenRecordFromLiteralOffsets) {
    // Column 0 is compressible. Column 2 is not set, so it is a NULL that is not compressible.
    tuple_t* t = kit.tpl({{VAL_TYPE_INTEGER, 0, true}, {VAL_TYPE_VARCHAR, 10}, {VAL_TYPE_INTEGER}});
    tuple_rowid_set(t, 0x123456);
    u8 i200[4] = {200, 0, 0, 0};
    Kit::set(t, 0, i200, 4);
    Kit::set(t, 1, "abc", 3);
    Built b = build(t);
    ASSERT_NE(b.rec, nullptr);
    // The buffer keeps its first byte for a two-byte length. A record whose length fits in one
    // byte starts one byte in.
    EXPECT_EQ(b.rec, b.buf.data() + 1) << "a one-byte length starts the record one byte in";
    // These are, in order: the flags, the length 0x0F = 15, the three-byte row id, one status byte
    // 0x31, the short 200, the prefix 0x83 with "abc", and four zero bytes for the NULL. 0x31 is
    // 00 11 00 01 in bits, so column 0 is state 1, column 1 is state 0 and column 2 is state 3.
    EXPECT_EQ("00 0F 56 34 12 31 C8 83 61 62 63 00 00 00 00", hex(b.bytes()));

    // Read back field by field from the literal layout.
    rec_t* r = page.put(b.rec, 15);
    EXPECT_EQ(15u, rec_len_get(r));
    EXPECT_EQ(1u, rec_len_width(r));
    EXPECT_EQ(3u, rec_rowid_width(r));
    EXPECT_EQ(0x123456u, rec_rowid_get(r));
    // The data starts at byte 6: two bytes of flags and length, three of row id, and one status
    // byte for three columns.
    EXPECT_EQ(6u, rec_data_offset(r, 3));
    EXPECT_EQ(1u, rec_col_status_get(rec_status_map_get(r), 0));
    EXPECT_EQ(0u, rec_col_status_get(rec_status_map_get(r), 1));
    EXPECT_EQ(3u, rec_col_status_get(rec_status_map_get(r), 2));
    u32 v = 0;
    EXPECT_EQ(0, rec_field_get_u32(t, r, &v, 0, nullptr));
    EXPECT_EQ(200u, v);
    u8 buf[8192];
    u16 len = 0;
    const u8* p = rec_field_get(t, r, 1, buf, &len);
    ASSERT_EQ(3, len);
    // Byte 6 is the short 200 and byte 7 the prefix, so the VARCHAR's bytes start at 8.
    EXPECT_EQ(r + 8, p) << "a plain VARCHAR is read in place";
    p = rec_field_get(t, r, 2, buf, &len);
    EXPECT_EQ(VAL_LEN_NULL, len);
    // 8 + 3 = 11: the NULL's four zero bytes follow "abc".
    EXPECT_EQ(r + 11, p) << "a NULL that keeps its length is found at its place";
}

TEST_F(RecFormat, LengthAndRowidWidths) {
    tuple_t* t = kit.tpl({{VAL_TYPE_VARCHAR, 1000}});
    std::string s(247, 'x');
    Kit::set(t, 0, s.data(), 247);
    // 1 + 1 + 3 + 1 + 2 + 247 = 255: the one-byte length holds 255.
    Built b = build(t);
    ASSERT_NE(b.rec, nullptr);
    EXPECT_EQ(b.buf.data() + 1, b.rec);
    EXPECT_EQ(0x00, b.rec[0]);
    EXPECT_EQ(255, b.rec[1]);
    decodes_back(t, b);
    // One byte more: the two-byte form, 257 long, flag bit 4.
    s.push_back('y');
    Kit::set(t, 0, s.data(), 248);
    b = build(t);
    ASSERT_NE(b.rec, nullptr);
    EXPECT_EQ(b.buf.data(), b.rec);
    EXPECT_EQ(0x10, b.rec[0]);
    EXPECT_EQ(257, le_read_u16(b.rec + 1));
    EXPECT_EQ(257u, rec_len_get(b.rec));
    // The two length bytes push the row id from offset 2 to offset 3.
    EXPECT_EQ(3u, rec_rowid_offset(b.rec));
    decodes_back(t, b);

    struct {
        u64 rowid;
        u32 width;
        const char* bytes;
    } rows[] = {
        {16777215, 3, "FF FF FF"},
        {16777216, 4, "00 00 00 01"},
        {1ull << 32, 5, "00 00 00 00 01"},
        {1ull << 40, 6, "00 00 00 00 00 01"},
        {(1ull << 48) - 1, 6, "FF FF FF FF FF FF"},
    };
    // An empty template, so the record holds only its flags, its length and the row id.
    tuple_t* e = kit.tpl({});
    for (const auto& row : rows) {
        tuple_rowid_set(e, row.rowid);
        Built r = build(e);
        ASSERT_NE(r.rec, nullptr) << row.rowid;
        EXPECT_EQ(row.width, rec_rowid_width(r.rec));
        // Widths 3 to 6 are stored as 0 to 3 in bits 5 and up of the flags. For example, width 5
        // gives 2 << 5 = 0x40.
        EXPECT_EQ((row.width - 3) << 5, r.rec[0]);
        // No columns means no status bytes: the length is 2 + width.
        EXPECT_EQ(2 + row.width, rec_len_get(r.rec));
        EXPECT_EQ(row.bytes, hex(std::vector<u8>(r.rec + 2, r.rec + 2 + row.width)));
        rec_t* on_page = page.put(r.rec, rec_len_get(r.rec));
        EXPECT_EQ(row.rowid, rec_rowid_get(on_page));
        EXPECT_EQ(row.rowid, rec_rowid_get_user(on_page));
        decodes_back(e, r);
    }
    tuple_rowid_set(e, 1ull << 48);
    // Six bytes hold row ids up to 2^48 - 1, and 2^48 is refused.
    EXPECT_EQ(nullptr, build(e).rec) << "row ids stop below 2^48";
}

TEST_F(RecFormat, PrefixesAndStatusBytes) {
    tuple_t* t = kit.tpl({{VAL_TYPE_VARCHAR, 200}});
    std::string s(127, 'a');
    Kit::set(t, 0, s.data(), 127);
    Built b = build(t);
    // A length of up to 127 takes one prefix byte with the top bit set: 127 gives 0x80 | 0x7F =
    // 0xFF.
    EXPECT_EQ(0xFF, b.rec[rec_data_offset(b.rec, 1)]);
    decodes_back(t, b);
    s.push_back('b');
    Kit::set(t, 0, s.data(), 128);
    b = build(t);
    const u8* pre = b.rec + rec_data_offset(b.rec, 1);
    // From 128 up, the prefix takes two bytes, high byte first, with the top bit clear: 128 gives
    // 00 80.
    EXPECT_EQ(0x00, pre[0]);
    EXPECT_EQ(0x80, pre[1]);
    decodes_back(t, b);
    u8 two[2];
    u32 n = 0;
    EXPECT_EQ(2u, rec_var_prefix_write(two, 32767));
    EXPECT_EQ("7F FF", hex(std::vector<u8>(two, two + 2)));
    EXPECT_EQ(2u, rec_var_prefix_read(two, two + 2, &n));
    EXPECT_EQ(32767u, n);
    // Only one byte of input is given while the prefix needs two, so the read returns 0 consumed
    // and no value.
    EXPECT_EQ(0u, rec_var_prefix_read(two, two + 1, &n)) << "a prefix that passes the end";

    // Five columns: two status bytes, column 4 in the lowest bits of the second.
    tuple_t* five = kit.tpl({{VAL_TYPE_INTEGER}, {VAL_TYPE_INTEGER}, {VAL_TYPE_INTEGER}, {VAL_TYPE_INTEGER},
                             {VAL_TYPE_VARCHAR, 5}});
    u8 one[4] = {1, 0, 0, 0};
    for (u32 i = 0; i < 4; i++) Kit::set(five, i, one, 4);
    Built f = build(five);
    ASSERT_NE(f.rec, nullptr);
    // Four columns fit in one status byte at two bits each, so five columns need two bytes.
    EXPECT_EQ(2u, rec_status_map_bytes(5));
    // The row id is 0 and three bytes wide, so the status bytes are bytes 5 and 6. 0x00 means the
    // four INTEGERs are in the full form.
    EXPECT_EQ(0x00, f.rec[5]);
    EXPECT_EQ(0x03, f.rec[6]) << "column 4 NULL";
    // 7 bytes of header and status, plus 4 x 4 bytes of INTEGER.
    EXPECT_EQ(7u + 16, rec_len_get(f.rec)) << "a NULL VARCHAR takes nothing";
    decodes_back(five, f);
}

TEST_F(RecFormat, NullsKeepOrDropTheirBytes) {
    // A fixed NULL that is not compressible keeps its place: the VARCHAR
    // after it lies where it lies when the INTEGER has a value.
    tuple_t* t = kit.tpl({{VAL_TYPE_INTEGER}, {VAL_TYPE_VARCHAR, 10}});
    u8 v[4] = {9, 9, 9, 9};
    Kit::set(t, 0, v, 4);
    Kit::set(t, 1, "q", 1);
    Built with = build(t);
    Kit::set_null(t, 0);
    Built without = build(t);
    ASSERT_NE(with.rec, nullptr);
    ASSERT_NE(without.rec, nullptr);
    EXPECT_EQ(rec_len_get(with.rec), rec_len_get(without.rec));
    // The INTEGER is bytes 6 to 9 in both records. The VARCHAR's prefix and "q" are at bytes 10
    // and 11 either way.
    EXPECT_EQ(0, memcmp(with.rec + 10, without.rec + 10, 2));
    EXPECT_EQ("00 00 00 00", hex(std::vector<u8>(without.rec + 6, without.rec + 10))) << "its bytes are zeros";
    // Compressible: no bytes.
    t->comp_flags[0] = 1;
    Built comp = build(t);
    EXPECT_EQ(rec_len_get(without.rec) - 4, rec_len_get(comp.rec));
    rec_t* r = page.put(comp.rec, rec_len_get(comp.rec));
    u8 buf[8192];
    u16 len = 0;
    // A compressible NULL has no bytes in the record, so rec_field_get returns nullptr with
    // VAL_LEN_NULL. A NULL that keeps its bytes is returned at its place.
    EXPECT_EQ(nullptr, rec_field_get(t, r, 0, buf, &len)) << "a compressible NULL has no place";
    EXPECT_EQ(VAL_LEN_NULL, len);
    const u8* q = rec_field_get(t, r, 1, buf, &len);
    ASSERT_EQ(1, len);
    EXPECT_EQ('q', q[0]);
    // A NULL among the leading fixed columns keeps its length, compressible or not.
    t->fixed_prefix = 1;
    Built lead = build(t);
    EXPECT_EQ(rec_len_get(without.rec), rec_len_get(lead.rec));
}

// The Part's short-form rows, each built, read and decoded back.
TEST_F(RecFormat, ShortFormTable) {
    struct Row {
        u32 type, decl;
        std::vector<u8> value;
        u32 state;
        std::string stored;  // the column's bytes, prefix included
    } rows[] = {
        {VAL_TYPE_INTEGER, 0, {200, 0, 0, 0}, 1, "C8"},
        {VAL_TYPE_INTEGER, 0, {0x2C, 1, 0, 0}, 2, "2C 01"},
        {VAL_TYPE_INTEGER, 0, {0x70, 0x11, 1, 0}, 0, "70 11 01 00"},
        {VAL_TYPE_INTEGER, 0, {0xFF, 0xFF, 0xFF, 0xFF}, 0, "FF FF FF FF"},
        {VAL_TYPE_BIGINT, 0, {5, 0, 0, 0, 0, 0, 0, 0}, 1, "05 00"},
        {VAL_TYPE_BIGINT, 0, {0, 0, 0x10, 0, 0, 0, 0, 0}, 2, "00 00 10 00"},
        {VAL_TYPE_BIGINT, 0, {0, 0, 0, 0, 1, 0, 0, 0}, 0, "00 00 00 00 01 00 00 00"},
        {VAL_TYPE_DEC, 7, {0x0B, 0, 0, 0x12, 0x34}, 1, "82 12 34"},
        {VAL_TYPE_DEC, 7, {0x0C, 0, 0, 0x12, 0x34}, 2, "82 12 34"},
        {VAL_TYPE_DEC, 3, {0x1B, 0x23, 0x45}, 0, "1B 23 45"},
        {VAL_TYPE_DEC, 3, {0x0B, 0x12, 0x34}, 0, "0B 12 34"},
        {VAL_TYPE_DEC, 5, {0x0B, 0, 0, 0}, 1, "80"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(hex(row.value));
        // The column is compressible. The row id is 1, so it takes three bytes.
        tuple_t* t = kit.tpl({{row.type, row.decl, true}});
        tuple_rowid_set(t, 1);
        Kit::set(t, 0, row.value.data(), static_cast<u32>(row.value.size()));
        Built b = build(t);
        ASSERT_NE(b.rec, nullptr);
        EXPECT_EQ(row.state, rec_col_status_get(rec_status_map_get(b.rec), 0));
        std::vector<u8> col(b.rec + rec_data_offset(b.rec, 1), b.rec + rec_len_get(b.rec));
        EXPECT_EQ(row.stored, hex(col));
        rec_t* r = page.put(b.rec, rec_len_get(b.rec));
        u8 buf[256];
        u16 len = 0;
        const u8* p = rec_field_get(t, r, 0, buf, &len);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(row.value, std::vector<u8>(p, p + len));
        tuple_t* back = rec_to_tuple_new(r, t, kit.heap(), REC_ALL_COLUMNS);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(row.value, std::vector<u8>(back->fields[0].data, back->fields[0].data + back->fields[0].data_len));
        u16 stored = 0;
        const u8* at = rec_field_locate(t, r, 0, &stored);
        // rec_field_locate points past the prefix byte only for DEC short forms, the only short
        // forms here that have one. stored is the column's byte count without that prefix.
        EXPECT_EQ(at, r + rec_data_offset(r, 1) + (row.type == VAL_TYPE_DEC && row.state != 0 ? 1 : 0));
        EXPECT_EQ(col.size() - (row.type == VAL_TYPE_DEC && row.state != 0 ? 1 : 0), stored);
    }
    // A NULL compressible column: state 3 and no bytes.
    tuple_t* t = kit.tpl({{VAL_TYPE_DEC, 7, true}});
    Built b = build(t);
    EXPECT_EQ(3u, rec_col_status_get(rec_status_map_get(b.rec), 0));
    // 2 + 3 + 1 = 6: a compressible NULL adds nothing after the status byte.
    EXPECT_EQ(6u, rec_len_get(b.rec));
}

TEST_F(RecFormat, BuilderRefusesWhatItCannotStore) {
    tuple_t* t = kit.tpl({{VAL_TYPE_VARCHAR, 40000}});
    tuple_rowid_set(t, 7);
    std::string s(20, 'z');
    Kit::set(t, 0, s.data(), 20);
    // 1 + 1 + 3 + 1 + 1 + 20 = 27 bytes: a one-byte length needs 27 + 1 - 1.
    Built exact = build(t, 28);
    ASSERT_NE(exact.rec, nullptr) << "27 bytes from buffer + 1: the buffer holds 28";
    std::vector<u8> small(40, 0xCC);
    // A refusal must write nothing past the capacity and leave none of the value's 'z' bytes
    // (0x7A) in the buffer.
    EXPECT_EQ(nullptr, rec_build(t, small.data(), 27));
    for (size_t i = 27; i < small.size(); i++) EXPECT_EQ(0xCC, small[i]) << "nothing past the capacity";
    for (size_t i = 0; i < 27; i++) ASSERT_NE(0x7A, small[i]) << "no value byte stays behind";
    // A two-byte length: the record's length + 1.
    std::string big(300, 'b');
    Kit::set(t, 0, big.data(), 300);
    // Flags, two length bytes, row id, status and a two-byte prefix: 309. The builder still needs
    // one more byte of capacity.
    const u32 len2 = 1 + 2 + 3 + 1 + 2 + 300;
    EXPECT_EQ(nullptr, build(t, len2).rec);
    EXPECT_NE(nullptr, build(t, len2 + 1).rec);
    // A short form last: its own bytes count, not its full length.
    u8 i200[4] = {200, 0, 0, 0};
    u8 d5[5] = {0x0B, 0, 0, 0x12, 0x34};
    tuple_t* short_last = kit.tpl({{VAL_TYPE_INTEGER, 0, true}, {VAL_TYPE_DEC, 7, true}});
    Kit::set(short_last, 0, i200, 4);
    Kit::set(short_last, 1, d5, 5);
    // 1 + 1 + 3 + 1 + 1 + 3 = 10 bytes.
    Built tight = build(short_last, 11);
    ASSERT_NE(tight.rec, nullptr) << "the short forms fit a buffer of the record's length + 1";
    // The row id is 0 here. Status byte 0x05 puts both columns in state 1.
    EXPECT_EQ("00 0A 00 00 00 05 C8 82 12 34", hex(tight.bytes()));
    EXPECT_EQ(nullptr, build(short_last, 10).rec);

    // Two-byte prefixes stop at 32767, so one byte more is refused.
    std::string huge(32768, 'h');
    Kit::set(t, 0, huge.data(), 32768);
    EXPECT_EQ(nullptr, build(t).rec) << "a variable value past 32767";
    tuple_t* two = kit.tpl({{VAL_TYPE_VARCHAR, 40000}, {VAL_TYPE_VARCHAR, 40000}, {VAL_TYPE_VARCHAR, 40000}});
    // Three values of 32000 come to more than 65535. With the third one NULL, the record fits.
    for (u32 i = 0; i < 3; i++) Kit::set(two, i, huge.data(), 32000);
    EXPECT_EQ(nullptr, build(two).rec) << "a record past 65535";
    Kit::set_null(two, 2);
    EXPECT_NE(nullptr, build(two).rec);

    tuple_t* lead = kit.tpl({{VAL_TYPE_VARCHAR, 10}, {VAL_TYPE_INTEGER}});
    // Columns inside the fixed prefix must have a fixed length, so a leading VARCHAR is refused.
    lead->fixed_prefix = 1;
    Kit::set(lead, 0, "a", 1);
    EXPECT_EQ(nullptr, build(lead).rec) << "a variable-length leading column";
    lead->fixed_prefix = TUPLE_FIXED_PREFIX_NONE;
    EXPECT_NE(nullptr, build(lead).rec);
    lead->fields[1].data_len = VAL_LEN_MAX;
    EXPECT_EQ(nullptr, build(lead).rec) << "MAX has no stored form";

    tuple_t* fixed = kit.tpl({{VAL_TYPE_INTEGER}, {VAL_TYPE_CHAR, 6}, {VAL_TYPE_BINARY, 4}});
    u8 three[3] = {1, 2, 3};
    Kit::set(fixed, 0, three, 3);
    Kit::set(fixed, 1, "ab", 2);
    Kit::set(fixed, 2, three, 3);
    EXPECT_EQ(nullptr, build(fixed).rec) << "an INTEGER of 3 bytes";
    u8 four[4] = {4, 0, 0, 0};
    Kit::set(fixed, 0, four, 4);
    Built padded = build(fixed);
    ASSERT_NE(padded.rec, nullptr);
    // From byte 6 on: the INTEGER, the CHAR padded with blanks to 6, and the BINARY padded with
    // zeros to 4.
    EXPECT_EQ("04 00 00 00 61 62 20 20 20 20 01 02 03 00", hex(std::vector<u8>(padded.rec + 6, padded.rec + 20)))
        << "CHAR blank-padded, BINARY zero-padded";
    Kit::set(fixed, 1, "abcdefg", 7);
    EXPECT_EQ(nullptr, build(fixed).rec) << "a CHAR longer than declared";
}

// One row of the mixed layout: every column kind, NULLs where the row's bits
// say, and every fixed-prefix count. Reads through the cache equal walked
// reads, and both equal the values built.
class MixedRead : public RecFormat {
protected:
    void SetUp() override {
        cipher_ = make_stream(false, true);
        t_ = kit.tpl(mixed_cols(&cipher_, &cipher_), {});
    }
    // Values of row `seed`; a NULL in column i when bit i of nulls is set.
    void fill(u32 seed, u32 nulls) {
        // Each value is kept in vals_, even for a NULL column, so the reads can be checked against
        // what was built.
        vals_.assign(t_->n_fields, {});
        auto put = [&](u32 i, std::vector<u8> v) {
            vals_[i] = v;
            if ((nulls >> i) & 1) {
                Kit::set_null(t_, i);
            } else {
                Kit::set(t_, i, vals_[i].data(), static_cast<u32>(vals_[i].size()));
            }
        };
        u32 x = seed * 2654435761u;
        // The two upper bytes are always zero, so the INTEGER's value fits a short form.
        put(0, {static_cast<u8>(x), static_cast<u8>(x >> 8), 0, 0});
        put(1, {0x21, 0x0F, 0x3E});
        put(2, std::vector<u8>(seed % 41, 'v'));
        // The value needs one, two or three bytes depending on the seed: byte 1 is 1 when seed % 3
        // == 0, and byte 2 is 9 when seed % 5 == 0.
        put(3, {static_cast<u8>(seed), static_cast<u8>(seed % 3 == 0 ? 1 : 0), static_cast<u8>(seed % 5 == 0 ? 9 : 0), 0});
        put(4, {'c', 'h', 'a', 'r', ' ', ' ', ' ', ' '});
        put(5, {static_cast<u8>(seed), 0, static_cast<u8>(seed % 2), 0, static_cast<u8>(seed % 7 == 0), 0, 0, 0});
        put(6, {static_cast<u8>(seed % 2 ? 0x0B : 0x1C), 0, static_cast<u8>(seed % 3 ? 0 : 0x45), 0x5A, 0xF3});
        put(7, std::vector<u8>(seed % 21, 'w'));
        put(8, {1, 2, 3, 4});
        put(9, {9, 0, 0, 0});
        put(10, {'a', 'b', ' ', ' '});
        put(11, std::vector<u8>(seed % 31, static_cast<u8>(seed)));
        // Read back as a u32 this is 0x800000EE, which the typed getter test checks after
        // deciphering.
        put(12, {0xEE, 0, 0, 0x80});
        tuple_rowid_set(t_, 1000 + seed);
    }
    ceng_stream_t cipher_;
    tuple_t* t_ = nullptr;
    std::vector<std::vector<u8>> vals_;
};

TEST_F(MixedRead, CachedReadsEqualWalkedReadsAndValues) {
    // Every fixed-prefix count is tried: none, 0, 1 and 2.
    const u16 prefixes[] = {TUPLE_FIXED_PREFIX_NONE, 0, 1, 2};
    int checked = 0;
    for (u16 fp : prefixes) {
        for (u32 seed = 0; seed < 24; seed++) {
            // The product's top 13 bits give a different NULL pattern for each seed.
            const u32 nulls = (seed * 0x9E3779B9u) >> 19;
            fill(seed, nulls);
            fill_cache(t_, fp);
            Built b = build(t_);
            ASSERT_NE(b.rec, nullptr) << fp << " " << seed;
            // Odd seeds are placed in the page, even ones end at the page's end, next to the
            // trailer.
            rec_t* r = seed % 2 ? page.put(b.rec, rec_len_get(b.rec)) : page.put_at_end(b.rec, rec_len_get(b.rec));
            for (u32 i = 0; i < t_->n_fields; i++) {
                SCOPED_TRACE(::testing::Message() << "prefix " << fp << " seed " << seed << " column " << i);
                u8 wbuf[8192], cbuf[8192];
                u16 wl = 0, cl = 0;
                const u8* w = rec_field_get(t_, r, i, wbuf, &wl);
                const u8* c = rec_field_get_cached(t_, r, i, cbuf, &cl);
                ASSERT_EQ(wl, cl);
                ASSERT_NE(wl, REC_LEN_MALFORMED);
                // When the walked read points into the record and not into its buffer, the cached
                // read must point to the same byte.
                if (w != wbuf) {
                    EXPECT_EQ(w, c) << "values in the record are read in place by both";
                }
                if ((nulls >> i) & 1) {
                    EXPECT_EQ(VAL_LEN_NULL, wl);
                    continue;
                }
                ASSERT_EQ(vals_[i].size(), wl);
                checked++;
                if (wl == 0) continue;
                EXPECT_EQ(0, memcmp(w, vals_[i].data(), wl));
                EXPECT_EQ(0, memcmp(c, vals_[i].data(), wl));
            }
        }
    }
    // 4 prefixes x 24 seeds x 13 columns make 1248 reads. The bound checks that enough of them
    // were non-NULL values.
    EXPECT_GT(checked, 400);
}

TEST_F(MixedRead, TypedGettersAndLocate) {
    // Seed 4, with only column 8 NULL.
    fill(4, 1u << 8);
    Built b = build(t_);
    rec_t* r = page.put(b.rec, rec_len_get(b.rec));
    u32 v32 = 0x55;
    u16 len = 0;
    // Seed 4 makes column 3 {4, 0, 0, 0}, stored in one byte. The getter widens it back and
    // reports a length of 4.
    EXPECT_EQ(0, rec_field_get_u32(t_, r, &v32, 3, &len));
    EXPECT_EQ(4, len);
    EXPECT_EQ(le_read_u32(vals_[3].data()), v32) << "a short INTEGER widened";
    u64 v64 = 0;
    EXPECT_EQ(0, rec_field_get_u64(t_, r, &v64, 5, nullptr));
    EXPECT_EQ(le_read_u64(vals_[5].data()), v64);
    v32 = 0x55;
    EXPECT_EQ(0, rec_field_get_u32(t_, r, &v32, 8, &len));
    EXPECT_EQ(VAL_LEN_NULL, len);
    // On a NULL, the getter returns 0 and reports VAL_LEN_NULL without writing the out value.
    EXPECT_EQ(0x55u, v32) << "a NULL leaves the out value";
    u16 v16 = 7;
    EXPECT_EQ(-1, rec_field_get_u16(t_, r, &v16, 0, nullptr)) << "an INTEGER is no u16";
    EXPECT_EQ(7, v16);
    u8 v8 = 0;
    EXPECT_EQ(-1, rec_field_get_u8(t_, r, &v8, 99, nullptr)) << "no column 99";
    u32 enc = 0;
    EXPECT_EQ(0, rec_field_get_u32(t_, r, &enc, 12, nullptr));
    EXPECT_EQ(0x800000EEu, enc) << "deciphered";
    u8 bytes[8];
    // The buffer must hold the whole value: 8 bytes fit, and 7 are refused.
    EXPECT_EQ(0, rec_field_get_bytes(t_, r, bytes, 8, 4, &len));
    EXPECT_EQ(0, memcmp(bytes, "char    ", 8));
    EXPECT_EQ(-1, rec_field_get_bytes(t_, r, bytes, 7, 4, &len)) << "longer than the buffer";
    u16 stored = 0;
    const u8* at = rec_field_locate(t_, r, 12, &stored);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(20, stored) << "an enciphered INTEGER: 16 bytes of cipher text and the check word";
    at = rec_field_locate(t_, r, 3, &stored);
    // The one stored byte of the short column 3.
    EXPECT_EQ(1, stored);
    at = rec_field_locate(t_, r, 8, &stored);
    EXPECT_EQ(VAL_LEN_NULL, stored);
}

TEST_F(MixedRead, UpdateInPlaceOnlyWhereTheSizeStays) {
    // Seed 6 with no NULLs. The update checks run with a fixed prefix of 2 in the cache.
    fill(6, 0);
    fill_cache(t_, 2);
    Built b = build(t_);
    const u32 n = rec_len_get(b.rec);
    rec_t* r = page.put(b.rec, n);
    std::vector<u8> before(r, r + n);
    val_t v;
    memset(&v, 0, sizeof v);
    u8 nine[4] = {9, 9, 9, 9};
    v.data = nine;
    v.data_len = 4;
    // Refused, record unchanged: variable column, short form, compressible
    // NULL, other length, MAX, a column past the end.
    EXPECT_EQ(-1, rec_field_update(t_, r, 2, &v));
    EXPECT_EQ(-1, rec_field_update(t_, r, 3, &v));
    v.data_len = VAL_LEN_NULL;
    // Column 9 is a compressible NULL. It has no bytes in the record to overwrite.
    EXPECT_EQ(-1, rec_field_update(t_, r, 9, &v));
    v.data_len = 3;
    EXPECT_EQ(-1, rec_field_update(t_, r, 8, &v));
    v.data_len = VAL_LEN_MAX;
    EXPECT_EQ(-1, rec_field_update(t_, r, 8, &v));
    v.data_len = 4;
    // Column 13 is one past the 13 columns.
    EXPECT_EQ(-1, rec_field_update(t_, r, 13, &v));
    // Each refusal above must leave every byte of the record as it was.
    EXPECT_EQ(before, std::vector<u8>(r, r + n));

    // Accepted, through the cache and by walk: plain, enciphered, to NULL.
    EXPECT_EQ(0, rec_field_update(t_, r, 0, &v));
    EXPECT_EQ(0, rec_field_update_walk(t_, r, 8, &v));
    // An update to an enciphered column enciphers the new value in place. The getter below
    // deciphers it back to 0x09090909.
    EXPECT_EQ(0, rec_field_update(t_, r, 12, &v));
    u32 got = 0;
    EXPECT_EQ(0, rec_field_get_u32(t_, r, &got, 0, nullptr));
    EXPECT_EQ(0x09090909u, got);
    EXPECT_EQ(0, rec_field_get_u32(t_, r, &got, 8, nullptr));
    EXPECT_EQ(0x09090909u, got);
    EXPECT_EQ(0, rec_field_get_u32(t_, r, &got, 12, nullptr));
    EXPECT_EQ(0x09090909u, got);
    v.data_len = VAL_LEN_NULL;
    // Setting column 1 to NULL keeps its three bytes at their place and zeros them.
    EXPECT_EQ(0, rec_field_update(t_, r, 1, &v));
    u16 len = 0;
    u8 buf[64];
    const u8* p = rec_field_get(t_, r, 1, buf, &len);
    EXPECT_EQ(VAL_LEN_NULL, len);
    EXPECT_EQ("00 00 00", hex(std::vector<u8>(p, p + 3)));
    // The other columns read as before.
    const u8* s = rec_field_get(t_, r, 7, buf, &len);
    ASSERT_EQ(vals_[7].size(), len);
    EXPECT_EQ(0, memcmp(s, vals_[7].data(), len));
    // No update changes the record's length.
    EXPECT_EQ(n, rec_len_get(r));
}

// Records cut or lying about themselves: every reader stops at the record's
// end (and the page's trailer) and reports it malformed.
TEST_F(RecFormat, MalformedRecordsAreRefused) {
    tuple_t* t = kit.tpl({{VAL_TYPE_INTEGER, 0, true}, {VAL_TYPE_VARCHAR, 50}, {VAL_TYPE_DEC, 7, true}});
    tuple_rowid_set(t, 3);
    u8 i5[4] = {5, 0, 0, 0};
    u8 dec[5] = {0x0B, 0, 0, 0x12, 0x34};
    Kit::set(t, 0, i5, 4);
    Kit::set(t, 1, "hello", 5);
    Kit::set(t, 2, dec, 5);
    Built b = build(t);
    ASSERT_NE(b.rec, nullptr);
    const std::vector<u8> good = b.bytes();
    // Row id 3, status 0x11 (columns 0 and 2 in state 1), the short 5, the prefix 0x85 with
    // "hello", and the DEC's prefix 0x82 with its two bytes.
    ASSERT_EQ("00 10 03 00 00 11 05 85 68 65 6C 6C 6F 82 12 34", hex(good));

    // At least one field read must report REC_LEN_MALFORMED. Both whole-record decoders must
    // refuse the record.
    auto all_refused = [&](rec_t* r, const char* what) {
        SCOPED_TRACE(what);
        u8 buf[8192];
        u16 len = 0;
        bool any = false;
        for (u32 i = 0; i < 3; i++) {
            const u8* p = rec_field_get(t, r, i, buf, &len);
            if (p == nullptr && len == REC_LEN_MALFORMED) any = true;
        }
        EXPECT_TRUE(any);
        EXPECT_EQ(nullptr, rec_to_tuple_new(r, t, kit.heap(), REC_ALL_COLUMNS));
        EXPECT_NE(0, rec_to_tuple_view(r, t, kit.heap(), REC_ALL_COLUMNS));
    };
    {
        // Its length passes the trailer.
        std::vector<u8> v = good;
        rec_t* r = page.put_at_end(v.data(), static_cast<u32>(v.size()));
        // The record ends at the page's end, so one byte more in the length reaches into the
        // trailer.
        r[1] = static_cast<u8>(v.size() + 1);
        all_refused(r, "length past the page");
        r[1] = static_cast<u8>(v.size());
        EXPECT_NE(nullptr, rec_to_tuple_new(r, t, kit.heap(), REC_ALL_COLUMNS)) << "the same record, whole";
    }
    {
        // A length shorter than the columns: the DEC prefix passes the end.
        std::vector<u8> v = good;
        // At length 13, the record ends just before the DEC's prefix, so that prefix is past the
        // end.
        v[1] = 13;
        all_refused(page.put_at_end(v.data(), 13), "prefix past the end");
        // The data starts at byte 6, so a length of 5 ends before it.
        v[1] = 5;
        all_refused(page.put_at_end(v.data(), 5), "shorter than its data start");
    }
    {
        std::vector<u8> v = good;
        // Bits 2 and 3 hold column 1. State 2 is a short form, and a VARCHAR has none.
        v[5] = static_cast<u8>((v[5] & ~0x0C) | 0x08);  // VARCHAR in state 2
        all_refused(page.put(v.data(), static_cast<u32>(v.size())), "state 2 on a VARCHAR");
    }
    {
        // A DEC short form of 5 bytes: its full form has 5, of which the sign byte is dropped.
        std::vector<u8> v = {0x00, 0x13, 0x03, 0x00, 0x00, 0x11, 0x05, 0x85, 'h', 'e', 'l', 'l', 'o', 0x85, 1, 2, 3, 4, 5};
        // The length is set from the vector, 19 bytes, so only the DEC count is wrong.
        v[1] = static_cast<u8>(v.size());
        all_refused(page.put(v.data(), static_cast<u32>(v.size())), "DEC count too long");
    }
    {
        // A record that starts on the trailer.
        u8 buf[64];
        u16 len = 0;
        // A record starting 8 bytes from the end lies on the trailer.
        rec_t* r = page.at(page.size() - 8);
        EXPECT_EQ(nullptr, rec_field_get(t, r, 0, buf, &len));
        EXPECT_EQ(REC_LEN_MALFORMED, len);
        r = page.at(page.size() - 9);
        // Flag 0x10 asks for two length bytes, which would be read from inside the trailer.
        r[0] = 0x10;
        EXPECT_EQ(nullptr, rec_field_get(t, r, 0, buf, &len)) << "a two-byte length that would lie in the trailer";
    }
    {
        tuple_t* lob = kit.tpl({{VAL_TYPE_BLOB}});
        // A BLOB column in state 0 with a five-byte stored value behind its prefix 0x85. Its
        // header does not match the column, so both readers refuse it.
        std::vector<u8> v = {0x00, 0x0C, 0x03, 0x00, 0x00, 0x00, 0x85, 0x01, 0x09, 0x00, 0x00, 0x00};
        rec_t* r = page.put(v.data(), static_cast<u32>(v.size()));
        u8 buf[VAL_LOB_STORED_MAX];
        u16 len = 0;
        EXPECT_EQ(nullptr, rec_field_get(lob, r, 0, buf, &len)) << "a LOB header disagreeing with its column";
        EXPECT_EQ(nullptr, rec_to_tuple_new(r, lob, kit.heap(), REC_ALL_COLUMNS));
        // With this byte zeroed, the same five bytes are accepted and read as a LOB stored in the
        // row.
        r[8] = 0;
        EXPECT_NE(nullptr, rec_field_get(lob, r, 0, buf, &len)) << "an empty in-row LOB";
        EXPECT_EQ(5, len);
    }
}

TEST_F(RecFormat, FixedRecordsAndRowids) {
    // The infimum is at offset 90 and the supremum at 98. Their row ids read as 0 and all ones.
    rec_t* inf = page.at(90);
    rec_t* sup = page.at(98);
    EXPECT_TRUE(rec_is_infimum(inf));
    EXPECT_FALSE(rec_is_infimum(sup));
    EXPECT_TRUE(ipage_rec_is_supremum_byte(sup));
    EXPECT_FALSE(ipage_rec_is_supremum_byte(inf));
    EXPECT_EQ(0u, rec_rowid_get(inf));
    EXPECT_EQ(~0ull, rec_rowid_get(sup));
    // Reorganisation may leave other bytes in the infimum: its place tells.
    inf[0] = 0x12;
    EXPECT_TRUE(rec_is_infimum(inf));
    inf[7] = 1;
    EXPECT_FALSE(rec_is_infimum(inf));
    inf[7] = 0;
    // 0xFF elsewhere is no supremum.
    rec_t* other = page.at(200);
    // Only the supremum's place makes 0xFF mean supremum, so the same byte elsewhere does not.
    other[0] = 0xFF;
    EXPECT_FALSE(ipage_rec_is_supremum_byte(other));
    // Any address inside the page, from its last byte to its first, maps back to the page's base.
    EXPECT_EQ(page.base(), ipage_page_of(page.at(page.size() - 1)));
    EXPECT_EQ(page.base(), ipage_page_of(page.base()));
}

}  // namespace
