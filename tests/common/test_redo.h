// Replaying the redo a test collected: every record of a stream parsed and
// applied in one mini-transaction of log mode 104, as recovery applies it.
// No test framework here.
#pragma once

#include <vector>

#include "knl/minitx.h"
#include "knl/redo_rec.h"
#include "os/os_types.h"

namespace zt_test {

// The mini-transaction's LSN is `lsn`. The number of records applied, or -1
// at the first that is refused; applying logs nothing.
inline int redo_replay(u16 db, const std::vector<u8>& log, lsn_t lsn = LSN_NULL, bool* logged = nullptr) {
    minitx_t m;
    minitx_start(&m, db);
    minitx_log_mode_set(&m, MINITX_LOG_NONE);
    minitx_lsn_set(&m, lsn);
    int n = 0;
    for (size_t at = 0; at < log.size();) {
        page_addr_t a;
        u16 h;
        u8 t, f;
        u16 len = redo_rec_len_parse(log.data() + at, static_cast<u32>(log.size() - at), &a, &h, &t, &f);
        if (len == 0) break;
        if (!redo_rec_apply(&m, a.group_id, a.file_id, a.page_no, log.data() + at, h)) {
            n = -1;
            break;
        }
        at += len;
        n++;
    }
    if (logged != nullptr) *logged = minitx_dbuf_size(m.log) != 0;
    minitx_commit(&m);
    return n;
}

}  // namespace zt_test
