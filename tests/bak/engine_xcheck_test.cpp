// The backup and the restore against the storage engine that made the
// database: every page the engine handed out, gave back or keeps for the
// file space recorded while the sample made it, and every page it wrote
// while the sample changed it; the sets read back hold exactly those pages,
// byte for byte the files'; the restored chain opens through the data file
// system and the pool with every used page sound and the engine's
// descriptors agreeing with the layout reader's.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "bak_exec_fixture.h"
#include "dta/dta_layout.h"
#include "dta/fil.h"
#include "dta/fspace.h"
#include "knl/buf3.h"
#include "knl/minitx.h"
#include "res_fixture.h"
#include "sample_int.h"
#include "util/util_byte.h"
#include "util/util_globals.h"

namespace {

using bak_exec_test::decode_region;
using bak_exec_test::read_set;
using bak_exec_test::set_image;
using FileKey = std::pair<u16, u16>;  // group, file
using PageSet = std::map<FileKey, std::set<u32>>;

// The pages the pool writes, as it hands them to the data file system.
struct write_log_t {
    std::mutex m;
    PageSet pages;
    u16 db = 0;
};
write_log_t g_writes;

void record_write(u16 db, u16 g, u16 f, void* buf, u32 n, u32 page, char op) {
    if (op == FIL_OP_WRITE && db == g_writes.db) {
        std::lock_guard<std::mutex> l(g_writes.m);
        for (u32 i = 0; i < n; i++) g_writes.pages[{g, f}].insert(page + i);
    }
    fil_page_io(db, g, f, buf, n, page, op);
}

class EngineCrossCheck : public res_test::Restore {
protected:
    void SetUp() override {
        Restore::SetUp();
        // Segments' extents too, so that the state SEG is backed up by its
        // bitmap like FRAG.
        opts.seg = 0.2;
    }
    void TearDown() override {
        sample_space_events = nullptr;
        buf3_seam_reset();
        Restore::TearDown();
    }

    // The pages the sample's events say are in use: the file space's own,
    // then every page handed out and not given back.
    PageSet in_use_by_events(const std::vector<sample_space_event_t>& events) {
        PageSet used;
        for (const sample_file_t& f : files()) {
            if (f.group_id == SAMPLE_GROUP_RLOG) continue;
            std::vector<u8> b = zt_test::read_file(f.path);
            u32 free_pageno = le_read_u32(b.data() + 141);
            std::set<u32>& s = used[{f.group_id, f.file_id}];
            for (u32 p = 0; p < free_pageno; p += fspace_xdesc_interval) s.insert(p);
            if (f.file_id == 0)
                for (u32 p = 0; p < 8; p++) s.insert(p);
        }
        for (const sample_space_event_t& e : events) {
            EXPECT_EQ(e.db_id, sample_db_id(0));
            std::set<u32>& s = used[{e.group_id, e.file_id}];
            if (e.kind == SAMPLE_SPACE_TAKEN) {
                EXPECT_TRUE(s.insert(e.page_no).second) << "page handed out twice: " << e.page_no;
            } else if (e.kind == SAMPLE_SPACE_GIVEN) {
                EXPECT_EQ(s.erase(e.page_no), 1u) << "page given back unused: " << e.page_no;
            }
        }
        return used;
    }

    // The pages p of a file, in order, from the file.
    std::vector<u8> pages_of(const std::string& path, const std::set<u32>& pages) {
        std::vector<u8> b = zt_test::read_file(path), out;
        for (u32 p : pages) {
            size_t at = static_cast<size_t>(p) * opts.page_size;
            EXPECT_LE(at + opts.page_size, b.size());
            if (at + opts.page_size > b.size()) break;
            out.insert(out.end(), b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + opts.page_size));
        }
        return out;
    }

    // Each data file's region of the set holds exactly `want`'s pages of
    // it, in order, byte for byte the file's.
    void expect_regions(const std::string& set, const PageSet& want) {
        set_image s;
        read_set(set, &s);
        bool first_pending = true;
        u32 checked = 0;
        for (const sample_file_t& f : files()) {
            if (f.group_id == SAMPLE_GROUP_RLOG) continue;
            const bak_file_node_t* node = nullptr;
            for (const bak_file_node_t& n : s.files)
                if (std::string(n.path) == f.path) node = &n;
            ASSERT_NE(node, nullptr) << f.path;
            std::vector<u8> got = decode_region(s.region(*node), s.info, res_test::PASSWORD, opts.page_size, &first_pending);
            auto it = want.find({f.group_id, f.file_id});
            std::set<u32> pages = it != want.end() ? it->second : std::set<u32>{};
            std::vector<u8> expect = pages_of(f.path, pages);
            EXPECT_EQ(got.size(), expect.size()) << set << " " << f.path;
            EXPECT_TRUE(got == expect) << set << " " << f.path;
            checked++;
        }
        EXPECT_EQ(checked, 3u);
    }
};

TEST_F(EngineCrossCheck, SetsHoldExactlyTheEnginesPagesAndTheChainOpensThroughTheEngine) {
    std::vector<sample_space_event_t> events;
    sample_space_events = &events;
    make();
    sample_space_events = nullptr;
    ASSERT_EQ(sample_geometry_load(root.c_str()), 0);
    PageSet used = in_use_by_events(events);
    // The layout reader agrees with the events.
    u32 seg_extents = 0;
    for (const sample_file_t& f : files()) {
        if (f.group_id == SAMPLE_GROUP_RLOG) continue;
        std::vector<u8> b = zt_test::read_file(f.path);
        u32 free_pageno = le_read_u32(b.data() + 141);
        for (u32 p = 0; p < b.size() / opts.page_size; p++) {
            const u8* q = b.data() + static_cast<size_t>(fspace_xdesc_page_no(p)) * opts.page_size;
            bool in = p < free_pageno && fspace_page_in_use(q, p);
            bool listed = used[{f.group_id, f.file_id}].count(p) == 1;
            EXPECT_EQ(in, listed) << f.path << " page " << p;
            if (p % fspace_extent_pages == 0 && p < free_pageno &&
                fspace_xdesc_state_get(nullptr, fspace_xdesc_in_page(q, p)) == FSPACE_XDESC_SEG_OWNED) {
                seg_extents++;
                EXPECT_EQ(fspace_xdesc_seg_get(nullptr, fspace_xdesc_in_page(q, p)), SAMPLE_SEG_ID);
            }
        }
    }
    EXPECT_GT(seg_extents, 0u);

    ASSERT_EQ(backup("full", 0, {0, 0}), 0);
    expect_regions(set_path("full"), used);
    ASSERT_EQ(backup("fullz", 0, {1, 2}), 0);
    expect_regions(set_path("fullz"), used);

    // A change: the incremental holds exactly the pages the pool wrote.
    g_writes.db = sample_db_id(0);
    g_writes.pages.clear();
    buf3_seam.page_io = record_write;
    sample_change_opts_t co;
    sample_change_opts_default(&co);
    co.seed = 5;
    sample_change_result_t res;
    std::vector<sample_page_ref_t> changed(8192);
    ASSERT_EQ(sample_change(root.c_str(), res_test::DB, &co, &res, changed.data(), 8192), 0);
    buf3_seam_reset();
    ASSERT_GT(res.taken, 0u);
    ASSERT_GT(res.space, 0u);
    PageSet reported;
    for (u32 i = 0; i < res.count; i++) reported[{changed[i].group_id, changed[i].file_id}].insert(changed[i].page_no);
    EXPECT_EQ(reported, g_writes.pages);
    ASSERT_EQ(backup("inc", 1, {1, 2}), 0);
    expect_regions(set_path("inc"), g_writes.pages);
    std::string snap = snapshot("inc");

    // The chain restored onto damaged files.
    std::vector<sample_file_t> f = files();
    overwrite_pages(f[0].path, 0, 2);
    overwrite_pages(f[1].path, 30, 20);
    ASSERT_EQ(restore(set_path("inc")), 0);
    EXPECT_EQ(differences(snap), 0u);
    stop();

    // Opened through the data file system and the pool.
    ASSERT_EQ(sample_engine_start(root.c_str(), 64), 0);
    u32 used_pages = 0;
    for (const sample_file_t& file : files()) {
        if (file.group_id == SAMPLE_GROUP_RLOG) continue;
        std::vector<u8> b = zt_test::read_file(file.path);
        u32 free_pageno = le_read_u32(b.data() + 141);
        u32 n = static_cast<u32>(b.size() / opts.page_size);
        EXPECT_EQ(fil_file_size_get(sample_db_id(0), file.group_id, file.file_id), n);
        for (u32 p = 0; p < n; p++) {
            const u8* q = b.data() + static_cast<size_t>(fspace_xdesc_page_no(p)) * opts.page_size;
            bool layout = p < free_pageno && fspace_page_in_use(q, p);
            minitx_t m;
            minitx_start(&m, sample_db_id(0));
            bool engine = p < free_pageno &&
                          fspace_xdesc_page_in_use(fspace_xdesc_get(&m, file.group_id, file.file_id, p), p);
            EXPECT_EQ(engine, layout) << file.path << " page " << p;
            if (layout) {
                used_pages++;
                page_addr_t a = {file.group_id, file.file_id, p};
                const u8* page = buf3_page_get(&m, &a, BUF3_GET_WAIT, BUF3_LATCH_X);
                EXPECT_EQ(page_group_id_get(page), file.group_id) << p;
                EXPECT_EQ(page_file_id_get(page), file.file_id) << p;
                EXPECT_EQ(page_no_get(page), p);
                EXPECT_EQ(page_lsn_get(page), page_trailer_lsn_get(page, opts.page_size)) << p;
                EXPECT_LE(page_lsn_get(page), res.new_ckpt) << p;
            }
            minitx_commit(&m);
        }
    }
    sample_engine_stop();
    EXPECT_GT(used_pages, 100u);
}

}  // namespace
