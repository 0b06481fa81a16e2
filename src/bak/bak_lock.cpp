/*
 * Defines the backup lock with its create and free calls.
 */
#include "bak/bak_lock.h"

os_mutex_t bak_lock;

void bak_lock_create() { os_mutex_create(&bak_lock); }

void bak_lock_free() { os_mutex_free(&bak_lock); }
