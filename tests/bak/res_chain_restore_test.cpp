// Restores of real backup sets of a sample server, in every compression and
// encryption form, onto damaged files, verified page by page.
#include <gtest/gtest.h>

#include <filesystem>

#include "bak/res_restore.h"
#include "res_fixture.h"

using res_test::form_t;
using res_test::Restore;

namespace {

class RestoreForms : public Restore, public ::testing::WithParamInterface<form_t> {
protected:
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

    // After the restore the stray file is gone from the disk and the catalogue.
    void expect_restored(const std::string& snap) {
        EXPECT_EQ(differences(snap), 0u);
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
}

INSTANTIATE_TEST_SUITE_P(AllForms, RestoreForms,
                         ::testing::Values(form_t{0, 0}, form_t{0, 1}, form_t{0, 2}, form_t{1, 0}, form_t{1, 1},
                                           form_t{1, 2}),
                         [](const ::testing::TestParamInfo<form_t>& i) {
                             return std::string(i.param.compress ? "zip" : "plain") + "_enc" +
                                    std::to_string(i.param.enc_type);
                         });

}  // namespace
