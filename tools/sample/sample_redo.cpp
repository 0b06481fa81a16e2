// The sample's redo log headers for a new server, and the addresses a made
// database's pages take their LSNs from.
#include <cstring>

#include "rlog/rlog3_addr.h"
#include "rlog/rlog3_hdr.h"
#include "os/os_file.h"
#include "os/os_mem.h"
#include "sample_int.h"

// Gives each page from first_page on per_page LSNs in window 0, evenly spaced after the page
// header: with 1000 bytes past the header and per_page 4, step is 250 and the offsets are the
// header plus 250, 500, 750 and 1000. *end keeps the last one, or LSN_NULL when pages is 0.
void sample_make_lsns(u32 first_page, u32 pages, u32 per_page, std::vector<lsn_t>* out, lsn_t* end, u32* used) {
    u32 step = (g_rlog_page_size - RLOG3_PAGE_HDR_SIZE) / per_page;
    out->clear();
    *end = LSN_NULL;
    for (u32 q = first_page; q < first_page + pages; q++)
        for (u32 k = 1; k <= per_page; k++) {
            *end = rlog3_lsn_from_pos(0, q, static_cast<u16>(RLOG3_PAGE_HDR_SIZE + k * step));
            out->push_back(*end);
        }
    *used = first_page + pages;
}

// Writes pages log pages, numbered from first_page, into an existing file at first_page x page
// size. Each page is marked used and mini-transaction-ended up to its full length.
int sample_make_log_pages(const char* path, u32 magic, u32 first_page, u32 pages) {
    u32 ps = g_rlog_page_size;
    os_aligned_buf buf(static_cast<size_t>(pages) * ps);
    if (!buf) return SAMPLE_ERR_MEMORY;
    for (u32 i = 0; i < pages; i++) {
        u8* p = buf.get() + static_cast<size_t>(i) * ps;
        rlog3_page_hdr_init(p, 0, first_page + i, magic);
        rlog3_page_used_set(p, static_cast<u16>(ps));
        rlog3_page_mtr_end_set(p, static_cast<u16>(ps));
    }
    os_file_t f = os_file_open_existing(path, OS_FILE_SYNC);
    if (f == OS_FILE_NONE) return SAMPLE_ERR_IO;
    bool ok = os_file_write_at(f, static_cast<u64>(first_page) * ps, buf.get(), pages * ps) && os_file_flush(f);
    // The close runs before ok is tested, so the file is closed even after a failed write.
    return os_file_close_checked(f) && ok ? 0 : SAMPLE_ERR_IO;
}

int sample_redo_hdr_write(const char* path, u32 state, u32 magic, lsn_t ckpt, lsn_t end, u32 file_pages,
                          u32 used) {
    u8 page[RLOG3_HDR_SIZE];
    rlog3_hdr_fields_t f = {state, magic, ckpt, ckpt, end, file_pages, used, 0, 0, 0};
    rlog3_hdr_fresh(page, &f);
    return rlog3_hdr_write(path, page) ? 0 : SAMPLE_ERR_IO;
}
