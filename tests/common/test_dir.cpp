/*
 * Gives each test a fresh folder under ZT_TEST_TMP_ROOT, named after the running test, and makes
 * its work subfolder the current folder while the TestDir lives. The destructor returns to the
 * saved folder and deletes the whole tree unless the test failed or ZT_KEEP_TEST_DIRS is set. The
 * free functions read, write, check and list files in one call each.
 */
#include "test_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zt_test {

namespace {

// Any character other than a letter, digit or '-' becomes '_', and the result is cut to 80
// characters so it fits in a path; e.g. "ResUnits.Run 1" becomes "ResUnits_Run_1".
std::string sanitize(const std::string& s) {
    std::string out;
    for (char c : s) out += (isalnum(static_cast<unsigned char>(c)) || c == '-') ? c : '_';
    return out.substr(0, 80);
}

std::string current_test_name() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test, such as in a global environment, the folder is named "global".
    if (info == nullptr) return "global";
    return sanitize(std::string(info->test_suite_name()) + "." + info->name());
}

}  // namespace

TestDir::TestDir() {
    char cwd[4096];
    // Saved for the destructor; if getcwd fails, old_cwd_ stays empty and the destructor leaves
    // the current folder as it is.
    if (getcwd(cwd, sizeof cwd) != nullptr) old_cwd_ = cwd;
    std::filesystem::create_directories(ZT_TEST_TMP_ROOT);
    std::string tmpl = std::string(ZT_TEST_TMP_ROOT) + "/" + current_test_name() + ".XXXXXX";
    // mkdtemp rewrites its argument in place, replacing XXXXXX with a unique suffix, so it needs a
    // writable, NUL-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << tmpl << ": " << strerror(errno);
        // root_ stays empty here, so the destructor removes nothing.
        return;
    }
    root_ = buf.data();
    std::filesystem::create_directories(work());
    if (chdir(work().c_str()) != 0) ADD_FAILURE() << "chdir " << work();
}

TestDir::~TestDir() {
    // Leaving the folder first means the tree is not removed while the process is still inside it.
    if (!old_cwd_.empty() && chdir(old_cwd_.c_str()) != 0) {
        // nothing sensible to do in a destructor
    }
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A failing test keeps its folder, and its trace log, for inspection.
    bool failed = info != nullptr && info->result() != nullptr && info->result()->Failed();
    bool keep = failed || getenv("ZT_KEEP_TEST_DIRS") != nullptr;
    if (!keep && !root_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from parsing as a function declaration; a missing file gives
    // an empty vector.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool write_file(const std::string& path, const void* data, size_t len) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(len));
    return static_cast<bool>(out);
}

bool write_text(const std::string& path, const std::string& text) {
    return write_file(path, text.data(), text.size());
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

uint64_t file_size(const std::string& path) {
    struct stat st;
    // A missing file reports 0, the same as an empty one.
    if (stat(path.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

void make_dirs(const std::string& path) { std::filesystem::create_directories(path); }

std::vector<std::string> files_ending_in(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code overload makes a missing folder give an empty loop instead of an exception.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        std::string name = e.path().filename().string();
        if (e.is_regular_file() && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(folder + "/" + name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace zt_test
