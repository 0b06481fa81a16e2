// Roll-forward recovery: at the open of a log that was not closed cleanly or
// was restored, the redo from the right start (the checkpoint, or the
// restored address through the archive files) is read, the records of every
// complete group of mini-transactions are handed to an apply thread, the
// log is cut after the last complete group (or at the time mark past the
// restore's until time) and made ready to go on.
//
// Rules of a recovery (each is named at the line that keeps it):
//   V1  Every field and length read from a log or archive file is bounded;
//       a page that breaks a rule ends the log like a page of another magic.
//   V2  A group is parsed and checked whole before any of its records is
//       queued. A group that does not check ends the log at the group before
//       it when no page continues the stream after it (a torn last page),
//       and fails the recovery when one does.
//   V3  The end runs in this order: the apply thread drained, every replayed
//       page written and the data files flushed, (state 0) the stale tail
//       zeroed, the cut page rewritten, the group header written. A recovery
//       killed before that header runs again from the same start.
#pragma once

#include <atomic>

#include "dtm/dtm_packed.h"
#include "os/os_types.h"
#include "util/util_list.h"

struct ctl_db_t;
struct rlog3_log_t;
struct rlog3_file_t;

// Record types recovery itself looks at.
inline constexpr u8 RLOG3_REC_PAD = 0;
inline constexpr u8 RLOG3_REC_TIME_MARK = 12;

// Where a record applies, as the engine's parser gives it.
struct rlog3_rec_info_t {
    u16 group_id;
    u16 file_id;
    u32 page_no;
    u16 hdr_len;
    u8 type;
};

// One record handed to the applier: its group's end, where it applies, and
// its bytes (whole and checked by the parser).
struct rlog3_rec_ref_t {
    lsn_t end;
    rlog3_rec_info_t info;
    u32 len;
    const u8* rec;
};

// A file to read.
struct rlog3_scan_node_t {
    u32 size;   // pages of the file
    u32 limit;  // page index up to which it is read
    u64 next;   // page index of the next page to read
    lsn_t start;
    lsn_t end;  // header field 32
    char path[257];
    rlog3_scan_node_t* prev;
    rlog3_scan_node_t* next_node;
};

// A place in the stream: the file and page index a page has and the
// position in it.
struct rlog3_recv_loc_t {
    const char* path;  // of a scan node, or null
    u64 index_after;   // the page index after the page holding the address
    u16 offset;        // offset of the address in that page
    lsn_t lsn;
};

// Bytes of the receive buffer that came from one page.
struct rlog3_recv_span_t {
    u64 buf_pos;
    u32 window;
    u32 page;
    u16 page_off;
    const char* path;
    u64 index;
};

struct rlog3_recv_ctx_t {
    rlog3_recv_loc_t last;  // end of the last complete group
    lsn_t scan_start;
    u32 at_start;     // the next page read is the first after the scan start
    u64 prev_page;    // stream page (window x W + page); all ones for none
    u32 stop;
    u32 failed;       // a group before good pages, a queue or read failure
    u32 bad_group;    // a group did not check; the next page decides (V2)
    u8* buf;
    u64 buf_size;
    u64 fill;
    rlog3_recv_span_t* spans;
    u64 n_spans;
    u64 cap_spans;
    u32 magic;
    lsn_t restored;
    u32 use_online;
    u32 until_flag;
    dtm_packed_t until;
    dtm_packed_t mark_time;
    u32 mark_stop;    // stopped at a time mark
    u64 stop_pos;
    // The last page that continued the stream.
    const char* seen_path;
    u64 seen_index;
    u64 seen_page;
    u64 records;      // records queued
    u64 bytes;        // log bytes gathered
};

// Set to 1 by every recovery as it starts.
extern std::atomic<u32> rlog3_recovered_word;
// What the last recovery that ended read: the records it queued and the log
// bytes it gathered (for the trace and the benchmark).
extern std::atomic<u64> rlog3_recv_last_records;
extern std::atomic<u64> rlog3_recv_last_bytes;

// The most one read of the scan takes, unless a run of LOG_BUF_SIZE pages
// is longer (tests make it small, so that the read thread's ring of chunks
// turns over on small logs).
inline constexpr u64 RLOG3_RECV_READ_BYTES = 2u << 20;
extern u64 rlog3_recv_read_bytes;

int rlog3_recover(ctl_db_t* db, rlog3_log_t* log, u32 stamp);
int rlog3_scan_list_build(rlog3_log_t* log, util_list_t<rlog3_scan_node_t>* list, rlog3_recv_ctx_t* ctx);
int rlog3_arch_scan(const char* first_path, u32 magic, util_list_t<rlog3_scan_node_t>* list, rlog3_recv_ctx_t* ctx);
rlog3_scan_node_t* rlog3_scan_node_online(rlog3_log_t* log, rlog3_file_t* file, u32 magic, lsn_t start, int is_start);
rlog3_scan_node_t* rlog3_scan_node_arch(const char* path, u32 magic, lsn_t start);
int rlog3_recv_pages(rlog3_log_t* log, rlog3_scan_node_t* node, rlog3_recv_ctx_t* ctx, u16 db_id, const u8* pages,
                     u32 count);
int rlog3_recv_dispatch(rlog3_log_t* log, rlog3_recv_ctx_t* ctx, u64 complete, lsn_t end, u16 db_id);
// Reads every node of the list into the context: 1, or 0 on a read failure
// or a malformed group before good pages.
int rlog3_recv_scan(rlog3_log_t* log, util_list_t<rlog3_scan_node_t>* list, rlog3_recv_ctx_t* ctx, u16 db_id);
// The apply thread takes the records in batches, in log order; the reader
// waits when LOG_RREC_REDO_LST_LEN batches are queued.
int rlog3_apply_threads_start(rlog3_log_t* log);
// Waits for the queue to drain and ends the thread: 1, or 0 when a record
// did not apply.
int rlog3_apply_threads_stop(rlog3_log_t* log);
u32 rlog3_apply_thread(void* slot);
void rlog3_scan_list_free(util_list_t<rlog3_scan_node_t>* list);
u32 rlog3_recovered_take();
