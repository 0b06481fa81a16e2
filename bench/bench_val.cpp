// Value comparison and copies on a key mix: 100,000 same-type pairs (INTEGER
// 30 %, BIGINT 15 %, VARCHAR(32) 25 % with shared prefixes and case and blank
// variants, CHAR(10) 5 %, DEC(12,2) 10 %, DATE 10 %, NULL 5 %) as the key
// columns of 5,000 record pairs, their data one after another in a
// record-like buffer. val_compare is timed
// against a hand-written typed compare (a switch on the code, direct loads,
// a plain trim-and-fold loop, dec_packed_compare) and against memcmp of the
// stored bytes; val_copy_to_heap against memcpy into a bump buffer, and
// val_copy_to_buf into buffers that fit against memcpy. Mixed-type pairs and
// the heap bytes per copy are printed too, and the comparisons of the same
// mix in no type order. Best of five rounds.
//   bench_val [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "util/util_arena.h"
#include "util/util_byte.h"
#include "val/val_compare.h"
#include "val/val_copy.h"
#include "val/val_dec.h"
#include "val/val_dec_packed.h"

namespace {

constexpr u32 PAIRS = 100000;

struct pair_set_t {
    std::vector<u8> record;  // every value's data, one after another
    std::vector<val_t> left, right;
};

void put(pair_set_t* s, std::vector<val_t>* side, u32 type, u32 decl, u32 scale, const void* data, u32 n) {
    val_t v;
    memset(&v, 0, sizeof v);
    val_header_set(&v, decl, val_header_word1(scale, type, 0));
    // The offset for now; pointers are set when the buffer stops growing.
    v.data = reinterpret_cast<u8*>(static_cast<uintptr_t>(s->record.size()));
    v.data_len = static_cast<u16>(n);
    s->record.insert(s->record.end(), static_cast<const u8*>(data), static_cast<const u8*>(data) + n);
    side->push_back(v);
}

std::string word(std::mt19937_64& rng) {
    static const char* prefixes[] = {"customer-", "customer-00", "order/2024/", "Zeta", "alpha beta "};
    std::string s = prefixes[rng() % 5];
    u32 n = static_cast<u32>(rng() % 12);
    for (u32 i = 0; i < n; i++) s += static_cast<char>('a' + rng() % 26);
    if (s.size() > 30) s.resize(30);
    return s;
}

std::string variant(std::mt19937_64& rng, std::string s) {
    switch (rng() % 4) {
    case 0:
        for (char& c : s)
            if (c >= 'a' && c <= 'z' && rng() % 2) c = static_cast<char>(c - 32);
        break;
    case 1:
        s += "  ";
        break;
    case 2:
        if (!s.empty()) s[s.size() - 1] = static_cast<char>('a' + rng() % 26);
        break;
    default:
        break;
    }
    if (s.size() > 32) s.resize(32);
    return s;
}

void dec_bytes(std::mt19937_64& rng, u8* out) {
    char text[32];
    i64 v = static_cast<i64>(rng() % 100000000000ULL) - 50000000000LL;
    snprintf(text, sizeof text, "%lld.%02d", static_cast<long long>(v / 100), static_cast<int>((v < 0 ? -v : v) % 100));
    dec_t d;
    dec_parse(&d, 12, 2, text, static_cast<u32>(strlen(text)));
    dec_pack(&d, out);
}

void date_bytes(std::mt19937_64& rng, u8* out) {
    u32 y = 1990 + rng() % 40, m = 1 + rng() % 12, d = 1 + rng() % 28;
    u32 v = y | m << 15 | d << 19;
    out[0] = static_cast<u8>(v);
    out[1] = static_cast<u8>(v >> 8);
    out[2] = static_cast<u8>(v >> 16);
}

// The key columns of a record, as percentiles of the mix: six INTEGER, three
// BIGINT, five VARCHAR(32), a CHAR(10), two DEC(12,2), two DATE and a
// nullable INTEGER, in a fixed order as an index's key parts are.
constexpr u32 COLUMNS = 20;
constexpr u32 COLUMN_PICK[COLUMNS] = {2, 47, 32, 7, 77, 52, 87, 12, 72, 57, 37, 17, 82, 62, 92, 22, 42, 67, 27, 97};

// Pairs of records of those columns, or (shuffled) pairs of values whose
// types follow no order.
pair_set_t make_pairs(u64 seed, bool shuffled) {
    std::mt19937_64 rng(seed);
    pair_set_t s;
    s.record.reserve(PAIRS * 40);
    for (u32 i = 0; i < PAIRS; i++) {
        u32 pick = shuffled ? static_cast<u32>(rng() % 100) : COLUMN_PICK[i % COLUMNS];
        for (int side = 0; side < 2; side++) {
            std::vector<val_t>* v = side == 0 ? &s.left : &s.right;
            u8 b[32];
            if (pick < 30) {
                le_write_u32(b, static_cast<u32>(rng() % 2000) - 1000);
                put(&s, v, VAL_TYPE_INTEGER, 0, 0, b, 4);
            } else if (pick < 45) {
                le_write_u64(b, rng() % 4000000000000ULL);
                put(&s, v, VAL_TYPE_BIGINT, 0, 0, b, 8);
            } else if (pick < 70) {
                std::string w = word(rng);
                if (side == 1 && rng() % 4 != 0) {
                    // Mostly the left's text, varied.
                    const val_t& l = s.left.back();
                    const u8* at = s.record.data() + reinterpret_cast<uintptr_t>(l.data);
                    w = variant(rng, std::string(reinterpret_cast<const char*>(at), l.data_len));
                }
                put(&s, v, VAL_TYPE_VARCHAR, 32, 0, w.data(), static_cast<u32>(w.size()));
            } else if (pick < 75) {
                std::string w = word(rng).substr(0, 10);
                w.resize(10, ' ');
                put(&s, v, VAL_TYPE_CHAR, 10, 0, w.data(), 10);
            } else if (pick < 85) {
                dec_bytes(rng, b);
                put(&s, v, VAL_TYPE_DEC, 12, 2, b, 7);
            } else if (pick < 95) {
                date_bytes(rng, b);
                put(&s, v, VAL_TYPE_DATE, 0, 0, b, 3);
            } else {
                le_write_u32(b, 7);
                bool null_side = rng() % 2 == 0;
                put(&s, v, VAL_TYPE_INTEGER, 0, 0, b, null_side ? 0 : 4);
                if (null_side) v->back().data_len = VAL_LEN_NULL;
            }
        }
    }
    for (auto* side : {&s.left, &s.right})
        for (val_t& v : *side) v.data = s.record.data() + reinterpret_cast<uintptr_t>(v.data);
    return s;
}

inline int sign3(long long a, long long b) { return a < b ? -1 : (a > b ? 1 : 0); }

inline u8 lower(u8 c) { return c >= 'A' && c <= 'Z' ? static_cast<u8>(c + 32) : c; }

// What a caller who knows the column's type would write.
int typed_compare(const val_t* a, const val_t* b) {
    const bool an = a->data_len == VAL_LEN_NULL, bn = b->data_len == VAL_LEN_NULL;
    if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
    switch (a->type) {
    case VAL_TYPE_INTEGER:
        return sign3(static_cast<i32>(le_read_u32(a->data)), static_cast<i32>(le_read_u32(b->data)));
    case VAL_TYPE_BIGINT:
        return sign3(static_cast<i64>(le_read_u64(a->data)), static_cast<i64>(le_read_u64(b->data)));
    case VAL_TYPE_DEC:
        return dec_packed_compare(a->data_len, a->data, b->data);
    case VAL_TYPE_DATE: {
        u32 x = a->data[0] | a->data[1] << 8 | a->data[2] << 16, y = b->data[0] | b->data[1] << 8 | b->data[2] << 16;
        u32 kx = (x & 0x7FFF) << 9 | ((x >> 15) & 15) << 5 | (x >> 19), ky = (y & 0x7FFF) << 9 | ((y >> 15) & 15) << 5 | (y >> 19);
        return sign3(kx, ky);
    }
    default: {
        u32 na = a->data_len, nb = b->data_len;
        while (na > 0 && a->data[na - 1] == ' ') na--;
        while (nb > 0 && b->data[nb - 1] == ' ') nb--;
        u32 n = na < nb ? na : nb;
        for (u32 i = 0; i < n; i++) {
            u8 x = lower(a->data[i]), y = lower(b->data[i]);
            if (x != y) return x < y ? -1 : 1;
        }
        return sign3(na, nb);
    }
    }
}

int bytes_compare(const val_t* a, const val_t* b) {
    u32 na = a->data_len == VAL_LEN_NULL ? 0 : a->data_len, nb = b->data_len == VAL_LEN_NULL ? 0 : b->data_len;
    int c = memcmp(a->data, b->data, na < nb ? na : nb);
    return c != 0 ? c : sign3(na, nb);
}

using clock_type = std::chrono::steady_clock;

template <class F>
double best_ns(u32 rounds, F f) {
    double best = 1e300;
    for (u32 r = 0; r < rounds; r++) {
        auto t0 = clock_type::now();
        f();
        double ns = std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
        if (ns < best) best = ns;
    }
    return best;
}

volatile long long g_sink;

void report(const char* what, double ns, double base, double target) {
    double ratio = ns / base;
    printf("%-44s %8.1f ns/op  %5.2f x  (target %.1f) %s\n", what, ns / PAIRS, ratio, target,
           ratio <= target ? "ok" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    u32 rounds = argc > 1 ? static_cast<u32>(atoi(argv[1])) : 5;
    if (rounds == 0) rounds = 5;
    pair_set_t s = make_pairs(2130, false);
    const val_t* L = s.left.data();
    const val_t* R = s.right.data();

    auto run_compare = [&] {
        long long sum = 0;
        val_outcome_t oc;
        for (u32 i = 0; i < PAIRS; i++) sum += val_compare(L + i, R + i, 'A', &oc);
        g_sink = sum;
    };
    auto run_typed = [&] {
        long long sum = 0;
        for (u32 i = 0; i < PAIRS; i++) sum += typed_compare(L + i, R + i);
        g_sink = sum;
    };
    auto run_memcmp = [&] {
        long long sum = 0;
        for (u32 i = 0; i < PAIRS; i++) sum += bytes_compare(L + i, R + i) > 0;
        g_sink = sum;
    };
    // The two compares must agree before either is timed.
    for (u32 i = 0; i < PAIRS; i++) {
        int a = val_compare(L + i, R + i, 'A', nullptr), b = typed_compare(L + i, R + i);
        if (a != b) {
            fprintf(stderr, "pair %u: val_compare %d, typed %d (type %u)\n", i, a, b, L[i].type);
            return 1;
        }
    }
    double t_cmp = best_ns(rounds, run_compare);
    double t_typed = best_ns(rounds, run_typed);
    double t_memcmp = best_ns(rounds, run_memcmp);
    printf("%u same-type pairs, best of %u rounds\n", PAIRS, rounds);
    report("val_compare / hand-written typed compare", t_cmp, t_typed, 1.5);
    report("val_compare / memcmp of the stored bytes", t_cmp, t_memcmp, 2.5);

    // Copies of every left value.
    arena_t* heap = arena_create(ARENA_BLOCK_MAX);
    std::vector<val_t> dst(PAIRS);
    size_t heap_bytes = 0;
    auto run_heap = [&] {
        arena_empty(heap);
        for (u32 i = 0; i < PAIRS; i++) val_copy_to_heap(&dst[i], L + i, heap);
        heap_bytes = 0;
        for (arena_t* b = heap; b != nullptr; b = b->next) heap_bytes += b->top - b->start;
    };
    std::vector<u8> bump(PAIRS * 48);
    auto run_bump = [&] {
        u8* p = bump.data();
        for (u32 i = 0; i < PAIRS; i++) {
            dst[i] = L[i];
            u32 n = L[i].data_len == VAL_LEN_NULL ? 0 : L[i].data_len;
            memcpy(p, L[i].data, n);
            dst[i].data = p;
            p += (n + 7) & ~7u;
        }
        g_sink = p - bump.data();
    };
    double t_heap = best_ns(rounds, run_heap);
    double t_bump = best_ns(rounds, run_bump);
    report("val_copy_to_heap / memcpy into a bump buffer", t_heap, t_bump, 2.0);
    printf("%-44s %8.1f bytes\n", "heap bytes per deep copy", static_cast<double>(heap_bytes) / PAIRS);

    // Into buffers that already fit (the tuple's own).
    std::vector<u8> own(PAIRS * 40);
    std::vector<u32> caps(PAIRS, 40);
    auto reset = [&] {
        for (u32 i = 0; i < PAIRS; i++) dst[i].data = own.data() + 40 * static_cast<size_t>(i);
    };
    auto run_buf = [&] {
        for (u32 i = 0; i < PAIRS; i++) val_copy_to_buf(&dst[i], &caps[i], L + i, heap);
    };
    auto run_plain = [&] {
        for (u32 i = 0; i < PAIRS; i++) {
            u8* data = dst[i].data;
            dst[i] = L[i];
            dst[i].data = data;
            u32 n = L[i].data_len == VAL_LEN_NULL ? 0 : L[i].data_len;
            memcpy(data, L[i].data, n);
        }
    };
    reset();
    double t_buf = best_ns(rounds, run_buf);
    reset();
    double t_plain = best_ns(rounds, run_plain);
    report("val_copy_to_buf / memcpy into fitting buffers", t_buf, t_plain, 1.5);

    // Mixed types, for the record: INTEGER against BIGINT and back, VARCHAR
    // against CHAR; the other pairs as they are.
    std::vector<val_t> other(R, R + PAIRS);
    std::vector<u8> wide(8 * static_cast<size_t>(PAIRS));
    for (u32 i = 0; i < PAIRS; i++) {
        val_t& o = other[i];
        u8* b = wide.data() + 8 * static_cast<size_t>(i);
        if (L[i].type == VAL_TYPE_INTEGER && o.data_len == 4) {
            le_write_u64(b, static_cast<u64>(static_cast<i64>(static_cast<i32>(le_read_u32(o.data)))));
            val_header_set(&o, 0, val_header_word1(0, VAL_TYPE_BIGINT, 0));
            o.data = b;
            o.data_len = 8;
        } else if (L[i].type == VAL_TYPE_BIGINT) {
            le_write_u32(b, static_cast<u32>(le_read_u64(o.data)));
            val_header_set(&o, 0, val_header_word1(0, VAL_TYPE_INTEGER, 0));
            o.data = b;
            o.data_len = 4;
        } else if (L[i].type == VAL_TYPE_VARCHAR) {
            val_header_set(&o, 32, val_header_word1(0, VAL_TYPE_CHAR, 0));
        }
    }
    // The same mix in no order of types: every pair's type a guess.
    pair_set_t shuffled = make_pairs(2131, true);
    auto run_shuffled = [&](bool typed) {
        long long sum = 0;
        val_outcome_t oc;
        for (u32 i = 0; i < PAIRS; i++)
            sum += typed ? typed_compare(&shuffled.left[i], &shuffled.right[i])
                         : val_compare(&shuffled.left[i], &shuffled.right[i], 'A', &oc);
        g_sink = sum;
    };
    double t_sh = best_ns(rounds, [&] { run_shuffled(false); });
    double t_sh_typed = best_ns(rounds, [&] { run_shuffled(true); });
    printf("%-44s %8.1f ns/op  (typed compare %.1f ns/op)\n", "val_compare, the mix in no type order", t_sh / PAIRS,
           t_sh_typed / PAIRS);
    auto run_mixed = [&] {
        long long sum = 0;
        val_outcome_t oc;
        for (u32 i = 0; i < PAIRS; i++) sum += val_compare(L + i, &other[i], 'A', &oc);
        g_sink = sum;
    };
    double t_mixed = best_ns(rounds, run_mixed);
    printf("%-44s %8.1f ns/op\n", "val_compare, mixed types (INTEGER/BIGINT, VARCHAR/CHAR)", t_mixed / PAIRS);
    arena_free(heap);
    return 0;
}
