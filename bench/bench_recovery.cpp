// Roll-forward recovery against pread of the same log files, in one process,
// on a sample server whose database keeps its log in three files of 128 MiB:
// the sample's changes (a third of a record page's rows deleted and new ones
// inserted, a page per mini-transaction) are committed until 256 MiB or more of redo lies past
// the checkpoint, over a data file whose pages all fit the buffer pool; the
// data file is put back as the checkpoint left it, and the next start rolls
// it forward. Against it: pread of the log pages from the checkpoint's page to
// the end's page, in runs of LOG_BUF_SIZE pages. The page cache is dropped
// before both where the system allows it, and the files' pages are advised
// out of it in any case. Records/s and the ratio are shown; the target is
// 0.5 of pread's MB/s.
//   bench_recovery [folder, default the current one]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "ctl/ctl_ops.h"
#include "ini/ini.h"
#include "knl/minitx.h"
#include "os/os_file.h"
#include "os/os_mem.h"
#include "rlog/rlog3_addr.h"
#include "rlog/rlog3_hdr.h"
#include "rlog/rlog3_log.h"
#include "rlog/rlog3_recv.h"
#include "rlog/rlog3_sys.h"
#include "sample.h"
#include "sample_int.h"
#include "util/util_globals.h"
#include "ztback.h"

namespace {

constexpr int ROUNDS = 3;
constexpr u64 REDO_FILE_BYTES = 128ull << 20;
constexpr u32 REDO_FILES = 3;
constexpr u64 REDO_WANTED = 256ull << 20;
constexpr u64 DATA_BYTES = 32ull << 20;
constexpr double TARGET = 0.5;

// Drops the page cache where the system allows it, and advises the files'
// pages out of it in any case.
void cache_drop(const std::vector<std::string>& paths) {
    sync();
    FILE* f = fopen("/proc/sys/vm/drop_caches", "w");
    if (f != nullptr) {
        fputs("1\n", f);
        fclose(f);
    }
    for (const std::string& p : paths) {
        int fd = open(p.c_str(), O_RDONLY);
        if (fd < 0) continue;
        fdatasync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
}

bool file_copy(const std::string& from, const std::string& to) {
    std::string cmd = "cp '" + from + "' '" + to + "'";
    return system(cmd.c_str()) == 0;
}

// The log pages from the checkpoint's page to the end's page, as runs of
// LOG_BUF_SIZE pages per file: bytes read.
u64 pread_log(const std::vector<std::string>& redo, u32 first_index, u64 pages) {
    u32 ps = g_rlog_page_size, run = ini_log_buf_size_get();
    os_aligned_buf buf(static_cast<size_t>(run) * ps);
    u64 done = 0, h = rlog3_hdr_pages();
    u64 index = first_index;
    for (const std::string& p : redo) {
        if (done >= pages) break;
        int fd = open(p.c_str(), O_RDONLY);
        if (fd < 0) return 0;
        u64 file_pages = REDO_FILE_BYTES / ps;
        while (index < file_pages && done < pages) {
            u64 k = file_pages - index < run ? file_pages - index : run;
            if (k > pages - done) k = pages - done;
            if (pread(fd, buf.get(), k * ps, static_cast<off_t>(index * ps)) != static_cast<ssize_t>(k * ps)) {
                close(fd);
                return 0;
            }
            index += k;
            done += k;
        }
        close(fd);
        index = h;
    }
    return done * ps;
}

}  // namespace

int main(int argc, char** argv) {
    std::string base = argc > 1 ? argv[1] : ".";
    std::string root = base + "/bench_recovery_server";
    std::string saved = base + "/bench_recovery_saved";
    std::string cmd = "rm -rf '" + root + "' '" + saved + "'";
    if (system(cmd.c_str()) != 0 || system(("mkdir -p '" + saved + "'").c_str()) != 0) return 2;
    sample_opts_t o;
    sample_opts_default(&o);
    o.data_files = 1;
    o.data_file_bytes = DATA_BYTES;
    o.roll_files = 1;
    o.roll_file_bytes = 1ull << 20;
    o.redo_files = REDO_FILES;
    o.redo_file_bytes = REDO_FILE_BYTES;
    o.used = 1;
    o.nouse = 0;
    if (sample_make(root.c_str(), &o) != 0) {
        fprintf(stderr, "sample_make failed\n");
        return 2;
    }
    sample_paths_t paths;
    sample_paths_get(root.c_str(), &paths);
    sample_file_t files[16];
    u32 n_files = 0;
    if (sample_db_files(root.c_str(), "DB1", files, 16, &n_files) != 0) return 2;
    std::string data;
    std::vector<std::string> redo;
    for (u32 i = 0; i < n_files; i++) {
        if (files[i].group_id == SAMPLE_GROUP_MAIN) data = files[i].path;
        if (files[i].group_id == SAMPLE_GROUP_RLOG) redo.push_back(files[i].path);
    }
    u16 db = sample_db_id(0);
    if (dll_sys_init(paths.ini) != 1) return 2;
    ctl_db_arch_flag_set(db, 0);
    u32 data_pages = static_cast<u32>(DATA_BYTES / o.page_size);
    u32 frames = data_pages + 1024;
    if (sample_engine_start(root.c_str(), frames) != 0 || rlog3_sys_init() != 0) {
        fprintf(stderr, "the engine or the redo log did not start\n");
        return 2;
    }
    if (!file_copy(data, saved + "/data")) return 2;
    lsn_t ckpt = rlog3_ckpt_lsn_get(db);

    // The sample's changes until the redo past the checkpoint is big enough.
    u32 ps = g_rlog_page_size;
    u64 changes = 0;
    if (sample_table_open() != 0) {
        fprintf(stderr, "the sample's table did not open\n");
        return 2;
    }
    for (u32 p = 1;; p = p + 1 < data_pages ? p + 1 : 1) {
        if (sample_space_own_page(0, p)) continue;
        minitx_t m;
        minitx_start(&m, db);
        sample_rows_page_change(&m, SAMPLE_GROUP_MAIN, 0, p, rlog3_end_lsn_get(db), 1000 + changes, 0.5);
        minitx_commit(&m);
        changes++;
        // Log pages carry 16 bytes of header each: the records gathered must
        // still reach the size wanted.
        if (changes % 1024 == 0 && rlog3_lsn_page_distance(ckpt, m.lsn) * (ps - RLOG3_PAGE_HDR_SIZE) >= REDO_WANTED)
            break;
    }
    sample_table_close();
    rlog3_flush_to_lsn(db, LSN_MAX);
    lsn_t end = rlog3_end_lsn_get(db);
    u64 log_pages = rlog3_lsn_page_distance(ckpt, end) + 1;
    // The crash: the log as it is, the data file as the checkpoint left it.
    rlog3_sys_close();
    sample_engine_stop();
    for (size_t i = 0; i < redo.size(); i++)
        if (!file_copy(redo[i], saved + "/redo" + std::to_string(i))) return 2;
    u8 first[4096];
    {
        int fd = open(redo[0].c_str(), O_RDONLY);
        if (fd < 0 || pread(fd, first, sizeof first, RLOG3_FILE_HDR_BYTES) < 16) return 2;
        close(fd);
    }
    u32 w0 = rlog3_page_window_get(first), q0 = rlog3_page_no_get(first);
    u32 first_index = static_cast<u32>(rlog3_lsn_file_page(ckpt, w0, q0));
    printf("%llu page changes, %.1f MiB of redo in %llu log pages of %u bytes, runs of %u pages, %u frames "
           "for %u data pages\n",
           static_cast<unsigned long long>(changes), log_pages * ps / 1048576.0,
           static_cast<unsigned long long>(log_pages), ps, ini_log_buf_size_get(), frames, data_pages);

    std::vector<std::string> cached = redo;
    cached.push_back(data);
    double best_recv = 1e30, best_read = 1e30;
    u64 records = 0, bytes = 0, read_bytes = 0;
    for (int r = 0; r < ROUNDS; r++) {
        if (!file_copy(saved + "/data", data)) return 2;
        for (size_t i = 0; i < redo.size(); i++)
            if (!file_copy(saved + "/redo" + std::to_string(i), redo[i])) return 2;
        cache_drop(cached);
        double t_read = bench::seconds_of([&] { read_bytes = pread_log(redo, first_index, log_pages); });
        if (read_bytes == 0) return 2;
        cache_drop(cached);
        if (sample_engine_start(root.c_str(), frames) != 0) return 2;
        rlog3_recovered_take();
        int rc = 0;
        double t_recv = bench::seconds_of([&] { rc = rlog3_sys_init(); });
        if (rc != 0 || rlog3_recovered_take() != 1 || rlog3_end_lsn_get(db) != end) {
            fprintf(stderr, "the recovery failed or ended elsewhere\n");
            return 2;
        }
        records = rlog3_recv_last_records.load();
        bytes = rlog3_recv_last_bytes.load();
        rlog3_sys_close();
        sample_engine_stop();
        if (t_recv < best_recv) best_recv = t_recv;
        if (t_read < best_read) best_read = t_read;
    }
    dll_sys_destroy();
    // Both sides over the same log pages: those from the checkpoint's page to
    // the end's page, which recovery reads and pread reads.
    double recv_mb = read_bytes / 1048576.0 / best_recv, read_mb = read_bytes / 1048576.0 / best_read;
    double ratio = recv_mb / read_mb;
    bool ok = ratio >= TARGET && bytes >= REDO_WANTED;
    printf("recovery: %.1f MiB of log pages (%.1f MiB of records gathered), %llu records in %.3f s: %.1f MB/s, "
           "%.0f records/s\n",
           read_bytes / 1048576.0, bytes / 1048576.0, static_cast<unsigned long long>(records), best_recv, recv_mb,
           records / best_recv);
    printf("pread of the same log pages in runs of %u pages: %.1f MiB in %.3f s: %.1f MB/s\n", ini_log_buf_size_get(),
           read_bytes / 1048576.0, best_read, read_mb);
    printf("ratio %.2f  target >= %.2f  %s\n", ratio, TARGET, ok ? "met" : "MISSED");
    if (system(cmd.c_str()) != 0) return 2;
    return ok ? 0 : 1;
}
