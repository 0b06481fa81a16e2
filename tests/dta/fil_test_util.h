// Fixtures of the data file system's tests: the file system started over
// the I/O layer with a completion hook that counts (and can hold) every
// completed transfer, data files written from literal offsets, and a
// catalogue-started sample server whose files are registered as a server's
// start registers them.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dta/fil.h"
#include "os/os_types.h"
#include "test_dir.h"

namespace fil_test {

inline constexpr u32 PS = 4096;
inline constexpr u32 EXTENT = 8;

// The completion hook: calls per buffer; while the gate is shut every
// caller waits at it.
struct hook_rec_t {
    std::mutex m;
    std::condition_variable cv;
    std::map<void*, int> calls;
    int total = 0;
    int held = 0;
    bool gate_shut = false;
};

hook_rec_t& hooks();
void hook_complete(void* buffer);
void hook_gather(void* segments, u32 length);
// Waits (up to 10 s) until `total` transfers have completed.
bool hooks_wait_total(int total);
void gate_shut();
void gate_open();
// Waits until a caller stands at the shut gate.
bool gate_wait_held();

// Page images from the literal offsets of the page header (group 0, file 2,
// page number 4, type 20) and of the file header (size 137, free_pageno
// 141): page 0 as the file space formats it, and a blank page as an
// extension leaves it.
void page0_fill(u8* p, u16 group_id, u16 file_id, u32 page_no, u32 type, u32 size, u32 free_pageno);
void blank_fill(u8* p, u16 group_id, u16 file_id, u32 page_no);
// A data file of `pages` pages of PS bytes: page 0 recording `hdr_size`
// pages, the rest blank; pages 0 is left out (all zero) when hdr_size is 0.
std::string data_file_make(const std::string& path, u16 group_id, u16 file_id, u32 pages, u32 hdr_size);
// Whether page p of the file image is blank for (group, file).
bool page_is_blank(const std::vector<uint8_t>& image, u16 group_id, u16 file_id, u32 p);

// The file system over the I/O layer, in the test's folder, with pages of
// PS bytes and extents of EXTENT pages.
class FilTest : public zt_test::DirTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Registers database 5 "D5" with its group 0 "MAIN".
    void db_make();
};

// Registers every database of the running catalogue with its groups and
// files, as a server's start does; the number of files registered.
u32 register_catalogue();

// The open flag of a registered file, read under the file-system lock.
u32 file_open_flag(u16 db_id, u16 group_id, u16 file_id);

}  // namespace fil_test
