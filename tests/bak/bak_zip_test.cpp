/*
 * Tests the bak_zip wrapper around a dynamically loaded zlib-compatible library: its output must
 * read back through zlib, zlib's output must read back through it, and its sizes must track
 * zlib's. The fixture loads the library in SetUp and unloads it in TearDown. Loads are counted per
 * user. A library that lacks compress2, or is not found, leaves zip_lib null.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "bak/bak_zip.h"

namespace {

// The same seed always gives the same bytes, so a failing case repeats; only the low byte of each
// draw is kept.
std::vector<u8> random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<u8> v(n);
    for (auto& b : v) b = static_cast<u8>(rng());
    return v;
}

// Page-like content: short records of repeated words and counters.
std::vector<u8> record_like(size_t n) {
    std::vector<u8> v;
    v.reserve(n);
    // Whole records are appended until at least n bytes exist, then the resize below trims the
    // last record so the size is exactly n.
    for (u32 i = 0; v.size() < n; i++) {
        std::string r = "row " + std::to_string(i) + " name=customer_" + std::to_string(i % 97) + " balance=" +
                        std::to_string((i * 7919) % 100000) + ";";
        v.insert(v.end(), r.begin(), r.end());
    }
    v.resize(n);
    return v;
}

class Zip : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(bak_zip_load(), 1); }
    void TearDown() override {
        bak_zip_unload();
        // Puts back the default name, which the ZipLoader test changes, so the next fixture test's
        // SetUp loads the real library.
        zip_lib_name = "libztzip.so";
    }
};

TEST_F(Zip, RoundTripsWithZlibInBothDirections) {
    // A compressible block, a block of zeros, random data that grows when packed, and a single
    // byte.
    std::vector<std::vector<u8>> inputs = {record_like(BAK_ZIP_BLOCK), std::vector<u8>(BAK_ZIP_BLOCK, 0),
                                           random_bytes(100000, 1), std::vector<u8>(1, 'x')};
    for (const auto& in : inputs) {
        std::vector<u8> packed(BAK_ZIP_BOUND);
        u32 n = BAK_ZIP_BOUND;
        ASSERT_EQ(bak_zip_compress(packed.data(), &n, in.data(), static_cast<u32>(in.size())), 1);
        std::vector<u8> back(in.size());
        // zlib takes the destination capacity in bl and returns the written length in it.
        uLongf bl = back.size();
        ASSERT_EQ(uncompress(back.data(), &bl, packed.data(), n), Z_OK);  // zlib reads ours
        EXPECT_EQ(bl, in.size());
        EXPECT_EQ(back, in);

        uLongf zn = compressBound(in.size());
        std::vector<u8> zpacked(zn);
        ASSERT_EQ(compress2(zpacked.data(), &zn, in.data(), in.size(), 6), Z_OK);
        std::vector<u8> back2(in.size());
        u32 b2 = static_cast<u32>(back2.size());
        ASSERT_EQ(bak_zip_uncompress(back2.data(), &b2, zpacked.data(), static_cast<u32>(zn)), 1);  // ours reads zlib's
        EXPECT_EQ(b2, in.size());
        EXPECT_EQ(back2, in);
    }
}

TEST_F(Zip, RecordContentShrinksLikeZlib) {
    std::vector<u8> in = record_like(BAK_ZIP_BLOCK);
    std::vector<u8> packed(BAK_ZIP_BOUND);
    u32 n = BAK_ZIP_BOUND;
    ASSERT_EQ(bak_zip_compress(packed.data(), &n, in.data(), BAK_ZIP_BLOCK), 1);
    uLongf zn = compressBound(in.size());
    std::vector<u8> zpacked(zn);
    ASSERT_EQ(compress2(zpacked.data(), &zn, in.data(), in.size(), 6), Z_OK);
    EXPECT_LT(n, BAK_ZIP_BLOCK / 3);
    // The size may exceed zlib level 6 by at most a tenth: with zn = 30000, n may be up to 33000.
    EXPECT_LE(n, zn * 11 / 10);
}

TEST_F(Zip, IncompressibleBlockNeedsTheBound) {
    EXPECT_EQ(BAK_ZIP_BOUND, compressBound(BAK_ZIP_BLOCK));
    std::vector<u8> in = random_bytes(BAK_ZIP_BLOCK, 7);
    std::vector<u8> packed(BAK_ZIP_BOUND);
    u32 n = BAK_ZIP_BLOCK;  // a 1 MB destination is too small
    // The call fails and leaves n at its old value rather than a partial length.
    EXPECT_EQ(bak_zip_compress(packed.data(), &n, in.data(), BAK_ZIP_BLOCK), 0);
    EXPECT_EQ(n, BAK_ZIP_BLOCK);
    n = BAK_ZIP_BOUND;
    ASSERT_EQ(bak_zip_compress(packed.data(), &n, in.data(), BAK_ZIP_BLOCK), 1);
    // Random bytes grow when packed, so only a BAK_ZIP_BOUND destination is large enough.
    EXPECT_GT(n, BAK_ZIP_BLOCK);
    EXPECT_LE(n, BAK_ZIP_BOUND);
    std::vector<u8> back(BAK_ZIP_BLOCK);
    u32 bl = BAK_ZIP_BLOCK;
    ASSERT_EQ(bak_zip_uncompress(back.data(), &bl, packed.data(), n), 1);
    EXPECT_EQ(back, in);
}

TEST_F(Zip, BadStreamsAndShortDestinationsFail) {
    std::vector<u8> in = record_like(50000);
    std::vector<u8> packed(BAK_ZIP_BOUND);
    u32 n = BAK_ZIP_BOUND;
    ASSERT_EQ(bak_zip_compress(packed.data(), &n, in.data(), 50000), 1);
    std::vector<u8> back(50000);
    u32 small = 49999;
    // A destination one byte short of the original must fail, not truncate.
    EXPECT_EQ(bak_zip_uncompress(back.data(), &small, packed.data(), n), 0);
    packed[n / 2] ^= 0x55;
    u32 bl = 50000;
    EXPECT_EQ(bak_zip_uncompress(back.data(), &bl, packed.data(), n), 0);
    u32 bl2 = 50000;
    EXPECT_EQ(bak_zip_uncompress(back.data(), &bl2, packed.data(), 3), 0);  // truncated

    unsigned long l = BAK_ZIP_BOUND;
    // Level 10 is outside zlib's range, and the loaded library's compress2 reports it as a stream
    // error.
    EXPECT_EQ(zip_lib->compress2(packed.data(), &l, in.data(), 50000, 10), Z_STREAM_ERROR);
    l = BAK_ZIP_BOUND;
    EXPECT_EQ(zip_lib->compress2(packed.data(), &l, in.data(), 50000, 1), Z_OK);
    uLongf zl = 50000;
    ASSERT_EQ(uncompress(back.data(), &zl, packed.data(), l), Z_OK);
    EXPECT_EQ(back, in);
}

// Each bak_zip_load adds a user, and the library is dropped only when the last user unloads.
TEST_F(Zip, LastUserUnloads) {
    ASSERT_NE(zip_lib, nullptr);
    ASSERT_EQ(bak_zip_load(), 1);  // a second user
    bak_zip_unload();
    EXPECT_NE(zip_lib, nullptr);
    bak_zip_unload();
    EXPECT_EQ(zip_lib, nullptr);
    // Loads again so the unload in TearDown is balanced.
    ASSERT_EQ(bak_zip_load(), 1);  // for TearDown
}

TEST(ZipLoader, RefusesMissingOrIncompleteLibraries) {
    zip_lib_name = ZT_TEST_LIBS_DIR "/libztzip_no_compress2.so";
    // A library missing compress2 is refused as a whole, not loaded with the functions it does
    // have.
    EXPECT_EQ(zip_lib_load(), 0);
    EXPECT_EQ(zip_lib, nullptr);
    EXPECT_EQ(bak_zip_load(), 0);
    zip_lib_name = "libztzip_missing.so";
    EXPECT_EQ(bak_zip_load(), 0);
    EXPECT_EQ(zip_lib, nullptr);
    u32 n = 10;
    u8 b[10];
    // With no library loaded, compress returns 0.
    EXPECT_EQ(bak_zip_compress(b, &n, b, 1), 0);  // nothing loaded
    zip_lib_name = "libztzip.so";
    EXPECT_EQ(zip_lib_load(), 1);
    // zip_lib_load and zip_lib_unload act without the user count, and unloading clears zip_lib.
    zip_lib_unload();
    EXPECT_EQ(zip_lib, nullptr);
}

}  // namespace
