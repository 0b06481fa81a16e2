// The redo log file header: the 4096-byte page at the start of every redo log
// file, online or archived. In the first file of a database's redo log group
// it also carries the state of the whole log (the group fields): whether it
// was closed cleanly, the checkpoint, how far it was archived, which file is
// current and, after a restore, where and how recovery must start.
#pragma once

#include "dtm/dtm_packed.h"
#include "os/os_file.h"
#include "os/os_types.h"

struct ctl_tx_t;

inline constexpr u32 RLOG3_HDR_SIZE = 4096;

// Field offsets; every integer little-endian, every address low word first.
inline constexpr u32 RLOG3_HDR_TAG = 0;           // "RL", no terminator
inline constexpr u32 RLOG3_HDR_FORMAT = 2;        // "00", no terminator
inline constexpr u32 RLOG3_HDR_CHECKSUM = 4;      // u32
inline constexpr u32 RLOG3_HDR_STATE = 8;         // u32
inline constexpr u32 RLOG3_HDR_MAGIC = 12;        // u32, database stamp
inline constexpr u32 RLOG3_HDR_CKPT_LSN = 16;     // group field
inline constexpr u32 RLOG3_HDR_ARCH_LSN = 24;     // group field
inline constexpr u32 RLOG3_HDR_END_LSN = 32;
inline constexpr u32 RLOG3_HDR_FILE_SIZE = 40;    // u32, log pages, header pages included
inline constexpr u32 RLOG3_HDR_USED = 44;         // u32, first log page not yet written
inline constexpr u32 RLOG3_HDR_CUR_FILE = 48;     // u16, group field
inline constexpr u32 RLOG3_HDR_CKPT_FILE = 50;    // u16, group field
inline constexpr u32 RLOG3_HDR_ARCH_FILE = 52;    // u16, group field
inline constexpr u32 RLOG3_HDR_RESTORED_LSN = 54;
inline constexpr u32 RLOG3_HDR_PATH_COUNT = 62;   // u32, 0 to 8
inline constexpr u32 RLOG3_HDR_UNTIL_TIME = 66;   // packed DATETIME
inline constexpr u32 RLOG3_HDR_PATHS = 2048;      // 8 slots of 256 bytes
inline constexpr u32 RLOG3_HDR_PATH_SLOT = 256;
inline constexpr u32 RLOG3_HDR_PATH_SLOTS = 8;
// Checksummed bytes: from the state to the end of the page.
inline constexpr u32 RLOG3_HDR_CHECKSUM_FROM = 8;

inline constexpr const char RLOG3_HDR_TAG_TEXT[] = "RL";
inline constexpr const char RLOG3_HDR_FORMAT_TEXT[] = "00";

// States of the log, in the state field.
inline constexpr u32 RLOG3_STATE_IN_USE = 0;         // opened and not closed cleanly
inline constexpr u32 RLOG3_STATE_CONSISTENT = 1;     // closed cleanly
inline constexpr u32 RLOG3_STATE_ARCHIVE = 2;        // an archive copy
inline constexpr u32 RLOG3_STATE_RESTORED = 3;       // restored, log restarts at the restored address
inline constexpr u32 RLOG3_STATE_RESTORED_ARCH = 4;  // restored, replay archives up to the until time
inline constexpr u32 RLOG3_STATE_FILE_RESTORED = 5;  // redo file content came from a backup set
inline constexpr u32 RLOG3_STATE_FILE_EMPTIED = 6;   // redo file emptied, log comes from archives

// A first redo log file that a restore has to make is created with this size.
inline constexpr u64 RLOG3_RESTORE_FILE_BYTES = 67108864;
// Archive copies end in this extension.
inline constexpr const char RLOG3_ARCH_EXT[] = ".log";
// Slots of archive paths as the restore hands them over: 256 bytes and a NUL.
inline constexpr u32 RLOG3_PATH_ARG_SLOT = 257;

// Field access on a header page in memory.
void rlog3_hdr_tags_set(u8* page);
// The tag and the format tag as two-character texts; out holds 3 bytes.
void rlog3_hdr_tag_get(const u8* page, char* out);
void rlog3_hdr_format_get(const u8* page, char* out);
// 1 when both tags are present.
int rlog3_hdr_tags_ok(const u8* page);

u32 rlog3_hdr_checksum_get(const u8* page);
u32 rlog3_hdr_state_get(const u8* page);
void rlog3_hdr_state_set(u8* page, u32 state);
u32 rlog3_hdr_magic_get(const u8* page);
void rlog3_hdr_magic_set(u8* page, u32 magic);
lsn_t rlog3_hdr_ckpt_lsn_get(const u8* page);
void rlog3_hdr_ckpt_lsn_set(u8* page, lsn_t lsn);
lsn_t rlog3_hdr_arch_lsn_get(const u8* page);
void rlog3_hdr_arch_lsn_set(u8* page, lsn_t lsn);
lsn_t rlog3_hdr_end_lsn_get(const u8* page);
void rlog3_hdr_end_lsn_set(u8* page, lsn_t lsn);
u32 rlog3_hdr_file_size_get(const u8* page);
void rlog3_hdr_file_size_set(u8* page, u32 pages);
u32 rlog3_hdr_used_get(const u8* page);
void rlog3_hdr_used_set(u8* page, u32 pages);
u16 rlog3_hdr_cur_file_get(const u8* page);
void rlog3_hdr_cur_file_set(u8* page, u16 id);
u16 rlog3_hdr_ckpt_file_get(const u8* page);
void rlog3_hdr_ckpt_file_set(u8* page, u16 id);
u16 rlog3_hdr_arch_file_get(const u8* page);
void rlog3_hdr_arch_file_set(u8* page, u16 id);
lsn_t rlog3_hdr_restored_lsn_get(const u8* page);
void rlog3_hdr_restored_lsn_set(u8* page, lsn_t lsn);
u32 rlog3_hdr_path_count_get(const u8* page);
void rlog3_hdr_path_count_set(u8* page, u32 n);
dtm_packed_t rlog3_hdr_until_time_get(const u8* page);
void rlog3_hdr_until_time_set(u8* page, const dtm_packed_t* until);
// Archive path slot i (below 8): read as at most 256 bytes into out, which
// holds RLOG3_PATH_ARG_SLOT bytes, and terminated. 0 for a slot past the
// page.
int rlog3_hdr_path_get(const u8* page, u32 i, char* out);
// Stores at most 256 bytes of text into slot i and zeroes the rest of it.
int rlog3_hdr_path_set(u8* page, u32 i, const char* text);

// What a fresh header page carries: a zeroed page with the tags, these
// fields, no archive paths and no until time.
struct rlog3_hdr_fields_t {
    u32 state;
    u32 magic;
    lsn_t ckpt_lsn;
    lsn_t arch_lsn;
    lsn_t end_lsn;
    u32 size;
    u32 used;
    u16 cur_file;
    u16 ckpt_file;
    u16 arch_file;
};
void rlog3_hdr_fresh(u8* page, const rlog3_hdr_fields_t* f);

// The value that means "no until time": 1900-01-01 00:00:00.
dtm_packed_t rlog3_until_time_none();

u32 rlog3_hdr_checksum_calc(const u8* page);
void rlog3_hdr_checksum_set(u8* page);
int rlog3_hdr_check(const u8* page);

// The same on an open file (unbuffered): read from, or written (checksum
// set, flushed) at offset 0.
int rlog3_hdr_read_file(os_file_t file, u8* page);
int rlog3_hdr_write_file(os_file_t file, u8* page);
// 1 when the page carries both tags and its checksum holds.
int rlog3_hdr_is_sound(const u8* page);

// Reads the header page of a file into page (RLOG3_HDR_SIZE bytes); 1 or 0.
int rlog3_hdr_read(const char* path, u8* page);
// Sets the checksum and writes the page back at offset 0, flushed; 1 or 0.
int rlog3_hdr_write(const char* path, u8* page);

// Offline reads and writes of the first redo log file of a database (the
// first file of its redo log group), for a log that is not open in this
// process. The consistency and checkpoint reads open a shared catalogue
// transaction of their own and accept only a header with both tags and a
// good checksum; a file that cannot be read gives 0 or the null address.
int rlog3_db_consistent(u16 db_id);
lsn_t rlog3_ckpt_lsn_read(u16 db_id);
// Inside the caller's transaction, the database found by name.
lsn_t rlog3_restored_lsn_read(ctl_tx_t* tx, const char* db_name);
int rlog3_until_time_write(ctl_tx_t* tx, const char* db_name, const dtm_packed_t* until);

// Rewrites the first redo log file's header after a restore, creating the
// file when it is missing. `state` is 3 or 4, `n` archive paths (0 to 8) come
// from `paths`. 1 when written; 0, and a file it created removed, otherwise.
int rlog3_hdr_restore_write(u32 state, const char* path, lsn_t lsn, u32 n,
                            const char (*paths)[RLOG3_PATH_ARG_SLOT]);

// 1 when the file is an archive copy of the database with that magic.
int rlog3_arch_file_check(const char* path, u32 magic);
// Deletes every archive copy of that database in the folder; other files stay.
int rlog3_arch_files_delete(const char* folder, u32 magic);
