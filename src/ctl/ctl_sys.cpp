#include "ctl/ctl_sys.h"

#include <cstring>

#include "ctl/ctl_catalog.h"
#include "ctl/ctl_key.h"
#include "ctl/ctl_page.h"
#include "ctl/ctl_start.h"
#include "os/os_file.h"
#include "os/os_mem.h"
#include "rlog/rlog3_addr.h"
#include "util/util_byte.h"
#include "util/util_globals.h"
#include "util/util_path.h"
#include "util/util_trace.h"

ctl_sys_values_t ctl_sys;
char ctl_sys_path1[257];
char ctl_sys_path2[257];
char ctl_sys_key_path[257];

namespace {

constexpr u32 CTL_DB_NAME_WIDTH = 128;
constexpr u32 CTL_DB_PATH_WIDTH = 256;

// Copies the sound copy over the other, with the companion file of its folder
// when the two copies live in different folders.
int repair(const char* sound, const char* broken, const char* companion) {
    if (companion != nullptr) {
        char from_dir[UTIL_PATH_MAX + 2], to_dir[UTIL_PATH_MAX + 2];
        char from[UTIL_PATH_MAX + 1], to[UTIL_PATH_MAX + 1];
        if (!util_path_get_dir(from_dir, sizeof from_dir, sound) ||
            !util_path_get_dir(to_dir, sizeof to_dir, broken))
            return 0;
        if (strcmp(from_dir, to_dir) != 0) {
            if (!ctl_path_beside(from, sound, companion) || !ctl_path_beside(to, broken, companion)) return 0;
            if (os_file_exists(from) && !ctl_file_replace(from, to, CTL_KEY_FILE_MODE)) return 0;
        }
    }
    return ctl_file_replace(sound, broken, 0);
}

// Whether a system copy's sealed key opens with the service key file of its
// own folder; a copy that does not is of no use to a start.
bool sys_copy_opens(const char* path, const char* companion) {
    char key_path[UTIL_PATH_MAX + 1];
    os_aligned_buf page(CTL_PAGE_SIZE);
    if (!page || !ctl_path_beside(key_path, path, companion)) return false;
    os_file_t f = os_file_open_existing(path, OS_FILE_SYNC);
    if (f == OS_FILE_NONE) return false;
    bool read = os_file_read_at(f, 0, page.get(), CTL_PAGE_SIZE);
    os_file_close(f);
    u8 key[CTL_KEY_LEN];
    bool opens = read && ctl_sys_key_unseal(page.get(), key_path, key, sizeof key);
    os_mem_wipe(key, sizeof key);
    return opens;
}

// Whether the named file stands in the folder of path.
bool companion_present(const char* path, const char* companion) {
    char beside[UTIL_PATH_MAX + 1];
    return ctl_path_beside(beside, path, companion) && os_file_exists(beside);
}

// Whether two complete copies of a pair hold different bytes. `skip_from` to
// `skip_to` of page 0 are left out of the comparison.
bool copies_differ(const char* a, const char* b, u32 skip_from, u32 skip_to) {
    os_file_t fa = os_file_open_plain(a), fb = os_file_open_plain(b);
    u64 size = os_file_get_size(fa);
    bool differ = fa == OS_FILE_NONE || fb == OS_FILE_NONE || size != os_file_get_size(fb);
    constexpr u32 STEP = 65536;
    os_aligned_buf x(STEP), y(STEP);
    if (!x || !y) differ = true;
    for (u64 at = 0; !differ && at < size; at += STEP) {
        u32 n = size - at < STEP ? static_cast<u32>(size - at) : STEP;
        differ = !os_file_read_at(fa, at, x.get(), n) || !os_file_read_at(fb, at, y.get(), n);
        if (!differ && at == 0 && n >= skip_to) {
            memset(x.get() + skip_from, 0, skip_to - skip_from);
            memset(y.get() + skip_from, 0, skip_to - skip_from);
        }
        differ = differ || memcmp(x.get(), y.get(), n) != 0;
    }
    os_file_close_checked(fa);
    os_file_close_checked(fb);
    return differ;
}

void text_set(u32* changed, char* field, const char* text) {
    if (text == nullptr || strlen(text) > CTL_SYS_TEXT_MAX) return;
    memset(field, 0, CTL_SYS_TEXT_MAX + 1);
    memcpy(field, text, strlen(text));
    *changed = 1;
}

// The plain u32 fields of page 0 and whether a rewrite stores them from the
// process-wide values; every other byte is written back as it was read.
struct page0_word_t {
    u32 offset;
    u32 ctl_sys_values_t::*field;
    bool written_back;
};

constexpr page0_word_t PAGE0_WORDS[] = {
    {CTL_SYS_OFF_WORD8, &ctl_sys_values_t::word8, true},
    {CTL_SYS_OFF_DB_VERSION, &ctl_sys_values_t::db_version, true},
    {CTL_SYS_OFF_PAGE_SIZE, &ctl_sys_values_t::page_size, false},
    {CTL_SYS_OFF_EXTENT_SIZE, &ctl_sys_values_t::extent_size, false},
    {CTL_SYS_OFF_SYSTEM_WORD, &ctl_sys_values_t::system_word, false},
    {CTL_SYS_OFF_CASE_SENSITIVE, &ctl_sys_values_t::case_sensitive, true},
    {CTL_SYS_OFF_RLOG_PAGE_SIZE, &ctl_sys_values_t::rlog_page_size, false},
    {CTL_SYS_OFF_UNICODE, &ctl_sys_values_t::unicode_flag, false},
    {CTL_SYS_OFF_DEC_INT64, &ctl_sys_values_t::dec_int64_flag, true},
    {CTL_SYS_OFF_WORD140, &ctl_sys_values_t::word140, false},
    {CTL_SYS_OFF_WORD144, &ctl_sys_values_t::word144, true},
    {CTL_SYS_OFF_WORD276, &ctl_sys_values_t::word276, true},
    {CTL_SYS_OFF_VALUE, &ctl_sys_values_t::value, true},
};

struct page0_text_t {
    u32 offset;
    char (ctl_sys_values_t::*field)[CTL_SYS_TEXT_MAX + 1];
};

constexpr page0_text_t PAGE0_TEXTS[] = {
    {CTL_SYS_OFF_TEXT1, &ctl_sys_values_t::text1},
    {CTL_SYS_OFF_TEXT2, &ctl_sys_values_t::text2},
    {CTL_SYS_OFF_TEXT3, &ctl_sys_values_t::text3},
};

void page0_take(const u8* p) {
    for (const page0_word_t& w : PAGE0_WORDS) ctl_sys.*w.field = le_read_u32(p + w.offset);
    for (const page0_text_t& t : PAGE0_TEXTS) ctl_field_text_get(p + t.offset, CTL_SYS_TEXT_MAX, ctl_sys.*t.field);
    ctl_sys.server_mode = ctl_server_mode_decode(le_read_u32(p + CTL_SYS_OFF_SERVER_MODE));
    ctl_sys.log_rep_type = ctl_log_rep_type_decode(le_read_u32(p + CTL_SYS_OFF_LOG_REP_TYPE));
}

void page0_put(u8* p) {
    for (const page0_word_t& w : PAGE0_WORDS) {
        if (w.written_back) le_write_u32(p + w.offset, ctl_sys.*w.field);
    }
    for (const page0_text_t& t : PAGE0_TEXTS) ctl_field_text_put(p + t.offset, CTL_SYS_TEXT_MAX, ctl_sys.*t.field);
    le_write_u32(p + CTL_SYS_OFF_SERVER_MODE, ctl_server_mode_encode(ctl_sys.server_mode));
    le_write_u32(p + CTL_SYS_OFF_LOG_REP_TYPE, ctl_log_rep_type_encode(ctl_sys.log_rep_type));
}

ctl_db_t* db_from_page(const u8* p) {
    char name[CTL_NAME_BUF], path1[CTL_PATH_BUF], path2[CTL_PATH_BUF];
    ctl_field_text_get(p + CTL_SYS_DB_OFF_NAME, CTL_DB_NAME_WIDTH, name);
    ctl_field_text_get(p + CTL_SYS_DB_OFF_PATH1, CTL_DB_PATH_WIDTH, path1);
    ctl_field_text_get(p + CTL_SYS_DB_OFF_PATH2, CTL_DB_PATH_WIDTH, path2);
    ctl_db_t* db = ctl_db_alloc(le_read_u16(p + CTL_SYS_DB_OFF_ID), name, path1, path2);
    if (db != nullptr) db->state = le_read_u32(p + CTL_SYS_DB_OFF_STATE);
    return db;
}

void db_to_page(const ctl_db_t* db, u8* p) {
    memset(p, 0, CTL_PAGE_SIZE);
    le_write_u16(p + CTL_SYS_DB_OFF_ID, db->id);
    ctl_field_text_put(p + CTL_SYS_DB_OFF_NAME, CTL_DB_NAME_WIDTH, db->name);
    ctl_field_text_put(p + CTL_SYS_DB_OFF_PATH1, CTL_DB_PATH_WIDTH, db->ctl_path1);
    ctl_field_text_put(p + CTL_SYS_DB_OFF_PATH2, CTL_DB_PATH_WIDTH, db->ctl_path2);
    le_write_u32(p + CTL_SYS_DB_OFF_STATE, db->state);
}

// Forgets the databases an earlier load read from the system file.
void listed_dbs_free() {
    for (ctl_db_t* db = ctl_catalogue.first; db != nullptr;) {
        ctl_db_t* next = db->next;
        if (ctl_db_is_ordinary(db->id)) {
            util_list_remove(&ctl_catalogue, db);
            ctl_db_free(db);
        }
        db = next;
    }
}

int load_from(os_file_t f) {
    os_aligned_buf page(CTL_PAGE_SIZE);
    if (!page || !os_file_read_at(f, 0, page.get(), CTL_PAGE_SIZE)) return 0;
    const u8* p = page.get();
    page0_take(p);
    if (!ctl_sys_storage_valid(ctl_sys.page_size, ctl_sys.extent_size, ctl_sys.rlog_page_size)) return 0;
    g_page_size = ctl_sys.page_size;
    rlog3_page_size_set(ctl_sys.rlog_page_size);
    u8 key[CTL_KEY_LEN];
    if (!ctl_sys_key_unseal(page.get(), ctl_sys_key_path, key, sizeof key)) return 0;
    memcpy(ctl_sys.key, key, sizeof key);
    os_mem_wipe(key, sizeof key);
    u32 count = le_read_u32(p + CTL_SYS_OFF_DB_COUNT);
    for (u32 k = 0; k < count; k++) {
        if (!os_file_read_at(f, static_cast<u64>(k + 1) * CTL_PAGE_SIZE, page.get(), CTL_PAGE_SIZE)) return 0;
        ctl_db_t* db = db_from_page(page.get());
        if (db == nullptr) return 0;
        // Two databases of one id or one name would make every lookup find
        // the first for both: a backup of one would copy the other.
        if (ctl_db_clash(db->id, db->name) != nullptr) {
            trace_write(0, "system control file %s lists a second database of id %u or name %s\n", ctl_sys_path1,
                        static_cast<unsigned>(db->id), db->name);
            ctl_db_free(db);
            return 0;
        }
        util_list_add_last(&ctl_catalogue, db);
    }
    return 1;
}

}  // namespace

int ctl_sys_storage_valid(u32 page_size, u32 extent_size, u32 rlog_page_size) {
    bool page_ok = page_size >= 4096 && page_size <= 32768 && (page_size & (page_size - 1)) == 0;
    bool extent_ok = extent_size >= 8 && extent_size <= 64 && extent_size % 8 == 0;
    bool rlog_ok = rlog_page_size == 512 || rlog_page_size == 1024 || rlog_page_size == 2048;
    return page_ok && extent_ok && rlog_ok;
}

int ctl_file_pair_check_with(const char* path1, const char* path2, const char* companion) {
    u32 mark1 = ctl_copy_in_progress(path1);
    u32 mark2 = ctl_copy_in_progress(path2);
    // The start unseals the system key from the first copy with the key file
    // beside it. When that key file is lost while the second copy opens with
    // the key file of its own folder, the second is the sound copy: it comes
    // over the first with its key file. A key file that is there but does
    // not open the first copy is never replaced.
    if (companion != nullptr && mark1 == 0 && mark2 == 0 && !companion_present(path1, companion) &&
        sys_copy_opens(path2, companion)) {
        trace_write(0, "system control file %s has lost its key file; repaired from %s\n", path1, path2);
        return repair(path2, path1, companion);
    }
    if (mark1 == 0 && mark2 == 0) {
        // A rewrite that failed before its first write to the second copy
        // leaves both complete but different. The first is what loads, so
        // the second becomes its copy, lest a later torn first copy bring
        // back an older state. The system pair (the one with a key file
        // beside each copy) seals its key with fresh padding in each copy.
        u32 skip_from = companion != nullptr ? CTL_SYS_OFF_KEY : 0;
        u32 skip_to = companion != nullptr ? CTL_SYS_OFF_KEY + CTL_SYS_KEY_BLOCK : 0;
        return !copies_differ(path1, path2, skip_from, skip_to) || repair(path1, path2, companion);
    }
    if (mark1 == 0) return repair(path1, path2, companion);
    if (mark2 == 0) return repair(path2, path1, companion);
    return 0;
}

int ctl_file_pair_check(const char* path1, const char* path2) {
    return ctl_file_pair_check_with(path1, path2, nullptr);
}

int ctl_sys_file_load(int temp_dbs) {
    listed_dbs_free();
    os_file_t f = os_file_open_existing(ctl_sys_path1, OS_FILE_SYNC);
    if (f == OS_FILE_NONE) return 0;
    int ok = load_from(f);
    os_file_close(f);
    if (!ok) return 0;
    return temp_dbs ? ctl_temp_dbs_create() : 1;
}

int ctl_sys_file_write(const char* path) {
    char key_path[UTIL_PATH_MAX + 1];
    if (!ctl_path_beside(key_path, path, CTL_SERVICE_KEY_NAME)) return 0;
    os_aligned_buf page0(CTL_PAGE_SIZE), page(CTL_PAGE_SIZE);
    if (!page0 || !page) return 0;
    os_file_t f = os_file_open_existing(path, OS_FILE_SYNC);
    if (f == OS_FILE_NONE) return 0;
    u8* p = page0.get();
    auto fail = [f] {
        os_file_close(f);
        return 0;
    };
    if (!os_file_read_at(f, 0, p, CTL_PAGE_SIZE)) return fail();
    le_write_u32(p + CTL_SYS_OFF_IN_PROGRESS, 1);
    page0_put(p);
    if (!ctl_page_write(f, 0, p)) return fail();
    u32 written = 0;
    for (ctl_db_t* db = ctl_catalogue.first; db != nullptr; db = db->next) {
        if (!ctl_db_is_ordinary(db->id)) continue;
        db_to_page(db, page.get());
        if (!ctl_page_write(f, written + 1, page.get())) return fail();
        written++;
    }
    le_write_u32(p + CTL_SYS_OFF_DB_COUNT, written);
    if (!ctl_page_write(f, 0, p)) return fail();
    if (!ctl_sys_key_seal(p, key_path, ctl_sys.key, CTL_KEY_LEN)) return fail();
    int complete = ctl_copy_complete(f, p, CTL_SYS_OFF_IN_PROGRESS);
    // Once its last page is on the device the copy is complete, whatever
    // the close says.
    os_file_close_checked(f);
    return complete;
}

int ctl_sys_files_write() { return ctl_sys_file_write(ctl_sys_path1) && ctl_sys_file_write(ctl_sys_path2); }

u32 ctl_server_mode_decode(u32 word) {
    for (u32 m = 1; m < zt_countof(CTL_SERVER_MODE_WORDS); m++) {
        if (CTL_SERVER_MODE_WORDS[m] == word) return m;
    }
    return 0;
}

u32 ctl_server_mode_encode(u32 mode) {
    return mode < zt_countof(CTL_SERVER_MODE_WORDS) ? CTL_SERVER_MODE_WORDS[mode] : 0;
}

u32 ctl_log_rep_type_decode(u32 word) {
    for (u32 t = 1; t < zt_countof(CTL_LOG_REP_WORDS); t++) {
        if (CTL_LOG_REP_WORDS[t] == word) return t;
    }
    return 0;
}

u32 ctl_log_rep_type_encode(u32 type) { return type < zt_countof(CTL_LOG_REP_WORDS) ? CTL_LOG_REP_WORDS[type] : 0; }

void ctl_server_mode_set(u32* changed, u32 mode) {
    if (ctl_sys.server_mode == mode) return;
    ctl_sys.server_mode = mode;
    *changed = 1;
}

void ctl_log_rep_type_set(u32* changed, u32 type) {
    if (ctl_sys.log_rep_type == type) return;
    ctl_sys.log_rep_type = type;
    *changed = 1;
}

void ctl_sys_value_set(u32* changed, u32 value) {
    if (ctl_sys.value == value) return;
    ctl_sys.value = value;
    *changed = 1;
}

void ctl_sys_text1_set(u32* changed, const char* text) { text_set(changed, ctl_sys.text1, text); }
void ctl_sys_text2_set(u32* changed, const char* text) { text_set(changed, ctl_sys.text2, text); }
void ctl_sys_text3_set(u32* changed, const char* text) { text_set(changed, ctl_sys.text3, text); }
const char* ctl_sys_text1_get() { return ctl_sys.text1; }
const char* ctl_sys_text2_get() { return ctl_sys.text2; }
const char* ctl_sys_text3_get() { return ctl_sys.text3; }
u32 ctl_sys_value_get() { return ctl_sys.value; }

u32 ctl_db_version_get() { return ctl_sys.db_version; }
u32 ctl_page_size_get() { return ctl_sys.page_size; }
u32 ctl_extent_size_get() { return ctl_sys.extent_size; }
u32 ctl_system_word_get() { return ctl_sys.system_word; }
u32 ctl_case_sensitive_get() { return ctl_sys.case_sensitive; }
u32 ctl_rlog_page_size_get() { return ctl_sys.rlog_page_size; }
u32 ctl_unicode_flag_get() { return ctl_sys.unicode_flag; }
u32 ctl_dec_int64_flag_get() { return ctl_sys.dec_int64_flag; }
u32 ctl_server_mode_get() { return ctl_sys.server_mode; }
u32 ctl_log_rep_type_get() { return ctl_sys.log_rep_type; }
u32 ctl_sys_word276_get() { return ctl_sys.word276; }
