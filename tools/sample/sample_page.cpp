// Plans of data files and the pages built from them: record pages, blank
// pages, page 0 and descriptor pages with the group's extent lists.
#include <cstring>

#include "dta/dta_layout.h"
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
        u32 n = 0;
        for (u32 i = 0; i < e; i++) n += plan->used[k * e + i];
        plan->state[k] = n == e ? FSPACE_XDESC_FULL : n == 0 ? FSPACE_XDESC_FREE : FSPACE_XDESC_FRAG;
    }
}

namespace {

// Tag of the plan's random stream, apart from the content streams.
constexpr u64 PLAN_STREAM = 0x706C616E;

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
    u32 formatted = out->extents - nouse;
    out->free_pageno = formatted * e;
    out->state.assign(out->extents, FSPACE_XDESC_NOUSE);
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
            for (u32 i = 0; i < 8; i++) out->used[i] = 1;
        }
    }
    sample_plan_states_fix(out);
    if (opts->used > 0 && opts->used < 1) states_ensure(out, claimed, formatted);
}

// ---------------------------------------------------------------------------
// Record pages

namespace {

constexpr u32 VOCAB_BYTES = 4096;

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

void sample_record_page_build(u8* page, u16 group_id, u16 file_id, u32 page_no, lsn_t lsn, u64 seed,
                              double compress) {
    fspace_page_init(nullptr, page, group_id, file_id, page_no, SAMPLE_PAGE_TYPE_RECORDS);
    const u8* text = vocab();
    sample_rng_t r{seed};
    u32 end = g_page_size - PAGE_TRAILER_SIZE;
    u32 j = 0;
    for (u32 at = PAGE_HDR_SIZE; at < end; at += SAMPLE_RECORD_BYTES, j++) {
        u32 n = end - at < SAMPLE_RECORD_BYTES ? end - at : SAMPLE_RECORD_BYTES;
        u8* rec = page + at;
        u64 d = sample_rng_next(&r);
        // A record: its length, its number in the page and a row id, then
        // the payload.
        u32 hdr = n >= 8 ? 8 : 0;
        if (hdr != 0) {
            le_write_u16(rec, static_cast<u16>(n));
            le_write_u16(rec + 2, static_cast<u16>(j));
            le_write_u32(rec + 4, page_no * 64 + j);
        }
        u32 m = n - hdr;
        if (static_cast<double>(d >> 11) * (1.0 / 9007199254740992.0) < compress)
            memcpy(rec + hdr, text + d % (VOCAB_BYTES - SAMPLE_RECORD_BYTES), m);
        else
            random_fill(rec + hdr, m, &r);
    }
    page_lsn_store(page, g_page_size, lsn);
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
// Extent lists and descriptor pages

namespace {

// A list address: file, page and byte offset of a node.
constexpr u32 BASE_LEN = 0, BASE_FIRST = 4, BASE_LAST = 12;
constexpr u32 NODE_PREV = 0, NODE_NEXT = 8;

struct node_addr_t {
    u16 file;
    u32 page;
    u16 offset;
};

constexpr node_addr_t ADDR_NULL = {0xFFFF, 0xFFFFFFFF, 0xFFFF};

void addr_store(u8* p, node_addr_t a) {
    le_write_u16(p, a.file);
    le_write_u32(p + 2, a.page);
    le_write_u16(p + 6, a.offset);
}

void base_store(u8* base, u32 len, node_addr_t first, node_addr_t last) {
    le_write_u32(base + BASE_LEN, len);
    addr_store(base + BASE_FIRST, first);
    addr_store(base + BASE_LAST, last);
}

// Links every extent of one state, file by file and extent by extent.
void list_link(const std::vector<sample_plan_t>& plans, const u16* file_ids, u32 state, u8* base,
               sample_group_lists_t* out) {
    std::vector<std::pair<u32, u32>> members;  // (file index, extent)
    for (u32 f = 0; f < plans.size(); f++)
        for (u32 k = 0; k < plans[f].extents; k++)
            if (plans[f].state[k] == state) members.push_back({f, k});
    auto addr_of = [&](size_t i) {
        u32 first = members[i].second * fspace_extent_pages;
        return node_addr_t{file_ids[members[i].first], fspace_xdesc_page_no(first),
                           static_cast<u16>(fspace_xdesc_offset(first))};
    };
    for (size_t i = 0; i < members.size(); i++) {
        u8* node = out->nodes[members[i].first].data() + members[i].second * FSPACE_XDESC_NODE_SIZE;
        addr_store(node + NODE_PREV, i == 0 ? ADDR_NULL : addr_of(i - 1));
        addr_store(node + NODE_NEXT, i + 1 == members.size() ? ADDR_NULL : addr_of(i + 1));
    }
    base_store(base, static_cast<u32>(members.size()), members.empty() ? ADDR_NULL : addr_of(0),
               members.empty() ? ADDR_NULL : addr_of(members.size() - 1));
}

}  // namespace

void sample_group_lists_build(const std::vector<sample_plan_t>& plans, const u16* file_ids,
                              sample_group_lists_t* out) {
    out->nodes.assign(plans.size(), {});
    for (u32 f = 0; f < plans.size(); f++) {
        out->nodes[f].assign(plans[f].extents * FSPACE_XDESC_NODE_SIZE, 0);
        // An extent on no list (FULL) has null links; NOUSE keeps the zeros
        // of a freshly formatted descriptor.
        for (u32 k = 0; k < plans[f].extents; k++) {
            if (plans[f].state[k] == FSPACE_XDESC_NOUSE) continue;
            u8* node = out->nodes[f].data() + k * FSPACE_XDESC_NODE_SIZE;
            addr_store(node + NODE_PREV, ADDR_NULL);
            addr_store(node + NODE_NEXT, ADDR_NULL);
        }
    }
    list_link(plans, file_ids, FSPACE_XDESC_FREE, out->free_base, out);
    list_link(plans, file_ids, FSPACE_XDESC_FRAG, out->frag_base, out);
}

void sample_space_page_patch(u8* page, u32 page_no, const sample_plan_t* plan, const sample_group_lists_t* lists,
                             u32 file_index, int group_first) {
    u32 e = fspace_extent_pages;
    if (page_no == 0 && group_first) {
        memcpy(page + FSPACE_GROUP_HDR_FREE, lists->free_base, FSPACE_LIST_BASE_SIZE);
        memcpy(page + FSPACE_GROUP_HDR_FRAG, lists->frag_base, FSPACE_LIST_BASE_SIZE);
    }
    for (u32 i = 0; i < fspace_xdesc_per_page; i++) {
        u32 k = page_no / e + i;
        if (k >= plan->extents || k * e >= plan->free_pageno) break;
        u8* xd = page + FSPACE_XDESC_START + FSPACE_XDESC_SIZE * i;
        fspace_xdesc_t d;
        fspace_xdesc_read(xd, &d);
        memcpy(d.node, lists->nodes[file_index].data() + k * FSPACE_XDESC_NODE_SIZE, FSPACE_XDESC_NODE_SIZE);
        d.state = plan->state[k];
        // Bytes past the extent's bits are not used and stay as they are.
        memset(d.bitmap, 0, e / 8);
        for (u32 j = 0; j < e; j++)
            if (!plan->used[k * e + j]) d.bitmap[j / 8] |= static_cast<u8>(0x80u >> (j % 8));
        fspace_xdesc_write(xd, &d);
    }
}

void sample_space_page_build(u8* page, u16 group_id, u16 file_id, u32 page_no, const sample_plan_t* plan,
                             const sample_group_lists_t* lists, u32 file_index, int group_first, lsn_t lsn) {
    fspace_page_init(nullptr, page, group_id, file_id, page_no,
                     page_no == 0 ? PAGE_TYPE_FILE_HDR : PAGE_TYPE_XDESC);
    if (page_no == 0 && group_first) {
        // The group header's LSN stays null; the inode lists stay empty.
        base_store(page + FSPACE_GROUP_HDR_INODE_FREE, 0, ADDR_NULL, ADDR_NULL);
        base_store(page + FSPACE_GROUP_HDR_INODE_FULL, 0, ADDR_NULL, ADDR_NULL);
    }
    if (page_no == 0) {
        fspace_file_hdr_t hdr = {plan->size, plan->free_pageno};
        fspace_file_hdr_write(page, &hdr);
    }
    // Every descriptor starts as the formatter leaves it: not used yet.
    fspace_xdesc_t nouse;
    memset(&nouse, 0, sizeof nouse);
    nouse.state = FSPACE_XDESC_NOUSE;
    memset(nouse.bitmap, 0xFF, fspace_extent_pages / 8);
    for (u32 i = 0; i < fspace_xdesc_per_page; i++)
        fspace_xdesc_write(page + FSPACE_XDESC_START + FSPACE_XDESC_SIZE * i, &nouse);
    sample_space_page_patch(page, page_no, plan, lists, file_index, group_first);
    page_lsn_store(page, g_page_size, lsn);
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
