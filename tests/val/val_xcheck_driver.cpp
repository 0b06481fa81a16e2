// Reads one value operation a line from standard input and writes its
// outcome a line to standard output, for the cross-check script that
// computes the same with Python's decimal, datetime and struct modules.
// A value comes as "type:decl_len:scale:flag:HEX", HEX its stored bytes
// ("-" for none); the driver puts the bytes in a block of exactly their
// size, so that a read past them is caught under AddressSanitizer.
//
//   c L R                  val_compare, ascending: the result
//   k L R                  the key comparison of L's type: the result
//   i V                    val_to_int64: status and value
//   a V                    val_to_char_value into a VARCHAR(60): status and text
//   p type decl scale lit  the store of a literal: status and stored bytes;
//                          lit is an integer, a double's 16 hex digits (REAL,
//                          FLOAT), number text (DEC, DEC8) or seven date and
//                          time fields
//   o OP D A B             an operator (+ - * / % & | ^ ~, u the unary minus,
//                          d the interval difference) into a destination D,
//                          "type:decl_len:scale:flag": the outcome below
//   x D S                  val_cast of S into D: the outcome below
//   s V                    the display text
// An outcome is the status, then "-" when the destination was not written,
// "NULL", or its decl_len, scale and data bytes.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/util_byte.h"
#include "val/val_compare.h"
#include "val/val_conv.h"
#include "val/val_cast.h"
#include "val/val_copy.h"
#include "val/val_dec.h"
#include "val/val_op.h"
#include "val/val_print.h"
#include "xcheck_line.h"

namespace {

using zt_xcheck::hex;
using zt_xcheck::num;

// The values of one line and their blocks.
struct line_values_t {
    std::vector<val_t> v;
    std::vector<void*> blocks;
    line_values_t() { v.reserve(4); }
    ~line_values_t() {
        for (void* p : blocks) free(p);
    }
    u8* block(size_t n) {
        void* p = malloc(n);
        blocks.push_back(p);
        return static_cast<u8*>(p);
    }
    val_t* parse(char* line) {
        char* f[5];
        for (int i = 0; i < 5; i++) f[i] = strsep(&line, ":");
        if (f[4] == nullptr) return nullptr;
        v.push_back(val_t{});
        val_t* x = &v.back();
        val_header_set(x, num(f[1]), val_header_word1(num(f[2]), num(f[0]), num(f[3])));
        std::string h = strcmp(f[4], "-") == 0 ? "" : f[4];
        u32 n = static_cast<u32>(h.size() / 2);
        x->data = block(n);
        for (u32 i = 0; i < n; i++) x->data[i] = static_cast<u8>(strtoul(h.substr(2 * i, 2).c_str(), nullptr, 16));
        x->data_len = static_cast<u16>(n);
        return x;
    }
    // A destination of "type:decl_len:scale:flag" in a block of exactly what
    // it may take: its stored length, or with flag 1 its type's largest.
    val_t* out(char* word) {
        char* f[4];
        for (int i = 0; i < 4; i++) f[i] = strsep(&word, ":");
        if (f[3] == nullptr) return nullptr;
        const u32 type = num(f[0]), decl = num(f[1]), flag = num(f[3]);
        val_t* x = dest(type, decl, num(f[2]), flag == 1 ? val_type_max_len(type) : val_type_stored_len(type, decl));
        x->flag = static_cast<u8>(flag);
        x->data_len = UNWRITTEN;
        return x;
    }
    static constexpr u16 UNWRITTEN = 0xFFF0;
    val_t* dest(u32 type, u32 decl, u32 scale, u32 n) {
        v.push_back(val_t{});
        val_t* x = &v.back();
        val_header_set(x, decl, val_header_word1(scale, type, 0));
        x->data = block(n);
        return x;
    }
};

double double_of_bits(const char* h) {
    u64 bits = strtoull(h, nullptr, 16);
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

int key_compare(const val_t* l, const val_t* r) {
    val_outcome_t oc;
    switch (l->type) {
    case VAL_TYPE_TINYINT: return val_key_compare_tinyint(l, r, 'A', &oc);
    case VAL_TYPE_SMALLINT: return val_key_compare_smallint(l, r, 'A', &oc);
    case VAL_TYPE_INTEGER: return val_key_compare_integer(l, r, 'A', &oc);
    case VAL_TYPE_BIGINT: return val_key_compare_bigint(l, r, 'A', &oc);
    case VAL_TYPE_REAL: return val_key_compare_real(l, r, 'A', &oc);
    case VAL_TYPE_FLOAT: return val_key_compare_float(l, r, 'A', &oc);
    case VAL_TYPE_DEC: return val_key_compare_dec(l, r, 'A', &oc);
    case VAL_TYPE_DATE: return val_key_compare_date(l, r, 'A', &oc);
    case VAL_TYPE_TIME: return val_key_compare_time(l, r, 'A', &oc);
    case VAL_TYPE_TIMESTAMP: return val_key_compare_timestamp(l, r, 'A', &oc);
    default: return val_key_compare_char(l, r, 'A', &oc);
    }
}

std::string store(char** a, size_t n, line_values_t* lv) {
    const u32 type = num(a[0]), decl = num(a[1]), scale = num(a[2]);
    val_t* d = lv->dest(type, decl, scale, val_type_stored_len(type, decl) + 1);
    i32 st = 0;
    switch (type) {
    case VAL_TYPE_TINYINT: val_store_tinyint(d, static_cast<i8>(strtoll(a[3], nullptr, 10))); break;
    case VAL_TYPE_SMALLINT: val_store_smallint(d, static_cast<i16>(strtoll(a[3], nullptr, 10))); break;
    case VAL_TYPE_INTEGER: val_store_integer(d, static_cast<i32>(strtoll(a[3], nullptr, 10))); break;
    case VAL_TYPE_BIGINT: val_store_bigint(d, strtoll(a[3], nullptr, 10)); break;
    case VAL_TYPE_REAL: st = val_store_real(d, double_of_bits(a[3])); break;
    case VAL_TYPE_FLOAT: st = val_store_float(d, double_of_bits(a[3])); break;
    case VAL_TYPE_DEC: {
        dec_t x;
        st = dec_from_text(a[3], static_cast<u32>(strlen(a[3])), &x);
        if (st >= 0) st = val_store_dec(d, &x);
        break;
    }
    case VAL_TYPE_DEC8: {
        // Through a character value, as a text reaches a DEC8 column.
        val_t* text = lv->dest(VAL_TYPE_VARCHAR, 100, 0, static_cast<u32>(strlen(a[3])));
        text->data_len = static_cast<u16>(strlen(a[3]));
        memcpy(text->data, a[3], text->data_len);
        dec_scaled_t s;
        st = val_to_dec8(text, &s);
        if (st >= 0) st = val_store_dec8(d, &s);
        break;
    }
    default: {
        if (n < 10) return "E";
        dtm_datetime_t f;
        memset(&f, 0, sizeof f);
        f.year = static_cast<u16>(num(a[3]));
        f.month = static_cast<u8>(num(a[4]));
        f.day = static_cast<u8>(num(a[5]));
        f.hour = static_cast<u8>(num(a[6]));
        f.minute = static_cast<u8>(num(a[7]));
        f.second = static_cast<u8>(num(a[8]));
        u32 us = num(a[9]);
        f.usec[0] = static_cast<u8>(us);
        f.usec[1] = static_cast<u8>(us >> 8);
        f.usec[2] = static_cast<u8>(us >> 16);
        st = val_store_datetime(d, f);
        break;
    }
    }
    if (st != 0) return std::to_string(st);
    return "0 " + hex(d->data, d->data_len);
}

std::string outcome(i32 st, const val_t* d) {
    std::string s = std::to_string(st) + " ";
    if (d->data_len == line_values_t::UNWRITTEN) return s + "-";
    if (d->data_len == VAL_LEN_NULL) return s + "NULL";
    return s + std::to_string(d->decl_len) + " " + std::to_string(d->scale) + " " + hex(d->data, d->data_len);
}

i32 apply(char op, const val_t* a, const val_t* b, val_t* d) {
    switch (op) {
    case '+': return val_op_add(a, b, d);
    case '-': return val_op_sub(a, b, d, 0);
    case 'u': return val_op_sub(a, b, d, 1);
    case '*': return val_op_mul(a, b, d);
    case '/': return val_op_div(a, b, d);
    case '%': return val_op_mod(a, b, d);
    case '&': return val_op_bitand(a, b, d);
    case '|': return val_op_bitor(a, b, d);
    case '^': return val_op_bitxor(a, b, d);
    case '~': return val_op_bitnot(a, b, d);
    default: return val_op_interval_diff(a, b, d);
    }
}

std::string run(std::vector<char*>& t) {
    if (t.empty()) return "E";
    line_values_t lv;
    char** a = t.data() + 1;
    const size_t n = t.size() - 1;
    switch (t[0][0]) {
    case 'c':
    case 'k': {
        if (n < 2) return "E";
        val_t* l = lv.parse(a[0]);
        val_t* r = lv.parse(a[1]);
        if (l == nullptr || r == nullptr) return "E";
        return std::to_string(t[0][0] == 'c' ? val_compare(l, r, 'A', nullptr) : key_compare(l, r));
    }
    case 'i': {
        val_t* v = n >= 1 ? lv.parse(a[0]) : nullptr;
        if (v == nullptr) return "E";
        i32 st;
        i64 x = val_to_int64(v, &st);
        return std::to_string(st) + " " + std::to_string(x);
    }
    case 'a': {
        val_t* v = n >= 1 ? lv.parse(a[0]) : nullptr;
        if (v == nullptr) return "E";
        val_t* d = lv.dest(VAL_TYPE_VARCHAR, 60, 0, 60);
        i32 st = val_to_char_value(v, d);
        if (st != 0) return std::to_string(st);
        return "0 " + std::string(reinterpret_cast<char*>(d->data), d->data_len);
    }
    case 'p':
        if (n < 4) return "E";
        return store(a, n, &lv);
    case 'o': {
        if (n < 4) return "E";
        val_t* d = lv.out(a[1]);
        val_t* l = lv.parse(a[2]);
        val_t* r = lv.parse(a[3]);
        if (d == nullptr || l == nullptr || r == nullptr) return "E";
        return outcome(apply(a[0][0], l, r, d), d);
    }
    case 'x': {
        if (n < 2) return "E";
        val_t* d = lv.out(a[0]);
        val_t* v = lv.parse(a[1]);
        if (d == nullptr || v == nullptr) return "E";
        return outcome(val_cast(d, v), d);
    }
    case 's': {
        val_t* v = n >= 1 ? lv.parse(a[0]) : nullptr;
        if (v == nullptr) return "E";
        char text[512] = "";
        return val_to_display_text(v, text, sizeof text);
    }
    default:
        return "E";
    }
}

}  // namespace

int main() { return zt_xcheck::serve(run); }
