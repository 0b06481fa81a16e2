// File space through the engine: new header pages at literal offsets, the
// order of their logged writes, formatting across a descriptor interval,
// pages and extents handed out and given back, growth, new files, and the
// mended cases; threads allocating and adding files in one group.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "dta/fil.h"
#include "dta/fspace.h"
#include "knl/buf3.h"
#include "knl/minitx.h"
#include "knl/redo_rec.h"
#include "os/os_file.h"
#include "sample_int.h"
#include "space_test_util.h"
#include "util/util_byte.h"

namespace {

using Bytes = std::vector<u8>;
using space_test::DB;

u16 r16(const Bytes& b, size_t at) { return le_read_u16(b.data() + at); }
u32 r32(const Bytes& b, size_t at) { return le_read_u32(b.data() + at); }
u64 r64(const Bytes& b, size_t at) { return le_read_u64(b.data() + at); }

bool all_bytes(const Bytes& b, size_t from, size_t to, u8 v) {
    for (size_t i = from; i < to; i++)
        if (b[i] != v) return false;
    return true;
}

// A list address at a byte of a page image, and a base's fields.
struct Addr {
    u16 file;
    u32 page;
    u16 offset;
    bool operator==(const Addr&) const = default;
};
Addr addr_at(const Bytes& b, size_t at) { return {r16(b, at), r32(b, at + 2), r16(b, at + 6)}; }
constexpr Addr NUL = {0xFFFF, 0xFFFFFFFF, 0xFFFF};

void PrintTo(const Addr& a, std::ostream* os) { *os << "(" << a.file << ", " << a.page << ", " << a.offset << ")"; }

// Runs f in a mini-transaction of the test's database.
template <typename F>
void in_mtr(F f) {
    minitx_t m;
    minitx_start(&m, DB);
    f(&m);
    minitx_commit(&m);
}

u32 free_pageno_of(u16 file) {
    u32 v = 0;
    in_mtr([&](minitx_t* m) { v = fspace_hdr_free_pageno_get(m, fspace_file_hdr_get(m, 0, file)); });
    return v;
}

u32 list_len(u32 base_ofs) {
    u32 n = 0;
    in_mtr([&](minitx_t* m) { n = plist_len_get(m, fspace_group_hdr_get(m, 0) + base_ofs); });
    return n;
}

std::vector<plist_addr_t> list_of(u32 base_ofs) {
    std::vector<plist_addr_t> out;
    in_mtr([&](minitx_t* m) {
        u8* h0 = fspace_group_hdr_get(m, 0);
        u32 len = plist_len_get(m, h0 + base_ofs);
        for (plist_addr_t a = plist_first_get(m, h0 + base_ofs); !plist_addr_is_null(a) && out.size() <= len;
             a = plist_next_get(m, fspace_xdesc_from_addr(m, 0, a)))
            out.push_back(a);
    });
    return out;
}

// Pages of 4096, extents of 64: 64 descriptors a page, one every 4096 pages.
class SpaceE64 : public space_test::SpaceTest {
protected:
    SpaceE64() { extent_ = 64; }
};

// Pages of 4096, extents of 8: descriptor pages every 512 pages.
class SpaceE8 : public space_test::SpaceTest {};

// Pages of 8192, extents of 64, as the growth's sizes are given for.
class SpaceP8192 : public space_test::SpaceTest {
protected:
    SpaceP8192() {
        page_size_ = 8192;
        extent_ = 64;
    }
};

TEST_F(SpaceE64, NewGroupsPageZeroAtLiteralOffsets) {
    add(0, 100);
    Bytes b = bytes(0);
    ASSERT_EQ(b.size(), 100u * 4096);
    EXPECT_EQ(r16(b, 0), 0);
    EXPECT_EQ(r16(b, 2), 0);
    EXPECT_EQ(r32(b, 4), 0u);
    EXPECT_TRUE(all_bytes(b, 8, 20, 0xFF));
    EXPECT_EQ(r32(b, 20), 19u);
    EXPECT_EQ(r64(b, 28), r64(b, 4096 - 8));
    EXPECT_EQ(r64(b, 36), 0u);  // the group header's LSN
    for (size_t base : {44u, 64u, 84u}) {
        EXPECT_EQ(r32(b, base), 0u) << base;
        EXPECT_TRUE(all_bytes(b, base + 4, base + 20, 0xFF)) << base;
    }
    // The frag list: length 1, first = last = (0, 0, 145).
    EXPECT_EQ(r32(b, 104), 1u);
    EXPECT_EQ(addr_at(b, 108), (Addr{0, 0, 145}));
    EXPECT_EQ(addr_at(b, 116), (Addr{0, 0, 145}));
    EXPECT_TRUE(all_bytes(b, 124, 137, 0));
    // 100 pages: the second extent does not fit, so nothing is added.
    EXPECT_EQ(r32(b, 137), 100u);
    EXPECT_EQ(r32(b, 141), 64u);
    // Descriptor 0: null links, FRAG, segment 0, pages 0 to 7 in use.
    EXPECT_TRUE(all_bytes(b, 145, 161, 0xFF));
    EXPECT_EQ(r32(b, 161), 1202u);
    EXPECT_EQ(r32(b, 165), 0u);
    EXPECT_EQ(b[169], 0x00);
    EXPECT_TRUE(all_bytes(b, 170, 177, 0xFF));
    for (u32 i = 1; i < 64; i++) {
        size_t x = 145 + 32 * i;
        EXPECT_TRUE(all_bytes(b, x, x + 16, 0)) << i;
        EXPECT_EQ(r32(b, x + 16), 1204u) << i;
        EXPECT_EQ(r32(b, x + 20), 0u) << i;
        EXPECT_TRUE(all_bytes(b, x + 24, x + 32, 0xFF)) << i;
    }
    EXPECT_TRUE(all_bytes(b, 145 + 32 * 64, 4096 - 8, 0));
    // Pages 1 to 99 stay as the file was created.
    for (u32 p = 1; p < 100; p++) {
        EXPECT_EQ(r32(b, p * 4096 + 4), p);
        EXPECT_TRUE(all_bytes(b, p * 4096 + 8, (p + 1) * 4096, 0)) << p;
    }
}

TEST_F(SpaceE64, SecondFilesPageZeroJoinsTheGroupsFragList) {
    add(0, 100);
    add(1, 100);
    Bytes b = bytes(1);
    EXPECT_EQ(r16(b, 2), 1);
    EXPECT_EQ(r32(b, 20), 19u);
    EXPECT_TRUE(all_bytes(b, 36, 137, 0));
    EXPECT_EQ(r32(b, 137), 100u);
    EXPECT_EQ(r32(b, 141), 64u);
    EXPECT_EQ(r32(b, 161), 1202u);
    EXPECT_EQ(b[169], 0x7F);
    EXPECT_TRUE(all_bytes(b, 170, 177, 0xFF));
    // Appended to the group's frag list after file 0's first extent.
    EXPECT_EQ(addr_at(b, 145), (Addr{0, 0, 145}));
    EXPECT_EQ(addr_at(b, 153), NUL);
    Bytes h = zt_test::read_file(path(0));
    EXPECT_EQ(r32(h, 104), 2u);
    EXPECT_EQ(addr_at(h, 108), (Addr{0, 0, 145}));
    EXPECT_EQ(addr_at(h, 116), (Addr{1, 0, 145}));
    EXPECT_EQ(addr_at(h, 153), (Addr{1, 0, 145}));
}

TEST_F(SpaceE8, AnExtentOfOnlyOwnPagesIsFullOnNoList) {
    add(0, 64);
    Bytes b = bytes(0);
    EXPECT_TRUE(all_bytes(b, 145, 161, 0xFF));
    EXPECT_EQ(r32(b, 161), 1201u);
    EXPECT_EQ(b[169], 0x00);
    EXPECT_TRUE(all_bytes(b, 170, 177, 0));  // past the extent's bits
    // The frag list is empty; the second extent went to the free list.
    EXPECT_EQ(r32(b, 104), 0u);
    EXPECT_TRUE(all_bytes(b, 108, 124, 0xFF));
    EXPECT_EQ(r32(b, 84), 1u);
    EXPECT_EQ(addr_at(b, 88), (Addr{0, 0, 177}));
    EXPECT_EQ(addr_at(b, 96), (Addr{0, 0, 177}));
    EXPECT_EQ(r32(b, 177 + 16), 1203u);
    EXPECT_EQ(b[177 + 24], 0xFF);
    EXPECT_EQ(r32(b, 141), 16u);
}

// Page 0 of a new group, its logged writes in the order of their steps.
TEST_F(SpaceE64, HeaderPageInitLogsEveryStepInOrder) {
    minitx_t m;
    minitx_start(&m, DB);
    fspace_hdr_page_init(&m, 0, 0, 0, 100);
    std::vector<space_test::rec_t> got = space_test::records(&m);
    std::vector<std::pair<u16, u8>> want;  // offset, type
    auto addr = [&](u32 at, bool null_page) {
        want.push_back({static_cast<u16>(at), REDO_WRITE_U16});
        want.push_back({static_cast<u16>(at + 2), null_page ? REDO_WRITE_U32 : REDO_WRITE_U32_ZERO});
        want.push_back({static_cast<u16>(at + 6), REDO_WRITE_U16});
    };
    want.push_back({0, REDO_PAGE_CREATE});
    want.push_back({36, REDO_WRITE_U64_ZERO});
    for (u32 base : {84u, 104u, 44u, 64u}) {
        want.push_back({static_cast<u16>(base), REDO_WRITE_U32_ZERO});
        addr(base + 4, true);
        addr(base + 12, true);
    }
    want.push_back({137, REDO_WRITE_U32});
    want.push_back({141, REDO_WRITE_U32});
    auto init = [&](u32 x) {
        want.push_back({static_cast<u16>(x + 20), REDO_WRITE_U32_ZERO});
        want.push_back({static_cast<u16>(x + 16), REDO_WRITE_U32});
        for (u32 i = 0; i < 8; i++) want.push_back({static_cast<u16>(x + 24 + i), REDO_WRITE_U8});
    };
    for (u32 i = 0; i < 64; i++) {
        init(145 + 32 * i);
        want.push_back({static_cast<u16>(145 + 32 * i + 16), REDO_WRITE_U32});
    }
    init(145);
    for (u32 i = 0; i < 8; i++) want.push_back({169, REDO_WRITE_U8});  // pages 0 to 7 in use
    want.push_back({161, REDO_WRITE_U32});                              // FRAG
    addr(145, true);                                                   // node prev null
    addr(153, true);                                                   // node next null
    addr(108, false);                                                  // first of frag = (0, 0, 145)
    addr(116, false);                                                  // last of frag
    want.push_back({104, REDO_WRITE_U32});                              // length 1
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].addr.page_no, 0u);
        EXPECT_EQ(got[i].type, want[i].second);
        if (got[i].type != REDO_PAGE_CREATE) {
            EXPECT_EQ(got[i].offset, want[i].first);
        }
    }
    minitx_commit(&m);
}

TEST_F(SpaceE64, FormattingCrossesADescriptorInterval) {
    add(0, 8192);
    EXPECT_EQ(free_pageno_of(0), 128u);
    // Extent by extent up to the interval: every one goes to the free list.
    for (u32 p = 128; p < 4096; p += 64) {
        int r = 0;
        in_mtr([&](minitx_t* m) { r = fspace_extent_add(m, 0, 0); });
        ASSERT_EQ(r, 1) << p;
    }
    EXPECT_EQ(free_pageno_of(0), 4096u);
    EXPECT_EQ(list_len(84), 63u);
    // The next extent is the descriptor page's own: on the frag list, 0.
    int r = 1;
    in_mtr([&](minitx_t* m) { r = fspace_extent_add(m, 0, 0); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(free_pageno_of(0), 4160u);
    std::vector<plist_addr_t> frag = list_of(104);
    ASSERT_EQ(frag.size(), 2u);
    EXPECT_EQ(frag[1].page_no, 4096u);
    EXPECT_EQ(frag[1].offset, 145);
    // Across the group: the same file once more, extent 4160 added.
    u32 added = 0;
    in_mtr([&](minitx_t* m) { added = fspace_group_add_extents(m, 0); });
    EXPECT_EQ(added, 1u);
    EXPECT_EQ(free_pageno_of(0), 4224u);
    std::vector<plist_addr_t> fr = list_of(84);
    ASSERT_EQ(fr.size(), 64u);
    EXPECT_EQ(fr.back().page_no, 4096u);
    EXPECT_EQ(fr.back().offset, 177);
    Bytes b = bytes(0);
    size_t q = 4096u * 4096;
    EXPECT_EQ(r32(b, q + 4), 4096u);
    EXPECT_EQ(r32(b, q + 20), 18u);
    EXPECT_TRUE(all_bytes(b, q + 36, q + 145, 0));  // no file or group header
    EXPECT_EQ(r32(b, q + 161), 1202u);
    EXPECT_EQ(b[q + 169], 0x7F);
    EXPECT_EQ(r32(b, q + 177 + 16), 1203u);
    EXPECT_EQ(r32(b, q + 209 + 16), 1204u);
    EXPECT_EQ(r32(b, 141), 4224u);
}

// A file of 768 pages: extent 0 (FRAG, page 0 in use) and extents 1 to 11
// formatted, free.
class SpaceTake : public SpaceE64 {
protected:
    void SetUp() override {
        SpaceE64::SetUp();
        add(0, 768);
        for (int i = 0; i < 10; i++) in_mtr([&](minitx_t* m) { EXPECT_EQ(fspace_extent_add(m, 0, 0), 1); });
        ASSERT_EQ(free_pageno_of(0), 768u);
        ASSERT_EQ(list_len(84), 11u);
    }
    page_link_t alloc(u16 hint_file, u32 hint_page) {
        page_link_t got = PAGE_NULL_ADDR;
        in_mtr([&](minitx_t* m) { got = fspace_page_alloc(m, fspace_group_hdr_get(m, 0), 0, hint_file, hint_page); });
        return got;
    }
    u32 state_of(u32 p) {
        u32 s = 0;
        in_mtr([&](minitx_t* m) { s = fspace_xdesc_state_get(m, fspace_xdesc_get(m, 0, 0, p)); });
        return s;
    }
};

TEST_F(SpaceTake, PagesOfAnExtentOneByOneUntilFull) {
    page_link_t a = alloc(0, 64);
    EXPECT_EQ(a.file_id, 0);
    EXPECT_EQ(a.page_no, 64u);
    EXPECT_EQ(state_of(64), FSPACE_XDESC_FRAG);
    EXPECT_EQ(list_len(104), 2u);
    EXPECT_EQ(list_len(84), 10u);
    EXPECT_EQ(alloc(0, 64).page_no, 65u);
    for (u32 p = 66; p < 127; p++) ASSERT_EQ(alloc(0, 100).page_no, p);
    EXPECT_EQ(state_of(64), FSPACE_XDESC_FRAG);
    // The 64th page makes the extent FULL and takes it off the frag list.
    EXPECT_EQ(alloc(0, 64).page_no, 127u);
    EXPECT_EQ(state_of(64), FSPACE_XDESC_FULL);
    EXPECT_EQ(list_len(104), 1u);
    // A hint in a FULL extent: the frag list's first extent gives its first
    // free page (pages 0 to 7 are the file space's own).
    EXPECT_EQ(alloc(0, 64).page_no, 8u);
}

TEST_F(SpaceTake, FreedExtentsKeepAddressOrder) {
    for (int i = 0; i < 11; i++)
        in_mtr([&](minitx_t* m) { EXPECT_NE(fspace_extent_alloc(m, 0, PAGE_NULL_FILE, 0), nullptr); });
    EXPECT_EQ(list_len(84), 0u);
    // Nothing left to format: none.
    in_mtr([&](minitx_t* m) { EXPECT_EQ(fspace_extent_alloc(m, 0, PAGE_NULL_FILE, 0), nullptr); });
    for (u32 p : {640u, 128u, 384u}) in_mtr([&](minitx_t* m) { fspace_extent_free(m, 0, 0, p); });
    std::vector<plist_addr_t> l = list_of(84);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0].offset, 145 + 32 * 2);
    EXPECT_EQ(l[1].offset, 145 + 32 * 6);
    EXPECT_EQ(l[2].offset, 145 + 32 * 10);
    Bytes b = bytes(0);
    for (u32 x : {2u, 6u, 10u}) {
        const u8* d = space_test::xdesc_of(b, 4096, x);
        EXPECT_EQ(le_read_u32(d + 16), 1203u);
        EXPECT_EQ(le_read_u32(d + 20), 0u);
        EXPECT_EQ(le_read_u64(d + 24), ~0ull);
    }
    // The hinted extent when it is free and no segment's.
    in_mtr([&](minitx_t* m) {
        u8* d = fspace_extent_alloc(m, 0, 0, 390);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(fspace_xdesc_first_page(d), 384u);
    });
    EXPECT_EQ(list_len(84), 2u);
}

// A free list whose links run in a circle: the ordered insert walks no
// further than the list's length and appends.
TEST_F(SpaceTake, TheOrderedInsertTrustsTheLinksNoFurtherThanTheLength) {
    for (int i = 0; i < 11; i++)
        in_mtr([&](minitx_t* m) { EXPECT_NE(fspace_extent_alloc(m, 0, PAGE_NULL_FILE, 0), nullptr); });
    for (u32 p : {128u, 384u}) in_mtr([&](minitx_t* m) { fspace_extent_free(m, 0, 0, p); });
    in_mtr([&](minitx_t* m) {
        plist_next_set(m, fspace_xdesc_get(m, 0, 0, 384), plist_node_addr(fspace_xdesc_get(m, 0, 0, 128)));
    });
    in_mtr([&](minitx_t* m) { fspace_extent_free(m, 0, 0, 640); });
    EXPECT_EQ(list_len(84), 3u);
    in_mtr([&](minitx_t* m) {
        EXPECT_EQ(plist_last_get(m, fspace_free_base(fspace_group_hdr_get(m, 0))).offset, 145 + 32 * 10);
    });
}

// A FRAG extent whose bits say every page is used: made FULL, off the frag
// list, and the page comes from the next source.
TEST_F(SpaceTake, AFragExtentWithNoFreePageGoesFullAndTheNextSourceGives) {
    in_mtr([&](minitx_t* m) {
        u8* d = fspace_xdesc_get(m, 0, 0, 0);
        for (u32 i = 0; i < 64; i++) fspace_xdesc_bit_set(m, d, i, 0);
    });
    EXPECT_EQ(state_of(0), FSPACE_XDESC_FRAG);
    page_link_t none = PAGE_NULL_ADDR;
    int took = 1;
    in_mtr([&](minitx_t* m) { took = fspace_page_take(m, fspace_group_hdr_get(m, 0), fspace_xdesc_get(m, 0, 0, 0), &none); });
    EXPECT_EQ(took, 0);
    EXPECT_TRUE(page_link_is_null(none));
    EXPECT_EQ(state_of(0), FSPACE_XDESC_FULL);
    EXPECT_EQ(list_len(104), 0u);
    // Once more with the extent on the frag list, through the allocator.
    in_mtr([&](minitx_t* m) {
        u8* h0 = fspace_group_hdr_get(m, 0);
        u8* d = fspace_xdesc_get(m, 0, 0, 0);
        fspace_xdesc_state_set(m, d, FSPACE_XDESC_FRAG);
        plist_add_last(m, fspace_frag_base(h0), d);
    });
    page_link_t a = alloc(0, 3);
    EXPECT_EQ(a.page_no, 64u);  // the free list's first extent
    EXPECT_EQ(state_of(0), FSPACE_XDESC_FULL);
    EXPECT_EQ(list_len(104), 1u);
}

// An extent neither FREE nor FRAG gives no page and is left as it was, not a
// byte logged; the allocator hinted at it takes from the frag list instead.
TEST_F(SpaceTake, AnExtentNeitherFreeNorFragGivesNothing) {
    u32 expect = 8;  // the frag list's extent 0: pages 0 to 7 are the file space's own
    for (u32 state : {FSPACE_XDESC_FULL, FSPACE_XDESC_NOUSE, FSPACE_XDESC_SEG_OWNED}) {
        SCOPED_TRACE(state);
        in_mtr([&](minitx_t* m) {
            u8* d = fspace_xdesc_get(m, 0, 0, 64);
            plist_remove(m, fspace_free_base(fspace_group_hdr_get(m, 0)), d);
            fspace_xdesc_state_set(m, d, state);
        });
        u32 free_len = list_len(84), frag_len = list_len(104);
        in_mtr([&](minitx_t* m) {
            u8* h0 = fspace_group_hdr_get(m, 0);
            u8* d = fspace_xdesc_get(m, 0, 0, 64);
            page_link_t out = {0, 0};
            EXPECT_EQ(fspace_page_take(m, h0, d, &out), 0);
            EXPECT_TRUE(page_link_is_null(out));
            EXPECT_TRUE(space_test::records(m).empty());
            EXPECT_EQ(le_read_u64(d + 24), ~0ull);
        });
        EXPECT_EQ(state_of(64), state);
        EXPECT_EQ(list_len(84), free_len);
        EXPECT_EQ(list_len(104), frag_len);
        EXPECT_EQ(alloc(0, 70).page_no, expect++);
        // Back on the free list for the next state.
        in_mtr([&](minitx_t* m) {
            u8* d = fspace_xdesc_get(m, 0, 0, 64);
            fspace_xdesc_state_set(m, d, FSPACE_XDESC_FREE);
            plist_add_first(m, fspace_free_base(fspace_group_hdr_get(m, 0)), d);
        });
    }
}

// A formatted end whose next extent would reach past 2^32 - 1 pages: nothing
// fits, nothing is formatted.
TEST_F(SpaceTake, TheNextExtentIsMeasuredIn64Bits) {
    in_mtr([&](minitx_t* m) {
        u8* f = fspace_file_hdr_get(m, 0, 0);
        minitx_write_u32(m, f + 137, 0xFFFFFFFFu);
        minitx_write_u32(m, f + 141, 0xFFFFFFC0u);
    });
    Bytes before = bytes(0);
    int r = 1;
    in_mtr([&](minitx_t* m) {
        r = fspace_extent_add(m, 0, 0);
        EXPECT_TRUE(space_test::records(m).empty());
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(free_pageno_of(0), 0xFFFFFFC0u);
    EXPECT_EQ(list_len(84), 11u);
    EXPECT_TRUE(bytes(0) == before);
}

// Hints that name no formatted page of the group are passed over: no file
// (0xFFFF), a file the group does not have, a page past free_pageno, a page
// past the file's end.
TEST_F(SpaceTake, HintsOutsideTheFormattedSpaceArePassedOver) {
    struct Case {
        u16 file;
        u32 page;
    } cases[] = {{PAGE_NULL_FILE, 0}, {7, 64}, {0, 768}, {0, 100000}};
    // From the frag list's extent 0, whose pages 0 to 7 are in use.
    u32 expect = 8;
    for (const Case& c : cases) {
        page_link_t a = alloc(c.file, c.page);
        EXPECT_EQ(a.file_id, 0) << c.file << " " << c.page;
        EXPECT_EQ(a.page_no, expect++) << c.file << " " << c.page;
    }
    in_mtr([&](minitx_t* m) {
        u8* d = fspace_extent_alloc(m, 0, 7, 64);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(fspace_xdesc_first_page(d), 64u);
    });
}

TEST_F(SpaceTake, BitWritesOnlyWhenTheyChangeAPageOfTheExtent) {
    minitx_t m;
    minitx_start(&m, DB);
    u8* d = fspace_xdesc_get(&m, 0, 0, 64);
    size_t before = space_test::records(&m).size();
    u8 next = d[32];
    EXPECT_EQ(fspace_xdesc_bit_set(&m, d, 5, 1), 0);   // already free
    EXPECT_EQ(fspace_xdesc_bit_set(&m, d, 64, 1), 0);  // not a page of the extent
    EXPECT_EQ(fspace_xdesc_bit_set(&m, d, 200, 1), 0);
    EXPECT_EQ(space_test::records(&m).size(), before);
    EXPECT_EQ(le_read_u64(d + 24), ~0ull);
    EXPECT_EQ(d[32], next);  // the next descriptor's first byte
    EXPECT_EQ(fspace_xdesc_bit_set(&m, d, 5, 0), 1);
    EXPECT_EQ(d[24], 0xFB);
    EXPECT_EQ(space_test::records(&m).size(), before + 1);
    EXPECT_EQ(fspace_xdesc_bit_find(&m, d, 0, 10), 5u);
    EXPECT_EQ(fspace_xdesc_from_addr(&m, 0, PLIST_NULL_FILE, 3, 145), nullptr);
    minitx_commit(&m);
}

TEST_F(SpaceTake, AFormattedEndOffTheExtentGridFormatsNothing) {
    in_mtr([&](minitx_t* m) { minitx_write_u32(m, fspace_file_hdr_get(m, 0, 0) + 141, 70); });
    Bytes before = bytes(0);
    int r = 1;
    in_mtr([&](minitx_t* m) { r = fspace_extent_add(m, 0, 0); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(free_pageno_of(0), 70u);
    Bytes after = bytes(0);
    EXPECT_TRUE(std::equal(before.begin() + 36, before.begin() + 4088, after.begin() + 36));
}

TEST_F(SpaceTake, UsedPagesCountTheFormattedExtentsOnly) {
    EXPECT_EQ(fspace_file_used_pages(DB, 0, 0, 768), 8u);
    for (int i = 0; i < 3; i++) alloc(0, 64);
    EXPECT_EQ(fspace_file_used_pages(DB, 0, 0, 768), 11u);
    EXPECT_EQ(fspace_file_used_pages(DB, 0, 0, 64), 8u);
    EXPECT_EQ(fspace_file_used_pages(DB, 0, 0, 65), 11u);  // extent 1 starts below 65
    // Garbage in a descriptor at and past free_pageno is not counted.
    in_mtr([&](minitx_t* m) { minitx_write_u32(m, fspace_file_hdr_get(m, 0, 0) + 141, 640); });
    in_mtr([&](minitx_t* m) { minitx_write_u8(m, fspace_xdesc_get(m, 0, 0, 640) + 24, 0); });
    EXPECT_EQ(fspace_file_used_pages(DB, 0, 0, 768), 11u);
    EXPECT_EQ(fspace_file_used_pages(DB, 0, 1, 768), 0u);  // no such file
}

TEST_F(SpaceE8, NewFilesAreRefusedWithNothingLeftBehind) {
    add(0, 64);
    // Below one extent.
    EXPECT_EQ(fspace_file_add(DB, 0, path(1).c_str(), 7, 0), 0);
    EXPECT_FALSE(zt_test::file_exists(path(1)));
    // A path that is there already, not replaced.
    ASSERT_TRUE(zt_test::write_text(path(1), "mine"));
    EXPECT_EQ(fspace_file_add(DB, 0, path(1).c_str(), 64, 0), 0);
    EXPECT_EQ(zt_test::read_text(path(1)), "mine");
    // Replaced when the engine does not hold it.
    EXPECT_EQ(fspace_file_add(DB, 0, path(1).c_str(), 64, 1), 1);
    EXPECT_EQ(zt_test::file_size(path(1)), 64u * 4096);
    // A file the engine holds is never replaced.
    Bytes held = bytes(0);
    EXPECT_EQ(fspace_file_add(DB, 0, path(0).c_str(), 64, 1), 0);
    EXPECT_EQ(bytes(0), held);
    // A path registered elsewhere: the file made for it goes again.
    ASSERT_NE(fil_group_create(DB, "ROLL", 1), nullptr);
    ASSERT_NE(fil_file_create(DB, 1, path(2).c_str(), 0), nullptr);
    EXPECT_EQ(fspace_file_add(DB, 0, path(2).c_str(), 64, 0), 0);
    EXPECT_FALSE(zt_test::file_exists(path(2)));
    // A group the engine does not know.
    EXPECT_EQ(fspace_file_add(DB, 9, path(3).c_str(), 64, 0), 0);
    EXPECT_FALSE(zt_test::file_exists(path(3)));
    EXPECT_EQ(fil_group_file_count(DB, 0), 2u);
}

// Two files of one extent each: no free extent and nothing unformatted.
class SpaceGrowth : public SpaceP8192 {
protected:
    void SetUp() override {
        SpaceP8192::SetUp();
        add(0, 64);
        add(1, 64);
    }
    u32 size_of(u16 file) {
        u32 v = 0;
        in_mtr([&](minitx_t* m) { v = fspace_hdr_size_get(m, fspace_file_hdr_get(m, 0, file)); });
        return v;
    }
};

TEST_F(SpaceGrowth, ReservationsGrowTheSmallestFileFirst) {
    EXPECT_EQ(fspace_group_extend(DB, 0, 0), 1);
    EXPECT_EQ(size_of(0), 64u);
    // One extent: 1 MB of pages, 128.
    EXPECT_EQ(fspace_group_extend(DB, 0, 1), 1);
    EXPECT_EQ(size_of(0), 192u);
    EXPECT_EQ(size_of(1), 64u);
    // Three: 3 x 64 = 192 pages, on the now smaller file 1.
    EXPECT_EQ(fspace_group_extend(DB, 0, 3), 1);
    EXPECT_EQ(size_of(1), 256u);
    EXPECT_EQ(bytes(0).size(), 192u * 8192);
    EXPECT_EQ(bytes(1).size(), 256u * 8192);
    EXPECT_EQ(r32(bytes(1), 137), 256u);
    EXPECT_EQ(fspace_extents_release(DB, 0, 4), 1);
}

TEST_F(SpaceGrowth, AFailedGrowthLeavesFilesAndHeadersAsTheyWere) {
    os_fault_seam.fail_write_at = 1;
    os_fault_seam.fail_write_run = 1000000;
    EXPECT_EQ(fspace_group_extend(DB, 0, 1), 0);
    os_fault_seam_reset();
    EXPECT_EQ(size_of(0), 64u);
    EXPECT_EQ(size_of(1), 64u);
    EXPECT_EQ(zt_test::file_size(path(0)), 64u * 8192);
    EXPECT_EQ(zt_test::file_size(path(1)), 64u * 8192);
}

// A reservation the growth cannot meet, because the group has handed out
// more than it holds: every file grows once, and the answer is 0.
TEST_F(SpaceGrowth, EachFileGrowsOnceWhenTheReservationStillFails) {
    ASSERT_EQ(fil_group_reserve(DB, 0, 100, 100), 1);
    EXPECT_EQ(fspace_group_extend(DB, 0, 1), 0);
    EXPECT_EQ(size_of(0), 192u);
    EXPECT_EQ(size_of(1), 192u);
    EXPECT_EQ(zt_test::file_size(path(0)), 192u * 8192);
    EXPECT_EQ(zt_test::file_size(path(1)), 192u * 8192);
}

// A header formatted past its size offers nothing unformatted, and a file
// whose growth would pass 2^32 - 1 pages is passed over.
TEST_F(SpaceGrowth, HeadersThatCannotCountOrGrowArePassedOver) {
    in_mtr([&](minitx_t* m) { minitx_write_u32(m, fspace_file_hdr_get(m, 0, 0) + 137, 32); });
    EXPECT_EQ(fspace_group_extend(DB, 0, 1), 1);
    EXPECT_EQ(size_of(0), 160u);  // grown: the bad header counted nothing
    // Both files formatted to a size that one growth would take past
    // 2^32 - 1 pages: neither grows, and the reservation is refused.
    for (u16 f : {0, 1})
        in_mtr([&](minitx_t* m) {
            u8* h = fspace_file_hdr_get(m, 0, f);
            minitx_write_u32(m, h + 137, 0xFFFFFF80u);
            minitx_write_u32(m, h + 141, 0xFFFFFF80u);
        });
    EXPECT_EQ(fspace_group_extend(DB, 0, 1), 0);
    EXPECT_EQ(size_of(0), 0xFFFFFF80u);
    EXPECT_EQ(size_of(1), 0xFFFFFF80u);
    EXPECT_EQ(zt_test::file_size(path(0)), 192u * 8192);
    EXPECT_EQ(zt_test::file_size(path(1)), 64u * 8192);
}

// ---------------------------------------------------------------------------
// Threads

class FspaceThreads : public SpaceE8 {};

TEST_F(FspaceThreads, TwoAllocatorsNeverShareAPage) {
    add(0, 1024);
    while (free_pageno_of(0) < 1024) in_mtr([&](minitx_t* m) { fspace_extent_add(m, 0, 0); });
    std::vector<page_link_t> got[2];
    auto run = [&](int t) {
        for (;;) {
            page_link_t a = PAGE_NULL_ADDR;
            in_mtr([&](minitx_t* m) { a = fspace_page_alloc(m, fspace_group_hdr_get(m, 0), 0, PAGE_NULL_FILE, 0); });
            if (page_link_is_null(a)) return;
            got[t].push_back(a);
        }
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    std::set<u32> pages;
    for (auto& g : got)
        for (page_link_t p : g) {
            EXPECT_EQ(p.file_id, 0);
            EXPECT_TRUE(pages.insert(p.page_no).second) << "page " << p.page_no << " given twice";
        }
    // Every page but the file space's own (pages 0 to 7 and page 512).
    EXPECT_EQ(pages.size(), 1024u - 9);
    EXPECT_EQ(fspace_file_used_pages(DB, 0, 0, 1024), 1024u);
}

TEST_F(FspaceThreads, TwoAdditionsTakeDistinctIds) {
    add(0, 64);
    int ok[2] = {0, 0};
    std::thread a([&] { ok[0] = fspace_file_add(DB, 0, path(1).c_str(), 64, 0); });
    std::thread b([&] { ok[1] = fspace_file_add(DB, 0, path(2).c_str(), 64, 0); });
    a.join();
    b.join();
    EXPECT_EQ(ok[0], 1);
    EXPECT_EQ(ok[1], 1);
    ASSERT_EQ(fil_group_file_count(DB, 0), 3u);
    std::set<u16> ids;
    for (u32 k = 1; k <= 2; k++) {
        Bytes b = bytes(k);
        u16 id = r16(b, 2);
        ids.insert(id);
        fil_file_t* f = fil_file_get(DB, 0, id);
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->path, path(k).c_str());
        for (u32 p = 1; p < 64; p++) EXPECT_EQ(r16(b, p * 4096 + 2), id);
    }
    EXPECT_EQ(ids, (std::set<u16>{1, 2}));
    // Both first extents joined the group's frag list.
    EXPECT_EQ(list_len(104), 2u);
}

// The sample's make adds the data files on a thread of its own beside the
// catalogue's work and the fill: every page in use is the one its plan has.
class FspaceThreadsMake : public zt_test::DirTest {};

TEST_F(FspaceThreadsMake, FilesAddedBesideTheFillHoldTheirPlans) {
    sample_opts_t o;
    sample_opts_default(&o);
    o.page_size = 4096;
    o.extent_pages = 8;
    o.data_files = 4;
    o.data_file_bytes = 1u << 20;
    o.roll_files = 2;
    o.roll_file_bytes = 256u << 10;
    o.redo_file_bytes = 256u << 10;
    o.seg = 0.1;
    std::string root = dir.path("srv");
    ASSERT_EQ(sample_make(root.c_str(), &o), 0);
    std::vector<sample_file_t> files(16);
    u32 n = 0;
    ASSERT_EQ(sample_db_files(root.c_str(), "DB1", files.data(), 16, &n), 0);
    u32 data = 0;
    for (u32 i = 0; i < n; i++) {
        const sample_file_t& f = files[i];
        if (f.group_id == SAMPLE_GROUP_RLOG) continue;
        data++;
        Bytes b = zt_test::read_file(f.path);
        sample_plan_t plan;
        sample_plan_make(&o, 0, f.group_id, f.file_id, static_cast<u32>(b.size() / 4096), &plan);
        EXPECT_EQ(r32(b, 141), plan.free_pageno) << f.path;
        u32 wrong = 0;
        for (u32 p = 0; p < plan.size; p++) {
            const u8* q = b.data() + static_cast<size_t>(fspace_xdesc_page_no(p)) * 4096;
            wrong += (p < plan.free_pageno && fspace_page_in_use(q, p)) != (plan.used[p] != 0);
        }
        EXPECT_EQ(wrong, 0u) << f.path;
    }
    EXPECT_EQ(data, 6u);
}

}  // namespace
