// Threads on the pool: pages fixed by many threads at once are the pages
// asked, one read serves every thread that asks for a rollback page, a
// discard waits for a fixed page, and mini-transactions committing on shared
// pages keep the pool whole.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bak/bak_state.h"
#include "dta/dta_layout.h"
#include "ini/ini.h"
#include "knl/buf3.h"
#include "knl/minitx.h"
#include "knl_test_util.h"
#include "rlog/rlog3_sys.h"
#include "test_wait.h"
#include "util/util_globals.h"

namespace {

using knl_test::recorder;

constexpr int THREADS = 8;

class Buf3Threads : public knl_test::EngineTest {};

TEST_F(Buf3Threads, EachFrameIsThePageAsked) {
    opts_.data_files = 3;  // 2,304 pages of group 0 behind 64 frames
    start();
    std::atomic<int> wrong{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < THREADS; t++) {
        // Each thread seeds its generator differently, so the eight threads ask for different page
        // sequences and keep evicting each other's frames.
        ts.emplace_back([&, t] {
            u32 seed = 977u * (t + 1);
            for (int i = 0; i < 400; i++) {
                seed = seed * 1103515245u + 12345u;
                u16 file = static_cast<u16>((seed >> 8) % 3);
                u32 page = (seed >> 12) % 700;
                minitx_t m;
                minitx_start(&m, knl_test::DB1);
                page_addr_t a = {0, file, page};
                // Odd seeds take a shared latch and even seeds an exclusive one, so both latch
                // modes compete for the same frames.
                const u8* f = buf3_page_get(&m, &a, BUF3_GET_WAIT, (seed & 1) ? BUF3_LATCH_S : BUF3_LATCH_X);
                // The frame is checked against its header's page number and file id and against
                // its block's page_no, so a frame handed out for the wrong page fails at least one
                // test.
                if (page_no_get(f) != page || page_file_id_get(f) != file || buf3_block_of_frame(f)->page_no != page)
                    wrong++;
                minitx_commit(&m);
            }
        });
    }
    for (auto& th : ts) th.join();
    EXPECT_EQ(wrong.load(), 0);
    // Once every thread has committed, no frame may stay fixed, and each of the 64 frames must be
    // either free or on the LRU, so none was lost while frames were swapped between pages.
    u32 frames, free, fixed, flush, clean, lru;
    buf3_pool_stats(&frames, &free, &fixed, &flush, &clean, &lru);
    EXPECT_EQ(fixed, 0u);
    EXPECT_EQ(free + lru, 64u);
}

class Buf3ThreadsPool : public knl_test::PoolTest {};

TEST_F(Buf3ThreadsPool, OneReadServesEveryThreadAskingForARollbackPage) {
    // The fixture's pool is torn down first so this test can build its own, with four frames
    // reserved for rollback pages.
    TearDown();
    ini_params.buffer = 100000;
    ini_params.ctl_n_for_roll = 4;
    ASSERT_EQ(buf3_pool_init(40), 0);
    buf3_tmp_frames_reserve(0, 0);
    buf3_roll_frames_reserve(4);
    buf3_root_frames_reserve(0);
    // The recorder logs pool events, and events of kind 'R' are counted below as reads.
    knl_test::recorder_install(false);
    std::atomic<int> go{0};
    std::vector<std::thread> ts;
    // All eight threads ask for the same address with a shared latch.
    for (int t = 0; t < THREADS; t++) {
        ts.emplace_back([&] {
            while (go.load() == 0) std::this_thread::yield();
            minitx_t m;
            minitx_start(&m, 0);
            page_addr_t r = {1, 0, 2};
            buf3_page_get(&m, &r, BUF3_GET_WAIT, BUF3_LATCH_S);
            minitx_commit(&m);
        });
    }
    // Threads spin on go until it is set, so their requests reach the pool at about the same time.
    go = 1;
    for (auto& th : ts) th.join();
    std::lock_guard<std::mutex> g(recorder().m);
    int reads = 0;
    for (const auto& e : recorder().events) reads += e.kind == 'R';
    // Eight requests and only one read means that the other threads waited on the read already
    // under way instead of starting their own.
    EXPECT_EQ(reads, 1);
    // The global parameter is reset so later tests do not start with rollback frames configured.
    ini_params.ctl_n_for_roll = 0;
}

// Root pages pinned from several threads while others look them up: each
// pin takes a block of its own, and a lookup sees a chain only whole.
TEST_F(Buf3ThreadsPool, RootPagesPinnedAtOnceTakeBlocksOfTheirOwn) {
    TearDown();
    ini_params.buffer = 100000;
    ini_params.ctl_n_for_btr_root = THREADS;
    ASSERT_EQ(buf3_pool_init(40), 0);
    buf3_tmp_frames_reserve(0, 0);
    buf3_roll_frames_reserve(0);
    // THREADS root frames are reserved, exactly one for each pin below.
    buf3_root_frames_reserve(THREADS);
    knl_test::recorder_install(false);
    std::atomic<int> go{0}, pinned{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < THREADS; t++) {
        ts.emplace_back([&, t] {
            while (go.load() == 0) std::this_thread::yield();
            // Each thread pins its own page, 20 + t, in database 3.
            buf3_root_page_pin(3, 0, 0, 20 + static_cast<u32>(t));
            pinned++;
        });
    }
    // The looker keeps looking up all eight pages until every pin is done, and any block it finds
    // must carry the page asked, so a chain seen half-linked would fail.
    std::thread looker([&] {
        while (pinned.load() < THREADS) {
            for (u32 p = 20; p < 20 + THREADS; p++) {
                page_addr_t a = {0, 0, p};
                buf3_block_t* b = buf3_root_lookup(3, &a);
                if (b != nullptr) {
                    EXPECT_EQ(b->page_no, p);
                }
            }
        }
    });
    go = 1;
    for (auto& th : ts) th.join();
    looker.join();
    // One root frame is used per pin, and the loop below checks that no two pages share a block.
    EXPECT_EQ(buf3_root_used, static_cast<u32>(THREADS));
    std::vector<buf3_block_t*> seen;
    for (u32 p = 20; p < 20 + THREADS; p++) {
        page_addr_t a = {0, 0, p};
        buf3_block_t* b = buf3_root_lookup(3, &a);
        ASSERT_NE(b, nullptr) << "page " << p;
        for (buf3_block_t* o : seen) EXPECT_NE(o, b);
        seen.push_back(b);
    }
    ini_params.ctl_n_for_btr_root = 0;
}

// The discards and the emptying flush of one database wait while a page of
// theirs is fixed, and finish once it is let go.
TEST_F(Buf3ThreadsPool, DiscardsAndFlushWaitForAFixedPage) {
    struct way_t {
        const char* what;
        void (*run)();
    };
    // Each operation runs in turn against the same fixed page, each time on a new thread.
    const way_t ways[] = {
        {"database discard", [] { buf3_db_pages_discard(3); }},
        {"group discard", [] { buf3_group_pages_discard(3, 1); }},
        {"file discard", [] { buf3_file_pages_discard(3, 1, 2); }},
        {"database flush", [] { buf3_db_pages_flush(3, 0); }},
    };
    for (const way_t& w : ways) {
        SCOPED_TRACE(w.what);
        minitx_t hold;
        minitx_start(&hold, 3);
        // The page lies in database 3, group 1, file 2, so every operation in the table covers it.
        page_addr_t a = {1, 2, 5};
        u8* f = buf3_page_get(&hold, &a, BUF3_GET_WAIT, BUF3_LATCH_X);
        // The write makes the page dirty, so the flush has something to write and must wait for
        // the latch.
        minitx_write_u32(&hold, f + 64, 1);
        std::atomic<int> done{0};
        std::thread t([&] {
            w.run();
            done = 1;
        });
        // After the sleep, done still at zero shows that the operation is blocked on the fixed
        // page and has not skipped it.
        os_thread_sleep(250);
        EXPECT_EQ(done.load(), 0);
        // The commit lets go of the page, and the operation must then finish.
        minitx_commit(&hold);
        EXPECT_TRUE(zt_test::eventually([&] { return done.load() == 1; }));
        t.join();
        buf3_pool_mutex_enter();
        // Whether it discarded or flushed, the operation must leave the page out of the hash; the
        // lookup is done under the pool mutex.
        EXPECT_EQ(buf3_page_hash_lookup(3, 1, 2, 5), nullptr);
        buf3_pool_mutex_exit();
    }
}

// Commits that hand redo over: each gets the next LSN from the recorder.
std::atomic<u64> g_next_lsn{100};
// fetch_add returns the old value, so the result is the end of this record: with the counter at
// 100 and a 20-byte log, it returns 120 and leaves 120.
lsn_t counted_append(u16, minitx_dbuf_t* log) { return g_next_lsn.fetch_add(minitx_dbuf_size(log)) + minitx_dbuf_size(log); }

TEST_F(Buf3ThreadsPool, MiniTransactionsCommitOnSharedPages) {
    rlog3_sys_running = 1;
    bak_run_state = BAK_RUN_ENDED;
    // Every commit in this test now takes its LSN from counted_append.
    minitx_seam.log_append = counted_append;
    constexpr u32 PAGES = 8;
    constexpr int ROUNDS = 150;
    {
        // All eight pages are created in one mini-transaction before any thread starts.
        minitx_t m;
        minitx_start(&m, 3);
        for (u32 p = 0; p < PAGES; p++) {
            u8* f = buf3_page_create(&m, 0, 0, p);
            fspace_page_create(&m, f, 0, 0, p, 19);
        }
        minitx_commit(&m);
    }
    std::vector<std::thread> ts;
    for (int t = 0; t < THREADS; t++) {
        ts.emplace_back([&, t] {
            u32 seed = 31u * (t + 1);
            for (int i = 0; i < ROUNDS; i++) {
                seed = seed * 1103515245u + 12345u;
                // Three distinct pages in address order, so no two threads
                // wait on each other in a circle; one of them only read.
                u32 first = (seed >> 8) % (PAGES - 2);
                minitx_t m;
                minitx_start(&m, 3);
                // first ranges from 0 to 5, so the three pages stay within 0..7; for first = 5
                // they are 5, 6 and 7.
                for (u32 p = first; p < first + 3; p++) {
                    page_addr_t a = {0, 0, p};
                    // The middle page is only read and the two outer pages are incremented, so
                    // each round adds exactly 2 to the total.
                    u32 latch = p == first + 1 ? BUF3_LATCH_S : BUF3_LATCH_X;
                    u8* f = buf3_page_get(&m, &a, BUF3_GET_WAIT, latch);
                    // The counter is read and rewritten under the exclusive latch, so no increment
                    // is lost between threads.
                    if (latch == BUF3_LATCH_X) minitx_write_u32(&m, f + 64, le_read_u32(f + 64) + 1);
                }
                minitx_commit(&m);
            }
        });
    }
    for (auto& th : ts) th.join();
    u32 sum = 0;
    minitx_t m;
    minitx_start(&m, 3);
    for (u32 p = 0; p < PAGES; p++) {
        page_addr_t a = {0, 0, p};
        const u8* f = buf3_page_get(&m, &a, BUF3_GET_WAIT, BUF3_LATCH_S);
        sum += le_read_u32(f + 64);
        buf3_block_t* b = buf3_block_of_frame(f);
        // Every page was written, so each must still be on the flush list, with its LSNs in order
        // and none past the last one handed out.
        EXPECT_TRUE(b->in_flush);
        EXPECT_LE(b->oldest_mod_lsn, b->newest_mod_lsn);
        EXPECT_LE(b->newest_mod_lsn, g_next_lsn.load());
    }
    minitx_commit(&m);
    // 8 threads × 150 rounds × 2 increments = 2400.
    EXPECT_EQ(sum, static_cast<u32>(THREADS * ROUNDS * 2));
    rlog3_sys_running = 0;
}

}  // namespace
