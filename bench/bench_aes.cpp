// AES-256-CFB throughput of 1 MB blocks through the cipher dispatch (id
// 2052, the backup's block cipher), on the AES-instruction path and on the
// portable tables, beside OpenSSL's EVP on the same buffers.
//   bench_aes [seconds per measurement, default 1]
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/cipher.h"

namespace {

// Measures AES-256-CFB speed by repeating one whole-buffer encrypt or decrypt for a fixed time,
// first through OpenSSL's EVP and then through the dispatch on each available path. The EVP
// ciphertext of `plain`, kept in `ref`, is what each dispatch path must reproduce, and it is also
// the input of every decrypt. The hardware/portable choice is a global switch: it is saved before
// the loop and put back after. Each step handles BLOCK, 1 MiB.
constexpr u32 BLOCK = 1u << 20;

template <class F>
double mb_per_s(F step, double seconds) {
    using clock = std::chrono::steady_clock;
    // This first call is not timed, so costs paid only on a first call stay out of the rate.
    step();  // warm up
    auto start = clock::now();
    u64 blocks = 0;
    double elapsed = 0;
    // The do-while always counts at least one timed step, so the rate is never built from zero
    // blocks.
    do {
        step();
        blocks++;
        elapsed = std::chrono::duration<double>(clock::now() - start).count();
    } while (elapsed < seconds);
    // Since each step is 1 MiB, blocks per second reads as MB/s; for example, 2500 blocks in 1.25
    // s gives 2000.
    return static_cast<double>(blocks) / elapsed;
}

bool evp_run(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* c, const u8* key, int enc, const u8* in, u8* out) {
    int n = 0;
    // The context is set up again with the key and IV on every call, so each buffer starts from
    // the same state as the dispatch's one-shot calls. A short output count counts as failure.
    return EVP_CipherInit_ex2(ctx, c, key, cipher_default_iv, enc, nullptr) == 1 &&
           EVP_CipherUpdate(ctx, out, &n, in, static_cast<int>(BLOCK)) == 1 &&
           n == static_cast<int>(BLOCK);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 1.0;
    // A zero, negative or unreadable argument (atof returns 0) falls back to one second.
    if (seconds <= 0) seconds = 1.0;
    std::vector<u8> plain(BLOCK), cipher(BLOCK), back(BLOCK), ref(BLOCK);
    u8 key[32];
    // The pattern is fixed, so every run sees the same bytes; for example, i = 2048 gives 268289,
    // stored as 1.
    for (u32 i = 0; i < BLOCK; i++) plain[i] = static_cast<u8>(i * 131 + (i >> 11));
    for (int i = 0; i < 32; i++) key[i] = static_cast<u8>(i * 7 + 3);

    EVP_CIPHER* evp = EVP_CIPHER_fetch(nullptr, "AES-256-CFB", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (evp == nullptr || ctx == nullptr || !evp_run(ctx, evp, key, 1, plain.data(), ref.data())) {
        fprintf(stderr, "EVP AES-256-CFB unavailable\n");
        return 1;
    }
    double evp_enc = mb_per_s([&] { evp_run(ctx, evp, key, 1, plain.data(), cipher.data()); }, seconds);
    double evp_dec = mb_per_s([&] { evp_run(ctx, evp, key, 0, ref.data(), back.data()); }, seconds);
    printf("%-28s %10s %10s\n", "AES-256-CFB, 1 MB blocks", "encrypt", "decrypt");
    printf("%-28s %8.0f MB/s %5.0f MB/s\n", "OpenSSL EVP", evp_enc, evp_dec);

    int prev = cipher_aes_hw_selected();
    double rate[2][2] = {{0, 0}, {0, 0}};
    // `rate` has two rows, so `hw` only ever takes the values 0 and 1.
    for (int hw = 0; hw <= cipher_aes_hw_available(); hw++) {
        cipher_aes_hw_select(hw);
        // Output is checked before timing, so a path that disagrees with EVP exits with 1 rather
        // than printing a speed.
        if (cipher_encrypt(CIPHER_ID_AES256_CFB, key, 32, plain.data(), BLOCK, cipher.data(), BLOCK) !=
                static_cast<i32>(BLOCK) ||
            memcmp(cipher.data(), ref.data(), BLOCK) != 0) {
            fprintf(stderr, "dispatch output differs from EVP (hw %d)\n", hw);
            return 1;
        }
        rate[hw][0] = mb_per_s(
            [&] { cipher_encrypt(CIPHER_ID_AES256_CFB, key, 32, plain.data(), BLOCK, cipher.data(), BLOCK); },
            seconds);
        rate[hw][1] = mb_per_s(
            [&] { cipher_decrypt(CIPHER_ID_AES256_CFB, key, 32, ref.data(), BLOCK, back.data(), BLOCK); },
            seconds);
        // Every decrypt writes the same bytes, so the last timed output in `back` stands for all
        // of them.
        if (memcmp(back.data(), plain.data(), BLOCK) != 0) {
            fprintf(stderr, "dispatch decryption differs (hw %d)\n", hw);
            return 1;
        }
        printf("%-28s %8.0f MB/s %5.0f MB/s\n", hw ? "dispatch, AES instructions" : "dispatch, portable",
               rate[hw][0], rate[hw][1]);
    }
    cipher_aes_hw_select(prev);
    if (cipher_aes_hw_available()) {
        // The targets are only printed; the exit code is 0 whether or not they are met.
        printf("AES instructions / EVP:      %.2f encrypt, %.2f decrypt (target >= 0.80 encrypt)\n",
               rate[1][0] / evp_enc, rate[1][1] / evp_dec);
        printf("AES instructions / portable: %.2f encrypt, %.2f decrypt (target >= 3.00)\n",
               rate[1][0] / rate[0][0], rate[1][1] / rate[0][1]);
    } else {
        printf("no AES instructions on this processor\n");
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(evp);
    return 0;
}
