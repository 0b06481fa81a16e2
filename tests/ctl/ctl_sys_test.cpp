/*
 * Checks the system control files: the page layout after a rewrite, the pair check that keeps the
 * sound copy and carries the key file across folders, the privacy and durability of renamed files,
 * storage settings, the decoding of code words, the setters and their changed flag, and the result
 * of a seal failure during a commit. The fixture's TestServer keeps each system copy in its own
 * folder with its own key file, except where it is built with true and they share one. record and
 * expect_private_and_durable hook os_fault_seam.observe to log each file operation with its path
 * and permission bits, so that the order of operations can be checked afterwards.
 */
#include "ctl/ctl_sys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ctl/ctl_catalog.h"
#include "ctl/ctl_key.h"
#include "ctl/ctl_ops.h"
#include "ctl_test_server.h"
#include "os/os_file.h"

namespace {

using namespace zt_test;


class CtlSysTest : public DirTest {
protected:
    TestServer srv{dir};
};

// Page 0 and a database page of a rewritten system file, read back at the
// offsets of the format, with the kept areas still holding their markers.
TEST_F(CtlSysTest, GoldenPageLayoutAfterRewrite) {
    SysPage0 f;
    // The test comment names this word as mode 3, and the getter below reads it back as 3.
    f.server_mode_word = 0x5A4D2C33;  // mode 3
    ASSERT_TRUE(srv.create(f));
    ASSERT_EQ(1, srv.start());
    // Page 0 is written with a count of 0, so no database pages are read.
    EXPECT_EQ(0u, ctl_db_count()) << "a page 0 with count 0 lists no database";
    EXPECT_EQ(3u, ctl_server_mode_get());
    EXPECT_EQ(8192u, ctl_page_size_get());
    EXPECT_EQ(16u, ctl_extent_size_get());
    EXPECT_EQ(0x5157u, ctl_system_word_get());
    EXPECT_EQ(512u, ctl_rlog_page_size_get());
    EXPECT_EQ(0x276276u, ctl_sys_word276_get());
    EXPECT_STREQ("second", ctl_sys_text2_get());
    EXPECT_EQ(0, memcmp(test_sys_key, ctl_sys.key, 32));

    ASSERT_EQ(0, test_db_make(srv, 5, "SALES"));
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    // Each setter raises the changed flag of the transaction's system area, so the commit rewrites
    // both copies.
    ctl_server_mode_set(&tx.sys_changed, 2);
    ctl_sys_text1_set(&tx.sys_changed, "changed");
    ctl_sys_value_set(&tx.sys_changed, 0xCAFE);
    ASSERT_EQ(0, ctl_tx_commit(&tx));

    for (const std::string& path : {srv.sys1(), srv.sys2()}) {
        std::vector<uint8_t> b = read_file(path);
        ASSERT_EQ(2u * 4096, b.size()) << path;
        // create filled page 0 with marker bytes, and the rewrite must leave these bytes outside
        // the fields untouched.
        for (size_t i : {0, 1, 2, 3, 44, 100, 135, 676, 2000, 4095}) {
            EXPECT_EQ(sys_page0_marker(static_cast<uint32_t>(i)), b[i]) << path << " kept byte " << i;
        }
        // The word at offset 4 is the in-progress mark, and it is 0 again once the copy is
        // complete.
        EXPECT_EQ(0u, rd32(b, 4));
        EXPECT_EQ(0x08080808u, rd32(b, 8));
        EXPECT_EQ(0x00060002u, rd32(b, 12));
        EXPECT_EQ(8192u, rd32(b, 16));
        EXPECT_EQ(16u, rd32(b, 20));
        EXPECT_EQ(0x5157u, rd32(b, 24));
        EXPECT_EQ(1u, rd32(b, 28));
        EXPECT_EQ(512u, rd32(b, 32));
        EXPECT_EQ(0u, rd32(b, 36));
        EXPECT_EQ(1u, rd32(b, 40));
        EXPECT_EQ(1u, rd32(b, 136));
        EXPECT_EQ(0x140140u, rd32(b, 140));
        EXPECT_EQ(0x144144u, rd32(b, 144));
        EXPECT_EQ(0x276276u, rd32(b, 276));
        EXPECT_EQ(0x5A4D1B22u, rd32(b, 280)) << "server mode 2";
        EXPECT_EQ(0u, rd32(b, 284));
        EXPECT_EQ("changed", text_at(b, 288, 128));
        EXPECT_EQ(0xCAFEu, rd32(b, 416));
        EXPECT_EQ("second", text_at(b, 420, 128));
        EXPECT_EQ("third", text_at(b, 548, 128));
        // The database page follows page 0. It holds a 16-bit id at 0, a 128-byte name at 2, the
        // two control paths in 256-byte fields at 130 and 386, and a word at 642, and every byte
        // after that is zero.
        const size_t d = 4096;
        EXPECT_EQ(5u, rd16(b, d + 0));
        EXPECT_EQ("SALES", text_at(b, d + 2, 128));
        EXPECT_EQ(srv.data("SALES_1.ctl"), text_at(b, d + 130, 256));
        EXPECT_EQ(srv.data("SALES_2.ctl"), text_at(b, d + 386, 256));
        EXPECT_EQ(0u, rd32(b, d + 642));
        for (size_t i = d + 646; i < 2 * d; i++) ASSERT_EQ(0, b[i]) << "database page byte " << i - d;
    }
    // Each copy is sealed with the key pair of its own folder.
    u8 key[32];
    std::vector<uint8_t> p1 = read_file(srv.sys1()), p2 = read_file(srv.sys2());
    ASSERT_EQ(1, ctl_sys_key_unseal(p1.data(), srv.key1().c_str(), key, 32));
    EXPECT_EQ(0, memcmp(test_sys_key, key, 32));
    ASSERT_EQ(1, ctl_sys_key_unseal(p2.data(), srv.key2().c_str(), key, 32));
    EXPECT_EQ(0, memcmp(test_sys_key, key, 32));
    // The second copy does not open with the first folder's key file.
    EXPECT_EQ(0, ctl_sys_key_unseal(p2.data(), srv.key1().c_str(), key, 32));

    ASSERT_EQ(1, srv.restart());
    EXPECT_EQ(2u, ctl_server_mode_get());
    EXPECT_STREQ("changed", ctl_sys_text1_get());
    EXPECT_EQ(0xCAFEu, ctl_sys_value_get());
    EXPECT_EQ(1u, ctl_db_count());
}

TEST_F(CtlSysTest, PairCheckKeepsTheSoundCopy) {
    enum Mark { SOUND, IN_PROGRESS, MISSING, SHORT };
    struct Case {
        Mark m1, m2;
        int result;
        char kept;  // content both copies hold afterwards ('A' copy 1, 'B' copy 2, 0 untouched)
    } cases[] = {
        // Two complete copies that differ: the first is the one that loads.
        {SOUND, SOUND, 1, 'A'},         {SOUND, IN_PROGRESS, 1, 'A'}, {IN_PROGRESS, SOUND, 1, 'B'},
        {SOUND, MISSING, 1, 'A'},       {MISSING, SOUND, 1, 'B'},     {SHORT, SOUND, 1, 'B'},
        {IN_PROGRESS, IN_PROGRESS, 0, 0}, {MISSING, MISSING, 0, 0},   {IN_PROGRESS, MISSING, 0, 0},
        {MISSING, IN_PROGRESS, 0, 0},
    };
    std::string p1 = dir.path("c1/one.ctl"), p2 = dir.path("c2/two.ctl");
    make_dirs(dir.path("c1"));
    make_dirs(dir.path("c2"));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n++);
        // Each copy is filled with its letter and has the word at offset 4 set to 1 for in
        // progress or 0 otherwise. SHORT makes a 100-byte file, and MISSING deletes the file.
        for (auto [path, mark, tag] : {std::tuple{p1, c.m1, 'A'}, std::tuple{p2, c.m2, 'B'}}) {
            std::remove(path.c_str());
            if (mark == MISSING) continue;
            std::vector<uint8_t> page(mark == SHORT ? 100 : 8192, static_cast<uint8_t>(tag));
            for (int i = 0; i < 4; i++) page[4 + i] = 0;
            page[4] = mark == IN_PROGRESS ? 1 : 0;
            ASSERT_TRUE(write_file(path, page.data(), page.size()));
        }
        // The check returns 1 when at least one copy is sound. Both copies then hold the 8192
        // bytes of the chosen one, and when both are sound the first wins.
        EXPECT_EQ(c.result, ctl_file_pair_check(p1.c_str(), p2.c_str()));
        if (c.kept != 0) {
            std::vector<uint8_t> a = read_file(p1), b = read_file(p2);
            ASSERT_EQ(8192u, a.size());
            EXPECT_EQ(a, b);
            EXPECT_EQ(static_cast<uint8_t>(c.kept), a[100]);
        }
        // The repair writes through a ".tmp" file, and it must never remain, whether the check
        // passes or fails.
        EXPECT_FALSE(file_exists(p1 + ".tmp") || file_exists(p2 + ".tmp"));
    }
}

// The repair copy lasts a power cut: renamed into place, its folder is
// synced, and a repair whose folder cannot be is a failed one.
TEST_F(CtlSysTest, RepairCopyIsDurableOrTheCheckFails) {
    std::string p1 = dir.path("c1/one.ctl"), p2 = dir.path("c2/two.ctl");
    make_dirs(dir.path("c1"));
    make_dirs(dir.path("c2"));
    std::vector<uint8_t> sound(8192, 'A'), torn(8192, 'B');
    for (int i = 0; i < 4; i++) sound[4 + i] = torn[4 + i] = 0;
    torn[4] = 1;
    ASSERT_TRUE(write_file(p1, sound.data(), sound.size()));
    ASSERT_TRUE(write_file(p2, torn.data(), torn.size()));
    // Failing the first folder sync fails the check, and the temporary copy is removed.
    os_fault_seam.fail_dir_sync_at = 1;
    EXPECT_EQ(0, ctl_file_pair_check(p1.c_str(), p2.c_str()));
    os_fault_seam_reset();
    EXPECT_FALSE(file_exists(p2 + ".tmp"));
    ASSERT_TRUE(write_file(p2, torn.data(), torn.size()));
    // The seam counts down: starting at 5 and ending at 4 shows that the repair synced exactly one
    // folder.
    os_fault_seam.fail_dir_sync_at = 5;
    EXPECT_EQ(1, ctl_file_pair_check(p1.c_str(), p2.c_str()));
    EXPECT_EQ(4u, os_fault_seam.fail_dir_sync_at) << "one folder synced";
    os_fault_seam_reset();
    EXPECT_EQ(read_file(p1), read_file(p2));
}

// The second copy is copied over a first copy left in progress, and the key
// file of its folder goes along, so that the next start unseals.
TEST_F(CtlSysTest, RepairAcrossFoldersCarriesTheKeyFile) {
    ASSERT_TRUE(srv.create());
    ASSERT_NE(read_file(srv.key1()), read_file(srv.key2())) << "each folder made its own pair";
    // Marking the first copy in progress makes the start take the second copy, together with the
    // key file of its folder.
    ASSERT_TRUE(set_word(srv.sys1(), 4, 1));
    ASSERT_EQ(1, srv.start());
    EXPECT_EQ(0, memcmp(test_sys_key, ctl_sys.key, 32));
    EXPECT_EQ(read_file(srv.sys1()), read_file(srv.sys2()));
    EXPECT_EQ(read_file(srv.key1()), read_file(srv.key2()));
    struct stat st;
    ASSERT_EQ(0, stat(srv.key1().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777) << "the carried key file stays private";
    EXPECT_FALSE(file_exists(srv.key1() + ".tmp") || file_exists(srv.sys1() + ".tmp"));
    ASSERT_EQ(1, srv.restart());
    EXPECT_EQ(0, memcmp(test_sys_key, ctl_sys.key, 32));
}

// What the file layer did, in order, with each file's permission bits as
// the operation saw them.
struct file_event_t {
    std::string op, path;
    u32 mode;
};
std::vector<file_event_t> g_events;

// For an open handle, the real path is read through /proc/self/fd and the mode through fstat.
// Otherwise the path is checked with stat. The mode stays 0 if neither works, and trailing slashes
// are stripped so that folder paths compare equal.
void record(const char* op, const char* path, os_file_t file) {
    std::string p = path != nullptr ? path : "";
    struct stat st;
    u32 mode = 0;
    if (file != OS_FILE_NONE) {
        char link[64], target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%u", file);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0) p.assign(target, static_cast<size_t>(n));
        if (fstat(static_cast<int>(file), &st) == 0) mode = st.st_mode & 0777;
    } else if (stat(p.c_str(), &st) == 0) {
        mode = st.st_mode & 0777;
    }
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    g_events.push_back({op, p, mode});
}

// The events of one temporary file renamed into place: every one of them saw
// it private when `key`, and its folder was synced after the rename.
void expect_private_and_durable(const std::string& tmp, const std::string& folder, bool key) {
    size_t rename_at = g_events.size(), seen = 0;
    for (size_t i = 0; i < g_events.size(); i++) {
        const file_event_t& e = g_events[i];
        if (e.path != tmp) continue;
        seen++;
        if (key) {
            EXPECT_EQ(e.mode, 0600u) << e.op << " of " << tmp;
        }
        if (e.op == "rename") rename_at = i;
    }
    EXPECT_GE(seen, 3u) << "created, flushed and renamed: " << tmp;
    ASSERT_LT(rename_at, g_events.size()) << tmp << " renamed through the file layer";
    bool synced = false;
    for (size_t i = rename_at + 1; i < g_events.size(); i++) {
        synced = synced || (g_events[i].op == "dir_sync" && g_events[i].path == folder);
    }
    EXPECT_TRUE(synced) << folder << " synced after " << tmp << " took its name";
}

// The service key file is private from the moment it is created, whether a
// seal makes a new key pair or a repair carries one into the other folder,
// and a key file or control copy renamed into place has its folder synced.
TEST_F(CtlSysTest, KeyFilesArePrivateFromTheirCreationAndDurableOnceRenamed) {
    ASSERT_TRUE(srv.create());
    ASSERT_EQ(1, srv.start());
    // With the second key file gone, the commit's seal of copy 2 must make a new pair.
    ASSERT_TRUE(os_file_delete(srv.key2().c_str()));
    os_fault_seam.observe = record;
    g_events.clear();
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    // This forces a rewrite of both copies with no field changed.
    ctl_tx_sys_changed(&tx);
    EXPECT_EQ(0, ctl_tx_commit(&tx));
    os_fault_seam_reset();
    ASSERT_TRUE(file_exists(srv.key2())) << "the seal made a new key pair";
    expect_private_and_durable(srv.key2() + ".tmp", srv.dir2(), true);
    srv.stop();

    // With the first copy marked in progress, the start repairs it from the second copy and
    // carries key2 over key1 through key1.tmp. The control copy's temporary file is not held to
    // 0600.
    ASSERT_TRUE(set_word(srv.sys1(), 4, 1));
    os_fault_seam.observe = record;
    g_events.clear();
    ASSERT_EQ(1, srv.start());
    os_fault_seam_reset();
    EXPECT_EQ(read_file(srv.key1()), read_file(srv.key2())) << "the repair carried the key file";
    expect_private_and_durable(srv.key1() + ".tmp", srv.dir1(), true);
    expect_private_and_durable(srv.sys1() + ".tmp", srv.dir1(), false);
}

TEST(CtlSysSameFolder, BothCopiesShareOneKeyFile) {
    TestDir dir;
    TestServer srv(dir, true);
    ASSERT_TRUE(srv.create());
    ASSERT_EQ(srv.key1(), srv.key2());
    ASSERT_EQ(1, srv.start());
    ASSERT_EQ(0, test_db_make(srv, 3, "A"));
    // Both copies share one key file, so the repair of the first copy needs no key file carried.
    ASSERT_TRUE(set_word(srv.sys1(), 4, 1));
    ASSERT_EQ(1, srv.restart());
    EXPECT_EQ(1u, ctl_db_count());
    EXPECT_EQ(0, memcmp(test_sys_key, ctl_sys.key, 32));
}

TEST_F(CtlSysTest, BothCopiesInProgressFailTheStart) {
    ASSERT_TRUE(srv.create());
    ASSERT_TRUE(set_word(srv.sys1(), 4, 1));
    ASSERT_TRUE(set_word(srv.sys2(), 4, 1));
    EXPECT_EQ(0, srv.start());
    ASSERT_TRUE(set_word(srv.sys2(), 4, 0));
    EXPECT_EQ(1, srv.start()) << "a failed start leaves nothing behind that blocks the next";
}

TEST_F(CtlSysTest, StorageSettingsAreChecked) {
    struct {
        u32 page, extent, rlog;
        int ok;
    } cases[] = {
        {4096, 8, 512, 1},   {8192, 16, 1024, 1}, {16384, 32, 2048, 1}, {32768, 64, 512, 1},
        {2048, 16, 512, 0},  {65536, 16, 512, 0}, {12288, 16, 512, 0},  {0, 16, 512, 0},
        {8192, 0, 512, 0},   {8192, 12, 512, 0},  {8192, 72, 512, 0},   {8192, 16, 4096, 0},
        {8192, 16, 256, 0},  {8192, 16, 0, 0},
    };
    // The accepted settings are page sizes 4096 to 32768 in the listed steps, extents 8, 16, 32
    // and 64, and redo page sizes 512 to 2048. Every other listed value is refused, zero included.
    for (const auto& c : cases) {
        EXPECT_EQ(c.ok, ctl_sys_storage_valid(c.page, c.extent, c.rlog)) << c.page << "/" << c.extent << "/" << c.rlog;
    }
    SysPage0 f;
    // A system file holding a page size of 12288 fails the start.
    f.page_size = 12288;
    ASSERT_TRUE(srv.create(f));
    EXPECT_EQ(0, srv.start());
}

TEST_F(CtlSysTest, CodeWordsDecodeAndUnknownWordsReadAsZero) {
    struct {
        u32 word, mode;
    } modes[] = {{0, 0}, {0x5A4D0A11, 1}, {0x5A4D1B22, 2}, {0x5A4D2C33, 3}, {0x5A4D3D44, 4}, {3, 0}, {0x5A524E51, 0}};
    for (const auto& c : modes) {
        // Any word outside the table decodes to 0, including a valid log-replication word read as
        // a server mode.
        EXPECT_EQ(c.mode, ctl_server_mode_decode(c.word)) << std::hex << c.word;
    }
    struct {
        u32 word, type;
    } types[] = {{0, 0}, {0x5A524E51, 1}, {0x5A525F62, 2}, {2, 0}, {0x5A4D0A11, 0}};
    for (const auto& c : types) {
        EXPECT_EQ(c.type, ctl_log_rep_type_decode(c.word)) << std::hex << c.word;
    }
    EXPECT_EQ(0u, ctl_server_mode_encode(0));
    EXPECT_EQ(0x5A4D3D44u, ctl_server_mode_encode(4));
    // Mode 5 has no code word and encodes to 0.
    EXPECT_EQ(0u, ctl_server_mode_encode(5));
    EXPECT_EQ(0x5A525F62u, ctl_log_rep_type_encode(2));

    SysPage0 f;
    f.server_mode_word = 0x12345678;
    f.log_rep_word = 0x5A525F62;
    ASSERT_TRUE(srv.create(f));
    ASSERT_EQ(1, srv.start());
    // The unknown mode word reads as 0.
    EXPECT_EQ(0u, ctl_server_mode_get());
    EXPECT_EQ(2u, ctl_log_rep_type_get());
    // Fields that are read only keep what the file held; the others are
    // stored from memory.
    ctl_sys.unicode_flag = 9;
    ctl_sys.word140 = 9;
    ctl_sys.page_size = 4096;
    ctl_sys.word144 = 0x99;
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    ctl_tx_sys_changed(&tx);
    ASSERT_EQ(0, ctl_tx_commit(&tx));
    std::vector<uint8_t> b = read_file(srv.sys1());
    // The unknown mode word is replaced by the encoding of 0. The word at 144 takes its value from
    // memory, while unicode_flag, word140 and page_size keep the file's values.
    EXPECT_EQ(0u, rd32(b, 280));
    EXPECT_EQ(0x5A525F62u, rd32(b, 284));
    EXPECT_EQ(0u, rd32(b, 36));
    EXPECT_EQ(0x140140u, rd32(b, 140));
    EXPECT_EQ(8192u, rd32(b, 16));
    EXPECT_EQ(0x99u, rd32(b, 144));
}

TEST_F(CtlSysTest, SettersRaiseTheChangedFlag) {
    ASSERT_TRUE(srv.create());
    ASSERT_EQ(1, srv.start());
    std::string t128(128, 'x'), t129(129, 'y');
    u32 changed = 0;
    // A 129-character text is refused: the flag stays 0 and the old text is kept.
    ctl_sys_text1_set(&changed, t129.c_str());
    EXPECT_EQ(0u, changed);
    EXPECT_STREQ("first", ctl_sys_text1_get());
    ctl_sys_text3_set(&changed, t128.c_str());
    EXPECT_EQ(1u, changed);
    EXPECT_EQ(t128, ctl_sys_text3_get());
    changed = 0;
    ctl_sys_text3_set(&changed, t128.c_str());
    EXPECT_EQ(1u, changed) << "a text setter raises the flag also for the same text";
    changed = 0;
    // Numeric setters given the current value leave the flag down, unlike the text setters.
    ctl_server_mode_set(&changed, ctl_server_mode_get());
    ctl_log_rep_type_set(&changed, ctl_log_rep_type_get());
    ctl_sys_value_set(&changed, ctl_sys_value_get());
    EXPECT_EQ(0u, changed);
    ctl_log_rep_type_set(&changed, 1);
    EXPECT_EQ(1u, changed);
    EXPECT_EQ(1u, ctl_log_rep_type_get());
}

// A copy whose key cannot be sealed stays marked in progress and the commit
// reports the failure; the next start repairs it from the sound copy.
TEST_F(CtlSysTest, SealFailureFailsTheWrite) {
    ASSERT_TRUE(srv.create());
    ASSERT_EQ(1, srv.start());
    // The second copy's key file no longer holds a pair, so sealing that copy fails during the
    // commit.
    ASSERT_TRUE(write_text(srv.key2(), "not a key pair"));
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    ctl_tx_sys_changed(&tx);
    // The first copy is complete, so the change holds; the second copy,
    // whose seal failed, stays marked in progress for the next start.
    EXPECT_EQ(0, ctl_tx_commit(&tx));
    EXPECT_EQ(0u, rd32(read_file(srv.sys1()), 4));
    EXPECT_EQ(1u, rd32(read_file(srv.sys2()), 4));
    EXPECT_NE(read_text(dir.trace_log()).find("not rewritten; the next start repairs it"), std::string::npos);
    EXPECT_EQ("not a key pair", read_text(srv.key2())) << "an unreadable key file is never replaced by the seal";
    ASSERT_EQ(1, srv.restart());
    // The restart repairs the second copy from the first and copies the first folder's key file
    // over the unreadable one.
    EXPECT_EQ(read_file(srv.key1()), read_file(srv.key2()));
    EXPECT_EQ(0u, rd32(read_file(srv.sys2()), 4));
}

}  // namespace
