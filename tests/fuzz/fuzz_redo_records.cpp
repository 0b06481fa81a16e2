// A redo record stream from outside, as recovery reads it from a log: every
// record the length parser accepts is applied to the pages of a small pool
// of 40 frames (pages read from no file come in as zeros). After each apply
// the page must hold exactly what the record says, and no other frame may
// have changed. The index-page records are worked out by the index pages'
// unlogged twins on a copy of the page outside the pool, and each stream is
// applied with ever higher LSNs, so that inserts and deletes are tried
// whenever the page is older. The seeds hold a record of every type.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dta/dta_layout.h"
#include "dta/fil.h"
#include "dta/ipage.h"
#include "fuzz_target.h"
#include "knl/buf3.h"
#include "knl/minitx.h"
#include "knl/redo_rec.h"
#include "util/util_byte.h"
#include "util/util_globals.h"

namespace {

constexpr u16 DB = 3;
constexpr u32 PS = 4096;
constexpr u32 FRAMES = 40;

void no_flush(u16, lsn_t) {}

// No file behind the pool: a read gives zeros, a write is done at once.
void no_file_io(u16, u16, u16, void* buf, u32 n, u32, char op) {
    if (op != FIL_OP_WRITE) memset(buf, 0, static_cast<size_t>(n) * PS);
    buf3_io_complete(buf);
}

void pool_ready() {
    static bool ready = false;
    if (ready) return;
    g_page_size = PS;
    fspace_geometry_set(PS, 8);
    buf3_pool_init(FRAMES);
    buf3_tmp_frames_reserve(0, 0);
    buf3_roll_frames_reserve(0);
    buf3_root_frames_reserve(0);
    buf3_seam.redo_flush = no_flush;
    buf3_seam.page_io = no_file_io;
    ready = true;
}

// The page as the pool holds it, read in when absent.
u8* page_frame(const page_addr_t* a) {
    minitx_t m;
    minitx_start(&m, DB);
    minitx_log_mode_set(&m, MINITX_LOG_NONE);
    u8* f = buf3_page_get(&m, a, BUF3_GET_WAIT, BUF3_LATCH_S);
    minitx_commit(&m);
    return f;
}

// The LSN the next record is applied with.
lsn_t g_lsn = lsn_t{1} << 32;

// What an index-page twin makes of a copy of the page outside the pool.
template <typename F>
bool twin(std::vector<u8>& page, F f) {
    static u8* copy = static_cast<u8*>(aligned_alloc(PS, PS));
    memcpy(copy, page.data(), PS);
    minitx_t m;
    minitx_start(&m, DB);
    minitx_log_mode_set(&m, MINITX_LOG_NONE);
    bool ok = f(&m, copy);
    minitx_commit(&m);
    if (ok) memcpy(page.data(), copy, PS);
    return ok;
}

// What a record makes of a page, worked out apart from the appliers; false
// when the record must be refused.
bool expected(const u8* rec, u32 h, u8 type, const page_addr_t* a, const u8* frame, lsn_t lsn, std::vector<u8>& page) {
    const u8* body = rec + h;
    // Every type that writes has a u16 first (its offset, or L).
    bool has_body = type != REDO_IPAGE_CREATE && type != REDO_IPAGE_REORGANIZE && type != REDO_PAD && type != REDO_TIME_MARK;
    u32 off = has_body ? le_read_u16(body) : 0;
    auto put = [&](u32 o, const u8* src, u32 n) {
        if (static_cast<u64>(o) + n > PS) return false;
        memcpy(page.data() + o, src, n);
        return true;
    };
    const u8 zeros[8] = {};
    switch (type) {
        case REDO_WRITE_U8: return put(off, body + 2, 1);
        case REDO_WRITE_U16: return put(off, body + 2, 2);
        case REDO_WRITE_U32: return put(off, body + 2, 4);
        case REDO_WRITE_U32_ZERO: return put(off, zeros, 4);
        case REDO_WRITE_U64: return put(off, body + 2, 8);
        case REDO_WRITE_U64_ZERO: return put(off, zeros, 8);
        case REDO_WRITE_U64_LOW:
            // All eight bytes must fit before any is written.
            return static_cast<u64>(off) + 8 <= PS && put(off, body + 2, 4) && put(off + 4, zeros, 4);
        case REDO_WRITE_BYTES: return off >= 2 && put(le_read_u16(body + 2), body + 4, off - 2);
        case REDO_PAGE_CREATE:
            if (off != 4 || a->page_no == 0xFFFFFFFF) return false;
            fspace_page_init(nullptr, page.data(), a->group_id, a->file_id, a->page_no, le_read_u32(body + 2));
            return true;
        case REDO_NOOP:
        case REDO_PAD:
        case REDO_TIME_MARK: return true;
        case REDO_REC_INSERT:
        case REDO_REC_DELETE: {
            u32 at = off >= 2 ? le_read_u16(body + 2) : PS;
            if (at >= PS) return false;
            // A page as new as the record is left alone.
            if (lsn_cmp(buf3_frame_lsn_get(frame), lsn) >= 0) return true;
            if (type == REDO_REC_DELETE) return twin(page, [&](minitx_t* m, u8* p) { return ipage_apply_delete(m, p + at) == 1; });
            return twin(page, [&](minitx_t* m, u8* p) { return ipage_apply_insert(m, body + 4, off - 2, p + at) != nullptr; });
        }
        case REDO_IPAGE_CREATE: return twin(page, [](minitx_t* m, u8* p) { return ipage_create(m, p) == 1; });
        case REDO_IPAGE_REORGANIZE: return twin(page, [](minitx_t* m, u8* p) { return ipage_reorganize(m, p) == 1; });
        default: return false;
    }
}

}  // namespace

ZT_FUZZ_TARGET(redo_records) {
    if (size > 65536) return 0;
    pool_ready();
    std::vector<u8> frames_before(static_cast<size_t>(FRAMES) * PS);
    u8* frames = global_buf3_pool->frames;
    for (size_t at = 0; at < size;) {
        page_addr_t a;
        u16 h;
        u8 type, form;
        u16 len = redo_rec_len_parse(data + at, static_cast<u32>(size - at), &a, &h, &type, &form);
        if (len == 0) break;
        if (len > size - at || h > len) __builtin_trap();
        // The record alone, so that a read past it is seen.
        std::vector<u8> rec(data + at, data + at + len);
        at += len;
        bool addressed = !(form == 0 && (type == REDO_PAD || type == REDO_TIME_MARK));
        u8* frame = nullptr;
        std::vector<u8> want;
        if (addressed) {
            frame = page_frame(&a);
            want.assign(frame, frame + PS);
        }
        lsn_t lsn = ++g_lsn;
        bool ok = !addressed || expected(rec.data(), h, type, &a, frame, lsn, want);
        memcpy(frames_before.data(), frames, frames_before.size());
        minitx_t m;
        minitx_start(&m, DB);
        minitx_log_mode_set(&m, MINITX_LOG_NONE);
        minitx_lsn_set(&m, lsn);
        int applied = redo_rec_apply(&m, a.group_id, a.file_id, a.page_no, rec.data(), h);
        minitx_commit(&m);
        if (applied != (ok ? 1 : 0)) __builtin_trap();
        for (u32 i = 0; i < FRAMES; i++) {
            u8* f = frames + static_cast<size_t>(i) * PS;
            if (f == frame) continue;
            if (memcmp(f, frames_before.data() + static_cast<size_t>(i) * PS, PS) != 0) __builtin_trap();
        }
        if (frame != nullptr && memcmp(frame, want.data(), PS) != 0) __builtin_trap();
    }
    buf3_db_pages_discard(DB);
    return 0;
}
