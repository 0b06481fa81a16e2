// Whole backup sets damaged the ways disks, copies and people damage them
// (bytes changed in the header, a descriptor page, a unit length or the data;
// the last piece cut short; a piece missing or two swapped; a wrong
// password), each in every form of set, then restored. Every case ends with a
// code of the restore, or with a restore whose damage the piece checksum
// reports; none crashes, and none writes anything outside the restored
// database's own files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <cstring>

#include "bak/bak_inspect.h"
#include "bak/bak_set.h"
#include "bak/res_restore.h"
#include "res_fixture.h"
#include "util/util_byte.h"

using res_test::form_t;
using res_test::PASSWORD;
using res_test::Restore;

namespace fs = std::filesystem;

namespace {

// Codes a damaged set may give.
const std::set<int> kSetCodes = {RES_ERR_TARGET,    RES_ERR_CHAIN,      RES_ERR_DESC,      RES_ERR_SET,
                                 RES_ERR_REDO_HDR,  RES_ERR_PAGE_SIZE,  RES_ERR_EXTENT_SIZE, RES_ERR_CASE_FLAG,
                                 RES_ERR_SYSTEM_WORD, RES_ERR_REDO_PAGE_SIZE, RES_ERR_UNICODE_FLAG,
                                 RES_ERR_DB_VERSION, RES_ERR_FORMAT,     RES_ERR_PIECES,    RES_ERR_IO,
                                 RES_ERR_DEC_INT64, RES_ERR_PASSWORD,   RES_ERR_UNCOMPRESS, RES_ERR_DECRYPT,
                                 RES_ERR_NO_DB,     RES_ERR_TARGET_OPEN};

// What tells that a file was written: its size and its modification time.
using file_map = std::map<std::string, std::pair<uintmax_t, fs::file_time_type>>;

// Every file under root but those the restore of DB1 may write: DB1's own
// folder of data and control files, and the trace log.
file_map outside_files(const std::string& root, const std::string& own) {
    file_map out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string p = e.path().string();
        if (!e.is_regular_file() || p.rfind(own, 0) == 0) continue;
        out[p] = {e.file_size(), e.last_write_time()};
    }
    return out;
}

// The set as its files hold it, and where its parts lie.
struct set_t {
    std::vector<std::string> pieces;
    std::vector<std::vector<uint8_t>> bytes;
    u64 ctl_start = 0;   // stream start of the control file image
    u64 data_start = 0;  // stream start of the first data file's region
    u64 data_length = 0;
    u32 file_count = 0;
};

set_t set_read(const std::string& path) {
    set_t s;
    bak_info_t info;
    EXPECT_EQ(bak_hdr_read(path.c_str(), &info), 1);
    s.file_count = info.file_count;
    util_list_t<bak_piece_node_t> pl;
    util_list_init(&pl);
    EXPECT_EQ(bak_piece_chain_read(path.c_str(), &pl), 1);
    for (bak_piece_node_t* n = pl.first; n != nullptr; n = n->next) {
        s.pieces.push_back(n->path);
        s.bytes.push_back(zt_test::read_file(n->path));
    }
    bak_piece_chain_free(&pl);
    const std::vector<uint8_t>& p0 = s.bytes.at(0);
    s.ctl_start = le_read_u64(p0.data() + BAK_PAGE_SIZE + BAK_DESC_OFF_STREAM_START);
    s.data_start = le_read_u64(p0.data() + 2 * BAK_PAGE_SIZE + BAK_DESC_OFF_STREAM_START);
    s.data_length = le_read_u64(p0.data() + 2 * BAK_PAGE_SIZE + BAK_DESC_OFF_LENGTH);
    return s;
}

void set_write(const set_t& s) {
    for (size_t k = 0; k < s.pieces.size(); k++) ASSERT_TRUE(zt_test::write_file(s.pieces[k], s.bytes[k].data(), s.bytes[k].size()));
}

// One way of damaging a set: it changes the set's files (a copy of them in
// memory, written back afterwards) and may choose the password.
struct damage_t {
    const char* what;
    // Whether the piece checksum covers the change: then dll_bak_file_check
    // must report it.
    bool summed;
    std::function<void(set_t*)> apply;
    const char* password = PASSWORD;
    // Found by the checks of the set, before the database's files change.
    bool early = false;
};

void flip(set_t* s, size_t piece, u64 offset, uint8_t mask = 0xFF) {
    ASSERT_LT(offset, s->bytes.at(piece).size());
    s->bytes[piece][offset] ^= mask;
}

void put32(set_t* s, size_t piece, u64 offset, u32 v) { le_write_u32(s->bytes.at(piece).data() + offset, v); }
void put64(set_t* s, size_t piece, u64 offset, u64 v) { le_write_u64(s->bytes.at(piece).data() + offset, v); }
u64 get64(const set_t* s, size_t piece, u64 offset) { return le_read_u64(s->bytes.at(piece).data() + offset); }

// The damage cases of a one-piece set.
std::vector<damage_t> one_piece_damages(form_t form, const set_t& clean) {
    const u64 desc_ctl = BAK_PAGE_SIZE, desc_data = 2 * BAK_PAGE_SIZE;
    const u64 size = clean.bytes[0].size();
    std::vector<damage_t> d = {
        {"header mark", true, [](set_t* s) { flip(s, 0, BAK_HDR_OFF_MARK); }},
        {"header format version", true, [](set_t* s) { flip(s, 0, BAK_HDR_OFF_VERSION); }},
        {"header database name", true, [](set_t* s) { flip(s, 0, BAK_HDR_OFF_DB_NAME, 0x20); }},
        {"header database stamp", true, [](set_t* s) { flip(s, 0, BAK_HDR_OFF_DB_STAMP); }},
        {"header file count up", true,
         [](set_t* s) { put32(s, 0, BAK_HDR_OFF_FILE_COUNT, s->file_count + 1); }},
        {"header file count zero", true, [](set_t* s) { put32(s, 0, BAK_HDR_OFF_FILE_COUNT, 0); }},
        {"header page size", true, [](set_t* s) { flip(s, 0, BAK_HDR_OFF_PAGE_SIZE + 1, 0x10); }},
        {"header compress flag", false, [](set_t* s) { flip(s, 0, BAK_HDR_OFF_COMPRESS, 0x01); }},
        {"header encryption type", false, [](set_t* s) { flip(s, 0, BAK_HDR_OFF_ENC_TYPE, 0x03); }},
        {"header password check", false, [](set_t* s) { flip(s, 0, BAK_HDR_OFF_PWD_DIGEST + 3); }},
        // Not summed either, but the control image holds the key sealed too.
        {"header sealed key", false, [](set_t* s) { flip(s, 0, BAK_HDR_OFF_DB_KEY + 5); }, PASSWORD, true},
        {"header stream end short", true,
         [](set_t* s) { put64(s, 0, BAK_HDR_OFF_STREAM_END, get64(s, 0, BAK_HDR_OFF_STREAM_END) - 512); }},
        {"header stream end long", true,
         [](set_t* s) { put64(s, 0, BAK_HDR_OFF_STREAM_END, get64(s, 0, BAK_HDR_OFF_STREAM_END) + 4096); }},
        {"header piece count", true, [](set_t* s) { put32(s, 0, BAK_HDR_OFF_PIECE_COUNT, 2); }},
        {"header piece number", true, [](set_t* s) { put32(s, 0, BAK_HDR_OFF_PIECE_NO, 1); }},
        {"header name count", true, [](set_t* s) { put32(s, 0, BAK_HDR_OFF_NAME_COUNT, 16); }},
        {"control descriptor type", true, [=](set_t* s) { put32(s, 0, desc_ctl + BAK_DESC_OFF_TYPE, BAK_FILE_DATA); }},
        {"control descriptor start", true, [=](set_t* s) { flip(s, 0, desc_ctl + BAK_DESC_OFF_STREAM_START + 1, 0x10); }},
        {"data descriptor start", true, [=](set_t* s) { flip(s, 0, desc_data + BAK_DESC_OFF_STREAM_START + 1, 0x02); }},
        {"data descriptor length long", true,
         [=](set_t* s) { put64(s, 0, desc_data + BAK_DESC_OFF_LENGTH, s->data_length + 1048576); }},
        {"data descriptor length short", true,
         [=](set_t* s) { put64(s, 0, desc_data + BAK_DESC_OFF_LENGTH, s->data_length - 512); }},
        {"data descriptor file id", true, [=](set_t* s) { flip(s, 0, desc_data + BAK_DESC_OFF_FILE_ID, 0x01); }},
        {"data descriptor group id", true, [=](set_t* s) { flip(s, 0, desc_data + BAK_DESC_OFF_GROUP_ID, 0x04); }},
        {"data descriptor type", true, [=](set_t* s) { put32(s, 0, desc_data + BAK_DESC_OFF_TYPE, BAK_FILE_RLOG); }},
        {"data descriptor size", true, [=](set_t* s) { flip(s, 0, desc_data + BAK_DESC_OFF_OS_SIZE + 2, 0x40); }},
        {"control image group count", true, [](set_t* s) { flip(s, 0, s->ctl_start + 664, 0x08); }},
        {"control image file page", true, [](set_t* s) { flip(s, 0, s->ctl_start + 2 * BAK_PAGE_SIZE, 0x01); }},
        // The first stored word: a unit length in a compressed set, the
        // group and file ids of the first page in any other.
        {"unit length", true, [](set_t* s) { flip(s, 0, s->data_start + 1, 0x40); }},
        {"unit length high", true, [](set_t* s) { flip(s, 0, s->data_start + 3, 0x01); }},
        {"data middle", true, [](set_t* s) { flip(s, 0, s->data_start + s->data_length / 2, 0x5A); }},
        {"data page number", true, [](set_t* s) { flip(s, 0, s->data_start + 3 * 8192 + 4, 0x01); }},
        {"region tail", true, [](set_t* s) { flip(s, 0, s->data_start + s->data_length - 1, 0x01); }},
    };
    for (u64 cut : {u64{0}, u64{100}, u64{BAK_PAGE_SIZE}, u64{BAK_PAGE_SIZE} * (clean.file_count + 1) - 1,
                    clean.data_start + 1000, size / 2, size - 512, size - 1}) {
        d.push_back({"cut", true, [cut](set_t* s) { s->bytes[0].resize(cut); }});
    }
    if (form.enc_type != 0) {
        d.push_back({"wrong password", false, [](set_t*) {}, "not the password"});
        d.push_back({"empty password", false, [](set_t*) {}, ""});
    }
    return d;
}

class RestoreCorrupt : public Restore {
protected:
    void SetUp() override {
        Restore::SetUp();
        opts.db_count = 2;  // DB2 stands beside and must stay as it is
        opts.data_file_bytes = 1u << 20;
        opts.roll_file_bytes = 512u << 10;
        opts.redo_file_bytes = 256u << 10;
    }

    std::string own_folder() const { return std::string(paths.data) + "/" + res_test::DB + "/"; }

    // Restores the damaged set and judges the outcome; the outcome's code.
    // The database's pages are damaged first, so that a restore that leaves
    // a file out is seen.
    int run(const damage_t& d, const std::string& set, const std::string& snap) {
        SCOPED_TRACE(d.what);
        for (const sample_file_t& f : files()) {
            if (f.group_id != SAMPLE_GROUP_RLOG) overwrite_pages(f.path, 1, 2);
        }
        file_map before = outside_files(root, own_folder());
        file_map own_before = outside_files(own_folder(), "//");
        const char* pwd = d.password;
        int rc = restore(set, 0, [pwd] { dll_res_set_password(pwd); });
        // A change the piece checksum covers is refused before the database
        // changes, like every damage the set's own checks find.
        if (d.early || d.summed) {
            EXPECT_NE(rc, 0);
            EXPECT_TRUE(outside_files(own_folder(), "//") == own_before) << "the database changed";
        }
        EXPECT_TRUE(rc == 0 || kSetCodes.count(rc) == 1) << "code " << rc;
        file_map after = outside_files(root, own_folder());
        for (const auto& [p, b] : after) {
            auto it = before.find(p);
            EXPECT_TRUE(it != before.end()) << "made " << p;
            if (it != before.end()) {
                EXPECT_TRUE(it->second == b) << "changed " << p;
            }
        }
        EXPECT_EQ(after.size(), before.size());
        if (rc == 0) {
            // Not found by the restore: the set still held the database.
            EXPECT_EQ(differences(snap, false), 0u) << "restored a damaged set unnoticed";
        }
        return rc;
    }
};

struct form_case {
    const char* name;
    form_t form;
};

class RestoreCorruptForms : public RestoreCorrupt, public ::testing::WithParamInterface<form_case> {};

TEST_P(RestoreCorruptForms, EveryDamageEndsWithACodeOrAChecksumThatTellsIt) {
    const form_t form = GetParam().form;
    make();
    ASSERT_EQ(backup("full", 0, form), 0);
    const std::string set = set_path("full");
    std::string snap = snapshot("full");
    const set_t clean = set_read(set);
    ASSERT_EQ(clean.pieces.size(), 1u);
    for (const damage_t& d : one_piece_damages(form, clean)) {
        set_t s = clean;
        d.apply(&s);
        set_write(s);
        if (d.summed && s.bytes[0].size() >= BAK_PAGE_SIZE) {
            EXPECT_EQ(dll_bak_file_check(set.c_str()), 0) << d.what;
        }
        run(d, set, snap);
        set_write(clean);
    }
    // The clean set still restores the database whole.
    ASSERT_EQ(restore(set), 0);
    EXPECT_EQ(differences(snap), 0u);
}

// A set of several pieces: pieces cut, missing, swapped, renumbered or taken
// from another set of the same database.
TEST_F(RestoreCorrupt, DamagedPiecesOfALongSetEndWithACode) {
    opts.db_count = 1;
    opts.data_files = 3;
    opts.data_file_bytes = 12u << 20;
    opts.used = 0.95;
    opts.nouse = 0;
    // A log in proportion to 36 MiB of data: the change goes through it
    // without checkpoints on the way.
    opts.redo_file_bytes = 4u << 20;
    make();
    ASSERT_EQ(backup("full", 0, {0, 2}, 16), 0);
    const std::string set = set_path("full");
    std::string snap = snapshot("full");
    const set_t clean = set_read(set);
    ASSERT_GE(clean.pieces.size(), 3u);
    change(5);
    ASSERT_EQ(backup("other", 0, {0, 2}, 16), 0);
    const set_t other = set_read(set_path("other"));
    ASSERT_EQ(other.pieces.size(), clean.pieces.size());

    const size_t last = clean.pieces.size() - 1;
    const u64 last_size = clean.bytes[last].size();
    // Each is refused with a code; none of them is a change the checksum of
    // the piece alone would see.
    std::vector<damage_t> refused = {
        {"piece 1 missing", false, [](set_t* s) { s->bytes[1].clear(); }, PASSWORD, true},
        {"pieces 1 and 2 swapped", false, [](set_t* s) { std::swap(s->bytes[1], s->bytes[2]); }, PASSWORD, true},
        {"piece 1 of the other set", false, [&](set_t* s) { s->bytes[1] = other.bytes[1]; }, PASSWORD, true},
        {"piece 1 numbered 2", true, [](set_t* s) { put32(s, 1, BAK_HDR_OFF_PIECE_NO, 2); }, PASSWORD, true},
        {"piece 1 of another count", true, [](set_t* s) { put32(s, 1, BAK_HDR_OFF_PIECE_COUNT, 9); }, PASSWORD, true},
        {"piece 1 of another stamp", true, [](set_t* s) { flip(s, 1, BAK_HDR_OFF_DB_STAMP, 0x01); }, PASSWORD, true},
        {"piece 1 stream end short", true,
         [](set_t* s) { put64(s, 1, BAK_HDR_OFF_STREAM_END, get64(s, 1, BAK_HDR_OFF_STREAM_END) - 1048576); }},
        {"piece 0 names another piece 1", true, [](set_t* s) { flip(s, 0, BAK_HDR_OFF_NAME_SLOTS + 128 + 2, 0x01); },
         PASSWORD, true},
        {"piece 1 cut", true, [](set_t* s) { s->bytes[1].resize(s->bytes[1].size() / 2); }, PASSWORD, true},
    };
    for (u64 cut : {u64{0}, u64{2048}, u64{BAK_PAGE_SIZE}, u64{BAK_PAGE_SIZE} + 512, last_size / 2, last_size - 512})
        refused.push_back({"last piece cut", true, [=](set_t* s) { s->bytes[last].resize(cut); }, PASSWORD, true});
    const damage_t data = {"middle of piece 1", true, [](set_t* s) { flip(s, 1, s->bytes[1].size() / 2, 0x10); }};
    auto apply = [&](const damage_t& d) {
        set_t s = clean;
        d.apply(&s);
        set_write(s);
        // A piece emptied here stands for one that is gone.
        for (size_t k = 0; k < s.pieces.size(); k++) {
            if (s.bytes[k].empty() && strstr(d.what, "missing") != nullptr) fs::remove(s.pieces[k]);
        }
    };
    for (const damage_t& d : refused) {
        apply(d);
        EXPECT_NE(run(d, set, snap), 0) << d.what;
        set_write(clean);
    }
    apply(data);
    run(data, set, snap);
    set_write(clean);
    ASSERT_EQ(restore(set), 0);
    EXPECT_EQ(differences(snap), 0u);
}

INSTANTIATE_TEST_SUITE_P(Forms, RestoreCorruptForms,
                         ::testing::Values(form_case{"plain", {0, 0}}, form_case{"compressed", {1, 0}},
                                           form_case{"encrypted", {0, 2}}, form_case{"compressed_encrypted", {1, 2}},
                                           form_case{"first_page", {1, 1}}),
                         [](const ::testing::TestParamInfo<form_case>& i) { return std::string(i.param.name); });

}  // namespace
