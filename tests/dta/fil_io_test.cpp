// Files and pages: opening on demand, page I/O through the I/O threads on
// unbuffered and buffered files, extension, closing, flushing, and the halts
// of what cannot go on.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dta/dta_layout.h"
#include "dta/fil.h"
#include "fil_test_util.h"
#include "os/os_aio.h"
#include "os/os_mem.h"
#include "util/util_globals.h"

namespace {

using namespace fil_test;

u8 pattern_byte(u32 file_tag, u64 offset) { return static_cast<u8>(offset * 7 + offset / 4096 * 13 + file_tag * 101 + 1); }

// A file of `pages` pages of the current page size whose every byte tells
// its file and its offset.
std::string pattern_file(const std::string& path, u32 pages, u32 tag) {
    std::vector<uint8_t> image(static_cast<size_t>(pages) * g_page_size);
    for (size_t i = 0; i < image.size(); i++) image[i] = pattern_byte(tag, i);
    EXPECT_TRUE(zt_test::write_file(path, image.data(), image.size()));
    return path;
}

bool matches_pattern(const u8* p, u64 offset, u64 n, u32 tag) {
    for (u64 i = 0; i < n; i++)
        if (p[i] != pattern_byte(tag, offset + i)) return false;
    return true;
}

// The open flags of a descriptor, as the kernel reports them.
long fd_flags(os_file_t handle) {
    std::ifstream in("/proc/self/fdinfo/" + std::to_string(handle));
    std::string key;
    while (in >> key)
        if (key == "flags:") {
            std::string v;
            in >> v;
            return std::stol(v, nullptr, 8);
        }
    return -1;
}

int calls_of(void* buffer) {
    std::lock_guard<std::mutex> g(hooks().m);
    auto it = hooks().calls.find(buffer);
    return it == hooks().calls.end() ? 0 : it->second;
}

// Waits until the buffer's completions reach n.
bool wait_calls(void* buffer, int n) {
    hook_rec_t& r = hooks();
    std::unique_lock<std::mutex> g(r.m);
    return r.cv.wait_for(g, std::chrono::seconds(10), [&] { return r.calls[buffer] >= n; });
}

class FilIo : public FilTest {};

struct io_case_t {
    u32 page_size;
    int buffered;
};

class FilPageIo : public FilTest, public ::testing::WithParamInterface<io_case_t> {};

TEST_P(FilPageIo, ReadsAndWritesGoThroughTheIoThreads) {
    const io_case_t c = GetParam();
    ASSERT_EQ(fspace_geometry_set(c.page_size, 16), 1);
    os_fault_seam.no_direct_io = c.buffered;
    db_make();
    std::string path = pattern_file(dir.path("a.dbf"), 8, 1);
    ASSERT_NE(fil_file_create(5, 0, path.c_str(), 0), nullptr);
    double reads = fil_stat_reads, pages_read = fil_stat_pages_read, read_calls = fil_stat_read_calls;
    double writes = fil_stat_writes, pages_written = fil_stat_pages_written;

    // Page 3, two pages: 2 x page size bytes from 3 x page size.
    os_aligned_buf in(2 * c.page_size);
    fil_page_io(5, 0, 0, in.get(), 2, 3, FIL_OP_READ);
    ASSERT_TRUE(wait_calls(in.get(), 1));
    EXPECT_TRUE(matches_pattern(in.get(), 3ull * c.page_size, 2ull * c.page_size, 1));
    EXPECT_EQ(fil_stat_reads - reads, 1);
    EXPECT_EQ(fil_stat_read_calls - read_calls, 1);
    EXPECT_EQ(fil_stat_pages_read - pages_read, 2);
    EXPECT_EQ(fil_stat_writes - writes, 0);

    // The file was opened on the first access, unbuffered unless refused.
    fil_file_t* f = fil_file_get(5, 0, 0);
    ASSERT_EQ(f->open, 1u);
    long flags = fd_flags(f->handle);
    ASSERT_GE(flags, 0);
    EXPECT_EQ((flags & O_DIRECT) != 0, !c.buffered);

    os_aligned_buf out(c.page_size);
    memset(out.get(), 0xA5, c.page_size);
    fil_page_io(5, 0, 0, out.get(), 1, 6, FIL_OP_WRITE);
    ASSERT_TRUE(wait_calls(out.get(), 1));
    EXPECT_EQ(fil_stat_writes - writes, 1);
    EXPECT_EQ(fil_stat_pages_written - pages_written, 1);
    fil_flush_all();
    std::vector<uint8_t> disk = zt_test::read_file(path);
    ASSERT_EQ(disk.size(), 8ull * c.page_size);
    for (u32 i = 0; i < c.page_size; i++) ASSERT_EQ(disk[6ull * c.page_size + i], 0xA5) << i;
    EXPECT_TRUE(matches_pattern(disk.data() + 5ull * c.page_size, 5ull * c.page_size, c.page_size, 1));
    EXPECT_TRUE(matches_pattern(disk.data() + 7ull * c.page_size, 7ull * c.page_size, c.page_size, 1));
    // Each completion reached the hook once.
    EXPECT_EQ(calls_of(in.get()), 1);
    EXPECT_EQ(calls_of(out.get()), 1);
}

INSTANTIATE_TEST_SUITE_P(Files, FilPageIo,
                         ::testing::Values(io_case_t{8192, 0}, io_case_t{8192, 1}, io_case_t{4096, 0}),
                         [](const ::testing::TestParamInfo<io_case_t>& i) {
                             return std::to_string(i.param.page_size) + (i.param.buffered ? "_buffered" : "_direct");
                         });

// Registering a file opens nothing; the first size query opens it. Asking again for an open file
// does not raise n_open. Closing a database's files resets each handle to OS_FILE_NONE. A later
// page access opens the file again.
TEST_F(FilIo, FilesOpenOnDemandAndCloseWithTheirDatabase) {
    db_make();
    ASSERT_NE(fil_group_create(5, "ROLL", 1), nullptr);
    // A tail shorter than a page does not count.
    std::string a = data_file_make(dir.path("a.dbf"), 0, 0, 8, 8);
    // File b belongs to group 1, which the group registered just above provides; a belongs to
    // group 0.
    std::string b = data_file_make(dir.path("b.dbf"), 1, 0, 3, 3);
    {
        // Four bytes are appended, so a is 8 pages plus 4 bytes long. The size query below still
        // expects 8.
        std::ofstream tail(a, std::ios::app | std::ios::binary);
        tail << "tail";
    }
    ASSERT_NE(fil_file_create(5, 0, a.c_str(), 0), nullptr);
    ASSERT_NE(fil_file_create(5, 1, b.c_str(), 0), nullptr);
    fil_sys_t* s = fil_sys_get();
    EXPECT_EQ(s->n_open, 0u);
    EXPECT_EQ(file_open_flag(5, 0, 0), 0u);
    // The size query is what opens the file: the open flag reads 0 just before this and 1 just
    // after.
    EXPECT_EQ(fil_file_size_get(5, 0, 0), 8u);
    EXPECT_EQ(file_open_flag(5, 0, 0), 1u);
    EXPECT_EQ(s->n_open, 1u);
    // The file is already open, so fetching it again must not raise the open count. It stays at 1.
    fil_file_t* fa = fil_file_open_get(5, 0, 0);
    ASSERT_NE(fa, nullptr);
    EXPECT_EQ(s->n_open, 1u);
    fil_file_t* fb = fil_file_open_get(5, 1, 0);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->size, 3u);
    EXPECT_EQ(s->n_open, 2u);
    // File id 9 was never registered. The size query gives FIL_SIZE_NONE and the open lookup gives
    // null, with no error.
    EXPECT_EQ(fil_file_size_get(5, 0, 9), FIL_SIZE_NONE);
    EXPECT_EQ(fil_file_open_get(5, 0, 9), nullptr);

    fil_db_files_close(5);
    EXPECT_EQ(s->n_open, 0u);
    EXPECT_EQ(fa->open, 0u);
    EXPECT_EQ(fa->handle, OS_FILE_NONE);
    EXPECT_EQ(fb->handle, OS_FILE_NONE);
    // A second close of the same database, and a close of database 77 that was never created, must
    // both leave the open count at 0.
    fil_db_files_close(5);  // nothing left to close
    fil_db_files_close(77);
    EXPECT_EQ(s->n_open, 0u);

    // The next page access opens it again.
    os_aligned_buf page(PS);
    // The read asks for page 2 of file b. It must reopen b and return the same bytes that
    // blank_fill builds for the group, file and page used when b was made.
    fil_page_io(5, 1, 0, page.get(), 1, 2, FIL_OP_READ);
    ASSERT_TRUE(wait_calls(page.get(), 1));
    std::vector<uint8_t> want(PS);
    blank_fill(want.data(), 1, 0, 2);
    EXPECT_EQ(memcmp(page.get(), want.data(), PS), 0);
    EXPECT_EQ(fb->open, 1u);
    EXPECT_EQ(s->n_open, 1u);
    // A drop closes an open file too.
    EXPECT_EQ(fil_file_drop(5, 1, 0), 1);
    EXPECT_EQ(s->n_open, 0u);
}

// A file may be registered even when its path does not exist yet. Every call that needs the file
// open then reports failure rather than halting, and the record stays usable.
TEST_F(FilIo, AFileThatCannotBeOpenedStaysClosed) {
    db_make();
    std::string missing = dir.path("missing.dbf");
    ASSERT_NE(fil_file_create(5, 0, missing.c_str(), 1), nullptr);
    // Opening fails, so the lookup gives null. The record itself remains registered with handle
    // OS_FILE_NONE, and the failure is written to the trace log.
    EXPECT_EQ(fil_file_open_get(5, 0, 1), nullptr);
    fil_file_t* f = fil_file_get(5, 0, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->open, 0u);
    EXPECT_EQ(f->handle, OS_FILE_NONE);
    EXPECT_EQ(fil_sys_get()->n_open, 0u);
    EXPECT_NE(zt_test::read_text(dir.trace_log()).find("can't open data file " + missing), std::string::npos);
    EXPECT_EQ(fil_file_size_get(5, 0, 1), FIL_SIZE_NONE);
    // Extending or resizing a file that can't be opened returns 0. It creates nothing on disk: the
    // path is still absent afterwards.
    EXPECT_EQ(fil_file_extend(5, 0, 1, 4), 0);
    fil_db_files_resize(5);
    EXPECT_FALSE(zt_test::file_exists(missing));
    EXPECT_EQ(f->open, 0u);
    // Once the file is there, it opens.
    data_file_make(missing, 0, 1, 2, 2);
    // The same record is returned once the file exists. Its size is read on this open as 2 pages.
    EXPECT_EQ(fil_file_open_get(5, 0, 1), f);
    EXPECT_EQ(f->size, 2u);
    EXPECT_EQ(fil_sys_get()->n_open, 1u);
}

TEST_F(FilIo, ExtensionAppendsBlankPages) {
    db_make();
    ASSERT_NE(fil_group_create(5, "ROLL", 1), nullptr);
    std::string path = data_file_make(dir.path("r.dbf"), 1, 3, 8, 8);
    ASSERT_NE(fil_file_create(5, 1, path.c_str(), 3), nullptr);
    // Extending 8 pages by 4 returns 1 and gives a size of 12, both in the registry and on disk as
    // 12 times PS bytes.
    EXPECT_EQ(fil_file_extend(5, 1, 3, 4), 1);
    EXPECT_EQ(fil_file_size_get(5, 1, 3), 12u);
    std::vector<uint8_t> image = zt_test::read_file(path);
    ASSERT_EQ(image.size(), 12ull * PS);
    // The loop starts at 1 because page 0 is the header. Old pages 1 to 7 and new pages 8 to 11
    // must all read as blank.
    for (u32 p = 1; p < 12; p++) EXPECT_TRUE(page_is_blank(image, 1, 3, p)) << p;
    // The header's size is the file space's to write.
    EXPECT_EQ(le_read_u32(image.data() + 137), 8u);
    // An extension by zero pages succeeds and leaves the size at 12.
    EXPECT_EQ(fil_file_extend(5, 1, 3, 0), 1);
    EXPECT_EQ(fil_file_size_get(5, 1, 3), 12u);
    EXPECT_EQ(fil_file_extend(5, 1, 4, 1), 0);  // not registered
}

TEST_F(FilIo, AFailedOrRefusedExtensionLeavesTheFileAsItWas) {
    db_make();
    std::string path = data_file_make(dir.path("a.dbf"), 0, 0, 8, 8);
    ASSERT_NE(fil_file_create(5, 0, path.c_str(), 0), nullptr);
    ASSERT_EQ(fil_file_size_get(5, 0, 0), 8u);
    // The second of two chunks of blank pages fails on every try: what the
    // first wrote is cut away again.
    os_fault_seam.fail_write_at = 2;
    os_fault_seam.fail_write_run = 4;
    // The extension of 100 pages fails and returns 0. The registry size and the file's length on
    // disk both stay at 8 pages.
    EXPECT_EQ(fil_file_extend(5, 0, 0, 100), 0);
    os_fault_seam_reset();
    EXPECT_EQ(fil_file_size_get(5, 0, 0), 8u);
    EXPECT_EQ(zt_test::file_size(path), 8ull * PS);
    EXPECT_NE(zt_test::read_text(dir.trace_log()).find("can't extend data file " + path + " by 100 pages"),
              std::string::npos);
    // A size past 2^32 - 1 pages is refused before anything is written.
    fil_file_t* f = fil_file_get(5, 0, 0);
    // The size is set directly to 0xFFFFFFF0, which is 16 pages below 2^32. This is done between
    // fil_sys_enter and fil_sys_exit.
    fil_sys_enter();
    f->size = 0xFFFFFFF0u;
    fil_sys_exit();
    // 0xFFFFFFF0 + 0x20 is 2^32 + 16, so it cannot fit in 32 bits. The request is refused with 0.
    EXPECT_EQ(fil_file_extend(5, 0, 0, 0x20), 0);
    EXPECT_EQ(fil_file_extend(5, 0, 0, 0x10), 0);  // 0xFFFFFFF0 + 0x10 = 2^32
    // Neither refusal changes the recorded size or the file on disk.
    EXPECT_EQ(f->size, 0xFFFFFFF0u);
    EXPECT_EQ(zt_test::file_size(path), 8ull * PS);
    std::string trace = zt_test::read_text(dir.trace_log());
    // The trace holds no failed-extension line for 32 or 16 pages. The refusals happen without any
    // attempt being logged.
    EXPECT_EQ(trace.find("by 32 pages"), std::string::npos);
    EXPECT_EQ(trace.find("by 16 pages"), std::string::npos);
    fil_sys_enter();
    f->size = 8;
    fil_sys_exit();
    // The size is set back to 8. With the fault seam reset earlier, an extension by 100 now
    // succeeds and the file is 108 pages long.
    EXPECT_EQ(fil_file_extend(5, 0, 0, 100), 1);
    EXPECT_EQ(zt_test::file_size(path), 108ull * PS);
}

// The volume's free space as statvfs tells it: a file system of 20 MB in a
// mount namespace of a child process, so that nothing is left mounted.
TEST(FilFreeSpace, ExtensionNeedsThirtyMegabytesFree) {
    zt_test::TestDir dir;
    ASSERT_EQ(fspace_geometry_set(PS, EXTENT), 1);
    // The volumes are mounted in a forked child. The child reports through its exit status; the
    // parent checks that status below.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Unsharing the mount namespace and marking / as recursively private keeps the tmpfs
        // mounts from reaching the parent. If either step fails, exit code 77 tells the parent to
        // skip.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
        int code = 0;
        // The first volume is 20 MB and the second 40 MB. Only the second reaches the 30 MB that
        // the extension is expected to need.
        const u32 sizes_mb[] = {20, 40};
        for (u32 i = 0; i < 2 && code == 0; i++) {
            std::string vol = dir.path("vol" + std::to_string(i));
            mkdir(vol.c_str(), 0750);
            std::string opt = "size=" + std::to_string(sizes_mb[i]) + "m";
            if (mount("tmpfs", vol.c_str(), "tmpfs", 0, opt.c_str()) != 0) _exit(77);
            std::string path = data_file_make(vol + "/a.dbf", 0, 0, 8, 8);
            // Each volume starts a fresh registry and closes it at the end of the pass. That lets
            // database 5 and its group be registered again on the second pass.
            if (fil_sys_init(10) != 1 || fil_db_create("D", 5) == nullptr || fil_group_create(5, "G", 0) == nullptr ||
                fil_file_create(5, 0, path.c_str(), 0) == nullptr)
                code = 10;
            int want = sizes_mb[i] >= 30 ? 1 : 0;
            // An extension of 16 pages must return 0 on the 20 MB volume and 1 on the 40 MB one.
            // Code 11 or 12 tells which volume went wrong.
            if (code == 0 && fil_file_extend(5, 0, 0, 16) != want) code = 11 + static_cast<int>(i);
            // The size must grow by 16 pages only when the extension was granted. Otherwise it
            // stays at 8 pages, both in the registry and on disk.
            if (code == 0 && fil_file_size_get(5, 0, 0) != 8u + 16u * want) code = 13;
            if (code == 0 && zt_test::file_size(path) != (8ull + 16ull * want) * PS) code = 14;
            fil_sys_close();
        }
        // _exit ends the child without running atexit handlers or flushing stdio copied from the
        // parent.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 77 means the namespace or mount was not allowed here, so the test is skipped
    // rather than failed.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace for a small volume here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "11: refused on 20 MB was not refused; 12: 40 MB refused";
}

using FilIoDeathTest = FilIo;

TEST_F(FilIoDeathTest, PageIoOfAFileThatCannotBeHadHalts) {
    // The threadsafe style runs each death statement in a fresh run of the test binary, not in a
    // plain fork of a process that already has I/O threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    db_make();
    std::string missing = dir.path("missing.dbf");
    ASSERT_NE(fil_file_create(5, 0, missing.c_str(), 1), nullptr);
    os_aligned_buf page(PS);
    // File 1 is registered but can't be opened, and file 2 is not registered at all. Page I/O on
    // either must exit with code 255, and the message names the database, group, file and page.
    EXPECT_EXIT(fil_page_io(5, 0, 1, page.get(), 1, 0, FIL_OP_READ), ::testing::ExitedWithCode(255),
                "fil_page_io: read of 1 page\\(s\\) from page 0 of database 5, group 0, file 1 \\(.*missing.dbf\\): "
                "file can't be opened");
    EXPECT_EXIT(fil_page_io(5, 0, 2, page.get(), 1, 7, FIL_OP_WRITE), ::testing::ExitedWithCode(255),
                "fil_page_io: write of 1 page\\(s\\) from page 7 of database 5, group 0, file 2 \\(not registered\\)");
}

// Each EXPECT_EXIT block runs in a child process. Any fault seam it sets, or any file it opens,
// does not carry over to the code that follows in this process.
TEST_F(FilIoDeathTest, AFailedWriteOrFlushHalts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    db_make();
    std::string path = data_file_make(dir.path("a.dbf"), 0, 0, 8, 8);
    ASSERT_NE(fil_file_create(5, 0, path.c_str(), 0), nullptr);
    os_aligned_buf page(PS);
    // A write that fails on every try: its frame could never be written.
    EXPECT_EXIT(
        {
            os_fault_seam.fail_write_at = 1;
            os_fault_seam.fail_write_run = 8;
            fil_page_io(5, 0, 0, page.get(), 1, 3, FIL_OP_WRITE);
            os_aio_wait_idle();
        },
        ::testing::ExitedWithCode(255), "os_aio: write of 4096 bytes at offset 12288 of file .*a.dbf");
    // A failed flush: what it failed to make durable may be gone.
    EXPECT_EXIT(
        {
            fil_file_open_get(5, 0, 0);
            os_fault_seam.fail_flush_at = 1;
            fil_flush_all();
        },
        ::testing::ExitedWithCode(255), "fil_flush_all: flush of data file .*a.dbf \\(database 5, group 0, file 0\\) failed");
    // An extension whose blank pages were written but not made durable.
    EXPECT_EXIT(
        {
            os_fault_seam.fail_flush_at = 1;
            fil_file_extend(5, 0, 0, 8);
        },
        ::testing::ExitedWithCode(255), "fil_file_extend: flush of data file .*a.dbf \\(database 5, group 0, file 0\\) failed");
    // Closed files are not flushed.
    os_fault_seam.fail_flush_at = 1;
    // In this process no block ran, so the file was never opened. The flush must therefore not
    // consume the armed failure, and fail_flush_at still reads 1 afterwards.
    fil_flush_all();
    EXPECT_EQ(os_fault_seam.fail_flush_at, 1u);
    os_fault_seam_reset();
}

using FilThreads = FilTest;

// Eight threads wait at a spin barrier so they start together. Even-numbered threads open the file
// directly; odd-numbered ones open it through a size query. All must get the one record, and it
// must be opened only once.
TEST_F(FilThreads, ThreadsOpeningOneFileOpenItOnce) {
    db_make();
    std::string path = data_file_make(dir.path("a.dbf"), 0, 0, 4, 4);
    ASSERT_NE(fil_file_create(5, 0, path.c_str(), 0), nullptr);
    std::vector<fil_file_t*> got(8);
    std::atomic<int> ready{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; i++)
        ts.emplace_back([&, i] {
            // Each thread counts itself in, then yields until all 8 have arrived. This is what
            // makes the lookups race.
            ready++;
            while (ready.load() < 8) std::this_thread::yield();
            got[i] = i % 2 == 0 ? fil_file_open_get(5, 0, 0) : nullptr;
            // An odd-numbered thread records the record only if the size query saw 4 pages. A
            // failed open therefore leaves null, and the check below fails.
            if (i % 2 == 1 && fil_file_size_get(5, 0, 0) == 4u) got[i] = fil_file_get(5, 0, 0);
        });
    for (std::thread& t : ts) t.join();
    for (fil_file_t* f : got) EXPECT_EQ(f, fil_file_get(5, 0, 0));
    EXPECT_EQ(fil_sys_get()->n_open, 1u);
}

TEST_F(FilThreads, ACloseWaitsForTheTransfersInFlight) {
    db_make();
    std::string path = data_file_make(dir.path("a.dbf"), 0, 0, 4, 4);
    ASSERT_NE(fil_file_create(5, 0, path.c_str(), 0), nullptr);
    os_aligned_buf page(PS);
    // gate_shut, gate_wait_held and gate_open (defined elsewhere) hold the read's completion at
    // the gate until it is opened again.
    gate_shut();
    // The read's completion is held at the gate, on an I/O thread (or on the
    // requester's, where the kernel gives no queue).
    std::thread reader([&] { fil_page_io(5, 0, 0, page.get(), 1, 2, FIL_OP_READ); });
    ASSERT_TRUE(gate_wait_held());
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        fil_db_files_close(5);
        closed = true;
    });
    // For 100 ms the closer must stay blocked, because a transfer on the file is still held. If
    // the close did not wait, closed would already be true.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(closed.load());
    gate_open();
    closer.join();
    reader.join();
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(calls_of(page.get()), 1);
    // The page read arrived whole: its completion hook ran once, and bytes 4 to 7 read as 2, the
    // page number requested.
    EXPECT_EQ(le_read_u32(page.get() + 4), 2u);
    EXPECT_EQ(file_open_flag(5, 0, 0), 0u);
    EXPECT_EQ(fil_sys_get()->n_open, 0u);
}

// Page reads of two files go on while their database's files are closed
// again and again: every read finds its own file's bytes, never those of a
// file that took over a closed handle.
TEST_F(FilThreads, PageIoRacesClosingTheFiles) {
    db_make();
    ASSERT_NE(fil_db_create("D6", 6), nullptr);
    ASSERT_NE(fil_group_create(6, "MAIN", 0), nullptr);
    // The two files have 16 pages each, with tags 1 and 2. They sit in databases 5 and 6, so a
    // read that got the other file's bytes fails the pattern check.
    std::string a = pattern_file(dir.path("a.dbf"), 16, 1);
    std::string b = pattern_file(dir.path("b.dbf"), 16, 2);
    ASSERT_NE(fil_file_create(5, 0, a.c_str(), 0), nullptr);
    ASSERT_NE(fil_file_create(6, 0, b.c_str(), 0), nullptr);
    std::atomic<bool> stop{false};
    std::atomic<u32> bad{0};
    // Each reader does 300 single-page reads into one buffer. For example, seed 1 on pass 3 reads
    // page (21 + 1) % 16 = 6.
    auto reader = [&](u16 db, u32 tag, u32 seed) {
        os_aligned_buf page(PS);
        for (u32 i = 0; i < 300; i++) {
            u32 p = (i * 7 + seed) % 16;
            fil_page_io(db, 0, 0, page.get(), 1, p, FIL_OP_READ);
            // Completions for this buffer add up across passes, so pass i waits for i + 1 of them.
            // A timeout counts as bad and ends this reader.
            if (!wait_calls(page.get(), static_cast<int>(i) + 1)) {
                bad++;
                return;
            }
            if (!matches_pattern(page.get(), static_cast<u64>(p) * PS, PS, tag)) bad++;
        }
    };
    std::thread closer([&] {
        while (!stop.load()) {
            fil_db_files_close(5);
            // Database 5's files are closed first and then file b is opened. This gives b a chance
            // to receive the descriptor number that a just released.
            fil_file_size_get(6, 0, 0);
            fil_db_files_close(6);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> readers;
    // Readers 0 and 2 read database 5 with tag 1. Readers 1 and 3 read database 6 with tag 2. Each
    // uses its index as the seed.
    for (u32 i = 0; i < 4; i++) readers.emplace_back(reader, i % 2 == 0 ? 5 : 6, i % 2 == 0 ? 1 : 2, i);
    for (std::thread& t : readers) t.join();
    // The closer stops only after every reader has finished, so closes keep racing the reads until
    // the last one.
    stop = true;
    closer.join();
    EXPECT_EQ(bad.load(), 0u);
}

}  // namespace
