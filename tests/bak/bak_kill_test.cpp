// A backup killed with SIGKILL at moments spread over its run (in a child
// process), then the library started again: the backup list reads, the
// killed set is listed only when it was finished whole, and a new backup
// succeeds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "bak/bak_inspect.h"
#include "bak/bak_set.h"
#include "bak_exec_fixture.h"
#include "ztback.h"

using bak_exec_test::Backup;

namespace {

constexpr u32 PIECE_MB = 16;
constexpr char PASSWORD[] = "kill me";

// Runs one backup of DB1 in a child process; its pid. The child never
// returns into the test program.
pid_t backup_child(const std::string& ini, const std::string& name) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    int rc = dll_sys_init(ini.c_str()) == 1
                 ? dll_bak_exec("DB1", name.c_str(), "", "", 0, PIECE_MB, 2, PASSWORD, 1)
                 : -1;
    _exit(rc == 0 ? 0 : 1);
}

// Every piece of the set whose piece 0 is at path passes the soundness check.
bool set_sound(const char* path) {
    util_list_t<bak_piece_node_t> pieces;
    util_list_init(&pieces);
    bool ok = bak_piece_chain_read(path, &pieces) == 1;
    for (bak_piece_node_t* n = pieces.first; ok && n != nullptr; n = n->next) ok = dll_bak_file_check(n->path) == 1;
    bak_piece_chain_free(&pieces);
    return ok;
}

TEST_F(Backup, KilledAtAnyMomentLeavesAListThatReadsAndANewBackupSucceeds) {
    make([](sample_opts_t* o) {
        o->data_files = 3;
        o->data_file_bytes = 8u << 20;
        o->compress = 0.3;
    });
    // How long a whole backup takes here, to spread the kills over it.
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = backup_child(paths.ini, "whole");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto whole = std::chrono::steady_clock::now() - t0;

    std::mt19937 rng(20261216);
    int listed_before = 1;
    u32 killed_unfinished = 0;
    for (double at : {0.02, 0.1, 0.25, 0.4, 0.55, 0.7, 0.85, 0.95}) {
        std::uniform_real_distribution<double> jitter(0.9, 1.1);
        auto delay = std::chrono::duration_cast<std::chrono::microseconds>(whole * at * jitter(rng));
        SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
        std::string name = "k" + std::to_string(static_cast<int>(at * 100));
        pid = backup_child(paths.ini, name);
        std::this_thread::sleep_for(delay);
        kill(pid, SIGKILL);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        killed_unfinished += WIFSIGNALED(status) ? 1 : 0;

        start();
        EXPECT_EQ(dll_bak_refresh(), 1);
        char path[257];
        int listed = dll_bak_get_by_name(name.c_str(), "DB1", path);
        if (finished) {
            EXPECT_EQ(listed, 1);
        }
        // Listed only as a whole, sound set.
        if (listed == 1) {
            EXPECT_TRUE(set_sound(path)) << path;
        }
        EXPECT_EQ(dll_bak_get_num("DB1"), listed_before + listed);
        std::string after = "after" + name;
        ASSERT_EQ(dll_bak_exec("DB1", after.c_str(), "", "", 0, PIECE_MB, 2, PASSWORD, 1), 0);
        ASSERT_EQ(dll_bak_get_by_name(after.c_str(), "DB1", path), 1);
        EXPECT_TRUE(set_sound(path));
        listed_before += listed + 1;
        stop();
    }
    // Most kills landed inside a backup.
    EXPECT_GE(killed_unfinished, 4u);
}

}  // namespace
