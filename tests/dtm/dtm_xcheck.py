#!/usr/bin/env python3
"""Checks the date arithmetic against Python's datetime.

Runs the driver program given as the first argument, feeds it case lines and
compares every answer with what the proleptic Gregorian calendar of
datetime gives (years 1 to 9999, no time zones, no leap seconds). The cases
are drawn from a fixed seed (--seed to change it); the seed is printed with
any failing line, so that a failure can be repeated.
"""
import argparse
import datetime as dtm
import random
import subprocess
import sys

DATE_MIN = dtm.date(1, 1, 1)
DATE_MAX = dtm.date(9999, 12, 31)
DAY_US = 86400 * 10**6
US_MIN = 0
US_MAX = (DATE_MAX.toordinal() - DATE_MIN.toordinal() + 1) * DAY_US - 1
TODAY = dtm.date(2010, 3, 2)   # the driver's fixed clock
I32_MIN, I32_MAX = -2**31, 2**31 - 1
BAD_DATETIME, KIND_NOT_ALLOWED, PRECISION = -2512, -2505, -2518
DAY_NUMBER_OFFSET = 365        # the day number of a date is its ordinal + 365

# Day-time kinds by their first and last field (0 days .. 3 seconds,
# 4 microseconds: the seconds kinds end with their fraction).
DT_KINDS = {3: (0, 0), 4: (0, 1), 5: (0, 2), 6: (0, 4), 7: (1, 1), 8: (1, 2), 9: (1, 4), 10: (2, 2),
            11: (2, 4), 12: (3, 4)}
KIND_OF_FIELDS = {v: k for k, v in DT_KINDS.items()}
FIELD_US = [DAY_US, 3600 * 10**6, 60 * 10**6, 10**6, 1]
FIELD_BASE = [None, 24, 60, 60, 10**6]


def us_of(v):
    """Microseconds of a datetime since 0001-01-01 00:00:00."""
    return (v.toordinal() - 1) * DAY_US + ((v.hour * 60 + v.minute) * 60 + v.second) * 10**6 + v.microsecond


def datetime_of_us(us):
    if not US_MIN <= us <= US_MAX:
        return None
    return dtm.datetime.min + dtm.timedelta(microseconds=us)


def fmt_dt(v):
    if v is None:
        return "%d,U" % BAD_DATETIME
    return "0,%d,%d,%d,%d,%d,%d,%d" % (v.year, v.month, v.day, v.hour, v.minute, v.second, v.microsecond)


def fmt_status(status):
    return "%d,U" % status


def split_total(total, lead, last):
    """Fields of a total counted in units of field last, truncated toward zero."""
    sign = -1 if total < 0 else 1
    a = abs(total)
    f = [0] * 5
    for i in range(last, lead, -1):
        a, f[i] = divmod(a, FIELD_BASE[i])
    f[lead] = a
    return [sign * x for x in f]


def fmt_iv(fields, type_word):
    if any(not I32_MIN <= x <= I32_MAX for x in fields):
        return fmt_status(PRECISION)
    return "0,%d,%d,%d,%d,%d,%d" % (*fields, type_word)


def random_datetime(rng, near_ends=False):
    if near_ends and rng.random() < 0.5:
        span = rng.choice([3, 400, 12000])
        o = rng.choice([DATE_MIN.toordinal() + rng.randrange(span), DATE_MAX.toordinal() - rng.randrange(span)])
    else:
        o = rng.randint(DATE_MIN.toordinal(), DATE_MAX.toordinal())
    d = dtm.date.fromordinal(o)
    us = rng.choice([0, rng.randrange(10**6)])
    return dtm.datetime(d.year, d.month, d.day, rng.randrange(24), rng.randrange(60), rng.randrange(60), us)


def dt_fields(v):
    return "%d %d %d %d %d %d %d" % (v.year, v.month, v.day, v.hour, v.minute, v.second, v.microsecond)


class Check:
    def __init__(self, seed):
        self.seed = seed
        self.failures = 0
        self.cases = []   # (line, expected answer or checker)

    def add(self, line, expected):
        self.cases.append((line, expected))

    def fail(self, line, got, want):
        self.failures += 1
        if self.failures <= 20:
            print("seed %d: case %r\n  got  %r\n  want %r" % (self.seed, line, got, want), file=sys.stderr)


# The whole calendar: every day number's date and back, week day, day of the
# year both ways and week of the year, run-length coded by the driver into one
# row per month.
def case_calendar(check):
    want = []
    for y in range(1, 10000):
        jan1 = dtm.date(y, 1, 1)
        w1 = jan1.isoweekday() % 7
        for m in range(1, 13):
            d = dtm.date(y, m, 1)
            n = d.toordinal() + DAY_NUMBER_OFFSET
            nxt = dtm.date(y, m + 1, 1) if m < 12 else (dtm.date(y + 1, 1, 1) if y < 9999 else None)
            length = (nxt - d).days if nxt else 31
            yday = d.timetuple().tm_yday
            week = (yday - 1 + w1) // 7 + 1
            want.append("%d %d %d 1 %d %d %d %d 1 %d %d" % (n, y, m, n, d.isoweekday() % 7, yday, m, week, length))
    want.append("end")
    check.add("cal", want)

    years = []
    for y in range(1, 10000):
        lengths = []
        for m in range(1, 13):
            start = dtm.date(y, m, 1)
            end = dtm.date(y, m + 1, 1) if m < 12 else (dtm.date(y + 1, 1, 1) if y < 9999 else None)
            lengths.append((end - start).days if end else 31)
        years.append("%d %d %s" % (y, 1 if lengths[1] == 29 else 0, " ".join(map(str, lengths))))
    years.append("end")
    check.add("years", years)

    check.add("n2d 365", ["99 99 99"])
    check.add("n2d 3652425", ["99 99 99"])
    check.add("n2d 366", ["1 1 1"])
    check.add("n2d 3652424", ["9999 12 31"])
    check.add("dn 0 0 0", ["0"])


# DATE and DATETIME plus and minus k/1024 days (exact in binary).
def case_numbers(check, rng, count):
    for i in range(count):
        v = random_datetime(rng, near_ends=True)
        r = rng.random()
        if r < 0.6:
            k = rng.randint(-10**7, 10**7)
        elif r < 0.9:
            k = rng.randint(-3652424 * 1024, 3652424 * 1024)
        else:
            k = rng.choice([1, -1]) * rng.randint(3652424 * 1024 - 2048, 3652424 * 1024 + 2048)
        x = k / 1024
        out_of_range = abs(x) > 3652424
        whole = int(x)   # truncated toward zero

        def date_moved(n):
            if out_of_range:
                return None
            o = v.toordinal() + n
            if not DATE_MIN.toordinal() <= o <= DATE_MAX.toordinal():
                return None
            d = dtm.date.fromordinal(o)
            return v.replace(year=d.year, month=d.month, day=d.day)

        def datetime_moved(delta_us):
            return None if out_of_range else datetime_of_us(us_of(v) + delta_us)

        delta = k * 84375000   # k/1024 days in microseconds
        # add x, add -x, sub x, sub -x, for DATE then DATETIME
        want = [date_moved(whole), date_moved(-whole), date_moved(-whole), date_moved(whole),
                datetime_moved(delta), datetime_moved(-delta), datetime_moved(-delta), datetime_moved(delta)]
        check.add("num %s %d" % (dt_fields(v), k), [" ".join(fmt_dt(w) for w in want)])


def shifted(v, years, months, sign):
    total = v.year * 12 + v.month - 1 + sign * (years * 12 + months)
    y, m = divmod(total, 12)
    if not 1 <= y <= 9999:
        return None
    try:
        return v.replace(year=y, month=m + 1)
    except ValueError:
        return None


def case_year_month(check, rng, count):
    fixed = [((2000, 1, 31), 0, 1), ((2000, 2, 29), 1, 0), ((2000, 2, 29), 4, 0), ((2000, 3, 31), 0, -1),
             ((1, 1, 1), 0, -1), ((9999, 12, 31), 0, 1), ((2000, 1, 15), 0, -1)]
    cases = [(dtm.datetime(*d, 10, 20, 30, 5), y, m) for d, y, m in fixed]
    for i in range(count):
        v = random_datetime(rng, near_ends=True)
        r = rng.random()
        if r < 0.4:
            s = rng.choice([1, -1])
            years, months = s * rng.randrange(100), s * rng.randrange(12)
        elif r < 0.7:
            years, months = rng.randint(-10000, 10000), rng.randint(-11, 11)
        elif r < 0.9:
            years, months = 0, rng.randint(-130000, 130000)
        else:
            years, months = rng.randint(I32_MIN, I32_MAX), rng.randint(I32_MIN, I32_MAX)
        cases.append((v, years, months))
    for v, years, months in cases:
        add, sub = fmt_dt(shifted(v, years, months, 1)), fmt_dt(shifted(v, years, months, -1))
        check.add("ym %s %d %d" % (dt_fields(v), years, months), [" ".join([add, sub, add, sub])])


def random_interval(rng, kind, same_sign=True, big=True):
    lead, last = DT_KINDS[kind]
    f = [0] * 5
    r = rng.random()
    if r < 0.5 or not big:
        f[lead] = rng.randrange(1000)
    elif r < 0.8:
        f[lead] = rng.randrange(10**6)
    else:
        f[lead] = rng.randint(0, I32_MAX)
    for i in range(lead + 1, last + 1):
        f[i] = rng.randrange(FIELD_BASE[i])
    if same_sign:
        s = rng.choice([1, -1])
        f = [s * x for x in f]
    else:
        f = [rng.choice([1, -1]) * x for x in f]
    return f


def interval_us(f):
    return sum(x * u for x, u in zip(f, FIELD_US))


def case_day_time(check, rng, count):
    for i in range(count):
        v = random_datetime(rng, near_ends=True)
        kind = rng.choice(list(DT_KINDS))
        f = random_interval(rng, kind, same_sign=rng.random() < 0.8, big=rng.random() < 0.3)
        if rng.random() < 0.05:
            f = [rng.randint(I32_MIN, I32_MAX) for _ in range(5)]
        type_word = kind * 256 + rng.randrange(10) * 16 + rng.randrange(7)
        delta = interval_us(f)
        want = [fmt_dt(datetime_of_us(us_of(v) + delta)), fmt_dt(datetime_of_us(us_of(v) - delta))]
        for sign in (1, -1):
            if kind != 3:
                want.append(fmt_status(KIND_NOT_ALLOWED))
                continue
            o = v.toordinal() + sign * f[0]
            if DATE_MIN.toordinal() <= o <= DATE_MAX.toordinal():
                d = dtm.date.fromordinal(o)
                want.append(fmt_dt(v.replace(year=d.year, month=d.month, day=d.day)))
            else:
                want.append(fmt_dt(None))
        time_us = us_of(v) % DAY_US
        for sign in (1, -1):
            t = (time_us + sign * (delta - f[0] * DAY_US)) % DAY_US
            want.append(fmt_dt(dtm.datetime(TODAY.year, TODAY.month, TODAY.day) + dtm.timedelta(microseconds=t)))
        check.add("dt %s %d %s" % (dt_fields(v), type_word, " ".join(map(str, f))), [" ".join(want)])


def cut(v, field):
    """v truncated to hours (1), minutes (2), seconds (3) or not at all (4)."""
    if field == 1:
        return v.replace(minute=0, second=0, microsecond=0)
    if field == 2:
        return v.replace(second=0, microsecond=0)
    if field == 3:
        return v.replace(microsecond=0)
    return v


def case_differences(check, rng, count):
    pairs = [(dtm.datetime(2000, 1, 2), dtm.datetime(2000, 1, 1, 0, 0, 1)),
             (dtm.datetime(9999, 12, 31, 23, 59, 59, 999999), dtm.datetime(1, 1, 1)),
             (dtm.datetime(1, 1, 1), dtm.datetime(9999, 12, 31, 23, 59, 59, 999999)),
             (dtm.datetime(1969, 1, 1), dtm.datetime(1900, 1, 1))]
    for i in range(count):
        x = random_datetime(rng)
        y = x + dtm.timedelta(microseconds=rng.randint(-10**12, 10**12)) if rng.random() < 0.4 else random_datetime(rng)
        if not DATE_MIN <= y.date() <= DATE_MAX:
            y = random_datetime(rng)
        pairs.append((x, y))
    for x, y in pairs:
        p = rng.randrange(10)
        days = x.toordinal() - y.toordinal()
        units = [x.year - y.year, (x.year - y.year) * 12 + x.month - y.month, days]
        for field, unit in ((1, 3600 * 10**6), (2, 60 * 10**6), (3, 10**6), (4, 1)):
            units.append((us_of(cut(x, field)) - us_of(cut(y, field))) // unit)
        tod = lambda v: (v.hour * 60 + v.minute) * 60 + v.second
        want = [str(u) for u in units] + [str(days), None]
        diff_days = days + (tod(x) - tod(y)) / 86400.0
        for kind, (lead, last) in sorted(DT_KINDS.items()):
            # Counted in the kind's last unit, of the operands cut to it.
            if last == 0:
                c = days
            else:
                c = (us_of(cut(x, last)) - us_of(cut(y, last))) // FIELD_US[last]
            fields = split_total(c, lead, last)
            s = fmt_iv(fields, kind * 256 + p * 16 + 6)
            if s.startswith("0,") and abs(fields[lead]) >= 10**p:
                s = fmt_status(PRECISION)
            want.append(s)
        months = units[1]
        sign = -1 if months < 0 else 1
        for kind, (yy, mm) in ((0, (units[0], 0)), (1, (sign * (abs(months) // 12), sign * (abs(months) % 12))),
                               (2, (0, months))):
            want.append("0,%d,%d,%d" % (yy, mm, kind * 256 + p * 16))
        check.add("diff %s %s %d" % (dt_fields(x), dt_fields(y), p), (want, diff_days))


def result_type(ta, tb):
    ka, kb = ta >> 8, tb >> 8
    (la, za), (lb, zb) = DT_KINDS[ka], DT_KINDS[kb]
    lead, last = min(la, lb), max(za, zb)
    kind = KIND_OF_FIELDS[(lead, last)]
    pa, pb = (ta >> 4) & 15, (tb >> 4) & 15
    p = max(pa, pb) if la == lb else (pa if la == lead else pb)
    return kind, kind * 256 + p * 16 + max(ta & 15, tb & 15)


def case_intervals(check, rng, count):
    fixed = [((3, 30000, 0, 0, 0, 0), (12, 0, 0, 0, 86400, 0)), ((4, 1, 12, 0, 0, 0), (4, 0, 13, 0, 0, 0)),
             ((4, 1, 0, 0, 0, 0), (4, 0, 1, 0, 0, 0)), ((12, 0, 0, 0, 0, 700000), (12, 0, 0, 0, 0, 600000)),
             ((12, 0, 0, 0, I32_MAX, 0), (12, 0, 0, 0, I32_MAX, 0)),
             ((3, I32_MAX, 0, 0, 0, 0), (3, I32_MIN + 1, 0, 0, 0, 0))]
    cases = [((k1 * 256 + 0x96, list(f1)), (k2 * 256 + 0x96, list(f2))) for (k1, *f1), (k2, *f2) in fixed]
    for i in range(count):
        ka, kb = rng.choice(list(DT_KINDS)), rng.choice(list(DT_KINDS))
        same = rng.random() < 0.8
        a = random_interval(rng, ka, same_sign=same)
        b = random_interval(rng, kb, same_sign=same)
        ta = ka * 256 + rng.randrange(16) * 16 + rng.randrange(7)
        tb = kb * 256 + rng.randrange(16) * 16 + rng.randrange(7)
        cases.append(((ta, a), (tb, b)))
    for (ta, a), (tb, b) in cases:
        kind, t = result_type(ta, tb)
        lead, last = DT_KINDS[kind]
        want = []
        for sign in (1, -1):
            total = interval_us(a) + sign * interval_us(b)
            assert total % FIELD_US[last] == 0
            want.append(fmt_iv(split_total(total // FIELD_US[last], lead, last), t))
        comparable = all(x >= 0 for x in a) or all(x <= 0 for x in a)
        comparable = comparable and (all(x >= 0 for x in b) or all(x <= 0 for x in b))
        d = interval_us(a) - interval_us(b)
        want.append(str((d > 0) - (d < 0)) if comparable else None)
        check.add("iv %d %s %d %s" % (ta, " ".join(map(str, a)), tb, " ".join(map(str, b))), [want])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("driver")
    ap.add_argument("--seed", type=int, default=20100302)
    ap.add_argument("--count", type=int, default=20000)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    check = Check(args.seed)
    case_calendar(check)
    case_numbers(check, rng, args.count)
    case_year_month(check, rng, args.count)
    case_day_time(check, rng, args.count)
    case_differences(check, rng, args.count // 4)
    case_intervals(check, rng, args.count)

    text = "".join(line + "\n" for line, _ in check.cases)
    run = subprocess.run([args.driver], input=text, capture_output=True, text=True)
    if run.returncode != 0:
        print("seed %d: driver ended with %d\n%s" % (args.seed, run.returncode, run.stderr), file=sys.stderr)
        return 1
    got = [g.strip() for g in run.stdout.split("\n")]
    at = 0
    for line, expected in check.cases:
        if isinstance(expected, tuple):
            want, diff_days = expected
            answer = got[at].split() if at < len(got) else []
            at += 1
            if len(answer) != len(want):
                check.fail(line, answer, want)
                continue
            for g, w in zip(answer, want):
                if w is None:
                    if float(g) != diff_days:
                        check.fail(line, g, repr(diff_days))
                elif g != w:
                    check.fail(line, g, w)
        elif expected and isinstance(expected[0], list):
            want = expected[0]
            answer = got[at].split() if at < len(got) else []
            at += 1
            if len(answer) != len(want) or any(w is not None and g != w for g, w in zip(answer, want)):
                check.fail(line, answer, want)
        elif expected[-1] == "end":
            # A listing: every line up to its end line.
            answer = []
            while at < len(got) and got[at] != "end":
                answer.append(got[at])
                at += 1
            answer.append(got[at] if at < len(got) else "<missing>")
            at += 1
            for i, (g, w) in enumerate(zip(answer, expected)):
                if g != w:
                    check.fail("%s (row %d)" % (line, i), g, w)
                    break
            if len(answer) != len(expected):
                check.fail(line, "%d rows" % len(answer), "%d rows" % len(expected))
        else:
            g = got[at] if at < len(got) else "<missing>"
            at += 1
            if g != expected[0]:
                check.fail(line, g, expected[0])
    if check.failures:
        print("seed %d: %d failing answers" % (args.seed, check.failures), file=sys.stderr)
        return 1
    print("seed %d: %d cases, all answers agree" % (args.seed, len(check.cases)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
