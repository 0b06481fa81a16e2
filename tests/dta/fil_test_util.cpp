/*
 * Helpers shared by the data file system's tests. One static record, guarded by a mutex and
 * condition variable, counts completed transfers per buffer and can hold each completion at a
 * gate. Page images are written at literal header offsets, either as files or for comparison.
 * FilTest's SetUp resets that record and installs the hooks before fil_sys_init; TearDown reopens
 * the gate before fil_sys_close and checks that the file system and the I/O layer are both off.
 */
#include "fil_test_util.h"

#include <chrono>
#include <cstring>

#include "ctl/ctl_catalog.h"
#include "dta/dta_layout.h"
#include "os/os_aio.h"
#include "util/util_byte.h"

namespace fil_test {

// As a function-local static, the record is created on first use and shared by the hook and every
// test thread.
hook_rec_t& hooks() {
    static hook_rec_t rec;
    return rec;
}

// held is raised and announced before the wait, so gate_wait_held sees a caller standing at the
// gate. The transfer is counted only after it passes, so total never includes one still held.
void hook_complete(void* buffer) {
    hook_rec_t& r = hooks();
    std::unique_lock<std::mutex> g(r.m);
    r.held++;
    r.cv.notify_all();
    r.cv.wait(g, [&] { return !r.gate_shut; });
    r.held--;
    r.calls[buffer]++;
    r.total++;
    r.cv.notify_all();
}

void hook_gather(void*, u32) {}

// Returns false if the count is not reached within 10 seconds.
bool hooks_wait_total(int total) {
    hook_rec_t& r = hooks();
    std::unique_lock<std::mutex> g(r.m);
    return r.cv.wait_for(g, std::chrono::seconds(10), [&] { return r.total >= total; });
}

void gate_shut() {
    std::lock_guard<std::mutex> g(hooks().m);
    hooks().gate_shut = true;
}

void gate_open() {
    hook_rec_t& r = hooks();
    std::lock_guard<std::mutex> g(r.m);
    r.gate_shut = false;
    r.cv.notify_all();
}

bool gate_wait_held() {
    hook_rec_t& r = hooks();
    std::unique_lock<std::mutex> g(r.m);
    return r.cv.wait_for(g, std::chrono::seconds(10), [&] { return r.held > 0; });
}

// The whole page is zeroed first, so every field not written here reads as 0.
void page0_fill(u8* p, u16 group_id, u16 file_id, u32 page_no, u32 type, u32 size, u32 free_pageno) {
    memset(p, 0, PS);
    le_write_u16(p + 0, group_id);
    le_write_u16(p + 2, file_id);
    le_write_u32(p + 4, page_no);
    le_write_u32(p + 20, type);
    le_write_u32(p + 137, size);
    le_write_u32(p + 141, free_pageno);
}

void blank_fill(u8* p, u16 group_id, u16 file_id, u32 page_no) {
    memset(p, 0, PS);
    le_write_u16(p + 0, group_id);
    le_write_u16(p + 2, file_id);
    le_write_u32(p + 4, page_no);
}

// With pages 0 the file is empty; with hdr_size 0 its page 0 stays all zero.
std::string data_file_make(const std::string& path, u16 group_id, u16 file_id, u32 pages, u32 hdr_size) {
    std::vector<uint8_t> image(static_cast<size_t>(pages) * PS);
    for (u32 p = 1; p < pages; p++) blank_fill(image.data() + static_cast<size_t>(p) * PS, group_id, file_id, p);
    if (pages > 0 && hdr_size != 0) page0_fill(image.data(), group_id, file_id, 0, 19, hdr_size, EXTENT);
    EXPECT_TRUE(zt_test::write_file(path, image.data(), image.size()));
    return path;
}

bool page_is_blank(const std::vector<uint8_t>& image, u16 group_id, u16 file_id, u32 p) {
    // A page lying past the image's end is never blank: in a 3-page image, page 3 gives false.
    if ((static_cast<size_t>(p) + 1) * PS > image.size()) return false;
    std::vector<uint8_t> want(PS);
    blank_fill(want.data(), group_id, file_id, p);
    return memcmp(image.data() + static_cast<size_t>(p) * PS, want.data(), PS) == 0;
}

void FilTest::SetUp() {
    // The page size and extent size are set before the file system starts.
    ASSERT_EQ(fspace_geometry_set(PS, EXTENT), 1);
    {
        std::lock_guard<std::mutex> g(hooks().m);
        hooks().calls.clear();
        hooks().total = 0;
        hooks().gate_shut = false;
    }
    os_aio_hooks_set(hook_complete, hook_gather);
    ASSERT_EQ(fil_sys_init(100), 1);
}

void FilTest::TearDown() {
    // The gate is opened first, so a completion held there is not left waiting while the file
    // system closes.
    gate_open();
    fil_sys_close();
    EXPECT_EQ(fil_sys_get(), nullptr);
    EXPECT_EQ(os_aio_is_on(), 0);
    os_aio_hooks_set(nullptr, nullptr);
    os_fault_seam_reset();
}

void FilTest::db_make() {
    ASSERT_NE(fil_db_create("D5", 5), nullptr);
    ASSERT_NE(fil_group_create(5, "MAIN", 0), nullptr);
}

// Each file is registered after its group and each group after its database. The count covers
// every file, the redo log's included.
u32 register_catalogue() {
    u32 n = 0;
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 0);
    for (ctl_db_t* db = ctl_db_first(&tx); db != nullptr; db = ctl_db_next(&tx, db)) {
        EXPECT_NE(fil_db_create(db->name, db->id), nullptr);
        for (ctl_group_t* g = ctl_group_first(&tx, db); g != nullptr; g = ctl_group_next(&tx, g)) {
            EXPECT_NE(fil_group_create(db->id, g->name, g->id), nullptr);
            for (ctl_file_t* f = ctl_file_first(&tx, g); f != nullptr; f = ctl_file_next(&tx, f)) {
                EXPECT_NE(fil_file_create(db->id, g->id, f->path, f->id), nullptr);
                n++;
            }
        }
    }
    ctl_tx_commit(&tx);
    return n;
}

u32 file_open_flag(u16 db_id, u16 group_id, u16 file_id) {
    fil_sys_enter();
    fil_file_t* f = fil_file_get(db_id, group_id, file_id);
    // An unregistered file reads as 0.
    u32 open = f != nullptr ? f->open : 0;
    fil_sys_exit();
    return open;
}

}  // namespace fil_test
