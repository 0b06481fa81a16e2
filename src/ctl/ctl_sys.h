// System control files: the pair zt01.ctl / zt02.ctl, the storage settings
// they carry, the sealed system key and the list of databases.
#pragma once

#include "os/os_types.h"

inline constexpr u32 CTL_PAGE_SIZE = 4096;
inline constexpr char CTL_SYS_FILE1_NAME[] = "zt01.ctl";
inline constexpr char CTL_SYS_FILE2_NAME[] = "zt02.ctl";
inline constexpr char CTL_SERVICE_KEY_NAME[] = "zt_service.prikey";
inline constexpr u32 CTL_SYS_TEXT_MAX = 128;

// Page 0 of a system control file.
inline constexpr u32 CTL_SYS_OFF_IN_PROGRESS = 4;
inline constexpr u32 CTL_SYS_OFF_WORD8 = 8;
inline constexpr u32 CTL_SYS_OFF_DB_VERSION = 12;
inline constexpr u32 CTL_SYS_OFF_PAGE_SIZE = 16;
inline constexpr u32 CTL_SYS_OFF_EXTENT_SIZE = 20;
inline constexpr u32 CTL_SYS_OFF_SYSTEM_WORD = 24;
inline constexpr u32 CTL_SYS_OFF_CASE_SENSITIVE = 28;
inline constexpr u32 CTL_SYS_OFF_RLOG_PAGE_SIZE = 32;
inline constexpr u32 CTL_SYS_OFF_UNICODE = 36;
inline constexpr u32 CTL_SYS_OFF_DEC_INT64 = 40;
inline constexpr u32 CTL_SYS_OFF_DB_COUNT = 136;
inline constexpr u32 CTL_SYS_OFF_WORD140 = 140;
inline constexpr u32 CTL_SYS_OFF_WORD144 = 144;
inline constexpr u32 CTL_SYS_OFF_KEY = 148;
inline constexpr u32 CTL_SYS_KEY_BLOCK = 128;
inline constexpr u32 CTL_SYS_OFF_WORD276 = 276;
inline constexpr u32 CTL_SYS_OFF_SERVER_MODE = 280;
inline constexpr u32 CTL_SYS_OFF_LOG_REP_TYPE = 284;
inline constexpr u32 CTL_SYS_OFF_TEXT1 = 288;
inline constexpr u32 CTL_SYS_OFF_VALUE = 416;
inline constexpr u32 CTL_SYS_OFF_TEXT2 = 420;
inline constexpr u32 CTL_SYS_OFF_TEXT3 = 548;

// A database page of a system control file.
inline constexpr u32 CTL_SYS_DB_OFF_ID = 0;
inline constexpr u32 CTL_SYS_DB_OFF_NAME = 2;
inline constexpr u32 CTL_SYS_DB_OFF_PATH1 = 130;
inline constexpr u32 CTL_SYS_DB_OFF_PATH2 = 386;
inline constexpr u32 CTL_SYS_DB_OFF_STATE = 642;

// Stored forms of the server mode (1..4) and the log replication type (1..2);
// 0 is stored as 0. Constants of the file format: never change them.
inline constexpr u32 CTL_SERVER_MODE_WORDS[5] = {0, 0x5A4D0A11u, 0x5A4D1B22u, 0x5A4D2C33u, 0x5A4D3D44u};
inline constexpr u32 CTL_LOG_REP_WORDS[3] = {0, 0x5A524E51u, 0x5A525F62u};

// The process-wide system values, taken from page 0 at start.
struct ctl_sys_values_t {
    u32 word8;
    u32 db_version;
    u32 page_size;
    u32 extent_size;
    u32 system_word;
    u32 case_sensitive;
    u32 rlog_page_size;
    u32 unicode_flag;
    u32 dec_int64_flag;
    u32 word140;
    u32 word144;
    u32 word276;
    u32 server_mode;
    u32 log_rep_type;
    char text1[CTL_SYS_TEXT_MAX + 1];
    u32 value;
    char text2[CTL_SYS_TEXT_MAX + 1];
    char text3[CTL_SYS_TEXT_MAX + 1];
    u8 key[32];
};

extern ctl_sys_values_t ctl_sys;
// Paths built at start: both system copies and the service key file.
extern char ctl_sys_path1[257];
extern char ctl_sys_path2[257];
extern char ctl_sys_key_path[257];

int ctl_file_pair_check(const char* path1, const char* path2);
// The same, carrying the named file of the sound copy's folder along when a
// copy is repaired across two folders.
int ctl_file_pair_check_with(const char* path1, const char* path2, const char* companion);
int ctl_sys_file_load(int temp_dbs);
int ctl_sys_file_write(const char* path);
int ctl_sys_files_write();

// Storage settings a start accepts.
int ctl_sys_storage_valid(u32 page_size, u32 extent_size, u32 rlog_page_size);

u32 ctl_server_mode_decode(u32 word);
u32 ctl_server_mode_encode(u32 mode);
u32 ctl_log_rep_type_decode(u32 word);
u32 ctl_log_rep_type_encode(u32 type);

void ctl_server_mode_set(u32* changed, u32 mode);
void ctl_log_rep_type_set(u32* changed, u32 type);
void ctl_sys_value_set(u32* changed, u32 value);
void ctl_sys_text1_set(u32* changed, const char* text);
void ctl_sys_text2_set(u32* changed, const char* text);
void ctl_sys_text3_set(u32* changed, const char* text);
const char* ctl_sys_text1_get();
const char* ctl_sys_text2_get();
const char* ctl_sys_text3_get();
u32 ctl_sys_value_get();

u32 ctl_db_version_get();
u32 ctl_page_size_get();
u32 ctl_extent_size_get();
u32 ctl_system_word_get();
u32 ctl_case_sensitive_get();
u32 ctl_rlog_page_size_get();
u32 ctl_unicode_flag_get();
u32 ctl_dec_int64_flag_get();
u32 ctl_server_mode_get();
u32 ctl_log_rep_type_get();
u32 ctl_sys_word276_get();
