// Little-endian byte helpers and log sequence numbers. Every integer the
// system puts on disk goes through these, one byte at a time, so the stored
// form never depends on the host or on alignment.
#pragma once

#include "os/os_types.h"

inline u8 le_read_u8(const void* p) { return *static_cast<const u8*>(p); }

inline void* le_write_u8(void* p, u8 v) {
    *static_cast<u8*>(p) = v;
    return p;
}

inline u16 le_read_u16(const void* p) {
    const u8* b = static_cast<const u8*>(p);
    return static_cast<u16>(b[0] + 256u * b[1]);
}

inline void le_write_u16(void* p, u16 v) {
    u8* b = static_cast<u8*>(p);
    le_write_u8(b, static_cast<u8>(v & 0xFF));
    le_write_u8(b + 1, static_cast<u8>(v >> 8));
}

inline u32 le_read_u32(const void* p) {
    const u8* b = static_cast<const u8*>(p);
    return le_read_u16(b) + 65536u * le_read_u16(b + 2);
}

inline void le_write_u32(void* p, u32 v) {
    u8* b = static_cast<u8*>(p);
    le_write_u16(b, static_cast<u16>(v & 0xFFFF));
    le_write_u16(b + 2, static_cast<u16>(v >> 16));
}

inline u64 le_read_u64(const void* p) {
    const u8* b = static_cast<const u8*>(p);
    return static_cast<u64>(le_read_u32(b)) | (static_cast<u64>(le_read_u32(b + 4)) << 32);
}

inline void le_write_u64(void* p, u64 v) {
    u8* b = static_cast<u8*>(p);
    le_write_u32(b, static_cast<u32>(v));
    le_write_u32(b + 4, static_cast<u32>(v >> 32));
}

inline constexpr lsn_t lsn_make(u32 high, u32 low) { return (static_cast<u64>(high) << 32) | low; }
inline constexpr u32 lsn_get_high(u64 v) { return static_cast<u32>(v >> 32); }
inline constexpr u32 lsn_get_low(u64 v) { return static_cast<u32>(v); }

// The large-object locator's 64-bit field, and nothing else, stores its high
// word first.
inline void le_write_u64_high_first(void* p, u64 v) {
    u8* b = static_cast<u8*>(p);
    le_write_u32(b, lsn_get_high(v));
    le_write_u32(b + 4, lsn_get_low(v));
}

inline u64 le_read_u64_high_first(const void* p) {
    const u8* b = static_cast<const u8*>(p);
    return lsn_make(le_read_u32(b), le_read_u32(b + 4));
}

inline constexpr lsn_t LSN_NULL = 0;
inline constexpr lsn_t LSN_MAX = ~static_cast<u64>(0);
inline constexpr lsn_t LSN_MIN = ~static_cast<u64>(0) - 1;

inline void lsn_write(void* p, lsn_t v) {
    u8* b = static_cast<u8*>(p);
    le_write_u32(b, lsn_get_low(v));
    le_write_u32(b + 4, lsn_get_high(v));
}

inline lsn_t lsn_read(const void* p) {
    const u8* b = static_cast<const u8*>(p);
    return static_cast<u64>(le_read_u32(b)) + (static_cast<u64>(le_read_u32(b + 4)) << 32);
}

inline int lsn_is_zero(lsn_t v) { return lsn_get_high(v) == 0 && lsn_get_low(v) == 0; }
inline int lsn_is_max(lsn_t v) { return v == LSN_MAX; }
inline int lsn_is_min(lsn_t v) { return v == LSN_MIN; }

// Three-way order in which the minimum LSN lies below every other value (0
// included) and the maximum above every other value.
inline i16 lsn_cmp(lsn_t a, lsn_t b) {
    u32 ah = lsn_get_high(a), al = lsn_get_low(a), bh = lsn_get_high(b), bl = lsn_get_low(b);
    if (ah == bh && al == bl) return 0;
    if (ah == 0 && bh == 0) return al < bl ? -1 : 1;
    if (lsn_is_max(a) || lsn_is_min(b)) return 1;
    if (lsn_is_min(a) || lsn_is_max(b)) return -1;
    if (ah != bh) return ah > bh ? 1 : -1;
    if (al != bl) return al > bl ? 1 : -1;
    return 0;
}
