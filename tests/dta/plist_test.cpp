// Lists on pages: the operations on a table of list shapes, links walked
// both ways, the logged writes of an append in their order, the null
// address, and an address outside its page.
#include <gtest/gtest.h>

#include <vector>

#include "dta/plist.h"
#include "knl/buf3.h"
#include "knl/minitx.h"
#include "knl/redo_rec.h"
#include "space_test_util.h"
#include "util/util_byte.h"

namespace {

using space_test::DB;

// Nodes of the lists live in pages of group 3, so that a neighbour fetched
// in any other group would be a page never made.
constexpr u16 G = 3;
constexpr u32 BASE_OFF = 100;

struct Node {
    u16 file;
    u32 page;
    u16 offset;
};

// Four nodes on three pages of two files; the base on a page of its own.
constexpr Node kNodes[] = {{1, 5, 200}, {1, 5, 300}, {2, 9, 500}, {1, 7, 4080}};

class Plist : public space_test::PagePool {
public:
    void SetUp() override {
        PagePool::SetUp();
        minitx_t m;
        minitx_start(&m, DB);
        plist_base_init(&m, buf3_page_create(&m, G, 0, 0) + BASE_OFF);
        for (const Node& n : kNodes) buf3_page_create(&m, G, n.file, n.page);
        minitx_commit(&m);
    }

    u8* page(minitx_t* m, u16 file, u32 p) {
        page_addr_t a = {G, file, p};
        return buf3_page_get(m, &a, BUF3_GET_WAIT, BUF3_LATCH_X);
    }
    plist_base_t* base(minitx_t* m) { return page(m, 0, 0) + BASE_OFF; }
    plist_node_t* node(minitx_t* m, int i) { return page(m, kNodes[i].file, kNodes[i].page) + kNodes[i].offset; }

    // The list walked forwards, each back link checked, and its last node
    // and length checked against the base: node indexes.
    std::vector<int> walk() {
        minitx_t m;
        minitx_start(&m, DB);
        std::vector<int> out;
        plist_base_t* b = base(&m);
        plist_addr_t at = plist_first_get(&m, b), prev = PLIST_ADDR_NULL;
        while (!plist_addr_is_null(at) && out.size() <= 4) {
            int i = -1;
            for (int k = 0; k < 4; k++)
                if (kNodes[k].file == at.file_id && kNodes[k].page == at.page_no && kNodes[k].offset == at.offset) i = k;
            EXPECT_NE(i, -1) << "a link to no node";
            if (i < 0) break;
            plist_node_t* n = node(&m, i);
            EXPECT_EQ(plist_addr_cmp(plist_prev_get(&m, n), prev), 0) << "back link of node " << i;
            out.push_back(i);
            prev = at;
            at = plist_next_get(&m, n);
        }
        EXPECT_EQ(plist_addr_cmp(plist_last_get(&m, b), prev), 0);
        EXPECT_EQ(plist_len_get(&m, b), out.size());
        minitx_commit(&m);
        return out;
    }

    // One operation in a mini-transaction of its own.
    template <typename F>
    void op(F f) {
        minitx_t m;
        minitx_start(&m, DB);
        f(&m);
        minitx_commit(&m);
    }
};

TEST_F(Plist, OperationsOnEveryShape) {
    // Add to an empty list: first and last are the node, its links null.
    op([&](minitx_t* m) { plist_add_last(m, base(m), node(m, 0)); });
    EXPECT_EQ(walk(), (std::vector<int>{0}));
    op([&](minitx_t* m) {
        EXPECT_TRUE(plist_addr_is_null(plist_prev_get(m, node(m, 0))));
        EXPECT_TRUE(plist_addr_is_null(plist_next_get(m, node(m, 0))));
    });
    // Remove the only node: an empty list, the node keeps its (null) links.
    op([&](minitx_t* m) { plist_remove(m, base(m), node(m, 0)); });
    EXPECT_EQ(walk(), std::vector<int>{});
    op([&](minitx_t* m) {
        EXPECT_TRUE(plist_addr_is_null(plist_first_get(m, base(m))));
        EXPECT_TRUE(plist_addr_is_null(plist_next_get(m, node(m, 0))));
    });

    struct Step {
        const char* what;
        void (*f)(Plist*, minitx_t*);
        std::vector<int> after;
    } steps[] = {
        {"add first to empty", [](Plist* t, minitx_t* m) { plist_add_first(m, t->base(m), t->node(m, 1)); }, {1}},
        {"add last", [](Plist* t, minitx_t* m) { plist_add_last(m, t->base(m), t->node(m, 2)); }, {1, 2}},
        {"add first", [](Plist* t, minitx_t* m) { plist_add_first(m, t->base(m), t->node(m, 0)); }, {0, 1, 2}},
        {"insert before the middle",
         [](Plist* t, minitx_t* m) { plist_insert_before(m, t->base(m), t->node(m, 3), t->node(m, 2)); },
         {0, 1, 3, 2}},
        {"remove the middle", [](Plist* t, minitx_t* m) { plist_remove(m, t->base(m), t->node(m, 1)); }, {0, 3, 2}},
        {"remove the last", [](Plist* t, minitx_t* m) { plist_remove(m, t->base(m), t->node(m, 2)); }, {0, 3}},
        {"remove the first", [](Plist* t, minitx_t* m) { plist_remove(m, t->base(m), t->node(m, 0)); }, {3}},
        {"insert before the first (as add first)",
         [](Plist* t, minitx_t* m) { plist_insert_before(m, t->base(m), t->node(m, 2), t->node(m, 3)); },
         {2, 3}},
    };
    for (const Step& s : steps) {
        op([&](minitx_t* m) { s.f(this, m); });
        EXPECT_EQ(walk(), s.after) << s.what;
    }
    // The last node of a longer list removed: its predecessor is last, with
    // a null next.
    op([&](minitx_t* m) {
        EXPECT_EQ(plist_addr_cmp(plist_last_get(m, base(m)), plist_node_addr(node(m, 3))), 0);
        EXPECT_TRUE(plist_addr_is_null(plist_next_get(m, node(m, 3))));
    });
}

TEST_F(Plist, AnAppendLogsItsWritesInOrder) {
    op([&](minitx_t* m) { plist_add_last(m, base(m), node(m, 0)); });
    minitx_t m;
    minitx_start(&m, DB);
    plist_add_last(&m, base(&m), node(&m, 2));
    // Files and offsets are u16 writes (type 2), pages and the length u32
    // writes (type 3: none of them is 0).
    struct Want {
        u16 file;
        u32 page;
        u16 offset;
        u8 type;
    } want[] = {
        {2, 9, 500, 2}, {2, 9, 502, 3}, {2, 9, 506, 2},  // node 2: prev null
        {2, 9, 508, 2}, {2, 9, 510, 3}, {2, 9, 514, 2},  // then next null
        {0, 0, 112, 2}, {0, 0, 114, 3}, {0, 0, 118, 2},  // last of the base = node 2
        {2, 9, 500, 2}, {2, 9, 502, 3}, {2, 9, 506, 2},  // prev of node 2 = node 0
        {1, 5, 208, 2}, {1, 5, 210, 3}, {1, 5, 214, 2},  // next of node 0 = node 2
        {0, 0, 100, 3},                                  // length 2
    };
    std::vector<space_test::rec_t> got = space_test::records(&m);
    ASSERT_EQ(got.size(), sizeof want / sizeof want[0]);
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].addr.group_id, G);
        EXPECT_EQ(got[i].addr.file_id, want[i].file);
        EXPECT_EQ(got[i].addr.page_no, want[i].page);
        EXPECT_EQ(got[i].offset, want[i].offset);
        EXPECT_EQ(got[i].type, want[i].type);
    }
    minitx_commit(&m);
    EXPECT_EQ(walk(), (std::vector<int>{0, 2}));
}

// Every other operation on a list of nodes 0 and 1, its logged writes read
// back in order: which page and byte each one writes. An address field is
// three writes (file, page, offset); a length is one.
TEST_F(Plist, EveryOperationLogsItsWritesInOrder) {
    struct W {
        int node;  // -1: the base's page
        u16 at;    // byte in the node (or in the base)
        bool addr;
    };
    constexpr W LEN = {-1, 0, false}, FIRST = {-1, 4, true}, LAST = {-1, 12, true};
    auto prev = [](int n) { return W{n, 0, true}; };
    auto next = [](int n) { return W{n, 8, true}; };
    struct Case {
        const char* what;
        std::vector<int> before;
        void (*f)(Plist*, minitx_t*);
        std::vector<W> writes;
        std::vector<int> after;
    } cases[] = {
        {"add first", {0, 1}, [](Plist* t, minitx_t* m) { plist_add_first(m, t->base(m), t->node(m, 2)); },
         {prev(2), next(2), FIRST, next(2), prev(0), LEN}, {2, 0, 1}},
        {"add first to empty", {}, [](Plist* t, minitx_t* m) { plist_add_first(m, t->base(m), t->node(m, 2)); },
         {prev(2), next(2), LAST, FIRST, LEN}, {2}},
        {"insert before the second",
         {0, 1},
         [](Plist* t, minitx_t* m) { plist_insert_before(m, t->base(m), t->node(m, 3), t->node(m, 1)); },
         {prev(3), next(3), next(3), prev(3), next(0), prev(1), LEN},
         {0, 3, 1}},
        // The node's links are made null once for the insert and once more
        // for the add first it turns into.
        {"insert before the first",
         {0, 1},
         [](Plist* t, minitx_t* m) { plist_insert_before(m, t->base(m), t->node(m, 2), t->node(m, 0)); },
         {prev(2), next(2), prev(2), next(2), FIRST, next(2), prev(0), LEN},
         {2, 0, 1}},
        {"remove the middle", {0, 3, 1}, [](Plist* t, minitx_t* m) { plist_remove(m, t->base(m), t->node(m, 3)); },
         {next(0), prev(1), LEN}, {0, 1}},
        {"remove the last", {0, 1}, [](Plist* t, minitx_t* m) { plist_remove(m, t->base(m), t->node(m, 1)); },
         {LAST, next(0), LEN}, {0}},
        {"remove the first", {0, 1}, [](Plist* t, minitx_t* m) { plist_remove(m, t->base(m), t->node(m, 0)); },
         {FIRST, prev(1), LEN}, {1}},
        {"remove the only node", {2}, [](Plist* t, minitx_t* m) { plist_remove(m, t->base(m), t->node(m, 2)); },
         {FIRST, LAST, LEN}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        op([&](minitx_t* m) {
            plist_base_init(m, base(m));
            for (int n : c.before) plist_add_last(m, base(m), node(m, n));
        });
        ASSERT_EQ(walk(), c.before);
        minitx_t m;
        minitx_start(&m, DB);
        c.f(this, &m);
        std::vector<space_test::rec_t> got = space_test::records(&m);
        minitx_commit(&m);
        std::vector<space_test::rec_t> want;
        for (const W& w : c.writes) {
            u16 file = w.node < 0 ? 0 : kNodes[w.node].file;
            u32 page = w.node < 0 ? 0 : kNodes[w.node].page;
            u16 at = static_cast<u16>((w.node < 0 ? BASE_OFF : kNodes[w.node].offset) + w.at);
            if (w.addr) {
                for (u16 d : {0, 2, 6}) want.push_back({0, {G, file, page}, static_cast<u16>(at + d)});
            } else {
                want.push_back({0, {G, file, page}, at});
            }
        }
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].addr.group_id, G);
            EXPECT_EQ(got[i].addr.file_id, want[i].addr.file_id);
            EXPECT_EQ(got[i].addr.page_no, want[i].addr.page_no);
            EXPECT_EQ(got[i].offset, want[i].offset);
        }
        EXPECT_EQ(walk(), c.after);
    }
}

TEST_F(Plist, AFileOfFFFFIsNullWhateverTheRest) {
    op([&](minitx_t* m) {
        u8* p = base(m);
        // First: file 0xFFFF, page 7, offset 200.
        minitx_write_u16(m, p + 4, 0xFFFF);
        minitx_write_u32(m, p + 6, 7);
        minitx_write_u16(m, p + 10, 200);
        plist_addr_t a = plist_first_get(m, p);
        EXPECT_TRUE(plist_addr_is_null(a));
        EXPECT_EQ(a.page_no, 7u);
        EXPECT_TRUE(plist_addr_is_null(plist_addr_null));
        // An address read from literal bytes.
        u8 raw[8] = {0x02, 0x00, 0x09, 0x00, 0x00, 0x00, 0xF4, 0x01};
        plist_addr_t b = plist_addr_read(raw);
        EXPECT_EQ(b.file_id, 2);
        EXPECT_EQ(b.page_no, 9u);
        EXPECT_EQ(b.offset, 500);
        EXPECT_FALSE(plist_addr_is_null(b));
    });
}

TEST_F(Plist, AnAddressOutsideItsPageHalts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The last node of the table ends at byte 4096, the page's end; one byte
    // further is outside it.
    op([&](minitx_t* m) {
        EXPECT_EQ(plist_addr_to_ptr(m, G, 1, 7, 4080, BUF3_LATCH_X), page(m, 1, 7) + 4080);
    });
    EXPECT_EXIT(
        {
            minitx_t m;
            minitx_start(&m, DB);
            plist_addr_to_ptr(&m, G, 1, 7, 4081, BUF3_LATCH_X);
        },
        ::testing::ExitedWithCode(255), "list address outside its page: database 5, group 3, file 1, page 7, offset 4081");
}

}  // namespace
