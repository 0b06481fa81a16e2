// The catalogue: the in-memory picture of the databases the system control
// file lists, with their file groups and data files, and the change
// transaction through which every reader and changer works.
#pragma once

#include "dtm/dtm_packed.h"
#include "os/os_sync.h"
#include "os/os_types.h"
#include "rlog/rlog_util.h"
#include "util/util_list.h"

inline constexpr u32 CTL_NAME_BUF = 129;  // 128 characters and a zero
inline constexpr u32 CTL_NAME_MAX = 128;
inline constexpr u32 CTL_PATH_BUF = 257;  // 256 characters and a zero
inline constexpr u32 CTL_PATH_MAX = 256;
inline constexpr u32 CTL_KEY_LEN = 32;

// The redo log's file group.
inline constexpr u16 CTL_GROUP_RLOG = 2;

// State of a database, group or file.
inline constexpr u32 CTL_STATE_NORMAL = 0;
inline constexpr u32 CTL_STATE_DROPPED = 1;

// Database flags.
inline constexpr u32 CTL_DB_FLAG_OPT0 = 1u << 0;
inline constexpr u32 CTL_DB_FLAG_OPT1 = 1u << 1;
inline constexpr u32 CTL_DB_FLAG_OPT2 = 1u << 2;
inline constexpr u32 CTL_DB_FLAG_DETACHED = 1u << 3;
inline constexpr u32 CTL_DB_FLAG_SRC_CHANGED = 1u << 5;
inline constexpr u32 CTL_DB_FLAG_RESTORING = 1u << 6;

// Run-time flags of a database.
inline constexpr u32 CTL_DB_RT_STARTED = 1u << 0;
inline constexpr u32 CTL_DB_RT_RLOG = 1u << 2;

struct ctl_file_t {
    u16 id;
    char path[CTL_PATH_BUF];
    u32 state;
    ctl_file_t* prev;
    ctl_file_t* next;
};

struct ctl_group_t {
    u16 id;
    char name[CTL_NAME_BUF];
    u32 state;
    ctl_group_t* prev;
    ctl_group_t* next;
    util_list_t<ctl_file_t> files;
};

struct ctl_db_t {
    u16 id;
    char name[CTL_NAME_BUF];
    char ctl_path1[CTL_PATH_BUF];
    char ctl_path2[CTL_PATH_BUF];
    u32 state;
    u32 stamp;
    u32 flags;
    char arch_style[CTL_NAME_BUF];
    char bak_dir[CTL_PATH_BUF];
    u32 arch_flag;
    char arch_dir[CTL_PATH_BUF];
    u32 unavailable;
    u32 rt_flags;
    u8 key[CTL_KEY_LEN];
    u32 src_stamp;
    u16 src_db_id;
    lsn_t src_lsn;
    dtm_packed_t created;
    u64 log_rt_value;
    util_list_t<ctl_group_t> groups;
    ctl_db_t* prev;
    ctl_db_t* next;
};

// A node of a transaction's changed-database list.
struct ctl_tx_node_t {
    ctl_db_t* db;
    ctl_tx_node_t* prev;
    ctl_tx_node_t* next;
};

// A change transaction, kept on its owner's stack from begin to its one end.
struct ctl_tx_t {
    u32 sys_changed;
    util_list_t<ctl_tx_node_t> changed;
    util_list_t<ctl_file_t> delete_on_commit;
    util_list_t<ctl_file_t> delete_on_rollback;
    // 1 when the latch is held exclusively: only then may a rollback's purge
    // change records that other readers could be walking.
    u32 exclusive;
};

extern util_list_t<ctl_db_t> ctl_catalogue;
extern latch_spin_t ctl_catalogue_latch;
extern os_mutex_t ctl_stamp_lock;

// Records. Texts longer than their fields are cut to the field; callers that
// must refuse them test the length first.
ctl_db_t* ctl_db_alloc(u16 id, const char* name, const char* ctl_path1, const char* ctl_path2);
void ctl_db_free(ctl_db_t* db);
void ctl_db_groups_free(ctl_db_t* db);
ctl_group_t* ctl_group_alloc(u16 id, const char* name);
void ctl_group_free(ctl_group_t* group);
ctl_file_t* ctl_file_alloc(u16 id, const char* path);
void ctl_file_free(ctl_file_t* file);
// Copies text into a field of cap bytes, clearing the field first; 1 when the
// whole text fitted.
int ctl_text_set(char* field, u32 cap, const char* text);

// Transaction.
void ctl_tx_begin(ctl_tx_t* tx, u32 mode);
void ctl_tx_sys_changed(ctl_tx_t* tx);
ctl_db_t* ctl_tx_db_changed(ctl_tx_t* tx, ctl_db_t* db);
int ctl_tx_db_is_changed(ctl_tx_t* tx, ctl_db_t* db);
void ctl_tx_db_forget(ctl_tx_t* tx, ctl_db_t* db);
void ctl_tx_delete_on_commit(ctl_tx_t* tx, const char* path);
void ctl_tx_delete_on_rollback(ctl_tx_t* tx, const char* path);
void ctl_tx_group_files_drop(ctl_tx_t* tx, ctl_group_t* group);
// Flush, commit and rollback write each changed pair (every changed
// database, then the system pair when flagged) first copy first. A pair
// whose first copy is complete holds the change, which the next start keeps
// (it repairs the second copy; a trace line says so). The result is 0 when
// every pair holds the change, -1 when one does not: no pair is written
// after it, and at the commit's or rollback's end each database it left
// unwritten is put back in memory as its control files hold it (the system
// values are not). The commit deletes its queued files only on 0.
int ctl_tx_flush(ctl_tx_t* tx);
int ctl_tx_commit(ctl_tx_t* tx);
int ctl_tx_rollback(ctl_tx_t* tx);

// Lookups; the transaction shows that the caller holds the latch.
ctl_db_t* ctl_db_first(ctl_tx_t* tx);
ctl_db_t* ctl_db_next(ctl_tx_t* tx, ctl_db_t* db);
ctl_db_t* ctl_db_by_id(ctl_tx_t* tx, u16 id);
ctl_db_t* ctl_db_by_name(ctl_tx_t* tx, const char* name);
// The first record that has the id, or the name without regard to the case
// of ASCII letters: one that a new record would clash with. The caller
// holds the latch or is the start.
ctl_db_t* ctl_db_clash(u16 id, const char* name);
// Opens a transaction (mode as ctl_tx_begin) and finds the database by name;
// when there is none the transaction is rolled back again and the result is
// null, so the caller ends it only when it got a record.
ctl_db_t* ctl_tx_begin_db_by_name(ctl_tx_t* tx, u32 mode, const char* name);
ctl_file_t* ctl_db_rlog_first_file(ctl_tx_t* tx, ctl_db_t* db);
ctl_group_t* ctl_group_first(ctl_tx_t* tx, ctl_db_t* db);
ctl_group_t* ctl_group_next(ctl_tx_t* tx, ctl_group_t* group);
ctl_group_t* ctl_group_by_id(ctl_tx_t* tx, ctl_db_t* db, u16 id);
ctl_file_t* ctl_file_first(ctl_tx_t* tx, ctl_group_t* group);
ctl_file_t* ctl_file_next(ctl_tx_t* tx, ctl_file_t* file);
ctl_file_t* ctl_file_by_id(ctl_tx_t* tx, ctl_group_t* group, u16 id);

// An ordinary database keeps redo: not database 1, not a temporary one.
inline int ctl_db_is_ordinary(u16 id) { return !rlog3_db_no_redo(id); }

u32 ctl_stamp_new();
