// Index pages: reorganisation, range copies and moves, in-place updates,
// the unlogged twins the redo appliers run, and the copies a logged change
// is diffed against.
//
// Where the operations go beyond their first design, for safety:
//   - a range copy or move checks that first and last are user records of
//     one page in slot order, that the destination is another page and that
//     it can take every record (before each, a total free of L + 4 and of
//     S x 10 / 200); it checks each insert and deletes from the source only
//     once every copy is in, so a refusal leaves both pages as they were;
//   - an update tries every field on a copy first and changes nothing when
//     one is refused;
//   - a copy of a page over 16 KiB that the memory pool cannot give fails
//     the operation before anything changes.
#include <cstring>

#include "ctl/ctl_sys.h"
#include "dta/ipage.h"
#include "dta/ipage_int.h"
#include "knl/minitx.h"
#include "knl/redo_rec.h"
#include "util/util_mpool.h"

using namespace ipage_int;

// ---------------------------------------------------------------------------
// Log copies

namespace {

// A page-sized buffer of a log copy: the stack area or a pool block.
u8* log_copy_area(ipage_log_copy_t* copy, int* failed) {
    copy->heap = nullptr;
    copy->data = nullptr;
    if (g_page_size <= IPAGE_STACK_PAGE_MAX) {
        copy->data = copy->stack;
    } else {
        copy->heap = static_cast<u8*>(mpool_alloc(g_page_size));
        if (copy->heap == nullptr) {
            if (failed != nullptr) *failed = 1;
            return nullptr;
        }
        copy->data = copy->heap;
    }
    return copy->data;
}

}  // namespace

namespace {

// The start both log copies share: nothing to copy under log mode 104.
u8* log_copy_begin(minitx_t* mtr, ipage_log_copy_t* copy, int* failed) {
    copy->heap = nullptr;
    copy->data = nullptr;
    if (failed != nullptr) *failed = 0;
    return logs(mtr) ? log_copy_area(copy, failed) : nullptr;
}

}  // namespace

u8* ipage_copy_for_log(minitx_t* mtr, const u8* frame, ipage_log_copy_t* copy, int* failed) {
    u8* d = log_copy_begin(mtr, copy, failed);
    if (d != nullptr) memcpy(d, frame, g_page_size);
    return d;
}

u8* ipage_rec_copy_for_log(minitx_t* mtr, const rec_t* r, ipage_log_copy_t* copy, int* failed) {
    u8* d = log_copy_begin(mtr, copy, failed);
    if (d == nullptr) return nullptr;
    const u32 off = ipage_rec_offset(r);
    u32 len = rec_len_get(r);
    if (u64{off} + len > g_page_size) len = g_page_size - off;
    memcpy(d + off, r, len);
    return d;
}

void ipage_copy_free(ipage_log_copy_t* copy) {
    mpool_free(copy->heap);
    copy->heap = nullptr;
    copy->data = nullptr;
}

namespace {

// A log copy that frees itself.
struct log_copy_guard_t {
    ipage_log_copy_t c;
    ~log_copy_guard_t() { ipage_copy_free(&c); }
};

// A full copy of a page whatever the log mode: for undoing and diffing.
u8* undo_copy(const u8* page, ipage_log_copy_t* copy) {
    u8* d = log_copy_area(copy, nullptr);
    if (d != nullptr) memcpy(d, page, g_page_size);
    return d;
}

// The log mode for the length of a scope.
struct mode_guard_t {
    minitx_t* mtr;
    u32 saved;
    mode_guard_t(minitx_t* m, u32 mode) : mtr(m), saved(m->log_mode) { m->log_mode = mode; }
    ~mode_guard_t() { mtr->log_mode = saved; }
};

}  // namespace

// ---------------------------------------------------------------------------
// Reorganisation

void ipage_rec_append(u8* page, const rec_t* r) {
    const u32 len = rec_len_get(r);
    const u32 off = ipage_heap_top_get(page);
    memcpy(page + off, r, len);
    ipage_heap_top_set(page, static_cast<u16>(off + len));
    const u32 n = ipage_slot_count_get(page);
    const u16 sup = ipage_slot_get(page, n - 1);
    ipage_slot_set(page, n - 1, static_cast<u16>(off));
    ipage_slot_set(page, n, sup);
    ipage_slot_count_set(page, static_cast<u16>(n + 1));
    ipage_used_set(page, static_cast<u16>(ipage_used_get(page) + len + 2));
}

void ipage_recs_append(u8* page, const u8* from) {
    const u32 n = ipage_slot_count_get(from);
    for (u32 i = 1; i + 1 < n; i++) ipage_rec_append(page, ipage_slot_rec(from, i));
}

int ipage_reorganize(minitx_t* mtr, u8* frame) {
    if (!ipage_check(frame)) return 0;
    if (ipage_slot_count_get(frame) == 2) {
        ipage_reformat(mtr, frame);
        return 1;
    }
    // The records are walked in the copy, whose page they must find by
    // rounding down: the copy starts at a multiple of the page size.
    scratch_t tmp;
    if (tmp.page == nullptr) return 0;
    memcpy(tmp.page, frame, g_page_size);
    ipage_reformat(mtr, frame);
    ipage_recs_append(frame, tmp.page);
    page_mark(mtr, frame);
    return 1;
}

int ipage_reorganize_logged(minitx_t* mtr, u8* frame) {
    if (ipage_free_total_get(frame) == ipage_gap_get(frame)) return 1;
    log_copy_guard_t lc;
    int failed = 0;
    u8* copy = ipage_copy_for_log(mtr, frame, &lc.c, &failed);
    if (failed) return 0;
    int ok;
    {
        mode_guard_t g(mtr, MINITX_LOG_NONE);
        ok = ipage_reorganize(mtr, frame);
    }
    if (ok && copy != nullptr) redo_rec_page_diff(mtr, copy, frame);
    return ok;
}

// ---------------------------------------------------------------------------
// Range copy and move

namespace {

// Whether the range copy logs at all: not under 104, nor when the
// mini-transaction logs only one page and the server is not in mode 1 or 4.
bool range_logged(const minitx_t* mtr) {
    if (!logs(mtr)) return false;
    if (mtr->log_page_no == MINITX_NO_PAGE) return true;
    u32 mode = ctl_server_mode_get();
    return mode == 1 || mode == 4;
}

int range_copy(minitx_t* mtr, rec_t* first, rec_t* last, u8* dest, bool move) {
    if (mtr == nullptr || first == nullptr || last == nullptr || dest == nullptr) return 0;
    u8* src = ipage_page_of(first);
    if (ipage_page_of(last) != src || ipage_page_of(dest) != dest || dest == src) return 0;
    shape_t ss, ds;
    if (!shape_read(src, &ss) || !shape_read(dest, &ds)) return 0;
    const u32 a = ipage_rec_slot_find(first), b = ipage_rec_slot_find(last);
    if (a == IPAGE_SLOT_NONE || b == IPAGE_SLOT_NONE || a == 0 || b + 1 >= ss.n || a > b) return 0;
    // Room for every record in turn, before anything changes.
    const u32 s = g_page_size;
    u64 total = ipage_free_total_get(dest);
    for (u32 i = a; i <= b; i++) {
        u32 len = heap_rec_len(src, ss, ipage_slot_get(src, i));
        if (len == 0 || total < len + 4 || total < s * IPAGE_REORG_MIN_NUM / IPAGE_REORG_MIN_DEN) return 0;
        total -= len + 2;
    }
    log_copy_guard_t dest_copy, src_copy;
    if (undo_copy(dest, &dest_copy.c) == nullptr) return 0;
    if (move && undo_copy(src, &src_copy.c) == nullptr) return 0;
    const bool logged = range_logged(mtr);
    {
        mode_guard_t g(mtr, MINITX_LOG_NONE);
        ipage_cursor_t c;
        ipage_cursor_set(&c, ipage_slot_rec(dest, 0), 0);
        for (u32 i = a; i <= b; i++) {
            rec_t* r = ipage_rec_insert(mtr, ipage_slot_rec(src, i), &c);
            if (r == nullptr) {
                memcpy(dest, dest_copy.c.data, s);
                return 0;
            }
            ipage_cursor_set(&c, r, static_cast<u16>(c.slot + 1));
        }
    }
    if (logged) redo_rec_page_diff(mtr, dest_copy.c.data, dest);
    if (!move) return 1;
    {
        mode_guard_t g(mtr, MINITX_LOG_NONE);
        ipage_cursor_t c;
        ipage_cursor_set(&c, first, static_cast<u16>(a));
        for (u32 i = a; i <= b; i++) ipage_rec_delete(mtr, &c);
    }
    if (logged) redo_rec_page_diff(mtr, src_copy.c.data, src);
    return 1;
}

}  // namespace

int ipage_recs_copy(minitx_t* mtr, rec_t* first, rec_t* last, u8* dest) {
    return range_copy(mtr, first, last, dest, false);
}

int ipage_recs_move(minitx_t* mtr, rec_t* first, rec_t* last, u8* dest) {
    return range_copy(mtr, first, last, dest, true);
}

// ---------------------------------------------------------------------------
// Update

rec_t* ipage_rec_update(minitx_t* mtr, const tuple_t* tpl, rec_t** rp, const util_list_t<ipage_list_node_t>* fields,
                        const util_list_t<ipage_list_node_t>* values) {
    if (mtr == nullptr || tpl == nullptr || rp == nullptr || *rp == nullptr || fields == nullptr || values == nullptr)
        return nullptr;
    rec_t* r = *rp;
    u8* page = ipage_page_of(r);
    shape_t sh;
    if (!shape_read(page, &sh)) return nullptr;
    const u32 off = ipage_rec_offset(r);
    const u32 len = heap_rec_len(page, sh, off);
    if (len == 0) return nullptr;
    // Every field is updated on a copy first; the page changes only when
    // all of them were accepted.
    scratch_t tmp;
    if (tmp.page == nullptr) return nullptr;
    memcpy(tmp.page, page, g_page_size);
    rec_t* t = tmp.page + off;
    const ipage_list_node_t* f = fields->first;
    const ipage_list_node_t* v = values->first;
    for (; f != nullptr && v != nullptr; f = f->next, v = v->next) {
        if (f->data == nullptr || v->data == nullptr) return nullptr;
        u16 n = *static_cast<const u16*>(f->data);
        if (n >= tpl->n_fields) continue;
        if (rec_field_update(tpl, t, n, static_cast<const val_t*>(v->data)) != 0) return nullptr;
    }
    // The copy takes the old bytes, the page the new ones, so the copy is
    // what the record diff compares against.
    for (u32 i = 0; i < len; i++) {
        u8 x = page[off + i];
        page[off + i] = t[i];
        t[i] = x;
    }
    if (logs(mtr)) redo_rec_rec_diff(mtr, tmp.page, page, r);
    page_mark(mtr, page);
    return r;
}

// ---------------------------------------------------------------------------
// Apply twins

rec_t* ipage_apply_insert(minitx_t* mtr, const rec_t* r, u32 n, rec_t* after) {
    // The logged bytes hold at least the shortest record before its length
    // is read.
    if (r == nullptr || after == nullptr || n < IPAGE_REC_MIN || rec_len_get(r) != n) return nullptr;
    u8* page = ipage_page_of(after);
    if (!ipage_check(page)) return nullptr;
    shape_t sh;
    shape_read(page, &sh);
    const u32 s = ipage_rec_slot_find(after);
    if (s == IPAGE_SLOT_NONE || s + 1 >= sh.n) return nullptr;
    const u32 off = ipage_space_alloc(page, n);
    if (off == IPAGE_FREE_NONE) return nullptr;
    memcpy(page + off, r, n);
    ipage_slot_count_set(page, static_cast<u16>(sh.n + 1));
    ipage_used_set(page, static_cast<u16>(ipage_used_get(page) + n + 2));
    u32 at, bytes;
    slots_open(page, sh.n, s, &at, &bytes);
    ipage_slot_set(page, s + 1, static_cast<u16>(off));
    page_mark(mtr, page);
    return page + off;
}

int ipage_apply_delete(minitx_t* mtr, rec_t* r) {
    if (r == nullptr) return 0;
    u8* page = ipage_page_of(r);
    if (!ipage_check(page)) return 0;
    const u32 s = ipage_rec_slot_find(r);
    if (s == IPAGE_SLOT_NONE || s == 0 || s + 1 >= ipage_slot_count_get(page)) return 0;
    ipage_rec_delete_low(page, s);
    page_mark(mtr, page);
    return 1;
}
