// DEC arithmetic against g++'s std::decimal::decimal128 on the same values:
// 4,096 pairs of 1 to 34 digits with scales 0 to 12, each step timed over all
// pairs, the best of five rounds kept. The stored forms are timed against
// each other: DEC(p <= 18) packed and unpacked, against the DEC8 round trip
// (to the scaled form, stored, loaded, back to the digit form).
//   bench_dec [rounds]
#include <decimal/decimal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "val/val_dec.h"
#include "val/val_dec_packed.h"
#include "val/val_dec_scaled.h"

namespace {

using std::decimal::decimal128;

// Every timed step runs over all PAIRS values, and best_ns divides each round's time by this
// count, so each figure is nanoseconds per pair.
constexpr u32 PAIRS = 4096;

// One generated value in two forms: the text that dec_parse reads, with its declared precision and
// scale, and the decimal128 built from the same digits.
struct number_t {
    std::string text;
    u32 precision, scale;
    decimal128 d128;
};

// n digits (the first not 0) at scale s, as text and as a decimal128 built
// exactly from the same digits.
number_t make_number(std::mt19937_64& rng, u32 n, u32 s) {
    std::string digits;
    decimal128 coeff(0);
    for (u32 i = 0; i < n; i++) {
        // The first digit is 1 to 9, so the value has exactly n significant digits; the
        // coefficient is built by multiply-and-add in decimal128, so it holds those digits
        // exactly.
        u32 d = i == 0 ? 1 + rng() % 9 : rng() % 10;
        digits += static_cast<char>('0' + d);
        coeff = coeff * decimal128(10) + decimal128(static_cast<int>(d));
    }
    decimal128 pow(1);
    for (u32 i = 0; i < s; i++) pow *= decimal128(10);
    bool negative = rng() % 2 == 0;
    number_t x;
    // Precision grows to the scale when there are fewer digits than the scale: for the digits 47
    // at scale 4, precision is 4, padded is 0047, the text is .0047 with an empty integer part,
    // and d128 is 47 / 10^4.
    x.precision = n > s ? n : s;
    x.scale = s;
    std::string padded = std::string(x.precision - n, '0') + digits;
    x.text = (negative ? "-" : "") + padded.substr(0, x.precision - s) + "." + padded.substr(x.precision - s);
    x.d128 = negative ? -(coeff / pow) : coeff / pow;
    return x;
}

dec_t parsed(const number_t& x) {
    dec_t d;
    if (dec_parse(&d, x.precision, x.scale, x.text.c_str(), static_cast<u32>(x.text.size())) != 0) {
        fprintf(stderr, "cannot parse %s\n", x.text.c_str());
        exit(1);
    }
    return d;
}

template <typename F>
double best_ns(int rounds, F f) {
    // The smallest per-pair time over all rounds is kept, so one slow round does not count.
    double best = 1e300;
    for (int r = 0; r < rounds; r++) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        auto t1 = std::chrono::steady_clock::now();
        double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / PAIRS;
        if (ns < best) best = ns;
    }
    return best;
}

// Volatile, so the sums of the compare loops are stored and the loops are kept.
volatile u64 g_sink;

void report(const char* what, double ours, double theirs, double target, const char* against) {
    // Our time over decimal128's: a ratio at or below the target is met, so lower is better.
    double ratio = ours / theirs;
    printf("%-20s %8.1f ns %8.1f ns (%s)  ratio %5.2f  target %4.1f  %s\n", what, ours, theirs, against, ratio,
           target, ratio <= target ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    // A count below 1, including the 0 that atoi gives for text that is not a number, falls back
    // to 5 rounds.
    if (rounds < 1) rounds = 5;
    // A fixed seed, so every run times the same values.
    std::mt19937_64 rng(4096);
    std::vector<dec_t> a(PAIRS), b(PAIRS), r(PAIRS);
    std::vector<decimal128> da(PAIRS), db(PAIRS), dr(PAIRS);
    for (u32 i = 0; i < PAIRS; i++) {
        number_t x = make_number(rng, 1 + rng() % 34, rng() % 13);
        number_t y = make_number(rng, 1 + rng() % 34, rng() % 13);
        a[i] = parsed(x), b[i] = parsed(y);
        da[i] = x.d128, db[i] = y.d128;
    }

    // One overflow word is shared by every add and sub; its value is not read afterwards.
    u32 overflow = 0;
    double add = best_ns(rounds, [&] {
        for (u32 i = 0; i < PAIRS; i++) dec_add(&r[i], &a[i], &b[i], &overflow);
    });
    double add128 = best_ns(rounds, [&] {
        for (u32 i = 0; i < PAIRS; i++) dr[i] = da[i] + db[i];
    });
    double sub = best_ns(rounds, [&] {
        for (u32 i = 0; i < PAIRS; i++) dec_sub(&r[i], &a[i], &b[i], &overflow);
    });
    double sub128 = best_ns(rounds, [&] {
        for (u32 i = 0; i < PAIRS; i++) dr[i] = da[i] - db[i];
    });
    double mul = best_ns(rounds, [&] {
        for (u32 i = 0; i < PAIRS; i++) dec_mul(&a[i], &b[i], 0, &r[i]);
    });
    double mul128 = best_ns(rounds, [&] {
        for (u32 i = 0; i < PAIRS; i++) dr[i] = da[i] * db[i];
    });
    double div = best_ns(rounds, [&] {
        for (u32 i = 0; i < PAIRS; i++) dec_div(&a[i], &b[i], &r[i]);
    });
    double div128 = best_ns(rounds, [&] {
        for (u32 i = 0; i < PAIRS; i++) dr[i] = da[i] / db[i];
    });
    double cmp = best_ns(rounds, [&] {
        u64 s = 0;
        // Adding 1 to each result and storing the sum in g_sink keeps the compares in use; the
        // decimal128 side counts its outcome from two less-than tests instead.
        for (u32 i = 0; i < PAIRS; i++) s += static_cast<u64>(dec_compare(&a[i], &b[i]) + 1);
        g_sink = s;
    });
    double cmp128 = best_ns(rounds, [&] {
        u64 s = 0;
        for (u32 i = 0; i < PAIRS; i++) s += (da[i] < db[i]) + 2 * (db[i] < da[i]);
        g_sink = s;
    });

    // Stored forms: values of up to 18 digits.
    std::vector<dec_t> small(PAIRS);
    for (u32 i = 0; i < PAIRS; i++) {
        u32 n = 1 + rng() % 18;
        u32 s = rng() % 13;
        // The scale is clamped to the digit count, so the precision stays n and within 18 digits.
        if (s > n) s = n;
        small[i] = parsed(make_number(rng, n, s));
    }
    std::vector<u8> stored(PAIRS * DEC_PACKED_MAX);
    double pack = best_ns(rounds, [&] {
        for (u32 i = 0; i < PAIRS; i++) {
            u8* p = &stored[i * DEC_PACKED_MAX];
            dec_pack(&small[i], p);
            // The byte count comes from the precision: 18 digits give (18 + 3) / 2 = 10 bytes, and
            // 1 digit gives 2.
            dec_unpack(&r[i], (small[i].precision + 3u) / 2, p);
        }
    });
    double dec8 = best_ns(rounds, [&] {
        for (u32 i = 0; i < PAIRS; i++) {
            u8* p = &stored[i * DEC_PACKED_MAX];
            dec_scaled_t s, back;
            // The counterpart converts to the scaled form and back through the same buffer, so
            // both sides store and load each value once.
            dec_to_scaled(&small[i], &s);
            dec_scaled_store(&s, p);
            dec_scaled_load(&back, s.precision, s.scale, p);
            dec_from_scaled(&r[i], &back);
        }
    });
    // r holds the results of the last DEC8 round trip, so each value must compare equal to its
    // source before any figure is printed.
    for (u32 i = 0; i < PAIRS; i++)
        if (dec_compare(&r[i], &small[i]) != 0) {
            fprintf(stderr, "round trip changed %s into %s\n", small[i].text, r[i].text);
            return 1;
        }

    printf("DEC against std::decimal::decimal128: %u pairs of 1-34 digits, scales 0-12, best of %d\n", PAIRS, rounds);
    report("dec_add", add, add128, 2.5, "decimal128");
    report("dec_sub", sub, sub128, 2.5, "decimal128");
    report("dec_mul", mul, mul128, 4.0, "decimal128");
    report("dec_div", div, div128, 6.0, "decimal128");
    report("dec_compare", cmp, cmp128, 2.0, "decimal128");
    report("dec_pack+dec_unpack", pack, dec8, 1.2, "DEC8 trip ");
    return 0;
}
