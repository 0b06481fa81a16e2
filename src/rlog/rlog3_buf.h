// A log buffer: a run of log pages filled by the append and handed to the
// log's writer when full.
#pragma once

#include "os/os_types.h"

struct rlog3_buf_t {
    // End of the buffer's data once handed over; the null address while filling.
    lsn_t end_lsn;
    u32 pages_used;
    // Log page 0 of the buffer; page i follows at i x the log page size.
    u8* data;
    rlog3_buf_t* prev;
    rlog3_buf_t* next;
};
