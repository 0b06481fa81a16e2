#!/usr/bin/env python3
"""Cross-check of value comparison, stored forms and conversions against
Python's decimal, datetime and struct modules.

The script builds every value's stored bytes itself (struct for integers,
REAL and FLOAT; its own nibble packing of DEC; its own bit packing of the
date types), hands them to the driver with their headers, and checks:

  - comparisons of numbers of every exact type against exact Decimals, and
    of REAL and FLOAT outside the tolerance band as exact Decimals too;
  - comparisons of dates, times and timestamps (and date literals) against
    datetime;
  - comparisons of character values against their bytes without trailing
    blanks and with ASCII capitals folded;
  - the key comparisons of one type;
  - the stored bytes of every store against struct and the packers here;
  - the approximate-number text against '%.32E';
  - val_to_int64 against Decimal truncation.

Not checked here (the unit tests pin them): the asymmetric cells of the
comparison table, the outcome codes, the tolerance band itself, and text to
FLOAT.

    val_xcheck.py DRIVER [--seed N]
"""
import datetime
import decimal
import math
import random
import struct
import sys
from decimal import Decimal, ROUND_DOWN, ROUND_HALF_UP

import xcheck_run

DEFAULT_SEED = 21130
INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1

CHAR, CHARV, VARCHAR, BIT = 0, 1, 2, 3
TINYINT, SMALLINT, INTEGER, BIGINT, DEC, REAL, FLOAT = 5, 6, 7, 8, 9, 10, 11
DATE, TIME, TIMESTAMP, TEXT, DEC8 = 14, 15, 16, 19, 22
INT_RANGE = {BIT: (0, 1), TINYINT: (-128, 127), SMALLINT: (-32768, 32767),
             INTEGER: (-(2**31), 2**31 - 1), BIGINT: (INT64_MIN, INT64_MAX)}
INT_FORMAT = {TINYINT: "<b", SMALLINT: "<h", INTEGER: "<i", BIGINT: "<q"}
APPROX = (REAL, FLOAT)

decimal.setcontext(decimal.Context(prec=400, rounding=ROUND_HALF_UP, Emax=10**6, Emin=-(10**6)))


def token(t, decl, scale, data, flag=0):
    return "%d:%d:%d:%d:%s" % (t, decl, scale, flag, data.hex().upper() if data else "-")


def sign(x):
    return (x > 0) - (x < 0)


# ---- the stored forms, written from the layout tables --------------------

NIBBLE = {str(d): d for d in range(10)}
NIBBLE.update({".": 10, "+": 11, "-": 12})


def dec_text(v, p, s):
    """The digit form's text of v at DEC(p, s): sign, p - s digits, '.', s digits."""
    c = int(abs(v).scaleb(s))
    digits = str(c).rjust(p, "0")
    assert len(digits) == p
    return ("-" if v < 0 else "+") + digits[: p - s] + "." + digits[p - s:]


def pack_dec(v, p, s):
    t = dec_text(v, p, s)
    out = bytearray()
    for i in range(0, len(t), 2):
        lo = NIBBLE[t[i]]
        hi = NIBBLE[t[i + 1]] if i + 1 < len(t) else 15
        out.append(lo | hi << 4)
    return bytes(out)


def pack_bits(fields, size):
    v, at = 0, 0
    for value, width in fields:
        v |= value << at
        at += width
    return v.to_bytes(size, "little")


def pack_date(y, m, d):
    return pack_bits([(y, 15), (m, 4), (d, 5)], 3)


def pack_time(h, mi, s, us):
    return pack_bits([(h, 5), (mi, 6), (s, 6), (us, 20)], 5)


def exact(x):
    return Decimal(x) if not isinstance(x, Decimal) else x


def f32(x):
    return struct.unpack(">f", struct.pack(">f", x))[0]


# ---- operands --------------------------------------------------------------


class Num:
    """A numeric operand: its token, its kind and its exact value."""

    def __init__(self, kind, tok, value):
        self.kind, self.tok, self.value = kind, tok, value


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)

    def anchor(self):
        r = self.r
        pick = r.random()
        if pick < 0.25:
            return Decimal(r.choice([0, 1, -1, 2**31 - 1, -(2**31), 2**31, 2**63 - 1, -(2**63), 2**63,
                                     10**9, -(10**9), 10**18, 10**18 - 1, 127, -128, 32767, -32768, 255]))
        if pick < 0.35:
            return Decimal(r.choice(["0.5", "-0.5", "2147483647.5", "-2147483648.1", "999999999.99",
                                     "9223372036854775807.5", "-9223372036854775808.5", "999999999999999999.9",
                                     "0.001", "-0.001", "1.5", "12.25"]))
        n = r.randint(1, 24)
        s = r.randint(0, min(n, 8))
        c = r.randint(0, 10**n - 1)
        return Decimal(c * r.choice([1, -1])).scaleb(-s)

    def near(self, v):
        """v, or a neighbour of v at a small unit."""
        r = self.r
        if r.random() < 0.5:
            return v
        unit = Decimal(1).scaleb(-r.randint(0, 6))
        return v + unit * r.choice([-1, 1])

    def number(self, kind, v):
        r = self.r
        if kind in INT_RANGE:
            lo, hi = INT_RANGE[kind]
            n = int(v.to_integral_value(rounding=ROUND_DOWN))
            if not lo <= n <= hi:
                n = r.randint(lo, hi) if r.random() < 0.5 else (lo if n < lo else hi)
            if kind == BIT:
                return Num(kind, token(BIT, 0, 0, bytes([n])), Decimal(n))
            return Num(kind, token(kind, 0, 0, struct.pack(INT_FORMAT[kind], n)), Decimal(n))
        if kind in (DEC, DEC8):
            max_p = 38 if kind == DEC else 18
            s = r.randint(0, 10)
            q = v.quantize(Decimal(1).scaleb(-s), rounding=ROUND_DOWN)
            ints = len(str(int(abs(q)))) if int(abs(q)) else 0
            if ints + s > max_p:
                s = max(0, min(s, max_p - ints))
                q = v.quantize(Decimal(1).scaleb(-s), rounding=ROUND_DOWN)
                ints = len(str(int(abs(q)))) if int(abs(q)) else 0
                if ints + s > max_p:
                    q = Decimal(r.randint(-999, 999)).scaleb(-min(s, 3))
                    s = min(s, 3)
            ints = len(str(int(abs(q)))) if int(abs(q)) else 0
            p = min(max_p, max(1, ints + s) + r.randint(0, 3))
            if kind == DEC:
                return Num(kind, token(DEC, p, s, pack_dec(q, p, s), r.randint(0, 1)), q)
            return Num(kind, token(DEC8, p, s, struct.pack("<q", int(q.scaleb(s))), r.randint(0, 1)), q)
        d = float(v) if abs(v) < Decimal("1e300") else 1e300
        if r.random() < 0.3:
            d = math.nextafter(d, r.choice([-math.inf, math.inf]))
        if kind == REAL:
            if abs(d) > 3.4e38:
                d = math.copysign(3.4e38, d)
            d = f32(d)
            return Num(kind, token(REAL, 0, 0, struct.pack(">f", d)), exact(d))
        return Num(kind, token(FLOAT, 0, 0, struct.pack(">d", d)), exact(d))

    def num_text(self, v):
        r = self.r
        t = str(v) if "E" not in str(v) else format(v, "f")
        if t.startswith("-") is False and r.random() < 0.2:
            t = "+" + t
        if r.random() < 0.2:
            t = ("-" + "00" + t[1:]) if t.startswith("-") else "00" + t.lstrip("+")
        return " " * r.randint(0, 2) + t + " " * r.randint(0, 2)


def approx_outside_band(a, b):
    """False when the pair lies where the tolerance decides."""
    if a.kind not in APPROX and b.kind not in APPROX:
        return True
    band = Decimal("1e-6") if REAL in (a.kind, b.kind) else Decimal("1e-13")
    x, y = a.value, b.value
    if x == 0 or y == 0:
        return abs(x + y) > band
    return abs(x - y) > band * max(abs(x), abs(y))


def number_cases(g, count):
    kinds = [BIT, TINYINT, SMALLINT, INTEGER, BIGINT, DEC, DEC8, REAL, FLOAT]
    out = []
    while len(out) < count:
        v = g.anchor()
        ka, kb = g.r.choice(kinds), g.r.choice(kinds)
        a = g.number(ka, v)
        b = g.number(kb, g.near(v) if g.r.random() < 0.7 else g.anchor())
        if not approx_outside_band(a, b):
            continue
        out.append(("c %s %s" % (a.tok, b.tok), str(sign(a.value - b.value))))
        if ka == kb and ka not in APPROX and ka != DEC8 and ka != BIT:
            out.append(("k %s %s" % (a.tok, b.tok), str(sign(a.value - b.value))))
        if ka == kb and ka in APPROX:
            # The key form: the sign of the difference, no tolerance.
            out.append(("k %s %s" % (a.tok, b.tok), str(sign(a.value - b.value))))
    # Number text against DEC and DEC8, both ways.
    for _ in range(count // 4):
        v = g.anchor()
        if len(str(abs(v)).replace(".", "")) > 30:
            continue
        t = g.num_text(g.near(v))
        text = Num(VARCHAR, token(VARCHAR, 100, 0, t.encode()), Decimal(t.strip()))
        b = g.number(g.r.choice([DEC, DEC8]), v)
        want = sign(text.value - b.value)
        out.append(("c %s %s" % (text.tok, b.tok), str(want)))
        out.append(("c %s %s" % (b.tok, text.tok), str(-want)))
    return out


# ---- characters ------------------------------------------------------------

ALPHABET = b"aAbBzZ[_`{~ 09\xe4\x00"


def fold(b):
    return bytes(c + 32 if 65 <= c <= 90 else c for c in b)


def char_operand(g, base):
    r = g.r
    t = bytearray(base)
    pick = r.random()
    if pick < 0.3:
        t = bytearray(fold(t) if r.random() < 0.5 else t.upper())
    elif pick < 0.5:
        t += b" " * r.randint(1, 3)
    elif pick < 0.7 and t:
        t[r.randrange(len(t))] = r.choice(ALPHABET)
    elif pick < 0.8:
        t = t[: r.randint(0, len(t))]
    kind = r.choice([CHAR, CHARV, VARCHAR, VARCHAR, TEXT])
    if kind == TEXT:
        t = bytes(t).replace(b"\x00", b"x")
        data = b"\x01" + struct.pack("<I", len(t)) + t
        return kind, token(TEXT, 0, 0, data), bytes(t)
    if kind == CHARV:
        t = bytes(t).rstrip(b" ")
    decl = len(t) + r.randint(0, 4)
    if kind == CHAR:
        t = bytes(t).ljust(decl, b" ")
    return kind, token(kind, decl, 0, bytes(t)), bytes(t)


def char_cases(g, count):
    out = []
    for _ in range(count):
        base = bytes(g.r.choice(ALPHABET) for _ in range(g.r.randint(0, 12)))
        ka, ta, a = char_operand(g, base)
        kb, tb, b = char_operand(g, base if g.r.random() < 0.8 else b"")
        if ka == TEXT and kb == TEXT:
            want = sign((a > b) - (a < b))
        else:
            x, y = fold(a.rstrip(b" ")), fold(b.rstrip(b" "))
            want = (x > y) - (x < y)
        out.append(("c %s %s" % (ta, tb), str(want)))
        if ka != TEXT and kb != TEXT:
            out.append(("k %s %s" % (ta, tb), str(want)))
    return out


# ---- dates -----------------------------------------------------------------


def rand_datetime(g):
    r = g.r
    y = r.choice([1, 1900, 1999, 2000, 9999, r.randint(1, 9999), r.randint(1000, 9999)])
    m = r.randint(1, 12)
    d = r.randint(1, [31, 29 if y % 4 == 0 and (y % 100 != 0 or y % 400 == 0) else 28, 31, 30, 31, 30, 31, 31,
                      30, 31, 30, 31][m - 1])
    us = r.choice([0, 0, r.randint(0, 999999)])
    return datetime.datetime(y, m, d, r.randint(0, 23), r.randint(0, 59), r.randint(0, 59), us)


def date_operand(g, dt):
    kind = g.r.choice([DATE, TIME, TIMESTAMP])
    if kind == DATE:
        return kind, token(DATE, 0, 0, pack_date(dt.year, dt.month, dt.day)), datetime.datetime(dt.year, dt.month,
                                                                                               dt.day)
    if kind == TIME:
        return kind, token(TIME, 0, 0, pack_time(dt.hour, dt.minute, dt.second, dt.microsecond)), dt.replace(
            year=1900, month=1, day=1)
    return kind, token(TIMESTAMP, 0, 0, pack_date(dt.year, dt.month, dt.day) + pack_time(
        dt.hour, dt.minute, dt.second, dt.microsecond)), dt


def date_cases(g, count):
    out = []
    for _ in range(count):
        a_dt = rand_datetime(g)
        b_dt = a_dt if g.r.random() < 0.4 else (a_dt + datetime.timedelta(microseconds=g.r.choice(
            [1, -1, 1000000, -86400000000])) if g.r.random() < 0.5 else rand_datetime(g))
        if not datetime.datetime(1, 1, 1) <= b_dt <= datetime.datetime(9999, 12, 31, 23, 59, 59, 999999):
            b_dt = a_dt
        ka, ta, a = date_operand(g, a_dt)
        kb, tb, b = date_operand(g, b_dt)
        want = -5 if {ka, kb} == {DATE, TIME} else (a > b) - (a < b)
        out.append(("c %s %s" % (ta, tb), str(want)))
        if ka == kb:
            out.append(("k %s %s" % (ta, tb), str(want)))
        # A date literal on either side of a date value.
        if a_dt.year >= 1000:
            lit = a_dt.strftime("%Y-%m-%d") if g.r.random() < 0.4 else a_dt.strftime("%Y-%m-%d %H:%M:%S")
            parsed = datetime.datetime.strptime(lit, "%Y-%m-%d %H:%M:%S" if " " in lit else "%Y-%m-%d")
            if " " in lit and a_dt.microsecond and g.r.random() < 0.5:
                lit += ".%06d" % a_dt.microsecond
                parsed = parsed.replace(microsecond=a_dt.microsecond)
            tl = token(VARCHAR, 40, 0, lit.encode())
            want = (parsed > b) - (parsed < b)
            out.append(("c %s %s" % (tl, tb), str(want)))
            out.append(("c %s %s" % (tb, tl), str(-want)))
    return out


# ---- stored forms ------------------------------------------------------------


def store_cases(g, count):
    r = g.r
    out = []
    for _ in range(count):
        pick = r.randrange(7)
        if pick == 0:
            kind = r.choice([TINYINT, SMALLINT, INTEGER, BIGINT])
            lo, hi = INT_RANGE[kind]
            n = r.choice([lo, hi, 0, -1, r.randint(lo, hi)])
            out.append(("p %d 0 0 %d" % (kind, n), "0 " + struct.pack(INT_FORMAT[kind], n).hex().upper()))
        elif pick in (1, 2):
            kind = REAL if pick == 1 else FLOAT
            d = r.choice([r.uniform(-1e6, 1e6), 3.4028234663852886e38, 3.4028235677973366e38,
                          math.nextafter(3.4028235677973366e38, 0), -1e39, 1e-45, 1e-46, 0.0, -0.0, math.inf,
                          math.nan, 1e308, r.uniform(-1, 1) * 10 ** r.randint(-300, 300)])
            bits = struct.pack(">d", d).hex().upper()
            if not math.isfinite(d):
                want = "-2502"
            else:
                try:
                    want = "0 " + struct.pack(">f" if kind == REAL else ">d", d).hex().upper()
                except OverflowError:
                    want = "-2502"
            out.append(("p %d 0 0 %s" % (kind, bits), want))
        elif pick == 3:
            p = r.choice([0, 39] if r.random() < 0.05 else list(range(1, 39)))
            s = r.randint(0, max(p, 0)) if r.random() < 0.95 else p + 1
            v = g.anchor()
            v = v + Decimal(r.randint(0, 999)).scaleb(-r.randint(3, 12)) * (1 if v >= 0 else -1)
            t = format(v, "f")
            if len(t.replace("-", "").replace(".", "").lstrip("0")) > 38:
                continue
            if not (1 <= p <= 38 and s <= p):
                want = "-2502"
            else:
                q = v.quantize(Decimal(1).scaleb(-s), rounding=ROUND_HALF_UP)
                want = "-2502" if abs(q) >= Decimal(10) ** (p - s) else "0 " + pack_dec(q, p, s).hex().upper()
            out.append(("p %d %d %d %s" % (DEC, p, s, t), want))
        elif pick == 4:
            p = r.randint(1, 18)
            s = r.randint(0, p)
            c = r.randint(0, 10 ** r.randint(1, 17) - 1) * r.choice([1, -1])
            v = Decimal(c).scaleb(-r.randint(0, 8))
            t = format(v, "f")
            q = v.quantize(Decimal(1).scaleb(-s), rounding=ROUND_HALF_UP)
            want = "-2502" if abs(q) >= Decimal(10) ** (p - s) else "0 " + struct.pack(
                "<q", int(q.scaleb(s))).hex().upper()
            out.append(("p %d %d %d %s" % (DEC8, p, s, t), want))
        else:
            kind = r.choice([DATE, TIME, TIMESTAMP])
            dt = rand_datetime(g)
            f = [dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second, dt.microsecond]
            if r.random() < 0.15:
                zero = {DATE: 2, TIME: 4, TIMESTAMP: 6}[kind]
                f[:zero] = [0] * zero
                if kind == TIMESTAMP:
                    f[6] &= ~0xFF if r.random() < 0.5 else 0xFFFFFF
            if kind == DATE:
                zero = f[0] == 0 and f[1] == 0
                data = pack_date(*f[:3])
            elif kind == TIME:
                zero = f[0] == 0 and f[1] == 0 and f[2] == 0 and f[3] == 0
                data = pack_time(*f[3:])
            else:
                zero = all(x == 0 for x in f[:6]) and f[6] & 0xFF == 0
                data = pack_date(*f[:3]) + pack_time(*f[3:])
            want = "-2524" if zero else "0 " + data.hex().upper()
            out.append(("p %d 0 0 %s" % (kind, " ".join(map(str, f))), want))
    return out


# ---- conversions -------------------------------------------------------------


def approx_text(x):
    if not math.isfinite(x):
        return "-2502"
    if x == 0:
        return "0 0E0"
    s = "%.32E" % x
    mantissa, exponent = s.split("E")
    mantissa = mantissa.rstrip("0").rstrip(".")
    neg = exponent.startswith("-")
    digits = exponent.lstrip("+-").lstrip("0") or "0"
    return "0 " + mantissa + "E" + ("-" if neg else "") + digits


def random_double(r):
    pick = r.random()
    if pick < 0.1:
        return r.choice([0.0, -0.0, math.inf, -math.inf, math.nan, 5e-324, 2.0**63, -2.0**63, 1e308])
    if pick < 0.5:
        return r.uniform(-1, 1) * 10 ** r.randint(-320, 308)
    return struct.unpack(">d", r.getrandbits(64).to_bytes(8, "big"))[0]


def conversion_cases(g, count):
    r = g.r
    out = []
    for _ in range(count):
        d = random_double(r)
        if r.random() < 0.4 and math.isfinite(d):
            d = f32(max(-3.4e38, min(3.4e38, d)))
            out.append(("a " + token(REAL, 0, 0, struct.pack(">f", d)), approx_text(d)))
        else:
            out.append(("a " + token(FLOAT, 0, 0, struct.pack(">d", d)), approx_text(d)))
    for _ in range(count):
        pick = r.randrange(4)
        if pick == 0:
            d = r.choice([2.0**63, -2.0**63, math.nextafter(2.0**63, 0), math.nextafter(-2.0**63, -math.inf),
                          math.nan, math.inf, random_double(r), r.uniform(-1e19, 1e19), r.uniform(-10, 10)])
            if r.random() < 0.3 and math.isfinite(d) and abs(d) < 3e38:
                d = f32(d)
                tok = token(REAL, 0, 0, struct.pack(">f", d))
            else:
                tok = token(FLOAT, 0, 0, struct.pack(">d", d))
            if not math.isfinite(d) or not -(2.0**63) <= d < 2.0**63:
                want = "-2502 -1"
            else:
                want = "0 %d" % int(d)
            out.append(("i " + tok, want))
        elif pick in (1, 2):
            v = g.anchor()
            if pick == 1:
                n = g.number(DEC, v)
            else:
                t = g.num_text(g.near(v))
                if len(t.strip().lstrip("+-").replace(".", "").lstrip("0")) > 38:
                    continue
                n = Num(VARCHAR, token(VARCHAR, 100, 0, t.encode()), Decimal(t.strip()))
            i = int(n.value.to_integral_value(rounding=ROUND_DOWN))
            want = "0 %d" % i if INT64_MIN <= i <= INT64_MAX else "-2502 -1"
            out.append(("i " + n.tok, want))
        else:
            n = g.number(DEC8, g.anchor())
            i = int(n.value.to_integral_value(rounding=ROUND_DOWN))
            out.append(("i " + n.tok, "%d %d" % (114 if n.value != i else 0, i)))
    return out


def cases(seed):
    import val_xcheck_ops
    g = Gen(seed)
    return (number_cases(g, 12000) + char_cases(g, 4000) + date_cases(g, 3000) + store_cases(g, 6000) +
            conversion_cases(g, 3000) + val_xcheck_ops.cases(g))


if __name__ == "__main__":
    sys.exit(xcheck_run.main(__doc__, DEFAULT_SEED, cases))
