/*
 * Tests the trace logger inside the temporary folder of DirTest. It checks the line prefix
 * (timestamp, "unknown", zero-padded thread id), the newline rules, cutting long messages, and the
 * separate observer log. It also checks that util_fatal_exit writes its message to the trace log
 * and to stderr before the process exits.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "os/os_sync.h"
#include "test_dir.h"
#include "util/util_trace.h"

namespace {

using zt_test::DirTest;

// Splits text on '\n' without adding an empty piece after a final newline. A blank line inside the
// text still gives an empty entry: "a\n\n" gives "a" and "".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

class Trace : public DirTest {};

// The log folder must not exist at the start, so this shows the first write creates it. The
// flagged and plain writers give the same line shape. The message's own newline is not doubled.
TEST_F(Trace, LineShapeAndFolderCreatedOnFirstLine) {
    ASSERT_FALSE(zt_test::file_exists(dir.path("log")));
    trace_write_flagged(-1, "backup end.\n");
    trace_write(-1, "db%d open %s", 3, "ok");
    std::string text = zt_test::read_text(dir.trace_log());
    std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(text.back(), '\n');
    char tid[16];
    // The thread id is printed in eight digits with leading zeros, as in the prefix.
    snprintf(tid, sizeof tid, "%08d", static_cast<int>(os_thread_get_curr_id()));
    std::regex shape(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} unknown  T)" + std::string(tid) + " (.*)$");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, shape)) << lines[0];
    EXPECT_EQ(m[1], "backup end.");
    ASSERT_TRUE(std::regex_match(lines[1], m, shape)) << lines[1];
    EXPECT_EQ(m[1], "db3 open ok");
}

TEST_F(Trace, NewlineRules) {
    trace_write(-1, "one\n");     // keeps its own newline
    trace_write(-1, "%s", "");   // empty message: prefix and newline
    trace_write(-1, "%s", "x\n");  // the format decides, so a second newline is added
    std::string text = zt_test::read_text(dir.trace_log());
    std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find(" one"), std::string::npos);
    EXPECT_EQ(lines[1].back(), ' ');
    EXPECT_EQ(lines[1].size(), 39u);  // the prefix with an 8-digit thread id
    EXPECT_EQ(lines[2].substr(lines[2].size() - 2), " x");
    EXPECT_EQ(lines[3], "");
}

// A null format writes nothing and does not even create the log folder.
TEST_F(Trace, NullFormatWritesAndCreatesNothing) {
    trace_write(-1, nullptr);
    trace_write_flagged(-1, nullptr);
    EXPECT_FALSE(zt_test::file_exists(dir.path("log")));
}

// A 5000-character message is cut to fill exactly one line, ending with its newline. The next
// message still starts on a line of its own.
TEST_F(Trace, LongMessageIsCutToOneLine) {
    std::string big(5000, 'q');
    trace_write(-1, "%s", big.c_str());
    trace_write(-1, "after");
    std::string text = zt_test::read_text(dir.trace_log());
    std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size() + 1, TRACE_LINE_MAX - 1);  // 1022 characters and the newline
    EXPECT_NE(lines[1].find("after"), std::string::npos);
}

// Observer writes go only to log/ztobsv_00.log and never create the trace log.
TEST_F(Trace, ObserverLogIsSeparate) {
    trace_obsv_write(-1, "seen %d", 7);
    EXPECT_FALSE(zt_test::file_exists(dir.trace_log()));
    std::string text = zt_test::read_text(dir.path("log/ztobsv_00.log"));
    EXPECT_NE(text.find("seen 7\n"), std::string::npos);
}

using FatalDeathTest = DirTest;

// EXPECT_EXIT runs each call in a child process. A code of -1 makes the child exit with 255, and 0
// makes it exit with 1. The message must appear on stderr. Afterwards the parent finds both
// messages in the trace log, so the child wrote into the shared folder.
TEST_F(FatalDeathTest, ExitCodeAndMessageReachTheParent) {
    EXPECT_EXIT(util_fatal_exit("os_semaphore_p failure", -1), ::testing::ExitedWithCode(255),
                "os_semaphore_p failure");
    EXPECT_EXIT(util_fatal_exit("db3's flush log error!\n", 0), ::testing::ExitedWithCode(1),
                "flush log error");
    std::string text = zt_test::read_text(dir.trace_log());
    EXPECT_NE(text.find("os_semaphore_p failure\n"), std::string::npos);
    EXPECT_NE(text.find("db3's flush log error!\n"), std::string::npos);
}

}  // namespace
