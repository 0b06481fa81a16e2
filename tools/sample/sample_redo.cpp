// The sample's redo log: headers of redo log files and records appended to
// the first file, whose end addresses become page LSNs and checkpoints.
#include <cstring>

#include "rlog/rlog3_addr.h"
#include "rlog/rlog3_hdr.h"
#include "sample_int.h"
#include "util/util_byte.h"

namespace {

// Kind byte of a sample record: "this page changed".
constexpr u8 RECORD_PAGE_CHANGED = 1;

u8* log_page(sample_log_t* log, u32 index) {
    return log->pages.data() + static_cast<size_t>(index - log->dirty_from) * g_rlog_page_size;
}

// Stream page count of file page `index`.
u32 log_stream_page(const sample_log_t* log, u32 index) {
    return log->first_page + (index - rlog3_hdr_pages());
}

}  // namespace

int sample_log_open(sample_log_t* log, const char* path, u32 magic, u32 file_pages, u32 first_window,
                    u32 first_page, lsn_t end) {
    u32 ps = g_rlog_page_size, h = rlog3_hdr_pages();
    log->magic = magic;
    log->file_pages = file_pages;
    log->first_window = first_window;
    log->first_page = first_page;
    log->full = 0;
    log->pages.clear();
    log->file = os_file_open_existing(path, OS_FILE_SYNC);
    if (log->file == OS_FILE_NONE) return SAMPLE_ERR_IO;
    if (lsn_is_zero(end)) {
        // Nothing written yet: the first record opens the file's first page.
        log->page_index = h - 1;
        log->offset = ps;
        log->dirty_from = h;
        return 0;
    }
    u64 index = rlog3_lsn_file_page(end, first_window, first_page);
    if (index >= file_pages) return SAMPLE_ERR_REDO;
    log->page_index = static_cast<u32>(index);
    log->offset = rlog3_lsn_offset(end);
    if (log->offset >= ps) {
        log->dirty_from = log->page_index + 1;
        return 0;
    }
    // The end lies inside a page: it is read back and filled further.
    log->dirty_from = log->page_index;
    os_aligned_buf buf(ps);
    if (!buf || !os_file_read_at(log->file, static_cast<u64>(index) * ps, buf.get(), ps)) return SAMPLE_ERR_IO;
    log->pages.assign(buf.get(), buf.get() + ps);
    return 0;
}

lsn_t sample_log_append(sample_log_t* log, u16 group_id, u16 file_id, u32 page_no) {
    u32 ps = g_rlog_page_size;
    if (log->offset + SAMPLE_REDO_RECORD_BYTES > ps) {
        if (log->page_index + 1 >= log->file_pages) {
            log->full = 1;
            return LSN_NULL;
        }
        log->page_index++;
        log->pages.resize(log->pages.size() + ps, 0);
        rlog3_page_hdr_init(log_page(log, log->page_index), log->first_window, log_stream_page(log, log->page_index),
                            log->magic);
        log->offset = RLOG3_PAGE_HDR_SIZE;
    }
    u8* page = log_page(log, log->page_index);
    u8* rec = page + log->offset;
    memset(rec, 0, SAMPLE_REDO_RECORD_BYTES);
    rec[0] = RECORD_PAGE_CHANGED;
    le_write_u16(rec + 2, group_id);
    le_write_u16(rec + 4, file_id);
    le_write_u32(rec + 8, page_no);
    log->offset += SAMPLE_REDO_RECORD_BYTES;
    rlog3_page_used_set(page, static_cast<u16>(log->offset));
    rlog3_page_mtr_end_set(page, static_cast<u16>(log->offset));
    return sample_log_end(log);
}

lsn_t sample_log_end(const sample_log_t* log) {
    if (log->page_index < rlog3_hdr_pages()) return LSN_NULL;
    return rlog3_lsn_from_pos(log->first_window, log_stream_page(log, log->page_index),
                              static_cast<u16>(log->offset));
}

u32 sample_log_used(const sample_log_t* log) {
    u32 h = rlog3_hdr_pages();
    return log->page_index < h ? h : log->page_index + 1;
}

u64 sample_log_room(const sample_log_t* log) {
    u32 per = (g_rlog_page_size - RLOG3_PAGE_HDR_SIZE) / SAMPLE_REDO_RECORD_BYTES;
    u64 here = (g_rlog_page_size - log->offset) / SAMPLE_REDO_RECORD_BYTES;
    u64 pages = log->file_pages > log->page_index + 1 ? log->file_pages - log->page_index - 1 : 0;
    return here + pages * per;
}

int sample_log_flush(sample_log_t* log) {
    if (log->pages.empty()) return 1;
    os_aligned_buf buf(log->pages.size());
    if (!buf) return 0;
    memcpy(buf.get(), log->pages.data(), log->pages.size());
    return os_file_write_at(log->file, static_cast<u64>(log->dirty_from) * g_rlog_page_size, buf.get(),
                            static_cast<u32>(log->pages.size())) &&
           os_file_flush(log->file);
}

void sample_log_close(sample_log_t* log) {
    if (log->file != OS_FILE_NONE) os_file_close(log->file);
    log->file = OS_FILE_NONE;
}

int sample_redo_hdr_write(const char* path, u32 state, u32 magic, lsn_t ckpt, lsn_t end, u32 file_pages,
                          u32 used) {
    u8 page[RLOG3_HDR_SIZE];
    memset(page, 0, sizeof page);
    rlog3_hdr_tags_set(page);
    rlog3_hdr_state_set(page, state);
    rlog3_hdr_magic_set(page, magic);
    rlog3_hdr_ckpt_lsn_set(page, ckpt);
    rlog3_hdr_arch_lsn_set(page, LSN_NULL);
    rlog3_hdr_end_lsn_set(page, end);
    rlog3_hdr_file_size_set(page, file_pages);
    rlog3_hdr_used_set(page, used);
    rlog3_hdr_cur_file_set(page, 0);
    rlog3_hdr_ckpt_file_set(page, 0);
    rlog3_hdr_arch_file_set(page, 0);
    rlog3_hdr_path_count_set(page, 0);
    dtm_packed_t none = rlog3_until_time_none();
    rlog3_hdr_until_time_set(page, &none);
    return rlog3_hdr_write(path, page) ? 0 : SAMPLE_ERR_IO;
}
