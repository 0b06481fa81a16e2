// Archiving after a checkpoint: when a log is archived, what the archive
// file holds, and what a failure leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ctl/ctl_catalog.h"
#include "os/os_file.h"
#include "rlog/rlog3_addr.h"
#include "rlog/rlog3_hdr.h"
#include "rlog/rlog3_log.h"
#include "rlog/rlog3_sys.h"
#include "rlog_log_fixture.h"
#include "util/util_byte.h"

namespace {

class LogArchive : public zt_rlog::LogTest {
protected:
    std::vector<std::string> archives(const std::string& db) const { return zt_rlog::archive_files(arch_dir(db)); }
    // Data of `pages` log pages from the log's start, made durable, and the
    // checkpoint's result set to it.
    lsn_t fill_and_target(u16 db, u32 bytes) {
        lsn_t l = commit(db, std::vector<u8>(bytes, 0x61));
        rlog3_flush_to_lsn(db, LSN_MAX);
        rlog3_ckpt_target_set(db);
        return l;
    }
    lsn_t archived(u16 db) {
        rlog3_log_t* log = rlog3_log_get(db);
        lsn_t a = log->archived_lsn;
        rlog3_log_release(log);
        return a;
    }
};

u32 rd32(const std::vector<u8>& b, size_t at) { return le_read_u32(b.data() + at); }
u64 rd64(const std::vector<u8>& b, size_t at) { return le_read_u64(b.data() + at); }

TEST_F(LogArchive, WithoutTheArchiveFlagTheArchivedAddressJumpsAndNothingIsWritten) {
    boot(512);
    ASSERT_EQ(make_db(2, "DB1", 3, 1, 0), 0);
    lsn_t l = fill_and_target(2, 5000);
    rlog3_archive_all(3, 3);
    EXPECT_EQ(archived(2), l);
    EXPECT_EQ(rlog3_ckpt_lsn_get(2), l);
    EXPECT_TRUE(archives("DB1").empty());
    std::vector<u8> h = hdr(redo("DB1", 0));
    EXPECT_EQ(rd64(h, 16), l);
    EXPECT_EQ(rd64(h, 24), l);
}

TEST_F(LogArchive, TenPagesWaitForAnArchivingCheckpointAndThenMakeAGoldenFile) {
    boot(512);
    ASSERT_EQ(make_db(2, "DB1"), 0);
    u32 magic = zt_test::test_db_find(2)->stamp;
    // Nine full pages and 100 bytes of a tenth.
    lsn_t l = fill_and_target(2, 9 * 496 + 100);
    EXPECT_EQ(l, lsn_make(0, (9u << 12) | 116u));
    rlog3_archive_all(1, 3);
    EXPECT_TRUE(archives("DB1").empty());
    EXPECT_EQ(archived(2), LSN_NULL);
    EXPECT_EQ(rlog3_ckpt_lsn_get(2), l);

    // The checkpoint moved; the same range is still pending for archiving.
    rlog3_log_t* log = rlog3_log_get(2);
    log->ckpt_pending_lsn = l;
    rlog3_log_release(log);
    rlog3_archive_all(3, 3);
    std::vector<std::string> a = archives("DB1");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(archived(2), l);
    std::vector<u8> f = zt_test::read_file(a[0]);
    ASSERT_EQ(f.size(), (8u + 10u) * 512u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RL00");
    EXPECT_EQ(rd32(f, 8), 2u);
    EXPECT_EQ(rd32(f, 12), magic);
    EXPECT_EQ(rd64(f, 16), 0u);
    EXPECT_EQ(rd64(f, 24), 0u);
    EXPECT_EQ(rd64(f, 32), l);
    EXPECT_EQ(rd32(f, 40), 18u);
    EXPECT_EQ(rd32(f, 44), 18u);
    EXPECT_EQ(rd32(f, 62), 0u);
    const u8 no_until[8] = {0x6C, 0x87, 0x08, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(f.data() + 66, no_until, 8), 0);
    u32 x = 0;
    for (u32 at = 8; at < 4096; at += 4) x ^= rd32(f, at);
    EXPECT_EQ(rd32(f, 4), x);
    EXPECT_TRUE(rlog3_arch_file_check(a[0].c_str(), magic));
    // The log pages as the online file holds them, from the first.
    std::vector<u8> online = zt_test::read_file(redo("DB1", 0));
    EXPECT_EQ(memcmp(f.data() + 4096, online.data() + 4096, 10 * 512), 0);
    // The name: the database, then the time.
    std::string base = a[0].substr(a[0].rfind('/') + 1);
    EXPECT_EQ(base.size(), std::string("DB1-2024-01-01-00-00-00.log").size());
    EXPECT_EQ(base.rfind("DB1-", 0), 0u);
}

TEST_F(LogArchive, ASecondPassInTheSameSecondTakesAnotherNameAndTheArchivesChain) {
    boot(512);
    ASSERT_EQ(make_db(2, "DB1"), 0);
    lsn_t l1 = fill_and_target(2, 3000);
    rlog3_archive_all(3, 3);
    lsn_t l2 = fill_and_target(2, 3000);
    rlog3_archive_all(3, 3);
    std::vector<std::string> a = archives("DB1");
    ASSERT_EQ(a.size(), 2u);
    // Names sort as they were made (a later second, or "_2" before ".log").
    std::vector<u8> f1 = hdr(a[0]), f2 = hdr(a[1]);
    EXPECT_EQ(rd64(f1, 32), l1);
    EXPECT_EQ(rd64(f2, 16), l1);
    EXPECT_EQ(rd64(f2, 32), l2);
    // The second begins with the page that holds its start.
    std::vector<u8> whole = zt_test::read_file(a[1]);
    EXPECT_EQ(le_read_u32(whole.data() + 4096 + 4), rlog3_lsn_page(l1));
}

TEST_F(LogArchive, ARangeOverThreeFilesAndAStartThatEndsThePageBeforeItsFile) {
    boot(512, 8, 512);
    ASSERT_EQ(make_db(2, "DB1"), 0);
    // 2.5 MB of data: into the third file.
    for (int i = 0; i < 5; i++) commit(2, std::vector<u8>(500000, static_cast<u8>(i)));
    rlog3_flush_to_lsn(2, LSN_MAX);
    rlog3_ckpt_target_set(2);
    rlog3_log_t* log = rlog3_log_get(2);
    ASSERT_EQ(log->cur_file->id, 2);
    lsn_t pending = log->ckpt_pending_lsn;
    // File 1 starts on the page after the last page of file 0.
    lsn_t file0_end = log->files.first->end_lsn;
    rlog3_log_release(log);
    rlog3_archive_all(3, 3);
    std::vector<std::string> a = archives("DB1");
    ASSERT_EQ(a.size(), 1u);
    std::vector<u8> f = zt_test::read_file(a[0]);
    u32 pages = 8 + static_cast<u32>(rlog3_lsn_page(pending)) + 1;
    EXPECT_EQ(f.size(), u64{pages} * 512);
    // The pages run on across the files.
    for (u32 i = 8; i < pages; i++) ASSERT_EQ(le_read_u32(f.data() + u64{i} * 512 + 4), i - 8);

    // An archived address that ends the page before the archive file's
    // first page: the archive begins with a page for it, header only.
    log = rlog3_log_get(2);
    log->archived_lsn = file0_end;
    log->arch_file = log->files.first->next;
    log->arch_end_file = log->cur_file;
    log->ckpt_pending_lsn = pending;
    ctl_db_t* db = zt_test::test_db_find(2);
    ASSERT_EQ(rlog3_arch_file_make(db, log), 1);
    u32 first_page = rlog3_lsn_page(file0_end);
    rlog3_log_release(log);
    a = archives("DB1");
    ASSERT_EQ(a.size(), 2u);
    std::vector<u8> g = zt_test::read_file(a[0]) == f ? zt_test::read_file(a[1]) : zt_test::read_file(a[0]);
    EXPECT_EQ(le_read_u32(g.data() + 4096 + 4), first_page);
    EXPECT_EQ(le_read_u16(g.data() + 4096 + 8), 512);
    EXPECT_EQ(le_read_u16(g.data() + 4096 + 10), 512);
    EXPECT_EQ(le_read_u32(g.data() + 4096 + 16), 0u);
    EXPECT_EQ(le_read_u32(g.data() + 4096 + 512 + 4), first_page + 1);
    EXPECT_EQ(g.size(), (8u + (rlog3_lsn_page(pending) - first_page) + 1u) * 512u);
}

TEST_F(LogArchive, APendingAddressOfOneMeansNoNewCheckpoint) {
    boot(512);
    ASSERT_EQ(make_db(2, "DB1", 3, 1, 0), 0);
    lsn_t l = fill_and_target(2, 2000);
    rlog3_archive_all(1, 3);
    ASSERT_EQ(rlog3_ckpt_lsn_get(2), l);
    commit(2, std::vector<u8>(2000, 1));
    rlog3_log_t* log = rlog3_log_get(2);
    log->ckpt_pending_lsn = RLOG3_CKPT_NONE;
    rlog3_log_release(log);
    rlog3_archive_all(1, 3);
    EXPECT_EQ(rlog3_ckpt_lsn_get(2), l);
    EXPECT_EQ(archived(2), l);
}

TEST_F(LogArchive, AnArchiveThatIsNotDurableEndsTheProcessAndTheArchivedAddressStays) {
    GTEST_FLAG_SET(death_test_style, "fast");
    boot(512);
    ASSERT_EQ(make_db(2, "DB1"), 0);
    lsn_t l = fill_and_target(2, 6000);
    // The flushes of an archive: its header, then the copy as a whole.
    EXPECT_EXIT(
        {
            os_fault_seam.fail_flush_at = 2;
            rlog3_archive_all(3, 3);
        },
        ::testing::ExitedWithCode(1), "warning: disk may be full, log file for DB1 archive fail");
    std::vector<u8> h = hdr(redo("DB1", 0));
    EXPECT_EQ(rd64(h, 24), 0u);
    EXPECT_EQ(rd64(h, 16), 0u);
    EXPECT_EQ(archived(2), LSN_NULL);
    // Without the fault it goes through.
    rlog3_archive_all(3, 3);
    EXPECT_EQ(archived(2), l);
}

}  // namespace
