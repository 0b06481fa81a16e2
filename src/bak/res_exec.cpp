// The restore's execution: the checks of every set, the control data of the
// newest set into the catalogue, the target files, the redo log file header,
// then the file contents of every set from the full base to the newest.
#include <cstring>
#include <new>
#include <vector>

#include "bak/bak_exec.h"
#include "bak/bak_inspect.h"
#include "bak/bak_lock.h"
#include "bak/bak_state.h"
#include "bak/bak_zip.h"
#include "bak/res_restore.h"
#include "ctl/ctl_catalog.h"
#include "ctl/ctl_dbfile.h"
#include "ctl/ctl_ops.h"
#include "ctl/ctl_sys.h"
#include "ini/ini.h"
#include "os/os_file.h"
#include "os/os_mem.h"
#include "rlog/rlog3_hdr.h"
#include "util/util_globals.h"
#include "util/util_path.h"
#include "util/util_trace.h"
#include "ztback.h"

namespace {

// Flags of a database whose restore is running: bit 1 and the
// restore-running bit.
constexpr u32 RES_DB_FLAGS = CTL_DB_FLAG_OPT1 | CTL_DB_FLAG_RESTORING;

// What happens to a target before the file contents are written.
enum res_action_t : u32 {
    RES_TARGET_KEEP,    // exists: made ready in place
    RES_TARGET_COPY,    // missing: copied from where the file lay at the backup
    RES_TARGET_CREATE,  // missing: created with blank pages
    RES_TARGET_NONE,    // a redo log file that is missing stays missing
};

// One file of the restored image and where it goes.
struct res_target_t {
    ctl_group_t* group;
    ctl_file_t* file;
    bak_file_node_t* node;
    char path[RES_PATH_BUF];
    u32 action;
    const char* copy_from;  // RES_TARGET_COPY: the file whose bytes go to the target
};

bool is_redo(const bak_file_node_t* n) { return n->type == BAK_FILE_RLOG; }

bak_file_node_t* node_by_ids(u16 group_id, u16 file_id) {
    for (bak_file_node_t* n = res.files.first; n != nullptr; n = n->next) {
        if (n->type != BAK_FILE_CTL && n->group_id == group_id && n->file_id == file_id) return n;
    }
    return nullptr;
}

ctl_file_t* file_by_ids(ctl_db_t* db, u16 group_id, u16 file_id) {
    for (ctl_group_t* g = db->groups.first; g != nullptr; g = g->next) {
        if (g->id != group_id) continue;
        for (ctl_file_t* f = g->files.first; f != nullptr; f = f->next) {
            if (f->id == file_id) return f;
        }
    }
    return nullptr;
}

bool is_present_file(ctl_db_t* db, const char* path) {
    for (ctl_group_t* g = db->groups.first; g != nullptr; g = g->next) {
        for (ctl_file_t* f = g->files.first; f != nullptr; f = f->next) {
            if (strcmp(f->path, path) == 0) return true;
        }
    }
    return false;
}

// A file's size in bytes cut to whole pages: the part a page write can reach.
u64 whole_pages(u64 bytes) { return bytes - bytes % g_page_size; }

int server_values_check(const bak_info_t& info) {
    if (info.db_version != ctl_db_version_get()) return RES_ERR_DB_VERSION;
    if (info.page_size != ctl_page_size_get()) return RES_ERR_PAGE_SIZE;
    if (info.extent_size != ctl_extent_size_get()) return RES_ERR_EXTENT_SIZE;
    if (info.case_flag != ctl_case_sensitive_get()) return RES_ERR_CASE_FLAG;
    if (info.system_word != ctl_system_word_get()) return RES_ERR_SYSTEM_WORD;
    if (info.redo_page_size != ctl_rlog_page_size_get()) return RES_ERR_REDO_PAGE_SIZE;
    if (info.unicode_flag != ctl_unicode_flag_get()) return RES_ERR_UNICODE_FLAG;
    if (info.dec_int64_flag != ctl_dec_int64_flag_get()) return RES_ERR_DEC_INT64;
    return 0;
}

// The header of a set, telling a page that is no backup header (-3557) from
// a header of another format version (-3570).
int set_header_read(const char* path, bak_info_t* info) {
    os_aligned_buf page(BAK_PAGE_SIZE);
    bak_reader_t r(path);
    if (!page || !r.read(0, page.get(), BAK_PAGE_SIZE)) return RES_ERR_SET;
    if (memcmp(page.get() + BAK_HDR_OFF_MARK, BAK_HDR_MARK, sizeof BAK_HDR_MARK) != 0) return RES_ERR_SET;
    if (bak_hdr_version_get(page.get()) != BAK_HDR_VERSION) return RES_ERR_FORMAT;
    bak_hdr_parse(page.get(), info);
    return 0;
}

// Pieces must cut the stream in order: piece 0 from the end of the
// descriptor pages, every later piece where the one before ended.
bool pieces_in_order(u64 stream_start) {
    u64 at = stream_start;
    for (bak_piece_node_t* p = res.pieces.first; p != nullptr; p = p->next) {
        if (p->stream_end < at) return false;
        at = p->stream_end;
    }
    return res.pieces.first != nullptr;
}

// Every region lies inside the stream, and the first file is the control file.
bool files_in_stream(u64 stream_start) {
    if (res.files.first == nullptr || res.files.first->type != BAK_FILE_CTL) return false;
    u64 end = res.pieces.last->stream_end;
    for (bak_file_node_t* n = res.files.first; n != nullptr; n = n->next) {
        if (n->length == 0) continue;
        if (n->stream_start < stream_start || n->stream_start > end || n->length > end - n->stream_start) return false;
    }
    return true;
}

// Only a set taken with BAK_POLICY 1 carries a redo region. The policy
// word lies outside the checksum, so a region in a set whose header says 0
// means the header was changed; the restore would pass the region over and
// start the database without the redo it needs.
bool redo_region_present() {
    for (bak_file_node_t* n = res.files.first; n != nullptr; n = n->next)
        if (is_redo(n) && n->length > 0) return true;
    return false;
}

// The archive paths the redo log header will name: with an until time and
// none given, the database's archive folder. Every one of them must be a
// folder name.
int arch_paths_check(ctl_db_t* db) {
    u32 n = res.arch_num;
    dtm_packed_t none = rlog3_until_time_none();
    bool until = dtm_packed_compare(&res.until, &none) != 0;
    if (until && n == 0) return (res.arch_dir[0] != '\0' || db->arch_dir[0] != '\0') ? 0 : RES_ERR_REDO_HDR;
    for (u32 i = 0; i < n; i++) {
        if (res.arch_paths[i][0] == '\0') return RES_ERR_REDO_HDR;
    }
    return 0;
}

// The target path of image file number `no` (from 1): its rename, the path of
// the database's present file with its ids, or the first control folder with
// the file's name.
bool target_path(ctl_db_t* db, ctl_group_t* g, ctl_file_t* f, u32 no, char* out) {
    const char* renamed = res_rename_lookup(no);
    if (renamed != nullptr) return util_strlcpy(out, RES_PATH_BUF, renamed);
    ctl_file_t* present = file_by_ids(db, g->id, f->id);
    if (present != nullptr) return util_strlcpy(out, RES_PATH_BUF, present->path);
    char folder[UTIL_PATH_MAX + 1], name[UTIL_PATH_MAX + 1];
    if (!bak_path_split(f->path, folder, name)) return false;
    return bak_path_join(ini_params.ctl_path1, name, out);
}

// Chooses and checks the target of every file of the image before anything
// is copied, created or prepared, so that a conflict found late changes
// nothing on disk. `full` is the restore of a chain that starts at a full set:
// every target is rebuilt; otherwise a lone incremental set is applied onto
// the files in place.
int targets_plan(ctl_db_t* db, bool full, std::vector<res_target_t>* out) {
    u32 no = 0;
    for (ctl_group_t* g = res.image->groups.first; g != nullptr; g = g->next) {
        for (ctl_file_t* f = g->files.first; f != nullptr; f = f->next) {
            res_target_t t = {g, f, node_by_ids(g->id, f->id), {0}, RES_TARGET_KEEP, nullptr};
            if (t.node == nullptr) return RES_ERR_DESC;
            if (!target_path(db, g, f, ++no, t.path) || !util_path_is_valid(t.path, 1)) return RES_ERR_TARGET;
            for (const res_target_t& before : *out) {
                if (strcmp(before.path, t.path) == 0) return RES_ERR_TARGET;
            }
            ctl_file_t* present = file_by_ids(db, g->id, f->id);
            if (os_file_exists(t.path)) {
                if (!is_present_file(db, t.path)) return RES_ERR_TARGET;
                if (!full && present != nullptr && os_file_exists(present->path) && strcmp(present->path, t.path) != 0)
                    return RES_ERR_TARGET;
                if (full && is_redo(t.node) && (present == nullptr || strcmp(present->path, t.path) != 0))
                    return RES_ERR_TARGET;
                t.action = RES_TARGET_KEEP;
            } else if ((!full || is_redo(t.node)) &&
                       ((present != nullptr && os_file_exists(present->path)) ||
                        (os_file_exists(t.node->path) && is_present_file(db, t.node->path)))) {
                // The copy starts from the database's own file with these
                // ids, which holds what the set was made against, else from
                // where the file lay at the backup. A rebuilt data file gains
                // nothing from a copy: every page of it is written again.
                t.action = RES_TARGET_COPY;
                t.copy_from = present != nullptr && os_file_exists(present->path) ? present->path : t.node->path;
            } else if (is_redo(t.node)) {
                t.action = RES_TARGET_NONE;
            } else if (full || t.node->new_file == 1) {
                t.action = RES_TARGET_CREATE;
            } else {
                return RES_ERR_TARGET;
            }
            out->push_back(t);
        }
    }
    return 0;
}

// Makes one target ready for the page writes.
int target_prepare(const res_target_t& t, bool full) {
    u64 size = whole_pages(t.node->os_size);
    // A file that is made here lasts a crash only with its name, and a
    // folder made for it with its own: their folders are synced.
    const bool made = t.action == RES_TARGET_COPY || t.action == RES_TARGET_CREATE;
    if (made) {
        // A file renamed into a folder that does not exist yet gets it.
        char folder[RES_PATH_BUF + 1];
        if (!util_path_get_dir(folder, sizeof folder, t.path) || !os_dir_create_all_durable(folder))
            return RES_ERR_TARGET;
    }
    if (t.action == RES_TARGET_COPY && (!os_file_copy(t.copy_from, t.path, 1) || !os_file_dir_sync(t.path)))
        return RES_ERR_TARGET;
    if (t.action == RES_TARGET_NONE || is_redo(t.node)) return 0;
    // Rebuilt from the base set: sized now, blanked as the base's pages go.
    res_base_file_t* base = full ? res_base_file(t.group->id, t.file->id) : nullptr;
    if (t.action == RES_TARGET_CREATE && base == nullptr) {
        os_file_t f = os_file_create_pages(t.path, size, OS_FILE_SYNC, t.group->id, t.file->id);
        if (f == OS_FILE_NONE) return RES_ERR_TARGET;
        os_file_close(f);
        return os_file_dir_sync(t.path) ? 0 : RES_ERR_TARGET;
    }
    os_file_t f = t.action == RES_TARGET_CREATE ? os_file_create(t.path, 0, OS_FILE_SYNC)
                                                : os_file_open_existing(t.path, OS_FILE_SYNC);
    if (f == OS_FILE_NONE) return RES_ERR_TARGET;
    if (t.action == RES_TARGET_CREATE && !os_file_dir_sync(t.path)) {
        os_file_close(f);
        return RES_ERR_TARGET;
    }
    int ok = 1;
    if (base != nullptr) {
        ok = os_file_get_size(f) == size || os_file_set_size(f, size);
        base->blank = RES_BLANK_PENDING;
    } else if (full) {
        ok = os_file_write_blank_pages(f, 0, size, OS_FILE_SYNC, t.group->id, t.file->id) &&
             (os_file_get_size(f) == size || os_file_set_size(f, size));
    } else {
        u64 present = whole_pages(os_file_get_size(f));
        if (present < size)
            ok = os_file_write_blank_pages(f, present, size - present, OS_FILE_SYNC, t.group->id, t.file->id);
    }
    ok = os_file_close_checked(f) && ok;
    return ok ? 0 : RES_ERR_TARGET;
}

// Marks the databases made from D after the backup: their source changed.
void derived_mark(ctl_tx_t* tx, ctl_db_t* db) {
    if (db->src_stamp != res.image->src_stamp) {
        db->src_stamp = res.image->src_stamp != 0 ? res.image->src_stamp : ctl_stamp_new();
        ctl_db_derived_mark(tx, db->id);
        return;
    }
    for (ctl_db_t* x = ctl_db_first(tx); x != nullptr; x = ctl_db_next(tx, x)) {
        if (x == db || x->src_db_id == 0 || x->src_db_id != db->id) continue;
        bool later = dtm_packed_compare(&x->created, &res.info.bak_time) > 0 ||
                     (bak_cur.info.bak_policy == 0 && lsn_cmp(x->src_lsn, res.info.start_lsn) > 0);
        if (later) ctl_db_src_changed_set(tx, x, 1);
    }
}

// The key the restored database gets comes from the header (1538), which no
// piece checksum covers. The control file image, inside the summed stream,
// holds the same key sealed under the system key of the server that made the
// set; that seal has no check value, so it opens to some 32 bytes under any
// system key. It is taken as opened when it gives the key of a database of
// this server, which a seal under another system key does only by chance
// (one in 2^256 for each database): then the header's key must be that key.
// A set of another server opens to no such key and keeps the header's key.
int image_key_check(ctl_tx_t* tx, const bak_file_node_t* ctl, const u8* header_key) {
    u8 sealed[CTL_KEY_LEN];
    if (!ctl_db_image_key_unseal(res.piece_file, ctl->stream_start, sealed)) return RES_ERR_SET;
    int rc = 0;
    if (memcmp(sealed, header_key, CTL_KEY_LEN) != 0) {
        for (ctl_db_t* x = ctl_db_first(tx); x != nullptr && rc == 0; x = ctl_db_next(tx, x)) {
            if (memcmp(x->key, sealed, CTL_KEY_LEN) == 0) rc = RES_ERR_DECRYPT;
        }
    }
    os_mem_wipe(sealed, sizeof sealed);
    if (rc != 0)
        trace_write(-1, "restore error: the database key in the header of '%s' is not the one its control file holds\n",
                    res.current != nullptr ? res.current->path : "");
    return rc;
}

// 1 when the chain starts at a full set: then every target is rebuilt.
bool chain_is_full = true;

}  // namespace

int res_set_check(ctl_tx_t* tx, const char* set_path) {
    res_set_close();
    if (set_path == nullptr || set_path[0] == '\0') return RES_ERR_SET;
    bak_info_t info;
    int rc = set_header_read(set_path, &info);
    if (rc != 0) return rc;
    rc = server_values_check(info);
    if (rc != 0) return rc;
    u64 stream_start = static_cast<u64>(BAK_PAGE_SIZE) * (static_cast<u64>(info.file_count) + 1);
    if (!bak_piece_chain_read(set_path, &res.pieces) || !pieces_in_order(stream_start)) return RES_ERR_PIECES;
    res.piece = nullptr;
    if (res.db_name[0] != '\0') util_strlcpy(info.db_name, sizeof info.db_name, res.db_name);
    ctl_db_t* db = ctl_db_by_name(tx, info.db_name);
    if (db == nullptr) return RES_ERR_NO_DB;
    bool lone_incremental = res.this_only == 1 && info.type == BAK_TYPE_INCREMENTAL;
    if (lone_incremental && db->stamp != info.db_stamp) return RES_ERR_CHAIN;
    info.db_id = db->id;
    // A lone incremental set fits only a database last restored from its base.
    if (lone_incremental && rlog3_restored_lsn_read(tx, db->name) != info.base_lsn) return RES_ERR_CHAIN;
    if (!bak_set_file_list_read(set_path, info.file_count, &res.files) || !files_in_stream(stream_start))
        return RES_ERR_DESC;
    if (info.bak_policy == 0 && redo_region_present()) {
        trace_write(-1, "restore error: '%s' says BAK_POLICY 0 but describes a redo region\n", set_path);
        return RES_ERR_PIECES;
    }
    if (!res_piece_advance(stream_start)) return RES_ERR_SET;
    if (info.enc_type == BAK_ENC_FIRST_PAGE || info.enc_type == BAK_ENC_EVERY_BLOCK) {
        u8 digest[BAK_PWD_DIGEST_SIZE];
        if (!bak_key_derive(res.password, res.set_key) || !bak_pwd_digest_make(res.password, res.set_key, digest) ||
            memcmp(digest, info.pwd_digest, sizeof digest) != 0)
            return RES_ERR_PASSWORD;
        res.first_page_done = 0;
    }
    if (info.compress_flag == 1) {
        if (!bak_zip_load()) return RES_ERR_ZIP_LOAD;
        res.zip_loaded = 1;
    }
    res.info = info;
    return 0;
}

void res_set_close() {
    res_piece_close();
    res.piece = nullptr;
    bak_piece_chain_free(&res.pieces);
    bak_file_list_free(&res.files);
    if (res.zip_loaded) bak_zip_unload();
    res.zip_loaded = 0;
    os_mem_wipe(res.set_key, sizeof res.set_key);
}

int res_ctl_restore(ctl_tx_t* tx, ctl_db_t* db) {
    // Control image, targets and key first: nothing is changed until all of
    // them are known to be good.
    bak_file_node_t* ctl = res.files.first;
    while (ctl != nullptr && ctl->type != BAK_FILE_CTL) ctl = ctl->next;
    if (ctl == nullptr || !res_piece_advance(ctl->stream_start) || res.piece != res.pieces.first) return RES_ERR_SET;
    if (res.image != nullptr) ctl_db_free(res.image);
    res.image = ctl_db_alloc(db->id, db->name, db->ctl_path1, db->ctl_path2);
    if (res.image == nullptr || !ctl_db_image_load(res.piece_file, ctl->stream_start, ctl->length, res.image))
        return RES_ERR_SET;
    std::vector<res_target_t> targets;
    int rc = targets_plan(db, chain_is_full, &targets);
    if (rc != 0) return rc;
    if (ctl_db_rlog_first_file(tx, res.image) == nullptr) return RES_ERR_REDO_HDR;
    if (!bak_db_key_unwrap(res.info.db_key, res.image->key)) return RES_ERR_DECRYPT;
    if ((rc = image_key_check(tx, ctl, res.image->key)) != 0) return rc;

    db->stamp = res.image->stamp;
    db->flags = RES_DB_FLAGS;
    if (res.info.type == BAK_TYPE_FULL) derived_mark(tx, db);
    // Files of the database that the restored image does not use go when the
    // change commits; until then a failed restore still has them.
    for (ctl_group_t* g = db->groups.first; g != nullptr; g = g->next) {
        for (ctl_file_t* f = g->files.first; f != nullptr; f = f->next) {
            bool used = false;
            for (const res_target_t& t : targets) used = used || strcmp(t.path, f->path) == 0;
            if (!used) ctl_tx_delete_on_commit(tx, f->path);
        }
    }
    for (const res_target_t& t : targets) {
        rc = target_prepare(t, chain_is_full);
        if (rc != 0) return rc;
        util_strlcpy(t.file->path, sizeof t.file->path, t.path);
    }
    if (res.arch_flag != -1) db->arch_flag = static_cast<u32>(res.arch_flag);
    if (res.arch_style[0] != '\0') util_strlcpy(db->arch_style, sizeof db->arch_style, res.arch_style);
    if (res.arch_dir[0] != '\0') util_strlcpy(db->arch_dir, sizeof db->arch_dir, res.arch_dir);
    if (res.bak_dir[0] != '\0') util_strlcpy(db->bak_dir, sizeof db->bak_dir, res.bak_dir);
    util_list_t<ctl_group_t> groups = db->groups;
    db->groups = res.image->groups;
    res.image->groups = groups;
    memcpy(db->key, res.image->key, sizeof db->key);
    os_mem_wipe(res.image->key, sizeof res.image->key);
    ctl_tx_db_changed(tx, db);
    res.current = res.chain.first;
    return 0;
}

int res_redo_hdr_set(ctl_tx_t* tx, ctl_db_t* db, const char* first_redo_path) {
    if (first_redo_path == nullptr) return RES_ERR_REDO_HDR;
    dtm_packed_t none = rlog3_until_time_none();
    if (dtm_packed_compare(&res.until, &none) != 0 && res.arch_num == 0) {
        res.arch_num = 1;
        util_strlcpy(res.arch_paths[0], RES_PATH_BUF, db->arch_dir);
    }
    int ok = res.arch_num > 0
                 ? rlog3_hdr_restore_write(RLOG3_STATE_RESTORED_ARCH, first_redo_path, res.info.start_lsn, res.arch_num,
                                           res.arch_paths)
                 : rlog3_hdr_restore_write(RLOG3_STATE_RESTORED, first_redo_path, res.info.start_lsn, 0, nullptr);
    if (!ok || !rlog3_until_time_write(tx, db->name, &res.until)) return RES_ERR_REDO_HDR;
    return 0;
}

namespace {

// The data and rollback files of the set in hand, the chain's full base.
bool base_files_note() {
    delete[] res.base_files;
    res.base_file_count = 0;
    res.base_files = new (std::nothrow) res_base_file_t[res.files.count];
    if (res.base_files == nullptr) return false;
    for (bak_file_node_t* n = res.files.first; n != nullptr; n = n->next) {
        if (n->type == BAK_FILE_CTL || n->type == BAK_FILE_RLOG) continue;
        res.base_files[res.base_file_count++] = {n->group_id, static_cast<u16>(n->file_id), RES_BLANK_NONE};
    }
    return true;
}

// Targets of the base whose blanking waited for pages that never came.
int base_blanks_finish(ctl_db_t* db) {
    for (u32 i = 0; i < res.base_file_count; i++) {
        res_base_file_t* b = &res.base_files[i];
        if (b->blank != RES_BLANK_PENDING) continue;
        ctl_file_t* f = file_by_ids(db, b->group_id, b->file_id);
        os_file_t h = f != nullptr ? os_file_open_existing(f->path, OS_FILE_SYNC) : OS_FILE_NONE;
        if (h == OS_FILE_NONE) return RES_ERR_TARGET_OPEN;
        u32 pages = static_cast<u32>(os_file_get_size(h) / g_page_size);
        int ok = res_blank_pages_write(h, 0, pages, b->group_id, b->file_id) && os_file_flush(h);
        ok = os_file_close_checked(h) && ok;
        if (!ok) return RES_ERR_IO;
        b->blank = RES_BLANK_DONE;
    }
    return 0;
}

// Every check of every set of the chain, oldest first, then the newest set
// again, which stays open for the control data step. Also tells whether the
// chain starts at a full set.
// Every piece of the set in hand against its checksum. A set whose bytes
// changed since it was written would otherwise restore changed pages without
// a word (a plain or encrypted block has nothing else to tell it by), so it
// is refused before the disk changes.
int pieces_sound() {
    for (bak_piece_node_t* p = res.pieces.first; p != nullptr; p = p->next) {
        if (!bak_piece_sum_check(p->path, res_pieces_reader())) {
            trace_write(-1, "restore error: backup piece '%s' does not match its checksum\n", p->path);
            return RES_ERR_PIECES;
        }
    }
    return 0;
}

int chain_check(ctl_tx_t* tx) {
    for (res_set_node_t* n = res.chain.first; n != nullptr; n = n->next) {
        int rc = res_set_check(tx, n->path);
        if (rc == 0) rc = pieces_sound();
        if (rc != 0) return rc;
        if (n == res.chain.first) {
            chain_is_full = res.info.type == BAK_TYPE_FULL;
            if (chain_is_full && !base_files_note()) return RES_ERR_SET;
        }
    }
    // The newest set was checked last and is still open.
    return 0;
}

int exec_steps(ctl_tx_t* tx) {
    if (res.init_rc != 0) return res.init_rc;
    if (res.chain.first == nullptr) return RES_ERR_SET;
    bak_info_t head = res.info;
    if (res.db_name[0] != '\0') util_strlcpy(head.db_name, sizeof head.db_name, res.db_name);
    ctl_db_t* db = ctl_db_by_name(tx, head.db_name);
    if (db == nullptr) return RES_ERR_NO_DB;
    int rc = arch_paths_check(db);
    if (rc == 0) rc = chain_check(tx);
    if (rc != 0) return rc;
    db = ctl_db_by_name(tx, res.info.db_name);
    if (db == nullptr) return RES_ERR_NO_DB;
    db->unavailable = 1;
    rc = res_ctl_restore(tx, db);
    if (rc == 0) {
        ctl_file_t* first = ctl_db_rlog_first_file(tx, db);
        rc = res_redo_hdr_set(tx, db, first != nullptr ? first->path : nullptr);
    }
    if (rc != 0) return rc;
    bool many = res.chain.count > 1;
    if (many) res_set_close();
    for (res_set_node_t* n = res.current; n != nullptr; n = n->next) {
        res.current = n;
        if (many && (rc = res_set_check(tx, n->path)) != 0) return rc;
        for (bak_file_node_t* f = res.files.first != nullptr ? res.files.first->next : nullptr; f != nullptr;
             f = f->next) {
            if ((rc = res_file_restore(db, f)) != 0) return rc;
        }
        res_set_close();
    }
    if ((rc = base_blanks_finish(db)) != 0) return rc;
    db->unavailable = 0;
    db->rt_flags = 0;
    ctl_db_restoring_set(tx, db, 0);
    return 0;
}

}  // namespace

namespace {

// The steps of dll_res_exec after its state change.
int exec_run() {
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    int rc = exec_steps(&tx);
    res_io_end();
    if (rc != 0) {
        res_set_close();
        ctl_tx_rollback(&tx);
        return rc;
    }
    if (ctl_tx_commit(&tx) != 0) return RES_ERR_TARGET;
    trace_write(0, "restore end.\n");
    return 0;
}

}  // namespace

ZT_EXPORT int dll_res_exec(void) {
    {
        if (!res_ready()) return RES_ERR_STATE;
        os_mutex_guard g(&bak_lock);
        if (res.state != RES_STATE_INIT) return RES_ERR_STATE;
        // A backup of the database would copy pages while they change:
        // the restore waits for it to end (it may be asked for again).
        if (!bak_restore_claim(res.db_name[0] != '\0' ? res.db_name : res.info.db_name)) return RES_ERR_STATE;
        res.state = RES_STATE_EXEC;
        res.busy = 1;
    }
    int rc = exec_run();
    os_mutex_guard g(&bak_lock);
    res.busy = 0;
    bak_restore_unclaim();
    return rc;
}
