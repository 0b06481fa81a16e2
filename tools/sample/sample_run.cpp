// A sample server running in this process, as a host runs it: catalogue,
// table, storage engine, redo log (whose start rolls a restored or crashed
// database forward) and checkpoint thread; and the steps of the recovery
// proof on it: changes, a checkpoint, a snapshot, then a time mark alone in
// its own mini-transaction.
#include <cstdio>

#include "ctl/ctl_start.h"
#include "dtm/dtm_datetime.h"
#include "ini/ini.h"
#include "knl/chkpnt.h"
#include "knl/minitx.h"
#include "knl/redo_rec.h"
#include "os/os_sync.h"
#include "rlog/rlog3_log.h"
#include "rlog/rlog3_sys.h"
#include "sample_int.h"

namespace {

struct run_state_t {
    bool catalogue, table, engine, log, chkpnt;
};
run_state_t g_run = {false, false, false, false, false};

// A step's checkpoint: the first two archive what the log holds, the later
// ones leave it in the online files, so that a restore needs both.
constexpr u32 STEP_ARCHIVED = 2;
constexpr u32 CKPT_ARCHIVES = 3;
constexpr u32 CKPT_FULL = 2;

}  // namespace

int sample_run_start(const char* root) {
    if (g_run.engine) return SAMPLE_ERR_ARG;
    sample_paths_t paths;
    int rc = sample_paths_get(root, &paths);
    if (rc != 0) return rc;
    if (!ctl_sys_started()) {
        if (ini_load(paths.ini) != 0 || ctl_sys_start() != 1) {
            ctl_sys_stop();
            return SAMPLE_ERR_CATALOG;
        }
        g_run.catalogue = true;
    }
    rc = sample_table_open();
    g_run.table = rc == 0;
    if (rc == 0) rc = sample_engine_start(root, sample_pool_frames());
    g_run.engine = g_run.table && rc == 0;
    if (rc == 0 && rlog3_sys_init() != 0) rc = SAMPLE_ERR_REDO;
    g_run.log = g_run.engine && rc == 0;
    if (rc == 0 && (chkpnt_sys_create() != 1 || chkpnt_thread_start() != 1)) rc = SAMPLE_ERR_MEMORY;
    g_run.chkpnt = g_run.log;
    if (rc != 0) sample_run_stop();
    return rc;
}

void sample_run_stop() {
    // As a server's shutdown: a last checkpoint, so that the logs close
    // consistent even after a time mark.
    if (g_run.chkpnt) chkpnt_request(CKPT_FULL);
    if (g_run.chkpnt) chkpnt_sys_destroy();
    if (g_run.log) rlog3_sys_close();
    if (g_run.engine) sample_engine_stop();
    if (g_run.table) sample_table_close();
    if (g_run.catalogue) ctl_sys_stop();
    g_run = {false, false, false, false, false};
}

u32 sample_step_ckpt_type(u32 step) { return step <= STEP_ARCHIVED ? CKPT_ARCHIVES : CKPT_FULL; }

int sample_run_mark(const char* db_name, const dtm_packed_t* when) {
    u16 db_id;
    if (!g_run.log || when == nullptr || !sample_db_id_of(db_name, &db_id)) return SAMPLE_ERR_ARG;
    minitx_t m;
    minitx_start(&m, db_id);
    int alone = redo_rec_mark_write(&m, when->b);
    minitx_commit(&m);
    if (alone != 1) return SAMPLE_ERR_REDO;
    // Durable before anyone is told the time: a crash right after it keeps
    // the mark.
    rlog3_flush_to_lsn(db_id, m.lsn);
    return 0;
}

int sample_run_step(const char* root, const char* db_name, u32 step, const sample_change_opts_t* opts,
                    const char* snap_path, const dtm_packed_t* when, sample_change_result_t* result) {
    if (!g_run.log) return SAMPLE_ERR_ARG;
    int rc = sample_run_change(root, db_name, opts, sample_step_ckpt_type(step), result, nullptr, 0);
    u64 pages = 0;
    if (rc == 0 && snap_path != nullptr) rc = sample_snapshot(root, db_name, snap_path, &pages);
    if (rc == 0) rc = sample_run_mark(db_name, when);
    return rc;
}

int sample_time_text(i64 seconds, char* out, u32 cap) {
    i32 y, mo, d, h, mi, s;
    dtm_clock_local(seconds, &y, &mo, &d, &h, &mi, &s);
    int n = snprintf(out, cap, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
    return n > 0 && static_cast<u32>(n) < cap ? 0 : SAMPLE_ERR_ARG;
}

int sample_run_steps(const char* root, const char* db_name, u32 from, u32 to, u32 gap, const char* snap_prefix,
                     const sample_change_opts_t* base, FILE* out) {
    if (base == nullptr || from > to) return SAMPLE_ERR_ARG;
    i64 last = 0;
    for (u32 k = from; k <= to; k++) {
        sample_change_opts_t o = *base;
        o.seed = base->seed + k;
        char snap[SAMPLE_PATH_BUF];
        if (snap_prefix != nullptr &&
            (snprintf(snap, sizeof snap, "%s%u.snap", snap_prefix, k) >= static_cast<int>(sizeof snap)))
            return SAMPLE_ERR_PATH;
        // Marks a whole number of seconds apart, so that a stop time between
        // two of them can be named to the second.
        i64 now = dtm_now_seconds();
        while (last != 0 && now < last + gap) {
            os_thread_sleep(20);
            now = dtm_now_seconds();
        }
        char text[32], after[32];
        dtm_packed_t when;
        int rc = sample_time_text(now, text, sizeof text);
        if (rc == 0) rc = sample_time_text(now + 1, after, sizeof after);
        if (rc == 0 && dtm_packed_from_text(text, &when) != 0) rc = SAMPLE_ERR_ARG;
        sample_change_result_t res;
        if (rc == 0) rc = sample_run_step(root, db_name, k, &o, snap_prefix != nullptr ? snap : nullptr, &when, &res);
        if (rc != 0) return rc;
        last = now;
        if (out != nullptr) {
            fprintf(out, "step %u mark %s after %s pages %u\n", k, text, after, res.count);
            fflush(out);
        }
    }
    return 0;
}
