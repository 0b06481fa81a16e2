// Allocation and growth of a file group's space: extents formatted onto the
// free list, whole extents and single pages handed out, extents given back,
// reservations, file growth and new files.
#include <cstring>

#include "dta/fil.h"
#include "dta/fspace.h"
#include "knl/buf3.h"
#include "knl/minitx.h"
#include "os/os_file.h"
#include "util/util_globals.h"
#include "util/util_mpool.h"

namespace {

constexpr u64 U32_MAX = 0xFFFFFFFF;

}  // namespace

// ---------------------------------------------------------------------------
// Formatting

int fspace_file_init(minitx_t* mtr, u16 group_id, u16 file_id, u32 size) {
    fspace_hdr_page_init(mtr, group_id, file_id, 0, size);
    return fspace_extent_add(mtr, group_id, file_id);
}

int fspace_extent_add(minitx_t* mtr, u16 group_id, u16 file_id) {
    u8* h0 = fspace_group_hdr_get(mtr, group_id);
    u8* f = fspace_file_hdr_get(mtr, group_id, file_id);
    u32 p = fspace_hdr_free_pageno_get(mtr, f);
    u32 e = fspace_extent_pages;
    // A formatted boundary off the extent grid would put descriptors and
    // extents out of step: nothing more is formatted there.
    if (p % e != 0) return 0;
    if (u64{p} + e > fspace_hdr_size_get(mtr, f)) return 0;
    if (p % fspace_xdesc_interval == 0) {
        fspace_hdr_page_init(mtr, group_id, file_id, p, 0);
        minitx_write_u32(mtr, f + FSPACE_FILE_HDR_FREE_PAGENO_OFS, p + e);
        return 0;
    }
    u8* d = fspace_xdesc_get(mtr, group_id, file_id, p);
    fspace_xdesc_init(mtr, d);
    plist_add_last(mtr, fspace_free_base(h0), d);
    minitx_write_u32(mtr, f + FSPACE_FILE_HDR_FREE_PAGENO_OFS, p + e);
    return 1;
}

u32 fspace_group_add_extents(minitx_t* mtr, u16 group_id) {
    u16 k = fil_group_file_count(mtr->db_id, group_id);
    u32 total = 0;
    for (u16 i = 0; i < k && total < fspace_extent_pages; i++) {
        int r = fspace_extent_add(mtr, group_id, i);
        // The first call may have spent its extent on a descriptor page.
        if (r == 0) r = fspace_extent_add(mtr, group_id, i);
        total += static_cast<u32>(r);
    }
    return total;
}

// ---------------------------------------------------------------------------
// Handing out and taking back

namespace {

// A hint names a page to start from only when it lies in the formatted part
// of a file of the group: any other page has no descriptor to ask, or none
// on disk at all.
bool hint_usable(minitx_t* mtr, u16 group_id, u16 hint_file, u32 hint_page) {
    if (hint_file == PAGE_NULL_FILE || fil_file_get(mtr->db_id, group_id, hint_file) == nullptr) return false;
    return hint_page < fspace_hdr_free_pageno_get(mtr, fspace_file_hdr_get(mtr, group_id, hint_file));
}

// The first descriptor of a list based in the group header.
u8* list_first(minitx_t* mtr, u16 group_id, const plist_base_t* base) {
    return fspace_xdesc_from_addr(mtr, group_id, plist_first_get(mtr, base));
}

}  // namespace

u8* fspace_extent_alloc(minitx_t* mtr, u16 group_id, u16 hint_file, u32 hint_page) {
    u8* h0 = fspace_group_hdr_get(mtr, group_id);
    if (hint_usable(mtr, group_id, hint_file, hint_page)) {
        u8* d = fspace_xdesc_get(mtr, group_id, hint_file, hint_page);
        if (fspace_xdesc_state_get(mtr, d) == FSPACE_XDESC_FREE && fspace_xdesc_seg_get(mtr, d) == 0) {
            plist_remove(mtr, fspace_free_base(h0), d);
            return d;
        }
    }
    if (plist_len_get(mtr, fspace_free_base(h0)) == 0 && fspace_group_add_extents(mtr, group_id) == 0) return nullptr;
    u8* d = list_first(mtr, group_id, fspace_free_base(h0));
    if (d == nullptr) return nullptr;
    plist_remove(mtr, fspace_free_base(h0), d);
    return d;
}

int fspace_page_take(minitx_t* mtr, u8* h0, u8* d, page_link_t* out) {
    *out = PAGE_NULL_ADDR;
    u32 i;
    switch (fspace_xdesc_state_get(mtr, d)) {
        case FSPACE_XDESC_FREE:
            fspace_xdesc_bit_set(mtr, d, 0, 0);
            plist_remove(mtr, fspace_free_base(h0), d);
            plist_add_last(mtr, fspace_frag_base(h0), d);
            fspace_xdesc_state_set(mtr, d, FSPACE_XDESC_FRAG);
            i = 0;
            break;
        case FSPACE_XDESC_FRAG:
            i = fspace_xdesc_bit_find(mtr, d, 1, 0);
            if (i == FSPACE_BIT_NONE) {
                // A FRAG extent with nothing free belongs on no list.
                plist_remove(mtr, fspace_frag_base(h0), d);
                fspace_xdesc_state_set(mtr, d, FSPACE_XDESC_FULL);
                return 0;
            }
            fspace_xdesc_bit_set(mtr, d, i, 0);
            if (fspace_xdesc_is_full(mtr, d)) {
                plist_remove(mtr, fspace_frag_base(h0), d);
                fspace_xdesc_state_set(mtr, d, FSPACE_XDESC_FULL);
            }
            break;
        default: return 0;
    }
    *out = {buf3_frame_file_id(d), fspace_xdesc_first_page(d) + i};
    return 1;
}

page_link_t fspace_page_alloc(minitx_t* mtr, u8* h0, u16 group_id, u16 hint_file, u32 hint_page) {
    page_link_t out = PAGE_NULL_ADDR;
    if (hint_usable(mtr, group_id, hint_file, hint_page)) {
        u8* d = fspace_xdesc_get(mtr, group_id, hint_file, hint_page);
        u32 state = fspace_xdesc_state_get(mtr, d);
        if ((state == FSPACE_XDESC_FRAG || state == FSPACE_XDESC_FREE) && fspace_page_take(mtr, h0, d, &out))
            return out;
    }
    if (plist_len_get(mtr, fspace_frag_base(h0)) != 0) {
        u8* d = list_first(mtr, group_id, fspace_frag_base(h0));
        if (d != nullptr && fspace_page_take(mtr, h0, d, &out)) return out;
    }
    if (plist_len_get(mtr, fspace_free_base(h0)) != 0) {
        u8* d = list_first(mtr, group_id, fspace_free_base(h0));
        if (d != nullptr && fspace_page_take(mtr, h0, d, &out)) return out;
    }
    if (fspace_group_add_extents(mtr, group_id) == 0) return PAGE_NULL_ADDR;
    u8* d = list_first(mtr, group_id, fspace_free_base(h0));
    if (d != nullptr) fspace_page_take(mtr, h0, d, &out);
    return out;
}

void fspace_extent_free(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no) {
    u8* h0 = fspace_group_hdr_get(mtr, group_id);
    u8* d = fspace_xdesc_get(mtr, group_id, file_id, page_no);
    fspace_xdesc_init(mtr, d);
    plist_base_t* base = fspace_free_base(h0);
    u32 len = plist_len_get(mtr, base);
    if (len < FSPACE_FREE_SORT_MAX) {
        plist_addr_t a = plist_node_addr(d);
        plist_addr_t at = plist_first_get(mtr, base);
        // The walk trusts the links no further than the list's length.
        for (u32 seen = 0; seen < len && !plist_addr_is_null(at); seen++) {
            u8* x = fspace_xdesc_from_addr(mtr, group_id, at);
            if (plist_addr_cmp(at, a) > 0) {
                plist_insert_before(mtr, base, d, x);
                return;
            }
            at = plist_next_get(mtr, x);
        }
    }
    plist_add_last(mtr, base, d);
}

// ---------------------------------------------------------------------------
// Reservations and growth

namespace {

// The two working arrays of a growth: on the stack for a few files.
struct extend_arrays_t {
    u16 ids_stack[FSPACE_EXTEND_STACK_FILES];
    u32 sizes_stack[FSPACE_EXTEND_STACK_FILES];
    u16* ids = ids_stack;
    u32* sizes = sizes_stack;
    void* heap = nullptr;

    bool fit(u32 k) {
        if (k <= FSPACE_EXTEND_STACK_FILES) return true;
        heap = mpool_alloc(u64{k} * (sizeof(u16) + sizeof(u32)));
        if (heap == nullptr) return false;
        sizes = static_cast<u32*>(heap);
        ids = reinterpret_cast<u16*>(sizes + k);
        return true;
    }
    ~extend_arrays_t() { mpool_free(heap); }
};

u32 clamp_u32(u64 v) { return v > U32_MAX ? U32_MAX : static_cast<u32>(v); }

}  // namespace

int fspace_group_extend(u16 db_id, u16 group_id, u32 n) {
    if (n == 0) return 1;
    fil_sys_enter();
    u32 k = fil_group_file_count(db_id, group_id);
    fil_sys_exit();
    if (k == 0) return 0;
    extend_arrays_t arr;
    if (!arr.fit(k)) return 0;
    u32 e = fspace_extent_pages;
    u64 a = 0;
    fil_group_lock(db_id, group_id);
    minitx_t mtr;
    minitx_start(&mtr, db_id);
    a = plist_len_get(&mtr, fspace_free_base(fspace_group_hdr_get(&mtr, group_id)));
    for (u32 i = 0; i < k; i++) {
        u8* f = fspace_file_hdr_get(&mtr, group_id, static_cast<u16>(i));
        u32 size = fspace_hdr_size_get(&mtr, f), formatted = fspace_hdr_free_pageno_get(&mtr, f);
        arr.ids[i] = static_cast<u16>(i);
        arr.sizes[i] = size;
        // A header formatted past its size offers nothing unformatted.
        if (formatted <= size) a += (size - formatted) / e;
    }
    minitx_commit(&mtr);
    fil_group_unlock(db_id, group_id);

    int ok = n < a ? fil_group_reserve(db_id, group_id, clamp_u32(a), n) : 0;
    if (ok) return 1;
    for (u32 i = 0; i + 1 < k; i++)
        for (u32 j = i + 1; j < k; j++)
            if (arr.sizes[j] < arr.sizes[i]) {
                u32 s = arr.sizes[i];
                arr.sizes[i] = arr.sizes[j];
                arr.sizes[j] = s;
                u16 t = arr.ids[i];
                arr.ids[i] = arr.ids[j];
                arr.ids[j] = t;
            }
    u64 mb_pages = (1u << 20) / g_page_size;
    u64 g = u64{n} * e > mb_pages ? u64{n} * e : mb_pages;
    // Each file grows at most once, smallest first: a reservation that still
    // fails after that is refused, and the files keep what they grew by.
    for (u32 i = 0; i < k && !ok; i++) {
        if (g > U32_MAX || u64{arr.sizes[i]} + g > U32_MAX) continue;
        if (!fspace_file_extend(db_id, group_id, arr.ids[i], static_cast<u32>(g))) continue;
        a += g / e;
        ok = fil_group_reserve(db_id, group_id, clamp_u32(a), n);
    }
    return ok;
}

int fspace_extents_release(u16 db_id, u16 group_id, u32 n) { return fil_group_release(db_id, group_id, n); }

int fspace_file_extend(u16 db_id, u16 group_id, u16 file_id, u32 n) {
    if (fil_file_get(db_id, group_id, file_id) == nullptr) return 0;
    fil_group_lock(db_id, group_id);
    minitx_t mtr;
    minitx_start(&mtr, db_id);
    u8* f = fspace_file_hdr_get(&mtr, group_id, file_id);
    u32 size = fspace_hdr_size_get(&mtr, f);
    int ok = u64{size} + n <= U32_MAX && fil_file_extend(db_id, group_id, file_id, n);
    // Logged: replaying the new size grows the file again where needed.
    if (ok) minitx_write_u32(&mtr, f + FSPACE_FILE_HDR_SIZE_OFS, size + n);
    minitx_commit(&mtr);
    fil_group_unlock(db_id, group_id);
    return ok ? 1 : 0;
}

int fspace_file_add(u16 db_id, u16 group_id, const char* path, u32 size, u32 replace) {
    if (path == nullptr || path[0] == '\0' || size < fspace_extent_pages) return 0;
    if (!fil_group_exists(db_id, group_id)) return 0;
    // Held from reading the new id until the file is formatted, so that two
    // additions never share an id.
    fil_group_lock(db_id, group_id);
    auto leave = [&](int r) {
        fil_group_unlock(db_id, group_id);
        return r;
    };
    fil_sys_enter();
    u16 id = fil_group_file_count(db_id, group_id);
    fil_sys_exit();
    if (replace == 1 && os_file_exists(path)) {
        // A file the engine holds is never deleted under it.
        if (fil_file_get_by_path(path) != nullptr || !os_file_delete(path)) return leave(0);
    }
    os_file_t file = os_file_create_pages(path, u64{size} * g_page_size, OS_FILE_AIO, group_id, id);
    if (file == OS_FILE_NONE) return leave(0);
    os_file_close(file);
    if (fil_file_create(db_id, group_id, path, id) == nullptr) {
        os_file_delete(path);
        return leave(0);
    }
    minitx_t mtr;
    minitx_start(&mtr, db_id);
    // The group header first, as every allocation takes it.
    if (id != FSPACE_GROUP_HDR_FILE) fspace_group_hdr_get(&mtr, group_id);
    fspace_file_init(&mtr, group_id, id, size);
    minitx_commit(&mtr);
    return leave(1);
}
