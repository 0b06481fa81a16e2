#include "os/os_sync.h"

#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "util/util_trace.h"

namespace {

int g_spin_api_found = 0;

// Each event has a lock and a condition of its own: a set wakes its own
// waiters, not every waiter of the process, and woken waiters do not queue
// on one lock (a commit waits for its redo on an event of its own). Waiters
// of several events sleep on the shared condition, which a set signals while
// any are there.
std::mutex g_event_lock;
std::condition_variable g_event_cond;
std::atomic<u32> g_multi_waiters{0};

}  // namespace

struct os_event_rec {
    std::atomic<bool> signalled;
    std::mutex lock;
    std::condition_variable cond;
};

struct os_sem_rec {
    std::mutex lock;
    std::condition_variable cond;
    u32 count;
};

// Thread records stay for the life of the process: the handle given to the
// creator must stay valid after the thread ends.
struct os_thread_rec {
    pthread_t thread;
    os_thread_func_t func;
    void* arg;
    std::atomic<u32> tid;
    std::atomic<int> running;
    os_thread_rec* next;
};

namespace {

std::mutex g_thread_lock;
os_thread_rec* g_threads = nullptr;

os_mutex_t g_global_mutex;
u32 g_global_waiters = 0;
os_sem_t g_global_wake = nullptr;

void* thread_main(void* p) {
    os_thread_rec* t = static_cast<os_thread_rec*>(p);
    t->tid.store(os_thread_get_curr_id());
    t->tid.notify_all();
    t->func(t->arg);
    t->running.store(0);
    return nullptr;
}

}  // namespace

int os_mutex_spin_api_load() {
    // The spin-count form is always there; the count itself has no meaning
    // for these mutexes.
    g_spin_api_found = 1;
    return 1;
}

void os_mutex_spin_api_unload() { g_spin_api_found = 0; }

int os_mutex_create(os_mutex_t* mutex) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex->m, &attr);
    pthread_mutexattr_destroy(&attr);
    return 1;
}

int os_mutex_init(os_mutex_t* mutex) { return os_mutex_create(mutex); }

int os_mutex_free(os_mutex_t* mutex) {
    pthread_mutex_destroy(&mutex->m);
    return 1;
}

int os_mutex_enter(os_mutex_t* mutex) {
    pthread_mutex_lock(&mutex->m);
    return 1;
}

int os_mutex_enter_nowait(os_mutex_t* mutex) { return pthread_mutex_trylock(&mutex->m) == 0; }

int os_mutex_exit(os_mutex_t* mutex) {
    pthread_mutex_unlock(&mutex->m);
    return 1;
}

void os_mutex_set_level(os_mutex_t* /*mutex*/, i32 /*level*/) {}

void os_event_create(os_event_t* slot) {
    *slot = new os_event_rec();
    (*slot)->signalled.store(false);
}

void os_event_free(os_event_t* slot) {
    delete *slot;
    *slot = nullptr;
}

void os_event_set(os_event_t* slot) {
    os_event_rec* e = *slot;
    {
        // Signalled under the event's lock: a waiter woken by it may free
        // the event as soon as it has the lock back.
        std::lock_guard<std::mutex> g(e->lock);
        e->signalled.store(true);
        e->cond.notify_all();
    }
    if (g_multi_waiters.load() != 0) {
        std::lock_guard<std::mutex> g(g_event_lock);
        g_event_cond.notify_all();
    }
}

void os_event_reset(os_event_t* slot) {
    std::lock_guard<std::mutex> g((*slot)->lock);
    (*slot)->signalled.store(false);
}

int os_event_is_set(os_event_t* slot) { return (*slot)->signalled.load() ? 1 : 0; }

void os_event_wait(os_event_t* slot) {
    os_event_rec* e = *slot;
    std::unique_lock<std::mutex> g(e->lock);
    e->cond.wait(g, [e] { return e->signalled.load(); });
}

u32 os_event_wait_multiple(u32 n, os_event_t* events) {
    std::unique_lock<std::mutex> g(g_event_lock);
    // Counted before the flags are read: a set either sees the count and
    // signals, or its flag is seen here.
    g_multi_waiters.fetch_add(1);
    for (;;) {
        for (u32 i = 0; i < n; i++) {
            if (events[i]->signalled.load()) {
                g_multi_waiters.fetch_sub(1);
                return i;
            }
        }
        g_event_cond.wait(g);
    }
}

int os_semaphore_create2(os_sem_t* slot, u32 initial) {
    if (initial > OS_SEMAPHORE_MAX) util_fatal_exit("os_semaphore_create2 failure", -1);
    os_sem_rec* s = new (std::nothrow) os_sem_rec;
    if (s == nullptr) util_fatal_exit("os_semaphore_create2 failure", -1);
    s->count = initial;
    *slot = s;
    return 1;
}

int os_semaphore_create(os_sem_t* slot) {
    os_sem_rec* s = new (std::nothrow) os_sem_rec;
    if (s == nullptr) return 0;
    s->count = 1;
    *slot = s;
    return 1;
}

int os_semaphore_free(os_sem_t* slot) {
    if (slot == nullptr || *slot == nullptr) util_fatal_exit("os_semaphore_free failure", -1);
    delete *slot;
    *slot = nullptr;
    return 1;
}

int os_semaphore_p(os_sem_t* slot) {
    if (slot == nullptr || *slot == nullptr) util_fatal_exit("os_semaphore_p failure", -1);
    os_sem_rec* s = *slot;
    std::unique_lock<std::mutex> g(s->lock);
    s->cond.wait(g, [s] { return s->count > 0; });
    s->count--;
    return 1;
}

int os_semaphore_v(os_sem_t* slot) {
    if (slot == nullptr || *slot == nullptr) util_fatal_exit("os_semaphore_v failure", -1);
    os_sem_rec* s = *slot;
    {
        std::lock_guard<std::mutex> g(s->lock);
        if (s->count >= OS_SEMAPHORE_MAX) util_fatal_exit("os_semaphore_v failure", -1);
        s->count++;
    }
    s->cond.notify_one();
    return 1;
}

os_thread_t os_thread_create(os_thread_func_t func, void* arg, u32* id_out) {
    os_thread_rec* t = new (std::nothrow) os_thread_rec;
    if (t == nullptr) util_fatal_exit("os_thread_create failure", -1);
    t->func = func;
    t->arg = arg;
    t->tid.store(0);
    t->running.store(1);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, OS_THREAD_STACK_SIZE);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    {
        std::lock_guard<std::mutex> g(g_thread_lock);
        t->next = g_threads;
        g_threads = t;
    }
    int rc = pthread_create(&t->thread, &attr, thread_main, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) util_fatal_exit("os_thread_create failure", -1);
    if (id_out != nullptr) {
        t->tid.wait(0);
        *id_out = t->tid.load();
    }
    return t;
}

int os_thread_set_priority(os_thread_t /*thread*/, int /*priority*/) { return 1; }

namespace {

// The id is asked of the kernel once per thread. A forked child's only
// thread starts with its parent's copy, so the copy is dropped there.
thread_local u32 t_tid = 0;

void forget_tid() { t_tid = 0; }

}  // namespace

u32 os_thread_get_curr_id() {
    if (t_tid == 0) {
        static const int registered = pthread_atfork(nullptr, nullptr, forget_tid);
        (void)registered;
        t_tid = static_cast<u32>(syscall(SYS_gettid));
    }
    return t_tid;
}

void os_thread_sleep(u32 milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    struct timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void os_thread_exit(u32 /*code*/) {
    pthread_t self = pthread_self();
    {
        std::lock_guard<std::mutex> g(g_thread_lock);
        for (os_thread_rec* t = g_threads; t != nullptr; t = t->next) {
            if (pthread_equal(t->thread, self)) t->running.store(0);
        }
    }
    pthread_exit(nullptr);
}

int os_thread_terminate(os_thread_t thread) {
    if (thread == nullptr || !thread->running.load()) return 0;
    if (pthread_cancel(thread->thread) != 0) return 0;
    thread->running.store(0);
    return 1;
}

int os_thread_is_active(os_thread_t thread) { return thread != nullptr && thread->running.load() != 0; }

void os_global_mutex_create() {
    os_mutex_create(&g_global_mutex);
    os_mutex_set_level(&g_global_mutex, OS_GLOBAL_MUTEX_LEVEL);
}

void os_global_mutex_free() { os_mutex_free(&g_global_mutex); }

void os_global_mutex_enter() { os_mutex_enter(&g_global_mutex); }

void os_global_mutex_exit() { os_mutex_exit(&g_global_mutex); }

void os_global_mutex_exit_wake() {
    u32 waiters = g_global_waiters;
    os_mutex_exit(&g_global_mutex);
    for (u32 i = 0; i < waiters && g_global_wake != nullptr; i++) os_semaphore_v(&g_global_wake);
}
