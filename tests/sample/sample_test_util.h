// Small servers for the sample's tests and readers of what they hold.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/os_file.h"
#include "sample.h"
#include "test_dir.h"

namespace sample_test {

// Options of a server of a few MB: pages of 4096, extents of 8, so that a
// file of 3 MiB holds a second descriptor page (at 512).
inline sample_opts_t small_opts() {
    sample_opts_t o;
    sample_opts_default(&o);
    o.page_size = 4096;
    o.extent_pages = 8;
    o.data_files = 2;
    o.data_file_bytes = 3u << 20;
    o.roll_file_bytes = 256u << 10;
    o.redo_files = 2;
    o.redo_file_bytes = 1u << 20;
    return o;
}

// The data files of database DB1 (groups 0 and 1).
inline std::vector<sample_file_t> data_files(const std::string& root) {
    std::vector<sample_file_t> all(64);
    u32 n = 0;
    EXPECT_EQ(sample_db_files(root.c_str(), "DB1", all.data(), 64, &n), 0);
    all.resize(n);
    std::vector<sample_file_t> out;
    for (const sample_file_t& f : all)
        if (f.group_id != SAMPLE_GROUP_RLOG) out.push_back(f);
    return out;
}

inline std::string redo_path(const std::string& root) {
    char p[SAMPLE_PATH_BUF];
    EXPECT_EQ(sample_db_redo_path(root.c_str(), "DB1", p), 0);
    return p;
}

// The archive files of DB1 (names ending in ".log" in its archive folder).
inline std::vector<std::string> arch_files(const std::string& root) {
    sample_paths_t paths;
    EXPECT_EQ(sample_paths_get(root.c_str(), &paths), 0);
    return zt_test::files_ending_in(std::string(paths.arch) + "/DB1", ".log");
}

// Page p of a file image.
inline const u8* page_at(const std::vector<uint8_t>& file, u32 page_size, u32 p) {
    return file.data() + static_cast<size_t>(p) * page_size;
}

}  // namespace sample_test
