// The trace log (../log/zt_00.log) and the fatal halt.
#pragma once

#include <cstdarg>

#include "os/os_types.h"

// The longest trace line, its newline included; longer messages are cut.
inline constexpr u32 TRACE_LINE_MAX = 1024;

void trace_write(i32 id, const char* format, ...) __attribute__((format(printf, 2, 3)));
void trace_write_flagged(i32 id, const char* format, ...) __attribute__((format(printf, 2, 3)));
void trace_obsv_write(i32 id, const char* format, ...) __attribute__((format(printf, 2, 3)));
void trace_write_va(i32 id, i32 flag, const char* format, va_list args);

// Ends the process at once, without exit handlers; the message goes to the
// trace log and standard error first. A code of 0 ends it with 1.
[[noreturn]] void util_fatal_exit(const char* message, i32 code);
