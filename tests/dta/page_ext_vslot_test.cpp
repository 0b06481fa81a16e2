// The page header record from literal offsets, and the value slots: their
// table on an 8 KiB page, sequences up and down, the refusals, and the
// overflow-free pass test near the ends of the 64-bit range.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "dta/page_ext.h"
#include "dta/vslot.h"
#include "knl/buf3.h"
#include "knl/minitx.h"
#include "knl/redo_rec.h"
#include "space_test_util.h"

namespace {

class PageExt : public space_test::PagePool {};

TEST_F(PageExt, FieldsAtTheirLiteralOffsets) {
    minitx_t m;
    minitx_start(&m, space_test::DB);
    u8* f = buf3_page_create(&m, 0, 0, 7);
    fspace_page_create(&m, f, 0, 0, 7, 30);
    const struct {
        u32 offset;
        u32 width;
        void (*set)(minitx_t*, u8*, u64);
        u64 (*get)(minitx_t*, const u8*);
    } fields[] = {
#define W32(o) {o, 4, [](minitx_t* x, u8* p, u64 v) { page_ext_##o##_set(x, p, static_cast<u32>(v)); }, [](minitx_t* x, const u8* p) -> u64 { return page_ext_##o##_get(x, p); }}
#define W16(o) {o, 2, [](minitx_t* x, u8* p, u64 v) { page_ext_##o##_set(x, p, static_cast<u16>(v)); }, [](minitx_t* x, const u8* p) -> u64 { return page_ext_##o##_get(x, p); }}
        W32(36), W16(40), W32(42), W32(46), W32(50), W32(54),
        {58, 8, [](minitx_t* x, u8* p, u64 v) { page_ext_58_set(x, p, v); }, [](minitx_t* x, const u8* p) -> u64 { return page_ext_58_get(x, p); }},
        W32(66), W32(70), W32(74), W16(78), W32(80), W32(84), W32(88), W32(92), W32(96), W32(100), W32(104),
        W32(108), W32(112), W32(120), W32(124), W32(128), W32(132), W32(136), W32(144), W32(148), W32(152),
        W32(156), W32(164),
#undef W32
#undef W16
    };
    u32 logged = 0;
    for (const auto& fd : fields) {
        u64 v = 0x1122334455667788ull >> (64 - 8 * fd.width);
        u32 before = minitx_dbuf_size(m.log);
        fd.set(&m, f, v);
        EXPECT_GT(minitx_dbuf_size(m.log), before) << fd.offset << " is logged";
        logged++;
        for (u32 i = 0; i < fd.width; i++) EXPECT_EQ(static_cast<u8>(v >> (8 * i)), f[fd.offset + i]) << fd.offset;
        EXPECT_EQ(v, fd.get(&m, f)) << fd.offset;
    }
    // 160 has a setter only; 116-119 and 140-143 belong to no field.
    page_ext_160_set(&m, f, 0xA0B0C0D0);
    EXPECT_EQ(0xA0B0C0D0u, le_read_u32(f + 160));
    for (u32 o : {116u, 117u, 118u, 119u, 140u, 141u, 142u, 143u}) EXPECT_EQ(0, f[o]) << o;
    // The link at 124 covers the u32 at 124 and half of the one at 128.
    page_ext_128_set(&m, f, 0xFFFFFFFF);
    page_ext_124_addr_set(&m, f, {0x0102, 0x03040506});
    EXPECT_EQ(0x0102u, le_read_u16(f + 124));
    EXPECT_EQ(0x03040506u, le_read_u32(f + 126));
    EXPECT_EQ(0x05060102u, page_ext_124_get(&m, f));
    EXPECT_EQ(0xFFFF0304u, page_ext_128_get(&m, f));
    page_link_t l = page_ext_124_addr_get(&m, f);
    EXPECT_EQ(0x0102, l.file_id);
    EXPECT_EQ(0x03040506u, l.page_no);
    std::vector<space_test::rec_t> recs = space_test::records(&m);
    EXPECT_EQ(REDO_WRITE_U16, recs[recs.size() - 2].type) << "the file first";
    EXPECT_EQ(124, recs[recs.size() - 2].offset);
    EXPECT_EQ(126, recs.back().offset);
    minitx_commit(&m);
}

// The slot page is read from no file: every slot starts free.
class Vslot : public space_test::PagePool {
protected:
    void SetUp() override {
        page_size_ = 8192;
        PagePool::SetUp();
    }
    static u8* slot_page() {
        minitx_t m;
        minitx_start(&m, space_test::DB);
        page_addr_t a = {0, 0, 2};
        u8* f = buf3_page_get(&m, &a, BUF3_GET_WAIT, BUF3_LATCH_S);
        minitx_commit(&m);
        return f;
    }
};

const page_addr_t SLOT_PAGE = {0, 0, 2};

TEST_F(Vslot, TableAndSequences) {
    const u16 db = space_test::DB;
    EXPECT_EQ(905u, vslot_count());
    EXPECT_EQ(8181u, vslot_offset(904) + VSLOT_SIZE) << "the last slot ends before the trailer";

    // Start 10, increment 5, max 20: 10, 15, 20, then exhausted with 20
    // kept; with cycle, min.
    ASSERT_EQ(0, vslot_create(db, 10));
    u8* p = slot_page();
    EXPECT_EQ(VSLOT_CREATED, p[36]);
    EXPECT_EQ(10u, le_read_u64(p + 37));
    i32 ok = 0;
    for (i64 want : {10, 15, 20}) {
        EXPECT_EQ(want, vslot_next(db, &SLOT_PAGE, 36, 5, 20, 3, 0, &ok));
        EXPECT_EQ(1, ok);
    }
    EXPECT_EQ(VSLOT_IN_USE, p[36]);
    EXPECT_EQ(0, vslot_next(db, &SLOT_PAGE, 36, 5, 20, 3, 0, &ok));
    EXPECT_EQ(0, ok);
    EXPECT_EQ(20, vslot_get(db, &SLOT_PAGE, 36));
    EXPECT_EQ(3, vslot_next(db, &SLOT_PAGE, 36, 5, 20, 3, 1, &ok));
    EXPECT_EQ(1, ok);

    // Descending from 1 with min 1: the next one restarts at max.
    ASSERT_EQ(1, vslot_create(db, 1));
    EXPECT_EQ(1, vslot_next(db, &SLOT_PAGE, 45, -1, 100, 1, 1, &ok));
    EXPECT_EQ(100, vslot_next(db, &SLOT_PAGE, 45, -1, 100, 1, 1, &ok));
    EXPECT_EQ(99, vslot_next(db, &SLOT_PAGE, 45, -1, 100, 1, 1, &ok));
    EXPECT_EQ(99u, le_read_u64(p + 46));

    // Addresses that are no slot: nothing read, nothing written.
    const page_addr_t other = {0, 0, 3};
    EXPECT_EQ(0, vslot_get(db, &other, 36));
    EXPECT_EQ(0, vslot_get(db, &SLOT_PAGE, 37));
    EXPECT_EQ(0, vslot_get(db, &SLOT_PAGE, vslot_offset(905)));
    EXPECT_EQ(0, vslot_next(db, &SLOT_PAGE, 44, 1, 100, 0, 1, &ok));
    EXPECT_EQ(0, ok);
    EXPECT_EQ(99u, le_read_u64(p + 46));

    // Drop 905 is refused (it would free slot 0); drop 0 frees it.
    EXPECT_EQ(-1, vslot_drop(db, 905));
    EXPECT_EQ(-1, vslot_drop(db, -1));
    EXPECT_EQ(VSLOT_IN_USE, p[36]);
    EXPECT_EQ(0, vslot_drop(db, 0));
    EXPECT_EQ(VSLOT_FREE, p[36]);
    EXPECT_EQ(0, vslot_create(db, 7)) << "the first free slot again";
    for (u32 i = 2; i < 905; i++) ASSERT_EQ(static_cast<i32>(i), vslot_create(db, i));
    EXPECT_EQ(-1, vslot_create(db, 0)) << "every slot in use";
}

TEST(VslotPass, NoOverflowNearTheEnds) {
    const i64 top = std::numeric_limits<i64>::max(), bottom = std::numeric_limits<i64>::min();
    const struct {
        i64 inc, max, min, v;
        int passes;
    } cases[] = {
        {5, 20, 0, 15, 0},
        {5, 20, 0, 16, 1},
        {-1, 100, 1, 1, 1},
        {-1, 100, 1, 2, 0},
        {0, 100, 1, 1, 0},
        {0, 100, 1, 0, 1},
        {10, 100, 0, top - 2, 1},        // positive max, v near the top
        {10, top, 0, top - 2, 1},        // the sum would pass the range
        {2, top, 0, top - 2, 0},
        {10, -5, bottom, top - 2, 1},    // v above max: passes
        {top, top, bottom, bottom, 0},   // the distance is 2^64 - 1
        {bottom, top, bottom, top, 0},   // -inc taken in 64 bits unsigned
        {bottom, top, 0, 5, 1},
        {-10, top, bottom, bottom + 5, 1},
        {1, bottom, bottom, top, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inc << " " << c.max << " " << c.min << " " << c.v);
        EXPECT_EQ(c.passes, vslot_would_pass(c.inc, c.max, c.min, c.v));
    }
}

}  // namespace
