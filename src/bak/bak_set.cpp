/*
 * Converts set records to and from header pages, and file nodes to and from description pages,
 * through the per-field setters and getters. It also folds pages into an XOR checksum and derives
 * keys and runs block encryption for sets. bak_hdr_read chains the reading steps: bak_reader_t
 * reads the first page, bak_hdr_is_set checks its mark and version, and bak_hdr_parse fills the
 * record. The crypto helpers share one cipher, AES-256 in CFB mode, and take key material from
 * MD5.
 */
#include "bak/bak_set.h"

#include <bit>

#include "crypto/cipher.h"
#include "os/os_file.h"
#include "os/os_mem.h"
#include "util/util_path.h"

// Writes the record's fields into a header page. The mark and checksum are not written here, and
// the version text is always this build's own, never the record's.
void bak_hdr_fill(u8* page, const bak_info_t* info) {
    bak_hdr_version_set(page, info->version);
    bak_hdr_db_stamp_set(page, info->db_stamp);
    bak_hdr_db_id_set(page, info->db_id);
    bak_hdr_db_name_set(page, info->db_name);
    bak_hdr_bak_name_set(page, info->bak_name);
    bak_hdr_text_set(page, info->text);
    bak_hdr_type_set(page, info->type);
    bak_hdr_offline_set(page, info->offline);
    bak_hdr_start_lsn_set(page, info->start_lsn);
    bak_hdr_bak_time_set(page, info->bak_time.b);
    bak_hdr_base_name_set(page, info->base_name);
    bak_hdr_base_lsn_set(page, info->base_lsn);
    bak_hdr_max_piece_mb_set(page, info->max_piece_mb);
    bak_hdr_file_count_set(page, info->file_count);
    bak_hdr_page_size_set(page, info->page_size);
    bak_hdr_extent_size_set(page, info->extent_size);
    bak_hdr_system_word_set(page, info->system_word);
    bak_hdr_case_flag_set(page, info->case_flag);
    bak_hdr_redo_page_size_set(page, info->redo_page_size);
    bak_hdr_unicode_flag_set(page, info->unicode_flag);
    bak_hdr_db_version_set(page, info->db_version);
    bak_hdr_dec_int64_flag_set(page, info->dec_int64_flag);
    // A set always tells which build wrote it, so readers can apply the
    // version rule to it later.
    bak_hdr_version_text_set(page, UTIL_VERSION_OWN_TEXT);
    bak_hdr_reserved_set(page, info->reserved);
    bak_hdr_arch_flag_set(page, info->arch_flag);
    bak_hdr_arch_style_set(page, info->arch_style);
    bak_hdr_arch_dir_set(page, info->arch_dir);
    bak_hdr_bak_dir_set(page, info->bak_dir);
    bak_hdr_compress_set(page, info->compress_flag);
    bak_hdr_enc_type_set(page, info->enc_type);
    bak_hdr_pwd_digest_set(page, info->pwd_digest);
    bak_hdr_db_key_set(page, info->db_key);
    bak_hdr_bak_policy_set(page, info->bak_policy);
}

// Fills a record from a header page. online is always cleared, checksum comes from the page
// although bak_hdr_fill never writes it, and db_key is copied as stored.
void bak_hdr_parse(const u8* page, bak_info_t* info) {
    info->db_stamp = bak_hdr_db_stamp_get(page);
    info->version = bak_hdr_version_get(page);
    info->db_id = bak_hdr_db_id_get(page);
    bak_hdr_db_name_get(page, info->db_name);
    bak_hdr_bak_name_get(page, info->bak_name);
    bak_hdr_text_get(page, info->text);
    info->type = bak_hdr_type_get(page);
    info->offline = bak_hdr_offline_get(page);
    info->start_lsn = bak_hdr_start_lsn_get(page);
    bak_hdr_bak_time_get(page, info->bak_time.b);
    bak_hdr_base_name_get(page, info->base_name);
    info->base_lsn = bak_hdr_base_lsn_get(page);
    info->file_count = bak_hdr_file_count_get(page);
    info->max_piece_mb = bak_hdr_max_piece_mb_get(page);
    info->enc_type = bak_hdr_enc_type_get(page);
    info->compress_flag = bak_hdr_compress_get(page);
    bak_hdr_pwd_digest_get(page, info->pwd_digest);
    info->online = 0;
    info->checksum = bak_hdr_checksum_get(page);
    info->bak_policy = bak_hdr_bak_policy_get(page);
    info->page_size = bak_hdr_page_size_get(page);
    info->extent_size = bak_hdr_extent_size_get(page);
    info->case_flag = bak_hdr_case_flag_get(page);
    info->system_word = bak_hdr_system_word_get(page);
    info->redo_page_size = bak_hdr_redo_page_size_get(page);
    info->unicode_flag = bak_hdr_unicode_flag_get(page);
    info->db_version = bak_hdr_db_version_get(page);
    info->dec_int64_flag = bak_hdr_dec_int64_flag_get(page);
    info->reserved = bak_hdr_reserved_get(page);
    bak_hdr_version_text_get(page, info->version_text);
    info->arch_flag = bak_hdr_arch_flag_get(page);
    bak_hdr_arch_style_get(page, info->arch_style);
    bak_hdr_arch_dir_get(page, info->arch_dir);
    bak_hdr_bak_dir_get(page, info->bak_dir);
    bak_hdr_db_key_get(page, info->db_key);

    // Builds before 5.6.0.57 left whatever was in memory at these places.
    if (util_version_parse(info->version_text) < BAK_VERSION_CIPHER_MIN) {
        info->enc_type = 0;
        info->compress_flag = 0;
        memset(info->pwd_digest, 0, sizeof info->pwd_digest);
    }
}

// A page counts as a set header only when both the two-byte mark and the header version match.
int bak_hdr_is_set(const u8* page) {
    u8 mark[2];
    bak_hdr_mark_get(page, mark);
    return memcmp(mark, BAK_HDR_MARK, 2) == 0 && bak_hdr_version_get(page) == BAK_HDR_VERSION;
}

// Opens an existing file for synchronous access; a null path leaves the reader closed, which
// is_open reports.
bak_reader_t::bak_reader_t(const char* path)
    : file_(path == nullptr ? OS_FILE_NONE : os_file_open_existing(path, OS_FILE_SYNC)) {}

// Nothing was written, so there is nothing to flush.
bak_reader_t::~bak_reader_t() { os_file_close_checked(file_); }

bool bak_reader_t::is_open() const { return file_ != OS_FILE_NONE; }

int bak_reader_t::read(u64 offset, u8* buf, u32 n) const { return os_file_read_at(file_, offset, buf, n); }

u64 bak_reader_t::size() const { return os_file_get_size(file_); }

// 1 after filling info from the first page of the file. 0 when the aligned buffer cannot be had,
// the page cannot be read or it is not a set header, and info is then left as it was.
int bak_hdr_read(const char* path, bak_info_t* info) {
    if (path == nullptr || info == nullptr) return 0;
    os_aligned_buf page(BAK_PAGE_SIZE);
    bak_reader_t r(path);
    if (!page || !r.read(0, page.get(), BAK_PAGE_SIZE) || !bak_hdr_is_set(page.get())) return 0;
    bak_hdr_parse(page.get(), info);
    return 1;
}

void bak_desc_fill(u8* page, const bak_file_node_t* node) {
    bak_desc_type_set(page, node->type);
    bak_desc_file_id_set(page, node->file_id);
    bak_desc_group_id_set(page, node->group_id);
    bak_desc_path_set(page, node->path);
    bak_desc_os_size_set(page, node->os_size);
    bak_desc_stream_start_set(page, node->stream_start);
    bak_desc_length_set(page, node->length);
    bak_desc_new_file_set(page, node->new_file);
}

// The inverse of bak_desc_fill, field for field.
void bak_desc_parse(const u8* page, bak_file_node_t* node) {
    node->type = bak_desc_type_get(page);
    node->file_id = bak_desc_file_id_get(page);
    node->group_id = bak_desc_group_id_get(page);
    bak_desc_path_get(page, node->path);
    node->os_size = bak_desc_os_size_get(page);
    node->stream_start = bak_desc_stream_start_get(page);
    node->length = bak_desc_length_get(page);
    node->new_file = bak_desc_new_file_get(page);
}

// XORs the little-endian 32-bit words of buf into running, and bytes past the last whole word are
// not folded. For len 70, the 32-byte loop takes bytes 0 to 63, no 8-byte step fits, one 4-byte
// step takes 64 to 67, and bytes 68 and 69 are left out. On a big-endian host only the word loop
// runs, with the same result.
u32 bak_checksum_fold(const u8* buf, u32 len, u32 running) {
    u32 i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Two little-endian words at a time: the XOR of the halves of a
        // 64-bit XOR is the XOR of the 32-bit words.
        // Four lanes apart, so that the words of a block are folded side by
        // side rather than one after another: the fold runs at memory speed.
        u64 lane[4] = {0, 0, 0, 0};
        for (; i + 32 <= len; i += 32) {
            u64 w[4];
            memcpy(w, buf + i, 32);
            for (int k = 0; k < 4; k++) lane[k] ^= w[k];
        }
        u64 wide = lane[0] ^ lane[1] ^ lane[2] ^ lane[3];
        for (; i + 8 <= len; i += 8) {
            u64 w;
            memcpy(&w, buf + i, 8);
            wide ^= w;
        }
        running ^= static_cast<u32>(wide) ^ static_cast<u32>(wide >> 32);
    }
    for (; i + 4 <= len; i += 4) running ^= le_read_u32(buf + i);
    return running;
}

// Folds the whole header page except the bytes from BAK_HDR_SUM_GAP_BEGIN up to
// BAK_HDR_SUM_GAP_END, so whatever lies in that range does not change the sum.
u32 bak_hdr_checksum_fold(const u8* page, u32 running) {
    running = bak_checksum_fold(page, BAK_HDR_SUM_GAP_BEGIN, running);
    return bak_checksum_fold(page + BAK_HDR_SUM_GAP_END, BAK_PAGE_SIZE - BAK_HDR_SUM_GAP_END, running);
}

namespace {

constexpr u32 MD5_SIZE = 16;

// 1 when the hash succeeded; out receives 16 bytes.
int md5_of(const u8* data, u32 len, u8* out) { return cipher_hash(CIPHER_ID_MD5, data, len, out, MD5_SIZE) >= 1; }

// *io_cap carries the capacity of out in and the cipher's result out, and the result is also
// returned. A null io_cap returns -1 and writes nothing; any other null argument or a negative
// capacity sets it to -1.
i32 block_crypt(bool encrypt, const u8* in, u32 len, u8* out, i32* io_cap, const u8* key, u32 key_len) {
    if (io_cap == nullptr) return -1;
    if (in == nullptr || out == nullptr || key == nullptr || *io_cap < 0) {
        *io_cap = -1;
        return -1;
    }
    u32 cap = static_cast<u32>(*io_cap);
    *io_cap = encrypt ? cipher_encrypt(CIPHER_ID_AES256_CFB, key, key_len, in, len, out, cap)
                      : cipher_decrypt(CIPHER_ID_AES256_CFB, key, key_len, in, len, out, cap);
    return *io_cap;
}

}  // namespace

// key_out receives two 16-byte MD5 digests: first that of the password's bytes, then that of the
// first digest, placed after it. The key is wiped when the second hash fails.
int bak_key_derive(const char* password, u8* key_out) {
    if (password == nullptr || key_out == nullptr) return 0;
    if (!md5_of(reinterpret_cast<const u8*>(password), static_cast<u32>(strlen(password)), key_out)) return 0;
    if (!md5_of(key_out, MD5_SIZE, key_out + MD5_SIZE)) {
        os_mem_wipe(key_out, BAK_SET_KEY_SIZE);
        return 0;
    }
    return 1;
}

// Encrypts the password's MD5 with the set key; 1 only when the cipher's output length is exactly
// BAK_PWD_DIGEST_SIZE. The plain MD5 is wiped on every path.
int bak_pwd_digest_make(const char* password, const u8* key, u8* digest_out) {
    if (password == nullptr || key == nullptr || digest_out == nullptr) return 0;
    u8 md5[MD5_SIZE];
    int ok = md5_of(reinterpret_cast<const u8*>(password), static_cast<u32>(strlen(password)), md5);
    if (ok) {
        // The digest buffer's size is the capacity given to the cipher.
        i32 cap = BAK_PWD_DIGEST_SIZE;
        ok = bak_block_encrypt(md5, MD5_SIZE, digest_out, &cap, key, BAK_SET_KEY_SIZE) ==
             static_cast<i32>(BAK_PWD_DIGEST_SIZE);
    }
    os_mem_wipe(md5, sizeof md5);
    return ok;
}

i32 bak_block_encrypt(const u8* in, u32 len, u8* out, i32* io_cap, const u8* key, u32 key_len) {
    return block_crypt(true, in, len, out, io_cap, key, key_len);
}

// Each block is encrypted in place, serving as both input and output; 0 for a null key, else the
// cipher's result.
int bak_blocks_encrypt(u32 count, u8* const* blocks, const u32* lens, const u8* key, u32 key_len) {
    if (key == nullptr) return 0;
    return cipher_encrypt_each(CIPHER_ID_AES256_CFB, key, key_len, count, blocks, lens, blocks);
}

// Same contract as bak_block_encrypt, but decrypting.
i32 bak_block_decrypt(const u8* in, u32 len, u8* out, i32* io_cap, const u8* key, u32 key_len) {
    return block_crypt(false, in, len, out, io_cap, key, key_len);
}
