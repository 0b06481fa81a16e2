/*
 * Formats a line stamped with the local time and the current thread id, and appends it to a log
 * file under ../log. The file is opened, written and closed again for every line. A fatal-exit
 * routine logs a message, echoes it to standard error and ends the process.
 */
#include "util/util_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "os/os_file.h"
#include "os/os_sync.h"

namespace {

const char TRACE_DIR[] = "../log";
const char TRACE_FILE[] = "../log/zt_00.log";
const char OBSV_FILE[] = "../log/ztobsv_00.log";

// Builds one line (prefix, expanded message, newline) into buf; returns its length.
size_t trace_line_build(char* buf, const char* format, va_list args) {
    time_t now = time(nullptr);
    // A negative clock reading is replaced by a fixed positive time, so the prefix is still
    // formatted.
    if (now < 0) now = 2147483647;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    localtime_r(&now, &tm);
    int n = snprintf(buf, TRACE_LINE_MAX, "%04d-%02d-%02d %02d:%02d:%02d %s %s%08d ", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, "unknown ", "T",
                     static_cast<i32>(os_thread_get_curr_id()));
    size_t len = n < 0 ? 0 : static_cast<size_t>(n);
    // snprintf returns the length it wanted, not what it wrote. Clamping keeps len inside the
    // buffer and leaves two bytes for the newline and the terminator.
    if (len > TRACE_LINE_MAX - 2) len = TRACE_LINE_MAX - 2;
    // Room is kept for the newline and the terminating zero.
    int m = vsnprintf(buf + len, TRACE_LINE_MAX - 1 - len, format, args);
    // The message gets the same clamp. With TRACE_LINE_MAX 1024, the text stops at 1022 bytes, the
    // newline lands at index 1022 and the zero at 1023.
    if (m > 0) len += static_cast<size_t>(m) < TRACE_LINE_MAX - 2 - len ? static_cast<size_t>(m) : TRACE_LINE_MAX - 2 - len;
    size_t fl = strlen(format);
    bool has_nl = fl > 0 && format[fl - 1] == '\n';
    // A newline is added unless the format ended in one and the built text still does. A message
    // cut at the limit therefore still ends with a newline.
    if (!has_nl || len == 0 || buf[len - 1] != '\n') buf[len++] = '\n';
    buf[len] = '\0';
    return len;
}

void trace_append(const char* file, const char* format, va_list args) {
    if (format == nullptr) return;
    char line[TRACE_LINE_MAX];
    size_t len = trace_line_build(line, format, args);
    int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    // When the first open fails, the log directory tree is created through os_dir_create_all and
    // the open is tried once more. A second failure drops the line without any report.
    if (fd < 0) {
        os_dir_create_all(TRACE_DIR);
        fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
        if (fd < 0) return;
    }
    size_t off = 0;
    // write may accept only part of the line, so the rest is retried until it is all written. An
    // error or a zero-byte write abandons the remainder.
    while (off < len) {
        ssize_t w = write(fd, line + off, len - off);
        if (w <= 0) break;
        off += static_cast<size_t>(w);
    }
    close(fd);
}

}  // namespace

void trace_write_va(i32 /*id*/, i32 /*flag*/, const char* format, va_list args) {
    trace_append(TRACE_FILE, format, args);
}

void trace_write(i32 id, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    trace_write_va(id, 0, format, ap);
    va_end(ap);
}

void trace_write_flagged(i32 id, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    trace_write_va(id, 1, format, ap);
    va_end(ap);
}

void trace_obsv_write(i32 /*id*/, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    trace_append(OBSV_FILE, format, ap);
    va_end(ap);
}

void util_fatal_exit(const char* message, i32 code) {
    if (message != nullptr && message[0] != '\0') {
        // Passing the message as a %s argument keeps any percent signs in it from being read as
        // format directives.
        trace_write(-1, "%s", message);
        size_t n = strlen(message);
        ssize_t w = write(STDERR_FILENO, message, n);
        if (w >= 0 && (n == 0 || message[n - 1] != '\n')) w = write(STDERR_FILENO, "\n", 1);
        (void)w;
    }
    _exit(code == 0 ? 1 : code);
}
