/*
 * Tests the list of backup sets kept in ctl/zt.blt: its creation on first use, the 4096-byte
 * header page followed by one 4096-byte page per entry, reloading, lookups by path, index, name
 * and stamp, deletion, refresh, reading an older file form, and behaviour when writes fail or
 * threads race. Before each test the fixture makes the ctl and sets folders, creates the backup
 * lock and points the list at kList; after it, the fault seam, the list and the lock are torn down
 * in that order. make_set writes sample sets and remembers every piece path, so deletion tests can
 * check that each piece file is gone. Other helpers reread the raw file so its header count and
 * entry paths can be compared with what the API reports.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bak/bak_inspect.h"
#include "bak/bak_list.h"
#include "bak/bak_lock.h"
#include "bak_test_writer.h"
#include "ctl/ctl_catalog.h"
#include "ctl_test_server.h"
#include "os/os_file.h"
#include "test_dir.h"
#include "test_fault.h"
#include "util/util_byte.h"
#include "ztback.h"

namespace {

// Each test starts with an empty list file path and empty folders; pieces_of lives only as long as
// one test.
class BakList : public zt_test::DirTest {
protected:
    // The folders must exist before bak_list_init, because the list file goes in ctl and the sets
    // in sets.
    void SetUp() override {
        zt_test::make_dirs("ctl");
        zt_test::make_dirs("sets");
        bak_lock_create();
        ASSERT_EQ(bak_list_init(kList), 1);
    }
    void TearDown() override {
        // Resetting the seam first means a fault armed by a failed test cannot break the list
        // teardown or the next test.
        os_fault_seam_reset();
        bak_list_sys_destroy();
        bak_lock_free();
    }

    // A set of `pieces` pieces named sets/<stem>.bak ...; returns the path of
    // piece 0.
    std::string make_set(const std::string& stem, const char* db, const char* bak, u32 stamp = 0x11223344,
                         u32 pieces = 1, const char* base = "") {
        // The sample header gets this test's stamp and base name; the base name is empty unless
        // given.
        bak_info_t info = bak_test::sample_info(db, bak);
        info.db_stamp = stamp;
        strcpy(info.base_name, base);
        // Every set holds a single control file of 1024 bytes of 0x42, so the sets differ only in
        // their header fields.
        std::vector<bak_test::set_file> files = {
            {BAK_FILE_CTL, BAK_CTL_FILE_ID, BAK_CTL_GROUP_ID, "/db/x.ctl", 1024, std::vector<u8>(1024, 0x42)}};
        auto set = bak_test::write_set("sets", stem, info, files, pieces, 512);
        // Keyed by piece 0's path, which is the path the list stores.
        pieces_of[set.pieces[0]] = set.pieces;
        return set.pieces[0];
    }

    // Rereads the whole file on every call, so each check sees the bytes as they are on disk now.
    static std::vector<u8> list_bytes() { return zt_test::read_file(kList); }
    // The entry count is the little-endian u32 at offset 4 of the header page.
    static u32 file_count_field() { return le_read_u32(list_bytes().data() + 4); }
    // Page 0 is the header, so entry i starts at 4096 * (i + 1); its path is the NUL-terminated
    // text at the start of that page.
    static std::string entry_path(u32 i) {
        std::vector<u8> d = list_bytes();
        return std::string(reinterpret_cast<const char*>(d.data() + 4096 + 4096 * i));
    }

    // Saves go through kList plus ".tmp", and several tests check that this file is not left
    // behind.
    static constexpr const char* kList = "ctl/zt.blt";
    std::map<std::string, std::vector<std::string>> pieces_of;
};

// The first query on a missing file writes a header-only file: "BL", a 1 byte, and a zero count in
// an otherwise zero page.
TEST_F(BakList, FirstUseCreatesAnEmptyListFile) {
    ASSERT_FALSE(zt_test::file_exists(kList));
    EXPECT_EQ(dll_bak_get_num("SALES"), 0);
    std::vector<u8> d = list_bytes();
    ASSERT_EQ(d.size(), 4096u);
    std::vector<u8> want(4096, 0);
    want[0] = 'B';
    want[1] = 'L';
    want[2] = 1;
    EXPECT_EQ(d, want);
    EXPECT_FALSE(zt_test::file_exists("ctl/zt.blt.tmp"));
}

// One add grows the file to 8192 bytes (header plus one entry page) and sets the count at offset 4
// to 1. Within the entry, the path fills the first 256 bytes and the set's header fields follow
// from offset 256 (database name at 266, backup name at 394). Everything from 256 + 2048 to the
// end of the page stays zero.
TEST_F(BakList, EntryLayoutFromTheOffsetTable) {
    std::string p = make_set("a", "SALES", "full monday");
    ASSERT_EQ(dll_bak_add(p.c_str()), 1);
    std::vector<u8> d = list_bytes();
    ASSERT_EQ(d.size(), 8192u);
    EXPECT_EQ(memcmp(d.data(), "BL\x01\x00\x01\x00\x00\x00", 8), 0);
    const u8* e = d.data() + 4096;
    EXPECT_STREQ(reinterpret_cast<const char*>(e), "sets/a.bak");
    EXPECT_EQ(e[256], 0);  // no "BA"
    EXPECT_EQ(e[257], 0);
    EXPECT_EQ(le_read_u16(e + 258), 0x3133);
    EXPECT_EQ(le_read_u32(e + 260), 0x11223344u);
    EXPECT_STREQ(reinterpret_cast<const char*>(e + 266), "SALES");
    EXPECT_STREQ(reinterpret_cast<const char*>(e + 394), "full monday");
    EXPECT_STREQ(reinterpret_cast<const char*>(e + 256 + 722), "V6.0.2.59-Build(2010.03.02)");
    EXPECT_EQ(le_read_u32(e + 256 + 1506), 2u);
    EXPECT_EQ(le_read_u32(e + 256 + 1510), 0u);  // the piece's checksum is not kept
    for (u32 off = 256 + 2048; off < 4096; off++) ASSERT_EQ(e[off], 0) << off;
}

// Round trip: after the list is dropped and loaded again, the entry equals piece 0's own header
// with only the checksum zeroed, because the list does not keep the checksum.
TEST_F(BakList, ReloadedEntriesKeepEveryField) {
    std::string p = make_set("a", "SALES", "full");
    ASSERT_EQ(dll_bak_add(p.c_str()), 1);
    bak_info_t on_disk;
    ASSERT_EQ(bak_hdr_read(p.c_str(), &on_disk), 1);
    on_disk.checksum = 0;
    bak_list_sys_destroy();
    ASSERT_EQ(bak_list_init(kList), 1);
    bak_info_t got;
    ASSERT_EQ(bak_list_find_by_path(p.c_str(), &got), 1);
    bak_test::expect_info_eq(got, on_disk);
    EXPECT_EQ(bak_list_find_by_path("sets/A.bak", &got), 0);  // paths compare exactly
    EXPECT_STREQ(bak_list_path_get(), kList);
}

// The database name and backup name pair is compared without regard to case. The duplicate is
// refused and the file keeps every byte, while a different database or a different backup name is
// accepted, which brings the count to 3.
TEST_F(BakList, PairThatDiffersOnlyInCaseIsRefused) {
    ASSERT_EQ(dll_bak_add(make_set("a", "Sales", "Full").c_str()), 1);
    const std::vector<u8> before = list_bytes();
    EXPECT_EQ(dll_bak_add(make_set("b", "sALES", "FULL").c_str()), 0);
    EXPECT_EQ(list_bytes(), before);
    EXPECT_EQ(dll_bak_get_num("SALES"), 1);
    EXPECT_EQ(dll_bak_add(make_set("c", "Other", "Full").c_str()), 1);
    EXPECT_EQ(dll_bak_add(make_set("d", "Sales", "Full2").c_str()), 1);
    EXPECT_EQ(file_count_field(), 3u);
}

// The database name is matched without regard to case and the stamp exactly. Of s1 and s2, which
// share both, the one added later is returned. s4 shares the stamp but not the database, so it
// never matches.
TEST_F(BakList, BaseFindTakesTheLaterSetOfTheSameStamp) {
    ASSERT_EQ(dll_bak_add(make_set("s1", "SALES", "first", 5).c_str()), 1);
    ASSERT_EQ(dll_bak_add(make_set("s2", "SALES", "second", 5).c_str()), 1);
    ASSERT_EQ(dll_bak_add(make_set("s3", "SALES", "other stamp", 6).c_str()), 1);
    ASSERT_EQ(dll_bak_add(make_set("s4", "HR", "other db", 5).c_str()), 1);
    bak_info_t base;
    ASSERT_EQ(bak_list_base_find("sales", 5, &base), 1);
    EXPECT_STREQ(base.bak_name, "second");
    ASSERT_EQ(bak_list_base_find("SALES", 6, &base), 1);
    EXPECT_STREQ(base.bak_name, "other stamp");
    EXPECT_EQ(bak_list_base_find("SALES", 7, &base), 0);
    EXPECT_EQ(bak_list_base_find(nullptr, 5, &base), 0);
    EXPECT_EQ(bak_list_base_find("SALES", 5, nullptr), 0);
}

// An index counts only the sets of the named database, so index 1 of "a" is a2 even though b1 was
// added between them.
TEST_F(BakList, ByIndexAndByNameWithinOneDatabase) {
    std::string a1 = make_set("a1", "A", "one"), b1 = make_set("b1", "B", "one"), a2 = make_set("a2", "A", "two");
    for (const auto& p : {a1, b1, a2}) ASSERT_EQ(dll_bak_add(p.c_str()), 1);
    char out[257];
    struct {
        int index;
        const char* db;
        int found;
        std::string path;
    } cases[] = {{0, "A", 1, a1}, {1, "a", 1, a2}, {0, "B", 1, b1}, {1, "B", 0, ""},
                 {2, "A", 0, ""}, {-1, "A", 0, ""}, {0, "", 0, ""},  {0, nullptr, 0, ""}};
    for (const auto& c : cases) {
        // Filling out first proves that a miss clears it to an empty string rather than leaving it
        // untouched.
        strcpy(out, "stale");
        EXPECT_EQ(dll_bak_get_by_id(c.index, c.db, out), c.found) << c.index;
        EXPECT_EQ(std::string(out), c.path) << c.index;
    }
    EXPECT_EQ(dll_bak_get_num("a"), 2);
    EXPECT_EQ(dll_bak_get_num(""), 0);
    EXPECT_EQ(dll_bak_get_num(nullptr), 0);

    strcpy(out, "stale");
    // Backup names are matched without regard to case, like database names.
    EXPECT_EQ(dll_bak_get_by_name("TWO", "a", out), 1);
    EXPECT_EQ(std::string(out), a2);
    EXPECT_EQ(dll_bak_get_by_name("two", "B", out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(dll_bak_get_by_name("", "A", out), 0);
    EXPECT_EQ(dll_bak_get_by_name("one", nullptr, out), 0);
    EXPECT_EQ(dll_bak_get_by_id(0, "A", nullptr), 0);
}

// The older form kept the count as a u32 at offset 0 and 512-byte path slots after a 4096-byte
// header. Loading it drops the slot whose file does not exist and rewrites the file at once in the
// current form. Traced: 3 slots, gone.bak dropped, so the count is 2 and o3 moves into entry 1 at
// offset 8192, with its backup name at 8192 + 394.
TEST_F(BakList, OlderFormIsLoadedAndRewrittenAtOnce) {
    std::string p1 = make_set("o1", "SALES", "one"), p3 = make_set("o3", "SALES", "three");
    std::vector<u8> old(4096 + 3 * 512, 0);
    le_write_u32(old.data(), 3);
    const std::string paths[] = {p1, "sets/gone.bak", p3};
    for (u32 i = 0; i < 3; i++) memcpy(old.data() + 4096 + 512 * i, paths[i].data(), paths[i].size());
    ASSERT_TRUE(zt_test::write_file(kList, old.data(), old.size()));

    EXPECT_EQ(dll_bak_get_num("SALES"), 2);
    std::vector<u8> d = list_bytes();
    ASSERT_GE(d.size(), 3u * 4096);
    EXPECT_EQ(memcmp(d.data(), "BL\x01\x00\x02\x00\x00\x00", 8), 0);
    EXPECT_EQ(entry_path(0), p1);
    EXPECT_EQ(entry_path(1), p3);
    EXPECT_STREQ(reinterpret_cast<const char*>(d.data() + 8192 + 394), "three");
}

// With three entries the file is 4 * 4096 bytes. Deleting b removes its entry, moves c into slot 1
// and lowers the count to 2, but the file keeps its length. All three of b's pieces are deleted.
// The second delete of b finds nothing and returns 0.
TEST_F(BakList, DeletionRemovesThePiecesAndKeepsTheFileLength) {
    std::string a = make_set("a", "SALES", "a"), b = make_set("b", "SALES", "b", 0x11223344, 3),
                c = make_set("c", "SALES", "c");
    for (const auto& p : {a, b, c}) ASSERT_EQ(dll_bak_add(p.c_str()), 1);
    ASSERT_EQ(zt_test::file_size(kList), 4u * 4096);
    ASSERT_EQ(pieces_of[b].size(), 3u);

    EXPECT_EQ(dll_bak_del("B", "sales"), 1);
    EXPECT_EQ(zt_test::file_size(kList), 4u * 4096);
    EXPECT_EQ(file_count_field(), 2u);
    EXPECT_EQ(entry_path(0), a);
    EXPECT_EQ(entry_path(1), c);
    for (const auto& p : pieces_of[b]) EXPECT_FALSE(zt_test::file_exists(p)) << p;
    EXPECT_TRUE(zt_test::file_exists(a));
    EXPECT_TRUE(zt_test::file_exists(c));

    EXPECT_EQ(dll_bak_del("b", "SALES"), 0);
    EXPECT_EQ(dll_bak_del(nullptr, "SALES"), 0);
    EXPECT_EQ(dll_bak_del("a", ""), 0);
    EXPECT_EQ(dll_bak_get_num("SALES"), 2);
}

// Refresh drops a from memory only. The file still holds count 2 until the next save, and that
// save after adding c writes b and c, so the count is again 2 with b first.
TEST_F(BakList, RefreshDropsSetsWhosePieceZeroIsGone) {
    std::string a = make_set("a", "SALES", "a"), b = make_set("b", "SALES", "b");
    ASSERT_EQ(dll_bak_add(a.c_str()), 1);
    ASSERT_EQ(dll_bak_add(b.c_str()), 1);
    std::filesystem::remove(a);
    ASSERT_EQ(dll_bak_refresh(), 1);
    EXPECT_EQ(dll_bak_get_num("SALES"), 1);
    char out[257];
    EXPECT_EQ(dll_bak_get_by_id(0, "SALES", out), 1);
    EXPECT_EQ(std::string(out), b);
    EXPECT_EQ(file_count_field(), 2u);  // the file waits for the next change
    ASSERT_EQ(dll_bak_add(make_set("c", "SALES", "c").c_str()), 1);
    EXPECT_EQ(file_count_field(), 2u);
    EXPECT_EQ(entry_path(0), b);
}

// fail_write_at = 1 makes the first write fail. The add returns 0, the file keeps its bytes, no
// temp file stays, and memory does not gain the set either.
TEST_F(BakList, FailedSaveLeavesTheOldFileWhole) {
    ASSERT_EQ(dll_bak_add(make_set("a", "SALES", "a").c_str()), 1);
    const std::vector<u8> before = list_bytes();
    os_fault_seam.fail_write_at = 1;
    EXPECT_EQ(dll_bak_add(make_set("b", "SALES", "b").c_str()), 0);
    EXPECT_EQ(list_bytes(), before);
    EXPECT_FALSE(zt_test::file_exists("ctl/zt.blt.tmp"));
    EXPECT_EQ(dll_bak_get_num("SALES"), 1);  // memory says what the file says
    char out[257];
    EXPECT_EQ(dll_bak_get_by_name("b", "SALES", out), 0);

    // A deletion whose save fails keeps the set's files and its entry.
    std::string c = make_set("c", "SALES", "c");
    // c is written before the reset; only its add to the list runs without a fault.
    os_fault_seam_reset();
    ASSERT_EQ(dll_bak_add(c.c_str()), 1);
    EXPECT_EQ(file_count_field(), 2u);
    os_fault_seam.fail_write_at = 1;
    EXPECT_EQ(dll_bak_del("c", "SALES"), 0);
    EXPECT_TRUE(zt_test::file_exists(c));
    EXPECT_EQ(file_count_field(), 2u);
    EXPECT_EQ(dll_bak_get_num("SALES"), 2);
    os_fault_seam.fail_write_at = 1;
    // A failed whole-database delete, like a failed single delete, keeps both the entries and the
    // piece files.
    EXPECT_EQ(bak_list_del_db("SALES"), 0);
    EXPECT_EQ(dll_bak_get_num("SALES"), 2);
    EXPECT_TRUE(zt_test::file_exists(c));
    os_fault_seam_reset();

    // the next successful save writes what memory holds: a and c, in order
    std::string d = make_set("d", "SALES", "d");
    // The first save to succeed writes a, c and d, and the reload shows c at index 1.
    ASSERT_EQ(dll_bak_add(d.c_str()), 1);
    bak_list_sys_destroy();
    ASSERT_EQ(bak_list_init(kList), 1);
    EXPECT_EQ(dll_bak_get_num("SALES"), 3);
    ASSERT_EQ(dll_bak_get_by_id(1, "SALES", out), 1);
    EXPECT_EQ(std::string(out), c);
}

// The header now claims three entry pages but the file holds two, so reading the third fails. The
// path lookup returns 0 for the failed load, while the count still answers 2 from the pages that
// were read, and an explicit bak_list_load also returns 0.
TEST_F(BakList, UnreadableEntryPageStopsTheLoadKeepingWhatWasRead) {
    std::string a = make_set("a", "SALES", "a"), b = make_set("b", "SALES", "b");
    ASSERT_EQ(dll_bak_add(a.c_str()), 1);
    ASSERT_EQ(dll_bak_add(b.c_str()), 1);
    std::vector<u8> d = list_bytes();
    le_write_u32(d.data() + 4, 3);  // a third entry page that is not there
    ASSERT_TRUE(zt_test::write_file(kList, d.data(), d.size()));
    bak_list_sys_destroy();
    ASSERT_EQ(bak_list_init(kList), 1);
    bak_info_t info;
    EXPECT_EQ(bak_list_find_by_path(a.c_str(), &info), 0);  // the load failed
    EXPECT_EQ(dll_bak_get_num("SALES"), 2);                  // and is not retried
    EXPECT_EQ(bak_list_load(0), 0);
}

// Refused: null, an empty path, a path with a doubled slash, 8192 bytes that are no set header,
// and a missing file. Nothing is added.
TEST_F(BakList, AddRefusesWhatIsNoSet) {
    std::vector<u8> junk(8192, 'j');
    ASSERT_TRUE(zt_test::write_file("sets/junk.bak", junk.data(), junk.size()));
    for (const char* p : {static_cast<const char*>(nullptr), "", "sets//a.bak", "sets/junk.bak", "sets/missing.bak"})
        EXPECT_EQ(dll_bak_add(p), 0) << (p == nullptr ? "null" : p);
    EXPECT_EQ(dll_bak_get_num("SALES"), 0);
    bak_info_t info = bak_test::sample_info("SALES", "x");
    std::string too_long(257, 'p');
    // An entry's path field ends at offset 256, and this path is 257 characters long.
    EXPECT_EQ(bak_list_add(too_long.c_str(), &info), 0);
}

// The database name matches without regard to case, so both the SALES and the sales sets go, with
// all their pieces (c has two), while HR's set and file stay.
TEST_F(BakList, DeleteDatabaseRemovesAllItsSets) {
    std::string a = make_set("a", "SALES", "a"), b = make_set("b", "HR", "b"), c = make_set("c", "sales", "c", 1, 2);
    for (const auto& p : {a, b, c}) ASSERT_EQ(dll_bak_add(p.c_str()), 1);
    EXPECT_EQ(bak_list_del_db("Sales"), 1);
    EXPECT_EQ(dll_bak_get_num("SALES"), 0);
    EXPECT_EQ(dll_bak_get_num("HR"), 1);
    EXPECT_EQ(file_count_field(), 1u);
    for (const auto& p : {a, c}) {
        for (const auto& piece : pieces_of[p]) EXPECT_FALSE(zt_test::file_exists(piece)) << piece;
    }
    EXPECT_TRUE(zt_test::file_exists(b));
}

// For a listed path the getters answer from the list entry, even after piece 0 is deleted. The
// checksum is not in the entry, so it reads 0 once the file is gone. An unlisted path is read from
// its file.
TEST_F(BakList, GettersAnswerFromTheListBeforeTheFile) {
    std::string listed = make_set("l", "SALES", "listed", 0x11223344, 1, "base of it"), loose = make_set("f", "HR", "loose");
    ASSERT_EQ(dll_bak_add(listed.c_str()), 1);
    const u32 listed_sum = bak_set_checksum_get(listed.c_str());
    EXPECT_NE(listed_sum, 0u);
    std::filesystem::remove(listed);

    EXPECT_STREQ(bak_set_db_name_get(listed.c_str()).text, "SALES");
    EXPECT_EQ(bak_set_bak_name_get(listed.c_str()).length, 6u);
    EXPECT_STREQ(bak_set_time_text_get(listed.c_str()).text, "2010-03-02 12:34:56\n");
    EXPECT_EQ(bak_set_checksum_get(listed.c_str()), 0u);  // from the file alone
    EXPECT_STREQ(bak_set_db_name_get(loose.c_str()).text, "HR");
    EXPECT_NE(bak_set_checksum_get(loose.c_str()), 0u);

    // Most integer getters report failure as 0xFFFFFFFF, but the encryption type and compression
    // getters report it as 0.
    bak_info_t want = bak_test::sample_info("SALES", "listed");
    strcpy(want.base_name, "base of it");
    struct {
        u32 (*get)(const char*);
        u32 value;
        u32 failure;
    } ints[] = {
        {bak_set_db_id_get, want.db_id, 0xFFFFFFFF},
        {bak_set_type_get, want.type, 0xFFFFFFFF},
        {bak_set_offline_get, want.offline, 0xFFFFFFFF},
        {bak_set_page_size_get, want.page_size, 0xFFFFFFFF},
        {bak_set_extent_size_get, want.extent_size, 0xFFFFFFFF},
        {bak_set_case_flag_get, want.case_flag, 0xFFFFFFFF},
        {bak_set_system_word_get, want.system_word, 0xFFFFFFFF},
        {bak_set_redo_page_size_get, want.redo_page_size, 0xFFFFFFFF},
        {bak_set_unicode_flag_get, want.unicode_flag, 0xFFFFFFFF},
        {bak_set_db_version_get, want.db_version, 0xFFFFFFFF},
        {bak_set_dec_int64_flag_get, want.dec_int64_flag, 0xFFFFFFFF},
        {bak_set_reserved_get, want.reserved, 0xFFFFFFFF},
        {bak_set_arch_flag_get, want.arch_flag, 0xFFFFFFFF},
        {bak_set_enc_type_get, want.enc_type, 0},
        {bak_set_compress_get, want.compress_flag, 0},
    };
    for (size_t k = 0; k < std::size(ints); k++) {
        SCOPED_TRACE(k);
        // If a sample value equalled its failure value, a failed read would pass as correct, so
        // this is ruled out first.
        EXPECT_NE(ints[k].value, ints[k].failure);
        EXPECT_EQ(ints[k].get(listed.c_str()), ints[k].value);
        EXPECT_EQ(ints[k].get("sets/missing.bak"), ints[k].failure);
        EXPECT_EQ(ints[k].get("sets//bad.bak"), ints[k].failure);
        EXPECT_EQ(ints[k].get(""), ints[k].failure);
    }
    struct {
        std::string (*get)(const char*);
        std::string value;
    } texts[] = {
        {[](const char* p) { return std::string(bak_set_bak_name_get(p).text); }, want.bak_name},
        {[](const char* p) { return std::string(bak_set_db_name_get(p).text); }, want.db_name},
        {[](const char* p) { return std::string(bak_set_text_get(p).text); }, want.text},
        {[](const char* p) { return std::string(bak_set_base_name_get(p).text); }, want.base_name},
        {[](const char* p) { return std::string(bak_set_version_text_get(p).text); }, want.version_text},
        {[](const char* p) { return std::string(bak_set_arch_style_get(p).text); }, want.arch_style},
        {[](const char* p) { return std::string(bak_set_arch_dir_get(p).text); }, want.arch_dir},
        {[](const char* p) { return std::string(bak_set_bak_dir_get(p).text); }, want.bak_dir},
        {[](const char* p) { return std::string(bak_set_time_text_get(p).text); }, "2010-03-02 12:34:56\n"},
    };
    // Text getters return empty text for a missing file, and a null path gives length 0.
    for (size_t k = 0; k < std::size(texts); k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(texts[k].get(listed.c_str()), texts[k].value);
        EXPECT_EQ(texts[k].get("sets/missing.bak"), "");
    }
    EXPECT_EQ(bak_set_text_get("sets/missing.bak").length, 0u);
    EXPECT_EQ(bak_set_arch_dir_get(nullptr).length, 0u);
}

// A database counts as backed up only when it is in the catalogue and a listed set carries its
// current stamp. A set with stamp + 1 does not count, and GHOST has a matching stamp but no
// catalogue entry.
TEST_F(BakList, DatabaseHasABackupOfItsCurrentStamp) {
    zt_test::TestServer srv(dir);
    ASSERT_TRUE(srv.create());
    ASSERT_EQ(srv.start(), 1);
    ASSERT_EQ(zt_test::test_db_make(srv, 3, "Sales"), 0);
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 0);
    ctl_db_t* db = ctl_db_by_name(&tx, "SALES");
    ASSERT_NE(db, nullptr);
    const u32 stamp = db->stamp;
    ctl_tx_commit(&tx);

    ASSERT_EQ(dll_bak_add(make_set("old", "SALES", "old stamp", stamp + 1).c_str()), 1);
    EXPECT_EQ(dll_bak_db_has_bakcup("sales"), 0);
    ASSERT_EQ(dll_bak_add(make_set("cur", "sales", "current", stamp).c_str()), 1);
    EXPECT_EQ(dll_bak_db_has_bakcup("SALES"), 1);
    ASSERT_EQ(dll_bak_add(make_set("ghost", "GHOST", "unknown db", stamp).c_str()), 1);
    EXPECT_EQ(dll_bak_db_has_bakcup("GHOST"), 0);  // listed, but not in the catalogue
    EXPECT_EQ(dll_bak_db_has_bakcup(nullptr), 0);
    EXPECT_EQ(dll_bak_db_has_bakcup(""), 0);
    srv.stop();
}

// Each thread first queries the count, so all eight race to create and load the list, then each
// adds its own set. None may be lost in memory, in the file header, or after a reload.
TEST_F(BakList, ConcurrentFirstUseAndAddsLoseNothing) {
    constexpr int kThreads = 8;
    std::vector<std::string> paths;
    for (int t = 0; t < kThreads; t++) paths.push_back(make_set("t" + std::to_string(t), "SALES", ("b" + std::to_string(t)).c_str()));
    std::vector<std::thread> threads;
    std::vector<int> results(kThreads, -1);
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            dll_bak_get_num("SALES");
            results[t] = dll_bak_add(paths[t].c_str());
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(results[t], 1) << t;
    EXPECT_EQ(dll_bak_get_num("SALES"), kThreads);
    EXPECT_EQ(file_count_field(), static_cast<u32>(kThreads));
    bak_list_sys_destroy();
    ASSERT_EQ(bak_list_init(kList), 1);
    EXPECT_EQ(dll_bak_get_num("SALES"), kThreads);
}

// "ctl/" plus 252 characters makes a 256-character path, which is accepted; one more character is
// refused, and a refused init keeps the path set before.
TEST_F(BakList, InitRefusesNullAndOverlongPaths) {
    EXPECT_EQ(bak_list_init(nullptr), 0);
    std::string longest = "ctl/" + std::string(252, 'z'), too_long = longest + "z";
    EXPECT_EQ(bak_list_init(too_long.c_str()), 0);
    EXPECT_STREQ(bak_list_path_get(), kList);  // the noted path stays
    EXPECT_EQ(bak_list_init(longest.c_str()), 1);
    EXPECT_EQ(std::string(bak_list_path_get()), longest);
}

}  // namespace

namespace {

// The set paths the list holds for a database, in list order.
std::vector<std::string> listed(const char* db) {
    // Walks the indexes from 0 until the lookup fails, giving the same order as the entries in the
    // file.
    std::vector<std::string> out;
    char path[257];
    for (int i = 0; dll_bak_get_by_id(i, db, path) == 1; i++) out.push_back(path);
    return out;
}

// A save broken at any of its writes or flushes (or by a full disk) leaves
// the file as it was and memory saying what the file says; the next save
// that succeeds writes what memory holds.
TEST_F(BakList, SaveBrokenAtAnyWriteOrFlushKeepsMemoryAndFileTogether) {
    // Three starting sets mean the delete operation always has a first set to remove, even after
    // failed attempts.
    for (const char* n : {"a", "b", "c"}) ASSERT_EQ(dll_bak_add(make_set(n, "SALES", n).c_str()), 1);
    struct op_t {
        const char* what;
        std::function<int(u32)> run;
    };
    // Adds use the round number for unique names. The delete passes the file stem as the backup
    // name, which works because every set here has a stem equal to its backup name.
    const op_t ops[] = {
        {"add",
         [&](u32 i) {
             std::string name = "n" + std::to_string(i);
             return dll_bak_add(make_set(name, "SALES", name.c_str()).c_str());
         }},
        {"delete",
         [&](u32) { return dll_bak_del(std::filesystem::path(listed("SALES").front()).stem().c_str(), "SALES"); }},
    };
    u32 round = 0;
    // For each fault kind and each operation, n picks which write or flush fails, rising until the
    // fault no longer fires. The operation must then succeed. ASSERT_LT caps the loop at 49 tries.
    for (const zt_test::fault_seam_t& sm : zt_test::FAULT_SEAMS) {
        for (const op_t& op : ops) {
            for (u32 n = 1;; n++, round++) {
                SCOPED_TRACE(std::string(sm.what) + " " + std::to_string(n) + " " + op.what);
                ASSERT_LT(n, 50u);
                const std::vector<u8> before = list_bytes();
                const std::vector<std::string> in_memory = listed("SALES");
                // A pointer to member selects which seam counter this fault kind arms.
                os_fault_seam.*(sm.counter) = n;
                int rc = op.run(round);
                // A counter read back as zero is taken to mean the armed fault fired during the
                // operation.
                bool hit = os_fault_seam.*(sm.counter) == 0;
                os_fault_seam_reset();
                if (!hit) {
                    ASSERT_EQ(rc, 1);
                    break;
                }
                // A failure leaves the file and memory as they were. (The
                // flush inside keeping the file's length may fail while the
                // save's own flush after it succeeds: then the save stands.)
                if (rc == 0) {
                    EXPECT_EQ(list_bytes(), before);
                    EXPECT_EQ(listed("SALES"), in_memory);
                }
                EXPECT_FALSE(zt_test::file_exists(std::string(kList) + ".tmp"));
                // What a fresh start reads is what memory holds.
                const std::vector<std::string> now = listed("SALES");
                // A fresh load must agree with memory after both failed and successful saves.
                bak_list_sys_destroy();
                ASSERT_EQ(bak_list_init(kList), 1);
                EXPECT_EQ(listed("SALES"), now);
            }
        }
    }
    // The last successful change is on disk and in memory alike.
    std::vector<std::string> now = listed("SALES");
    EXPECT_EQ(file_count_field(), now.size());
    for (u32 i = 0; i < now.size(); i++) EXPECT_EQ(entry_path(i), now[i]);
    // More than six rounds shows that several faults were actually hit, beyond the clean runs.
    EXPECT_GT(round, 6u);
}

}  // namespace
