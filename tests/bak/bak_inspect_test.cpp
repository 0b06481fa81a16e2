/*
 * Tests the backup-set readers by writing sets with the bak_test helpers, then changing bytes on
 * disk and checking that each reader accepts or refuses the result. The readers covered are the
 * piece checksum check, header info, the file descriptor list, type names, the piece chain walk
 * that follows names stored in piece headers, set deletion, the path split and join helpers, and
 * key sealing through the crypto engine. Header fields are read and written at raw offsets: piece
 * number at 2048, stream end at 2052, piece count at 2060, name count at 2064, and fifteen
 * 128-byte name slots from 2068.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bak/bak_inspect.h"
#include "bak/bak_set.h"
#include "bak_test_writer.h"
#include "crypto/ceng.h"
#include "test_dir.h"
#include "util/util_byte.h"
#include "ztback.h"

namespace {

using zt_test::DirTest;

// Each byte is seed XOR k*7, cut to a byte, so the data depends on its position; for example, seed
// 9 at k = 1 gives 9 ^ 7 = 14.
std::vector<u8> region(size_t n, u8 seed) {
    std::vector<u8> v(n);
    for (size_t k = 0; k < n; k++) v[k] = static_cast<u8>(seed ^ (k * 7));
    return v;
}

// A set whose stream holds `pieces` x 512 bytes, so every piece has data.
bak_test::written_set chain_set(const std::string& folder, u32 pieces) {
    // A single control file of 512*pieces bytes, so with pieces = 3 the stream is 1536 bytes and
    // each piece carries one 512-byte part.
    std::vector<bak_test::set_file> files = {
        {BAK_FILE_CTL, BAK_CTL_FILE_ID, BAK_CTL_GROUP_ID, "/db/a.ctl", 512ull * pieces, region(512ull * pieces, 9)}};
    return bak_test::write_set(folder, "full", bak_test::sample_info("SALES", "full"), files, pieces, 512);
}

// Toggles the low bit of one byte and rewrites the file; a second call with the same offset
// restores it, which the tests use to undo each change.
void flip(const std::string& path, u64 offset) {
    std::vector<u8> d = zt_test::read_file(path);
    ASSERT_LT(offset, d.size());
    d[offset] ^= 0x01;
    ASSERT_TRUE(zt_test::write_file(path, d.data(), d.size()));
}

// Groups the tests of dll_bak_file_check, which returns 1 for a sound piece and 0 otherwise.
class SetCheck : public DirTest {};

TEST_F(SetCheck, SoundPieceAndSingleByteChanges) {
    // One piece holds the whole sample set, so pieces[0] is the only file checked.
    auto set = bak_test::write_set(".", "s", bak_test::sample_info("SALES", "full"), bak_test::sample_files(), 1, 1 << 20);
    const std::string p = set.pieces[0];
    ASSERT_EQ(dll_bak_file_check(p.c_str()), 1);
    const u64 size = zt_test::file_size(p);
    // A case with sound = 1 is a change the check does not catch: bytes 1024..2047, other than
    // 1510, lie outside what the sum covers, while bytes below 1024, byte 1510, and every byte
    // from 2048 to the last are covered.
    struct {
        u64 offset;
        int sound;
    } cases[] = {{2, 0},    {10, 0},   {1023, 0},  {1024, 1},    {1502, 1},     {1522, 1},
                 {1538, 1}, {2047, 1}, {1510, 0},  {2048, 0},    {4095, 0},     {4096, 0},
                 {4096 * 4, 0}, {size - 1, 0}};
    // Flipping back after each check makes every case start from the untouched file; the check
    // that follows the loop proves the file was restored.
    for (const auto& c : cases) {
        flip(p, c.offset);
        EXPECT_EQ(dll_bak_file_check(p.c_str()), c.sound) << "offset " << c.offset;
        flip(p, c.offset);
    }
    ASSERT_EQ(dll_bak_file_check(p.c_str()), 1);
    // A null path or a file that cannot be opened gives 0, not a sound result.
    EXPECT_EQ(dll_bak_file_check(nullptr), 0);
    EXPECT_EQ(dll_bak_file_check("missing.bak"), 0);
}

TEST_F(SetCheck, SizeNotAMultipleOf512FailsEvenWithAMatchingSum) {
    auto set = bak_test::write_set(".", "s", bak_test::sample_info("SALES", "full"), bak_test::sample_files(), 1, 1 << 20);
    std::vector<u8> d = zt_test::read_file(set.pieces[0]);
    d.insert(d.end(), 4, 0);  // a zero word leaves the sum as it was
    ASSERT_TRUE(zt_test::write_file(set.pieces[0], d.data(), d.size()));
    // Four zero bytes keep the sum, but the size is no longer a multiple of 512, so the piece is
    // refused on size alone.
    EXPECT_EQ(dll_bak_file_check(set.pieces[0].c_str()), 0);
    // 4 + 508 = 512 zero bytes make the size a multiple of 512 again, and zeros still leave the
    // sum unchanged, so the piece passes.
    d.insert(d.end(), 508, 0);
    ASSERT_TRUE(zt_test::write_file(set.pieces[0], d.data(), d.size()));
    EXPECT_EQ(dll_bak_file_check(set.pieces[0].c_str()), 1);
}

// Each piece is checked against the sum in its own header, so damage to one piece never changes
// the result for another.
TEST_F(SetCheck, LaterPieceIsCheckedAgainstItsOwnHeader) {
    auto set = chain_set(".", 3);
    for (const auto& p : set.pieces) EXPECT_EQ(dll_bak_file_check(p.c_str()), 1) << p;
    // A change in piece 0's data fails piece 0, while piece 1, checked next, still passes.
    flip(set.pieces[0], 5000);
    EXPECT_EQ(dll_bak_file_check(set.pieces[0].c_str()), 0);
    EXPECT_EQ(dll_bak_file_check(set.pieces[1].c_str()), 1);
    flip(set.pieces[1], 4096);
    EXPECT_EQ(dll_bak_file_check(set.pieces[1].c_str()), 0);
    EXPECT_EQ(dll_bak_file_check(set.pieces[2].c_str()), 1);
}

TEST_F(SetCheck, PieceOverFourGigabytesIsFoldedWhole) {
    // A sparse piece: its one data word lies past 2^32, where a 32-bit
    // offset would never reach.
    const u64 word_at = (1ull << 32) + 8192;
    // The file ends 4096 bytes past the word, so the word lies inside it and the bytes after it
    // are zeros.
    const u64 size = word_at + 4096;
    u8 hdr[BAK_PAGE_SIZE] = {};
    bak_info_t info = bak_test::sample_info("BIG", "full");
    // With no files listed, the only data the sum must cover is the one word.
    info.file_count = 0;
    bak_hdr_mark_set(hdr, reinterpret_cast<const u8*>(BAK_HDR_MARK));
    bak_hdr_fill(hdr, &info);
    bak_hdr_piece_count_set(hdr, 1);
    const u8 word[4] = {0x78, 0x56, 0x34, 0x12};
    // The stored sum is the header's own fold with the word folded on top; the zero bytes around
    // the word add nothing, so the sum matches only if the check folds the word it finds past
    // 2^32.
    bak_hdr_checksum_set(hdr, bak_checksum_fold(word, 4, bak_hdr_checksum_fold(hdr, 0)));
    int fd = open("big.bak", O_CREAT | O_WRONLY | O_TRUNC, 0640);
    ASSERT_GE(fd, 0);
    // ftruncate extends the file with zeros without writing them, giving a piece over 4 GiB at
    // little disk cost.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    ASSERT_EQ(pwrite(fd, hdr, sizeof hdr, 0), static_cast<ssize_t>(sizeof hdr));
    ASSERT_EQ(pwrite(fd, word, 4, static_cast<off_t>(word_at)), 4);
    close(fd);
    EXPECT_EQ(dll_bak_file_check("big.bak"), 1);

    fd = open("big.bak", O_WRONLY);
    // One bit differs in the word's first byte, so the stored sum no longer matches and the check
    // must return 0.
    const u8 other[4] = {0x79, 0x56, 0x34, 0x12};
    ASSERT_EQ(pwrite(fd, other, 4, static_cast<off_t>(word_at)), 4);
    close(fd);
    EXPECT_EQ(dll_bak_file_check("big.bak"), 0);
}

// Groups the tests of the header readers dll_bak_info_get, the file count and path getters, and
// the descriptor list.
class SetInfo : public DirTest {};

TEST_F(SetInfo, InfoGetFillsEveryOutput) {
    bak_info_t in = bak_test::sample_info("SALES", "full monday");
    strcpy(in.base_name, "sunday");
    auto set = bak_test::write_set(".", "s", in, bak_test::sample_files(), 1, 1 << 20);
    // The 22-byte time buffer takes the 20 characters of the expected time text plus its
    // terminator.
    char db[129], bk[129], text[257], tm[22], base[129], ver[129], style[129], adir[257], bdir[257];
    uint32_t type, off, ps, es, cf, sw, rps, uf, dv, di, res, af, enc, cmp;
    ASSERT_EQ(dll_bak_info_get(set.pieces[0].c_str(), db, bk, text, &type, &off, tm, base, &ps, &es, &cf, &sw, &rps,
                               &uf, &dv, &di, ver, &res, &af, style, adir, bdir, &enc, &cmp),
              1);
    EXPECT_STREQ(db, "SALES");
    EXPECT_STREQ(bk, "full monday");
    EXPECT_STREQ(text, in.text);
    EXPECT_EQ(type, in.type);
    EXPECT_EQ(off, in.offline);
    // The time comes back as text that ends with a newline.
    EXPECT_STREQ(tm, "2010-03-02 12:34:56\n");
    EXPECT_STREQ(base, "sunday");
    EXPECT_EQ(ps, in.page_size);
    EXPECT_EQ(es, in.extent_size);
    EXPECT_EQ(cf, in.case_flag);
    EXPECT_EQ(sw, in.system_word);
    EXPECT_EQ(rps, in.redo_page_size);
    EXPECT_EQ(uf, in.unicode_flag);
    EXPECT_EQ(dv, in.db_version);
    EXPECT_EQ(di, in.dec_int64_flag);
    EXPECT_STREQ(ver, "V6.0.2.59-Build(2010.03.02)");
    EXPECT_EQ(res, in.reserved);
    EXPECT_EQ(af, in.arch_flag);
    EXPECT_STREQ(style, in.arch_style);
    EXPECT_STREQ(adir, in.arch_dir);
    EXPECT_STREQ(bdir, in.bak_dir);
    EXPECT_EQ(enc, in.enc_type);
    EXPECT_EQ(cmp, in.compress_flag);
}

// Every output is filled with 0x5A first; a failing call must leave each byte of them as it was.
TEST_F(SetInfo, InfoGetLeavesOutputsUntouchedOnFailure) {
    auto set = bak_test::write_set(".", "s", bak_test::sample_info("SALES", "full"), bak_test::sample_files(), 1, 1 << 20);
    std::vector<u8> junk(8192, 'j');
    ASSERT_TRUE(zt_test::write_file("junk.bak", junk.data(), junk.size()));
    struct outs_t {
        char db[129], bk[129], text[257], tm[22], base[129], ver[129], style[129], adir[257], bdir[257];
        uint32_t n[14];
    };
    outs_t o;
    memset(&o, 0x5A, sizeof o);
    const outs_t before = o;
    // null_last passes null for the last output only, to see whether the call rejects it before
    // writing anything.
    auto call = [&](const char* path, bool null_last) {
        return dll_bak_info_get(path, o.db, o.bk, o.text, &o.n[0], &o.n[1], o.tm, o.base, &o.n[2], &o.n[3], &o.n[4],
                                &o.n[5], &o.n[6], &o.n[7], &o.n[8], &o.n[9], o.ver, &o.n[10], &o.n[11], o.style,
                                o.adir, o.bdir, &o.n[12], null_last ? nullptr : &o.n[13]);
    };
    EXPECT_EQ(call("junk.bak", false), 0);
    EXPECT_EQ(call("missing.bak", false), 0);
    EXPECT_EQ(call(nullptr, false), 0);
    // A sound piece with one null output still fails, and the memcmp check that follows shows no
    // other output was written, so every output is checked before any is filled.
    EXPECT_EQ(call(set.pieces[0].c_str(), true), 0);
    EXPECT_EQ(memcmp(&o, &before, sizeof o), 0);
    EXPECT_EQ(call(set.pieces[0].c_str(), false), 1);
    // Only the successful call changes the outputs.
    EXPECT_NE(memcmp(&o, &before, sizeof o), 0);
}

TEST_F(SetInfo, FileCountAndFilePaths) {
    auto set = bak_test::write_set(".", "s", bak_test::sample_info("SALES", "full"), bak_test::sample_files(), 1, 1 << 20);
    const char* p = set.pieces[0].c_str();
    // sample_files gives three descriptors, so indices 0..2 name files.
    ASSERT_EQ(dll_bak_get_db_file_num(p), 3);
    char out[257];
    for (u16 i = 0; i < 3; i++) {
        ASSERT_EQ(dll_bak_get_db_file_path(i, out, p), 1);
        EXPECT_STREQ(out, set.files[i].path);
    }
    strcpy(out, "stale");
    // An index equal to the count still returns 1 but hands back an empty string.
    EXPECT_EQ(dll_bak_get_db_file_path(3, out, p), 1);  // index = file count
    EXPECT_STREQ(out, "");
    strcpy(out, "stale");
    // A missing file also returns 1 with an empty output; only a null output buffer returns 0.
    EXPECT_EQ(dll_bak_get_db_file_path(0, out, "missing.bak"), 1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(dll_bak_get_db_file_path(0, nullptr, p), 0);
    EXPECT_EQ(dll_bak_get_db_file_num("missing.bak"), 0);

    // Neither reader looks at the "BA" mark.
    flip(p, 0);
    // After byte 0 is changed, the count and paths still read as before.
    EXPECT_EQ(dll_bak_get_db_file_num(p), 3);
    EXPECT_EQ(dll_bak_get_db_file_path(1, out, p), 1);
    EXPECT_STREQ(out, set.files[1].path);
}

TEST_F(SetInfo, FileListAndTypeNames) {
    auto files = bak_test::sample_files();
    // A fourth descriptor, a redo log of length 0, extends the list to four so every type name can
    // be looked up.
    files.push_back({BAK_FILE_RLOG, 0, 2, "/db/sales/redo0.log", 0, {}});
    auto set = bak_test::write_set(".", "s", bak_test::sample_info("SALES", "full"), files, 1, 1 << 20);
    const char* p = set.pieces[0].c_str();
    util_list_t<bak_file_node_t> list;
    util_list_init(&list);
    // The list must be initialised before the read, which appends one node per descriptor in
    // header order.
    ASSERT_EQ(bak_set_file_list_read(p, 4, &list), 1);
    ASSERT_EQ(list.count, 4u);
    u32 i = 0;
    // Each node is compared field by field with what write_set recorded for the same index.
    for (bak_file_node_t* n = list.first; n != nullptr; n = n->next, i++) {
        const bak_file_node_t& w = set.files[i];
        EXPECT_EQ(n->type, w.type);
        EXPECT_EQ(n->file_id, w.file_id);
        EXPECT_EQ(n->group_id, w.group_id);
        EXPECT_STREQ(n->path, w.path);
        EXPECT_EQ(n->os_size, w.os_size);
        EXPECT_EQ(n->stream_start, w.stream_start);
        EXPECT_EQ(n->length, w.length);
        EXPECT_EQ(n->new_file, w.new_file);
    }
    EXPECT_EQ(set.files[1].stream_start, 4096u * 5 + 1024);  // regions follow each other from S0
    // A request for 0 descriptors fails, and the list that held four nodes is left empty, so a
    // failed read clears the list.
    EXPECT_EQ(bak_set_file_list_read(p, 0, &list), 0);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(bak_set_file_list_read(p, 40, &list), 0);  // runs past the descriptor pages' end
    EXPECT_EQ(list.count, 0u);
    // A missing file also fails; the list is freed once after all reads.
    EXPECT_EQ(bak_set_file_list_read("missing.bak", 1, &list), 0);
    bak_file_list_free(&list);

    // Type names are looked up by index 0..3 in the piece's own header.
    const char* names[] = {"CTL", "DATA", "ROLL", "RLOG"};
    for (u32 k = 0; k < 4; k++) {
        bak_name_text_t t = bak_set_file_type_name_get(p, k);
        EXPECT_STREQ(t.text, names[k]);
        EXPECT_EQ(t.length, strlen(names[k]));
    }
    // Index 4 is past the four names and gives an empty text of length 0.
    EXPECT_EQ(bak_set_file_type_name_get(p, 4).length, 0u);
    EXPECT_EQ(bak_set_file_type_name_get("missing.bak", 0).length, 0u);
}

// Groups the tests of the piece chain walk, piece count and path lookup, and set deletion.
class PieceChain : public DirTest {};

TEST_F(PieceChain, NamesChainAndPathsForEveryIndex) {
    // The counts sit around the 15-slot boundary: 15 fill piece 0's slots, 16 and 31 spill into
    // later headers, and 241 needs names in pieces 0..16.
    for (u32 pieces : {1u, 15u, 16u, 31u, 241u}) {
        SCOPED_TRACE(pieces);
        const std::string folder = "set" + std::to_string(pieces);
        zt_test::make_dirs(folder);
        auto set = chain_set(folder, pieces);
        // S0 is two 4096-byte pages, where the stream starts in each piece.
        const u64 s0 = 4096 * 2;

        // Names per header: piece k lists pieces 15k .. 15k + 14 that exist.
        for (u32 k = 0; k < pieces; k++) {
            std::vector<u8> d = zt_test::read_file(set.pieces[k]);
            // For 16 pieces, piece 0 lists 15 names, piece 1 lists 1, and every later piece lists
            // 0.
            u32 want = 15 * k < pieces ? std::min(15u, pieces - 15 * k) : 0;
            ASSERT_EQ(le_read_u32(d.data() + 2064), want) << "piece " << k;
            ASSERT_EQ(le_read_u32(d.data() + 2048), k);
            ASSERT_EQ(le_read_u32(d.data() + 2060), pieces);
        }
        if (pieces == 1) {
            std::vector<u8> d = zt_test::read_file(set.pieces[0]);
            EXPECT_STREQ(reinterpret_cast<const char*>(d.data() + 2068), "full.bak");
            // With one piece, its stream ends at S0 plus its single 512-byte part.
            EXPECT_EQ(le_read_u64(d.data() + 2052), s0 + 512);
        }

        util_list_t<bak_piece_node_t> list;
        util_list_init(&list);
        ASSERT_EQ(bak_piece_chain_read(set.pieces[0].c_str(), &list), 1);
        ASSERT_EQ(list.count, pieces);
        u32 k = 0;
        for (bak_piece_node_t* n = list.first; n != nullptr; n = n->next, k++) {
            EXPECT_EQ(n->piece_no, k);
            EXPECT_EQ(std::string(n->path), set.pieces[k]);
            EXPECT_EQ(n->stream_end, set.stream_ends[k]);
            // Every node reports a write offset of 4096.
            EXPECT_EQ(n->write_offset, 4096u);
        }
        bak_piece_chain_free(&list);

        EXPECT_EQ(bak_set_piece_count_get(set.pieces[0].c_str()), pieces);
        for (u32 i = 0; i < pieces; i++) {
            bak_path_text_t t = bak_set_piece_path_get(i, set.pieces[0].c_str());
            ASSERT_EQ(std::string(t.text), set.pieces[i]) << "index " << i;
            ASSERT_EQ(t.length, set.pieces[i].size());
        }
        // An index equal to the piece count gives an empty path.
        EXPECT_EQ(bak_set_piece_path_get(pieces, set.pieces[0].c_str()).length, 0u);
    }
}

TEST_F(PieceChain, MovedSetIsFoundInItsNewFolder) {
    zt_test::make_dirs("old");
    auto set = chain_set("old", 31);
    std::filesystem::rename("old", "new");
    const std::string p0 = "new/full.bak";
    util_list_t<bak_piece_node_t> list;
    util_list_init(&list);
    ASSERT_EQ(bak_piece_chain_read(p0.c_str(), &list), 1);
    ASSERT_EQ(list.count, 31u);
    u32 k = 0;
    for (bak_piece_node_t* n = list.first; n != nullptr; n = n->next, k++) {
        // substr(3) drops "old", so each expected path is the same file name under "new".
        std::string want = "new" + set.pieces[k].substr(3);
        EXPECT_EQ(std::string(n->path), want);
        // Names are joined to the folder of the path given, not the folder the set was written in.
        EXPECT_EQ(bak_set_piece_path_get(k, p0.c_str()).text, want);
    }
    bak_piece_chain_free(&list);
}

TEST_F(PieceChain, RefusesLaterPiecesMissingPiecesAndEscapingNames) {
    auto set = chain_set(".", 20);
    util_list_t<bak_piece_node_t> list;
    util_list_init(&list);
    // The walk must start from piece 0; a later piece has another piece number and is refused.
    EXPECT_EQ(bak_piece_chain_read(set.pieces[1].c_str(), &list), 0);  // piece number 1
    EXPECT_EQ(bak_set_piece_count_get(set.pieces[1].c_str()), 0u);
    EXPECT_EQ(bak_set_piece_path_get(0, set.pieces[1].c_str()).length, 0u);

    // Piece 1 holds the header naming pieces 15 .. 19.
    std::filesystem::rename(set.pieces[1], "moved_away.bak");
    // With piece 1 gone, pieces 15..19 cannot be reached, so the walk fails.
    EXPECT_EQ(bak_piece_chain_read(set.pieces[0].c_str(), &list), 0);
    // Index 16 is named only in piece 1's header and is not found, while index 14, named in piece
    // 0, still resolves.
    EXPECT_EQ(bak_set_piece_path_get(16, set.pieces[0].c_str()).length, 0u);
    EXPECT_EQ(std::string(bak_set_piece_path_get(14, set.pieces[0].c_str()).text), set.pieces[14]);
    std::filesystem::rename("moved_away.bak", set.pieces[1]);
    ASSERT_EQ(bak_piece_chain_read(set.pieces[0].c_str(), &list), 1);

    // A name that climbs out of the set's folder is no piece of it.
    std::vector<u8> d = zt_test::read_file(set.pieces[0]);
    // Slot 3 is cleared to 128 zero bytes before the new name is written, so no old characters
    // remain after it.
    memset(d.data() + 2068 + 128 * 3, 0, 128);
    memcpy(d.data() + 2068 + 128 * 3, "../victim", 9);
    ASSERT_TRUE(zt_test::write_file(set.pieces[0], d.data(), d.size()));
    EXPECT_EQ(bak_piece_chain_read(set.pieces[0].c_str(), &list), 0);
    EXPECT_EQ(bak_set_piece_path_get(3, set.pieces[0].c_str()).length, 0u);

    // A piece count of 0 cannot be: piece 0 is there.
    std::vector<u8> zero_count = d;
    // The zero count goes into a copy written as zero.bak, leaving piece 0 with its escaping name
    // for the next case.
    le_write_u32(zero_count.data() + 2060, 0);
    ASSERT_TRUE(zt_test::write_file("zero.bak", zero_count.data(), zero_count.size()));
    EXPECT_EQ(bak_piece_chain_read("zero.bak", &list), 0);

    // A name count beyond the 15 slots.
    le_write_u32(d.data() + 2064, 16);
    ASSERT_TRUE(zt_test::write_file(set.pieces[0], d.data(), d.size()));
    EXPECT_EQ(bak_piece_chain_read(set.pieces[0].c_str(), &list), 0);
    // One free releases whatever nodes the reads above left in the list.
    bak_piece_chain_free(&list);
    EXPECT_EQ(bak_piece_chain_read(nullptr, &list), 0);
    // A null or empty path fails before any file is read.
    EXPECT_EQ(bak_piece_chain_read("", &list), 0);
}

// Every piece must be piece k of the same set and hold its whole part of the
// stream; a piece of a set written in the same shape under another name
// stands for a piece of another day's set that took this one's file name.
TEST_F(PieceChain, RefusesPiecesOfAnotherPlaceOrSetAndPiecesCutShort) {
    zt_test::make_dirs("a");
    zt_test::make_dirs("b");
    auto set = chain_set("a", 3);
    std::vector<bak_test::set_file> files = {
        {BAK_FILE_CTL, BAK_CTL_FILE_ID, BAK_CTL_GROUP_ID, "/db/a.ctl", 512ull * 3, region(512ull * 3, 9)}};
    // Same file, shape and piece count under the backup name "other", so its pieces differ from
    // set's only in header fields.
    auto other = bak_test::write_set("b", "full", bak_test::sample_info("SALES", "other"), files, 3, 512);
    struct change_t {
        const char* what;
        u32 piece;
        std::function<void(std::vector<u8>*)> apply;
    };
    // Each case changes one piece of set, and the walk from piece 0 must fail; the piece is then
    // restored and the walk must pass again.
    const change_t cases[] = {
        {"numbered 2", 1, [](std::vector<u8>* d) { le_write_u32(d->data() + 2048, 2); }},
        {"another piece count", 1, [](std::vector<u8>* d) { le_write_u32(d->data() + 2060, 4); }},
        {"another backup name", 1, [](std::vector<u8>* d) { (*d)[138] ^= 0x20; }},
        {"another sealed key", 2, [](std::vector<u8>* d) { (*d)[1538] ^= 0x01; }},
        {"of the other set", 1, [&](std::vector<u8>* d) { *d = zt_test::read_file(other.pieces[1]); }},
        {"cut by 512", 2, [](std::vector<u8>* d) { d->resize(d->size() - 512); }},
        {"piece 0 cut by 512", 0, [](std::vector<u8>* d) { d->resize(d->size() - 512); }},
        {"stream end before the last", 2, [&](std::vector<u8>* d) { le_write_u64(d->data() + 2052, set.stream_ends[0]); }},
    };
    util_list_t<bak_piece_node_t> list;
    util_list_init(&list);
    for (const change_t& c : cases) {
        SCOPED_TRACE(c.what);
        // The untouched bytes are kept so the piece can be restored before the next case.
        const std::vector<u8> clean = zt_test::read_file(set.pieces[c.piece]);
        std::vector<u8> d = clean;
        c.apply(&d);
        ASSERT_TRUE(zt_test::write_file(set.pieces[c.piece], d.data(), d.size()));
        EXPECT_EQ(bak_piece_chain_read(set.pieces[0].c_str(), &list), 0);
        // The nodes made stay for the caller: a deletion still finds every piece.
        EXPECT_EQ(list.count, 3u);
        ASSERT_TRUE(zt_test::write_file(set.pieces[c.piece], clean.data(), clean.size()));
        EXPECT_EQ(bak_piece_chain_read(set.pieces[0].c_str(), &list), 1);
    }
    // A piece longer than its part is still read.
    std::vector<u8> d = zt_test::read_file(set.pieces[2]);
    // An extra 512 bytes past the part is accepted; only a piece shorter than its part is refused.
    d.resize(d.size() + 512);
    ASSERT_TRUE(zt_test::write_file(set.pieces[2], d.data(), d.size()));
    EXPECT_EQ(bak_piece_chain_read(set.pieces[0].c_str(), &list), 1);
    bak_piece_chain_free(&list);
}

// Headers that would lead the walk round in a circle, or leave pieces no
// header reaches, end it at once, for the restore and for the deletion.
TEST_F(PieceChain, CircularAndShortNameChainsEndTheWalk) {
    auto set = chain_set(".", 20);
    // Writes a name into slot i, zero-padded to the full 128 bytes.
    auto slot = [](std::vector<u8>* d, u32 i, const std::string& name) {
        memset(d->data() + 2068 + 128 * i, 0, 128);
        memcpy(d->data() + 2068 + 128 * i, name.data(), name.size());
    };
    const std::vector<u8> p0 = zt_test::read_file(set.pieces[0]), p1 = zt_test::read_file(set.pieces[1]);
    struct change_t {
        const char* what;
        u32 piece;
        std::function<void(std::vector<u8>*)> apply;
    };
    const change_t cases[] = {
        {"every name its own, count 2^32 - 1", 0,
         [&](std::vector<u8>* d) {
             // With a count of 2^32 - 1 and every slot naming piece 0 itself, a walk that did not
             // stop would loop without end.
             le_write_u32(d->data() + 2060, 0xFFFFFFFFu);
             for (u32 i = 0; i < 15; i++) slot(d, i, "full.bak");
         }},
        {"piece 0 named twice", 0, [&](std::vector<u8>* d) { slot(d, 7, "full.bak"); }},
        {"piece 1 names piece 2 again", 1, [&](std::vector<u8>* d) { slot(d, 0, "full_3.bak"); }},
        {"piece 1 names fewer than are left", 1, [](std::vector<u8>* d) { le_write_u32(d->data() + 2064, 3); }},
        {"piece 0 names fewer than 15", 0, [](std::vector<u8>* d) { le_write_u32(d->data() + 2064, 14); }},
    };
    for (const change_t& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> d = c.piece == 0 ? p0 : p1;
        c.apply(&d);
        ASSERT_TRUE(zt_test::write_file(set.pieces[c.piece], d.data(), d.size()));
        util_list_t<bak_piece_node_t> list;
        util_list_init(&list);
        EXPECT_EQ(bak_piece_chain_read(set.pieces[0].c_str(), &list), 0);
        // Whatever the walk left, it holds no more than the 20 real pieces, so it stopped instead
        // of repeating names.
        EXPECT_LE(list.count, 20u);
        bak_piece_chain_free(&list);
        // Both headers are restored after each case, since cases change either piece 0 or piece 1.
        ASSERT_TRUE(zt_test::write_file(set.pieces[0], p0.data(), p0.size()));
        ASSERT_TRUE(zt_test::write_file(set.pieces[1], p1.data(), p1.size()));
    }
    // The deletion walks the same chain: the piece of the circle goes, and
    // nothing else.
    std::vector<u8> d = p0;
    le_write_u32(d.data() + 2060, 0xFFFFFFFFu);
    for (u32 i = 0; i < 15; i++) slot(&d, i, "full.bak");
    ASSERT_TRUE(zt_test::write_file(set.pieces[0], d.data(), d.size()));
    // Deletion follows the same broken chain: it reports 0, removes piece 0, which it did reach,
    // and leaves piece 1.
    EXPECT_EQ(bak_set_files_delete(set.pieces[0].c_str()), 0);
    EXPECT_FALSE(zt_test::file_exists(set.pieces[0]));
    EXPECT_TRUE(zt_test::file_exists(set.pieces[1]));
}

TEST_F(PieceChain, SetFilesDeleteRemovesEveryPiece) {
    zt_test::make_dirs("a");
    auto set = chain_set("a", 17);
    // A .bak file in the same folder that is not named by any header must survive.
    ASSERT_TRUE(zt_test::write_text("a/other.bak", "not a piece"));
    EXPECT_EQ(bak_set_files_delete(set.pieces[0].c_str()), 1);
    for (const auto& p : set.pieces) EXPECT_FALSE(zt_test::file_exists(p)) << p;
    EXPECT_TRUE(zt_test::file_exists("a/other.bak"));

    // A missing later header: what was found is deleted all the same.
    zt_test::make_dirs("b");
    auto set2 = chain_set("b", 17);
    // Removing piece 1 hides the names of pieces 15 and 16.
    std::filesystem::remove(set2.pieces[1]);
    EXPECT_EQ(bak_set_files_delete(set2.pieces[0].c_str()), 0);
    // Pieces 0..14, named in piece 0's header, are still deleted, and piece 15 stays because no
    // remaining header reaches it.
    for (u32 k = 0; k < 15; k++) EXPECT_FALSE(zt_test::file_exists(set2.pieces[k])) << k;
    EXPECT_TRUE(zt_test::file_exists(set2.pieces[15]));
}

// The cases show that both '/' and '\' split, that a "C:" drive prefix stays with the folder, that
// a root "/" is kept as the folder, and that a lone leading '\' or ':' is not split off.
TEST(BakPath, SplitTable) {
    struct {
        const char* path;
        const char* folder;
        const char* name;
    } cases[] = {
        {"C:x", "C:", "x"},       {"C:\\x", "C:", "x"},     {"a/b/c", "a/b", "c"},   {"\\x", "", "\\x"},
        {"/x", "/", "x"},         {":x", "", ":x"},         {"x", "", "x"},          {"/data/bk/full.bak", "/data/bk", "full.bak"},
        {"a\\b/c", "a\\b", "c"},  {"a/", "a", ""},          {"/", "/", ""},
    };
    for (const auto& c : cases) {
        char folder[257] = "?", name[257] = "?";
        ASSERT_EQ(bak_path_split(c.path, folder, name), 1) << c.path;
        EXPECT_STREQ(folder, c.folder) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
    }
    char folder[257], name[257];
    EXPECT_EQ(bak_path_split("", folder, name), 0);
    EXPECT_EQ(bak_path_split(nullptr, folder, name), 0);
    // A 256-character path splits, and 257 characters are refused.
    std::string longest = "/" + std::string(255, 'p'), too_long = longest + "p";
    EXPECT_EQ(bak_path_split(longest.c_str(), folder, name), 1);
    EXPECT_EQ(std::string(name), longest.substr(1));
    EXPECT_EQ(bak_path_split(too_long.c_str(), folder, name), 0);
}

TEST(BakPath, JoinPutsOneSeparatorAndChecksTheLength) {
    char out[257];
    ASSERT_EQ(bak_path_join("/data/bk", "x.bak", out), 1);
    EXPECT_STREQ(out, "/data/bk/x.bak");
    ASSERT_EQ(bak_path_join("/", "x.bak", out), 1);
    EXPECT_STREQ(out, "/x.bak");
    ASSERT_EQ(bak_path_join("", "x.bak", out), 1);
    EXPECT_STREQ(out, "x.bak");
    std::string f(250, 'f');
    // 250 + 1 separator + 5 = 256 characters fit in the 257-byte output, but one more character is
    // refused.
    EXPECT_EQ(bak_path_join(f.c_str(), "12345", out), 1);
    EXPECT_EQ(bak_path_join(f.c_str(), "123456", out), 0);
}

}  // namespace

namespace {

// The engine is shut down after every test, so each test starts without one.
class DbKeySeal : public ::testing::Test {
protected:
    void TearDown() override { ceng_shutdown(); }
};

TEST_F(DbKeySeal, WrapsThroughTheEngineAndBack) {
    // The engine must be started before keys can be sealed.
    ASSERT_EQ(ceng_startup(1), 1);
    u8 key[32], sealed[32], back[32];
    for (u32 k = 0; k < 32; k++) key[k] = static_cast<u8>(k * 11 + 3);
    ASSERT_EQ(bak_db_key_wrap(key, sealed), 1);
    // The sealed bytes differ from the key, and unwrapping gives the key back byte for byte.
    EXPECT_NE(memcmp(sealed, key, 32), 0);
    ASSERT_EQ(bak_db_key_unwrap(sealed, back), 1);
    EXPECT_EQ(memcmp(back, key, 32), 0);
    EXPECT_EQ(bak_db_key_wrap(nullptr, sealed), 0);
    EXPECT_EQ(bak_db_key_unwrap(sealed, nullptr), 0);
}

TEST_F(DbKeySeal, FailureWithoutAnEngineIsReported) {
    // Shutting down first ensures no engine is running for this test.
    ceng_shutdown();
    u8 key[32] = {1, 2, 3}, out[32];
    memset(out, 0xEE, sizeof out);
    // On failure the output is set to all zeros rather than left at 0xEE.
    EXPECT_EQ(bak_db_key_wrap(key, out), 0);
    const u8 zero[32] = {};
    EXPECT_EQ(memcmp(out, zero, 32), 0);
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(bak_db_key_unwrap(key, out), 0);
    EXPECT_EQ(memcmp(out, zero, 32), 0);
}

}  // namespace
