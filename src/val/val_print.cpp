/*
 * Turns a value into text for people: val_to_display_text appends to a terminated C string through
 * appender_t, which cuts whatever does not fit, and val_dump writes straight to a stream. Both
 * first look for a sentinel data length, then a missing data pointer, and then pick a formatter by
 * type code. The numeric, date-time and page-address formatters render into a local buffer, and
 * the text is appended or printed only when the formatter succeeds. Character and binary values
 * skip that buffer and are written byte by byte.
 */
#include "val/val_print.h"

#include <cinttypes>
#include <cstring>

#include "dtm/dtm_text.h"
#include "util/util_byte.h"
#include "util/util_hex.h"
#include "val/val_dec_form.h"
#include "val/val_value_int.h"

namespace {

// Room for the minimal text of any scaled DEC, and for the "%f" of a double.
constexpr u32 DEC8_TEXT_ROOM = 64;
// Six bytes: a u32 page number at offset 0 and a u16 file id at offset 4.
constexpr u32 PAGE_ADDR_SIZE = 6;

// Appends within a capacity; the string stays terminated.
struct appender_t {
    char* s;
    u32 cap;
    u32 len;

    // Starts at the string's current end, so text is appended after what str already holds.
    // strnlen stops at cap when no terminator lies within it, and put then writes nothing.
    explicit appender_t(char* str, u32 capacity) : s(str), cap(capacity), len(0) {
        if (s != nullptr && cap > 0) len = static_cast<u32>(strnlen(s, cap));
    }
    // True when no character fits beside the terminator. With cap 8 and len 7 there is no room
    // left.
    bool full() const { return s == nullptr || len + 1 >= cap; }
    void put(const char* t, u32 n) {
        if (s == nullptr || len >= cap) return;
        // One byte is always kept for the terminator. For example, with cap 8, an existing "abcde"
        // (len 5) and put("xyz1"), room is 2: "xy" is copied, len becomes 7 and s[7] is zeroed.
        const u32 room = cap - 1 - len;
        const u32 k = n < room ? n : room;
        memcpy(s + len, t, k);
        len += k;
        s[len] = '\0';
    }
    void put(const char* t) { put(t, static_cast<u32>(strlen(t))); }
};

// The sentinels' names; null for a data length that is no sentinel.
const char* sentinel_name(u16 n) {
    switch (n) {
    case VAL_LEN_MAX: return "MAX";
    case VAL_LEN_MIN: return "MIN";
    case VAL_LEN_NULL: return "NULL";
    default: return nullptr;
    }
}

// A stored REAL or FLOAT as it is, infinities and NaN included.
bool approx_get(const val_t* v, double* out) {
    if (v->type == VAL_TYPE_REAL && val_has_bytes(v, 4)) *out = val_read_real_be(v->data);
    else if (v->type == VAL_TYPE_FLOAT && val_has_bytes(v, 8)) *out = val_read_float_be(v->data);
    else return false;
    return true;
}

// "%f" of a double in the C locale; false when the value is no number.
bool fixed_text(double d, char* out, u32 capacity) { return dec_format_fixed(out, capacity, 1, 6, d) >= 0; }

// The "%f" text of a DEC through its double.
bool dec_display(const val_t* v, char* out, u32 capacity) {
    dec_t d;
    return val_dec_read(v, &d) && fixed_text(dec_to_double(&d), out, capacity);
}

// The minimal text of a DEC8 within capacity.
bool dec8_display(const val_t* v, char* out, u32 capacity) {
    dec_scaled_t s;
    return val_dec8_read(v, &s) && dec_scaled_to_text_minimal(&s, out, capacity) == 0;
}

bool page_addr_text(const val_t* v, char* out, u32 capacity) {
    if (!val_has_bytes(v, PAGE_ADDR_SIZE)) return false;
    // Bytes 00 01 00 00 02 00 read as page 256 and file 2: "file_id : 2\t page_no : 256".
    snprintf(out, capacity, "file_id : %u\t page_no : %u", static_cast<unsigned>(le_read_u16(v->data + 4)),
             static_cast<unsigned>(le_read_u32(v->data)));
    return true;
}

// The date-time text: a DATE or TIMESTAMP whole, a TIME its time of day.
bool datetime_display(const val_t* v, char* out, u32 capacity) {
    dtm_datetime_t dt;
    if (!val_datetime_read(v, &dt)) return false;
    char t[DTM_DATETIME_TEXT_MAX];
    if (!dtm_datetime_to_text(dt, t, sizeof t)) return false;
    const char* from = t;
    // A TIME takes the text after the first blank, which drops the date part. If there is no
    // blank, the whole text is used.
    if (v->type == VAL_TYPE_TIME) {
        const char* blank = strchr(t, ' ');
        from = blank != nullptr ? blank + 1 : t;
    }
    snprintf(out, capacity, "%s", from);
    return true;
}

// The integer of a BIT, TINYINT, SMALLINT, INTEGER or BIGINT as "%d" writes it.
bool int_text(const val_t* v, char* out, u32 capacity) {
    i64 n;
    if (!val_int_read(v, &n)) return false;
    snprintf(out, capacity, "%" PRId64, n);
    return true;
}

}  // namespace

// Zero bytes are skipped rather than copied. They would otherwise end the C string early. The loop
// stops as soon as the string is full.
char* val_display_chars(char* str, const u8* bytes, u32 n, u32 capacity) {
    appender_t app(str, capacity);
    for (u32 i = 0; i < n && !app.full(); i++)
        if (bytes[i] != 0) app.put(reinterpret_cast<const char*>(bytes + i), 1);
    return str;
}

char* val_to_display_text(const val_t* v, char* str, u32 capacity) {
    appender_t app(str, capacity);
    // The sentinel test comes before the data-pointer test. A NULL, MIN or MAX value therefore
    // shows its name even when it has data.
    if (const char* name = sentinel_name(v->data_len)) {
        app.put(name);
        return str;
    }
    if (v->data == nullptr) {
        app.put("NULL");
        return str;
    }
    char t[DEC_DOUBLE_TEXT_SIZE];
    bool ok = false;
    switch (v->type) {
    case VAL_TYPE_CHAR:
    case VAL_TYPE_CHAR_VARYING:
    case VAL_TYPE_VARCHAR:
        // Character data are appended directly and never pass through the fixed-size buffer t.
        return val_display_chars(str, v->data, v->data_len, capacity);
    case VAL_TYPE_BIT:
    case VAL_TYPE_TINYINT:
    case VAL_TYPE_SMALLINT:
    case VAL_TYPE_INTEGER:
    case VAL_TYPE_BIGINT: ok = int_text(v, t, sizeof t); break;
    case VAL_TYPE_DEC: ok = dec_display(v, t, sizeof t); break;
    case VAL_TYPE_REAL:
    case VAL_TYPE_FLOAT: {
        double d;
        ok = approx_get(v, &d) && fixed_text(d, t, sizeof t);
        break;
    }
    case VAL_TYPE_DATE:
    case VAL_TYPE_TIME:
    case VAL_TYPE_TIMESTAMP: ok = datetime_display(v, t, sizeof t); break;
    case VAL_TYPE_BINARY:
    case VAL_TYPE_VARBINARY: {
        // Written two digits at a time: a long value needs no work buffer.
        app.put("0x");
        // Each byte becomes two hex digits. A byte is added only while a character still fits, so
        // a cut can leave just one of its two digits.
        for (u32 i = 0; i < v->data_len && !app.full(); i++) {
            char h[2];
            util_hex_byte(v->data[i], h);
            app.put(h, 2);
        }
        return str;
    }
    case VAL_TYPE_DEC8: ok = dec8_display(v, t, DEC8_TEXT_ROOM); break;
    case VAL_TYPE_PAGE_ADDR: ok = page_addr_text(v, t, sizeof t); break;
    // Any other type, and any formatter that fails, leaves str as it was.
    default: break;
    }
    if (ok) app.put(t);
    return str;
}

void val_dump_chars(FILE* stream, const u8* bytes, u32 n) {
    // Writes raw bytes, zero bytes included, unlike val_display_chars.
    for (u32 i = 0; i < n; i++) fputc(bytes[i], stream);
}

void val_dump(FILE* stream, const val_t* v, u32 with_type) {
    if (with_type == 1) {
        u32 w0, w1;
        val_header_get(v, &w0, &w1);
        dtype_t d;
        val_dtype_from_header(&d, w0, w1);
        fprintf(stream, "%s: ", dtype_name(&d));
    }
    // A sentinel returns before the trailing tab. It is the only case written without one.
    if (const char* name = sentinel_name(v->data_len)) {
        fputs(name, stream);
        return;
    }
    char t[DEC_DOUBLE_TEXT_SIZE];
    if (v->data == nullptr) {
        fputs("NULL", stream);
    } else {
        switch (v->type) {
        case VAL_TYPE_CHAR:
        case VAL_TYPE_CHAR_VARYING:
        case VAL_TYPE_VARCHAR: val_dump_chars(stream, v->data, v->data_len); break;
        case VAL_TYPE_BIT:
        case VAL_TYPE_TINYINT:
        case VAL_TYPE_SMALLINT:
        case VAL_TYPE_INTEGER:
        case VAL_TYPE_BIGINT:
            if (int_text(v, t, sizeof t)) fprintf(stream, "      %s", t);
            break;
        case VAL_TYPE_DEC:
            if (dec_display(v, t, sizeof t)) fprintf(stream, "\t%s", t);
            break;
        case VAL_TYPE_REAL:
        case VAL_TYPE_FLOAT: {
            double d;
            if (approx_get(v, &d) && fixed_text(d, t, sizeof t)) fprintf(stream, "\t\t%s", t);
            break;
        }
        case VAL_TYPE_DATE: fputs("\t\t", stream); break;
        case VAL_TYPE_TIMESTAMP: fputs("DT\t\t", stream); break;
        case VAL_TYPE_BINARY:
        case VAL_TYPE_VARBINARY:
            fputs("0x", stream);
            for (u32 i = 0; i < v->data_len; i++) {
                // The third zero terminates the two hex digits so that fputs can write them.
                char h[3] = {0, 0, 0};
                util_hex_byte(v->data[i], h);
                fputs(h, stream);
            }
            // Binary values get this tab and then the common one below, so two tabs follow them.
            fputc('\t', stream);
            break;
        case VAL_TYPE_DEC8:
            if (dec8_display(v, t, DEC8_TEXT_ROOM)) fprintf(stream, "%s\t", t);
            break;
        case VAL_TYPE_PAGE_ADDR:
            if (page_addr_text(v, t, sizeof t)) fputs(t, stream);
            break;
        default: break;
        }
    }
    fputc('\t', stream);
}
