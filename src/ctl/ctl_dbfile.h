// Database control files: page 0 with the database's settings and sealed
// key, then one page per file group followed by one page per data file.
#pragma once

#include "ctl/ctl_catalog.h"
#include "os/os_file.h"
#include "os/os_types.h"

inline constexpr char CTL_DB_TAG1[] = "CD";
inline constexpr char CTL_DB_TAG2[] = "11";

// Page 0.
inline constexpr u32 CTL_DB_OFF_TAG1 = 0;
inline constexpr u32 CTL_DB_OFF_TAG2 = 2;
inline constexpr u32 CTL_DB_OFF_IN_PROGRESS = 4;
inline constexpr u32 CTL_DB_OFF_STAMP = 8;
inline constexpr u32 CTL_DB_OFF_FLAGS = 12;
inline constexpr u32 CTL_DB_OFF_ARCH_FLAG = 20;
inline constexpr u32 CTL_DB_OFF_ARCH_STYLE = 24;
inline constexpr u32 CTL_DB_OFF_ARCH_DIR = 152;
inline constexpr u32 CTL_DB_OFF_BAK_DIR = 408;
inline constexpr u32 CTL_DB_OFF_GROUP_COUNT = 664;
inline constexpr u32 CTL_DB_OFF_SRC_STAMP = 666;
inline constexpr u32 CTL_DB_OFF_SRC_DB_ID = 670;
inline constexpr u32 CTL_DB_OFF_KEY = 674;
inline constexpr u32 CTL_DB_KEY_BLOCK = 32;
// The source LSN lies after the sealed key, where the key cannot overlap it.
inline constexpr u32 CTL_DB_OFF_SRC_LSN = 706;
// The system-info block of a detached control file.
inline constexpr u32 CTL_DB_OFF_SI_NAME = 3072;
inline constexpr u32 CTL_DB_OFF_SI_VERSION = 3200;
inline constexpr u32 CTL_DB_OFF_SI_PAGE_SIZE = 3204;
inline constexpr u32 CTL_DB_OFF_SI_EXTENT_SIZE = 3208;
inline constexpr u32 CTL_DB_OFF_SI_SYSTEM_WORD = 3212;
inline constexpr u32 CTL_DB_OFF_SI_CASE_FLAG = 3216;
inline constexpr u32 CTL_DB_OFF_SI_RLOG_PAGE_SIZE = 3220;
inline constexpr u32 CTL_DB_OFF_SI_UNICODE = 3224;
inline constexpr u32 CTL_DB_OFF_SI_DEC_INT64 = 3228;
inline constexpr u32 CTL_DB_OFF_SI_BUILD = 3232;
inline constexpr u32 CTL_DB_OFF_SI_RESERVED = 3360;
inline constexpr u32 CTL_DB_SI_END = 3364;

// Group page.
inline constexpr u32 CTL_GROUP_OFF_ID = 0;
inline constexpr u32 CTL_GROUP_OFF_NAME = 2;
inline constexpr u32 CTL_GROUP_OFF_FILE_COUNT = 130;
inline constexpr u32 CTL_GROUP_OFF_STATE = 132;

// File page. The state word follows a 254-byte path field, so a path keeps at
// most 253 characters and its terminator.
inline constexpr u32 CTL_FILE_OFF_ID = 0;
inline constexpr u32 CTL_FILE_OFF_PATH = 2;
inline constexpr u32 CTL_FILE_OFF_STATE = 256;
inline constexpr u32 CTL_FILE_PATH_MAX = 253;

// Codes of the detached-file readers.
inline constexpr int CTL_ERR_NOT_CTL_FILE = -1170;
inline constexpr int CTL_ERR_NOT_DETACHED = -1173;

// The system-info block of a detached database's control file.
struct ctl_db_sysinfo_t {
    char name[CTL_NAME_BUF];
    u32 db_version;
    u32 page_size;
    u32 extent_size;
    u32 system_word;
    u32 case_flag;
    u32 rlog_page_size;
    u32 unicode_flag;
    u32 dec_int64_flag;
    char build[CTL_NAME_BUF];
};

int ctl_db_file_write(ctl_db_t* db, const char* path);
int ctl_db_files_write(ctl_db_t* db);
int ctl_db_files_create(ctl_tx_t* tx, ctl_db_t* db);
int ctl_db_file_load(ctl_db_t* db);
// Puts back into the record what its control files hold durably: the copy
// the next start would load (the first unless it is in progress). The
// caller holds the catalogue latch exclusively; the record's groups and
// files are replaced. 1, or 0 with the record untouched when no copy reads
// as a database control file.
int ctl_db_file_reload(ctl_db_t* db);
// The image of a control file that stands in `length` bytes at offset of a
// file (a backup piece holds one): 1, or 0 when it does not read or needs
// more bytes than that. The key stays sealed.
int ctl_db_image_load(os_file_t file, u64 offset, u64 length, ctl_db_t* db);
// The key sealed in that image, unsealed under this server's system key into
// key_out (CTL_KEY_LEN bytes): 1, or 0 when its page 0 does not read. The
// seal has no check value: under another system key it gives other bytes,
// without an error.
int ctl_db_image_key_unseal(os_file_t file, u64 offset, u8* key_out);

int ctl_db_file_sysinfo_read(const char* path, ctl_db_sysinfo_t* out);
// Text readers: the text into out (room for 129 bytes) and its length.
u32 ctl_db_file_name_get(const char* path, char* out);
u32 ctl_db_file_build_text_get(const char* path, char* out);
u32 ctl_db_file_version_get(const char* path);
u32 ctl_db_file_page_size_get(const char* path);
u32 ctl_db_file_extent_size_get(const char* path);
u32 ctl_db_file_system_word_get(const char* path);
u32 ctl_db_file_case_flag_get(const char* path);
u32 ctl_db_file_rlog_page_size_get(const char* path);
u32 ctl_db_file_unicode_flag_get(const char* path);
u32 ctl_db_file_dec_int64_flag_get(const char* path);
u32 ctl_db_file_file_count(const char* path);
// The path of file n (room for 257 bytes) and its length.
u32 ctl_db_file_nth_path(u32 n, const char* path, char* out);
