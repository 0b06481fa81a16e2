// The change step: what a running server does to a database between two
// backups. Every change commits through the engine with the redo log
// running, and the step ends as a checkpoint does: every log made durable,
// every changed page written, the logs archived, then the logs closed
// consistent.
#include <algorithm>
#include <cstring>
#include <vector>

#include "dta/dta_layout.h"
#include "ctl/ctl_start.h"
#include "dta/fspace.h"
#include "ini/ini.h"
#include "knl/buf3.h"
#include "knl/minitx.h"
#include "rlog/rlog3_addr.h"
#include "rlog/rlog3_hdr.h"
#include "rlog/rlog3_log.h"
#include "rlog/rlog3_sys.h"
#include "sample_int.h"
#include "util/util_byte.h"
#include "util/util_globals.h"
#include "util/util_mpool.h"
#include "util/util_trace.h"

void sample_change_opts_default(sample_change_opts_t* o) {
    o->rewrite = 0.1;
    o->take = 0.05;
    o->compress = 0.5;
    o->seed = 1;
}

namespace {

constexpr u64 CHANGE_STREAM = 0x6368616E;
// The checkpoint that ends a change archives whatever is pending, as the
// one a server asks for when its ring runs short.
constexpr u32 CHANGE_CKPT_TYPE = 3;
// Changes a ring must hold at least between two checkpoints.
constexpr u64 RING_MIN_CHANGES = 8;

// One data file while it changes: its space pages as they were read before
// the change, the used pages read from them, and the pages chosen.
struct change_file_t {
    u16 file_id;
    char path[SAMPLE_PATH_BUF];
    sample_plan_t plan;
    std::vector<u32> space_pages;  // page numbers: 0, I, 2I, ... below free_pageno
    std::vector<u8> before;        // their bytes as read
    std::vector<u32> rewrite;
    std::vector<u32> take;
};

struct change_run_t {
    const sample_change_opts_t* opts;
    u16 db_id;
    u32 dirty;  // pages changed since the pool was last written back
    u64 ring_low;  // redo room below which the next change checkpoints first
    lsn_t old_ckpt;
    sample_change_result_t* result;
    sample_page_ref_t* pages;
    u32 cap;
};

void page_note(change_run_t* run, u16 group_id, u16 file_id, u32 page_no, u32 kind) {
    sample_change_result_t* res = run->result;
    if (run->pages != nullptr && res->count < run->cap) run->pages[res->count] = {group_id, file_id, page_no, kind};
    res->count++;
    if (kind == SAMPLE_CHANGE_REWRITTEN) res->rewritten++;
    if (kind == SAMPLE_CHANGE_TAKEN) res->taken++;
    if (kind == SAMPLE_CHANGE_SPACE) res->space++;
}

// Reads page 0 and the descriptor pages of a file and works out which pages
// are in use from them, as the backup would.
int file_load(change_file_t* cf, std::vector<u8>* space) {
    u32 ps = g_page_size, e = fspace_extent_pages;
    os_file_t file = os_file_open_existing(cf->path, OS_FILE_SYNC);
    if (file == OS_FILE_NONE) return SAMPLE_ERR_IO;
    os_aligned_buf page(ps);
    int rc = page ? 0 : SAMPLE_ERR_MEMORY;
    if (rc == 0 && !os_file_read_at(file, 0, page.get(), ps)) rc = SAMPLE_ERR_FORMAT;
    fspace_file_hdr_t hdr = {0, 0};
    if (rc == 0) {
        fspace_file_hdr_read(page.get(), &hdr);
        u64 os_pages = os_file_get_size(file) / ps;
        if (hdr.free_pageno > hdr.size || hdr.size > os_pages || hdr.free_pageno % e != 0) rc = SAMPLE_ERR_FORMAT;
    }
    sample_plan_t* plan = &cf->plan;
    plan->size = hdr.size;
    plan->free_pageno = hdr.free_pageno;
    plan->extents = hdr.size / e;
    plan->state.assign(plan->extents, FSPACE_XDESC_NOUSE);
    plan->seg.assign(plan->extents, 0);
    plan->used.assign(hdr.size, 0);
    for (u32 q = 0; rc == 0 && q < hdr.free_pageno; q += fspace_xdesc_interval) {
        if (q != 0 && !os_file_read_at(file, static_cast<u64>(q) * ps, page.get(), ps)) {
            rc = SAMPLE_ERR_FORMAT;
            break;
        }
        cf->space_pages.push_back(q);
        space->insert(space->end(), page.get(), page.get() + ps);
        u32 end = q + fspace_xdesc_interval < hdr.free_pageno ? q + fspace_xdesc_interval : hdr.free_pageno;
        for (u32 p = q; p < end; p++) plan->used[p] = fspace_page_in_use(page.get(), p);
    }
    os_file_close(file);
    return rc;
}

// Draws the pages of a file that change: used record pages to rewrite, free
// pages to take; the file space's own pages change only with them.
void file_choose(change_run_t* run, u16 group_id, change_file_t* cf) {
    sample_rng_t rng{sample_seed_mix(run->opts->seed, (u64(group_id) << 16) | cf->file_id, run->old_ckpt, CHANGE_STREAM)};
    sample_plan_t* plan = &cf->plan;
    for (u32 p = 0; p < plan->free_pageno; p++) {
        if (sample_space_own_page(cf->file_id, p)) continue;
        double x = sample_rng_unit(&rng);
        if (plan->used[p]) {
            if (x < run->opts->rewrite) cf->rewrite.push_back(p);
        } else if (x < run->opts->take) {
            cf->take.push_back(p);
        }
    }
}

u64 record_seed(const change_run_t* run, u16 group_id, u16 file_id, u32 p) {
    return sample_seed_mix(run->opts->seed, (u64(group_id) << 16) | file_id, p, run->old_ckpt);
}

u64 redo_need(u64 n);
u64 redo_room(u16 db_id);
void checkpoint();

// Before a change: when the ring may not take the next changes, a
// checkpoint frees it, as a server's does when its writer asks. 0, or
// SAMPLE_ERR_LOG_FULL when not even one change would fit afterwards.
int ring_keep(change_run_t* run) {
    if (redo_room(run->db_id) >= run->ring_low) return 0;
    checkpoint();
    return redo_room(run->db_id) >= redo_need(1) ? 0 : SAMPLE_ERR_LOG_FULL;
}

// The LSN a change's new rows carry: where the log ends before the change,
// below the LSN its mini-transaction then ends on and stamps on the page
// (its own redo holds the rows, so that one is known only at its commit).
lsn_t change_lsn(change_run_t* run) { return rlog3_end_lsn_get(run->db_id); }

// Each chosen page in its own mini-transaction, in page order, its LSN the
// end of its redo in the log: a used page has rows deleted and inserted, a
// free one is taken from the file space where the chosen page stands and
// filled.
int records_write(change_run_t* run, u16 group_id, change_file_t* cf) {
    std::vector<std::pair<u32, u32>> all;
    for (u32 p : cf->rewrite) all.push_back({p, SAMPLE_CHANGE_REWRITTEN});
    for (u32 p : cf->take) all.push_back({p, SAMPLE_CHANGE_TAKEN});
    std::sort(all.begin(), all.end());
    for (const auto& [p, kind] : all) {
        if (int rc = ring_keep(run); rc != 0) return rc;
        minitx_t mtr;
        minitx_start(&mtr, run->db_id);
        page_link_t at = {cf->file_id, p};
        lsn_t lsn;
        if (kind == SAMPLE_CHANGE_REWRITTEN) {
            lsn = change_lsn(run);
            sample_rows_page_change(&mtr, group_id, at.file_id, p, lsn, record_seed(run, group_id, at.file_id, p),
                                    run->opts->compress);
        } else {
            at = fspace_page_alloc(&mtr, fspace_group_hdr_get(&mtr, group_id), group_id, cf->file_id, p);
            if (page_link_is_null(at)) {
                minitx_commit(&mtr);
                return SAMPLE_ERR_FORMAT;
            }
            lsn = change_lsn(run);
            sample_rows_page_write(&mtr, group_id, at.file_id, at.page_no, lsn,
                                   record_seed(run, group_id, at.file_id, at.page_no), run->opts->compress);
        }
        minitx_commit(&mtr);
        page_note(run, group_id, at.file_id, at.page_no, kind);
        sample_engine_pace(run->db_id, &run->dirty);
    }
    return 0;
}

// The space pages that the change wrote back, found by their bytes.
int space_compare(change_run_t* run, u16 group_id, const change_file_t& cf, const std::vector<u8>& before) {
    u32 ps = g_page_size;
    os_file_t file = os_file_open_existing(cf.path, OS_FILE_SYNC);
    os_aligned_buf page(ps);
    if (file == OS_FILE_NONE || !page) {
        if (file != OS_FILE_NONE) os_file_close(file);
        return file == OS_FILE_NONE ? SAMPLE_ERR_IO : SAMPLE_ERR_MEMORY;
    }
    int rc = 0;
    for (size_t i = 0; i < cf.space_pages.size() && rc == 0; i++) {
        u32 q = cf.space_pages[i];
        if (!os_file_read_at(file, static_cast<u64>(q) * ps, page.get(), ps)) rc = SAMPLE_ERR_IO;
        else if (memcmp(before.data() + i * ps, page.get(), ps) != 0) page_note(run, group_id, cf.file_id, q, SAMPLE_CHANGE_SPACE);
    }
    os_file_close(file);
    return rc;
}

// The files of one data group, loaded and with their changes chosen.
struct change_group_t {
    u16 group_id;
    std::vector<change_file_t> files;
    std::vector<std::vector<u8>> before;  // per file, its space pages
};

int group_prepare(change_run_t* run, ctl_group_t* g, change_group_t* cg, u64* records) {
    cg->group_id = g->id;
    cg->files.resize(g->files.count);
    cg->before.resize(g->files.count);
    size_t n = 0;
    for (ctl_file_t* f = g->files.first; f != nullptr; f = f->next, n++) {
        cg->files[n].file_id = f->id;
        memcpy(cg->files[n].path, f->path, SAMPLE_PATH_BUF);
    }
    for (size_t i = 0; i < cg->files.size(); i++) {
        change_file_t& cf = cg->files[i];
        int rc = file_load(&cf, &cg->before[i]);
        if (rc != 0) return rc;
        file_choose(run, g->id, &cf);
        *records += cf.rewrite.size() + cf.take.size();
    }
    return 0;
}

// The first redo log file's header, checked: the change starts only on a
// log closed consistent.
int log_check(change_run_t* run, const char* redo) {
    u8 hdr[RLOG3_HDR_SIZE];
    if (!rlog3_hdr_read(redo, hdr)) return SAMPLE_ERR_REDO;
    if (!rlog3_hdr_is_sound(hdr) || rlog3_hdr_state_get(hdr) != RLOG3_STATE_CONSISTENT) return SAMPLE_ERR_REDO;
    run->old_ckpt = rlog3_hdr_ckpt_lsn_get(hdr);
    return 0;
}

// Redo bytes a change of n pages may take at most: a byte run of a page's
// records each with its record header, a creation and the file space's own
// writes, and the rest of a log page each time the pool makes the redo
// durable before it writes a batch of pages.
u64 redo_need(u64 n) {
    u64 per = u64{g_page_size} + 160;
    return n * per + (n / 8 + 64) * g_rlog_page_size;
}

// What the ring can still take before it would need a checkpoint.
u64 redo_room(u16 db_id) {
    rlog3_log_t* log = rlog3_log_get(db_id);
    if (log == nullptr) return 0;
    u64 pages = rlog3_ring_room(log);
    rlog3_log_release(log);
    return pages * (g_rlog_page_size - RLOG3_PAGE_HDR_SIZE);
}

// A checkpoint of every log: made durable to its end, every changed page
// written up to it, the checkpoints moved on and what is pending archived.
void checkpoint() {
    rlog3_ckpt_entry_t* entries = nullptr;
    u32 n = rlog3_flush_all(&entries);
    buf3_pool_mutex_enter();
    buf3_ckpt_flush_list(entries, n, 100, 0);
    buf3_pool_mutex_exit();
    buf3_io_wait_all();
    mpool_free(entries);
    rlog3_archive_all(CHANGE_CKPT_TYPE, n);
}

// Runs every chosen change through the engine and the redo log, ends with a
// checkpoint and closes the logs.
int engine_run(const char* root, change_run_t* run, std::vector<change_group_t>* groups, u64 records) {
    sample_paths_t paths;
    int rc = sample_paths_get(root, &paths);
    if (rc != 0) return rc;
    rc = sample_table_open();
    if (rc != 0) return rc;
    // The library's own start may hold the catalogue already.
    bool own_catalogue = !ctl_sys_started();
    if (own_catalogue && (ini_load(paths.ini) != 0 || ctl_sys_start() != 1)) {
        ctl_sys_stop();
        sample_table_close();
        return SAMPLE_ERR_CATALOG;
    }
    rc = sample_engine_start(root, sample_pool_frames());
    if (rc == 0 && rlog3_sys_init() != 0) {
        sample_engine_stop();
        rc = SAMPLE_ERR_REDO;
    }
    if (rc != 0) {
        if (own_catalogue) ctl_sys_stop();
        sample_table_close();
        return rc;
    }
    // A ring that cannot take a few changes refuses the change before
    // anything is written. Larger changes checkpoint as they go: when half
    // the ring is used, or a batch of the pool's writes would not fit.
    u64 room = redo_room(run->db_id);
    if (room < redo_need(records < RING_MIN_CHANGES ? records : RING_MIN_CHANGES)) rc = SAMPLE_ERR_LOG_FULL;
    u64 low = redo_need(sample_engine_pace_pages());
    if (low > room / 2) low = room / 2;
    run->ring_low = low > redo_need(RING_MIN_CHANGES) ? low : redo_need(RING_MIN_CHANGES);
    for (change_group_t& cg : *groups)
        for (change_file_t& cf : cg.files)
            if (rc == 0) rc = records_write(run, cg.group_id, &cf);
    // What was changed goes to the files even when a later change failed:
    // the log holds it.
    checkpoint();
    lsn_t ckpt = rlog3_ckpt_lsn_get(run->db_id);
    run->result->new_ckpt = ckpt;
    rlog3_sys_close();
    sample_engine_stop();
    if (own_catalogue) ctl_sys_stop();
    sample_table_close();
    return rc;
}

}  // namespace

int sample_change(const char* root, const char* db_name, const sample_change_opts_t* opts,
                  sample_change_result_t* result, sample_page_ref_t* pages, u32 cap) {
    if (opts == nullptr || result == nullptr || !(opts->rewrite >= 0 && opts->rewrite <= 1) ||
        !(opts->take >= 0 && opts->take <= 1) || !(opts->compress >= 0 && opts->compress <= 1))
        return SAMPLE_ERR_ARG;
    memset(result, 0, sizeof *result);
    int rc = sample_geometry_load(root);
    char redo[SAMPLE_PATH_BUF];
    if (rc == 0) rc = sample_db_redo_path(root, db_name, redo);
    ctl_db_t* db = nullptr;
    if (rc == 0) rc = sample_db_image(root, db_name, &db);
    if (rc != 0) return rc;
    change_run_t run = {opts, 0, 0, 0, LSN_NULL, result, pages, cap};
    rc = log_check(&run, redo);
    result->old_ckpt = run.old_ckpt;

    // Every change is chosen first, so that a log without room for them all
    // leaves the database as it was.
    std::vector<change_group_t> groups;
    u64 records = 0;
    for (ctl_group_t* g = db->groups.first; rc == 0 && g != nullptr; g = g->next) {
        if (g->id == SAMPLE_GROUP_RLOG) continue;
        groups.emplace_back();
        rc = group_prepare(&run, g, &groups.back(), &records);
    }
    ctl_db_free(db);
    if (rc == 0 && !sample_db_id_of(db_name, &run.db_id)) rc = SAMPLE_ERR_NO_DB;
    if (rc == 0) rc = engine_run(root, &run, &groups, records);
    for (change_group_t& cg : groups)
        for (size_t i = 0; i < cg.files.size() && rc == 0; i++)
            rc = space_compare(&run, cg.group_id, cg.files[i], cg.before[i]);
    return rc;
}
