/*
 * Tests the two stored decimal forms. The packed DEC form writes a dec_t's signed text as one
 * nibble per character. It is checked against exact bytes and round-tripped through dec_unpack.
 * Corrupt input must be refused by every unpacking call, and the form is also compared without
 * unpacking and unpacked in minimal and lead-trimmed shapes. The DEC8 form is a dec_scaled_t, a
 * 64-bit integer with precision and scale; its stores, loads, rescaling, arithmetic, comparison,
 * conversions to integers, doubles and text, and conversions to and from dec_t are checked, with
 * errors and DEC_DIGITS_LOST reported as status codes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "val/val_dec.h"
#include "val/val_dec_packed.h"
#include "val/val_dec_scaled.h"
#include "val_dec_test_util.h"

namespace {

using zt_test::expect_form;
using zt_test::make_dec;

// Packs into a buffer prefilled with 0xEE and returns only the (p + 3) / 2 bytes a DEC(p)
// occupies: p digits plus sign and point make p + 2 nibbles, so DEC(3) takes 3 bytes and DEC(37)
// and DEC(38) take 20.
std::vector<u8> packed(const dec_t& d) {
    std::vector<u8> out(DEC_PACKED_MAX, 0xEE);
    EXPECT_EQ(dec_pack(&d, out.data()), 0) << d.text;
    out.resize((d.precision + 3u) / 2);
    return out;
}

// Builds a scaled record without checking that the value fits its precision, so tests can also
// feed records that are no valid value.
dec_scaled_t S(u32 p, u32 s, i64 v) {
    dec_scaled_t x;
    x.precision = static_cast<u16>(p);
    x.scale = static_cast<u16>(s);
    x.value = v;
    return x;
}

void expect_scaled(const dec_scaled_t& x, u32 p, u32 s, i64 v, const char* what) {
    EXPECT_EQ(x.precision, p) << what;
    EXPECT_EQ(x.scale, s) << what;
    EXPECT_EQ(x.value, v) << what;
}

// The stored DEC: the text's characters a nibble each, the first of a pair
// in the low nibble; 0-9 digits, A '.', B '+', C '-', F after an odd count.
TEST(DecPacked, StoredBytesFromTheNibbleTable) {
    struct {
        const char* text;
        u32 p, s;
        std::vector<u8> bytes;
    } cases[] = {
        {"12.5", 3, 1, {0x1B, 0xA2, 0xF5}},
        {"-0.5", 1, 1, {0xAC, 0xF5}},
        {"-123.45", 5, 2, {0x1C, 0x32, 0x4A, 0xF5}},
        {"12.34", 6, 2, {0x0B, 0x10, 0xA2, 0x43}},
        {"0", 1, 0, {0x0B, 0xFA}},
        {"-98", 2, 0, {0x9C, 0xA8}},
    };
    // Each row is packed and compared byte for byte, then unpacked and compared with the original
    // over the record's first 8 + p + 3 bytes, so the unpacked record must match exactly over that
    // span, not only in value.
    for (const auto& c : cases) {
        dec_t d = make_dec(c.text, c.p, c.s);
        EXPECT_EQ(packed(d), c.bytes) << c.text;
        dec_t back;
        ASSERT_EQ(dec_unpack(&back, static_cast<u32>(c.bytes.size()), c.bytes.data()), 0) << c.text;
        EXPECT_EQ(0, memcmp(&back, &d, 8 + d.precision + 3u)) << c.text;
    }
    // DEC(37, 0): 39 characters in 20 bytes, the point and the filler last.
    dec_t d37 = make_dec("1", 37, 0);
    std::vector<u8> b37 = packed(d37);
    ASSERT_EQ(b37.size(), 20u);
    EXPECT_EQ(b37[0], 0x0B);
    EXPECT_EQ(b37[18], 0x10);
    EXPECT_EQ(b37[19], 0xFA);
    dec_t back;
    // Unpacking keeps the stored precision and scale, so −0.5 stored as DEC(1, 1) reads back as
    // "-.5".
    ASSERT_EQ(dec_unpack(&back, 2, packed(make_dec("-0.5", 1, 1)).data()), 0);
    expect_form(back, "-.5", 1, 1);

    u8 out[DEC_PACKED_MAX];
    // dec_pack_text packs a text form directly. A character mid-text that has no nibble gives
    // DEC_ERR_NO_NIBBLE, and 39 digits no longer fit the stored maximum.
    EXPECT_EQ(dec_pack_text("-.5", out), 0);
    EXPECT_EQ(out[0], 0xAC);
    EXPECT_EQ(out[1], 0xF5);
    EXPECT_EQ(dec_pack_text("+1 2.", out), DEC_ERR_NO_NIBBLE);
    EXPECT_EQ(dec_pack_text(("+" + std::string(38, '1') + ".").c_str(), out), 0);
    EXPECT_EQ(dec_pack_text(("+" + std::string(39, '1') + ".").c_str(), out), DEC_ERR_RANGE);
    // A form wider than a declared DEC is not packed.
    dec_t wide;
    std::string t = "1." + std::string(40, '1') + "E0";
    // A parsed form with 41 digits exceeds any declared DEC, so dec_pack returns DEC_ERR_RANGE.
    ASSERT_EQ(dec_from_text(t.c_str(), static_cast<u32>(t.size()), &wide), 0);
    EXPECT_EQ(dec_pack(&wide, out), DEC_ERR_RANGE);
}

// Every malformed byte run, from empty and over-long inputs to misplaced signs, points and
// fillers, must get DEC_ERR_RANGE from all four unpacking calls.
TEST(DecPacked, CorruptStoredBytesAreRefusedWithoutReadingPastThem) {
    struct {
        std::vector<u8> bytes;
        const char* what;
    } cases[] = {
        {{}, "no byte"},
        {{0x1B}, "one byte"},
        {std::vector<u8>(21, 0x00), "21 bytes"},
        {{0x1B, 0xD2, 0xF5}, "a 13 mid-text"},
        {{0x1B, 0xE2, 0xF5}, "a 14"},
        {{0x21, 0xA3}, "a digit first"},
        {{0x1B, 0x32}, "no point"},
        {{0x1B, 0xF2, 0xF5}, "a filler before the end"},
        {{0x1B, 0xAA}, "two points"},
        {{0x1B, 0xB2, 0xFA}, "a sign mid-text"},
        {{0xFB, 0xA2}, "a filler right after the sign"},
        {{0x0F, 0xFA}, "a filler first"},
    };
    for (const auto& c : cases) {
        // Exactly as many bytes as the call is given, so that reading past
        // them is caught by the address sanitizer.
        std::vector<u8> exact(c.bytes);
        // An empty input is passed as a null pointer with length 0, so the calls must check the
        // length before reading any byte.
        const u8* p = exact.empty() ? nullptr : exact.data();
        u32 n = static_cast<u32>(exact.size());
        dec_t d;
        EXPECT_EQ(dec_unpack(&d, n, p), DEC_ERR_RANGE) << c.what;
        EXPECT_EQ(dec_unpack_minimal(&d, n, p), DEC_ERR_RANGE) << c.what;
        EXPECT_EQ(dec_unpack_lead_trim(&d, n, p), DEC_ERR_RANGE) << c.what;
        char text[2 * DEC_PACKED_MAX + 1];
        EXPECT_EQ(dec_unpack_text(p, n, text), DEC_ERR_RANGE) << c.what;
    }
    // A minus zero in storage reads as the positive zero.
    const u8 minus_zero[2] = {0x0C, 0xFA};
    dec_t d;
    ASSERT_EQ(dec_unpack(&d, 2, minus_zero), 0);
    expect_form(d, "+0.", 1, 0);
    // The widest stored DEC unpacks.
    std::vector<u8> widest = packed(make_dec(std::string(38, '9').c_str(), 38, 0));
    ASSERT_EQ(widest.size(), 20u);
    ASSERT_EQ(dec_unpack(&d, 20, widest.data()), 0);
    expect_form(d, ("+" + std::string(38, '9') + ".").c_str(), 38, 0);
    char text[2 * DEC_PACKED_MAX + 1];
    ASSERT_EQ(dec_unpack_text(widest.data(), 20, text), 0);
    EXPECT_EQ(std::string(text), "+" + std::string(38, '9') + ".");
}

// dec_packed_compare orders two packed values of the same length and declared form by value,
// returning −1, 0 or 1, and a length of 0 compares as equal.
TEST(DecPacked, CompareAndShortenedUnpacks) {
    struct {
        const char* a;
        const char* b;
        u32 p, s;
        int result;
    } cmp[] = {
        {"12.5", "-12.5", 3, 1, 1},    {"-12.5", "-13.5", 3, 1, 1}, {"12.50", "12.50", 5, 2, 0},
        {"-12.5", "12.5", 3, 1, -1},   {"0.04", "0.05", 3, 2, -1},  {"-0.04", "-0.05", 3, 2, 1},
        {"100", "99", 3, 0, 1},        {"7", "0", 1, 0, 1},
    };
    for (const auto& c : cmp) {
        std::vector<u8> a = packed(make_dec(c.a, c.p, c.s)), b = packed(make_dec(c.b, c.p, c.s));
        EXPECT_EQ(dec_packed_compare(static_cast<u32>(a.size()), a.data(), b.data()), c.result)
            << c.a << " vs " << c.b;
    }
    const u8 any = 0x1B;
    EXPECT_EQ(dec_packed_compare(0, &any, &any), 0);

    // dec_unpack_minimal drops leading integer zeros and trailing fraction zeros, reducing zero to
    // (1, 0). dec_unpack_lead_trim drops only the leading integer zeros and keeps the scale, so a
    // zero DEC(6, 3) becomes "+.000" at (3, 3), with no integer digit.
    struct {
        const char* text;
        u32 p, s;
        const char* minimal;
        u32 mp, ms;
        const char* lead;
        u32 lp, ls;
    } shortened[] = {
        {"120.5", 8, 3, "+120.5", 4, 1, "+120.500", 6, 3},
        {"0", 6, 3, "+0.", 1, 0, "+.000", 3, 3},
        {"0", 3, 0, "+0.", 1, 0, "+0.", 1, 0},
        {"-0.5", 4, 2, "-.5", 1, 1, "-.50", 2, 2},
        {"7", 1, 0, "+7.", 1, 0, "+7.", 1, 0},
    };
    for (const auto& c : shortened) {
        std::vector<u8> b = packed(make_dec(c.text, c.p, c.s));
        dec_t d;
        ASSERT_EQ(dec_unpack_minimal(&d, static_cast<u32>(b.size()), b.data()), 0);
        expect_form(d, c.minimal, c.mp, c.ms);
        ASSERT_EQ(dec_unpack_lead_trim(&d, static_cast<u32>(b.size()), b.data()), 0);
        expect_form(d, c.lead, c.lp, c.ls);
    }

    // Each nibble setter changes only its own half of the byte: setting the low nibble to 2 leaves
    // the 7 above it.
    u8 b = 0;
    dec_nibble_set_low(&b, 0xB);
    dec_nibble_set_high(&b, 0x7);
    EXPECT_EQ(b, 0x7B);
    dec_nibble_set_low(&b, 0x2);
    EXPECT_EQ(b, 0x72);
    EXPECT_EQ(dec_nibble_high(b), 7);
    EXPECT_EQ(dec_nibble_low(b), 2);
    EXPECT_EQ(dec_char_to_nibble('9'), 9);
    EXPECT_EQ(dec_char_to_nibble('.'), DEC_NIBBLE_POINT);
    EXPECT_EQ(dec_char_to_nibble('+'), DEC_NIBBLE_PLUS);
    EXPECT_EQ(dec_char_to_nibble('-'), DEC_NIBBLE_MINUS);
    EXPECT_EQ(dec_char_to_nibble(' '), DEC_NIBBLE_FILL);
    // Nibble codes 13 and 15 have no character and map to '\0'.
    EXPECT_EQ(dec_nibble_to_char(10), '.');
    EXPECT_EQ(dec_nibble_to_char(12), '-');
    EXPECT_EQ(dec_nibble_to_char(13), '\0');
    EXPECT_EQ(dec_nibble_to_char(15), '\0');
    const u8 odd[3] = {0x1B, 0xA2, 0xF5}, even[2] = {0x0B, 0xA7};
    // dec_packed_nibble_count stops at a filler, so three bytes ending in one hold 5 nibbles,
    // while two full bytes hold 4.
    EXPECT_EQ(dec_packed_nibble_count(3, odd), 5u);
    EXPECT_EQ(dec_packed_nibble_count(2, even), 4u);
}

// The stored DEC8: the scaled integer as 8 bytes, least significant first.
TEST(DecScaled, StoredBytesAndLoads) {
    // dec_scaled_load requires a precision of at most 18, a scale no larger than the precision,
    // and a value below 10^p in magnitude, so 12000 at (4, 2) fails. dec_scaled_load_minimal
    // strips trailing fraction zeros and sizes the precision to the digits, turning 12.000 into 12
    // at (2, 0). dec_scaled_load_trim keeps the scale and sizes only the precision, giving (5, 3).
    // Zero becomes (1, 0) under the minimal load and (s, s) under the trim load.
    u8 bytes[8];
    dec_scaled_t x = S(4, 2, -4512);
    dec_scaled_store(&x, bytes);
    const u8 want[8] = {0x60, 0xEE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, memcmp(bytes, want, 8));
    dec_scaled_t y;
    ASSERT_EQ(dec_scaled_load(&y, 4, 2, bytes), 0);
    expect_scaled(y, 4, 2, -4512, "load");

    const u8 v12000[8] = {0xE0, 0x2E, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(dec_scaled_load_minimal(&y, 8, 3, v12000), 0);
    expect_scaled(y, 2, 0, 12, "minimal of 12.000");
    ASSERT_EQ(dec_scaled_load_trim(&y, 8, 3, v12000), 0);
    expect_scaled(y, 5, 3, 12000, "trim of 12.000");
    const u8 zero[8] = {};
    ASSERT_EQ(dec_scaled_load_minimal(&y, 8, 3, zero), 0);
    expect_scaled(y, 1, 0, 0, "minimal zero");
    ASSERT_EQ(dec_scaled_load_trim(&y, 8, 3, zero), 0);
    expect_scaled(y, 3, 3, 0, "trim zero");
    ASSERT_EQ(dec_scaled_load_trim(&y, 3, 0, zero), 0);
    expect_scaled(y, 0, 0, 0, "trim zero of no scale");

    // The most negative 64-bit value has no positive counterpart and is refused by all three
    // loads.
    const u8 int64_min[8] = {0, 0, 0, 0, 0, 0, 0, 0x80};
    EXPECT_EQ(dec_scaled_load(&y, 18, 0, int64_min), DEC_ERR_RANGE);
    EXPECT_EQ(dec_scaled_load_minimal(&y, 18, 0, int64_min), DEC_ERR_RANGE);
    EXPECT_EQ(dec_scaled_load_trim(&y, 18, 0, int64_min), DEC_ERR_RANGE);
    EXPECT_EQ(dec_scaled_load(&y, 4, 2, v12000), DEC_ERR_RANGE);   // 12000 passes 10^4
    EXPECT_EQ(dec_scaled_load(&y, 19, 0, zero), DEC_ERR_RANGE);
    EXPECT_EQ(dec_scaled_load(&y, 3, 4, zero), DEC_ERR_RANGE);
    // Precision 0 admits only zero.
    EXPECT_EQ(dec_scaled_load(&y, 0, 0, zero), 0);
    EXPECT_EQ(dec_scaled_load(&y, 0, 0, v12000), DEC_ERR_RANGE);
    // dec_pow10 holds 0, not 1, at index 0, and 10^18 at index 18.
    EXPECT_EQ(dec_pow10[0], 0);
    EXPECT_EQ(dec_pow10[18], 1000000000000000000);
}

// dec_scaled_rescale multiplies or divides by a power of ten. Dropping nonzero digits rounds half
// away from zero and returns DEC_DIGITS_LOST, a non-negative status: 12.345 to one place is 12.3,
// and −12.355 to two places is −12.36. Dropping only zeros returns 0. A result beyond the new
// precision, a precision above 18, or a starting value beyond its own precision is DEC_ERR_RANGE,
// and 10^17 scaled up by 18 places is refused rather than overflowing 64 bits.
TEST(DecScaled, RescaleAddAndCompare) {
    struct {
        dec_scaled_t x;
        u32 p, s;
        i32 status;
        i64 value;
    } rescale[] = {
        {S(5, 3, 12345), 5, 1, DEC_DIGITS_LOST, 123},
        {S(5, 3, -12355), 5, 2, DEC_DIGITS_LOST, -1236},
        {S(1, 1, -5), 1, 0, DEC_DIGITS_LOST, -1},
        {S(1, 1, 5), 1, 0, DEC_DIGITS_LOST, 1},
        {S(5, 3, 12300), 5, 1, 0, 123},
        {S(3, 0, 999), 3, 1, DEC_ERR_RANGE, 0},
        {S(18, 0, 100000000000000000), 18, 18, DEC_ERR_RANGE, 0},   // no 64-bit overflow
        {S(3, 1, 125), 6, 4, 0, 125000},
        {S(3, 1, 125), 19, 1, DEC_ERR_RANGE, 0},
        {S(3, 1, 12345), 5, 1, DEC_ERR_RANGE, 0},                   // a record that is no value
    };
    for (const auto& c : rescale) {
        dec_scaled_t x = c.x;
        i32 st = dec_scaled_rescale(&x, c.p, c.s);
        EXPECT_EQ(st, c.status) << c.x.value;
        if (st >= 0) expect_scaled(x, c.p, c.s, c.value, "rescale");
    }

    // The result's precision and scale come from the operands and gain an integer place for a
    // carry, so 600 + 500 at (3, 0) gives 1100 at (4, 0). Fraction digits that do not fit the
    // result are rounded away with DEC_DIGITS_LOST: 9.9 + 0.15 comes back as 10.1 at (3, 1), and 1
    // + 0.5 at (18, 0) gives 2. A sum needing 19 integer digits is DEC_ERR_RANGE, and a
    // zero-precision zero operand simply yields the other operand.
    struct {
        char op;
        dec_scaled_t a, b;
        i32 status;
        u32 p, s;
        i64 value;
    } add[] = {
        {'+', S(3, 0, 600), S(3, 0, 500), 0, 4, 0, 1100},
        {'+', S(3, 0, -600), S(3, 0, -500), 0, 4, 0, -1100},
        {'+', S(18, 0, 900000000000000000), S(18, 0, 100000000000000000), DEC_ERR_RANGE, 0, 0, 0},
        {'+', S(3, 1, 999), S(3, 1, 1), DEC_ERR_RANGE, 0, 0, 0},
        {'+', S(2, 1, 99), S(3, 2, 10), 0, 3, 1, 100},
        {'+', S(2, 1, 99), S(3, 2, 15), DEC_DIGITS_LOST, 3, 1, 101},
        {'+', S(10, 2, 123), S(12, 0, 5), 0, 14, 2, 623},
        {'+', S(18, 0, 1), S(18, 18, 500000000000000000), DEC_DIGITS_LOST, 18, 0, 2},
        {'+', S(18, 0, 999999999999999999), S(17, 0, 1), DEC_ERR_RANGE, 0, 0, 0},
        {'+', S(17, 0, 99999999999999999), S(16, 0, 1), 0, 18, 0, 100000000000000000},
        {'-', S(5, 2, 100), S(3, 3, 5), 0, 6, 3, 995},
        {'-', S(3, 0, 600), S(3, 0, -500), 0, 4, 0, 1100},
        {'+', S(0, 0, 0), S(5, 2, 123), 0, 5, 2, 123},
    };
    for (const auto& c : add) {
        // out starts as a nonsense record so that stale fields cannot pass the checks.
        dec_scaled_t out = S(99, 99, 99);
        i32 st = c.op == '+' ? dec_scaled_add(&c.a, &c.b, &out) : dec_scaled_sub(&c.a, &c.b, &out);
        EXPECT_EQ(st, c.status) << c.a.value << c.op << c.b.value;
        if (st >= 0) expect_scaled(out, c.p, c.s, c.value, "add");
    }
    // An operand whose value exceeds its own precision makes the sum fail.
    dec_scaled_t bad = S(2, 0, 100), one = S(2, 0, 1), out;
    EXPECT_EQ(dec_scaled_add(&bad, &one, &out), DEC_ERR_RANGE);
    dec_scaled_t m = S(4, 2, 1234), neg;
    dec_scaled_negate(&m, &neg);
    expect_scaled(neg, 4, 2, -1234, "negate");

    // Comparison is exact across scales, so 1.5 and 1.50 are equal and −5 is below −4.9999;
    // swapping the operands must negate every result.
    struct {
        dec_scaled_t a, b;
        int result;
    } cmp[] = {
        {S(18, 0, 1), S(18, 18, 999999999999999999), 1},
        {S(3, 1, 15), S(4, 2, 150), 0},
        {S(2, 0, -5), S(5, 4, -49999), -1},
        {S(18, 2, 1), S(18, 2, 2), -1},
        {S(18, 18, 1), S(18, 0, 0), 1},
    };
    for (const auto& c : cmp) {
        EXPECT_EQ(dec_scaled_compare(&c.a, &c.b), c.result) << c.a.value << " vs " << c.b.value;
        EXPECT_EQ(dec_scaled_compare(&c.b, &c.a), -c.result);
    }
}

// dec_scaled_to_int64 drops the fraction toward zero and returns DEC_DIGITS_LOST when it was
// nonzero, so −12.34 gives −12; a record beyond its precision is DEC_ERR_RANGE.
TEST(DecScaled, IntegersDoublesAndTexts) {
    i64 v = 0;
    dec_scaled_t x = S(4, 2, -1234);
    EXPECT_EQ(dec_scaled_to_int64(&x, &v), DEC_DIGITS_LOST);
    EXPECT_EQ(v, -12);
    x = S(4, 2, 1200);
    EXPECT_EQ(dec_scaled_to_int64(&x, &v), 0);
    EXPECT_EQ(v, 12);
    x = S(2, 2, 100);
    EXPECT_EQ(dec_scaled_to_int64(&x, &v), DEC_ERR_RANGE);
    x = S(4, 2, -1234);
    EXPECT_DOUBLE_EQ(dec_scaled_to_double(&x), -12.34);

    struct {
        i32 v;
        u32 p;
    } ints[] = {{0, 1}, {9, 1}, {10, 2}, {-999, 3}, {2147483647, 10}, {-2147483647 - 1, 10}};
    // dec_scaled_from_int32 sets the precision to the digit count, at least 1, with scale 0, and
    // returns the record as well; the most negative int32 takes 10 digits.
    for (const auto& c : ints) {
        dec_scaled_t s;
        dec_scaled_t r = dec_scaled_from_int32(&s, c.v);
        expect_scaled(s, c.p, 0, c.v, "from int32");
        EXPECT_EQ(r.precision, c.p);
    }

    // dec_scaled_to_text writes all p digits with leading zeros, a point before the s fraction
    // digits, and a sign only for negatives; (0, 0) is written as "0". The size argument counts
    // the terminator.
    struct {
        dec_scaled_t x;
        const char* text;
    } texts[] = {
        {S(5, 2, 4512), "045.12"}, {S(2, 2, -45), "-.45"}, {S(3, 0, 7), "007"},
        {S(5, 2, -4512), "-045.12"}, {S(0, 0, 0), "0"},  {S(3, 3, 0), ".000"},
    };
    for (const auto& c : texts) {
        char buf[32];
        ASSERT_EQ(dec_scaled_to_text(&c.x, buf, sizeof buf), 0) << c.text;
        EXPECT_STREQ(buf, c.text);
    }
    char buf[16];
    // When the buffer is too small nothing is written: "-045.12" is 7 characters and needs a size
    // of 8.
    memset(buf, '#', sizeof buf);
    x = S(5, 2, -4512);
    EXPECT_EQ(dec_scaled_to_text(&x, buf, 7), DEC_ERR_TEXT_ROOM);
    EXPECT_EQ(buf[0], '#');
    ASSERT_EQ(dec_scaled_to_text(&x, buf, 8), 0);
    EXPECT_STREQ(buf, "-045.12");
    x = S(0, 0, 0);
    EXPECT_EQ(dec_scaled_to_text(&x, buf, 1), DEC_ERR_TEXT_ROOM);
    x = S(3, 0, 1234);
    EXPECT_EQ(dec_scaled_to_text(&x, buf, sizeof buf), DEC_ERR_RANGE);

    // The lead-trim text drops leading zeros and writes the shortened precision back into x. The
    // minimal text also strips trailing fraction zeros and writes both fields back, so 12.000
    // becomes 12 at (2, 0).
    x = S(5, 2, 4512);
    ASSERT_EQ(dec_scaled_to_text_lead_trim(&x, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "45.12");
    EXPECT_EQ(x.precision, 4);
    x = S(3, 0, 0);
    ASSERT_EQ(dec_scaled_to_text_lead_trim(&x, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "0");
    x = S(8, 3, 12000);
    ASSERT_EQ(dec_scaled_to_text_minimal(&x, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "12");
    expect_scaled(x, 2, 0, 12, "minimal writes back");
    x = S(8, 3, -1050);
    ASSERT_EQ(dec_scaled_to_text_minimal(&x, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "-1.05");
    x = S(8, 3, 0);
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(dec_scaled_to_text_minimal(&x, buf, 1), DEC_ERR_TEXT_ROOM);
    EXPECT_EQ(buf[0], '#');
    ASSERT_EQ(dec_scaled_to_text_minimal(&x, buf, 2), 0);
    EXPECT_STREQ(buf, "0");

    // dec_scaled_to_dec_text writes the dec_t style of text with an explicit plus sign, so 45.12
    // needs 8 bytes, but zero is written as "0".
    x = S(5, 2, 4512);
    ASSERT_EQ(dec_scaled_to_dec_text(&x, buf, 8), 0);
    EXPECT_STREQ(buf, "+045.12");
    EXPECT_EQ(dec_scaled_to_dec_text(&x, buf, 7), DEC_ERR_TEXT_ROOM);
    x = S(5, 2, 0);
    EXPECT_EQ(dec_scaled_to_dec_text(&x, buf, 1), DEC_ERR_TEXT_ROOM);
    ASSERT_EQ(dec_scaled_to_dec_text(&x, buf, 2), 0);
    EXPECT_STREQ(buf, "0");
}

// dec_from_scaled writes the value as dec_t text at the same precision and scale, except that zero
// becomes "+0." at (1, 0); a value beyond its precision is DEC_ERR_RANGE.
TEST(DecScaled, DigitFormConversions) {
    dec_t d;
    dec_scaled_t x = S(5, 2, -4512);
    ASSERT_EQ(dec_from_scaled(&d, &x), 0);
    expect_form(d, "-045.12", 5, 2);
    x = S(5, 2, 0);
    ASSERT_EQ(dec_from_scaled(&d, &x), 0);
    expect_form(d, "+0.", 1, 0);
    x = S(18, 18, 999999999999999999);
    ASSERT_EQ(dec_from_scaled(&d, &x), 0);
    expect_form(d, "+.999999999999999999", 18, 18);
    x = S(2, 0, 100);
    EXPECT_EQ(dec_from_scaled(&d, &x), DEC_ERR_RANGE);

    // dec_to_scaled keeps precision and scale where they fit. Otherwise it caps the precision at
    // 18, keeping the integer digits, and rounds the extra fraction digits with DEC_DIGITS_LOST:
    // 12345678901234567.85 at (19, 2) has 17 integer digits, so one fraction place remains and .85
    // rounds to .9, giving 123456789012345679 at (18, 1). When the integer part, or the rounding,
    // would need 19 digits, the result is DEC_ERR_RANGE.
    struct {
        std::string text;
        u32 p, s;
        i32 status;
        u32 rp, rs;
        i64 value;
    } cases[] = {
        {"12.34", 4, 2, 0, 4, 2, 1234},
        {"12.34", 10, 2, 0, 10, 2, 1234},
        {"-0.5", 1, 1, 0, 1, 1, -5},
        {"0.12345678901234567890", 20, 20, DEC_DIGITS_LOST, 18, 18, 123456789012345679},
        {"123.45", 20, 2, 0, 18, 2, 12345},
        {"5", 38, 0, 0, 18, 0, 5},
        {"12345678901234567.85", 19, 2, DEC_DIGITS_LOST, 18, 1, 123456789012345679},
        {"999999999999999999.9", 20, 1, DEC_ERR_RANGE, 0, 0, 0},
        {"1234567890123456789", 25, 0, DEC_ERR_RANGE, 0, 0, 0},
        {std::string(18, '9'), 18, 0, 0, 18, 0, 999999999999999999},
    };
    for (const auto& c : cases) {
        dec_t src = make_dec(c.text.c_str(), c.p, c.s);
        dec_scaled_t out;
        i32 st = dec_to_scaled(&src, &out);
        EXPECT_EQ(st, c.status) << c.text;
        if (st >= 0) expect_scaled(out, c.rp, c.rs, c.value, c.text.c_str());
    }
}

}  // namespace
