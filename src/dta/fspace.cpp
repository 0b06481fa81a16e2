// File space headers and extent descriptors through the buffer pool.
#include "dta/fspace.h"

#include "dta/fil.h"
#include "knl/buf3.h"
#include "knl/minitx.h"

u32 fspace_xdesc_first_page(const u8* xdesc) {
    // The extent is derived from the frame's page number and the descriptor's offset in that
    // frame.
    return fspace_xdesc_extent_first(buf3_frame_page_no(xdesc), buf3_frame_offset(xdesc));
}

u8* fspace_file_hdr_get(minitx_t* mtr, u16 group_id, u16 file_id) {
    page_addr_t a = {group_id, file_id, 0};
    // Page 0 is fetched X-latched, waiting for a read in progress.
    return buf3_page_get(mtr, &a, BUF3_GET_WAIT, BUF3_LATCH_X);
}

u8* fspace_group_hdr_get(minitx_t* mtr, u16 group_id) {
    return fspace_file_hdr_get(mtr, group_id, FSPACE_GROUP_HDR_FILE);
}

u8* fspace_xdesc_get(minitx_t* mtr, u16 group_id, u16 file_id, u32 p) {
    page_addr_t a = {group_id, file_id, fspace_xdesc_page_no(p)};
    // The descriptor page is fetched X-latched, and the descriptor's offset within it is added to
    // the frame.
    return buf3_page_get(mtr, &a, BUF3_GET_WAIT, BUF3_LATCH_X) + fspace_xdesc_offset(p);
}

u8* fspace_xdesc_from_addr(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no, u16 offset) {
    // A null list address is recognised by its file id and yields null without fetching a page.
    if (file_id == PLIST_NULL_FILE) return nullptr;
    return plist_addr_to_ptr(mtr, group_id, file_id, page_no, offset, BUF3_LATCH_X);
}

// ---------------------------------------------------------------------------
// Descriptor fields

void fspace_xdesc_state_set(minitx_t* mtr, u8* xdesc, u32 state) {
    minitx_write_u32(mtr, xdesc + FSPACE_XDESC_STATE, state);
}

void fspace_xdesc_seg_set(minitx_t* mtr, u8* xdesc, u32 seg_id) {
    minitx_write_u32(mtr, xdesc + FSPACE_XDESC_SEG, seg_id);
}

int fspace_xdesc_bit_set(minitx_t* mtr, u8* xdesc, u32 i, u32 v) {
    // Bytes past the extent's bits are not the extent's: a write there would
    // hand out or take back a page that does not exist.
    if (i >= fspace_extent_pages) return 0;
    // An unchanged bit gives 0 and writes nothing to the log.
    if (fspace_xdesc_bit_get(mtr, xdesc, i) == (v != 0 ? 1u : 0u)) return 0;
    // Bits run from the high bit of each byte: i = 10 is byte 1, mask 0x20.
    u8* byte = xdesc + FSPACE_XDESC_BITMAP + i / 8;
    u8 mask = static_cast<u8>(0x80u >> (i % 8));
    u8 old = minitx_read_u8(mtr, byte);
    // The whole byte is rewritten as one logged write, keeping its other bits.
    minitx_write_u8(mtr, byte, static_cast<u8>(v != 0 ? old | mask : old & ~mask));
    return 1;
}

void fspace_xdesc_init(minitx_t* mtr, u8* xdesc) {
    fspace_xdesc_seg_set(mtr, xdesc, 0);
    fspace_xdesc_state_set(mtr, xdesc, FSPACE_XDESC_FREE);
    // fspace_extent_pages / 8 bytes of 0xFF mark every page free.
    for (u32 b = 0; b < fspace_extent_pages / 8; b++) minitx_write_u8(mtr, xdesc + FSPACE_XDESC_BITMAP + b, 0xFF);
}

// ---------------------------------------------------------------------------
// Header pages

void fspace_hdr_page_init(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no, u32 size) {
    bool group_first = file_id == FSPACE_GROUP_HDR_FILE && page_no == 0;
    u8* frame = buf3_page_create(mtr, group_id, file_id, page_no);
    // Page 0 gets the file-header type; any other page gets the descriptor type.
    fspace_page_create(mtr, frame, group_id, file_id, page_no, page_no == 0 ? PAGE_TYPE_FILE_HDR : PAGE_TYPE_XDESC);
    if (group_first) {
        // Only the group's first page carries the group header: a null LSN and four empty lists.
        minitx_write_u64(mtr, frame + FSPACE_GROUP_HDR_LSN, LSN_NULL);
        plist_base_init(mtr, frame + FSPACE_GROUP_HDR_FREE);
        plist_base_init(mtr, frame + FSPACE_GROUP_HDR_FRAG);
        plist_base_init(mtr, frame + FSPACE_GROUP_HDR_INODE_FREE);
        plist_base_init(mtr, frame + FSPACE_GROUP_HDR_INODE_FULL);
    }
    if (page_no == 0) {
        minitx_write_u32(mtr, frame + FSPACE_FILE_HDR_SIZE_OFS, size);
        // Page 0 starts with free_pageno at one extent, covering its own extent.
        minitx_write_u32(mtr, frame + FSPACE_FILE_HDR_FREE_PAGENO_OFS, fspace_extent_pages);
    } else {
        u8* f = fspace_file_hdr_get(mtr, group_id, file_id);
        // Each further descriptor page advances page 0's free_pageno by one extent.
        minitx_write_u32(mtr, f + FSPACE_FILE_HDR_FREE_PAGENO_OFS,
                         fspace_hdr_free_pageno_get(mtr, f) + fspace_extent_pages);
    }
    // Every descriptor starts NOUSE with all bits set; the page's own extent is set up below.
    for (u32 i = 0; i < fspace_xdesc_per_page; i++) {
        u8* x = frame + FSPACE_XDESC_START + FSPACE_XDESC_SIZE * i;
        fspace_xdesc_init(mtr, x);
        fspace_xdesc_state_set(mtr, x, FSPACE_XDESC_NOUSE);
    }
    // This is the descriptor of the page's own extent, on the frame just created.
    u8* d = fspace_xdesc_get(mtr, group_id, file_id, page_no);
    fspace_xdesc_init(mtr, d);
    // Clears bit 0: the header or descriptor page itself is in use.
    fspace_xdesc_bit_set(mtr, d, 0, 0);
    if (group_first)
        for (u32 i = 1; i < FSPACE_GROUP_OWN_PAGES; i++) fspace_xdesc_bit_set(mtr, d, i, 0);
    // An extent whose every page is the file space's own is full from the
    // start; on the frag list it would offer pages it does not have.
    if (fspace_xdesc_is_full(mtr, d)) {
        fspace_xdesc_state_set(mtr, d, FSPACE_XDESC_FULL);
        // A FULL extent is on no list, but its node is still initialised.
        plist_node_init(mtr, d);
        return;
    }
    fspace_xdesc_state_set(mtr, d, FSPACE_XDESC_FRAG);
    // For file 0 the group header is the frame being formatted; any other file fetches it.
    u8* h0 = group_first ? frame : fspace_group_hdr_get(mtr, group_id);
    plist_add_last(mtr, fspace_frag_base(h0), d);
}

u32 fspace_file_used_pages(u16 db_id, u16 group_id, u16 file_id, u32 n) {
    // An unregistered file gives 0 before any lock is taken.
    if (fil_file_get(db_id, group_id, file_id) == nullptr) return 0;
    // The group lock is taken before any page latch, as the latch order requires.
    fil_group_lock(db_id, group_id);
    minitx_t mtr;
    minitx_start(&mtr, db_id);
    u32 formatted = fspace_hdr_free_pageno_get(&mtr, fspace_file_hdr_get(&mtr, group_id, file_id));
    // free_pageno is read in a mini-transaction of its own, committed before the scan.
    minitx_commit(&mtr);
    // Descriptors from free_pageno on are not formatted and say nothing.
    u32 end = n < formatted ? n : formatted;
    u32 used = 0;
    // p is u64 so that adding an extent near U32_MAX cannot wrap.
    for (u64 p = 0; p < end; p += fspace_extent_pages) {
        minitx_start(&mtr, db_id);
        // One mini-transaction per descriptor releases each page's latch before the next is taken.
        used += fspace_xdesc_used_count(&mtr, fspace_xdesc_get(&mtr, group_id, file_id, static_cast<u32>(p)));
        minitx_commit(&mtr);
    }
    fil_group_unlock(db_id, group_id);
    return used;
}
