// Sample servers made by tools/sample and started through the library, their
// files registered from the catalogue as a server's start registers them.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dta/dta_layout.h"
#include "dta/fil.h"
#include "dta/fspace_hdr.h"
#include "fil_test_util.h"
#include "ini/ini.h"
#include "os/os_aio.h"
#include "os/os_mem.h"
#include "sample.h"
#include "../sample/sample_test_util.h"
#include "util/util_globals.h"
#include "ztback.h"

namespace {

using namespace fil_test;

// The sample tests' small server, with more of each file left unformatted.
sample_opts_t small_opts() {
    sample_opts_t o = sample_test::small_opts();
    o.nouse = 0.3;
    return o;
}

// Every file of DB1, the redo log's included.
std::vector<sample_file_t> all_files(const std::string& root) {
    std::vector<sample_file_t> all(64);
    u32 n = 0;
    EXPECT_EQ(sample_db_files(root.c_str(), "DB1", all.data(), 64, &n), 0);
    all.resize(n);
    return all;
}

// A page as a reader may trust it: its header names it and both copies of
// its LSN agree, or it was never formatted.
bool page_sound(const u8* p, u16 group_id, u16 file_id, u32 page_no, u32 ps) {
    if (page_no != 0 && page_no_get(p) == 0) return true;
    return page_group_id_get(p) == group_id && page_file_id_get(p) == file_id && page_no_get(p) == page_no &&
           page_lsn_get(p) == page_trailer_lsn_get(p, ps);
}

class FilSample : public zt_test::DirTest {
protected:
    std::string root;
    sample_paths_t paths;
    u16 db_id = 0;

    void SetUp() override {
        root = dir.path("srv");
        sample_opts_t o = small_opts();
        ASSERT_EQ(sample_make(root.c_str(), &o), 0);
        ASSERT_EQ(sample_paths_get(root.c_str(), &paths), 0);
        db_id = sample_db_id(0);
        os_aio_hooks_set(hook_complete, hook_gather);
        {
            std::lock_guard<std::mutex> g(hooks().m);
            hooks().calls.clear();
            hooks().total = 0;
        }
    }
    void TearDown() override {
        stop();
        os_aio_hooks_set(nullptr, nullptr);
    }
    // The library's start, then the engine's: the file system and the
    // catalogue's files.
    void start() {
        ASSERT_EQ(dll_sys_init(paths.ini), 1);
        started = true;
        ASSERT_EQ(fil_sys_init(ini_files_opened_get()), 1);
        EXPECT_GE(register_catalogue(), all_files(root).size());
    }
    void stop() {
        fil_sys_close();
        if (started) dll_sys_destroy();
        started = false;
    }
    // Reads every page of every data file through page I/O, 8 pages a
    // request, and checks it against the file and for soundness.
    void scan_all() {
        u32 ps = g_page_size;
        os_aligned_buf buf(8 * ps);
        int done = 0;
        for (const sample_file_t& f : sample_test::data_files(root)) {
            SCOPED_TRACE(f.path);
            std::vector<uint8_t> disk = zt_test::read_file(f.path);
            u32 size = fil_file_size_get(db_id, f.group_id, f.file_id);
            ASSERT_EQ(static_cast<size_t>(size) * ps, disk.size());
            for (u32 p = 0; p < size; p += 8) {
                u32 n = size - p < 8 ? size - p : 8;
                fil_page_io(db_id, f.group_id, f.file_id, buf.get(), n, p, FIL_OP_READ);
                ASSERT_TRUE(hooks_wait_total(++done));
                ASSERT_EQ(memcmp(buf.get(), disk.data() + static_cast<size_t>(p) * ps, static_cast<size_t>(n) * ps), 0)
                    << p;
                for (u32 i = 0; i < n; i++)
                    ASSERT_TRUE(page_sound(buf.get() + static_cast<size_t>(i) * ps, f.group_id, f.file_id, p + i, ps))
                        << p + i;
            }
        }
    }

private:
    bool started = false;
};

TEST_F(FilSample, TheCatalogueFilesAreRegisteredAndReadThroughPageIo) {
    start();
    for (const sample_file_t& f : all_files(root)) {
        SCOPED_TRACE(f.path);
        fil_file_t* r = fil_file_get_by_path(f.path);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->id, f.file_id);
        EXPECT_EQ(r->group->id, f.group_id);
        EXPECT_EQ(r->group->db->id, db_id);
        EXPECT_EQ(fil_file_find_by_path(f.path), r);
        if (f.group_id == FIL_GROUP_RLOG) continue;
        sample_file_info_t info;
        ASSERT_EQ(sample_file_info(f.path, &info), 0);
        EXPECT_EQ(fspace_file_hdr_field_get(db_id, f.group_id, f.file_id, 0), info.size);
        EXPECT_EQ(fspace_file_hdr_field_get(db_id, f.group_id, f.file_id, 4), info.free_pageno);
        EXPECT_EQ(fil_file_size_get(db_id, f.group_id, f.file_id), info.size);
    }
    EXPECT_STREQ(fil_db_get(db_id)->name, "DB1");
    EXPECT_EQ(fil_group_file_count(db_id, 0), 2);
    scan_all();
}

TEST_F(FilSample, ResizeLeavesASoundDatabaseAndMendsItsLengths) {
    std::string snap = dir.path("db1.snap");
    ASSERT_EQ(sample_snapshot(root.c_str(), "DB1", snap.c_str(), nullptr), 0);
    // One data file cut back to its formatted extents, one grown by pages a
    // crash could leave behind.
    std::vector<sample_file_t> files = sample_test::data_files(root);
    ASSERT_GE(files.size(), 3u);
    ASSERT_EQ(sample_geometry_load(root.c_str()), 0);
    sample_file_info_t info0, info1;
    ASSERT_EQ(sample_file_info(files[0].path, &info0), 0);
    ASSERT_EQ(sample_file_info(files[1].path, &info1), 0);
    ASSERT_LT(info0.free_pageno, info0.size);
    ASSERT_EQ(truncate(files[0].path, static_cast<off_t>(info0.free_pageno) * g_page_size), 0);
    ASSERT_EQ(truncate(files[1].path, static_cast<off_t>(info1.size + 5) * g_page_size), 0);
    start();
    fil_db_files_resize(db_id);
    EXPECT_EQ(zt_test::file_size(files[0].path), static_cast<u64>(info0.size) * g_page_size);
    EXPECT_EQ(zt_test::file_size(files[1].path), static_cast<u64>(info1.size) * g_page_size);
    EXPECT_EQ(fil_file_size_get(db_id, files[0].group_id, files[0].file_id), info0.size);
    // Every page in use is as it was; the pages grown again are blank.
    u32 diffs = 99;
    EXPECT_EQ(sample_verify(root.c_str(), "DB1", snap.c_str(), 0, nullptr, 0, &diffs), 0);
    EXPECT_EQ(diffs, 0u);
    std::vector<uint8_t> image = zt_test::read_file(files[0].path);
    for (u32 p = info0.free_pageno; p < info0.size; p++) {
        const u8* page = image.data() + static_cast<size_t>(p) * g_page_size;
        ASSERT_EQ(page_group_id_get(page), files[0].group_id);
        ASSERT_EQ(page_file_id_get(page), files[0].file_id);
        ASSERT_EQ(page_no_get(page), p);
        for (u32 i = 8; i < g_page_size; i++) ASSERT_EQ(page[i], 0) << p << "+" << i;
    }
    // A second resize finds nothing to do.
    fil_db_files_resize(db_id);
    EXPECT_EQ(zt_test::read_file(files[0].path), image);
    EXPECT_EQ(sample_verify(root.c_str(), "DB1", snap.c_str(), 0, nullptr, 0, &diffs), 0);
    EXPECT_EQ(diffs, 0u);
}

TEST_F(FilSample, ARestoredDatabaseOpensThroughTheFileSystem) {
    ASSERT_EQ(dll_sys_init(paths.ini), 1);
    std::string set = dir.path("full.bak");
    ASSERT_EQ(dll_bak_exec("DB1", "full", set.c_str(), "", 0, 0xFFFFFFFFu, 0, "", 0), 0);
    // The database is lost, then restored from its set.
    std::vector<sample_file_t> files = sample_test::data_files(root);
    for (const sample_file_t& f : files) ASSERT_EQ(truncate(f.path, 0), 0);
    ASSERT_EQ(dll_res_init(set.c_str(), 1), 0);
    ASSERT_EQ(dll_res_exec(), 0);
    ASSERT_EQ(dll_res_release(), 0);
    dll_sys_destroy();
    start();
    fil_db_files_resize(db_id);
    scan_all();
}

}  // namespace
