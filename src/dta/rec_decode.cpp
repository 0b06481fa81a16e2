/*
 * Turns stored records back into tuple fields, and compares search tuples with stored records.
 * Each public decoder builds a decode_t naming the template, the tuple written, the heap and a
 * dmode, then calls decode. decode opens a rec_walk_t and steps column by column, by the offset
 * cache or by rec_walk_col, handing each wanted column to put_col. put_col uses the column's state
 * and the mode to point at the bytes, copy them into the field's own buffer, or place them inline
 * or in a heap block. The comparisons go through compare_with, which settles infimum and supremum
 * first, tries key_view_fixed, and otherwise decodes into an arena seeded by a stack buffer.
 */
#include "dta/rec_decode.h"

#include <cstring>
#include <vector>

#include "dta/ipage.h"
#include "dta/rec_walk.h"
#include "os/os_mem.h"
#include "val/val_type.h"

namespace {

// heap and copy always move the bytes, to inline or heap storage or to the field's own buffer.
// view points into the record where it can. plain and raw also skip deciphering and the LOB check,
// and raw takes every column's length from the offset cache.
enum class dmode { heap, view, copy, plain, raw };

// One decode's settings, read by every step. tpl and out are the same tuple for the fill decoders
// and differ only in decode_new. heap is null for copy and raw, whose paths never reach to_heap.
struct decode_t {
    const tuple_t* tpl;  // the layout
    tuple_t* out;        // the fields written
    arena_t* heap;
    dmode mode;
    // When set, decode walks only up to the highest key-part column and writes only key-part
    // columns.
    bool keys_only;
};

// n bytes into the field: inline up to 4 bytes, else a new heap block.
inline i32 to_heap(val_t* f, arena_t* heap, const u8* src, u32 n) {
    u8* p = f->inline_buf;
    // Values of VAL_INLINE_SIZE bytes or fewer stay in inline_buf and touch no heap: 3 bytes go
    // inline, while 9 bytes take a heap block.
    if (n > VAL_INLINE_SIZE) {
        p = static_cast<u8*>(val_heap_alloc(heap, n));
        if (p == nullptr) return REC_ERR_NO_MEMORY;
    }
    if (n > 0) memcpy(p, src, n);
    f->data = p;
    f->data_len = static_cast<u16>(n);
    return 0;
}

// n bytes into the field's own buffer, when they fit it.
inline i32 to_own(val_t* f, const u8* src, u32 n) {
    // Refuses a value longer than the field's stored length, which is the length tuple_bufs_alloc
    // sizes buffers by, and refuses a field with no buffer. A zero-length value needs no buffer.
    if (n > tuple_field_stored_len(f) || (n > 0 && f->data == nullptr)) return REC_ERR_MALFORMED;
    // memmove, because src may be the field's own buffer after an in-place decipher; equal
    // pointers need no move.
    if (n > 0 && f->data != src) memmove(f->data, src, n);
    f->data_len = static_cast<u16>(n);
    return 0;
}

// Copy mode writes into the field's own buffer; every other mode that reaches here gets inline or
// heap storage.
inline i32 place(const decode_t* d, val_t* f, const u8* src, u32 n) {
    return d->mode == dmode::copy ? to_own(f, src, n) : to_heap(f, d->heap, src, n);
}

// Deciphers a stored column. In copy mode the output goes straight into the field's buffer,
// bounded by its stored length. Otherwise it goes into inline_buf or a heap block of c->size
// bytes, and the field keeps pointing there. The deciphered length may be the NULL length, and a
// fixed column must decipher to exactly its type's fixed length.
i32 put_enciphered(const decode_t* d, const val_t* tf, val_t* f, const rec_col_t* c) {
    u16 l = 0;
    const u8* p;
    u8* dst;
    if (d->mode == dmode::copy) {
        dst = f->data;
        if (dst == nullptr && c->size > 0) return REC_ERR_MALFORMED;
        p = rec_field_decrypt(tf, c->at, c->size, &l, dst, tuple_field_stored_len(f));
    } else {
        dst = f->inline_buf;
        if (c->size > VAL_INLINE_SIZE) {
            dst = static_cast<u8*>(val_heap_alloc(d->heap, c->size));
            if (dst == nullptr) return REC_ERR_NO_MEMORY;
        }
        p = rec_field_decrypt(tf, c->at, c->size, &l, dst, c->size);
    }
    if (p == nullptr) return REC_ERR_MALFORMED;
    if (l == VAL_LEN_NULL) {
        f->data_len = VAL_LEN_NULL;
        return 0;
    }
    if (c->fixed && l != val_type_fixed_len(tf->type, tf->decl_len)) return REC_ERR_MALFORMED;
    // The bytes may already sit in f->data, in which case to_own only checks and sets the length.
    if (d->mode == dmode::copy) return to_own(f, p, l);
    f->data = const_cast<u8*>(p);
    f->data_len = l;
    return 0;
}

// Order matters here. NULL comes first, then whole stored columns: deciphered, LOB-checked, then
// pointed at or placed. Short states come last. INTEGER is widened into inline_buf in every mode,
// while BIGINT and decimal values are rebuilt in a stack buffer and placed, so a view decoder
// still needs a heap for them.
i32 put_col(const decode_t* d, u32 j, const rec_col_t* c) {
    const val_t* tf = &d->tpl->fields[j];
    val_t* f = &d->out->fields[j];
    if (c->state == REC_STATE_NULL) {
        f->data_len = VAL_LEN_NULL;
        return 0;
    }
    // plain and raw take the stored bytes as they are: no decipher and no LOB locator check.
    const bool raw = d->mode == dmode::plain || d->mode == dmode::raw;
    if (c->state == REC_STATE_STORED) {
        if (tf->cipher != nullptr && !raw) return put_enciphered(d, tf, f, c);
        if (!raw && !c->fixed && val_type_is_lob(tf->type) && !rec_lob_well_formed(c->at, c->size))
            return REC_ERR_MALFORMED;
        if (d->mode == dmode::heap || d->mode == dmode::copy) return place(d, f, c->at, c->size);
        // view, plain and raw leave the field aliasing the record's own bytes.
        f->data = const_cast<u8*>(c->at);
        f->data_len = static_cast<u16>(c->size);
        return 0;
    }
    u32 l = 0;
    if (tf->type == VAL_TYPE_INTEGER) {
        if (rec_int_widen(tf->type, c->state, c->at, c->size, f->inline_buf, &l) != 0) return REC_ERR_MALFORMED;
        f->data = f->inline_buf;
        f->data_len = static_cast<u16>(l);
        return 0;
    }
    // tmp is on this stack frame, so place must copy out of it rather than keep a pointer to it.
    u8 tmp[VAL_SHORT_MAX];
    i32 r = tf->type == VAL_TYPE_BIGINT
                ? rec_int_widen(tf->type, c->state, c->at, c->size, tmp, &l)
                : rec_dec_expand(c->state == REC_STATE_SHORT1 ? 0x0B : 0x0C, tf, c->at, c->size, tmp, sizeof tmp, &l);
    if (r != 0) return REC_ERR_MALFORMED;
    return place(d, f, tmp, l);
}

// The step of a column whose length comes from the offset cache's third
// word (0: a prefix). Only states 0 and 3.
i32 walk_by_cache(const rec_walk_t* w, const tuple_t* tpl, u32 j, const u8* pos, rec_col_t* c) {
    const u32 state = rec_col_status_get(w->map, j);
    const u32 len = tpl->offset_cache[j].len;
    c->state = state;
    c->fixed = len != 0;
    c->comp = 0;
    u32 size = len, prefix = 0;
    // Short states need rec_walk_col's decoding, so the cached path refuses them and the whole
    // decode fails as malformed.
    if (state == REC_STATE_SHORT1 || state == REC_STATE_SHORT2) return -1;
    // Only a stored column whose cached length is 0 reads a length prefix; a prefix width of 0
    // means the prefix could not be read.
    if (state == REC_STATE_STORED && len == 0 && (prefix = rec_var_prefix_read(pos, w->end, &size)) == 0) return -1;
    const size_t step = static_cast<size_t>(prefix) + size;
    // Compared in size_t against the bytes left, so a large size cannot carry pos past w->end.
    if (pos > w->end || step > static_cast<size_t>(w->end - pos)) return -1;
    c->at = pos + prefix;
    c->size = size;
    c->step = static_cast<u32>(step);
    return 0;
}

// A linear scan of the key parts, run once per walked column during a key decode.
inline bool is_key_column(const tuple_t* tpl, u32 j) {
    for (u32 i = 0; i < tpl->n_key_parts; i++)
        if (tpl->key_parts[i].field_no == j) return true;
    return false;
}

// Walks columns 0 to last (or, for the key decoders, to the last key-part
// column) and gives the wanted ones their values.
i32 decode(const rec_t* r, const decode_t* d, u32 last) {
    const tuple_t* tpl = d->tpl;
    rec_walk_t w;
    if (rec_walk_open(&w, r, tpl) != 0) return REC_ERR_MALFORMED;
    const u32 n = tpl->n_fields;
    u32 count;
    // Key decoders walk up to the highest key-part column, skipping row-id parts. For example,
    // parts on columns 4 and 1 give count 5: columns 0 to 4 are stepped over to find the later
    // ones, but only 1 and 4 are written.
    if (d->keys_only) {
        count = 0;
        for (u32 i = 0; i < tpl->n_key_parts; i++) {
            const u32 no = tpl->key_parts[i].field_no;
            if (no == TUPLE_ROWID_FIELD) continue;
            if (no >= n) return REC_ERR_MALFORMED;
            if (no + 1 > count) count = no + 1;
        }
    } else {
        // last = 2 walks columns 0 to 2; any last at or past n, such as REC_ALL_COLUMNS, walks all
        // n columns.
        count = last >= n ? n : last + 1;
    }
    const u8* pos = w.data;
    const bool by_cache = d->mode == dmode::raw;
    for (u32 j = 0; j < count; j++) {
        rec_col_t c;
        i32 s;
        // raw always uses the cache. plain uses it except for a compressible column at or after
        // the walk's lead count, which needs rec_walk_col.
        if (by_cache || (d->mode == dmode::plain && !(j >= w.lead && tpl->comp_flags[j] != 0)))
            s = walk_by_cache(&w, tpl, j, pos, &c);
        else
            s = rec_walk_col(&w, tpl, j, pos, &c);
        if (s != 0) return REC_ERR_MALFORMED;
        if (!d->keys_only || is_key_column(tpl, j)) {
            s = put_col(d, j, &c);
            if (s != 0) return s;
        }
        // Every walked column is stepped over whether or not it was written, since later positions
        // are known only by walking.
        pos += c.step;
    }
    return 0;
}

// A new tuple shaped as the template: its field headers, shared streams,
// compressible flags and key parts; every field NULL until decoded.
tuple_t* tuple_like(const tuple_t* tpl, arena_t* heap) {
    tuple_t* t = tuple_create(heap, tpl->n_fields, tpl->n_key_parts);
    if (t == nullptr) return nullptr;
    for (u32 i = 0; i < tpl->n_fields; i++) {
        val_t* f = &t->fields[i];
        const val_t* s = &tpl->fields[i];
        f->decl_len = s->decl_len;
        f->scale = s->scale;
        f->type = s->type;
        f->flag = s->flag;
        f->cipher = s->cipher;
        // Fields a partial or key-only decode leaves out therefore read as NULL.
        f->data_len = VAL_LEN_NULL;
    }
    memcpy(t->comp_flags, tpl->comp_flags, tpl->n_fields);
    if (tpl->n_key_parts > 0) memcpy(t->key_parts, tpl->key_parts, sizeof(tuple_key_part_t) * tpl->n_key_parts);
    return t;
}

// Decodes with the heap mode, so every value that is not NULL ends up in inline or heap storage
// rather than pointing into the record. The mark taken before tuple_like lets a failed decode give
// back the tuple and every block placed so far.
tuple_t* decode_new(const rec_t* r, const tuple_t* tpl, arena_t* heap, u32 last, bool keys_only) {
    if (r == nullptr || tpl == nullptr || heap == nullptr) return nullptr;
    u8* mark = arena_get_top(heap);
    tuple_t* t = tuple_like(tpl, heap);
    if (t == nullptr) return nullptr;
    const decode_t d = {tpl, t, heap, dmode::heap, keys_only};
    if (decode(r, &d, last) != 0) {
        arena_free_top(heap, mark);
        return nullptr;
    }
    // A key decode leaves the delete mark at the zero that tuple_create starts it with.
    if (!keys_only) t->deleted = rec_is_deleted(r) ? 1 : 0;
    tuple_rowid_set(t, rec_rowid_get(r));
    return t;
}

// t is both template and output, so its own headers, cipher streams and offset cache steer the
// walk.
i32 decode_fill(const rec_t* r, tuple_t* t, arena_t* heap, u32 last, dmode mode, bool keys_only) {
    if (r == nullptr || t == nullptr) return REC_ERR_MALFORMED;
    const decode_t d = {t, t, heap, mode, keys_only};
    return decode(r, &d, last);
}

// Records on these two page types are decoded with the tuple's own key layout even when it has a
// clustered template.
inline bool own_layout_page(const rec_t* r) {
    const u32 type = page_type_get(ipage_page_of(r));
    return type == IPAGE_TYPE_OWN_LAYOUT_A || type == IPAGE_TYPE_OWN_LAYOUT_B;
}

// The decode a comparison makes: the tuple decoded into, or null.
const tuple_t* cmp_decode(const tuple_t* t, const rec_t* r, tuple_t* tpl, arena_t* heap) {
    // A distinct tpl is decoded into in place; otherwise t's key layout decodes into a new tuple
    // in heap.
    if (tpl != nullptr && tpl != t) return tuple_rec_key_decode_into(r, tpl, heap);
    return tuple_rec_key_decode(r, t, heap);
}

// The fixed records' places in every order: 0 or the side, and 2 for a
// user record.
inline int fixed_rec_order(const tuple_t* t, const rec_t* r) {
    // At the supremum, a tuple flagged is_max is equal; any other tuple is smaller. At the
    // infimum, is_min is equal and any other tuple is greater.
    if (ipage_rec_is_supremum_byte(r)) return t->is_max ? 0 : -1;
    if (rec_infimum_test(r)) return t->is_min ? 0 : 1;
    return 2;
}

// The key view of a record into tpl without a walk through every decoder
// step, for the common case of a search: every column up to the last key
// part is of a fixed-length type, not enciphered, and stored whole (state
// 0). Its fields then point into the record, as rec_key_to_tuple_view
// leaves them, and the row id is set as it sets it. false, nothing written,
// for any other record, which takes the full decode.
bool key_view_fixed(const rec_t* r, tuple_t* tpl) {
    const u32 n = tpl->n_fields;
    u32 count = 0;
    for (u32 i = 0; i < tpl->n_key_parts; i++) {
        const u32 no = tpl->key_parts[i].field_no;
        if (no == TUPLE_ROWID_FIELD) continue;
        if (no >= n) return false;
        if (no + 1 > count) count = no + 1;
    }
    rec_walk_t w;
    if (count == 0 || rec_walk_begin(&w, r, tpl) != 0) return false;
    const u8* pos = w.data;
    for (u32 j = 0; j < count; j++) {
        val_t* f = &tpl->fields[j];
        // 0 for a type of no fixed length.
        const u32 len = val_type_fixed_len(f->type, f->decl_len);
        if (len == 0 || f->cipher != nullptr || rec_col_status_get(w.map, j) != REC_STATE_STORED) return false;
        if (pos > w.end || len > static_cast<size_t>(w.end - pos)) return false;
        // A field written before a later column sends the record to the
        // full decode is written again there.
        if (is_key_column(tpl, j)) {
            f->data = const_cast<u8*>(pos);
            f->data_len = static_cast<u16>(len);
        }
        pos += len;
    }
    tuple_rowid_set(tpl, rec_rowid_get_user(r));
    return true;
}

// The shared body of the three comparisons; F compares two tuples once both sides are tuples. The
// fast path is taken only when cmp_decode would itself decode into tpl with tpl's own layout.
template <typename F>
int compare_with(const tuple_t* t, const rec_t* r, tuple_t* tpl, F cmp) {
    if (t == nullptr || r == nullptr) return VAL_CMP_NONE;
    const int fixed = fixed_rec_order(t, r);
    if (fixed != 2) return fixed;
    // The decode into tpl that cmp_decode makes, when it is a plain view.
    if (tpl != nullptr && tpl != t && (tpl->cluster_tpl == nullptr || own_layout_page(r)) && key_view_fixed(r, tpl))
        return cmp(t, tpl);
    // The stack buffer seeds the arena, and arena_free releases whatever the decode took from it.
    alignas(8) u8 buf[REC_CMP_HEAP_SIZE];
    arena_t* heap = arena_create_in_buffer(sizeof buf, buf);
    const tuple_t* decoded = cmp_decode(t, r, tpl, heap);
    // A record that cannot be decoded gives VAL_CMP_NONE rather than an order.
    const int result = decoded != nullptr ? cmp(t, decoded) : VAL_CMP_NONE;
    arena_free(heap);
    return result;
}

}  // namespace

tuple_t* rec_to_tuple_new(const rec_t* r, const tuple_t* tpl, arena_t* heap, u32 last) {
    return decode_new(r, tpl, heap, last, false);
}

tuple_t* rec_to_tuple_new_all(const rec_t* r, const tuple_t* tpl, arena_t* heap) {
    return decode_new(r, tpl, heap, REC_ALL_COLUMNS, false);
}

tuple_t* rec_to_tuple(const rec_t* r, const tuple_t* tpl, arena_t* heap) {
    return decode_new(r, tpl, heap, REC_ALL_COLUMNS, false);
}

// Writes into t's existing field buffers, so t needs them beforehand, for example from
// tuple_bufs_alloc. The null heap is never reached in copy mode. The row id comes from
// rec_rowid_get, unlike the views.
i32 rec_to_tuple_copy(const rec_t* r, tuple_t* t) {
    i32 s = decode_fill(r, t, nullptr, REC_ALL_COLUMNS, dmode::copy, false);
    if (s != 0) return s;
    t->deleted = rec_is_deleted(r) ? 1 : 0;
    // A decoded record is taken to be neither infimum nor supremum.
    t->is_max = t->is_min = 0;
    tuple_rowid_set(t, rec_rowid_get(r));
    return 0;
}

i32 rec_to_tuple_fill(const rec_t* r, tuple_t* t) { return rec_to_tuple_copy(r, t); }

i32 rec_to_tuple_view(const rec_t* r, tuple_t* t, arena_t* heap, u32 last) {
    i32 s = decode_fill(r, t, heap, last, dmode::view, false);
    if (s != 0) return s;
    t->deleted = rec_is_deleted(r) ? 1 : 0;
    t->is_max = t->is_min = 0;
    tuple_rowid_set(t, rec_rowid_get_user(r));
    return 0;
}

i32 rec_to_tuple_view_all(const rec_t* r, tuple_t* t, arena_t* heap) {
    return rec_to_tuple_view(r, t, heap, REC_ALL_COLUMNS);
}

i32 rec_to_tuple_view_upto(const rec_t* r, tuple_t* t, arena_t* heap, u32 last) {
    return rec_to_tuple_view(r, t, heap, last);
}

i32 rec_to_tuple_view_plain(const rec_t* r, tuple_t* t, arena_t* heap, u32 last) {
    i32 s = decode_fill(r, t, heap, last, dmode::plain, false);
    if (s != 0) return s;
    // plain clears the delete mark instead of reading it from the record.
    t->deleted = t->is_max = t->is_min = 0;
    tuple_rowid_set(t, rec_rowid_get_user(r));
    return 0;
}

i32 rec_to_tuple_view_raw(const rec_t* r, tuple_t* t, u32 last) {
    i32 s = decode_fill(r, t, nullptr, last, dmode::raw, false);
    if (s != 0) return s;
    t->deleted = t->is_max = t->is_min = 0;
    tuple_rowid_set(t, rec_rowid_get_user(r));
    return 0;
}

tuple_t* rec_key_to_tuple_new(const rec_t* r, const tuple_t* tpl, arena_t* heap) {
    return decode_new(r, tpl, heap, REC_ALL_COLUMNS, true);
}

// The delete mark and the is_max/is_min flags keep whatever t held before.
i32 rec_key_to_tuple_view(const rec_t* r, tuple_t* t, arena_t* heap) {
    i32 s = decode_fill(r, t, heap, REC_ALL_COLUMNS, dmode::view, true);
    if (s != 0) return s;
    tuple_rowid_set(t, rec_rowid_get_user(r));
    return 0;
}

// With a clustered template and a record off the own-layout pages, the whole of the clustered
// template's first k columns is decoded. For example, 3 key parts decode columns 0 to 2 in full,
// not only the key-part ones.
tuple_t* rec_key_decode_new(const rec_t* r, const tuple_t* t, arena_t* heap) {
    if (r == nullptr || t == nullptr) return nullptr;
    const tuple_t* cl = t->cluster_tpl;
    if (cl != nullptr && !own_layout_page(r)) {
        if (cl->n_key_parts > 0) return rec_to_tuple_new(r, cl, heap, cl->n_key_parts - 1u);
        return rec_key_to_tuple_new(r, cl, heap);
    }
    return rec_key_to_tuple_new(r, t, heap);
}

tuple_t* tuple_rec_key_decode(const rec_t* r, const tuple_t* t, arena_t* heap) { return rec_key_decode_new(r, t, heap); }

tuple_t* rec_key_decode_into(const rec_t* r, tuple_t* t, arena_t* heap) {
    if (r == nullptr || t == nullptr) return nullptr;
    tuple_t* cl = t->cluster_tpl;
    if (cl != nullptr && !own_layout_page(r)) {
        // The clustered template itself is filled and returned, not t.
        i32 s = cl->n_key_parts > 0 ? rec_to_tuple_view(r, cl, heap, cl->n_key_parts - 1u)
                                    : rec_key_to_tuple_view(r, cl, heap);
        return s == 0 ? cl : nullptr;
    }
    return rec_key_to_tuple_view(r, t, heap) == 0 ? t : nullptr;
}

tuple_t* tuple_rec_key_decode_into(const rec_t* r, tuple_t* t, arena_t* heap) { return rec_key_decode_into(r, t, heap); }

// Each listed column is read by rec_field_read into one work buffer, then copied into the field's
// own buffer by to_own, which also checks its length. A NULL read sets the NULL length before p is
// checked.
i32 tuple_fields_from_rec(const rec_t* r, tuple_t* t, u32 count, const u16* cols) {
    if (r == nullptr || t == nullptr || (count > 0 && cols == nullptr)) return REC_ERR_MALFORMED;
    rec_walk_t w;
    if (rec_walk_open(&w, r, t) != 0) return REC_ERR_MALFORMED;
    // The work buffer may hold a deciphered value: wiped on every way out.
    struct wiped_buf_t {
        std::vector<u8> v;
        ~wiped_buf_t() { os_mem_wipe(v.data(), v.size()); }
    } work;
    std::vector<u8>& buf = work.v;
    // Sized once, so that no value is left behind in a buffer given back.
    u32 most = 0;
    // Out-of-range columns are skipped when sizing and rejected in the loop below; the largest
    // listed rec_field_buf_len bounds every read.
    for (u32 i = 0; i < count; i++)
        if (cols[i] < t->n_fields && rec_field_buf_len(&t->fields[cols[i]]) > most)
            most = rec_field_buf_len(&t->fields[cols[i]]);
    buf.resize(most);
    for (u32 i = 0; i < count; i++) {
        const u32 col = cols[i];
        if (col == TUPLE_ROWID_FIELD) {
            tuple_rowid_set(t, rec_rowid_get_user(r));
            continue;
        }
        // A rejected column leaves the columns listed before it already written.
        if (col >= t->n_fields) return REC_ERR_MALFORMED;
        val_t* f = &t->fields[col];
        const u32 cap = rec_field_buf_len(f);
        u16 l = 0;
        const u8* p = rec_field_read(t, r, col, buf.data(), cap, &l, 1);
        if (l == VAL_LEN_NULL) {
            f->data_len = VAL_LEN_NULL;
            continue;
        }
        if (p == nullptr || to_own(f, p, l) != 0) return REC_ERR_MALFORMED;
    }
    return 0;
}

int tuple_rec_cmp(const tuple_t* t, const rec_t* r, tuple_t* tpl) {
    return compare_with(t, r, tpl, [](const tuple_t* a, const tuple_t* b) { return tuple_cmp(a, b); });
}

int tuple_rec_cmp_outcome(const tuple_t* t, const rec_t* r, tuple_t* tpl, val_outcome_t* outcome) {
    // The default outcome stays unless a key-part comparison reports another one; infimum,
    // supremum and undecodable records leave it as set here.
    if (outcome != nullptr) *outcome = VAL_OUTCOME_VALUES;
    return compare_with(t, r, tpl,
                        [outcome](const tuple_t* a, const tuple_t* b) { return tuple_cmp_outcome(a, b, outcome); });
}

int tuple_rec_cmp_rowid(const tuple_t* t, const rec_t* r, tuple_t* tpl) {
    return compare_with(t, r, tpl, [](const tuple_t* a, const tuple_t* b) { return tuple_cmp_rowid(a, b); });
}
