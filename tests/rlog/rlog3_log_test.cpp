// The running redo log: the append into log buffers, flushes and wait
// groups, the writer, the ring of files, close and reopen.
#include "rlog/rlog3_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "bak/bak_state.h"
#include "ctl/ctl_catalog.h"
#include "ctl/ctl_ops.h"
#include "knl/buf3.h"
#include "os/os_file.h"
#include "rlog/rlog3_addr.h"
#include "rlog/rlog3_hdr.h"
#include "rlog/rlog3_sys.h"
#include "rlog_log_fixture.h"
#include "test_wait.h"
#include "util/util_byte.h"
#include "util/util_mpool.h"
#include "util/util_path.h"

namespace {

using zt_rlog::LogPage;
using zt_rlog::LogTest;

u32 stamp_of(u16 id) { return zt_test::test_db_find(id)->stamp; }

u32 rd32(const std::vector<u8>& b, size_t at) { return le_read_u32(b.data() + at); }
u64 rd64(const std::vector<u8>& b, size_t at) { return le_read_u64(b.data() + at); }

TEST_F(LogTest, GoldenFirstMiniTransactionOfANewLog) {
    boot(512);
    ASSERT_EQ(make_db(2, "DB1"), 0);
    u32 magic = stamp_of(2);
    std::vector<u8> bytes(20);
    for (u32 i = 0; i < 20; i++) bytes[i] = static_cast<u8>(0xA0 + i);
    EXPECT_EQ(commit(2, bytes), 36u);
    rlog3_flush_to_lsn(2, LSN_MAX);
    std::vector<u8> f = zt_test::read_file(redo("DB1", 0));
    ASSERT_GE(f.size(), 4096u + 512u);
    const u8 want_hdr[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0x24, 0x00, 0x24, 0x00};
    EXPECT_EQ(memcmp(f.data() + 4096, want_hdr, 12), 0);
    EXPECT_EQ(rd32(f, 4096 + 12), magic);
    EXPECT_EQ(memcmp(f.data() + 4096 + 16, bytes.data(), 20), 0);
    // The rest of the page and the next one stay as the file was made.
    EXPECT_EQ(f[4096 + 36], 0);
    EXPECT_EQ(rd32(f, 4096 + 512 + 12), 0u);
    // The new log's first file: state 0, a size of 1 MB in pages, used H.
    std::vector<u8> h = hdr(redo("DB1", 0));
    EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RL00");
    EXPECT_EQ(rd32(h, 8), 0u);
    EXPECT_EQ(rd32(h, 12), magic);
    EXPECT_EQ(rd32(h, 40), 2048u);
    EXPECT_EQ(rd32(h, 44), 8u);
    EXPECT_EQ(rlog3_hdr_checksum_calc(h.data()), rd32(h, 4));
}

TEST_F(LogTest, ABufferHoldsItsPagesOfDataAndAnExactFillIsHandedOverAtTheNextAppend) {
    boot(512, 4, 512);
    ASSERT_EQ(make_db(2, "DB1"), 0);
    ASSERT_EQ(make_db(3, "DB2"), 0);
    ASSERT_EQ(rlog3_bufs_free_count(), 4u);
    // 512 pages of 496 data bytes: one buffer, its last page full and the
    // buffer still current.
    lsn_t full = commit(2, std::vector<u8>(253952, 0x5A));
    EXPECT_EQ(full, lsn_make(0, (511u << 12) | 512u));
    EXPECT_EQ(rlog3_handed_lsn_get(2), LSN_NULL);
    EXPECT_EQ(rlog3_bufs_free_count(), 3u);
    // The next append hands it over first, and goes on in a new buffer.
    lsn_t next = commit(2, {1, 2, 3});
    EXPECT_EQ(rlog3_handed_lsn_get(2), full);
    EXPECT_EQ(next, lsn_make(0, (512u << 12) | 19u));
    // One byte more than a buffer's data takes two: the first is handed over
    // inside the append.
    lsn_t two = commit(3, std::vector<u8>(253953, 0x33));
    EXPECT_EQ(two, lsn_make(0, (512u << 12) | 17u));
    EXPECT_EQ(rlog3_handed_lsn_get(3), full);
    rlog3_flush_to_lsn(2, LSN_MAX);
    rlog3_flush_to_lsn(3, LSN_MAX);
    EXPECT_EQ(rlog3_flushed_lsn_get(3), two);
    std::vector<LogPage> p = pages("DB2", 3, stamp_of(3));
    ASSERT_EQ(p.size(), 513u);
    EXPECT_EQ(p[511].used, 512);
    EXPECT_EQ(p[511].mtr_end, 0);
    EXPECT_EQ(p[512].used, 17);
    EXPECT_EQ(p[512].mtr_end, 17);
    EXPECT_EQ(stream(p), std::vector<u8>(253953, 0x33));
}

TEST_F(LogTest, TakingAsManyBuffersAsThePoolHoldsWaitsAndMoreHalts) {
    boot(512, 4, 8);
    util_list_t<rlog3_buf_t> l;
    util_list_init(&l);
    ASSERT_EQ(rlog3_bufs_take(&l, 1), 1);
    // Four are never free while one is out: the append would wait.
    EXPECT_EQ(rlog3_bufs_take(&l, 4), 0);
    EXPECT_EQ(l.count, 1u);
    rlog3_buf_free_push(l.first);
    util_list_init(&l);
    ASSERT_EQ(rlog3_bufs_take(&l, 4), 1);
    while (l.first != nullptr) {
        rlog3_buf_t* b = l.first;
        util_list_remove(&l, b);
        rlog3_buf_free_push(b);
    }
    EXPECT_EXIT(rlog3_bufs_take(&l, 5), ::testing::ExitedWithCode(1),
                "need buf num is 5, log buf is too small, System halt!");
}

TEST_F(LogTest, AnAppendWaitingForABufferGoesOnOnceOneIsGivenBack) {
    boot(512, 2, 8);
    ASSERT_EQ(make_db(2, "DB1"), 0);
    util_list_t<rlog3_buf_t> l;
    util_list_init(&l);
    ASSERT_EQ(rlog3_bufs_take(&l, 2), 1);
    std::atomic<lsn_t> got{0};
    std::thread t([&] { got = commit(2, {9, 9, 9}); });
    os_thread_sleep(30);
    EXPECT_EQ(got.load(), 0u);
    rlog3_buf_free_push(l.first);
    EXPECT_TRUE(zt_test::eventually([&] { return got.load() != 0; }));
    t.join();
    rlog3_buf_free_push(l.last);
}

TEST_F(LogTest, FlushRequestsWaitGroupsAndDatabasesWithoutRedo) {
    boot(512);
    ASSERT_EQ(make_db(2, "DB1"), 0);
    ASSERT_EQ(make_db(3, "DB2"), 0);
    ASSERT_EQ(make_db(4, "DB3"), 0);
    lsn_t a = commit(2, tagged(2, 0, 40));
    rlog3_flush_to_lsn(2, LSN_MAX);
    EXPECT_EQ(rlog3_flushed_lsn_get(2), a);

    // At or below the flushed address the entry counts at once.
    rlog3_flush_group_t g;
    rlog3_flush_group_init(&g);
    rlog3_flush_group_add(&g, 2, a);
    rlog3_log_t* log = rlog3_log_get(2);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(rlog3_flush_request(log, a, &g), 0);
    rlog3_log_release(log);
    EXPECT_EQ(g.n_done, 1u);
    EXPECT_TRUE(os_event_is_set(&g.event));

    // Past 32 entries the group moves to a block; reset gives it back.
    rlog3_flush_group_reset(&g);
    for (u32 i = 0; i < 33; i++) rlog3_flush_group_add(&g, 2, a);
    EXPECT_NE(g.entries, g.inline_entries);
    rlog3_flush_group_reset(&g);
    EXPECT_EQ(g.entries, g.inline_entries);
    EXPECT_EQ(g.n_entries, 0u);

    // 200 entries over three logs, each asked for in turn, one wait.
    std::vector<lsn_t> want;
    for (u32 i = 0; i < 200; i++) {
        u16 db = static_cast<u16>(2 + i % 3);
        lsn_t l = commit(db, tagged(db, i, 30 + i % 50));
        want.push_back(l);
        rlog3_flush_group_add(&g, db, l);
    }
    for (u32 i = 0; i < 200; i++) {
        log = rlog3_log_get(static_cast<u16>(2 + i % 3));
        rlog3_flush_request(log, want[i], &g);
        rlog3_log_release(log);
    }
    rlog3_flush_group_wait(&g);
    EXPECT_EQ(g.n_done, 200u);
    for (u16 db = 2; db <= 4; db++) EXPECT_EQ(rlog3_flushed_lsn_get(db), rlog3_end_lsn_get(db));
    rlog3_flush_group_close(&g);

    // An address past the end is taken as the end, not waited for for ever.
    rlog3_flush_to_lsn(3, rlog3_end_lsn_get(3) + (u64{1} << 32));
    // Databases that keep no redo, and one without a log, return at once.
    rlog3_flush_to_lsn(1, LSN_MAX);
    rlog3_flush_to_lsn(0x8002, LSN_MAX);
    rlog3_flush_to_lsn(9, LSN_MAX);
}

TEST(LogAbsent, WithoutTheSubsystemNothingIsFlushedOrCounted) {
    ASSERT_EQ(rlog3_sys_present(), 0);
    rlog3_ckpt_entry_t* a = reinterpret_cast<rlog3_ckpt_entry_t*>(0x1);
    EXPECT_EQ(rlog3_flush_all(&a), 0u);
    EXPECT_EQ(a, reinterpret_cast<rlog3_ckpt_entry_t*>(0x1));
    rlog3_flush_to_lsn(2, LSN_MAX);
    rlog3_flush_all_logs();
    EXPECT_EQ(rlog3_log_get(2), nullptr);
    EXPECT_EQ(ctl_db_rlog_ratio_get(2), 0u);
}

TEST_F(LogTest, TheCheckpointFlushMakesEveryLogDurableAndHoldsItsSwitches) {
    boot(512);
    ASSERT_EQ(make_db(3, "DB2"), 0);
    ASSERT_EQ(make_db(2, "DB1"), 0);
    lsn_t a = commit(2, tagged(2, 1, 700));
    lsn_t b = commit(3, tagged(3, 1, 900));
    rlog3_ckpt_entry_t* e = nullptr;
    ASSERT_EQ(rlog3_flush_all(&e), 4u);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e[2].redo_end, a);
    EXPECT_EQ(e[3].redo_end, b);
    EXPECT_EQ(e[0].redo_end, LSN_NULL);
    EXPECT_EQ(rlog3_flushed_lsn_get(2), a);
    EXPECT_EQ(rlog3_flushed_lsn_get(3), b);
    rlog3_log_t* log = rlog3_log_get(2);
    EXPECT_EQ(log->no_switch, 1u);
    EXPECT_EQ(rlog3_can_switch(log), 0);
    rlog3_log_release(log);
    mpool_free(e);
    // The archive step that ends the checkpoint lets the switches go again.
    rlog3_archive_all(1, 4);
    log = rlog3_log_get(2);
    EXPECT_EQ(log->no_switch, 0u);
    EXPECT_EQ(rlog3_can_switch(log), 1);
    rlog3_log_release(log);
}

// A full checkpoint of a pool with no changed page: every page is in its
// file, so each log's checkpoint still moves to its redo end, with either
// flush of the pool.
TEST_F(LogTest, AFullCheckpointWithNothingToWriteStillMovesTheCheckpoint) {
    boot(512);
    ASSERT_EQ(make_db(2, "DB1"), 0);
    ASSERT_EQ(buf3_pool_init(64), 0);
    lsn_t a = commit(2, tagged(1, 1, 200));
    rlog3_ckpt_entry_t* e = nullptr;
    u32 n = rlog3_flush_all(&e);
    buf3_pool_mutex_enter();
    buf3_ckpt_flush_list(e, n, 100, 0);
    buf3_pool_mutex_exit();
    mpool_free(e);
    rlog3_archive_all(1, n);
    EXPECT_EQ(rlog3_ckpt_lsn_get(2), a);

    lsn_t b = commit(2, tagged(1, 2, 200));
    n = rlog3_flush_all(&e);
    buf3_ckpt_flush(e, n, 100);
    mpool_free(e);
    rlog3_archive_all(1, n);
    EXPECT_EQ(rlog3_ckpt_lsn_get(2), b);
    buf3_pool_free();
}

TEST_F(LogTest, CloseWritesTheCurrentBufferAndAReopenedLogGoesOnOnTheNextPage) {
    boot(512);
    ASSERT_EQ(make_db(2, "DB1"), 0);
    u32 magic = stamp_of(2);
    lsn_t l1 = commit(2, tagged(1, 1, 300));
    rlog3_flush_to_lsn(2, LSN_MAX);
    lsn_t l2 = commit(2, tagged(1, 2, 300));
    // A checkpoint that covers everything: its pages are in the data files.
    rlog3_log_t* log = rlog3_log_get(2);
    log->ckpt_pending_lsn = log->end_lsn;
    rlog3_log_release(log);
    rlog3_archive_all(1, 3);
    EXPECT_EQ(rlog3_ckpt_lsn_get(2), l2);
    ASSERT_EQ(rlog3_sys_close(), 0);

    std::vector<u8> h = hdr(redo("DB1", 0));
    EXPECT_EQ(rd32(h, 8), 1u);
    EXPECT_EQ(rd64(h, 16), l2);
    EXPECT_EQ(rd64(h, 32), l2);
    EXPECT_TRUE(rlog3_hdr_check(h.data()));
    std::vector<LogPage> p = pages("DB1", 3, magic);
    ASSERT_FALSE(p.empty());
    u32 used_at_close = rd32(h, 44);
    EXPECT_EQ(used_at_close, p.back().index + 1);

    ASSERT_EQ(rlog3_sys_init(), 0);
    EXPECT_EQ(rd32(hdr(redo("DB1", 0)), 8), 0u);
    EXPECT_EQ(rlog3_end_lsn_get(2), l2);
    lsn_t l3 = commit(2, tagged(1, 3, 300));
    rlog3_flush_to_lsn(2, LSN_MAX);
    p = pages("DB1", 3, magic);
    std::vector<u8> want = tagged(1, 1, 300), t2 = tagged(1, 2, 300), t3 = tagged(1, 3, 300);
    want.insert(want.end(), t2.begin(), t2.end());
    want.insert(want.end(), t3.begin(), t3.end());
    EXPECT_EQ(stream(p), want);
    // The first page of the third one is the page after l2's, in the file
    // page the close left as the next one.
    auto first3 = std::find_if(p.begin(), p.end(), [&](const LogPage& x) { return x.page == rlog3_lsn_page(l2) + 1; });
    ASSERT_NE(first3, p.end());
    EXPECT_EQ(first3->index, used_at_close);
    EXPECT_EQ(rlog3_lsn_page(l3), rlog3_lsn_page(l2) + 1);
    (void)l1;

    // Redo past the checkpoint: the close keeps state 0, and without
    // recovery the log then does not open.
    commit(2, tagged(1, 4, 100));
    ASSERT_EQ(rlog3_sys_close(), 0);
    h = hdr(redo("DB1", 0));
    EXPECT_EQ(rd32(h, 8), 0u);
    ASSERT_EQ(rlog3_sys_init(), 0);
    EXPECT_EQ(rlog3_log_get(2), nullptr);
    EXPECT_EQ(zt_test::test_db_find(2)->unavailable, 1u);
}

// A recovery as the recovery module will give it: it leaves the log ready
// to go on from the end the current file's header holds.
int g_recoveries = 0;
int fake_recover(ctl_db_t*, rlog3_log_t* log, u32) {
    g_recoveries++;
    u8 h[RLOG3_HDR_SIZE];
    if (!rlog3_hdr_read(log->cur_file->path, h)) return 0;
    log->flushed_lsn = log->handed_lsn = log->end_lsn = log->cur_file->end_lsn = rlog3_hdr_end_lsn_get(h);
    log->state = RLOG3_STATE_IN_USE;
    return rlog3_group_hdr_write(log);
}

TEST_F(LogTest, ALogNotClosedConsistentlyOpensThroughTheRecoveryHook) {
    boot(512);
    ASSERT_EQ(make_db(2, "DB1"), 0);
    lsn_t l = commit(2, tagged(1, 1, 300));
    ASSERT_EQ(rlog3_sys_close(), 0);
    EXPECT_EQ(rd32(hdr(redo("DB1", 0)), 8), 0u);
    g_recoveries = 0;
    rlog3_hooks.recover = fake_recover;
    ASSERT_EQ(rlog3_sys_init(), 0);
    EXPECT_EQ(g_recoveries, 1);
    EXPECT_EQ(rlog3_end_lsn_get(2), l);
    EXPECT_GT(commit(2, tagged(1, 2, 10)), l);
}

TEST_F(LogTest, OpeningByIdAnswersForMissingUnavailableAndOpenDatabases) {
    boot(512);
    ASSERT_EQ(make_db(2, "DB1"), 0);
    u32 rec = 9;
    EXPECT_EQ(rlog3_db_log_open(2, &rec), 0);  // open already
    EXPECT_EQ(rlog3_db_log_open(9, &rec), RLOG3_NOT_FOUND);
    commit(2, tagged(1, 1, 50));
    ASSERT_EQ(rlog3_db_log_close(2), 0);
    EXPECT_EQ(rlog3_log_get(2), nullptr);
    // A log closed without a checkpoint does not open again.
    EXPECT_EQ(rlog3_db_log_open(2, &rec), RLOG3_ERR_OPEN);
    ctl_db_t* db = zt_test::test_db_find(2);
    db->unavailable = 1;
    EXPECT_EQ(rlog3_db_log_open(2, &rec), RLOG3_ERR_UNAVAILABLE);
    db->unavailable = 0;
    // Made consistent, it opens, with no recovery.
    std::vector<u8> h = hdr(redo("DB1", 0));
    le_write_u32(h.data() + 8, 1);
    rlog3_hdr_checksum_set(h.data());
    ASSERT_TRUE(rlog3_hdr_write(redo("DB1", 0).c_str(), h.data()));
    EXPECT_EQ(rlog3_db_log_open(2, &rec), 0);
    EXPECT_EQ(rec, 0u);
    rlog3_log_t* l = rlog3_log_get(2);
    EXPECT_NE(l, nullptr);
    rlog3_log_release(l);
}

TEST_F(LogTest, AMissingFileAfterTheCurrentOneIsMadeAgainAndOneInUseFailsTheOpen) {
    boot(512);
    ASSERT_EQ(make_db(2, "DB1"), 0);
    // Into the second file, then a checkpoint there: closed consistent.
    commit(2, std::vector<u8>(30000, 1));
    for (int i = 0; i < 40; i++) commit(2, std::vector<u8>(30000, static_cast<u8>(i)));
    rlog3_flush_to_lsn(2, LSN_MAX);
    rlog3_ckpt_target_set(2);
    rlog3_archive_db(1, 2);
    rlog3_log_t* log = rlog3_log_get(2);
    ASSERT_EQ(log->cur_file->id, 1);
    rlog3_log_release(log);
    ASSERT_EQ(rlog3_sys_close(), 0);
    ASSERT_EQ(rd32(hdr(redo("DB1", 0)), 8), 1u);

    ASSERT_EQ(os_file_delete(redo("DB1", 2).c_str()), 1);
    ASSERT_EQ(rlog3_sys_init(), 0);
    ASSERT_NE(rlog3_end_lsn_get(2), LSN_NULL);
    EXPECT_EQ(zt_test::file_size(redo("DB1", 2)), 64u * 1048576u);
    std::vector<u8> h = hdr(redo("DB1", 2));
    EXPECT_TRUE(rlog3_hdr_is_sound(h.data()));
    EXPECT_EQ(rd32(h, 40), 64u * 2048u);
    EXPECT_EQ(rd32(h, 44), 8u);
    ASSERT_EQ(rlog3_sys_close(), 0);

    // The current file missing: it holds the log, the open fails and says so.
    ASSERT_EQ(os_file_delete(redo("DB1", 1).c_str()), 1);
    testing::internal::CaptureStderr();
    ASSERT_EQ(rlog3_sys_init(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("open log file \"" + redo("DB1", 1) + "\" in use failed !"), std::string::npos) << err;
    EXPECT_EQ(rlog3_log_get(2), nullptr);
    EXPECT_EQ(zt_test::test_db_find(2)->unavailable, 1u);
}

TEST_F(LogTest, TheRatioIsTheCurrentFilesUsedShare) {
    boot(512);
    ASSERT_EQ(make_db(2, "DB1"), 0);
    rlog3_log_t* log = rlog3_log_get(2);
    u32 size = log->cur_file->size;
    log->cur_file->used = size / 2;
    rlog3_log_release(log);
    EXPECT_EQ(ctl_db_rlog_ratio_get(2), 50u);
    log = rlog3_log_get(2);
    log->cur_file->size = 0;
    rlog3_log_release(log);
    EXPECT_EQ(ctl_db_rlog_ratio_get(2), 0u);
    log = rlog3_log_get(2);
    log->cur_file->size = size;
    log->cur_file->used = rlog3_hdr_pages();
    rlog3_log_release(log);
    EXPECT_EQ(ctl_db_rlog_ratio_get(1), 0u);
    EXPECT_EQ(ctl_db_rlog_ratio_get(7), 0u);
}

TEST_F(LogTest, AFailedWriteOfTheWriterEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    boot(512);
    ASSERT_EQ(make_db(2, "DB1"), 0);
    commit(2, tagged(1, 1, 100));
    EXPECT_EXIT(
        {
            os_fault_seam.fail_write_at = 1;
            rlog3_flush_to_lsn(2, LSN_MAX);
        },
        ::testing::ExitedWithCode(1), "db2's flush log error!");
    EXPECT_EXIT(
        {
            os_fault_seam.fail_flush_at = 1;
            rlog3_flush_to_lsn(2, LSN_MAX);
        },
        ::testing::ExitedWithCode(1), "db2's flush log error!");
}

// ---------------------------------------------------------------------------
// The ring

std::atomic<int> g_asked{0};
void ckpt_counted(u32 type) {
    if (type == 3) g_asked++;
}

// Fills the log from a thread of its own until the writer cannot switch.
struct Filler {
    std::atomic<int> done{0};
    std::thread t;
    explicit Filler(u16 db, u32 bytes) {
        t = std::thread([this, db, bytes] {
            for (u32 i = 0, sent = 0; sent < bytes; i++, sent += 8000) {
                LogTest::commit(db, std::vector<u8>(8000, static_cast<u8>(i)));
                if (i % 8 == 7) rlog3_flush_to_lsn(db, LSN_MAX);
            }
            rlog3_flush_to_lsn(db, LSN_MAX);
            done = 1;
        });
    }
    ~Filler() {
        if (t.joinable()) t.join();
    }
};

TEST_F(LogTest, ASwitchIntoTheArchiveFileIsRefusedUntilTheArchiveMovesOn) {
    boot(512, 4, 64);
    ASSERT_EQ(make_db(2, "DB1"), 0);
    g_asked = 0;
    rlog3_hooks.chkpnt_request = ckpt_counted;
    {
        // Three files of 2040 data pages: the fourth megabyte needs file 0
        // again, which holds the checkpoint and is not archived.
        Filler fill(2, 3700000);
        ASSERT_TRUE(zt_test::eventually([] { return g_asked.load() > 0; }));
        os_thread_sleep(120);
        EXPECT_EQ(fill.done.load(), 0);
        rlog3_log_t* log = rlog3_log_get(2);
        EXPECT_EQ(log->cur_file->id, 2);
        EXPECT_EQ(log->cur_file->used, log->cur_file->size);
        EXPECT_EQ(rlog3_can_switch(log), 0);
        rlog3_log_release(log);
        // A checkpoint up to what is durable, archived (type 3): the ring
        // may go round again.
        rlog3_ckpt_target_set(2);
        rlog3_archive_db(3, 2);
        EXPECT_TRUE(zt_test::eventually([&] { return fill.done.load() == 1; }));
    }
    rlog3_log_t* log = rlog3_log_get(2);
    EXPECT_EQ(log->cur_file->id, 0);
    EXPECT_EQ(log->arch_file->id, 2);
    EXPECT_EQ(log->ckpt_file->id, 2);
    rlog3_log_release(log);
    // The group header names the current, checkpoint and archive files.
    std::vector<u8> h = hdr(redo("DB1", 0));
    EXPECT_EQ(le_read_u16(h.data() + 48), 0);
    EXPECT_EQ(le_read_u16(h.data() + 50), 2);
    EXPECT_EQ(le_read_u16(h.data() + 52), 2);
    // The archive holds every page from the first to the checkpoint's.
    std::vector<std::string> names = archives("DB1");
    ASSERT_EQ(names.size(), 1u);
    std::vector<u8> a = zt_test::read_file(names[0]);
    EXPECT_EQ(rd32(a, 8), 2u);
    EXPECT_EQ(rd32(a, 40), a.size() / 512);
    EXPECT_EQ(rd32(a, 40), 8u + 3u * 2040u);
}

TEST_F(LogTest, ASwitchIntoAFileAnOnlineBackupReadsWaitsForItsPin) {
    boot(512, 4, 64);
    ASSERT_EQ(make_db(2, "DB1", 3, 1, 0), 0);
    g_asked = 0;
    rlog3_hooks.chkpnt_request = ckpt_counted;
    EXPECT_EQ(rlog3_bak_range_begin(2), LSN_NULL);
    {
        Filler fill(2, 3700000);
        ASSERT_TRUE(zt_test::eventually([] { return g_asked.load() > 0; }));
        // The checkpoint moves the archive file on (nothing is archived
        // without the flag); the pin still holds file 0.
        rlog3_ckpt_target_set(2);
        rlog3_archive_db(1, 2);
        int asked = g_asked.load();
        ASSERT_TRUE(zt_test::eventually([&] { return g_asked.load() > asked; }));
        EXPECT_EQ(fill.done.load(), 0);
        rlog3_bak_pin_clear(2);
        EXPECT_TRUE(zt_test::eventually([&] { return fill.done.load() == 1; }));
    }
    EXPECT_FALSE(zt_test::file_exists(arch_dir("DB1")));
}

TEST_F(LogTest, FilesAddedJoinTheRingAfterTheCurrentFileAndExtendedFilesGrow) {
    boot(512);
    ASSERT_EQ(make_db(2, "DB1", 2, 1, 0), 0);
    rlog3_file_desc_t desc = {};
    desc.id = 7;
    util_strlcpy(desc.path, sizeof desc.path, redo("DB1", 7).c_str());
    desc.size_mb = 1;
    util_list_t<rlog3_file_desc_t> l;
    util_list_init(&l);
    util_list_add_last(&l, &desc);
    ASSERT_EQ(rlog3_files_add(2, &l), 1);
    rlog3_log_t* log = rlog3_log_get(2);
    EXPECT_EQ(rlog3_file_next(log, log->cur_file)->id, 7);
    rlog3_log_release(log);
    ctl_db_t* db = zt_test::test_db_find(2);
    ctl_group_t* g = db->groups.first;
    while (g->id != CTL_GROUP_RLOG) g = g->next;
    EXPECT_EQ(g->files.first->next->id, 7);
    EXPECT_EQ(g->files.first->next->state, CTL_STATE_NORMAL);
    std::vector<u8> h = hdr(redo("DB1", 7));
    EXPECT_EQ(rd32(h, 40), 2048u);
    EXPECT_TRUE(rlog3_hdr_is_sound(h.data()));
    // The same id again is refused, and what was made for it goes.
    util_strlcpy(desc.path, sizeof desc.path, redo("DB1", 8).c_str());
    EXPECT_EQ(rlog3_files_add(2, &l), 0);
    EXPECT_FALSE(zt_test::file_exists(redo("DB1", 8)));

    EXPECT_EQ(rlog3_file_extend(2, redo("DB1", 0).c_str(), 1), RLOG3_ERR_EXTEND_CUR);
    EXPECT_EQ(rlog3_file_extend(2, redo("DB1", 5).c_str(), 1), RLOG3_ERR_EXTEND_IO);
    ASSERT_EQ(rlog3_file_extend(2, redo("DB1", 1).c_str(), 2), 0);
    EXPECT_EQ(zt_test::file_size(redo("DB1", 1)), 3u * 1048576u);
    EXPECT_EQ(rd32(hdr(redo("DB1", 1)), 40), 3u * 2048u);
}

}  // namespace
