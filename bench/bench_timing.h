// Timing shared by the benchmarks: a step's wall time, and the best time of
// each of two steps run in turns (every other round the other way round), so
// that neither side always runs on a warmer machine.
#pragma once

#include <chrono>

namespace bench {

template <typename F>
double seconds_of(F f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename A, typename B>
void best_of(int rounds, A a, B b, double* ta, double* tb) {
    *ta = *tb = 1e30;
    for (int r = 0; r < rounds; r++) {
        double x, y;
        if (r % 2 == 0) {
            x = seconds_of(a);
            y = seconds_of(b);
        } else {
            y = seconds_of(b);
            x = seconds_of(a);
        }
        if (x < *ta) *ta = x;
        if (y < *tb) *tb = y;
    }
}

}  // namespace bench
