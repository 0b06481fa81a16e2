// ztsoak: the engine and the library together under a long seeded mix of
// work with faults. A sample server is made in the work folder; until the
// time is up the soak picks at random among changes through the engine
// as a running server's steps (each ended by a checkpoint, a snapshot of the
// used pages and a time mark), full and incremental backups offline and
// online in every form, restores of a listed chain with renames (without
// archives, or with them to the newest moment or to a mark's time) followed
// by the engine's start and recovery and a comparison of every used page and
// row with the mark the restore must give, a write, flush or full-disk fault
// of the OS layer in one of those, a SIGKILL of the child that runs one, and
// damage to a piece of a listed set. Every operation runs in a child process
// of its own, so that a kill leaves the files as a crash would and the
// parent keeps only what it knows: the marks, the sets and the line of
// history the redo log holds.
//
// A line is the history since the last restore: each restore's recovery
// gives the database a new stamp, and the log and archive pages made after
// it carry that stamp, so only the sets taken on the present line can be
// rolled forward through the archives; its marks, in order, name the moments
// such a restore can stop at.
//
// Exit code 0 when nothing was found wrong or lost, 1 otherwise (the seed
// and the failing step are printed; --seed S --replay-to N runs the same
// steps again and stops after step N), 2 on a usage error or when the
// server cannot be made.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bak/bak_exec.h"
#include "dtm/dtm_datetime.h"
#include "ini/ini.h"
#include "os/os_file.h"
#include "sample.h"
#include "ztback.h"

namespace {

constexpr char DB[] = "DB1";
constexpr char PASSWORD[] = "soak pass";
constexpr u32 NO_LIMIT = 0xFFFFFFFFu;
// Sets kept listed at most; past that the list starts again from a full set.
// After each fault or kill every listed set is restored, so this also bounds
// what a fault costs.
constexpr size_t MAX_SETS = 6;
// Seconds between two marks at least: the second after a mark is then a stop
// time that keeps the step of that mark and drops the next.
constexpr i64 MARK_GAP = 2;
// The restore's code for a stop time not after the set's backup time.
constexpr int UNTIL_REFUSED = -3581;

// splitmix64: one seeded stream drives every choice, so that a seed and a
// step name one run of operations.
struct rng_t {
    u64 s;
    u64 next() {
        u64 z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    u32 below(u32 n) { return n == 0 ? 0 : static_cast<u32>(next() % n); }
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

struct mark_t {
    std::string snap;
    i64 when;  // the mark's time in seconds; 0 for the made server, which has none
};

struct set_t {
    std::string name;
    std::string path;
    u32 mark;  // the mark whose pages the set holds
    bool full;
    u32 line;  // the line of history it was taken on
};

enum op_kind_t { OP_CHANGE, OP_BACKUP_OFF, OP_BACKUP_ON, OP_RESTORE, OP_DAMAGE, OP_KINDS };
const char* const OP_NAMES[OP_KINDS] = {"change", "backup offline", "backup online", "restore", "damage"};

// How a restore is asked: without archives, with them to the newest moment,
// or with them to a stop time.
enum form_t { FORM_PLAIN, FORM_NEWEST, FORM_UNTIL, FORMS };

struct counts_t {
    u64 ops[OP_KINDS] = {};
    u64 online_policy[2] = {}, incr = 0;  // online sets by BAK_POLICY; sets taken incremental
    u64 forms[FORMS] = {}, until_early = 0;
    u64 faults = 0, fault_failed = 0, kills = 0, kills_landed = 0;
    u64 full_for_base = 0, multi_piece = 0, verified = 0, verified_form[FORMS] = {}, after_fault = 0;
    u64 damaged_restored = 0, strays = 0, strays_refused = 0;
    std::map<int, u64> refused;  // code -> restores refused
    u64 wrong = 0, lost = 0;
};

// What a child reports through its pipe.
struct child_out_t {
    int rc;
    u32 diffs;
    u32 row_diffs;
};

// A restore's form and what it must give.
struct form_ask_t {
    form_t form;
    std::string until;  // FORM_UNTIL: the stop time
    u32 expect;         // the mark whose pages the restore must give
    bool early;         // the stop time lies before the end of the set
};

// How one operation runs: its fault and whether it is killed.
struct trouble_t {
    u32 fault;      // 0 none, 1 a write, 2 a flush, 3 a full-disk write
    u32 fault_at;   // the operation of that kind that fails
    u32 kill_ms;    // 0: no kill; else the child is killed after that long
};

std::string g_root, g_work;
sample_paths_t g_paths;
counts_t g;
u64 g_step = 0;
bool g_failed = false;
u64 g_fail_step = 0;
std::string g_fail_what;

void wrong(const std::string& what, bool lost = false) {
    (lost ? g.lost : g.wrong)++;
    fprintf(stderr, "ztsoak: step %llu: %s\n", static_cast<unsigned long long>(g_step), what.c_str());
    if (!g_failed) {
        g_failed = true;
        g_fail_step = g_step;
        g_fail_what = what;
    }
}

void fault_apply(const trouble_t& t) {
    os_fault_seam_reset();
    if (t.fault == 1) os_fault_seam.fail_write_at = t.fault_at;
    if (t.fault == 2) os_fault_seam.fail_flush_at = t.fault_at;
    if (t.fault == 3) os_fault_seam.disk_full_at = t.fault_at;
}

// Runs fn in a child under the trouble given; false when the child did not
// finish by itself (killed, or it died), else *out holds its report.
template <typename Fn>
bool in_child(const trouble_t& t, Fn fn, child_out_t* out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        fault_apply(t);
        child_out_t r = {0, 0, 0};
        fn(&r);
        ssize_t n = write(fds[1], &r, sizeof r);
        _exit(n == static_cast<ssize_t>(sizeof r) ? 0 : 3);
    }
    close(fds[1]);
    if (t.kill_ms > 0) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(t.kill_ms);
        int status;
        bool done = false;
        while (std::chrono::steady_clock::now() < until) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                done = true;
                break;
            }
            usleep(2000);
        }
        if (!done) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            close(fds[0]);
            g.kills_landed++;
            return false;
        }
        ssize_t n = read(fds[0], out, sizeof *out);
        close(fds[0]);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == static_cast<ssize_t>(sizeof *out);
    }
    int status = 0;
    ssize_t n = read(fds[0], out, sizeof *out);
    close(fds[0]);
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == static_cast<ssize_t>(sizeof *out);
}

#ifdef ZT_SOAK_PLANT
// The test build's planted fault: from step 5 on, a restore asked for by the
// mix of a set whose mark the database is not at meets a disk that keeps
// none of its writes while it reports them made. The restore succeeds, the
// comparison must catch the database left as it was, and a replay must meet
// it again. The build draws faults and kills but injects none of them.
constexpr u32 PLANT_STEP = 5;
#endif

bool lib_start() { return dll_sys_init(g_paths.ini) == 1; }

// The piece files of the set whose first piece is at path: that one, and
// those the backup numbered after it (stem_N.bak).
std::vector<std::string> pieces_of(const std::string& path) {
    std::vector<std::string> out;
    if (access(path.c_str(), F_OK) != 0) return out;
    out.push_back(path);
    std::string stem = path.substr(0, path.size() - 4);
    for (u32 n = 1; n < 64; n++) {
        std::string p = stem + "_" + std::to_string(n) + ".bak";
        if (access(p.c_str(), F_OK) == 0) out.push_back(p);
    }
    return out;
}

// The server started (recovering the database when its log asks) and
// stopped, as a host's start and clean stop.
void engine_cycle(child_out_t* o) {
    if (!lib_start()) {
        o->rc = -1;
        return;
    }
    o->rc = sample_run_start(g_root.c_str());
    if (o->rc == 0) sample_run_stop();
    dll_sys_destroy();
}

// The archive files of the database, by name.
std::vector<std::string> arch_files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(std::string(g_paths.arch) + "/" + DB, ec))
        if (e.is_regular_file()) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string mark_snap(u32 m) { return g_work + "/marks/m" + std::to_string(m) + ".snap"; }

// Compares the database with a mark's snapshot, page by page (outside the
// fields a replay sets when redone) and row by row.
void compare_into(u32 m, bool redone, child_out_t* r) {
    u32 count = 0;
    int rc = sample_verify(g_root.c_str(), DB, mark_snap(m).c_str(), redone ? SAMPLE_VERIFY_REDONE : 0, nullptr, 0,
                           &count);
    if (rc != 0) {
        r->rc = rc;
        return;
    }
    r->diffs = count;
    sample_rows_result_t rows = {};
    rc = sample_rows_verify(g_root.c_str(), DB, nullptr, 0, &rows);
    if (rc != 0) r->rc = rc;
    r->row_diffs = rows.count;
}

struct soak_t {
    rng_t rng;
    std::vector<mark_t> marks;
    std::vector<set_t> sets;
    u32 current = 0;      // the mark the database is at
    bool known = true;    // false after an operation that may have left it half-done
    u32 moved = 0;        // files given a new path so far
    u32 line = 0;         // the present line of history
    std::vector<u32> line_marks = {0};  // its marks in order; the first is the mark it started at
    i64 last_when = 0;    // the newest mark's time

    trouble_t trouble_draw(bool may_kill, u32 typical_ms) {
        trouble_t t = {0, 0, 0};
        u32 d = rng.below(100);
        if (d < 12) {
            t.fault = 1 + rng.below(3);
            t.fault_at = 1 + rng.below(t.fault == 2 ? 8 : 200);
        } else if (may_kill && d < 24) {
            t.kill_ms = 1 + rng.below(typical_ms);
        }
#ifdef ZT_SOAK_PLANT
        // Without its faults and kills, whose effect hangs on moments, the
        // planted build takes the same road every time to its failure.
        t = {0, 0, 0};
#endif
        if (t.fault != 0) g.faults++;
        if (t.kill_ms != 0) g.kills++;
        return t;
    }

    // The made server's pages, mark 0.
    bool snapshot_first() {
        child_out_t r;
        std::string snap = mark_snap(0);
        bool ok = in_child({0, 0, 0}, [&](child_out_t* o) { o->rc = sample_snapshot(g_root.c_str(), DB, snap.c_str(), nullptr); }, &r);
        if (!ok || r.rc != 0) {
            wrong("snapshot failed (" + std::to_string(ok ? r.rc : -1) + ")");
            return false;
        }
        marks.push_back({snap, 0});
        return true;
    }

    // A restore gave mark m: a new line starts there, and the archives of
    // the one it ends (dead, named before the restore) are no longer needed.
    void line_new(u32 m, const std::vector<std::string>& dead) {
        line++;
        line_marks = {m};
        current = m;
        known = true;
        for (const std::string& f : dead) unlink(f.c_str());
    }

    // One step of the running server: changes, a checkpoint that archives or
    // one that leaves the redo in the online files, a snapshot, the mark.
    void op_change() {
        sample_change_opts_t co;
        sample_change_opts_default(&co);
        co.rewrite = 0.01 + 0.2 * rng.unit();
        co.take = 0.05 * rng.unit();
        co.compress = rng.unit();
        co.seed = rng.next();
        u32 ckpt_step = rng.below(2) == 0 ? 1 : 3;
        trouble_t t = trouble_draw(true, 1500);
        i64 now = dtm_now_seconds();
        while (now < last_when + MARK_GAP) {
            usleep(50000);
            now = dtm_now_seconds();
        }
        char text[32];
        dtm_packed_t when;
        if (sample_time_text(now, text, sizeof text) != 0 || dtm_packed_from_text(text, &when) != 0) {
            wrong("the time mark does not read");
            return;
        }
        // A mark may be in the log even when the step did not finish.
        last_when = now;
        u32 m = static_cast<u32>(marks.size());
        std::string snap = mark_snap(m);
        child_out_t r;
        bool ok = in_child(t, [&](child_out_t* o) {
            sample_change_result_t res;
            o->rc = sample_run_start(g_root.c_str());
            if (o->rc != 0) return;
            o->rc = sample_run_step(g_root.c_str(), DB, ckpt_step, &co, snap.c_str(), &when, &res);
            sample_run_stop();
        }, &r);
        if (ok && r.rc == 0) {
            marks.push_back({snap, now});
            line_marks.push_back(m);
            current = m;
            return;
        }
        if (t.fault == 0 && t.kill_ms == 0) {
            wrong("change failed (" + std::to_string(ok ? r.rc : -1) + ")");
            return;
        }
        if (ok && t.fault != 0) g.fault_failed++;
        known = false;
        after_trouble();
    }

    void list_trim() {
        if (sets.size() < MAX_SETS) return;
        child_out_t r;
        std::vector<std::string> names;
        for (const set_t& s : sets) names.push_back(s.name);
        in_child({0, 0, 0}, [&](child_out_t* o) {
            if (!lib_start()) {
                o->rc = -1;
                return;
            }
            for (const std::string& n : names)
                if (dll_bak_del(n.c_str(), DB) != 1) o->rc = -2;
            dll_sys_destroy();
        }, &r);
        if (r.rc != 0) wrong("the list could not be emptied (" + std::to_string(r.rc) + ")");
        sets.clear();
    }

    void op_backup(bool online) {
        if (!known) return;
        list_trim();
        bool full = sets.empty() || rng.below(3) == 0;
        u32 enc = rng.below(4);
        u32 compress = rng.below(2);
        u32 piece = rng.below(3) == 0 ? NO_LIMIT : 16 + rng.below(2);
        u32 policy = rng.below(2);
        std::string name = "s" + std::to_string(g_step);
        std::string path = std::string(g_paths.bak) + "/" + DB + "/" + name + ".bak";
        // The first set of a list is taken untroubled: every later kill and
        // fault needs a chain to go back to.
        trouble_t t = sets.empty() ? trouble_t{0, 0, 0} : trouble_draw(true, 600);
        child_out_t r;
        bool ok = in_child(t, [&](child_out_t* o) {
            if (!lib_start()) {
                o->rc = -1;
                return;
            }
            // An incremental set needs a listed base with the database's
            // stamp, which a restore sets to the restored chain's: without
            // one the set is taken full.
            if (!full && dll_bak_db_has_bakcup(DB) != 1) {
                full = true;
                o->diffs = 1;
            }
            if (online) {
                o->rc = sample_run_start(g_root.c_str());
                if (o->rc == 0) {
                    ini_params.bak_policy = policy;
                    o->rc = bak_exec_online(DB, name.c_str(), path.c_str(), "soak", full ? 0 : 1, piece, enc, PASSWORD, compress, 1);
                    sample_run_stop();
                }
            } else {
                o->rc = dll_bak_exec(DB, name.c_str(), path.c_str(), "soak", full ? 0 : 1, piece, enc, PASSWORD, compress);
            }
            dll_sys_destroy();
        }, &r);
        if (ok && r.diffs == 1) {
            full = true;
            g.full_for_base++;
        }
        if (ok && r.rc == 0) {
            sets.push_back({name, path, current, full, line});
            if (pieces_of(path).size() > 1) g.multi_piece++;
            if (online) g.online_policy[policy]++;
            if (!full) g.incr++;
            return;
        }
        if (t.fault == 0 && t.kill_ms == 0) {
            wrong(std::string("backup ") + name + " failed (" + std::to_string(ok ? r.rc : -1) + ")");
            return;
        }
        if (ok) {
            g.fault_failed++;
            // A failed backup leaves no piece behind.
            if (access(path.c_str(), F_OK) == 0 && r.rc != -3517)
                wrong("a failed backup (" + std::to_string(r.rc) + ") left " + path);
        } else {
            // Killed: the set may have been listed just before.
            child_out_t l;
            in_child({0, 0, 0}, [&](child_out_t* o) {
                char out[SAMPLE_PATH_BUF];
                o->rc = lib_start() ? dll_bak_get_by_name(name.c_str(), DB, out) : -1;
                dll_sys_destroy();
            }, &l);
            if (l.rc == 1) sets.push_back({name, path, current, full, line});
            else stray_check(path, online);
        }
        // An online backup ran the engine, whose checkpoint writes pages.
        if (online) known = false;
        after_trouble();
    }

    // A killed backup that was not listed may leave its first pieces behind.
    // Such a stray is harmless as long as nothing takes it for a set: it is
    // not listed (the list count after the kill says so), and a restore
    // named by its path refuses it before it writes anything, unless every
    // piece of it checks, when it is a whole set and restores right. The
    // soak then deletes it, as an operator would.
    void stray_check(const std::string& path, bool online) {
        std::vector<std::string> pieces = pieces_of(path);
        if (pieces.empty()) return;
        g.strays++;
        bool whole = true;
        child_out_t r;
        in_child({0, 0, 0}, [&](child_out_t* o) {
            if (!lib_start()) {
                o->rc = -1;
                return;
            }
            for (const std::string& p : pieces)
                if (dll_bak_file_check(p.c_str()) != 1) o->diffs = 1;
            dll_sys_destroy();
        }, &r);
        whole = r.rc == 0 && r.diffs == 0;
        // Only an offline kill leaves the database at a known mark to
        // compare with after the refusal.
        if (!whole && !online && known) {
            int rc = restore_into(path, {FORM_PLAIN, "", current, false}, {0, 0, 0}, &r);
            if (rc == 0) {
                wrong("the stray piece " + path + " of a killed backup was restored");
            } else {
                g.strays_refused++;
                g.refused[rc]++;
                unchanged_check(rc, path);
            }
        }
        for (const std::string& p : pieces) unlink(p.c_str());
    }

    // Restores the chain ending at the set at path, in the form asked, with
    // renames. Gives the restore's code (0: it was made), or 1 when the
    // child did not finish.
    int restore_into(const std::string& path, const form_ask_t& f, const trouble_t& t, child_out_t* r,
                     bool plant = false) {
        u32 rename_file = rng.below(3) == 0 ? 1 + rng.below(2) : 0;
        std::string new_path;
        if (rename_file != 0) {
            std::string dir = g_work + "/moved" + std::to_string(++moved);
            mkdir(dir.c_str(), 0750);
            new_path = dir + "/" + DB + "_f" + std::to_string(rename_file) + ".dbf";
        }
        std::string arch = std::string(g_paths.arch) + "/" + DB;
        bool ok = in_child(t, [&](child_out_t* o) {
            if (!lib_start()) {
                o->rc = -1;
                return;
            }
            int rc = dll_res_init(path.c_str(), 0);
            if (rc == 0) rc = dll_res_set_password(PASSWORD);
            if (rc == 0 && rename_file != 0 && dll_res_set_file_path(rename_file, new_path.c_str()) != 1) rc = -2;
            if (rc == 0 && f.form != FORM_PLAIN &&
                (dll_res_set_arch_num(1) != 1 || dll_res_set_arch_path(0, arch.c_str()) != 1))
                rc = -3;
            if (rc == 0 && f.form == FORM_UNTIL) rc = dll_res_set_until_time(f.until.c_str());
            if (plant) os_fault_seam.lose_write_from = 1;
            if (rc == 0) rc = dll_res_exec();
            dll_res_release();
            dll_sys_destroy();
            o->rc = rc;
        }, r);
        if (!ok) return 1;
        return r->rc;
    }

    // The server's start (which recovers) and stop, then the comparison with
    // mark m: false when it differs.
    bool start_and_compare(u32 m, bool redone, const std::string& what) {
        child_out_t r;
        bool ok = in_child({0, 0, 0}, engine_cycle, &r);
        if (!ok || r.rc != 0) {
            wrong(what + ": the server did not start after the restore (" + std::to_string(ok ? r.rc : -1) + ")");
            return false;
        }
        ok = in_child({0, 0, 0}, [&](child_out_t* o) { compare_into(m, redone, o); }, &r);
        if (!ok || r.rc != 0 || r.diffs != 0 || r.row_diffs != 0) {
            wrong(what + ": mark " + std::to_string(m) + " compared with " + std::to_string(r.diffs) +
                  " page and " + std::to_string(r.row_diffs) + " row differences (" + std::to_string(ok ? r.rc : -1) + ")");
            return false;
        }
        g.verified++;
        return true;
    }

    // A refused restore must leave the database as it was.
    void unchanged_check(int rc, const std::string& what) {
        child_out_t c;
        bool ok = in_child({0, 0, 0}, [&](child_out_t* o) { compare_into(current, false, o); }, &c);
        if (!ok || c.rc != 0 || c.diffs != 0 || c.row_diffs != 0)
            wrong("a restore refused (" + std::to_string(rc) + ") for " + what + " changed the database");
    }

    // The form of a restore of set i: archives only for a set of the present
    // line, whose redo they and the online files hold; a stop time the second
    // after a mark of the line, which keeps that mark's step and gives the
    // next mark's pages (the newest mark's after the last), now and then one
    // at or before the set's own mark, which the restore refuses or meets
    // right.
    form_ask_t form_draw(size_t i) {
        const set_t& s = sets[i];
        form_ask_t f = {FORM_PLAIN, "", s.mark, false};
        if (s.line != line || !known || rng.below(100) < 20) return f;
        size_t pos = static_cast<size_t>(std::find(line_marks.begin(), line_marks.end(), s.mark) - line_marks.begin());
        f.form = FORM_NEWEST;
        f.expect = line_marks.back();
        if (pos >= line_marks.size() || rng.below(100) < 30) return f;
        std::vector<size_t> later, early;
        for (size_t p = 0; p < line_marks.size(); p++) {
            if (marks[line_marks[p]].when == 0) continue;
            (p > pos ? later : early).push_back(p);
        }
        // A set at the line's newest mark has no later mark to stop at: it
        // is restored to the newest or asked for a time at or before its end.
        bool go_early = !early.empty() && (later.empty() ? rng.below(2) == 0 : rng.below(100) < 15);
        if (!go_early && later.empty()) return f;
        const std::vector<size_t>& from = go_early ? early : later;
        size_t p = from[rng.below(static_cast<u32>(from.size()))];
        i64 until = marks[line_marks[p]].when + 1;
        char text[32];
        if (sample_time_text(until, text, sizeof text) != 0) return f;
        // The restore takes only a stop time already past.
        while (dtm_now_seconds() <= until) usleep(50000);
        f.form = FORM_UNTIL;
        f.until = text;
        f.expect = p + 1 < line_marks.size() ? line_marks[p + 1] : line_marks[p];
        f.early = go_early;
        return f;
    }

    void op_restore() {
        if (sets.empty()) return;
        // Most restores take a set of the present line when there is one:
        // every restore starts a new line, so such sets are few.
        std::vector<size_t> on_line;
        for (size_t k = 0; k < sets.size(); k++)
            if (sets[k].line == line) on_line.push_back(k);
        size_t i = !on_line.empty() && rng.below(100) < 60 ? on_line[rng.below(static_cast<u32>(on_line.size()))]
                                                           : rng.below(static_cast<u32>(sets.size()));
        form_ask_t f = form_draw(i);
        trouble_t t = trouble_draw(true, 800);
        g.forms[f.form]++;
        if (f.early) g.until_early++;
        std::vector<std::string> dead = arch_files();
        child_out_t r;
        std::string what = "restore of " + sets[i].name + (f.form == FORM_PLAIN ? "" : " with archives") +
                           (f.form == FORM_UNTIL ? " until " + f.until : "");
        bool plant = false;
#ifdef ZT_SOAK_PLANT
        plant = g_step >= PLANT_STEP && sets[i].mark != current;
#endif
        int rc = restore_into(sets[i].path, f, t, &r, plant);
        if (rc == 0) {
            if (start_and_compare(f.expect, f.form != FORM_PLAIN, what)) {
                g.verified_form[f.form]++;
                line_new(f.expect, dead);
            }
            return;
        }
        if (f.early && rc == UNTIL_REFUSED) {
            g.refused[rc]++;
            unchanged_check(rc, what);
            return;
        }
        if (t.fault == 0 && t.kill_ms == 0) {
            wrong(what + " failed (" + std::to_string(rc) + ")", true);
            return;
        }
        if (rc != 1) {
            g.fault_failed++;
            g.refused[rc]++;
        }
        known = false;
        after_trouble();
    }

    // After a fault or a kill: the library starts on the control file pair
    // and key files, the list reads and holds what the soak listed, every
    // piece of every listed set checks, and every listed chain restores and
    // compares right, one after another into the server itself (the last
    // one leaves the database at its mark).
    void after_trouble() {
        child_out_t r;
        std::vector<std::string> paths;
        for (const set_t& s : sets) paths.push_back(s.path);
        bool ok = in_child({0, 0, 0}, [&](child_out_t* o) {
            if (!lib_start()) {
                o->rc = -1;
                return;
            }
            if (dll_bak_get_num(DB) != static_cast<int>(paths.size())) o->rc = -2;
            for (const std::string& p : paths) {
                std::vector<std::string> pieces = pieces_of(p);
                if (pieces.empty()) o->rc = -3;
                for (const std::string& piece : pieces)
                    if (dll_bak_file_check(piece.c_str()) != 1) o->rc = -3;
            }
            dll_sys_destroy();
        }, &r);
        if (!ok || r.rc != 0) {
            wrong("after a fault or kill the library, the list or a set is not sound (" + std::to_string(ok ? r.rc : -1) + ")", true);
            return;
        }
        if (sets.empty()) return;
        u32 first = rng.below(static_cast<u32>(sets.size()));
        for (size_t k = 0; k < sets.size() && !g_failed; k++) {
            const set_t& s = sets[(first + k) % sets.size()];
            std::vector<std::string> dead = arch_files();
            int rc = restore_into(s.path, {FORM_PLAIN, "", s.mark, false}, {0, 0, 0}, &r);
            if (rc != 0) {
                wrong("after a fault or kill the restore of " + s.name + " failed (" + std::to_string(rc) + ")", true);
                return;
            }
            if (!start_and_compare(s.mark, false, "restore of " + s.name + " after a fault or kill")) return;
            g.after_fault++;
            line_new(s.mark, dead);
        }
    }

    void op_damage() {
        if (sets.empty() || !known) return;
        size_t i = rng.below(static_cast<u32>(sets.size()));
        const set_t& s = sets[i];
        std::vector<std::string> pieces = pieces_of(s.path);
        if (pieces.empty()) {
            wrong("set " + s.name + " has no piece", true);
            return;
        }
        // Damage the set's own pieces or an older set of its chain alike.
        const std::string& victim = pieces[rng.below(static_cast<u32>(pieces.size()))];
        std::vector<u8> clean;
        if (!file_read(victim, &clean) || clean.empty()) {
            wrong("cannot read " + victim, true);
            return;
        }
        std::vector<u8> bad = clean;
        u32 how = rng.below(3);
        if (how == 0) {
            bad[rng.below(static_cast<u32>(bad.size()))] ^= static_cast<u8>(1 + rng.below(255));
        } else if (how == 1) {
            bad.resize(rng.below(static_cast<u32>(bad.size())));
        } else {
            u32 at = rng.below(static_cast<u32>(bad.size()));
            u32 len = std::min<u32>(static_cast<u32>(bad.size()) - at, 1 + rng.below(8192));
            for (u32 k = 0; k < len; k++) bad[at + k] = static_cast<u8>(rng.next());
        }
        file_write(victim, bad);
        std::vector<std::string> dead = arch_files();
        child_out_t r;
        int rc = restore_into(s.path, {FORM_PLAIN, "", s.mark, false}, {0, 0, 0}, &r);
        file_write(victim, clean);
        if (rc == 0) {
            if (start_and_compare(s.mark, false, "restore of damaged " + s.name)) {
                g.damaged_restored++;
                line_new(s.mark, dead);
            }
            return;
        }
        g.refused[rc]++;
        unchanged_check(rc, "damage to " + victim);
    }

    static bool file_read(const std::string& path, std::vector<u8>* out) {
        FILE* f = fopen(path.c_str(), "rb");
        if (f == nullptr) return false;
        fseek(f, 0, SEEK_END);
        long n = ftell(f);
        fseek(f, 0, SEEK_SET);
        out->resize(n > 0 ? static_cast<size_t>(n) : 0);
        bool ok = n >= 0 && fread(out->data(), 1, out->size(), f) == out->size();
        fclose(f);
        return ok;
    }
    static void file_write(const std::string& path, const std::vector<u8>& b) {
        FILE* f = fopen(path.c_str(), "wb");
        if (f == nullptr) return;
        if (!b.empty()) fwrite(b.data(), 1, b.size(), f);
        fclose(f);
    }

    void step() {
        u32 d = rng.below(100);
        op_kind_t k = d < 30 ? OP_CHANGE : d < 50 ? OP_BACKUP_OFF : d < 65 ? OP_BACKUP_ON : d < 88 ? OP_RESTORE : OP_DAMAGE;
        g.ops[k]++;
        switch (k) {
            case OP_CHANGE: op_change(); break;
            case OP_BACKUP_OFF: op_backup(false); break;
            case OP_BACKUP_ON: op_backup(true); break;
            case OP_RESTORE: op_restore(); break;
            default: op_damage(); break;
        }
        // A database left unknown is brought back by a restore before the
        // work goes on.
        if (!known && !g_failed) after_trouble();
    }
};

void table(u64 seed, double seconds) {
    printf("ztsoak: seed %llu, %llu steps in %.0f s\n", static_cast<unsigned long long>(seed),
           static_cast<unsigned long long>(g_step), seconds);
    auto row = [](const std::string& what, u64 n) {
        printf("  %-40s %10llu\n", what.c_str(), static_cast<unsigned long long>(n));
    };
    printf("  %-40s %10s\n", "what", "count");
    row(OP_NAMES[OP_CHANGE], g.ops[OP_CHANGE]);
    row(OP_NAMES[OP_BACKUP_OFF], g.ops[OP_BACKUP_OFF]);
    row(OP_NAMES[OP_BACKUP_ON], g.ops[OP_BACKUP_ON]);
    row("  taken with BAK_POLICY 0", g.online_policy[0]);
    row("  taken with BAK_POLICY 1", g.online_policy[1]);
    row("sets taken incremental", g.incr);
    row("  asked incremental, taken full: no base", g.full_for_base);
    row("sets cut into several pieces", g.multi_piece);
    row(OP_NAMES[OP_RESTORE], g.ops[OP_RESTORE]);
    row("  without archives", g.forms[FORM_PLAIN]);
    row("  with archives, to the newest mark", g.forms[FORM_NEWEST]);
    row("  with archives, until a mark's time", g.forms[FORM_UNTIL]);
    row("    of them at or before the set's end", g.until_early);
    row(OP_NAMES[OP_DAMAGE], g.ops[OP_DAMAGE]);
    row("faults injected", g.faults);
    row("  of them failing the operation", g.fault_failed);
    row("kills asked", g.kills);
    row("  of them landing mid-operation", g.kills_landed);
    row("stray pieces of killed backups", g.strays);
    row("  cut, refused by a restore", g.strays_refused);
    row("restores verified", g.verified);
    row("  without archives", g.verified_form[FORM_PLAIN]);
    row("  with archives, to the newest mark", g.verified_form[FORM_NEWEST]);
    row("  with archives, until a mark's time", g.verified_form[FORM_UNTIL]);
    row("  after a fault or kill", g.after_fault);
    row("  of a damaged set, restored right", g.damaged_restored);
    for (const auto& [code, n] : g.refused) row("restores refused with " + std::to_string(code), n);
    row("wrong", g.wrong);
    row("lost", g.lost);
}

int usage() {
    fprintf(stderr, "usage: ztsoak WORKDIR [--seconds N] [--seed S] [--replay-to STEP]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    u64 seconds = 60, seed = static_cast<u64>(time(nullptr)), replay_to = 0;
    for (int i = 2; i < argc; i++) {
        if (i + 1 >= argc) return usage();
        char* end = nullptr;
        u64 v = strtoull(argv[i + 1], &end, 10);
        if (end == argv[i + 1] || *end != '\0') return usage();
        if (strcmp(argv[i], "--seconds") == 0) seconds = v;
        else if (strcmp(argv[i], "--seed") == 0) seed = v;
        else if (strcmp(argv[i], "--replay-to") == 0) replay_to = v;
        else return usage();
        i++;
    }
    g_work = argv[1];
    mkdir(g_work.c_str(), 0750);
    char abs[SAMPLE_PATH_BUF];
    if (realpath(g_work.c_str(), abs) == nullptr) return usage();
    g_work = abs;
    g_root = g_work + "/server";
    std::string run = g_work + "/run";
    std::string marks = g_work + "/marks";
    if (access(g_root.c_str(), F_OK) == 0) {
        fprintf(stderr, "ztsoak: %s exists; give a new work folder\n", g_root.c_str());
        return 2;
    }
    mkdir(run.c_str(), 0750);
    mkdir(marks.c_str(), 0750);
    // The library's trace log goes to ../log beside the current folder.
    if (chdir(run.c_str()) != 0) return 2;
    signal(SIGPIPE, SIG_IGN);

    soak_t s;
    s.rng.s = seed;
    sample_opts_t opts;
    sample_opts_default(&opts);
    // Data files of 12 MiB: a set left uncompressed is over the smallest
    // piece size of 16 MiB and is cut into pieces.
    opts.data_files = 2;
    opts.data_file_bytes = 12u << 20;
    opts.used = 0.9;
    opts.nouse = 0;
    opts.roll_file_bytes = 1u << 20;
    opts.redo_file_bytes = 4u << 20;
    opts.seed = s.rng.next();
    child_out_t r;
    if (!in_child({0, 0, 0}, [&](child_out_t* o) {
            o->rc = sample_make(g_root.c_str(), &opts);
            if (o->rc == 0) o->rc = sample_paths_get(g_root.c_str(), &g_paths);
        }, &r) || r.rc != 0 || sample_paths_get(g_root.c_str(), &g_paths) != 0) {
        fprintf(stderr, "ztsoak: the sample server could not be made (%d)\n", r.rc);
        return 2;
    }
    printf("ztsoak: seed %llu, work folder %s\n", static_cast<unsigned long long>(seed), g_work.c_str());
    auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    if (s.snapshot_first()) {
        // A full set to start from, so that every kill has a chain to go back to.
        g_step = 1;
        g.ops[OP_BACKUP_OFF]++;
        s.op_backup(false);
        while (!g_failed) {
            if (replay_to != 0 ? g_step >= replay_to : elapsed() >= static_cast<double>(seconds)) break;
            g_step++;
            // Each step draws from its own stream of the seed, so that a
            // replay takes the same choices at the step however the moments
            // of earlier kills fell.
            s.rng.s = seed ^ (g_step * 0xD1B54A32D192ED03ull);
            s.step();
        }
    }
    table(seed, elapsed());
    if (g_failed) {
        printf("ztsoak: FAILED at step %llu: %s\n", static_cast<unsigned long long>(g_fail_step), g_fail_what.c_str());
        printf("ztsoak: replay with --seed %llu --replay-to %llu\n", static_cast<unsigned long long>(seed),
               static_cast<unsigned long long>(g_fail_step));
        return 1;
    }
    return 0;
}
