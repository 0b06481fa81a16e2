/*
 * Implements the value-slot operations on one page of the database. Each public function opens its
 * own mini-transaction on the given database, fetches the slot page X-latched through slot_page,
 * reads or writes a slot's flag byte and value word, and commits before returning, also on paths
 * that change nothing. vslot_create and vslot_drop address slots by index, while vslot_get and
 * vslot_next take a page address and byte offset that is_slot checks first. vslot_next turns a
 * created slot into one in use and later steps its value, with vslot_would_pass deciding when the
 * range ends.
 */
#include "dta/vslot.h"

#include "knl/buf3.h"
#include "knl/minitx.h"

namespace {

// The slot page of the database, X-latched in mtr.
u8* slot_page(minitx_t* mtr) {
    page_addr_t a = {VSLOT_GROUP, VSLOT_FILE, VSLOT_PAGE};
    return buf3_page_get(mtr, &a, BUF3_GET_WAIT, BUF3_LATCH_X);
}

// The address and offset name a slot of the slot page.
bool is_slot(const page_addr_t* a, u32 offset) {
    if (a == nullptr || a->group_id != VSLOT_GROUP || a->file_id != VSLOT_FILE || a->page_no != VSLOT_PAGE) return false;
    // An offset between slots, such as 40, fails the modulo test; the offset just past the last
    // slot fails the count test below.
    if (offset < VSLOT_START || (offset - VSLOT_START) % VSLOT_SIZE != 0) return false;
    return (offset - VSLOT_START) / VSLOT_SIZE < vslot_count();
}

i64 value_read(minitx_t* mtr, const u8* slot) { return static_cast<i64>(minitx_read_u64(mtr, slot + 1)); }

}  // namespace

i32 vslot_create(u16 db_id, i64 start) {
    minitx_t mtr;
    minitx_start(&mtr, db_id);
    u8* page = slot_page(&mtr);
    i32 taken = -1;
    for (u32 i = 0; i < vslot_count(); i++) {
        u8* slot = page + vslot_offset(i);
        if (minitx_read_u8(&mtr, slot) != VSLOT_FREE) continue;
        minitx_write_u8(&mtr, slot, VSLOT_CREATED);
        minitx_write_u64(&mtr, slot + 1, static_cast<u64>(start));
        taken = static_cast<i32>(i);
        break;
    }
    // Commits even when no slot was free, so the page latch is released on both paths.
    minitx_commit(&mtr);
    return taken;
}

i32 vslot_drop(u16 db_id, i32 index) {
    if (index < 0 || static_cast<u32>(index) >= vslot_count()) return -1;
    minitx_t mtr;
    minitx_start(&mtr, db_id);
    // Only the flag is reset; the old value stays until vslot_create overwrites it.
    minitx_write_u8(&mtr, slot_page(&mtr) + vslot_offset(static_cast<u32>(index)), VSLOT_FREE);
    minitx_commit(&mtr);
    return 0;
}

i64 vslot_get(u16 db_id, const page_addr_t* addr, u32 offset) {
    if (!is_slot(addr, offset)) return 0;
    minitx_t mtr;
    minitx_start(&mtr, db_id);
    i64 v = value_read(&mtr, slot_page(&mtr) + offset);
    minitx_commit(&mtr);
    return v;
}

i64 vslot_next(u16 db_id, const page_addr_t* addr, u32 offset, i64 inc, i64 max, i64 min, i32 cycle, i32* ok) {
    *ok = 0;
    if (!is_slot(addr, offset)) return 0;
    minitx_t mtr;
    minitx_start(&mtr, db_id);
    u8* slot = slot_page(&mtr) + offset;
    i64 v = value_read(&mtr, slot);
    if (minitx_read_u8(&mtr, slot) == VSLOT_CREATED) {
        // The first value handed out is the start value itself.
        minitx_write_u8(&mtr, slot, VSLOT_IN_USE);
        minitx_commit(&mtr);
        *ok = 1;
        return v;
    }
    i64 next;
    if (vslot_would_pass(inc, max, min, v)) {
        if (cycle == 0) {
            minitx_commit(&mtr);
            return 0;
        }
        next = inc <= 0 ? max : min;
    } else {
        next = v + inc;
    }
    minitx_write_u64(&mtr, slot + 1, static_cast<u64>(next));
    minitx_commit(&mtr);
    *ok = 1;
    return next;
}

int vslot_would_pass(i64 inc, i64 max, i64 min, i64 v) {
    // Differences of two i64 taken in u64 are exact when the first is the
    // larger; a negated i64 is taken in u64 too.
    if (inc > 0) {
        if (v > max) return 1;
        // Example: inc 5, max 10, v 7 gives max - v = 3, below 5, so it passes, as 7 + 5 would be
        // 12.
        return static_cast<u64>(inc) > static_cast<u64>(max) - static_cast<u64>(v) ? 1 : 0;
    }
    if (v < min) return 1;
    // For inc = INT64_MIN the negation gives 2^63 exactly; inc 0 gives 0, which never passes once
    // v is at least min.
    return u64{0} - static_cast<u64>(inc) > static_cast<u64>(v) - static_cast<u64>(min) ? 1 : 0;
}
