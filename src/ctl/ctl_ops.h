// Catalogue operations: create, attach, drop, detach and check databases, add
// groups and files, and set or report their states, flags, folders and texts.
#pragma once

#include "ctl/ctl_catalog.h"
#include "os/os_types.h"

inline constexpr int CTL_ERR_CREATE_FILES = -3312;

// Inside the caller's exclusive transaction. Unknown ids and texts longer than
// their fields give -1.
int ctl_db_create(ctl_tx_t* tx, u16 id, const char* name, const char* ctl_path1, const char* ctl_path2,
                  u32 arch_flag, const char* arch_style, const char* arch_dir, const char* bak_dir,
                  u16 src_db_id, lsn_t src_lsn);
int ctl_db_attach(ctl_tx_t* tx, u16 id, const char* name, const char* ctl_path1, const char* ctl_path2);
int ctl_group_add(ctl_tx_t* tx, u16 db_id, u16 group_id, const char* name);
int ctl_file_add(ctl_tx_t* tx, u16 db_id, u16 group_id, u16 file_id, const char* path);
int ctl_file_insert_after(ctl_tx_t* tx, u16 db_id, u16 group_id, u16 file_id, const char* path, u16 after_id);
int ctl_db_drop(ctl_tx_t* tx, u16 id, int delete_archives);
int ctl_db_state_set(ctl_tx_t* tx, u16 id, u32 state);
void ctl_group_state_set(ctl_tx_t* tx, u16 db_id, u16 group_id, u32 state);
void ctl_file_state_set(ctl_tx_t* tx, u16 db_id, u16 group_id, u16 file_id, u32 state);
void ctl_db_detached_set(ctl_tx_t* tx, u16 id, int on);
void ctl_db_src_changed_set(ctl_tx_t* tx, ctl_db_t* db, int on);
void ctl_db_restoring_set(ctl_tx_t* tx, ctl_db_t* db, int on);
void ctl_db_derived_mark(ctl_tx_t* tx, u16 id);

// With a transaction of their own.
int ctl_db_remove(u16 id, int delete_archives, int detach);
int ctl_db_files_exist(ctl_db_t* db);
int ctl_db_files_check(u16 id);
u32 ctl_db_opt0_get(u16 id);
u32 ctl_db_opt1_get(u16 id);
u32 ctl_db_opt2_get(u16 id);
u32 ctl_db_src_changed_get(u16 id);
int ctl_db_opt0_set(u16 id, int on);
int ctl_db_opt1_set(u16 id, int on);
int ctl_db_opt2_set(u16 id, int on);
u32 ctl_db_arch_flag_get(i32 id);
int ctl_db_arch_flag_set(i32 id, u32 value);
// Text getters: the text into out (room for 257 bytes) and its length.
u32 ctl_db_arch_style_get(i32 id, char* out);
u32 ctl_db_bak_dir_get(i32 id, char* out);
u32 ctl_db_arch_dir_get(i32 id, char* out);
int ctl_db_arch_style_set(i32 id, const char* text);
int ctl_db_bak_dir_set(i32 id, const char* path);
int ctl_db_arch_dir_set(i32 id, const char* path);
// 100 x the used pages of the database's current redo log file / its size
// in log pages, under the log's lock; 0 for a database that keeps no redo,
// one without a log object, or a file of size 0.
u32 ctl_db_rlog_ratio_get(u16 id);
u32 ctl_db_count();
// out needs room for 129 bytes.
int ctl_db_nth_name(u32 n, char* out);
