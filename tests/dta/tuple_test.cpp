// Tuples: the comparison table, copies that own their data and streams,
// heaps that wipe stream copies, and the buffers of tuple_bufs_alloc.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dta/tuple.h"
#include "rec_test_util.h"
#include "val/val_compare.h"

using namespace zt_rec_test;

namespace {

// TearDown clears no_grow so that a test which stops at a failed ASSERT before clearing it does
// not starve the heaps of later tests.
class Tuple : public ::testing::Test {
protected:
    void TearDown() override { val_heap_seam.no_grow = 0; }
    // An INTEGER-keyed tuple: key values, then the row id.
    tuple_t* keyed(std::initializer_list<i32> keys, u64 rowid, const char* orders = nullptr) {
        // Field i is a 4-byte INTEGER and key part i names it. Its value is written little-endian
        // into the kit's heap so it lives as long as the tuple. A non-null orders string replaces
        // the order of each part, which the kit sets to 'A'.
        std::vector<col_t> cols;
        std::vector<u16> parts;
        for (size_t i = 0; i < keys.size(); i++) {
            cols.push_back({VAL_TYPE_INTEGER});
            parts.push_back(static_cast<u16>(i));
        }
        tuple_t* t = kit.tpl(cols, parts);
        u32 i = 0;
        for (i32 k : keys) {
            u8* b = static_cast<u8*>(arena_alloc(kit.heap(), 4));
            le_write_u32(b, static_cast<u32>(k));
            Kit::set(t, i, b, 4);
            if (orders != nullptr) t->key_parts[i].order = static_cast<u8>(orders[i]);
            i++;
        }
        tuple_rowid_set(t, rowid);
        return t;
    }
    Kit kit;
};

// A compare stub whose result, 2, none of the table's comparisons expects, so the checks can tell
// whose function ran.
int always_two(const val_t*, const val_t*, i8, val_outcome_t*) { return 2; }

// The table's expectations: with no key parts, both calls order by row id. With equal keys,
// tuple_cmp gives 0 and tuple_cmp_rowid breaks the tie by row id (9 > 5 gives 1). Making the
// second part 'D' turns {1,2} < {1,3} into 1.
TEST_F(Tuple, CompareTable) {
    struct Row {
        tuple_t* a;
        tuple_t* b;
        int cmp, cmp_rowid;
    } rows[] = {
        {keyed({}, 5), keyed({}, 9), -1, -1},
        {keyed({}, 9), keyed({}, 5), 1, 1},
        {keyed({1}, 9), keyed({1}, 5), 0, 1},
        {keyed({1, 2}, 1), keyed({1, 3}, 1), -1, -1},
        {keyed({1, 2}, 1, "AD"), keyed({1, 3}, 1), 1, 1},
        {keyed({-7}, 1, "d"), keyed({4}, 1), 1, 1},
        {keyed({1, 9}, 1), keyed({1}, 2), 0, -1},
        {keyed({1}, 8), keyed({}, 3), 1, 1},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.cmp, tuple_cmp(r.a, r.b));
        EXPECT_EQ(r.cmp_rowid, tuple_cmp_rowid(r.a, r.b));
    }
    // b's key-compare function is used for a part of one type.
    tuple_t* a = keyed({1}, 1);
    tuple_t* b = keyed({1}, 1);
    // With b's function set, tuple_cmp returns the stub's 2 and not the 0 that equal keys would
    // give.
    b->key_cmp[0] = always_two;
    EXPECT_EQ(2, tuple_cmp(a, b));
    a->key_cmp[0] = always_two;
    b->key_cmp[0] = nullptr;
    EXPECT_EQ(0, tuple_cmp(a, b)) << "a's function is not b's";
    // The outcome names the NULL that took part.
    Kit::set_null(b, 0);
    val_outcome_t o = VAL_OUTCOME_VALUES;
    EXPECT_EQ(1, tuple_cmp_outcome(a, b, &o));
    EXPECT_EQ(VAL_OUTCOME_RIGHT_NULL, o);
    // A key part naming a field the tuple lacks gives no order, never a read.
    a->key_parts[0].field_no = 40;
    EXPECT_EQ(VAL_CMP_NONE, tuple_cmp(a, b));
}

TEST_F(Tuple, RowidFieldAndAccessors) {
    tuple_t* t = tuple_create(kit.heap(), 3, 1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(TUPLE_FIXED_PREFIX_NONE, t->fixed_prefix);
    EXPECT_EQ(TUPLE_CACHE_UNSET, t->offset_cache[2].fixed_offset);
    // Only six bytes of the row id are kept, low byte first. 0x0102030405060708 becomes 08 07 06
    // 05 04 03, and the top two bytes are dropped.
    tuple_rowid_set(t, 0x0102030405060708ull);
    val_t* rid = tuple_field_get(t, TUPLE_ROWID_FIELD);
    ASSERT_NE(rid, nullptr);
    EXPECT_EQ(VAL_TYPE_BINARY, rid->type);
    EXPECT_EQ(6u, rid->decl_len);
    EXPECT_EQ(6, rid->data_len);
    EXPECT_EQ(0, memcmp(rid->data, "\x08\x07\x06\x05\x04\x03", 6));
    EXPECT_EQ(nullptr, tuple_field_get(t, 3));
    tuple_key_part_t part = {'D', 0, 7};
    // Field 7 does not exist, but the row-id field number is taken as a key part. Index 1 is
    // refused because the tuple was made with one key part.
    EXPECT_EQ(TUPLE_ERR_REFUSED, tuple_key_part_set(t, 0, &part)) << "no field 7";
    part.field_no = TUPLE_ROWID_FIELD;
    EXPECT_EQ(0, tuple_key_part_set(t, 0, &part));
    EXPECT_EQ(TUPLE_ERR_REFUSED, tuple_key_part_set(t, 1, &part));
    EXPECT_EQ('D', tuple_key_part_get(t, 0)->order);
    val_t v;
    memset(&v, 0, sizeof v);
    EXPECT_EQ(TUPLE_ERR_REFUSED, tuple_field_set(t, 3, &v, kit.heap()));
}

TEST_F(Tuple, CopiesOwnTheirDataAndStreams) {
    ceng_stream_t s = make_stream(true, true);
    tuple_t* t = kit.tpl({{VAL_TYPE_VARCHAR, 20, false, &s}, {VAL_TYPE_INTEGER, 0, true}}, {1});
    char text[] = "hello";
    u8 num[4] = {1, 2, 3, 4};
    val_t v = t->fields[0];
    v.data = reinterpret_cast<u8*>(text);
    v.data_len = 5;
    // tuple_field_set copies both the value bytes and the stream into the heap, so the later
    // change to text does not reach the field.
    ASSERT_EQ(0, tuple_field_set(t, 0, &v, kit.heap()));
    ASSERT_NE(t->fields[0].cipher, &s) << "its own copy of the stream";
    EXPECT_EQ(0, memcmp(t->fields[0].cipher, &s, sizeof s));
    text[0] = 'J';
    EXPECT_EQ('h', t->fields[0].data[0]);
    Kit::set(t, 1, num, 4);
    tuple_rowid_set(t, 77);
    t->size = 12;
    t->fixed_prefix = 1;
    t->key_cmp[0] = always_two;

    // The clone keeps data, streams, row id, size, compression flags and key parts in copies of
    // its own. It drops the compare functions and resets the fixed prefix, and its rowid field
    // points at its own image, whose low byte is 77.
    tuple_t* c = tuple_clone(t, kit.heap());
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->fields[0].cipher, t->fields[0].cipher);
    EXPECT_EQ(0, memcmp(c->fields[0].cipher, &s, sizeof s));
    EXPECT_NE(c->fields[1].data, num);
    num[0] = 9;
    EXPECT_EQ(1, c->fields[1].data[0]);
    EXPECT_EQ(77u, c->rowid);
    EXPECT_EQ(77, c->rowid_image[0]);
    EXPECT_EQ(c->rowid_image, c->rowid_field.data);
    EXPECT_EQ(12u, c->size);
    EXPECT_EQ(1, c->comp_flags[1]);
    EXPECT_EQ(1, c->key_parts[0].field_no);
    EXPECT_EQ(nullptr, c->key_cmp[0]) << "compare functions are not copied";
    EXPECT_EQ(TUPLE_FIXED_PREFIX_NONE, c->fixed_prefix);

    u32* caps = nullptr;
    // caps gets each field's buffer capacity, 5 for "hello".
    tuple_t* b = tuple_clone_to_bufs(t, &caps, kit.heap());
    ASSERT_NE(b, nullptr);
    ASSERT_NE(caps, nullptr);
    EXPECT_EQ(5u, caps[0]);
    EXPECT_NE(b->fields[0].cipher, t->fields[0].cipher);
    EXPECT_EQ(0, memcmp(b->fields[0].data, "hello", 5));

    // The header clone keeps the types and the row id but no data. The shallow clone keeps the
    // declared lengths but leaves the row id at 0.
    tuple_t* h = tuple_clone_header(t, kit.heap());
    EXPECT_EQ(VAL_TYPE_VARCHAR, h->fields[0].type);
    EXPECT_EQ(nullptr, h->fields[0].data);
    EXPECT_EQ(77u, h->rowid);
    tuple_t* sh = tuple_clone_shallow(t, kit.heap());
    EXPECT_EQ(0u, sh->rowid);
    EXPECT_EQ(20u, sh->fields[0].decl_len);

    tuple_t* dst = tuple_create(kit.heap(), 2, 0);
    u32 dcaps[2] = {0, 0};
    EXPECT_EQ(0, tuple_copy_into(dst, dcaps, t, kit.heap()));
    EXPECT_EQ(0, memcmp(dst->fields[0].data, "hello", 5));
    // Copying two fields into a one-field tuple is refused.
    EXPECT_EQ(TUPLE_ERR_REFUSED, tuple_copy_into(tuple_create(kit.heap(), 1, 0), nullptr, t, kit.heap()));

    tuple_t* two = kit.tpl({{VAL_TYPE_INTEGER}, {VAL_TYPE_INTEGER}});
    tuple_t* three = kit.tpl({{VAL_TYPE_INTEGER}, {VAL_TYPE_INTEGER}, {VAL_TYPE_VARCHAR, 3}});
    two->size = 3;
    three->size = 4;
    tuple_rowid_set(two, 5);
    two->deleted = 1;
    // The concatenation has 2 + 3 fields and no key parts. Its row id is 0, its size is 3 + 4 = 7,
    // and its deleted flag comes from the first tuple.
    tuple_t* cat = tuple_concat(two, three, kit.heap());
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(5, cat->n_fields);
    EXPECT_EQ(0, cat->n_key_parts);
    EXPECT_EQ(0u, cat->rowid);
    EXPECT_EQ(7u, cat->size);
    EXPECT_EQ(1, cat->deleted);
    EXPECT_EQ(VAL_TYPE_VARCHAR, cat->fields[4].type);
}

// A heap that got a stream copy wipes it when it gives the bytes back.
TEST_F(Tuple, HeapWipesStreamCopies) {
    ceng_stream_t s = make_stream(false, true);
    memset(s.encrypt_ctx, 0x77, sizeof s.encrypt_ctx);
    // The heap is made over a static buffer so that the test can scan bytes the heap has given
    // back. The buffer is zeroed before each use, and a run of 64 is required so that stray 0x77
    // bytes do not count as the marker.
    alignas(16) static u8 area[16384];
    auto has_marker = [&] {
        int run = 0;
        for (u8 b : area) {
            run = b == 0x77 ? run + 1 : 0;
            if (run >= 64) return true;
        }
        return false;
    };
    memset(area, 0, sizeof area);
    arena_t* heap = arena_create_in_buffer(sizeof area, area);
    tuple_t* t = tuple_create(heap, 1, 0);
    val_t v;
    memset(&v, 0, sizeof v);
    v.type = VAL_TYPE_INTEGER;
    v.data_len = VAL_LEN_NULL;
    v.cipher = &s;
    u8* mark = arena_get_top(heap);
    ASSERT_EQ(0, tuple_field_set(t, 0, &v, heap));
    // The marker appears only because the stream copy brought encrypt_ctx into the heap.
    ASSERT_TRUE(has_marker());
    arena_free_to_mark(heap, mark);
    EXPECT_FALSE(has_marker()) << "freed back to a mark";
    ASSERT_EQ(0, tuple_field_set(t, 0, &v, heap));
    // A second copy, made by field set and clone, must also be wiped by arena_free.
    ASSERT_NE(nullptr, tuple_clone(t, heap));
    arena_free(heap);
    EXPECT_FALSE(has_marker()) << "the heap freed";
}

TEST_F(Tuple, BufsInOneBlockAndOnFailure) {
    tuple_t* t = kit.tpl({{VAL_TYPE_INTEGER}, {VAL_TYPE_VARCHAR, 0}, {VAL_TYPE_CHAR, 10}});
    for (u32 i = 0; i < 3; i++) t->fields[i].data = nullptr;
    u8* top = arena_get_top(kit.heap());
    // INTEGER takes 4 bytes at the top and CHAR 10 follows at top+4. VARCHAR declared 0 gets no
    // buffer.
    ASSERT_EQ(0, tuple_bufs_alloc(t, kit.heap()));
    EXPECT_EQ(top, t->fields[0].data) << "one block, the first field at its start";
    EXPECT_EQ(nullptr, t->fields[1].data);
    EXPECT_EQ(top + 4, t->fields[2].data);
    EXPECT_EQ(top + 16, arena_get_top(kit.heap())) << "14 bytes, rounded to 8";
    ceng_stream_t s = make_stream(false, true);
    t->fields[2].cipher = &s;
    // With the stream, the fake engine pads 10 to (10/16 + 1) * 16 = 16 bytes, and 4 more bytes
    // bring the total to 20.
    EXPECT_EQ(20u, tuple_field_stored_len(&t->fields[2])) << "the cipher size of 10 and the check word";

    // Key-part fields only (the row id's number names no field); one block
    // each for every field, and past 100 fields.
    tuple_t* k = kit.tpl({{VAL_TYPE_INTEGER}, {VAL_TYPE_CHAR, 10}, {VAL_TYPE_CHAR, 6}}, {2, TUPLE_ROWID_FIELD});
    for (u32 i = 0; i < 3; i++) k->fields[i].data = nullptr;
    // Only field 2 is named by a key part that is a field, so it alone gets a buffer.
    ASSERT_EQ(0, tuple_key_bufs_alloc(k, kit.heap()));
    EXPECT_EQ(nullptr, k->fields[0].data);
    EXPECT_EQ(nullptr, k->fields[1].data);
    EXPECT_NE(nullptr, k->fields[2].data);
    ASSERT_EQ(0, tuple_bufs_alloc_each(k, kit.heap()));
    for (u32 i = 0; i < 3; i++) EXPECT_EQ(0, k->fields[i].flag) << i;
    EXPECT_GE(k->fields[2].data, k->fields[1].data + 10) << "blocks of their own";
    std::vector<col_t> many(101, col_t{VAL_TYPE_CHAR, 8});
    tuple_t* wide = kit.tpl(many, {});
    for (u32 i = 0; i < 101; i++) wide->fields[i].data = nullptr;
    ASSERT_EQ(0, tuple_bufs_alloc(wide, kit.heap()));
    for (u32 i = 0; i < 101; i++) ASSERT_NE(nullptr, wide->fields[i].data) << i;
    EXPECT_GE(wide->fields[1].data, wide->fields[0].data + 8);

    // With no memory: -513, and a field set to NULL without a stream.
    arena_t* small = arena_create(256);
    ASSERT_NE(small, nullptr);
    tuple_t* big = tuple_create(small, 1, 0);
    ASSERT_NE(big, nullptr);
    // The 256-byte heap already holds the tuple and may not grow, so the 100-byte CHAR buffer
    // cannot be had.
    val_heap_seam.no_grow = 1;
    big->fields[0].type = VAL_TYPE_CHAR;
    big->fields[0].decl_len = 100;
    EXPECT_EQ(TUPLE_ERR_NO_MEMORY, tuple_bufs_alloc(big, small));
    EXPECT_EQ(TUPLE_ERR_NO_MEMORY, tuple_bufs_alloc_each(big, small));
    std::vector<u8> data(200, 1);
    val_t v = big->fields[0];
    v.data = data.data();
    v.data_len = 100;
    v.cipher = &s;
    // The failed set leaves the field NULL with no stream, and the clone that follows fails as
    // well.
    EXPECT_EQ(TUPLE_ERR_NO_MEMORY, tuple_field_set(big, 0, &v, small));
    EXPECT_EQ(VAL_LEN_NULL, big->fields[0].data_len);
    EXPECT_EQ(nullptr, big->fields[0].cipher);
    EXPECT_EQ(nullptr, tuple_clone(big, small));
    val_heap_seam.no_grow = 0;
    arena_free(small);
}

}  // namespace
