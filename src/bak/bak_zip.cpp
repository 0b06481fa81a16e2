/*
 * Loads a compression library at run time through dlopen and keeps its compress, compress2 and
 * uncompress entry points in one heap record held by zip_lib. bak_zip_load and bak_zip_unload
 * count users under a mutex, so the library opens on the first load and closes when the count
 * returns to zero. The wrappers return 0 while nothing is loaded or when the library call returns
 * nonzero.
 */
#include "bak/bak_zip.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

zip_lib_t* zip_lib = nullptr;
const char* zip_lib_name = "libztzip.so";

namespace {

std::mutex g_zip_lock;
u32 g_zip_users = 0;

}  // namespace

int zip_lib_load() {
    void* m = dlopen(zip_lib_name, RTLD_NOW | RTLD_LOCAL);
    if (m == nullptr) return 0;
    zip_compress_fn c = reinterpret_cast<zip_compress_fn>(dlsym(m, "compress"));
    zip_compress2_fn c2 = reinterpret_cast<zip_compress2_fn>(dlsym(m, "compress2"));
    zip_uncompress_fn u = reinterpret_cast<zip_uncompress_fn>(dlsym(m, "uncompress"));
    // The record is made only when all three symbols resolve; otherwise the module closes and
    // zip_lib stays null.
    zip_lib_t* lib = c != nullptr && c2 != nullptr && u != nullptr
                         ? static_cast<zip_lib_t*>(malloc(sizeof(zip_lib_t)))
                         : nullptr;
    if (lib == nullptr) {
        dlclose(m);
        return 0;
    }
    lib->module = m;
    lib->compress = c;
    lib->compress2 = c2;
    lib->uncompress = u;
    zip_lib = lib;
    return 1;
}

void zip_lib_unload() {
    if (zip_lib == nullptr) return;
    dlclose(zip_lib->module);
    free(zip_lib);
    zip_lib = nullptr;
}

int bak_zip_load() {
    std::lock_guard<std::mutex> g(g_zip_lock);
    // A library already loaded directly is counted without loading it again.
    if (g_zip_users == 0 && zip_lib == nullptr && !zip_lib_load()) return 0;
    g_zip_users++;
    return 1;
}

int bak_zip_unload() {
    std::lock_guard<std::mutex> g(g_zip_lock);
    // An unload with no users is ignored, so the count never goes below zero.
    if (g_zip_users > 0 && --g_zip_users == 0) zip_lib_unload();
    return 1;
}

int bak_zip_compress(u8* dest, u32* dest_len, const u8* source, u32 source_len) {
    if (zip_lib == nullptr || dest_len == nullptr) return 0;
    // dest_len holds the buffer size on entry and the bytes written on success; on failure it is
    // left as it was.
    unsigned long n = *dest_len;
    if (zip_lib->compress(dest, &n, source, source_len) != 0) return 0;
    *dest_len = static_cast<u32>(n);
    return 1;
}

int bak_zip_uncompress(u8* dest, u32* dest_len, const u8* source, u32 source_len) {
    if (zip_lib == nullptr || dest_len == nullptr) return 0;
    unsigned long n = *dest_len;
    if (zip_lib->uncompress(dest, &n, source, source_len) != 0) return 0;
    *dest_len = static_cast<u32>(n);
    return 1;
}
