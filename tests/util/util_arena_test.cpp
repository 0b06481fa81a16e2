#include "util/util_arena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "util/util_mpool.h"

namespace {

u64 pool_in_use() {
    u64 off = 0;
    mpool_get_usage(nullptr, &off);
    return off;
}

// Every test has a fresh 1 MB pool and must give back every block.
class ArenaTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mpool_create(1), 1);
        fresh = pool_in_use();
    }
    void TearDown() override {
        EXPECT_EQ(pool_in_use(), fresh) << "blocks not given back";
        EXPECT_EQ(mpool_destroy(), 1);
    }
    u64 fresh = 0;
};

std::vector<size_t> block_sizes(const arena_t* heap) {
    std::vector<size_t> v;
    for (const arena_t* b = heap; b != nullptr; b = b->next) v.push_back(b->size);
    return v;
}

TEST_F(ArenaTest, NewHeapAndTheFirstPieces) {
    arena_t* h = arena_create(0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->size, ARENA_HDR_SIZE + 64);
    EXPECT_EQ(h->top, ARENA_HDR_SIZE);
    EXPECT_EQ(h->start, ARENA_HDR_SIZE);
    EXPECT_EQ(h->count, 1u);
    EXPECT_EQ(h->first, h);
    EXPECT_EQ(h->last, h);
    EXPECT_EQ(h->kind, ARENA_KIND_POOL);
    EXPECT_EQ(h->total, h->size);
    EXPECT_EQ(ARENA_HDR_SIZE % 8, 0u);
    u8* a = static_cast<u8*>(arena_alloc(h, 1));
    u8* b = static_cast<u8*>(arena_alloc(h, 1));
    EXPECT_EQ(b - a, 8);
    EXPECT_EQ(a, reinterpret_cast<u8*>(h) + ARENA_HDR_SIZE);
    arena_free(h);

    arena_t* sized = arena_create(100);
    ASSERT_NE(sized, nullptr);
    EXPECT_EQ(sized->size, ARENA_HDR_SIZE + 104);
    arena_free(sized);
}

TEST_F(ArenaTest, BlocksDoubleUpToTheCapAndABigPieceGetsItsOwnSize) {
    arena_t* h = arena_create(0);
    // Every new block holds twice the last block's whole size, up to the cap.
    std::vector<size_t> want = {ARENA_HDR_SIZE + 64};
    while (want.size() < 14) {
        size_t usable = 2 * want.back();
        if (usable > ARENA_BLOCK_MAX) usable = ARENA_BLOCK_MAX;
        want.push_back(ARENA_HDR_SIZE + usable);
    }
    EXPECT_EQ(want.back(), ARENA_HDR_SIZE + ARENA_BLOCK_MAX);
    while (h->count < want.size()) ASSERT_NE(arena_alloc(h, 8), nullptr);
    EXPECT_EQ(block_sizes(h), want);
    size_t total = 0;
    for (size_t s : want) total += s;
    EXPECT_EQ(h->total, total);
    // A piece larger than the cap gets a block of exactly its rounded size.
    u8* big = static_cast<u8*>(arena_alloc(h, ARENA_BLOCK_MAX + 3));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(h->last->size, ARENA_HDR_SIZE + ARENA_BLOCK_MAX + 8);
    EXPECT_EQ(big, reinterpret_cast<u8*>(h->last) + ARENA_HDR_SIZE);
    // The next small piece does not fit the full block: a capped one follows.
    ASSERT_NE(arena_alloc(h, 8), nullptr);
    EXPECT_EQ(h->last->size, ARENA_HDR_SIZE + ARENA_BLOCK_MAX);
    arena_empty(h);
    EXPECT_EQ(h->count, 1u);
    EXPECT_EQ(h->top, h->start);
    EXPECT_EQ(h->total, h->size);
    arena_free(h);
}

TEST_F(ArenaTest, FreeingToAMarkDropsTheBlocksAddedSince) {
    arena_t* h = arena_create(0);
    ASSERT_NE(arena_alloc(h, 24), nullptr);
    u8* mark = arena_get_top(h);
    size_t top = h->top;
    // Three pieces: the first fills the first block, the next two spill
    // into two new blocks.
    ASSERT_NE(arena_alloc(h, 40), nullptr);
    ASSERT_NE(arena_alloc(h, 200), nullptr);
    ASSERT_NE(arena_alloc(h, 400), nullptr);
    ASSERT_EQ(h->count, 3u);
    arena_free_top(h, mark);
    EXPECT_EQ(h->count, 1u);
    EXPECT_EQ(h->last, h);
    EXPECT_EQ(h->next, nullptr);
    EXPECT_EQ(h->top, top);
    EXPECT_EQ(h->total, h->size);
    EXPECT_EQ(arena_get_top(h), mark);

    // A mark at the start of a later block frees that block too.
    ASSERT_NE(arena_alloc(h, 40), nullptr);
    arena_t* second = arena_add_block(h, 16);
    ASSERT_NE(second, nullptr);
    u8* at_start = arena_get_top(h);
    ASSERT_NE(arena_alloc(h, 16), nullptr);
    arena_free_to_mark(h, at_start);
    EXPECT_EQ(h->count, 1u);
    // Null and the current top change nothing.
    size_t before = h->top;
    arena_free_top(h, nullptr);
    arena_free_top(h, arena_get_top(h));
    EXPECT_EQ(h->top, before);
    arena_free(h);
}

TEST_F(ArenaTest, AMarkOfAnotherHeapChangesNothing) {
    arena_t* a = arena_create(0);
    arena_t* b = arena_create(0);
    ASSERT_NE(arena_alloc(b, 16), nullptr);
    u8* foreign = arena_get_top(b);
    ASSERT_NE(arena_alloc(a, 40), nullptr);
    ASSERT_NE(arena_alloc(a, 100), nullptr);
    size_t count = a->count, top = a->last->top;
    arena_free_to_mark(a, foreign);
    arena_free_top(a, foreign);
    EXPECT_EQ(a->count, count);
    EXPECT_EQ(a->last->top, top);
    u8 outside[16];
    arena_free_to_mark(a, outside);
    EXPECT_EQ(a->count, count);
    arena_free(a);
    arena_free(b);
}

TEST_F(ArenaTest, AHeapInACallerBufferKeepsTheBuffer) {
    alignas(8) u8 buf[1000];
    // The block starts at the next multiple of 8 and takes the size less 16.
    arena_t* h = arena_create_in_buffer(999, buf + 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(reinterpret_cast<u8*>(h), buf + 8);
    EXPECT_EQ(h->size, util_align_up(999 - 16, 8));
    EXPECT_LE(reinterpret_cast<u8*>(h) + h->size, buf + 1 + 999);
    EXPECT_EQ(h->kind, ARENA_KIND_BUFFER);
    EXPECT_EQ(h->total, 0u);
    ASSERT_NE(arena_alloc(h, 500), nullptr);
    ASSERT_NE(arena_alloc(h, 800), nullptr);
    ASSERT_EQ(h->count, 2u);
    EXPECT_EQ(h->last->kind, ARENA_KIND_POOL);
    EXPECT_EQ(h->total, h->last->size);
    // Freed: the added block goes back to the pool, the buffer stays a heap.
    arena_free(h);
    EXPECT_EQ(pool_in_use(), fresh);
    EXPECT_EQ(h->count, 1u);
    EXPECT_EQ(h->top, h->start);
    EXPECT_NE(arena_alloc(h, 8), nullptr);
    arena_free(h);

    EXPECT_EQ(arena_create_in_buffer(16 + ARENA_HDR_SIZE, buf), nullptr) << "no room for a piece";
    EXPECT_NE(arena_create_in_buffer(16 + ARENA_HDR_SIZE + 8, buf), nullptr);
    EXPECT_EQ(arena_create_in_buffer(15, buf), nullptr);
    EXPECT_EQ(arena_create_in_buffer(500, nullptr), nullptr);
}

TEST_F(ArenaTest, PiecesAreClearedCopiedOrRefused) {
    arena_t* h = arena_create(0);
    u8* z = static_cast<u8*>(arena_alloc(h, 30));
    memset(z, 0xEE, 30);
    arena_empty(h);
    u8* y = static_cast<u8*>(arena_zalloc(h, 30));
    ASSERT_EQ(y, z);
    for (int i = 0; i < 30; i++) EXPECT_EQ(y[i], 0);
    char* s = arena_strdup(h, "heap text");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "heap text");
    EXPECT_EQ(arena_strdup(h, nullptr), nullptr);
    // A size that cannot be rounded and carried leaves the heap as it was.
    size_t count = h->count, top = h->last->top, total = h->total;
    EXPECT_EQ(arena_alloc(h, SIZE_MAX - 3), nullptr);
    EXPECT_EQ(arena_alloc(h, SIZE_MAX - ARENA_HDR_SIZE), nullptr);
    // One the pool and the C heap cannot give, too.
    EXPECT_EQ(arena_alloc(h, size_t{1} << 52), nullptr);
    EXPECT_EQ(h->count, count);
    EXPECT_EQ(h->last->top, top);
    EXPECT_EQ(h->total, total);
    arena_free(h);
    EXPECT_EQ(arena_sys_init(), 1);
}

TEST_F(ArenaTest, ASnapshotPutsTheHeapBack) {
    arena_t* h = arena_create(0);
    arena_t* keep = arena_create(0);
    char* a = arena_strdup(h, "first piece of text");
    char* b = arena_strdup(h, "second piece of text, in a block of its own");
    ASSERT_EQ(h->count, 2u);
    u8* keep_top = arena_get_top(keep);
    arena_snapshot_t* snap = arena_snapshot(h, keep);
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->copies.count, 2u);
    EXPECT_EQ(snap->copies.first->block, h);
    // Changed, grown and emptied in part after the snapshot...
    a[0] = 'X';
    b[0] = 'Y';
    for (int i = 0; i < 5; i++) ASSERT_NE(arena_alloc(h, 300), nullptr);
    ASSERT_GT(h->count, 2u);
    // ...and put back as it was.
    ASSERT_EQ(arena_restore(snap), 1);
    EXPECT_EQ(h->count, 2u);
    EXPECT_STREQ(a, "first piece of text");
    EXPECT_STREQ(b, "second piece of text, in a block of its own");
    EXPECT_EQ(h->last->next, nullptr);
    EXPECT_EQ(h->total, h->size + h->last->size);
    EXPECT_EQ(arena_get_top(keep), keep_top) << "the snapshot is freed";
    EXPECT_NE(arena_alloc(h, 64), nullptr);

    // A heap freed below the snapshot's blocks is not written over.
    arena_snapshot_t* old = arena_snapshot(h, keep);
    ASSERT_NE(old, nullptr);
    arena_empty(h);
    EXPECT_EQ(arena_restore(old), 0);
    EXPECT_EQ(h->count, 1u);
    EXPECT_EQ(arena_snapshot(h, h), nullptr);
    arena_free(h);
    arena_free(keep);
}

}  // namespace
