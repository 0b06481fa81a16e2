/*
 * Holds the process-wide backup state: the run-state word behind its own mutex, and, behind the
 * backup lock, the last error and the names of the databases a running backup and restore hold.
 * bak_run_state_init must run before the run-state calls, and bak_sys_init before the calls that
 * take the backup lock, since it creates that lock.
 */
#include "bak/bak_state.h"

#include <cstdio>
#include <cstring>

#include "bak/bak_copy.h"
#include "bak/bak_list.h"
#include "bak/bak_lock.h"
#include "bak/bak_set.h"
#include "ini/ini.h"
#include "os/os_sync.h"
#include "util/util_path.h"

// Every store here is atomic and, after init, made under g_run_state_lock, so bak_run_state_peek
// can load it without the lock.
volatile u32 bak_run_state = BAK_RUN_IDLE;
u32 bak_piece_counter = 0;

namespace {

os_mutex_t g_run_state_lock;
i32 g_last_error = 0;
// The databases the running backup and the running restore work on; empty
// when none. Under the backup lock.
char g_backup_db[BAK_NAME_BUF] = "";
char g_restore_db[BAK_NAME_BUF] = "";

// An empty claim and a null name match nothing; otherwise names compare without letter case, so a
// restore holding "Main" refuses a backup of "MAIN".
bool same_db(const char* claimed, const char* db_name) {
    return claimed[0] != '\0' && db_name != nullptr && util_stricmp(claimed, db_name) == 0;
}

}  // namespace

void bak_run_state_init() {
    os_mutex_create(&g_run_state_lock);
    __atomic_store_n(&bak_run_state, BAK_RUN_IDLE, __ATOMIC_RELEASE);
}

void bak_run_state_free() { os_mutex_free(&g_run_state_lock); }

void bak_run_state_set(u32 state) {
    os_mutex_guard g(&g_run_state_lock);
    __atomic_store_n(&bak_run_state, state, __ATOMIC_RELEASE);
}

int bak_run_state_begin() {
    os_mutex_guard g(&g_run_state_lock);
    if (bak_run_state == BAK_RUN_ACTIVE) return 0;
    __atomic_store_n(&bak_run_state, BAK_RUN_ACTIVE, __ATOMIC_RELEASE);
    return 1;
}

// The backup lock is taken before the run-state lock, as in bak_run_end; holding it across the
// check and the claim keeps a restore from claiming the database in between. A null name is stored
// as empty, so it blocks no restore.
int bak_run_begin(const char* db_name) {
    os_mutex_guard g(&bak_lock);
    if (same_db(g_restore_db, db_name) || !bak_run_state_begin()) return 0;
    util_strlcpy(g_backup_db, sizeof g_backup_db, db_name != nullptr ? db_name : "");
    return 1;
}

void bak_run_end() {
    os_mutex_guard g(&bak_lock);
    g_backup_db[0] = '\0';
    bak_run_state_set(BAK_RUN_ENDED);
}

int bak_restore_claim(const char* db_name) {
    os_mutex_guard g(&bak_lock);
    if (same_db(g_backup_db, db_name)) return 0;
    util_strlcpy(g_restore_db, sizeof g_restore_db, db_name != nullptr ? db_name : "");
    return 1;
}

void bak_restore_unclaim() {
    os_mutex_guard g(&bak_lock);
    g_restore_db[0] = '\0';
}

u32 bak_run_state_get() {
    os_mutex_guard g(&g_run_state_lock);
    return bak_run_state;
}

void bak_last_error_set(i32 code) {
    os_mutex_guard g(&bak_lock);
    g_last_error = code;
}

i32 bak_last_error_get() {
    os_mutex_guard g(&bak_lock);
    return g_last_error;
}

int bak_sys_init() {
    bak_lock_create();
    char path[UTIL_PATH_MAX + 2];
    int n = snprintf(path, sizeof path, "%s/%s", ini_params.ctl_path1, "zt.blt");
    // snprintf returns the length it needed, so a path that would pass UTIL_PATH_MAX shows here
    // even though the buffer clipped it.
    if (n < 0 || static_cast<u32>(n) > UTIL_PATH_MAX) {
        bak_lock_free();
        return 0;
    }
    bak_piece_counter = 0;
    if (!bak_list_init(path)) {
        bak_lock_free();
        return 0;
    }
    return 1;
}

void bak_sys_destroy() {
    bak_copy_release();
    bak_list_sys_destroy();
    bak_lock_free();
}
