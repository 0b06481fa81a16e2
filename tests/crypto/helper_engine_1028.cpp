// Starts the default crypto engine, encrypts a fixed 32-byte value with id
// 1028 and no key, checks that it decrypts back, and prints the cipher text
// in hexadecimal. Exit code 0 on success.
#include <cstdio>

#include "crypto/ceng.h"

int main() {
    if (!ceng_startup(1)) return 2;
    u8 in[32], out[32], back[32];
    for (int i = 0; i < 32; i++) in[i] = static_cast<u8>(i * 9 + 1);
    int rc = 0;
    if (ceng_encrypt(&ceng_default_engine, CIPHER_ID_AES192_CFB, nullptr, 32, in, 32, out, 32) != 32 ||
        ceng_decrypt(&ceng_default_engine, CIPHER_ID_AES192_CFB, nullptr, 32, out, 32, back, 32) != 32) {
        rc = 3;
    } else {
        for (int i = 0; i < 32; i++) {
            if (back[i] != in[i]) rc = 4;
            printf("%02x", out[i]);
        }
        printf("\n");
    }
    ceng_shutdown();
    return rc;
}
