// Redo records: the bytes a mini-transaction collects for each page change,
// which the redo log copies into log pages unchanged and recovery parses and
// applies again.
//
// A record is one header byte (address form in bits 4-7, type in bits 0-3),
// the page address in the form's layout, then the type's body; all integers
// little-endian, records back to back with no separator.
//
//   form   group  file  page     bytes after the header byte
//   0      u16    u16   u32      8
//   1,2    0      0     u16/u24  2/3
//   3,4    0      1     u16/u24
//   5,6    0      2     u16/u24
//   7,8    0      3     u16/u24
//   9,10   0      4     u16/u24
//   11,12  0      5     u16/u24
//   13     0      6     u16      2
//   14,15  1      0     u16/u24
// A 24-bit page number is three bytes, low byte first. Types 0 (pad) and 12
// (time mark) carry no address and stand only in form 0.
//
// Validity: a record is whole when the parser gives it a non-zero length;
// it is sound when what it writes lies inside its page (offset plus the bytes
// written at most the page size; a byte run's L at least 2; a page creation's
// L exactly 4). A reader never applies a record the parser gave 0, and an
// applier refuses an unsound one without touching the page.
#pragma once

#include "dta/dta_layout.h"
#include "os/os_types.h"

struct minitx_t;

inline constexpr u8 REDO_PAD = 0;
inline constexpr u8 REDO_WRITE_U8 = 1;
inline constexpr u8 REDO_WRITE_U16 = 2;
inline constexpr u8 REDO_WRITE_U32 = 3;
inline constexpr u8 REDO_WRITE_U64 = 4;
inline constexpr u8 REDO_REC_INSERT = 5;
inline constexpr u8 REDO_REC_DELETE = 6;
inline constexpr u8 REDO_NOOP = 7;
inline constexpr u8 REDO_IPAGE_CREATE = 8;
inline constexpr u8 REDO_IPAGE_REORGANIZE = 9;
inline constexpr u8 REDO_PAGE_CREATE = 10;
inline constexpr u8 REDO_WRITE_BYTES = 11;
inline constexpr u8 REDO_TIME_MARK = 12;
inline constexpr u8 REDO_WRITE_U32_ZERO = 13;
inline constexpr u8 REDO_WRITE_U64_ZERO = 14;
inline constexpr u8 REDO_WRITE_U64_LOW = 15;

// The largest header, and the reservations of the writers: a record's header
// and fixed fields never straddle two blocks of the log buffer.
inline constexpr u32 REDO_HDR_MAX = 9;
inline constexpr u32 REDO_RESERVE_U8 = 15;
inline constexpr u32 REDO_RESERVE_U16 = 15;
inline constexpr u32 REDO_RESERVE_U32 = 19;
inline constexpr u32 REDO_RESERVE_U64 = 19;
inline constexpr u32 REDO_RESERVE_MARK = 17;
inline constexpr u32 REDO_PAGE_TYPE_L = 4;
// With more than this many bytes at hand, a form-0 address naming group 512
// or above, or file 256 or above, ends the scan.
inline constexpr u32 REDO_SCAN_STOP_AVAIL = 64;
inline constexpr u16 REDO_SCAN_STOP_GROUP = 512;
inline constexpr u16 REDO_SCAN_STOP_FILE = 256;

// ---------------------------------------------------------------------------
// Writers

u32 redo_rec_hdr_write(u8* buf, u8 type, u16 group_id, u16 file_id, u32 page_no);
int redo_rec_open(minitx_t* mtr, u8 type, u16 group_id, u16 file_id, u32 page_no);
void redo_rec_bytes_append(minitx_t* mtr, u16 offset, const void* src, u32 n);
void redo_rec_page_type_append(minitx_t* mtr, u32 page_type);
void redo_rec_write_u8(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no, u16 offset, u8 v);
void redo_rec_write_u16(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no, u16 offset, u16 v);
void redo_rec_write_u32(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no, u16 offset, u32 v);
void redo_rec_write_u64(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no, u16 offset, u64 v);
// A time mark always begins its mini-transaction: 0 (nothing written) when
// the log already holds bytes, else 1.
int redo_rec_mark_write(minitx_t* mtr, const u8* packed);
// Byte-run records for what changed on a page since its copy was taken; the
// page LSN at 28-35 and the trailer are left out.
void redo_rec_page_diff(minitx_t* mtr, const u8* copy, const u8* frame);
// The same over one record's bytes, [r, r + its length) of the frame; no
// byte past the frame is read.
void redo_rec_rec_diff(minitx_t* mtr, const u8* copy, const u8* frame, const u8* rec);
// The same over the whole page, LSN and trailer included, with the image's
// bytes under the frame's address.
void redo_rec_page_image_diff(minitx_t* mtr, const u8* frame, const u8* image);

// ---------------------------------------------------------------------------
// Readers

u32 redo_rec_hdr_read(const u8* rec, page_addr_t* addr);
u16 redo_rec_len_parse(const u8* rec, u32 avail, page_addr_t* addr, u16* hdr_len, u8* type, u8* form);
// 1 when what a whole record writes lies inside its page, else 0.
int redo_rec_is_sound(const u8* rec, u32 hdr_len);
// Both in one: the length of the whole record at rec when it is also sound
// (pads and time marks are whole only), else 0. The address goes to its
// three fields wherever the caller keeps them.
u16 redo_rec_parse_checked(const u8* rec, u32 avail, u16* group_id, u16* file_id, u32* page_no, u16* hdr_len,
                           u8* type);

// ---------------------------------------------------------------------------
// Apply: 1 applied (or nothing to do), 0 refused, page untouched.

int redo_rec_apply(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no, const u8* rec, u32 hdr_len);
int redo_apply_u8(minitx_t* mtr, const page_addr_t* addr, const u8* body);
int redo_apply_u16(minitx_t* mtr, const page_addr_t* addr, const u8* body);
int redo_apply_u32(minitx_t* mtr, const page_addr_t* addr, const u8* body, u8 type);
int redo_apply_u64(minitx_t* mtr, const page_addr_t* addr, const u8* body, u8 type);
int redo_apply_noop(minitx_t* mtr, const page_addr_t* addr, const u8* body);
int redo_apply_page_create(minitx_t* mtr, const page_addr_t* addr, const u8* body);
int redo_apply_bytes(minitx_t* mtr, const page_addr_t* addr, const u8* body);
// The index-page records, through the index pages' unlogged twins. Insert
// and delete change a page only when its LSN is below the
// mini-transaction's; every one refuses (0, page unchanged) what the twin
// refuses.
int redo_apply_rec_insert(minitx_t* mtr, const page_addr_t* addr, const u8* body);
int redo_apply_rec_delete(minitx_t* mtr, const page_addr_t* addr, const u8* body);
int redo_apply_ipage_create(minitx_t* mtr, const page_addr_t* addr, const u8* body);
int redo_apply_ipage_reorganize(minitx_t* mtr, const page_addr_t* addr, const u8* body);

// Whether a record of this type only stores bytes into its page (the typed
// writes and byte runs): such records, run after run on one page, can be
// applied to a frame fetched once.
int redo_rec_is_frame_store(u8 type);
// Applies a record of such a type to the frame of its page, which the
// caller holds X-latched in mtr: 1, or 0 refused (page untouched). The frame
// is not marked; the caller marks it once for the run.
int redo_rec_apply_held(minitx_t* mtr, const page_addr_t* addr, u8* frame, const u8* rec, u32 hdr_len);

void redo_rec_checkpoint_hook();
