// Record decoding against copying the record's bytes: an 8 KiB page of
// records of eight mixed columns (an INTEGER key, compressible INTEGER,
// BIGINT and DEC(12,2), DATE, CHAR(8), a 40-byte VARCHAR and a VARCHAR that
// is NULL in every other row), each record decoded by rec_to_tuple_view into
// one reused tuple and by rec_to_tuple_new into a new one, against one
// memcpy of each record's bytes. Best of the rounds, all in one process.
// Targets: the view at most 20 times memcpy's time, the new tuple at most 40.
//   bench_rec [rounds]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_timing.h"
#include "dta/rec.h"
#include "dta/rec_decode.h"
#include "util/util_arena.h"
#include "util/util_byte.h"
#include "util/util_globals.h"
#include "val/val_type.h"

namespace {

// Builds one 8 KiB page of records from a fixed eight-column layout, then times three loops over
// the same record starts: copying each record's bytes, decoding each into one reused
// shallow-cloned tuple, and decoding each into a new tuple taken from a scratch arena. layout must
// run before fill, because fill points that tuple's fields at each row's values and rec_build
// reads them from there. Each decode pass rolls the scratch arena back to a mark, so arena use
// stays within one pass. Every loop adds a byte or length into a volatile sink, which keeps its
// work live.
constexpr u32 PAGE = 8192;
constexpr u32 FIRST = 106;
// Each timed call walks the whole record list this many times, and the per-record figures divide
// by records times PASSES.
constexpr int PASSES = 2000;

// decl and scale go into each field's value header with the type, and comp becomes the column's
// comp_flags entry.
struct col_def_t {
    u32 type, decl, scale;
    bool comp;
};

constexpr col_def_t COLS[] = {
    {VAL_TYPE_INTEGER, 0, 0, false}, {VAL_TYPE_INTEGER, 0, 0, true}, {VAL_TYPE_BIGINT, 0, 0, true},
    {VAL_TYPE_DEC, 12, 2, true},     {VAL_TYPE_DATE, 0, 0, false},   {VAL_TYPE_CHAR, 8, 0, false},
    {VAL_TYPE_VARCHAR, 40, 0, false}, {VAL_TYPE_VARCHAR, 20, 0, false},
};
constexpr u32 N = sizeof COLS / sizeof COLS[0];

// The tuple has N fields and one key part, and that key part is field 0.
tuple_t* layout(arena_t* heap) {
    tuple_t* t = tuple_create(heap, N, 1);
    for (u32 i = 0; i < N; i++) {
        val_header_set(&t->fields[i], COLS[i].decl, val_header_word1(COLS[i].scale, COLS[i].type, 0));
        t->comp_flags[i] = COLS[i].comp ? 1 : 0;
    }
    t->key_parts[0].field_no = 0;
    return t;
}

// Fills the page with records; their starts.
std::vector<rec_t*> fill(u8* page, tuple_t* t) {
    std::vector<rec_t*> recs;
    // rec_build encodes into this 512-byte buffer; a null result aborts the run.
    u8 work[512];
    u32 at = FIRST;
    for (u32 row = 0;; row++) {
        u8 key[4], small[4], big[8], dec[7] = {0x0B, 0, 0, 0x21, 0x43, 0xA5, 0xF7}, date[3] = {0x21, 0x0F, 0x3E};
        le_write_u32(key, row * 7 + 1000000);
        le_write_u32(small, row % 300);
        le_write_u64(big, 1000000ull + row);
        dec[2] = static_cast<u8>(row % 10);
        char text[64];
        // The formatted text is longer than 40 characters, and lens stores only its first 40
        // bytes.
        snprintf(text, sizeof text, "customer %08u: a text of forty bytes %u", row, row % 9);
        const void* data[N] = {key, small, big, dec, date, "charcol ", text, "nullable"};
        const u32 lens[N] = {4, 4, 8, 7, 3, 8, 40, 8};
        for (u32 i = 0; i < N; i++) {
            t->fields[i].data = static_cast<u8*>(const_cast<void*>(data[i]));
            t->fields[i].data_len = static_cast<u16>(lens[i]);
        }
        // Odd rows mark the last VARCHAR as NULL, so half the records carry that column's NULL
        // form.
        if (row % 2 == 1) t->fields[7].data_len = VAL_LEN_NULL;
        tuple_rowid_set(t, 5000000 + row);
        rec_t* r = rec_build(t, work, sizeof work);
        if (r == nullptr) abort();
        const u32 len = rec_len_get(r);
        // The first record that would reach into the page's last 8 bytes ends the fill and is not
        // stored.
        if (at + len > PAGE - 8) break;
        memcpy(page + at, r, len);
        recs.push_back(page + at);
        at += len;
    }
    return recs;
}

}  // namespace

int main(int argc, char** argv) {
    // With no argument there are 7 rounds; a non-numeric argument gives atoi's 0.
    const int rounds = argc > 1 ? atoi(argv[1]) : 7;
    g_page_size = PAGE;
    u8* page = static_cast<u8*>(aligned_alloc(PAGE, PAGE));
    memset(page, 0, PAGE);
    le_write_u32(page + 20, 17);
    le_write_u16(page + 48, 90);
    le_write_u16(page + 50, 98);
    arena_t* heap = arena_create(65536);
    tuple_t* t = layout(heap);
    std::vector<rec_t*> recs = fill(page, t);
    size_t bytes = 0;
    for (rec_t* r : recs) bytes += rec_len_get(r);
    arena_t* work = arena_create(65536);
    // Every view decode writes into this one shallow clone of the layout tuple.
    tuple_t* view = tuple_clone_shallow(t, heap);
    u8 copy[512];
    volatile u64 sink = 0;

    auto do_memcpy = [&] {
        u64 s = 0;
        for (int p = 0; p < PASSES; p++) {
            for (rec_t* r : recs) {
                const u32 n = rec_len_get(r);
                memcpy(copy, r, n);
                // The empty asm with a memory clobber makes the compiler treat copy as read, so
                // the memcpy is kept.
                asm volatile("" : : "r"(copy) : "memory");
                s += copy[n - 1];
            }
        }
        sink = sink + s;
    };
    auto do_view = [&] {
        u64 s = 0;
        for (int p = 0; p < PASSES; p++) {
            // Decoded data from this pass is released at the mark after the pass, before the next
            // one starts.
            u8* mark = arena_get_top(work);
            for (rec_t* r : recs) {
                if (rec_to_tuple_view(r, view, work, REC_ALL_COLUMNS) != 0) abort();
                s += view->fields[6].data_len;
            }
            arena_free_top(work, mark);
        }
        sink = sink + s;
    };
    auto do_new = [&] {
        u64 s = 0;
        for (int p = 0; p < PASSES; p++) {
            u8* mark = arena_get_top(work);
            for (rec_t* r : recs) {
                tuple_t* d = rec_to_tuple_new(r, t, work, REC_ALL_COLUMNS);
                if (d == nullptr) abort();
                s += d->fields[6].data_len;
            }
            arena_free_top(work, mark);
        }
        sink = sink + s;
    };

    double t_copy, t_view, t_copy2, t_new;
    bench::best_of(rounds, do_memcpy, do_view, &t_copy, &t_view);
    bench::best_of(rounds, do_memcpy, do_new, &t_copy2, &t_new);
    // Each decoder is timed beside its own memcpy run, and the faster of the two memcpy times is
    // the base of both ratios.
    const double base = t_copy < t_copy2 ? t_copy : t_copy2;
    // This factor turns seconds into nanoseconds per record: with 60 records and 2000 passes, 1 s
    // becomes 1e9 / 120000, about 8333 ns.
    const double per = 1e9 / (static_cast<double>(recs.size()) * PASSES);
    printf("records: %zu on an 8 KiB page, %zu bytes, %.1f bytes each, %u columns\n", recs.size(), bytes,
           static_cast<double>(bytes) / static_cast<double>(recs.size()), N);
    printf("memcpy of each record:  %8.1f ns a record\n", base * per);
    printf("rec_to_tuple_view:      %8.1f ns a record  ratio %5.1f (target 20)  %s\n", t_view * per, t_view / base,
           t_view / base <= 20 ? "met" : "MISSED");
    printf("rec_to_tuple_new:       %8.1f ns a record  ratio %5.1f (target 40)  %s\n", t_new * per, t_new / base,
           t_new / base <= 40 ? "met" : "MISSED");
    arena_free(work);
    arena_free(heap);
    free(page);
    // Reading the volatile sink here keeps the sums of all three loops in use.
    return sink == 42 ? 1 : 0;
}
