#!/usr/bin/env python3
"""Cross-check of the DEC digit form, its arithmetic and its stored forms,
and of the digit-string calculator, against Python's decimal module.

Each operation's rule is written here from the system's own definition, in a
200-digit context (ROUND_HALF_UP is rounding half away from zero, ROUND_DOWN
is cutting), and computed on random operands; the driver program computes the
same operations with the library and the outcomes must agree line by line:
status, sign, precision, scale and digits.

    dec_crosscheck.py DRIVER [--seed N]
"""
import decimal
import random
import re
import sys
from decimal import Decimal, ROUND_DOWN, ROUND_HALF_UP

import xcheck_run

CASES = 10000
DEFAULT_SEED = 19038
MAX_PREC = 38
WORK_PREC = 53
SCALED_MAX = 18
INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1
GRID = [1, 2, 9, 10, 17, 18, 19, 37, 38]
RANGE, DIV_ZERO, LOST = -2502, -2503, 114

decimal.setcontext(decimal.Context(prec=200, rounding=ROUND_HALF_UP, Emax=10**6, Emin=-(10**6)))


def unit(s):
    return Decimal(1).scaleb(-s)


def cut(v, s):
    return v.quantize(unit(s), rounding=ROUND_DOWN)


def round_half(v, s):
    return v.quantize(unit(s), rounding=ROUND_HALF_UP)


def int_digits(v):
    """Digits of the integer part, without leading zeros (0 below 1)."""
    n = int(abs(v))
    return len(str(n)) if n else 0


def form_text(v, p, s):
    c = int(abs(v).scaleb(s))
    digits = str(c).rjust(p, "0")
    assert len(digits) == p, (v, p, s)
    return ("-" if v < 0 else "+") + digits[: p - s] + "." + digits[p - s :]


def dec_line(status, v, p, s):
    if status < 0:
        return str(status)
    return "%d %d %d %d %s" % (status, 0 if v < 0 else 1, p, s, form_text(v, p, s))


ZERO_FORM = (0, Decimal(0), 1, 0)


def scaled_line(status, p, s, v):
    return str(status) if status < 0 else "%d %d %d %d" % (status, p, s, v)


def fits(v, p):
    return v == 0 if p == 0 else abs(v) < 10**p


# ---- the rules ---------------------------------------------------------------


def parse_plain(p, s, text):
    """Plain text into DEC(p, s): cut at the scale, refused when the integer
    digits do not fit."""
    r = cut(Decimal(text), s)
    if int_digits(r) > p - s:
        return (RANGE,)
    return (0, r, p, s)


def parse_ps(p, s, text):
    """Plain text, or a mantissa with an exponent: the exact value, then cut."""
    if "e" not in text.lower():
        return parse_plain(p, s, text)
    mant, exp = text.lower().split("e")
    m = Decimal(mant)
    e = int(exp)
    if m == 0:
        return (0, Decimal(0), p, s)
    if abs(e) > 1000:
        return (RANGE,) if e > 0 else (0, Decimal(0), p, s)
    return parse_plain(p, s, str(m.scaleb(e)))


def derived_ps(text):
    """Precision and scale of a plain text: the characters after the sign and
    the leading zeros, the point not counted."""
    i = 1 if text[0] in "+-" else 0
    while i < len(text) and text[i] == "0":
        i += 1
    rest = text[i:]
    if not rest:
        return 1, 0
    dot = rest.find(".")
    p = len(rest) - (1 if dot >= 0 else 0)
    s = len(rest) - dot - 1 if dot >= 0 else 0
    if s > MAX_PREC:
        p -= s - MAX_PREC
        s = MAX_PREC
    p = min(p, MAX_PREC)
    return max(p, 1), s


def parse_sci(text):
    """Exponent text into the digit form the value needs: the point position P
    from the first non-zero digit, at most 38 integer digits, a value below
    0.1 keeping 39 fraction digits, trailing zeros dropped, 53 digits in all."""
    mant, exp = text.lower().split("e")
    e = int(exp) if exp not in ("", "+", "-") else 0
    if abs(e) > 76:
        return (RANGE,) if e > 0 else ZERO_FORM
    v = Decimal(mant).scaleb(e)
    if v == 0:
        return ZERO_FORM
    point = v.adjusted() + 1
    if point > MAX_PREC:
        return (RANGE,)
    if point <= -MAX_PREC:
        return ZERO_FORM
    if point < 0:
        v = cut(v, 39)
    ints = max(point, 0)
    exp_n = v.normalize().as_tuple().exponent
    frac = max(0, -exp_n)
    if ints + frac > WORK_PREC:
        frac = WORK_PREC - ints
        v = cut(v, frac)
    return (0, v, ints + frac, frac)


def from_text(text):
    if "e" in text.lower():
        return parse_sci(text)
    p, s = derived_ps(text)
    return parse_plain(p, s, text)


def compare(a, b):
    return (a > b) - (a < b)


def add(pa, sa, va, pb, sb, vb, subtract):
    """Both operands rounded to the common form; a carry out of 38 places
    costs the last fraction digit (cut), or overflows."""
    I = max(pa - sa, pb - sb)
    S = max(sa, sb)
    if I + S > MAX_PREC:
        S = MAX_PREC - I
    ra, rb = round_half(va, S), round_half(vb, S)
    if int_digits(ra) > I or int_digits(rb) > I:
        return "1"
    if subtract:
        rb = -rb
    r = ra + rb
    W = I + S
    if abs(r) >= Decimal(10) ** I:
        if W + 1 <= MAX_PREC:
            return dec_line(0, r, W + 1, S)
        if S == 0:
            return "1"
        return dec_line(0, cut(r, S - 1), MAX_PREC, S - 1)
    return dec_line(0, r, W, S)


def significant(v):
    """Digits of |v| without leading or trailing zeros, and the count f of
    fraction digits they carry (v = digits x 10^-f)."""
    t = abs(v).normalize().as_tuple()
    return int("".join(map(str, t.digits))), -t.exponent


def from_digits(d, f, negative):
    """digits x 10^-f as a digit form of at most 38 places, the last digits cut."""
    sign = -1 if negative else 1
    L = len(str(d))
    if f <= 0:
        if L - f > MAX_PREC:
            return (RANGE,)
        return (0, sign * Decimal(d).scaleb(-f), L - f, 0)
    p, s = max(L, f), f
    if p > MAX_PREC:
        if p - s > MAX_PREC:
            return (RANGE,)
        e = p - MAX_PREC
        if L - e <= 0:
            return ZERO_FORM
        d //= 10**e
        s -= e
        p = MAX_PREC
    return (0, sign * Decimal(d).scaleb(-s), p, s)


def mul(sa, va, sb, vb, no_widen):
    if va == 0 or vb == 0:
        r = ZERO_FORM
    else:
        da, fa = significant(va)
        db, fb = significant(vb)
        r = from_digits(da * db, fa + fb, (va < 0) != (vb < 0))
    if r[0] < 0:
        return (r[0],)
    st, v, p, s = r
    scales = sa + sb
    if not no_widen and scales > s:
        np = p + scales - s
        if np <= MAX_PREC and scales <= MAX_PREC:
            p, s = np, scales
    return (st, v, p, s)


def div(va, vb):
    """The quotient cut after 38 significant digits; an exact one without
    trailing zeros."""
    if vb == 0:
        return (DIV_ZERO,)
    if va == 0:
        return ZERO_FORM
    ctx = decimal.Context(prec=MAX_PREC, rounding=ROUND_DOWN, Emax=10**6, Emin=-(10**6))
    q = ctx.divide(abs(va), abs(vb))
    t = q.as_tuple()
    d = int("".join(map(str, t.digits)))
    f = -t.exponent
    if not ctx.flags[decimal.Inexact]:
        while d % 10 == 0:
            d //= 10
            f -= 1
    return from_digits(d, f, (va < 0) != (vb < 0))


def rescale(v, p, s):
    if not (1 <= p <= MAX_PREC and s <= p):
        return (RANGE,)
    r = round_half(v, s)
    if int_digits(r) > p - s:
        return (RANGE,)
    return (0, r, p, s)


def to_int64(v):
    t = int(v)
    return "0 %d" % t if INT64_MIN <= t <= INT64_MAX else str(RANGE)


NIBBLE = {".": 10, "+": 11, "-": 12}


def packed_hex(text):
    codes = [NIBBLE.get(c, None) if not c.isdigit() else int(c) for c in text]
    if len(codes) % 2:
        codes.append(15)
    return "".join("%X%X" % (codes[i + 1], codes[i]) for i in range(0, len(codes), 2))


def to_scaled(p, s, v):
    """Exact up to 18 digits; wider values rounded to precision 18 keeping as
    much of the scale as 18 - k allows (k: significant integer digits)."""
    if p <= SCALED_MAX:
        return scaled_line(0, p, s, int(v.scaleb(s)))
    k = int_digits(v)
    if k > SCALED_MAX:
        return str(RANGE)
    s2 = min(s, SCALED_MAX - k)
    r = round_half(v, s2)
    if int_digits(r) > SCALED_MAX - s2:
        return str(RANGE)
    return scaled_line(LOST if r != v else 0, SCALED_MAX, s2, int(r.scaleb(s2)))


def scaled_rescale(p, s, v, p2, s2):
    """(status, value) of a scaled value brought to (p2, s2)."""
    if p2 > SCALED_MAX or s2 > p2:
        return RANGE, None
    if p == p2 and s == s2:
        return 0, v
    x = Decimal(v).scaleb(-s)
    r = round_half(x, s2)
    nv = int(r.scaleb(s2))
    if not fits(nv, p2):
        return RANGE, None
    return (LOST if r != x else 0), nv


def scaled_add(pa, sa, va, pb, sb, vb, subtract):
    if subtract:
        vb = -vb
    if pa == pb and sa == sb:
        t = va + vb
        if fits(t, pa):
            return scaled_line(0, pa, sa, t)
        if pa + 1 > SCALED_MAX or sa != 0:
            return str(RANGE)
        return scaled_line(0, pa + 1, sa, t)
    S = max(sa, sb)
    P = max(pa - sa, pb - sb) + S
    if P > SCALED_MAX:
        S -= P - SCALED_MAX
        P = SCALED_MAX
    st_a, ra = scaled_rescale(pa, sa, va, P, S)
    st_b, rb = scaled_rescale(pb, sb, vb, P, S)
    if st_a < 0 or st_b < 0:
        return str(RANGE)
    lost = LOST in (st_a, st_b)
    t = ra + rb
    if fits(t, P):
        return scaled_line(LOST if lost else 0, P, S, t)
    if P + 1 <= SCALED_MAX and S == 0:
        return scaled_line(LOST if lost else 0, P + 1, S, t)
    if S == 0:
        return str(RANGE)
    q = int(round_half(Decimal(t).scaleb(-1), 0))
    lost = lost or t % 10 != 0
    return scaled_line(LOST if lost else 0, P, S - 1, q)


# ---- the digit-string calculator ------------------------------------------
#
# A number is (sign, digits, top): the counted digits as a string, the first
# weighing 10^top; its scale is len(digits) - top - 1, or 0. The driver
# prints "status sign exponent scale digits".

TEXT = -2511
EXP_MAX, EXP_MIN = 37, -38
ZERO_NUM = (0, "00", 0)
PLAIN_RE = re.compile(r"^[+-]?[0-9]*(\.[0-9]*)?$")
EXP_RE = re.compile(r"^[+-]?[0-9]+$")


def num_line(status, n=None):
    if status < 0:
        return str(status)
    sign, digits, top = n
    return "%d %d %d %d %s" % (status, sign, top, max(0, len(digits) - top - 1), digits)


def num_value(n):
    sign, digits, top = n
    return Decimal((sign, tuple(int(c) for c in digits), top - len(digits) + 1))


def num_of(v):
    """A non-zero Decimal as the form of its own coefficient and exponent."""
    t = v.as_tuple()
    digits = "".join(map(str, t.digits))
    return (t.sign, digits, v.adjusted())


def num_plain(text):
    """Plain text: the number within 38 places from its first integer digit
    (from the point, below 1), the rest cut; zero is "0"."""
    if not PLAIN_RE.match(text) or not any(c.isdigit() for c in text):
        return (TEXT,)
    sign = 1 if text.startswith("-") else 0
    body = text.lstrip("+-")
    ip, _, fp = body.partition(".")
    ip = ip.lstrip("0")
    if len(ip) > MAX_PREC:
        return (RANGE,)
    window = ip + fp[: MAX_PREC - len(ip)]
    top = len(ip) - 1
    stripped = window.lstrip("0")
    top -= len(window) - len(stripped)
    if not stripped:
        return (0, (0, "0", 0))
    return (0, (sign, stripped, top))


def num_text(text):
    """decnum_from_text."""
    if text == "":
        return (109, ZERO_NUM)
    k = min([i for i in (text.find("e"), text.find("E")) if i >= 0], default=-1)
    if k < 0:
        return num_plain(text)
    m = num_plain(text[:k])
    if m[0] < 0:
        return m
    if not EXP_RE.match(text[k + 1 :]):
        return (TEXT,)
    sign, digits, top = m[1]
    if set(digits) == {"0"}:
        return m
    top += int(text[k + 1 :])
    if top < EXP_MIN + 1 or top > EXP_MAX:
        return (RANGE,)
    if top - len(digits) + 1 < EXP_MIN:
        digits = digits[: top - EXP_MIN + 1]
    return (0, (sign, digits, top))


def num_round(n, p, s):
    """To p digits of which s after the point, half up, laid out with
    leading zeros."""
    if not (1 <= p <= MAX_PREC and s <= MAX_PREC):
        return (RANGE,)
    r = round_half(num_value(n), s)
    if abs(r) >= Decimal(10) ** (p - s):
        return (RANGE,)
    coefficient = int(abs(r).scaleb(s))
    return (0, (1 if r < 0 else 0, str(coefficient).rjust(p, "0"), p - s - 1))


def num_rescale(n, p, s):
    if not (1 <= p <= MAX_PREC and s <= p):
        return (RANGE,)
    return num_round(n, p, s)


def num_operand(token):
    text, _, ps = token.partition("/")
    r = num_text(text)
    if r[0] < 0 or not ps:
        return r
    p, s = map(int, ps.split("/"))
    return num_rescale(r[1], p, s)


def num_cut(v):
    """38 significant digits cut, and 38 fraction places; zero at 10^-38."""
    if v == 0:
        return (0, ZERO_NUM)
    sign, digits, top = num_of(v)
    digits = digits[:MAX_PREC]
    if top > EXP_MAX:
        return (RANGE,)
    if top <= EXP_MIN:
        return (0, ZERO_NUM)
    if top - len(digits) + 1 < EXP_MIN:
        digits = digits[: top - EXP_MIN + 1]
    return (0, (sign, digits, top))


def num_sum(a, b, subtract):
    """Exact, then half up at 38 significant digits."""
    va, vb = num_value(a), num_value(b)
    r = va - vb if subtract else va + vb
    if r == 0:
        return (0, ZERO_NUM)
    sign, digits, top = num_of(r)
    if len(digits) > MAX_PREC:
        q = r.quantize(Decimal(1).scaleb(top - MAX_PREC + 1), rounding=ROUND_HALF_UP)
        sign, digits, top = num_of(q)
        if len(digits) > MAX_PREC:
            digits = digits[:MAX_PREC]
    if top > EXP_MAX:
        return (RANGE,)
    return (0, (sign, digits, top))


def num_div(a, b):
    va, vb = num_value(a), num_value(b)
    if vb == 0:
        return (DIV_ZERO,)
    if va == 0:
        return (0, ZERO_NUM)
    ctx = decimal.Context(prec=MAX_PREC, rounding=ROUND_DOWN, Emax=10**6, Emin=-(10**6))
    q = ctx.divide(va, vb)
    if not ctx.flags[decimal.Inexact]:
        q = q.normalize(ctx)
    return num_cut(q)


# ---- operands ----------------------------------------------------------------


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)

    def ps(self, max_p=MAX_PREC):
        r = self.r
        if r.random() < 0.5:
            p = r.choice([g for g in GRID if g <= max_p])
            s = min(max(r.choice([0, 1, p - 1, p]), 0), p)
        else:
            p = r.randint(1, max_p)
            s = r.randint(0, p)
        return p, s

    def coefficient(self, n):
        """At most n digits, biased to nines, ties and zero."""
        r = self.r
        k = n if r.random() < 0.5 else r.randint(1, n)
        x = r.random()
        if x < 0.08:
            return 0
        if x < 0.3:
            digits = "9" * k
        elif x < 0.42:
            digits = "9" * (k - 1) + r.choice("0123456789")
        else:
            digits = "".join(r.choice("0123456789") for _ in range(k))
        if k >= 2 and r.random() < 0.2:
            tail = r.choice(["5", "50", "49", "51"])[: k - 1]
            digits = digits[: k - len(tail)] + tail
        return int(digits)

    def value(self, p, s):
        c = self.coefficient(p)
        v = Decimal(c).scaleb(-s)
        return -v if self.r.random() < 0.5 else v

    def text(self, v, p, s):
        """Plain text of v in DEC(p, s) (a zero may carry a minus sign)."""
        neg = v < 0 or (v == 0 and self.r.random() < 0.3)
        digits = str(int(abs(v).scaleb(s))).rjust(p, "0")
        ip, fp = digits[: p - s], digits[p - s :]
        if self.r.random() < 0.6:
            ip = ip.lstrip("0")
        body = ip + ("." + fp if s else ("." if self.r.random() < 0.3 else ""))
        if not ip and not s:
            body = "0"
        if body.startswith(".") and not fp:
            body = "0"
        return ("-" if neg else ("+" if self.r.random() < 0.1 else "")) + body

    def operand(self, max_p=MAX_PREC, ps=None):
        p, s = ps if ps else self.ps(max_p)
        v = self.value(p, s)
        return p, s, v, "%d %d %s" % (p, s, self.text(v, p, s))

    def number_text(self):
        """Any plain number text: leading and trailing zeros, long runs."""
        r = self.r
        sign = r.choice(["", "", "-", "+"])
        n_int = r.choice([0, 1, 2, 5, 9, 18, 19, 30, 37, 38, 39, 40])
        n_frac = r.choice([0, 1, 2, 5, 12, 20, 37, 38, 39, 45])
        if r.random() < 0.7:
            # mostly texts that fit 38 digits
            while n_int + n_frac > MAX_PREC and n_int > 0:
                n_frac //= 2
                n_int = min(n_int, MAX_PREC)
        ip = "0" * r.choice([0, 0, 1, 3]) + "".join(r.choice("09123456789") for _ in range(n_int))
        fp = "".join(r.choice("0512349") for _ in range(n_frac))
        fp += "0" * r.choice([0, 0, 2])
        if not ip and not fp:
            ip = "0"
        dot = "." if fp or r.random() < 0.2 else ""
        return sign + ip + dot + fp

    def sci_text(self):
        r = self.r
        mant = self.number_text()
        if r.random() < 0.2:
            mant = mant.rstrip(".") or "0"
        e = r.choice([0, 1, -1, 2, -2, 36, 37, 38, -37, -38, -39, 50, -60, 76, 77, -77, r.randint(-90, 90)])
        es = str(abs(e))
        if r.random() < 0.2:
            es = "00" + es
        sign = "-" if e < 0 else r.choice(["", "+"])
        return mant + r.choice("Ee") + sign + es


    def num_token(self):
        """Calculator operand text: plain or with an exponent, sometimes
        rescaled to a DEC(p, s) after it is read."""
        r = self.r
        x = r.random()
        if x < 0.5:
            p, s = self.ps()
            v = self.value(p, s)
            t = self.text(v, p, s)
        elif x < 0.75:
            t = self.sci_text()
        else:
            t = self.number_text()
        if r.random() < 0.15:
            p, s = self.ps()
            t += "/%d/%d" % (p, s)
        return t

    def bad_text(self):
        r = self.r
        return r.choice(["+", "-", ".", "-.", "1e", "1E+", "e5", "1.2.3", "12a", "1e5x", "--1", "1e2.5", "0x10"])

# ---- the cases ---------------------------------------------------------------


def cases(seed):
    g = Gen(seed)
    r = g.r
    out = []

    for _ in range(CASES):
        t = g.sci_text() if r.random() < 0.4 else g.number_text()
        res = from_text(t)
        out.append(("T " + t, dec_line(*res) if res[0] >= 0 else str(res[0])))

    for _ in range(CASES):
        p, s = g.ps()
        x = r.random()
        if x < 0.4:
            # a value of about the target's size, with its text in either form
            q, f, v, _ = g.operand(ps=(p, min(p, s + r.randint(0, 3))))
            t = str(v.scaleb(-r.randint(-3, 3))) if r.random() < 0.5 else g.text(v, q, f)
        else:
            t = g.sci_text() if x < 0.7 else g.number_text()
        res = parse_ps(p, s, t)
        out.append(("P %d %d %s" % (p, s, t), dec_line(*res) if res[0] >= 0 else str(res[0])))

    for _ in range(CASES):
        pa, sa, va, ta = g.operand()
        if r.random() < 0.2:
            pb, sb, vb, tb = pa, sa, va, ta
        else:
            pb, sb, vb, tb = g.operand()
        out.append(("C %s %s" % (ta, tb), str(compare(va, vb))))

    for op in "AS":
        for _ in range(CASES):
            pa, sa, va, ta = g.operand()
            pb, sb, vb, tb = g.operand(ps=(pa, sa) if r.random() < 0.3 else None)
            out.append(("%s %s %s" % (op, ta, tb), add(pa, sa, va, pb, sb, vb, op == "S")))

    for _ in range(CASES):
        w = r.randint(0, 1)
        pa, sa, va, ta = g.operand()
        pb, sb, vb, tb = g.operand()
        res = mul(sa, va, sb, vb, w)
        out.append(("M %d %s %s" % (w, ta, tb), dec_line(*res) if res[0] >= 0 else str(res[0])))

    for _ in range(CASES):
        pa, sa, va, ta = g.operand()
        pb, sb, vb, tb = g.operand()
        while vb == 0 and r.random() < 0.8:
            pb, sb, vb, tb = g.operand()
        res = div(va, vb)
        out.append(("D %s %s" % (ta, tb), dec_line(*res) if res[0] >= 0 else str(res[0])))

    for _ in range(CASES):
        pa, sa, va, ta = g.operand()
        p, s = g.ps()
        if r.random() < 0.05:
            p, s = r.choice([(0, 0), (39, 0), (5, 6)])
        res = rescale(va, p, s)
        out.append(("R %s %d %d" % (ta, p, s), dec_line(*res) if res[0] >= 0 else str(res[0])))

    edges = [INT64_MAX, INT64_MIN, INT64_MAX + 1, INT64_MIN - 1, 10**18, -(10**19)]
    for _ in range(CASES):
        if r.random() < 0.3:
            x = r.choice(edges) + r.randint(-3, 3)
            s = r.randint(0, 5)
            v = Decimal(x) + Decimal(r.randint(0, 10**s - 1)).scaleb(-s) * (1 if x >= 0 else -1)
            p = int_digits(v) + s
            ta = "%d %d %s" % (p, s, g.text(v, p, s))
        else:
            pa, sa, v, ta = g.operand()
        out.append(("I " + ta, to_int64(v)))

    for _ in range(CASES):
        p, s = g.ps()
        va, vb = g.value(p, s), g.value(p, s)
        if r.random() < 0.2:
            vb = va
        fa, fb = form_text(va, p, s), form_text(vb, p, s)
        line = "K %d %d %s %s" % (p, s, g.text(va, p, s), g.text(vb, p, s))
        out.append((line, "%s %s %s %d %d %s %d" % (packed_hex(fa), packed_hex(fb), fa, p, s, fb, compare(va, vb))))

    for _ in range(CASES):
        pa, sa, va, ta = g.operand()
        out.append(("X " + ta, to_scaled(pa, sa, va)))

    def scaled_operand(ps=None):
        p, s = ps if ps else g.ps(SCALED_MAX)
        v = int(g.value(p, s).scaleb(s))
        return p, s, v

    for _ in range(CASES):
        p, s, v = scaled_operand()
        x = Decimal(v).scaleb(-s)
        out.append(("F %d %d %d" % (p, s, v), dec_line(*(ZERO_FORM if v == 0 else (0, x, p, s)))))

    for _ in range(CASES):
        p, s, v = scaled_operand()
        p2, s2 = g.ps(SCALED_MAX)
        if r.random() < 0.05:
            p2, s2 = r.choice([(19, 0), (5, 6), (0, 0)])
        st, nv = scaled_rescale(p, s, v, p2, s2)
        out.append(("Y %d %d %d %d %d" % (p, s, v, p2, s2), scaled_line(st, p2, s2, nv)))

    for op in "ZW":
        for _ in range(CASES):
            pa, sa, va = scaled_operand()
            pb, sb, vb = scaled_operand((pa, sa) if r.random() < 0.3 else None)
            line = "%s %d %d %d %d %d %d" % (op, pa, sa, va, pb, sb, vb)
            out.append((line, scaled_add(pa, sa, va, pb, sb, vb, op == "W")))

    # The digit-string calculator.
    def line_of(res):
        return num_line(*res) if res[0] >= 0 else str(res[0])

    for _ in range(CASES):
        x = r.random()
        t = g.bad_text() if x < 0.05 else (g.sci_text() if x < 0.45 else g.number_text())
        out.append(("t " + t, line_of(num_text(t))))

    def operands(n):
        while True:
            toks = [g.num_token() for _ in range(n)]
            res = [num_operand(t) for t in toks]
            if all(x[0] >= 0 for x in res) or r.random() < 0.02:
                return toks, res

    for op in "asmd":
        for _ in range(CASES):
            (ta, tb), (ra, rb) = operands(2)
            if op == "d":
                while rb[0] >= 0 and num_value(rb[1]) == 0 and r.random() < 0.8:
                    (ta, tb), (ra, rb) = operands(2)
            if ra[0] < 0 or rb[0] < 0:
                want = "E"
            elif op in "as":
                want = line_of(num_sum(ra[1], rb[1], op == "s"))
            elif op == "m":
                want = line_of(num_cut(num_value(ra[1]) * num_value(rb[1])))
            else:
                want = line_of(num_div(ra[1], rb[1]))
            out.append(("%s %s %s" % (op, ta, tb), want))

    for _ in range(CASES):
        (ta,), (ra,) = operands(1)
        p, s = g.ps()
        if r.random() < 0.05:
            p, s = r.choice([(0, 0), (39, 0), (5, 6)])
        want = "E" if ra[0] < 0 else line_of(num_rescale(ra[1], p, s))
        out.append(("r %s %d %d" % (ta, p, s), want))

    for _ in range(CASES):
        if r.random() < 0.3:
            x = r.choice(edges) + r.randint(-3, 3)
            ta = str(x) + r.choice(["", ".5", ".999", "E0"])
        else:
            (ta,), _ = operands(1)
        ra = num_operand(ta)
        out.append(("i " + ta, "E" if ra[0] < 0 else to_int64(num_value(ra[1]))))

    for _ in range(CASES):
        (ta, tb), (ra, rb) = operands(2)
        if r.random() < 0.2:
            tb, rb = ta + ("/38/%d" % r.randint(0, 20) if "/" not in ta and "e" not in ta.lower() else ""), ra
            rb = num_operand(tb)
        if ra[0] < 0 or rb[0] < 0:
            want = "E"
        else:
            want = str(compare(num_value(ra[1]), num_value(rb[1])))
        out.append(("c %s %s" % (ta, tb), want))
    return out


if __name__ == "__main__":
    sys.exit(xcheck_run.main(__doc__, DEFAULT_SEED, cases))
