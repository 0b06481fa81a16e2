// Redo records: the format to the bit from literal bytes, the length parser
// on every prefix, the writers' forms and reservations, and the page diff.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dta/dta_layout.h"
#include "knl/buf3.h"
#include "knl/minitx.h"
#include "knl/redo_rec.h"
#include "knl_test_util.h"
#include "util/util_globals.h"

namespace {

using knl_test::dbuf_bytes;
using knl_test::hex;

// Pages come from buf3_page_create on a pool with no files behind it.
class RedoWrite : public knl_test::PoolTest {};

// A typed write of a page of database 3 and the record it logs, byte for byte.
struct golden_t {
    const char* what;
    u16 group_id;
    u16 file_id;
    u32 page_no;
    // Chooses minitx_write_u32 or minitx_write_u64.
    u32 width;  // 4 or 8
    u64 value;
    // The exact log bytes, in the form read by knl_test::hex.
    const char* bytes;
};

// Offset 137 is 0x89, written low byte first as "89 00", and 100 appears as "64 00 00 00". A zero
// value logs a shorter record: u32 0 takes 5 bytes against 9, and u64 0 takes 5 against 13. The
// parser tests below reuse these rows.
const golden_t kGolden[] = {
    {"u32 100", 0, 0, 5, 4, 100, "13 05 00 89 00 64 00 00 00"},
    {"u32 0", 0, 0, 5, 4, 0, "1D 05 00 89 00"},
    {"u64 5", 0, 0, 5, 8, 5, "1F 05 00 89 00 05 00 00 00"},
    {"u64 2^32", 0, 0, 5, 8, u64{1} << 32, "14 05 00 89 00 00 00 00 00 01 00 00 00"},
    {"u64 0", 0, 0, 5, 8, 0, "1E 05 00 89 00"},
    {"page 65536", 0, 0, 65536, 4, 100, "23 00 00 01 89 00 64 00 00 00"},
    {"group 2", 2, 0, 5, 4, 100, "03 02 00 00 00 05 00 00 00 89 00 64 00 00 00"},
    {"group 0 file 6 page 65536", 0, 6, 65536, 4, 7, "03 00 00 06 00 00 00 01 00 89 00 07 00 00 00"},
    {"group 1 file 0 page 70000", 1, 0, 70000, 4, 7, "F3 70 11 01 89 00 07 00 00 00"},
    {"page 16777216", 0, 0, 16777216, 4, 7, "03 00 00 00 00 00 00 00 01 89 00 07 00 00 00"},
    {"group 0 file 5 page 3", 0, 5, 3, 4, 7, "B3 03 00 89 00 07 00 00 00"},
};

TEST_F(RedoWrite, TypedWritesStoreAndLogTheGoldenBytes) {
    for (const golden_t& g : kGolden) {
        SCOPED_TRACE(g.what);
        minitx_t m;
        minitx_start(&m, 3);
        // Each row uses a fresh mini-transaction on its own page address, so the log holds only
        // this write's record.
        u8* f = buf3_page_create(&m, g.group_id, g.file_id, g.page_no);
        ASSERT_NE(f, nullptr);
        if (g.width == 4) minitx_write_u32(&m, f + 137, static_cast<u32>(g.value));
        else minitx_write_u64(&m, f + 137, g.value);
        EXPECT_EQ(dbuf_bytes(m.log), hex(g.bytes));
        // For a 4-byte write the mask keeps only the low 32 bits of the 8 bytes read, so what lies
        // after offset 141 does not count.
        EXPECT_EQ(le_read_u64(f + 137) & (g.width == 4 ? 0xFFFFFFFFull : ~0ull), g.value);
        // Besides storing and logging, the write marks the block as modified by this
        // mini-transaction.
        EXPECT_EQ(buf3_block_of_frame(f)->modifier, &m);
        minitx_commit(&m);
    }
}

TEST_F(RedoWrite, ByteAndShortWritesAndTheNoRedoRule) {
    minitx_t m;
    minitx_start(&m, 3);
    u8* f = buf3_page_create(&m, 0, 0, 5);
    minitx_write_u8(&m, f + 0x10, 0xAB);
    minitx_write_u16(&m, f + 0x0102, 0xBEEF);
    // 0xBEEF at 0x0102 is logged as "02 01 EF BE", offset and value both low byte first.
    EXPECT_EQ(dbuf_bytes(m.log), hex("11 05 00 10 00 AB 12 05 00 02 01 EF BE"));
    minitx_commit(&m);
    // Database 1 and temporary databases store and mark, and log nothing.
    for (u16 db : {u16{1}, u16{0x8002}}) {
        minitx_start(&m, db);
        f = buf3_page_create(&m, 0, 0, 6);
        minitx_write_u32(&m, f + 40, 9);
        EXPECT_EQ(minitx_dbuf_size(m.log), 0u);
        EXPECT_EQ(le_read_u32(f + 40), 9u);
        EXPECT_EQ(buf3_block_of_frame(f)->modifier, &m);
        minitx_commit(&m);
    }
    // Log mode 104 logs nothing either.
    minitx_start(&m, 3);
    // With MINITX_LOG_NONE, neither the typed write nor the page creation adds a byte.
    minitx_log_mode_set(&m, MINITX_LOG_NONE);
    f = buf3_page_create(&m, 0, 0, 7);
    minitx_write_u64(&m, f + 40, 9);
    fspace_page_create(&m, f, 0, 0, 7, 19);
    EXPECT_EQ(minitx_dbuf_size(m.log), 0u);
    minitx_commit(&m);
}

TEST_F(RedoWrite, PageCreationIsLoggedInLogModeAllOnly) {
    minitx_t m;
    minitx_start(&m, 3);
    u8* f = buf3_page_create(&m, 0, 1, 9);
    fspace_page_create(&m, f, 0, 1, 9, 19);
    EXPECT_EQ(dbuf_bytes(m.log), hex("3A 09 00 04 00 13 00 00 00"));
    // The creation stores 19 at offset 20 and 0xFFFF at offset 8 of the frame.
    EXPECT_EQ(le_read_u32(f + 20), 19u);
    EXPECT_EQ(le_read_u16(f + 8), 0xFFFF);
    minitx_commit(&m);
    minitx_start(&m, 3);
    minitx_log_mode_set(&m, 0);  // ordinary redo: creations are not logged
    f = buf3_page_create(&m, 0, 1, 10);
    fspace_page_create(&m, f, 0, 1, 10, 19);
    page_next_set(&m, f, 0, 11);
    // The whole log must equal these bytes, so nothing was logged for the creation beyond them.
    EXPECT_EQ(dbuf_bytes(m.log), hex("32 0A 00 0E 00 00 00 33 0A 00 10 00 0B 00 00 00"));
    minitx_commit(&m);
}

TEST_F(RedoWrite, RecordHeadersNeverStraddleBlocks) {
    minitx_t m;
    minitx_start(&m, 3);
    u8* f = buf3_page_create(&m, 2, 0, 5);  // form 0: every record 15 or 19 bytes
    // 200 writes with non-zero values, each a 15-byte record, for 3000 bytes; offsets cycle
    // through 40 to 436. A used count divisible by 15 in every block shows that no record was
    // split across two blocks.
    for (int i = 0; i < 200; i++) minitx_write_u32(&m, f + 40 + 4 * (i % 100), 0x01020304u + i);
    std::vector<u8> all = dbuf_bytes(m.log);
    EXPECT_EQ(all.size(), 200u * 15);
    for (minitx_dbuf_block_t* b = m.log->first; b != nullptr; b = b->next) EXPECT_EQ(b->used % 15, 0u);
    minitx_commit(&m);
}

TEST_F(RedoWrite, TimeMarkBeginsItsMiniTransaction) {
    const u8 packed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    minitx_t m;
    minitx_start(&m, 3);
    // Returns 1 only while the log is still empty; the second call returns 0 and leaves the 9
    // bytes as they were.
    EXPECT_EQ(redo_rec_mark_write(&m, packed), 1);
    EXPECT_EQ(dbuf_bytes(m.log), hex("0C 01 02 03 04 05 06 07 08"));
    EXPECT_EQ(redo_rec_mark_write(&m, packed), 0);  // the log holds bytes now
    EXPECT_EQ(minitx_dbuf_size(m.log), 9u);
    minitx_commit(&m);
}

// ---------------------------------------------------------------------------
// The parser

u16 parse(const std::vector<u8>& r, size_t avail, page_addr_t* a = nullptr, u16* h = nullptr) {
    // Local outputs for when the caller passes null; avail is how many bytes the parser may read.
    page_addr_t aa;
    u16 hh;
    u8 t, f;
    return redo_rec_len_parse(r.data(), static_cast<u32>(avail), a ? a : &aa, h ? h : &hh, &t, &f);
}

TEST(RedoParse, EveryPrefixOfEveryGoldenRecordIsIncomplete) {
    std::vector<std::string> all;
    for (const golden_t& g : kGolden) all.push_back(g.bytes);
    for (const char* extra : {"0C 01 02 03 04 05 06 07 08", "11 05 00 10 00 AB", "12 05 00 02 01 EF BE",
                              "3A 09 00 04 00 13 00 00 00", "1B 05 00 05 00 64 00 AA BB CC",
                              "17 05 00 02 00 AA BB", "18 05 00", "19 05 00", "15 05 00 02 00 07 00",
                              "16 05 00 02 00 07 00"})
        all.push_back(extra);
    for (const std::string& text : all) {
        SCOPED_TRACE(text);
        std::vector<u8> r = hex(text.c_str());
        // Any available count short of the whole record, including 0, must return 0 and not a
        // partial length.
        for (size_t n = 0; n < r.size(); n++) EXPECT_EQ(parse(r, n), 0) << n;
        EXPECT_EQ(parse(r, r.size()), r.size());
        // Bytes after the record are not part of it.
        std::vector<u8> more = r;
        // 0xEE is appended after the record, so a parser reading past the record's end would
        // change the result.
        more.resize(r.size() + 3, 0xEE);
        EXPECT_EQ(parse(more, more.size()), r.size());
    }
}

TEST(RedoParse, HeaderLengthsAndAddresses) {
    page_addr_t a;
    u16 h;
    std::vector<u8> r = hex("23 00 00 01 89 00 64 00 00 00");
    // The header length h is 4 for this 10-byte record and 9 for the 15-byte record that follows,
    // and the page address is taken from either form.
    EXPECT_EQ(parse(r, r.size(), &a, &h), 10);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(a.group_id, 0);
    EXPECT_EQ(a.file_id, 0);
    EXPECT_EQ(a.page_no, 65536u);
    r = hex("03 02 00 07 00 05 00 00 00 89 00 64 00 00 00");
    EXPECT_EQ(parse(r, r.size(), &a, &h), 15);
    EXPECT_EQ(h, 9);
    EXPECT_EQ(a.group_id, 2);
    EXPECT_EQ(a.file_id, 7);
    EXPECT_EQ(a.page_no, 5u);
    r = hex("F3 70 11 01 89 00 07 00 00 00");
    EXPECT_EQ(parse(r, r.size(), &a, &h), 10);
    EXPECT_EQ(a.group_id, 1);
    EXPECT_EQ(a.page_no, 70000u);
}

TEST(RedoParse, PadTimeMarkAndInvalidForms) {
    page_addr_t a;
    u16 h;
    std::vector<u8> r = hex("00");
    // A one-byte pad: length 1, header 1, and group 0xFFFF as the mark of no address.
    EXPECT_EQ(parse(r, 1, &a, &h), 1);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(a.group_id, 0xFFFF);  // no address
    r = hex("1C 00 00 00 00 00 00 00 00 00");  // type 12 in form 1
    EXPECT_EQ(parse(r, r.size()), 0);
    r = hex("10 00 00");  // type 0 in form 1
    EXPECT_EQ(parse(r, r.size()), 0);
    // With nothing available the result is 0 as well.
    EXPECT_EQ(parse(r, 0), 0);
}

TEST(RedoParse, ScanStopsAtGroup512OrFile256OnlyPast64Bytes) {
    for (const char* rec : {"03 00 02 00 00 05 00 00 00 89 00 64 00 00 00",    // group 512
                            "03 00 00 00 01 05 00 00 00 89 00 64 00 00 00"}) {  // file 256
        SCOPED_TRACE(rec);
        std::vector<u8> r = hex(rec);
        // Zero bytes pad the record to 65 bytes. The stop rule applies only when more than 64
        // bytes are available: at 65 the parse returns 0 and prints the line, while at 64 it
        // returns the full 15.
        r.resize(65, 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(parse(r, 65), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "log scan is over!\n");
        EXPECT_EQ(parse(r, 64), 15);
    }
    std::vector<u8> r = hex("03 FF 01 FF 00 05 00 00 00 89 00 64 00 00 00");  // group 511, file 255
    r.resize(65, 0);
    // Group 511 and file 255 stay below the limits and parse in full even with 65 bytes available.
    EXPECT_EQ(parse(r, 65), 15);
}

TEST(RedoParse, SoundnessOfWhatARecordWrites) {
    // Soundness depends on the page size. With 4096 bytes, a u32 at offset 4092 ("FC 0F") ends on
    // byte 4095 and is sound, while one at 4093 runs past the page end.
    g_page_size = 4096;
    struct case_t {
        const char* rec;
        int sound;
    };
    const case_t cases[] = {
        {"13 05 00 FC 0F 01 00 00 00", 1},  // u32 ending on the last byte
        {"13 05 00 FD 0F 01 00 00 00", 0},  // one byte further
        {"11 05 00 FF 0F 01", 1},
        {"11 05 00 00 10 01", 0},
        {"14 05 00 F8 0F 01 00 00 00 01 00 00 00", 1},
        {"1E 05 00 F9 0F", 0},
        {"1B 05 00 00 00", 0},        // L 0
        {"1B 05 00 01 00 00", 0},     // L 1
        {"1B 05 00 02 00 00 10", 1},  // nothing to copy, at the end
        {"1B 05 00 03 00 00 10 AA", 0},
        {"1A 05 00 03 00 13 00 00", 0},  // page create with L 3
        {"1A 05 00 04 00 13 00 00 00", 1},
        {"15 05 00 02 00 FF 0F", 1},
        {"15 05 00 02 00 00 10", 0},
        {"16 05 00 01 00 00", 0},
    };
    for (const case_t& c : cases) {
        std::vector<u8> r = hex(c.rec);
        u16 h;
        page_addr_t a;
        u8 t, f;
        // The full parse must succeed first, because redo_rec_is_sound takes the header length h
        // from it.
        ASSERT_EQ(redo_rec_len_parse(r.data(), static_cast<u32>(r.size()), &a, &h, &t, &f), r.size()) << c.rec;
        EXPECT_EQ(redo_rec_is_sound(r.data(), h), c.sound) << c.rec;
    }
}

// The checked parse recovery runs takes a short path for typed writes and
// byte runs: on every record it must say what the parse and the soundness
// test say together, on whole records, their prefixes and on noise.
TEST(RedoParse, TheCheckedParseIsTheParseAndTheSoundnessTogether) {
    // The soundness half depends on the page size, so it is fixed here.
    g_page_size = 4096;
    std::vector<std::vector<u8>> recs;
    for (const golden_t& g : kGolden) recs.push_back(hex(g.bytes));
    for (const char* r : {"13 05 00 FC 0F 01 00 00 00", "13 05 00 FD 0F 01 00 00 00", "11 05 00 00 10 01",
                          "1E 05 00 F9 0F", "1B 05 00 00 00", "1B 05 00 01 00 00", "1B 05 00 02 00 00 10",
                          "1B 05 00 03 00 00 10 AA", "2B 05 00 01 04 00 F0 0F AA BB", "EB 07 00 03 00 10 00 CC",
                          "1A 05 00 03 00 13 00 00", "15 05 00 02 00 00 10", "00", "0C 01 02 03 04 05 06 07 08",
                          "1C 01", "0B 01 00 02 00 07 00 00 00 03 00 00 10 AA"})
        recs.push_back(hex(r));
    // A fixed seed, so the noise is the same on every run; each byte takes bits 16 to 23 of the
    // next state.
    u32 seed = 12345;
    for (int i = 0; i < 4000; i++) {
        // Noise lengths run from 1 to 40 bytes.
        std::vector<u8> r(1 + i % 40);
        for (u8& b : r) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<u8>(seed >> 16);
        }
        // Small offsets and lengths, so that noise also makes sound records.
        if (r.size() > 4 && i % 2 == 0) r[3] = r[4] = 0;
        recs.push_back(r);
    }
    // The general parse's stop rule writes its line; it is not what is tested.
    testing::internal::CaptureStderr();
    for (const std::vector<u8>& r : recs) {
        // Every available count from 0 to the full size is tried, so prefixes are covered too.
        for (size_t avail = 0; avail <= r.size(); avail++) {
            page_addr_t a;
            u16 h = 0;
            u8 t = 0, f = 0;
            u16 len = redo_rec_len_parse(r.data(), static_cast<u32>(avail), &a, &h, &t, &f);
            // The expected outcome: a complete parse that is a pad, a time mark, or a sound
            // record. The checked parse must return the same length then and 0 otherwise.
            int whole = len != 0 && (t == REDO_PAD || t == REDO_TIME_MARK || redo_rec_is_sound(r.data(), h));
            u16 g = 0, fl = 0, h2 = 0;
            u32 p = 0;
            u8 t2 = 0;
            u16 len2 = redo_rec_parse_checked(r.data(), static_cast<u32>(avail), &g, &fl, &p, &h2, &t2);
            ASSERT_EQ(len2, whole ? len : 0) << testing::PrintToString(r) << " avail " << avail;
            if (len2 != 0) {
                EXPECT_EQ(h2, h);
                EXPECT_EQ(t2, t);
                // Only records with more than a one-byte header carry an address to compare; a pad
                // has none.
                if (h > 1) {
                    EXPECT_TRUE(g == a.group_id && fl == a.file_id && p == a.page_no);
                }
            }
        }
    }
    // Discards the stop-rule lines captured above.
    testing::internal::GetCapturedStderr();
}

// ---------------------------------------------------------------------------
// The page diff

TEST_F(RedoWrite, PageDiffRunsAreSplitByOneUnchangedWord) {
    // Bytes 100 to 103 and 108 to 111 change while the word 104 to 107 does not. The diff logs two
    // 4-byte records at 100 ("64 00") and 108 ("6C 00") and does not join them into one.
    minitx_t m;
    minitx_start(&m, 3);
    u8* f = buf3_page_create(&m, 0, 0, 5);
    fspace_page_init(&m, f, 0, 0, 5, 19);
    std::vector<u8> copy(f, f + g_page_size);
    for (u32 i = 100; i < 104; i++) f[i] = 0xA0;
    for (u32 i = 108; i < 112; i++) f[i] = 0xB0;
    // Only the stored LSN changes here, and the expected log shows no record for it.
    page_lsn_store(f, g_page_size, 0x55);  // the LSN and the trailer are not logged
    redo_rec_page_diff(&m, copy.data(), f);
    EXPECT_EQ(dbuf_bytes(m.log), hex("1B 05 00 06 00 64 00 A0 A0 A0 A0 1B 05 00 06 00 6C 00 B0 B0 B0 B0"));
    minitx_commit(&m);

    minitx_start(&m, 3);
    f = buf3_page_create(&m, 0, 0, 6);
    copy.assign(f, f + g_page_size);
    page_lsn_store(f, g_page_size, 0x77);
    // A page whose only change is its LSN logs nothing.
    redo_rec_page_diff(&m, copy.data(), f);
    EXPECT_EQ(minitx_dbuf_size(m.log), 0u);
    // A run that ends at the LSN and one that reaches the trailer.
    f[24] = 1;
    f[36] = 2;
    f[g_page_size - 9] = 3;
    redo_rec_page_diff(&m, copy.data(), f);
    EXPECT_EQ(dbuf_bytes(m.log), hex("1B 06 00 06 00 18 00 01 00 00 00 1B 06 00 06 00 24 00 02 00 00 00 "
                                     "1B 06 00 06 00 F4 0F 00 00 00 03"));
    minitx_commit(&m);
}

TEST_F(RedoWrite, ImageDiffCoversTheWholePage) {
    minitx_t m;
    minitx_start(&m, 3);
    u8* f = buf3_page_create(&m, 0, 0, 5);
    // Zeroed so that only the two bytes changed in the image can differ.
    memset(f, 0, g_page_size);
    std::vector<u8> image(f, f + g_page_size);
    image[30] = 9;
    image[g_page_size - 1] = 8;
    redo_rec_page_image_diff(&m, f, image.data());
    // Unlike redo_rec_page_diff, the image diff also logs bytes in the LSN area and the trailer:
    // byte 30 gives the word at 28 ("1C 00") and byte 4095 the word at 4092 ("FC 0F").
    EXPECT_EQ(dbuf_bytes(m.log), hex("1B 05 00 06 00 1C 00 00 00 09 00 1B 05 00 06 00 FC 0F 00 00 00 08"));
    minitx_commit(&m);
}

}  // namespace
