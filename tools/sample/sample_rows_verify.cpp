// Reading a database's rows back: every used record page checked as an
// index page, every record decoded and compared with the row regenerated
// from its page, its key and its LSN.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dta/dta_layout.h"
#include "dta/fspace.h"
#include "dta/ipage.h"
#include "dta/rec_decode.h"
#include "dta/vslot.h"
#include "sample_int.h"
#include "util/util_arena.h"
#include "util/util_globals.h"

namespace {

// One verification's output: up to cap differences go into diffs, while res counts all of them.
struct rows_run_t {
    sample_row_diff_t* diffs;
    u32 cap;
    sample_rows_result_t* res;
};

void note(rows_run_t* run, u16 g, u16 f, u32 p, u32 slot, u32 kind) {
    // Past cap only the count grows, so res->count may exceed cap and the caller reports the rest
    // as a number.
    if (run->diffs != nullptr && run->res->count < run->cap) run->diffs[run->res->count] = {g, f, p, slot, kind};
    run->res->count++;
}

bool same(const val_t* v, const void* data, u16 len) {
    if (v->data_len != len) return false;
    // A sentinel length such as NULL, or a length of zero, matches on length alone; data is read
    // only for real lengths.
    return val_len_is_sentinel(len) || len == 0 || memcmp(v->data, data, len) == 0;
}

// The decoded row against the one its key and LSN give; the text may be
// either of its two draws, as the share it was made with is not known here.
bool row_matches(const tuple_t* d, u16 g, u16 f, u32 p, i32 key, lsn_t lsn) {
    sample_row_t row;
    // Compress 0 only picks text_is_words, which is not looked at below, as both texts are tried.
    sample_row_make(g, f, p, key, lsn, 0, &row);
    const val_t* v = d->fields;
    if (d->rowid != row.rowid) return false;
    if (!same(&v[SAMPLE_COL_KEY], row.key, 4) || !same(&v[SAMPLE_COL_QTY], row.qty, 4) ||
        !same(&v[SAMPLE_COL_LSN], row.lsn, 8) || !same(&v[SAMPLE_COL_PRICE], row.price, row.price_len) ||
        !same(&v[SAMPLE_COL_DAY], row.day, row.day_len) || !same(&v[SAMPLE_COL_CODE], row.code, sizeof row.code) ||
        !same(&v[SAMPLE_COL_SECRET], row.secret, row.secret_len))
        return false;
    if (!same(&v[SAMPLE_COL_TEXT], row.text_words, row.text_len) &&
        !same(&v[SAMPLE_COL_TEXT], row.text_random, row.text_len))
        return false;
    // The note must be NULL exactly when the regenerated one is.
    return row.note_len == VAL_LEN_NULL ? v[SAMPLE_COL_NOTE].data_len == VAL_LEN_NULL
                                        : same(&v[SAMPLE_COL_NOTE], row.note, row.note_len);
}

// One record page, in an S-aligned copy.
void page_check(rows_run_t* run, const u8* page, u16 g, u16 f, u32 p) {
    run->res->pages++;
    if (page_type_get(page) != SAMPLE_PAGE_TYPE_RECORDS || !ipage_check(page)) {
        note(run, g, f, p, 0, SAMPLE_ROWS_PAGE);
        return;
    }
    const tuple_t* tpl = sample_table_tpl();
    const lsn_t page_lsn = page_lsn_get(page);
    arena_t* heap = arena_create(16384);
    i64 prev = INT64_MIN;
    const u32 n = ipage_slot_count_get(page);
    // Slot 0 is the infimum and the last slot the supremum, so records are read from slots 1 to
    // n-2.
    for (u32 i = 1; i + 1 < n; i++) {
        // Each record's decode is freed back to this mark, so the arena does not grow with the
        // page's row count.
        u8* mark = arena_get_top(heap);
        const rec_t* r = ipage_slot_rec(page, i);
        tuple_t* d = rec_to_tuple_new(r, tpl, heap, REC_ALL_COLUMNS);
        run->res->rows++;
        // A key must decode to 4 bytes and an LSN to 8, else nothing below can read them.
        if (d == nullptr || d->fields[SAMPLE_COL_KEY].data_len != 4 || d->fields[SAMPLE_COL_LSN].data_len != 8) {
            note(run, g, f, p, i, SAMPLE_ROWS_DECODE);
            arena_free_top(heap, mark);
            continue;
        }
        i32 key = static_cast<i32>(le_read_u32(d->fields[SAMPLE_COL_KEY].data));
        lsn_t lsn = lsn_read(d->fields[SAMPLE_COL_LSN].data);
        u32 local;
        // Keys must rise strictly and fall in this page's range: page 3 owns keys 6144 to 8191, so
        // 8192 there is an order difference. Each record gets one difference at most, the first
        // that applies.
        if (key <= prev || !sample_row_local(p, key, &local)) note(run, g, f, p, i, SAMPLE_ROWS_ORDER);
        else if (lsn == LSN_NULL || lsn > page_lsn) note(run, g, f, p, i, SAMPLE_ROWS_LSN);
        else if (!row_matches(d, g, f, p, key, lsn)) note(run, g, f, p, i, SAMPLE_ROWS_VALUE);
        // prev follows even a bad key, so a single key that is too high also flags the records
        // after it that lie below it.
        prev = key;
        arena_free_top(heap, mark);
    }
    arena_free(heap);
}

// The value-slot page holds slot flags only.
void slots_check(rows_run_t* run, const u8* page, u16 g, u16 f, u32 p) {
    bool ok = page_type_get(page) == SAMPLE_PAGE_TYPE_VSLOTS;
    // Stops at the first flag that is none of free, in use or created; one note covers the page.
    for (u32 i = 0; ok && i < vslot_count(); i++) {
        u8 flag = page[vslot_offset(i)];
        ok = flag == VSLOT_FREE || flag == VSLOT_IN_USE || flag == VSLOT_CREATED;
    }
    if (!ok) note(run, g, f, p, 0, SAMPLE_ROWS_SLOTS);
}

int file_check(rows_run_t* run, const sample_file_t& sf, u8* copy) {
    sample_reader_t rd;
    int rc = sample_reader_open(&rd, sf.path);
    if (rc != 0) {
        sample_reader_close(&rd);
        note(run, sf.group_id, sf.file_id, 0, 0, SAMPLE_ROWS_FILE);
        // Only an out-of-memory open stops the run; other open failures are noted and the next
        // file is checked.
        return rc == SAMPLE_ERR_MEMORY ? rc : 0;
    }
    for (u32 p = 0; p < rd.size; p++) {
        const u8* page = sample_reader_page(&rd, p);
        if (page == nullptr) {
            note(run, sf.group_id, sf.file_id, p, 0, SAMPLE_ROWS_FILE);
            // An unreadable page ends this file's check; the pages after it are not read.
            break;
        }
        if (!sample_reader_in_use(&rd, p)) continue;
        bool slots = sf.group_id == VSLOT_GROUP && sf.file_id == VSLOT_FILE && p == VSLOT_PAGE;
        // Pages the space keeps for itself are skipped, except the value-slot page, which has its
        // own check.
        if (sample_space_own_page(sf.file_id, p) && !slots) continue;
        // Records find their page by rounding down: the copy is S-aligned.
        memcpy(copy, page, g_page_size);
        if (slots) slots_check(run, copy, sf.group_id, sf.file_id, p);
        else page_check(run, copy, sf.group_id, sf.file_id, p);
    }
    sample_reader_close(&rd);
    return 0;
}

}  // namespace

int sample_rows_verify(const char* root, const char* db_name, sample_row_diff_t* diffs, u32 cap,
                       sample_rows_result_t* result) {
    if (result == nullptr) return SAMPLE_ERR_ARG;
    memset(result, 0, sizeof *result);
    int rc = sample_geometry_load(root);
    // At most 256 files are listed; the loop also stops at the vector's size.
    std::vector<sample_file_t> files(256);
    u32 n = 0;
    if (rc == 0) rc = sample_db_files(root, db_name, files.data(), static_cast<u32>(files.size()), &n);
    if (rc != 0) return rc;
    // The table gives the layout and the cipher stream that records are decoded with.
    rc = sample_table_open();
    if (rc != 0) return rc;
    // Size and alignment are both one page, as aligned_alloc needs a size that is a multiple of
    // the alignment.
    u8* copy = static_cast<u8*>(aligned_alloc(g_page_size, g_page_size));
    rows_run_t run = {diffs, cap, result};
    // Without the copy no file is checked, but the table is still closed.
    if (copy == nullptr) rc = SAMPLE_ERR_MEMORY;
    for (u32 i = 0; rc == 0 && i < n && i < files.size(); i++)
        if (files[i].group_id != SAMPLE_GROUP_RLOG) rc = file_check(&run, files[i], copy);
    free(copy);
    sample_table_close();
    return rc;
}
