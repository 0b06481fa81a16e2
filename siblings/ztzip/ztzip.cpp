// The compression library: compress, compress2 and uncompress with zlib's
// signatures, results and stream format, on a fast deflate implementation.
#include <libdeflate.h>

#include <cstddef>
#include <memory>

namespace {

typedef unsigned char Bytef;
typedef unsigned long uLongf;
typedef unsigned long uLong;

constexpr int Z_OK = 0;
constexpr int Z_STREAM_ERROR = -2;
constexpr int Z_DATA_ERROR = -3;
constexpr int Z_MEM_ERROR = -4;
constexpr int Z_BUF_ERROR = -5;

// The level of compress(): as small as zlib's default level makes sets, at a
// fraction of its time.
constexpr int DEFAULT_LEVEL = 6;
constexpr int MAX_LEVEL = 12;

// Compressors and decompressors are large to set up, so each thread keeps one
// per level for the life of the thread.
struct codec_cache_t {
    libdeflate_compressor* comp[MAX_LEVEL + 1] = {};
    libdeflate_decompressor* decomp = nullptr;
    ~codec_cache_t() {
        for (libdeflate_compressor* c : comp) {
            if (c != nullptr) libdeflate_free_compressor(c);
        }
        if (decomp != nullptr) libdeflate_free_decompressor(decomp);
    }
};

thread_local codec_cache_t t_cache;

int do_compress(Bytef* dest, uLongf* dest_len, const Bytef* source, uLong source_len, int level) {
    if (dest_len == nullptr || (source == nullptr && source_len != 0)) return Z_STREAM_ERROR;
    if (level == -1) level = DEFAULT_LEVEL;
    if (level < 0 || level > 9) return Z_STREAM_ERROR;
    libdeflate_compressor*& c = t_cache.comp[level];
    if (c == nullptr) c = libdeflate_alloc_compressor(level);
    if (c == nullptr) return Z_MEM_ERROR;
    size_t n = libdeflate_zlib_compress(c, source, source_len, dest, *dest_len);
    if (n == 0) return Z_BUF_ERROR;
    *dest_len = n;
    return Z_OK;
}

int do_uncompress(Bytef* dest, uLongf* dest_len, const Bytef* source, uLong source_len) {
    if (dest_len == nullptr || source == nullptr) return Z_STREAM_ERROR;
    libdeflate_decompressor*& d = t_cache.decomp;
    if (d == nullptr) d = libdeflate_alloc_decompressor();
    if (d == nullptr) return Z_MEM_ERROR;
    size_t out = 0;
    size_t in_used = 0;
    libdeflate_result r = libdeflate_zlib_decompress_ex(d, source, source_len, dest, *dest_len, &in_used, &out);
    switch (r) {
    case LIBDEFLATE_SUCCESS:
        *dest_len = out;
        return Z_OK;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        return Z_BUF_ERROR;
    default:
        return Z_DATA_ERROR;
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int compress(Bytef* dest, uLongf* destLen, const Bytef* source,
                                                               uLong sourceLen) {
    return do_compress(dest, destLen, source, sourceLen, DEFAULT_LEVEL);
}

extern "C" __attribute__((visibility("default"))) int compress2(Bytef* dest, uLongf* destLen, const Bytef* source,
                                                                uLong sourceLen, int level) {
    return do_compress(dest, destLen, source, sourceLen, level);
}

extern "C" __attribute__((visibility("default"))) int uncompress(Bytef* dest, uLongf* destLen, const Bytef* source,
                                                                 uLong sourceLen) {
    return do_uncompress(dest, destLen, source, sourceLen);
}
