/*
 * Checks the catalogue operations on databases, groups and files: create and attach, ordered file
 * insertion, removal by detach or drop, name listing, option flags, archive and backup folders,
 * and file checks. The fixture creates a server with two temporary databases, starts it, and makes
 * database 3, named "A", whose control files, data file and redo log lie in the data folder.
 * Changes go through a ctl_tx_t opened by ctl_tx_begin and ended by commit or rollback. A restart
 * through TestServer shows what reached the system files.
 */
#include "ctl/ctl_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ctl/ctl_dbfile.h"
#include "ctl/ctl_sys.h"
#include "ctl_test_server.h"
#include "os/os_file.h"
#include "rlog/rlog3_addr.h"
#include "rlog/rlog3_hdr.h"

namespace {

using namespace zt_test;


class CtlOpsTest : public DirTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(srv.create(SysPage0(), 2));
        ASSERT_EQ(1, srv.start());
        ASSERT_EQ(0, test_db_make(srv, 3, "A"));
    }
    // An archive copy of the redo log of a database with that stamp.
    void archive_make(const std::string& path, u32 stamp) {
        std::vector<uint8_t> page(4096, 0);
        rlog3_hdr_tags_set(page.data());
        rlog3_hdr_magic_set(page.data(), stamp);
        rlog3_hdr_state_set(page.data(), RLOG3_STATE_ARCHIVE);
        rlog3_hdr_checksum_set(page.data());
        ASSERT_TRUE(write_file(path, page.data(), page.size()));
    }
    TestServer srv{dir};
};

TEST_F(CtlOpsTest, CreateAndAttachRefuseBadArguments) {
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    std::string c1 = srv.data("n1.ctl"), c2 = srv.data("n2.ctl");
    // One character past the 128-character name limit, and a 257-character path, one past 256.
    std::string long_name(129, 'n'), long_path = "/" + std::string(256, 'p');
    struct {
        const char* why;
        u16 id;
        const char* name;
        const char* path1;
        int rc;
    } cases[] = {
        {"no name", 9, nullptr, c1.c_str(), -1},          {"empty name", 9, "", c1.c_str(), -1},
        {"duplicate id", 3, "N", c1.c_str(), -1},         {"duplicate name", 9, "a", c1.c_str(), -1},
        {"long name", 9, long_name.c_str(), c1.c_str(), -1}, {"long path", 9, "N", long_path.c_str(), -1},
        {"no folder", 9, "N", "/no/such/folder/n1.ctl", -3312},
    };
    // The duplicate-name case passes "a" against the existing "A", so names clash regardless of
    // letter case.
    for (const auto& c : cases) {
        EXPECT_EQ(c.rc, ctl_db_create(&tx, c.id, c.name, c.path1, c2.c_str(), 0, "", "", "", 0, 0)) << c.why;
        // For attach, any failure is mapped to the case's code, so only success versus failure is
        // compared here.
        EXPECT_EQ(c.rc, ctl_db_attach(&tx, c.id, c.name, c.path1, c2.c_str()) == 0 ? 0 : c.rc) << c.why;
    }
    // Each call names something absent: a control file that does not exist, database 99, a group
    // 99, or file 42 to insert after.
    EXPECT_EQ(-1, ctl_db_attach(&tx, 9, "N", srv.data("absent.ctl").c_str(), c2.c_str()));
    EXPECT_EQ(-1, ctl_group_add(&tx, 99, 1, "G"));
    EXPECT_EQ(-1, ctl_file_add(&tx, 3, 99, 0, "f"));
    EXPECT_EQ(-1, ctl_file_insert_after(&tx, 3, 1, 5, "f", 42));
    EXPECT_EQ(-1, ctl_db_drop(&tx, 99, 0));
    ctl_tx_rollback(&tx);
    // After the rollback only database 3 remains, and no second control file was made.
    EXPECT_EQ(1u, ctl_db_count());
    EXPECT_FALSE(file_exists(c2));
}

TEST_F(CtlOpsTest, FileInsertAfterKeepsOrder) {
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    // The group already holds file 0, the data file. File 2 is appended, then file 1 is inserted
    // after 0 and file 3 after 2; the last argument is the id to follow.
    ASSERT_EQ(0, ctl_file_add(&tx, 3, 1, 2, "two"));
    ASSERT_EQ(0, ctl_file_insert_after(&tx, 3, 1, 1, "one", 0));
    ASSERT_EQ(0, ctl_file_insert_after(&tx, 3, 1, 3, "three", 2));
    std::vector<u16> ids;
    for (ctl_file_t* f = ctl_group_by_id(&tx, ctl_db_by_id(&tx, 3), 1)->files.first; f; f = f->next) ids.push_back(f->id);
    EXPECT_EQ((std::vector<u16>{0, 1, 2, 3}), ids);
    // Each of the three added files is registered for deletion if the transaction rolls back.
    EXPECT_EQ(3u, tx.delete_on_rollback.count);
    ctl_tx_rollback(&tx);
}

// Detaching keeps every file and writes the system-info block; the files can
// then be attached again.
TEST_F(CtlOpsTest, RemoveWithDetachThenAttach) {
    std::string c1 = srv.data("A_1.ctl"), c2 = srv.data("A_2.ctl");
    // The last argument 1 makes the removal a detach, so every file is kept.
    ASSERT_EQ(0, ctl_db_remove(3, 0, 1));
    EXPECT_EQ(0u, ctl_db_count());
    // The word at offset 136 of page 0 is the database count, and it drops to 0 in both system
    // files.
    EXPECT_EQ(0u, rd32(read_file(srv.sys1()), 136));
    EXPECT_EQ(0u, rd32(read_file(srv.sys2()), 136));
    for (const std::string& f : {c1, c2, srv.data("A.dbf"), srv.data("A.log")}) EXPECT_TRUE(file_exists(f)) << f;
    // The detach sets the 8 bit of the word at offset 12 in the second control file, and it writes
    // a sysinfo block that reads back with 0.
    EXPECT_EQ(8u, rd32(read_file(c2), 12) & 8u);
    ctl_db_sysinfo_t si;
    EXPECT_EQ(0, ctl_db_file_sysinfo_read(c2.c_str(), &si));

    // An attach that is rolled back goes again without touching the files.
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    // The rolled-back attach leaves no catalogue entry and deletes none of the attached files.
    ASSERT_EQ(0, ctl_db_attach(&tx, 3, "A", c1.c_str(), c2.c_str()));
    ctl_tx_rollback(&tx);
    EXPECT_EQ(0u, ctl_db_count());
    EXPECT_TRUE(file_exists(c1) && file_exists(srv.data("A.dbf")));

    ctl_tx_begin(&tx, 1);
    ASSERT_EQ(0, ctl_db_attach(&tx, 3, "A", c1.c_str(), c2.c_str()));
    ctl_db_t* db = ctl_db_by_id(&tx, 3);
    // An attach leaves the database in state 1, the state a drop sets in the start tests. State 0
    // and a cleared detached mark are set before the commit so that the restart loads it.
    EXPECT_EQ(1u, db->state);
    EXPECT_EQ(2u, db->groups.count);
    ASSERT_EQ(0, ctl_db_state_set(&tx, 3, 0));
    ctl_db_detached_set(&tx, 3, 0);
    ASSERT_EQ(0, ctl_tx_commit(&tx));
    ASSERT_EQ(1, srv.restart());
    EXPECT_EQ(1u, ctl_db_count());
    // Once the database is attached again, the sysinfo block no longer reads, and the file check
    // passes.
    EXPECT_EQ(-1173, ctl_db_file_sysinfo_read(c1.c_str(), &si));
    EXPECT_EQ(1, ctl_db_files_check(3));
}

TEST_F(CtlOpsTest, RemoveWithDropDeletesFilesAndOwnArchives) {
    ctl_db_t* db = test_db_find(3);
    u32 stamp = db->stamp;
    std::string arch = db->arch_dir;
    make_dirs(arch);
    ASSERT_EQ(512u, g_rlog_page_size);
    archive_make(arch + "/A-1.log", stamp);
    // This archive carries a different stamp, so the drop must leave it.
    archive_make(arch + "/other.log", stamp + 1);
    EXPECT_EQ(-1, ctl_db_remove(99, 1, 0));
    EXPECT_EQ(-1, ctl_db_remove(0x8000, 1, 0)) << "a temporary database is not removed";
    // The middle argument 1 makes the removal a drop, which deletes the control files, the data
    // file, the redo log and the matching archive.
    ASSERT_EQ(0, ctl_db_remove(3, 1, 0));
    for (const char* f : {"A_1.ctl", "A_2.ctl", "A.dbf", "A.log"}) EXPECT_FALSE(file_exists(srv.data(f))) << f;
    EXPECT_FALSE(file_exists(arch + "/A-1.log"));
    EXPECT_TRUE(file_exists(arch + "/other.log"));
    EXPECT_EQ(0u, rd32(read_file(srv.sys1()), 136));
    ASSERT_EQ(1, srv.restart());
    EXPECT_EQ(0u, ctl_db_count());
}

TEST_F(CtlOpsTest, CountAndNames) {
    ASSERT_EQ(0, test_db_make(srv, 4, "B"));
    EXPECT_EQ(2u, ctl_db_count());
    char name[CTL_NAME_BUF];
    struct {
        u32 n;
        int ok;
        const char* name;
    } cases[] = {{0, 1, "A"}, {1, 1, "B"}, {2, 0, ""}, {3, 0, ""}};
    for (const auto& c : cases) {
        // "junk" is written first, so a failing call must visibly clear the buffer to an empty
        // string.
        strcpy(name, "junk");
        EXPECT_EQ(c.ok, ctl_db_nth_name(c.n, name)) << c.n;
        EXPECT_STREQ(c.name, name) << c.n;
    }
}

TEST_F(CtlOpsTest, OptionFlagsAndArchiveSettings) {
    struct {
        u32 (*get)(u16);
        int (*set)(u16, int);
        u32 fresh;
    } opts[] = {{ctl_db_opt0_get, ctl_db_opt0_set, 1}, {ctl_db_opt1_get, ctl_db_opt1_set, 0},
                {ctl_db_opt2_get, ctl_db_opt2_set, 1}};
    for (const auto& o : opts) {
        EXPECT_EQ(o.fresh, o.get(3));
        EXPECT_EQ(1u, o.get(99)) << "unknown database";
        EXPECT_EQ(1u, o.get(0x8000)) << "temporary database";
        EXPECT_EQ(0, o.set(3, o.fresh ? 0 : 1));
    }
    EXPECT_EQ(0u, ctl_db_src_changed_get(3));
    EXPECT_EQ(1u, ctl_db_src_changed_get(99));
    EXPECT_EQ(1, ctl_db_arch_flag_get(3) == 1);
    // Unlike the option setters, the archive setters return 1 on success and 0 on failure.
    EXPECT_EQ(1, ctl_db_arch_flag_set(3, 0));
    EXPECT_EQ(0, ctl_db_arch_flag_set(-1, 0));
    EXPECT_EQ(0, ctl_db_arch_flag_set(99, 0));
    EXPECT_EQ(0u, ctl_db_arch_flag_get(-3));
    // A 128-character style is accepted and 129 refused, and the getter returns the stored length.
    EXPECT_EQ(1, ctl_db_arch_style_set(3, std::string(128, 's').c_str()));
    EXPECT_EQ(0, ctl_db_arch_style_set(3, std::string(129, 's').c_str()));
    EXPECT_EQ(0, ctl_db_arch_style_set(99, "x"));
    ASSERT_EQ(1, srv.restart());
    // Each flipped flag survives the restart, so the setters write to the system files.
    for (const auto& o : opts) EXPECT_EQ(o.fresh ? 0u : 1u, o.get(3));
    EXPECT_EQ(0u, ctl_db_arch_flag_get(3));
    char text[CTL_PATH_BUF];
    EXPECT_EQ(128u, ctl_db_arch_style_get(3, text));
    EXPECT_EQ(std::string(128, 's'), text);
    EXPECT_EQ(0u, ctl_db_arch_style_get(99, text));
    EXPECT_STREQ("", text);
    EXPECT_EQ(0u, ctl_db_bak_dir_get(-1, text));
}

TEST_F(CtlOpsTest, FolderSetters) {
    std::string bak = dir.path("backups/a/");
    struct {
        const char* why;
        i32 id;
        std::string path;
        int ok;
    } bak_cases[] = {
        {"root", 3, "/", 0},         {"relative", 3, "backups", 0}, {"invalid", 3, dir.path("a|b"), 0},
        {"unknown", 99, bak, 0},     {"negative", -1, bak, 0},      {"temporary", 0x8000, bak, 0},
        {"trailing separator", 3, bak, 1},
    };
    // For database 3, only an absolute path with a trailing separator is accepted. The root, a
    // relative path and a path with '|' are refused, as are unknown, negative and temporary ids.
    for (const auto& c : bak_cases) EXPECT_EQ(c.ok, ctl_db_bak_dir_set(c.id, c.path.c_str())) << c.why;
    EXPECT_EQ(0, ctl_db_bak_dir_set(3, nullptr));
    char text[CTL_PATH_BUF];
    ctl_db_bak_dir_get(3, text);
    // The backup folder is stored without its trailing separator, and the setter creates it.
    EXPECT_EQ(dir.path("backups/a"), text);
    EXPECT_TRUE(os_path_is_dir(text));

    std::string arch = dir.path("archives/x/");
    // The archive setter refuses an empty path and the root. For an unknown database it creates no
    // folder.
    EXPECT_EQ(0, ctl_db_arch_dir_set(3, ""));
    EXPECT_EQ(0, ctl_db_arch_dir_set(3, "/"));
    EXPECT_EQ(0, ctl_db_arch_dir_set(99, arch.c_str()));
    EXPECT_FALSE(os_path_is_dir(arch.c_str())) << "nothing is made for an unknown database";
    ASSERT_EQ(1, ctl_db_arch_dir_set(3, arch.c_str()));
    EXPECT_TRUE(os_path_is_dir(arch.c_str()));
    // Unlike the backup folder, the archive folder keeps its trailing separator, and the getter
    // returns its length.
    EXPECT_EQ(arch.size(), ctl_db_arch_dir_get(3, text));
    EXPECT_EQ(arch, text) << "stored as given";
    ASSERT_EQ(1, srv.restart());
    ctl_db_arch_dir_get(3, text);
    EXPECT_EQ(arch, text);
}

TEST_F(CtlOpsTest, FilesCheckAndDerivedDatabases) {
    EXPECT_EQ(1, ctl_db_files_check(3));
    EXPECT_EQ(0, ctl_db_files_check(99));
    os_file_delete(srv.data("A.log").c_str());
    // Only the data files and the control pair are checked: deleting the redo log still passes,
    // deleting A.dbf fails.
    EXPECT_EQ(1, ctl_db_files_check(3)) << "the redo log group is not checked";
    os_file_delete(srv.data("A.dbf").c_str());
    EXPECT_EQ(0, ctl_db_files_check(3));
    // A.dbf is put back, so the next failure comes only from the missing second control file,
    // which the restart's pair check copies back.
    ASSERT_TRUE(write_text(srv.data("A.dbf"), "back"));
    os_file_delete(srv.data("A_2.ctl").c_str());
    EXPECT_EQ(0, ctl_db_files_check(3));
    ASSERT_EQ(1, srv.restart()) << "the pair check repairs the missing copy";
    EXPECT_EQ(1, ctl_db_files_check(3));

    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    // B is created with 3 and 77 as its last two arguments. Marking database 3 then sets flag 0x20
    // on B and leaves it off A.
    ASSERT_EQ(0, ctl_db_create(&tx, 4, "B", srv.data("B_1.ctl").c_str(), srv.data("B_2.ctl").c_str(), 0, "", "",
                               "", 3, 77));
    ctl_db_derived_mark(&tx, 3);
    ctl_db_t* b = ctl_db_by_id(&tx, 4);
    EXPECT_EQ(0x20u, b->flags & 0x20u);
    EXPECT_EQ(0u, ctl_db_by_id(&tx, 3)->flags & 0x20u);
    // ctl_db_restoring_set toggles flag 0x40 without touching 0x20.
    ctl_db_restoring_set(&tx, b, 1);
    EXPECT_EQ(0x40u, b->flags & 0x40u);
    ctl_db_restoring_set(&tx, b, 0);
    EXPECT_EQ(0u, b->flags & 0x40u);
    ASSERT_EQ(0, ctl_tx_commit(&tx));
    // After the commit, B reads as source-changed and fails the file check until
    // ctl_db_src_changed_set clears it.
    EXPECT_EQ(1u, ctl_db_src_changed_get(4));
    EXPECT_EQ(0, ctl_db_files_check(4)) << "a database whose source was restored fails the check";
    ctl_tx_begin(&tx, 1);
    ctl_db_src_changed_set(&tx, ctl_db_by_id(&tx, 4), 0);
    ASSERT_EQ(0, ctl_tx_commit(&tx));
    EXPECT_EQ(1, ctl_db_files_check(4));
}

}  // namespace
