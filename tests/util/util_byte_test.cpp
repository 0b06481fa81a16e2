/*
 * Checks the byte-level helpers. LSN_MIN and LSN_MAX are the two top unsigned values, yet lsn_cmp
 * puts LSN_MIN below every value, 0 included, and LSN_MAX above every value. An LSN splits into a
 * high and a low 32-bit word, and the little-endian readers and writers work at unaligned offsets.
 * A generic doubly linked list links the caller's own nodes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "util/util_byte.h"
#include "util/util_list.h"

namespace {

// lsn_cmp returns -1, 0 or 1. Ordinary values compare as unsigned 64-bit numbers, which is the
// same as comparing the high word first and then the low word.
TEST(LsnOrder, SpecialValuesSortOutsideEveryOtherValue) {
    struct Case {
        lsn_t a, b;
        int expect;
    } cases[] = {
        {LSN_MIN, 0, -1},
        {0, LSN_MIN, 1},
        {LSN_MAX, LSN_MIN, 1},
        {LSN_MIN, LSN_MAX, -1},
        {LSN_MAX, LSN_MAX, 0},
        {LSN_MIN, LSN_MIN, 0},
        {LSN_MAX - 2, LSN_MIN, 1},   // plain unsigned order would say -1
        {LSN_MAX - 2, LSN_MAX, -1},
        {lsn_make(1, 0), lsn_make(0, 0xFFFFFFFF), 1},  // the high word decides
        {lsn_make(0, 5), lsn_make(0, 7), -1},
        {lsn_make(0, 7), lsn_make(0, 5), 1},
        {lsn_make(3, 9), lsn_make(3, 2), 1},
        {lsn_make(3, 2), lsn_make(4, 1), -1},
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lsn_cmp(c.a, c.b), c.expect) << std::hex << c.a << " vs " << c.b;
    }
}

TEST(LsnOrder, PredicatesAndParts) {
    EXPECT_TRUE(lsn_is_zero(0));
    EXPECT_FALSE(lsn_is_zero(LSN_MIN));
    EXPECT_FALSE(lsn_is_zero(LSN_MAX));
    // LSN_MAX is all ones and LSN_MIN is one less, so the min case sits just under max in plain
    // numeric terms.
    EXPECT_TRUE(lsn_is_max(0xFFFFFFFFFFFFFFFFull));
    EXPECT_TRUE(lsn_is_min(0xFFFFFFFFFFFFFFFEull));
    EXPECT_FALSE(lsn_is_min(LSN_MAX));
    EXPECT_EQ(lsn_make(0x12345678, 0x9ABCDEF0), 0x123456789ABCDEF0ull);
    EXPECT_EQ(lsn_get_high(0x123456789ABCDEF0ull), 0x12345678u);
    EXPECT_EQ(lsn_get_low(0x123456789ABCDEF0ull), 0x9ABCDEF0u);
}

// Each write starts at an odd offset and is bordered by 0xEE bytes. The border must survive, so no
// write needs alignment or touches bytes past its width.
TEST(ByteOrder, LittleEndianAtOddOffsets) {
    u8 buf[16];
    memset(buf, 0xEE, sizeof buf);
    le_write_u32(buf + 1, 0x04030201);
    const u8 want32[] = {0xEE, 0x01, 0x02, 0x03, 0x04, 0xEE};
    EXPECT_EQ(memcmp(buf, want32, sizeof want32), 0);
    EXPECT_EQ(le_read_u32(buf + 1), 0x04030201u);

    le_write_u16(buf + 7, 0xBEEF);
    EXPECT_EQ(buf[7], 0xEF);
    EXPECT_EQ(buf[8], 0xBE);
    EXPECT_EQ(le_read_u16(buf + 7), 0xBEEF);

    memset(buf, 0, sizeof buf);
    le_write_u64(buf + 3, 0x0807060504030201ull);
    for (int i = 0; i < 8; i++) EXPECT_EQ(buf[3 + i], i + 1);
    EXPECT_EQ(le_read_u64(buf + 3), 0x0807060504030201ull);
    EXPECT_EQ(le_read_u8(buf + 3), 1);
}

// The high word is written first, each word least significant byte first. So lsn_make(0x04030201,
// 0x08070605) gives bytes 01 through 08.
TEST(ByteOrder, HighWordFirstForm) {
    u8 buf[8];
    // high word bytes 01 02 03 04, low word bytes 05 06 07 08, least significant first
    u64 v = lsn_make(0x04030201, 0x08070605);
    le_write_u64_high_first(buf, v);
    const u8 want[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(memcmp(buf, want, 8), 0);
    EXPECT_EQ(le_read_u64_high_first(buf), v);
}

// lsn_write must give the same bytes as le_write_u64, here at an unaligned address, so LSN_MIN is
// stored as FE followed by seven FF bytes.
TEST(ByteOrder, LsnWriteIsTheEightByteForm) {
    const lsn_t values[] = {0, 1, lsn_make(7, 0x1000), LSN_MIN, LSN_MAX};
    for (lsn_t v : values) {
        u8 a[9], b[9];
        lsn_write(a + 1, v);
        le_write_u64(b + 1, v);
        EXPECT_EQ(memcmp(a + 1, b + 1, 8), 0);
        EXPECT_EQ(lsn_read(a + 1), v);
    }
    u8 m[8];
    lsn_write(m, LSN_MIN);
    EXPECT_EQ(m[0], 0xFE);
    for (int i = 1; i < 8; i++) EXPECT_EQ(m[i], 0xFF);
}

// The list works on any node type that has prev and next pointers.
struct node_t {
    int v;
    node_t* prev;
    node_t* next;
};

// After the inserts the order is d, a, b, c. Removing both end nodes must clear the new end nodes'
// outer links, and util_list_free_all calls its callback once per node before leaving the list
// empty.
TEST(List, AddInsertRemoveKeepsLinksAndCount) {
    util_list_t<node_t> l;
    util_list_init(&l);
    node_t a{1, nullptr, nullptr}, b{2, nullptr, nullptr}, c{3, nullptr, nullptr}, d{0, nullptr, nullptr};
    util_list_add_last(&l, &a);
    util_list_add_last(&l, &c);
    util_list_insert_after(&l, &a, &b);
    util_list_add_first(&l, &d);
    int want[] = {0, 1, 2, 3};
    int i = 0;
    for (node_t* n = l.first; n != nullptr; n = n->next) EXPECT_EQ(n->v, want[i++]);
    EXPECT_EQ(i, 4);
    EXPECT_EQ(l.count, 4u);
    util_list_remove(&l, &d);
    util_list_remove(&l, &c);
    EXPECT_EQ(l.first, &a);
    EXPECT_EQ(l.last, &b);
    EXPECT_EQ(b.next, nullptr);
    EXPECT_EQ(a.prev, nullptr);
    EXPECT_EQ(l.count, 2u);
    int freed = 0;
    util_list_free_all(&l, [&](node_t*) { freed++; });
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(l.count, 0u);
    EXPECT_EQ(l.first, nullptr);
}

}  // namespace
