// A redo log file from outside, read by recovery as the current online file
// of a log and as an archive file: the scan nodes, the gathering of complete
// groups and the dispatch, with an applier that records what it is given.
// The seeds are a sample server's log after a few changes and an archive
// copy of it.
#include <cstdio>
#include <cstring>

#include "fuzz_target.h"
#include "knl/redo_recv.h"
#include "rlog/rlog3_addr.h"
#include "rlog/rlog3_hdr.h"
#include "rlog/rlog3_log.h"
#include "rlog/rlog3_recv.h"
#include "rlog/rlog3_sys.h"
#include "util/util_byte.h"

namespace {

const char kLog[] = "fuzz_redo.log";
u64 g_applied = 0;

bool file_write(const char* path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path, "wb");
    if (f == nullptr) return false;
    bool ok = size == 0 || fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

int record_apply(u16, const rlog3_rec_ref_t* recs, u32 n) {
    for (u32 i = 0; i < n; i++) g_applied += recs[i].info.type + recs[i].rec[0] + recs[i].rec[recs[i].len - 1];
    return 1;
}

void read_as(rlog3_scan_node_t* node, u32 magic, lsn_t start) {
    if (node == nullptr) return;
    rlog3_log_t log{};
    rlog3_recv_ctx_t ctx{};
    ctx.magic = magic;
    ctx.until = rlog3_until_time_none();
    ctx.buf_size = 65536;
    ctx.cap_spans = ctx.buf_size / (g_rlog_page_size - RLOG3_PAGE_HDR_SIZE) + 2;
    static u8 buf[65536];
    static rlog3_recv_span_t spans[65536 / 496 + 2];
    ctx.buf = buf;
    ctx.spans = spans;
    ctx.prev_page = lsn_is_zero(start) ? ~u64{0} : u64{rlog3_lsn_window(start)} * rlog3_window_pages() + rlog3_lsn_page(start);
    ctx.scan_start = node->start;
    ctx.at_start = 1;
    ctx.last.lsn = start;
    util_list_t<rlog3_scan_node_t> list;
    util_list_init(&list);
    list.first = list.last = node;
    list.count = 1;
    if (rlog3_apply_threads_start(&log)) {
        rlog3_recv_scan(&log, &list, &ctx, 2);
        rlog3_apply_threads_stop(&log);
    }
    delete node;
}

}  // namespace

ZT_FUZZ_TARGET(log_pages) {
    // Larger inputs only repeat pages; the receive buffer is 64 KiB.
    if (size > 65536 || !file_write(kLog, data, size)) return 0;
    rlog3_page_size_set(512);
    rlog3_hooks.rec_parse = redo_recv_parse;
    rlog3_hooks.recs_apply = record_apply;
    u8 hdr[RLOG3_HDR_SIZE] = {};
    if (size >= RLOG3_HDR_SIZE) memcpy(hdr, data, RLOG3_HDR_SIZE);
    u32 magic = rlog3_hdr_magic_get(hdr);
    lsn_t ckpt = rlog3_hdr_ckpt_lsn_get(hdr);
    rlog3_file_t f{};
    strcpy(f.path, kLog);
    rlog3_log_t owner{};
    owner.cur_file = &f;
    read_as(rlog3_scan_node_online(&owner, &f, magic, ckpt, 1), magic, ckpt);
    read_as(rlog3_scan_node_arch(kLog, magic, ckpt), magic, ckpt);
    rlog3_hooks.rec_parse = nullptr;
    rlog3_hooks.recs_apply = nullptr;
    return 0;
}
