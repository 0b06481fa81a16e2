/*
 * Reads and writes the 4096-byte header page of a redo log file. Fixed-offset little-endian
 * accessors work on a page in memory, a XOR checksum covers everything from the state field on,
 * and whole-page reads and writes happen at file offset 0 through an aligned buffer. Readers check
 * tags and checksum before trusting a page, and writers go through rlog3_hdr_write_file, which
 * sets the checksum after every field change. Offline helpers find a database's first redo log
 * file through the catalogue to read or change its group fields. The restore path rewrites or
 * creates that header, and archive copies are matched by tags, checksum, magic and archive state
 * before they are deleted.
 */
#include "rlog/rlog3_hdr.h"

#include <cstdio>
#include <cstring>

#include "ctl/ctl_catalog.h"
#include "os/os_file.h"
#include "os/os_mem.h"
#include "rlog/rlog3_addr.h"
#include "rlog/rlog_util.h"
#include "util/util_byte.h"
#include "util/util_path.h"

void rlog3_hdr_tags_set(u8* page) {
    // Each tag is exactly two bytes with no terminator, so copying 2 bytes leaves the neighbouring
    // field untouched.
    memcpy(page + RLOG3_HDR_TAG, RLOG3_HDR_TAG_TEXT, 2);
    memcpy(page + RLOG3_HDR_FORMAT, RLOG3_HDR_FORMAT_TEXT, 2);
}

void rlog3_hdr_tag_get(const u8* page, char* out) { util_tag2_get(page + RLOG3_HDR_TAG, out); }
void rlog3_hdr_format_get(const u8* page, char* out) { util_tag2_get(page + RLOG3_HDR_FORMAT, out); }

int rlog3_hdr_tags_ok(const u8* page) {
    char tag[3], format[3];
    rlog3_hdr_tag_get(page, tag);
    rlog3_hdr_format_get(page, format);
    // A page is accepted as a header only when both tags match; the checksum does not cover them,
    // so this test is their only guard.
    return strcmp(tag, RLOG3_HDR_TAG_TEXT) == 0 && strcmp(format, RLOG3_HDR_FORMAT_TEXT) == 0;
}

u32 rlog3_hdr_checksum_get(const u8* page) { return le_read_u32(page + RLOG3_HDR_CHECKSUM); }
u32 rlog3_hdr_state_get(const u8* page) { return le_read_u32(page + RLOG3_HDR_STATE); }
void rlog3_hdr_state_set(u8* page, u32 state) { le_write_u32(page + RLOG3_HDR_STATE, state); }
u32 rlog3_hdr_magic_get(const u8* page) { return le_read_u32(page + RLOG3_HDR_MAGIC); }
void rlog3_hdr_magic_set(u8* page, u32 magic) { le_write_u32(page + RLOG3_HDR_MAGIC, magic); }
lsn_t rlog3_hdr_ckpt_lsn_get(const u8* page) { return lsn_read(page + RLOG3_HDR_CKPT_LSN); }
void rlog3_hdr_ckpt_lsn_set(u8* page, lsn_t lsn) { lsn_write(page + RLOG3_HDR_CKPT_LSN, lsn); }
lsn_t rlog3_hdr_arch_lsn_get(const u8* page) { return lsn_read(page + RLOG3_HDR_ARCH_LSN); }
void rlog3_hdr_arch_lsn_set(u8* page, lsn_t lsn) { lsn_write(page + RLOG3_HDR_ARCH_LSN, lsn); }
lsn_t rlog3_hdr_end_lsn_get(const u8* page) { return lsn_read(page + RLOG3_HDR_END_LSN); }
void rlog3_hdr_end_lsn_set(u8* page, lsn_t lsn) { lsn_write(page + RLOG3_HDR_END_LSN, lsn); }
u32 rlog3_hdr_file_size_get(const u8* page) { return le_read_u32(page + RLOG3_HDR_FILE_SIZE); }
void rlog3_hdr_file_size_set(u8* page, u32 pages) { le_write_u32(page + RLOG3_HDR_FILE_SIZE, pages); }
u32 rlog3_hdr_used_get(const u8* page) { return le_read_u32(page + RLOG3_HDR_USED); }
void rlog3_hdr_used_set(u8* page, u32 pages) { le_write_u32(page + RLOG3_HDR_USED, pages); }
u16 rlog3_hdr_cur_file_get(const u8* page) { return le_read_u16(page + RLOG3_HDR_CUR_FILE); }
void rlog3_hdr_cur_file_set(u8* page, u16 id) { le_write_u16(page + RLOG3_HDR_CUR_FILE, id); }
u16 rlog3_hdr_ckpt_file_get(const u8* page) { return le_read_u16(page + RLOG3_HDR_CKPT_FILE); }
void rlog3_hdr_ckpt_file_set(u8* page, u16 id) { le_write_u16(page + RLOG3_HDR_CKPT_FILE, id); }
u16 rlog3_hdr_arch_file_get(const u8* page) { return le_read_u16(page + RLOG3_HDR_ARCH_FILE); }
void rlog3_hdr_arch_file_set(u8* page, u16 id) { le_write_u16(page + RLOG3_HDR_ARCH_FILE, id); }
lsn_t rlog3_hdr_restored_lsn_get(const u8* page) { return lsn_read(page + RLOG3_HDR_RESTORED_LSN); }
void rlog3_hdr_restored_lsn_set(u8* page, lsn_t lsn) { lsn_write(page + RLOG3_HDR_RESTORED_LSN, lsn); }
u32 rlog3_hdr_path_count_get(const u8* page) { return le_read_u32(page + RLOG3_HDR_PATH_COUNT); }
void rlog3_hdr_path_count_set(u8* page, u32 n) { le_write_u32(page + RLOG3_HDR_PATH_COUNT, n); }

dtm_packed_t rlog3_hdr_until_time_get(const u8* page) {
    return dtm_packed_read(page + RLOG3_HDR_UNTIL_TIME);
}

void rlog3_hdr_until_time_set(u8* page, const dtm_packed_t* until) {
    dtm_packed_write(page + RLOG3_HDR_UNTIL_TIME, until);
}

int rlog3_hdr_path_get(const u8* page, u32 i, char* out) {
    // Slot i begins at 2048 + i * 256, so slot 7 spans 3840 to 4095 and ends exactly at the page
    // end; any higher index would run past the page.
    if (i >= RLOG3_HDR_PATH_SLOTS) return 0;
    const char* slot = reinterpret_cast<const char*>(page + RLOG3_HDR_PATHS + i * RLOG3_HDR_PATH_SLOT);
    // A slot filled to all 256 bytes has no NUL, so strnlen stops at 256 and out must take 257
    // bytes.
    size_t n = strnlen(slot, RLOG3_HDR_PATH_SLOT);
    memcpy(out, slot, n);
    out[n] = '\0';
    return 1;
}

int rlog3_hdr_path_set(u8* page, u32 i, const char* text) {
    if (i >= RLOG3_HDR_PATH_SLOTS) return 0;
    u8* slot = page + RLOG3_HDR_PATHS + i * RLOG3_HDR_PATH_SLOT;
    // Text longer than a slot is cut to 256 bytes.
    size_t n = strnlen(text, RLOG3_HDR_PATH_SLOT);
    // The slot is zeroed first so that a shorter path leaves no tail of an older one for
    // rlog3_hdr_path_get to read back.
    memset(slot, 0, RLOG3_HDR_PATH_SLOT);
    memcpy(slot, text, n);
    return 1;
}

dtm_packed_t rlog3_until_time_none() {
    dtm_packed_t v;
    dtm_packed_build(&v, 1900, 1, 1, 0, 0, 0, 0);
    return v;
}

void rlog3_hdr_fresh(u8* page, const rlog3_hdr_fields_t* f) {
    // Zeroing the whole page also clears the restored LSN, the path slots and unused bytes, all of
    // which the checksum covers. The checksum itself is not set here; a write through
    // rlog3_hdr_write_file sets it.
    memset(page, 0, RLOG3_HDR_SIZE);
    rlog3_hdr_tags_set(page);
    rlog3_hdr_state_set(page, f->state);
    rlog3_hdr_magic_set(page, f->magic);
    rlog3_hdr_ckpt_lsn_set(page, f->ckpt_lsn);
    rlog3_hdr_arch_lsn_set(page, f->arch_lsn);
    rlog3_hdr_end_lsn_set(page, f->end_lsn);
    rlog3_hdr_file_size_set(page, f->size);
    rlog3_hdr_used_set(page, f->used);
    rlog3_hdr_cur_file_set(page, f->cur_file);
    rlog3_hdr_ckpt_file_set(page, f->ckpt_file);
    rlog3_hdr_arch_file_set(page, f->arch_file);
    rlog3_hdr_path_count_set(page, 0);
    dtm_packed_t none = rlog3_until_time_none();
    rlog3_hdr_until_time_set(page, &none);
}

u32 rlog3_hdr_checksum_calc(const u8* page) {
    u32 sum = 0;
    // XOR of the 1022 little-endian words from offset 8 up to 4096. The tags and the checksum
    // field are outside this range, so the stored checksum does not feed into its own value.
    for (u32 at = RLOG3_HDR_CHECKSUM_FROM; at < RLOG3_HDR_SIZE; at += 4) sum ^= le_read_u32(page + at);
    return sum;
}

void rlog3_hdr_checksum_set(u8* page) { le_write_u32(page + RLOG3_HDR_CHECKSUM, rlog3_hdr_checksum_calc(page)); }

int rlog3_hdr_check(const u8* page) { return rlog3_hdr_checksum_get(page) == rlog3_hdr_checksum_calc(page); }

// Tags and checksum both hold: the page is a header and was written whole.
int rlog3_hdr_is_sound(const u8* page) { return rlog3_hdr_tags_ok(page) && rlog3_hdr_check(page); }

int rlog3_hdr_read_file(os_file_t f, u8* page) {
    os_aligned_buf buf(RLOG3_HDR_SIZE);
    // The page is only filled when allocation and read both succeed; on failure it is left as it
    // was and 0 is returned.
    if (!buf || !os_file_read_at(f, 0, buf.get(), RLOG3_HDR_SIZE)) return 0;
    memcpy(page, buf.get(), RLOG3_HDR_SIZE);
    return 1;
}

int rlog3_hdr_write_file(os_file_t f, u8* page) {
    // The checksum is stored in the caller's page as well, so that page matches what reaches the
    // file.
    rlog3_hdr_checksum_set(page);
    os_aligned_buf buf(RLOG3_HDR_SIZE);
    if (!buf) return 0;
    memcpy(buf.get(), page, RLOG3_HDR_SIZE);
    // Success needs both the write and the flush.
    return os_file_write_at(f, 0, buf.get(), RLOG3_HDR_SIZE) && os_file_flush(f);
}

int rlog3_hdr_read(const char* path, u8* page) {
    os_file_t f = os_file_open_existing(path, OS_FILE_SYNC);
    if (f == OS_FILE_NONE) return 0;
    int ok = rlog3_hdr_read_file(f, page);
    os_file_close(f);
    return ok;
}

int rlog3_hdr_write(const char* path, u8* page) {
    os_file_t f = os_file_open_existing(path, OS_FILE_SYNC);
    if (f == OS_FILE_NONE) return 0;
    int ok = rlog3_hdr_write_file(f, page);
    // The write counts only when the close succeeds as well.
    return os_file_close_checked(f) && ok;
}

namespace {

// The first redo log file of a database found by id, opened inside a shared
// transaction of its own that ends before anything is read.
os_file_t first_file_open(u16 db_id) {
    ctl_tx_t tx;
    // On both paths below, the transaction ends before the header is read; only the open uses the
    // catalogue path.
    ctl_tx_begin(&tx, 0);
    ctl_db_t* db = ctl_db_by_id(&tx, db_id);
    ctl_file_t* first = db != nullptr ? ctl_db_rlog_first_file(&tx, db) : nullptr;
    os_file_t f = first != nullptr ? os_file_open_existing(first->path, OS_FILE_SYNC) : OS_FILE_NONE;
    // Nothing opened means nothing to keep, so the transaction is rolled back; otherwise it
    // commits.
    if (f == OS_FILE_NONE) ctl_tx_rollback(&tx);
    else ctl_tx_commit(&tx);
    return f;
}

// The header of that file, only when it carries both tags and a good
// checksum: a torn or foreign header says nothing about the log.
int first_hdr_read_sound(u16 db_id, u8* page) {
    os_file_t f = first_file_open(db_id);
    if (f == OS_FILE_NONE) return 0;
    int ok = rlog3_hdr_read_file(f, page);
    os_file_close(f);
    // A failed read and an unsound header both give 0, so callers never see page contents they
    // should not trust.
    return ok && rlog3_hdr_is_sound(page);
}

// Path of the first redo log file of a database found by name in the
// caller's transaction.
const char* first_file_path(ctl_tx_t* tx, const char* db_name) {
    if (db_name == nullptr) return nullptr;
    ctl_db_t* db = ctl_db_by_name(tx, db_name);
    ctl_file_t* first = db != nullptr ? ctl_db_rlog_first_file(tx, db) : nullptr;
    return first != nullptr ? first->path : nullptr;
}

}  // namespace

int rlog3_db_consistent(u16 db_id) {
    u8 page[RLOG3_HDR_SIZE];
    // 0 covers both a file that could not be read and a state other than consistent; the caller
    // cannot tell these apart.
    return first_hdr_read_sound(db_id, page) && rlog3_hdr_state_get(page) == RLOG3_STATE_CONSISTENT;
}

lsn_t rlog3_ckpt_lsn_read(u16 db_id) {
    u8 page[RLOG3_HDR_SIZE];
    return first_hdr_read_sound(db_id, page) ? rlog3_hdr_ckpt_lsn_get(page) : LSN_NULL;
}

lsn_t rlog3_restored_lsn_read(ctl_tx_t* tx, const char* db_name) {
    const char* path = first_file_path(tx, db_name);
    u8 page[RLOG3_HDR_SIZE];
    // Unlike the id-based reads, this accepts the page without checking tags or checksum.
    if (path == nullptr || !rlog3_hdr_read(path, page)) return LSN_NULL;
    return rlog3_hdr_restored_lsn_get(page);
}

int rlog3_until_time_write(ctl_tx_t* tx, const char* db_name, const dtm_packed_t* until) {
    const char* path = first_file_path(tx, db_name);
    u8 page[RLOG3_HDR_SIZE];
    // Read, change, write back: every other field keeps its value, and the write sets a new
    // checksum.
    if (path == nullptr || until == nullptr || !rlog3_hdr_read(path, page)) return 0;
    rlog3_hdr_until_time_set(page, until);
    return rlog3_hdr_write(path, page);
}

int rlog3_hdr_restore_write(u32 state, const char* path, lsn_t lsn, u32 n,
                            const char (*paths)[RLOG3_PATH_ARG_SLOT]) {
    // Only the two restore states are accepted; any other state leaves the file alone.
    if (state != RLOG3_STATE_RESTORED && state != RLOG3_STATE_RESTORED_ARCH) return 0;
    // More paths than slots would run past the page.
    if (path == nullptr || n > RLOG3_HDR_PATH_SLOTS || (n > 0 && paths == nullptr)) return 0;

    int created = 0;
    os_file_t f;
    if (os_file_exists(path)) {
        f = os_file_open_existing(path, OS_FILE_SYNC);
    } else {
        // A new file gets RLOG3_RESTORE_FILE_BYTES; its header is then built from scratch below.
        f = os_file_create(path, RLOG3_RESTORE_FILE_BYTES, OS_FILE_SYNC);
        created = 1;
    }
    if (f == OS_FILE_NONE) return 0;

    u8 page[RLOG3_HDR_SIZE];
    // An existing file with archive paths keeps every field of its old header except state,
    // restored LSN, until time and paths, without any soundness check.
    int ok = rlog3_hdr_read_file(f, page);
    if (ok) {
        if (created || n == 0) {
            // A log without archives restarts at the restored address: nothing
            // of the old log may be found through this header again.
            // The file's own size and magic stay: a header whose size is
            // below its used pages would not open.
            u32 magic = created ? 0 : rlog3_hdr_magic_get(page);
            // A new file gets magic 0 and its creation size; an existing one keeps its magic and
            // is sized from the file.
            u64 bytes = created ? RLOG3_RESTORE_FILE_BYTES : os_file_get_size(f);
            memset(page, 0, sizeof page);
            rlog3_hdr_tags_set(page);
            rlog3_hdr_magic_set(page, magic);
            rlog3_hdr_ckpt_lsn_set(page, lsn);
            rlog3_hdr_arch_lsn_set(page, lsn);
            rlog3_hdr_end_lsn_set(page, lsn);
            // File size in log pages, header pages included; for example, 67108864 bytes with a
            // page size of 512 gives 131072.
            rlog3_hdr_file_size_set(page, static_cast<u32>(bytes / g_rlog_page_size));
            // Used starts right after the header pages, so the log has no written page. Current,
            // checkpoint and archive file ids stay zero from the memset.
            rlog3_hdr_used_set(page, rlog3_hdr_pages());
        }
        rlog3_hdr_state_set(page, state);
        rlog3_hdr_restored_lsn_set(page, lsn);
        dtm_packed_t none = rlog3_until_time_none();
        rlog3_hdr_until_time_set(page, &none);
        rlog3_hdr_path_count_set(page, n);
        // Slots at n and beyond keep any older text, but the count hides them.
        for (u32 i = 0; i < n; i++) rlog3_hdr_path_set(page, i, paths[i]);
        ok = rlog3_hdr_write_file(f, page);
    }
    // The file is closed even when reading failed, and the result needs both the header write and
    // a clean close.
    ok = os_file_close_checked(f) && ok;
    // A file made here and left without a good header would pass for a log.
    if (!ok && created) os_file_delete(path);
    return ok;
}

int rlog3_arch_file_check(const char* path, u32 magic) {
    os_file_t f = os_file_open_existing(path, OS_FILE_SYNC);
    if (f == OS_FILE_NONE) return 0;
    u8 page[RLOG3_HDR_SIZE];
    // The size must be a whole number of log pages; otherwise the read is skipped and the file is
    // rejected.
    int ok = os_file_get_size(f) % g_rlog_page_size == 0 && rlog3_hdr_read_file(f, page);
    os_file_close(f);
    return ok && rlog3_hdr_is_sound(page) && rlog3_hdr_magic_get(page) == magic &&
           rlog3_hdr_state_get(page) == RLOG3_STATE_ARCHIVE;
}

int rlog3_arch_files_delete(const char* folder, u32 magic) {
    if (folder == nullptr) return 0;
    char name[OS_FILE_NAME_BUF];
    // The return value is 0 in every case, so it does not tell the caller whether anything was
    // deleted.
    os_find_t search = os_file_find_first(folder, RLOG3_ARCH_EXT, name);
    if (search == OS_FIND_NONE) return 0;
    size_t flen = strlen(folder);
    // A slash is inserted only when the folder does not already end in one.
    const char* sep = flen > 0 && folder[flen - 1] == '/' ? "" : "/";
    // An empty name from the first search means there is no matching entry.
    int more = name[0] != '\0';
    while (more) {
        char full[2 * UTIL_PATH_MAX + 2];
        int len = snprintf(full, sizeof full, "%s%s%s", folder, sep, name);
        // A name too long for the buffer is skipped rather than cut, so a truncated path can never
        // name and delete some other file.
        bool fits = len > 0 && static_cast<size_t>(len) < sizeof full;
        bool ours = fits && rlog3_arch_file_check(full, magic);
        // Move the search on before the entry goes away under it.
        more = os_file_find_next(search, folder, RLOG3_ARCH_EXT, name);
        if (ours) os_file_delete(full);
    }
    os_file_find_close(search);
    // 0 even after deletions; the caller learns nothing from the result.
    return 0;
}
