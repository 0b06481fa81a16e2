/*
 * Page-level helpers for both kinds of control file. Each page write is flushed before it returns.
 * ctl_copy_complete builds on that: it clears a copy's write-in-progress word on page 0 as the
 * final write of a rewrite, and ctl_copy_in_progress reads that word back at the next start. Text
 * fields are fixed-width and zero-filled, and ctl_file_replace swaps a file in through a temporary
 * copy.
 */
#include "ctl/ctl_page.h"

#include <cstdio>
#include <cstring>

#include "ctl/ctl_sys.h"
#include "os/os_mem.h"
#include "util/util_byte.h"
#include "util/util_path.h"

int ctl_page_write(os_file_t file, u64 page, const u8* buf) {
    // The byte offset is page times 4096, so page 2 starts at 8192. The && skips the flush when
    // the write fails, so either failure gives 0.
    return os_file_write_at(file, page * CTL_PAGE_SIZE, buf, CTL_PAGE_SIZE) && os_file_flush(file);
}

u32 ctl_copy_in_progress(const char* path) {
    os_aligned_buf page(CTL_PAGE_SIZE);
    if (!page) return 1;
    os_file_t f = os_file_open_existing(path, OS_FILE_SYNC);
    if (f == OS_FILE_NONE) return 1;
    // Starts at 1 so that a failed read also counts as in progress and the copy loses to its twin.
    u32 mark = 1;
    if (os_file_read_at(f, 0, page.get(), CTL_PAGE_SIZE)) mark = le_read_u32(page.get() + CTL_SYS_OFF_IN_PROGRESS);
    os_file_close(f);
    return mark;
}

int ctl_copy_complete(os_file_t file, u8* page0, u32 mark_offset) {
    le_write_u32(page0 + mark_offset, 0);
    if (ctl_page_write(file, 0, page0)) return 1;
    // A failed flush does not say whether the page is on the device.
    le_write_u32(page0 + mark_offset, 1);
    ctl_page_write(file, 0, page0);
    return 0;
}

int ctl_page_read_at(os_file_t file, u64 offset, u8* buf) { return os_file_read_at(file, offset, buf, CTL_PAGE_SIZE); }

void ctl_field_text_put(u8* field, u32 width, const char* text) {
    memset(field, 0, width);
    if (text == nullptr) return;
    // A text of exactly width bytes fills the field with no terminating zero. A null text leaves
    // the field all zero.
    size_t n = strnlen(text, width);
    memcpy(field, text, n);
}

void ctl_field_text_get(const u8* field, u32 max, char* out) {
    // The bound lets a full field without a zero be read. A full 128-byte name gives 128
    // characters, with the zero at out[128].
    size_t n = strnlen(reinterpret_cast<const char*>(field), max);
    memcpy(out, field, n);
    out[n] = '\0';
}

int ctl_file_replace(const char* source, const char* target, u32 mode) {
    char tmp[UTIL_PATH_MAX + 16];
    // A target path that would be truncated with ".tmp" added fails before any file is touched.
    if (snprintf(tmp, sizeof tmp, "%s.tmp", target) >= static_cast<int>(sizeof tmp)) return 0;
    os_file_delete(tmp);
    if (!os_file_copy(source, tmp, 1, mode)) return 0;
    // The copy is on the device; renamed into place, its folder must be too.
    if (!os_file_rename(tmp, target)) {
        // The target is untouched here, so only the temporary needs removing.
        os_file_delete(tmp);
        return 0;
    }
    return 1;
}

int ctl_path_beside(char* out, const char* path, const char* name) {
    char dir[UTIL_PATH_MAX + 2];
    if (!util_path_get_dir(dir, sizeof dir, path)) return 0;
    return snprintf(out, UTIL_PATH_MAX + 1, "%s%s", dir, name) <= static_cast<int>(UTIL_PATH_MAX);
}
