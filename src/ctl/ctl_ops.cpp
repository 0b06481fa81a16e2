/*
 * Catalogue operations on database records: creating, attaching, dropping and removing databases,
 * adding groups and files, setting states and flags, and reading or changing per-database
 * settings. Changes run inside a catalogue transaction: the caller's for the tx-taking calls,
 * while the id-taking getters and setters open their own through db_read (shared) or db_change
 * (exclusive). Each change marks what must be rewritten at commit, either the system files or the
 * database's own control files. Files named by the change are queued to be deleted on commit or on
 * rollback, so disk and catalogue end in step.
 */
#include "ctl/ctl_ops.h"

#include <openssl/rand.h>

#include <cstring>

#include "ctl/ctl_dbfile.h"
#include "dtm/dtm_packed.h"
#include "os/os_file.h"
#include "rlog/rlog3_hdr.h"
#include "rlog/rlog3_log.h"
#include "util/util_path.h"

namespace {

// A null text counts as fitting, so optional settings may be left out; only a name is required,
// through has_name.
bool fits(const char* text, u32 max) { return text == nullptr || strlen(text) <= max; }

bool has_name(const char* name) { return name != nullptr && name[0] != '\0'; }

// The range is checked before the cast, so an id such as 70000 is refused instead of wrapping to
// 4464.
ctl_db_t* ordinary_by_id(ctl_tx_t* tx, i32 id) {
    if (id < 0 || id > 0xFFFF || !ctl_db_is_ordinary(static_cast<u16>(id))) return nullptr;
    return ctl_db_by_id(tx, static_cast<u16>(id));
}

// db_out is set even when the group is missing (null when the database is missing), so callers can
// still mark the database changed.
ctl_group_t* group_of(ctl_tx_t* tx, u16 db_id, u16 group_id, ctl_db_t** db_out) {
    ctl_db_t* db = ctl_db_by_id(tx, db_id);
    *db_out = db;
    return db != nullptr ? ctl_group_by_id(tx, db, group_id) : nullptr;
}

bool duplicate(ctl_tx_t*, u16 id, const char* name) { return ctl_db_clash(id, name) != nullptr; }

// Frees every group and file of the database; with queue set, their paths
// are deleted when the transaction commits.
void groups_release(ctl_tx_t* tx, ctl_db_t* db, bool queue) {
    // The next link is taken before the group is removed and freed, since g is gone after
    // ctl_group_free.
    for (ctl_group_t* g = db->groups.first; g != nullptr;) {
        ctl_group_t* next = g->next;
        if (queue) ctl_tx_group_files_drop(tx, g);
        util_list_remove(&db->groups, g);
        ctl_group_free(g);
        g = next;
    }
}

// Takes the database out of the catalogue and the transaction and frees it;
// the system files are rewritten without it at the end.
void db_unlink(ctl_tx_t* tx, ctl_db_t* db) {
    // Removed from the catalogue list before the transaction forgets it and before it is freed;
    // the system-change mark makes the commit rewrite the system files without this record.
    util_list_remove(&ctl_catalogue, db);
    ctl_tx_db_forget(tx, db);
    ctl_db_free(db);
    ctl_tx_sys_changed(tx);
}

void archives_delete(const ctl_db_t* db) {
    // Archive files are matched by the database's stamp, and nothing is deleted when no archive
    // folder was set.
    if (db->arch_dir[0] != '\0') rlog3_arch_files_delete(db->arch_dir, db->stamp);
}

void flag_put(ctl_db_t* db, u32 bit, int on) {
    if (on) db->flags |= bit;
    else db->flags &= ~bit;
}

// Runs a read on the ordinary database with that id in a shared transaction;
// `missing` when there is none.
template <typename R, typename F>
R db_read(i32 id, R missing, F read) {
    // Mode 0 is a shared transaction; a read only commits it, changing nothing.
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 0);
    ctl_db_t* db = ordinary_by_id(&tx, id);
    if (db == nullptr) {
        ctl_tx_rollback(&tx);
        return missing;
    }
    R v = read(db);
    ctl_tx_commit(&tx);
    return v;
}

// Applies a change to the ordinary database with that id in an exclusive
// transaction and commits it: the commit's result (0 or -1), or the
// rollback's when there is no such database or the change gives false.
template <typename F>
int db_change(i32 id, F change) {
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    ctl_db_t* db = ordinary_by_id(&tx, id);
    if (db == nullptr || !change(db)) {
        // A rollback that succeeds returns 0, so it is turned into 1 to keep it apart from a
        // committed change.
        int rc = ctl_tx_rollback(&tx);
        return rc != 0 ? rc : 1;
    }
    ctl_tx_db_changed(&tx, db);
    return ctl_tx_commit(&tx);
}

u32 flag_get(u16 id, u32 bit) {
    return db_read<u32>(id, 1, [bit](ctl_db_t* db) { return (db->flags & bit) != 0 ? 1u : 0u; });
}

int flag_set(u16 id, u32 bit, int on) {
    int rc = db_change(id, [bit, on](ctl_db_t* db) {
        flag_put(db, bit, on == 1);
        return true;
    });
    return rc == 1 ? 0 : rc;
}

u32 text_get(i32 id, const char* (*pick)(const ctl_db_t*), char* out) {
    // Cleared first so that an unknown id leaves an empty string and a length of 0.
    out[0] = '\0';
    return db_read<u32>(id, 0, [pick, out](ctl_db_t* db) {
        const char* text = pick(db);
        memcpy(out, text, strlen(text) + 1);
        return static_cast<u32>(strlen(out));
    });
}

// Stores a folder of an ordinary database once the folder exists: 1, or 0
// when the database is unknown, the folder cannot be made or the commit fails.
int folder_set(i32 id, const char* path, char (ctl_db_t::*field)[CTL_PATH_BUF]) {
    return db_change(id, [path, field](ctl_db_t* db) {
               // The folder is made before the field is set; when it cannot be made the change
               // returns false and the transaction rolls back.
               if (!os_dir_create_all(path)) return false;
               ctl_text_set(db->*field, CTL_PATH_BUF, path);
               return true;
           }) == 0;
}

bool folder_ok(const char* path) {
    // A folder must be a valid path with a drive root and must not be the root itself.
    return util_path_is_valid(path, 0) && util_path_has_drive_root(path) && !util_path_is_root(path);
}

}  // namespace

int ctl_db_create(ctl_tx_t* tx, u16 id, const char* name, const char* ctl_path1, const char* ctl_path2,
                  u32 arch_flag, const char* arch_style, const char* arch_dir, const char* bak_dir,
                  u16 src_db_id, lsn_t src_lsn) {
    // All checks come before allocation, so a refused call leaves the catalogue and disk
    // untouched.
    if (!has_name(name)) return -1;
    if (!fits(name, CTL_NAME_MAX) || !fits(ctl_path1, CTL_PATH_MAX) || !fits(ctl_path2, CTL_PATH_MAX) ||
        !fits(arch_style, CTL_NAME_MAX) || !fits(arch_dir, CTL_PATH_MAX) || !fits(bak_dir, CTL_PATH_MAX))
        return -1;
    if (duplicate(tx, id, name)) return -1;
    ctl_db_t* db = ctl_db_alloc(id, name, ctl_path1, ctl_path2);
    if (db == nullptr) return -1;
    db->arch_flag = arch_flag;
    ctl_text_set(db->arch_style, CTL_NAME_BUF, arch_style);
    ctl_text_set(db->arch_dir, CTL_PATH_BUF, arch_dir);
    ctl_text_set(db->bak_dir, CTL_PATH_BUF, bak_dir);
    db->src_db_id = src_db_id;
    db->src_lsn = src_lsn;
    // A new database starts in normal state with OPT0 and OPT2 on and OPT1 off.
    db->flags = CTL_DB_FLAG_OPT0 | CTL_DB_FLAG_OPT2;
    db->state = CTL_STATE_NORMAL;
    // The database key is drawn from OpenSSL's random generator; a failure frees the record before
    // anything is linked.
    if (RAND_bytes(db->key, CTL_KEY_LEN) != 1) {
        ctl_db_free(db);
        return -1;
    }
    db->stamp = ctl_stamp_new();
    // The source stamp starts equal to the database's own stamp.
    db->src_stamp = db->stamp;
    db->created = dtm_packed_now();
    // Control files are written before the record joins the catalogue, so a failure frees a record
    // no one else has seen and returns its own code.
    if (!ctl_db_files_create(tx, db)) {
        ctl_db_free(db);
        return CTL_ERR_CREATE_FILES;
    }
    util_list_add_last(&ctl_catalogue, db);
    db->unavailable = 0;
    db->rt_flags = 0;
    ctl_tx_sys_changed(tx);
    ctl_tx_db_changed(tx, db);
    return 0;
}

int ctl_db_attach(ctl_tx_t* tx, u16 id, const char* name, const char* ctl_path1, const char* ctl_path2) {
    if (!has_name(name)) return -1;
    if (!fits(name, CTL_NAME_MAX) || !fits(ctl_path1, CTL_PATH_MAX) || !fits(ctl_path2, CTL_PATH_MAX)) return -1;
    if (duplicate(tx, id, name)) return -1;
    ctl_db_t* db = ctl_db_alloc(id, name, ctl_path1, ctl_path2);
    if (db == nullptr) return -1;
    // The record is given dropped state before its control files are loaded into it.
    db->state = CTL_STATE_DROPPED;
    if (!ctl_db_file_load(db)) {
        ctl_db_free(db);
        return -1;
    }
    util_list_add_last(&ctl_catalogue, db);
    db->unavailable = 0;
    db->rt_flags = 0;
    ctl_tx_sys_changed(tx);
    ctl_tx_db_changed(tx, db);
    return 0;
}

int ctl_group_add(ctl_tx_t* tx, u16 db_id, u16 group_id, const char* name) {
    ctl_db_t* db = ctl_db_by_id(tx, db_id);
    if (db == nullptr || !fits(name, CTL_NAME_MAX)) return -1;
    ctl_group_t* g = ctl_group_alloc(group_id, name);
    if (g == nullptr) return -1;
    util_list_add_last(&db->groups, g);
    ctl_tx_db_changed(tx, db);
    return 0;
}

namespace {

// Adds a file record after `after` (at the end when null).
int file_link(ctl_tx_t* tx, ctl_db_t* db, ctl_group_t* g, ctl_file_t* after, u16 file_id, const char* path) {
    // The limit is CTL_FILE_PATH_MAX so the path and its terminator fit the 254-byte path field of
    // a file page.
    if (path == nullptr || strlen(path) > CTL_FILE_PATH_MAX) return -1;
    ctl_file_t* f = ctl_file_alloc(file_id, path);
    if (f == nullptr) return -1;
    if (after != nullptr) util_list_insert_after(&g->files, after, f);
    else util_list_add_last(&g->files, f);
    // The path is queued for deletion should the transaction roll back, so a file made for this
    // record does not outlive a failed change.
    ctl_tx_delete_on_rollback(tx, path);
    ctl_tx_db_changed(tx, db);
    return 0;
}

}  // namespace

int ctl_file_add(ctl_tx_t* tx, u16 db_id, u16 group_id, u16 file_id, const char* path) {
    ctl_db_t* db = nullptr;
    ctl_group_t* g = group_of(tx, db_id, group_id, &db);
    if (g == nullptr) return -1;
    return file_link(tx, db, g, nullptr, file_id, path);
}

int ctl_file_insert_after(ctl_tx_t* tx, u16 db_id, u16 group_id, u16 file_id, const char* path, u16 after_id) {
    ctl_db_t* db = nullptr;
    ctl_group_t* g = group_of(tx, db_id, group_id, &db);
    // The file is placed after after_id in the group's order; a missing group or anchor file
    // refuses the call.
    ctl_file_t* after = g != nullptr ? ctl_file_by_id(tx, g, after_id) : nullptr;
    if (after == nullptr) return -1;
    return file_link(tx, db, g, after, file_id, path);
}

int ctl_db_drop(ctl_tx_t* tx, u16 id, int delete_archives) {
    ctl_db_t* db = ctl_db_by_id(tx, id);
    if (db == nullptr) return -1;
    // Both control files, and every data file through groups_release, are deleted only when the
    // transaction commits.
    ctl_tx_delete_on_commit(tx, db->ctl_path1);
    ctl_tx_delete_on_commit(tx, db->ctl_path2);
    groups_release(tx, db, true);
    if (delete_archives == 1) archives_delete(db);
    db_unlink(tx, db);
    return 0;
}

int ctl_db_state_set(ctl_tx_t* tx, u16 id, u32 state) {
    ctl_db_t* db = ctl_db_by_id(tx, id);
    if (db == nullptr) return -1;
    db->state = state;
    // A database's state is kept in the system files, so only the system change is marked, not the
    // database's control files.
    ctl_tx_sys_changed(tx);
    return 0;
}

void ctl_group_state_set(ctl_tx_t* tx, u16 db_id, u16 group_id, u32 state) {
    ctl_db_t* db = nullptr;
    ctl_group_t* g = group_of(tx, db_id, group_id, &db);
    if (g == nullptr) return;
    g->state = state;
    ctl_tx_db_changed(tx, db);
}

void ctl_file_state_set(ctl_tx_t* tx, u16 db_id, u16 group_id, u16 file_id, u32 state) {
    ctl_db_t* db = nullptr;
    ctl_group_t* g = group_of(tx, db_id, group_id, &db);
    ctl_file_t* f = g != nullptr ? ctl_file_by_id(tx, g, file_id) : nullptr;
    if (f == nullptr) return;
    f->state = state;
    ctl_tx_db_changed(tx, db);
}

void ctl_db_detached_set(ctl_tx_t* tx, u16 id, int on) {
    ctl_db_t* db = ordinary_by_id(tx, id);
    if (db == nullptr) return;
    // Only ordinary databases can be marked detached; other ids are ignored.
    flag_put(db, CTL_DB_FLAG_DETACHED, on);
    ctl_tx_db_changed(tx, db);
}

void ctl_db_src_changed_set(ctl_tx_t* tx, ctl_db_t* db, int on) {
    flag_put(db, CTL_DB_FLAG_SRC_CHANGED, on == 1);
    ctl_tx_db_changed(tx, db);
}

void ctl_db_restoring_set(ctl_tx_t* tx, ctl_db_t* db, int on) {
    flag_put(db, CTL_DB_FLAG_RESTORING, on == 1);
    ctl_tx_db_changed(tx, db);
}

void ctl_db_derived_mark(ctl_tx_t* tx, u16 id) {
    for (ctl_db_t* db = ctl_db_first(tx); db != nullptr; db = ctl_db_next(tx, db)) {
        // Databases already marked are skipped, so each derived database is marked changed once.
        if (db->src_db_id == id && (db->flags & CTL_DB_FLAG_SRC_CHANGED) == 0) ctl_db_src_changed_set(tx, db, 1);
    }
}

int ctl_db_remove(u16 id, int delete_archives, int detach) {
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    ctl_db_t* db = ordinary_by_id(&tx, id);
    if (db == nullptr) {
        ctl_tx_rollback(&tx);
        return -1;
    }
    // Written first so that a crash before the end leaves either a detached
    // control file or a system file that lists the database as dropped, which
    // the next start's purge finishes.
    if (detach) ctl_db_detached_set(&tx, id, 1);
    else ctl_db_state_set(&tx, id, CTL_STATE_DROPPED);
    if (ctl_tx_flush(&tx) != 0) {
        // Nothing is deleted while the mark is not on disk.
        if (detach) ctl_db_detached_set(&tx, id, 0);
        else ctl_db_state_set(&tx, id, CTL_STATE_NORMAL);
        ctl_tx_commit(&tx);
        return -1;
    }
    // A detached database keeps its control and data files on disk; only a dropped one has them
    // deleted on commit.
    if (!detach) {
        ctl_tx_delete_on_commit(&tx, db->ctl_path1);
        ctl_tx_delete_on_commit(&tx, db->ctl_path2);
    }
    groups_release(&tx, db, !detach);
    if (delete_archives == 1) archives_delete(db);
    db_unlink(&tx, db);
    return ctl_tx_commit(&tx);
}

int ctl_db_files_exist(ctl_db_t* db) {
    // A database whose source changed reports its files as absent without opening any.
    if (db->flags & CTL_DB_FLAG_SRC_CHANGED) return 0;
    auto opens = [](const char* path, u32 mode) {
        os_file_t f = os_file_open_existing(path, mode);
        if (f == OS_FILE_NONE) return false;
        os_file_close(f);
        return true;
    };
    // Both control files must open in sync mode; then every data file in every group except the
    // redo log group must open for async I/O.
    if (!opens(db->ctl_path1, OS_FILE_SYNC) || !opens(db->ctl_path2, OS_FILE_SYNC)) return 0;
    for (ctl_group_t* g = db->groups.first; g != nullptr; g = g->next) {
        if (g->id == CTL_GROUP_RLOG) continue;
        for (ctl_file_t* f = g->files.first; f != nullptr; f = f->next) {
            if (!opens(f->path, OS_FILE_AIO)) return 0;
        }
    }
    return 1;
}

// An unknown or non-ordinary id reads as 0.
int ctl_db_files_check(u16 id) { return db_read<int>(id, 0, ctl_db_files_exist); }

u32 ctl_db_opt0_get(u16 id) { return flag_get(id, CTL_DB_FLAG_OPT0); }
u32 ctl_db_opt1_get(u16 id) { return flag_get(id, CTL_DB_FLAG_OPT1); }
u32 ctl_db_opt2_get(u16 id) { return flag_get(id, CTL_DB_FLAG_OPT2); }
u32 ctl_db_src_changed_get(u16 id) { return flag_get(id, CTL_DB_FLAG_SRC_CHANGED); }
int ctl_db_opt0_set(u16 id, int on) { return flag_set(id, CTL_DB_FLAG_OPT0, on); }
int ctl_db_opt1_set(u16 id, int on) { return flag_set(id, CTL_DB_FLAG_OPT1, on); }
int ctl_db_opt2_set(u16 id, int on) { return flag_set(id, CTL_DB_FLAG_OPT2, on); }

// An unknown id reads as 0.
u32 ctl_db_arch_flag_get(i32 id) {
    return db_read<u32>(id, 0, [](ctl_db_t* db) { return db->arch_flag; });
}

// 1 only when the change committed with 0; an unknown id or failed commit gives 0.
int ctl_db_arch_flag_set(i32 id, u32 value) {
    return db_change(id, [value](ctl_db_t* db) {
               db->arch_flag = value;
               return true;
           }) == 0;
}

u32 ctl_db_arch_style_get(i32 id, char* out) {
    return text_get(id, [](const ctl_db_t* db) -> const char* { return db->arch_style; }, out);
}
u32 ctl_db_bak_dir_get(i32 id, char* out) {
    return text_get(id, [](const ctl_db_t* db) -> const char* { return db->bak_dir; }, out);
}
u32 ctl_db_arch_dir_get(i32 id, char* out) {
    return text_get(id, [](const ctl_db_t* db) -> const char* { return db->arch_dir; }, out);
}

// The length check runs before any transaction opens.
int ctl_db_arch_style_set(i32 id, const char* text) {
    if (text == nullptr || strlen(text) > CTL_NAME_MAX) return 0;
    return db_change(id, [text](ctl_db_t* db) {
               ctl_text_set(db->arch_style, CTL_NAME_BUF, text);
               return true;
           }) == 0;
}

int ctl_db_bak_dir_set(i32 id, const char* path) {
    // The trailing separator is dropped before the length check, so "/data/bak/" is stored as
    // "/data/bak" and a path one character over the limit only because of its separator still
    // fits.
    if (id < 0 || !folder_ok(path)) return 0;
    char folder[UTIL_PATH_MAX + 1];
    util_strlcpy(folder, sizeof folder, path);
    util_path_drop_trailing_sep(folder);
    if (strlen(folder) > 255) return 0;
    return folder_set(id, folder, &ctl_db_t::bak_dir);
}

int ctl_db_arch_dir_set(i32 id, const char* path) {
    // An archive folder keeps its separator as given and must fit within CTL_PATH_MAX.
    if (id < 0 || path == nullptr || path[0] == '\0' || !folder_ok(path) || strlen(path) > CTL_PATH_MAX) return 0;
    return folder_set(id, path, &ctl_db_t::arch_dir);
}

u32 ctl_db_count() {
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 0);
    u32 n = 0;
    // Only ordinary databases are counted, the same set ctl_db_nth_name walks.
    for (ctl_db_t* db = ctl_db_first(&tx); db != nullptr; db = ctl_db_next(&tx, db)) {
        if (ctl_db_is_ordinary(db->id)) n++;
    }
    ctl_tx_commit(&tx);
    return n;
}

int ctl_db_nth_name(u32 n, char* out) {
    out[0] = '\0';
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 0);
    u32 i = 0;
    for (ctl_db_t* db = ctl_db_first(&tx); db != nullptr; db = ctl_db_next(&tx, db)) {
        if (!ctl_db_is_ordinary(db->id)) continue;
        // n is zero-based over ordinary databases only: n = 1 gives the second ordinary database
        // in catalogue order.
        if (i++ == n) {
            memcpy(out, db->name, strlen(db->name) + 1);
            ctl_tx_commit(&tx);
            return 1;
        }
    }
    ctl_tx_rollback(&tx);
    return 0;
}

u32 ctl_db_rlog_ratio_get(u16 id) {
    // Databases without redo, with no log or with an empty current file report 0.
    if (rlog3_db_no_redo(id)) return 0;
    rlog3_log_t* log = rlog3_log_get(id);
    if (log == nullptr) return 0;
    const rlog3_file_t* cur = log->cur_file;
    // The product is widened to 64 bits before dividing: 30 bytes used of 120 gives 3000 / 120 =
    // 25 percent.
    u32 r = cur != nullptr && cur->size != 0 ? static_cast<u32>(u64{100} * cur->used / cur->size) : 0;
    rlog3_log_release(log);
    return r;
}
