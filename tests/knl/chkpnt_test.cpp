// The checkpoint's queue and thread: the rules per type, waiting and
// non-waiting requests, pauses answered by workers and waiting requesters,
// destroy with requests still queued, and the run's trace lines.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ini/ini.h"
#include "knl/buf3.h"
#include "knl/chkpnt.h"
#include "rlog/rlog3_sys.h"
#include "os/os_sync.h"
#include "test_dir.h"
#include "dtm/dtm_packed.h"
#include <cstring>

namespace {

class Chkpnt : public zt_test::DirTest {
protected:
    void TearDown() override {
        chkpnt_sys_destroy();
        chkpnt_pause_flag = 0;
        if (chkpnt_pause_done_event != nullptr) os_event_free(&chkpnt_pause_done_event);
        ini_defaults_set();
        zt_test::DirTest::TearDown();
    }
    std::string trace() const {
        std::vector<u8> t = zt_test::read_file(dir.trace_log());
        return std::string(t.begin(), t.end());
    }
};

TEST_F(Chkpnt, TheTypeTable) {
    ini_params.chkpnt_flush = 5;
    ini_params.chkpnt_type = 1;
    ASSERT_EQ(chkpnt_sys_create(), 1);
    struct Row {
        u32 type, percent, flag, wait;
    };
    const Row rows[] = {{1, 5, 1, 0},   {2, 100, 1, 1},  {3, 100, 1, 1},  {4, 100, 0, 1},  {5, 100, 1, 1},
                        {6, 100, 0, 1}, {7, 100, 1, 0},  {8, 100, 1, 0},  {9, 5, 0, 1},    {10, 100, 1, 0},
                        {11, 5, 1, 1},  {12, 100, 0, 1}, {13, 100, 0, 0}, {14, 100, 0, 1}, {15, 100, 0, 0},
                        {16, 100, 0, 0}, {0, 100, 1, 0}, {17, 100, 1, 0}};
    for (const Row& r : rows) {
        u32 p, f, w;
        chkpnt_type_rule(r.type, &p, &f, &w);
        EXPECT_EQ(p, r.percent) << r.type;
        EXPECT_EQ(f, r.flag) << r.type;
        EXPECT_EQ(w, r.wait) << r.type;
    }
    // Without a thread a type-1 request is queued and returns at once.
    EXPECT_EQ(chkpnt_request(1), 1);
    EXPECT_EQ(chkpnt_queue_len(), 1u);
    EXPECT_EQ(chkpnt_sys->queue.first->percent, 5u);
    EXPECT_EQ(chkpnt_waiting_count(), 0u);
}

TEST_F(Chkpnt, ARunOfTypeNineWritesNoLine) {
    ASSERT_EQ(chkpnt_sys_create(), 1);
    chkpnt_run(9, 0, 100);
    EXPECT_EQ(trace().find("check point"), std::string::npos);
    chkpnt_run(2, 0, 100);
    std::string t = trace();
    size_t a = t.find("check point start (2, 0, 100) ..."), b = t.find("redo log flush ..."),
           c = t.find("system buffer flush ..."), d = t.find("check point end.");
    ASSERT_NE(a, std::string::npos);
    EXPECT_TRUE(a < b && b < c && c < d && d != std::string::npos);
}

TEST_F(Chkpnt, DestroyWithTwoWaitersGivesBothZero) {
    ASSERT_EQ(chkpnt_sys_create(), 1);
    std::atomic<int> r2{-1}, r15{-1};
    std::thread a([&] { r2 = chkpnt_request(2); });
    std::thread b([&] { r15 = chkpnt_request(15); });
    while (chkpnt_queue_len() < 2) os_thread_sleep(1);
    // Type 15 waits although its wait flag is 0.
    EXPECT_EQ(chkpnt_waiting_count(), 1u);
    chkpnt_sys_destroy();
    a.join();
    b.join();
    EXPECT_EQ(r2.load(), 0);
    EXPECT_EQ(r15.load(), 0);
}

TEST_F(Chkpnt, TheThreadRunsRequestsAndWakesTheWaiter) {
    ASSERT_EQ(chkpnt_sys_create(), 1);
    u32 before = chkpnt_last_time_get();
    ASSERT_EQ(chkpnt_thread_start(), 1);
    EXPECT_EQ(chkpnt_request(7), 1);  // no waiter: the thread frees it
    EXPECT_EQ(chkpnt_request(3), 1);  // runs before it returns
    EXPECT_EQ(chkpnt_queue_len(), 0u);
    EXPECT_GE(chkpnt_last_time_get(), before);
    EXPECT_NE(trace().find("check point start (3,"), std::string::npos);
    static std::atomic<int> backups;
    backups = 0;
    chkpnt_backup_hook = [] { backups++; };
    EXPECT_EQ(chkpnt_request(4), 1);
    EXPECT_EQ(backups.load(), 1);
    chkpnt_backup_hook = nullptr;
    chkpnt_sys_destroy();
    EXPECT_FALSE(chkpnt_sys_present());
}

TEST_F(Chkpnt, TwoPausesInARowComplete) {
    ini_params.worker_threads = 4;
    ASSERT_EQ(chkpnt_sys_create(), 1);
    ASSERT_EQ(chkpnt_thread_start(), 1);
    os_event_create(&chkpnt_pause_done_event);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        chkpnt_pause_begin();
        std::vector<std::thread> workers;
        for (int i = 0; i < 3; i++) workers.emplace_back([] { chkpnt_worker_park(); });
        for (;;) {
            os_mutex_enter(&chkpnt_sys->cs);
            u32 parked = chkpnt_sys->parked;
            os_mutex_exit(&chkpnt_sys->cs);
            if (parked == 3) break;
            os_thread_sleep(1);
        }
        EXPECT_EQ(chkpnt_pause_flag_get(), 1u);
        EXPECT_FALSE(os_event_is_set(&chkpnt_pause_done_event));
        // A waiting requester is the fourth.
        EXPECT_EQ(chkpnt_request(2), 1);
        EXPECT_EQ(chkpnt_pause_flag_get(), 0u);
        EXPECT_TRUE(os_event_is_set(&chkpnt_pause_done_event));
        chkpnt_pause_end();
        for (std::thread& t : workers) t.join();
    }
}

TEST_F(Chkpnt, RequestByModeAndDate) {
    ASSERT_EQ(chkpnt_sys_create(), 1);
    EXPECT_EQ(chkpnt_request_by_mode(0), 1);
    EXPECT_EQ(chkpnt_sys->queue.last->type, 1u);
    std::thread t([] { chkpnt_request_by_mode(2); });
    while (chkpnt_queue_len() < 2) os_thread_sleep(1);
    EXPECT_EQ(chkpnt_sys->queue.last->type, 11u);
    chkpnt_sys_destroy();
    t.join();
    setenv("TZ", "UTC", 1);
    tzset();
    chkpnt_date_set(86400 * 366);  // 1971-01-02
    u8 want[4];
    dtm_packed_date_build(want, 1971, 1, 2);
    EXPECT_EQ(memcmp(chkpnt_date, want, 4), 0);
}

}  // namespace

namespace {

// The redo log writer asks from the thread the checkpoint's log flush waits
// on, the pool from a thread a flush may need: their requests queue and
// return, or the two would wait on each other for ever; one such request
// left unrun is enough.
TEST_F(Chkpnt, HookRequestsQueueWithoutWaitingAndOnce) {
    ASSERT_EQ(chkpnt_sys_create(), 1);
    std::atomic<int> done{0};
    std::thread asker([&] {
        rlog3_hooks.chkpnt_request(3);
        buf3_chkpnt_request_hook(3);
        done = 1;
    });
    for (int i = 0; i < 2000 && done.load() == 0; i++) os_thread_sleep(1);
    EXPECT_EQ(done.load(), 1) << "a hook request waited for a checkpoint no thread runs";
    EXPECT_EQ(chkpnt_queue_len(), 1u);
    EXPECT_EQ(chkpnt_waiting_count(), 0u);
    // Destroy lets a waiting asker go, so the test ends either way.
    chkpnt_sys_destroy();
    asker.join();
}

}  // namespace
