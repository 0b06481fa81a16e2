// The backup driver: the exported call, its argument checks, the record of
// the backup in progress, the preparation (file list, start LSN, base set of
// an incremental backup, set key, compression library, first piece), the
// clean-up and the entry in the backup list; and the online form of the same
// driver that the server engine starts from its checkpoint run.
//
// One backup runs at a time in a process: the record, the lists and the
// counters below are single instances. The copy itself (bak_copy.h) works on
// the same state.
#pragma once

#include "bak/bak_set.h"
#include "os/os_file.h"
#include "os/os_types.h"
#include "util/util_list.h"

// Results of a backup, also kept as the last-error word.
inline constexpr i32 BAK_OK = 0;
inline constexpr i32 BAK_ERR_STARTED = -3501;         // stored when a backup starts
inline constexpr i32 BAK_ERR_NO_RLOG = -3502;         // online: the redo log is not running
inline constexpr i32 BAK_ERR_BASE = -3505;            // incremental: no base, or it does not match
inline constexpr i32 BAK_ERR_FILE_LIST = -3506;       // the file list could not be built
inline constexpr i32 BAK_ERR_PIECE_CREATE = -3507;    // a piece file could not be created
inline constexpr i32 BAK_ERR_CKPT = -3508;            // no checkpoint LSN
inline constexpr i32 BAK_ERR_CTL_COPY = -3509;        // copying the control file failed
inline constexpr i32 BAK_ERR_HDR_WRITE = -3510;       // writing a piece header failed
inline constexpr i32 BAK_ERR_BUSY = -3511;            // a backup runs already, or no checkpoint run
inline constexpr i32 BAK_ERR_ARG = -3513;             // an argument is missing or too long, or no such database
inline constexpr i32 BAK_ERR_NAME_LISTED = -3514;     // the backup name is listed for the database
inline constexpr i32 BAK_ERR_EXISTS = -3515;          // a file exists at the path
inline constexpr i32 BAK_ERR_NOT_CONSISTENT = -3516;  // the redo log was not closed cleanly
inline constexpr i32 BAK_ERR_LIST_ADD = -3517;        // written but not listed
inline constexpr i32 BAK_ERR_PATH = -3518;            // a path is not valid or too long
inline constexpr i32 BAK_ERR_BASE_VERSION = -3520;    // the base has another database version
inline constexpr i32 BAK_ERR_PIECE_SIZE = -3522;      // largest piece size below 16 MB
inline constexpr i32 BAK_ERR_ZIP_LOAD = -3523;        // no compression library
inline constexpr i32 BAK_ERR_COMPRESS = -3524;        // a block could not be compressed
inline constexpr i32 BAK_ERR_CRYPT = -3525;           // no set key, or a block could not be encrypted
inline constexpr i32 BAK_ERR_IO = -3526;              // a file could not be read, or a piece written

inline constexpr u32 BAK_PIECE_MB_MIN = 16;
inline constexpr u32 BAK_PASSWORD_MAX = 128;
inline constexpr char BAK_DEFAULT_NAME_SUFFIX[] = " backup";

// The backup in progress. The record stays filled after the backup ends
// (the restore reads its bak_policy) until the next one overwrites it.
struct bak_run_t {
    bak_info_t info;
    char path[BAK_TEXT_BUF];          // the caller's path of piece 0; empty when none
    char password[BAK_PASSWORD_MAX + 1];
    u8 set_key[BAK_SET_KEY_SIZE];
    u32 first_page_done;              // encryption type 1: the first page is encrypted
    u32 online_flag;
    util_list_t<bak_file_node_t> files;
    util_list_t<bak_piece_node_t> pieces;
    bak_piece_node_t* piece;          // the piece being written
    os_file_t piece_file = OS_FILE_NONE;  // open file of that piece, or none
    u64 stream_offset;                // next stream offset to write
};

extern bak_run_t bak_cur;

int bak_exec_offline(const char* db_name, const char* bak_name, const char* path, const char* text, u32 type,
                     u32 max_piece_mb, u32 enc_type, const char* password, u32 compress_flag);
// Fills the record from the arguments and the catalogue: 1, or 0 when the
// database name is empty or not in the catalogue.
int bak_params_set(const char* db_name, const char* bak_name, const char* path, const char* text, u32 type,
                   u32 max_piece_mb, u32 enc_type, const char* password, u32 compress_flag, u32 offline);
// Prepares, copies, cleans up and lists the set; the outcome is the last
// error.
void bak_db_backup();
int bak_prepare();
// The control file, then every file of every group of the database of that
// name and id, from the catalogue: 1, or 0 when it is gone (or another
// record holds the id).
int bak_file_list_build(const char* db_name, u16 db_id, util_list_t<bak_file_node_t>* list);
void bak_cleanup();

// The online form, started by the server engine: answers -3502 while the
// redo log is not running.
int bak_exec_online(const char* db_name, const char* bak_name, const char* path, const char* text, u32 type,
                    u32 max_piece_mb, u32 enc_type, const char* password, u32 compress_flag, u32 online_flag);
void bak_online_flag_set(u32 flag);
// The checkpoint request of type 4 through which an online backup with the
// online flag and BAK_POLICY 0 runs: the checkpoint registers it, and its run
// of the request calls bak_db_backup. 1 when the request ran (the backup's
// outcome is then the last-error word), 0 when it was refused; null: none.
inline constexpr u32 BAK_CHKPNT_ONLINE_TYPE = 4;
extern int (*bak_chkpnt_request_hook)(u32 type);
u32 bak_online_flag_get();
