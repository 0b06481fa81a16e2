#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "os/os_file.h"
#include "os/os_ioq.h"
#include "os/os_mem.h"
#include "test_dir.h"

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif

namespace {

using zt_test::DirTest;

constexpr u32 CHUNK = 65536;

class OsIoq : public DirTest {
protected:
    void TearDown() override { os_fault_seam_reset(); }
};

// Every byte of the pattern of chunk k differs from its neighbours'.
void pattern(u8* p, u32 n, u32 k) {
    for (u32 i = 0; i < n; i++) p[i] = static_cast<u8>(i * 7 + k * 31 + 1);
}

TEST_F(OsIoq, WritesAndReadsInFlightTogetherLandWhereTheyWereAimed) {
    const u32 slots = 4, chunks = 10;
    os_ioq_t q;
    ASSERT_EQ(os_ioq_open(&q, slots), 1);
    os_file_t f = os_file_create("q.dat", 0, OS_FILE_SYNC);
    ASSERT_NE(f, OS_FILE_NONE);
    os_aligned_buf bufs(static_cast<size_t>(slots) * CHUNK);
    ASSERT_TRUE(bufs);
    // Chunks written in reverse order, several at a time, each through the
    // slot that the one before it left.
    for (u32 i = 0; i < chunks; i++) {
        u32 k = chunks - 1 - i, s = i % slots;
        if (os_ioq_busy(&q, s)) {
            ASSERT_EQ(os_ioq_wait(&q, s), 1);
        }
        u8* b = bufs.get() + static_cast<size_t>(s) * CHUNK;
        pattern(b, CHUNK, k);
        ASSERT_EQ(os_ioq_submit(&q, s, f, 1, static_cast<u64>(k) * CHUNK, b, CHUNK), 1);
        EXPECT_EQ(os_ioq_busy(&q, s), 1);
        // A busy slot takes nothing more.
        EXPECT_EQ(os_ioq_submit(&q, s, f, 1, 0, b, CHUNK), 0);
    }
    for (u32 s = 0; s < slots; s++)
        if (os_ioq_busy(&q, s)) {
            EXPECT_EQ(os_ioq_wait(&q, s), 1);
        }
    EXPECT_EQ(os_file_get_size(f), static_cast<u64>(chunks) * CHUNK);

    // Read back through the queue, all slots in flight at once.
    std::vector<u8> want(CHUNK);
    for (u32 first = 0; first < chunks; first += slots) {
        for (u32 s = 0; s < slots && first + s < chunks; s++)
            ASSERT_EQ(os_ioq_submit(&q, s, f, 0, static_cast<u64>(first + s) * CHUNK,
                                    bufs.get() + static_cast<size_t>(s) * CHUNK, CHUNK), 1);
        for (u32 s = 0; s < slots && first + s < chunks; s++) {
            ASSERT_EQ(os_ioq_wait(&q, s), 1);
            pattern(want.data(), CHUNK, first + s);
            EXPECT_EQ(memcmp(bufs.get() + static_cast<size_t>(s) * CHUNK, want.data(), CHUNK), 0) << first + s;
        }
    }
    // A slot that holds nothing has nothing to wait for.
    EXPECT_EQ(os_ioq_wait(&q, 0), 0);
    EXPECT_EQ(os_ioq_submit(&q, slots, f, 0, 0, bufs.get(), CHUNK), 0);
    os_ioq_close(&q);
    os_file_close(f);
}

TEST_F(OsIoq, FailuresComeBackFromTheWait) {
    os_ioq_t q;
    ASSERT_EQ(os_ioq_open(&q, 2), 1);
    os_file_t f = os_file_create("f.dat", 2 * CHUNK, OS_FILE_SYNC);
    ASSERT_NE(f, OS_FILE_NONE);
    os_aligned_buf b(CHUNK);
    ASSERT_TRUE(b);
    // A read that runs past the end of the file moves fewer bytes: a failure.
    ASSERT_EQ(os_ioq_submit(&q, 0, f, 0, CHUNK + CHUNK / 2, b.get(), CHUNK), 1);
    EXPECT_EQ(os_ioq_wait(&q, 0), 0);
    EXPECT_EQ(os_ioq_busy(&q, 0), 0);
    // Waiting for a run of slots reports a failure among them, then finds
    // nothing left to wait for.
    ASSERT_EQ(os_ioq_submit(&q, 0, f, 0, 0, b.get(), CHUNK), 1);
    ASSERT_EQ(os_ioq_submit(&q, 1, f, 0, CHUNK + CHUNK / 2, b.get(), CHUNK), 1);
    EXPECT_EQ(os_ioq_wait_busy(&q, 0, 2), 0);
    EXPECT_EQ(os_ioq_busy(&q, 0) + os_ioq_busy(&q, 1), 0);
    EXPECT_EQ(os_ioq_wait_busy(&q, 0, 2), 1);
    // The fault seam fails the second write through the queue as it fails
    // any other write; the first and third land.
    for (u32* counter : {&os_fault_seam.fail_write_at, &os_fault_seam.disk_full_at}) {
        os_fault_seam_reset();
        *counter = 2;
        int results[3];
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(os_ioq_submit(&q, 0, f, 1, 0, b.get(), CHUNK), 1);
            results[i] = os_ioq_wait(&q, 0);
        }
        EXPECT_EQ(results[0], 1);
        EXPECT_EQ(results[1], 0);
        EXPECT_EQ(results[2], 1);
    }
    // A lost write through the queue is reported made and changes nothing.
    os_fault_seam_reset();
    memset(b.get(), 0x5A, CHUNK);
    os_fault_seam.lose_write_from = 1;
    ASSERT_EQ(os_ioq_submit(&q, 0, f, 1, CHUNK, b.get(), CHUNK), 1);
    EXPECT_EQ(os_ioq_wait(&q, 0), 1);
    os_fault_seam_reset();
    ASSERT_EQ(os_ioq_submit(&q, 0, f, 0, CHUNK, b.get(), CHUNK), 1);
    ASSERT_EQ(os_ioq_wait(&q, 0), 1);
    EXPECT_EQ(b.get()[0], 0);
    EXPECT_EQ(b.get()[CHUNK - 1], 0);
    // A closed queue waited for what was in flight; it takes no more.
    ASSERT_EQ(os_ioq_submit(&q, 1, f, 0, 0, b.get(), CHUNK), 1);
    os_ioq_close(&q);
    EXPECT_EQ(os_ioq_busy(&q, 1), 0);
    EXPECT_EQ(os_ioq_submit(&q, 0, f, 0, 0, b.get(), CHUNK), 0);
    os_file_close(f);
    EXPECT_EQ(os_ioq_open(&q, 0), 0);
    EXPECT_EQ(os_ioq_open(&q, OS_IOQ_SLOTS_MAX + 1), 0);
}

// A collection of completions that fails is tried again; the slot is never
// given back while the kernel may still fill its buffer: a queue that keeps
// failing ends the process.
TEST_F(OsIoq, AFailedCollectionNeverFreesATransferInFlight) {
    os_ioq_t q;
    ASSERT_EQ(os_ioq_open(&q, 1), 1);
    if (q.ctx == 0) {
        os_ioq_close(&q);
        GTEST_SKIP() << "the kernel gives no queue here";
    }
    os_file_t f = os_file_create("g.dat", 0, OS_FILE_SYNC);
    ASSERT_NE(f, OS_FILE_NONE);
    os_aligned_buf b(CHUNK);
    pattern(b.get(), CHUNK, 3);
    ASSERT_EQ(os_file_write_at(f, 0, b.get(), CHUNK), 1);
    memset(b.get(), 0, CHUNK);
    ASSERT_EQ(os_ioq_submit(&q, 0, f, 0, 0, b.get(), CHUNK), 1);
    os_fault_seam.getevents_failures = 2;
    EXPECT_EQ(os_ioq_wait(&q, 0), 1);
    EXPECT_EQ(os_fault_seam.getevents_failures, 0u);
    std::vector<u8> want(CHUNK);
    pattern(want.data(), CHUNK, 3);
    EXPECT_EQ(memcmp(b.get(), want.data(), CHUNK), 0);

    ASSERT_EQ(os_ioq_submit(&q, 0, f, 0, 0, b.get(), CHUNK), 1);
    EXPECT_EXIT(
        {
            os_fault_seam.getevents_failures = 1000;
            os_ioq_wait(&q, 0);
        },
        ::testing::ExitedWithCode(255), "gives no completions");
    EXPECT_EQ(os_ioq_wait(&q, 0), 1);
    os_ioq_close(&q);
    os_file_close(f);
}

TEST_F(OsIoq, ReserveGrowsAFileAndLeavesALargerOneAlone) {
    os_file_t f = os_file_create("r.dat", 8192, OS_FILE_SYNC);
    ASSERT_NE(f, OS_FILE_NONE);
    os_aligned_buf b(4096);
    memset(b.get(), 0x5A, 4096);
    ASSERT_EQ(os_file_write_at(f, 0, b.get(), 4096), 1);
    ASSERT_EQ(os_file_reserve(f, 1u << 20), 1);
    EXPECT_EQ(os_file_get_size(f), 1u << 20);
    ASSERT_EQ(os_file_reserve(f, 4096), 1);
    EXPECT_EQ(os_file_get_size(f), 1u << 20);
    os_file_close(f);
    std::vector<u8> data = zt_test::read_file("r.dat");
    ASSERT_EQ(data.size(), 1u << 20);
    // What was written stays; the growth reads as zeros.
    EXPECT_EQ(data[0], 0x5A);
    EXPECT_EQ(data[4095], 0x5A);
    EXPECT_EQ(data[4096], 0);
    EXPECT_EQ(data[(1u << 20) - 1], 0);
    EXPECT_EQ(os_file_reserve(OS_FILE_NONE, 4096), 0);
}

TEST_F(OsIoq, LargeAndSmallBuffersAreAlignedZeroedAndReleased) {
    for (size_t size : {size_t{512}, size_t{4096}, size_t{256 * 1024}, size_t{4u << 20}}) {
        for (size_t align : {size_t{512}, size_t{4096}, size_t{32768}}) {
            os_aligned_buf b(size, align);
            ASSERT_TRUE(b) << size << " " << align;
            EXPECT_EQ(b.size(), size);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b.get()) % align, 0u) << size << " " << align;
            bool zero = true;
            for (size_t i = 0; i < size; i++) zero = zero && b.get()[i] == 0;
            EXPECT_TRUE(zero) << size << " " << align;
            memset(b.get(), 0xFF, size);
            // A buffer made again is zeroed again.
            ASSERT_TRUE(b.alloc(size, align));
            EXPECT_EQ(b.get()[size - 1], 0);
            b.release();
            EXPECT_FALSE(b);
            EXPECT_EQ(b.size(), 0u);
        }
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define ZT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZT_TEST_ASAN 1
#endif
#endif

// Under the address sanitizer, a byte past the end of any buffer, large or
// small, is one it reports.
TEST(OsMem, TheSanitizerWatchesTheEndOfEveryBuffer) {
#ifdef ZT_TEST_ASAN
    for (size_t size : {size_t{4096}, size_t{256 * 1024}, size_t{(1u << 20) + 512}, size_t{2u << 20}}) {
        os_aligned_buf b(size);
        ASSERT_TRUE(b) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.get()) % OS_IO_ALIGN, 0u) << size;
        EXPECT_FALSE(__asan_address_is_poisoned(b.get() + size - 1)) << size;
        EXPECT_TRUE(__asan_address_is_poisoned(b.get() + size)) << size;
    }
#else
    GTEST_SKIP() << "a build without the address sanitizer";
#endif
}

// A file of `chunks` chunks, chunk k holding pattern k.
os_file_t patterned_file(const char* path, u32 chunks) {
    os_file_t f = os_file_create(path, 0, OS_FILE_SYNC);
    os_aligned_buf b(CHUNK);
    if (f == OS_FILE_NONE || !b) return OS_FILE_NONE;
    for (u32 k = 0; k < chunks; k++) {
        pattern(b.get(), CHUNK, k);
        if (!os_file_write_at(f, static_cast<u64>(k) * CHUNK, b.get(), CHUNK)) return OS_FILE_NONE;
    }
    return f;
}

// The byte at file offset `at` of a patterned file.
u8 pattern_at(u64 at) { return static_cast<u8>((at % CHUNK) * 7 + (at / CHUNK) * 31 + 1); }

::testing::AssertionResult holds_pattern(const u8* p, u64 at, u32 n) {
    if (p == nullptr) return ::testing::AssertionFailure() << "no bytes at " << at;
    for (u32 i = 0; i < n; i++)
        if (p[i] != pattern_at(at + i)) return ::testing::AssertionFailure() << "byte " << at + i << " differs";
    return ::testing::AssertionSuccess();
}

// Reads in rising order, with skips, unaligned copies across chunk ends,
// a step back, another file and the limit, all through one reader.
TEST_F(OsIoq, ReaderGivesEveryByteWhereverTheCallerJumps) {
    const u32 chunks = 12, depth = 3;
    os_file_t f = patterned_file("a.dat", chunks), g = patterned_file("b.dat", chunks);
    ASSERT_NE(f, OS_FILE_NONE);
    ASSERT_NE(g, OS_FILE_NONE);
    os_ioq_t q;
    ASSERT_EQ(os_ioq_open(&q, depth + 1), 1);
    os_aligned_buf bufs(static_cast<size_t>(depth) * CHUNK);
    os_ioq_reader_t r;
    ASSERT_EQ(os_ioq_reader_init(&r, &q, 1, depth, CHUNK, bufs.get()), 1);
    const u64 end = static_cast<u64>(chunks) * CHUNK;
    // Whole chunks in place, from an offset that is no chunk boundary.
    for (u64 at = 4096; at + CHUNK <= end; at += CHUNK)
        EXPECT_TRUE(holds_pattern(os_ioq_reader_view(&r, f, at, CHUNK, end), at, CHUNK)) << at;
    struct step_t {
        os_file_t file;
        u64 at;
        u32 n;
        u64 limit;
        bool ok;
    } steps[] = {
        {f, 0, CHUNK, end, true},                     // back to the start
        {f, CHUNK - 100, 300, end, true},             // across a chunk end
        {f, 5 * CHUNK + 7, 3 * CHUNK, end, true},     // a skip, then more than the window
        {g, 2 * CHUNK, 1000, end, true},              // another file
        {f, 2 * CHUNK, 1000, end, true},              // and back
        {f, end - 512, 512, end, true},               // the last bytes
        {f, end - 512, 1024, end, false},             // past the limit
        {f, 4 * CHUNK, CHUNK, 4 * CHUNK + 512, false},
        {f, 4 * CHUNK, 512, 4 * CHUNK + 512, true},   // a limit inside a chunk
    };
    std::vector<u8> buf(3 * CHUNK);
    for (const step_t& s : steps) {
        memset(buf.data(), 0, buf.size());
        int got = os_ioq_reader_read(&r, s.file, s.at, buf.data(), s.n, s.limit);
        EXPECT_EQ(got, s.ok ? 1 : 0) << s.at << "+" << s.n;
        if (s.ok) {
            EXPECT_TRUE(holds_pattern(buf.data(), s.at, s.n)) << s.at;
        }
    }
    // A view cannot span two chunks of the window.
    EXPECT_TRUE(holds_pattern(os_ioq_reader_view(&r, f, 0, CHUNK, end), 0, CHUNK));
    EXPECT_EQ(os_ioq_reader_view(&r, f, CHUNK / 2, CHUNK, end), nullptr);
    os_ioq_reader_stop(&r);
    // Reads past the end of the file fail where they are asked for, and the
    // reader reads again afresh after that.
    EXPECT_EQ(os_ioq_reader_view(&r, f, end, CHUNK, end + CHUNK), nullptr);
    EXPECT_TRUE(holds_pattern(os_ioq_reader_view(&r, f, CHUNK, CHUNK, end), CHUNK, CHUNK));
    os_ioq_reader_stop(&r);
    EXPECT_EQ(os_ioq_busy(&q, 1) + os_ioq_busy(&q, 2) + os_ioq_busy(&q, 3), 0);
    // Shapes the queue cannot serve.
    os_ioq_reader_t bad;
    EXPECT_EQ(os_ioq_reader_init(&bad, &q, 2, depth, CHUNK, bufs.get()), 0);
    EXPECT_EQ(os_ioq_reader_init(&bad, &q, 0, depth, CHUNK + 1, bufs.get()), 0);
    EXPECT_EQ(os_ioq_reader_init(&bad, nullptr, 0, depth, CHUNK, bufs.get()), 0);
    EXPECT_EQ(os_ioq_reader_read(&bad, f, 0, buf.data(), 512, end), 0);
    os_ioq_close(&q);
    os_file_close(f);
    os_file_close(g);
}

}  // namespace
