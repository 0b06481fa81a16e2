/*
 * Tests the thread table. thrtab_create makes one table with a given number of slots in the memory
 * pool. thrtab_register hands out slots in index order and chains them by a hash of the thread id
 * for thrtab_find. thrtab_current, thrtab_word_set, thrtab_tag_set and thrtab_session_attach act
 * on the calling thread's slot, and sessions link to slots both ways and carry a tag that lookups
 * by tag or by session use. Without a table each call returns none or null, and the last test has
 * 64 threads register while four others look up.
 */
#include "bak/bak_thrtab.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bak/bak_state.h"
#include "os/os_sync.h"
#include "util/util_globals.h"
#include "util/util_hash.h"
#include "util/util_mpool.h"

namespace {

// A fresh 1 MB pool for every test; the table, where a test makes one, is
// gone at its end.
class ThrtabTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mpool_create(1), 1); }
    void TearDown() override {
        // The table is destroyed before the pool it lives in.
        thrtab_destroy();
        EXPECT_EQ(mpool_destroy(), 1) << "memory of the table not given back";
    }
};

// With no table, every lookup returns null or THRTAB_NONE, attach and tag set leave the session
// unlinked, and a create with zero slots is refused.
TEST_F(ThrtabTest, WithoutATableNoThreadHasASlot) {
    EXPECT_EQ(thrtab_current(), nullptr);
    EXPECT_EQ(thrtab_index_get(), THRTAB_NONE);
    EXPECT_EQ(thrtab_counters_sum(), 0u);
    EXPECT_EQ(thrtab_word_set(5), nullptr);
    EXPECT_EQ(thrtab_register(os_thread_get_curr_id()), nullptr);
    thrtab_session_t s{9, nullptr};
    thrtab_session_attach(&s);
    thrtab_tag_set(3);
    EXPECT_EQ(s.slot, nullptr);
    EXPECT_EQ(thrtab_thread_by_session(&s), THRTAB_NONE);
    EXPECT_EQ(thrtab_other_thread_by_tag(3, 0), THRTAB_NONE);
    EXPECT_EQ(thrtab_create(0), 0);
}

TEST_F(ThrtabTest, SlotsStartFreeAndTheLastOfNPlusOneThreadsGetsNone) {
    // g_page_size is read by thrtab_create: slots registered after the old value is restored still
    // show 8192.
    u32 old_page = g_page_size;
    g_page_size = 8192;
    ASSERT_EQ(thrtab_create(3), 1);
    g_page_size = old_page;
    // Only one table may exist at a time, so a second create returns 0.
    EXPECT_EQ(thrtab_create(3), 0) << "a second table";
    thrtab_slot_t* first = nullptr;
    for (u32 i = 0; i < 3; i++) {
        thrtab_slot_t* s = thrtab_register(1000 + i);
        ASSERT_NE(s, nullptr) << i;
        if (i == 0) first = s;
        EXPECT_EQ(s->index, i);
        EXPECT_EQ(s->thread_id, 1000 + i);
        EXPECT_EQ(s->session_tag, THRTAB_NONE);
        EXPECT_NE(s->heap, nullptr);
        EXPECT_EQ(s->page_size, 8192u);
        EXPECT_EQ(s->pages_per_extent, 64u);
        EXPECT_EQ(s->counter1 + s->counter2, 0u);
        EXPECT_EQ(s->session, nullptr);
        EXPECT_EQ(s->session_reserved, THRTAB_NONE);
    }
    // A fourth thread finds no free slot and is not added to the hash.
    EXPECT_EQ(thrtab_register(2000), nullptr);
    EXPECT_EQ(thrtab_find(2000), nullptr);
    EXPECT_EQ(thrtab_find(1000), first);
    EXPECT_EQ(thrtab_current(), nullptr) << "this thread never registered";
}

TEST_F(ThrtabTest, ThreadsOfOneHashCellAreAllFound) {
    ASSERT_EQ(thrtab_create(8), 1);
    // Searches upward from 4243 for two more ids that land in the same hash cell as 4242 under the
    // cell count for 8 slots, so all three share one chain.
    u32 cells = hash_calc_cell_count(8);
    std::vector<u32> ids = {4242};
    for (u32 t = 4243; ids.size() < 3; t++)
        if (hash_calc(t, cells) == hash_calc(ids[0], cells)) ids.push_back(t);
    for (u32 id : ids) ASSERT_NE(thrtab_register(id), nullptr);
    // One more id is registered after the chained ones, so those keep indices 0 to 2.
    ASSERT_NE(thrtab_register(7), nullptr);
    for (u32 i = 0; i < ids.size(); i++) {
        thrtab_slot_t* s = thrtab_find(ids[i]);
        ASSERT_NE(s, nullptr) << ids[i];
        EXPECT_EQ(s->thread_id, ids[i]);
        EXPECT_EQ(s->index, i);
    }
    // Chained in the order they came, the later ones behind the first.
    EXPECT_EQ(thrtab_find(ids[0])->hash_next, thrtab_find(ids[1]));
    EXPECT_EQ(thrtab_find(ids[1])->hash_next, thrtab_find(ids[2]));
    // An id that was never registered is not found.
    EXPECT_EQ(thrtab_find(ids[0] + 1000000), nullptr);
}

TEST_F(ThrtabTest, TheCallingThreadsSlotCarriesItsSessionTagAndWords) {
    // The run state is set up because thrtab_counters_sum checks it; it is freed at the end of the
    // test.
    bak_run_state_init();
    ASSERT_EQ(thrtab_create(4), 1);
    u32 me = os_thread_get_curr_id();
    thrtab_slot_t* mine = thrtab_register(me);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(thrtab_current(), mine);
    EXPECT_EQ(thrtab_index_get(), 0u);
    mine->counter1 = 3;
    mine->counter2 = 4;
    EXPECT_EQ(thrtab_counters_sum(), 7u);
    bak_run_state_set(BAK_RUN_FLUSH);
    EXPECT_EQ(thrtab_counters_sum(), 0u) << "not counted while the run state is 4";
    bak_run_state_set(BAK_RUN_ENDED);
    EXPECT_EQ(thrtab_counters_sum(), 7u);
    // word_set writes session_word2 of the calling thread's slot and returns that slot.
    EXPECT_EQ(thrtab_word_set(99), mine);
    EXPECT_EQ(mine->session_word2, 99u);

    thrtab_session_t session{0x51, nullptr};
    // Attach links the slot and the session to each other and copies the session's tag into the
    // slot.
    thrtab_session_attach(&session);
    EXPECT_EQ(mine->session, &session);
    EXPECT_EQ(session.slot, mine);
    EXPECT_EQ(mine->session_tag, 0x51u);
    EXPECT_EQ(thrtab_thread_by_session(&session), me);

    // Another thread with the same tag is found from either side.
    thrtab_slot_t* other = thrtab_register(me + 1);
    ASSERT_NE(other, nullptr);
    // The slot of me+1 has no tag yet, so nothing is found; the second argument is the thread left
    // out of the search.
    EXPECT_EQ(thrtab_other_thread_by_tag(0x51, me), THRTAB_NONE);
    thrtab_session_t second{0x51, nullptr};
    thrtab_slot_session_set(other, &second);
    EXPECT_EQ(thrtab_other_thread_by_tag(0x51, me), me + 1);
    EXPECT_EQ(thrtab_other_thread_by_tag(0x51, me + 1), me);
    EXPECT_EQ(thrtab_thread_by_session(&second), me + 1);

    thrtab_tag_set(0x60);
    EXPECT_EQ(mine->session_tag, 0x60u);
    thrtab_tag_clear();
    EXPECT_EQ(mine->session_tag, THRTAB_NONE);
    mine->session_word1 = 5;
    // Attaching null unlinks the session and clears both session words, so the old session no
    // longer maps to a thread.
    thrtab_session_attach(nullptr);
    EXPECT_EQ(mine->session, nullptr);
    EXPECT_EQ(mine->session_word1 + mine->session_word2, 0u);
    EXPECT_EQ(thrtab_thread_by_session(&session), THRTAB_NONE);

    other->session_word2 = 8;
    // Detach clears the session and its word but keeps the tag; the reset below clears the tag as
    // well.
    thrtab_slot_detach(other);
    EXPECT_EQ(other->session, nullptr);
    EXPECT_EQ(other->session_word2, 0u);
    EXPECT_EQ(other->session_tag, 0x51u) << "a detach keeps the tag";
    thrtab_slot_session_set(other, &second);
    thrtab_slot_reset(other);
    EXPECT_EQ(other->session, nullptr);
    EXPECT_EQ(other->session_tag, THRTAB_NONE);

    u32 rec[4] = {1, 2, 3, 4};
    // Only the fourth word of the record takes the tag; the third is left as it was.
    thrtab_rec_tag_set(rec, 77);
    EXPECT_EQ(rec[3], 77u);
    EXPECT_EQ(rec[2], 3u);
    bak_run_state_free();
}

// Threads register themselves while four others look up slots all the time.
TEST_F(ThrtabTest, ThreadsRegisterWhileOthersLookUp) {
    // The lookers check that any slot find returns already carries its id and heap, so no
    // half-made slot is ever visible. They also check that current stays null for them, since they
    // never register.
    constexpr u32 N = 64;
    ASSERT_EQ(thrtab_create(N), 1);
    std::atomic<int> stop{0}, wrong{0};
    std::vector<std::thread> lookers;
    for (int t = 0; t < 4; t++) {
        lookers.emplace_back([&, t] {
            u32 seen = 0;
            while (stop.load() == 0) {
                for (u32 id = 1; id <= N; id++) {
                    thrtab_slot_t* s = thrtab_find(id * 7919);
                    if (s != nullptr && (s->thread_id != id * 7919 || s->heap == nullptr)) wrong++;
                    seen += s != nullptr;
                }
                if (thrtab_current() != nullptr) wrong++;
                thrtab_other_thread_by_tag(static_cast<u32>(t), 1);
            }
            (void)seen;
        });
    }
    std::vector<std::thread> workers;
    std::atomic<u32> registered{0};
    // 64 threads each register their own id once, filling all 64 slots.
    for (u32 id = 1; id <= N; id++) {
        workers.emplace_back([&, id] {
            if (thrtab_register(id * 7919) != nullptr) registered++;
        });
    }
    for (auto& w : workers) w.join();
    stop = 1;
    for (auto& l : lookers) l.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(registered.load(), N);
    for (u32 id = 1; id <= N; id++) EXPECT_NE(thrtab_find(id * 7919), nullptr) << id;
    // Every slot is taken once.
    std::vector<int> taken(N, 0);
    // Counts each index handed out, so a slot given twice shows as 2 and a slot left unused shows
    // as 0.
    for (u32 id = 1; id <= N; id++) taken[thrtab_find(id * 7919)->index]++;
    for (u32 i = 0; i < N; i++) EXPECT_EQ(taken[i], 1) << i;
}

}  // namespace
