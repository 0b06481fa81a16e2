// Searching an index page against searching a sorted array: a full 8 KiB
// page of type 20 holding 200 rows or more (an INTEGER key and a CHAR(8)),
// made by ipage_create and ipage_tuple_insert, searched for every one of
// its keys by a binary search over the slots that compares with
// tuple_rec_cmp (the layout decoded into keeps the typed INTEGER compare of
// its key column), against std::lower_bound over a sorted array of the same
// keys. Best of the rounds, both in one process. Target: the page search at
// most 20 times lower_bound's time.
//   bench_ipage [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_timing.h"
#include "dta/dta_layout.h"
#include "dta/ipage.h"
#include "dta/rec_decode.h"
#include "knl/minitx.h"
#include "util/util_arena.h"
#include "util/util_byte.h"
#include "util/util_globals.h"
#include "val/val_compare.h"
#include "val/val_type.h"

namespace {

constexpr u32 PAGE = 8192;
constexpr u32 MIN_ROWS = 200;
constexpr int PASSES = 200;
constexpr double TARGET = 20;

tuple_t* layout(arena_t* heap) {
    tuple_t* t = tuple_create(heap, 2, 1);
    val_header_set(&t->fields[0], 0, val_header_word1(0, VAL_TYPE_INTEGER, 0));
    val_header_set(&t->fields[1], 8, val_header_word1(0, VAL_TYPE_CHAR, 0));
    t->key_parts[0] = {'A', 0, 0};
    return t;
}

// The page filled with rows of rising keys, in key order.
std::vector<i32> fill(u8* page, tuple_t* t) {
    minitx_t m;
    minitx_start(&m, 5);
    minitx_log_mode_set(&m, MINITX_LOG_NONE);
    le_write_u32(page + PAGE_HDR_TYPE, 20);
    ipage_create(&m, page);
    ipage_cursor_t c;
    ipage_cursor_set(&c, ipage_infimum_get(page), 0);
    std::vector<i32> keys;
    for (i32 k = 0;; k++) {
        i32 key = k * 3 - 500;
        u8 kb[4];
        le_write_u32(kb, static_cast<u32>(key));
        t->fields[0].data = kb;
        t->fields[0].data_len = 4;
        t->fields[1].data = reinterpret_cast<u8*>(const_cast<char*>("code0001"));
        t->fields[1].data_len = 8;
        tuple_rowid_set(t, 100000 + static_cast<u64>(k));
        rec_t* r = ipage_tuple_insert(&m, t, &c);
        if (r == nullptr) break;
        ipage_cursor_set(&c, r, static_cast<u16>(c.slot + 1));
        keys.push_back(key);
    }
    minitx_commit(&m);
    return keys;
}

// The first slot whose record is not below the search tuple, between the
// infimum (slot 0) and the supremum (the last slot).
u32 page_search(const u8* page, const tuple_t* search, tuple_t* tpl) {
    const u8* slot0 = page + ipage_slot_offset(0);
    u32 lo = 0, hi = ipage_slot_count_get(page) - 1u;
    while (hi - lo > 1) {
        const u32 mid = (lo + hi) / 2;
        const bool above = tuple_rec_cmp(search, page + le_read_u16(slot0 - 2 * mid), tpl) > 0;
        lo = above ? mid : lo;
        hi = above ? hi : mid;
    }
    return hi;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 7;
    if (rounds < 1) rounds = 1;
    g_page_size = PAGE;
    u8* page = static_cast<u8*>(aligned_alloc(PAGE, PAGE));
    memset(page, 0, PAGE);
    arena_t* heap = arena_create(8192);
    tuple_t* rows = layout(heap);
    std::vector<i32> keys = fill(page, rows);
    if (keys.size() < MIN_ROWS || !ipage_check(page)) {
        fprintf(stderr, "bench_ipage: the page holds %zu rows\n", keys.size());
        return 1;
    }
    // The layout the records are decoded into keeps the typed compare of its
    // key column, as a server keeps one per key column.
    tuple_t* tpl = layout(heap);
    tpl->key_cmp[0] = val_key_compare_integer;
    tuple_t* search = tuple_create(heap, 1, 1);
    val_header_set(&search->fields[0], 0, val_header_word1(0, VAL_TYPE_INTEGER, 0));
    search->key_parts[0] = {'A', 0, 0};
    u8 kb[4];
    search->fields[0].data = kb;
    search->fields[0].data_len = 4;

    // Both find every key where it is.
    for (size_t i = 0; i < keys.size(); i++) {
        le_write_u32(kb, static_cast<u32>(keys[i]));
        if (page_search(page, search, tpl) != i + 1 ||
            std::lower_bound(keys.begin(), keys.end(), keys[i]) - keys.begin() != static_cast<long>(i)) {
            fprintf(stderr, "bench_ipage: key %d not found where it is\n", keys[i]);
            return 1;
        }
    }
    volatile u64 sink = 0;
    double t_page = 0, t_array = 0;
    bench::best_of(
        rounds,
        [&] {
            u64 s = 0;
            for (int p = 0; p < PASSES; p++)
                for (i32 k : keys) {
                    le_write_u32(kb, static_cast<u32>(k));
                    s += page_search(page, search, tpl);
                }
            sink = sink + s;
        },
        [&] {
            u64 s = 0;
            for (int p = 0; p < PASSES; p++)
                for (i32 k : keys) s += static_cast<u64>(std::lower_bound(keys.begin(), keys.end(), k) - keys.begin());
            sink = sink + s;
        },
        &t_page, &t_array);
    double n = static_cast<double>(keys.size()) * PASSES;
    double ratio = t_page / t_array;
    printf("index page search: %zu rows on an 8 KiB page, every key searched %d times\n", keys.size(), PASSES);
    printf("  slots with tuple_rec_cmp   %8.1f ns a search\n", t_page / n * 1e9);
    printf("  std::lower_bound on keys   %8.1f ns a search\n", t_array / n * 1e9);
    printf("  ratio %.1f (target at most %.0f): %s\n", ratio, TARGET, ratio <= TARGET ? "met" : "NOT MET");
    arena_free(heap);
    free(page);
    return 0;
}
