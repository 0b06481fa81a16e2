// Every kept fuzz input, run through its target in the ordinary build.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "fuzz_target.h"
#include "test_dir.h"

std::map<std::string, zt_fuzz_fn>& zt_fuzz_registry();

TEST(FuzzCorpus, EveryKeptInputRunsCleanly) {
    ASSERT_FALSE(zt_fuzz_registry().empty());
    for (const auto& [name, fn] : zt_fuzz_registry()) {
        std::filesystem::path dir = std::filesystem::path(ZT_FUZZ_CORPUS_DIR) / name;
        ASSERT_TRUE(std::filesystem::is_directory(dir)) << "no corpus for target " << name;
        size_t inputs = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            if (!e.is_regular_file()) continue;
            // each input runs in a fresh folder, since readers of files write beside them
            zt_test::TestDir work;
            std::vector<uint8_t> data = zt_test::read_file(e.path().string());
            EXPECT_EQ(fn(data.data(), data.size()), 0) << name << ": " << e.path();
            inputs++;
        }
        EXPECT_GT(inputs, 0u) << "empty corpus for target " << name;
    }
}
