#include "bak/bak_exec.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "bak/bak_copy.h"
#include "bak/bak_inspect.h"
#include "bak/bak_list.h"
#include "bak/bak_lock.h"
#include "bak/bak_state.h"
#include "bak/bak_zip.h"
#include "ctl/ctl_catalog.h"
#include "ctl/ctl_sys.h"
#include "dta/dta_layout.h"
#include "dta/fil.h"
#include "ini/ini.h"
#include "os/os_mem.h"
#include "rlog/rlog3_hdr.h"
#include "rlog/rlog3_log.h"
#include "rlog/rlog3_sys.h"
#include "util/util_path.h"
#include "util/util_trace.h"
#include "ztback.h"

bak_run_t bak_cur;

namespace {

// 1 while this backup holds a load of the compression library, so that the
// clean-up gives back only what it took.
int g_zip_held = 0;

// The default backup name must fit the name field with its suffix.
constexpr size_t DEFAULT_NAME_DB_MAX = BAK_NAME_WIDTH - (sizeof BAK_DEFAULT_NAME_SUFFIX - 1);

// Missing and over-long texts. The fields of the record have fixed widths; a
// text that does not fit is refused rather than cut, so a set never carries a
// name other than the one asked for.
i32 texts_check(const char* db_name, const char* bak_name, const char* path, const char* text, u32 enc_type,
                const char* password) {
    if (db_name == nullptr || bak_name == nullptr || path == nullptr || text == nullptr) return BAK_ERR_ARG;
    if (enc_type != BAK_ENC_NONE && password == nullptr) return BAK_ERR_ARG;
    size_t db_len = strlen(db_name), bak_len = strlen(bak_name);
    if (db_len > BAK_NAME_WIDTH || bak_len > BAK_NAME_WIDTH || strlen(text) > BAK_TEXT_WIDTH) return BAK_ERR_ARG;
    if (bak_len == 0 && db_len > DEFAULT_NAME_DB_MAX) return BAK_ERR_ARG;
    if (password != nullptr && strlen(password) > BAK_PASSWORD_MAX) return BAK_ERR_ARG;
    return BAK_OK;
}

i32 path_check(const char* path) {
    if (path[0] == '\0') return BAK_OK;
    if (strlen(path) > UTIL_PATH_MAX || !util_path_is_valid(path, 1)) return BAK_ERR_PATH;
    return os_file_exists(path) ? BAK_ERR_EXISTS : BAK_OK;
}

i32 listed_check(const char* bak_name, const char* db_name) {
    return bak_list_get_by_name(bak_name, db_name).length != 0 ? BAK_ERR_NAME_LISTED : BAK_OK;
}

// Ends a backup that failed before its driver ran.
i32 run_refused(i32 code) {
    bak_run_end();
    return code;
}

// A failure of the preparation: its code, and its message on standard error.
int prepare_fail(i32 code, const char* message) {
    if (message != nullptr) fputs(message, stderr);
    bak_last_error_set(code);
    return 0;
}

void text_copy(char* field, size_t cap, const char* text) {
    memset(field, 0, cap);
    util_strlcpy(field, static_cast<u32>(cap), text);
}

// The database a backup works on: the record its name finds, and only while
// the id names that record alone, so that every step, the reads of its redo
// log header by id among them, sees the one database the caller asked for.
ctl_db_t* backup_db(ctl_tx_t* tx, const char* name, u16 id) {
    ctl_db_t* db = ctl_db_by_name(tx, name);
    if (db == nullptr || db->id != id || ctl_db_by_id(tx, id) != db) return nullptr;
    return db;
}

}  // namespace

int (*bak_chkpnt_request_hook)(u32 type) = nullptr;

void bak_online_flag_set(u32 flag) {
    os_mutex_guard g(&bak_lock);
    bak_cur.online_flag = flag;
}

u32 bak_online_flag_get() {
    os_mutex_guard g(&bak_lock);
    return bak_cur.online_flag;
}

int bak_params_set(const char* db_name, const char* bak_name, const char* path, const char* text, u32 type,
                   u32 max_piece_mb, u32 enc_type, const char* password, u32 compress_flag, u32 offline) {
    if (db_name == nullptr || db_name[0] == '\0') return 0;
    os_mutex_guard g(&bak_lock);
    ctl_tx_t tx;
    ctl_db_t* db = ctl_tx_begin_db_by_name(&tx, 0, db_name);
    if (db == nullptr) return 0;
    if (backup_db(&tx, db_name, db->id) != db) {
        ctl_tx_rollback(&tx);
        return 0;
    }
    bak_info_t* info = &bak_cur.info;
    memset(info, 0, sizeof *info);
    info->db_id = db->id;
    text_copy(info->db_name, sizeof info->db_name, db_name);
    if (bak_name == nullptr || bak_name[0] == '\0')
        snprintf(info->bak_name, sizeof info->bak_name, "%s%s", db_name, BAK_DEFAULT_NAME_SUFFIX);
    else
        text_copy(info->bak_name, sizeof info->bak_name, bak_name);
    text_copy(bak_cur.path, sizeof bak_cur.path, path != nullptr ? path : "");
    text_copy(info->text, sizeof info->text, text != nullptr ? text : "");
    // Any type but incremental is a full backup, which has no base.
    info->type = type == BAK_TYPE_INCREMENTAL ? BAK_TYPE_INCREMENTAL : BAK_TYPE_FULL;
    info->base_name[0] = '\0';
    info->base_lsn = LSN_NULL;
    info->offline = offline;
    info->max_piece_mb = max_piece_mb;
    info->enc_type = enc_type;
    os_mem_wipe(bak_cur.password, sizeof bak_cur.password);
    text_copy(bak_cur.password, sizeof bak_cur.password, password != nullptr ? password : "");
    info->compress_flag = compress_flag;
    // An online flag of an earlier online backup must not reach this one.
    bak_cur.online_flag = 0;
    info->online = 0;
    ctl_tx_commit(&tx);
    return 1;
}

int bak_file_list_build(const char* db_name, u16 db_id, util_list_t<bak_file_node_t>* list) {
    bak_file_list_free(list);
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 0);
    ctl_db_t* db = backup_db(&tx, db_name, db_id);
    if (db == nullptr) {
        ctl_tx_rollback(&tx);
        return 0;
    }
    bak_file_node_t* node = new (std::nothrow) bak_file_node_t();
    if (node == nullptr) {
        ctl_tx_rollback(&tx);
        return 0;
    }
    node->type = BAK_FILE_CTL;
    node->file_id = BAK_CTL_FILE_ID;
    node->group_id = BAK_CTL_GROUP_ID;
    util_strlcpy(node->path, sizeof node->path, db->ctl_path1);
    util_list_add_last(list, node);
    for (ctl_group_t* grp = ctl_group_first(&tx, db); grp != nullptr; grp = ctl_group_next(&tx, grp)) {
        u32 type = grp->id == CTL_GROUP_RLOG ? BAK_FILE_RLOG : grp->id == 1 ? BAK_FILE_ROLL : BAK_FILE_DATA;
        for (ctl_file_t* f = ctl_file_first(&tx, grp); f != nullptr; f = ctl_file_next(&tx, f)) {
            node = new (std::nothrow) bak_file_node_t();
            if (node == nullptr) {
                ctl_tx_rollback(&tx);
                bak_file_list_free(list);
                return 0;
            }
            node->type = type;
            node->file_id = f->id;
            node->group_id = grp->id;
            util_strlcpy(node->path, sizeof node->path, f->path);
            util_list_add_last(list, node);
        }
    }
    ctl_tx_commit(&tx);
    return 1;
}

int bak_prepare() {
    bak_info_t* info = &bak_cur.info;
    info->bak_policy = ini_bak_policy_get();

    u8 db_key[CTL_KEY_LEN];
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 0);
    ctl_db_t* db = backup_db(&tx, info->db_name, info->db_id);
    if (db == nullptr) {
        ctl_tx_rollback(&tx);
        return prepare_fail(BAK_ERR_ARG, nullptr);
    }
    bak_cur.piece_file = OS_FILE_NONE;
    bak_piece_counter = 0;
    info->version = BAK_HDR_VERSION;
    info->db_stamp = db->stamp;
    info->arch_flag = db->arch_flag;
    text_copy(info->arch_style, sizeof info->arch_style, db->arch_style);
    text_copy(info->arch_dir, sizeof info->arch_dir, db->arch_dir);
    text_copy(info->bak_dir, sizeof info->bak_dir, db->bak_dir);
    memcpy(db_key, db->key, sizeof db_key);
    ctl_tx_commit(&tx);
    // The engine call runs outside the catalogue latch.
    int sealed = bak_db_key_wrap(db_key, info->db_key);
    os_mem_wipe(db_key, sizeof db_key);
    if (!sealed) return prepare_fail(BAK_ERR_CRYPT, "encryption initiate fail\n");

    if (!bak_file_list_build(info->db_name, info->db_id, &bak_cur.files))
        return prepare_fail(BAK_ERR_FILE_LIST, "get backup file list fail\n");
    u32 db_version = ctl_db_version_get();

    if (info->offline == 1) {
        if (!rlog3_db_consistent(info->db_id))
            return prepare_fail(BAK_ERR_NOT_CONSISTENT, "can't make backup when db is not consistent\n");
        info->start_lsn = rlog3_ckpt_lsn_read(info->db_id);
        if (lsn_is_zero(info->start_lsn)) return prepare_fail(BAK_ERR_CKPT, "can't get check point lsn offline\n");
    } else if (bak_online_flag_get()) {
        // The open log's checkpoint; with BAK_POLICY 1 the redo range from it
        // is pinned, so that the ring keeps its files until they are copied.
        info->start_lsn = info->bak_policy == 1 ? rlog3_bak_range_begin(info->db_id) : rlog3_ckpt_lsn_get(info->db_id);
        if (lsn_is_zero(info->start_lsn)) return prepare_fail(BAK_ERR_CKPT, "can't get check point lsn online\n");
    } else {
        info->start_lsn = rlog3_ckpt_lsn_read(info->db_id);
        if (lsn_is_zero(info->start_lsn)) return prepare_fail(BAK_ERR_CKPT, "can't check point lsn offline\n");
    }

    if (info->type == BAK_TYPE_INCREMENTAL) {
        bak_info_t base;
        if (!bak_list_base_find(info->db_name, info->db_stamp, &base) || base.db_stamp != info->db_stamp ||
            base.version != BAK_HDR_VERSION)
            return prepare_fail(BAK_ERR_BASE, "get base backup info fail\n");
        if (base.db_version != db_version) return prepare_fail(BAK_ERR_BASE_VERSION, "unsupported base db version\n");
        text_copy(info->base_name, sizeof info->base_name, base.bak_name);
        info->base_lsn = base.start_lsn;
    }

    info->bak_time = dtm_packed_now();
    info->file_count = bak_cur.files.count;

    if (info->offline == 1) fspace_geometry_set(ctl_page_size_get(), ctl_extent_size_get());

    if (info->enc_type != BAK_ENC_NONE) {
        if (!bak_key_derive(bak_cur.password, bak_cur.set_key))
            return prepare_fail(BAK_ERR_CRYPT, "encryption initiate fail\n");
        if (info->enc_type == BAK_ENC_FIRST_PAGE) bak_cur.first_page_done = 0;
        if (!bak_pwd_digest_make(bak_cur.password, bak_cur.set_key, info->pwd_digest))
            return prepare_fail(BAK_ERR_CRYPT, "encryption initiate fail\n");
    } else {
        memset(info->pwd_digest, 0, sizeof info->pwd_digest);
    }

    if (info->compress_flag == 1) {
        if (!bak_zip_load()) return prepare_fail(BAK_ERR_ZIP_LOAD, "load compression component fail\n");
        g_zip_held = 1;
    }

    bak_piece_list_free(&bak_cur.pieces, 0);
    bak_cur.piece = nullptr;
    if (!bak_piece_create()) return 0;

    info->page_size = ctl_page_size_get();
    info->extent_size = ctl_extent_size_get();
    info->case_flag = ctl_case_sensitive_get();
    info->system_word = ctl_system_word_get();
    info->redo_page_size = ctl_rlog_page_size_get();
    info->unicode_flag = ctl_unicode_flag_get();
    info->dec_int64_flag = ctl_dec_int64_flag_get();
    info->db_version = db_version;

    bak_cur.stream_offset = static_cast<u64>(BAK_PAGE_SIZE) * (info->file_count + 1);
    return 1;
}

void bak_cleanup() {
    i32 e = bak_last_error_get();
    // A pin left behind would stop the ring for good.
    if (bak_cur.info.offline == 0) rlog3_bak_pin_clear(bak_cur.info.db_id);
    if (bak_cur.piece_file != OS_FILE_NONE) {
        os_file_close_checked(bak_cur.piece_file);
        bak_cur.piece_file = OS_FILE_NONE;
    }
    bak_file_list_free(&bak_cur.files);
    // Only the pieces this backup created are deleted: a file that was at
    // the caller's path before is not ours to remove.
    bak_piece_list_free(&bak_cur.pieces, e < 0);
    bak_cur.piece = nullptr;
    if (g_zip_held) {
        bak_zip_unload();
        g_zip_held = 0;
    }
    os_mem_wipe(bak_cur.password, sizeof bak_cur.password);
    os_mem_wipe(bak_cur.set_key, sizeof bak_cur.set_key);
}

void bak_db_backup() {
    trace_write(0, "backup db %s to file %s...\n", bak_cur.info.db_name, bak_cur.path);
    bak_last_error_set(BAK_ERR_STARTED);
    if (!bak_prepare()) {
        trace_write(0, "backup prepare failed.\n");
        bak_cleanup();
        bak_run_end();
        return;
    }
    // Online with the online flag, the server's open handles of the database
    // are closed before its files are read; the file system waits for the
    // page transfers in flight. Without a running engine there is nothing to
    // close.
    if (bak_cur.info.offline == 0 && bak_online_flag_get()) fil_db_files_close(bak_cur.info.db_id);
    if (!bak_exec_files()) {
        trace_write(0, "backup exec failed.\n");
        bak_cleanup();
        bak_run_end();
        return;
    }
    bak_last_error_set(BAK_OK);
    char path0[BAK_TEXT_BUF];
    util_strlcpy(path0, sizeof path0, bak_cur.pieces.first->path);
    bak_cleanup();
    if (bak_list_add(path0, &bak_cur.info)) {
        bak_piece_counter = 0;
        trace_write(0, "backup end.\n");
    } else {
        trace_write(0, "backup add list failed.\n");
        bak_last_error_set(BAK_ERR_LIST_ADD);
    }
    bak_run_end();
}

int bak_exec_offline(const char* db_name, const char* bak_name, const char* path, const char* text, u32 type,
                     u32 max_piece_mb, u32 enc_type, const char* password, u32 compress_flag) {
    i32 code = texts_check(db_name, bak_name, path, text, enc_type, password);
    if (code == BAK_OK) code = path_check(path);
    if (code == BAK_OK) code = listed_check(bak_name, db_name);
    if (code == BAK_OK && max_piece_mb != BAK_NO_PIECE_LIMIT && max_piece_mb < BAK_PIECE_MB_MIN)
        code = BAK_ERR_PIECE_SIZE;
    if (code != BAK_OK) return code;
    // The record, the lists and the piece file are single instances: a
    // second backup beside a running one would tear them. A restore of the
    // database would change its pages under the copy.
    if (!bak_run_begin(db_name)) return BAK_ERR_BUSY;
    if (!bak_params_set(db_name, bak_name, path, text, type, max_piece_mb, enc_type, password, compress_flag, 1))
        return run_refused(BAK_ERR_ARG);
    if (bak_cur.path[0] != '\0' && os_file_exists(bak_cur.path)) return run_refused(BAK_ERR_EXISTS);
    bak_db_backup();
    return bak_last_error_get();
}

int bak_exec_online(const char* db_name, const char* bak_name, const char* path, const char* text, u32 type,
                    u32 max_piece_mb, u32 enc_type, const char* password, u32 compress_flag, u32 online_flag) {
    if (!rlog3_sys_present()) return BAK_ERR_NO_RLOG;
    i32 code = texts_check(db_name, bak_name, path, text, enc_type, password);
    if (code == BAK_OK) code = listed_check(bak_name, db_name);
    if (code == BAK_OK) code = path_check(path);
    if (code != BAK_OK) return code;
    if (!bak_run_begin(db_name)) return BAK_ERR_BUSY;
    if (!bak_params_set(db_name, bak_name, path, text, type, max_piece_mb, enc_type, password, compress_flag, 0))
        return run_refused(BAK_ERR_ARG);
    bak_online_flag_set(online_flag);
    bak_cur.info.online = online_flag != 0 ? 1 : 0;
    if (online_flag == 0 || ini_bak_policy_get() == 1) {
        bak_db_backup();
        return bak_last_error_get();
    }
    // Otherwise the backup runs from a checkpoint request of type 4, whose
    // run calls bak_db_backup; a request refused, or no checkpoint to ask,
    // fails.
    if (bak_chkpnt_request_hook == nullptr || bak_chkpnt_request_hook(BAK_CHKPNT_ONLINE_TYPE) == 0) {
        bak_last_error_set(BAK_ERR_BUSY);
        bak_run_end();
        return BAK_ERR_BUSY;
    }
    return bak_last_error_get();
}

ZT_EXPORT int dll_bak_exec(const char* db_name, const char* bak_name, const char* path, const char* text,
                           uint32_t type, uint32_t max_piece_mb, uint32_t enc_type, const char* password,
                           uint32_t compress) {
    return bak_exec_offline(db_name, bak_name, path, text, type, max_piece_mb, enc_type, password, compress);
}
