// The first steps of reading a record, inline for the paths that run them
// for every record they look at (a search compares with a record at every
// step): opening the walk and telling the infimum. rec_walk_open and
// rec_is_infimum of rec.h are these.
#pragma once

#include "dta/ipage.h"
#include "dta/rec.h"
#include "dta/tuple.h"
#include "util/util_globals.h"

inline i32 rec_walk_begin(rec_walk_t* w, const rec_t* r, const tuple_t* tpl) {
    const u8* limit = ipage_rec_limit(ipage_page_of(r));
    if (r >= limit || limit - r < 2) return -1;
    const u32 lw = rec_len_width(r);
    if (static_cast<size_t>(limit - r) < 1 + lw) return -1;
    // A length that passes the page's trailer is no record's.
    const size_t len = rec_len_get(r);
    if (len > static_cast<size_t>(limit - r)) return -1;
    const u8* end = r + len;
    const u32 n = tpl->n_fields;
    const u32 map_off = 1 + lw + rec_rowid_width(r);
    const u32 data_off = map_off + rec_status_map_bytes(n);
    if (data_off > static_cast<size_t>(end - r)) return -1;
    w->rec = r;
    w->map = r + map_off;
    w->data = r + data_off;
    w->end = end;
    w->n = n;
    w->lead = tuple_fixed_count(tpl);
    return 0;
}

inline int rec_infimum_test(const rec_t* r) {
    const u8* page = ipage_page_of(r);
    if (r + IPAGE_FIXED_REC_SIZE > page + g_page_size) return 0;
    if (r[6] != 0 || r[7] != 0) return 0;
    if (r[0] == 0 && r[1] == 0) return 1;
    return static_cast<u32>(r - page) == le_read_u16(page + IPAGE_HDR_INFIMUM) ? 1 : 0;
}
