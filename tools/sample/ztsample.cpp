// ztsample: makes, changes, snapshots, verifies and describes a sample
// server on disk, checks its rows and dumps its pages. Exit code 0 on
// success (verify and rows: no difference), 1 when verify or rows found
// differences, 2 on a usage error or a failure.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ctl/ctl_sys.h"
#include "dta/dta_layout.h"
#include "os/os_file.h"
#include "os/os_mem.h"
#include "rlog/rlog3_addr.h"
#include "rlog/rlog3_hdr.h"
#include "sample.h"
#include "util/util_byte.h"
#include "util/util_globals.h"

namespace {

// Exit code when verify or rows ran but found differences; EXIT_FAILED covers usage errors and
// failures alike.
constexpr int EXIT_DIFFERS = 1;
constexpr int EXIT_FAILED = 2;

void usage() {
    fprintf(stderr,
            "usage:\n"
            "  ztsample make DIR [--page-size N] [--extent N] [--redo-page N] [--dbs N]\n"
            "                    [--files N] [--file-size S] [--roll-files N] [--roll-size S]\n"
            "                    [--redo-files N] [--redo-size S] [--used F] [--scatter F]\n"
            "                    [--compress F] [--nouse F] [--seg F] [--seed N]\n"
            "  ztsample change DIR DB [--rewrite F] [--take F] [--compress F] [--seed N]\n"
            "  ztsample snapshot DIR DB FILE\n"
            "  ztsample verify DIR DB FILE [--blank] [--show N]\n"
            "  ztsample rows DIR DB [--show N]\n"
            "  ztsample dump DIR DB GROUP FILE PAGE [--no-pause]\n"
            "  ztsample info DIR\n"
            "sizes S take a K, M or G suffix; shares F lie from 0 to 1\n");
}

// Maps a sample error code to the text printed by fail and info; an unlisted code reads as failed.
const char* error_text(int rc) {
    switch (rc) {
        case SAMPLE_ERR_ARG: return "an option or argument is out of range";
        case SAMPLE_ERR_EXISTS: return "the folder is not empty";
        case SAMPLE_ERR_PATH: return "a path is too long";
        case SAMPLE_ERR_IO: return "a file could not be created, read or written";
        case SAMPLE_ERR_CATALOG: return "the catalogue did not start or a change failed";
        case SAMPLE_ERR_NO_DB: return "no such database";
        case SAMPLE_ERR_REDO: return "the first redo log file is torn, untagged or not consistent";
        case SAMPLE_ERR_LOG_FULL: return "the first redo log file has no room left";
        case SAMPLE_ERR_FORMAT: return "a data file whose header or descriptors do not read";
        case SAMPLE_ERR_SNAPSHOT: return "not a snapshot file";
        case SAMPLE_ERR_CIPHER: return "the crypto engine for the enciphered column does not start";
        case SAMPLE_ERR_MEMORY: return "out of memory";
        default: return "failed";
    }
}

// Always yields EXIT_FAILED, so a command can return it directly; rc appears only in the message.
int fail(const char* what, int rc) {
    fprintf(stderr, "ztsample %s: %s (%d)\n", what, error_text(rc), rc);
    return EXIT_FAILED;
}

// Reads a decimal count with an optional K, M or G suffix of 2^10, 2^20 or 2^30: "4K" gives 4096,
// and "3X" fails on the trailing letter.
bool parse_u64(const char* s, u64* out) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(s, &end, 10);
    // strtoull would accept a leading minus and negate the value, so a minus is refused here;
    // errno catches values past 64 bits.
    if (errno != 0 || end == s || *s == '-') return false;
    u64 mult = 1;
    if (*end == 'K' || *end == 'k') mult = 1ull << 10;
    if (*end == 'M' || *end == 'm') mult = 1ull << 20;
    if (*end == 'G' || *end == 'g') mult = 1ull << 30;
    if (mult != 1) end++;
    // The product must fit 64 bits: with G, v may be at most 2^34 - 1.
    if (*end != '\0' || v > ~0ull / mult) return false;
    *out = v * mult;
    return true;
}

// As parse_u64 but within 32 bits: "4G" is 2^32 and fails, while "4095M" is 4293918720 and passes.
bool parse_u32(const char* s, u32* out) {
    u64 v;
    if (!parse_u64(s, &v) || v > 0xFFFFFFFFu) return false;
    *out = static_cast<u32>(v);
    return true;
}

bool parse_share(const char* s, double* out) {
    char* end = nullptr;
    double v = strtod(s, &end);
    // The negated test also rejects NaN, which fails both comparisons; 0 and 1 themselves are
    // allowed.
    if (end == s || *end != '\0' || !(v >= 0 && v <= 1)) return false;
    *out = v;
    return true;
}

// One "--name value" option bound to a field.
struct opt_t {
    // Matched exactly against argv entries, dashes included.
    const char* name;
    // Exactly one of the three targets is set; options_read tries u32v, then u64v, then share, and
    // parses into the first that is set.
    u32* u32v;
    u64* u64v;
    double* share;
};

// Reads options from argv[i] on; false on an unknown one or a bad value.
bool options_read(int argc, char** argv, int i, const opt_t* opts, size_t n, bool* blank = nullptr) {
    for (; i < argc; i++) {
        // --blank takes no value and is known only to callers that pass a flag for it; for the
        // rest it is an unknown option.
        if (blank != nullptr && strcmp(argv[i], "--blank") == 0) {
            *blank = true;
            continue;
        }
        const opt_t* o = nullptr;
        // There is no break, so if two entries shared a name the last would win.
        for (size_t k = 0; k < n; k++)
            if (strcmp(argv[i], opts[k].name) == 0) o = &opts[k];
        // An option given last, with no value after it, is refused like an unknown one.
        if (o == nullptr || i + 1 >= argc) {
            fprintf(stderr, "ztsample: unknown or incomplete option %s\n", argv[i]);
            return false;
        }
        // The value is consumed here, so the loop's i++ moves on to the next option name.
        const char* v = argv[++i];
        bool ok = o->u32v ? parse_u32(v, o->u32v) : o->u64v ? parse_u64(v, o->u64v) : parse_share(v, o->share);
        if (!ok) {
            fprintf(stderr, "ztsample: bad value %s for %s\n", v, o->name);
            return false;
        }
    }
    return true;
}

// Elapsed time on the steady clock, which does not jump with clock changes, in fractional seconds.
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int cmd_make(int argc, char** argv) {
    if (argc < 3) return usage(), EXIT_FAILED;
    sample_opts_t o;
    sample_opts_default(&o);
    const opt_t opts[] = {
        {"--page-size", &o.page_size, nullptr, nullptr}, {"--extent", &o.extent_pages, nullptr, nullptr},
        {"--redo-page", &o.rlog_page_size, nullptr, nullptr}, {"--dbs", &o.db_count, nullptr, nullptr},
        {"--files", &o.data_files, nullptr, nullptr}, {"--file-size", nullptr, &o.data_file_bytes, nullptr},
        {"--roll-files", &o.roll_files, nullptr, nullptr}, {"--roll-size", nullptr, &o.roll_file_bytes, nullptr},
        {"--redo-files", &o.redo_files, nullptr, nullptr}, {"--redo-size", nullptr, &o.redo_file_bytes, nullptr},
        {"--used", nullptr, nullptr, &o.used}, {"--scatter", nullptr, nullptr, &o.scatter},
        {"--compress", nullptr, nullptr, &o.compress}, {"--nouse", nullptr, nullptr, &o.nouse},
        {"--seg", nullptr, nullptr, &o.seg},
        {"--seed", nullptr, &o.seed, nullptr}};
    // argv[2] is the server folder; options start at argv[3], after it.
    if (!options_read(argc, argv, 3, opts, zt_countof(opts))) return EXIT_FAILED;
    auto t0 = std::chrono::steady_clock::now();
    int rc = sample_make(argv[2], &o);
    if (rc != 0) return fail("make", rc);
    // The bytes the made files take, since each database has its own data, roll and redo files.
    // Two databases of 4 data files of 64 MiB, and nothing else, make 512 MiB.
    u64 bytes = o.db_count * (o.data_files * o.data_file_bytes + o.roll_files * o.roll_file_bytes +
                              o.redo_files * o.redo_file_bytes);
    double s = seconds_since(t0);
    sample_paths_t paths;
    sample_paths_get(argv[2], &paths);
    // The rate falls back to 0 when the run took no measurable time.
    printf("made %u database(s), %.1f MiB of files, in %.2f s (%.0f MiB/s)\nINI file: %s\n", o.db_count,
           bytes / 1048576.0, s, s > 0 ? bytes / 1048576.0 / s : 0.0, paths.ini);
    return 0;
}

// Prints high:low, then splits low into a page above bit 12 and a 12-bit offset: low 0x3010 is
// page 3, offset 16.
void lsn_print(const char* label, lsn_t a) {
    printf("%s %u:%u (window %u, page %u, offset %u)", label, lsn_get_high(a), lsn_get_low(a), lsn_get_high(a),
           lsn_get_low(a) >> 12, lsn_get_low(a) & 0xFFF);
}

int cmd_change(int argc, char** argv) {
    if (argc < 4) return usage(), EXIT_FAILED;
    sample_change_opts_t o;
    sample_change_opts_default(&o);
    const opt_t opts[] = {{"--rewrite", nullptr, nullptr, &o.rewrite},
                          {"--take", nullptr, nullptr, &o.take},
                          {"--compress", nullptr, nullptr, &o.compress},
                          {"--seed", nullptr, &o.seed, nullptr}};
    // DIR and DB take argv[2] and argv[3]; options follow from argv[4].
    if (!options_read(argc, argv, 4, opts, zt_countof(opts))) return EXIT_FAILED;
    sample_change_result_t res;
    int rc = sample_change(argv[2], argv[3], &o, &res, nullptr, 0);
    if (rc != 0) return fail("change", rc);
    printf("%s: %u pages rewritten, %u taken into use, %u space pages changed\n", argv[3], res.rewritten, res.taken,
           res.space);
    // The two calls print the old and new checkpoints on one line, as "checkpoint ... -> ...".
    lsn_print("checkpoint", res.old_ckpt);
    lsn_print(" ->", res.new_ckpt);
    printf("\n");
    return 0;
}

int cmd_snapshot(int argc, char** argv) {
    // Takes exactly DIR, DB and the snapshot file, with no options.
    if (argc != 5) return usage(), EXIT_FAILED;
    u64 pages = 0;
    int rc = sample_snapshot(argv[2], argv[3], argv[4], &pages);
    if (rc != 0) return fail("snapshot", rc);
    printf("%s: %llu used pages in %s\n", argv[3], static_cast<unsigned long long>(pages), argv[4]);
    return 0;
}

const char* diff_text(u32 kind) {
    switch (kind) {
        case SAMPLE_DIFF_CONTENT: return "content differs";
        case SAMPLE_DIFF_NOT_USED: return "used in the snapshot, not in use now";
        case SAMPLE_DIFF_NEW_USED: return "in use now, not in the snapshot";
        case SAMPLE_DIFF_NOT_BLANK: return "not in use and not blank";
        case SAMPLE_DIFF_SIZE: return "file size differs; pages now";
        case SAMPLE_DIFF_MISSING: return "file missing or unreadable";
        case SAMPLE_DIFF_EXTRA: return "file not in the snapshot";
        default: return "?";
    }
}

int cmd_verify(int argc, char** argv) {
    if (argc < 5) return usage(), EXIT_FAILED;
    bool blank = false;
    // Up to 20 differences are shown by default; --show sets both how many are listed and the
    // buffer that holds them.
    u32 show = 20;
    const opt_t opts[] = {{"--show", &show, nullptr, nullptr}};
    if (!options_read(argc, argv, 5, opts, zt_countof(opts), &blank)) return EXIT_FAILED;
    std::vector<sample_page_ref_t> diffs(show);
    u32 count = 0;
    int rc = sample_verify(argv[2], argv[3], argv[4], blank ? SAMPLE_VERIFY_BLANK : 0, diffs.data(), show, &count);
    if (rc != 0) return fail("verify", rc);
    for (u32 i = 0; i < count && i < show; i++)
        printf("group %u file %u page %u: %s\n", diffs[i].group_id, diffs[i].file_id, diffs[i].page_no,
               diff_text(diffs[i].kind));
    // count includes differences past the buffer, so the remainder is reported as a number only.
    if (count > show) printf("... and %u more\n", count - show);
    printf("%s: %u difference(s)\n", argv[3], count);
    // Any difference gives exit 1, even when none were shown.
    return count == 0 ? 0 : EXIT_DIFFERS;
}

const char* row_diff_text(u32 kind) {
    switch (kind) {
        case SAMPLE_ROWS_PAGE: return "not a sound record page";
        case SAMPLE_ROWS_DECODE: return "record does not decode";
        case SAMPLE_ROWS_VALUE: return "row differs from its regenerated row";
        case SAMPLE_ROWS_ORDER: return "key out of order or not of this page";
        case SAMPLE_ROWS_LSN: return "row LSN null or above the page's";
        case SAMPLE_ROWS_SLOTS: return "value-slot page holds a flag no slot has";
        case SAMPLE_ROWS_FILE: return "file missing or unreadable";
        default: return "?";
    }
}

int cmd_rows(int argc, char** argv) {
    if (argc < 4) return usage(), EXIT_FAILED;
    u32 show = 20;
    const opt_t opts[] = {{"--show", &show, nullptr, nullptr}};
    if (!options_read(argc, argv, 4, opts, zt_countof(opts))) return EXIT_FAILED;
    std::vector<sample_row_diff_t> diffs(show);
    sample_rows_result_t res;
    // Checks every record page of the database and fills in the first show differences.
    int rc = sample_rows_verify(argv[2], argv[3], diffs.data(), show, &res);
    if (rc != 0) return fail("rows", rc);
    for (u32 i = 0; i < res.count && i < show; i++)
        printf("group %u file %u page %u slot %u: %s\n", diffs[i].group_id, diffs[i].file_id, diffs[i].page_no,
               diffs[i].slot, row_diff_text(diffs[i].kind));
    if (res.count > show) printf("... and %u more\n", res.count - show);
    // pages counts every record page looked at, sound or not.
    printf("%s: %llu rows on %llu record pages, %u difference(s)\n", argv[3], static_cast<unsigned long long>(res.rows),
           static_cast<unsigned long long>(res.pages), res.count);
    return res.count == 0 ? 0 : EXIT_DIFFERS;
}

int cmd_dump(int argc, char** argv) {
    // Takes DIR, DB, GROUP, FILE and PAGE, plus an optional --no-pause as the eighth argument and
    // nothing else.
    if (argc < 7 || argc > 8) return usage(), EXIT_FAILED;
    bool pause = true;
    if (argc == 8) {
        if (strcmp(argv[7], "--no-pause") != 0) return usage(), EXIT_FAILED;
        pause = false;
    }
    u32 group, file, page;
    // Group and file must fit 16 bits, as the dump takes them as u16; the page number takes the
    // full 32.
    if (!parse_u32(argv[4], &group) || !parse_u32(argv[5], &file) || !parse_u32(argv[6], &page) || group > 0xFFFF ||
        file > 0xFFFF) {
        fprintf(stderr, "ztsample dump: bad page address %s %s %s\n", argv[4], argv[5], argv[6]);
        return EXIT_FAILED;
    }
    // With pause, stdin is passed so the dump can wait on it; --no-pause passes null instead.
    int rc = sample_page_dump(argv[2], argv[3], static_cast<u16>(group), static_cast<u16>(file), page, stdout,
                              pause ? stdin : nullptr);
    return rc != 0 ? fail("dump", rc) : 0;
}

void redo_describe(const char* path) {
    u8 hdr[RLOG3_HDR_SIZE];
    // An unreadable header gets one line and no fields.
    if (!rlog3_hdr_read(path, hdr)) {
        printf("  redo %s: unreadable\n", path);
        return;
    }
    // The tag and checksum results are shown rather than acted on, so a damaged header still
    // prints its fields.
    printf("  redo %s: state %u, magic %u, tags %s, checksum %s, ", path, rlog3_hdr_state_get(hdr),
           rlog3_hdr_magic_get(hdr), rlog3_hdr_tags_ok(hdr) ? "ok" : "bad", rlog3_hdr_check(hdr) ? "ok" : "bad");
    lsn_print("checkpoint", rlog3_hdr_ckpt_lsn_get(hdr));
    printf(", %u of %u log pages used\n", rlog3_hdr_used_get(hdr), rlog3_hdr_file_size_get(hdr));
}

int db_describe(const char* root, const char* name) {
    std::vector<sample_file_t> files(256);
    u32 n = 0;
    // At most 256 files are described.
    int rc = sample_db_files(root, name, files.data(), static_cast<u32>(files.size()), &n);
    if (rc != 0) return rc;
    printf("database %s: %u files\n", name, n);
    for (u32 i = 0; i < n && i < files.size(); i++) {
        const sample_file_t& f = files[i];
        if (f.group_id == SAMPLE_GROUP_RLOG) {
            // A run of redo-group files is described once, by its first file or by file 0. For the
            // list data, redo 0, redo 1, only redo 0 is printed.
            if (f.file_id == 0 || i == 0 || files[i - 1].group_id != SAMPLE_GROUP_RLOG) redo_describe(f.path);
            continue;
        }
        sample_file_info_t info;
        rc = sample_file_info(f.path, &info);
        // A file that does not read is named with its error and skipped, and the database still
        // counts as described.
        if (rc != 0) {
            printf("  group %u file %u %s: %s\n", f.group_id, f.file_id, f.path, error_text(rc));
            continue;
        }
        printf("  group %u file %u %s: %u pages, free_pageno %u, %u in use; extents FULL %u FRAG %u FREE %u NOUSE %u",
               f.group_id, f.file_id, f.path, info.size, info.free_pageno, info.used, info.extents[0],
               info.extents[1], info.extents[2], info.extents[3]);
        // SEG is printed only for files that have such extents.
        if (info.extents[4] != 0) printf(" SEG %u", info.extents[4]);
        printf("\n");
    }
    return 0;
}

int cmd_info(int argc, char** argv) {
    if (argc != 3) return usage(), EXIT_FAILED;
    const char* root = argv[2];
    // Sets the page, extent and redo page sizes from the server's settings, which the next line
    // prints.
    int rc = sample_geometry_load(root);
    if (rc != 0) return fail("info", rc);
    printf("server %s: pages of %u bytes, extents of %u pages, redo pages of %u bytes\n", root, g_page_size,
           fspace_extent_pages, g_rlog_page_size);
    // The databases the system control file lists.
    sample_paths_t paths;
    sample_paths_get(root, &paths);
    char sys[SAMPLE_PATH_BUF + 16];
    // The system control file lives in the first control folder.
    snprintf(sys, sizeof sys, "%s/%s", paths.ctl1, CTL_SYS_FILE1_NAME);
    os_file_t f = os_file_open_existing(sys, OS_FILE_SYNC);
    os_aligned_buf page(CTL_PAGE_SIZE);
    // A missing file, a failed buffer or an unreadable first page all fail with an I/O error; the
    // file is closed if it was opened.
    if (f == OS_FILE_NONE || !page || !os_file_read_at(f, 0, page.get(), CTL_PAGE_SIZE)) {
        if (f != OS_FILE_NONE) os_file_close(f);
        return fail("info", SAMPLE_ERR_IO);
    }
    // Page 0 holds the database count; page k, from 1 to that count, holds database k's entry.
    u32 count = le_read_u32(page.get() + CTL_SYS_OFF_DB_COUNT);
    for (u32 k = 1; k <= count; k++) {
        // A page that does not read ends the list early, and the exit code is still 0.
        if (!os_file_read_at(f, static_cast<u64>(k) * CTL_PAGE_SIZE, page.get(), CTL_PAGE_SIZE)) break;
        char name[SAMPLE_NAME_BUF];
        // The name is cut to the buffer and terminated, so an unterminated stored name stays
        // bounded.
        memcpy(name, page.get() + CTL_SYS_DB_OFF_NAME, SAMPLE_NAME_BUF - 1);
        name[SAMPLE_NAME_BUF - 1] = '\0';
        rc = db_describe(root, name);
        // A database that cannot be described is reported, and the rest are still described.
        if (rc != 0) printf("database %s: %s\n", name, error_text(rc));
    }
    os_file_close(f);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Dispatches on argv[1]; an unknown or missing command prints usage and exits with 2.
    if (argc < 2) return usage(), EXIT_FAILED;
    const char* cmd = argv[1];
    if (strcmp(cmd, "make") == 0) return cmd_make(argc, argv);
    if (strcmp(cmd, "change") == 0) return cmd_change(argc, argv);
    if (strcmp(cmd, "snapshot") == 0) return cmd_snapshot(argc, argv);
    if (strcmp(cmd, "verify") == 0) return cmd_verify(argc, argv);
    if (strcmp(cmd, "rows") == 0) return cmd_rows(argc, argv);
    if (strcmp(cmd, "dump") == 0) return cmd_dump(argc, argv);
    if (strcmp(cmd, "info") == 0) return cmd_info(argc, argv);
    usage();
    return EXIT_FAILED;
}
