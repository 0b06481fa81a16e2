// What the two halves of the data file system share: the registry lock's
// scopes and the lookups that assume a lock is held.
#pragma once

#include "dta/fil.h"

// The registry lock for one scope, shared or exclusive.
class fil_registry_shared {
public:
    explicit fil_registry_shared(fil_sys_t* s);
    ~fil_registry_shared();
    fil_registry_shared(const fil_registry_shared&) = delete;
    fil_registry_shared& operator=(const fil_registry_shared&) = delete;

private:
    fil_sys_t* s_;
};

class fil_registry_excl {
public:
    explicit fil_registry_excl(fil_sys_t* s);
    ~fil_registry_excl();
    fil_registry_excl(const fil_registry_excl&) = delete;
    fil_registry_excl& operator=(const fil_registry_excl&) = delete;

private:
    fil_sys_t* s_;
};

// Lookups for a caller that holds the file-system mutex or the registry lock.
fil_db_t* fil_db_find(fil_sys_t* s, u16 db_id);
fil_group_t* fil_group_find(fil_sys_t* s, u16 db_id, u16 group_id);
fil_file_t* fil_file_find(fil_sys_t* s, u16 db_id, u16 group_id, u16 file_id);
fil_file_t* fil_path_find(fil_sys_t* s, const char* path);
int fil_group_has_open_file(const fil_group_t* g);
int fil_db_has_open_file(const fil_db_t* d);

// Opens the file when it is closed: 1, or 0 with a trace line naming the
// path. The file-system mutex is held; the registry lock is not.
int fil_file_open_locked(fil_sys_t* s, fil_file_t* f);
// Closes the file when it is open. The mutex and the registry lock
// (exclusively) are held, and no transfer is in flight.
void fil_file_close_locked(fil_sys_t* s, fil_file_t* f);
// Returns once no asynchronous transfer is in flight. Called holding the
// registry lock exclusively, so that none can start.
void fil_transfers_wait();
