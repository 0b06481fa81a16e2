// The file header of page 0 as the engine reads it: through the buffer pool
// when one is running, so that a header changed in memory and not yet
// written is the one seen; from the file itself when none is.
#pragma once

#include "dta/dta_layout.h"
#include "os/os_types.h"

// Bytes of page 0 up to the first extent descriptor: the page header, the
// group header and the file header.
inline constexpr u32 FSPACE_FILE_HDR_PREFIX = FSPACE_XDESC_START;

// What fspace_file_hdr_field_get gives when it reads nothing.
inline constexpr u32 FSPACE_FIELD_NONE = 0xFFFFFFFF;

// The buffer pool's way to a page: copies the first n bytes (n at most the
// page size) of page page_no of (group, file) of database db_id into out,
// as the pool holds the page (reading it in when absent), inside a
// mini-transaction of its own that keeps no redo and is committed before
// the hook returns; 1, or 0 when the page cannot be had. The pool registers
// it when it starts and clears it (null) when it stops; with no hook the
// page is read from its file.
typedef int (*fspace_page_copy_hook_t)(u16 db_id, u16 group_id, u16 file_id, u32 page_no, u8* out,
                                       u32 n);
void fspace_page_copy_hook_set(fspace_page_copy_hook_t hook);

// Copies the first FSPACE_FILE_HDR_PREFIX bytes of page 0 of (group, file)
// of database db_id into out: 1, or 0 when the page cannot be had.
int fspace_file_hdr_prefix_get(u16 db_id, u16 group_id, u16 file_id, u8* out);

// The u32 at offset 137 + n of page 0 (n 0: size; n 4: free_pageno).
// FSPACE_FIELD_NONE without reading for the redo log's group and for any
// other n, and when the page cannot be had.
u32 fspace_file_hdr_field_get(u16 db_id, u16 group_id, u16 file_id, u32 n);
