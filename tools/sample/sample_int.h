// Inside the sample server: the plan of a data file, the record pages, the
// engine it makes and changes databases through, the random source and the
// redo log writer that make, change, snapshot and verify share. Tests
// include it to compare what the sample intended with what the layout
// module reads back.
#pragma once

#include <vector>

#include "ctl/ctl_catalog.h"
#include "dta/tuple.h"
#include "knl/minitx.h"
#include "os/os_file.h"
#include "os/os_mem.h"
#include "os/os_types.h"
#include "sample.h"

// ---------------------------------------------------------------------------
// Random source: one 64-bit draw gives 8 bytes of content.

struct sample_rng_t {
    u64 s;
};

// splitmix64: every seed gives a full-period, well-mixed stream.
inline u64 sample_rng_next(sample_rng_t* r) {
    u64 z = (r->s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A draw in [0, 1).
inline double sample_rng_unit(sample_rng_t* r) {
    return static_cast<double>(sample_rng_next(r) >> 11) * (1.0 / 9007199254740992.0);
}

// One seed from several values, so that every file and page has a stream of
// its own whatever order they are made in.
u64 sample_seed_mix(u64 a, u64 b, u64 c = 0, u64 d = 0);

// ---------------------------------------------------------------------------
// The plan of a data file: which extents are formatted, their states and
// which pages are in use.

struct sample_plan_t {
    u32 size;         // pages (whole extents)
    u32 free_pageno;  // first page of the first NOUSE extent
    u32 extents;
    std::vector<u32> state;  // per extent: FSPACE_XDESC_FULL, _FRAG, _FREE, _NOUSE or _SEG_OWNED
    std::vector<u8> seg;     // per extent: 1 when a segment holds it whole
    std::vector<u8> used;    // per page: 1 in use
};

// The plan of file `file_id` of group `group_id` of database `db` of a
// server made with opts. The extent geometry must be set.
void sample_plan_make(const sample_opts_t* opts, u32 db, u16 group_id, u16 file_id, u32 size_pages,
                      sample_plan_t* out);
// Size in pages of a file of `bytes`, rounded down to whole extents.
u32 sample_file_pages(u64 bytes);
// Re-derives the states of the formatted extents from the used pages: a
// segment's extent SEG, else all used FULL, none used FREE, else FRAG.
void sample_plan_states_fix(sample_plan_t* plan);
// Whether page p of file `file_id` is one the file space keeps for itself
// from the start: page 0 and every descriptor page, and the first pages of
// the group's file 0.
int sample_space_own_page(u16 file_id, u32 p);

// ---------------------------------------------------------------------------
// Record pages

// Page type of the record pages the sample writes (an index page type), and
// of its value-slot page.
inline constexpr u32 SAMPLE_PAGE_TYPE_RECORDS = 20;
inline constexpr u32 SAMPLE_PAGE_TYPE_VSLOTS = 21;
// Segment id the sample's segment extents carry.
inline constexpr u32 SAMPLE_SEG_ID = 1;

// The garbage a page once used and given back holds: bytes between its
// header and its trailer, text by `compress` and the rest random, all drawn
// from `seed` (the rest of `page` is left alone).
void sample_garbage_fill(u8* page, u64 seed, double compress);
// A page as a restore leaves one not in use: zero but for its ids.
void sample_blank_page_build(u8* page, u16 group_id, u16 file_id, u32 page_no);
// 1 when the page is blank for that address.
int sample_page_is_blank(const u8* page, u16 group_id, u16 file_id, u32 page_no);

// The sample's table (sample_rows.cpp): the columns of its rows.
inline constexpr u32 SAMPLE_COL_KEY = 0;     // INTEGER, leading
inline constexpr u32 SAMPLE_COL_QTY = 1;     // INTEGER, compressible
inline constexpr u32 SAMPLE_COL_LSN = 2;     // BIGINT, compressible: the LSN that inserted the row
inline constexpr u32 SAMPLE_COL_PRICE = 3;   // DEC(12,2), compressible
inline constexpr u32 SAMPLE_COL_DAY = 4;     // DATE
inline constexpr u32 SAMPLE_COL_CODE = 5;    // CHAR(12)
inline constexpr u32 SAMPLE_COL_TEXT = 6;    // VARCHAR(120), text by the compress share
inline constexpr u32 SAMPLE_COL_NOTE = 7;    // VARCHAR(24), NULL in some rows
inline constexpr u32 SAMPLE_COL_SECRET = 8;  // VARCHAR(40), enciphered
inline constexpr u32 SAMPLE_COLS = 9;
// Every enciphered value starts so in clear: a data file that holds these
// bytes holds a secret in clear.
inline constexpr char SAMPLE_SECRET_PREFIX[] = "zt-secret:";

// The table's layout and its cipher stream over the crypto engine, opened
// by every user and closed by the last: 0, or SAMPLE_ERR_CIPHER when the
// engine does not load or start.
int sample_table_open();
void sample_table_close();
// The layout, while the table is open.
const tuple_t* sample_table_tpl();

// A row's values in their stored forms.
struct sample_row_t {
    u64 rowid;
    u8 key[4];
    u8 qty[4];
    u8 lsn[8];
    u8 price[24];
    u16 price_len;
    u8 day[8];
    u16 day_len;
    u8 code[12];
    u8 text_words[120];   // the text when it is drawn from the vocabulary
    u8 text_random[120];  // the text otherwise
    u16 text_len;
    u8 text_is_words;
    u8 note[25];
    u16 note_len;  // VAL_LEN_NULL: NULL
    u8 secret[41];
    u16 secret_len;
};

// The key of local number `local` (below 2048) of a page, and back: 1 with
// the local number when the key is one of the page's, else 0.
i32 sample_row_key(u32 page_no, u32 local);
int sample_row_local(u32 page_no, i32 key, u32* local);
// The row of a key on a page, inserted at lsn; the text by `compress`.
void sample_row_make(u16 group_id, u16 file_id, u32 page_no, i32 key, lsn_t lsn, double compress, sample_row_t* row);
// The tuple's fields point at the row's values (the tuple has the table's
// layout).
void sample_row_tuple(const sample_row_t* row, tuple_t* t);

// A new record page of a mini-transaction: created in the pool, made an
// index page and filled with rows in key order, every change logged; the
// rows carry lsn, the LSN the mini-transaction ends on. The table is open.
void sample_rows_page_write(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no, lsn_t lsn, u64 seed,
                            double compress);
// Changes the rows of a record page the mini-transaction fetches: deletes a
// third of them and inserts new ones at free keys, in key order.
void sample_rows_page_change(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no, lsn_t lsn, u64 seed,
                             double compress);
// A garbage page of a mini-transaction: created and filled with garbage in
// one logged byte run.
void sample_garbage_page_write(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no, u64 seed);
// Value slots the make creates; slot i is advanced i times.
inline constexpr u32 SAMPLE_VSLOTS = 4;
// Page 2 of file 0 of group 0, formatted for value slots; and marked
// changed in a mini-transaction, so that it takes that one's LSN.
void sample_vslot_page_write(minitx_t* mtr);
void sample_vslot_page_touch(minitx_t* mtr);

// ---------------------------------------------------------------------------
// The engine under the sample

// Frames of the pool the sample's make and change run with.
u32 sample_pool_frames();
// Starts the wait array, the data file system and a pool of `frames` frames,
// with nothing registered; the geometry must be set. 0 or SAMPLE_ERR_*.
int sample_engine_boot(u32 frames);
// Registers database i of the server in root, its groups and files, from its
// control file: 0, or SAMPLE_ERR_NO_DB when it has none.
int sample_engine_db_register(const char* root, u32 i);
// Writes every changed page of a database and makes its files durable.
void sample_engine_db_flush(u16 db_id);
// Counts one more page made dirty; every so many (sample_engine_pace_pages),
// the oldest changed pages are written back, so that a page get never waits
// for a frame.
u32 sample_engine_pace_pages();
void sample_engine_pace(u16 db_id, u32* dirty);
// The id of the server's database of that name: 1, or 0 when no sample
// database has it.
int sample_db_id_of(const char* db_name, u16* id);

// A new record page of a mini-transaction: created in the pool, formatted
// and filled with records, every change logged.
void sample_record_page_write(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no, u64 seed, double compress);
// Rewrites the records of a page the mini-transaction fetches.
void sample_record_page_rewrite(minitx_t* mtr, u16 group_id, u16 file_id, u32 page_no, u64 seed, double compress);

// What the sample does with a database's space, for tests that check it
// against what the files hold afterwards: every page handed out and given
// back, every extent a segment took. Null (the default) records nothing.
inline constexpr u32 SAMPLE_SPACE_TAKEN = 1;     // a page handed out
inline constexpr u32 SAMPLE_SPACE_GIVEN = 2;     // a page given back
inline constexpr u32 SAMPLE_SPACE_SEGMENT = 3;   // an extent a segment took, by its first page
struct sample_space_event_t {
    u16 db_id;
    u16 group_id;
    u16 file_id;
    u32 page_no;
    u32 kind;
};
extern std::vector<sample_space_event_t>* sample_space_events;

// ---------------------------------------------------------------------------
// Reading a database back.

// The paths of a server and the record of a database read from its first
// control file (not unsealed), to be freed with ctl_db_free.
int sample_db_image(const char* root, const char* db_name, ctl_db_t** out);
// path := a + "/" + b (+ c); SAMPLE_ERR_PATH when it does not fit 256.
int sample_path_join(char* out, const char* a, const char* b, const char* c = "");

// An open data file read in chunks, with page 0 and the current descriptor
// page at hand, as the backup reads one.
struct sample_reader_t {
    os_file_t file;
    u32 size;         // from page 0
    u32 free_pageno;
    u64 os_pages;     // whole pages the file holds
    os_aligned_buf page0;
    os_aligned_buf xdesc;  // the descriptor page that covers the current page
    os_aligned_buf chunk;
    u32 chunk_first;  // first page in chunk
    u32 chunk_pages;  // pages read into chunk
};

// With short_ok, a file shorter than its header says opens all the same
// (an empty one as a file of no pages); its pages past the end do not read.
int sample_reader_open(sample_reader_t* r, const char* path, bool short_ok = false);
// The page p (read in order from 0 upwards), or null when it cannot be read.
const u8* sample_reader_page(sample_reader_t* r, u32 p);
// Whether page p is in use, asked of the descriptor page that covers it; p
// must have been read. Pages from free_pageno on are never in use.
int sample_reader_in_use(const sample_reader_t* r, u32 p);
void sample_reader_close(sample_reader_t* r);

// ---------------------------------------------------------------------------
// The redo log of a new server

// Addresses a made database's pages take their LSNs from: the positions of
// `per_page` equal steps in each of `pages` log pages from stream page
// first_page of window 0, as if mini-transactions had ended there, in
// order. A new server's log is closed with its checkpoint at the last one,
// so no redo before it is ever read, and the pages hold none. *end is the
// last address, *used the file page index after its page.
void sample_make_lsns(u32 first_page, u32 pages, u32 per_page, std::vector<lsn_t>* out, lsn_t* end, u32* used);
// Writes those log pages into the first redo log file at file page index =
// stream page: headers with the magic, full, holding only padding (zero
// bytes, records of type 0), so that the file's first log page names where
// its stream begins.
int sample_make_log_pages(const char* path, u32 magic, u32 first_page, u32 pages);

// Offline writes of a redo log file header for a new server (the first
// file of a log, or another one): tags, state, magic, the checkpoint and
// end addresses, the archived address at the checkpoint (nothing before it
// is to be archived), size, used pages, file ids 0, no archive paths, no
// until time.
int sample_redo_hdr_write(const char* path, u32 state, u32 magic, lsn_t ckpt, lsn_t end, u32 file_pages,
                          u32 used);
