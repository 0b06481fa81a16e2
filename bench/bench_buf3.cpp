// The buffer pool against its plain counterparts, in one process, on a sample
// server made in the folder given: the hit path of a page get and early
// release against a std::unordered_map under a std::mutex (one and four
// threads), a scan of a database four times the pool against one-page
// O_DIRECT preads, and the flush of a full dirty pool over four files against
// O_DIRECT pwrites in address order with one fdatasync per file. Each figure
// is the best of a few rounds, the two sides in turns; a ratio is the pool's
// pages per second over the counterpart's, with the target it must meet.
//   bench_buf3 [folder, default the current one] [hit|scan|flush]
// (about 150 MB of disk, removed afterwards; a step named runs alone)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench_timing.h"
#include "dta/fil.h"
#include "knl/buf3.h"
#include "knl/minitx.h"
#include "os/os_mem.h"
#include "sample.h"
#include "util/util_globals.h"

namespace {

constexpr int ROUNDS = 5;
constexpr u32 POOL = 4096;               // frames of 8192 bytes: 32 MiB
constexpr u32 FILES = 4;                 // data files of DB1, group 0
constexpr u64 FILE_BYTES = 32ull << 20;  // 4 x 32 MiB = four times the pool
constexpr u32 HOT = 1000;                // pages of the hit path, one mini-transaction's worth
constexpr u32 HIT_ROUNDS = 2000;         // mini-transactions per thread
constexpr u16 DB1 = 2;

template <typename A, typename B>
void best_of(A a, B b, double* ta, double* tb) {
    bench::best_of(ROUNDS, a, b, ta, tb);
}
using bench::seconds_of;

int g_missed = 0;

// Rates from the times of the same work: the pool's over the counterpart's.
void ratio_line(const char* what, double ours, double theirs, double units, double target) {
    double r = theirs / ours;
    bool ok = r >= target;
    if (!ok) g_missed++;
    printf("%-48s %12.0f /s %12.0f /s  ratio %5.2f  target >= %4.2f  %s\n", what, units / ours, units / theirs, r,
           target, ok ? "met" : "MISSED");
}

std::vector<sample_file_t> g_files;  // group 0 of DB1

page_addr_t hot_page(u32 i) { return page_addr_t{0, static_cast<u16>(i % FILES), 1 + i / FILES}; }

// --- hit path -----------------------------------------------------------------

void pool_hits(u32 threads) {
    std::vector<std::thread> ts;
    for (u32 t = 0; t < threads; t++) {
        ts.emplace_back([] {
            for (u32 r = 0; r < HIT_ROUNDS; r++) {
                minitx_t m;
                minitx_start(&m, DB1);
                for (u32 i = 0; i < HOT; i++) {
                    page_addr_t a = hot_page(i);
                    u8* f = buf3_page_get(&m, &a, BUF3_GET_WAIT, BUF3_LATCH_NONE);
                    buf3_page_release_early(&m, BUF3_LATCH_NONE, f);
                }
                minitx_commit(&m);
            }
        });
    }
    for (auto& th : ts) th.join();
}

struct map_side_t {
    std::mutex m;
    std::unordered_map<u64, void*> map;
};

void map_hits(map_side_t* side, u32 threads) {
    std::vector<std::thread> ts;
    std::atomic<u64> sink{0};
    for (u32 t = 0; t < threads; t++) {
        ts.emplace_back([side, &sink] {
            u64 local = 0;
            for (u32 r = 0; r < HIT_ROUNDS; r++) {
                for (u32 i = 0; i < HOT; i++) {
                    page_addr_t a = hot_page(i);
                    u64 key = (u64{DB1} << 48) | (u64{a.group_id} << 32) | ((u64{a.file_id} << 24) ^ a.page_no);
                    std::lock_guard<std::mutex> g(side->m);
                    local += reinterpret_cast<uintptr_t>(side->map.find(key)->second);
                }
            }
            sink += local;
        });
    }
    for (auto& th : ts) th.join();
}

// --- scan and flush -----------------------------------------------------------

u32 file_pages() { return static_cast<u32>(FILE_BYTES / g_page_size); }

void pool_scan() {
    for (u32 f = 0; f < FILES; f++) {
        for (u32 p = 0; p < file_pages(); p++) {
            minitx_t m;
            minitx_start(&m, DB1);
            page_addr_t a = {0, static_cast<u16>(f), p};
            buf3_page_get(&m, &a, BUF3_GET_WAIT, BUF3_LATCH_S);
            minitx_commit(&m);
        }
    }
}

struct direct_files_t {
    int fd[FILES];
    u8* buf;
};

void direct_scan(direct_files_t* d) {
    for (u32 f = 0; f < FILES; f++)
        for (u32 p = 0; p < file_pages(); p++)
            if (pread(d->fd[f], d->buf, g_page_size, static_cast<off_t>(p) * g_page_size) != g_page_size) abort();
}

// Every frame of the pool dirty: POOL pages spread over the four files.
void pool_dirty() {
    for (u32 i = 0; i < POOL; i++) {
        minitx_t m;
        minitx_start(&m, DB1);
        page_addr_t a = {0, static_cast<u16>(i % FILES), i / FILES};
        u8* f = buf3_page_get(&m, &a, BUF3_GET_WAIT, BUF3_LATCH_X);
        minitx_write_u32(&m, f + 64, i);
        minitx_commit(&m);
    }
}

void pool_flush() {
    buf3_ckpt_db_t dbs[DB1 + 1] = {};
    buf3_pool_mutex_enter();
    buf3_ckpt_flush_list(dbs, DB1 + 1, 100, 1);
    buf3_io_wait_all();
    buf3_pool_mutex_exit();
}

void direct_flush(direct_files_t* d) {
    // The same pages, in address order, then one flush per file.
    for (u32 f = 0; f < FILES; f++) {
        for (u32 p = 0; p < POOL / FILES; p++)
            if (pwrite(d->fd[f], d->buf, g_page_size, static_cast<off_t>(p) * g_page_size) != g_page_size) abort();
        if (fdatasync(d->fd[f]) != 0) abort();
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder = std::string(argc > 1 ? argv[1] : ".") + "/bench-buf3";
    std::string only = argc > 2 ? argv[2] : "";
    auto runs = [&](const char* step) { return only.empty() || only == step; };
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder + "/work");
    if (chdir((folder + "/work").c_str()) != 0) return 1;
    sample_opts_t o;
    sample_opts_default(&o);
    o.data_files = FILES;
    o.data_file_bytes = FILE_BYTES;
    o.roll_file_bytes = 1u << 20;
    o.redo_file_bytes = 1u << 20;
    o.nouse = 0;
    std::string root = folder + "/srv";
    if (sample_make(root.c_str(), &o) != 0 || sample_engine_start(root.c_str(), POOL) != 0) {
        fprintf(stderr, "cannot make or start the sample server in %s\n", folder.c_str());
        return 1;
    }
    std::vector<sample_file_t> all(64);
    u32 n = 0;
    sample_db_files(root.c_str(), "DB1", all.data(), 64, &n);
    direct_files_t d;
    u32 k = 0;
    for (u32 i = 0; i < n; i++)
        if (all[i].group_id == 0 && k < FILES) d.fd[k++] = open(all[i].path, O_RDWR | O_DIRECT | O_CLOEXEC);
    d.buf = static_cast<u8*>(os_mem_alloc_aligned(g_page_size, 4096));
    memset(d.buf, 0x5A, g_page_size);
    printf("buffer pool: %u frames of %u bytes, %u cores; database of %u pages in %u files\n", POOL, g_page_size,
           std::thread::hardware_concurrency(), FILES * file_pages(), FILES);

    map_side_t side;
    {
        minitx_t m;
        minitx_start(&m, DB1);
        for (u32 i = 0; i < HOT; i++) {
            page_addr_t a = hot_page(i);
            u8* f = buf3_page_get(&m, &a, BUF3_GET_WAIT, BUF3_LATCH_NONE);
            u64 key = (u64{DB1} << 48) | (u64{a.group_id} << 32) | ((u64{a.file_id} << 24) ^ a.page_no);
            side.map[key] = f;
        }
        minitx_commit(&m);
    }
    for (u32 threads : {1u, 4u}) {
        if (!runs("hit")) break;
        double ours, theirs;
        best_of([&] { pool_hits(threads); }, [&] { map_hits(&side, threads); }, &ours, &theirs);
        char what[96];
        snprintf(what, sizeof what, "hit path, %u thread%s", threads, threads > 1 ? "s" : "");
        ratio_line(what, ours, theirs, double(HIT_ROUNDS) * HOT * threads, threads == 1 ? 0.6 : 0.5);
    }

    double ours, theirs;
    if (runs("scan")) {
        best_of(pool_scan, [&] { direct_scan(&d); }, &ours, &theirs);
        ratio_line("scan of a database 4 x the pool", ours, theirs, double(FILES) * file_pages(), 0.8);
    }

    ours = theirs = 1e30;
    for (int r = 0; r < ROUNDS && runs("flush"); r++) {
        pool_dirty();
        double x = seconds_of(pool_flush);
        double y = seconds_of([&] { direct_flush(&d); });
        if (x < ours) ours = x;
        if (y < theirs) theirs = y;
    }
    if (runs("flush")) ratio_line("flush of a full dirty pool over 4 files", ours, theirs, POOL, 0.9);

    for (u32 i = 0; i < FILES; i++) close(d.fd[i]);
    os_mem_free_aligned(d.buf);
    sample_engine_stop();
    if (chdir("/") != 0) return 1;
    std::filesystem::remove_all(folder);
    return g_missed == 0 ? 0 : 2;
}
