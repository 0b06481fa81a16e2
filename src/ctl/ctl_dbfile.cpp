/*
 * Reads and writes the per-database control files. Page 0 holds the database header and the sealed
 * key, followed by one page per group, each followed by one page per file of that group. A write
 * fills page 0 with the in-progress word set and writes every page. It flushes, then hands page 0
 * to ctl_copy_complete. A load fills a record from the first copy, and a reload from a copy that
 * ctl_copy_in_progress does not report. Detached copies also carry system values on page 0, which
 * the path-based getters read without loading a record.
 */
#include "ctl/ctl_dbfile.h"

#include <cstring>
#include <initializer_list>

#include "ctl/ctl_key.h"
#include "ctl/ctl_page.h"
#include "ctl/ctl_sys.h"
#include "os/os_mem.h"
#include "util/util_byte.h"
#include "util/util_path.h"

static_assert(CTL_DB_OFF_IN_PROGRESS == CTL_SYS_OFF_IN_PROGRESS, "one pair rule reads both kinds of copy");

namespace {

constexpr u32 ARCH_STYLE_WIDTH = 128;
constexpr u32 DIR_WIDTH = 256;
constexpr u32 GROUP_NAME_WIDTH = 128;
constexpr u32 FILE_PATH_FIELD = 256;  // cleared before the path is copied in
constexpr u32 SI_NAME_WIDTH = 128;
constexpr u32 SI_BUILD_WIDTH = 128;

// Both two-byte tags must match; a page 0 that fails is not a database control file.
bool tags_ok(const u8* p) {
    return memcmp(p + CTL_DB_OFF_TAG1, CTL_DB_TAG1, 2) == 0 && memcmp(p + CTL_DB_OFF_TAG2, CTL_DB_TAG2, 2) == 0;
}

// Page 0 starts zeroed with the in-progress word at 1. The group count is stored in 16 bits, so
// 65536 groups would store 0.
void page0_fill(const ctl_db_t* db, u8* p) {
    memset(p, 0, CTL_PAGE_SIZE);
    memcpy(p + CTL_DB_OFF_TAG1, CTL_DB_TAG1, 2);
    memcpy(p + CTL_DB_OFF_TAG2, CTL_DB_TAG2, 2);
    le_write_u32(p + CTL_DB_OFF_IN_PROGRESS, 1);
    le_write_u32(p + CTL_DB_OFF_STAMP, db->stamp);
    le_write_u32(p + CTL_DB_OFF_FLAGS, db->flags);
    ctl_field_text_put(p + CTL_DB_OFF_ARCH_STYLE, ARCH_STYLE_WIDTH, db->arch_style);
    ctl_field_text_put(p + CTL_DB_OFF_BAK_DIR, DIR_WIDTH, db->bak_dir);
    le_write_u32(p + CTL_DB_OFF_ARCH_FLAG, db->arch_flag);
    ctl_field_text_put(p + CTL_DB_OFF_ARCH_DIR, DIR_WIDTH, db->arch_dir);
    le_write_u16(p + CTL_DB_OFF_GROUP_COUNT, static_cast<u16>(db->groups.count));
    le_write_u32(p + CTL_DB_OFF_SRC_STAMP, db->src_stamp);
    le_write_u16(p + CTL_DB_OFF_SRC_DB_ID, db->src_db_id);
    lsn_write(p + CTL_DB_OFF_SRC_LSN, db->src_lsn);
}

// Used only for detached databases. The name is copied raw for 128 bytes, so the field carries the
// zero padding that ctl_text_set left in the record's buffer.
void sysinfo_fill(const ctl_db_t* db, u8* p) {
    memcpy(p + CTL_DB_OFF_SI_NAME, db->name, SI_NAME_WIDTH);
    le_write_u32(p + CTL_DB_OFF_SI_VERSION, ctl_sys.db_version);
    le_write_u32(p + CTL_DB_OFF_SI_PAGE_SIZE, ctl_sys.page_size);
    le_write_u32(p + CTL_DB_OFF_SI_EXTENT_SIZE, ctl_sys.extent_size);
    le_write_u32(p + CTL_DB_OFF_SI_SYSTEM_WORD, ctl_sys.system_word);
    le_write_u32(p + CTL_DB_OFF_SI_CASE_FLAG, ctl_sys.case_sensitive);
    le_write_u32(p + CTL_DB_OFF_SI_RLOG_PAGE_SIZE, ctl_sys.rlog_page_size);
    le_write_u32(p + CTL_DB_OFF_SI_UNICODE, ctl_sys.unicode_flag);
    le_write_u32(p + CTL_DB_OFF_SI_DEC_INT64, ctl_sys.dec_int64_flag);
    ctl_field_text_put(p + CTL_DB_OFF_SI_BUILD, SI_BUILD_WIDTH, UTIL_VERSION_OWN_TEXT);
    le_write_u32(p + CTL_DB_OFF_SI_RESERVED, 0);
}

// Writes page 0 with the key sealed in under the system key, then group and file pages at
// consecutive page numbers from 1. After a flush it hands page 0 to ctl_copy_complete. Two groups
// of 3 and 1 files fill pages 0 to 6. Any failure returns 0 before the last step, so the copy
// stays marked in progress.
int write_to(ctl_db_t* db, os_file_t f, u8* p0, u8* page) {
    page0_fill(db, p0);
    if (!ctl_db_key_seal(p0, ctl_sys.key, CTL_KEY_LEN, db->key, CTL_KEY_LEN)) return 0;
    if (!ctl_page_write(f, 0, p0)) return 0;
    u64 at = 1;
    for (ctl_group_t* g = db->groups.first; g != nullptr; g = g->next) {
        memset(page, 0, CTL_PAGE_SIZE);
        le_write_u16(page + CTL_GROUP_OFF_ID, g->id);
        ctl_field_text_put(page + CTL_GROUP_OFF_NAME, GROUP_NAME_WIDTH, g->name);
        le_write_u16(page + CTL_GROUP_OFF_FILE_COUNT, static_cast<u16>(g->files.count));
        le_write_u32(page + CTL_GROUP_OFF_STATE, g->state);
        if (!os_file_write_at(f, at++ * CTL_PAGE_SIZE, page, CTL_PAGE_SIZE)) return 0;
        for (ctl_file_t* file = g->files.first; file != nullptr; file = file->next) {
            memset(page, 0, CTL_PAGE_SIZE);
            le_write_u16(page + CTL_FILE_OFF_ID, file->id);
            ctl_field_text_put(page + CTL_FILE_OFF_PATH, FILE_PATH_FIELD, file->path);
            le_write_u32(page + CTL_FILE_OFF_STATE, file->state);
            if (!os_file_write_at(f, at++ * CTL_PAGE_SIZE, page, CTL_PAGE_SIZE)) return 0;
        }
    }
    if (!os_file_flush(f)) return 0;
    // The system values are added to p0 only after the flush, and reach ctl_copy_complete with it.
    if (db->flags & CTL_DB_FLAG_DETACHED) sysinfo_fill(db, p0);
    return ctl_copy_complete(f, p0, CTL_DB_OFF_IN_PROGRESS);
}

// Reads a control file image of at most `length` bytes at offset into db;
// unseals the key when asked. An image that needs more pages than that is
// not one: what follows it is no part of it.
int read_image(os_file_t f, u64 offset, u64 length, ctl_db_t* db, bool unseal) {
    os_aligned_buf buf(CTL_PAGE_SIZE);
    // room is whole pages of length; each group or file page must start inside it. With length
    // three pages, one group of 2 files fails at its second file, which would start at 3 pages. A
    // length under one page gives 0 at once.
    u64 pages = length / CTL_PAGE_SIZE;
    if (!buf || pages == 0 || !ctl_page_read_at(f, offset, buf.get())) return 0;
    const u8* p = buf.get();
    db->stamp = le_read_u32(p + CTL_DB_OFF_STAMP);
    db->flags = le_read_u32(p + CTL_DB_OFF_FLAGS);
    ctl_field_text_get(p + CTL_DB_OFF_ARCH_STYLE, ARCH_STYLE_WIDTH, db->arch_style);
    ctl_field_text_get(p + CTL_DB_OFF_BAK_DIR, DIR_WIDTH, db->bak_dir);
    db->arch_flag = le_read_u32(p + CTL_DB_OFF_ARCH_FLAG);
    ctl_field_text_get(p + CTL_DB_OFF_ARCH_DIR, DIR_WIDTH, db->arch_dir);
    u32 groups = le_read_u16(p + CTL_DB_OFF_GROUP_COUNT);
    db->src_stamp = le_read_u32(p + CTL_DB_OFF_SRC_STAMP);
    db->src_db_id = le_read_u16(p + CTL_DB_OFF_SRC_DB_ID);
    db->src_lsn = lsn_read(p + CTL_DB_OFF_SRC_LSN);
    // page0_fill stores no such field, so each load clears it.
    db->log_rt_value = 0;
    // The key is unsealed after the header fields are set. On a failure here or below, the record
    // keeps what was read so far, groups included.
    if (unseal && !ctl_db_key_unseal(buf.get(), ctl_sys.key, db->key, CTL_KEY_LEN)) return 0;
    u64 at = offset + CTL_PAGE_SIZE;
    const u64 room = pages * CTL_PAGE_SIZE;
    for (u32 gi = 0; gi < groups; gi++) {
        if (at - offset >= room || !ctl_page_read_at(f, at, buf.get())) return 0;
        at += CTL_PAGE_SIZE;
        char name[CTL_NAME_BUF];
        // p points into buf, so it sees each newly read group or file page.
        ctl_field_text_get(p + CTL_GROUP_OFF_NAME, GROUP_NAME_WIDTH, name);
        ctl_group_t* g = ctl_group_alloc(le_read_u16(p + CTL_GROUP_OFF_ID), name);
        if (g == nullptr) return 0;
        g->state = le_read_u32(p + CTL_GROUP_OFF_STATE);
        util_list_add_last(&db->groups, g);
        u32 files = le_read_u16(p + CTL_GROUP_OFF_FILE_COUNT);
        for (u32 fi = 0; fi < files; fi++) {
            if (at - offset >= room || !ctl_page_read_at(f, at, buf.get())) return 0;
            at += CTL_PAGE_SIZE;
            char path[CTL_PATH_BUF];
            ctl_field_text_get(p + CTL_FILE_OFF_PATH, CTL_FILE_PATH_MAX, path);
            ctl_file_t* file = ctl_file_alloc(le_read_u16(p + CTL_FILE_OFF_ID), path);
            if (file == nullptr) return 0;
            file->state = le_read_u32(p + CTL_FILE_OFF_STATE);
            util_list_add_last(&g->files, file);
        }
    }
    return 1;
}

// Page 0 of a detached control file given by path; 0, -1170 or -1173.
int detached_page0(const char* path, u8* p, os_file_t* keep_open) {
    // The handle goes to keep_open only on 0; otherwise the file is closed here.
    if (path == nullptr || path[0] == '\0') return CTL_ERR_NOT_CTL_FILE;
    os_file_t f = os_file_open_existing(path, OS_FILE_SYNC);
    if (f == OS_FILE_NONE) return CTL_ERR_NOT_CTL_FILE;
    int rc = 0;
    if (!ctl_page_read_at(f, 0, p) || !tags_ok(p)) rc = CTL_ERR_NOT_CTL_FILE;
    else if ((le_read_u32(p + CTL_DB_OFF_FLAGS) & CTL_DB_FLAG_DETACHED) == 0) rc = CTL_ERR_NOT_DETACHED;
    if (rc == 0 && keep_open != nullptr) *keep_open = f;
    else os_file_close(f);
    return rc;
}

// Calls visit(index, file page) for every file page of a detached control
// file, in file order, until visit gives false; the number of files met, or
// -1 when the file is not a readable detached control file.
template <typename Visit>
i64 detached_files_walk(const char* path, Visit visit) {
    // Group pages are read only for their file counts, and any failed page read ends the walk with
    // -1. A visit that stops at index 2 gives 3, the number of files visited.
    if (!util_path_is_valid(path, 1)) return -1;
    os_aligned_buf buf(CTL_PAGE_SIZE);
    if (!buf) return -1;
    os_file_t f = OS_FILE_NONE;
    if (detached_page0(path, buf.get(), &f) != 0) return -1;
    u32 groups = le_read_u16(buf.get() + CTL_DB_OFF_GROUP_COUNT);
    u64 at = CTL_PAGE_SIZE;
    i64 index = 0;
    for (u32 gi = 0; gi < groups; gi++) {
        if (!ctl_page_read_at(f, at, buf.get())) {
            os_file_close(f);
            return -1;
        }
        at += CTL_PAGE_SIZE;
        u32 files = le_read_u16(buf.get() + CTL_GROUP_OFF_FILE_COUNT);
        for (u32 fi = 0; fi < files; fi++, index++, at += CTL_PAGE_SIZE) {
            if (!ctl_page_read_at(f, at, buf.get())) {
                os_file_close(f);
                return -1;
            }
            if (!visit(index, buf.get())) {
                os_file_close(f);
                return index + 1;
            }
        }
    }
    os_file_close(f);
    return index;
}

u32 sysinfo_u32(const char* path, u32 ctl_db_sysinfo_t::*field) {
    ctl_db_sysinfo_t si;
    // The pointer-to-member picks the field. Any read failure gives 0, which a caller cannot tell
    // from a stored 0.
    return ctl_db_file_sysinfo_read(path, &si) == 0 ? si.*field : 0;
}

}  // namespace

// Opens an existing file without creating it. On failure the handle is closed, 0 is returned, and
// the copy is left as write_to stopped it.
int ctl_db_file_write(ctl_db_t* db, const char* path) {
    os_aligned_buf p0(CTL_PAGE_SIZE), page(CTL_PAGE_SIZE);
    if (!p0 || !page) return 0;
    os_file_t f = os_file_open_existing(path, OS_FILE_SYNC);
    if (f == OS_FILE_NONE) return 0;
    if (!write_to(db, f, p0.get(), page.get())) {
        os_file_close(f);
        return 0;
    }
    // Once its last page is on the device the copy is complete, whatever the
    // close says.
    os_file_close_checked(f);
    return 1;
}

// The second copy is tried only when the first was written; the result is 1 only when both were.
int ctl_db_files_write(ctl_db_t* db) { return ctl_db_file_write(db, db->ctl_path1) && ctl_db_file_write(db, db->ctl_path2); }

int ctl_db_files_create(ctl_tx_t* tx, ctl_db_t* db) {
    for (const char* path : {db->ctl_path1, db->ctl_path2}) {
        // Each copy is created one page long and queued for deletion on rollback right away, so
        // when the second fails the rollback still removes the first.
        os_file_t f = os_file_create(path, CTL_PAGE_SIZE, OS_FILE_SYNC);
        if (f == OS_FILE_NONE) return 0;
        ctl_tx_delete_on_rollback(tx, path);
        os_file_close(f);
    }
    return 1;
}

int ctl_db_file_load(ctl_db_t* db) {
    // Groups are freed before the open, so a failed open leaves the record with none.
    ctl_db_groups_free(db);
    os_file_t f = os_file_open_existing(db->ctl_path1, OS_FILE_SYNC);
    if (f == OS_FILE_NONE) return 0;
    int ok = read_image(f, 0, os_file_get_size(f), db, true);
    os_file_close(f);
    return ok;
}

// Reads a complete copy into a scratch record. Only on success does it copy the stored fields and
// swap group lists into db, so a failed read leaves db unchanged. The old groups are freed with
// the scratch record, and id, name and paths are never touched.
int ctl_db_file_reload(ctl_db_t* db) {
    // The copy the next start loads: the first unless it is in progress.
    const char* path = ctl_copy_in_progress(db->ctl_path1) == 0   ? db->ctl_path1
                       : ctl_copy_in_progress(db->ctl_path2) == 0 ? db->ctl_path2
                                                                  : nullptr;
    os_aligned_buf p0(CTL_PAGE_SIZE);
    os_file_t f = path != nullptr && p0 ? os_file_open_existing(path, OS_FILE_SYNC) : OS_FILE_NONE;
    if (f == OS_FILE_NONE) return 0;
    // A copy created empty for a database not yet written holds none.
    ctl_db_t* durable = ctl_db_alloc(db->id, db->name, db->ctl_path1, db->ctl_path2);
    // The tags are checked before the image is read, so a copy created empty by
    // ctl_db_files_create gives 0.
    int ok = durable != nullptr && ctl_page_read_at(f, 0, p0.get()) && tags_ok(p0.get()) &&
             read_image(f, 0, os_file_get_size(f), durable, true);
    os_file_close(f);
    if (ok) {
        db->stamp = durable->stamp;
        db->flags = durable->flags;
        memcpy(db->arch_style, durable->arch_style, sizeof db->arch_style);
        memcpy(db->bak_dir, durable->bak_dir, sizeof db->bak_dir);
        db->arch_flag = durable->arch_flag;
        memcpy(db->arch_dir, durable->arch_dir, sizeof db->arch_dir);
        memcpy(db->key, durable->key, sizeof db->key);
        db->src_stamp = durable->src_stamp;
        db->src_db_id = durable->src_db_id;
        db->src_lsn = durable->src_lsn;
        util_list_t<ctl_group_t> groups = db->groups;
        db->groups = durable->groups;
        durable->groups = groups;
    }
    ctl_db_free(durable);
    return ok;
}

int ctl_db_image_load(os_file_t file, u64 offset, u64 length, ctl_db_t* db) {
    // Does not unseal, so db->key keeps what it held.
    return read_image(file, offset, length, db, false);
}

int ctl_db_image_key_unseal(os_file_t file, u64 offset, u8* key_out) {
    os_aligned_buf buf(CTL_PAGE_SIZE);
    // Reads only the page at offset and unseals its key into key_out; 0 on any failure.
    if (!buf || key_out == nullptr || !ctl_page_read_at(file, offset, buf.get())) return 0;
    return ctl_db_key_unseal(buf.get(), ctl_sys.key, key_out, CTL_KEY_LEN);
}

int ctl_db_file_sysinfo_read(const char* path, ctl_db_sysinfo_t* out) {
    os_aligned_buf buf(CTL_PAGE_SIZE);
    if (!buf) return CTL_ERR_NOT_CTL_FILE;
    // Reads only page 0 and returns the detached_page0 code; out is untouched unless the code is
    // 0.
    int rc = detached_page0(path, buf.get(), nullptr);
    if (rc != 0) return rc;
    const u8* p = buf.get();
    ctl_field_text_get(p + CTL_DB_OFF_SI_NAME, SI_NAME_WIDTH, out->name);
    out->db_version = le_read_u32(p + CTL_DB_OFF_SI_VERSION);
    out->page_size = le_read_u32(p + CTL_DB_OFF_SI_PAGE_SIZE);
    out->extent_size = le_read_u32(p + CTL_DB_OFF_SI_EXTENT_SIZE);
    out->system_word = le_read_u32(p + CTL_DB_OFF_SI_SYSTEM_WORD);
    out->case_flag = le_read_u32(p + CTL_DB_OFF_SI_CASE_FLAG);
    out->rlog_page_size = le_read_u32(p + CTL_DB_OFF_SI_RLOG_PAGE_SIZE);
    out->unicode_flag = le_read_u32(p + CTL_DB_OFF_SI_UNICODE);
    out->dec_int64_flag = le_read_u32(p + CTL_DB_OFF_SI_DEC_INT64);
    ctl_field_text_get(p + CTL_DB_OFF_SI_BUILD, SI_BUILD_WIDTH, out->build);
    return 0;
}

u32 ctl_db_file_name_get(const char* path, char* out) {
    ctl_db_sysinfo_t si;
    // out gets an empty text and the result 0 when the file is not a readable detached control
    // file; otherwise the stored name with its terminator and its length.
    out[0] = '\0';
    if (ctl_db_file_sysinfo_read(path, &si) != 0) return 0;
    memcpy(out, si.name, strlen(si.name) + 1);
    return static_cast<u32>(strlen(out));
}

u32 ctl_db_file_build_text_get(const char* path, char* out) {
    ctl_db_sysinfo_t si;
    out[0] = '\0';
    if (ctl_db_file_sysinfo_read(path, &si) != 0) return 0;
    memcpy(out, si.build, strlen(si.build) + 1);
    return static_cast<u32>(strlen(out));
}

u32 ctl_db_file_version_get(const char* path) { return sysinfo_u32(path, &ctl_db_sysinfo_t::db_version); }
u32 ctl_db_file_page_size_get(const char* path) { return sysinfo_u32(path, &ctl_db_sysinfo_t::page_size); }
u32 ctl_db_file_extent_size_get(const char* path) { return sysinfo_u32(path, &ctl_db_sysinfo_t::extent_size); }
u32 ctl_db_file_system_word_get(const char* path) { return sysinfo_u32(path, &ctl_db_sysinfo_t::system_word); }
u32 ctl_db_file_case_flag_get(const char* path) { return sysinfo_u32(path, &ctl_db_sysinfo_t::case_flag); }
u32 ctl_db_file_rlog_page_size_get(const char* path) {
    return sysinfo_u32(path, &ctl_db_sysinfo_t::rlog_page_size);
}
u32 ctl_db_file_unicode_flag_get(const char* path) { return sysinfo_u32(path, &ctl_db_sysinfo_t::unicode_flag); }
u32 ctl_db_file_dec_int64_flag_get(const char* path) {
    return sysinfo_u32(path, &ctl_db_sysinfo_t::dec_int64_flag);
}

u32 ctl_db_file_file_count(const char* path) {
    // Visits every file page; an unreadable file also counts 0.
    i64 n = detached_files_walk(path, [](i64, const u8*) { return true; });
    return n < 0 ? 0 : static_cast<u32>(n);
}

u32 ctl_db_file_nth_path(u32 n, const char* path, char* out) {
    out[0] = '\0';
    bool found = false;
    // The visit stops at index n, so the walk returns n + 1; an n past the last file leaves found
    // false, and out empty with 0.
    i64 rc = detached_files_walk(path, [&](i64 index, const u8* page) {
        if (index != static_cast<i64>(n)) return true;
        ctl_field_text_get(page + CTL_FILE_OFF_PATH, CTL_FILE_PATH_MAX, out);
        found = true;
        return false;
    });
    if (rc < 0 || !found) {
        out[0] = '\0';
        return 0;
    }
    return static_cast<u32>(strlen(out));
}
