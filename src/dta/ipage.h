// Index pages: the pieces the record readers need. A record pointer finds its
// page by rounding down to a multiple of the page size, so a record is only
// ever read inside a page buffer that starts at such a multiple (a frame of
// the buffer pool, or an S-aligned copy); the page's last 8 bytes are the
// LSN trailer and never belong to a record.
//
// Index page header fields read here (little-endian, offsets from the page
// start): the infimum's offset at 48 and the supremum's at 50 (u16 each).
// The infimum is 8 bytes of 0x00, the supremum 8 bytes of 0xFF.
#pragma once

#include "dta/dta_layout.h"
#include "knl/buf3.h"
#include "os/os_types.h"
#include "util/util_byte.h"
#include "util/util_globals.h"

inline constexpr u32 IPAGE_HDR_INFIMUM = 48;   // u16
inline constexpr u32 IPAGE_HDR_SUPREMUM = 50;  // u16
inline constexpr u32 IPAGE_FIXED_REC_SIZE = 8;
inline constexpr u8 IPAGE_SUPREMUM_BYTE = 0xFF;

// Page types whose records are decoded by the searching tuple's own layout.
inline constexpr u32 IPAGE_TYPE_OWN_LAYOUT_A = 20;
inline constexpr u32 IPAGE_TYPE_OWN_LAYOUT_B = 22;

// The page a record pointer lies in.
inline u8* ipage_page_of(const void* rec) { return buf3_frame_align(rec); }

// The first byte past the last byte a record of the page may occupy.
inline const u8* ipage_rec_limit(const u8* page) { return page + g_page_size - PAGE_TRAILER_SIZE; }

// 1 when the record is its page's supremum: first byte 0xFF, and it sits at
// the offset the page header gives the supremum.
inline int ipage_rec_is_supremum_byte(const void* rec) {
    const u8* r = static_cast<const u8*>(rec);
    if (*r != IPAGE_SUPREMUM_BYTE) return 0;
    const u8* page = ipage_page_of(r);
    return static_cast<u32>(r - page) == le_read_u16(page + IPAGE_HDR_SUPREMUM) ? 1 : 0;
}
