// A small writer of backup sets for the tests: it lays out pieces exactly as
// the backup does (header pages, descriptor pages, the stream cut into
// pieces, the name chain and each piece's checksum) from regions the test
// gives, so the readers can be tested on real sets.
#pragma once

#include <string>
#include <vector>

#include "bak/bak_set.h"

namespace bak_test {

struct set_file {
    u32 type;
    u32 file_id;
    u16 group_id;
    std::string path;
    u64 os_size;
    std::vector<u8> region;  // its length a multiple of 4
};

struct written_set {
    std::vector<std::string> pieces;  // full paths, piece 0 first
    std::vector<u64> stream_ends;
    std::vector<bak_file_node_t> files;
};

// Every field of two records is equal (texts up to their terminator).
void expect_info_eq(const bak_info_t& a, const bak_info_t& b);

// A record with every field set to a distinct value.
bak_info_t sample_info(const char* db_name, const char* bak_name);

// Three files: the control file, a data file and a rollback file, with
// regions of 1024, 2048 and 512 bytes of patterned content.
std::vector<set_file> sample_files();

// Writes the set into folder as stem.bak, stem_2.bak, ...; the stream is cut
// so that every piece but the last holds bytes_per_piece bytes of it (a
// multiple of 512). info.file_count is taken from the files.
written_set write_set(const std::string& folder, const std::string& stem, bak_info_t info,
                      const std::vector<set_file>& files, u32 pieces, u32 bytes_per_piece);

}  // namespace bak_test
