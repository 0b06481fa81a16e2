// The page dump: its text for a descriptor page of file 0 and for a page
// of file 3, a file that is closed when asked, the pauses after every tenth
// descriptor, and the addresses it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dta/fil.h"
#include "dta/fspace.h"
#include "knl/minitx.h"
#include "sample_int.h"
#include "space_test_util.h"

namespace {

// Four files of 64 pages in group 0, written, then the engine started
// afresh with them registered and closed.
class FspaceDump : public space_test::SpaceTest {
protected:
    void SetUp() override {
        SpaceTest::SetUp();
        for (u32 k = 0; k < 4; k++) add(k, 64);
        sample_engine_db_flush(space_test::DB);
        sample_engine_stop();
        ASSERT_EQ(0, sample_engine_boot(frames_));
        ASSERT_NE(nullptr, fil_db_create("D5", space_test::DB));
        ASSERT_NE(nullptr, fil_group_create(space_test::DB, "MAIN", 0));
        for (u32 k = 0; k < 4; k++) ASSERT_NE(nullptr, fil_file_create(space_test::DB, 0, path(k).c_str(), static_cast<u16>(k)));
    }
};

// What the dump wrote, and where the text stood at each pause.
struct capture_t {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = nullptr;
    std::vector<size_t> pauses;
    capture_t() { out = open_memstream(&text, &size); }
    ~capture_t() {
        if (out != nullptr) fclose(out);
        free(text);
    }
    std::string str() {
        fflush(out);
        return std::string(text, size);
    }
};

ssize_t pause_read(void* cookie, char* buf, size_t n) {
    auto* c = static_cast<capture_t*>(cookie);
    fflush(c->out);
    c->pauses.push_back(c->size);
    if (n == 0) return 0;
    buf[0] = '\n';
    return 1;
}

std::string dump(u16 file, u32 page, capture_t* cap, bool pause = true) {
    cookie_io_functions_t io = {pause_read, nullptr, nullptr, nullptr};
    FILE* in = pause ? fopencookie(cap, "r", io) : nullptr;
    // One byte a read, so that each pause reads exactly one line.
    if (in != nullptr) setvbuf(in, nullptr, _IONBF, 0);
    minitx_t m;
    minitx_start(&m, space_test::DB);
    fspace_page_dump_to(&m, 0, file, page, cap->out, in);
    minitx_commit(&m);
    if (in != nullptr) fclose(in);
    return cap->str();
}

const char FILE0_PAGE0_HEAD[] =
    "the page hdr: \n"
    "    group_id:\t\t  0\n"
    "    self.file_id: 0\n"
    "    self.page_no: 0\n"
    "    prev.file_id: 65535\n"
    "    prev.page_no: -1\n"
    "    next.file_id: 65535\n"
    "    next.page_no: -1\n"
    "    page_type:\t  19\n"
    "    checksum:\t  0\n";

TEST_F(FspaceDump, DescriptorPageOfFileZero) {
    capture_t cap;
    std::string text = dump(0, 0, &cap);
    ASSERT_EQ(0u, text.find(FILE0_PAGE0_HEAD)) << text.substr(0, 600);
    // The LSN as one 64-bit number; the index fields as the bytes at 58 and
    // 36 give them on any page (here the inode list's last page, null).
    std::vector<u8> page = zt_test::read_file(path(0));
    char lsn[64];
    snprintf(lsn, sizeof lsn, "    lsn:\t\t  %llu\n", static_cast<unsigned long long>(lsn_read(page.data() + 28)));
    EXPECT_NE(std::string::npos, text.find(lsn));
    EXPECT_NE(std::string::npos, text.find("    indexid:      -1\n    n_recs:       -2\nthe group hdr: \n"));
    // Each list base: seven lines, values in one column.
    const u8* free_base = page.data() + FSPACE_GROUP_HDR_FREE;
    char free_lines[512];
    snprintf(free_lines, sizeof free_lines,
             "\tfree_base_base_node_len:            %d\n"
             "\tfree_base_base_node_first_file_id:  %d\n"
             "\tfree_base_base_node_first_page_no:  %d\n"
             "\tfree_base_base_node_first_offset:   %d\n"
             "\tfree_base_base_node_last_file_id:   %d\n"
             "\tfree_base_base_node_last_page_no:   %d\n"
             "\tfree_base_base_node_last_offset:    %d\n",
             static_cast<int>(le_read_u32(free_base)), le_read_u16(free_base + 4),
             static_cast<int>(le_read_u32(free_base + 6)), le_read_u16(free_base + 10), le_read_u16(free_base + 12),
             static_cast<int>(le_read_u32(free_base + 14)), le_read_u16(free_base + 18));
    EXPECT_NE(std::string::npos, text.find(free_lines)) << text.substr(0, 2000);
    EXPECT_GT(le_read_u32(free_base), 0u) << "the files' extents are on the free list";
    EXPECT_NE(std::string::npos, text.find("\tinode_free_base_node_len:           0\n"
                                           "\tinode_free_base_node_first_file_id: 65535\n"));
    EXPECT_NE(std::string::npos, text.find("\tinode_full_base_node_last_offset:   "));
    EXPECT_NE(std::string::npos, text.find("\tfrag_base_base_node_len:            3\n"));
    EXPECT_NE(std::string::npos, text.find("the file hdr: \n\tsize:        64\n\tfree_pageno: 16\n"));
    // Extent 0 holds the file space's own pages 0 to 7, extent 1 is free,
    // extent 2 not yet formatted.
    EXPECT_NE(std::string::npos, text.find("extent no : 0, state:full\n"
                                           "page 0 -- page 8 extent xdesc: \n"
                                           "\tstate: FULL.\n"
                                           "    used: 8.\n"
                                           "    segid: 0\n"
                                           "\tfirst 4 bitmap: 0\n"))
        << text.substr(0, 3000);
    EXPECT_NE(std::string::npos, text.find("extent no : 1, state:page 8 -- page 16 extent xdesc: \n"
                                           "\tstate: FREE.\n"
                                           "    used: 0.\n"
                                           "    segid: 0\n"
                                           "\tfirst 4 bitmap: ff\n"))
        << "an extent of 8 pages has one bitmap byte, the lowest";
    EXPECT_NE(std::string::npos, text.find("extent no : 2, state:nouse\npage 16 -- page 24 extent xdesc: \n\tstate: NOUSE.\n"));
    EXPECT_NE(std::string::npos, text.find("extent no : 63, state:"));
    EXPECT_EQ(std::string::npos, text.find("extent no : 64,"));
    // A pause after extents 0, 10, ..., 60: each right after that extent's
    // last line.
    ASSERT_EQ(7u, cap.pauses.size());
    for (u32 k = 0; k < 7; k++) {
        std::string before = text.substr(0, cap.pauses[k]);
        char next[32];
        snprintf(next, sizeof next, "extent no : %u,", 10 * k + 1);
        char self[32];
        snprintf(self, sizeof self, "extent no : %u,", 10 * k);
        EXPECT_NE(std::string::npos, before.find(self)) << k;
        EXPECT_EQ(std::string::npos, before.find(next)) << k;
        EXPECT_EQ('\n', before.back());
        EXPECT_NE(std::string::npos, before.rfind("\tfirst 4 bitmap: ")) << k;
        EXPECT_GT(before.rfind("\tfirst 4 bitmap: "), before.rfind(self)) << k;
    }
}

TEST_F(FspaceDump, PageOfFileThreeAndRefusals) {
    capture_t cap;
    std::string text = dump(3, 9, &cap);
    EXPECT_EQ(
        "the page hdr: \n"
        "    group_id:\t\t  0\n"
        "    self.file_id: 3\n"
        "    self.page_no: 9\n"
        "    prev.file_id: 0\n"
        "    prev.page_no: 0\n"
        "    next.file_id: 0\n"
        "    next.page_no: 0\n"
        "    page_type:\t  0\n"
        "    checksum:\t  0\n"
        "    lsn:\t\t  0\n"
        "    indexid:      0\n"
        "    n_recs:       -2\n"
        "the file hdr: \n"
        "\tsize:\t\t 0\n"
        "\tfree_pageno: 0\n",
        text);
    EXPECT_TRUE(cap.pauses.empty());
    // Page 0 of file 3: its own header and extents, no group header.
    capture_t c0;
    text = dump(3, 0, &c0, false);
    EXPECT_EQ(std::string::npos, text.find("the group hdr"));
    EXPECT_NE(std::string::npos, text.find("the file hdr: \n\tsize:\t\t 64\n\tfree_pageno: 16\n"));
    EXPECT_NE(std::string::npos, text.find("extent no : 63, state:"));
    // Past the file's end, and a file that is not registered.
    for (auto [file, page] : {std::pair<u16, u32>{3, 64}, {3, 0xFFFFFFFF}, {4, 0}}) {
        capture_t c;
        EXPECT_EQ("invalid page addr\n", dump(file, page, &c)) << file << " " << page;
    }
}

}  // namespace
