// The buffer pool: set-up and reserved frames, the page hash, the dirty-page
// bookkeeping, replacement, write-ahead on every write path, batches and
// checkpoint targets, discards, expansion pools and tuning, and a restored
// sample database read whole through the file system and the pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "../bak/res_fixture.h"
#include "bak/bak_state.h"
#include "dta/dta_layout.h"
#include "dta/fil.h"
#include "dta/fspace_hdr.h"
#include "ini/ini.h"
#include "knl/buf3.h"
#include "knl/buf3_int.h"
#include "knl/minitx.h"
#include "knl_test_util.h"
#include "os/os_file.h"
#include "util/util_globals.h"

namespace {

using knl_test::io_event_t;
using knl_test::recorder;

// A page of db made dirty by a mini-transaction whose redo ends at lsn.
void dirty_page(u16 db, u16 g, u16 f, u32 p, lsn_t lsn) {
    minitx_t m;
    minitx_start(&m, db);
    // The new page's frame is zeroed so nothing of an earlier page in that frame remains. The
    // write at offset 40 through m is the change that lets the commit mark the block dirty with
    // the LSN set next.
    u8* frame = buf3_page_create(&m, g, f, p);
    memset(frame, 0, g_page_size);
    minitx_write_u32(&m, frame + 40, static_cast<u32>(lsn));
    minitx_lsn_set(&m, lsn);
    minitx_commit(&m);
}

buf3_block_t* block_of(u16 db, u16 g, u16 f, u32 p) {
    // The pool mutex guards the page hash. The block pointer, or nullptr when the page is not in
    // the pool, is returned after the mutex is let go.
    buf3_pool_mutex_enter();
    buf3_block_t* b = buf3_page_hash_lookup(db, g, f, p);
    buf3_pool_mutex_exit();
    return b;
}

std::vector<io_event_t> events() {
    // The copy is taken under the recorder's mutex, so the caller can scan it while events are
    // still being appended.
    std::lock_guard<std::mutex> g(recorder().m);
    return recorder().events;
}

u32 count_kind(const std::vector<io_event_t>& ev, char kind) {
    // Kinds used below: 'R' is a page read, 'W' a page write, and 'F' a redo flush carrying its
    // database and LSN.
    return static_cast<u32>(std::count_if(ev.begin(), ev.end(), [&](const io_event_t& e) { return e.kind == kind; }));
}

TEST(Buf3Setup, FramesAreAlignedAndCounted) {
    g_page_size = 8192;
    ASSERT_EQ(buf3_pool_init(0), -1);
    ASSERT_EQ(buf3_pool_init(100), 0);
    buf3_pool_t* pool = global_buf3_pool;
    EXPECT_EQ(pool->n_blocks, 100u);
    EXPECT_EQ(buf3_frame_count(), 100u);
    EXPECT_EQ(buf3_free_count(), 100u);
    // 100 frames of 8192 bytes span 819200 bytes. The aligned frames start at or after raw_frames
    // and less than one page past it.
    EXPECT_EQ(pool->frames_end - pool->frames, 819200);
    EXPECT_LE(pool->raw_frames, pool->frames);
    EXPECT_LT(pool->frames - pool->raw_frames, 8192);
    for (u32 i = 0; i < 100; i++) {
        u8* f = buf3_block_at(i)->frame;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(f) % 8192, 0u);
        // Any byte of a frame, first or last, maps back to its block, and aligning any byte gives
        // the frame's start.
        EXPECT_EQ(buf3_block_of_frame(f), buf3_block_at(i));
        EXPECT_EQ(buf3_block_of_frame(f + 8191), buf3_block_at(i));
        EXPECT_EQ(buf3_frame_align(f + 8191), f);
        EXPECT_EQ(buf3_frame_align(f), f);
        EXPECT_EQ(buf3_frame_offset(f + 137), 137u);
    }
    u8 outside[16];
    // Addresses outside the frames, frames_end included, belong to no block.
    EXPECT_EQ(buf3_block_of_frame(outside), nullptr);
    EXPECT_EQ(buf3_block_of_frame(pool->frames_end), nullptr);
    EXPECT_EQ(buf3_page_fold(3, 1, 2, 5), 20619u);
    // The cell by multiplication is the cell by division, for any fold.
    for (u32 i = 0; i < 100000; i++) {
        u16 db = static_cast<u16>(i * 7919u), g = static_cast<u16>(i % 5), f = static_cast<u16>(i % 11);
        u32 p = i * 2654435761u;
        ASSERT_EQ(buf3_page_cell(db, g, f, p), hash_calc_for_table(buf3_page_fold(db, g, f, p), pool->page_hash));
    }
    EXPECT_EQ(pool->magic, 123252u);
    buf3_pool_free();
    // Freeing the pool clears the global pointer, and the page size goes back to the 4096 the
    // other tests run with.
    EXPECT_EQ(global_buf3_pool, nullptr);
    g_page_size = 4096;
}

// TearDown frees the pool and resets the page size even when a test stops at a failed ASSERT.
// EXPECT_EXIT runs its statement in a child process, so a reservation that exits there leaves the
// parent's pool as it was, and the test can go on reserving.
class Buf3Reserve : public ::testing::Test {
protected:
    void TearDown() override {
        buf3_pool_free();
        g_page_size = 4096;
    }
};

TEST_F(Buf3Reserve, TemporaryFramesMustFitTheBufferParameter) {
    g_page_size = 4096;
    ini_params.buffer = 20000;
    ASSERT_EQ(buf3_pool_init(15100), 0);
    buf3_tmp_frames_reserve(5000, 3);  // (3 + 1) x 5000 = 20000: kept
    buf3_roll_frames_reserve(0);
    buf3_root_frames_reserve(0);
    // The temporary runs take 15000 frames, so 100 of the 15100 stay free, and the last temporary
    // frame is block 14999.
    EXPECT_EQ(buf3_free_count(), 100u);
    EXPECT_EQ(buf3_tmp_last_frame, buf3_block_at(14999)->frame);
    buf3_pool_free();
    ASSERT_EQ(buf3_pool_init(15100), 0);
    // With 4 the check is (4 + 1) x 5000 = 25000, above BUFFER's 20000, so the process exits with
    // code 1.
    EXPECT_EXIT(buf3_tmp_frames_reserve(5000, 4), ::testing::ExitedWithCode(1), "Ini file error, sys Buffer inadequate!");
}

TEST_F(Buf3Reserve, ReservedRunsMayNotTakeTheWholePool) {
    ini_params.buffer = 100000;
    ASSERT_EQ(buf3_pool_init(40), 0);
    EXPECT_EXIT(buf3_tmp_frames_reserve(20, 2), ::testing::ExitedWithCode(1), "sys Buffer inadequate");
    buf3_tmp_frames_reserve(10, 2);
    EXPECT_EXIT(buf3_roll_frames_reserve(20), ::testing::ExitedWithCode(1), "sys Buffer inadequate");
    buf3_roll_frames_reserve(10);
    EXPECT_EXIT(buf3_root_frames_reserve(10), ::testing::ExitedWithCode(1), "sys Buffer inadequate");
    buf3_root_frames_reserve(5);
    // In 40 frames: (20, 2) would take all 40 and exits, while (10, 2) takes 20. Twenty rollback
    // frames would take the rest, while 10 leave 10. Ten root frames would take those, while 5
    // leave 5 free.
    EXPECT_EQ(buf3_free_count(), 5u);
}

TEST_F(Buf3Reserve, TemporaryAndRollbackPagesMapOntoTheirBlocks) {
    ini_params.buffer = 100000;
    ini_params.ctl_n_for_tmp = 10;
    ini_params.ctl_n_for_roll = 4;
    ASSERT_EQ(buf3_pool_init(40), 0);
    buf3_tmp_frames_reserve(10, 2);
    buf3_roll_frames_reserve(4);
    buf3_root_frames_reserve(2);
    page_addr_t a = {0, 0, 7};
    // The reserved blocks lie in order: temporary 0-19 in two runs of 10, rollback 20-23, and root
    // 24-25, so 14 of the 40 stay free. Page 7 of temporary database 0x8001, or 1, is block 10 + 7
    // = 17. There is no run for database 0x8002, and only group 0 maps for temporary pages.
    // Rollback page 3 is block 20 + 3 = 23.
    EXPECT_EQ(buf3_tmp_frame_lookup(0x8001, &a), buf3_block_at(17));
    EXPECT_EQ(buf3_tmp_frame_lookup(1, &a), buf3_block_at(17));
    EXPECT_EQ(buf3_tmp_frame_lookup(0x8002, &a), nullptr);  // no frames for temporary database 2
    page_addr_t g1 = {1, 0, 7};
    EXPECT_EQ(buf3_tmp_frame_lookup(0x8001, &g1), nullptr);
    page_addr_t r = {1, 0, 3};
    EXPECT_EQ(buf3_roll_frame_lookup(0, &r), buf3_block_at(23));
    EXPECT_EQ(buf3_roll_frame_lookup(2, &r), nullptr);
    EXPECT_EQ(buf3_block_at(23)->page_no, 3u);
    EXPECT_EQ(buf3_block_io_state_get(buf3_block_at(23)), BUF3_IO_FREE);
    EXPECT_EQ(buf3_block_io_state_get(buf3_block_at(17)), BUF3_IO_READY);
    EXPECT_TRUE(buf3_block_is_reserved(buf3_block_at(25)));
    EXPECT_FALSE(buf3_block_is_reserved(buf3_block_at(26)));
    EXPECT_EQ(buf3_free_count(), 14u);

    // A temporary page: its frame, nothing recorded.
    minitx_t m;
    minitx_start(&m, 0x8001);
    EXPECT_EQ(buf3_page_get(&m, &a, BUF3_GET_WAIT, BUF3_LATCH_X), buf3_block_at(17)->frame);
    EXPECT_EQ(buf3_page_get(&m, &a, BUF3_GET_WAIT, BUF3_LATCH_S), buf3_block_at(17)->frame);
    EXPECT_EQ(minitx_savepoint_get(&m), 0u);
    // A write anywhere in a temporary frame leaves the modifier alone.
    minitx_write_u8(&m, buf3_block_at(19)->frame + g_page_size - 1, 1);
    EXPECT_EQ(buf3_block_at(19)->modifier, nullptr);
    minitx_commit(&m);
    // TearDown puts back only the pool and page size, so these parameters are reset here.
    ini_params.ctl_n_for_tmp = 0;
    ini_params.ctl_n_for_roll = 0;
}

// ---------------------------------------------------------------------------
// On a pool of 40 frames with no files

class Buf3 : public knl_test::PoolTest {};

TEST_F(Buf3, ReleaseKeepsTheGreaterLsnAndTheFirstChange) {
    minitx_t m;
    minitx_start(&m, 3);
    u8* f = buf3_page_create(&m, 0, 0, 5);
    memset(f, 0, g_page_size);
    // The frame's own LSN at offset 28 is 900, above the commit's 500. The newest LSN takes the
    // greater of the two and the oldest takes 500. The block goes to the tail of the flush list
    // with no modifier left.
    lsn_write(f + 28, 900);
    minitx_write_u32(&m, f + 40, 1);
    minitx_lsn_set(&m, 500);
    minitx_commit(&m);
    buf3_block_t* b = block_of(3, 0, 0, 5);
    EXPECT_EQ(b->newest_mod_lsn, 900u);
    EXPECT_EQ(b->oldest_mod_lsn, 500u);
    EXPECT_EQ(global_buf3_pool->flush.last, b);
    EXPECT_EQ(b->modifier, nullptr);
    // A second change appends nothing twice; its LSN only raises the newest.
    minitx_start(&m, 3);
    page_addr_t a = {0, 0, 5};
    f = buf3_page_get(&m, &a, BUF3_GET_WAIT, BUF3_LATCH_X);
    minitx_write_u32(&m, f + 40, 2);
    minitx_lsn_set(&m, 1000);
    minitx_commit(&m);
    EXPECT_EQ(b->newest_mod_lsn, 1000u);
    EXPECT_EQ(b->oldest_mod_lsn, 500u);
    EXPECT_EQ(global_buf3_pool->flush.count, 1u);
}

TEST_F(Buf3, CommitHoldingThePoolMutexRecordsItsPages) {
    minitx_t m;
    minitx_start(&m, 3);
    u8* f = buf3_page_create(&m, 0, 0, 12);
    memset(f, 0, g_page_size);
    minitx_write_u32(&m, f + 40, 5);
    minitx_lsn_set(&m, 321);
    minitx_commit_pool_locked(&m);
    // The page ends as after a plain commit: dirty at 321, on the flush list, with a fix count of
    // 0 and its latch free.
    EXPECT_EQ(m.state, MINITX_STATE_COMMITTED);
    buf3_block_t* b = block_of(3, 0, 0, 12);
    EXPECT_EQ(b->newest_mod_lsn, 321u);
    EXPECT_TRUE(b->in_flush);
    EXPECT_EQ(buf3_block_fix_count(b), 0u);
    EXPECT_EQ(b->latch.state, LATCH_FREE);
}

TEST_F(Buf3, AChangeWithNoRedoStillMakesThePageDirty) {
    dirty_page(3, 0, 0, 6, LSN_NULL);
    buf3_block_t* b = block_of(3, 0, 0, 6);
    // A change with no redo is stamped 1, so both LSNs are nonzero and the block is dirty. It is
    // not replaceable, and an eviction of 40 frees nothing.
    EXPECT_EQ(b->newest_mod_lsn, 1u);
    EXPECT_EQ(b->oldest_mod_lsn, 1u);
    EXPECT_TRUE(b->in_flush);
    buf3_pool_mutex_enter();
    EXPECT_FALSE(buf3_block_is_replaceable(b));
    EXPECT_EQ(buf3_lru_evict(40), 0u);
    buf3_pool_mutex_exit();
}

TEST_F(Buf3, EarlyReleaseOfAModifiedPageDoesNothing) {
    minitx_t m;
    minitx_start(&m, 3);
    u8* f = buf3_page_create(&m, 0, 0, 5);
    buf3_page_release_early(&m, BUF3_LATCH_X, f);  // created: its modifier is m
    buf3_block_t* b = buf3_block_of_frame(f);
    EXPECT_EQ(buf3_block_fix_count(b), 1u);
    page_addr_t a = {0, 0, 6};
    u8* g = buf3_page_get(&m, &a, BUF3_GET_WAIT, BUF3_LATCH_S);
    u32 sp = minitx_savepoint_get(&m);
    buf3_page_release_early(&m, BUF3_LATCH_S, g);
    EXPECT_EQ(buf3_block_fix_count(buf3_block_of_frame(g)), 0u);
    EXPECT_EQ(minitx_savepoint_get(&m), sp);  // the memo keeps the emptied slot
    page_addr_t c = {0, 0, 7};
    buf3_page_get(&m, &c, BUF3_GET_WAIT, BUF3_LATCH_S);
    buf3_block_t* bc = block_of(3, 0, 0, 7);
    // Only what was entered after sp is let go, so page 7's fix count drops to 0 while the created
    // page 5 keeps a count of 1 until the commit.
    minitx_release_to_savepoint(&m, sp);
    EXPECT_EQ(buf3_block_fix_count(bc), 0u);
    EXPECT_EQ(buf3_block_fix_count(b), 1u);
    minitx_commit(&m);
    EXPECT_EQ(buf3_block_fix_count(b), 0u);
}

TEST_F(Buf3, HitLeavesTheLruAloneWhileFreeBlocksRemain) {
    page_addr_t a = {0, 0, 1}, c = {0, 0, 2};
    minitx_t m;
    minitx_start(&m, 3);
    buf3_page_get(&m, &a, BUF3_GET_WAIT, BUF3_LATCH_S);
    buf3_page_get(&m, &c, BUF3_GET_WAIT, BUF3_LATCH_S);
    minitx_commit(&m);
    // The LRU head is page 2, the one read last. A hit on page 1 does not move it while free
    // blocks remain, and only two reads reach the disk.
    EXPECT_EQ(global_buf3_pool->lru.first, block_of(3, 0, 0, 2));
    minitx_start(&m, 3);
    buf3_page_get(&m, &a, BUF3_GET_WAIT, BUF3_LATCH_S);
    minitx_commit(&m);
    EXPECT_EQ(global_buf3_pool->lru.first, block_of(3, 0, 0, 2));
    EXPECT_EQ(count_kind(events(), 'R'), 2u);
}

TEST_F(Buf3, APageReadLatelyStaysFor100Reads) {
    minitx_t m;
    // Fill the pool; page 1 is read first, with stamp 0 it is not counted,
    // so page 2's stamp is the one the rule keeps.
    for (u32 p = 1; p <= 40; p++) {
        minitx_start(&m, 3);
        page_addr_t a = {0, 0, p};
        buf3_page_get(&m, &a, BUF3_GET_WAIT, BUF3_LATCH_S);
        minitx_commit(&m);
    }
    buf3_block_t* b2 = block_of(3, 0, 0, 2);
    // Page 2's stamp is 1. With the read counter at 101, 100 past that stamp, the rule lets it go,
    // while page 1, stamped 0, was replaceable all along.
    EXPECT_EQ(b2->read_stamp, 1u);
    buf3_pool_mutex_enter();
    EXPECT_FALSE(buf3_block_is_replaceable(b2));
    EXPECT_TRUE(buf3_block_is_replaceable(block_of(3, 0, 0, 1)));
    buf3_read_counter = 101;
    EXPECT_TRUE(buf3_block_is_replaceable(b2));
    buf3_pool_mutex_exit();
}

TEST_F(Buf3, AMissNeverWaitsForEverOnTheReadRule) {
    // 200 pages through 40 frames: after the first 40 every page is held back
    // by the 100-read rule, and the one nearest the end goes all the same.
    for (u32 p = 0; p < 200; p++) {
        minitx_t m;
        minitx_start(&m, 3);
        page_addr_t a = {0, 0, p};
        u8* f = buf3_page_get(&m, &a, BUF3_GET_WAIT, BUF3_LATCH_S);
        // Each miss still gets a frame holding the page it asked for, and each page costs exactly
        // one read.
        EXPECT_EQ(buf3_block_of_frame(f)->page_no, p);
        minitx_commit(&m);
    }
    EXPECT_EQ(count_kind(events(), 'R'), 200u);
}

TEST_F(Buf3, GuessIsRefusedForXAndForAChangedLsn) {
    dirty_page(3, 0, 0, 5, 700);
    buf3_block_t* b = block_of(3, 0, 0, 5);
    page_addr_t a = {0, 0, 5};
    minitx_t m;
    minitx_start(&m, 3);
    // A guess is refused for an X latch, and when the LSN given differs from the page's 700. With
    // S and the same LSN, the pointer comes back with its offset, and the block's fix count is 1
    // until the commit.
    EXPECT_EQ(buf3_page_get_guess(&m, b->frame + 100, &a, 700, BUF3_LATCH_X), nullptr);
    EXPECT_EQ(buf3_page_get_guess(&m, b->frame + 100, &a, 699, BUF3_LATCH_S), nullptr);
    EXPECT_EQ(buf3_page_get_guess(&m, b->frame + 100, &a, 700, BUF3_LATCH_S), b->frame + 100);
    EXPECT_EQ(buf3_block_fix_count(b), 1u);
    minitx_commit(&m);
    EXPECT_EQ(buf3_block_fix_count(b), 0u);
}

TEST_F(Buf3, BatchesAreSortedAndFlushTheRedoOfEachDatabaseFirst) {
    dirty_page(5, 0, 0, 9, 300);
    dirty_page(3, 0, 0, 4, 200);
    dirty_page(3, 0, 0, 2, 250);
    recorder().events.clear();
    buf3_pool_mutex_enter();
    // Starting at the LRU tail with 5 asked for, all three dirty pages are written. Database 3's
    // redo is flushed once, to 250, the greater of its pages' 200 and 250, before its pages 2 and
    // 4 go out in address order. Database 5's redo goes to 300 before page 9.
    EXPECT_EQ(buf3_flush_batch(global_buf3_pool->lru.last, 5), 3u);
    buf3_pool_mutex_exit();
    std::vector<io_event_t> ev = events();
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_EQ(ev[0].kind, 'F');
    EXPECT_EQ(ev[0].db_id, 3);
    EXPECT_EQ(ev[0].lsn, 250u);
    EXPECT_EQ(ev[1].page_no, 2u);
    EXPECT_EQ(ev[2].page_no, 4u);
    EXPECT_EQ(ev[3].kind, 'F');
    EXPECT_EQ(ev[3].db_id, 5);
    EXPECT_EQ(ev[3].lsn, 300u);
    EXPECT_EQ(ev[4].page_no, 9u);
    knl_test::expect_write_ahead(ev);
    buf3_block_t* b = block_of(3, 0, 0, 2);
    // A written page is clean again: both LSNs are 0, its I/O state is ready, and the flush list
    // is empty. Its frame carries 250 both at offset 28 and in its last 8 bytes.
    EXPECT_EQ(b->newest_mod_lsn, 0u);
    EXPECT_EQ(b->oldest_mod_lsn, 0u);  // completed
    EXPECT_EQ(buf3_block_io_state_get(b), BUF3_IO_READY);
    EXPECT_EQ(lsn_read(b->frame + 28), 250u);
    EXPECT_EQ(lsn_read(b->frame + g_page_size - 8), 250u);
    EXPECT_EQ(global_buf3_pool->flush.count, 0u);
}

TEST_F(Buf3, SortsMatchTheirComparisons) {
    std::vector<buf3_flush_entry_t> e;
    u32 seed = 7;
    for (u32 i = 0; i < 37; i++) {
        // A fixed linear congruential seed gives the same 37 entries on every run. The small
        // ranges (3 databases, 2 groups, 50 pages, 1000 LSNs) make ties likely.
        seed = seed * 1103515245 + 12345;
        e.push_back({static_cast<u16>(seed % 3), static_cast<u16>((seed >> 4) % 2), 0, (seed >> 8) % 50,
                     (seed >> 12) % 1000, nullptr});
    }
    auto by_addr = e;
    buf3_flush_sort_by_addr(by_addr.data(), static_cast<u32>(by_addr.size()));
    // Each comparison must accept the later entry against the one before it, ties included.
    for (size_t i = 1; i < by_addr.size(); i++) EXPECT_TRUE(buf3_flush_cmp_addr(&by_addr[i], &by_addr[i - 1]));
    auto by_lsn = e;
    buf3_flush_sort_by_lsn(by_lsn.data(), static_cast<u32>(by_lsn.size()));
    for (size_t i = 1; i < by_lsn.size(); i++) EXPECT_TRUE(buf3_flush_cmp_lsn(&by_lsn[i], &by_lsn[i - 1]));
}

TEST_F(Buf3, PartialCheckpointTargets) {
    std::vector<buf3_flush_entry_t> e;
    for (u32 i = 0; i < 10; i++) e.push_back({3, 0, 0, i, 100 + i, nullptr});
    for (u32 i = 0; i < 2; i++) e.push_back({4, 0, 0, i, 500 + i, nullptr});
    std::vector<buf3_ckpt_db_t> dbs(5, buf3_ckpt_db_t{0, 0, 0, 0});
    dbs[3].count = 10;
    dbs[4].count = 2;
    // Entries are grouped by database in order, and end is the index just past a database's
    // entries: 10 for database 3 and 12 for database 4.
    buf3_ckpt_targets_percent(dbs.data(), 5, e.data(), 30);
    EXPECT_EQ(dbs[3].target, 102u);  // the 3rd entry
    EXPECT_EQ(dbs[3].end, 10u);
    EXPECT_EQ(dbs[4].target, 500u);  // 2 x 30 / 100 is 0: the first
    EXPECT_EQ(dbs[4].end, 12u);
}

TEST_F(Buf3, EveryWritePathFlushesRedoFirst) {
    struct path_t {
        const char* what;
        void (*run)();
    };
    // Each path meets the same dirty set: 10 pages of database 3 at LSNs 1000 to 1090, and 4 pages
    // of database 5, group 1, at 2000 to 2003. It must write at least one page, each only after
    // its redo.
    const path_t paths[] = {
        {"checkpoint list 100", [] {
             std::vector<buf3_ckpt_db_t> d(6, buf3_ckpt_db_t{0, 0, 0, 0});
             buf3_pool_mutex_enter();
             buf3_ckpt_flush_list(d.data(), 6, 100, 0);
             buf3_io_wait_all();
             buf3_pool_mutex_exit();
         }},
        {"checkpoint list 30", [] {
             std::vector<buf3_ckpt_db_t> d(6, buf3_ckpt_db_t{0, 0, 0, 0});
             buf3_pool_mutex_enter();
             buf3_ckpt_flush_list(d.data(), 6, 30, 0);
             buf3_io_wait_all();
             buf3_pool_mutex_exit();
         }},
        {"checkpoint LRU 100", [] {
             std::vector<buf3_ckpt_db_t> d(6, buf3_ckpt_db_t{0, 0, 0, 0});
             buf3_ckpt_flush(d.data(), 6, 100);
         }},
        {"checkpoint LRU 30", [] {
             std::vector<buf3_ckpt_db_t> d(6, buf3_ckpt_db_t{0, 0, 0, 0});
             buf3_ckpt_flush(d.data(), 6, 30);
         }},
        {"database flush", [] {
             buf3_db_pages_flush(3, 1);
             buf3_db_pages_flush(5, 0);
         }},
    };
    for (const path_t& p : paths) {
        SCOPED_TRACE(p.what);
        for (u32 i = 0; i < 10; i++) dirty_page(3, 0, 0, 100 + i, 1000 + 10 * i);
        for (u32 i = 0; i < 4; i++) dirty_page(5, 1, 0, 200 + i, 2000 + i);
        recorder().events.clear();
        p.run();
        std::vector<io_event_t> ev = events();
        EXPECT_GT(count_kind(ev, 'W'), 0u);
        knl_test::expect_write_ahead(ev);
        // Clean up for the next path.
        buf3_db_pages_flush(3, 0);
        buf3_db_pages_flush(5, 0);
    }
}

TEST_F(Buf3, PartialCheckpointWritesUpToEachTarget) {
    for (u32 i = 0; i < 10; i++) dirty_page(3, 0, 0, 100 + i, 1000 + 10 * i);
    std::vector<buf3_ckpt_db_t> d(4, buf3_ckpt_db_t{0, 0, 0, 0});
    recorder().events.clear();
    buf3_pool_mutex_enter();
    buf3_ckpt_flush_list(d.data(), 4, 30, 0);
    buf3_pool_mutex_exit();
    // The ten pages are at 1000, 1010 ... 1090. 30% of 10 is 3, so the target is the third LSN,
    // 1020; three pages are written and 7 stay on the flush list. d has 4 slots so that database 3
    // has one.
    EXPECT_EQ(d[3].target, 1020u);
    EXPECT_EQ(count_kind(events(), 'W'), 3u);
    EXPECT_EQ(global_buf3_pool->flush.count, 7u);
}

TEST_F(Buf3, BatchesTakeAtLeast40AndAtMost1000) {
    // The pool is rebuilt with 1200 frames so that 1100 dirty pages fit.
    TearDown();
    frames_ = 1200;
    SetUp();
    for (u32 i = 0; i < 1100; i++) dirty_page(3, 0, 0, i, 10 + i);
    buf3_pool_mutex_enter();
    // Asking for 5 still writes 40, and asking for 5000 writes only 1000, so 1100 - 40 - 1000 = 60
    // stay dirty.
    EXPECT_EQ(buf3_flush_batch(global_buf3_pool->lru.last, 5), 40u);
    EXPECT_EQ(buf3_flush_batch(global_buf3_pool->lru.last, 5000), 1000u);
    EXPECT_EQ(global_buf3_pool->flush.count, 60u);
    buf3_pool_mutex_exit();
    knl_test::expect_write_ahead(events());
}

TEST_F(Buf3, ReservedFramesAreWrittenAfterTheirRedo) {
    TearDown();
    ini_params.buffer = 100000;
    ASSERT_EQ(buf3_pool_init(40), 0);
    ini_params.ctl_n_for_roll = 4;
    buf3_tmp_frames_reserve(0, 0);
    buf3_roll_frames_reserve(4);
    buf3_root_frames_reserve(0);
    knl_test::recorder_install(false);
    minitx_t m;
    minitx_start(&m, 0);
    page_addr_t r = {1, 0, 2};
    u8* f = buf3_page_get(&m, &r, BUF3_GET_WAIT, BUF3_LATCH_X);
    minitx_write_u32(&m, f + 64, 7);  // a rollback frame records its modifier
    minitx_lsn_set(&m, 4000);
    minitx_commit(&m);
    buf3_block_t* b = buf3_roll_frame_lookup(0, &r);
    EXPECT_EQ(b->newest_mod_lsn, 4000u);
    // The rollback frame takes the commit's LSN but is not put on the flush list. The checkpoint
    // list pass still writes it, after a redo flush, and leaves it clean.
    EXPECT_FALSE(b->in_flush);
    recorder().events.clear();
    std::vector<buf3_ckpt_db_t> d(1, buf3_ckpt_db_t{0, 0, 0, 0});
    buf3_pool_mutex_enter();
    buf3_ckpt_flush_list(d.data(), 1, 100, 0);
    buf3_pool_mutex_exit();
    std::vector<io_event_t> ev = events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].kind, 'F');
    EXPECT_EQ(ev[1].kind, 'W');
    EXPECT_EQ(ev[1].lsn, 4000u);
    EXPECT_EQ(b->newest_mod_lsn, 0u);
    ini_params.ctl_n_for_roll = 0;
}

TEST_F(Buf3, DiscardsDropPagesUnwritten) {
    dirty_page(3, 0, 0, 1, 10);
    dirty_page(3, 1, 0, 1, 11);
    dirty_page(3, 1, 2, 1, 12);
    dirty_page(4, 0, 0, 1, 13);
    recorder().events.clear();
    // Discards go by file, then group, then database, and write nothing. Of the four dirty pages
    // only database 4's stays, still on the flush list, leaving 39 of 40 frames free.
    buf3_file_pages_discard(3, 1, 2);
    EXPECT_EQ(block_of(3, 1, 2, 1), nullptr);
    EXPECT_NE(block_of(3, 1, 0, 1), nullptr);
    buf3_group_pages_discard(3, 1);
    EXPECT_EQ(block_of(3, 1, 0, 1), nullptr);
    buf3_db_pages_discard(3);
    EXPECT_EQ(block_of(3, 0, 0, 1), nullptr);
    EXPECT_NE(block_of(4, 0, 0, 1), nullptr);
    EXPECT_EQ(global_buf3_pool->flush.count, 1u);
    EXPECT_EQ(count_kind(events(), 'W'), 0u);
    EXPECT_EQ(buf3_free_count(), 39u);
}

TEST_F(Buf3, ExpansionPoolsStayWhilePagesAreFixedOrDirty) {
    ini_params.dbuf_rsvd_free_space = 0;
    buf3_pool_mutex_enter();
    ASSERT_EQ(buf3_exp_pool_create(40), 0);
    // A second pool of zero frames is refused; the first one adds 40 frames, 80 in all.
    EXPECT_EQ(buf3_exp_pool_create(0), BUF3_ERR_MEMORY);
    buf3_pool_mutex_exit();
    EXPECT_EQ(buf3_frame_count(), 80u);
    // Pages 0..59: the last 20 land in the expansion pool's frames.
    for (u32 p = 0; p < 60; p++) {
        minitx_t m;
        minitx_start(&m, 3);
        page_addr_t a = {0, 0, p};
        buf3_page_get(&m, &a, BUF3_GET_WAIT, BUF3_LATCH_S);
        minitx_commit(&m);
    }
    buf3_exp_pool_t* e = global_buf3_pool->exp_pools.first;
    ASSERT_NE(e, nullptr);
    buf3_block_t* in_exp = block_of(3, 0, 0, 59);
    // Page 59 lies among the expansion pool's blocks, and its frame still maps back to its block.
    ASSERT_GE(in_exp, e->blocks);
    ASSERT_LT(in_exp, e->blocks + 40);
    EXPECT_EQ(buf3_block_of_frame(in_exp->frame + 5), in_exp);
    u8* exp_frame = in_exp->frame;

    minitx_t hold;
    minitx_start(&hold, 3);
    page_addr_t a = {0, 0, 59};
    buf3_page_get(&hold, &a, BUF3_GET_WAIT, BUF3_LATCH_NONE);
    // Shrinking keeps the pool while page 59 has a fix count, and again while page 58, also in it,
    // is dirty. Once the database is flushed, the frames go, 40 remain, and the old frame maps to
    // no block.
    buf3_exp_pool_shrink();
    EXPECT_NE(buf3_exp_frames(e), nullptr);  // a fixed page keeps it
    minitx_commit(&hold);
    dirty_page(3, 0, 0, 58, 77);
    buf3_exp_pool_shrink();
    EXPECT_NE(buf3_exp_frames(e), nullptr);  // so does a dirty one
    buf3_db_pages_flush(3, 1);
    buf3_exp_pool_shrink();
    EXPECT_EQ(buf3_exp_frames(e), nullptr);
    EXPECT_EQ(buf3_frame_count(), 40u);
    EXPECT_EQ(buf3_block_of_frame(exp_frame), nullptr);
    // No block lost: what was in the main pool is still there.
    buf3_pool_mutex_enter();
    EXPECT_EQ(global_buf3_pool->lru.count + global_buf3_pool->free.count, 40u);
    buf3_pool_mutex_exit();
    EXPECT_NE(block_of(3, 0, 0, 30), nullptr);
}

TEST_F(Buf3, ExpansionPoolFitAndTuning) {
    g_page_size = 8192;
    EXPECT_EQ(buf3_exp_pool_fits(1000, 60000, 50), 1);  // 8000 < 8800
    EXPECT_EQ(buf3_exp_pool_fits(1000, 59000, 50), 0);
    EXPECT_EQ(buf3_exp_pool_fits(1000, 51200, 50), 0);
    g_page_size = 4096;
    ini_params.dbuf_rsvd_free_space = 0;
    ini_params.dbuf_chk_a_interval = 100;
    ini_params.dbuf_a_count = 100;
    EXPECT_EQ(buf3_shrink_due(200), 0);  // no expansion pool
    buf3_pool_mutex_enter();
    ASSERT_EQ(buf3_exp_pool_create(8), 0);
    buf3_pool_mutex_exit();
    buf3_gets = 150;
    // With 150 gets against 200 nothing is due, and the count restarts at 0. Fifty gets are due at
    // 200 but not at 150.
    EXPECT_EQ(buf3_shrink_due(200), 0);
    EXPECT_EQ(buf3_gets, 0u);
    buf3_gets = 50;
    EXPECT_EQ(buf3_shrink_due(200), 1);
    EXPECT_EQ(buf3_shrink_due(150), 0);
    // Adding another pool is refused, and it is refused with its own code while a shrink is
    // pending.
    EXPECT_EQ(buf3_exp_pool_add(8), BUF3_ERR_NO_GROWTH);
    buf3_shrink_pending = 1;
    EXPECT_EQ(buf3_exp_pool_add(8), BUF3_SHRINK_PENDING);
    buf3_shrink_pending = 0;
    ini_params.d_count = 10;
    ini_params.dbuf_page_d_interval = 6;
    ini_params.dbuf_upd_rate = 100;
    ini_params.dbuf_hrate_weight = 1;
    ini_params.dbuf_pfrate_weight = 1;
    ini_params.dbuf_uprate_weight = 1;
    buf3_evictions = 5;
    buf3_evicted_age = 0;
    EXPECT_DOUBLE_EQ(buf3_hit_rate_calc(), 0.5 + 6.0);  // age 0 divides by 1
    buf3_pool_t* kept = global_buf3_pool;
    // The pool pointer is set aside and put back so that TearDown frees the real pool.
    global_buf3_pool = nullptr;
    EXPECT_EQ(buf3_hit_rate_calc(), 0.0);  // no pool
    global_buf3_pool = kept;
}

// Counts the checkpoint requests sent through the hook, by request type.
u32 g_requests[32];
void count_request(u32 type) { g_requests[type]++; }

TEST_F(Buf3, ShrinkRequestsGoToTheCheckpointOnlyWithPools) {
    memset(g_requests, 0, sizeof g_requests);
    buf3_chkpnt_request_hook = count_request;
    buf3_evictions = 9;
    // With no expansion pool, the request resets the eviction count and age and sends nothing.
    buf3_shrink_request();
    EXPECT_EQ(buf3_evictions, 0u);
    EXPECT_EQ(buf3_evicted_age, 0xFFFFFFFFu);
    EXPECT_EQ(g_requests[6], 0u);
    ini_params.dbuf_rsvd_free_space = 0;
    buf3_pool_mutex_enter();
    ASSERT_EQ(buf3_exp_pool_create(8), 0);
    buf3_pool_mutex_exit();
    buf3_shrink_request();
    // With a pool, one request goes out and the shrink is marked pending; a second call while it
    // is pending sends none.
    EXPECT_EQ(g_requests[6], 1u);
    EXPECT_EQ(buf3_shrink_pending, 1u);
    buf3_shrink_request();
    EXPECT_EQ(g_requests[6], 1u);
    // The hook and the pending flag are cleared so that later tests run without them.
    buf3_chkpnt_request_hook = nullptr;
    buf3_shrink_pending = 0;
}

TEST_F(Buf3, HoldingTestsAndKnownFrames) {
    dirty_page(3, 0, 0, 8, 50);
    buf3_block_t* b = block_of(3, 0, 0, 8);
    minitx_t m;
    minitx_start(&m, 3);
    EXPECT_EQ(minitx_page_is_held(&m, b->frame + 10), 0);
    buf3_frame_fix(&m, b->frame, BUF3_LATCH_NONE, nullptr);
    EXPECT_EQ(minitx_page_is_held(&m, b->frame + 10), 1);
    EXPECT_EQ(minitx_page_is_held_x(&m, b->frame + 10), 1);  // a plain fix counts as held
    buf3_frame_latch(&m, b, BUF3_LATCH_S, nullptr);
    // The S latch is entered as its own memo kind, not as a fix entry, and the page counts as held
    // but not in X.
    EXPECT_EQ(minitx_memo_contains(&m, b, MINITX_MEMO_PAGE_S, nullptr), 1);
    EXPECT_EQ(minitx_memo_contains(&m, b, MINITX_MEMO_PAGE_FIX, nullptr), 0);
    EXPECT_EQ(minitx_page_is_held(&m, b->frame), 1);
    EXPECT_EQ(minitx_page_is_held_x(&m, b->frame), 0);
    EXPECT_EQ(b->latch.state, LATCH_SHARED);
    ini_params.chkpnt_type = 1;
    EXPECT_EQ(minitx_page_is_modifiable(&m, b->frame), 0);
    ini_params.chkpnt_type = 0;
    minitx_commit(&m);
    EXPECT_EQ(b->latch.state, LATCH_FREE);
    EXPECT_EQ(buf3_block_fix_count(b), 0u);
    // The dirty-page grab: X-latched and marked for writing.
    minitx_start(&m, 3);
    page_addr_t a = {0, 0, 8};
    EXPECT_EQ(buf3_page_get_if_dirty(&m, &a), b);
    EXPECT_EQ(buf3_block_io_state_get(b), BUF3_IO_WRITE);
    page_addr_t clean = {0, 0, 9};
    EXPECT_EQ(buf3_page_get_if_dirty(&m, &clean), nullptr);
    // No write was issued for the grabbed page, so its I/O state is set back to ready by hand
    // before the commit.
    buf3_block_io_state_set(b, BUF3_IO_READY);
    minitx_commit(&m);
}

TEST_F(Buf3, RootPagesAreServedFromTheirReservedBlocks) {
    TearDown();
    ini_params.buffer = 100000;
    ini_params.ctl_n_for_btr_root = 2;
    ASSERT_EQ(buf3_pool_init(40), 0);
    buf3_tmp_frames_reserve(0, 0);
    buf3_roll_frames_reserve(0);
    buf3_root_frames_reserve(2);
    knl_test::recorder_install(false);
    // Pinning reads page 17 into the first root block, block 0, with one read. A later get returns
    // that frame, entered as a fix in the memo, with no further read. With only 2 root blocks, the
    // pin of page 19 finds none and the count stays 2.
    buf3_root_page_pin(3, 0, 0, 17);
    page_addr_t a = {0, 0, 17};
    EXPECT_EQ(buf3_root_used, 1u);
    EXPECT_EQ(buf3_root_contains(3, &a), 1);
    EXPECT_EQ(buf3_root_lookup(3, &a), buf3_block_at(0));
    EXPECT_EQ(count_kind(events(), 'R'), 1u);  // filled by its pin
    minitx_t m;
    minitx_start(&m, 3);
    EXPECT_EQ(buf3_page_get(&m, &a, BUF3_GET_WAIT, BUF3_LATCH_X), buf3_block_at(0)->frame);
    EXPECT_EQ(minitx_memo_contains(&m, buf3_block_at(0), MINITX_MEMO_PAGE_FIX, nullptr), 1);
    minitx_commit(&m);
    EXPECT_EQ(count_kind(events(), 'R'), 1u);
    buf3_root_page_pin(3, 0, 0, 18);
    buf3_root_page_pin(3, 0, 0, 19);  // past CTL_N_FOR_BTR_ROOT: nothing
    EXPECT_EQ(buf3_root_used, 2u);
    page_addr_t c = {0, 0, 19};
    EXPECT_EQ(buf3_root_contains(3, &c), 0);
    ini_params.ctl_n_for_btr_root = 0;
}

TEST(Buf3Check, TheWholePoolCheckCatchesABrokenList) {
#ifdef NDEBUG
    GTEST_SKIP() << "the whole-pool check runs in debug builds";
#else
    g_page_size = 4096;
    ASSERT_EQ(buf3_pool_init(40), 0);
    buf3_tmp_frames_reserve(0, 0);
    buf3_roll_frames_reserve(0);
    buf3_root_frames_reserve(0);
    buf3_block_t* b = buf3_block_at(3);
    // The statement runs in a child process: a free block given a newest LSN of 5 fails the
    // whole-pool check there with exit code 255, and the parent then frees its own pool.
    EXPECT_EXIT(
        {
            b->newest_mod_lsn = 5;
            buf3_validate();
        },
        ::testing::ExitedWithCode(255), "buffer pool check failed");
    buf3_pool_free();
#endif
}

// ---------------------------------------------------------------------------
// On a sample server

class Buf3Engine : public knl_test::EngineTest {};

TEST_F(Buf3Engine, WrittenPagesCarryTheirLsnTwice) {
    start();
    knl_test::recorder_install(true);
    minitx_t m;
    minitx_start(&m, knl_test::DB1);
    page_addr_t a = {0, 0, 20};
    u8* f = buf3_page_get(&m, &a, BUF3_GET_WAIT, BUF3_LATCH_X);
    minitx_write_u32(&m, f + 64, 0x12345678);
    minitx_lsn_set(&m, 0x0000000700001234ull);
    minitx_commit(&m);
    buf3_db_pages_flush(knl_test::DB1, 0);
    knl_test::expect_write_ahead(events());
    char path[SAMPLE_PATH_BUF];
    std::vector<sample_file_t> files(64);
    u32 n = 0;
    ASSERT_EQ(sample_db_files(root_.c_str(), "DB1", files.data(), 64, &n), 0);
    snprintf(path, sizeof path, "%s", files[0].path);
    std::vector<uint8_t> image = zt_test::read_file(path);
    // Page 20 starts at 20 x 4096 in the first file. The value written at 64 is there, and the LSN
    // at 28 matches the copy in the page's last 8 bytes.
    const u8* p = image.data() + 20 * 4096;
    EXPECT_EQ(le_read_u32(p + 64), 0x12345678u);
    EXPECT_EQ(memcmp(p + 28, p + 4096 - 8, 8), 0);
    EXPECT_EQ(lsn_read(p + 28), 0x0000000700001234ull);
}

TEST_F(Buf3Engine, FileHeaderIsReadThroughThePool) {
    start();
    // The getter reads the header page through the pool, so after 800 is written at offset 137 of
    // page 0, it returns 800 with nothing written to disk.
    u32 size = fspace_file_hdr_field_get(knl_test::DB1, 0, 0, 0);
    EXPECT_EQ(size, 768u);
    minitx_t m;
    minitx_start(&m, knl_test::DB1);
    page_addr_t a = {0, 0, 0};
    u8* f = buf3_page_get(&m, &a, BUF3_GET_WAIT, BUF3_LATCH_X);
    minitx_write_u32(&m, f + 137, 800);
    minitx_commit(&m);
    EXPECT_EQ(fspace_file_hdr_field_get(knl_test::DB1, 0, 0, 0), 800u);  // not yet written
}

TEST_F(Buf3Engine, AFailedWriteOrFlushHalts) {
    start();
    minitx_t m;
    minitx_start(&m, knl_test::DB1);
    page_addr_t a = {0, 0, 21};
    u8* f = buf3_page_get(&m, &a, BUF3_GET_WAIT, BUF3_LATCH_X);
    minitx_write_u32(&m, f + 64, 1);
    minitx_commit(&m);
    // The fault seam set inside a death test stays in the child, where the failing writes halt the
    // process.
    EXPECT_DEATH(
        {
            os_fault_seam.fail_write_at = 1;
            os_fault_seam.fail_write_run = 100;
            buf3_db_pages_flush(knl_test::DB1, 1);
            buf3_io_wait_all();
        },
        "");
    // Back in the parent, with no fault set, the page is flushed again, and the second child then
    // meets a failing flush in its wait.
    buf3_db_pages_flush(knl_test::DB1, 1);
    EXPECT_DEATH(
        {
            os_fault_seam.fail_flush_at = 1;
            buf3_io_wait_all();
        },
        "");
}

// A database backed up and restored by the library opens through the file
// system and the pool, and every page of it is sound: it names itself and
// its two LSN copies agree, or it was never formatted.
class Buf3Restored : public res_test::Restore {};

TEST_F(Buf3Restored, EveryPageOfARestoredDatabaseIsSound) {
    make();
    change(3);
    ASSERT_EQ(backup("full", 0, {0, 0}), 0);
    change(4);
    std::vector<sample_file_t> fs = files();
    ASSERT_FALSE(fs.empty());
    overwrite_pages(fs[0].path, 3, 4);
    ASSERT_EQ(restore(set_path("full")), 0);
    stop();
    ASSERT_EQ(sample_engine_start(root.c_str(), 64), 0);
    u32 pages = 0;
    for (const sample_file_t& file : fs) {
        // Redo log files are skipped; every other file is read page by page through the pool of
        // the restarted engine.
        if (file.group_id == SAMPLE_GROUP_RLOG) continue;
        u32 size = fil_file_size_get(sample_db_id(0), file.group_id, file.file_id);
        ASSERT_NE(size, FIL_SIZE_NONE);
        for (u32 p = 0; p < size; p++, pages++) {
            minitx_t m;
            minitx_start(&m, sample_db_id(0));
            page_addr_t a = {file.group_id, file.file_id, p};
            const u8* f = buf3_page_get(&m, &a, BUF3_GET_WAIT, BUF3_LATCH_S);
            bool named = page_group_id_get(f) == file.group_id && page_file_id_get(f) == file.file_id &&
                         page_no_get(f) == p;
            bool lsn_pair = page_lsn_get(f) == page_trailer_lsn_get(f, g_page_size);
            EXPECT_TRUE((named && lsn_pair) || !page_is_formatted(f, p)) << "group " << file.group_id << " file "
                                                                         << file.file_id << " page " << p;
            minitx_commit(&m);
        }
    }
    // More than 256 pages read shows the restored files were not nearly empty.
    EXPECT_GT(pages, 64u * 4);
    sample_engine_stop();
}

}  // namespace
