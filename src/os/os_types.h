// Fixed-width integer names used throughout the library, and the export mark
// of the C entry points.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t i8;
typedef int16_t i16;
typedef int32_t i32;
typedef int64_t i64;

// A 64-bit log sequence number.
typedef u64 lsn_t;

#define ZT_EXPORT extern "C" __attribute__((visibility("default")))

template <typename T, size_t N>
constexpr size_t zt_countof(const T (&)[N]) {
    return N;
}
