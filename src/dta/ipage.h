// Index pages: stored records in a heap that grows from the front of the
// page and a slot directory that grows from the back. Every record has one
// slot, and the slots give the records' order; records never move for an
// insert. The infimum and the supremum open and close the order.
//
// Page layout (S the page size, H the start of the record heap):
//   0 .. 35            common page header (dta_layout.h)
//   36 .. H-1          index page header, below
//   H .. heap top-1    infimum (8 bytes 0x00) at H, supremum (8 bytes 0xFF)
//                      at H+8, then user records and free records
//   heap top .. slots start-1   the gap
//   slots start .. S-9 slot i is a u16 at S-10-2i; slots start = S-8-2n
//   S-8 .. S-1         page LSN trailer
// H is 90, or 56 + the u16 at 56 on pages of type 24.
//
// Index page header (little-endian):
//   36 u16 slot count n (records with infimum and supremum)
//   38 u16 heap top
//   46 u16 free-list head (0xFFFF: none); a free record keeps its bytes and
//          links to the next one by the u16 at its byte 3
//   48 u16 infimum offset, 50 u16 supremum offset
//   54 u16 used bytes: H + 16 + the user records' lengths + 2n + 8
//   56 u16 extra header length (type 24 only)
//   58 u32 index id
//   82 u64 set at creation to high word 1, low word 0xFFFFFFFF
//
// Validity (ipage_check): H leaves room for the fixed records, two slots and
// the trailer; the fixed records' offsets are H and H+8 and the byte at H+8
// is 0xFF; n >= 2 and H+16 <= heap top <= slots start; slot 0 is H, slot
// n-1 is H+8; every other slot and every free-list entry names a record of
// at least 5 bytes lying whole in [H+16, heap top), none overlapping; the
// free list ends within (S-H)/5 links; the used bytes agree. The reorganise
// and the apply twins refuse a page that fails it; every other operation
// keeps each read of a header field, slot or link inside the page and fails,
// page unchanged, on a slot count or heap top that does not fit.
//
// A record pointer finds its page by rounding down to a multiple of the page
// size, so records are only ever read or written inside a page buffer that
// starts at such a multiple (a frame of the buffer pool, or an S-aligned
// copy). Outside the pool nothing is logged or marked: the unlogged
// operations, and the logged ones under log mode 104, run on such copies.
#pragma once

#include "dta/dta_layout.h"
#include "dta/rec.h"
#include "dta/tuple.h"
#include "knl/buf3.h"
#include "os/os_types.h"
#include "util/util_byte.h"
#include "util/util_globals.h"
#include "util/util_list.h"
#include "val/val_value.h"

struct minitx_t;

inline constexpr u32 IPAGE_HDR_SLOTS = 36;       // u16
inline constexpr u32 IPAGE_HDR_HEAP_TOP = 38;    // u16
inline constexpr u32 IPAGE_HDR_FREE = 46;        // u16
inline constexpr u32 IPAGE_HDR_INFIMUM = 48;     // u16
inline constexpr u32 IPAGE_HDR_SUPREMUM = 50;    // u16
inline constexpr u32 IPAGE_HDR_USED = 54;        // u16
inline constexpr u32 IPAGE_HDR_EXTRA = 56;       // u16, type 24 only
inline constexpr u32 IPAGE_HDR_INDEX_ID = 58;    // u32
inline constexpr u32 IPAGE_HDR_CREATION = 82;    // u64

inline constexpr u32 IPAGE_HEAP_START = 90;
inline constexpr u32 IPAGE_TYPE_VAR_HDR = 24;
inline constexpr u32 IPAGE_FIXED_REC_SIZE = 8;
inline constexpr u8 IPAGE_SUPREMUM_BYTE = 0xFF;
inline constexpr u16 IPAGE_FREE_NONE = 0xFFFF;
inline constexpr u16 IPAGE_SLOT_NONE = 0xFFFF;
// A free record's link to the next one: the u16 at this byte of the record.
inline constexpr u32 IPAGE_FREE_LINK = 3;
// The shortest record a page holds: flag, length, a 3-byte row id; a free
// record keeps its link inside it.
inline constexpr u32 IPAGE_REC_MIN = 5;
// The creation value at 82.
inline constexpr u32 IPAGE_CREATION_LOW = 0xFFFFFFFF;
inline constexpr u32 IPAGE_CREATION_HIGH = 1;
// An insert that has to reorganise needs this share of the page free
// (S x 10 / 200: 409 bytes of an 8 KiB page).
inline constexpr u32 IPAGE_REORG_MIN_NUM = 10;
inline constexpr u32 IPAGE_REORG_MIN_DEN = 200;
// Pages up to this size are copied on the stack, larger ones in the memory
// pool.
inline constexpr u32 IPAGE_STACK_PAGE_MAX = 16384;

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

// ---------------------------------------------------------------------------
// Header fields

// H of the page as its type gives it (not checked against the page size).
inline u32 ipage_heap_start(const u8* page) {
    return page_type_get(page) == IPAGE_TYPE_VAR_HDR ? IPAGE_HDR_EXTRA + le_read_u16(page + IPAGE_HDR_EXTRA)
                                                     : IPAGE_HEAP_START;
}

inline u16 ipage_slot_count_get(const u8* page) { return le_read_u16(page + IPAGE_HDR_SLOTS); }
inline void ipage_slot_count_set(u8* page, u16 n) { le_write_u16(page + IPAGE_HDR_SLOTS, n); }
void ipage_slot_count_set_logged(minitx_t* mtr, u8* page, u16 n);
void ipage_slot_count_write(minitx_t* mtr, u8* page, u16 n);
// User records: the slot count less the infimum and the supremum.
inline i32 ipage_rec_count_get(const u8* page) { return static_cast<i32>(ipage_slot_count_get(page)) - 2; }
inline u32 ipage_index_id_get(const u8* page) { return le_read_u32(page + IPAGE_HDR_INDEX_ID); }

inline u16 ipage_heap_top_get(const u8* page) { return le_read_u16(page + IPAGE_HDR_HEAP_TOP); }
inline void ipage_heap_top_set(u8* page, u16 v) { le_write_u16(page + IPAGE_HDR_HEAP_TOP, v); }
void ipage_heap_top_set_logged(minitx_t* mtr, u8* page, u16 v);

inline u16 ipage_free_head_get(const u8* page) { return le_read_u16(page + IPAGE_HDR_FREE); }
inline void ipage_free_head_set(u8* page, u16 v) { le_write_u16(page + IPAGE_HDR_FREE, v); }
void ipage_free_head_set_logged(minitx_t* mtr, u8* page, u16 v);
void ipage_free_head_write(minitx_t* mtr, u8* page, u16 v);

inline rec_t* ipage_infimum_get(const u8* page) {
    return const_cast<u8*>(page) + le_read_u16(page + IPAGE_HDR_INFIMUM);
}
inline rec_t* ipage_supremum_get(const u8* page) {
    return const_cast<u8*>(page) + le_read_u16(page + IPAGE_HDR_SUPREMUM);
}
inline void ipage_infimum_set(u8* page, u16 off) { le_write_u16(page + IPAGE_HDR_INFIMUM, off); }
inline void ipage_supremum_set(u8* page, u16 off) { le_write_u16(page + IPAGE_HDR_SUPREMUM, off); }

inline u16 ipage_used_get(const u8* page) { return le_read_u16(page + IPAGE_HDR_USED); }
inline void ipage_used_set(u8* page, u16 v) { le_write_u16(page + IPAGE_HDR_USED, v); }
void ipage_used_write(minitx_t* mtr, u8* page, u16 v);

inline u16 ipage_free_next_get(const rec_t* r) { return le_read_u16(r + IPAGE_FREE_LINK); }
inline void ipage_free_next_set(rec_t* r, u16 v) { le_write_u16(r + IPAGE_FREE_LINK, v); }
void ipage_free_next_set_logged(minitx_t* mtr, rec_t* r, u16 v);

// Writes through the mini-transaction's current block: the value is stored
// and, unless the log mode is 104, logged with the address of cur_block
// (nothing is logged without one). The block is not marked.
void ipage_write_u16(minitx_t* mtr, u8* p, u16 v);
void ipage_write_u32(minitx_t* mtr, u8* p, u32 v);

// ---------------------------------------------------------------------------
// Slots, records and cursors

inline u32 ipage_slot_offset(u32 i) { return g_page_size - 10 - 2 * i; }
inline u16 ipage_slot_get(const u8* page, u32 i) { return le_read_u16(page + ipage_slot_offset(i)); }
inline void ipage_slot_set(u8* page, u32 i, u16 off) { le_write_u16(page + ipage_slot_offset(i), off); }
inline rec_t* ipage_rec_at(const u8* page, u32 offset) { return const_cast<u8*>(page) + offset; }
inline rec_t* ipage_slot_rec(const u8* page, u32 i) { return ipage_rec_at(page, ipage_slot_get(page, i)); }
inline u32 ipage_rec_offset(const rec_t* r) { return static_cast<u32>(r - ipage_page_of(r)); }
// Where the slot directory starts for the page's slot count.
inline u32 ipage_slots_start(const u8* page) { return g_page_size - PAGE_TRAILER_SIZE - 2u * ipage_slot_count_get(page); }
// The slot holding the record, searched from slot 0 upwards; IPAGE_SLOT_NONE
// when none does (or the slot count does not fit the page).
u16 ipage_rec_slot_find(const rec_t* r);

// The fixed records, also required to lie in the buffer pool's frames.
int ipage_rec_is_infimum(const rec_t* r);
int ipage_rec_is_supremum(const rec_t* r);

// The gap (0 when the heap top passes the slots) and the total free bytes.
u32 ipage_gap_get(const u8* page);
u32 ipage_free_total_get(const u8* page);

// A record of a page and the index of its slot.
struct ipage_cursor_t {
    rec_t* rec;
    u16 slot;
};

inline void ipage_cursor_set(ipage_cursor_t* c, rec_t* r, u16 slot) {
    c->rec = r;
    c->slot = slot;
}
// The record of the next slot; null past the supremum.
rec_t* ipage_cursor_next_rec(const ipage_cursor_t* c);
// Moves to the next slot: 1, or 0 (cursor unchanged) past the supremum.
int ipage_cursor_next(ipage_cursor_t* c);
int ipage_cursor_at_supremum(const ipage_cursor_t* c);

// ---------------------------------------------------------------------------
// Checks and space

// 1 when the page's header and directory hold together (above), else 0.
int ipage_check(const u8* page);
// The largest space one new record can take: 0 with a gap below 2; the
// longest free record when it is at least the gap; else the gap less 2.
u32 ipage_max_space(const u8* page);
// 1 when the record's own length is at least n or its page can take n + 10.
int ipage_rec_fits(const rec_t* r, u32 n);

// ---------------------------------------------------------------------------
// Page operations

// Formats an empty index page, unlogged; marks it. 0, nothing written, on a
// type-24 page whose H leaves no room; else 1.
int ipage_create(minitx_t* mtr, u8* frame);
// The type-8 record for the page, unless the log mode is 104.
void ipage_create_log(minitx_t* mtr, u8* frame);
int ipage_create_logged(minitx_t* mtr, u8* frame);
// Resets a page as create does but keeps the infimum's bytes and the value
// at 82; unlogged.
void ipage_reformat(minitx_t* mtr, u8* frame);

// Inserts a copy of the record after the cursor's record: the copy, or null
// (page unchanged) when it does not fit, the cursor is on the supremum or
// names no slot of the page, or the page's header does not fit it. May
// reorganise first; the cursor then names the record now in its slot.
rec_t* ipage_rec_insert(minitx_t* mtr, const rec_t* r, ipage_cursor_t* cursor);
// The same with the record built from a tuple; null as well when it cannot
// be built.
rec_t* ipage_tuple_insert(minitx_t* mtr, const tuple_t* t, ipage_cursor_t* cursor);
// Deletes the cursor's record; the cursor then names the record that
// followed, at the same slot index. 0, nothing deleted, on the infimum, the
// supremum or a cursor that names no slot; else 1.
int ipage_rec_delete(minitx_t* mtr, ipage_cursor_t* cursor);

// One node of the lists ipage_rec_update takes: a u16 field number, or a
// val_t, by its data pointer.
struct ipage_list_node_t {
    void* data;
    ipage_list_node_t* prev;
    ipage_list_node_t* next;
};
// Updates the listed fields of *rp in place, all or nothing: the record, or
// null (nothing changed) when one update is refused.
rec_t* ipage_rec_update(minitx_t* mtr, const tuple_t* tpl, rec_t** rp, const util_list_t<ipage_list_node_t>* fields,
                        const util_list_t<ipage_list_node_t>* values);

// Inserts copies of first..last (slot order) after the destination's
// infimum; the move then deletes them from their page. 1, or 0 with both
// pages unchanged (see the mends in the header comment of ipage.cpp).
int ipage_recs_copy(minitx_t* mtr, rec_t* first, rec_t* last, u8* dest);
int ipage_recs_move(minitx_t* mtr, rec_t* first, rec_t* last, u8* dest);

// Compacts the page, unlogged: 1, or 0 (unchanged) for a page that fails
// ipage_check or a copy that cannot be had.
int ipage_reorganize(minitx_t* mtr, u8* frame);
// Compacts a page with scattered free space, logged as a page difference:
// 1 (also when there was nothing to do), or 0 unchanged.
int ipage_reorganize_logged(minitx_t* mtr, u8* frame);
// The record put at the heap top, its slot before the supremum; unlogged.
void ipage_rec_append(u8* page, const rec_t* r);
// The records of slots 1 to n-2 of a page image, appended in slot order.
void ipage_recs_append(u8* page, const u8* from);

// The unlogged twins the redo appliers run: the copy, or null, and 1 or 0;
// the page is left unchanged whenever they refuse.
rec_t* ipage_apply_insert(minitx_t* mtr, const rec_t* r, u32 n, rec_t* after);
int ipage_apply_delete(minitx_t* mtr, rec_t* r);

// Where a new record of L bytes goes: a free record of at least L (first
// fit, unlinked) or L bytes at the heap top. The logged form logs the
// unlinking and the heap top.
u32 ipage_space_alloc(u8* page, u32 len);
u32 ipage_space_alloc_logged(minitx_t* mtr, u8* page, u32 len);
// Slot s out of the directory and its record onto the free list.
void ipage_rec_delete_low(u8* page, u32 s);
void ipage_rec_delete_logged(minitx_t* mtr, u8* page, u32 s);

// A copy of a page to log a difference against: on the stack for pages up
// to 16 KiB, else from the memory pool.
struct ipage_log_copy_t {
    u8* data = nullptr;  // null: no copy
    u8* heap = nullptr;  // the memory-pool block, when one
    alignas(16) u8 stack[IPAGE_STACK_PAGE_MAX];
};
// The copy, or null when the log mode is 104 (nothing to log) or no memory
// could be had (*failed then 1).
u8* ipage_copy_for_log(minitx_t* mtr, const u8* frame, ipage_log_copy_t* copy, int* failed);
void ipage_copy_free(ipage_log_copy_t* copy);
// A copy of one record's bytes at their page offset in a page-sized buffer,
// for redo_rec_rec_diff; the same rules.
u8* ipage_rec_copy_for_log(minitx_t* mtr, const rec_t* r, ipage_log_copy_t* copy, int* failed);
