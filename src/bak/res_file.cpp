// The restore of one file's contents from the set in hand: the region of the
// stream that the file owns is read in chunks of 1 MB across the pieces,
// each stored block is turned back into pages, and the pages go to the
// target in runs, one write per run.
#include <cstring>

#include "bak/bak_set.h"
#include "bak/bak_zip.h"
#include "bak/res_restore.h"
#include "ctl/ctl_catalog.h"
#include "dta/dta_layout.h"
#include "os/os_file.h"
#include "os/os_ioq.h"
#include "os/os_mem.h"
#include "rlog/rlog3_hdr.h"
#include "util/util_byte.h"
#include "util/util_globals.h"
#include "util/util_trace.h"

namespace {

constexpr u32 CHUNK = BAK_CHUNK_SIZE;
// The redo log file's content starts after its header page.
constexpr u64 REDO_DATA_START = RLOG3_HDR_SIZE;
// Zeroes written after a restored redo log's content.
constexpr u32 REDO_TAIL_ZEROS = 512;
// A unit's length prefix.
constexpr u32 UNIT_PREFIX = 4;
// Room for the unfinished unit left from one chunk and the next chunk.
constexpr u32 GATHER_CAP = UNIT_PREFIX + BAK_ZIP_BOUND + CHUNK;
// A stored unit of a block that did not compress is longer than the block,
// and is decrypted into the output buffer before it is uncompressed.
constexpr u32 OUT_CAP = (BAK_ZIP_BOUND + OS_IO_ALIGN - 1) / OS_IO_ALIGN * OS_IO_ALIGN;

// The restore's transfers in flight: the set's pieces are read ahead of the
// restore, and the pages rebuilt from the full base written behind it, so
// that the device works while blocks are decrypted and uncompressed. The
// queue lives until the library stops (the kernel frees a queue only after
// a grace period); the buffers only as long as one restore.
constexpr u32 READ_AHEAD = 4;
constexpr u32 GATHER_BUFS = 2;
constexpr u32 WRITE_SLOT0 = READ_AHEAD;
os_ioq_t g_ioq = {};
bool g_ioq_open = false;
os_aligned_buf g_ahead_bufs;
os_ioq_reader_t g_ahead = {};
bool g_ahead_ready = false;

os_ioq_t* restore_queue() {
    if (!g_ioq_open) g_ioq_open = os_ioq_open(&g_ioq, READ_AHEAD + GATHER_BUFS) == 1;
    return g_ioq_open ? &g_ioq : nullptr;
}

// The reader of the set's pieces, or null when its buffers cannot be had:
// the pieces are then read as they are needed.
os_ioq_reader_t* ahead_reader() {
    if (!g_ahead_ready) {
        os_ioq_t* q = restore_queue();
        g_ahead_ready = q != nullptr && g_ahead_bufs.alloc(static_cast<size_t>(READ_AHEAD) * CHUNK) &&
                        os_ioq_reader_init(&g_ahead, q, 0, READ_AHEAD, CHUNK, g_ahead_bufs.get()) == 1;
    }
    return g_ahead_ready ? &g_ahead : nullptr;
}

// Where the current piece's part of the stream ends in its file.
u64 piece_file_end() {
    const bak_piece_node_t* p = res.piece;
    return p->prev == nullptr ? p->stream_end : BAK_PAGE_SIZE + (p->stream_end - p->prev->stream_end);
}

// Where piece k's part of the stream starts.
u64 piece_stream_start(const bak_piece_node_t* p) {
    if (p->prev != nullptr) return p->prev->stream_end;
    return static_cast<u64>(BAK_PAGE_SIZE) * (static_cast<u64>(res.info.file_count) + 1);
}

// The file offset of stream offset s inside the current piece.
u64 piece_file_offset(u64 s) {
    if (res.piece->prev == nullptr) return s;
    return BAK_PAGE_SIZE + (s - res.piece->prev->stream_end);
}

// Reads n bytes of the stream from offset s, across pieces when needed.
int stream_read(u64 s, u8* buf, u32 n) {
    while (n > 0) {
        if (!res_piece_advance(s)) return RES_ERR_SET;
        u64 room = res.piece->stream_end - s;
        u32 take = room < n ? static_cast<u32>(room) : n;
        u64 at = piece_file_offset(s);
        os_ioq_reader_t* r = ahead_reader();
        bool read = r != nullptr ? os_ioq_reader_read(r, res.piece_file, at, buf, take, piece_file_end()) == 1
                                 : os_file_read_at(res.piece_file, at, buf, take) == 1;
        if (!read) return RES_ERR_IO;
        res.piece->write_offset = at + take;
        s += take;
        buf += take;
        n -= take;
    }
    return 0;
}

bool all_zero(const u8* p, u32 n) {
    for (u32 i = 0; i < n; i++) {
        if (p[i] != 0) return false;
    }
    return true;
}

// A page that names another file, or lies past the target's end, does not
// belong to it.
bool page_belongs(const u8* page, u32 page_no, u16 group_id, u16 file_id, u32 size_pages) {
    return page_no < size_pages && page_group_id_get(page) == group_id && page_file_id_get(page) == file_id;
}

// Pages of a target rebuilt from the full base, gathered in file order with
// blank pages in the gaps, and written in large writes: every page of the
// file is written once. Pages [start, start + count) are in the buffer being
// filled; every page below start is on disk, or on its way there through
// the queue while the other buffer fills.
constexpr u32 ASM_BYTES = 4 * CHUNK;
struct res_asm_t {
    os_aligned_buf buf;  // GATHER_BUFS buffers of ASM_BYTES
    u32 cap;
    u32 start;
    u32 count;
    u32 cur;                      // the buffer being filled
    os_ioq_t* q;                  // null: each write is done at once
    bool failed;

    explicit res_asm_t(u32 cap_pages) : cap(cap_pages), start(0), count(0), cur(0), q(nullptr), failed(false) {}
    res_asm_t(const res_asm_t&) = delete;
    res_asm_t& operator=(const res_asm_t&) = delete;
    // Nothing may be in flight from buffers that go with it.
    ~res_asm_t() { drain(); }

    bool alloc() {
        if (!buf.alloc(static_cast<size_t>(GATHER_BUFS) * ASM_BYTES)) return false;
        q = restore_queue();
        return true;
    }
    u8* filling() const { return buf.get() + static_cast<size_t>(cur) * ASM_BYTES; }
    // The writes of buffers [i, i + n) on disk: false when one failed.
    bool wait(u32 i, u32 n) {
        if (!os_ioq_wait_busy(q, WRITE_SLOT0 + i, n)) failed = true;
        return !failed;
    }
    int drain() { return wait(0, GATHER_BUFS); }
};

int asm_flush(os_file_t f, res_asm_t* a) {
    if (a->failed) return 0;
    if (a->count > 0) {
        u64 at = static_cast<u64>(a->start) * g_page_size;
        u32 n = a->count * g_page_size;
        if (a->q != nullptr) {
            if (os_ioq_submit(a->q, WRITE_SLOT0 + a->cur, f, 1, at, a->filling(), n) != 1) return 0;
            a->cur = (a->cur + 1) % GATHER_BUFS;
            if (!a->wait(a->cur, 1)) return 0;
        } else if (!os_file_write_at(f, at, a->filling(), n)) {
            return 0;
        }
    }
    a->start += a->count;
    a->count = 0;
    return 1;
}

// The next free slot of the buffer, flushed first when full.
u8* asm_slot(os_file_t f, res_asm_t* a) {
    if (a->count == a->cap && !asm_flush(f, a)) return nullptr;
    return a->filling() + static_cast<size_t>(a->count++) * g_page_size;
}

int asm_blank_to(os_file_t f, res_asm_t* a, u32 to, u16 group_id, u16 file_id) {
    while (a->start + a->count < to) {
        u32 p = a->start + a->count;
        u8* pg = asm_slot(f, a);
        if (pg == nullptr) return 0;
        memset(pg, 0, g_page_size);
        le_write_u16(pg + PAGE_HDR_GROUP_ID, group_id);
        le_write_u16(pg + PAGE_HDR_FILE_ID, file_id);
        le_write_u32(pg + PAGE_HDR_PAGE_NO, p);
    }
    return 1;
}

// The target of one file and where its output goes.
struct res_sink_t {
    os_file_t file;
    bool redo;
    u64 redo_offset;
    u16 group_id;
    u16 file_id;
    u32 size_pages;
    res_asm_t* gather;  // a target rebuilt from the base, or null
};

// The pages of a block into the gathering buffer, under the rules of the
// page writes.
int asm_pages(res_sink_t* s, const u8* buf, u32 len) {
    u32 ps = g_page_size;
    if (len % ps != 0) return 0;
    res_asm_t* a = s->gather;
    for (u32 i = 0; i < len / ps; i++) {
        const u8* pg = buf + static_cast<size_t>(i) * ps;
        u32 p = page_no_get(pg);
        if (p == 0 && i > 0) continue;
        if (!page_belongs(pg, p, s->group_id, s->file_id, s->size_pages)) return 0;
        if (p < a->start + a->count) {
            // Out of file order: written where it belongs once the writes
            // before it are on disk (it may fall inside one of them), the
            // gathering goes on from where it was.
            if (!asm_flush(s->file, a) || !a->drain() || !os_file_write_at(s->file, static_cast<u64>(p) * ps, pg, ps))
                return 0;
            continue;
        }
        if (!asm_blank_to(s->file, a, p, s->group_id, s->file_id)) return 0;
        u8* slot = asm_slot(s->file, a);
        if (slot == nullptr) return 0;
        memcpy(slot, pg, ps);
    }
    return 1;
}

int sink_write(res_sink_t* s, const u8* out, u32 n) {
    if (s->redo) {
        if (!os_file_write_at(s->file, s->redo_offset, out, n)) return RES_ERR_IO;
        s->redo_offset += n;
        return 0;
    }
    if (s->gather != nullptr) return asm_pages(s, out, n) ? 0 : RES_ERR_IO;
    return res_pages_write(s->file, out, n, s->group_id, s->file_id, s->size_pages) ? 0 : RES_ERR_IO;
}

// Buffers of one file's copy, aligned for unbuffered I/O.
struct res_bufs_t {
    os_aligned_buf in;
    os_aligned_buf out;
    os_aligned_buf gather;
};

// The stored blocks of an uncompressed region: every chunk is one block.
int region_plain(const bak_file_node_t* n, res_sink_t* sink, res_bufs_t* b) {
    for (u64 done = 0; done < n->length;) {
        u32 len = n->length - done < CHUNK ? static_cast<u32>(n->length - done) : CHUNK;
        int rc = stream_read(n->stream_start + done, b->in.get(), len);
        u32 out_len = 0;
        if (rc == 0) rc = res_block_restore(b->in.get(), len, b->out.get(), &out_len, OUT_CAP);
        if (rc == 0) rc = sink_write(sink, b->out.get(), out_len);
        if (rc != 0) return rc;
        done += len;
    }
    return 0;
}

// The units of a compressed region: a u32 length and that many bytes each,
// then zero padding. Units may cross chunk ends, so chunks are gathered.
int region_units(const bak_file_node_t* n, res_sink_t* sink, res_bufs_t* b) {
    u8* g = b->gather.get();
    u32 have = 0;
    bool padding = false;
    for (u64 done = 0; done < n->length;) {
        u32 len = n->length - done < CHUNK ? static_cast<u32>(n->length - done) : CHUNK;
        // Unbuffered reads need an aligned buffer; the gathered tail is not.
        int rc = stream_read(n->stream_start + done, b->in.get(), len);
        if (rc != 0) return rc;
        memcpy(g + have, b->in.get(), len);
        done += len;
        have += len;
        u32 at = 0;
        while (!padding && have - at >= UNIT_PREFIX) {
            u32 unit = le_read_u32(g + at);
            if (unit == 0) {
                padding = true;
                break;
            }
            if (unit > BAK_ZIP_BOUND) return RES_ERR_UNCOMPRESS;
            if (have - at - UNIT_PREFIX < unit) break;
            u32 out_len = 0;
            rc = res_block_restore(g + at + UNIT_PREFIX, unit, b->out.get(), &out_len, OUT_CAP);
            if (rc == 0) rc = sink_write(sink, b->out.get(), out_len);
            if (rc != 0) return rc;
            at += UNIT_PREFIX + unit;
        }
        if (padding) {
            // Only zeroes may follow the last unit.
            if (!all_zero(g + at, have - at)) return RES_ERR_UNCOMPRESS;
            have = 0;
        } else if (at > 0) {
            memmove(g, g + at, have - at);
            have -= at;
        }
    }
    // A region that ends inside a unit, or with bytes that are no padding.
    return have == 0 || all_zero(g, have) ? 0 : RES_ERR_UNCOMPRESS;
}

// Marks a restored redo log file: its content came from the set (5), or the
// log comes from the archives (6). In the second case the file's own log
// pages are left as they are: the file is one of the database's live ring,
// and the redo it holds past the archives is what a restore to the newest
// moment replays after them (a file that does not continue the archives is
// passed over by its magic and page numbers).
int redo_finish(res_sink_t* sink, const char* path) {
    if (res.arch_num == 0) {
        os_aligned_buf zeros(REDO_TAIL_ZEROS);
        if (!zeros || !os_file_write_at(sink->file, sink->redo_offset, zeros.get(), REDO_TAIL_ZEROS))
            return RES_ERR_REDO_HDR;
    }
    u8 page[RLOG3_HDR_SIZE];
    if (!rlog3_hdr_read(path, page)) return RES_ERR_REDO_HDR;
    rlog3_hdr_state_set(page, res.arch_num > 0 ? RLOG3_STATE_FILE_EMPTIED : RLOG3_STATE_FILE_RESTORED);
    rlog3_hdr_magic_set(page, res.info.db_stamp);
    return rlog3_hdr_write(path, page) ? 0 : RES_ERR_REDO_HDR;
}

// The first stored block of a set belongs to the first file, after the
// control file, whose region is not empty.
const bak_file_node_t* first_block_owner() {
    for (const bak_file_node_t* n = res.files.first; n != nullptr; n = n->next) {
        if (n->type != BAK_FILE_CTL && n->length > 0) return n;
    }
    return nullptr;
}

int file_copy(bak_file_node_t* node, res_sink_t* sink) {
    res_bufs_t b;
    bool zip = res.info.compress_flag == 1;
    if (!b.in.alloc(CHUNK) || !b.out.alloc(OUT_CAP) || (zip && !b.gather.alloc(GATHER_CAP))) return RES_ERR_IO;
    // Encryption of the first page touched the set's first block only, so
    // the flag follows that block's owner even when files are skipped.
    res.first_page_done = node == first_block_owner() ? 0 : 1;
    return zip ? region_units(node, sink, &b) : region_plain(node, sink, &b);
}

}  // namespace

void res_piece_close() {
    // Reads ahead of a file end before it closes: its number may come back
    // for another file.
    if (g_ahead_ready) os_ioq_reader_stop(&g_ahead);
    if (res.piece_file != OS_FILE_NONE) os_file_close_checked(res.piece_file);
    res.piece_file = OS_FILE_NONE;
}

os_ioq_reader_t* res_pieces_reader() { return ahead_reader(); }

void res_io_end() {
    if (g_ahead_ready) os_ioq_reader_stop(&g_ahead);
    g_ahead_ready = false;
    g_ahead_bufs.release();
}

void res_io_release() {
    res_io_end();
    if (g_ioq_open) os_ioq_close(&g_ioq);
    g_ioq_open = false;
}

int res_piece_advance(u64 pos) {
    if (res.piece != nullptr && res.piece_file != OS_FILE_NONE && pos >= piece_stream_start(res.piece) &&
        pos < res.piece->stream_end)
        return 1;
    bak_piece_node_t* p = res.pieces.first;
    while (p != nullptr && !(pos >= piece_stream_start(p) && pos < p->stream_end)) p = p->next;
    // The very end of the stream is inside the last piece: nothing follows.
    if (p == nullptr && res.pieces.last != nullptr && pos == res.pieces.last->stream_end) p = res.pieces.last;
    if (p == nullptr) return 0;
    if (p == res.piece && res.piece_file != OS_FILE_NONE) return 1;
    res_piece_close();
    res.piece = p;
    res.piece_file = os_file_open_existing(p->path, OS_FILE_SYNC);
    if (res.piece_file == OS_FILE_NONE) {
        res.piece = nullptr;
        return 0;
    }
    p->write_offset = p->prev == nullptr ? pos : BAK_PAGE_SIZE + (pos - p->prev->stream_end);
    return 1;
}

int res_block_restore(u8* in, u32 n, u8* out, u32* out_len, u32 out_cap) {
    bool zip = res.info.compress_flag == 1;
    // What a block gives back is at most a block; what is stored of it, a
    // block, or the compressor's bound for one.
    if (n > (zip ? BAK_ZIP_BOUND : CHUNK)) return zip ? RES_ERR_UNCOMPRESS : RES_ERR_DECRYPT;
    u8* data = in;
    if (res.info.enc_type == BAK_ENC_EVERY_BLOCK) {
        if (n > out_cap) return RES_ERR_DECRYPT;
        i32 cap = static_cast<i32>(out_cap);
        // Decrypted into out; a compressed block goes back over in to be
        // uncompressed from there.
        if (bak_block_decrypt(in, n, out, &cap, res.set_key, BAK_SET_KEY_SIZE) != static_cast<i32>(n))
            return RES_ERR_DECRYPT;
        if (zip) memcpy(in, out, n);
        else data = out;
    }
    if (zip) {
        u32 len = out_cap < CHUNK ? out_cap : CHUNK;
        if (!bak_zip_uncompress(out, &len, in, n)) return RES_ERR_UNCOMPRESS;
        *out_len = len;
    } else {
        if (data != out) memcpy(out, data, n);
        *out_len = n;
    }
    if (res.info.enc_type == BAK_ENC_FIRST_PAGE && !res.first_page_done) {
        if (*out_len >= g_page_size) {
            os_aligned_buf page(g_page_size);
            i32 cap = static_cast<i32>(g_page_size);
            if (!page || bak_block_decrypt(out, g_page_size, page.get(), &cap, res.set_key, BAK_SET_KEY_SIZE) !=
                             static_cast<i32>(g_page_size))
                return RES_ERR_DECRYPT;
            memcpy(out, page.get(), g_page_size);
        }
        res.first_page_done = 1;
    }
    return 0;
}

res_base_file_t* res_base_file(u16 group_id, u16 file_id) {
    for (u32 i = 0; i < res.base_file_count; i++) {
        if (res.base_files[i].group_id == group_id && res.base_files[i].file_id == file_id) return &res.base_files[i];
    }
    return nullptr;
}

int res_blank_pages_write(os_file_t file, u32 from, u32 to, u16 group_id, u16 file_id) {
    // One zeroed buffer for the process: only the first 8 bytes of each page
    // are ever stamped, so the rest stays zero.
    static os_aligned_buf blank(CHUNK);
    u32 ps = g_page_size;
    if (!blank || ps == 0 || ps > CHUNK) return 0;
    u32 per_write = CHUNK / ps;
    for (u32 p = from; p < to;) {
        u32 n = to - p < per_write ? to - p : per_write;
        for (u32 i = 0; i < n; i++) {
            u8* pg = blank.get() + static_cast<size_t>(i) * ps;
            le_write_u16(pg + PAGE_HDR_GROUP_ID, group_id);
            le_write_u16(pg + PAGE_HDR_FILE_ID, file_id);
            le_write_u32(pg + PAGE_HDR_PAGE_NO, p + i);
        }
        if (!os_file_write_at(file, static_cast<u64>(p) * ps, blank.get(), n * ps)) return 0;
        p += n;
    }
    return 1;
}

int res_pages_write(os_file_t file, const u8* buf, u32 len, u16 group_id, u16 file_id, u32 size_pages) {
    u32 ps = g_page_size;
    if (ps == 0 || len % ps != 0) return 0;
    u32 pages = len / ps;
    u32 i = 0;
    while (i < pages) {
        const u8* first = buf + static_cast<size_t>(i) * ps;
        u32 p = page_no_get(first);
        // A page never used is not part of a run (only a block's first page
        // may carry number 0: page 0 of the file).
        if (p == 0 && i > 0) {
            i++;
            continue;
        }
        u32 run = 0;
        for (u32 j = i; j < pages; j++, run++) {
            const u8* pg = buf + static_cast<size_t>(j) * ps;
            u32 q = page_no_get(pg);
            if (j > i && q != p + run) break;
            // A page that names another file, or lies past the target's end,
            // does not belong here.
            if (!page_belongs(pg, q, group_id, file_id, size_pages)) return 0;
        }
        if (!os_file_write_at(file, static_cast<u64>(p) * ps, first, run * ps)) return 0;
        i += run;
    }
    return 1;
}

int res_file_restore(ctl_db_t* db, bak_file_node_t* node) {
    bool redo = node->type == BAK_FILE_RLOG;
    if (redo && (res.info.bak_policy == 0 || node->length == 0)) return 0;
    ctl_file_t* target = nullptr;
    for (ctl_group_t* g = db->groups.first; g != nullptr && target == nullptr; g = g->next) {
        if (g->id != node->group_id) continue;
        for (ctl_file_t* f = g->files.first; f != nullptr && target == nullptr; f = f->next) {
            if (f->id == node->file_id) target = f;
        }
    }
    if (target == nullptr) {
        trace_write(0, "restore: file %u of group %u is not in the restored database, skipped\n", node->file_id,
                    node->group_id);
        return 0;
    }
    u16 file_id = static_cast<u16>(node->file_id);
    res_base_file_t* base = res.current == res.chain.first ? res_base_file(node->group_id, file_id) : nullptr;
    res_asm_t gather(ASM_BYTES / g_page_size);
    bool fill = !redo && base != nullptr && base->blank == RES_BLANK_PENDING;
    if (fill && !gather.alloc()) return RES_ERR_IO;
    res_sink_t sink = {OS_FILE_NONE, redo, REDO_DATA_START, node->group_id, file_id, 0, fill ? &gather : nullptr};
    sink.file = os_file_open_existing(target->path, OS_FILE_SYNC);
    if (sink.file == OS_FILE_NONE) return RES_ERR_TARGET_OPEN;
    sink.size_pages = static_cast<u32>(os_file_get_size(sink.file) / g_page_size);
    int rc = 0;
    // With archive paths the log is taken from the archives: the set's copy
    // of it is not written.
    if (!(redo && res.arch_num > 0)) rc = file_copy(node, &sink);
    if (rc == 0 && redo) rc = redo_finish(&sink, target->path);
    if (rc == 0 && fill) {
        if (!asm_blank_to(sink.file, &gather, sink.size_pages, node->group_id, file_id) ||
            !asm_flush(sink.file, &gather) || !gather.drain())
            rc = RES_ERR_IO;
        else base->blank = RES_BLANK_DONE;
    }
    // The pages are on disk before the catalogue says the restore is done.
    if (!gather.drain() && rc == 0) rc = RES_ERR_IO;
    if (!os_file_flush(sink.file) && rc == 0) rc = RES_ERR_IO;
    if (!os_file_close_checked(sink.file) && rc == 0) rc = RES_ERR_IO;
    return rc;
}
