/*
 * Reads a backup set back from disk without restoring it. The set's description comes from the
 * backup list or from the header page of piece 0, and the per-file descriptor pages follow that
 * header. The names of later pieces are found by walking headers, each of which names up to 15
 * pieces. The chain walk answers 1 only when every piece carries the same set header and is long
 * enough for its part of the stream. bak_set_info_get and the checksum getter hold bak_lock while
 * they look, and the other readers open the files without it. The file also checks a piece's
 * checksum, splits and joins piece paths, and wraps or unwraps a database key.
 */
#include "bak/bak_inspect.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>

#include "bak/bak_list.h"
#include "bak/bak_lock.h"
#include "crypto/ceng.h"
#include "os/os_file.h"
#include "os/os_mem.h"
#include "util/util_path.h"
#include "ztback.h"

namespace {

// A piece whose size is not a whole multiple of this fails the checksum check before any data is
// summed.
constexpr u32 IO_UNIT = 512;

// The names a header may hold are file names in the folder of piece 0; one
// that would lead out of that folder is not a piece of this set.
bool piece_name_ok(const char* name) {
    // Empty names, any name with '/', and "." or ".." are refused; a name that passes is joined
    // straight onto the folder of piece 0.
    return name[0] != '\0' && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// Slot i of a header page as a terminated name.
void slot_name_get(const u8* page, u32 i, char* name) {
    // The slot is fixed-width and need not be terminated, so it is copied out and turned into a
    // terminated string; name needs room for one byte past the slot width.
    u8 slot[BAK_PIECE_NAME_WIDTH];
    bak_hdr_name_slot_get(page, i, slot);
    bak_field::text_get(slot, BAK_PIECE_NAME_WIDTH, name);
}

// The header page of the file at path, read without judging it.
int hdr_page_read(const char* path, u8* page) {
    // Only the read's success is returned; neither the set marker nor the piece number is looked
    // at, so callers check what they need.
    if (path == nullptr) return 0;
    bak_reader_t r(path);
    return r.read(0, page, BAK_PAGE_SIZE);
}

// Descriptor page `index` of the set at path, when the index is below the
// file count of its header.
int desc_page_read(const char* path, u32 index, u8* page) {
    // The header is read into the same buffer first and then overwritten; descriptor i sits right
    // after the header, at page i + 1 (index 0 → offset BAK_PAGE_SIZE).
    if (path == nullptr) return 0;
    bak_reader_t r(path);
    if (!r.read(0, page, BAK_PAGE_SIZE)) return 0;
    if (index >= bak_hdr_file_count_get(page)) return 0;
    return r.read(static_cast<u64>(BAK_PAGE_SIZE) * (index + 1), page, BAK_PAGE_SIZE);
}

// Whether a piece header belongs to the set whose piece 0 header is given:
// every set field is the same in all pieces, only the checksum and the piece
// fields differ. A piece of another set that took this one's name, or one
// that stands at another place of the chain, does not.
bool piece_hdr_fits(const u8* piece0, const u8* page, u32 k, u32 count) {
    // Bytes from BAK_HDR_OFF_PIECE_NO on are compared only through the piece number and piece
    // count getters, so fields stored there, such as the stream end, may differ between pieces.
    constexpr u32 sum_end = BAK_HDR_OFF_CHECKSUM + 4;
    return memcmp(piece0, page, BAK_HDR_OFF_CHECKSUM) == 0 &&
           memcmp(piece0 + sum_end, page + sum_end, BAK_HDR_OFF_PIECE_NO - sum_end) == 0 &&
           bak_hdr_piece_no_get(page) == k && bak_hdr_piece_count_get(page) == count;
}

// An unknown type gives null, which the caller passes on as no text.
const char* file_type_name(u32 type) {
    switch (type) {
        case BAK_FILE_CTL: return "CTL";
        case BAK_FILE_DATA: return "DATA";
        case BAK_FILE_ROLL: return "ROLL";
        case BAK_FILE_RLOG: return "RLOG";
        default: return nullptr;
    }
}

}  // namespace

// The backup list is tried first and the piece's own header only when the path is not listed;
// either one filling info gives 1.
int bak_set_info_get(const char* path, bak_info_t* info) {
    if (path == nullptr || path[0] == '\0' || !util_path_is_valid(path, 1)) return 0;
    os_mutex_guard g(&bak_lock);
    return bak_list_find_by_path(path, info) || bak_hdr_read(path, info);
}

// The text ends in a newline, and out must hold BAK_TIME_TEXT_BUF bytes.
void bak_time_text_make(const dtm_packed_t* t, char* out) {
    u32 y, mo, d, h, mi, s;
    dtm_packed_get_fields(t, &y, &mo, &d, &h, &mi, &s, nullptr);
    snprintf(out, BAK_TIME_TEXT_BUF, "%04u-%02u-%02u %02u:%02u:%02u\n", y, mo, d, h, mi, s);
}

// Splits at the last '/', '\\' or ':'; folder and name must each hold UTIL_PATH_MAX + 1 bytes.
// Examples: "a/b/p.bak" gives "a/b" and "p.bak", "C:x" keeps the colon as "C:" and "x", and a
// trailing separator leaves the name empty.
int bak_path_split(const char* path, char* folder, char* name) {
    if (path == nullptr || folder == nullptr || name == nullptr || path[0] == '\0') return 0;
    size_t n = strlen(path);
    if (n > UTIL_PATH_MAX) return 0;
    size_t i = n;
    while (i > 0 && strchr("/\\:", path[i - 1]) == nullptr) i--;
    if (i == 0) {  // no separator
        folder[0] = '\0';
        memcpy(name, path, n + 1);
        return 1;
    }
    size_t at = i - 1;
    // A separator in the first position keeps the folder "/" only for '/'; a leading '\\' or ':'
    // stays part of the name and the folder is empty.
    if (at == 0) {
        if (path[0] == '/') {
            memcpy(folder, "/", 2);
            memcpy(name, path + 1, n);
        } else {
            folder[0] = '\0';
            memcpy(name, path, n + 1);
        }
        return 1;
    }
    size_t fl = path[at] == ':' ? at + 1 : at;
    memcpy(folder, path, fl);
    folder[fl] = '\0';
    memcpy(name, path + at + 1, n - at);
    return 1;
}

// Puts a '/' between the parts unless the folder is empty or already ends in '/', so "C:" and "x"
// give "C:/x". The length limit excludes the terminator, so out needs UTIL_PATH_MAX + 1 bytes.
int bak_path_join(const char* folder, const char* name, char* out) {
    size_t fl = strlen(folder), nl = strlen(name);
    bool sep = fl != 0 && folder[fl - 1] != '/';
    if (fl + (sep ? 1 : 0) + nl > UTIL_PATH_MAX) return 0;
    memcpy(out, folder, fl);
    if (sep) out[fl++] = '/';
    memcpy(out + fl, name, nl + 1);
    return 1;
}

int bak_piece_sum_check(const char* path, os_ioq_reader_t* ahead) {
    if (path == nullptr) return 0;
    bak_reader_t r(path);
    // With a read-ahead queue the data comes as views from the queue, so only the header page
    // needs a buffer of its own; otherwise each chunk is read into a chunk-sized buffer.
    os_aligned_buf buf(ahead == nullptr ? BAK_CHUNK_SIZE : BAK_PAGE_SIZE);
    if (!r.is_open() || !buf) return 0;
    if (!r.read(0, buf.get(), BAK_PAGE_SIZE) || !bak_hdr_is_set(buf.get())) return 0;
    u32 stored = bak_hdr_checksum_get(buf.get());
    u64 size = r.size();
    if (size % IO_UNIT != 0) return 0;
    // The header is folded in first with seed 0, then the data in chunks of up to BAK_CHUNK_SIZE.
    // Example: a size of one page plus one chunk plus 512 takes two rounds, one full chunk and
    // then 512 bytes. A piece that is only a header is judged on its header alone.
    u32 sum = bak_hdr_checksum_fold(buf.get(), 0);
    int ok = 1;
    for (u64 off = BAK_PAGE_SIZE; off < size && ok;) {
        u32 n = size - off < BAK_CHUNK_SIZE ? static_cast<u32>(size - off) : BAK_CHUNK_SIZE;
        const u8* p = buf.get();
        if (ahead != nullptr) p = os_ioq_reader_view(ahead, r.handle(), off, n, size);
        else if (!r.read(off, buf.get(), n)) p = nullptr;
        if (p == nullptr) ok = 0;
        else sum = bak_checksum_fold(p, n, sum);
        off += n;
    }
    // The file closes with the reader: nothing of it may stay in flight.
    if (ahead != nullptr) os_ioq_reader_stop(ahead);
    return ok && sum == stored;
}

// The same check with the piece read directly, without a read-ahead queue.
int dll_bak_file_check(const char* path) { return bak_piece_sum_check(path, nullptr); }

int dll_bak_info_get(const char* path, char* db_name, char* bak_name, char* text, uint32_t* type,
                     uint32_t* offline, char* time_text, char* base_name, uint32_t* page_size,
                     uint32_t* extent_size, uint32_t* case_flag, uint32_t* system_word,
                     uint32_t* redo_page_size, uint32_t* unicode_flag, uint32_t* db_version,
                     uint32_t* dec_int64_flag, char* version_text, uint32_t* reserved, uint32_t* arch_flag,
                     char* arch_style, char* arch_dir, char* bak_dir, uint32_t* enc_type, uint32_t* compress) {
    // Every output must be given: one null pointer makes the call return 0 before anything is
    // written.
    const void* outs[] = {db_name,      bak_name,    text,          type,           offline,      time_text,
                          base_name,    page_size,   extent_size,   case_flag,      system_word,  redo_page_size,
                          unicode_flag, db_version,  dec_int64_flag, version_text,  reserved,     arch_flag,
                          arch_style,   arch_dir,    bak_dir,       enc_type,       compress};
    // The build breaks if the array stops listing exactly 23 outputs.
    static_assert(sizeof outs / sizeof outs[0] == 23);
    if (path == nullptr) return 0;
    for (const void* p : outs) {
        if (p == nullptr) return 0;
    }
    bak_info_t info;
    // Reads the header directly, not the backup list, and without bak_lock, unlike
    // bak_set_info_get; name outputs need BAK_NAME_BUF bytes and text and folder outputs need
    // BAK_TEXT_BUF.
    if (!bak_hdr_read(path, &info)) return 0;
    util_strlcpy(db_name, BAK_NAME_BUF, info.db_name);
    util_strlcpy(bak_name, BAK_NAME_BUF, info.bak_name);
    util_strlcpy(text, BAK_TEXT_BUF, info.text);
    *type = info.type;
    *offline = info.offline;
    bak_time_text_make(&info.bak_time, time_text);
    util_strlcpy(base_name, BAK_NAME_BUF, info.base_name);
    *page_size = info.page_size;
    *extent_size = info.extent_size;
    *case_flag = info.case_flag;
    *system_word = info.system_word;
    *redo_page_size = info.redo_page_size;
    *unicode_flag = info.unicode_flag;
    *db_version = info.db_version;
    *dec_int64_flag = info.dec_int64_flag;
    util_strlcpy(version_text, BAK_NAME_BUF, info.version_text);
    *reserved = info.reserved;
    *arch_flag = info.arch_flag;
    util_strlcpy(arch_style, BAK_NAME_BUF, info.arch_style);
    util_strlcpy(arch_dir, BAK_TEXT_BUF, info.arch_dir);
    util_strlcpy(bak_dir, BAK_TEXT_BUF, info.bak_dir);
    *enc_type = info.enc_type;
    *compress = info.compress_flag;
    return 1;
}

int dll_bak_get_db_file_num(const char* path) {
    os_aligned_buf page(BAK_PAGE_SIZE);
    // A failed read also gives 0, so it cannot be told apart from a set with no files; the header
    // is not checked to be piece 0 or a set header.
    if (!page || !hdr_page_read(path, page.get())) return 0;
    return static_cast<int>(bak_hdr_file_count_get(page.get()));
}

// Gives 1 whenever out is given; an index past the file count or a failed read leaves out empty,
// and that is the only sign of failure.
int dll_bak_get_db_file_path(uint16_t index, char* out, const char* path) {
    if (out == nullptr) return 0;
    out[0] = '\0';
    os_aligned_buf page(BAK_PAGE_SIZE);
    if (page && desc_page_read(path, index, page.get())) bak_desc_path_get(page.get(), out);
    return 1;
}

int bak_set_file_list_read(const char* path, u32 count, util_list_t<bak_file_node_t>* list) {
    if (list == nullptr) return 0;
    // The old list is emptied first, even when the call then fails on a null path or a zero count.
    bak_file_list_free(list);
    if (path == nullptr || count == 0) return 0;
    bak_reader_t r(path);
    os_aligned_buf page(BAK_PAGE_SIZE);
    if (!r.is_open() || !page) return 0;
    // count comes from the caller and is not checked against the header; any failed read or
    // allocation frees what was built, so a partial list is never returned.
    for (u32 i = 0; i < count; i++) {
        bak_file_node_t* node = nullptr;
        if (!r.read(static_cast<u64>(BAK_PAGE_SIZE) * (i + 1), page.get(), BAK_PAGE_SIZE) ||
            (node = new (std::nothrow) bak_file_node_t()) == nullptr) {
            bak_file_list_free(list);
            return 0;
        }
        bak_desc_parse(page.get(), node);
        util_list_add_last(list, node);
    }
    return 1;
}

int bak_file_list_free(util_list_t<bak_file_node_t>* list) {
    util_list_free_all(list, [](bak_file_node_t* n) { delete n; });
    return 1;
}

void bak_piece_chain_free(util_list_t<bak_piece_node_t>* list) {
    util_list_free_all(list, [](bak_piece_node_t* n) { delete n; });
}

int bak_piece_chain_read(const char* path, util_list_t<bak_piece_node_t>* list) {
    if (list == nullptr) return 0;
    bak_piece_chain_free(list);
    char folder[UTIL_PATH_MAX + 1], name[UTIL_PATH_MAX + 1];
    if (!bak_path_split(path, folder, name)) return 0;
    os_aligned_buf page(BAK_PAGE_SIZE), piece0(BAK_PAGE_SIZE);
    // The given path must be piece 0. Its header is kept in piece0 because page is reused for
    // every later header and for the length check.
    if (!page || !piece0 || !hdr_page_read(path, page.get()) || bak_hdr_piece_no_get(page.get()) != 0) return 0;
    memcpy(piece0.get(), page.get(), BAK_PAGE_SIZE);
    u32 count = bak_hdr_piece_count_get(page.get());
    if (count == 0) return 0;  // piece 0 itself is one
    u32 k = 0;
    // Header h names pieces 15h .. 15h + 14; it is read from piece h, whose
    // name an earlier header gave. hdr_node is the piece whose header is in
    // the page (null for piece 0, read from the given path). Every header
    // names exactly the pieces it stands for, each a file of its own: a name
    // met before would lead the walk round in a circle, and a header that
    // names fewer leaves pieces that no header can reach.
    bak_piece_node_t* hdr_node = nullptr;
    std::unordered_set<std::string> seen;
    for (u32 h = 0; k < count; h++) {
        u32 left = count - k;
        u32 names = bak_hdr_name_count_get(page.get());
        // Example: with 20 pieces, header 0 must name 15 (pieces 0–14) and header 1, read from
        // piece 1, must name 5 (pieces 15–19).
        if (names != (left < BAK_PIECE_NAMES_PER_HDR ? left : BAK_PIECE_NAMES_PER_HDR)) return 0;
        if (h > 0 && (bak_hdr_piece_no_get(page.get()) != h || bak_hdr_piece_count_get(page.get()) != count)) return 0;
        for (u32 i = 0; i < names; i++, k++) {
            bak_piece_node_t* node = new (std::nothrow) bak_piece_node_t();
            if (node == nullptr) return 0;
            node->piece_no = k;
            slot_name_get(page.get(), i, node->name);
            node->write_offset = BAK_PAGE_SIZE;
            // Piece 0 keeps the caller's path as given rather than one rebuilt from its slot name,
            // but its slot name still counts in seen.
            bool ok = k == 0 ? util_strlcpy(node->path, BAK_TEXT_BUF, path)
                             : piece_name_ok(node->name) && bak_path_join(folder, node->name, node->path);
            ok = ok && seen.insert(node->name).second;
            if (!ok) {
                delete node;
                return 0;
            }
            util_list_add_last(list, node);
        }
        if (k >= count) break;
        // The list holds pieces in number order, so the node after the previous header's holder is
        // piece h + 1, whose header comes next. A failure return leaves the nodes added so far in
        // the list.
        hdr_node = (hdr_node == nullptr ? list->first : hdr_node)->next;
        if (hdr_node == nullptr || !hdr_page_read(hdr_node->path, page.get())) return 0;
    }
    // Piece k holds [E(k-1), Ek) after its header (piece 0: after its
    // descriptor pages too); a piece cut short cannot give its part, and is
    // found here, before a reader has taken anything from the set.
    u64 from = static_cast<u64>(BAK_PAGE_SIZE) * (static_cast<u64>(bak_hdr_file_count_get(piece0.get())) + 1);
    for (bak_piece_node_t* n = list->first; n != nullptr; n = n->next) {
        bak_reader_t r(n->path);
        if (!r.read(0, page.get(), BAK_PAGE_SIZE) || !piece_hdr_fits(piece0.get(), page.get(), n->piece_no, count))
            return 0;
        n->stream_end = bak_hdr_stream_end_get(page.get());
        u64 head = n->piece_no == 0 ? from : BAK_PAGE_SIZE;
        if (n->stream_end < from || r.size() < head + (n->stream_end - from)) return 0;
        from = n->stream_end;
    }
    return 1;
}

u32 bak_set_piece_count_get(const char* path) {
    if (path == nullptr || path[0] == '\0' || !util_path_is_valid(path, 1)) return 0;
    os_aligned_buf page(BAK_PAGE_SIZE);
    // 0 for a bad path, an unreadable header, or a file that is not piece 0.
    if (!page || !hdr_page_read(path, page.get()) || bak_hdr_piece_no_get(page.get()) != 0) return 0;
    return bak_hdr_piece_count_get(page.get());
}

bak_path_text_t bak_set_piece_path_get(u32 index, const char* path) {
    bak_path_text_t none = bak_text_make<260>(nullptr);
    char folder[UTIL_PATH_MAX + 1], name[UTIL_PATH_MAX + 1], piece_path[UTIL_PATH_MAX + 1];
    if (!bak_path_split(path, folder, name)) return none;
    os_aligned_buf page(BAK_PAGE_SIZE);
    if (!page || !hdr_page_read(path, page.get()) || bak_hdr_piece_no_get(page.get()) != 0 ||
        index >= bak_hdr_piece_count_get(page.get()))
        return none;
    // The name of piece i stands in slot i mod 15 of the header of piece
    // i / 15; walk down from piece 0's header through those ancestors.
    u32 chain[9];
    u32 depth = 0;
    // chain holds index, index/15, index/15², … while each is at least 15; a u32 index gives at
    // most 8 entries. Example: index 250 gives chain {250, 16}, depth 2, and starts at piece 1.
    for (u32 i = index; i >= BAK_PIECE_NAMES_PER_HDR; i /= BAK_PIECE_NAMES_PER_HDR) chain[depth++] = i;
    u32 piece = depth == 0 ? index : chain[depth - 1] / BAK_PIECE_NAMES_PER_HDR;
    char piece_name[BAK_PIECE_NAME_WIDTH + 1];
    // Continuing 250: slot 1 of header 0 names piece 1, slot 16 mod 15 = 1 of piece 1's header
    // names piece 16, and slot 250 mod 15 = 10 of piece 16's header names piece 250. Headers on
    // the way are not compared with piece 0's.
    slot_name_get(page.get(), piece, piece_name);
    while (true) {
        if (!piece_name_ok(piece_name) || !bak_path_join(folder, piece_name, piece_path)) return none;
        if (depth == 0) break;
        if (!hdr_page_read(piece_path, page.get())) return none;
        piece = chain[--depth];
        slot_name_get(page.get(), piece % BAK_PIECE_NAMES_PER_HDR, piece_name);
    }
    return bak_text_make<260>(piece_path);
}

int bak_set_files_delete(const char* path) {
    util_list_t<bak_piece_node_t> pieces;
    util_list_init(&pieces);
    // Deletes every piece the walk listed, even when it failed partway; the result tells whether
    // the whole chain was read, and failed deletes are not reported.
    int ok = bak_piece_chain_read(path, &pieces);
    for (bak_piece_node_t* n = pieces.first; n != nullptr; n = n->next) os_file_delete(n->path);
    bak_piece_chain_free(&pieces);
    return ok;
}

bak_name_text_t bak_set_file_type_name_get(const char* path, u32 index) {
    os_aligned_buf page(BAK_PAGE_SIZE);
    if (!page || !desc_page_read(path, index, page.get())) return bak_text_make<132>(nullptr);
    return bak_text_make<132>(file_type_name(bak_desc_type_get(page.get())));
}

// A set that cannot be read gives the fail value, 0xFFFFFFFF for most fields; for the encryption
// type and the compression flag it is 0.
#define BAK_SET_U32_GETTER(fn, field, fail)                \
    u32 fn(const char* path) {                             \
        bak_info_t info;                                   \
        return bak_set_info_get(path, &info) ? info.field : (fail); \
    }
#define BAK_SET_TEXT_GETTER(fn, field, size)                                           \
    bak_text_t<size> fn(const char* path) {                                            \
        bak_info_t info;                                                               \
        return bak_text_make<size>(bak_set_info_get(path, &info) ? info.field : nullptr); \
    }

// Each getter goes through bak_set_info_get, so each one takes bak_lock and may answer from the
// backup list rather than the file.
BAK_SET_TEXT_GETTER(bak_set_bak_name_get, bak_name, 132)
BAK_SET_U32_GETTER(bak_set_db_id_get, db_id, 0xFFFFFFFF)
BAK_SET_TEXT_GETTER(bak_set_db_name_get, db_name, 132)
BAK_SET_TEXT_GETTER(bak_set_text_get, text, 8188)
BAK_SET_U32_GETTER(bak_set_type_get, type, 0xFFFFFFFF)
BAK_SET_U32_GETTER(bak_set_offline_get, offline, 0xFFFFFFFF)
BAK_SET_TEXT_GETTER(bak_set_base_name_get, base_name, 132)
BAK_SET_U32_GETTER(bak_set_page_size_get, page_size, 0xFFFFFFFF)
BAK_SET_U32_GETTER(bak_set_extent_size_get, extent_size, 0xFFFFFFFF)
BAK_SET_U32_GETTER(bak_set_case_flag_get, case_flag, 0xFFFFFFFF)
BAK_SET_U32_GETTER(bak_set_system_word_get, system_word, 0xFFFFFFFF)
BAK_SET_U32_GETTER(bak_set_redo_page_size_get, redo_page_size, 0xFFFFFFFF)
BAK_SET_U32_GETTER(bak_set_unicode_flag_get, unicode_flag, 0xFFFFFFFF)
BAK_SET_U32_GETTER(bak_set_db_version_get, db_version, 0xFFFFFFFF)
BAK_SET_U32_GETTER(bak_set_dec_int64_flag_get, dec_int64_flag, 0xFFFFFFFF)
BAK_SET_TEXT_GETTER(bak_set_version_text_get, version_text, 132)
BAK_SET_U32_GETTER(bak_set_reserved_get, reserved, 0xFFFFFFFF)
BAK_SET_U32_GETTER(bak_set_arch_flag_get, arch_flag, 0xFFFFFFFF)
BAK_SET_TEXT_GETTER(bak_set_arch_style_get, arch_style, 132)
BAK_SET_TEXT_GETTER(bak_set_arch_dir_get, arch_dir, 260)
BAK_SET_TEXT_GETTER(bak_set_bak_dir_get, bak_dir, 260)
BAK_SET_U32_GETTER(bak_set_enc_type_get, enc_type, 0)
BAK_SET_U32_GETTER(bak_set_compress_get, compress_flag, 0)

#undef BAK_SET_U32_GETTER
#undef BAK_SET_TEXT_GETTER

bak_long_text_t bak_set_time_text_get(const char* path) {
    bak_info_t info;
    // The text, like the one from dll_bak_info_get, ends in a newline.
    if (!bak_set_info_get(path, &info)) return bak_text_make<8188>(nullptr);
    char t[BAK_TIME_TEXT_BUF];
    bak_time_text_make(&info.bak_time, t);
    return bak_text_make<8188>(t);
}

u32 bak_set_checksum_get(const char* path) {
    if (path == nullptr || path[0] == '\0' || !util_path_is_valid(path, 1)) return 0;
    bak_info_t info;
    os_mutex_guard g(&bak_lock);
    // Only the piece's header is consulted, never the backup list; 0 on failure cannot be told
    // apart from a stored checksum of 0.
    return bak_hdr_read(path, &info) ? info.checksum : 0;
}
namespace {

int db_key_seal(bool wrap, const u8* in, u8* out) {
    if (in == nullptr || out == nullptr) return 0;
    // wrap encrypts and unwrap decrypts with AES-192 in CFB mode through the default engine; CFB
    // keeps the length, so in and out are both BAK_DB_KEY_SIZE bytes.
    i32 n = wrap ? ceng_encrypt(&ceng_default_engine, CIPHER_ID_AES192_CFB, nullptr, BAK_DB_KEY_SIZE, in,
                                BAK_DB_KEY_SIZE, out, BAK_DB_KEY_SIZE)
                 : ceng_decrypt(&ceng_default_engine, CIPHER_ID_AES192_CFB, nullptr, BAK_DB_KEY_SIZE, in,
                                BAK_DB_KEY_SIZE, out, BAK_DB_KEY_SIZE);
    // Any other count, including a negative error, counts as failure.
    if (n == static_cast<i32>(BAK_DB_KEY_SIZE)) return 1;
    // Half-sealed bytes are of no use to anyone and may hold key material.
    os_mem_wipe(out, BAK_DB_KEY_SIZE);
    return 0;
}

}  // namespace

// out receives BAK_DB_KEY_SIZE bytes, and is wiped when sealing fails.
int bak_db_key_wrap(const u8* key, u8* out) { return db_key_seal(true, key, out); }

// The inverse of bak_db_key_wrap; out is wiped when sealing fails.
int bak_db_key_unwrap(const u8* in, u8* out) { return db_key_seal(false, in, out); }
