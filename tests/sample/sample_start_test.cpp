// A made server is what the library start reads: dll_sys_init takes it from
// its INI file and reports its system values and databases.
#include <gtest/gtest.h>

#include <string>

#include "sample_test_util.h"
#include "test_dir.h"
#include "ztback.h"

namespace {

TEST(SampleStart, LibraryStartsOnAMadeServer) {
    zt_test::TestDir dir;
    sample_opts_t o = sample_test::small_opts();
    o.page_size = 16384;
    o.extent_pages = 32;
    o.rlog_page_size = 1024;
    o.db_count = 2;
    o.data_file_bytes = 4u << 20;
    o.roll_file_bytes = 1u << 20;
    std::string root = dir.path("srv");
    ASSERT_EQ(sample_make(root.c_str(), &o), 0);
    sample_paths_t paths;
    ASSERT_EQ(sample_paths_get(root.c_str(), &paths), 0);
    ASSERT_EQ(dll_sys_init(paths.ini), 1);
    EXPECT_EQ(dll_get_page_size(), 16384);
    EXPECT_EQ(dll_get_extent_size(), 32);
    EXPECT_EQ(dll_get_db_version(), 0x00060002);
    EXPECT_EQ(dll_get_case_sensitive_flag(), 1);
    EXPECT_EQ(dll_bak_get_db_num(), 2);
    char out[257];
    for (int i = 0; i < 2; i++) {
        std::string name = "DB" + std::to_string(i + 1);
        ASSERT_EQ(dll_bak_get_nth_db_name(i, out), 1);
        EXPECT_EQ(std::string(out), name);
        ASSERT_EQ(dll_bak_dir_get(name.c_str(), out), 1);
        EXPECT_EQ(std::string(out), root + "/bak/" + name);
        ASSERT_EQ(dll_arch_dir_get(name.c_str(), out), 1);
        EXPECT_EQ(std::string(out), root + "/arch/" + name);
    }
    EXPECT_EQ(dll_sys_destroy(), 1);
    // A second start of the same server, as a later test run would do.
    ASSERT_EQ(dll_sys_init(paths.ini), 1);
    EXPECT_EQ(dll_bak_get_db_num(), 2);
    EXPECT_EQ(dll_sys_destroy(), 1);
}

}  // namespace
