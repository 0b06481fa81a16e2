// Two values as a stored row hands them over: a header of any type and data
// bytes of any content and length (the sentinels included), each in a block
// of exactly its size. Every comparison, copy and conversion must run
// without a read past the data; a comparison must give the same order for a
// value and its deep copy, and values of one integer, character or date type
// must compare in opposite orders both ways round. The two are also combined
// by every operator and cast into destinations of every type, each in a block
// of exactly what it may take, and printed; a result must never claim more
// data than its block holds.
//
// Input: left type, right type (indexes into the codes below), left decl_len
// (u16), left scale, left flag, right decl_len, right scale, right flag, left
// data length (u16, 0xFFFC to 0xFFFE the sentinels), then the left's bytes
// and the right's (the rest).
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "fuzz_target.h"
#include "util/util_arena.h"
#include "util/util_byte.h"
#include "val/val_compare.h"
#include "val/val_conv.h"
#include "val/val_cast.h"
#include "val/val_copy.h"
#include "val/val_op.h"
#include "val/val_print.h"

namespace {

constexpr u8 CODES[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                        16, 17, 18, 19, 20, 21, 22, 30, 31, 41, 42, 51, 53, 99};
constexpr u32 HDR = 13;

struct owned_t {
    val_t v;
    void* block;
};

void make(owned_t* o, const u8* hdr, const u8* data, u32 n, u16 len) {
    memset(&o->v, 0, sizeof o->v);
    val_header_set(&o->v, le_read_u16(hdr + 1), val_header_word1(hdr[3], CODES[hdr[0] % sizeof CODES], hdr[4]));
    o->block = malloc(n);
    if (n > 0) memcpy(o->block, data, n);
    o->v.data = static_cast<u8*>(o->block);
    o->v.data_len = len;
}

bool ordered_type(u32 t) {
    return (t >= VAL_TYPE_TINYINT && t <= VAL_TYPE_BIGINT) || t <= VAL_TYPE_VARCHAR ||
           (t >= VAL_TYPE_DATE && t <= VAL_TYPE_TIMESTAMP);
}

int flip(int r) { return r == 1 || r == -1 ? -r : r; }

void compares(const val_t* a, const val_t* b) {
    val_outcome_t oc;
    int ab = val_compare(a, b, 'A', &oc);
    int ba = val_compare(b, a, 'A', &oc);
    if (val_compare(a, b, 'D', &oc) != flip(ab)) __builtin_trap();
    if (a->type == b->type && ordered_type(a->type) && !val_len_is_sentinel(a->data_len) &&
        !val_len_is_sentinel(b->data_len) && ab != -5 && ba != flip(ab))
        __builtin_trap();
    val_key_compare_fn keys[] = {val_key_compare_tinyint,     val_key_compare_smallint,   val_key_compare_integer,
                                 val_key_compare_bigint,      val_key_compare_real,       val_key_compare_float,
                                 val_key_compare_dec,         val_key_compare_char,       val_key_compare_date,
                                 val_key_compare_time,        val_key_compare_timestamp,  val_key_compare_interval_ym,
                                 val_key_compare_interval_dt, val_key_compare_sentinels};
    for (val_key_compare_fn k : keys) k(a, b, 'A', &oc);
}

void copies(const val_t* src, const val_t* other, arena_t* heap) {
    val_t deep;
    memset(&deep, 0, sizeof deep);
    if (val_copy_to_heap(&deep, src, heap) == 0 && src->data != nullptr) {
        val_outcome_t oc;
        if (val_compare(&deep, other, 'A', &oc) != val_compare(src, other, 'A', &oc)) __builtin_trap();
    }
    val_t buf;
    memset(&buf, 0, sizeof buf);
    u32 cap = 0;
    val_copy_to_buf(&buf, &cap, src, heap);
    val_copy_to_buf(&buf, &cap, other, heap);
    val_copy_to_heap_reuse(&buf, &cap, src, heap);
    val_copy_shallow(&buf, other);
    val_t ref;
    memset(&ref, 0, sizeof ref);
    val_copy_ref(&ref, src);
}

void conversions(const val_t* v, arena_t* heap) {
    i32 st;
    val_to_int64(v, &st);
    val_to_double(v, &st);
    dec_t d;
    val_to_dec(&d, v, &st);
    dec_scaled_t s;
    val_to_dec8(v, &s);
    val_to_bit(v, &st);
    dtm_datetime_t dt;
    val_datetime_get(&dt, v);
    static char text[VAL_TEXT_MAX + 8];
    val_to_c_text(v, text, sizeof text, &st);
    val_to_c_text_cut(v, text, 100, &st);
    for (u32 type : {VAL_TYPE_CHAR, VAL_TYPE_VARCHAR}) {
        val_t dest;
        memset(&dest, 0, sizeof dest);
        val_header_set(&dest, 60, val_header_word1(0, type, 0));
        dest.data = static_cast<u8*>(arena_alloc(heap, 60));
        val_to_char_value(v, &dest);
    }
    for (u32 type : {VAL_TYPE_BLOB, VAL_TYPE_TEXT}) {
        val_t dest;
        memset(&dest, 0, sizeof dest);
        val_header_set(&dest, 0, val_header_word1(v->scale, type, 0));
        dest.data = static_cast<u8*>(arena_alloc(heap, VAL_LOB_STORED_MAX));
        val_to_lob_in_row(&dest, v, type == VAL_TYPE_TEXT);
    }
    // The value's bytes stored again into a value of its own header.
    val_t dest = *v;
    u32 room = val_type_max_len(v->type);
    if (room < val_stored_len(v)) room = val_stored_len(v);
    if (room < 8) room = 8;
    if (room <= VAL_LOB_STORED_MAX && !val_len_is_sentinel(v->data_len) && v->data != nullptr) {
        dest.data = static_cast<u8*>(arena_alloc(heap, room));
        val_store_from_bytes(&dest, v->data, v->data_len);
    }
}

// A destination of the code with the header taken from the input, in a block
// of its stored length (flag 0) or its type's largest (flag 1).
struct dest_t {
    val_t v;
    u32 room;
    void* block;
    dest_t(u32 code, u32 decl, u32 scale, u32 flag) {
        memset(&v, 0, sizeof v);
        val_header_set(&v, decl, val_header_word1(scale, code, flag));
        room = flag == 1 ? val_type_max_len(code) : val_type_stored_len(code, decl);
        block = malloc(room);
        v.data = static_cast<u8*>(block);
        v.data_len = 0;
    }
    ~dest_t() { free(block); }
    dest_t(const dest_t&) = delete;
    dest_t& operator=(const dest_t&) = delete;
    void check(i32 st) const {
        if (st >= 0 && !val_len_is_sentinel(v.data_len) && v.data_len > room) __builtin_trap();
    }
};

void operate(const val_t* a, const val_t* b, const u8* hdr) {
    typedef i32 (*op_fn)(const val_t*, const val_t*, val_t*);
    static const op_fn ops[] = {val_op_add, val_op_mul, val_op_div, val_op_mod, val_op_bitand, val_op_bitor,
                                val_op_bitxor, val_op_bitnot, val_op_interval_diff};
    for (u8 code : CODES) {
        // Short declared lengths keep the blocks small; the scale and the
        // flag come from the input as they are.
        dest_t d(code, hdr[1] % 64, hdr[3] | (hdr[2] & 0x0F) << 8, hdr[4] & 1);
        for (op_fn op : ops) d.check(op(a, b, &d.v));
        d.check(val_op_sub(a, b, &d.v, 0));
        d.check(val_op_sub(a, b, &d.v, 1));
        d.check(val_cast(&d.v, a));
        d.check(val_cast(&d.v, b));
        val_cast_interval_ym(&d.v, a);
        val_cast_interval_dt(&d.v, a);
    }
}

void print(const val_t* v) {
    static FILE* sink = fopen("/dev/null", "w");
    char text[300];
    text[0] = '\0';
    val_to_display_text(v, text, sizeof text);
    if (sink != nullptr) {
        val_dump(sink, v, 1);
        val_dump(sink, v, 0);
    }
}

}  // namespace

ZT_FUZZ_TARGET(val) {
    if (size < HDR || size > 70000) return 0;
    const u16 left_len = le_read_u16(data + 11);
    const u32 rest = static_cast<u32>(size - HDR);
    const u32 left_n = val_len_is_sentinel(left_len) ? 0 : (left_len < rest ? left_len : rest);
    const u32 right_n = rest - left_n;
    owned_t a, b;
    make(&a, data, data + HDR, left_n, val_len_is_sentinel(left_len) ? left_len : static_cast<u16>(left_n));
    u8 rh[5] = {data[1], data[5], data[6], data[7], data[8]};
    make(&b, rh, data + HDR + left_n, right_n, static_cast<u16>(right_n < 0xFFFC ? right_n : 0xFFFB));
    // A BLOB or TEXT with room for the largest in-row datum may be a handle,
    // whose extent its own header gives.
    if (val_type_is_lob(a.v.type) && left_n >= VAL_LOB_STORED_MAX) a.v.data_len = VAL_LEN_LOB_HANDLE;
    arena_t* heap = arena_create(1024);
    if (heap != nullptr) {
        compares(&a.v, &b.v);
        copies(&a.v, &b.v, heap);
        conversions(&a.v, heap);
        conversions(&b.v, heap);
        operate(&a.v, &b.v, data);
        operate(&b.v, &a.v, rh);
        print(&a.v);
        print(&b.v);
        arena_free(heap);
    }
    free(a.block);
    free(b.block);
    return 0;
}
