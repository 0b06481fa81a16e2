// The registry: registration, lookups by id and by path, drops, the group
// lock and the extent reservations, and lookups racing registrations.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dta/fil.h"
#include "fil_test_util.h"
#include "util/util_hash.h"

namespace {

using fil_test::FilTest;

// The folds of each pair agree. Group keys (256, 1) and (0, 2) both fold to 2. File keys (0, 5)
// and (256, 4) both fold to 5. (0x1234, 7) folds to 0x19.
TEST(FilFolds, CollidingKeysShareACellAndAreToldApart) {
    EXPECT_EQ(fil_group_fold(256, 1), 2u);
    EXPECT_EQ(fil_group_fold(0, 2), 2u);
    EXPECT_EQ(fil_file_fold(0, 5), 5u);
    EXPECT_EQ(fil_file_fold(256, 4), 5u);
    EXPECT_EQ(fil_file_fold(0x1234, 7), 0x12u + 7u);
}

class FilRegistry : public FilTest {};

TEST_F(FilRegistry, CollidingKeysAreToldApartByTheFullKey) {
    // Groups (256, 1) and (0, 2) land in one cell of the group hash; files
    // (0, 5) and (256, 4) in one cell of the file hash, as does (0, 5) of
    // another database, which the fold leaves out.
    fil_db_t* d0 = fil_db_create("D0", 0);
    fil_db_t* d256 = fil_db_create("D256", 256);
    ASSERT_NE(d0, nullptr);
    ASSERT_NE(d256, nullptr);
    fil_group_t* g256_1 = fil_group_create(256, "A", 1);
    fil_group_t* g0_2 = fil_group_create(0, "B", 2);
    fil_group_t* g0_0 = fil_group_create(0, "C", 0);
    fil_group_t* g0_256 = fil_group_create(0, "E", 256);
    fil_group_t* g256_0 = fil_group_create(256, "F", 0);
    ASSERT_TRUE(g256_1 && g0_2 && g0_0 && g0_256 && g256_0);
    fil_sys_t* s = fil_sys_get();
    // The two group keys map to the same cell of the group hash table. Lookups must therefore
    // compare both parts of the key, not just the cell.
    EXPECT_EQ(hash_calc_for_table(fil_group_fold(256, 1), s->group_hash),
              hash_calc_for_table(fil_group_fold(0, 2), s->group_hash));
    EXPECT_EQ(fil_group_get(256, 1), g256_1);
    EXPECT_EQ(fil_group_get(0, 2), g0_2);
    // These keys swap halves of registered keys, (0, 1) and (256, 2). Each must find nothing.
    EXPECT_EQ(fil_group_get(0, 1), nullptr);
    EXPECT_EQ(fil_group_get(256, 2), nullptr);

    // The arguments are database, group, path and file id. f256_4 sits in database 0, group 256,
    // id 4. other_db repeats group 0 and id 5, but in database 256.
    fil_file_t* f0_5 = fil_file_create(0, 0, "a.dbf", 5);
    fil_file_t* f256_4 = fil_file_create(0, 256, "b.dbf", 4);
    fil_file_t* other_db = fil_file_create(256, 0, "c.dbf", 5);
    ASSERT_TRUE(f0_5 && f256_4 && other_db);
    EXPECT_EQ(fil_file_get(0, 0, 5), f0_5);
    EXPECT_EQ(fil_file_get(0, 256, 4), f256_4);
    EXPECT_EQ(fil_file_get(256, 0, 5), other_db);
    EXPECT_EQ(fil_file_get(0, 0, 4), nullptr);
    EXPECT_EQ(fil_file_get(0, 256, 5), nullptr);
    // The record as registered.
    EXPECT_STREQ(f256_4->path, "b.dbf");
    // A new record starts closed, with size 0, and points back to the group it was registered in,
    // here group (0, 256).
    EXPECT_EQ(f256_4->group, g0_256);
    EXPECT_EQ(f256_4->handle, OS_FILE_NONE);
    EXPECT_EQ(f256_4->open, 0u);
    EXPECT_EQ(f256_4->size, 0u);
    EXPECT_EQ(f256_4->magic, FIL_FILE_MAGIC);
    EXPECT_EQ(d256->magic, FIL_DB_MAGIC);
    EXPECT_EQ(s->magic, FIL_SYS_MAGIC);
    EXPECT_EQ(s->max_open, 100u);
}

// Databases, groups and files are each appended to their lists in the order they were created,
// whatever their ids. Database 7 comes before 3, group 1 before 0, and the files go 2, 0, 1.
TEST_F(FilRegistry, ListsKeepTheOrderOfRegistration) {
    ASSERT_NE(fil_db_create("D7", 7), nullptr);
    ASSERT_NE(fil_db_create("D3", 3), nullptr);
    ASSERT_NE(fil_group_create(3, "G1", 1), nullptr);
    ASSERT_NE(fil_group_create(3, "G0", 0), nullptr);
    for (u16 id : {2, 0, 1}) ASSERT_NE(fil_file_create(3, 1, ("f" + std::to_string(id)).c_str(), id), nullptr);
    fil_sys_t* s = fil_sys_get();
    EXPECT_EQ(s->dbs.count, 2u);
    EXPECT_EQ(s->dbs.first->id, 7);
    EXPECT_EQ(s->dbs.last->id, 3);
    fil_db_t* d = fil_db_get(3);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->name, "D3");
    EXPECT_EQ(d->groups.first->id, 1);
    EXPECT_EQ(d->groups.last->id, 0);
    fil_group_t* g = fil_group_get(3, 1);
    std::vector<u16> ids;
    // The walk follows the next links from the group's first file, so it shows the list's own
    // order.
    for (fil_file_t* f = g->files.first; f != nullptr; f = f->next) ids.push_back(f->id);
    EXPECT_EQ(ids, (std::vector<u16>{2, 0, 1}));
    // The file count of an empty group is 0. So is the count of a group that doesn't exist (group
    // 9).
    EXPECT_EQ(fil_group_file_count(3, 1), 3);
    EXPECT_EQ(fil_group_file_count(3, 0), 0);
    EXPECT_EQ(fil_group_file_count(3, 9), 0);
    EXPECT_EQ(fil_group_exists(3, 0), 1);
    EXPECT_EQ(fil_group_exists(7, 0), 0);
}

// Each of these registrations is refused with null: a database, group or file id already taken, a
// path already taken under another id, an owner that does not exist, and a null name or path.
TEST_F(FilRegistry, DuplicatesAndUnknownOwnersRegisterNothing) {
    ASSERT_NE(fil_db_create("D5", 5), nullptr);
    EXPECT_EQ(fil_db_create("OTHER", 5), nullptr);
    ASSERT_NE(fil_group_create(5, "MAIN", 0), nullptr);
    EXPECT_EQ(fil_group_create(5, "AGAIN", 0), nullptr);
    EXPECT_EQ(fil_group_create(6, "NODB", 0), nullptr);
    fil_file_t* f = fil_file_create(5, 0, "data/a.dbf", 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fil_file_create(5, 0, "data/b.dbf", 0), nullptr);   // id taken
    EXPECT_EQ(fil_file_create(5, 0, "data/a.dbf", 1), nullptr);   // path taken
    EXPECT_EQ(fil_file_create(5, 1, "data/c.dbf", 0), nullptr);   // no such group
    EXPECT_EQ(fil_db_create(nullptr, 9), nullptr);
    EXPECT_EQ(fil_group_create(5, nullptr, 3), nullptr);
    EXPECT_EQ(fil_file_create(5, 0, nullptr, 3), nullptr);
    // Nothing of the refused ones is reachable.
    EXPECT_STREQ(fil_db_get(5)->name, "D5");
    EXPECT_STREQ(fil_group_get(5, 0)->name, "MAIN");
    EXPECT_EQ(fil_group_file_count(5, 0), 1);
    EXPECT_EQ(fil_file_get(5, 0, 0), f);
    EXPECT_EQ(fil_file_get(5, 0, 1), nullptr);
    EXPECT_EQ(fil_file_get_by_path("data/b.dbf"), nullptr);
    EXPECT_EQ(fil_group_get(6, 0), nullptr);
    EXPECT_EQ(fil_db_get(9), nullptr);
}

TEST_F(FilRegistry, PathsMatchExactly) {
    db_make();
    fil_file_t* a = fil_file_create(5, 0, "data/Main.dbf", 0);
    ASSERT_NE(a, nullptr);
    // Another case is another file on this platform, though the hash folds
    // both to one cell.
    fil_file_t* b = fil_file_create(5, 0, "data/MAIN.dbf", 1);
    ASSERT_NE(b, nullptr);
    // hash_str_fold gives both spellings the same value. Telling them apart therefore rests on
    // comparing the whole path exactly, in both get_by_path and find_by_path.
    EXPECT_EQ(hash_str_fold("data/Main.dbf"), hash_str_fold("data/MAIN.dbf"));
    EXPECT_EQ(fil_file_get_by_path("data/Main.dbf"), a);
    EXPECT_EQ(fil_file_get_by_path("data/MAIN.dbf"), b);
    EXPECT_EQ(fil_file_get_by_path("data/main.dbf"), nullptr);
    EXPECT_EQ(fil_file_find_by_path("data/Main.dbf"), a);
    EXPECT_EQ(fil_file_find_by_path("data/MAIN.dbf"), b);
    EXPECT_EQ(fil_file_find_by_path("data/main.dbf"), nullptr);
    // A null path finds nothing rather than failing.
    EXPECT_EQ(fil_file_get_by_path(nullptr), nullptr);
}

TEST_F(FilRegistry, DropsUnlinkEverythingBelowThem) {
    ASSERT_NE(fil_db_create("D5", 5), nullptr);
    ASSERT_NE(fil_db_create("D6", 6), nullptr);
    for (u16 g = 0; g < 3; g++) {
        ASSERT_NE(fil_group_create(5, "G", g), nullptr);
        for (u16 f = 0; f < 3; f++) {
            std::string p = "d5_" + std::to_string(g) + "_" + std::to_string(f);
            ASSERT_NE(fil_file_create(5, g, p.c_str(), f), nullptr);
        }
    }
    ASSERT_NE(fil_group_create(6, "G", 0), nullptr);
    ASSERT_NE(fil_file_create(6, 0, "d6", 0), nullptr);

    // A file drop returns 1 once and 0 when repeated. It also returns 0 when the group does not
    // exist.
    EXPECT_EQ(fil_file_drop(5, 0, 1), 1);
    EXPECT_EQ(fil_file_drop(5, 0, 1), 0);
    EXPECT_EQ(fil_file_drop(5, 7, 0), 0);
    EXPECT_EQ(fil_file_get(5, 0, 1), nullptr);
    EXPECT_EQ(fil_file_get_by_path("d5_0_1"), nullptr);
    EXPECT_EQ(fil_group_file_count(5, 0), 2);
    // The path is free again.
    EXPECT_NE(fil_file_create(5, 0, "d5_0_1", 1), nullptr);

    // Dropping a group makes each of its files unreachable, both by id and by path.
    EXPECT_EQ(fil_group_drop(5, 1), 1);
    EXPECT_EQ(fil_group_drop(5, 1), 0);
    EXPECT_EQ(fil_group_get(5, 1), nullptr);
    for (u16 f = 0; f < 3; f++) EXPECT_EQ(fil_file_get(5, 1, f), nullptr);
    EXPECT_EQ(fil_file_find_by_path("d5_1_0"), nullptr);

    // Dropping database 5 removes its groups and files from every lookup. Database 6 and its file
    // are left in place.
    EXPECT_EQ(fil_db_drop(5), 1);
    EXPECT_EQ(fil_db_drop(5), 0);
    EXPECT_EQ(fil_db_get(5), nullptr);
    EXPECT_EQ(fil_group_get(5, 0), nullptr);
    EXPECT_EQ(fil_file_get(5, 2, 2), nullptr);
    EXPECT_EQ(fil_file_get_by_path("d5_2_2"), nullptr);
    // The other database is untouched.
    EXPECT_NE(fil_file_get(6, 0, 0), nullptr);
    EXPECT_EQ(fil_file_get_by_path("d6"), fil_file_get(6, 0, 0));
    EXPECT_EQ(fil_sys_get()->dbs.count, 1u);
    // Once all drops have returned, fil_sys_changing must read 0.
    EXPECT_EQ(fil_sys_changing.load(), 0u);
}

// No registry was started here. Every lookup finds nothing, every call that reports success
// returns 0, and the void calls, including locks and close, must simply return.
TEST(FilNoRegistry, LookupsFindNothing) {
    zt_test::TestDir dir;
    ASSERT_EQ(fil_sys_get(), nullptr);
    EXPECT_EQ(fil_db_get(5), nullptr);
    EXPECT_EQ(fil_group_get(5, 0), nullptr);
    EXPECT_EQ(fil_file_get(5, 0, 0), nullptr);
    EXPECT_EQ(fil_file_get_by_path("a"), nullptr);
    EXPECT_EQ(fil_file_find_by_path("a"), nullptr);
    EXPECT_EQ(fil_group_exists(5, 0), 0);
    EXPECT_EQ(fil_group_file_count(5, 0), 0);
    EXPECT_EQ(fil_file_size_get(5, 0, 0), FIL_SIZE_NONE);
    EXPECT_EQ(fil_file_open_get(5, 0, 0), nullptr);
    EXPECT_EQ(fil_file_extend(5, 0, 0, 1), 0);
    EXPECT_EQ(fil_db_create("D5", 5), nullptr);
    EXPECT_EQ(fil_db_drop(5), 0);
    EXPECT_EQ(fil_group_reserve(5, 0, 10, 1), 0);
    fil_db_files_close(5);
    fil_db_files_resize(5);
    fil_flush_all();
    fil_group_lock(5, 0);
    fil_group_unlock(5, 0);
    fil_sys_enter();
    fil_sys_exit();
    fil_sys_close();
}

TEST_F(FilRegistry, ASecondStartIsRefused) {
    fil_sys_t* s = fil_sys_get();
    // A second start returns 0 and keeps the first registry. max_open stays at 100 rather than the
    // 10 passed here.
    EXPECT_EQ(fil_sys_init(10), 0);
    EXPECT_EQ(fil_sys_get(), s);
    EXPECT_EQ(s->max_open, 100u);
}

// A reservation is granted when reserved plus n is at most available, and then reserved becomes
// that sum. Otherwise reserved is left unchanged. For example, 7 + 3 of 10 is granted and gives
// 10, while 7 + 4 of 10 is refused and stays at 7.
TEST_F(FilRegistry, ReservationsCountAgainstWhatIsAvailable) {
    db_make();
    struct Case {
        u32 reserved, available, n;
        int ok;
        u32 after;
    } cases[] = {
        {7, 10, 3, 1, 10},
        {7, 10, 4, 0, 7},
        {0, 0, 0, 1, 0},
        {0, 0, 1, 0, 0},
        // The sum passes 32 bits: it must not wrap to a small number.
        {0xFFFFFFF0u, 0xFFFFFFFFu, 0x20, 0, 0xFFFFFFF0u},
        {0xFFFFFFF0u, 0xFFFFFFFFu, 0x0F, 1, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.reserved << " + " << c.n << " of " << c.available);
        fil_sys_enter();
        // Each case sets the reserved count directly, between fil_sys_enter and fil_sys_exit,
        // before calling reserve.
        fil_group_get(5, 0)->reserved = c.reserved;
        fil_sys_exit();
        EXPECT_EQ(fil_group_reserve(5, 0, c.available, c.n), c.ok);
        EXPECT_EQ(fil_group_get(5, 0)->reserved, c.after);
    }
    fil_sys_enter();
    fil_group_get(5, 0)->reserved = 5;
    fil_sys_exit();
    // Releasing 3 of the 5 reserved leaves 2.
    EXPECT_EQ(fil_group_release(5, 0, 3), 1);
    EXPECT_EQ(fil_group_get(5, 0)->reserved, 2u);
    // Releasing more than is reserved leaves none, never a huge count.
    EXPECT_EQ(fil_group_release(5, 0, 3), 1);
    EXPECT_EQ(fil_group_get(5, 0)->reserved, 0u);
    // Reserving in group 9, or releasing in database 9, finds no such group and returns 0.
    EXPECT_EQ(fil_group_reserve(5, 9, 10, 1), 0);
    EXPECT_EQ(fil_group_release(9, 0, 1), 0);
}

using FilThreads = FilTest;

TEST_F(FilThreads, AGroupLockHolderMayTakeTheFileSystemLock) {
    db_make();
    std::atomic<int> stage{0};
    // This thread holds the group lock throughout, while the other thread tries to take it.
    fil_group_lock(5, 0);
    // Another thread wanting the group waits, holding no file-system lock
    // while it does, so this holder can still take it.
    std::thread other([&] {
        stage = 1;
        fil_group_lock(5, 0);
        stage = 2;
        fil_group_unlock(5, 0);
    });
    while (stage.load() == 0) std::this_thread::yield();
    // The thread has signalled it is about to lock. The 20 ms pause gives it time to block inside
    // fil_group_lock before this thread takes the file-system lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fil_sys_enter();
    // Stage still reads 1, so the other thread is still waiting for the group while this one holds
    // both locks.
    EXPECT_EQ(stage.load(), 1);
    // While holding both locks, this thread registers a file, and the registration succeeds.
    EXPECT_NE(fil_file_create(5, 0, "grown.dbf", 0), nullptr);
    fil_sys_exit();
    fil_group_unlock(5, 0);
    other.join();
    // Stage 2 shows the waiter got the group once it was unlocked, then released it.
    EXPECT_EQ(stage.load(), 2);
}

// Readers look up records that never change while writers register and
// drop others that share their hash cells and lists.
TEST_F(FilThreads, LookupsRaceCreateAndDrop) {
    db_make();
    constexpr u16 STABLE = 8;
    std::vector<fil_file_t*> stable;
    // The stable files s0 to s7 have ids 0 to 7 in group 0 of database 5. They stay registered for
    // the whole test.
    for (u16 i = 0; i < STABLE; i++)
        stable.push_back(fil_file_create(5, 0, ("s" + std::to_string(i)).c_str(), i));
    for (fil_file_t* f : stable) ASSERT_NE(f, nullptr);
    fil_group_t* main = fil_group_get(5, 0);
    std::atomic<bool> stop{false};
    std::atomic<u32> bad{0};
    constexpr int ROUNDS = 150;
    // The files of group 256 fold as the stable files 1 up of group 0 do,
    // so they join those chains and leave them again.
    auto churn_group = [&] {
        for (int r = 0; r < ROUNDS; r++) {
            fil_group_t* g = fil_group_create(5, "C", 256);
            if (g == nullptr) bad++;
            for (u16 i = 0; i < STABLE; i++)
                if (fil_file_create(5, 256, ("c" + std::to_string(i)).c_str(), i) == nullptr) bad++;
            // Only even ids are dropped one by one. The odd ones go with the group drop, so both
            // kinds of unlinking race the readers.
            for (u16 i = 0; i < STABLE; i += 2) fil_file_drop(5, 256, i);
            fil_group_drop(5, 256);
        }
    };
    // Databases 6 and 261 come and go; group 0 of database 6 folds as the
    // stable group does, and file 5 of a group 1 as the stable file 5.
    auto churn_db = [&] {
        for (int r = 0; r < ROUNDS; r++) {
            // Databases 6 and 261 take turns. Each pass creates groups 0 and 1 and file 5, then
            // drops the whole database at once.
            u16 id = r % 2 == 0 ? 6 : 261;
            if (fil_db_create("X", id) == nullptr) bad++;
            if (fil_group_create(id, "X0", 0) == nullptr) bad++;
            if (fil_group_create(id, "X1", 1) == nullptr) bad++;
            if (fil_file_create(id, 1, "x", 5) == nullptr) bad++;
            fil_db_drop(id);
        }
    };
    auto reader = [&] {
        while (!stop.load()) {
            for (u16 i = 0; i < STABLE; i++) {
                fil_file_t* f = fil_file_get(5, 0, i);
                // Any wrong record, id or group for a stable file counts as bad. So does a path
                // lookup that misses it.
                if (f != stable[i] || f->id != i || f->group != main) bad++;
                if (fil_file_get_by_path(("s" + std::to_string(i)).c_str()) != stable[i]) bad++;
                // Records that come and go are only looked up, never read.
                (void)fil_file_get(5, 256, i);
                (void)fil_file_get_by_path(("c" + std::to_string(i)).c_str());
            }
            if (fil_group_get(5, 0) != main || fil_db_get(5) == nullptr || fil_group_exists(5, 0) != 1) bad++;
            (void)fil_group_get(261, 0);
            (void)fil_db_get(6);
            (void)fil_file_find_by_path("x");
            (void)fil_group_file_count(5, 256);
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; i++) readers.emplace_back(reader);
    // Two writers churn while the four readers run. The readers stop only after both writers have
    // finished.
    std::thread w1(churn_group), w2(churn_db);
    w1.join();
    w2.join();
    stop = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0u);
    // At the end all churn is undone. Group 256 and database 6 are gone, one database remains, and
    // group 0 still holds exactly the 8 stable files.
    EXPECT_EQ(fil_group_get(5, 256), nullptr);
    EXPECT_EQ(fil_db_get(6), nullptr);
    EXPECT_EQ(fil_sys_get()->dbs.count, 1u);
    EXPECT_EQ(fil_group_file_count(5, 0), STABLE);
}

}  // namespace
