/*
 * Checks the start of the control layer: loading the databases listed in the system control files,
 * finishing interrupted drops, making and clearing temporary databases, purging dropped groups and
 * files, repairing control pairs and key files, and refusing bad settings, duplicate databases and
 * key files that do not open their copy. Most scenarios stop the server, change files on disk and
 * start it again, then check the return value, the catalogue and the files. catalogue_view takes a
 * snapshot of the catalogue so that states before and after a restart can be compared.
 * os_fault_seam makes a chosen write fail.
 */
#include "ctl/ctl_start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ctl/ctl_catalog.h"
#include "ctl/ctl_ops.h"
#include "ctl/ctl_sys.h"
#include "ctl_test_server.h"
#include "os/os_file.h"

namespace {

using namespace zt_test;


// Holds a loaded database's identity, key and files, with each file as "group/file=path" in list
// order.
struct DbView {
    u16 id;
    std::string name;
    u32 state, stamp, rt_flags;
    std::vector<u8> key;
    std::vector<std::string> files;
};

// Walks every database in catalogue order inside a transaction begun with 0 and committed at the
// end, copying what it needs before the commit.
std::vector<DbView> catalogue_view() {
    std::vector<DbView> out;
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 0);
    for (ctl_db_t* db = ctl_db_first(&tx); db != nullptr; db = ctl_db_next(&tx, db)) {
        DbView v{db->id, db->name, db->state, db->stamp, db->rt_flags, std::vector<u8>(db->key, db->key + 32), {}};
        for (ctl_group_t* g = db->groups.first; g != nullptr; g = g->next) {
            for (ctl_file_t* f = g->files.first; f != nullptr; f = f->next) {
                v.files.push_back(std::to_string(g->id) + "/" + std::to_string(f->id) + "=" + f->path);
            }
        }
        out.push_back(v);
    }
    ctl_tx_commit(&tx);
    return out;
}

class CtlStartTest : public DirTest {
protected:
    TestServer srv{dir};
};

TEST_F(CtlStartTest, DatabaseSurvivesARestartWithItsKey) {
    ASSERT_TRUE(srv.create());
    ASSERT_EQ(1, srv.start());
    ASSERT_EQ(0, test_db_make(srv, 3, "Sales", 0x42));
    std::vector<DbView> before = catalogue_view();
    ASSERT_EQ(1, srv.restart());
    std::vector<DbView> after = catalogue_view();
    ASSERT_EQ(2u, after.size());
    // Before the restart the new database came after TMPDB000, so before[1] is compared with
    // after[0].
    EXPECT_EQ("Sales", after[0].name) << "databases of the system file come before the temporary ones";
    EXPECT_EQ("TMPDB000", after[1].name);
    const DbView& b = before[1];
    const DbView& a = after[0];
    EXPECT_EQ(b.id, a.id);
    EXPECT_EQ(b.stamp, a.stamp);
    EXPECT_EQ(b.key, a.key);
    EXPECT_EQ(b.files, a.files);
    // The key survives the restart and is not all zeros.
    EXPECT_EQ(std::vector<u8>(32, 0) != a.key, true);
    // Every loaded database, the temporary one included, has bit 1 of rt_flags set.
    for (const DbView& v : after) EXPECT_EQ(1u, v.rt_flags & 1u) << v.name;
}

// A drop whose first write (the system files listing the database as
// dropped) reached the disk and whose end did not is finished by the start.
TEST_F(CtlStartTest, InterruptedDropIsFinishedByTheNextStart) {
    ASSERT_TRUE(srv.create());
    ASSERT_EQ(1, srv.start());
    ASSERT_EQ(0, test_db_make(srv, 3, "A"));
    ASSERT_EQ(0, test_db_make(srv, 4, "B"));
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    // State 1 marks database 3 as dropped. ctl_tx_flush writes the system files without finishing
    // the drop, and the stop stands in for the process dying.
    ASSERT_EQ(0, ctl_db_state_set(&tx, 3, 1));
    ASSERT_EQ(0, ctl_tx_flush(&tx));
    srv.stop();  // the process ends here
    // Both databases are still counted in the system file written by the flush.
    EXPECT_EQ(2u, rd32(read_file(srv.sys1()), 136));
    ASSERT_EQ(1, srv.start());
    EXPECT_EQ(1u, ctl_db_count());
    char name[CTL_NAME_BUF];
    ASSERT_EQ(1, ctl_db_nth_name(0, name));
    EXPECT_STREQ("B", name);
    for (const char* f : {"A_1.ctl", "A_2.ctl", "A.dbf", "A.log"}) EXPECT_FALSE(file_exists(srv.data(f))) << f;
    for (const char* f : {"B_1.ctl", "B_2.ctl", "B.dbf", "B.log"}) EXPECT_TRUE(file_exists(srv.data(f))) << f;
    // The start deletes A's files and rewrites both system copies with a count of 1.
    for (const std::string& s : {srv.sys1(), srv.sys2()}) EXPECT_EQ(1u, rd32(read_file(s), 136)) << s;
    std::string trace = read_text(dir.trace_log());
    EXPECT_NE(std::string::npos, trace.find(srv.data("A.dbf"))) << "each purged file is traced";
}

// The same crash after the control files were already gone: the start does
// not fail on a database that was being dropped.
TEST_F(CtlStartTest, DroppedDatabaseWithoutControlFilesGoesToThePurge) {
    ASSERT_TRUE(srv.create());
    ASSERT_EQ(1, srv.start());
    ASSERT_EQ(0, test_db_make(srv, 3, "A"));
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    // The drop is flushed and then A's control files are deleted, so the start must purge A
    // without reading them.
    ASSERT_EQ(0, ctl_db_state_set(&tx, 3, 1));
    ASSERT_EQ(0, ctl_tx_flush(&tx));
    srv.stop();
    os_file_delete(srv.data("A_1.ctl").c_str());
    os_file_delete(srv.data("A_2.ctl").c_str());
    ASSERT_EQ(1, srv.start());
    EXPECT_EQ(0u, ctl_db_count());
    EXPECT_EQ(0u, rd32(read_file(srv.sys1()), 136));

    // A database in use whose control files are both gone fails the start.
    ASSERT_EQ(0, test_db_make(srv, 5, "C"));
    srv.stop();
    os_file_delete(srv.data("C_1.ctl").c_str());
    os_file_delete(srv.data("C_2.ctl").c_str());
    // A database that is not being dropped and has lost both control files makes the start return
    // 0.
    EXPECT_EQ(0, srv.start());
}

TEST_F(CtlStartTest, FailedCommitOfADropLeavesAConsistentCatalogue) {
    ASSERT_TRUE(srv.create());
    ASSERT_EQ(1, srv.start());
    ASSERT_EQ(0, test_db_make(srv, 3, "A"));
    ASSERT_EQ(0, test_db_make(srv, 4, "B"));
    // The flush writes each system copy as page 0, two database pages and page
    // 0 twice: ten writes. The twelfth write is a database page of the first
    // copy during the commit.
    os_fault_seam.fail_write_at = 12;
    EXPECT_EQ(-1, ctl_db_remove(3, 0, 0));
    os_fault_seam_reset();
    // The word at offset 4 is 1, so the first copy is left marked in progress and the restart must
    // decide between the copies.
    EXPECT_EQ(1u, rd32(read_file(srv.sys1()), 4)) << "the first copy is left in progress";
    ASSERT_EQ(1, srv.restart());
    EXPECT_EQ(1u, ctl_db_count());
    std::vector<uint8_t> a = read_file(srv.sys1()), b = read_file(srv.sys2());
    // Three pages: page 0 and one page for each of the two databases.
    ASSERT_EQ(3u * 4096, a.size()) << "files are never cut, and the counts say what is read";
    std::fill(a.begin() + 148, a.begin() + 276, 0);  // sealed with fresh padding in each copy
    std::fill(b.begin() + 148, b.begin() + 276, 0);
    EXPECT_EQ(a, b);

    // A failed first write deletes nothing and keeps the database.
    os_fault_seam.fail_write_at = 1;
    EXPECT_EQ(-1, ctl_db_remove(4, 0, 0));
    os_fault_seam_reset();
    EXPECT_TRUE(file_exists(srv.data("B.dbf")));
    ASSERT_EQ(1, srv.restart());
    EXPECT_EQ(1u, ctl_db_count());
    EXPECT_TRUE(file_exists(srv.data("B_1.ctl")));
}

TEST_F(CtlStartTest, TemporaryDatabasesAndTheirLeftovers) {
    // The second argument asks for three temporary databases, TMPDB000 to TMPDB002.
    ASSERT_TRUE(srv.create(SysPage0(), 3));
    // A stale file with a temporary database's name is deleted at start.
    ASSERT_TRUE(write_text(srv.temp_dir() + "/TMPDB001.dbf", "left over"));
    ASSERT_EQ(1, srv.start());
    EXPECT_FALSE(file_exists(srv.temp_dir() + "/TMPDB001.dbf"));
    ASSERT_EQ(0, test_db_make(srv, 3, "A"));
    ASSERT_EQ(1, srv.restart());
    std::vector<DbView> v = catalogue_view();
    ASSERT_EQ(4u, v.size());
    EXPECT_EQ("A", v[0].name);
    for (u16 i = 0; i < 3; i++) {
        std::string name = "TMPDB00" + std::to_string(i);
        // Temporary ids start at 32768. Each database has one file, group 0 file 0, named after it
        // in the temporary folder.
        EXPECT_EQ(32768u + i, v[1 + i].id);
        EXPECT_EQ(name, v[1 + i].name);
        EXPECT_EQ(std::vector<std::string>{"0/0=" + srv.temp_dir() + "/" + name + ".dbf"}, v[1 + i].files);
    }
    // Temporary databases are left out of the count and of ctl_db_nth_name, which clears the
    // buffer for index 1.
    EXPECT_EQ(1u, ctl_db_count());
    char name[CTL_NAME_BUF] = "junk";
    EXPECT_EQ(0, ctl_db_nth_name(1, name));
    EXPECT_STREQ("", name);
    EXPECT_EQ(1u, rd32(read_file(srv.sys1()), 136)) << "temporary databases are never written";

    // An empty TEMP_PATH means the default folder, relative to the current one.
    ASSERT_TRUE(srv.write_ini(1, "TEMP_PATH = ; none\n"));
    make_dirs(dir.work() + "/ztdata");
    ASSERT_TRUE(write_text(dir.work() + "/ztdata/TMPDB000.dbf", "left over"));
    ASSERT_EQ(1, srv.restart());
    v = catalogue_view();
    // The default folder comes out as the relative path "ztdata", and the stale file inside it is
    // cleared as well.
    EXPECT_EQ(std::vector<std::string>{"0/0=ztdata/TMPDB000.dbf"}, v.back().files);
    EXPECT_FALSE(file_exists(dir.work() + "/ztdata/TMPDB000.dbf"));
}

TEST_F(CtlStartTest, DroppedGroupsAndFilesArePurged) {
    ASSERT_TRUE(srv.create());
    ASSERT_EQ(1, srv.start());
    ASSERT_EQ(0, test_db_make(srv, 3, "A"));
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    ASSERT_EQ(0, ctl_group_add(&tx, 3, 4, "EXTRA"));
    ASSERT_EQ(0, ctl_file_add(&tx, 3, 4, 0, srv.data("x.dbf").c_str()));
    ASSERT_EQ(0, ctl_file_add(&tx, 3, 1, 1, srv.data("A2.dbf").c_str()));
    ASSERT_TRUE(write_text(srv.data("x.dbf"), "x"));
    ASSERT_TRUE(write_text(srv.data("A2.dbf"), "x"));
    // State 1 marks the new group 4 and the new file 1 of group 1 as dropped. The restart drops
    // them from the catalogue and deletes their files, but keeps A.dbf.
    ctl_group_state_set(&tx, 3, 4, 1);
    ctl_file_state_set(&tx, 3, 1, 1, 1);
    ASSERT_EQ(0, ctl_tx_commit(&tx));
    ASSERT_EQ(1, srv.restart());
    std::vector<DbView> v = catalogue_view();
    EXPECT_EQ((std::vector<std::string>{"1/0=" + srv.data("A.dbf"), "2/0=" + srv.data("A.log")}), v[0].files);
    EXPECT_FALSE(file_exists(srv.data("x.dbf")));
    EXPECT_FALSE(file_exists(srv.data("A2.dbf")));
    EXPECT_TRUE(file_exists(srv.data("A.dbf")));
    std::vector<uint8_t> b = read_file(srv.data("A_1.ctl"));
    EXPECT_EQ(3u, b[664]) << "the control file keeps the dropped entries until its next rewrite";
}

TEST_F(CtlStartTest, DatabasePairIsRepairedBeforeTheLoad) {
    ASSERT_TRUE(srv.create());
    ASSERT_EQ(1, srv.start());
    ASSERT_EQ(0, test_db_make(srv, 3, "A"));
    srv.stop();
    std::vector<uint8_t> good = read_file(srv.data("A_1.ctl"));
    os_file_delete(srv.data("A_2.ctl").c_str());
    ASSERT_EQ(1, srv.start());
    // The missing second copy is rebuilt as a byte-for-byte copy of the first.
    EXPECT_EQ(good, read_file(srv.data("A_2.ctl")));
    srv.stop();
    // With both copies marked in progress at offset 4, neither can be chosen, and the start
    // returns 0.
    ASSERT_TRUE(set_word(srv.data("A_2.ctl"), 4, 1));
    ASSERT_TRUE(set_word(srv.data("A_1.ctl"), 4, 1));
    EXPECT_EQ(0, srv.start()) << "neither copy sound";
    // Clearing the mark on the second copy lets the start copy it over the first, which comes back
    // equal to good.
    ASSERT_TRUE(set_word(srv.data("A_2.ctl"), 4, 0));
    ASSERT_EQ(1, srv.start()) << "a failed start freed what it had built";
    EXPECT_EQ(1u, ctl_db_count());
    EXPECT_EQ(good, read_file(srv.data("A_1.ctl")));
}

TEST_F(CtlStartTest, ControlFolderSettingsAreChecked) {
    ASSERT_TRUE(srv.create());
    // The text after '#' is a comment, so CTL_PATH1 is empty; ';' in the next line works the same
    // way.
    ASSERT_TRUE(srv.write_ini(1, "CTL_PATH1 = # none\n"));
    EXPECT_EQ(0, srv.start()) << "empty CTL_PATH1";
    ASSERT_TRUE(srv.write_ini(1, "CTL_PATH2 =;\n"));
    EXPECT_EQ(0, srv.start()) << "empty CTL_PATH2";
    // A 251-character folder is short enough itself, but it goes over 256 once a control file name
    // is added.
    std::string deep = "/" + std::string(250, 'd');
    ASSERT_TRUE(srv.write_ini(1, "CTL_PATH1 = " + deep + "\n"));
    EXPECT_EQ(0, srv.start()) << "a composed path over 256 characters";
    // With "/TMPDB000.dbf" added, the 249-character folder goes past 256.
    ASSERT_TRUE(srv.write_ini(1, "TEMP_PATH = /" + std::string(248, 't') + "\n"));
    EXPECT_EQ(0, srv.start()) << "a temporary file path over 256 characters";
    // With no extra text, the ini is valid again, and the start succeeds.
    ASSERT_TRUE(srv.write_ini(1));
    ASSERT_EQ(1, srv.start());
    EXPECT_EQ(0, ctl_sys_start()) << "a second start without a stop is refused";
}

// A system control file that lists two databases of one id, or of one name
// in any letter case (a temporary database's among them), is refused at
// start: every lookup would find the first of them for both.
TEST_F(CtlStartTest, DuplicateIdsAndNamesFailTheStart) {
    ASSERT_TRUE(srv.create());
    ASSERT_EQ(1, srv.start());
    ASSERT_EQ(0, test_db_make(srv, 3, "Sales"));
    ASSERT_EQ(0, test_db_make(srv, 4, "Hr"));
    srv.stop();
    const std::vector<uint8_t> sys1 = read_file(srv.sys1()), sys2 = read_file(srv.sys2());
    // The system file holds page 0 and one page for each database, and the third page starts with
    // database 4's id.
    ASSERT_EQ(sys1.size(), 3u * 4096);
    ASSERT_EQ(4u, rd16(sys1, 2 * 4096));
    struct dup_case {
        const char* what;
        u16 id;  // of the second database page
        std::string name;
    };
    const dup_case cases[] = {
        {"one id", 3, "Hr"},
        {"one name", 4, "Sales"},
        {"one name in other letter case", 4, "sALES"},
        {"a temporary database's name", 4, "tmpdb000"},
        {"a temporary database's id", 32768, "Hr"},
    };
    for (const dup_case& c : cases) {
        for (auto [path, bytes] : {std::pair{srv.sys1(), sys1}, std::pair{srv.sys2(), sys2}}) {
            std::vector<uint8_t> b = bytes;
            // The id is written little-endian at offset 0 of the page and the name into the
            // 128-byte field at offset 2. Both copies get the same bytes, so the pair check cannot
            // prefer either.
            b[2 * 4096] = static_cast<uint8_t>(c.id);
            b[2 * 4096 + 1] = static_cast<uint8_t>(c.id >> 8);
            std::fill(b.begin() + 2 * 4096 + 2, b.begin() + 2 * 4096 + 130, 0);
            std::copy(c.name.begin(), c.name.end(), b.begin() + 2 * 4096 + 2);
            ASSERT_TRUE(write_file(path, b.data(), b.size()));
        }
        EXPECT_EQ(0, srv.start()) << c.what;
    }
    // The trace names the first clash, the one-id case.
    EXPECT_NE(read_text(dir.trace_log()).find("lists a second database of id 3 or name Hr"), std::string::npos);
    ASSERT_TRUE(write_file(srv.sys1(), sys1.data(), sys1.size()));
    ASSERT_TRUE(write_file(srv.sys2(), sys2.data(), sys2.size()));
    ASSERT_EQ(1, srv.start());
    EXPECT_EQ(2u, ctl_db_count());
}

// The first folder's key file lost while the second copy and the key file
// beside it are sound: the start takes the second copy, its key file along,
// as it takes a sound copy over a broken one.
TEST_F(CtlStartTest, LostKeyFileOfTheFirstCopyIsRepairedFromTheSecond) {
    ASSERT_TRUE(srv.create());
    ASSERT_EQ(1, srv.start());
    ASSERT_EQ(0, test_db_make(srv, 3, "Sales"));
    srv.stop();
    // Only the first folder's key file is deleted; its control copy is left as it was.
    ASSERT_TRUE(os_file_delete(srv.key1().c_str()));
    ASSERT_EQ(1, srv.start());
    EXPECT_EQ(0, memcmp(test_sys_key, ctl_sys.key, 32));
    EXPECT_EQ(1u, ctl_db_count());
    // The start copies the second key file beside the first copy and keeps it at mode 0600.
    EXPECT_EQ(read_file(srv.key1()), read_file(srv.key2()));
    struct stat st;
    ASSERT_EQ(0, stat(srv.key1().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_NE(read_text(dir.trace_log()).find("has lost its key file"), std::string::npos);
    ASSERT_EQ(1, srv.restart());
    EXPECT_EQ(0, memcmp(test_sys_key, ctl_sys.key, 32));
}

// A key file that is there is never replaced, and a start without any key
// file that opens its copy fails.
TEST_F(CtlStartTest, KeyFilesThatDoNotOpenTheirCopyFailTheStart) {
    ASSERT_TRUE(srv.create());
    const std::vector<uint8_t> key1 = read_file(srv.key1()), key2 = read_file(srv.key2());
    struct key_case {
        const char* what;
        std::vector<uint8_t> first, second;  // empty: the file is missing
    };
    std::vector<uint8_t> long_key = key1;
    long_key.resize(673, 0);
    const key_case cases[] = {
        {"the other folder's key pair beside the first copy", key2, key2},
        {"a key file of 673 bytes", long_key, key2},
        {"both key files lost", {}, {}},
        {"the first lost, the second no longer opening its copy", {}, key1},
    };
    for (const key_case& c : cases) {
        // An empty byte vector leaves the file deleted, so a case can lose a key file.
        for (auto [path, bytes] : {std::pair{srv.key1(), c.first}, std::pair{srv.key2(), c.second}}) {
            os_file_delete(path.c_str());
            if (!bytes.empty()) {
                ASSERT_TRUE(write_file(path, bytes.data(), bytes.size()));
            }
        }
        EXPECT_EQ(0, srv.start()) << c.what;
        // After each failed start the first key file still holds exactly the case's bytes, or is
        // still missing.
        EXPECT_EQ(c.first, file_exists(srv.key1()) ? read_file(srv.key1()) : std::vector<uint8_t>{}) << c.what;
    }
}

TEST(CtlStartSameFolder, LostKeyFileOfBothCopiesFailsTheStart) {
    TestDir dir;
    // The true argument puts both system copies in one folder with one shared key file, so losing
    // it leaves nothing to unseal either copy.
    TestServer srv(dir, true);
    ASSERT_TRUE(srv.create());
    ASSERT_TRUE(os_file_delete(srv.key1().c_str()));
    EXPECT_EQ(0, srv.start());
}

}  // namespace
