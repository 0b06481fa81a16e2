// The sample's rows: record pages that are index pages of one table, every
// column kind and row id width among their rows, the enciphered column never
// in clear, the value-slot page, the change's deletes and inserts, damage
// found by the rows check, and one page dumped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dta/dta_layout.h"
#include "dta/fspace.h"
#include "dta/ipage.h"
#include "dta/rec.h"
#include "dta/vslot.h"
#include "sample_int.h"
#include "sample_test_util.h"
#include "test_dir.h"
#include "util/util_byte.h"
#include "util/util_globals.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr u32 PS = 4096;

bool contains(const Bytes& b, const char* text) {
    const size_t n = strlen(text);
    return std::search(b.begin(), b.end(), text, text + n) != b.end();
}

// The used record pages of a file image: their numbers.
std::vector<u32> record_pages(const Bytes& file, u16 file_id) {
    fspace_file_hdr_t hdr;
    fspace_file_hdr_read(file.data(), &hdr);
    std::vector<u32> out;
    for (u32 p = 0; p < hdr.free_pageno; p++) {
        if (sample_space_own_page(file_id, p)) continue;
        if (fspace_page_in_use(sample_test::page_at(file, PS, fspace_xdesc_page_no(p)), p)) out.push_back(p);
    }
    return out;
}

// A page of a file image in an S-aligned buffer, so that its records find it.
struct page_copy_t {
    u8* p;
    // The copy starts on a PS boundary; aligned_alloc needs the size to be a multiple of the
    // alignment, which PS, PS meets.
    page_copy_t(const Bytes& file, u32 page_no) : p(static_cast<u8*>(aligned_alloc(PS, PS))) {
        memcpy(p, sample_test::page_at(file, PS, page_no), PS);
    }
    ~page_copy_t() { free(p); }
};

class SampleRows : public zt_test::DirTest {
protected:
    void make(const sample_opts_t& o) {
        root = dir.path("srv");
        ASSERT_EQ(sample_make(root.c_str(), &o), 0);
        files = sample_test::data_files(root);
    }
    sample_rows_result_t rows(std::vector<sample_row_diff_t>* diffs = nullptr) {
        // The check writes at most 64 differences, but res.count may be larger, so only the first
        // min(count, 64) are copied out.
        std::vector<sample_row_diff_t> d(64);
        sample_rows_result_t res;
        EXPECT_EQ(0, sample_rows_verify(root.c_str(), "DB1", d.data(), 64, &res));
        if (diffs != nullptr) *diffs = std::vector<sample_row_diff_t>(d.begin(), d.begin() + std::min<u32>(res.count, 64));
        return res;
    }
    std::string root;
    std::vector<sample_file_t> files;
};

TEST_F(SampleRows, RecordPagesHoldTheTableInKeyOrder) {
    make(sample_test::small_opts());
    sample_rows_result_t res = rows();
    EXPECT_EQ(0u, res.count);
    EXPECT_GT(res.pages, 100u);
    EXPECT_GT(res.rows, 20 * res.pages);

    // Over every record page: row ids of every width, each once; every
    // column state the layout allows.
    std::set<u32> widths;
    std::set<u64> rowids;
    // Counts, for each column, how often each of the four column states occurs.
    u32 states[SAMPLE_COLS][4] = {};
    u64 n_rows = 0;
    for (const sample_file_t& f : files) {
        Bytes b = zt_test::read_file(f.path);
        EXPECT_FALSE(contains(b, SAMPLE_SECRET_PREFIX)) << f.path << " holds an enciphered value in clear";
        for (u32 p : record_pages(b, f.file_id)) {
            page_copy_t c(b, p);
            ASSERT_EQ(SAMPLE_PAGE_TYPE_RECORDS, page_type_get(c.p));
            ASSERT_EQ(1, ipage_check(c.p)) << f.path << " page " << p;
            // Slots 1 to count − 2; the first and last slots hold the fixed records, so only rows
            // are counted.
            for (u32 i = 1; i + 1 < ipage_slot_count_get(c.p); i++) {
                const rec_t* r = ipage_slot_rec(c.p, i);
                widths.insert(rec_rowid_width(r));
                EXPECT_TRUE(rowids.insert(rec_rowid_get(r)).second) << "row id " << rec_rowid_get(r) << " twice";
                for (u32 k = 0; k < SAMPLE_COLS; k++) states[k][rec_col_status_get(rec_status_map_get(r), k)]++;
                n_rows++;
            }
        }
    }
    EXPECT_EQ(res.rows, n_rows);
    // Row id widths 3 to 6 must all appear.
    EXPECT_EQ((std::set<u32>{3, 4, 5, 6}), widths);
    for (u32 col : {SAMPLE_COL_QTY, SAMPLE_COL_PRICE})
        for (u32 st : {REC_STATE_STORED, REC_STATE_SHORT1, REC_STATE_SHORT2})
            EXPECT_GT(states[col][st], 0u) << "column " << col << " state " << st;
    EXPECT_GT(states[SAMPLE_COL_LSN][REC_STATE_SHORT2], 0u) << "the make's LSNs fit 32 bits";
    EXPECT_GT(states[SAMPLE_COL_NOTE][REC_STATE_NULL], 0u);
    EXPECT_GT(states[SAMPLE_COL_NOTE][REC_STATE_STORED], 0u);
    // The enciphered column is stored in full in every row.
    EXPECT_EQ(n_rows, states[SAMPLE_COL_SECRET][REC_STATE_STORED]) << "an enciphered column takes no short form";

    // Page 2 of file 0 of group 0: value slot i created at 1000 i + 1 and
    // advanced i times.
    Bytes f0 = zt_test::read_file(files[0].path);
    // The value-slot page must carry a nonzero LSN like any written page.
    const u8* vs = sample_test::page_at(f0, PS, VSLOT_PAGE);
    EXPECT_EQ(SAMPLE_PAGE_TYPE_VSLOTS, page_type_get(vs));
    EXPECT_NE(0u, page_lsn_get(vs));
    const struct {
        u8 flag;
        u64 value;
    } want[SAMPLE_VSLOTS] = {{VSLOT_CREATED, 1}, {VSLOT_IN_USE, 1001}, {VSLOT_IN_USE, 2002}, {VSLOT_IN_USE, 3003}};
    for (u32 i = 0; i < SAMPLE_VSLOTS; i++) {
        EXPECT_EQ(want[i].flag, vs[vslot_offset(i)]) << i;
        EXPECT_EQ(want[i].value, le_read_u64(vs + vslot_offset(i) + 1)) << i;
    }
    // The slot right after the last used one must be free.
    EXPECT_EQ(VSLOT_FREE, vs[vslot_offset(SAMPLE_VSLOTS)]);
}

TEST_F(SampleRows, ChangeDeletesAndInsertsRowsInKeyOrder) {
    make(sample_test::small_opts());
    std::vector<Bytes> before;
    for (const sample_file_t& f : files) before.push_back(zt_test::read_file(f.path));
    sample_change_opts_t co;
    sample_change_opts_default(&co);
    // Every record page is rewritten, and take 0.2 is passed to the change.
    co.rewrite = 1;
    co.take = 0.2;
    sample_change_result_t cr;
    ASSERT_EQ(0, sample_change(root.c_str(), "DB1", &co, &cr, nullptr, 0));
    EXPECT_EQ(0u, rows().count);
    // On the rewritten pages: new rows beside old ones, some in the space
    // of deleted records, some pages reorganised (old rows moved), deleted
    // records left on free lists.
    ASSERT_EQ(0, sample_table_open());
    u32 mixed = 0, reused = 0, moved = 0, kept_free = 0;
    for (size_t k = 0; k < files.size(); k++) {
        Bytes b = zt_test::read_file(files[k].path);
        for (u32 p : record_pages(before[k], files[k].file_id)) {
            page_copy_t now(b, p), was(before[k], p);
            ASSERT_EQ(1, ipage_check(now.p));
            u32 fresh = 0, old = 0, old_moved = 0, new_inside = 0;
            for (u32 i = 1; i + 1 < ipage_slot_count_get(now.p); i++) {
                const rec_t* r = ipage_slot_rec(now.p, i);
                u64 lsn = 0;
                ASSERT_EQ(0, rec_field_get_u64(sample_table_tpl(), r, &lsn, SAMPLE_COL_LSN, nullptr));
                u32 off = ipage_rec_offset(r);
                // Rows written by the change carry an LSN above the checkpoint from before it; all
                // other rows are old.
                if (lsn > cr.old_ckpt) {
                    fresh++;
                    // A new row below the old page's heap top sits in space that already existed,
                    // such as that of a deleted record.
                    if (off < ipage_heap_top_get(was.p)) new_inside++;
                } else {
                    old++;
                    // An old row whose bytes differ at the same offset in the old page has been
                    // moved.
                    if (memcmp(r, was.p + off, rec_len_get(r)) != 0) old_moved++;
                }
            }
            if (fresh > 0 && old > 0) mixed++;
            // A page with moved rows counts as reorganised and not as reuse, since its offsets no
            // longer match the old page.
            if (old_moved > 0) moved++;
            else if (new_inside > 0) reused++;
            if (ipage_free_head_get(now.p) != IPAGE_FREE_NONE) kept_free++;
        }
    }
    sample_table_close();
    EXPECT_GT(mixed, 50u);
    EXPECT_GT(reused, 0u) << "new rows in deleted records' space, first fit";
    EXPECT_GT(moved, 0u) << "some page was reorganised to take its new rows";
    EXPECT_GT(kept_free, 0u);
}

TEST_F(SampleRows, DamagedRecordsAreReported) {
    sample_opts_t o = sample_test::small_opts();
    o.data_files = 1;
    // One data file, whose first three record pages are each damaged in a different way.
    make(o);
    Bytes b = zt_test::read_file(files[0].path);
    std::vector<u32> pages = record_pages(b, 0);
    ASSERT_GE(pages.size(), 3u);
    u8* page = b.data() + static_cast<size_t>(pages[0]) * PS;
    // One byte in the middle of the record in slot 3.
    u32 at = ipage_slot_get(page, 3);
    // Flips a bit in the middle of slot 3's record; depending on where it lands, this shows as a
    // wrong value or a record that fails to decode.
    page[at + rec_len_get(page + at) / 2] ^= 0x01;
    // A slot of the second page that names no record.
    u8* second = b.data() + static_cast<size_t>(pages[1]) * PS;
    // Slot k lies at PS − 10 − 2k, so this sets slot 2 to offset 7, where no record starts.
    le_write_u16(second + PS - 10 - 2 * 2, 7);
    // Two keys of the third swapped: out of order.
    u8* third = b.data() + static_cast<size_t>(pages[2]) * PS;
    u16 s1 = ipage_slot_get(third, 1), s2 = ipage_slot_get(third, 2);
    // Swaps the records of slots 1 and 2, so the break in key order is reported at slot 2.
    le_write_u16(third + PS - 12, s2);
    le_write_u16(third + PS - 14, s1);
    ASSERT_TRUE(zt_test::write_file(files[0].path, b.data(), b.size()));
    std::vector<sample_row_diff_t> d;
    sample_rows_result_t res = rows(&d);
    // Exactly one difference per damaged page, listed in page order.
    ASSERT_EQ(3u, res.count);
    EXPECT_EQ(pages[0], d[0].page_no);
    EXPECT_EQ(3u, d[0].slot);
    EXPECT_TRUE(d[0].kind == SAMPLE_ROWS_VALUE || d[0].kind == SAMPLE_ROWS_DECODE) << d[0].kind;
    EXPECT_EQ(pages[1], d[1].page_no);
    EXPECT_EQ(SAMPLE_ROWS_PAGE, d[1].kind);
    EXPECT_EQ(pages[2], d[2].page_no);
    EXPECT_EQ(2u, d[2].slot);
    EXPECT_EQ(SAMPLE_ROWS_ORDER, d[2].kind);
}

TEST_F(SampleRows, OnePageDumped) {
    make(sample_test::small_opts());
    Bytes b = zt_test::read_file(files[0].path);
    u32 p = record_pages(b, 0)[0];
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    ASSERT_EQ(0, sample_page_dump(root.c_str(), "DB1", 0, 0, p, out, nullptr));
    // The stream must be closed before text and size are read; the buffer is then freed by the
    // caller.
    fclose(out);
    std::string s(text, size);
    free(text);
    char n_recs[64];
    // The expected n_recs line is built from the page's own count, in the dump's format.
    snprintf(n_recs, sizeof n_recs, "    n_recs:       %d\n", ipage_rec_count_get(sample_test::page_at(b, PS, p)));
    EXPECT_NE(std::string::npos, s.find("    page_type:\t  20\n")) << s;
    EXPECT_NE(std::string::npos, s.find(n_recs)) << s;
    // A page of file 0 is dumped along with its group header.
    EXPECT_NE(std::string::npos, s.find("the group hdr: \n")) << "a page of file 0";
    // An unknown database is refused with SAMPLE_ERR_NO_DB.
    EXPECT_EQ(SAMPLE_ERR_NO_DB, sample_page_dump(root.c_str(), "DB9", 0, 0, p, stdout, nullptr));
}

}  // namespace
