// Reading a sample database back: its files from its control file, what the
// descriptors of a data file say, snapshots of the used pages and their
// verification.
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "ctl/ctl_dbfile.h"
#include "dta/dta_layout.h"
#include "sample_int.h"
#include "util/util_byte.h"
#include "util/util_globals.h"

// Opens the control file under root for db_name and loads its whole length into a new catalogue
// image; any failure to open, allocate or load gives SAMPLE_ERR_NO_DB. On success the caller owns
// *out and must pass it to ctl_db_free.
int sample_db_image(const char* root, const char* db_name, ctl_db_t** out) {
    char path[SAMPLE_PATH_BUF];
    int rc = sample_db_ctl_path(root, db_name, path);
    if (rc != 0) return rc;
    os_file_t f = os_file_open_existing(path, OS_FILE_SYNC);
    if (f == OS_FILE_NONE) return SAMPLE_ERR_NO_DB;
    ctl_db_t* db = ctl_db_alloc(0, db_name, path, "");
    int ok = db != nullptr && ctl_db_image_load(f, 0, os_file_get_size(f), db);
    os_file_close(f);
    if (!ok) {
        ctl_db_free(db);
        return SAMPLE_ERR_NO_DB;
    }
    *out = db;
    return 0;
}

// Counts every file of every group, the redo log's group included, but stores only the first cap
// of them. *count always gets the full total, so a call with out null sizes the buffer. With 5
// files and cap 3, out gets 3 entries and *count is 5.
int sample_db_files(const char* root, const char* db_name, sample_file_t* out, u32 cap, u32* count) {
    ctl_db_t* db = nullptr;
    int rc = sample_db_image(root, db_name, &db);
    if (rc != 0) return rc;
    u32 n = 0;
    for (ctl_group_t* g = db->groups.first; g != nullptr; g = g->next)
        for (ctl_file_t* f = g->files.first; f != nullptr; f = f->next, n++) {
            if (out == nullptr || n >= cap) continue;
            out[n].group_id = g->id;
            out[n].file_id = f->id;
            memcpy(out[n].path, f->path, sizeof out[n].path);
        }
    ctl_db_free(db);
    if (count != nullptr) *count = n;
    return 0;
}

// Copies the path of the first file in the redo log group into out, which must hold
// SAMPLE_PATH_BUF bytes. It gives SAMPLE_ERR_NO_DB when that group is absent or has no files. The
// loop ends at the first match because rc becomes 0.
int sample_db_redo_path(const char* root, const char* db_name, char* out) {
    ctl_db_t* db = nullptr;
    int rc = sample_db_image(root, db_name, &db);
    if (rc != 0) return rc;
    rc = SAMPLE_ERR_NO_DB;
    for (ctl_group_t* g = db->groups.first; g != nullptr && rc != 0; g = g->next)
        if (g->id == SAMPLE_GROUP_RLOG && g->files.first != nullptr) {
            memcpy(out, g->files.first->path, SAMPLE_PATH_BUF);
            rc = 0;
        }
    ctl_db_free(db);
    return rc;
}

// out is zeroed first, so a file that fails to open reports all zeros. Each page below free_pageno
// is read. At the first page of each extent, states FULL through SEG_OWNED are counted at index
// state minus FSPACE_XDESC_FULL, and pages in use are summed.
int sample_file_info(const char* path, sample_file_info_t* out) {
    memset(out, 0, sizeof *out);
    sample_reader_t r;
    int rc = sample_reader_open(&r, path);
    u32 e = fspace_extent_pages;
    if (rc == 0) {
        out->size = r.size;
        out->free_pageno = r.free_pageno;
        for (u32 p = 0; p < r.free_pageno; p++) {
            const u8* page = sample_reader_page(&r, p);
            if (page == nullptr) {
                rc = SAMPLE_ERR_IO;
                break;
            }
            if (p % e == 0) {
                u32 state = fspace_xdesc_state_get(nullptr, fspace_xdesc_in_page(r.xdesc.get(), p));
                if (state >= FSPACE_XDESC_FULL && state <= FSPACE_XDESC_SEG_OWNED)
                    out->extents[state - FSPACE_XDESC_FULL]++;
            }
            out->used += sample_reader_in_use(&r, p);
        }
        // Extents wholly above free_pageno are added to the fourth counter. With 64-page extents,
        // size 256 and free_pageno 64, that adds 4 - 1 = 3.
        out->extents[3] += r.size / e - r.free_pageno / e;
    }
    sample_reader_close(&r);
    return rc;
}

// ---------------------------------------------------------------------------
// Snapshots
//
// A snapshot file: "ZTSNAP02", u32 page size, u32 number of files; per file
// u16 group, u16 file, u32 size, u32 free_pageno, u32 number of used pages,
// then per used page u32 page number, u64 LSN, the 32-byte SHA-256 of the
// page and that of the page with its LSN field and trailer zeroed.
// Little-endian throughout.

namespace {

// Eight bytes with no terminator, so compare it with sizeof, never as a string.
constexpr char SNAP_MAGIC[8] = {'Z', 'T', 'S', 'N', 'A', 'P', '0', '2'};
// Header: the 8-byte magic, a u32 page size and a u32 file count.
constexpr u32 SNAP_HDR = 16;
// Per-file record: group u16, file u16, size u32, free_pageno u32, used count u32.
constexpr u32 SNAP_FILE = 16;
constexpr u32 SNAP_HASH = 32;
// Page number 4 bytes plus LSN 8, then the plain and the redone hash: 12 + 64 = 76 bytes.
constexpr u32 SNAP_PAGE = 12 + 2 * SNAP_HASH;

// SHA-256 over exactly g_page_size bytes into a 32-byte out; the digest length written to n is
// ignored.
void page_hash(const u8* page, u8* out) {
    unsigned int n = 0;
    EVP_Digest(page, g_page_size, out, &n, EVP_sha256(), nullptr);
}

// The hash of a page as the redo log replays it: LSN field and trailer
// zeroed.
void page_redone_hash(const u8* page, u8* out) {
    // A per-thread buffer is reused, so the caller's page stays untouched and is not reallocated
    // on each call.
    thread_local std::vector<u8> copy;
    copy.assign(page, page + g_page_size);
    memset(copy.data() + PAGE_HDR_LSN, 0, 8);
    memset(copy.data() + g_page_size - PAGE_TRAILER_SIZE, 0, PAGE_TRAILER_SIZE);
    page_hash(copy.data(), out);
}

// Every data file of a database: its groups but the redo log's.
template <typename F>
void data_files_each(ctl_db_t* db, F f) {
    for (ctl_group_t* g = db->groups.first; g != nullptr; g = g->next)
        if (g->id != SAMPLE_GROUP_RLOG)
            for (ctl_file_t* file = g->files.first; file != nullptr; file = file->next) f(g, file);
}

// Appends v little-endian, as the snapshot format requires.
void put16(std::vector<u8>* b, u16 v) {
    u8 x[2];
    le_write_u16(x, v);
    b->insert(b->end(), x, x + 2);
}

void put32(std::vector<u8>* b, u32 v) {
    u8 x[4];
    le_write_u32(x, v);
    b->insert(b->end(), x, x + 4);
}

// Appends one file record with its used count written as 0. After the walk the count is patched at
// at + 12, after the group, file, size and free_pageno fields (2 + 2 + 4 + 4). Entries come out in
// ascending page order, which verify_file's merge depends on.
int snapshot_file(const char* path, u16 group_id, u16 file_id, std::vector<u8>* out, u64* pages) {
    sample_reader_t r;
    int rc = sample_reader_open(&r, path);
    if (rc == 0) {
        size_t at = out->size();
        put16(out, group_id);
        put16(out, file_id);
        put32(out, r.size);
        put32(out, r.free_pageno);
        put32(out, 0);
        u32 used = 0;
        for (u32 p = 0; p < r.free_pageno; p++) {
            const u8* page = sample_reader_page(&r, p);
            if (page == nullptr) {
                rc = SAMPLE_ERR_IO;
                break;
            }
            // Only pages the descriptors mark in use get an entry.
            if (!sample_reader_in_use(&r, p)) continue;
            u8 entry[SNAP_PAGE];
            le_write_u32(entry, p);
            lsn_write(entry + 4, page_lsn_get(page));
            page_hash(page, entry + 12);
            page_redone_hash(page, entry + 12 + SNAP_HASH);
            out->insert(out->end(), entry, entry + SNAP_PAGE);
            used++;
        }
        le_write_u32(out->data() + at + 12, used);
        *pages += used;
    }
    sample_reader_close(&r);
    return rc;
}

// Any older file is deleted first. If the write is short or the close fails, the partial file is
// deleted, so a snapshot on disk is either whole or absent.
int whole_write(const char* path, const std::vector<u8>& data) {
    os_file_delete(path);
    os_file_t f = os_file_create_plain(path);
    if (f == OS_FILE_NONE) return SAMPLE_ERR_IO;
    u32 done = 0;
    bool ok = os_file_write(f, data.data(), static_cast<u32>(data.size()), &done) && done == data.size();
    ok = os_file_close_checked(f) && ok;
    if (!ok) os_file_delete(path);
    return ok ? 0 : SAMPLE_ERR_IO;
}

// A missing or unreadable file is SAMPLE_ERR_SNAPSHOT. Sizes of 2^31 bytes or more are refused so
// the length fits the u32 read.
int whole_read(const char* path, std::vector<u8>* out) {
    os_file_t f = os_file_open_plain(path);
    if (f == OS_FILE_NONE) return SAMPLE_ERR_SNAPSHOT;
    u64 size = os_file_get_size(f);
    out->resize(size);
    u32 done = 0;
    bool ok = size < (1ull << 31) && os_file_read(f, out->data(), static_cast<u32>(size), &done) && done == size;
    os_file_close(f);
    return ok ? 0 : SAMPLE_ERR_SNAPSHOT;
}

}  // namespace

// The file count is written as 0 and patched at offset 12 once every data file has been walked. If
// any file fails, nothing is written.
int sample_snapshot(const char* root, const char* db_name, const char* snap_path, u64* pages) {
    if (snap_path == nullptr || snap_path[0] == '\0') return SAMPLE_ERR_ARG;
    int rc = sample_geometry_load(root);
    ctl_db_t* db = nullptr;
    if (rc == 0) rc = sample_db_image(root, db_name, &db);
    if (rc != 0) return rc;
    std::vector<u8> out(SNAP_MAGIC, SNAP_MAGIC + sizeof SNAP_MAGIC);
    put32(&out, g_page_size);
    put32(&out, 0);
    u32 files = 0;
    u64 used = 0;
    data_files_each(db, [&](ctl_group_t* g, ctl_file_t* f) {
        if (rc == 0) rc = snapshot_file(f->path, g->id, f->id, &out, &used);
        files++;
    });
    ctl_db_free(db);
    if (rc != 0) return rc;
    le_write_u32(out.data() + 12, files);
    if (pages != nullptr) *pages = used;
    return whole_write(snap_path, out);
}

namespace {

// n counts every difference even past cap, so the caller learns how many it missed.
struct diff_sink_t {
    sample_page_ref_t* out;
    u32 cap;
    u32 n;
};

void diff_add(diff_sink_t* s, u16 group_id, u16 file_id, u32 page_no, u32 kind) {
    if (s->out != nullptr && s->n < s->cap) s->out[s->n] = {group_id, file_id, page_no, kind};
    s->n++;
}

// One file of a snapshot, parsed in place.
struct snap_file_t {
    u16 group_id;
    u16 file_id;
    u32 size;
    u32 used;
    const u8* pages;
};

// Rejects a bad magic or a page size other than the loaded geometry's. Each file's entries are
// bounds-checked by division, so used * SNAP_PAGE cannot overflow. Any trailing bytes are also
// rejected. The parsed pages pointers point into b, which must outlive files.
int snap_parse(const std::vector<u8>& b, std::vector<snap_file_t>* files) {
    if (b.size() < SNAP_HDR || memcmp(b.data(), SNAP_MAGIC, sizeof SNAP_MAGIC) != 0) return SAMPLE_ERR_SNAPSHOT;
    if (le_read_u32(b.data() + 8) != g_page_size) return SAMPLE_ERR_SNAPSHOT;
    u32 n = le_read_u32(b.data() + 12);
    size_t at = SNAP_HDR;
    for (u32 i = 0; i < n; i++) {
        if (b.size() - at < SNAP_FILE) return SAMPLE_ERR_SNAPSHOT;
        const u8* p = b.data() + at;
        // The free_pageno field at offset 8 is skipped; verification uses the file's current value
        // instead.
        snap_file_t f = {le_read_u16(p), le_read_u16(p + 2), le_read_u32(p + 4), le_read_u32(p + 12), p + SNAP_FILE};
        at += SNAP_FILE;
        if ((b.size() - at) / SNAP_PAGE < f.used) return SAMPLE_ERR_SNAPSHOT;
        at += static_cast<size_t>(f.used) * SNAP_PAGE;
        files->push_back(f);
    }
    return at == b.size() ? 0 : SAMPLE_ERR_SNAPSHOT;
}

// Merges the file's pages in order with the snapshot's sorted entries, with i as the next entry
// not yet matched. Each page is used in both, only in the snapshot, or only in the file.
void verify_file(const snap_file_t& s, const char* path, u32 flags, diff_sink_t* sink) {
    sample_reader_t r;
    // A file cut short, even to nothing, is a file of another size, not a
    // missing one; its pages past the end are then no longer in use.
    if (path == nullptr || sample_reader_open(&r, path, true) != 0) {
        if (path != nullptr) sample_reader_close(&r);
        diff_add(sink, s.group_id, s.file_id, 0, SAMPLE_DIFF_MISSING);
        return;
    }
    // A sample data file is exactly its size in pages long: the length on
    // disk must agree with the snapshot as well as page 0's size field.
    u32 disk = r.os_pages > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(r.os_pages);
    // The disk length is checked first; page 0's size is reported only when the length agrees, so
    // at most one SIZE difference is added.
    if (disk != s.size) diff_add(sink, s.group_id, s.file_id, disk, SAMPLE_DIFF_SIZE);
    else if (r.size != s.size) diff_add(sink, s.group_id, s.file_id, r.size, SAMPLE_DIFF_SIZE);
    // With SAMPLE_VERIFY_BLANK the walk goes on to the full size, so free pages above free_pageno
    // are also checked for blankness.
    u32 limit = flags & SAMPLE_VERIFY_BLANK ? r.size : r.free_pageno;
    u32 i = 0;
    for (u32 p = 0; p < limit; p++) {
        const u8* page = sample_reader_page(&r, p);
        // A page that cannot be read ends the walk; the snapshot entries not yet reached are
        // reported below as no longer used.
        if (page == nullptr) break;
        bool in_snap = i < s.used && le_read_u32(s.pages + static_cast<size_t>(i) * SNAP_PAGE) == p;
        bool used = sample_reader_in_use(&r, p);
        if (in_snap && used) {
            u8 hash[SNAP_HASH];
            // The redone hash leaves out the LSN field and trailer, so a page rebuilt by redo
            // under a different LSN still matches.
            bool redone = flags & SAMPLE_VERIFY_REDONE;
            if (redone) page_redone_hash(page, hash);
            else page_hash(page, hash);
            if (memcmp(hash, s.pages + static_cast<size_t>(i) * SNAP_PAGE + 12 + (redone ? SNAP_HASH : 0), SNAP_HASH) != 0)
                diff_add(sink, s.group_id, s.file_id, p, SAMPLE_DIFF_CONTENT);
        } else if (in_snap) {
            diff_add(sink, s.group_id, s.file_id, p, SAMPLE_DIFF_NOT_USED);
        } else if (used) {
            diff_add(sink, s.group_id, s.file_id, p, SAMPLE_DIFF_NEW_USED);
        }
        if (!used && (flags & SAMPLE_VERIFY_BLANK) && !sample_page_is_blank(page, s.group_id, s.file_id, p))
            diff_add(sink, s.group_id, s.file_id, p, SAMPLE_DIFF_NOT_BLANK);
        if (in_snap) i++;
    }
    // Used pages of the snapshot that the file no longer reaches.
    for (; i < s.used; i++)
        diff_add(sink, s.group_id, s.file_id, le_read_u32(s.pages + static_cast<size_t>(i) * SNAP_PAGE),
                 SAMPLE_DIFF_NOT_USED);
    sample_reader_close(&r);
}

}  // namespace

// Returns 0 even when differences were found; they appear only through diffs and *count. Each
// snapshot file is looked up by group and file id, and data files missing from the snapshot are
// reported as EXTRA at page 0.
int sample_verify(const char* root, const char* db_name, const char* snap_path, u32 flags, sample_page_ref_t* diffs,
                  u32 cap, u32* count) {
    if (snap_path == nullptr) return SAMPLE_ERR_ARG;
    int rc = sample_geometry_load(root);
    std::vector<u8> bytes;
    std::vector<snap_file_t> snap;
    if (rc == 0) rc = whole_read(snap_path, &bytes);
    if (rc == 0) rc = snap_parse(bytes, &snap);
    ctl_db_t* db = nullptr;
    if (rc == 0) rc = sample_db_image(root, db_name, &db);
    if (rc != 0) return rc;
    diff_sink_t sink = {diffs, cap, 0};
    for (const snap_file_t& s : snap) {
        const char* path = nullptr;
        data_files_each(db, [&](ctl_group_t* g, ctl_file_t* f) {
            if (g->id == s.group_id && f->id == s.file_id) path = f->path;
        });
        verify_file(s, path, flags, &sink);
    }
    data_files_each(db, [&](ctl_group_t* g, ctl_file_t* f) {
        bool known = false;
        for (const snap_file_t& s : snap) known |= s.group_id == g->id && s.file_id == f->id;
        if (!known) diff_add(&sink, g->id, f->id, 0, SAMPLE_DIFF_EXTRA);
    });
    ctl_db_free(db);
    if (count != nullptr) *count = sink.n;
    return 0;
}
