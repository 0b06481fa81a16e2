/*
 * Implements the on-page lists declared in plist.h: accessors over the byte images of bases and
 * nodes, address helpers, and the four link operations. Addresses are read with plain
 * little-endian loads and written as three logged writes. A neighbour is fetched X-latched through
 * plist_addr_to_ptr, in the group of the frame that holds the node being worked on. Each operation
 * relinks the nodes and base ends it touches, then moves the base's length by one.
 */
#include "dta/plist.h"

#include <cstdio>

#include "knl/buf3.h"
#include "knl/minitx.h"
#include "util/util_byte.h"
#include "util/util_globals.h"
#include "util/util_trace.h"

const plist_addr_t plist_addr_null = PLIST_ADDR_NULL;

// A null address has file 0xFFFF, so it compares greater than every non-null one. Two nulls still
// differ if their page or offset differ.
int plist_addr_cmp(plist_addr_t a, plist_addr_t b) {
    if (a.file_id != b.file_id) return a.file_id < b.file_id ? -1 : 1;
    if (a.page_no != b.page_no) return a.page_no < b.page_no ? -1 : 1;
    if (a.offset != b.offset) return a.offset < b.offset ? -1 : 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Fields

plist_addr_t plist_addr_read(const u8* ptr) {
    // A plain load with no mini-transaction. This is why the address getters below ignore their
    // mtr argument.
    return {le_read_u16(ptr + PLIST_ADDR_FILE), le_read_u32(ptr + PLIST_ADDR_PAGE), le_read_u16(ptr + PLIST_ADDR_OFFSET)};
}

// Three separate logged writes over the 8 bytes: file, then page, then offset.
void plist_addr_write(minitx_t* mtr, u8* ptr, plist_addr_t addr) {
    minitx_write_u16(mtr, ptr + PLIST_ADDR_FILE, addr.file_id);
    minitx_write_u32(mtr, ptr + PLIST_ADDR_PAGE, addr.page_no);
    minitx_write_u16(mtr, ptr + PLIST_ADDR_OFFSET, addr.offset);
}

void plist_prev_set(minitx_t* mtr, plist_node_t* node, plist_addr_t addr) {
    plist_addr_write(mtr, node + PLIST_NODE_PREV, addr);
}

void plist_next_set(minitx_t* mtr, plist_node_t* node, plist_addr_t addr) {
    plist_addr_write(mtr, node + PLIST_NODE_NEXT, addr);
}

void plist_first_set(minitx_t* mtr, plist_base_t* base, plist_addr_t addr) {
    plist_addr_write(mtr, base + PLIST_BASE_FIRST, addr);
}

void plist_last_set(minitx_t* mtr, plist_base_t* base, plist_addr_t addr) {
    plist_addr_write(mtr, base + PLIST_BASE_LAST, addr);
}

// Unlike the addresses, the length goes through the mini-transaction both ways.
void plist_len_set(minitx_t* mtr, plist_base_t* base, u32 n) { minitx_write_u32(mtr, base + PLIST_BASE_LEN, n); }

u32 plist_len_get(minitx_t* mtr, const plist_base_t* base) { return minitx_read_u32(mtr, base + PLIST_BASE_LEN); }

plist_addr_t plist_first_get(minitx_t*, const plist_base_t* base) { return plist_addr_read(base + PLIST_BASE_FIRST); }

plist_addr_t plist_last_get(minitx_t*, const plist_base_t* base) { return plist_addr_read(base + PLIST_BASE_LAST); }

plist_addr_t plist_prev_get(minitx_t*, const plist_node_t* node) { return plist_addr_read(node + PLIST_NODE_PREV); }

plist_addr_t plist_next_get(minitx_t*, const plist_node_t* node) { return plist_addr_read(node + PLIST_NODE_NEXT); }

void plist_len_inc(minitx_t* mtr, plist_base_t* base) { plist_len_set(mtr, base, plist_len_get(mtr, base) + 1); }

// Unsigned: a length of 0 becomes 0xFFFFFFFF.
void plist_len_dec(minitx_t* mtr, plist_base_t* base) { plist_len_set(mtr, base, plist_len_get(mtr, base) - 1); }

void plist_node_init(minitx_t* mtr, plist_node_t* node) {
    plist_prev_set(mtr, node, PLIST_ADDR_NULL);
    plist_next_set(mtr, node, PLIST_ADDR_NULL);
}

void plist_base_init(minitx_t* mtr, plist_base_t* base) {
    plist_len_set(mtr, base, 0);
    plist_first_set(mtr, base, PLIST_ADDR_NULL);
    plist_last_set(mtr, base, PLIST_ADDR_NULL);
}

// The frame supplies file and page; its group is not part of the address.
plist_addr_t plist_node_addr(const plist_node_t* node) {
    return {buf3_frame_file_id(node), buf3_frame_page_no(node), static_cast<u16>(buf3_frame_offset(node))};
}

u8* plist_addr_to_ptr(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no, u16 offset, u32 latch) {
    // The sum is done in u32, so an offset near 0xFFFF cannot wrap. With a 16384-byte page, offset
    // 16368 passes (the node ends exactly at 16384) and 16369 ends the process.
    if (u32{offset} + PLIST_NODE_SIZE > g_page_size) {
        // snprintf truncates a longer message to the 192 bytes.
        char msg[192];
        snprintf(msg, sizeof msg,
                 "plist: list address outside its page: database %u, group %u, file %u, page %u, offset %u\n",
                 mtr->db_id, group_id, file_id, page_no, offset);
        util_fatal_exit(msg, -1);
    }
    page_addr_t a = {group_id, file_id, page_no};
    // The latch and wait mode apply to the whole page; the caller gets a pointer offset bytes into
    // its frame.
    return buf3_page_get(mtr, &a, BUF3_GET_WAIT, latch) + offset;
}

// ---------------------------------------------------------------------------
// Operations

namespace {

// The node at x, in the group of `near`'s frame, X-latched.
plist_node_t* node_at(minitx_t* mtr, const u8* near, plist_addr_t x) {
    // The address has no group, so near's frame decides which group is searched.
    return plist_addr_to_ptr(mtr, buf3_frame_group_id(near), x.file_id, x.page_no, x.offset, BUF3_LATCH_X);
}

}  // namespace

namespace {

// Adding at one end of the list: `near` is the base's field of that end and
// `far` the other end's; `in` is the node's link into the list (next when it
// becomes the first node) and `out` the old end node's link back to it. The
// writes come in the order both operations give: the node's links null;
// in an empty list the far end, then the near one; otherwise the near end,
// the node's link in, the old end's link out.
void add_at_end(minitx_t* mtr, plist_base_t* base, plist_node_t* node, u32 near, u32 far, u32 in, u32 out) {
    // The address is taken before any write. After plist_node_init both links are null, so in the
    // non-empty case only `in` is set and the other link stays null. Example: plist_add_last on
    // list [A] sets LAST to N, then N.prev to A, then A.next to N.
    plist_addr_t a = plist_node_addr(node);
    plist_node_init(mtr, node);
    plist_addr_t e = plist_addr_read(base + near);
    // Only the near end is tested. The far end is assumed to be null with it.
    if (plist_addr_is_null(e)) {
        plist_addr_write(mtr, base + far, a);
        plist_addr_write(mtr, base + near, a);
    } else {
        plist_addr_write(mtr, base + near, a);
        plist_addr_write(mtr, node + in, e);
        plist_addr_write(mtr, node_at(mtr, node, e) + out, a);
    }
    // The length changes last, after every link is in place.
    plist_len_inc(mtr, base);
}

}  // namespace

void plist_add_first(minitx_t* mtr, plist_base_t* base, plist_node_t* node) {
    add_at_end(mtr, base, node, PLIST_BASE_FIRST, PLIST_BASE_LAST, PLIST_NODE_NEXT, PLIST_NODE_PREV);
}

void plist_add_last(minitx_t* mtr, plist_base_t* base, plist_node_t* node) {
    add_at_end(mtr, base, node, PLIST_BASE_LAST, PLIST_BASE_FIRST, PLIST_NODE_PREV, PLIST_NODE_NEXT);
}

void plist_insert_before(minitx_t* mtr, plist_base_t* base, plist_node_t* node, plist_node_t* existing) {
    plist_addr_t a = plist_node_addr(node);
    plist_node_init(mtr, node);
    plist_addr_t pv = plist_prev_get(mtr, existing);
    // existing is the first node. plist_add_first nulls the node's links again, so those two
    // writes are logged twice.
    if (plist_addr_is_null(pv)) {
        plist_add_first(mtr, base, node);
        return;
    }
    plist_node_t* p = node_at(mtr, node, pv);
    // This copies A.next, which in a consistent list is existing's own address.
    plist_next_set(mtr, node, plist_next_get(mtr, p));
    plist_prev_set(mtr, node, plist_prev_get(mtr, existing));
    plist_next_set(mtr, p, a);
    plist_prev_set(mtr, existing, a);
    plist_len_inc(mtr, base);
}

// The node's own prev and next keep their old values. Only the neighbours and the base's ends
// change.
void plist_remove(minitx_t* mtr, plist_base_t* base, plist_node_t* node) {
    plist_addr_t pv = plist_prev_get(mtr, node);
    plist_addr_t nx = plist_next_get(mtr, node);
    bool has_pv = !plist_addr_is_null(pv), has_nx = !plist_addr_is_null(nx);
    // A middle node. The next neighbour is fetched and latched before the previous one.
    if (has_pv && has_nx) {
        plist_node_t* n = node_at(mtr, node, nx);
        plist_node_t* p = node_at(mtr, node, pv);
        plist_next_set(mtr, p, nx);
        plist_prev_set(mtr, n, pv);
    } else if (has_pv) {
        plist_last_set(mtr, base, pv);
        plist_next_set(mtr, node_at(mtr, node, pv), PLIST_ADDR_NULL);
    } else if (has_nx) {
        plist_first_set(mtr, base, nx);
        plist_prev_set(mtr, node_at(mtr, node, nx), PLIST_ADDR_NULL);
    } else {
        plist_first_set(mtr, base, PLIST_ADDR_NULL);
        plist_last_set(mtr, base, PLIST_ADDR_NULL);
    }
    plist_len_dec(mtr, base);
}
