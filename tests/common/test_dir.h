// Test folders and small file helpers shared by every test program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zt_test {

// A private folder for one test, on disk inside the build tree. While it
// lives, the current folder is <root>/work, so the trace log (../log/zt_00.log)
// lands in <root>/log and nothing outside the folder is touched.
class TestDir {
public:
    TestDir();
    ~TestDir();
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& rel) const { return root_ + "/" + rel; }
    std::string work() const { return root_ + "/work"; }
    std::string trace_log() const { return root_ + "/log/zt_00.log"; }

private:
    std::string root_;
    std::string old_cwd_;
};

// A fixture that gives every test its own TestDir.
class DirTest : public ::testing::Test {
protected:
    TestDir dir;
};

std::vector<uint8_t> read_file(const std::string& path);
std::string read_text(const std::string& path);
bool write_file(const std::string& path, const void* data, size_t len);
bool write_text(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
uint64_t file_size(const std::string& path);
void make_dirs(const std::string& path);
// The paths of the files of a folder whose names end in suffix, sorted
// (names made later sort later: a later second, or "_2" before the suffix);
// none when the folder does not exist.
std::vector<std::string> files_ending_in(const std::string& folder, const std::string& suffix);

}  // namespace zt_test
