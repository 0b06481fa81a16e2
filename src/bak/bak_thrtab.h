// The thread context table: one slot per server worker thread, found by the
// thread's id, holding the thread's own memory heap and its link to the
// session it serves. The server's start-up makes the table and registers its
// threads; in this library nothing does, so every lookup finds no slot.
//
// Registration takes the table's lock and publishes a slot's hash link with a
// release store; lookups read the links with acquire loads and take no lock,
// so a thread may register while others look up. Each thread then changes
// only its own slot; the words that other threads read (thread id, session,
// session tag) are atomics.
#pragma once

#include "os/os_types.h"

struct arena_t;
struct thrtab_slot_t;

// No thread, tag or index.
inline constexpr u32 THRTAB_NONE = 0xFFFFFFFF;
inline constexpr u32 THRTAB_PAGES_PER_EXTENT = 64;

// What the table knows of a session of the session layer: its tag word and
// the slot that serves it.
struct thrtab_session_t {
    u32 tag;
    thrtab_slot_t* slot;
};

struct thrtab_slot_t {
    u32 index;             // position in the slot array
    u32 thread_id;         // THRTAB_NONE while free
    arena_t* heap;         // the thread's own heap
    u32 session_tag;       // THRTAB_NONE when none
    u32 page_size;         // the page size when the table was made
    u32 pages_per_extent;
    u32 counter1;
    u32 counter2;
    u32 session_word1;     // cleared with the session
    u32 session_word2;     // set by thrtab_word_set
    thrtab_slot_t* hash_next;
    thrtab_session_t* session;
    u32 session_reserved;  // the session layer's; THRTAB_NONE at creation
};

// Makes the table of n slots, every slot free: 1, or 0 when it exists, n is
// 0, or memory cannot be had.
int thrtab_create(u32 n);
// Frees every slot's heap, the slots and the hash table. No thread may use
// the table any more.
void thrtab_destroy();
// Gives the first free slot to the thread: the slot, or null when none is free.
thrtab_slot_t* thrtab_register(u32 thread_id);
// The slot of a thread, or null.
thrtab_slot_t* thrtab_find(u32 thread_id);
// The calling thread's slot, or null.
thrtab_slot_t* thrtab_current();
void thrtab_tag_set(u32 tag);
void thrtab_tag_clear();
// The thread id of the slot serving the session, or THRTAB_NONE.
u32 thrtab_thread_by_session(const thrtab_session_t* session);
// The thread id of a slot with the tag and another thread id, or THRTAB_NONE.
u32 thrtab_other_thread_by_tag(u32 tag, u32 thread_id);
// The sum of the calling thread's two counters; 0 without a slot or while
// the backup's run state is 4.
u32 thrtab_counters_sum();
u32 thrtab_index_get();
// Sets the calling thread's second session word: its slot, or null.
thrtab_slot_t* thrtab_word_set(u32 value);
// Attaches the session to the calling thread's slot (null detaches).
void thrtab_session_attach(thrtab_session_t* session);
void thrtab_slot_session_set(thrtab_slot_t* slot, thrtab_session_t* session);
// Clears session, tag and session words / session and session words.
void thrtab_slot_reset(thrtab_slot_t* slot);
void thrtab_slot_detach(thrtab_slot_t* slot);
// Stores the value in the fourth word of a record of four words.
void thrtab_rec_tag_set(u32* record, u32 value);
