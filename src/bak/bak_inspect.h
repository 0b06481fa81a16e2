// Reading backup sets: the soundness check of a piece, the description of a
// set to a caller, its file list and piece chain, deleting its pieces, the
// per-field getters, and the helpers that the backup, the backup list and the
// restore share. Nothing here writes a set.
#pragma once

#include "bak/bak_set.h"
#include "os/os_ioq.h"
#include "os/os_types.h"
#include "util/util_list.h"

// A text returned by value; length 0 with an empty text means nothing was
// found or the operation failed.
template <u32 N>
struct bak_text_t {
    u32 length;
    char text[N];
};
using bak_name_text_t = bak_text_t<132>;
using bak_path_text_t = bak_text_t<260>;
using bak_long_text_t = bak_text_t<8188>;

// Sets the text to a copy of s (cut to fit) and its length.
template <u32 N>
inline void bak_text_set(bak_text_t<N>* t, const char* s) {
    size_t n = s == nullptr ? 0 : strnlen(s, N - 1);
    if (n != 0) memcpy(t->text, s, n);
    t->text[n] = '\0';
    t->length = static_cast<u32>(n);
}

template <u32 N>
inline bak_text_t<N> bak_text_make(const char* s) {
    bak_text_t<N> t;
    bak_text_set(&t, s);
    return t;
}

// The backup time as "YYYY-MM-DD HH:MI:SS\n"; out holds at least
// BAK_TIME_TEXT_BUF bytes (a packed year may have five digits).
inline constexpr u32 BAK_TIME_TEXT_BUF = 22;
void bak_time_text_make(const dtm_packed_t* t, char* out);

// Piece files.
// 1 when the piece at path matches its checksum, as dll_bak_file_check;
// with a reader, the piece is read ahead through it.
int bak_piece_sum_check(const char* path, os_ioq_reader_t* ahead);
int bak_set_file_list_read(const char* path, u32 count, util_list_t<bak_file_node_t>* list);
int bak_file_list_free(util_list_t<bak_file_node_t>* list);
// The pieces of the set whose piece 0 is at path, in order. Every piece's
// header must be piece k of the same set: the set fields of its header equal
// those of piece 0, its piece number is k and its piece count that of piece
// 0, and its file holds its whole part of the stream (the stream ends grow
// from piece to piece); else 0 (the nodes made so far stay in the list).
int bak_piece_chain_read(const char* path, util_list_t<bak_piece_node_t>* list);
// Unlinks and frees every node of a piece list (the files stay).
void bak_piece_chain_free(util_list_t<bak_piece_node_t>* list);
u32 bak_set_piece_count_get(const char* path);
bak_path_text_t bak_set_piece_path_get(u32 index, const char* path);
int bak_set_files_delete(const char* path);
bak_name_text_t bak_set_file_type_name_get(const char* path, u32 index);

// The record of a set as the per-field getters see it: the backup list's
// copy when the set is listed, else the set's own header. 1, or 0 for an
// empty or invalid path or a set that neither gives.
int bak_set_info_get(const char* path, bak_info_t* info);

// Per-field getters: from the backup list entry of the path first, else
// from the set's own header.
bak_name_text_t bak_set_bak_name_get(const char* path);
u32 bak_set_db_id_get(const char* path);
bak_name_text_t bak_set_db_name_get(const char* path);
bak_long_text_t bak_set_text_get(const char* path);
u32 bak_set_type_get(const char* path);
u32 bak_set_offline_get(const char* path);
bak_long_text_t bak_set_time_text_get(const char* path);
bak_name_text_t bak_set_base_name_get(const char* path);
u32 bak_set_page_size_get(const char* path);
u32 bak_set_extent_size_get(const char* path);
u32 bak_set_case_flag_get(const char* path);
u32 bak_set_system_word_get(const char* path);
u32 bak_set_redo_page_size_get(const char* path);
u32 bak_set_unicode_flag_get(const char* path);
u32 bak_set_db_version_get(const char* path);
u32 bak_set_dec_int64_flag_get(const char* path);
bak_name_text_t bak_set_version_text_get(const char* path);
u32 bak_set_reserved_get(const char* path);
u32 bak_set_arch_flag_get(const char* path);
bak_name_text_t bak_set_arch_style_get(const char* path);
bak_path_text_t bak_set_arch_dir_get(const char* path);
bak_path_text_t bak_set_bak_dir_get(const char* path);
u32 bak_set_enc_type_get(const char* path);
u32 bak_set_compress_get(const char* path);
// From the file's header only.
u32 bak_set_checksum_get(const char* path);

// Splits a path at its last '/', '\' or ':' (a ':' stays with the folder).
// folder and name hold UTIL_PATH_MAX + 1 bytes each; 0 for an empty path or
// one longer than UTIL_PATH_MAX, else 1.
int bak_path_split(const char* path, char* folder, char* name);
// folder + "/" + name into out (UTIL_PATH_MAX + 1 bytes); the name alone when
// the folder is empty. 0 when it would not fit.
int bak_path_join(const char* folder, const char* name, char* out);

// The database key sealed for a set header and unsealed again, through the
// default crypto engine with its own key: 1, or 0 when the engine fails.
int bak_db_key_wrap(const u8* key, u8* out);
int bak_db_key_unwrap(const u8* in, u8* out);
