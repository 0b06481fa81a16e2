/*
 * Brings the catalogue up and down and purges dropped objects. ctl_sys_start builds the system
 * paths from the configured folders and repairs the system pair before any lock exists. It then
 * creates the catalogue latch and stamp mutex, loads the system file with its temporary databases
 * and each ordinary database's pair, and finally purges dropped objects. A failed load goes
 * through start_fail, which frees the list before the locks. ctl_started guards against a second
 * start and makes stop a no-op when nothing is started.
 */
#include "ctl/ctl_start.h"

#include <cstdio>
#include <cstring>

#include "ctl/ctl_dbfile.h"
#include "ctl/ctl_ops.h"
#include "ctl/ctl_sys.h"
#include "dtm/dtm_packed.h"
#include "ini/ini.h"
#include "os/os_file.h"
#include "os/os_mem.h"
#include "util/util_path.h"
#include "util/util_trace.h"

namespace {

bool ctl_started = false;

// out (257 bytes) := folder + "/" + name; 0 when empty or over 256 characters.
int path_join(char* out, const char* folder, const char* name) {
    if (folder == nullptr || folder[0] == '\0') return 0;
    size_t n = strlen(folder);
    // n is at least 1 after the check above. Both "data" and "data/" joined with "zt01.ctl" give
    // "data/zt01.ctl".
    const char* sep = folder[n - 1] == '/' ? "" : "/";
    return snprintf(out, UTIL_PATH_MAX + 1, "%s%s%s", folder, sep, name) <= static_cast<int>(UTIL_PATH_MAX);
}

void catalogue_free() {
    util_list_free_all(&ctl_catalogue, ctl_db_free);
    // The unsealed system key is wiped so it does not stay in memory once the catalogue is gone.
    os_mem_wipe(ctl_sys.key, sizeof ctl_sys.key);
}

void catalogue_locks_free() {
    latch_spin_free(&ctl_catalogue_latch);
    os_mutex_free(&ctl_stamp_lock);
}

int start_fail() {
    catalogue_free();
    catalogue_locks_free();
    ctl_started = false;
    return 0;
}

// Repairs the pair of each ordinary database and loads its first copy. A
// database already being dropped is left to the purge when its files fail.
int db_files_load() {
    for (ctl_db_t* db = ctl_catalogue.first; db != nullptr; db = db->next) {
        if (ctl_db_is_ordinary(db->id)) {
            bool ok = ctl_file_pair_check(db->ctl_path1, db->ctl_path2) && ctl_db_file_load(db);
            // A database already marked dropped may fail to load; the purge at the end of the
            // start removes it.
            if (!ok && db->state != CTL_STATE_DROPPED) return 0;
        }
        // Set on every database reaching this point, temporary ones included.
        db->rt_flags |= CTL_DB_RT_STARTED;
    }
    return 1;
}

}  // namespace

int ctl_sys_start() {
    // A second start without a stop returns 0 and changes nothing.
    if (ctl_started) return 0;
    if (!path_join(ctl_sys_path1, ini_params.ctl_path1, CTL_SYS_FILE1_NAME) ||
        !path_join(ctl_sys_path2, ini_params.ctl_path2, CTL_SYS_FILE2_NAME) ||
        !path_join(ctl_sys_key_path, ini_params.ctl_path1, CTL_SERVICE_KEY_NAME))
        return 0;
    // Runs before the locks are created, so a failure here needs no cleanup.
    if (!ctl_file_pair_check_with(ctl_sys_path1, ctl_sys_path2, CTL_SERVICE_KEY_NAME)) return 0;
    latch_spin_init(&ctl_catalogue_latch);
    os_mutex_create(&ctl_stamp_lock);
    util_list_init(&ctl_catalogue);
    ctl_started = true;
    // The argument 1 makes the load also create the temporary databases.
    if (!ctl_sys_file_load(1)) return start_fail();
    if (!db_files_load()) return start_fail();
    ctl_purge_dropped();
    return 1;
}

int ctl_sys_started() { return ctl_started ? 1 : 0; }

void ctl_sys_stop() {
    if (!ctl_started) return;
    catalogue_free();
    catalogue_locks_free();
    ctl_started = false;
}

int ctl_temp_dbs_create() {
    const char* folder = ini_params.temp_path[0] != '\0' ? ini_params.temp_path : CTL_TEMP_PATH_DEFAULT;
    // Ids run from 0x8000, so database 2 is TMPDB002 with id 0x8002.
    u32 count = ini_temp_dbs_get();
    for (u32 i = 0; i < count; i++) {
        char name[CTL_NAME_BUF], file_name[CTL_NAME_BUF + 8], path[CTL_PATH_BUF];
        snprintf(name, sizeof name, CTL_TEMP_DB_NAME_FORMAT, static_cast<int>(i));
        snprintf(file_name, sizeof file_name, "%s.dbf", name);
        if (!path_join(path, folder, file_name)) return 0;
        const u16 id = static_cast<u16>(CTL_TEMP_DB_ID_BASE + i);
        // The system file's databases are already loaded here, so a listed database with the same
        // id or name stops the start.
        if (ctl_db_clash(id, name) != nullptr) {
            trace_write(0, "system control file lists a database of id %u or name %s\n", static_cast<unsigned>(id),
                        name);
            return 0;
        }
        ctl_db_t* db = ctl_db_alloc(id, name, "", "");
        ctl_group_t* g = ctl_group_alloc(0, CTL_TEMP_GROUP_NAME);
        ctl_file_t* f = ctl_file_alloc(0, path);
        // Databases added in earlier rounds stay in the catalogue when a later round fails.
        if (db == nullptr || g == nullptr || f == nullptr) {
            ctl_db_free(db);
            ctl_group_free(g);
            ctl_file_free(f);
            return 0;
        }
        db->created = dtm_packed_now();
        util_list_add_last(&g->files, f);
        util_list_add_last(&db->groups, g);
        // A leftover of an earlier run.
        os_file_delete(path);
        util_list_add_last(&ctl_catalogue, db);
    }
    return 1;
}

void ctl_purge(ctl_tx_t* tx, int all) {
    for (ctl_db_t* db = ctl_catalogue.first; db != nullptr;) {
        // Taken first because ctl_db_drop may remove the current database from the list.
        ctl_db_t* next = db->next;
        if (!ctl_db_is_ordinary(db->id)) {
            db = next;
            continue;
        }
        if (db->state != CTL_STATE_DROPPED) {
            for (ctl_group_t* g = db->groups.first; g != nullptr;) {
                ctl_group_t* gnext = g->next;
                if (g->state == CTL_STATE_DROPPED) {
                    ctl_tx_group_files_drop(tx, g);
                    util_list_remove(&db->groups, g);
                    ctl_group_free(g);
                } else {
                    for (ctl_file_t* f = g->files.first; f != nullptr;) {
                        ctl_file_t* fnext = f->next;
                        if (f->state == CTL_STATE_DROPPED) {
                            ctl_tx_delete_on_commit(tx, f->path);
                            util_list_remove(&g->files, f);
                            ctl_file_free(f);
                        }
                        f = fnext;
                    }
                }
                g = gnext;
            }
        } else if (all || ctl_tx_db_is_changed(tx, db)) {
            ctl_db_drop(tx, db->id, 0);
        }
        db = next;
    }
}

int ctl_purge_dropped() {
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    ctl_purge(&tx, 1);
    // Traces each path the purge queued on the transaction, before the commit.
    for (ctl_file_t* f = tx.delete_on_commit.first; f != nullptr; f = f->next) {
        trace_write(0, "purge: deleting dropped file %s\n", f->path);
    }
    ctl_tx_commit(&tx);
    return 1;
}
