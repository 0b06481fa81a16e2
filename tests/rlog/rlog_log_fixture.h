// A running redo log for tests: a small server whose catalogue holds
// databases with redo log groups of a few small files, made while the
// subsystem runs, and helpers that commit page-less redo and read the log
// pages back from the files.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ctl_test_server.h"
#include "os/os_types.h"
#include "test_dir.h"

namespace zt_rlog {

// A log page read back from a file.
struct LogPage {
    u32 file;    // index of the file in the group
    u32 index;   // page index in the file
    u32 window;
    u32 page;
    u16 used;
    u16 mtr_end;
    u32 magic;
    std::vector<u8> data;  // bytes [16, used)
};

// The archive files (".log") of a folder, in the order they were made.
std::vector<std::string> archive_files(const std::string& folder);

class LogTest : public zt_test::DirTest {
public:
    // Commits one mini-transaction of these bytes for the database: its LSN.
    static lsn_t commit(u16 db_id, const std::vector<u8>& bytes);

protected:
    void TearDown() override;

    // Starts the catalogue on a new server with that log page size, and the
    // redo log with `bufs` buffers of `buf_pages` pages.
    void boot(u32 rlog_page = 512, u32 bufs = 8, u32 buf_pages = 64, bool start_log = true);
    // A database with a redo group of n files of mb MB each; its log is made
    // through the redo log while it runs (or only its files, while it does
    // not). 0 or the failing code.
    int make_db(u16 id, const std::string& name, u32 n = 3, u32 mb = 1, u32 arch_flag = 1);
    std::string redo(const std::string& name, u32 k) const;
    std::string arch_dir(const std::string& name) const;

    // n bytes that tell where they came from: tag, sequence and a pattern.
    static std::vector<u8> tagged(u32 tag, u32 seq, u32 n);

    // Every log page of the database's files that carries magic, in stream
    // order (window, page).
    std::vector<LogPage> pages(const std::string& name, u32 n_files, u32 magic) const;
    // The data bytes of those pages, back to back.
    static std::vector<u8> stream(const std::vector<LogPage>& pages);
    // The archive files of a database, by name (the order they were made).
    std::vector<std::string> archives(const std::string& db) const;
    // The header page of a file.
    static std::vector<u8> hdr(const std::string& path);

    std::unique_ptr<zt_test::TestServer> server;
    u32 page_size = 512;
};

}  // namespace zt_rlog
