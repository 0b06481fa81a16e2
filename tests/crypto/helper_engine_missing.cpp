// Eleven of the engine's twelve entry points: crypto_cipher_hash_final is
// missing, so the client must refuse the library before calling any.
#include <cstdint>

// Each stub gets C linkage and default visibility, so a dynamic loader finds it by its plain name.
#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int crypto_engine_init(uint32_t* h) {
    *h = 1;
    return 1;
}
EXPORT void crypto_engine_destroy(uint32_t) {}
EXPORT int crypto_cipher_encrypt_init(uint32_t, uint32_t, const uint8_t*, uint32_t, void*) { return 1; }
EXPORT uint32_t crypto_cipher_get_cipher_text_size(uint32_t, uint32_t, void*, uint32_t n) { return n; }
EXPORT int32_t crypto_cipher_encrypt(uint32_t, uint32_t, void*, const uint8_t*, uint32_t n, uint8_t*,
                                     uint32_t) {
    return static_cast<int32_t>(n);
}
EXPORT int crypto_cipher_decrypt_init(uint32_t, uint32_t, const uint8_t*, uint32_t, void*) { return 1; }
EXPORT uint32_t crypto_cipher_get_plain_text_size(uint32_t, uint32_t, void*, uint32_t n) { return n; }
EXPORT int32_t crypto_cipher_decrypt(uint32_t, uint32_t, void*, const uint8_t*, uint32_t n, uint8_t*,
                                     uint32_t) {
    return static_cast<int32_t>(n);
}
// The hash init and update steps are exported; only the final step is absent.
EXPORT int crypto_cipher_hash_init(uint32_t, uint32_t, void*) { return 1; }
EXPORT void crypto_cipher_hash_update(uint32_t, uint32_t, void*, const uint8_t*, uint32_t) {}
EXPORT void crypto_cipher_cleanup(uint32_t, uint32_t, void*) {}
