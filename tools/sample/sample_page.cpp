// Plans of data files, the records of their pages, blank pages, and the
// reader of a data file in page order.
#include <cstring>

#include "dta/dta_layout.h"
#include "dta/fspace.h"
#include "sample_int.h"
#include "util/util_byte.h"
#include "util/util_globals.h"

u64 sample_seed_mix(u64 a, u64 b, u64 c, u64 d) {
    sample_rng_t r{a};
    u64 v = sample_rng_next(&r);
    for (u64 x : {b, c, d}) {
        r.s = v ^ x;
        v = sample_rng_next(&r);
    }
    return v;
}

u32 sample_file_pages(u64 bytes) {
    u64 pages = bytes / g_page_size;
    pages -= pages % fspace_extent_pages;
    return static_cast<u32>(pages);
}

void sample_plan_states_fix(sample_plan_t* plan) {
    u32 e = fspace_extent_pages;
    for (u32 k = 0; k < plan->extents; k++) {
        if (k * e >= plan->free_pageno) {
            plan->state[k] = FSPACE_XDESC_NOUSE;
            continue;
        }
        if (plan->seg[k]) {
            plan->state[k] = FSPACE_XDESC_SEG_OWNED;
            continue;
        }
        u32 n = 0;
        for (u32 i = 0; i < e; i++) n += plan->used[k * e + i];
        plan->state[k] = n == e ? FSPACE_XDESC_FULL : n == 0 ? FSPACE_XDESC_FREE : FSPACE_XDESC_FRAG;
    }
}

int sample_space_own_page(u16 file_id, u32 p) {
    return p % fspace_xdesc_interval == 0 || (file_id == FSPACE_GROUP_HDR_FILE && p < FSPACE_GROUP_OWN_PAGES);
}

namespace {

// Tags of the plan's random streams, apart from the content streams: the
// states and used pages, and the extents segments hold.
constexpr u64 PLAN_STREAM = 0x706C616E;
constexpr u64 SEG_STREAM = 0x73656773;

// When a file has room for it, every state shows: a FULL, a FREE and a FRAG
// extent are put among the extents the file space did not claim for itself.
void states_ensure(sample_plan_t* p, const std::vector<u8>& claimed, u32 formatted) {
    bool full = false, free = false, frag = false;
    for (u32 k = 0; k < formatted; k++) {
        full |= p->state[k] == FSPACE_XDESC_FULL;
        free |= p->state[k] == FSPACE_XDESC_FREE;
        frag |= p->state[k] == FSPACE_XDESC_FRAG;
    }
    if (full && free && frag) return;
    u32 pick[3], n = 0;
    for (u32 k = 0; k < formatted && n < 3; k++)
        if (!claimed[k]) pick[n++] = k;
    if (n < 3) return;
    u32 e = fspace_extent_pages;
    for (u32 i = 0; i < e; i++) {
        p->used[pick[0] * e + i] = 1;
        p->used[pick[1] * e + i] = 0;
        p->used[pick[2] * e + i] = i % 2 == 0;
    }
    sample_plan_states_fix(p);
}

}  // namespace

void sample_plan_make(const sample_opts_t* opts, u32 db, u16 group_id, u16 file_id, u32 size_pages,
                      sample_plan_t* out) {
    u32 e = fspace_extent_pages, interval = fspace_xdesc_interval;
    out->size = size_pages;
    out->extents = size_pages / e;
    u32 nouse = static_cast<u32>(out->extents * opts->nouse);
    if (opts->nouse > 0 && nouse == 0 && out->extents >= 2) nouse = 1;
    if (nouse >= out->extents) nouse = out->extents - 1;
    // A new file's formatting takes its first two extents at once.
    if (out->extents >= 2 && out->extents - nouse < 2) nouse = out->extents - 2;
    u32 formatted = out->extents - nouse;
    out->free_pageno = formatted * e;
    out->state.assign(out->extents, FSPACE_XDESC_NOUSE);
    out->seg.assign(out->extents, 0);
    out->used.assign(size_pages, 0);

    sample_rng_t rng{sample_seed_mix(opts->seed, db, (u64(group_id) << 16) | file_id, PLAN_STREAM)};
    std::vector<u8> claimed(formatted, 0);
    double full_below = opts->scatter + (1 - opts->scatter) * opts->used;
    for (u32 k = 0; k < formatted; k++) {
        u32 first = k * e;
        double x = sample_rng_unit(&rng);
        for (u32 i = 0; i < e; i++) {
            u8 in;
            if (x < opts->scatter)
                in = sample_rng_unit(&rng) < opts->used;
            else
                in = x < full_below;
            out->used[first + i] = in;
        }
        // The file space keeps its own pages in use: page 0 and every
        // descriptor page, and the first 8 pages of file 0 of a group.
        if (first % interval == 0) {
            out->used[first] = 1;
            claimed[k] = 1;
        }
        if (k == 0 && file_id == 0) {
            for (u32 i = 0; i < FSPACE_GROUP_OWN_PAGES; i++) out->used[i] = 1;
        }
    }
    // Segments take whole extents the file space did not claim, from a
    // stream of their own, so that a server made without them is planned
    // as it always was.
    if (opts->seg > 0) {
        sample_rng_t srng{sample_seed_mix(opts->seed, db, (u64(group_id) << 16) | file_id, SEG_STREAM)};
        for (u32 k = 0; k < formatted; k++) {
            if (claimed[k] || sample_rng_unit(&srng) >= opts->seg) continue;
            out->seg[k] = 1;
            claimed[k] = 1;
            for (u32 i = 0; i < e; i++) out->used[k * e + i] = sample_rng_unit(&srng) < opts->used;
        }
    }
    sample_plan_states_fix(out);
    if (opts->used > 0 && opts->used < 1) states_ensure(out, claimed, formatted);
}

// ---------------------------------------------------------------------------
// Garbage

namespace {

constexpr u32 VOCAB_BYTES = 4096;
// Garbage comes in pieces of this many bytes, each text or random.
constexpr u32 GARBAGE_CHUNK = 128;

// Text that compresses like the character columns of a table: words of a
// small vocabulary, in an order fixed once.
const u8* vocab() {
    static const std::vector<u8> text = [] {
        static const char* const words[] = {
            "account", "balance", "customer", "order", "invoice", "shipped", "pending", "total",
            "amount", "region", "north", "south", "east", "west", "product", "quantity",
            "price", "discount", "status", "active", "closed", "supplier", "warehouse", "date"};
        std::vector<u8> t;
        sample_rng_t r{0x766F636162ull};
        while (t.size() < VOCAB_BYTES) {
            const char* w = words[sample_rng_next(&r) % zt_countof(words)];
            t.insert(t.end(), w, w + strlen(w));
            t.push_back(' ');
        }
        t.resize(VOCAB_BYTES);
        return t;
    }();
    return text.data();
}

void random_fill(u8* p, u32 n, sample_rng_t* r) {
    u32 at = 0;
    for (; at + 8 <= n; at += 8) {
        u64 v = sample_rng_next(r);
        memcpy(p + at, &v, 8);
    }
    if (at < n) {
        u64 v = sample_rng_next(r);
        memcpy(p + at, &v, n - at);
    }
}

}  // namespace

void sample_garbage_fill(u8* page, u64 seed, double compress) {
    const u8* text = vocab();
    sample_rng_t r{seed};
    u32 end = g_page_size - PAGE_TRAILER_SIZE;
    for (u32 at = PAGE_HDR_SIZE; at < end; at += GARBAGE_CHUNK) {
        u32 n = end - at < GARBAGE_CHUNK ? end - at : GARBAGE_CHUNK;
        u64 d = sample_rng_next(&r);
        if (static_cast<double>(d >> 11) * (1.0 / 9007199254740992.0) < compress)
            memcpy(page + at, text + d % (VOCAB_BYTES - GARBAGE_CHUNK), n);
        else
            random_fill(page + at, n, &r);
    }
}

void sample_blank_page_build(u8* page, u16 group_id, u16 file_id, u32 page_no) {
    memset(page, 0, g_page_size);
    le_write_u16(page + PAGE_HDR_GROUP_ID, group_id);
    le_write_u16(page + PAGE_HDR_FILE_ID, file_id);
    le_write_u32(page + PAGE_HDR_PAGE_NO, page_no);
}

int sample_page_is_blank(const u8* page, u16 group_id, u16 file_id, u32 page_no) {
    if (page_group_id_get(page) != group_id || page_file_id_get(page) != file_id || page_no_get(page) != page_no)
        return 0;
    for (u32 i = PAGE_HDR_PAGE_NO + 4; i < g_page_size; i++)
        if (page[i] != 0) return 0;
    return 1;
}

// ---------------------------------------------------------------------------
// Reading a data file in order

namespace {

constexpr u32 READ_CHUNK = 1u << 20;

}  // namespace

int sample_reader_open(sample_reader_t* r, const char* path, bool short_ok) {
    u32 ps = g_page_size;
    r->chunk_first = 0;
    r->chunk_pages = 0;
    r->size = 0;
    r->free_pageno = 0;
    r->file = os_file_open_existing(path, OS_FILE_SYNC);
    if (r->file == OS_FILE_NONE) return SAMPLE_ERR_IO;
    u32 chunk = READ_CHUNK > ps ? READ_CHUNK : ps;
    if (!r->page0.alloc(ps) || !r->xdesc.alloc(ps) || !r->chunk.alloc(chunk)) return SAMPLE_ERR_MEMORY;
    r->os_pages = os_file_get_size(r->file) / ps;
    if (r->os_pages == 0 && short_ok) return 0;
    if (r->os_pages == 0 || !os_file_read_at(r->file, 0, r->page0.get(), ps)) return SAMPLE_ERR_FORMAT;
    fspace_file_hdr_t hdr;
    fspace_file_hdr_read(r->page0.get(), &hdr);
    r->size = hdr.size;
    r->free_pageno = hdr.free_pageno;
    if (hdr.free_pageno > hdr.size || (hdr.size > r->os_pages && !short_ok)) return SAMPLE_ERR_FORMAT;
    memcpy(r->xdesc.get(), r->page0.get(), ps);
    return 0;
}

const u8* sample_reader_page(sample_reader_t* r, u32 p) {
    u32 ps = g_page_size;
    if (p >= r->os_pages) return nullptr;
    if (p < r->chunk_first || p >= r->chunk_first + r->chunk_pages) {
        u64 left = r->os_pages - p;
        u32 n = static_cast<u32>(r->chunk.size() / ps);
        if (left < n) n = static_cast<u32>(left);
        if (!os_file_read_at(r->file, static_cast<u64>(p) * ps, r->chunk.get(), n * ps)) return nullptr;
        r->chunk_first = p;
        r->chunk_pages = n;
    }
    const u8* page = r->chunk.get() + static_cast<size_t>(p - r->chunk_first) * ps;
    if (p % fspace_xdesc_interval == 0 && p < r->free_pageno) memcpy(r->xdesc.get(), page, ps);
    return page;
}

int sample_reader_in_use(const sample_reader_t* r, u32 p) {
    return p < r->free_pageno && fspace_page_in_use(r->xdesc.get(), p);
}

void sample_reader_close(sample_reader_t* r) {
    if (r->file != OS_FILE_NONE) os_file_close(r->file);
    r->file = OS_FILE_NONE;
}
