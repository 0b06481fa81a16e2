// Helpers for the tables of date, time and interval cases.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dtm/dtm_datetime.h"
#include "dtm/dtm_interval.h"

namespace dtm_test {

// A record filled with a byte pattern that no operation writes, so that a
// refused call can be seen to have left its output as it was.
template <class R>
R sentinel() {
    R v;
    memset(&v, 0xA5, sizeof v);
    return v;
}

template <class R>
bool untouched(const R& v) {
    R s = sentinel<R>();
    return memcmp(&v, &s, sizeof v) == 0;
}

inline std::vector<i64> fields(const dtm_datetime_t& dt) {
    i32 y, m, d, h, mi, s, us;
    dtm_datetime_get_fields(dt, &y, &m, &d, &h, &mi, &s, &us);
    return {y, m, d, h, mi, s, us};
}

inline std::vector<i64> fields(const dtm_interval_dt_t& v) {
    return {v.days, v.hours, v.minutes, v.seconds, v.microseconds, v.type};
}

inline std::vector<i64> fields(const dtm_interval_ym_t& v) { return {v.years, v.months, v.type}; }

// One call's outcome: its status, then the fields it wrote, or, for a
// refusal, an output left as it was.
template <class R>
void expect_outcome(i32 got, i32 want, const R& out, const std::vector<i64>& to) {
    ASSERT_EQ(got, want);
    if (want == 0)
        EXPECT_EQ(fields(out), to);
    else
        EXPECT_TRUE(untouched(out));
}

}  // namespace dtm_test
