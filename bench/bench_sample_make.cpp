// The sample server's make through the storage engine against writing the
// same bytes by hand: a database of 1 GiB and one of 4 GiB made by
// sample_make (the catalogue, the redo log, and every data file added,
// formatted, filled page by page through mini-transactions and written back
// by the buffer pool), beside new files of the same sizes written with 1 MiB
// O_DIRECT pwrites and one fdatasync each. Each figure is the best of a few
// rounds, the two sides in turns; the make must take at most 3 times as
// long.
//   bench_sample_make [folder, default the current one] [MiB ...]
// (needs twice the largest size free in the folder; everything is removed)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "os/os_mem.h"
#include "sample.h"

namespace {

constexpr int ROUNDS = 2;
constexpr u32 DATA_FILES = 4;
constexpr double TARGET = 3.0;
constexpr u32 CHUNK = 1u << 20;

sample_opts_t server_opts(u64 mib) {
    sample_opts_t o;
    sample_opts_default(&o);
    o.data_files = DATA_FILES;
    o.data_file_bytes = (mib << 20) / DATA_FILES;
    o.roll_files = 1;
    o.roll_file_bytes = (mib << 20) / 128;
    o.redo_files = 2;
    o.redo_file_bytes = 1u << 20;
    o.nouse = 0;
    return o;
}

// The make in a process of its own, as a server's tool runs: its memory and
// its engine are gone when it ends. False when it failed.
bool make(const std::string& root, const sample_opts_t& o) {
    std::filesystem::remove_all(root);
    pid_t pid = fork();
    if (pid == 0) _exit(sample_make(root.c_str(), &o) == 0 ? 0 : 1);
    int st = 0;
    return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// The sizes of the files the make wrote, in bytes.
std::vector<u64> made_sizes(const std::string& root) {
    std::vector<u64> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(e.file_size());
    return out;
}

// New files of those sizes, 1 MiB O_DIRECT pwrites each, one fdatasync per
// file.
bool direct_write(const std::string& folder, const std::vector<u64>& sizes, u8* buf) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (size_t i = 0; i < sizes.size(); i++) {
        std::string p = folder + "/f" + std::to_string(i);
        int fd = open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_DIRECT | O_CLOEXEC, 0640);
        if (fd < 0) return false;
        u64 n = sizes[i] - sizes[i] % 512;
        for (u64 at = 0; at < n; at += CHUNK) {
            size_t len = n - at < CHUNK ? static_cast<size_t>(n - at) : CHUNK;
            if (pwrite(fd, buf, len, static_cast<off_t>(at)) != static_cast<ssize_t>(len)) {
                close(fd);
                return false;
            }
        }
        bool ok = fdatasync(fd) == 0;
        close(fd);
        if (!ok) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder = std::string(argc > 1 ? argv[1] : ".") + "/bench-sample-make";
    std::vector<u64> sizes;
    for (int i = 2; i < argc; i++) sizes.push_back(strtoull(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {1024, 4096};
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder + "/work");
    if (chdir((folder + "/work").c_str()) != 0) return 1;
    u8* buf = static_cast<u8*>(os_mem_alloc_aligned(CHUNK, 4096));
    memset(buf, 0x5A, CHUNK);
    printf("sample make through the engine against 1 MiB O_DIRECT writes of the same bytes; pages of 8192,\n"
           "extents of 16, %u data files, the best of %d rounds\n",
           DATA_FILES, ROUNDS);
    int missed = 0;
    for (u64 mib : sizes) {
        sample_opts_t o = server_opts(mib);
        std::string root = folder + "/srv", copy = folder + "/copy";
        std::vector<u64> bytes;
        bool ok = true;
        double ours, theirs;
        bench::best_of(
            ROUNDS,
            [&] {
                ok = make(root, o) && ok;
                bytes = made_sizes(root);
                std::filesystem::remove_all(root);
            },
            [&] {
                if (bytes.empty()) return;
                ok = direct_write(copy, bytes, buf) && ok;
                std::filesystem::remove_all(copy);
            },
            &ours, &theirs);
        if (!ok) {
            fprintf(stderr, "the make or the writes of %llu MiB failed in %s\n", static_cast<unsigned long long>(mib),
                    folder.c_str());
            return 1;
        }
        u64 total = 0;
        for (u64 b : bytes) total += b;
        double r = ours / theirs;
        bool met = r <= TARGET;
        missed += !met;
        printf("make of %5llu MiB (%7.1f MiB of files)  %7.2f s  direct writes %7.2f s  ratio %5.2f  target <= %.1f  %s\n",
               static_cast<unsigned long long>(mib), total / 1048576.0, ours, theirs, r, TARGET,
               met ? "met" : "MISSED");
    }
    os_mem_free_aligned(buf);
    if (chdir("/") != 0) return 1;
    std::filesystem::remove_all(folder);
    return missed == 0 ? 0 : 2;
}
