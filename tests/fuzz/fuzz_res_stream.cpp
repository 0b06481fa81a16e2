// A set's stream as the restore reads it back: the region of one data file,
// its stored blocks undone (decrypted, uncompressed, first page decrypted)
// and, for a compressed set, its units gathered across chunk and piece ends,
// then written page by page into a target of the database.
//
// Input: one byte of form, then the region's bytes. Form bits: 0 the set is
// compressed; 1-2 the encryption type; 3 the target is rebuilt from the full
// base (its pages gathered with blanks between them); 4 the region is split
// over two pieces. The pages belong to group 0, file 0, of 4096 bytes in
// extents of 8; an encrypted set's password is FUZZ_PASSWORD. The seeds are
// regions of real sets of a sample server made with those values (those not
// compressed cut after their first two pages).
#include <cstdio>
#include <cstring>

#include "bak/bak_set.h"
#include "bak/bak_zip.h"
#include "bak/res_restore.h"
#include "ctl/ctl_catalog.h"
#include "dta/dta_layout.h"
#include "fuzz_target.h"
#include "os/os_file.h"
#include "util/util_globals.h"

namespace {

const char FUZZ_PASSWORD[] = "fuzz pass";
constexpr u32 PAGE = 4096;
constexpr u32 TARGET_PAGES = 32;
// One descriptor page: the stream starts after it.
constexpr u64 S0 = 2ull * BAK_PAGE_SIZE;
const char kPiece0[] = "r.bak";
const char kPiece1[] = "r_2.bak";
const char kTarget[] = "t.dbf";

bool file_write(const char* path, u64 zeros, const uint8_t* data, size_t size) {
    FILE* f = fopen(path, "wb");
    if (f == nullptr) return false;
    bool ok = fseek(f, static_cast<long>(zeros), SEEK_SET) == 0 && (size == 0 || fwrite(data, 1, size, f) == size);
    // A piece whose stream part is empty still has its header page.
    if (ok && size == 0 && zeros > 0) ok = fseek(f, static_cast<long>(zeros - 1), SEEK_SET) == 0 && fputc(0, f) != EOF;
    return fclose(f) == 0 && ok;
}

bak_piece_node_t* piece_add(const char* path, u32 no, u64 stream_end) {
    bak_piece_node_t* p = new bak_piece_node_t();
    p->piece_no = no;
    snprintf(p->path, sizeof p->path, "%s", path);
    p->write_offset = BAK_PAGE_SIZE;
    p->stream_end = stream_end;
    util_list_add_last(&res.pieces, p);
    return p;
}

}  // namespace

ZT_FUZZ_TARGET(res_stream) {
    if (size < 1 || size > 8u * BAK_CHUNK_SIZE) return 0;
    u32 form = data[0];
    const uint8_t* region = data + 1;
    u64 len = size - 1;
    bool zip = (form & 1) != 0;
    u32 enc = (form >> 1) & 3;
    bool rebuilt = (form & 8) != 0;
    bool split = (form & 16) != 0;
    if (!fspace_geometry_set(PAGE, 8)) return 0;
    if (zip && !bak_zip_load()) return 0;

    // Piece k holds [E(k-1), Ek); a split falls on a 512-byte boundary, as
    // every write of the backup ends on one.
    u64 cut = split ? (len / 2) & ~static_cast<u64>(511) : len;
    bool ok = file_write(kPiece0, S0, region, cut) &&
              (!split || file_write(kPiece1, BAK_PAGE_SIZE, region + cut, len - cut));
    os_file_t t = os_file_create_pages(kTarget, static_cast<u64>(TARGET_PAGES) * PAGE, OS_FILE_SYNC, 0, 0);
    ok = ok && t != OS_FILE_NONE;
    os_file_close(t);

    res.piece_file = OS_FILE_NONE;
    res.piece = nullptr;
    util_list_init(&res.pieces);
    util_list_init(&res.files);
    memset(&res.info, 0, sizeof res.info);
    res.info.file_count = 1;
    res.info.compress_flag = zip ? 1 : 0;
    res.info.enc_type = enc;
    res.arch_num = 0;
    res.zip_loaded = 0;
    res.first_page_done = 0;
    if (enc != 0) ok = ok && bak_key_derive(FUZZ_PASSWORD, res.set_key);

    bak_file_node_t* node = new bak_file_node_t();
    node->type = BAK_FILE_DATA;
    node->stream_start = S0;
    node->length = len;
    node->os_size = static_cast<u64>(TARGET_PAGES) * PAGE;
    node->new_file = 1;
    util_list_add_last(&res.files, node);
    piece_add(kPiece0, 0, S0 + cut);
    if (split) piece_add(kPiece1, 1, S0 + len);

    res_base_file_t base = {0, 0, RES_BLANK_PENDING};
    res.base_files = rebuilt ? &base : nullptr;
    res.base_file_count = rebuilt ? 1 : 0;
    res.chain.first = nullptr;
    res.current = nullptr;

    ctl_db_t* db = ctl_db_alloc(7, "FUZZ", "a.ctl", "b.ctl");
    ctl_group_t* g = db != nullptr ? ctl_group_alloc(0, "MAIN") : nullptr;
    if (g != nullptr) util_list_add_last(&db->groups, g);
    ctl_file_t* f = g != nullptr ? ctl_file_alloc(0, kTarget) : nullptr;
    if (f != nullptr) util_list_add_last(&g->files, f);
    if (ok && f != nullptr) res_file_restore(db, node);
    ctl_db_free(db);
    res.base_files = nullptr;
    res.base_file_count = 0;
    res_set_close();
    if (zip) bak_zip_unload();
    remove(kPiece0);
    remove(kPiece1);
    remove(kTarget);
    return 0;
}
