/*
 * Shared helpers for the kernel tests: a hex reader, a reader for chained log buffers, a recorder
 * of the pool's I/O seam, and the setup of the pool and engine fixtures. The recorder is one
 * process-wide object: recorder_install clears its events and points the pool's seam at rec_flush
 * and rec_io, which append each flush and page read or write to one mutex-guarded list. Each call
 * is then either passed to the real flush or file I/O, or, without pass-through, completed at
 * once. expect_write_ahead replays that list afterwards to check the order. Both fixtures undo the
 * seams and reset bak_run_state in TearDown.
 */
#include "knl_test_util.h"

#include <cstring>

#include "bak/bak_state.h"
#include "dta/dta_layout.h"
#include "dta/fil.h"
#include "ini/ini.h"
#include "rlog/rlog3_log.h"
#include "rlog/rlog_util.h"
#include "util/util_globals.h"

namespace knl_test {

std::vector<u8> dbuf_bytes(const minitx_dbuf_t* buf) {
    std::vector<u8> out;
    // Walks the blocks from the first until next is null and copies only each block's used bytes,
    // so unused tails never reach the result.
    for (const minitx_dbuf_block_t* b = minitx_dbuf_first_block(buf); b != nullptr; b = minitx_dbuf_block_next(b))
        out.insert(out.end(), b->data, b->data + b->used);
    return out;
}

std::vector<u8> hex(const char* text) {
    std::vector<u8> out;
    // Spaces are skipped and every other position consumes two characters as one hex byte; "1D 05"
    // gives {0x1D, 0x05}.
    for (const char* p = text; *p != '\0';) {
        if (*p == ' ') {
            p++;
            continue;
        }
        unsigned v = 0;
        sscanf(p, "%2x", &v);
        out.push_back(static_cast<u8>(v));
        p += 2;
    }
    // Exactly as long as the bytes, so that a read past them is seen.
    return std::vector<u8>(out.begin(), out.end());
}

io_recorder_t& recorder() {
    // A function-local static, built on first use and shared by every test and thread in the
    // process.
    static io_recorder_t r;
    return r;
}

namespace {

void rec_flush(u16 db, lsn_t lsn) {
    {
        // The lock is dropped at the end of this scope, before the real flush runs, so
        // rlog3_flush_to_lsn never runs under the recorder's mutex.
        std::lock_guard<std::mutex> g(recorder().m);
        recorder().events.push_back({'F', db, 0, 0, 0, lsn});
    }
    rlog3_flush_to_lsn(db, lsn);
}

void rec_io(u16 db, u16 g, u16 f, void* buf, u32 n, u32 page, char op) {
    bool through;
    {
        std::lock_guard<std::mutex> lk(recorder().m);
        // For a write, the LSN is read from the page at the moment it is handed to I/O, which is
        // what expect_write_ahead compares; reads record 0.
        lsn_t lsn = op == FIL_OP_WRITE ? page_lsn_get(static_cast<u8*>(buf)) : 0;
        recorder().events.push_back({op == FIL_OP_WRITE ? 'W' : 'R', db, g, f, page, lsn});
        // Read under the same lock as the push, so each call sees one consistent setting even if
        // recorder_install runs concurrently.
        through = recorder().pass_through;
    }
    if (through) {
        fil_page_io(db, g, f, buf, n, page, op);
        return;
    }
    // No file behind the pool: a read gives a page of zeros.
    if (op != FIL_OP_WRITE) memset(buf, 0, u64{n} * g_page_size);
    buf3_io_complete(buf);
}

}  // namespace

void recorder_install(bool pass_through) {
    std::lock_guard<std::mutex> g(recorder().m);
    recorder().events.clear();
    recorder().pass_through = pass_through;
    buf3_seam.redo_flush = rec_flush;
    buf3_seam.page_io = rec_io;
}

void recorder_remove() { buf3_seam_reset(); }

void expect_write_ahead(const std::vector<io_event_t>& events) {
    // One durable LSN per possible u16 database id (65536 entries), all starting at 0.
    std::vector<lsn_t> durable(1u << 16, 0);
    for (const io_event_t& e : events) {
        // Keeps the highest flush seen: flushes to 100 and then 50 leave 100, so a later write at
        // LSN 120 fails and one at 100 passes. Databases for which rlog3_db_no_redo holds are not
        // checked.
        if (e.kind == 'F' && e.lsn > durable[e.db_id]) durable[e.db_id] = e.lsn;
        if (e.kind == 'W' && !rlog3_db_no_redo(e.db_id)) {
            EXPECT_LE(e.lsn, durable[e.db_id]) << "db " << e.db_id << " page " << e.page_no << " written before its redo";
        }
    }
}

void PoolTest::SetUp() {
    // Zero reserved frames for temporary, roll and root pages, so all frames_ frames serve
    // ordinary pages. The recorder is installed without pass-through because no files stand behind
    // this pool.
    g_page_size = 4096;
    fspace_geometry_set(4096, 8);
    ini_params.ctl_n_for_tmp = 0;
    ini_params.ctl_n_for_roll = 0;
    ini_params.ctl_n_for_btr_root = 0;
    ASSERT_EQ(buf3_pool_init(frames_), 0);
    buf3_tmp_frames_reserve(0, 0);
    buf3_roll_frames_reserve(0);
    buf3_root_frames_reserve(0);
    recorder_install(false);
}

void PoolTest::TearDown() {
    // Also resets the mini-transaction seam and the run state, which tests built on this fixture
    // may change.
    buf3_pool_free();
    recorder_remove();
    minitx_seam_reset();
    bak_run_state = BAK_RUN_IDLE;
}

void EngineTest::SetUp() {
    // Tests may change opts_ after this and before start(); the server tree lives under the test's
    // directory.
    sample_opts_default(&opts_);
    opts_.page_size = 4096;
    opts_.extent_pages = 8;
    opts_.data_files = 2;
    opts_.data_file_bytes = 3u << 20;
    opts_.roll_file_bytes = 256u << 10;
    opts_.redo_files = 2;
    opts_.redo_file_bytes = 1u << 20;
    root_ = dir.path("srv");
}

void EngineTest::start() {
    ini_params.ctl_n_for_tmp = 0;
    ini_params.ctl_n_for_roll = 0;
    ini_params.ctl_n_for_btr_root = 0;
    // An ASSERT failure returns from start() with started_ still false, so TearDown does not call
    // sample_engine_stop.
    ASSERT_EQ(sample_make(root_.c_str(), &opts_), 0);
    ASSERT_EQ(sample_engine_start(root_.c_str(), frames_), 0);
    started_ = true;
}

void EngineTest::TearDown() {
    recorder_remove();
    minitx_seam_reset();
    if (started_) sample_engine_stop();
    bak_run_state = BAK_RUN_IDLE;
}

}  // namespace knl_test
