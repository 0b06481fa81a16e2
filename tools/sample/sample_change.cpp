// The change step: what a running server does to a database between two
// backups, logged in the first redo log file and ended by a checkpoint.
#include <algorithm>
#include <cstring>
#include <vector>

#include "dta/dta_layout.h"
#include "rlog/rlog3_addr.h"
#include "rlog/rlog3_hdr.h"
#include "sample_int.h"
#include "util/util_byte.h"
#include "util/util_globals.h"

void sample_change_opts_default(sample_change_opts_t* o) {
    o->rewrite = 0.1;
    o->take = 0.05;
    o->compress = 0.5;
    o->seed = 1;
}

namespace {

constexpr u64 CHANGE_STREAM = 0x6368616E;

// One data file while it changes: its space pages as read and as they become,
// its plan read back from them, and the pages chosen.
struct change_file_t {
    u16 file_id;
    char path[SAMPLE_PATH_BUF];
    os_file_t file;
    sample_plan_t plan;
    std::vector<u32> space_pages;  // page numbers: 0, I, 2I, ... below free_pageno
    std::vector<u8> before;        // their bytes as read
    std::vector<u8> after;
    std::vector<u32> rewrite;
    std::vector<u32> take;
};

struct change_run_t {
    const sample_change_opts_t* opts;
    sample_log_t log;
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
int file_load(change_file_t* cf) {
    u32 ps = g_page_size, e = fspace_extent_pages;
    cf->file = os_file_open_existing(cf->path, OS_FILE_SYNC);
    if (cf->file == OS_FILE_NONE) return SAMPLE_ERR_IO;
    os_aligned_buf page(ps);
    if (!page) return SAMPLE_ERR_MEMORY;
    if (!os_file_read_at(cf->file, 0, page.get(), ps)) return SAMPLE_ERR_FORMAT;
    fspace_file_hdr_t hdr;
    fspace_file_hdr_read(page.get(), &hdr);
    u64 os_pages = os_file_get_size(cf->file) / ps;
    if (hdr.free_pageno > hdr.size || hdr.size > os_pages || hdr.free_pageno % e != 0) return SAMPLE_ERR_FORMAT;
    sample_plan_t* plan = &cf->plan;
    plan->size = hdr.size;
    plan->free_pageno = hdr.free_pageno;
    plan->extents = hdr.size / e;
    plan->state.assign(plan->extents, FSPACE_XDESC_NOUSE);
    plan->used.assign(hdr.size, 0);
    for (u32 q = 0; q < hdr.free_pageno; q += fspace_xdesc_interval) {
        if (q != 0 && !os_file_read_at(cf->file, static_cast<u64>(q) * ps, page.get(), ps)) return SAMPLE_ERR_FORMAT;
        cf->space_pages.push_back(q);
        cf->before.insert(cf->before.end(), page.get(), page.get() + ps);
        u32 end = q + fspace_xdesc_interval < hdr.free_pageno ? q + fspace_xdesc_interval : hdr.free_pageno;
        for (u32 p = q; p < end; p++) plan->used[p] = fspace_page_in_use(page.get(), p);
    }
    sample_plan_states_fix(plan);
    return 0;
}

// Draws the pages of a file that change: used record pages to rewrite, free
// pages to take; space pages change only with them.
void file_choose(change_run_t* run, u16 group_id, change_file_t* cf) {
    sample_rng_t rng{sample_seed_mix(run->opts->seed, (u64(group_id) << 16) | cf->file_id, run->old_ckpt, CHANGE_STREAM)};
    sample_plan_t* plan = &cf->plan;
    for (u32 p = 0; p < plan->free_pageno; p++) {
        if (p % fspace_xdesc_interval == 0) continue;
        double x = sample_rng_unit(&rng);
        if (plan->used[p]) {
            if (x < run->opts->rewrite) cf->rewrite.push_back(p);
        } else if (x < run->opts->take) {
            cf->take.push_back(p);
            plan->used[p] = 1;
        }
    }
    sample_plan_states_fix(plan);
}

int page_write(os_file_t f, u32 page_no, const u8* page) {
    return os_file_write_at(f, static_cast<u64>(page_no) * g_page_size, page, g_page_size) ? 0 : SAMPLE_ERR_IO;
}

// Writes new records into the chosen pages, each with the LSN of its log
// record, in page order.
int records_write(change_run_t* run, u16 group_id, change_file_t* cf, u8* page) {
    std::vector<std::pair<u32, u32>> all;
    for (u32 p : cf->rewrite) all.push_back({p, SAMPLE_CHANGE_REWRITTEN});
    for (u32 p : cf->take) all.push_back({p, SAMPLE_CHANGE_TAKEN});
    std::sort(all.begin(), all.end());
    for (const auto& [p, kind] : all) {
        lsn_t lsn = sample_log_append(&run->log, group_id, cf->file_id, p);
        u64 seed = sample_seed_mix(run->opts->seed, (u64(group_id) << 16) | cf->file_id, p, run->old_ckpt);
        sample_record_page_build(page, group_id, cf->file_id, p, lsn, seed, run->opts->compress);
        int rc = page_write(cf->file, p, page);
        if (rc != 0) return rc;
        page_note(run, group_id, cf->file_id, p, kind);
    }
    return 0;
}

// Space pages whose descriptors or lists changed are written with a new LSN.
int space_write(change_run_t* run, u16 group_id, change_file_t* cf, u8* page) {
    u32 ps = g_page_size;
    for (size_t i = 0; i < cf->space_pages.size(); i++) {
        const u8* before = cf->before.data() + i * ps;
        const u8* after = cf->after.data() + i * ps;
        if (memcmp(before, after, ps) == 0) continue;
        u32 q = cf->space_pages[i];
        memcpy(page, after, ps);
        page_lsn_store(page, ps, sample_log_append(&run->log, group_id, cf->file_id, q));
        int rc = page_write(cf->file, q, page);
        if (rc != 0) return rc;
        page_note(run, group_id, cf->file_id, q, SAMPLE_CHANGE_SPACE);
    }
    return 0;
}

// The files of one data group, loaded and with their changes chosen.
struct change_group_t {
    u16 group_id;
    std::vector<change_file_t> files;
};

int group_prepare(change_run_t* run, ctl_group_t* g, change_group_t* cg, u64* records) {
    cg->group_id = g->id;
    cg->files.resize(g->files.count);
    size_t n = 0;
    for (ctl_file_t* f = g->files.first; f != nullptr; f = f->next, n++) {
        cg->files[n].file_id = f->id;
        cg->files[n].file = OS_FILE_NONE;
        memcpy(cg->files[n].path, f->path, SAMPLE_PATH_BUF);
    }
    std::vector<u16> ids;
    std::vector<sample_plan_t> plans;
    for (change_file_t& cf : cg->files) {
        int rc = file_load(&cf);
        if (rc != 0) return rc;
        file_choose(run, g->id, &cf);
        ids.push_back(cf.file_id);
        plans.push_back(cf.plan);
    }
    sample_group_lists_t lists;
    sample_group_lists_build(plans, ids.data(), &lists);
    for (size_t i = 0; i < cg->files.size(); i++) {
        change_file_t& cf = cg->files[i];
        cf.after = cf.before;
        for (size_t j = 0; j < cf.space_pages.size(); j++)
            sample_space_page_patch(cf.after.data() + j * g_page_size, cf.space_pages[j], &cf.plan, &lists,
                                    static_cast<u32>(i), i == 0);
        *records += cf.rewrite.size() + cf.take.size() + cf.space_pages.size();
    }
    return 0;
}

int group_write(change_run_t* run, change_group_t* cg, u8* page) {
    int rc = 0;
    for (change_file_t& cf : cg->files) {
        if (rc == 0) rc = records_write(run, cg->group_id, &cf, page);
        if (rc == 0) rc = space_write(run, cg->group_id, &cf, page);
    }
    return rc;
}

void group_close(change_group_t* cg) {
    for (change_file_t& cf : cg->files)
        if (cf.file != OS_FILE_NONE) os_file_close(cf.file);
}

// The first redo log file's header, checked, and the log opened at its end.
int log_start(change_run_t* run, const char* redo, u8* hdr) {
    if (!rlog3_hdr_read(redo, hdr)) return SAMPLE_ERR_REDO;
    if (!rlog3_hdr_tags_ok(hdr) || !rlog3_hdr_check(hdr) || rlog3_hdr_state_get(hdr) != RLOG3_STATE_CONSISTENT)
        return SAMPLE_ERR_REDO;
    // The stream position of the file's first log page, from its page header.
    u32 h = rlog3_hdr_pages(), w0 = 0, q0 = h;
    if (rlog3_hdr_used_get(hdr) > h) {
        os_aligned_buf first(g_rlog_page_size);
        if (!first) return SAMPLE_ERR_MEMORY;
        os_file_t f = os_file_open_existing(redo, OS_FILE_SYNC);
        int ok = os_file_read_at(f, RLOG3_FILE_HDR_BYTES, first.get(), g_rlog_page_size);
        if (f != OS_FILE_NONE) os_file_close(f);
        if (!ok) return SAMPLE_ERR_REDO;
        w0 = le_read_u32(first.get() + RLOG3_PAGE_WINDOW);
        q0 = le_read_u32(first.get() + RLOG3_PAGE_NO);
    }
    run->old_ckpt = rlog3_hdr_ckpt_lsn_get(hdr);
    return sample_log_open(&run->log, redo, rlog3_hdr_magic_get(hdr), rlog3_hdr_file_size_get(hdr), w0, q0,
                           rlog3_hdr_end_lsn_get(hdr));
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
    u8 hdr[RLOG3_HDR_SIZE];
    change_run_t run = {opts, {}, LSN_NULL, result, pages, cap};
    run.log.file = OS_FILE_NONE;
    rc = log_start(&run, redo, hdr);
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
    if (rc == 0 && records > sample_log_room(&run.log)) rc = SAMPLE_ERR_LOG_FULL;
    os_aligned_buf page(g_page_size);
    if (rc == 0 && !page) rc = SAMPLE_ERR_MEMORY;
    for (change_group_t& cg : groups) {
        if (rc == 0) rc = group_write(&run, &cg, page.get());
        group_close(&cg);
    }
    if (rc == 0 && !sample_log_flush(&run.log)) rc = SAMPLE_ERR_IO;
    if (rc == 0) {
        // The checkpoint moves to the end of the new log: every change is
        // in the data files.
        lsn_t end = sample_log_end(&run.log);
        rlog3_hdr_end_lsn_set(hdr, end);
        rlog3_hdr_ckpt_lsn_set(hdr, end);
        rlog3_hdr_used_set(hdr, sample_log_used(&run.log));
        if (!rlog3_hdr_write(redo, hdr)) rc = SAMPLE_ERR_IO;
        result->new_ckpt = end;
    }
    sample_log_close(&run.log);
    return rc;
}
