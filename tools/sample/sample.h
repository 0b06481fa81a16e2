// A sample server on disk, for the tests of the backup and the restore, the
// demonstration and the benchmark: an INI file, the system control file pair
// with its service key files, and databases made through the catalogue,
// whose data files the storage engine adds, formats and fills (every page
// handed out by the file space and written through mini-transactions and
// the buffer pool) and whose first redo log file carries a consistent header
// with a checkpoint.
//
// Layout under the root folder:
//   zt.ini                INI file (CTL_PATH1, CTL_PATH2, TEMP_PATH, TEMP_DBS)
//   ctl1/zt01.ctl         first system control file and its zt_service.prikey
//   ctl2/zt02.ctl         second system control file and its zt_service.prikey
//   data/<DB>/            <DB>_1.ctl, <DB>_2.ctl, <DB>_main<k>.dbf,
//                         <DB>_roll<k>.dbf, <DB>_redo<k>.log
//   arch/<DB>/, bak/<DB>/ archive and backup folders of the database
//   temp/                 TEMP_PATH
//
// Database i (from 0) is named "DB<i+1>" with id i + 2. Group 0 ("MAIN") holds
// the data files, group 1 ("ROLL") the rollback files, group 2 ("RLOG") the
// redo log files.
//
// Every function works offline on the files. sample_make starts and stops the
// catalogue itself, so the library must not be started in this process while
// it runs; the other functions never touch the catalogue in memory and set
// only the page size, the extent geometry and the redo log page size, to the
// values of the server they work on. sample_make and sample_change start and
// stop the storage engine themselves, so it must not be running in this
// process while they run. Results: 0, or a negative SAMPLE_ERR_*.
#pragma once

#include <cstdio>

#include "os/os_types.h"

inline constexpr int SAMPLE_ERR_ARG = -1;       // an option or argument out of range
inline constexpr int SAMPLE_ERR_EXISTS = -2;    // make: the root folder is not empty
inline constexpr int SAMPLE_ERR_PATH = -3;      // a path too long for the catalogue's fields
inline constexpr int SAMPLE_ERR_IO = -4;        // a file could not be created, read or written
inline constexpr int SAMPLE_ERR_CATALOG = -5;   // the catalogue did not start or a change failed
inline constexpr int SAMPLE_ERR_NO_DB = -6;     // no such database, or its control file does not read
inline constexpr int SAMPLE_ERR_REDO = -7;      // first redo log file torn, untagged or not consistent
inline constexpr int SAMPLE_ERR_LOG_FULL = -8;  // change: the first redo log file has no room left
inline constexpr int SAMPLE_ERR_FORMAT = -9;    // a data file whose header or descriptors do not read
inline constexpr int SAMPLE_ERR_SNAPSHOT = -10; // not a snapshot file, or one that is cut short
inline constexpr int SAMPLE_ERR_CIPHER = -11;   // the crypto engine for the enciphered column does not start
inline constexpr int SAMPLE_ERR_MEMORY = -513;

inline constexpr u32 SAMPLE_PATH_BUF = 257;
// Databases a sample server holds at most.
inline constexpr u32 SAMPLE_MAX_DBS = 16;
inline constexpr u32 SAMPLE_NAME_BUF = 129;

// Group ids of every sample database.
inline constexpr u16 SAMPLE_GROUP_MAIN = 0;
inline constexpr u16 SAMPLE_GROUP_ROLL = 1;
inline constexpr u16 SAMPLE_GROUP_RLOG = 2;

struct sample_opts_t {
    u32 page_size;        // 4096 to 32768, a power of two
    u32 extent_pages;     // 8 to 64, a multiple of 8
    u32 rlog_page_size;   // 512, 1024 or 2048
    u32 db_count;         // 1 to 16
    u32 data_files;       // files of group MAIN, 1 to 64
    u64 data_file_bytes;  // size of each, rounded down to whole extents; at least one extent
    u32 roll_files;       // files of group ROLL, 1 to 64
    u64 roll_file_bytes;
    u32 redo_files;       // files of group RLOG, 1 to 8
    u64 redo_file_bytes;  // size of each, at least 64 KiB
    // Share of the formatted pages in use, 0 to 1. Pages the file space
    // formats for itself (page 0, descriptor pages, the first 8 pages of
    // file 0 of a group) are in use whatever the share.
    double used;
    // How used pages scatter over extents, 0 to 1: at 0 extents are FULL or
    // FREE, at 1 every extent is FRAG with its pages taken one by one; in
    // between, that share of extents is FRAG.
    double scatter;
    // Share of each used page's record bytes drawn from a small text
    // vocabulary, 0 to 1; the rest is random and does not compress.
    double compress;
    // Share of each file's extents left unformatted (NOUSE, from free_pageno
    // on), 0 to 0.9.
    double nouse;
    // Share of the formatted extents that a segment takes whole (state SEG),
    // 0 to 1; their pages are in use by the `used` share, page by page.
    double seg;
    u64 seed;
};

// Defaults: pages of 8192, extents of 16, redo pages of 512; one database
// with 3 data files of 4 MiB, 1 rollback file of 2 MiB, 2 redo files of
// 4 MiB; 60 % in use, scatter 0.5, compress 0.5, nouse 0.1, no segments,
// seed 1.
void sample_opts_default(sample_opts_t* opts);
// 0 when every option lies in its range, else SAMPLE_ERR_ARG.
int sample_opts_check(const sample_opts_t* opts);

// Page 0 of a system control file: the fields a new system carries.
struct sample_sys_fields_t {
    u32 word8;
    u32 db_version;
    u32 page_size;
    u32 extent_size;
    u32 system_word;
    u32 case_sensitive;
    u32 rlog_page_size;
    u32 unicode_flag;
    u32 dec_int64_flag;
    u32 word140;
    u32 word144;
    u32 word276;
    u32 server_mode_word;
    u32 log_rep_word;
    char text1[SAMPLE_NAME_BUF];
    u32 value;
    char text2[SAMPLE_NAME_BUF];
    char text3[SAMPLE_NAME_BUF];
};

// The fields of a sample server's system: version 6.0.2, pages of 8192,
// extents of 16, redo pages of 512, case-sensitive.
void sample_sys_fields_default(sample_sys_fields_t* f);
// Fills a 4096-byte page 0 from the fields: no write in progress, no
// database pages, every other byte 0; the key is not sealed.
void sample_sys_page0_fill(u8* page, const sample_sys_fields_t* f);
// Seals the system key into a copy of page0 with the service key file at
// key_path (made when missing) and writes it as the system control file at
// path, replacing a file that is there.
int sample_sys_copy_write(const char* path, const char* key_path, const u8* page0, const u8* key, u32 key_len);

// Makes a server in root (created when missing; it must be empty). Each data
// file is added by the file space and formatted up to the plan's NOUSE share;
// every formatted page is taken from the file space, its records written
// through mini-transactions; the pages the plan leaves unused are given back
// and keep those records; a segment's extents are taken whole. Every
// mini-transaction ends on an LSN of the make's own redo log. On a failure
// nothing made is left behind in root.
int sample_make(const char* root, const sample_opts_t* opts);

struct sample_paths_t {
    char ini[SAMPLE_PATH_BUF];
    char ctl1[SAMPLE_PATH_BUF];  // folder of zt01.ctl
    char ctl2[SAMPLE_PATH_BUF];  // folder of zt02.ctl
    char data[SAMPLE_PATH_BUF];
    char arch[SAMPLE_PATH_BUF];
    char bak[SAMPLE_PATH_BUF];
    char temp[SAMPLE_PATH_BUF];
};

// The paths of a server in root; SAMPLE_ERR_PATH when they do not fit.
int sample_paths_get(const char* root, sample_paths_t* out);
// Name (out holds SAMPLE_NAME_BUF bytes) and id of database i.
void sample_db_name(u32 i, char* out);
u16 sample_db_id(u32 i);
// The first control file of a database of the server in root.
int sample_db_ctl_path(const char* root, const char* db_name, char* out);

// One file of a database as its control file lists it.
struct sample_file_t {
    u16 group_id;
    u16 file_id;
    char path[SAMPLE_PATH_BUF];
};

// The files of a database, group by group in catalogue order: up to cap of
// them into out and their number into *count.
int sample_db_files(const char* root, const char* db_name, sample_file_t* out, u32 cap, u32* count);
// The first redo log file of a database.
int sample_db_redo_path(const char* root, const char* db_name, char* out);

// A page of a data file, and what happened to it.
struct sample_page_ref_t {
    u16 group_id;
    u16 file_id;
    u32 page_no;
    u32 kind;
};

// Kinds of a changed page.
inline constexpr u32 SAMPLE_CHANGE_REWRITTEN = 1;  // used page given new records
inline constexpr u32 SAMPLE_CHANGE_TAKEN = 2;      // free page taken into use
inline constexpr u32 SAMPLE_CHANGE_SPACE = 3;      // page 0 or descriptor page that changed with them

struct sample_change_opts_t {
    double rewrite;  // share of used record pages rewritten, 0 to 1
    double take;     // share of free formatted pages taken into use, 0 to 1
    double compress; // as sample_opts_t::compress, for the new records
    u64 seed;
};

// Defaults: 10 % rewritten, 5 % taken, compress 0.5, seed 1.
void sample_change_opts_default(sample_change_opts_t* opts);

struct sample_change_result_t {
    lsn_t old_ckpt;
    lsn_t new_ckpt;
    u32 rewritten;
    u32 taken;
    u32 space;
    u32 count;  // pages changed, all kinds; the first cap are in pages
};

// What a running server does between two backups, through the engine:
// rewrites a share of the used pages and takes a share of the free ones into
// use (the file space gives the first free page of a chosen page's extent,
// or one elsewhere), each in a mini-transaction whose LSN is that of its
// record in the first redo log file, above the last checkpoint; the pages are
// written back and the checkpoint moves to the end of the new log. The first
// redo log file must be consistent. pages (may be null) receives up to cap
// changed pages: those rewritten and taken, and the file space's own pages
// that changed with them.
int sample_change(const char* root, const char* db_name, const sample_change_opts_t* opts,
                  sample_change_result_t* result, sample_page_ref_t* pages, u32 cap);

// Writes to snap_path a compact picture of a database's used pages: per data
// file its size and free_pageno, per used page its number, LSN and SHA-256.
// *pages (may be null) receives the number of used pages.
int sample_snapshot(const char* root, const char* db_name, const char* snap_path, u64* pages);

// Kinds of a difference found by verify.
inline constexpr u32 SAMPLE_DIFF_CONTENT = 1;    // used in both, bytes differ
inline constexpr u32 SAMPLE_DIFF_NOT_USED = 2;   // used in the snapshot, not in use now
inline constexpr u32 SAMPLE_DIFF_NEW_USED = 3;   // in use now, not in the snapshot
inline constexpr u32 SAMPLE_DIFF_NOT_BLANK = 4;  // blank mode: a page not in use is not blank
inline constexpr u32 SAMPLE_DIFF_SIZE = 5;       // the file's length on disk or page 0's size field, in
                                                 // pages, differs (page_no: the length, else the field)
inline constexpr u32 SAMPLE_DIFF_MISSING = 6;    // the file is missing or does not read
inline constexpr u32 SAMPLE_DIFF_EXTRA = 7;      // a data file the snapshot does not know

// Verify also that every page not in use is blank as a restore writes it:
// zero but for its group, file and page number.
inline constexpr u32 SAMPLE_VERIFY_BLANK = 1;

// Compares a database with a snapshot. 0 when the comparison ran; *count
// (may be null) then holds the number of differences, the first cap of them
// in diffs (may be null), in file and page order.
int sample_verify(const char* root, const char* db_name, const char* snap_path, u32 flags,
                  sample_page_ref_t* diffs, u32 cap, u32* count);

// Kinds of a difference found in the rows.
inline constexpr u32 SAMPLE_ROWS_PAGE = 1;    // a used record page that is no sound index page of the table
inline constexpr u32 SAMPLE_ROWS_DECODE = 2;  // a record that does not decode
inline constexpr u32 SAMPLE_ROWS_VALUE = 3;   // a row that is not its regenerated row
inline constexpr u32 SAMPLE_ROWS_ORDER = 4;   // a key not above the one before it, or not one of its page's
inline constexpr u32 SAMPLE_ROWS_LSN = 5;     // a row's LSN null or above its page's
inline constexpr u32 SAMPLE_ROWS_SLOTS = 6;   // the value-slot page holds a flag no slot has
inline constexpr u32 SAMPLE_ROWS_FILE = 7;    // a data file missing or unreadable

struct sample_row_diff_t {
    u16 group_id;
    u16 file_id;
    u32 page_no;
    u32 slot;  // the record's slot (0 for a whole page or file)
    u32 kind;
};

struct sample_rows_result_t {
    u64 pages;  // record pages read
    u64 rows;   // records decoded
    u32 count;  // differences; the first cap are in diffs
};

// Reads every used page of a database's data files: every record page must
// pass the index-page check and every record decode to exactly the row its
// page, key and LSN give, keys rising in slot order; the value-slot page
// must hold only slot flags. 0 when the reading ran (the result then says
// what was found), else SAMPLE_ERR_*.
int sample_rows_verify(const char* root, const char* db_name, sample_row_diff_t* diffs, u32 cap,
                       sample_rows_result_t* result);

// Prints one page of a database as the engine's page dump shows it, on out,
// pausing on in (none when null): the engine started over the server with a
// small pool, the page fetched through it.
int sample_page_dump(const char* root, const char* db_name, u16 group_id, u16 file_id, u32 page_no, FILE* out,
                     FILE* in);

// What the descriptors of one data file say.
struct sample_file_info_t {
    u32 size;         // pages, from page 0
    u32 free_pageno;
    u32 extents[5];   // FULL, FRAG, FREE, NOUSE, SEG, over the file's extents
    u32 used;         // pages in use
};

// Reads the header and descriptors of a data file of the server whose page
// and extent sizes are set (sample_geometry_load).
int sample_file_info(const char* path, sample_file_info_t* out);
// Sets the page size, extent geometry and redo log page size from the system
// control file of the server in root.
int sample_geometry_load(const char* root);

// A server's start of the storage engine on a made server, as its own start
// would do it: the page size and file-space geometry from the system control
// file, the data file system (which starts the I/O threads) with every group
// and file of every database registered from the database's control file,
// then a buffer pool of `frames` frames (40 at least) whose completion hooks
// the I/O threads call. No reserved frames are set up. 0, or SAMPLE_ERR_*
// (nothing left started).
int sample_engine_start(const char* root, u32 frames);
// Frees the pool (after every read and write in flight) and the file system.
void sample_engine_stop();
