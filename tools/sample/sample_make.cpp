// Making a sample server: options, paths, the INI file, the system control
// pair, and each database through the catalogue with its data and redo files.
#include <dirent.h>
#include <ftw.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ctl/ctl_catalog.h"
#include "ctl/ctl_dbfile.h"
#include "ctl/ctl_key.h"
#include "ctl/ctl_ops.h"
#include "ctl/ctl_start.h"
#include "ctl/ctl_sys.h"
#include "dta/dta_layout.h"
#include "dta/fil.h"
#include "dta/fspace.h"
#include "dta/vslot.h"
#include "knl/buf3.h"
#include "knl/minitx.h"
#include "ini/ini.h"
#include "rlog/rlog3_addr.h"
#include "rlog/rlog3_hdr.h"
#include "sample_int.h"
#include "util/util_byte.h"
#include "util/util_globals.h"
#include "util/util_path.h"

// ---------------------------------------------------------------------------
// Options

void sample_opts_default(sample_opts_t* o) {
    o->page_size = 8192;
    o->extent_pages = 16;
    o->rlog_page_size = 512;
    o->db_count = 1;
    o->data_files = 3;
    o->data_file_bytes = 4u << 20;
    o->roll_files = 1;
    o->roll_file_bytes = 2u << 20;
    o->redo_files = 2;
    o->redo_file_bytes = 4u << 20;
    o->used = 0.6;
    o->scatter = 0.5;
    o->compress = 0.5;
    o->nouse = 0.1;
    o->seg = 0;
    o->seed = 1;
}

namespace {

constexpr u32 MAX_FILES = 64;
constexpr u32 MAX_REDO_FILES = 8;
constexpr u64 MIN_REDO_BYTES = 64u << 10;
// A data file's pages are counted in 32 bits, with room to spare.
constexpr u64 MAX_FILE_BYTES = 64ull << 30;
constexpr u64 MAX_REDO_BYTES = 2ull << 30;
// Log pages of the first redo log file whose addresses the make's pages
// take as LSNs, and the addresses in each.
constexpr u32 MAKE_LOG_PAGES = 64;
constexpr u32 MAKE_LSNS_PER_PAGE = 31;

bool share_ok(double v, double max) { return v >= 0 && v <= max; }

}  // namespace

int sample_opts_check(const sample_opts_t* o) {
    if (o == nullptr || !fspace_geometry_valid(o->page_size, o->extent_pages) ||
        !rlog3_page_size_valid(o->rlog_page_size))
        return SAMPLE_ERR_ARG;
    if (o->rlog_page_size != 512 && o->rlog_page_size != 1024 && o->rlog_page_size != 2048) return SAMPLE_ERR_ARG;
    if (o->db_count < 1 || o->db_count > SAMPLE_MAX_DBS) return SAMPLE_ERR_ARG;
    if (o->data_files < 1 || o->data_files > MAX_FILES || o->roll_files < 1 || o->roll_files > MAX_FILES ||
        o->redo_files < 1 || o->redo_files > MAX_REDO_FILES)
        return SAMPLE_ERR_ARG;
    u64 extent_bytes = static_cast<u64>(o->page_size) * o->extent_pages;
    for (u64 b : {o->data_file_bytes, o->roll_file_bytes})
        if (b < extent_bytes || b > MAX_FILE_BYTES) return SAMPLE_ERR_ARG;
    if (o->redo_file_bytes < MIN_REDO_BYTES || o->redo_file_bytes > MAX_REDO_BYTES) return SAMPLE_ERR_ARG;
    if (!share_ok(o->used, 1) || !share_ok(o->scatter, 1) || !share_ok(o->compress, 1) || !share_ok(o->nouse, 0.9) ||
        !share_ok(o->seg, 1))
        return SAMPLE_ERR_ARG;
    return 0;
}

// ---------------------------------------------------------------------------
// Paths and names

int sample_path_join(char* out, const char* a, const char* b, const char* c) {
    int n = snprintf(out, SAMPLE_PATH_BUF, "%s/%s%s", a, b, c);
    return n < 0 || n >= static_cast<int>(SAMPLE_PATH_BUF) ? SAMPLE_ERR_PATH : 0;
}

int sample_paths_get(const char* root, sample_paths_t* out) {
    if (root == nullptr || root[0] == '\0' || out == nullptr) return SAMPLE_ERR_ARG;
    int rc = sample_path_join(out->ini, root, "zt.ini");
    if (rc == 0) rc = sample_path_join(out->ctl1, root, "ctl1");
    if (rc == 0) rc = sample_path_join(out->ctl2, root, "ctl2");
    if (rc == 0) rc = sample_path_join(out->data, root, "data");
    if (rc == 0) rc = sample_path_join(out->arch, root, "arch");
    if (rc == 0) rc = sample_path_join(out->bak, root, "bak");
    if (rc == 0) rc = sample_path_join(out->temp, root, "temp");
    return rc;
}

void sample_db_name(u32 i, char* out) { snprintf(out, SAMPLE_NAME_BUF, "DB%u", i + 1); }

u16 sample_db_id(u32 i) { return static_cast<u16>(i + 2); }

int sample_db_id_of(const char* db_name, u16* id) {
    if (db_name == nullptr) return 0;
    for (u32 i = 0; i < SAMPLE_MAX_DBS; i++) {
        char name[SAMPLE_NAME_BUF];
        sample_db_name(i, name);
        if (strcmp(name, db_name) == 0) {
            *id = sample_db_id(i);
            return 1;
        }
    }
    return 0;
}

int sample_db_ctl_path(const char* root, const char* db_name, char* out) {
    sample_paths_t paths;
    int rc = sample_paths_get(root, &paths);
    if (rc != 0) return rc;
    if (db_name == nullptr || db_name[0] == '\0' || strchr(db_name, '/') != nullptr) return SAMPLE_ERR_ARG;
    char folder[SAMPLE_PATH_BUF];
    rc = sample_path_join(folder, paths.data, db_name);
    return rc != 0 ? rc : sample_path_join(out, folder, db_name, "_1.ctl");
}

// ---------------------------------------------------------------------------
// The system control file pair

void sample_sys_fields_default(sample_sys_fields_t* f) {
    memset(f, 0, sizeof *f);
    f->word8 = 0x08080808;
    f->db_version = 0x00060002;
    f->page_size = 8192;
    f->extent_size = 16;
    f->system_word = 0x5157;
    f->case_sensitive = 1;
    f->rlog_page_size = 512;
    f->unicode_flag = 0;
    f->dec_int64_flag = 1;
    snprintf(f->text1, sizeof f->text1, "%s", "sample server");
}

// The offsets are the format's own numbers rather than the reader's
// constants: tests that build a system from this page check the reader.
void sample_sys_page0_fill(u8* page, const sample_sys_fields_t* f) {
    memset(page, 0, 4096);
    const struct {
        u32 offset, value;
    } words[] = {{4, 0},  // no write in progress
                 {8, f->word8},          {12, f->db_version},     {16, f->page_size},
                 {20, f->extent_size},   {24, f->system_word},    {28, f->case_sensitive},
                 {32, f->rlog_page_size}, {36, f->unicode_flag},  {40, f->dec_int64_flag},
                 {136, 0},  // no database pages
                 {140, f->word140},      {144, f->word144},       {276, f->word276},
                 {280, f->server_mode_word}, {284, f->log_rep_word}, {416, f->value}};
    for (const auto& w : words) le_write_u32(page + w.offset, w.value);
    const struct {
        u32 offset;
        const char* text;
    } texts[] = {{288, f->text1}, {420, f->text2}, {548, f->text3}};
    for (const auto& t : texts) memcpy(page + t.offset, t.text, strnlen(t.text, 128));
}

namespace {

// Writes a whole new file from an aligned buffer; a failed write removes it.
int new_file_write(const char* path, const u8* data, u32 n) {
    os_aligned_buf buf(n);
    if (!buf) return SAMPLE_ERR_MEMORY;
    memcpy(buf.get(), data, n);
    os_file_t f = os_file_create(path, 0, OS_FILE_SYNC);
    if (f == OS_FILE_NONE) return SAMPLE_ERR_IO;
    bool ok = os_file_write_at(f, 0, buf.get(), n) && os_file_flush(f);
    ok = os_file_close_checked(f) && ok;
    if (!ok) os_file_delete(path);
    return ok ? 0 : SAMPLE_ERR_IO;
}

}  // namespace

int sample_sys_copy_write(const char* path, const char* key_path, const u8* page0, const u8* key, u32 key_len) {
    u8 page[CTL_PAGE_SIZE];
    memcpy(page, page0, sizeof page);
    if (!ctl_sys_key_seal(page, key_path, key, key_len)) return SAMPLE_ERR_IO;
    os_file_delete(path);
    return new_file_write(path, page, sizeof page);
}

int sample_geometry_load(const char* root) {
    sample_paths_t paths;
    char path[SAMPLE_PATH_BUF];
    int rc = sample_paths_get(root, &paths);
    if (rc == 0) rc = sample_path_join(path, paths.ctl1, CTL_SYS_FILE1_NAME);
    if (rc != 0) return rc;
    os_aligned_buf buf(CTL_PAGE_SIZE);
    if (!buf) return SAMPLE_ERR_MEMORY;
    os_file_t f = os_file_open_existing(path, OS_FILE_SYNC);
    if (f == OS_FILE_NONE) return SAMPLE_ERR_IO;
    int ok = os_file_read_at(f, 0, buf.get(), CTL_PAGE_SIZE);
    os_file_close(f);
    if (!ok) return SAMPLE_ERR_IO;
    u32 ps = le_read_u32(buf.get() + CTL_SYS_OFF_PAGE_SIZE);
    u32 e = le_read_u32(buf.get() + CTL_SYS_OFF_EXTENT_SIZE);
    u32 rps = le_read_u32(buf.get() + CTL_SYS_OFF_RLOG_PAGE_SIZE);
    if (!ctl_sys_storage_valid(ps, e, rps) || !fspace_geometry_set(ps, e) || !rlog3_page_size_set(rps))
        return SAMPLE_ERR_FORMAT;
    return 0;
}

// ---------------------------------------------------------------------------
// Data and redo files

namespace {

// Tags of the content streams of a page: its records, and the garbage a
// page not in use holds.
constexpr u64 RECORDS_STREAM = 0x7265636F;
constexpr u64 GARBAGE_STREAM = 0x67617262;

struct make_db_t {
    const sample_opts_t* opts;
    u32 index;
    u16 id;
    char name[SAMPLE_NAME_BUF];
    char folder[SAMPLE_PATH_BUF];
    u32 stamp;
    // End addresses of the make's records; the n-th page made takes
    // lsns[n mod count].
    std::vector<lsn_t> lsns;
    u64 pages_made;
    // Pages made since the pool was last written back.
    u32 dirty;
};

// The one place the make hands out LSNs.
lsn_t make_lsn(make_db_t* m) { return m->lsns[m->pages_made++ % m->lsns.size()]; }

// Every mini-transaction of the make ends on an LSN of the make's own log:
// the one given (which its rows carry), or the next one.
void make_commit(make_db_t* m, minitx_t* mtr, lsn_t lsn = LSN_NULL) {
    minitx_lsn_set(mtr, lsn != LSN_NULL ? lsn : make_lsn(m));
    minitx_commit(mtr);
}

void space_note(const make_db_t* m, u16 group_id, u16 file_id, u32 page_no, u32 kind) {
    if (sample_space_events != nullptr) sample_space_events->push_back({m->id, group_id, file_id, page_no, kind});
}

// Formats a new file's extents up to the plan's first unformatted page.
int file_format(make_db_t* m, u16 group_id, u16 file_id, const sample_plan_t* plan) {
    for (;;) {
        minitx_t mtr;
        minitx_start(&mtr, m->id);
        fspace_group_hdr_get(&mtr, group_id);
        u32 at = fspace_hdr_free_pageno_get(&mtr, fspace_file_hdr_get(&mtr, group_id, file_id));
        if (at >= plan->free_pageno) {
            make_commit(m, &mtr);
            return at == plan->free_pageno ? 0 : SAMPLE_ERR_FORMAT;
        }
        fspace_extent_add(&mtr, group_id, file_id);
        u32 now = fspace_hdr_free_pageno_get(&mtr, fspace_file_hdr_get(&mtr, group_id, file_id));
        make_commit(m, &mtr);
        if (now == at) return SAMPLE_ERR_FORMAT;
    }
}

// A page of the file's content, in a mini-transaction that ends on lsn:
// rows when the plan uses it, else the garbage a page once used and given
// back holds.
void content_write(make_db_t* m, minitx_t* mtr, u16 group_id, u16 file_id, u32 p, bool used, u64 file_seed,
                   lsn_t lsn) {
    if (used)
        sample_rows_page_write(mtr, group_id, file_id, p, lsn, sample_seed_mix(file_seed, p, RECORDS_STREAM),
                               m->opts->compress);
    else
        sample_garbage_page_write(mtr, group_id, file_id, p, sample_seed_mix(file_seed, p, GARBAGE_STREAM));
}

// Page 2 of file 0 of the data group holds value slots: a few sequences,
// some of them advanced, the page stamped with a make LSN.
void vslots_make(make_db_t* m) {
    minitx_t mtr;
    minitx_start(&mtr, m->id);
    sample_vslot_page_write(&mtr);
    make_commit(m, &mtr);
    const page_addr_t a = {VSLOT_GROUP, VSLOT_FILE, VSLOT_PAGE};
    for (u32 i = 0; i < SAMPLE_VSLOTS; i++) {
        i32 k = vslot_create(m->id, static_cast<i64>(1000 * i + 1));
        i32 ok = 0;
        for (u32 n = 0; k >= 0 && n < i; n++) vslot_next(m->id, &a, vslot_offset(static_cast<u32>(k)), 1, 1000000, 1, 1, &ok);
    }
    minitx_start(&mtr, m->id);
    sample_vslot_page_touch(&mtr);
    make_commit(m, &mtr);
}

// A segment's extent: taken whole, its used pages marked and written.
int segment_fill(make_db_t* m, u16 group_id, u16 file_id, u32 first, const sample_plan_t* plan, u64 file_seed) {
    minitx_t mtr;
    minitx_start(&mtr, m->id);
    u8* d = fspace_extent_alloc(&mtr, group_id, file_id, first);
    if (d == nullptr || buf3_frame_file_id(d) != file_id || fspace_xdesc_first_page(d) != first) {
        make_commit(m, &mtr);
        return SAMPLE_ERR_FORMAT;
    }
    fspace_xdesc_state_set(&mtr, d, FSPACE_XDESC_SEG_OWNED);
    fspace_xdesc_seg_set(&mtr, d, SAMPLE_SEG_ID);
    make_commit(m, &mtr);
    space_note(m, group_id, file_id, first, SAMPLE_SPACE_SEGMENT);
    for (u32 i = 0; i < fspace_extent_pages; i++) {
        u32 p = first + i;
        if (!plan->used[p]) continue;
        minitx_start(&mtr, m->id);
        lsn_t lsn = make_lsn(m);
        fspace_xdesc_bit_set(&mtr, fspace_xdesc_get(&mtr, group_id, file_id, p), i, 0);
        content_write(m, &mtr, group_id, file_id, p, true, file_seed, lsn);
        make_commit(m, &mtr, lsn);
        space_note(m, group_id, file_id, p, SAMPLE_SPACE_TAKEN);
        sample_engine_pace(m->id, &m->dirty);
    }
    return 0;
}

// An extent of pages handed out one by one: every page taken and written,
// then the ones the plan leaves unused given back, the extent freed whole
// when none is used.
int extent_fill(make_db_t* m, u16 group_id, u16 file_id, u32 k, const sample_plan_t* plan, u64 file_seed) {
    u32 e = fspace_extent_pages, first = k * e;
    for (u32 p = first; p < first + e; p++) {
        if (sample_space_own_page(file_id, p)) continue;
        minitx_t mtr;
        minitx_start(&mtr, m->id);
        lsn_t lsn = make_lsn(m);
        page_link_t got = fspace_page_alloc(&mtr, fspace_group_hdr_get(&mtr, group_id), group_id, file_id, p);
        if (got.file_id != file_id || got.page_no != p) {
            make_commit(m, &mtr, lsn);
            return SAMPLE_ERR_FORMAT;
        }
        content_write(m, &mtr, group_id, file_id, p, plan->used[p] != 0, file_seed, lsn);
        make_commit(m, &mtr, lsn);
        space_note(m, group_id, file_id, p, SAMPLE_SPACE_TAKEN);
        sample_engine_pace(m->id, &m->dirty);
    }
    u32 state = plan->state[k];
    if (state != FSPACE_XDESC_FREE && state != FSPACE_XDESC_FRAG) return 0;
    minitx_t mtr;
    minitx_start(&mtr, m->id);
    u8* h0 = fspace_group_hdr_get(&mtr, group_id);
    if (state == FSPACE_XDESC_FREE) {
        fspace_extent_free(&mtr, group_id, file_id, first);
    } else {
        u8* d = fspace_xdesc_get(&mtr, group_id, file_id, first);
        for (u32 i = 0; i < e; i++)
            if (!plan->used[first + i]) fspace_xdesc_bit_set(&mtr, d, i, 1);
        fspace_xdesc_state_set(&mtr, d, FSPACE_XDESC_FRAG);
        plist_add_last(&mtr, fspace_frag_base(h0), d);
    }
    make_commit(m, &mtr);
    for (u32 p = first; p < first + e; p++)
        if (!plan->used[p]) space_note(m, group_id, file_id, p, SAMPLE_SPACE_GIVEN);
    return 0;
}

int group_files_path(const make_db_t* m, const char* kind, u32 k, char* out) {
    char name[SAMPLE_NAME_BUF + 32];
    snprintf(name, sizeof name, "%s_%s%u", m->name, kind, k);
    return sample_path_join(out, m->folder, name, strcmp(kind, "redo") == 0 ? ".log" : ".dbf");
}

// Adds a database's data files, group after group, on a thread of its own,
// so that the blank pages of the new files go to the disk while the
// catalogue waits for its stamp and while the files added before are
// filled.
struct file_adder_t {
    struct job_t {
        u16 group_id;
        u32 size;
        char path[SAMPLE_PATH_BUF];
    };
    make_db_t* m = nullptr;
    std::vector<job_t> jobs;
    std::mutex lock;
    std::condition_variable cv;
    size_t added = 0;  // jobs done, in order
    int rc = 0;
    bool stop = false;
    std::thread thread;

    void run() {
        for (const job_t& j : jobs) {
            int r = fspace_file_add(m->id, j.group_id, j.path, j.size, 0) ? 0 : SAMPLE_ERR_IO;
            std::lock_guard<std::mutex> g(lock);
            if (r != 0) rc = r;
            else added++;
            cv.notify_all();
            if (r != 0 || stop) return;
        }
    }
    // 0 once file k of the group is added, or what made the adding fail.
    int wait(u16 group_id, u32 k) {
        size_t at = 0;
        for (u32 seen = 0; at < jobs.size(); at++)
            if (jobs[at].group_id == group_id && seen++ == k) break;
        std::unique_lock<std::mutex> g(lock);
        cv.wait(g, [&] { return added > at || rc != 0 || stop; });
        return added > at ? 0 : rc != 0 ? rc : SAMPLE_ERR_IO;
    }
    void finish() {
        if (!thread.joinable()) return;
        {
            std::lock_guard<std::mutex> g(lock);
            stop = true;
        }
        thread.join();
    }
    ~file_adder_t() { finish(); }
};

// The data files of the database, planned, named and handed to the adder.
int files_plan(make_db_t* m, file_adder_t* adder) {
    const sample_opts_t* o = m->opts;
    const struct {
        u16 group_id;
        u32 files;
        u64 bytes;
        const char* kind;
    } groups[] = {{SAMPLE_GROUP_MAIN, o->data_files, o->data_file_bytes, "main"},
                  {SAMPLE_GROUP_ROLL, o->roll_files, o->roll_file_bytes, "roll"}};
    adder->m = m;
    for (const auto& g : groups) {
        for (u32 k = 0; k < g.files; k++) {
            file_adder_t::job_t j;
            j.group_id = g.group_id;
            j.size = sample_file_pages(g.bytes);
            int rc = group_files_path(m, g.kind, k, j.path);
            if (rc != 0) return rc;
            if (strlen(j.path) > CTL_FILE_PATH_MAX) return SAMPLE_ERR_PATH;
            adder->jobs.push_back(j);
        }
    }
    return 0;
}

// The files of a data group, added by the adder, then formatted and filled
// as the plan of each says, through the engine.
int data_group_make(make_db_t* m, file_adder_t* adder, u16 group_id, u32 files, u64 bytes) {
    u32 size = sample_file_pages(bytes);
    int rc = 0;
    for (u32 k = 0; k < files && rc == 0; k++) {
        u16 id = static_cast<u16>(k);
        sample_plan_t plan;
        sample_plan_make(m->opts, m->index, group_id, id, size, &plan);
        rc = adder->wait(group_id, k);
        if (rc == 0) rc = file_format(m, group_id, id, &plan);
        if (rc == 0 && group_id == VSLOT_GROUP && id == VSLOT_FILE) vslots_make(m);
        u64 file_seed = sample_seed_mix(m->opts->seed, m->index, (u64(group_id) << 16) | id);
        for (u32 x = 0; rc == 0 && x < plan.free_pageno / fspace_extent_pages; x++)
            rc = plan.seg[x] ? segment_fill(m, group_id, id, x * fspace_extent_pages, &plan, file_seed)
                             : extent_fill(m, group_id, id, x, &plan, file_seed);
    }
    return rc;
}

// The database in the engine while it is made: its groups, and its redo
// log files, which the file space leaves alone.
int engine_db_register(const make_db_t* m) {
    if (fil_db_create(m->name, m->id) == nullptr) return SAMPLE_ERR_CATALOG;
    const char* names[] = {"MAIN", "ROLL", "RLOG"};
    for (u16 g = SAMPLE_GROUP_MAIN; g <= SAMPLE_GROUP_RLOG; g++)
        if (fil_group_create(m->id, names[g], g) == nullptr) return SAMPLE_ERR_CATALOG;
    for (u32 k = 0; k < m->opts->redo_files; k++) {
        char path[SAMPLE_PATH_BUF];
        int rc = group_files_path(m, "redo", k, path);
        if (rc != 0) return rc;
        if (fil_file_create(m->id, SAMPLE_GROUP_RLOG, path, static_cast<u16>(k)) == nullptr) return SAMPLE_ERR_CATALOG;
    }
    return 0;
}

// The redo log as a clean close leaves it: the first file's checkpoint lies
// past every LSN the make's pages carry; the others hold a header only.
int redo_group_make(make_db_t* m) {
    u32 rps = g_rlog_page_size, h = rlog3_hdr_pages();
    u32 file_pages = static_cast<u32>(m->opts->redo_file_bytes / rps);
    for (u32 k = 0; k < m->opts->redo_files; k++) {
        char path[SAMPLE_PATH_BUF];
        int rc = group_files_path(m, "redo", k, path);
        if (rc != 0) return rc;
        os_file_t f = os_file_create(path, static_cast<u64>(file_pages) * rps, OS_FILE_SYNC);
        if (f == OS_FILE_NONE) return SAMPLE_ERR_IO;
        if (!os_file_close_checked(f)) return SAMPLE_ERR_IO;
        if (k > 0) {
            rc = sample_redo_hdr_write(path, RLOG3_STATE_IN_USE, m->stamp, LSN_NULL, LSN_NULL, file_pages, h);
            if (rc != 0) return rc;
            continue;
        }
        // The first log page of the first file is stream page H of window 0:
        // log page i of the file is stream page i.
        u32 pages = file_pages - h < MAKE_LOG_PAGES ? file_pages - h : MAKE_LOG_PAGES;
        lsn_t end;
        u32 used;
        sample_make_lsns(h, pages, MAKE_LSNS_PER_PAGE, &m->lsns, &end, &used);
        rc = sample_make_log_pages(path, m->stamp, h, pages);
        if (rc == 0) rc = sample_redo_hdr_write(path, RLOG3_STATE_CONSISTENT, m->stamp, end, end, file_pages, used);
        if (rc != 0) return rc;
    }
    return 0;
}

int files_add(ctl_tx_t* tx, const make_db_t* m, u16 group_id, const char* group_name, u32 files, const char* kind) {
    int rc = ctl_group_add(tx, m->id, group_id, group_name);
    for (u32 k = 0; rc == 0 && k < files; k++) {
        char path[SAMPLE_PATH_BUF];
        rc = group_files_path(m, kind, k, path);
        if (rc == 0 && strlen(path) > CTL_FILE_PATH_MAX) rc = SAMPLE_ERR_PATH;
        if (rc == 0 && ctl_file_add(tx, m->id, group_id, static_cast<u16>(k), path) != 0) rc = SAMPLE_ERR_CATALOG;
    }
    return rc == 0 || rc == SAMPLE_ERR_PATH ? rc : SAMPLE_ERR_CATALOG;
}

// One database: made, its groups and files listed, its files written, all in
// one change transaction that a failure rolls back.
int db_make(make_db_t* m, const sample_paths_t* paths) {
    char c1[SAMPLE_PATH_BUF], c2[SAMPLE_PATH_BUF], arch[SAMPLE_PATH_BUF], bak[SAMPLE_PATH_BUF];
    int rc = sample_path_join(m->folder, paths->data, m->name);
    if (rc == 0) rc = sample_path_join(c1, m->folder, m->name, "_1.ctl");
    if (rc == 0) rc = sample_path_join(c2, m->folder, m->name, "_2.ctl");
    if (rc == 0) rc = sample_path_join(arch, paths->arch, m->name);
    if (rc == 0) rc = sample_path_join(bak, paths->bak, m->name);
    if (rc != 0) return rc;
    if (!os_dir_create_all(m->folder) || !os_dir_create_all(arch) || !os_dir_create_all(bak)) return SAMPLE_ERR_IO;

    const sample_opts_t* o = m->opts;
    file_adder_t adder;
    rc = files_plan(m, &adder);
    if (rc != 0) return rc;
    rc = engine_db_register(m);
    // The data files are added from here on, beside the catalogue's work.
    if (rc == 0) adder.thread = std::thread([&adder] { adder.run(); });
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    if (rc == 0)
        rc = ctl_db_create(&tx, m->id, m->name, c1, c2, 1, "", arch, bak, 0, 0) == 0 ? 0 : SAMPLE_ERR_CATALOG;
    bool created = rc == 0;
    if (rc == 0) rc = files_add(&tx, m, SAMPLE_GROUP_MAIN, "MAIN", o->data_files, "main");
    if (rc == 0) rc = files_add(&tx, m, SAMPLE_GROUP_ROLL, "ROLL", o->roll_files, "roll");
    if (rc == 0) rc = files_add(&tx, m, SAMPLE_GROUP_RLOG, "RLOG", o->redo_files, "redo");
    ctl_db_t* db = created ? ctl_db_by_id(&tx, m->id) : nullptr;
    if (rc == 0 && db == nullptr) rc = SAMPLE_ERR_CATALOG;
    if (rc == 0) {
        m->stamp = db->stamp;
        m->pages_made = 0;
        m->dirty = 0;
        rc = redo_group_make(m);
    }
    if (rc == 0) rc = data_group_make(m, &adder, SAMPLE_GROUP_MAIN, o->data_files, o->data_file_bytes);
    if (rc == 0) rc = data_group_make(m, &adder, SAMPLE_GROUP_ROLL, o->roll_files, o->roll_file_bytes);
    adder.finish();
    // Every page on disk and durable before the catalogue names the files.
    if (rc == 0) sample_engine_db_flush(m->id);
    if (rc != 0) buf3_db_pages_discard(m->id);
    fil_db_drop(m->id);
    if (rc != 0) {
        // A rollback keeps records in memory; one marked dropped is purged
        // with its files.
        if (created) ctl_db_state_set(&tx, m->id, CTL_STATE_DROPPED);
        ctl_tx_rollback(&tx);
        return rc;
    }
    return ctl_tx_commit(&tx) == 0 ? 0 : SAMPLE_ERR_CATALOG;
}

int text_file_write(const char* path, const char* text) {
    os_file_t f = os_file_create_plain(path);
    if (f == OS_FILE_NONE) return SAMPLE_ERR_IO;
    u32 n = static_cast<u32>(strlen(text)), done = 0;
    bool ok = os_file_write(f, text, n, &done) && done == n;
    ok = os_file_close_checked(f) && ok;
    return ok ? 0 : SAMPLE_ERR_IO;
}

int ini_write(const sample_paths_t* paths) {
    char text[4 * SAMPLE_PATH_BUF + 256];
    int n = snprintf(text, sizeof text,
                     "# Sample server\n"
                     "CTL_PATH1 = %s\n"
                     "CTL_PATH2 = %s\n"
                     "TEMP_PATH = %s\n"
                     "TEMP_DBS = 1\n"
                     "BAK_POLICY = 0\n",
                     paths->ctl1, paths->ctl2, paths->temp);
    if (n < 0 || n >= static_cast<int>(sizeof text)) return SAMPLE_ERR_PATH;
    return text_file_write(paths->ini, text);
}

int sys_files_make(const sample_opts_t* o, const sample_paths_t* paths) {
    sample_sys_fields_t fields;
    sample_sys_fields_default(&fields);
    fields.page_size = o->page_size;
    fields.extent_size = o->extent_pages;
    fields.rlog_page_size = o->rlog_page_size;
    u8 page[CTL_PAGE_SIZE];
    sample_sys_page0_fill(page, &fields);
    u8 key[CTL_KEY_LEN];
    if (RAND_bytes(key, sizeof key) != 1) return SAMPLE_ERR_MEMORY;
    char sys1[SAMPLE_PATH_BUF], sys2[SAMPLE_PATH_BUF], key1[SAMPLE_PATH_BUF], key2[SAMPLE_PATH_BUF];
    int rc = sample_path_join(sys1, paths->ctl1, CTL_SYS_FILE1_NAME);
    if (rc == 0) rc = sample_path_join(sys2, paths->ctl2, CTL_SYS_FILE2_NAME);
    if (rc == 0) rc = sample_path_join(key1, paths->ctl1, CTL_SERVICE_KEY_NAME);
    if (rc == 0) rc = sample_path_join(key2, paths->ctl2, CTL_SERVICE_KEY_NAME);
    if (rc == 0) rc = sample_sys_copy_write(sys1, key1, page, key, sizeof key);
    if (rc == 0) rc = sample_sys_copy_write(sys2, key2, page, key, sizeof key);
    os_mem_wipe(key, sizeof key);
    return rc;
}

// 1 when the folder is missing or empty.
bool folder_is_empty(const char* path) {
    DIR* d = opendir(path);
    if (d == nullptr) return errno == ENOENT;
    bool empty = true;
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(d);
    return empty;
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
}

// Takes away everything below root (root itself stays).
void folder_empty(const char* root) {
    DIR* d = opendir(root);
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        char path[SAMPLE_PATH_BUF];
        if (sample_path_join(path, root, e->d_name) == 0) nftw(path, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    closedir(d);
}

int make_all(const char* root, const sample_opts_t* o) {
    sample_paths_t paths;
    int rc = sample_paths_get(root, &paths);
    if (rc != 0) return rc;
    for (const char* dir : {paths.ctl1, paths.ctl2, paths.data, paths.arch, paths.bak, paths.temp})
        if (!os_dir_create_all(dir)) return SAMPLE_ERR_IO;
    rc = ini_write(&paths);
    if (rc == 0) rc = sys_files_make(o, &paths);
    if (rc != 0) return rc;
    if (ini_load(paths.ini) != 0 || ctl_sys_start() != 1) {
        ctl_sys_stop();
        return SAMPLE_ERR_CATALOG;
    }
    rc = sample_table_open();
    bool table = rc == 0;
    if (rc == 0) rc = sample_engine_boot(sample_pool_frames());
    bool booted = table && rc == 0;
    for (u32 i = 0; rc == 0 && i < o->db_count; i++) {
        make_db_t m;
        m.opts = o;
        m.index = i;
        m.id = sample_db_id(i);
        sample_db_name(i, m.name);
        rc = db_make(&m, &paths);
    }
    if (booted) sample_engine_stop();
    if (table) sample_table_close();
    ctl_sys_stop();
    return rc;
}

}  // namespace

int sample_make(const char* root, const sample_opts_t* opts) {
    int rc = sample_opts_check(opts);
    if (rc != 0 || root == nullptr || root[0] == '\0') return SAMPLE_ERR_ARG;
    // The INI file names the folders absolutely, so that the server can be
    // started from any current folder.
    char abs[SAMPLE_PATH_BUF];
    if (root[0] == '/') {
        if (!util_strlcpy(abs, sizeof abs, root)) return SAMPLE_ERR_PATH;
    } else {
        char cwd[SAMPLE_PATH_BUF];
        if (!os_cwd_get_with_sep(cwd, sizeof cwd)) return SAMPLE_ERR_PATH;
        int n = snprintf(abs, sizeof abs, "%s%s", cwd, root);
        if (n < 0 || n >= static_cast<int>(sizeof abs)) return SAMPLE_ERR_PATH;
    }
    util_path_drop_trailing_sep(abs);
    if (!folder_is_empty(abs)) return SAMPLE_ERR_EXISTS;
    if (!os_dir_create_all(abs)) return SAMPLE_ERR_IO;
    if (!fspace_geometry_set(opts->page_size, opts->extent_pages) || !rlog3_page_size_set(opts->rlog_page_size))
        return SAMPLE_ERR_ARG;
    rc = make_all(abs, opts);
    if (rc != 0) folder_empty(abs);
    return rc;
}
