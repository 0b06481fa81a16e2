// The registry of the data file system: set-up, registration and drops,
// lookups, the group lock and the extent reservations. The files and their
// pages are in fil_io.cpp.
#include "dta/fil.h"

#include <cstring>

#include "dta/fil_int.h"
#include "ini/ini.h"
#include "os/os_aio.h"
#include "util/util_mpool.h"

// Set to 1 by changing_scope for the length of a registration or drop, and back to 0 when it ends.
std::atomic<u32> fil_sys_changing{0};
std::atomic<double> fil_stat_reads{0};
std::atomic<double> fil_stat_pages_read{0};
std::atomic<double> fil_stat_read_calls{0};
std::atomic<double> fil_stat_writes{0};
std::atomic<double> fil_stat_pages_written{0};

namespace {

// Published after the record is whole, withdrawn before it is torn down.
std::atomic<fil_sys_t*> g_fil_sys{nullptr};

// The I/O threads when the parameters were never read.
constexpr u32 IO_GROUPS_DEFAULT = 2;

// Copies the text together with its terminating NUL into pool memory, which the caller frees with
// mpool_free. Gives null when the pool cannot supply n bytes.
char* text_dup(const char* text) {
    size_t n = strlen(text) + 1;
    char* p = static_cast<char*>(mpool_alloc(n));
    if (p != nullptr) memcpy(p, text, n);
    return p;
}

// No constructor runs: the record is raw pool memory zeroed as a whole, so every link, list head
// and counter starts as null or 0.
template <typename T>
T* record_alloc() {
    T* r = static_cast<T*>(mpool_alloc(sizeof(T)));
    if (r != nullptr) memset(static_cast<void*>(r), 0, sizeof(T));
    return r;
}

// Hash chains: each record carries its own link; new records go to the end.
template <typename T, T* T::*Link>
void chain_append(hash_table_t* table, u32 fold, T* node) {
    // The cell is treated as the head pointer of a chain linked through Link. Walking a
    // pointer-to-pointer reaches the end without treating an empty chain as a special case.
    hash_cell_t* cell = hash_get_cell(table, hash_calc_for_table(fold, table));
    // Cleared first, so the appended node ends the chain whatever its link held before.
    node->*Link = nullptr;
    T** at = reinterpret_cast<T**>(cell);
    while (*at != nullptr) at = &((*at)->*Link);
    *at = node;
}

// The fold must be the same one used to append the node, or the wrong cell is searched. A node
// that is not found leaves the chain as it was.
template <typename T, T* T::*Link>
void chain_remove(hash_table_t* table, u32 fold, T* node) {
    hash_cell_t* cell = hash_get_cell(table, hash_calc_for_table(fold, table));
    for (T** at = reinterpret_cast<T**>(cell); *at != nullptr; at = &((*at)->*Link)) {
        if (*at == node) {
            *at = node->*Link;
            node->*Link = nullptr;
            return;
        }
    }
}

template <typename T, T* T::*Link>
T* chain_first(hash_table_t* table, u32 fold) {
    return static_cast<T*>(*hash_get_cell(table, hash_calc_for_table(fold, table)));
}

// A registration or drop announces itself and lets a reader that is walking
// a chain get on before the chain changes.
class changing_scope {
public:
    // The yield after raising the flag gives a reader already walking a chain the chance to finish
    // before the chain changes.
    changing_scope() {
        fil_sys_changing.store(1);
        os_thread_sleep(0);
    }
    ~changing_scope() { fil_sys_changing.store(0); }
};

// The file is closed before it is unlinked from both hash chains and the group list, and its magic
// is cleared before its memory is freed. The caller holds the mutex and the registry lock
// exclusively.
void file_free(fil_sys_t* s, fil_file_t* f) {
    fil_file_close_locked(s, f);
    fil_group_t* g = f->group;
    chain_remove<fil_file_t, &fil_file_t::hash_next>(s->file_hash, fil_file_fold(g->id, f->id), f);
    chain_remove<fil_file_t, &fil_file_t::path_next>(s->path_hash, hash_str_fold(f->path), f);
    util_list_remove(&g->files, f);
    f->magic = 0;
    mpool_free(f->path);
    mpool_free(f);
}

// files.first is read again on each pass, because each file_free removes the head of the list.
void group_free(fil_sys_t* s, fil_group_t* g) {
    while (g->files.first != nullptr) file_free(s, g->files.first);
    fil_db_t* d = g->db;
    chain_remove<fil_group_t, &fil_group_t::hash_next>(s->group_hash, fil_group_fold(d->id, g->id), g);
    util_list_remove(&d->groups, g);
    latch_free(&g->latch);
    os_mutex_free(&g->mutex);
    mpool_free(g->name);
    mpool_free(g);
}

// The group found as the group lock and the reservations find it: the
// database by walking the list, the group in its list. Mutex held.
fil_group_t* group_walk(fil_sys_t* s, u16 db_id, u16 group_id) {
    fil_db_t* d = fil_db_find(s, db_id);
    if (d == nullptr) return nullptr;
    for (fil_group_t* g = d->groups.first; g != nullptr; g = g->next)
        if (g->id == group_id) return g;
    return nullptr;
}

// The same, taking and leaving the mutex.
fil_group_t* group_walk_once(u16 db_id, u16 group_id) {
    fil_sys_t* s = fil_sys_get();
    if (s == nullptr) return nullptr;
    // The guard is released on return, so the caller uses the group after the mutex is left.
    os_mutex_guard m(&s->mutex);
    return group_walk(s, db_id, group_id);
}

// Also undoes a fil_sys_init that failed partway, before the record was published.
void sys_free(fil_sys_t* s) {
    hash_table_free(s->group_hash);
    hash_table_free(s->file_hash);
    hash_table_free(s->path_hash);
    pthread_rwlock_destroy(&s->registry);
    os_mutex_free(&s->mutex);
    mpool_free(s);
}

}  // namespace

// Scoped guards: the constructors lock the registry shared or exclusive, and the destructors
// unlock it.
fil_registry_shared::fil_registry_shared(fil_sys_t* s) : s_(s) { pthread_rwlock_rdlock(&s_->registry); }
fil_registry_shared::~fil_registry_shared() { pthread_rwlock_unlock(&s_->registry); }
fil_registry_excl::fil_registry_excl(fil_sys_t* s) : s_(s) { pthread_rwlock_wrlock(&s_->registry); }
fil_registry_excl::~fil_registry_excl() { pthread_rwlock_unlock(&s_->registry); }

int fil_group_has_open_file(const fil_group_t* g) {
    for (const fil_file_t* f = g->files.first; f != nullptr; f = f->next)
        if (f->open) return 1;
    return 0;
}

int fil_db_has_open_file(const fil_db_t* d) {
    for (const fil_group_t* g = d->groups.first; g != nullptr; g = g->next)
        if (fil_group_has_open_file(g)) return 1;
    return 0;
}

fil_db_t* fil_db_find(fil_sys_t* s, u16 db_id) {
    for (fil_db_t* d = s->dbs.first; d != nullptr; d = d->next)
        if (d->id == db_id) return d;
    return nullptr;
}

// Both ids are compared because different pairs can share a fold: fil_group_fold(256, 1) and
// fil_group_fold(0, 2) both give 2.
fil_group_t* fil_group_find(fil_sys_t* s, u16 db_id, u16 group_id) {
    for (fil_group_t* g = chain_first<fil_group_t, &fil_group_t::hash_next>(s->group_hash,
                                                                           fil_group_fold(db_id, group_id));
         g != nullptr; g = g->hash_next)
        if (g->id == group_id && g->db->id == db_id) return g;
    return nullptr;
}

// The fold ignores the database, so the database id is checked through the group on each
// candidate.
fil_file_t* fil_file_find(fil_sys_t* s, u16 db_id, u16 group_id, u16 file_id) {
    for (fil_file_t* f = chain_first<fil_file_t, &fil_file_t::hash_next>(s->file_hash,
                                                                        fil_file_fold(group_id, file_id));
         f != nullptr; f = f->hash_next)
        if (f->id == file_id && f->group->id == group_id && f->group->db->id == db_id) return f;
    return nullptr;
}

fil_file_t* fil_path_find(fil_sys_t* s, const char* path) {
    for (fil_file_t* f = chain_first<fil_file_t, &fil_file_t::path_next>(s->path_hash, hash_str_fold(path));
         f != nullptr; f = f->path_next)
        if (strcmp(f->path, path) == 0) return f;
    return nullptr;
}

// The acquire load pairs with the release store and the acq_rel exchange that publish and withdraw
// the record.
fil_sys_t* fil_sys_get() { return g_fil_sys.load(std::memory_order_acquire); }

// The early check is a shortcut only. The compare-exchange at the end decides between two
// concurrent calls, and the loser stops the I/O layer if it started it and frees its own record.
int fil_sys_init(u32 max_open) {
    if (fil_sys_get() != nullptr) return 0;
    fil_sys_t* s = record_alloc<fil_sys_t>();
    if (s == nullptr) return 0;
    os_mutex_create(&s->mutex);
    os_mutex_set_level(&s->mutex, FIL_SYS_MUTEX_LEVEL);
    // Writers first: a close or a registration must not starve behind a
    // stream of page I/O.
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&s->registry, &attr);
    pthread_rwlockattr_destroy(&attr);
    util_list_init(&s->dbs);
    s->group_hash = hash_table_create(FIL_GROUP_HASH_N);
    s->file_hash = hash_table_create(FIL_FILE_HASH_N);
    s->path_hash = hash_table_create(FIL_PATH_HASH_N);
    if (s->group_hash == nullptr || s->file_hash == nullptr || s->path_hash == nullptr) {
        sys_free(s);
        return 0;
    }
    s->n_open = 0;
    s->max_open = max_open;
    s->magic = FIL_SYS_MAGIC;
    // A parameter of 0 falls back to 2 I/O thread groups.
    u32 groups = ini_params.io_thr_groups != 0 ? ini_params.io_thr_groups : IO_GROUPS_DEFAULT;
    // The return value is kept so that fil_sys_close stops the I/O layer only when this call
    // started it.
    s->aio_started = static_cast<u32>(os_aio_init(groups));
    fil_sys_t* none = nullptr;
    if (!g_fil_sys.compare_exchange_strong(none, s, std::memory_order_acq_rel)) {
        if (s->aio_started) os_aio_shutdown();
        sys_free(s);
        return 0;
    }
    return 1;
}

void fil_sys_close() {
    fil_sys_t* s = fil_sys_get();
    if (s == nullptr) return;
    // The first database's id is read under the mutex, and the mutex is left before fil_db_drop,
    // which takes it itself. The loop ends when the list is empty.
    for (;;) {
        u16 id;
        {
            os_mutex_guard m(&s->mutex);
            if (s->dbs.first == nullptr) break;
            id = s->dbs.first->id;
        }
        fil_db_drop(id);
    }
    // The pointer is withdrawn before teardown so that new fil_sys_get calls see null. aio_started
    // is copied first because sys_free releases s.
    g_fil_sys.store(nullptr, std::memory_order_release);
    u32 aio = s->aio_started;
    s->magic = 0;
    sys_free(s);
    if (aio) os_aio_shutdown();
}

// Does nothing when there is no file system.
void fil_sys_enter() {
    if (fil_sys_t* s = fil_sys_get()) os_mutex_enter(&s->mutex);
}

void fil_sys_exit() {
    if (fil_sys_t* s = fil_sys_get()) os_mutex_exit(&s->mutex);
}

// Databases have no hash table: the duplicate check is a walk of s->dbs, and only the list
// changes.
fil_db_t* fil_db_create(const char* name, u16 id) {
    fil_sys_t* s = fil_sys_get();
    if (s == nullptr || name == nullptr) return nullptr;
    os_mutex_guard m(&s->mutex);
    if (fil_db_find(s, id) != nullptr) return nullptr;
    fil_db_t* d = record_alloc<fil_db_t>();
    if (d == nullptr) return nullptr;
    d->name = text_dup(name);
    if (d->name == nullptr) {
        mpool_free(d);
        return nullptr;
    }
    d->id = id;
    util_list_init(&d->groups);
    os_mutex_create(&d->mutex);
    os_mutex_set_level(&d->mutex, FIL_DB_MUTEX_LEVEL);
    latch_create(&d->latch, __FILE__, __LINE__);
    d->magic = FIL_DB_MAGIC;
    // The registry lock is taken exclusively only after the record is complete and the mutex is
    // held, so a shared reader never sees a half-built database.
    fil_registry_excl x(s);
    util_list_add_last(&s->dbs, d);
    return d;
}

fil_group_t* fil_group_create(u16 db_id, const char* name, u16 id) {
    fil_sys_t* s = fil_sys_get();
    if (s == nullptr || name == nullptr) return nullptr;
    os_mutex_guard m(&s->mutex);
    fil_db_t* d = fil_db_find(s, db_id);
    if (d == nullptr || fil_group_find(s, db_id, id) != nullptr) return nullptr;
    fil_group_t* g = record_alloc<fil_group_t>();
    if (g == nullptr) return nullptr;
    g->name = text_dup(name);
    if (g->name == nullptr) {
        mpool_free(g);
        return nullptr;
    }
    g->id = id;
    g->db = d;
    util_list_init(&g->files);
    g->reserved = 0;
    latch_create(&g->latch, __FILE__, __LINE__);
    os_mutex_create(&g->mutex);
    os_mutex_set_level(&g->mutex, FIL_GROUP_MUTEX_LEVEL);
    fil_registry_excl x(s);
    // On return, destructors run in reverse: the changing flag is cleared, then the registry lock
    // and then the mutex are released.
    changing_scope c;
    util_list_add_last(&d->groups, g);
    chain_append<fil_group_t, &fil_group_t::hash_next>(s->group_hash, fil_group_fold(db_id, id), g);
    return g;
}

// There are three duplicate checks: the owning group must exist, and neither the id within the
// group nor the path may be registered already.
fil_file_t* fil_file_create(u16 db_id, u16 group_id, const char* path, u16 id) {
    fil_sys_t* s = fil_sys_get();
    if (s == nullptr || path == nullptr) return nullptr;
    os_mutex_guard m(&s->mutex);
    fil_group_t* g = fil_group_find(s, db_id, group_id);
    if (g == nullptr || fil_file_find(s, db_id, group_id, id) != nullptr || fil_path_find(s, path) != nullptr)
        return nullptr;
    fil_file_t* f = record_alloc<fil_file_t>();
    if (f == nullptr) return nullptr;
    f->path = text_dup(path);
    if (f->path == nullptr) {
        mpool_free(f);
        return nullptr;
    }
    f->id = id;
    f->group = g;
    f->handle = OS_FILE_NONE;
    f->open = 0;
    f->size = 0;
    f->magic = FIL_FILE_MAGIC;
    fil_registry_excl x(s);
    changing_scope c;
    util_list_add_last(&g->files, f);
    chain_append<fil_file_t, &fil_file_t::hash_next>(s->file_hash, fil_file_fold(group_id, id), f);
    // The path chain is folded on the stored copy, the same text that file_free folds on removal.
    chain_append<fil_file_t, &fil_file_t::path_next>(s->path_hash, hash_str_fold(f->path), f);
    return f;
}

int fil_file_drop(u16 db_id, u16 group_id, u16 file_id) {
    fil_sys_t* s = fil_sys_get();
    if (s == nullptr) return 0;
    os_mutex_guard m(&s->mutex);
    fil_file_t* f = fil_file_find(s, db_id, group_id, file_id);
    if (f == nullptr) return 0;
    fil_registry_excl x(s);
    // The wait happens with the registry lock held exclusively, so no new shared page I/O can
    // start on the handle before it is closed.
    if (f->open) fil_transfers_wait();
    changing_scope c;
    file_free(s, f);
    return 1;
}

int fil_group_drop(u16 db_id, u16 group_id) {
    fil_sys_t* s = fil_sys_get();
    if (s == nullptr) return 0;
    os_mutex_guard m(&s->mutex);
    fil_group_t* g = fil_group_find(s, db_id, group_id);
    if (g == nullptr) return 0;
    fil_registry_excl x(s);
    if (fil_group_has_open_file(g)) fil_transfers_wait();
    changing_scope c;
    group_free(s, g);
    return 1;
}

int fil_db_drop(u16 db_id) {
    fil_sys_t* s = fil_sys_get();
    if (s == nullptr) return 0;
    os_mutex_guard m(&s->mutex);
    fil_db_t* d = fil_db_find(s, db_id);
    if (d == nullptr) return 0;
    fil_registry_excl x(s);
    if (fil_db_has_open_file(d)) fil_transfers_wait();
    changing_scope c;
    // The database leaves s->dbs before its groups are freed, so no walk of the list can reach it
    // while it is being torn down.
    util_list_remove(&s->dbs, d);
    while (d->groups.first != nullptr) group_free(s, d->groups.first);
    d->magic = 0;
    latch_free(&d->latch);
    os_mutex_free(&d->mutex);
    mpool_free(d->name);
    mpool_free(d);
    return 1;
}

// Only the high byte of the database id counts: db 0x0305 with group 7 folds to 3 + 7 = 10, the
// same as db 0x0300 with group 7.
u32 fil_group_fold(u16 db_id, u16 group_id) { return (static_cast<u32>(db_id) >> 8) + group_id; }

u32 fil_file_fold(u16 group_id, u16 file_id) { return (static_cast<u32>(group_id) >> 8) + file_id; }

// The shared lock covers only the lookup. The pointer is returned after the lock is released and
// stays good only while the id remains registered.
fil_db_t* fil_db_get(u16 db_id) {
    fil_sys_t* s = fil_sys_get();
    if (s == nullptr) return nullptr;
    fil_registry_shared r(s);
    return fil_db_find(s, db_id);
}

fil_group_t* fil_group_get(u16 db_id, u16 group_id) {
    fil_sys_t* s = fil_sys_get();
    if (s == nullptr) return nullptr;
    fil_registry_shared r(s);
    return fil_group_find(s, db_id, group_id);
}

fil_file_t* fil_file_get(u16 db_id, u16 group_id, u16 file_id) {
    fil_sys_t* s = fil_sys_get();
    if (s == nullptr) return nullptr;
    fil_registry_shared r(s);
    return fil_file_find(s, db_id, group_id, file_id);
}

fil_file_t* fil_file_get_by_path(const char* path) {
    fil_sys_t* s = fil_sys_get();
    if (s == nullptr || path == nullptr) return nullptr;
    fil_registry_shared r(s);
    return fil_path_find(s, path);
}

// Walks every database, group and file in registration order instead of the path hash, and returns
// the first exact match.
fil_file_t* fil_file_find_by_path(const char* path) {
    fil_sys_t* s = fil_sys_get();
    if (s == nullptr || path == nullptr) return nullptr;
    fil_registry_shared r(s);
    for (fil_db_t* d = s->dbs.first; d != nullptr; d = d->next)
        for (fil_group_t* g = d->groups.first; g != nullptr; g = g->next)
            for (fil_file_t* f = g->files.first; f != nullptr; f = f->next)
                if (strcmp(f->path, path) == 0) return f;
    return nullptr;
}

int fil_group_exists(u16 db_id, u16 group_id) { return fil_group_get(db_id, group_id) != nullptr; }

u16 fil_group_file_count(u16 db_id, u16 group_id) {
    fil_sys_t* s = fil_sys_get();
    if (s == nullptr) return 0;
    fil_registry_shared r(s);
    fil_group_t* g = fil_group_find(s, db_id, group_id);
    // The list count is cut to 16 bits.
    return g == nullptr ? 0 : static_cast<u16>(g->files.count);
}

void fil_group_lock(u16 db_id, u16 group_id) {
    // Entered only after the file-system lock is left: a group's holder may
    // take the file-system lock, so the other order would deadlock.
    if (fil_group_t* g = group_walk_once(db_id, group_id)) os_mutex_enter(&g->mutex);
}

void fil_group_unlock(u16 db_id, u16 group_id) {
    if (fil_group_t* g = group_walk_once(db_id, group_id)) os_mutex_exit(&g->mutex);
}

// The sum is taken in 64 bits so it cannot wrap. In 32 bits, reserved 0xFFFFFFF0 plus n 0x20 would
// give 0x10 and pass. With available 100 and reserved 90, an n of 20 gives 110 and is refused.
int fil_group_reserve(u16 db_id, u16 group_id, u32 available, u32 n) {
    fil_sys_t* s = fil_sys_get();
    if (s == nullptr) return 0;
    os_mutex_guard m(&s->mutex);
    fil_group_t* g = group_walk(s, db_id, group_id);
    if (g == nullptr) return 0;
    if (static_cast<u64>(g->reserved) + n > available) return 0;
    g->reserved += n;
    return 1;
}

int fil_group_release(u16 db_id, u16 group_id, u32 n) {
    fil_sys_t* s = fil_sys_get();
    if (s == nullptr) return 0;
    os_mutex_guard m(&s->mutex);
    fil_group_t* g = group_walk(s, db_id, group_id);
    if (g == nullptr) return 0;
    // The count is clamped at 0 instead of wrapping: reserved 5 and n 8 leave 0.
    g->reserved = n >= g->reserved ? 0 : g->reserved - n;
    return 1;
}
