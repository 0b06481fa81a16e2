// Comparison, addition, subtraction, multiplication, division and rounding
// of digit forms. Addition, subtraction and rounding work on the digits of
// the text; products and quotients go through base-10^9 machine words, which
// give the same digits as long multiplication and long division on the text.
#include <cstring>

#include "val/val_dec.h"
#include "val/val_dec_form.h"

namespace {

constexpr u32 WORK = DEC_MAX_WORK_PREC;

// ---- comparison -----------------------------------------------------------

int compare_magnitudes(const dec_t* a, const dec_t* b) {
    const char* ia = dec_int_part(a);
    const char* ib = dec_int_part(b);
    u32 na = dec_int_count(a), nb = dec_int_count(b);
    while (na > 0 && *ia == '0') ia++, na--;
    while (nb > 0 && *ib == '0') ib++, nb--;
    if (na != nb) return na > nb ? 1 : -1;
    int c = memcmp(ia, ib, na);
    if (c != 0) return c > 0 ? 1 : -1;
    const char* fa = dec_frac_part(a);
    const char* fb = dec_frac_part(b);
    u32 sa = a->scale, sb = b->scale;
    u32 m = sa < sb ? sa : sb;
    c = memcmp(fa, fb, m);
    if (c != 0) return c > 0 ? 1 : -1;
    if (sa > m && !dec_digits_all_zero(fa + m, sa - m)) return 1;
    if (sb > m && !dec_digits_all_zero(fb + m, sb - m)) return -1;
    return 0;
}

// ---- the common form of two operands ----------------------------------------

// Digit runs for the word-wide sums: 40 places, right-aligned, so that a
// carry out of 38 digits lands in a place of its own.
constexpr u32 RUN = 40;
constexpr u64 ONES = 0x0101010101010101ull;
constexpr u64 ASCII_ZEROS = 0x30 * ONES;

// Eight places as one word, the most significant place in the top byte.
inline u64 load_places(const char* p) {
    u64 v;
    memcpy(&v, p, 8);
    return __builtin_bswap64(v) - ASCII_ZEROS;
}

inline void store_places(char* p, u64 v) {
    v = __builtin_bswap64(v + ASCII_ZEROS);
    memcpy(p, &v, 8);
}

// Eight decimal places of a and b (0 to 9 a byte) added with the carry: each
// byte is offset by 246 so that a place of ten or more carries into the next
// byte by itself, and the offset is taken back from the places that did not
// carry.
inline u64 add_places(u64 a, u64 b, u32* carry) {
    const u64 x = a + b;
    const u64 k = 0xF6 * ONES + *carry;
    const u64 z = x + k;
    const u64 out = z < x;
    const u64 carried = (((x ^ k ^ z) & (ONES << 8)) >> 8) | (out << 56);
    *carry = static_cast<u32>(out);
    return z - ((~carried & ONES) * 0xF6);
}

// x's digits at I integer and S fraction places, right-aligned in a run of
// RUN places, rounded half away from zero when S drops fraction digits;
// false when the rounding carries out of the I integer places.
bool align(const dec_t* x, u32 I, u32 S, char* run) {
    memset(run, '0', RUN);
    char* out = run + RUN - (I + S);
    u32 ix = dec_int_count(x);
    memcpy(out + I - ix, dec_int_part(x), ix);
    u32 sx = x->scale;
    u32 take = sx < S ? sx : S;
    const char* f = dec_frac_part(x);
    memcpy(out + I, f, take);
    if (sx > S && f[S] >= '5') {
        u32 i = I + S;
        while (i > 0) {
            if (out[--i] != '9') {
                out[i]++;
                return true;
            }
            out[i] = '0';
        }
        return false;
    }
    return true;
}

// The sum or difference of a and b taken with the signs given: the common
// form I + S (at most 38 places), then eight places at a time. A carry out
// of 38 places costs the last fraction digit (cut), or overflows with no
// fraction.
void add_signed(dec_t* out, const dec_t* a, bool neg_a, const dec_t* b, bool neg_b, bool magnitude_only,
                u32* overflow) {
    *overflow = 0;
    if (!dec_form_ok(a) || !dec_form_ok(b)) {
        *overflow = 1;
        return;
    }
    u32 ia = dec_int_count(a), ib = dec_int_count(b);
    u32 I = ia > ib ? ia : ib;
    u32 S = a->scale > b->scale ? a->scale : b->scale;
    if (I > DEC_MAX_PREC) {
        *overflow = 1;
        return;
    }
    if (I + S > DEC_MAX_PREC) S = DEC_MAX_PREC - I;
    const u32 W = I + S;
    char A[RUN], B[RUN], R[RUN];
    if (!align(a, I, S, A) || !align(b, I, S, B)) {
        *overflow = 1;
        return;
    }
    // The words that hold the W places and the one above them.
    const u32 first = (RUN - W - 1) / 8 * 8;
    if (neg_a == neg_b) {
        u32 carry = 0;
        for (u32 k = RUN; k > first;) {
            k -= 8;
            store_places(R + k, add_places(load_places(A + k), load_places(B + k), &carry));
        }
        const bool negative = neg_a && !magnitude_only;
        const char* r = R + RUN - W;
        if (r[-1] == '1') {
            if (W + 1 <= DEC_MAX_PREC) {
                dec_form_build(out, negative, W + 1, S, r - 1);
            } else if (S == 0) {
                *overflow = 1;
            } else {
                dec_form_build(out, negative, DEC_MAX_PREC, S - 1, r - 1);
            }
            return;
        }
        dec_form_build(out, negative, W, S, r);
        return;
    }
    // The smaller magnitude comes off the larger as the larger plus the
    // nines' complement of the smaller, plus one.
    int c = memcmp(A + RUN - W, B + RUN - W, W);
    const char* big = c >= 0 ? A : B;
    const char* small = c >= 0 ? B : A;
    u32 carry = 1;
    for (u32 k = RUN; k > first;) {
        k -= 8;
        store_places(R + k, add_places(load_places(big + k), 9 * ONES - load_places(small + k), &carry));
    }
    const bool negative = !magnitude_only && (c > 0 ? neg_a : neg_b);
    dec_form_build(out, negative, W, S, R + RUN - W);
}

// ---- rounding ---------------------------------------------------------------

// The value of d rounded half away from zero at s fraction digits, as
// digits with s of them after the point, written from buf + 1 (buf[0] takes
// a carry). Returns the digit count; *start is where the digits begin.
u32 round_digits(const dec_t* d, u32 s, char* buf, u32* start) {
    u32 ints = dec_int_count(d);
    u32 sd = d->scale;
    u32 take = sd < s ? sd : s;
    char* w = buf + 1;
    memcpy(w, dec_int_part(d), ints);
    memcpy(w + ints, dec_frac_part(d), take);
    memset(w + ints + take, '0', s - take);
    u32 len = ints + s;
    *start = 1;
    if (sd > s && dec_frac_part(d)[s] >= '5') {
        u32 i = len;
        while (i > 0) {
            if (w[--i] != '9') {
                w[i]++;
                return len;
            }
            w[i] = '0';
        }
        buf[0] = '1';
        *start = 0;
        return len + 1;
    }
    return len;
}

// Rounded digits into DEC(p, s); -2502 when the integer digits have no room.
i32 rescale_form(const dec_t* d, u32 p, u32 s, dec_t* out) {
    char buf[1 + WORK + DEC_MAX_PREC];
    u32 start;
    u32 len = round_digits(d, s, buf, &start);
    const char* w = buf + start;
    u32 ints = len - s;
    u32 lead = 0;
    while (lead < ints && w[lead] == '0') lead++;
    u32 sig = ints - lead;
    u32 room = p - s;
    if (sig > room) return DEC_ERR_RANGE;
    char digits[DEC_MAX_PREC];
    memset(digits, '0', room - sig);
    memcpy(digits + room - sig, w + lead, sig + s);
    dec_form_build(out, d->sign == 0, p, s, digits);
    return 0;
}

// ---- base-10^9 naturals for products and quotients -----------------------

constexpr u32 LIMB = 1000000000u;
constexpr u32 LIMB_DIGITS = 9;
// Room for the widest numerator of a quotient (38 + 53 digits) and the
// widest product (53 + 53 digits), with a spare limb for the division.
constexpr u32 NAT_LIMBS = 14;

struct nat_t {
    u32 n;  // limbs in use; the top one is not 0 (n = 0 for zero)
    u32 w[NAT_LIMBS];
};

void nat_trim(nat_t* x) {
    while (x->n > 0 && x->w[x->n - 1] == 0) x->n--;
}

// digits[0..len) (most significant first) followed by zeros more zeros.
void nat_from_digits(nat_t* x, const char* digits, u32 len, u32 zeros) {
    u32 total = len + zeros;
    x->n = (total + LIMB_DIGITS - 1) / LIMB_DIGITS;
    for (u32 k = 0; k < x->n; k++) {
        // Digits [lo, hi) of the whole run, counted from its start.
        u32 hi = total - k * LIMB_DIGITS;
        u32 lo = hi > LIMB_DIGITS ? hi - LIMB_DIGITS : 0;
        u32 v = 0;
        for (u32 i = lo; i < hi; i++) v = v * 10 + (i < len ? static_cast<u32>(digits[i] - '0') : 0);
        x->w[k] = v;
    }
    nat_trim(x);
}

// The digits without leading zeros; returns their count (0 for zero).
u32 nat_to_digits(const nat_t* x, char* out) {
    if (x->n == 0) return 0;
    u32 top = x->w[x->n - 1];
    u32 head = dec_digit_count(top);
    dec_put_digits(out, top, head);
    u32 len = head;
    for (u32 k = x->n - 1; k-- > 0;) {
        dec_put_digits(out + len, x->w[k], LIMB_DIGITS);
        len += LIMB_DIGITS;
    }
    return len;
}

void nat_mul(const nat_t* a, const nat_t* b, nat_t* r) {
    u64 acc[2 * NAT_LIMBS] = {};
    r->n = a->n + b->n;
    for (u32 i = 0; i < a->n; i++) {
        u64 carry = 0;
        for (u32 j = 0; j < b->n; j++) {
            u64 t = acc[i + j] + static_cast<u64>(a->w[i]) * b->w[j] + carry;
            carry = t / LIMB;
            acc[i + j] = t - carry * LIMB;
        }
        acc[i + b->n] += carry;
    }
    for (u32 k = 0; k < r->n; k++) r->w[k] = static_cast<u32>(acc[k]);
    nat_trim(r);
}

// q = u / v (v not zero); *exact when nothing remains.
void nat_divmod(const nat_t* u, const nat_t* v, nat_t* q, bool* exact) {
    const u32 n = v->n;
    if (u->n < n) {
        q->n = 0;
        *exact = u->n == 0;
        return;
    }
    const u32 m = u->n - n;
    if (n == 1) {
        u64 r = 0, d = v->w[0];
        for (u32 i = u->n; i-- > 0;) {
            u64 cur = r * LIMB + u->w[i];
            q->w[i] = static_cast<u32>(cur / d);
            r = cur % d;
        }
        q->n = u->n;
        nat_trim(q);
        *exact = r == 0;
        return;
    }
    // Scaled so that the divisor's top limb is at least half the base.
    const u64 scale = LIMB / (static_cast<u64>(v->w[n - 1]) + 1);
    u32 un[NAT_LIMBS + 1], vn[NAT_LIMBS];
    u64 carry = 0;
    for (u32 i = 0; i < n; i++) {
        u64 t = v->w[i] * scale + carry;
        carry = t / LIMB;
        vn[i] = static_cast<u32>(t - carry * LIMB);
    }
    carry = 0;
    for (u32 i = 0; i < u->n; i++) {
        u64 t = u->w[i] * scale + carry;
        carry = t / LIMB;
        un[i] = static_cast<u32>(t - carry * LIMB);
    }
    un[u->n] = static_cast<u32>(carry);
    const u64 vtop = vn[n - 1], vnext = vn[n - 2];
    for (u32 j = m + 1; j-- > 0;) {
        u64 num = static_cast<u64>(un[j + n]) * LIMB + un[j + n - 1];
        u64 qhat = num / vtop;
        u64 rhat = num - qhat * vtop;
        while (qhat >= LIMB || qhat * vnext > rhat * LIMB + un[j + n - 2]) {
            qhat--;
            rhat += vtop;
            if (rhat >= LIMB) break;
        }
        u64 mc = 0;
        i64 borrow = 0;
        for (u32 i = 0; i < n; i++) {
            u64 p = qhat * vn[i] + mc;
            mc = p / LIMB;
            i64 t = static_cast<i64>(un[i + j]) - static_cast<i64>(p - mc * LIMB) + borrow;
            borrow = t < 0 ? -1 : 0;
            un[i + j] = static_cast<u32>(t < 0 ? t + LIMB : t);
        }
        i64 top = static_cast<i64>(un[j + n]) - static_cast<i64>(mc) + borrow;
        if (top < 0) {
            // One too many: add the divisor back once.
            qhat--;
            u32 c = 0;
            for (u32 i = 0; i < n; i++) {
                u32 s = un[i + j] + vn[i] + c;
                c = s >= LIMB;
                un[i + j] = s - c * LIMB;
            }
            top += c;
        }
        un[j + n] = static_cast<u32>(top);
        q->w[j] = static_cast<u32>(qhat);
    }
    q->n = m + 1;
    nat_trim(q);
    bool zero = true;
    for (u32 i = 0; i < n; i++) zero = zero && un[i] == 0;
    *exact = zero;
}

// ---- significant digit strings ----------------------------------------------

// The digit form of digits[0..len) x 10^-f: at most 38 places, the last
// digits cut; -2502 when the integer digits need more.
i32 from_digits(dec_t* out, const char* digits, u32 len, i32 f, bool negative) {
    while (len > 0 && *digits == '0') digits++, len--;
    if (len == 0) {
        dec_set_zero(out);
        return 0;
    }
    char buf[DEC_MAX_PREC];
    if (f <= 0) {
        i64 p = static_cast<i64>(len) - f;
        if (p > static_cast<i64>(DEC_MAX_PREC)) return DEC_ERR_RANGE;
        memcpy(buf, digits, len);
        memset(buf + len, '0', static_cast<u32>(-f));
        dec_form_build(out, negative, static_cast<u32>(p), 0, buf);
        return 0;
    }
    i64 p = static_cast<i64>(len) > f ? static_cast<i64>(len) : f;
    i64 s = f;
    i64 keep = len;
    if (p > static_cast<i64>(DEC_MAX_PREC)) {
        if (p - s > static_cast<i64>(DEC_MAX_PREC)) return DEC_ERR_RANGE;
        i64 excess = p - DEC_MAX_PREC;
        keep -= excess;
        s -= excess;
        p = DEC_MAX_PREC;
        if (keep <= 0) {
            dec_set_zero(out);
            return 0;
        }
    }
    // The kept digits stand at the last keep places of p.
    memset(buf, '0', static_cast<size_t>(p - keep));
    memcpy(buf + (p - keep), digits, static_cast<size_t>(keep));
    dec_form_build(out, negative, static_cast<u32>(p), static_cast<u32>(s), buf);
    return 0;
}

}  // namespace

int dec_compare(const dec_t* a, const dec_t* b) {
    if (a->sign != b->sign) {
        if (!dec_is_zero(a)) return a->sign == 0 ? -1 : 1;
        if (dec_is_zero(b)) return 0;
        return a->sign == 0 ? -1 : 1;
    }
    int m = compare_magnitudes(a, b);
    return a->sign == 0 ? -m : m;
}

void dec_add(dec_t* out, const dec_t* a, const dec_t* b, u32* overflow) {
    add_signed(out, a, a->sign == 0, b, b->sign == 0, false, overflow);
}

void dec_sub(dec_t* out, const dec_t* a, const dec_t* b, u32* overflow) {
    add_signed(out, a, a->sign == 0, b, b->sign != 0, false, overflow);
}

void dec_add_magnitudes(dec_t* out, const dec_t* a, const dec_t* b, u32* overflow) {
    add_signed(out, a, false, b, false, true, overflow);
}

void dec_sub_magnitudes(dec_t* out, const dec_t* a, const dec_t* b, u32* overflow) {
    add_signed(out, a, false, b, true, true, overflow);
}

u32 dec_digits_of(const dec_t* dec, char* digits, i32* f) {
    const char* ip = dec_int_part(dec);
    u32 ni = dec_int_count(dec);
    const char* fp = dec_frac_part(dec);
    u32 nf = dec->scale;
    u32 len = 0;
    i32 frac = 0;
    u32 i = 0;
    while (i < ni && ip[i] == '0') i++;
    memcpy(digits, ip + i, ni - i);
    len = ni - i;
    u32 k = 0;
    if (len == 0) {
        while (k < nf && fp[k] == '0') k++, frac++;
    }
    u32 last = nf;
    while (last > k && fp[last - 1] == '0') last--;
    memcpy(digits + len, fp + k, last - k);
    len += last - k;
    frac += static_cast<i32>(last - k);
    if (last == k) {
        // no fraction digit kept: trailing integer zeros come off
        while (len > 0 && digits[len - 1] == '0') len--, frac--;
    }
    digits[len] = '\0';
    *f = frac;
    return len;
}

i32 dec_from_digits(dec_t* out, const char* digits, i32 f, u32 not_negative) {
    return from_digits(out, digits, static_cast<u32>(strnlen(digits, 2 * NAT_LIMBS * LIMB_DIGITS)), f,
                       not_negative == 0);
}

namespace {

// The significant digit strings of both operands of a product or quotient.
struct operand_digits_t {
    char da[WORK + 1], db[WORK + 1];
    i32 fa, fb;
    u32 la, lb;
    bool negative;
};

void operand_digits(const dec_t* a, const dec_t* b, operand_digits_t* o) {
    o->la = dec_digits_of(a, o->da, &o->fa);
    o->lb = dec_digits_of(b, o->db, &o->fb);
    o->negative = a->sign != b->sign;
}

}  // namespace

i32 dec_mul_exact(const dec_t* a, const dec_t* b, dec_t* out) {
    if (!dec_form_ok(a) || !dec_form_ok(b)) return DEC_ERR_RANGE;
    if (dec_is_zero(a) || dec_is_zero(b)) {
        dec_set_zero(out);
        return 0;
    }
    operand_digits_t o;
    operand_digits(a, b, &o);
    const char *da = o.da, *db = o.db;
    const u32 la = o.la, lb = o.lb;
    char product[2 * NAT_LIMBS * LIMB_DIGITS];
    u32 len;
    if (la + lb <= 19) {
        u64 p = dec_digits_value(da, la) * dec_digits_value(db, lb);
        len = dec_digit_count(p);
        dec_put_digits(product, p, len);
    } else {
        nat_t x, y, r;
        nat_from_digits(&x, da, la, 0);
        nat_from_digits(&y, db, lb, 0);
        nat_mul(&x, &y, &r);
        len = nat_to_digits(&r, product);
    }
    return from_digits(out, product, len, o.fa + o.fb, o.negative);
}

i32 dec_mul(const dec_t* a, const dec_t* b, u32 no_widen, dec_t* out) {
    const u32 scales = static_cast<u32>(a->scale) + b->scale;
    i32 st = dec_mul_exact(a, b, out);
    if (st < 0 || no_widen) return st;
    if (scales > out->scale) {
        u32 p = out->precision + (scales - out->scale);
        if (p <= DEC_MAX_PREC && scales <= DEC_MAX_PREC) return dec_rescale(out, p, scales);
    }
    return 0;
}

i32 dec_div(const dec_t* a, const dec_t* b, dec_t* out) {
    if (!dec_form_ok(a) || !dec_form_ok(b)) return DEC_ERR_RANGE;
    if (dec_is_zero(b)) return DEC_ERR_DIV_ZERO;
    if (dec_is_zero(a)) {
        dec_set_zero(out);
        return 0;
    }
    operand_digits_t o;
    operand_digits(a, b, &o);
    const u32 la = o.la, lb = o.lb;
    // Long division brings down digits (the dividend's, then zeros) until
    // the quotient has 38 digits or nothing remains. Scaling the dividend by
    // 10^z gives a quotient of 38 or 39 digits in one division; the 39th is
    // cut, and an exact quotient loses the zeros long division would not
    // have brought down.
    i32 z = static_cast<i32>(DEC_MAX_PREC) - static_cast<i32>(la) + static_cast<i32>(lb);
    nat_t num, den, q;
    nat_from_digits(&num, o.da, la, z > 0 ? static_cast<u32>(z) : 0);
    nat_from_digits(&den, o.db, lb, z < 0 ? static_cast<u32>(-z) : 0);
    bool exact;
    nat_divmod(&num, &den, &q, &exact);
    char digits[NAT_LIMBS * LIMB_DIGITS];
    u32 len = nat_to_digits(&q, digits);
    if (len > DEC_MAX_PREC) {
        exact = exact && digits[len - 1] == '0';
        len--;
        z--;
    }
    if (exact) {
        while (len > 0 && digits[len - 1] == '0') len--, z--;
    }
    return from_digits(out, digits, len, o.fa - o.fb + z, o.negative);
}

void dec_digits_mul_digit(const char* digits, u32 n, char* out, u32* out_len, u32 d) {
    if (d == 0) {
        *out_len = 0;
        out[0] = '\0';
        return;
    }
    // Written from the right into out[0..n], then moved down over a zero lead.
    u32 carry = 0;
    for (u32 i = n; i-- > 0;) {
        u32 t = static_cast<u32>(digits[i] - '0') * d + carry;
        carry = t / 10;
        out[i + 1] = static_cast<char>('0' + t % 10);
    }
    u32 len = n + 1;
    if (carry != 0) {
        out[0] = static_cast<char>('0' + carry);
    } else {
        memmove(out, out + 1, n);
        len = n;
    }
    u32 lead = 0;
    while (lead < len && out[lead] == '0') lead++;
    memmove(out, out + lead, len - lead);
    len -= lead;
    out[len] = '\0';
    *out_len = len;
}

i32 dec_acc_add(char* acc, u32* acc_len, const char* digits, u32 n, u32 offset) {
    if (offset + n > DEC_ACC_DIGITS) return DEC_ERR_RANGE;
    u32 carry = 0;
    u32 k = 0;
    for (; k < n; k++) {
        u32 t = static_cast<u32>(acc[offset + k] - '0') + static_cast<u32>(digits[n - 1 - k] - '0') + carry;
        carry = t / 10;
        acc[offset + k] = static_cast<char>('0' + t % 10);
    }
    u32 pos = offset + n;
    while (carry != 0) {
        if (pos >= DEC_ACC_DIGITS) return DEC_ERR_RANGE;
        u32 t = static_cast<u32>(acc[pos] - '0') + carry;
        carry = t / 10;
        acc[pos++] = static_cast<char>('0' + t % 10);
    }
    u32 top = pos > *acc_len ? pos : *acc_len;
    while (top > 0 && acc[top - 1] == '0') top--;
    *acc_len = top;
    return 0;
}

u32 dec_div_step_small(char* rem, u32* rem_len, u32 divisor, u32 divisor_len) {
    // A partial remainder stays below ten divisors of fewer than 9 digits.
    if (*rem_len < divisor_len || divisor == 0 || *rem_len > 18) return 0;
    u64 r = dec_digits_value(rem, *rem_len);
    u64 q = r / divisor;
    r -= q * divisor;
    if (r == 0) {
        *rem_len = 0;
    } else {
        *rem_len = dec_digit_count(r);
        dec_put_digits(rem, r, *rem_len);
    }
    rem[*rem_len] = '\0';
    return static_cast<u32>(q);
}

namespace {

// -1, 0 or 1 for two digit strings without leading zeros.
int digits_cmp(const char* a, u32 na, const char* b, u32 nb) {
    if (na != nb) return na > nb ? 1 : -1;
    int c = memcmp(a, b, na);
    return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

}  // namespace

u32 dec_div_step_big(char* rem, u32* rem_len, const char* divisor_digits, u32 divisor_len) {
    // Partial remainders and divisors never pass the accumulator's width.
    if (divisor_len > DEC_ACC_DIGITS || *rem_len > DEC_ACC_DIGITS) return 0;
    int c = digits_cmp(rem, *rem_len, divisor_digits, divisor_len);
    if (c < 0) return 0;
    if (c == 0) {
        *rem_len = 0;
        rem[0] = '\0';
        return 1;
    }
    // The largest d with divisor x d not above the remainder, 1 <= d < 10.
    char product[DEC_ACC_DIGITS + 2];
    u32 plen;
    u32 lo = 1, hi = 10;
    while (hi - lo > 1) {
        u32 mid = (lo + hi) / 2;
        dec_digits_mul_digit(divisor_digits, divisor_len, product, &plen, mid);
        if (digits_cmp(product, plen, rem, *rem_len) <= 0)
            lo = mid;
        else
            hi = mid;
    }
    dec_digits_mul_digit(divisor_digits, divisor_len, product, &plen, lo);
    dec_digits_sub(rem, *rem_len, product, plen, rem, rem_len);
    return lo;
}

void dec_digits_sub(const char* rem, u32 rem_len, const char* sub, u32 sub_len, char* out, u32* out_len) {
    char work[DEC_ACC_DIGITS + 2];
    if (rem_len > DEC_ACC_DIGITS + 1 || sub_len > rem_len) {
        *out_len = 0;
        out[0] = '\0';
        return;
    }
    int borrow = 0;
    for (u32 i = 0; i < rem_len; i++) {
        int d = rem[rem_len - 1 - i] - '0' - borrow - (i < sub_len ? sub[sub_len - 1 - i] - '0' : 0);
        borrow = d < 0;
        work[rem_len - 1 - i] = static_cast<char>('0' + d + 10 * borrow);
    }
    u32 lead = 0;
    while (lead < rem_len && work[lead] == '0') lead++;
    memcpy(out, work + lead, rem_len - lead);
    *out_len = rem_len - lead;
    out[*out_len] = '\0';
}

i32 dec_round_at(const dec_t* dec, u32 scale, u32* rounded, dec_t* out) {
    *rounded = 0;
    if (!dec_form_ok(dec)) return DEC_ERR_RANGE;
    if (scale >= dec->scale) {
        *out = *dec;
        return 0;
    }
    *rounded = dec_frac_part(dec)[scale] >= '5';
    char buf[1 + WORK];
    u32 start;
    u32 len = round_digits(dec, scale, buf, &start);
    if (len - scale > DEC_MAX_PREC) return DEC_ERR_RANGE;
    dec_form_build(out, dec->sign == 0, len, scale, buf + start);
    return 0;
}

i32 dec_rescale_to(const dec_t* dec, u32 precision, u32 scale, dec_t* out) {
    if (precision < 1 || precision > DEC_MAX_PREC || scale > precision || !dec_form_ok(dec)) return DEC_ERR_RANGE;
    if (dec->precision == precision && dec->scale == scale) {
        *out = *dec;
        return 0;
    }
    return rescale_form(dec, precision, scale, out);
}

i32 dec_rescale(dec_t* dec, u32 precision, u32 scale) {
    dec_t r;
    i32 st = dec_rescale_to(dec, precision, scale, &r);
    if (st == 0) *dec = r;
    return st;
}
