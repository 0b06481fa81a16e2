/*
 * Supplies the fixtures declared in space_test_util.h. records joins a mini-transaction's log
 * blocks and parses them record by record. PagePool sets the geometry, builds a 64-frame pool and
 * installs an I/O seam that zeroes reads and completes every request at once. SpaceTest sets the
 * geometry, boots the sample engine and creates database DB with its group 0; files are then added
 * one at a time with add. The geometry must be set before the pool or engine starts, and TearDown
 * resets the seams that SetUp and the tests change.
 */
#include "space_test_util.h"

#include <cstring>

#include "dta/fil.h"
#include "dta/fspace.h"
#include "ini/ini.h"
#include "knl/buf3.h"
#include "knl/redo_rec.h"
#include "sample_int.h"
#include "util/util_globals.h"

namespace space_test {

std::vector<rec_t> records(const minitx_t* mtr) {
    std::vector<u8> log;
    // The blocks are joined so that the parser sees one contiguous byte run.
    for (const minitx_dbuf_block_t* b = minitx_dbuf_first_block(mtr->log); b != nullptr; b = minitx_dbuf_block_next(b))
        log.insert(log.end(), b->data, b->data + b->used);
    std::vector<rec_t> out;
    for (size_t at = 0; at < log.size();) {
        page_addr_t a;
        u16 hdr = 0;
        u8 type = 0, form = 0;
        u16 len = redo_rec_len_parse(log.data() + at, static_cast<u32>(log.size() - at), &a, &hdr, &type, &form);
        EXPECT_NE(len, 0) << "a record that does not parse at " << at;
        // A zero length would never advance the cursor, so parsing stops here instead of looping.
        if (len == 0) break;
        u16 offset = 0;
        // A write-bytes record keeps two bytes between its header and the page offset. A
        // page-create record carries no offset, so its offset stays 0.
        if (type == REDO_WRITE_BYTES) offset = le_read_u16(log.data() + at + hdr + 2);
        else if (type != REDO_PAGE_CREATE) offset = le_read_u16(log.data() + at + hdr);
        out.push_back({type, a, offset});
        at += len;
    }
    return out;
}

namespace {

void zero_io(u16, u16, u16, void* buf, u32 n, u32, char op) {
    // Only reads fill the buffer, with n whole pages of zeros; u64 keeps n times the page size
    // from overflowing 32 bits. Writes and reads alike complete before the call returns.
    if (op != FIL_OP_WRITE) memset(buf, 0, u64{n} * g_page_size);
    buf3_io_complete(buf);
}

}  // namespace

void PagePool::SetUp() {
    ASSERT_EQ(fspace_geometry_set(page_size_, 8), 1);
    ini_params.ctl_n_for_tmp = 0;
    ini_params.ctl_n_for_roll = 0;
    ini_params.ctl_n_for_btr_root = 0;
    ASSERT_EQ(buf3_pool_init(64), 0);
    // The reserved frame counts are zeroed both in the parameters and in the pool.
    buf3_tmp_frames_reserve(0, 0);
    buf3_roll_frames_reserve(0);
    buf3_root_frames_reserve(0);
    buf3_seam.page_io = zero_io;
}

void PagePool::TearDown() {
    buf3_pool_free();
    buf3_seam_reset();
}

void SpaceTest::SetUp() {
    ASSERT_EQ(fspace_geometry_set(page_size_, extent_), 1);
    ini_params.ctl_n_for_tmp = 0;
    ini_params.ctl_n_for_roll = 0;
    ini_params.ctl_n_for_btr_root = 0;
    ASSERT_EQ(sample_engine_boot(frames_), 0);
    ASSERT_NE(fil_db_create("D5", DB), nullptr);
    ASSERT_NE(fil_group_create(DB, "MAIN", 0), nullptr);
}

void SpaceTest::TearDown() {
    sample_engine_stop();
    os_fault_seam_reset();
}

void SpaceTest::add(u32 k, u32 pages) {
    ASSERT_EQ(fspace_file_add(DB, 0, path(k).c_str(), pages, 0), 1) << path(k);
    ASSERT_EQ(fil_group_file_count(DB, 0), k + 1);
}

std::vector<u8> SpaceTest::bytes(u32 k) {
    sample_engine_db_flush(DB);
    return zt_test::read_file(path(k));
}

const u8* xdesc_of(const std::vector<u8>& image, u32 page_size, u32 x) {
    // p is the first page of extent x. For example, with 8-page extents, extent 3 starts at page
    // 24, and the descriptor's page and offset are found from that page.
    u32 p = x * fspace_extent_pages;
    return image.data() + static_cast<size_t>(fspace_xdesc_page_no(p)) * page_size + fspace_xdesc_offset(p);
}

}  // namespace space_test
