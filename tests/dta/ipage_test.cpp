// Index pages: the golden page from literal offsets and its log, the edge
// cases of insert, delete, space and reorganisation, random operation
// sequences against a model with their redo replayed, range copies and
// moves that do not fit, crafted pages refused, and the redo appliers of
// the index-page records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dta/ipage.h"
#include "ipage_test_util.h"
#include "knl/buf3.h"
#include "knl/minitx.h"
#include "knl/redo_rec.h"
#include "space_test_util.h"

namespace {

using ipage_test::raw_record;
using bytes_t = std::vector<u8>;

std::string hexs(const u8* p, u32 n) {
    std::string s;
    char b[4];
    for (u32 i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02X ", p[i]);
        s += b;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

// Equal but for the page LSN at 28-35 and the trailer, which no record sets.
void expect_same_page(const u8* a, const u8* b) {
    for (u32 i = 0; i < g_page_size - PAGE_TRAILER_SIZE; i++) {
        if (i >= PAGE_HDR_LSN && i < PAGE_HDR_SIZE) continue;
        ASSERT_EQ(a[i], b[i]) << "byte " << i;
    }
}

// What a page must hold, kept beside it.
struct model_t {
    std::vector<bytes_t> recs;
};

// Free space a range copy needs: before each record a total free of L + 4
// and of S x 10 / 200.
bool range_fits(const u8* dest, const std::vector<bytes_t>& range) {
    u64 total = ipage_free_total_get(dest);
    for (const bytes_t& r : range) {
        if (total < r.size() + 4 || total < g_page_size * 10 / 200) return false;
        total -= r.size() + 2;
    }
    return true;
}

class Ipage : public space_test::PagePool {
protected:
    void SetUp() override {
        page_size_ = 8192;
        PagePool::SetUp();
    }
    // A new index page in the pool, logged.
    u8* new_page(minitx_t* m, u32 page_no, u32 type = 20) {
        u8* f = buf3_page_create(m, 0, 0, page_no);
        fspace_page_create(m, f, 0, 0, page_no, type);
        EXPECT_EQ(ipage_create_logged(m, f), 1);
        return f;
    }
    // The record inserted after slot `after`.
    static rec_t* put(minitx_t* m, u8* page, const bytes_t& r, u32 after) {
        ipage_cursor_t c;
        ipage_cursor_set(&c, ipage_slot_rec(page, after), static_cast<u16>(after));
        return ipage_rec_insert(m, r.data(), &c);
    }
    static u32 last_slot(const u8* page) { return ipage_slot_count_get(page) - 2u; }
    // The frame of a page already in the pool, X-latched in m.
    static u8* frame_of(minitx_t* m, u32 page_no) {
        page_addr_t a = {0, 0, page_no};
        return buf3_page_get(m, &a, BUF3_GET_WAIT, BUF3_LATCH_X);
    }
    // Random inserts, deletes, updates, reorganisations, range copies and moves
    // on two pool pages, each round one mini-transaction: the pages pass the
    // check and hold what the model holds, and the round's redo replayed on the
    // pages as they were gives the pages as they are.
    void random_operations(u32 rounds, u32 reset_every, u32 big_pct) {
        zt_rec_test::Kit kit;
        tuple_t* tpl = ipage_test::layout(&kit);
        std::mt19937_64 rng(27);
        auto pick = [&](u64 n) { return n == 0 ? 0 : rng() % n; };
        minitx_t m;
        minitx_start(&m, space_test::DB);
        new_page(&m, 10);
        new_page(&m, 11);
        minitx_commit(&m);
        model_t model[2];
        u32 inserts = 0, reorganised = 0, copies = 0, moves = 0, updates = 0, refused = 0;
        for (u32 round = 0; round < rounds; round++) {
            minitx_start(&m, space_test::DB);
            u8* pg[2] = {frame_of(&m, 10), frame_of(&m, 11)};
            bytes_t before[2] = {bytes_t(pg[0], pg[0] + g_page_size), bytes_t(pg[1], pg[1] + g_page_size)};
            for (u32 op = 0; op < 12; op++) {
                u32 w = static_cast<u32>(pick(2));
                u8* f = pg[w];
                std::vector<bytes_t>& recs = model[w].recs;
                u64 kind = pick(100);
                if (kind < 55) {
                    u32 n = pick(100) < big_pct ? static_cast<u32>(200 + pick(200)) : static_cast<u32>(pick(60));
                    u64 rowid = rng() >> (16 + 8 * pick(3));
                    bytes_t r = ipage_test::record(tpl, static_cast<i32>(rng()), rowid, n, static_cast<u8>(rng()));
                    ASSERT_FALSE(r.empty());
                    u32 at = static_cast<u32>(pick(recs.size() + 1));
                    u32 gap = ipage_gap_get(f), total = ipage_free_total_get(f), room = ipage_max_space(f);
                    bool fits = gap >= r.size() + 4 || room >= r.size() ||
                                (total >= g_page_size * 10 / 200 && total >= r.size() + 4);
                    bytes_t was(f, f + g_page_size);
                    rec_t* got = put(&m, f, r, at);
                    ASSERT_EQ(fits, got != nullptr) << "round " << round;
                    if (got == nullptr) {
                        ASSERT_EQ(was, bytes_t(f, f + g_page_size));
                        refused++;
                    } else {
                        recs.insert(recs.begin() + at, r);
                        inserts++;
                    }
                } else if (kind < 75) {
                    if (recs.empty()) continue;
                    u32 at = static_cast<u32>(pick(recs.size()));
                    ipage_cursor_t c;
                    ipage_cursor_set(&c, ipage_slot_rec(f, at + 1), static_cast<u16>(at + 1));
                    ASSERT_EQ(1, ipage_rec_delete(&m, &c));
                    recs.erase(recs.begin() + at);
                } else if (kind < 82) {
                    if (recs.empty()) continue;
                    u32 at = static_cast<u32>(pick(recs.size()));
                    rec_t* r = ipage_slot_rec(f, at + 1);
                    u16 field = 0;
                    u8 key[4];
                    le_write_u32(key, static_cast<u32>(rng()));
                    val_t v = tpl->fields[0];
                    v.data = key;
                    v.data_len = 4;
                    ipage_list_node_t fn = {&field, nullptr, nullptr}, vn = {&v, nullptr, nullptr};
                    util_list_t<ipage_list_node_t> fl, vl;
                    util_list_init(&fl);
                    util_list_init(&vl);
                    util_list_add_last(&fl, &fn);
                    util_list_add_last(&vl, &vn);
                    ASSERT_EQ(r, ipage_rec_update(&m, tpl, &r, &fl, &vl));
                    memcpy(recs[at].data() + rec_data_offset(r, 2), key, 4);
                    updates++;
                } else if (kind < 88) {
                    ASSERT_EQ(1, ipage_reorganize_logged(&m, f));
                    reorganised++;
                } else {
                    // A range of one page after the other's infimum.
                    std::vector<bytes_t>& from = model[w].recs;
                    std::vector<bytes_t>& to = model[1 - w].recs;
                    if (from.empty()) continue;
                    u32 i = static_cast<u32>(pick(from.size()));
                    u32 j = i + static_cast<u32>(pick(std::min<u64>(from.size() - i, 6)));
                    std::vector<bytes_t> range(from.begin() + i, from.begin() + j + 1);
                    bool move = kind >= 94;
                    bool fits = range_fits(pg[1 - w], range);
                    bytes_t was_from(f, f + g_page_size), was_to(pg[1 - w], pg[1 - w] + g_page_size);
                    rec_t* first = ipage_slot_rec(f, i + 1);
                    rec_t* last = ipage_slot_rec(f, j + 1);
                    int ok = move ? ipage_recs_move(&m, first, last, pg[1 - w]) : ipage_recs_copy(&m, first, last, pg[1 - w]);
                    ASSERT_EQ(fits ? 1 : 0, ok);
                    if (!ok) {
                        ASSERT_EQ(was_from, bytes_t(f, f + g_page_size));
                        ASSERT_EQ(was_to, bytes_t(pg[1 - w], pg[1 - w] + g_page_size));
                        continue;
                    }
                    to.insert(to.begin(), range.begin(), range.end());
                    if (move) {
                        from.erase(from.begin() + i, from.begin() + j + 1);
                        moves++;
                    } else {
                        copies++;
                    }
                }
                ASSERT_EQ(1, ipage_check(f)) << "round " << round << " op " << op;
                ASSERT_EQ(recs, ipage_test::user_records(f));
            }
            for (u32 w = 0; w < 2; w++) {
                ASSERT_EQ(1, ipage_check(pg[w]));
                ASSERT_EQ(model[w].recs, ipage_test::user_records(pg[w]));
            }
            bytes_t log = ipage_test::log_bytes(&m);
            bytes_t after[2] = {bytes_t(pg[0], pg[0] + g_page_size), bytes_t(pg[1], pg[1] + g_page_size)};
            minitx_commit(&m);
            // Back to the pages as they were, then the round's redo.
            minitx_start(&m, space_test::DB);
            for (u32 w = 0; w < 2; w++) memcpy(frame_of(&m, 10 + w), before[w].data(), g_page_size);
            minitx_commit(&m);
            ASSERT_GE(ipage_test::replay(space_test::DB, log), 0);
            minitx_start(&m, space_test::DB);
            for (u32 w = 0; w < 2; w++) expect_same_page(frame_of(&m, 10 + w), after[w].data());
            minitx_commit(&m);
            if (HasFatalFailure()) return;
            // Now and then a page starts again.
            if (round % reset_every == reset_every - 1) {
                u32 w = round / reset_every % 2;
                minitx_start(&m, space_test::DB);
                ASSERT_EQ(1, ipage_create_logged(&m, frame_of(&m, 10 + w)));
                model[w].recs.clear();
                minitx_commit(&m);
            }
        }
        // Every kind of change happened, and the pages filled up now and then.
        EXPECT_GT(inserts, 200u);
        EXPECT_GT(refused, 0u);
        EXPECT_GT(reorganised, 10u);
        EXPECT_GT(copies, 5u);
        EXPECT_GT(moves, 5u);
        EXPECT_GT(updates, 10u);
    }
};

// The last issue's record of 15 bytes.
const u8 GOLDEN_REC[15] = {0x00, 0x0F, 0x56, 0x34, 0x12, 0x31, 0xC8, 0x83, 0x61, 0x62, 0x63, 0x00, 0x00, 0x00, 0x00};

TEST_F(Ipage, GoldenPageFromLiteralOffsets) {
    minitx_t m;
    minitx_start(&m, space_test::DB);
    u8* f = new_page(&m, 3);
    ipage_cursor_t c;
    ipage_cursor_set(&c, ipage_infimum_get(f), 0);
    rec_t* r = ipage_rec_insert(&m, GOLDEN_REC, &c);
    ASSERT_EQ(r, f + 106);
    EXPECT_EQ("03 00", hexs(f + 36, 2));
    EXPECT_EQ("79 00", hexs(f + 38, 2));
    EXPECT_EQ("FF FF", hexs(f + 46, 2));
    EXPECT_EQ("5A 00", hexs(f + 48, 2));
    EXPECT_EQ("62 00", hexs(f + 50, 2));
    EXPECT_EQ("87 00", hexs(f + 54, 2));
    EXPECT_EQ("FF FF FF FF 01 00 00 00", hexs(f + 82, 8));
    EXPECT_EQ("00 00 00 00 00 00 00 00", hexs(f + 90, 8));
    EXPECT_EQ("FF FF FF FF FF FF FF FF", hexs(f + 98, 8));
    EXPECT_EQ(0, memcmp(f + 106, GOLDEN_REC, 15));
    EXPECT_EQ("62 00 6A 00 5A 00", hexs(f + 8178, 6));
    EXPECT_EQ(1, ipage_check(f));
    EXPECT_EQ(1, ipage_rec_count_get(f));

    // Its log: the page creation, the index page's, then the insert's heap
    // top, record bytes, slot count, used bytes and the two last slots in
    // one 4-byte write.
    std::vector<space_test::rec_t> recs = space_test::records(&m);
    const struct {
        u8 type;
        u16 offset;
    } want[] = {{REDO_PAGE_CREATE, 0}, {REDO_IPAGE_CREATE, 0}, {REDO_WRITE_U16, 38}, {REDO_WRITE_BYTES, 106},
                {REDO_WRITE_U16, 36},  {REDO_WRITE_U16, 54},   {REDO_WRITE_U32, 8178}};
    ASSERT_EQ(recs.size(), zt_countof(want));
    for (size_t i = 0; i < recs.size(); i++) {
        EXPECT_EQ(recs[i].type, want[i].type) << i;
        if (want[i].type != REDO_PAGE_CREATE && want[i].type != REDO_IPAGE_CREATE) {
            EXPECT_EQ(recs[i].offset, want[i].offset) << i;
        }
    }
    bytes_t log = ipage_test::log_bytes(&m);
    minitx_commit(&m);

    // The log replayed over garbage gives the page back.
    bytes_t after(f, f + g_page_size);
    minitx_start(&m, space_test::DB);
    memset(frame_of(&m, 3), 0xA5, g_page_size);
    minitx_commit(&m);
    EXPECT_EQ(ipage_test::replay(space_test::DB, log), static_cast<int>(recs.size()));
    expect_same_page(f, after.data());
}

TEST_F(Ipage, CreateLaysOutTheHeapByPageType) {
    const u32 s = g_page_size;
    minitx_t m;
    minitx_start(&m, space_test::DB);
    u8* f = new_page(&m, 4, 17);
    EXPECT_EQ(90u, le_read_u16(f + 48));
    EXPECT_EQ(98u, le_read_u16(f + 50));
    EXPECT_EQ(106u, le_read_u16(f + 38));
    EXPECT_EQ(118u, le_read_u16(f + 54));
    EXPECT_EQ(90u, le_read_u16(f + s - 10));
    EXPECT_EQ(98u, le_read_u16(f + s - 12));

    // Type 24 with 10 at 56: the same layout from 66.
    u8* g = buf3_page_create(&m, 0, 0, 5);
    fspace_page_create(&m, g, 0, 0, 5, 24);
    le_write_u16(g + 56, 10);
    ASSERT_EQ(1, ipage_create_logged(&m, g));
    EXPECT_EQ(66u, le_read_u16(g + 48));
    EXPECT_EQ(74u, le_read_u16(g + 50));
    EXPECT_EQ(82u, le_read_u16(g + 38));
    EXPECT_EQ(94u, le_read_u16(g + 54));
    EXPECT_EQ(66u, le_read_u16(g + s - 10));
    EXPECT_EQ(74u, le_read_u16(g + s - 12));
    EXPECT_EQ(1, ipage_check(g));

    // A header that puts the fixed records over 82: they keep their bytes
    // and the creation value is not written into them.
    u8* k = buf3_page_create(&m, 0, 0, 7);
    fspace_page_create(&m, k, 0, 0, 7, 24);
    le_write_u16(k + 56, 20);
    ASSERT_EQ(1, ipage_create(&m, k));
    EXPECT_EQ("00 00 00 00 00 00 00 00", hexs(k + 76, 8));
    EXPECT_EQ("FF FF FF FF FF FF FF FF", hexs(k + 84, 8));
    EXPECT_EQ(1, rec_is_infimum(k + 76));
    EXPECT_EQ(1, ipage_check(k));

    // A header so long that the fixed records, two slots and the trailer no
    // longer fit: nothing written, nothing logged.
    u8* h = buf3_page_create(&m, 0, 0, 6);
    fspace_page_create(&m, h, 0, 0, 6, 24);
    le_write_u16(h + 56, static_cast<u16>(s - 56 - 27));
    bytes_t before(h, h + s);
    u32 logged = minitx_dbuf_size(m.log);
    EXPECT_EQ(0, ipage_create_logged(&m, h));
    EXPECT_EQ(before, bytes_t(h, h + s));
    EXPECT_EQ(logged, minitx_dbuf_size(m.log));
    le_write_u16(h + 56, static_cast<u16>(s - 56 - 28));
    EXPECT_EQ(1, ipage_create(&m, h)) << "exactly room enough";
    EXPECT_EQ(1, ipage_check(h));
    minitx_commit(&m);
}

TEST_F(Ipage, InsertAndDeleteAtTheEdges) {
    const u32 s = g_page_size;
    minitx_t m;
    minitx_start(&m, space_test::DB);
    u8* f = new_page(&m, 3);
    // On the supremum: refused.
    ipage_cursor_t c;
    ipage_cursor_set(&c, ipage_supremum_get(f), 1);
    EXPECT_EQ(nullptr, ipage_rec_insert(&m, raw_record(20, 1).data(), &c));
    // A cursor whose slot does not hold its record, or past the slots.
    ipage_cursor_set(&c, ipage_infimum_get(f), 1);
    EXPECT_EQ(nullptr, ipage_rec_insert(&m, raw_record(20, 1).data(), &c));
    ipage_cursor_set(&c, ipage_infimum_get(f), 2);
    EXPECT_EQ(nullptr, ipage_rec_insert(&m, raw_record(20, 1).data(), &c));
    EXPECT_EQ(0, ipage_rec_count_get(f));

    bytes_t a = raw_record(40, 0xA1), b = raw_record(60, 0xB2), d = raw_record(30, 0xD4);
    ASSERT_NE(nullptr, put(&m, f, a, 0));
    ASSERT_NE(nullptr, put(&m, f, b, 1));
    // Just before the supremum: both last slots in one 4-byte write at
    // S - 8 - 2n.
    rec_t* e = put(&m, f, raw_record(25, 0xE5), 2);
    ASSERT_NE(nullptr, e);
    std::vector<space_test::rec_t> recs = space_test::records(&m);
    EXPECT_EQ(REDO_WRITE_U32, recs.back().type);
    EXPECT_EQ(s - 8 - 2 * 5, recs.back().offset);
    // After the infimum: the first user record, the others move up a slot.
    rec_t* first = put(&m, f, raw_record(10, 0x0F), 0);
    EXPECT_EQ(ipage_slot_rec(f, 1), first);
    EXPECT_EQ(ipage_slot_rec(f, 2), f + 106);
    EXPECT_EQ(1, ipage_check(f));

    // A delete leaves the cursor on the next record at the same slot index.
    ipage_cursor_set(&c, ipage_slot_rec(f, 2), 2);
    rec_t* next = ipage_slot_rec(f, 3);
    u32 used = ipage_used_get(f);
    ASSERT_EQ(1, ipage_rec_delete(&m, &c));
    EXPECT_EQ(2, c.slot);
    EXPECT_EQ(next, c.rec);
    EXPECT_EQ(used - 42, ipage_used_get(f));
    EXPECT_EQ(106u, ipage_free_head_get(f)) << "the 40-byte record heads the free list";
    EXPECT_EQ(IPAGE_FREE_NONE, ipage_free_next_get(f + 106));
    // A 30-byte record takes its place, first fit, and 32 more bytes are in
    // use; the 10 spare bytes come back only through a reorganisation.
    u32 gap = ipage_gap_get(f);
    used = ipage_used_get(f);
    rec_t* reused = put(&m, f, d, 1);
    EXPECT_EQ(f + 106, reused);
    EXPECT_EQ(used + 32, ipage_used_get(f));
    EXPECT_EQ(gap - 2, ipage_gap_get(f));
    EXPECT_EQ(IPAGE_FREE_NONE, ipage_free_head_get(f));
    EXPECT_EQ(ipage_gap_get(f) + 10, ipage_free_total_get(f));
    EXPECT_EQ(1, ipage_check(f));
    std::vector<bytes_t> order = ipage_test::user_records(f);
    u8 inf[8] = {1, 2, 3, 4, 5, 6, 0, 0};
    memcpy(f + 90, inf, 8);
    ASSERT_EQ(1, ipage_reorganize_logged(&m, f));
    EXPECT_EQ(ipage_gap_get(f), ipage_free_total_get(f));
    EXPECT_EQ(order, ipage_test::user_records(f)) << "the order of the slots is kept";
    EXPECT_EQ(0, memcmp(f + 90, inf, 8)) << "the infimum keeps its bytes";
    EXPECT_EQ(1, ipage_check(f));

    // The fixed records are not deleted.
    ipage_cursor_set(&c, ipage_infimum_get(f), 0);
    EXPECT_EQ(0, ipage_rec_delete(&m, &c));
    ipage_cursor_set(&c, ipage_supremum_get(f), static_cast<u16>(ipage_slot_count_get(f) - 1));
    EXPECT_EQ(0, ipage_rec_delete(&m, &c));
    // Every user record deleted, then reorganised: as created but for the
    // infimum and the value at 82.
    while (ipage_rec_count_get(f) > 0) {
        ipage_cursor_set(&c, ipage_slot_rec(f, 1), 1);
        ASSERT_EQ(1, ipage_rec_delete(&m, &c));
    }
    le_write_u32(f + 82, 0x12345678);
    ASSERT_EQ(1, ipage_reorganize(&m, f));
    u8* fresh = new_page(&m, 9);
    memcpy(fresh + 90, inf, 8);
    le_write_u32(fresh + 82, 0x12345678);
    EXPECT_EQ(hexs(fresh + 36, 90 - 36 + 16), hexs(f + 36, 90 - 36 + 16));
    EXPECT_EQ(hexs(fresh + s - 12, 4), hexs(f + s - 12, 4));
    minitx_commit(&m);
}

// The space rules: a gap of 0 or 1 takes nothing whatever the free
// records; an insert that must reorganise needs 409 free bytes of 8192.
TEST_F(Ipage, SpaceRulesAtTheirLimits) {
    for (u32 target : {0u, 1u, 2u}) {
        SCOPED_TRACE(target);
        minitx_t m;
        minitx_start(&m, space_test::DB);
        u8* f = new_page(&m, 3);
        ASSERT_NE(nullptr, put(&m, f, raw_record(40, 1), 0));
        ASSERT_NE(nullptr, put(&m, f, raw_record(20, 2), 1));
        ipage_cursor_t c;
        ipage_cursor_set(&c, ipage_slot_rec(f, 1), 1);
        ASSERT_EQ(1, ipage_rec_delete(&m, &c));  // a free record of 40
        while (ipage_gap_get(f) > 600) ASSERT_NE(nullptr, put(&m, f, raw_record(400, 3), last_slot(f)));
        ASSERT_NE(nullptr, put(&m, f, raw_record(ipage_gap_get(f) - 2 - target, 4), last_slot(f)));
        ASSERT_EQ(target, ipage_gap_get(f));
        EXPECT_EQ(target < 2 ? 0u : 40u, ipage_max_space(f));
        EXPECT_EQ(1, ipage_check(f));
        minitx_commit(&m);
    }
    for (u32 total : {408u, 409u}) {
        SCOPED_TRACE(total);
        minitx_t m;
        minitx_start(&m, space_test::DB);
        u8* f = new_page(&m, 3);
        for (u32 k = 0; k < 154; k++) ASSERT_NE(nullptr, put(&m, f, raw_record(50, 5), last_slot(f)));
        ASSERT_EQ(66u, ipage_gap_get(f));
        ASSERT_NE(nullptr, put(&m, f, raw_record(64 - (total - 364), 6), last_slot(f)));
        for (u32 k = 0; k < 7; k++) {
            ipage_cursor_t c;
            ipage_cursor_set(&c, ipage_slot_rec(f, 1 + 2 * k), static_cast<u16>(1 + 2 * k));
            ASSERT_EQ(1, ipage_rec_delete(&m, &c));
        }
        ASSERT_EQ(total, ipage_free_total_get(f));
        ASSERT_LT(ipage_max_space(f), 100u);
        bytes_t before(f, f + g_page_size);
        rec_t* r = put(&m, f, raw_record(100, 7), 3);
        if (total == 408) {
            EXPECT_EQ(nullptr, r);
            EXPECT_EQ(before, bytes_t(f, f + g_page_size)) << "a refused insert changes nothing";
        } else {
            ASSERT_NE(nullptr, r);
            EXPECT_EQ(IPAGE_FREE_NONE, ipage_free_head_get(f)) << "reorganised first";
            EXPECT_EQ(ipage_slot_rec(f, 4), r);
        }
        EXPECT_EQ(1, ipage_check(f));
        minitx_commit(&m);
    }
}

TEST_F(Ipage, RandomOperationsKeepTheModelAndReplay) { random_operations(120, 40, 25); }

// An update is all or nothing: one field refused leaves the record as it
// was.
TEST_F(Ipage, UpdateIsAllOrNothing) {
    zt_rec_test::Kit kit;
    tuple_t* tpl = ipage_test::layout(&kit);
    minitx_t m;
    minitx_start(&m, space_test::DB);
    u8* f = new_page(&m, 3);
    rec_t* r = put(&m, f, ipage_test::record(tpl, 7, 0x1234, 10, 'x'), 0);
    ASSERT_NE(nullptr, r);
    bytes_t was(r, r + rec_len_get(r));
    u16 n0 = 0, n1 = 1, n9 = 9;
    u8 key[4] = {9, 0, 0, 0};
    val_t v0 = tpl->fields[0], v1 = tpl->fields[1];
    v0.data = key;
    v0.data_len = 4;
    v1.data = key;
    v1.data_len = 4;
    ipage_list_node_t f0 = {&n0, nullptr, nullptr}, f1 = {&n1, nullptr, nullptr}, f9 = {&n9, nullptr, nullptr};
    ipage_list_node_t a0 = {&v0, nullptr, nullptr}, a1 = {&v1, nullptr, nullptr}, a9 = {&v0, nullptr, nullptr};
    util_list_t<ipage_list_node_t> fl, vl;
    util_list_init(&fl);
    util_list_init(&vl);
    util_list_add_last(&fl, &f0);
    util_list_add_last(&vl, &a0);
    util_list_add_last(&fl, &f1);  // a variable-length column: refused
    util_list_add_last(&vl, &a1);
    u32 logged = minitx_dbuf_size(m.log);
    EXPECT_EQ(nullptr, ipage_rec_update(&m, tpl, &r, &fl, &vl));
    EXPECT_EQ(was, bytes_t(r, r + rec_len_get(r)));
    EXPECT_EQ(logged, minitx_dbuf_size(m.log));
    // Without it the key changes; a field number past the layout is passed
    // over; only the changed word is logged.
    util_list_remove(&fl, &f1);
    util_list_remove(&vl, &a1);
    util_list_add_last(&fl, &f9);
    util_list_add_last(&vl, &a9);
    EXPECT_EQ(r, ipage_rec_update(&m, tpl, &r, &fl, &vl));
    u32 v = 0;
    EXPECT_EQ(0, rec_field_get_u32(tpl, r, &v, 0, nullptr));
    EXPECT_EQ(9u, v);
    std::vector<space_test::rec_t> recs = space_test::records(&m);
    ASSERT_EQ(REDO_WRITE_BYTES, recs.back().type);
    EXPECT_EQ(ipage_rec_offset(r) + rec_data_offset(r, 2) / 4 * 4, recs.back().offset) << "words from the record's start";
    minitx_commit(&m);
}

// Pages over 16 KiB take their copies from the memory pool.
class IpageLarge : public Ipage {
protected:
    void SetUp() override {
        page_size_ = 32768;
        PagePool::SetUp();
    }
};

TEST_F(IpageLarge, RandomOperationsKeepTheModelAndReplay) { random_operations(160, 80, 90); }

// Copies and moves that cannot be made change neither page.
TEST_F(Ipage, RangeCopyAndMoveRefusals) {
    minitx_t m;
    minitx_start(&m, space_test::DB);
    u8* src = new_page(&m, 3);
    u8* dst = new_page(&m, 4);
    for (u32 k = 0; k < 10; k++) ASSERT_NE(nullptr, put(&m, src, raw_record(300, static_cast<u8>(k)), last_slot(src)));
    // The destination is nearly full.
    while (ipage_free_total_get(dst) > 1500) ASSERT_NE(nullptr, put(&m, dst, raw_record(400, 9), last_slot(dst)));
    bytes_t s0(src, src + g_page_size), d0(dst, dst + g_page_size);
    auto unchanged = [&] {
        EXPECT_EQ(s0, bytes_t(src, src + g_page_size));
        EXPECT_EQ(d0, bytes_t(dst, dst + g_page_size));
    };
    EXPECT_EQ(0, ipage_recs_move(&m, ipage_slot_rec(src, 1), ipage_slot_rec(src, 10), dst)) << "too small";
    unchanged();
    EXPECT_EQ(0, ipage_recs_copy(&m, ipage_slot_rec(src, 4), ipage_slot_rec(src, 2), dst)) << "last before first";
    EXPECT_EQ(0, ipage_recs_copy(&m, ipage_infimum_get(src), ipage_slot_rec(src, 2), dst)) << "the infimum";
    EXPECT_EQ(0, ipage_recs_copy(&m, ipage_slot_rec(src, 2), ipage_supremum_get(src), dst)) << "the supremum";
    EXPECT_EQ(0, ipage_recs_copy(&m, ipage_slot_rec(src, 1), ipage_slot_rec(src, 2), src)) << "onto itself";
    EXPECT_EQ(0, ipage_recs_copy(&m, ipage_slot_rec(src, 1), ipage_slot_rec(dst, 1), dst)) << "two pages";
    unchanged();
    // Three fit: 3 x 302 of more than 1100.
    ASSERT_EQ(1, ipage_recs_move(&m, ipage_slot_rec(src, 1), ipage_slot_rec(src, 3), dst));
    EXPECT_EQ(7, ipage_rec_count_get(src));
    EXPECT_EQ(0, memcmp(ipage_slot_rec(dst, 1), s0.data() + ipage_slot_get(s0.data(), 1), 300));
    EXPECT_EQ(1, ipage_check(src));
    EXPECT_EQ(1, ipage_check(dst));
    minitx_commit(&m);
}

// Crafted pages outside the pool, exactly a page long so that a read past
// them is seen: the check refuses them, the reorganisation and the apply
// twins change nothing, and no operation reads or writes past the page.
TEST(IpageCrafted, RefusedWithoutReadingPastThePage) {
    const u32 s = 8192;
    struct case_t {
        const char* what;
        void (*craft)(u8* p);
        bool shape_ok;  // the header still fits the page
    };
    const case_t cases[] = {
        {"slot count past the page", [](u8* p) { ipage_slot_count_set(p, 5000); }, false},
        {"slot count 1", [](u8* p) { ipage_slot_count_set(p, 1); }, false},
        {"heap top past the slots", [](u8* p) { ipage_heap_top_set(p, static_cast<u16>(ipage_slots_start(p) + 2)); }, false},
        {"heap top inside the fixed records", [](u8* p) { ipage_heap_top_set(p, 100); }, false},
        {"type-24 header past the page", [](u8* p) {
             le_write_u32(p + PAGE_HDR_TYPE, 24);
             le_write_u16(p + 56, 9000);
         }, false},
        {"free-list cycle", [](u8* p) { ipage_free_next_set(p + ipage_free_head_get(p), ipage_free_head_get(p)); }, true},
        {"free link past the heap", [](u8* p) { ipage_free_next_set(p + ipage_free_head_get(p), 8100); }, true},
        {"record past the heap top", [](u8* p) { p[ipage_slot_get(p, 2) + 1] = 250; }, true},
        {"two slots on one record", [](u8* p) { ipage_slot_set(p, 1, ipage_slot_get(p, 2)); }, true},
        {"slot 0 not the infimum", [](u8* p) { ipage_slot_set(p, 0, 106); }, true},
        {"supremum byte", [](u8* p) { p[98] = 0; }, true},
        {"used bytes", [](u8* p) { ipage_used_set(p, static_cast<u16>(ipage_used_get(p) + 1)); }, true},
    };
    zt_rec_test::Page page(s, 20);
    minitx_t m;
    minitx_start(&m, 5);
    minitx_log_mode_set(&m, MINITX_LOG_NONE);
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        u8* p = page.base();
        memset(p, 0, s);
        le_write_u32(p + PAGE_HDR_TYPE, 20);
        ASSERT_EQ(1, ipage_create(&m, p));
        ipage_cursor_t cur;
        for (u32 k = 0; k < 3; k++) {
            ipage_cursor_set(&cur, ipage_slot_rec(p, k), static_cast<u16>(k));
            ASSERT_NE(nullptr, ipage_rec_insert(&m, raw_record(20 + k, static_cast<u8>(k)).data(), &cur));
        }
        ipage_cursor_set(&cur, ipage_slot_rec(p, 3), 3);
        ASSERT_EQ(1, ipage_rec_delete(&m, &cur));  // a free list of one
        ASSERT_EQ(1, ipage_check(p));
        c.craft(p);
        EXPECT_EQ(0, ipage_check(p));
        bytes_t was(p, p + s);
        EXPECT_EQ(0, ipage_reorganize(&m, p));
        EXPECT_EQ(nullptr, ipage_apply_insert(&m, raw_record(8, 1).data(), 8, p + 90));
        EXPECT_EQ(0, ipage_apply_delete(&m, p + 106));
        EXPECT_EQ(was, bytes_t(p, p + s));
        // The logged operations stay inside the page; on a header that does
        // not fit they refuse.
        ipage_cursor_set(&cur, ipage_infimum_get(p), 0);
        rec_t* in = ipage_rec_insert(&m, raw_record(30, 7).data(), &cur);
        ipage_max_space(p);
        ipage_rec_slot_find(p + 106);
        ipage_cursor_set(&cur, p + 106, 1);
        int del = ipage_rec_delete(&m, &cur);
        if (!c.shape_ok) {
            EXPECT_EQ(nullptr, in);
            EXPECT_EQ(0, del);
            EXPECT_EQ(0u, ipage_max_space(p));
            EXPECT_EQ(was, bytes_t(p, p + s));
        }
    }
    minitx_commit(&m);
}

// The apply twins refuse what does not fit the page as it stands.
TEST(IpageCrafted, ApplyTwinsRefusals) {
    zt_rec_test::Page page(8192, 20);
    u8* p = page.base();
    minitx_t m;
    minitx_start(&m, 5);
    minitx_log_mode_set(&m, MINITX_LOG_NONE);
    ASSERT_EQ(1, ipage_create(&m, p));
    bytes_t r = raw_record(30, 3);
    ASSERT_NE(nullptr, ipage_apply_insert(&m, r.data(), 30, p + 90));
    bytes_t was(p, p + 8192);
    EXPECT_EQ(nullptr, ipage_apply_insert(&m, r.data(), 29, p + 90)) << "logged count differs";
    EXPECT_EQ(nullptr, ipage_apply_insert(&m, r.data(), 4, p + 90)) << "shorter than a record";
    EXPECT_EQ(nullptr, ipage_apply_insert(&m, r.data(), 30, p + 98)) << "after the supremum";
    EXPECT_EQ(nullptr, ipage_apply_insert(&m, r.data(), 30, p + 107)) << "after no record";
    EXPECT_EQ(IPAGE_SLOT_NONE, ipage_rec_slot_find(p + 107));
    EXPECT_EQ(0, ipage_apply_delete(&m, p + 90)) << "the infimum";
    EXPECT_EQ(0, ipage_apply_delete(&m, p + 98)) << "the supremum";
    EXPECT_EQ(0, ipage_apply_delete(&m, p + 107)) << "no record";
    EXPECT_EQ(was, bytes_t(p, p + 8192));
    // A full page: neither a gap of L + 2 nor a free record of L.
    bytes_t big = raw_record(400, 4);
    while (ipage_gap_get(p) >= 402) ASSERT_NE(nullptr, ipage_apply_insert(&m, big.data(), 400, p + 90));
    bytes_t full(p, p + 8192);
    EXPECT_EQ(nullptr, ipage_apply_insert(&m, big.data(), 400, p + 90));
    EXPECT_EQ(full, bytes_t(p, p + 8192));
    ASSERT_EQ(1, ipage_apply_delete(&m, ipage_slot_rec(p, 2)));
    EXPECT_NE(nullptr, ipage_apply_insert(&m, big.data(), 400, p + 90)) << "the freed record takes it";
    EXPECT_EQ(1, ipage_check(p));
    minitx_commit(&m);
}

// The index-page records replayed: create and reorganise as the functions
// do them, insert and delete only on a page older than the record.
TEST_F(Ipage, AppliersOfTheIndexPageRecords) {
    // The page's LSN as the pool reports it is that of the last change.
    lsn_t lsn = 1000;
    minitx_t m;
    minitx_start(&m, space_test::DB);
    u8* f = new_page(&m, 3);
    ASSERT_NE(nullptr, put(&m, f, raw_record(40, 1), 0));
    ASSERT_NE(nullptr, put(&m, f, raw_record(50, 2), 1));
    minitx_lsn_set(&m, lsn);
    minitx_commit(&m);
    auto rec = [](u8 type, const bytes_t& body) {
        bytes_t r(REDO_HDR_MAX);
        r.resize(redo_rec_hdr_write(r.data(), type, 0, 0, 3));
        r.insert(r.end(), body.begin(), body.end());
        return r;
    };
    auto lbody = [](u16 offset, const bytes_t& tail) {
        bytes_t b(4);
        le_write_u16(b.data(), static_cast<u16>(2 + tail.size()));
        le_write_u16(b.data() + 2, offset);
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    bytes_t three = raw_record(33, 3);
    // Not older than the page: applied as nothing.
    bytes_t before(f, f + g_page_size);
    EXPECT_EQ(1, ipage_test::replay(space_test::DB, rec(REDO_REC_INSERT, lbody(106, three)), lsn));
    EXPECT_EQ(before, bytes_t(f, f + g_page_size));
    // Older: inserted after the record at 106.
    EXPECT_EQ(1, ipage_test::replay(space_test::DB, rec(REDO_REC_INSERT, lbody(106, three)), ++lsn));
    EXPECT_EQ(3, ipage_rec_count_get(f));
    EXPECT_EQ(0, memcmp(ipage_slot_rec(f, 2), three.data(), 33));
    EXPECT_EQ(1, ipage_check(f));
    // Refused: after no record, a record whose length is not the logged
    // count, L below 2.
    before.assign(f, f + g_page_size);
    EXPECT_EQ(-1, ipage_test::replay(space_test::DB, rec(REDO_REC_INSERT, lbody(107, three)), lsn + 1));
    bytes_t shorter(three.begin(), three.end() - 1);
    EXPECT_EQ(-1, ipage_test::replay(space_test::DB, rec(REDO_REC_INSERT, lbody(106, shorter)), lsn + 1));
    EXPECT_EQ(-1, ipage_test::replay(space_test::DB, bytes_t{0x15, 0x03, 0x00, 0x01, 0x00, 0x6A}, lsn + 1));
    EXPECT_EQ(before, bytes_t(f, f + g_page_size));
    // Delete: the same LSN rule; the supremum is refused.
    u16 second = ipage_slot_get(f, 2);
    EXPECT_EQ(1, ipage_test::replay(space_test::DB, rec(REDO_REC_DELETE, lbody(second, {})), lsn));
    EXPECT_EQ(before, bytes_t(f, f + g_page_size));
    EXPECT_EQ(1, ipage_test::replay(space_test::DB, rec(REDO_REC_DELETE, lbody(second, {})), ++lsn));
    EXPECT_EQ(2, ipage_rec_count_get(f));
    EXPECT_EQ(second, ipage_free_head_get(f));
    EXPECT_EQ(-1, ipage_test::replay(space_test::DB, rec(REDO_REC_DELETE, lbody(98, {})), lsn + 1));
    // Reorganise, then create, as the functions do them.
    bytes_t want;
    {
        zt_rec_test::Page copy(g_page_size, 20);
        memcpy(copy.base(), f, g_page_size);
        ASSERT_EQ(1, ipage_reorganize(&m, copy.base()));
        want.assign(copy.base(), copy.base() + g_page_size);
    }
    EXPECT_EQ(1, ipage_test::replay(space_test::DB, rec(REDO_IPAGE_REORGANIZE, {})));
    expect_same_page(f, want.data());
    EXPECT_EQ(IPAGE_FREE_NONE, ipage_free_head_get(f));
    EXPECT_EQ(1, ipage_test::replay(space_test::DB, rec(REDO_IPAGE_CREATE, {})));
    EXPECT_EQ(0, ipage_rec_count_get(f));
    EXPECT_EQ(1, ipage_check(f));
    // A page the reorganisation refuses.
    minitx_start(&m, space_test::DB);
    ipage_used_set(frame_of(&m, 3), 1);
    minitx_commit(&m);
    EXPECT_EQ(-1, ipage_test::replay(space_test::DB, rec(REDO_IPAGE_REORGANIZE, {})));
}

// The record diff logs only what changed inside the record, however close
// to the page's end it lies.
TEST_F(Ipage, RecordDiffStaysInTheRecord) {
    minitx_t m;
    minitx_start(&m, space_test::DB);
    u8* f = new_page(&m, 3);
    bytes_t copy(f, f + g_page_size);
    // A record of 13 bytes that ends with the frame: its last word is one
    // byte long.
    const u32 at = g_page_size - 13;
    bytes_t r = raw_record(13, 0x11);
    memcpy(f + at, r.data(), 13);
    memcpy(copy.data() + at, r.data(), 13);
    u32 logged = minitx_dbuf_size(m.log);
    f[at + 12] = 0x22;  // the record's last byte
    f[at - 2] = 0x44;   // before it
    redo_rec_rec_diff(&m, copy.data(), f, f + at);
    bytes_t log = ipage_test::log_bytes(&m);
    log.erase(log.begin(), log.begin() + logged);
    // One run: the last word of the record, cut at the record's end.
    ASSERT_EQ(3u + 2 + 2 + 1, log.size());
    EXPECT_EQ(REDO_WRITE_BYTES, log[0] & 0x0F);
    EXPECT_EQ(3, le_read_u16(log.data() + 3));
    EXPECT_EQ(at + 12, le_read_u16(log.data() + 5));
    EXPECT_EQ(0x22, log[7]);
    minitx_commit(&m);
}

}  // namespace
