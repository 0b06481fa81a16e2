/*
 * Checks the spin latch's shared and exclusive modes through its flag and shared_count fields, and
 * its exclusion and exact counting across threads. Also checks the values that atomic increment
 * returns, the id rules of rlog3_db_no_redo and rlog3_db_is_zero, and util_tag2_get.
 */
#include "rlog/rlog_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "os/os_atomic.h"

namespace {

// flag stays 1 while shared_count is above 0 and clears only when the last holder leaves; an
// exclusive holder sets flag with a count of 0.
TEST(LatchSpin, SharedHoldersCountDown) {
    latch_spin_t l;
    latch_spin_init(&l);
    latch_spin_enter_s(&l);
    latch_spin_enter_s(&l);
    EXPECT_EQ(1u, l.flag);
    EXPECT_EQ(2u, l.shared_count);
    latch_spin_exit(&l);
    EXPECT_EQ(1u, l.flag) << "one shared holder is still in";
    EXPECT_EQ(1u, l.shared_count);
    latch_spin_exit(&l);
    EXPECT_EQ(0u, l.flag);
    EXPECT_EQ(0u, l.shared_count);
    latch_spin_enter_x(&l);
    EXPECT_EQ(1u, l.flag);
    EXPECT_EQ(0u, l.shared_count);
    latch_spin_exit(&l);
    EXPECT_EQ(0u, l.flag);
    latch_spin_free(&l);
}

// The exclusive request is made while a shared holder is in; it must not
// return before that holder has left, and a shared request must wait for the
// exclusive holder in turn.
TEST(LatchSpin, ExclusiveWaitsForSharedHolder) {
    latch_spin_t l;
    latch_spin_init(&l);
    latch_spin_enter_s(&l);
    std::atomic<int> x_in{0};
    std::atomic<int> reader_in{0};
    std::thread writer([&] {
        latch_spin_enter_x(&l);
        x_in = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(0, reader_in.load()) << "a reader got in beside the writer";
        x_in = 2;
        latch_spin_exit(&l);
    });
    // After 20 ms with the shared latch held, x_in must still be 0, which shows that enter_x is
    // blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(0, x_in.load()) << "the writer got in beside a reader";
    latch_spin_exit(&l);
    while (x_in.load() == 0) std::this_thread::yield();
    // This request comes only once the writer is in, so x_in being 2 proves it waited for the
    // writer's exit.
    latch_spin_enter_s(&l);
    reader_in = 1;
    EXPECT_EQ(2, x_in.load());
    latch_spin_exit(&l);
    writer.join();
    EXPECT_EQ(0u, l.flag);
    latch_spin_free(&l);
}

TEST(LatchSpin, ManyThreadsKeepCountsExact) {
    latch_spin_t l;
    latch_spin_init(&l);
    u32 counter = 0;
    u32 atomic_counter = 0;
    std::thread t[4];
    for (auto& th : t) {
        th = std::thread([&] {
            for (int i = 0; i < 200; i++) {
                latch_spin_enter_x(&l);
                // counter is guarded only by the latch: 4 threads × 200 gives 800, and any lost
                // update shows up as less.
                counter++;
                latch_spin_exit(&l);
                os_atomic_inc(&atomic_counter);
            }
        });
    }
    for (auto& th : t) th.join();
    EXPECT_EQ(800u, counter);
    EXPECT_EQ(800u, atomic_counter);
    latch_spin_free(&l);
}

TEST(OsAtomic, IncDecReturnNewValue) {
    u32 v = 41;
    EXPECT_EQ(42u, os_atomic_inc(&v));
    EXPECT_EQ(41u, os_atomic_dec(&v));
    v = 0xFFFFFFFFu;
    // Incrementing 0xFFFFFFFF wraps around and returns the new value, 0.
    EXPECT_EQ(0u, os_atomic_inc(&v));
}

TEST(RlogDb, RedoRules) {
    struct {
        u16 id;
        int no_redo;
        int zero;
    } cases[] = {{0, 0, 1}, {1, 1, 0}, {2, 0, 0}, {0x7FFF, 0, 0}, {0x8000, 1, 0}, {0x8001, 1, 0},
                 {0xFFFF, 1, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.no_redo, rlog3_db_no_redo(c.id)) << c.id;
        EXPECT_EQ(c.zero, rlog3_db_is_zero(c.id)) << c.id;
    }
}

TEST(UtilTag2, CopiesTwoAndTerminates) {
    const unsigned char buf[] = {'R', 'L', 'X', 'Y'};
    char out[3] = {'q', 'q', 'q'};
    // Writes a terminator after the two copied bytes, overwriting the 'q' filler.
    util_tag2_get(buf, out);
    EXPECT_STREQ("RL", out);
}

}  // namespace
