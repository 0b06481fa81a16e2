// The page dump: a page's header, the group and file header fields and the
// extent descriptors, printed for a person reading them, with a pause after
// every tenth descriptor. Every section is read from the page's bytes at
// the file space's offsets, whatever the page holds.
#include <cstdio>

#include "dta/dta_layout.h"
#include "dta/fil.h"
#include "dta/fspace.h"
#include "dta/ipage.h"
#include "dta/plist.h"
#include "knl/buf3.h"
#include "knl/minitx.h"
#include "util/util_byte.h"

namespace {

// The longest line a pause reads, and how many descriptors come between
// two pauses.
constexpr int PAUSE_LINE = 100;
constexpr u32 PAUSE_EVERY = 10;

// Fields print as the 32-bit original printed them: "%ld" as a signed
// 32-bit decimal, so a null page number reads -1.
int s32(u32 v) { return static_cast<int>(v); }

// Waits for one line of input before the dump goes on, and returns at once when there is no input
// stream. A line longer than PAUSE_LINE - 1 characters is read only in part, and its rest answers
// the next pause. At end of input or on a read error the stream's indicators are cleared, so each
// later pause tries to read again.
void pause_for(FILE* in) {
    if (in == nullptr) return;
    char line[PAUSE_LINE];
    if (fgets(line, sizeof line, in) == nullptr) clearerr(in);
}

// One list base of the group header: seven lines whose values all start in
// the same column.
void base_print(FILE* out, const u8* base, const char* prefix) {
    // A list base holds its length and two list addresses, first and last. Each address is a file
    // id, a page number and an offset, read little-endian.
    const u8* first = base + PLIST_BASE_FIRST;
    const u8* last = base + PLIST_BASE_LAST;
    struct line_t {
        const char* field;
        bool wide;  // "%ld" rather than "%d"
        u32 value;
    } lines[] = {
        {"len", true, le_read_u32(base + PLIST_BASE_LEN)},
        {"first_file_id", false, le_read_u16(first + PLIST_ADDR_FILE)},
        {"first_page_no", true, le_read_u32(first + PLIST_ADDR_PAGE)},
        {"first_offset", false, le_read_u16(first + PLIST_ADDR_OFFSET)},
        {"last_file_id", false, le_read_u16(last + PLIST_ADDR_FILE)},
        {"last_page_no", true, le_read_u32(last + PLIST_ADDR_PAGE)},
        {"last_offset", false, le_read_u16(last + PLIST_ADDR_OFFSET)},
    };
    // Prefix and field are joined into one label so that %-36s pads them together. For example,
    // free_base_base_node_ with len gives the 24-character label free_base_base_node_len:, which
    // gets 12 spaces of padding.
    for (const line_t& l : lines) {
        char label[64];
        snprintf(label, sizeof label, "%s%s:", prefix, l.field);
        // Each value prints as a signed int, so a 32-bit field of all ones reads -1. The 16-bit
        // fields fit and read as their unsigned value.
        fprintf(out, "\t%-36s%d\n", label, l.wide ? s32(l.value) : static_cast<int>(l.value));
    }
}

// An unknown state gives an empty string, so the used count that follows lands on the state line.
const char* xdesc_label(u32 state) {
    switch (state) {
        case FSPACE_XDESC_FULL: return "FULL.\n";
        case FSPACE_XDESC_FRAG: return "FRAG.\n";
        case FSPACE_XDESC_FREE: return "FREE.\n";
        case FSPACE_XDESC_NOUSE: return "NOUSE.\n";
        case FSPACE_XDESC_SEG_OWNED: return "SEG.\n";
        default: return "";
    }
}

// Only three states get a label. Any other, FREE included, gives an empty string, and the
// descriptor's own header then follows on the same line.
const char* extent_label(u32 state) {
    switch (state) {
        case FSPACE_XDESC_FULL: return "full\n";
        case FSPACE_XDESC_FRAG: return "frag\n";
        case FSPACE_XDESC_NOUSE: return "nouse\n";
        default: return "";
    }
}

}  // namespace

// The range printed ends one past the extent's last page: with 64-page extents, first page 128
// prints as page 128 -- page 192. Only the first four bitmap bytes are shown, as one little-endian
// hex word.
void fspace_xdesc_print(const u8* d, u32 first_page, FILE* out) {
    fprintf(out, "page %d -- page %d extent xdesc: \n", s32(first_page), s32(first_page + fspace_extent_pages));
    fprintf(out, "\tstate: %s", xdesc_label(fspace_xdesc_state_get(nullptr, d)));
    fprintf(out, "    used: %d.\n", s32(fspace_xdesc_used_count(nullptr, d)));
    fprintf(out, "    segid: %d\n", s32(fspace_xdesc_seg_get(nullptr, d)));
    fprintf(out, "\tfirst 4 bitmap: %x\n", le_read_u32(d + FSPACE_XDESC_BITMAP));
}

// The extent's first page is worked out from where d lies.
void fspace_xdesc_dump_to(minitx_t*, const u8* d, FILE* out) { fspace_xdesc_print(d, fspace_xdesc_first_page(d), out); }

void fspace_xdesc_dump(minitx_t* mtr, const u8* d) { fspace_xdesc_dump_to(mtr, d, stdout); }

void fspace_page_print(const u8* page, u16 file_id, u32 page_no, FILE* out, FILE* in) {
    fprintf(out, "the page hdr: \n");
    fprintf(out, "    group_id:\t\t  %d\n", le_read_u16(page + PAGE_HDR_GROUP_ID));
    fprintf(out, "    self.file_id: %d\n", le_read_u16(page + PAGE_HDR_FILE_ID));
    fprintf(out, "    self.page_no: %d\n", s32(le_read_u32(page + PAGE_HDR_PAGE_NO)));
    fprintf(out, "    prev.file_id: %d\n", le_read_u16(page + PAGE_HDR_PREV));
    fprintf(out, "    prev.page_no: %d\n", s32(le_read_u32(page + PAGE_HDR_PREV + 2)));
    fprintf(out, "    next.file_id: %d\n", le_read_u16(page + PAGE_HDR_NEXT));
    fprintf(out, "    next.page_no: %d\n", s32(le_read_u32(page + PAGE_HDR_NEXT + 2)));
    fprintf(out, "    page_type:\t  %d\n", s32(le_read_u32(page + PAGE_HDR_TYPE)));
    fprintf(out, "    checksum:\t  %d\n", s32(le_read_u32(page + PAGE_HDR_CHECKSUM)));
    fprintf(out, "    lsn:\t\t  %llu\n", static_cast<unsigned long long>(lsn_read(page + PAGE_HDR_LSN)));
    fprintf(out, "    indexid:      %d\n", s32(ipage_index_id_get(page)));
    fprintf(out, "    n_recs:       %d\n", ipage_rec_count_get(page));
    if (file_id == 0) {
        fprintf(out, "the group hdr: \n");
        fprintf(out, "\t%-36s%llu\n", "lsn:",
                static_cast<unsigned long long>(lsn_read(page + FSPACE_GROUP_HDR_LSN)));
        base_print(out, page + FSPACE_GROUP_HDR_INODE_FREE, "inode_free_base_node_");
        base_print(out, page + FSPACE_GROUP_HDR_INODE_FULL, "inode_full_base_node_");
        base_print(out, page + FSPACE_GROUP_HDR_FREE, "free_base_base_node_");
        base_print(out, page + FSPACE_GROUP_HDR_FRAG, "frag_base_base_node_");
        fprintf(out, "the file hdr: \n");
        fprintf(out, "\tsize:        %d\n", s32(le_read_u32(page + FSPACE_FILE_HDR_SIZE_OFS)));
    } else {
        fprintf(out, "the file hdr: \n");
        fprintf(out, "\tsize:\t\t %d\n", s32(le_read_u32(page + FSPACE_FILE_HDR_SIZE_OFS)));
    }
    fprintf(out, "\tfree_pageno: %d\n", s32(le_read_u32(page + FSPACE_FILE_HDR_FREE_PAGENO_OFS)));
    // Only pages at a multiple of fspace_xdesc_interval, page 0 among them, get their descriptor
    // array printed. Any other page ends after the file header.
    if (page_no % fspace_xdesc_interval != 0) return;
    for (u32 i = 0; i < fspace_xdesc_per_page; i++) {
        const u32 off = FSPACE_XDESC_START + FSPACE_XDESC_SIZE * i;
        const u8* d = page + off;
        fprintf(out, "extent no : %d, state:%s", s32(i), extent_label(fspace_xdesc_state_get(nullptr, d)));
        fspace_xdesc_print(d, fspace_xdesc_extent_first(page_no, off), out);
        // i % PAUSE_EVERY is 0 for i = 0, 10, 20 and so on, so the first pause comes right after
        // descriptor 0 and then after every tenth.
        if (i % PAUSE_EVERY == 0) pause_for(in);
    }
}

void fspace_page_dump_to(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no, FILE* out, FILE* in) {
    // The size is asked of the file itself, which opens it when closed.
    u32 size = fil_file_get(mtr->db_id, group_id, file_id) != nullptr
                   ? fil_file_size_get(mtr->db_id, group_id, file_id)
                   : FIL_SIZE_NONE;
    // An unknown file, or a page at or past its size, is refused before any fetch. With a size of
    // 100, pages 0 to 99 are dumped and page 100 is not.
    if (size == FIL_SIZE_NONE || page_no >= size) {
        fprintf(out, "invalid page addr\n");
        return;
    }
    page_addr_t a = {group_id, file_id, page_no};
    const u8* page = buf3_page_get(mtr, &a, BUF3_GET_WAIT, BUF3_LATCH_X);
    fspace_page_print(page, file_id, page_no, out, in);
}

void fspace_page_dump(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no) {
    fspace_page_dump_to(mtr, group_id, file_id, page_no, stdout, stdin);
}
