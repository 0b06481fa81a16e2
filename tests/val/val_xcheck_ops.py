"""Cases of the value operators, CAST and the display text for the value
cross-check (val_xcheck.py), each with the outcome computed independently:
integers as exact Python integers (and the double product the BIGINT rules
test), DEC with decimal, REAL and FLOAT with floats and struct, dates with
datetime, interval re-splits with total microseconds.

An outcome line is the status, then "-" when nothing was written, "NULL", or
the destination's decl_len, scale and data bytes in hexadecimal.
"""
import datetime
import math
import struct
from decimal import Decimal, Context, ROUND_DOWN, ROUND_HALF_UP

from val_xcheck import (BIGINT, DATE, DEC, FLOAT, INTEGER, INT_FORMAT, INT_RANGE, REAL, SMALLINT, TIMESTAMP,
                        TINYINT, VARCHAR, INT64_MIN, INT64_MAX, Num, dec_text, f32, pack_date, pack_dec, pack_time,
                        rand_datetime, token)

BINARY, VARBINARY, IV_YM, IV_DT = 17, 18, 20, 21
INT_KINDS = (TINYINT, SMALLINT, INTEGER, BIGINT)
WIDTH = {TINYINT: 1, SMALLINT: 2, INTEGER: 4, BIGINT: 8}
I32 = (-(2**31), 2**31 - 1)
REAL_OVERFLOW = 340282356779733661637539395458142568448.0


def dest(t, decl=0, scale=0, flag=0):
    return "%d:%d:%d:%d" % (t, decl, scale, flag)


def written(status, data, decl=0, scale=0):
    return "%d %d %d %s" % (status, decl, scale, data.hex().upper())


def unwritten(status):
    return "%d -" % status


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def wrap(n, bits):
    n &= (1 << bits) - 1
    return n - (1 << bits) if n >> (bits - 1) else n


def int_operand(r):
    kind = r.choice(INT_KINDS)
    lo, hi = INT_RANGE[kind]
    n = r.choice([lo, hi, 0, 1, -1, 2, -2, r.randint(lo, hi), r.randint(-1000, 1000),
                  r.randint(-(2**32), 2**32), 2**31, -(2**31), 2**32, 1317624576693539401, 7])
    n = max(lo, min(hi, n))
    return Num(kind, token(kind, 0, 0, struct.pack(INT_FORMAT[kind], n)), n)


def int_expect(op, x, y, kind):
    """The outcome of x op y into an integer destination of kind."""
    if op in "/%" and y == 0:
        return unwritten(-2503)
    if op == "/" and x == INT64_MIN and y == -1:
        return unwritten(-2502)
    if op == "+":
        exact = x + y
    elif op == "-":
        exact = x - y
    elif op == "*":
        exact = x * y
    else:
        q = trunc_div(x, y)
        exact = q if op == "/" else x - y * q
    bits = 8 * WIDTH[kind]
    if kind == BIGINT:
        bad = not INT64_MIN <= exact <= INT64_MAX
        if op == "*":
            p = float(x) * float(y)
            bad = bad or exact == INT64_MIN or not -(2.0**63) <= p < 2.0**63
        if bad:
            return unwritten(-2502)
        return written(0, struct.pack("<q", exact))
    lo, hi = INT_RANGE[kind]
    status = 0 if lo <= exact <= hi else -2502
    return written(status, struct.pack(INT_FORMAT[kind], wrap(exact, bits)))


def integer_cases(g, count):
    r = g.r
    out = []
    for _ in range(count):
        a, b = int_operand(r), int_operand(r)
        op = r.choice("+-*/%")
        kind = r.choice(INT_KINDS + (BIGINT, BIGINT))
        out.append(("o %s %s %s %s" % (op, dest(kind), a.tok, b.tok), int_expect(op, int(a.value), int(b.value), kind)))
    return out


# ---- DEC --------------------------------------------------------------------

NIBBLE_CHAR = "0123456789.+-"


def unpack_dec(h):
    """The digit text of a stored DEC's hexadecimal bytes."""
    b = bytes.fromhex(h)
    t = ""
    for x in b:
        for n in (x & 15, x >> 4):
            if n == 15:
                return t
            t += NIBBLE_CHAR[n]
    return t


def dec_operand(g):
    r = g.r
    digits = r.randint(1, 18)
    s = r.randint(0, min(digits, 10))
    c = r.choice([0, 1, 5, 10**digits - 1, r.randint(0, 10**digits - 1)])
    v = Decimal(c * r.choice([1, -1])).scaleb(-s)
    p = min(38, digits + r.randint(0, 2))
    return Num(DEC, token(DEC, p, s, pack_dec(v, p, s)), v)


def dec_cases(g, count):
    """DEC arithmetic against exact decimals; the quotient cut at 38
    significant digits, results rescaled half away from zero (flag 0) or kept
    whole (flag 1, whose header must describe its digit text)."""
    r = g.r
    cut38 = Context(prec=38, rounding=ROUND_DOWN)
    out = []
    for _ in range(count):
        a, b = dec_operand(g), dec_operand(g)
        op = r.choice("+-*/")
        flag = r.random() < 0.3
        if op == "/" and b.value == 0:
            out.append(("o / %s %s %s" % (dest(DEC, 10, 2), a.tok, b.tok), unwritten(-2503)))
            continue
        if op == "+":
            exact = a.value + b.value
        elif op == "-":
            exact = a.value - b.value
        elif op == "*":
            exact = a.value * b.value
        else:
            exact = cut38.divide(a.value, b.value)
            # No digit beyond the 38th place after the point.
            exact = exact.quantize(Decimal(1).scaleb(-38), rounding=ROUND_DOWN) if exact.adjusted() < 0 else exact
        if flag:
            out.append(("o %s %s %s %s" % (op, dest(DEC, 0, 0, 1), a.tok, b.tok), FlagDec(exact)))
            continue
        p = r.randint(1, 38)
        s = r.randint(0, p)
        q = exact.quantize(Decimal(1).scaleb(-s), rounding=ROUND_HALF_UP)
        line = "o %s %s %s %s" % (op, dest(DEC, p, s), a.tok, b.tok)
        if abs(q) >= Decimal(10) ** (p - s):
            out.append((line, unwritten(-2502)))
        else:
            out.append((line, written(0, pack_dec(q, p, s), p, s)))
    return out


class FlagDec:
    """A flag-1 DEC result: its header's precision and scale are those of its
    digit text, its data the fixed length of that precision, and its value
    the expected one."""

    def __init__(self, exact):
        self.exact = exact

    def __str__(self):
        return "0, a DEC(p,s) header of its digit text, value %s" % self.exact

    def __call__(self, have):
        parts = have.split(" ")
        if len(parts) != 4 or parts[0] != "0":
            return False
        p, s, t = int(parts[1]), int(parts[2]), unpack_dec(parts[3])
        if not 1 <= p <= 38 or s > p or len(t) != p + 2 or t[p - s + 1] != ".":
            return False
        return len(parts[3]) == 2 * ((p + 3) // 2) and Decimal(t) == self.exact


# ---- REAL and FLOAT ------------------------------------------------------------


def approx_operand(g):
    r = g.r
    d = r.choice([r.uniform(-1e6, 1e6), r.uniform(-1, 1) * 10 ** r.randint(-40, 40), 0.0, 1e308, -1e308,
                  3.4e38, 1.7e38, 1e-45, r.uniform(-1e39, 1e39)])
    if r.random() < 0.3 and abs(d) < 3.4e38:
        d = f32(d)
        return Num(REAL, token(REAL, 0, 0, struct.pack(">f", d)), d)
    if r.random() < 0.2:
        n = r.randint(-(2**31), 2**31 - 1)
        return Num(INTEGER, token(INTEGER, 0, 0, struct.pack("<i", n)), float(n))
    return Num(FLOAT, token(FLOAT, 0, 0, struct.pack(">d", d)), d)


def approx_cases(g, count):
    r = g.r
    out = []
    for _ in range(count):
        a, b = approx_operand(g), approx_operand(g)
        op = r.choice("+-*/")
        kind = r.choice([REAL, FLOAT])
        line = "o %s %s %s %s" % (op, dest(kind), a.tok, b.tok)
        x, y = a.value, b.value
        if op == "/" and y == 0.0:
            out.append((line, unwritten(-2503)))
            continue
        res = x + y if op == "+" else x - y if op == "-" else x * y if op == "*" else x / y
        if math.isnan(res):
            # The bits of a NaN are the processor's; the unit tests pin its status.
            continue
        status = 0 if math.isfinite(res) else -2502
        if kind == REAL:
            if status == 0 and not abs(res) < REAL_OVERFLOW:
                status = -2502
            try:
                data = struct.pack(">f", res)
            except OverflowError:
                data = struct.pack(">f", math.copysign(math.inf, res))
        else:
            data = struct.pack(">d", res)
        out.append((line, written(status, data)))
    return out


# ---- dates ---------------------------------------------------------------------


def ts_token(dt):
    return token(TIMESTAMP, 0, 0, pack_date(dt.year, dt.month, dt.day) + pack_time(dt.hour, dt.minute, dt.second,
                                                                                   dt.microsecond))


def ts_bytes(dt):
    return pack_date(dt.year, dt.month, dt.day) + pack_time(dt.hour, dt.minute, dt.second, dt.microsecond)


def iv_type(kind, lead, frac):
    return kind << 8 | lead << 4 | frac


def ym_token(years, months, t):
    return token(IV_YM, 0, t, struct.pack("<iiI", years, months, t))


def dt_token(f, t):
    return token(IV_DT, 0, t, struct.pack("<iiiiiI", *f, t))


def date_cases(g, count):
    r = g.r
    out = []
    for _ in range(count):
        a = rand_datetime(g)
        pick = r.randrange(4)
        if pick == 0:
            # DATE +/- a number of days.
            n = r.choice([r.randint(-1000, 1000), r.randint(-3652060, 3652060), 3652058, -3652058])
            sign = r.choice([1, -1])
            day = a.date()
            try:
                want = day + datetime.timedelta(days=sign * n)
                exp = written(0, pack_date(want.year, want.month, want.day))
            except OverflowError:
                exp = unwritten(-2512)
            num = token(INTEGER, 0, 0, struct.pack("<i", n))
            dtok = token(DATE, 0, 0, pack_date(day.year, day.month, day.day))
            if sign == 1 and r.random() < 0.5:
                out.append(("o + %s %s %s" % (dest(DATE), num, dtok), exp))
            else:
                out.append(("o %s %s %s %s" % ("+" if sign == 1 else "-", dest(DATE), dtok, num), exp))
        elif pick == 1:
            # DATE - DATE into an INTEGER.
            b = rand_datetime(g)
            want = (a.date() - b.date()).days
            out.append(("o - %s %s %s" % (dest(INTEGER), token(DATE, 0, 0, pack_date(a.year, a.month, a.day)),
                                          token(DATE, 0, 0, pack_date(b.year, b.month, b.day))),
                        written(0, struct.pack("<i", want))))
        elif pick == 2:
            # TIMESTAMP +/- a day-time interval.
            sign = r.choice([1, -1])
            total = r.choice([r.randint(0, 10**12), r.randint(0, 10**15), r.randint(0, 86400 * 10**6)]) * r.choice(
                [1, -1])
            f = split_total(total, 6)
            t = iv_type(6, 9, 6)
            try:
                want = a + sign * datetime.timedelta(microseconds=total)
                exp = written(0, ts_bytes(want), 0, 6)
            except OverflowError:
                exp = unwritten(-2512)
            out.append(("o %s %s %s %s" % ("+" if sign == 1 else "-", dest(TIMESTAMP, 0, 6), ts_token(a),
                                           dt_token(f, t)), exp))
        else:
            # TIMESTAMP +/- a year-month interval; a day the month lacks, or
            # a year outside 1..9999, is -2512.
            sign = r.choice([1, -1])
            months = r.choice([r.randint(-30, 30), r.randint(-120000, 120000), 1, -1])
            years = trunc_div(months, 12)
            rest = months - 12 * years
            t = iv_type(1, 9, 0)
            total = a.year * 12 + (a.month - 1) + sign * months
            y, m = divmod(total, 12)
            try:
                want = a.replace(year=y, month=m + 1)
                exp = written(0, ts_bytes(want), 0, 6)
            except ValueError:
                exp = unwritten(-2512)
            out.append(("o %s %s %s %s" % ("+" if sign == 1 else "-", dest(TIMESTAMP, 0, 6), ts_token(a),
                                           ym_token(years, rest, t)), exp))
    return out


# ---- interval re-splits -----------------------------------------------------------

US = {"D": 86400 * 10**6, "H": 3600 * 10**6, "M": 60 * 10**6, "S": 10**6}
# kind: (first field, last field); the seconds kinds end in microseconds.
KINDS = {3: "DD", 4: "DH", 5: "DM", 6: "DU", 7: "HH", 8: "HM", 9: "HU", 10: "MM", 11: "MU", 12: "SU"}
FIELDS = "DHMSU"
FIELD_US = [86400 * 10**6, 3600 * 10**6, 60 * 10**6, 10**6, 1]


BASE = [1, 24, 60, 60, 10**6]


def split_total(total, kind):
    """The five fields of a total of microseconds in a day-time kind, each
    truncated toward zero, so that all carry the total's sign."""
    first, last = KINDS[kind]
    lo, hi = FIELDS.index(first), FIELDS.index(last)
    sign = -1 if total < 0 else 1
    m = abs(total) // FIELD_US[hi]
    f = [0] * 5
    for i in range(hi, lo, -1):
        f[i] = m % BASE[i]
        m //= BASE[i]
    f[lo] = m
    return [sign * x for x in f]


def trailing_zeros(u):
    u, z = abs(u), 0
    while u and u % 10 == 0:
        u, z = u // 10, z + 1
    return z


def resplit_dt_cases(g, count):
    r = g.r
    out = []
    for _ in range(count):
        sk = r.choice(list(KINDS))
        unit = FIELD_US[FIELDS.index(KINDS[sk][1])]
        scale = r.choice([1, 60, 3600, 86400, 1000, 10**6, 10**6 * 60, 10**6 * 86400])
        total = (r.randint(0, 10**r.randint(1, 15)) * r.choice([1, scale])) // unit * unit * r.choice([1, -1])
        sf = r.randint(0, 6)
        if KINDS[sk][1] == "U":
            # The source's own fraction digits.
            total = total // 10**(6 - sf) * 10**(6 - sf) if sf < 6 else total
        f = split_total(total, sk)
        if any(not I32[0] <= x <= I32[1] for x in f):
            continue
        stype = iv_type(sk, 9, sf)
        dk = r.choice(list(KINDS))
        dp, df = r.choice([r.randint(0, 9), 9, 15]), r.randint(0, 6)
        dtype = 0 if r.random() < 0.05 else iv_type(dk, dp, df)
        et = dtype or stype
        ek, ep, ef = et >> 8, et >> 4 & 15, et & 15
        line = "x %s %s" % (dest(IV_DT, 0, dtype), dt_token(f, stype))
        dunit = FIELD_US[FIELDS.index(KINDS[ek][1])]
        if abs(f[0]) > 10**ep:
            exp = unwritten(-2518)
        elif f[4] != 0 and sf - trailing_zeros(f[4]) > ef:
            exp = unwritten(-2518)
        elif total % dunit != 0 if total >= 0 else (-total) % dunit != 0:
            exp = unwritten(-2513)
        else:
            rf = split_total(total, ek)
            lead = rf[FIELDS.index(KINDS[ek][0])]
            if any(not I32[0] <= x <= I32[1] for x in rf) or (ep < 10 and abs(lead) >= 10**ep):
                exp = unwritten(-2518)
            else:
                exp = written(0, struct.pack("<iiiiiI", *rf, et), 0, dtype)
        out.append((line, exp))
    return out


def resplit_ym_cases(g, count):
    r = g.r
    out = []
    for _ in range(count):
        sk = r.choice([0, 1, 2])
        total = r.randint(0, 10**r.randint(1, 11)) * r.choice([1, -1, 12, -12])
        years = trunc_div(total, 12)
        months = total - 12 * years
        if sk == 2:
            years, months = 0, total
        elif sk == 0:
            months, total = 0, 12 * years
        if not (I32[0] <= years <= I32[1] and I32[0] <= months <= I32[1]):
            continue
        stype = iv_type(sk, 9, 0)
        dk = r.choice([0, 1, 2])
        dp = r.choice([r.randint(0, 9), 9, 15])
        dtype = 0 if r.random() < 0.05 else iv_type(dk, dp, 0)
        et = dtype or stype
        ek, ep = et >> 8, et >> 4 & 15
        line = "x %s %s" % (dest(IV_YM, 0, dtype), ym_token(years, months, stype))
        if ek == 0 and total % 12 != 0:
            out.append((line, unwritten(-2513)))
            continue
        ry, rm = (0, total) if ek == 2 else (trunc_div(total, 12), total - 12 * trunc_div(total, 12))
        if ek == 0:
            rm = 0
        if not (I32[0] <= ry <= I32[1] and I32[0] <= rm <= I32[1]):
            out.append((line, unwritten(-2518)))
            continue
        lead = rm if ek == 2 else ry
        status = -2518 if ep < 10 and abs(lead) >= 10**ep else 0
        out.append((line, written(status, struct.pack("<iiI", ry, rm, et), 0, dtype)))
    return out


# ---- CAST of numbers ----------------------------------------------------------------


def cast_cases(g, count):
    r = g.r
    out = []
    for _ in range(count):
        pick = r.randrange(4)
        if pick == 0:
            # Number text to an integer type: the fraction dropped.
            v = g.anchor()
            t = g.num_text(g.near(v))
            if len(t.strip().lstrip("+-").replace(".", "").lstrip("0")) > 38:
                continue
            kind = r.choice(INT_KINDS)
            i = int(Decimal(t.strip()).to_integral_value(rounding=ROUND_DOWN))
            lo, hi = INT_RANGE[kind]
            exp = written(0, struct.pack(INT_FORMAT[kind], i)) if lo <= i <= hi else unwritten(-2502)
            out.append(("x %s %s" % (dest(kind), token(VARCHAR, 100, 0, t.encode())), exp))
        elif pick == 1:
            # Number text to DEC(p, s), rounded half away from zero.
            v = g.anchor() + Decimal(r.randint(0, 999)).scaleb(-r.randint(1, 6))
            t = g.num_text(v)
            if len(t.strip().lstrip("+-").replace(".", "").lstrip("0")) > 38:
                continue
            p = r.randint(1, 38)
            s = r.randint(0, p)
            q = Decimal(t.strip()).quantize(Decimal(1).scaleb(-s), rounding=ROUND_HALF_UP)
            exp = unwritten(-2502) if abs(q) >= Decimal(10) ** (p - s) else written(0, pack_dec(q, p, s), p, s)
            out.append(("x %s %s" % (dest(DEC, p, s), token(VARCHAR, 100, 0, t.encode())), exp))
        elif pick == 2:
            # FLOAT to REAL.
            d = r.choice([r.uniform(-1, 1) * 10 ** r.randint(-46, 39), 16777217.0, 3.4028235677973366e38,
                          math.nextafter(3.4028235677973366e38, 0), -3.4028235677973366e38, 1e-46])
            try:
                exp = written(0, struct.pack(">f", d))
            except OverflowError:
                exp = unwritten(-2502)
            out.append(("x %s %s" % (dest(REAL), token(FLOAT, 0, 0, struct.pack(">d", d))), exp))
        else:
            # FLOAT to an integer type: truncated toward zero.
            d = r.choice([r.uniform(-1e19, 1e19), r.uniform(-300, 300), r.uniform(-1e10, 1e10), 2.0**63, -(2.0**63)])
            kind = r.choice(INT_KINDS)
            lo, hi = INT_RANGE[kind]
            ok = -(2.0**63) <= d < 2.0**63 and lo <= int(d) <= hi
            exp = written(0, struct.pack(INT_FORMAT[kind], int(d))) if ok else unwritten(-2502)
            out.append(("x %s %s" % (dest(kind), token(FLOAT, 0, 0, struct.pack(">d", d))), exp))
    return out


# ---- display text ------------------------------------------------------------------


def display_cases(g, count):
    r = g.r
    out = []
    for _ in range(count):
        pick = r.randrange(3)
        if pick == 0:
            n = g.number(DEC, g.anchor())
            out.append(("s " + n.tok, "%f" % (float(n.value) + 0.0)))
        elif pick == 1:
            d = r.uniform(-1, 1) * 10 ** r.randint(-10, 30)
            out.append(("s " + token(FLOAT, 0, 0, struct.pack(">d", d)), "%f" % d))
        else:
            b = bytes(r.getrandbits(8) for _ in range(r.randint(0, 40)))
            out.append(("s " + token(r.choice([BINARY, VARBINARY]), 40, 0, b), "0x" + b.hex().upper()))
    return out


def cases(g):
    return (integer_cases(g, 6000) + dec_cases(g, 3000) + approx_cases(g, 3000) + date_cases(g, 4000) +
            resplit_dt_cases(g, 4000) + resplit_ym_cases(g, 2000) + cast_cases(g, 4000) + display_cases(g, 1500))
