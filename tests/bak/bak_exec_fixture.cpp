/*
 * Helpers for the backup execution tests: read_set loads a set's header, file list and piece chain
 * and joins the pieces' data into one stream; decode_region turns a file's stored region back into
 * pages by undoing the compression and encryption the header names; Backup builds a sample server
 * and works out which page bytes a backup of a file should hold. Tests compare decode_region's
 * output with planned_pages or file_pages. Stream offsets in the file list are counted from s0,
 * where the first piece's data begins.
 */
#include "bak_exec_fixture.h"

#include <dirent.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "bak/bak_inspect.h"
#include "bak/bak_zip.h"
#include "rlog/rlog3_sys.h"
#include "os/os_file.h"
#include "sample_int.h"
#include "util/util_byte.h"
#include "ztback.h"

namespace bak_exec_test {

using zt_test::read_file;

// Cuts file f's bytes out of the joined stream; f.stream_start counts from s0, so it is shifted by
// s0 before indexing, and the EXPECTs check the file lies wholly inside the stream.
std::vector<u8> set_image::region(const bak_file_node_t& f) const {
    EXPECT_GE(f.stream_start, s0);
    EXPECT_LE(f.stream_start + f.length, s0 + stream.size());
    // An empty file returns no bytes without forming any iterator.
    if (f.length == 0) return {};
    auto b = stream.begin() + static_cast<long>(f.stream_start - s0);
    return std::vector<u8>(b, b + static_cast<long>(f.length));
}

// Any unreadable header, file list or piece chain fails the test through ASSERT; the library's
// lists are freed right after their nodes are copied into out.
void read_set(const std::string& path, set_image* out) {
    ASSERT_EQ(bak_hdr_read(path.c_str(), &out->info), 1) << path;
    util_list_t<bak_file_node_t> fl;
    util_list_init(&fl);
    ASSERT_EQ(bak_set_file_list_read(path.c_str(), out->info.file_count, &fl), 1);
    out->files.clear();
    for (bak_file_node_t* n = fl.first; n != nullptr; n = n->next) out->files.push_back(*n);
    bak_file_list_free(&fl);

    util_list_t<bak_piece_node_t> pl;
    util_list_init(&pl);
    ASSERT_EQ(bak_piece_chain_read(path.c_str(), &pl), 1);
    out->pieces.clear();
    out->stream_ends.clear();
    for (bak_piece_node_t* n = pl.first; n != nullptr; n = n->next) {
        out->pieces.push_back(n->path);
        out->stream_ends.push_back(n->stream_end);
    }
    bak_piece_chain_free(&pl);

    // The first piece begins with one 4096-byte page plus one per file before its data, e.g. 3
    // files give s0 = 4096 * 4 = 16384.
    out->s0 = 4096ull * (out->info.file_count + 1);
    out->stream.clear();
    u64 begin = out->s0;
    for (size_t k = 0; k < out->pieces.size(); k++) {
        const std::string& p = out->pieces[k];
        EXPECT_EQ(dll_bak_file_check(p.c_str()), 1) << p;
        std::vector<u8> bytes = read_file(p);
        // stream_end is cumulative, so a piece's share is its end minus the previous piece's end,
        // starting from s0.
        u64 end = out->stream_ends[k];
        ASSERT_GE(end, begin);
        // Pieces after the first carry only one 4096-byte header page before their data.
        u64 from = k == 0 ? out->s0 : 4096;
        // A piece holds its header (and descriptors), then exactly its share.
        ASSERT_EQ(bytes.size(), from + (end - begin)) << p;
        out->stream.insert(out->stream.end(), bytes.begin() + static_cast<long>(from), bytes.end());
        begin = end;
    }
}

namespace {

// Decrypts n bytes in place through a scratch buffer; the decrypted length must be exactly n.
void decrypt(u8* data, u32 n, const u8* key) {
    std::vector<u8> plain(n);
    i32 cap = static_cast<i32>(n);
    ASSERT_EQ(bak_block_decrypt(data, n, plain.data(), &cap, key, BAK_SET_KEY_SIZE), static_cast<i32>(n));
    memcpy(data, plain.data(), n);
}

bool all_zero(const u8* p, size_t n) {
    return std::all_of(p, p + n, [](u8 b) { return b == 0; });
}

}  // namespace

// A compressed region is a run of units, each a 4-byte little-endian length then that many bytes,
// each decrypted on its own when enc_type is 2, ended by a zero length or the region's end. An
// uncompressed region is pages plus zero padding, with each 1 MB block decrypted on its own when
// enc_type is 2. With enc_type 1 only the first page is decrypted, and *first_pending carries
// across calls whether that page is still to come.
std::vector<u8> decode_region(const std::vector<u8>& region, const bak_info_t& info, const std::string& password,
                              u32 page_size, bool* first_pending) {
    u8 key[BAK_SET_KEY_SIZE] = {};
    if (info.enc_type != 0) {
        EXPECT_EQ(bak_key_derive(password.c_str(), key), 1);
    }
    std::vector<u8> pages;
    std::vector<u8> r = region;
    // Stored regions come in multiples of 512 bytes.
    EXPECT_EQ(r.size() % 512, 0u);
    const u32 block = 1048576;
    if (info.compress_flag == 1) {
        size_t pos = 0;
        while (pos + 4 <= r.size()) {
            u32 n = le_read_u32(r.data() + pos);
            // A zero length ends the units; the rest is checked as padding below.
            if (n == 0) break;
            EXPECT_LE(pos + 4 + n, r.size());
            // A length running past the region stops decoding with an empty result instead of
            // reading beyond it.
            if (pos + 4 + n > r.size()) return {};
            if (info.enc_type == 2) decrypt(r.data() + pos + 4, n, key);
            // Each unit must uncompress to whole pages and to no more than 1 MB.
            std::vector<u8> unit(block);
            uLongf len = block;
            EXPECT_EQ(uncompress(unit.data(), &len, r.data() + pos + 4, n), Z_OK);
            EXPECT_EQ(len % page_size, 0u);
            EXPECT_LE(len, block);
            pages.insert(pages.end(), unit.begin(), unit.begin() + static_cast<long>(len));
            pos += 4 + n;
        }
        // What follows the last unit is the padding to 512.
        EXPECT_LT(r.size() - pos, 512u + 4);
        EXPECT_TRUE(all_zero(r.data() + pos, r.size() - pos));
    } else {
        if (info.enc_type == 2) {
            // Every stored block of 1 MB was encrypted on its own.
            for (size_t pos = 0; pos < r.size(); pos += block)
                decrypt(r.data() + pos, static_cast<u32>(std::min<size_t>(block, r.size() - pos)), key);
        }
        pages = r;
        // Trailing bytes short of a whole page must be zero padding and are dropped, e.g. 9216
        // bytes with 8192-byte pages keep 8192.
        size_t whole = pages.size() / page_size * page_size;
        EXPECT_TRUE(all_zero(pages.data() + whole, pages.size() - whole));
        pages.resize(whole);
    }
    if (info.enc_type == 1 && *first_pending && !pages.empty()) {
        decrypt(pages.data(), page_size, key);
        *first_pending = false;
    }
    return pages;
}

// Builds a sample server under dir/srv with two 2 MB data files, one 1 MB roll file and two 1 MB
// redo files unless tune changes the options, then records the server's paths and up to 256 files
// of DB1.
void Backup::make(const std::function<void(sample_opts_t*)>& tune) {
    sample_opts_default(&opts);
    opts.data_files = 2;
    opts.data_file_bytes = 2u << 20;
    opts.roll_files = 1;
    opts.roll_file_bytes = 1u << 20;
    opts.redo_files = 2;
    opts.redo_file_bytes = 1u << 20;
    if (tune) tune(&opts);
    root = dir.path("srv");
    ASSERT_EQ(sample_make(root.c_str(), &opts), 0);
    ASSERT_EQ(sample_paths_get(root.c_str(), &paths), 0);
    sample_file_t buf[256];
    u32 count = 0;
    ASSERT_EQ(sample_db_files(root.c_str(), "DB1", buf, 256, &count), 0);
    files.assign(buf, buf + count);
}

// started lets stop, and through it TearDown, call dll_sys_destroy only when this fixture's start
// succeeded.
void Backup::start() {
    ASSERT_EQ(dll_sys_init(paths.ini), 1);
    started = true;
}

void Backup::stop() {
    if (started) dll_sys_destroy();
    started = false;
}

// Restores the process-wide settings a test may change: the fault seams, the zip library name and
// rlog3_sys_running.
void Backup::TearDown() {
    stop();
    os_fault_seam_reset();
    zip_lib_name = "libztzip.so";
    rlog3_sys_running = 0;
}

std::string Backup::bak_folder() const { return std::string(paths.bak) + "/DB1"; }

// Entries of DB1's backup folder, skipping every name that starts with '.', sorted so tests can
// compare lists; a missing folder gives an empty list.
std::vector<std::string> Backup::bak_folder_files() const {
    std::vector<std::string> names;
    DIR* d = opendir(bak_folder().c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Rebuilds the sample's page plan for file i's group and file id, keeps each page below
// free_pageno that is marked used and not skipped, and reads those pages from the file on disk;
// roll files take their size from roll_file_bytes, all others from data_file_bytes.
std::vector<u8> Backup::planned_pages(size_t i, const std::function<bool(u32)>& skip) const {
    const sample_file_t& f = files.at(i);
    u64 bytes = f.group_id == SAMPLE_GROUP_ROLL ? opts.roll_file_bytes : opts.data_file_bytes;
    sample_plan_t plan;
    sample_plan_make(&opts, 0, f.group_id, f.file_id, sample_file_pages(bytes), &plan);
    std::vector<u32> used;
    for (u32 p = 0; p < plan.free_pageno; p++)
        if (plan.used[p] && !(skip && skip(p))) used.push_back(p);
    return file_pages(i, used);
}

// Joins the listed pages in the order given; a page past the end of the file fails the test and
// ends the copy there.
std::vector<u8> Backup::file_pages(size_t i, const std::vector<u32>& pages) const {
    std::vector<u8> bytes = read_file(files.at(i).path);
    std::vector<u8> out;
    for (u32 p : pages) {
        size_t at = static_cast<size_t>(p) * page_size();
        EXPECT_LE(at + page_size(), bytes.size());
        if (at + page_size() > bytes.size()) break;
        out.insert(out.end(), bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + page_size()));
    }
    return out;
}

}  // namespace bak_exec_test
