/*
 * Keeps the in-memory catalogue of databases, their groups and files, and the change transaction
 * that guards it. A transaction begins by taking the catalogue latch shared or exclusive. It then
 * collects the databases it changes, a flag for the system copies and two queues of file paths. A
 * flush writes the changed control file pairs without ending anything, while a commit or rollback
 * writes them, drains both queues and releases the latch. Lookups walk the shared lists under that
 * latch, and stamps come from the clock behind a mutex of their own.
 */
#include "ctl/ctl_catalog.h"

#include <cstdlib>
#include <cstring>

#include "ctl/ctl_dbfile.h"
#include "ctl/ctl_start.h"
#include "ctl/ctl_sys.h"
#include "dtm/dtm_datetime.h"
#include "os/os_file.h"
#include "os/os_mem.h"
#include "util/util_path.h"
#include "util/util_trace.h"

// Head of all database records, walked by every lookup below and guarded by ctl_catalogue_latch,
// which ctl_tx_begin takes.
util_list_t<ctl_db_t> ctl_catalogue = {0, nullptr, nullptr};
latch_spin_t ctl_catalogue_latch;
os_mutex_t ctl_stamp_lock;

namespace {

constexpr u32 CTL_STAMP_WAIT_MS = 1000;
// The last stamp handed out, read and set only inside ctl_stamp_new under ctl_stamp_lock, so
// stamps strictly rise.
u32 ctl_stamp_last = 0;

// Zero-filled, so every list link, count, flag and key of a new record starts empty; null when the
// allocation fails.
template <typename T>
T* zalloc() {
    return static_cast<T*>(calloc(1, sizeof(T)));
}

// Frees every node of a path list, first deleting the file each node names when delete_files is
// set; the list ends empty.
void path_nodes_free(util_list_t<ctl_file_t>* list, bool delete_files) {
    util_list_free_all(list, [delete_files](ctl_file_t* f) {
        if (delete_files) os_file_delete(f->path);
        ctl_file_free(f);
    });
}

// A path whose node cannot be allocated is dropped with no report, and its file is then neither
// deleted nor kept by the queue.
void path_node_add(util_list_t<ctl_file_t>* list, const char* path) {
    ctl_file_t* f = ctl_file_alloc(0, path);
    if (f != nullptr) util_list_add_last(list, f);
}

// Rewrites one pair, first copy first. Once the first copy is complete the
// change holds: the next start takes it and repairs the second copy. So
// the pair counts as written then, and a failed second copy is only told.
template <typename Write>
bool pair_write(const char* path1, const char* path2, Write write) {
    if (!write(path1)) return false;
    if (!write(path2)) trace_write(0, "control file %s not rewritten; the next start repairs it from %s\n", path2, path1);
    return true;
}

// Writes every changed database and, when flagged, both system copies: 0
// when every pair holds the change, -1 when one does not. No pair is
// written after one that failed, so that a change that fails stops where it
// failed. At the end of the transaction (`ending`) a database whose change
// did not reach its control files gets back into memory what they hold, so
// that memory keeps what the next start loads.
int write_changed(ctl_tx_t* tx, bool ending) {
    // Once ok turns false the later databases are no longer written, but the loop still visits
    // them, so at the end each is reloaded and its node freed.
    bool ok = true;
    for (ctl_tx_node_t* n = tx->changed.first; n != nullptr;) {
        ctl_tx_node_t* next = n->next;
        ctl_db_t* db = n->db;
        if (ok) ok = pair_write(db->ctl_path1, db->ctl_path2, [db](const char* p) { return ctl_db_file_write(db, p); });
        if (!ok && ending) {
            if (ctl_db_file_reload(db))
                trace_write(0, "catalogue change of database %s not written; it keeps its former state\n", db->name);
            else
                trace_write(0, "catalogue change of database %s not written, and its control files do not read\n",
                            db->name);
        }
        // Only the end of a transaction drops the nodes; a flush keeps them, so a later flush or
        // the commit writes those databases again.
        if (ending) {
            util_list_remove(&tx->changed, n);
            free(n);
        }
        n = next;
    }
    if (tx->sys_changed) {
        // The system pair is written after every database, and only when all of them succeeded.
        if (ok) ok = pair_write(ctl_sys_path1, ctl_sys_path2, ctl_sys_file_write);
        if (!ok) trace_write(0, "catalogue change not written to the system control files\n");
    }
    return ok ? 0 : -1;
}

}  // namespace

// A null text leaves the field all zeros and counts as fitting; otherwise the result is
// util_strlcpy's.
int ctl_text_set(char* field, u32 cap, const char* text) {
    memset(field, 0, cap);
    if (text == nullptr) return 1;
    return util_strlcpy(field, cap, text);
}

// State, flags, stamps and key start at 0 and the group list empty, until a load or the caller
// fills them.
ctl_db_t* ctl_db_alloc(u16 id, const char* name, const char* ctl_path1, const char* ctl_path2) {
    ctl_db_t* db = zalloc<ctl_db_t>();
    if (db == nullptr) return nullptr;
    db->id = id;
    ctl_text_set(db->name, CTL_NAME_BUF, name);
    ctl_text_set(db->ctl_path1, CTL_PATH_BUF, ctl_path1);
    ctl_text_set(db->ctl_path2, CTL_PATH_BUF, ctl_path2);
    util_list_init(&db->groups);
    return db;
}

void ctl_db_groups_free(ctl_db_t* db) { util_list_free_all(&db->groups, ctl_group_free); }

// Frees the groups and their files, then wipes the key before the memory goes; null is ignored.
void ctl_db_free(ctl_db_t* db) {
    if (db == nullptr) return;
    ctl_db_groups_free(db);
    os_mem_wipe(db->key, sizeof db->key);
    free(db);
}

ctl_group_t* ctl_group_alloc(u16 id, const char* name) {
    ctl_group_t* g = zalloc<ctl_group_t>();
    if (g == nullptr) return nullptr;
    g->id = id;
    ctl_text_set(g->name, CTL_NAME_BUF, name);
    util_list_init(&g->files);
    return g;
}

void ctl_group_free(ctl_group_t* group) {
    if (group == nullptr) return;
    util_list_free_all(&group->files, ctl_file_free);
    free(group);
}

ctl_file_t* ctl_file_alloc(u16 id, const char* path) {
    ctl_file_t* f = zalloc<ctl_file_t>();
    if (f == nullptr) return nullptr;
    f->id = id;
    ctl_text_set(f->path, CTL_PATH_BUF, path);
    return f;
}

void ctl_file_free(ctl_file_t* file) { free(file); }

void ctl_tx_begin(ctl_tx_t* tx, u32 mode) {
    tx->sys_changed = 0;
    util_list_init(&tx->changed);
    util_list_init(&tx->delete_on_commit);
    util_list_init(&tx->delete_on_rollback);
    // Mode 0 takes the latch shared so readers run together; any other mode takes it exclusively.
    tx->exclusive = mode != 0;
    if (mode == 0) latch_spin_enter_s(&ctl_catalogue_latch);
    else latch_spin_enter_x(&ctl_catalogue_latch);
}

void ctl_tx_sys_changed(ctl_tx_t* tx) { tx->sys_changed = 1; }

// Returns db when it was already listed, and also when no node could be allocated; the result is
// null only when db was newly added.
ctl_db_t* ctl_tx_db_changed(ctl_tx_t* tx, ctl_db_t* db) {
    if (ctl_tx_db_is_changed(tx, db)) return db;
    ctl_tx_node_t* n = zalloc<ctl_tx_node_t>();
    if (n == nullptr) return db;
    n->db = db;
    util_list_add_last(&tx->changed, n);
    return nullptr;
}

int ctl_tx_db_is_changed(ctl_tx_t* tx, ctl_db_t* db) {
    for (ctl_tx_node_t* n = tx->changed.first; n != nullptr; n = n->next) {
        if (n->db == db) return 1;
    }
    return 0;
}

// Removes only the first node for db, so this transaction then writes no change of db.
void ctl_tx_db_forget(ctl_tx_t* tx, ctl_db_t* db) {
    for (ctl_tx_node_t* n = tx->changed.first; n != nullptr; n = n->next) {
        if (n->db == db) {
            util_list_remove(&tx->changed, n);
            free(n);
            return;
        }
    }
}

void ctl_tx_delete_on_commit(ctl_tx_t* tx, const char* path) { path_node_add(&tx->delete_on_commit, path); }

void ctl_tx_delete_on_rollback(ctl_tx_t* tx, const char* path) {
    path_node_add(&tx->delete_on_rollback, path);
}

// Queues every file of the group for deletion on commit and frees the records, leaving the group
// with no files.
void ctl_tx_group_files_drop(ctl_tx_t* tx, ctl_group_t* group) {
    util_list_free_all(&group->files, [tx](ctl_file_t* f) {
        ctl_tx_delete_on_commit(tx, f->path);
        ctl_file_free(f);
    });
}

int ctl_tx_flush(ctl_tx_t* tx) { return write_changed(tx, false); }

int ctl_tx_commit(ctl_tx_t* tx) {
    int result = write_changed(tx, true);
    // The files of dropped objects go only once no control file that lasts
    // lists them: a file a failed change leaves behind can be cleaned, a
    // listed file that is gone cannot be had back.
    path_nodes_free(&tx->delete_on_commit, result == 0);
    // Files queued for rollback deletion stay on disk at a commit; only their nodes are freed.
    path_nodes_free(&tx->delete_on_rollback, false);
    latch_spin_exit(&ctl_catalogue_latch);
    return result;
}

// Calls ctl_purge only under an exclusive latch, then deletes the files queued for rollback and
// keeps those queued for commit. Only after that does it write the changed databases, reloading
// any whose pair fails.
int ctl_tx_rollback(ctl_tx_t* tx) {
    if (tx->exclusive) ctl_purge(tx, 0);
    path_nodes_free(&tx->delete_on_commit, false);
    path_nodes_free(&tx->delete_on_rollback, true);
    int result = write_changed(tx, true);
    latch_spin_exit(&ctl_catalogue_latch);
    return result;
}

ctl_db_t* ctl_db_first(ctl_tx_t*) { return ctl_catalogue.first; }

ctl_db_t* ctl_db_next(ctl_tx_t*, ctl_db_t* db) { return db != nullptr ? db->next : nullptr; }

// Linear scans like this one return the first match in list order.
ctl_db_t* ctl_db_by_id(ctl_tx_t* tx, u16 id) {
    for (ctl_db_t* db = ctl_db_first(tx); db != nullptr; db = db->next) {
        if (db->id == id) return db;
    }
    return nullptr;
}

ctl_db_t* ctl_db_by_name(ctl_tx_t* tx, const char* name) {
    if (name == nullptr) return nullptr;
    for (ctl_db_t* db = ctl_db_first(tx); db != nullptr; db = db->next) {
        if (util_stricmp(db->name, name) == 0) return db;
    }
    return nullptr;
}

// Walks the list without a transaction, so nothing here takes the latch.
ctl_db_t* ctl_db_clash(u16 id, const char* name) {
    for (ctl_db_t* db = ctl_catalogue.first; db != nullptr; db = db->next) {
        if (db->id == id || (name != nullptr && util_stricmp(db->name, name) == 0)) return db;
    }
    return nullptr;
}

ctl_db_t* ctl_tx_begin_db_by_name(ctl_tx_t* tx, u32 mode, const char* name) {
    ctl_tx_begin(tx, mode);
    ctl_db_t* db = ctl_db_by_name(tx, name);
    if (db == nullptr) ctl_tx_rollback(tx);
    return db;
}

// Null when the database has no redo-log group or that group has no files.
ctl_file_t* ctl_db_rlog_first_file(ctl_tx_t* tx, ctl_db_t* db) {
    ctl_group_t* g = ctl_group_by_id(tx, db, CTL_GROUP_RLOG);
    return g != nullptr ? g->files.first : nullptr;
}

ctl_group_t* ctl_group_first(ctl_tx_t*, ctl_db_t* db) { return db != nullptr ? db->groups.first : nullptr; }

ctl_group_t* ctl_group_next(ctl_tx_t*, ctl_group_t* group) { return group != nullptr ? group->next : nullptr; }

ctl_group_t* ctl_group_by_id(ctl_tx_t* tx, ctl_db_t* db, u16 id) {
    for (ctl_group_t* g = ctl_group_first(tx, db); g != nullptr; g = g->next) {
        if (g->id == id) return g;
    }
    return nullptr;
}

ctl_file_t* ctl_file_first(ctl_tx_t*, ctl_group_t* group) { return group != nullptr ? group->files.first : nullptr; }

ctl_file_t* ctl_file_next(ctl_tx_t*, ctl_file_t* file) { return file != nullptr ? file->next : nullptr; }

ctl_file_t* ctl_file_by_id(ctl_tx_t* tx, ctl_group_t* group, u16 id) {
    for (ctl_file_t* f = ctl_file_first(tx, group); f != nullptr; f = f->next) {
        if (f->id == id) return f;
    }
    return nullptr;
}

// The mutex makes callers take turns, and each sleeps a second before reading the clock, so the
// clock has moved on by at least a second since the previous call read it. The clamp below covers
// a clock set back: a last stamp of 500 and a clock of 480 give 501.
u32 ctl_stamp_new() {
    os_mutex_guard guard(&ctl_stamp_lock);
    os_thread_sleep(CTL_STAMP_WAIT_MS);
    u32 stamp = static_cast<u32>(dtm_now_seconds());
    // A clock set back must not hand out a stamp twice.
    if (stamp <= ctl_stamp_last) stamp = ctl_stamp_last + 1;
    ctl_stamp_last = stamp;
    return stamp;
}
