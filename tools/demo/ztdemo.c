/*
 * ztdemo: the library at work on a sample server, through its C interface.
 *
 *   ztdemo [--small] WORKDIR ZTSAMPLE
 *
 * In WORKDIR (which must be empty or missing) it makes a sample server with
 * the ztsample program, then: a full backup, changes, an incremental
 * backup, both compressed and encrypted, listed and checked; damages the
 * database's files; restores the chain with a rename and an until time; has
 * ztsample verify that every used page equals the last backup's and that
 * every row of every record page decodes to the row it was written as; and
 * prints a summary. Along the way it shows one record page as the engine's
 * page dump prints it. Exit code 0 when every step worked and neither check
 * found a difference.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "ztback.h"

/* Passed to every posix_spawn call so that ztsample runs with the demonstration's own environment. */
extern char** environ;

/* The database's name in every library call and every ztsample command line. */
#define DB "DB1"
/* The backups are written with this password, and the restore must be given the same one through
   dll_res_set_password. */
#define PASSWORD "demo password"
/* The size of every path buffer here; join ends the program rather than cut a path short. */
#define PATH_BUF 1024

/* The server's folder, WORKDIR/server, set once in main before any use. */
static char g_root[PATH_BUF];
/* Resolved by realpath to an absolute path, so that spawning still finds ztsample after main
   changes into the run folder; it is also each child's argv[0]. */
static char g_sample[PATH_BUF];

/* Monotonic, so a change of the wall clock cannot distort a step's duration; only differences of
   two readings are used. */
static double now_seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Returns 1 so that a caller can write `return fail(...)` and have main exit with code 1. */
static int fail(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fputs("ztdemo: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    return 1;
}

/* a + "/" + b into out; a path too long for the demonstration ends it. */
static void join(char* out, const char* a, const char* b) {
    /* snprintf returns the length it needed, so n >= PATH_BUF means the path did not fit and was
       cut. */
    int n = snprintf(out, PATH_BUF, "%s/%s", a, b);
    if (n < 0 || n >= PATH_BUF) {
        fail("path too long: %s/%s", a, b);
        exit(1);
    }
}

/* Runs ztsample with the arguments; its exit code, or -1 when it did not run. */
static int sample(const char* a1, const char* a2, const char* a3, const char* a4, const char* a5, const char* a6,
                  const char* a7) {
    /* A NULL among a1 to a7 ends argv early, so a caller passes fewer arguments by trailing NULLs;
       sample("rows", root, DB, NULL, ...) hands ztsample three. */
    char* argv[] = {g_sample, (char*)a1, (char*)a2, (char*)a3, (char*)a4, (char*)a5, (char*)a6, (char*)a7, NULL};
    pid_t pid;
    /* Flushed first so that the demonstration's buffered lines appear before the child's output. */
    fflush(stdout);
    if (posix_spawn(&pid, g_sample, NULL, NULL, argv, environ) != 0) return -1;
    int status = 0;
    /* A child killed by a signal counts as not run (-1), like one that failed to start. */
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

static unsigned long long file_size(const char* path) {
    struct stat st;
    /* A file that cannot be stat'ed counts as 0 bytes. */
    return stat(path, &st) == 0 ? (unsigned long long)st.st_size : 0;
}

/* The pieces of a set named stem in folder: stem.bak, stem_2.bak, ...; their
 * number, and their sizes added into *bytes. Each piece is checked. */
static int pieces_check(const char* folder, const char* stem, unsigned long long* bytes, int* sound) {
    int n = 0;
    *sound = 1;
    /* Counting stops at the first missing piece: with full.bak and full_2.bak present and
       full_3.bak missing, n is 2, and a later full_4.bak is not seen. */
    for (int k = 1;; k++) {
        char name[256], path[PATH_BUF];
        if (k == 1) snprintf(name, sizeof name, "%s.bak", stem);
        else snprintf(name, sizeof name, "%s_%d.bak", stem, k);
        join(path, folder, name);
        if (access(path, F_OK) != 0) break;
        n++;
        *bytes += file_size(path);
        /* A zero from dll_bak_file_check marks the whole set unsound, while the remaining pieces
           are still counted. */
        if (!dll_bak_file_check(path)) *sound = 0;
    }
    return n;
}

/* The bytes of the database's data and rollback files. */
static unsigned long long db_bytes(const char* data_dir) {
    unsigned long long total = 0;
    DIR* d = opendir(data_dir);
    if (d == NULL) return 0;
    struct dirent* e;
    while ((e = readdir(d)) != NULL) {
        size_t n = strlen(e->d_name);
        /* Every name ending in ".dbf" counts, which covers both the main and the roll files; n > 4
           leaves out a name that is only ".dbf". */
        if (n > 4 && strcmp(e->d_name + n - 4, ".dbf") == 0) {
            char p[PATH_BUF];
            join(p, data_dir, e->d_name);
            total += file_size(p);
        }
    }
    closedir(d);
    return total;
}

/* Overwrites count pages from page `from` of a file with a pattern. */
static int pages_overwrite(const char* path, long from, long count, long page_size) {
    FILE* f = fopen(path, "r+b");
    if (f == NULL) return 0;
    char* junk = malloc((size_t)page_size);
    /* Each step runs only while the previous ones succeeded; the offset is a page number times the
       page size, so from = 1 starts at the second page. */
    int ok = junk != NULL && fseek(f, from * page_size, SEEK_SET) == 0;
    if (ok) memset(junk, 0x5A, (size_t)page_size);
    for (long i = 0; ok && i < count; i++) ok = fwrite(junk, 1, (size_t)page_size, f) == (size_t)page_size;
    free(junk);
    /* 1 only when the file opened, every page was written and the close succeeded. */
    return fclose(f) == 0 && ok;
}

static int list_sets(void) {
    int n = dll_bak_get_num(DB);
    printf("  %d set(s) of %s listed:\n", n, DB);
    for (int i = 0; i < n; i++) {
        char path[257], db[129], name[129], text[257], when[32], base[129], ver[129], style[129], adir[257], bdir[257];
        uint32_t type, offline, ps, es, cf, sw, rps, uf, dv, di, rsv, af, enc, zip;
        if (!dll_bak_get_by_id(i, DB, path) ||
            !dll_bak_info_get(path, db, name, text, &type, &offline, when, base, &ps, &es, &cf, &sw, &rps, &uf, &dv,
                              &di, ver, &rsv, &af, style, adir, bdir, &enc, &zip))
            return 0;
        /* Cuts the time text at its first newline so that each set stays on one printed line. */
        when[strcspn(when, "\n")] = '\0';
        /* Type 1 is printed as incremental with its base's name; any other type as full with "no
           base". */
        printf("    %-6s %-11s at %s, %s%s%s, compressed %u, encryption %u, %s\n", name,
               type == 1 ? "incremental" : "full", when, type == 1 ? "base " : "", type == 1 ? base : "",
               type == 1 ? "" : "no base", zip, enc, path);
    }
    return 1;
}

static int backup(const char* name, uint32_t type, const char* folder, double* seconds) {
    char path[PATH_BUF];
    char file[256];
    /* %.250s keeps the name short enough that it and ".bak" fit the 256-byte buffer. */
    snprintf(file, sizeof file, "%.250s.bak", name);
    join(path, folder, file);
    double t0 = now_seconds();
    int rc = dll_bak_exec(DB, name, path, "ztdemo", type, 16, 2, PASSWORD, 1);
    *seconds = now_seconds() - t0;
    if (rc != 0) return fail("backup %s failed with %d", name, rc);
    printf("  %s backup %s written in %.2f s\n", type == 1 ? "incremental" : "full", name, *seconds);
    return 0;
}

int main(int argc, char** argv) {
    /* --small shifts both positional arguments one place, which is why the count check expects 3 +
       small. */
    int small = argc > 1 && strcmp(argv[1], "--small") == 0;
    if (argc != 3 + small) {
        fprintf(stderr, "usage: ztdemo [--small] WORKDIR ZTSAMPLE\n");
        return 2;
    }
    if (realpath(argv[2 + small], g_sample) == NULL) return fail("no ztsample at %s", argv[2 + small]);
    const char* work = argv[1 + small];
    /* An existing WORKDIR is accepted here; whether the server folder inside it is empty is left
       to ztsample make. */
    if (mkdir(work, 0750) != 0 && errno != EEXIST) return fail("cannot make %s", work);
    char work_abs[PATH_BUF], run_dir[PATH_BUF];
    if (realpath(work, work_abs) == NULL) return fail("cannot find %s", work);
    join(g_root, work_abs, "server");
    /* The library's trace log goes to ../log beside the current folder. */
    join(run_dir, work_abs, "run");
    /* mkdir fails when "run" already exists, so a second run in the same WORKDIR stops here. The
       library's log lands beside this folder, as noted above. */
    if (mkdir(run_dir, 0750) != 0 || chdir(run_dir) != 0) return fail("cannot use %s", run_dir);

    const char* file_size_opt = small ? "2M" : "64M";
    printf("1. a sample server in %s\n", g_root);
    /* Make is spawned directly rather than through sample() because it takes more than seven
       arguments. */
    char* make_argv[] = {g_sample, "make", g_root, "--files", "3", "--file-size", (char*)file_size_opt,
                         "--roll-size", small ? "1M" : "16M", "--seed", "7", NULL};
    pid_t pid;
    int status = 0;
    fflush(stdout);
    if (posix_spawn(&pid, g_sample, NULL, NULL, make_argv, environ) != 0 || waitpid(pid, &status, 0) < 0 ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail("ztsample make failed");

    printf("  page 33 of data file 1, a page of rows, as the page dump shows it:\n");
    /* The arguments "0", "1" and "33" name group 0, file 1 and page 33, as the line printed above
       says. */
    if (sample("dump", g_root, DB, "0", "1", "33", "--no-pause") != 0) return fail("ztsample dump failed");

    char ini[PATH_BUF], data[PATH_BUF], bak[PATH_BUF], snap[PATH_BUF], tmp[PATH_BUF];
    join(ini, g_root, "zt.ini");
    join(tmp, g_root, "data");
    join(data, tmp, DB);
    join(tmp, g_root, "bak");
    join(bak, tmp, DB);
    join(snap, work_abs, "newest.snap");
    if (!dll_sys_init(ini)) return fail("dll_sys_init(%s) failed", ini);
    /* Measured once, before any backup or change, and used later as the denominator of every
       summary ratio. */
    unsigned long long db_total = db_bytes(data);
    /* Read from the library once it has started, and used for the byte offsets of the damage in
       step 4. */
    long page_size = dll_get_page_size();

    printf("2. backups, compressed and encrypted, in pieces of at most 16 MB\n");
    double t_full = 0, t_inc = 0;
    if (backup("full", 0, bak, &t_full) != 0) return 1;
    printf("3. the server changes its pages\n");
    /* The library is stopped for each ztsample run that works on the server's files and started
       again afterwards. */
    dll_sys_destroy();
    if (sample("change", g_root, DB, "--seed", "8", NULL, NULL) != 0) return fail("ztsample change failed");
    if (!dll_sys_init(ini)) return fail("dll_sys_init failed");
    if (backup("inc", 1, bak, &t_inc) != 0) return 1;
    if (!list_sets()) return fail("the list does not read");
    unsigned long long full_bytes = 0, inc_bytes = 0;
    int full_sound, inc_sound;
    int full_pieces = pieces_check(bak, "full", &full_bytes, &full_sound);
    int inc_pieces = pieces_check(bak, "inc", &inc_bytes, &inc_sound);
    printf("  checked: full %d piece(s) %s, inc %d piece(s) %s\n", full_pieces, full_sound ? "sound" : "BROKEN",
           inc_pieces, inc_sound ? "sound" : "BROKEN");
    if (!full_sound || !inc_sound) return fail("a piece failed its check");
    dll_sys_destroy();
    /* Taken after the incremental backup, so the snapshot records the pages that the restore must
       bring back. */
    if (sample("snapshot", g_root, DB, snap, NULL, NULL, NULL) != 0) return fail("ztsample snapshot failed");

    printf("4. the database's files are damaged\n");
    char f0[PATH_BUF], f1[PATH_BUF], f2[PATH_BUF], renamed[PATH_BUF];
    join(f0, data, DB "_main0.dbf");
    join(f1, data, DB "_main1.dbf");
    join(f2, data, DB "_main2.dbf");
    /* File 0 loses pages 1 to 40 and file 2 its first two pages, while file 1 is deleted; because
       of the short-circuit, a failure stops the remaining damage. */
    if (!pages_overwrite(f0, 1, 40, page_size) || !pages_overwrite(f2, 0, 2, page_size) || unlink(f1) != 0)
        return fail("cannot damage the files");
    printf("  %s: 40 pages overwritten; %s: its header overwritten; %s: deleted\n", f0, f2, f1);
    /* The exit code is ignored: at this point verify is expected to find differences, and at most
       four are shown. */
    sample("verify", g_root, DB, snap, "--blank", "--show", "4");

    printf("5. the chain restored, file 2 renamed, with an until time\n");
    if (!dll_sys_init(ini)) return fail("dll_sys_init failed");
    char inc_path[PATH_BUF];
    join(inc_path, bak, "inc.bak");
    join(renamed, work_abs, "moved/" DB "_main1.dbf");
    /* Roll-forward may go up to a second past the newest backup. */
    char db[129], name[129], text[257], when[32], base[129], ver[129], style[129], adir[257], bdir[257];
    /* Only receives the numeric fields; of everything read, only `when` is used. */
    uint32_t u[14];
    if (!dll_bak_info_get(inc_path, db, name, text, &u[0], &u[1], when, base, &u[2], &u[3], &u[4], &u[5], &u[6],
                          &u[7], &u[8], &u[9], ver, &u[10], &u[11], style, adir, bdir, &u[12], &u[13]))
        return fail("the newest set does not read");
    struct tm tm = {0};
    /* The time is read as local "Y-M-D h:m:s"; the tm fields then move to a year from 1900 and a
       month from 0, and tm_isdst = -1 lets mktime decide summer time. For 10:00:05 the until time
       becomes 10:00:06. */
    if (sscanf(when, "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6)
        return fail("bad backup time %s", when);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    time_t until_t = mktime(&tm) + 1;
    while (time(NULL) <= until_t) usleep(100000);
    char until[32];
    strftime(until, sizeof until, "%Y-%m-%d %H:%M:%S", localtime(&until_t));
    double t0 = now_seconds();
    /* Each step runs only while rc is still 0; -1 marks a rejected password and -2 a path that was
       not taken (any result but 1). */
    int rc = dll_res_init(inc_path, 0);
    if (rc == 0 && dll_res_set_password(PASSWORD) != 0) rc = -1;
    if (rc == 0 && dll_res_set_file_path(2, renamed) != 1) rc = -2;
    if (rc == 0) rc = dll_res_set_until_time(until);
    if (rc == 0) rc = dll_res_exec();
    /* Released whether or not the restore worked. */
    dll_res_release();
    double t_res = now_seconds() - t0;
    if (rc != 0) return fail("restore failed with %d", rc);
    printf("  restored in %.2f s, until %s; file 2 now at %s\n", t_res, until, renamed);
    dll_sys_destroy();

    printf("6. every used page against the newest backup's, every row against what it was written as\n");
    /* With --blank, verify also requires every page not in use to be blank as a restore writes it. */
    if (sample("verify", g_root, DB, snap, "--blank", NULL, NULL) != 0) return fail("verify found differences");
    if (sample("rows", g_root, DB, NULL, NULL, NULL, NULL) != 0) return fail("the rows check found differences");

    printf("7. summary\n");
    /* MiB are 1048576 bytes; the kept share is the set's bytes over the database's, so a 50 MiB
       set of 200 MiB files shows 25%. */
    double mb = (double)db_total / 1048576.0;
    printf("  sets: 2 (full, incremental); pieces: %d + %d\n", full_pieces, inc_pieces);
    printf("  database files: %.1f MiB; full set %.1f MiB (%.1f%% kept), incremental %.1f MiB (%.1f%% kept)\n", mb,
           (double)full_bytes / 1048576.0, 100.0 * (double)full_bytes / (double)db_total,
           (double)inc_bytes / 1048576.0, 100.0 * (double)inc_bytes / (double)db_total);
    /* Each throughput divides the database files' size, not the bytes a step actually wrote, by
       that step's seconds. */
    printf("  throughput over the database's files: full backup %.0f MiB/s, incremental %.0f MiB/s, restore %.0f MiB/s\n",
           mb / t_full, mb / t_inc, mb / t_res);
    return 0;
}
