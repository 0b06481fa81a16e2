/*
 * Exercises the platform synchronisation calls from worker threads that record what they saw in
 * atomic fields of a probe struct, while the test thread polls those fields with eventually or
 * checks them after a fixed sleep. The tests cover recursive mutex entry, waiting on any of 64
 * events, semaphore blocking and overflow, thread ids and arguments, ids after fork, and the
 * global mutex's exit-and-wake path. Each probe lives on the test's stack, and each test waits for
 * its worker to report before the probe goes away.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "os/os_sync.h"
#include "test_wait.h"

namespace {

using zt_test::eventually;

struct mutex_probe_t {
    os_mutex_t* m;
    std::atomic<int> entered;
};

// Blocks in os_mutex_enter until every entry the test holds has been exited, then marks entered
// while still holding the mutex.
u32 enter_and_leave(void* arg) {
    mutex_probe_t* p = static_cast<mutex_probe_t*>(arg);
    os_mutex_enter(p->m);
    p->entered.store(1);
    os_mutex_exit(p->m);
    return 0;
}

TEST(OsMutex, RecursiveEntryIsFreeOnlyAfterAsManyExits) {
    os_mutex_spin_api_load();
    os_mutex_t m;
    ASSERT_EQ(os_mutex_create(&m), 1);
    os_mutex_set_level(&m, 3000);
    os_mutex_enter(&m);
    os_mutex_enter(&m);
    mutex_probe_t probe{&m, {0}};
    os_thread_create(enter_and_leave, &probe, nullptr);
    os_mutex_exit(&m);
    // The 50 ms pause gives the worker time to enter if one exit had freed the mutex, so a 0
    // afterwards shows the mutex is still held.
    os_thread_sleep(50);
    EXPECT_EQ(probe.entered.load(), 0);  // still held once
    os_mutex_exit(&m);
    EXPECT_TRUE(eventually([&] { return probe.entered.load() == 1; }));
    {
        // The worker has already entered and left, so the guard can take the mutex, and it
        // releases it at the end of the scope.
        os_mutex_guard g(&m);  // free again
    }
    os_mutex_free(&m);
}

struct event_probe_t {
    os_event_t* events;
    u32 n;
    std::atomic<int> result;
};

u32 wait_any(void* arg) {
    event_probe_t* p = static_cast<event_probe_t*>(arg);
    p->result.store(static_cast<int>(os_event_wait_multiple(p->n, p->events)));
    return 0;
}

TEST(OsEvent, WaitMultipleReturnsTheSignalledIndex) {
    os_event_t ev[64];
    for (auto& e : ev) os_event_create(&e);
    // The result starts at -1, which no index from 0 to 63 can equal, so it stays -1 until the
    // wait returns.
    event_probe_t probe{ev, 64, {-1}};
    os_thread_create(wait_any, &probe, nullptr);
    os_thread_sleep(30);
    EXPECT_EQ(probe.result.load(), -1);
    os_event_set(&ev[41]);
    EXPECT_TRUE(eventually([&] { return probe.result.load() == 41; }));

    // manual reset: still signalled, so a new wait returns at once
    os_event_wait(&ev[41]);
    // After the reset, only events 3 and 60 are signalled, so the next wait may return either one.
    os_event_reset(&ev[41]);
    os_event_set(&ev[3]);
    os_event_set(&ev[60]);
    u32 i = os_event_wait_multiple(64, ev);
    EXPECT_TRUE(i == 3 || i == 60) << i;
    for (auto& e : ev) os_event_free(&e);
}

struct sem_probe_t {
    os_sem_t* s;
    std::atomic<int> passed;
};

u32 take_one(void* arg) {
    sem_probe_t* p = static_cast<sem_probe_t*>(arg);
    os_semaphore_p(p->s);
    p->passed.store(1);
    return 0;
}

TEST(OsSemaphore, ZeroCountBlocksUntilReleased) {
    os_sem_t s;
    // The count starts at 0, so the worker's os_semaphore_p blocks until the os_semaphore_v below.
    ASSERT_EQ(os_semaphore_create2(&s, 0), 1);
    sem_probe_t probe{&s, {0}};
    os_thread_create(take_one, &probe, nullptr);
    os_thread_sleep(50);
    EXPECT_EQ(probe.passed.load(), 0);
    os_semaphore_v(&s);
    EXPECT_TRUE(eventually([&] { return probe.passed.load() == 1; }));
    os_semaphore_free(&s);

    ASSERT_EQ(os_semaphore_create(&s), 1);  // count 1: the first take passes
    os_semaphore_p(&s);
    os_semaphore_free(&s);
}

// EXPECT_EXIT runs the body in a child process. Releasing a semaphore already at OS_SEMAPHORE_MAX
// must end that child with code 255 and the quoted message, not the test binary.
TEST(OsSemaphoreDeathTest, ReleaseBeyondTheMaximumHalts) {
    EXPECT_EXIT(
        {
            os_sem_t s;
            os_semaphore_create2(&s, OS_SEMAPHORE_MAX);
            os_semaphore_v(&s);
        },
        ::testing::ExitedWithCode(255), "os_semaphore_v failure");
}

struct thread_probe_t {
    void* seen_arg;
    std::atomic<u32> tid;
    std::atomic<int> go;
};

// Spins until go is set, which keeps the thread alive so the test can see os_thread_is_active
// report 1.
u32 record_arg(void* arg) {
    thread_probe_t* p = static_cast<thread_probe_t*>(arg);
    p->seen_arg = arg;
    p->tid.store(os_thread_get_curr_id());
    while (p->go.load() == 0) os_thread_sleep(1);
    return 0;
}

TEST(OsThread, ArgumentIdAndActivity) {
    thread_probe_t probe{nullptr, {0}, {0}};
    u32 id = 0;
    os_thread_t t = os_thread_create(record_arg, &probe, &id);
    ASSERT_NE(t, nullptr);
    // seen_arg is written before the atomic tid store, so once tid reads nonzero the plain read of
    // seen_arg below sees the written value.
    EXPECT_TRUE(eventually([&] { return probe.tid.load() != 0; }));
    EXPECT_EQ(probe.seen_arg, &probe);
    EXPECT_EQ(id, probe.tid.load());
    EXPECT_NE(id, os_thread_get_curr_id());
    EXPECT_EQ(os_thread_is_active(t), 1);
    EXPECT_EQ(os_thread_set_priority(t, 2), 1);
    probe.go.store(1);
    EXPECT_TRUE(eventually([&] { return os_thread_is_active(t) == 0; }));
    os_thread_sleep(0);
}

// The id is kept per thread; a forked child's only thread has an id of its
// own, which equals the child's process id.
TEST(OsThread, AForkedChildHasItsOwnId) {
    u32 parent = os_thread_get_curr_id();
    EXPECT_EQ(parent, static_cast<u32>(getpid()));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit leaves the child without running the parent's exit handlers or gtest teardown, and
    // status 0 means the child's own id matched its pid.
    if (child == 0) _exit(os_thread_get_curr_id() == static_cast<u32>(getpid()) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child kept its parent's id";
    EXPECT_EQ(os_thread_get_curr_id(), parent);
}

TEST(OsGlobalMutex, ExitWakeOnAFreshProcessOnlyLeaves) {
    os_global_mutex_create();
    os_global_mutex_enter();
    os_global_mutex_exit_wake();
    // Only entered is used here; the global mutex needs no pointer.
    mutex_probe_t probe{nullptr, {0}};
    // the mutex is free: another thread can take it
    std::thread other([&] {
        os_global_mutex_enter();
        probe.entered.store(1);
        os_global_mutex_exit();
    });
    // The join comes before the check, so entered is read only after the other thread has
    // finished.
    other.join();
    EXPECT_EQ(probe.entered.load(), 1);
    os_global_mutex_free();
}

}  // namespace
