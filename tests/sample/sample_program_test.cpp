// The ztsample program as scripts use it: its subcommands and exit codes.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "os/os_types.h"
#include "test_dir.h"

namespace {

// Runs ztsample with arguments; its exit code, its output in *out.
int run(const zt_test::TestDir& dir, const std::string& args, std::string* out = nullptr) {
    // Standard output and standard error both go to out.txt in the test folder, which is
    // overwritten by each run.
    std::string log = dir.path("out.txt");
    std::string cmd = std::string(ZT_BUILD_BIN_DIR) + "/ztsample " + args + " >" + log + " 2>&1";
    int st = std::system(cmd.c_str());
    if (out != nullptr) *out = zt_test::read_text(log);
    // Gives the program's exit code, or −1 when it did not exit normally, such as when killed by a
    // signal.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(SampleProgram, MakeChangeSnapshotVerifyInfo) {
    zt_test::TestDir dir;
    std::string srv = dir.path("srv"), snap = dir.path("s.snap"), out;
    ASSERT_EQ(run(dir, "make " + srv + " --page-size 4096 --extent 8 --files 2 --file-size 1M --roll-size 256K "
                       "--redo-size 512K --used 0.5 --seed 7",
                  &out),
              0)
        << out;
    // Runs in order: make, snapshot, verify against the snapshot, info, change, then verify again,
    // which must now find differences.
    EXPECT_NE(out.find("made 1 database(s)"), std::string::npos) << out;
    ASSERT_EQ(run(dir, "snapshot " + srv + " DB1 " + snap, &out), 0) << out;
    EXPECT_EQ(run(dir, "verify " + srv + " DB1 " + snap, &out), 0) << out;
    EXPECT_NE(out.find("DB1: 0 difference(s)"), std::string::npos) << out;
    EXPECT_EQ(run(dir, "info " + srv, &out), 0) << out;
    EXPECT_NE(out.find("extents of 8 pages"), std::string::npos) << out;
    // 1M / 4096 = 256 pages per data file.
    EXPECT_NE(out.find("DB1_main1.dbf: 256 pages"), std::string::npos) << out;
    // Without --seg, info shows no segment.
    EXPECT_EQ(out.find("SEG"), std::string::npos) << out;
    ASSERT_EQ(run(dir, "change " + srv + " DB1 --rewrite 0.5 --take 0 --seed 3", &out), 0) << out;
    // Differences give exit code 1. --show 2 limits the listing, so the rest are announced as
    // "more".
    EXPECT_EQ(run(dir, "verify " + srv + " DB1 " + snap + " --show 2", &out), 1) << out;
    EXPECT_NE(out.find("content differs"), std::string::npos) << out;
    EXPECT_NE(out.find("more"), std::string::npos) << out;
}

TEST(SampleProgram, SegmentsTakeWholeExtents) {
    zt_test::TestDir dir;
    std::string srv = dir.path("srv"), out;
    ASSERT_EQ(run(dir, "make " + srv + " --page-size 4096 --extent 8 --files 1 --file-size 1M --roll-size 256K "
                       "--redo-size 512K --seg 0.5",
                  &out),
              0)
        << out;
    EXPECT_EQ(run(dir, "info " + srv, &out), 0) << out;
    EXPECT_NE(out.find("DB1_main0.dbf: 256 pages"), std::string::npos) << out;
    EXPECT_NE(out.find(" SEG "), std::string::npos) << out;
    // A segment share above 1 is a usage error, exit code 2.
    EXPECT_EQ(run(dir, "make " + dir.path("x") + " --seg 1.5"), 2);
}

TEST(SampleProgram, RowsAndDump) {
    zt_test::TestDir dir;
    std::string srv = dir.path("srv"), out;
    ASSERT_EQ(run(dir, "make " + srv + " --page-size 4096 --extent 8 --files 1 --file-size 1M --roll-size 256K "
                       "--redo-size 512K --used 1",
                  &out),
              0)
        << out;
    EXPECT_EQ(run(dir, "rows " + srv + " DB1", &out), 0) << out;
    EXPECT_NE(out.find(", 0 difference(s)"), std::string::npos) << out;
    // Page 20 of file 0: a record page, as every page is in use.
    EXPECT_EQ(run(dir, "dump " + srv + " DB1 0 0 20 --no-pause", &out), 0) << out;
    EXPECT_EQ(out.find("the page hdr: \n    group_id:\t\t  0\n    self.file_id: 0\n    self.page_no: 20\n"), 0u) << out;
    EXPECT_NE(out.find("    page_type:\t  20\n"), std::string::npos) << out;
    EXPECT_EQ(run(dir, "dump " + srv + " DB1 0 0 5000 --no-pause", &out), 0) << out;
    // Page 5000 lies past the 256 pages; the program prints a message but still exits with 0.
    EXPECT_EQ("invalid page addr\n", out);
    // A byte of a record flipped: the rows check finds it.
    std::string f = srv + "/data/DB1/DB1_main0.dbf";
    std::vector<u8> b = zt_test::read_file(f);
    // Flips one bit at byte 200 of page 20, inside its records.
    b[20 * 4096 + 200] ^= 0x40;
    ASSERT_TRUE(zt_test::write_file(f, b.data(), b.size()));
    EXPECT_EQ(run(dir, "rows " + srv + " DB1", &out), 1) << out;
    EXPECT_NE(out.find("group 0 file 0 page 20 slot "), std::string::npos) << out;
    // A page number that is not a number, --pause, and an unknown database are each usage
    // failures.
    EXPECT_EQ(run(dir, "dump " + srv + " DB1 0 0 x"), 2);
    EXPECT_EQ(run(dir, "dump " + srv + " DB1 0 0 1 --pause"), 2);
    EXPECT_EQ(run(dir, "rows " + srv + " DB7"), 2);
}

TEST(SampleProgram, UsageAndFailuresExitWithTwo) {
    zt_test::TestDir dir;
    std::string srv = dir.path("srv");
    const char* bad[] = {"", "frobnicate", "make", "make x --page-size 1000", "make x --used 2", "make x --seed",
                         "make x --nonsense 1", "verify", "snapshot " "x"};
    for (const char* args : bad) EXPECT_EQ(run(dir, args), 2) << args;
    EXPECT_EQ(run(dir, "change " + srv + " DB1"), 2);
    // A missing snapshot file gives 2, not the 1 that means differences.
    EXPECT_EQ(run(dir, "verify " + srv + " DB1 " + dir.path("none")), 2);
}

}  // namespace
