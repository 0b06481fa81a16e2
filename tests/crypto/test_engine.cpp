// The crypto engine's contract, through the client's loader: exact sizes,
// independent messages on one context, the engine key, refusals and many
// threads at once.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto/ceng.h"
#include "crypto/cipher.h"
#include "crypto_test_util.h"

using zt_crypto_test::EnvGuard;
using zt_crypto_test::hex;
using zt_crypto_test::pattern;

namespace {

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.unset();
        memset(&e_, 0, sizeof e_);
        ASSERT_EQ(1, ceng_engine_load(&e_, CENG_DEFAULT_ENGINE_FILE));
        ASSERT_EQ(1, ceng_engine_start(&e_));
        ASSERT_NE(0u, e_.handle);
    }
    void TearDown() override {
        ceng_engine_stop(&e_);
        ceng_engine_unload(&e_);
    }
    EnvGuard env_{CENG_ENGINE_KEY_ENV};
    ceng_engine_t e_;
};

const cipher_alg_id_t kCipherIds[] = {516, 520, 1028, 1032, 2052, 2056, 513, 514, 2049, 2050,
                                      129, 130, 132, 257, 260, 4096};

TEST_F(EngineTest, EncryptWritesExactlyTheReportedSize) {
    auto key = pattern(32, 1);
    for (cipher_alg_id_t id : kCipherIds) {
        for (u32 n : {1u, 15u, 16u, 17u, 100u, 4096u}) {
            SCOPED_TRACE("id " + std::to_string(id) + " n " + std::to_string(n));
            u8 ctx[CENG_CIPHER_CTX_SIZE + 1];
            void* c = ctx + 1;  // contexts need no alignment
            ASSERT_EQ(1, e_.encrypt_init(id, e_.handle, key.data(), 32, c));
            u32 size = e_.get_cipher_text_size(id, e_.handle, c, n);
            ASSERT_EQ(cipher_out_size(id, n), static_cast<i64>(size));
            auto in = pattern(n, id + n);
            std::vector<u8> out(size + 16, 0xEE);
            EXPECT_EQ(-1, e_.encrypt(id, e_.handle, c, in.data(), n, out.data(), size - 1));
            ASSERT_EQ(static_cast<i32>(size), e_.encrypt(id, e_.handle, c, in.data(), n, out.data(), size));
            EXPECT_EQ(0xEE, out[size]);
            // The engine's bytes are the dispatch's under the same key.
            std::vector<u8> ref(size);
            ASSERT_EQ(static_cast<i32>(size),
                      cipher_encrypt(id, key.data(), 32, in.data(), n, ref.data(), size));
            EXPECT_EQ(0, memcmp(ref.data(), out.data(), size));
            e_.cleanup(id, e_.handle, c);

            ASSERT_EQ(1, e_.decrypt_init(id, e_.handle, key.data(), 32, c));
            u32 room = e_.get_plain_text_size(id, e_.handle, c, size);
            ASSERT_GE(room, n);
            std::vector<u8> back(room);
            ASSERT_EQ(static_cast<i32>(n), e_.decrypt(id, e_.handle, c, out.data(), size, back.data(), room));
            EXPECT_EQ(0, memcmp(back.data(), in.data(), n));
            e_.cleanup(id, e_.handle, c);
        }
    }
}

TEST_F(EngineTest, TwoValuesOnOneContextDecryptInAnyOrder) {
    for (cipher_alg_id_t id : {1028u, 2056u, 2050u, 4096u}) {
        u8 ec[CENG_CIPHER_CTX_SIZE], dc[CENG_CIPHER_CTX_SIZE];
        ASSERT_EQ(1, e_.encrypt_init(id, e_.handle, nullptr, 32, ec));
        ASSERT_EQ(1, e_.decrypt_init(id, e_.handle, nullptr, 32, dc));
        auto a = pattern(40, 1), b = pattern(40, 2);
        u8 ca[64], cb[64], pa[64], pb[64], ca2[64];
        i32 na = e_.encrypt(id, e_.handle, ec, a.data(), 40, ca, 64);
        i32 nb = e_.encrypt(id, e_.handle, ec, b.data(), 40, cb, 64);
        ASSERT_GT(na, 0);
        ASSERT_GT(nb, 0);
        // Each value is a message of its own: the same value twice gives the same bytes.
        ASSERT_EQ(na, e_.encrypt(id, e_.handle, ec, a.data(), 40, ca2, 64));
        EXPECT_EQ(0, memcmp(ca, ca2, static_cast<size_t>(na))) << id;
        ASSERT_EQ(40, e_.decrypt(id, e_.handle, dc, cb, static_cast<u32>(nb), pb, 64));
        ASSERT_EQ(40, e_.decrypt(id, e_.handle, dc, ca, static_cast<u32>(na), pa, 64));
        EXPECT_EQ(0, memcmp(pa, a.data(), 40)) << id;
        EXPECT_EQ(0, memcmp(pb, b.data(), 40)) << id;
        e_.cleanup(id, e_.handle, ec);
        e_.cleanup(id, e_.handle, dc);
    }
}

TEST_F(EngineTest, NoKeyMeansTheEngineKeySetting) {
    auto in = pattern(32, 3);
    u8 first[32], again[32], back[32];
    ASSERT_EQ(32, ceng_encrypt(&e_, 1028, nullptr, 32, in.data(), 32, first, 32));
    // Another init/destroy cycle gives the same bytes and decrypts them.
    for (int cycle = 0; cycle < 2; cycle++) {
        ceng_engine_stop(&e_);
        ASSERT_EQ(1, ceng_engine_start(&e_));
        ASSERT_EQ(32, ceng_encrypt(&e_, 1028, nullptr, 32, in.data(), 32, again, 32));
        EXPECT_EQ(hex(first, 32), hex(again, 32));
        ASSERT_EQ(32, ceng_decrypt(&e_, 1028, nullptr, 32, first, 32, back, 32));
        EXPECT_EQ(0, memcmp(back, in.data(), 32));
    }
    EXPECT_NE(0, memcmp(first, in.data(), 32));

    // With the setting, the engine key is the one given: AES-192 takes its
    // first 24 bytes, from the fixed IV.
    auto k = pattern(32, 4);
    std::string text = hex(k);
    env_.set(text.c_str());
    ceng_engine_stop(&e_);
    ASSERT_EQ(1, ceng_engine_start(&e_));
    u8 mine[32], ref[32];
    ASSERT_EQ(32, ceng_encrypt(&e_, 1028, nullptr, 32, in.data(), 32, mine, 32));
    ASSERT_EQ(32, cipher_encrypt(1028, k.data(), 24, in.data(), 32, ref, 32));
    EXPECT_EQ(hex(ref, 32), hex(mine, 32));

    // A malformed setting makes the start fail.
    env_.set("1234");
    ceng_engine_stop(&e_);
    u32 h = 77;
    EXPECT_EQ(0, e_.engine_init(&h));
    EXPECT_EQ(77u, h);
    env_.unset();
    ASSERT_EQ(1, ceng_engine_start(&e_));
}

TEST_F(EngineTest, SameBytesInAnotherProcess) {
    auto run = [] {
        std::string out;
        FILE* p = popen(ZT_ENGINE_1028_TOOL, "r");
        if (p == nullptr) return std::string("popen failed");
        char buf[128];
        while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
        int rc = pclose(p);
        return rc == 0 ? out : "exit " + std::to_string(rc);
    };
    std::string a = run(), b = run();
    ASSERT_EQ(65u, a.size()) << a;
    EXPECT_EQ(a, b);
    u8 in[32], mine[32];
    for (int i = 0; i < 32; i++) in[i] = static_cast<u8>(i * 9 + 1);
    ASSERT_EQ(32, ceng_encrypt(&e_, 1028, nullptr, 32, in, 32, mine, 32));
    EXPECT_EQ(a, hex(mine, 32) + "\n");
}

TEST_F(EngineTest, HashesAndTheirCapacity) {
    auto data = pattern(777, 5);
    for (cipher_alg_id_t id : {4352u, 4608u}) {
        u8 ref[20];
        i32 n = cipher_hash(id, data.data(), 777, ref, 20);
        u8 ctx[CENG_HASH_CTX_SIZE + 3];
        void* c = ctx + 3;
        ASSERT_EQ(1, e_.hash_init(id, e_.handle, c));
        e_.hash_update(id, e_.handle, c, data.data(), 300);
        e_.hash_update(id, e_.handle, c, data.data() + 300, 477);
        u8 d[20];
        EXPECT_EQ(0, e_.hash_final(id, e_.handle, c, d, static_cast<u32>(n) - 1));
        // A refused capacity leaves the context usable.
        ASSERT_EQ(n, e_.hash_final(id, e_.handle, c, d, 20));
        EXPECT_EQ(hex(ref, n), hex(d, n));
        EXPECT_EQ(n, ceng_hash(&e_, id, data.data(), 777, d, 20));
        EXPECT_EQ(1, ceng_hash_verify(&e_, id, data.data(), 777, ref, static_cast<u32>(n)));
        EXPECT_EQ(0, ceng_hash_verify(&e_, id, data.data(), 777, ref, 0));
    }
}

TEST_F(EngineTest, UnknownIdsBadKeysAndDeadHandlesAreRefused) {
    u8 ctx[CENG_CIPHER_CTX_SIZE];
    u8 key[32] = {0};
    u8 buf[64] = {0};
    for (cipher_alg_id_t id : {0u, 2048u, 2051u, 4352u, 4608u, 0x1300u}) {
        EXPECT_EQ(0, e_.encrypt_init(id, e_.handle, key, 32, ctx)) << id;
        EXPECT_EQ(-1, e_.encrypt(id, e_.handle, ctx, buf, 16, buf, 64)) << id;
        EXPECT_EQ(0u, e_.get_cipher_text_size(id, e_.handle, ctx, 16)) << id;
        EXPECT_EQ(-1, ceng_encrypt(&e_, id, key, 32, buf, 16, buf, 64)) << id;
    }
    for (cipher_alg_id_t id : {0u, 2052u, 4096u, 0x1300u}) {
        EXPECT_EQ(0, e_.hash_init(id, e_.handle, ctx)) << id;
        EXPECT_EQ(-1, ceng_hash(&e_, id, buf, 16, buf, 64)) << id;
    }
    // A key shorter than the algorithm's is refused.
    EXPECT_EQ(0, e_.encrypt_init(2052, e_.handle, key, 31, ctx));
    EXPECT_EQ(1, e_.encrypt_init(1028, e_.handle, key, 24, ctx));
    // The context belongs to its id and its direction.
    EXPECT_EQ(-1, e_.encrypt(2052, e_.handle, ctx, buf, 16, buf, 64));
    EXPECT_EQ(-1, e_.decrypt(1028, e_.handle, ctx, buf, 16, buf, 64));
    EXPECT_EQ(16, e_.encrypt(1028, e_.handle, ctx, buf, 16, buf, 64));
    // A destroyed handle names nothing any more.
    u32 old = e_.handle;
    ceng_engine_stop(&e_);
    EXPECT_EQ(-1, e_.encrypt(1028, old, ctx, buf, 16, buf, 64));
    EXPECT_EQ(0, e_.encrypt_init(1028, old, key, 24, ctx));
    u32 h = 0;
    ASSERT_EQ(1, e_.engine_init(&h));
    EXPECT_NE(old, h);
    EXPECT_EQ(-1, e_.encrypt(1028, h, ctx, buf, 16, buf, 64));
    e_.engine_destroy(h);
    ASSERT_EQ(1, ceng_engine_start(&e_));
}

// A handle is never issued twice, so a destroyed one never names a live
// engine again: each slot counts its own generations and is retired at its
// last, and once every slot is, the engine gives no handle at all. The
// engine built for the tests moves its free slots on to a late generation
// instead of churning through the tens of millions of handles before it.
TEST(EngineTokens, ADestroyedHandleIsNeverIssuedAgain) {
    ceng_engine_t e;
    memset(&e, 0, sizeof e);
    ASSERT_EQ(1, ceng_engine_load(&e, ZT_HOOKS_ENGINE_NAME));
    using skip_fn = void (*)(u32);
    auto skip = reinterpret_cast<skip_fn>(dlsym(e.module, "crypto_engine_test_generations_skip"));
    ASSERT_NE(skip, nullptr);
    u8 ctx[CENG_HASH_CTX_SIZE];
    auto live = [&](u32 h) { return e.hash_init(4352, h, ctx) == 1; };

    std::set<u32> issued;
    u32 first = 0, held = 0;
    ASSERT_EQ(1, e.engine_init(&first));
    ASSERT_EQ(1, e.engine_init(&held));  // stays live across every turn below
    issued = {first, held};
    e.engine_destroy(first);
    // Two generations left in every free slot (a slot counts 2^26 - 1).
    constexpr u32 LAST = (1u << 26) - 1;
    skip(LAST - 2);
    u32 turns = 0;
    for (u32 h = 0; turns < 1000 && e.engine_init(&h) == 1; turns++) {
        EXPECT_TRUE(issued.insert(h).second) << "handle " << h << " issued again at turn " << turns;
        EXPECT_TRUE(live(h));
        e.engine_destroy(h);
        EXPECT_FALSE(live(h));
    }
    // The 63 slots the held handle leaves free, two turns each.
    EXPECT_EQ(turns, 126u);
    u32 h = 0;
    EXPECT_EQ(0, e.engine_init(&h)) << "a spent engine gives no handle";
    EXPECT_TRUE(live(held));
    for (u32 dead : issued) {
        if (dead != held) {
            EXPECT_FALSE(live(dead)) << dead;
        }
    }
    // The held handle's slot, freed, has its own generations left.
    e.engine_destroy(held);
    ASSERT_EQ(1, e.engine_init(&h));
    EXPECT_TRUE(issued.insert(h).second);
    e.engine_destroy(h);
    ceng_engine_unload(&e);
}

TEST_F(EngineTest, CleanupWipesOnlyTheEnginesBytes) {
    u8 ctx[CENG_CIPHER_CTX_SIZE];
    memset(ctx, 0x77, sizeof ctx);
    ASSERT_EQ(1, e_.hash_init(4352, e_.handle, ctx));
    e_.cleanup(4352, e_.handle, ctx);
    // The engine's image is wiped; the caller's bytes past it, and all past
    // the 200 bytes of a hash context, are untouched.
    size_t zeros = 0;
    while (zeros < sizeof ctx && ctx[zeros] == 0) zeros++;
    EXPECT_GE(zeros, 12u);
    EXPECT_LE(zeros, CENG_HASH_CTX_SIZE);
    for (size_t i = zeros; i < sizeof ctx; i++) ASSERT_EQ(0x77, ctx[i]) << i;
    u8 buf[16];
    EXPECT_EQ(0, e_.hash_final(4352, e_.handle, ctx, buf, 16));
}

TEST_F(EngineTest, ManyThreadsAtOnce) {
    constexpr int kThreads = 8;
    std::vector<int> bad(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([this, t, &bad] {
            u32 h = 0;
            bool own = (t % 2) == 1 && e_.engine_init(&h) == 1;
            u32 handle = own ? h : e_.handle;
            auto key = pattern(32, static_cast<u32>(t));
            for (int i = 0; i < 200; i++) {
                cipher_alg_id_t id = kCipherIds[(t + i) % zt_countof(kCipherIds)];
                auto in = pattern(64 + static_cast<size_t>(i), static_cast<u32>(t * 1000 + i));
                u32 n = static_cast<u32>(in.size());
                u8 c[CENG_CIPHER_CTX_SIZE];
                u8 out[300], ref[300], back[300];
                if (e_.encrypt_init(id, handle, key.data(), 32, c) != 1) {
                    bad[t]++;
                    continue;
                }
                i32 m = e_.encrypt(id, handle, c, in.data(), n, out, sizeof out);
                i32 r = cipher_encrypt(id, key.data(), 32, in.data(), n, ref, sizeof ref);
                if (m < 1 || m != r || memcmp(out, ref, static_cast<size_t>(m)) != 0) bad[t]++;
                e_.decrypt_init(id, handle, key.data(), 32, c);
                if (e_.decrypt(id, handle, c, out, static_cast<u32>(m), back, sizeof back) !=
                        static_cast<i32>(n) ||
                    memcmp(back, in.data(), n) != 0)
                    bad[t]++;
                u8 d[20], dr[20];
                if (ceng_hash(&e_, 4608, in.data(), n, d, 20) != 20 ||
                    cipher_hash(4608, in.data(), n, dr, 20) != 20 || memcmp(d, dr, 20) != 0)
                    bad[t]++;
            }
            if (own) e_.engine_destroy(h);
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(0, bad[t]) << "thread " << t;
}

}  // namespace
