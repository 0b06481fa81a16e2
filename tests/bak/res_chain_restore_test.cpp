// Restores of real backup sets of a sample server, in every compression and
// encryption form, onto damaged files, verified page by page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include "bak/bak_inspect.h"
#include "bak/bak_set.h"
#include "bak/res_restore.h"
#include "dta/dta_layout.h"
#include "res_fixture.h"
#include "sample_int.h"
#include "util/util_byte.h"

using res_test::form_t;
using res_test::Restore;

namespace {

class RestoreForms : public Restore, public ::testing::WithParamInterface<form_t> {
protected:
    // One byte in the middle of the first row of the file's first used
    // record page.
    void flip_record_byte(const std::string& path) {
        std::vector<u8> b = zt_test::read_file(path);
        sample_reader_t rd;
        ASSERT_EQ(0, sample_reader_open(&rd, path.c_str()));
        for (u32 p = 0; p < rd.size; p++) {
            const u8* page = sample_reader_page(&rd, p);
            ASSERT_NE(nullptr, page);
            if (!sample_reader_in_use(&rd, p) || sample_space_own_page(0, p) ||
                page_type_get(page) != SAMPLE_PAGE_TYPE_RECORDS)
                continue;
            u32 at = le_read_u16(page + opts.page_size - 12);  // slot 1
            b[static_cast<size_t>(p) * opts.page_size + at + page[at + 1] / 2] ^= 0x10;
            break;
        }
        sample_reader_close(&rd);
        ASSERT_TRUE(zt_test::write_file(path, b.data(), b.size()));
    }

    // Overwritten pages in the first data file (used and unused ones), the
    // second data file deleted, and a stray data file added to the catalogue.
    void damage(const std::string& snap) {
        std::vector<sample_file_t> f = files();
        ASSERT_GE(f.size(), 3u);
        overwrite_pages(f[0].path, 0, 3);
        overwrite_pages(f[0].path, 200, 40);
        ASSERT_TRUE(std::filesystem::remove(f[1].path));
        stray = add_stray_file();
        // The damage is there to be seen before the restore mends it.
        ASSERT_GT(differences(snap, false), 40u);
    }

    // After the restore every page is the newest set's and every row decodes
    // to its row, the enciphered column in clear in no data file; the stray
    // file is gone from the disk and the catalogue.
    void expect_restored(const std::string& snap) {
        EXPECT_EQ(differences(snap), 0u);
        EXPECT_EQ(row_differences(), 0u);
        for (const sample_file_t& f : files()) {
            if (f.group_id == SAMPLE_GROUP_RLOG) continue;
            std::vector<u8> b = zt_test::read_file(f.path);
            const char* s = SAMPLE_SECRET_PREFIX;
            EXPECT_EQ(std::search(b.begin(), b.end(), s, s + strlen(s)), b.end()) << f.path;
        }
        EXPECT_FALSE(std::filesystem::exists(stray));
        for (const sample_file_t& f : files()) EXPECT_NE(f.path, stray);
    }

    std::string stray;
};

TEST_P(RestoreForms, OneFullSetComesBackPageByPage) {
    make();
    ASSERT_EQ(backup("full", 0, GetParam()), 0);
    std::string snap = snapshot("full");
    change(7);
    damage(snap);
    ASSERT_EQ(restore(set_path("full")), 0);
    expect_restored(snap);
}

TEST_P(RestoreForms, BaseAndTwoIncrementalsComeBackAsTheNewest) {
    make();
    ASSERT_EQ(backup("full", 0, GetParam()), 0);
    change(11);
    ASSERT_EQ(backup("inc1", 1, GetParam()), 0);
    change(12);
    ASSERT_EQ(backup("inc2", 1, GetParam()), 0);
    std::string snap = snapshot("inc2");
    change(13);
    damage(snap);
    ASSERT_EQ(restore(set_path("inc2")), 0);
    expect_restored(snap);
    // One byte of a row flipped after the restore is found.
    flip_record_byte(files()[0].path);
    EXPECT_EQ(row_differences(false), 1u);
}

// The longest stored unit of the first data file's region of a compressed
// one-piece set: above 1 MB when its first block did not compress.
u32 longest_unit(const std::string& set) {
    std::vector<u8> b = zt_test::read_file(set);
    if (b.size() < 3 * BAK_PAGE_SIZE) return 0;
    const u8* desc = b.data() + 2 * BAK_PAGE_SIZE;
    u64 at = le_read_u64(desc + BAK_DESC_OFF_STREAM_START), end = at + le_read_u64(desc + BAK_DESC_OFF_LENGTH);
    u32 longest = 0;
    while (at + 4 <= end && end <= b.size()) {
        u32 n = le_read_u32(b.data() + at);
        if (n == 0) break;
        longest = std::max(longest, n);
        at += 4 + static_cast<u64>(n);
    }
    return longest;
}

// Random bytes in every record page of a file but its group, file and page
// number: nothing in them compresses.
void record_bodies_randomize(const std::string& path, u32 page_size) {
    std::vector<u8> b = zt_test::read_file(path);
    std::mt19937_64 rng(path.size());
    for (size_t at = 0; at + page_size <= b.size(); at += page_size) {
        if (page_type_get(b.data() + at) != SAMPLE_PAGE_TYPE_RECORDS) continue;
        for (u32 i = PAGE_HDR_PAGE_NO + 4; i < page_size; i++) b[at + i] = static_cast<u8>(rng());
    }
    ASSERT_TRUE(zt_test::write_file(path, b.data(), b.size()));
}

// Every form of set, of pages that compress and of pages that do not: a
// block that does not compress is stored longer than the 1 MB it came from,
// and must come back through the restore's buffers whole.
TEST_F(Restore, EveryFormOfCompressibleAndIncompressiblePagesComesBack) {
    struct content_t {
        const char* name;
        bool compressible;
    };
    const content_t contents[] = {{"compressible", true}, {"incompressible", false}};
    const form_t forms[] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}};
    for (const content_t& c : contents) {
        SCOPED_TRACE(c.name);
        if (started) stop();
        opts.compress = c.compressible ? 1.0 : 0.0;
        opts.used = 0.9;
        opts.scatter = 0;
        opts.data_files = 1;
        opts.data_file_bytes = 4u << 20;
        root = dir.path(std::string("srv_") + c.name);
        make();
        if (!c.compressible) {
            for (const sample_file_t& f : files())
                if (f.group_id != SAMPLE_GROUP_RLOG) record_bodies_randomize(f.path, opts.page_size);
        }
        std::string snap = snapshot(c.name);
        auto name_of = [](const form_t& f) { return "z" + std::to_string(f.compress) + "e" + std::to_string(f.enc_type); };
        // Every set is made from the same database; a restore leaves it to
        // be rolled forward, which no backup takes.
        for (const form_t& f : forms) {
            ASSERT_EQ(backup(name_of(f), 0, f), 0);
            if (f.compress == 1) {
                u32 longest = longest_unit(set_path(name_of(f)));
                if (!c.compressible) EXPECT_GT(longest, 1048576u);
                else EXPECT_LT(longest, 1048576u / 2);
            }
        }
        for (const form_t& f : forms) {
            std::string name = name_of(f);
            SCOPED_TRACE(name);
            overwrite_pages(files()[0].path, 0, 300);
            ASSERT_GT(differences(snap, false), 0u);
            ASSERT_EQ(restore(set_path(name)), 0);
            EXPECT_EQ(differences(snap), 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllForms, RestoreForms,
                         ::testing::Values(form_t{0, 0}, form_t{0, 1}, form_t{0, 2}, form_t{1, 0}, form_t{1, 1},
                                           form_t{1, 2}),
                         [](const ::testing::TestParamInfo<form_t>& i) {
                             return std::string(i.param.compress ? "zip" : "plain") + "_enc" +
                                    std::to_string(i.param.enc_type);
                         });

}  // namespace
