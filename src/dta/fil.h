// The data file system: the registry of the engine's databases, their file
// groups and their data files, and the one road by which data-file pages are
// read and written. It maps a page address to an open file (opening files on
// first use), issues page reads and writes to the asynchronous I/O layer,
// extends files with blank pages, fits file lengths to their headers, makes
// every open file durable, and keeps the per-group locks and extent
// reservations of the file-space code. The server engine sets it up; nothing
// in the backup and restore library does, so before fil_sys_init every
// lookup finds nothing.
//
// Locks, in the order they may be taken:
//   1. a group's mutex (fil_group_lock), held by file-space growth;
//   2. the file-system mutex (fil_sys_t::mutex), which guards the lists,
//      the hash chains, every open flag, handle and size, the open-file
//      count and the reserved-extent counters;
//   3. the registry lock (fil_sys_t::registry), a reader-writer lock. Every
//      change of a list, a chain, an open flag or a handle is made holding
//      both the mutex and the registry lock exclusively. Lookups by id take
//      the registry lock shared instead of the mutex, so the buffer pool's
//      page I/O never waits behind a file being opened, extended or flushed.
//      A shared holder never takes the mutex, and never takes the registry
//      lock a second time.
// fil_group_lock leaves the mutex before it enters a group's mutex; while a
// group's mutex is held the file-system mutex may be taken, never the other
// way round.
//
// A page read or write is issued under the registry lock shared, and a file
// is closed under it exclusively once no transfer is in flight: no request
// reaches a handle that is being closed or has been reused.
#pragma once

#include <pthread.h>

#include <atomic>

#include "os/os_file.h"
#include "os/os_sync.h"
#include "util/util_hash.h"
#include "util/util_latch.h"
#include "util/util_list.h"

inline constexpr u32 FIL_SYS_MAGIC = 21738321;
inline constexpr u32 FIL_DB_MAGIC = 38219894;
inline constexpr u32 FIL_FILE_MAGIC = 821389;

inline constexpr i32 FIL_SYS_MUTEX_LEVEL = 2000;
inline constexpr i32 FIL_DB_MUTEX_LEVEL = 6200;
inline constexpr i32 FIL_GROUP_MUTEX_LEVEL = 6100;

// Expected entries of the three hash tables.
inline constexpr u32 FIL_GROUP_HASH_N = 50;
inline constexpr u32 FIL_FILE_HASH_N = 100;
inline constexpr u32 FIL_PATH_HASH_N = 100;

// The redo log's group: its files hold no data pages.
inline constexpr u16 FIL_GROUP_RLOG = 2;

// The size of a file that is not registered or cannot be opened.
inline constexpr u32 FIL_SIZE_NONE = 0xFFFFFFFF;

// Page I/O operations; any byte but FIL_OP_WRITE reads.
inline constexpr char FIL_OP_WRITE = 'W';
inline constexpr char FIL_OP_READ = 'R';

struct fil_db_t;
struct fil_group_t;

// One registered data file.
struct fil_file_t {
    char* path;                // owned copy
    u16 id;
    fil_group_t* group;        // owner
    os_file_t handle;          // OS_FILE_NONE while closed; mutex + registry
    u32 open;                  // 1 while handle is valid; mutex + registry
    u32 size;                  // pages, as last measured or extended; mutex
    fil_file_t* hash_next;     // file-hash chain
    fil_file_t* path_next;     // path-hash chain
    fil_file_t* prev;          // the group's file list
    fil_file_t* next;
    u32 magic;                 // FIL_FILE_MAGIC
};

// One registered file group.
struct fil_group_t {
    char* name;                     // owned copy
    u16 id;
    fil_db_t* db;                   // owner
    util_list_t<fil_file_t> files;  // in order of registration
    fil_group_t* prev;              // the database's group list
    fil_group_t* next;
    u32 reserved;                   // extents reserved by the file space; mutex
    latch_t latch;                  // created and freed with the record, otherwise unused
    fil_group_t* hash_next;         // group-hash chain
    os_mutex_t mutex;               // the group lock
};

// One registered database.
struct fil_db_t {
    char* name;                       // owned copy
    u16 id;
    util_list_t<fil_group_t> groups;  // in order of registration
    fil_db_t* prev;                   // the database list
    fil_db_t* next;
    os_mutex_t mutex;                 // created and freed with the record
    latch_t latch;                    // likewise
    u32 magic;                        // FIL_DB_MAGIC
};

// The file system, one per process.
struct fil_sys_t {
    os_mutex_t mutex;              // the file-system lock
    util_list_t<fil_db_t> dbs;     // in order of registration
    hash_table_t* group_hash;      // fil_group_t by fil_group_fold
    hash_table_t* file_hash;       // fil_file_t by fil_file_fold
    hash_table_t* path_hash;       // fil_file_t by hash_str_fold of the path
    u32 n_open;                    // files opened on demand; mutex
    u32 max_open;                  // FILES_OPENED; kept, not enforced
    u32 magic;                     // FIL_SYS_MAGIC
    pthread_rwlock_t registry;     // the registry lock (see the top of this file)
    u32 aio_started;               // 1 when fil_sys_init started the I/O layer
};

// 1 while a registration or a drop changes the lists and chains.
extern std::atomic<u32> fil_sys_changing;

// Page I/O statistics, counted by fil_page_io without a lock.
extern std::atomic<double> fil_stat_reads;          // read calls
extern std::atomic<double> fil_stat_pages_read;     // pages read
extern std::atomic<double> fil_stat_read_calls;     // read calls again
extern std::atomic<double> fil_stat_writes;         // write calls
extern std::atomic<double> fil_stat_pages_written;  // pages written

// ---------------------------------------------------------------------------
// Set-up and registry

// Makes the file system and starts the asynchronous I/O layer with the
// IO_THR_GROUPS parameter's threads (the layer may already be on): 1, or 0
// when a file system exists or memory cannot be had.
int fil_sys_init(u32 max_open);
// Drops every database, frees the file system and stops the I/O layer when
// fil_sys_init started it. Nothing when there is no file system.
void fil_sys_close();
// The file system, or null before fil_sys_init and after fil_sys_close.
fil_sys_t* fil_sys_get();
void fil_sys_enter();
void fil_sys_exit();

// Each gives the new record, or null (nothing registered) when there is no
// file system, no memory, the owner is not registered, the id is registered
// already at its level, or (for a file) the path is registered already.
fil_db_t* fil_db_create(const char* name, u16 id);
fil_group_t* fil_group_create(u16 db_id, const char* name, u16 id);
fil_file_t* fil_file_create(u16 db_id, u16 group_id, const char* path, u16 id);
// Close the file if open (once no transfer is in flight), unlink and free.
// 1 when something was dropped, 0 when the ids are not registered.
int fil_file_drop(u16 db_id, u16 group_id, u16 file_id);
int fil_group_drop(u16 db_id, u16 group_id);
int fil_db_drop(u16 db_id);

// ---------------------------------------------------------------------------
// Lookups. A record found stays valid until its drop; callers hold the ids
// they look up registered.

u32 fil_group_fold(u16 db_id, u16 group_id);
u32 fil_file_fold(u16 group_id, u16 file_id);

fil_db_t* fil_db_get(u16 db_id);
fil_group_t* fil_group_get(u16 db_id, u16 group_id);
fil_file_t* fil_file_get(u16 db_id, u16 group_id, u16 file_id);
// Paths compare exactly.
fil_file_t* fil_file_get_by_path(const char* path);
fil_file_t* fil_file_find_by_path(const char* path);
int fil_group_exists(u16 db_id, u16 group_id);
// The group's file count, which is the id its next file receives; 0 for a
// group not registered.
u16 fil_group_file_count(u16 db_id, u16 group_id);
// The file's size in pages, opening it first when closed; FIL_SIZE_NONE
// when it is not registered or cannot be opened.
u32 fil_file_size_get(u16 db_id, u16 group_id, u16 file_id);

// ---------------------------------------------------------------------------
// Files and pages

// The file, opened on demand (unbuffered, for asynchronous I/O); null when
// it is not registered, or cannot be opened (a trace line names the path;
// the file stays closed).
fil_file_t* fil_file_open_get(u16 db_id, u16 group_id, u16 file_id);
// Reads (any op but FIL_OP_WRITE) or writes n pages from page page_no into
// or from buf, aligned for unbuffered I/O, as one asynchronous request; the
// I/O layer's completion hook tells the buffer pool when it is done. A
// request that cannot be issued, or a file that is not registered or cannot
// be opened, ends the process naming the file: the caller's frame would
// otherwise stay in I/O for ever. So does a failed transfer (the I/O layer).
void fil_page_io(u16 db_id, u16 group_id, u16 file_id, void* buf, u32 n, u32 page_no, char op);
// Reads one page into buf (aligned for unbuffered I/O) on the caller's
// thread, outside the buffer pool: 1, or 0 when the file is not registered,
// cannot be opened, or the read fails.
int fil_page_read_now(u16 db_id, u16 group_id, u16 file_id, u32 page_no, void* buf);
// Appends n blank pages (zero but for their group, file and page numbers):
// 1, or 0 when refused (less than 30 MB free on the file's volume, a size
// past 2^32 - 1 pages, a file that cannot be opened) or failed, the file as
// long as before either way.
int fil_file_extend(u16 db_id, u16 group_id, u16 file_id, u32 n);
// Closes every open file of the database once no page transfer is in flight.
void fil_db_files_close(u16 db_id);
// Fits every file of the database's groups but the redo log's to the size
// its page 0 records: a longer file is cut, a shorter one grows by blank
// pages. A file of length 0, one that cannot be opened, and one whose page
// 0 does not name it (page number 0, the file-header type, its own group
// and file) or records a size of 0 or below its formatted extents is left
// as it is, with a trace line.
void fil_db_files_resize(u16 db_id);
// Makes every open file of every database durable; a flush that fails ends
// the process naming the file.
void fil_flush_all();

// ---------------------------------------------------------------------------
// Group lock and extent reservations (ids must be registered; unknown ids
// do nothing and give 0).

void fil_group_lock(u16 db_id, u16 group_id);
void fil_group_unlock(u16 db_id, u16 group_id);
// When reserved + n is at most available: reserved += n and 1; else 0.
int fil_group_reserve(u16 db_id, u16 group_id, u32 available, u32 n);
// reserved -= n, never below 0; 1.
int fil_group_release(u16 db_id, u16 group_id, u32 n);
