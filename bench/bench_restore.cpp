// Restore time of a full set against a direct-I/O copy of the same files.
// Makes a sample server in DIR, backs its database up in each form, and for
// each form times a restore onto the database; the copy reads and writes
// every data and rollback file with unbuffered 1 MB transfers. The target:
// a restore takes at most 1.6 times the copy.
//   bench_restore DIR [MiB per data file, default 64] [rounds, default 3]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "os/os_file.h"
#include "os/os_mem.h"
#include "sample.h"
#include "ztback.h"

namespace {

constexpr u32 CHUNK = 1u << 20;
constexpr double TARGET = 1.6;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Copies a file with unbuffered 1 MB reads and writes; its seconds, or -1.
double direct_copy(const std::string& from, const std::string& to) {
    os_aligned_buf buf(CHUNK);
    double t0 = now();
    os_file_t in = os_file_open_existing(from.c_str(), OS_FILE_SYNC);
    os_file_delete(to.c_str());
    os_file_t out = os_file_create(to.c_str(), 0, OS_FILE_SYNC);
    if (in == OS_FILE_NONE || out == OS_FILE_NONE || !buf) return -1;
    u64 size = os_file_get_size(in);
    bool ok = true;
    for (u64 at = 0; ok && at < size; at += CHUNK) {
        u32 n = static_cast<u32>(std::min<u64>(CHUNK, size - at));
        ok = os_file_read_at(in, at, buf.get(), n) && os_file_write_at(out, at, buf.get(), n);
    }
    ok = ok && os_file_flush(out);
    os_file_close(in);
    os_file_close(out);
    os_file_delete(to.c_str());
    return ok ? now() - t0 : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: bench_restore DIR [MiB per data file] [rounds]\n");
        return 2;
    }
    std::string dir = argv[1];
    u64 mib = argc > 2 ? strtoull(argv[2], nullptr, 10) : 64;
    int rounds = argc > 3 ? atoi(argv[3]) : 3;
    std::string root = dir + "/server", run = dir + "/run";
    os_dir_create_all(run.c_str());
    if (chdir(run.c_str()) != 0) return 2;
    sample_opts_t o;
    sample_opts_default(&o);
    o.data_files = 4;
    o.data_file_bytes = mib << 20;
    o.roll_file_bytes = (mib / 4 + 1) << 20;
    if (sample_make(root.c_str(), &o) != 0) {
        fprintf(stderr, "bench_restore: cannot make a server in %s (it must be empty)\n", root.c_str());
        return 2;
    }
    sample_paths_t p;
    sample_paths_get(root.c_str(), &p);
    std::vector<sample_file_t> files(64);
    u32 n = 0;
    sample_db_files(root.c_str(), "DB1", files.data(), 64, &n);
    files.resize(n);
    if (!dll_sys_init(p.ini)) return 2;

    double copy = 1e30;
    u64 bytes = 0;
    for (int r = 0; r < rounds; r++) {
        double t = 0;
        bytes = 0;
        for (const sample_file_t& f : files) {
            if (f.group_id == SAMPLE_GROUP_RLOG) continue;
            double s = direct_copy(f.path, std::string(f.path) + ".copy");
            if (s < 0) return 2;
            t += s;
            FILE* fp = fopen(f.path, "rb");
            fseek(fp, 0, SEEK_END);
            bytes += static_cast<u64>(ftell(fp));
            fclose(fp);
        }
        copy = std::min(copy, t);
    }
    printf("direct-I/O copy of %.0f MiB: %.3f s (%.0f MiB/s)\n", bytes / 1048576.0, copy, bytes / 1048576.0 / copy);

    struct form_t {
        const char* name;
        u32 compress, enc;
    };
    const form_t forms[] = {{"plain", 0, 0}, {"first page", 0, 1}, {"encrypted", 0, 2},
                            {"compressed", 1, 0}, {"compressed, first page", 1, 1}, {"compressed, encrypted", 1, 2}};
    auto set_of = [&](const form_t& f, std::string* name) {
        *name = std::string("b") + std::to_string(f.compress) + std::to_string(f.enc);
        return std::string(p.bak) + "/DB1/" + *name + ".bak";
    };
    // Every backup first: a restored database's log is no longer consistent.
    for (const form_t& f : forms) {
        std::string name, set = set_of(f, &name);
        if (dll_bak_exec("DB1", name.c_str(), set.c_str(), "", 0, 0xFFFFFFFFu, f.enc, "pw", f.compress) != 0) return 2;
    }
    int worst = 0;
    for (const form_t& f : forms) {
        std::string name, set = set_of(f, &name);
        double best = 1e30;
        for (int r = 0; r < rounds; r++) {
            double t0 = now();
            int rc = dll_res_init(set.c_str(), 0);
            if (rc == 0) rc = dll_res_set_password("pw");
            if (rc == 0) rc = dll_res_exec();
            dll_res_release();
            if (rc != 0) {
                fprintf(stderr, "bench_restore: restore %s failed with %d\n", f.name, rc);
                return 2;
            }
            best = std::min(best, now() - t0);
        }
        double ratio = best / copy;
        printf("restore, %-24s %.3f s  %.2f x the copy  %s\n", f.name, best, ratio, ratio <= TARGET ? "ok" : "SLOW");
        if (ratio > TARGET) worst = 1;
    }
    dll_sys_destroy();
    return worst;
}
