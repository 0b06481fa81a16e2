/*
 * Checks how the 32-byte system key is sealed into a page under an RSA key pair kept in a private
 * key file, and how a database key is sealed under the system key with AES-256-CFB. Each test
 * works on a zeroed 4096-byte page from the fixture. ctl_sys_key_seal makes the key file on first
 * use and writes a 128-byte block at offset 148. ctl_sys_key_unseal reads that file back and opens
 * the block. The database key lives as 32 bytes at offset 674. The last test goes through a
 * running TestServer, so keys are fetched, set and resealed through the catalogue.
 */
#include "ctl/ctl_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "crypto/cipher.h"
#include "crypto/cipher_rsa.h"
#include "ctl/ctl_dbfile.h"
#include "ctl/ctl_ops.h"
#include "ctl/ctl_sys.h"
#include "ctl_test_server.h"

namespace {

using namespace zt_test;

class CtlKeyTest : public DirTest {
protected:
    // Zeroed, so that a test can prove which bytes a seal writes by clearing them and checking the
    // rest.
    std::vector<uint8_t> page = std::vector<uint8_t>(4096, 0);
    std::string key_path = dir.path("zt_service.prikey");
};

TEST_F(CtlKeyTest, FirstSealMakesAKeyFileThatLaterSealsKeep) {
    ASSERT_FALSE(file_exists(key_path));
    // The key length must be 32; the end of this test shows that a 16-byte key is refused with 0.
    ASSERT_EQ(1, ctl_sys_key_seal(page.data(), key_path.c_str(), test_sys_key, 32));
    ASSERT_TRUE(file_exists(key_path));
    struct stat st;
    ASSERT_EQ(0, stat(key_path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    std::vector<uint8_t> blob = read_file(key_path);
    EXPECT_GT(blob.size(), 128u);
    // The key file must be longer than the 128-byte block and at most 613 bytes; the next test
    // shows that a 673-byte file is refused.
    EXPECT_LE(blob.size(), 613u);
    // The key file is written under a ".tmp" name and then takes its own name, so no ".tmp"
    // sibling may remain after a seal.
    EXPECT_FALSE(file_exists(key_path + ".tmp"));

    // Bytes 148 to 275 hold the sealed block; this copy is compared with the next seal and later
    // opened on its own.
    std::vector<uint8_t> first(page.begin() + 148, page.begin() + 276);
    ASSERT_EQ(1, ctl_sys_key_seal(page.data(), key_path.c_str(), test_sys_key, 32));
    std::vector<uint8_t> second(page.begin() + 148, page.begin() + 276);
    EXPECT_NE(first, second) << "the padding is random";
    // A second seal reuses the pair already in the file rather than making a new one, so the file
    // bytes stay equal.
    EXPECT_EQ(blob, read_file(key_path)) << "a valid key file is left as it is";

    u8 out[32];
    ASSERT_EQ(1, ctl_sys_key_unseal(page.data(), key_path.c_str(), out, 32));
    EXPECT_EQ(0, memcmp(test_sys_key, out, 32));
    // The older block is put back into a copy of the page: it opens to the same key, because both
    // seals used one pair and differ only in padding.
    std::vector<uint8_t> other = page;
    std::copy(first.begin(), first.end(), other.begin() + 148);
    ASSERT_EQ(1, ctl_sys_key_unseal(other.data(), key_path.c_str(), out, 32));
    EXPECT_EQ(0, memcmp(test_sys_key, out, 32));
    u8 block[128];
    ctl_sys_key_block_get(page.data(), block);
    EXPECT_EQ(0, memcmp(block, page.data() + 148, 128));
    // Any output length other than 32 is refused with 0, even though the block itself is sound.
    EXPECT_EQ(0, ctl_sys_key_unseal(page.data(), key_path.c_str(), out, 31));
    EXPECT_EQ(0, ctl_sys_key_seal(page.data(), key_path.c_str(), test_sys_key, 16));
}

// Each bad key file or forged block below must make unseal return 0 rather than a wrong key.
TEST_F(CtlKeyTest, UnsealRefusesBadKeyFilesAndBlocks) {
    ASSERT_EQ(1, ctl_sys_key_seal(page.data(), key_path.c_str(), test_sys_key, 32));
    std::vector<uint8_t> blob = read_file(key_path);
    u8 out[32];

    std::string other_path = dir.path("other.prikey");
    std::vector<uint8_t> other_page(4096, 0);
    ASSERT_EQ(1, ctl_sys_key_seal(other_page.data(), other_path.c_str(), test_sys_key, 32));
    // The page was sealed with key_path's pair, so the pair in other_path cannot open it, although
    // both sealed the same system key.
    EXPECT_EQ(0, ctl_sys_key_unseal(page.data(), other_path.c_str(), out, 32)) << "another folder's pair";

    std::string p673 = dir.path("long.prikey");
    std::vector<uint8_t> long_blob = blob;
    // A valid blob padded with zeros to 673 bytes is refused by length alone.
    long_blob.resize(673, 0);
    ASSERT_TRUE(write_file(p673, long_blob.data(), long_blob.size()));
    EXPECT_EQ(0, ctl_sys_key_unseal(page.data(), p673.c_str(), out, 32)) << "673 bytes";

    std::string crafted = dir.path("crafted.prikey");
    std::vector<uint8_t> bad = blob;
    bad[4] = 0xFF;  // modulus length far beyond the blob
    bad[5] = 0xFF;
    ASSERT_TRUE(write_file(crafted, bad.data(), bad.size()));
    EXPECT_EQ(0, ctl_sys_key_unseal(page.data(), crafted.c_str(), out, 32)) << "crafted blob";
    // The same path is reused for a blob cut to 100 bytes, shorter than the 128-byte block.
    std::vector<uint8_t> cut(blob.begin(), blob.begin() + 100);
    ASSERT_TRUE(write_file(crafted, cut.data(), cut.size()));
    EXPECT_EQ(0, ctl_sys_key_unseal(page.data(), crafted.c_str(), out, 32)) << "truncated blob";
    EXPECT_EQ(0, ctl_sys_key_unseal(page.data(), dir.path("absent").c_str(), out, 32));

    // A block that opens with the right pair but whose digest does not match.
    RSA* pair = cipher_rsa_key_new();
    ASSERT_NE(nullptr, pair);
    // The private pair is loaded from the blob itself, so the forged blocks below open correctly
    // and only their contents decide the result.
    ASSERT_EQ(1, cipher_rsa_blob_read(pair, blob.data(), static_cast<u32>(blob.size())));
    u8 plain[48];
    memcpy(plain, test_sys_key, 32);
    // The plaintext is 48 bytes: the 32 key bytes followed by their 16-byte MD5 digest. Unseal
    // checks both the digest and the length.
    ASSERT_EQ(16, cipher_hash(CIPHER_ID_MD5, test_sys_key, 32, plain + 32, 16));
    // Flipping one bit of the digest keeps the length right but breaks the match.
    plain[40] ^= 1;
    std::vector<uint8_t> forged = page;
    ASSERT_EQ(128, cipher_rsa_public_encrypt(pair, plain, 48, forged.data() + 148, 128));
    EXPECT_EQ(0, ctl_sys_key_unseal(forged.data(), key_path.c_str(), out, 32)) << "digest mismatch";
    // The digest is restored, but only 47 of the 48 bytes are encrypted, so only the length is
    // wrong.
    plain[40] ^= 1;
    ASSERT_EQ(128, cipher_rsa_public_encrypt(pair, plain, 47, forged.data() + 148, 128));
    EXPECT_EQ(0, ctl_sys_key_unseal(forged.data(), key_path.c_str(), out, 32)) << "47 bytes, not 48";
    // The full, untouched 48 bytes open, which shows that the two refusals above came from the
    // digest and the length alone.
    ASSERT_EQ(128, cipher_rsa_public_encrypt(pair, plain, 48, forged.data() + 148, 128));
    EXPECT_EQ(1, ctl_sys_key_unseal(forged.data(), key_path.c_str(), out, 32));
    cipher_rsa_key_free(pair);

    // Sealing with a key file that does not read fails and keeps the file.
    std::vector<uint8_t> before(page.begin() + 148, page.begin() + 276);
    EXPECT_EQ(0, ctl_sys_key_seal(page.data(), p673.c_str(), test_sys_key, 32));
    EXPECT_EQ(673u, file_size(p673));
    EXPECT_EQ(before, std::vector<uint8_t>(page.begin() + 148, page.begin() + 276)) << "the page is untouched";
}

TEST_F(CtlKeyTest, DatabaseKeyUnderTheSystemKey) {
    u8 db_key[32], other_sys[32], out[32], block[32];
    for (int i = 0; i < 32; i++) {
        db_key[i] = static_cast<u8>(200 - i);
        other_sys[i] = static_cast<u8>(i * 3);
    }
    // ctl_db_key_seal takes the system key, then the database key, each with its length.
    ASSERT_EQ(1, ctl_db_key_seal(page.data(), test_sys_key, 32, db_key, 32));
    ctl_db_key_block_get(page.data(), block);
    EXPECT_EQ(0, memcmp(block, page.data() + 674, 32));
    EXPECT_NE(0, memcmp(block, db_key, 32)) << "never stored in the clear";
    u8 expect[32];
    // The stored block is exactly the AES-256-CFB encryption of db_key under the system key, with
    // no digest beside it.
    ASSERT_EQ(32, cipher_encrypt(CIPHER_ID_AES256_CFB, test_sys_key, 32, db_key, 32, expect, 32));
    EXPECT_EQ(0, memcmp(expect, block, 32));
    ASSERT_EQ(1, ctl_db_key_unseal(page.data(), test_sys_key, out, 32));
    EXPECT_EQ(0, memcmp(db_key, out, 32));
    // With no check value, a wrong system key still returns 1 and yields bytes that differ from
    // db_key.
    ASSERT_EQ(1, ctl_db_key_unseal(page.data(), other_sys, out, 32)) << "a wrong key is not detected here";
    EXPECT_NE(0, memcmp(db_key, out, 32));
    EXPECT_EQ(0, ctl_db_key_unseal(page.data(), test_sys_key, out, 31));
    // Clearing the 32 sealed bytes and then finding all 4096 bytes zero proves that the seal
    // writes nowhere else.
    for (int i = 674; i < 706; i++) page[i] = 0;
    for (int i = 0; i < 4096; i++) ASSERT_EQ(0, page[i]) << "only the 32 bytes at 674 are written";
}

TEST_F(CtlKeyTest, KeysThroughTheCatalogue) {
    TestServer srv(dir);
    ASSERT_TRUE(srv.create());
    ASSERT_EQ(1, srv.start());
    ASSERT_EQ(0, test_db_make(srv, 7, "HR"));
    u8 key[32], got[32], new_sys[32];
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 0);
    // Id -1, an output length of 31 and id 8, which has no database, are each refused with 0.
    EXPECT_EQ(0, ctl_db_key_get(-1, got, 32));
    EXPECT_EQ(0, ctl_db_key_get(7, got, 31));
    EXPECT_EQ(0, ctl_db_key_get(8, got, 32));
    ASSERT_EQ(1, ctl_db_key_get(7, key, 32));
    // The key copied from the in-memory entry equals the one ctl_db_key_get returns.
    ctl_db_key_copy(ctl_db_by_id(&tx, 7), got);
    EXPECT_EQ(0, memcmp(key, got, 32));
    ctl_tx_commit(&tx);

    for (int i = 0; i < 32; i++) {
        key[i] = static_cast<u8>(i + 1);
        new_sys[i] = static_cast<u8>(0xF0 ^ i);
    }
    EXPECT_EQ(0, ctl_db_key_set(8, key));
    // Ids from 0x8000 up belong to temporary databases, which have no sealed key to set.
    EXPECT_EQ(0, ctl_db_key_set(0x8000, key)) << "temporary databases have no stored key";
    ASSERT_EQ(1, ctl_db_key_set(7, key));
    // Here 0 means success. After the restart the new system key is loaded, and database 7's key
    // still reads back, so replacing the system key reseals the database keys.
    ASSERT_EQ(0, ctl_sys_key_replace(new_sys));
    ASSERT_EQ(1, srv.restart());
    EXPECT_EQ(0, memcmp(new_sys, ctl_sys.key, 32));
    ctl_tx_begin(&tx, 0);
    ASSERT_EQ(1, ctl_db_key_get(7, got, 32));
    ctl_tx_commit(&tx);
    EXPECT_EQ(0, memcmp(key, got, 32)) << "the database key was resealed under the new system key";
}

}  // namespace
