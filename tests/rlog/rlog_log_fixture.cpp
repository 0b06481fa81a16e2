/*
 * Builds and tears down a running redo log for the tests. boot creates a server with the chosen
 * log page size, sets the log buffer parameters and, unless told not to, starts the redo log
 * subsystem. make_db records a database, its redo group and its files in one catalogue transaction
 * and creates the log through rlog3_log_create. commit and tagged write known bytes, while pages,
 * stream and hdr read the files back raw; boot must run first, since every path goes through
 * server.
 */
#include "rlog_log_fixture.h"

#include <algorithm>
#include <cstring>

#include "bak/bak_state.h"
#include "ctl/ctl_catalog.h"
#include "ctl/ctl_ops.h"
#include "ini/ini.h"
#include "knl/minitx.h"
#include "os/os_file.h"
#include "rlog/rlog3_addr.h"
#include "rlog/rlog3_hdr.h"
#include "rlog/rlog3_log.h"
#include "rlog/rlog3_sys.h"
#include "util/util_byte.h"
#include "util/util_path.h"

namespace zt_rlog {

// Closes the log subsystem before stopping the server, then resets the fault seam, both hooks, the
// backup run state and the ini defaults so no setting carries into the next test.
void LogTest::TearDown() {
    rlog3_sys_close();
    if (server) server->stop();
    os_fault_seam_reset();
    rlog3_hooks.chkpnt_request = nullptr;
    rlog3_hooks.recover = nullptr;
    __atomic_store_n(&bak_run_state, BAK_RUN_IDLE, __ATOMIC_RELEASE);
    ini_defaults_set();
}

void LogTest::boot(u32 rlog_page, u32 bufs, u32 buf_pages, bool start_log) {
    page_size = rlog_page;
    server = std::make_unique<zt_test::TestServer>(dir);
    zt_test::SysPage0 f;
    f.rlog_page_size = rlog_page;
    ASSERT_TRUE(server->create(f));
    ASSERT_EQ(server->start(), 1);
    zt_test::make_dirs(server->data(""));
    // These are set before rlog3_sys_init runs, whether it runs here or later when start_log is
    // false.
    ini_params.log_buf_pool_size = bufs;
    ini_params.log_buf_size = buf_pages;
    if (start_log) {
        ASSERT_EQ(rlog3_sys_init(), 0);
    }
}

std::string LogTest::redo(const std::string& name, u32 k) const {
    return server->data(name + "_redo" + std::to_string(k) + ".log");
}

std::vector<std::string> archive_files(const std::string& folder) { return zt_test::files_ending_in(folder, ".log"); }

std::string LogTest::arch_dir(const std::string& name) const { return server->data("arch_" + name); }

// rc stops the chain at the first nonzero code; on any failure the database state is set to 1 and
// the whole transaction is rolled back, so only a full success commits.
int LogTest::make_db(u16 id, const std::string& name, u32 n, u32 mb, u32 arch_flag) {
    std::string c1 = server->data(name + "_1.ctl"), c2 = server->data(name + "_2.ctl");
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    int rc = ctl_db_create(&tx, id, name.c_str(), c1.c_str(), c2.c_str(), arch_flag, "style",
                           arch_dir(name).c_str(), server->data("bak").c_str(), 0, 0);
    if (rc == 0) rc = ctl_group_add(&tx, id, CTL_GROUP_RLOG, "RLOG");
    // descs is sized once up front and never grows, so the pointers that list holds into it stay
    // valid until rlog3_log_create has used them.
    std::vector<rlog3_file_desc_t> descs(n);
    util_list_t<rlog3_file_desc_t> list;
    util_list_init(&list);
    for (u32 k = 0; k < n && rc == 0; k++) {
        rc = ctl_file_add(&tx, id, CTL_GROUP_RLOG, static_cast<u16>(k), redo(name, k).c_str());
        descs[k].id = static_cast<u16>(k);
        util_strlcpy(descs[k].path, sizeof descs[k].path, redo(name, k).c_str());
        descs[k].size_mb = mb;
        util_list_add_last(&list, &descs[k]);
    }
    ctl_db_t* db = rc == 0 ? ctl_db_by_id(&tx, id) : nullptr;
    if (rc == 0) rc = rlog3_log_create(db, &list);
    if (rc != 0) {
        ctl_db_state_set(&tx, id, 1);
        ctl_tx_rollback(&tx);
        return rc;
    }
    return ctl_tx_commit(&tx);
}

lsn_t LogTest::commit(u16 db_id, const std::vector<u8>& bytes) {
    minitx_t m;
    minitx_start(&m, db_id);
    minitx_dbuf_append(m.log, bytes.data(), static_cast<u32>(bytes.size()));
    minitx_commit(&m);
    return m.lsn;
}

// The first 12 bytes are tag, seq and the real length, all little-endian; for example, tagged(1,
// 2, 4) still gives 12 bytes, with a length of 12.
std::vector<u8> LogTest::tagged(u32 tag, u32 seq, u32 n) {
    std::vector<u8> b(n < 12 ? 12 : n);
    le_write_u32(b.data(), tag);
    le_write_u32(b.data() + 4, seq);
    le_write_u32(b.data() + 8, static_cast<u32>(b.size()));
    for (size_t i = 12; i < b.size(); i++) b[i] = static_cast<u8>(tag * 31 + seq * 7 + i);
    return b;
}

std::vector<LogPage> LogTest::pages(const std::string& name, u32 n_files, u32 magic) const {
    std::vector<LogPage> out;
    // Skips the pages covered by the 4096-byte file header (8 pages when they are 512 bytes each);
    // the loop condition reads only whole pages.
    u32 h = 4096 / page_size;
    for (u32 k = 0; k < n_files; k++) {
        std::vector<u8> f = zt_test::read_file(redo(name, k));
        for (u32 i = h; (i + 1) * u64{page_size} <= f.size(); i++) {
            const u8* p = f.data() + u64{i} * page_size;
            if (le_read_u32(p + 12) != magic) continue;
            LogPage lp;
            lp.file = k;
            lp.index = i;
            lp.window = le_read_u32(p);
            lp.page = le_read_u32(p + 4);
            lp.used = le_read_u16(p + 8);
            lp.mtr_end = le_read_u16(p + 10);
            lp.magic = magic;
            // A used value outside [16, page_size] leaves data empty, so that page adds nothing to
            // stream.
            if (lp.used >= 16 && lp.used <= page_size) lp.data.assign(p + 16, p + lp.used);
            out.push_back(std::move(lp));
        }
    }
    // Ordering by window, then page, puts pages from every file into stream order, whatever file
    // or slot held them.
    std::sort(out.begin(), out.end(), [](const LogPage& a, const LogPage& b) {
        return a.window != b.window ? a.window < b.window : a.page < b.page;
    });
    return out;
}

std::vector<u8> LogTest::stream(const std::vector<LogPage>& pages) {
    std::vector<u8> s;
    for (const LogPage& p : pages) s.insert(s.end(), p.data.begin(), p.data.end());
    return s;
}

std::vector<std::string> LogTest::archives(const std::string& db) const { return archive_files(arch_dir(db)); }

std::vector<u8> LogTest::hdr(const std::string& path) {
    std::vector<u8> f = zt_test::read_file(path);
    // Truncates the file, or pads it with zeros, to exactly 4096 bytes.
    f.resize(4096);
    return f;
}

}  // namespace zt_rlog
