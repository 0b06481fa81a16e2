// The restore's state word, its settings, its checks and what each leaves on
// disk, on a sample server started through the library.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "bak/bak_inspect.h"
#include "bak/bak_list.h"
#include "bak/bak_set.h"
#include "bak/bak_state.h"
#include "bak/bak_zip.h"
#include "bak/res_restore.h"
#include "ctl/ctl_catalog.h"
#include "ctl_test_server.h"
#include "dtm/dtm_packed.h"
#include "rlog/rlog3_hdr.h"
#include "res_fixture.h"
#include "util/util_byte.h"

using res_test::DB;
using res_test::folder_bytes;
using res_test::form_t;
using res_test::PASSWORD;
using res_test::Restore;

namespace fs = std::filesystem;

namespace {

// Makes a one-piece set's checksum match its bytes again.
void reseal(const std::string& path) {
    std::vector<uint8_t> b = zt_test::read_file(path);
    ASSERT_GE(b.size(), BAK_PAGE_SIZE);
    u32 sum = bak_hdr_checksum_fold(b.data(), 0);
    sum = bak_checksum_fold(b.data() + BAK_PAGE_SIZE, static_cast<u32>(b.size() - BAK_PAGE_SIZE), sum);
    bak_hdr_checksum_set(b.data(), sum);
    ASSERT_TRUE(zt_test::write_file(path, b.data(), b.size()));
    ASSERT_EQ(dll_bak_file_check(path.c_str()), 1);
}

constexpr form_t PLAIN = {0, 0};
constexpr form_t ZIP_ENC = {1, 2};

// The header page of the first redo log file of DB1.
std::vector<uint8_t> redo_header(const std::string& root) {
    char p[SAMPLE_PATH_BUF];
    EXPECT_EQ(sample_db_redo_path(root.c_str(), DB, p), 0);
    std::vector<uint8_t> b = zt_test::read_file(p);
    b.resize(RLOG3_HDR_SIZE);
    return b;
}

TEST_F(Restore, StateWordFollowsTheCallingOrder) {
    make();
    ASSERT_EQ(backup("full", 0, PLAIN), 0);
    std::string full = set_path("full");
    struct step {
        const char* what;
        int (*call)(const std::string&);
        int expect;
    };
    const step steps[] = {
        {"exec before any init", [](const std::string&) { return dll_res_exec(); }, RES_ERR_STATE},
        {"init", [](const std::string& p) { return dll_res_init(p.c_str(), 0); }, 0},
        {"init while initialised", [](const std::string& p) { return dll_res_init(p.c_str(), 0); }, RES_ERR_STATE},
        {"exec", [](const std::string&) { return dll_res_exec(); }, 0},
        {"exec twice", [](const std::string&) { return dll_res_exec(); }, RES_ERR_STATE},
        {"rename after exec", [](const std::string&) { return dll_res_set_file_path(1, "x.dbf"); }, 0},
        {"until time after exec", [](const std::string&) { return dll_res_set_until_time("2001-01-01 00:00:00"); },
         RES_ERR_STATE},
        {"init after exec", [](const std::string& p) { return dll_res_init(p.c_str(), 0); }, RES_ERR_STATE},
        {"release", [](const std::string&) { return dll_res_release(); }, 0},
        {"exec after release", [](const std::string&) { return dll_res_exec(); }, RES_ERR_STATE},
        {"init of a missing set", [](const std::string&) { return dll_res_init("nothing.bak", 0); }, RES_ERR_SET},
        {"init after a failed init", [](const std::string& p) { return dll_res_init(p.c_str(), 0); }, RES_ERR_STATE},
        {"release again", [](const std::string&) { return dll_res_release(); }, 0},
        {"init after release", [](const std::string& p) { return dll_res_init(p.c_str(), 0); }, 0},
        {"null path", [](const std::string&) { return dll_res_init(nullptr, 0); }, RES_ERR_SET},
    };
    dll_res_set_password(PASSWORD);
    for (const step& s : steps) EXPECT_EQ(s.call(full), s.expect) << s.what;
}

TEST_F(Restore, SettersKeepToTheirBounds) {
    make();
    ASSERT_EQ(backup("full", 0, PLAIN), 0);
    ASSERT_EQ(dll_res_init(set_path("full").c_str(), 0), 0);
    std::string n128(128, 'n'), n129(129, 'n');
    std::string folder = dir.path("arch0");
    zt_test::make_dirs(folder);
    struct setter_case {
        const char* what;
        int got;
        int expect;
    };
    const setter_case cases[] = {
        {"db name of 128", dll_res_set_db_name(n128.c_str()), 1},
        {"db name of 129", dll_res_set_db_name(n129.c_str()), 0},
        {"null db name", dll_res_set_db_name(nullptr), 0},
        {"arch num 0", dll_res_set_arch_num(0), 0},
        {"arch num 1", dll_res_set_arch_num(1), 1},
        {"arch num 8", dll_res_set_arch_num(8), 1},
        {"arch num 9", dll_res_set_arch_num(9), 0},
        {"arch path -1", dll_res_set_arch_path(-1, folder.c_str()), 0},
        {"arch path 0", dll_res_set_arch_path(0, folder.c_str()), 1},
        {"arch path 7", dll_res_set_arch_path(7, folder.c_str()), 1},
        {"arch path 8", dll_res_set_arch_path(8, folder.c_str()), 0},
        {"arch path missing folder", dll_res_set_arch_path(1, dir.path("none").c_str()), 0},
        {"arch path invalid", dll_res_set_arch_path(1, "a//b"), 0},
        {"arch path null", dll_res_set_arch_path(1, nullptr), 0},
        {"rename of file 0", dll_res_set_file_path(0, "x.dbf"), 0},
        {"rename to an invalid path", dll_res_set_file_path(1, "a /b.dbf"), 0},
        {"rename to a folder path", dll_res_set_file_path(1, "a/"), 0},
        {"rename to null", dll_res_set_file_path(1, nullptr), 0},
        {"rename", dll_res_set_file_path(1, "x.dbf"), 1},
        {"arch flag 5", dll_res_set_arch_flag(5), 5},
        {"arch flag -1", dll_res_set_arch_flag(-1), -1},
        {"arch style of 128", dll_res_set_arch_style(n128.c_str()), 1},
        {"arch style of 129", dll_res_set_arch_style(n129.c_str()), 0},
        {"null arch style", dll_res_set_arch_style(nullptr), 0},
        {"arch dir", dll_res_set_arch_dir("/some/arch/"), 1},
        {"arch dir invalid", dll_res_set_arch_dir("a//b"), 0},
        {"null arch dir", dll_res_set_arch_dir(nullptr), 0},
        {"bak dir", dll_res_set_bak_dir("rel/bak"), 1},
        {"bak dir invalid", dll_res_set_bak_dir("x:y"), 0},
        {"null bak dir", dll_res_set_bak_dir(nullptr), 0},
        {"password of 128", dll_res_set_password(n128.c_str()), 0},
        {"password of 129", dll_res_set_password(n129.c_str()), RES_ERR_SET},
        {"null password", dll_res_set_password(nullptr), RES_ERR_SET},
        {"until time not a time", dll_res_set_until_time("yesterday"), DTM_ERR_NOT_LITERAL},
        {"until time in the future", dll_res_set_until_time("2999-01-01 00:00:00"), RES_ERR_UNTIL},
        {"null until time", dll_res_set_until_time(nullptr), DTM_ERR_NOT_LITERAL},
    };
    for (const setter_case& c : cases) EXPECT_EQ(c.got, c.expect) << c.what;
    // Refused values left the settings as they were.
    EXPECT_EQ(std::string(res.db_name), n128);
    EXPECT_EQ(res.arch_num, 8u);
    EXPECT_EQ(std::string(res.arch_style), n128);
    EXPECT_EQ(std::string(res.password), n128);
    EXPECT_EQ(res.renames.count, 1u);
    // The next init resets every setting but the password.
    dll_res_release();
    ASSERT_EQ(dll_res_init(set_path("full").c_str(), 0), 0);
    EXPECT_EQ(res.db_name[0], '\0');
    EXPECT_EQ(res.arch_num, 0u);
    EXPECT_EQ(res.arch_paths[7][0], '\0');
    EXPECT_EQ(res.arch_flag, -1);
    EXPECT_EQ(res.renames.count, 0u);
    EXPECT_EQ(std::string(res.password), n128);
}

TEST_F(Restore, UntilTimeMustLieAfterTheBackupAndBeforeNow) {
    make();
    ASSERT_EQ(backup("full", 0, PLAIN), 0);
    char db_name[129], bak_name[129], text[257], time_text[32], base[129], ver[129], style[129], adir[257], bdir[257];
    uint32_t u[16];
    ASSERT_EQ(dll_bak_info_get(set_path("full").c_str(), db_name, bak_name, text, &u[0], &u[1], time_text, base, &u[2],
                               &u[3], &u[4], &u[5], &u[6], &u[7], &u[8], &u[9], ver, &u[10], &u[11], style, adir, bdir,
                               &u[12], &u[13]),
              1);
    time_text[strlen(time_text) - 1] = '\0';
    ASSERT_EQ(dll_res_init(set_path("full").c_str(), 0), 0);
    EXPECT_EQ(dll_res_set_until_time(time_text), RES_ERR_UNTIL);
    dtm_packed_t bak_time, later;
    ASSERT_EQ(dtm_packed_from_text(time_text, &bak_time), 0);
    later = bak_time;
    dtm_packed_set_second(&later, (dtm_packed_get_second(&bak_time) + 1) % 60);
    if (dtm_packed_get_second(&bak_time) == 59) dtm_packed_set_second(&later, 59), dtm_packed_set_microsecond(&later, 500000);
    char later_text[DTM_PACKED_TEXT_MAX];
    ASSERT_EQ(dtm_packed_to_text(&later, later_text, sizeof later_text), 1);
    // Not before now until a moment has passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(dll_res_set_until_time(later_text), 0);
    EXPECT_EQ(dtm_packed_compare(&res.until, &later), 0);
    // A refused time keeps the one set.
    EXPECT_EQ(dll_res_set_until_time(time_text), RES_ERR_UNTIL);
    EXPECT_EQ(dtm_packed_compare(&res.until, &later), 0);

    // With no archive paths the database's archive folder becomes the only
    // one, and the redo log header names it with the until time.
    dll_res_set_password(PASSWORD);
    ASSERT_EQ(dll_res_exec(), 0);
    std::vector<uint8_t> h = redo_header(root);
    EXPECT_EQ(zt_test::rd32(h, RLOG3_HDR_STATE), RLOG3_STATE_RESTORED_ARCH);
    EXPECT_EQ(zt_test::rd32(h, RLOG3_HDR_PATH_COUNT), 1u);
    char arch[SAMPLE_PATH_BUF];
    ASSERT_EQ(dll_arch_dir_get(DB, arch), 1);
    EXPECT_EQ(zt_test::text_at(h, RLOG3_HDR_PATHS, RLOG3_HDR_PATH_SLOT), std::string(arch));
    EXPECT_EQ(memcmp(h.data() + RLOG3_HDR_UNTIL_TIME, later.b, DTM_PACKED_SIZE), 0);
}

TEST_F(Restore, RedoHeaderRestartsAtTheSetsStartAddress) {
    make();
    ASSERT_EQ(backup("full", 0, PLAIN), 0);
    bak_info_t info;
    ASSERT_EQ(bak_hdr_read(set_path("full").c_str(), &info), 1);
    change(3);
    ASSERT_EQ(restore(set_path("full")), 0);
    std::vector<uint8_t> h = redo_header(root);
    EXPECT_EQ(zt_test::rd32(h, RLOG3_HDR_STATE), RLOG3_STATE_RESTORED);
    EXPECT_EQ(lsn_read(h.data() + RLOG3_HDR_RESTORED_LSN), info.start_lsn);
    EXPECT_EQ(lsn_read(h.data() + RLOG3_HDR_CKPT_LSN), info.start_lsn);
    EXPECT_EQ(zt_test::rd32(h, RLOG3_HDR_PATH_COUNT), 0u);
    EXPECT_TRUE(rlog3_hdr_check(h.data()));
    EXPECT_NE(zt_test::read_text(dir.trace_log()).find("restore end."), std::string::npos);
}

TEST_F(Restore, WrongPasswordOnAnySetOfTheChainLeavesTheDiskAsItWas) {
    make();
    form_t enc = {1, 2};
    ASSERT_EQ(dll_bak_exec(DB, "full", set_path("full").c_str(), "", 0, 0xFFFFFFFFu, 2, "other", 1), 0);
    change(1);
    ASSERT_EQ(backup("inc1", 1, enc), 0);
    change(2);
    ASSERT_EQ(dll_bak_exec(DB, "inc2", set_path("inc2").c_str(), "", 1, 0xFFFFFFFFu, 2, "other", 1), 0);
    change(3);
    std::vector<sample_file_t> f = files();
    overwrite_pages(f[0].path, 10, 4);
    auto before = folder_bytes(paths.data);
    // The base and the newest set carry another password than the middle one:
    // whichever is given, one set of the chain refuses it.
    for (const char* pwd : {PASSWORD, "other"}) {
        EXPECT_EQ(restore(set_path("inc2"), 0, [&] { dll_res_set_password(pwd); }), RES_ERR_PASSWORD) << pwd;
        EXPECT_EQ(folder_bytes(paths.data), before) << pwd;
    }
}

TEST_F(Restore, AnIncrementalAloneFitsOnlyADatabaseRestoredFromItsBase) {
    make();
    ASSERT_EQ(backup("full", 0, ZIP_ENC), 0);
    change(5);
    ASSERT_EQ(backup("inc", 1, ZIP_ENC), 0);
    std::string snap = snapshot("inc");
    change(6);
    ASSERT_EQ(dll_res_init(set_path("inc").c_str(), 1), 0);
    EXPECT_EQ(res.chain.count, 1u);
    dll_res_release();
    // Never restored: the redo log header holds no restored address.
    EXPECT_EQ(restore(set_path("inc"), 1), RES_ERR_CHAIN);
    // The base restored with the first file moved away from where the
    // incremental set saw it.
    std::string first_move = dir.path("first/main0.dbf");
    ASSERT_EQ(restore(set_path("full"), 0,
                      [&] {
                          dll_res_set_password(PASSWORD);
                          dll_res_set_file_path(1, first_move.c_str());
                      }),
              0);
    // Applied in place, the first file moved again on the way: its pages
    // come from the database's own file.
    std::string moved = dir.path("moved/main0.dbf");
    std::string old_path = files()[0].path;
    ASSERT_EQ(old_path, first_move);
    ASSERT_EQ(restore(set_path("inc"), 1,
                      [&] {
                          dll_res_set_password(PASSWORD);
                          dll_res_set_file_path(1, moved.c_str());
                      }),
              0);
    EXPECT_EQ(files()[0].path, moved);
    EXPECT_FALSE(fs::exists(old_path));
    EXPECT_EQ(differences(snap), 0u);
}

TEST_F(Restore, ChainWithoutItsBaseIsRefused) {
    make();
    ASSERT_EQ(backup("full", 0, PLAIN), 0);
    change(5);
    ASSERT_EQ(backup("inc", 1, PLAIN), 0);
    ASSERT_EQ(dll_res_init(set_path("inc").c_str(), 0), 0);
    EXPECT_EQ(res.chain.count, 2u);
    dll_res_release();
    ASSERT_EQ(dll_bak_del("full", DB), 1);
    auto before = folder_bytes(paths.data);
    EXPECT_EQ(dll_res_init(set_path("inc").c_str(), 0), RES_ERR_CHAIN);
    EXPECT_EQ(dll_res_init(set_path("inc").c_str(), 0), RES_ERR_STATE);
    // The incremental is not applied alone in place of its missing chain.
    EXPECT_EQ(dll_res_exec(), RES_ERR_CHAIN);
    dll_res_release();
    EXPECT_EQ(folder_bytes(paths.data), before);
}

TEST_F(Restore, SetsThatDoNotFitTheServerAreRefusedBeforeTheDiskChanges) {
    make();
    ASSERT_EQ(backup("full", 0, PLAIN), 0);
    ASSERT_EQ(backup("zipped", 0, ZIP_ENC), 0);
    bak_info_t info;
    ASSERT_EQ(bak_hdr_read(set_path("full").c_str(), &info), 1);
    auto before = folder_bytes(paths.data);
    struct patch_case {
        const char* what;
        u32 offset;
        u32 value;
        int expect;
    };
    const patch_case cases[] = {
        {"not a backup header", BAK_HDR_OFF_MARK, 0x33315858, RES_ERR_SET},
        {"format version", BAK_HDR_OFF_VERSION, 0x3134 | (info.db_stamp << 16), RES_ERR_FORMAT},
        {"database version", BAK_HDR_OFF_DB_VERSION, info.db_version + 1, RES_ERR_DB_VERSION},
        {"page size", BAK_HDR_OFF_PAGE_SIZE, 4096, RES_ERR_PAGE_SIZE},
        {"extent size", BAK_HDR_OFF_EXTENT_SIZE, 32, RES_ERR_EXTENT_SIZE},
        {"case flag", BAK_HDR_OFF_CASE_FLAG, info.case_flag ^ 1, RES_ERR_CASE_FLAG},
        {"system word", BAK_HDR_OFF_SYSTEM_WORD, info.system_word + 1, RES_ERR_SYSTEM_WORD},
        {"redo page size", BAK_HDR_OFF_REDO_PAGE_SIZE, 1024, RES_ERR_REDO_PAGE_SIZE},
        {"unicode flag", BAK_HDR_OFF_UNICODE_FLAG, info.unicode_flag ^ 1, RES_ERR_UNICODE_FLAG},
        {"dec-int64 flag", BAK_HDR_OFF_DEC_INT64_FLAG, info.dec_int64_flag ^ 1, RES_ERR_DEC_INT64},
        {"piece count", BAK_HDR_OFF_PIECE_COUNT, 2, RES_ERR_PIECES},
        {"descriptor past the stream", BAK_PAGE_SIZE * 2 + BAK_DESC_OFF_STREAM_START + 4, 7, RES_ERR_DESC},
    };
    std::string p = set_path("full");
    std::vector<uint8_t> original = zt_test::read_file(p);
    for (const patch_case& c : cases) {
        ASSERT_TRUE(zt_test::write_file(p, original.data(), original.size()));
        ASSERT_EQ(dll_res_init(p.c_str(), 0), 0) << c.what;
        ASSERT_TRUE(zt_test::set_word(p, c.offset, c.value));
        EXPECT_EQ(dll_res_exec(), c.expect) << c.what;
        dll_res_release();
        EXPECT_EQ(folder_bytes(paths.data), before) << c.what;
    }
    ASSERT_TRUE(zt_test::write_file(p, original.data(), original.size()));
    // Settings and libraries that do not fit.
    EXPECT_EQ(restore(p, 0, [] { dll_res_set_db_name("NOSUCHDB"); }), RES_ERR_NO_DB);
    EXPECT_EQ(restore(set_path("zipped"), 0, [] { dll_res_set_password("wrong"); }), RES_ERR_PASSWORD);
    EXPECT_EQ(restore(p, 0, [&] { dll_res_set_arch_num(2); dll_res_set_arch_path(0, paths.arch); }),
              RES_ERR_REDO_HDR);
    const char* lib = zip_lib_name;
    zip_lib_name = "libztzip_not_there.so";
    EXPECT_EQ(restore(set_path("zipped")), RES_ERR_ZIP_LOAD);
    zip_lib_name = lib;
    EXPECT_EQ(folder_bytes(paths.data), before);
}

TEST_F(Restore, DamagedStreamsStopTheRestore) {
    make();
    ASSERT_EQ(backup("plain", 0, PLAIN), 0);
    ASSERT_EQ(backup("zipped", 0, {1, 0}), 0);
    // The first data file's region starts right after the control file's.
    bak_info_t info;
    ASSERT_EQ(bak_hdr_read(set_path("plain").c_str(), &info), 1);
    std::vector<uint8_t> plain = zt_test::read_file(set_path("plain"));
    u64 data_start = lsn_read(plain.data() + 2 * BAK_PAGE_SIZE + BAK_DESC_OFF_STREAM_START);
    // A stored page that names another group: the piece no longer matches its
    // checksum, so the set is refused before the database changes.
    ASSERT_TRUE(zt_test::set_word(set_path("plain"), data_start, 0x00000077));
    EXPECT_EQ(restore(set_path("plain")), RES_ERR_PIECES);
    // The same page in a piece whose checksum was made to match again (a set
    // written wrong, not damaged afterwards) is stopped by the page check.
    reseal(set_path("plain"));
    EXPECT_EQ(restore(set_path("plain")), RES_ERR_IO);
    // A compressed unit whose bytes do not uncompress.
    ASSERT_TRUE(zt_test::set_word(set_path("zipped"), data_start + 64, 0xDEADBEEF));
    EXPECT_EQ(restore(set_path("zipped")), RES_ERR_PIECES);
    reseal(set_path("zipped"));
    EXPECT_EQ(restore(set_path("zipped")), RES_ERR_UNCOMPRESS);
}

// The control image is read from the control file's region only: an image
// that runs past it would take the next file's bytes for its groups and files.
TEST_F(Restore, ControlImageStaysInsideItsRegion) {
    make();
    ASSERT_EQ(backup("plain", 0, PLAIN), 0);
    std::vector<uint8_t> b = zt_test::read_file(set_path("plain"));
    const u64 desc_ctl = BAK_PAGE_SIZE;
    ASSERT_GT(le_read_u64(b.data() + desc_ctl + BAK_DESC_OFF_LENGTH), u64{BAK_PAGE_SIZE});
    // A region of one page: page 0 of the image, none of its group pages.
    ASSERT_TRUE(zt_test::set_word(set_path("plain"), desc_ctl + BAK_DESC_OFF_LENGTH, BAK_PAGE_SIZE));
    reseal(set_path("plain"));
    auto before = folder_bytes(paths.data);
    EXPECT_EQ(restore(set_path("plain")), RES_ERR_SET);
    EXPECT_EQ(folder_bytes(paths.data), before);
}

TEST_F(Restore, RenamesMoveFilesOrAreRefused) {
    make();
    ASSERT_EQ(backup("full", 0, ZIP_ENC), 0);
    std::string snap = snapshot("full");
    std::vector<sample_file_t> f = files();
    ASSERT_GE(f.size(), 3u);
    std::string foreign = dir.path("foreign.dbf");
    ASSERT_TRUE(zt_test::write_text(foreign, "not ours"));
    auto before = folder_bytes(paths.data);
    struct rename_case {
        const char* what;
        u32 file_no;
        std::string path;
    };
    const rename_case refused[] = {
        {"onto another file of the image", 1, f[1].path},
        {"onto a foreign file", 2, foreign},
    };
    for (const rename_case& c : refused) {
        EXPECT_EQ(restore(set_path("full"), 0,
                          [&] {
                              dll_res_set_password(PASSWORD);
                              dll_res_set_file_path(c.file_no, c.path.c_str());
                          }),
                  RES_ERR_TARGET)
            << c.what;
        EXPECT_EQ(folder_bytes(paths.data), before) << c.what;
    }
    // Into a folder that does not exist yet; the first rename of a number wins.
    std::string moved = dir.path("moved/deeper/main1.dbf");
    ASSERT_EQ(restore(set_path("full"), 0,
                      [&] {
                          dll_res_set_password(PASSWORD);
                          dll_res_set_file_path(2, moved.c_str());
                          dll_res_set_file_path(2, dir.path("second.dbf").c_str());
                      }),
              0);
    EXPECT_TRUE(fs::exists(moved));
    EXPECT_FALSE(fs::exists(f[1].path));
    EXPECT_FALSE(fs::exists(dir.path("second.dbf")));
    EXPECT_EQ(files()[1].path, moved);
    EXPECT_EQ(differences(snap), 0u);
}

// A file the restore makes, and the folders it makes for it, last a power
// cut: each of their folders is synced, and a sync that fails fails the
// restore.
TEST_F(Restore, FilesAndFoldersTheRestoreMakesAreDurable) {
    make();
    ASSERT_EQ(backup("full", 0, PLAIN), 0);
    std::string snap = snapshot("full");
    const std::string moved = dir.path("new/deeper/main1.dbf");
    auto run = [&] {
        return restore(set_path("full"), 0, [&] {
            dll_res_set_password(PASSWORD);
            dll_res_set_file_path(2, moved.c_str());
        });
    };
    const u32 many = 1000;
    os_fault_seam.fail_dir_sync_at = many;
    ASSERT_EQ(run(), 0);
    const u32 syncs = many - os_fault_seam.fail_dir_sync_at;
    os_fault_seam_reset();
    // The folder that holds new/, new/ for deeper/, deeper/ for the file.
    EXPECT_GE(syncs, 3u);
    for (u32 n = 1; n <= syncs; n++) {
        SCOPED_TRACE(n);
        // Back to the database before the restore moved its file.
        ASSERT_EQ(restore(set_path("full")), 0);
        fs::remove_all(dir.path("new"));
        os_fault_seam.fail_dir_sync_at = n;
        EXPECT_EQ(run(), RES_ERR_TARGET);
        os_fault_seam_reset();
        fs::remove_all(dir.path("new"));
    }
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(files()[1].path, moved);
    EXPECT_EQ(differences(snap), 0u);
}

TEST_F(Restore, SetMovedToAnotherFolderRestoresFromThere) {
    make();
    ASSERT_EQ(backup("full", 0, {1, 1}), 0);
    std::string snap = snapshot("full");
    change(9);
    std::string moved = dir.path("elsewhere/full.bak");
    zt_test::make_dirs(dir.path("elsewhere"));
    fs::rename(set_path("full"), moved);
    ASSERT_EQ(restore(moved), 0);
    EXPECT_EQ(differences(snap), 0u);
}

TEST_F(Restore, PiecesAcrossManyUnitsRestore) {
    opts.data_files = 3;
    opts.data_file_bytes = 12u << 20;
    opts.used = 0.95;
    opts.compress = 0.1;
    make();
    ASSERT_EQ(backup("full", 0, ZIP_ENC, 16), 0);
    ASSERT_EQ(backup("plain", 0, PLAIN, 16), 0);
    ASSERT_GE(bak_set_piece_count_get(set_path("full").c_str()), 2u);
    ASSERT_GE(bak_set_piece_count_get(set_path("plain").c_str()), 2u);
    std::string snap = snapshot("full");
    change(21);
    ASSERT_EQ(restore(set_path("full")), 0);
    EXPECT_EQ(differences(snap), 0u);
    // A restored log is no longer consistent, so the second round damages
    // the files instead of changing them.
    overwrite_pages(files()[2].path, 100, 300);
    ASSERT_EQ(restore(set_path("plain")), 0);
    EXPECT_EQ(differences(snap), 0u);
}

TEST_F(Restore, RestoredDatabaseSurvivesARestart) {
    make();
    ASSERT_EQ(backup("full", 0, ZIP_ENC), 0);
    std::string snap = snapshot("full");
    std::string moved = dir.path("renamed.dbf");
    ASSERT_EQ(restore(set_path("full"), 0,
                      [&] {
                          dll_res_set_password(PASSWORD);
                          dll_res_set_file_path(1, moved.c_str());
                      }),
              0);
    stop();
    start();
    EXPECT_EQ(dll_bak_get_db_num(), 1);
    char name[129];
    ASSERT_EQ(dll_bak_get_nth_db_name(0, name), 1);
    EXPECT_STREQ(name, DB);
    EXPECT_EQ(dll_bak_db_has_bakcup(DB), 1);
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 0);
    ctl_db_t* db = ctl_db_by_name(&tx, DB);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->flags & CTL_DB_FLAG_RESTORING, 0u);
    EXPECT_STREQ(db->groups.first->files.first->path, moved.c_str());
    ctl_tx_commit(&tx);
    EXPECT_EQ(differences(snap), 0u);
    // And it restores again from the same set.
    ASSERT_EQ(restore(set_path("full")), 0);
}

}  // namespace

namespace {

TEST_F(Restore, FailedWritesStopTheRestoreAndARetryMendsIt) {
    make();
    ASSERT_EQ(backup("full", 0, ZIP_ENC), 0);
    std::string snap = snapshot("full");
    // How many writes a restore makes.
    const u32 many = 1000000;
    os_fault_seam.fail_write_at = many;
    ASSERT_EQ(restore(set_path("full")), 0);
    u32 writes = many - os_fault_seam.fail_write_at;
    os_fault_seam_reset();
    ASSERT_GT(writes, 8u);
    // The n-th write from the start of the restore fails: in the preparation
    // of the targets, the redo log header, the page writes or the control
    // files at the commit.
    for (u32 n : {1u, 2u, writes / 3, writes / 2, writes - 1, writes}) {
        os_fault_seam.fail_write_at = n;
        int rc = restore(set_path("full"));
        bool hit = os_fault_seam.fail_write_at == 0;
        os_fault_seam_reset();
        ASSERT_TRUE(hit) << n;
        // A break in the second control file copy leaves the restore in
        // force (the next start repairs that copy).
        EXPECT_TRUE(rc == RES_ERR_TARGET || rc == RES_ERR_REDO_HDR || rc == RES_ERR_IO || (rc == 0 && n > writes / 2))
            << n << ": " << rc;
        ASSERT_EQ(restore(set_path("full")), 0) << n;
        EXPECT_EQ(differences(snap), 0u) << n;
    }
}

// A restore that moves file 1, broken at each write of its catalogue commit in
// turn (the last writes of a restore): its result tells what the next start
// finds. -3553: the catalogue as before, the file it lists still there; 0:
// the restore in force, the file at its new path and the old one gone.
TEST_F(Restore, ABrokenCommitGivesTheResultTheNextStartFinds) {
    make();
    ASSERT_EQ(backup("full", 0, PLAIN), 0);
    struct listed_t {
        std::string path;
        u32 flags;
    };
    auto listed = [] {
        ctl_tx_t tx;
        ctl_tx_begin(&tx, 0);
        ctl_db_t* db = ctl_db_by_name(&tx, DB);
        listed_t l = {db->groups.first->files.first->path, db->flags};
        ctl_tx_commit(&tx);
        return l;
    };
    u32 round = 0;
    std::string moved;
    u32 left = 0;
    auto run = [&](u32 fail_at) {
        moved = dir.path("moved" + std::to_string(round++) + ".dbf");
        os_fault_seam.fail_write_at = fail_at;
        int rc = restore(set_path("full"), 0, [&] {
            dll_res_set_password(PASSWORD);
            dll_res_set_file_path(1, moved.c_str());
        });
        left = os_fault_seam.fail_write_at;
        os_fault_seam_reset();
        return rc;
    };
    const u32 many = 1000000;
    ASSERT_EQ(run(many), 0);
    const u32 writes = many - left;
    u32 held = 0, failed = 0;
    for (u32 n = writes; n > 0; n--) {
        SCOPED_TRACE(n);
        const std::string before = listed().path;
        const int rc = run(n);
        ASSERT_EQ(left, 0u) << "the break came";
        const listed_t in_memory = listed();
        stop();
        start();
        const listed_t after = listed();
        // A break before the commit: the rollback wrote the restore's state,
        // marked as a restore that did not end.
        if (after.flags & CTL_DB_FLAG_RESTORING) break;
        EXPECT_EQ(after.path, in_memory.path) << "memory kept what the start loads";
        if (rc == 0) {
            held++;
            EXPECT_EQ(after.path, moved);
            EXPECT_FALSE(fs::exists(before));
        } else {
            failed++;
            EXPECT_EQ(rc, RES_ERR_TARGET);
            EXPECT_EQ(after.path, before);
            EXPECT_TRUE(fs::exists(before)) << "the file the catalogue lists is there";
        }
    }
    // Every write of both copies of the control file.
    EXPECT_GT(held, 3u);
    EXPECT_GT(failed, 3u);
    EXPECT_EQ(held, failed);
}

}  // namespace

namespace {

// A restore held inside dll_res_exec: the test's shared catalogue
// transaction keeps the restore's exclusive one waiting, after the restore
// has taken its state and before it touches anything.
class HeldRestore : public Restore {
protected:
    void hold(const std::string& set) {
        ASSERT_EQ(dll_res_init(set.c_str(), 0), 0);
        dll_res_set_password(PASSWORD);
        ctl_tx_begin(&tx, 0);
        held = true;
        runner = std::thread([this] { rc = dll_res_exec(); });
        while (res_state_get() != RES_STATE_EXEC) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Lets the restore go on and waits for its result.
    int let_go() {
        ctl_tx_rollback(&tx);
        held = false;
        runner.join();
        return rc;
    }
    void TearDown() override {
        if (held) let_go();
        Restore::TearDown();
    }

    ctl_tx_t tx;
    bool held = false;
    std::thread runner;
    int rc = 1;
};

// Another caller, refused a second restore, releases as it is told to: the
// running restore keeps what it works on.
TEST_F(HeldRestore, ARefusedCallerCannotReleaseTheRunningRestore) {
    make();
    ASSERT_EQ(backup("full", 0, ZIP_ENC), 0);
    std::string snap = snapshot("full");
    change(3);
    hold(set_path("full"));
    EXPECT_EQ(dll_res_init(set_path("full").c_str(), 0), RES_ERR_STATE);
    EXPECT_EQ(dll_res_release(), RES_ERR_STATE);
    EXPECT_EQ(res_state_get(), RES_STATE_EXEC);
    EXPECT_EQ(let_go(), 0);
    EXPECT_EQ(differences(snap), 0u);
    EXPECT_EQ(dll_res_release(), 0);
    EXPECT_EQ(res_state_get(), RES_STATE_RELEASED);
}

// Once dll_res_exec has started, and until the release, every setter is
// refused and changes nothing: from another thread while the restore runs
// (it must not see a password or a name change between the sets of its
// chain), and from any thread after it.
TEST_F(HeldRestore, SettersAreRefusedFromTheStartOfExecToTheRelease) {
    make();
    ASSERT_EQ(backup("full", 0, ZIP_ENC), 0);
    std::string snap = snapshot("full");
    change(6);
    std::string folder = dir.path("arch0");
    zt_test::make_dirs(folder);
    auto refused = [&](const char* when) {
        SCOPED_TRACE(when);
        struct setter_case {
            const char* what;
            int got;
            int expect;
        };
        const setter_case cases[] = {
            {"db name", dll_res_set_db_name("DB2"), 0},
            {"arch num", dll_res_set_arch_num(2), 0},
            {"arch path", dll_res_set_arch_path(0, folder.c_str()), 0},
            {"rename", dll_res_set_file_path(1, dir.path("x.dbf").c_str()), 0},
            {"arch flag", dll_res_set_arch_flag(1), RES_ERR_STATE},
            {"arch style", dll_res_set_arch_style("other"), 0},
            {"arch dir", dll_res_set_arch_dir(folder.c_str()), 0},
            {"bak dir", dll_res_set_bak_dir(folder.c_str()), 0},
            {"until time", dll_res_set_until_time("2001-01-01 00:00:00"), RES_ERR_STATE},
            {"password", dll_res_set_password("another pass"), RES_ERR_STATE},
        };
        for (const setter_case& c : cases) EXPECT_EQ(c.got, c.expect) << c.what;
        EXPECT_STREQ(res.db_name, "");
        EXPECT_EQ(res.arch_num, 0u);
        EXPECT_STREQ(res.arch_paths[0], "");
        EXPECT_EQ(res.renames.count, 0u);
        EXPECT_EQ(res.arch_flag, -1);
        EXPECT_STREQ(res.arch_style, "");
        EXPECT_STREQ(res.arch_dir, "");
        EXPECT_STREQ(res.bak_dir, "");
        EXPECT_STREQ(res.password, PASSWORD);
    };
    hold(set_path("full"));
    refused("while the restore runs");
    EXPECT_EQ(let_go(), 0);
    EXPECT_EQ(differences(snap), 0u);
    refused("after it");
    EXPECT_EQ(dll_res_release(), 0);
    // Released, the next restore's settings are taken again.
    EXPECT_EQ(dll_res_set_password(PASSWORD), 0);
    EXPECT_EQ(dll_res_set_arch_flag(1), 1);
}

// A backup of a database being restored would copy pages as they change.
TEST_F(HeldRestore, NoBackupOfTheDatabaseWhileItIsRestored) {
    opts.db_count = 2;
    make();
    ASSERT_EQ(backup("full", 0, PLAIN), 0);
    std::string snap = snapshot("full");
    change(4);
    hold(set_path("full"));
    EXPECT_EQ(backup("during", 0, PLAIN), -3511);
    EXPECT_EQ(dll_bak_exec("db1", "lower", dir.path("lower.bak").c_str(), "", 0, 0xFFFFFFFFu, 0, "", 0), -3511);
    EXPECT_FALSE(fs::exists(set_path("during")));
    // Another database is backed up as ever.
    std::string other = dir.path("db2.bak");
    EXPECT_EQ(dll_bak_exec("DB2", "db2", other.c_str(), "", 0, 0xFFFFFFFFu, 0, "", 0), 0);
    EXPECT_EQ(let_go(), 0);
    EXPECT_EQ(differences(snap), 0u);
    char listed[257];
    EXPECT_EQ(dll_bak_get_by_name("during", DB, listed), 0);
}

// A restore of a database whose backup runs waits for it to end. The
// backup is held as it stands once it has started (its run state and its
// database taken), before it reads anything.
TEST_F(Restore, NoRestoreOfTheDatabaseWhileItIsBackedUp) {
    make();
    ASSERT_EQ(backup("full", 0, PLAIN), 0);
    std::string snap = snapshot("full");
    change(5);
    ASSERT_EQ(dll_res_init(set_path("full").c_str(), 0), 0);
    dll_res_set_password(PASSWORD);
    ASSERT_EQ(bak_run_begin("db1"), 1);
    EXPECT_EQ(dll_res_exec(), RES_ERR_STATE);
    EXPECT_EQ(res_state_get(), RES_STATE_INIT);
    // A backup of another database is no reason to wait.
    bak_run_end();
    ASSERT_EQ(bak_run_begin("DB2"), 1);
    EXPECT_EQ(dll_res_exec(), 0);
    bak_run_end();
    EXPECT_EQ(dll_res_release(), 0);
    EXPECT_EQ(differences(snap), 0u);
}

}  // namespace
