// Redo log addresses and the log page header.
//
// The log is one stream of log pages of g_rlog_page_size (P) bytes, counted
// in windows of 256 MiB. An address keeps the window in its high word and,
// in its low word, the page within the window shifted left by 12 OR the byte
// offset in that page (header included). Every log file starts with one
// 4096-byte header page; its log pages follow from byte 4096.
#pragma once

#include "os/os_file.h"
#include "os/os_types.h"
#include "rlog/rlog3_buf.h"

// Bytes per log page, from the system control file.
extern u32 g_rlog_page_size;

// The log page sizes the address form can hold: the end-of-page offset (P)
// must fit the 12 offset bits and P must divide the 4096-byte file header.
int rlog3_page_size_valid(u32 page_size);
// Sets g_rlog_page_size; a size that is not valid leaves it and gives 0.
int rlog3_page_size_set(u32 page_size);

inline constexpr u32 RLOG3_WINDOW_BYTES = 1u << 28;
inline constexpr u32 RLOG3_FILE_HDR_BYTES = 4096;
inline constexpr u32 RLOG3_OFFSET_BITS = 12;
inline constexpr u32 RLOG3_OFFSET_MASK = 0xFFF;

// Log pages per window (W) and header pages at the start of a file (H).
inline u32 rlog3_window_pages() { return RLOG3_WINDOW_BYTES / g_rlog_page_size; }
inline u32 rlog3_hdr_pages() { return RLOG3_FILE_HDR_BYTES / g_rlog_page_size; }

// The address of byte `offset` of stream page `page` of window `window`; a
// page number past the window carries into the window number. A position in
// or at the end of a page header names the end of the page before it. Only
// the low 12 bits of the offset are kept.
lsn_t rlog3_lsn_from_pos(u32 window, u32 page, u16 offset);
inline u32 rlog3_lsn_window(lsn_t a) { return static_cast<u32>(a >> 32); }
inline u32 rlog3_lsn_page(lsn_t a) { return static_cast<u32>(a) >> RLOG3_OFFSET_BITS; }
inline u32 rlog3_lsn_offset(lsn_t a) { return static_cast<u32>(a) & RLOG3_OFFSET_MASK; }

// Log pages from a's page to b's page, both counted; 0 when a equals b.
u64 rlog3_lsn_page_distance(lsn_t a, lsn_t b);

// Index of the log page of a file that holds address a, given the window and
// page of the file's first log page. The null address and an address before
// the file give its first log page (H).
u64 rlog3_lsn_file_page(lsn_t a, u32 first_window, u32 first_page);

// Byte offset in an open log file of the page that holds address a: 0 when a
// ends the page just before the file's first log page, 4096 when a lies before
// the file, else the offset of a's page. -1 when the first log page cannot be
// read, which is not the same answer as 0.
i64 rlog3_file_lsn_offset(os_file_t file, lsn_t a);

inline u8* rlog3_buf_page(const rlog3_buf_t* buf, u32 i) {
    return buf->data + static_cast<size_t>(i) * g_rlog_page_size;
}

// The 16-byte header at the start of every log page.
inline constexpr u32 RLOG3_PAGE_WINDOW = 0;   // u32
inline constexpr u32 RLOG3_PAGE_NO = 4;       // u32, page in window
inline constexpr u32 RLOG3_PAGE_USED = 8;     // u16, end of data from the page start
inline constexpr u32 RLOG3_PAGE_MTR_END = 10; // u16, end of the last whole mini-transaction
inline constexpr u32 RLOG3_PAGE_MAGIC = 12;   // u32, database stamp
inline constexpr u32 RLOG3_PAGE_HDR_SIZE = 16;

// A fresh header for stream page `page_count` of window `window`.
void rlog3_page_hdr_init(u8* page, u32 window, u32 page_count, u32 magic);
u32 rlog3_page_window_get(const u8* page);
u32 rlog3_page_no_get(const u8* page);
// The address of the end of a page's data: (its window, its page, its used
// bytes).
lsn_t rlog3_page_end_lsn(const u8* page);
u16 rlog3_page_used_get(const u8* page);
void rlog3_page_used_set(u8* page, u16 used);
u16 rlog3_page_mtr_end_get(const u8* page);
void rlog3_page_mtr_end_set(u8* page, u16 end);
u32 rlog3_page_magic_get(const u8* page);
void rlog3_page_magic_set(u8* page, u32 magic);
void rlog3_page_window_set(u8* page, u32 window);
void rlog3_page_no_set(u8* page, u32 page_no);
