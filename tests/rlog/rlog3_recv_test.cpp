// Roll-forward recovery on a sample server whose engine and redo log run:
// pages changed through mini-transactions, the data files put back as the
// checkpoint left them, the log read again at the next start; and logs
// doctored page by page (a test writer of log pages) for the tail, the
// bounds, the marks and the malformed groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bak/bak_state.h"
#include "dtm/dtm_packed.h"
#include "dta/dta_layout.h"
#include "dta/fil.h"
#include "ini/ini.h"
#include "knl/buf3.h"
#include "knl/chkpnt.h"
#include "knl/minitx.h"
#include "knl/redo_rec.h"
#include "os/os_file.h"
#include "rlog/rlog3_addr.h"
#include "rlog/rlog3_hdr.h"
#include "rlog/rlog3_log.h"
#include "rlog/rlog3_recv.h"
#include "rlog/rlog3_sys.h"
#include "rlog_log_fixture.h"
#include "sample.h"
#include "test_dir.h"
#include "util/util_byte.h"
#include "util/util_globals.h"
#include "ztback.h"

namespace {

constexpr u16 GROUP = 0, FILE0 = 0;

class Recovery : public zt_test::DirTest {
protected:
    std::string root;
    sample_paths_t paths{};
    std::vector<sample_file_t> files;
    std::string redo0, redo1;
    u16 db = 0;
    bool lib = false, engine = false, log = false;
    // Log buffers of 16 pages: enough for the largest mini-transaction.
    u32 buf_pool = 4;

    void SetUp() override {
        zt_test::DirTest::SetUp();
        make("srv");
    }
    void make(const std::string& name) {
        files.clear();
        sample_opts_t o;
        sample_opts_default(&o);
        o.data_files = 1;
        o.data_file_bytes = 1u << 20;
        o.roll_files = 1;
        o.roll_file_bytes = 1u << 20;
        o.redo_files = 2;
        o.redo_file_bytes = 1u << 20;
        root = dir.path(name);
        ASSERT_EQ(sample_make(root.c_str(), &o), 0);
        ASSERT_EQ(sample_paths_get(root.c_str(), &paths), 0);
        sample_file_t buf[16];
        u32 n = 0;
        ASSERT_EQ(sample_db_files(root.c_str(), "DB1", buf, 16, &n), 0);
        files.assign(buf, buf + n);
        for (const sample_file_t& f : files)
            if (f.group_id == SAMPLE_GROUP_RLOG) (f.file_id == 0 ? redo0 : redo1) = f.path;
        db = sample_db_id(0);
    }
    void TearDown() override {
        stop();
        os_fault_seam_reset();
        rlog3_recv_read_bytes = RLOG3_RECV_READ_BYTES;
        rlog3_sys_running = 0;
        ini_defaults_set();
    }
    void start(bool expect_open = true) {
        ASSERT_EQ(dll_sys_init(paths.ini), 1);
        lib = true;
        ASSERT_EQ(sample_engine_start(root.c_str(), 64), 0);
        engine = true;
        ini_params.log_buf_pool_size = buf_pool;
        ini_params.log_buf_size = 16;
        ini_params.log_recv_buf_size = 1;
        ASSERT_EQ(rlog3_sys_init(), 0);
        log = true;
        if (expect_open) {
            rlog3_log_t* l = rlog3_log_get(db);
            ASSERT_NE(l, nullptr);
            rlog3_log_release(l);
        }
    }
    void stop() {
        if (log) rlog3_sys_close();
        if (engine) sample_engine_stop();
        if (lib) dll_sys_destroy();
        log = engine = lib = false;
    }
    std::string data0() const {
        for (const sample_file_t& f : files)
            if (f.group_id == GROUP && f.file_id == FILE0) return f.path;
        return "";
    }
    // One mini-transaction writing v at off of each page: its end.
    lsn_t change(const std::vector<u32>& pages, u16 off, u32 v, u32 words = 1) {
        minitx_t m;
        minitx_start(&m, db);
        for (u32 p : pages) {
            page_addr_t a = {GROUP, FILE0, p};
            u8* f = buf3_page_get(&m, &a, BUF3_GET_WAIT, BUF3_LATCH_X);
            for (u32 k = 0; k < words; k++) minitx_write_u32(&m, f + off + 4 * k, v);
        }
        minitx_commit(&m);
        return m.lsn;
    }
    lsn_t mark(const char* text) {
        dtm_packed_t t;
        EXPECT_EQ(dtm_packed_from_text(text, &t), 0);
        minitx_t m;
        minitx_start(&m, db);
        EXPECT_EQ(redo_rec_mark_write(&m, t.b), 1);
        minitx_commit(&m);
        return m.lsn;
    }
    void durable() { rlog3_flush_to_lsn(db, LSN_MAX); }
    u32 word(u32 page, u16 off) {
        std::vector<u8> f = zt_test::read_file(data0());
        return le_read_u32(f.data() + u64{page} * g_page_size + off);
    }
    // Keeps the data files as they are now (the checkpoint's state), to put
    // back after a "crash".
    std::vector<u8> saved;
    void save_data() { saved = zt_test::read_file(data0()); }
    void crash() {
        durable();
        stop();
        zt_test::write_file(data0(), saved.data(), saved.size());
    }
    std::vector<u8> hdr(const std::string& p) {
        std::vector<u8> h = zt_test::read_file(p);
        h.resize(RLOG3_HDR_SIZE);
        return h;
    }
    void hdr_put(const std::string& p, std::vector<u8> h) { ASSERT_EQ(rlog3_hdr_write(p.c_str(), h.data()), 1); }
    // Log page i of the first redo file, as bytes.
    std::vector<u8> log_page(u64 i) {
        std::vector<u8> f = zt_test::read_file(redo0);
        return std::vector<u8>(f.begin() + static_cast<long>(i * g_rlog_page_size),
                               f.begin() + static_cast<long>((i + 1) * g_rlog_page_size));
    }
    void log_page_put(u64 i, const std::vector<u8>& p) {
        std::vector<u8> f = zt_test::read_file(redo0);
        memcpy(f.data() + i * g_rlog_page_size, p.data(), p.size());
        zt_test::write_file(redo0, f.data(), f.size());
    }
    u64 page_index_of(lsn_t a) {
        std::vector<u8> p = log_page(rlog3_hdr_pages());
        return rlog3_lsn_file_page(a, le_read_u32(p.data()), le_read_u32(p.data() + 4));
    }
    std::vector<std::string> archives() const { return zt_rlog::archive_files(std::string(paths.arch) + "/DB1"); }
    // A full checkpoint that archives (type 3), or one that does not (2).
    void checkpoint(u32 type) { chkpnt_run(type, 0, 100); }
    // The first redo file rewritten as a restore with the database's
    // archive folder leaves it: state 4 at the restored address.
    void restore_hdr_arch(lsn_t restored) {
        char slots[1][RLOG3_PATH_ARG_SLOT] = {};
        std::string folder = std::string(paths.arch) + "/DB1";
        ASSERT_LT(folder.size(), sizeof slots[0]);
        memcpy(slots[0], folder.c_str(), folder.size() + 1);
        ASSERT_EQ(rlog3_hdr_restore_write(RLOG3_STATE_RESTORED_ARCH, redo0.c_str(), restored, 1, slots), 1);
    }
};

TEST_F(Recovery, ACrashAfterCommitsReplaysEveryCommittedChange) {
    start();
    save_data();
    lsn_t before = rlog3_ckpt_lsn_get(db);
    for (u32 k = 0; k < 40; k++) change({10 + k % 7, 20 + k % 5}, static_cast<u16>(200 + 4 * (k % 16)), 0xA0000 + k);
    crash();
    EXPECT_NE(word(10, 200), 0xA0000u);
    EXPECT_EQ(rlog3_hdr_state_get(hdr(redo0).data()), RLOG3_STATE_IN_USE);
    rlog3_recovered_take();
    start();
    EXPECT_EQ(rlog3_recovered_take(), 1u);
    // Every change replayed and written before the log opened.
    for (u32 k = 24; k < 40; k++)
        EXPECT_EQ(word(10 + k % 7, static_cast<u16>(200 + 4 * (k % 16))), 0xA0000 + k) << k;
    EXPECT_GT(rlog3_ckpt_lsn_get(db), before);
    EXPECT_EQ(rlog3_ckpt_lsn_get(db), rlog3_end_lsn_get(db));
    // The log goes on: a new change and a second crash replay onto it.
    save_data();
    lsn_t l = change({30}, 300, 0xBEEF);
    EXPECT_GT(l, rlog3_ckpt_lsn_get(db));
    crash();
    start();
    EXPECT_EQ(word(30, 300), 0xBEEFu);
}

TEST_F(Recovery, HalfAThirdMiniTransactionIsNotAppliedAndTheLastPageIsCut) {
    start();
    save_data();
    change({11}, 400, 1);
    lsn_t second = change({12}, 400, 2);
    crash();
    // The third: a page that goes on from the last one with bytes of a
    // mini-transaction that never ended (no end in the page).
    u64 i = page_index_of(second);
    std::vector<u8> last = log_page(i);
    u16 used = rlog3_page_used_get(last.data());
    ASSERT_EQ(rlog3_page_mtr_end_get(last.data()), used);
    // A record writing page 13 at 400, cut before its mini-transaction ends.
    u8 rec[9] = {static_cast<u8>((1 << 4) | REDO_WRITE_U32), 13, 0, 0x90, 1, 3, 0, 0, 0};
    std::vector<u8> next(g_rlog_page_size, 0);
    rlog3_page_hdr_init(next.data(), le_read_u32(last.data()), le_read_u32(last.data() + 4) + 1,
                        le_read_u32(last.data() + 12));
    memcpy(next.data() + 16, rec, sizeof rec);
    rlog3_page_used_set(next.data(), 16 + sizeof rec);
    // Bytes of it after the end of the second in the last page too.
    memcpy(last.data() + used, rec, 4);
    rlog3_page_used_set(last.data(), static_cast<u16>(used + 4));
    log_page_put(i, last);
    log_page_put(i + 1, next);
    start();
    EXPECT_EQ(word(11, 400), 1u);
    EXPECT_EQ(word(12, 400), 2u);
    EXPECT_NE(word(13, 400), 0x30103u);
    EXPECT_EQ(rlog3_end_lsn_get(db), second);
    stop();
    std::vector<u8> cut = log_page(i);
    EXPECT_EQ(rlog3_page_used_get(cut.data()), used);
    EXPECT_EQ(rlog3_page_mtr_end_get(cut.data()), used);
    // The unfinished tail is gone: zeroed past the cut.
    EXPECT_EQ(log_page(i + 1), std::vector<u8>(g_rlog_page_size, 0));
}

TEST_F(Recovery, ATornTailIsNeverAppliedAfterNewRedoAndACrash) {
    start();
    save_data();
    lsn_t first = change({14}, 500, 7);
    crash();
    u64 i = page_index_of(first);
    std::vector<u8> last = log_page(i);
    // A whole but unfinished mini-transaction's page past the cut.
    u8 rec[9] = {static_cast<u8>((1 << 4) | REDO_WRITE_U32), 15, 0, 0xF4, 1, 9, 0, 0, 0};
    std::vector<u8> next(g_rlog_page_size, 0);
    rlog3_page_hdr_init(next.data(), le_read_u32(last.data()), le_read_u32(last.data() + 4) + 1,
                        le_read_u32(last.data() + 12));
    memcpy(next.data() + 16, rec, sizeof rec);
    rlog3_page_used_set(next.data(), 16 + sizeof rec);
    log_page_put(i + 1, next);
    start();
    EXPECT_EQ(word(14, 500), 7u);
    // New redo on the next page, then a crash: the old tail stays away.
    save_data();
    change({16}, 500, 8);
    crash();
    start();
    EXPECT_EQ(word(16, 500), 8u);
    EXPECT_NE(word(15, 500), 9u);
}

TEST_F(Recovery, PageFieldsOutOfRangeEndTheLog) {
    struct Case {
        const char* what;
        u16 used, mtr_end;
    };
    const Case cases[] = {{"used below the header", 10, 0},
                          {"used past the page", 600, 0},
                          {"end past used", 40, 41},
                          {"end inside the header", 40, 9}};
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make("srv_case" + std::to_string(k++));
        start();
        save_data();
        lsn_t first = change({17}, 520, 1);
        lsn_t second = change({18}, 520, 2);
        crash();
        u64 i = page_index_of(second);
        ASSERT_EQ(page_index_of(first), i);
        std::vector<u8> p = log_page(i);
        rlog3_page_used_set(p.data(), c.used);
        rlog3_page_mtr_end_set(p.data(), c.mtr_end);
        log_page_put(i, p);
        start();
        // The page is not read: neither change is replayed.
        EXPECT_NE(word(17, 520), 1u);
        EXPECT_NE(word(18, 520), 2u);
        stop();
    }
}

// A group of two whole records, the second of which writes past its page.
std::vector<u8> bad_group() {
    std::vector<u8> g = {static_cast<u8>((1 << 4) | REDO_WRITE_U32), 19, 0, 0x10, 2, 1, 0, 0, 0,
                         static_cast<u8>((1 << 4) | REDO_WRITE_U32), 19, 0, 0xFF, 0xFF, 1, 0, 0, 0};
    return g;
}

TEST_F(Recovery, ABadGroupBeforeGoodPagesFailsAndAPadPasses) {
    start();
    save_data();
    lsn_t first = change({20}, 540, 5);
    crash();
    u64 i = page_index_of(first);
    std::vector<u8> last = log_page(i);
    u32 w = le_read_u32(last.data()), q = le_read_u32(last.data() + 4), mg = le_read_u32(last.data() + 12);
    std::vector<u8> g = bad_group();
    std::vector<u8> p1(g_rlog_page_size, 0), p2(g_rlog_page_size, 0);
    rlog3_page_hdr_init(p1.data(), w, q + 1, mg);
    memcpy(p1.data() + 16, g.data(), g.size());
    rlog3_page_used_set(p1.data(), static_cast<u16>(16 + g.size()));
    rlog3_page_mtr_end_set(p1.data(), static_cast<u16>(16 + g.size()));
    // A torn last page: the log ends at the group before; the first change
    // is replayed, nothing of the bad group is.
    log_page_put(i + 1, p1);
    std::vector<u8> redo_copy = zt_test::read_file(redo0);
    start();
    EXPECT_EQ(word(20, 540), 5u);
    EXPECT_NE(word(19, 0x210), 1u);
    EXPECT_EQ(rlog3_end_lsn_get(db), first);
    stop();

    // The same group with a good page after it: the open fails.
    zt_test::write_file(redo0, redo_copy.data(), redo_copy.size());
    zt_test::write_file(data0(), saved.data(), saved.size());
    // (the header as the crash left it)
    std::vector<u8> pad(g_rlog_page_size, 0);
    rlog3_page_hdr_init(pad.data(), w, q + 2, mg);
    pad[16] = REDO_PAD;
    pad[17] = REDO_PAD;
    rlog3_page_used_set(pad.data(), 18);
    rlog3_page_mtr_end_set(pad.data(), 18);
    log_page_put(i + 2, pad);
    start(false);
    EXPECT_EQ(rlog3_log_get(db), nullptr);
    stop();

    // Pads alone are a good group: they pass and the log ends after them.
    zt_test::write_file(redo0, redo_copy.data(), redo_copy.size());
    zt_test::write_file(data0(), saved.data(), saved.size());
    std::vector<u8> p1pad = pad;
    rlog3_page_no_set(p1pad.data(), q + 1);
    log_page_put(i + 1, p1pad);
    start();
    EXPECT_EQ(word(20, 540), 5u);
    EXPECT_EQ(rlog3_end_lsn_get(db), rlog3_lsn_from_pos(w, q + 1, 18));
}

TEST_F(Recovery, AnUntilTimeStopsAtTheMarkAndTheLogGoesOnThere) {
    start();
    save_data();
    change({21}, 560, 1);
    mark("2020-01-01 10:00:01");
    lsn_t c22 = change({22}, 560, 2);
    lsn_t t2 = mark("2020-01-01 10:00:03");
    std::vector<u32> many;
    for (u32 p = 23; p < 23 + 30; p++) many.push_back(p);
    lsn_t big = change(many, 560, 3, 4);
    crash();
    // One group from the second change's end over the later mark to the
    // end of the big change two pages on: the mark's page names no end.
    u32 mark_off = rlog3_lsn_offset(t2) - 9;
    ASSERT_GE(mark_off, 16u + 1);
    ASSERT_GE(rlog3_lsn_page_distance(t2, big), 3u);
    u64 i = page_index_of(t2);
    std::vector<u8> mp = log_page(i);
    bool same = rlog3_lsn_page(c22) == rlog3_lsn_page(t2) && rlog3_lsn_offset(c22) > 16;
    rlog3_page_mtr_end_set(mp.data(), static_cast<u16>(same ? rlog3_lsn_offset(c22) : 0));
    log_page_put(i, mp);
    // A restore's header: state 4 from the checkpoint, an empty archive
    // folder, an until time between the marks.
    std::string arch = dir.path("arch_empty");
    zt_test::make_dirs(arch);
    lsn_t ck = rlog3_hdr_ckpt_lsn_get(hdr(redo0).data());
    char slots[1][RLOG3_PATH_ARG_SLOT] = {};
    strcpy(slots[0], arch.c_str());
    ASSERT_EQ(rlog3_hdr_restore_write(RLOG3_STATE_RESTORED_ARCH, redo0.c_str(), ck, 1, slots), 1);
    std::vector<u8> h = hdr(redo0);
    dtm_packed_t until;
    ASSERT_EQ(dtm_packed_from_text("2020-01-01 10:00:02", &until), 0);
    rlog3_hdr_until_time_set(h.data(), &until);
    hdr_put(redo0, h);
    start();
    EXPECT_EQ(word(21, 560), 1u);
    EXPECT_EQ(word(22, 560), 2u);
    for (u32 p : many) EXPECT_NE(word(p, 560), 3u) << p;
    // The log goes on at the mark's own address, pages before its group's end.
    lsn_t at_mark = rlog3_lsn_from_pos(rlog3_lsn_window(t2), rlog3_lsn_page(t2), static_cast<u16>(mark_off));
    EXPECT_EQ(rlog3_end_lsn_get(db), at_mark);
    std::vector<u8> h2 = hdr(redo0);
    EXPECT_EQ(rlog3_hdr_state_get(h2.data()), RLOG3_STATE_IN_USE);
    EXPECT_EQ(rlog3_hdr_ckpt_lsn_get(h2.data()), at_mark);
    EXPECT_EQ(rlog3_hdr_path_count_get(h2.data()), 0u);
    stop();
    std::vector<u8> cut = log_page(i);
    EXPECT_EQ(rlog3_page_used_get(cut.data()), mark_off);
}

// Records reach the apply thread in batches of about two thousand (and
// about 200 KB), and a run of one page's records in one group is applied on
// one fix of its frame: a run that spans batches, and a group too long for
// one batch's bytes, still replay in log order.
TEST_F(Recovery, RunsAndGroupsLongerThanABatchReplayInLogOrder) {
    buf_pool = 64;
    start();
    save_data();
    constexpr u32 WORDS = 1500;
    // One group, 3,000 records on page 40: every word written twice, the
    // second value last.
    {
        minitx_t m;
        minitx_start(&m, db);
        page_addr_t a = {GROUP, FILE0, 40};
        u8* f = buf3_page_get(&m, &a, BUF3_GET_WAIT, BUF3_LATCH_X);
        for (u32 pass = 0; pass < 2; pass++)
            for (u32 k = 0; k < WORDS; k++) minitx_write_u32(&m, f + 200 + 4 * k, (pass + 1) << 20 | k);
        minitx_commit(&m);
    }
    // One group of 24,000 records over sixteen pages: about 216 KB of redo.
    std::vector<u32> many;
    for (u32 p = 41; p < 57; p++) many.push_back(p);
    change(many, 200, 0x77, WORDS);
    // A later group on page 40 again.
    change({40}, 200, 0x99, 10);
    crash();
    start();
    for (u32 k = 0; k < WORDS; k++) {
        u32 want = k < 10 ? 0x99 : (2u << 20 | k);
        ASSERT_EQ(word(40, static_cast<u16>(200 + 4 * k)), want) << k;
    }
    for (u32 p : many) {
        EXPECT_EQ(word(p, 200), 0x77u) << p;
        EXPECT_EQ(word(p, static_cast<u16>(200 + 4 * (WORDS - 1))), 0x77u) << p;
    }
}

// A long last group that does not check, its records already spread over
// two batches when the bad one is met: none of it is applied, and the log
// ends at the group before it.
TEST_F(Recovery, ALongBadLastGroupAppliesNothingOfIt) {
    buf_pool = 16;
    start();
    save_data();
    lsn_t first = change({57}, 200, 5);
    lsn_t big = change({58, 59}, 200, 6, 1500);
    crash();
    // The 2,500th record of the big group (nine bytes each) made a time
    // mark in a short form, which parses as nothing.
    u32 ps = g_rlog_page_size;
    u64 i = page_index_of(first);
    u32 off = rlog3_lsn_offset(first);
    if (off == ps) {
        i++;
        off = RLOG3_PAGE_HDR_SIZE;
    }
    u64 skip = 9u * 2500;
    while (skip >= ps - off) {
        skip -= ps - off;
        i++;
        off = RLOG3_PAGE_HDR_SIZE;
    }
    std::vector<u8> p = log_page(i);
    ASSERT_EQ(p[off + skip], (1 << 4) | REDO_WRITE_U32);
    p[off + skip] = (1 << 4) | REDO_TIME_MARK;
    log_page_put(i, p);
    ASSERT_GT(rlog3_lsn_page_distance(first, big), 40u);
    start();
    EXPECT_EQ(word(57, 200), 5u);
    for (u32 k : {0u, 1499u}) EXPECT_NE(word(58, static_cast<u16>(200 + 4 * k)), 6u) << k;
    for (u32 k : {0u, 700u, 999u, 1499u}) EXPECT_NE(word(59, static_cast<u16>(200 + 4 * k)), 6u) << k;
    EXPECT_EQ(rlog3_end_lsn_get(db), first);
}

// The log is read by a thread of its own into a ring of chunks of whole
// runs: with chunks of five runs the ring turns over many times, a file's
// last chunk is short, the redo goes on in the second file and ends in the
// middle of it with chunks still being read ahead; every group replays in
// log order.
TEST_F(Recovery, ReadsAheadInAFewRunsAChunkAcrossBothFiles) {
    rlog3_recv_read_bytes = 5u * 16 * g_rlog_page_size;
    start();
    save_data();
    lsn_t before = rlog3_ckpt_lsn_get(db);
    constexpr u32 WORDS = 1500, GROUPS = 96;
    lsn_t last = 0;
    for (u32 g = 0; g < GROUPS; g++) last = change({41 + g % 16}, 200, 0x1000 + g, WORDS);
    u64 file_pages = (1u << 20) / g_rlog_page_size;
    ASSERT_GT(rlog3_lsn_page_distance(before, last), file_pages);
    crash();
    start();
    EXPECT_EQ(rlog3_end_lsn_get(db), last);
    for (u32 p = 0; p < 16; p++) {
        u32 want = 0x1000 + GROUPS - 16 + p;
        for (u32 k : {0u, 777u, WORDS - 1}) EXPECT_EQ(word(41 + p, static_cast<u16>(200 + 4 * k)), want) << p;
    }
}

TEST_F(Recovery, StateThreeWithoutArchivesReadsNothingAndRestartsAtTheRestoredAddress) {
    start();
    save_data();
    change({24}, 580, 4);
    crash();
    lsn_t ck = rlog3_hdr_ckpt_lsn_get(hdr(redo0).data());
    ASSERT_EQ(rlog3_hdr_restore_write(RLOG3_STATE_RESTORED, redo0.c_str(), ck, 0, nullptr), 1);
    start();
    EXPECT_NE(word(24, 580), 4u);
    EXPECT_EQ(rlog3_end_lsn_get(db), ck);
    std::vector<u8> h = hdr(redo0);
    EXPECT_EQ(rlog3_hdr_state_get(h.data()), RLOG3_STATE_IN_USE);
    EXPECT_EQ(rlog3_hdr_cur_file_get(h.data()), 0u);
    EXPECT_EQ(rlog3_hdr_used_get(h.data()), rlog3_hdr_pages());
}

TEST_F(Recovery, ARestoreReadsArchivesA1AndA2AndThenTheOnlineFiles) {
    start();
    save_data();
    lsn_t x = rlog3_ckpt_lsn_get(db);
    change({40, 41}, 600, 1);
    checkpoint(3);
    lsn_t y = rlog3_ckpt_lsn_get(db);
    change({41, 42}, 604, 2);
    checkpoint(3);
    lsn_t z = rlog3_ckpt_lsn_get(db);
    // Past the last archive: only in the online files.
    change({42, 43}, 608, 3);
    crash();
    std::vector<std::string> a = archives();
    ASSERT_EQ(a.size(), 2u);
    std::vector<u8> h1 = hdr(a[0]), h2 = hdr(a[1]);
    EXPECT_LE(lsn_cmp(rlog3_hdr_ckpt_lsn_get(h1.data()), x), 0);
    EXPECT_EQ(rlog3_hdr_end_lsn_get(h1.data()), y);
    EXPECT_EQ(rlog3_hdr_ckpt_lsn_get(h2.data()), y);
    EXPECT_EQ(rlog3_hdr_end_lsn_get(h2.data()), z);
    // Every page of an archive is a page of the log: a zero page in A1
    // would end the recovery before A2.
    for (const std::string& f : a) {
        std::vector<u8> w = zt_test::read_file(f);
        for (size_t q = RLOG3_HDR_SIZE; q < w.size(); q += g_rlog_page_size)
            EXPECT_GE(rlog3_page_used_get(w.data() + q), RLOG3_PAGE_HDR_SIZE) << f << " byte " << q;
    }
    restore_hdr_arch(x);
    start();
    for (u32 p : {40u, 41u}) EXPECT_EQ(word(p, 600), 1u) << p;
    for (u32 p : {41u, 42u}) EXPECT_EQ(word(p, 604), 2u) << p;
    for (u32 p : {42u, 43u}) EXPECT_EQ(word(p, 608), 3u) << p;
    EXPECT_EQ(rlog3_hdr_state_get(hdr(redo0).data()), RLOG3_STATE_IN_USE);
    EXPECT_EQ(rlog3_hdr_path_count_get(hdr(redo0).data()), 0u);
}

TEST_F(Recovery, ArchivesThatLeaveAGapFailTheRecovery) {
    start();
    save_data();
    lsn_t x = rlog3_ckpt_lsn_get(db);
    for (u32 k = 0; k < 3; k++) {
        change({44 + k}, 620, 10 + k);
        checkpoint(3);
    }
    crash();
    std::vector<std::string> a = archives();
    ASSERT_EQ(a.size(), 3u);
    std::vector<u8> data_before = zt_test::read_file(data0());
    // A1 (x to y) and A3 (z to w): the middle one is missing.
    ASSERT_EQ(os_file_delete(a[1].c_str()), 1);
    restore_hdr_arch(x);
    start(false);
    EXPECT_EQ(rlog3_log_get(db), nullptr);
    stop();
    // Nothing was applied, and the restore's header is still there to try
    // again once the archive is back.
    EXPECT_EQ(zt_test::read_file(data0()), data_before);
    EXPECT_EQ(rlog3_hdr_state_get(hdr(redo0).data()), RLOG3_STATE_RESTORED_ARCH);
    std::vector<u8> t = zt_test::read_file(dir.trace_log());
    EXPECT_NE(std::string(t.begin(), t.end()).find("the archive files do not cover the log"), std::string::npos);
}

}  // namespace
