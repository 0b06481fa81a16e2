#include "util/util_mpool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "os/os_mem.h"

namespace {

// The free lists and the counter of the process's pool, to compare states.
struct pool_state_t {
    u32 counts[MPOOL_N_LISTS];
    u64 off_lists;
    bool operator==(const pool_state_t& o) const {
        return off_lists == o.off_lists && memcmp(counts, o.counts, sizeof counts) == 0;
    }
};

pool_state_t pool_state() {
    pool_state_t s{};
    mpool_t* p = mpool_sys();
    for (u32 k = 0; k < MPOOL_N_LISTS; k++) s.counts[k] = p->lists[k].count;
    mpool_get_usage(nullptr, &s.off_lists);
    return s;
}

// The block a request of n bytes must get, from the header's own size.
u64 class_of(u64 n) {
    u64 s = MPOOL_MIN_BLOCK;
    while (s < n + MPOOL_HDR_SIZE) s *= 2;
    return s;
}

// Every test has a fresh 1 MB pool; it must give every block back.
class MpoolTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mpool_create(1), 1); }
    void TearDown() override { EXPECT_EQ(mpool_destroy(), 1) << "blocks still handed out"; }
};

TEST_F(MpoolTest, EachRequestGetsTheSmallestBlockThatHoldsItAndItsHeader) {
    for (u64 n : {u64{1}, u64{16}, u64{17}, u64{1000}, 64 - MPOOL_HDR_SIZE, 65 - MPOOL_HDR_SIZE, u64{4096}}) {
        void* p = mpool_alloc(n);
        ASSERT_NE(p, nullptr) << n;
        EXPECT_EQ(mpool_owns(p), 1) << n;
        mpool_blk_t* b = mpool_blk_of(p);
        EXPECT_EQ(mpool_blk_size(b), class_of(n)) << n;
        EXPECT_EQ(mpool_blk_is_free(b), 0) << n;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << n;
        // The block's whole usable part is the caller's.
        memset(p, 0xA5, mpool_blk_size(b) - MPOOL_HDR_SIZE);
        // Each block is aligned to its size from the arena's start.
        EXPECT_EQ((reinterpret_cast<u8*>(b) - mpool_sys()->arena) % mpool_blk_size(b), 0) << n;
        mpool_free(p);
    }
    EXPECT_EQ(mpool_alloc(0), nullptr);
    // Sizes whose block would wrap around are refused, not made small.
    EXPECT_EQ(mpool_alloc(UINT64_MAX), nullptr);
    EXPECT_EQ(mpool_alloc(UINT64_MAX - MPOOL_HDR_SIZE + 1), nullptr);
}

TEST(MpoolCarve, A32MbPoolHoldsOneBlockOfEachSizeBelowIt) {
    ASSERT_EQ(mpool_create(32), 1);
    mpool_t* p = mpool_sys();
    u64 pos = 0;
    for (u32 k = 24; k >= 5; k--) {
        ASSERT_EQ(p->lists[k].count, 1u) << k;
        mpool_blk_t* b = p->lists[k].first;
        EXPECT_EQ(reinterpret_cast<u8*>(b) - p->arena, static_cast<i64>(pos)) << k;
        EXPECT_EQ(mpool_blk_size(b), u64{1} << k);
        EXPECT_EQ(mpool_blk_is_free(b), 1);
        pos += u64{1} << k;
    }
    for (u32 k = 0; k < MPOOL_N_LISTS; k++) {
        if (k < 5 || k > 24) {
            EXPECT_EQ(p->lists[k].count, 0u) << k;
        }
    }
    u64 size = 0, off = 0;
    mpool_get_usage(&size, &off);
    EXPECT_EQ(size, 32u << 20);
    EXPECT_EQ(off, 32u);
    // Untouched memory holds the fill byte.
    EXPECT_EQ(p->arena[(32u << 20) - 1], 0xFD);
    EXPECT_EQ(mpool_destroy(), 1);
    EXPECT_EQ(mpool_sys(), nullptr);
    EXPECT_EQ(mpool_destroy(), 0);
}

TEST_F(MpoolTest, BuddiesMergeBackWhateverTheOrderOfFrees) {
    const pool_state_t fresh = pool_state();
    // The carved 64-byte block goes first; the next two requests split the
    // 128-byte block and take its lower half first.
    void* x = mpool_alloc(1);
    void* a = mpool_alloc(1);
    void* b = mpool_alloc(1);
    EXPECT_EQ(mpool_blk_size(mpool_blk_of(a)), 64u);
    EXPECT_EQ(static_cast<u8*>(b) - static_cast<u8*>(a), 64);
    mpool_blk_t* pair = mpool_blk_of(a);
    mpool_free(a);
    mpool_free(b);
    EXPECT_EQ(mpool_blk_size(pair), 128u);
    EXPECT_EQ(mpool_blk_is_free(pair), 1);
    EXPECT_EQ(mpool_sys()->lists[7].first, pair);
    mpool_free(x);
    EXPECT_TRUE(pool_state() == fresh);

    // Many blocks of many sizes freed in a shuffled order merge back, step
    // after step, into the carving they came from.
    std::mt19937 rng(17);
    std::vector<void*> live;
    for (int i = 0; i < 200; i++) {
        void* p = mpool_alloc(1 + rng() % 2000);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(mpool_owns(p), 1);
        live.push_back(p);
    }
    std::shuffle(live.begin(), live.end(), rng);
    for (void* p : live) mpool_free(p);
    EXPECT_TRUE(pool_state() == fresh);
}

TEST_F(MpoolTest, WithoutAFittingBlockTheCHeapServesAndTakesItBack) {
    const pool_state_t fresh = pool_state();
    // The largest block of a 1 MB pool is 512 KB.
    void* big = mpool_alloc(600 * 1024);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(mpool_owns(big), 0);
    memset(big, 1, 600 * 1024);
    EXPECT_TRUE(pool_state() == fresh);
    mpool_free(big);  // to the C heap: the sanitizer runs would catch a mix-up
    EXPECT_TRUE(pool_state() == fresh);
    // The arena used up: the same size that fitted before now comes from the C heap.
    void* half = mpool_alloc(300 * 1024);
    ASSERT_EQ(mpool_owns(half), 1);
    void* more = mpool_alloc(300 * 1024);
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(mpool_owns(more), 0);
    mpool_free(more);
    mpool_free(half);
    EXPECT_TRUE(pool_state() == fresh);
}

TEST(MpoolCreate, WithoutAPoolTheCHeapServes) {
    ASSERT_EQ(mpool_sys(), nullptr);
    void* p = mpool_alloc(100);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(mpool_create(1), 1);
    EXPECT_EQ(mpool_owns(p), 0);
    EXPECT_EQ(mpool_create(1), 0) << "a second pool";
    void* q = mpool_alloc(100);
    EXPECT_EQ(mpool_owns(q), 1);
    EXPECT_EQ(mpool_destroy(), 0) << "destroyed under a block";
    EXPECT_NE(mpool_sys(), nullptr);
    mpool_free(q);
    // Made before the pool, freed while it stands: still the C heap's.
    mpool_free(p);
    EXPECT_EQ(mpool_destroy(), 1);
    EXPECT_EQ(mpool_create(0), 0);
    u64 size = 1, off = 1;
    mpool_get_usage(&size, &off);
    EXPECT_EQ(size + off, 0u);
}

TEST(MpoolCreate, MessagesWhenNoMemoryCanBeHad) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(mpool_create(u64{1} << 30), 0);  // a petabyte
    EXPECT_EQ(mpool_sys(), nullptr);
    EXPECT_EQ(mpool_alloc(u64{1} << 52), nullptr);
    // The sanitizers' allocators may add lines of their own.
    std::string err = ::testing::internal::GetCapturedStderr();
    size_t arena = err.find("ZT Database ERROR: too large of common memory pool configured!\n");
    size_t heap = err.find("out of memory, fail to allocate memory from OS\n");
    EXPECT_NE(arena, std::string::npos) << err;
    EXPECT_NE(heap, std::string::npos) << err;
    EXPECT_LT(arena, heap);
}

TEST_F(MpoolTest, ReallocKeepsWhatFitsAndStrdupCopies) {
    u8* p = static_cast<u8*>(mpool_alloc(100));
    for (int i = 0; i < 100; i++) p[i] = static_cast<u8>(i + 1);
    // Shrinking copies only the new size: the rest of the fresh block keeps
    // the arena's fill.
    u8* q = static_cast<u8*>(mpool_realloc(p, 10));
    ASSERT_NE(q, nullptr);
    for (int i = 0; i < 10; i++) EXPECT_EQ(q[i], i + 1);
    u64 usable = mpool_blk_size(mpool_blk_of(q)) - MPOOL_HDR_SIZE;
    for (u64 i = 10; i < usable; i++) EXPECT_EQ(q[i], 0xFD) << i;
    // Growing copies the old block's usable bytes.
    u8* r = static_cast<u8*>(mpool_realloc(q, 5000));
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 10; i++) EXPECT_EQ(r[i], i + 1);
    EXPECT_EQ(mpool_realloc(r, 0), nullptr) << "a size of 0 keeps the block";
    EXPECT_EQ(r[0], 1);
    mpool_free(r);
    void* fresh = mpool_realloc(nullptr, 40);
    EXPECT_EQ(mpool_owns(fresh), 1);
    mpool_free(fresh);
    // Memory of the C heap is resized there.
    u8* h = static_cast<u8*>(mpool_alloc(700 * 1024));
    ASSERT_EQ(mpool_owns(h), 0);
    h[0] = 42;
    h = static_cast<u8*>(mpool_realloc(h, 800 * 1024));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h[0], 42);
    mpool_free(h);

    char* s = mpool_strdup("zt pool");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "zt pool");
    EXPECT_EQ(mpool_owns(s), 1);
    mpool_free(s);
    EXPECT_EQ(mpool_strdup(nullptr), nullptr);
    mpool_free(nullptr);
}

TEST(MpoolMemory, PhysicalMemoryIsReported) {
    u64 total = os_mem_total_kb(), avail = os_mem_avail_kb();
    EXPECT_GT(total, 1024u);
    EXPECT_GT(avail, 0u);
    EXPECT_LE(avail, total);
}

using MpoolThreads = MpoolTest;

// Threads allocate and free blocks of every size at once; each checks that
// its blocks keep what it wrote, so no block is ever handed out twice.
TEST_F(MpoolThreads, ShareThePoolWithoutSharingABlock) {
    const pool_state_t fresh = pool_state();
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t, &bad] {
            std::mt19937 rng(100 + t);
            std::vector<std::pair<u8*, u32>> live;
            for (int i = 0; i < 4000; i++) {
                if (live.size() < 40 && rng() % 3 != 0) {
                    u32 n = 1 + rng() % 2000;
                    u8* p = static_cast<u8*>(mpool_alloc(n));
                    if (p == nullptr) {
                        bad++;
                        continue;
                    }
                    memset(p, t + 1, n);
                    live.emplace_back(p, n);
                } else if (!live.empty()) {
                    size_t at = rng() % live.size();
                    auto [p, n] = live[at];
                    for (u32 j = 0; j < n; j++)
                        if (p[j] != t + 1) {
                            bad++;
                            break;
                        }
                    mpool_free(p);
                    live[at] = live.back();
                    live.pop_back();
                }
            }
            for (auto [p, n] : live) mpool_free(p);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_TRUE(pool_state() == fresh);
}

}  // namespace
