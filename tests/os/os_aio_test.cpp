/*
 * Tests for the asynchronous I/O layer. They cover how slots are spread over I/O threads,
 * synchronous requests that use no slot, limits on retries, requests that are refused, many
 * writers at once, waiting for a free slot, draining on shutdown, the fallback when there is no
 * kernel queue, and halting on a failed transfer. The fixture installs record_hook as the
 * completion hook, so every finished request is counted per buffer. Closing the hook's gate holds
 * the I/O threads inside it, which freezes requests in flight so the tests can look at pool counts
 * and shutdown order. Fields of os_fault_seam inject the failures, and TearDown opens the gate
 * before stopping the layer.
 */
#include "os/os_aio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "os/os_mem.h"
#include "test_dir.h"
#include "util/util_mpool.h"
#include "test_wait.h"

namespace {

using zt_test::DirTest;

// Every transfer in these tests is one page of this size, and every offset is a whole number of
// pages.
constexpr u32 PAGE = 4096;

// The hook of the tests: counts the calls per buffer and notes the thread of
// the last one; while the gate is shut it holds every caller.
struct recorder_t {
    std::mutex m;
    std::condition_variable cv;
    // Keyed by buffer address, so a test can check that each buffer's completion ran exactly once.
    std::map<void*, int> calls;
    u32 total = 0;
    u32 last_thread = 0;
    // While true, record_hook blocks every caller on cv until open_gate clears it.
    bool gate_shut = false;
    u32 held = 0;  // callers waiting at the gate
};

// The hook is a plain function with only a buffer argument and no context, so it reaches the
// fixture's recorder through this pointer; SetUp sets it and TearDown clears it after the hooks
// are removed.
recorder_t* g_rec = nullptr;

// Raises held and notifies before waiting, so held() can see that a caller has arrived while the
// gate is still shut. A call is counted only after it passes the gate, so total() excludes callers
// still held. last_thread tells whether the completion ran on the requesting thread or on an I/O
// thread.
void record_hook(void* buffer) {
    std::unique_lock<std::mutex> g(g_rec->m);
    g_rec->held++;
    g_rec->cv.notify_all();
    g_rec->cv.wait(g, [] { return !g_rec->gate_shut; });
    g_rec->held--;
    g_rec->calls[buffer]++;
    g_rec->total++;
    g_rec->last_thread = os_thread_get_curr_id();
    g_rec->cv.notify_all();
}

// A second hook that does nothing; these tests record completions only through record_hook.
void gather_hook(void*, u32) {}

using zt_test::eventually;

// Gives each page k its own bytes, so mixed-up pages show in memcmp; for k = 1 the first byte is
// 0*13 + 101 + 7 = 108.
void pattern(u8* p, u32 n, u32 k) {
    for (u32 i = 0; i < n; i++) p[i] = static_cast<u8>(i * 13 + k * 101 + 7);
}

// A 1 MB pool, the recording hook and the test's folder for every test; the
// layer is stopped and the seam undone at its end.
class OsAio : public DirTest {
protected:
    void SetUp() override {
        ASSERT_EQ(mpool_create(1), 1);
        // Set before the hooks are installed, so the hook never runs with g_rec null.
        g_rec = &rec;
        os_aio_hooks_set(record_hook, gather_hook);
    }
    void TearDown() override {
        // The gate must open first: shutdown waits for requests in flight, and threads held in the
        // hook would never finish.
        open_gate();
        os_aio_shutdown();
        // Hooks are removed only after shutdown, so no late completion touches g_rec once it is
        // null.
        os_aio_hooks_set(nullptr, nullptr);
        g_rec = nullptr;
        os_fault_seam_reset();
        EXPECT_EQ(mpool_destroy(), 1);
    }
    void shut_gate() {
        std::lock_guard<std::mutex> g(rec.m);
        rec.gate_shut = true;
    }
    void open_gate() {
        std::lock_guard<std::mutex> g(rec.m);
        rec.gate_shut = false;
        rec.cv.notify_all();
    }
    u32 total() {
        std::lock_guard<std::mutex> g(rec.m);
        return rec.total;
    }
    // Polled through eventually() to learn how many threads are blocked at the gate.
    u32 held() {
        std::lock_guard<std::mutex> g(rec.m);
        return rec.held;
    }
    int calls(void* b) {
        std::lock_guard<std::mutex> g(rec.m);
        auto it = rec.calls.find(b);
        return it == rec.calls.end() ? 0 : it->second;
    }
    u32 last_thread() {
        std::lock_guard<std::mutex> g(rec.m);
        return rec.last_thread;
    }
    recorder_t rec;
};

// The two kinds of data file: unbuffered and buffered.
struct file_kind_t {
    const char* name;
    int buffered;
};
const file_kind_t FILE_KINDS[] = {{"unbuffered", 0}, {"buffered", 1}};

os_file_t make_file(const char* path, const file_kind_t& kind, u64 size) {
    // The seam is set only around the create, so only this file takes the buffered form and later
    // opens are unaffected.
    os_fault_seam.no_direct_io = kind.buffered;
    os_file_t f = os_file_create(path, size, OS_FILE_SYNC);
    os_fault_seam.no_direct_io = 0;
    return f;
}

// Slot = position * groups + thread, and index_table is laid out as thread * 64 + position.
TEST_F(OsAio, SlotsBelongToThreadsInTurn) {
    ASSERT_EQ(os_aio_init(2), 1);
    const os_aio_sys_t* s = os_aio_sys();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->groups, 2u);
    // Slot 5: thread 1, position 2; slot 4: thread 0, position 2.
    EXPECT_EQ(s->index_table[1 * 64 + 2], 5u);
    EXPECT_EQ(s->index_table[0 * 64 + 2], 4u);
    // The last position of thread 1 is 63*2 + 1 = 127, the highest slot, so two groups give 128
    // slots.
    EXPECT_EQ(s->index_table[1 * 64 + 63], 127u);
    EXPECT_EQ(os_aio_pool_count(), 128u);
    EXPECT_EQ(s->pool.list.first, &s->slots[0]);
    EXPECT_EQ(s->pool.list.last, &s->slots[127]);
    EXPECT_EQ(os_aio_init(2), 0) << "on already";
    EXPECT_EQ(os_aio_shutdown(), 1);
    EXPECT_EQ(os_aio_shutdown(), 0);
    EXPECT_EQ(os_aio_sys(), nullptr);
    // Zero groups and 101 groups are both refused.
    EXPECT_EQ(os_aio_init(0), 0);
    EXPECT_EQ(os_aio_init(101), 0);
    ASSERT_EQ(os_aio_init(3), 1);
    // With three groups, thread 2 at position 1 holds slot 1*3 + 2 = 5.
    EXPECT_EQ(os_aio_sys()->index_table[2 * 64 + 1], 5u);
}

TEST_F(OsAio, SynchronousRequestsCallTheHookOnceAndTakeNoSlot) {
    for (const file_kind_t& kind : FILE_KINDS) {
        SCOPED_TRACE(kind.name);
        std::string path = std::string(kind.name) + ".dat";
        os_file_t f = make_file(path.c_str(), kind, 4 * PAGE);
        ASSERT_NE(f, OS_FILE_NONE);
        os_aligned_buf out(PAGE), in(PAGE);
        pattern(out.get(), PAGE, 1);
        // With the layer off...
        ASSERT_EQ(os_aio_write(f, PAGE, out.get(), PAGE, OS_FILE_SYNC), 1);
        // With the layer off, the hook still runs once, on the calling thread.
        EXPECT_EQ(calls(out.get()), 1);
        EXPECT_EQ(last_thread(), os_thread_get_curr_id());
        // ...and on, where no slot is taken for it.
        ASSERT_EQ(os_aio_init(2), 1);
        // Shutting the gate before the read holds the reader inside the hook. That shows the
        // synchronous transfer has already finished while all 128 slots are still free.
        shut_gate();
        std::thread reader([&] { EXPECT_EQ(os_aio_read(f, PAGE, in.get(), PAGE, OS_FILE_SYNC), 1); });
        ASSERT_TRUE(eventually([&] { return held() == 1; }));
        EXPECT_EQ(os_aio_pool_count(), 128u) << "the request is done by now, in no slot";
        open_gate();
        reader.join();
        EXPECT_EQ(calls(in.get()), 1);
        EXPECT_EQ(memcmp(in.get(), out.get(), PAGE), 0);
        EXPECT_EQ(total(), 2u);
        ASSERT_EQ(os_aio_shutdown(), 1);
        os_file_close(f);
        // The counters are cleared so the second file kind starts from zero; the layer is shut
        // down, so no hook runs at the same time.
        rec.calls.clear();
        rec.total = 0;
    }
}

TEST_F(OsAio, ASynchronousRequestIsTriedFourTimesAtMost) {
    os_file_t f = make_file("s.dat", FILE_KINDS[0], 2 * PAGE);
    ASSERT_NE(f, OS_FILE_NONE);
    os_aligned_buf b(PAGE);
    pattern(b.get(), PAGE, 2);
    // Two failed tries, then the third lands.
    os_fault_seam.fail_write_at = 1;
    os_fault_seam.fail_write_run = 2;
    EXPECT_EQ(os_aio_write(f, 0, b.get(), PAGE, OS_FILE_SYNC), 1);
    EXPECT_EQ(calls(b.get()), 1);
    // Four failed tries: 0, and no hook.
    os_fault_seam_reset();
    os_fault_seam.fail_write_at = 1;
    os_fault_seam.fail_write_run = 4;
    EXPECT_EQ(os_aio_write(f, PAGE, b.get(), PAGE, OS_FILE_SYNC), 0);
    // The count stays at 1 because a request that gives up never calls the hook.
    EXPECT_EQ(calls(b.get()), 1);
    os_fault_seam_reset();
    // A read that cannot be done fails the same way.
    EXPECT_EQ(os_aio_read(f, 8 * PAGE, b.get(), PAGE, OS_FILE_SYNC), 0);
    EXPECT_EQ(total(), 1u);
    os_file_close(f);
    std::vector<u8> data = zt_test::read_file("s.dat");
    ASSERT_EQ(data.size(), 2u * PAGE);
    EXPECT_EQ(memcmp(data.data(), b.get(), PAGE), 0);
    // The file was created zero-filled, and none of the four failed tries changed its second page.
    EXPECT_EQ(data[PAGE], 0) << "the failed write left the page alone";
}

TEST_F(OsAio, RequestsTheLayerDoesNotServe) {
    os_file_t f = make_file("n.dat", FILE_KINDS[0], PAGE);
    os_aligned_buf b(PAGE);
    EXPECT_EQ(os_aio_write(f, 0, b.get(), PAGE, OS_FILE_AIO), 0) << "the layer is off";
    ASSERT_EQ(os_aio_init(1), 1);
    // A mode value other than OS_FILE_SYNC or OS_FILE_AIO is refused.
    EXPECT_EQ(os_aio_write(f, 0, b.get(), PAGE, 5), 0);
    // Scatter requests are refused in both the asynchronous and the synchronous mode.
    EXPECT_EQ(os_aio_request(f, 0, b.get(), PAGE, OS_AIO_WRITE | OS_AIO_SCATTER, OS_FILE_AIO), 0);
    EXPECT_EQ(os_aio_request(f, 0, b.get(), PAGE, OS_AIO_READ | OS_AIO_SCATTER, OS_FILE_SYNC), 0);
    EXPECT_EQ(total(), 0u);
    // One group gives 64 slots, all of them still free because nothing was accepted.
    EXPECT_EQ(os_aio_pool_count(), 64u);
    os_file_close(f);
}

// Eight threads write pages through the slots at once, more pages than
// there are slots, so requesters wait for slots the I/O threads give back.
TEST_F(OsAio, EightThreadsOfAsynchronousWrites) {
    // 320 pages against 128 slots, so writers must wait for slots to be returned.
    constexpr u32 THREADS = 8, PER = 40, PAGES = THREADS * PER;
    for (const file_kind_t& kind : FILE_KINDS) {
        SCOPED_TRACE(kind.name);
        std::string path = std::string(kind.name) + ".dat";
        os_file_t f = make_file(path.c_str(), kind, 0);
        ASSERT_NE(f, OS_FILE_NONE);
        ASSERT_EQ(os_file_reserve(f, u64{PAGES} * PAGE), 1);
        os_aligned_buf bufs(size_t{PAGES} * PAGE);
        ASSERT_TRUE(bufs);
        for (u32 p = 0; p < PAGES; p++) pattern(bufs.get() + size_t{p} * PAGE, PAGE, p);
        ASSERT_EQ(os_aio_init(2), 1);
        std::vector<std::thread> threads;
        for (u32 t = 0; t < THREADS; t++) {
            threads.emplace_back([&, t] {
                for (u32 i = 0; i < PER; i++) {
                    // Pages are interleaved across threads; for example, thread 3 writes pages 3,
                    // 11, 19 and so on up to 315.
                    u32 p = i * THREADS + t;
                    EXPECT_EQ(os_aio_write(f, u64{p} * PAGE, bufs.get() + size_t{p} * PAGE, PAGE, OS_FILE_AIO), 1);
                }
            });
        }
        for (auto& t : threads) t.join();
        // Asynchronous writes finish on I/O threads after os_aio_write returns, so the counts are
        // read only once the layer is idle.
        ASSERT_EQ(os_aio_wait_idle(), 1);
        EXPECT_EQ(os_aio_pool_count(), 128u);
        EXPECT_EQ(total(), PAGES);
        int once = 0;
        // Adds one for each buffer whose hook ran exactly once; duplicates and misses both lower
        // the total.
        for (u32 p = 0; p < PAGES; p++) once += calls(bufs.get() + size_t{p} * PAGE) == 1;
        EXPECT_EQ(once, static_cast<int>(PAGES));

        // Read back through the slots too.
        os_aligned_buf back(size_t{PAGES} * PAGE);
        for (u32 p = 0; p < PAGES; p++)
            ASSERT_EQ(os_aio_read(f, u64{p} * PAGE, back.get() + size_t{p} * PAGE, PAGE, OS_FILE_AIO), 1);
        ASSERT_EQ(os_aio_wait_idle(), 1);
        EXPECT_EQ(total(), 2 * PAGES);
        EXPECT_EQ(memcmp(back.get(), bufs.get(), size_t{PAGES} * PAGE), 0);
        ASSERT_EQ(os_aio_shutdown(), 1);
        os_file_close(f);
        std::vector<u8> data = zt_test::read_file(path);
        ASSERT_EQ(data.size(), size_t{PAGES} * PAGE);
        EXPECT_EQ(memcmp(data.data(), bufs.get(), data.size()), 0);
        rec.calls.clear();
        rec.total = 0;
    }
}

TEST_F(OsAio, WithEverySlotInFlightTheNextRequestWaits) {
    os_file_t f = make_file("w.dat", FILE_KINDS[0], 130 * PAGE);
    ASSERT_NE(f, OS_FILE_NONE);
    os_aligned_buf bufs(size_t{129} * PAGE);
    ASSERT_EQ(os_aio_init(2), 1);
    shut_gate();
    // With the gate shut, these 128 writes take every slot of the two groups.
    for (u32 p = 0; p < 128; p++)
        ASSERT_EQ(os_aio_write(f, u64{p} * PAGE, bufs.get() + size_t{p} * PAGE, PAGE, OS_FILE_AIO), 1);
    // Both threads are held in the hook; no slot comes back.
    ASSERT_TRUE(eventually([&] { return held() == 2; }));
    EXPECT_EQ(os_aio_pool_count(), 0u);
    std::atomic<int> issued{0};
    std::thread late([&] {
        EXPECT_EQ(os_aio_write(f, 128 * PAGE, bufs.get() + size_t{128} * PAGE, PAGE, OS_FILE_AIO), 1);
        issued = 1;
    });
    // The check is timed: it shows only that the late write did not return within 100 ms while no
    // slot was free.
    os_thread_sleep(100);
    EXPECT_EQ(issued.load(), 0) << "issued with every slot in flight";
    open_gate();
    late.join();
    EXPECT_EQ(issued.load(), 1);
    ASSERT_EQ(os_aio_wait_idle(), 1);
    EXPECT_EQ(total(), 129u);
    os_file_close(f);
}

TEST_F(OsAio, ShutdownWaitsForTheRequestsInFlight) {
    os_file_t f = make_file("d.dat", FILE_KINDS[0], 20 * PAGE);
    ASSERT_NE(f, OS_FILE_NONE);
    os_aligned_buf bufs(size_t{20} * PAGE);
    for (u32 p = 0; p < 20; p++) pattern(bufs.get() + size_t{p} * PAGE, PAGE, p);
    ASSERT_EQ(os_aio_init(2), 1);
    shut_gate();
    for (u32 p = 0; p < 20; p++)
        ASSERT_EQ(os_aio_write(f, u64{p} * PAGE, bufs.get() + size_t{p} * PAGE, PAGE, OS_FILE_AIO), 1);
    std::atomic<int> stopped{0};
    std::thread stopper([&] {
        EXPECT_EQ(os_aio_shutdown(), 1);
        stopped = 1;
    });
    // Both I/O threads are held, so the 20 queued writes cannot finish and shutdown must wait.
    ASSERT_TRUE(eventually([&] { return held() == 2; }));
    os_thread_sleep(100);
    EXPECT_EQ(stopped.load(), 0) << "stopped under requests in flight";
    // Stopping: new requests are refused, those in flight still end.
    EXPECT_TRUE(eventually([&] { return !os_aio_is_on(); }));
    // Refused with 0 while stopping, and never counted, as total() shows below.
    EXPECT_EQ(os_aio_write(f, 0, bufs.get(), PAGE, OS_FILE_AIO), 0);
    open_gate();
    stopper.join();
    EXPECT_EQ(total(), 20u);
    EXPECT_EQ(os_aio_is_on(), 0);
    os_file_close(f);
    std::vector<u8> data = zt_test::read_file("d.dat");
    ASSERT_EQ(data.size(), 20u * PAGE);
    EXPECT_EQ(memcmp(data.data(), bufs.get(), data.size()), 0);
}

TEST_F(OsAio, WithoutAKernelQueueTheRequesterDoesTheTransfer) {
    // Set before init, so the layer starts no I/O threads.
    os_fault_seam.no_kernel_queue = 1;
    ASSERT_EQ(os_aio_init(2), 1);
    EXPECT_EQ(os_aio_sys()->threads, 0u);
    os_file_t f = make_file("k.dat", FILE_KINDS[0], 4 * PAGE);
    ASSERT_NE(f, OS_FILE_NONE);
    os_aligned_buf b(PAGE), back(PAGE);
    pattern(b.get(), PAGE, 9);
    ASSERT_EQ(os_aio_write(f, 2 * PAGE, b.get(), PAGE, OS_FILE_AIO), 1);
    // Done, its hook called on this thread, before the request returned.
    EXPECT_EQ(calls(b.get()), 1);
    EXPECT_EQ(last_thread(), os_thread_get_curr_id());
    // Every slot is free again once the request returns.
    EXPECT_EQ(os_aio_pool_count(), 128u);
    ASSERT_EQ(os_aio_read(f, 2 * PAGE, back.get(), PAGE, OS_FILE_AIO), 1);
    EXPECT_EQ(calls(back.get()), 1);
    EXPECT_EQ(memcmp(back.get(), b.get(), PAGE), 0);
    EXPECT_EQ(os_aio_shutdown(), 1);
    os_file_close(f);
}

using OsAioDeathTest = OsAio;

TEST_F(OsAioDeathTest, AnAsynchronousTransferThatFailsHalts) {
    // The layer starts threads, so the child runs in the threadsafe style, which re-executes the
    // test binary instead of forking a process that has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    os_file_t f = make_file("h.dat", FILE_KINDS[0], 2 * PAGE);
    ASSERT_NE(f, OS_FILE_NONE);
    os_aligned_buf b(PAGE);
    // Its requester cannot hear a 0: the process ends, naming the transfer.
    EXPECT_EXIT(
        {
            os_aio_init(2);
            os_fault_seam.fail_write_at = 1;
            os_fault_seam.fail_write_run = 4;
            os_aio_write(f, PAGE, b.get(), PAGE, OS_FILE_AIO);
            os_aio_wait_idle();
        },
        ::testing::ExitedWithCode(255), "os_aio: write of 4096 bytes at offset 4096 of file .*h.dat.*failed");
    // Three failed tries are made up for by the fourth.
    ASSERT_EQ(os_aio_init(2), 1);
    // Three failures and then a success: the asynchronous path completes normally, with one hook
    // call.
    os_fault_seam.fail_write_at = 1;
    os_fault_seam.fail_write_run = 3;
    ASSERT_EQ(os_aio_write(f, PAGE, b.get(), PAGE, OS_FILE_AIO), 1);
    ASSERT_EQ(os_aio_wait_idle(), 1);
    EXPECT_EQ(calls(b.get()), 1);
    // A handle the kernel refuses, and the file layer after it.
    os_file_t gone = make_file("gone.dat", FILE_KINDS[0], PAGE);
    os_file_close(gone);
    // The handle is already closed, so the write fails and the process ends with the OS error
    // text.
    EXPECT_EXIT(os_aio_write(gone, 0, b.get(), PAGE, OS_FILE_AIO), ::testing::ExitedWithCode(255),
                "os_aio: write of 4096 bytes at offset 0 of file .* failed: Bad file descriptor");
    // A read past the end of the file stays short.
    EXPECT_EXIT(
        {
            os_aio_read(f, 4 * PAGE, b.get(), PAGE, OS_FILE_AIO);
            os_aio_wait_idle();
        },
        ::testing::ExitedWithCode(255), "os_aio: read of 4096 bytes at offset 16384 .* short transfer");
    os_file_close(f);
}

}  // namespace
