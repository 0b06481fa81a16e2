// Reads one decimal operation a line from standard input and writes its
// outcome a line to standard output, for the cross-check script that
// computes the same operations with Python's decimal module. Operands of
// the digit form come as precision, scale and plain text, parsed with
// dec_parse; scaled operands as precision, scale and the 64-bit value;
// operands of the digit-string calculator (the lower-case operations) as
// number text, read by decnum_from_text and, when "/p/s" follows, rescaled
// to DEC(p, s).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "val/val_dec.h"
#include "val/val_dec_packed.h"
#include "val/val_dec_scaled.h"
#include "val/val_decnum.h"
#include "xcheck_line.h"

namespace {

using zt_xcheck::hex;
using zt_xcheck::num;

// Uses three tokens, precision, scale and text, and succeeds only when dec_parse returns 0.
// Callers step through operands in groups of three, as in a and a + 3.
bool operand(char** t, dec_t* d) {
    return dec_parse(d, num(t[0]), num(t[1]), t[2], static_cast<u32>(strlen(t[2]))) == 0;
}

// Reads precision and scale cut to 16 bits, and the value as base-10 text. No status is returned,
// so each caller gets whatever the tokens parse to.
dec_scaled_t scaled(char** t) {
    dec_scaled_t s;
    s.precision = static_cast<u16>(num(t[0]));
    s.scale = static_cast<u16>(num(t[1]));
    s.value = strtoll(t[2], nullptr, 10);
    return s;
}

// A negative status is printed alone. Otherwise the line holds the status, sign, precision, scale
// and digit text, as "0 1 5 2 <text>".
void put_dec(std::string* out, i32 status, const dec_t& d) {
    char b[128];
    if (status < 0)
        snprintf(b, sizeof b, "%d", status);
    else
        snprintf(b, sizeof b, "%d %u %u %u %s", status, d.sign, d.precision, d.scale, d.text);
    *out += b;
}

// Same layout for a scaled value, with the 64-bit value in place of the text.
void put_scaled(std::string* out, i32 status, const dec_scaled_t& s) {
    char b[96];
    if (status < 0)
        snprintf(b, sizeof b, "%d", status);
    else
        snprintf(b, sizeof b, "%d %u %u %" PRId64, status, s.precision, s.scale, s.value);
    *out += b;
}

// "text" or "text/p/s".
bool decnum_operand(const char* token, decnum_t* d) {
    // Everything before the first slash is the number text. Without a slash, substr takes the
    // whole token and no rescale is done. With one, p is read after the first slash and s after
    // the second.
    std::string t(token);
    size_t slash = t.find('/');
    std::string text = t.substr(0, slash);
    if (decnum_from_text(d, text.c_str(), static_cast<u32>(text.size())) < 0) return false;
    if (slash == std::string::npos) return true;
    u32 p = num(t.c_str() + slash + 1);
    u32 s = num(t.c_str() + t.find('/', slash + 1) + 1);
    return decnum_rescale(d, p, s) == 0;
}

// status, sign, exponent, scale and the counted digits.
void put_decnum(std::string* out, i32 status, const decnum_t& d) {
    // %.*s prints count digits starting at digits + first, so the digit array needs no terminator.
    char b[128];
    if (status < 0)
        snprintf(b, sizeof b, "%d", status);
    else
        snprintf(b, sizeof b, "%d %u %d %u %.*s", status, d.sign, d.exponent, d.scale, d.count, d.digits + d.first);
    *out += b;
}

// The first character of t[0] picks the operation, and a points at the operand tokens after it.
// "E" reports an operand that failed to parse, "U" a failed unpack, and "?" an unknown operation.
std::string run(std::vector<char*>& t) {
    std::string out;
    const char op = t[0][0];
    char** a = t.data() + 1;
    dec_t x, y, r;
    switch (op) {
        case 'T':
            put_dec(&out, dec_from_text(a[0], static_cast<u32>(strlen(a[0])), &r), r);
            break;
        case 'P':
            put_dec(&out, dec_from_text_ps(&r, num(a[0]), num(a[1]), a[2], static_cast<u32>(strlen(a[2]))), r);
            break;
        case 'C':
            // The comparison result is printed as a plain integer.
            if (!operand(a, &x) || !operand(a + 3, &y)) return "E";
            out = std::to_string(dec_compare(&x, &y));
            break;
        case 'A':
        case 'S': {
            if (!operand(a, &x) || !operand(a + 3, &y)) return "E";
            // overflow starts out nonzero, so the result is printed only when the call sets it to
            // 0. Any other value is printed in place of the result.
            u32 overflow = 9;
            if (op == 'A')
                dec_add(&r, &x, &y, &overflow);
            else
                dec_sub(&r, &x, &y, &overflow);
            if (overflow != 0) return std::to_string(overflow);
            put_dec(&out, 0, r);
            break;
        }
        case 'M':
            // a[0] is a number passed to dec_mul, so the two operands start at a + 1 and a + 4.
            if (!operand(a + 1, &x) || !operand(a + 4, &y)) return "E";
            put_dec(&out, dec_mul(&x, &y, num(a[0]), &r), r);
            break;
        case 'D':
            if (!operand(a, &x) || !operand(a + 3, &y)) return "E";
            put_dec(&out, dec_div(&x, &y, &r), r);
            break;
        case 'R': {
            if (!operand(a, &x)) return "E";
            // Rescales x in place to the precision a[3] and scale a[4], then prints the status and
            // the rescaled value.
            i32 st = dec_rescale(&x, num(a[3]), num(a[4]));
            put_dec(&out, st, x);
            break;
        }
        case 'I': {
            if (!operand(a, &x)) return "E";
            i32 st;
            i64 v = dec_to_int64(&x, &st);
            out = std::to_string(st);
            // The value is printed only when the status is not negative.
            if (st >= 0) out += " " + std::to_string(v);
            break;
        }
        case 'K': {
            dec_t w = {};
            // The second operand reuses the precision and scale of the first with the text in
            // a[3]. Both therefore pack into the same length n = (precision + 3) / 2, e.g. 4 bytes
            // for precision 5.
            char* b[3] = {a[0], a[1], a[3]};
            if (!operand(a, &x) || !operand(b, &y)) return "E";
            u8 pa[DEC_PACKED_MAX], pb[DEC_PACKED_MAX];
            if (dec_pack(&x, pa) != 0 || dec_pack(&y, pb) != 0) return "E";
            u32 n = (x.precision + 3u) / 2;
            char text_b[2 * DEC_PACKED_MAX + 1];
            if (dec_unpack(&w, n, pa) != 0 || dec_unpack_text(pb, n, text_b) != 0) return "U";
            char c[8];
            snprintf(c, sizeof c, "%d", dec_packed_compare(n, pa, pb));
            // Output order: the hex of both packed forms, the first unpacked with its precision
            // and scale, the text unpacked from the second, and the packed comparison.
            out = hex(pa, n) + " " + hex(pb, n) + " " + w.text + " " + std::to_string(w.precision) + " " +
                  std::to_string(w.scale) + " " + text_b + " " + c;
            break;
        }
        case 'X': {
            if (!operand(a, &x)) return "E";
            dec_scaled_t s;
            put_scaled(&out, dec_to_scaled(&x, &s), s);
            break;
        }
        case 'F': {
            dec_scaled_t s = scaled(a);
            // Builds a scaled value from three tokens and converts it to the digit form.
            put_dec(&out, dec_from_scaled(&r, &s), r);
            break;
        }
        case 'Y': {
            dec_scaled_t s = scaled(a);
            // Rescales the scaled value to a[3] and a[4], in the same way as 'R'.
            i32 st = dec_scaled_rescale(&s, num(a[3]), num(a[4]));
            put_scaled(&out, st, s);
            break;
        }
        case 'Z':
        case 'W': {
            dec_scaled_t s1 = scaled(a), s2 = scaled(a + 3), o{};
            // 'Z' adds and 'W' subtracts. o is zeroed, but a negative status prints only the
            // status.
            i32 st = op == 'Z' ? dec_scaled_add(&s1, &s2, &o) : dec_scaled_sub(&s1, &s2, &o);
            put_scaled(&out, st, o);
            break;
        }
        case 't': {
            decnum_t d;
            put_decnum(&out, decnum_from_text(&d, a[0], static_cast<u32>(strlen(a[0]))), d);
            break;
        }
        case 'a':
        case 's':
        case 'm':
        case 'd': {
            decnum_t u, v, w;
            if (!decnum_operand(a[0], &u) || !decnum_operand(a[1], &v)) return "E";
            // Each operand may carry its own "/p/s" rescale before the operation runs.
            i32 st = op == 'a'   ? decnum_add(&u, &v, &w)
                     : op == 's' ? decnum_sub(&u, &v, &w)
                     : op == 'm' ? decnum_mul(&u, &v, &w)
                                 : decnum_div(&u, &v, &w);
            put_decnum(&out, st, w);
            break;
        }
        case 'r': {
            decnum_t u;
            if (!decnum_operand(a[0], &u)) return "E";
            // Rescales to the precision and scale in the second and third tokens.
            put_decnum(&out, decnum_rescale(&u, num(a[1]), num(a[2])), u);
            break;
        }
        case 'i': {
            decnum_t u;
            if (!decnum_operand(a[0], &u)) return "E";
            i64 v = 0;
            // v starts at 0 and is printed only for a non-negative status.
            i32 st = decnum_to_int64(&u, &v);
            out = std::to_string(st);
            if (st >= 0) out += " " + std::to_string(v);
            break;
        }
        case 'c': {
            decnum_t u, v;
            if (!decnum_operand(a[0], &u) || !decnum_operand(a[1], &v)) return "E";
            out = std::to_string(decnum_compare(&u, &v));
            break;
        }
        default:
            return "?";
    }
    return out;
}

}  // namespace

// run handles each line for zt_xcheck::serve, and main returns what serve returns.
int main() { return zt_xcheck::serve(run); }
