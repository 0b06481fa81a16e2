// Fixtures of the engine's kernel tests: a pool of a few frames with no
// files behind it (pages made with buf3_page_create), a small sample server
// started as a server starts its engine, recorders of the mini-transaction's
// and the pool's seams, and hex dumps of log buffers.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "knl/buf3.h"
#include "knl/minitx.h"
#include "os/os_types.h"
#include "sample.h"
#include "test_dir.h"

namespace knl_test {

// The bytes of a chained buffer, block after block.
std::vector<u8> dbuf_bytes(const minitx_dbuf_t* buf);
std::vector<u8> hex(const char* text);

// One event of the pool's seam: a redo flush or a page write or read.
struct io_event_t {
    char kind;  // 'F' flush, 'W' write, 'R' read
    u16 db_id;
    u16 group_id;
    u16 file_id;
    u32 page_no;
    lsn_t lsn;  // flush: the LSN; write: the page's LSN as stamped
};

// Records every flush and page I/O in one sequence, then hands them on to
// the real calls (or, for files that do not exist, completes a write or
// read at once).
struct io_recorder_t {
    std::mutex m;
    std::vector<io_event_t> events;
    bool pass_through = true;
};
io_recorder_t& recorder();
void recorder_install(bool pass_through);
void recorder_remove();
// No page of a database that keeps redo written before a flush of its
// database to at least its LSN.
void expect_write_ahead(const std::vector<io_event_t>& events);

// A pool with no files: pages come from buf3_page_create.
class PoolTest : public zt_test::DirTest {
protected:
    void SetUp() override;
    void TearDown() override;
    u32 frames_ = 40;
};

// A small sample server started through the file system and a pool.
class EngineTest : public zt_test::DirTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Options before SetUp; frames of the pool.
    sample_opts_t opts_;
    u32 frames_ = 64;
    std::string root_;
    bool started_ = false;
    void start();
};

// Pages of database DB1's group 0, file 0 of a started engine.
inline constexpr u16 DB1 = 2;

}  // namespace knl_test
