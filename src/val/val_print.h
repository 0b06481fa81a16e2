// Text forms of values for people rather than for SQL: the display text,
// appended to a C string, and the debug dump, written to a stream with tabs
// between values. DEC numbers show through a double ("%f"), binary values
// in hexadecimal ("0x0AFF"), the sentinels by name ("NULL", "MIN", "MAX"),
// page addresses as "file_id : 2\t page_no : 7". Numbers are written in the
// C locale's form whatever the process's.
#pragma once

#include <cstdio>

#include "os/os_types.h"
#include "val/val_value.h"

// Appends the display text of v to the zero-terminated str, which has room
// for capacity bytes, terminator included: what does not fit is cut, and
// str stays terminated. VARBIT, BLOB, TEXT and the intervals append nothing.
// Returns str.
char* val_to_display_text(const val_t* v, char* str, u32 capacity);
// Appends n bytes one at a time (a zero byte adds nothing), as they fit.
char* val_display_chars(char* str, const u8* bytes, u32 n, u32 capacity);
// Writes the debug form of v, with_type 1 with the type's name first
// ("INTEGER: ", six blanks, "5", a tab). A sentinel is written by name
// without a tab; every other value is followed by one.
void val_dump(FILE* stream, const val_t* v, u32 with_type);
void val_dump_chars(FILE* stream, const u8* bytes, u32 n);
