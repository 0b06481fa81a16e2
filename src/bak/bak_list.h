// The backup list: every backup set the library knows, kept across runs in
// zt.blt in the first control-file folder. The list is read on first use and
// rewritten whole after every change.
//
// zt.blt is made of 4096-byte pages. Page 0: "BL", u16 version 1, u32 entry
// count. Entry i at 4096 + 4096 i: the set path of piece 0 (256 bytes), then
// the set's header fields as bak_hdr_fill writes them, each at 256 + its
// header offset. Pages past the count are ignored. The older form, read and
// rewritten at once: a u32 count at 0 and entries of 512 bytes at
// 4096 + 512 i that hold only the set path.
//
// An entry is known by its (backup name, database name) pair, compared
// without regard to letter case; set paths are compared exactly.
//
// Every operation runs under the list lock from its first look at the list
// to its last change, and loads the list first when it is not loaded. The
// backup lock may be held when the list lock is taken, never the reverse.
#pragma once

#include "bak/bak_inspect.h"
#include "bak/bak_set.h"
#include "os/os_sync.h"
#include "util/util_list.h"

inline constexpr char BAK_LIST_FILE_NAME[] = "zt.blt";
inline constexpr char BAK_LIST_MARK[2] = {'B', 'L'};
inline constexpr u16 BAK_LIST_VERSION = 1;
inline constexpr u32 BAK_LIST_OFF_MARK = 0;
inline constexpr u32 BAK_LIST_OFF_VERSION = 2;
inline constexpr u32 BAK_LIST_OFF_COUNT = 4;
inline constexpr u32 BAK_LIST_ENTRY_OFF_PATH = 0;
inline constexpr u32 BAK_LIST_ENTRY_OFF_HDR = 256;
inline constexpr u32 BAK_LIST_OLD_ENTRY_SIZE = 512;

struct bak_list_entry_t {
    char path[BAK_TEXT_BUF];
    bak_info_t info;
    bak_list_entry_t* prev;
    bak_list_entry_t* next;
};

typedef util_list_t<bak_list_entry_t> bak_list_t;

// The loaded list, or null while it is not loaded; guarded by the list lock.
extern bak_list_t* bak_list;
extern os_mutex_t bak_list_lock;

// Notes the path of zt.blt and creates the lock; 0 for a null path or one
// longer than UTIL_PATH_MAX. The file is read on first use.
int bak_list_init(const char* path);
void bak_list_sys_destroy();

int bak_list_load(int check);
int bak_list_load_old();
int bak_list_save();
void bak_list_free();

int bak_list_add(const char* path, const bak_info_t* info);
int bak_list_base_find(const char* db_name, u32 db_stamp, bak_info_t* out);
int bak_list_find_by_path(const char* path, bak_info_t* out);
bak_path_text_t bak_list_get_by_name(const char* bak_name, const char* db_name);
bak_path_text_t bak_list_get_by_id(i32 index, const char* db_name);
int bak_list_del_db(const char* db_name);
const char* bak_list_path_get();
