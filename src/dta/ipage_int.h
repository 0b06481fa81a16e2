// Inside the index pages: the page's shape read once and checked against the
// page size, the free-list walk that never leaves the heap, the aligned
// scratch copies, and the logging the operations share.
#pragma once

#include "dta/ipage.h"
#include "knl/minitx.h"
#include "os/os_types.h"

namespace ipage_int {

// The header fields an operation steers by, each checked to fit the page.
struct shape_t {
    u32 size;         // S
    u32 heap;         // H
    u32 n;            // slot count
    u32 top;          // heap top
    u32 slots_start;  // S - 8 - 2n
};

// 1 when H leaves room for the fixed records, two slots and the trailer.
inline bool heap_start_fits(u32 h, u32 s) { return u64{h} + 2 * IPAGE_FIXED_REC_SIZE + 4 + PAGE_TRAILER_SIZE <= s; }

// Reads the page's shape: false when H, the slot count or the heap top do
// not fit the page.
bool shape_read(const u8* page, shape_t* sh);

// The longest walk a free list may take before it counts as a cycle.
inline u32 free_walk_max(const shape_t& sh) { return (sh.size - sh.heap) / IPAGE_REC_MIN; }

// A record that lies whole in the heap after the fixed records, at least
// IPAGE_REC_MIN long: its length, or 0.
u32 heap_rec_len(const u8* page, const shape_t& sh, u32 off);

// The free list, walked within its bounds: calls f(offset, length, prev)
// until f gives false or the list ends (at 0xFFFF, a link outside the heap,
// or after free_walk_max links).
template <typename F>
void free_walk(const u8* page, const shape_t& sh, F f) {
    u32 prev = IPAGE_FREE_NONE;
    u32 at = ipage_free_head_get(page);
    for (u32 k = 0; at != IPAGE_FREE_NONE && k < free_walk_max(sh); k++) {
        u32 len = heap_rec_len(page, sh, at);
        if (len == 0) return;
        if (!f(at, len, prev)) return;
        prev = at;
        at = ipage_free_next_get(page + at);
    }
}

// An S-aligned page buffer: inside a stack area for pages up to 16 KiB,
// else a memory-pool block of 2 x S. page is null when none could be had.
struct scratch_t {
    u8* page = nullptr;
    u8* heap = nullptr;
    alignas(64) u8 stack[2 * IPAGE_STACK_PAGE_MAX];
    scratch_t();
    ~scratch_t();
    scratch_t(const scratch_t&) = delete;
    scratch_t& operator=(const scratch_t&) = delete;
};

inline bool logs(const minitx_t* mtr) { return mtr->log_mode != MINITX_LOG_NONE; }

// One type-11 record for [off, off + n) of the page, unless the log mode is
// 104 or the page lies in no frame of the pool.
void bytes_log(minitx_t* mtr, const u8* page, u32 off, u32 n);

// Marks the page's block, when it has one.
void page_mark(minitx_t* mtr, const u8* page);

// The redo filter of inserts and range copies: 1 when the change is made
// under log mode 104 because the mini-transaction logs only another page.
bool filtered(const minitx_t* mtr, const u8* page);

// The cursor names slot `slot` of its page and that slot holds its record.
bool cursor_ok(const ipage_cursor_t* c, const shape_t& sh);

// Opens slot s + 1 of a page that had old_n slots, or closes slot s: the
// slots after s move one place towards the page start, or back. The moved
// bytes' new offset and their count, for the log.
void slots_open(u8* page, u32 old_n, u32 s, u32* at, u32* bytes);
void slots_close(u8* page, u32 old_n, u32 s, u32* at, u32* bytes);

}  // namespace ipage_int
