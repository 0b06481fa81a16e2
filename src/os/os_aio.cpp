#include "os/os_aio.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/os_kaio.h"
#include "util/util_mpool.h"
#include "util/util_trace.h"

namespace {

constexpr int LAYER_OFF = 0;
constexpr int LAYER_ON = 1;
constexpr int LAYER_CHANGING = 2;

// Each thread waits on its queue this long at most, so it sees the stop flag.
constexpr long WAIT_NS = 100 * 1000000L;
// A submission the kernel refuses for want of resources is tried again this
// often, for this long, before the refusal counts as a failure.
constexpr u32 BUSY_RETRY_MS = 50;
constexpr u32 BUSY_RETRY_MAX_MS = 5000;

std::atomic<int> g_state{LAYER_OFF};
// Requesters inside a mode-8 request; the layer stops only when none is.
std::atomic<u32> g_users{0};
os_aio_sys_t g_sys;

std::atomic<os_aio_complete_hook_t> g_complete{nullptr};
std::atomic<os_aio_complete_gather_hook_t> g_complete_gather{nullptr};

void call_hook(void* buffer) {
    if (os_aio_complete_hook_t f = g_complete.load(std::memory_order_acquire)) f(buffer);
}

u32 slot_count(const os_aio_sys_t* s) { return s->groups * OS_AIO_GROUP_SLOTS; }

u32 slot_position(const os_aio_sys_t* s, u32 i) { return (i % s->groups) * OS_AIO_GROUP_SLOTS + i / s->groups; }

bool is_read(u32 type) { return type == OS_AIO_READ; }

// One try of n bytes at offset through the file layer's loops.
bool transfer(os_file_t file, u32 type, u64 offset, void* buf, u32 n) {
    return is_read(type) ? os_file_read_at(file, offset, buf, n) : os_file_write_at(file, offset, buf, n);
}

// Tries the bytes of the slot from `from` on `tries` times, OS_AIO_RETRY_MS
// apart, the first after a pause when an earlier attempt failed.
bool transfer_rest(os_aio_slot_t* slot, u32 from, u32 tries, bool after_failure) {
    u8* b = static_cast<u8*>(slot->buffer);
    for (u32 t = 0; t < tries; t++) {
        if (t > 0 || after_failure) os_thread_sleep(OS_AIO_RETRY_MS);
        if (transfer(slot->file, slot->type, slot->offset + from, b + from, slot->length - from)) return true;
    }
    return false;
}

[[noreturn]] void halt(const os_aio_slot_t* slot, int err) {
    char link[64], path[1024];
    snprintf(link, sizeof link, "/proc/self/fd/%d", static_cast<int>(slot->file));
    ssize_t n = readlink(link, path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    char msg[1400];
    snprintf(msg, sizeof msg, "os_aio: %s of %u bytes at offset %llu of file %d (%s) failed: %s\n",
             is_read(slot->type) ? "read" : "write", slot->length, static_cast<unsigned long long>(slot->offset),
             static_cast<int>(slot->file), path, err != 0 ? strerror(err) : "short transfer");
    util_fatal_exit(msg, -1);
}

// The slot's transfer done on this thread, then its hook; the slot goes back.
// `first_error` is what made an earlier attempt fail, if one did.
void run_here(os_aio_slot_t* slot, u32 tries, bool after_failure, int first_error) {
    errno = 0;
    if (!transfer_rest(slot, 0, tries, after_failure)) halt(slot, errno != 0 ? errno : first_error);
    slot->bytes_done = slot->length;
    call_hook(slot->buffer);
    os_aio_slot_give(&g_sys.pool, slot);
}

int sync_request(os_file_t file, u64 offset, void* buf, u32 n, u32 type) {
    for (u32 t = 0;; t++) {
        if (transfer(file, type, offset, buf, n)) {
            call_hook(buf);
            return 1;
        }
        if (t == OS_AIO_RETRIES) return 0;
        os_thread_sleep(OS_AIO_RETRY_MS);
    }
}

u32 pool_free_count(os_aio_pool_t* pool) {
    os_mutex_guard g(&pool->mutex);
    return pool->list.count;
}

void wait_pool_full(os_aio_sys_t* s) {
    while (pool_free_count(&s->pool) < slot_count(s)) os_thread_sleep(1);
}

// Enters the layer for one call: false when it is not on.
bool enter() {
    g_users.fetch_add(1, std::memory_order_seq_cst);
    if (g_state.load(std::memory_order_seq_cst) == LAYER_ON) return true;
    g_users.fetch_sub(1, std::memory_order_seq_cst);
    return false;
}

void leave() { g_users.fetch_sub(1, std::memory_order_seq_cst); }

u32 thread_main(void* arg) { return os_aio_thread(static_cast<u32>(reinterpret_cast<uintptr_t>(arg))); }

void free_tables(os_aio_sys_t* s) {
    mpool_free(s->slots);
    mpool_free(s->index_table);
    mpool_free(s->queues);
    s->slots = nullptr;
    s->index_table = nullptr;
    s->queues = nullptr;
}

}  // namespace

void os_aio_hooks_set(os_aio_complete_hook_t complete, os_aio_complete_gather_hook_t gather) {
    g_complete.store(complete, std::memory_order_release);
    g_complete_gather.store(gather, std::memory_order_release);
}

void os_aio_slot_init(os_aio_slot_t* slot, u32 index) {
    memset(slot, 0, sizeof *slot);
    slot->file = OS_FILE_NONE;
    slot->index = index;
}

void os_aio_slot_reset(os_aio_slot_t* slot) {
    slot->prev = nullptr;
    slot->next = nullptr;
    std::atomic_ref<u32>(slot->state).store(OS_AIO_SLOT_FREE, std::memory_order_relaxed);
}

void os_aio_slot_close(os_aio_slot_t* slot) { os_aio_slot_init(slot, slot->index); }

void os_aio_pool_init(os_aio_pool_t* pool) {
    os_mutex_create(&pool->mutex);
    os_mutex_set_level(&pool->mutex, OS_AIO_POOL_MUTEX_LEVEL);
    os_semaphore_create2(&pool->free_slots, 0);
    util_list_init(&pool->list);
}

os_aio_slot_t* os_aio_slot_take(os_aio_pool_t* pool) {
    os_semaphore_p(&pool->free_slots);
    os_mutex_guard g(&pool->mutex);
    os_aio_slot_t* slot = pool->list.first;
    util_list_remove(&pool->list, slot);
    return slot;
}

void os_aio_slot_give(os_aio_pool_t* pool, os_aio_slot_t* slot) {
    os_aio_slot_reset(slot);
    {
        os_mutex_guard g(&pool->mutex);
        util_list_add_last(&pool->list, slot);
    }
    os_semaphore_v(&pool->free_slots);
}

int os_aio_init(u32 groups) {
    if (groups == 0 || groups > OS_AIO_GROUPS_MAX) return 0;
    int off = LAYER_OFF;
    if (!g_state.compare_exchange_strong(off, LAYER_CHANGING)) return 0;
    os_aio_sys_t* s = &g_sys;
    s->groups = groups;
    u32 n = slot_count(s);
    s->slots = static_cast<os_aio_slot_t*>(mpool_alloc(sizeof(os_aio_slot_t) * n));
    s->index_table = static_cast<u32*>(mpool_alloc(sizeof(u32) * n));
    s->queues = static_cast<unsigned long*>(mpool_alloc(sizeof(unsigned long) * groups));
    if (s->slots == nullptr || s->index_table == nullptr || s->queues == nullptr) {
        free_tables(s);
        g_state.store(LAYER_OFF);
        return 0;
    }
    os_mutex_create(&s->mutex);
    os_mutex_set_level(&s->mutex, OS_AIO_MUTEX_LEVEL);
    std::atomic_ref<u32>(s->stop).store(0);
    s->exited = 0;
    s->threads = 0;
    os_aio_pool_init(&s->pool);
    for (u32 i = 0; i < n; i++) {
        os_aio_slot_init(&s->slots[i], i);
        os_aio_slot_give(&s->pool, &s->slots[i]);
        s->index_table[slot_position(s, i)] = i;
    }
    // A group the kernel gives no queue has no thread: its transfers are
    // done as they are issued.
    for (u32 k = 0; k < groups; k++) {
        aio_context_t ctx = 0;
        s->queues[k] = os_kaio_setup(OS_AIO_GROUP_SLOTS, &ctx) == 0 ? ctx : 0;
    }
    for (u32 k = 0; k < groups; k++) {
        if (s->queues[k] == 0) continue;
        os_thread_t t = os_thread_create(thread_main, reinterpret_cast<void*>(static_cast<uintptr_t>(k)), nullptr);
        os_thread_set_priority(t, 1);
        s->threads++;
    }
    g_state.store(LAYER_ON, std::memory_order_seq_cst);
    return 1;
}

int os_aio_shutdown() {
    int on = LAYER_ON;
    if (!g_state.compare_exchange_strong(on, LAYER_CHANGING, std::memory_order_seq_cst)) return 0;
    os_aio_sys_t* s = &g_sys;
    while (g_users.load(std::memory_order_seq_cst) != 0) os_thread_sleep(1);
    wait_pool_full(s);
    {
        os_mutex_guard g(&s->mutex);
        s->exited = 0;
    }
    std::atomic_ref<u32>(s->stop).store(1, std::memory_order_release);
    for (;;) {
        u32 exited;
        {
            os_mutex_guard g(&s->mutex);
            exited = s->exited;
        }
        if (exited >= s->threads) break;
        os_thread_sleep(1);
    }
    for (u32 k = 0; k < s->groups; k++)
        if (s->queues[k] != 0) os_kaio_destroy(s->queues[k]);
    for (u32 i = 0; i < slot_count(s); i++) os_aio_slot_close(&s->slots[i]);
    os_semaphore_free(&s->pool.free_slots);
    os_mutex_free(&s->pool.mutex);
    free_tables(s);
    int r = os_mutex_free(&s->mutex);
    g_state.store(LAYER_OFF, std::memory_order_seq_cst);
    return r;
}

int os_aio_is_on() { return g_state.load() == LAYER_ON; }

int os_aio_wait_idle() {
    if (!enter()) return 0;
    wait_pool_full(&g_sys);
    leave();
    return 1;
}

u32 os_aio_pool_count() {
    if (!enter()) return 0;
    u32 n = pool_free_count(&g_sys.pool);
    leave();
    return n;
}

const os_aio_sys_t* os_aio_sys() { return os_aio_is_on() ? &g_sys : nullptr; }

int os_aio_issue(os_aio_slot_t* slot) {
    os_aio_sys_t* s = &g_sys;
    u32 k = slot->index % s->groups;
    aio_context_t ctx = s->queues[k];
    if (ctx == 0) {
        run_here(slot, OS_AIO_RETRIES + 1, false, 0);
        return 1;
    }
    int write = !is_read(slot->type);
    // The write meets the fault seam here, as a write of the file layer would.
    if (int e = write ? os_fault_seam_write_errno() : 0; e != 0) {
        run_here(slot, OS_AIO_RETRIES, true, e);
        return 1;
    }
    // A lost write goes through the file layer, which drops it.
    if (write && os_fault_seam_write_lost()) {
        run_here(slot, 1, false, 0);
        return 1;
    }
    // Everything the thread reads of the slot was written before this store.
    std::atomic_ref<u32>(slot->state).store(OS_AIO_SLOT_IN_FLIGHT, std::memory_order_release);
    int refused = 0;
    for (u32 waited = 0;; waited += BUSY_RETRY_MS) {
        if (os_kaio_submit_one(ctx, slot->file, write, slot->offset, slot->buffer, slot->length,
                               slot_position(s, slot->index)))
            return 1;
        refused = errno;
        if ((refused != EAGAIN && refused != ENOMEM) || waited >= BUSY_RETRY_MAX_MS) break;
        os_thread_sleep(BUSY_RETRY_MS);
    }
    // Refused: the caller cannot hear a failure and the frame would stay in I/O
    // for ever, so there is no way on.
    halt(slot, refused);
}

void os_aio_complete(os_aio_slot_t* slot, i64 res) {
    u32 done = res > 0 ? (static_cast<u64>(res) < slot->length ? static_cast<u32>(res) : slot->length) : 0;
    if (done < slot->length) {
        // A failure or a short transfer: the rest is tried again here.
        int first = res < 0 ? static_cast<int>(-res) : 0;
        errno = 0;
        if (!transfer_rest(slot, done, OS_AIO_RETRIES, true)) halt(slot, errno != 0 ? errno : first);
    }
    slot->bytes_done = slot->length;
    call_hook(slot->buffer);
}

u32 os_aio_thread(u32 k) {
    os_aio_sys_t* s = &g_sys;
    aio_context_t ctx = s->queues[k];
    io_event ev[OS_AIO_GROUP_SLOTS];
    while (std::atomic_ref<u32>(s->stop).load(std::memory_order_acquire) == 0) {
        timespec wait = {0, WAIT_NS};
        long got = os_kaio_getevents(ctx, 1, OS_AIO_GROUP_SLOTS, ev, &wait);
        if (got < 0) {
            if (errno == EINTR) continue;
            // The kernel lost the queue: its transfers would never finish.
            char msg[128];
            snprintf(msg, sizeof msg, "os_aio_thread %u: io_getevents failed: %s\n", k, strerror(errno));
            util_fatal_exit(msg, -1);
        }
        for (long e = 0; e < got; e++) {
            os_aio_slot_t* slot = &s->slots[s->index_table[ev[e].data]];
            // Pairs with the requester's store before it submitted the slot.
            if (std::atomic_ref<u32>(slot->state).load(std::memory_order_acquire) != OS_AIO_SLOT_IN_FLIGHT)
                util_fatal_exit("os_aio_thread: a completion for a slot not in flight\n", -1);
            os_aio_complete(slot, ev[e].res);
            os_aio_slot_give(&s->pool, slot);
        }
    }
    os_mutex_guard g(&s->mutex);
    s->exited++;
    return 0;
}

int os_aio_request(os_file_t file, u64 offset, void* buf, u32 n, u32 type, u32 mode) {
    if ((type & OS_AIO_SCATTER) != 0) return 0;
    if (mode == OS_FILE_SYNC) return sync_request(file, offset, buf, n, type);
    if (mode != OS_FILE_AIO || !enter()) return 0;
    os_aio_slot_t* slot = os_aio_slot_take(&g_sys.pool);
    slot->mode = mode;
    slot->type = type;
    slot->scatter = 0;
    slot->file = file;
    slot->buffer = buf;
    slot->offset = offset;
    slot->length = n;
    slot->bytes_done = 0;
    os_aio_issue(slot);
    leave();
    return 1;
}

int os_aio_read(os_file_t file, u64 offset, void* buf, u32 n, u32 mode) {
    return os_aio_request(file, offset, buf, n, OS_AIO_READ, mode);
}

int os_aio_write(os_file_t file, u64 offset, const void* buf, u32 n, u32 mode) {
    return os_aio_request(file, offset, const_cast<void*>(buf), n, OS_AIO_WRITE, mode);
}
