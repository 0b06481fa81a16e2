// The backup lock: serialises the backup's parameters, its last error and
// the restore's state word, and the set getters' reads beside a backup. It
// may be held when the backup-list lock is taken, never the other way round.
#pragma once

#include "os/os_sync.h"

extern os_mutex_t bak_lock;

// Made by the library start, freed by its stop.
void bak_lock_create();
void bak_lock_free();
