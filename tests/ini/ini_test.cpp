/*
 * Writes INI text into a test folder, loads it, and checks what ini_load leaves in ini_params and
 * its getters. It covers numeric keys and their ranges, path keys, long lines, lines holding a
 * zero byte, failing loads and the keys a reload keeps. The line reader, splitter, number parser
 * and page-size limit are also tested on their own. A load puts ordinary keys back to their
 * defaults, so an expected default marks a refused line.
 */
#include "ini/ini.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "test_dir.h"
#include "util/util_globals.h"

namespace {

using zt_test::DirTest;

class IniTest : public DirTest {
protected:
    // Writes the text as an INI file and reads it; the parse must succeed.
    void parse(const std::string& text) {
        // An ASSERT in a helper returns from the helper only, so the failure is recorded but the
        // caller's loop still reads and compares the value.
        ASSERT_TRUE(zt_test::write_text(dir.path("zt.ini"), text));
        ASSERT_EQ(0, ini_load(dir.path("zt.ini").c_str()));
    }
};

// get widens the setting to u32, so narrower fields such as port_num and pwd_policy compare
// against the same expected type.
struct NumberCase {
    const char* name;
    std::string text;
    std::function<u32()> get;
    u32 expected;
};

TEST_F(IniTest, NumbersAcrossKeysCaseCommentsAndRanges) {
    // Refused values show as defaults: BUFFER 20000, LOG_BUF_SIZE 512, PORT_NUM 12345,
    // CHKPNT_FLUSH 5, MEMORY_POOL 30, CHKPNT_INTERVAL 300 and CHK_D_INTERVAL 10. Within one file a
    // refused line keeps the last accepted value, so BUFFER=30000 then BUFFER=1000 ends at 30000.
    // Negative text wraps as a u32: -5 becomes 0xFFFFFFFB, which a lower bound alone accepts and
    // MEMORY_POOL's upper bound refuses.
    const NumberCase cases[] = {
        {"lower-case key", "buffer=30000\n", [] { return ini_params.buffer; }, 30000},
        {"mixed-case key", "BuFfEr = 30000\n", [] { return ini_params.buffer; }, 30000},
        {"blanks everywhere", " \t BUFFER \t=\t 30000 \t\n", [] { return ini_params.buffer; }, 30000},
        {"comment ;", "BUFFER = 30000;x\n", [] { return ini_params.buffer; }, 30000},
        {"comment # after blank", "BUFFER = 30000 # cache\n", [] { return ini_params.buffer; }, 30000},
        {"below range", "BUFFER = 1000\n", [] { return ini_params.buffer; }, 20000},
        {"out of range keeps last good", "BUFFER=30000\nBUFFER=1000\n", [] { return ini_params.buffer; }, 30000},
        {"last good wins", "BUFFER=30000\nBUFFER=40000\n", [] { return ini_params.buffer; }, 40000},
        {"inner blank in key matches nothing", "BUF FER = 30000\n", [] { return ini_params.buffer; }, 20000},
        {"comment line", ";BUFFER=30000\n#BUFFER=30000\n", [] { return ini_params.buffer; }, 20000},
        {"line beginning with =", "=30000\nBUFFER\n", [] { return ini_params.buffer; }, 20000},
        {"nothing after =", "BUFFER =   \n", [] { return ini_params.buffer; }, 20000},
        {"MAX_BUFFER above default BUFFER", "MAX_BUFFER=100000\n", [] { return ini_params.max_buffer; }, 100000},
        {"MAX_BUFFER not above BUFFER", "BUFFER=150000\nMAX_BUFFER=100000\n", [] { return ini_params.max_buffer; }, 160000},
        {"LOG_BUF_SIZE not a power of two", "LOG_BUF_SIZE=1000\n", [] { return ini_log_buf_size_get(); }, 512},
        {"LOG_BUF_SIZE power of two", "LOG_BUF_SIZE=1024\n", [] { return ini_log_buf_size_get(); }, 1024},
        {"LOG_BUF_SIZE 0", "LOG_BUF_SIZE=2048\nLOG_BUF_SIZE=0\n", [] { return ini_log_buf_size_get(); }, 2048},
        {"LOG_BUF_SIZE above range", "LOG_BUF_SIZE=65536\n", [] { return ini_log_buf_size_get(); }, 512},
        {"LOG_REDO_THREAD_NUM stays 1", "LOG_REDO_THREAD_NUM=8\n", [] { return ini_params.log_redo_thread_num; }, 1},
        {"PORT_NUM top", "PORT_NUM=65535\n", [] { return u32{ini_params.port_num}; }, 65535},
        {"PORT_NUM above", "PORT_NUM=65536\n", [] { return u32{ini_params.port_num}; }, 12345},
        {"PORT_NUM below", "PORT_NUM=1024\n", [] { return u32{ini_params.port_num}; }, 12345},
        {"CHKPNT_FLUSH 0", "CHKPNT_FLUSH=0\n", [] { return ini_chkpnt_flush_get(); }, 5},
        {"CHKPNT_FLUSH 101", "CHKPNT_FLUSH=101\n", [] { return ini_chkpnt_flush_get(); }, 5},
        {"CHKPNT_FLUSH 100", "CHKPNT_FLUSH=100\n", [] { return ini_chkpnt_flush_get(); }, 100},
        {"negative with lower bound only", "EXPR_N_LEVEL=-5\n", [] { return ini_params.expr_n_level; }, 0xFFFFFFFBu},
        {"negative fails upper bound", "MEMORY_POOL=-5\n", [] { return ini_memory_pool_get(); }, 30},
        {"word without digits", "READ_AHEAD=1\nREAD_AHEAD=yes\n", [] { return ini_params.read_ahead; }, 0},
        {"comment only value", "READ_AHEAD=1\nREAD_AHEAD= ;x\n", [] { return ini_params.read_ahead; }, 0},
        {"digits then letters", "WORKER_THREADS=12abc\n", [] { return ini_worker_threads_get(); }, 12},
        {"plus sign", "WORKER_THREADS=+7\n", [] { return ini_worker_threads_get(); }, 7},
        {"u32 top with any", "CHKPNT_INTERVAL=4294967295\n", [] { return ini_params.chkpnt_interval; }, 4294967295u},
        {"beyond u32 refused", "CHKPNT_INTERVAL=4294967296\n", [] { return ini_params.chkpnt_interval; }, 300},
        {"far beyond u32 refused", "CHKPNT_INTERVAL=99999999999999999999999\n", [] { return ini_params.chkpnt_interval; }, 300},
        {"any but 0", "CHK_D_INTERVAL=0\n", [] { return ini_params.chk_d_interval; }, 10},
        {"0 or 60 and more: 0", "SNET_CHECK_TIME=60\nSNET_CHECK_TIME=0\n", [] { return ini_params.snet_check_time; }, 0},
        {"0 or 60 and more: 59", "SNET_CHECK_TIME=59\n", [] { return ini_params.snet_check_time; }, 0},
        {"0 or 60 and more: 60", "SNET_CHECK_TIME=60\n", [] { return ini_params.snet_check_time; }, 60},
        {"minimum only", "OBJECT_NUM_LIMIT=10000\n", [] { return ini_params.object_num_limit; }, 10000},
        {"u16 width", "PWD_POLICY=31\n", [] { return u32{ini_params.pwd_policy}; }, 31},
        {"unknown key ignored", "NO_SUCH_KEY=5\nTEMP_DBS=3\n", [] { return ini_temp_dbs_get(); }, 3},
        {"last line without end", "BUFFER=30000\nTEMP_DBS=4", [] { return ini_temp_dbs_get(); }, 4},
        {"CR LF ends", "TEMP_DBS=4\r\nBUFFER=30000\r\n", [] { return ini_buffer_get(); }, 30000},
        {"lone CR ends one byte", "TEMP_DBS=4\rBUFFER=30000\r", [] { return ini_buffer_get(); }, 30000},
        {"CR LF value intact", "TEMP_DBS=4\r\n", [] { return ini_temp_dbs_get(); }, 4},
        {"blank lines", "\n\n   \n\t\nTEMP_DBS=6\n\n", [] { return ini_temp_dbs_get(); }, 6},
    };
    // Text with no leading digits reads as 0 and is accepted, so READ_AHEAD=yes after READ_AHEAD=1
    // ends at 0, while 12abc reads as 12. The name after << tells which row failed.
    for (const NumberCase& c : cases) {
        parse(c.text);
        EXPECT_EQ(c.expected, c.get()) << c.name;
    }
}

TEST_F(IniTest, PathKeys) {
    // p256 is exactly 256 characters counting its leading '/', the longest path taken, and p257 is
    // the shortest refused.
    std::string p256(256, 'p');
    p256[0] = '/';
    std::string p257 = p256 + "q";
    struct Case {
        const char* name;
        std::string text;
        const char* field;
        std::string expected;
    } cases[] = {
        {"trailing separator dropped", "CTL_PATH1 = /data/ctl/\n", "1", "/data/ctl"},
        {"root stays", "CTL_PATH1=/\n", "1", "/"},
        {"default temp path", "\n", "t", "ztdata"},
        {"default control paths are empty", "\n", "2", ""},
        {"256 characters taken", "CTL_PATH2=" + p256 + "\n", "2", p256},
        {"257 characters refused, earlier value kept", "CTL_PATH2=/a\nCTL_PATH2=" + p257 + "\n", "2", "/a"},
        {"comment-only value empties", "TEMP_PATH=/t\nTEMP_PATH= # none\n", "t", ""},
        {"comment after path", "TEMP_PATH=/tmp/zt ; temp\n", "t", "/tmp/zt"},
        {"blank inside kept", "CTL_PATH1=/data/my ctl\n", "1", "/data/my ctl"},
    };
    for (const Case& c : cases) {
        parse(c.text);
        // The field code picks what is read back: '1' is ctl_path1, '2' is ctl_path2, and anything
        // else is the temp path through its getter, whose default is ztdata.
        const char* got = c.field[0] == '1'   ? ini_params.ctl_path1
                          : c.field[0] == '2' ? ini_params.ctl_path2
                                              : ini_temp_path_get();
        EXPECT_EQ(c.expected, std::string(got)) << c.name;
    }
}

// A line far longer than the 200-byte pieces is taken whole: a long path is
// stored entire and its tail is never read as a line of its own.
TEST_F(IniTest, LongLineIsReadWhole) {
    // The path is '/' plus 230 x's plus the 10-byte tail, 241 characters. That is within the 256 a
    // path may take but past one 200-byte piece. Had the tail been read as a line of its own,
    // TEMP_DBS would be 9 instead of its default 1.
    std::string tail = "TEMP_DBS=9";
    std::string path = "/" + std::string(230, 'x') + tail;
    parse("CTL_PATH1=" + path + "\n");
    EXPECT_EQ(path, std::string(ini_params.ctl_path1));
    EXPECT_EQ(1u, ini_temp_dbs_get());

    // The line is 616 bytes. The value ends at the blanks before ';', and the line after the long
    // comment must still be read, giving TEMP_DBS 2.
    std::string padded = "BUFFER = 30000" + std::string(300, ' ') + "; " + std::string(300, 'c');
    parse(padded + "\nTEMP_DBS=2\n");
    EXPECT_EQ(30000u, ini_buffer_get());
    EXPECT_EQ(2u, ini_temp_dbs_get());
}

// A line that holds a zero byte is passed over whole: a value is never taken
// cut at the zero, and the lines around it are read as ever.
TEST_F(IniTest, LineWithAZeroByteIsPassedOver) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string text;
        std::string path1;
        u32 buffer;
    } cases[] = {
        {"zero inside a path", "CTL_PATH1=/a\nCTL_PATH1=/x\0yz\nBUFFER=30000\n"s, "/a", 30000},
        {"zero ends a path", "CTL_PATH1=/x\0\n"s, "", 20000},
        {"zero inside a number", "BUFFER=30000\nBUFFER=25000\0" "9\n"s, "", 30000},
        {"zero in the key", "BUF\0FER=30000\n"s, "", 20000},
        {"zero in a comment", "BUFFER=30000 ;\0\nCTL_PATH1=/b\n"s, "/b", 20000},
        {"zero on the last line", "CTL_PATH1=/b\nBUFFER=30000\0"s, "/b", 20000},
    };
    // An empty path1 and BUFFER 20000 are the defaults, so each marks a dropped line. '/x\0yz'
    // leaves /a, and '25000\0' '9' leaves 30000 rather than a cut 25000. A zero inside a comment
    // still drops BUFFER on its line, and so does a zero on a last line with no line end.
    for (const Case& c : cases) {
        parse(c.text);
        EXPECT_EQ(c.path1, std::string(ini_params.ctl_path1)) << c.name;
        EXPECT_EQ(c.buffer, ini_buffer_get()) << c.name;
    }
}

// After the absent file's load returns -1, BUFFER and TEMP_PATH are back at 20000 and ztdata, not
// the 30000 and /t just parsed. A folder and a null path also give -1.
TEST_F(IniTest, MissingFileKeepsDefaults) {
    parse("BUFFER=30000\nTEMP_PATH=/t\n");
    EXPECT_EQ(-1, ini_load(dir.path("absent.ini").c_str()));
    EXPECT_EQ(20000u, ini_buffer_get());
    EXPECT_STREQ("ztdata", ini_temp_path_get());
    EXPECT_EQ(-1, ini_load(dir.work().c_str())) << "a folder is not an INI file";
    EXPECT_EQ(-1, ini_load(nullptr));
}

// Across the empty second load, BUF_ALGORITHM, USE_PLN_POOL, ENABLE_STMT_REPLACE and the
// ini_work_thrd_stack_size2 and ini_blob_in_tmp2 copies keep their first values. BUFFER,
// BLOB_IN_TMP and ini_params.work_thrd_stack_size fall back to 20000, 0 and 1024.
TEST_F(IniTest, SecondReadingResetsAllButKeptKeys) {
    parse("BUF_ALGORITHM=1\nUSE_PLN_POOL=2\nENABLE_STMT_REPLACE=1\nWORK_THRD_STACK_SIZE=2048\n"
          "BLOB_IN_TMP=1\nBUFFER=30000\n");
    EXPECT_EQ(2048u, ini_params.work_thrd_stack_size);
    EXPECT_EQ(2048u, ini_work_thrd_stack_size2);
    EXPECT_EQ(1u, ini_blob_in_tmp2);
    parse("\n");
    EXPECT_EQ(20000u, ini_buffer_get());
    EXPECT_EQ(1u, ini_params.buf_algorithm);
    EXPECT_EQ(2u, ini_params.use_pln_pool);
    EXPECT_EQ(1u, ini_params.enable_stmt_replace);
    EXPECT_EQ(1024u, ini_params.work_thrd_stack_size);
    EXPECT_EQ(2048u, ini_work_thrd_stack_size2);
    EXPECT_EQ(0u, ini_params.blob_in_tmp);
    EXPECT_EQ(1u, ini_blob_in_tmp2);
    EXPECT_EQ(2048u, ini_log_file_max_mb_get());
    // A reload does not reset the kept keys, so they are written back here and the tests that
    // follow do not inherit the values set above.
    parse("BUF_ALGORITHM=0\nUSE_PLN_POOL=1\nENABLE_STMT_REPLACE=0\nWORK_THRD_STACK_SIZE=1024\n"
          "BLOB_IN_TMP=0\n");
}

TEST(IniLine, ReadSplitAndEnds) {
    char line[16];
    u32 next = 0;
    const char text[] = "  AB\r\nCD\rEF";
    // The text is 11 bytes: two blanks, AB, CR LF, CD, a lone CR, then EF. Leading blanks are
    // skipped, and next lands just past each line end: 6 after CR LF, 9 after the lone CR, and 11
    // at the end of the text for a last line with no end.
    EXPECT_EQ(1, ini_line_read(text, 11, 0, line, 11, &next));
    EXPECT_STREQ("AB", line);
    EXPECT_EQ(6u, next);
    EXPECT_EQ(1, ini_line_read(text, 11, next, line, 11, &next));
    EXPECT_STREQ("CD", line);
    EXPECT_EQ(9u, next);
    EXPECT_EQ(1, ini_line_read(text, 11, next, line, 11, &next));
    EXPECT_STREQ("EF", line);
    EXPECT_EQ(11u, next);
    // With room for only 3 characters the call returns 0, hands back the first 3, and leaves next
    // at 3, where the rest of the line can be read from.
    EXPECT_EQ(0, ini_line_read("ABCDEF\n", 7, 0, line, 3, &next));
    EXPECT_STREQ("ABC", line);
    EXPECT_EQ(3u, next);

    EXPECT_EQ(1u, ini_line_end_len("\n", 1));
    EXPECT_EQ(2u, ini_line_end_len("\r\n", 2));
    EXPECT_EQ(1u, ini_line_end_len("\rX", 2));
    EXPECT_EQ(1u, ini_line_end_len("\r", 1));
    EXPECT_EQ(0u, ini_line_end_len("X", 1));
    EXPECT_EQ(1, ini_is_blank(' '));
    EXPECT_EQ(1, ini_is_blank('\t'));
    EXPECT_EQ(0, ini_is_blank('\n'));

    char key[32], value[32];
    // Key and value are trimmed at both ends, inner blanks stay, and the value stops at ';' or
    // '#'. A comment-only value succeeds with an empty value. Blanks alone after '=', no '=' at
    // all, or a blank key fail.
    EXPECT_EQ(1, ini_line_split("KEY \t= v a l \t;c", key, value));
    EXPECT_STREQ("KEY", key);
    EXPECT_STREQ("v a l", value);
    EXPECT_EQ(1, ini_line_split("K=#c", key, value));
    EXPECT_STREQ("", value);
    EXPECT_EQ(0, ini_line_split("K= \t", key, value));
    EXPECT_EQ(0, ini_line_split("K", key, value));
    EXPECT_EQ(0, ini_line_split(" =1", key, value));
}

TEST(IniValue, ParseAsAtoiWithoutOverflow) {
    struct {
        const char* text;
        int ok;
        u32 v;
    } cases[] = {
        {"0", 1, 0},          {"42", 1, 42},         {" \t42x", 1, 42},
        {"-1", 1, 0xFFFFFFFFu}, {"+3", 1, 3},        {"abc", 1, 0},
        {"", 1, 0},           {"4294967295", 1, 4294967295u},
        {"4294967296", 0, 0}, {"-2147483648", 1, 0x80000000u},
        {"-2147483649", 0, 0}, {"123456789012345678901234567890", 0, 0},
    };
    // Parsing runs as atoi does: blanks are skipped, an optional sign is read, digits are taken up
    // to the first other character, and no digits gives 0 with success. A negative wraps into u32,
    // so -2147483648 becomes 0x80000000. Anything above 4294967295 or below -2147483648 fails.
    for (const auto& c : cases) {
        // v starts at 7 so that a success which wrote nothing shows as a mismatch; after a failure
        // the value is not checked.
        u32 v = 7;
        EXPECT_EQ(c.ok, ini_value_parse(c.text, &v)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.v, v) << c.text;
        }
    }
}

TEST(IniDerived, PageHalfLimit) {
    // g_page_size is process-wide, so it is saved and put back for the tests that follow.
    u32 saved = g_page_size;
    struct {
        u32 page;
        u32 half;
    } cases[] = {{8192, 3900}, {4096, 1900}, {16384, 8000}, {32768, 16200}};
    for (const auto& c : cases) {
        g_page_size = c.page;
        EXPECT_EQ(c.half, ini_page_half_limit_get()) << c.page;
    }
    g_page_size = saved;
}

}  // namespace
