// The on-disk form of a backup set: the header page that starts every piece,
// the file descriptor pages of piece 0, the per-piece checksum, the parsed
// header record shared by the backup, the backup list and the restore, and
// the values a set derives from its password.
//
// A set is one logical byte stream cut into piece files. Piece 0 holds its
// header page, one descriptor page per file of the set, then the stream from
// S0 = 4096 * (file count + 1), each byte at the file offset equal to its
// stream offset. Piece k >= 1 holds its header page, then the stream from
// E(k-1) to Ek at file offset 4096 + (s - E(k-1)).
#pragma once

#include <cstring>

#include "dtm/dtm_packed.h"
#include "os/os_types.h"
#include "util/util_byte.h"

inline constexpr u32 BAK_PAGE_SIZE = 4096;
// The largest single write of the backup and the read chunk of the checks.
inline constexpr u32 BAK_CHUNK_SIZE = 1048576;

inline constexpr u16 BAK_HDR_VERSION = 0x3133;
inline constexpr char BAK_HDR_MARK[2] = {'B', 'A'};
// Sets older than this version text carry no usable encryption or
// compression fields.
inline constexpr u32 BAK_VERSION_CIPHER_MIN = 0x05060039;  // 5.6.0.57

// Names in a piece header: 15 slots of 128 bytes.
inline constexpr u32 BAK_PIECE_NAMES_PER_HDR = 15;
inline constexpr u32 BAK_PIECE_NAME_WIDTH = 128;

// Field widths and buffer sizes of the texts (one byte more for the zero).
inline constexpr u32 BAK_NAME_WIDTH = 128;
inline constexpr u32 BAK_TEXT_WIDTH = 256;
inline constexpr u32 BAK_NAME_BUF = BAK_NAME_WIDTH + 1;
inline constexpr u32 BAK_TEXT_BUF = BAK_TEXT_WIDTH + 1;
inline constexpr u32 BAK_PWD_DIGEST_SIZE = 16;
inline constexpr u32 BAK_DB_KEY_SIZE = 32;
inline constexpr u32 BAK_SET_KEY_SIZE = 32;

inline constexpr u32 BAK_TYPE_FULL = 0;
inline constexpr u32 BAK_TYPE_INCREMENTAL = 1;
inline constexpr u32 BAK_ENC_NONE = 0;
inline constexpr u32 BAK_ENC_FIRST_PAGE = 1;
inline constexpr u32 BAK_ENC_EVERY_BLOCK = 2;
inline constexpr u32 BAK_NO_PIECE_LIMIT = 0xFFFFFFFF;

// File types of a set.
inline constexpr u32 BAK_FILE_CTL = 0;
inline constexpr u32 BAK_FILE_DATA = 1;
inline constexpr u32 BAK_FILE_ROLL = 2;
inline constexpr u32 BAK_FILE_RLOG = 3;
inline constexpr u32 BAK_CTL_FILE_ID = 0xFFFFFFFF;
inline constexpr u16 BAK_CTL_GROUP_ID = 0xFFFF;

// Header page offsets.
inline constexpr u32 BAK_HDR_OFF_MARK = 0;
inline constexpr u32 BAK_HDR_OFF_VERSION = 2;
inline constexpr u32 BAK_HDR_OFF_DB_STAMP = 4;
inline constexpr u32 BAK_HDR_OFF_DB_ID = 8;
inline constexpr u32 BAK_HDR_OFF_DB_NAME = 10;
inline constexpr u32 BAK_HDR_OFF_BAK_NAME = 138;
inline constexpr u32 BAK_HDR_OFF_TEXT = 266;
inline constexpr u32 BAK_HDR_OFF_TYPE = 522;
inline constexpr u32 BAK_HDR_OFF_OFFLINE = 526;
inline constexpr u32 BAK_HDR_OFF_START_LSN = 530;
inline constexpr u32 BAK_HDR_OFF_BAK_TIME = 538;
inline constexpr u32 BAK_HDR_OFF_BASE_NAME = 546;
inline constexpr u32 BAK_HDR_OFF_BASE_LSN = 674;
inline constexpr u32 BAK_HDR_OFF_MAX_PIECE_MB = 682;
inline constexpr u32 BAK_HDR_OFF_FILE_COUNT = 686;
inline constexpr u32 BAK_HDR_OFF_PAGE_SIZE = 690;
inline constexpr u32 BAK_HDR_OFF_EXTENT_SIZE = 694;
inline constexpr u32 BAK_HDR_OFF_SYSTEM_WORD = 698;
inline constexpr u32 BAK_HDR_OFF_CASE_FLAG = 702;
inline constexpr u32 BAK_HDR_OFF_REDO_PAGE_SIZE = 706;
inline constexpr u32 BAK_HDR_OFF_UNICODE_FLAG = 710;
inline constexpr u32 BAK_HDR_OFF_DB_VERSION = 714;
inline constexpr u32 BAK_HDR_OFF_DEC_INT64_FLAG = 718;
inline constexpr u32 BAK_HDR_OFF_VERSION_TEXT = 722;
inline constexpr u32 BAK_HDR_OFF_RESERVED = 850;
inline constexpr u32 BAK_HDR_OFF_PAD_854 = 854;
inline constexpr u32 BAK_HDR_OFF_ARCH_FLAG = 858;
inline constexpr u32 BAK_HDR_OFF_ARCH_STYLE = 862;
inline constexpr u32 BAK_HDR_OFF_ARCH_DIR = 990;
inline constexpr u32 BAK_HDR_OFF_BAK_DIR = 1246;
inline constexpr u32 BAK_HDR_OFF_COMPRESS = 1502;
inline constexpr u32 BAK_HDR_OFF_ENC_TYPE = 1506;
inline constexpr u32 BAK_HDR_OFF_CHECKSUM = 1510;
inline constexpr u32 BAK_HDR_OFF_PAD_1514 = 1514;
inline constexpr u32 BAK_HDR_OFF_PWD_DIGEST = 1522;
inline constexpr u32 BAK_HDR_OFF_DB_KEY = 1538;
inline constexpr u32 BAK_HDR_OFF_BAK_POLICY = 1570;
inline constexpr u32 BAK_HDR_OFF_PAD_1574 = 1574;
inline constexpr u32 BAK_HDR_OFF_PIECE_NO = 2048;
inline constexpr u32 BAK_HDR_OFF_STREAM_END = 2052;
inline constexpr u32 BAK_HDR_OFF_PIECE_COUNT = 2060;
inline constexpr u32 BAK_HDR_OFF_NAME_COUNT = 2064;
inline constexpr u32 BAK_HDR_OFF_NAME_SLOTS = 2068;
inline constexpr u32 BAK_HDR_OFF_PAD_3988 = 3988;
// The set fields that bak_hdr_fill writes lie in [2, 1574).
inline constexpr u32 BAK_HDR_SET_FIELDS_END = 1574;
// The checksum covers the header page but for [1024, 2048).
inline constexpr u32 BAK_HDR_SUM_GAP_BEGIN = 1024;
inline constexpr u32 BAK_HDR_SUM_GAP_END = 2048;

// Descriptor page offsets; the bytes after the new-file flag are zero.
inline constexpr u32 BAK_DESC_OFF_TYPE = 0;
inline constexpr u32 BAK_DESC_OFF_FILE_ID = 4;
inline constexpr u32 BAK_DESC_OFF_GROUP_ID = 8;
inline constexpr u32 BAK_DESC_OFF_PATH = 10;
inline constexpr u32 BAK_DESC_OFF_OS_SIZE = 266;
inline constexpr u32 BAK_DESC_OFF_STREAM_START = 274;
inline constexpr u32 BAK_DESC_OFF_LENGTH = 282;
inline constexpr u32 BAK_DESC_OFF_NEW_FILE = 290;
inline constexpr u32 BAK_DESC_FIELDS_END = 294;

// The parsed header of a set.
struct bak_info_t {
    u32 db_stamp;
    u16 version;
    u16 db_id;
    char db_name[BAK_NAME_BUF];
    char bak_name[BAK_NAME_BUF];
    char text[BAK_TEXT_BUF];
    u32 type;
    u32 offline;
    lsn_t start_lsn;
    dtm_packed_t bak_time;
    char base_name[BAK_NAME_BUF];
    lsn_t base_lsn;
    u32 file_count;
    u32 max_piece_mb;
    u32 enc_type;
    u32 compress_flag;
    u8 pwd_digest[BAK_PWD_DIGEST_SIZE];
    u32 online;
    u32 checksum;
    u32 bak_policy;
    u32 page_size;
    u32 extent_size;
    u32 case_flag;
    u32 system_word;
    u32 redo_page_size;
    u32 unicode_flag;
    u32 db_version;
    u32 dec_int64_flag;
    u32 reserved;
    char version_text[BAK_NAME_BUF];
    u32 arch_flag;
    char arch_style[BAK_NAME_BUF];
    char arch_dir[BAK_TEXT_BUF];
    char bak_dir[BAK_TEXT_BUF];
    u8 db_key[BAK_DB_KEY_SIZE];
};

// One file of a set.
struct bak_file_node_t {
    u32 type;
    u32 file_id;
    u16 group_id;
    char path[BAK_TEXT_BUF];
    u64 os_size;
    u64 stream_start;
    u64 length;
    u32 new_file;
    bak_file_node_t* prev;
    bak_file_node_t* next;
};

// One piece of a set. The name holds a full 128-byte slot and its zero.
struct bak_piece_node_t {
    u32 piece_no;
    char path[BAK_TEXT_BUF];
    char name[BAK_PIECE_NAME_WIDTH + 1];
    u64 write_offset;
    u64 stream_end;
    u32 checksum;
    bak_piece_node_t* prev;
    bak_piece_node_t* next;
};

// Field access. Each field of the two pages has one reader and one writer at
// its offset. A text reader copies the field up to its first zero into a
// buffer one byte wider and terminates it; a text writer clears the field and
// copies at most its width. Byte readers and writers copy the whole field.
namespace bak_field {

inline void text_get(const u8* field, u32 width, char* out) {
    size_t n = strnlen(reinterpret_cast<const char*>(field), width);
    memcpy(out, field, n);
    out[n] = '\0';
}

inline void text_set(u8* field, u32 width, const char* text) {
    memset(field, 0, width);
    if (text != nullptr) memcpy(field, text, strnlen(text, width));
}

}  // namespace bak_field

#define BAK_FIELD_U16(name, off)                                              \
    inline u16 name##_get(const u8* page) { return le_read_u16(page + (off)); } \
    inline void name##_set(u8* page, u16 v) { le_write_u16(page + (off), v); }
#define BAK_FIELD_U32(name, off)                                              \
    inline u32 name##_get(const u8* page) { return le_read_u32(page + (off)); } \
    inline void name##_set(u8* page, u32 v) { le_write_u32(page + (off), v); }
#define BAK_FIELD_U64(name, off)                                              \
    inline u64 name##_get(const u8* page) { return lsn_read(page + (off)); }  \
    inline void name##_set(u8* page, u64 v) { lsn_write(page + (off), v); }
#define BAK_FIELD_TEXT(name, off, width)                                                             \
    inline void name##_get(const u8* page, char* out) { bak_field::text_get(page + (off), width, out); } \
    inline void name##_set(u8* page, const char* text) { bak_field::text_set(page + (off), width, text); }
#define BAK_FIELD_BYTES(name, off, width)                                                   \
    inline void name##_get(const u8* page, u8* out) { memcpy(out, page + (off), width); } \
    inline void name##_set(u8* page, const u8* in) { memcpy(page + (off), in, width); }

BAK_FIELD_BYTES(bak_hdr_mark, BAK_HDR_OFF_MARK, 2)
BAK_FIELD_U16(bak_hdr_version, BAK_HDR_OFF_VERSION)
BAK_FIELD_U32(bak_hdr_db_stamp, BAK_HDR_OFF_DB_STAMP)
BAK_FIELD_U16(bak_hdr_db_id, BAK_HDR_OFF_DB_ID)
BAK_FIELD_TEXT(bak_hdr_db_name, BAK_HDR_OFF_DB_NAME, BAK_NAME_WIDTH)
BAK_FIELD_TEXT(bak_hdr_bak_name, BAK_HDR_OFF_BAK_NAME, BAK_NAME_WIDTH)
BAK_FIELD_TEXT(bak_hdr_text, BAK_HDR_OFF_TEXT, BAK_TEXT_WIDTH)
BAK_FIELD_U32(bak_hdr_type, BAK_HDR_OFF_TYPE)
BAK_FIELD_U32(bak_hdr_offline, BAK_HDR_OFF_OFFLINE)
BAK_FIELD_U64(bak_hdr_start_lsn, BAK_HDR_OFF_START_LSN)
BAK_FIELD_BYTES(bak_hdr_bak_time, BAK_HDR_OFF_BAK_TIME, DTM_PACKED_SIZE)
BAK_FIELD_TEXT(bak_hdr_base_name, BAK_HDR_OFF_BASE_NAME, BAK_NAME_WIDTH)
BAK_FIELD_U64(bak_hdr_base_lsn, BAK_HDR_OFF_BASE_LSN)
BAK_FIELD_U32(bak_hdr_max_piece_mb, BAK_HDR_OFF_MAX_PIECE_MB)
BAK_FIELD_U32(bak_hdr_file_count, BAK_HDR_OFF_FILE_COUNT)
BAK_FIELD_U32(bak_hdr_page_size, BAK_HDR_OFF_PAGE_SIZE)
BAK_FIELD_U32(bak_hdr_extent_size, BAK_HDR_OFF_EXTENT_SIZE)
BAK_FIELD_U32(bak_hdr_system_word, BAK_HDR_OFF_SYSTEM_WORD)
BAK_FIELD_U32(bak_hdr_case_flag, BAK_HDR_OFF_CASE_FLAG)
BAK_FIELD_U32(bak_hdr_redo_page_size, BAK_HDR_OFF_REDO_PAGE_SIZE)
BAK_FIELD_U32(bak_hdr_unicode_flag, BAK_HDR_OFF_UNICODE_FLAG)
BAK_FIELD_U32(bak_hdr_db_version, BAK_HDR_OFF_DB_VERSION)
BAK_FIELD_U32(bak_hdr_dec_int64_flag, BAK_HDR_OFF_DEC_INT64_FLAG)
BAK_FIELD_TEXT(bak_hdr_version_text, BAK_HDR_OFF_VERSION_TEXT, BAK_NAME_WIDTH)
BAK_FIELD_U32(bak_hdr_reserved, BAK_HDR_OFF_RESERVED)
BAK_FIELD_BYTES(bak_hdr_pad_854, BAK_HDR_OFF_PAD_854, 4)
BAK_FIELD_U32(bak_hdr_arch_flag, BAK_HDR_OFF_ARCH_FLAG)
BAK_FIELD_TEXT(bak_hdr_arch_style, BAK_HDR_OFF_ARCH_STYLE, BAK_NAME_WIDTH)
BAK_FIELD_TEXT(bak_hdr_arch_dir, BAK_HDR_OFF_ARCH_DIR, BAK_TEXT_WIDTH)
BAK_FIELD_TEXT(bak_hdr_bak_dir, BAK_HDR_OFF_BAK_DIR, BAK_TEXT_WIDTH)
BAK_FIELD_U32(bak_hdr_compress, BAK_HDR_OFF_COMPRESS)
BAK_FIELD_U32(bak_hdr_enc_type, BAK_HDR_OFF_ENC_TYPE)
BAK_FIELD_U32(bak_hdr_checksum, BAK_HDR_OFF_CHECKSUM)
BAK_FIELD_BYTES(bak_hdr_pad_1514, BAK_HDR_OFF_PAD_1514, 8)
BAK_FIELD_BYTES(bak_hdr_pwd_digest, BAK_HDR_OFF_PWD_DIGEST, BAK_PWD_DIGEST_SIZE)
BAK_FIELD_BYTES(bak_hdr_db_key, BAK_HDR_OFF_DB_KEY, BAK_DB_KEY_SIZE)
BAK_FIELD_U32(bak_hdr_bak_policy, BAK_HDR_OFF_BAK_POLICY)
BAK_FIELD_BYTES(bak_hdr_pad_1574, BAK_HDR_OFF_PAD_1574, BAK_HDR_SUM_GAP_END - BAK_HDR_OFF_PAD_1574)
BAK_FIELD_U32(bak_hdr_piece_no, BAK_HDR_OFF_PIECE_NO)
BAK_FIELD_U64(bak_hdr_stream_end, BAK_HDR_OFF_STREAM_END)
BAK_FIELD_U32(bak_hdr_piece_count, BAK_HDR_OFF_PIECE_COUNT)
BAK_FIELD_U32(bak_hdr_name_count, BAK_HDR_OFF_NAME_COUNT)
BAK_FIELD_BYTES(bak_hdr_pad_3988, BAK_HDR_OFF_PAD_3988, BAK_PAGE_SIZE - BAK_HDR_OFF_PAD_3988)

BAK_FIELD_U32(bak_desc_type, BAK_DESC_OFF_TYPE)
BAK_FIELD_U32(bak_desc_file_id, BAK_DESC_OFF_FILE_ID)
BAK_FIELD_U16(bak_desc_group_id, BAK_DESC_OFF_GROUP_ID)
BAK_FIELD_TEXT(bak_desc_path, BAK_DESC_OFF_PATH, BAK_TEXT_WIDTH)
BAK_FIELD_U64(bak_desc_os_size, BAK_DESC_OFF_OS_SIZE)
BAK_FIELD_U64(bak_desc_stream_start, BAK_DESC_OFF_STREAM_START)
BAK_FIELD_U64(bak_desc_length, BAK_DESC_OFF_LENGTH)
BAK_FIELD_U32(bak_desc_new_file, BAK_DESC_OFF_NEW_FILE)

#undef BAK_FIELD_U16
#undef BAK_FIELD_U32
#undef BAK_FIELD_U64
#undef BAK_FIELD_TEXT
#undef BAK_FIELD_BYTES

// Piece-name slot i (0 .. 14): 128 bytes copied in or out as they are.
inline void bak_hdr_name_slot_get(const u8* page, u32 i, u8* out) {
    memcpy(out, page + BAK_HDR_OFF_NAME_SLOTS + BAK_PIECE_NAME_WIDTH * i, BAK_PIECE_NAME_WIDTH);
}
inline void bak_hdr_name_slot_set(u8* page, u32 i, const u8* in) {
    memcpy(page + BAK_HDR_OFF_NAME_SLOTS + BAK_PIECE_NAME_WIDTH * i, in, BAK_PIECE_NAME_WIDTH);
}

// A piece file opened for reading, closed when it goes. Reads bypass the
// cache, so buffers are aligned and offsets and lengths multiples of 512.
class bak_reader_t {
public:
    explicit bak_reader_t(const char* path);
    ~bak_reader_t();
    bak_reader_t(const bak_reader_t&) = delete;
    bak_reader_t& operator=(const bak_reader_t&) = delete;

    bool is_open() const;
    // 1 when all n bytes at the offset were read.
    int read(u64 offset, u8* buf, u32 n) const;
    u64 size() const;
    u32 handle() const { return file_; }

private:
    u32 file_;
};

// The header page. fill writes the set fields of the record, [2, 1574), into
// a zeroed page, with this build's version text whatever the record holds;
// "BA", the piece fields and the checksum are the writer's. parse reads every
// set field and applies the version rule. read opens a piece, checks "BA" and
// the format version and parses: 1, or 0 (the record is then untouched).
void bak_hdr_fill(u8* page, const bak_info_t* info);
void bak_hdr_parse(const u8* page, bak_info_t* info);
int bak_hdr_read(const char* path, bak_info_t* info);
// 1 when the page starts with "BA" and the format version.
int bak_hdr_is_set(const u8* page);

// A descriptor page from a file node (into a zeroed page), and back.
void bak_desc_fill(u8* page, const bak_file_node_t* node);
void bak_desc_parse(const u8* page, bak_file_node_t* node);

// XOR of the buffer's little-endian u32 words into the running checksum; the
// length is a multiple of 4.
u32 bak_checksum_fold(const u8* buf, u32 len, u32 running);
// The checksum of a header page alone: its words but those of [1024, 2048).
u32 bak_hdr_checksum_fold(const u8* page, u32 running);

// The set key: MD5 of the password, then MD5 of that digest. 1, or 0 when a
// digest fails.
int bak_key_derive(const char* password, u8* key_out);
// The password check value: MD5 of the password encrypted under the set key.
// 1, or 0 when the digest or the cipher fails.
int bak_pwd_digest_make(const char* password, const u8* key, u8* digest_out);
// AES-256 CFB under the set key. *io_cap holds the output capacity on entry
// and the output length, or a negative value, on return; also the result.
i32 bak_block_encrypt(const u8* in, u32 len, u8* out, i32* io_cap, const u8* key, u32 key_len);
i32 bak_block_decrypt(const u8* in, u32 len, u8* out, i32* io_cap, const u8* key, u32 key_len);
// Encrypts count blocks in place, each as bak_block_encrypt would on its own
// (the same bytes), several side by side: 1, or 0 on a failure.
int bak_blocks_encrypt(u32 count, u8* const* blocks, const u32* lens, const u8* key, u32 key_len);
