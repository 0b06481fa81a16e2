// A sample data file read byte by byte at the offsets of the page, file
// header, group header, descriptor and list formats, written out here as
// literals so that the sample and the layout module cannot share a mistake.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "sample_test_util.h"
#include "test_dir.h"
#include "util/util_byte.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr u32 PS = 4096;  // page size of the small server
constexpr u32 E = 8;      // pages per extent
// Descriptor pages lie every 8 x 4096 / 64 = 512 pages.

u16 r16(const Bytes& b, size_t at) { return le_read_u16(b.data() + at); }
u32 r32(const Bytes& b, size_t at) { return le_read_u32(b.data() + at); }
u64 r64(const Bytes& b, size_t at) { return le_read_u64(b.data() + at); }
size_t pg(u32 p) { return static_cast<size_t>(p) * PS; }

bool all_bytes(const Bytes& b, size_t from, size_t to, u8 v) {
    for (size_t i = from; i < to; i++)
        if (b[i] != v) return false;
    return true;
}

// The descriptor of extent k of a file: in page (k / 64) x 512 at
// 145 + 32 x (k mod 64).
size_t xdesc_at(u32 k) { return pg(k / 64 * 512) + 145 + 32 * (k % 64); }

// Page i of extent k in use: its bit (0x80 >> i % 8 of byte i / 8) is clear.
bool bit_in_use(const Bytes& b, u32 k, u32 i) { return (b[xdesc_at(k) + 24 + i / 8] & (0x80 >> (i % 8))) == 0; }

struct Addr {
    u16 file;
    u32 page;
    u16 offset;
};

Addr addr_at(const Bytes& b, size_t at) { return {r16(b, at), r32(b, at + 2), r16(b, at + 6)}; }
bool is_null(const Addr& a) { return a.file == 0xFFFF; }

class SampleLayout : public zt_test::DirTest {
protected:
    void SetUp() override {
        root = dir.path("srv");
        sample_opts_t o = sample_test::small_opts();
        ASSERT_EQ(sample_make(root.c_str(), &o), 0);
        main0 = zt_test::read_file(root + "/data/DB1/DB1_main0.dbf");
        main1 = zt_test::read_file(root + "/data/DB1/DB1_main1.dbf");
        ASSERT_EQ(main0.size(), 3u << 20);
        ASSERT_EQ(main1.size(), 3u << 20);
    }

    // Follows a list of group 0 from its base in page 0 of file 0, checking
    // the back links; the descriptors visited, as (file, extent).
    std::vector<std::pair<u16, u32>> walk(size_t base) {
        const Bytes* files[2] = {&main0, &main1};
        std::vector<std::pair<u16, u32>> seen;
        u32 len = r32(main0, base);
        Addr at = addr_at(main0, base + 4), last = addr_at(main0, base + 12);
        Addr prev = {0xFFFF, 0xFFFFFFFF, 0xFFFF};
        while (!is_null(at) && seen.size() <= len) {
            EXPECT_LT(at.file, 2u);
            if (at.file >= 2) break;
            const Bytes& f = *files[at.file];
            EXPECT_EQ(at.page % 512, 0u) << "a node lies in a descriptor page";
            size_t node = pg(at.page) + at.offset;
            Addr back = addr_at(f, node);
            EXPECT_EQ(back.file, prev.file);
            EXPECT_EQ(back.page, prev.page);
            EXPECT_EQ(back.offset, prev.offset);
            seen.push_back({at.file, at.page / 512 * 64 + (at.offset - 145u) / 32});
            if (is_null(addr_at(f, node + 8))) {
                EXPECT_EQ(at.file, last.file);
                EXPECT_EQ(at.page, last.page);
                EXPECT_EQ(at.offset, last.offset);
            }
            prev = at;
            at = addr_at(f, node + 8);
        }
        EXPECT_EQ(seen.size(), len);
        return seen;
    }

    std::string root;
    Bytes main0, main1;
};

TEST_F(SampleLayout, PageZeroOfTheGroupsFirstFile) {
    const Bytes& b = main0;
    EXPECT_EQ(r16(b, 0), 0);           // group 0
    EXPECT_EQ(r16(b, 2), 0);           // file 0
    EXPECT_EQ(r32(b, 4), 0u);          // page 0
    EXPECT_TRUE(all_bytes(b, 8, 20, 0xFF));  // null prev and next links
    EXPECT_EQ(r32(b, 20), 19u);        // file header page
    EXPECT_EQ(r32(b, 24), 0u);         // checksum
    EXPECT_NE(r64(b, 28), 0u);
    EXPECT_EQ(r64(b, 28), r64(b, PS - 8));  // LSN and its trailer copy
    // Group header: null LSN, empty inode lists, then the free and frag bases.
    EXPECT_EQ(r64(b, 36), 0u);
    for (size_t base : {44u, 64u}) {
        EXPECT_EQ(r32(b, base), 0u);
        EXPECT_TRUE(all_bytes(b, base + 4, base + 20, 0xFF));
    }
    EXPECT_GT(r32(b, 84), 0u);
    EXPECT_GT(r32(b, 104), 0u);
    EXPECT_TRUE(all_bytes(b, 124, 137, 0));
    // File header: 768 pages, 87 of 96 extents formatted.
    EXPECT_EQ(r32(b, 137), 768u);
    EXPECT_EQ(r32(b, 141), 696u);
    // Extent 0 of file 0: pages 0 to 7 are the file space's own, so it is
    // FULL, off every list, with every bit clear.
    EXPECT_TRUE(all_bytes(b, 145, 161, 0xFF));
    EXPECT_EQ(r32(b, 161), 1201u);
    EXPECT_EQ(r32(b, 165), 0u);
    EXPECT_EQ(b[169], 0x00);
    EXPECT_TRUE(all_bytes(b, 170, 177, 0));  // bytes past the extent's bits
}

TEST_F(SampleLayout, PageZeroOfAnotherFileCarriesNoGroupHeader) {
    const Bytes& b = main1;
    EXPECT_EQ(r16(b, 2), 1);
    EXPECT_EQ(r32(b, 20), 19u);
    EXPECT_TRUE(all_bytes(b, 36, 137, 0));
    EXPECT_EQ(r32(b, 137), 768u);
    EXPECT_EQ(r32(b, 141), 696u);
    EXPECT_TRUE(bit_in_use(b, 0, 0));  // page 0 itself
}

TEST_F(SampleLayout, DescriptorPageAndUnformattedExtents) {
    for (const Bytes* f : {&main0, &main1}) {
        const Bytes& b = *f;
        size_t q = pg(512);
        EXPECT_EQ(r32(b, q + 4), 512u);
        EXPECT_EQ(r32(b, q + 20), 18u);
        EXPECT_TRUE(all_bytes(b, q + 36, q + 145, 0));  // no group or file header
        EXPECT_EQ(r64(b, q + 28), r64(b, q + PS - 8));
        EXPECT_TRUE(bit_in_use(b, 64, 0));  // the descriptor page itself
        EXPECT_NE(r32(b, xdesc_at(64) + 16), 1203u);
        // Extents 87 to 95 lie from free_pageno on, 96 to 127 past the file:
        // all as the formatter leaves them.
        for (u32 k = 87; k < 128; k++) {
            size_t x = xdesc_at(k);
            EXPECT_TRUE(all_bytes(b, x, x + 16, 0)) << k;
            EXPECT_EQ(r32(b, x + 16), 1204u) << k;
            EXPECT_EQ(r32(b, x + 20), 0u) << k;
            EXPECT_EQ(b[x + 24], 0xFF) << k;
            EXPECT_TRUE(all_bytes(b, x + 25, x + 32, 0)) << k;
        }
    }
}

TEST_F(SampleLayout, StatesBitmapsAndListsAgree) {
    // Every formatted extent: FULL has no free bit, FREE no used one, FRAG
    // some of each; every state shows in the group.
    std::set<u32> states;
    std::set<std::pair<u16, u32>> free_ext, frag_ext;
    const Bytes* files[2] = {&main0, &main1};
    for (u16 fi = 0; fi < 2; fi++) {
        const Bytes& b = *files[fi];
        for (u32 k = 0; k < 87; k++) {
            u32 state = r32(b, xdesc_at(k) + 16);
            u32 used = 0;
            for (u32 i = 0; i < E; i++) used += bit_in_use(b, k, i);
            states.insert(state);
            switch (state) {
                case 1201: EXPECT_EQ(used, E) << fi << " " << k; break;
                case 1202:
                    EXPECT_GT(used, 0u);
                    EXPECT_LT(used, E);
                    frag_ext.insert({fi, k});
                    break;
                case 1203:
                    EXPECT_EQ(used, 0u);
                    free_ext.insert({fi, k});
                    break;
                default: ADD_FAILURE() << "state " << state << " of extent " << k;
            }
        }
    }
    EXPECT_EQ(states, (std::set<u32>{1201, 1202, 1203}));
    using ExtentSet = std::set<std::pair<u16, u32>>;
    auto free_walk = walk(84), frag_walk = walk(104);
    EXPECT_EQ(ExtentSet(free_walk.begin(), free_walk.end()), free_ext);
    EXPECT_EQ(ExtentSet(frag_walk.begin(), frag_walk.end()), frag_ext);
}

TEST_F(SampleLayout, UsedAndUnusedPages) {
    // The checkpoint of the first redo log file: 64 log pages of 512 bytes
    // after the 8 header pages, so the end of stream page 71.
    Bytes redo = zt_test::read_file(root + "/data/DB1/DB1_redo0.log");
    ASSERT_GE(redo.size(), 4096u);
    u64 ckpt = r64(redo, 16);
    EXPECT_EQ(ckpt, (71u << 12) | 512u);
    u32 used_seen = 0, unused_seen = 0;
    // Pages 1 to 7 are the file space's own and stay as the file was
    // created, blank but for their ids, but for page 2, which holds the
    // value slots.
    for (u32 p = 1; p < 8; p++) {
        size_t at = pg(p);
        EXPECT_EQ(r32(main0, at + 4), p);
        if (p == 2) EXPECT_EQ(r32(main0, at + 20), 21u);
        else EXPECT_TRUE(all_bytes(main0, at + 8, at + PS, 0)) << p;
    }
    for (u32 p = 8; p < 768; p++) {
        if (p % 512 == 0) continue;
        size_t at = pg(p);
        EXPECT_EQ(r16(main0, at), 0);
        EXPECT_EQ(r16(main0, at + 2), 0);
        EXPECT_EQ(r32(main0, at + 4), p);
        if (p >= 696) {
            // Not formatted: blank as the file was created.
            EXPECT_TRUE(all_bytes(main0, at + 8, at + PS, 0)) << p;
            continue;
        }
        u64 lsn = r64(main0, at + 28);
        EXPECT_EQ(lsn, r64(main0, at + PS - 8)) << p;
        EXPECT_GT(lsn, 0u);
        EXPECT_LE(lsn, ckpt);
        if (bit_in_use(main0, p / E, p % E) || r32(main0, xdesc_at(p / E) + 16) == 1201) {
            used_seen++;
            // An index page of rows: slots, the fixed records at 90 and 98.
            EXPECT_EQ(r32(main0, at + 20), 20u) << p;
            EXPECT_GT(r16(main0, at + 36), 2) << p;
            EXPECT_EQ(r16(main0, at + 48), 90) << p;
            EXPECT_EQ(r16(main0, at + 50), 98) << p;
            EXPECT_EQ(r16(main0, at + PS - 10), 90) << p;
        } else {
            // Written, then given back: its garbage stays.
            unused_seen++;
            EXPECT_EQ(r32(main0, at + 20), 20u) << p;
        }
    }
    EXPECT_GT(used_seen, 0u);
    EXPECT_GT(unused_seen, 0u);
}

}  // namespace
