/*
 * Checks the redo log file header byte by byte and the calls built on it. make_hdr seals a header
 * with its checksum and write_log stores it followed by zeroed log bytes, so each test can plant
 * exactly the file it needs. The layout the golden test pins is: tags at 0, checksum at 4, state
 * at 8, magic at 12, the checkpoint, archived and end addresses at 16, 24 and 32, size and used
 * pages at 40 and 44, three 16-bit file ids from 48, the restored address at 54, path count at 62,
 * until time at 66, and eight 256-byte path slots from 2048. LogHeaderDbTest reads headers through
 * a running server's database 3, while LogHeaderFileTest works on bare files and puts back the
 * fault seam and page size the tests change.
 */
#include "rlog/rlog3_hdr.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "ctl/ctl_catalog.h"
#include "ctl/ctl_ops.h"
#include "ctl_test_server.h"
#include "os/os_file.h"
#include "rlog/rlog3_addr.h"
#include "test_dir.h"
#include "util/util_byte.h"

namespace {

using Page = std::vector<u8>;

// 1900-01-01 00:00:00, the stored "no until time".
const u8 kNoUntil[8] = {0x6C, 0x87, 0x08, 0, 0, 0, 0, 0};

u32 rd32(const Page& p, u32 at) { return le_read_u32(p.data() + at); }
u64 rd64(const Page& p, u32 at) { return le_read_u64(p.data() + at); }

// A sound header: tags, state, magic and a checksum over the rest.
Page make_hdr(u32 state, u32 magic, lsn_t ckpt = 0) {
    // The checksum is set last because it covers every field written before it; any setter called
    // afterwards needs a new checksum_set.
    Page p(RLOG3_HDR_SIZE, 0);
    rlog3_hdr_tags_set(p.data());
    rlog3_hdr_state_set(p.data(), state);
    rlog3_hdr_magic_set(p.data(), magic);
    rlog3_hdr_ckpt_lsn_set(p.data(), ckpt);
    rlog3_hdr_checksum_set(p.data());
    return p;
}

// The file is the header followed by log_bytes zeros; with the default 512 that is 4096 + 512
// bytes, one log page of 512.
void write_log(const std::string& path, const Page& hdr, size_t log_bytes = 512) {
    Page bytes(hdr);
    bytes.resize(hdr.size() + log_bytes, 0);
    ASSERT_TRUE(zt_test::write_file(path, bytes.data(), bytes.size()));
}

// Every field gets a distinct value, so a field written at a wrong offset or width shows up as a
// byte mismatch.
TEST(LogFileHeader, GoldenPageAtLiteralOffsets) {
    Page p(RLOG3_HDR_SIZE, 0);
    u8* h = p.data();
    rlog3_hdr_tags_set(h);
    rlog3_hdr_state_set(h, 1);
    rlog3_hdr_magic_set(h, 0x4B3C2D1E);
    rlog3_hdr_ckpt_lsn_set(h, 0x0000000300012345ull);
    rlog3_hdr_arch_lsn_set(h, 0x0000000200000100ull);
    rlog3_hdr_end_lsn_set(h, 0x0000000300020000ull);
    rlog3_hdr_file_size_set(h, 0x00020000);
    rlog3_hdr_used_set(h, 0x00000100);
    rlog3_hdr_cur_file_set(h, 2);
    rlog3_hdr_ckpt_file_set(h, 1);
    rlog3_hdr_arch_file_set(h, 0x0A0B);
    rlog3_hdr_restored_lsn_set(h, 0x1122334455667788ull);
    rlog3_hdr_path_count_set(h, 2);
    dtm_packed_t none = rlog3_until_time_none();
    rlog3_hdr_until_time_set(h, &none);
    rlog3_hdr_path_set(h, 0, "/arch/a");
    rlog3_hdr_path_set(h, 1, "/arch/b");
    rlog3_hdr_checksum_set(h);

    // These are the 74 bytes of fixed fields, with every number stored little-endian; the checksum
    // bytes are left zero here and skipped in the loop, because their value depends on all the
    // other bytes.
    const u8 head[74] = {
        'R', 'L', '0', '0',
        0, 0, 0, 0,                                      // checksum, checked below
        1, 0, 0, 0,                                      // state
        0x1E, 0x2D, 0x3C, 0x4B,                          // magic
        0x45, 0x23, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00,  // checkpoint, low word first
        0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // archived
        0x00, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00,  // end
        0x00, 0x00, 0x02, 0x00,                          // size
        0x00, 0x01, 0x00, 0x00,                          // used pages
        2, 0, 1, 0, 0x0B, 0x0A,                          // current, checkpoint, archive file ids
        0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // restored
        2, 0, 0, 0,                                      // path count
        0x6C, 0x87, 0x08, 0, 0, 0, 0, 0,                 // until time: none
    };
    for (u32 i = 0; i < sizeof head; i++) {
        if (i >= 4 && i < 8) continue;
        ASSERT_EQ(p[i], head[i]) << "byte " << i;
    }
    // Nothing lies between the until time and the path area.
    for (u32 i = 74; i < 2048; i++) ASSERT_EQ(p[i], 0) << "byte " << i;
    EXPECT_EQ(memcmp(h + 2048, "/arch/a", 8), 0);
    EXPECT_EQ(memcmp(h + 2304, "/arch/b", 8), 0);
    // Below 2560 lie slots 0 and 1; in each, the first 8 bytes hold the 7-character path and its
    // terminator, which were compared above.
    for (u32 i = 2048; i < 4096; i++) {
        if (i < 2560 && (i - 2048) % 256 < 8) continue;  // the two paths just compared
        ASSERT_EQ(p[i], 0) << "byte " << i;
    }

    // The checksum of an image rebuilt from the literal bytes alone: the
    // XOR of its words from offset 8 on.
    Page image(RLOG3_HDR_SIZE, 0);
    // The image is rebuilt from the literal bytes rather than from p, so checksum_set is checked
    // against the definition and not against itself; the loop runs over 1022 words and leaves out
    // the tags and the stored checksum.
    memcpy(image.data(), head, sizeof head);
    memcpy(image.data() + 2048, "/arch/a", 7);
    memcpy(image.data() + 2304, "/arch/b", 7);
    u32 expect = 0;
    for (u32 at = 8; at < 4096; at += 4) expect ^= le_read_u32(image.data() + at);
    EXPECT_EQ(rd32(p, 4), expect);
    EXPECT_EQ(rlog3_hdr_check(h), 1);

    // Reading back through the getters.
    char tag[3], format[3], path[RLOG3_PATH_ARG_SLOT];
    // Tag and format are two characters each, read out with a terminator, hence the 3-byte
    // buffers.
    rlog3_hdr_tag_get(h, tag);
    rlog3_hdr_format_get(h, format);
    EXPECT_STREQ(tag, "RL");
    EXPECT_STREQ(format, "00");
    EXPECT_EQ(rlog3_hdr_state_get(h), 1u);
    EXPECT_EQ(rlog3_hdr_magic_get(h), 0x4B3C2D1Eu);
    EXPECT_EQ(rlog3_hdr_ckpt_lsn_get(h), 0x0000000300012345ull);
    EXPECT_EQ(rlog3_hdr_arch_lsn_get(h), 0x0000000200000100ull);
    EXPECT_EQ(rlog3_hdr_end_lsn_get(h), 0x0000000300020000ull);
    EXPECT_EQ(rlog3_hdr_file_size_get(h), 0x00020000u);
    EXPECT_EQ(rlog3_hdr_used_get(h), 0x100u);
    EXPECT_EQ(rlog3_hdr_cur_file_get(h), 2);
    EXPECT_EQ(rlog3_hdr_ckpt_file_get(h), 1);
    EXPECT_EQ(rlog3_hdr_arch_file_get(h), 0x0A0B);
    EXPECT_EQ(rlog3_hdr_restored_lsn_get(h), 0x1122334455667788ull);
    EXPECT_EQ(rlog3_hdr_path_count_get(h), 2u);
    dtm_packed_t until = rlog3_hdr_until_time_get(h);
    EXPECT_EQ(memcmp(until.b, kNoUntil, 8), 0);
    ASSERT_EQ(rlog3_hdr_path_get(h, 1, path), 1);
    EXPECT_STREQ(path, "/arch/b");
    // Slot 8 would start at 2048 + 8 * 256 = 4096, past the header, so it is refused.
    EXPECT_EQ(rlog3_hdr_path_get(h, 8, path), 0);
}

TEST(LogFileHeader, ChecksumCoversStateToEndButNotTags) {
    Page p(RLOG3_HDR_SIZE, 0);
    EXPECT_EQ(rlog3_hdr_checksum_calc(p.data()), 0u);
    // XOR of the word 1 at offset 8 and 0x12345678 at 12 gives 0x12345679.
    le_write_u32(p.data() + 8, 1);
    le_write_u32(p.data() + 12, 0x12345678);
    EXPECT_EQ(rlog3_hdr_checksum_calc(p.data()), 0x12345679u);

    Page zero(RLOG3_HDR_SIZE, 0);
    // A single nonzero byte anywhere from offset 8 changes one word of the XOR, so each position
    // must show up in the sum.
    for (u32 i = 8; i < RLOG3_HDR_SIZE; i++) {
        zero[i] = 0x5A;
        ASSERT_NE(rlog3_hdr_checksum_calc(zero.data()), 0u) << "byte " << i;
        zero[i] = 0;
    }
    // Bytes 0 to 7, the tags and the stored checksum, are outside the sum, so it stays 0 whatever
    // they hold.
    rlog3_hdr_tags_set(zero.data());
    le_write_u32(zero.data() + 4, 0xFFFFFFFF);  // the stored checksum is outside too
    EXPECT_EQ(rlog3_hdr_checksum_calc(zero.data()), 0u);

    Page h = make_hdr(1, 7);
    EXPECT_EQ(rlog3_hdr_check(h.data()), 1);
    // One bit flipped after sealing leaves the stored checksum stale, and the check fails.
    h[100] ^= 1;
    EXPECT_EQ(rlog3_hdr_check(h.data()), 0);
}

TEST(LogFileHeader, PathSlotsHoldAtMost256Bytes) {
    // The page is filled with 0xEE so that any byte the setter leaves alone is visible.
    Page p(RLOG3_HDR_SIZE, 0xEE);
    std::string long_path(300, 'x');
    // A 300-byte path is accepted and cut to the 256 bytes of slot 7, the last slot.
    ASSERT_EQ(rlog3_hdr_path_set(p.data(), 7, long_path.c_str()), 1);
    EXPECT_EQ(p[2048 + 7 * 256 - 1], 0xEE);  // slot 6 untouched
    char out[RLOG3_PATH_ARG_SLOT];
    // A full slot holds no terminator; the 257-byte output buffer still returns all 256
    // characters.
    ASSERT_EQ(rlog3_hdr_path_get(p.data(), 7, out), 1);
    EXPECT_EQ(std::string(out), std::string(256, 'x'));
    ASSERT_EQ(rlog3_hdr_path_set(p.data(), 3, "/a"), 1);
    // A shorter path zeroes the rest of its slot, from its terminator to the slot's last byte.
    EXPECT_EQ(p[2048 + 3 * 256 + 2], 0);
    EXPECT_EQ(p[2048 + 3 * 256 + 255], 0);  // the rest of the slot is cleared
    EXPECT_EQ(rlog3_hdr_path_set(p.data(), 8, "/a"), 0);
}

class LogHeaderFileTest : public zt_test::DirTest {
protected:
    // Tests set the fault seam and page sizes of 1024 or 2048; both are put back so later tests
    // start from 512.
    void TearDown() override {
        os_fault_seam_reset();
        rlog3_page_size_set(512);
    }
    std::string path(const char* name) { return dir.path(std::string("work/") + name); }
    Page read_back(const std::string& p) {
        Page h(RLOG3_HDR_SIZE, 0);
        // A failed read is reported here but still returns the zeroed page.
        EXPECT_EQ(rlog3_hdr_read(p.c_str(), h.data()), 1);
        return h;
    }
};

// A started server with database 3 "A" whose redo group's first file is
// <data>/A.log.
class LogHeaderDbTest : public zt_test::DirTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(srv.create());
        ASSERT_EQ(srv.start(), 1);
        ASSERT_EQ(zt_test::test_db_make(srv, 3, "A"), 0);
        // The tests overwrite this first redo file directly to plant the header under test.
        log = srv.data("A.log");
    }
    zt_test::TestServer srv{dir};
    std::string log;
};

TEST_F(LogHeaderDbTest, OfflineReadsRefuseTornOrUntaggedHeaders) {
    const lsn_t ckpt = 0x0000000400003210ull;
    struct Case {
        const char* what;
        int tweak;  // 0 sound, 1 wrong tag, 2 wrong format tag, 3 torn, 4 state 0, 5 short file
        int consistent;
        lsn_t ckpt;
    } cases[] = {
        {"sound", 0, 1, ckpt},         {"tag", 1, 0, LSN_NULL},   {"format", 2, 0, LSN_NULL},
        {"torn", 3, 0, LSN_NULL},      {"in use", 4, 0, ckpt},    {"short", 5, 0, LSN_NULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // State 1 is the consistent state; state 0, the in-use case, keeps a sound header, so its
        // checkpoint is still read but the database does not count as consistent.
        Page h = make_hdr(c.tweak == 4 ? 0 : 1, 99, ckpt);
        if (c.tweak == 1) h[0] = 'X';
        // Changes the format tag from "00" to "01".
        if (c.tweak == 2) h[3] = '1';
        // The bit flips after the checksum was set, as if the write stopped partway.
        if (c.tweak == 3) h[3000] ^= 0x40;  // a write that did not finish
        // The file is cut to 2048 bytes with no log after it, shorter than a header.
        if (c.tweak == 5) h.resize(2048);
        // Each case overwrites the same file, so the cases do not depend on one another.
        write_log(log, h, c.tweak == 5 ? 0 : 512);
        EXPECT_EQ(rlog3_db_consistent(3), c.consistent);
        EXPECT_EQ(rlog3_ckpt_lsn_read(3), c.ckpt);
    }
    // An unknown database, and a first file that is missing.
    EXPECT_EQ(rlog3_db_consistent(9), 0);
    EXPECT_EQ(rlog3_ckpt_lsn_read(9), LSN_NULL);
    ASSERT_TRUE(os_file_delete(log.c_str()));
    EXPECT_EQ(rlog3_db_consistent(3), 0);
    EXPECT_EQ(rlog3_ckpt_lsn_read(3), LSN_NULL);
}

TEST_F(LogHeaderDbTest, ReadsUseTheFirstFileOfTheRedoGroup) {
    // A second redo file in a sound state must not answer for the log.
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    // A second file, A2.log, is registered for database 3 in a committed catalog transaction.
    ASSERT_EQ(ctl_file_add(&tx, 3, 2, 1, srv.data("A2.log").c_str()), 0);
    ASSERT_EQ(ctl_tx_commit(&tx), 0);
    write_log(srv.data("A2.log"), make_hdr(1, 99, 0x500));
    write_log(log, make_hdr(0, 99, 0x300));
    // A2.log is sound and in state 1 with checkpoint 0x500; only A.log's state 0 and 0x300 come
    // back, so only that file is read.
    EXPECT_EQ(rlog3_db_consistent(3), 0);
    EXPECT_EQ(rlog3_ckpt_lsn_read(3), 0x300u);
}

TEST_F(LogHeaderDbTest, RestoredAddressAndUntilTime) {
    Page h = make_hdr(4, 5);
    rlog3_hdr_restored_lsn_set(h.data(), 0x0000000700000040ull);
    // The restored address was set after make_hdr sealed the page, so the checksum is set again.
    rlog3_hdr_checksum_set(h.data());
    write_log(log, h);

    dtm_packed_t until;
    dtm_packed_build(&until, 2010, 3, 2, 14, 5, 9, 0);
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    EXPECT_EQ(rlog3_restored_lsn_read(&tx, "a"), 0x0000000700000040ull);  // names match without case
    EXPECT_EQ(rlog3_restored_lsn_read(&tx, "B"), LSN_NULL);
    EXPECT_EQ(rlog3_restored_lsn_read(&tx, nullptr), LSN_NULL);
    EXPECT_EQ(rlog3_until_time_write(&tx, "A", &until), 1);
    EXPECT_EQ(rlog3_until_time_write(&tx, "B", &until), 0);
    // A null until time is refused with 0.
    EXPECT_EQ(rlog3_until_time_write(&tx, "A", nullptr), 0);
    ASSERT_EQ(ctl_tx_commit(&tx), 0);

    Page after(RLOG3_HDR_SIZE, 0);
    ASSERT_EQ(rlog3_hdr_read(log.c_str(), after.data()), 1);
    EXPECT_EQ(memcmp(after.data() + 66, until.b, 8), 0);
    EXPECT_EQ(rlog3_hdr_check(after.data()), 1);
    // The until-time write changes only bytes 66 to 73 and the checksum, and the header stays
    // sound.
    for (u32 i = 0; i < RLOG3_HDR_SIZE; i++) {
        if ((i >= 4 && i < 8) || (i >= 66 && i < 74)) continue;
        ASSERT_EQ(after[i], h[i]) << "byte " << i;
    }

    // A first file that is gone is not made again by the until-time write.
    ASSERT_TRUE(os_file_delete(log.c_str()));
    ctl_tx_begin(&tx, 1);
    EXPECT_EQ(rlog3_restored_lsn_read(&tx, "A"), LSN_NULL);
    EXPECT_EQ(rlog3_until_time_write(&tx, "A", &until), 0);
    ctl_tx_rollback(&tx);
    EXPECT_FALSE(zt_test::file_exists(log));
}

// Presents the vector of fixed arrays as the rows of char[RLOG3_PATH_ARG_SLOT] that the restore
// write takes.
char (*slots(std::vector<std::array<char, RLOG3_PATH_ARG_SLOT>>& v))[RLOG3_PATH_ARG_SLOT] {
    return reinterpret_cast<char (*)[RLOG3_PATH_ARG_SLOT]>(v.data());
}

std::vector<std::array<char, RLOG3_PATH_ARG_SLOT>> make_slots(std::initializer_list<const char*> texts) {
    std::vector<std::array<char, RLOG3_PATH_ARG_SLOT>> v;
    for (const char* t : texts) {
        std::array<char, RLOG3_PATH_ARG_SLOT> a{};
        // Each text is cut to one byte short of the slot; the array was zeroed, so it stays
        // terminated.
        strncpy(a.data(), t, a.size() - 1);
        v.push_back(a);
    }
    return v;
}

TEST_F(LogHeaderFileTest, RestoreWriteCreatesAMissingFirstFile) {
    for (u32 ps : {512u, 2048u}) {
        SCOPED_TRACE(ps);
        ASSERT_EQ(rlog3_page_size_set(ps), 1);
        std::string p = path(ps == 512 ? "new512.log" : "new2048.log");
        const lsn_t a = 0x0000000900012040ull;
        auto arch = make_slots({"/arch/one"});
        // The first argument is the state written at offset 8; here a new 64 MB file is made.
        ASSERT_EQ(rlog3_hdr_restore_write(4, p.c_str(), a, 1, slots(arch)), 1);
        EXPECT_EQ(zt_test::file_size(p), 67108864u);
        Page h = read_back(p);
        EXPECT_EQ(memcmp(h.data(), "RL00", 4), 0);
        EXPECT_EQ(rd32(h, 8), 4u);
        EXPECT_EQ(rd32(h, 12), 0u);  // the magic is the next open's business
        EXPECT_EQ(rd64(h, 16), a);
        EXPECT_EQ(rd64(h, 24), a);
        EXPECT_EQ(rd64(h, 32), a);
        // Size and used pages count pages of the current size: 131072 and 8 at 512, 32768 and 2 at
        // 2048.
        EXPECT_EQ(rd32(h, 40), 67108864u / ps);
        EXPECT_EQ(rd32(h, 44), 4096u / ps);
        EXPECT_EQ(le_read_u16(h.data() + 48), 0);
        EXPECT_EQ(le_read_u16(h.data() + 50), 0);
        EXPECT_EQ(le_read_u16(h.data() + 52), 0);
        EXPECT_EQ(rd64(h, 54), a);
        EXPECT_EQ(rd32(h, 62), 1u);
        EXPECT_EQ(memcmp(h.data() + 66, kNoUntil, 8), 0);
        EXPECT_STREQ(reinterpret_cast<const char*>(h.data() + 2048), "/arch/one");
        EXPECT_EQ(rlog3_hdr_check(h.data()), 1);
    }
}

// An existing first file with a full set of group fields and an until time.
Page busy_header() {
    Page h = make_hdr(1, 0xABCD, 0x0000000200000800ull);
    rlog3_hdr_arch_lsn_set(h.data(), 0x0000000200000400ull);
    rlog3_hdr_end_lsn_set(h.data(), 0x0000000200001000ull);
    rlog3_hdr_file_size_set(h.data(), 4096);
    rlog3_hdr_used_set(h.data(), 300);
    rlog3_hdr_cur_file_set(h.data(), 2);
    rlog3_hdr_ckpt_file_set(h.data(), 1);
    rlog3_hdr_arch_file_set(h.data(), 1);
    dtm_packed_t until;
    dtm_packed_build(&until, 2011, 1, 1, 0, 0, 0, 0);
    rlog3_hdr_until_time_set(h.data(), &until);
    rlog3_hdr_path_count_set(h.data(), 3);
    rlog3_hdr_path_set(h.data(), 2, "/old/three");
    rlog3_hdr_checksum_set(h.data());
    return h;
}

TEST_F(LogHeaderFileTest, RestoreWriteWithoutPathsRebuildsTheHeader) {
    std::string p = path("first.log");
    write_log(p, busy_header(), 8192);
    const lsn_t a = 0x0000000500000200ull;
    // State 3 with no paths rebuilds the header from scratch; the file, 12288 bytes, keeps its
    // length.
    ASSERT_EQ(rlog3_hdr_restore_write(3, p.c_str(), a, 0, nullptr), 1);
    EXPECT_EQ(zt_test::file_size(p), 4096u + 8192u);
    Page h = read_back(p);
    // Expected: tags, state 3, the four addresses, and used pages of 8, the header's pages at 512;
    // ids, count and paths are zero, so busy_header's slot 2 goes.
    Page expect(RLOG3_HDR_SIZE, 0);
    memcpy(expect.data(), "RL00", 4);
    le_write_u32(expect.data() + 8, 3);
    for (u32 at : {16u, 24u, 32u, 54u}) lsn_write(expect.data() + at, a);
    le_write_u32(expect.data() + 44, 8);  // H
    // The file's size and magic stay, so the rebuilt header opens.
    le_write_u32(expect.data() + 40, (4096u + 8192u) / g_rlog_page_size);
    memcpy(expect.data() + 12, busy_header().data() + 12, 4);
    memcpy(expect.data() + 66, kNoUntil, 8);
    rlog3_hdr_checksum_set(expect.data());
    for (u32 i = 0; i < RLOG3_HDR_SIZE; i++) ASSERT_EQ(h[i], expect[i]) << "byte " << i;
}

TEST_F(LogHeaderFileTest, RestoreWriteWithPathsKeepsTheLog) {
    std::string p = path("first.log");
    Page before = busy_header();
    write_log(p, before, 8192);
    const lsn_t a = 0x0000000500000200ull;
    auto arch = make_slots({"/arch/a", "/arch/b"});
    ASSERT_EQ(rlog3_hdr_restore_write(4, p.c_str(), a, 2, slots(arch)), 1);
    Page h = read_back(p);
    EXPECT_EQ(rd32(h, 8), 4u);
    EXPECT_EQ(rd64(h, 54), a);
    EXPECT_EQ(rd32(h, 62), 2u);
    EXPECT_EQ(memcmp(h.data() + 66, kNoUntil, 8), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(h.data() + 2048), "/arch/a");
    EXPECT_STREQ(reinterpret_cast<const char*>(h.data() + 2304), "/arch/b");
    EXPECT_EQ(rlog3_hdr_check(h.data()), 1);
    // Everything else is as it was: magic, addresses, size, used pages, ids,
    // and the slot beyond the new count.
    for (u32 i = 0; i < RLOG3_HDR_SIZE; i++) {
        // Changed are the checksum and state (4 to 11), the restored address, count and until time
        // (54 to 73), and slots 0 and 1; slot 2's "/old/three" stays though the count is now 2.
        bool changed = (i >= 4 && i < 12) || (i >= 54 && i < 74) || (i >= 2048 && i < 2560);
        if (changed) continue;
        ASSERT_EQ(h[i], before[i]) << "byte " << i;
    }
}

TEST_F(LogHeaderFileTest, RestoreWriteRefusesBadArguments) {
    std::string p = path("first.log");
    Page before = busy_header();
    write_log(p, before);
    auto nine = make_slots({"a", "b", "c", "d", "e", "f", "g", "h", "i"});
    // Nine paths are more than the eight slots.
    EXPECT_EQ(rlog3_hdr_restore_write(4, p.c_str(), 1, 9, slots(nine)), 0);
    // A count of 1 with no paths is refused.
    EXPECT_EQ(rlog3_hdr_restore_write(4, p.c_str(), 1, 1, nullptr), 0);
    // Only states 3 and 4 are taken; 2 and 5 are refused.
    EXPECT_EQ(rlog3_hdr_restore_write(2, p.c_str(), 1, 0, nullptr), 0);
    EXPECT_EQ(rlog3_hdr_restore_write(5, p.c_str(), 1, 0, nullptr), 0);
    EXPECT_EQ(rlog3_hdr_restore_write(3, nullptr, 1, 0, nullptr), 0);
    Page h = read_back(p);
    // None of the refused calls touched the file.
    EXPECT_EQ(h, before);
    // A header that cannot be read is not rewritten.
    std::string stub = path("stub.log");
    // 1024 bytes are fewer than a header, so the read fails and the file stays byte for byte.
    Page tiny(1024, 0);
    ASSERT_TRUE(zt_test::write_file(stub, tiny.data(), tiny.size()));
    EXPECT_EQ(rlog3_hdr_restore_write(3, stub.c_str(), 1, 0, nullptr), 0);
    EXPECT_EQ(zt_test::read_file(stub), tiny);
}

TEST_F(LogHeaderFileTest, RestoreWriteLeavesNoFileWhenItFails) {
    std::string p = path("new.log");
    // The creation flushes once; the header's own flush is the second.
    os_fault_seam.fail_flush_at = 2;
    EXPECT_EQ(rlog3_hdr_restore_write(3, p.c_str(), 0x100, 0, nullptr), 0);
    // The file made before the failed flush is removed again.
    EXPECT_FALSE(zt_test::file_exists(p));
    // Without this reset the next call would meet the armed fault.
    os_fault_seam_reset();
    // In a folder that does not exist nothing can be created.
    EXPECT_EQ(rlog3_hdr_restore_write(3, path("none/new.log").c_str(), 0x100, 0, nullptr), 0);
}

// An archive copy's header: state RLOG3_STATE_ARCHIVE and the given magic, sealed.
Page arch_hdr(u32 magic, u32 state = RLOG3_STATE_ARCHIVE) { return make_hdr(state, magic); }

TEST_F(LogHeaderFileTest, ArchiveCheckAndDeleteTakeOnlyOurCopies) {
    const u32 M = 0x51515151;
    std::string arch = path("arch");
    zt_test::make_dirs(arch);
    Page torn = arch_hdr(M);
    torn[500] ^= 1;
    Page untagged = arch_hdr(M);
    untagged[1] = 'X';
    struct Case {
        const char* name;
        Page hdr;
        size_t log_bytes;
        bool copy;     // an archive copy of M
        bool deleted;  // ... that the folder clean-up takes
    } cases[] = {
        {"a1.log", arch_hdr(M), 512, true, true},
        {"a2.log", arch_hdr(M), 5120, true, true},
        {"other.log", arch_hdr(M + 1), 512, false, false},  // another database
        {"online.log", arch_hdr(M, 0), 512, false, false},  // an online file in state 0
        {"consistent.log", arch_hdr(M, 1), 512, false, false},
        {"copy.arc", arch_hdr(M), 512, true, false},        // another extension
        {"a3.log.bak", arch_hdr(M), 512, true, false},
        {"torn.log", torn, 512, false, false},
        {"untagged.log", untagged, 512, false, false},
        {"odd.log", arch_hdr(M), 100, false, false},        // size not a multiple of the log page
    };
    // Every case gets the same folder, so the clean-up below meets all of them in one pass.
    for (const Case& c : cases) write_log(arch + "/" + c.name, c.hdr, c.log_bytes);
    // A directory named like a log file must be neither taken as a copy nor removed.
    zt_test::make_dirs(arch + "/dir.log");

    // A copy needs a sound header in the archive state with magic M and a size of whole log pages:
    // a2 is 4096 + 5120 = 18 pages of 512, odd is 4196 bytes.
    for (const Case& c : cases)
        EXPECT_EQ(rlog3_arch_file_check((arch + "/" + c.name).c_str(), M), c.copy ? 1 : 0) << c.name;
    EXPECT_EQ(rlog3_arch_file_check((arch + "/dir.log").c_str(), M), 0);
    EXPECT_EQ(rlog3_arch_file_check((arch + "/missing.log").c_str(), M), 0);

    EXPECT_EQ(rlog3_arch_files_delete(arch.c_str(), M), 0);
    // Only files ending in ".log" are removed; copy.arc and a3.log.bak pass the check but stay.
    for (const Case& c : cases) EXPECT_EQ(zt_test::file_exists(arch + "/" + c.name), !c.deleted) << c.name;
    EXPECT_TRUE(zt_test::file_exists(arch + "/dir.log"));

    // A folder given with its trailing separator, and one that does not exist.
    write_log(arch + "/a4.log", arch_hdr(M));
    // A trailing separator on the folder still finds the file.
    EXPECT_EQ(rlog3_arch_files_delete((arch + "/").c_str(), M), 0);
    EXPECT_FALSE(zt_test::file_exists(arch + "/a4.log"));
    EXPECT_EQ(rlog3_arch_files_delete(path("nowhere").c_str(), M), 0);
    // A missing folder and a null one both return 0 without removing anything.
    EXPECT_EQ(rlog3_arch_files_delete(nullptr, M), 0);
}

TEST_F(LogHeaderFileTest, ArchiveCheckFollowsTheLogPageSize) {
    const u32 M = 3;
    std::string p = path("a.log");
    write_log(p, arch_hdr(M), 1536);  // 5632 bytes: 11 pages of 512, not whole pages of 1024
    EXPECT_EQ(rlog3_arch_file_check(p.c_str(), M), 1);
    // 5632 bytes are 5.5 pages of 1024, so the same file is no longer a copy.
    ASSERT_EQ(rlog3_page_size_set(1024), 1);
    EXPECT_EQ(rlog3_arch_file_check(p.c_str(), M), 0);
}

}  // namespace
