// Backup and restore throughput against what a user would do by hand, on the
// same files in one run: a sample server with one database of the given size
// (pages of 8192, 60 % of them in use, scattered over extents, records that
// gzip -6 shrinks about 3 to 1; free pages keep the random bytes of the
// records they once held) is backed up through dll_bak_exec in each form and
// restored through dll_res_*, and each step is timed beside the commands a
// user would run instead: dd with direct I/O, cp, tar with gzip, openssl enc.
// Then the same for a database four times as large.
//   bench_backup_restore [--size MIB] [--single] [--keep] FOLDER
//   bench_backup_restore --profile plain|zip|zipenc|enc [--size MIB] FOLDER
// The second form makes the server and runs only that backup and the
// restore of its set, each the best of five, for a profiler.
// FOLDER must be empty or missing; it holds the servers, the sets and the
// copies, and is removed at the end unless --keep is given. The page cache is
// dropped before each timed step where the machine allows it. Exit code 0
// when every target is met, 1 when one is missed, 2 when a step failed.
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "os/os_file.h"
#include "sample.h"
#include "ztback.h"

namespace {

const char* const DB = "DB1";
const char* const PASSWORD_ENV = "ZT_BENCH_PASS";
const char* const PASSWORD = "bench-password";
// Share of the used records drawn from the text vocabulary: gzip -6 then
// shrinks the used pages about 3 to 1.
constexpr double RECORD_TEXT_SHARE = 0.74;
constexpr double USED_SHARE = 0.6;
constexpr double SCATTER = 0.5;
// Pages changed before the incremental backup, as a share of all pages.
constexpr double CHANGED_SHARE = 0.05;
constexpr u32 DATA_FILES = 4;
// How much of the plain set the compression levels are tried on, and where
// it starts: after the set's header, descriptors and control file.
constexpr u64 CONTENT_PROBE_BYTES = 64ull << 20;
constexpr u64 PROBE_SKIP = 1ull << 20;
constexpr u32 BLOCK_BYTES = 1u << 20;

// The four full forms of the library, in the order they run.
enum { F_PLAIN, F_ZIP, F_ZIP_ENC, F_ENC, FULL_FORMS };
struct form_t {
    const char* name;
    const char* what;  // the set, in a word or two
    const char* set;
    u32 compress;
    u32 enc;
};
const form_t FORMS[FULL_FORMS] = {{"plain full backup", "plain", "plain", 0, 0},
                                  {"compressed full backup", "compressed", "zip", 1, 0},
                                  {"compressed and encrypted", "compressed+encrypted", "zipenc", 1, 2},
                                  {"encrypted only", "encrypted", "enc", 0, 2}};

struct step_t {
    double s;        // seconds, < 0 when not run
    u64 bytes;       // what it wrote
    u64 rss_kib;     // peak resident memory during the step (library steps)
};

// What one size's run measured; filled by a child process in shared memory.
struct run_t {
    int done;
    int dropped;       // the page cache was dropped before every timed step
    int rss_reset;     // the peak was reset before each library step
    int verified;      // every restore gave back every used page
    char error[256];
    u64 db_bytes;
    u64 used_pages;
    u64 changed_pages;
    // The compression library's levels on 1 MB blocks of used pages (the
    // set's unit), beside zlib's level 6: [0] is compress(), [k] compress2
    // at level k.
    u64 probe_bytes;
    double zlib6_mbs;
    u64 zlib6_bytes;
    double level_mbs[10];
    u64 level_bytes[10];
    step_t full[FULL_FORMS];
    step_t inc;
    step_t plain_after;  // a plain full backup of the changed database, beside the incremental
    step_t restore[FULL_FORMS];
    step_t dd, cp, tgz, tgz_enc, tar_enc, dd_back;
};

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double mbs(u64 bytes, double s) { return s > 0 ? static_cast<double>(bytes) / 1e6 / s : 0; }
double mb(u64 bytes) { return static_cast<double>(bytes) / 1e6; }

bool g_can_drop = true;

// Lets the device finish what the last step left it (the file system
// discards freed blocks after a commit), then empties the page cache so
// that every step starts from the device.
constexpr unsigned SETTLE_US = 1000000;
bool cache_drop() {
    sync();
    usleep(SETTLE_US);
    sync();
    if (!g_can_drop) return false;
    FILE* f = fopen("/proc/sys/vm/drop_caches", "w");
    bool ok = f != nullptr && fputs("3\n", f) >= 0;
    if (f != nullptr && fclose(f) != 0) ok = false;
    if (!ok) g_can_drop = false;
    return ok;
}

// The peak resident memory since the last reset, in KiB.
u64 rss_peak_kib() {
    FILE* f = fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    u64 kib = 0;
    while (fgets(line, sizeof line, f) != nullptr) {
        if (strncmp(line, "VmHWM:", 6) == 0) kib = strtoull(line + 6, nullptr, 10);
    }
    fclose(f);
    return kib;
}

bool rss_peak_reset() {
    FILE* f = fopen("/proc/self/clear_refs", "w");
    bool ok = f != nullptr && fputs("5\n", f) >= 0;
    if (f != nullptr && fclose(f) != 0) ok = false;
    return ok;
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

u64 file_bytes(const std::string& path) {
    os_file_t f = os_file_open_plain(path.c_str());
    if (f == OS_FILE_NONE) return 0;
    u64 n = os_file_get_size(f);
    os_file_close(f);
    return n;
}

// Runs a shell command line (bash, with pipefail); its seconds, or -1.
double shell_run(const std::string& cmd) {
    double t0 = now();
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/bash", "bash", "-o", "pipefail", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
    double s = now() - t0;
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        fprintf(stderr, "bench: command failed: %s\n", cmd.c_str());
        return -1;
    }
    return s;
}

// A step that takes less than this is run up to ROUNDS times and its best
// time kept: a shared device's hiccups last longer than such a step.
constexpr double QUICK_S = 10;
constexpr int ROUNDS = 5;

// One round of a command line from an empty cache; its seconds, or -1.
// `clear` (untimed, may be empty) runs first: what a round writes is written
// anew, as a backup writes a new set.
double shell_round(const std::string& cmd, const std::string& clear) {
    if (!clear.empty() && shell_run(clear) < 0) return -1;
    cache_drop();
    return shell_run(cmd);
}

int fail(run_t* r, const char* what, int code) {
    snprintf(r->error, sizeof r->error, "%s (%d)", what, code);
    return 2;
}

struct server_t {
    std::string root, data, bak, work, copy;
    sample_paths_t paths;
    std::vector<std::string> names;  // every file of the database's folder
};

// The file names of the database's folder, which the user's commands copy.
std::string names_list(const server_t& sv, const std::string& dir) {
    std::string s;
    for (const std::string& n : sv.names) s += " " + quote(dir.empty() ? n : dir + "/" + n);
    return s;
}

// dd of every file; `over` writes over the targets in place instead of
// new files.
std::string dd_all(const server_t& sv, const std::string& from, const std::string& to, bool over) {
    std::string s;
    for (const std::string& n : sv.names) {
        if (!s.empty()) s += " && ";
        s += "dd if=" + quote(from + "/" + n) + " of=" + quote(to + "/" + n) +
             " iflag=direct oflag=direct bs=1M status=none" + (over ? " conv=notrunc" : "");
    }
    return s;
}

std::string set_path(const server_t& sv, const char* name) { return sv.bak + "/" + name + ".bak"; }

// One backup from an empty cache into a new set, replacing the set (and its
// list entry) of the round before; its seconds, or -1.
double backup_round(run_t* r, const server_t& sv, const char* name, u32 type, u32 enc, u32 zip, step_t* out) {
    std::string path = set_path(sv, name);
    char listed[SAMPLE_PATH_BUF];
    if (dll_bak_get_by_name(name, DB, listed) == 1 || os_file_exists(path.c_str())) {
        dll_bak_del(name, DB);
        if (os_file_exists(path.c_str()) && !os_file_delete(path.c_str())) return fail(r, "set not deleted", 0), -1;
    }
    cache_drop();
    if (!rss_peak_reset()) r->rss_reset = 0;
    double t0 = now();
    int rc = dll_bak_exec(DB, name, path.c_str(), "benchmark", type, 0xFFFFFFFFu, enc, PASSWORD, zip);
    double s = now() - t0;
    u64 peak = rss_peak_kib();
    if (rc != 0) return fail(r, "backup failed", rc), -1;
    if (peak > out->rss_kib) out->rss_kib = peak;
    out->bytes = file_bytes(path);
    return s;
}

double restore_round(run_t* r, const server_t& sv, const char* name, step_t* out) {
    std::string path = set_path(sv, name);
    cache_drop();
    if (!rss_peak_reset()) r->rss_reset = 0;
    double t0 = now();
    int rc = dll_res_init(path.c_str(), 0);
    if (rc == 0) rc = dll_res_set_password(PASSWORD);
    if (rc == 0) rc = dll_res_exec();
    dll_res_release();
    double s = now() - t0;
    u64 peak = rss_peak_kib();
    if (rc != 0) return fail(r, "restore failed", rc), -1;
    if (peak > out->rss_kib) out->rss_kib = peak;
    return s;
}

// A step of a group: one round of it gives its seconds, or -1.
struct timed_t {
    step_t* out;
    std::function<double()> round;
};

// Runs the steps of a group in turns, each up to ROUNDS times while it
// stays under QUICK_S, and keeps the best time of each. Steps that are
// compared run side by side in time, so that a shared device or processor
// that slows down for a while slows them alike; every other round goes the
// other way round, since a step right after a heavy one finds the machine
// slower (a shared processor holds back a guest that kept it busy).
int rounds_run(std::vector<timed_t>& group) {
    for (timed_t& t : group) t.out->s = -1;
    for (int i = 0; i < ROUNDS; i++) {
        for (size_t k = 0; k < group.size(); k++) {
            timed_t& t = group[i % 2 == 0 ? k : group.size() - 1 - k];
            if (i > 0 && t.out->s >= QUICK_S) continue;
            double s = t.round();
            if (s < 0) return 2;
            if (t.out->s < 0 || s < t.out->s) t.out->s = s;
        }
    }
    return 0;
}

int verify(run_t* r, const server_t& sv, const std::string& snap) {
    u32 diffs = 0;
    int rc = sample_verify(sv.root.c_str(), DB, snap.c_str(), SAMPLE_VERIFY_BLANK, nullptr, 0, &diffs);
    if (rc != 0) return fail(r, "verify did not run", rc);
    if (diffs != 0) {
        r->verified = 0;
        return fail(r, "a restored database differs from its backup", static_cast<int>(diffs));
    }
    return 0;
}

int server_make(run_t* r, const std::string& root, u64 mib, server_t* sv) {
    sample_opts_t o;
    sample_opts_default(&o);
    o.page_size = 8192;
    o.data_files = DATA_FILES;
    o.data_file_bytes = (mib << 20) / DATA_FILES;
    o.roll_files = 1;
    o.roll_file_bytes = (mib << 20) / 128;
    o.redo_files = 2;
    o.redo_file_bytes = 1u << 20;
    o.used = USED_SHARE;
    o.scatter = SCATTER;
    o.compress = RECORD_TEXT_SHARE;
    o.nouse = 0;
    // Made in a process of its own: its memory is not the library's.
    pid_t pid = fork();
    if (pid == 0) _exit(sample_make(root.c_str(), &o) == 0 ? 0 : 1);
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
        return fail(r, "sample server not made", 0);
    sv->root = root;
    if (sample_paths_get(root.c_str(), &sv->paths) != 0) return fail(r, "sample paths", 0);
    sv->data = std::string(sv->paths.data) + "/" + DB;
    sv->bak = std::string(sv->paths.bak) + "/" + DB;
    sv->work = root + "/work";
    sv->copy = root + "/copy";
    if (!os_dir_create(sv->work.c_str()) || !os_dir_create(sv->copy.c_str())) return fail(r, "folders", 0);
    std::vector<sample_file_t> files(64);
    u32 n = 0;
    if (sample_db_files(root.c_str(), DB, files.data(), 64, &n) != 0) return fail(r, "file list", 0);
    char ctl[SAMPLE_PATH_BUF];
    if (sample_db_ctl_path(root.c_str(), DB, ctl) != 0) return fail(r, "control file", 0);
    std::vector<std::string> paths = {ctl};
    // The second control file stands beside the first.
    std::string c2 = ctl;
    size_t at = c2.rfind("_1.ctl");
    if (at != std::string::npos && os_file_exists(c2.replace(at, 6, "_2.ctl").c_str())) paths.push_back(c2);
    for (u32 i = 0; i < n; i++) paths.push_back(files[i].path);
    for (const std::string& p : paths) {
        if (p.compare(0, sv->data.size() + 1, sv->data + "/") != 0) return fail(r, "a file outside the folder", 0);
        sv->names.push_back(p.substr(sv->data.size() + 1));
        r->db_bytes += file_bytes(p);
    }
    if (sample_geometry_load(root.c_str()) != 0) return fail(r, "geometry", 0);
    for (u32 i = 0; i < n; i++) {
        sample_file_info_t fi;
        if (files[i].group_id != SAMPLE_GROUP_RLOG && sample_file_info(files[i].path, &fi) == 0) r->used_pages += fi.used;
    }
    return 0;
}

// Processor time of this process so far, user and system.
double cpu_seconds() {
    rusage u;
    if (getrusage(RUSAGE_SELF, &u) != 0) return 0;
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Only the backup of one form and the restore of its set, each the best of
// its rounds, for a profiler to look at.
int profile_form(const std::string& root, u64 mib, const form_t& f, run_t* r) {
    server_t sv;
    if (int rc = server_make(r, root, mib, &sv); rc != 0) return rc;
    if (chdir(sv.work.c_str()) != 0) return fail(r, "chdir", 0);
    if (dll_sys_init(sv.paths.ini) != 1) return fail(r, "library not started", 0);
    step_t b = {}, res = {};
    std::vector<timed_t> group = {{&b, [&] { return backup_round(r, sv, f.set, 0, f.enc, f.compress, &b); }}};
    double cpu0 = cpu_seconds();
    if (int rc = rounds_run(group); rc != 0) return rc;
    printf("%s: best %.3f s, %.0f MB/s, set %.1f MB, peak %.1f MiB, %.2f s of processor in all rounds\n", f.name,
           b.s, mbs(r->db_bytes, b.s), mb(b.bytes), b.rss_kib / 1024.0, cpu_seconds() - cpu0);
    group = {{&res, [&] { return restore_round(r, sv, f.set, &res); }}};
    cpu0 = cpu_seconds();
    if (int rc = rounds_run(group); rc != 0) return rc;
    printf("restore, %s: best %.3f s, %.0f MB/s, peak %.1f MiB, %.2f s of processor in all rounds\n", f.what,
           res.s, mbs(r->db_bytes, res.s), res.rss_kib / 1024.0, cpu_seconds() - cpu0);
    dll_sys_destroy();
    r->done = 1;
    return 0;
}

typedef int (*compress_fn)(u8*, unsigned long*, const u8*, unsigned long);
typedef int (*compress2_fn)(u8*, unsigned long*, const u8*, unsigned long, int);

// Compresses the probe block by block; MB/s and the bytes made, or -1.
template <class F>
double blocks_compress(const std::vector<u8>& in, F fn, u64* made) {
    std::vector<u8> out(compressBound(BLOCK_BYTES));
    *made = 0;
    double t0 = now();
    for (size_t at = 0; at < in.size(); at += BLOCK_BYTES) {
        unsigned long n = out.size();
        if (fn(out.data(), &n, in.data() + at, BLOCK_BYTES) != 0) return -1;
        *made += n;
    }
    return mbs(in.size(), now() - t0);
}

// What each level of the compression library makes of the used pages: the
// plain set holds nothing else after its control file.
int levels_measure(run_t* r, const std::string& plain_set) {
    u64 size = file_bytes(plain_set);
    if (size < PROBE_SKIP + BLOCK_BYTES) return fail(r, "plain set too small to probe", 0);
    u64 n = (size - PROBE_SKIP) / BLOCK_BYTES * BLOCK_BYTES;
    if (n > CONTENT_PROBE_BYTES) n = CONTENT_PROBE_BYTES;
    std::vector<u8> in(n);
    os_file_t f = os_file_open_plain(plain_set.c_str());
    bool ok = f != OS_FILE_NONE && os_file_read_at(f, PROBE_SKIP, in.data(), static_cast<u32>(n));
    if (f != OS_FILE_NONE) os_file_close(f);
    if (!ok) return fail(r, "plain set not read", 0);
    r->probe_bytes = n;
    r->zlib6_mbs = blocks_compress(
        in, [](u8* d, unsigned long* dl, const u8* s, unsigned long sl) { return ::compress2(d, dl, s, sl, 6); },
        &r->zlib6_bytes);
    void* lib = dlopen("libztzip.so", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return fail(r, "libztzip.so not loaded", 0);
    compress_fn c = reinterpret_cast<compress_fn>(dlsym(lib, "compress"));
    compress2_fn c2 = reinterpret_cast<compress2_fn>(dlsym(lib, "compress2"));
    if (c == nullptr || c2 == nullptr) return fail(r, "libztzip.so incomplete", 0);
    r->level_mbs[0] = blocks_compress(in, c, &r->level_bytes[0]);
    for (int k = 1; k <= 9; k++) {
        r->level_mbs[k] = blocks_compress(
            in, [c2, k](u8* d, unsigned long* dl, const u8* s, unsigned long sl) { return c2(d, dl, s, sl, k); },
            &r->level_bytes[k]);
    }
    dlclose(lib);
    return 0;
}

// The whole run of one size, in a child process of its own so that its
// memory peak and its library state start fresh.
int run_size(const std::string& root, u64 mib, run_t* r) {
    r->dropped = 1;
    r->rss_reset = 1;
    r->verified = 1;
    server_t sv;
    if (int rc = server_make(r, root, mib, &sv); rc != 0) return rc;
    if (chdir(sv.work.c_str()) != 0) return fail(r, "chdir", 0);
    if (dll_sys_init(sv.paths.ini) != 1) return fail(r, "library not started", 0);
    setenv(PASSWORD_ENV, PASSWORD, 1);
    unsetenv("GZIP");
    std::string cp_dir = root + "/cp";
    if (!os_dir_create(cp_dir.c_str())) return fail(r, "folders", 0);
    // The files were just written: one untimed copy lets the device settle,
    // and is what the copy back starts from.
    if (shell_run(dd_all(sv, sv.data, sv.copy, false)) < 0) return fail(r, "dd", 0);

    auto backup = [&](int form, step_t* out) {
        const form_t& f = FORMS[form];
        return timed_t{out, [&r, &sv, &f, out] { return backup_round(r, sv, f.set, 0, f.enc, f.compress, out); }};
    };
    // The user's commands, each writing new files; cp's made durable.
    auto command = [](step_t* out, const std::string& cmd, const std::string& clear, u64 bytes) {
        out->bytes = bytes;
        return timed_t{out, [cmd, clear] { return shell_round(cmd, clear); }};
    };
    const std::string tar_in = "tar -cf - -C " + quote(sv.data) + " --" + names_list(sv, "");
    const std::string enc = " | openssl enc -aes-256-cfb -pbkdf2 -pass env:" + std::string(PASSWORD_ENV);
    const std::string tgz = root + "/db.tar.gz", tgz_enc = root + "/db.tar.gz.enc", tar_enc = root + "/db.tar.enc";
    auto archive = [&](step_t* out, const std::string& cmd, const std::string& file) {
        return timed_t{out, [cmd, file, out] {
                           double s = shell_round(cmd + " && sync -- " + quote(file), "rm -f -- " + quote(file));
                           out->bytes = file_bytes(file);
                           os_file_delete(file.c_str());
                           return s;
                       }};
    };
    std::vector<timed_t> backups = {
        backup(F_PLAIN, &r->full[F_PLAIN]),
        command(&r->dd, dd_all(sv, sv.data, sv.copy, false), "rm -f --" + names_list(sv, sv.copy), r->db_bytes),
        command(&r->cp, "cp --" + names_list(sv, sv.data) + " " + quote(cp_dir) + " && sync --" + names_list(sv, cp_dir),
                "rm -f --" + names_list(sv, cp_dir), r->db_bytes),
        backup(F_ENC, &r->full[F_ENC]),
        archive(&r->tar_enc, tar_in + enc + " -out " + quote(tar_enc), tar_enc),
        backup(F_ZIP, &r->full[F_ZIP]),
        backup(F_ZIP_ENC, &r->full[F_ZIP_ENC]),
        archive(&r->tgz, "tar -czf " + quote(tgz) + " -C " + quote(sv.data) + " --" + names_list(sv, ""), tgz),
        archive(&r->tgz_enc, tar_in + " | gzip -6" + enc + " -out " + quote(tgz_enc), tgz_enc),
    };
    if (int rc = rounds_run(backups); rc != 0) return rc;
    shell_run("rm -rf " + quote(cp_dir));
    if (int rc = levels_measure(r, set_path(sv, FORMS[F_PLAIN].set)); rc != 0) return rc;

    // What the full sets hold, to check every restore against.
    std::string snap = root + "/full.snap";
    if (int rc = sample_snapshot(sv.root.c_str(), DB, snap.c_str(), nullptr); rc != 0) return fail(r, "snapshot", rc);

    // A server's work between two backups, then the incremental beside a
    // full backup of the changed database. That full set is dropped at
    // once: the incremental's base stays the last full set made before.
    dll_sys_destroy();
    sample_change_opts_t co;
    sample_change_opts_default(&co);
    co.rewrite = CHANGED_SHARE / USED_SHARE;
    co.take = 0;
    co.compress = RECORD_TEXT_SHARE;
    co.seed = 5;
    sample_change_result_t cr;
    if (int rc = sample_change(sv.root.c_str(), DB, &co, &cr, nullptr, 0); rc != 0) return fail(r, "change", rc);
    r->changed_pages = cr.count;
    if (dll_sys_init(sv.paths.ini) != 1) return fail(r, "library not restarted", 0);
    std::vector<timed_t> incremental = {
        {&r->inc, [&] { return backup_round(r, sv, "inc", 1, 0, 0, &r->inc); }},
        {&r->plain_after, [&] {
             double s = backup_round(r, sv, "after", 0, 0, 0, &r->plain_after);
             std::string path = set_path(sv, "after");
             if (s >= 0 && (dll_bak_del("after", DB) != 1 ||
                            (os_file_exists(path.c_str()) && !os_file_delete(path.c_str()))))
                 return fail(r, "set not deleted", 0), -1.0;
             return s;
         }},
    };
    if (int rc = rounds_run(incremental); rc != 0) return rc;

    // Each full set restored, checked once, beside the copy back over the
    // database's files in place, as the restore writes them.
    std::vector<timed_t> restores;
    int checked[FULL_FORMS] = {};
    for (int i = 0; i < FULL_FORMS; i++) {
        r->restore[i].bytes = r->full[i].bytes;
        restores.push_back({&r->restore[i], [&, i] {
                                double s = restore_round(r, sv, FORMS[i].set, &r->restore[i]);
                                if (s >= 0 && !checked[i]++ && verify(r, sv, snap) != 0) return -1.0;
                                return s;
                            }});
    }
    restores.push_back(command(&r->dd_back, dd_all(sv, sv.copy, sv.data, true), "", r->db_bytes));
    if (int rc = rounds_run(restores); rc != 0) return rc;
    dll_sys_destroy();
    r->dropped = g_can_drop;
    r->done = 1;
    return 0;
}


struct verdict_t {
    int missed = 0;
    void check(const char* what, double value, double limit, const char* unit = "") {
        bool ok = value <= limit;
        if (!ok) missed = 1;
        printf("  %-58s %8.3f%s  <= %.3f%s  %s\n", what, value, unit, limit, unit, ok ? "met" : "MISSED");
    }
};

void row(const char* lib, const step_t& l, u64 db, const char* other, const step_t& o) {
    double ratio = o.s > 0 ? l.s / o.s : 0;
    printf("%-30s %7.2f %7.0f %9.1f | %-28s %7.2f %7.0f %9.1f %7.3f | %6.3f %7.1f\n", lib, l.s, mbs(db, l.s),
           mb(l.bytes), other, o.s, mbs(db, o.s), mb(o.bytes), o.bytes ? static_cast<double>(l.bytes) / o.bytes : 0,
           ratio, l.rss_kib / 1024.0);
}

void report(const run_t& r, u64 mib, verdict_t* v) {
    printf("\n== database of %llu MiB: %.1f MB in %zu files, %llu pages in use; page cache %s; peak memory %s\n",
           static_cast<unsigned long long>(mib), mb(r.db_bytes), static_cast<size_t>(DATA_FILES) + 5,
           static_cast<unsigned long long>(r.used_pages),
           r.dropped ? "dropped before every timed step" : "NOT dropped (not allowed here)",
           r.rss_reset ? "reset before each library step" : "since process start");
    printf("   content: zlib level 6 shrinks the used pages %.2f to 1; %llu pages changed before the incremental\n",
           r.zlib6_bytes ? static_cast<double>(r.probe_bytes) / r.zlib6_bytes : 0,
           static_cast<unsigned long long>(r.changed_pages));
    printf("%-30s %7s %7s %9s | %-28s %7s %7s %9s %7s | %6s %7s\n", "library case", "s", "MB/s", "set MB",
           "counterpart", "s", "MB/s", "out MB", "set/out", "time", "RSS MiB");
    row("plain full backup", r.full[F_PLAIN], r.db_bytes, "dd direct I/O, new files", r.dd);
    row("plain full backup", r.full[F_PLAIN], r.db_bytes, "cp, then sync", r.cp);
    row("compressed full backup", r.full[F_ZIP], r.db_bytes, "tar -czf", r.tgz);
    row("compressed and encrypted", r.full[F_ZIP_ENC], r.db_bytes, "tar | gzip | openssl enc", r.tgz_enc);
    row("encrypted only", r.full[F_ENC], r.db_bytes, "tar | openssl enc", r.tar_enc);
    row("incremental, 5 % changed", r.inc, r.db_bytes, "plain full backup, changed db", r.plain_after);
    for (int i = 0; i < FULL_FORMS; i++) {
        std::string name = std::string("restore, ") + FORMS[i].what;
        row(name.c_str(), r.restore[i], r.db_bytes, "dd direct I/O back in place", r.dd_back);
    }
    printf(" compression of %.0f MB of used pages in 1 MB blocks: zlib level 6 %.0f MB/s, %.1f MB\n",
           mb(r.probe_bytes), r.zlib6_mbs, mb(r.zlib6_bytes));
    for (int k = 0; k <= 9; k++) {
        char what[40];
        snprintf(what, sizeof what, k == 0 ? "compress() (the sets')" : "compress2 level %d", k);
        printf("   libztzip %-24s %6.0f MB/s  %5.3f of zlib 6's size\n", what, r.level_mbs[k],
               r.zlib6_bytes ? static_cast<double>(r.level_bytes[k]) / r.zlib6_bytes : 0);
    }
    printf(" targets at %llu MiB:\n", static_cast<unsigned long long>(mib));
    v->check("plain full backup / dd direct copy", r.full[F_PLAIN].s / r.dd.s, 0.85);
    v->check("compressed full backup / tar -czf", r.full[F_ZIP].s / r.tgz.s, 1.0 / 3);
    v->check("compressed set / tar.gz archive", static_cast<double>(r.full[F_ZIP].bytes) / r.tgz.bytes, 1.1);
    v->check("encrypted only / plain full backup", r.full[F_ENC].s / r.full[F_PLAIN].s, 1.25);
    v->check("compressed and encrypted / compressed", r.full[F_ZIP_ENC].s / r.full[F_ZIP].s, 1.10);
    v->check("incremental (5 % changed) / plain full backup", r.inc.s / r.plain_after.s, 0.70);
    for (int i = 0; i < FULL_FORMS; i++) {
        std::string what = std::string("restore, ") + FORMS[i].what + " / dd direct I/O back";
        v->check(what.c_str(), r.restore[i].s / r.dd_back.s, 1.6);
    }
    u64 peak = r.inc.rss_kib;
    for (const step_t& s : r.full) peak = s.rss_kib > peak ? s.rss_kib : peak;
    v->check("peak resident memory of a backup", peak / 1024.0, 32, " MiB");
}

}  // namespace

int main(int argc, char** argv) {
    u64 mib = 1024;
    bool single = false, keep = false;
    const char* folder = nullptr;
    const form_t* profile = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--size") == 0 && i + 1 < argc) mib = strtoull(argv[++i], nullptr, 10);
        else if (strcmp(argv[i], "--single") == 0) single = true;
        else if (strcmp(argv[i], "--keep") == 0) keep = true;
        else if (strcmp(argv[i], "--profile") == 0 && i + 1 < argc) {
            i++;
            for (const form_t& f : FORMS)
                if (strcmp(argv[i], f.set) == 0) profile = &f;
            if (profile == nullptr) i = argc;
        }
        else if (folder == nullptr && argv[i][0] != '-') folder = argv[i];
        else folder = nullptr, i = argc;
    }
    if (folder == nullptr || mib < 64) {
        fprintf(stderr,
                "usage: %s [--size MIB (64 or more, default 1024)] [--single] [--keep] FOLDER\n"
                "       %s --profile plain|zip|zipenc|enc [--size MIB] FOLDER   (that backup and its restore)\n",
                argv[0], argv[0]);
        return 2;
    }
    char* abs_base = nullptr;
    if (!os_path_is_dir(folder) && !os_dir_create_all(folder)) return 2;
    abs_base = realpath(folder, nullptr);
    if (abs_base == nullptr) return 2;
    std::string base = abs_base;
    free(abs_base);

    if (profile != nullptr) {
        run_t r = {};
        std::string root = base + "/profile";
        int rc = profile_form(root, mib, *profile, &r);
        if (rc != 0) fprintf(stderr, "bench: %s\n", r.error);
        if (!keep) shell_run("rm -rf " + quote(root));
        return rc;
    }
    const u64 sizes[2] = {mib, 4 * mib};
    const int runs = single ? 1 : 2;
    run_t* results = static_cast<run_t*>(
        mmap(nullptr, sizeof(run_t) * 2, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (results == MAP_FAILED) return 2;
    memset(results, 0, sizeof(run_t) * 2);
    printf("backup and restore against the user's commands; %ld cores\n", sysconf(_SC_NPROCESSORS_ONLN));
    fflush(stdout);
    int status = 0;
    for (int i = 0; i < runs; i++) {
        std::string root = base + "/size" + std::to_string(sizes[i]);
        pid_t pid = fork();
        if (pid == 0) _exit(run_size(root, sizes[i], &results[i]));
        int st = 0;
        waitpid(pid, &st, 0);
        if (!keep) shell_run("rm -rf " + quote(root));
        if (!results[i].done) {
            fprintf(stderr, "bench: %llu MiB: %s\n", static_cast<unsigned long long>(sizes[i]),
                    results[i].error[0] ? results[i].error : "the run ended early");
            status = 2;
            break;
        }
    }
    verdict_t v;
    for (int i = 0; i < runs; i++)
        if (results[i].done) report(results[i], sizes[i], &v);
    if (runs == 2 && results[0].done && results[1].done) {
        const run_t &a = results[0], &b = results[1];
        printf("\n== growth: seconds at %llu MiB over seconds at %llu MiB\n", static_cast<unsigned long long>(sizes[1]),
               static_cast<unsigned long long>(sizes[0]));
        for (int i = 0; i < FULL_FORMS; i++) {
            std::string what = std::string(FORMS[i].name) + ": time x4 size";
            v.check(what.c_str(), b.full[i].s / a.full[i].s, 4.4);
        }
        v.check("incremental: time x4 size", b.inc.s / a.inc.s, 4.4);
        for (int i = 0; i < FULL_FORMS; i++) {
            std::string what = std::string("restore, ") + FORMS[i].what + ": time x4 size";
            v.check(what.c_str(), b.restore[i].s / a.restore[i].s, 4.4);
        }
    }
    if (!keep) rmdir(base.c_str());
    if (status != 0) return status;
    return v.missed;
}
