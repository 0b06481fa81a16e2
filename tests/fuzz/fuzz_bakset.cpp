// A backup piece from outside: its header, descriptor pages and name chain,
// read through every reader of sets, the exported inspection calls included. The bytes become piece 0 in the current
// folder; the pieces it names are looked for beside it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bak/bak_inspect.h"
#include "bak/bak_set.h"
#include "fuzz_target.h"
#include "ztback.h"

namespace {

const char kPiece[] = "p.bak";

bool write_piece(const uint8_t* data, size_t size) {
    FILE* f = fopen(kPiece, "wb");
    if (f == nullptr) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

}  // namespace

ZT_FUZZ_TARGET(bakset) {
    // The parsers get a zeroed page holding at most one page of input, so a short input reads as
    // zero padding instead of running past its end.
    u8 page[BAK_PAGE_SIZE] = {};
    memcpy(page, data, std::min<size_t>(size, BAK_PAGE_SIZE));
    bak_info_t info;
    bak_hdr_parse(page, &info);
    char t[BAK_TIME_TEXT_BUF];
    bak_time_text_make(&info.bak_time, t);
    bak_file_node_t node;
    bak_desc_parse(page, &node);

    // Only the path-based readers below see the whole input; a failed write ends the run.
    if (!write_piece(data, size)) return 0;
    // The time text is made again only when the header read from disk succeeds.
    if (bak_hdr_read(kPiece, &info)) bak_time_text_make(&info.bak_time, t);
    dll_bak_file_check(kPiece);
    char names[4][BAK_NAME_BUF], texts[3][BAK_TEXT_BUF], time_text[BAK_TIME_TEXT_BUF], version[BAK_NAME_BUF];
    uint32_t w[15];
    dll_bak_info_get(kPiece, names[0], names[1], texts[0], &w[0], &w[1], time_text, names[2], &w[2], &w[3], &w[4],
                     &w[5], &w[6], &w[7], &w[8], &w[9], version, &w[10], &w[11], names[3], texts[1], texts[2], &w[12],
                     &w[13]);

    util_list_t<bak_piece_node_t> pieces;
    util_list_init(&pieces);
    bak_piece_chain_read(kPiece, &pieces);
    bak_piece_chain_free(&pieces);
    // The stored piece count is capped at 40 to bound the loop, and index 0xFFFFFFFF then asks for
    // a position past any piece.
    u32 count = std::min<u32>(bak_set_piece_count_get(kPiece), 40);
    for (u32 i = 0; i < count; i++) bak_set_piece_path_get(i, kPiece);
    bak_set_piece_path_get(0xFFFFFFFF, kPiece);

    // The count is capped at 16; the loop runs to i == files inclusive, so one index past the last
    // file is asked for too.
    u32 files = std::min<u32>(static_cast<u32>(dll_bak_get_db_file_num(kPiece)), 16);
    char path[BAK_TEXT_BUF];
    for (u32 i = 0; i <= files; i++) {
        dll_bak_get_db_file_path(static_cast<uint16_t>(i), path, kPiece);
        bak_set_file_type_name_get(kPiece, i);
    }
    util_list_t<bak_file_node_t> list;
    util_list_init(&list);
    bak_set_file_list_read(kPiece, files, &list);
    bak_file_list_free(&list);
    // The piece is removed, so the next run starts without it.
    remove(kPiece);
    return 0;
}
