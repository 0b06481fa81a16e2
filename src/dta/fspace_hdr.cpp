/*
 * Reads the leading bytes of page 0 of a file and takes its size or free_pageno field from them.
 * When the buffer pool has registered a page-copy hook, the bytes come from the pool; otherwise
 * they come straight from the file. The hook is kept in an atomic pointer because one thread may
 * set it while another reads it.
 */
#include "dta/fspace_hdr.h"

#include <atomic>
#include <cstring>

#include "dta/fil.h"
#include "os/os_mem.h"
#include "util/util_globals.h"

namespace {

std::atomic<fspace_page_copy_hook_t> g_page_copy{nullptr};

}  // namespace

void fspace_page_copy_hook_set(fspace_page_copy_hook_t hook) { g_page_copy.store(hook, std::memory_order_release); }

int fspace_file_hdr_prefix_get(u16 db_id, u16 group_id, u16 file_id, u8* out) {
    // The acquire load pairs with the release store in the setter, so any hook seen here has been
    // fully published.
    if (fspace_page_copy_hook_t hook = g_page_copy.load(std::memory_order_acquire))
        return hook(db_id, group_id, file_id, 0, out, FSPACE_FILE_HDR_PREFIX);
    // No buffer pool: the file holds the only copy of the page.
    u32 ps = g_page_size;
    // A page smaller than the prefix cannot hold it, so nothing is read.
    if (ps < FSPACE_FILE_HDR_PREFIX) return 0;
    os_aligned_buf page(ps);
    if (!page || !fil_page_read_now(db_id, group_id, file_id, 0, page.get())) return 0;
    memcpy(out, page.get(), FSPACE_FILE_HDR_PREFIX);
    return 1;
}

u32 fspace_file_hdr_field_get(u16 db_id, u16 group_id, u16 file_id, u32 n) {
    if (group_id == FIL_GROUP_RLOG || (n != 0 && n != 4)) return FSPACE_FIELD_NONE;
    u8 p[FSPACE_FILE_HDR_PREFIX];
    if (!fspace_file_hdr_prefix_get(db_id, group_id, file_id, p)) return FSPACE_FIELD_NONE;
    return le_read_u32(p + FSPACE_FILE_HDR_SIZE_OFS + n);
}
