/*
 * Checks the 6-bit text packer against exact bit streams, round trips and capacity limits, then
 * checks the single-bit and 6-bit writers and readers beneath it. Last, it checks how a language
 * number is chosen from the locale variables. The pack and unpack helpers give each call an
 * oversized buffer filled with 0xEE and cut it to the reported length, so a test sees only the
 * bytes the call counted. EnvGuard restores LC_ALL, LC_MESSAGES and LANG after the locale test, so
 * other tests keep their environment.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "test_env.h"
#include "util/util_locale.h"
#include "util/util_pack6.h"

namespace {

// Allows three output bytes per character plus one, which is more than the worst case seen here:
// one raw byte packs to three bytes. The call must return 1, and the vector is cut to the count it
// reports.
std::vector<u8> pack(const std::string& text) {
    std::vector<u8> out(text.size() * 3 + 1, 0xEE);
    u32 n = 0;
    EXPECT_EQ(util_text_pack6(text.data(), static_cast<u32>(text.size()), out.data(), static_cast<u32>(out.size()), &n),
              1);
    out.resize(n);
    return out;
}

// Allows two characters per packed byte, so the three bytes of "Ab1" leave room for six
// characters. A failing call would leave 0xEE filler in the result.
std::string unpack(const std::vector<u8>& packed) {
    std::string out(packed.size() * 2, '\xEE');
    u32 n = 0;
    EXPECT_EQ(util_text_unpack6(packed.data(), static_cast<u32>(packed.size()), out.data(),
                                static_cast<u32>(out.size()), &n),
              1);
    out.resize(n);
    return out;
}

TEST(Pack6, StreamBitsFromTheCodeTable) {
    // A = 12, b = 39, 1 = 3, each written lowest bit first from bit 0.
    EXPECT_EQ(pack("Ab1"), (std::vector<u8>{0xCC, 0x39, 0x00}));
    // a = 38, then '!' as the escape 0 and 33 - 32 = 1 (bit 12).
    EXPECT_EQ(pack("a!"), (std::vector<u8>{0x26, 0x10, 0x00}));
    // Two escapes and the raw byte E9: 12 zero bits, then 1001 0111 from bit 12.
    EXPECT_EQ(pack("\xE9"), (std::vector<u8>{0x00, 0x90, 0x0E}));
    // A blank alone is a single code of 1 and fits in one byte. Empty text packs to zero bytes
    // with a success return.
    EXPECT_EQ(pack(" "), (std::vector<u8>{0x01}));
    EXPECT_EQ(pack(""), (std::vector<u8>{}));
}

// Each row pairs a text with its packed size. "Hello, World 42" has 15 characters but takes 12
// bytes, which is 16 codes of 6 bits. A lone NUL byte takes three bytes, the same as the raw E9
// case.
TEST(Pack6, RoundTrips) {
    struct Case {
        std::string text;
        u32 bytes;
    } cases[] = {
        {"Ab1", 3},     {"a!", 3},  {"\xE9", 3}, {"ABC", 3}, {"Hello, World 42", 12},
        {std::string("\x01\x1F\x7F\x80 ~{[`@:/", 12), 20},
        {std::string(1, '\0'), 3},
    };
    for (const Case& c : cases) {
        std::vector<u8> p = pack(c.text);
        EXPECT_EQ(p.size(), c.bytes) << c.text;
        EXPECT_EQ(unpack(p), c.text) << c.text;
    }
    // Every byte value, alone and in a random text.
    std::mt19937 rng(6);
    for (int b = 0; b < 256; b++) {
        std::string one(1, static_cast<char>(b));
        EXPECT_EQ(unpack(pack(one)), one) << b;
    }
    for (int n = 0; n < 200; n++) {
        // Lengths run from 0 to 39, so the empty text is also covered.
        std::string t(rng() % 40, ' ');
        for (char& c : t) c = static_cast<char>(rng() % 256);
        EXPECT_EQ(unpack(pack(t)), t);
    }
}

// A call that fails returns 0 and leaves both the output buffer and the count untouched, so n
// stays 99. The capacity must hold the whole result: "Ab1" needs 3 bytes, so a capacity of 2
// fails.
TEST(Pack6, CapacitiesWriteNothing) {
    u8 out[3] = {0xEE, 0xEE, 0xEE};
    u32 n = 99;
    EXPECT_EQ(util_text_pack6("Ab1", 3, out, 2, &n), 0);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(out[1], 0xEE);
    EXPECT_EQ(n, 99u);
    EXPECT_EQ(util_text_pack6("Ab1", 3, out, 3, &n), 1);
    EXPECT_EQ(n, 3u);
    char text[3] = {'x', 'x', 'x'};
    // Unpacking also needs room for every character; here 2 is one short of 3.
    EXPECT_EQ(util_text_unpack6(out, 3, text, 2, &n), 0);
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(util_text_unpack6(out, 3, text, 3, &n), 1);
    EXPECT_EQ(std::string(text, n), "Ab1");
    // A null text pointer or a null count pointer makes the call fail with 0.
    EXPECT_EQ(util_text_pack6(nullptr, 1, out, 3, &n), 0);
    EXPECT_EQ(util_text_unpack6(out, 3, text, 3, nullptr), 0);
}

// A write at a byte boundary clears that byte before setting its bit, so 0xFF becomes 0x01.
// util_bits_put6 then ORs 0x2A shifted left by 1 (0x54) into it, giving 0x55. Byte 1 stays 0xFF
// until the writes reach bit 8, where the 0 bit clears it. In util_bits_get6 the last argument is
// the total number of readable bits. A read that would pass that total returns -1 and leaves pos
// at 9.
TEST(Pack6, BitHelpers) {
    u8 buf[2] = {0xFF, 0xFF};
    u32 pos = 0;
    util_bits_put1(buf, &pos, 1);  // clears byte 0 first
    EXPECT_EQ(buf[0], 0x01);
    util_bits_put6(buf, &pos, 0x2A);  // bits 1..6
    EXPECT_EQ(pos, 7u);
    EXPECT_EQ(buf[0], 0x55);
    EXPECT_EQ(buf[1], 0xFF);  // not reached yet
    util_bits_put1(buf, &pos, 1);
    util_bits_put1(buf, &pos, 0);
    EXPECT_EQ(buf[1], 0x00);
    pos = 1;
    EXPECT_EQ(util_bits_get6(buf, &pos, 16), 0x2A);
    EXPECT_EQ(pos, 7u);
    EXPECT_EQ(util_bits_get(buf, &pos, 2), 1);
    EXPECT_EQ(util_bits_get6(buf, &pos, 14), -1);  // 5 bits left
    EXPECT_EQ(pos, 9u);
    EXPECT_EQ(util_bits_get(buf, &pos, 9), -1);
}

// With all three variables unset the result is 0. Matching ignores letter case and any ".codeset"
// or "@modifier" part. Only the listed territories count: en_US, en_GB, en_AU and en_CA give 4,
// while en_IE, a bare "en" and zh_SG give 0.
TEST(Locale, LanguageFromTheEnvironment) {
    zt_test::EnvGuard all("LC_ALL"), messages("LC_MESSAGES"), lang("LANG");
    all.unset();
    messages.unset();
    lang.unset();
    EXPECT_EQ(util_locale_language(), 0);
    struct Case {
        const char* name;
        i32 language;
    } cases[] = {
        {"zh_CN.UTF-8", 2}, {"zh_TW", 3},        {"zh_HK.Big5", 3}, {"ja_JP.eucJP", 5}, {"ja", 5},
        {"ko_KR.UTF-8", 6}, {"en_US.UTF-8", 4},  {"EN_gb", 4},      {"en_AU", 4},       {"en_CA@x", 4},
        {"en_IE", 0},       {"en", 0},           {"de_DE", 0},      {"C", 0},           {"POSIX", 0},
        {"zh_SG", 0},       {"C.UTF-8", 0},
    };
    for (const Case& c : cases) {
        lang.set(c.name);
        EXPECT_EQ(util_locale_language(), c.language) << c.name;
    }
    // LC_MESSAGES before LANG, LC_ALL before both; an empty one counts as unset.
    lang.set("ja_JP");
    messages.set("ko_KR");
    EXPECT_EQ(util_locale_language(), 6);
    all.set("zh_CN");
    EXPECT_EQ(util_locale_language(), 2);
    all.set("");
    EXPECT_EQ(util_locale_language(), 6);
}

}  // namespace
