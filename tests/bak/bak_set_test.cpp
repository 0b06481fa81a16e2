/*
 * Checks the backup set header layer against pages laid out by hand. bak_hdr_parse and
 * bak_hdr_fill map a header page to bak_info_t and back at fixed offsets, and bak_desc_parse and
 * bak_desc_fill do the same for a file descriptor page. bak_hdr_read loads a header from a file
 * only when its mark, format version and length are right. The checksum tests pin
 * bak_checksum_fold as a seeded XOR of little-endian words and show that the header sum skips
 * bytes 1024 to 2047. The key tests tie bak_key_derive, bak_pwd_digest_make and the block cipher
 * together through MD5 digests computed here with OpenSSL.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "bak/bak_set.h"
#include "bak_test_writer.h"
#include "test_dir.h"
#include "util/util_path.h"

namespace {

using bak_test::expect_info_eq;

// Writes the bytes one after another from off, with no bounds check, so callers keep off plus the
// byte count within the page.
void put(u8* page, u32 off, std::initializer_list<u8> bytes) {
    for (u8 b : bytes) page[off++] = b;
}

// Copies the text without its terminator, so the rest of the field keeps whatever was there;
// callers rely on the page starting zeroed.
void put_text(u8* page, u32 off, const std::string& s) { memcpy(page + off, s.data(), s.size()); }

// Reference MD5 through OpenSSL's one-shot EVP_Digest, used to check the derived key halves; a
// failure is reported by EXPECT and the 16-byte vector is still returned.
std::vector<u8> md5(const void* data, size_t n) {
    std::vector<u8> out(16);
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(data, n, out.data(), &len, EVP_md5(), nullptr), 1);
    EXPECT_EQ(len, 16u);
    return out;
}

// Two hundred characters: longer than a 128-byte field, but within the 256 bytes that the field at
// 1246 spans up to 1502, so bak_dir has to be read at full width.
const std::string kFolder200 = "/" + std::string(199, 'f');

// A header page laid out by hand from the offset table, with the record it
// must parse into.
struct literal_header {
    // Zero-filled, so every byte not put below is zero, text tails included, and each text on the
    // page ends in a terminator unless it fills its slot.
    u8 page[BAK_PAGE_SIZE] = {};
    bak_info_t want;

    literal_header() {
        // Bytes 0 and 1 are the set mark; bytes 2 and 3 are the format version, read little-endian
        // as 0x3133 into want.version.
        put(page, 0, {'B', 'A', 0x33, 0x31});
        put(page, 4, {0x44, 0x33, 0x22, 0x11});
        put(page, 8, {0x07, 0x00});
        put_text(page, 10, "SALES");
        put_text(page, 138, "full monday");
        put_text(page, 266, "caller text");
        put(page, 522, {1, 0, 0, 0});
        put(page, 526, {1, 0, 0, 0});
        // A little-endian u64: bytes 00 30 00 00 05 00 00 00 read as 0x0000000500003000, the
        // start_lsn below.
        put(page, 530, {0x00, 0x30, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00});
        // Eight bytes of packed time, copied unchanged into want.bak_time.
        put(page, 538, {0xDA, 0x87, 0x11, 0x4C, 0xC4, 0x01, 0x00, 0x00});
        put_text(page, 546, "base set");
        put(page, 674, {0x10, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00});
        // All ones gives max_piece_mb 0xFFFFFFFF.
        put(page, 682, {0xFF, 0xFF, 0xFF, 0xFF});
        put(page, 686, {3, 0, 0, 0});
        // 00 20 00 00 read little-endian is 0x2000, the page_size 8192.
        put(page, 690, {0x00, 0x20, 0x00, 0x00});
        put(page, 694, {16, 0, 0, 0});
        put(page, 698, {0xAA, 0x55, 0x00, 0x00});
        put(page, 702, {1, 0, 0, 0});
        // 00 02 00 00 is 0x200, the redo page size 512.
        put(page, 706, {0x00, 0x02, 0x00, 0x00});
        put(page, 710, {1, 0, 0, 0});
        // Bytes 01 00 07 00 give db_version 0x00070001.
        put(page, 714, {0x01, 0x00, 0x07, 0x00});
        put(page, 718, {1, 0, 0, 0});
        // The version text sits at 722 and is 128 bytes wide, up to the field at 850; the
        // old-version test rewrites only this field.
        put_text(page, 722, "V6.0.2.59-Build(2010.03.02)");
        put(page, 850, {0x78, 0x56, 0x34, 0x12});
        put(page, 858, {1, 0, 0, 0});
        put_text(page, 862, "arch_%d");
        put_text(page, 990, "/data/arch");
        put_text(page, 1246, kFolder200);
        put(page, 1502, {1, 0, 0, 0});
        put(page, 1506, {2, 0, 0, 0});
        // The checksum field at 1510: bak_hdr_fill leaves these four bytes untouched, so the fill
        // test expects them to stay zero.
        put(page, 1510, {0xEF, 0xBE, 0xAD, 0xDE});
        for (u32 k = 0; k < 16; k++) page[1522 + k] = static_cast<u8>(0xA0 + k);
        for (u32 k = 0; k < 32; k++) page[1538 + k] = static_cast<u8>(k * 7 + 1);
        put(page, 1570, {1, 0, 0, 0});
        // Piece fields: not part of the record.
        put(page, 2048, {2, 0, 0, 0});
        // Offset 2060 is also in the piece area from 2048 on, which fill leaves zero and which
        // must not leak into the parsed record.
        put(page, 2060, {3, 0, 0, 0});

        // Cleared first, so the texts copied below stay terminated and the fields not set here,
        // such as online, stay zero.
        memset(&want, 0, sizeof want);
        want.db_stamp = 0x11223344;
        want.version = 0x3133;
        want.db_id = 7;
        strcpy(want.db_name, "SALES");
        strcpy(want.bak_name, "full monday");
        strcpy(want.text, "caller text");
        want.type = 1;
        want.offline = 1;
        want.start_lsn = 0x0000000500003000ull;
        const u8 t[8] = {0xDA, 0x87, 0x11, 0x4C, 0xC4, 0x01, 0x00, 0x00};
        memcpy(want.bak_time.b, t, 8);
        strcpy(want.base_name, "base set");
        want.base_lsn = 0x0000000200000010ull;
        want.max_piece_mb = 0xFFFFFFFF;
        want.file_count = 3;
        want.page_size = 8192;
        want.extent_size = 16;
        want.system_word = 0x55AA;
        want.case_flag = 1;
        want.redo_page_size = 512;
        want.unicode_flag = 1;
        want.db_version = 0x00070001;
        want.dec_int64_flag = 1;
        strcpy(want.version_text, "V6.0.2.59-Build(2010.03.02)");
        want.reserved = 0x12345678;
        want.arch_flag = 1;
        strcpy(want.arch_style, "arch_%d");
        strcpy(want.arch_dir, "/data/arch");
        strcpy(want.bak_dir, kFolder200.c_str());
        want.compress_flag = 1;
        want.enc_type = 2;
        want.checksum = 0xDEADBEEF;
        for (u32 k = 0; k < 16; k++) want.pwd_digest[k] = static_cast<u8>(0xA0 + k);
        for (u32 k = 0; k < 32; k++) want.db_key[k] = static_cast<u8>(k * 7 + 1);
        want.bak_policy = 1;
    }
};

// got is filled with 0x5C first, so any field that parse fails to write, or any text it leaves
// without a terminator, shows up as a mismatch.
TEST(BakHeader, HandBuiltPageParsesIntoItsRecord) {
    literal_header h;
    bak_info_t got;
    memset(&got, 0x5C, sizeof got);
    bak_hdr_parse(h.page, &got);
    expect_info_eq(got, h.want);
    // The packed time of the page is 2010-03-02 12:34:56.
    EXPECT_EQ(dtm_packed_get_year(&got.bak_time), 2010u);
    EXPECT_EQ(dtm_packed_get_day(&got.bak_time), 2u);
    EXPECT_EQ(dtm_packed_get_second(&got.bak_time), 56u);
    EXPECT_EQ(strlen(got.bak_dir), 200u);
}

TEST(BakHeader, FillWritesTheSetFieldsAtTheirOffsets) {
    literal_header h;
    u8 page[BAK_PAGE_SIZE] = {};
    bak_hdr_fill(page, &h.want);
    // The writer owns the mark, the checksum and the piece fields.
    u8 expect[BAK_PAGE_SIZE];
    memcpy(expect, h.page, sizeof expect);
    // Only bytes 0 and 1, the mark, are cleared; the version at bytes 2 and 3 is still written by
    // fill from want.version.
    memset(expect, 0, 2);
    memset(expect + 1510, 0, 4);
    memset(expect + 2048, 0, BAK_PAGE_SIZE - 2048);
    // ASSERT stops at the first differing byte and reports its offset.
    for (u32 off = 0; off < BAK_PAGE_SIZE; off++) ASSERT_EQ(page[off], expect[off]) << "offset " << off;
}

// The record's own version_text is ignored: fill writes the build's text at 722, so an old text
// never reaches a new page.
TEST(BakHeader, FillAlwaysWritesThisBuildsVersionText) {
    bak_info_t i = bak_test::sample_info("db", "b");
    strcpy(i.version_text, "V5.0.0.1-old");
    u8 page[BAK_PAGE_SIZE] = {};
    bak_hdr_fill(page, &i);
    EXPECT_STREQ(reinterpret_cast<const char*>(page + 722), "V6.0.2.59-Build(2010.03.02)");
}

// Fill followed by parse must give back every field that expect_info_eq compares, including
// base_name and base_lsn, which sample_info leaves empty.
TEST(BakHeader, RecordSurvivesFillAndParse) {
    bak_info_t in = bak_test::sample_info("warehouse", "weekly");
    strcpy(in.base_name, "previous");
    in.base_lsn = 77;
    u8 page[BAK_PAGE_SIZE] = {};
    bak_hdr_fill(page, &in);
    bak_info_t out;
    memset(&out, 0x33, sizeof out);
    bak_hdr_parse(page, &out);
    expect_info_eq(out, in);
}

// Each copy takes the terminator too, so the record fields are at least one byte wider than their
// page slots. The db_name slot runs from 10 to 137 and holds no terminator, so parse must add one.
TEST(BakHeader, FullWidthTextsHaveNoTerminatorAndReadBackWhole) {
    bak_info_t in = bak_test::sample_info("db", "b");
    std::string n128(128, 'n'), t256(256, 't'), d256(256, 'd');
    memcpy(in.db_name, n128.c_str(), 129);
    memcpy(in.bak_name, n128.c_str(), 129);
    memcpy(in.text, t256.c_str(), 257);
    memcpy(in.bak_dir, d256.c_str(), 257);
    u8 page[BAK_PAGE_SIZE] = {};
    bak_hdr_fill(page, &in);
    EXPECT_EQ(page[10 + 127], 'n');
    EXPECT_EQ(page[138], 'n');  // the next field starts right after
    bak_info_t out;
    bak_hdr_parse(page, &out);
    EXPECT_EQ(std::string(out.db_name), n128);
    EXPECT_EQ(std::string(out.bak_name), n128);
    EXPECT_EQ(std::string(out.text), t256);
    EXPECT_EQ(std::string(out.bak_dir), d256);
}

TEST(BakHeader, OldVersionTextsLoseEncryptionAndCompression) {
    struct {
        const char* text;
        bool keeps;
    } cases[] = {
        {"V5.6.0.56-Build(2009.01.01)", false},
        {"V5.6.0.57-Build(2009.02.01)", true},
        {"V5.6.0.57", false},  // no '-' after the fourth field: version 0
        {"5.6.0.57-", true},
        {"V5.5.9.99-x", false},
        {"V5.7.0.0-x", true},
        {"V6.0.2.59-Build(2010.03.02)", true},
        {"", false},
    };
    for (const auto& c : cases) {
        literal_header h;
        // Clears the whole 128-byte field before writing the shorter case text, so no tail of the
        // built-in text is left behind it.
        memset(h.page + 722, 0, 128);
        put_text(h.page, 722, c.text);
        bak_info_t got;
        bak_hdr_parse(h.page, &got);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(got.enc_type, c.keeps ? 2u : 0u);
        EXPECT_EQ(got.compress_flag, c.keeps ? 1u : 0u);
        u8 zero[16] = {};
        EXPECT_EQ(memcmp(got.pwd_digest, c.keeps ? h.want.pwd_digest : zero, 16), 0);
        EXPECT_EQ(memcmp(got.db_key, h.want.db_key, 32), 0);  // the rule touches nothing else
    }
}

// Descriptor layout: type at 0, file_id at 4, a u16 group_id at 8 and the path from 10 to 266.
// Then os_size, stream_start and length follow as u64s at 266, 274 and 282, and new_file at 290.
TEST(BakHeader, DescriptorPageFromTheOffsetTable) {
    u8 page[BAK_PAGE_SIZE] = {};
    put(page, 0, {2, 0, 0, 0});
    put(page, 4, {0x0D, 0x0C, 0x0B, 0x0A});
    put(page, 8, {0x02, 0x01});
    put_text(page, 10, "/db/sales/roll.dbf");
    put(page, 266, {0x00, 0x00, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00});
    put(page, 274, {0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    put(page, 282, {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    put(page, 290, {1, 0, 0, 0});

    bak_file_node_t n;
    // The 0x77 fill makes any field that parse skips, or an unterminated path, fail its check.
    memset(&n, 0x77, sizeof n);
    bak_desc_parse(page, &n);
    EXPECT_EQ(n.type, BAK_FILE_ROLL);
    EXPECT_EQ(n.file_id, 0x0A0B0C0Du);
    EXPECT_EQ(n.group_id, 0x0102);
    EXPECT_STREQ(n.path, "/db/sales/roll.dbf");
    EXPECT_EQ(n.os_size, 0x0000000100100000ull);
    EXPECT_EQ(n.stream_start, 0x4000u);
    EXPECT_EQ(n.length, 0x200u);
    EXPECT_EQ(n.new_file, 1u);

    u8 back[BAK_PAGE_SIZE] = {};
    // The result must equal the source page byte for byte: fill puts the same fields back and
    // writes nothing else onto the zeroed page.
    bak_desc_fill(back, &n);
    EXPECT_EQ(memcmp(back, page, BAK_PAGE_SIZE), 0);
}

class BakHeaderRead : public zt_test::DirTest {};

TEST_F(BakHeaderRead, OnlyPagesMarkedAsSetHeadersAreParsed) {
    literal_header h;
    ASSERT_TRUE(zt_test::write_file("good.bak", h.page, sizeof h.page));
    bak_info_t got;
    // A return of 1 means the page was parsed, and the full literal page gives back the literal
    // record.
    ASSERT_EQ(bak_hdr_read("good.bak", &got), 1);
    expect_info_eq(got, h.want);

    struct {
        const char* why;
        u32 offset;
        u8 value;
        size_t length;
    } cases[] = {
        {"mark", 1, 'B', BAK_PAGE_SIZE},
        {"format version", 2, 0x34, BAK_PAGE_SIZE},
        {"short page", 0, 'B', BAK_PAGE_SIZE - 512},
    };
    // Each case breaks one thing in an otherwise good page: byte 1 changed from 'A' to 'B', the
    // format version byte changed from 0x33 to 0x34, or the file cut 512 bytes short of a page.
    for (const auto& c : cases) {
        literal_header bad;
        bad.page[c.offset] = c.value;
        ASSERT_TRUE(zt_test::write_file("bad.bak", bad.page, c.length));
        bak_info_t untouched;
        memset(&untouched, 0x6B, sizeof untouched);
        // A copy of the 0x6B pattern, because a failed read must leave the output record wholly
        // unwritten.
        const bak_info_t before = untouched;
        EXPECT_EQ(bak_hdr_read("bad.bak", &untouched), 0) << c.why;
        EXPECT_EQ(memcmp(&untouched, &before, sizeof before), 0) << c.why;
    }
    // A missing file, a null path and a null output each return 0.
    EXPECT_EQ(bak_hdr_read("missing.bak", &got), 0);
    EXPECT_EQ(bak_hdr_read(nullptr, &got), 0);
    EXPECT_EQ(bak_hdr_read("good.bak", nullptr), 0);
}

// The twelve bytes are the little-endian words 0x01020304, 0x000000FF and 0x80000000. From seed
// 0xF: 0xF ^ 0x01020304 = 0x0102030B, then ^ 0xFF = 0x010203F4, then ^ 0x80000000 = 0x810203F4.
// Folding a word into itself as the seed gives 0, and a length of 0 returns the seed.
TEST(BakChecksum, FoldsLittleEndianWordsByXor) {
    const u8 buf[] = {0x04, 0x03, 0x02, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80};
    EXPECT_EQ(bak_checksum_fold(buf, 12, 0x0000000F), 0x810203F4u);
    EXPECT_EQ(bak_checksum_fold(buf, 8, 0), 0x010203FBu);
    EXPECT_EQ(bak_checksum_fold(buf, 4, 0x01020304), 0u);
    EXPECT_EQ(bak_checksum_fold(buf, 0, 0x1234), 0x1234u);

    // Long buffers, whole lanes and every kind of tail, at an odd address:
    // one word changed anywhere changes the sum by that word's change.
    std::vector<u8> big(4096 + 3);
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<u8>(i * 131 + 7);
    // Offset 3 puts the data at an unaligned address, so the word reads must not depend on
    // alignment.
    const u8* p = big.data() + 3;
    for (u32 len : {28u, 32u, 36u, 40u, 60u, 64u, 68u, 1000u, 4096u}) {
        u32 want = 0x5EED;
        for (u32 i = 0; i < len; i += 4) want ^= static_cast<u32>(p[i]) | static_cast<u32>(p[i + 1]) << 8 |
                                                 static_cast<u32>(p[i + 2]) << 16 | static_cast<u32>(p[i + 3]) << 24;
        EXPECT_EQ(bak_checksum_fold(p, len, 0x5EED), want) << len;
        // Flipping 0x40 in the last byte of a word flips bit 30 of that little-endian word, so the
        // sum changes by exactly 0x40000000.
        u8 saved = big[3 + len - 1];
        big[3 + len - 1] ^= 0x40;
        EXPECT_EQ(bak_checksum_fold(p, len, 0x5EED), want ^ 0x40000000u) << len;
        big[3 + len - 1] = saved;
    }
}

// Each probe flips one byte and expects the sum to change only outside bytes 1024 to 2047. Offsets
// 1246, 1502, 1506, 1522 and 1538 hold bak_dir, compress_flag, enc_type, pwd_digest and db_key, so
// those fields are not covered. The checksum at 1510 lies in that range too, so storing it does
// not change the sum.
TEST(BakChecksum, HeaderSumLeavesOutItsSecondKilobyte) {
    u8 page[BAK_PAGE_SIZE];
    for (u32 k = 0; k < BAK_PAGE_SIZE; k++) page[k] = static_cast<u8>(k * 31 + 5);
    const u32 base = bak_hdr_checksum_fold(page, 0);
    struct {
        u32 offset;
        bool counted;
    } cases[] = {{0, true},    {10, true},   {1023, true},  {1024, false}, {1502, false}, {1506, false},
                 {1522, false}, {1538, false}, {1246, false}, {2047, false}, {2048, true},  {4095, true}};
    for (const auto& c : cases) {
        page[c.offset] ^= 0x40;
        EXPECT_EQ(bak_hdr_checksum_fold(page, 0) != base, c.counted) << "offset " << c.offset;
        page[c.offset] ^= 0x40;
    }
}

// The key is two digests: the first 16 bytes must match md5_empty, and the last 16 must be the MD5
// of those 16 bytes.
TEST(BakKey, EmptyPasswordGivesMd5OfNothingThenMd5OfThat) {
    u8 key[32];
    ASSERT_EQ(bak_key_derive("", key), 1);
    const u8 md5_empty[16] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                              0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
    EXPECT_EQ(memcmp(key, md5_empty, 16), 0);
    EXPECT_EQ(std::vector<u8>(key + 16, key + 32), md5(md5_empty, 16));
}

// The key is the MD5 of the password followed by the MD5 of that digest. The check value is that
// first digest encrypted under the key, so decrypting it gives the digest back and the check value
// itself differs from it.
TEST(BakKey, PasswordKeyAndCheckValue) {
    const char* pwd = "s3cret pass";
    u8 key[32];
    ASSERT_EQ(bak_key_derive(pwd, key), 1);
    std::vector<u8> d = md5(pwd, strlen(pwd));
    EXPECT_EQ(std::vector<u8>(key, key + 16), d);
    EXPECT_EQ(std::vector<u8>(key + 16, key + 32), md5(d.data(), 16));

    u8 check[16];
    ASSERT_EQ(bak_pwd_digest_make(pwd, key, check), 1);
    EXPECT_NE(std::vector<u8>(check, check + 16), d);
    u8 plain[16];
    i32 cap = 16;
    // cap carries the output room in and the number of bytes written out.
    ASSERT_EQ(bak_block_decrypt(check, 16, plain, &cap, key, 32), 16);
    EXPECT_EQ(cap, 16);
    EXPECT_EQ(std::vector<u8>(plain, plain + 16), d);

    u8 other[16];
    // A one-letter change in the password gives a different check value under the same key.
    ASSERT_EQ(bak_pwd_digest_make("s3cret pasS", key, other), 1);
    EXPECT_NE(memcmp(other, check, 16), 0);
    // A null password is refused with 0.
    EXPECT_EQ(bak_key_derive(nullptr, key), 0);
}

TEST(BakKey, BlocksKeepTheirLengthAndComeBack) {
    u8 key[32];
    ASSERT_EQ(bak_key_derive("pw", key), 1);
    // Lengths of 1, 15 and 17 are not multiples of 16, yet the output length equals the input
    // length every time.
    for (u32 len : {1u, 15u, 16u, 17u, 4096u, 1048576u}) {
        std::vector<u8> in(len), enc(len), dec(len);
        for (u32 k = 0; k < len; k++) in[k] = static_cast<u8>(k ^ (k >> 8));
        i32 cap = static_cast<i32>(len);
        ASSERT_EQ(bak_block_encrypt(in.data(), len, enc.data(), &cap, key, 32), static_cast<i32>(len));
        EXPECT_EQ(cap, static_cast<i32>(len));
        EXPECT_NE(enc, in);
        cap = static_cast<i32>(len);
        ASSERT_EQ(bak_block_decrypt(enc.data(), len, dec.data(), &cap, key, 32), static_cast<i32>(len));
        EXPECT_EQ(dec, in) << len;
    }
    u8 in[32] = {}, out[32];
    i32 small = 16;
    // An output cap of 16 for 32 input bytes fails with a negative result and also leaves the cap
    // negative.
    EXPECT_LT(bak_block_encrypt(in, 32, out, &small, key, 32), 0);
    EXPECT_LT(small, 0);
}

}  // namespace
