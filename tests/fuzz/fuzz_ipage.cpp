// Index page bytes from outside, on a page buffer exactly a page long so
// that a read or write past it is seen. A page that fails the check is
// refused by the reorganisation and the apply twins, unchanged, and every
// other operation stays inside it. A page that passes has its records
// walked and decoded, and on copies the reorganisation, the twins, the
// logged insert, delete and reorganisation and a range copy each give a
// page that passes again and holds what it must.
//
// Input: the layout to decode with (index, modulo their count); a choice
// byte (which slots the operations take); then the page's bytes (4096, the
// rest zero).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dta/ipage.h"
#include "dta/rec_decode.h"
#include "fuzz_rec_util.h"
#include "fuzz_target.h"
#include "knl/minitx.h"

namespace {

constexpr u32 PAGE = 4096;
using bytes_t = std::vector<u8>;
using zt_rec_test::Page;

std::vector<bytes_t> user_records(const u8* page) {
    std::vector<bytes_t> out;
    u32 n = ipage_slot_count_get(page);
    for (u32 i = 1; i + 1 < n; i++) {
        const rec_t* r = ipage_slot_rec(page, i);
        out.emplace_back(r, r + rec_len_get(r));
    }
    return out;
}

void copy(Page* to, const Page& from) { memcpy(to->base(), const_cast<Page&>(from).base(), PAGE); }

// The page passes the check and holds exactly these records in order.
void expect(const u8* page, const std::vector<bytes_t>& recs) {
    if (!ipage_check(page) || user_records(page) != recs) abort();
}

// A record for the twins and inserts: one of the page's, or a short one.
bytes_t some_record(const std::vector<bytes_t>& recs, u8 k) {
    if (!recs.empty()) return recs[k % recs.size()];
    return {0x00, 0x08, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
}

// The operations that must refuse a page that fails the check, and those
// that only have to stay inside it.
void on_failing_page(minitx_t* m, Page* page, u8 k) {
    u8* p = page->base();
    bytes_t was(p, p + PAGE);
    bytes_t r = some_record({}, k);
    const u32 off = IPAGE_HEAP_START + k;
    if (ipage_reorganize(m, p) != 0) abort();
    if (ipage_apply_insert(m, r.data(), static_cast<u32>(r.size()), p + off) != nullptr) abort();
    if (ipage_apply_delete(m, p + off) != 0) abort();
    if (memcmp(p, was.data(), PAGE) != 0) abort();
    ipage_cursor_t c;
    u16 slot = static_cast<u16>(k % 4);
    u32 at = ipage_slot_get(p, slot);
    ipage_cursor_set(&c, p + (at < PAGE ? at : 0), slot);
    ipage_rec_insert(m, r.data(), &c);
    ipage_cursor_set(&c, p + (at < PAGE ? at : 0), slot);
    ipage_rec_delete(m, &c);
    ipage_reorganize_logged(m, p);
}

}  // namespace

ZT_FUZZ_TARGET(ipage) {
    if (size < 2) return 0;
    zt_fuzz_rec::layouts_t* l = zt_fuzz_rec::layouts();
    const tuple_t* tpl = l->all[data[0] % l->all.size()];
    const u8 k = data[1];
    Page page(PAGE, 20);
    memset(page.base(), 0, PAGE);
    memcpy(page.base(), data + 2, size - 2 < PAGE ? size - 2 : PAGE);
    u8* p = page.base();
    minitx_t m;
    minitx_start(&m, 5);
    minitx_log_mode_set(&m, MINITX_LOG_NONE);
    // The readers stay inside the page whatever it holds.
    ipage_max_space(p);
    ipage_gap_get(p);
    ipage_free_total_get(p);
    ipage_rec_slot_find(p + IPAGE_HEAP_START + k);
    if (!ipage_check(p)) {
        on_failing_page(&m, &page, k);
        minitx_commit(&m);
        return 0;
    }
    const std::vector<bytes_t> recs = user_records(p);
    const u32 n = static_cast<u32>(recs.size());
    arena_t* heap = arena_create(1024);
    for (u32 i = 1; i <= n; i++) rec_to_tuple_new(ipage_slot_rec(p, i), tpl, heap, REC_ALL_COLUMNS);
    arena_free(heap);

    // Reorganised: the same records, compact.
    Page a(PAGE, 20);
    copy(&a, page);
    if (ipage_reorganize(&m, a.base()) != 1) abort();
    expect(a.base(), recs);
    if (ipage_gap_get(a.base()) != ipage_free_total_get(a.base()) || ipage_free_head_get(a.base()) != IPAGE_FREE_NONE)
        abort();
    // The twins: one record deleted, one inserted.
    if (n > 0) {
        Page b(PAGE, 20);
        copy(&b, page);
        u32 s = 1 + k % n;
        if (ipage_apply_delete(&m, ipage_slot_rec(b.base(), s)) != 1) abort();
        std::vector<bytes_t> less = recs;
        less.erase(less.begin() + (s - 1));
        expect(b.base(), less);
    }
    bytes_t r = some_record(recs, k);
    const u32 after = k % (n + 1);
    {
        Page c(PAGE, 20);
        copy(&c, page);
        rec_t* in = ipage_apply_insert(&m, r.data(), static_cast<u32>(r.size()), ipage_slot_rec(c.base(), after));
        std::vector<bytes_t> more = recs;
        if (in != nullptr) more.insert(more.begin() + after, r);
        expect(c.base(), more);
    }
    // The logged operations under log mode 104, on one copy in turn.
    Page d(PAGE, 20);
    copy(&d, page);
    std::vector<bytes_t> model = recs;
    ipage_cursor_t cur;
    ipage_cursor_set(&cur, ipage_slot_rec(d.base(), after), static_cast<u16>(after));
    if (ipage_rec_insert(&m, r.data(), &cur) != nullptr) model.insert(model.begin() + after, r);
    expect(d.base(), model);
    if (!model.empty()) {
        u32 s = 1 + (k >> 2) % static_cast<u32>(model.size());
        ipage_cursor_set(&cur, ipage_slot_rec(d.base(), s), static_cast<u16>(s));
        if (ipage_rec_delete(&m, &cur) != 1) abort();
        model.erase(model.begin() + (s - 1));
        expect(d.base(), model);
    }
    if (ipage_reorganize_logged(&m, d.base()) != 1) abort();
    expect(d.base(), model);
    // A range of the page copied to an empty one.
    if (n > 0) {
        Page e(PAGE, 20);
        memset(e.base(), 0, PAGE);
        le_write_u32(e.base() + PAGE_HDR_TYPE, 20);
        ipage_create(&m, e.base());
        u32 first = 1 + k % n, last = first + (k >> 4) % (n - first + 1);
        int ok = ipage_recs_copy(&m, ipage_slot_rec(p, first), ipage_slot_rec(p, last), e.base());
        expect(p, recs);
        expect(e.base(), ok ? std::vector<bytes_t>(recs.begin() + (first - 1), recs.begin() + last)
                            : std::vector<bytes_t>());
    }
    minitx_commit(&m);
    return 0;
}
