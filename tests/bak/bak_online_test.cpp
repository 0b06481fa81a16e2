// The online backup of a database whose redo log runs: the set's redo
// region is the log pages of the pinned range, and no outcome leaves the
// ring pinned.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bak/bak_exec.h"
#include "bak/bak_state.h"
#include "bak/bak_zip.h"
#include "bak_exec_fixture.h"
#include "ini/ini.h"
#include "knl/chkpnt.h"
#include "knl/minitx.h"
#include "rlog/rlog3_addr.h"
#include "rlog/rlog3_log.h"
#include "rlog/rlog3_sys.h"

namespace bak_exec_test {
namespace {

// All ones, passed in the same argument position of every bak_exec_online call in this file.
constexpr u32 NO_LIMIT = 0xFFFFFFFF;

// Each test must call run_log first. It builds and starts the sample, then sets the backup policy
// and small log buffers before rlog3_sys_init so the log starts with them. db is the first sample
// database's id, and a non-null end LSN shows its log is open.
class OnlineBackup : public Backup {
protected:
    u16 db = 0;
    void run_log() {
        make();
        start();
        ini_params.bak_policy = 1;
        ini_params.log_buf_pool_size = 4;
        ini_params.log_buf_size = 64;
        ASSERT_EQ(rlog3_sys_init(), 0);
        db = sample_db_id(0);
        ASSERT_NE(rlog3_end_lsn_get(db), LSN_NULL);
    }
    // The redo system is closed before the base fixture tears down the rest.
    void TearDown() override {
        rlog3_sys_close();
        Backup::TearDown();
    }
    // Commits one mini-transaction carrying n bytes of fill and returns its LSN.
    lsn_t commit(u32 n, u8 fill) {
        std::vector<u8> b(n, fill);
        minitx_t m;
        minitx_start(&m, db);
        minitx_dbuf_append(m.log, b.data(), n);
        minitx_commit(&m);
        return m.lsn;
    }
    // The ring counts as pinned while the log's bak_file is set. The log is fetched and released
    // around the check.
    bool pinned() {
        rlog3_log_t* log = rlog3_log_get(db);
        bool p = log->bak_file != nullptr;
        rlog3_log_release(log);
        return p;
    }
};

// Six commits of 700 to 1200 bytes move the end LSN past the checkpoint LSN, so the range spans
// several log pages.
TEST_F(OnlineBackup, TheRedoRegionIsTheLogPagesFromTheBeginPageToTheEndPage) {
    run_log();
    lsn_t begin = rlog3_ckpt_lsn_get(db);
    ASSERT_NE(begin, LSN_NULL);
    for (int i = 0; i < 6; i++) commit(700 + 100 * i, static_cast<u8>(0x40 + i));
    lsn_t end = rlog3_end_lsn_get(db);
    ASSERT_EQ(bak_exec_online("DB1", "on", "", "", 0, NO_LIMIT, 0, "", 0, 1), 0);
    EXPECT_FALSE(pinned());
    std::vector<std::string> names = bak_folder_files();
    ASSERT_EQ(names.size(), 1u);
    set_image s;
    read_set(bak_folder() + "/" + names[0], &s);
    EXPECT_EQ(s.info.offline, 0u);
    EXPECT_EQ(s.info.start_lsn, begin);
    const bak_file_node_t* redo = nullptr;
    for (const bak_file_node_t& f : s.files)
        if (f.type == BAK_FILE_RLOG && f.file_id == 0) redo = &f;
    ASSERT_NE(redo, nullptr);
    EXPECT_EQ(redo->new_file, 0u);
    std::vector<u8> region = s.region(*redo);
    // The pages of the range as the first redo file holds them, padded to
    // the next 512 bytes.
    u32 ps = g_rlog_page_size, h = rlog3_hdr_pages();
    char path[SAMPLE_PATH_BUF];
    ASSERT_EQ(sample_db_redo_path(root.c_str(), "DB1", path), 0);
    std::vector<u8> file = zt_test::read_file(path);
    // The two u32 values read from offset 4096 of the redo file feed the mapping from an LSN to a
    // file page.
    u32 w0 = le_read_u32(file.data() + 4096), q0 = le_read_u32(file.data() + 4096 + 4);
    u64 first = rlog3_lsn_file_page(begin, w0, q0), last = rlog3_lsn_file_page(end, w0, q0);
    ASSERT_GE(first, h);
    std::vector<u8> want(file.begin() + static_cast<long>(first * ps), file.begin() + static_cast<long>((last + 1) * ps));
    ASSERT_GE(region.size(), want.size());
    EXPECT_EQ(std::vector<u8>(region.begin(), region.begin() + static_cast<long>(want.size())), want);
    // The region is padded up to a multiple of 512 bytes; for example 1300 bytes of pages would
    // give a 1536-byte region.
    EXPECT_EQ(region.size(), (want.size() + 511) / 512 * 512);
    // The region's first and last pages are those of the two addresses.
    EXPECT_EQ(le_read_u32(region.data() + 4), rlog3_lsn_page(begin));
    EXPECT_EQ(le_read_u32(region.data() + want.size() - ps + 4), rlog3_lsn_page(end));
}

// With compression asked for (the argument before last) and the zip library missing, the backup
// fails with -3523. No pin and no piece may remain, and the run state must read ended.
TEST_F(OnlineBackup, AFailedOnlineBackupLeavesNoPinAndNoPiece) {
    run_log();
    commit(900, 1);
    zip_lib_name = "libztzip_missing.so";
    EXPECT_EQ(bak_exec_online("DB1", "on", "", "", 0, NO_LIMIT, 0, "", 1, 1), -3523);
    zip_lib_name = "libztzip.so";
    EXPECT_FALSE(pinned());
    EXPECT_TRUE(bak_folder_files().empty());
    EXPECT_EQ(bak_run_state_get(), BAK_RUN_ENDED);
    // The ring is free to go round: the next online backup works.
    ASSERT_EQ(bak_exec_online("DB1", "on2", "", "", 0, NO_LIMIT, 0, "", 0, 1), 0);
    EXPECT_FALSE(pinned());
}

// With policy 0 and no hook, there is nothing to ask for a checkpoint, so the request is refused
// with -3511. The hook then stands in for the checkpoint: it records the request type and runs the
// backup itself.
TEST_F(OnlineBackup, WithBakPolicyZeroTheCheckpointRequestRunsTheBackup) {
    run_log();
    ini_params.bak_policy = 0;
    // No checkpoint to ask: refused.
    EXPECT_EQ(bak_exec_online("DB1", "on", "", "", 0, NO_LIMIT, 0, "", 0, 1), -3511);
    EXPECT_EQ(bak_run_state_get(), BAK_RUN_ENDED);
    // Static, so the captureless lambda given as the hook can reach it.
    static u32 asked;
    asked = 0;
    bak_chkpnt_request_hook = [](u32 type) {
        asked = type;
        bak_db_backup();
        return 1;
    };
    EXPECT_EQ(bak_exec_online("DB1", "on", "", "", 0, NO_LIMIT, 0, "", 0, 1), 0);
    bak_chkpnt_request_hook = nullptr;
    // The online backup asks for a checkpoint of type 4.
    EXPECT_EQ(asked, 4u);
    ASSERT_EQ(bak_folder_files().size(), 1u);
    set_image s;
    read_set(bak_folder() + "/" + bak_folder_files()[0], &s);
    EXPECT_EQ(s.info.start_lsn, rlog3_ckpt_lsn_get(db));
    EXPECT_EQ(s.info.bak_policy, 0u);
}


// The real checkpoint thread serves the type 4 request. The checkpoint and the engine are stopped
// before the pin is checked, and the trace log line shows the type 4 checkpoint started.
TEST_F(OnlineBackup, TheCheckpointThreadRunsTheBackupOfATypeFourRequest) {
    run_log();
    ini_params.bak_policy = 0;
    commit(800, 3);
    ASSERT_EQ(sample_engine_start(root.c_str(), 64), 0);
    ASSERT_EQ(chkpnt_sys_create(), 1);
    ASSERT_EQ(chkpnt_thread_start(), 1);
    EXPECT_EQ(bak_exec_online("DB1", "on", "", "", 0, NO_LIMIT, 0, "", 0, 1), 0);
    chkpnt_sys_destroy();
    sample_engine_stop();
    EXPECT_FALSE(pinned());
    ASSERT_EQ(bak_folder_files().size(), 1u);
    set_image s;
    read_set(bak_folder() + "/" + bak_folder_files()[0], &s);
    // The checkpoint ran first: the set starts at the log's end.
    EXPECT_EQ(s.info.start_lsn, rlog3_ckpt_lsn_get(db));
    EXPECT_EQ(rlog3_ckpt_lsn_get(db), rlog3_end_lsn_get(db));
    std::string t;
    std::vector<u8> tr = zt_test::read_file(dir.trace_log());
    t.assign(tr.begin(), tr.end());
    EXPECT_NE(t.find("check point start (4, 0, 100)"), std::string::npos);
}

}  // namespace
}  // namespace bak_exec_test
