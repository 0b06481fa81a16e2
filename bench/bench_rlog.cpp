// The redo log against plain writes of the same bytes, in one process, on a
// sample server whose database keeps its log in four files of 64 MiB:
//   durable commits of 1 KiB (append, then rlog3_flush_to_lsn) on one and
//   eight threads, against a loop of a 1 KiB pwrite and fdatasync, on one
//   thread and on eight threads sharing one file;
//   appends of 1 KiB with one flush at the end, on one and eight threads,
//   against pwrites of the same bytes in LOG_BUF_SIZE pages and one
//   fdatasync.
// Each figure is the best of several rounds, the two sides run in turns;
// between runs a checkpoint frees the ring.
//   bench_rlog [folder, default the current one]
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.h"
#include "ctl/ctl_ops.h"
#include "ini/ini.h"
#include "knl/minitx.h"
#include "os/os_file.h"
#include "os/os_mem.h"
#include "rlog/rlog3_addr.h"
#include "rlog/rlog3_log.h"
#include "rlog/rlog3_sys.h"
#include "sample.h"
#include "ztback.h"

namespace {

constexpr int ROUNDS = 5;
constexpr u32 REC = 1024;
constexpr u32 THREADS = 8;
constexpr u32 DURABLE_ONE = 1500;    // commits of the one-thread runs
constexpr u32 DURABLE_EACH = 600;    // per thread
constexpr u32 APPENDS = 48 * 1024;   // 48 MiB of 1 KiB appends
constexpr u64 FILE_BYTES = 64ull << 20;

int g_missed = 0;
u16 g_db = 0;

void line(const char* what, double ours_rate, double theirs_rate, double unit_mb, double target) {
    double r = ours_rate / theirs_rate;
    bool ok = r >= target;
    if (!ok) g_missed++;
    printf("%-58s %10.0f/s %8.1f MB/s  vs %10.0f/s %8.1f MB/s  ratio %5.2f  target >= %4.2f  %s\n", what, ours_rate,
           ours_rate * unit_mb, theirs_rate, theirs_rate * unit_mb, r, target, ok ? "met" : "MISSED");
}

// A checkpoint of everything durable: the ring is free again.
void checkpoint() {
    rlog3_flush_to_lsn(g_db, LSN_MAX);
    rlog3_ckpt_target_set(g_db);
    rlog3_archive_db(1, g_db);
}

lsn_t commit(const u8* rec) {
    minitx_t m;
    minitx_start(&m, g_db);
    minitx_dbuf_append(m.log, rec, REC);
    minitx_commit(&m);
    return m.lsn;
}

// --- plain writes ------------------------------------------------------------

struct plain_file_t {
    int fd = -1;
    std::string path;
    plain_file_t(const std::string& p, u64 bytes) : path(p) {
        os_file_t f = os_file_create(p.c_str(), bytes, OS_FILE_SYNC);
        if (f == OS_FILE_NONE) {
            fprintf(stderr, "cannot make %s\n", p.c_str());
            exit(2);
        }
        os_file_close(f);
        fd = open(p.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
        if (fd < 0) fd = open(p.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~plain_file_t() {
        close(fd);
        unlink(path.c_str());
    }
};

void durable_loop(int fd, const u8* buf, u32 n, u64 from = 0) {
    for (u32 i = 0; i < n; i++) {
        if (pwrite(fd, buf, REC, static_cast<off_t>(from + u64{i} * REC)) != REC || fdatasync(fd) != 0) {
            perror("pwrite/fdatasync");
            exit(2);
        }
    }
}

void bulk_write(int fd, const u8* buf, u64 bytes, u32 chunk) {
    for (u64 at = 0; at < bytes; at += chunk) {
        u32 n = static_cast<u32>(bytes - at < chunk ? bytes - at : chunk);
        if (pwrite(fd, buf, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) {
            perror("pwrite");
            exit(2);
        }
    }
    if (fdatasync(fd) != 0) exit(2);
}

template <typename F>
double threads_run(u32 n, F f) {
    return bench::seconds_of([&] {
        std::vector<std::thread> ts;
        for (u32 t = 0; t < n; t++) ts.emplace_back([&, t] { f(t); });
        for (auto& t : ts) t.join();
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::string base = argc > 1 ? argv[1] : ".";
    std::string root = base + "/bench_rlog_server";
    std::string cmd = "rm -rf '" + root + "'";
    if (system(cmd.c_str()) != 0) return 2;
    sample_opts_t o;
    sample_opts_default(&o);
    o.data_files = 1;
    o.data_file_bytes = 4ull << 20;
    o.roll_files = 1;
    o.roll_file_bytes = 1ull << 20;
    o.redo_files = 4;
    o.redo_file_bytes = FILE_BYTES;
    if (sample_make(root.c_str(), &o) != 0) {
        fprintf(stderr, "sample_make failed\n");
        return 2;
    }
    sample_paths_t paths;
    sample_paths_get(root.c_str(), &paths);
    if (dll_sys_init(paths.ini) != 1) return 2;
    g_db = sample_db_id(0);
    // The bench's checkpoints free the ring without archive copies.
    ctl_db_arch_flag_set(g_db, 0);
    if (rlog3_sys_init() != 0) {
        fprintf(stderr, "rlog3_sys_init failed\n");
        return 2;
    }
    u32 ps = g_rlog_page_size, s = ini_log_buf_size_get();
    printf("log pages of %u bytes, %u buffers of %u pages, files of %llu MiB\n", ps, ini_log_buf_pool_size_get(), s,
           static_cast<unsigned long long>(FILE_BYTES >> 20));

    os_aligned_buf rec(REC), big(static_cast<size_t>(s) * ps);
    for (u32 i = 0; i < REC; i++) rec.get()[i] = static_cast<u8>(i * 13);
    memset(big.get(), 0x5A, big.size());
    const double kib = REC / 1048576.0;

    // Durable commits, one thread.
    {
        plain_file_t pf(base + "/bench_rlog_plain.dat", u64{DURABLE_ONE} * REC);
        double ours, theirs;
        bench::best_of(
            ROUNDS,
            [&] {
                for (u32 i = 0; i < DURABLE_ONE; i++) rlog3_flush_to_lsn(g_db, commit(rec.get()));
                checkpoint();
            },
            [&] { durable_loop(pf.fd, rec.get(), DURABLE_ONE); }, &ours, &theirs);
        double r1 = DURABLE_ONE / theirs;
        line("durable 1 KiB commits, 1 thread, vs pwrite+fdatasync", DURABLE_ONE / ours, r1, kib, 0.8);

        // Eight threads: against the one-thread loop, and against eight
        // threads each running it on the same file, every committer writing
        // and syncing the log itself (each in a stretch of its own).
        plain_file_t shared(base + "/bench_rlog_shared.dat", u64{THREADS} * DURABLE_EACH * REC);
        double ours8 = 1e30, theirs8 = 1e30;
        for (int r = 0; r < ROUNDS; r++) {
            double a = threads_run(THREADS, [&](u32) {
                for (u32 i = 0; i < DURABLE_EACH; i++) rlog3_flush_to_lsn(g_db, commit(rec.get()));
            });
            checkpoint();
            double b = threads_run(THREADS, [&](u32 t) {
                durable_loop(shared.fd, rec.get(), DURABLE_EACH, u64{t} * DURABLE_EACH * REC);
            });
            if (a < ours8) ours8 = a;
            if (b < theirs8) theirs8 = b;
        }
        double n8 = double(THREADS) * DURABLE_EACH;
        line("durable 1 KiB commits, 8 threads, vs 1-thread pwrite+fdatasync", n8 / ours8, r1, kib, 4.0);
        line("durable 1 KiB commits, 8 threads, vs 8 threads of it, one file", n8 / ours8, n8 / theirs8, kib, 1.5);
    }

    // Appends, one flush at the end.
    {
        u64 bytes = u64{APPENDS} * REC;
        plain_file_t pf(base + "/bench_rlog_bulk.dat", bytes);
        double ours, theirs;
        bench::best_of(
            ROUNDS,
            [&] {
                for (u32 i = 0; i < APPENDS; i++) commit(rec.get());
                rlog3_flush_to_lsn(g_db, LSN_MAX);
                checkpoint();
            },
            [&] { bulk_write(pf.fd, big.get(), bytes, static_cast<u32>(big.size())); }, &ours, &theirs);
        line("1 KiB appends and one flush, 1 thread, vs buffer-sized pwrites", APPENDS / ours, APPENDS / theirs, kib,
             0.7);
        double ours8 = 1e30, theirs8 = 1e30;
        for (int r = 0; r < ROUNDS; r++) {
            double a = threads_run(THREADS, [&](u32) {
                for (u32 i = 0; i < APPENDS / THREADS; i++) commit(rec.get());
            });
            a += bench::seconds_of([&] { rlog3_flush_to_lsn(g_db, LSN_MAX); });
            checkpoint();
            double b = bench::seconds_of([&] { bulk_write(pf.fd, big.get(), bytes, static_cast<u32>(big.size())); });
            if (a < ours8) ours8 = a;
            if (b < theirs8) theirs8 = b;
        }
        line("1 KiB appends and one flush, 8 threads, vs buffer-sized pwrites", APPENDS / ours8, APPENDS / theirs8,
             kib, 0.7);
    }

    rlog3_sys_close();
    dll_sys_destroy();
    if (system(cmd.c_str()) != 0) return 2;
    printf("%s\n", g_missed == 0 ? "every target met" : "some targets MISSED");
    return g_missed == 0 ? 0 : 1;
}
