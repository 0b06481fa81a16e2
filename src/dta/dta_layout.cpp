/*
 * Reads and writes the on-disk fields of data pages as little-endian values at fixed byte offsets:
 * the page header with its prev and next links, the LSN and its copy in the trailer, the page-0
 * file header, and the extent descriptors. The three geometry globals are set together by
 * fspace_geometry_set, and the descriptor helpers read them to place a page's descriptor and bit.
 * Every bitmap query goes through fspace_xdesc_bit_get, which bounds the index. Counting,
 * searching and the in-use rule are built on that call, and none of them use the mtr argument.
 */
#include "dta/dta_layout.h"

#include <cstring>

#include "util/util_globals.h"

// The defaults fit a 4096-byte page: 4096 >> 6 gives 64 descriptors, and 64 x 64 gives 4096 pages
// per descriptor page. fspace_geometry_set replaces all three.
u32 fspace_extent_pages = 64;
u32 fspace_xdesc_per_page = 64;
u32 fspace_xdesc_interval = 4096;

// A link takes 6 bytes, a u16 file at +0 and a u32 page at +2, which is why PREV at 8 and NEXT at
// 14 are 6 apart.
page_link_t page_link_read(const u8* p) { return {le_read_u16(p), le_read_u32(p + 2)}; }

void page_link_store(u8* p, page_link_t link) {
    le_write_u16(p, link.file_id);
    le_write_u32(p + 2, link.page_no);
}

void page_hdr_read(const u8* page, page_hdr_t* out) {
    out->group_id = page_group_id_get(page);
    out->file_id = page_file_id_get(page);
    out->page_no = page_no_get(page);
    out->prev = page_prev_get(page);
    out->next = page_next_get(page);
    out->page_type = page_type_get(page);
    out->checksum = le_read_u32(page + PAGE_HDR_CHECKSUM);
    out->lsn = page_lsn_get(page);
}

void page_hdr_write(u8* page, const page_hdr_t* hdr) {
    le_write_u16(page + PAGE_HDR_GROUP_ID, hdr->group_id);
    le_write_u16(page + PAGE_HDR_FILE_ID, hdr->file_id);
    le_write_u32(page + PAGE_HDR_PAGE_NO, hdr->page_no);
    page_link_store(page + PAGE_HDR_PREV, hdr->prev);
    page_link_store(page + PAGE_HDR_NEXT, hdr->next);
    le_write_u32(page + PAGE_HDR_TYPE, hdr->page_type);
    le_write_u32(page + PAGE_HDR_CHECKSUM, hdr->checksum);
    lsn_write(page + PAGE_HDR_LSN, hdr->lsn);
}

// The trailer is the last 8 bytes of the page, so with a page_size of 16384 it is read from offset
// 16376. The caller must pass the page's real size.
lsn_t page_trailer_lsn_get(const u8* page, u32 page_size) {
    return lsn_read(page + page_size - PAGE_TRAILER_SIZE);
}

void page_lsn_store(u8* page, u32 page_size, lsn_t lsn) {
    lsn_write(page + PAGE_HDR_LSN, lsn);
    lsn_write(page + page_size - PAGE_TRAILER_SIZE, lsn);
}

// The frame is cleared with g_page_size, so the geometry must be set before any page is formatted.
void fspace_page_init(minitx_t* /*mtr*/, u8* frame, u16 group_id, u16 file_id, u32 page_no,
                      u32 page_type) {
    memset(frame, 0, g_page_size);
    le_write_u16(frame + PAGE_HDR_GROUP_ID, group_id);
    page_link_store(frame + PAGE_HDR_PREV, PAGE_NULL_ADDR);
    page_link_store(frame + PAGE_HDR_NEXT, PAGE_NULL_ADDR);
    le_write_u32(frame + PAGE_HDR_TYPE, page_type);
    le_write_u16(frame + PAGE_HDR_FILE_ID, file_id);
    le_write_u32(frame + PAGE_HDR_PAGE_NO, page_no);
}

// For example, 16384 passes the power-of-two test (16384 & 16383 is 0) but 12288 fails it. An
// extent of 64 passes, while 72 (over 64) and 12 (not a multiple of 8) fail.
int fspace_geometry_valid(u32 page_size, u32 extent_pages) {
    bool pow2 = page_size != 0 && (page_size & (page_size - 1)) == 0;
    if (!pow2 || page_size < 4096 || page_size > 32768) return 0;
    return extent_pages >= 8 && extent_pages <= 64 && extent_pages % 8 == 0;
}

// Validation comes before any store, so a rejected pair changes nothing. For 16384 and 64, D =
// 16384 >> 6 = 256 descriptors of 32 bytes each, and I = 64 x 256 = 16384 pages.
int fspace_geometry_set(u32 page_size, u32 extent_pages) {
    if (!fspace_geometry_valid(page_size, extent_pages)) return 0;
    g_page_size = page_size;
    fspace_extent_pages = extent_pages;
    fspace_xdesc_per_page = page_size >> 6;
    fspace_xdesc_interval = fspace_extent_pages * fspace_xdesc_per_page;
    return 1;
}

void fspace_file_hdr_read(const u8* page0, fspace_file_hdr_t* out) {
    out->size = le_read_u32(page0 + FSPACE_FILE_HDR_SIZE_OFS);
    out->free_pageno = le_read_u32(page0 + FSPACE_FILE_HDR_FREE_PAGENO_OFS);
}

void fspace_file_hdr_write(u8* page0, const fspace_file_hdr_t* hdr) {
    le_write_u32(page0 + FSPACE_FILE_HDR_SIZE_OFS, hdr->size);
    le_write_u32(page0 + FSPACE_FILE_HDR_FREE_PAGENO_OFS, hdr->free_pageno);
}

void fspace_xdesc_read(const u8* xdesc, fspace_xdesc_t* out) {
    memcpy(out->node, xdesc + FSPACE_XDESC_NODE, FSPACE_XDESC_NODE_SIZE);
    out->state = le_read_u32(xdesc + FSPACE_XDESC_STATE);
    out->seg_id = le_read_u32(xdesc + FSPACE_XDESC_SEG);
    memcpy(out->bitmap, xdesc + FSPACE_XDESC_BITMAP, FSPACE_XDESC_BITMAP_SIZE);
}

void fspace_xdesc_write(u8* xdesc, const fspace_xdesc_t* d) {
    memcpy(xdesc + FSPACE_XDESC_NODE, d->node, FSPACE_XDESC_NODE_SIZE);
    le_write_u32(xdesc + FSPACE_XDESC_STATE, d->state);
    le_write_u32(xdesc + FSPACE_XDESC_SEG, d->seg_id);
    memcpy(xdesc + FSPACE_XDESC_BITMAP, d->bitmap, FSPACE_XDESC_BITMAP_SIZE);
}

u32 fspace_xdesc_state_get(minitx_t* /*mtr*/, const u8* xdesc) {
    return le_read_u32(xdesc + FSPACE_XDESC_STATE);
}

u32 fspace_xdesc_seg_get(minitx_t* /*mtr*/, const u8* xdesc) {
    return le_read_u32(xdesc + FSPACE_XDESC_SEG);
}

// i / 8 picks the byte and i % 8 the bit, most significant first. For example, i = 10 reads byte 1
// with mask 0x20.
u32 fspace_xdesc_bit_get(minitx_t* /*mtr*/, const u8* xdesc, u32 i) {
    // The bitmap has 8 bytes; a page index past it has no bit.
    if (i >= 8 * FSPACE_XDESC_BITMAP_SIZE) return 0;
    return fspace_bit_get(xdesc[FSPACE_XDESC_BITMAP + i / 8], i % 8);
}

// With E = 64, hint 60 and only page 3 free, the first loop tries 60..63 and the second finds 3. A
// hint of E or more skips the first loop and scans 0..E-1.
u32 fspace_xdesc_bit_find(minitx_t* mtr, const u8* xdesc, u32 v, u32 hint) {
    u32 e = fspace_extent_pages;
    for (u32 i = hint; i < e; i++)
        if (fspace_xdesc_bit_get(mtr, xdesc, i) == v) return i;
    // A hint past the extent must not send the wrap-around search beyond it.
    u32 wrap_end = hint < e ? hint : e;
    for (u32 i = 0; i < wrap_end; i++)
        if (fspace_xdesc_bit_get(mtr, xdesc, i) == v) return i;
    return FSPACE_BIT_NONE;
}

// Only the first E bits count, so bits past the extent size never make an extent look used.
u32 fspace_xdesc_used_count(minitx_t* mtr, const u8* xdesc) {
    u32 used = 0;
    for (u32 i = 0; i < fspace_extent_pages; i++) used += fspace_xdesc_bit_get(mtr, xdesc, i) == 0;
    return used;
}

int fspace_xdesc_is_full(minitx_t* mtr, const u8* xdesc) {
    return fspace_xdesc_used_count(mtr, xdesc) == fspace_extent_pages;
}

int fspace_xdesc_is_empty(minitx_t* mtr, const u8* xdesc) {
    return fspace_xdesc_used_count(mtr, xdesc) == 0;
}

// Only a state outside FULL, FREE and NOUSE reaches the bitmap. p % E is p's place in its extent;
// with E = 64, p = 130 reads bit 2.
int fspace_xdesc_page_in_use(const u8* xdesc, u32 p) {
    switch (fspace_xdesc_state_get(nullptr, xdesc)) {
        case FSPACE_XDESC_FULL: return 1;
        case FSPACE_XDESC_FREE:
        case FSPACE_XDESC_NOUSE: return 0;
        default: return fspace_xdesc_bit_get(nullptr, xdesc, p % fspace_extent_pages) == 0;
    }
}

// The caller must pass the page numbered fspace_xdesc_page_no(p). With E = 64 and D = 256, p =
// 20000 falls in descriptor page 16384 at index 312 % 256 = 56, which is byte offset 145 + 32 x 56
// = 1937.
int fspace_page_in_use(const u8* xdesc_page, u32 p) {
    return fspace_xdesc_page_in_use(fspace_xdesc_in_page(xdesc_page, p), p);
}
