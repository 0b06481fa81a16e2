/*
 * Checks the hash helpers: how many cells a table gets for an expected entry count, the
 * case-folding hashes of strings and byte ranges, and the three ways to make a table. A table can
 * come from the pool, from a caller's buffer or from an arena. Each must hold the cell array right
 * after the header with every cell null.
 */
#include "util/util_hash.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "util/util_arena.h"
#include "util/util_mpool.h"

namespace {

bool is_prime(u64 v) {
    if (v < 2) return false;
    for (u64 d = 2; d * d <= v; d++)
        if (v % d == 0) return false;
    return true;
}

TEST(HashCells, CountsForTheExpectedEntries) {
    struct {
        u64 n;
        u32 cells;
    } cases[] = {{0, 101},     {10, 149},    {28, 179},     {29, 137},     {50, 151},
                 {100, 211},   {1000, 1117}, {1024, 1151},  {2000, 2221},  {20000, 20369},
                 {u64{1} << 31, 2265695987u}};
    // The counts are pinned exactly because they do not rise in step with n (28 gives 179 but 29
    // gives 137), and only the largest result is checked to be prime.
    for (const auto& c : cases) EXPECT_EQ(hash_calc_cell_count(c.n), c.cells) << c.n;
    EXPECT_TRUE(is_prime(2265695987u));
    // Counts that would pass 32 bits give 0, at once.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(hash_calc_cell_count(4294967295u), 0u);
    EXPECT_EQ(hash_calc_cell_count(4294967295u - 100), 0u);
    EXPECT_EQ(hash_calc_cell_count(u64{1} << 40), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(hash_table_bytes(4294967295u), 0u);
}

TEST(HashFold, CaseOfAsciiLettersIsIgnoredAndBytesAreSigned) {
    // Lower-case a..z count as their upper-case codes: 65+66+67 = 198 for all three spellings, and
    // an empty string sums to 0.
    EXPECT_EQ(hash_str_fold("abc"), 198u);
    EXPECT_EQ(hash_str_fold("ABC"), 198u);
    EXPECT_EQ(hash_str_fold("aBc"), 198u);
    EXPECT_EQ(hash_str_fold(""), 0u);
    // Each byte is added as a signed char: 0xE9 is -23, so "A\xE9" gives 65-23 = 42.
    EXPECT_EQ(hash_str_fold("A\xE9"), static_cast<u32>(65 - 23));
    EXPECT_EQ(hash_str_fold("\xE9"), static_cast<u32>(-23));
    // Only a..z fold: '{' stays itself.
    EXPECT_EQ(hash_str_fold("{"), 123u);
    const u8 bytes[] = {'a', 'b', 'c', 0xE9, 0};
    // The length of 5 covers the trailing 0, which adds nothing: 198 from a, b and c plus -23
    // gives 175.
    EXPECT_EQ(hash_mem_fold(bytes, 5), 198u - 23u);
    EXPECT_EQ(hash_mem_fold(bytes, 0), 0u);
    EXPECT_EQ(hash_calc(0, 101), 0x62946A4Fu % 101);
    EXPECT_EQ(hash_calc(0x62946A4F, 7), 0u);
}

::testing::AssertionResult empty_table(const hash_table_t* t, u64 n) {
    if (t == nullptr) return ::testing::AssertionFailure() << "no table";
    if (t->cell_count != hash_calc_cell_count(n)) return ::testing::AssertionFailure() << t->cell_count;
    // The cells must sit in the same allocation, directly after the header.
    if (t->cells != reinterpret_cast<const hash_cell_t*>(t + 1)) return ::testing::AssertionFailure() << "cells";
    if (t->word1 != 0 || t->word2 != 0) return ::testing::AssertionFailure() << "words";
    for (u32 i = 0; i < t->cell_count; i++)
        if (t->cells[i] != nullptr) return ::testing::AssertionFailure() << "cell " << i;
    return ::testing::AssertionSuccess();
}

TEST(HashTable, EachCreatorGivesATableOfEmptyCells) {
    ASSERT_EQ(mpool_create(1), 1);
    hash_table_t* t = hash_table_create(1000);
    EXPECT_TRUE(empty_table(t, 1000));
    EXPECT_EQ(mpool_owns(t), 1);
    hash_cell_t* c = hash_get_cell(t, 5);
    EXPECT_EQ(c, t->cells + 5);
    hash_table_free(t);
    EXPECT_EQ(hash_table_create(4294967295u), nullptr);

    // Cells are set to empty even over a dirty buffer.
    u64 bytes = hash_table_bytes(50);
    // 50 expected entries give 151 cells, so the buffer holds the header plus 151 cell slots and
    // not one byte less.
    EXPECT_EQ(bytes, sizeof(hash_table_t) + sizeof(hash_cell_t) * 151);
    std::vector<u8> buf(bytes, 0xCC);
    EXPECT_TRUE(empty_table(hash_table_init_in_buffer(50, buf.data(), bytes), 50));
    EXPECT_EQ(hash_table_init_in_buffer(50, buf.data(), bytes - 1), nullptr);
    EXPECT_EQ(hash_table_init_in_buffer(50, nullptr, bytes), nullptr);

    arena_t* heap = arena_create(0);
    ASSERT_NE(heap, nullptr);
    EXPECT_TRUE(empty_table(hash_table_create_in_arena(heap, 20000), 20000));
    EXPECT_EQ(hash_table_create_in_arena(heap, 4294967295u), nullptr);
    arena_free(heap);
    // Returns 1 only when no pool block is still handed out, which shows that hash_table_free gave
    // the table's block back.
    EXPECT_EQ(mpool_destroy(), 1);
}

}  // namespace
