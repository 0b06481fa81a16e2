// Fixtures of the index-page tests and the ipage fuzz target: records built
// from one small layout (an INTEGER key and a VARCHAR payload) with row ids
// of every width, the bytes of a mini-transaction's log, and the replay of
// a log on the pool's pages. No test framework here.
#pragma once

#include <cstring>
#include <vector>

#include "dta/ipage.h"
#include "dta/rec.h"
#include "dta/tuple.h"
#include "knl/minitx.h"
#include "knl/redo_rec.h"
#include "rec_test_util.h"
#include "test_redo.h"

namespace ipage_test {

// The layout: column 0 INTEGER (updatable in place), column 1 VARCHAR(400).
inline tuple_t* layout(zt_rec_test::Kit* kit) {
    return kit->tpl({{VAL_TYPE_INTEGER}, {VAL_TYPE_VARCHAR, 400}}, {0});
}

// A record of the layout: key, row id and a payload of n bytes of `fill`.
inline std::vector<u8> record(tuple_t* tpl, i32 key, u64 rowid, u32 n, u8 fill) {
    std::vector<u8> payload(n, fill);
    u8 k[4];
    le_write_u32(k, static_cast<u32>(key));
    zt_rec_test::Kit::set(tpl, 0, k, 4);
    zt_rec_test::Kit::set(tpl, 1, payload.data(), n);
    tuple_rowid_set(tpl, rowid);
    std::vector<u8> buf(REC_BUILD_BUF_SIZE);
    rec_t* r = rec_build(tpl, buf.data(), static_cast<u32>(buf.size()));
    if (r == nullptr) return {};
    return std::vector<u8>(r, r + rec_len_get(r));
}

// A record of `len` bytes (5 or more) that only its length describes: its
// flag and length, then `fill`. The page code reads nothing else of it.
inline std::vector<u8> raw_record(u32 len, u8 fill) {
    std::vector<u8> r(len, fill);
    if (len <= 255) {
        r[0] = 0;
        r[1] = static_cast<u8>(len);
    } else {
        r[0] = REC_FLAG_LEN2;
        le_write_u16(r.data() + 1, static_cast<u16>(len));
    }
    return r;
}

inline std::vector<u8> log_bytes(const minitx_t* mtr) {
    std::vector<u8> out;
    for (const minitx_dbuf_block_t* b = minitx_dbuf_first_block(mtr->log); b != nullptr; b = minitx_dbuf_block_next(b))
        out.insert(out.end(), b->data, b->data + b->used);
    return out;
}

// Applies every record of a log as recovery does (test_redo.h).
inline int replay(u16 db, const std::vector<u8>& log, lsn_t lsn = LSN_NULL) { return zt_test::redo_replay(db, log, lsn); }

// The user records of a page in slot order, as byte strings.
inline std::vector<std::vector<u8>> user_records(const u8* page) {
    std::vector<std::vector<u8>> out;
    u32 n = ipage_slot_count_get(page);
    for (u32 i = 1; i + 1 < n; i++) {
        const rec_t* r = ipage_slot_rec(page, i);
        out.emplace_back(r, r + rec_len_get(r));
    }
    return out;
}

}  // namespace ipage_test
