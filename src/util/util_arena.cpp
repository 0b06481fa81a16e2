/*
 * Provides a region allocator whose heap is its own first block. An allocation bumps the top of
 * the last block; when that block runs out, a new block from the memory pool, about double the
 * last size, is chained on. Memory goes back only whole or by marks: a mark frees every later
 * block and lowers the top, with wiping of the given-back bytes if it was switched on. A snapshot
 * copies every block, headers included, into a second heap, so that a restore can put the chain
 * and its tops back as they were.
 */
#include "util/util_arena.h"

#include <cstdint>
#include <cstring>

#include "os/os_mem.h"
#include "util/util_mpool.h"

namespace {

// The usable bytes of a block asked for n bytes; 0 when n cannot be rounded
// and carried with a header.
size_t usable_for(size_t n) {
    // Example: n = 13 gives 16. n = 0 also gives 0, so callers treat 0 as a failure only when n is
    // not 0.
    if (n > SIZE_MAX - 7 - ARENA_HDR_SIZE) return 0;
    return util_align_up(n, 8);
}

void block_init(arena_t* b, size_t size, u32 kind) {
    memset(b, 0, sizeof *b);
    b->size = size;
    // Allocations start after the header, in the same memory as the block.
    b->top = ARENA_HDR_SIZE;
    b->start = ARENA_HDR_SIZE;
    b->kind = kind;
}

void heap_init(arena_t* b, size_t total) {
    b->count = 1;
    b->first = b;
    b->last = b;
    b->total = total;
}

u8* base(const arena_t* b) { return reinterpret_cast<u8*>(const_cast<arena_t*>(b)); }

// The top itself counts, so the current top from arena_get_top is a valid mark.
bool holds(const arena_t* b, const u8* mark) { return mark >= base(b) + b->start && mark <= base(b) + b->top; }

// The block of the heap that holds the mark, or null.
arena_t* block_of(const arena_t* heap, const u8* mark) {
    for (arena_t* b = heap->last; b != nullptr; b = b->prev)
        if (holds(b, mark)) return b;
    return nullptr;
}

// The bytes [from, top) of block b, when the heap wipes what it gives back.
void wipe_tail(const arena_t* heap, arena_t* b, size_t from) {
    if (heap->wipe && b->top > from) os_mem_wipe(base(b) + from, b->top - from);
}

// Frees back to a mark in block b; the block itself goes when it is left
// empty, is not the first, and `keep_block` is false.
void free_to(arena_t* heap, arena_t* b, u8* mark, bool keep_block) {
    while (heap->last != b) arena_block_free(heap, heap->last);
    wipe_tail(heap, b, static_cast<size_t>(mark - base(b)));
    b->top = static_cast<size_t>(mark - base(b));
    // The heap block is never dropped. Restore passes keep_block so that the block holding the
    // snapshot's mark stays linked.
    if (!keep_block && b != heap && b->top == b->start) arena_block_free(heap, b);
}

}  // namespace

arena_t* arena_block_create(arena_t* heap, size_t n) {
    size_t usable = usable_for(n);
    if (usable == 0 && n != 0) return nullptr;
    size_t size = ARENA_HDR_SIZE + usable;
    arena_t* b = static_cast<arena_t*>(mpool_alloc(size));
    if (b == nullptr) return nullptr;
    block_init(b, size, ARENA_KIND_POOL);
    b->first = heap;
    return b;
}

arena_t* arena_create(size_t n) {
    arena_t* b = arena_block_create(nullptr, n == 0 ? ARENA_DEFAULT_SIZE : n);
    if (b != nullptr) heap_init(b, b->size);
    return b;
}

arena_t* arena_create_in_buffer(size_t size, void* buffer) {
    if (buffer == nullptr || size < 16) return nullptr;
    uintptr_t at = util_align_up(reinterpret_cast<uintptr_t>(buffer), 8);
    // 16 bytes are held back for the alignment shift: with a size of 100, bsize is 88, and a start
    // moved by up to 7 bytes still ends inside the buffer.
    size_t bsize = util_align_up(size - 16, 8);
    if (bsize < ARENA_HDR_SIZE + 8) return nullptr;
    arena_t* b = reinterpret_cast<arena_t*>(at);
    block_init(b, bsize, ARENA_KIND_BUFFER);
    heap_init(b, 0);
    return b;
}

arena_t* arena_add_block(arena_t* heap, size_t n) {
    // Example: a last block of 4096 bytes gives 8192, unless that passes ARENA_BLOCK_MAX or n asks
    // for more.
    size_t grow = 2 * heap->last->size;
    if (grow > ARENA_BLOCK_MAX) grow = ARENA_BLOCK_MAX;
    arena_t* b = arena_block_create(heap, grow > n ? grow : n);
    if (b == nullptr) return nullptr;
    arena_t* last = heap->last;
    b->prev = last;
    last->next = b;
    heap->last = b;
    heap->count++;
    heap->total += b->size;
    return b;
}

void arena_block_free(arena_t* heap, arena_t* block) {
    if (block == heap) return;
    block->prev->next = block->next;
    if (block->next != nullptr) block->next->prev = block->prev;
    else heap->last = block->prev;
    heap->count--;
    heap->total -= block->size;
    wipe_tail(heap, block, block->start);
    mpool_free(block);
}

void* arena_alloc(arena_t* heap, size_t n) {
    size_t r = usable_for(n);
    if (r == 0 && n != 0) return nullptr;
    arena_t* b = heap->last;
    // Only the last block is tried; the space left in it stays unused once a new block is chained.
    if (r > b->size - b->top) {
        b = arena_add_block(heap, r);
        if (b == nullptr) return nullptr;
    }
    u8* p = base(b) + b->top;
    b->top += r;
    return p;
}

void* arena_zalloc(arena_t* heap, size_t n) {
    void* p = arena_alloc(heap, n);
    if (p != nullptr) memset(p, 0, n);
    return p;
}

char* arena_strdup(arena_t* heap, const char* text) {
    if (text == nullptr) return nullptr;
    size_t n = strlen(text) + 1;
    char* p = static_cast<char*>(arena_alloc(heap, n));
    if (p != nullptr) memcpy(p, text, n);
    return p;
}

void arena_free(arena_t* heap) {
    while (heap->last != heap) arena_block_free(heap, heap->last);
    wipe_tail(heap, heap, heap->start);
    if (heap->kind == ARENA_KIND_BUFFER) {
        // The caller's buffer stays theirs, as an empty heap.
        heap->top = heap->start;
        return;
    }
    mpool_free(heap);
}

void arena_wipe_on_free(arena_t* heap) {
    if (heap != nullptr) heap->wipe = 1;
}

u8* arena_get_top(const arena_t* heap) { return base(heap->last) + heap->last->top; }

void arena_free_top(arena_t* heap, u8* mark) {
    if (mark == nullptr || mark == arena_get_top(heap)) return;
    arena_free_to_mark(heap, mark);
}

void arena_free_to_mark(arena_t* heap, u8* mark) {
    arena_t* b = block_of(heap, mark);
    // A mark that lies in no block of the heap frees nothing.
    if (b != nullptr) free_to(heap, b, mark, false);
}

// The heap block is kept, so this frees every other block and empties the first.
void arena_empty(arena_t* heap) { arena_free_top(heap, base(heap) + heap->start); }

arena_snapshot_t* arena_snapshot(arena_t* heap, arena_t* into) {
    if (heap == nullptr || into == nullptr || heap == into) return nullptr;
    // Taken before the snapshot itself is allocated, so freeing into back to this mark, on failure
    // or after a restore, also frees the snapshot.
    u8* into_mark = arena_get_top(into);
    arena_snapshot_t* s = static_cast<arena_snapshot_t*>(arena_zalloc(into, sizeof(arena_snapshot_t)));
    if (s == nullptr) return nullptr;
    s->heap = heap;
    s->mark = arena_get_top(heap);
    s->into = into;
    s->into_mark = into_mark;
    util_list_init(&s->copies);
    // The copies hold whatever the heap holds.
    if (heap->wipe) into->wipe = 1;
    // The walk runs last to first and adds each copy at the front, so copies runs in chain order
    // and copies.last is the copy of the heap's last block.
    for (arena_t* b = heap->last; b != nullptr; b = b->prev) {
        arena_copy_t* c = static_cast<arena_copy_t*>(arena_alloc(into, sizeof(arena_copy_t) + b->size));
        if (c == nullptr) {
            arena_free_to_mark(into, into_mark);
            return nullptr;
        }
        c->data = reinterpret_cast<u8*>(c + 1);
        c->block = b;
        c->size = b->size;
        // The copy includes the header, so next, prev, top and the heap's count and total come
        // back with it.
        memcpy(c->data, b, b->size);
        util_list_add_first(&s->copies, c);
    }
    return s;
}

int arena_restore(arena_snapshot_t* s) {
    arena_t* heap = s->heap;
    if (s->copies.last == nullptr) return 0;
    // The snapshot's last block held its mark; while it is in the chain, so
    // is every block before it, and only blocks after it were added since.
    arena_t* b = heap;
    while (b != nullptr && b != s->copies.last->block) b = b->next;
    if (b == nullptr) return 0;
    // Blocks added since the snapshot are freed, and the top returns to the mark, before the saved
    // bytes go back.
    free_to(heap, b, s->mark, true);
    for (arena_copy_t* c = s->copies.first; c != nullptr; c = c->next) memcpy(c->block, c->data, c->size);
    // This frees s as well, so s must not be used after a restore that returns 1.
    arena_free_top(s->into, s->into_mark);
    return 1;
}

int arena_sys_init() { return 1; }
