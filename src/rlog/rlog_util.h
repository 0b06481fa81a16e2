// Helpers shared by the redo log, the catalogue and the mini-transaction: the
// spin latch, the rule of which databases keep redo, and the tag reader.
#pragma once

#include "os/os_sync.h"
#include "os/os_types.h"

// Many shared holders or one exclusive holder. Waiters sleep outside the
// critical section, so a holder may keep the latch across long work (file
// I/O, whole catalogue transactions). Not recursive for an exclusive holder.
struct latch_spin_t {
    u32 flag;          // 1 while held, shared or exclusive
    u32 shared_count;  // shared holders; 0 while held exclusively
    os_mutex_t cs;     // guards the two words
};

void latch_spin_init(latch_spin_t* latch);
void latch_spin_free(latch_spin_t* latch);
void latch_spin_enter_s(latch_spin_t* latch);
void latch_spin_enter_x(latch_spin_t* latch);
void latch_spin_exit(latch_spin_t* latch);

// Bit 15 of a database id marks a temporary database.
inline constexpr u16 RLOG3_DB_TEMP_BIT = 0x8000;

// Database 1 and the temporary databases keep no redo.
inline int rlog3_db_no_redo(u16 db_id) { return db_id == 1 || (db_id & RLOG3_DB_TEMP_BIT) != 0; }
inline int rlog3_db_is_zero(u16 db_id) { return db_id == 0; }

// Copies the two tag characters at buf into out (3 bytes) and terminates it.
void util_tag2_get(const void* buf, char* out);
