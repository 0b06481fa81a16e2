// The engine's base services against their usual counterparts, in one
// process, from seeded inputs; each figure is the best of several rounds,
// the two sides run in turns. A ratio is the service's time over its
// counterpart's, with the target it must meet.
//   bench_engine_base [folder for the I/O file, default the current one]
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.h"
#include "os/os_aio.h"
#include "os/os_file.h"
#include "os/os_mem.h"
#include "util/util_arena.h"
#include "util/util_latch.h"
#include "util/util_mpool.h"

namespace {

// Rounds given to bench::best_of for every pairing in this file.
constexpr int ROUNDS = 5;

template <typename A, typename B>
void best_of(A a, B b, double* ta, double* tb) {
    bench::best_of(ROUNDS, a, b, ta, tb);
}
using bench::seconds_of;

int g_missed = 0;

// Time ratio, service over counterpart, so lower is better; a target of 0 or less only prints the
// figures and is never counted as missed.
void ratio_line(const char* what, double ours, double theirs, double target) {
    double r = ours / theirs;
    bool ok = target <= 0 || r <= target;
    if (!ok) g_missed++;
    if (target > 0)
        printf("%-52s %9.1f ms %9.1f ms  ratio %5.2f  target <= %4.2f  %s\n", what, ours * 1e3, theirs * 1e3, r,
               target, ok ? "met" : "MISSED");
    else
        printf("%-52s %9.1f ms %9.1f ms  ratio %5.2f  (shown only)\n", what, ours * 1e3, theirs * 1e3, r);
}

// --- pool against malloc ----------------------------------------------------

constexpr u32 LIVE = 10000;
constexpr u32 OPS = 10000000;  // each replacement is a free and an allocation

// A replacement script made once and replayed unchanged by both sides, so pool and malloc see the
// same sizes in the same order.
struct churn_t {
    std::vector<u32> slot;  // which live block is replaced
    std::vector<u32> size;  // by a block of this many bytes
};

churn_t make_churn(u32 seed, u32 n) {
    std::mt19937 rng(seed);
    churn_t c;
    c.slot.resize(n);
    c.size.resize(n);
    for (u32 i = 0; i < n; i++) {
        c.slot[i] = rng() % LIVE;
        // Sizes run from 16 to 4096 bytes inclusive: rng() % 4081 gives 0 to 4080.
        c.size[i] = 16 + rng() % (4096 - 16 + 1);
    }
    return c;
}

template <typename Alloc, typename Free>
void churn(const churn_t& c, u32 from, u32 n, Alloc alloc, Free release) {
    std::vector<void*> live(LIVE);
    // The LIVE starting blocks take their sizes from the script beginning at from, wrapping with
    // the modulo; each step then frees one live block and allocates its replacement.
    for (u32 i = 0; i < LIVE; i++) live[i] = alloc(c.size[(from + i) % c.size.size()]);
    for (u32 i = 0; i < n; i++) {
        u32 s = c.slot[from + i];
        release(live[s]);
        live[s] = alloc(c.size[from + i]);
        // Writing the first byte touches each new block, so every allocation is used.
        static_cast<u8*>(live[s])[0] = static_cast<u8>(i);
    }
    // Every block still live is released, so each call returns all it allocated.
    for (void* p : live) release(p);
}

void bench_pool() {
    // n = OPS / 2 = 5,000,000 replacements, each a free and an allocation, giving the 10^7 calls
    // in the label.
    const u32 n = OPS / 2;
    churn_t c = make_churn(1104, n);
    double tp, tm;
    best_of([&] { churn(c, 0, n, [](u32 k) { return mpool_alloc(k); }, [](void* p) { mpool_free(p); }); },
            [&] { churn(c, 0, n, [](u32 k) { return malloc(k); }, [](void* p) { free(p); }); }, &tp, &tm);
    ratio_line("pool: 10^7 alloc/free, 10000 live, 16..4096 B", tp, tm, 3.0);

    // Four threads at once, each with its own share of the work.
    const u32 part = n / 4;
    auto four = [&](bool pool) {
        std::vector<std::thread> t;
        for (u32 k = 0; k < 4; k++)
            t.emplace_back([&, k, pool] {
                if (pool) churn(c, k * part, part, [](u32 s) { return mpool_alloc(s); }, [](void* p) { mpool_free(p); });
                else churn(c, k * part, part, [](u32 s) { return malloc(s); }, [](void* p) { free(p); });
            });
        for (auto& th : t) th.join();
    };
    best_of([&] { four(true); }, [&] { four(false); }, &tp, &tm);
    ratio_line("pool from 4 threads, the same work shared", tp, tm, 0);
}

// --- heap against malloc ----------------------------------------------------

void bench_heap() {
    constexpr u32 PIECES = 100, REPEAT = 200000;
    std::mt19937 rng(1109);
    std::vector<u32> sizes(PIECES * 16);
    for (u32& s : sizes) s = 8 + rng() % (256 - 8 + 1);
    // The arena is sized at PIECES * 256 = 25,600 bytes, the most that one round of 100 pieces of
    // at most 256 bytes requests.
    arena_t* heap = arena_create(PIECES * 256);
    void* ptrs[PIECES];
    double th, tm;
    best_of(
        [&] {
            for (u32 r = 0; r < REPEAT; r++) {
                // Sixteen fixed sets of 100 sizes are cycled, round r using set r % 16.
                const u32* sz = &sizes[(r % 16) * PIECES];
                for (u32 i = 0; i < PIECES; i++) {
                    ptrs[i] = arena_alloc(heap, sz[i]);
                    static_cast<u8*>(ptrs[i])[0] = static_cast<u8>(i);
                }
                // One arena_empty per round stands against the 100 frees on the malloc side.
                arena_empty(heap);
            }
        },
        [&] {
            for (u32 r = 0; r < REPEAT; r++) {
                const u32* sz = &sizes[(r % 16) * PIECES];
                for (u32 i = 0; i < PIECES; i++) {
                    ptrs[i] = malloc(sz[i]);
                    static_cast<u8*>(ptrs[i])[0] = static_cast<u8>(i);
                }
                for (u32 i = 0; i < PIECES; i++) free(ptrs[i]);
            }
        },
        &th, &tm);
    arena_free(heap);
    ratio_line("heap: 100 pieces of 8..256 B and arena_empty", th, tm, 0.25);
}

// --- latch against pthread_rwlock_t -------------------------------------------

void bench_latch_alone() {
    // Each side does 2x10^7 lock and unlock pairs on one thread, with no other holder.
    constexpr u32 N = 20000000;
    latch_t l;
    latch_create(&l, __FILE__, __LINE__);
    pthread_rwlock_t rw;
    pthread_rwlock_init(&rw, nullptr);
    double tl, tr;
    best_of(
        [&] {
            for (u32 i = 0; i < N; i++) {
                latch_s_lock(&l);
                latch_s_unlock(&l);
            }
        },
        [&] {
            for (u32 i = 0; i < N; i++) {
                pthread_rwlock_rdlock(&rw);
                pthread_rwlock_unlock(&rw);
            }
        },
        &tl, &tr);
    ratio_line("latch: uncontended S lock and unlock, 2x10^7", tl, tr, 2.5);
    best_of(
        [&] {
            for (u32 i = 0; i < N; i++) {
                latch_x_lock(&l);
                latch_x_unlock(&l);
            }
        },
        [&] {
            for (u32 i = 0; i < N; i++) {
                pthread_rwlock_wrlock(&rw);
                pthread_rwlock_unlock(&rw);
            }
        },
        &tl, &tr);
    ratio_line("latch: uncontended X lock and unlock, 2x10^7", tl, tr, 2.5);
    pthread_rwlock_destroy(&rw);
    latch_free(&l);
}

void bench_latch_shared() {
    constexpr u32 THREADS = 4, N = 1000000;
    warr_t* arr = warr_create(114);
    latch_t l;
    latch_create(&l, __FILE__, __LINE__);
    pthread_rwlock_t rw;
    pthread_rwlock_init(&rw, nullptr);
    // The 64 bytes read or written while holding the lock; static, so every thread and both sides
    // share them.
    alignas(64) static u8 data[64];
    // Which operations write: 5 in 100, the same for every thread and side.
    std::mt19937 rng(1111);
    std::vector<u8> writes(N);
    for (u8& w : writes) w = rng() % 100 < 5;
    std::atomic<u64> sink{0};
    auto run = [&](bool latch) {
        std::vector<std::thread> t;
        for (u32 k = 0; k < THREADS; k++)
            t.emplace_back([&, k, latch] {
                u64 sum = 0;
                for (u32 i = 0; i < N; i++) {
                    // Each thread reads the same write pattern from its own offset: thread 1
                    // starts at entry 7919 and thread 2 at 15838, so the threads do not write in
                    // step.
                    bool w = writes[(i + k * 7919) % N];
                    // Writers take X or the write lock and readers S or the read lock; the pthread
                    // side releases both kinds with pthread_rwlock_unlock.
                    if (latch) w ? latch_x_lock(&l) : latch_s_lock(&l);
                    else w ? pthread_rwlock_wrlock(&rw) : pthread_rwlock_rdlock(&rw);
                    if (w) {
                        for (u32 b = 0; b < 64; b++) data[b] = static_cast<u8>(data[b] + 1);
                    } else {
                        for (u32 b = 0; b < 64; b++) sum += data[b];
                    }
                    if (latch) w ? latch_x_unlock(&l) : latch_s_unlock(&l);
                    else pthread_rwlock_unlock(&rw);
                }
                sink += sum;
            });
        for (auto& th : t) th.join();
    };
    double tl, tr;
    best_of([&] { run(true); }, [&] { run(false); }, &tl, &tr);
    ratio_line("latch: 4 threads, 95% S, holds reading 64 B, 4x10^6", tl, tr, 4.0);
    pthread_rwlock_destroy(&rw);
    latch_free(&l);
    warr_free(arr);
}

// --- asynchronous against synchronous page writes -----------------------------

constexpr u32 IO_PAGE = 4096, IO_PAGES = 16384, IN_FLIGHT = 64;
u8* g_io_bufs = nullptr;
// g_io_done[b] is 1 when buffer b may be reused: io_hook sets it when a write from that buffer
// completes, and the writer clears it before the next write from it.
std::atomic<u32> g_io_done[IN_FLIGHT];

void io_hook(void* buffer) {
    // The buffer's index comes from its offset in g_io_bufs; an index of IN_FLIGHT or more is
    // ignored.
    u32 i = static_cast<u32>((static_cast<u8*>(buffer) - g_io_bufs) / IO_PAGE);
    if (i < IN_FLIGHT) g_io_done[i].store(1, std::memory_order_release);
}

void bench_aio(const std::string& folder) {
    std::string path = folder + "/bench_aio.dat";
    unlink(path.c_str());
    os_file_t f = os_file_create(path.c_str(), 0, OS_FILE_SYNC);
    // The whole file of IO_PAGES pages is reserved before timing, so both sides write into
    // existing space.
    if (f == OS_FILE_NONE || !os_file_reserve(f, u64{IO_PAGES} * IO_PAGE)) {
        fprintf(stderr, "cannot make %s\n", path.c_str());
        g_missed++;
        return;
    }
    os_aligned_buf bufs(size_t{IN_FLIGHT} * IO_PAGE);
    g_io_bufs = bufs.get();
    for (u32 i = 0; i < IN_FLIGHT * IO_PAGE; i++) g_io_bufs[i] = static_cast<u8>(i * 31);
    // The completion hook is set before os_aio_init, so every completion reaches io_hook.
    os_aio_hooks_set(io_hook, nullptr);
    os_aio_init(1);
    double t8, t4;
    best_of(
        [&] {
            // All flags start at 1, so the first 64 writes go out without waiting.
            for (auto& d : g_io_done) d.store(1);
            for (u32 p = 0; p < IO_PAGES; p++) {
                // Page p reuses buffer p % 64: page 70 uses buffer 6 and waits until page 6's
                // write has completed, keeping at most 64 writes in flight.
                u32 b = p % IN_FLIGHT;
                while (g_io_done[b].load(std::memory_order_acquire) == 0) std::this_thread::yield();
                g_io_done[b].store(0, std::memory_order_relaxed);
                os_aio_write(f, u64{p} * IO_PAGE, g_io_bufs + size_t{b} * IO_PAGE, IO_PAGE, OS_FILE_AIO);
            }
            // Waiting for idle puts the completion of every write inside the timed time.
            os_aio_wait_idle();
        },
        [&] {
            // The counterpart writes the same pages from the same buffers, but with OS_FILE_SYNC,
            // one at a time.
            for (u32 p = 0; p < IO_PAGES; p++)
                os_aio_write(f, u64{p} * IO_PAGE, g_io_bufs + size_t{p % IN_FLIGHT} * IO_PAGE, IO_PAGE, OS_FILE_SYNC);
        },
        &t8, &t4);
    // The asynchronous I/O is shut down and the hook cleared before the file is closed and
    // removed.
    os_aio_shutdown();
    os_aio_hooks_set(nullptr, nullptr);
    os_file_close(f);
    unlink(path.c_str());
    // 16384 pages of 4096 bytes: 64 MB on each side.
    double mb = static_cast<double>(IO_PAGES) * IO_PAGE / 1048576.0;
    printf("  page writes of 4 KB, unbuffered: mode 8 %.0f MB/s, mode 4 %.0f MB/s\n", mb / t8, mb / t4);
    ratio_line("I/O: mode 8 with 64 in flight against mode 4", t8, t4, 0);
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder = argc > 1 ? argv[1] : ".";
    // The pool must exist before bench_pool; if it cannot be created the run ends with status 1.
    if (!mpool_create(256)) {
        fprintf(stderr, "no memory pool\n");
        return 1;
    }
    printf("%-52s %12s %12s\n", "", "service", "counterpart");
    bench_pool();
    bench_heap();
    bench_latch_alone();
    bench_latch_shared();
    bench_aio(folder);
    mpool_destroy();
    printf("%u cores; %d target(s) missed\n", std::thread::hardware_concurrency(), g_missed);
    // Status 1 when any target was missed or the I/O file could not be made.
    return g_missed == 0 ? 0 : 1;
}
