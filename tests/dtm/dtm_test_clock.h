// A fixed clock and a fixed time zone for the tests of "now".
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "dtm/dtm_datetime.h"

namespace dtm_test {

struct fixed_clock {
    static inline i64 seconds = 0;
    static inline i32 nanoseconds = 0;
    static inline int readings = 0;
    static void read(i64* s, i32* ns) {
        readings++;
        *s = seconds;
        *ns = nanoseconds;
    }
};

// 2010-03-02 12:05:09 UTC.
inline constexpr i64 CLOCK_2010_03_02_120509_UTC = 1267531509;

// Runs each test with the fixed clock and local time two hours ahead of UTC,
// so a result in UTC instead of local time shows.
class ClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        had_tz_ = tz != nullptr;
        if (had_tz_) old_tz_ = tz;
        setenv("TZ", "ZTT-2", 1);
        tzset();
        fixed_clock::seconds = CLOCK_2010_03_02_120509_UTC;
        fixed_clock::nanoseconds = 0;
        fixed_clock::readings = 0;
        dtm_clock_set_hook(&fixed_clock::read);
    }
    void TearDown() override {
        dtm_clock_set_hook(nullptr);
        if (had_tz_)
            setenv("TZ", old_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_tz_ = false;
    std::string old_tz_;
};

}  // namespace dtm_test
