// Lists stored on pages: doubly linked lists whose base and nodes lie inside
// pages of one file group, addressed by (file, page, byte offset). The file
// space keeps its extent lists this way. Every change goes through the
// mini-transaction's logged writes on pages fetched X-latched, so a list
// change is redone like any other page change; the getters are plain loads.
//
// On-page formats (little-endian, unaligned):
//   address (8):  u16 file, u32 page, u16 byte offset of the node in its page
//   base (20):    u32 length, address first, address last
//   node (16):    address prev, address next
// An address whose file is 0xFFFF is null whatever its page and offset hold.
// Addresses carry no group: a node's neighbours are fetched in the group of
// the frame that holds the node being worked on.
//
// The lists are trusted: the length is not checked against the links, nor a
// node against the list it is said to be on. An address whose node would not
// fit in its page is damage and ends the process (see plist_addr_to_ptr).
#pragma once

#include "os/os_types.h"

struct minitx_t;

inline constexpr u32 PLIST_ADDR_FILE = 0;    // u16
inline constexpr u32 PLIST_ADDR_PAGE = 2;    // u32
inline constexpr u32 PLIST_ADDR_OFFSET = 6;  // u16
inline constexpr u32 PLIST_ADDR_SIZE = 8;

inline constexpr u32 PLIST_BASE_LEN = 0;     // u32
inline constexpr u32 PLIST_BASE_FIRST = 4;   // address
inline constexpr u32 PLIST_BASE_LAST = 12;   // address
inline constexpr u32 PLIST_BASE_SIZE = 20;

inline constexpr u32 PLIST_NODE_PREV = 0;    // address
inline constexpr u32 PLIST_NODE_NEXT = 8;    // address
inline constexpr u32 PLIST_NODE_SIZE = 16;

inline constexpr u16 PLIST_NULL_FILE = 0xFFFF;

// An on-page address in memory, passed and returned by value.
struct plist_addr_t {
    u16 file_id;
    u32 page_no;
    u16 offset;
};

inline constexpr plist_addr_t PLIST_ADDR_NULL = {PLIST_NULL_FILE, 0xFFFFFFFF, 0xFFFF};
// The null address, for callers that want an object rather than a constant.
extern const plist_addr_t plist_addr_null;

inline int plist_addr_is_null(plist_addr_t a) { return a.file_id == PLIST_NULL_FILE; }
// Compares file, then page, then offset: <0, 0 or >0.
int plist_addr_cmp(plist_addr_t a, plist_addr_t b);

// A base and a node are byte images inside frames; a pointer of these types
// points at their first byte.
using plist_base_t = u8;
using plist_node_t = u8;

// ---------------------------------------------------------------------------
// Fields

plist_addr_t plist_addr_read(const u8* ptr);
void plist_addr_write(minitx_t* mtr, u8* ptr, plist_addr_t addr);

void plist_prev_set(minitx_t* mtr, plist_node_t* node, plist_addr_t addr);
void plist_next_set(minitx_t* mtr, plist_node_t* node, plist_addr_t addr);
void plist_first_set(minitx_t* mtr, plist_base_t* base, plist_addr_t addr);
void plist_last_set(minitx_t* mtr, plist_base_t* base, plist_addr_t addr);
void plist_len_set(minitx_t* mtr, plist_base_t* base, u32 n);

u32 plist_len_get(minitx_t* mtr, const plist_base_t* base);
plist_addr_t plist_first_get(minitx_t* mtr, const plist_base_t* base);
plist_addr_t plist_last_get(minitx_t* mtr, const plist_base_t* base);
plist_addr_t plist_prev_get(minitx_t* mtr, const plist_node_t* node);
plist_addr_t plist_next_get(minitx_t* mtr, const plist_node_t* node);

void plist_len_inc(minitx_t* mtr, plist_base_t* base);
void plist_len_dec(minitx_t* mtr, plist_base_t* base);

// prev null, then next null.
void plist_node_init(minitx_t* mtr, plist_node_t* node);
// Length 0, then first null, then last null.
void plist_base_init(minitx_t* mtr, plist_base_t* base);

// The address of a node: its frame's file and page and its offset there.
plist_addr_t plist_node_addr(const plist_node_t* node);

// The page (group, file, page) fetched in the mini-transaction with the
// latch given (waiting for a read in progress), plus offset. An offset that
// leaves no room for a node in the page ends the process with a trace line
// naming group, file, page and offset: nothing is read or written outside
// the frame.
u8* plist_addr_to_ptr(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no, u16 offset, u32 latch);

// ---------------------------------------------------------------------------
// Operations. Their logged writes come in the order given beside each; the
// neighbours are fetched X-latched in the group of the node's frame.

// Makes node the first node of the list.
void plist_add_first(minitx_t* mtr, plist_base_t* base, plist_node_t* node);
// Makes node the last node of the list.
void plist_add_last(minitx_t* mtr, plist_base_t* base, plist_node_t* node);
// Puts node right before existing.
void plist_insert_before(minitx_t* mtr, plist_base_t* base, plist_node_t* node, plist_node_t* existing);
// Unlinks node; its own links are left as they were.
void plist_remove(minitx_t* mtr, plist_base_t* base, plist_node_t* node);
