// Process-wide state of the backup side that lives from the library start
// to its stop: the run-state word, the last-error word and the piece counter.
#pragma once

#include "os/os_types.h"

// Run states: 0 after the start, 5 while a backup runs, 1 after a backup
// ended. The server engine's parts behave differently in states 1 and 4.
inline constexpr u32 BAK_RUN_IDLE = 0;
inline constexpr u32 BAK_RUN_ENDED = 1;
inline constexpr u32 BAK_RUN_FLUSH = 4;
inline constexpr u32 BAK_RUN_ACTIVE = 5;

// The run-state word, read without its lock by the server engine.
extern volatile u32 bak_run_state;
// Numbers generated piece names; set to 0 at start, at each preparation and
// after each successful backup.
extern u32 bak_piece_counter;

void bak_run_state_init();
void bak_run_state_free();
void bak_run_state_set(u32 state);
u32 bak_run_state_get();
// The run state as the server engine reads it: without the lock, one atomic
// load (every store to the word is atomic).
inline u32 bak_run_state_peek() { return __atomic_load_n(&bak_run_state, __ATOMIC_ACQUIRE); }
// Sets the run state to 5 unless a backup runs already: 1, or 0 when the
// state was 5.
int bak_run_state_begin();

// A backup and a restore of one database would each read or write what the
// other is changing, so neither starts while the other works on that
// database (names compared without regard to letter case). Under the backup
// lock, which also guards the restore's state word.
// The run state becomes 5 for a backup of db_name: 1, or 0 when a backup
// runs already or a restore works on that database.
int bak_run_begin(const char* db_name);
// The run state becomes 1 and the backup's database is free again.
void bak_run_end();
// A restore starts on db_name: 1, or 0 while a backup of it runs.
int bak_restore_claim(const char* db_name);
void bak_restore_unclaim();

// The result of the last backup, under the backup lock.
void bak_last_error_set(i32 code);
i32 bak_last_error_get();

// The backup side of the library start: the backup lock, the list path
// (CTL_PATH1 + "/zt.blt") and the list. 0 when the list path would be longer
// than 256 characters.
int bak_sys_init();
void bak_sys_destroy();
