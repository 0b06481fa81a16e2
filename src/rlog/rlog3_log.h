// The redo log of a running server: one log object per database that keeps
// redo, its files used as a ring, the append of mini-transactions' redo into
// log buffers, the writer thread that makes them durable, the flushes that
// wait for it, the checkpoint's redo steps, archiving and the pins of an
// online backup.
//
// Durability rules of the log (each is named at the line that keeps it):
//   R1  The flushed address moves only after the pages up to it were written
//       and made durable (os_file_flush, begun after their write ended); a
//       failed write, flush or switch ends the process, never a durability
//       reported.
//   R2  A waiter is unlinked from the waiter list under the write critical
//       section before its entry is counted done; after the count that
//       completes a wait group nothing touches the group but its event.
//   R3  A switch into a file rewrites the headers before any page is written
//       into it, and never enters the archive file or the backup-pinned one.
//   R4  The archived address moves only after the archive file is durable,
//       its folder included.
//   R5  A log is written consistent (state 1) at its close only when its
//       checkpoint address equals its end address: every change is in the
//       data files. Otherwise the headers keep state 0 and the next open
//       recovers it.
//
// Process-wide instances (rlog3_sys.h lists them with their owners):
// rlog3_log_list under rlog3_log_list_latch; the buffer pool of rlog3_buf.h.
//
// Fields of a log object and what guards them:
//   log critical section (cs): state, the addresses but `flushed`, the file
//     nodes and ring, the current buffer, no_switch, the pins, the handle
//     (the writer takes cs for a switch and to advance the current node);
//   write critical section (write_cs): flushed_lsn, written_lsn, pending,
//     waiters, n_pending, the hand-over and flush bookkeeping;
//   atomics: stop, threads.
// Lock order: catalogue latch, log-list latch, log cs, write cs. The writer
// never holds write_cs while it takes cs.
#pragma once

#include <pthread.h>

#include <atomic>

#include "os/os_file.h"
#include "os/os_sync.h"
#include "os/os_types.h"
#include "rlog/rlog3_buf.h"
#include "rlog/rlog3_ckpt.h"
#include "rlog/rlog_util.h"
#include "util/util_list.h"

struct ctl_db_t;
struct ctl_tx_t;
struct minitx_dbuf_t;
struct rlog3_flush_group_t;

inline constexpr i32 RLOG3_ERR_FILES = -3313;      // a new log's files could not be made
inline constexpr i32 RLOG3_ERR_OPEN = -109;        // a log did not open
inline constexpr i32 RLOG3_ERR_UNAVAILABLE = -3311;
inline constexpr i32 RLOG3_ERR_EXTEND_CUR = -1171;  // the current file cannot be extended
inline constexpr i32 RLOG3_ERR_EXTEND_IO = -1172;
inline constexpr i32 RLOG3_NOT_FOUND = 100;

// Results of a switch.
inline constexpr int RLOG3_SWITCH_FAILED = 0;
inline constexpr int RLOG3_SWITCH_REFUSED = 1;
inline constexpr int RLOG3_SWITCH_DONE = 2;

// A file that a log needs and that is missing after its current file is
// made again with this many MB.
inline constexpr u32 RLOG3_RECREATE_MB = 64;

// One entry of a wait group: a database's address to wait for.
struct rlog3_flush_entry_t {
    u16 db_id;
    lsn_t lsn;
    rlog3_flush_group_t* group;
    u32 requested;  // 1 once a flush request took it
    rlog3_flush_entry_t* prev;
    rlog3_flush_entry_t* next;
};

inline constexpr u32 RLOG3_GROUP_INLINE = 32;
// Flush threads of a log beside its writer.
inline constexpr u32 RLOG3_SYNCERS = 8;

// A wait group, on its caller's stack: several logs report into it, and the
// report that completes it sets its event. Entries are added before any is
// requested.
struct rlog3_flush_group_t {
    u32 active;
    u32 n_entries;
    u32 n_done;  // changed only by atomic increment
    os_event_t event;
    rlog3_flush_entry_t* entries;  // the inline array, or a block that grows
    u32 capacity;
    rlog3_flush_entry_t inline_entries[RLOG3_GROUP_INLINE];
};

// One log file of a log, mirroring fields 32, 40 and 44 of its header.
struct rlog3_file_t {
    u16 id;
    char path[257];
    lsn_t end_lsn;  // end of its data; for the file just made current, where it begins
    u32 size;       // log pages, header pages included
    u32 used;       // first log page not yet written; H when empty
    rlog3_file_t* prev;
    rlog3_file_t* next;
};

// A file to make: id, path and size in MB.
struct rlog3_file_desc_t {
    u16 id;
    char path[257];
    u32 size_mb;
    rlog3_file_desc_t* prev;
    rlog3_file_desc_t* next;
};

// The log object of a database.
struct rlog3_log_t {
    u16 db_id;
    os_mutex_t cs;
    u32 state;  // 0 in use, 1 consistent, 3 to 6 restored and not yet recovered
    lsn_t ckpt_lsn;
    lsn_t ckpt_pending_lsn;  // set by the buffer pool's checkpoint flush
    lsn_t archived_lsn;
    lsn_t flushed_lsn;  // write_cs
    lsn_t handed_lsn;
    lsn_t end_lsn;
    u32 no_switch;
    u32 recovering;
    u32 magic;
    rlog3_file_t* first_file;
    rlog3_file_t* cur_file;
    rlog3_file_t* ckpt_file;
    rlog3_file_t* arch_end_file;
    rlog3_file_t* arch_file;
    rlog3_file_t* bak_file;  // pinned by an online backup
    util_list_t<rlog3_file_t> files;  // in ring order
    os_file_t handle;                 // the current file, open
    rlog3_buf_t* cur_buf;
    os_mutex_t write_cs;
    util_list_t<rlog3_buf_t> pending;
    u32 n_pending;  // handed over and not yet given back by the writer
    util_list_t<rlog3_flush_entry_t> waiters;
    // While the writer writes, a request leaves the current buffer to it
    // (want_handover) instead of handing it over alone, so that the commits
    // that arrive meanwhile go out together. write_cs.
    u32 writer_busy;
    u32 want_handover;
    u64 n_requests;
    // The syncers make what the writer wrote durable, several flushes in
    // flight at once, each covering every write that ended before it began.
    // write_cs; sync_cond wakes syncers with work and a writer waiting for
    // the flushes in flight to end before it switches files.
    lsn_t written_lsn;  // end of the pages written, durable or not
    lsn_t sync_issued;  // the end the newest flush began for
    u32 sync_inflight;
    u32 sync_hold;  // 1 while the writer switches: no flush begins
    u32 last_told;  // waiters the newest flush told
    pthread_cond_t sync_cond;
    os_sem_t writer_sem;
    std::atomic<u32> stop;     // set by close
    std::atomic<u32> threads;  // the writer and syncers still running
    os_thread_t writer;
    os_thread_t syncers[RLOG3_SYNCERS];
    void* apply_threads;  // recovery's
    // The redo range of an online backup.
    lsn_t bak_begin_lsn;
    lsn_t bak_end_lsn;
    rlog3_file_t* bak_begin_file;
    rlog3_file_t* bak_end_file;
    rlog3_log_t* prev;
    rlog3_log_t* next;
};

// The log list and its latch (held shared by every user of a log object,
// exclusive to link or unlink one).
extern util_list_t<rlog3_log_t> rlog3_log_list;
extern latch_spin_t rlog3_log_list_latch;

// ---------------------------------------------------------------------------
// Log objects

// The log object of a database, held (its critical section entered and the
// list latch shared), or null with nothing held.
rlog3_log_t* rlog3_log_get(u16 db_id);
void rlog3_log_release(rlog3_log_t* log);
// A walk of the list, each object held in turn; end releases the last one
// held (null when the walk ran to its end).
rlog3_log_t* rlog3_log_first();
rlog3_log_t* rlog3_log_next(rlog3_log_t* log);
void rlog3_log_iter_end(rlog3_log_t* log);
void rlog3_log_link(rlog3_log_t* log);
void rlog3_log_unlink(rlog3_log_t* log);
void rlog3_recovering_set(rlog3_log_t* log, u32 flag);

// ---------------------------------------------------------------------------
// Append and flush

// Copies a mini-transaction's redo into its database's log and returns the
// address the log then ends at. A database that keeps redo but has no log
// object ends the process: its redo would go nowhere.
lsn_t rlog3_mtr_log_append(u16 db_id, minitx_dbuf_t* log);
// With the log held: copies n bytes into log pages, taking buffers from
// spare as the current one fills.
void rlog3_buf_copy_in(rlog3_log_t* log, const u8* bytes, u32 n, util_list_t<rlog3_buf_t>* spare);
// With the log held: hands the current buffer to the writer.
void rlog3_buf_submit(rlog3_log_t* log);
// With the log held: 1 when the caller must wait on g for the database's
// entry, which is then linked into the waiter list; 0 when the address is
// durable already (the entry is counted done).
int rlog3_flush_request(rlog3_log_t* log, lsn_t lsn, rlog3_flush_group_t* g);
void rlog3_waiter_add(util_list_t<rlog3_flush_entry_t>* waiters, rlog3_flush_group_t* g, u16 db_id);

void rlog3_flush_group_init(rlog3_flush_group_t* g);
void rlog3_flush_group_reset(rlog3_flush_group_t* g);
void rlog3_flush_group_close(rlog3_flush_group_t* g);
void rlog3_flush_group_add(rlog3_flush_group_t* g, u16 db_id, lsn_t lsn);
void rlog3_flush_group_wait(rlog3_flush_group_t* g);
void rlog3_flush_entry_done(rlog3_flush_group_t* g);

// Returns when the database's redo is durable up to lsn (LSN_MAX: its end).
// Nothing for a database that keeps no redo or without the subsystem.
void rlog3_flush_to_lsn(u16 db_id, lsn_t lsn);
void rlog3_flush_to_lsn_group(u16 db_id, lsn_t lsn, rlog3_flush_group_t* g);
// The redo step of a checkpoint: every log in use made durable to its end,
// its switches held back until the archive step; *out gets a pool block of
// the returned number of entries, indexed by database id (free it with
// mpool_free). 0, and *out untouched, without the subsystem.
u32 rlog3_flush_all(rlog3_ckpt_entry_t** out);
void rlog3_flush_all_logs();

lsn_t rlog3_ckpt_lsn_get(u16 db_id);
lsn_t rlog3_handed_lsn_get(u16 db_id);
lsn_t rlog3_flushed_lsn_get(u16 db_id);
lsn_t rlog3_end_lsn_get(u16 db_id);

// ---------------------------------------------------------------------------
// Files, opening and closing

// A new database's log: its files made from the descriptions (in order),
// the log object linked while the subsystem runs. 0, or -3313 (the files
// made here are removed again).
i32 rlog3_log_create(ctl_db_t* db, util_list_t<rlog3_file_desc_t>* descs);
int rlog3_files_create(ctl_db_t* db, util_list_t<rlog3_file_desc_t>* descs, rlog3_log_t* log);
// An existing database's log, opened from the catalogue's files of its redo
// log group; *recovered is 1 when recovery ran. 0 or -1.
i32 rlog3_log_open(ctl_db_t* db, u32* recovered, u32 stamp);
int rlog3_files_open(rlog3_log_t* log, u32* recovered, ctl_db_t* db, u32 stamp);
// In a transaction of their own (or the caller's): 0; 100 no such database;
// -3311 the database is unavailable; -109 (or the open's own code) the open
// failed.
i32 rlog3_db_log_open(u16 db_id, u32* recovered);
i32 rlog3_db_log_open_tx(ctl_tx_t* tx, u16 db_id, u32* recovered);
// With the log held; it is released and freed. 0, or -1 when the headers
// were not written (the log is then released, not freed).
i32 rlog3_log_close(rlog3_log_t* log);
i32 rlog3_db_log_close(u16 db_id);

// Opens a new file of size_mb MB (whole log pages) with a fresh header for
// the log: the open handle, or OS_FILE_NONE.
os_file_t rlog3_file_create(const char* path, u32 size_mb, rlog3_log_t* log);
int rlog3_files_add(u16 db_id, util_list_t<rlog3_file_desc_t>* descs);
i32 rlog3_file_extend(u16 db_id, const char* path, u32 size_mb);

// With the log held.
int rlog3_can_switch(rlog3_log_t* log);
int rlog3_file_switch(rlog3_log_t* log);
// The writer's switch: as rlog3_file_switch, but a checkpoint's no-switch
// flag does not hold it back. The checkpoint that set the flag waits for the
// writer to make its redo durable, which may take the next file; the flag
// guards nothing the switch could break (the archive and pinned files still
// refuse it).
int rlog3_file_switch_writer(rlog3_log_t* log);
// The writer thread's procedure and the syncers'; the argument is the log
// object. Each counts itself out of `threads` as its last touch of it.
u32 rlog3_writer_thread(void* arg);
u32 rlog3_syncer_thread(void* arg);
int rlog3_cur_hdr_write(rlog3_log_t* log);
int rlog3_group_hdr_write(rlog3_log_t* log);
int rlog3_hdrs_write(rlog3_log_t* log);
int rlog3_log_magic_set(u16 db_id, u32 stamp);
rlog3_file_t* rlog3_file_by_id(rlog3_log_t* log, u16 id);
rlog3_file_t* rlog3_file_next(rlog3_log_t* log, rlog3_file_t* f);
rlog3_file_t* rlog3_file_prev(rlog3_log_t* log, rlog3_file_t* f);
// Log pages the ring can still take before it meets the archive file or the
// backup-pinned file: from the current file's next page on, less the pages
// of redo appended and not yet written.
u64 rlog3_ring_room(rlog3_log_t* log);

// ---------------------------------------------------------------------------
// The pins of an online backup of database db_id

// Records the checkpoint file and address and pins that file: the address,
// or null without a log.
lsn_t rlog3_bak_range_begin(u16 db_id);
// Records the end address and current file and makes the log durable to
// that address: the address, or null without a log.
lsn_t rlog3_bak_range_end(u16 db_id);
// The range recorded: 1, or 0 without a log.
int rlog3_bak_range_get(u16 db_id, lsn_t* begin, lsn_t* end);
// A file of the recorded range, as the backup copies it.
struct rlog3_bak_file_t {
    u16 id;
    char path[257];
    u32 used;     // log pages written, header pages included
    u32 is_last;  // the file that held the end address when it was recorded
};
// The begin file of the range (pinned since rlog3_bak_range_begin): 1, or 0
// without a log or a range.
int rlog3_bak_file_first(u16 db_id, rlog3_bak_file_t* out);
// Pins cur and gives the file after it in the ring; at the end file it
// clears the pin and gives 0.
int rlog3_bak_file_next(u16 db_id, const rlog3_bak_file_t* cur, rlog3_bak_file_t* next);
// Clears the pin whatever the backup's outcome.
void rlog3_bak_pin_clear(u16 db_id);

// ---------------------------------------------------------------------------
// Archiving (after every checkpoint)

void rlog3_archive_all(u32 ckpt_type, u32 n);
void rlog3_archive(ctl_db_t* db, u32 ckpt_type);
void rlog3_archive_db(u32 ckpt_type, u16 db_id);
int rlog3_arch_file_make(ctl_db_t* db, rlog3_log_t* log);
// Copies the pending range after the header; *end (may be null) receives
// the byte after the last one written.
int rlog3_arch_copy(rlog3_log_t* log, os_file_t target, u64* end = nullptr);
int rlog3_copy_range(os_file_t source, os_file_t target, u64 source_off, u64 target_off, u64 length);
u64 rlog3_arch_pending_pages(rlog3_log_t* log);
rlog3_file_t* rlog3_arch_end_file(rlog3_log_t* log);
// The archive file name (no folder) into out of cap bytes: 1, or 0 when it
// does not fit.
int rlog3_arch_name(const char* db_name, char* out, u32 cap);
void rlog3_ckpt_target_set(u16 db_id);
void rlog3_switch_block(u16 db_id);

// The checkpoint types that force an archive.
inline constexpr u32 RLOG3_CKPT_ARCH_TYPE_A = 3;
inline constexpr u32 RLOG3_CKPT_ARCH_TYPE_B = 12;
inline constexpr u32 RLOG3_CKPT_ARCH_TYPE_C = 15;
// A checkpoint pending address of 1 means none.
inline constexpr lsn_t RLOG3_CKPT_NONE = 1;
