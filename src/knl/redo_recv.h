// The engine's side of recovery, registered with the redo log by the pool.
#pragma once

#include "os/os_types.h"

struct rlog3_rec_info_t;
struct rlog3_rec_ref_t;

u32 redo_recv_parse(const u8* rec, u32 avail, rlog3_rec_info_t* out);
int redo_recv_apply(u16 db_id, lsn_t end, const rlog3_rec_info_t* info, const u8* rec);
// Records in log order: a run of stores into one page from one group goes
// into one mini-transaction on the frame fetched once; any other record
// into one of its own (redo_recv_apply).
int redo_recv_apply_batch(u16 db_id, const rlog3_rec_ref_t* recs, u32 n);
void redo_recv_pages_flush(u16 db_id);
void redo_recv_page_prefetch(u16 db_id, const rlog3_rec_info_t* info);
// Registers (1) or clears (0) the hooks, recovery itself among them.
void redo_recv_hooks_set(int on);
