// Making a sample server: what the layout module reads back equals what the
// sample planned, the catalogue starts on it, and bad options or a busy
// folder leave nothing behind.
#include <dirent.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ctl/ctl_catalog.h"
#include "ctl/ctl_start.h"
#include "dta/dta_layout.h"
#include "ini/ini.h"
#include "rlog/rlog3_hdr.h"
#include "sample_int.h"
#include "sample_test_util.h"
#include "test_dir.h"
#include "util/util_globals.h"

namespace {

// Collects the names in folder without "." and "..", in the order readdir yields them. A folder
// that cannot be opened gives an empty list, so a missing folder and an empty one look the same to
// callers.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> out;
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) return out;
    while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
    closedir(d);
    return out;
}

// One parameter set. interval is the expected fspace_xdesc_interval, and each listed value equals
// extent_pages × page_size / 64; for example, 16 × 8192 / 64 = 2048.
struct Geometry {
    u32 page_size, extent_pages;
    u64 file_bytes;
    u32 interval;  // pages covered by one descriptor page
};

// Lets gtest print a parameter in failure messages. Only the page size and extent length are
// printed, not the file size or interval.
void PrintTo(const Geometry& g, std::ostream* os) {
    *os << "pages of " << g.page_size << ", extents of " << g.extent_pages;
}

class SampleGeometry : public zt_test::DirTest, public ::testing::WithParamInterface<Geometry> {};

// For every page of every data file, the in-use answer of the layout module,
// asked of the descriptor page that covers it, is what the sample planned.
TEST_P(SampleGeometry, InUseAnswerIsThePlan) {
    // The options take the page geometry from the parameter, and the rollback file is a quarter of
    // a data file, e.g. 5 MiB for 20 MiB.
    const Geometry& g = GetParam();
    sample_opts_t o = sample_test::small_opts();
    o.page_size = g.page_size;
    o.extent_pages = g.extent_pages;
    o.data_file_bytes = g.file_bytes;
    o.roll_file_bytes = g.file_bytes / 4;
    std::string root = dir.path("srv");
    ASSERT_EQ(sample_make(root.c_str(), &o), 0);
    // Reads the geometry back from the made server into the globals. fspace_xdesc_page_no and the
    // interval check below depend on it, so it must come after sample_make and before the loop.
    ASSERT_EQ(sample_geometry_load(root.c_str()), 0);
    EXPECT_EQ(fspace_xdesc_interval, g.interval);

    std::vector<sample_file_t> files = sample_test::data_files(root);
    ASSERT_EQ(files.size(), 3u);
    bool xdesc_page_past_zero = false;
    for (const sample_file_t& f : files) {
        std::vector<uint8_t> b = zt_test::read_file(f.path);
        u32 size = static_cast<u32>(b.size() / g.page_size);
        sample_plan_t plan;
        // The plan is rebuilt for the same group, file and page count. Both its size and
        // free_pageno and its per-page use can then be compared with what the layout module reads
        // from the image.
        sample_plan_make(&o, 0, f.group_id, f.file_id, size, &plan);
        fspace_file_hdr_t hdr;
        fspace_file_hdr_read(b.data(), &hdr);
        EXPECT_EQ(hdr.size, plan.size);
        EXPECT_EQ(hdr.free_pageno, plan.free_pageno);
        // The file must leave an unformatted tail, so that the p < free_pageno guard and the NOUSE
        // state are exercised.
        ASSERT_LT(plan.free_pageno, plan.size) << "a NOUSE tail";
        u32 mismatches = 0, used = 0;
        for (u32 p = 0; p < size; p++) {
            // Each page is asked of the descriptor page covering it; with an interval of 512, page
            // 700 is looked up in page 512.
            const u8* q = sample_test::page_at(b, g.page_size, fspace_xdesc_page_no(p));
            // Bits of extents from free_pageno on are not taken as use; such pages count as unused
            // whatever their descriptor bytes hold.
            int in_use = p < hdr.free_pageno && fspace_page_in_use(q, p);
            // Mismatches are counted, not asserted page by page, so one wrong plan gives one
            // failure instead of thousands.
            mismatches += in_use != plan.used[p];
            used += in_use;
            // The state is checked once per extent, at its first page.
            if (p % g.extent_pages == 0) {
                u32 state = fspace_xdesc_state_get(nullptr, fspace_xdesc_in_page(q, p));
                EXPECT_EQ(state, plan.state[p / g.extent_pages]) << f.path << " page " << p;
            }
            // Every descriptor page after page 0 in the formatted part must itself be in use and
            // typed as a descriptor page. Page 0 is left out because it is the file header page
            // and has another type.
            if (p > 0 && p % g.interval == 0 && p < hdr.free_pageno) {
                xdesc_page_past_zero = true;
                EXPECT_TRUE(in_use) << "descriptor page " << p;
                EXPECT_EQ(page_type_get(sample_test::page_at(b, g.page_size, p)), PAGE_TYPE_XDESC);
            }
        }
        EXPECT_EQ(mismatches, 0u) << f.path;
        // About the share asked for, over the formatted pages.
        if (hdr.free_pageno / g.extent_pages >= 64) {
            // The used share is checked only over 64 or more formatted extents, with a tolerance
            // of 0.15; e.g. free_pageno 696 with extents of 8 gives 87 extents and is checked.
            EXPECT_NEAR(static_cast<double>(used) / hdr.free_pageno, o.used, 0.15) << f.path;
        }
    }
    // Each geometry's file size exceeds its interval, e.g. 20 MiB / 4096 = 5120 pages against an
    // interval of 4096, so a second descriptor page must be met.
    EXPECT_TRUE(xdesc_page_past_zero);
}

INSTANTIATE_TEST_SUITE_P(Geometries, SampleGeometry,
                         ::testing::Values(Geometry{4096, 64, 20u << 20, 4096}, Geometry{8192, 16, 20u << 20, 2048},
                                           Geometry{4096, 8, 3u << 20, 512}, Geometry{16384, 8, 36u << 20, 2048}),
                         [](const ::testing::TestParamInfo<Geometry>& info) {
                             // Test names such as "page4096_extent8"; the two 4096-byte geometries
                             // stay distinct through their extent lengths.
                             return "page" + std::to_string(info.param.page_size) + "_extent" +
                                    std::to_string(info.param.extent_pages);
                         });

// The plan's extremes: every state where the shares allow it, none that they
// exclude.
TEST(SamplePlan, SharesDecideTheStates) {
    // No server is loaded here, so the geometry is set directly before sample_plan_make uses it.
    ASSERT_TRUE(fspace_geometry_set(4096, 8));
    struct Case {
        double used, scatter;
        bool full, frag, free;
    } cases[] = {
        {0.6, 0.5, true, true, true},
        {0.6, 0.0, true, true, true},   // FRAG still shows: the forced extents and one put in
        {0.3, 1.0, true, true, true},   // FULL and FREE put in among FRAG extents
        {1.0, 0.5, true, false, false},
        {0.0, 0.5, true, true, true},   // extent 0 of file 0 is FULL, descriptor extents FRAG
    };
    sample_opts_t o = sample_test::small_opts();
    for (const Case& c : cases) {
        o.used = c.used;
        o.scatter = c.scatter;
        sample_plan_t plan;
        // Plans group 0, file 0 with 768 pages. Its extent 0 holds the file space's own pages, so
        // FULL shows even when nothing is used.
        sample_plan_make(&o, 0, 0, 0, 768, &plan);
        bool full = false, frag = false, free = false, nouse = false;
        for (u32 k = 0; k < plan.extents; k++) {
            full |= plan.state[k] == FSPACE_XDESC_FULL;
            frag |= plan.state[k] == FSPACE_XDESC_FRAG;
            free |= plan.state[k] == FSPACE_XDESC_FREE;
            nouse |= plan.state[k] == FSPACE_XDESC_NOUSE;
            // Every extent that starts at or past free_pageno must be NOUSE; e.g. with free_pageno
            // 696, extent 87 starts at page 696.
            if (k * 8 >= plan.free_pageno) {
                EXPECT_EQ(plan.state[k], FSPACE_XDESC_NOUSE);
            }
        }
        EXPECT_EQ(full, c.full) << c.used << " " << c.scatter;
        EXPECT_EQ(frag, c.frag) << c.used << " " << c.scatter;
        EXPECT_EQ(free, c.free) << c.used << " " << c.scatter;
        // Each case leaves an unformatted tail, so NOUSE is always expected.
        EXPECT_TRUE(nouse);
    }
}

class SampleServer : public zt_test::DirTest {};

TEST_F(SampleServer, StartsThroughTheCatalogue) {
    sample_opts_t o = sample_test::small_opts();
    o.db_count = 2;
    std::string root = dir.path("srv");
    ASSERT_EQ(sample_make(root.c_str(), &o), 0);
    sample_paths_t paths;
    ASSERT_EQ(sample_paths_get(root.c_str(), &paths), 0);
    ASSERT_EQ(ini_load(paths.ini), 0);
    EXPECT_STREQ(ini_params.ctl_path1, (root + "/ctl1").c_str());
    EXPECT_STREQ(ini_params.ctl_path2, (root + "/ctl2").c_str());
    EXPECT_STREQ(ini_temp_path_get(), (root + "/temp").c_str());
    // The catalogue starts from the loaded ini, and 1 means it started; g_page_size then carries
    // the small options' 4096.
    ASSERT_EQ(ctl_sys_start(), 1);
    EXPECT_EQ(g_page_size, 4096u);

    // Groups are expected in id order, with the file counts listed alongside.
    const char* group_names[] = {"MAIN", "ROLL", "RLOG"};
    const u32 group_files[] = {2, 1, 2};
    for (u32 i = 0; i < 2; i++) {
        char name[SAMPLE_NAME_BUF];
        sample_db_name(i, name);
        ctl_tx_t tx;
        ctl_tx_begin(&tx, 0);
        ctl_db_t* db = ctl_db_by_name(&tx, name);
        ASSERT_NE(db, nullptr) << name;
        EXPECT_EQ(db->id, sample_db_id(i));
        u32 gi = 0;
        for (ctl_group_t* g = ctl_group_first(&tx, db); g != nullptr; g = ctl_group_next(&tx, g), gi++) {
            // Asserted before the arrays are indexed, so an extra group stops the test instead of
            // reading past them.
            ASSERT_LT(gi, 3u);
            EXPECT_EQ(g->id, gi);
            EXPECT_STREQ(g->name, group_names[gi]);
            EXPECT_EQ(g->files.count, group_files[gi]);
            u16 fi = 0;
            for (ctl_file_t* f = ctl_file_first(&tx, g); f != nullptr; f = ctl_file_next(&tx, f), fi++) {
                // File ids run from 0 within each group, and each named path must exist on disk.
                EXPECT_EQ(f->id, fi);
                EXPECT_TRUE(zt_test::file_exists(f->path)) << f->path;
            }
        }
        EXPECT_EQ(gi, 3u);
        ctl_file_t* redo = ctl_db_rlog_first_file(&tx, db);
        ASSERT_NE(redo, nullptr);
        EXPECT_EQ(std::string(redo->path), root + "/data/" + name + "/" + name + "_redo0.log");
        // The path, stamp and id are kept in locals so the checks after the commit do not read
        // records reached through the transaction.
        std::string redo_path = redo->path;
        u32 stamp = db->stamp;
        u16 id = db->id;
        ctl_tx_commit(&tx);

        // The first redo log file is consistent, carries the stamp and the
        // checkpoint at the end of the make's 64 log pages.
        EXPECT_EQ(rlog3_db_consistent(id), 1);
        // The make's 64 log pages follow 8 header pages, so the end lies in page 71 at offset 512:
        // (71 << 12) | 512 = 291328.
        EXPECT_EQ(rlog3_ckpt_lsn_read(id), static_cast<lsn_t>((71u << 12) | 512u));
        u8 hdr[RLOG3_HDR_SIZE];
        ASSERT_TRUE(rlog3_hdr_read(redo_path.c_str(), hdr));
        EXPECT_EQ(rlog3_hdr_magic_get(hdr), stamp);
        // 72 pages used: the 8 header pages plus the 64 log pages.
        EXPECT_EQ(rlog3_hdr_used_get(hdr), 72u);
        EXPECT_EQ(rlog3_hdr_file_size_get(hdr), 2048u);
    }
    ctl_sys_stop();
}

TEST_F(SampleServer, OptionsOutOfRangeAreRefused) {
    struct Case {
        const char* what;
        void (*set)(sample_opts_t*);
    } cases[] = {
        {"page size not a power of two", [](sample_opts_t* o) { o->page_size = 12288; }},
        {"page size too small", [](sample_opts_t* o) { o->page_size = 2048; }},
        {"page size too large", [](sample_opts_t* o) { o->page_size = 65536; }},
        {"extent not a multiple of 8", [](sample_opts_t* o) { o->extent_pages = 12; }},
        {"extent past the bitmap", [](sample_opts_t* o) { o->extent_pages = 72; }},
        {"redo page size", [](sample_opts_t* o) { o->rlog_page_size = 4096; }},
        {"no database", [](sample_opts_t* o) { o->db_count = 0; }},
        {"too many databases", [](sample_opts_t* o) { o->db_count = 17; }},
        {"no data file", [](sample_opts_t* o) { o->data_files = 0; }},
        {"no rollback file", [](sample_opts_t* o) { o->roll_files = 0; }},
        {"data file below one extent", [](sample_opts_t* o) { o->data_file_bytes = 4096 * 8 - 1; }},
        {"redo file too small", [](sample_opts_t* o) { o->redo_file_bytes = 65535; }},
        {"negative share", [](sample_opts_t* o) { o->used = -0.1; }},
        {"share above 1", [](sample_opts_t* o) { o->compress = 1.5; }},
        {"share not a number", [](sample_opts_t* o) { o->scatter = std::nan(""); }},
        {"no formatted extent left", [](sample_opts_t* o) { o->nouse = 0.95; }},
    };
    std::string root = dir.path("srv");
    for (const Case& c : cases) {
        sample_opts_t o = sample_test::small_opts();
        c.set(&o);
        // Both the bare check and the full make must refuse each case, e.g. a data file of 4096 ×
        // 8 − 1 = 32767 bytes is below one extent.
        EXPECT_EQ(sample_opts_check(&o), SAMPLE_ERR_ARG) << c.what;
        EXPECT_EQ(sample_make(root.c_str(), &o), SAMPLE_ERR_ARG) << c.what;
    }
    // No refused make creates the root folder.
    EXPECT_FALSE(zt_test::file_exists(root));
    sample_opts_t o = sample_test::small_opts();
    EXPECT_EQ(sample_opts_check(&o), 0);
    // A null options pointer or a null root is refused as well, while the same options pass the
    // check.
    EXPECT_EQ(sample_make(root.c_str(), nullptr), SAMPLE_ERR_ARG);
    EXPECT_EQ(sample_make(nullptr, &o), SAMPLE_ERR_ARG);
}

TEST_F(SampleServer, FolderInUseIsLeftAlone) {
    std::string root = dir.path("srv");
    zt_test::make_dirs(root);
    ASSERT_TRUE(zt_test::write_text(root + "/keep.txt", "mine"));
    sample_opts_t o = sample_test::small_opts();
    // A folder that already holds a file is refused, and its content is left unchanged.
    EXPECT_EQ(sample_make(root.c_str(), &o), SAMPLE_ERR_EXISTS);
    EXPECT_EQ(entries(root), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(zt_test::read_text(root + "/keep.txt"), "mine");
}

// A root of 232 characters: the service key path (root + "/ctl1/zt_service.prikey")
// still fits the catalogue's 256, a data file path (root +
// "/data/DB1/DB1_main0.dbf") does not fit a file page's 253. The make fails
// after the catalogue started; nothing made stays.
TEST_F(SampleServer, FailedMakeLeavesNothing) {
    // Keeps 232 − size − 1 positive, so the size_t count of 'x' characters cannot wrap.
    ASSERT_LT(dir.root().size(), 200u);
    std::string root = dir.path(std::string(232 - dir.root().size() - 1, 'x'));
    // 232 + 23 characters of "/ctl1/zt_service.prikey" gives 255, and the same 23 of
    // "/data/DB1/DB1_main0.dbf" also gives 255, which is above 253.
    ASSERT_EQ(root.size(), 232u);
    sample_opts_t o = sample_test::small_opts();
    EXPECT_EQ(sample_make(root.c_str(), &o), SAMPLE_ERR_PATH);
    // An empty list holds whether the root was removed or left empty.
    EXPECT_TRUE(entries(root).empty());
}

}  // namespace
