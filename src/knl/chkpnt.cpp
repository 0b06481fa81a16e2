// The checkpoint object, its queue and its thread (chkpnt.h).
#include "knl/chkpnt.h"

#include <ctime>
#include <new>

#include "dtm/dtm_datetime.h"
#include "dtm/dtm_packed.h"
#include "ini/ini.h"
#include "knl/buf3.h"
#include "knl/redo_rec.h"
#include "rlog/rlog3_log.h"
#include "rlog/rlog3_sys.h"
#include "util/util_mpool.h"
#include "util/util_trace.h"

// Runs checkpoints on one background thread fed by a FIFO queue. A caller builds a request whose
// percent, flush method and wait rule come from chkpnt_type_rule, appends it under the object's
// critical section and posts req_sem once; the thread pops one request per post and hands it to
// chkpnt_run. A requester that waits gets its own event, blocks on it, reads ran and frees the
// request itself; otherwise the thread deletes it. The same critical section guards the pause
// count, raised by workers and waiting requesters until the configured worker count is reached.
// chkpnt_sys_create must precede chkpnt_thread_start, and chkpnt_sys_destroy stops the thread
// before freeing the object.
chkpnt_sys_t* chkpnt_sys = nullptr;
// Default until chkpnt_sys_create replaces it with the configured value; chkpnt_type_rule reads it
// for types 1, 9 and 11.
u32 chkpnt_flush_percent = 5;
std::atomic<u32> chkpnt_pause_flag{0};
os_event_t chkpnt_pause_done_event = nullptr;
u8 chkpnt_date[4] = {};
void (*chkpnt_backup_hook)() = nullptr;

namespace {

constexpr u32 TYPE_ONLINE_BACKUP = 4;
constexpr u32 TYPE_SHRINK_ASKED = 6;
constexpr u32 TYPE_SKIP = 9;
constexpr u32 TYPE_SHRINK_TUNED = 13;
constexpr u32 TYPE_ALWAYS_WAIT_A = 15;
constexpr u32 TYPE_ALWAYS_WAIT_B = 16;

u32 now_seconds() { return static_cast<u32>(dtm_now_seconds()); }

// Types 15 and 16 block their requester although chkpnt_type_rule gives them a wait flag of 0, so
// a test of the flag alone misses them.
bool always_waits(u32 t) { return t == TYPE_ALWAYS_WAIT_A || t == TYPE_ALWAYS_WAIT_B; }

// With the critical section held: a worker (or a waiting requester) has
// answered the pause; the last one completes it.
void park_one(chkpnt_sys_t* s) {
    // Without a pause in progress nothing is counted, so a requester that waits outside a pause
    // does not raise parked.
    if (chkpnt_pause_flag.load() == 0) return;
    // Example: with 4 workers the fourth call brings parked to 4, clears the flag, resets the
    // count and signals the host; earlier calls only count. With a worker count of 0 the first
    // call completes the pause.
    if (++s->parked >= s->workers) {
        chkpnt_pause_flag.store(0);
        // A second pause counts from 0 again.
        s->parked = 0;
        if (chkpnt_pause_done_event != nullptr) os_event_set(&chkpnt_pause_done_event);
    }
}

int request_queue(u32 t, bool may_wait);

// The redo log writer and the pool ask from threads the checkpoint itself
// needs (its log flush waits on the writer): they queue the request and go
// on, and one such request waiting unrun is enough.
void request_void(u32 type) { request_queue(type, false); }

// Called only by the requester that waited, after the checkpoint thread or destroy has set the
// event and stopped touching the request.
void req_free(chkpnt_req_t* r) {
    if (r->event != nullptr) os_event_free(&r->event);
    delete r;
}

}  // namespace

void chkpnt_type_rule(u32 t, u32* percent, u32* flag, u32* wait) {
    u32 ct = ini_chkpnt_type_get();
    // Defaults for types the switch does not name: a full flush of 100 percent, flush flag 1, no
    // wait.
    u32 p = 100, f = 1, w = 0;
    switch (t) {
        // Example: type 1 with the default percent gets 5, the configured checkpoint type as flush
        // flag and no wait; a flush flag of 0 selects the flush-list path in chkpnt_run.
        case 1: p = chkpnt_flush_percent, f = ct, w = 0; break;
        case 2: case 3: case 5: f = ct, w = 1; break;
        case 4: case 6: case 12: case 14: f = 0, w = 1; break;
        case 7: case 8: f = ct, w = 0; break;
        case 9: p = chkpnt_flush_percent, f = 0, w = 1; break;
        case 10: f = 1, w = 0; break;
        case 11: p = chkpnt_flush_percent, f = ct, w = 1; break;
        case 13: f = 0, w = 0; break;
        case 15: case 16: f = 0, w = 0; break;  // they wait all the same
        default: break;
    }
    *percent = p;
    *flag = f;
    *wait = w;
}

int chkpnt_sys_present() { return chkpnt_sys != nullptr; }

int chkpnt_sys_create() {
    // A second create keeps the existing object and still reports 1; 0 comes only from a failed
    // allocation.
    if (chkpnt_sys != nullptr) return 1;
    auto* s = new (std::nothrow) chkpnt_sys_t();
    if (s == nullptr) return 0;
    os_mutex_create(&s->cs);
    os_event_create(&s->pause_event);
    os_semaphore_create2(&s->req_sem, 0);
    s->last_time = now_seconds();
    util_list_init(&s->queue);
    s->workers = ini_worker_threads_get();
    chkpnt_flush_percent = ini_chkpnt_flush_get();
    // The object is published only once its fields are set, and the hooks only after that, so a
    // request arriving through them finds a complete object.
    chkpnt_sys = s;
    // The redo log writer and the pool's expansion pools ask through these.
    rlog3_hooks.chkpnt_request = request_void;
    buf3_chkpnt_request_hook = request_void;
    return 1;
}

void chkpnt_sys_destroy() {
    chkpnt_sys_t* s = chkpnt_sys;
    if (s == nullptr) return;
    // The hooks are cleared first so the log writer and the pool stop queueing while the object is
    // torn down.
    rlog3_hooks.chkpnt_request = nullptr;
    buf3_chkpnt_request_hook = nullptr;
    if (s->thread_started) {
        os_mutex_enter(&s->cs);
        // The thread looks at stop only when it finds the queue empty, so requests already queued
        // run before it exits; it clears stop on its way out, which ends the spin below.
        s->stop.store(1, std::memory_order_release);
        os_mutex_exit(&s->cs);
        os_semaphore_v(&s->req_sem);
        while (s->stop.load(std::memory_order_acquire) != 0) os_thread_sleep(1);
    }
    os_mutex_enter(&s->cs);
    // Whatever is still queued never runs: each waiter is woken and reads ran as 0, every other
    // request is deleted here.
    while (chkpnt_req_t* r = s->queue.first) {
        util_list_remove(&s->queue, r);
        // A waiter frees its own request; it learns it did not run.
        if (r->event != nullptr) os_event_set(&r->event);
        else delete r;
    }
    os_mutex_exit(&s->cs);
    // Cleared before the primitives are freed, so later callers see no object and return early.
    chkpnt_sys = nullptr;
    os_event_free(&s->pause_event);
    os_semaphore_free(&s->req_sem);
    os_mutex_free(&s->cs);
    delete s;
}

int chkpnt_request(u32 t) { return request_queue(t, true); }

namespace {

int request_queue(u32 t, bool may_wait) {
    chkpnt_sys_t* s = chkpnt_sys;
    if (s == nullptr) return 0;
    // A non-waiting caller adds nothing when a request of the same type without a waiter is
    // already queued, and still reports 1.
    if (!may_wait) {
        os_mutex_enter(&s->cs);
        bool queued = false;
        for (chkpnt_req_t* q = s->queue.first; q != nullptr && !queued; q = q->next)
            queued = q->type == t && q->event == nullptr;
        os_mutex_exit(&s->cs);
        if (queued) return 1;
    }
    trace_write(0, "check point set with type %d.", static_cast<int>(t));
    // Value-initialised, so event is null and ran is 0 until set.
    auto* r = new (std::nothrow) chkpnt_req_t();
    if (r == nullptr) return 0;
    r->type = t;
    chkpnt_type_rule(t, &r->percent, &r->flush_flag, &r->wait_flag);
    // A request nobody will wait on carries no wait flag, which keeps it out of
    // chkpnt_waiting_count.
    if (!may_wait) r->wait_flag = 0;
    bool waits = may_wait && (r->wait_flag || always_waits(t));
    os_mutex_enter(&s->cs);
    if (waits) {
        os_event_create(&r->event);
        os_event_reset(&r->event);
        // A requester about to block counts as parked, so a pause begun meanwhile can complete
        // without it; types 15 and 16 do not count.
        if (!always_waits(t)) park_one(s);
    }
    util_list_add_last(&s->queue, r);
    os_mutex_exit(&s->cs);
    // One post per queued request; the thread takes exactly one request per post.
    os_semaphore_v(&s->req_sem);
    if (!waits) return 1;
    os_event_wait(&r->event);
    os_thread_sleep(0);
    // The acquire load pairs with the thread's release store, so 1 means the checkpoint finished;
    // destroy wakes the waiter with ran still 0.
    int ran = static_cast<int>(__atomic_load_n(&r->ran, __ATOMIC_ACQUIRE));
    req_free(r);
    return ran;
}

}  // namespace

int chkpnt_request_by_mode(u32 mode) {
    // Mode 0 maps to type 1, mode 2 to type 11, any other mode to type 3; the request's result is
    // not passed on.
    chkpnt_request(mode == 0 ? 1 : mode == 2 ? 11 : 3);
    return 1;
}

void chkpnt_run(u32 t, u32 f, u32 p) {
    // Type 9 is queued and answered like the others but does no work.
    if (t == TYPE_SKIP) return;
    trace_write(0, "check point start (%d, %d, %d) ...\n", static_cast<int>(t), static_cast<int>(f),
                static_cast<int>(p));
    trace_write(0, "redo log flush ...\n");
    rlog3_ckpt_entry_t* a = nullptr;
    // The redo is flushed first and its array of n entries drives the page flush below; the array
    // is freed once the pool is done with it.
    u32 n = rlog3_flush_all(&a);
    trace_write(0, "system buffer flush ...\n");
    if (global_buf3_pool != nullptr) {
        // Flush flag 0: the flush list is flushed under the pool mutex, with shrinking asked for
        // types 6 and 13, and the I/O is awaited only after the mutex is released.
        if (f == 0) {
            buf3_pool_mutex_enter();
            buf3_ckpt_flush_list(a, n, p, t == TYPE_SHRINK_ASKED || t == TYPE_SHRINK_TUNED);
            buf3_pool_mutex_exit();
            buf3_io_wait_all();
        } else {
            buf3_ckpt_flush(a, n, p);
        }
    }
    if (a != nullptr) mpool_free(a);
    redo_rec_checkpoint_hook();
    // Archiving and the time stamp follow the page flush; the backup hook of type 4 and the shrink
    // of types 6 and 13 come last.
    rlog3_archive_all(t, n);
    chkpnt_last_time_set();
    if (t == TYPE_ONLINE_BACKUP && chkpnt_backup_hook != nullptr) chkpnt_backup_hook();
    if ((t == TYPE_SHRINK_ASKED || t == TYPE_SHRINK_TUNED) && global_buf3_pool != nullptr) buf3_exp_pool_shrink();
    trace_write(0, "check point end.\n");
}

// Runs on the caller's thread without the queue: type 1, flush-list path, 100 percent.
void chkpnt_run_full() { chkpnt_run(1, 0, 100); }

// Seconds from dtm_now_seconds, 0 when there is no object.
u32 chkpnt_last_time_get() { return chkpnt_sys != nullptr ? chkpnt_sys->last_time : 0; }

void chkpnt_last_time_set() {
    if (chkpnt_sys != nullptr) chkpnt_sys->last_time = now_seconds();
}

u32 chkpnt_queue_len() {
    chkpnt_sys_t* s = chkpnt_sys;
    if (s == nullptr) return 0;
    os_mutex_enter(&s->cs);
    u32 n = s->queue.count;
    os_mutex_exit(&s->cs);
    return n;
}

u32 chkpnt_waiting_count() {
    chkpnt_sys_t* s = chkpnt_sys;
    if (s == nullptr) return 0;
    os_mutex_enter(&s->cs);
    u32 n = 0;
    // Counts set wait flags only, so blocked requesters of types 15 and 16 are not included.
    for (chkpnt_req_t* r = s->queue.first; r != nullptr; r = r->next)
        if (r->wait_flag) n++;
    os_mutex_exit(&s->cs);
    return n;
}

u32 chkpnt_pause_flag_get() { return chkpnt_pause_flag.load(); }

void chkpnt_worker_park() {
    chkpnt_sys_t* s = chkpnt_sys;
    if (s == nullptr) return;
    os_mutex_enter(&s->cs);
    // Tested under the critical section so the check and the count cannot race with the last park
    // clearing the flag.
    if (chkpnt_pause_flag.load() == 0) {
        os_mutex_exit(&s->cs);
        return;
    }
    park_one(s);
    os_mutex_exit(&s->cs);
    // Waits outside the critical section; pause_event stays reset from chkpnt_pause_begin until
    // chkpnt_pause_end sets it.
    os_event_wait(&s->pause_event);
}

void chkpnt_pause_begin() {
    chkpnt_sys_t* s = chkpnt_sys;
    if (s == nullptr) return;
    os_mutex_enter(&s->cs);
    // Both events are reset before the flag goes up, so a worker that sees the flag blocks and the
    // host's wait is not satisfied by an earlier pause.
    os_event_reset(&s->pause_event);
    if (chkpnt_pause_done_event != nullptr) os_event_reset(&chkpnt_pause_done_event);
    chkpnt_pause_flag.store(1);
    os_mutex_exit(&s->cs);
}

void chkpnt_pause_end() {
    if (chkpnt_sys != nullptr) os_event_set(&chkpnt_sys->pause_event);
}

void chkpnt_date_set(i64 seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tmv;
    // On a failed conversion the previous date is kept.
    if (localtime_r(&t, &tmv) == nullptr) return;
    // tm_year counts from 1900 and tm_mon from 0, hence the corrections.
    dtm_packed_date_build(chkpnt_date, static_cast<u32>(tmv.tm_year + 1900), static_cast<u32>(tmv.tm_mon + 1),
                          static_cast<u32>(tmv.tm_mday));
}

u32 chkpnt_thread(void* arg) {
    auto* s = static_cast<chkpnt_sys_t*>(arg);
    for (;;) {
        // Each post is either one queued request or the stop signal from chkpnt_sys_destroy.
        os_semaphore_p(&s->req_sem);
        os_mutex_enter(&s->cs);
        chkpnt_req_t* r = s->queue.first;
        if (r != nullptr) util_list_remove(&s->queue, r);
        os_mutex_exit(&s->cs);
        if (r == nullptr) {
            if (s->stop.load(std::memory_order_acquire) != 0) {
                // Clearing stop tells chkpnt_sys_destroy that the thread has left the loop.
                s->stop.store(0, std::memory_order_release);
                return 0;
            }
            continue;
        }
        chkpnt_run(r->type, r->flush_flag, r->percent);
        // Whether someone waits is told by the event: types 15 and 16 wait
        // with a wait flag of 0.
        if (r->event != nullptr) {
            // ran is stored before the event is set, and the request is not touched afterwards,
            // since the woken requester frees it.
            __atomic_store_n(&r->ran, 1, __ATOMIC_RELEASE);
            os_event_set(&r->event);
        } else {
            delete r;
        }
    }
}

int chkpnt_thread_start() {
    chkpnt_sys_t* s = chkpnt_sys;
    // Returns 0 without an object or when a thread was already started.
    if (s == nullptr || s->thread_started) return 0;
    os_thread_create(chkpnt_thread, s, nullptr);
    s->thread_started = 1;
    return 1;
}
