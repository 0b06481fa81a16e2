// Page I/O shared by the system and database control files.
#pragma once

#include "os/os_file.h"
#include "os/os_types.h"

// Writes one 4096-byte page at page index `page` and makes it durable before
// the caller goes on; 1 or 0.
int ctl_page_write(os_file_t file, u64 page, const u8* buf);
// Reads one 4096-byte page at a byte offset; 1 or 0.
int ctl_page_read_at(os_file_t file, u64 offset, u8* buf);
// Stores a text into a zeroed field of `width` bytes, at most width bytes of it.
void ctl_field_text_put(u8* field, u32 width, const char* text);
// Reads a field of `width` bytes as a text of at most `max` characters into
// out (room for max + 1).
void ctl_field_text_get(const u8* field, u32 max, char* out);
// Replaces target with a copy of source through a temporary file in the
// target's folder, so that a failure never leaves a half-copied target. The
// copy gets the given permission bits (0: the library's default); 1 or 0.
int ctl_file_replace(const char* source, const char* target, u32 mode);
// out (257 bytes) := the folder of path (with its separator) + name; 1, or 0
// when it does not fit 256 characters.
int ctl_path_beside(char* out, const char* path, const char* name);
