// Enciphered columns: their stored bytes, the check word and digest
// mismatches that read as NULL or as an empty LOB, failures that store or
// hand out nothing, and the cipher text of the built engine checked through
// OpenSSL's EVP.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "dta/rec.h"
#include "dta/rec_decode.h"
#include "rec_test_util.h"
#include "test_dir.h"

using namespace zt_rec_test;

namespace {

bool contains(const u8* hay, size_t n, const std::string& needle) {
    return std::search(hay, hay + n, needle.begin(), needle.end()) != hay + n;
}

class RecCipher : public ::testing::Test {
protected:
    void SetUp() override { g_fake = fake_state_t(); }
    void TearDown() override { g_fake = fake_state_t(); }
    // Builds into the scratch buffer work_ and copies the result onto the test page with page.put,
    // so later in-place edits (flipped digest or trailer bytes, re-enciphered columns) change the
    // page copy; returns null when rec_build refuses the tuple.
    rec_t* build_on_page(tuple_t* t) {
        rec_t* r = rec_build(t, work_.data(), static_cast<u32>(work_.size()));
        return r == nullptr ? nullptr : page.put(r, rec_len_get(r));
    }
    Kit kit;
    Page page;
    std::vector<u8> work_ = std::vector<u8>(4096, 0);
};

// A 10-byte VARCHAR under a stream with a trailer: 16 bytes of cipher text plus a 4-byte check
// word give the 20 stored bytes after the prefix byte.
TEST_F(RecCipher, VarcharOfTenBytesTakesTwentyAfterPrefix94) {
    ceng_stream_t s = make_stream(false, true);
    tuple_t* t = kit.tpl({{VAL_TYPE_VARCHAR, 20, false, &s}});
    Kit::set(t, 0, "0123456789", 10);
    rec_t* r = build_on_page(t);
    ASSERT_NE(r, nullptr);
    // Column 0's bytes start at data offset 1; col[0] is the prefix byte 0x94 and the stored form
    // follows it.
    const u8* col = r + rec_data_offset(r, 1);
    EXPECT_EQ(0x94, col[0]);
    // 27 bytes in all: 6 bytes before the column, then the prefix byte and the 20 stored bytes.
    EXPECT_EQ(6u + 1 + 20, rec_len_get(r));
    // The test stream's engine XORs each byte with 0x5A, so the first stored byte is '0' ^ 0x5A.
    EXPECT_EQ('0' ^ 0x5A, col[1]) << "cipher text, not the plain bytes";
    // Offset 17 is the prefix byte plus the 16 bytes of cipher text.
    EXPECT_EQ(REC_CHECK_WORD, le_read_u32(col + 17)) << "the check word closes the stored form";
    EXPECT_FALSE(contains(r, rec_len_get(r), "0123456789"));
    u8 buf[8192];
    u16 len = 0;
    const u8* p = rec_field_get(t, r, 0, buf, &len);
    ASSERT_EQ(10, len);
    EXPECT_EQ(0, memcmp(p, "0123456789", 10));

    // The same column enciphered under another check word reads NULL.
    u16 n = 0;
    // Rewrites the 20 stored bytes in place under a different check word, so only the check
    // comparison fails; both the single-field read and the full decode must then report NULL.
    ASSERT_EQ(0, ceng_stream_encrypt(&s, REC_CHECK_WORD + 1, reinterpret_cast<const u8*>("0123456789"), 10,
                                     const_cast<u8*>(col) + 1, 20, &n));
    p = rec_field_get(t, r, 0, buf, &len);
    EXPECT_EQ(VAL_LEN_NULL, len);
    tuple_t* d = rec_to_tuple_new(r, t, kit.heap(), REC_ALL_COLUMNS);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(VAL_LEN_NULL, d->fields[0].data_len);
}

TEST_F(RecCipher, EveryStreamFormRoundTrips) {
    // Runs all four stream forms; a digest adds 20 stored bytes and a trailer adds 4 (see extra
    // below).
    for (int digest = 0; digest < 2; digest++) {
        for (int trailer = 0; trailer < 2; trailer++) {
            SCOPED_TRACE(::testing::Message() << "digest " << digest << " trailer " << trailer);
            ceng_stream_t s = make_stream(digest != 0, trailer != 0);
            tuple_t* t = kit.tpl({{VAL_TYPE_INTEGER, 0, true, &s},
                                  {VAL_TYPE_VARCHAR, 300, false, &s},
                                  {VAL_TYPE_VARCHAR, 10, false, &s},
                                  {VAL_TYPE_TEXT, 0, false, &s},
                                  {VAL_TYPE_BLOB, 0, false, &s},
                                  {VAL_TYPE_CHAR, 5, false, &s}});
            // The INTEGER 3 would fit a short form; the test checks that ciphering rules it out.
            u8 small[4] = {3, 0, 0, 0};
            std::string long_text(200, 'L');
            // An in-row LOB: type byte 1, a little-endian u32 length of 4, then the four payload
            // bytes.
            std::string lob = std::string("\x01\x04\x00\x00\x00", 5) + "text";
            // A 21-byte locator is marked by its first byte 2; the other bytes are filler.
            std::string loc(21, '\x07');
            loc[0] = 2;
            Kit::set(t, 0, small, 4);
            Kit::set(t, 1, long_text.data(), 200);
            Kit::set(t, 2, "", 0);
            Kit::set(t, 3, lob.data(), 9);
            Kit::set(t, 4, loc.data(), 21);
            Kit::set(t, 5, "ab", 2);
            rec_t* r = build_on_page(t);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(0u, rec_col_status_get(rec_status_map_get(r), 0)) << "never a short form";
            const u32 extra = (digest ? 20 : 0) + (trailer ? 4 : 0);
            u16 stored = 0;
            rec_field_locate(t, r, 0, &stored);
            // The 4 integer bytes are padded to 16 bytes of cipher text, then digest and trailer
            // follow.
            EXPECT_EQ(16 + extra, stored);
            rec_field_locate(t, r, 2, &stored);
            EXPECT_EQ(0, stored) << "an empty value is an empty column";
            rec_field_locate(t, r, 3, &stored);
            // The 5-byte LOB header stays clear; the 4 payload bytes pad to 16.
            EXPECT_EQ(5 + 16 + extra, stored) << "the LOB header in clear, then the rest";
            rec_field_locate(t, r, 4, &stored);
            // A locator is not enciphered, so only the trailer lengthens it.
            EXPECT_EQ(21u + (trailer ? 4 : 0), stored) << "the locator in clear";
            EXPECT_FALSE(contains(r, rec_len_get(r), long_text.substr(0, 16)));
            EXPECT_FALSE(contains(r, rec_len_get(r), "text"));

            tuple_t* d = rec_to_tuple_new(r, t, kit.heap(), REC_ALL_COLUMNS);
            ASSERT_NE(d, nullptr);
            auto is = [&](u32 i, const void* v, u32 n) {
                ASSERT_EQ(n, d->fields[i].data_len) << i;
                if (n > 0) {
                    EXPECT_EQ(0, memcmp(d->fields[i].data, v, n)) << i;
                }
                // Each decoded field points at the template's stream s rather than at a copy.
                EXPECT_EQ(&s, d->fields[i].cipher) << "the template's stream, shared";
            };
            is(0, small, 4);
            is(1, long_text.data(), 200);
            is(2, "", 0);
            is(3, lob.data(), 9);
            is(4, loc.data(), 21);
            // CHAR(5) reads back padded with spaces to its declared length.
            is(5, "ab   ", 5);
        }
    }
}

TEST_F(RecCipher, MismatchesReadAsNullOrAsEmptyLob) {
    // Digest on, trailer off: a LOB stores its 5-byte header, the 6 payload bytes padded to 16,
    // then a 20-byte digest.
    ceng_stream_t s = make_stream(true, false);
    tuple_t* t = kit.tpl({{VAL_TYPE_BLOB, 0, false, &s}, {VAL_TYPE_VARCHAR, 10, false, &s}});
    std::string lob = std::string("\x01\x06\x00\x00\x00", 5) + "secret";
    Kit::set(t, 0, lob.data(), 11);
    Kit::set(t, 1, "abc", 3);
    rec_t* r = build_on_page(t);
    ASSERT_NE(r, nullptr);
    u16 stored = 0;
    u8* col = const_cast<u8*>(rec_field_locate(t, r, 0, &stored));
    ASSERT_EQ(5 + 16 + 20, stored);
    // Byte 21 is the first digest byte; flipping one bit is enough to fail the compare.
    col[5 + 16] ^= 1;  // the digest no longer matches
    u8 buf[VAL_LOB_STORED_MAX];
    u16 len = 0;
    const u8* p = rec_field_get(t, r, 0, buf, &len);
    // A failed LOB digest reads as type 1 with length 0, not as NULL, and the error stays inside
    // the column.
    ASSERT_EQ(5, len) << "an empty in-row LOB";
    EXPECT_EQ(1, p[0]);
    EXPECT_EQ(0u, le_read_u32(p + 1));
    tuple_t* d = rec_to_tuple_new(r, t, kit.heap(), REC_ALL_COLUMNS);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(5, d->fields[0].data_len);
    EXPECT_EQ(3, d->fields[1].data_len) << "the next column reads as built";

    // A locator whose check word differs: kept, naming nothing.
    ceng_stream_t st = make_stream(false, true);
    tuple_t* lt = kit.tpl({{VAL_TYPE_BLOB, 0, false, &st}});
    std::string loc(21, '\x33');
    loc[0] = 2;
    Kit::set(lt, 0, loc.data(), 21);
    r = build_on_page(lt);
    ASSERT_NE(r, nullptr);
    col = const_cast<u8*>(rec_field_locate(lt, r, 0, &stored));
    ASSERT_EQ(25, stored);
    p = rec_field_get(lt, r, 0, buf, &len);
    EXPECT_EQ(col, p) << "a matching locator is read in place";
    EXPECT_EQ(21, len);
    // Byte 22 lies in the trailer. The read now copies into buf, zeroes the u32 at bytes 1 to 4
    // and leaves the other locator bytes, such as 0x33 at byte 5, as built.
    col[22] ^= 0xFF;
    p = rec_field_get(lt, r, 0, buf, &len);
    ASSERT_EQ(buf, p);
    EXPECT_EQ(21, len);
    EXPECT_EQ(0u, le_read_u32(p + 1));
    EXPECT_EQ(0x33, p[5]);
}

// Drives the fake engine's failure switches in g_fake; each is cleared again before the next step
// so that only one failure is active at a time.
TEST_F(RecCipher, FailuresStoreNothingAndHandOutNothing) {
    ceng_stream_t s = make_stream(false, true);
    tuple_t* t = kit.tpl({{VAL_TYPE_VARCHAR, 40, false, &s}, {VAL_TYPE_INTEGER, 0, false, &s}});
    const std::string plain = "PLAINTEXT-PLAINTEXT";
    u8 v[4] = {0x41, 0x42, 0x43, 0x44};
    Kit::set(t, 0, plain.data(), static_cast<u32>(plain.size()));
    Kit::set(t, 1, v, 4);
    // An engine that writes the plain bytes out and then fails.
    g_fake.leak_then_fail = true;
    std::vector<u8> buf(4096, 0);
    EXPECT_EQ(nullptr, rec_build(t, buf.data(), 4096));
    EXPECT_FALSE(contains(buf.data(), buf.size(), plain.substr(0, 8)));
    g_fake.leak_then_fail = false;
    // The engine fails on the second column.
    Kit::set(t, 0, "", 0);
    g_fake.force_encrypt = -1;
    EXPECT_EQ(nullptr, rec_build(t, buf.data(), 4096));
    EXPECT_FALSE(contains(buf.data(), buf.size(), "ABCD"));
    u8 enc[64];
    u32 n = 99;
    // A direct encrypt failure returns CENG_ERR_ENCRYPT, sets the length from 99 to 0 and zeroes
    // the output.
    EXPECT_EQ(CENG_ERR_ENCRYPT, rec_field_encrypt(&t->fields[1], v, 4, enc, &n));
    EXPECT_EQ(0u, n);
    for (u32 i = 0; i < 20; i++) EXPECT_EQ(0, enc[i]) << "the output zeroed";
    g_fake.force_encrypt = 0;

    // A decipher error other than a mismatch makes the record malformed.
    Kit::set(t, 0, plain.data(), static_cast<u32>(plain.size()));
    rec_t* r = build_on_page(t);
    ASSERT_NE(r, nullptr);
    // A forced decipher error differs from a check mismatch: the record reads as malformed, with a
    // null pointer, REC_LEN_MALFORMED and REC_ERR_MALFORMED, and not as NULL.
    g_fake.force_decrypt = -1;
    u8 out[8192];
    u16 len = 0;
    EXPECT_EQ(nullptr, rec_field_get(t, r, 0, out, &len));
    EXPECT_EQ(REC_LEN_MALFORMED, len);
    EXPECT_EQ(nullptr, rec_to_tuple_new(r, t, kit.heap(), REC_ALL_COLUMNS));
    EXPECT_EQ(REC_ERR_MALFORMED, rec_to_tuple_view(r, t, kit.heap(), REC_ALL_COLUMNS));
    g_fake.force_decrypt = 0;
    // With the error switch off the same record decodes, so the record bytes were never changed.
    EXPECT_NE(nullptr, rec_to_tuple_new(r, t, kit.heap(), REC_ALL_COLUMNS));

    // A capacity below the plain value is a decipher error, never an overrun.
    u16 stored = 0;
    const u8* col = rec_field_locate(t, r, 0, &stored);
    // A 5-byte output for a 19-byte value must fail as malformed rather than write past out.
    EXPECT_EQ(nullptr, rec_field_decrypt(&t->fields[0], col, stored, &len, out, 5));
    EXPECT_EQ(REC_LEN_MALFORMED, len);
    // An update that cannot be enciphered leaves the record as it was.
    std::vector<u8> before(r, r + rec_len_get(r));
    g_fake.force_encrypt = -1;
    val_t nv = t->fields[1];
    // The new value is the old one; only the forced encrypt failure makes the update return -1,
    // and the record bytes must stay as they were.
    EXPECT_EQ(-1, rec_field_update(t, r, 1, &nv));
    EXPECT_EQ(before, std::vector<u8>(r, r + rec_len_get(r)));
}

TEST_F(RecCipher, StoredSizesAndDecExpand) {
    ceng_stream_t s = make_stream(false, true);
    val_t f;
    memset(&f, 0, sizeof f);
    f.type = VAL_TYPE_BLOB;
    // Without a stream the stored length equals the value length.
    EXPECT_EQ(30u, rec_field_cipher_len(&f, 30, nullptr)) << "no stream";
    f.cipher = &s;
    const u8 in_row[] = {1, 25, 0, 0, 0};
    const u8 locator[] = {2};
    // An in-row LOB of 30 bytes (a 5-byte header declaring 25): the 25 bytes pad to 32, plus the
    // header and a 4-byte trailer, giving 41.
    EXPECT_EQ(5u + 32 + 4, rec_field_cipher_len(&f, 30, in_row));
    EXPECT_EQ(25u, rec_field_cipher_len(&f, 21, locator));
    s.no_trailer = 1;
    EXPECT_EQ(21u, rec_field_cipher_len(&f, 21, locator));
    f.type = VAL_TYPE_VARCHAR;
    // no_trailer is still set here, so a 10-byte VARCHAR needs only its padded 16 bytes.
    EXPECT_EQ(16u, rec_field_cipher_len(&f, 10, nullptr));

    val_t dec;
    memset(&dec, 0, sizeof dec);
    dec.type = VAL_TYPE_DEC;
    dec.decl_len = 7;
    const u8 stored[] = {0x12, 0x34};
    u8 out[8];
    u32 n = 0;
    // Short DEC form: sign byte 0x0C and two stored bytes expand to 5 bytes, with the sign first,
    // two zero bytes, then 0x12 0x34.
    ASSERT_EQ(0, rec_dec_expand(0x0C, &dec, stored, 2, out, sizeof out, &n));
    EXPECT_EQ(5u, n);
    EXPECT_EQ(0, memcmp(out, "\x0C\x00\x00\x12\x34", 5));
    EXPECT_EQ(-1, rec_dec_expand(0x0C, &dec, stored, 2, out, 4, &n)) << "past the capacity";
    EXPECT_EQ(-1, rec_dec_expand(0x0C, &dec, out, 5, out, sizeof out, &n)) << "as many bytes as the full form";
    EXPECT_EQ(-1, rec_dec_expand(0x1B, &dec, stored, 2, out, sizeof out, &n)) << "no short form's sign";
    const u8 p1[] = {0x0B, 0x00, 0x00, 0x12, 0x34};
    // p1 has the two zero bytes after the sign, so it compresses to the 2 digit bytes and returns
    // 1; p0 lacks them and returns 0.
    EXPECT_EQ(1u, rec_dec_compress(p1, 5, out, &n));
    EXPECT_EQ(2u, n);
    const u8 p0[] = {0x0B, 0x12, 0x34};
    EXPECT_EQ(0u, rec_dec_compress(p0, 3, out, &n));
}

// The built engine with AES-256 in CFB mode: the stored cipher text
// deciphers through OpenSSL to the value, and holds no plain byte run.
class RecCipherEngine : public zt_test::DirTest {};

// Loads and starts the default engine file and gives the stream one 32-byte key for both
// directions, so the test can check the stored bytes against OpenSSL directly.
TEST_F(RecCipherEngine, CipherTextIsAesCfbOfTheValue) {
    ceng_engine_t e;
    memset(&e, 0, sizeof e);
    ASSERT_EQ(1, ceng_engine_load(&e, CENG_DEFAULT_ENGINE_FILE));
    ASSERT_EQ(1, ceng_engine_start(&e));
    ceng_stream_t s = make_stream(false, true, &e);
    u8 key[32];
    for (u32 i = 0; i < 32; i++) key[i] = static_cast<u8>(0xA0 + i);
    ASSERT_EQ(1, ceng_stream_set_encrypt_key(&s, key, 32));
    ASSERT_EQ(1, ceng_stream_set_decrypt_key(&s, key, 32));
    {
        Kit kit;
        Page page;
        tuple_t* t = kit.tpl({{VAL_TYPE_VARCHAR, 100, false, &s}, {VAL_TYPE_INTEGER, 0, true, &s}});
        const std::string value = "account 4711: balance 1,234.56";
        u8 num[4] = {0x2A, 0, 0, 0};
        Kit::set(t, 0, value.data(), static_cast<u32>(value.size()));
        Kit::set(t, 1, num, 4);
        std::vector<u8> work(4096);
        rec_t* built = rec_build(t, work.data(), 4096);
        ASSERT_NE(built, nullptr);
        rec_t* r = page.put(built, rec_len_get(built));
        EXPECT_FALSE(contains(r, rec_len_get(r), "account"));
        u16 stored = 0;
        const u8* col = rec_field_locate(t, r, 0, &stored);
        // CFB adds no padding, so the stored length is the 30 value bytes plus the 4-byte check
        // word.
        ASSERT_EQ(value.size() + 4, stored) << "CFB keeps the length; the check word follows";

        // Deciphers n bytes with EVP AES-256-CFB128 under the same key and cipher_default_iv; the
        // 32 spare bytes are headroom for EVP's output, and the final call adds nothing in this
        // mode.
        auto evp_decrypt = [&](const u8* in, size_t n) {
            std::vector<u8> out(n + 32);
            EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
            int n1 = 0, n2 = 0;
            EXPECT_EQ(1, EVP_DecryptInit_ex(ctx, EVP_aes_256_cfb128(), nullptr, key, cipher_default_iv));
            EXPECT_EQ(1, EVP_DecryptUpdate(ctx, out.data(), &n1, in, static_cast<int>(n)));
            EXPECT_EQ(1, EVP_DecryptFinal_ex(ctx, out.data() + n1, &n2));
            EVP_CIPHER_CTX_free(ctx);
            out.resize(static_cast<size_t>(n1 + n2));
            return out;
        };
        std::vector<u8> plain = evp_decrypt(col, value.size());
        EXPECT_EQ(value, std::string(plain.begin(), plain.end()));
        col = rec_field_locate(t, r, 1, &stored);
        // The INTEGER column is 4 cipher bytes plus the check word; its clear bytes must equal
        // num.
        ASSERT_EQ(8, stored) << "a fixed INTEGER: 4 bytes of cipher text and the check word";
        plain = evp_decrypt(col, 4);
        EXPECT_EQ(std::vector<u8>(num, num + 4), plain);

        tuple_t* d = rec_to_tuple_new(r, t, kit.heap(), REC_ALL_COLUMNS);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(value.size(), d->fields[0].data_len);
        EXPECT_EQ(0, memcmp(d->fields[0].data, value.data(), value.size()));
        EXPECT_EQ(0x2A, d->fields[1].data[0]);
    }
    ceng_stream_cleanup(&s);
    ceng_engine_stop(&e);
    ceng_engine_unload(&e);
}

}  // namespace
