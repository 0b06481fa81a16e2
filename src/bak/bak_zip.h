// Client of the compression library, loaded at run time by its plain name.
#pragma once

#include "os/os_types.h"

typedef int (*zip_compress_fn)(u8* dest, unsigned long* dest_len, const u8* source, unsigned long source_len);
typedef int (*zip_compress2_fn)(u8* dest, unsigned long* dest_len, const u8* source, unsigned long source_len,
                                int level);
typedef int (*zip_uncompress_fn)(u8* dest, unsigned long* dest_len, const u8* source, unsigned long source_len);

struct zip_lib_t {
    void* module;
    zip_compress_fn compress;
    zip_compress2_fn compress2;
    zip_uncompress_fn uncompress;
};

// The loaded library, or null while nothing is loaded.
extern zip_lib_t* zip_lib;

// The file name the library is loaded by; tests point it elsewhere.
extern const char* zip_lib_name;

// The most a 1 MB block can grow to when it does not compress (the deflate
// bound of a zlib stream), so the work buffer of a block always has room.
inline constexpr u32 BAK_ZIP_BLOCK = 1048576;
inline constexpr u32 BAK_ZIP_BOUND = BAK_ZIP_BLOCK + (BAK_ZIP_BLOCK >> 12) + (BAK_ZIP_BLOCK >> 14) +
                                     (BAK_ZIP_BLOCK >> 25) + 13;

int zip_lib_load();
void zip_lib_unload();

// The backup's and the restore's names: a load is counted, and the library is
// unloaded only when its last user ends.
int bak_zip_load();
int bak_zip_unload();

int bak_zip_compress(u8* dest, u32* dest_len, const u8* source, u32 source_len);
int bak_zip_uncompress(u8* dest, u32* dest_len, const u8* source, u32 source_len);
