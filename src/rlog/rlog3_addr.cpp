/*
 * Converts between redo log addresses, stream pages and byte offsets in log files, and reads and
 * writes the 16-byte page header fields in little-endian order. Every result depends on
 * g_rlog_page_size (P), since window pages W = 2^28 / P and header pages H = 4096 / P come from
 * it, so the size must be set before addresses are built or decoded.
 */
#include "rlog/rlog3_addr.h"

#include "os/os_mem.h"
#include "util/util_byte.h"

// Holds 512 until rlog3_page_size_set accepts another size.
u32 g_rlog_page_size = 512;

int rlog3_page_size_valid(u32 page_size) {
    return page_size == 512 || page_size == 1024 || page_size == 2048;
}

int rlog3_page_size_set(u32 page_size) {
    if (!rlog3_page_size_valid(page_size)) return 0;
    g_rlog_page_size = page_size;
    return 1;
}

lsn_t rlog3_lsn_from_pos(u32 window, u32 page, u16 offset) {
    u32 w = window, p = page, o = offset & RLOG3_OFFSET_MASK;
    u32 wp = rlog3_window_pages();
    // With P = 512, (3, 5, 16) becomes (3, 4, 512), the end of page 4, and (3, 0, 10) becomes (2,
    // W-1, 512); at window 0 page 0 there is no earlier page and the offset stays.
    if (o <= RLOG3_PAGE_HDR_SIZE) {
        if (p > 0) {
            p--;
            o = g_rlog_page_size;
        } else if (w > 0) {
            w--;
            p = wp - 1;
            o = g_rlog_page_size;
        }
    }
    // A page past the window carries: page W+2 of window 3 gives window 4, page 2.
    u32 high = w + p / wp;
    u32 low = ((p % wp) << RLOG3_OFFSET_BITS) | o;
    return lsn_make(high, low);
}

namespace {

// a's page lies before the page (w, q) in stream order.
bool page_before(lsn_t a, u32 w, u32 q) {
    u32 wa = rlog3_lsn_window(a), qa = rlog3_lsn_page(a);
    return wa < w || (wa == w && qa < q);
}

// Pages from (w, q) to (w2, q2), the second not before the first.
u64 pages_between(u32 w, u32 q, u32 w2, u32 q2) {
    // With W = 524288, (3, 10) to (4, 2) is 524288 + 2 - 10 = 524280 pages.
    return static_cast<u64>(w2 - w) * rlog3_window_pages() + q2 - q;
}

}  // namespace

u64 rlog3_lsn_page_distance(lsn_t a, lsn_t b) {
    if (a == b) return 0;
    u32 wb = rlog3_lsn_window(b), qb = rlog3_lsn_page(b);
    // b is expected later; an earlier b has no pages to count.
    if (page_before(b, rlog3_lsn_window(a), rlog3_lsn_page(a))) return 0;
    // Both ends count, so two different addresses on one page give 1.
    return pages_between(rlog3_lsn_window(a), rlog3_lsn_page(a), wb, qb) + 1;
}

u64 rlog3_lsn_file_page(lsn_t a, u32 first_window, u32 first_page) {
    u32 h = rlog3_hdr_pages();
    // With the first log page at (3, 5) and a on (3, 8), this gives H + 3, which is 11 when P =
    // 512.
    if (a == LSN_NULL || page_before(a, first_window, first_page)) return h;
    return h + pages_between(first_window, first_page, rlog3_lsn_window(a), rlog3_lsn_page(a));
}

i64 rlog3_file_lsn_offset(os_file_t file, lsn_t a) {
    u32 ps = g_rlog_page_size;
    os_aligned_buf page(ps);
    if (!page || !os_file_read_at(file, RLOG3_FILE_HDR_BYTES, page.get(), ps)) return -1;
    u32 w0 = le_read_u32(page.get() + RLOG3_PAGE_WINDOW);
    u32 q0 = le_read_u32(page.get() + RLOG3_PAGE_NO);
    u32 w = rlog3_lsn_window(a), q = rlog3_lsn_page(a);

    // The file starts on the page right after a's page: a ends the page
    // before it. The next window counts only when a's page closes its window.
    bool same_window_next = w0 == w && q0 == q + 1;
    bool next_window_first = w0 == w + 1 && q0 == 0 && q == rlog3_window_pages() - 1;
    if (same_window_next || next_window_first) return 0;
    if (page_before(a, w0, q0)) return RLOG3_FILE_HDR_BYTES;
    // With P = 512, the first page at (3, 5) and a on (3, 7), this gives 4096 + 2 * 512 = 5120.
    return static_cast<i64>(RLOG3_FILE_HDR_BYTES + pages_between(w0, q0, w, q) * ps);
}

void rlog3_page_hdr_init(u8* page, u32 window, u32 page_count, u32 magic) {
    u32 wp = rlog3_window_pages();
    // A page_count of W + 1 is written as page 1 of the next window.
    le_write_u32(page + RLOG3_PAGE_WINDOW, window + page_count / wp);
    le_write_u32(page + RLOG3_PAGE_NO, page_count % wp);
    // A fresh page holds only its header, so its used data ends at byte 16.
    le_write_u16(page + RLOG3_PAGE_USED, static_cast<u16>(RLOG3_PAGE_HDR_SIZE));
    le_write_u16(page + RLOG3_PAGE_MTR_END, 0);
    le_write_u32(page + RLOG3_PAGE_MAGIC, magic);
}

u32 rlog3_page_window_get(const u8* page) { return le_read_u32(page + RLOG3_PAGE_WINDOW); }
u32 rlog3_page_no_get(const u8* page) { return le_read_u32(page + RLOG3_PAGE_NO); }

lsn_t rlog3_page_end_lsn(const u8* page) {
    // A page with used 16 has no data and gives the end of the page before it.
    return rlog3_lsn_from_pos(rlog3_page_window_get(page), rlog3_page_no_get(page), rlog3_page_used_get(page));
}

u16 rlog3_page_used_get(const u8* page) { return le_read_u16(page + RLOG3_PAGE_USED); }
void rlog3_page_used_set(u8* page, u16 used) { le_write_u16(page + RLOG3_PAGE_USED, used); }
u16 rlog3_page_mtr_end_get(const u8* page) { return le_read_u16(page + RLOG3_PAGE_MTR_END); }
void rlog3_page_mtr_end_set(u8* page, u16 end) { le_write_u16(page + RLOG3_PAGE_MTR_END, end); }
u32 rlog3_page_magic_get(const u8* page) { return le_read_u32(page + RLOG3_PAGE_MAGIC); }
void rlog3_page_magic_set(u8* page, u32 magic) { le_write_u32(page + RLOG3_PAGE_MAGIC, magic); }
void rlog3_page_window_set(u8* page, u32 window) { le_write_u32(page + RLOG3_PAGE_WINDOW, window); }
void rlog3_page_no_set(u8* page, u32 page_no) { le_write_u32(page + RLOG3_PAGE_NO, page_no); }
