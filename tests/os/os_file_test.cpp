/*
 * Tests for the file layer. They cover creating files without overwriting, zero fills and
 * page-numbered fills, positioned and plain reads and writes, and errors injected through
 * os_fault_seam: lost writes, failed writes, flushes and folder syncs, and a full disk. They also
 * cover copy, rename, durable folder creation, extension search, path helpers, disk-space checks
 * and running without direct I/O. Each test works with relative paths inside the per-test folder
 * given by DirTest, and TearDown resets the seam and g_page_size so one test's faults do not reach
 * the next.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "os/os_file.h"
#include "os/os_mem.h"
#include "test_dir.h"
#include "util/util_byte.h"
#include "util/util_globals.h"

namespace {

using zt_test::DirTest;

class OsFile : public DirTest {
protected:
    void TearDown() override {
        os_fault_seam_reset();
        g_page_size = 4096;
    }
};

// All three create forms refuse a name that already exists, and the old content survives.
TEST_F(OsFile, CreateRefusesAnExistingFileAndLeavesItAlone) {
    ASSERT_TRUE(zt_test::write_text("x.dat", "keep me"));
    EXPECT_EQ(os_file_create("x.dat", 0, OS_FILE_SYNC), OS_FILE_NONE);
    EXPECT_EQ(os_file_create_pages("x.dat", 4096, OS_FILE_SYNC, 1, 2), OS_FILE_NONE);
    EXPECT_EQ(os_file_create_plain("x.dat"), OS_FILE_NONE);
    EXPECT_EQ(zt_test::read_text("x.dat"), "keep me");
}

TEST_F(OsFile, CreateWithSizeWritesZeros) {
    os_file_t f = os_file_create("empty.dat", 0, OS_FILE_SYNC);
    ASSERT_NE(f, OS_FILE_NONE);
    EXPECT_EQ(os_file_get_size(f), 0u);
    os_file_close(f);

    // A 1 MB create must read back as 1048576 zero bytes.
    f = os_file_create("mb.dat", 1048576, OS_FILE_SYNC);
    ASSERT_NE(f, OS_FILE_NONE);
    EXPECT_EQ(os_file_get_size(f), 1048576u);
    os_file_close(f);
    std::vector<uint8_t> data = zt_test::read_file("mb.dat");
    ASSERT_EQ(data.size(), 1048576u);
    EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(OsFile, BlankPagesAreNumberedAcrossChunks) {
    g_page_size = 4096;
    // Blank pages are written from offset 5 pages, so pages 5 to 74 get headers and the second
    // chunk starts at page 69.
    const u32 pages = 70;  // 64 pages fill the first 256 KB chunk
    os_file_t f = os_file_create_pages("p.dat", 3ull * 4096, OS_FILE_SYNC, 7, 9);
    ASSERT_NE(f, OS_FILE_NONE);
    ASSERT_EQ(os_file_write_blank_pages(f, 5ull * 4096, pages * 4096ull, OS_FILE_AIO, 7, 9), 1);
    os_file_close(f);
    std::vector<uint8_t> d = zt_test::read_file("p.dat");
    // The 3 pages from the create, 2 untouched pages, then 70 blank ones: 75 * 4096 = 307200
    // bytes.
    ASSERT_EQ(d.size(), (5ull + pages) * 4096);
    // Each page header holds little-endian u16 7, u16 9 and a u32 equal to the page's offset
    // divided by 4096; for example, page 74 at offset 303104 carries 74.
    for (u32 p = 0; p < 5 + pages; p++) {
        const u8* pg = d.data() + p * 4096ull;
        if (p == 3 || p == 4) {  // the gap between the two fills stays zero
            EXPECT_EQ(le_read_u32(pg + 4), 0u);
            continue;
        }
        EXPECT_EQ(le_read_u16(pg), 7) << p;
        EXPECT_EQ(le_read_u16(pg + 2), 9) << p;
        EXPECT_EQ(le_read_u32(pg + 4), p) << p;
        EXPECT_TRUE(std::all_of(pg + 8, pg + 4096, [](u8 b) { return b == 0; })) << p;
    }
    // literal bytes of page 6: group 7, file 9, page 6
    const u8 head[] = {7, 0, 9, 0, 6, 0, 0, 0};
    EXPECT_EQ(memcmp(d.data() + 6 * 4096, head, 8), 0);
}

TEST_F(OsFile, ReadWriteAtOffsetsAndPastTheEnd) {
    os_file_t f = os_file_create("rw.dat", 8192, OS_FILE_SYNC);
    ASSERT_NE(f, OS_FILE_NONE);
    os_aligned_buf buf(4096);
    memset(buf.get(), 0xA5, 4096);
    ASSERT_EQ(os_file_write_at(f, 4096, buf.get(), 4096), 1);
    memset(buf.get(), 0, 4096);
    ASSERT_EQ(os_file_read_at(f, 4096, buf.get(), 4096), 1);
    EXPECT_EQ(buf.get()[0], 0xA5);
    EXPECT_EQ(buf.get()[4095], 0xA5);
    EXPECT_EQ(os_file_read_at(f, 8192, buf.get(), 4096), 0);  // at the end
    // A read from 4608 for 4096 bytes would end 512 bytes past the 8192-byte end, so it fails.
    EXPECT_EQ(os_file_read_at(f, 4096 + 512, buf.get(), 4096), 0);  // short read
    EXPECT_EQ(os_file_set_size(f, 12288), 1);
    EXPECT_EQ(os_file_get_size(f), 12288u);
    EXPECT_EQ(os_file_close_checked(f), 1);
    // Reading through the none-handle fails instead of touching buf.
    EXPECT_EQ(os_file_read_at(OS_FILE_NONE, 0, buf.get(), 512), 0);
}

TEST_F(OsFile, PlainFilesReadAndWriteAtTheCurrentPosition) {
    os_file_t f = os_file_create_plain("plain.txt");
    ASSERT_NE(f, OS_FILE_NONE);
    u32 done = 0;
    // Plain files write at the current position, with no offset argument.
    ASSERT_EQ(os_file_write(f, "hello world", 11, &done), 1);
    EXPECT_EQ(done, 11u);
    os_file_close(f);
    f = os_file_open_plain("plain.txt");
    ASSERT_NE(f, OS_FILE_NONE);
    char got[32] = {};
    ASSERT_EQ(os_file_read(f, got, sizeof got, &done), 1);  // a short count is no failure
    EXPECT_EQ(done, 11u);
    EXPECT_STREQ(got, "hello world");
    os_file_close(f);
    // A missing file is not created by either open form.
    EXPECT_EQ(os_file_open_plain("missing.txt"), OS_FILE_NONE);
    EXPECT_EQ(os_file_open("missing.txt", OS_FILE_SYNC), OS_FILE_NONE);
}

// A lost write is reported made and leaves the file as it was, at an offset,
// gathered and at the current position (which moves on as if it had been
// written); every write after it is lost too.
TEST_F(OsFile, LostWritesAreReportedMadeAndChangeNothing) {
    os_file_t f = os_file_create("lost.dat", 8192, OS_FILE_SYNC);
    ASSERT_NE(f, OS_FILE_NONE);
    os_aligned_buf buf(4096);
    memset(buf.get(), 0x11, 4096);
    // Writes are counted from 1, so every write from the second one on is dropped but reported as
    // made.
    os_fault_seam.lose_write_from = 2;
    ASSERT_EQ(os_file_write_at(f, 0, buf.get(), 4096), 1);  // the first is made
    memset(buf.get(), 0x22, 4096);
    EXPECT_EQ(os_file_write_at(f, 0, buf.get(), 4096), 1);
    os_io_vec_t v[2] = {{buf.get(), 2048}, {buf.get() + 2048, 2048}};
    EXPECT_EQ(os_file_write_gather_at(f, 4096, v, 2), 1);
    os_aligned_buf got(8192);
    ASSERT_EQ(os_file_read_at(f, 0, got.get(), 8192), 1);
    EXPECT_EQ(got.get()[0], 0x11);
    EXPECT_EQ(got.get()[4095], 0x11);
    // The second half is still zero from the create, so the gathered write was lost too.
    EXPECT_EQ(got.get()[4096], 0);
    EXPECT_EQ(got.get()[8191], 0);
    os_file_close(f);

    f = os_file_create_plain("lost.txt");
    ASSERT_NE(f, OS_FILE_NONE);
    u32 done = 0;
    // The seam is still active, so "abc" is lost, but the position moves to 3.
    EXPECT_EQ(os_file_write(f, "abc", 3, &done), 1);
    EXPECT_EQ(done, 3u);
    os_fault_seam_reset();
    EXPECT_EQ(os_file_write(f, "d", 1, &done), 1);
    os_file_close(f);
    f = os_file_open_plain("lost.txt");
    char text[8] = {};
    ASSERT_EQ(os_file_read(f, text, sizeof text, &done), 1);
    ASSERT_EQ(done, 4u);
    // "d" landed at offset 3 after the lost bytes, so the file reads back as three zero bytes
    // followed by d.
    EXPECT_EQ(memcmp(text, "\0\0\0d", 4), 0);
    os_file_close(f);
}

// Read-only whoever runs the test: a write through the handle fails even
// where the permission bits would not stop it.
TEST_F(OsFile, ReadOnlyPlainOpen) {
    ASSERT_TRUE(zt_test::write_text("ro.txt", "read me"));
    ASSERT_EQ(chmod("ro.txt", 0400), 0);
    os_file_t f = os_file_open_read_plain("ro.txt");
    ASSERT_NE(f, OS_FILE_NONE);
    char got[16] = {};
    u32 done = 0;
    ASSERT_EQ(os_file_read(f, got, sizeof got, &done), 1);
    EXPECT_STREQ(got, "read me");
    // The handle is read-only, so this fails whatever the permission bits allow.
    EXPECT_EQ(os_file_write(f, "x", 1, &done), 0);
    os_file_close(f);
    EXPECT_EQ(zt_test::read_text("ro.txt"), "read me");
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    // A fifo, a folder, a missing name and null are each refused.
    EXPECT_EQ(os_file_open_read_plain("fifo"), OS_FILE_NONE);
    zt_test::make_dirs("sub");
    EXPECT_EQ(os_file_open_read_plain("sub"), OS_FILE_NONE);
    EXPECT_EQ(os_file_open_read_plain("missing.txt"), OS_FILE_NONE);
    EXPECT_EQ(os_file_open_read_plain(nullptr), OS_FILE_NONE);
}

TEST_F(OsFile, OnlyRegularFilesOpenAndFifosDoNotBlock) {
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    // The fifo is refused, and the call returns instead of waiting for a writer on it.
    EXPECT_EQ(os_file_open("fifo", OS_FILE_SYNC), OS_FILE_NONE);
    EXPECT_EQ(os_file_open_plain("fifo"), OS_FILE_NONE);
    zt_test::make_dirs("sub");
    EXPECT_EQ(os_file_open("sub", OS_FILE_SYNC), OS_FILE_NONE);
}

TEST_F(OsFile, ZeroExtendAndZeroFillFailures) {
    os_file_t f = os_file_create("z.dat", 0, OS_FILE_SYNC);
    ASSERT_NE(f, OS_FILE_NONE);
    // Equal values succeed and leave the size at 0; a first value above the second fails. From 0
    // the file grows to 1 MB plus one page.
    EXPECT_EQ(os_file_zero_extend(f, 4096, 4096), 1);
    EXPECT_EQ(os_file_zero_extend(f, 8192, 4096), 0);
    EXPECT_EQ(os_file_get_size(f), 0u);
    EXPECT_EQ(os_file_zero_extend(f, 0, 1048576 + 4096), 1);
    EXPECT_EQ(os_file_get_size(f), 1048576u + 4096);

    os_fault_seam.fail_write_at = 2;  // the second chunk fails
    // Three 256 KB chunks, the second of which fails, make the whole fill return 0.
    EXPECT_EQ(os_file_write_zeros(f, 0, 3 * 262144ull, OS_FILE_SYNC), 0);
    os_file_close(f);

    // a create whose fill fails leaves no file behind
    os_fault_seam.disk_full_at = 3;
    // The third write hits the full disk, partway through four chunks.
    EXPECT_EQ(os_file_create("full.dat", 4 * 262144ull, OS_FILE_SYNC), OS_FILE_NONE);
    EXPECT_FALSE(zt_test::file_exists("full.dat"));
}

TEST_F(OsFile, CopyAndCleanUpOnFailure) {
    // 3 MB plus 17 bytes, so the last piece of the copy is not a whole chunk.
    std::string content(3 * 1048576 + 17, '\0');
    for (size_t i = 0; i < content.size(); i++) content[i] = static_cast<char>(i * 31);
    ASSERT_TRUE(zt_test::write_text("src.bin", content));
    ASSERT_EQ(os_file_copy("src.bin", "dst.bin", 1), 1);
    EXPECT_EQ(zt_test::read_text("dst.bin"), content);
    // With the last argument 1, an existing destination is refused; with 0, it is replaced.
    EXPECT_EQ(os_file_copy("src.bin", "dst.bin", 1), 0);  // exists
    EXPECT_EQ(zt_test::read_text("dst.bin"), content);    // and is untouched
    ASSERT_TRUE(zt_test::write_text("dst.bin", "short"));
    EXPECT_EQ(os_file_copy("src.bin", "dst.bin", 0), 1);
    EXPECT_EQ(zt_test::read_text("dst.bin"), content);

    os_fault_seam.fail_write_at = 2;
    // When the second write fails, the half-written copy is removed.
    EXPECT_EQ(os_file_copy("src.bin", "partial.bin", 1), 0);
    EXPECT_FALSE(zt_test::file_exists("partial.bin"));
    os_fault_seam_reset();
    os_fault_seam.fail_flush_at = 1;
    // A failed flush also removes the copy.
    EXPECT_EQ(os_file_copy("src.bin", "unflushed.bin", 1), 0);
    EXPECT_FALSE(zt_test::file_exists("unflushed.bin"));
    EXPECT_EQ(os_file_copy("missing.bin", "x.bin", 1), 0);
    EXPECT_FALSE(zt_test::file_exists("x.bin"));
}

// A size, a new name or a new folder that could not be made durable is
// reported, not taken as made.
TEST_F(OsFile, SizeRenameAndFoldersReportWhatDidNotReachTheDisk) {
    os_file_t f = os_file_create("s.bin", 4096, OS_FILE_SYNC);
    ASSERT_NE(f, OS_FILE_NONE);
    os_fault_seam.fail_flush_at = 1;
    // The first flush fails, so the size change is reported as not made; retrying with the seam
    // spent succeeds.
    EXPECT_EQ(os_file_set_size(f, 8192), 0);
    EXPECT_EQ(os_file_set_size(f, 8192), 1);
    EXPECT_EQ(os_file_get_size(f), 8192u);
    os_file_close(f);

    ASSERT_TRUE(zt_test::write_text("from.txt", "x"));
    os_fault_seam.fail_dir_sync_at = 1;
    // The folder sync fails, so 0 is returned, yet the rename itself happened, as the next rename
    // of to.txt shows.
    EXPECT_EQ(os_file_rename("from.txt", "to.txt"), 0);
    EXPECT_EQ(os_file_rename("to.txt", "again.txt"), 1);
    // to.txt no longer exists, so a second rename from it fails.
    EXPECT_EQ(os_file_rename("to.txt", "again.txt"), 0);
    EXPECT_EQ(os_dir_sync("no/such/folder"), 0);
    EXPECT_EQ(os_file_dir_sync("again.txt"), 1);

    // Every folder made has the folder that holds it synced: three here.
    os_fault_seam.fail_dir_sync_at = 100;
    EXPECT_EQ(os_dir_create_all_durable("n1/n2/n3"), 1);
    // The seam counts down by one per folder sync: 100 minus the three new folders gives 97.
    EXPECT_EQ(os_fault_seam.fail_dir_sync_at, 97u);
    EXPECT_EQ(os_dir_create_all_durable("n1/n2/n3/"), 1);
    EXPECT_EQ(os_fault_seam.fail_dir_sync_at, 97u) << "nothing new was made";
    // Each of the two new folders needs its parent synced, so a failure at the first or the second
    // sync fails the whole call.
    for (u32 n = 1; n <= 2; n++) {
        os_fault_seam.fail_dir_sync_at = n;
        EXPECT_EQ(os_dir_create_all_durable(("m" + std::to_string(n) + "/sub").c_str()), 0) << n;
    }
    os_fault_seam_reset();
    EXPECT_EQ(os_dir_create_all_durable((dir.root() + "/abs2/x").c_str()), 1);
    EXPECT_EQ(os_path_is_dir((dir.root() + "/abs2/x").c_str()), 1);
}

TEST_F(OsFile, NamesFoldersAndExistence) {
    EXPECT_EQ(os_file_exists("nothing"), 0);
    EXPECT_EQ(os_file_exists("*"), 0);  // a literal test, never a pattern
    ASSERT_TRUE(zt_test::write_text("f", "1"));
    EXPECT_EQ(os_file_exists("f"), 1);
    EXPECT_EQ(os_path_is_dir("f"), 0);
    EXPECT_EQ(os_dir_create("f"), 0);  // a file stands there
    EXPECT_EQ(os_file_delete("f"), 1);
    EXPECT_EQ(os_file_delete("f"), 0);

    EXPECT_EQ(os_dir_create_all("a/b/c"), 1);
    EXPECT_EQ(os_path_is_dir("a/b/c"), 1);
    EXPECT_EQ(os_dir_create_all("a/b/c"), 1);
    // A path that leaves the work folder is accepted, and making it again succeeds as well.
    EXPECT_EQ(os_dir_create_all("../log"), 1);
    EXPECT_EQ(os_dir_create_all("../log"), 1);
    EXPECT_EQ(os_dir_create_all((dir.root() + "/abs/x/").c_str()), 1);
    EXPECT_EQ(os_path_is_dir((dir.root() + "/abs/x").c_str()), 1);
    struct stat st;
    ASSERT_EQ(stat("a/b", &st), 0);
    // umask can only be read by setting it, so it is set to 0 and then restored at once.
    mode_t um = umask(0);
    umask(um);
    // Folders are made 0750 and files 0640, each masked by the umask.
    EXPECT_EQ(st.st_mode & 0777, 0750u & ~um);
    os_file_close(os_file_create_plain("a/new.txt"));
    ASSERT_EQ(stat("a/new.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~um);
    ASSERT_TRUE(zt_test::write_text("a/file", "x"));
    // A file in the middle of the path blocks creation.
    EXPECT_EQ(os_dir_create_all("a/file/sub"), 0);
    // A 300-character component is longer than the 255 bytes Linux allows for one name, so
    // creation fails.
    std::string deep = "d/" + std::string(300, 'x') + "/y";
    EXPECT_EQ(os_dir_create_all(deep.c_str()), 0);
}

TEST_F(OsFile, SearchByExtension) {
    char name[OS_FILE_NAME_BUF];
    zt_test::make_dirs("arch/only.log");  // a folder, even with the extension, is no match
    // An extension without its leading dot is refused.
    EXPECT_EQ(os_file_find_first("arch", "log", name), OS_FIND_NONE);
    os_find_t h = os_file_find_first("arch", ".log", name);
    ASSERT_NE(h, OS_FIND_NONE);
    // An empty folder still gives a handle, with an empty name and no next match.
    EXPECT_STREQ(name, "");
    EXPECT_EQ(os_file_find_next(h, "arch", ".log", name), 0);
    os_file_find_close(h);

    for (const char* n : {"a.log", "b.log", "c.txt", "d.log.bak", ".log"}) ASSERT_TRUE(zt_test::write_text(std::string("arch/") + n, "x"));
    std::set<std::string> found;
    h = os_file_find_first("arch", ".log", name);
    ASSERT_NE(h, OS_FIND_NONE);
    ASSERT_STRNE(name, "");
    found.insert(name);
    strcpy(name, "same");
    // A dot-less extension also fails in find_next and leaves name untouched.
    EXPECT_EQ(os_file_find_next(h, "arch", "log", name), 0);
    EXPECT_STREQ(name, "same");
    while (os_file_find_next(h, "arch", ".log", name)) found.insert(name);
    // Closing the none-handle below is allowed.
    os_file_find_close(h);
    os_file_find_close(OS_FIND_NONE);
    // c.txt, d.log.bak and the folder only.log do not match; ".log" itself does.
    EXPECT_EQ(found, (std::set<std::string>{"a.log", "b.log", ".log"}));
    EXPECT_EQ(os_file_find_first("no-such-folder", ".log", name), OS_FIND_NONE);
}

TEST_F(OsFile, CurrentFolderAndFolderPart) {
    char buf[4096];
    ASSERT_EQ(os_cwd_get_with_sep(buf, sizeof buf), 1);
    EXPECT_EQ(std::string(buf), dir.work() + "/");
    // This buffer fits the path and its terminator but not the trailing separator, so the call
    // fails.
    EXPECT_EQ(os_cwd_get_with_sep(buf, static_cast<u32>(dir.work().size() + 1)), 0);  // no room for the separator
    ASSERT_EQ(util_path_get_dir(buf, sizeof buf, "/data/bk/full.bak"), 1);
    EXPECT_STREQ(buf, "/data/bk/");
    // A bare file name takes the current folder as its folder part.
    ASSERT_EQ(util_path_get_dir(buf, sizeof buf, "full.bak"), 1);
    EXPECT_EQ(std::string(buf), dir.work() + "/");
    // Five bytes cannot hold "/data/bk/", so the call returns 0.
    EXPECT_EQ(util_path_get_dir(buf, 5, "/data/bk/full.bak"), 0);
}

TEST_F(OsFile, DiskSpace) {
    EXPECT_EQ(os_disk_space_low("x.dat"), 0);
    EXPECT_EQ(os_disk_space_below_mb("x.dat", 1ull << 40), 1);  // nobody has a million terabytes
    // A threshold of 0 MB is never under.
    EXPECT_EQ(os_disk_space_below_mb((dir.root() + "/work/x").c_str(), 0), 0);
}

// A file system without direct I/O: a tmpfs mounted in the test folder when the
// machine allows it, and in any case the seam that makes every open take the
// buffered form.
TEST_F(OsFile, WorksWithoutDirectIo) {
    zt_test::make_dirs("mnt");
    // Mounting needs privileges; if it fails, only the seam-driven path is tested.
    bool mounted = mount("tmpfs", "mnt", "tmpfs", 0, "size=16m") == 0;
    std::vector<std::string> paths = {"t.dat"};
    if (mounted) paths.push_back("mnt/t.dat");
    for (const std::string& path : paths) {
        // The seam is set only for t.dat; the tmpfs file uses the real file system as it is.
        os_fault_seam.no_direct_io = path == "t.dat";
        os_file_t f = os_file_create(path.c_str(), 65536, OS_FILE_SYNC);
        ASSERT_NE(f, OS_FILE_NONE) << path;
        if (path == "t.dat") {
            // os_file_t is the descriptor itself, and a buffered open leaves O_DIRECT clear.
            EXPECT_EQ(fcntl(static_cast<int>(f), F_GETFL) & O_DIRECT, 0);
        }
        os_aligned_buf out(8192), back(8192);
        memset(out.get(), 0x5A, 8192);
        EXPECT_EQ(os_file_write_at(f, 4096, out.get(), 8192), 1) << path;
        EXPECT_EQ(os_file_read_at(f, 4096, back.get(), 8192), 1) << path;
        EXPECT_EQ(memcmp(out.get(), back.get(), 8192), 0) << path;
        EXPECT_EQ(os_file_flush(f), 1) << path;
        // The write falls inside the 64 KB file, so the size does not change.
        EXPECT_EQ(os_file_get_size(f), 65536u) << path;
        os_file_close(f);
    }
    if (mounted) {
        EXPECT_EQ(umount("mnt"), 0);
    }
}

}  // namespace
