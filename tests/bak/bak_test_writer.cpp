/*
 * Helpers that the backup set tests share: expect_info_eq compares two records field by field,
 * sample_info and sample_files give fixed inputs, and write_set builds a whole multi-piece set on
 * disk. write_set first lays the file regions end to end into one stream and makes a descriptor
 * page for each file. It then cuts the stream across the pieces. For each piece it fills a header
 * with the record, the piece fields and up to 15 piece names, appends the descriptors to piece 0
 * only, and stores a checksum over the piece's bytes.
 */
#include "bak_test_writer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "test_dir.h"
#include "util/util_byte.h"
#include "util/util_path.h"

namespace bak_test {

// Uses EXPECT, so one call reports every differing field. Texts are compared up to their
// terminator and byte arrays by memcmp, so padding and text tails are never compared.
void expect_info_eq(const bak_info_t& a, const bak_info_t& b) {
    EXPECT_EQ(a.db_stamp, b.db_stamp);
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.db_id, b.db_id);
    EXPECT_STREQ(a.db_name, b.db_name);
    EXPECT_STREQ(a.bak_name, b.bak_name);
    EXPECT_STREQ(a.text, b.text);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.offline, b.offline);
    EXPECT_EQ(a.start_lsn, b.start_lsn);
    EXPECT_EQ(0, memcmp(a.bak_time.b, b.bak_time.b, DTM_PACKED_SIZE));
    EXPECT_STREQ(a.base_name, b.base_name);
    EXPECT_EQ(a.base_lsn, b.base_lsn);
    EXPECT_EQ(a.file_count, b.file_count);
    EXPECT_EQ(a.max_piece_mb, b.max_piece_mb);
    EXPECT_EQ(a.enc_type, b.enc_type);
    EXPECT_EQ(a.compress_flag, b.compress_flag);
    EXPECT_EQ(0, memcmp(a.pwd_digest, b.pwd_digest, BAK_PWD_DIGEST_SIZE));
    EXPECT_EQ(a.online, b.online);
    EXPECT_EQ(a.checksum, b.checksum);
    EXPECT_EQ(a.bak_policy, b.bak_policy);
    EXPECT_EQ(a.page_size, b.page_size);
    EXPECT_EQ(a.extent_size, b.extent_size);
    EXPECT_EQ(a.case_flag, b.case_flag);
    EXPECT_EQ(a.system_word, b.system_word);
    EXPECT_EQ(a.redo_page_size, b.redo_page_size);
    EXPECT_EQ(a.unicode_flag, b.unicode_flag);
    EXPECT_EQ(a.db_version, b.db_version);
    EXPECT_EQ(a.dec_int64_flag, b.dec_int64_flag);
    EXPECT_EQ(a.reserved, b.reserved);
    EXPECT_STREQ(a.version_text, b.version_text);
    EXPECT_EQ(a.arch_flag, b.arch_flag);
    EXPECT_STREQ(a.arch_style, b.arch_style);
    EXPECT_STREQ(a.arch_dir, b.arch_dir);
    EXPECT_STREQ(a.bak_dir, b.bak_dir);
    EXPECT_EQ(0, memcmp(a.db_key, b.db_key, BAK_DB_KEY_SIZE));
}

bak_info_t sample_info(const char* db_name, const char* bak_name) {
    bak_info_t i;
    // Zeroed first, so the fields not set here (base_name, base_lsn, file_count, online, checksum)
    // are empty or zero.
    memset(&i, 0, sizeof i);
    i.db_stamp = 0x11223344;
    i.version = BAK_HDR_VERSION;
    i.db_id = 7;
    strcpy(i.db_name, db_name);
    strcpy(i.bak_name, bak_name);
    strcpy(i.text, "nightly run");
    i.type = BAK_TYPE_FULL;
    i.offline = 1;
    i.start_lsn = 0x0000000500003000ull;
    dtm_packed_build(&i.bak_time, 2010, 3, 2, 12, 34, 56, 0);
    i.max_piece_mb = BAK_NO_PIECE_LIMIT;
    i.enc_type = BAK_ENC_EVERY_BLOCK;
    i.compress_flag = 1;
    for (u32 k = 0; k < BAK_PWD_DIGEST_SIZE; k++) i.pwd_digest[k] = static_cast<u8>(0xA0 + k);
    i.bak_policy = 1;
    i.page_size = 8192;
    i.extent_size = 16;
    i.case_flag = 1;
    i.system_word = 0x55AA;
    i.redo_page_size = 512;
    i.unicode_flag = 1;
    i.db_version = 0x00070001;
    i.dec_int64_flag = 1;
    i.reserved = 0x12345678;
    // This is the same build text that bak_hdr_fill always writes, so a fill and parse round trip
    // gives it back unchanged.
    strcpy(i.version_text, UTIL_VERSION_OWN_TEXT);
    i.arch_flag = 1;
    strcpy(i.arch_style, "arch_%d");
    strcpy(i.arch_dir, "/data/arch");
    strcpy(i.bak_dir, "/data/bak");
    for (u32 k = 0; k < BAK_DB_KEY_SIZE; k++) i.db_key[k] = static_cast<u8>(k * 7 + 1);
    return i;
}

std::vector<set_file> sample_files() {
    // Each byte is the seed plus 13 times its index, truncated to a byte, so the three regions
    // differ from one another.
    auto pattern = [](size_t n, u8 seed) {
        std::vector<u8> v(n);
        for (size_t k = 0; k < n; k++) v[k] = static_cast<u8>(seed + k * 13);
        return v;
    };
    return {
        {BAK_FILE_CTL, BAK_CTL_FILE_ID, BAK_CTL_GROUP_ID, "/db/sales/sales.ctl", 1024, pattern(1024, 1)},
        {BAK_FILE_DATA, 1, 3, "/db/sales/main.dbf", 65536, pattern(2048, 2)},
        {BAK_FILE_ROLL, 0, 1, "/db/sales/roll.dbf", 32768, pattern(512, 3)},
    };
}

written_set write_set(const std::string& folder, const std::string& stem, bak_info_t info,
                      const std::vector<set_file>& files, u32 pieces, u32 bytes_per_piece) {
    written_set out;
    info.file_count = static_cast<u32>(files.size());
    // The stream begins after piece 0's header page and one descriptor page per file, so with
    // three files it starts four pages in. stream_start values are counted from the start of piece
    // 0.
    const u64 s0 = static_cast<u64>(BAK_PAGE_SIZE) * (files.size() + 1);

    std::vector<u8> stream;
    std::vector<std::vector<u8>> desc;
    for (const set_file& f : files) {
        bak_file_node_t n;
        memset(&n, 0, sizeof n);
        n.type = f.type;
        n.file_id = f.file_id;
        n.group_id = f.group_id;
        strncpy(n.path, f.path.c_str(), BAK_TEXT_WIDTH);
        n.os_size = f.os_size;
        // Regions follow each other in file order, each starting where the last one ended: with
        // the sample files they start at s0, s0 + 1024 and s0 + 3072.
        n.stream_start = s0 + stream.size();
        n.length = f.region.size();
        // Only BAK_FILE_RLOG files are marked as not new.
        n.new_file = f.type == BAK_FILE_RLOG ? 0 : 1;
        stream.insert(stream.end(), f.region.begin(), f.region.end());
        std::vector<u8> page(BAK_PAGE_SIZE, 0);
        bak_desc_fill(page.data(), &n);
        desc.push_back(page);
        out.files.push_back(n);
    }

    for (u32 k = 0; k < pieces; k++) {
        // Piece 0 is stem.bak and piece k gets the suffix _k+1, so the second piece is stem_2.bak.
        std::string name = k == 0 ? stem + ".bak" : stem + "_" + std::to_string(k + 1) + ".bak";
        out.pieces.push_back(folder + "/" + name);
    }
    // Piece k holds the stream bytes [from[k], from[k + 1]).
    std::vector<size_t> from(pieces + 1);
    // Cut points are k times bytes_per_piece, clamped to the stream size, and the last one is
    // forced to the stream size so any remainder goes to the final piece. For example, a 3584-byte
    // stream in 3 pieces of 2048 gives 0, 2048, 3584, 3584, so the third piece holds no stream
    // bytes.
    for (u32 k = 0; k <= pieces; k++) {
        size_t at = static_cast<size_t>(k) * bytes_per_piece;
        from[k] = k == pieces || at > stream.size() ? stream.size() : at;
    }

    for (u32 k = 0; k < pieces; k++) {
        std::vector<u8> file(BAK_PAGE_SIZE, 0);
        u8* hdr = file.data();
        // The mark is set before bak_hdr_fill, and the piece fields after it.
        bak_hdr_mark_set(hdr, reinterpret_cast<const u8*>(BAK_HDR_MARK));
        bak_hdr_fill(hdr, &info);
        // Piece k lists the existing names numbered 15k to 15k+14. With 20 pieces, piece 0 lists
        // 15, piece 1 lists 5 and later pieces list none.
        u32 names = 15 * k < pieces ? std::min<u32>(15, pieces - 15 * k) : 0;
        for (u32 i = 0; i < names; i++) {
            const std::string& p = out.pieces[15 * k + i];
            u8 slot[BAK_PIECE_NAME_WIDTH] = {};
            // Only the part after the last '/' is stored, zero-padded to the slot width.
            std::string nm = p.substr(p.rfind('/') + 1);
            memcpy(slot, nm.data(), nm.size());
            bak_hdr_name_slot_set(hdr, i, slot);
        }
        // The stream end is an absolute offset, counted the same way as stream_start.
        u64 end = s0 + from[k + 1];
        bak_hdr_piece_no_set(hdr, k);
        bak_hdr_stream_end_set(hdr, end);
        bak_hdr_piece_count_set(hdr, pieces);
        bak_hdr_name_count_set(hdr, names);
        out.stream_ends.push_back(end);
        // Descriptors follow the header in piece 0 only, which is why s0 counts them.
        if (k == 0) {
            for (const auto& d : desc) file.insert(file.end(), d.begin(), d.end());
        }
        file.insert(file.end(), stream.begin() + static_cast<long>(from[k]), stream.begin() + static_cast<long>(from[k + 1]));
        // The header sum comes first, skipping its second kilobyte, and the descriptors and stream
        // slice are then folded on from it. Keeping regions and cuts at multiples of 4 keeps this
        // length in whole words. The checksum field lies in the skipped kilobyte, so setting it
        // last leaves the sum valid.
        u32 sum = bak_hdr_checksum_fold(file.data(), 0);
        sum = bak_checksum_fold(file.data() + BAK_PAGE_SIZE, static_cast<u32>(file.size() - BAK_PAGE_SIZE), sum);
        bak_hdr_checksum_set(file.data(), sum);
        EXPECT_TRUE(zt_test::write_file(out.pieces[k], file.data(), file.size())) << out.pieces[k];
    }
    return out;
}

}  // namespace bak_test
