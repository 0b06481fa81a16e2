// The change step: exactly the chosen pages get LSNs above the old
// checkpoint, the checkpoint follows them, and a log that cannot take the
// change leaves the database as it was.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ctl/ctl_start.h"
#include "dta/dta_layout.h"
#include "knl/redo_rec.h"
#include "ini/ini.h"
#include "rlog/rlog3_addr.h"
#include "rlog/rlog3_hdr.h"
#include "sample_int.h"
#include "sample_test_util.h"
#include "test_dir.h"
#include "util/util_byte.h"
#include "util/util_globals.h"

namespace {

using Bytes = std::vector<uint8_t>;
using PageKey = std::tuple<u16, u16, u32>;

constexpr u32 PS = 4096;
constexpr lsn_t MAKE_CKPT = (71u << 12) | 512u;

// In use, asked of the descriptor page that covers p.
bool in_use(const Bytes& file, u32 p) {
    fspace_file_hdr_t hdr;
    fspace_file_hdr_read(file.data(), &hdr);
    return p < hdr.free_pageno && fspace_page_in_use(sample_test::page_at(file, PS, fspace_xdesc_page_no(p)), p);
}

class SampleChange : public zt_test::DirTest {
protected:
    void make(const sample_opts_t& o) {
        root = dir.path("srv");
        ASSERT_EQ(sample_make(root.c_str(), &o), 0);
        files = sample_test::data_files(root);
        for (const sample_file_t& f : files) before.push_back(zt_test::read_file(f.path));
    }

    std::string root;
    std::vector<sample_file_t> files;
    std::vector<Bytes> before;
};

TEST_F(SampleChange, RaisesExactlyTheChosenPagesAndTheCheckpoint) {
    make(sample_test::small_opts());
    sample_change_opts_t co;
    sample_change_opts_default(&co);
    co.rewrite = 0.2;
    co.take = 0.3;
    sample_change_result_t res;
    std::vector<sample_page_ref_t> changed(4096);
    ASSERT_EQ(sample_change(root.c_str(), "DB1", &co, &res, changed.data(), 4096), 0);
    ASSERT_LE(res.count, 4096u);
    EXPECT_EQ(res.old_ckpt, MAKE_CKPT);
    EXPECT_GT(res.new_ckpt, res.old_ckpt);
    EXPECT_GT(res.rewritten, 0u);
    EXPECT_GT(res.taken, 0u);
    EXPECT_GT(res.space, 0u);
    EXPECT_EQ(res.count, res.rewritten + res.taken + res.space);

    std::map<PageKey, u32> kind;
    for (u32 i = 0; i < res.count; i++) {
        const sample_page_ref_t& c = changed[i];
        EXPECT_TRUE(kind.insert({{c.group_id, c.file_id, c.page_no}, c.kind}).second) << "changed twice";
    }
    for (size_t fi = 0; fi < files.size(); fi++) {
        const sample_file_t& f = files[fi];
        Bytes now = zt_test::read_file(f.path);
        ASSERT_EQ(now.size(), before[fi].size());
        for (u32 p = 0; p < now.size() / PS; p++) {
            const u8* a = sample_test::page_at(before[fi], PS, p);
            const u8* b = sample_test::page_at(now, PS, p);
            auto it = kind.find({f.group_id, f.file_id, p});
            lsn_t lsn = page_lsn_get(b);
            if (it == kind.end()) {
                EXPECT_EQ(memcmp(a, b, PS), 0) << f.path << " page " << p << " changed unreported";
                continue;
            }
            EXPECT_GT(lsn, res.old_ckpt) << p;
            EXPECT_LE(lsn, res.new_ckpt) << p;
            EXPECT_EQ(page_trailer_lsn_get(b, PS), lsn) << p;
            EXPECT_EQ(page_no_get(b), p);
            switch (it->second) {
                case SAMPLE_CHANGE_REWRITTEN:
                    EXPECT_TRUE(in_use(before[fi], p)) << p;
                    EXPECT_TRUE(in_use(now, p)) << p;
                    EXPECT_NE(memcmp(a + 36, b + 36, PS - 44), 0) << p;
                    break;
                case SAMPLE_CHANGE_TAKEN:
                    EXPECT_FALSE(in_use(before[fi], p)) << p;
                    EXPECT_TRUE(in_use(now, p)) << p;
                    break;
                case SAMPLE_CHANGE_SPACE: EXPECT_EQ(p % fspace_xdesc_interval, 0u) << p; break;
                default: ADD_FAILURE() << "kind " << it->second;
            }
        }
    }

    // The new checkpoint is what the first redo log file says, read through
    // the catalogue as a backup reads it; the log is still consistent, closed
    // at the checkpoint, and archived up to it.
    u8 hdr[RLOG3_HDR_SIZE];
    ASSERT_TRUE(rlog3_hdr_read(sample_test::redo_path(root).c_str(), hdr));
    EXPECT_EQ(rlog3_hdr_ckpt_lsn_get(hdr), res.new_ckpt);
    EXPECT_EQ(rlog3_hdr_arch_lsn_get(hdr), res.new_ckpt);
    std::vector<sample_file_t> all(64);
    u32 n_all = 0;
    ASSERT_EQ(sample_db_files(root.c_str(), "DB1", all.data(), 64, &n_all), 0);
    const char* cur = nullptr;
    for (u32 i = 0; i < n_all; i++)
        if (all[i].group_id == SAMPLE_GROUP_RLOG && all[i].file_id == rlog3_hdr_cur_file_get(hdr)) cur = all[i].path;
    ASSERT_NE(cur, nullptr);
    u8 cur_hdr[RLOG3_HDR_SIZE];
    ASSERT_TRUE(rlog3_hdr_read(cur, cur_hdr));
    EXPECT_EQ(rlog3_hdr_end_lsn_get(cur_hdr), res.new_ckpt);
    sample_paths_t paths;
    ASSERT_EQ(sample_paths_get(root.c_str(), &paths), 0);
    ASSERT_EQ(ini_load(paths.ini), 0);
    ASSERT_EQ(ctl_sys_start(), 1);
    EXPECT_EQ(rlog3_db_consistent(sample_db_id(0)), 1);
    EXPECT_EQ(rlog3_ckpt_lsn_read(sample_db_id(0)), res.new_ckpt);
    ctl_sys_stop();

    // Every change went through the redo log: the archives its checkpoints
    // wrote hold redo of every page rewritten (its rows deleted and inserted
    // on the index page) and the creation of every page taken. Each archive begins on
    // the page that holds its start, a mini-transaction's end.
    std::vector<std::string> arch = sample_test::arch_files(root);
    ASSERT_FALSE(arch.empty());
    u32 rps = g_rlog_page_size;
    Bytes stream;
    for (const std::string& path : arch) {
        Bytes a = zt_test::read_file(path);
        u32 from = static_cast<u32>(le_read_u64(a.data() + 16) & 0xFFF);
        for (size_t at = 4096; at + rps <= a.size(); at += rps, from = 16) {
            u16 used = le_read_u16(a.data() + at + 8);
            if (from < 16) from = 16;
            if (used > from && used <= rps) stream.insert(stream.end(), a.begin() + at + from, a.begin() + at + used);
        }
    }
    std::set<PageKey> logged, created;
    for (size_t at = 0; at < stream.size();) {
        page_addr_t ad;
        u16 hl;
        u8 type, form;
        u16 n = redo_rec_len_parse(stream.data() + at, static_cast<u32>(stream.size() - at), &ad, &hl, &type, &form);
        ASSERT_GT(n, 0u) << "at " << at << " of " << stream.size();
        logged.insert({ad.group_id, ad.file_id, ad.page_no});
        if (type == REDO_PAGE_CREATE) created.insert({ad.group_id, ad.file_id, ad.page_no});
        at += n;
    }
    for (const auto& [key, k] : kind) {
        if (k == SAMPLE_CHANGE_REWRITTEN) {
            EXPECT_TRUE(logged.count(key)) << std::get<2>(key);
        }
        if (k == SAMPLE_CHANGE_TAKEN) {
            EXPECT_TRUE(created.count(key)) << std::get<2>(key);
        }
    }

    // A second change starts above the first one's checkpoint.
    sample_change_result_t res2;
    ASSERT_EQ(sample_change(root.c_str(), "DB1", &co, &res2, nullptr, 0), 0);
    EXPECT_EQ(res2.old_ckpt, res.new_ckpt);
    EXPECT_GT(res2.new_ckpt, res.new_ckpt);
}

TEST_F(SampleChange, RefusesALogThatIsNotConsistent) {
    make(sample_test::small_opts());
    std::string redo = sample_test::redo_path(root);
    Bytes good = zt_test::read_file(redo);
    struct Case {
        const char* what;
        void (*damage)(u8* hdr);
    } cases[] = {
        {"in use", [](u8* h) { le_write_u32(h + 8, 0); rlog3_hdr_checksum_set(h); }},
        {"torn", [](u8* h) { h[100] ^= 1; }},
        {"untagged", [](u8* h) { h[0] = 'X'; }},
        {"restored", [](u8* h) { le_write_u32(h + 8, 3); rlog3_hdr_checksum_set(h); }},
    };
    sample_change_opts_t co;
    sample_change_opts_default(&co);
    for (const Case& c : cases) {
        Bytes bad = good;
        c.damage(bad.data());
        ASSERT_TRUE(zt_test::write_file(redo, bad.data(), bad.size()));
        sample_change_result_t res;
        EXPECT_EQ(sample_change(root.c_str(), "DB1", &co, &res, nullptr, 0), SAMPLE_ERR_REDO) << c.what;
        for (size_t fi = 0; fi < files.size(); fi++)
            EXPECT_EQ(zt_test::read_file(files[fi].path), before[fi]) << c.what;
        EXPECT_EQ(zt_test::read_file(redo), bad) << c.what;
    }
}

// Redo log files of 64 KiB: 128 log pages, 8 of header and 64 that the
// make's LSNs took; the ring has room for some 85 KiB of redo. With pages of
// 32 KiB, each change logged whole, it cannot take the few changes that must
// fit between two checkpoints, and the change is refused before anything is
// written.
TEST_F(SampleChange, LogWithoutRoomChangesNothing) {
    sample_opts_t o = sample_test::small_opts();
    o.page_size = 32768;
    o.data_file_bytes = 8u << 20;
    o.redo_file_bytes = 64u << 10;
    make(o);
    std::string redo = sample_test::redo_path(root);
    Bytes redo_before = zt_test::read_file(redo);
    sample_change_opts_t co;
    sample_change_opts_default(&co);
    co.rewrite = 1;
    sample_change_result_t res;
    EXPECT_EQ(sample_change(root.c_str(), "DB1", &co, &res, nullptr, 0), SAMPLE_ERR_LOG_FULL);
    for (size_t fi = 0; fi < files.size(); fi++) EXPECT_EQ(zt_test::read_file(files[fi].path), before[fi]);
    EXPECT_EQ(zt_test::read_file(redo), redo_before);
}

// A change some twice as large as its ring of two 1 MiB files checkpoints as
// it goes, archiving each time, and ends consistent.
TEST_F(SampleChange, AChangeLargerThanTheRingCheckpointsOnTheWay) {
    sample_opts_t o = sample_test::small_opts();
    o.data_files = 3;
    o.data_file_bytes = 8u << 20;
    make(o);
    sample_change_opts_t co;
    sample_change_opts_default(&co);
    co.rewrite = 0.3;
    co.take = 0;
    sample_change_result_t res;
    ASSERT_EQ(sample_change(root.c_str(), "DB1", &co, &res, nullptr, 0), 0);
    EXPECT_GT(res.rewritten, 500u);
    u8 hdr[RLOG3_HDR_SIZE];
    ASSERT_TRUE(rlog3_hdr_read(sample_test::redo_path(root).c_str(), hdr));
    EXPECT_EQ(rlog3_hdr_state_get(hdr), RLOG3_STATE_CONSISTENT);
    EXPECT_EQ(rlog3_hdr_ckpt_lsn_get(hdr), res.new_ckpt);
    // More redo than the ring holds went through it: its pages were
    // archived on the way, several times.
    EXPECT_GT(sample_test::arch_files(root).size(), 2u);
}

TEST_F(SampleChange, BadArgumentsAndUnknownDatabase) {
    make(sample_test::small_opts());
    sample_change_opts_t co;
    sample_change_opts_default(&co);
    sample_change_result_t res;
    EXPECT_EQ(sample_change(root.c_str(), "NODB", &co, &res, nullptr, 0), SAMPLE_ERR_NO_DB);
    EXPECT_EQ(sample_change(root.c_str(), "DB1", nullptr, &res, nullptr, 0), SAMPLE_ERR_ARG);
    EXPECT_EQ(sample_change(root.c_str(), "DB1", &co, nullptr, nullptr, 0), SAMPLE_ERR_ARG);
    co.take = 1.5;
    EXPECT_EQ(sample_change(root.c_str(), "DB1", &co, &res, nullptr, 0), SAMPLE_ERR_ARG);
    for (size_t fi = 0; fi < files.size(); fi++) EXPECT_EQ(zt_test::read_file(files[fi].path), before[fi]);
}

}  // namespace
