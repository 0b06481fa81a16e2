// Committers on many threads: one log, one writer, many waits served by each
// write and flush.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "ctl/ctl_catalog.h"
#include "knl/minitx.h"
#include "knl/redo_rec.h"
#include "rlog/rlog3_addr.h"
#include "rlog/rlog3_log.h"
#include "rlog_log_fixture.h"
#include "util/util_byte.h"

namespace {

class LogThreads : public zt_rlog::LogTest {};

struct Commit {
    lsn_t lsn;
    u32 thread;
    u32 seq;
    u32 records;
};

// Where each byte of the log's data stream stands: its page and the offset
// just after it.
struct BytePos {
    u32 window;
    u32 page;
    u16 after;
};

TEST_F(LogThreads, EightCommittersEachMiniTransactionOnceInCommitOrder) {
    // Small buffers: hand-overs inside appends, appends waiting for
    // buffers, and a switch into the second file.
    boot(512, 8, 32);
    ASSERT_EQ(make_db(2, "DB1", 3, 1, 1), 0);
    u32 magic = zt_test::test_db_find(2)->stamp;
    constexpr u32 THREADS = 8, EACH = 600;
    std::vector<std::vector<Commit>> got(THREADS);
    std::vector<std::thread> ts;
    for (u32 t = 0; t < THREADS; t++) {
        ts.emplace_back([&, t] {
            for (u32 i = 0; i < EACH; i++) {
                u32 k = 1 + (i * 7 + t) % 40;
                minitx_t m;
                minitx_start(&m, 2);
                // Page-less records: file t + 1, page i, offsets 0 .. k - 1.
                for (u32 j = 0; j < k; j++)
                    redo_rec_write_u32(&m, 0, static_cast<u16>(t + 1), i, static_cast<u16>(j), (t << 24) | (i << 8) | j | 1);
                minitx_commit(&m);
                got[t].push_back({m.lsn, t, i, k});
                if (i % 5 == 0) {
                    rlog3_flush_to_lsn(2, m.lsn);
                    EXPECT_GE(rlog3_flushed_lsn_get(2), m.lsn);
                }
            }
        });
    }
    for (auto& th : ts) th.join();
    rlog3_flush_to_lsn(2, LSN_MAX);

    std::vector<Commit> all;
    for (auto& v : got) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end(), [](const Commit& a, const Commit& b) { return a.lsn < b.lsn; });
    for (size_t i = 1; i < all.size(); i++) ASSERT_LT(all[i - 1].lsn, all[i].lsn);

    std::vector<zt_rlog::LogPage> p = pages("DB1", 3, magic);
    ASSERT_GT(p.size(), 2040u) << "the log should have reached its second file";
    std::vector<u8> s;
    std::vector<BytePos> pos;
    for (size_t i = 0; i < p.size(); i++) {
        if (i > 0) {
            ASSERT_EQ(p[i].page, p[i - 1].page + 1) << "a gap in the stream";
        }
        for (size_t b = 0; b < p[i].data.size(); b++) {
            s.push_back(p[i].data[b]);
            pos.push_back({p[i].window, p[i].page, static_cast<u16>(16 + b + 1)});
        }
    }
    // The stream is the commits' records, each commit's together, in the
    // order of their LSNs, each ending where its LSN says.
    size_t at = 0;
    for (const Commit& c : all) {
        for (u32 j = 0; j < c.records; j++) {
            page_addr_t a;
            u16 hl;
            u8 type, form;
            ASSERT_LT(at, s.size());
            u16 n = redo_rec_len_parse(s.data() + at, static_cast<u32>(s.size() - at), &a, &hl, &type, &form);
            ASSERT_GT(n, 0u) << "at " << at;
            ASSERT_EQ(type, REDO_WRITE_U32);
            ASSERT_EQ(a.file_id, c.thread + 1);
            ASSERT_EQ(a.page_no, c.seq);
            ASSERT_EQ(le_read_u16(s.data() + at + hl), j);
            at += n;
        }
        const BytePos& e = pos[at - 1];
        ASSERT_EQ(rlog3_lsn_from_pos(e.window, e.page, e.after), c.lsn);
    }
    EXPECT_EQ(at, s.size());
}

}  // namespace
