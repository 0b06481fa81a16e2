// Copies of values into heaps and buffers, and the stores with their cuts,
// pads and range checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "crypto/ceng.h"
#include "util/util_arena.h"
#include "val/val_copy.h"
#include "val/val_dec_packed.h"
#include "val_dec_test_util.h"
#include "val_test_value.h"

namespace {

using zt_test::make_dec;
using zt_test::ValueSet;

// A heap of its own per test, and the seam put back.
class ValCopy : public ::testing::Test {
protected:
    // Each test gets a new heap, so the tops marked in one test are never moved by another.
    void SetUp() override { heap = arena_create(64); }
    // TearDown clears val_heap_seam.no_grow, which HeapThatCannotGrow sets to 1. The seam is
    // shared, so without this reset every later test would run against heaps that refuse to add
    // blocks.
    void TearDown() override {
        val_heap_seam.no_grow = 0;
        arena_free(heap);
    }
    // Bytes the heap handed out since the mark, blocks of its chain included.
    arena_t* heap = nullptr;
    // vs builds the source values and destination buffers that each test passes to the copy and
    // store calls.
    ValueSet vs;
};

// The string is sized by data_len, not by a terminator, so embedded zero bytes and space padding
// take part in every comparison made through it.
std::string bytes(const val_t* v) { return std::string(reinterpret_cast<const char*>(v->data), v->data_len); }

TEST_F(ValCopy, DeepCopySizes) {
    // Each copy in a fresh block, so that the bytes taken can be read off the top.
    struct {
        const char* what;
        // Row sizes show that the heap copy reserves room for the declared length. VARCHAR(100)
        // holding 3 bytes takes 104, which is 100 rounded up to 8. DEC(12,2) copies (12+3)/2 = 7
        // bytes in a block of 8. A LOB handle of 10 bytes copies 15, which is 5 leading bytes plus
        // the content, in a block of 16.
        val_t* src;
        size_t block;    // bytes taken from the heap (rounded to 8), 0 for inline
        u32 copied;      // bytes that must equal the source's
    } rows[] = {
        {"VARCHAR(100) of 3 bytes", vs.varchar("abc", 100), 104, 3},
        {"INTEGER", vs.integer(77), 0, 4},
        {"CHAR(3)", vs.text(VAL_TYPE_CHAR, 3, "ab"), 0, 3},
        {"DEC(12,2)", vs.dec("-1234567890.12", 12, 2), 8, 7},
        {"code 53 with 8 bytes", vs.raw(VAL_TYPE_ANY, 0, 0, "12345678"), 8, 8},
        {"NULL of 5 bytes' type", vs.raw(30, 0, 0, "12345"), 8, 5},
        {"VARCHAR(2) of 0 bytes", vs.varchar("", 2), 0, 0},
        {"in-row BLOB of 10 bytes", vs.lob(VAL_TYPE_BLOB, "0123456789"), 32768, 15},
        {"handle of 10 bytes", vs.lob(VAL_TYPE_BLOB, "0123456789", true), 16, 15},
    };
    // Each row gets its own small heap. A copy that outgrows the first block makes the heap add a
    // block, and the count tells the check below which way to measure.
    for (auto& r : rows) {
        arena_t* h = arena_create(16);
        u8* top = arena_get_top(h);
        val_t dst;
        memset(&dst, 0, sizeof dst);
        // The zeroed destination gives every field a known start, and ASSERT stops the test at the
        // first failed copy.
        ASSERT_EQ(val_copy_to_heap(&dst, r.src, h), 0) << r.what;
        EXPECT_EQ(dst.data_len, r.src->data_len) << r.what;
        EXPECT_EQ(dst.type, r.src->type) << r.what;
        EXPECT_EQ(dst.decl_len, r.src->decl_len) << r.what;
        // Rows with block 0 hold data of at most 4 bytes. These rows must land in inline_buf,
        // leave the heap at one block and leave its top where it was marked.
        if (r.block == 0) {
            EXPECT_EQ(dst.data, dst.inline_buf) << r.what;
            EXPECT_EQ(h->count, 1u) << r.what;
            EXPECT_EQ(arena_get_top(h), top) << r.what;
        } else {
            // A heap copy must never alias the source's bytes.
            EXPECT_NE(dst.data, r.src->data) << r.what;
            // With one block, the size taken is the distance the top moved from the mark.
            // Otherwise it is the used span of the newly added last block, as for the 32768-byte
            // in-row BLOB row.
            size_t taken = h->count == 1 ? static_cast<size_t>(arena_get_top(h) - top)
                                         : h->last->top - h->last->start;
            EXPECT_EQ(taken, r.block) << r.what;
        }
        // Only the bytes the source really holds are compared. For CHAR(3) holding "ab", that is
        // all 3 declared bytes.
        EXPECT_EQ(memcmp(dst.data, r.src->data, r.copied), 0) << r.what;
        // Each row's heap is freed before the next row creates its own.
        arena_free(h);
    }
}

TEST_F(ValCopy, DeepCopyOfSentinelsAndSelf) {
    // A NULL sentinel of VARCHAR(20) still keeps its NULL length after the copy.
    val_t* null_v = vs.sentinel(VAL_TYPE_VARCHAR, VAL_LEN_NULL, 20);
    val_t dst;
    memset(&dst, 0, sizeof dst);
    ASSERT_EQ(val_copy_to_heap(&dst, null_v, heap), 0);
    EXPECT_EQ(dst.data_len, VAL_LEN_NULL);
    ASSERT_NE(dst.data, nullptr) << "room for any later value of the type";
    val_t* v = vs.varchar("abc");
    // Source and destination may be the same value: the copy succeeds and the bytes stay readable.
    EXPECT_EQ(val_copy_to_heap(v, v, heap), 0);
    EXPECT_EQ(bytes(v), "abc");
}

TEST_F(ValCopy, DeepCopyOfCorruptLobs) {
    val_t dst;
    memset(&dst, 0, sizeof dst);
    // A handle whose length says 4 GB.
    val_t* huge = vs.raw(VAL_TYPE_TEXT, 0, 0, {1, 0xFF, 0xFF, 0xFF, 0xFF});
    // Marking data_len as a LOB handle makes the copy take the extent from the handle's own bytes
    // instead of from data_len.
    huge->data_len = VAL_LEN_LOB_HANDLE;
    // The mark proves that a refused handle takes nothing from the heap and leaves dst.data null.
    u8* top = arena_get_top(heap);
    EXPECT_EQ(val_copy_to_heap(&dst, huge, heap), -2502);
    EXPECT_EQ(dst.data, nullptr);
    EXPECT_EQ(arena_get_top(heap), top);
    // This handle has a length of zero but a different leading byte, and it is refused with the
    // same status. The check therefore covers more than the length.
    val_t* odd = vs.raw(VAL_TYPE_BLOB, 0, 0, {7, 0, 0, 0, 0});
    odd->data_len = VAL_LEN_LOB_HANDLE;
    EXPECT_EQ(val_copy_to_heap(&dst, odd, heap), -2502);
    u32 cap = 100;
    // Both buffer copies run the same handle check before looking at cap or the buffer.
    EXPECT_EQ(val_copy_to_buf(&dst, &cap, huge, heap), -2502);
    EXPECT_EQ(val_copy_to_heap_reuse(&dst, &cap, huge, heap), -2502);
    // A locator handle copies its 21 bytes.
    val_t* loc = vs.dest(VAL_TYPE_BLOB, 0, 0, 21);
    // The locator form is written into a 21-byte buffer and then marked as a handle, so the extent
    // comes from the locator layout.
    val_lob_locator_write(loc, 1, 2, 3, 4, 5);
    loc->data_len = VAL_LEN_LOB_HANDLE;
    ASSERT_EQ(val_copy_to_heap(&dst, loc, heap), 0);
    EXPECT_EQ(memcmp(dst.data, loc->data, 21), 0);
}

TEST_F(ValCopy, CipherOnEveryDeepCopy) {
    ceng_stream_t stream;
    // Filling the stream with a non-zero pattern lets the memcmp below show that its contents were
    // copied, not just zeroed.
    memset(&stream, 0x5A, sizeof stream);
    // The cipher is carried for a LOB handle, an in-row LOB and a plain VARCHAR alike, so the copy
    // does not choose by type.
    for (val_t* src : {vs.lob(VAL_TYPE_BLOB, "secret", true), vs.lob(VAL_TYPE_BLOB, "secret"), vs.varchar("x")}) {
        src->cipher = &stream;
        val_t dst;
        memset(&dst, 0, sizeof dst);
        ASSERT_EQ(val_copy_to_heap(&dst, src, heap), 0);
        ASSERT_NE(dst.cipher, nullptr);
        EXPECT_NE(dst.cipher, &stream) << "the copy has its own stream";
        EXPECT_EQ(memcmp(dst.cipher, &stream, sizeof stream), 0);
    }
    // A plain source gives a plain copy, whatever the destination held.
    val_t dst;
    memset(&dst, 0, sizeof dst);
    // A stale cipher pointer in the destination shows that the heap copy overwrites the field from
    // the source, here with null.
    dst.cipher = &stream;
    ASSERT_EQ(val_copy_to_heap(&dst, vs.integer(1), heap), 0);
    EXPECT_EQ(dst.cipher, nullptr);
    // The buffer copies leave the cipher pointer alone.
    val_t* enciphered = vs.varchar("abc");
    enciphered->cipher = &stream;
    memset(&dst, 0, sizeof dst);
    // The buffer copies never write cipher, so the zeroed destination keeps null even though the
    // source is enciphered.
    ASSERT_EQ(val_copy_to_buf(&dst, nullptr, enciphered, heap), 0);
    EXPECT_EQ(dst.cipher, nullptr);
    ASSERT_EQ(val_copy_to_heap_reuse(&dst, nullptr, enciphered, heap), 0);
    EXPECT_EQ(dst.cipher, nullptr);
}

TEST_F(ValCopy, HeapThatCannotGrow) {
    ceng_stream_t stream;
    memset(&stream, 1, sizeof stream);
    // With no_grow set, a request that does not fit the current block fails instead of adding a
    // block.
    val_heap_seam.no_grow = 1;
    val_t dst;
    memset(&dst, 0, sizeof dst);
    // The data do not fit what is left of the heap's block.
    EXPECT_EQ(val_copy_to_heap(&dst, vs.varchar("abc", 100), heap), -513);
    EXPECT_EQ(dst.type, VAL_TYPE_VARCHAR) << "header and length are set";
    EXPECT_EQ(dst.data_len, 3u);
    EXPECT_EQ(dst.data, nullptr);
    // A 100-byte handle needs 105 bytes, which likewise does not fit.
    EXPECT_EQ(val_copy_to_heap(&dst, vs.lob(VAL_TYPE_BLOB, std::string(100, 'x'), true), heap), -513);
    // The data fit and the stream does not.
    val_t* small = vs.varchar("abc", 20);
    small->cipher = &stream;
    EXPECT_EQ(val_copy_to_heap(&dst, small, heap), -513);
    EXPECT_EQ(dst.cipher, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dst.data), 3), "abc");
    // Inline data need no heap at all.
    EXPECT_EQ(val_copy_to_heap(&dst, vs.integer(9), heap), 0);
    // With cap 0, the buffer copy must take a block of the data's size: 200 bytes, or 105 for the
    // handle. A failed copy leaves cap at 0.
    u32 cap = 0;
    EXPECT_EQ(val_copy_to_buf(&dst, &cap, vs.varchar(std::string(200, 'y'), 300), heap), -513);
    EXPECT_EQ(val_copy_to_buf(&dst, &cap, vs.lob(VAL_TYPE_TEXT, std::string(100, 'z'), true), heap), -513);
    EXPECT_EQ(cap, 0u);
    // With no buffer, the reuse copy asks for the type's largest length, and that request also
    // fails here.
    EXPECT_EQ(val_copy_to_heap_reuse(&dst, &cap, vs.varchar("abc", 100), heap), -513);
    // A null heap is refused with the same status as a full one.
    EXPECT_EQ(val_copy_to_heap(&dst, vs.varchar("abc"), nullptr), -513) << "no heap";
}

TEST_F(ValCopy, CopyToBuffer) {
    val_t dst;
    memset(&dst, 0, sizeof dst);
    u8 own[8];
    dst.data = own;
    // cap tells the copy how many bytes the caller's buffer can hold.
    u32 cap = 8;
    ASSERT_EQ(val_copy_to_buf(&dst, &cap, vs.raw(VAL_TYPE_VARBINARY, 20, 0, "12345678"), heap), 0);
    EXPECT_EQ(dst.data, own) << "8 bytes fit the buffer";
    EXPECT_EQ(cap, 8u);
    EXPECT_EQ(bytes(&dst), "12345678");
    // 9 bytes exceed the 8-byte buffer, so a heap block is taken and cap becomes 9, which is the
    // data length and not the declared 20.
    ASSERT_EQ(val_copy_to_buf(&dst, &cap, vs.raw(VAL_TYPE_VARBINARY, 20, 0, "123456789"), heap), 0);
    EXPECT_NE(dst.data, own);
    EXPECT_EQ(cap, 9u);
    EXPECT_EQ(bytes(&dst), "123456789");
    // Without a capacity every copy takes a block of the data's size.
    u8* top = arena_get_top(heap);
    // Without cap, the block follows the data length: 10 bytes take 16. The heap copy of a
    // VARCHAR(100) instead took 104.
    ASSERT_EQ(val_copy_to_buf(&dst, nullptr, vs.varchar("abcdefghij", 100), heap), 0);
    EXPECT_EQ(arena_get_top(heap), top + 16);
    // Data of up to 4 bytes go inline.
    ASSERT_EQ(val_copy_to_buf(&dst, &cap, vs.integer(5), heap), 0);
    EXPECT_EQ(dst.data_len, 4u);
    EXPECT_EQ(le_read_u32(dst.data), 5u);
    // A sentinel or an empty value moves header and length only.
    u8* kept = dst.data;
    ASSERT_EQ(val_copy_to_buf(&dst, &cap, vs.sentinel(VAL_TYPE_DATE, VAL_LEN_MAX), heap), 0);
    EXPECT_EQ(dst.data_len, VAL_LEN_MAX);
    EXPECT_EQ(dst.type, VAL_TYPE_DATE);
    EXPECT_EQ(dst.data, kept);
    ASSERT_EQ(val_copy_to_buf(&dst, &cap, vs.varchar(""), heap), 0);
    EXPECT_EQ(dst.data, kept);
    // A LOB handle by its extent.
    cap = 4;
    ASSERT_EQ(val_copy_to_buf(&dst, &cap, vs.lob(VAL_TYPE_TEXT, "0123456789", true), heap), 0);
    EXPECT_EQ(cap, 15u);
    EXPECT_EQ(dst.data_len, VAL_LEN_LOB_HANDLE);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dst.data) + 5, 10), "0123456789");
}

TEST_F(ValCopy, ReuseShallowAndReference) {
    val_t dst;
    memset(&dst, 0, sizeof dst);
    u32 cap = 0;
    // No buffer yet: one of the source type's largest length.
    ASSERT_EQ(val_copy_to_heap_reuse(&dst, &cap, vs.varchar("abc", 10), heap), 0);
    // VARCHAR(10) holding 3 bytes still gets 8188 bytes, so later copies of this type need no new
    // buffer.
    EXPECT_EQ(cap, 8188u);
    u8* buf = dst.data;
    // A declared length equal to cap still fits, so the buffer is reused.
    ASSERT_EQ(val_copy_to_heap_reuse(&dst, &cap, vs.varchar("defg", 8188), heap), 0);
    EXPECT_EQ(dst.data, buf) << "the copy fits the buffer";
    EXPECT_EQ(bytes(&dst), "defg");
    // A 1-character handle needs 6 bytes, which fits the 8188-byte buffer.
    ASSERT_EQ(val_copy_to_heap_reuse(&dst, &cap, vs.lob(VAL_TYPE_TEXT, "x", true), heap), 0);
    EXPECT_EQ(dst.data, buf);
    // A 9000-character handle has an extent of 9005, which exceeds 8188, so a new buffer is taken
    // and cap follows the extent.
    ASSERT_EQ(val_copy_to_heap_reuse(&dst, &cap, vs.lob(VAL_TYPE_TEXT, std::string(9000, 'q'), true), heap), 0);
    EXPECT_NE(dst.data, buf);
    EXPECT_EQ(cap, 9005u);
    // An inline buffer is not taken for a larger stored length.
    val_t small;
    memset(&small, 0, sizeof small);
    u32 small_cap = 0;
    // Two bytes go inline, so small.data points at its own inline_buf.
    ASSERT_EQ(val_copy_to_buf(&small, &small_cap, vs.varchar("ab", 100), heap), 0);
    EXPECT_EQ(small.data, small.inline_buf);
    // Eight bytes cannot live in the 4-byte inline buffer, so the reuse copy allocates instead of
    // writing past it.
    ASSERT_EQ(val_copy_to_heap_reuse(&small, &small_cap, vs.varchar("abcdefgh", 100), heap), 0);
    EXPECT_NE(small.data, small.inline_buf);
    EXPECT_EQ(bytes(&small), "abcdefgh");
    // A NULL sentinel succeeds and only sets the NULL length.
    ASSERT_EQ(val_copy_to_heap_reuse(&small, &small_cap, vs.sentinel(VAL_TYPE_VARCHAR, VAL_LEN_NULL, 100), heap), 0);
    EXPECT_EQ(small.data_len, VAL_LEN_NULL);

    // The shallow copy: data length and bytes into the destination's buffer.
    val_t* into = vs.dest(VAL_TYPE_VARCHAR, 4, 0, 4);
    ASSERT_EQ(val_copy_shallow(into, vs.varchar("wxyz")), 0);
    EXPECT_EQ(bytes(into), "wxyz");
    // Five bytes overflow the 4-byte buffer. The call returns -2508 and writes neither the length
    // nor the bytes.
    EXPECT_EQ(val_copy_shallow(into, vs.varchar("vwxyz")), -2508);
    EXPECT_EQ(bytes(into), "wxyz") << "unchanged";
    val_t* handle = vs.lob(VAL_TYPE_TEXT, "abc", true);
    // A LOB handle is not copied byte by byte: the destination points at the handle's own data and
    // keeps its own type.
    ASSERT_EQ(val_copy_shallow(into, handle), 0);
    EXPECT_EQ(into->data, handle->data);
    EXPECT_EQ(into->type, VAL_TYPE_VARCHAR) << "no header moves";

    // The reference copy shares data above 4 bytes and copies the rest inline.
    val_t ref;
    memset(&ref, 0, sizeof ref);
    val_t* five = vs.varchar("12345");
    // Data longer than 4 bytes are shared by pointer, so ref must not outlive five.
    val_copy_ref(&ref, five);
    EXPECT_EQ(ref.data, five->data);
    val_t* four = vs.integer(0x01020304);
    // Four bytes are copied into ref's inline buffer along with the type, so ref no longer depends
    // on four.
    val_copy_ref(&ref, four);
    EXPECT_EQ(ref.data, ref.inline_buf);
    EXPECT_EQ(ref.type, VAL_TYPE_INTEGER);
    EXPECT_EQ(memcmp(ref.data, four->data, 4), 0);
    // A NULL sentinel leaves ref with no data pointer.
    val_copy_ref(&ref, vs.sentinel(VAL_TYPE_INTEGER, VAL_LEN_NULL));
    EXPECT_EQ(ref.data, nullptr);
}

// A held value of "(unchanged)" means the store must write nothing: data_len stays 0 and the
// buffer keeps its '#' fill.
struct cut_row {
    u32 type;
    u32 decl_len;
    std::string in;
    i32 status;
    std::string held;
};

TEST_F(ValCopy, CutAndPad) {
    using namespace std::string_literals;
    // CHAR pads with spaces up to the declared length. An over-long value that is not just
    // trailing spaces or zero bytes is refused whole. VARCHAR instead keeps the first decl_len
    // bytes and still reports the overflow. BINARY pads with zero bytes and drops a trailing
    // space, but a trailing zero past the length is an overflow.
    const cut_row rows[] = {
        {VAL_TYPE_CHAR, 5, "ab", 0, "ab   "},
        {VAL_TYPE_CHAR, 5, "abcdef", -2508, "(unchanged)"},
        {VAL_TYPE_CHAR, 5, "abcde  ", 0, "abcde"},
        {VAL_TYPE_CHAR, 5, "abcde \0"s, 0, "abcde"},
        {VAL_TYPE_CHAR, 0, "", 0, ""},
        {VAL_TYPE_VARCHAR, 3, "abcd", -2508, "abc"},
        {VAL_TYPE_VARCHAR, 3, "abc ", 0, "abc"},
        {VAL_TYPE_VARCHAR, 3, "ab", 0, "ab"},
        {VAL_TYPE_CHAR_VARYING, 3, "abc\0\0"s, 0, "abc"},
        {VAL_TYPE_BINARY, 4, "\1\2"s, 0, "\1\2\0\0"s},
        {VAL_TYPE_BINARY, 2, "\1\2 "s, 0, "\1\2"s},
        {VAL_TYPE_BINARY, 2, "\1\2\0"s, -2508, "\1\2"s},
        {VAL_TYPE_VARBINARY, 2, "\1\2\3"s, -2508, "\1\2"s},
        {VAL_TYPE_VARBINARY, 2, "\1"s, 0, "\1"s},
    };
    for (const cut_row& r : rows) {
        // Each buffer is exactly decl_len bytes and filled with '#', so any byte the store leaves
        // untouched shows up in the result.
        val_t* v = vs.dest(r.type, r.decl_len, 0, r.decl_len);
        if (r.decl_len > 0) memset(v->data, '#', r.decl_len);
        v->data_len = 0;
        i32 st = -1;
        // CHAR_VARYING has no case of its own and falls through to the VARCHAR store.
        switch (r.type) {
        case VAL_TYPE_CHAR:
            st = val_store_char(v, r.in.data(), static_cast<u32>(r.in.size()));
            break;
        case VAL_TYPE_BINARY:
            st = val_store_binary(v, r.in.data(), static_cast<u32>(r.in.size()));
            break;
        case VAL_TYPE_VARBINARY:
            st = val_store_varbinary(v, r.in.data(), static_cast<u32>(r.in.size()));
            break;
        default:
            st = val_store_varchar(v, r.in.data(), static_cast<u32>(r.in.size()));
            break;
        }
        EXPECT_EQ(st, r.status) << r.type << " " << r.in;
        if (r.held == "(unchanged)") {
            EXPECT_EQ(v->data_len, 0u);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(v->data), r.decl_len), std::string(r.decl_len, '#'));
        } else {
            EXPECT_EQ(bytes(v), r.held) << r.type << " " << r.in;
        }
    }
    // The same through the raw store.
    val_t* c = vs.dest(VAL_TYPE_CHAR, 5, 0, 5);
    // The raw store chooses by the destination's type and pads CHAR with spaces and BINARY with
    // zero bytes, as the typed stores do.
    EXPECT_EQ(val_store_from_bytes(c, "ab", 2), 0);
    EXPECT_EQ(bytes(c), "ab   ");
    val_t* b = vs.dest(VAL_TYPE_BINARY, 3, 0, 3);
    EXPECT_EQ(val_store_from_bytes(b, "\1", 1), 0);
    EXPECT_EQ(bytes(b), std::string("\1\0\0", 3));
}

TEST_F(ValCopy, NumberStores) {
    // One 8-byte buffer serves every integer width. Each store sets data_len to its own width and
    // writes little-endian, as 0x01020304 becoming 4,3,2,1 shows.
    val_t* v = vs.dest(VAL_TYPE_BIGINT, 0, 0, 8);
    val_store_bigint(v, -2);
    EXPECT_EQ(bytes(v), std::string("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8));
    val_store_integer(v, 0x01020304);
    EXPECT_EQ(bytes(v), std::string("\4\3\2\1", 4));
    val_store_smallint(v, -2);
    EXPECT_EQ(bytes(v), std::string("\xFE\xFF", 2));
    val_store_tinyint(v, -1);
    EXPECT_EQ(bytes(v), std::string("\xFF", 1));
    val_store_bit(v, 1);
    EXPECT_EQ(bytes(v), std::string("\1", 1));

    const double inf = std::numeric_limits<double>::infinity();
    val_t* r = vs.dest(VAL_TYPE_REAL, 0, 0, 4);
    EXPECT_EQ(val_store_real(r, 1.0), 0);
    EXPECT_EQ(bytes(r), std::string("\x3F\x80\0\0", 4));
    // Values out of float range are refused before writing, so the bytes from the earlier 1.0
    // remain.
    EXPECT_EQ(val_store_real(r, std::numeric_limits<float>::infinity()), -2502);
    EXPECT_EQ(val_store_real(r, 1e39), -2502);
    EXPECT_EQ(bytes(r), std::string("\x3F\x80\0\0", 4)) << "nothing written";
    EXPECT_EQ(val_real_range_check(1e39), -2502);
    EXPECT_EQ(val_real_range_check(-1e39), -2502);
    EXPECT_EQ(val_real_range_check(3e38), 0);
    EXPECT_EQ(val_real_range_check(std::nan("")), -2502);
    // The largest double that still rounds to the largest float, and the first that does not.
    EXPECT_EQ(val_real_range_check(std::nextafter(340282356779733661637539395458142568448.0, 0.0)), 0);
    EXPECT_EQ(val_real_range_check(340282356779733661637539395458142568448.0), -2502);
    val_t* f = vs.dest(VAL_TYPE_FLOAT, 0, 0, 8);
    // FLOAT refuses infinities and NaN but takes 1e308, storing 8 bytes.
    EXPECT_EQ(val_store_float(f, -inf), -2502);
    EXPECT_EQ(val_store_float(f, std::nan("")), -2502);
    EXPECT_EQ(val_store_float(f, 1e308), 0);
    EXPECT_EQ(f->data_len, 8u);

    // DEC: rounded half away from zero to the declared precision and scale.
    struct {
        const char* in;
        u32 p, s;
        i32 status;
        const char* held;
    } decs[] = {
        {"2.345", 4, 2, 0, "+02.35"},
        {"-2.345", 4, 2, 0, "-02.35"},
        {"-0.004", 3, 2, 0, "+0.00"},
        {"999.995", 5, 2, -2502, nullptr},
        {"1", 39, 0, -2502, nullptr},
        {"1", 3, 4, -2502, nullptr},
        {"1", 0, 0, -2502, nullptr},
        {"12345678901234567890123456789012345678", 38, 0, 0, "+12345678901234567890123456789012345678."},
    };
    for (auto& d : decs) {
        // The buffer is 20 bytes because the packed length is (p+3)/2: p=38 gives 20 and p=4 gives
        // 3.
        val_t* dv = vs.dest(VAL_TYPE_DEC, d.p, d.s, 20);
        dec_t in;
        ASSERT_GE(dec_from_text(d.in, static_cast<u32>(strlen(d.in)), &in), 0);
        EXPECT_EQ(val_store_dec(dv, &in), d.status) << d.in;
        if (d.held == nullptr) continue;
        EXPECT_EQ(dv->data_len, (d.p + 3) / 2) << d.in;
        dec_t back;
        ASSERT_EQ(dec_unpack(&back, dv->data_len, dv->data), 0);
        EXPECT_STREQ(back.text, d.held);
    }
    val_t* d8 = vs.dest(VAL_TYPE_DEC8, 10, 2, 8);
    // 12345 is stored as 1235 in DEC8(10,2): the dropped digit rounds the last one up, without a
    // status.
    dec_scaled_t s{5, 3, 12345};
    EXPECT_EQ(val_store_dec8(d8, &s), 0) << "digits dropped: no status";
    EXPECT_EQ(le_read_u64(d8->data), 1235u);
    EXPECT_EQ(s.value, 12345) << "the input is not changed";
    dec_scaled_t big{18, 0, 100000000000000000LL};
    // 10^17 with scale 0 does not fit DEC8(10,2) and is refused.
    EXPECT_EQ(val_store_dec8(d8, &big), -2502);
}

TEST_F(ValCopy, DateStores) {
    dtm_datetime_t f;
    memset(&f, 0, sizeof f);
    f.day = 17;
    val_t* d = vs.dest(VAL_TYPE_DATE, 0, 0, 3);
    // A DATE with year and month 0 is refused even though the day is set, and the length is left
    // at 0.
    EXPECT_EQ(val_store_datetime(d, f), -2524) << "year and month 0, whatever the day";
    EXPECT_EQ(d->data_len, 0u);
    f.year = 2021;
    f.month = 3;
    ASSERT_EQ(val_store_datetime(d, f), 0);
    EXPECT_EQ(d->data_len, 3u);
    // The stored bytes must match the encoding the test helper builds for the same date.
    EXPECT_EQ(bytes(d), std::string(reinterpret_cast<char*>(vs.datetime(VAL_TYPE_DATE, 2021, 3, 17)->data), 3));
    dtm_datetime_t t;
    memset(&t, 0, sizeof t);
    t.minute = 30;
    val_t* tv = vs.dest(VAL_TYPE_TIME, 0, 0, 5);
    // A TIME with an all-zero date and hour 0 is refused even with a minute set. Setting hour 1
    // makes it valid, and it stores 5 bytes.
    EXPECT_EQ(val_store_datetime(tv, t), -2524) << "date and hour zero";
    t.hour = 1;
    EXPECT_EQ(val_store_datetime(tv, t), 0);
    EXPECT_EQ(tv->data_len, 5u);
    dtm_datetime_t ts;
    memset(&ts, 0, sizeof ts);
    ts.usec[1] = 1;
    val_t* tsv = vs.dest(VAL_TYPE_TIMESTAMP, 0, 0, 8);
    EXPECT_EQ(val_store_datetime(tsv, ts), -2524) << "only the low byte of the fraction counts";
    ts.usec[0] = 1;
    EXPECT_EQ(val_store_datetime(tsv, ts), 0);
    // A destination that is not a date or time type gets its own status, -2520.
    EXPECT_EQ(val_store_datetime(vs.dest(VAL_TYPE_INTEGER, 0, 0, 4), f), -2520);
}

TEST_F(ValCopy, StoreFromBytes) {
    val_t* i = vs.dest(VAL_TYPE_INTEGER, 0, 0, 4);
    EXPECT_EQ(val_store_from_bytes(i, "\1\0\0\0", 4), 0);
    EXPECT_EQ(le_read_u32(i->data), 1u);
    // Integer types need exactly their width: 3 bytes for INTEGER return -1.
    EXPECT_EQ(val_store_from_bytes(i, "\1\0\0", 3), -1) << "fewer bytes than the type";
    val_t* bit = vs.dest(VAL_TYPE_VARBIT, 8, 0, 1);
    // VARBIT(8) takes only the first of the two input bytes, so data_len is 1. Empty input returns
    // -1.
    EXPECT_EQ(val_store_from_bytes(bit, "\x7F\x01", 2), 0);
    EXPECT_EQ(bit->data_len, 1u);
    EXPECT_EQ(val_store_from_bytes(bit, "", 0), -1);
    val_t* dec = vs.dest(VAL_TYPE_DEC, 5, 2, 4);
    // For DEC, the bytes are parsed as text. Surrounding spaces are allowed, and 12.345 rounds to
    // 12.35 at scale 2. Non-numeric text returns -1.
    EXPECT_EQ(val_store_from_bytes(dec, " 12.345 ", 8), 0);
    dec_t back;
    ASSERT_EQ(dec_unpack(&back, dec->data_len, dec->data), 0);
    EXPECT_STREQ(back.text, "+012.35");
    EXPECT_EQ(val_store_from_bytes(dec, "12x", 3), -1);
    val_t* r = vs.dest(VAL_TYPE_REAL, 0, 0, 4);
    // REAL bytes go through the float range check, while FLOAT needs all 8 bytes.
    EXPECT_EQ(val_store_from_bytes(r, "\x7F\x80\0\0", 4), -2502) << "infinity";
    EXPECT_EQ(val_store_from_bytes(r, "\x3F\x80\0\0", 4), 0);
    val_t* fl = vs.dest(VAL_TYPE_FLOAT, 0, 0, 8);
    EXPECT_EQ(val_store_from_bytes(fl, "\x3F\xF0\0\0\0\0\0", 7), -1);
    val_t* date = vs.dest(VAL_TYPE_DATE, 0, 0, 3);
    // DATE bytes are parsed as text. Blank text returns 109 and leaves the value NULL. An
    // impossible day gives a negative status.
    EXPECT_EQ(val_store_from_bytes(date, "2020-02-29", 10), 0);
    EXPECT_EQ(bytes(date), bytes(vs.datetime(VAL_TYPE_DATE, 2020, 2, 29)));
    EXPECT_EQ(val_store_from_bytes(date, "  ", 2), 109);
    EXPECT_TRUE(val_is_null(date));
    EXPECT_LT(val_store_from_bytes(date, "2020-02-30", 10), 0);
    val_t* d8 = vs.dest(VAL_TYPE_DEC8, 6, 2, 8);
    // DEC8 takes 8 raw little-endian bytes and checks them against the declared precision.
    EXPECT_EQ(val_store_from_bytes(d8, "\x39\x30\0\0\0\0\0\0", 8), 0);
    EXPECT_EQ(le_read_u64(d8->data), 12345u);
    EXPECT_EQ(val_store_from_bytes(d8, "\x40\x42\x0F\0\0\0\0\0", 8), -2502) << "1000000 passes DEC8(6,2)";
    // A BLOB destination returns -1. An over-long VARBINARY returns the overflow status, -2508.
    EXPECT_EQ(val_store_from_bytes(vs.dest(VAL_TYPE_BLOB, 0, 0, 8), "x", 1), -1);
    EXPECT_EQ(val_store_from_bytes(vs.dest(VAL_TYPE_VARBINARY, 2, 0, 2), "abc", 3), -2508);
}

}  // namespace
