/*
 * Tests the reader/writer latch together with the wait array that blocked threads reserve cells
 * in, keyed by the object they wait for. The latch keeps a shared count, a writer's recursion and
 * owner, and counts of shared, exclusive and I/O waiters under its own mutex, and view() reads
 * them there. Waiters that find no array, or no free cell, retry instead of sleeping in a cell.
 * Every test must leave every cell free again.
 */
#include "util/util_latch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>
#include "test_wait.h"

namespace {

// The latch's fields, read under its lock.
struct view_t {
    u32 s_count, x_recursion, x_owner, s_waiters, x_waiters, io_waiters;
    u8 x_waiter_flag, state;
};

// Each call takes the latch's mutex on its own, so two calls may see two different states.
view_t view(latch_t* l) {
    os_mutex_guard g(&l->lock);
    return {l->s_count, l->x_recursion, l->x_owner, l->s_waiters, l->x_waiters, l->io_waiters, l->x_waiter_flag,
            l->state};
}

using zt_test::eventually;

// What a thread gives back: set once its call returned.
struct done_t {
    // Atomic so that the main thread can poll it while the worker thread sets it.
    std::atomic<int> v{0};
    bool is() const { return v.load() != 0; }
};

// The process's wait array has 5 cells in every test, unless a test makes
// its own before any.
class LatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        arr = warr_create(5);
        // The new array must be the process's array, the one latch waiters reserve their cells in.
        ASSERT_EQ(warr_sys(), arr);
        latch_create(&l, __FILE__, __LINE__);
    }
    void TearDown() override {
        latch_free(&l);
        // Any cell left reserved here means some waiter never gave its cell back.
        EXPECT_EQ(arr->n_used, 0u) << "cells left reserved";
        warr_free(arr);
        // After the free no array is registered, which the tests without the fixture rely on.
        EXPECT_EQ(warr_sys(), nullptr);
    }
    warr_t* arr = nullptr;
    latch_t l;
};

TEST_F(LatchTest, AWaitingWriterHoldsBackNewReadersUntilTheOldOnesLeave) {
    // Two readers on two threads.
    latch_s_lock(&l);
    std::thread r2([&] { latch_s_lock(&l); });
    r2.join();
    EXPECT_EQ(view(&l).s_count, 2u);
    EXPECT_EQ(view(&l).state, LATCH_SHARED);

    // Who is inside the latch, as the two late comers see it.
    std::atomic<int> writers{0}, readers{0}, overlap{0};
    done_t writer_in, reader_in;
    std::thread w([&] {
        latch_x_lock(&l);
        writers++;
        writer_in.v = 1;
        os_thread_sleep(5);
        if (readers.load() != 0) overlap++;
        writers--;
        latch_x_unlock(&l);
    });
    // The writer is counted as waiting and raises the flag that new readers then defer to.
    ASSERT_TRUE(eventually([&] { return view(&l).x_waiters == 1; }));
    EXPECT_EQ(view(&l).x_waiter_flag, 1);
    std::thread r3([&] {
        latch_s_lock(&l);
        readers++;
        reader_in.v = 1;
        os_thread_sleep(5);
        if (writers.load() != 0) overlap++;
        readers--;
        latch_s_unlock(&l);
    });
    ASSERT_TRUE(eventually([&] { return view(&l).s_waiters == 1; }));
    // The late reader waits even though the latch is only held shared, so a waiting writer is not
    // starved.
    EXPECT_EQ(view(&l).s_count, 2u);

    // Only one of the two readers leaves, so the writer still may not enter.
    latch_s_unlock(&l);
    os_thread_sleep(20);
    EXPECT_FALSE(writer_in.is()) << "granted beside a reader";
    EXPECT_FALSE(reader_in.is()) << "a new reader passed a waiting writer";
    // The last reader may leave from any thread; then both get in in turn.
    std::thread([&] { latch_s_unlock(&l); }).join();
    w.join();
    r3.join();
    EXPECT_TRUE(writer_in.is());
    EXPECT_TRUE(reader_in.is());
    // overlap counts each time one side saw the other inside during its 5 ms stay.
    EXPECT_EQ(overlap.load(), 0);
    view_t v = view(&l);
    EXPECT_EQ(v.state, LATCH_FREE);
    EXPECT_EQ(v.x_waiter_flag, 0);
    EXPECT_EQ(v.s_waiters + v.x_waiters, 0u);
}

TEST_F(LatchTest, TheWriterTakesItAgainAndMustReleaseAsOften) {
    latch_x_lock(&l);
    latch_x_lock(&l);
    EXPECT_EQ(latch_x_lock_nowait(&l), 1) << "the owner takes it again at once";
    // Each exclusive lock by the owner adds one: two blocking locks and one nowait give 3.
    EXPECT_EQ(view(&l).x_recursion, 3u);
    EXPECT_EQ(view(&l).x_owner, os_thread_get_curr_id());
    done_t other_in;
    std::thread other([&] {
        EXPECT_EQ(latch_x_lock_nowait(&l), 0);
        EXPECT_EQ(latch_s_lock_nowait(&l), 0);
        latch_x_lock(&l);
        other_in.v = 1;
        latch_x_unlock(&l);
    });
    ASSERT_TRUE(eventually([&] { return view(&l).x_waiters == 1; }));
    latch_x_unlock(&l);
    latch_x_unlock(&l);
    os_thread_sleep(20);
    EXPECT_FALSE(other_in.is());
    // Two of three releases leave recursion at 1, so the waiting thread stays out.
    EXPECT_EQ(view(&l).x_recursion, 1u);
    latch_x_unlock(&l);
    other.join();
    EXPECT_TRUE(other_in.is());
    EXPECT_EQ(view(&l).state, LATCH_FREE);

    // An owner named by the caller: another thread may hold it for it and
    // another may release it.
    latch_x_lock_for(&l, 77);
    std::thread([&] { latch_x_lock_for(&l, 77); }).join();
    EXPECT_EQ(view(&l).x_recursion, 2u);
    EXPECT_EQ(latch_x_lock_nowait(&l), 0);
    latch_x_unlock(&l);
    std::thread([&] { latch_x_unlock(&l); }).join();
    EXPECT_EQ(view(&l).state, LATCH_FREE);
    // The owner id goes back to 0 once the last exclusive hold is released.
    EXPECT_EQ(view(&l).x_owner, 0u);
}

TEST_F(LatchTest, NoWaitReaderIsRefusedWhileAWriterWaits) {
    latch_s_lock(&l);
    EXPECT_EQ(latch_s_lock_nowait(&l), 1) << "shared beside shared";
    EXPECT_EQ(latch_x_lock_nowait(&l), 0);
    std::thread w([&] {
        latch_x_lock(&l);
        latch_x_unlock(&l);
    });
    ASSERT_TRUE(eventually([&] { return view(&l).x_waiter_flag == 1; }));
    // Refused although this thread already holds the latch shared; this matches the blocking path,
    // where a waiting writer holds back new readers.
    EXPECT_EQ(latch_s_lock_nowait(&l), 0) << "held shared, but a writer waits";
    latch_s_unlock(&l);
    // Two releases match the blocking lock and the granted nowait lock.
    latch_s_unlock(&l);
    w.join();
    EXPECT_EQ(latch_s_lock_nowait(&l), 1);
    latch_s_unlock(&l);
}

TEST_F(LatchTest, BlockIoDoneWakesOnlyTheBlocksWaiters) {
    u8 block[64];
    u32 io_state = 4;
    latch_block_set(&l, block, &io_state);
    // A cell of the block that no latch counts: a wake would signal it.
    i32 stray = warr_cell_reserve(arr, block, WARR_X_LATCH);
    ASSERT_GE(stray, 0);
    // With no I/O waiter counted the wake is skipped, so the stray cell of the same block stays
    // unsignalled.
    latch_block_io_done(&l);
    EXPECT_EQ(io_state, LATCH_BLOCK_IO_READY);
    EXPECT_EQ(os_event_is_set(&warr_cell_get(arr, stray)->event), 0) << "woken with no I/O waiter";
    warr_cell_free(arr, stray);
    // After io_done the state reads LATCH_BLOCK_IO_READY, so the wait does not block.
    latch_block_io_wait(&l);  // ready: returns at once

    io_state = 5;
    done_t back;
    std::thread waiter([&] {
        latch_block_io_wait(&l);
        back.v = 1;
    });
    // The waiter is counted on the latch and holds cell 0, the first cell of the empty array,
    // keyed by the block rather than the latch.
    ASSERT_TRUE(eventually([&] { return view(&l).io_waiters == 1; }));
    {
        os_mutex_guard g(&arr->lock);
        EXPECT_EQ(warr_cell_get(arr, 0)->object, static_cast<void*>(block)) << "the cell waits for the block";
    }
    EXPECT_FALSE(back.is());
    latch_block_io_done(&l);
    waiter.join();
    EXPECT_TRUE(back.is());
    EXPECT_EQ(view(&l).io_waiters, 0u);

    // A latch of no block has no I/O to wait for.
    latch_t plain;
    latch_create(&plain, __FILE__, __LINE__);
    // Neither call blocks on a latch that has no block set.
    latch_block_io_wait(&plain);
    latch_block_io_done(&plain);
    latch_free(&plain);
}

TEST_F(LatchTest, WithEveryCellUsedAWaiterRetriesInsteadOfSleepingInACell) {
    int others[5];
    for (int& o : others) ASSERT_GE(warr_cell_reserve(arr, &o, WARR_S_LATCH), 0);
    // A full array refuses a reservation with -1.
    EXPECT_EQ(warr_cell_reserve(arr, &l, WARR_X_LATCH), -1);
    latch_x_lock(&l);
    done_t in;
    std::thread t([&] {
        latch_s_lock(&l);
        in.v = 1;
        latch_s_unlock(&l);
    });
    ASSERT_TRUE(eventually([&] { return view(&l).s_waiters == 1; }));
    os_thread_sleep(20);
    EXPECT_FALSE(in.is());
    // The waiter is counted in s_waiters but holds no cell, since n_used stays at the other five.
    EXPECT_EQ(arr->n_used, 5u);
    latch_x_unlock(&l);
    t.join();
    EXPECT_TRUE(in.is());
    // These cells were reserved by hand, so they are freed here for TearDown's check.
    for (u32 i = 0; i < 5; i++) warr_cell_free(arr, static_cast<i32>(i));
}

TEST(LatchNoArray, WithoutAWaitArrayWaitersRetry) {
    // No fixture ran, so no wait array exists and a waiter can only retry.
    ASSERT_EQ(warr_sys(), nullptr);
    latch_t l;
    latch_create(&l, __FILE__, __LINE__);
    latch_s_lock(&l);
    done_t in;
    std::thread t([&] {
        latch_x_lock(&l);
        in.v = 1;
        latch_x_unlock(&l);
    });
    ASSERT_TRUE(eventually([&] { return view(&l).x_waiters == 1; }));
    EXPECT_FALSE(in.is());
    latch_s_unlock(&l);
    t.join();
    EXPECT_TRUE(in.is());
    latch_free(&l);
}

TEST(LatchMany, ThreeHundredWaitersOfOneLatchAreAllWoken) {
    // 400 cells leave room for all 300 waiters to sleep in a cell each.
    warr_t* arr = warr_create(400);
    latch_t l;
    latch_create(&l, __FILE__, __LINE__);
    latch_x_lock(&l);
    constexpr u32 N = 300;
    std::atomic<u32> in{0};
    std::atomic<int> leave{0};
    std::vector<std::thread> threads;
    for (u32 i = 0; i < N; i++) {
        threads.emplace_back([&] {
            latch_s_lock(&l);
            in++;
            while (leave.load() == 0) os_thread_sleep(1);
            latch_s_unlock(&l);
        });
    }
    // Every one of them counted as waiting: more than a byte holds.
    ASSERT_TRUE(eventually([&] { return view(&l).s_waiters == N; }));
    latch_x_unlock(&l);
    EXPECT_TRUE(eventually([&] { return in.load() == N; }));
    EXPECT_EQ(view(&l).s_count, N);
    leave = 1;
    for (auto& t : threads) t.join();
    EXPECT_EQ(view(&l).state, LATCH_FREE);
    // Every waiter gave its cell back once it was woken.
    EXPECT_EQ(arr->n_used, 0u);
    latch_free(&l);
    warr_free(arr);
}

// Readers and writers on four threads: a writer is always alone, and the
// words it guards come out exact.
TEST_F(LatchTest, ReadersNeverSeeAWriterAtWork) {
    u64 a = 0, b = 0;
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; i++) {
                // For each t, 400 of the 2000 values of i pass this test, so the four threads make
                // 1600 writes, and a and b must both end at 1600.
                if ((i + t) % 5 == 0) {
                    latch_x_lock(&l);
                    a++;
                    b++;
                    latch_x_unlock(&l);
                } else {
                    latch_s_lock(&l);
                    // A reader that finds a and b unequal has seen a writer between its two
                    // increments.
                    if (a != b) torn++;
                    latch_s_unlock(&l);
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(a, 1600u);
    EXPECT_EQ(b, 1600u);
}

using LatchDeathTest = LatchTest;

TEST_F(LatchDeathTest, AnUnbalancedUnlockHalts) {
    // The threadsafe style re-runs the test binary for each death test, so the child starts
    // without the parent's threads. The child's unlock also leaves the parent's latch as it was.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(latch_s_unlock(&l), ::testing::ExitedWithCode(255), "latch_s_unlock: latch .* is not held so");
    EXPECT_EXIT(latch_x_unlock(&l), ::testing::ExitedWithCode(255), "latch_x_unlock");
    latch_s_lock(&l);
    // A shared hold does not permit an exclusive release.
    EXPECT_EXIT(latch_x_unlock(&l), ::testing::ExitedWithCode(255), "latch_x_unlock");
    latch_s_unlock(&l);
    latch_x_lock(&l);
    EXPECT_EXIT(latch_s_unlock(&l), ::testing::ExitedWithCode(255), "latch_s_unlock");
    latch_x_unlock(&l);
}

TEST(WarrWake, AThousandAndOneWaitersAreAllSignalled) {
    warr_t* arr = warr_create(1001);
    int obj, other;
    for (u32 i = 0; i < 1001; i++) ASSERT_EQ(warr_cell_reserve(arr, &obj, WARR_X_LATCH), static_cast<i32>(i));
    EXPECT_EQ(warr_cell_reserve(arr, &other, WARR_S_LATCH), -1);
    // A wake for an object that no cell waits for signals no cell.
    EXPECT_EQ(warr_wake(arr, &other), 0);
    for (u32 i = 0; i < 1001; i++) ASSERT_EQ(os_event_is_set(&warr_cell_get(arr, i)->event), 0);
    // All 1001 cells are signalled here while the call returns 0, so the return value is not a
    // count of woken cells.
    EXPECT_EQ(warr_wake(arr, &obj), 0);
    u32 set = 0;
    for (u32 i = 0; i < 1001; i++) set += os_event_is_set(&warr_cell_get(arr, i)->event);
    EXPECT_EQ(set, 1001u);
    for (u32 i = 0; i < 1001; i++) warr_cell_wait(arr, static_cast<i32>(i));  // signalled: no wait
    // Each wait on a signalled cell also freed that cell, since none was freed by hand.
    EXPECT_EQ(arr->n_used, 0u);
    warr_free(arr);
}

TEST(WarrWake, AfterAnNLatchRequestOnlyTheOldestWaiterIsWoken) {
    warr_t* arr = warr_create(6);
    int obj, other;
    // Cells 0..3 in order, then cell 1 reserved again: the newest of all.
    ASSERT_EQ(warr_cell_reserve(arr, &obj, WARR_X_LATCH), 0);
    ASSERT_EQ(warr_cell_reserve(arr, &obj, WARR_S_LATCH), 1);
    ASSERT_EQ(warr_cell_reserve(arr, &other, WARR_S_LATCH), 2);
    ASSERT_EQ(warr_cell_reserve(arr, &obj, WARR_S_LATCH), 3);
    warr_cell_free(arr, 1);
    ASSERT_EQ(warr_cell_reserve(arr, &obj, WARR_N_LATCH), 1);
    // A reused cell takes a new sequence, so slot order is not age order.
    EXPECT_GT(warr_cell_get(arr, 1)->sequence, warr_cell_get(arr, 3)->sequence);
    // Collection stops at the N_LATCH cell; of it and the later cells of
    // the object, cell 3 is the oldest.
    EXPECT_EQ(warr_wake(arr, &obj), 1);
    // Only cell 3 is set. Cell 0 lies before the N_LATCH cell at slot 1, and cell 2 waits for
    // another object.
    int want[] = {0, 0, 0, 1};
    for (u32 i = 0; i < 4; i++) EXPECT_EQ(os_event_is_set(&warr_cell_get(arr, i)->event), want[i]) << i;
    for (i32 i = 0; i < 4; i++) warr_cell_free(arr, i);
    warr_free(arr);
}

TEST(WarrPrint, UsedCellsAreListed) {
    warr_t* arr = warr_create(3);
    ASSERT_EQ(warr_sys(), arr);
    int a, b;
    warr_cell_reserve(arr, &a, WARR_X_LATCH);
    warr_cell_reserve(arr, &b, WARR_S_LATCH);
    warr_cell_reserve(arr, &a, WARR_N_LATCH);
    warr_cell_free(arr, 1);
    char* text = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&text, &len);
    // Only used cells are printed, in slot order, so the freed cell 1 is missing and the total
    // reads 2.
    warr_print(out);
    fclose(out);
    char want[512];
    snprintf(want, sizeof want,
             "+++++++++++++++++++++++++++++++\nwait for : %p\nrequest_type : X_LATCH\nwaiting thread : %x\n"
             "+++++++++++++++++++++++++++++++\nwait for : %p\nrequest_type : N_LATCH\nwaiting thread : %x\n"
             "2 warr cells used\n",
             static_cast<void*>(&a), os_thread_get_curr_id(), static_cast<void*>(&a), os_thread_get_curr_id());
    EXPECT_STREQ(text, want);
    free(text);
    warr_lock();
    warr_unlock();
    warr_cell_free(arr, 0);
    warr_cell_free(arr, 2);
    warr_free(arr);
    EXPECT_EQ(warr_create(0), nullptr);
    // With no array left, an array of 0 cells is refused and latch_sys_init still returns 1.
    EXPECT_EQ(latch_sys_init(), 1);
}

}  // namespace
