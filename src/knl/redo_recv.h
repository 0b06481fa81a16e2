// The engine's side of recovery, registered with the redo log by the pool.
#pragma once

#include "os/os_types.h"

struct rlog3_rec_info_t;

u32 redo_recv_parse(const u8* rec, u32 avail, rlog3_rec_info_t* out);
int redo_recv_apply(u16 db_id, lsn_t end, const rlog3_rec_info_t* info, const u8* rec);
void redo_recv_pages_flush(u16 db_id);
void redo_recv_page_prefetch(u16 db_id, const rlog3_rec_info_t* info);
// Registers (1) or clears (0) the hooks, recovery itself among them.
void redo_recv_hooks_set(int on);
