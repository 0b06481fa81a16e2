// The checkpoint: the data files catch up with the redo log. Requests are
// queued by type (1 to 16) and run one at a time by the checkpoint thread;
// a requester whose type waits blocks until its checkpoint has run.
//
// Process-wide instances: chkpnt_sys (the object, from chkpnt_sys_create to
// chkpnt_sys_destroy; its queue and counters under its critical section),
// the pause flag and pause-complete event of the host that pauses the
// workers, the packed date of the current day.
#pragma once

#include <atomic>

#include "os/os_sync.h"
#include "os/os_types.h"
#include "util/util_list.h"

struct chkpnt_req_t {
    u32 type;
    u32 percent;
    u32 flush_flag;
    u32 wait_flag;
    os_event_t event;  // only when someone waits
    u32 ran;           // 1 once the checkpoint thread ran it
    chkpnt_req_t* prev;
    chkpnt_req_t* next;
};

struct chkpnt_sys_t {
    u32 workers;
    u32 parked;
    os_mutex_t cs;
    os_event_t pause_event;
    u32 last_time;
    os_sem_t req_sem;
    std::atomic<u32> stop;
    u32 thread_started;
    util_list_t<chkpnt_req_t> queue;
};

extern chkpnt_sys_t* chkpnt_sys;
// The flush percentage, copied from CHKPNT_FLUSH at creation.
extern u32 chkpnt_flush_percent;
// Owned by the host that pauses the workers: the flag it sets, and the
// event it waits on until every worker has answered (may stay null).
extern std::atomic<u32> chkpnt_pause_flag;
extern os_event_t chkpnt_pause_done_event;
extern u8 chkpnt_date[4];
// The backup a type-4 checkpoint runs after its flush; the online backup
// sets it before it asks.
extern void (*chkpnt_backup_hook)();

// The rules of a type: percent, flush method flag, whether the requester
// waits. Types outside 1 to 16 get 100, 1, no.
void chkpnt_type_rule(u32 type, u32* percent, u32* flush_flag, u32* wait);

int chkpnt_sys_create();
void chkpnt_sys_destroy();
int chkpnt_sys_present();
// 1, after the checkpoint when the type waits; 0 without the object, or
// when destroy took the request away unrun.
int chkpnt_request(u32 type);
int chkpnt_request_by_mode(u32 mode);
void chkpnt_run(u32 type, u32 flush_flag, u32 percent);
void chkpnt_run_full();
u32 chkpnt_last_time_get();
void chkpnt_last_time_set();
u32 chkpnt_queue_len();
u32 chkpnt_waiting_count();
u32 chkpnt_pause_flag_get();
void chkpnt_worker_park();
void chkpnt_date_set(i64 seconds);
// The host's side of a pause: the flag set and the parked workers held, or
// let go again.
void chkpnt_pause_begin();
void chkpnt_pause_end();
// Started by the engine's host after chkpnt_sys_create.
int chkpnt_thread_start();
u32 chkpnt_thread(void* arg);
