// The file digest kept with the engine client, against OpenSSL's MD5.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/ceng.h"
#include "crypto_test_util.h"
#include "test_dir.h"

namespace {

// Computes the expected value with OpenSSL's one-shot EVP_Digest and upper-cases its hex, because
// ceng_file_md5_hex is compared as an exact string; a failed EVP call is recorded as a test
// failure, but the hex of the n bytes is still returned.
std::string evp_md5_upper(const std::vector<uint8_t>& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EXPECT_EQ(1, EVP_Digest(data.data(), data.size(), md, &n, EVP_md5(), nullptr));
    std::string hex = zt_crypto_test::hex(md, n);
    // The cast to unsigned char keeps toupper defined for char values that would be negative.
    for (char& c : hex) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return hex;
}

// DirTest provides `dir`, a scratch directory, and every file in these tests is created through
// dir.path.
class CengFileMd5 : public zt_test::DirTest {};

TEST_F(CengFileMd5, EqualsTheReferenceDigestInUpperCase) {
    // The sizes cover zero, one byte, both sides of 4096 and one MiB; seeding the pattern with the
    // size gives each file different content.
    for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{1} << 20}) {
        // Each file is written fresh with its own name ("f" plus the size), so the later check can
        // reopen "f0".
        std::vector<uint8_t> data = zt_crypto_test::pattern(size, static_cast<uint32_t>(size));
        std::string path = dir.path("f" + std::to_string(size));
        ASSERT_TRUE(zt_test::write_file(path, data.data(), data.size()));
        // 33 bytes hold 32 hex digits and a terminator; filling them with '#' first means a
        // missing terminator or a short write would show in the string comparison.
        char out[33];
        memset(out, '#', sizeof out);
        // Streaming the size after the assertion names the failing case, since all sizes run in
        // one test.
        ASSERT_EQ(ceng_file_md5_hex(path.c_str(), out), 0) << size;
        EXPECT_EQ(std::string(out), evp_md5_upper(data)) << size;
    }
    char out[33];
    // "f0" is the zero-length file from the loop; its digest is compared with a fixed constant as
    // well, so the result does not depend only on the OpenSSL helper.
    ASSERT_EQ(ceng_file_md5_hex(dir.path("f0").c_str(), out), 0);
    EXPECT_EQ(std::string(out), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST_F(CengFileMd5, ReadOnlyFileIsHashed) {
    std::vector<uint8_t> data = zt_crypto_test::pattern(5000, 7);
    std::string path = dir.path("ro");
    ASSERT_TRUE(zt_test::write_file(path, data.data(), data.size()));
    // With mode 0400 the owner can only read, so the success below shows the function needs no
    // write access to hash.
    ASSERT_EQ(chmod(path.c_str(), 0400), 0);
    char out[33];
    EXPECT_EQ(ceng_file_md5_hex(path.c_str(), out), 0);
    EXPECT_EQ(std::string(out), evp_md5_upper(data));
    // Write access is given back before the fixture removes the directory.
    chmod(path.c_str(), 0600);
}

// A directory, a FIFO, a missing path and an empty path must all give the same error code and
// leave the output untouched.
TEST_F(CengFileMd5, WhatIsNoReadableFileIsRefused) {
    std::string folder = dir.path("folder");
    zt_test::make_dirs(folder);
    std::string fifo = dir.path("fifo");
    // The test finishing at all shows the FIFO is refused without waiting for a writer to open the
    // other end.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {folder, fifo, dir.path("missing"), std::string()}) {
        char out[33];
        memset(out, '#', sizeof out);
        EXPECT_EQ(ceng_file_md5_hex(path.c_str(), out), -3909) << path;
        // All 33 bytes, terminator included, must still be '#': on failure nothing at all is
        // written to out.
        EXPECT_EQ(std::string(out, sizeof out), std::string(33, '#')) << path;
    }
    char out[33];
    // A null path and a null output buffer are refused with the same code as the bad paths.
    EXPECT_EQ(ceng_file_md5_hex(nullptr, out), -3909);
    EXPECT_EQ(ceng_file_md5_hex(dir.path("missing").c_str(), nullptr), -3909);
}

}  // namespace
