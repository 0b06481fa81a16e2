// The on-disk layout of data pages and of file space: the common page header
// and trailer, page links and types, the file header of page 0, the extent
// descriptors and the geometry that places them, and the rule that tells
// whether a page is in use. The backup, the restore and the storage engine
// all read data files through this one module, so a page means the same thing
// to each of them. Nothing here touches the buffer pool or logs a change.
#pragma once

#include "os/os_types.h"
#include "util/util_byte.h"

// The storage engine's mini-transaction. Readers take it for symmetry with
// the logged writes and never look at it, so callers outside the engine pass
// nullptr.
struct minitx_t;

// ---------------------------------------------------------------------------
// Page addresses and the common page header

// In-memory address of a page; the database travels with the operation.
struct page_addr_t {
    u16 group_id;
    u16 file_id;
    u32 page_no;
};

// A prev or next link on a page: a page of the same group named by file and
// page number.
struct page_link_t {
    u16 file_id;
    u32 page_no;
};

// A link whose file is PAGE_NULL_FILE is null whatever its page field holds.
inline constexpr u16 PAGE_NULL_FILE = 0xFFFF;
inline constexpr u32 PAGE_NULL_PAGE = 0xFFFFFFFF;
// The null page address: also what the page allocator hands back when no page
// is left.
inline constexpr page_link_t PAGE_NULL_ADDR = {PAGE_NULL_FILE, PAGE_NULL_PAGE};

inline int page_link_is_null(page_link_t link) { return link.file_id == PAGE_NULL_FILE; }

// Byte offsets of the header fields at the start of every page.
inline constexpr u32 PAGE_HDR_GROUP_ID = 0;    // u16
inline constexpr u32 PAGE_HDR_FILE_ID = 2;     // u16
inline constexpr u32 PAGE_HDR_PAGE_NO = 4;     // u32
inline constexpr u32 PAGE_HDR_PREV = 8;        // u16 file, u32 page
inline constexpr u32 PAGE_HDR_NEXT = 14;       // u16 file, u32 page
inline constexpr u32 PAGE_HDR_TYPE = 20;       // u32
inline constexpr u32 PAGE_HDR_CHECKSUM = 24;   // u32
inline constexpr u32 PAGE_HDR_LSN = 28;        // u64
inline constexpr u32 PAGE_HDR_SIZE = 36;
// The page LSN is repeated in the last bytes of the page.
inline constexpr u32 PAGE_TRAILER_SIZE = 8;

// Page types the file space sets; index pages own the other values.
inline constexpr u32 PAGE_TYPE_XDESC = 18;     // descriptor page other than page 0
inline constexpr u32 PAGE_TYPE_FILE_HDR = 19;  // page 0 of every data file

// The 36-byte page header, decoded.
struct page_hdr_t {
    u16 group_id;
    u16 file_id;
    u32 page_no;
    page_link_t prev;
    page_link_t next;
    u32 page_type;
    u32 checksum;
    lsn_t lsn;
};

void page_hdr_read(const u8* page, page_hdr_t* out);
void page_hdr_write(u8* page, const page_hdr_t* hdr);

inline u16 page_group_id_get(const u8* page) { return le_read_u16(page + PAGE_HDR_GROUP_ID); }
inline u16 page_file_id_get(const u8* page) { return le_read_u16(page + PAGE_HDR_FILE_ID); }
inline u32 page_no_get(const u8* page) { return le_read_u32(page + PAGE_HDR_PAGE_NO); }
inline u32 page_type_get(const u8* page) { return le_read_u32(page + PAGE_HDR_TYPE); }
inline lsn_t page_lsn_get(const u8* page) { return lsn_read(page + PAGE_HDR_LSN); }

page_link_t page_link_read(const u8* p);
void page_link_store(u8* p, page_link_t link);
inline page_link_t page_prev_get(const u8* frame) { return page_link_read(frame + PAGE_HDR_PREV); }
inline page_link_t page_next_get(const u8* frame) { return page_link_read(frame + PAGE_HDR_NEXT); }

// The trailer copy of the page LSN, in a page of `page_size` bytes.
lsn_t page_trailer_lsn_get(const u8* page, u32 page_size);
// Stores the page LSN at 28 and in the trailer: both copies always move
// together, so a torn write shows as a mismatch.
void page_lsn_store(u8* page, u32 page_size, lsn_t lsn);

// A page whose page number reads 0 but that is not page 0 of its file was
// added by an extension and never formatted.
inline int page_is_formatted(const u8* page, u32 page_no) {
    return page_no == 0 || page_no_get(page) != 0;
}

// Zeroes a frame of g_page_size bytes and writes a fresh header: the ids, the
// page number, null prev and next links and the type. Checksum, LSN and
// trailer stay 0. Not logged.
void fspace_page_init(minitx_t* mtr, u8* frame, u16 group_id, u16 file_id, u32 page_no,
                      u32 page_type);

// ---------------------------------------------------------------------------
// File-space geometry

// Pages per extent (E), descriptors per descriptor page (D) and pages covered
// by one descriptor page (I = E x D). Set together with g_page_size.
extern u32 fspace_extent_pages;
extern u32 fspace_xdesc_per_page;
extern u32 fspace_xdesc_interval;

// Page sizes and extent sizes a data file can have: the page size a power of
// two from 4096 to 32768, the extent a multiple of 8 from 8 to 64 (its bitmap
// has 8 bytes).
int fspace_geometry_valid(u32 page_size, u32 extent_pages);
// Sets g_page_size and E, D = page size / 64, I = E x D. A pair that is not
// valid leaves every value as it was and gives 0; else 1.
int fspace_geometry_set(u32 page_size, u32 extent_pages);

// ---------------------------------------------------------------------------
// The file header (page 0) and the group header (page 0 of file 0)

inline constexpr u32 FSPACE_GROUP_HDR_LSN = 36;         // u64
inline constexpr u32 FSPACE_GROUP_HDR_INODE_FREE = 44;  // list base, 20 bytes
inline constexpr u32 FSPACE_GROUP_HDR_INODE_FULL = 64;
inline constexpr u32 FSPACE_GROUP_HDR_FREE = 84;
inline constexpr u32 FSPACE_GROUP_HDR_FRAG = 104;
inline constexpr u32 FSPACE_LIST_BASE_SIZE = 20;

inline constexpr u32 FSPACE_FILE_HDR_SIZE_OFS = 137;         // u32, pages in the file
inline constexpr u32 FSPACE_FILE_HDR_FREE_PAGENO_OFS = 141;  // u32, first unformatted page

struct fspace_file_hdr_t {
    u32 size;
    u32 free_pageno;
};

void fspace_file_hdr_read(const u8* page0, fspace_file_hdr_t* out);
void fspace_file_hdr_write(u8* page0, const fspace_file_hdr_t* hdr);

// ---------------------------------------------------------------------------
// Extent descriptors

inline constexpr u32 FSPACE_XDESC_START = 145;  // first descriptor in its page
inline constexpr u32 FSPACE_XDESC_SIZE = 32;
inline constexpr u32 FSPACE_XDESC_NODE = 0;     // list node, 16 bytes
inline constexpr u32 FSPACE_XDESC_STATE = 16;   // u32
inline constexpr u32 FSPACE_XDESC_SEG = 20;     // u32
inline constexpr u32 FSPACE_XDESC_BITMAP = 24;  // 8 bytes, 1 = free
inline constexpr u32 FSPACE_XDESC_BITMAP_SIZE = 8;
inline constexpr u32 FSPACE_XDESC_NODE_SIZE = 16;

inline constexpr u32 FSPACE_XDESC_FULL = 1201;
inline constexpr u32 FSPACE_XDESC_FRAG = 1202;
inline constexpr u32 FSPACE_XDESC_FREE = 1203;
inline constexpr u32 FSPACE_XDESC_NOUSE = 1204;
inline constexpr u32 FSPACE_XDESC_SEG_OWNED = 1205;

// What a bit_find reports when no page of the extent matches.
inline constexpr u32 FSPACE_BIT_NONE = 0xFFFF;

// A descriptor, decoded. The list node is kept as its 16 stored bytes.
struct fspace_xdesc_t {
    u8 node[FSPACE_XDESC_NODE_SIZE];
    u32 state;
    u32 seg_id;
    u8 bitmap[FSPACE_XDESC_BITMAP_SIZE];
};

void fspace_xdesc_read(const u8* xdesc, fspace_xdesc_t* out);
void fspace_xdesc_write(u8* xdesc, const fspace_xdesc_t* d);

// Bit i of a bitmap byte, most significant first; 0 for i from 8 on.
inline u32 fspace_bit_get(u8 byte, u32 i) { return i < 8 && (byte & (0x80u >> i)) != 0 ? 1 : 0; }

// The descriptor page of page p, and the entry of p's extent in it.
inline u32 fspace_xdesc_page_no(u32 p) { return p - p % fspace_xdesc_interval; }
inline u32 fspace_xdesc_index(u32 p) { return (p / fspace_extent_pages) % fspace_xdesc_per_page; }
// Byte offset of p's descriptor inside its descriptor page.
inline u32 fspace_xdesc_offset(u32 p) {
    return FSPACE_XDESC_START + FSPACE_XDESC_SIZE * fspace_xdesc_index(p);
}
// First page of the extent described at byte `offset` of descriptor page
// `xdesc_page_no`.
inline u32 fspace_xdesc_extent_first(u32 xdesc_page_no, u32 offset) {
    return xdesc_page_no + fspace_extent_pages * ((offset - FSPACE_XDESC_START) / FSPACE_XDESC_SIZE);
}
// p's descriptor inside a descriptor page held in memory.
inline const u8* fspace_xdesc_in_page(const u8* xdesc_page, u32 p) {
    return xdesc_page + fspace_xdesc_offset(p);
}

u32 fspace_xdesc_state_get(minitx_t* mtr, const u8* xdesc);
u32 fspace_xdesc_seg_get(minitx_t* mtr, const u8* xdesc);
// Bit of page i of the extent: 1 free, 0 in use.
u32 fspace_xdesc_bit_get(minitx_t* mtr, const u8* xdesc, u32 i);
// First page from `hint` up to E - 1 whose bit equals v, then from 0 up to
// hint - 1; FSPACE_BIT_NONE when none does.
u32 fspace_xdesc_bit_find(minitx_t* mtr, const u8* xdesc, u32 v, u32 hint);
// Pages in use among the first E.
u32 fspace_xdesc_used_count(minitx_t* mtr, const u8* xdesc);
int fspace_xdesc_is_full(minitx_t* mtr, const u8* xdesc);
int fspace_xdesc_is_empty(minitx_t* mtr, const u8* xdesc);

// Whether page p is in use, asked of its descriptor: FULL is in use, FREE and
// NOUSE are not, every other state is answered by p's bit.
int fspace_xdesc_page_in_use(const u8* xdesc, u32 p);
// The same, asked of the descriptor page that covers p, as the backup reads
// a file from page 0 upwards.
int fspace_page_in_use(const u8* xdesc_page, u32 p);
