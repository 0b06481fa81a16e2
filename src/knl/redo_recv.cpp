// The engine's side of recovery: the parser that checks a record before it
// is queued, the applier the apply thread calls, and the write of every
// replayed page. The pool registers them with the redo log when it starts.
#include "knl/redo_recv.h"

#include "knl/buf3.h"
#include "knl/minitx.h"
#include "knl/redo_rec.h"
#include "rlog/rlog3_recv.h"
#include "rlog/rlog3_sys.h"

static_assert(RLOG3_REC_PAD == REDO_PAD && RLOG3_REC_TIME_MARK == REDO_TIME_MARK);

u32 redo_recv_parse(const u8* rec, u32 avail, rlog3_rec_info_t* out) {
    return redo_rec_parse_checked(rec, avail, &out->group_id, &out->file_id, &out->page_no, &out->hdr_len, &out->type);
}

int redo_recv_apply(u16 db_id, lsn_t end, const rlog3_rec_info_t* info, const u8* rec) {
    minitx_t m;
    minitx_start(&m, db_id);
    minitx_log_mode_set(&m, MINITX_LOG_NONE);
    minitx_lsn_set(&m, end);
    int ok = redo_rec_apply(&m, info->group_id, info->file_id, info->page_no, rec, info->hdr_len);
    minitx_commit(&m);
    return ok;
}

namespace {

bool same_run(const rlog3_rec_ref_t* a, const rlog3_rec_ref_t* b) {
    return a->end == b->end && a->info.page_no == b->info.page_no && a->info.file_id == b->info.file_id &&
           a->info.group_id == b->info.group_id && redo_rec_is_frame_store(b->info.type);
}

}  // namespace

int redo_recv_apply_batch(u16 db_id, const rlog3_rec_ref_t* recs, u32 n) {
    int ok = 1;
    for (u32 i = 0; i < n;) {
        const rlog3_rec_ref_t* r = &recs[i];
        if (!redo_rec_is_frame_store(r->info.type)) {
            if (!redo_recv_apply(db_id, r->end, &r->info, r->rec)) ok = 0;
            i++;
            continue;
        }
        // The records of one page in one group lie back to back in the log
        // order; applied on one fix and latch they give the page what one
        // mini-transaction each would: the same bytes, the same LSN.
        u32 j = i + 1;
        while (j < n && same_run(r, &recs[j])) j++;
        minitx_t m;
        minitx_start(&m, db_id);
        minitx_log_mode_set(&m, MINITX_LOG_NONE);
        minitx_lsn_set(&m, r->end);
        page_addr_t a = {r->info.group_id, r->info.file_id, r->info.page_no};
        u8* frame = buf3_page_get(&m, &a, BUF3_GET_WAIT, BUF3_LATCH_X);
        bool stored = false;
        for (u32 k = i; k < j; k++) {
            if (redo_rec_apply_held(&m, &a, frame, recs[k].rec, recs[k].info.hdr_len)) stored = true;
            else ok = 0;
        }
        if (stored) minitx_frame_modified_set(&m, frame);
        minitx_commit(&m);
        i = j;
    }
    return ok;
}

void redo_recv_pages_flush(u16 db_id) {
    buf3_db_pages_flush(db_id, 1);
    buf3_io_wait_all();
}

void redo_recv_page_prefetch(u16 db_id, const rlog3_rec_info_t* info) {
    // A page the pool lacks is read by the I/O threads meanwhile; no fix and
    // no latch are taken, so the apply thread's own get decides as ever.
    minitx_t m;
    minitx_start(&m, db_id);
    page_addr_t a = {info->group_id, info->file_id, info->page_no};
    buf3_page_get(&m, &a, BUF3_GET_NOFIX, BUF3_LATCH_NONE);
    minitx_commit(&m);
}

void redo_recv_hooks_set(int on) {
    rlog3_hooks.recover = on ? rlog3_recover : nullptr;
    rlog3_hooks.rec_parse = on ? redo_recv_parse : nullptr;
    rlog3_hooks.recs_apply = on ? redo_recv_apply_batch : nullptr;
    rlog3_hooks.db_pages_flush = on ? redo_recv_pages_flush : nullptr;
    rlog3_hooks.page_prefetch = on ? redo_recv_page_prefetch : nullptr;
}
