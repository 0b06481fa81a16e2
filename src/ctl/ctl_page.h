// Page I/O shared by the system and database control files.
#pragma once

#include "os/os_file.h"
#include "os/os_types.h"

// Writes one 4096-byte page at page index `page` and makes it durable before
// the caller goes on; 1 or 0.
int ctl_page_write(os_file_t file, u64 page, const u8* buf);
// The write-in-progress word of a copy of a pair (either kind of control
// file): its value, 1 for a copy that cannot be opened or read.
u32 ctl_copy_in_progress(const char* path);
// The last step of rewriting a copy: page 0 with its write-in-progress word
// (at mark_offset) cleared, made durable. 1 once the copy is complete. On 0
// the copy is left marked in progress as far as the device allows, so that
// a copy whose last page may or may not have reached it never wins over its
// sound twin at the next start.
int ctl_copy_complete(os_file_t file, u8* page0, u32 mark_offset);
// Reads one 4096-byte page at a byte offset; 1 or 0.
int ctl_page_read_at(os_file_t file, u64 offset, u8* buf);
// Stores a text into a zeroed field of `width` bytes, at most width bytes of it.
void ctl_field_text_put(u8* field, u32 width, const char* text);
// Reads a field of `width` bytes as a text of at most `max` characters into
// out (room for max + 1).
void ctl_field_text_get(const u8* field, u32 max, char* out);
// Replaces target with a copy of source through a temporary file in the
// target's folder, so that a failure never leaves a half-copied target; the
// new name and the copy are durable. The copy has the given permission bits
// (0: the library's default) from its creation on; 1 or 0.
int ctl_file_replace(const char* source, const char* target, u32 mode);
// out (257 bytes) := the folder of path (with its separator) + name; 1, or 0
// when it does not fit 256 characters.
int ctl_path_beside(char* out, const char* path, const char* name);
