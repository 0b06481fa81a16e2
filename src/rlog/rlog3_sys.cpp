/*
 * Starts and stops the redo log subsystem. Init sets the page size and the buffer pool and marks
 * the subsystem running. It then opens, inside one catalogue transaction, the log of each database
 * that keeps redo, and marks a database whose log will not open as unavailable. A failure on
 * database 0 closes everything again. Close works in reverse: first the logs of the catalogue's
 * databases, then any log still on the list, then the running word and the pool.
 */
#include "rlog/rlog3_sys.h"

#include "bak/bak_state.h"
#include "ctl/ctl_catalog.h"
#include "ctl/ctl_sys.h"
#include "ini/ini.h"
#include "rlog/rlog3_addr.h"
#include "rlog/rlog3_log.h"
#include "util/util_trace.h"

std::atomic<u32> rlog3_sys_running{0};
rlog3_hooks_t rlog3_hooks = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

int rlog3_sys_present() { return rlog3_sys_running.load(std::memory_order_acquire) != 0 ? 1 : 0; }

i32 rlog3_sys_init() {
    if (rlog3_sys_present()) return -1;
    if (!rlog3_page_size_set(ctl_rlog_page_size_get())) return -1;
    if (!rlog3_bufs_create(ini_log_buf_pool_size_get(), ini_log_buf_size_get())) return -1;
    util_list_init(&rlog3_log_list);
    latch_spin_init(&rlog3_log_list_latch);
    // Set before the loop so that the rlog3_sys_close called when database 0 fails finds the
    // subsystem present and tears the pool and latch down.
    rlog3_sys_running.store(1, std::memory_order_release);

    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    bool recovered_any = false;
    i32 rc = 0;
    // The loop ends at the first failure of database 0, and the databases after it are not opened.
    for (ctl_db_t* db = ctl_db_first(&tx); db != nullptr && rc == 0; db = ctl_db_next(&tx, db)) {
        if (db->unavailable == 1) {
            if (rlog3_db_is_zero(db->id)) rc = -1;
            continue;
        }
        if (rlog3_db_no_redo(db->id)) continue;
        u32 recovered = 0;
        bool ok = rlog3_log_open(db, &recovered, db->stamp) == 0;
        if (ok && recovered) recovered_any = true;
        // A stamp that does not reach the headers leaves a log whose pages
        // would not be accepted as this database's.
        if (ok && !rlog3_log_magic_set(db->id, db->stamp)) {
            rlog3_db_log_close(db->id);
            ok = false;
        }
        if (!ok) {
            db->unavailable = 1;
            ctl_tx_db_changed(&tx, db);
            trace_write(0, "redo log of db %s (%u) does not open; the database is unavailable\n", db->name, db->id);
            if (rlog3_db_is_zero(db->id)) rc = -1;
            continue;
        }
        // Once any log has recovered, this database and every later one that opens is recorded as
        // changed.
        if (recovered_any) ctl_tx_db_changed(&tx, db);
        db->rt_flags |= CTL_DB_RT_RLOG;
    }
    if (recovered_any) ctl_tx_sys_changed(&tx);
    ctl_tx_commit(&tx);
    if (rc != 0) {
        rlog3_sys_close();
        return rc;
    }
    // Mini-transactions committed from here on write redo.
    if (bak_run_state_peek() == BAK_RUN_IDLE) bak_run_state_set(BAK_RUN_ENDED);
    return 0;
}

i32 rlog3_sys_close() {
    if (!rlog3_sys_present()) return 0;
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 0);
    for (ctl_db_t* db = ctl_db_first(&tx); db != nullptr; db = ctl_db_next(&tx, db)) {
        if (rlog3_db_no_redo(db->id)) continue;
        rlog3_db_log_close(db->id);
    }
    ctl_tx_commit(&tx);
    // Logs of databases the catalogue no longer lists close too.
    for (;;) {
        latch_spin_enter_s(&rlog3_log_list_latch);
        // Only the id outlives the latch, and the log is closed by that id. The loop ends when the
        // list is empty or a close returns nonzero.
        rlog3_log_t* l = rlog3_log_list.first;
        u16 id = l != nullptr ? l->db_id : 0;
        latch_spin_exit(&rlog3_log_list_latch);
        if (l == nullptr || rlog3_db_log_close(id) != 0) break;
    }
    rlog3_sys_running.store(0, std::memory_order_release);
    rlog3_bufs_free_groups();
    latch_spin_free(&rlog3_log_list_latch);
    rlog3_bufs_destroy();
    return 0;
}
