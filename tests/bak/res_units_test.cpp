// The file restore of a compressed region whose units end exactly at a chunk
// end, or just before it, and of regions whose tail is not padding, on sets
// laid out by the tests' writer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "bak/bak_inspect.h"
#include "bak/bak_zip.h"
#include "bak/res_restore.h"
#include "bak_test_writer.h"
#include "ctl/ctl_catalog.h"
#include "dta/dta_layout.h"
#include "os/os_file.h"
#include "os/os_mem.h"
#include "rlog/rlog3_hdr.h"
#include "test_dir.h"
#include "util/util_byte.h"
#include "util/util_globals.h"

namespace {

constexpr u32 PS = 8192;
constexpr u32 CHUNK = 1048576;
constexpr u32 FILE_PAGES = 256;

// A used page of group 0, file 0 with its number and a pattern.
std::vector<u8> page_of(u32 p) {
    std::vector<u8> b(PS);
    for (u32 i = 0; i < PS; i++) b[i] = static_cast<u8>(p * 31 + i * 7);
    le_write_u16(b.data(), 0);
    le_write_u16(b.data() + 2, 0);
    le_write_u32(b.data() + 4, p);
    return b;
}

std::vector<u8> pages(u32 from, u32 n) {
    std::vector<u8> out;
    for (u32 p = from; p < from + n; p++) {
        std::vector<u8> b = page_of(p);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// A zlib stream of stored blocks whose length the test chooses: the data in
// blocks of at most 65535 bytes, then empty blocks until it is `length` long.
std::vector<u8> stored_stream(const std::vector<u8>& data, size_t length) {
    std::vector<u8> z = {0x78, 0x01};
    auto block = [&](const u8* p, u16 n, bool last) {
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<u8>(n));
        z.push_back(static_cast<u8>(n >> 8));
        z.push_back(static_cast<u8>(~n));
        z.push_back(static_cast<u8>(~n >> 8));
        z.insert(z.end(), p, p + n);
    };
    for (size_t at = 0; at < data.size(); at += 65535) block(data.data() + at, static_cast<u16>(std::min<size_t>(65535, data.size() - at)), false);
    while (z.size() + 5 + 4 < length) block(nullptr, 0, false);
    block(nullptr, 0, true);
    uLong a = adler32(1, data.data(), static_cast<uInt>(data.size()));
    for (int s = 24; s >= 0; s -= 8) z.push_back(static_cast<u8>(a >> s));
    EXPECT_EQ(z.size(), length);
    return z;
}

void unit_append(std::vector<u8>* region, const std::vector<u8>& z) {
    u8 n[4];
    le_write_u32(n, static_cast<u32>(z.size()));
    region->insert(region->end(), n, n + 4);
    region->insert(region->end(), z.begin(), z.end());
}

class ResUnits : public zt_test::DirTest {
protected:
    void SetUp() override {
        old_ps = g_page_size;
        ASSERT_TRUE(fspace_geometry_set(PS, 16));
        ASSERT_TRUE(bak_zip_load());
    }
    void TearDown() override {
        res_set_close();
        bak_zip_unload();
        fspace_geometry_set(old_ps == 0 ? PS : old_ps, 16);
    }

    // Writes the set, takes it in hand as the restore does and restores its
    // data file into a blank target; the result and the target's bytes.
    int run(const std::vector<u8>& region, u32 pieces, u32 bytes_per_piece, std::vector<u8>* target,
            u32 type = BAK_FILE_DATA, bool zip = true, u32 file_pages = FILE_PAGES) {
        bool redo = type == BAK_FILE_RLOG;
        bak_info_t info = bak_test::sample_info("DB", "units");
        info.compress_flag = redo || !zip ? 0 : 1;
        info.enc_type = 0;
        info.bak_policy = 1;
        u16 group = redo ? 2 : 0;
        std::string tpath = dir.path("target.dbf");
        std::vector<bak_test::set_file> files = {
            {BAK_FILE_CTL, BAK_CTL_FILE_ID, BAK_CTL_GROUP_ID, "db.ctl", 4096, std::vector<u8>(4096, 0)},
            {type, 0, group, tpath, static_cast<u64>(file_pages) * PS, region},
        };
        bak_test::written_set w = bak_test::write_set(dir.root(), "units", info, files, pieces, bytes_per_piece);
        EXPECT_EQ(bak_hdr_read(w.pieces[0].c_str(), &res.info), 1);
        EXPECT_EQ(bak_piece_chain_read(w.pieces[0].c_str(), &res.pieces), 1);
        EXPECT_EQ(bak_set_file_list_read(w.pieces[0].c_str(), 2, &res.files), 1);
        os_file_delete(tpath.c_str());
        os_file_t f = os_file_create_pages(tpath.c_str(), static_cast<u64>(file_pages) * PS, OS_FILE_SYNC, group, 0);
        EXPECT_NE(f, OS_FILE_NONE);
        os_file_close(f);
        if (redo) {
            // A redo log file with a header of its own.
            u8 hdr[RLOG3_HDR_SIZE] = {};
            rlog3_hdr_tags_set(hdr);
            rlog3_hdr_state_set(hdr, RLOG3_STATE_RESTORED);
            EXPECT_EQ(rlog3_hdr_write(tpath.c_str(), hdr), 1);
            // Log pages of its own after the header.
            os_file_t lf = os_file_open_existing(tpath.c_str(), OS_FILE_SYNC);
            os_aligned_buf old(OLD_LOG_BYTES);
            memset(old.get(), OLD_LOG_BYTE, OLD_LOG_BYTES);
            EXPECT_TRUE(os_file_write_at(lf, RLOG3_HDR_SIZE, old.get(), OLD_LOG_BYTES));
            os_file_close(lf);
        }
        ctl_db_t* db = ctl_db_alloc(7, "DB", "a.ctl", "b.ctl");
        ctl_group_t* g = ctl_group_alloc(group, redo ? "RLOG" : "MAIN");
        util_list_add_last(&g->files, ctl_file_alloc(0, tpath.c_str()));
        util_list_add_last(&db->groups, g);
        int rc = res_file_restore(db, res.files.first->next);
        ctl_db_free(db);
        *target = zt_test::read_file(tpath);
        return rc;
    }

    u32 old_ps = 0;
    static constexpr size_t OLD_LOG_BYTES = 4 * 512;
    static constexpr u8 OLD_LOG_BYTE = 0x5C;
};

TEST_F(ResUnits, UnitsAroundAChunkEndRestoreEveryPage) {
    struct unit_case {
        const char* what;
        size_t first_unit;  // bytes of the first unit, its prefix included
        u32 first_pages;    // pages 0 .. first_pages - 1; the second unit, made
                            // by the compression library, holds the rest up to 129
        u32 pieces;
    };
    const unit_case cases[] = {
        {"first unit ends at the chunk end", CHUNK, 123, 1},
        {"the same, the second piece starting there", CHUNK, 123, 2},
        {"second unit's prefix right before the chunk end", CHUNK - 5, 123, 1},
        {"second unit's prefix across the chunk end", CHUNK - 2, 122, 1},
    };
    for (const unit_case& c : cases) {
        std::vector<u8> second_pages = pages(c.first_pages, 130 - c.first_pages);
        std::vector<u8> second(compressBound(second_pages.size()));
        uLongf n = second.size();
        ASSERT_EQ(compress(second.data(), &n, second_pages.data(), second_pages.size()), Z_OK);
        second.resize(n);
        std::vector<u8> region;
        unit_append(&region, stored_stream(pages(0, c.first_pages), c.first_unit - 4));
        ASSERT_EQ(region.size(), c.first_unit) << c.what;
        unit_append(&region, second);
        region.resize((region.size() + 511) / 512 * 512, 0);
        std::vector<u8> target;
        ASSERT_EQ(run(region, c.pieces, 4096 + CHUNK, &target), 0) << c.what;
        ASSERT_EQ(target.size(), static_cast<size_t>(FILE_PAGES) * PS) << c.what;
        EXPECT_EQ(memcmp(target.data(), pages(0, 130).data(), 130u * PS), 0) << c.what;
        // The pages no unit held stay blank.
        std::vector<u8> blank(PS, 0);
        le_write_u32(blank.data() + 4, 130);
        EXPECT_EQ(memcmp(target.data() + 130u * PS, blank.data(), PS), 0) << c.what;
        res_set_close();
    }
}

// A full base's pages are gathered and written behind the restore; a page
// that comes again out of file order, into the stretch just sent to disk,
// lands over its first copy, and the gathering goes on after it.
TEST_F(ResUnits, PageOutOfOrderInAFullBaseLandsLast) {
    const u32 file_pages = 1024;
    std::vector<u8> again = page_of(550);
    for (u32 i = 8; i < PS; i++) again[i] ^= 0xA5;
    std::vector<u8> region = pages(0, 600);
    region.insert(region.end(), again.begin(), again.end());
    std::vector<u8> tail = pages(600, 10);
    region.insert(region.end(), tail.begin(), tail.end());
    res_set_node_t node = {};
    res_base_file_t base = {0, 0, RES_BLANK_PENDING};
    res.chain.first = &node;
    res.current = &node;
    res.base_files = &base;
    res.base_file_count = 1;
    std::vector<u8> target;
    int rc = run(region, 1, 1u << 30, &target, BAK_FILE_DATA, false, file_pages);
    res.chain.first = nullptr;
    res.current = nullptr;
    res.base_files = nullptr;
    res.base_file_count = 0;
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(target.size(), static_cast<size_t>(file_pages) * PS);
    EXPECT_EQ(base.blank, RES_BLANK_DONE);
    for (u32 p : {0u, 511u, 512u, 549u, 551u, 599u, 600u, 609u}) {
        EXPECT_EQ(memcmp(target.data() + static_cast<size_t>(p) * PS, page_of(p).data(), PS), 0) << p;
    }
    EXPECT_EQ(memcmp(target.data() + 550u * PS, again.data(), PS), 0);
    // The rest of the file is blank, numbered.
    std::vector<u8> blank(PS, 0);
    le_write_u32(blank.data() + 4, file_pages - 1);
    EXPECT_EQ(memcmp(target.data() + static_cast<size_t>(file_pages - 1) * PS, blank.data(), PS), 0);
}

TEST_F(ResUnits, TailsThatAreNoPaddingAreRefused) {
    std::vector<u8> good;
    std::vector<u8> z(compressBound(4 * PS));
    uLongf n = z.size();
    std::vector<u8> four = pages(0, 4);
    ASSERT_EQ(compress(z.data(), &n, four.data(), four.size()), Z_OK);
    z.resize(n);
    unit_append(&good, z);
    good.resize((good.size() + 511) / 512 * 512 + 512, 0);
    struct tail_case {
        const char* what;
        size_t at;
        u8 byte;
    };
    const tail_case cases[] = {
        {"a non-zero byte after the last unit", good.size() - 3, 1},
        {"a unit cut by the region's end", 4 + z.size() + 1, 0x10},
        {"a unit longer than the bound", 4 + z.size() + 3, 0x7F},
    };
    for (const tail_case& c : cases) {
        std::vector<u8> region = good;
        region[c.at] = c.byte;
        std::vector<u8> target;
        EXPECT_EQ(run(region, 1, 1u << 30, &target), RES_ERR_UNCOMPRESS) << c.what;
        res_set_close();
    }
    std::vector<u8> target;
    ASSERT_EQ(run(good, 1, 1u << 30, &target), 0);
    EXPECT_EQ(memcmp(target.data(), four.data(), four.size()), 0);
}

TEST_F(ResUnits, RedoLogFileCarriedByTheSetFollowsItsHeader) {
    std::vector<u8> log(3 * 512);
    for (size_t i = 0; i < log.size(); i++) log[i] = static_cast<u8>(i * 13 + 1);
    struct redo_case {
        const char* what;
        u32 arch_num;
        u32 state;
    };
    const redo_case cases[] = {
        {"content from the set", 0, RLOG3_STATE_FILE_RESTORED},
        {"log taken from the archives", 1, RLOG3_STATE_FILE_EMPTIED},
    };
    for (const redo_case& c : cases) {
        res.arch_num = c.arch_num;
        std::vector<u8> target;
        ASSERT_EQ(run(log, 1, 1u << 30, &target, BAK_FILE_RLOG), 0) << c.what;
        res.arch_num = 0;
        if (c.arch_num == 0) {
            // The set's pages, then 512 zero bytes over the file's old tail.
            EXPECT_EQ(memcmp(target.data() + RLOG3_HDR_SIZE, log.data(), log.size()), 0) << c.what;
            std::vector<u8> zeros(512, 0);
            EXPECT_EQ(memcmp(target.data() + RLOG3_HDR_SIZE + log.size(), zeros.data(), 512), 0) << c.what;
        } else {
            // The file's own log pages stay: redo past the archives may lie there.
            std::vector<u8> old(OLD_LOG_BYTES, OLD_LOG_BYTE);
            EXPECT_EQ(memcmp(target.data() + RLOG3_HDR_SIZE, old.data(), old.size()), 0) << c.what;
        }
        EXPECT_EQ(rlog3_hdr_state_get(target.data()), c.state) << c.what;
        EXPECT_EQ(rlog3_hdr_magic_get(target.data()), res.info.db_stamp) << c.what;
        EXPECT_TRUE(rlog3_hdr_check(target.data())) << c.what;
        res_set_close();
    }
}

}  // namespace
