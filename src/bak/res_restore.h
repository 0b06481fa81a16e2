// The restore: a database brought back from a chain of backup sets, from the
// full base to the newest set. The caller drives it in a fixed order:
// dll_res_init names the newest set and builds the chain back to its base,
// the dll_res_set_* calls record settings, dll_res_exec performs it and
// dll_res_release ends it. One restore at a time runs in a process.
//
// The restore state word (0 before the first restore, 1 after init, 2 once
// exec started, 3 after release) is read and changed only under the backup
// lock; the settings and lists belong to the one caller thread that drives
// the restore.
//
// Every set of the chain is checked (versions, server values, password,
// piece chain, descriptor pages) and the database key unwraps before
// anything on disk changes; every target file is chosen and checked before
// the first one is copied, created or prepared.
#pragma once

#include "bak/bak_set.h"
#include "ctl/ctl_catalog.h"
#include "dtm/dtm_packed.h"
#include "os/os_file.h"
#include "os/os_ioq.h"
#include "os/os_types.h"
#include "util/util_list.h"

// Restore state word.
inline constexpr u32 RES_STATE_NONE = 0;
inline constexpr u32 RES_STATE_INIT = 1;
inline constexpr u32 RES_STATE_EXEC = 2;
inline constexpr u32 RES_STATE_RELEASED = 3;

// Codes of the restore.
inline constexpr int RES_ERR_STATE = -3551;         // a call in the wrong state
inline constexpr int RES_ERR_NO_DB = -3552;         // target database not in the catalogue
inline constexpr int RES_ERR_TARGET = -3553;        // a target conflicts or cannot be made ready
inline constexpr int RES_ERR_CHAIN = -3555;         // broken chain, or a lone incremental that does not fit
inline constexpr int RES_ERR_DESC = -3556;          // descriptor pages unreadable
inline constexpr int RES_ERR_SET = -3557;           // header, piece 0, control image or a piece unreadable
inline constexpr int RES_ERR_TARGET_OPEN = -3558;   // a target file cannot be opened
inline constexpr int RES_ERR_REDO_HDR = -3559;      // redo log file header not written
inline constexpr int RES_ERR_PAGE_SIZE = -3562;
inline constexpr int RES_ERR_EXTENT_SIZE = -3563;
inline constexpr int RES_ERR_CASE_FLAG = -3564;
inline constexpr int RES_ERR_SYSTEM_WORD = -3565;
inline constexpr int RES_ERR_REDO_PAGE_SIZE = -3566;
inline constexpr int RES_ERR_UNICODE_FLAG = -3567;
inline constexpr int RES_ERR_DB_VERSION = -3569;
inline constexpr int RES_ERR_FORMAT = -3570;        // set format version is not 0x3133
inline constexpr int RES_ERR_PIECES = -3571;        // piece chain unreadable
inline constexpr int RES_ERR_IO = -3577;            // piece read or target write failed
inline constexpr int RES_ERR_DEC_INT64 = -3578;
inline constexpr int RES_ERR_UNTIL = -3581;         // until time outside (backup time, now)
inline constexpr int RES_ERR_PASSWORD = -3582;      // password does not match the set's digest
inline constexpr int RES_ERR_UNCOMPRESS = -3583;
inline constexpr int RES_ERR_DECRYPT = -3584;
inline constexpr int RES_ERR_ZIP_LOAD = -3523;      // compression library cannot be loaded

inline constexpr u32 RES_ARCH_PATHS = 8;
inline constexpr u32 RES_PATH_BUF = 257;
inline constexpr u32 RES_NAME_BUF = 129;
inline constexpr u32 RES_PASSWORD_MAX = 128;

// One set of the chain.
struct res_set_node_t {
    char path[RES_PATH_BUF];
    res_set_node_t* prev;
    res_set_node_t* next;
};

// A queued rename: file number k (from 1, over the restored image's files in
// group and file order) gets the new path.
struct res_rename_node_t {
    u16 file_no;
    char path[RES_PATH_BUF];
    res_rename_node_t* prev;
    res_rename_node_t* next;
};

// A data or rollback file of the full base set. A target rebuilt from the
// base is not blanked ahead: the base set's pages are written in file order
// and the pages between them, and after the last, are blanked as the writes
// go, so every page of the file is written once.
inline constexpr u32 RES_BLANK_NONE = 0;     // the target was prepared whole
inline constexpr u32 RES_BLANK_PENDING = 1;  // its blank pages come with the base's pages
inline constexpr u32 RES_BLANK_DONE = 2;
struct res_base_file_t {
    u16 group_id;
    u16 file_id;
    u32 blank;
};

// Everything the one restore in progress owns.
struct res_restore_t {
    u32 state;  // under the backup lock
    // 1 while dll_res_init builds the chain or dll_res_exec runs, under the
    // backup lock: what they work on is not to be freed by a release.
    u32 busy;
    char set_path[RES_PATH_BUF];
    u32 this_only;
    // The result of dll_res_init: an exec after a failed init (a chain that
    // does not reach its base) is refused with it.
    i32 init_rc;
    util_list_t<res_set_node_t> chain;
    res_set_node_t* current;
    bak_info_t info;  // header of the set in hand

    // Settings, reset by every dll_res_init but for the password.
    char db_name[RES_NAME_BUF];
    u32 arch_num;
    char arch_paths[RES_ARCH_PATHS][RES_PATH_BUF];
    util_list_t<res_rename_node_t> renames;
    i32 arch_flag;  // -1 leaves the database's flag as it is
    char arch_style[RES_NAME_BUF];
    char arch_dir[RES_PATH_BUF];
    char bak_dir[RES_PATH_BUF];
    dtm_packed_t until;
    char password[RES_NAME_BUF];

    // The set in hand.
    util_list_t<bak_piece_node_t> pieces;
    bak_piece_node_t* piece;  // the piece whose file is open
    os_file_t piece_file;
    util_list_t<bak_file_node_t> files;
    u32 zip_loaded;
    u8 set_key[BAK_SET_KEY_SIZE];
    // 0 until the first transformed block of the set has been undone (first
    // page encryption).
    u32 first_page_done;

    // The control image of the newest set; after the control data step it
    // holds the database's former groups, which release frees.
    ctl_db_t* image;

    // The files of the chain's full base, for the blanking as the base's
    // pages are written.
    res_base_file_t* base_files;
    u32 base_file_count;
};

extern res_restore_t res;

// Library start and stop: the restore is usable between them. The stop
// releases a restore in progress and wipes the password.
void res_sys_init();
void res_sys_destroy();

// 1 between the library start and its stop.
int res_ready();
// The state word under the backup lock.
u32 res_state_get();

// The steps of the execution; each gives 0 or a negative code.
int res_set_check(ctl_tx_t* tx, const char* set_path);
int res_ctl_restore(ctl_tx_t* tx, ctl_db_t* db);
int res_redo_hdr_set(ctl_tx_t* tx, ctl_db_t* db, const char* first_redo_path);
int res_file_restore(ctl_db_t* db, bak_file_node_t* node);
// Undoes the block transform of one stored block: in (n bytes, changed) to
// out, which holds out_cap bytes (a stored unit is decrypted there whole, so
// the compressor's bound for a block); *out_len receives the length, at most
// a block. 0, -3583 or -3584.
int res_block_restore(u8* in, u32 n, u8* out, u32* out_len, u32 out_cap);
// Writes whole pages of a data or rollback file in runs of consecutive page
// numbers, one write per run: 1, or 0 on a write failure or a page that does
// not belong at its place (number past the file's pages, other group or file).
int res_pages_write(os_file_t file, const u8* buf, u32 len, u16 group_id, u16 file_id, u32 size_pages);
// Writes pages [from, to) of a file blank: zero but for their group, file and
// page number; 1 or 0.
int res_blank_pages_write(os_file_t file, u32 from, u32 to, u16 group_id, u16 file_id);
// The entry of a file of the chain's base, or null.
res_base_file_t* res_base_file(u16 group_id, u16 file_id);
// Makes the piece that holds stream offset `pos` current, opening its file:
// 1, or 0 when there is no such piece or it does not open.
int res_piece_advance(u64 pos);
// Closes the current piece's file, once nothing of it is in flight.
void res_piece_close();
// The reader that reads the pieces ahead of the restore, or null.
os_ioq_reader_t* res_pieces_reader();
// A restore's end: its buffers of reads ahead go. The stop of the library
// also frees the queue.
void res_io_end();
void res_io_release();
void res_set_close();
// The path of the rename queued first for file number k, or null.
const char* res_rename_lookup(u32 file_no);
