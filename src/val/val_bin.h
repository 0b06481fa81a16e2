// Binary values as integers: bytes read as big-endian numbers.
#pragma once

#include "os/os_types.h"

// The last min(n, 8) bytes as a big-endian unsigned integer, zero-extended to
// 64 bits (callers read it as signed). Returns 0.
i32 bin_be_to_int64(const u8* bytes, u32 n, i64* out);
