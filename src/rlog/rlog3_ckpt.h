// The per-database entries of a checkpoint: the redo log's flush of every
// log fills the redo ends, the buffer pool's checkpoint flush the rest.
#pragma once

#include "os/os_types.h"

struct rlog3_ckpt_entry_t {
    lsn_t target;    // the buffer pool's target for the database
    lsn_t redo_end;  // the log's end address, durable before pages are written
    u32 count;
    u32 end;
};
