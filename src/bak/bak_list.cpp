/*
 * Keeps the backup list in memory as a linked list of entries and mirrors it to the list file.
 * bak_list_init notes the file path and makes the lock, and the first later operation loads the
 * list through list_loaded. It loads from the paged form, or from the older form when page 0 lacks
 * the mark, and the older form is then rewritten in the paged form. Every change edits the
 * in-memory list, then bak_list_save rewrites the whole file, and a failed save undoes the change
 * in memory. Removing entries also deletes their sets' piece files, and only after a successful
 * save.
 */
#include "bak/bak_list.h"

#include <cstdio>
#include <new>

#include "ctl/ctl_catalog.h"
#include "os/os_file.h"
#include "util/util_byte.h"
#include "util/util_path.h"
#include "ztback.h"

bak_list_t* bak_list = nullptr;
os_mutex_t bak_list_lock;

namespace {

// Path of the list file as given to bak_list_init; emptied again by bak_list_sys_destroy.
char g_list_path[UTIL_PATH_MAX + 1];
// Set by bak_list_init: the lock exists and the path is noted.
bool g_list_ready = false;

// True for a non-null, non-empty text; the name lookups and the counts return nothing without it.
bool text_given(const char* s) { return s != nullptr && s[0] != '\0'; }

// Loads the list when it is not loaded. False only when a load was needed
// now and failed; what it read stays as the list all the same.
bool list_loaded() { return bak_list != nullptr || bak_list_load(0); }

// Both names are compared without regard to letter case; this pair is what makes an entry unique,
// since bak_list_add refuses a second entry with it.
bool same_pair(const bak_info_t* info, const char* bak_name, const char* db_name) {
    return util_stricmp(info->bak_name, bak_name) == 0 && util_stricmp(info->db_name, db_name) == 0;
}

// The first entry with the pair, or null; the list must already be loaded.
bak_list_entry_t* find_pair(const char* bak_name, const char* db_name) {
    for (bak_list_entry_t* e = bak_list->first; e != nullptr; e = e->next) {
        if (same_pair(&e->info, bak_name, db_name)) return e;
    }
    return nullptr;
}

// The index-th entry of the database, in list order.
bak_list_entry_t* find_nth_of_db(i32 index, const char* db_name) {
    // index counts down only on entries of that database, because the && skips the decrement for
    // the others: with index 1 and entries A (db x), B (db y), C (db x), A takes index to 0, B is
    // passed over and C is returned.
    for (bak_list_entry_t* e = bak_list->first; e != nullptr; e = e->next) {
        if (util_stricmp(e->info.db_name, db_name) == 0 && index-- == 0) return e;
    }
    return nullptr;
}

// Value-initialised, so every field starts zeroed; the path is cut to fit. Null when memory runs
// out.
bak_list_entry_t* entry_new(const char* path) {
    bak_list_entry_t* e = new (std::nothrow) bak_list_entry_t();
    if (e != nullptr) util_strlcpy(e->path, sizeof e->path, path);
    return e;
}

// Takes the entry out of the list and frees it. The list file is saved
// first and the set's pieces are deleted only when it was, so that a failed
// save never leaves a listed set without its files; the entry then stays,
// so that memory says what the file says.
int entry_remove(bak_list_entry_t* e) {
    // The neighbour is noted before removal so that a failed save can put the entry back in its
    // old place.
    bak_list_entry_t* prev = e->prev;
    util_list_remove(bak_list, e);
    if (!bak_list_save()) {
        if (prev != nullptr) util_list_insert_after(bak_list, prev, e);
        else util_list_add_first(bak_list, e);
        return 0;
    }
    bak_set_files_delete(e->path);
    delete e;
    return 1;
}

// out must hold BAK_TEXT_BUF bytes; 1 only when a path was found, since a miss yields an empty
// text.
int path_text_out(const bak_path_text_t& t, char* out) {
    util_strlcpy(out, BAK_TEXT_BUF, t.text);
    return t.length != 0;
}

// Size of the file at path, opened only to ask for it.
u64 file_size_at(const char* path) {
    os_file_t f = os_file_open_plain(path);
    u64 n = os_file_get_size(f);
    os_file_close_checked(f);
    return n;
}

}  // namespace

int bak_list_init(const char* path) {
    if (path == nullptr || strlen(path) > UTIL_PATH_MAX) return 0;
    if (g_list_ready) {
        // A second start: the old list goes, the lock stays.
        os_mutex_guard g(&bak_list_lock);
        bak_list_free();
    } else {
        os_mutex_create(&bak_list_lock);
        g_list_ready = true;
    }
    // The file is not read here: the next operation loads it from this path through list_loaded.
    util_strlcpy(g_list_path, sizeof g_list_path, path);
    return 1;
}

// The list is freed before the lock that guards it; a later bak_list_init then starts from
// nothing.
void bak_list_sys_destroy() {
    if (!g_list_ready) return;
    bak_list_free();
    os_mutex_free(&bak_list_lock);
    g_list_ready = false;
    g_list_path[0] = '\0';
}

const char* bak_list_path_get() { return g_list_path; }

// Leaves bak_list null so the next operation reloads from the file; the file itself is untouched.
void bak_list_free() {
    if (!g_list_ready) return;
    os_mutex_guard g(&bak_list_lock);
    if (bak_list == nullptr) return;
    util_list_free_all(bak_list, [](bak_list_entry_t* e) { delete e; });
    delete bak_list;
    bak_list = nullptr;
}

// Rebuilds the list from the file. With check, each entry's header is read again from its set's
// own piece 0, and entries that no longer read as a set are skipped; without it, the header copy
// stored in the entry page is used. A failed page read or allocation stops the loop and returns 0,
// and the entries read so far stay. Nothing is saved here, so the file keeps entries dropped by
// the check until the next save.
int bak_list_load(int check) {
    if (!g_list_ready) return 0;
    os_mutex_guard g(&bak_list_lock);
    bak_list_free();
    bak_list = new (std::nothrow) bak_list_t();
    if (bak_list == nullptr) return 0;
    util_list_init(bak_list);
    // First use: the file starts as an empty list.
    if (!os_file_exists(g_list_path)) return bak_list_save();

    os_file_t f = os_file_open_plain(g_list_path);
    if (f == OS_FILE_NONE) return 0;
    u8 page[BAK_PAGE_SIZE];
    if (!os_file_read_at(f, 0, page, BAK_PAGE_SIZE)) {
        os_file_close_checked(f);
        return 0;
    }
    // No mark: the file is in the older form, which bak_list_load_old reads into the empty list
    // just made.
    if (memcmp(page + BAK_LIST_OFF_MARK, BAK_LIST_MARK, 2) != 0) {
        os_file_close_checked(f);
        return bak_list_load_old();
    }
    // Entry i lies on page i + 1: with a count of 2, the entries are read at 4096 and 8192.
    u32 count = le_read_u32(page + BAK_LIST_OFF_COUNT);
    int ok = 1;
    for (u32 i = 0; i < count && ok; i++) {
        ok = os_file_read_at(f, static_cast<u64>(BAK_PAGE_SIZE) * (i + 1), page, BAK_PAGE_SIZE);
        if (!ok) break;
        char path[BAK_TEXT_BUF];
        bak_field::text_get(page + BAK_LIST_ENTRY_OFF_PATH, BAK_TEXT_WIDTH, path);
        bak_list_entry_t* e = entry_new(path);
        if (e == nullptr) {
            ok = 0;
            break;
        }
        if (check) {
            if (!bak_hdr_read(path, &e->info)) {
                delete e;
                continue;
            }
        } else {
            bak_hdr_parse(page + BAK_LIST_ENTRY_OFF_HDR, &e->info);
        }
        util_list_add_last(bak_list, e);
    }
    os_file_close_checked(f);
    return ok;
}

// Reads the older form: a count at offset 0, then 512-byte entries that hold only a set path, so
// entry 2 lies at 4096 + 1024 = 5120. Each set's header comes from its own file, and sets that no
// longer read are left out. Entries are appended to whatever list exists, and a null list is made
// first. The list is then saved in the paged form; the save's result does not change the return.
int bak_list_load_old() {
    if (!g_list_ready) return 0;
    os_mutex_guard g(&bak_list_lock);
    if (bak_list == nullptr) {
        bak_list = new (std::nothrow) bak_list_t();
        if (bak_list == nullptr) return 0;
        util_list_init(bak_list);
    }
    os_file_t f = os_file_open_plain(g_list_path);
    if (f == OS_FILE_NONE) return 0;
    u8 page[BAK_PAGE_SIZE];
    int ok = os_file_read_at(f, 0, page, BAK_PAGE_SIZE);
    // A failed read of page 0 counts as no entries, and the call returns 0.
    u32 count = ok ? le_read_u32(page) : 0;
    for (u32 i = 0; i < count && ok; i++) {
        ok = os_file_read_at(f, BAK_PAGE_SIZE + static_cast<u64>(BAK_LIST_OLD_ENTRY_SIZE) * i, page,
                             BAK_LIST_OLD_ENTRY_SIZE);
        if (!ok) break;
        char path[BAK_TEXT_BUF];
        bak_field::text_get(page, BAK_TEXT_WIDTH, path);
        bak_info_t info;
        if (!bak_hdr_read(path, &info)) continue;
        bak_list_entry_t* e = entry_new(path);
        if (e == nullptr) {
            ok = 0;
            break;
        }
        e->info = info;
        util_list_add_last(bak_list, e);
    }
    os_file_close_checked(f);
    if (!ok) return 0;
    bak_list_save();
    return 1;
}

// Entry pages are written first and page 0, with its mark, version and count, last, so the count
// is in place only once every entry page is.
int bak_list_save() {
    if (!g_list_ready) return 0;
    os_mutex_guard g(&bak_list_lock);
    if (bak_list == nullptr) return 0;
    // The new list is written beside the old one and renamed over it, so a
    // failure at any point leaves the old file whole.
    char tmp[UTIL_PATH_MAX + 8];
    snprintf(tmp, sizeof tmp, "%s.tmp", g_list_path);
    // The old length is taken before the rename replaces the file, so that the new file can be
    // kept at least as long.
    u64 old_size = os_file_exists(g_list_path) ? file_size_at(g_list_path) : 0;
    // A temporary file left from an earlier attempt is removed before a fresh one is created.
    os_file_delete(tmp);
    os_file_t f = os_file_create_plain(tmp);
    if (f == OS_FILE_NONE) return 0;

    u8 page[BAK_PAGE_SIZE];
    int ok = 1;
    // After the loop, i is the number of entry pages written: with 3 entries the file reaches 4 ×
    // 4096 = 16384 bytes, and an old file of 20480 bytes keeps that length.
    u32 i = 0;
    for (bak_list_entry_t* e = bak_list->first; e != nullptr && ok; e = e->next, i++) {
        memset(page, 0, sizeof page);
        bak_field::text_set(page + BAK_LIST_ENTRY_OFF_PATH, BAK_TEXT_WIDTH, e->path);
        bak_hdr_fill(page + BAK_LIST_ENTRY_OFF_HDR, &e->info);
        ok = os_file_write_at(f, static_cast<u64>(BAK_PAGE_SIZE) * (i + 1), page, BAK_PAGE_SIZE);
    }
    if (ok) {
        memset(page, 0, sizeof page);
        memcpy(page + BAK_LIST_OFF_MARK, BAK_LIST_MARK, 2);
        le_write_u16(page + BAK_LIST_OFF_VERSION, BAK_LIST_VERSION);
        le_write_u32(page + BAK_LIST_OFF_COUNT, bak_list->count);
        ok = os_file_write_at(f, 0, page, BAK_PAGE_SIZE);
    }
    // The file never shrinks: what lies past the count is ignored.
    if (ok && old_size > static_cast<u64>(BAK_PAGE_SIZE) * (i + 1)) ok = os_file_set_size(f, old_size);
    if (ok) ok = os_file_flush(f);
    if (!os_file_close_checked(f)) ok = 0;
    if (ok) ok = os_file_rename(tmp, g_list_path);
    if (!ok) os_file_delete(tmp);
    return ok;
}

// Lists a set under its pair; 0 for a bad argument, an over-long path, a pair already listed, no
// memory or a failed save.
int bak_list_add(const char* path, const bak_info_t* info) {
    if (!g_list_ready || path == nullptr || info == nullptr || strlen(path) > UTIL_PATH_MAX) return 0;
    os_mutex_guard g(&bak_list_lock);
    list_loaded();
    if (find_pair(info->bak_name, info->db_name) != nullptr) return 0;
    bak_list_entry_t* e = entry_new(path);
    if (e == nullptr) return 0;
    e->info = *info;
    util_list_add_last(bak_list, e);
    if (bak_list_save()) return 1;
    // A set the file does not list must not be listed by a later save either:
    // the caller was told it is not in the list.
    util_list_remove(bak_list, e);
    delete e;
    return 0;
}

// Scans the whole list and keeps the last entry whose database name and stamp both match, so with
// several matches out holds the one furthest down the list; 0 when none match.
int bak_list_base_find(const char* db_name, u32 db_stamp, bak_info_t* out) {
    if (!g_list_ready || db_name == nullptr || out == nullptr) return 0;
    os_mutex_guard g(&bak_list_lock);
    list_loaded();
    int found = 0;
    for (bak_list_entry_t* e = bak_list->first; e != nullptr; e = e->next) {
        if (util_stricmp(e->info.db_name, db_name) == 0 && e->info.db_stamp == db_stamp) {
            *out = e->info;
            found = 1;
        }
    }
    return found;
}

// Set paths are compared exactly, unlike names; this lookup also returns 0 when the load fails.
int bak_list_find_by_path(const char* path, bak_info_t* out) {
    if (!g_list_ready || path == nullptr || out == nullptr) return 0;
    os_mutex_guard g(&bak_list_lock);
    if (!list_loaded()) return 0;
    for (bak_list_entry_t* e = bak_list->first; e != nullptr; e = e->next) {
        if (strcmp(e->path, path) == 0) {
            *out = e->info;
            return 1;
        }
    }
    return 0;
}

// An empty text when either name is missing or the pair is not listed.
bak_path_text_t bak_list_get_by_name(const char* bak_name, const char* db_name) {
    if (!g_list_ready || !text_given(bak_name) || !text_given(db_name)) return bak_text_make<260>(nullptr);
    os_mutex_guard g(&bak_list_lock);
    list_loaded();
    bak_list_entry_t* e = find_pair(bak_name, db_name);
    return bak_text_make<260>(e != nullptr ? e->path : nullptr);
}

// index counts only the database's own entries, from 0 in list order; a negative index gives an
// empty text.
bak_path_text_t bak_list_get_by_id(i32 index, const char* db_name) {
    if (!g_list_ready || index < 0 || !text_given(db_name)) return bak_text_make<260>(nullptr);
    os_mutex_guard g(&bak_list_lock);
    list_loaded();
    bak_list_entry_t* e = find_nth_of_db(index, db_name);
    return bak_text_make<260>(e != nullptr ? e->path : nullptr);
}

// The database's entries are gathered into a separate list, and their piece files are deleted only
// after the list file has been saved without them.
int bak_list_del_db(const char* db_name) {
    if (!g_list_ready || db_name == nullptr) return 0;
    os_mutex_guard g(&bak_list_lock);
    if (!list_loaded()) return 0;
    util_list_t<bak_list_entry_t> gone;
    util_list_init(&gone);
    for (bak_list_entry_t* e = bak_list->first; e != nullptr;) {
        bak_list_entry_t* next = e->next;
        if (util_stricmp(e->info.db_name, db_name) == 0) {
            util_list_remove(bak_list, e);
            util_list_add_last(&gone, e);
        }
        e = next;
    }
    // The file is rewritten even when no entry matched, and the result is then the save's alone.
    int saved = bak_list_save();
    if (!saved) {
        // The file still lists them: so does memory (the database's own sets
        // keep their order, which is all the base lookup needs).
        while (gone.first != nullptr) {
            bak_list_entry_t* e = gone.first;
            util_list_remove(&gone, e);
            util_list_add_last(bak_list, e);
        }
        return 0;
    }
    for (bak_list_entry_t* e = gone.first; e != nullptr; e = e->next) bak_set_files_delete(e->path);
    util_list_free_all(&gone, [](bak_list_entry_t* e) { delete e; });
    return 1;
}

// The number of listed sets of the database; 0 also for a missing name.
int dll_bak_get_num(const char* db_name) {
    if (!g_list_ready || !text_given(db_name)) return 0;
    os_mutex_guard g(&bak_list_lock);
    list_loaded();
    int n = 0;
    for (bak_list_entry_t* e = bak_list->first; e != nullptr; e = e->next) {
        if (util_stricmp(e->info.db_name, db_name) == 0) n++;
    }
    return n;
}

// out must hold BAK_TEXT_BUF bytes; it is emptied first and stays empty when nothing is found.
int dll_bak_get_by_id(int index, const char* db_name, char* out) {
    if (out == nullptr) return 0;
    out[0] = '\0';
    return path_text_out(bak_list_get_by_id(index, db_name), out);
}

// Same contract as dll_bak_get_by_id, looked up by the pair.
int dll_bak_get_by_name(const char* bak_name, const char* db_name, char* out) {
    if (out == nullptr) return 0;
    out[0] = '\0';
    return path_text_out(bak_list_get_by_name(bak_name, db_name), out);
}

// The pair's entry goes through entry_remove, which deletes its pieces too; 0 when the pair is not
// listed or the save fails.
int dll_bak_del(const char* bak_name, const char* db_name) {
    if (!g_list_ready || !text_given(bak_name) || !text_given(db_name)) return 0;
    os_mutex_guard g(&bak_list_lock);
    list_loaded();
    bak_list_entry_t* e = find_pair(bak_name, db_name);
    return e != nullptr && entry_remove(e);
}

// The set's own piece-0 header supplies the pair, so a file that does not read as a set is refused
// before the list is touched.
int dll_bak_add(const char* path) {
    if (!text_given(path) || !util_path_is_valid(path, 1)) return 0;
    bak_info_t info;
    return bak_hdr_read(path, &info) && bak_list_add(path, &info);
}

// Reloads with check, so entries whose sets no longer read are dropped from memory, while the file
// keeps them until a later save.
int dll_bak_refresh() {
    if (!g_list_ready) return 0;
    os_mutex_guard g(&bak_list_lock);
    bak_list_free();
    return bak_list_load(1);
}

// The database's stamp is read in a catalog transaction that is committed before the list lock is
// taken; 1 when some listed set has the same name and stamp.
int dll_bak_db_has_bakcup(const char* db_name) {
    if (db_name == nullptr) return 0;
    ctl_tx_t tx;
    ctl_db_t* db = ctl_tx_begin_db_by_name(&tx, 0, db_name);
    if (db == nullptr) return 0;
    u32 stamp = db->stamp;
    ctl_tx_commit(&tx);
    bak_info_t info;
    return bak_list_base_find(db_name, stamp, &info);
}
