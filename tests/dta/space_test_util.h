// Fixtures of the on-page list and file-space tests: a pool of a few frames
// with no file behind it, a started engine with one empty file group, and a
// reader of the redo records a mini-transaction has collected.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dta/dta_layout.h"
#include "dta/plist.h"
#include "knl/minitx.h"
#include "test_dir.h"

namespace space_test {

// The database of both fixtures; it keeps redo.
inline constexpr u16 DB = 5;

// One redo record of a mini-transaction, as the parser reads it.
struct rec_t {
    u8 type;
    page_addr_t addr;
    u16 offset;  // the page offset the record writes at (none for type 10)
};

// Every record the mini-transaction's log holds, in order; a log that does
// not parse whole fails the test.
std::vector<rec_t> records(const minitx_t* mtr);

// A pool of 64 frames (of 4096 bytes unless set) whose page reads give zeros and whose writes complete
// at once: pages are made with buf3_page_create and never leave it.
class PagePool : public zt_test::DirTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // The page size, set before SetUp.
    u32 page_size_ = 4096;
};

// The engine started over an empty group 0 ("MAIN") of database DB, with
// the geometry given before SetUp.
class SpaceTest : public zt_test::DirTest {
protected:
    void SetUp() override;
    void TearDown() override;
    u32 page_size_ = 4096;
    u32 extent_ = 8;
    u32 frames_ = 256;
    // The path of file k of group 0.
    std::string path(u32 k) const { return dir.path("f" + std::to_string(k) + ".dbf"); }
    // Adds file k (the group's next) of `pages` pages.
    void add(u32 k, u32 pages);
    // Writes every page of the database back and reads file k.
    std::vector<u8> bytes(u32 k);
};

// Descriptor of extent x of a file image, given the geometry in force.
const u8* xdesc_of(const std::vector<u8>& image, u32 page_size, u32 x);

}  // namespace space_test
