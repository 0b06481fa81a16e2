/*
 * Exercises the library's start and stop entry points and the per-database folder functions
 * against a test server made in the test's folder. Each test starts the library with dll_sys_init
 * on the server's ini, and the fixture's TearDown calls dll_sys_destroy, so a test that fails
 * midway still leaves the library stopped for the next one. Fault seams in os_fault_seam make a
 * chosen write or flush fail, and restarting the library then shows what reached the control files
 * rather than what only stayed in memory.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bak/bak_state.h"
#include "crypto/cipher.h"
#include "ctl_test_server.h"
#include "test_fault.h"
#include "dta/dta_layout.h"
#include "os/os_file.h"
#include "ini/ini.h"
#include "rlog/rlog3_addr.h"
#include "util/util_globals.h"
#include "ztback.h"

namespace {

using zt_test::DirTest;
using zt_test::TestServer;

class ApiSys : public DirTest {
protected:
    // Runs for every test, including those that never started the library or already stopped it,
    // so dll_sys_destroy is called here whether or not a start succeeded.
    void TearDown() override { dll_sys_destroy(); }
};

// dll_bak_dir_set broken at each write and flush of its commit in turn: 1
// when the change reached the first control file copy, and a restart then
// shows the new folder; 0 when it did not, with the old folder in memory and
// after a restart.
TEST_F(ApiSys, BakDirSetTellsWhatTheNextStartShows) {
    TestServer server(dir);
    ASSERT_TRUE(server.create());
    ASSERT_EQ(dll_sys_init(server.ini().c_str()), 1);
    ASSERT_EQ(zt_test::test_db_make(server, 5, "Sales"), 0);
    auto folder = [] {
        char out[257] = "";
        EXPECT_EQ(dll_bak_dir_get("sales", out), 1);
        return std::string(out);
    };
    // round numbers the fresh folders across every seam so no attempt reuses an earlier folder;
    // held counts broken commits that still returned 1, failed those that returned 0.
    u32 round = 0, held = 0, failed = 0;
    for (const zt_test::fault_seam_t& sm : zt_test::FAULT_SEAMS) {
        // For each seam, fail its n-th operation for n = 1, 2, ... until a call finishes without
        // reaching the n-th, so every operation of that kind in the commit is broken once.
        for (u32 n = 1;; n++, round++) {
            SCOPED_TRACE(std::string(sm.what) + " " + std::to_string(n));
            // Bounds the loop so a commit that keeps reaching the seam fails the test instead of
            // running forever.
            ASSERT_LT(n, 100u);
            const std::string before = folder(), fresh = dir.path("bak" + std::to_string(round));
            zt_test::make_dirs(fresh);
            // The member pointer picks which counter of os_fault_seam this seam arms; the fault is
            // taken to have fired when that counter reads zero after the call.
            os_fault_seam.*(sm.counter) = n;
            const int r = dll_bak_dir_set("sales", fresh.c_str());
            const bool hit = os_fault_seam.*(sm.counter) == 0;
            // Cleared before the folder reads and the restart below, so they run without faults.
            os_fault_seam_reset();
            const std::string in_memory = folder();
            // A restart reloads from the control files: the folder must match what memory held,
            // and be the new folder exactly when the call returned 1.
            dll_sys_destroy();
            ASSERT_EQ(dll_sys_init(server.ini().c_str()), 1);
            EXPECT_EQ(folder(), in_memory);
            EXPECT_EQ(folder(), r == 1 ? fresh : before) << r;
            // No fault fired, so this seam has no n-th operation in the commit; an unbroken call
            // must succeed, and the next seam starts.
            if (!hit) {
                ASSERT_EQ(r, 1);
                break;
            }
            (r == 1 ? held : failed)++;
        }
    }
    // Both outcomes must occur more than three times over all seams, so faults landed both before
    // and after the change reached the first control file copy.
    EXPECT_GT(held, 3u);
    EXPECT_GT(failed, 3u);
}

// No key outlives the library: the default key is wiped at the stop, and a
// later use loads it again.
TEST_F(ApiSys, DefaultKeyIsWipedAtTheStop) {
    TestServer server(dir);
    ASSERT_TRUE(server.create());
    ASSERT_EQ(dll_sys_init(server.ini().c_str()), 1);
    // The pointer is kept across the stop, because the same storage is checked for the wipe and
    // for the reload.
    const u8* key = cipher_default_key();
    ASSERT_NE(key, nullptr);
    u8 loaded[32];
    memcpy(loaded, key, sizeof loaded);
    const u8 zero[32] = {};
    ASSERT_NE(memcmp(loaded, zero, 32), 0);
    dll_sys_destroy();
    EXPECT_EQ(memcmp(key, zero, 32), 0) << "the key stayed in memory";
    // Asking for the key after the stop loads it again into the same storage, with the bytes it
    // had before.
    ASSERT_EQ(cipher_default_key(), key);
    EXPECT_EQ(memcmp(key, loaded, 32), 0);
}

// A null path and a missing ini both fail before anything is made: no log folder appears, getters
// report the library as not started, and an output buffer keeps its old text.
TEST_F(ApiSys, NullOrMissingIniTouchesNothing) {
    EXPECT_EQ(dll_sys_init(nullptr), 0);
    EXPECT_EQ(dll_sys_init("no-such.ini"), 0);
    EXPECT_FALSE(zt_test::file_exists(dir.path("log")));
    EXPECT_EQ(dll_get_page_size(), 0);  // not started
    char out[257] = "same";
    EXPECT_EQ(dll_bak_dir_get("db", out), 0);
    EXPECT_STREQ(out, "same");
}

// Each getter echoes the field written into the system control file, and a start also sets the
// global page geometry from it.
TEST_F(ApiSys, GettersComeFromTheSystemControlFile) {
    TestServer server(dir);
    zt_test::SysPage0 f;
    f.page_size = 16384;
    f.extent_size = 32;
    f.rlog_page_size = 1024;
    f.case_sensitive = 0;
    f.unicode_flag = 1;
    f.dec_int64_flag = 0;
    f.db_version = 0x00070003;
    ASSERT_TRUE(server.create(f));
    ASSERT_EQ(dll_sys_init(server.ini().c_str()), 1);
    EXPECT_EQ(dll_get_page_size(), 16384);
    EXPECT_EQ(dll_get_extent_size(), 32);
    EXPECT_EQ(dll_get_case_sensitive_flag(), 0);
    EXPECT_EQ(dll_get_unicode_flag(), 1);
    EXPECT_EQ(dll_get_dec_int64_flag(), 0);
    EXPECT_EQ(dll_get_db_version(), 0x00070003);
    // the page copy's geometry follows the system
    EXPECT_EQ(g_page_size, 16384u);
    EXPECT_EQ(fspace_extent_pages, 32u);
    EXPECT_EQ(fspace_xdesc_per_page, 256u);
    // The descriptor interval is the extent size times the descriptors per page, here 32 * 256 =
    // 8192.
    EXPECT_EQ(fspace_xdesc_interval, 32u * 256u);
    EXPECT_EQ(g_rlog_page_size, 1024u);
    EXPECT_EQ(bak_run_state_get(), BAK_RUN_IDLE);

    char version[64];
    EXPECT_EQ(dll_get_global_version(version), 1);
    EXPECT_STREQ(version, "V6.0.2.59-Build(2010.03.02)");
    // A null output buffer is refused with 0.
    EXPECT_EQ(dll_get_global_version(nullptr), 0);
}

// A second start without a stop is refused and leaves the running library as it was; a stop resets
// the getters to 0, and a new start works again, the backup list included.
TEST_F(ApiSys, StartsAgainAfterAStopButNotTwice) {
    TestServer server(dir);
    ASSERT_TRUE(server.create());
    ASSERT_EQ(dll_sys_init(server.ini().c_str()), 1);
    EXPECT_EQ(dll_sys_init(server.ini().c_str()), 0);  // already started
    EXPECT_EQ(dll_get_page_size(), 8192);
    dll_sys_destroy();
    EXPECT_EQ(dll_get_page_size(), 0);
    ASSERT_EQ(dll_sys_init(server.ini().c_str()), 1);
    EXPECT_EQ(dll_get_page_size(), 8192);
    EXPECT_EQ(dll_bak_get_num("nothing"), 0);  // the list works after a restart
}

// A start refused for a page size that is not a power of two must leave nothing half started, so
// the next start on a valid control file succeeds.
TEST_F(ApiSys, FailedStartLeavesAStartableLibrary) {
    TestServer server(dir);
    zt_test::SysPage0 bad;
    bad.page_size = 5000;  // no power of two
    ASSERT_TRUE(server.create(bad));
    EXPECT_EQ(dll_sys_init(server.ini().c_str()), 0);
    ASSERT_TRUE(server.create());
    EXPECT_EQ(dll_sys_init(server.ini().c_str()), 1);
}

// bak_sys_init with CTL_PATH1 set directly: the folder plus "/zt.blt" must fit in 256 characters,
// so a 249-character folder passes and a 250-character one fails.
TEST_F(ApiSys, ListPathLimitOfTheControlFolder) {
    std::string base = dir.root();
    for (u32 len : {249u, 250u}) {
        // The name is padded so the whole path is exactly len characters long.
        std::string p = base + "/" + std::string(len - base.size() - 1, 'c');
        ASSERT_EQ(p.size(), len);
        // Defaults are set again each round so ctl_path1 is the only parameter that differs.
        ini_defaults_set();
        memcpy(ini_params.ctl_path1, p.c_str(), p.size() + 1);
        EXPECT_EQ(bak_sys_init(), len == 249 ? 1 : 0) << len;  // 249 + "/zt.blt" is 256
        if (len == 249) bak_sys_destroy();
    }
}

TEST_F(ApiSys, LongControlFoldersAreRefusedWhole) {
    TestServer server(dir);
    ASSERT_TRUE(server.create());
    // CTL_PATH1 of 250 characters: the list path would pass 256 characters.
    // The longest file name in that folder (the service key file) decides
    // first, so every such folder is refused before anything is cut.
    std::string base = dir.root();
    std::string p = base + "/" + std::string(250 - base.size() - 1, 'd');
    zt_test::make_dirs(p);
    ASSERT_TRUE(zt_test::write_text(server.ini(), "CTL_PATH1 = " + p + "\nCTL_PATH2 = " + server.dir2() + "\n"));
    EXPECT_EQ(dll_sys_init(server.ini().c_str()), 0);
}

TEST_F(ApiSys, FolderFunctions) {
    TestServer server(dir);
    ASSERT_TRUE(server.create());
    ASSERT_EQ(dll_sys_init(server.ini().c_str()), 1);
    ASSERT_EQ(zt_test::test_db_make(server, 5, "Sales"), 0);
    ASSERT_EQ(zt_test::test_db_make(server, 6, "hr"), 0);

    char out[257];
    ASSERT_EQ(dll_bak_dir_get("SALES", out), 1);  // names ignore letter case
    EXPECT_EQ(std::string(out), server.data("bak"));
    ASSERT_EQ(dll_arch_dir_get("sales", out), 1);
    EXPECT_EQ(std::string(out), server.data("arch"));
    // Empty, unknown and null names, and a null output buffer, are all refused with 0.
    EXPECT_EQ(dll_bak_dir_get("", out), 0);
    EXPECT_EQ(dll_bak_dir_get("nobody", out), 0);
    EXPECT_EQ(dll_bak_dir_get(nullptr, out), 0);
    EXPECT_EQ(dll_arch_dir_get("sales", nullptr), 0);

    std::string fresh = dir.path("newbak");
    EXPECT_EQ(dll_bak_dir_set("sales", fresh.c_str()), 0);  // missing folder
    ASSERT_TRUE(zt_test::write_text(fresh, "a file"));
    EXPECT_EQ(dll_bak_dir_set("sales", fresh.c_str()), 0);  // a file
    EXPECT_EQ(dll_bak_dir_set("", dir.root().c_str()), 0);
    EXPECT_EQ(dll_bak_dir_set("nobody", dir.root().c_str()), 0);
    EXPECT_EQ(dll_bak_dir_set("sales", "bad|path"), 0);
    ASSERT_EQ(dll_bak_dir_get("sales", out), 1);
    EXPECT_EQ(std::string(out), server.data("bak"));  // unchanged by every refusal

    std::string other = dir.path("otherbak");
    zt_test::make_dirs(other);
    // With the first write failing, the set returns 0 and the folder in memory stays the old one.
    os_fault_seam.fail_write_at = 1;  // the control files cannot be written
    EXPECT_EQ(dll_bak_dir_set("sales", other.c_str()), 0);
    os_fault_seam_reset();
    ASSERT_EQ(dll_bak_dir_get("sales", out), 1);
    EXPECT_EQ(std::string(out), server.data("bak"));
    ASSERT_EQ(dll_bak_dir_set("sales", other.c_str()), 1);
    // A restart proves the accepted change was written to the control files, not only to memory.
    dll_sys_destroy();
    ASSERT_EQ(dll_sys_init(server.ini().c_str()), 1);
    ASSERT_EQ(dll_bak_dir_get("sales", out), 1);
    EXPECT_EQ(std::string(out), other);  // it reached the control files

    // Names come back with the letter case they were made with, and indexes outside 0 to count - 1
    // give 0.
    EXPECT_EQ(dll_bak_get_db_num(), 2);
    char name[129];
    ASSERT_NE(dll_bak_get_nth_db_name(0, name), 0);
    EXPECT_STREQ(name, "Sales");
    ASSERT_NE(dll_bak_get_nth_db_name(1, name), 0);
    EXPECT_STREQ(name, "hr");
    EXPECT_EQ(dll_bak_get_nth_db_name(2, name), 0);
    EXPECT_EQ(dll_bak_get_nth_db_name(-1, name), 0);
}

}  // namespace
