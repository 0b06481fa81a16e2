#include "ctl/ctl_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "crypto/cipher.h"
#include "crypto/cipher_rsa.h"
#include "ctl/ctl_dbfile.h"
#include "ctl/ctl_sys.h"
#include "os/os_file.h"
#include "os/os_mem.h"
#include "util/util_path.h"

namespace {

constexpr u32 MD5_LEN = 16;

// Owns an RSA key and frees it (wiping its private numbers) at scope end.
class rsa_holder {
public:
    explicit rsa_holder(RSA* k) : k_(k) {}
    ~rsa_holder() {
        if (k_ != nullptr) cipher_rsa_key_free(k_);
    }
    rsa_holder(const rsa_holder&) = delete;
    rsa_holder& operator=(const rsa_holder&) = delete;
    RSA* get() const { return k_; }

private:
    RSA* k_;
};

// Reads the key pair of a key file: the key, or null when the file is missing,
// too long, unreadable or not a key blob.
RSA* key_file_read(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    u8 blob[CTL_KEY_FILE_MAX];
    ssize_t got = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= static_cast<off_t>(CTL_KEY_FILE_MAX)) {
        size_t want = static_cast<size_t>(st.st_size), done = 0;
        while (done < want) {
            ssize_t n = read(fd, blob + done, want - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        if (done == want) got = static_cast<ssize_t>(done);
    }
    close(fd);
    RSA* key = nullptr;
    if (got > 0) {
        key = cipher_rsa_key_new();
        if (key != nullptr && !cipher_rsa_blob_read(key, blob, static_cast<u32>(got))) {
            cipher_rsa_key_free(key);
            key = nullptr;
        }
    }
    os_mem_wipe(blob, sizeof blob);
    return key;
}

// Stores a new key pair: written under a temporary name beside the target,
// readable by the owner alone from its creation on, made durable, then
// renamed into place with its folder synced, so that the key file is never
// half written and the name lasts a crash.
int key_file_create(const char* path, RSA* key) {
    u8 blob[CTL_KEY_FILE_MAX];
    u32 len = 0;
    if (!cipher_rsa_blob_write(key, blob, sizeof blob, &len)) return 0;
    char tmp[UTIL_PATH_MAX + 16];
    int ok = snprintf(tmp, sizeof tmp, "%s.tmp", path) < static_cast<int>(sizeof tmp);
    os_file_t f = OS_FILE_NONE;
    if (ok) {
        os_file_delete(tmp);
        f = os_file_create_plain(tmp, CTL_KEY_FILE_MODE);
        ok = f != OS_FILE_NONE;
    }
    if (ok) {
        ok = os_file_write_at(f, 0, blob, len) && os_file_flush(f);
        ok = os_file_close_checked(f) && ok;
        ok = ok && os_file_rename(tmp, path);
        // A rename whose folder sync failed has already taken the name.
        if (!ok) os_file_delete(tmp);
    }
    os_mem_wipe(blob, sizeof blob);
    return ok;
}

// The 48-byte plain form: the key and its MD5 digest.
int plain_make(const u8* key, u8* work) {
    memcpy(work, key, CTL_KEY_LEN);
    return cipher_hash(CIPHER_ID_MD5, key, CTL_KEY_LEN, work + CTL_KEY_LEN, MD5_LEN) == static_cast<i32>(MD5_LEN);
}

// Opens a sealed block with the key pair; 1 with the key in out.
int block_open(RSA* pair, const u8* block, u8* out) {
    u8 work[CTL_SYS_KEY_BLOCK];
    i32 n = cipher_rsa_private_decrypt(pair, block, CTL_SYS_KEY_BLOCK, work, sizeof work);
    int ok = n == static_cast<i32>(CTL_SYS_KEY_PLAIN) &&
             cipher_hash_verify(CIPHER_ID_MD5, work, CTL_KEY_LEN, work + CTL_KEY_LEN, MD5_LEN);
    if (ok) memcpy(out, work, CTL_KEY_LEN);
    os_mem_wipe(work, sizeof work);
    return ok;
}

}  // namespace

int ctl_sys_key_seal(u8* page0, const char* key_path, const u8* key, u32 key_len) {
    if (page0 == nullptr || key_path == nullptr || key == nullptr || key_len != CTL_KEY_LEN) return 0;
    RSA* pair = nullptr;
    if (os_file_exists(key_path)) {
        // An existing key file is kept as it is; one that does not read is
        // never replaced, since the other copy may still be sealed with it.
        pair = key_file_read(key_path);
        if (pair == nullptr) return 0;
    } else {
        pair = cipher_rsa_key_make();
        if (pair == nullptr) return 0;
        if (!key_file_create(key_path, pair)) {
            cipher_rsa_key_free(pair);
            return 0;
        }
    }
    rsa_holder holder(pair);
    u8 work[CTL_SYS_KEY_PLAIN];
    u8 block[CTL_SYS_KEY_BLOCK];
    u8 check[CTL_KEY_LEN];
    int ok = plain_make(key, work) &&
             cipher_rsa_public_encrypt(pair, work, sizeof work, block, sizeof block) ==
                 static_cast<i32>(CTL_SYS_KEY_BLOCK);
    // A block the key file cannot open again must never reach the page.
    ok = ok && block_open(pair, block, check) && memcmp(check, key, CTL_KEY_LEN) == 0;
    if (ok) memcpy(page0 + CTL_SYS_OFF_KEY, block, CTL_SYS_KEY_BLOCK);
    os_mem_wipe(work, sizeof work);
    os_mem_wipe(check, sizeof check);
    return ok;
}

int ctl_sys_key_unseal(const u8* page0, const char* key_path, u8* key_out, u32 capacity) {
    if (page0 == nullptr || key_path == nullptr || key_out == nullptr || capacity < CTL_KEY_LEN) return 0;
    rsa_holder pair(key_file_read(key_path));
    if (pair.get() == nullptr) return 0;
    return block_open(pair.get(), page0 + CTL_SYS_OFF_KEY, key_out);
}

void ctl_sys_key_block_get(const u8* page0, u8* out) { memcpy(out, page0 + CTL_SYS_OFF_KEY, CTL_SYS_KEY_BLOCK); }

int ctl_db_key_seal(u8* page0, const u8* sys_key, u32 sys_key_len, const u8* db_key, u32 db_key_len) {
    if (page0 == nullptr || sys_key == nullptr || db_key == nullptr || db_key_len != CTL_KEY_LEN) return 0;
    u8 area[CTL_DB_KEY_BLOCK];
    i32 n = cipher_encrypt(CIPHER_ID_AES256_CFB, sys_key, sys_key_len, db_key, CTL_KEY_LEN, area, sizeof area);
    if (n != static_cast<i32>(CTL_DB_KEY_BLOCK)) return 0;
    memcpy(page0 + CTL_DB_OFF_KEY, area, sizeof area);
    return 1;
}

int ctl_db_key_unseal(const u8* page0, const u8* sys_key, u8* key_out, u32 capacity) {
    if (page0 == nullptr || sys_key == nullptr || key_out == nullptr || capacity < CTL_KEY_LEN) return 0;
    i32 n = cipher_decrypt(CIPHER_ID_AES256_CFB, sys_key, CTL_KEY_LEN, page0 + CTL_DB_OFF_KEY, CTL_DB_KEY_BLOCK,
                           key_out, capacity);
    return n == static_cast<i32>(CTL_KEY_LEN);
}

void ctl_db_key_block_get(const u8* page0, u8* out) { memcpy(out, page0 + CTL_DB_OFF_KEY, CTL_DB_KEY_BLOCK); }

void ctl_db_key_copy(const ctl_db_t* db, u8* out) { memcpy(out, db->key, CTL_KEY_LEN); }

int ctl_db_key_get(i32 db_id, u8* out, u32 capacity) {
    if (db_id < 0 || db_id > 0xFFFF || out == nullptr || capacity < CTL_KEY_LEN) return 0;
    for (ctl_db_t* db = ctl_catalogue.first; db != nullptr; db = db->next) {
        if (db->id == static_cast<u16>(db_id)) {
            ctl_db_key_copy(db, out);
            return 1;
        }
    }
    return 0;
}

int ctl_db_key_set(i32 db_id, const u8* key) {
    if (db_id < 0 || db_id > 0xFFFF || key == nullptr) return 0;
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    ctl_db_t* db = ctl_db_by_id(&tx, static_cast<u16>(db_id));
    if (db == nullptr || !ctl_db_is_ordinary(db->id)) {
        ctl_tx_rollback(&tx);
        return 0;
    }
    memcpy(db->key, key, CTL_KEY_LEN);
    ctl_tx_db_changed(&tx, db);
    return ctl_tx_commit(&tx) == 0 ? 1 : 0;
}

int ctl_sys_key_replace(const u8* key) {
    if (key == nullptr) return -1;
    ctl_tx_t tx;
    ctl_tx_begin(&tx, 1);
    for (ctl_db_t* db = ctl_db_first(&tx); db != nullptr; db = ctl_db_next(&tx, db)) {
        if (ctl_db_is_ordinary(db->id)) ctl_tx_db_changed(&tx, db);
    }
    memcpy(ctl_sys.key, key, CTL_KEY_LEN);
    ctl_tx_sys_changed(&tx);
    return ctl_tx_commit(&tx);
}
