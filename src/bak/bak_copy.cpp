#include "bak/bak_copy.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "bak/bak_inspect.h"
#include "bak/bak_state.h"
#include "bak/bak_zip.h"
#include "dta/dta_layout.h"
#include "os/os_file.h"
#include "os/os_ioq.h"
#include "os/os_mem.h"
#include "rlog/rlog3_addr.h"
#include "rlog/rlog3_log.h"
#include "util/util_globals.h"
#include "util/util_path.h"
#include "util/util_trace.h"

namespace {

// The block and output buffers hold a stored block that grew a little when
// it did not compress, the work buffer the compressor's bound for one block.
constexpr u32 BLOCK_BUF_SIZE = 2 * BAK_BLOCK_SIZE;
constexpr u32 WORK_BUF_SIZE = (BAK_ZIP_BOUND + OS_IO_ALIGN - 1) / OS_IO_ALIGN * OS_IO_ALIGN;
constexpr i32 BAK_ERR_MEMORY = -513;
// Room that a generated piece name must leave in its field.
constexpr size_t NAME_ROOM = 10;
// Reads of a data file kept in flight ahead of the page scan, and piece
// writes kept in flight behind it: the device works while the pages are
// sorted, compressed and encrypted.
constexpr u32 READ_AHEAD = 4;
constexpr u32 WRITE_BEHIND = 4;
// Slots of the queue: reads first, then writes.
constexpr u32 READ_SLOT0 = 0;
constexpr u32 WRITE_SLOT0 = READ_AHEAD;

// One queue serves every copy of the process: the kernel frees a queue only
// after a grace period of its own, tens of milliseconds, which a copy of a
// small database would spend again and again.
os_ioq_t g_ioq = {};
bool g_ioq_open = false;

os_ioq_t* copy_queue() {
    if (!g_ioq_open) g_ioq_open = os_ioq_open(&g_ioq, READ_AHEAD + WRITE_BEHIND) == 1;
    return g_ioq_open ? &g_ioq : nullptr;
}

// The piece writes of the copy in progress. Each write is copied into a
// slot of its own, so the caller's buffer is free again at once; a slot's
// write is waited for before the slot is used again, before a piece file is
// closed and at the end of the copy.
//
// A write past the end of a file waits in the kernel until the file's size
// has moved, so the current piece is grown ahead of the writes, in steps,
// and cut back to what was written before it is closed.
constexpr u64 RESERVE_STEP = 64ull << 20;
struct piece_writer_t {
    os_aligned_buf slots;
    u32 next;
    bool active;
    bool failed;
    const bak_piece_node_t* piece;  // the piece that `reserved` is about
    u64 reserved;                   // its size on disk, when grown ahead
};
piece_writer_t g_writer;

// Waits for every write in flight and cuts the current piece back to what
// was written; false when a write or the cut failed.
bool writer_drain() {
    if (!g_writer.active) return true;
    if (!os_ioq_wait_busy(&g_ioq, WRITE_SLOT0, WRITE_BEHIND)) g_writer.failed = true;
    if (!g_writer.failed && g_writer.piece == bak_cur.piece && g_writer.reserved > 0) {
        if (!os_file_set_size(bak_cur.piece_file, bak_cur.piece->write_offset)) g_writer.failed = true;
        g_writer.reserved = 0;
    }
    return !g_writer.failed;
}

// Grows the current piece so that a write ending at `end` lies inside it.
// Growth is only for speed: where it fails, the writes grow the file.
void writer_reserve(u64 end) {
    if (g_writer.piece != bak_cur.piece) {
        g_writer.piece = bak_cur.piece;
        g_writer.reserved = 0;
    }
    if (end <= g_writer.reserved) return;
    u64 want = end + RESERVE_STEP;
    const u32 max_mb = bak_cur.info.max_piece_mb;
    // Never past the largest piece size, not even for a moment.
    if (max_mb != BAK_NO_PIECE_LIMIT && want > static_cast<u64>(max_mb) * 1048576u)
        want = static_cast<u64>(max_mb) * 1048576u;
    if (want > end && os_file_reserve(bak_cur.piece_file, want)) g_writer.reserved = want;
}

bool writer_submit(os_file_t f, u64 offset, const u8* buf, u32 len) {
    u32 k = g_writer.next;
    if (!os_ioq_wait_busy(&g_ioq, WRITE_SLOT0 + k, 1)) g_writer.failed = true;
    if (g_writer.failed) return false;
    writer_reserve(offset + len);
    u8* slot = g_writer.slots.get() + static_cast<size_t>(k) * BAK_BLOCK_SIZE;
    memcpy(slot, buf, len);
    g_writer.next = (k + 1) % WRITE_BEHIND;
    return os_ioq_submit(&g_ioq, WRITE_SLOT0 + k, f, 1, offset, slot, len) == 1;
}

// The writer lives as long as one run of the copy; whatever way the copy
// ends, nothing is in flight once it is gone.
struct writer_scope_t {
    writer_scope_t() {
        g_writer.next = 0;
        g_writer.failed = false;
        g_writer.piece = nullptr;
        g_writer.reserved = 0;
        g_writer.active =
            copy_queue() != nullptr && g_writer.slots.alloc(static_cast<size_t>(WRITE_BEHIND) * BAK_BLOCK_SIZE);
    }
    ~writer_scope_t() {
        if (g_writer.active) writer_drain();
        g_writer.active = false;
        g_writer.slots.release();
    }
};

// The chunks of [0, end) of a data file, read ahead through the queue.
struct chunk_reader_t {
    os_file_t file = OS_FILE_NONE;
    u64 end = 0;
    os_aligned_buf bufs;
    os_ioq_reader_t ahead = {};

    bool open(os_file_t f, u64 used_end) {
        file = f;
        end = used_end;
        return bufs.alloc(static_cast<size_t>(READ_AHEAD) * BAK_BLOCK_SIZE) &&
               os_ioq_reader_init(&ahead, copy_queue(), READ_SLOT0, READ_AHEAD, BAK_BLOCK_SIZE, bufs.get()) == 1;
    }
    // Nothing of this file stays in flight into buffers that go with it.
    ~chunk_reader_t() { os_ioq_reader_stop(&ahead); }

    u32 len_of(u64 c) const {
        u64 off = c * BAK_BLOCK_SIZE;
        return static_cast<u32>(end - off < BAK_BLOCK_SIZE ? end - off : BAK_BLOCK_SIZE);
    }
    const u8* get(u64 c) { return os_ioq_reader_view(&ahead, file, c * BAK_BLOCK_SIZE, len_of(c), end); }
};

bool buf_aligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % OS_IO_ALIGN == 0; }

i32 piece_create_fail(i32 code) {
    bak_last_error_set(code);
    return 0;
}

// The folder pieces go to when the caller names none: the database's
// backup folder without its trailing separator.
void db_bak_folder(char* out) {
    util_strlcpy(out, UTIL_PATH_MAX + 1, bak_cur.info.bak_dir);
    util_path_drop_trailing_sep(out);
}

// The name of piece k >= 1 of a given name: counter n put before the
// extension (the part from the last '.' that is not the first character).
int given_name_make(const char* given, u32 n, char* out, size_t cap) {
    const char* dot = strrchr(given, '.');
    int w = dot != nullptr && dot != given
                ? snprintf(out, cap, "%.*s_%u%s", static_cast<int>(dot - given), given, n, dot)
                : snprintf(out, cap, "%s_%u", given, n);
    return w >= 0 && static_cast<size_t>(w) < cap;
}

int generated_name_make(const char* stamp, u32 n, char* out, size_t cap) {
    int w = snprintf(out, cap, "%s_%s_%u.bak", bak_cur.info.db_name, stamp, n);
    return w >= 0 && static_cast<size_t>(w) < cap;
}

// Blocks that are only encrypted do not depend on each other, and each
// stream of cipher feedback waits on its own last block: that many blocks
// are gathered and encrypted side by side.
constexpr u32 ENC_BATCH = 4;

// Appends the blocks of kept pages to the region: transformed, then through
// the output buffer.
struct region_writer_t {
    u8* blocks;    // `batch` block buffers, `stride` bytes apart
    u32 stride;
    u32 batch;     // 1, or ENC_BATCH when blocks are only encrypted
    u32 held;      // full blocks waiting for the rest of their batch
    u8* work;
    u8* out;
    u32 block_len;  // bytes in the block being filled
    u32 out_len;

    u8* block(u32 i) const { return blocks + static_cast<size_t>(i) * stride; }
    u8* filling() const { return block(held); }

    // The block being filled is complete (or the region ends).
    i32 block_done() {
        if (batch > 1) {
            if (block_len == BAK_BLOCK_SIZE) {
                held++;
                block_len = 0;
            }
            return held == batch ? flush_batch() : BAK_OK;
        }
        if (block_len == 0) return BAK_OK;
        u32 len = block_len;
        block_len = 0;
        i32 code = bak_block_transform(blocks, &len, work, WORK_BUF_SIZE);
        if (code < 0) return code;
        return bak_out_append(out, &out_len, blocks, len, BAK_BLOCK_SIZE);
    }

    // The held blocks and a partly filled one, encrypted together, in order.
    i32 flush_batch() {
        u8* p[ENC_BATCH];
        u32 len[ENC_BATCH];
        u32 n = 0;
        for (; n < held; n++) {
            p[n] = block(n);
            len[n] = BAK_BLOCK_SIZE;
        }
        if (block_len > 0) {
            p[n] = block(n);
            len[n++] = block_len;
        }
        held = 0;
        block_len = 0;
        if (n == 0) return BAK_OK;
        if (!bak_blocks_encrypt(n, p, len, bak_cur.set_key, BAK_SET_KEY_SIZE)) return BAK_ERR_CRYPT;
        for (u32 i = 0; i < n; i++) {
            i32 code = bak_out_append(out, &out_len, p[i], len[i], BAK_BLOCK_SIZE);
            if (code < 0) return code;
        }
        return BAK_OK;
    }

    // The tail of the region, padded with zeros to the next 512 bytes.
    i32 finish() {
        i32 code = batch > 1 ? flush_batch() : block_done();
        if (code < 0 || out_len == 0) return code;
        u32 padded = (out_len + BAK_IO_UNIT - 1) / BAK_IO_UNIT * BAK_IO_UNIT;
        memset(out + out_len, 0, padded - out_len);
        out_len = 0;
        return bak_piece_write(out, padded);
    }
};

// Whether the header of the page at position `at` of a file names that
// page of that file.
bool page_is_at(const u8* page, u32 at, const bak_file_node_t* node) {
    return page_no_get(page) == at && page_group_id_get(page) == node->group_id && page_file_id_get(page) == node->file_id;
}

i32 misplaced_page(const bak_file_node_t* node, u32 at, const u8* page) {
    trace_write(0, "backup error: page %u of file '%s' names page %u of group %u file %u\n", at, node->path,
                page_no_get(page), page_group_id_get(page), page_file_id_get(page));
    return BAK_ERR_IO;
}

// The buffers of one file's region, sized for the set's transforms.
struct region_bufs_t {
    os_aligned_buf blocks, out, work;
    region_writer_t w;

    i32 open() {
        const bak_info_t* info = &bak_cur.info;
        const bool batched = info->enc_type == BAK_ENC_EVERY_BLOCK && info->compress_flag != 1;
        bool transforms = !batched && (info->compress_flag == 1 || info->enc_type == BAK_ENC_FIRST_PAGE ||
                                       info->enc_type == BAK_ENC_EVERY_BLOCK);
        // A block that is compressed may grow past 1 MB; one only encrypted not.
        const u32 stride = batched ? BAK_BLOCK_SIZE : BLOCK_BUF_SIZE;
        const u32 batch = batched ? ENC_BATCH : 1;
        if (!blocks.alloc(static_cast<size_t>(stride) * batch) || !out.alloc(BLOCK_BUF_SIZE)) return BAK_ERR_MEMORY;
        if (transforms && !work.alloc(WORK_BUF_SIZE)) return BAK_ERR_MEMORY;
        w = {blocks.get(), stride, batch, 0, work.get(), out.get(), 0, 0};
        return BAK_OK;
    }

    // Bytes into the blocks, each full block transformed and written.
    i32 add(const u8* p, u32 n) {
        while (n > 0) {
            u32 k = BAK_BLOCK_SIZE - w.block_len;
            if (k > n) k = n;
            memcpy(w.filling() + w.block_len, p, k);
            w.block_len += k;
            p += k;
            n -= k;
            if (w.block_len == BAK_BLOCK_SIZE) {
                i32 code = w.block_done();
                if (code < 0) return code;
            }
        }
        return BAK_OK;
    }
};

i32 copy_pages(bak_file_node_t* node) {
    const u32 ps = g_page_size;
    const bak_info_t* info = &bak_cur.info;
    region_bufs_t rb;
    os_aligned_buf xpage(ps);
    if (rb.open() != BAK_OK || !xpage) return BAK_ERR_MEMORY;

    node->stream_start = bak_cur.stream_offset;
    bak_reader_t file(node->path);
    if (!file.is_open()) return BAK_ERR_IO;
    node->os_size = file.size();
    if (node->os_size == 0 || !file.read(0, xpage.get(), ps)) return BAK_ERR_IO;

    fspace_file_hdr_t hdr;
    fspace_file_hdr_read(xpage.get(), &hdr);
    u64 used_end = static_cast<u64>(hdr.free_pageno) * ps;
    u64 size_bytes = static_cast<u64>(hdr.size) * ps;
    if (used_end > size_bytes) {
        trace_write(0, "backup error: file len from free pageno is greater than file size\n");
        return BAK_ERR_IO;
    }
    if (size_bytes > node->os_size) {
        trace_write(0, "backup error: file size from file header is greater than file size in os\n");
        return BAK_ERR_IO;
    }

    const u32 interval = fspace_xdesc_interval;
    const u32 type = info->type;
    const lsn_t base_lsn = info->base_lsn;
    region_writer_t& w = rb.w;
    u8* const xdesc = xpage.get();
    chunk_reader_t reader;
    if (!reader.open(file.handle(), used_end)) return BAK_ERR_MEMORY;
    u64 c = 0;
    for (u64 off = 0; off < used_end; c++) {
        u32 n = reader.len_of(c);
        const u8* rd = reader.get(c);
        if (rd == nullptr) return BAK_ERR_IO;
        for (u32 i = 0; i < n; i += ps) {
            const u8* page = rd + i;
            // Where the page stands decides what it is; its header must agree.
            const u32 at = static_cast<u32>((off + i) / ps);
            u32 p = page_no_get(page);
            if (at % interval == 0) {
                // The descriptor page of the pages that follow: a page that
                // is not one would decide which of them are kept.
                if (!page_is_at(page, at, node)) return misplaced_page(node, at, page);
                memcpy(xdesc, page, ps);
            }
            // A page that an extension added and nothing formatted yet.
            if (p == 0 && at != 0) continue;
            if (!bak_page_is_used(xdesc, at)) continue;
            if (p >= hdr.free_pageno) {
                trace_write(0, "backup error: pageno is greater than free pageno\n");
                return BAK_ERR_IO;
            }
            // A page written at another place would be restored over the
            // page it names.
            if (!page_is_at(page, at, node)) return misplaced_page(node, at, page);
            if (type == BAK_TYPE_INCREMENTAL) {
                if (lsn_cmp(page_lsn_get(page), base_lsn) <= 0) continue;
            } else if (type != BAK_TYPE_FULL) {
                continue;
            }
            i32 code = rb.add(page, ps);
            if (code < 0) return code;
        }
        off += n;
    }
    i32 code = w.finish();
    if (code < 0) return code;
    node->length = bak_cur.stream_offset - node->stream_start;
    node->new_file = 1;
    return BAK_OK;
}

// The folders of the pieces, each synced once (the pieces of a set stand
// in one folder).
bool pieces_dirs_sync() {
    char done[UTIL_PATH_MAX + 2] = "";
    for (const bak_piece_node_t* p = bak_cur.pieces.first; p != nullptr; p = p->next) {
        char dir[UTIL_PATH_MAX + 2];
        if (!util_path_get_dir(dir, sizeof dir, p->path)) return false;
        if (strcmp(dir, done) == 0) continue;
        if (!os_dir_sync(dir)) return false;
        memcpy(done, dir, strlen(dir) + 1);
    }
    return true;
}

}  // namespace

void bak_copy_release() {
    if (g_ioq_open) os_ioq_close(&g_ioq);
    g_ioq_open = false;
}

int bak_page_is_used(const u8* xdesc_page, u32 p) { return fspace_page_in_use(xdesc_page, p); }

i32 bak_block_transform(u8* block, u32* len, u8* work, u32 cap) {
    const bak_info_t* info = &bak_cur.info;
    u32 l = *len;
    u8* d = block;
    u32 n = l;
    // CFB reads each input block before it writes the output, so the
    // encryptions below run in place.
    if (info->enc_type == BAK_ENC_FIRST_PAGE && !bak_cur.first_page_done) {
        if (l >= g_page_size) {
            i32 c = static_cast<i32>(g_page_size);
            if (bak_block_encrypt(block, g_page_size, block, &c, bak_cur.set_key, BAK_SET_KEY_SIZE) < 0)
                return BAK_ERR_CRYPT;
        }
        bak_cur.first_page_done = 1;
    }
    if (info->compress_flag == 1) {
        u32 m = cap;
        if (!bak_zip_compress(work, &m, block, l)) return BAK_ERR_COMPRESS;
        le_write_u32(block, m);
        memcpy(block + 4, work, m);
        l = m + 4;
        d = block + 4;
        n = m;
    }
    if (info->enc_type == BAK_ENC_EVERY_BLOCK) {
        i32 c = static_cast<i32>(n);
        if (bak_block_encrypt(d, n, d, &c, bak_cur.set_key, BAK_SET_KEY_SIZE) < 0) return BAK_ERR_CRYPT;
    }
    *len = l;
    return BAK_OK;
}

i32 bak_out_append(u8* out, u32* out_len, const u8* data, u32 n, u32 cap) {
    u32 m = *out_len;
    while (m + n >= cap) {
        u32 take = cap - m;
        i32 code;
        // A whole unit that starts on an aligned address goes out as it is.
        if (m == 0 && buf_aligned(data)) {
            code = bak_piece_write(data, cap);
        } else {
            memcpy(out + m, data, take);
            code = bak_piece_write(out, cap);
        }
        if (code < 0) {
            *out_len = 0;
            return code;
        }
        m = 0;
        data += take;
        n -= take;
    }
    memcpy(out + m, data, n);
    *out_len = m + n;
    return BAK_OK;
}

int bak_piece_room_check(u32 len) {
    const u32 max_mb = bak_cur.info.max_piece_mb;
    if (max_mb == BAK_NO_PIECE_LIMIT) return 1;
    u64 limit = static_cast<u64>(max_mb) * 1048576u;
    if (bak_cur.piece->write_offset + len <= limit) return 1;
    // The piece file closes: its writes must have landed.
    if (!writer_drain()) {
        bak_last_error_set(BAK_ERR_IO);
        return 0;
    }
    bak_cur.piece->stream_end = bak_cur.stream_offset;
    return bak_piece_create();
}

i32 bak_piece_write(const u8* buf, u32 len) {
    if (!bak_piece_room_check(len)) {
        i32 e = bak_last_error_get();
        return e < 0 ? e : BAK_ERR_PIECE_CREATE;
    }
    bak_piece_node_t* piece = bak_cur.piece;
    piece->checksum = bak_checksum_fold(buf, len, piece->checksum);
    bool ok = g_writer.active && len <= BAK_BLOCK_SIZE
                  ? writer_submit(bak_cur.piece_file, piece->write_offset, buf, len)
                  : writer_drain() && os_file_write_at(bak_cur.piece_file, piece->write_offset, buf, len);
    if (!ok) return BAK_ERR_IO;
    piece->write_offset += len;
    bak_cur.stream_offset += len;
    return BAK_OK;
}

int bak_piece_create() {
    const u32 k = bak_cur.pieces.count;
    char folder[UTIL_PATH_MAX + 1], given[UTIL_PATH_MAX + 1], name[UTIL_PATH_MAX + 1], path[UTIL_PATH_MAX + 1];
    char stamp[32] = "";
    const char* g = bak_cur.path;
    if (g[0] != '\0') {
        if (!bak_path_split(g, folder, given)) return piece_create_fail(BAK_ERR_PATH);
        if (folder[0] == '\0') db_bak_folder(folder);
    } else {
        db_bak_folder(folder);
        u32 y, mo, d, h, mi, s;
        dtm_packed_get_fields(&bak_cur.info.bak_time, &y, &mo, &d, &h, &mi, &s, nullptr);
        snprintf(stamp, sizeof stamp, "%04u%02u%02u%02u%02u%02u", y, mo, d, h, mi, s);
    }
    if (g[0] != '\0' && k == 0) {
        // Piece 0 takes the given name as it is; the counter moves all the same.
        bak_piece_counter++;
        if (strlen(given) > BAK_PIECE_NAME_WIDTH || !bak_path_join(folder, given, path))
            return piece_create_fail(BAK_ERR_PATH);
        util_strlcpy(name, sizeof name, given);
    } else {
        // A numbered name: the first one made must leave room in its field,
        // then the number grows until no file has the name.
        auto make = [&](u32 n) {
            int ok = g[0] != '\0' ? given_name_make(given, n, name, sizeof name)
                                  : generated_name_make(stamp, n, name, sizeof name);
            return ok && bak_path_join(folder, name, path);
        };
        if (!make(++bak_piece_counter) || strlen(name) + NAME_ROOM > BAK_PIECE_NAME_WIDTH)
            return piece_create_fail(BAK_ERR_PATH);
        while (os_file_exists(path))
            if (!make(++bak_piece_counter)) return piece_create_fail(BAK_ERR_PATH);
    }
    // The name must fit its slot in the piece headers.
    if (strlen(name) > BAK_PIECE_NAME_WIDTH || !util_path_is_valid(path, 1)) return piece_create_fail(BAK_ERR_PATH);
    if (os_file_exists(path)) return piece_create_fail(BAK_ERR_EXISTS);

    u64 first = k == 0 ? static_cast<u64>(BAK_PAGE_SIZE) * (bak_cur.info.file_count + 1) : BAK_PAGE_SIZE;
    os_file_t f = os_file_create(path, first, OS_FILE_SYNC);
    if (f == OS_FILE_NONE) {
        fputs("create backup file fail\n", stderr);
        return piece_create_fail(BAK_ERR_PIECE_CREATE);
    }
    bak_piece_node_t* node = new (std::nothrow) bak_piece_node_t();
    if (node == nullptr) {
        os_file_close_checked(f);
        os_file_delete(path);
        return piece_create_fail(BAK_ERR_PIECE_CREATE);
    }
    if (bak_cur.piece_file != OS_FILE_NONE) os_file_close_checked(bak_cur.piece_file);
    node->piece_no = k;
    util_strlcpy(node->path, sizeof node->path, path);
    util_strlcpy(node->name, sizeof node->name, name);
    node->write_offset = first;
    node->stream_end = 0;
    node->checksum = 0;
    util_list_add_last(&bak_cur.pieces, node);
    bak_cur.piece = node;
    bak_cur.piece_file = f;
    return 1;
}

int bak_piece_hdr_write(bak_piece_node_t* piece, const bak_info_t* info, const util_list_t<bak_file_node_t>* files) {
    os_aligned_buf page(BAK_PAGE_SIZE);
    if (!page) return 0;
    os_file_t f = os_file_open_existing(piece->path, OS_FILE_SYNC);
    if (f == OS_FILE_NONE) return 0;
    u8* p = page.get();
    bool ok = true;
    if (piece->piece_no == 0) {
        u64 at = BAK_PAGE_SIZE;
        for (const bak_file_node_t* n = files->first; ok && n != nullptr; n = n->next, at += BAK_PAGE_SIZE) {
            memset(p, 0, BAK_PAGE_SIZE);
            bak_desc_fill(p, n);
            piece->checksum = bak_checksum_fold(p, BAK_PAGE_SIZE, piece->checksum);
            ok = os_file_write_at(f, at, p, BAK_PAGE_SIZE);
        }
    }
    if (ok) {
        memset(p, 0, BAK_PAGE_SIZE);
        bak_hdr_mark_set(p, reinterpret_cast<const u8*>(BAK_HDR_MARK));
        bak_hdr_fill(p, info);
        const u32 count = bak_cur.pieces.count;
        const u32 first = BAK_PIECE_NAMES_PER_HDR * piece->piece_no;
        u32 names = 0;
        if (first < count) {
            const bak_piece_node_t* n = bak_cur.pieces.first;
            while (n != nullptr && n->piece_no != first) n = n->next;
            for (; n != nullptr && names < BAK_PIECE_NAMES_PER_HDR; n = n->next, names++) {
                u8 slot[BAK_PIECE_NAME_WIDTH];
                bak_field::text_set(slot, BAK_PIECE_NAME_WIDTH, n->name);
                bak_hdr_name_slot_set(p, names, slot);
            }
        }
        bak_hdr_piece_no_set(p, piece->piece_no);
        bak_hdr_stream_end_set(p, piece->stream_end);
        bak_hdr_piece_count_set(p, count);
        bak_hdr_name_count_set(p, names);
        piece->checksum = bak_hdr_checksum_fold(p, piece->checksum);
        bak_hdr_checksum_set(p, piece->checksum);
        // A set counts as written only once it is on the device.
        ok = os_file_write_at(f, 0, p, BAK_PAGE_SIZE) && os_file_flush(f);
    }
    return os_file_close_checked(f) && ok ? 1 : 0;
}

void bak_piece_list_free(util_list_t<bak_piece_node_t>* list, int remove) {
    util_list_free_all(list, [remove](bak_piece_node_t* n) {
        if (remove) os_file_delete(n->path);
        delete n;
    });
}

int bak_file_copy_raw(bak_file_node_t* node) {
    node->stream_start = bak_cur.stream_offset;
    bak_reader_t file(node->path);
    if (!file.is_open()) return 0;
    node->os_size = file.size();
    // A control file is made of whole pages; any other length could neither
    // be read unbuffered nor leave the piece a whole number of sectors.
    if (node->os_size == 0 || node->os_size % BAK_IO_UNIT != 0) return 0;
    os_aligned_buf buf(BAK_BLOCK_SIZE);
    if (!buf) return 0;
    for (u64 off = 0; off < node->os_size;) {
        u64 left = node->os_size - off;
        u32 n = static_cast<u32>(left < BAK_BLOCK_SIZE ? left : BAK_BLOCK_SIZE);
        if (!file.read(off, buf.get(), n) || bak_piece_write(buf.get(), n) < 0) return 0;
        off += n;
    }
    // A failed write of the control file's bytes is this copy's failure.
    if (!writer_drain()) return 0;
    node->length = bak_cur.stream_offset - node->stream_start;
    node->new_file = 1;
    return 1;
}

int bak_file_copy_pages(bak_file_node_t* node) {
    i32 code = copy_pages(node);
    bak_last_error_set(code);
    return code >= 0;
}

namespace {

// The part of one log file that the redo range covers: from `from` up to
// `to` (bytes), read in pieces that fill the region's blocks.
i32 redo_part_copy(region_bufs_t* rb, const rlog3_bak_file_t* f, bool first, lsn_t begin, lsn_t end) {
    const u32 ps = g_rlog_page_size;
    os_file_t h = os_file_open_existing(f->path, OS_FILE_SYNC);
    if (h == OS_FILE_NONE) {
        trace_write(0, "backup error: open log file '%s' failed\n", f->path);
        return BAK_ERR_IO;
    }
    i64 from = RLOG3_FILE_HDR_BYTES, to = static_cast<i64>(u64{f->used} * ps);
    i32 code = BAK_OK;
    if (first) {
        // 0: the begin address ends the page before this file's first one.
        i64 o = rlog3_file_lsn_offset(h, begin);
        if (o < 0) code = BAK_ERR_IO;
        else if (o > 0) from = o;
    }
    if (code == BAK_OK && f->is_last) {
        i64 o = rlog3_file_lsn_offset(h, end);
        if (o < 0) code = BAK_ERR_IO;
        else to = o == 0 ? static_cast<i64>(RLOG3_FILE_HDR_BYTES) : o + ps;
    }
    os_aligned_buf buf(BAK_BLOCK_SIZE);
    if (code == BAK_OK && !buf) code = BAK_ERR_MEMORY;
    for (i64 at = from; code == BAK_OK && at < to;) {
        u32 n = static_cast<u32>(to - at < BAK_BLOCK_SIZE ? to - at : BAK_BLOCK_SIZE);
        if (!os_file_read_at(h, static_cast<u64>(at), buf.get(), n)) {
            trace_write(0, "backup error: read log file '%s' failed\n", f->path);
            code = BAK_ERR_IO;
            break;
        }
        code = rb->add(buf.get(), n);
        at += n;
    }
    os_file_close_checked(h);
    return code;
}

i32 copy_redo(bak_file_node_t* node) {
    u16 db = bak_cur.info.db_id;
    lsn_t end = rlog3_bak_range_end(db), begin = LSN_NULL;
    if (!rlog3_bak_range_get(db, &begin, &end)) return BAK_ERR_IO;
    node->stream_start = bak_cur.stream_offset;
    node->new_file = 0;
    if (begin == end) {
        node->length = 0;
        return BAK_OK;
    }
    region_bufs_t rb;
    if (rb.open() != BAK_OK) return BAK_ERR_MEMORY;
    rlog3_bak_file_t f, next;
    if (!rlog3_bak_file_first(db, &f)) return BAK_ERR_IO;
    // From the begin address's page in the first file to the end address's
    // page in the last, in stream order.
    for (bool first = true;; first = false) {
        i32 code = redo_part_copy(&rb, &f, first, begin, end);
        if (code < 0) return code;
        if (f.is_last || !rlog3_bak_file_next(db, &f, &next)) break;
        f = next;
    }
    i32 code = rb.w.finish();
    if (code < 0) return code;
    node->length = bak_cur.stream_offset - node->stream_start;
    return BAK_OK;
}

}  // namespace

int bak_file_copy_redo(bak_file_node_t* node) {
    if (bak_online_flag_get() == 0 || bak_cur.info.bak_policy == 0) return 1;
    i32 code = copy_redo(node);
    bak_last_error_set(code);
    return code >= 0;
}

int bak_exec_files() {
    writer_scope_t writer;
    for (bak_file_node_t* n = bak_cur.files.first; n != nullptr; n = n->next) {
        switch (n->type) {
            case BAK_FILE_CTL:
                if (!bak_file_copy_raw(n)) {
                    bak_last_error_set(BAK_ERR_CTL_COPY);
                    return 0;
                }
                break;
            case BAK_FILE_DATA:
            case BAK_FILE_ROLL:
                if (!bak_file_copy_pages(n)) return 0;
                break;
            case BAK_FILE_RLOG:
                if (n->file_id == 0 && !bak_file_copy_redo(n)) return 0;
                break;
            default: break;
        }
    }
    if (!writer_drain()) {
        bak_last_error_set(BAK_ERR_IO);
        return 0;
    }
    bak_cur.piece->stream_end = bak_cur.stream_offset;
    os_file_close_checked(bak_cur.piece_file);
    bak_cur.piece_file = OS_FILE_NONE;
    bak_cur.info.bak_time = dtm_packed_now();
    for (bak_piece_node_t* p = bak_cur.pieces.first; p != nullptr; p = p->next) {
        bak_cur.piece = p;
        if (!bak_piece_hdr_write(p, &bak_cur.info, &bak_cur.files)) {
            bak_last_error_set(BAK_ERR_HDR_WRITE);
            return 0;
        }
    }
    // Each piece is on the device; their names must be too before the list
    // names the set, or a power cut could leave a listed set without them.
    if (!pieces_dirs_sync()) {
        bak_last_error_set(BAK_ERR_HDR_WRITE);
        return 0;
    }
    return 1;
}
