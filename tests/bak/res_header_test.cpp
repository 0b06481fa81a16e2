// The header bytes no piece checksum covers: the same in every piece of a
// set, and the database key they carry the one the set's control file holds
// when that file's seal opens on this server. A set of another server keeps
// the key its header carries.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "bak/bak_inspect.h"
#include "bak/bak_set.h"
#include "bak/res_restore.h"
#include "crypto/ceng_abi.h"
#include "ctl/ctl_catalog.h"
#include "res_fixture.h"
#include "test_env.h"

using res_test::DB;
using res_test::folder_bytes;
using res_test::form_t;
using res_test::PASSWORD;
using res_test::Restore;

namespace {

using key_t = std::array<u8, CTL_KEY_LEN>;

// DB1's key as the catalogue holds it.
key_t db_key() {
    key_t k{};
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 0);
    ctl_db_t* db = ctl_db_by_name(&tx, DB);
    EXPECT_NE(db, nullptr);
    if (db != nullptr) memcpy(k.data(), db->key, k.size());
    ctl_tx_commit(&tx);
    return k;
}

void flip(const std::string& path, u64 offset) {
    std::vector<uint8_t> b = zt_test::read_file(path);
    ASSERT_LT(offset, b.size());
    b[offset] ^= 0x01;
    ASSERT_TRUE(zt_test::write_file(path, b.data(), b.size()));
}

TEST_F(Restore, PiecesThatDisagreeOutsideTheirChecksumAreRefusedBeforeTheDiskChanges) {
    opts.data_files = 2;
    opts.data_file_bytes = 10u << 20;
    opts.used = 0.95;
    opts.nouse = 0;
    opts.compress = 0.1;
    make();
    ASSERT_EQ(backup("full", 0, {0, 2}, 16), 0);
    const std::string set = set_path("full");
    ASSERT_GE(bak_set_piece_count_get(set.c_str()), 2u);
    const std::string piece1 = bak_set_piece_path_get(1, set.c_str()).text;
    std::string snap = snapshot("full");
    const key_t key = db_key();
    const auto before = folder_bytes(paths.data);
    // Compress flag, password check value, sealed database key.
    const struct {
        const std::string* piece;
        u64 offset;
    } cases[] = {{&piece1, 1502}, {&piece1, 1522}, {&piece1, 1538}, {&set, 1538}};
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.piece + " at " + std::to_string(c.offset));
        const std::vector<uint8_t> clean = zt_test::read_file(*c.piece);
        flip(*c.piece, c.offset);
        // Each piece alone still matches its checksum.
        EXPECT_EQ(dll_bak_file_check(c.piece->c_str()), 1);
        EXPECT_EQ(restore(set), RES_ERR_PIECES);
        EXPECT_TRUE(folder_bytes(paths.data) == before) << "the database changed";
        EXPECT_EQ(db_key(), key);
        ASSERT_TRUE(zt_test::write_file(*c.piece, clean.data(), clean.size()));
    }
    ASSERT_EQ(restore(set), 0);
    EXPECT_EQ(differences(snap), 0u);
    EXPECT_EQ(db_key(), key);
}

TEST_F(Restore, AHeaderKeyThatIsNotTheControlFilesIsRefusedBeforeTheDiskChanges) {
    make();
    const form_t forms[] = {{0, 0}, {1, 2}};
    const std::string sets[] = {set_path("plain"), set_path("zipped")};
    ASSERT_EQ(backup("plain", 0, forms[0]), 0);
    ASSERT_EQ(backup("zipped", 0, forms[1]), 0);
    std::string snap = snapshot("full");
    const key_t key = db_key();
    const auto before = folder_bytes(paths.data);
    for (const std::string& set : sets) {
        ASSERT_EQ(bak_set_piece_count_get(set.c_str()), 1u);
        const std::vector<uint8_t> clean = zt_test::read_file(set);
        for (u64 offset : {u64{BAK_HDR_OFF_DB_KEY}, u64{BAK_HDR_OFF_DB_KEY + BAK_DB_KEY_SIZE - 1}}) {
            SCOPED_TRACE(set + " at " + std::to_string(offset));
            flip(set, offset);
            EXPECT_EQ(dll_bak_file_check(set.c_str()), 1);
            EXPECT_EQ(restore(set), RES_ERR_DECRYPT);
            EXPECT_TRUE(folder_bytes(paths.data) == before) << "the database changed";
            EXPECT_EQ(db_key(), key);
            ASSERT_TRUE(zt_test::write_file(set, clean.data(), clean.size()));
        }
    }
    {
        // The engine's key changed since the backup: the header's sealed key
        // opens to another key than the control file's.
        zt_test::EnvGuard engine_key(CENG_ENGINE_KEY_ENV);
        stop();
        engine_key.set("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
        start();
        EXPECT_EQ(restore(sets[0]), RES_ERR_DECRYPT);
        EXPECT_TRUE(folder_bytes(paths.data) == before) << "the database changed";
        stop();
    }
    start();
    for (const std::string& set : sets) {
        ASSERT_EQ(restore(set), 0);
        EXPECT_EQ(differences(snap), 0u);
        EXPECT_EQ(db_key(), key);
    }
}

// Another server has its own system key, under which the set's control file
// was sealed: the seal does not open here, and the database takes the key
// the set's header carries, which it keeps across a restart.
TEST_F(Restore, ASetOfAnotherServersDatabaseRestoresWithItsKey) {
    sample_opts_t other_opts = opts;
    other_opts.seed = 77;
    const std::string other_root = dir.path("other");
    ASSERT_EQ(sample_make(other_root.c_str(), &other_opts), 0);
    sample_paths_t other;
    ASSERT_EQ(sample_paths_get(other_root.c_str(), &other), 0);
    make();
    const key_t own_key = db_key();
    stop();

    ASSERT_EQ(dll_sys_init(other.ini), 1);
    started = true;
    zt_test::make_dirs(dir.path("sets"));
    const std::string set = dir.path("sets/other.bak");
    ASSERT_EQ(dll_bak_exec(DB, "other", set.c_str(), "", 0, 0xFFFFFFFFu, 2, PASSWORD, 1), 0);
    const key_t other_key = db_key();
    const std::string snap = dir.path("other.snap");
    ASSERT_EQ(sample_snapshot(other_root.c_str(), DB, snap.c_str(), nullptr), 0);
    stop();
    ASSERT_NE(own_key, other_key);

    start();
    ASSERT_EQ(restore(set), 0);
    EXPECT_EQ(db_key(), other_key);
    EXPECT_EQ(differences(snap), 0u);
    stop();
    start();
    EXPECT_EQ(db_key(), other_key);
}

}  // namespace
