/*
 * Tests the on-disk form of a database's two control file copies and the readers built on it. Each
 * copy is a run of 4096-byte pages: a header page, then for each group a group page followed by
 * one page per file of that group, and both copies hold the same bytes. The tests check the exact
 * byte layout and a load back by group count. They also cover what create does on failure, the
 * system-info block read after a database is detached, and the repair of a rewrite broken partway
 * through the first copy.
 */
#include "ctl/ctl_dbfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ctl/ctl_key.h"
#include "ctl/ctl_ops.h"
#include "ctl/ctl_sys.h"
#include "ctl_test_server.h"

namespace {

using namespace zt_test;


class CtlDbFileTest : public DirTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(srv.create());
        ASSERT_EQ(1, srv.start());
    }
    TestServer srv{dir};
};

TEST_F(CtlDbFileTest, GoldenLayout) {
    ASSERT_EQ(0, test_db_make(srv, 5, "SALES", 0x1122334455667788ull));
    ctl_db_t* db = test_db_find(5);
    ASSERT_NE(nullptr, db);
    std::vector<uint8_t> b = read_file(srv.data("SALES_1.ctl"));
    ASSERT_EQ(5u * 4096, b.size()) << "page 0, two groups with one file each";
    EXPECT_EQ(b, read_file(srv.data("SALES_2.ctl")));
    EXPECT_EQ("CD11", std::string(reinterpret_cast<const char*>(b.data()), 4));
    // Header fields: the in-progress word at 4, the stamp at 8 and the flags at 12, then the
    // archive style at 24, the archive folder at 152 and the backup folder at 408, each a
    // fixed-size text.
    EXPECT_EQ(0u, rd32(b, 4));
    EXPECT_EQ(db->stamp, rd32(b, 8));
    EXPECT_NE(0u, db->stamp);
    EXPECT_EQ(5u, rd32(b, 12)) << "flags of a new database: bits 0 and 2";
    EXPECT_EQ(0u, rd32(b, 16));
    EXPECT_EQ(1u, rd32(b, 20));
    EXPECT_EQ("style", text_at(b, 24, 128));
    EXPECT_EQ(srv.data("arch"), text_at(b, 152, 256));
    EXPECT_EQ(srv.data("bak"), text_at(b, 408, 256));
    // The group count is a 16-bit field at 664, followed by the source stamp at 666 and two 16-bit
    // zeros.
    EXPECT_EQ(2u, rd16(b, 664));
    EXPECT_EQ(db->stamp, rd32(b, 666)) << "source stamp of a new database is its own";
    EXPECT_EQ(0u, rd16(b, 670));
    EXPECT_EQ(0u, rd16(b, 672));
    // 0x1122334455667788 is stored low byte first, 88 at offset 706 up to 11 at 713, so page 0's
    // content ends at 714.
    const uint8_t lsn[8] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(0, memcmp(lsn, b.data() + 706, 8)) << "source LSN after the sealed key";
    u8 key[32];
    // The 32 bytes at 674 are the sealed key: unsealing them with the system key gives the
    // database key, and the raw bytes differ from it.
    ASSERT_EQ(1, ctl_db_key_unseal(b.data(), ctl_sys.key, key, 32));
    EXPECT_EQ(0, memcmp(db->key, key, 32));
    EXPECT_NE(0, memcmp(db->key, b.data() + 674, 32));
    for (size_t i = 714; i < 4096; i++) ASSERT_EQ(0, b[i]) << "page 0 byte " << i << " (no system-info block)";

    struct {
        size_t page;
        uint16_t id;
        const char* text;
        uint32_t count_or_state;
    } pages[] = {{1, 1, "MAIN", 1}, {3, 2, "RLOG", 1}};
    for (const auto& g : pages) {
        size_t o = g.page * 4096;
        // Group page: a 16-bit id at 0, a 128-byte name at 2, a 16-bit value at 130 and a 32-bit
        // zero at 132, then zeros.
        EXPECT_EQ(g.id, rd16(b, o));
        EXPECT_EQ(g.text, text_at(b, o + 2, 128));
        EXPECT_EQ(g.count_or_state, rd16(b, o + 130));
        EXPECT_EQ(0u, rd32(b, o + 132));
        for (size_t i = o + 136; i < o + 4096; i++) ASSERT_EQ(0, b[i]) << "group page byte " << i - o;
        size_t fo = o + 4096;
        // File page: a 16-bit id at 0, a 254-byte path at 2 and a 32-bit zero at 256, then zeros.
        EXPECT_EQ(0u, rd16(b, fo));
        EXPECT_EQ(srv.data(g.id == 1 ? "SALES.dbf" : "SALES.log"), text_at(b, fo + 2, 254));
        EXPECT_EQ(0u, rd32(b, fo + 256));
        for (size_t i = fo + 260; i < fo + 4096; i++) ASSERT_EQ(0, b[i]) << "file page byte " << i - fo;
    }
}

TEST_F(CtlDbFileTest, RecordFileRecordRoundTrip) {
    ASSERT_EQ(0, test_db_make(srv, 5, "SALES", 0xFFFFFFFF00000001ull));
    // The 2 characters of p/ plus 251 give 253, the longest path the 254-byte field takes with its
    // terminator; adding r makes 254, and ctl_file_add returns -1.
    std::string long_path = "p/" + std::string(251, 'q');
    ASSERT_EQ(253u, long_path.size());
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    EXPECT_EQ(-1, ctl_file_add(&tx, 5, 1, 8, (long_path + "r").c_str())) << "254 characters do not fit the page";
    ASSERT_EQ(0, ctl_file_add(&tx, 5, 1, 7, long_path.c_str()));
    // Group 9 gets no files, so the round trip also covers a group page with no file page after
    // it.
    ASSERT_EQ(0, ctl_group_add(&tx, 5, 9, "EMPTY"));
    ctl_group_state_set(&tx, 5, 9, 0);
    ctl_file_state_set(&tx, 5, 1, 0, 0);
    ASSERT_EQ(0, ctl_tx_commit(&tx));
    ctl_db_t* db = test_db_find(5);

    // back is loaded from the database's copy paths and unseals the key; image parses the second
    // copy from an open file between offset 0 and its size, without unsealing.
    ctl_db_t* back = ctl_db_alloc(5, "SALES", db->ctl_path1, db->ctl_path2);
    ASSERT_EQ(1, ctl_db_file_load(back));
    ctl_db_t* image = ctl_db_alloc(5, "SALES", "", "");
    os_file_t f = os_file_open_existing(db->ctl_path2, OS_FILE_SYNC);
    ASSERT_NE(OS_FILE_NONE, f);
    ASSERT_EQ(1, ctl_db_image_load(f, 0, os_file_get_size(f), image));
    os_file_close(f);
    for (ctl_db_t* r : {back, image}) {
        EXPECT_EQ(db->stamp, r->stamp);
        EXPECT_EQ(db->flags, r->flags);
        EXPECT_STREQ(db->arch_style, r->arch_style);
        EXPECT_STREQ(db->arch_dir, r->arch_dir);
        EXPECT_STREQ(db->bak_dir, r->bak_dir);
        EXPECT_EQ(db->arch_flag, r->arch_flag);
        EXPECT_EQ(db->src_stamp, r->src_stamp);
        EXPECT_EQ(db->src_db_id, r->src_db_id);
        EXPECT_EQ(0xFFFFFFFF00000001ull, r->src_lsn);
        ASSERT_EQ(3u, r->groups.count);
        std::vector<std::string> seen;
        for (ctl_group_t* g = r->groups.first; g != nullptr; g = g->next) {
            seen.push_back(std::to_string(g->id) + ":" + g->name);
            for (ctl_file_t* file = g->files.first; file != nullptr; file = file->next) {
                seen.push_back(std::to_string(file->id) + "=" + file->path);
            }
        }
        EXPECT_EQ((std::vector<std::string>{"1:MAIN", "0=" + srv.data("SALES.dbf"), "7=" + long_path, "2:RLOG",
                                            "0=" + srv.data("SALES.log"), "9:EMPTY"}),
                  seen);
    }
    EXPECT_EQ(0, memcmp(db->key, back->key, 32)) << "the load unseals the key";
    u8 zero[32] = {0};
    EXPECT_EQ(0, memcmp(zero, image->key, 32)) << "an image from a backup is not unsealed";
    ctl_db_free(back);
    ctl_db_free(image);
}

TEST_F(CtlDbFileTest, ShrinkKeepsTrailingPagesAndLoadsByCount) {
    ASSERT_EQ(0, test_db_make(srv, 5, "SALES"));
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    // Group 2 is marked dropped and the exclusive rollback purges it from memory; marking the
    // database changed and committing then rewrites it with one group.
    ctl_group_state_set(&tx, 5, 2, 1);
    ctl_tx_rollback(&tx);  // the purge of a rollback takes the dropped group out of memory
    ctl_tx_begin(&tx, 1);
    ctl_tx_db_changed(&tx, ctl_db_by_id(&tx, 5));
    ASSERT_EQ(0, ctl_tx_commit(&tx));
    std::vector<uint8_t> b = read_file(srv.data("SALES_1.ctl"));
    // The file stays 5 pages and page 3 still holds group 2, but the count at 664 is 1, so the
    // load reads one group only.
    EXPECT_EQ(5u * 4096, b.size());
    EXPECT_EQ(1u, rd16(b, 664));
    EXPECT_EQ(2u, rd16(b, 3 * 4096)) << "the old group page stays";
    ctl_db_t* back = ctl_db_alloc(5, "SALES", srv.data("SALES_1.ctl").c_str(), "");
    ASSERT_EQ(1, ctl_db_file_load(back));
    EXPECT_EQ(1u, back->groups.count);
    ctl_db_free(back);
}

TEST_F(CtlDbFileTest, DatabaseWithoutGroupsIsOnePage) {
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    ASSERT_EQ(0, ctl_db_create(&tx, 6, "E", srv.data("e1.ctl").c_str(), srv.data("e2.ctl").c_str(), 0, "", "", "",
                               0, 0));
    ASSERT_EQ(0, ctl_tx_commit(&tx));
    // With no groups only page 0 is written, in both copies.
    EXPECT_EQ(4096u, file_size(srv.data("e1.ctl")));
    EXPECT_EQ(4096u, file_size(srv.data("e2.ctl")));
}

TEST_F(CtlDbFileTest, CreateFailureDeletesOnlyWhatItMade) {
    // x2.ctl already exists, so create returns -3312 after making x1.ctl; that file stays until
    // the rollback deletes it, the file it did not make is untouched, and ctl_db_count reports 0.
    ASSERT_TRUE(write_text(srv.data("x2.ctl"), "somebody else's file"));
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    EXPECT_EQ(-3312, ctl_db_create(&tx, 6, "X", srv.data("x1.ctl").c_str(), srv.data("x2.ctl").c_str(), 0, "", "",
                                   "", 0, 0));
    EXPECT_TRUE(file_exists(srv.data("x1.ctl")));
    ctl_tx_rollback(&tx);
    EXPECT_FALSE(file_exists(srv.data("x1.ctl")));
    EXPECT_EQ("somebody else's file", read_text(srv.data("x2.ctl")));
    EXPECT_EQ(0u, ctl_db_count());
}

TEST_F(CtlDbFileTest, DetachedFileReaders) {
    ASSERT_EQ(0, test_db_make(srv, 5, "SALES"));
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    ASSERT_EQ(0, ctl_file_add(&tx, 5, 1, 1, srv.data("SALES2.dbf").c_str()));
    ASSERT_EQ(0, ctl_tx_commit(&tx));
    std::string c1 = srv.data("SALES_1.ctl");
    ctl_db_sysinfo_t si;
    // Before the database is detached the system-info reader returns -1173 and the file counter
    // returns 0.
    EXPECT_EQ(-1173, ctl_db_file_sysinfo_read(c1.c_str(), &si)) << "not detached";
    EXPECT_EQ(0u, ctl_db_file_file_count(c1.c_str()));
    // Removing database 5 with these arguments writes the system-info block into page 0 of the
    // first copy.
    ASSERT_EQ(0, ctl_db_remove(5, 0, 1));

    std::vector<uint8_t> b = read_file(c1);
    // The flags become 13: the new-database bits 0 and 2 plus bit 3.
    EXPECT_EQ(8u | 5u, rd32(b, 12));
    // The block holds a 128-byte name at 3072, eight 32-bit words from 3200 to 3228 and a 128-byte
    // build text at 3232.
    EXPECT_EQ("SALES", text_at(b, 3072, 128));
    EXPECT_EQ(0x00060002u, rd32(b, 3200));
    EXPECT_EQ(8192u, rd32(b, 3204));
    EXPECT_EQ(16u, rd32(b, 3208));
    EXPECT_EQ(0x5157u, rd32(b, 3212));
    EXPECT_EQ(1u, rd32(b, 3216));
    EXPECT_EQ(512u, rd32(b, 3220));
    EXPECT_EQ(0u, rd32(b, 3224));
    EXPECT_EQ(1u, rd32(b, 3228));
    EXPECT_EQ("V6.0.2.59-Build(2010.03.02)", text_at(b, 3232, 128));

    ASSERT_EQ(0, ctl_db_file_sysinfo_read(c1.c_str(), &si));
    EXPECT_STREQ("SALES", si.name);
    EXPECT_EQ(8192u, si.page_size);
    char text[CTL_PATH_BUF];
    EXPECT_EQ(5u, ctl_db_file_name_get(c1.c_str(), text));
    EXPECT_STREQ("SALES", text);
    EXPECT_EQ(27u, ctl_db_file_build_text_get(c1.c_str(), text));
    struct {
        u32 (*get)(const char*);
        u32 expected;
    } getters[] = {{ctl_db_file_version_get, 0x00060002}, {ctl_db_file_page_size_get, 8192},
                   {ctl_db_file_extent_size_get, 16},       {ctl_db_file_system_word_get, 0x5157},
                   {ctl_db_file_case_flag_get, 1},          {ctl_db_file_rlog_page_size_get, 512},
                   {ctl_db_file_unicode_flag_get, 0},       {ctl_db_file_dec_int64_flag_get, 1}};
    // Each getter returns the value stored in the block, and 0 for a file that does not exist.
    for (const auto& g : getters) {
        EXPECT_EQ(g.expected, g.get(c1.c_str()));
        EXPECT_EQ(0u, g.get(srv.data("absent.ctl").c_str()));
    }
    // The count spans all groups, and the nth path follows group then file order: SALES.dbf and
    // SALES2.dbf in group 1, then SALES.log.
    EXPECT_EQ(3u, ctl_db_file_file_count(c1.c_str()));
    const char* want[] = {"SALES.dbf", "SALES2.dbf", "SALES.log"};
    for (u32 n = 0; n < 3; n++) {
        EXPECT_EQ(srv.data(want[n]).size(), ctl_db_file_nth_path(n, c1.c_str(), text));
        EXPECT_EQ(srv.data(want[n]), text);
    }
    EXPECT_EQ(0u, ctl_db_file_nth_path(3, c1.c_str(), text));
    EXPECT_STREQ("", text);
    EXPECT_EQ(0u, ctl_db_file_file_count("bad|path"));

    struct {
        const char* path;
        int code;
    } bad[] = {{nullptr, -1170}, {"", -1170}, {"absent.ctl", -1170}};
    for (const auto& c : bad) EXPECT_EQ(c.code, ctl_db_file_sysinfo_read(c.path, &si));
    b[0] = 'c';  // the tag is compared exactly
    std::string lower = srv.data("lower.ctl");
    ASSERT_TRUE(write_file(lower, b.data(), b.size()));
    EXPECT_EQ(-1170, ctl_db_file_sysinfo_read(lower.c_str(), &si));
    EXPECT_EQ(0u, ctl_db_file_name_get(lower.c_str(), text));
    EXPECT_STREQ("", text);
    b[0] = 'C';
    // A change to the last character of the tag is rejected too, as is a file cut to 100 bytes.
    b[3] = '2';
    ASSERT_TRUE(write_file(lower, b.data(), b.size()));
    EXPECT_EQ(-1170, ctl_db_file_sysinfo_read(lower.c_str(), &si));
    ASSERT_TRUE(write_file(lower, b.data(), 100));
    EXPECT_EQ(-1170, ctl_db_file_sysinfo_read(lower.c_str(), &si)) << "short file";
}

}  // namespace

namespace {

// A rewrite broken in the middle of the first copy leaves that copy marked in
// progress and the second one whole; the next start loads the old state from
// the second copy and repairs the first.
TEST_F(CtlDbFileTest, BrokenRewriteIsRepairedFromTheOtherCopy) {
    ASSERT_EQ(0, test_db_make(srv, 5, "SALES"));
    std::vector<uint8_t> old2 = read_file(srv.data("SALES_2.ctl"));
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    ASSERT_EQ(0, ctl_group_add(&tx, 5, 3, "NEW"));
    // The commit returns -1, the first copy's in-progress word is left at 1, and memory no longer
    // holds the added group.
    os_fault_seam.fail_write_at = 3;  // page 0, the first group page, then its file page
    EXPECT_EQ(-1, ctl_tx_commit(&tx));
    os_fault_seam_reset();
    EXPECT_EQ(2u, test_db_find(5)->groups.count) << "memory holds what the next start loads";
    EXPECT_EQ(1u, rd32(read_file(srv.data("SALES_1.ctl")), 4));
    EXPECT_EQ(old2, read_file(srv.data("SALES_2.ctl"))) << "the second copy is not touched once the first failed";
    ASSERT_EQ(1, srv.restart());
    EXPECT_EQ(2u, test_db_find(5)->groups.count);
    EXPECT_EQ(read_file(srv.data("SALES_1.ctl")), old2);

    // A second copy that cannot be opened does not undo a change the first
    // holds; the start recreates it.
    os_file_delete(srv.data("SALES_2.ctl").c_str());
    ctl_tx_begin(&tx, 1);
    ASSERT_EQ(0, ctl_group_add(&tx, 5, 3, "NEW"));
    EXPECT_EQ(0, ctl_tx_commit(&tx));
    ASSERT_EQ(1, srv.restart());
    EXPECT_EQ(3u, test_db_find(5)->groups.count);
    EXPECT_EQ(read_file(srv.data("SALES_1.ctl")), read_file(srv.data("SALES_2.ctl")));
}

}  // namespace
