// The library start and stop, the parameter getters and the folder
// functions of the C interface.
#include <cstdio>
#include <cstring>

#include "bak/bak_state.h"
#include "bak/res_restore.h"
#include "ctl/ctl_catalog.h"
#include "ctl/ctl_ops.h"
#include "ctl/ctl_start.h"
#include "ctl/ctl_sys.h"
#include "crypto/ceng.h"
#include "dta/dta_layout.h"
#include "ini/ini.h"
#include "os/os_file.h"
#include "os/os_sync.h"
#include "rlog/rlog3_addr.h"
#include "util/util_path.h"
#include "ztback.h"

namespace {

// 1 between a successful start and the stop. Calls outside that window get
// their failure result instead of touching state that does not exist.
int g_started = 0;

// What a start has built so far, so that a failed start takes it down again
// and a later start begins clean.
struct start_progress_t {
    bool engine;
    bool catalogue;
    bool run_state;
};

void start_undo(const start_progress_t& p) {
    if (p.run_state) bak_run_state_free();
    if (p.catalogue) ctl_sys_stop();
    if (p.engine) ceng_shutdown();
}

// The backup or archive folder of a database, found by name.
int db_folder_get(const char* db_name, char* out, bool archive) {
    if (!g_started || db_name == nullptr || out == nullptr || db_name[0] == '\0') return 0;
    ctl_tx_t tx;
    ctl_db_t* db = ctl_tx_begin_db_by_name(&tx, 0, db_name);
    if (db == nullptr) return 0;
    const char* folder = archive ? db->arch_dir : db->bak_dir;
    memcpy(out, folder, strlen(folder) + 1);
    ctl_tx_commit(&tx);
    return 1;
}

}  // namespace

ZT_EXPORT int dll_sys_init(const char* ini_path) {
    if (ini_path == nullptr || g_started) return 0;
    os_mutex_spin_api_load();
    if (ini_load(ini_path) != 0) return 0;
    start_progress_t done = {false, false, false};
    if (!ceng_startup(1)) {
        fputs("can't load default crypto engine", stderr);
        return 0;
    }
    done.engine = true;
    if (!ctl_sys_start()) {
        start_undo(done);
        return 0;
    }
    done.catalogue = true;
    // The page copy and the file-space lookups use the system's geometry.
    if (!fspace_geometry_set(ctl_page_size_get(), ctl_extent_size_get()) ||
        !rlog3_page_size_set(ctl_rlog_page_size_get())) {
        start_undo(done);
        return 0;
    }
    bak_run_state_init();
    done.run_state = true;
    if (!bak_sys_init()) {
        start_undo(done);
        return 0;
    }
    res_sys_init();
    g_started = 1;
    return 1;
}

ZT_EXPORT int dll_sys_destroy() {
    if (!g_started) return 0;
    res_sys_destroy();
    bak_sys_destroy();
    bak_run_state_free();
    ctl_sys_stop();
    ceng_shutdown();
    g_started = 0;
    return 1;
}

ZT_EXPORT int dll_get_page_size() { return g_started ? static_cast<int>(ctl_page_size_get()) : 0; }

ZT_EXPORT int dll_get_extent_size() { return g_started ? static_cast<int>(ctl_extent_size_get()) : 0; }

ZT_EXPORT int dll_get_case_sensitive_flag() { return g_started ? static_cast<int>(ctl_case_sensitive_get()) : 0; }

ZT_EXPORT int dll_get_unicode_flag() { return g_started ? static_cast<int>(ctl_unicode_flag_get()) : 0; }

ZT_EXPORT int dll_get_dec_int64_flag() { return g_started ? static_cast<int>(ctl_dec_int64_flag_get()) : 0; }

ZT_EXPORT int dll_get_db_version() { return g_started ? static_cast<int>(ctl_db_version_get()) : 0; }

ZT_EXPORT int dll_get_global_version(char* out) {
    if (out == nullptr) return 0;
    memcpy(out, UTIL_VERSION_OWN_TEXT, sizeof UTIL_VERSION_OWN_TEXT);
    return 1;
}

ZT_EXPORT int dll_bak_dir_get(const char* db_name, char* out) { return db_folder_get(db_name, out, false); }

ZT_EXPORT int dll_arch_dir_get(const char* db_name, char* out) { return db_folder_get(db_name, out, true); }

ZT_EXPORT int dll_bak_dir_set(const char* db_name, const char* folder) {
    if (!g_started || db_name == nullptr || folder == nullptr || db_name[0] == '\0') return 0;
    if (!util_path_is_valid(folder, 0) || !os_path_is_dir(folder)) return 0;
    ctl_tx_t tx;
    ctl_db_t* db = ctl_tx_begin_db_by_name(&tx, 1, db_name);
    if (db == nullptr) return 0;
    ctl_text_set(db->bak_dir, sizeof db->bak_dir, folder);
    ctl_tx_db_changed(&tx, db);
    // The result is what the next start will see: a change that did not
    // reach the first control file copy is no change (the commit puts the
    // old folder back), one that did holds.
    return ctl_tx_commit(&tx) == 0 ? 1 : 0;
}

ZT_EXPORT int dll_bak_get_db_num() { return g_started ? static_cast<int>(ctl_db_count()) : 0; }

ZT_EXPORT int dll_bak_get_nth_db_name(int index, char* out) {
    if (!g_started || out == nullptr || index < 0) return 0;
    return ctl_db_nth_name(static_cast<u32>(index), out);
}
