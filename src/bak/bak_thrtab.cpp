/*
 * Keeps one slot per registered thread in an array, with a hash table whose cells head chains of
 * slots linked through hash_next, keyed by thread id. The table is reached through one atomic
 * pointer: thrtab_create installs it with a compare-exchange and thrtab_destroy takes it back with
 * an exchange. Registration alone takes the table's mutex; lookups and the session calls read
 * shared slot words through acquire loads that pair with release stores, so they take no lock.
 */
#include "bak/bak_thrtab.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "bak/bak_state.h"
#include "os/os_sync.h"
#include "util/util_arena.h"
#include "util/util_globals.h"
#include "util/util_hash.h"
#include "util/util_mpool.h"

namespace {

// n is the slot count; each hash cell holds the head of a chain of slots.
struct thrtab_t {
    u32 n;
    thrtab_slot_t* slots;
    hash_table_t* hash;
    os_mutex_t lock;  // taken by registration only
};

// Null while the table does not exist.
std::atomic<thrtab_t*> g_table{nullptr};

// atomic_ref lets the plain fields of thrtab_slot_t be read and written atomically without
// changing the slot's declared type.
template <typename T>
T load(T& field) {
    return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}

template <typename T>
void store(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

// The cell is used as the chain's head pointer; returning a reference lets thrtab_register write a
// new head in place.
thrtab_slot_t*& cell_of(thrtab_t* t, u32 thread_id) {
    hash_cell_t* cell = hash_get_cell(t->hash, hash_calc_for_table(thread_id, t->hash));
    return *reinterpret_cast<thrtab_slot_t**>(cell);
}

// Copes with a partly built table (null slots, hash or heaps), so thrtab_create can call it after
// any failure.
void table_free(thrtab_t* t) {
    if (t->slots != nullptr) {
        for (u32 i = 0; i < t->n; i++)
            if (t->slots[i].heap != nullptr) arena_free(t->slots[i].heap);
        mpool_free(t->slots);
    }
    if (t->hash != nullptr) hash_table_free(t->hash);
    free(t);
}

}  // namespace

int thrtab_create(u32 n) {
    if (n == 0 || g_table.load() != nullptr) return 0;
    thrtab_t* t = static_cast<thrtab_t*>(calloc(1, sizeof(thrtab_t)));
    if (t == nullptr) return 0;
    t->n = n;
    t->slots = static_cast<thrtab_slot_t*>(mpool_alloc(sizeof(thrtab_slot_t) * static_cast<u64>(n)));
    t->hash = hash_table_create(n);
    // Zeroing first leaves every heap null, so if the loop stops at a failed arena, table_free
    // skips the slots it never reached.
    if (t->slots != nullptr) memset(t->slots, 0, sizeof(thrtab_slot_t) * static_cast<u64>(n));
    bool ok = t->slots != nullptr && t->hash != nullptr;
    for (u32 i = 0; ok && i < n; i++) {
        thrtab_slot_t* s = &t->slots[i];
        s->index = i;
        s->thread_id = THRTAB_NONE;
        s->session_tag = THRTAB_NONE;
        s->page_size = g_page_size;
        s->pages_per_extent = THRTAB_PAGES_PER_EXTENT;
        s->session_reserved = THRTAB_NONE;
        s->heap = arena_create(0);
        ok = s->heap != nullptr;
    }
    if (!ok) {
        table_free(t);
        return 0;
    }
    os_mutex_create(&t->lock);
    thrtab_t* none = nullptr;
    // Only one racing creator installs its table; the loser frees its own and returns 0.
    if (!g_table.compare_exchange_strong(none, t, std::memory_order_acq_rel)) {
        os_mutex_free(&t->lock);
        table_free(t);
        return 0;
    }
    return 1;
}

void thrtab_destroy() {
    // The exchange gives the table to one caller only, so two destroys never free it twice.
    thrtab_t* t = g_table.exchange(nullptr, std::memory_order_acq_rel);
    if (t == nullptr) return;
    os_mutex_free(&t->lock);
    table_free(t);
}

thrtab_slot_t* thrtab_register(u32 thread_id) {
    thrtab_t* t = g_table.load(std::memory_order_acquire);
    if (t == nullptr || thread_id == THRTAB_NONE) return nullptr;
    os_mutex_guard g(&t->lock);
    thrtab_slot_t* s = nullptr;
    for (u32 i = 0; i < t->n && s == nullptr; i++)
        if (load(t->slots[i].thread_id) == THRTAB_NONE) s = &t->slots[i];
    if (s == nullptr) return nullptr;
    s->index = static_cast<u32>(s - t->slots);
    s->session_word1 = 0;
    s->session_word2 = 0;
    s->hash_next = nullptr;
    // The id is set before the slot is linked, so a finder that reaches the slot through the chain
    // sees its owner.
    store(s->thread_id, thread_id);
    // The slot is whole before the link that makes it visible.
    thrtab_slot_t** link = &cell_of(t, thread_id);
    while (*link != nullptr) link = &(*link)->hash_next;
    store(*link, s);
    return s;
}

thrtab_slot_t* thrtab_find(u32 thread_id) {
    thrtab_t* t = g_table.load(std::memory_order_acquire);
    if (t == nullptr) return nullptr;
    // A bucket holds several threads, so each slot's id is compared; the acquire loads pair with
    // the release store of the link.
    for (thrtab_slot_t* s = load(cell_of(t, thread_id)); s != nullptr; s = load(s->hash_next))
        if (load(s->thread_id) == thread_id) return s;
    return nullptr;
}

thrtab_slot_t* thrtab_current() { return thrtab_find(os_thread_get_curr_id()); }

void thrtab_tag_set(u32 tag) {
    if (thrtab_slot_t* s = thrtab_current()) store(s->session_tag, tag);
}

void thrtab_tag_clear() { thrtab_tag_set(THRTAB_NONE); }

u32 thrtab_thread_by_session(const thrtab_session_t* session) {
    thrtab_t* t = g_table.load(std::memory_order_acquire);
    // Free slots hold a null session, so a null argument is refused before the scan rather than
    // matching a free slot.
    if (t == nullptr || session == nullptr) return THRTAB_NONE;
    for (u32 i = 0; i < t->n; i++) {
        thrtab_slot_t* s = &t->slots[i];
        if (load(s->session) == session) return load(s->thread_id);
    }
    return THRTAB_NONE;
}

u32 thrtab_other_thread_by_tag(u32 tag, u32 thread_id) {
    thrtab_t* t = g_table.load(std::memory_order_acquire);
    if (t == nullptr) return THRTAB_NONE;
    for (u32 i = 0; i < t->n; i++) {
        thrtab_slot_t* s = &t->slots[i];
        u32 id = load(s->thread_id);
        // Free slots and the given thread are skipped; the first match in index order wins.
        if (id != THRTAB_NONE && id != thread_id && load(s->session_tag) == tag) return id;
    }
    return THRTAB_NONE;
}

u32 thrtab_counters_sum() {
    thrtab_slot_t* s = thrtab_current();
    // The counters are read with plain loads; a run state of 4 gives 0 whatever they hold. The sum
    // wraps modulo 2^32.
    if (s == nullptr || bak_run_state_get() == BAK_RUN_FLUSH) return 0;
    return s->counter1 + s->counter2;
}

u32 thrtab_index_get() {
    thrtab_slot_t* s = thrtab_current();
    return s != nullptr ? s->index : THRTAB_NONE;
}

thrtab_slot_t* thrtab_word_set(u32 value) {
    thrtab_slot_t* s = thrtab_current();
    if (s != nullptr) s->session_word2 = value;
    return s;
}

void thrtab_slot_session_set(thrtab_slot_t* slot, thrtab_session_t* session) {
    if (slot == nullptr) return;
    if (session == nullptr) {
        thrtab_slot_detach(slot);
        return;
    }
    // The tag and the back-link are set before the release store of session, so a thread that
    // finds the session through thrtab_thread_by_session sees them.
    store(slot->session_tag, session->tag);
    session->slot = slot;
    store(slot->session, session);
}

void thrtab_session_attach(thrtab_session_t* session) { thrtab_slot_session_set(thrtab_current(), session); }

// Leaves session_tag as it is; thrtab_slot_reset clears that too.
void thrtab_slot_detach(thrtab_slot_t* slot) {
    if (slot == nullptr) return;
    store(slot->session, static_cast<thrtab_session_t*>(nullptr));
    slot->session_word1 = 0;
    slot->session_word2 = 0;
}

void thrtab_slot_reset(thrtab_slot_t* slot) {
    if (slot == nullptr) return;
    thrtab_slot_detach(slot);
    store(slot->session_tag, THRTAB_NONE);
}

void thrtab_rec_tag_set(u32* record, u32 value) {
    if (record != nullptr) record[3] = value;
}
