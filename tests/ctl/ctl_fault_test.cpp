// A catalogue commit that rewrites both system control file copies and both
// copies of a database's control file, broken at every write and every flush
// in turn (a failing disk, a full disk): each pair keeps one sound copy, the
// next start repairs the other, and the service key files still open the key
// sealed beside them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ctl/ctl_catalog.h"
#include "ctl/ctl_key.h"
#include "ctl/ctl_ops.h"
#include "ctl/ctl_sys.h"
#include "ctl_test_server.h"
#include "test_fault.h"
#include "os/os_file.h"

namespace {

using namespace zt_test;

constexpr u16 DB_ID = 5;

class CtlFaultTest : public DirTest {
protected:
    TestServer srv{dir};
    void TearDown() override {
        os_fault_seam_reset();
        srv.stop();
    }

    std::string db1() const { return srv.data("SALES_1.ctl"); }
    std::string db2() const { return srv.data("SALES_2.ctl"); }

    // What the change below touches: the first text setting of the system
    // and the archive style of the database.
    std::string sys_state() { return ctl_sys_text1_get(); }
    std::string db_state() { return test_db_find(DB_ID)->arch_style; }

    // One change that rewrites all four copies, the same number of pages
    // each time.
    int commit_change(u32 round) {
        ctl_tx_t tx;
        ctl_tx_begin(&tx, 1);
        ctl_db_t* db = ctl_db_by_id(&tx, DB_ID);
        snprintf(db->arch_style, sizeof db->arch_style, "style %u", round);
        ctl_tx_db_changed(&tx, db);
        u32 changed = 0;
        ctl_sys_text1_set(&changed, ("text " + std::to_string(round)).c_str());
        ctl_tx_sys_changed(&tx);
        return ctl_tx_commit(&tx);
    }

    // Each copy of a system pair opens with the key file of its own folder.
    void expect_keys_open() {
        for (const auto& [copy, key] : {std::pair{srv.sys1(), srv.key1()}, std::pair{srv.sys2(), srv.key2()}}) {
            std::vector<uint8_t> page = read_file(copy);
            ASSERT_GE(page.size(), 4096u);
            u8 out[32];
            EXPECT_EQ(ctl_sys_key_unseal(page.data(), key.c_str(), out, sizeof out), 1) << copy;
            EXPECT_EQ(memcmp(out, test_sys_key, 32), 0) << copy;
        }
    }
};

u32 in_progress(const std::string& path) {
    std::vector<uint8_t> b = read_file(path);
    return b.size() < 8 ? 1 : rd32(b, 4);
}

// The two copies of a pair hold the same bytes; a system copy's sealed key
// differs by its random padding.
bool same_copies(const std::string& a, const std::string& b, bool sys) {
    std::vector<uint8_t> x = read_file(a), y = read_file(b);
    if (sys && x.size() >= 276 && y.size() >= 276) {
        std::fill(x.begin() + 148, x.begin() + 276, 0);
        std::fill(y.begin() + 148, y.begin() + 276, 0);
    }
    return x == y;
}

TEST_F(CtlFaultTest, EveryBrokenWriteOrFlushLeavesOneSoundCopyAndTheStartRepairsTheOther) {
    ASSERT_TRUE(srv.create());
    ASSERT_EQ(1, srv.start());
    ASSERT_EQ(0, test_db_make(srv, DB_ID, "SALES"));
    const std::vector<uint8_t> key1 = read_file(srv.key1()), key2 = read_file(srv.key2());
    ASSERT_NE(key1, key2);
    u32 round = 0, held = 0, failed = 0;
    for (const zt_test::fault_seam_t& sm : zt_test::FAULT_SEAMS) {
        for (u32 n = 1;; n++, round++) {
            SCOPED_TRACE(std::string(sm.what) + " " + std::to_string(n));
            ASSERT_LT(n, 200u);
            const std::string sys_before = sys_state(), db_before = db_state();
            const std::string sys_new = "text " + std::to_string(round), db_new = "style " + std::to_string(round);
            os_fault_seam.*(sm.counter) = n;
            int rc = commit_change(round);
            bool hit = os_fault_seam.*(sm.counter) == 0;
            os_fault_seam_reset();
            if (!hit) {
                ASSERT_EQ(rc, 0);
                break;
            }
            const std::string db_in_memory = db_state();
            // At most one copy of each pair is in progress.
            EXPECT_EQ(in_progress(srv.sys1()) + in_progress(srv.sys2()) <= 1, true);
            EXPECT_EQ(in_progress(db1()) + in_progress(db2()) <= 1, true);

            ASSERT_EQ(1, srv.restart());
            for (const std::string& p : {srv.sys1(), srv.sys2(), db1(), db2()}) EXPECT_EQ(in_progress(p), 0u) << p;
            EXPECT_TRUE(same_copies(srv.sys1(), srv.sys2(), true));
            EXPECT_TRUE(same_copies(db1(), db2(), false));
            // A repair across the folders carries the sound copy's key file
            // along; no key file is ever made anew or lost.
            for (const std::string& k : {srv.key1(), srv.key2()}) {
                std::vector<uint8_t> b = read_file(k);
                EXPECT_TRUE(b == key1 || b == key2) << k;
            }
            expect_keys_open();
            // The result says what the start finds: the change whole, or
            // not in the pair that failed (nor in any written after it).
            // Memory kept what the start loads.
            const std::string sys_after = sys_state(), db_after = db_state();
            EXPECT_EQ(db_after, db_in_memory);
            if (rc == 0) {
                held++;
                EXPECT_EQ(sys_after, sys_new);
                EXPECT_EQ(db_after, db_new);
            } else {
                failed++;
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(sys_after, sys_before);
                EXPECT_TRUE(db_after == db_before || db_after == db_new) << db_after;
            }
        }
    }
    // Breaks in a first copy and in a second copy, of either pair.
    EXPECT_GT(held, 10u);
    EXPECT_GT(failed, 10u);
}

// A change that gives a file a new path and queues the old one for deletion,
// as a restore that renames a file does, broken at every write and flush of
// its commit: after a restart either the old path is listed and its file is
// still there, with the commit's result -1, or the new path is, with the
// result 0.
TEST_F(CtlFaultTest, CommitThatMovesAFileKeepsTheFileTheSurvivingCopyLists) {
    ASSERT_TRUE(srv.create());
    ASSERT_EQ(1, srv.start());
    ASSERT_EQ(0, test_db_make(srv, DB_ID, "SALES"));
    auto listed = [] { return std::string(test_db_find(DB_ID)->groups.first->files.first->path); };
    u32 round = 0, held = 0, failed = 0;
    for (const zt_test::fault_seam_t& sm : zt_test::FAULT_SEAMS) {
        for (u32 n = 1;; n++, round++) {
            SCOPED_TRACE(std::string(sm.what) + " " + std::to_string(n));
            ASSERT_LT(n, 200u);
            const std::string before = listed(), moved = srv.data("moved" + std::to_string(round) + ".dbf");
            ASSERT_TRUE(write_text(moved, "data"));
            os_fault_seam.*(sm.counter) = n;
            ctl_tx_t tx;
            ctl_tx_begin(&tx, 1);
            ctl_db_t* db = ctl_db_by_id(&tx, DB_ID);
            ctl_file_t* f = db->groups.first->files.first;
            ctl_tx_delete_on_commit(&tx, f->path);
            snprintf(f->path, sizeof f->path, "%s", moved.c_str());
            ctl_tx_db_changed(&tx, db);
            int rc = ctl_tx_commit(&tx);
            bool hit = os_fault_seam.*(sm.counter) == 0;
            os_fault_seam_reset();
            const std::string in_memory = listed();
            ASSERT_EQ(1, srv.restart());
            const std::string after = listed();
            EXPECT_EQ(after, in_memory);
            if (rc == 0) {
                EXPECT_EQ(after, moved);
                EXPECT_FALSE(file_exists(before)) << "the old file goes once no copy lists it";
            } else {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(after, before);
                EXPECT_TRUE(file_exists(before)) << "the file the surviving copy lists is there";
            }
            if (!hit) {
                ASSERT_EQ(rc, 0);
                break;
            }
            (rc == 0 ? held : failed)++;
        }
    }
    EXPECT_GT(held, 5u);
    EXPECT_GT(failed, 5u);
}

}  // namespace
