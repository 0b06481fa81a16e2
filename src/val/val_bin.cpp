#include "val/val_bin.h"

i32 bin_be_to_int64(const u8* bytes, u32 n, i64* out) {
    u32 take = n < 8 ? n : 8;
    const u8* p = bytes + (n - take);
    u64 v = 0;
    for (u32 i = 0; i < take; i++) v = (v << 8) | p[i];
    *out = static_cast<i64>(v);
    return 0;
}
