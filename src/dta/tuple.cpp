/*
 * Builds, fills, copies and compares tuples. tuple_create carves one zeroed arena block into the
 * tuple header, field array, key parts, key comparators, offset cache and compressible flags,
 * placed by layout_of; every constructor here starts there. Value bytes live apart from that
 * block: in heap copies, or in per-field buffers from the tuple_bufs_alloc family that copy-style
 * fillers write into. Copying a cipher stream makes the arena wipe what it frees. Comparisons walk
 * the key parts in order, using a stored comparator or val_compare, and fall back to row ids when
 * either side has no key parts.
 */
#include "dta/tuple.h"

#include <cstring>

#include "crypto/ceng.h"
#include "dta/rec_col.h"
#include "util/util_byte.h"
#include "val/val_copy.h"
#include "val/val_dtype.h"
#include "val/val_type.h"

namespace {

// The parts of a tuple's block, in order.
struct tuple_layout_t {
    // Byte offsets into the block; the field array and the key comparator array start on 8-byte
    // boundaries.
    size_t fields, key_parts, key_cmp, cache, comp, total;
};

// With k = 0 both key sections are empty, so the cache starts at key_cmp; the compressible flags
// take one byte per field at the end.
tuple_layout_t layout_of(u32 n, u32 k) {
    tuple_layout_t l;
    l.fields = util_align_up(sizeof(tuple_t), 8);
    l.key_parts = l.fields + sizeof(val_t) * n;
    l.key_cmp = util_align_up(l.key_parts + sizeof(tuple_key_part_t) * k, 8);
    l.cache = l.key_cmp + sizeof(val_key_compare_fn) * k;
    l.comp = l.cache + sizeof(tuple_cache_entry_t) * n;
    l.total = l.comp + n;
    return l;
}

// The type description only; data, data_len and cipher are left to the caller.
inline void copy_header(val_t* dst, const val_t* src) {
    dst->decl_len = src->decl_len;
    dst->scale = src->scale;
    dst->type = src->type;
    dst->flag = src->flag;
}

// A copy of the stream in the heap, which from then on wipes what it gives
// back: the copy holds the stream's keyed contexts.
i32 stream_copy(val_t* dst, const ceng_stream_t* src, arena_t* heap) {
    // Cleared first, so a null source or a failed allocation leaves the field with no stream.
    dst->cipher = nullptr;
    if (src == nullptr) return 0;
    void* p = val_heap_alloc(heap, sizeof(ceng_stream_t));
    if (p == nullptr) return TUPLE_ERR_NO_MEMORY;
    // Set before the copy is written, so the keyed bytes are wiped whenever this heap gives them
    // back.
    arena_wipe_on_free(heap);
    memcpy(p, src, sizeof(ceng_stream_t));
    dst->cipher = static_cast<ceng_stream_t*>(p);
    return 0;
}

// Undoes a copy that failed part-way.
inline tuple_t* give_back(arena_t* heap, u8* mark) {
    arena_free_top(heap, mark);
    return nullptr;
}

void copy_keys(tuple_t* dst, const tuple_t* src) {
    // Copies only as many parts as both tuples have, so a destination with fewer parts is not
    // overrun.
    u32 k = dst->n_key_parts < src->n_key_parts ? dst->n_key_parts : src->n_key_parts;
    if (k > 0) memcpy(dst->key_parts, src->key_parts, sizeof(tuple_key_part_t) * k);
}

// Callers pass a count that both tuples' arrays hold.
void copy_column_options(tuple_t* dst, const tuple_t* src, u32 n) {
    memcpy(dst->comp_flags, src->comp_flags, n);
    memcpy(dst->offset_cache, src->offset_cache, sizeof(tuple_cache_entry_t) * n);
}

inline void copy_flags_rowid(tuple_t* dst, const tuple_t* src) {
    dst->deleted = src->deleted;
    dst->is_max = src->is_max;
    dst->is_min = src->is_min;
    tuple_rowid_set(dst, src->rowid);
}

// Field i of a tuple by a key part's field number, or null.
inline const val_t* part_field(const tuple_t* t, u32 i) { return tuple_field_get(t, t->key_parts[i].field_no); }

}  // namespace

tuple_t* tuple_create(arena_t* heap, u32 n, u32 k) {
    // Counts above 0xFFFF are refused because both are stored in u16.
    if (n > 0xFFFF || k > 0xFFFF) return nullptr;
    const tuple_layout_t l = layout_of(n, k);
    u8* block = static_cast<u8*>(val_heap_alloc(heap, l.total));
    if (block == nullptr) return nullptr;
    // Zeroing leaves every field with null data, zero length and no cipher, and leaves the
    // key-part pointers null when k is 0.
    memset(block, 0, l.total);
    tuple_t* t = reinterpret_cast<tuple_t*>(block);
    t->n_fields = static_cast<u16>(n);
    t->fields = reinterpret_cast<val_t*>(block + l.fields);
    if (k > 0) {
        t->n_key_parts = static_cast<u16>(k);
        t->key_parts = reinterpret_cast<tuple_key_part_t*>(block + l.key_parts);
        t->key_cmp = reinterpret_cast<val_key_compare_fn*>(block + l.key_cmp);
    }
    t->offset_cache = reinterpret_cast<tuple_cache_entry_t*>(block + l.cache);
    t->comp_flags = block + l.comp;
    // Every offset-cache entry starts unset, and the row-id field is made to point at the tuple's
    // own rowid_image.
    for (u32 i = 0; i < n; i++) t->offset_cache[i].fixed_offset = TUPLE_CACHE_UNSET;
    t->fixed_prefix = TUPLE_FIXED_PREFIX_NONE;
    val_header_set(&t->rowid_field, TUPLE_ROWID_LEN, val_header_word1(0, VAL_TYPE_BINARY, 0));
    t->rowid_field.data_len = TUPLE_ROWID_LEN;
    t->rowid_field.data = t->rowid_image;
    return t;
}

// Copies v's header, a private copy of its cipher stream, and its bytes into field i. For a LOB
// handle the byte count comes from val_lob_extent, not data_len. A sentinel length or zero bytes
// leave data null. Each failure after the header is written marks the field NULL.
i32 tuple_field_set(tuple_t* t, u32 i, const val_t* v, arena_t* heap) {
    if (t == nullptr || v == nullptr || i >= t->n_fields) return TUPLE_ERR_REFUSED;
    u32 n = v->data_len;
    if (val_is_lob_handle(v) && val_lob_extent(v, &n) != 0) return TUPLE_ERR_REFUSED;
    val_t* f = &t->fields[i];
    copy_header(f, v);
    f->data_len = v->data_len;
    f->data = nullptr;
    if (stream_copy(f, v->cipher, heap) != 0) {
        f->data_len = VAL_LEN_NULL;
        return TUPLE_ERR_NO_MEMORY;
    }
    if (val_len_is_sentinel(v->data_len) || n == 0) return 0;
    if (v->data == nullptr) {
        f->data_len = VAL_LEN_NULL;
        f->cipher = nullptr;
        return TUPLE_ERR_REFUSED;
    }
    f->data = static_cast<u8*>(val_heap_alloc(heap, n));
    if (f->data == nullptr) {
        f->data_len = VAL_LEN_NULL;
        f->cipher = nullptr;
        return TUPLE_ERR_NO_MEMORY;
    }
    memcpy(f->data, v->data, n);
    return 0;
}


tuple_key_part_t* tuple_key_part_get(const tuple_t* t, u32 i) {
    return t != nullptr && i < t->n_key_parts ? &t->key_parts[i] : nullptr;
}

i32 tuple_key_part_set(tuple_t* t, u32 i, const tuple_key_part_t* part) {
    if (t == nullptr || part == nullptr || i >= t->n_key_parts) return TUPLE_ERR_REFUSED;
    // A part may name a field of t or the row id.
    if (part->field_no >= t->n_fields && part->field_no != TUPLE_ROWID_FIELD) return TUPLE_ERR_REFUSED;
    t->key_parts[i] = *part;
    return 0;
}

// An enciphered field takes its ciphered length, except when rec_field_cipher_len returns all
// ones; then the plain stored length is kept.
u32 tuple_field_stored_len(const val_t* field) {
    const u32 n = val_stored_len(field);
    if (field->cipher == nullptr) return n;
    const u32 c = rec_field_cipher_len(field, n, nullptr);
    return c == 0xFFFFFFFF ? n : c;
}

// Gives every field with a nonzero stored length a buffer of that size. Past
// TUPLE_BUFS_ONE_BLOCK_MAX fields, each field gets its own val_data_buf_alloc. Otherwise one heap
// block is cut in field order: lengths 4, 0 and 8 take one 12-byte block, fields 0 and 2 start at
// offsets 0 and 4, and field 1 is untouched.
i32 tuple_bufs_alloc(tuple_t* t, arena_t* heap) {
    const u32 n = t->n_fields;
    if (n > TUPLE_BUFS_ONE_BLOCK_MAX) {
        for (u32 i = 0; i < n; i++) {
            const u32 size = tuple_field_stored_len(&t->fields[i]);
            if (size > 0 && val_data_buf_alloc(&t->fields[i], heap, size) != 0) return TUPLE_ERR_NO_MEMORY;
        }
        return 0;
    }
    size_t total = 0;
    for (u32 i = 0; i < n; i++) total += tuple_field_stored_len(&t->fields[i]);
    if (total == 0) return 0;
    u8* block = static_cast<u8*>(val_heap_alloc(heap, total));
    if (block == nullptr) return TUPLE_ERR_NO_MEMORY;
    for (u32 i = 0; i < n; i++) {
        const u32 size = tuple_field_stored_len(&t->fields[i]);
        if (size == 0) continue;
        t->fields[i].data = block;
        block += size;
    }
    return 0;
}

// The same for key-part fields only, skipping parts that name the row id or a field past n_fields.
i32 tuple_key_bufs_alloc(tuple_t* t, arena_t* heap) {
    for (u32 i = 0; i < t->n_key_parts; i++) {
        const u16 no = t->key_parts[i].field_no;
        if (no >= t->n_fields) continue;
        val_t* f = &t->fields[no];
        const u32 size = tuple_field_stored_len(f);
        if (size > 0 && val_data_buf_alloc(f, heap, size) != 0) return TUPLE_ERR_NO_MEMORY;
    }
    return 0;
}

i32 tuple_bufs_alloc_each(tuple_t* t, arena_t* heap) {
    for (u32 i = 0; i < t->n_fields; i++) {
        val_t* f = &t->fields[i];
        // flag is 1 during each val_data_buf_alloc and 0 afterwards, whatever it held before.
        f->flag = 1;
        const u32 size = tuple_field_stored_len(f);
        i32 r = size > 0 ? val_data_buf_alloc(f, heap, size) : 0;
        f->flag = 0;
        if (r != 0) return TUPLE_ERR_NO_MEMORY;
    }
    return 0;
}

// A deep copy through val_copy_to_heap. A failure rolls the heap back to the mark and gives null.
// Any enciphered field turns on wiping before its value is copied.
tuple_t* tuple_clone(const tuple_t* t, arena_t* heap) {
    u8* mark = heap != nullptr ? arena_get_top(heap) : nullptr;
    tuple_t* c = tuple_create(heap, t->n_fields, t->n_key_parts);
    if (c == nullptr) return nullptr;
    copy_flags_rowid(c, t);
    c->size = t->size;
    for (u32 i = 0; i < t->n_fields; i++) {
        if (t->fields[i].cipher != nullptr) arena_wipe_on_free(heap);
        if (val_copy_to_heap(&c->fields[i], &t->fields[i], heap) != 0) return give_back(heap, mark);
    }
    copy_column_options(c, t, t->n_fields);
    copy_keys(c, t);
    return c;
}

// Like tuple_clone, but values go through val_copy_to_buf, with each field's capacity recorded in
// cap when caps is given, and cipher streams are copied privately. *caps is written only on
// success.
tuple_t* tuple_clone_to_bufs(const tuple_t* t, u32** caps, arena_t* heap) {
    u8* mark = heap != nullptr ? arena_get_top(heap) : nullptr;
    tuple_t* c = tuple_create(heap, t->n_fields, t->n_key_parts);
    if (c == nullptr) return nullptr;
    u32* cap = nullptr;
    if (caps != nullptr) {
        // At least one u32 is allocated, so a tuple with no fields still gets an array.
        cap = static_cast<u32*>(val_heap_alloc(heap, sizeof(u32) * (t->n_fields > 0 ? t->n_fields : 1)));
        if (cap == nullptr) return give_back(heap, mark);
        memset(cap, 0, sizeof(u32) * t->n_fields);
    }
    copy_flags_rowid(c, t);
    c->size = t->size;
    for (u32 i = 0; i < t->n_fields; i++) {
        if (val_copy_to_buf(&c->fields[i], cap != nullptr ? &cap[i] : nullptr, &t->fields[i], heap) != 0 ||
            stream_copy(&c->fields[i], t->fields[i].cipher, heap) != 0)
            return give_back(heap, mark);
    }
    copy_column_options(c, t, t->n_fields);
    copy_keys(c, t);
    if (caps != nullptr) *caps = cap;
    return c;
}

// Field data stays null and lengths zero from tuple_create; only headers, flags, row id, size and
// column options are taken.
tuple_t* tuple_clone_header(const tuple_t* t, arena_t* heap) {
    tuple_t* c = tuple_create(heap, t->n_fields, t->n_key_parts);
    if (c == nullptr) return nullptr;
    copy_flags_rowid(c, t);
    c->size = t->size;
    for (u32 i = 0; i < t->n_fields; i++) copy_header(&c->fields[i], &t->fields[i]);
    copy_column_options(c, t, t->n_fields);
    copy_keys(c, t);
    return c;
}

i32 tuple_copy_into(tuple_t* dst, u32* caps, const tuple_t* src, arena_t* heap) {
    // Copies every field even after a failure and returns the first error, so dst is filled as far
    // as it can be. Key parts are not copied.
    if (dst->n_fields < src->n_fields) return TUPLE_ERR_REFUSED;
    copy_flags_rowid(dst, src);
    i32 first = 0;
    for (u32 i = 0; i < src->n_fields; i++) {
        i32 r = val_copy_to_buf(&dst->fields[i], caps != nullptr ? &caps[i] : nullptr, &src->fields[i], heap);
        if (r != 0 && first == 0) first = r;
        dst->comp_flags[i] = src->comp_flags[i];
        dst->offset_cache[i] = src->offset_cache[i];
    }
    return first;
}

// Unlike tuple_clone_header, the flags, row id and size stay as tuple_create left them.
tuple_t* tuple_clone_shallow(const tuple_t* t, arena_t* heap) {
    tuple_t* c = tuple_create(heap, t->n_fields, t->n_key_parts);
    if (c == nullptr) return nullptr;
    for (u32 i = 0; i < t->n_fields; i++) copy_header(&c->fields[i], &t->fields[i]);
    copy_column_options(c, t, t->n_fields);
    copy_keys(c, t);
    return c;
}

// The result has no key parts. Its flags come from a alone, and its row id is not set.
tuple_t* tuple_concat(const tuple_t* a, const tuple_t* b, arena_t* heap) {
    const u32 n = static_cast<u32>(a->n_fields) + b->n_fields;
    if (n > 0xFFFF) return nullptr;
    u8* mark = heap != nullptr ? arena_get_top(heap) : nullptr;
    tuple_t* c = tuple_create(heap, n, 0);
    if (c == nullptr) return nullptr;
    c->deleted = a->deleted;
    c->is_max = a->is_max;
    c->is_min = a->is_min;
    c->size = a->size + b->size;
    for (u32 i = 0; i < n; i++) {
        const val_t* src = i < a->n_fields ? &a->fields[i] : &b->fields[i - a->n_fields];
        if (src->cipher != nullptr) arena_wipe_on_free(heap);
        if (val_copy_to_heap(&c->fields[i], src, heap) != 0) return give_back(heap, mark);
    }
    return c;
}

namespace {

// The key parts both tuples have, in order; with `outcome`, through
// val_compare alone and every outcome other than 65530 reported.
int cmp_parts(const tuple_t* a, const tuple_t* b, val_outcome_t* outcome, bool by_outcome) {
    // With no key parts on either side, tuple order is row-id order.
    if (a->n_key_parts == 0 || b->n_key_parts == 0) return lsn_cmp(a->rowid, b->rowid);
    const u32 k = a->n_key_parts < b->n_key_parts ? a->n_key_parts : b->n_key_parts;
    for (u32 i = 0; i < k; i++) {
        const val_t* fa = part_field(a, i);
        const val_t* fb = part_field(b, i);
        if (fa == nullptr || fb == nullptr) return VAL_CMP_NONE;
        // a's order for the part governs both sides.
        const i8 order = static_cast<i8>(a->key_parts[i].order);
        val_outcome_t o = VAL_OUTCOME_VALUES;
        // by_outcome sends every part through val_compare. Otherwise b's stored comparator is
        // used, but only when both types match or both are character types.
        val_key_compare_fn fn = by_outcome ? nullptr : b->key_cmp[i];
        int r;
        if (fn != nullptr && (fa->type == fb->type || (dtype_is_char(fa->type) && dtype_is_char(fb->type))))
            r = fn(fa, fb, order, &o);
        else
            r = val_compare(fa, fb, order, &o);
        if (by_outcome && o != VAL_OUTCOME_VALUES && outcome != nullptr) *outcome = o;
        // The first unequal part decides, and later parts are not compared.
        if (r != 0) return r;
    }
    return 0;
}

}  // namespace

int tuple_cmp(const tuple_t* a, const tuple_t* b) { return cmp_parts(a, b, nullptr, false); }

int tuple_cmp_outcome(const tuple_t* a, const tuple_t* b, val_outcome_t* outcome) {
    return cmp_parts(a, b, outcome, true);
}

int tuple_cmp_rowid(const tuple_t* a, const tuple_t* b) {
    int r = tuple_cmp(a, b);
    // Row ids decide when tuple_cmp gives -4, or on a key tie when a has key parts; without key
    // parts tuple_cmp has already compared row ids.
    if (r == -4 || (r == 0 && a->n_key_parts > 0)) return lsn_cmp(a->rowid, b->rowid);
    return r;
}
