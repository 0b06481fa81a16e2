// Memory heaps: a chain of blocks from which short-lived pieces are cut by
// moving a top offset, given back all at once or back to a mark, so that
// mini-transactions, tuples, value conversions and per-thread work never free
// piece by piece. Blocks come from the memory pool; one kind of heap starts
// inside a caller's buffer. A heap has no lock: one thread or one operation
// owns it at a time.
#pragma once

#include "os/os_types.h"
#include "util/util_list.h"

// v rounded up to a multiple of the power of two a.
inline constexpr size_t util_align_up(size_t v, size_t a) { return (v + a - 1) & ~(a - 1); }

// The header of every block. The first block's header is the heap itself:
// count, first, last and total are kept there only.
struct arena_t {
    u32 count;      // blocks of the heap
    u32 kind;       // ARENA_KIND_BUFFER when the block lives in a caller buffer
    arena_t* first;
    arena_t* last;  // where pieces are cut
    arena_t* prev;
    arena_t* next;
    size_t size;    // the whole block, header included
    size_t top;     // offset of the first free byte
    size_t start;   // offset of the first usable byte
    size_t total;   // sizes of the blocks taken from the memory pool
    u32 wipe;       // first block only: bytes given back are wiped first
};

inline constexpr size_t ARENA_HDR_SIZE = util_align_up(sizeof(arena_t), 8);
inline constexpr size_t ARENA_DEFAULT_SIZE = 64;
// Blocks added for small pieces grow up to this many usable bytes.
inline constexpr size_t ARENA_BLOCK_MAX = 49152;
inline constexpr u32 ARENA_KIND_POOL = 0;
inline constexpr u32 ARENA_KIND_BUFFER = 1;

// A heap whose first block holds n usable bytes (64 for 0); null when the
// memory pool gives nothing.
arena_t* arena_create(size_t n);
// A heap inside the caller's buffer of `size` bytes, which the heap never
// frees; null when the buffer cannot hold a header and 8 bytes.
arena_t* arena_create_in_buffer(size_t size, void* buffer);
// n bytes (rounded up to 8), not cleared; null when no block can be had or
// n is too large to round. A failure leaves the heap as it was.
void* arena_alloc(arena_t* heap, size_t n);
void* arena_zalloc(arena_t* heap, size_t n);
char* arena_strdup(arena_t* heap, const char* text);
// Appends a block of max(min(2 x last block's size, ARENA_BLOCK_MAX), n)
// usable bytes; null when no memory.
arena_t* arena_add_block(arena_t* heap, size_t n);
// One unlinked block of n usable bytes from the memory pool.
arena_t* arena_block_create(arena_t* heap, size_t n);
// Unlinks a block other than the first and gives it back.
void arena_block_free(arena_t* heap, arena_t* block);
// Frees every block; a first block in a caller buffer stays, emptied.
void arena_free(arena_t* heap);
// From now on every byte the heap gives back (blocks freed, a top lowered to
// a mark, the heap emptied or freed) is wiped first: for a heap that holds a
// copy of a key or a cipher stream's keyed context. A snapshot's heap takes
// the setting too.
void arena_wipe_on_free(arena_t* heap);

// A mark: the address of the heap's first free byte.
u8* arena_get_top(const arena_t* heap);
// Nothing for a null mark or the current top; else arena_free_to_mark.
void arena_free_top(arena_t* heap, u8* mark);
// Frees back to a mark taken on this heap: the blocks after the one holding
// it go, and that block too when it is not the first and is left empty. A
// mark that lies in no block of the heap changes nothing.
void arena_free_to_mark(arena_t* heap, u8* mark);
// Back to the start of the first block; the first block stays.
void arena_empty(arena_t* heap);

// A copy of a heap, kept in another heap, to put the heap back as it was.
struct arena_copy_t {
    u8* data;        // the block's bytes, header included
    arena_t* block;  // the block they came from
    size_t size;
    arena_copy_t* prev;
    arena_copy_t* next;
};

struct arena_snapshot_t {
    arena_t* heap;
    u8* mark;        // the heap's top when the copy was taken
    arena_t* into;   // the heap that holds this record and the copies
    u8* into_mark;   // its top before them
    util_list_t<arena_copy_t> copies;  // first block first
};

// Copies every block of heap into the heap `into`; null when `into` is the
// heap itself or cannot grow (it is then as it was).
arena_snapshot_t* arena_snapshot(arena_t* heap, arena_t* into);
// Puts the heap back as the snapshot found it and frees the snapshot from
// its heap: 1, or 0 (nothing changed) when the heap no longer holds the
// blocks the snapshot copied.
int arena_restore(arena_snapshot_t* snapshot);

int arena_sys_init();
