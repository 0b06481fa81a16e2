// Critical sections, events, semaphores and threads.
#pragma once

#include <pthread.h>

#include "os/os_types.h"

// A critical section: recursive and process-local, embedded by value in the
// record it guards.
struct os_mutex_t {
    pthread_mutex_t m;
};

// Spin count asked for every critical section (accepted, without effect here).
inline constexpr u32 OS_MUTEX_SPIN_COUNT = 3000;

int os_mutex_spin_api_load();
void os_mutex_spin_api_unload();
int os_mutex_create(os_mutex_t* mutex);
int os_mutex_init(os_mutex_t* mutex);
int os_mutex_free(os_mutex_t* mutex);
int os_mutex_enter(os_mutex_t* mutex);
// Enters only when no other thread holds it: 1, else 0.
int os_mutex_enter_nowait(os_mutex_t* mutex);
int os_mutex_exit(os_mutex_t* mutex);
// The mutex's place in the lock order; kept for the record, not checked.
void os_mutex_set_level(os_mutex_t* mutex, i32 level);

// Holds a critical section for one scope.
class os_mutex_guard {
public:
    explicit os_mutex_guard(os_mutex_t* m) : m_(m) { os_mutex_enter(m_); }
    ~os_mutex_guard() { os_mutex_exit(m_); }
    os_mutex_guard(const os_mutex_guard&) = delete;
    os_mutex_guard& operator=(const os_mutex_guard&) = delete;

private:
    os_mutex_t* m_;
};

// A manual-reset event, kept in a slot of its owner's record.
struct os_event_rec;
typedef os_event_rec* os_event_t;

void os_event_create(os_event_t* slot);
void os_event_free(os_event_t* slot);
void os_event_set(os_event_t* slot);
void os_event_reset(os_event_t* slot);
void os_event_wait(os_event_t* slot);
// 1 while the event is signalled.
int os_event_is_set(os_event_t* slot);
// Waits until any of the n events is signalled; returns its index.
u32 os_event_wait_multiple(u32 n, os_event_t* events);

// A counting semaphore (maximum count 10000). Failures end the process.
struct os_sem_rec;
typedef os_sem_rec* os_sem_t;
inline constexpr u32 OS_SEMAPHORE_MAX = 10000;

int os_semaphore_create2(os_sem_t* slot, u32 initial);
int os_semaphore_create(os_sem_t* slot);
int os_semaphore_free(os_sem_t* slot);
int os_semaphore_p(os_sem_t* slot);
int os_semaphore_v(os_sem_t* slot);

// Threads: detached, with a 512 KB stack.
inline constexpr size_t OS_THREAD_STACK_SIZE = 524288;
typedef u32 (*os_thread_func_t)(void* arg);
struct os_thread_rec;
typedef os_thread_rec* os_thread_t;

os_thread_t os_thread_create(os_thread_func_t func, void* arg, u32* id_out);
int os_thread_set_priority(os_thread_t thread, int priority);
// The calling thread's id (never 0); cheap, so locks may record their owner.
u32 os_thread_get_curr_id();
void os_thread_sleep(u32 milliseconds);
[[noreturn]] void os_thread_exit(u32 code);
int os_thread_terminate(os_thread_t thread);
int os_thread_is_active(os_thread_t thread);

// The process-wide global mutex.
inline constexpr i32 OS_GLOBAL_MUTEX_LEVEL = 5500;
void os_global_mutex_create();
void os_global_mutex_free();
void os_global_mutex_enter();
void os_global_mutex_exit();
void os_global_mutex_exit_wake();
