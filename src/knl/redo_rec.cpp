#include "knl/redo_rec.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "bak/bak_state.h"
#include "dta/fil.h"
#include "dta/ipage.h"
#include "dta/rec.h"
#include "knl/buf3.h"
#include "knl/minitx.h"
#include "rlog/rlog_util.h"
#include "util/util_globals.h"
#include "util/util_trace.h"

namespace {

// Group, file and the bytes of the address after the header byte, by form.
constexpr u16 FORM_GROUP[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
constexpr u16 FORM_FILE[16] = {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 0, 0};
constexpr u32 FORM_ADDR_BYTES[16] = {8, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 2, 3};

constexpr u32 U16_LIMIT = 1u << 16;
constexpr u32 U24_LIMIT = 1u << 24;

// The file-size field of page 0, whose replay grows the file.
constexpr u32 FILE_SIZE_PAGE = 0;

inline u8 rec_form(u8 b) { return b >> 4; }
inline u8 rec_type(u8 b) { return b & 0x0F; }

u32 read_u24(const u8* p) { return p[0] | (u32{p[1]} << 8) | (u32{p[2]} << 16); }

void write_u24(u8* p, u32 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
}

// Form for a page address; 0 whenever no short form holds it.
u8 form_choose(u16 g, u16 f, u32 p) {
    if (g == 0 && f <= 5) {
        if (p < U16_LIMIT) return static_cast<u8>(1 + 2 * f);
        if (p < U24_LIMIT) return static_cast<u8>(2 + 2 * f);
        return 0;
    }
    if (g == 0 && f == 6) return p < U16_LIMIT ? 13 : 0;
    if (g == 1 && f == 0) {
        if (p < U16_LIMIT) return 14;
        if (p < U24_LIMIT) return 15;
    }
    return 0;
}

// Body bytes after the header of a type of fixed length; -1 for the types
// that carry L, -2 for types that do not stand in an addressed form.
int body_fixed_len(u8 type) {
    switch (type) {
        case REDO_WRITE_U8: return 3;
        case REDO_WRITE_U16: return 4;
        case REDO_WRITE_U32: return 6;
        case REDO_WRITE_U64: return 10;
        case REDO_REC_INSERT:
        case REDO_REC_DELETE:
        case REDO_NOOP:
        case REDO_PAGE_CREATE:
        case REDO_WRITE_BYTES: return -1;
        case REDO_IPAGE_CREATE:
        case REDO_IPAGE_REORGANIZE: return 0;
        case REDO_WRITE_U32_ZERO:
        case REDO_WRITE_U64_ZERO: return 2;
        case REDO_WRITE_U64_LOW: return 6;
        default: return -2;
    }
}

// Bytes a typed write stores at its offset.
u32 typed_width(u8 type) {
    switch (type) {
        case REDO_WRITE_U8: return 1;
        case REDO_WRITE_U16: return 2;
        case REDO_WRITE_U32:
        case REDO_WRITE_U32_ZERO: return 4;
        case REDO_WRITE_U64:
        case REDO_WRITE_U64_ZERO:
        case REDO_WRITE_U64_LOW: return 8;
        default: return 0;
    }
}

bool logs_nothing(const minitx_t* mtr) { return rlog3_db_no_redo(mtr->db_id) || mtr->log_mode == MINITX_LOG_NONE; }

// A complete typed-write record: header, u16 offset, then `n` value bytes.
void typed_write(minitx_t* mtr, u32 reserve, u8 type, u16 g, u16 f, u32 p, u16 offset, u64 v, u32 n) {
    if (rlog3_db_no_redo(mtr->db_id)) return;
    minitx_dbuf_block_t* b;
    u8* out = minitx_dbuf_open(mtr->log, reserve, &b);
    u32 h = redo_rec_hdr_write(out, type, g, f, p);
    le_write_u16(out + h, offset);
    for (u32 i = 0; i < n; i++) out[h + 2 + i] = static_cast<u8>(v >> (8 * i));
    minitx_dbuf_close(mtr->log, b, h + 2 + n);
}

// One type-11 record for [a, b) of the frame.
void diff_emit(minitx_t* mtr, const buf3_block_t* blk, const u8* src, u32 a, u32 b) {
    if (redo_rec_open(mtr, REDO_WRITE_BYTES, blk->group_id, blk->file_id, blk->page_no))
        redo_rec_bytes_append(mtr, static_cast<u16>(a), src + a, b - a);
}

// Whether the words at o differ; a word that would pass the frame compares
// only the bytes before its end.
bool word_differs(const u8* was, const u8* now, u32 o) {
    if (o + 4 <= g_page_size) return le_read_u32(was + o) != le_read_u32(now + o);
    return memcmp(was + o, now + o, g_page_size - o) != 0;
}

// Word runs of [start, end) where `was` and `now` differ; a single unchanged
// word ends a run. The run's bytes come from `src`.
void diff_range(minitx_t* mtr, const buf3_block_t* blk, const u8* was, const u8* now, const u8* src, u32 start,
                u32 end) {
    u32 s = start;
    for (u32 o = start; o < end; o += 4) {
        if (word_differs(was, now, o)) continue;
        if (s < o) diff_emit(mtr, blk, src, s, o);
        s = o + 4;
    }
    if (s < end) diff_emit(mtr, blk, src, s, end);
}

// The page of an applier, fixed and X-latched in the mini-transaction.
u8* apply_page(minitx_t* mtr, const page_addr_t* addr) { return buf3_page_get(mtr, addr, BUF3_GET_WAIT, BUF3_LATCH_X); }

// The frame a store goes to: the one the caller already holds X-latched in
// this mini-transaction for a run of records of the page, else the page
// fetched now.
u8* store_page(minitx_t* mtr, const page_addr_t* addr, u8* held) { return held != nullptr ? held : apply_page(mtr, addr); }

void apply_refused(const minitx_t* mtr, const page_addr_t* addr, const char* what) {
    trace_write(0, "redo record refused (%s): db %u, group %u, file %u, page %u\n", what,
                static_cast<unsigned>(mtr->db_id), static_cast<unsigned>(addr->group_id),
                static_cast<unsigned>(addr->file_id), static_cast<unsigned>(addr->page_no));
}

bool fits_page(u32 offset, u32 n) { return u64{offset} + n <= g_page_size; }

}  // namespace

// ---------------------------------------------------------------------------
// Writers

u32 redo_rec_hdr_write(u8* buf, u8 type, u16 group_id, u16 file_id, u32 page_no) {
    if (type == REDO_PAD || type == REDO_TIME_MARK) {
        buf[0] = type;
        return 1;
    }
    u8 form = form_choose(group_id, file_id, page_no);
    buf[0] = static_cast<u8>(form << 4 | type);
    if (form == 0) {
        le_write_u16(buf + 1, group_id);
        le_write_u16(buf + 3, file_id);
        le_write_u32(buf + 5, page_no);
        return 9;
    }
    if (FORM_ADDR_BYTES[form] == 2) {
        le_write_u16(buf + 1, static_cast<u16>(page_no));
        return 3;
    }
    write_u24(buf + 1, page_no);
    return 4;
}

int redo_rec_open(minitx_t* mtr, u8 type, u16 group_id, u16 file_id, u32 page_no) {
    if (logs_nothing(mtr)) return 0;
    minitx_dbuf_block_t* b;
    u8* out = minitx_dbuf_open(mtr->log, REDO_HDR_MAX, &b);
    minitx_dbuf_close(mtr->log, b, redo_rec_hdr_write(out, type, group_id, file_id, page_no));
    return 1;
}

void redo_rec_bytes_append(minitx_t* mtr, u16 offset, const void* src, u32 n) {
    if (logs_nothing(mtr)) return;
    assert(n + 2 <= 0xFFFF);
    u8* out = minitx_dbuf_push(mtr->log, 4);
    le_write_u16(out, static_cast<u16>(n + 2));
    le_write_u16(out + 2, offset);
    minitx_dbuf_append(mtr->log, src, n);
}

void redo_rec_page_type_append(minitx_t* mtr, u32 page_type) {
    u8* out = minitx_dbuf_push(mtr->log, 2 + REDO_PAGE_TYPE_L);
    le_write_u16(out, REDO_PAGE_TYPE_L);
    le_write_u32(out + 2, page_type);
}

void redo_rec_write_u8(minitx_t* mtr, u16 g, u16 f, u32 p, u16 offset, u8 v) {
    typed_write(mtr, REDO_RESERVE_U8, REDO_WRITE_U8, g, f, p, offset, v, 1);
}

void redo_rec_write_u16(minitx_t* mtr, u16 g, u16 f, u32 p, u16 offset, u16 v) {
    typed_write(mtr, REDO_RESERVE_U16, REDO_WRITE_U16, g, f, p, offset, v, 2);
}

void redo_rec_write_u32(minitx_t* mtr, u16 g, u16 f, u32 p, u16 offset, u32 v) {
    if (v == 0) typed_write(mtr, REDO_RESERVE_U32, REDO_WRITE_U32_ZERO, g, f, p, offset, 0, 0);
    else typed_write(mtr, REDO_RESERVE_U32, REDO_WRITE_U32, g, f, p, offset, v, 4);
}

void redo_rec_write_u64(minitx_t* mtr, u16 g, u16 f, u32 p, u16 offset, u64 v) {
    if (v == 0) typed_write(mtr, REDO_RESERVE_U64, REDO_WRITE_U64_ZERO, g, f, p, offset, 0, 0);
    else if (lsn_get_high(v) != 0) typed_write(mtr, REDO_RESERVE_U64, REDO_WRITE_U64, g, f, p, offset, v, 8);
    else typed_write(mtr, REDO_RESERVE_U64, REDO_WRITE_U64_LOW, g, f, p, offset, v, 4);
}

int redo_rec_mark_write(minitx_t* mtr, const u8* packed) {
    // A stop at a time mark must never split a mini-transaction.
    if (minitx_dbuf_size(mtr->log) != 0) return 0;
    minitx_dbuf_block_t* b;
    u8* out = minitx_dbuf_open(mtr->log, REDO_RESERVE_MARK, &b);
    out[0] = REDO_TIME_MARK;
    memcpy(out + 1, packed, 8);
    minitx_dbuf_close(mtr->log, b, 9);
    return 1;
}

void redo_rec_page_diff(minitx_t* mtr, const u8* copy, const u8* frame) {
    if (logs_nothing(mtr)) return;
    const buf3_block_t* blk = buf3_block_of_frame(frame);
    if (blk == nullptr) return;
    diff_range(mtr, blk, copy, frame, frame, 0, PAGE_HDR_LSN);
    diff_range(mtr, blk, copy, frame, frame, PAGE_HDR_SIZE, g_page_size - PAGE_TRAILER_SIZE);
}

void redo_rec_rec_diff(minitx_t* mtr, const u8* copy, const u8* frame, const u8* rec) {
    if (logs_nothing(mtr)) return;
    const buf3_block_t* blk = buf3_block_of_frame(frame);
    if (blk == nullptr) return;
    u32 r = static_cast<u32>(rec - frame);
    if (r >= g_page_size) return;
    u64 end = u64{r} + rec_len_get(rec);
    if (end > g_page_size) end = g_page_size;
    diff_range(mtr, blk, copy, frame, frame, r, static_cast<u32>(end));
}

void redo_rec_page_image_diff(minitx_t* mtr, const u8* frame, const u8* image) {
    if (logs_nothing(mtr)) return;
    const buf3_block_t* blk = buf3_block_of_frame(frame);
    if (blk == nullptr) return;
    diff_range(mtr, blk, frame, image, image, 0, g_page_size);
}

// ---------------------------------------------------------------------------
// Readers

namespace {

// The readers' bodies, inline here so that the parse recovery runs once per
// record compiles to one function.
// The address goes to three fields, so that a caller's own record takes it
// without a copy.
struct addr_out_t {
    u16* group_id;
    u16* file_id;
    u32* page_no;
};

inline u32 hdr_read(const u8* rec, const addr_out_t& addr) {
    u8 form = rec_form(rec[0]);
    u8 type = rec_type(rec[0]);
    if (form == 0 && (type == REDO_PAD || type == REDO_TIME_MARK)) return 1;
    if (form == 0) {
        *addr.group_id = le_read_u16(rec + 1);
        *addr.file_id = le_read_u16(rec + 3);
        *addr.page_no = le_read_u32(rec + 5);
        return 9;
    }
    *addr.group_id = FORM_GROUP[form];
    *addr.file_id = FORM_FILE[form];
    if (FORM_ADDR_BYTES[form] == 2) {
        *addr.page_no = le_read_u16(rec + 1);
        return 3;
    }
    *addr.page_no = read_u24(rec + 1);
    return 4;
}

inline u16 len_parse(const u8* rec, u32 avail, const addr_out_t& addr, u16* hdr_len, u8* type, u8* form) {
    *addr.group_id = 0xFFFF;
    *addr.file_id = 0xFFFF;
    *addr.page_no = 0xFFFFFFFF;
    *hdr_len = 0;
    *type = 0;
    *form = 0;
    if (avail == 0) return 0;
    u8 fm = rec_form(rec[0]);
    u8 ty = rec_type(rec[0]);
    *form = fm;
    *type = ty;
    if (fm == 0 && ty == REDO_PAD) {
        *hdr_len = 1;
        return 1;
    }
    if (fm == 0 && ty == REDO_TIME_MARK) {
        *hdr_len = 1;
        return avail >= 9 ? 9 : 0;
    }
    // The address must be whole before it is decoded.
    u32 h = 1 + FORM_ADDR_BYTES[fm];
    if (avail < h) return 0;
    hdr_read(rec, addr);
    *hdr_len = static_cast<u16>(h);
    if (avail > REDO_SCAN_STOP_AVAIL &&
        (*addr.group_id >= REDO_SCAN_STOP_GROUP || *addr.file_id >= REDO_SCAN_STOP_FILE)) {
        fputs("log scan is over!\n", stderr);
        return 0;
    }
    int fixed = body_fixed_len(ty);
    if (fixed == -2) return 0;
    u32 total;
    if (fixed >= 0) {
        total = h + static_cast<u32>(fixed);
    } else {
        if (avail < h + 2) return 0;
        total = h + 2 + le_read_u16(rec + h);
    }
    if (total > avail) return 0;
    return static_cast<u16>(total);
}

inline int is_sound(const u8* rec, u32 hdr_len) {
    u8 type = rec_type(rec[0]);
    const u8* body = rec + hdr_len;
    if (u32 w = typed_width(type); w != 0) return fits_page(le_read_u16(body), w) ? 1 : 0;
    switch (type) {
        case REDO_WRITE_BYTES: {
            u32 l = le_read_u16(body);
            return l >= 2 && fits_page(le_read_u16(body + 2), l - 2) ? 1 : 0;
        }
        case REDO_PAGE_CREATE: return le_read_u16(body) == REDO_PAGE_TYPE_L ? 1 : 0;
        case REDO_REC_INSERT:
        case REDO_REC_DELETE: return le_read_u16(body) >= 2 && le_read_u16(body + 2) < g_page_size ? 1 : 0;
        default: return 1;
    }
}

}  // namespace

u32 redo_rec_hdr_read(const u8* rec, page_addr_t* addr) {
    return hdr_read(rec, {&addr->group_id, &addr->file_id, &addr->page_no});
}

u16 redo_rec_len_parse(const u8* rec, u32 avail, page_addr_t* addr, u16* hdr_len, u8* type, u8* form) {
    return len_parse(rec, avail, {&addr->group_id, &addr->file_id, &addr->page_no}, hdr_len, type, form);
}

int redo_rec_is_sound(const u8* rec, u32 hdr_len) { return is_sound(rec, hdr_len); }

namespace {

// Body bytes after the header of the typed writes, by type (0: not one).
constexpr u8 TYPED_BODY[16] = {0, 3, 4, 6, 10, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 6};

// The records nearly every log is made of, a typed write or a byte run in a
// short address form, by tables rather than the general parse's switches:
// 1 when it decided (*len the whole and sound record's length, or 0), 0
// when the general parse must. A short form names group 0 or 1 and a file
// below 7, so the stop rule never applies to it.
inline int parse_short_store(const u8* rec, u32 avail, const addr_out_t& addr, u16* hdr_len, u8* type, u16* len) {
    u8 fm = rec_form(rec[0]);
    u8 ty = rec_type(rec[0]);
    if (fm == 0) return 0;
    u32 h = 1 + FORM_ADDR_BYTES[fm];
    u32 total, off, n;
    if (TYPED_BODY[ty] != 0) {
        total = h + TYPED_BODY[ty];
        if (total > avail) return 0;
        off = le_read_u16(rec + h);
        n = typed_width(ty);
    } else if (ty == REDO_WRITE_BYTES && avail >= h + 4) {
        u32 l = le_read_u16(rec + h);
        total = h + 2 + l;
        if (total > avail || l < 2) return 0;
        off = le_read_u16(rec + h + 2);
        n = l - 2;
    } else {
        return 0;
    }
    hdr_read(rec, addr);
    *hdr_len = static_cast<u16>(h);
    *type = ty;
    *len = fits_page(off, n) ? static_cast<u16>(total) : 0;
    return 1;
}

}  // namespace

u16 redo_rec_parse_checked(const u8* rec, u32 avail, u16* group_id, u16* file_id, u32* page_no, u16* hdr_len,
                           u8* type) {
    u16 fast;
    if (avail > 0 && parse_short_store(rec, avail, {group_id, file_id, page_no}, hdr_len, type, &fast)) return fast;
    u8 form;
    u16 len = len_parse(rec, avail, {group_id, file_id, page_no}, hdr_len, type, &form);
    if (len == 0 || *type == REDO_PAD || *type == REDO_TIME_MARK) return len;
    return is_sound(rec, *hdr_len) ? len : 0;
}

// ---------------------------------------------------------------------------
// Appliers

namespace {

// The stores of the typed writes and byte runs into a frame held already or
// fetched now (store_page): the bounds checked first, the frame not marked.
u8* store_u8(minitx_t* mtr, const page_addr_t* addr, u8* held, const u8* body) {
    u32 off = le_read_u16(body);
    if (!fits_page(off, 1)) return apply_refused(mtr, addr, "past the page"), nullptr;
    u8* frame = store_page(mtr, addr, held);
    frame[off] = body[2];
    return frame;
}

u8* store_u16(minitx_t* mtr, const page_addr_t* addr, u8* held, const u8* body) {
    u32 off = le_read_u16(body);
    if (!fits_page(off, 2)) return apply_refused(mtr, addr, "past the page"), nullptr;
    u8* frame = store_page(mtr, addr, held);
    memcpy(frame + off, body + 2, 2);
    return frame;
}

u8* store_u32(minitx_t* mtr, const page_addr_t* addr, u8* held, const u8* body, u8 type) {
    u32 off = le_read_u16(body);
    if (!fits_page(off, 4)) return apply_refused(mtr, addr, "past the page"), nullptr;
    u32 v = type == REDO_WRITE_U32 ? le_read_u32(body + 2) : 0;
    u8* frame = store_page(mtr, addr, held);
    // The replay of a file's growth grows the file before its header says so.
    if (addr->page_no == FILE_SIZE_PAGE && off == FSPACE_FILE_HDR_SIZE_OFS && bak_run_state_peek() == BAK_RUN_ENDED) {
        u32 stored = le_read_u32(frame + off);
        if (v > stored && !fil_file_extend(mtr->db_id, addr->group_id, addr->file_id, v - stored))
            return apply_refused(mtr, addr, "the file cannot grow"), nullptr;
    }
    le_write_u32(frame + off, v);
    return frame;
}

u8* store_u64(minitx_t* mtr, const page_addr_t* addr, u8* held, const u8* body, u8 type) {
    u32 off = le_read_u16(body);
    if (!fits_page(off, 8)) return apply_refused(mtr, addr, "past the page"), nullptr;
    u64 v = 0;
    if (type == REDO_WRITE_U64) v = lsn_read(body + 2);
    else if (type == REDO_WRITE_U64_LOW) v = le_read_u32(body + 2);
    u8* frame = store_page(mtr, addr, held);
    lsn_write(frame + off, v);
    return frame;
}

u8* store_bytes(minitx_t* mtr, const page_addr_t* addr, u8* held, const u8* body) {
    // L counts the offset: below 2 the offset is not part of the record.
    u32 l = le_read_u16(body);
    if (l < 2) return apply_refused(mtr, addr, "byte run shorter than its offset"), nullptr;
    u32 off = le_read_u16(body + 2);
    if (!fits_page(off, l - 2)) return apply_refused(mtr, addr, "byte run past the page"), nullptr;
    u8* frame = store_page(mtr, addr, held);
    memcpy(frame + off, body + 4, l - 2);
    return frame;
}

int stored_mark(minitx_t* mtr, u8* frame) {
    if (frame == nullptr) return 0;
    minitx_frame_modified_set(mtr, frame);
    return 1;
}

}  // namespace

int redo_apply_u8(minitx_t* mtr, const page_addr_t* addr, const u8* body) {
    return stored_mark(mtr, store_u8(mtr, addr, nullptr, body));
}

int redo_apply_u16(minitx_t* mtr, const page_addr_t* addr, const u8* body) {
    return stored_mark(mtr, store_u16(mtr, addr, nullptr, body));
}

int redo_apply_u32(minitx_t* mtr, const page_addr_t* addr, const u8* body, u8 type) {
    return stored_mark(mtr, store_u32(mtr, addr, nullptr, body, type));
}

int redo_apply_u64(minitx_t* mtr, const page_addr_t* addr, const u8* body, u8 type) {
    return stored_mark(mtr, store_u64(mtr, addr, nullptr, body, type));
}

int redo_apply_noop(minitx_t*, const page_addr_t*, const u8*) { return 1; }

int redo_apply_page_create(minitx_t* mtr, const page_addr_t* addr, const u8* body) {
    if (le_read_u16(body) != REDO_PAGE_TYPE_L) return apply_refused(mtr, addr, "page create length"), 0;
    u8* frame = buf3_page_create(mtr, addr->group_id, addr->file_id, addr->page_no);
    if (frame == nullptr) return apply_refused(mtr, addr, "no frame for the page"), 0;
    fspace_page_init(mtr, frame, addr->group_id, addr->file_id, addr->page_no, le_read_u32(body + 2));
    minitx_frame_modified_set(mtr, frame);
    return 1;
}

int redo_apply_bytes(minitx_t* mtr, const page_addr_t* addr, const u8* body) {
    return stored_mark(mtr, store_bytes(mtr, addr, nullptr, body));
}

namespace {

// Records of inserts and deletes are replayed only on a page older than
// the record: the page's LSN as the pool reports it, below the
// mini-transaction's.
bool page_older(const minitx_t* mtr, const u8* frame) { return lsn_cmp(buf3_frame_lsn_get(frame), mtr->lsn) < 0; }

}  // namespace

namespace {

// The page of an index-record insert or delete, the record's offset read
// and checked: null when the record is refused (*result 0) or the page is
// not older than it (*result 1, nothing to do).
u8* index_rec_page(minitx_t* mtr, const page_addr_t* addr, const u8* body, u32* off, int* result) {
    u32 l = le_read_u16(body);
    *off = l >= 2 ? le_read_u16(body + 2) : g_page_size;
    *result = 0;
    if (*off >= g_page_size) return apply_refused(mtr, addr, "index record past the page"), nullptr;
    u8* frame = apply_page(mtr, addr);
    if (page_older(mtr, frame)) return frame;
    *result = 1;
    return nullptr;
}

}  // namespace

int redo_apply_rec_insert(minitx_t* mtr, const page_addr_t* addr, const u8* body) {
    u32 off;
    int result;
    u8* frame = index_rec_page(mtr, addr, body, &off, &result);
    if (frame == nullptr) return result;
    if (ipage_apply_insert(mtr, body + 4, le_read_u16(body) - 2u, frame + off) == nullptr)
        return apply_refused(mtr, addr, "index insert"), 0;
    return 1;
}

int redo_apply_rec_delete(minitx_t* mtr, const page_addr_t* addr, const u8* body) {
    u32 off;
    int result;
    u8* frame = index_rec_page(mtr, addr, body, &off, &result);
    if (frame == nullptr) return result;
    if (!ipage_apply_delete(mtr, frame + off)) return apply_refused(mtr, addr, "index delete"), 0;
    return 1;
}

int redo_apply_ipage_create(minitx_t* mtr, const page_addr_t* addr, const u8*) {
    if (!ipage_create(mtr, apply_page(mtr, addr))) return apply_refused(mtr, addr, "index page create"), 0;
    return 1;
}

int redo_apply_ipage_reorganize(minitx_t* mtr, const page_addr_t* addr, const u8*) {
    if (!ipage_reorganize(mtr, apply_page(mtr, addr))) return apply_refused(mtr, addr, "index page reorganise"), 0;
    return 1;
}

int redo_rec_apply(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no, const u8* rec, u32 hdr_len) {
    u8 type = rec_type(rec[0]);
    page_addr_t addr = {group_id, file_id, page_no};
    const u8* body = rec + hdr_len;
    switch (type) {
        case REDO_PAD:
        case REDO_TIME_MARK: return 1;
        case REDO_WRITE_U8: return redo_apply_u8(mtr, &addr, body);
        case REDO_WRITE_U16: return redo_apply_u16(mtr, &addr, body);
        case REDO_WRITE_U32:
        case REDO_WRITE_U32_ZERO: return redo_apply_u32(mtr, &addr, body, type);
        case REDO_WRITE_U64:
        case REDO_WRITE_U64_ZERO:
        case REDO_WRITE_U64_LOW: return redo_apply_u64(mtr, &addr, body, type);
        case REDO_NOOP: return redo_apply_noop(mtr, &addr, body);
        case REDO_PAGE_CREATE: return redo_apply_page_create(mtr, &addr, body);
        case REDO_WRITE_BYTES: return redo_apply_bytes(mtr, &addr, body);
        case REDO_REC_INSERT: return redo_apply_rec_insert(mtr, &addr, body);
        case REDO_REC_DELETE: return redo_apply_rec_delete(mtr, &addr, body);
        case REDO_IPAGE_CREATE: return redo_apply_ipage_create(mtr, &addr, body);
        case REDO_IPAGE_REORGANIZE: return redo_apply_ipage_reorganize(mtr, &addr, body);
        default: return apply_refused(mtr, &addr, "unknown type"), 0;
    }
}

int redo_rec_is_frame_store(u8 type) {
    switch (type) {
        case REDO_WRITE_U8:
        case REDO_WRITE_U16:
        case REDO_WRITE_U32:
        case REDO_WRITE_U32_ZERO:
        case REDO_WRITE_U64:
        case REDO_WRITE_U64_ZERO:
        case REDO_WRITE_U64_LOW:
        case REDO_WRITE_BYTES: return 1;
        default: return 0;
    }
}

int redo_rec_apply_held(minitx_t* mtr, const page_addr_t* addr, u8* frame, const u8* rec, u32 hdr_len) {
    u8 type = rec_type(rec[0]);
    const u8* body = rec + hdr_len;
    switch (type) {
        case REDO_WRITE_U8: return store_u8(mtr, addr, frame, body) != nullptr;
        case REDO_WRITE_U16: return store_u16(mtr, addr, frame, body) != nullptr;
        case REDO_WRITE_U32:
        case REDO_WRITE_U32_ZERO: return store_u32(mtr, addr, frame, body, type) != nullptr;
        case REDO_WRITE_U64:
        case REDO_WRITE_U64_ZERO:
        case REDO_WRITE_U64_LOW: return store_u64(mtr, addr, frame, body, type) != nullptr;
        case REDO_WRITE_BYTES: return store_bytes(mtr, addr, frame, body) != nullptr;
        default: return apply_refused(mtr, addr, "not a store into a held frame"), 0;
    }
}

void redo_rec_checkpoint_hook() {}
