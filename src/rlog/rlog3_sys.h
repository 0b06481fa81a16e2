// The redo log subsystem: its start and stop, the word that says whether it
// runs, and the hooks through which it reaches the parts of the engine that
// sit above it.
//
// Process-wide instances of the redo log, with their owners and locks:
//   rlog3_sys_running     set by rlog3_sys_init, cleared by rlog3_sys_close;
//                         atomic, read without a lock
//   rlog3_log_list        the log objects (rlog3_log.h), under
//                         rlog3_log_list_latch (shared to use one, exclusive
//                         to link or unlink)
//   rlog3_buf_pool        the log buffers (rlog3_buf.h): the free list under
//                         its free_cs, the growth groups under grow_cs
//   rlog3_hooks           set by the engine's host before the start
#pragma once

#include <atomic>

#include "os/os_types.h"

struct ctl_db_t;
struct rlog3_log_t;
struct rlog3_rec_info_t;
struct rlog3_rec_ref_t;

// 1 while the redo log subsystem is started.
extern std::atomic<u32> rlog3_sys_running;

// 1 when the redo log subsystem runs, else 0.
int rlog3_sys_present();

// What the redo log asks of the engine above it. Each may stay null: then
// nothing is asked (no checkpoint, no pages discarded) and a log that needs
// recovery does not open.
struct rlog3_hooks_t {
    // Queues a checkpoint of that type; the checkpoint registers it. The
    // writer asks for type 3 when the ring runs short.
    void (*chkpnt_request)(u32 type);
    // Drops a database's pages from the buffer pool (the pool registers it).
    void (*pages_discard)(u16 db_id);
    // Replays a log that was not closed consistently or was restored: 1 done
    // and the log ready to continue, 0 failed. Called with the log held, its
    // recovering flag set, the new stamp given.
    int (*recover)(ctl_db_t* db, rlog3_log_t* log, u32 stamp);
    // Recovery's calls into the engine (registered with it by the pool):
    // the length of the whole and sound record at rec within avail bytes
    // (1 for a pad), 0 when it is neither; n records applied to their pages
    // in log order, each in a mini-transaction that logs nothing and ends at
    // its group's end (1, or 0 when one did not apply; the others still
    // are); every changed page of the database written and its files
    // flushed.
    u32 (*rec_parse)(const u8* rec, u32 avail, rlog3_rec_info_t* out);
    int (*recs_apply)(u16 db_id, const rlog3_rec_ref_t* recs, u32 n);
    void (*db_pages_flush)(u16 db_id);
    // Starts the read of a record's page into the pool without waiting for
    // it, so that the apply thread finds it there (may stay null).
    void (*page_prefetch)(u16 db_id, const rlog3_rec_info_t* info);
};
extern rlog3_hooks_t rlog3_hooks;

// The checkpoint type the writer asks for when a switch is refused.
inline constexpr u32 RLOG3_CKPT_REQUEST_TYPE = 3;

// Starts the subsystem: the buffer pool, then every database's log opened
// in an exclusive catalogue transaction. The run-state word becomes 1 when
// it is 0 once every log is open. 0, or -1 when the pool cannot be had or
// database 0's log does not open (nothing is then left started).
i32 rlog3_sys_init();
// Closes every log, frees the pool; 0.
i32 rlog3_sys_close();
