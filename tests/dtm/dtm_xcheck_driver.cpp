// Answers the case lines of dtm_xcheck.py, one line of results per case, so
// that the date arithmetic can be checked against an independent calendar.
//
// A result of an operation that writes a record is one token: the status,
// then either the record's fields (",y,m,d,h,mi,s,us" or an interval's
// fields and type word) or ",U" when the output was left untouched and ",W"
// when a failing call wrote it anyway.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dtm/dtm_calendar.h"
#include "dtm/dtm_datetime.h"
#include "dtm/dtm_interval.h"

namespace {

// TIME results take today's date from the clock: a fixed instant, read in UTC.
constexpr i64 FIXED_NOW = 1267531509;   // 2010-03-02 12:05:09 UTC
void fixed_clock(i64* s, i32* ns) {
    *s = FIXED_NOW;
    *ns = 0;
}

std::string out;

void put(const char* format, ...) __attribute__((format(printf, 1, 2)));
void put(const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n > 0) out.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

void flush() {
    fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
}

template <class R>
R sentinel() {
    R v;
    memset(&v, 0xA5, sizeof v);
    return v;
}

// A failed call's status, and whether it left its output as it was.
template <class R>
void put_failure(i32 st, const R& r) {
    R s = sentinel<R>();
    put(" %d,%s", st, memcmp(&r, &s, sizeof r) == 0 ? "U" : "W");
}

void put_datetime_result(i32 st, const dtm_datetime_t& r) {
    if (st != 0) return put_failure(st, r);
    i32 y, m, d, h, mi, s, us;
    dtm_datetime_get_fields(r, &y, &m, &d, &h, &mi, &s, &us);
    put(" 0,%d,%d,%d,%d,%d,%d,%d", y, m, d, h, mi, s, us);
}

void put_dt_result(i32 st, const dtm_interval_dt_t& r) {
    if (st != 0) return put_failure(st, r);
    put(" 0,%d,%d,%d,%d,%d,%u", r.days, r.hours, r.minutes, r.seconds, r.microseconds, r.type);
}

// Reads a date-time of seven fields from the tokens; false when it is no
// valid record.
bool datetime_from(const std::vector<long long>& t, size_t at, dtm_datetime_t* dt) {
    if (t.size() < at + 7) return false;
    return dtm_datetime_build(dt, static_cast<i32>(t[at]), static_cast<i32>(t[at + 1]), static_cast<i32>(t[at + 2]),
                              static_cast<i32>(t[at + 3]), static_cast<i32>(t[at + 4]), static_cast<i32>(t[at + 5]),
                              static_cast<i32>(t[at + 6])) == 0;
}

struct cal_row {
    i64 n;
    i32 y, m, d;
    i64 dn;
    i32 wd, yd, im, id, wk;
};

cal_row cal_row_of(i64 n) {
    cal_row r;
    r.n = n;
    dtm_day_number_to_date(n, &r.y, &r.m, &r.d);
    r.dn = dtm_day_number(r.y, r.m, r.d);
    dtm_datetime_t dt;
    if (dtm_datetime_build(&dt, r.y, r.m, r.d, 0, 0, 0, 0) != 0) {
        r.wd = r.yd = r.im = r.id = r.wk = -1;
        return r;
    }
    r.wd = dtm_weekday(&dt);
    r.yd = dtm_day_of_year(dt);
    r.im = r.id = -1;
    dtm_day_of_year_to_month_day(r.yd, r.y, &r.im, &r.id);
    r.wk = dtm_week_of_year(&dt);
    return r;
}

void put_cal_row(const cal_row& r, i64 length) {
    put("%lld %d %d %d %lld %d %d %d %d %d %lld\n", static_cast<long long>(r.n), r.y, r.m, r.d,
        static_cast<long long>(r.dn), r.wd, r.yd, r.im, r.id, r.wk, static_cast<long long>(length));
}

// Every day number of the calendar, run-length coded: a row starts a run,
// and the run goes on while each next day is the one after the last inside
// the same month (every number, date, week day, day of the year and week
// moving on by one day). A correct calendar gives one row per month.
void cmd_cal() {
    cal_row start = cal_row_of(DTM_DAY_NUMBER_MIN), prev = start;
    i64 length = 1;
    for (i64 n = DTM_DAY_NUMBER_MIN + 1; n <= DTM_DAY_NUMBER_MAX; n++) {
        cal_row r = cal_row_of(n);
        i32 wd = (prev.wd + 1) % 7;
        bool next = r.y == prev.y && r.m == prev.m && r.d == prev.d + 1 && r.dn == prev.dn + 1 && r.wd == wd &&
                    r.yd == prev.yd + 1 && r.im == prev.im && r.id == prev.id + 1 && r.wk == prev.wk + (wd == 0 ? 1 : 0);
        if (next) {
            length++;
        } else {
            put_cal_row(start, length);
            start = r;
            length = 1;
        }
        prev = r;
    }
    put_cal_row(start, length);
    put("end\n");
}

void cmd_years() {
    for (i32 y = 1; y <= 9999; y++) {
        put("%d %d", y, dtm_is_leap_year(y));
        for (i32 m = 1; m <= 12; m++) put(" %d", dtm_days_in_month(y, m));
        put("\n");
    }
    put("end\n");
}

// A date-time moved by k/1024 days: DATE and DATETIME, plus and minus x and -x.
void cmd_num(const std::vector<long long>& t) {
    dtm_datetime_t dt;
    if (!datetime_from(t, 1, &dt) || t.size() < 9) {
        put("bad\n");
        return;
    }
    double x = static_cast<double>(t[8]) / 1024.0;
    typedef i32 (*number_fn)(const dtm_datetime_t*, double, dtm_datetime_t*);
    const number_fn fns[4] = {dtm_date_add_number, dtm_date_sub_number, dtm_datetime_add_number,
                              dtm_datetime_sub_number};
    for (number_fn fn : fns) {
        for (double v : {x, -x}) {
            dtm_datetime_t r = sentinel<dtm_datetime_t>();
            put_datetime_result(fn(&dt, v, &r), r);
        }
    }
    put("\n");
}

void cmd_ym(const std::vector<long long>& t) {
    dtm_datetime_t dt;
    if (!datetime_from(t, 1, &dt) || t.size() < 10) {
        put("bad\n");
        return;
    }
    dtm_interval_ym_t iv{static_cast<i32>(t[8]), static_cast<i32>(t[9]), DTM_IV_TYPE_YM_DEFAULT};
    typedef i32 (*ym_fn)(const dtm_datetime_t*, const dtm_interval_ym_t*, dtm_datetime_t*);
    for (ym_fn fn : {dtm_date_add_ym, dtm_date_sub_ym, dtm_datetime_add_ym, dtm_datetime_sub_ym}) {
        dtm_datetime_t r = sentinel<dtm_datetime_t>();
        put_datetime_result(fn(&dt, &iv, &r), r);
    }
    put("\n");
}

dtm_interval_dt_t dt_from(const std::vector<long long>& t, size_t at) {
    return {static_cast<i32>(t[at + 1]), static_cast<i32>(t[at + 2]), static_cast<i32>(t[at + 3]),
            static_cast<i32>(t[at + 4]), static_cast<i32>(t[at + 5]), static_cast<u32>(t[at])};
}

void cmd_dt(const std::vector<long long>& t) {
    dtm_datetime_t dt;
    if (!datetime_from(t, 1, &dt) || t.size() < 14) {
        put("bad\n");
        return;
    }
    dtm_interval_dt_t iv = dt_from(t, 8);
    typedef i32 (*dt_fn)(const dtm_datetime_t*, const dtm_interval_dt_t*, dtm_datetime_t*);
    for (dt_fn fn : {dtm_datetime_add_dt, dtm_datetime_sub_dt, dtm_date_add_dt, dtm_date_sub_dt, dtm_time_add_dt,
                     dtm_time_sub_dt}) {
        dtm_datetime_t r = sentinel<dtm_datetime_t>();
        put_datetime_result(fn(&dt, &iv, &r), r);
    }
    put("\n");
}

void cmd_diff(const std::vector<long long>& t) {
    dtm_datetime_t x, y;
    if (!datetime_from(t, 1, &x) || !datetime_from(t, 8, &y) || t.size() < 16) {
        put("bad\n");
        return;
    }
    u32 p = static_cast<u32>(t[15]);
    for (i32 unit = 1; unit <= 7; unit++) put(" %lld", static_cast<long long>(dtm_datetime_diff_by_unit(unit, y, x)));
    put(" %d %.17g", dtm_datetime_day_diff(x, y), dtm_datetime_diff_days(&x, &y));
    for (u32 kind = DTM_IV_DAY; kind <= DTM_IV_SECOND; kind++) {
        dtm_interval_dt_t r = sentinel<dtm_interval_dt_t>();
        put_dt_result(dtm_datetime_diff_dt(&x, &y, &r, dtm_interval_type_make(kind, p, 6)), r);
    }
    for (u32 kind = DTM_IV_YEAR; kind <= DTM_IV_MONTH; kind++) {
        dtm_interval_ym_t r{0, 0, 0};
        i32 st = dtm_datetime_diff_ym(&x, &y, &r, dtm_interval_type_make(kind, p, 0));
        put(" %d,%d,%d,%u", st, r.years, r.months, r.type);
    }
    put("\n");
}

void cmd_iv(const std::vector<long long>& t) {
    if (t.size() < 13) {
        put("bad\n");
        return;
    }
    dtm_interval_dt_t a = dt_from(t, 1), b = dt_from(t, 7);
    dtm_interval_dt_t r = sentinel<dtm_interval_dt_t>();
    put_dt_result(dtm_interval_dt_add(&a, &b, &r), r);
    r = sentinel<dtm_interval_dt_t>();
    put_dt_result(dtm_interval_dt_sub(&a, &b, &r), r);
    put(" %d\n", dtm_interval_dt_compare(&a, &b));
}

std::vector<long long> numbers_of(const char* s) {
    std::vector<long long> v;
    char* end;
    for (;;) {
        long long x = strtoll(s, &end, 10);
        if (end == s) break;
        v.push_back(x);
        s = end;
    }
    return v;
}

}  // namespace

int main() {
    setenv("TZ", "UTC0", 1);
    tzset();
    dtm_clock_set_hook(fixed_clock);
    char line[1024];
    while (fgets(line, sizeof line, stdin) != nullptr) {
        char word[16] = {0};
        int used = 0;
        if (sscanf(line, "%15s%n", word, &used) != 1) continue;
        std::vector<long long> t = numbers_of(line + used);
        t.insert(t.begin(), 0);   // tokens are numbered from 1, as in the case line
        if (strcmp(word, "cal") == 0) {
            cmd_cal();
        } else if (strcmp(word, "years") == 0) {
            cmd_years();
        } else if (strcmp(word, "n2d") == 0 && t.size() >= 2) {
            i32 y, m, d;
            dtm_day_number_to_date(t[1], &y, &m, &d);
            put("%d %d %d\n", y, m, d);
        } else if (strcmp(word, "dn") == 0 && t.size() >= 4) {
            put("%lld\n", static_cast<long long>(dtm_day_number(static_cast<i32>(t[1]), static_cast<i32>(t[2]),
                                                                static_cast<i32>(t[3]))));
        } else if (strcmp(word, "num") == 0) {
            cmd_num(t);
        } else if (strcmp(word, "ym") == 0) {
            cmd_ym(t);
        } else if (strcmp(word, "dt") == 0) {
            cmd_dt(t);
        } else if (strcmp(word, "diff") == 0) {
            cmd_diff(t);
        } else if (strcmp(word, "iv") == 0) {
            cmd_iv(t);
        } else {
            put("bad\n");
        }
        if (out.size() > (1u << 20)) flush();
    }
    flush();
    return 0;
}
