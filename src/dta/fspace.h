// File space through the buffer pool: the engine's way to the file header,
// the group header and the extent descriptors of dta_layout.h, their
// primitive changes, the formatting of header and descriptor pages, and the
// allocation and growth of a file group's space.
//
// Every page is fetched X-latched in the caller's mini-transaction (waiting
// for a read in progress), and every change is a logged write of that
// mini-transaction; the database is the mini-transaction's.
//
// Which bytes prove a file's space is sound: page 0 names its own group,
// file and page 0 with the file-header type, its free_pageno is a multiple
// of E not above its size, and every extent below free_pageno has a
// descriptor that is no longer NOUSE. An extent's state and bitmap agree
// (FULL: every bit clear; FREE: every bit set; FRAG: some of each), FREE
// extents are exactly those on the group's free list and FRAG ones exactly
// those on its frag list.
//
// Latch order: the group header (page 0 of file 0) before any other page of
// the group. Every operation here that needs it takes it first, so two
// mini-transactions that allocate in one group are serialised by it. The
// group lock of the data file system (fil_group_lock) is taken before any
// page latch, by reservations, growth and file addition only.
#pragma once

#include <cstdio>

#include "dta/dta_layout.h"
#include "dta/plist.h"
#include "knl/minitx.h"
#include "os/os_types.h"

// The group-header page of a group: page 0 of its file 0.
inline constexpr u16 FSPACE_GROUP_HDR_FILE = 0;
// A free list at least this long takes a freed extent at its end, unsorted.
inline constexpr u32 FSPACE_FREE_SORT_MAX = 51;
// Pages of file 0 of a group that its first page keeps in use from the start.
inline constexpr u32 FSPACE_GROUP_OWN_PAGES = 8;
// Up to this many files, the growth's working arrays stand on the stack.
inline constexpr u32 FSPACE_EXTEND_STACK_FILES = 100;

// ---------------------------------------------------------------------------
// Locating pages and descriptors

// First page of the extent the descriptor (a pointer into a frame) describes.
u32 fspace_xdesc_first_page(const u8* xdesc);

// Page 0 of (group, file), X-latched: the frame.
u8* fspace_file_hdr_get(minitx_t* mtr, u16 group_id, u16 file_id);
// The group header: page 0 of file 0 of the group.
u8* fspace_group_hdr_get(minitx_t* mtr, u16 group_id);
// The descriptor of page p of (group, file), its descriptor page X-latched.
u8* fspace_xdesc_get(minitx_t* mtr, u16 group_id, u16 file_id, u32 p);
// The descriptor at a list address of the group; null for a null address.
u8* fspace_xdesc_from_addr(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no, u16 offset);
inline u8* fspace_xdesc_from_addr(minitx_t* mtr, u16 group_id, plist_addr_t a) {
    return fspace_xdesc_from_addr(mtr, group_id, a.file_id, a.page_no, a.offset);
}

// The file header's fields in a frame of page 0.
inline u32 fspace_hdr_size_get(minitx_t* mtr, const u8* page0) {
    return minitx_read_u32(mtr, page0 + FSPACE_FILE_HDR_SIZE_OFS);
}
inline u32 fspace_hdr_free_pageno_get(minitx_t* mtr, const u8* page0) {
    return minitx_read_u32(mtr, page0 + FSPACE_FILE_HDR_FREE_PAGENO_OFS);
}
// The free and frag list bases in a frame of the group header.
inline plist_base_t* fspace_free_base(u8* h0) { return h0 + FSPACE_GROUP_HDR_FREE; }
inline plist_base_t* fspace_frag_base(u8* h0) { return h0 + FSPACE_GROUP_HDR_FRAG; }

// ---------------------------------------------------------------------------
// Descriptor fields (the readers are in dta_layout.h)

void fspace_xdesc_state_set(minitx_t* mtr, u8* xdesc, u32 state);
void fspace_xdesc_seg_set(minitx_t* mtr, u8* xdesc, u32 seg_id);
// Sets (v 1) or clears (v 0) the bit of page i: 1 when it changed (one
// logged byte write); 0, nothing written, when it already was v or i is not
// a page of the extent.
int fspace_xdesc_bit_set(minitx_t* mtr, u8* xdesc, u32 i, u32 v);
// Segment 0, state FREE, every page's bit set; the list node is untouched.
void fspace_xdesc_init(minitx_t* mtr, u8* xdesc);

// ---------------------------------------------------------------------------
// Header pages

// Formats page 0 (page_no 0, with its size) or a further descriptor page (a
// non-zero multiple of I) of a file: every descriptor NOUSE but the page's
// own extent, which has the page (pages 0 to 7 on page 0 of file 0) in use
// and goes on the group's frag list, or is FULL on no list when that leaves
// no page of it free. Page 0 of file 0 also gets the group header.
void fspace_hdr_page_init(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no, u32 size);

// Pages in use among the first n of a file, over its formatted extents that
// start below n; the group is locked for the whole count and each descriptor
// read in a mini-transaction of its own. 0 for a file not registered.
u32 fspace_file_used_pages(u16 db_id, u16 group_id, u16 file_id, u32 n);

// ---------------------------------------------------------------------------
// Allocation and growth

// Formats page 0 of a new file of `size` pages, then its next extent; the
// result of fspace_extent_add.
int fspace_file_init(minitx_t* mtr, u16 group_id, u16 file_id, u32 size);
// Formats the file's next extent: 1 when a free extent went on the free
// list, 0 when it became a descriptor page's extent or none fits.
int fspace_extent_add(minitx_t* mtr, u16 group_id, u16 file_id);
// Formats extents across the group's files; how many free extents it added.
u32 fspace_group_add_extents(minitx_t* mtr, u16 group_id);
// A free extent taken off the free list (the hinted one when it is free and
// owned by no segment), formatting more when the list is empty; null when
// none is left. Its state stays FREE: the caller decides what it becomes.
u8* fspace_extent_alloc(minitx_t* mtr, u16 group_id, u16 hint_file, u32 hint_page);
// One page: from the hinted page's extent when it is FRAG or FREE, else from
// the frag list, the free list, or newly formatted extents; PAGE_NULL_ADDR
// when no space is left. h0 is the group header, X-latched by the caller.
// A hint whose file is 0xFFFF or not a file of the group, or whose page is
// not below its file's free_pageno, is passed over.
page_link_t fspace_page_alloc(minitx_t* mtr, u8* h0, u16 group_id, u16 hint_file, u32 hint_page);
// Takes one page of a FREE or FRAG extent (the first free one); 1 with its
// address in *out, or 0 with PAGE_NULL_ADDR there when the extent gives
// none (a FRAG extent found without a free page is made FULL on no list).
int fspace_page_take(minitx_t* mtr, u8* h0, u8* xdesc, page_link_t* out);
// Returns the extent of a page, which the caller has taken off every list,
// to the free list as FREE: in address order while the list is short.
void fspace_extent_free(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no);

// Reserves n extents of the group, growing its files (smallest first, each
// once) when the available ones do not suffice: 1 when reserved, else 0.
int fspace_group_extend(u16 db_id, u16 group_id, u32 n);
// Gives back n reserved extents.
int fspace_extents_release(u16 db_id, u16 group_id, u32 n);
// Grows a file by n blank pages and records its new size in page 0, under
// the group lock: 1, or 0 with the file and header as they were.
int fspace_file_extend(u16 db_id, u16 group_id, u16 file_id, u32 n);
// Creates a data file of `size` pages at path (replacing a file there that
// the data file system does not know, when replace is 1), registers it as
// the group's next file and formats it: 1, or 0 with nothing left behind.
int fspace_file_add(u16 db_id, u16 group_id, const char* path, u32 size, u32 replace);

// ---------------------------------------------------------------------------
// The page dump

// Prints page_no of (group, file) of the mini-transaction's database to out:
// its page header, the group header (file 0) and the file header fields,
// and on a descriptor page every extent descriptor, reading a line from in
// (none when null) after descriptors 0, 10, 20, ...; "invalid page addr\n"
// when the file is not registered or the page is not below its size. The
// page is fetched X-latched.
void fspace_page_dump_to(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no, FILE* out, FILE* in);
// The same on standard output, pausing on standard input.
void fspace_page_dump(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no);
// What the dump prints, from a page's bytes alone.
void fspace_page_print(const u8* page, u16 file_id, u32 page_no, FILE* out, FILE* in);
// One extent descriptor (a pointer into a frame), on standard output or out;
// the print takes the extent's first page.
void fspace_xdesc_dump(minitx_t* mtr, const u8* xdesc);
void fspace_xdesc_dump_to(minitx_t* mtr, const u8* xdesc, FILE* out);
void fspace_xdesc_print(const u8* xdesc, u32 first_page, FILE* out);
