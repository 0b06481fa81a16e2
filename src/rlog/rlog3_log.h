// The redo log objects of a running server and the calls the storage engine
// makes of them: the append of a mini-transaction's redo, the flushes that
// make redo durable before a page is written, the wait group those flushes
// wait on, and the walk of the log list the checkpoint makes.
//
// Only the server's start makes log objects. Where no redo log subsystem runs
// (rlog3_sys_present is 0, as in every process of this library), the list is
// empty, the flushes return at once and no mini-transaction hands redo over.
#pragma once

#include "os/os_sync.h"
#include "os/os_types.h"
#include "rlog/rlog_util.h"
#include "util/util_list.h"

struct minitx_dbuf_t;
struct rlog3_flush_group_t;

// One entry of a wait group: a database's address to wait for.
struct rlog3_flush_entry_t {
    u16 db_id;
    lsn_t lsn;
    rlog3_flush_group_t* group;
    rlog3_flush_entry_t* prev;
    rlog3_flush_entry_t* next;
};

inline constexpr u32 RLOG3_GROUP_INLINE = 32;

// A wait group, on its caller's stack: several logs report into it, and the
// report that completes it sets its event.
struct rlog3_flush_group_t {
    u32 active;
    u32 n_entries;
    u32 n_done;  // changed only by atomic increment
    os_event_t event;
    rlog3_flush_entry_t* entries;  // the inline array, or a block that grows
    u32 capacity;
    rlog3_flush_entry_t inline_entries[RLOG3_GROUP_INLINE];
};

// A log object (the fields the engine reads; the redo log owns the rest).
struct rlog3_log_t {
    u16 db_id;
    os_mutex_t cs;  // held by whoever uses the object
    u32 state;      // 0 in use
    lsn_t ckpt_lsn;
    lsn_t ckpt_pending_lsn;  // set by the buffer pool's checkpoint flush
    lsn_t archived_lsn;
    lsn_t flushed_lsn;
    lsn_t handed_lsn;
    lsn_t end_lsn;
    u32 no_switch;
    u32 recovering;
    u32 magic;
    rlog3_log_t* prev;
    rlog3_log_t* next;
};

// The log list and its latch (held shared by every user of a log object,
// exclusive to link or unlink one).
extern util_list_t<rlog3_log_t> rlog3_log_list;
extern latch_spin_t rlog3_log_list_latch;

// The log object of a database, held (its critical section entered and the
// list latch shared), or null with nothing held.
rlog3_log_t* rlog3_log_get(u16 db_id);
void rlog3_log_release(rlog3_log_t* log);
// A walk of the list, each object held in turn; end releases the last one
// held (null when the walk ran to its end).
rlog3_log_t* rlog3_log_first();
rlog3_log_t* rlog3_log_next(rlog3_log_t* log);
void rlog3_log_iter_end(rlog3_log_t* log);
void rlog3_recovering_set(rlog3_log_t* log, u32 flag);

// Copies a mini-transaction's redo into its database's log and returns the
// address the log then ends at. A database that keeps redo but has no log
// object ends the process: its redo would go nowhere.
lsn_t rlog3_mtr_log_append(u16 db_id, minitx_dbuf_t* log);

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
