// Index pages: header fields, slots and cursors, the check, the space
// rules, creation, insert and delete. Reorganisation, range copies,
// updates and the apply twins are in ipage_ops.cpp.
#include "dta/ipage.h"

#include <cstring>

#include "ctl/ctl_sys.h"
#include "dta/ipage_int.h"
#include "knl/buf3.h"
#include "knl/minitx.h"
#include "knl/redo_rec.h"
#include "util/util_mpool.h"

using namespace ipage_int;

// ---------------------------------------------------------------------------
// Shared inner pieces

namespace ipage_int {

// Reads the heap start, slot count, slot start and heap top into sh and checks them against each
// other. It fails on a heap start that does not fit, on fewer than the infimum's and supremum's
// two slots, on slots that would reach the fixed records or the trailer, or on a heap top outside
// [heap + both fixed records, slots_start].
bool shape_read(const u8* page, shape_t* sh) {
    sh->size = g_page_size;
    sh->heap = ipage_heap_start(page);
    if (!heap_start_fits(sh->heap, sh->size)) return false;
    sh->n = ipage_slot_count_get(page);
    if (sh->n < 2) return false;
    // The slots must leave the fixed records and the trailer their room.
    if (u64{sh->heap} + 2 * IPAGE_FIXED_REC_SIZE + 2u * sh->n + PAGE_TRAILER_SIZE > sh->size) return false;
    sh->slots_start = sh->size - PAGE_TRAILER_SIZE - 2 * sh->n;
    sh->top = ipage_heap_top_get(page);
    return sh->top >= sh->heap + 2 * IPAGE_FIXED_REC_SIZE && sh->top <= sh->slots_start;
}

// Gives the record's length, or 0 when the record does not begin after both fixed records or does
// not end by the heap top. Callers treat 0 as a bad record.
u32 heap_rec_len(const u8* page, const shape_t& sh, u32 off) {
    const u32 first = sh.heap + 2 * IPAGE_FIXED_REC_SIZE;
    // The flag byte and a length of up to two bytes must lie in the heap
    // before the length is read.
    if (off < first || u64{off} + 3 > sh.top) return 0;
    u32 len = rec_len_get(page + off);
    if (len < IPAGE_REC_MIN || u64{off} + len > sh.top) return 0;
    return len;
}

// Sets page to a page-aligned scratch page by rounding the area up to a multiple of s. The heap
// area is twice the page size, so a whole page always follows the rounded address. For example, s
// = 4096 and an area at 5000 give (5000 + 4095) / 4096 * 4096 = 8192. When the pool allocation
// fails, the constructor returns before page is set.
scratch_t::scratch_t() {
    const u32 s = g_page_size;
    u8* area = stack;
    if (s > IPAGE_STACK_PAGE_MAX) {
        heap = static_cast<u8*>(mpool_alloc(2 * u64{s}));
        if (heap == nullptr) return;
        area = heap;
    }
    uintptr_t a = reinterpret_cast<uintptr_t>(area);
    page = reinterpret_cast<u8*>((a + s - 1) / s * s);
}

scratch_t::~scratch_t() { mpool_free(heap); }

// Logs n bytes at off as a write-bytes record addressed by the frame's pool block. Nothing is
// logged when mtr keeps no redo, when n is 0, when the frame has no block, or when the record
// cannot be opened.
void bytes_log(minitx_t* mtr, const u8* page, u32 off, u32 n) {
    if (!logs(mtr) || n == 0) return;
    const buf3_block_t* b = buf3_block_of_frame(page);
    if (b == nullptr) return;
    if (redo_rec_open(mtr, REDO_WRITE_BYTES, b->group_id, b->file_id, b->page_no))
        redo_rec_bytes_append(mtr, static_cast<u16>(off), page + off, n);
}

void page_mark(minitx_t* mtr, const u8* page) { minitx_frame_modified_set(mtr, page); }

// True when mtr logs for one named page, the server mode is neither 1 nor 4, and this page is
// another page. In that case ipage_rec_insert turns logging off for its insert.
bool filtered(const minitx_t* mtr, const u8* page) {
    if (!logs(mtr) || mtr->log_page_no == MINITX_NO_PAGE) return false;
    u32 mode = ctl_server_mode_get();
    return mode != 1 && mode != 4 && page_no_get(page) != mtr->log_page_no;
}

// Accepts a cursor only when its slot is in range and that slot still holds its record's offset,
// so a stale cursor is refused.
bool cursor_ok(const ipage_cursor_t* c, const shape_t& sh) {
    if (c == nullptr || c->rec == nullptr || c->slot >= sh.n) return false;
    const u8* page = ipage_page_of(c->rec);
    return ipage_slot_get(page, c->slot) == ipage_rec_offset(c->rec);
}

// Opens slot s + 1 of a page that had old_n slots: the slots after s move
// one place towards the page start. The moved bytes' offset and count.
void slots_open(u8* page, u32 old_n, u32 s, u32* at, u32* bytes) {
    // Slot addresses fall as the index grows, so the moved bytes run from the last slot up to slot
    // s + 1. For old_n = 5 and s = 1, slots 2 to 4 (6 bytes) shift down by 2 to become slots 3 to
    // 5.
    u32 from = ipage_slot_offset(old_n - 1);
    *bytes = (old_n - 1 - s) * 2;
    *at = from - 2;
    memmove(page + *at, page + from, *bytes);
}

// Closes slot s of a page that had old_n slots.
void slots_close(u8* page, u32 old_n, u32 s, u32* at, u32* bytes) {
    // The slots after s shift up by 2 over slot s. For old_n = 5 and s = 2, slots 3 and 4 (4
    // bytes) become slots 2 and 3.
    u32 from = ipage_slot_offset(old_n - 1);
    *bytes = (old_n - 1 - s) * 2;
    *at = from + 2;
    memmove(page + *at, page + from, *bytes);
}

}  // namespace ipage_int

// ---------------------------------------------------------------------------
// Header fields

void ipage_write_u16(minitx_t* mtr, u8* p, u16 v) {
    // The redo record is addressed by mtr->cur_block, not by the frame p lies in. Callers such as
    // insert and delete therefore set cur_block around these writes, and with no block set nothing
    // is logged.
    le_write_u16(p, v);
    const buf3_block_t* b = mtr->cur_block;
    if (logs(mtr) && b != nullptr)
        redo_rec_write_u16(mtr, b->group_id, b->file_id, b->page_no, static_cast<u16>(ipage_rec_offset(p)), v);
}

void ipage_write_u32(minitx_t* mtr, u8* p, u32 v) {
    le_write_u32(p, v);
    const buf3_block_t* b = mtr->cur_block;
    if (logs(mtr) && b != nullptr)
        redo_rec_write_u32(mtr, b->group_id, b->file_id, b->page_no, static_cast<u16>(ipage_rec_offset(p)), v);
}

// The _logged setters log through minitx_write_u16. The _write setters go through ipage_write_u16
// and so depend on mtr->cur_block.
void ipage_slot_count_set_logged(minitx_t* mtr, u8* page, u16 n) { minitx_write_u16(mtr, page + IPAGE_HDR_SLOTS, n); }
void ipage_slot_count_write(minitx_t* mtr, u8* page, u16 n) { ipage_write_u16(mtr, page + IPAGE_HDR_SLOTS, n); }
void ipage_heap_top_set_logged(minitx_t* mtr, u8* page, u16 v) { minitx_write_u16(mtr, page + IPAGE_HDR_HEAP_TOP, v); }
void ipage_free_head_set_logged(minitx_t* mtr, u8* page, u16 v) { minitx_write_u16(mtr, page + IPAGE_HDR_FREE, v); }
void ipage_free_head_write(minitx_t* mtr, u8* page, u16 v) { ipage_write_u16(mtr, page + IPAGE_HDR_FREE, v); }
void ipage_used_write(minitx_t* mtr, u8* page, u16 v) { ipage_write_u16(mtr, page + IPAGE_HDR_USED, v); }
void ipage_free_next_set_logged(minitx_t* mtr, rec_t* r, u16 v) { minitx_write_u16(mtr, r + IPAGE_FREE_LINK, v); }

// ---------------------------------------------------------------------------
// Slots, records and cursors

namespace {

// The slot count when the directory fits the page, else 0.
u32 slots_fitting(const u8* page) {
    u32 n = ipage_slot_count_get(page);
    return 2u * n + PAGE_TRAILER_SIZE <= g_page_size ? n : 0;
}

}  // namespace

// Searches the slots in order and returns IPAGE_SLOT_NONE when none holds r's offset or the
// directory does not fit.
u16 ipage_rec_slot_find(const rec_t* r) {
    const u8* page = ipage_page_of(r);
    const u32 off = ipage_rec_offset(r);
    const u32 n = slots_fitting(page);
    for (u32 i = 0; i < n; i++)
        if (ipage_slot_get(page, i) == off) return static_cast<u16>(i);
    return IPAGE_SLOT_NONE;
}

int ipage_rec_is_infimum(const rec_t* r) { return buf3_frame_in_pool(r) && rec_is_infimum(r) ? 1 : 0; }

int ipage_rec_is_supremum(const rec_t* r) { return buf3_frame_in_pool(r) && ipage_rec_is_supremum_byte(r) ? 1 : 0; }

// Computed in signed 64 bits so that slots reaching below the heap top give 0 instead of wrapping.
u32 ipage_gap_get(const u8* page) {
    i64 start = static_cast<i64>(g_page_size) - PAGE_TRAILER_SIZE - 2 * static_cast<i64>(ipage_slot_count_get(page));
    i64 top = ipage_heap_top_get(page);
    return start > top ? static_cast<u32>(start - top) : 0;
}

// used counts headers, fixed records, live records, slots and trailer, so this total includes the
// gap and every deleted record, whether or not they are contiguous.
u32 ipage_free_total_get(const u8* page) {
    u32 used = ipage_used_get(page);
    return used < g_page_size ? g_page_size - used : 0;
}

rec_t* ipage_cursor_next_rec(const ipage_cursor_t* c) {
    const u8* page = ipage_page_of(c->rec);
    u32 n = slots_fitting(page);
    // There is no next record after the last slot, nor when the next slot points into the trailer.
    if (u32{c->slot} + 1 >= n) return nullptr;
    u32 off = ipage_slot_get(page, c->slot + 1u);
    return off < g_page_size - PAGE_TRAILER_SIZE ? ipage_rec_at(page, off) : nullptr;
}

int ipage_cursor_next(ipage_cursor_t* c) {
    rec_t* r = ipage_cursor_next_rec(c);
    if (r == nullptr) return 0;
    c->rec = r;
    c->slot++;
    return 1;
}

int ipage_cursor_at_supremum(const ipage_cursor_t* c) {
    const u8* page = ipage_page_of(c->rec);
    return u32{c->slot} + 1 == ipage_slot_count_get(page) ||
                   ipage_rec_offset(c->rec) == le_read_u16(page + IPAGE_HDR_SUPREMUM)
               ? 1
               : 0;
}

// ---------------------------------------------------------------------------
// The check

namespace {

// One bit per byte of the page: records may not share a byte.
struct byte_map_t {
    // Covers pages of up to 2 * IPAGE_STACK_PAGE_MAX bytes; size / 8 bytes are cleared, one bit
    // for each byte of the page.
    u64 bits[2 * IPAGE_STACK_PAGE_MAX / 64];
    explicit byte_map_t(u32 size) { memset(bits, 0, size / 8); }
    // false when a byte of [a, a + n) was taken already.
    bool take(u32 a, u32 n) {
        // Marks one 64-bit word at a time. For a = 60 and n = 10, the first pass marks bits 60 to
        // 63 of word 0 and the second marks bits 0 to 5 of word 1.
        for (u32 i = a; i < a + n;) {
            u32 w = i / 64, b = i % 64;
            u32 k = 64 - b < a + n - i ? 64 - b : a + n - i;
            u64 mask = (k == 64 ? ~0ull : ((1ull << k) - 1)) << b;
            if (bits[w] & mask) return false;
            bits[w] |= mask;
            i += k;
        }
        return true;
    }
};

}  // namespace

// Returns 1 when the page passes every test: its shape, the infimum at the heap start, the
// supremum 8 bytes later with its marker byte, and the first and last slots pointing to them.
// Every other slot's record and every free-list record must lie in the heap without sharing a
// byte, and used must match.
int ipage_check(const u8* page) {
    shape_t sh;
    if (!shape_read(page, &sh)) return 0;
    const u32 h = sh.heap;
    if (le_read_u16(page + IPAGE_HDR_INFIMUM) != h || le_read_u16(page + IPAGE_HDR_SUPREMUM) != h + 8) return 0;
    if (page[h + 8] != IPAGE_SUPREMUM_BYTE) return 0;
    if (ipage_slot_get(page, 0) != h || ipage_slot_get(page, sh.n - 1) != h + 8) return 0;
    byte_map_t map(sh.size);
    u64 sum = 0;
    for (u32 i = 1; i + 1 < sh.n; i++) {
        u32 off = ipage_slot_get(page, i);
        u32 len = heap_rec_len(page, sh, off);
        if (len == 0 || !map.take(off, len)) return 0;
        sum += len;
    }
    // A cycle comes back to a record already taken, so it fails as an
    // overlap long before the walk's bound.
    u32 at = ipage_free_head_get(page);
    for (u32 k = 0; at != IPAGE_FREE_NONE; k++) {
        if (k >= free_walk_max(sh)) return 0;
        u32 len = heap_rec_len(page, sh, at);
        if (len == 0 || !map.take(at, len)) return 0;
        at = ipage_free_next_get(page + at);
    }
    // The expected used count is the heap start, both fixed records, the live records' lengths, 2
    // bytes for each slot and the trailer; freed records are not counted.
    return ipage_used_get(page) == h + 2 * IPAGE_FIXED_REC_SIZE + sum + 2 * sh.n + PAGE_TRAILER_SIZE ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Space

u32 ipage_max_space(const u8* page) {
    // The longest record that fits without reorganising: the longest free record, or the gap less
    // 2 bytes for the new slot. A gap of 50 with a longest free record of 30 gives 48; with a free
    // record of 60 it gives 60.
    shape_t sh;
    if (!shape_read(page, &sh)) return 0;
    u32 gap = sh.slots_start - sh.top;
    if (gap < 2) return 0;
    u32 longest = 0;
    free_walk(page, sh, [&](u32, u32 len, u32) {
        if (len > longest) longest = len;
        return true;
    });
    return longest >= gap ? longest : gap - 2;
}

// True when r is already at least n bytes long, or when the page offers room for n bytes with 10
// to spare.
int ipage_rec_fits(const rec_t* r, u32 n) {
    return rec_len_get(r) >= n || u64{ipage_max_space(ipage_page_of(r))} >= u64{n} + 10 ? 1 : 0;
}

namespace {

// First fit on the free list, else the heap top; the unlinking and the new
// heap top logged when mtr is given. The caller made sure it fits.
u32 space_take(minitx_t* mtr, u8* page, const shape_t& sh, u32 len) {
    // Hands out the whole free record even when it is longer than len; no remainder is split off.
    u32 found = IPAGE_FREE_NONE, before = IPAGE_FREE_NONE;
    free_walk(page, sh, [&](u32 at, u32 l, u32 prev) {
        if (l < len) return true;
        found = at;
        before = prev;
        return false;
    });
    if (found != IPAGE_FREE_NONE) {
        u16 next = ipage_free_next_get(page + found);
        if (before == IPAGE_FREE_NONE) {
            if (mtr != nullptr) ipage_free_head_set_logged(mtr, page, next);
            else ipage_free_head_set(page, next);
        } else {
            if (mtr != nullptr) ipage_free_next_set_logged(mtr, page + before, next);
            else ipage_free_next_set(page + before, next);
        }
        return found;
    }
    u16 top = static_cast<u16>(sh.top + len);
    if (mtr != nullptr) ipage_heap_top_set_logged(mtr, page, top);
    else ipage_heap_top_set(page, top);
    return sh.top;
}

// Whether a record of len bytes and its slot fit without reorganising: a
// free record of at least len with a gap of 2, or a gap of len + 2.
bool space_fits(const u8* page, const shape_t& sh, u32 len) {
    // The new slot always takes 2 bytes of the gap, so a free record helps only while those 2
    // bytes remain.
    u32 gap = sh.slots_start - sh.top;
    if (gap >= len + 2) return true;
    if (gap < 2) return false;
    bool found = false;
    free_walk(page, sh, [&](u32, u32 l, u32) {
        found = l >= len;
        return !found;
    });
    return found;
}

u32 space_alloc_checked(minitx_t* mtr, u8* page, u32 len) {
    shape_t sh;
    if (!shape_read(page, &sh) || !space_fits(page, sh, len)) return IPAGE_FREE_NONE;
    return space_take(mtr, page, sh, len);
}

}  // namespace

u32 ipage_space_alloc(u8* page, u32 len) { return space_alloc_checked(nullptr, page, len); }

u32 ipage_space_alloc_logged(minitx_t* mtr, u8* page, u32 len) { return space_alloc_checked(mtr, page, len); }

// ---------------------------------------------------------------------------
// Creation

namespace {

// The fields create and reformat share.
void format_fields(u8* frame, u32 h) {
    // Sets used to heap start + both fixed records + 4 slot bytes + trailer, which is what
    // ipage_check expects of a page with two slots and no records.
    ipage_slot_count_set(frame, 2);
    ipage_heap_top_set(frame, static_cast<u16>(h + 2 * IPAGE_FIXED_REC_SIZE));
    ipage_free_head_set(frame, IPAGE_FREE_NONE);
    ipage_infimum_set(frame, static_cast<u16>(h));
    ipage_supremum_set(frame, static_cast<u16>(h + IPAGE_FIXED_REC_SIZE));
    ipage_used_set(frame, static_cast<u16>(h + 2 * IPAGE_FIXED_REC_SIZE + 4 + PAGE_TRAILER_SIZE));
    memset(frame + h + IPAGE_FIXED_REC_SIZE, IPAGE_SUPREMUM_BYTE, IPAGE_FIXED_REC_SIZE);
    ipage_slot_set(frame, 0, static_cast<u16>(h));
    ipage_slot_set(frame, 1, static_cast<u16>(h + IPAGE_FIXED_REC_SIZE));
}

}  // namespace

int ipage_create(minitx_t* mtr, u8* frame) {
    const u32 h = ipage_heap_start(frame);
    if (!heap_start_fits(h, g_page_size)) return 0;
    format_fields(frame, h);
    memset(frame + h, 0, IPAGE_FIXED_REC_SIZE);
    page_mark(mtr, frame);
    // On a type-24 page the fixed records may cover the bytes at 82; they
    // keep their bytes then.
    const u32 c = IPAGE_HDR_CREATION;
    if (c + 8 <= h || c >= h + 2 * IPAGE_FIXED_REC_SIZE) {
        le_write_u32(frame + c, IPAGE_CREATION_LOW);
        le_write_u32(frame + c + 4, IPAGE_CREATION_HIGH);
    }
    return 1;
}

void ipage_create_log(minitx_t* mtr, u8* frame) {
    if (!logs(mtr)) return;
    const buf3_block_t* b = buf3_block_of_frame(frame);
    if (b != nullptr) redo_rec_open(mtr, REDO_IPAGE_CREATE, b->group_id, b->file_id, b->page_no);
}

// Checks the fit before logging, so a page that cannot be formatted leaves no create record.
int ipage_create_logged(minitx_t* mtr, u8* frame) {
    if (!heap_start_fits(ipage_heap_start(frame), g_page_size)) return 0;
    ipage_create_log(mtr, frame);
    return ipage_create(mtr, frame);
}

// Resets the fields without zeroing the infimum or writing the creation stamp. Old records keep
// their bytes, but no slot or free link reaches them.
void ipage_reformat(minitx_t* mtr, u8* frame) {
    format_fields(frame, ipage_heap_start(frame));
    page_mark(mtr, frame);
}

// ---------------------------------------------------------------------------
// Insert

namespace {

rec_t* insert_low(minitx_t* mtr, u8* page, shape_t sh, const rec_t* r, ipage_cursor_t* c) {
    const u32 s = g_page_size;
    const u32 len = rec_len_get(r);
    if (len < IPAGE_REC_MIN || len > s) return nullptr;
    // Reorganises only when neither the gap nor a free record takes the record, and refuses when
    // the free total is under the IPAGE_REORG_MIN fraction of the page or under len + 4. Records
    // move during reorganisation, so the cursor's record and the shape are read again.
    if (sh.slots_start - sh.top < len + 4 && ipage_max_space(page) < len) {
        u32 total = ipage_free_total_get(page);
        if (total < s * IPAGE_REORG_MIN_NUM / IPAGE_REORG_MIN_DEN || total < len + 4) return nullptr;
        if (!ipage_reorganize_logged(mtr, page)) return nullptr;
        c->rec = ipage_slot_rec(page, c->slot);
        if (!shape_read(page, &sh)) return nullptr;
    }
    if (!space_fits(page, sh, len)) return nullptr;
    const u32 used = ipage_used_get(page);
    // Set so that ipage_write_u16 and ipage_write_u32 log against this page.
    mtr->cur_block = buf3_block_of_frame(page);
    u32 off = space_take(mtr, page, sh, len);
    memcpy(page + off, r, len);
    bytes_log(mtr, page, off, len);
    const u32 n = sh.n + 1;
    ipage_slot_count_write(mtr, page, static_cast<u16>(n));
    ipage_used_write(mtr, page, static_cast<u16>(used + len + 2));
    if (c->slot == n - 3) {
        // Just before the supremum: the supremum's slot moves down and the
        // new one takes its place, in one 4-byte write.
        u32 sup = ipage_slot_get(page, n - 2);
        // Slot n - 1 has the lower address, so when written little-endian the low half, sup, lands
        // in slot n - 1 and off lands in slot n - 2. For example, with 4 old slots and the cursor
        // at slot 2, the record takes slot 3 and the supremum slot 4.
        ipage_write_u32(mtr, page + ipage_slot_offset(n - 1), sup | (off << 16));
    } else {
        u32 at, bytes;
        // Otherwise the slots after the cursor shift, their bytes are logged as one block, and the
        // new offset goes into slot c->slot + 1.
        slots_open(page, sh.n, c->slot, &at, &bytes);
        bytes_log(mtr, page, at, bytes);
        ipage_write_u16(mtr, page + ipage_slot_offset(c->slot + 1u), static_cast<u16>(off));
    }
    mtr->cur_block = nullptr;
    page_mark(mtr, page);
    return page + off;
}

}  // namespace

rec_t* ipage_rec_insert(minitx_t* mtr, const rec_t* r, ipage_cursor_t* c) {
    if (r == nullptr || c == nullptr || c->rec == nullptr) return nullptr;
    u8* page = ipage_page_of(c->rec);
    shape_t sh;
    // The record goes after the cursor, so a cursor on the supremum, the last slot, is refused.
    if (!shape_read(page, &sh) || !cursor_ok(c, sh) || c->slot == sh.n - 1) return nullptr;
    const u32 mode = mtr->log_mode;
    if (filtered(mtr, page)) mtr->log_mode = MINITX_LOG_NONE;
    rec_t* out = insert_low(mtr, page, sh, r, c);
    mtr->log_mode = mode;
    return out;
}

rec_t* ipage_tuple_insert(minitx_t* mtr, const tuple_t* t, ipage_cursor_t* c) {
    alignas(16) u8 buf[REC_BUILD_BUF_SIZE];
    // Builds the record in a stack buffer and inserts nothing when the build fails.
    rec_t* r = rec_build(t, buf, sizeof buf);
    return r != nullptr ? ipage_rec_insert(mtr, r, c) : nullptr;
}

// ---------------------------------------------------------------------------
// Delete

void ipage_rec_delete_low(u8* page, u32 s) {
    // Performs the delete without logging and without checking s, which must be a user record's
    // slot. The record goes onto the head of the free list with its bytes kept, and used drops by
    // its length plus 2.
    const u32 n = ipage_slot_count_get(page);
    const u32 off = ipage_slot_get(page, s);
    const u32 len = rec_len_get(page + off);
    ipage_slot_count_set(page, static_cast<u16>(n - 1));
    u32 at, bytes;
    slots_close(page, n, s, &at, &bytes);
    ipage_free_next_set(page + off, ipage_free_head_get(page));
    ipage_free_head_set(page, static_cast<u16>(off));
    ipage_used_set(page, static_cast<u16>(ipage_used_get(page) - (len + 2)));
}

void ipage_rec_delete_logged(minitx_t* mtr, u8* page, u32 s) {
    const u32 n = ipage_slot_count_get(page);
    const u32 off = ipage_slot_get(page, s);
    const u32 len = rec_len_get(page + off);
    ipage_slot_count_set_logged(mtr, page, static_cast<u16>(n - 1));
    u32 at, bytes;
    slots_close(page, n, s, &at, &bytes);
    bytes_log(mtr, page, at, bytes);
    ipage_free_next_set_logged(mtr, page + off, ipage_free_head_get(page));
    ipage_free_head_write(mtr, page, static_cast<u16>(off));
    ipage_used_write(mtr, page, static_cast<u16>(ipage_used_get(page) - (len + 2)));
}

int ipage_rec_delete(minitx_t* mtr, ipage_cursor_t* c) {
    if (c == nullptr || c->rec == nullptr) return 0;
    u8* page = ipage_page_of(c->rec);
    shape_t sh;
    if (!shape_read(page, &sh) || !cursor_ok(c, sh)) return 0;
    const u32 s = c->slot;
    // Never deletes the infimum (slot 0), the supremum (last slot) or a record whose length fails
    // the check.
    if (s == 0 || s + 1 >= sh.n || heap_rec_len(page, sh, ipage_rec_offset(c->rec)) == 0) return 0;
    mtr->cur_block = buf3_block_of_frame(page);
    ipage_rec_delete_logged(mtr, page, s);
    // The record that followed now holds the deleted one's slot.
    c->rec = ipage_slot_rec(page, s);
    mtr->cur_block = nullptr;
    page_mark(mtr, page);
    return 1;
}
