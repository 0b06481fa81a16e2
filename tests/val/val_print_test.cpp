// The display text and the debug dump of values, golden texts by type; the
// dump through a memory stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dtm/dtm_interval.h"
#include "util/util_byte.h"
#include "val/val_print.h"
#include "val_test_value.h"

namespace {

using zt_test::ValueSet;

// Copies the prefix into a 256-byte buffer whose size matches the default capacity.
// val_to_display_text appends the value's text after that prefix and returns the buffer. The
// appending is what the "x=" check in the table test relies on.
std::string display(const val_t* v, const char* prefix = "", u32 capacity = 256) {
    char s[256];
    snprintf(s, sizeof s, "%s", prefix);
    return val_to_display_text(v, s, capacity);
}

// Captures val_dump output in a POSIX memory stream. fclose flushes the stream and sets buf and n.
// The string is built with length n so that embedded zero bytes survive, as in the CHAR row. The
// stream's buffer is freed here.
std::string dump(const val_t* v, u32 with_type) {
    char* buf = nullptr;
    size_t n = 0;
    FILE* f = open_memstream(&buf, &n);
    val_dump(f, v, with_type);
    fclose(f);
    std::string s(buf, n);
    free(buf);
    return s;
}

// Builds the 6 data bytes of a page address: the page number as a little-endian u32, then the file
// id as a little-endian u16. Page 7 of file 2 gives 07 00 00 00 02 00. The display text still
// names the file first.
val_t* page_addr(ValueSet& vs, u32 page, u16 file) {
    u8 b[6];
    le_write_u32(b, page);
    le_write_u16(b + 4, file);
    return vs.raw(VAL_TYPE_PAGE_ADDR, 0, 0, std::string(reinterpret_cast<char*>(b), 6));
}

// Each row gives the display text, the dump without type and the dump with its type name. An empty
// typed text leaves out the typed check for that row.
TEST(ValPrint, DisplayAndDump) {
    ValueSet vs;
    // A data length of 4 but no data pointer. The table expects it shown as NULL like the
    // sentinel, yet dumped with a trailing tab that the sentinel lacks.
    val_t* no_data = vs.header_only(VAL_TYPE_INTEGER);
    struct {
        const char* what;
        val_t* v;
        std::string text, dumped, typed;
    } rows[] = {
        {"NULL", vs.sentinel(VAL_TYPE_INTEGER, VAL_LEN_NULL), "NULL", "NULL", "INTEGER: NULL"},
        {"MIN", vs.sentinel(VAL_TYPE_DEC, VAL_LEN_MIN), "MIN", "MIN", "DEC: MIN"},
        {"MAX", vs.sentinel(VAL_TYPE_VARCHAR, VAL_LEN_MAX), "MAX", "MAX", "VARCHAR: MAX"},
        {"null data", no_data, "NULL", "NULL\t", "INTEGER: NULL\t"},
        {"VARCHAR", vs.varchar("ab c"), "ab c", "ab c\t", "VARCHAR: ab c\t"},
        {"CHAR with a zero byte", vs.raw(VAL_TYPE_CHAR, 3, 0, {'a', 0, 'b'}), "ab", std::string("a\0b\t", 4),
         std::string("CHAR: a\0b\t", 10)},
        {"BIT", vs.raw(VAL_TYPE_BIT, 0, 0, {200}), "200", "      200\t", "BIT:       200\t"},
        {"TINYINT", vs.integer(-5, VAL_TYPE_TINYINT), "-5", "      -5\t", "TINYINT:       -5\t"},
        {"INTEGER", vs.integer(5), "5", "      5\t", "INTEGER:       5\t"},
        {"BIGINT -1", vs.bigint(-1), "-1", "      -1\t", "BIGINT:       -1\t"},
        {"BIGINT min", vs.bigint(INT64_MIN), "-9223372036854775808", "      -9223372036854775808\t", ""},
        {"DEC 1.5", vs.dec("1.5", 3, 1), "1.500000", "\t1.500000\t", "DEC: \t1.500000\t"},
        {"DEC8 1.50", vs.dec8(150, 10, 2), "1.5", "1.5\t\t", "DEC: 1.5\t\t"},
        {"DEC8 0", vs.dec8(0, 10, 2), "0", "0\t\t", ""},
        {"DEC8 -0.05", vs.dec8(-5, 10, 2), "-.05", "-.05\t\t", ""},
        {"REAL", vs.real(0.25f), "0.250000", "\t\t0.250000\t", "REAL: \t\t0.250000\t"},
        {"FLOAT", vs.flt(-2.5), "-2.500000", "\t\t-2.500000\t", ""},
        {"DATE", vs.datetime(VAL_TYPE_DATE, 2020, 3, 4), "2020-3-4 0:0:0", "\t\t\t", "DATE: \t\t\t"},
        {"TIMESTAMP", vs.datetime(VAL_TYPE_TIMESTAMP, 2010, 3, 2, 5, 6, 7, 120000), "2010-3-2 5:6:7.12", "DT\t\t\t",
         "TIMESTAMP: DT\t\t\t"},
        {"TIME", vs.datetime(VAL_TYPE_TIME, 1900, 1, 1, 5, 6, 7), "5:6:7", "\t", "TIME: \t"},
        {"BINARY 0A FF", vs.raw(VAL_TYPE_BINARY, 2, 0, {0x0A, 0xFF}), "0x0AFF", "0x0AFF\t\t", "BINARY: 0x0AFF\t\t"},
        {"empty VARBINARY", vs.raw(VAL_TYPE_VARBINARY, 2, 0, std::string()), "0x", "0x\t\t", ""},
        {"page 7 of file 2", page_addr(vs, 7, 2), "file_id : 2\t page_no : 7", "file_id : 2\t page_no : 7\t", ""},
        {"page 4294967295", page_addr(vs, 4294967295u, 65535), "file_id : 65535\t page_no : 4294967295",
         "file_id : 65535\t page_no : 4294967295\t", ""},
        {"INTERVAL", vs.ym(1, 2, dtm_interval_type_make(DTM_IV_YEAR_TO_MONTH, 2, 0)), "", "\t",
         "INTERVAL YEAR TO MONTH: \t"},
        {"TEXT", vs.lob(VAL_TYPE_TEXT, "t"), "", "\t", "TEXT: \t"},
        {"code 52", vs.raw(52, 0, 0, {1}), "", "\t", "UNKNOWN DATATYPE: \t"},
        {"INTEGER of 2 bytes", vs.raw(VAL_TYPE_INTEGER, 0, 0, {1, 0}), "", "\t", ""},
    };
    // Each row is displayed twice: once into an empty buffer and once after "x=". The second
    // proves the text is appended after what the buffer holds rather than written at its start.
    for (auto& r : rows) {
        EXPECT_EQ(display(r.v), r.text) << r.what;
        EXPECT_EQ(display(r.v, "x="), "x=" + r.text) << r.what << ": appended";
        EXPECT_EQ(dump(r.v, 0), r.dumped) << r.what;
        if (!r.typed.empty()) {
            EXPECT_EQ(dump(r.v, 1), r.typed) << r.what;
        }
    }
}

TEST(ValPrint, DisplayKeepsToItsCapacity) {
    ValueSet vs;
    char s[8];
    strcpy(s, "ab");
    // 0x and the digits of 8188 bytes, cut to what is left of 8 bytes.
    val_t* big = vs.raw(VAL_TYPE_VARBINARY, 8188, 0, std::string(8188, '\x11'));
    // Capacity counts the terminator. "ab" plus "0x111" is 7 characters, so only 5 of the hex text
    // fit in the 8 bytes.
    EXPECT_STREQ(val_to_display_text(big, s, sizeof s), "ab0x111");
    strcpy(s, "abcdefg");
    // The 7 characters and the terminator already fill the capacity, so none of "12345" is added.
    EXPECT_STREQ(val_to_display_text(vs.integer(12345), s, sizeof s), "abcdefg");
    strcpy(s, "");
    // The full text would be "-12345.500000". Seven characters fit, so the cut falls just after
    // the point.
    EXPECT_STREQ(val_to_display_text(vs.dec("-12345.5", 6, 1), s, sizeof s), "-12345.");
    strcpy(s, "");
    // Raw characters are copied only up to capacity minus one: 7 of the 10 bytes.
    EXPECT_STREQ(val_display_chars(s, reinterpret_cast<const u8*>("0123456789"), 10, sizeof s), "0123456");
    // A null buffer gives a null result, not a write.
    EXPECT_EQ(val_to_display_text(vs.integer(1), nullptr, 10), nullptr);
}

}  // namespace

namespace {

// Under an LC_NUMERIC whose decimal mark is a comma, DEC and FLOAT displays and the REAL dump must
// still use a point. The texts are taken inside the scope and checked after the guard has restored
// the locale.
TEST(ValPrint, NumbersInTheCLocale) {
    ValueSet vs;
    std::string dec, flt, dumped;
    {
        zt_test::CommaLocale comma;
        // The skip returns from the test body, so the guard's destructor still restores
        // LC_NUMERIC.
        if (comma.name == nullptr) GTEST_SKIP() << "no locale with a decimal comma is installed";
        dec = display(vs.dec("1.5", 3, 1));
        flt = display(vs.flt(-2.25));
        dumped = dump(vs.real(0.5f), 0);
    }
    EXPECT_EQ(dec, "1.500000");
    EXPECT_EQ(flt, "-2.250000");
    EXPECT_EQ(dumped, "\t\t0.500000\t");
}

}  // namespace
