// A sample server started through the library, and a reader that takes a
// backup set apart with the set-format functions and undoes its block
// transforms, so the backup's tests compare what a set holds with the pages
// the sample meant to be in use.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bak/bak_set.h"
#include "sample.h"
#include "test_dir.h"

namespace bak_exec_test {

// A set read back: the header of piece 0, the descriptors, the pieces and
// the stream from S0 on.
struct set_image {
    bak_info_t info;
    std::vector<bak_file_node_t> files;
    std::vector<std::string> pieces;
    std::vector<u64> stream_ends;
    u64 s0;
    std::vector<u8> stream;

    std::vector<u8> region(const bak_file_node_t& f) const;
};

// Reads the set whose piece 0 is at path; every piece must pass the
// soundness check and hold exactly its share of the stream.
void read_set(const std::string& path, set_image* out);

// The pages a data region stores, its transforms undone in the order a
// reader undoes them. first_pending: the first page of the stream is still
// to be decrypted (encryption type 1); cleared once it was.
std::vector<u8> decode_region(const std::vector<u8>& region, const bak_info_t& info, const std::string& password,
                              u32 page_size, bool* first_pending);

class Backup : public zt_test::DirTest {
protected:
    sample_opts_t opts;
    std::string root;
    sample_paths_t paths;
    std::vector<sample_file_t> files;  // of DB1, as its control file lists them
    bool started = false;

    // Small by default: two data files of 2 MiB, one rollback file of 1 MiB.
    void make(const std::function<void(sample_opts_t*)>& tune = nullptr);
    void start();
    void stop();
    void TearDown() override;

    std::string bak_folder() const;  // DB1's backup folder
    std::vector<std::string> bak_folder_files() const;
    // The used pages of file i of `files` in file order, as the sample
    // planned them (pages dropped by `skip` left out), read from the file.
    std::vector<u8> planned_pages(size_t i, const std::function<bool(u32)>& skip = nullptr) const;
    // Pages p of file i, read from the file, in the order given.
    std::vector<u8> file_pages(size_t i, const std::vector<u32>& pages) const;
    u32 page_size() const { return opts.page_size; }
};

}  // namespace bak_exec_test
