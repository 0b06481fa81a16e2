// zt_service.prikey from outside: the RSA key blob read into a key, written
// back, and used as the service key file to seal a system key into a page
// and unseal it again. The seeds are key files of a sample server.
#include <cstdio>
#include <cstring>

#include "crypto/cipher_rsa.h"
#include "ctl/ctl_key.h"
#include "ctl/ctl_sys.h"
#include "fuzz_target.h"

ZT_FUZZ_TARGET(rsa_blob) {
    if (size > 4096) return 0;
    RSA* key = cipher_rsa_key_new();
    if (key == nullptr) return 0;
    if (cipher_rsa_blob_read(key, data, static_cast<u32>(size))) {
        u8 out[4096];
        u32 len = 0;
        // A blob that reads is as long as the one its key writes, less any
        // leading zero bytes of its numbers.
        if (cipher_rsa_blob_write(key, out, sizeof out, &len) && len > size) __builtin_trap();
    }
    cipher_rsa_key_free(key);

    FILE* f = fopen(CTL_SERVICE_KEY_NAME, "wb");
    if (f == nullptr) return 0;
    bool ok = size == 0 || fwrite(data, 1, size, f) == size;
    if (fclose(f) != 0 || !ok) return 0;
    u8 page[CTL_PAGE_SIZE] = {};
    u8 sys_key[CTL_KEY_LEN], back[CTL_KEY_LEN];
    for (u32 i = 0; i < CTL_KEY_LEN; i++) sys_key[i] = static_cast<u8>(i * 7 + 1);
    // A seal that succeeds opens again with the same file to the same key.
    if (ctl_sys_key_seal(page, CTL_SERVICE_KEY_NAME, sys_key, CTL_KEY_LEN) &&
        (!ctl_sys_key_unseal(page, CTL_SERVICE_KEY_NAME, back, sizeof back) || memcmp(back, sys_key, CTL_KEY_LEN) != 0))
        __builtin_trap();
    remove(CTL_SERVICE_KEY_NAME);
    return 0;
}
