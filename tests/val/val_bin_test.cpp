/*
 * Exercises the binary-value helpers: single hex digits and bytes, prefixed hex text parsed into a
 * bin_value_t, bytes printed back as text, a value rewritten as its own hex digit characters, and
 * big-endian integer reads and writes. Each case starts from fresh(), whose length 777 and 0xEE
 * fill let an assertion tell fields a call wrote from fields it left alone. bytes_of turns the
 * written part into a vector so whole results compare in one expectation. Status codes are checked
 * exactly as returned, with 0 for success.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "val/val_bin.h"
#include "val/val_type.h"

namespace {

// Copies only the first length bytes, so whatever lies past the written length never takes part in
// a comparison.
std::vector<u8> bytes_of(const bin_value_t& v) { return std::vector<u8>(v.bytes, v.bytes + v.length); }

// A binary value on the heap, its bytes marked.
std::unique_ptr<bin_value_t> fresh() {
    // The bytes array holds at least BIN_VALUE_MAX (8188) bytes, since the tests below index
    // bytes[8187].
    auto v = std::make_unique<bin_value_t>();
    // No call in these tests produces 777, so a length still at 777 shows the call never set it.
    v->length = 777;
    // 0xEE marks bytes that were never written; ValueToHexValue relies on it to show no terminator
    // follows the digits.
    memset(v->bytes, 0xEE, sizeof v->bytes);
    return v;
}

// Both letter cases give 10 to 15, and anything outside 0-9, a-f and A-F, the terminator included,
// gives -1. bin_byte_to_hex writes exactly two upper-case digits and no terminator, so the third
// '?' survives, and 0x05 keeps its leading zero.
TEST(BinHex, DigitsAndBytes) {
    EXPECT_EQ(bin_hex_digit_value('f'), 15);
    EXPECT_EQ(bin_hex_digit_value('F'), 15);
    EXPECT_EQ(bin_hex_digit_value('0'), 0);
    EXPECT_EQ(bin_hex_digit_value('9'), 9);
    EXPECT_EQ(bin_hex_digit_value('a'), 10);
    EXPECT_EQ(bin_hex_digit_value('G'), -1);
    EXPECT_EQ(bin_hex_digit_value('x'), -1);
    EXPECT_EQ(bin_hex_digit_value('\0'), -1);
    char two[3] = {'?', '?', '?'};
    bin_byte_to_hex(0xA7, two);
    EXPECT_EQ(std::string(two, 3), "A7?");
    bin_byte_to_hex(0x05, two);
    EXPECT_EQ(std::string(two, 2), "05");
}

// The 0x or 0X prefix is required and digits may be either case. An odd digit count puts the first
// digit alone in the first byte, so 0xABC gives 0A BC. A bad digit returns -2504 and keeps the
// bytes decoded before it: "0x12 " has three characters after the prefix, so '1' alone becomes 01
// and the pair "2 " fails. Empty text returns 109 with no bytes.
TEST(BinHex, TextToBytes) {
    // untouched: a refused prefix leaves the value alone.
    struct Case {
        std::string text;
        i32 status;
        std::vector<u8> bytes;
        bool untouched = false;
    } cases[] = {
        {"0xABC", 0, {0x0A, 0xBC}},
        {"0x", 0, {}},
        {"", 109, {}},
        {"0XabCD", 0, {0xAB, 0xCD}},
        {"0x00FF1a", 0, {0x00, 0xFF, 0x1A}},
        {"0x1G", -2504, {}},
        {"0xAB1G", -2504, {0xAB}},  // the bytes before the bad digit stay
        {"0xG12", -2504, {}},
        {"0", -2504, {}, true},
        {"ABCD", -2504, {}, true},
        {"1xAB", -2504, {}, true},
        {"0x12 ", -2504, {0x01}},
    };
    // A fresh value per case, so no case sees the bytes or length another case left behind.
    for (const Case& c : cases) {
        auto v = fresh();
        EXPECT_EQ(bin_from_hex_text(c.text.c_str(), v.get()), c.status) << c.text;
        // Rows refused at the prefix are judged by the 777 length alone, since nothing was
        // decoded.
        if (c.untouched)
            EXPECT_EQ(v->length, 777u) << c.text;
        else
            EXPECT_EQ(bytes_of(*v), c.bytes) << c.text;
    }
    // The longest text gives the largest value; one character more is refused.
    std::string full = "0x" + std::string(2 * BIN_VALUE_MAX, 'd');
    // Two prefix characters plus two digits for each of the 8188 bytes: 2 + 2*8188 = 16378.
    ASSERT_EQ(full.size(), 16378u);
    auto v = fresh();
    EXPECT_EQ(bin_from_hex_text(full.c_str(), v.get()), 0);
    EXPECT_EQ(v->length, 8188u);
    // The first and last bytes both hold the pair "dd", so the whole range was filled.
    EXPECT_EQ(v->bytes[0], 0xDD);
    EXPECT_EQ(v->bytes[8187], 0xDD);
    // One digit more gives 16377 digits, an odd count needing 8189 bytes, one past the maximum;
    // the call returns -2525 and the length stays 777.
    full += "d";
    v = fresh();
    EXPECT_EQ(bin_from_hex_text(full.c_str(), v.get()), -2525);
    EXPECT_EQ(v->length, 777u);
    EXPECT_EQ(bin_from_hex_text(nullptr, v.get()), -2502);

    // out[3] = 0x77 sits past the 3-byte limit and shows whether a call writes beyond it.
    u8 out[4] = {0, 0, 0, 0x77};
    u32 count = 9;
    // bin_hex_pairs_to_bytes takes digits without a prefix, two per byte, and reports how many
    // bytes it wrote. Five digits give two bytes.
    EXPECT_EQ(bin_hex_pairs_to_bytes("0a1b2", out, 3, &count), 0);  // the single digit at the end is ignored
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0x1B);
    // Four pairs into room for three return -2525. out[2] is still 0, not 0x2C, and out[3] keeps
    // 0x77.
    EXPECT_EQ(bin_hex_pairs_to_bytes("0a1b2c3d", out, 3, &count), -2525);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0x77);
}

// bin_to_hex_text writes "0x", two upper-case digits per byte and a terminator, so 3 bytes need 9
// characters. With 8 it returns -2508 and leaves all eight '#' in place.
TEST(BinHex, BytesToTextAndBack) {
    const u8 b[] = {0x00, 0xFF, 0x1A};
    char text[9];
    EXPECT_EQ(bin_to_hex_text(b, 3, text, sizeof text), 0);
    EXPECT_EQ(std::string(text), "0x00FF1A");
    char small[8];
    memset(small, '#', sizeof small);
    EXPECT_EQ(bin_to_hex_text(b, 3, small, sizeof small), -2508);
    EXPECT_EQ(std::string(small, sizeof small), std::string(8, '#'));
    // Zero bytes still need room for "0x" and the terminator: 3 characters.
    EXPECT_EQ(bin_to_hex_text(b, 0, small, 3), 0);
    EXPECT_EQ(std::string(small), "0x");

    // bin_copy_to_text copies the bytes as characters and adds a terminator, so 3 bytes need 4
    // places; a limit of 3 gives -2508.
    char copy[4];
    EXPECT_EQ(bin_copy_to_text(b + 1, 3, copy, 3), -2508);
    memset(copy, '#', sizeof copy);
    EXPECT_EQ(bin_copy_to_text(reinterpret_cast<const u8*>("abc"), 3, copy, 4), 0);
    EXPECT_EQ(std::string(copy), "abc");

    // 8188 random bytes to text and back.
    std::mt19937 rng(3106);
    auto src = fresh();
    std::vector<u8> data(BIN_VALUE_MAX);
    for (u8& x : data) x = static_cast<u8>(rng());
    // bin_value_set copies up to BIN_VALUE_MAX bytes and sets the length; here exactly the
    // maximum.
    ASSERT_EQ(bin_value_set(data.data(), static_cast<u32>(data.size()), src.get()), 0);
    // Room for the prefix, 16376 digits and the terminator: 2*8188 + 3.
    std::string hex(2 * BIN_VALUE_MAX + 3, '\0');
    ASSERT_EQ(bin_to_hex_text(src->bytes, src->length, hex.data(), static_cast<u32>(hex.size())), 0);
    EXPECT_EQ(hex.find_first_of("abcdef"), std::string::npos);  // upper case only
    auto back = fresh();
    ASSERT_EQ(bin_from_hex_text(hex.c_str(), back.get()), 0);
    EXPECT_EQ(bytes_of(*back), data);
    // One byte over the maximum is refused with -2525, and the value keeps the 8188-byte length it
    // had.
    EXPECT_EQ(bin_value_set(data.data(), BIN_VALUE_MAX + 1, back.get()), -2525);
    EXPECT_EQ(back->length, BIN_VALUE_MAX);
}

// bin_value_to_hex_value replaces a value with the characters of its hex digits, twice as many
// bytes, with no prefix: DE AD 01 becomes the six characters DEAD01.
TEST(BinHex, ValueToHexValue) {
    auto src = fresh(), dst = fresh();
    const u8 b[] = {0xDE, 0xAD, 0x01};
    bin_value_set(b, 3, src.get());
    EXPECT_EQ(bin_value_to_hex_value(src.get(), dst.get()), 0);
    EXPECT_EQ(dst->length, 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dst->bytes), 6), "DEAD01");
    EXPECT_EQ(dst->bytes[6], 0xEE);  // no terminator
    // Its own destination.
    EXPECT_EQ(bin_value_to_hex_value(src.get(), src.get()), 0);
    // The result matches the separate destination, so converting in place does not spoil bytes
    // that are still to be read.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(src->bytes), 6), "DEAD01");
    // With this length the doubled result fills the destination to exactly BIN_VALUE_MAX, so
    // BIN_HEX_VALUE_SOURCE_MAX is 8188 / 2 = 4094.
    src->length = BIN_HEX_VALUE_SOURCE_MAX;
    EXPECT_EQ(bin_value_to_hex_value(src.get(), dst.get()), 0);
    EXPECT_EQ(dst->length, BIN_VALUE_MAX);
    // One byte more would need 8190 bytes: -2525, and the destination keeps its length of 5.
    src->length = BIN_HEX_VALUE_SOURCE_MAX + 1;
    dst->length = 5;
    EXPECT_EQ(bin_value_to_hex_value(src.get(), dst.get()), -2525);
    EXPECT_EQ(dst->length, 5u);
}

// bin_be_to_uint_n reads the last bytes of the buffer as a big-endian number, no more than n, the
// buffer length or eight. From bytes 1..10, n=3 gives 0x08090A; a 2-byte buffer with n=4 gives
// 0x0102; n=20 keeps only the last eight bytes, 03 to 0A.
TEST(BinInt, BigEndianReads) {
    const u8 ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    u64 v = 0;
    EXPECT_EQ(bin_be_to_uint_n(ten, 10, 3, &v), 0);
    EXPECT_EQ(v, 0x08090Au);
    EXPECT_EQ(bin_be_to_uint_n(ten, 2, 4, &v), 0);
    EXPECT_EQ(v, 0x0102u);
    EXPECT_EQ(bin_be_to_uint_n(ten, 10, 20, &v), 0);
    EXPECT_EQ(v, 0x030405060708090Au);
    // A null buffer returns -2502.
    EXPECT_EQ(bin_be_to_uint_n(nullptr, 2, 2, &v), -2502);
}

// bin_from_int64_hex writes the value's hex digits right-aligned into exactly n bytes, with zeros
// on the left. A negative value uses its 16 two's-complement digits, and digits beyond 2n drop
// from the left. 0x1234 into 1 byte keeps 34, and -2 into 10 bytes gives two zero bytes, then FF
// repeated and FE.
TEST(BinInt, IntegersToBytes) {
    struct Case {
        i64 value;
        u32 n;
        std::vector<u8> bytes;
    } cases[] = {
        {255, 4, {0x00, 0x00, 0x00, 0xFF}},
        {4096, 1, {0x00}},  // '1000': the leading digits beyond the bytes drop
        {-1, 2, {0xFF, 0xFF}},
        {0xABC, 3, {0x00, 0x0A, 0xBC}},  // an odd count: the first digit alone
        {INT64_MIN, 8, {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {INT64_MIN, 9, {0x00, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {-2, 10, {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
        {0, 2, {0x00, 0x00}},
        {0x1234, 1, {0x34}},
    };
    for (const Case& c : cases) {
        // One extra 0xEE byte after the n counted bytes catches any write past the count.
        std::vector<u8> out(c.n + 1, 0xEE);
        EXPECT_EQ(bin_from_int64_hex(out.data(), c.n, c.value), 0) << c.value;
        EXPECT_EQ(out.back(), 0xEE) << c.value;
        out.pop_back();
        EXPECT_EQ(out, c.bytes) << c.value << " into " << c.n;
    }
}

// bin_from_int_bytes reads a little-endian stored integer of the given type and writes it as
// decl_len big-endian bytes, setting *len to decl_len. TINYINT 0xFF into 2 bytes gives FF FF, but
// INTEGER 0xFFFFFFFF into 6 gives 00 00 FF FF FF FF. BIGINT -2 into 2 keeps the last bytes FF FE.
// Data shorter than the type gives -2502, and DEC or BINARY types give -2520.
TEST(BinInt, StoredIntegersToBinary) {
    struct Case {
        u32 type;
        std::vector<u8> data;  // stored, little-endian
        u32 decl_len;
        i32 status;
        std::vector<u8> bytes;
    } cases[] = {
        {VAL_TYPE_TINYINT, {0xFF}, 2, 0, {0xFF, 0xFF}},          // -1 widened by sign
        {VAL_TYPE_TINYINT, {0x7F}, 2, 0, {0x00, 0x7F}},
        {VAL_TYPE_SMALLINT, {0x02, 0x01}, 4, 0, {0x00, 0x00, 0x01, 0x02}},  // 258
        {VAL_TYPE_SMALLINT, {0x00, 0x80}, 4, 0, {0xFF, 0xFF, 0x80, 0x00}},
        {VAL_TYPE_INTEGER, {0xFF, 0xFF, 0xFF, 0xFF}, 6, 0, {0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},  // 32 bits, "%X"
        {VAL_TYPE_INTEGER, {0xBC, 0x0A, 0, 0}, 3, 0, {0x00, 0x0A, 0xBC}},
        {VAL_TYPE_BIGINT, {0, 0, 0, 0, 0, 0, 0, 0x80}, 8, 0, {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {VAL_TYPE_BIGINT, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 2, 0, {0xFF, 0xFE}},
        {VAL_TYPE_SMALLINT, {0x02}, 4, -2502, {}},  // data shorter than the type
        {VAL_TYPE_DEC, {0x0B, 0xFA}, 4, -2520, {}},
        {VAL_TYPE_BINARY, {1, 2}, 4, -2520, {}},
    };
    for (const Case& c : cases) {
        std::vector<u8> out(c.decl_len + 1, 0xEE);
        // 99 shows whether a failing call touched *len.
        u32 len = 99;
        EXPECT_EQ(bin_from_int_bytes(c.type, c.data.data(), static_cast<u32>(c.data.size()), out.data(), c.decl_len,
                                     &len),
                  c.status)
            << c.type;
        // A failing call must leave both *len and the first output byte as they were.
        if (c.status != 0) {
            EXPECT_EQ(len, 99u);
            EXPECT_EQ(out[0], 0xEE);
            continue;
        }
        EXPECT_EQ(len, c.decl_len);
        EXPECT_EQ(out.back(), 0xEE);
        out.pop_back();
        EXPECT_EQ(out, c.bytes) << c.type;
    }
    u8 out[4];
    u32 len;
    u8 one = 1;
    // A declared length one past BIN_VALUE_MAX returns -2502. out has only 4 bytes, so the call is
    // expected to refuse before writing anything.
    EXPECT_EQ(bin_from_int_bytes(VAL_TYPE_TINYINT, &one, 1, out, BIN_VALUE_MAX + 1, &len), -2502);
}

}  // namespace
