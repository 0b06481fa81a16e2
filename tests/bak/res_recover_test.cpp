// A restored database rolled forward at its next start: an online set taken
// with BAK_POLICY 1 carries the redo from its checkpoint, so restored without
// archives it recovers from that redo alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bak/bak_exec.h"
#include "bak/res_restore.h"
#include "dta/dta_layout.h"
#include "ini/ini.h"
#include "knl/buf3.h"
#include "knl/minitx.h"
#include "rlog/rlog3_hdr.h"
#include "rlog/rlog3_log.h"
#include "rlog/rlog3_recv.h"
#include "rlog/rlog3_sys.h"
#include "res_fixture.h"
#include "util/util_byte.h"
#include "util/util_globals.h"

namespace res_test {
namespace {

constexpr u32 NO_LIMIT = 0xFFFFFFFF;
// A page's own LSN field: a replayed page carries its group's end there.
constexpr u32 PAGE_LSN_AT = 28, PAGE_LSN_LEN = 8;

class RestoreRecover : public Restore {
protected:
    u16 db = 0;
    bool engine = false, log = false;

    void TearDown() override {
        run_stop();
        rlog3_sys_running = 0;
        ini_defaults_set();
        Restore::TearDown();
    }
    void run_start() {
        ASSERT_EQ(sample_engine_start(root.c_str(), 64), 0);
        engine = true;
        ini_params.log_buf_pool_size = 4;
        ini_params.log_buf_size = 16;
        ini_params.log_recv_buf_size = 1;
        ASSERT_EQ(rlog3_sys_init(), 0);
        log = true;
        db = sample_db_id(0);
    }
    void run_stop() {
        if (log) rlog3_sys_close();
        if (engine) sample_engine_stop();
        log = engine = false;
    }
    void write_words(const std::vector<u32>& pages, u16 off, u32 v) {
        minitx_t m;
        minitx_start(&m, db);
        for (u32 p : pages) {
            page_addr_t a = {SAMPLE_GROUP_MAIN, 0, p};
            u8* f = buf3_page_get(&m, &a, BUF3_GET_WAIT, BUF3_LATCH_X);
            minitx_write_u32(&m, f + off, v);
        }
        minitx_commit(&m);
    }
    std::vector<sample_file_t> data_files() {
        std::vector<sample_file_t> out;
        for (const sample_file_t& f : files())
            if (f.group_id != SAMPLE_GROUP_RLOG) out.push_back(f);
        return out;
    }
    std::vector<std::vector<u8>> images() {
        std::vector<std::vector<u8>> out;
        for (const sample_file_t& f : data_files()) out.push_back(zt_test::read_file(f.path));
        return out;
    }
    // Pages that differ outside the page's LSN field and trailer, and files
    // whose sizes differ. A replayed page carries the end of the last group
    // of mini-transactions that changed it, which need not be its own
    // mini-transaction's end.
    u32 page_differences(const std::vector<std::vector<u8>>& want) {
        std::vector<std::vector<u8>> have = images();
        u32 n = 0, ps = opts.page_size;
        for (size_t i = 0; i < want.size() && i < have.size(); i++) {
            if (have[i].size() != want[i].size()) {
                ADD_FAILURE() << "file " << i << " size " << have[i].size() << " for " << want[i].size();
                n++;
                continue;
            }
            for (size_t at = 0; at < want[i].size(); at += ps) {
                const u8* a = want[i].data() + at;
                const u8* b = have[i].data() + at;
                bool same = memcmp(a, b, PAGE_LSN_AT) == 0 &&
                            memcmp(a + PAGE_LSN_AT + PAGE_LSN_LEN, b + PAGE_LSN_AT + PAGE_LSN_LEN,
                                   ps - PAGE_TRAILER_SIZE - PAGE_LSN_AT - PAGE_LSN_LEN) == 0;
                if (!same && n++ < 4) ADD_FAILURE() << "file " << i << " page " << at / ps << " differs";
            }
        }
        return n + static_cast<u32>(want.size() != have.size());
    }
    u32 word(u32 page, u16 off) {
        std::vector<u8> f = zt_test::read_file(data_files()[0].path);
        return le_read_u32(f.data() + u64{page} * opts.page_size + off);
    }
};

TEST_F(RestoreRecover, ABakPolicyOneSetRestoredWithoutArchivesRecoversFromItsOwnRedo) {
    // Every formatted page in use, so that each page changed is one the set
    // holds.
    opts.used = 1;
    opts.nouse = 0;
    make();
    run_start();
    // Changes the data files do not hold yet: only the redo has them.
    for (u32 k = 0; k < 12; k++) write_words({10 + k % 5, 30 + k % 3}, static_cast<u16>(400 + 4 * k), 0x5E70000 + k);
    ini_params.bak_policy = 1;
    ASSERT_EQ(bak_exec_online(DB, "on", set_path("on").c_str(), "", 0, NO_LIMIT, 0, "", 0, 1), 0);
    EXPECT_NE(word(14, 400 + 4 * 4), 0x5E70004u);
    buf3_db_pages_flush(db, 1);
    buf3_io_wait_all();
    ASSERT_EQ(word(14, 400 + 4 * 4), 0x5E70004u);
    std::vector<std::vector<u8>> at_backup = images();
    // A change after the set: not in its redo.
    write_words({12}, 700, 0xAF7E5);
    run_stop();

    for (const sample_file_t& f : data_files()) overwrite_pages(f.path, 0, 4);
    ASSERT_EQ(restore(set_path("on")), 0);
    char redo[SAMPLE_PATH_BUF];
    ASSERT_EQ(sample_db_redo_path(root.c_str(), DB, redo), 0);
    std::vector<u8> h = zt_test::read_file(redo);
    ASSERT_EQ(rlog3_hdr_state_get(h.data()), RLOG3_STATE_FILE_RESTORED);
    EXPECT_EQ(rlog3_hdr_path_count_get(h.data()), 0u);

    rlog3_recovered_take();
    run_start();
    EXPECT_EQ(rlog3_recovered_take(), 1u);
    ASSERT_NE(rlog3_end_lsn_get(db), LSN_NULL);
    run_stop();
    EXPECT_EQ(page_differences(at_backup), 0u);
    EXPECT_NE(word(12, 700), 0xAF7E5u);
    h = zt_test::read_file(redo);
    EXPECT_EQ(rlog3_hdr_state_get(h.data()), RLOG3_STATE_CONSISTENT);
}

// The policy word lies outside the checksum: a policy-1 set whose header is
// changed to say 0 still matches every checksum, and its redo region, which
// only a policy-1 set carries, tells the change.
TEST_F(RestoreRecover, ARedoRegionInASetWhoseHeaderSaysPolicyZeroIsRefusedBeforeTheDiskChanges) {
    opts.used = 1;
    opts.nouse = 0;
    make();
    run_start();
    for (u32 k = 0; k < 6; k++) write_words({10 + k % 3}, static_cast<u16>(400 + 4 * k), 0xB0170000 + k);
    ini_params.bak_policy = 1;
    ASSERT_EQ(bak_exec_online(DB, "on", set_path("on").c_str(), "", 0, NO_LIMIT, 0, "", 0, 1), 0);
    run_stop();
    const std::string set = set_path("on");
    std::vector<u8> b = zt_test::read_file(set);
    ASSERT_EQ(le_read_u32(b.data() + 1570), 1u);
    le_write_u32(b.data() + 1570, 0);
    ASSERT_TRUE(zt_test::write_file(set, b.data(), b.size()));
    EXPECT_EQ(dll_bak_file_check(set.c_str()), 1);
    const auto before = folder_bytes(paths.data);
    EXPECT_EQ(restore(set), RES_ERR_PIECES);
    EXPECT_TRUE(folder_bytes(paths.data) == before) << "the database changed";
}

}  // namespace
}  // namespace res_test
