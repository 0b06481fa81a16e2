// Value slots: 64-bit counters with sequence semantics, kept in page 2 of
// file 0 of group 0 of a database. From offset 36 the page holds
// (S - 44) / 9 slots of 9 bytes, the last ending before the trailer:
//
//   +0 u8   flag: 0 free, 17 created and not yet used, 1 in use
//   +1 u64  current value, little-endian (signed)
//
// Slot i lies at byte 36 + 9 x i. Each operation runs a mini-transaction of
// its own on the page, fetched X-latched, and commits it before returning;
// every write is logged.
#pragma once

#include "dta/dta_layout.h"
#include "os/os_types.h"
#include "util/util_globals.h"

inline constexpr u16 VSLOT_GROUP = 0;
inline constexpr u16 VSLOT_FILE = 0;
inline constexpr u32 VSLOT_PAGE = 2;
inline constexpr u32 VSLOT_START = 36;
inline constexpr u32 VSLOT_SIZE = 9;
// Bytes of a page that are not slots: the page header and the trailer.
inline constexpr u32 VSLOT_OVERHEAD = 44;
inline constexpr u8 VSLOT_FREE = 0;
inline constexpr u8 VSLOT_IN_USE = 1;
inline constexpr u8 VSLOT_CREATED = 17;

inline u32 vslot_count() { return (g_page_size - VSLOT_OVERHEAD) / VSLOT_SIZE; }
inline u32 vslot_offset(u32 index) { return VSLOT_START + VSLOT_SIZE * index; }

// Takes the first free slot with the start value: its index, or -1 when
// every slot is in use.
i32 vslot_create(u16 db_id, i64 start);
// Frees slot index: 0, or -1 (nothing written) for an index outside 0 to
// the slot count - 1.
i32 vslot_drop(u16 db_id, i32 index);
// The value of the slot at (address, offset); 0 for an address that is no
// slot.
i64 vslot_get(u16 db_id, const page_addr_t* addr, u32 offset);
// The next value of the slot: the start value the first time, then the
// value moved by inc; past [min, max] it restarts at max (inc 0 or below)
// or min (inc above 0) when cycle is not 0, else *ok = 0 and the result is
// 0 with nothing written. An address that is no slot gives *ok = 0 and 0.
i64 vslot_next(u16 db_id, const page_addr_t* addr, u32 offset, i64 inc, i64 max, i64 min, i32 cycle, i32* ok);
// 1 when current + inc would leave [min, max] on the side inc moves to,
// computed without a sum that can overflow: a value past the 64-bit range
// counts as passing.
int vslot_would_pass(i64 inc, i64 max, i64 min, i64 current);
