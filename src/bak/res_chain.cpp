// The restore's state word, its chain of sets and its settings.
#include <cstring>
#include <new>

#include "bak/bak_inspect.h"
#include "bak/bak_list.h"
#include "bak/bak_lock.h"
#include "bak/bak_zip.h"
#include "bak/res_restore.h"
#include "ctl/ctl_catalog.h"
#include "os/os_file.h"
#include "os/os_mem.h"
#include "rlog/rlog3_hdr.h"
#include "util/util_path.h"
#include "util/util_trace.h"
#include "ztback.h"

res_restore_t res;

namespace {

// 1 between the library start and its stop: the backup lock exists only then.
int g_res_ready = 0;

bool text_fits(const char* text, u32 max) { return text != nullptr && strnlen(text, max + 1) <= max; }

void chain_free() { util_list_free_all(&res.chain, [](res_set_node_t* n) { delete n; }); }

void renames_free() { util_list_free_all(&res.renames, [](res_rename_node_t* n) { delete n; }); }

void image_free() {
    if (res.image == nullptr) return;
    os_mem_wipe(res.image->key, sizeof res.image->key);
    ctl_db_free(res.image);
    res.image = nullptr;
}

// Everything a restore built, freed; the settings stay.
void work_free() {
    res_set_close();
    image_free();
    delete[] res.base_files;
    res.base_files = nullptr;
    res.base_file_count = 0;
    renames_free();
    chain_free();
    res.current = nullptr;
}

bool chain_holds(const char* path) {
    for (res_set_node_t* n = res.chain.first; n != nullptr; n = n->next) {
        if (strcmp(n->path, path) == 0) return true;
    }
    return false;
}

// Puts a set at the front of the chain (the chain grows towards the base).
bool chain_push_front(const char* path) {
    res_set_node_t* n = new (std::nothrow) res_set_node_t();
    if (n == nullptr) return false;
    util_strlcpy(n->path, sizeof n->path, path);
    util_list_add_first(&res.chain, n);
    return true;
}

void settings_reset() {
    res.db_name[0] = '\0';
    res.arch_num = 0;
    memset(res.arch_paths, 0, sizeof res.arch_paths);
    res.arch_flag = -1;
    res.arch_style[0] = '\0';
    res.arch_dir[0] = '\0';
    res.bak_dir[0] = '\0';
    res.until = rlog3_until_time_none();
}

// Walks from the given set back to its full base through the backup list.
// A listed set is taken as the base of an incremental one only when it is
// the set that incremental was made against: same database stamp, and its
// start address is the incremental's base address.
int chain_walk() {
    bak_info_t at;
    if (!bak_set_info_get(res.set_path, &at)) return RES_ERR_CHAIN;
    bak_name_text_t db_name = bak_set_db_name_get(res.set_path);
    while (at.type == BAK_TYPE_INCREMENTAL) {
        bak_path_text_t base_path = bak_list_get_by_name(at.base_name, db_name.text);
        if (base_path.length == 0) break;
        bak_info_t base;
        if (chain_holds(base_path.text) || !bak_set_info_get(base_path.text, &base)) return RES_ERR_CHAIN;
        if (base.start_lsn != at.base_lsn || base.db_stamp != at.db_stamp) return RES_ERR_CHAIN;
        if (!chain_push_front(base_path.text)) return RES_ERR_CHAIN;
        at = base;
    }
    return at.type == BAK_TYPE_FULL ? 0 : RES_ERR_CHAIN;
}

}  // namespace

void res_sys_init() {
    if (!g_res_ready) res.piece_file = OS_FILE_NONE;
    settings_reset();
    os_mutex_guard g(&bak_lock);
    res.state = RES_STATE_NONE;
    g_res_ready = 1;
}

void res_sys_destroy() {
    if (!g_res_ready) return;
    work_free();
    res_io_release();
    settings_reset();
    os_mem_wipe(res.password, sizeof res.password);
    {
        os_mutex_guard g(&bak_lock);
        res.state = RES_STATE_NONE;
        g_res_ready = 0;
    }
}

int res_ready() { return g_res_ready; }

u32 res_state_get() {
    if (!g_res_ready) return RES_STATE_NONE;
    os_mutex_guard g(&bak_lock);
    return res.state;
}

const char* res_rename_lookup(u32 file_no) {
    for (res_rename_node_t* n = res.renames.first; n != nullptr; n = n->next) {
        if (n->file_no == file_no) return n->path;
    }
    return nullptr;
}

namespace {

// The steps of dll_res_init after its state check.
int init_chain(const char* path, uint32_t this_only) {
    work_free();
    settings_reset();
    res.this_only = this_only;
    if (!util_strlcpy(res.set_path, sizeof res.set_path, path)) {
        res.set_path[0] = '\0';
        return RES_ERR_SET;
    }
    if (!bak_hdr_read(res.set_path, &res.info)) return RES_ERR_SET;
    if (!chain_push_front(res.set_path)) return RES_ERR_SET;
    if (this_only != 1) {
        int rc = chain_walk();
        if (rc != 0) return rc;
    }
    res.current = res.chain.last;
    return 0;
}

}  // namespace

ZT_EXPORT int dll_res_init(const char* path, uint32_t this_only) {
    if (path == nullptr) return RES_ERR_SET;
    trace_write(0, "restore using %s with %d\n", path, static_cast<int>(this_only));
    if (!g_res_ready) return RES_ERR_STATE;
    {
        os_mutex_guard g(&bak_lock);
        if (res.state != RES_STATE_NONE && res.state != RES_STATE_RELEASED) return RES_ERR_STATE;
        res.state = RES_STATE_INIT;
        res.busy = 1;
    }
    int rc = init_chain(path, this_only);
    os_mutex_guard g(&bak_lock);
    res.init_rc = rc;
    res.busy = 0;
    return rc;
}

namespace {

// Applies a setting unless the restore is past its settings: once
// dll_res_exec has started (state 2, until the release) or while dll_res_init
// builds the chain on another thread. Under the backup lock, so that the
// execution reads every setting as it stood when it began. Before the
// library starts nothing else can run.
template <typename Change>
bool setting_change(Change change) {
    if (!g_res_ready) {
        change();
        return true;
    }
    os_mutex_guard g(&bak_lock);
    if (res.state == RES_STATE_EXEC || res.busy) return false;
    change();
    return true;
}

// The same for the settings that belong to one initialised restore alone
// (state 1): the renames and the until time.
template <typename Change>
bool init_setting_change(Change change) {
    if (!g_res_ready) return false;
    os_mutex_guard g(&bak_lock);
    if (res.state != RES_STATE_INIT || res.busy) return false;
    return change();
}

}  // namespace

ZT_EXPORT int dll_res_set_db_name(const char* name) {
    if (!text_fits(name, CTL_NAME_MAX)) return 0;
    return setting_change([name] { util_strlcpy(res.db_name, sizeof res.db_name, name); });
}

ZT_EXPORT int dll_res_set_arch_num(int n) {
    if (n < 1 || n > static_cast<int>(RES_ARCH_PATHS)) return 0;
    return setting_change([n] { res.arch_num = static_cast<u32>(n); });
}

ZT_EXPORT int dll_res_set_arch_path(int index, const char* folder) {
    if (index < 0 || index >= static_cast<int>(RES_ARCH_PATHS) || folder == nullptr) return 0;
    if (!util_path_is_valid(folder, 0) || !os_path_is_dir(folder)) return 0;
    return setting_change([index, folder] { util_strlcpy(res.arch_paths[index], RES_PATH_BUF, folder); });
}

ZT_EXPORT int dll_res_set_file_path(uint32_t file_no, const char* path) {
    if (path == nullptr || file_no == 0 || file_no > 0xFFFF || !util_path_is_valid(path, 1)) return 0;
    return init_setting_change([file_no, path] {
        res_rename_node_t* n = new (std::nothrow) res_rename_node_t();
        if (n == nullptr) return false;
        n->file_no = static_cast<u16>(file_no);
        util_strlcpy(n->path, sizeof n->path, path);
        util_list_add_last(&res.renames, n);
        return true;
    });
}

ZT_EXPORT int dll_res_set_arch_flag(int32_t flag) {
    return setting_change([flag] { res.arch_flag = flag; }) ? flag : RES_ERR_STATE;
}

ZT_EXPORT int dll_res_set_arch_style(const char* style) {
    if (!text_fits(style, CTL_NAME_MAX)) return 0;
    return setting_change([style] { util_strlcpy(res.arch_style, sizeof res.arch_style, style); });
}

ZT_EXPORT int dll_res_set_arch_dir(const char* folder) {
    if (folder == nullptr || !util_path_is_valid(folder, 0)) return 0;
    return setting_change([folder] { util_strlcpy(res.arch_dir, sizeof res.arch_dir, folder); });
}

ZT_EXPORT int dll_res_set_bak_dir(const char* folder) {
    if (folder == nullptr || !util_path_is_valid(folder, 0)) return 0;
    return setting_change([folder] { util_strlcpy(res.bak_dir, sizeof res.bak_dir, folder); });
}

ZT_EXPORT int dll_res_set_until_time(const char* text) {
    char set_path[RES_PATH_BUF];
    if (!init_setting_change([&set_path] { return util_strlcpy(set_path, sizeof set_path, res.set_path) != 0; }))
        return RES_ERR_STATE;
    if (text == nullptr) return DTM_ERR_NOT_LITERAL;
    dtm_packed_t until;
    i32 rc = dtm_packed_from_text(text, &until);
    if (rc < 0) return rc;
    // The backup time as the set getters give it, less its line end.
    bak_long_text_t t = bak_set_time_text_get(set_path);
    if (t.length == 0) return RES_ERR_UNTIL;
    t.text[t.length - 1] = '\0';
    dtm_packed_t bak_time;
    if (dtm_packed_from_text(t.text, &bak_time) < 0) return RES_ERR_UNTIL;
    dtm_packed_t now = dtm_packed_now();
    if (dtm_packed_compare(&until, &bak_time) <= 0 || dtm_packed_compare(&until, &now) >= 0) return RES_ERR_UNTIL;
    // The file read above ran outside the lock: the restore may have moved on.
    return init_setting_change([&until] {
               res.until = until;
               return true;
           })
               ? 0
               : RES_ERR_STATE;
}

ZT_EXPORT int dll_res_set_password(const char* password) {
    if (!text_fits(password, RES_PASSWORD_MAX)) return RES_ERR_SET;
    return setting_change([password] {
               os_mem_wipe(res.password, sizeof res.password);
               util_strlcpy(res.password, sizeof res.password, password);
           })
               ? 0
               : RES_ERR_STATE;
}

ZT_EXPORT int dll_res_release(void) {
    if (!g_res_ready) return 0;
    // A release from another caller while the chain is built or the
    // restore runs would free what they are working on.
    os_mutex_guard g(&bak_lock);
    if (res.busy) return RES_ERR_STATE;
    work_free();
    res.state = RES_STATE_RELEASED;
    return 0;
}
