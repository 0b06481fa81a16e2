/*
 * Encodes a tuple's columns into a record, and reads, locates and updates single columns of one.
 * rec_build lays out a header, a row id of 3 to 6 bytes and a zeroed status map. After these comes
 * each column by its state: NULL, STORED, or a short form for compressed INTEGER, BIGINT and DEC
 * columns without a cipher. Readers open a walk and find column n, either by stepping over every
 * earlier column with rec_walk_col or by adding the cache's fixed offset to the steps of the
 * variable columns before it. rec_col_value then turns the column into bytes, deciphering or
 * widening into the caller's buffer.
 */
#include "dta/rec.h"

#include <cstring>
#include <memory>

#include "crypto/ceng.h"
#include "dta/ipage.h"
#include "dta/rec_walk.h"
#include "os/os_mem.h"
#include "val/val_type.h"

namespace {

// A column's fixed stored length: the cipher-text size when enciphered.
inline u32 fixed_stored_len(const val_t* f, u32 flen) {
    // The cipher length may be 0xFFFFFFFF. rec_build and rec_field_buf_len test for that value;
    // rec_walk_col does not.
    return f->cipher == nullptr ? flen : rec_field_cipher_len(f, flen, nullptr);
}

// The only types given a short form, and only when compressed and not enciphered.
inline bool short_type(u32 type) {
    return type == VAL_TYPE_INTEGER || type == VAL_TYPE_BIGINT || type == VAL_TYPE_DEC;
}

// These two lengths are refused by both rec_build and update.
inline bool is_min_or_max(u16 len) { return len == VAL_LEN_MIN || len == VAL_LEN_MAX; }

// A scratch buffer: on the stack for small sizes, else from the C heap.
class scratch_t {
public:
    // big_ is declared before p_, so it is already constructed when p_'s initializer assigns it.
    // Reordering the members would break that. Sizes up to 256 use small_, larger ones the heap,
    // and n of 0 wipes nothing.
    explicit scratch_t(u32 n) : n_(n), p_(n <= sizeof small_ ? small_ : (big_ = std::make_unique<u8[]>(n)).get()) {}
    // It may have held a deciphered or not yet enciphered value.
    ~scratch_t() { os_mem_wipe(p_, n_); }
    // p_ may point into the object's own small_, so a copy would point into the source.
    scratch_t(const scratch_t&) = delete;
    scratch_t& operator=(const scratch_t&) = delete;
    u8* get() { return p_; }

private:
    u8 small_[256];
    std::unique_ptr<u8[]> big_;
    u32 n_;
    u8* p_;
};

// The plain bytes of a fixed-length value at its stored length: CHAR
// blank-padded and BINARY zero-padded when shorter; false for any other
// length or a value without data.
bool put_fixed(const val_t* v, u32 flen, u8* dst) {
    // A length-0 value may have null data. Example: CHAR of fixed length 5 given "ab" stores "ab"
    // followed by three blanks; BINARY would pad with three zero bytes.
    const u32 n = v->data_len;
    if (n > 0 && v->data == nullptr) return false;
    if (n == flen) {
        if (n > 0) memcpy(dst, v->data, n);
        return true;
    }
    if (n > flen || (v->type != VAL_TYPE_CHAR && v->type != VAL_TYPE_BINARY)) return false;
    if (n > 0) memcpy(dst, v->data, n);
    memset(dst + n, v->type == VAL_TYPE_CHAR ? ' ' : 0, flen - n);
    return true;
}

// The bytes a variable-length value stores: a LOB's checked extent.
bool var_value_len(const val_t* v, u32* n) {
    // For a handle, the extent comes from val_lob_extent rather than data_len. Either way the
    // bytes must be non-null and pass rec_lob_well_formed.
    if (val_type_is_lob(v->type)) {
        if (val_is_lob_handle(v)) {
            if (val_lob_extent(v, n) != 0) return false;
        } else {
            *n = v->data_len;
        }
        return v->data != nullptr && rec_lob_well_formed(v->data, *n);
    }
    *n = v->data_len;
    // An empty non-LOB value needs no data pointer.
    return *n == 0 || v->data != nullptr;
}

// Column n's place: by walking the columns before it, or through the offset
// cache. 0 with *pos, or -1.
i32 locate(const rec_walk_t* w, const tuple_t* tpl, u32 n, bool cached, const u8** pos) {
    // The cache path needs all four conditions. If any earlier column breaks its assumptions, it
    // returns -1 instead of falling back to the walk below.
    const tuple_cache_entry_t* cache = tpl->offset_cache;
    if (cached && tpl->fixed_prefix != TUPLE_FIXED_PREFIX_NONE && cache != nullptr &&
        cache[n].fixed_offset != TUPLE_CACHE_UNSET) {
        const size_t room = static_cast<size_t>(w->end - w->data);
        size_t var_sum = 0;
        u32 counted = 0;
        // The columns the cache steps over must hold what a walk accepts.
        for (u32 j = 0; j < n; j++) {
            const bool fixed = val_type_is_fixed(tpl->fields[j].type) != 0;
            const bool counted_fixed = j < w->lead || (fixed && tpl->comp_flags[j] == 0);
            const u32 state = rec_col_status_get(w->map, j);
            // A column the cache counts as fixed (leading, or fixed and uncompressed) must have a
            // fixed type and not be in a short state, or its width would differ from the cached
            // one.
            if (counted_fixed && (!fixed || state == REC_STATE_SHORT1 || state == REC_STATE_SHORT2)) return -1;
        }
        // Each variable or compressed column before n sits at its cached fixed offset plus the
        // steps of the variable ones before it. Example: column 0 is a leading 4-byte INTEGER,
        // column 1 a VARCHAR and n is 2. With cache[1] and cache[2] at 4 and var_count 1, column 1
        // is read at 4; if its step is 4, column 2 lies at 4 + 4 = 8.
        for (u32 j = w->lead; j < n && counted < cache[n].var_count; j++) {
            const val_t* f = &tpl->fields[j];
            if (val_type_is_fixed(f->type) && tpl->comp_flags[j] == 0) continue;
            const size_t off = static_cast<size_t>(cache[j].fixed_offset) + var_sum;
            if (off > room) return -1;
            rec_col_t c;
            if (rec_walk_col(w, tpl, j, w->data + off, &c) != 0) return -1;
            var_sum += c.step;
            counted++;
        }
        // The record holds fewer variable columns before n than the cache expects.
        if (counted < cache[n].var_count) return -1;
        const size_t off = static_cast<size_t>(cache[n].fixed_offset) + var_sum;
        if (off > room) return -1;
        *pos = w->data + off;
        return 0;
    }
    const u8* p = w->data;
    for (u32 j = 0; j < n; j++) {
        rec_col_t c;
        if (rec_walk_col(w, tpl, j, p, &c) != 0) return -1;
        p += c.step;
    }
    *pos = p;
    return 0;
}

// Opens the record and finds column n: 0, or -1.
i32 find_col(const tuple_t* tpl, const rec_t* r, u32 n, bool cached, rec_walk_t* w, rec_col_t* c) {
    // A failed check leaves w and c unfilled.
    if (tpl == nullptr || r == nullptr || n >= tpl->n_fields) return -1;
    if (rec_walk_open(w, r, tpl) != 0) return -1;
    const u8* pos;
    if (locate(w, tpl, n, cached, &pos) != 0) return -1;
    return rec_walk_col(w, tpl, n, pos, c);
}

// The value is read from the cached path into a 64-byte buffer. NULL returns 0 with *out
// unchanged, so the caller must test *len. Any other length than sizeof(T) is an error. Example
// for u16: bytes 0x34 0x12 give 0x1234.
template <typename T>
i32 get_width(const tuple_t* tpl, const rec_t* r, T* out, u32 n, u16* len) {
    u8 buf[64];
    u16 l = REC_LEN_MALFORMED;
    const u8* p = rec_field_read(tpl, r, n, buf, sizeof buf, &l, 1);
    if (len != nullptr) *len = l;
    // A compressed NULL also yields a null pointer, so the length decides between NULL and
    // failure.
    if (p == nullptr && l != VAL_LEN_NULL) return -1;
    if (l == VAL_LEN_NULL) return 0;
    if (l != sizeof(T)) return -1;
    u64 v = 0;
    for (u32 i = 0; i < sizeof(T); i++) v |= static_cast<u64>(p[i]) << (8 * i);
    *out = static_cast<T>(v);
    return 0;
}

// Writes in place, so the column's stored size must stay the same. Short forms and variable
// columns are refused outright, because a new value could change their width.
i32 update(const tuple_t* tpl, rec_t* r, u32 n, const val_t* v, bool cached) {
    rec_walk_t w;
    rec_col_t c;
    if (v == nullptr || find_col(tpl, r, n, cached, &w, &c) != 0) return -1;
    const val_t* f = &tpl->fields[n];
    if (!c.fixed || c.state == REC_STATE_SHORT1 || c.state == REC_STATE_SHORT2 || is_min_or_max(v->data_len))
        return -1;
    u8* at = const_cast<u8*>(c.at);
    u8* map = const_cast<u8*>(w.map);
    const bool to_null = v->data_len == VAL_LEN_NULL;
    // A compressed NULL occupies no bytes, so only NULL to NULL keeps the size.
    if (c.comp) {
        // Its NULL takes no bytes: only NULL to NULL keeps the size.
        if (to_null && c.state == REC_STATE_NULL) return 0;
        if (to_null || c.state == REC_STATE_NULL) return -1;
    }
    // An uncompressed NULL keeps its full width, zero-filled.
    if (to_null) {
        memset(at, 0, c.size);
        rec_col_status_set(map, n, REC_STATE_NULL);
        return 0;
    }
    const u32 flen = val_type_fixed_len(f->type, f->decl_len);
    // The copy takes the column's type, so padding follows CHAR or BINARY as declared rather than
    // the value's own type.
    val_t typed = *v;
    typed.type = f->type;
    scratch_t plain(flen);
    if (!put_fixed(&typed, flen, plain.get())) return -1;
    if (f->cipher == nullptr) {
        // Without a cipher, the plain width must match the bytes already stored.
        if (flen != c.size) return -1;
        memcpy(at, plain.get(), flen);
    } else {
        scratch_t out(c.size);
        u32 m = 0;
        // The ciphertext must fill exactly the stored width. Both scratch buffers are wiped on
        // return.
        if (rec_field_encrypt(f, plain.get(), flen, out.get(), &m) != 0 || m != c.size) return -1;
        memcpy(at, out.get(), m);
    }
    rec_col_status_set(map, n, REC_STATE_STORED);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Row ids, prefixes and fixed records

u32 rec_rowid_shortest(u64 rowid) {
    // A row id at or past the limit gets width 0, and rec_build then fails. Example: 0xFFFFFF
    // takes 3 bytes, 0x1000000 takes 4, 2^32 takes 5 (high part 1), and 2^40 takes 6 (high part
    // 256). Even 0 takes 3.
    if (rowid >= REC_ROWID_LIMIT) return 0;
    if ((rowid >> 32) == 0) return rowid > 0xFFFFFF ? 4 : 3;
    return (rowid >> 32) < 256 ? 5 : 6;
}

// Little-endian: the low 16 or 32 bits first, then the high byte or bytes.
void rec_rowid_write_width(u8* p, u64 rowid, u32 width) {
    if (width == 3) {
        le_write_u16(p, static_cast<u16>(rowid));
        p[2] = static_cast<u8>(rowid >> 16);
        return;
    }
    le_write_u32(p, static_cast<u32>(rowid));
    if (width == 5) p[4] = static_cast<u8>(rowid >> 32);
    if (width == 6) le_write_u16(p + 4, static_cast<u16>(rowid >> 32));
}

u32 rec_rowid_write(u8* p, u64 rowid) {
    u32 w = rec_rowid_shortest(rowid);
    if (w != 0) rec_rowid_write_width(p, rowid, w);
    return w;
}

int rec_is_infimum(const rec_t* r) { return rec_infimum_test(r); }

u64 rec_rowid_get(const rec_t* r) {
    // Infimum and supremum keep a full 8-byte value at the record's start.
    if (rec_is_infimum(r) || ipage_rec_is_supremum_byte(r)) return le_read_u64(r);
    return rec_rowid_get_user(r);
}

// The top bit of the first byte tells the forms apart. Example: length 5 is the single byte 0x85.
// In the two-byte big-endian form only the low 15 bits are kept, so 300 is written as 0x01 0x2C.
u32 rec_var_prefix_write(u8* p, u32 len) {
    if (len <= REC_PREFIX_SHORT_MAX) {
        p[0] = static_cast<u8>(0x80 | len);
        return 1;
    }
    be_write_u16(p, static_cast<u16>(len & 0x7FFF));
    return 2;
}

// Returns the bytes the prefix used, or 0 when it would run past end.
u32 rec_var_prefix_read(const u8* p, const u8* end, u32* len) {
    if (p >= end) return 0;
    if ((p[0] & 0x80) != 0) {
        *len = p[0] & 0x7F;
        return 1;
    }
    if (end - p < 2) return 0;
    *len = be_read_u16(p);
    return 2;
}

// ---------------------------------------------------------------------------
// The walk

i32 rec_walk_open(rec_walk_t* w, const rec_t* r, const tuple_t* tpl) { return rec_walk_begin(w, r, tpl); }

// Fills c and returns 0, or -1 when the column's state, type or size does not fit the record. A
// NULL takes its full stored width only when leading or fixed and uncompressed; otherwise it takes
// nothing. Short states need compression and no cipher: INTEGER takes 1 or 2 bytes, BIGINT 2 or 4,
// and DEC uses a length prefix.
i32 rec_walk_col(const rec_walk_t* w, const tuple_t* tpl, u32 j, const u8* pos, rec_col_t* c) {
    const val_t* f = &tpl->fields[j];
    const u32 state = rec_col_status_get(w->map, j);
    const bool lead = j < w->lead;
    const bool fixed = val_type_is_fixed(f->type) != 0;
    const bool comp = !lead && tpl->comp_flags[j] != 0;
    const u8* end = w->end;
    // No builder writes a leading column of a variable-length type.
    if (lead && !fixed) return -1;
    c->state = state;
    c->fixed = fixed;
    c->comp = comp;
    c->at = pos;
    u32 size = 0, prefix = 0;
    switch (state) {
    case REC_STATE_NULL:
        if (lead || (fixed && !comp)) size = fixed_stored_len(f, val_type_fixed_len(f->type, f->decl_len));
        break;
    case REC_STATE_STORED:
        if (fixed) {
            size = fixed_stored_len(f, val_type_fixed_len(f->type, f->decl_len));
        } else if ((prefix = rec_var_prefix_read(pos, end, &size)) == 0) {
            return -1;
        }
        break;
    default:
        if (!comp || f->cipher != nullptr) return -1;
        if (f->type == VAL_TYPE_INTEGER) {
            size = state == REC_STATE_SHORT1 ? 1 : 2;
        } else if (f->type == VAL_TYPE_BIGINT) {
            size = state == REC_STATE_SHORT1 ? 2 : 4;
        } else if (f->type != VAL_TYPE_DEC || (prefix = rec_var_prefix_read(pos, end, &size)) == 0) {
            return -1;
        }
        break;
    }
    const size_t step = static_cast<size_t>(prefix) + size;
    // The prefix plus the value must end at or before the walk's end. c->at then skips the prefix.
    if (pos > end || step > static_cast<size_t>(end - pos)) return -1;
    c->at = pos + prefix;
    c->size = size;
    c->step = static_cast<u32>(step);
    return 0;
}

i32 rec_col_value(const tuple_t* tpl, u32 j, const rec_col_t* c, u8* buf, u32 cap, const u8** data, u16* len) {
    const val_t* f = &tpl->fields[j];
    switch (c->state) {
    case REC_STATE_NULL:
        *len = VAL_LEN_NULL;
        *data = c->comp ? nullptr : c->at;
        return 0;
    case REC_STATE_STORED:
        if (f->cipher != nullptr) {
            u16 l;
            const u8* p = rec_field_decrypt(f, c->at, c->size, &l, buf, cap);
            if (p == nullptr) return -1;
            // A fixed-length value deciphers to its fixed length or is none.
            if (c->fixed && l != VAL_LEN_NULL && l != val_type_fixed_len(f->type, f->decl_len)) return -1;
            *data = p;
            *len = l;
            return 0;
        }
        // Only unenciphered variable LOBs are checked here. Enciphered ones are checked only by
        // rec_field_decrypt's result.
        if (!c->fixed && val_type_is_lob(f->type) && !rec_lob_well_formed(c->at, c->size)) return -1;
        *data = c->at;
        *len = static_cast<u16>(c->size);
        return 0;
    // Short forms are rebuilt into buf. Integers need 8 bytes of room for BIGINT and 4 for
    // INTEGER.
    default: {
        u32 l = 0;
        i32 r = f->type == VAL_TYPE_DEC
                    ? rec_dec_expand(c->state == REC_STATE_SHORT1 ? 0x0B : 0x0C, f, c->at, c->size, buf, cap, &l)
                    : (cap < (f->type == VAL_TYPE_BIGINT ? 8u : 4u)
                           ? -1
                           : rec_int_widen(f->type, c->state, c->at, c->size, buf, &l));
        if (r != 0) return -1;
        *data = buf;
        *len = static_cast<u16>(l);
        return 0;
    }
    }
}

// ---------------------------------------------------------------------------
// Reading columns

u32 rec_field_buf_len(const val_t* field) {
    // The buffer must hold the type's largest value, its stored length and, for fixed enciphered
    // columns, the ciphertext. At least 8 bytes, so a widened BIGINT fits.
    u32 n = val_type_max_len(field->type);
    u32 s = val_type_stored_len(field->type, field->decl_len);
    if (s > n) n = s;
    if (field->cipher != nullptr && val_type_is_fixed(field->type)) {
        u32 c = fixed_stored_len(field, val_type_fixed_len(field->type, field->decl_len));
        if (c != 0xFFFFFFFF && c > n) n = c;
    }
    return n < 8 ? 8 : n;
}

// Any failure sets REC_LEN_MALFORMED and returns null; a NULL column returns VAL_LEN_NULL instead.
const u8* rec_field_read(const tuple_t* tpl, const rec_t* r, u32 n, u8* buf, u32 cap, u16* len, int cached) {
    rec_walk_t w;
    rec_col_t c;
    const u8* data = nullptr;
    if (find_col(tpl, r, n, cached != 0, &w, &c) != 0 || rec_col_value(tpl, n, &c, buf, cap, &data, len) != 0) {
        *len = REC_LEN_MALFORMED;
        return nullptr;
    }
    return data;
}

const u8* rec_field_get(const tuple_t* tpl, const rec_t* r, u32 n, u8* buf, u16* len) {
    // A cap of 0 goes with a bad tpl or n, which find_col then rejects.
    u32 cap = tpl != nullptr && n < tpl->n_fields ? rec_field_buf_len(&tpl->fields[n]) : 0;
    return rec_field_read(tpl, r, n, buf, cap, len, 0);
}

const u8* rec_field_get_cached(const tuple_t* tpl, const rec_t* r, u32 n, u8* buf, u16* len) {
    u32 cap = tpl != nullptr && n < tpl->n_fields ? rec_field_buf_len(&tpl->fields[n]) : 0;
    return rec_field_read(tpl, r, n, buf, cap, len, 1);
}

i32 rec_field_get_u8(const tuple_t* tpl, const rec_t* r, u8* out, u32 n, u16* len) {
    return get_width(tpl, r, out, n, len);
}
i32 rec_field_get_u16(const tuple_t* tpl, const rec_t* r, u16* out, u32 n, u16* len) {
    return get_width(tpl, r, out, n, len);
}
i32 rec_field_get_u32(const tuple_t* tpl, const rec_t* r, u32* out, u32 n, u16* len) {
    return get_width(tpl, r, out, n, len);
}
i32 rec_field_get_u64(const tuple_t* tpl, const rec_t* r, u64* out, u32 n, u16* len) {
    return get_width(tpl, r, out, n, len);
}

i32 rec_field_get_bytes(const tuple_t* tpl, const rec_t* r, u8* out, u32 cap, u32 n, u16* len) {
    if (tpl == nullptr || n >= tpl->n_fields) return -1;
    // The scratch buffer is wiped when it goes out of scope, so deciphered bytes do not stay
    // behind on the stack or heap.
    scratch_t buf(rec_field_buf_len(&tpl->fields[n]));
    u16 l = REC_LEN_MALFORMED;
    const u8* p = rec_field_read(tpl, r, n, buf.get(), rec_field_buf_len(&tpl->fields[n]), &l, 1);
    if (len != nullptr) *len = l;
    // NULL returns 0 and copies nothing; the caller tells it apart by *len.
    if (l == VAL_LEN_NULL) return 0;
    if (p == nullptr || l > cap) return -1;
    if (l > 0) memcpy(out, p, l);
    return 0;
}

// The stored bytes as they lie, without deciphering or widening. For a prefixed column, the
// pointer is past the prefix.
const u8* rec_field_locate(const tuple_t* tpl, const rec_t* r, u32 n, u16* stored_len) {
    rec_walk_t w;
    rec_col_t c;
    if (find_col(tpl, r, n, true, &w, &c) != 0) {
        *stored_len = REC_LEN_MALFORMED;
        return nullptr;
    }
    *stored_len = c.state == REC_STATE_NULL ? VAL_LEN_NULL : static_cast<u16>(c.size);
    return c.at;
}

i32 rec_field_update(const tuple_t* tpl, rec_t* r, u32 n, const val_t* v) {
    // The cache is tried only when the tuple has a fixed prefix.
    return update(tpl, r, n, v, tpl != nullptr && tpl->fixed_prefix != TUPLE_FIXED_PREFIX_NONE);
}

i32 rec_field_update_walk(const tuple_t* tpl, rec_t* r, u32 n, const val_t* v) { return update(tpl, r, n, v, false); }

// ---------------------------------------------------------------------------
// Building

rec_t* rec_build(const tuple_t* t, u8* buf, u32 cap) {
    // The header goes at buf+1 for the short form or buf for the long one, so columns start at
    // offset 3 either way.
    if (t == nullptr || buf == nullptr) return nullptr;
    const u32 n = t->n_fields, lead = tuple_fixed_count(t);
    const u32 width = rec_rowid_shortest(t->rowid);
    const u32 map_bytes = rec_status_map_bytes(n);
    u32 pos = 3;
    u64 hi = 0;  // the end of what a failed column may have written
    // Width 0 means the row id is too large for any width.
    if (width == 0 || static_cast<u64>(pos) + width + map_bytes > cap) return nullptr;
    u8 flag = 0;
    rec_flag_rowid_width_set(&flag, width);
    rec_rowid_write_width(buf + pos, t->rowid, width);
    pos += width;
    u8* map = buf + pos;
    memset(map, 0, map_bytes);
    pos += map_bytes;
    // Computed in u64, so pos + need cannot wrap.
    auto room = [&](u64 need) { return static_cast<u64>(pos) + need <= cap; };
    for (u32 j = 0; j < n; j++) {
        const val_t* f = &t->fields[j];
        const u32 dl = f->data_len;
        const bool is_lead = j < lead;
        const bool fixed = val_type_is_fixed(f->type) != 0;
        const bool comp = !is_lead && t->comp_flags[j] != 0;
        u32 state = REC_STATE_STORED;
        // A leading column must have a fixed type.
        if (is_min_or_max(f->data_len) || (is_lead && !fixed)) goto fail;
        if (dl == VAL_LEN_NULL) {
            state = REC_STATE_NULL;
            if (is_lead || (fixed && !comp)) {
                const u32 size = fixed_stored_len(f, val_type_fixed_len(f->type, f->decl_len));
                if (!room(size)) goto fail;
                memset(buf + pos, 0, size);
                pos += size;
            }
        } else if (fixed) {
            const u32 flen = val_type_fixed_len(f->type, f->decl_len);
            if (comp && f->cipher == nullptr && short_type(f->type)) {
                // A short form needs the full fixed-length value to compress from.
                if (dl != flen || f->data == nullptr) goto fail;
                // The room asked is the short form's own, so that a buffer
                // of exactly the record's length + 1 takes it.
                if (f->type == VAL_TYPE_DEC) {
                    scratch_t rest(dl);
                    u32 m = 0;
                    state = rec_dec_compress(f->data, dl, rest.get(), &m);
                    if (state != REC_STATE_STORED) {
                        // A DEC that compresses is stored with a length prefix; one that does not
                        // is stored at full length.
                        if (!room(static_cast<u64>(rec_var_prefix_width(m)) + m)) goto fail;
                        pos += rec_var_prefix_write(buf + pos, m);
                        if (m > 0) memcpy(buf + pos, rest.get(), m);
                        pos += m;
                    } else {
                        if (!room(dl)) goto fail;
                        memcpy(buf + pos, f->data, dl);
                        pos += dl;
                    }
                } else {
                    u32 w = 0;
                    state = rec_int_short_state(f->type, f->data, &w);
                    if (!room(w)) goto fail;
                    memcpy(buf + pos, f->data, w);
                    pos += w;
                }
            } else if (f->cipher != nullptr) {
                const u32 size = fixed_stored_len(f, flen);
                if (size == 0xFFFFFFFF || !room(size)) goto fail;
                // hi marks how far the cipher may have written, so the failure path wipes the
                // ciphertext too.
                hi = static_cast<u64>(pos) + size;
                scratch_t plain(flen);
                u32 m = 0;
                if (!put_fixed(f, flen, plain.get()) || rec_field_encrypt(f, plain.get(), flen, buf + pos, &m) != 0)
                    goto fail;
                if (m != size) goto fail;
                pos += size;
            } else {
                if (!room(flen) || !put_fixed(f, flen, buf + pos)) goto fail;
                pos += flen;
            }
        } else {
            u32 vlen = 0;
            if (!var_value_len(f, &vlen) || vlen > REC_VAR_MAX) goto fail;
            // The cipher writes at pos+2, leaving room for a two-byte prefix. A short result is
            // moved down one byte for a one-byte prefix, and the byte it frees is zeroed. Example:
            // m = 10 moves the bytes to pos+1, zeroes pos+11 and writes prefix 0x8A.
            if (f->cipher != nullptr && vlen > 0) {
                const u32 planned = rec_field_cipher_len(f, vlen, f->data);
                if (planned > REC_VAR_MAX || !room(2ull + planned)) goto fail;
                hi = pos + 2ull + planned;
                u32 m = 0;
                if (rec_field_encrypt(f, f->data, vlen, buf + pos + 2, &m) != 0 || m > planned) goto fail;
                if (m <= REC_PREFIX_SHORT_MAX) {
                    memmove(buf + pos + 1, buf + pos + 2, m);
                    buf[pos + 1 + m] = 0;
                }
                pos += rec_var_prefix_write(buf + pos, m) + m;
            } else {
                if (!room(static_cast<u64>(rec_var_prefix_width(vlen)) + vlen)) goto fail;
                pos += rec_var_prefix_write(buf + pos, vlen);
                if (vlen > 0) memcpy(buf + pos, f->data, vlen);
                pos += vlen;
            }
        }
        rec_col_status_set(map, j, state);
    }
    // Short form: flag at buf[1] and a one-byte length counted from buf+1. Example: pos 40 stores
    // 39 and returns buf+1.
    if (pos <= REC_LEN1_LAYOUT_MAX) {
        buf[1] = flag;
        buf[2] = static_cast<u8>(pos - 1);
        return buf + 1;
    }
    // Long form: flag at buf[0] and the u16 length pos at buf[1]. The full pos is the record's
    // length from buf.
    if (pos > REC_MAX_LEN || static_cast<u64>(pos) + 1 > cap) goto fail;
    rec_flag_len2_set(&flag);
    buf[0] = flag;
    le_write_u16(buf + 1, static_cast<u16>(pos));
    return buf;
fail:
    // Clears everything written so far, including any ciphertext beyond pos, capped at cap.
    if (hi < pos) hi = pos;
    os_mem_wipe(buf, hi < cap ? hi : cap);
    return nullptr;
}

rec_t* tuple_to_rec(const tuple_t* t, u8* buf, u32 cap) { return rec_build(t, buf, cap); }
