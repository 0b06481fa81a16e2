// The mini-transaction: its chained buffers, the memo and its release order,
// commit's conditions and order, and the typed writes' store, log and mark.
#include <gtest/gtest.h>

#include <vector>

#include "bak/bak_state.h"
#include "knl/buf3.h"
#include "knl/minitx.h"
#include "knl/redo_rec.h"
#include "knl_test_util.h"
#include "rlog/rlog3_sys.h"
#include "util/util_latch.h"

namespace {

using knl_test::dbuf_bytes;

// What the seams saw.
struct seen_t {
    // Counts calls of the log-append seam; appended keeps the bytes of the last log handed over.
    int appends = 0;
    std::vector<u8> appended;
    // One entry per released memo slot, in release order: the slot's object and the
    // mini-transaction's lsn when it was released.
    std::vector<void*> released;
    std::vector<lsn_t> release_lsn;
    // When set, each release commits this mini-transaction again from inside its own commit.
    minitx_t* reenter = nullptr;
};
// Global because the seams are plain function pointers with no context argument; SetUp resets it
// before each test.
seen_t g_seen;

// Log-append seam: records what commit hands over and returns 0x1234, which the tests then expect
// to find in m.lsn.
lsn_t rec_append(u16, minitx_dbuf_t* log) {
    g_seen.appends++;
    g_seen.appended = dbuf_bytes(log);
    return 0x1234;
}

// Page-release seam: records the slot and the lsn visible at release time, then optionally
// re-enters commit.
void rec_release(minitx_t* mtr, u32, minitx_memo_slot_t* slot) {
    g_seen.released.push_back(slot->object);
    g_seen.release_lsn.push_back(mtr->lsn);
    if (g_seen.reenter != nullptr) minitx_commit(g_seen.reenter);
}

class Minitx : public ::testing::Test {
protected:
    // Sets every global condition under which commit hands redo over: the redo subsystem running
    // and the run state ENDED.
    void SetUp() override {
        g_seen = seen_t();
        minitx_seam.log_append = rec_append;
        minitx_seam.page_release = rec_release;
        rlog3_sys_running = 1;
        bak_run_state = BAK_RUN_ENDED;
    }
    // Puts back the globals SetUp changed, so later suites start with redo stopped and the run
    // state idle.
    void TearDown() override {
        minitx_seam_reset();
        rlog3_sys_running = 0;
        bak_run_state = BAK_RUN_IDLE;
    }
};

TEST_F(Minitx, StartLeavesAReadyMiniTransaction) {
    minitx_t m;
    minitx_start(&m, 7);
    EXPECT_EQ(m.db_id, 7);
    EXPECT_EQ(m.log_mode, MINITX_LOG_ALL);
    EXPECT_NE(m.state, MINITX_STATE_COMMITTING);
    EXPECT_NE(m.state, MINITX_STATE_COMMITTED);
    EXPECT_EQ(m.lsn, LSN_NULL);
    EXPECT_EQ(m.log_page_no, 0xFFFFFFFFu);
    EXPECT_EQ(m.x_owner, 0xFFFFFFFFu);
    EXPECT_EQ(m.cur_block, nullptr);
    for (minitx_dbuf_t* b : {m.memo, m.log}) {
        EXPECT_EQ(b->n_blocks, 1u);
        EXPECT_EQ(b->total, 0u);
        EXPECT_EQ(b->first, b->last);
        EXPECT_EQ(b->first->used, 0u);
    }
    minitx_commit(&m);
    EXPECT_EQ(m.state, MINITX_STATE_COMMITTED);
}

// The counts show each block holding 240 bytes: the first block takes 100 plus 140 of the second
// append, the next 240, and the last the remaining 120, for a total of 600 in 3 blocks.
TEST_F(Minitx, AppendSpansBlocks140_240_120) {
    minitx_t m;
    minitx_start(&m, 3);
    std::vector<u8> src(600);
    // The byte pattern i*7 changes from byte to byte, so a byte misplaced across a block boundary
    // shows up in the comparison.
    for (size_t i = 0; i < src.size(); i++) src[i] = static_cast<u8>(i * 7);
    minitx_dbuf_append(m.log, src.data(), 100);
    minitx_dbuf_append(m.log, src.data() + 100, 500);
    EXPECT_EQ(minitx_dbuf_size(m.log), 600u);
    EXPECT_EQ(m.log->n_blocks, 3u);
    minitx_dbuf_block_t* b = minitx_dbuf_first_block(m.log);
    EXPECT_EQ(b->used, 240u);  // 100 + 140
    EXPECT_EQ(minitx_dbuf_block_next(b)->used, 240u);
    EXPECT_EQ(minitx_dbuf_block_next(minitx_dbuf_block_next(b))->used, 120u);
    EXPECT_EQ(dbuf_bytes(m.log), src);
    minitx_commit(&m);
}

TEST_F(Minitx, ReservationThatDoesNotFitLeavesTheTailForGood) {
    minitx_t m;
    minitx_start(&m, 3);
    // Leaves 5 free bytes in the first block; a 9-byte reservation does not fit there, so a second
    // block is started and the pointer is its data start.
    minitx_dbuf_push(m.log, MINITX_DBUF_DATA - 5);
    u8* p = minitx_dbuf_reserve(m.log, 9);
    EXPECT_EQ(m.log->n_blocks, 2u);
    EXPECT_EQ(p, m.log->last->data);
    EXPECT_EQ(minitx_dbuf_size(m.log), MINITX_DBUF_DATA - 5);  // nothing counted yet
    minitx_dbuf_block_t* blk;
    // Opening and closing 9 bytes counts the reservation. "abc" then brings the last block to 12
    // bytes, and the first block's 5-byte tail stays unused.
    minitx_dbuf_open(m.log, 9, &blk);
    minitx_dbuf_close(m.log, blk, 9);
    minitx_dbuf_append(m.log, "abc", 3);  // goes on in the new block, not into the 5 bytes
    EXPECT_EQ(m.log->first->used, MINITX_DBUF_DATA - 5);
    EXPECT_EQ(m.log->last->used, 12u);
    EXPECT_EQ(minitx_dbuf_size(m.log), MINITX_DBUF_DATA - 5 + 12);
    minitx_commit(&m);
}

TEST_F(Minitx, ManyBlocksComeFromTheHeapAndGoWithCommit) {
    minitx_t m;
    minitx_start(&m, 3);
    // Far more bytes than one block holds, so the chain must grow past the block that start
    // provides.
    std::vector<u8> src(20000, 0x5A);
    minitx_dbuf_append(m.log, src.data(), static_cast<u32>(src.size()));
    EXPECT_EQ(dbuf_bytes(m.log), src);
    minitx_commit(&m);  // the sanitizer run sees any block left behind
}

// Each condition of the hand-over flipped in turn: no redo, lsn unchanged,
// but every slot released and the heap freed.
TEST_F(Minitx, CommitHandsRedoOverOnlyWhenAllFiveHold) {
    struct flip_t {
        const char* what;
        void (*apply)(minitx_t*);
    };
    // Each row breaks one condition after the log has bytes. "none" breaks nothing, and "empty
    // log" breaks nothing but skips the append, so only "none" expects a hand-over.
    const flip_t flips[] = {
        {"none", [](minitx_t*) {}},
        {"subsystem absent", [](minitx_t*) { rlog3_sys_running = 0; }},
        {"database 1", [](minitx_t* m) { m->db_id = 1; }},
        {"temporary database", [](minitx_t* m) { m->db_id = 0x8003; }},
        {"run state 0", [](minitx_t*) { bak_run_state = BAK_RUN_IDLE; }},
        {"log mode 104", [](minitx_t* m) { m->log_mode = MINITX_LOG_NONE; }},
        {"empty log", [](minitx_t*) {}},
    };
    int fake = 0;
    for (const flip_t& f : flips) {
        SCOPED_TRACE(f.what);
        // SetUp and TearDown run per row, so a flipped global such as rlog3_sys_running or
        // bak_run_state does not leak into the next row.
        SetUp();
        minitx_t m;
        minitx_start(&m, 3);
        // A preset lsn of 77 that is still 77 after commit proves no hand-over happened; 0x1234
        // proves one did.
        m.lsn = 77;
        if (std::string(f.what) != "empty log") minitx_dbuf_append(m.log, "\x13\x05\x00", 3);
        minitx_memo_push(&m, &fake, MINITX_MEMO_PAGE_X);
        f.apply(&m);
        minitx_commit(&m);
        bool handed = std::string(f.what) == "none";
        EXPECT_EQ(g_seen.appends, handed ? 1 : 0);
        EXPECT_EQ(m.lsn, handed ? 0x1234u : 77u);
        ASSERT_EQ(g_seen.released.size(), 1u);
        // Release comes after the lsn update in commit, so the slot sees the new lsn whenever redo
        // was handed over.
        EXPECT_EQ(g_seen.release_lsn[0], m.lsn);  // the release sees the new lsn
        EXPECT_EQ(m.state, MINITX_STATE_COMMITTED);
        EXPECT_EQ(m.memo, nullptr);
        TearDown();
    }
}

TEST_F(Minitx, SecondCommitAndReenteredCommitAppendNothing) {
    int a = 0, b = 0;
    minitx_t m;
    minitx_start(&m, 3);
    minitx_dbuf_append(m.log, "\x1D\x05\x00\x89\x00", 5);
    minitx_memo_push(&m, &a, MINITX_MEMO_PAGE_FIX);
    minitx_memo_push(&m, &b, MINITX_MEMO_PAGE_S);
    // A commit entered from a release must neither append again nor release slots twice: appends
    // stays 1 and two releases are seen.
    g_seen.reenter = &m;  // each release commits the same mini-transaction again
    minitx_commit(&m);
    EXPECT_EQ(g_seen.appends, 1);
    EXPECT_EQ(g_seen.appended, knl_test::hex("1D 05 00 89 00"));
    EXPECT_EQ(g_seen.released.size(), 2u);
    g_seen.reenter = nullptr;
    // Committing an already committed mini-transaction does nothing.
    minitx_commit(&m);
    EXPECT_EQ(g_seen.appends, 1);
    EXPECT_EQ(g_seen.released.size(), 2u);
}

TEST_F(Minitx, ReleaseIsNewestFirstAndToASavepointOldestFirst) {
    int obj[40];
    minitx_t m;
    minitx_start(&m, 3);
    // More than one block of slots, so both walks cross a block boundary.
    for (int i = 0; i < 20; i++) minitx_memo_push(&m, &obj[i], MINITX_MEMO_PAGE_FIX);
    u32 sp = minitx_savepoint_get(&m);
    for (int i = 20; i < 40; i++) minitx_memo_push(&m, &obj[i], MINITX_MEMO_PAGE_X);
    // Releases only the 20 slots pushed after sp, oldest first (obj[20] to obj[39]); commit then
    // releases the other 20, newest first (obj[19] to obj[0]), and releases none twice.
    minitx_release_to_savepoint(&m, sp);
    ASSERT_EQ(g_seen.released.size(), 20u);
    for (int i = 0; i < 20; i++) EXPECT_EQ(g_seen.released[i], &obj[20 + i]);
    EXPECT_EQ(minitx_savepoint_get(&m), sp + 20 * sizeof(minitx_memo_slot_t));  // the memo never shrinks
    g_seen.released.clear();
    minitx_commit(&m);
    ASSERT_EQ(g_seen.released.size(), 20u);
    for (int i = 0; i < 20; i++) EXPECT_EQ(g_seen.released[i], &obj[19 - i]);
}

TEST_F(Minitx, MemoContainsSearchesNewestFirst) {
    int a = 0;
    minitx_t m;
    minitx_start(&m, 3);
    minitx_memo_push(&m, &a, MINITX_MEMO_PAGE_FIX);
    minitx_memo_push(&m, &a, MINITX_MEMO_PAGE_FIX);
    // A non-null value in s shows that a miss writes nullptr.
    minitx_memo_slot_t* s = reinterpret_cast<minitx_memo_slot_t*>(1);
    EXPECT_EQ(minitx_memo_contains(&m, &a, MINITX_MEMO_PAGE_X, &s), 0);
    EXPECT_EQ(s, nullptr);
    ASSERT_EQ(minitx_memo_contains(&m, &a, MINITX_MEMO_PAGE_FIX, &s), 1);
    // Both slots match; the one found is the second, one slot in, proving the search starts from
    // the newest.
    EXPECT_EQ(reinterpret_cast<u8*>(s), m.memo->first->data + sizeof(minitx_memo_slot_t));
    minitx_commit(&m);
}

TEST_F(Minitx, LatchSlotsAreSharedForEveryModeButOne) {
    latch_t l;
    latch_create(&l, __FILE__, __LINE__);
    // Modes 0, 2 and 3 each record an S-latch slot. A no-wait lock in the same mode adds a second
    // shared hold (s_count 2), and commit releases both so the latch is free.
    for (u32 mode : {0u, 2u, 3u}) {
        minitx_t m;
        minitx_start(&m, 3);
        minitx_latch_lock(&m, &l, mode);
        EXPECT_EQ(minitx_memo_contains(&m, &l, MINITX_MEMO_S_LATCH, nullptr), 1) << mode;
        minitx_memo_slot_t* s = minitx_latch_lock_nowait(&m, &l, mode);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->type, MINITX_MEMO_S_LATCH);
        EXPECT_EQ(l.s_count, 2u);
        minitx_commit(&m);
        EXPECT_EQ(l.state, LATCH_FREE) << mode;
    }
    // Mode 1 records an X-latch slot; another mini-transaction's no-wait request in mode 2 is then
    // refused.
    minitx_t m;
    minitx_start(&m, 3);
    minitx_latch_lock(&m, &l, 1);
    EXPECT_EQ(minitx_memo_contains(&m, &l, MINITX_MEMO_X_LATCH, nullptr), 1);
    minitx_t other;
    minitx_start(&other, 3);
    EXPECT_EQ(minitx_latch_lock_nowait(&other, &l, 2), nullptr);  // not granted: no slot
    // A savepoint of 0 means the memo is still empty.
    EXPECT_EQ(minitx_savepoint_get(&other), 0u);
    minitx_commit(&other);
    minitx_commit(&m);
    EXPECT_EQ(l.state, LATCH_FREE);
    latch_free(&l);
}

}  // namespace
