// The backup through dll_bak_exec on a sample server: argument codes in the
// order they are checked, sets read back with the set-format functions and
// compared page by page with what the sample put in use, incremental sets,
// every block transform, pieces and their names, and the clean-up after a
// failure.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <zlib.h>

#include "bak/bak_copy.h"
#include "bak/bak_exec.h"
#include "bak/bak_inspect.h"
#include "bak/bak_list.h"
#include "bak/bak_lock.h"
#include "bak/bak_state.h"
#include "bak/bak_zip.h"
#include "bak_exec_fixture.h"
#include "ctl/ctl_catalog.h"
#include "test_fault.h"
#include "dta/dta_layout.h"
#include "os/os_file.h"
#include "os/os_mem.h"
#include "rlog/rlog3_hdr.h"
#include "rlog/rlog3_sys.h"
#include "sample_int.h"
#include "util/util_byte.h"
#include "util/util_globals.h"
#include "util/util_path.h"
#include "ztback.h"

namespace {

using bak_exec_test::Backup;
using bak_exec_test::decode_region;
using bak_exec_test::read_set;
using bak_exec_test::set_image;
using zt_test::file_exists;
using zt_test::read_file;
using zt_test::read_text;
using zt_test::write_file;

// Passed as the piece size when a set must not be split; the full-set test reads it back unchanged
// as max_piece_mb, while piece sizes of 15 and 0 are refused and 16 is taken.
constexpr u32 NO_LIMIT = 0xFFFFFFFF;

// The defaults describe a plain full backup (type 0) of DB1, with no compression or encryption,
// and empty name, path and text left for the library to fill in. Tests override only the fields
// they need with designated initializers, which must keep the order in which the fields are
// declared here.
struct args_t {
    const char* db = "DB1";
    const char* name = "";
    const char* path = "";
    const char* text = "";
    u32 type = 0;
    u32 max_mb = NO_LIMIT;
    u32 enc = 0;
    const char* pwd = "";
    u32 zip = 0;
};

// Hands the fields over in dll_bak_exec's own parameter order, so a row of args_t is exactly one
// call.
int run(const args_t& a) {
    return dll_bak_exec(a.db, a.name, a.path, a.text, a.type, a.max_mb, a.enc, a.pwd, a.zip);
}

// The file count field of zt.blt's page 0.
u32 list_file_count(const std::string& path) {
    // A file shorter than 8 bytes yields 0xFFFFFFFF rather than a read past its end, so such a
    // file never matches a count taken from a whole list.
    std::vector<u8> b = read_file(path);
    return b.size() >= 8 ? le_read_u32(b.data() + 4) : 0xFFFFFFFF;
}

// list_path asks the library where its list lives, while list_path_of builds the same place from
// the sample's ctl1 folder, which still works while the server is stopped.
std::string list_path() { return bak_list_path_get(); }
std::string list_path_of(const sample_paths_t& p) { return std::string(p.ctl1) + "/zt.blt"; }

// Rewrites fields of the first redo log file's header, keeping its checksum
// right.
void redo_patch(const std::string& path, u32 state, lsn_t ckpt) {
    // The header is read into an aligned buffer of RLOG3_HDR_SIZE and written back whole, so every
    // other field keeps its value. An ASSERT failing here ends only this helper, and the calling
    // test goes on.
    os_aligned_buf page(RLOG3_HDR_SIZE);
    ASSERT_EQ(rlog3_hdr_read(path.c_str(), page.get()), 1);
    rlog3_hdr_state_set(page.get(), state);
    rlog3_hdr_ckpt_lsn_set(page.get(), ckpt);
    ASSERT_EQ(rlog3_hdr_write(path.c_str(), page.get()), 1);
}

// EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
// return void. On a failed read, the returned checkpoint comes from an unread buffer.
lsn_t redo_ckpt(const std::string& path) {
    os_aligned_buf page(RLOG3_HDR_SIZE);
    EXPECT_EQ(rlog3_hdr_read(path.c_str(), page.get()), 1);
    return rlog3_hdr_ckpt_lsn_get(page.get());
}

// Fills a buffer of SAMPLE_PATH_BUF with the redo log path of DB1 under root; a non-zero return is
// only recorded as a failure.
std::string redo_path(const std::string& root) {
    char p[SAMPLE_PATH_BUF];
    EXPECT_EQ(sample_db_redo_path(root.c_str(), "DB1", p), 0);
    return p;
}

// Overwrites bytes of a data file in place.
void patch_file(const std::string& path, u64 at, const void* data, size_t n) {
    // The whole file is read, patched in memory and written back. The ASSERT keeps the patch
    // inside the file, so the file never grows.
    std::vector<u8> b = read_file(path);
    ASSERT_LE(at + n, b.size());
    memcpy(b.data() + at, data, n);
    ASSERT_TRUE(write_file(path, b.data(), b.size()));
}

// A database whose set is over 40 MB: three data files of 16 MB, nearly
// all in use, that do not compress.
void forty_megabytes(sample_opts_t* o) {
    // Three files of 16777216 bytes each, about 0.9 of them used, give some 43 MiB of pages. With
    // compression off, the set stays above 40 MB and must span at least three pieces of 16 MB.
    o->data_files = 3;
    o->data_file_bytes = 16u << 20;
    o->used = 0.9;
    o->nouse = 0;
    o->compress = 0;
}

TEST_F(Backup, ArgumentCodesInTheOrderTheyAreChecked) {
    make();
    start();
    // The byte image of the list taken here must survive every refused call below unchanged; this
    // is checked after the redo-log rows.
    ASSERT_EQ(dll_bak_get_num("DB1"), 0);  // loads the list, creating zt.blt
    std::vector<u8> list_before = read_file(list_path());
    std::string existing = dir.path("exists.bak");
    ASSERT_TRUE(zt_test::write_text(existing, "x"));
    // Each string is one character past its limit: 129 against 128 for names and passwords, 257
    // against 256 for the text.
    std::string long_db(129, 'd'), long_name(129, 'n'), long_text(257, 't'), long_pwd(129, 'p');
    // A database name of 122 characters is itself within 128, but the default backup name adds "
    // backup" (7 characters, as in "DB1 backup"), giving 129 and going over. The long path is "/"
    // plus 256 characters, 257 in all.
    std::string db122(122, 'd'), long_path = "/" + std::string(256, 'p');
    // The doubled slash gives the path an empty component; the table expects it to be refused as
    // an invalid path.
    std::string bad = dir.path("a//b.bak");

    struct row_t {
        const char* what;
        args_t a;
        i32 code;
    };
    // Starts from a default args_t and applies one lambda to it, so each row differs from a valid
    // call only in the fields that row names.
    auto with = [](auto f) {
        args_t a;
        f(a);
        return a;
    };
    // Rows that break two rules at once, such as a null text together with a piece size of 15,
    // show which check runs first: the code of the earlier check is the one returned.
    const row_t rows[] = {
        {"null db", with([](args_t& a) { a.db = nullptr; }), -3513},
        {"null name", with([](args_t& a) { a.name = nullptr; }), -3513},
        {"null path", with([](args_t& a) { a.path = nullptr; }), -3513},
        {"null text", with([](args_t& a) { a.text = nullptr; }), -3513},
        {"null text before piece size", with([](args_t& a) { a.text = nullptr; a.max_mb = 15; }), -3513},
        {"db name over 128", with([&](args_t& a) { a.db = long_db.c_str(); }), -3513},
        {"backup name over 128", with([&](args_t& a) { a.name = long_name.c_str(); }), -3513},
        {"text over 256", with([&](args_t& a) { a.text = long_text.c_str(); }), -3513},
        {"password over 128", with([&](args_t& a) { a.enc = 2; a.pwd = long_pwd.c_str(); }), -3513},
        {"null password with encryption", with([](args_t& a) { a.enc = 2; a.pwd = nullptr; }), -3513},
        {"default name would not fit", with([&](args_t& a) { a.db = db122.c_str(); }), -3513},
        {"invalid path", with([&](args_t& a) { a.path = bad.c_str(); }), -3518},
        {"path over 256", with([&](args_t& a) { a.path = long_path.c_str(); }), -3518},
        {"invalid path before piece size", with([&](args_t& a) { a.path = bad.c_str(); a.max_mb = 15; }), -3518},
        {"existing path", with([&](args_t& a) { a.path = existing.c_str(); }), -3515},
        {"existing path before piece size", with([&](args_t& a) { a.path = existing.c_str(); a.max_mb = 15; }),
         -3515},
        {"piece size 15", with([](args_t& a) { a.max_mb = 15; }), -3522},
        {"piece size 0", with([](args_t& a) { a.max_mb = 0; }), -3522},
        {"unknown database", with([](args_t& a) { a.db = "NODB"; }), -3513},
        {"incremental without a base", with([](args_t& a) { a.type = 1; }), -3505},
    };
    // After each refusal, the backup folder must still be empty and the run state must not be left
    // active, so no row can disturb the rows after it.
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(run(r.a), r.code);
        EXPECT_TRUE(bak_folder_files().empty());
        EXPECT_NE(bak_run_state_get(), BAK_RUN_ACTIVE);
    }
    // Past the start of the run the state went to 5 and back to 1.
    EXPECT_EQ(bak_run_state_get(), BAK_RUN_ENDED);
    // The refusals leave a trace line, which the test finds in the trace log.
    EXPECT_NE(read_text(dir.trace_log()).find("backup prepare failed.\n"), std::string::npos);

    // The library name is pointed at a file that does not exist, so a compressed backup cannot
    // load its library; the real name is put back at once so later runs can compress.
    zip_lib_name = "libztzip_missing.so";
    EXPECT_EQ(run(with([](args_t& a) { a.zip = 1; })), -3523);
    zip_lib_name = "libztzip.so";
    EXPECT_TRUE(bak_folder_files().empty());

    // Forcing the run state to active makes the next call see a backup already running; the state
    // is set back to ended so the following rows can run.
    bak_run_state_set(BAK_RUN_ACTIVE);
    EXPECT_EQ(run(args_t{}), -3511);  // a backup runs already
    bak_run_state_set(BAK_RUN_ENDED);

    // The original checkpoint is read first, so the last patch can restore it. A header marked in
    // use is refused with -3516, and a consistent one with a null checkpoint with -3508, neither
    // leaving a piece behind.
    std::string redo = redo_path(root);
    lsn_t ckpt = redo_ckpt(redo);
    redo_patch(redo, RLOG3_STATE_IN_USE, ckpt);
    EXPECT_EQ(run(args_t{}), -3516);
    EXPECT_TRUE(bak_folder_files().empty());
    redo_patch(redo, RLOG3_STATE_CONSISTENT, LSN_NULL);
    EXPECT_EQ(run(args_t{}), -3508);
    EXPECT_TRUE(bak_folder_files().empty());
    redo_patch(redo, RLOG3_STATE_CONSISTENT, ckpt);

    // Both the list file and the count it gives must be exactly as before, since none of the
    // refused calls got as far as listing a set.
    EXPECT_EQ(read_file(list_path()), list_before);
    EXPECT_EQ(dll_bak_get_num("DB1"), 0);

    // A listed name, compared without regard to case, before the piece size.
    EXPECT_EQ(run(with([](args_t& a) { a.name = "Nightly"; a.max_mb = 16; })), 0);
    // The second name matches the first one apart from case, and its piece size of 15 would also
    // be refused. The -3514 shows that the name check comes first.
    EXPECT_EQ(run(with([](args_t& a) { a.name = "NIGHTLY"; a.max_mb = 15; })), -3514);
    EXPECT_EQ(dll_bak_get_num("DB1"), 1);
    EXPECT_EQ(bak_folder_files().size(), 1u);

    // A base written under another database version (entry 0 of zt.blt, its
    // header image from 256, the version word at header offset 714).
    stop();
    // The server is stopped before this, so the list file on disk is the one the restart will
    // load. The file must hold at least page 0 and entry 0, that is two pages of 4096 bytes.
    std::vector<u8> blt = read_file(list_path_of(paths));
    ASSERT_GE(blt.size(), 8192u);
    // Adds one to the version word in place; the restart below loads the list with this changed
    // base.
    le_write_u32(blt.data() + 4096 + 256 + 714, le_read_u32(blt.data() + 4096 + 256 + 714) + 1);
    ASSERT_TRUE(write_file(list_path_of(paths), blt.data(), blt.size()));
    start();
    // An incremental set needs the last listed set as its base, and a base whose version differs
    // is refused with -3520. Only the earlier set stays in the folder.
    EXPECT_EQ(run(with([](args_t& a) { a.type = 1; })), -3520);
    EXPECT_EQ(bak_folder_files().size(), 1u);
}

// The backup works on the one record its name finds: a database whose id
// another record holds too is refused before anything is written, so that a
// set headed with one database's name never holds another's files.
TEST_F(Backup, ADatabaseWhoseIdAnotherHoldsIsNotBackedUp) {
    make([](sample_opts_t* o) { o->db_count = 2; });
    start();
    // Changes DB2's id only in the in-memory catalog, inside a transaction that marks nothing as
    // changed, and returns the old id so that it can be restored.
    auto ids_set = [](u16 id) {
        ctl_tx_t tx;
        ctl_tx_begin(&tx, 1);
        ctl_db_t* db2 = ctl_db_by_name(&tx, "DB2");
        u16 was = db2->id;
        db2->id = id;
        ctl_tx_commit(&tx);  // nothing marked changed: memory only
        return was;
    };
    // From here DB2 carries DB1's id, while own keeps DB2's real one for the restore and the
    // checks below.
    const u16 own = ids_set(sample_db_id(0));
    const std::string p2 = dir.path("db2.bak");
    // The shared id must be refused with BAK_ERR_ARG before the piece file is even created.
    EXPECT_EQ(dll_bak_exec("DB2", "db2", p2.c_str(), "", 0, NO_LIMIT, 0, "", 0), BAK_ERR_ARG);
    EXPECT_FALSE(file_exists(p2));
    ids_set(own);
    // With its own id back, DB2 backs up normally. The set is checked to carry DB2's name and id,
    // and DB2's control file as its first descriptor.
    ASSERT_EQ(dll_bak_exec("DB2", "db2", p2.c_str(), "", 0, NO_LIMIT, 0, "", 0), 0);
    set_image s;
    read_set(p2, &s);
    EXPECT_STREQ(s.info.db_name, "DB2");
    EXPECT_EQ(s.info.db_id, own);
    char ctl[SAMPLE_PATH_BUF];
    ASSERT_EQ(sample_db_ctl_path(root.c_str(), "DB2", ctl), 0);
    ASSERT_FALSE(s.files.empty());
    EXPECT_STREQ(s.files[0].path, ctl);
}

TEST_F(Backup, FullSetHoldsTheControlFileAndExactlyTheUsedPages) {
    make();
    start();
    std::string p0 = bak_folder() + "/full.bak";
    // Leaves the name empty, so the default "DB1 backup" is used; the text passed here must reach
    // the header unchanged.
    ASSERT_EQ(run(args_t{.path = p0.c_str(), .text = "nightly run"}), 0);
    EXPECT_EQ(bak_run_state_get(), BAK_RUN_ENDED);

    set_image s;
    read_set(p0, &s);
    ASSERT_EQ(s.pieces.size(), 1u);
    EXPECT_STREQ(s.info.db_name, "DB1");
    EXPECT_STREQ(s.info.bak_name, "DB1 backup");
    EXPECT_STREQ(s.info.text, "nightly run");
    EXPECT_EQ(s.info.type, 0u);
    EXPECT_EQ(s.info.offline, 1u);
    EXPECT_STREQ(s.info.base_name, "");
    EXPECT_EQ(s.info.base_lsn, 0u);
    // The start LSN of an offline set is the redo log's checkpoint, read back from the same header
    // the backup read.
    EXPECT_EQ(s.info.start_lsn, redo_ckpt(redo_path(root)));
    EXPECT_NE(s.info.start_lsn, 0u);
    EXPECT_EQ(s.info.max_piece_mb, NO_LIMIT);
    EXPECT_EQ(s.info.page_size, 8192u);
    EXPECT_EQ(s.info.extent_size, 16u);
    EXPECT_EQ(s.info.db_id, sample_db_id(0));
    // One descriptor per file listed in the control file, plus one for the control file itself.
    EXPECT_EQ(s.info.file_count, files.size() + 1);
    u8 zero[16] = {};
    // With no encryption, the password digest stays all zero.
    EXPECT_EQ(memcmp(s.info.pwd_digest, zero, 16), 0);

    char ctl[SAMPLE_PATH_BUF];
    ASSERT_EQ(sample_db_ctl_path(root.c_str(), "DB1", ctl), 0);
    ASSERT_EQ(s.files.size(), files.size() + 1);
    // Descriptor 0 is always the control file: it has no group or file of its own, its stream
    // starts at S0, and it is stored whole, byte for byte.
    const bak_file_node_t& c = s.files[0];
    EXPECT_EQ(c.type, 0u);
    EXPECT_EQ(c.file_id, 0xFFFFFFFFu);
    EXPECT_EQ(c.group_id, 0xFFFF);
    EXPECT_STREQ(c.path, ctl);
    EXPECT_EQ(c.stream_start, s.s0);
    EXPECT_EQ(c.new_file, 1u);
    std::vector<u8> ctl_bytes = read_file(ctl);
    EXPECT_EQ(c.os_size, ctl_bytes.size());
    EXPECT_EQ(s.region(c), ctl_bytes);

    // next is where the following region must begin; each data or rollback region must start
    // exactly where the one before it ended.
    u64 next = c.stream_start + c.length;
    for (size_t i = 0; i < files.size(); i++) {
        SCOPED_TRACE(files[i].path);
        const bak_file_node_t& f = s.files[i + 1];
        EXPECT_EQ(f.group_id, files[i].group_id);
        EXPECT_EQ(f.file_id, files[i].file_id);
        EXPECT_STREQ(f.path, files[i].path);
        // Redo log files are listed with type 3, but no bytes of theirs are stored in the stream.
        if (files[i].group_id == SAMPLE_GROUP_RLOG) {
            EXPECT_EQ(f.type, 3u);
            EXPECT_EQ(f.stream_start, 0u);
            EXPECT_EQ(f.length, 0u);
            EXPECT_EQ(f.new_file, 0u);
            continue;
        }
        // Rollback files are type 2 and all other data files type 1, and each must hold exactly
        // the pages the sample planned as used.
        EXPECT_EQ(f.type, files[i].group_id == SAMPLE_GROUP_ROLL ? 2u : 1u);
        EXPECT_EQ(f.new_file, 1u);
        EXPECT_EQ(f.os_size, zt_test::file_size(files[i].path));
        EXPECT_EQ(f.stream_start, next);  // regions follow each other
        next = f.stream_start + f.length;
        std::vector<u8> expect = planned_pages(i);
        ASSERT_FALSE(expect.empty());
        EXPECT_LT(expect.size(), f.os_size);  // pages not in use were left out
        EXPECT_TRUE(s.region(f) == expect);
    }
    // With a single piece, the last region must end where piece 0's stream ends.
    EXPECT_EQ(next, s.stream_ends[0]);

    // The writer's own placement, from the literal offsets of the format.
    std::vector<u8> b = read_file(p0);
    // The offsets below are fixed places in piece 0. The database, backup and text fields start
    // 128 bytes apart (10, 138, 266), the piece table starts at 2048 with the piece's name at
    // 2068, and the first descriptor starts at 4096.
    EXPECT_EQ(memcmp(b.data(), "BA", 2), 0);
    EXPECT_EQ(b[2], 0x33);
    EXPECT_EQ(b[3], 0x31);
    EXPECT_EQ(memcmp(b.data() + 10, "DB1", 4), 0);
    EXPECT_EQ(memcmp(b.data() + 138, "DB1 backup", 11), 0);
    EXPECT_EQ(memcmp(b.data() + 266, "nightly run", 12), 0);
    EXPECT_EQ(le_read_u32(b.data() + 526), 1u);
    EXPECT_EQ(le_read_u32(b.data() + 682), NO_LIMIT);
    EXPECT_EQ(le_read_u32(b.data() + 686), files.size() + 1);
    EXPECT_EQ(memcmp(b.data() + 722, "V6.0.2.59-Build(2010.03.02)", 28), 0);
    EXPECT_EQ(le_read_u32(b.data() + 2048), 0u);
    // Piece 0's stream end is S0 plus the length of the stream that was read back, so the piece
    // table and the data agree.
    EXPECT_EQ(le_read_u64(b.data() + 2052), s.s0 + s.stream.size());
    EXPECT_EQ(le_read_u32(b.data() + 2060), 1u);
    EXPECT_EQ(le_read_u32(b.data() + 2064), 1u);
    EXPECT_EQ(memcmp(b.data() + 2068, "full.bak", 9), 0);
    EXPECT_EQ(le_read_u32(b.data() + 4096), 0u);
    EXPECT_EQ(le_read_u32(b.data() + 4100), 0xFFFFFFFFu);
    EXPECT_EQ(le_read_u16(b.data() + 4104), 0xFFFF);
    EXPECT_EQ(memcmp(b.data() + 4106, ctl, strlen(ctl) + 1), 0);
    EXPECT_EQ(le_read_u64(b.data() + 4096 + 274), s.s0);
    EXPECT_EQ(le_read_u32(b.data() + 4096 + 290), 1u);
    EXPECT_EQ(le_read_u32(b.data() + 8192), 1u);
    // The checksum at 1510 is the XOR of every word but those of [1024, 2048).
    u32 sum = 0;
    for (size_t i = 0; i < b.size(); i += 4)
        if (i < 1024 || i >= 2048) sum ^= le_read_u32(b.data() + i);
    EXPECT_EQ(le_read_u32(b.data() + 1510), sum);

    char listed[257];
    // The listed path of the set is looked up by its default name and must be the path that was
    // given.
    ASSERT_EQ(dll_bak_get_by_name("DB1 backup", "DB1", listed), 1);
    EXPECT_EQ(listed, p0);
    std::string log = read_text(dir.trace_log());
    EXPECT_NE(log.find("backup db DB1 to file " + p0 + "...\n"), std::string::npos);
    EXPECT_NE(log.find("backup end.\n"), std::string::npos);
}

TEST_F(Backup, DamagedDataFilePagesAreSkippedOrStopTheBackup) {
    make();
    start();
    // The damage goes into the first data file, which belongs to the main group; the checks index
    // descriptors as di + 1 to step past the control file.
    const size_t di = 0;  // the first data file
    ASSERT_EQ(files[di].group_id, SAMPLE_GROUP_MAIN);
    const std::string data = files[di].path;
    sample_plan_t plan;
    // Rebuilds the sample's plan of the file, with its used map, free_pageno and size, so damaged
    // pages can be picked among the pages the backup will read.
    sample_plan_make(&opts, 0, files[di].group_id, files[di].file_id, sample_file_pages(opts.data_file_bytes), &plan);
    // Takes the first used page at 20 or later, below free_pageno, that is not a descriptor page
    // (a multiple of fspace_xdesc_interval), so the damage hits an ordinary data page.
    u32 victim = 0;
    for (u32 p = 20; p < plan.free_pageno && victim == 0; p++)
        if (plan.used[p] && p % fspace_xdesc_interval != 0) victim = p;
    ASSERT_NE(victim, 0u);
    // Byte offset of the victim in the file. For example, page 25 with pages of 8192 bytes starts
    // at byte 204800.
    const u64 at = static_cast<u64>(victim) * page_size();
    // The undamaged image is kept so the file can be restored after each damage and later cases
    // start clean.
    std::vector<u8> original = read_file(data);

    // A used page whose number reads 0 was never formatted: left out.
    u32 zero = 0;
    // Offset 4 of a page holds its page number. Writing zero there makes the page look never
    // formatted, so the set must hold every planned page except this one.
    patch_file(data, at + 4, &zero, 4);
    std::string p0 = bak_folder() + "/skip.bak";
    ASSERT_EQ(run(args_t{.name = "skip", .path = p0.c_str()}), 0);
    set_image s;
    read_set(p0, &s);
    std::vector<u8> expect = planned_pages(di, [&](u32 p) { return p == victim; });
    EXPECT_TRUE(s.region(s.files[di + 1]) == expect);
    ASSERT_TRUE(write_file(data, original.data(), original.size()));

    struct row_t {
        const char* what;
        u64 at;
        u32 value;
        const char* trace;
    };
    // Each row overwrites one 4-byte field: the victim's page number, or the free_pageno (offset
    // 141) or size (offset 137) in the file header. Each must stop the backup with its own trace
    // line.
    const row_t rows[] = {
        // Same descriptor entry and bit, but a number past free_pageno.
        {"page above free_pageno", at + 4, victim + fspace_xdesc_interval,
         "backup error: pageno is greater than free pageno\n"},
        {"free_pageno above size", 141, plan.size + 16, "backup error: file len from free pageno is greater than file size\n"},
        {"size above the file", 137, plan.size + 64,
         "backup error: file size from file header is greater than file size in os\n"},
    };
    // Every damaged run must return -3526, leave no piece file and log both its reason and the
    // general failure line; the file is restored before the next row.
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.what);
        patch_file(data, r.at, &r.value, 4);
        std::string p = bak_folder() + "/bad.bak";
        EXPECT_EQ(run(args_t{.name = "bad", .path = p.c_str()}), -3526);
        EXPECT_FALSE(file_exists(p));
        std::string log = read_text(dir.trace_log());
        EXPECT_NE(log.find(r.trace), std::string::npos);
        EXPECT_NE(log.find("backup exec failed.\n"), std::string::npos);
        ASSERT_TRUE(write_file(data, original.data(), original.size()));
    }
    // Only the "skip" set was listed; none of the failed runs added an entry.
    EXPECT_EQ(dll_bak_get_num("DB1"), 1);
}

// Where a page stands in its file tells what it is: its header must name
// that place, or the restore would write it over another page; and only the
// page at a descriptor place describes the pages after it.
TEST_F(Backup, PagesAreJudgedByWhereTheyStand) {
    make([](sample_opts_t* o) {
        o->page_size = 4096;
        o->extent_pages = 8;  // a descriptor page every 512 pages
        o->data_files = 1;
        o->data_file_bytes = 3u << 20;
        o->nouse = 0;
    });
    start();
    const size_t di = 0;
    const std::string data = files[di].path;
    const u32 ps = page_size();
    // With these options the descriptor interval must be 512, which the expected traces for page
    // 512 rely on.
    ASSERT_EQ(fspace_xdesc_interval, 512u);
    sample_plan_t plan;
    sample_plan_make(&opts, 0, files[di].group_id, files[di].file_id, sample_file_pages(opts.data_file_bytes), &plan);
    // free_pageno above 600 puts the descriptor page 512 among the pages the backup reads.
    ASSERT_GT(plan.free_pageno, 600u);
    u32 used = 0, unused = 0;
    // Finds the first used page and the first unused page between 20 and 499, both below the
    // descriptor page at 512.
    for (u32 p = 20; p < 500 && (used == 0 || unused == 0); p++) {
        if (plan.used[p] && used == 0) used = p;
        if (!plan.used[p] && unused == 0) unused = p;
    }
    ASSERT_NE(used, 0u);
    ASSERT_NE(unused, 0u);
    const std::vector<u8> original = read_file(data);
    const std::string file = "of file '" + data + "' names page ";
    struct row_t {
        const char* what;
        u64 at;
        u32 value;
        const char* trace;  // null: the set holds the planned pages
    };
    // The expected traces are built from the chosen page. The word at page offset 0 carries the
    // group in its low 16 bits and the file in its high 16 bits: 3u << 16 gives file 3 of group 0,
    // and 5 gives group 5 of file 0.
    const std::string t_used = "backup error: page " + std::to_string(used) + " " + file + std::to_string(used - 7) +
                               " of group 0 file 0\n";
    const std::string t_file = "backup error: page " + std::to_string(used) + " " + file + std::to_string(used) +
                               " of group 0 file 3\n";
    const std::string t_group = "backup error: page " + std::to_string(used) + " " + file + std::to_string(used) +
                                " of group 5 file 0\n";
    const std::string t_desc = "backup error: page 512 " + file + "513 of group 0 file 0\n";
    // An unused page is not read, so numbering it 512 changes nothing; a used page or the real
    // descriptor page that names another place stops the backup.
    const row_t rows[] = {
        {"an unused page numbered as the descriptor page", static_cast<u64>(unused) * ps + 4, 512, nullptr},
        {"a used page naming another page", static_cast<u64>(used) * ps + 4, used - 7, t_used.c_str()},
        {"a used page naming another file", static_cast<u64>(used) * ps, 3u << 16, t_file.c_str()},
        {"a used page naming another group", static_cast<u64>(used) * ps, 5, t_group.c_str()},
        {"the descriptor page naming another page", 512ull * ps + 4, 513, t_desc.c_str()},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.what);
        patch_file(data, r.at, &r.value, 4);
        std::string p = bak_folder() + "/placed.bak";
        int rc = run(args_t{.name = "placed", .path = p.c_str()});
        // A row that passes must give exactly the planned pages. Its set is deleted and unlisted
        // so the next row can reuse the name "placed".
        if (r.trace == nullptr) {
            ASSERT_EQ(rc, 0);
            set_image s;
            read_set(p, &s);
            EXPECT_TRUE(s.region(s.files[di + 1]) == planned_pages(di));
            EXPECT_EQ(dll_bak_del("placed", "DB1"), 1);
        } else {
            EXPECT_EQ(rc, -3526);
            EXPECT_FALSE(file_exists(p));
            EXPECT_NE(read_text(dir.trace_log()).find(r.trace), std::string::npos);
        }
        ASSERT_TRUE(write_file(data, original.data(), original.size()));
    }
}

TEST_F(Backup, IncrementalSetsHoldOnlyPagesChangedSinceTheirBase) {
    make();
    start();
    std::string full = bak_folder() + "/full.bak", inc1 = bak_folder() + "/inc1.bak", inc2 = bak_folder() + "/inc2.bak";
    // The full set must be listed first, since an incremental set takes the last listed set as its
    // base.
    ASSERT_EQ(run(args_t{.name = "full", .path = full.c_str()}), 0);
    ASSERT_EQ(run(args_t{.name = "inc1", .path = inc1.c_str(), .type = 1}), 0);
    set_image f, i1;
    read_set(full, &f);
    read_set(inc1, &i1);
    EXPECT_EQ(i1.info.type, 1u);
    EXPECT_STREQ(i1.info.base_name, "full");
    // The base LSN of an incremental set is the start LSN of its base.
    EXPECT_EQ(i1.info.base_lsn, f.info.start_lsn);
    EXPECT_EQ(i1.region(i1.files[0]), f.region(f.files[0]));  // the control file is always whole
    // Nothing changed between the two sets, so every region except the control file's is empty.
    for (size_t i = 1; i < i1.files.size(); i++) EXPECT_EQ(i1.files[i].length, 0u) << i1.files[i].path;

    // What a running server does between two backups.
    sample_change_opts_t co;
    sample_change_opts_default(&co);
    sample_change_result_t res;
    // Room for 4096 changed-page references. The count is checked to fit that room before the
    // vector is cut down to it.
    std::vector<sample_page_ref_t> changed(4096);
    ASSERT_EQ(sample_change(root.c_str(), "DB1", &co, &res, changed.data(), static_cast<u32>(changed.size())), 0);
    ASSERT_GT(res.count, 0u);
    ASSERT_LE(res.count, changed.size());
    changed.resize(res.count);

    ASSERT_EQ(run(args_t{.name = "inc2", .path = inc2.c_str(), .type = 1}), 0);
    set_image i2;
    read_set(inc2, &i2);
    // The last listed set of the database is the base, incremental or not.
    EXPECT_STREQ(i2.info.base_name, "inc1");
    EXPECT_EQ(i2.info.base_lsn, i1.info.start_lsn);
    // The sample's changes moved the checkpoint, and the new set starts at that checkpoint.
    EXPECT_EQ(i2.info.start_lsn, res.new_ckpt);
    for (size_t i = 0; i < files.size(); i++) {
        if (files[i].group_id == SAMPLE_GROUP_RLOG) continue;
        SCOPED_TRACE(files[i].path);
        // A std::set drops repeated references and sorts the page numbers, so the expected region
        // lists each changed page once, in file order.
        std::set<u32> pages;
        for (const sample_page_ref_t& c : changed)
            if (c.group_id == files[i].group_id && c.file_id == files[i].file_id) pages.insert(c.page_no);
        std::vector<u8> expect = file_pages(i, std::vector<u32>(pages.begin(), pages.end()));
        EXPECT_TRUE(i2.region(i2.files[i + 1]) == expect) << pages.size() << " changed pages";
    }
}

TEST_F(Backup, EveryCompressionAndEncryptionFormReadsBackToThePages) {
    make();
    start();
    const char* pwd = "s3cret pass";
    u8 key[32], check[16];
    // The key and digest are made with the same functions the writer uses, so the header's digest
    // can be compared byte for byte.
    ASSERT_EQ(bak_key_derive(pwd, key), 1);
    ASSERT_EQ(bak_pwd_digest_make(pwd, key, check), 1);
    struct row_t {
        u32 zip, enc;
    };
    // Every pairing of compression 0 or 1 with encryption 0 to 3; each row writes its own named
    // set.
    const row_t rows[] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {0, 3}, {1, 3}};
    for (const row_t& r : rows) {
        SCOPED_TRACE("compress " + std::to_string(r.zip) + " encryption " + std::to_string(r.enc));
        // A distinct name per row, such as "z1e2", keeps the list from refusing a later row as a
        // duplicate.
        std::string name = "z" + std::to_string(r.zip) + "e" + std::to_string(r.enc);
        std::string p0 = bak_folder() + "/" + name + ".bak";
        ASSERT_EQ(run(args_t{.name = name.c_str(), .path = p0.c_str(), .enc = r.enc, .pwd = pwd, .zip = r.zip}), 0);
        set_image s;
        read_set(p0, &s);
        EXPECT_EQ(s.info.compress_flag, r.zip);
        EXPECT_EQ(s.info.enc_type, r.enc);
        u8 zero[16] = {};
        EXPECT_EQ(memcmp(s.info.pwd_digest, r.enc == 0 ? zero : check, 16), 0);
        EXPECT_EQ(s.region(s.files[0]), read_file(s.files[0].path));  // the control file stays plain
        // Shared across all files, because with encryption type 1 only the first page of the whole
        // stream is encrypted, not the first page of each file.
        bool first_pending = true;
        bool first_file = true;
        for (size_t i = 0; i < files.size(); i++) {
            if (files[i].group_id == SAMPLE_GROUP_RLOG) continue;
            std::vector<u8> stored = s.region(s.files[i + 1]);
            std::vector<u8> expect = planned_pages(i);
            // Every stored region, transformed or not, is checked to be a whole number of 512-byte
            // units.
            EXPECT_EQ(stored.size() % 512, 0u);
            // The branches are checked in order. Compression must shrink the region; type 2
            // changes the first and last pages but keeps the size; type 1 changes only the first
            // page of the first file. Every other case, including type 3 without compression, is
            // checked to store the pages unchanged.
            if (r.zip == 1) {
                EXPECT_LT(stored.size(), expect.size());
            } else if (r.enc == 2) {
                ASSERT_EQ(stored.size(), expect.size());
                EXPECT_NE(memcmp(stored.data(), expect.data(), page_size()), 0);
                EXPECT_NE(memcmp(stored.data() + stored.size() - page_size(), expect.data() + expect.size() - page_size(),
                                 page_size()),
                          0);
            } else if (r.enc == 1 && first_file) {
                // Only the first page of the stream is encrypted.
                ASSERT_EQ(stored.size(), expect.size());
                EXPECT_NE(memcmp(stored.data(), expect.data(), page_size()), 0);
                EXPECT_EQ(memcmp(stored.data() + page_size(), expect.data() + page_size(), expect.size() - page_size()),
                          0);
            } else {
                EXPECT_TRUE(stored == expect);
            }
            // Whatever the form, undoing the transforms must give back exactly the planned pages.
            std::vector<u8> pages = decode_region(stored, s.info, pwd, page_size(), &first_pending);
            EXPECT_TRUE(pages == expect) << files[i].path;
            first_file = false;
        }
        // Once every region has been decoded, the single encrypted first page must have been met
        // and cleared.
        if (r.enc == 1) {
            EXPECT_FALSE(first_pending);
        }
    }
}

TEST_F(Backup, EncryptedBlocksOfLargeFilesAreEachTheirOwnStream) {
    // Some 8 MB of kept pages in the data file: blocks encrypted four side
    // by side, then the rest and a shorter last one.
    make([](sample_opts_t* o) {
        // A single 14 MiB data file leaves more than 5 MiB plus four pages of used pages, which
        // the check below confirms.
        o->data_files = 1;
        o->data_file_bytes = 14u << 20;
    });
    start();
    const char* pwd = "side by side";
    std::string p0 = bak_folder() + "/b.bak";
    ASSERT_EQ(run(args_t{.name = "b", .path = p0.c_str(), .enc = 2, .pwd = pwd, .zip = 0}), 0);
    set_image s;
    read_set(p0, &s);
    bool first_pending = true;
    for (size_t i = 0; i < files.size(); i++) {
        if (files[i].group_id == SAMPLE_GROUP_RLOG) continue;
        std::vector<u8> stored = s.region(s.files[i + 1]);
        std::vector<u8> expect = planned_pages(i);
        if (files[i].group_id == SAMPLE_GROUP_MAIN) {
            // The region must be longer than five 1 MiB blocks and four pages, and not a multiple
            // of 1 MiB, so its last block is a short one.
            EXPECT_GT(expect.size(), 5u * 1048576 + 4 * page_size());
            EXPECT_NE(expect.size() % 1048576, 0u);
        }
        ASSERT_EQ(stored.size(), expect.size());
        // Each block must decrypt on its own. first_pending plays no part under type 2, but the
        // signature needs it.
        EXPECT_TRUE(decode_region(stored, s.info, pwd, page_size(), &first_pending) == expect) << files[i].path;
    }
}

TEST_F(Backup, FortyMegabytesInPiecesOfSixteenWithGeneratedNames) {
    make(forty_megabytes);
    start();
    // With no name and no path, the pieces take generated names in the backup folder, each at most
    // 16 MB.
    ASSERT_EQ(run(args_t{.max_mb = 16}), 0);
    std::vector<std::string> names = bak_folder_files();
    // More than 40 MB in pieces of at most 16 MB needs at least three of them.
    ASSERT_GE(names.size(), 3u);
    std::string first = bak_folder() + "/" + names[0];
    set_image s;
    read_set(first, &s);
    ASSERT_EQ(s.pieces.size(), names.size());
    EXPECT_GT(s.stream.size(), 40u << 20);
    // DB1_<yyyymmddhhmiss>_<n>.bak, n from 1, one stamp for the whole set.
    const std::string stamp = names[0].substr(4, 14);
    for (size_t k = 0; k < s.pieces.size(); k++) {
        SCOPED_TRACE(s.pieces[k]);
        EXPECT_EQ(s.pieces[k], bak_folder() + "/DB1_" + stamp + "_" + std::to_string(k + 1) + ".bak");
        u64 size = zt_test::file_size(s.pieces[k]);
        // No piece may pass 16777216 bytes, and every piece but the last must be within 1 MiB of
        // that limit.
        EXPECT_LE(size, 16777216u);
        // A piece ends only where the next write would not have fitted.
        if (k + 1 < s.pieces.size()) {
            EXPECT_GT(size + 1048576, 16777216u);
        }
    }
    for (char ch : stamp) EXPECT_TRUE(ch >= '0' && ch <= '9');
    // False from the start, as no encryption is asked for; the empty password is never used.
    bool pending = false;
    for (size_t i = 0; i < files.size(); i++) {
        if (files[i].group_id == SAMPLE_GROUP_RLOG) continue;
        EXPECT_TRUE(decode_region(s.region(s.files[i + 1]), s.info, "", page_size(), &pending) == planned_pages(i));
    }
}

// Piece names made by the piece creation alone, on the state of a backup.
class PieceNames : public zt_test::DirTest {
protected:
    // Builds a backup state by hand: a backup folder ending in a slash, database "D", two files
    // and a fixed backup time, so the generated names carry the stamp the rows expect.
    void SetUp() override {
        bak_lock_create();
        bak_cur = bak_run_t{};
        zt_test::make_dirs(dir.path("bk"));
        util_strlcpy(bak_cur.info.bak_dir, sizeof bak_cur.info.bak_dir, (dir.path("bk") + "/").c_str());
        util_strlcpy(bak_cur.info.db_name, sizeof bak_cur.info.db_name, "D");
        bak_cur.info.file_count = 2;
        dtm_packed_set_year(&bak_cur.info.bak_time, 2024);
        dtm_packed_set_month(&bak_cur.info.bak_time, 3);
        dtm_packed_set_day(&bak_cur.info.bak_time, 5);
        dtm_packed_set_hour(&bak_cur.info.bak_time, 7);
        dtm_packed_set_minute(&bak_cur.info.bak_time, 8);
        dtm_packed_set_second(&bak_cur.info.bak_time, 9);
    }
    void TearDown() override {
        // Closes a piece left open by a failed check and frees the piece list, so the next test
        // starts with no open file.
        if (bak_cur.piece_file != OS_FILE_NONE) os_file_close_checked(bak_cur.piece_file);
        bak_cur.piece_file = OS_FILE_NONE;
        bak_piece_list_free(&bak_cur.pieces, 1);
        bak_lock_free();
    }
};

TEST_F(PieceNames, GivenAndGeneratedNamesTakeTheNextFreeNumber) {
    const std::string bk = dir.path("bk");
    struct row_t {
        std::string given;
        std::vector<std::string> present;  // files made beforehand in bk
        std::vector<std::string> expect;   // names of pieces 0, 1, 2
    };
    // The number goes before the last extension: "a.b.bak" gives "a.b_2.bak". A name without a dot
    // keeps the number at its end, as ".bak" does ("_2" is appended to it). An existing "y_2.bak"
    // is passed over, so the next piece is "y_3.bak".
    const row_t rows[] = {
        {bk + "/full", {}, {"full", "full_2", "full_3"}},
        {bk + "/a.b.bak", {}, {"a.b.bak", "a.b_2.bak", "a.b_3.bak"}},
        {bk + "/.bak", {}, {".bak", ".bak_2", ".bak_3"}},
        {"x.bak", {}, {"x.bak", "x_2.bak", "x_3.bak"}},  // no folder: the backup folder
        {bk + "/y.bak", {"y_2.bak"}, {"y.bak", "y_3.bak", "y_4.bak"}},
        {"", {}, {"D_20240305070809_1.bak", "D_20240305070809_2.bak", "D_20240305070809_3.bak"}},
        {"", {"D_20240305070809_1.bak"}, {"D_20240305070809_2.bak", "D_20240305070809_3.bak", "D_20240305070809_4.bak"}},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.given);
        util_strlcpy(bak_cur.path, sizeof bak_cur.path, r.given.c_str());
        // Reset for each row, so every row counts its pieces from the start.
        bak_piece_counter = 0;
        for (const std::string& p : r.present) ASSERT_TRUE(zt_test::write_text(bk + "/" + p, "old"));
        for (size_t k = 0; k < r.expect.size(); k++) {
            ASSERT_EQ(bak_piece_create(), 1) << k;
            EXPECT_EQ(bak_cur.piece->piece_no, k);
            EXPECT_STREQ(bak_cur.piece->name, r.expect[k].c_str());
            EXPECT_EQ(std::string(bak_cur.piece->path), bk + "/" + r.expect[k]);
            // Piece 0 leaves room for its header and descriptors.
            EXPECT_EQ(bak_cur.piece->write_offset, k == 0 ? 3u * 4096 : 4096u);
            // Each new piece file is already as long as its write offset, so the space before the
            // data is reserved on disk.
            EXPECT_EQ(zt_test::file_size(bak_cur.piece->path), bak_cur.piece->write_offset);
        }
        // Closing the last piece and freeing the list with 1 must remove every piece this row
        // created; files made beforehand are checked to stay.
        os_file_close_checked(bak_cur.piece_file);
        bak_cur.piece_file = OS_FILE_NONE;
        bak_piece_list_free(&bak_cur.pieces, 1);
        for (const std::string& n : r.expect) EXPECT_FALSE(file_exists(bk + "/" + n));
        for (const std::string& p : r.present) {
            EXPECT_TRUE(file_exists(bk + "/" + p));  // not ours: left alone
            os_file_delete((bk + "/" + p).c_str());
        }
    }
}

TEST_F(PieceNames, RefusedNames) {
    const std::string bk = dir.path("bk");
    ASSERT_TRUE(zt_test::write_text(bk + "/taken.bak", "old"));
    std::string long_name = bk + "/" + std::string(129, 'n');
    // The same length gives a generated name that will not fit, so it is refused as an invalid
    // path with -3518.
    std::string long_db(119, 'd');
    struct row_t {
        std::string given;
        const char* db;
        i32 code;
    };
    const row_t rows[] = {
        {long_name, "D", -3518},
        {"", long_db.c_str(), -3518},  // a generated name needs room for its number
        {bk + "/taken.bak", "D", -3515},
        {bk + "/no/such/folder.bak", "D", -3507},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.given);
        util_strlcpy(bak_cur.path, sizeof bak_cur.path, r.given.c_str());
        util_strlcpy(bak_cur.info.db_name, sizeof bak_cur.info.db_name, r.db);
        // Cleared first, so the code read back is the one this call set.
        bak_last_error_set(0);
        EXPECT_EQ(bak_piece_create(), 0);
        EXPECT_EQ(bak_last_error_get(), r.code);
        // A refused creation adds no piece to the list, and the existing "taken.bak" keeps its old
        // content.
        EXPECT_EQ(bak_cur.pieces.count, 0u);
    }
    EXPECT_EQ(zt_test::read_text(bk + "/taken.bak"), "old");
}

TEST(BlockTransform, IncompressibleBlockIsStoredAndEncryptedAfterItsLength) {
    // Sets up the pieces one transform needs: the lock, a fresh run state, the loaded zip library,
    // a page size of 8192 and a set key derived from "pw".
    bak_lock_create();
    bak_cur = bak_run_t{};
    ASSERT_EQ(bak_zip_load(), 1);
    g_page_size = 8192;
    ASSERT_EQ(bak_key_derive("pw", bak_cur.set_key), 1);
    // A fixed seed gives 1 MiB of random bytes, which do not compress, so the compressed form
    // comes out larger than the input.
    std::mt19937_64 rng(7);
    std::vector<u8> plain(1048576);
    for (auto& b : plain) b = static_cast<u8>(rng());
    // The block has 2 MiB of room because the transformed block, plus its 4-byte length, can be
    // longer than the 1 MiB it started as.
    os_aligned_buf block(2u << 20), work(BAK_ZIP_BOUND);
    for (u32 enc : {0u, 2u}) {
        SCOPED_TRACE(enc);
        bak_cur.info.compress_flag = 1;
        bak_cur.info.enc_type = enc;
        memcpy(block.get(), plain.data(), plain.size());
        u32 len = static_cast<u32>(plain.size());
        ASSERT_EQ(bak_block_transform(block.get(), &len, work.get(), BAK_ZIP_BOUND), 0);
        // The block starts with the length of its stored unit, and len comes back as that length
        // plus 4. A unit longer than 1 MiB shows the grown form was kept.
        u32 n = le_read_u32(block.get());
        EXPECT_EQ(len, n + 4);
        EXPECT_GT(n, 1048576u);  // grew: stored all the same
        std::vector<u8> unit(block.get() + 4, block.get() + 4 + n);
        // Under type 2 the unit is decrypted with the 32-byte set key; the call must return the
        // full length n.
        if (enc == 2) {
            std::vector<u8> dec(n);
            i32 cap = static_cast<i32>(n);
            ASSERT_EQ(bak_block_decrypt(unit.data(), n, dec.data(), &cap, bak_cur.set_key, 32), static_cast<i32>(n));
            unit = dec;
        }
        std::vector<u8> back(1048576);
        uLongf blen = back.size();
        // Plain zlib uncompress of the unit must restore the random bytes, so the stored form is
        // an ordinary zlib stream.
        ASSERT_EQ(uncompress(back.data(), &blen, unit.data(), n), Z_OK);
        EXPECT_TRUE(back == plain);
    }
    bak_zip_unload();
    // The derived key is wiped and the library unloaded, so no state carries into later tests.
    os_mem_wipe(bak_cur.set_key, sizeof bak_cur.set_key);
    bak_lock_free();
}

TEST_F(Backup, DefaultNameAlreadyListedKeepsTheSetUnlisted) {
    make();
    start();
    ASSERT_EQ(run(args_t{}), 0);
    ASSERT_EQ(bak_folder_files().size(), 1u);
    std::vector<u8> list_before = read_file(list_path());
    // A default name already in the list is not refused up front, as a given name is with -3514.
    // The copy runs whole, and only adding it to the list fails, with -3517.
    EXPECT_EQ(run(args_t{}), -3517);
    EXPECT_NE(read_text(dir.trace_log()).find("backup add list failed.\n"), std::string::npos);
    std::vector<std::string> names = bak_folder_files();
    // Both sets pass the file check, but the count and the list bytes show that only the first set
    // is listed.
    ASSERT_EQ(names.size(), 2u);  // the copy ran whole and stays on disk
    for (const std::string& n : names) EXPECT_EQ(dll_bak_file_check((bak_folder() + "/" + n).c_str()), 1) << n;
    EXPECT_EQ(dll_bak_get_num("DB1"), 1);
    EXPECT_EQ(read_file(list_path()), list_before);
    EXPECT_EQ(bak_run_state_get(), BAK_RUN_ENDED);
}

// A write or flush that fails anywhere in a backup leaves no piece file and
// zt.blt as it was; only a failed list save keeps the set it could not list.
// A flush that fails where nothing was written (closing a file only read)
// changes nothing: that backup succeeds whole.
TEST_F(Backup, EveryFailedWriteOrFlushLeavesNoPieceBehind) {
    make();
    start();
    ASSERT_EQ(dll_bak_get_num("DB1"), 0);
    // Collects every failure code met, so the end can require each expected code at least once.
    std::set<i32> seen;
    u32 attempt = 0;
    for (const zt_test::fault_seam_t& sm : zt_test::FAULT_SEAMS) {
        // n picks which call of this kind fails. The loop moves on to the next kind only after a
        // run in which the armed counter never ran out, meaning every call of that kind has been
        // tried; it stops at 200.
        for (u32 n = 1;; n++) {
            SCOPED_TRACE(std::string(sm.what) + " " + std::to_string(n));
            ASSERT_LT(n, 200u);
            std::vector<u8> list_before = read_file(list_path());
            std::string name = "f" + std::to_string(attempt++);
            os_fault_seam_reset();
            // Arms the one counter this kind uses, after a reset, so no fault from an earlier
            // round is still pending.
            os_fault_seam.*(sm.counter) = n;
            int rc = run(args_t{.name = name.c_str(), .enc = 2, .pwd = "pw", .zip = 1});
            // A counter that reached 0 shows its fault fired during this run.
            bool hit = os_fault_seam.*(sm.counter) == 0;
            os_fault_seam_reset();
            // A run can still succeed after the fault fired when the failed flush was on a file
            // only read; its set is checked whole, deleted, and the next n is tried.
            if (rc == 0) {
                // Listed whole, then removed for the next round.
                std::vector<std::string> kept = bak_folder_files();
                ASSERT_EQ(kept.size(), 1u);
                EXPECT_EQ(dll_bak_file_check((bak_folder() + "/" + kept[0]).c_str()), 1);
                EXPECT_EQ(dll_bak_del(name.c_str(), "DB1"), 1);
                if (!hit) break;
                continue;
            }
            // A failure must come from the armed fault, never from some other cause.
            ASSERT_TRUE(hit);
            seen.insert(rc);
            // A failed list save keeps its set. The kept file is deleted and the list refreshed,
            // so the next round again starts with no listed set.
            if (rc == -3517) {
                // The list file was not rewritten: it still counts the old
                // entries, and the set it could not list stays on disk.
                EXPECT_EQ(list_file_count(list_path()), le_read_u32(list_before.data() + 4));
                std::vector<std::string> kept = bak_folder_files();
                ASSERT_EQ(kept.size(), 1u);
                EXPECT_EQ(dll_bak_file_check((bak_folder() + "/" + kept[0]).c_str()), 1);
                os_file_delete((bak_folder() + "/" + kept[0]).c_str());
                EXPECT_EQ(dll_bak_refresh(), 1);
                EXPECT_EQ(dll_bak_get_num("DB1"), 0);
            } else {
                EXPECT_TRUE(bak_folder_files().empty()) << rc;
                EXPECT_EQ(read_file(list_path()), list_before) << rc;
            }
            EXPECT_EQ(dll_bak_get_num("DB1"), 0);
            EXPECT_EQ(bak_run_state_get(), BAK_RUN_ENDED);
        }
    }
    // A set holds each code at most once, so a count of 1 means the code appeared in some round.
    for (i32 code : {-3507, -3509, -3510, -3526, -3517}) EXPECT_EQ(seen.count(code), 1u) << code;
}

// A set is listed only once its pieces' names are on the device: the folder
// of the pieces is synced before the list's, and a failure of either is the
// backup's failure.
TEST_F(Backup, PiecesAreDurableBeforeTheListNamesTheSet) {
    make();
    start();
    ASSERT_EQ(dll_bak_get_num("DB1"), 0);  // the list file is made on first use
    const std::vector<u8> list_before = read_file(list_path());
    // The first directory sync is the one for the pieces' folder; failing it gives -3510, leaves
    // no piece and keeps the list bytes unchanged.
    os_fault_seam.fail_dir_sync_at = 1;
    EXPECT_EQ(run(args_t{.name = "first", .max_mb = 16, .zip = 1}), -3510);
    os_fault_seam_reset();
    EXPECT_TRUE(bak_folder_files().empty());
    EXPECT_EQ(read_file(list_path()), list_before);
    // The second sync is the list's: the set stays on disk, unlisted.
    os_fault_seam.fail_dir_sync_at = 2;
    EXPECT_EQ(run(args_t{.name = "second", .zip = 1}), -3517);
    os_fault_seam_reset();
    EXPECT_EQ(bak_folder_files().size(), 1u);
    EXPECT_EQ(dll_bak_get_num("DB1"), 0);
}

// The same for a set of several pieces: a write that fails in a later
// piece, at a piece's creation or in the headers written last removes every
// piece made so far.
TEST_F(Backup, FailedWriteInAnyPieceOfALongSetLeavesNoPieceBehind) {
    make(forty_megabytes);
    start();
    ASSERT_EQ(dll_bak_get_num("DB1"), 0);
    // How many writes and flushes a whole backup makes.
    const u32 many = 1000000;
    // Both counters start too high to run out, and each call of its kind lowers them by one. If
    // fail_write_at ends at 999950, the backup made 50 writes.
    os_fault_seam.fail_write_at = many;
    os_fault_seam.fail_flush_at = many;
    ASSERT_EQ(run(args_t{.name = "count", .max_mb = 16}), 0);
    const u32 writes = many - os_fault_seam.fail_write_at, flushes = many - os_fault_seam.fail_flush_at;
    os_fault_seam_reset();
    // The counting set must span at least three pieces. It is deleted so that the list with no
    // entries can be taken as the reference for every failed run.
    ASSERT_GE(bak_folder_files().size(), 3u);
    ASSERT_EQ(dll_bak_del("count", "DB1"), 1);
    ASSERT_TRUE(bak_folder_files().empty());
    const std::vector<u8> list_empty = read_file(list_path());
    ASSERT_GT(writes, 40u);
    struct fault_t {
        u32 os_fault_seam_t::*counter;
        u32 n;
    };
    std::vector<fault_t> faults;
    std::set<i32> seen;
    // Writes spread over the copy, and the last ones: the piece headers
    // and the list.
    for (u32 k = 1; k <= 8; k++) faults.push_back({&os_fault_seam_t::fail_write_at, writes * k / 9});
    // Disk-full faults on each of the last six writes (writes, writes minus 1, down to writes
    // minus 5), where the piece headers and the list are written.
    for (u32 back = 0; back < 6; back++) faults.push_back({&os_fault_seam_t::disk_full_at, writes - back});
    // Every flush the backup made is failed in turn.
    for (u32 n = 1; n <= flushes; n++) faults.push_back({&os_fault_seam_t::fail_flush_at, n});
    for (const fault_t& f : faults) {
        SCOPED_TRACE(std::to_string(f.n) + (f.counter == &os_fault_seam_t::fail_flush_at ? " flush" : " write"));
        os_fault_seam.*(f.counter) = f.n;
        int rc = run(args_t{.name = "long", .max_mb = 16});
        os_fault_seam_reset();
        // Only a failed flush may leave a whole set, and that set must span at least three pieces
        // before it is deleted.
        if (rc == 0) {
            // A flush of a file that was only read: the set is whole.
            EXPECT_EQ(f.counter, &os_fault_seam_t::fail_flush_at);
            EXPECT_GE(bak_folder_files().size(), 3u);
            EXPECT_EQ(dll_bak_del("long", "DB1"), 1);
            continue;
        }
        seen.insert(rc);
        // After a failed list save, the remaining pieces are deleted by hand and the list
        // refreshed, so the next fault starts with an empty folder.
        if (rc == -3517) {
            // Only the list could not be saved: the set stays, unlisted.
            EXPECT_EQ(read_file(list_path()), list_empty);
            for (const std::string& n : bak_folder_files()) os_file_delete((bak_folder() + "/" + n).c_str());
            EXPECT_EQ(dll_bak_refresh(), 1);
        } else {
            EXPECT_TRUE(bak_folder_files().empty()) << rc;
            EXPECT_EQ(read_file(list_path()), list_empty) << rc;
        }
        EXPECT_EQ(dll_bak_get_num("DB1"), 0);
    }
    // Every one of these codes must have come from at least one of the faults.
    for (i32 code : {-3507, -3510, -3517, -3526}) EXPECT_EQ(seen.count(code), 1u) << code;
}

TEST_F(Backup, OnlineFormAnswersWithoutTheRedoLogAndRunsAsFarAsItCan) {
    make();
    start();
    // Without the server engine's redo log running, both forms of the online call return -3502 and
    // write nothing.
    EXPECT_EQ(bak_exec_online("DB1", "on", "", "", 0, NO_LIMIT, 0, "", 0, 1), -3502);
    EXPECT_EQ(bak_exec_online("DB1", "on", "", "", 0, NO_LIMIT, 0, "", 0, 0), -3502);
    EXPECT_TRUE(bak_folder_files().empty());

    // Where the server engine runs its redo log, an online request without
    // the online flag backs up at once; with it (BAK_POLICY 0) the backup
    // waits for a checkpoint run, which only the server engine has.
    rlog3_sys_running = 1;
    // With the online flag set, the call returns -3511, leaves the run state ended and writes no
    // piece.
    EXPECT_EQ(bak_exec_online("DB1", "on", "", "", 0, NO_LIMIT, 0, "", 0, 1), -3511);
    EXPECT_EQ(bak_run_state_get(), BAK_RUN_ENDED);
    EXPECT_TRUE(bak_folder_files().empty());
    // A null database name is still refused with -3513 before anything runs.
    EXPECT_EQ(bak_exec_online(nullptr, "on", "", "", 0, NO_LIMIT, 0, "", 0, 0), -3513);
    ASSERT_EQ(bak_exec_online("DB1", "on", "", "", 0, NO_LIMIT, 0, "", 0, 0), 0);
    // The second name matches the first apart from case and is refused as already listed.
    EXPECT_EQ(bak_exec_online("DB1", "ON", "", "", 0, NO_LIMIT, 0, "", 0, 0), -3514);
    std::vector<std::string> names = bak_folder_files();
    ASSERT_EQ(names.size(), 1u);
    bak_info_t info;
    // The piece's header is read back to confirm the set was marked as taken online (offline 0),
    // and the file must pass the file check.
    ASSERT_EQ(bak_hdr_read((bak_folder() + "/" + names[0]).c_str(), &info), 1);
    EXPECT_EQ(info.offline, 0u);
    EXPECT_EQ(dll_bak_file_check((bak_folder() + "/" + names[0]).c_str()), 1);
}

}  // namespace
