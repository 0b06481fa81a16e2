// The proof that a restore rolls forward: a server backed up (offline, or
// online with BAK_POLICY 0 or 1), then run through five steps, each ended by
// a checkpoint, a snapshot and a time mark, and killed. Restored with its
// archives and a stop time between the second and third marks, its next
// start gives the pages of the third snapshot; with no stop time, or after
// the crash alone, those of the fifth. A recovery killed at any moment and
// started again gives the same pages.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bak/bak_exec.h"
#include "ini/ini.h"
#include "rlog/rlog3_hdr.h"
#include "res_fixture.h"
#include "util/util_globals.h"

namespace res_test {
namespace {

namespace fs = std::filesystem;
constexpr u32 NO_LIMIT = 0xFFFFFFFF;

enum class how_t { OFFLINE, ONLINE_POLICY_0, ONLINE_POLICY_1 };

// A child process running ztsample with the arguments, its stdout read
// through a pipe.
struct child_t {
    pid_t pid = -1;
    FILE* out = nullptr;
};

child_t spawn(const std::vector<std::string>& args) {
    int fd[2];
    child_t c;
    if (pipe(fd) != 0) return c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(fd[1], 1);
        close(fd[0]);
        close(fd[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(ZT_SAMPLE_BIN));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(ZT_SAMPLE_BIN, argv.data());
        _exit(127);
    }
    close(fd[1]);
    c.out = fdopen(fd[0], "r");
    return c;
}

// The child's exit code, or -signal when it was killed.
int reap(child_t* c) {
    int status = 0;
    waitpid(c->pid, &status, 0);
    if (c->out != nullptr) fclose(c->out);
    c->out = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::string line_read(child_t* c) {
    char buf[512];
    if (c->out == nullptr || fgets(buf, sizeof buf, c->out) == nullptr) return "";
    return buf;
}

class RollForwardBase : public Restore {
protected:
    std::vector<std::string> after;  // per step 1..5, the second after its mark
    std::string crashed, before_recovery;

    void SetUp() override {
        Restore::SetUp();
        crashed = dir.path("crashed");
        before_recovery = dir.path("before_recovery");
    }
    void TearDown() override {
        ini_defaults_set();
        Restore::TearDown();
    }
    std::string snap(u32 k) const { return dir.path("S") + std::to_string(k) + ".snap"; }

    int run(const std::vector<std::string>& args) {
        child_t c = spawn(args);
        while (!line_read(&c).empty()) {
        }
        return reap(&c);
    }
    // The server's folder put back as it was saved.
    void folder_copy(const std::string& from, const std::string& to) {
        fs::remove_all(to);
        fs::copy(from, to, fs::copy_options::recursive);
    }
    // Step 0 and the backup the restores start from.
    void backed_up(how_t how) {
        if (how == how_t::OFFLINE) {
            stop();
            ASSERT_EQ(run({"steps", root, DB, "--from", "0", "--to", "0"}), 0);
            start();
            ASSERT_EQ(backup("base", 0, {0, 0}), 0);
            return;
        }
        // Online: the engine runs in this process while the set is taken.
        ASSERT_EQ(sample_run_start(root.c_str()), 0);
        sample_change_opts_t o;
        sample_change_opts_default(&o);
        ASSERT_EQ(sample_run_steps(root.c_str(), DB, 0, 0, 0, nullptr, &o, nullptr), 0);
        ini_params.bak_policy = how == how_t::ONLINE_POLICY_1 ? 1 : 0;
        int rc = bak_exec_online(DB, "base", set_path("base").c_str(), "", 0, NO_LIMIT, 0, "", 0, 1);
        sample_run_stop();
        ASSERT_EQ(rc, 0);
    }
    // Steps 1 to 5 in a child, killed once the fifth mark is durable.
    void steps_then_kill() {
        child_t c = spawn({"steps", root, DB, "--from", "1", "--to", "5", "--snap", dir.path("S"), "--hold"});
        for (std::string l = line_read(&c); !l.empty() && l != "held\n"; l = line_read(&c)) {
            char a[32], b[32];
            u32 k;
            if (sscanf(l.c_str(), "step %u mark %*s %*s after %31s %31s", &k, a, b) == 3)
                after.push_back(std::string(a) + " " + b);
        }
        kill(c.pid, SIGKILL);
        EXPECT_EQ(reap(&c), -SIGKILL);
        ASSERT_EQ(after.size(), 5u);
    }
    void damage() {
        for (const sample_file_t& f : files())
            if (f.group_id != SAMPLE_GROUP_RLOG) overwrite_pages(f.path, 0, 6);
    }
    int restore_rolled(const std::string& until) {
        std::string arch = std::string(paths.arch) + "/" + DB;
        start();
        int rc = restore(set_path("base"), 0, [&] {
            dll_res_set_password(PASSWORD);
            EXPECT_EQ(dll_res_set_arch_num(1), 1);
            EXPECT_EQ(dll_res_set_arch_path(0, arch.c_str()), 1);
            if (!until.empty()) {
                EXPECT_EQ(dll_res_set_until_time(until.c_str()), 0);
            }
        });
        stop();
        return rc;
    }
    u32 redone_differences(u32 k) {
        sample_page_ref_t d[8];
        u32 n = 0;
        EXPECT_EQ(sample_verify(root.c_str(), DB, snap(k).c_str(), SAMPLE_VERIFY_REDONE, d, 8, &n), 0);
        for (u32 i = 0; i < n && i < 8; i++)
            ADD_FAILURE() << "S" << k << ": difference kind " << d[i].kind << " in group " << d[i].group_id
                          << " file " << d[i].file_id << " page " << d[i].page_no;
        return n;
    }
    void recovered_as(u32 k) {
        ASSERT_EQ(run({"recover", root}), 0);
        EXPECT_EQ(redone_differences(k), 0u);
        EXPECT_EQ(row_differences(), 0u);
    }
};

class RollForward : public RollForwardBase, public ::testing::WithParamInterface<how_t> {};

TEST_P(RollForward, RestoreRollsForwardToTheStopTimeAndAKilledRecoveryEndsTheSame) {
    make();
    ASSERT_NO_FATAL_FAILURE(backed_up(GetParam()));
    stop();
    ASSERT_NO_FATAL_FAILURE(steps_then_kill());
    folder_copy(root, crashed);

    // Archived redo, then the online files, up to the mark of step 3.
    damage();
    ASSERT_EQ(restore_rolled(after[1]), 0);
    folder_copy(root, before_recovery);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(recovered_as(3));
    auto whole = std::chrono::steady_clock::now() - t0;

    // Killed at moments spread over a recovery's run, then started again.
    for (u32 k = 1; k <= 4; k++) {
        folder_copy(before_recovery, root);
        child_t c = spawn({"recover", root});
        std::this_thread::sleep_for(whole * k / 5);
        kill(c.pid, SIGKILL);
        reap(&c);
        SCOPED_TRACE("recovery killed at " + std::to_string(k) + "/5 of its run");
        ASSERT_NO_FATAL_FAILURE(recovered_as(3));
    }

    // No stop time: every step.
    folder_copy(crashed, root);
    damage();
    ASSERT_EQ(restore_rolled(""), 0);
    ASSERT_NO_FATAL_FAILURE(recovered_as(5));

    // The crash alone, no restore.
    folder_copy(crashed, root);
    ASSERT_NO_FATAL_FAILURE(recovered_as(5));
}

// The redo file a BAK_POLICY 1 set carries is, by the time the set is
// restored, a file of the live ring again: the redo the archives lack lies in
// it and after it, and a restore to the newest moment must keep it.
class RollForwardRing : public RollForwardBase {
protected:
    u16 current_file() {
        char redo[SAMPLE_PATH_BUF];
        u8 page[RLOG3_HDR_SIZE];
        EXPECT_EQ(sample_db_redo_path(root.c_str(), DB, redo), 0);
        EXPECT_EQ(rlog3_hdr_read(redo, page), 1);
        return rlog3_hdr_cur_file_get(page);
    }
};

TEST_F(RollForwardRing, AnOnlineSetsOwnRedoFileBackInTheRingIsReplayedAfterTheArchives) {
    make();
    ASSERT_EQ(sample_run_start(root.c_str()), 0);
    sample_change_opts_t o;
    sample_change_opts_default(&o);
    ASSERT_EQ(sample_run_steps(root.c_str(), DB, 0, 0, 0, nullptr, &o, nullptr), 0);
    u16 carried = current_file();
    ini_params.bak_policy = 1;
    ASSERT_EQ(bak_exec_online(DB, "base", set_path("base").c_str(), "", 0, NO_LIMIT, 0, "", 0, 1), 0);
    // Archived steps, then steps left in the online files until the ring
    // has come round to the carried file and gone past its first page.
    ASSERT_EQ(sample_run_steps(root.c_str(), DB, 1, 2, 0, nullptr, &o, nullptr), 0);
    bool left = false, back = false;
    u32 k = 3;
    for (; k < 60 && !back; k++) {
        ASSERT_EQ(sample_run_steps(root.c_str(), DB, k, k, 0, dir.path("S").c_str(), &o, nullptr), 0);
        u16 cur = current_file();
        left = left || cur != carried;
        back = left && cur == carried;
    }
    ASSERT_TRUE(back) << "the ring never came back to file " << carried;
    ASSERT_EQ(sample_run_steps(root.c_str(), DB, k, k, 0, dir.path("S").c_str(), &o, nullptr), 0);
    sample_run_stop();
    stop();

    damage();
    ASSERT_EQ(restore_rolled(""), 0);
    ASSERT_NO_FATAL_FAILURE(recovered_as(k));
}

INSTANTIATE_TEST_SUITE_P(Forms, RollForward,
                         ::testing::Values(how_t::OFFLINE, how_t::ONLINE_POLICY_0, how_t::ONLINE_POLICY_1),
                         [](const auto& info) {
                             return info.param == how_t::OFFLINE          ? std::string("Offline")
                                    : info.param == how_t::ONLINE_POLICY_0 ? std::string("OnlinePolicy0")
                                                                           : std::string("OnlinePolicy1");
                         });

}  // namespace
}  // namespace res_test
