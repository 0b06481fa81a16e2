// Backup throughput through dll_bak_exec on a sample server: megabytes of
// data files backed up per second (60 % of their pages in use), for the plain, compressed, encrypted and
// compressed-and-encrypted forms, each run a number of times.
//   bench_backup FOLDER [data MB, default 256] [runs per form, default 3]
// FOLDER must not exist; the server, its sets and the trace log are made in
// it, and the sets are deleted after each run.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <string>

#include "os/os_file.h"
#include "sample.h"
#include "ztback.h"

namespace {

struct form_t {
    const char* what;
    u32 enc;
    u32 zip;
};

// Size of a set of one piece.
u64 set_bytes(const char* path) {
    os_file_t f = os_file_open_plain(path);
    if (f == OS_FILE_NONE) return 0;
    u64 total = os_file_get_size(f);
    os_file_close_checked(f);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s FOLDER [data MB] [runs]\n", argv[0]);
        return 2;
    }
    std::string root = argv[1];
    u64 mb = argc > 2 ? strtoull(argv[2], nullptr, 10) : 256;
    int runs = argc > 3 ? atoi(argv[3]) : 3;
    if (mb < 8 || runs < 1) return 2;

    sample_opts_t opts;
    sample_opts_default(&opts);
    opts.data_files = 4;
    opts.data_file_bytes = (mb << 20) / 4;
    opts.roll_files = 1;
    opts.roll_file_bytes = 8u << 20;
    opts.redo_files = 2;
    opts.redo_file_bytes = 1u << 20;
    if (int rc = sample_make(root.c_str(), &opts); rc != 0) {
        fprintf(stderr, "sample server not made: %d\n", rc);
        return 1;
    }
    // The trace log goes beside the current folder, which moves into the
    // server folder: every path is made absolute first.
    char* abs = realpath(root.c_str(), nullptr);
    if (abs == nullptr) return 1;
    root = abs;
    free(abs);
    sample_paths_t paths;
    if (sample_paths_get(root.c_str(), &paths) != 0) return 1;
    std::string work = root + "/work";
    if (!os_dir_create(work.c_str()) || chdir(work.c_str()) != 0) return 1;
    if (dll_sys_init(paths.ini) != 1) {
        fprintf(stderr, "library not started\n");
        return 1;
    }
    const form_t forms[] = {{"plain", 0, 0}, {"compressed", 0, 1}, {"encrypted", 2, 0}, {"compressed+encrypted", 2, 1}};
    printf("%-22s %10s %10s %10s\n", "form", "set MB", "seconds", "MB/s");
    int failed = 0;
    for (const form_t& f : forms) {
        for (int r = 0; r < runs; r++) {
            std::string path = std::string(paths.bak) + "/DB1/bench.bak";
            auto t0 = std::chrono::steady_clock::now();
            int rc = dll_bak_exec("DB1", "bench", path.c_str(), "", 0, 0xFFFFFFFF, f.enc, "bench", f.zip);
            double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (rc != 0) {
                fprintf(stderr, "%s: backup failed with %d\n", f.what, rc);
                failed = 1;
                break;
            }
            double set_mb = static_cast<double>(set_bytes(path.c_str())) / 1048576.0;
            printf("%-22s %10.1f %10.3f %10.1f\n", f.what, set_mb, s, static_cast<double>(mb) / s);
            dll_bak_del("bench", "DB1");
        }
    }
    dll_sys_destroy();
    return failed;
}
