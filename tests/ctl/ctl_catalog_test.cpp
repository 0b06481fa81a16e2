/*
 * Tests catalogue transactions and records against a freshly created and started test server. A
 * transaction begun with 1 holds the catalogue latch exclusively, one begun with 0 does not, and
 * commit or rollback releases it. Changed databases are kept in a per-transaction list, and queued
 * files are deleted at commit or at rollback depending on which list holds them.
 */
#include "ctl/ctl_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctl/ctl_ops.h"
#include "ctl/ctl_start.h"
#include "ctl_test_server.h"

namespace {

using namespace zt_test;

// Each test gets a new server in its own directory and stops at once if creation fails or start
// does not return 1.
class CtlCatalogTest : public DirTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(srv.create());
        ASSERT_EQ(1, srv.start());
    }
    TestServer srv{dir};
};

TEST_F(CtlCatalogTest, ChangedListHoldsEachDatabaseOnce) {
    ASSERT_EQ(0, test_db_make(srv, 3, "A"));
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    // Beginning with 1 sets the latch flag to 1; the commit at the end puts it back to 0.
    EXPECT_EQ(1u, ctl_catalogue_latch.flag);
    ctl_db_t* db = ctl_db_by_id(&tx, 3);
    ASSERT_NE(nullptr, db);
    // The first call adds db and returns null; the second finds it already listed and returns it,
    // so count stays 1.
    EXPECT_EQ(nullptr, ctl_tx_db_changed(&tx, db));
    EXPECT_EQ(db, ctl_tx_db_changed(&tx, db));
    EXPECT_EQ(1u, tx.changed.count);
    EXPECT_EQ(1, ctl_tx_db_is_changed(&tx, db));
    ctl_tx_db_forget(&tx, db);
    EXPECT_EQ(0, ctl_tx_db_is_changed(&tx, db));
    // Forgetting a database that is no longer listed is allowed and leaves count at 0.
    ctl_tx_db_forget(&tx, db);
    EXPECT_EQ(0u, tx.changed.count);
    EXPECT_EQ(0, ctl_tx_commit(&tx));
    EXPECT_EQ(0u, ctl_catalogue_latch.flag);
}

TEST_F(CtlCatalogTest, CommitWithNothingChangedWritesNothing) {
    ASSERT_EQ(0, test_db_make(srv, 3, "A"));
    // Snapshots both system copies and both copies of A's control file before an empty exclusive
    // commit and an empty shared rollback.
    std::vector<std::string> files = {srv.sys1(), srv.sys2(), srv.data("A_1.ctl"), srv.data("A_2.ctl")};
    std::vector<std::vector<uint8_t>> before;
    for (const auto& f : files) before.push_back(read_file(f));
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    EXPECT_EQ(0, ctl_tx_commit(&tx));
    ctl_tx_begin(&tx, 0);
    EXPECT_EQ(0, ctl_tx_rollback(&tx));
    // Every rewrite reseals the system key with fresh padding, so any write
    // would show.
    for (size_t i = 0; i < files.size(); i++) EXPECT_EQ(before[i], read_file(files[i])) << files[i];
}

TEST_F(CtlCatalogTest, DeleteListsAtCommitAndRollback) {
    std::string made = dir.path("made.dbf"), dropped = dir.path("dropped.dbf");
    // Pass 0 ends with a rollback and pass 1 with a commit; both files are written again each pass
    // because the pass before deleted one of them.
    for (int end = 0; end < 2; end++) {
        ASSERT_TRUE(write_text(made, "x"));
        ASSERT_TRUE(write_text(dropped, "y"));
        ctl_tx_t tx;
        ctl_tx_begin(&tx, 1);
        ctl_tx_delete_on_rollback(&tx, made.c_str());
        ctl_tx_delete_on_commit(&tx, dropped.c_str());
        if (end == 0) {
            EXPECT_EQ(0, ctl_tx_rollback(&tx));
            EXPECT_FALSE(file_exists(made)) << "a file made in a rolled-back transaction goes";
            EXPECT_TRUE(file_exists(dropped)) << "a rollback never deletes a dropped object's file";
        } else {
            EXPECT_EQ(0, ctl_tx_commit(&tx));
            EXPECT_TRUE(file_exists(made));
            EXPECT_FALSE(file_exists(dropped));
        }
    }
}

TEST_F(CtlCatalogTest, LookupsAndWalks) {
    ASSERT_EQ(0, test_db_make(srv, 3, "Sales"));
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    // NoLog is made with empty texts and zero counts, so it has no rlog file and
    // ctl_db_rlog_first_file returns null for it below.
    ASSERT_EQ(0, ctl_db_create(&tx, 4, "NoLog", srv.data("n1.ctl").c_str(), srv.data("n2.ctl").c_str(), 0, "", "",
                               "", 0, 0));
    ASSERT_EQ(0, ctl_tx_commit(&tx));
    ctl_tx_begin(&tx, 0);
    // Name lookup ignores case, so sALES finds Sales, but a prefix such as Sale does not match and
    // a null name yields null.
    ctl_db_t* sales = ctl_db_by_name(&tx, "sALES");
    ASSERT_NE(nullptr, sales);
    EXPECT_EQ(3u, sales->id);
    EXPECT_EQ(sales, ctl_db_by_id(&tx, 3));
    EXPECT_EQ(nullptr, ctl_db_by_name(&tx, "Sale"));
    EXPECT_EQ(nullptr, ctl_db_by_name(&tx, nullptr));
    EXPECT_EQ(nullptr, ctl_db_by_id(&tx, 99));
    std::vector<std::string> names;
    for (ctl_db_t* db = ctl_db_first(&tx); db != nullptr; db = ctl_db_next(&tx, db)) names.push_back(db->name);
    EXPECT_EQ((std::vector<std::string>{"TMPDB000", "Sales", "NoLog"}), names);

    ctl_file_t* log = ctl_db_rlog_first_file(&tx, sales);
    ASSERT_NE(nullptr, log);
    EXPECT_EQ(srv.data("Sales.log"), log->path);
    EXPECT_EQ(nullptr, ctl_db_rlog_first_file(&tx, ctl_db_by_id(&tx, 4)));
    // Sales has groups 1 and 2, group 1 holding a single file with id 0; asking for the next item
    // past the last group or file returns null.
    ctl_group_t* g = ctl_group_first(&tx, sales);
    ASSERT_NE(nullptr, g);
    EXPECT_EQ(1u, g->id);
    EXPECT_EQ(2u, ctl_group_next(&tx, g)->id);
    EXPECT_EQ(nullptr, ctl_group_next(&tx, ctl_group_next(&tx, g)));
    EXPECT_EQ(g, ctl_group_by_id(&tx, sales, 1));
    EXPECT_EQ(nullptr, ctl_group_by_id(&tx, sales, 9));
    ctl_file_t* f = ctl_file_first(&tx, g);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(f, ctl_file_by_id(&tx, g, 0));
    EXPECT_EQ(nullptr, ctl_file_next(&tx, f));
    EXPECT_EQ(nullptr, ctl_file_by_id(&tx, g, 1));
    EXPECT_EQ(0, ctl_tx_commit(&tx));
}

// The rollback's purge changes records, so it runs only for a transaction
// that holds the latch exclusively.
TEST_F(CtlCatalogTest, RollbackPurgesDroppedGroupsOnlyWhenExclusive) {
    ASSERT_EQ(0, test_db_make(srv, 3, "A"));
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    // State 1 on group 1 of database 3 is committed and the group is still found; a shared
    // rollback leaves it, an exclusive rollback purges it, and after that the lookup returns null.
    ctl_group_state_set(&tx, 3, 1, 1);
    ASSERT_EQ(0, ctl_tx_commit(&tx));
    ctl_tx_begin(&tx, 0);
    EXPECT_NE(nullptr, ctl_group_by_id(&tx, ctl_db_by_id(&tx, 3), 1));
    ctl_tx_rollback(&tx);
    ctl_tx_begin(&tx, 1);
    EXPECT_NE(nullptr, ctl_group_by_id(&tx, ctl_db_by_id(&tx, 3), 1));
    ctl_tx_rollback(&tx);
    ctl_tx_begin(&tx, 0);
    EXPECT_EQ(nullptr, ctl_group_by_id(&tx, ctl_db_by_id(&tx, 3), 1));
    ctl_tx_commit(&tx);
    EXPECT_TRUE(file_exists(srv.data("A.dbf"))) << "its file is deleted only by a committed purge";
}

TEST_F(CtlCatalogTest, GroupFilesDropQueuesEveryPath) {
    ASSERT_EQ(0, test_db_make(srv, 3, "A"));
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    ASSERT_EQ(0, ctl_file_add(&tx, 3, 1, 1, srv.data("A2.dbf").c_str()));
    ctl_group_t* g = ctl_group_by_id(&tx, ctl_db_by_id(&tx, 3), 1);
    // Dropping the group's files empties its list and queues both paths on delete_on_commit in
    // list order, A.dbf first and A2.dbf last.
    ctl_tx_group_files_drop(&tx, g);
    EXPECT_EQ(0u, g->files.count);
    ASSERT_EQ(2u, tx.delete_on_commit.count);
    EXPECT_EQ(srv.data("A.dbf"), tx.delete_on_commit.first->path);
    EXPECT_EQ(srv.data("A2.dbf"), tx.delete_on_commit.last->path);
    EXPECT_EQ(0, ctl_tx_commit(&tx));
    EXPECT_FALSE(file_exists(srv.data("A.dbf")));
}

TEST(CtlStamp, TwoStampsDiffer) {
    // The stamp lock must exist before ctl_stamp_new is called and is freed afterwards; each new
    // stamp is at least one above the one before.
    os_mutex_create(&ctl_stamp_lock);
    u32 a = ctl_stamp_new();
    u32 b = ctl_stamp_new();
    EXPECT_GE(b, a + 1);
    os_mutex_free(&ctl_stamp_lock);
}

TEST(CtlRecords, TextsAreCutToTheirFields) {
    std::string long_name(200, 'n');
    // A 200-character name is cut to 128 characters and a null second path becomes an empty
    // string.
    ctl_db_t* db = ctl_db_alloc(9, long_name.c_str(), "p1", nullptr);
    ASSERT_NE(nullptr, db);
    EXPECT_EQ(128u, strlen(db->name));
    EXPECT_STREQ("p1", db->ctl_path1);
    EXPECT_STREQ("", db->ctl_path2);
    ctl_group_t* g = ctl_group_alloc(1, "G");
    util_list_add_last(&db->groups, g);
    util_list_add_last(&g->files, ctl_file_alloc(1, "f"));
    ctl_db_free(db);
    char field[4];
    // ctl_text_set returns 1 when the text and its terminator fit, 3 characters into 4 bytes, and
    // 0 for 4 characters; the field still reads abc after the failing call.
    EXPECT_EQ(1, ctl_text_set(field, 4, "abc"));
    EXPECT_EQ(0, ctl_text_set(field, 4, "abcd"));
    EXPECT_STREQ("abc", field);
}

}  // namespace
