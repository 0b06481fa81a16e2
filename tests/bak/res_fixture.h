// A sample server started through the library for the restore's tests, with
// the steps they combine: back up, change, snapshot, damage, restore and
// verify page by page.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ctl/ctl_catalog.h"
#include "ctl/ctl_ops.h"
#include "os/os_file.h"
#include "sample.h"
#include "test_dir.h"
#include "ztback.h"

namespace res_test {

// How a set is written.
struct form_t {
    u32 compress;
    u32 enc_type;
};

inline constexpr char DB[] = "DB1";
inline constexpr char PASSWORD[] = "s3cret pass";

// Every byte of every file under a folder, to tell that nothing changed.
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> folder_bytes(const std::string& folder) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) out.emplace_back(e.path().string(), zt_test::read_file(e.path().string()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

class Restore : public zt_test::DirTest {
protected:
    sample_opts_t opts;
    std::string root;
    sample_paths_t paths;
    bool started = false;

    void SetUp() override {
        sample_opts_default(&opts);
        // Small: two data files of 2 MiB, one rollback file of 1 MiB.
        opts.data_files = 2;
        opts.data_file_bytes = 2u << 20;
        opts.roll_file_bytes = 1u << 20;
        opts.redo_file_bytes = 1u << 20;
        root = dir.path("srv");
    }

    void TearDown() override {
        if (started) {
            dll_res_release();
            dll_sys_destroy();
        }
    }

    void make() {
        ASSERT_EQ(sample_make(root.c_str(), &opts), 0);
        ASSERT_EQ(sample_paths_get(root.c_str(), &paths), 0);
        start();
    }

    void start() {
        ASSERT_EQ(dll_sys_init(paths.ini), 1);
        started = true;
    }

    void stop() {
        dll_sys_destroy();
        started = false;
    }

    std::string set_path(const std::string& name) const { return std::string(paths.bak) + "/" + DB + "/" + name + ".bak"; }

    // A backup of DB1 named `name` into <bak>/DB1/<name>.bak.
    int backup(const std::string& name, u32 type, form_t form, u32 max_mb = 0xFFFFFFFFu) {
        return dll_bak_exec(DB, name.c_str(), set_path(name).c_str(), "", type, max_mb, form.enc_type, PASSWORD,
                            form.compress);
    }

    void change(u64 seed) {
        sample_change_opts_t co;
        sample_change_opts_default(&co);
        co.seed = seed;
        sample_change_result_t r;
        ASSERT_EQ(sample_change(root.c_str(), DB, &co, &r, nullptr, 0), 0);
        ASSERT_GT(r.count, 0u);
    }

    std::string snapshot(const std::string& name) {
        std::string p = dir.path(name + ".snap");
        u64 pages = 0;
        EXPECT_EQ(sample_snapshot(root.c_str(), DB, p.c_str(), &pages), 0);
        EXPECT_GT(pages, 0u);
        return p;
    }

    // The differences between DB1 and the snapshot, every page not in use
    // checked blank; with `show`, the first few are printed as failures.
    u32 differences(const std::string& snap, bool show = true) {
        sample_page_ref_t d[8];
        u32 n = 0;
        EXPECT_EQ(sample_verify(root.c_str(), DB, snap.c_str(), SAMPLE_VERIFY_BLANK, d, 8, &n), 0);
        for (u32 i = 0; show && i < n && i < 8; i++)
            ADD_FAILURE() << "difference kind " << d[i].kind << " in group " << d[i].group_id << " file " << d[i].file_id
                          << " page " << d[i].page_no;
        return n;
    }

    // The differences sample_rows_verify finds in DB1's rows; with `show`,
    // the first few are printed as failures. Every record page read must
    // hold rows.
    u32 row_differences(bool show = true) {
        sample_row_diff_t d[8];
        sample_rows_result_t res;
        EXPECT_EQ(sample_rows_verify(root.c_str(), DB, d, 8, &res), 0);
        EXPECT_GT(res.rows, res.pages);
        for (u32 i = 0; show && i < res.count && i < 8; i++)
            ADD_FAILURE() << "row difference kind " << d[i].kind << " in group " << d[i].group_id << " file "
                          << d[i].file_id << " page " << d[i].page_no << " slot " << d[i].slot;
        return res.count;
    }

    // A data file the backups never saw, added to DB1's catalogue entry and
    // created on disk.
    std::string add_stray_file() {
        std::string p = std::string(paths.data) + "/" + DB + "/stray.dbf";
        ctl_tx_t tx;
        ctl_tx_begin(&tx, 1);
        int rc = ctl_file_add(&tx, sample_db_id(0), SAMPLE_GROUP_MAIN, 9, p.c_str());
        os_file_t f = os_file_create_pages(p.c_str(), 16u * opts.page_size, OS_FILE_SYNC, SAMPLE_GROUP_MAIN, 9);
        EXPECT_NE(f, OS_FILE_NONE);
        os_file_close(f);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(ctl_tx_commit(&tx), 0);
        return p;
    }

    std::vector<sample_file_t> files() {
        std::vector<sample_file_t> f(64);
        u32 n = 0;
        EXPECT_EQ(sample_db_files(root.c_str(), DB, f.data(), 64, &n), 0);
        f.resize(n);
        return f;
    }

    // Overwrites pages of a file with a pattern, as a torn disk would.
    void overwrite_pages(const std::string& path, u32 from, u32 count) {
        std::vector<u8> junk(static_cast<size_t>(count) * opts.page_size, 0xA5);
        FILE* f = fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fseek(f, static_cast<long>(from) * opts.page_size, SEEK_SET), 0);
        ASSERT_EQ(fwrite(junk.data(), 1, junk.size(), f), junk.size());
        fclose(f);
    }

    // init, the given settings, exec and release; the result of exec, or of
    // init when it failed.
    template <typename Settings>
    int restore(const std::string& path, u32 this_only, Settings settings) {
        int rc = dll_res_init(path.c_str(), this_only);
        if (rc == 0) {
            settings();
            rc = dll_res_exec();
        }
        dll_res_release();
        return rc;
    }
    int restore(const std::string& path, u32 this_only = 0) {
        return restore(path, this_only, [] { dll_res_set_password(PASSWORD); });
    }
};

}  // namespace res_test
