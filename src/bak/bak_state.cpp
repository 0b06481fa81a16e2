#include "bak/bak_state.h"

#include <cstdio>
#include <cstring>

#include "bak/bak_copy.h"
#include "bak/bak_list.h"
#include "bak/bak_lock.h"
#include "ini/ini.h"
#include "os/os_sync.h"
#include "util/util_path.h"

volatile u32 bak_run_state = BAK_RUN_IDLE;
u32 bak_piece_counter = 0;

namespace {

os_mutex_t g_run_state_lock;
i32 g_last_error = 0;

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
