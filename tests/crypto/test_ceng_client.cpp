// The client's loader, the default engine's start and stop, and the helpers
// kept with the client.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/ceng.h"
#include "crypto_test_util.h"
#include "test_dir.h"

using zt_crypto_test::EnvGuard;
using zt_crypto_test::hex;

namespace {

const std::string kEngineFile = std::string(ZT_BUILD_LIB_DIR) + "/" + CENG_DEFAULT_ENGINE_FILE;

bool record_is_clear(const ceng_engine_t& e) {
    ceng_engine_t zero;
    memset(&zero, 0, sizeof zero);
    return memcmp(&e, &zero, sizeof e) == 0;
}

class CengLoader : public zt_test::DirTest {};

TEST_F(CengLoader, FileNameRules) {
    std::string upper = dir.path("Engine.SO");
    std::filesystem::copy_file(kEngineFile, upper);
    struct {
        std::string name;
        int loads;
    } cases[] = {
        {CENG_DEFAULT_ENGINE_FILE, 1},
        {upper, 1},  // the extension in any letter case
        {".so", 0},  // shorter than 4 characters
        {"libztcrypto_engine.dll", 0},
        {"libztcrypto_engine.so.3", 0},
        {"libztcrypto_engine", 0},
        {std::string(254, 'a') + ".so", 0},  // 257 characters
        {"libzt_no_such_engine.so", 0},
    };
    for (const auto& c : cases) {
        ceng_engine_t e;
        memset(&e, 0, sizeof e);
        EXPECT_EQ(c.loads, ceng_engine_load(&e, c.name.c_str())) << c.name;
        if (c.loads) {
            EXPECT_NE(nullptr, e.module);
            EXPECT_NE(nullptr, e.hash_final);
            EXPECT_EQ(0u, e.reserved);
            // A loaded record is not loaded over.
            EXPECT_EQ(0, ceng_engine_load(&e, c.name.c_str()));
            ceng_engine_unload(&e);
        }
        EXPECT_TRUE(record_is_clear(e)) << c.name;
    }
    ceng_engine_t e;
    memset(&e, 0, sizeof e);
    EXPECT_EQ(0, ceng_engine_load(&e, nullptr));
    EXPECT_EQ(0, ceng_engine_load(nullptr, CENG_DEFAULT_ENGINE_FILE));
}

TEST_F(CengLoader, LibraryLackingAnEntryPointIsRefused) {
    ceng_engine_t e;
    memset(&e, 0xAB, sizeof e);
    e.module = nullptr;
    EXPECT_EQ(0, ceng_engine_load(&e, ZT_MISSING_ENGINE_NAME));
    EXPECT_TRUE(record_is_clear(e));
    // The probe asks only for what it is told to.
    EXPECT_EQ(1, ceng_engine_probe(ZT_MISSING_ENGINE_NAME, 0, 1));
    EXPECT_EQ(0, ceng_engine_probe(ZT_MISSING_ENGINE_NAME, 1, 0));
    EXPECT_EQ(1, ceng_engine_probe(CENG_DEFAULT_ENGINE_FILE, 1, 1));
    EXPECT_EQ(0, ceng_engine_probe("libzt_no_such_engine.so", 0, 0));
}

TEST_F(CengLoader, CurrentFolderIsNotSearched) {
    // The current folder is the test's work folder.
    std::filesystem::copy_file(kEngineFile, dir.work() + "/libzt_cwd_engine.so");
    ceng_engine_t e;
    memset(&e, 0, sizeof e);
    EXPECT_EQ(0, ceng_engine_load(&e, "libzt_cwd_engine.so"));
    EXPECT_EQ(1, ceng_engine_load(&e, (dir.work() + "/libzt_cwd_engine.so").c_str()));
    ceng_engine_unload(&e);
}

class CengStartup : public ::testing::Test {
protected:
    void TearDown() override { ceng_shutdown(); }
    EnvGuard default_key_{CIPHER_DEFAULT_KEY_ENV};
    EnvGuard engine_key_{CENG_ENGINE_KEY_ENV};
};

TEST_F(CengStartup, StartStopAndRestart) {
    default_key_.unset();
    engine_key_.unset();
    ASSERT_EQ(1, ceng_startup(1));
    EXPECT_EQ(1u, ceng_loaded_flag);
    u32 handle = ceng_default_engine.handle;
    void* module = ceng_default_engine.module;
    ASSERT_NE(nullptr, module);
    // A second start leaves the engine as it is.
    ASSERT_EQ(1, ceng_startup(1));
    EXPECT_EQ(handle, ceng_default_engine.handle);
    u8 in[32] = {1, 2, 3}, out[32], back[32];
    ASSERT_EQ(32, ceng_encrypt(&ceng_default_engine, 1028, nullptr, 32, in, 32, out, 32));
    EXPECT_EQ(1, ceng_shutdown());
    EXPECT_EQ(0u, ceng_loaded_flag);
    EXPECT_TRUE(record_is_clear(ceng_default_engine));
    EXPECT_EQ(-1, ceng_encrypt(&ceng_default_engine, 1028, nullptr, 32, in, 32, back, 32));
    // The next start decrypts what the last one encrypted.
    ASSERT_EQ(1, ceng_startup(1));
    ASSERT_EQ(32, ceng_decrypt(&ceng_default_engine, 1028, nullptr, 32, out, 32, back, 32));
    EXPECT_EQ(0, memcmp(in, back, 32));
    // Without the load flag only the random pool starts.
    ceng_shutdown();
    ASSERT_EQ(1, ceng_startup(0));
    EXPECT_EQ(0u, ceng_loaded_flag);
}

TEST_F(CengStartup, MalformedKeySettingsFailTheStart) {
    default_key_.set("not a key");
    engine_key_.unset();
    EXPECT_EQ(0, ceng_startup(1));
    EXPECT_EQ(0u, ceng_loaded_flag);
    default_key_.unset();
    engine_key_.set("00");
    EXPECT_EQ(0, ceng_startup(1));
    EXPECT_EQ(0u, ceng_loaded_flag);
    // An engine that loaded but did not start is unloaded.
    EXPECT_TRUE(record_is_clear(ceng_default_engine));
    engine_key_.unset();
    EXPECT_EQ(1, ceng_startup(1));
}

TEST(CengHelpers, Xor16) {
    u8 b[20];
    for (int i = 0; i < 20; i++) b[i] = static_cast<u8>(1u << (i % 8));
    struct {
        u32 n;
        u8 x;
    } cases[] = {{0, 0}, {1, 0x01}, {3, 0x07}, {8, 0xFF}, {16, 0x00}, {20, 0x00}, {9, 0xFE}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.x, ceng_xor16(b, c.n)) << c.n;
        EXPECT_EQ(1, ceng_xor16_check(b, c.n, c.x));
        EXPECT_EQ(0, ceng_xor16_check(b, c.n, static_cast<u8>(c.x ^ 1)));
    }
    b[16] = 0x55;  // past the first 16 bytes: not counted
    EXPECT_EQ(0, ceng_xor16(b, 20));
}

TEST(CengHelpers, KeyFind) {
    std::string key(32, 'k');
    std::string other(32, 'o');
    std::string text = "HEAD" + other + key + other;
    EXPECT_EQ(36, ceng_key_find(text.c_str(), key.c_str()));
    EXPECT_EQ(4, ceng_key_find(text.c_str(), other.c_str()));
    EXPECT_EQ(-1, ceng_key_find(("HEAD" + other).c_str(), key.c_str()));
    // Only offsets 4 + 32k count, and a key cut by the text's end is no match.
    EXPECT_EQ(-1, ceng_key_find(("HEADx" + key).c_str(), key.c_str()));
    EXPECT_EQ(-1, ceng_key_find(("HEAD" + key.substr(0, 31)).c_str(), key.c_str()));
    EXPECT_EQ(0, ceng_key_find(text.c_str(), "short"));
    EXPECT_EQ(0, ceng_key_find(text.c_str(), (key + "k").c_str()));
    EXPECT_EQ(0, ceng_key_find(nullptr, key.c_str()));
}

TEST_F(CengStartup, KeyFillRepeatsTheSha1Digest) {
    engine_key_.unset();
    default_key_.unset();
    ASSERT_EQ(1, ceng_startup(1));
    u8 value[4 + 3] = {3, 0, 0, 0, 'a', 'b', 'c'};
    std::vector<u8> out(150, 0xCC);
    ASSERT_EQ(1, ceng_key_fill(150, value, out.data()));
    std::string sha = "a9993e364706816aba3e25717850c26c9cd0d89d";
    std::string area = sha + std::string(88, '0');  // the digest in a cleared 64-byte area
    EXPECT_EQ(area + area + area.substr(0, 44), hex(out));
    u8 too_long[4] = {0xFD, 0x1F, 0, 0};  // 8189 bytes
    EXPECT_EQ(0, ceng_key_fill(10, too_long, out.data()));
    ceng_shutdown();
    EXPECT_EQ(0, ceng_key_fill(10, value, out.data()));  // no default engine
}

}  // namespace
