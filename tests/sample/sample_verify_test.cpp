// Snapshots and their verification: the snapshot file at literal offsets, a
// flipped byte in a used page found, garbage in unused pages ignored or, in
// blank mode, reported, and the pages of a change found exactly.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "dta/dta_layout.h"
#include "os/os_file.h"
#include "sample_int.h"
#include "sample_test_util.h"
#include "test_dir.h"
#include "util/util_byte.h"

namespace {

using Bytes = std::vector<uint8_t>;
using PageKey = std::tuple<u16, u16, u32>;

constexpr u32 PS = 4096;

class SampleVerify : public zt_test::DirTest {
protected:
    void SetUp() override {
        root = dir.path("srv");
        snap = dir.path("db1.snap");
        sample_opts_t o = sample_test::small_opts();
        ASSERT_EQ(sample_make(root.c_str(), &o), 0);
        files = sample_test::data_files(root);
        ASSERT_EQ(files.size(), 3u);
        ASSERT_EQ(sample_snapshot(root.c_str(), "DB1", snap.c_str(), &used), 0);
    }

    // The differences, all of them.
    std::vector<sample_page_ref_t> verify(u32 flags) {
        std::vector<sample_page_ref_t> d(20000);
        u32 n = 0;
        EXPECT_EQ(sample_verify(root.c_str(), "DB1", snap.c_str(), flags, d.data(), 20000, &n), 0);
        EXPECT_LE(n, 20000u);
        d.resize(n);
        return d;
    }

    // Overwrites byte `at` of page p of data file fi.
    void poke(size_t fi, u32 p, u32 at, u8 v) {
        Bytes b = zt_test::read_file(files[fi].path);
        b[static_cast<size_t>(p) * PS + at] = v;
        ASSERT_TRUE(zt_test::write_file(files[fi].path, b.data(), b.size()));
    }

    // A page of file fi in use and one not in use, both below free_pageno
    // and neither a descriptor page.
    std::pair<u32, u32> used_and_unused(size_t fi) {
        Bytes b = zt_test::read_file(files[fi].path);
        fspace_file_hdr_t hdr;
        fspace_file_hdr_read(b.data(), &hdr);
        u32 u = 0, f = 0;
        for (u32 p = 1; p < hdr.free_pageno && (u == 0 || f == 0); p++) {
            if (p % 512 == 0) continue;
            bool in = fspace_page_in_use(sample_test::page_at(b, PS, fspace_xdesc_page_no(p)), p);
            if (in && u == 0) u = p;
            if (!in && f == 0) f = p;
        }
        return {u, f};
    }

    std::string root, snap;
    std::vector<sample_file_t> files;
    u64 used = 0;
};

TEST_F(SampleVerify, SnapshotFileAtLiteralOffsets) {
    Bytes s = zt_test::read_file(snap);
    Bytes main0 = zt_test::read_file(files[0].path);
    ASSERT_GE(s.size(), 108u);
    EXPECT_EQ(std::string(s.begin(), s.begin() + 8), "ZTSNAP02");
    EXPECT_EQ(le_read_u32(&s[8]), PS);
    EXPECT_EQ(le_read_u32(&s[12]), 3u);  // two data files and a rollback file
    // The first file: group 0, file 0, 768 pages, free_pageno 696.
    EXPECT_EQ(le_read_u16(&s[16]), 0);
    EXPECT_EQ(le_read_u16(&s[18]), 0);
    EXPECT_EQ(le_read_u32(&s[20]), 768u);
    EXPECT_EQ(le_read_u32(&s[24]), 696u);
    u32 n0 = le_read_u32(&s[28]);
    EXPECT_GT(n0, 8u);
    // Its first used page is page 0: number, LSN, SHA-256 of the page.
    EXPECT_EQ(le_read_u32(&s[32]), 0u);
    EXPECT_EQ(le_read_u64(&s[36]), le_read_u64(&main0[28]));
    u8 md[32];
    unsigned int mdn = 0;
    EVP_Digest(main0.data(), PS, md, &mdn, EVP_sha256(), nullptr);
    EXPECT_EQ(Bytes(s.begin() + 44, s.begin() + 76), Bytes(md, md + 32));
    // Then that of the page with bytes 28-35 and the 8-byte trailer zeroed.
    Bytes masked(main0.begin(), main0.begin() + PS);
    std::fill(masked.begin() + 28, masked.begin() + 36, 0);
    std::fill(masked.end() - 8, masked.end(), 0);
    EVP_Digest(masked.data(), PS, md, &mdn, EVP_sha256(), nullptr);
    EXPECT_EQ(Bytes(s.begin() + 76, s.begin() + 108), Bytes(md, md + 32));
    // Pages 0 to 7 of file 0 are the file space's own: the first 8 entries.
    for (u32 i = 0; i < 8; i++) EXPECT_EQ(le_read_u32(&s[32 + 76 * i]), i);
    // Sizes add up: header, three file blocks, 76 bytes per used page.
    EXPECT_EQ(s.size(), 16 + 3 * 16 + 76 * used);
}

TEST_F(SampleVerify, FlippedByteInAUsedPageIsFound) {
    EXPECT_TRUE(verify(0).empty());
    auto [u, f] = used_and_unused(1);
    ASSERT_NE(u, 0u);
    poke(1, u, 1000, static_cast<u8>(zt_test::read_file(files[1].path)[static_cast<size_t>(u) * PS + 1000] ^ 0x40));
    std::vector<sample_page_ref_t> d = verify(0);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].group_id, files[1].group_id);
    EXPECT_EQ(d[0].file_id, files[1].file_id);
    EXPECT_EQ(d[0].page_no, u);
    EXPECT_EQ(d[0].kind, SAMPLE_DIFF_CONTENT);
}

TEST_F(SampleVerify, GarbageInUnusedPagesIsIgnoredOrReportedInBlankMode) {
    auto [u, f] = used_and_unused(0);
    ASSERT_NE(f, 0u);
    poke(0, f, 2000, 0x5A);
    EXPECT_TRUE(verify(0).empty());
    // Blank mode: every formatted page not in use was written and given back,
    // so it holds old records and is reported; the pages from free_pageno on
    // are blank as the file space created them. Nothing else is reported.
    u32 unused = 0;
    for (const sample_file_t& file : files) {
        sample_file_info_t info;
        ASSERT_EQ(sample_file_info(file.path, &info), 0);
        unused += info.free_pageno - info.used;
    }
    std::vector<sample_page_ref_t> d = verify(SAMPLE_VERIFY_BLANK);
    EXPECT_EQ(d.size(), unused);
    for (const sample_page_ref_t& r : d) EXPECT_EQ(r.kind, SAMPLE_DIFF_NOT_BLANK);
    // A page blanked as a restore leaves it is no longer reported.
    Bytes b = zt_test::read_file(files[0].path);
    sample_blank_page_build(b.data() + static_cast<size_t>(f) * PS, files[0].group_id, files[0].file_id, f);
    ASSERT_TRUE(zt_test::write_file(files[0].path, b.data(), b.size()));
    d = verify(SAMPLE_VERIFY_BLANK);
    EXPECT_EQ(d.size(), unused - 1);
    for (const sample_page_ref_t& r : d) EXPECT_FALSE(r.file_id == files[0].file_id && r.group_id == 0 && r.page_no == f);
}

TEST_F(SampleVerify, AChangeIsFoundPageByPage) {
    sample_change_opts_t co;
    sample_change_opts_default(&co);
    sample_change_result_t res;
    std::vector<sample_page_ref_t> changed(4096);
    ASSERT_EQ(sample_change(root.c_str(), "DB1", &co, &res, changed.data(), 4096), 0);
    std::map<PageKey, u32> want;
    const u32 diff_of[] = {0, SAMPLE_DIFF_CONTENT, SAMPLE_DIFF_NEW_USED, SAMPLE_DIFF_CONTENT};
    for (u32 i = 0; i < res.count; i++)
        want[{changed[i].group_id, changed[i].file_id, changed[i].page_no}] = diff_of[changed[i].kind];
    std::map<PageKey, u32> got;
    for (const sample_page_ref_t& r : verify(0)) got[{r.group_id, r.file_id, r.page_no}] = r.kind;
    EXPECT_EQ(got, want);
}

TEST_F(SampleVerify, MissingAndResizedFiles) {
    // A file cut by one extent: its size differs and its used pages there are gone.
    Bytes b = zt_test::read_file(files[2].path);
    fspace_file_hdr_t hdr;
    fspace_file_hdr_read(b.data(), &hdr);
    hdr.size -= 8;
    fspace_file_hdr_write(b.data(), &hdr);
    ASSERT_TRUE(zt_test::write_file(files[2].path, b.data(), b.size()));
    ASSERT_TRUE(os_file_delete(files[1].path));
    std::vector<sample_page_ref_t> d = verify(0);
    std::map<PageKey, u32> got;
    for (const sample_page_ref_t& r : d) got[{r.group_id, r.file_id, r.page_no}] = r.kind;
    PageKey missing = {files[1].group_id, files[1].file_id, 0};
    PageKey size = {files[2].group_id, files[2].file_id, hdr.size};
    EXPECT_EQ(got[missing], SAMPLE_DIFF_MISSING);
    EXPECT_EQ(got[size], SAMPLE_DIFF_SIZE);
    // Page 0 changed with the size.
    EXPECT_EQ((got[{files[2].group_id, files[2].file_id, 0}]), SAMPLE_DIFF_CONTENT);
    EXPECT_EQ(got.size(), 3u);
}

// The length on disk counts, whatever page 0 says: a file grown by one page
// differs in size alone; one cut short differs in size and loses the used
// pages past its new end, even when cut to nothing.
TEST_F(SampleVerify, GrownAndCutFilesDifferInSize) {
    struct row_t {
        const char* what;
        size_t fi;
        u32 pages;  // the file's length afterwards, in pages
    };
    const u32 size0 = 768;
    const row_t rows[] = {{"one page more", 0, size0 + 1}, {"one extent less", 0, size0 - 8}, {"emptied", 1, 0}};
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.what);
        Bytes original = zt_test::read_file(files[r.fi].path);
        ASSERT_EQ(original.size(), static_cast<size_t>(size0) * PS);
        Bytes b = original;
        b.resize(static_cast<size_t>(r.pages) * PS, 0);
        ASSERT_TRUE(zt_test::write_file(files[r.fi].path, b.data(), b.size()));
        std::map<PageKey, u32> got;
        for (const sample_page_ref_t& d : verify(0)) got[{d.group_id, d.file_id, d.page_no}] = d.kind;
        const u16 g = files[r.fi].group_id, f = files[r.fi].file_id;
        std::map<PageKey, u32> want = {{{g, f, r.pages}, SAMPLE_DIFF_SIZE}};
        // The snapshot's used pages the file no longer holds.
        fspace_file_hdr_t hdr;
        fspace_file_hdr_read(original.data(), &hdr);
        for (u32 p = r.pages; p < hdr.free_pageno; p++) {
            if (fspace_page_in_use(sample_test::page_at(original, PS, fspace_xdesc_page_no(p)), p))
                want[{g, f, p}] = SAMPLE_DIFF_NOT_USED;
        }
        EXPECT_EQ(got, want);
        ASSERT_TRUE(zt_test::write_file(files[r.fi].path, original.data(), original.size()));
    }
    EXPECT_TRUE(verify(0).empty());
}

TEST_F(SampleVerify, BadSnapshotsAreRefused) {
    Bytes s = zt_test::read_file(snap);
    std::string bad = dir.path("bad.snap");
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"cut short", Bytes(s.begin(), s.end() - 1)},
        {"one byte more", [&] { Bytes x = s; x.push_back(0); return x; }()},
        {"the older format", [&] { Bytes x = s; x[7] = '1'; return x; }()},
        {"other page size", [&] { Bytes x = s; le_write_u32(&x[8], 8192); return x; }()},
        {"count past the end", [&] { Bytes x = s; le_write_u32(&x[28], 0x7FFFFFFF); return x; }()},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(zt_test::write_file(bad, c.bytes.data(), c.bytes.size()));
        u32 n = 99;
        EXPECT_EQ(sample_verify(root.c_str(), "DB1", bad.c_str(), 0, nullptr, 0, &n), SAMPLE_ERR_SNAPSHOT) << c.what;
    }
    EXPECT_EQ(sample_verify(root.c_str(), "DB1", dir.path("none.snap").c_str(), 0, nullptr, 0, nullptr),
              SAMPLE_ERR_SNAPSHOT);
    EXPECT_EQ(sample_verify(root.c_str(), "NODB", snap.c_str(), 0, nullptr, 0, nullptr), SAMPLE_ERR_NO_DB);
}

}  // namespace
