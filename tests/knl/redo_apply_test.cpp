// Replaying redo records on the pool: typed writes, page creations and byte
// runs give back the page they were logged from; what passes the page is
// refused with the page unchanged; the file-size write grows its file.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bak/bak_state.h"
#include "dta/dta_layout.h"
#include "dta/fil.h"
#include "knl/buf3.h"
#include "knl/minitx.h"
#include "knl/redo_rec.h"
#include "knl_test_util.h"
#include "test_redo.h"
#include "os/os_file.h"
#include "util/util_globals.h"

namespace {

using knl_test::dbuf_bytes;
using knl_test::hex;

// Every record of a stream applied; applying logs nothing.
int replay(u16 db, const std::vector<u8>& log) {
    bool logged = false;
    int n = zt_test::redo_replay(db, log, LSN_NULL, &logged);
    EXPECT_FALSE(logged);
    return n;
}

std::vector<u8> page_copy(u16 db, u16 g, u16 f, u32 p) {
    minitx_t m;
    minitx_start(&m, db);
    page_addr_t a = {g, f, p};
    const u8* frame = buf3_page_get(&m, &a, BUF3_GET_WAIT, BUF3_LATCH_S);
    std::vector<u8> out(frame, frame + g_page_size);
    minitx_commit(&m);
    return out;
}

// Equal but for the page LSN at 28-35 and the trailer, which no record sets.
void expect_same_page(const std::vector<u8>& a, const std::vector<u8>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size() - 8; i++) {
        if (i >= 28 && i < 36) continue;
        ASSERT_EQ(a[i], b[i]) << "byte " << i;
    }
}

class RedoApply : public knl_test::PoolTest {};

TEST_F(RedoApply, ReplayGivesBackTheLoggedPages) {
    minitx_t m;
    minitx_start(&m, 3);
    u8* f = buf3_page_create(&m, 0, 0, 9);
    fspace_page_create(&m, f, 0, 0, 9, 19);
    minitx_write_u8(&m, f + 40, 0x11);
    minitx_write_u16(&m, f + 41, 0x2233);
    minitx_write_u32(&m, f + 137, 768);
    minitx_write_u32(&m, f + 141, 0);
    minitx_write_u64(&m, f + 200, 0x0102030405060708ull);
    minitx_write_u64(&m, f + 208, 5);
    minitx_write_u64(&m, f + 216, 0);
    page_next_set(&m, f, 0, 10);
    std::vector<u8> copy(f, f + g_page_size);
    for (u32 i = 1000; i < 1500; i++) f[i] = static_cast<u8>(i);
    f[3000] = 0xEE;
    redo_rec_page_diff(&m, copy.data(), f);
    // A page the mini-transaction did not create: fetched, then written.
    page_addr_t other = {1, 0, 3};
    u8* g = buf3_page_get(&m, &other, BUF3_GET_WAIT, BUF3_LATCH_X);
    minitx_write_u32(&m, g + 64, 0xCAFE);
    std::vector<u8> after(f, f + g_page_size);
    std::vector<u8> after_other(g, g + g_page_size);
    std::vector<u8> log = dbuf_bytes(m.log);
    minitx_commit(&m);
    buf3_db_pages_discard(3);

    EXPECT_GT(replay(3, log), 10);
    expect_same_page(page_copy(3, 0, 0, 9), after);
    expect_same_page(page_copy(3, 1, 0, 3), after_other);
}

TEST_F(RedoApply, WritesPastThePageAreRefusedWithThePageUnchanged) {
    struct case_t {
        const char* rec;
        int applied;
    };
    const case_t cases[] = {
        {"13 05 00 FC 0F 01 02 03 04", 1},  // ends on the last byte
        {"13 05 00 FD 0F 01 02 03 04", 0},
        {"12 05 00 FE 0F 01 02", 1},
        {"12 05 00 FF 0F 01 02", 0},
        {"11 05 00 00 10 01", 0},
        {"1F 05 00 F9 0F 01 00 00 00", 0},
        {"1E 05 00 F8 0F", 1},
        {"1B 05 00 00 00", 0},        // L 0
        {"1B 05 00 01 00 00", 0},     // L 1
        {"1B 05 00 04 00 FE 0F 01 02", 1},
        {"1B 05 00 04 00 FF 0F 01 02", 0},
        {"1A 05 00 03 00 13 00 00", 0},  // page create with L 3
        {"17 05 00 01 00 00", 1},        // no-op, page not fetched
        {"15 05 00 01 00 07", 0},        // an insert whose L leaves no room for its offset
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.rec);
        std::vector<u8> before = page_copy(3, 0, 0, 5);
        std::vector<u8> r = hex(c.rec);
        minitx_t m;
        minitx_start(&m, 3);
        minitx_log_mode_set(&m, MINITX_LOG_NONE);
        page_addr_t a;
        u16 h;
        u8 t, f;
        ASSERT_EQ(redo_rec_len_parse(r.data(), static_cast<u32>(r.size()), &a, &h, &t, &f), r.size());
        EXPECT_EQ(redo_rec_apply(&m, a.group_id, a.file_id, a.page_no, r.data(), h), c.applied);
        minitx_commit(&m);
        if (!c.applied) {
            EXPECT_EQ(page_copy(3, 0, 0, 5), before);
        } else if (t != REDO_NOOP) {
            EXPECT_NE(page_copy(3, 0, 0, 5), before);
        }
    }
}

// The file-size field of page 0 grows its file when replayed in run state 1.
class RedoGrow : public knl_test::EngineTest {};

TEST_F(RedoGrow, FileSizeWriteGrowsTheFileInRunStateOne) {
    start();
    u32 size = fil_file_size_get(knl_test::DB1, 0, 0);
    std::vector<u8> r = hex("13 00 00 89 00 00 00 00 00");  // page 0, offset 137
    le_write_u32(r.data() + 5, size + 20);
    struct step_t {
        u32 run_state;
        u32 disk_full;
        int applied;
        u32 grown;
    };
    const step_t steps[] = {
        {BAK_RUN_ENDED, 1, 0, 0},  // extension fails: refused, nothing stored
        {BAK_RUN_IDLE, 0, 1, 0},   // any other run state: stored, file as it was
        {BAK_RUN_ENDED, 0, 1, 0},  // stored already: 788 is not above 788
    };
    for (const step_t& s : steps) {
        SCOPED_TRACE(s.run_state * 10 + s.disk_full);
        bak_run_state = s.run_state;
        // Every try of the write of the blank pages fails.
        os_fault_seam.fail_write_at = s.disk_full;
        os_fault_seam.fail_write_run = 8;
        u32 stored_before = le_read_u32(page_copy(knl_test::DB1, 0, 0, 0).data() + 137);
        minitx_t m;
        minitx_start(&m, knl_test::DB1);
        minitx_log_mode_set(&m, MINITX_LOG_NONE);
        EXPECT_EQ(redo_rec_apply(&m, 0, 0, 0, r.data(), 3), s.applied);
        minitx_commit(&m);
        os_fault_seam_reset();
        EXPECT_EQ(fil_file_size_get(knl_test::DB1, 0, 0), size + s.grown);
        u32 stored = le_read_u32(page_copy(knl_test::DB1, 0, 0, 0).data() + 137);
        EXPECT_EQ(stored, s.applied ? size + 20 : stored_before);
    }
    // Run state 1 with a value above the stored one grows the file by the
    // difference, blank pages carrying their addresses.
    bak_run_state = BAK_RUN_ENDED;
    le_write_u32(r.data() + 5, size + 40);
    minitx_t m;
    minitx_start(&m, knl_test::DB1);
    minitx_log_mode_set(&m, MINITX_LOG_NONE);
    EXPECT_EQ(redo_rec_apply(&m, 0, 0, 0, r.data(), 3), 1);
    minitx_commit(&m);
    EXPECT_EQ(fil_file_size_get(knl_test::DB1, 0, 0), size + 20);
    std::vector<u8> blank = page_copy(knl_test::DB1, 0, 0, size + 19);
    EXPECT_EQ(le_read_u32(blank.data() + 4), size + 19);
}

}  // namespace
